// The Tailwind stand-ins: the directives with the class scan of content files,
// the CSS-first generator, and the built-in fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "transform/style_fixture.hpp"
#include "transform/tailwind.hpp"
#include "transform/tailwind_fallback.hpp"
#include "transform/tailwind_v4.hpp"

namespace vornel::transform {
namespace {

using testing::ProjectDir;

// Copies into an ordered set so that comparisons and failure output do not depend on the iteration
// order of ClassCandidates.
std::set<std::string> sorted(const ClassCandidates& c) { return {c.begin(), c.end()}; }
// The candidates without the markup words of the fixtures' files (<p class="…">).
std::set<std::string> classes(const ClassCandidates& c) {
  // The filter goes by text alone, so a fixture must not use "p", "class" or "className" as a
  // class it expects to find.
  std::set<std::string> out;
  for (const auto& t : c)
    if (t != "p" && t != "class" && t != "className") out.insert(t);
  return out;
}

TEST(TailwindTable, RowsAndConstantTexts) {
  auto rows = tailwind_utilities();
  // A fatal check: with a wrong row count the rest of the test says little. Adding or removing a
  // utility means changing this number.
  ASSERT_EQ(rows.size(), 365u);
  std::set<std::string_view> names;
  // insert() reports false in its second member when the name is already present, which is how a
  // repeated row shows up.
  for (const auto& r : rows) EXPECT_TRUE(names.insert(r.name).second) << "duplicate " << r.name;
  // One sample per family of rows. Numeric steps are quarters of a rem, so p-3 gives 3 * 0.25 =
  // 0.75rem and mt-8 gives 2rem. Names such as space-y-4 or print:hidden hold a whole nested rule
  // in place of plain declarations.
  const std::pair<std::string_view, std::string_view> samples[] = {
      {"p-0", "padding: 0;"},
      {"p-3", "padding: 0.75rem;"},
      {"px-6", "padding-left: 1.5rem; padding-right: 1.5rem;"},
      {"mt-8", "margin-top: 2rem;"},
      {"w-1/3", "width: 33.333%;"},
      {"text-center", "text-align: center;"},
      {"text-base", "font-size: 1rem;"},
      {"bg-blue-500", "background-color: #3b82f6;"},
      {"border-t", "border-top-width: 1px;"},
      {"border-dashed", "border-style: dashed;"},
      {"col-span-2", "grid-column: span 2 / span 2;"},
      {"grid-cols-12", "grid-template-columns: repeat(12, minmax(0, 1fr));"},
      {"duration-1000", "transition-duration: 1000ms;"},
      {"ease-in-out", "transition-timing-function: cubic-bezier(0.4, 0, 0.2, 1);"},
      {"space-y-4", "& > * + * { margin-top: 1rem; }"},
      {"dark:text-gray-100", "@media (prefers-color-scheme: dark) { color: #f3f4f6; }"},
      {"print:hidden", "@media print { display: none; }"},
  };
  for (const auto& [name, decls] : samples) {
    auto found = tailwind_utility(name);
    // Must be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(*found, decls) << name;
  }
  // Exact, case-sensitive names only; the text colours have no gray-100.
  for (std::string_view unknown : {"P-4", "text-gray-100", "md:flex", "p-5", ""}) EXPECT_FALSE(tailwind_utility(unknown));
  // The exact lengths make an accidental edit of the constant texts fail here, even where no other
  // test looks at the changed part.
  EXPECT_EQ(kTailwindPreflight.size(), 670u);
  EXPECT_EQ(kTailwindComponents.size(), 388u);
}

TEST(TailwindScan, CandidatesWhereverWritten) {
  struct Case {
    std::string_view text;
    std::set<std::string> expected;
  };
  // The scan knows no grammar: tag names, attribute names and keywords come out as candidates
  // beside the real classes. That does no harm, because only names found in the utility table ever
  // become rules.
  const Case cases[] = {
      {R"(<div class="flex  p-4"><p className='m-0 text-lg'>)", {"div", "class", "flex", "p-4", "p", "className", "m-0", "text-lg"}},
      // Template literals, clsx arguments, conditional class names and object keys.
      {"const cls = `rounded-md p-4 ${x}`;", {"const", "cls", "rounded-md", "p-4", "x"}},
      {"clsx('a', cond && 'b', { 'w-1/2': on, hidden: !on })", {"clsx", "a", "cond", "b", "w-1/2", "on", "hidden"}},
      {"className={isActive ? 'x' : 'y'}", {"className", "isActive", "x", "y"}},
      // Variants keep their colon; a trailing colon or full stop is left off, and a member path
      // gives its parts too.
      {"'dark:bg-gray-800 print:hidden', obj.p-2.", {"dark:bg-gray-800", "print:hidden", "obj.p-2", "obj", "p-2"}},
      // Characters outside ASCII (here a no-break space) separate tokens; a quoted value never closed still counts.
      {"<b class=\"x\xC2\xA0y\">", {"b", "class", "x", "y"}},
      {"<a class=\"open", {"a", "class", "open"}},
  };
  for (const auto& c : cases) {
    // The scan writes into the caller's set, so each row needs its own to keep earlier tokens out
    // of the comparison.
    ClassCandidates set;
    scan_class_candidates(c.text, set);
    EXPECT_EQ(sorted(set), c.expected) << c.text;
  }
}

TEST(TailwindDirectives, UtilitiesFollowTheTableWithEscapedNames) {
  // Given in a different order from the expected text: rules come out in table order, so the
  // stylesheet does not depend on how the candidates were collected. "not-a-class" has no row and
  // yields nothing.
  ClassCandidates set{"p-4", "w-1/2", "dark:bg-gray-800", "not-a-class", "flex"};
  // A slash or colon would end the class name in a selector, so each gets a backslash, doubled
  // here by the C++ literal. The dark variant keeps its media query nested inside the rule.
  EXPECT_EQ(tailwind_utilities_css(set),
            ".flex { display: flex; }\n"
            ".w-1\\/2 { width: 50%; }\n"
            ".p-4 { padding: 1rem; }\n"
            ".dark\\:bg-gray-800 { @media (prefers-color-scheme: dark) { background-color: #1f2937; } }\n");
  EXPECT_EQ(tailwind_utilities_css({}), "");
}

TEST(TailwindDirectives, ApplyExpansion) {
  struct Case {
    std::string_view source;
    std::string_view expected;
  };
  // The expansion takes the place of the directive together with its semicolon, and the table's
  // own semicolons close the declarations. When no token is known only the directive goes: the
  // braces stay, with the two spaces that stood around it.
  const Case cases[] = {
      {".b { @apply p-4 font-bold; }", ".b { padding: 1rem; font-weight: 700; }"},
      // Unknown tokens are dropped; all unknown removes the rule.
      {".b { @apply hover:bg-x p-1; color: red; }", ".b { padding: 0.25rem; color: red; }"},
      {".b { @apply foo bar; }", ".b {  }"},
      // Several, each from the start again.
      {"a{@apply m-0;}b{@apply\tflex;@apply italic;}", "a{margin: 0;}b{@apply\tflex;font-style: italic;}"},
      // Without a semicolon the expansion stops there.
      {".b { @apply p-4 } .c { @apply m-0 }", ".b { @apply p-4 } .c { @apply m-0 }"},
      {"no directives at all", "no directives at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_tailwind_apply(c.source), c.expected) << c.source;
  // Without "@tailwind" nothing is scanned, but @apply still expands.
  ProjectDir root("tw-apply");
  // The project directory is empty here, so the result can come only from the stylesheet text and
  // the table.
  EXPECT_EQ(expand_tailwind_directives(".b{@apply block;}", root.path()), ".b{display: block;}");
}

TEST(TailwindDirectives, DirectivesBecomeTheFixedTextsAndTheFoundClasses) {
  ProjectDir root("tw-directives");
  // "nope" is collected like any other word but has no utility, so it must not show up in the
  // output.
  root.write("src/App.jsx", "export const App = () => <div className=\"flex p-4 nope\">hi</div>;\n");
  root.write("src/page.html", "<p class='text-center'></p>");
  // Mixes directives with and without a semicolon, and adds "screens", which is not one of the
  // three known names and has to pass through unchanged.
  std::string out = expand_tailwind_directives(
      "@tailwind base;\n@tailwind components\n@tailwind utilities;\n@tailwind screens;\n.b { @apply m-4; }", root.path());
  // The line breaks between the parts are those of the source. Each utility rule also ends with
  // its own, which is why a blank line precedes "@tailwind screens".
  EXPECT_EQ(out, std::string(kTailwindPreflight) + "\n" + std::string(kTailwindComponents) + "\n" +
                     ".flex { display: flex; }\n.text-center { text-align: center; }\n.p-4 { padding: 1rem; }\n" +
                     "\n@tailwind screens;\n.b { margin: 1rem; }");
  // No configuration and no "src": nothing found, and the directive just goes.
  ProjectDir bare("tw-bare");
  EXPECT_EQ(expand_tailwind_directives("a{}@tailwind utilities;b{}", bare.path()), "a{}b{}");
}

// Rules in @layer blocks go where their directive puts the layer: left as a
// cascade layer, `h2 { font-size }` would lose to the preflight's unlayered
// `font-size: inherit`.
TEST(TailwindDirectives, LayerBlocksMoveToTheirDirectives) {
  ProjectDir root("tw-layers");
  root.write("src/App.jsx", "export const App = () => <p className=\"p-4\">hi</p>;\n");
  // The layer blocks are written after all three directives and their contents must still move up
  // to them. "theme" and the block-less "@layer reset;" belong to no directive and stay in place.
  std::string out = expand_tailwind_directives(
      "@tailwind base;\n@tailwind components;\n@tailwind utilities;\n"
      "@layer base {\n  h2 { @apply text-2xl; }\n}\n"
      "@layer components { .btn { color: red; } .card { padding: 0; } }\n"
      "@layer utilities { .tab-4 { tab-size: 4; } }\n"
      "@layer theme { a { color: blue; } }\n@layer reset;\n",
      root.path());
  // Checks for npos itself, because npos is the largest size_t: a missing piece on the right of
  // EXPECT_LT would otherwise count as being in order.
  auto at = [&](std::string_view piece) {
    auto p = out.find(piece);
    EXPECT_NE(p, std::string::npos) << piece << "\n" << out;
    return p;
  };
  // From here each check shares a piece with the next, so together they fix one order: preflight,
  // base layer, built-in components, component layer, found utilities, utility layer, then the
  // untouched layers.
  EXPECT_LT(at("table { border-collapse"), at("h2 { font-size: 1.5rem; }"));
  EXPECT_LT(at("h2 { font-size: 1.5rem; }"), at(".container {"));
  EXPECT_LT(at(".container {"), at(".btn { color: red; } .card { padding: 0; }"));
  // The found utilities follow the component layer, so at equal specificity p-4 on an element
  // overrides the padding of .card.
  EXPECT_LT(at(".card { padding: 0; }"), at(".p-4 { padding: 1rem; }"));
  EXPECT_LT(at(".p-4 { padding: 1rem; }"), at(".tab-4 { tab-size: 4; }"));
  EXPECT_LT(at(".tab-4 { tab-size: 4; }"), at("@layer theme { a { color: blue; } }\n@layer reset;"));
  // The wrappers must be gone as well as the rules moved, since rules still inside a cascade layer
  // would lose to the unlayered ones.
  for (std::string_view gone : {"@layer base", "@layer components", "@layer utilities"})
    EXPECT_EQ(out.find(gone), std::string::npos) << gone;
  // Without the directive a layer stays as written.
  EXPECT_EQ(expand_tailwind_directives("@tailwind utilities;\n@layer base { a{} }", root.path()),
            ".p-4 { padding: 1rem; }\n\n@layer base { a{} }");
}

TEST(TailwindContent, ConfigurationEntries) {
  // A second directory beside the project; its class "hidden" appears in no expected set, so
  // reading the file by any route fails the test.
  ProjectDir outside("tw-outside");
  outside.write("leak.html", "<p class=\"hidden\">");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::set<std::string> expected;
  };
  // Reaches the outside directory by a relative path, which needs both ProjectDirs to have the
  // same parent directory.
  const std::string sibling = "../" + outside.path().filename().string();
  // Each row also places files that its configuration does not select. In the first, comp/y.vue
  // and src/z.js hold "block" and "italic", which shows that a content list replaces the default
  // src entry instead of adding to it.
  const std::vector<Case> cases = {
      {"script configuration, both quote kinds",
       {{"tailwind.config.js", "module.exports = {\n  content: [\"./pages/**/*.html\", './comp/x.vue'],\n}\n"},
        {"pages/a/b.html", "<p class=\"flex\">"},
        {"comp/x.vue", "<p class=\"grid\">"},
        {"comp/y.vue", "<p class=\"block\">"},
        {"src/z.js", "<p className=\"italic\">"}},
       {"flex", "grid"}},
      {"second spelling of the key",
       {{"tailwind.config.ts", "export default { content : ['web'] }"}, {"web/i.ts", "class='m-0'"}},
       {"m-0"}},
      {"a leading slash is the project root, and nothing outside it is read",
       {{"tailwind.config.cjs", "module.exports = { content: ['/lib', '" + sibling + "', '/../" +
                                    outside.path().filename().string() + "/leak.html'] }"},
        {"lib/a.js", "class=\"p-1\""}},
       {"p-1"}},
      {"JSON configuration whose content is no array: the default entry (src)",
       {{"tailwind.config.json", R"({"content": {"files": ["web"]}})"},
        {"src/deep/a.tsx", "className=\"p-2\""},
        {"web/b.js", "class=\"p-3\""}},
       {"p-2"}},
      {"package.json member",
       {{"package.json", R"({"tailwindcss": {"content": ["./web/b.js"]}})"}, {"web/b.js", "class=\"p-3\""}},
       {"p-3"}},
      {"no configuration: src",
       {{"src/a.svelte", "class=\"p-6\""}, {"other/b.js", "class=\"p-8\""}},
       {"p-6"}},
  };
  for (const auto& c : cases) {
    // A new project for each row, because a configuration file left from an earlier one could
    // decide what is read.
    ProjectDir root("tw-content");
    for (const auto& [rel, text] : c.files) root.write(rel, text);
    EXPECT_EQ(classes(collect_class_candidates(root.path())), c.expected) << c.name;
  }
}

TEST(TailwindContent, DirectoryWalk) {
  ProjectDir outside("tw-walk-outside");
  outside.write("x.js", "class=\"hidden\"");
  ProjectDir root("tw-walk");
  // Each file carries a class of its own, so the resulting set tells which files were read. The
  // extension is matched by case and by its last part: b.JS is left out and c.d.ts counts as .ts.
  // A bare ".js", node_modules and dot directories are skipped too.
  root.write("src/a.js", "class=\"a\"");
  root.write("src/b.JS", "class=\"upper\"");
  root.write("src/.js", "class=\"dotfile\"");
  root.write("src/c.d.ts", "class=\"c\"");
  root.write("src/d.astro", "class=\"d\"");
  root.write("src/e.css", "class=\"css\"");
  root.write("src/node_modules/p/i.js", "class=\"dep\"");
  root.write("src/.cache/i.js", "class=\"cache\"");
  root.write("shared/s.vue", "class=\"s\"");
  // A cycle back to an ancestor, the same directory by two links, and a link
  // that leads out of the root.
  root.link("src/loop", root.path() / "src");
  // The target lies outside src but inside the root, so the link is followed. The boundary is the
  // root, not the directory where the walk began.
  root.link("src/one", root.path() / "shared");
  root.link("src/two", root.path() / "shared");
  root.link("src/out", outside.path());
  ClassCandidates set;
  // The last argument is the directory that the walk may not leave, whatever links it meets.
  walk_content_dir(root.path() / "src", set, root.path());
  EXPECT_EQ(classes(set), (std::set<std::string>{"a", "c", "d", "s"}));
  // A start outside the root reads nothing.
  ClassCandidates none;
  // The boundary applies to the starting directory too, not just to links found on the way.
  walk_content_dir(outside.path(), none, root.path());
  EXPECT_TRUE(none.empty());
}

TEST(TailwindV4, GeneratedStylesheet) {
  EXPECT_EQ(kTailwindV4Preflight.size(), 2021u);
  // Without tokens even the :root block is left out, leaving the preflight alone.
  EXPECT_EQ(generate_tailwind_v4_css({}), kTailwindV4Preflight);
  const std::string pre(kTailwindV4Preflight);
  // The part after "color-" becomes the suffix of five utilities. They carry the value itself
  // rather than a var() reference, so #0af appears once in :root and again in each rule.
  EXPECT_EQ(generate_tailwind_v4_css({{"color-brand", "#0af"}}),
            pre + "\n:root {\n  --color-brand: #0af;\n}\n" +
                ".bg-brand { background-color: #0af; }\n.text-brand { color: #0af; }\n"
                ".border-brand { border-color: #0af; }\n.fill-brand { fill: #0af; }\n.stroke-brand { stroke: #0af; }\n");
  EXPECT_EQ(generate_tailwind_v4_css({{"spacing-4", "1rem"}}),
            pre + "\n:root {\n  --spacing-4: 1rem;\n}\n" +
                ".p-4 { padding: 1rem; }\n.m-4 { margin: 1rem; }\n.gap-4 { gap: 1rem; }\n.w-4 { width: 1rem; }\n"
                ".h-4 { height: 1rem; }\n");
  // A breakpoint yields a single utility, hidden from that width upwards, with the colon of its
  // class name escaped.
  EXPECT_EQ(generate_tailwind_v4_css({{"breakpoint-md", "48rem"}}),
            pre + "\n:root {\n  --breakpoint-md: 48rem;\n}\n" +
                "@media (min-width: 48rem) { .md\\:hidden { display: none; } }\n");
  // Groups come in a fixed order whatever the map holds; other tokens only
  // reach :root; values are copied as they stand.
  std::string mixed = generate_tailwind_v4_css(
      {{"breakpoint-lg", "64rem"}, {"font-sans", "Inter"}, {"spacing-1", "a;b}"}, {"color-x", "red"}});
  const auto at = [&](std::string_view s) { return mixed.find(s); };
  // Fatal, since the order checks below mean nothing without the colour rule.
  ASSERT_NE(at(".bg-x {"), std::string::npos);
  EXPECT_LT(at(".bg-x {"), at(".p-1 {"));
  // The breakpoint token is listed first and also sorts first by name, yet its rule comes last, so
  // the order cannot come from the map.
  EXPECT_LT(at(".p-1 {"), at("@media (min-width: 64rem)"));
  EXPECT_NE(at("  --font-sans: Inter;\n"), std::string::npos);
  // A font token becomes a variable but gets no class.
  EXPECT_EQ(at("font-sans {"), std::string::npos);
  EXPECT_NE(at(".gap-1 { gap: a;b}; }"), std::string::npos);
}

TEST(TailwindFallback, TextsAndApply) {
  // The fallback has its own texts and a much smaller table, 81 names for @apply against the 365
  // rows above, so the lengths are pinned separately.
  EXPECT_EQ(kFallbackBaseCss.size(), 760u);
  EXPECT_EQ(kFallbackComponentsCss.size(), 389u);
  EXPECT_EQ(fallback_utilities_css().size(), 2246u);
  EXPECT_EQ(apply_utilities().size(), 81u);
  // The one line break between components and utilities comes from the source; base and components
  // meet without any.
  EXPECT_EQ(apply_tailwind_fallback("@tailwind base;@tailwind components\n@tailwind utilities;"),
            std::string(kFallbackBaseCss) + std::string(kFallbackComponentsCss) + "\n" + fallback_utilities_css());
  struct Case {
    std::string_view source;
    std::string_view expected;
  };
  // What counts is the number of classes written, not the number known: "p-4 nope" gets no comment
  // although one class is left, while mx-auto gets one although it expands to two declarations.
  const Case cases[] = {
      // A single class keeps its text as a comment.
      {".a { @apply flex; }", ".a { /* @apply flex */ display: flex; }"},
      {".a { @apply p-4 font-bold; }", ".a { padding: 1rem; font-weight: 700; }"},
      {".a { @apply p-4 nope; @apply mx-auto; }",
       ".a { padding: 1rem; /* @apply mx-auto */ margin-left: auto; margin-right: auto; }"},
      {".a { @apply nope; }", ".a {  }"},
      // Classes outside the fallback's table are unknown here.
      {".a { @apply p-5 ring; }", ".a {  }"},
      {".a { @apply p-4 }", ".a { @apply p-4 }"},
      {".a { color: red }", ".a { color: red }"},
  };
  // As with expand_tailwind_apply, a directive without a semicolon is left as written, and text
  // without directives comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(apply_tailwind_fallback(c.source), c.expected) << c.source;
}

}  // namespace
}  // namespace vornel::transform
