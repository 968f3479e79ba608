#include "transform/data.hpp"

#include <gtest/gtest.h>

namespace vornel::transform {
namespace {

TEST(CsvModule, HeaderAndRows) {
  EXPECT_EQ(csv_to_module("name,age\nAnn,30\n"),
            "export const columns = [\"name\",\"age\"];\n"
            "export const rowCount = 1;\n"
            "export const rows = [{ \"name\": \"Ann\", \"age\": \"30\" }];\n"
            "export default rows;\n");
}

TEST(CsvModule, EdgeCases) {
  EXPECT_EQ(csv_to_module(""), "export default [];");
  EXPECT_EQ(csv_to_module("\n\r\n\n"), "export default [];");
  EXPECT_EQ(csv_to_module("a,b"),
            "export const columns = [\"a\",\"b\"];\nexport const rowCount = 0;\nexport const rows = [];\n"
            "export default rows;\n");
  // Short rows get empty strings, extra fields are dropped, empty lines skipped,
  // a line of spaces is a row of empty fields.
  EXPECT_EQ(csv_to_module("a,b\r\n1\r\n\r\n1,2,3\n  \n"),
            "export const columns = [\"a\",\"b\"];\nexport const rowCount = 3;\n"
            "export const rows = [{ \"a\": \"1\", \"b\": \"\" }, { \"a\": \"1\", \"b\": \"2\" }, "
            "{ \"a\": \"\", \"b\": \"\" }];\nexport default rows;\n");
}

TEST(CsvModule, ValuesAndNamesAreEscapedAsStringLiterals) {
  // Inner quotes survive cleaning only inside the field; backslashes and
  // control characters are escaped in names and values alike.
  EXPECT_EQ(csv_to_module("a\\b,c\x01\nsay \"hi\" ok,x\\\n"),
            "export const columns = [\"a\\\\b\",\"c\\u0001\"];\nexport const rowCount = 1;\n"
            "export const rows = [{ \"a\\\\b\": \"say \\\"hi\\\" ok\", \"c\\u0001\": \"x\\\\\" }];\n"
            "export default rows;\n");
  EXPECT_EQ(clean_csv_field("  \"a b\"  "), "a b");
  EXPECT_EQ(clean_csv_field("\"x\"\""), "x");
}

TEST(CsvModule, TsvIsCsvWithTabsAsCommas) {
  EXPECT_EQ(transform_tsv("a\tb\n1\t2\n").code, transform_csv("a,b\n1,2\n").code);
  auto out = transform_tsv("");
  EXPECT_EQ(out.code, "export default [];");
  EXPECT_FALSE(out.map || out.css_modules || out.extracted || out.is_css || out.is_worker);
  EXPECT_TRUE(out.dynamic_imports.empty());
}

TEST(SanitizeIdentifier, Cases) {
  EXPECT_EQ(sanitize_identifier("get_user"), "GetUser");
  EXPECT_EQ(sanitize_identifier("get-user_list"), "GetUserList");
  EXPECT_EQ(sanitize_identifier("fetchItems"), "FetchItems");
  EXPECT_EQ(sanitize_identifier("élan_vital"), "ÉlanVital");
  EXPECT_EQ(sanitize_identifier("a.b c"), "A.b c");
  EXPECT_EQ(sanitize_identifier(""), "");
}

TEST(ExportName, Rule) {
  for (auto ok : {"b", "$x", "_a$", "café", "x1", "Ünïcode"}) EXPECT_TRUE(is_export_name(ok)) << ok;
  for (auto bad : {"", "a-b", "a b", "1a", "\xd9\xa3x", "default", "class", "await", "enum", "eval", "arguments",
                   "let", "static", "yield", "null", "true"})
    EXPECT_FALSE(is_export_name(bad)) << bad;
}

TEST(GraphqlModule, OperationsDocumentAndTypes) {
  auto out = transform_graphql("query GetUser($id: ID!) { user(id: $id) { ...UserFields } }\n"
                               "fragment UserFields on User { id name }\n");
  EXPECT_EQ(out.code,
            "export const GetUser = `query GetUser ($id: ID!) { user(id: $id) { ...UserFields } }`;\n"
            "export const UserFields = `fragment UserFields  on User { id name }`;\n"
            "export const document = `query GetUser($id: ID!) { user(id: $id) { ...UserFields } }\n"
            "fragment UserFields on User { id name }\n`;\n"
            "export default document;\n"
            "\n/* TypeScript types:\n"
            "export type GetUserData = unknown;\nexport type GetUserVars = unknown;\n"
            "export type UserFieldsData = unknown;\nexport type UserFieldsVars = unknown;\n"
            "*/\n");
}

TEST(GraphqlModule, NoKeywordAndAnonymous) {
  EXPECT_EQ(transform_graphql("{ a }").code,
            "export const document = `{ a }`;\nexport default document;\n\n/* TypeScript types:\n*/\n");
  // An anonymous query takes its first field as the name.
  auto ops = find_graphql_operations("query { viewer { id } }");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].name, "viewer");
  EXPECT_EQ(ops[0].body, " { id }");
  // A field without its own selection records nothing.
  EXPECT_TRUE(find_graphql_operations("query { viewer }").empty());
  // Unbalanced braces take the body to the end of the text.
  ops = find_graphql_operations("mutation M { a {");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].body, " { a {");
  EXPECT_EQ(ops[0].kind, GraphqlOperationKind::mutation);
}

TEST(GraphqlModule, TemplateTextIsEscaped) {
  auto out = transform_graphql("query Q { a(s: \"`${x}\\\\\") { b } }");
  EXPECT_NE(out.code.find("export const Q = `query Q  { a(s: \"\\`\\${x}\\\\\\\\\") { b } }`;"), std::string::npos)
      << out.code;
  EXPECT_NE(out.code.find("export const document = `query Q { a(s: \"\\`\\${x}\\\\\\\\\") { b } }`;"),
            std::string::npos);
}

}  // namespace
}  // namespace vornel::transform
