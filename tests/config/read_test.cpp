/*
 * Pins how JSON text is read into a VornelConfig: which spellings and shapes are accepted, what
 * absent keys become, and the exact message and position of each kind of error. The errors are a
 * table run through one parameterized test, and the accepted forms have tests of their own.
 * Messages are compared whole, so a change of wording, line or column in the reader shows up here.
 * The last test feeds extremely deep nesting, to hold the reader to skipping unknown values
 * without running out of stack.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace {

using vornel::VornelConfig;
using vornel::config::parse_config_json;

// One row of the error table: the input and the full message it must give.
struct ErrorCase {
  // Becomes the ending of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Strings rather than literals, because the row array_38 builds its text and its expected column
  // at run time.
  std::string text;
  std::string message;
};

// Needs no set-up of its own; it exists to carry the rows to TEST_P.
class ConfigReadErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConfigReadErrors, MessageAndPosition) {
  const auto& c = GetParam();
  auto r = parse_config_json(c.text);
  // Stops here on a wrong success, because asking for the error of a result that holds a value is
  // not allowed.
  ASSERT_FALSE(r.has_value()) << c.name;
  EXPECT_EQ(r.error().message(), c.message) << c.name;
}

// An array holding every field of the record once, at a default-like value.
std::string full_array() {
  // The closing bracket is left off on purpose: a caller adds "]" for a complete record or ",1]"
  // for one element too many. The 37 values stand in the order of the record's fields, so a new
  // field needs a value here at its own place.
  return R"([[], "", "", "development", "auto", [], [], {}, {}, false, [], [], false, "esm", [], [], false,)"
         R"( null, false, false, {}, null, [], null, null, false, {}, {}, {}, {}, null, {}, {}, {}, {}, {}, {})";
}

// Columns count from 1 on each line and mostly name the last character read. For duplicate_mode
// the second key takes columns 23 to 28, so the error is at 28, before its value is looked at. A
// missing field is reported at the closing bracket, as in remote_missing_enabled at 21. In
// proxy_object the brace at 10 has not been consumed yet, so the column is 9. In array_38 the
// comma is at size + 1 and the surplus 1 at size + 2.
INSTANTIATE_TEST_SUITE_P(
    Record, ConfigReadErrors,
    ::testing::Values(
        ErrorCase{"empty_text", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"string_at_top", "\"x\"", "invalid type: string \"x\", expected struct VornelConfig at line 1 column 3"},
        ErrorCase{"number_at_top", "12", "invalid type: integer `12`, expected struct VornelConfig at line 1 column 2"},
        ErrorCase{"trailing_characters", "{}x", "trailing characters at line 1 column 3"},
        ErrorCase{"duplicate_mode", R"({"mode":"development","mode":"production"})",
                  "duplicate field `mode` at line 1 column 28"},
        ErrorCase{"duplicate_across_spellings", R"({"outDir":"dist","out_dir":"x"})",
                  "duplicate field `out_dir` at line 1 column 26"},
        ErrorCase{"unknown_variant_two", R"({"mode":"Production"})",
                  "unknown variant `Production`, expected `development` or `production` at line 1 column 20"},
        ErrorCase{"unknown_variant_many", R"({"framework":"angular"})",
                  "unknown variant `angular`, expected one of `react`, `vue`, `svelte`, `solid`, `auto` at line 1 "
                  "column 22"},
        ErrorCase{"enum_number", R"({"mode":1})", "expected value at line 1 column 9"},
        ErrorCase{"enum_empty_object", R"({"mode":{}})", "expected value at line 1 column 10"},
        ErrorCase{"enum_key_not_string", R"({"mode":{1:null}})", "key must be a string at line 1 column 10"},
        ErrorCase{"enum_unit_value", R"({"mode": {"production": 1}})",
                  "invalid type: integer `1`, expected unit at line 1 column 25"},
        ErrorCase{"enum_two_members", R"({"mode":{"production":null,"x":null}})", "expected value at line 1 column 26"},
        ErrorCase{"bool_null", R"({"source_maps":null})", "invalid type: null, expected a boolean at line 1 column 19"},
        ErrorCase{"bool_misspelt", R"({"source_maps":ture})", "expected ident at line 1 column 17"},
        ErrorCase{"port_too_big", R"({"dev_server":{"port":70000}})",
                  "invalid value: integer `70000`, expected u16 at line 1 column 27"},
        ErrorCase{"port_negative", R"({"dev_server":{"port":-1}})",
                  "invalid value: integer `-1`, expected u16 at line 1 column 24"},
        ErrorCase{"port_fraction", R"({"dev_server":{"port":3000.5}})",
                  "invalid type: floating point `3000.5`, expected u16 at line 1 column 28"},
        ErrorCase{"port_string", R"({"dev_server":{"port":"3000"}})",
                  "invalid type: string \"3000\", expected u16 at line 1 column 28"},
        ErrorCase{"quality_u32", R"({"image":{"quality":4294967296}})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        ErrorCase{"debounce_fraction", R"({"watch":{"debounce_ms":1.5}})",
                  "invalid type: floating point `1.5`, expected u64 at line 1 column 27"},
        ErrorCase{"size_fraction", R"({"budgets":{"max_bundle_size":1.5}})",
                  "invalid type: floating point `1.5`, expected usize at line 1 column 33"},
        ErrorCase{"size_negative", R"({"budgets":{"max_bundle_size":-1}})",
                  "invalid value: integer `-1`, expected usize at line 1 column 32"},
        ErrorCase{"section_null", R"({"dev_server":null})",
                  "invalid type: null, expected struct DevServerConfig at line 1 column 18"},
        ErrorCase{"webhooks_null", R"({"webhooks":null})",
                  "invalid type: null, expected struct WebhookConfig at line 1 column 16"},
        ErrorCase{"remote_missing_enabled", R"({"cache":{"remote":{}}})",
                  "missing field `enabled` at line 1 column 21"},
        ErrorCase{"remote_missing_endpoint", R"({"cache":{"remote":{"enabled":true,"backend":"http"}}})",
                  "missing field `endpoint` at line 1 column 52"},
        ErrorCase{"remote_short_array", R"({"cache":{"remote":[true,"http","x"]}})",
                  "invalid length 3, expected struct RemoteCacheSettings with 6 elements at line 1 column 36"},
        ErrorCase{"proxy_missing_target", R"({"proxy":[{"path":"/api"}]})", "missing field `target` at line 1 column 25"},
        ErrorCase{"proxy_short_array", R"({"proxy":[["/api"]]})",
                  "invalid length 1, expected struct ProxyConfig with 5 elements at line 1 column 18"},
        ErrorCase{"proxy_object", R"({"proxy":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
        ErrorCase{"https_missing_key", R"({"https":{"cert":"c.pem"}})", "missing field `key` at line 1 column 25"},
        ErrorCase{"library_format", R"({"library":{"entry":"a","formats":["esm","umd"]}})",
                  "unknown variant `umd`, expected one of `esm`, `cjs`, `iife` at line 1 column 46"},
        ErrorCase{"library_missing_external", R"({"library":{"entry":"a","formats":[],"declarations":true}})",
                  "missing field `external` at line 1 column 57"},
        ErrorCase{"webhooks_duplicate_after_null", R"({"webhooks":{"on_build":null,"on_build":"x"}})",
                  "duplicate field `on_build` at line 1 column 39"},
        ErrorCase{"chunks_sequence", R"({"build":{"manual_chunks":[]}})",
                  "invalid type: sequence, expected a map at line 1 column 26"},
        ErrorCase{"entry_string", R"({"entry":"src/main.ts"})",
                  "invalid type: string \"src/main.ts\", expected a sequence at line 1 column 22"},
        ErrorCase{"snapshot_string", R"({"test":{"snapshot":"file"}})",
                  "invalid type: string \"file\", expected a boolean at line 1 column 26"},
        ErrorCase{"keys_string", R"({"encrypt":{"keys":"k"}})",
                  "invalid type: string \"k\", expected a sequence at line 1 column 22"},
        ErrorCase{"headers_number", R"({"webhooks":{"headers":{"a":1}}})",
                  "invalid type: integer `1`, expected a string at line 1 column 29"},
        ErrorCase{"dir_number", R"({"cache":{"dir":1}})", "invalid type: integer `1`, expected path string at line 1 column 17"},
        ErrorCase{"object_trailing_comma", R"({"mode":"production",})", "trailing comma at line 1 column 22"},
        ErrorCase{"bad_unknown_value", R"({"zzz":[1,}})", "expected value at line 1 column 11"},
        ErrorCase{"key_not_string", R"({mode:1})", "key must be a string at line 1 column 2"},
        ErrorCase{"array_38", full_array() + ",1]", "trailing characters at line 1 column " +
                                                       std::to_string(full_array().size() + 2)},
        ErrorCase{"build_17", R"({"build":[{},false,"external",4096,true,true,false,false,false,false,false,true,"lazy",false,true,"auto",1]})",
                  "trailing characters at line 1 column 106"},
        ErrorCase{"multiline_position", "{\n  \"mode\": \"prod\"\n}",
                  "unknown variant `prod`, expected `development` or `production` at line 2 column 16"}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(ConfigRead, EmptyFormsGiveAbsentKeyDefaults) {
  // Keys are matched by exact case, so Mode and outdir are unknown here and skipped, even with
  // values that the real fields would refuse.
  for (const char* text : {"{}", "[]", " { \"Mode\": \"x\", \"outdir\": [1, {\"a\": null}] } "}) {
    auto c = parse_config_json(text);
    ASSERT_TRUE(c.has_value()) << text << ": " << c.error().message();
    // Equality alone would still pass if a default changed in the type itself, so the checks below
    // pin single values.
    EXPECT_EQ(*c, VornelConfig{}) << text;
    EXPECT_TRUE(c->entry.empty());
    EXPECT_EQ(c->out_dir, ".vornel");
    EXPECT_TRUE(c->root.empty());
    // An absent key means off, whereas the summary of default_config in command_test.cpp shows
    // source maps enabled.
    EXPECT_FALSE(c->source_maps);
    EXPECT_EQ(c->framework, vornel::Framework::Auto);
    EXPECT_EQ(c->cache.dir, "node_modules/.vornel-cache");
    EXPECT_FALSE(c->library.has_value());
    EXPECT_EQ(c->test.exclude.size(), 3u);
  }
}

// Any section may also be written as an array of its fields in order. Trailing fields may be left
// out if they have defaults; the short-array rows of the error table show what happens when a
// required one is missing.
TEST(ConfigRead, ArrayFormAndSections) {
  auto c = parse_config_json(R"([["src/main.ts"], "dist"])");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->entry, std::vector<std::string>{"src/main.ts"});
  EXPECT_EQ(c->out_dir, "dist");
  // The array ends after the second field, so everything later keeps its default.
  EXPECT_EQ(c->dev_server.port, 3000);

  // The counterpart of the row array_38: exactly 37 elements are accepted.
  auto full = parse_config_json(full_array() + "]");
  ASSERT_TRUE(full.has_value()) << full.error().message();

  // Gathers the less usual accepted forms in one text: enum values as one-member objects, sections
  // as arrays, repeated map keys and explicit nulls.
  auto d = parse_config_json(R"({
    "mode": {"production": null},
    "dev_server": [8080],
    "build": [{}, true],
    "proxy": [["/api", "http://localhost:9000"], {"path": "/ws", "target": "ws://x", "ws": true,
              "headers": {"A": "1", "A": "2"}}],
    "alias": [["@", "./src"]],
    "define": {"K": "1", "K": "2"},
    "library": {"entry": "src/lib.ts", "formats": ["esm", "esm", {"cjs": null}], "external": [], "declarations": false},
    "https": null,
    "cache": {"remote": {"enabled": true, "backend": "http", "endpoint": "https://c", "bucket": null}},
    "webhooks": {"on_build": null},
    "test": {"include": []},
    "budgets": {"max_bundle_size": 18446744073709551615, "entry_budgets": {"main": 1, "main": 2}},
    "build_extra": {"manualChunks": {"vendor": ["react"]}}
  })");
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // {"production": null} means the same as "production"; any value other than null is an error.
  EXPECT_EQ(d->mode, vornel::Mode::Production);
  EXPECT_EQ(d->dev_server.port, 8080);
  // The array [8080] gives only the port, so the host falls back to its default.
  EXPECT_EQ(d->dev_server.host, "localhost");
  EXPECT_TRUE(d->build.inline_dynamic_imports);
  EXPECT_EQ(d->build.source_map_mode, "external");
  ASSERT_EQ(d->proxy.size(), 2u);
  EXPECT_EQ(d->proxy[0].target, "http://localhost:9000");
  // The two-element array is enough because path and target come first and the rest has defaults.
  EXPECT_FALSE(d->proxy[0].ws);
  EXPECT_TRUE(d->proxy[1].ws);
  // In a map the last of two equal keys wins, while a repeated field of a record is an error.
  EXPECT_EQ(d->proxy[1].headers.at("A"), "2");
  EXPECT_EQ(d->alias, (std::vector<vornel::PathAlias>{{"@", "./src"}}));
  EXPECT_EQ(d->define.at("K"), "2");
  ASSERT_TRUE(d->library.has_value());
  // The list is kept as written: order and repeats stay, and both enum forms may be mixed.
  EXPECT_EQ(d->library->formats,
            (std::vector<vornel::OutputFormat>{vornel::OutputFormat::Esm, vornel::OutputFormat::Esm,
                                               vornel::OutputFormat::Cjs}));
  EXPECT_FALSE(d->library->name.has_value());
  // A null section is the same as an absent one only where the field is optional; dev_server and
  // webhooks refuse it.
  EXPECT_FALSE(d->https.has_value());
  EXPECT_TRUE(d->cache.remote.enabled);
  EXPECT_FALSE(d->cache.remote.bucket.has_value());
  EXPECT_TRUE(d->test.include.empty());
  // This is 2^64 - 1, the largest value that fits. Reading it through a double would round it.
  EXPECT_EQ(d->budgets.max_bundle_size, 18446744073709551615ull);
  EXPECT_EQ(d->budgets.entry_budgets.at("main"), 2u);
  // build_extra is an unknown key, so its manualChunks must not end up in build.
  EXPECT_TRUE(d->build.manual_chunks.empty());
}

// The camel case spelling works at the top level and inside sections. Keys of maps, such as main
// and v, are data and stay as they are.
TEST(ConfigRead, CamelCaseSpellings) {
  auto c = parse_config_json(R"({"outDir":"dist","devServer":{"publicDir":"www","port":8080},"sourceMaps":true,
    "envPrefix":["APP_"],"build":{"preloadStrategy":"eager","manualChunks":{"v":["a"]}},"appDir":"pages",
    "image":{"maxWidth":10},"a11y":{"failOnError":false},"budgets":{"entryBudgets":{"main":5}}})");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->out_dir, "dist");
  EXPECT_EQ(c->dev_server.public_dir, "www");
  EXPECT_EQ(c->dev_server.port, 8080);
  EXPECT_TRUE(c->source_maps);
  EXPECT_EQ(c->env_prefix, std::vector<std::string>{"APP_"});
  EXPECT_EQ(c->build.preload_strategy, "eager");
  EXPECT_EQ(c->build.manual_chunks.at("v"), std::vector<std::string>{"a"});
  EXPECT_EQ(c->app_dir, "pages");
  EXPECT_EQ(c->image.max_width, 10u);
  EXPECT_FALSE(c->a11y.fail_on_error);
  EXPECT_EQ(c->budgets.entry_budgets.at("main"), 5u);
}

TEST(ConfigRead, DeeplyNestedUnknownValueIsSkipped) {
  // About a megabyte: unknown keys holding values nested 100,000 deep.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string obj;
  // Each level adds five characters, so the object comes to 600,001 with its closing braces and
  // the 1 inside.
  for (int i = 0; i < 100000; ++i) obj += "{\"k\":";
  obj += "1";
  obj += std::string(100000, '}');
  std::string text = "{\"zz\":" + deep + ",\"yy\":" + obj + ",\"mode\":\"production\"}";
  // Guards the input itself: the arrays add 200,000 characters more, so about 800,000 are
  // expected.
  ASSERT_GT(text.size(), 700000u);
  auto c = parse_config_json(text);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  // mode comes after both deep values, so reading it shows that the skipping stopped at the right
  // place.
  EXPECT_EQ(c->mode, vornel::Mode::Production);

  // The same depth where a value is read is the recursion-limit error.
  auto bad = parse_config_json("{\"define\":" + std::string(100000, '{'));
  ASSERT_FALSE(bad.has_value());
  // Only the opening brackets are kept, so the text ends at the deepest level.
  auto trunc = parse_config_json("{\"zz\":" + deep.substr(0, 100000));
  ASSERT_FALSE(trunc.has_value());
  // Six characters for {"zz": and then 100,000 brackets put the end of the text at column 100006.
  EXPECT_EQ(trunc.error().message(), "EOF while parsing a list at line 1 column 100006");
}

}  // namespace
