/*
 * Checks the JavaScript modules that the data transforms generate from CSV, TSV, GraphQL, JSON and
 * YAML text. Most cases compare the generated source as one exact string, so spacing, key order
 * and export order are part of what they pin down. The json_code and yaml_code helpers cut a
 * transform's result down to its code for such comparisons. The last test instead writes the
 * generated modules to files, imports them in Node and checks the values, which shows that the
 * escaping survives a real JavaScript parser.
 */
#include "transform/data.hpp"

#include <gtest/gtest.h>

#include "node_eval.hpp"

namespace vornel::transform {
namespace {

// Values are not typed: the 30 in the input comes out as the string "30". The header line is not
// counted, so rowCount is 1 here.
TEST(CsvModule, HeaderAndRows) {
  EXPECT_EQ(csv_to_module("name,age\nAnn,30\n"),
            "export const columns = [\"name\",\"age\"];\n"
            "export const rowCount = 1;\n"
            "export const rows = [{ \"name\": \"Ann\", \"age\": \"30\" }];\n"
            "export default rows;\n");
}

// Without a header there is nothing to name, so empty input and input of blank lines give a bare
// empty default with no columns or rowCount. A header alone still gives the full set of exports,
// with rowCount 0.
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
  // Outer spaces go first and the quotes after them; the space between a and b stays.
  EXPECT_EQ(clean_csv_field("  \"a b\"  "), "a b");
  // Quotes are stripped as a run, not as a matched pair: one in front and two behind all
  // disappear.
  EXPECT_EQ(clean_csv_field("\"x\"\""), "x");
}

TEST(CsvModule, TsvIsCsvWithTabsAsCommas) {
  EXPECT_EQ(transform_tsv("a\tb\n1\t2\n").code, transform_csv("a,b\n1,2\n").code);
  auto out = transform_tsv("");
  EXPECT_EQ(out.code, "export default [];");
  // Apart from the code, the result stays at its defaults, so later steps see neither CSS nor a
  // worker nor a source map.
  EXPECT_FALSE(out.map || out.css_modules || out.extracted || out.is_css || out.is_worker);
  EXPECT_TRUE(out.dynamic_imports.empty());
}

// An underscore or hyphen is dropped and the letter after it raised, as is the first letter,
// including a non-ASCII one such as é. Capitals inside a word stay, and a dot or space neither
// splits the word nor is removed, so the result need not be a valid identifier.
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
  // "\xd9\xa3" is U+0663, a digit outside ASCII: it may continue an identifier but not start one.
  // The names eval and arguments are not reserved words, yet module code is strict and cannot bind
  // them.
  for (auto bad : {"", "a-b", "a b", "1a", "\xd9\xa3x", "default", "class", "await", "enum", "eval", "arguments",
                   "let", "static", "yield", "null", "true"})
    EXPECT_FALSE(is_export_name(bad)) << bad;
}

TEST(GraphqlModule, OperationsDocumentAndTypes) {
  auto out = transform_graphql("query GetUser($id: ID!) { user(id: $id) { ...UserFields } }\n"
                               "fragment UserFields on User { id name }\n");
  // Each operation is rebuilt as keyword, name, one space and body. The body starts right after
  // the name, so " on User" brings its own space and the fragment shows two, while "($id" shows
  // one. The document export keeps the source spacing.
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
  // The body runs from the end of the name to the brace that closes the first one opened, so the
  // outer closing brace of the query is not part of it.
  EXPECT_EQ(ops[0].body, " { id }");
  // A field without its own selection records nothing.
  EXPECT_TRUE(find_graphql_operations("query { viewer }").empty());
  // Unbalanced braces take the body to the end of the text.
  ops = find_graphql_operations("mutation M { a {");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].body, " { a {");
  EXPECT_EQ(ops[0].kind, GraphqlOperationKind::mutation);
}

// If every keyword searched the rest of the text for its brace, the work would grow with the
// square of the 50000 repeats. Once a selection follows, the whole run still yields a single
// operation.
TEST(GraphqlModule, KeywordsWithoutBodiesDoNotRescanTheText) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "query a ";
  EXPECT_TRUE(find_graphql_operations(text).empty());
  text += "{ b }";
  EXPECT_EQ(find_graphql_operations(text).size(), 1u);
}

TEST(GraphqlModule, NamesThatCannotBeExportedAreSkipped) {
  // "query" inside queryUser finds the name User twice; "default" and
  // "document" cannot be exported either. The module must still parse.
  auto out = transform_graphql("fragment F on T { a }\n{ queryUser { x } }\n{ queryUser { y } }\n"
                               "query default { z }\nquery document { w }\n");
  // Queries are written before fragments, so User precedes F although F comes first in the text.
  // Of the two User matches the first is kept, with { x }. The name document is taken by the
  // module's own export.
  EXPECT_EQ(out.code.substr(0, out.code.find("export const document")),
            "export const User = `query User  { x }`;\nexport const F = `fragment F  on T { a }`;\n");
}

// Backtick, ${ and backslash are special in a template literal. Each gets a backslash in front, so
// the two backslashes of the input become four, both in the operation and in the document.
TEST(GraphqlModule, TemplateTextIsEscaped) {
  auto out = transform_graphql("query Q { a(s: \"`${x}\\\\\") { b } }");
  EXPECT_NE(out.code.find("export const Q = `query Q  { a(s: \"\\`\\${x}\\\\\\\\\") { b } }`;"), std::string::npos)
      << out.code;
  EXPECT_NE(out.code.find("export const document = `query Q { a(s: \"\\`\\${x}\\\\\\\\\") { b } }`;"),
            std::string::npos);
}

}  // namespace
}  // namespace vornel::transform

namespace vornel::transform {
namespace {

// Folds success and failure into one string, so a case can expect either code or an error message
// with the same comparison.
std::string json_code(std::string_view text) {
  auto out = transform_json(text);
  return out ? out->code : "ERROR " + out.error().message();
}

TEST(JsonModule, ExportsAndDefault) {
  // Keys come out in byte order, not source order: $x, a-b, b. The same order holds for the named
  // exports, where a-b is left out.
  EXPECT_EQ(json_code("{\"b\": 1, \"a-b\": 2, \"$x\": [true, null]}"),
            "export const $x = [true,null];\nexport const b = 1;\nexport default {\"$x\":[true,null],\"a-b\":2,\"b\":1};");
  EXPECT_EQ(json_code("[1, 2]"), "export default [1,2];");
  EXPECT_EQ(json_code(" {} "), "export default {};");
  EXPECT_EQ(json_code("\"s\""), "export default \"s\";");
  // A number written with an exponent is a floating-point value and keeps a fraction when printed.
  EXPECT_EQ(json_code("1e2"), "export default 100.0;");
  // Reserved words and non-identifiers stay in the default export only.
  EXPECT_EQ(json_code("{\"default\": 1, \"class\": 2, \"await\": 3, \"1a\": 4, \"a b\": 5, \"_a$\": 6, \"z\": 7}"),
            "export const _a$ = 6;\nexport const z = 7;\n"
            "export default {\"1a\":4,\"_a$\":6,\"a b\":5,\"await\":3,\"class\":2,\"default\":1,\"z\":7};");
}

TEST(JsonModule, Errors) {
  // Columns count from 1, so the x after {} is column 3; empty input reports column 0.
  EXPECT_EQ(json_code("{}x"), "ERROR JSON parse error: trailing characters at line 1 column 3");
  EXPECT_EQ(json_code(""), "ERROR JSON parse error: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(json_code("1 2").substr(0, 24), "ERROR JSON parse error: ");
}

TEST(JsonModule, ProtoKeyAndLineSeparators) {
  // In an object literal a "__proto__" key would set the prototype instead of adding a property.
  // JSON.parse creates an ordinary own property, so the default export goes through it.
  EXPECT_EQ(json_code("{\"__proto__\": {\"x\": 1}}"),
            "export const __proto__ = {\"x\":1};\n"
            "export default JSON.parse(\"{\\\"__proto__\\\":{\\\"x\\\":1}}\");");
  // U+2028 is a line separator that older JavaScript engines reject inside string literals, hence
  // the escape. The C++ literal is split because the b would otherwise be read as another hex
  // digit of \xA8.
  EXPECT_EQ(json_code("[\"a\xE2\x80\xA8" "b\"]"), "export default [\"a\\u2028b\"];");
}

std::string yaml_code(std::string_view text) { return transform_yaml(text)->code; }

TEST(YamlModule, Lines) {
  // The carriage return has to go before the value is read, or 8080 would not be a number.
  EXPECT_EQ(yaml_code("# app\nname: demo\nport: 8080\r\ndebug: true\n"),
            "export const name = \"demo\";\nexport const port = 8080;\nexport const debug = true;\n"
            "export default { \"name\": \"demo\", \"port\": 8080, \"debug\": true };");
  EXPECT_EQ(yaml_code(""), "export default {  };");
  EXPECT_EQ(yaml_code("just text\n# c: d\n"), "export default {  };");
  // Only the first colon splits a line, and a # after the value is kept as text. A repeated key
  // keeps one entry with the last value.
  EXPECT_EQ(yaml_code("url: http://x:80/a # b\na: 1\na: 2\n"),
            "export const url = \"http://x:80/a # b\";\nexport const a = 2;\n"
            "export default { \"url\": \"http://x:80/a # b\", \"a\": 2 };");
  // A list item's key is kept in the default object only; keys are escaped.
  EXPECT_EQ(yaml_code("- item: 3\nclass: x\n\"q\\k\": 1\n"),
            "export default { \"- item\": 3, \"class\": \"x\", \"\\\"q\\\\k\\\"\": 1 };");
  // The computed key ["__proto__"] defines an own property, which the plain quoted form would not.
  EXPECT_EQ(yaml_code("__proto__: 1"), "export const __proto__ = 1;\nexport default { [\"__proto__\"]: 1 };");
}

// Double quotes are removed only as a pair; single quotes stay. 9223372036854775808 is one above
// the largest signed 64-bit integer and becomes a float, while 1e400 exceeds the range of a double
// and stays a string.
TEST(YamlModule, Scalars) {
  struct Case {
    const char* in;
    const char* json;
  };
  const Case cases[] = {
      {"\"quoted: x\"", "\"quoted: x\""}, {"'single'", "\"'single'\""}, {"\"open", "\"\\\"open\""},
      {"\"", "\"\\\"\""},                 {"", "\"\""},                 {"~", "null"},
      {"null", "null"},                   {"yes", "\"yes\""},           {"1.5e3", "1500.0"},
      {"inf", "\"inf\""},                 {"NaN", "\"NaN\""},           {"9223372036854775808", "9.223372036854776e18"},
      {"-9223372036854775808", "-9223372036854775808"}, {"+007", "7"}, {"-0", "0"},
      {".5", "0.5"},                      {"5.", "5.0"},                {"1e400", "\"1e400\""},
      {"0x10", "\"0x10\""},               {"C:\\dir", "\"C:\\\\dir\""},
  };
  // Comparing the written JSON also checks the type: 7 differs from "7", and 5.0 from 5.
  for (const auto& c : cases) EXPECT_EQ(json::write(parse_yaml_scalar(c.in)), c.json) << c.in;
}

TEST(DataModules, NodeEvaluatesBackslashesAndDefaultKeys) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  auto json = json_code("{\"default\": \"d\", \"path\": \"C:\\\\dir\\\\\", \"ls\": \"a\xE2\x80\xA8" "b\", "
                        "\"__proto__\": {\"p\": 1}, \"n\": 1.5}");
  // Both values end in a backslash, which would swallow the closing quote of the generated literal
  // if it were not doubled.
  auto yaml = yaml_code("path: C:\\dir\\\nquoted: \"x\\\"\nkey\\with: 1\n");
  auto csv = transform_csv("na\\me,v\nC:\\x\\,\"say \"\"hi\"\"\"\n").code;
  auto gql = transform_graphql("query Q { a(s: \"\\\\`${x}\") { b } }").code;
  auto out = vornel::testing::run_node(
      {{"data.json.mjs", json},
       {"data.yaml.mjs", yaml},
       {"data.csv.mjs", csv},
       {"data.gql.mjs", gql},
       {"main.mjs",
        "import j, * as jn from './data.json.mjs';\n"
        "import y from './data.yaml.mjs';\n"
        "import c from './data.csv.mjs';\n"
        "import * as g from './data.gql.mjs';\n"
        "const ok = [\n"
        "  j.default === 'd', !('default' in jn && jn.default !== j), j.path === 'C:\\\\dir\\\\',\n"
        "  j.ls === 'a\\u2028b', Object.keys(j).includes('__proto__'), j.__proto__.p === 1, jn.n === 1.5,\n"
        "  y.path === 'C:\\\\dir\\\\', y.quoted === 'x\\\\', y['key\\\\with'] === 1,\n"
        "  c[0]['na\\\\me'] === 'C:\\\\x\\\\', c[0].v.startsWith('say '),\n"
        "  g.Q === 'query Q  { a(s: \"\\\\\\\\`${x}\") { b } }'.replace('${x}', '$' + '{x}'),\n"
        "];\n"
        "console.log(ok.join(' '));\n"}},
      "main.mjs");
  ASSERT_TRUE(out);
  // One true per entry of ok, in order, so the position of a false tells which check failed.
  EXPECT_EQ(*out, "true true true true true true true true true true true true true\n");
}

}  // namespace
}  // namespace vornel::transform
