// The scanners that read other tools' configuration files as text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/config_scan.hpp"

namespace vornel::cli::scan {
namespace {

using Opt = std::optional<std::string>;

// Copies the view into a string of its own so it can be compared with an Opt. No match stays
// distinct from an empty text: "host: ''" gives "", an unclosed quote gives nullopt.
Opt str(std::optional<std::string_view> v) { return v ? Opt(std::string(*v)) : std::nullopt; }

TEST(ConfigScan, QuotedValue) {
  struct Case {
    std::string text, key;
    Opt want;
  };
  // The value has to follow the colon directly, apart from white space, so `process.cwd()` gives
  // nothing and the later 'x' is not taken for it. The search is purely textual: "base" matches
  // inside "database", and a commented-out line wins if it comes first.
  const std::vector<Case> cases = {
      {"root: './app'", "root", "./app"},
      {"root : 'app'", "root", "app"},
      {"\"root\": \"app\"", "root", "app"},
      {"\"root\" : 'app'", "root", "app"},
      {"root: process.cwd(), name: 'x'", "root", std::nullopt},
      {"database: 'x'", "base", "x"},
      {"host: 'abc", "host", std::nullopt},
      {"// host: 'old'\nhost: 'new'", "host", "old"},
      {"host: ''", "host", ""},
      {"host:\n\t\u00a0 \"it's\"", "host", "it's"},       // Unicode space skipped; other quote kind kept
      {"host: 'a\\'b'", "host", "a\\"},                   // a backslash protects nothing
      {"host: 1, \"host\": 'later'", "host", "later"},    // next pattern after a failed one
  };
  for (const auto& c : cases) EXPECT_EQ(str(find_quoted_value(c.text, c.key)), c.want) << c.text;
}

TEST(ConfigScan, ObjectAndArrayBlocks) {
  // The block runs from just after the colon to the brace that closes it, leading space included.
  // Braces are counted without regard to quotes, so the one inside '}' ends this block.
  EXPECT_EQ(str(find_object_block("server: { a: '}', port: 1 }", "server")), " { a: '}");
  EXPECT_EQ(str(find_object_block("server: { port: 1", "server")), std::nullopt);
  EXPECT_EQ(str(find_object_block("server: {a: {b: 1}}, x: 2", "server")), " {a: {b: 1}}");
  // The bare key is tried first and finds 3, which opens no object, so the quoted form gets its
  // turn.
  EXPECT_EQ(str(find_object_block("server: 3, \"server\": {p: 1}", "server")), " {p: 1}");
  EXPECT_EQ(str(find_object_block("server :{}", "server")), std::nullopt);  // no spaced pattern here
  EXPECT_EQ(str(find_array_block("plugins: [react(), vue()]", "plugins")), " [react(), vue()]");
  // Two brackets open and one closes, so the depth never returns to zero and there is no block.
  EXPECT_EQ(str(find_array_block("plugins: [[a], b", "plugins")), std::nullopt);
  EXPECT_EQ(str(find_array_block("plugins: {}", "plugins")), std::nullopt);
}

TEST(ConfigScan, ConfigObject) {
  struct Case {
    std::string text;
    Opt want;
  };
  // The first brace after `defineConfig(` or `export default` starts the object, so for an arrow
  // function it is the parameter's "{ mode }". Unlike the block finders above, an object that
  // never closes is returned up to the end of the text.
  const std::vector<Case> cases = {
      {"export default defineConfig({ plugins: [react()] })", "{ plugins: [react()] }"},
      {"export default defineConfig(({ mode }) => ({ server: {} }))", "{ mode }"},
      {"module.exports = { a: 1 }", std::nullopt},
      {"export default {", "{"},
      {"export default { a: { b: 1 } }; const x = {}", "{ a: { b: 1 } }"},
      {"defineConfig(() => 1)", std::nullopt},
      {"defineConfig(x)\nexport default {b: 2}", "{b: 2}"},  // any brace after the call counts
  };
  for (const auto& c : cases) EXPECT_EQ(str(find_config_object(c.text)), c.want) << c.text;
}

TEST(ConfigScan, PortNumber) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // The digits and dots after the colon are taken as one run and must form a number as a whole:
  // "5." and ".5" do, "1.2.3" and "." do not. A quoted number is no match.
  const std::vector<Case> cases = {
      {"port: 8080,", 8080},        {"port: 80.9", 80.9},    {"port: '3000'", std::nullopt},
      {"port: process.env.PORT", std::nullopt}, {"port: 1.2.3", std::nullopt}, {"port: 5.", 5},
      {"port: .5", 0.5},            {"port: .", std::nullopt}, {"port: x, \"port\": 81", 81},
  };
  for (const auto& c : cases) EXPECT_EQ(find_port_number(c.text), c.want) << c.text;
}

TEST(ConfigScan, ObjectEntries) {
  using Entries = std::vector<ObjectEntry>;
  struct Case {
    std::string text;
    Entries want;
  };
  // A plain value ends at the next comma, even inside a call, which is why
  // "path.resolve(__dirname" is cut short. A nested object is kept whole with its braces. Keys are
  // not unique: two names without usable characters give two entries with an empty key.
  const std::vector<Case> cases = {
      {" { '@': './src', utils: './src/utils' }", {{"@", "./src"}, {"utils", "./src/utils"}}},
      {"{ '@': path.resolve(__dirname, 'src'), utils: './src/utils' }",
       {{"@", "path.resolve(__dirname"}, {"utils", "./src/utils"}}},
      {" { '/api': { target: 'x', changeOrigin: true }, '/ws': { target: 'y', ws: true } }",
       {{"/api", "{ target: 'x', changeOrigin: true }"}, {"/ws", "{ target: 'y', ws: true }"}}},
      {"", {}},
      {"{}", {}},
      {"a:", {}},
      {"a: 1", {{"a", "1"}}},
      {": 1", {{"", "1"}}},
      {"{ a: { b: 1 }", {{"a", "{ b: 1 }"}}},
      {"{ a: { b: 1", {{"a", "{ b: 1"}}},             // an unclosed object runs to the end
      {"{ 'a: 1 }", {}},                               // an unclosed quoted key eats the rest
      {"{ a: 'x, b: 2 }", {{"a", "x, b: 2 }"}}},        // so does an unclosed quoted value
      // A non-ASCII character is passed over whole, and is no space between tokens.
      {"{ é: 1, b\u00a0: 2, c :\n 3 }", {{"", "1"}, {"", "2"}, {"c", "3"}}},
      {"{ x y: 1 }", {{"y", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_object_entries(c.text), c.want) << c.text;
}

TEST(ConfigScan, PluginNamesAndBooleans) {
  using Names = std::vector<std::string>;
  // Only names at the top level of the list count, so 'defaults' inside the options of `legacy` is
  // not a plugin.
  EXPECT_EQ(extract_plugin_names("[react(), legacy({ targets: ['defaults'] })]"), (Names{"react", "legacy"}));
  EXPECT_EQ(extract_plugin_names("[vue(), 'custom-plugin']"), (Names{"vue", "custom-plugin"}));
  // The word `plugins` itself is dropped, and a name needs no call behind it.
  EXPECT_EQ(extract_plugin_names(" [ plugins(), _a1-b ]"), (Names{"_a1-b"}));
  EXPECT_EQ(extract_plugin_names("[1, 2]"), Names{});
  // Commas inside an element's options or quoted texts do not start another element.
  EXPECT_EQ(extract_plugin_names("[react(), legacy({ targets: ['defaults', 'not IE 11'] }), vue()]"),
            (Names{"react", "legacy", "vue"}));
  EXPECT_EQ(extract_plugin_names("[pwa({ name: 'a, b', icons: [{ src: 'x' }] })]"), (Names{"pwa"}));

  EXPECT_EQ(find_bool_value("{ target: 'x', rewrite: false }", "rewrite"), false);
  EXPECT_EQ(find_bool_value("{ rewrite: (p) => p }", "rewrite"), std::nullopt);
  EXPECT_EQ(find_bool_value("{ \"rewrite\": true }", "rewrite"), true);
  // The bare key finds 0 and fails, then the quoted key is tried. Its value is matched by its
  // beginning only, so "truex" reads as true.
  EXPECT_EQ(find_bool_value("{ rewrite: 0, \"rewrite\": truex }", "rewrite"), true);
}

}  // namespace
}  // namespace vornel::cli::scan
