/*
 * Checks that transform_module hands each kind of module to its own transform, and what
 * complete_script_output does to script text. The dispatcher test runs the dispatcher and the
 * specific transform on the same input and compares both through describe, so it pins the routing
 * and not what each transform produces. The completion tests pass small snippets with a hand-made
 * VornelConfig and compare the finished code, including values read from environment files in a
 * temporary root.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "transform/asset.hpp"
#include "transform/component.hpp"
#include "transform/data.hpp"
#include "transform/script.hpp"
#include "transform/style.hpp"
#include "transform/text_passes.hpp"
#include "transform/transform.hpp"

namespace vornel::transform {
namespace {

// Flattens a result into one string, so a single EXPECT_EQ covers every field named here and
// prints both sides on failure. An absent map gives "no map" and an empty one " map: ", so the two
// stay distinct.
std::string describe(const Result<TransformOutput>& r) {
  if (!r) return "error: " + r.error().message();
  std::string d = "code: " + r->code;
  d += r->map ? " map: " + *r->map : " no map";
  d += r->extracted ? " extracted: " + *r->extracted : " no extracted";
  d += r->css_modules ? " css modules" : "";
  d += r->is_css ? " css" : "";
  d += r->is_worker ? " worker" : "";
  for (const auto& i : r->dynamic_imports) d += " import " + i;
  return d;
}

// Walks the kinds by number, so the enumerators must run from 0 without gaps. A kind without a
// case leaves want empty, and describe never returns an empty string, so the comparison fails
// until a case is added.
TEST(Dispatcher, EveryKindReachesItsBranch) {
  VornelConfig config;
  config.root = ".";
  const std::string src = "a,b\n1,2\n";
  for (std::size_t i = 0; i < kModuleKindCount; ++i) {
    auto kind = static_cast<ModuleKind>(i);
    auto got = describe(transform_module(src, kind, "src/x", false, config));
    std::string want;
    switch (kind) {
      case ModuleKind::js: case ModuleKind::ts: case ModuleKind::jsx: case ModuleKind::tsx: case ModuleKind::worker:
        want = describe(transform_script(src, kind, "src/x", false, config));
        break;
      case ModuleKind::css:
        want = describe(transform_style(src, kind, "src/x", false, config));
        break;
      case ModuleKind::json:
        want = describe(transform_json(src));
        break;
      case ModuleKind::yaml:
        want = describe(transform_yaml(src));
        break;
      case ModuleKind::graphql:
        want = describe(transform_graphql(src));
        break;
      case ModuleKind::csv:
        want = describe(transform_csv(src));
        break;
      case ModuleKind::tsv:
        // src holds no tabs, so the tab conversion leaves it as it is; the pair after the loop
        // covers real tabs.
        want = describe(transform_csv("a,b\n1,2\n"));
        break;
      case ModuleKind::asset: case ModuleKind::wasm:
        want = describe(transform_asset(src, kind, "src/x", false, config));
        break;
      case ModuleKind::vue: case ModuleKind::svelte: case ModuleKind::astro: case ModuleKind::mdx:
        want = describe(transform_component(src, kind, "src/x", false, config));
        break;
      case ModuleKind::unknown:
        want = "code: " + src + " no map no extracted";
        break;
    }
    EXPECT_EQ(got, want) << module_kind_name(kind);
  }
  // TSV goes through CSV with tabs as commas.
  EXPECT_EQ(describe(transform_module("a\tb\n1\t2\n", ModuleKind::tsv, "x.tsv", false, config)),
            describe(transform_module("a,b\n1,2\n", ModuleKind::csv, "x.csv", false, config)));
  // Unknown text passes through byte for byte, also when empty.
  EXPECT_EQ(describe(transform_module("", ModuleKind::unknown, "", true, config)), "code:  no map no extracted");
  // The length is needed because the literal starts with a NUL; without it the string would be
  // empty.
  auto bytes = std::string("\0\xff\r\n", 4);
  EXPECT_EQ(transform_module(bytes, ModuleKind::unknown, "", false, config)->code, bytes);
  // Errors come back untouched.
  EXPECT_EQ(describe(transform_module("{", ModuleKind::json, "a.json", false, config)),
            "error: JSON parse error: EOF while parsing an object at line 1 column 1");
}

TEST(ScriptCompletion, ConfigurationDrivesThePasses) {
  VornelConfig config;
  config.root = "/p";
  config.env_prefix = {"VORNEL_"};
  config.framework = Framework::React;
  config.source_maps = true;
  config.build.source_map_mode = "inline";
  config.define = {{"__V__", "1.0"}};
  std::string source = "export default function App() { return <div/>; }\nnew Worker(new URL('./w.js', import.meta.url));";
  auto out = complete_script_output("const v = __V__ + import.meta.env.MODE;\n"
                                    "new Worker(new URL(\"./w.js\", import.meta.url));\nfunction App() {}",
                                    source, "/p/src/App.jsx", false, config, {"./lazy.js"});
  // The order is fixed: replaced code, refresh footer, map comment last. The worker's ./w.js is
  // resolved from /p/src and written relative to the root /p, giving /src/w.js. Only the prefix is
  // compared, which leaves the base64 payload open.
  EXPECT_TRUE(out.code.starts_with("const v = 1.0 + \"development\";\nnew Worker(\"/src/w.js\");\nfunction App() {}" +
                                   fast_refresh_footer({{"App", ""}}, "/p/src/App.jsx") +
                                   "\n//# sourceMappingURL=data:application/json;base64,"))
      << out.code;
  EXPECT_FALSE(out.map);
  EXPECT_TRUE(out.is_worker);
  EXPECT_FALSE(out.is_css);
  EXPECT_FALSE(out.css_modules);
  EXPECT_EQ(out.dynamic_imports, std::vector<std::string>{"./lazy.js"});

  config.build.source_map_mode = "external";
  config.framework = Framework::Auto;
  out = complete_script_output("x", "x", "/p/src/a.worker.ts", true, config, {});
  EXPECT_EQ(out.code, "x");
  // In external mode the map is returned in out.map and the code gets no comment; the file name
  // has .ts turned into .js.
  EXPECT_TRUE(out.map && out.map->find("\"file\":\"a.worker.js\"") != std::string::npos);
  EXPECT_TRUE(out.is_worker);
}

TEST(ScriptCompletion, EnvironmentFilesOfTheMode) {
  namespace fs = std::filesystem;
  auto root = fs::temp_directory_path() / ("vornel-env-" + std::to_string(::getpid()));
  fs::create_directories(root);
  // The VORNEL_API value in .env.production replaces dev, and OTHER lacks the prefix, so it is
  // read as void 0. Each stream is a temporary closed at the end of its statement, so the text is
  // written out before it is read.
  std::ofstream(root / ".env") << "VORNEL_TITLE=C:\\dir \"x\"\nVORNEL_API=dev\nOTHER=no\n";
  std::ofstream(root / ".env.production") << "VORNEL_API='https://api'\n";
  VornelConfig config;
  config.root = root;
  config.env_prefix = {"VORNEL_"};
  config.mode = Mode::Production;
  auto out = complete_script_output("[import.meta.env.VORNEL_TITLE, import.meta.env.VORNEL_API, import.meta.env.OTHER, "
                                    "import.meta.env.PROD, import.meta.env.MODE]",
                                    "", (root / "src/a.js").string(), true, config, {});
  // The title contains double quotes, so it comes out in single quotes with its backslash doubled.
  EXPECT_EQ(out.code, R"(['C:\\dir "x"',"https://api",void 0,!0,"production"];)");
  fs::remove_all(root);
}

}  // namespace
}  // namespace vornel::transform
