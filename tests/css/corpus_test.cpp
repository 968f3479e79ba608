// Real-world stylesheets from npm packages: they must parse, print without
// loss, and minify to a fixed point.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <random>
#include <tuple>

#include "css/css.hpp"
#include "css/detail.hpp"
#include "platform/fs.hpp"

namespace vornel::css {
namespace {

namespace fs = std::filesystem;

// A file that cannot be read gives an empty string, which the callers catch by a size check or a
// skip.
std::string read(const fs::path& p) { return vornel::fs::read_file(p).value_or(std::string()); }

// The Tailwind build is made once with the npm CLI from a fixture input.
fs::path tailwind_build() {
  // Returns the cached build if there is one that is not empty, and otherwise runs the CLI. An
  // empty path means the build could not be made, and the test then skips instead of failing.
  const fs::path corpus = VORNEL_CORPUS_DIR;
  const fs::path out = corpus / "tailwind-build.css";
  const fs::path cli = corpus / "node_modules/@tailwindcss/cli/dist/index.mjs";
  if (fs::exists(out) && fs::file_size(out) > 0) return out;
  if (!fs::exists(cli)) return {};
  std::error_code ec;
  // The command below changes into the corpus directory and names its input without a path, so the
  // fixture has to be copied there first.
  fs::copy_file(fs::path(VORNEL_SOURCE_DIR) / "tests/css/fixtures/tailwind-input.css", corpus / "tailwind-input.css",
                fs::copy_options::overwrite_existing, ec);
  if (ec) return {};
  // The CLI writes under a temporary name and the rename comes only after it succeeds. Otherwise
  // an interrupted run would leave half a stylesheet that later runs take for the finished build.
  const fs::path tmp = corpus / "tailwind-build.css.tmp";
  std::string cmd = "cd '" + corpus.string() + "' && node '" + cli.string() +
                    "' -i tailwind-input.css -o '" + tmp.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  fs::rename(tmp, out, ec);
  return ec ? fs::path{} : out;
}

using Decl = std::tuple<std::string, std::string, std::string, bool>;  // context, property, value, important

// Flattens the tree into a list in source order, with ctx holding the path of enclosing rules. For
// `@media print{.a{color:red}}` the entry is (" | @media print | .a", "color", "red", false).
// Empty rules and at-rules without a block leave no entry.
void collect(const Block& b, const std::string& ctx, std::vector<Decl>& out) {
  for (const Node& n : b) {
    switch (n.kind) {
      case NodeKind::Declaration: {
        std::string v;
        // Custom properties are compared by their exact text. Other values go through the minified
        // token printer, so a mere difference in white space is not taken for a loss.
        if (n.custom) v = std::string(n.raw);
        else detail::print_tokens(v, n.prelude, detail::TokenContext::Value, true);
        out.emplace_back(ctx, ascii_lower(n.name), v, n.important);
        break;
      }
      case NodeKind::Rule: {
        std::string s = ctx + " | ";
        detail::print_tokens(s, n.prelude, detail::TokenContext::Selector, true);
        collect(n.block, s, out);
        break;
      }
      case NodeKind::AtRule: {
        std::string s = ctx + " | @" + std::string(n.name) + " ";
        detail::print_tokens(s, n.prelude, detail::TokenContext::Prelude, true);
        collect(n.block, s, out);
        break;
      }
    }
  }
}

std::vector<Decl> decls_of(const Stylesheet& s) {
  std::vector<Decl> out;
  collect(s.rules(), "", out);
  return out;
}

struct CorpusFile {
  const char* name;
  const char* path;  // relative to the corpus directory; empty: the Tailwind build
};

// Has no state of its own; it only gives the parameterized test its name and parameter type.
class CssCorpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(CssCorpus, PrintsWithoutLossAndMinifiesToAFixedPoint) {
  fs::path path = *GetParam().path ? fs::path(VORNEL_CORPUS_DIR) / GetParam().path : tailwind_build();
  if (path.empty() || !fs::exists(path)) GTEST_SKIP() << "corpus file missing: run scripts/setup --test";
  const std::string input = read(path);
  // Together with the declaration count below, this stops an empty or cut-off file from passing
  // with nothing tested.
  ASSERT_GT(input.size(), 1000u);

  auto first = parse_stylesheet(input);
  ASSERT_TRUE(first) << first.error().message();
  const std::vector<Decl> original = decls_of(*first);
  ASSERT_GT(original.size(), 50u);

  // Pretty and minified printing without the minify step keep every declaration.
  for (bool minify : {false, true}) {
    auto printed = print_stylesheet(*first, {.minify = minify});
    ASSERT_TRUE(printed);
    auto again = parse_stylesheet(*printed);
    ASSERT_TRUE(again) << (minify ? "minified: " : "pretty: ") << again.error().message();
    EXPECT_EQ(decls_of(*again), original) << (minify ? "minified" : "pretty");
  }

  // The minify step: output parses again, re-minifying gives the same bytes,
  // and every (rule, property, importance) of the input is still there.
  auto second = parse_stylesheet(input);
  // Parsed afresh because minify_stylesheet changes the sheet it is given.
  ASSERT_TRUE(second);
  ASSERT_TRUE(minify_stylesheet(*second));
  auto min1 = print_stylesheet(*second, {.minify = true});
  ASSERT_TRUE(min1);
  // Strictly smaller is asked even of the bootstrap file that comes already minified.
  EXPECT_LT(min1->size(), input.size());
  auto reparsed = parse_stylesheet(*min1);
  ASSERT_TRUE(reparsed) << reparsed.error().message();
  ASSERT_TRUE(minify_stylesheet(*reparsed));
  auto min2 = print_stylesheet(*reparsed, {.minify = true});
  ASSERT_TRUE(min2);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole stylesheets.
  EXPECT_TRUE(*min1 == *min2) << "re-minifying changed the output";

  // Values are left out because the minify step may rewrite them, and a set is used because it
  // also folds exact duplicates. What must survive is that a property is set in a given context
  // with a given importance.
  auto key_set = [](const std::vector<Decl>& ds) {
    std::set<std::tuple<std::string, std::string, bool>> keys;
    for (const auto& [ctx, prop, value, imp] : ds) keys.emplace(ctx, prop, imp);
    return keys;
  };
  auto before = key_set(original);
  auto after = key_set(decls_of(*reparsed));
  std::vector<std::tuple<std::string, std::string, bool>> lost;
  // set_difference needs both ranges sorted the same way, which std::set provides.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
  // The message is evaluated only on failure, when lost has at least one element, so front() is
  // not called on an empty vector.
  EXPECT_TRUE(lost.empty()) << "lost " << lost.size() << " declarations, first: " << std::get<0>(lost.front())
                            << " " << std::get<1>(lost.front());
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Npm, CssCorpus,
                         ::testing::Values(CorpusFile{"bootstrap", "node_modules/bootstrap/dist/css/bootstrap.css"},
                                           CorpusFile{"bootstrap_min", "node_modules/bootstrap/dist/css/bootstrap.min.css"},
                                           CorpusFile{"normalize", "node_modules/normalize.css/normalize.css"},
                                           CorpusFile{"bulma", "node_modules/bulma/css/bulma.css"},
                                           CorpusFile{"tailwind_source", "node_modules/tailwindcss/index.css"},
                                           CorpusFile{"tailwind_build", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vornel::css

namespace vornel::css {
namespace {

// Random edits of real rules: whatever parses must print to text that parses
// again and minifies to a fixed point (bad strings, stray backslashes and
// escapes next to numbers included).
TEST(CssCorpusEdits, WhateverParsesPrintsBackFaithfully) {
  const fs::path path = fs::path(VORNEL_CORPUS_DIR) / "node_modules/bootstrap/dist/css/bootstrap.css";
  const std::string base = read(path);
  if (base.empty()) GTEST_SKIP() << "corpus file missing: run scripts/setup --test";
  // A fixed seed makes every run try the same inputs. The numbers are reduced with % because the
  // results of the standard distributions differ between libraries.
  std::mt19937 rng(20261215);
  const std::string_view alphabet = "{}()[];:,.&>+~ \n\"'/*\\-#@!%0a";
  int parsed = 0;
  for (int it = 0; it < 400; ++it) {
    // The slice runs from just after one "}" up to and including another one at least 200
    // characters on, so it starts and ends at block boundaries. With a at 10 and b at 14,
    // substr(11, 4) takes characters 11 to 14.
    std::size_t a = base.find('}', rng() % base.size());
    if (a == std::string::npos) continue;
    std::size_t b = base.find('}', a + 200 + rng() % 2000);
    if (b == std::string::npos) continue;
    std::string t = base.substr(a + 1, b - a);
    // Makes up to three edits; with none, the real text is tried as it is. The check for empty
    // text matters because the next line divides by the size.
    for (int m = 0, n = static_cast<int>(rng() % 4); m < n && !t.empty(); ++m) {
      std::size_t p = rng() % t.size();
      switch (rng() % 3) {
        case 0: t.erase(p, 1 + rng() % 5); break;
        case 1: t.insert(p, 1, alphabet[rng() % alphabet.size()]); break;
        default: t[p] = alphabet[rng() % alphabet.size()]; break;
      }
    }
    auto s = parse_stylesheet(t);
    // Broken input may be refused; the promise covers only what the parser accepts.
    if (!s) continue;
    ++parsed;
    ASSERT_TRUE(minify_stylesheet(*s));
    for (bool minify : {false, true}) {
      auto out = print_stylesheet(*s, {.minify = minify});
      auto again = parse_stylesheet(*out);
      ASSERT_TRUE(again) << again.error().message() << "\ninput:\n" << t << "\noutput:\n" << *out;
      // Pretty output only has to parse again; the fixed point is asked of minified output alone.
      if (!minify) continue;
      ASSERT_TRUE(minify_stylesheet(*again));
      EXPECT_EQ(*print_stylesheet(*again, {.minify = true}), *out) << "input:\n" << t;
    }
  }
  // If edits made nearly everything unparsable, the loop would pass without testing much, so at
  // least 101 inputs must get through.
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace vornel::css
