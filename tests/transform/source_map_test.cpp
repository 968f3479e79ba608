#include "transform/source_map.hpp"

#include <gtest/gtest.h>

#include "node_eval.hpp"
#include "platform/text.hpp"

namespace vornel::transform {
namespace {

TEST(SourceMap, Json) {
  EXPECT_EQ(write_source_map_json("src/App.tsx", "a\n"),
            "{\"file\":\"App.js\",\"mappings\":\"\",\"names\":[],\"sourceRoot\":\"\",\"sources\":[\"App.tsx\"],"
            "\"sourcesContent\":[\"a\\n\"],\"version\":3}");
  auto file_of = [](std::string_view path) {
    auto m = write_source_map_json_without_sources(path);
    auto at = m.find("\"file\":\"") + 8;
    auto src = m.find("\"sources\":[\"") + 12;
    return m.substr(at, m.find('"', at) - at) + "|" + m.substr(src, m.find('"', src) - src);
  };
  EXPECT_EQ(file_of("main.ts"), "main.js|main.ts");
  EXPECT_EQ(file_of("c\\component.jsx"), "component.js|component.jsx");
  EXPECT_EQ(file_of("lib.js"), "lib.js|lib.js");
  EXPECT_EQ(file_of("my.tsconfig.ts"), "my.jsconfig.js|my.tsconfig.ts");
  EXPECT_EQ(file_of(""), "unknown|unknown");
  EXPECT_EQ(file_of("dir/"), "unknown|unknown");
  EXPECT_EQ(file_of("bad\xff.ts"), "unknown|unknown");
  EXPECT_NE(write_source_map_json("a.js", "\"\\\t\x1b").find("[\"\\\"\\\\\\t\\u001b\"]"), std::string::npos);
}

TEST(SourceMap, SetSourcesContent) {
  json::Value map;
  set_sources_content(map, "a\n");
  EXPECT_EQ(json::write(map), "{\"sourcesContent\":[\"a\\n\"]}");
  // A map built without sources content and completed equals the full map.
  auto parsed = json::parse(write_source_map_json_without_sources("src/App.tsx"));
  ASSERT_TRUE(parsed);
  set_sources_content(*parsed, "a\n");
  EXPECT_EQ(json::write(*parsed), write_source_map_json("src/App.tsx", "a\n"));
  set_sources_content(*parsed, "b");
  EXPECT_EQ(json::write(*parsed), write_source_map_json("src/App.tsx", "b"));
}

TEST(SourceMap, Modes) {
  std::string code = "x";
  auto full = write_source_map_json("src/m.ts", "s");
  EXPECT_EQ(apply_source_map(code, "src/m.ts", "s", "external"), full);
  EXPECT_EQ(apply_source_map(code, "src/m.ts", "s", "hidden"), full);
  EXPECT_EQ(apply_source_map(code, "src/m.ts", "s", "whatever"), full);
  EXPECT_EQ(code, "x");
  auto nosources = apply_source_map(code, "src/m.ts", "s", "nosources");
  EXPECT_EQ(nosources, "{\"file\":\"m.js\",\"mappings\":\"\",\"names\":[],\"sourceRoot\":\"\",\"sources\":[\"m.ts\"],"
                       "\"version\":3}");
  EXPECT_EQ(apply_source_map(code, "src/m.ts", "s", "inline"), std::nullopt);
  EXPECT_EQ(code, "x\n//# sourceMappingURL=data:application/json;base64," + text::base64_encode(full));
}

TEST(SourceMap, ValidVersion3ForTheSourceMapPackage) {
  std::string lib = VORNEL_CORPUS_DIR "/node_modules/source-map";
  if (!vornel::testing::have_node() || !std::filesystem::exists(lib)) GTEST_SKIP() << "node or source-map missing";
  std::string source = "const a = \"\\u2028\";\n// é \x01\nexport default a;\n";
  std::string code = "printed";
  auto external = *apply_source_map(code, "/p/src/App.tsx", source, "external");
  auto nosources = *apply_source_map(code, "/p/src/App.tsx", source, "nosources");
  std::string inline_code = "printed";
  apply_source_map(inline_code, "/p/src/App.tsx", source, "inline");
  auto out = vornel::testing::run_node(
      {{"external.map", external},
       {"nosources.map", nosources},
       {"inline.js", inline_code},
       {"source.txt", source},
       {"main.mjs",
        "import { createRequire } from 'module';\nimport fs from 'fs';\n"
        "const require = createRequire(import.meta.url);\n"
        "const { SourceMapConsumer } = require('" + lib + "');\n"
        "const src = fs.readFileSync('source.txt', 'utf8');\n"
        "const inl = fs.readFileSync('inline.js', 'utf8').split('base64,')[1];\n"
        "const maps = [fs.readFileSync('external.map', 'utf8'), fs.readFileSync('nosources.map', 'utf8'),\n"
        "              Buffer.from(inl, 'base64').toString('utf8')];\n"
        "const res = [];\n"
        "for (const text of maps) {\n"
        "  const raw = JSON.parse(text);\n"
        "  const c = await new SourceMapConsumer(raw);\n"
        "  res.push(raw.version === 3 && raw.file === 'App.js' && c.sources.length === 1 &&\n"
        "           c.sources[0].endsWith('App.tsx') && (c.sourceContentFor(c.sources[0], true) ?? null) ===\n"
        "           (raw.sourcesContent ? src : null));\n"
        "  c.destroy();\n"
        "}\n"
        "console.log(res.join(' '));\n"}},
      "main.mjs");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "true true true\n");
}

}  // namespace
}  // namespace vornel::transform
