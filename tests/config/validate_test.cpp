/*
 * Pins down the findings of the config validator, the spelling suggestions behind them, their
 * terminal output and the JSON form of a whole configuration. The validator works on parsed JSON
 * rather than on VornelConfig, so check parses each text first and hands over the value. The last
 * test ties the two sides together: a configuration written out as JSON must pass the validator
 * without findings and read back equal to the original.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/validate.hpp"
#include "json/json.hpp"

namespace {

using namespace vornel;
using config::ConfigIssue;

std::vector<ConfigIssue> check(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return config::validate_config(*v);
}

TEST(Validate, Findings) {
  struct Case {
    const char* text;
    std::vector<ConfigIssue> issues;
  };
  // Whole vectors are compared, so the order of findings counts: "zeta" is written first yet
  // reported last, and inside build the unknown field comes before the bad value. A value of the
  // wrong type, such as a number for framework, gives no finding, and neither does a root that is
  // not an object. The contents of a misspelt section are not looked at, so "zz" under "DevServer"
  // goes unreported. Paths keep the user's spelling (dev_server.prt) while messages use the
  // camelCase name.
  const Case cases[] = {
      {"[]", {}},
      {"\"x\"", {}},
      {"{}", {}},
      {R"({"devServr":1})", {{"devServr", "Unknown config field: 'devServr'", "Did you mean 'devServer'?"}}},
      {R"({"xyz":1})", {{"xyz", "Unknown config field: 'xyz'", std::nullopt}}},
      {R"({"DevServer":{"zz":1}})", {{"DevServer", "Unknown config field: 'DevServer'", "Did you mean 'devServer'?"}}},
      {R"({"devServer":{"ho":1}})", {{"devServer.ho", "Unknown devServer field: 'ho'", "Did you mean 'host'?"}}},
      {R"({"dev_server":{"prt":1}})", {{"dev_server.prt", "Unknown devServer field: 'prt'", "Did you mean 'port'?"}}},
      {R"({"encrypt":{"keyz":1}})", {{"encrypt.keyz", "Unknown encrypt field: 'keyz'", "Did you mean 'keys'?"}}},
      {R"({"framework":"Vue"})",
       {{"framework", "Invalid framework: 'Vue'", "Did you mean 'vue'? Valid: react, vue, svelte, solid, auto"}}},
      {R"({"framework":"angular"})", {{"framework", "Invalid framework: 'angular'", std::nullopt}}},
      {R"({"framework":1,"devServer":"x","build":[],"css":{}})", {}},
      {R"({"build":{"preloadStrategy":"eagre"}})",
       {{"build.preloadStrategy", "Invalid preloadStrategy: 'eagre'", "Did you mean 'eager'? Valid: eager, lazy, manual"}}},
      {R"({"build":{"preloadStrategy":3}})", {}},
      {R"({"css":{"rtl":"of"}})", {{"css.rtl", "Invalid rtl mode: 'of'", "Did you mean 'off'? Valid: auto, manual, off"}}},
      {R"({"css":{"rtl":"ltr"}})", {{"css.rtl", "Invalid rtl mode: 'ltr'", std::nullopt}}},
      {R"({"zeta":1,"Alpha":1,"build":{"zz":1,"preloadStrategy":"x"}})",
       {{"Alpha", "Unknown config field: 'Alpha'", std::nullopt},
        {"build.zz", "Unknown build field: 'zz'", std::nullopt},
        {"build.preloadStrategy", "Invalid preloadStrategy: 'x'", std::nullopt},
        {"zeta", "Unknown config field: 'zeta'", std::nullopt}}},
      {R"({"":1})", {{"", "Unknown config field: ''", std::nullopt}}},
      // Both spellings and every field of the record are known.
      {R"({"out_dir":1,"outDir":1,"library":{},"https":{},"node_polyfills":1,"nodePolyfills":1,"define":{},
          "watch":{},"test":{},"cache":{"remote":{}},"devServer":{"publicDir":1,"public_dir":1,"middleware":[]},
          "build":{"wasm_simd":"never","manual_chunks":{}},"output_format":"esm","edge_target":"deno"})",
       {}},
      {R"({"edge_target":"denoo"})",
       {{"edge_target", "Invalid edgeTarget: 'denoo'", "Did you mean 'deno'? Valid: cloudflare, vercel, deno"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.text), c.issues) << c.text;
}

TEST(Validate, SuggestClosest) {
  std::vector<std::string_view> keys = {"host", "hmr"};
  // Both keys are two edits away from "ho": host adds s and t, hmr changes o to m and adds r. The
  // answer is host, the first in the list.
  EXPECT_EQ(config::suggest_closest("ho", keys), "host");
  EXPECT_EQ(config::suggest_closest("HMR", keys), "hmr");
  // Too far from both keys, so nothing is suggested rather than a poor guess.
  EXPECT_EQ(config::suggest_closest("abcdefgh", keys), std::nullopt);
  std::vector<std::string_view> accents = {"caf\xc3\xa9"};
  // The answer carries the key's own bytes, c3 a9 for the small letter, not the c3 89 of the
  // capital that was typed.
  EXPECT_EQ(config::suggest_closest("CAF\xc3\x89S", accents), "caf\xc3\xa9");
}

TEST(Validate, FormatIssues) {
  EXPECT_EQ(config::format_config_issues({}), "");
  // An issue without a suggestion ends after its message line; no empty line stands in for it. The
  // escape codes colour the sign yellow (33) and the suggestion cyan (36).
  EXPECT_EQ(config::format_config_issues({{"xyz", "Unknown config field: 'xyz'", std::nullopt},
                                          {"a", "m", "Did you mean 'b'?"}}),
            "  \x1b[33m\xe2\x9a\xa0\x1b[0m xyz\n     Unknown config field: 'xyz'\n"
            "  \x1b[33m\xe2\x9a\xa0\x1b[0m a\n     m\n     \x1b[36mDid you mean 'b'?\x1b[0m\n");
}

TEST(JsonForm, AllFieldsSnakeCaseAndReadsBack) {
  // With a root that does not exist, entry detection has no files to find, so the result does not
  // depend on the machine.
  VornelConfig c = config::default_config("/nonexistent-root");
  // Optional, list and map fields are filled in so that the round trip below covers more than
  // defaults.
  c.library = LibraryConfig{"src/lib.ts", {OutputFormat::Esm, OutputFormat::Iife}, "lib", {"react"}, true};
  c.build.manual_chunks["vendor"] = {"react", "react-dom"};
  c.budgets.entry_budgets["main"] = 100;
  c.proxy.push_back(ProxyConfig{"/api", "http://x", true, {{"A", "1"}}, false});
  c.cache.remote.bucket = "b";
  auto v = config::config_to_value(c);
  ASSERT_TRUE(v.has_value());
  const auto* o = v->as_object();
  ASSERT_NE(o, nullptr);
  // Counts the top-level fields, so adding or removing one in the JSON form means changing this
  // number.
  EXPECT_EQ(o->size(), 37u);
  EXPECT_EQ(*v->get("framework")->as_string(), "auto");
  // An unset optional is written as null, not left out.
  EXPECT_TRUE(v->get("https")->is_null());
  EXPECT_TRUE(v->get("cache")->get("remote")->is_object());
  EXPECT_TRUE(v->get("cache")->get("remote")->get("region")->is_null());
  EXPECT_EQ(config::validate_config(*v), std::vector<ConfigIssue>{});

  auto back = config::parse_config_json(json::write(*v));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, c);

  VornelConfig bad;
  // The byte ff is not valid UTF-8 and so has no JSON string form; the conversion reports an error
  // instead of writing it.
  bad.out_dir = std::string("dist\xff");
  EXPECT_FALSE(config::config_to_value(bad).has_value());
}

}  // namespace

namespace vornel::config {
// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ConfigIssue. Without it a failed comparison would show raw bytes. A missing suggestion prints as
// "-".
void PrintTo(const ConfigIssue& i, std::ostream* os) {
  *os << "{" << i.path << " | " << i.message << " | " << i.suggestion.value_or("-") << "}";
}
}  // namespace vornel::config
