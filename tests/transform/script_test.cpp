#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "platform/fs.hpp"
#include "js/toolchain.hpp"
#include "json/json.hpp"
#include "transform/script.hpp"
#include "transform/source_map.hpp"
#include "transform/tsconfig.hpp"

namespace vornel::transform {
namespace {

namespace stdfs = std::filesystem;

struct TempRoot {
  stdfs::path path = stdfs::temp_directory_path() / ("vornel-script-" + fs::random_suffix());
  TempRoot() { stdfs::create_directories(path); }
  ~TempRoot() { stdfs::remove_all(path); }
};

VornelConfig config_at(const stdfs::path& root) {
  VornelConfig c;
  c.root = root;
  c.source_maps = false;
  c.mode = Mode::Production;
  return c;
}

// A production build never keeps the development branch (nor what it
// requires or imports) once environment values and defines are in.
TEST(ScriptTransform, ProductionDropsDevelopmentBranches) {
  TempRoot t;
  auto config = config_at(t.path);
  config.define = {{"__DEV__", "false"}};
  struct Case {
    const char* source;
    const char* kept;
    const char* dropped;
  } cases[] = {
      {"'use strict';\nif (process.env.NODE_ENV === 'production') {\n  module.exports = require('./cjs/react.production.min.js');\n"
       "} else {\n  module.exports = require('./cjs/react.development.js');\n}\n",
       "react.production.min.js", "react.development.js"},
      {"if (process.env.NODE_ENV !== \"production\") { console.warn(\"dev only\"); }\nexport const a = 1;\n", "export",
       "dev only"},
      {"if (__DEV__) { import(\"./devtools.js\"); } else { console.log(\"prod\"); }\n", "prod", "devtools"},
      {"export const mode = import.meta.env.PROD ? \"p\" : \"d\";\n", "\"p\"", "\"d\""},
  };
  for (const auto& c : cases) {
    auto r = transform_script(c.source, ModuleKind::js, (t.path / "x.js").string(), true, config);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_NE(r->code.find(c.kept), std::string::npos) << c.source << "\n-> " << r->code;
    EXPECT_EQ(r->code.find(c.dropped), std::string::npos) << c.source << "\n-> " << r->code;
  }
}

// Vue's compile-time flags fold its devtools guards away in production; what only those branches
// used goes too: functions nothing calls any more, and imports nothing reads when their package
// declares itself free of side effects (a package with effects stays imported).
TEST(ScriptTransform, ProductionFoldsVueFlagsAndDropsWhatOnlyTheyUsed) {
  TempRoot t;
  auto config = config_at(t.path);
  auto write = [&](const std::string& rel, const std::string& text) {
    stdfs::create_directories((t.path / rel).parent_path());
    std::ofstream(t.path / rel) << text;
  };
  write("node_modules/pure/package.json", R"({"name":"pure","sideEffects":false})");
  write("node_modules/effects/package.json", R"({"name":"effects"})");
  const std::string src =
      "import { hook } from 'pure';\nimport { other } from 'effects';\n"
      "function register(app) { hook(app); other(app); }\n"
      "function helper() { return 1; }\n"
      "export function install(app) {\n"
      "  if (typeof __VUE_PROD_DEVTOOLS__ !== 'undefined' && __VUE_PROD_DEVTOOLS__) register(app);\n"
      "  return helper() && __VUE_OPTIONS_API__;\n}\n";
  auto r = transform_script(src, ModuleKind::js, (t.path / "node_modules/lib/index.js").string(), true, config);
  ASSERT_TRUE(r) << r.error().message();
  for (const char* gone : {"__VUE_", "register", "\"pure\""}) EXPECT_EQ(r->code.find(gone), std::string::npos) << gone << "\n" << r->code;
  for (const char* kept : {"\"effects\"", "function helper", "export function install", "helper()&&!0"})
    EXPECT_NE(r->code.find(kept), std::string::npos) << kept << "\n" << r->code;
  // A flag the project defines itself keeps its value.
  config.define = {{"__VUE_OPTIONS_API__", "false"}};
  auto own = transform_script(src, ModuleKind::js, (t.path / "node_modules/lib/index.js").string(), true, config);
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_NE(own->code.find("helper()&&!1"), std::string::npos) << own->code;
}

// The map's segments lead each printed statement and expression back to its
// place in the TypeScript source, also after environment values, defines
// and the production refold have changed the printed text.
TEST(ScriptTransform, SourceMapSegmentsPointAtTheSource) {
  TempRoot t;
  const std::string source =
      "interface P { x: number }\n"
      "const mode: string = import.meta.env.MODE + __TAG__;\n"
      "export function check(p: P): number {\n"
      "  if (p.x > 1) {\n"
      "    throw new Error(\"too big \" + mode);\n"
      "  }\n"
      "  return p.x * 2;\n"
      "}\n";
  // Byte offsets in `text` to line and column (the texts here are ASCII).
  auto position = [](std::string_view text, std::size_t at) {
    long long line = 0, col = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') ++line, col = 0;
      else ++col;
    }
    return std::make_pair(line, col);
  };
  for (bool production : {true, false}) {
    auto config = config_at(t.path);
    config.mode = production ? Mode::Production : Mode::Development;
    config.source_maps = true;
    config.define = {{"__TAG__", "\"-tagged-value\""}};
    auto r = transform_script(source, ModuleKind::ts, (t.path / "check.ts").string(), production, config);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->map);
    auto doc = json::parse(*r->map);
    ASSERT_TRUE(doc);
    auto lines = decode_mappings(*doc->as_object()->find("mappings")->as_string());
    ASSERT_TRUE(lines);
    for (std::string marker : {"throw", "new Error", "return", "p.x * 2", "export function"}) {
      std::string printed = marker == "p.x * 2" ? (production ? "2*p.x" : "p.x * 2") : marker;
      auto gen_at = r->code.find(printed);
      if (printed == "2*p.x" && gen_at == std::string::npos) gen_at = r->code.find("p.x*2");
      ASSERT_NE(gen_at, std::string::npos) << r->code;
      auto [gl, gc] = position(r->code, gen_at);
      ASSERT_LT(static_cast<std::size_t>(gl), lines->size());
      const MappingSegment* found = nullptr;
      for (const auto& seg : (*lines)[static_cast<std::size_t>(gl)])
        if (seg[0] == gc) found = &seg;
      ASSERT_TRUE(found) << marker << " in " << r->code;
      auto want = position(source, source.find(marker));
      EXPECT_EQ(std::make_pair((*found)[2], (*found)[3]), want) << marker << (production ? " (production)" : "");
    }
  }
}

// After environment values, defines, the folding of constant conditions and
// the production refold, every identifier of the output still has a segment,
// and each segment leads to the same name in the source (a literal put in for
// a reference leads to the reference). The maps change no byte of the code.
TEST(ScriptTransform, SourceMapSegmentsFollowTheTextPasses) {
  TempRoot t;
  const std::string source =
      "import { check } from './check.js';\n"
      "export const mode = process.env.NODE_ENV;\n"
      "export function area(width, height) {\n"
      "  if (process.env.NODE_ENV !== 'production') {\n"
      "    check(width, height);\n"
      "  }\n"
      "  return width * height * __SCALE__;\n"
      "}\n"
      "if (import.meta.env.PROD) {\n"
      "  console.info('built', __LABEL__);\n"
      "} else {\n"
      "  console.debug(import.meta.env.MODE, area(2, 3));\n"
      "}\n"
      "if (import.meta.env.DEV) {\n"
      "  globalThis.debugArea = area;\n"
      "}\n"
      "export function volume(depth) {\n"
      "  return area(depth, depth) * depth + __SCALE__;\n"
      "}\n";
  const std::vector<std::string_view> replaced = {"process.env.NODE_ENV", "import.meta.env", "__SCALE__", "__LABEL__"};
  auto ident_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  auto offset_of = [](std::string_view text, long long line, long long column) {
    std::size_t at = 0;
    for (long long l = 0; l < line; ++l) at = text.find('\n', at) + 1;
    return at + static_cast<std::size_t>(column);
  };
  for (bool production : {false, true}) {
    SCOPED_TRACE(production ? "production" : "development");
    auto config = config_at(t.path);
    config.mode = production ? Mode::Production : Mode::Development;
    config.define = {{"__SCALE__", "1.5"}, {"__LABEL__", "\"v1\""}};
    auto plain = transform_script(source, ModuleKind::js, (t.path / "shapes.js").string(), production, config);
    config.source_maps = true;
    auto r = transform_script(source, ModuleKind::js, (t.path / "shapes.js").string(), production, config);
    ASSERT_TRUE(r && plain);
    EXPECT_EQ(r->code, plain->code);
    for (std::string_view gone : {"process.env", "import.meta.env", "__SCALE__", "__LABEL__", "if (false)"})
      EXPECT_EQ(r->code.find(gone), std::string::npos) << gone << "\n" << r->code;
    EXPECT_EQ(r->code.find("check(") == std::string::npos, production) << r->code;
    ASSERT_TRUE(r->map);
    auto doc = json::parse(*r->map);
    ASSERT_TRUE(doc);
    auto lines = decode_mappings(*doc->get("mappings")->as_string());
    ASSERT_TRUE(lines);
    std::set<std::size_t> mapped;
    for (std::size_t l = 0; l < lines->size(); ++l) {
      for (const auto& seg : (*lines)[l]) {
        ASSERT_EQ(seg.size() >= 4, true);
        std::size_t g = offset_of(r->code, static_cast<long long>(l), seg[0]);
        std::size_t o = offset_of(source, seg[2], seg[3]);
        ASSERT_LT(g, r->code.size());
        ASSERT_LT(o, source.size());
        mapped.insert(g);
        std::string_view at_source = std::string_view(source).substr(o);
        bool from_replaced = std::any_of(replaced.begin(), replaced.end(), [&](std::string_view k) { return at_source.starts_with(k); });
        char c = r->code[g];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
          std::size_t end = g;
          while (end < r->code.size() && ident_char(r->code[end])) ++end;
          std::string_view name = std::string_view(r->code).substr(g, end - g);
          static const std::set<std::string_view> words = {"export", "function", "return", "let", "const", "var",
                                                           "import", "from", "if", "else", "true", "false", "void"};
          if (words.count(name)) continue;
          EXPECT_TRUE(at_source.starts_with(name)) << name << " maps to: " << at_source.substr(0, 30);
        } else if (c == '"' || c == '\'' || std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
          EXPECT_TRUE(from_replaced || at_source.front() == '\'' || at_source.front() == '"' ||
                      std::isdigit(static_cast<unsigned char>(at_source.front())))
              << r->code.substr(g, 12) << " maps to: " << at_source.substr(0, 30);
        }
      }
    }
    // Every name printed from the source keeps its segment.
    for (std::string_view name : {"area", "width", "height", "volume", "depth", "console", "mode"}) {
      for (std::size_t at = r->code.find(name); at != std::string::npos; at = r->code.find(name, at + 1)) {
        if ((at > 0 && ident_char(r->code[at - 1])) || ident_char(r->code[at + name.size()])) continue;
        EXPECT_TRUE(mapped.count(at)) << name << " at " << at << " has no segment in\n" << r->code;
      }
    }
  }
}

TEST(ScriptTransform, JsxImportSourceFromTsconfig) {
  TempRoot t;
  ASSERT_TRUE(fs::write_file(t.path / "tsconfig.base.json",
                             "{\n  // shared\n  \"compilerOptions\": {\"jsx\": \"react-jsx\", \"jsxImportSource\": \"preact\",},\n}\n"));
  ASSERT_TRUE(fs::write_file(t.path / "tsconfig.json", "{ \"extends\": \"./tsconfig.base.json\", /* x */ }"));
  auto config = config_at(t.path);
  const char* src = "export const App = () => <p>hi</p>;\n";
  auto r = transform_script(src, ModuleKind::tsx, (t.path / "App.tsx").string(), true, config);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->code.find("preact/jsx-runtime"), std::string::npos) << r->code;
  // A named framework wins over tsconfig.json.
  config.framework = Framework::React;
  r = transform_script(src, ModuleKind::tsx, (t.path / "App.tsx").string(), true, config);
  ASSERT_TRUE(r);
  EXPECT_NE(r->code.find("react/jsx-runtime"), std::string::npos) << r->code;
}

// A file's own JSX pragma: @jsxImportSource picks its runtime over the
// configuration's (Emotion's css prop needs it); a classic factory of its own
// (`@jsx h`) stops the build by name instead of being compiled for React's runtime.
TEST(ScriptTransform, JsxPragmasOfTheFile) {
  TempRoot t;
  auto config = config_at(t.path);
  config.framework = Framework::React;
  struct Case {
    const char* src;
    const char* runtime;  // the import the output has, or nullptr for an error
  };
  const Case cases[] = {
      {"/** @jsxImportSource @emotion/react */\nexport const A = () => <p css={{}}>a</p>;\n", "@emotion/react/jsx-runtime"},
      {"// @jsxImportSource preact\nexport const A = () => <p>a</p>;\n", "preact/jsx-runtime"},
      {"/**\n * @jsxImportSource\ttheme-ui\n */\nexport const A = () => <p>a</p>;\n", "theme-ui/jsx-runtime"},
      // Not in a comment: no pragma.
      {"const s = '@jsxImportSource nope';\nexport const A = () => <p>{s}</p>;\n", "react/jsx-runtime"},
      {"/** @jsxRuntime classic */\nexport const A = () => <p>a</p>;\n", "react/jsx-runtime"},
      {"/** @jsxRuntime classic */\n/** @jsx React.createElement */\nexport const A = () => <p>a</p>;\n", "react/jsx-runtime"},
      {"/** @jsx h */\nimport { h } from 'preact';\nexport const A = () => <p>a</p>;\n", nullptr},
      {"/** @jsxRuntime classic */\n/** @jsx jsx */\nimport { jsx } from '@emotion/react';\nexport const A = () => <p>a</p>;\n",
       nullptr},
  };
  for (const auto& c : cases) {
    auto r = transform_script(c.src, ModuleKind::tsx, (t.path / "App.tsx").string(), true, config);
    if (!c.runtime) {
      ASSERT_FALSE(r) << c.src << r->code;
      EXPECT_NE(r.error().message().find("classic JSX runtime"), std::string::npos) << r.error().message();
      EXPECT_NE(r.error().message().find("App.tsx"), std::string::npos) << r.error().message();
      continue;
    }
    ASSERT_TRUE(r) << c.src << r.error().message();
    EXPECT_NE(r->code.find(std::string("\"") + c.runtime + "\""), std::string::npos) << c.src << r->code;
  }
  // A file with the pragma and no JSX compiles.
  EXPECT_TRUE(transform_script("/** @jsx h */\nexport const n = 1 < 2;\n", ModuleKind::tsx,
                               (t.path / "n.tsx").string(), true, config));
}

// Starter layouts keep the app's settings in a referenced config; the one
// that covers only the tool's own config file is not the app's.
TEST(Tsconfig, SolutionStyleTakesTheAppReference) {
  TempRoot t;
  ASSERT_TRUE(fs::write_file(t.path / "tsconfig.json",
                             "{\"files\": [], \"references\": [{\"path\": \"./tsconfig.node.json\"},"
                             " {\"path\": \"./tsconfig.app.json\"}, {\"path\": \"../outside.json\"}]}"));
  ASSERT_TRUE(fs::write_file(t.path / "tsconfig.node.json",
                             "{\"compilerOptions\": {\"jsxImportSource\": \"wrong\", \"verbatimModuleSyntax\": false},"
                             " \"include\": [\"vite.config.ts\"]}"));
  ASSERT_TRUE(fs::write_file(t.path / "tsconfig.app.json",
                             "{\"compilerOptions\": {\"jsxImportSource\": \"preact\", \"experimentalDecorators\": true,"
                             " \"verbatimModuleSyntax\": true,}, \"include\": [\"src\"]}"));
  auto o = project_tsconfig(t.path);
  EXPECT_EQ(o.jsx_import_source, "preact");
  EXPECT_TRUE(o.experimental_decorators);
  EXPECT_TRUE(o.keep_imports_as_written);
  // The root file's own setting wins over its references.
  ASSERT_TRUE(fs::write_file(t.path / "tsconfig.json",
                             "{\"compilerOptions\": {\"jsxImportSource\": \"my-jsx\"},"
                             " \"references\": [{\"path\": \"./tsconfig.app.json\"}]}"));
  EXPECT_EQ(project_tsconfig(t.path).jsx_import_source, "my-jsx");
  auto config = config_at(t.path);
  auto r = transform_script("export const App = () => <p>hi</p>;\n", ModuleKind::tsx, (t.path / "App.tsx").string(),
                            true, config);
  ASSERT_TRUE(r);
  EXPECT_NE(r->code.find("my-jsx/jsx-runtime"), std::string::npos) << r->code;
}

// A project of plain scripts keeps its path mappings in jsconfig.json; a
// tsconfig.json beside it is the one read.
TEST(Tsconfig, JsconfigStandsInForAMissingTsconfig) {
  TempRoot t;
  ASSERT_TRUE(fs::write_file(t.path / "jsconfig.json",
                             "{\"compilerOptions\": {\"baseUrl\": \".\", \"paths\": {\"@/*\": [\"./src/*\"]}}}"));
  auto o = project_tsconfig(t.path);
  ASSERT_EQ(o.paths.size(), 1u);
  EXPECT_EQ(o.paths[0].first, "@/*");
  EXPECT_EQ(o.paths[0].second, std::vector<std::string>{"./src/*"});
  EXPECT_TRUE(stdfs::equivalent(o.paths_base, t.path)) << o.paths_base;
  ASSERT_TRUE(fs::write_file(t.path / "tsconfig.json", "{\"compilerOptions\": {\"jsxImportSource\": \"preact\"}}"));
  o = project_tsconfig(t.path);
  EXPECT_TRUE(o.paths.empty());
  EXPECT_EQ(o.jsx_import_source, "preact");
}

// Starters extend shared configs from packages ("@vue/tsconfig/tsconfig.dom.json",
// "@tsconfig/svelte"): their verbatimModuleSyntax keeps an import whose names
// go unused (it may be there for what the module does when it runs).
TEST(Tsconfig, ExtendsAPackagesConfig) {
  TempRoot t;
  auto put = [&](const stdfs::path& rel, const std::string& text) {
    stdfs::create_directories((t.path / rel).parent_path());
    return fs::write_file(t.path / rel, text);
  };
  const std::string verbatim = "{\"compilerOptions\": {\"verbatimModuleSyntax\": true}}";
  ASSERT_TRUE(put("node_modules/@base/cfg/tsconfig.dom.json", verbatim));
  ASSERT_TRUE(put("node_modules/by-field/package.json", "{\"tsconfig\": \"./conf/base.json\"}"));
  ASSERT_TRUE(put("node_modules/by-field/conf/base.json", verbatim));
  ASSERT_TRUE(put("node_modules/by-default/package.json", "{}"));
  ASSERT_TRUE(put("node_modules/by-default/tsconfig.json", verbatim));
  // A workspace's packages sit in the node_modules above the app.
  ASSERT_TRUE(put("app/tsconfig.json", "{\"extends\": \"@base/cfg/tsconfig.dom.json\"}"));
  const struct {
    const char* extends;
    bool kept;
  } cases[] = {
      {"@base/cfg/tsconfig.dom.json", true}, {"@base/cfg/tsconfig.dom", true}, {"by-field", true},
      {"by-default", true},  {"not-installed/tsconfig.json", false}, {"@base/cfg/../../by-default/tsconfig.json", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(put("tsconfig.json", std::string("{\"extends\": \"") + c.extends + "\"}"));
    EXPECT_EQ(project_tsconfig(t.path).keep_imports_as_written, c.kept) << c.extends;
  }
  EXPECT_TRUE(project_tsconfig(t.path / "app").keep_imports_as_written);
  auto config = config_at(t.path / "app");
  auto r = transform_script("import { unused } from './registers';\nexport const a = 1;\n", ModuleKind::ts,
                            (t.path / "app/a.ts").string(), true, config);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->code.find("./registers"), std::string::npos) << r->code;
}

// A tsconfig.json that does not read as JSON would leave a module compiled
// with the default JSX runtime and decorators, so the modules that take a
// setting from it stop with the file, line and column at fault. What counts
// as no config (none there, a directory, a FIFO) and what the file may hold
// (comments, trailing commas) still build.
TEST(Tsconfig, AFileThatDoesNotReadStopsTheModulesTakingItsSettings) {
  const struct {
    const char* tsconfig;  // nullptr: a FIFO; "": a directory
    const char* base;      // tsconfig.base.json, when given
    const char* error;     // nullptr: builds
    const char* runtime = "react/jsx-runtime";  // what the JSX then compiles to
  } cases[] = {
      {"{\n  \"compilerOptions\": {\n    \"jsx\": \"react-jsx\"\n", nullptr, "tsconfig.json:4:1"},
      {"{\"compilerOptions\": {\"jsxImportSource\": \"preact\" \"x\": 1}}", nullptr, "tsconfig.json:1:"},
      {"/* a\n   comment\n */ {\"compilerOptions\": }", nullptr, "tsconfig.json:3:"},
      {"[\"not\", \"an object\"]", nullptr, "tsconfig.json: the file holds no object"},
      {"", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
      {"{\"extends\": \"./tsconfig.base.json\"}", "{\"compilerOptions\": {\"jsx\" 1}}", "tsconfig.base.json:1:"},
      {"{\"extends\": \"./tsconfig.base.json\"}", "{\n  // shared\n  \"compilerOptions\": {\"jsxImportSource\": \"preact\",},\n}",
       nullptr, "preact/jsx-runtime"},
      {"{\"extends\": \"./missing.json\"}", nullptr, nullptr},
      // A referenced config that does not read counts unless another one that reads covers the sources.
      {"{\"files\": [], \"references\": [{\"path\": \"./tsconfig.base.json\"}]}", "{\"compilerOptions\": ", "tsconfig.base.json:1:"},
      {"{\"files\": [], \"references\": [{\"path\": \"./tsconfig.base.json\"}, {\"path\": \"./tsconfig.app.json\"}]}",
       "{\"compilerOptions\": ", nullptr, "preact/jsx-runtime"},
      // A byte order mark is read past.
      {"\xEF\xBB\xBF{\"compilerOptions\": {\"jsxImportSource\": \"preact\"}}", nullptr, nullptr, "preact/jsx-runtime"},
  };
  for (const auto& c : cases) {
    TempRoot t;
    const std::string shown = c.tsconfig ? (*c.tsconfig ? c.tsconfig : "a directory") : "a FIFO";
    if (!c.tsconfig) {
      ASSERT_EQ(::mkfifo((t.path / "tsconfig.json").c_str(), 0600), 0);
    } else if (!*c.tsconfig) {
      stdfs::create_directory(t.path / "tsconfig.json");
    } else {
      ASSERT_TRUE(fs::write_file(t.path / "tsconfig.json", c.tsconfig));
    }
    if (c.base) ASSERT_TRUE(fs::write_file(t.path / "tsconfig.base.json", c.base));
    ASSERT_TRUE(fs::write_file(t.path / "tsconfig.app.json",
                               "{\"compilerOptions\": {\"jsxImportSource\": \"preact\"}, \"include\": [\"src\"]}"));
    auto config = config_at(t.path);
    for (auto [source, kind, name] : {std::tuple{"export const App = () => <p>hi</p>;\n", ModuleKind::tsx, "App.tsx"},
                                      {"export const a: number = 1;\n", ModuleKind::ts, "a.ts"}}) {
      auto r = transform_script(source, kind, (t.path / name).string(), true, config);
      if (!c.error) {
        ASSERT_TRUE(r) << shown << "\n" << r.error().message();
        if (kind == ModuleKind::tsx) EXPECT_NE(r->code.find(c.runtime), std::string::npos) << shown << "\n" << r->code;
        continue;
      }
      ASSERT_FALSE(r) << shown << "\n" << r->code;
      std::string all = r.error().message();
      for (const auto& cause : r.error().causes()) all += "\n" + cause;
      EXPECT_NE(all.find("Failed to read tsconfig.json, which " + std::string(name) + " takes its settings from"),
                std::string::npos)
          << all;
      EXPECT_NE(all.find(c.error), std::string::npos) << shown << "\n" << all;
    }
    // A plain script takes nothing from it.
    auto plain = transform_script("export const b = 2;\n", ModuleKind::js, (t.path / "b.js").string(), true, config);
    EXPECT_TRUE(plain) << shown;
  }
  // A project of plain scripts keeps the same settings in jsconfig.json.
  TempRoot t;
  ASSERT_TRUE(fs::write_file(t.path / "jsconfig.json", "{\"compilerOptions\": {\"jsxImportSource\": \"preact\",,}}"));
  auto r = transform_script("export const App = () => <p>hi</p>;\n", ModuleKind::jsx, (t.path / "App.jsx").string(), true,
                            config_at(t.path));
  ASSERT_FALSE(r) << r->code;
  EXPECT_EQ(r.error().message(), "Failed to read jsconfig.json, which App.jsx takes its settings from");
  ASSERT_FALSE(r.error().causes().empty());
  EXPECT_TRUE(r.error().causes()[0].starts_with("jsconfig.json:1:")) << r.error().causes()[0];
}

// Solid's JSX needs Solid's compiler: a module with JSX fails plainly, one
// without (markup in a string, as the template writes it) builds.
TEST(ScriptTransform, SolidJsxIsAClearError) {
  TempRoot t;
  auto config = config_at(t.path);
  config.framework = Framework::Solid;
  auto r = transform_script("export const App = () => <p>hi</p>;\n", ModuleKind::tsx, (t.path / "App.tsx").string(), true, config);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Solid's JSX compiler is not available"), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("App.tsx"), std::string::npos);
  r = transform_script("const root = document.body;\nroot.innerHTML = `<h1>shop</h1>`;\n", ModuleKind::tsx,
                       (t.path / "index.tsx").string(), true, config);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->code.find("<h1>shop</h1>"), std::string::npos);
}

// Several imports of one module all stay, whatever else the module holds.
TEST(ScriptTransform, EveryImportOfOneModuleStays) {
  TempRoot t;
  auto config = config_at(t.path);
  const char* sources[] = {
      "import { a } from './a';\nimport { b } from './a';\nconsole.log(a, b);\n",
      "import { a } from './a';\nimport { a as b } from './a';\nimport type { T } from './a';\nconst x: T = b;\nconsole.log(a, x);\n",
      "import { a } from './a';\nimport def, { c } from './a';\nexport const App = () => <p>{a}{def}{c}</p>;\n",
  };
  for (const char* src : sources) {
    for (bool production : {false, true}) {
      auto r = transform_script(src, ModuleKind::tsx, (t.path / "m.tsx").string(), production, config);
      ASSERT_TRUE(r) << r.error().message();
      const std::string& c = r->code;
      std::size_t imports = 0;
      for (auto at = c.find("from"); at != std::string::npos; at = c.find("from", at + 4))
        if (c.compare(at, 8, "from\"./a") == 0 || c.compare(at, 9, "from \"./a") == 0) ++imports;
      EXPECT_EQ(imports, 2u) << src << "\n-> " << c;
    }
  }
}

// A JSON module becomes a script: an import that asks the browser for a
// JSON module would have it refuse the module.
TEST(ScriptTransform, ImportsLoseTheJsonModuleRequest) {
  TempRoot t;
  auto config = config_at(t.path);
  struct Case {
    std::string src;
    std::vector<std::string> want, not_want;
  };
  const std::vector<Case> cases = {
      {"import data from './d.json' with { type: 'json' };\nconsole.log(data);\n", {"./d.json"}, {"with", "json\"}"}},
      {"import d from './d.json' assert { \"type\": \"json\" };\nexport * from './e.json' with { type: 'json' };\n"
       "export { x } from './f.json' with { type: 'json' };\nconsole.log(d);\n",
       {"./d.json", "./e.json", "./f.json"}, {"with", "assert"}},
      {"import('./d.json', { with: { type: 'json' } }).then(console.log);\n", {"import(\"./d.json\")"}, {"with"}},
      // Other attributes and options stay as written.
      {"import s from './s.css' with { type: 'css' };\nimport('./d.json', { with: { type: 'json' }, x: 1 });\n"
       "console.log(s);\n",
       {"with{type:\"css\"}", "x:1"}, {}},
  };
  for (const auto& c : cases) {
    auto r = transform_script(c.src, ModuleKind::js, (t.path / "m.js").string(), true, config);
    ASSERT_TRUE(r) << r.error().message();
    for (const auto& w : c.want) EXPECT_NE(r->code.find(w), std::string::npos) << c.src << "\nwants " << w << "\n" << r->code;
    for (const auto& w : c.not_want) EXPECT_EQ(r->code.find(w), std::string::npos) << c.src << "\nhas " << w << "\n" << r->code;
  }
}

TEST(Tsconfig, CommentsTrailingCommasAndStrings) {
  auto o = parse_tsconfig_text(
      "{\"compilerOptions\": {\"experimentalDecorators\": true, // legacy\n \"emitDecoratorMetadata\": false,\n"
      " \"paths\": {\"@/*\": [\"./src/*\"],}, \"jsxImportSource\": \"a//b\" /* c */,},}");
  EXPECT_TRUE(o.experimental_decorators);
  EXPECT_FALSE(o.emit_decorator_metadata);
  EXPECT_EQ(o.jsx_import_source, "a//b");
  EXPECT_FALSE(parse_tsconfig_text("not json").jsx_import_source);
}

}  // namespace
}  // namespace vornel::transform

namespace vornel::transform {
namespace {

// The import-pattern pass is left out when the parse met only import() calls of one string
// literal: the module then comes out as it does with the pass run. Calls of every form, in code
// and in text that only looks like code, with and without import.meta.glob writing calls.
TEST(ScriptTransform, ImportPatternsPassLeftOutOnlyWhereItHasNothingToDo) {
  TempRoot t;
  for (const char* f : {"src/locale/en.js", "src/locale/fr.js", "src/pages/a.js"}) {
    stdfs::create_directories((t.path / f).parent_path());
    std::ofstream(t.path / f) << "export default 1;\n";
  }
  struct Case {
    const char* source;
    bool patterns;  // what the parse says
  } cases[] = {
      {"const a = import('./locale/en.js');", false},
      {"const a = import(\"./locale/en.js\"); const s = 'import(`./locale/${x}.js`)'; // import(y)\n", false},
      {"const r = /import\\(x\\)/; const t = `import(${y})`;", false},
      {"const p = import.meta.glob('./pages/*.js'); import('./locale/fr.js');", false},
      {"const a = import(`./locale/${lang}.js`);", true},
      {"const a = import('./locale/' + lang + '.js');", true},
      {"const a = import(`./locale/en.js`);", true},
      {"const a = import('./locale/en.js', { with: { type: 'json' } });", true},
      {"const a = import(name);", true},
  };
  for (bool production : {false, true}) {
    VornelConfig config = config_at(t.path);
    config.source_maps = true;
    config.mode = production ? Mode::Production : Mode::Development;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.source) + (production ? " (production)" : ""));
      js::CompileOptions opts;
      opts.source_type = js::SourceType{js::Language::JavaScript, true, false};
      opts.compress = opts.minify = production;
      opts.dynamic_imports = true;
      opts.mappings = true;
      const std::string path = (t.path / "src/main.js").string();
      js::CompileResult r = js::compile(c.source, opts);
      ASSERT_FALSE(r.gave_up);
      EXPECT_EQ(r.import_call_patterns, c.patterns);
      js::CompileResult again = js::compile(c.source, opts);
      auto left_out = complete_script_output(std::move(r.code), c.source, path, production, config,
                                             r.dynamic_imports.value_or(std::vector<std::string>{}), std::move(r.mappings),
                                             r.import_call_patterns);
      auto run = complete_script_output(std::move(again.code), c.source, path, production, config,
                                        again.dynamic_imports.value_or(std::vector<std::string>{}), std::move(again.mappings), true);
      EXPECT_EQ(left_out.code, run.code);
      EXPECT_EQ(left_out.map, run.map);
      EXPECT_EQ(left_out.dynamic_imports, run.dynamic_imports);
    }
  }
}

}  // namespace
}  // namespace vornel::transform
