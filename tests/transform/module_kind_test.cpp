/*
 * Checks how a file suffix or a whole path is mapped to a ModuleKind, and how kinds convert to
 * names and back. The suffix lookup runs through a table of cases, the path lookup through single
 * examples that show which part of a path counts, and the name lookup through a loop over the
 * enum's values.
 */
#include "transform/module_kind.hpp"

#include <gtest/gtest.h>

namespace vornel {
namespace {

TEST(ModuleKind, ExtensionTable) {
  struct Case {
    const char* suffix;
    ModuleKind kind;
  };
  const Case cases[] = {
      {".js", ModuleKind::js},          {".mjs", ModuleKind::js},         {".cjs", ModuleKind::js},
      {".ts", ModuleKind::ts},          {".jsx", ModuleKind::jsx},        {".tsx", ModuleKind::tsx},
      {".css", ModuleKind::css},        {".json", ModuleKind::json},      {".png", ModuleKind::asset},
      {".woff2", ModuleKind::asset},    {".pdf", ModuleKind::asset},      {".wasm", ModuleKind::wasm},
      {".vue", ModuleKind::vue},        {".svelte", ModuleKind::svelte},  {".astro", ModuleKind::astro},
      {".worker.js", ModuleKind::worker}, {".worker.ts", ModuleKind::worker}, {".mdx", ModuleKind::mdx},
      {".gql", ModuleKind::graphql},    {".graphql", ModuleKind::graphql}, {".yml", ModuleKind::yaml},
      {".yaml", ModuleKind::yaml},      {".csv", ModuleKind::csv},        {".tsv", ModuleKind::tsv},
      {"", ModuleKind::unknown},        {".mts", ModuleKind::ts},         {".cts", ModuleKind::ts},
      {".scss", ModuleKind::unknown},   {".avif", ModuleKind::unknown},   {".txt", ModuleKind::unknown},
      // Any letter case.
      {".PNG", ModuleKind::asset},      {".Mp3", ModuleKind::asset},      {".SVG", ModuleKind::asset},
      {".TSX", ModuleKind::tsx},        {".MTS", ModuleKind::ts},         {".CSS", ModuleKind::css},
  };
  // EXPECT keeps going after a failure, so one run reports each wrong row, and the streamed suffix
  // tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(module_kind_from_extension(c.suffix), c.kind) << c.suffix;
}

TEST(ModuleKind, PathUsesLastExtension) {
  // Only the final .ts counts here, although the suffix table above maps .worker.ts as a whole to
  // worker.
  EXPECT_EQ(module_kind_for_path("src/app.worker.ts"), ModuleKind::ts);
  EXPECT_EQ(module_kind_for_path("src/.env"), ModuleKind::unknown);
  EXPECT_EQ(module_kind_for_path("Makefile"), ModuleKind::unknown);
  EXPECT_EQ(module_kind_for_path("a.b/c"), ModuleKind::unknown);
  EXPECT_EQ(module_kind_for_path("C:\\x\\App.tsx"), ModuleKind::tsx);
  EXPECT_EQ(module_kind_for_path("img/IMG_1.PNG"), ModuleKind::asset);
}

TEST(ModuleKind, NamesRoundTripInOrder) {
  EXPECT_EQ(module_kind_name(ModuleKind::js), "js");
  EXPECT_EQ(module_kind_name(ModuleKind::graphql), "graphql");
  EXPECT_EQ(module_kind_name(ModuleKind::unknown), "unknown");
  // The cast relies on the kinds being numbered from 0 without gaps up to kModuleKindCount; a name
  // shared by two kinds would fail here.
  for (std::size_t i = 0; i < kModuleKindCount; ++i) {
    auto kind = static_cast<ModuleKind>(i);
    EXPECT_EQ(module_kind_from_name(module_kind_name(kind)), kind);
  }
  EXPECT_EQ(module_kind_from_name("jpeg"), std::nullopt);
}

}  // namespace
}  // namespace vornel
