/*
 * Checks the edge deployment output: how a runtime name maps to a target, what handler source each
 * target gets, and how that source lands on disk. The first two tests compare returned values and
 * text in memory; the last writes a bundle into a fresh temporary directory and removes it at the
 * end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/edge.hpp"
#include "platform/fs.hpp"

using namespace vornel;
using engine::EdgeTarget;

namespace {

TEST(Edge, TargetNames) {
  struct Case {
    const char* name;
    std::optional<EdgeTarget> target;
  } cases[] = {{"CF", EdgeTarget::Cloudflare},   {"Workers", EdgeTarget::Cloudflare},
               {"CLOUDFLARE", EdgeTarget::Cloudflare}, {"edge", EdgeTarget::Vercel},
               {"Vercel", EdgeTarget::Vercel},   {"deno", EdgeTarget::Deno},
               {"vercel-edge", std::nullopt},    {"deno-deploy", std::nullopt},
               {"", std::nullopt}};
  // Names in several casings are accepted, but the whole name has to match: vercel-edge and
  // deno-deploy give nullopt although they begin with a known name.
  for (const auto& c : cases) EXPECT_EQ(engine::parse_edge_target(c.name), c.target) << c.name;
}

TEST(Edge, ShellIsSharedAndHandlersDiffer) {
  auto shell_of = [](EdgeTarget t) {
    auto text = engine::edge_handler_text(t);
    // A missing marker leaves s at npos and substr throws, so two handlers without a template
    // cannot compare equal.
    auto s = text.find("const htmlTemplate");
    auto e = text.find("`;\n", s);
    return text.substr(s, e - s);
  };
  EXPECT_EQ(shell_of(EdgeTarget::Cloudflare), shell_of(EdgeTarget::Vercel));
  EXPECT_EQ(shell_of(EdgeTarget::Cloudflare), shell_of(EdgeTarget::Deno));
  // Each runtime's entry calls the one handler.
  EXPECT_TRUE(engine::edge_handler_text(EdgeTarget::Deno)
                  .ends_with("export default { fetch: handler };\n\nif (globalThis.Deno?.serve) Deno.serve(handler);\n"));
  EXPECT_TRUE(engine::edge_handler_text(EdgeTarget::Vercel).ends_with("export default handler;\n"));
  // The files travel inside the handler, base64-encoded with their types.
  auto with = engine::edge_handler_text(EdgeTarget::Cloudflare, {{"/index.html", "text/html; charset=utf-8", "<p>"}});
  // The three bytes of <p>, 3C 70 3E, encode to PHA+.
  EXPECT_NE(with.find("  \"/index.html\": [\"text/html; charset=utf-8\", \"PHA+\"],\n"), std::string::npos) << with;
  EXPECT_NE(engine::edge_handler_text(EdgeTarget::Cloudflare).find("        'Cache-Control': 'no-cache',\n"),
            std::string::npos);
}

TEST(Edge, WritesBothFilesAndReplacesThem) {
  auto dir = std::filesystem::temp_directory_path() / ("vornel-edge-" + fs::random_suffix());
  std::filesystem::create_directories(dir);
  // The second round writes over the files of the first.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(engine::write_edge_bundle(EdgeTarget::Vercel, dir));
  EXPECT_EQ(*fs::read_file(dir / "vercel.json"),
            "{\n  \"version\": 2,\n  \"functions\": {\n    \"edge.js\": { \"runtime\": \"@vercel/edge\" }\n  }\n}\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "edge.js"));
  // The target directory has to exist already.
  EXPECT_FALSE(engine::write_edge_bundle(EdgeTarget::Deno, dir / "missing"));
  std::filesystem::remove_all(dir);
}

}  // namespace
