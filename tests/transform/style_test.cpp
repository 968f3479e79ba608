/*
 * Exercises the stylesheet transform as a whole and its helpers one by one: Tailwind directives,
 * PostCSS configuration, container queries, CSS modules, source maps and error texts. Whole runs
 * mostly go through style, which reports a failed transform and swaps the default root for an
 * empty directory, so configuration lying around the test run has no effect. Tests that depend on
 * project files first write them into a TempRoot and then pass its path in the settings. Names
 * with a digest are taken from the returned map or from the scoping function, so they need not be
 * spelled out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <fstream>

#include "transform/style.hpp"

namespace vornel::transform {
namespace {

namespace fs = std::filesystem;

// The directory exists for as long as the object does. Its name joins the process id with a
// counter shared by all objects, so two roots alive at once, such as a test's own and the one
// inside style, never meet.
class TempRoot {
 public:
  TempRoot() {
    path_ = fs::temp_directory_path() / ("vornel-style-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempRoot() {
    std::error_code ec;
    // The error_code form does not throw when removal fails, which matters in a destructor.
    fs::remove_all(path_, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    // Parents come first because an ofstream does not create directories; "src/main.js" would
    // otherwise silently write nothing.
    fs::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name) << text;
  }
  std::string str() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TransformOutput style(std::string_view css, std::string_view path, bool production, StyleSettings settings = {}) {
  // Made on the first call and shared by later ones until the program ends. It has to stay empty,
  // since a configuration file in it would affect every test that leaves the root at ".".
  static TempRoot empty_root;
  // A root of "." would be the directory the tests happen to run in, where a PostCSS or Tailwind
  // configuration could change the result. Any other root is kept.
  if (settings.root == ".") settings.root = empty_root.str();
  auto r = transform_stylesheet(css, path, production, settings);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().chain());
  // After a failure the caller gets an empty output, so its own checks fail in turn without
  // reading a missing value.
  return r ? *r : TransformOutput{};
}

TEST(StyleBranch, TailwindV4Rewrites) {
  const char* src =
      "@theme {\n  --color-brand: #f00;\n  --spacing-4: 1rem;\n}\n"
      "@utility tab-4 { tab-size: 4; }\n"
      "@variant hover { color: red; }\n"
      "@variant dark (&.dark) { color: blue; }\n";
  TailwindV4Sheet sheet = parse_tailwind_v4(src);
  EXPECT_TRUE(sheet.is_v4);
  EXPECT_TRUE(sheet.has_theme);
  // Theme keys are stored without their leading dashes; the printed :root rule has them again.
  EXPECT_EQ(sheet.theme.at("color-brand"), "#f00");
  EXPECT_EQ(sheet.theme.at("spacing-4"), "1rem");
  TransformOutput out = style(src, "src/app.css", true);
  EXPECT_NE(out.code.find(":root{--color-brand:#f00;--spacing-4:1rem}"), std::string::npos) << out.code;
  EXPECT_NE(out.code.find(".tab-4{tab-size:4}"), std::string::npos) << out.code;
  EXPECT_NE(out.code.find("&:hover{color:red}"), std::string::npos) << out.code;
  // A variant with its own selector in brackets has & written as :root, so &.dark becomes
  // :root.dark, while the named hover variant above keeps its &.
  EXPECT_NE(out.code.find(":root.dark{color:blue}"), std::string::npos) << out.code;
  EXPECT_TRUE(out.is_css);
  EXPECT_FALSE(out.is_worker);
}

// A theme written on one line is as many tokens as it declares; a ";"
// inside quotes or brackets stays in its value.
TEST(StyleBranch, TailwindV4ThemeOnOneLine) {
  const char* src =
      "@import \"tailwindcss\";\n"
      "@theme { --color-one: rgb(1, 1, 1); --spacing-a: 7px; --font-x: \"a;b\", serif; --bg-y: url(\"p;q.png\") }\n";
  TailwindV4Sheet sheet = parse_tailwind_v4(src);
  // Six semicolons stand in the block or its values, but the two in "a;b" and "p;q.png" end
  // nothing. The last token is closed by the brace alone.
  ASSERT_EQ(sheet.theme.size(), 4u);
  EXPECT_EQ(sheet.theme.at("color-one"), "rgb(1, 1, 1)");
  EXPECT_EQ(sheet.theme.at("spacing-a"), "7px");
  EXPECT_EQ(sheet.theme.at("font-x"), "\"a;b\", serif");
  EXPECT_EQ(sheet.theme.at("bg-y"), "url(\"p;q.png\")");
  TransformOutput out = style(src, "src/app.css", true);
  // No file in the root uses these classes, so the utilities follow from the theme tokens
  // themselves: color-one gives .text-one and spacing-a gives .p-a.
  EXPECT_NE(out.code.find(".text-one{color:rgb(1,1,1)}"), std::string::npos) << out.code;
  EXPECT_NE(out.code.find(".p-a{padding:7px}"), std::string::npos) << out.code;
}

TEST(StyleBranch, TailwindScanDetails) {
  // The import counts with either kind of quote, with a layer after it, and without a closing
  // semicolon. The name must match in full, and a @variant without a name is no sign of v4.
  EXPECT_TRUE(parse_tailwind_v4("@import \"tailwindcss\"").is_v4);
  EXPECT_TRUE(parse_tailwind_v4("@import 'tailwindcss' layer(x);").is_v4);
  EXPECT_FALSE(parse_tailwind_v4("@import \"tailwind.css\";").is_v4);
  EXPECT_FALSE(parse_tailwind_v4("@variant{}").is_v4);
  // A later entry replaces an earlier one; empty values drop; later @theme blocks are not read.
  auto s = parse_tailwind_v4("@theme{\n--a: 1;\n--a: 2;;\n--b:   ;\n}\n@theme{\n--c: 3;\n}");
  // Of a, a, b and c just one entry is left, which also shows that the doubled semicolon adds no
  // empty token.
  EXPECT_EQ(s.theme.size(), 1u);
  EXPECT_EQ(s.theme.at("a"), "2");
}

TEST(StyleBranch, PostcssConfigText) {
  auto names = [](std::string_view text) {
    std::vector<std::string> out;
    for (auto& p : scan_postcss_config_text(text).plugins) out.push_back(p.name);
    return out;
  };
  // A require inside a comment is not a plugin.
  EXPECT_EQ(names("const tw = require('tailwindcss')\nconst ap = require(\"autoprefixer\");\n// require('x')\n"),
            (std::vector<std::string>{"tailwindcss", "autoprefixer"}));
  // Paths starting with "./" or "@/" are the project's own files and are left out, while a scoped
  // package, which also starts with "@", is kept.
  EXPECT_EQ(names("import tailwind from '@tailwindcss/postcss';\nimport local from './local.js';\nimport a from '@/alias';\n"),
            (std::vector<std::string>{"@tailwindcss/postcss"}));
  // The object form, as Tailwind's own set-up writes it: the members in the
  // order written; the file's imports are not plugins then.
  EXPECT_EQ(names("module.exports = { plugins: { tailwindcss: {}, autoprefixer: {} } }"),
            (std::vector<std::string>{"tailwindcss", "autoprefixer"}));
  // Just the direct members of plugins count: a and config lie one level deeper and are options.
  // Keys may be bare or in either kind of quotes, and may contain a slash.
  EXPECT_EQ(names("import x from 'some-helper'\nexport default {\n  plugins: {\n    'postcss-import': {},\n"
                  "    \"tailwindcss/nesting\": { a: [1, 2] },\n    tailwindcss: { config: './tw.js' },\n"
                  "    autoprefixer: {},\n  },\n}\n"),
            (std::vector<std::string>{"postcss-import", "tailwindcss/nesting", "tailwindcss", "autoprefixer"}));
  EXPECT_TRUE(names("export default { plugins: {} }").empty());
  // Members in line and block comments are skipped, and the comment after the last member does not
  // disturb the list.
  EXPECT_EQ(names("export default {\n  plugins: {\n    // tailwindcss: {},\n    /* 'postcss-nesting': {}, */\n"
                  "    autoprefixer: {}, // last\n  },\n}\n"),
            (std::vector<std::string>{"autoprefixer"}));
  // An array of calls is read from its lines.
  EXPECT_EQ(names("module.exports = {\n  plugins: [\n    require('tailwindcss'),\n    require('autoprefixer'),\n  ],\n}"),
            (std::vector<std::string>{"tailwindcss", "autoprefixer"}));
}

TEST(StyleBranch, PostcssConfigStopsTheBuiltInFallbackButNotTheV4Road) {
  TempRoot root;
  root.write("postcss.config.js", "module.exports = { plugins: { autoprefixer: {} } }\n");
  // The second field turns source maps on or off.
  StyleSettings s{root.str(), false};
  // A v4 sheet takes its own road even with a PostCSS configuration present.
  TransformOutput v4 = style("@utility tab-4 { tab-size: 4; }", "a.css", true, s);
  EXPECT_EQ(v4.code, ".tab-4{tab-size:4}");
  // Otherwise the text reaches PostCSS; directives stay for the CSS library.
  TransformOutput plain = style("@tailwind base;\na { color: red }", "a.css", true, s);
  // This configuration does not name tailwindcss, so @tailwind is left as it stands and the sheet
  // is just minified. The next test names the plugin and has the directive expanded.
  EXPECT_EQ(plain.code, "@tailwind base;a{color:red}");
}

// A Tailwind 3 project as its own set-up writes it: the plugins as members of
// an object in postcss.config.js, the content as globs. The directives and
// @apply are expanded, not left in the sheet for the browser to drop.
TEST(StyleBranch, TailwindProjectWithAnObjectFormConfig) {
  TempRoot root;
  root.write("postcss.config.js", "export default {\n  plugins: {\n    tailwindcss: {},\n    autoprefixer: {},\n  },\n}\n");
  // The second glob, with its ** and its {js,ts} alternatives, has to match src/main.js for the
  // classes there to be found.
  root.write("tailwind.config.js", "export default {\n  content: ['./index.html', './src/**/*.{js,ts}'],\n"
                                   "  theme: { extend: {} },\n  plugins: [],\n}\n");
  // The class names sit in markup inside a template literal, so they are found in the script's
  // text and not in an HTML file.
  root.write("src/main.js", "document.body.innerHTML = `<h1 class=\"text-3xl font-bold\">x</h1>`;\n");
  StyleSettings s{root.str(), false};
  TransformOutput out = style("@tailwind base;\n@tailwind utilities;\n.btn { @apply px-4 rounded-lg; }\n", "src/style.css", true, s);
  EXPECT_EQ(out.code.find("@tailwind"), std::string::npos) << out.code;
  EXPECT_EQ(out.code.find("@apply"), std::string::npos) << out.code;
  EXPECT_NE(out.code.find(".text-3xl{font-size:1.875rem}"), std::string::npos) << out.code;
  // px-4 is 4 steps of 0.25rem, so 1rem on each side; rounded-lg gives .5rem, minified without its
  // leading zero.
  EXPECT_NE(out.code.find(".btn{padding-left:1rem;padding-right:1rem;border-radius:.5rem}"), std::string::npos) << out.code;
}

TEST(StyleBranch, ContainerQueryPolyfillInDevelopmentOnly) {
  const char* src = "@container sidebar (min-width: 400.5px) { .card { display: grid; } }\n"
                    "@container (min-width: 30em) { .x { y: z; } }\n";
  TransformOutput dev = style(src, "src/a.css", false);
  // The class joins the container's name and its condition with dashes, and a decimal point
  // becomes "p", since a dot would begin another class: 400.5px turns into 400p5px. Without a
  // container name the condition follows "cq-" directly.
  EXPECT_NE(dev.code.find("/* @container polyfill: .cq-sidebar-min-width-400p5px */\n.cq-sidebar-min-width-400p5px {"),
            std::string::npos)
      << dev.code;
  // The indented form is the copy inside the @container rule; the one checked above follows that
  // rule.
  EXPECT_NE(dev.code.find("  .cq-sidebar-min-width-400p5px {\n"), std::string::npos);
  EXPECT_NE(dev.code.find(".cq-min-width-30em {"), std::string::npos) << dev.code;
  TransformOutput prod = style(src, "src/a.css", true);
  EXPECT_EQ(prod.code.find("cq-"), std::string::npos);
  EXPECT_EQ(prod.code, "@container sidebar (min-width:400.5px){.card{display:grid}}@container (min-width:30em){.x{y:z}}");
}

TEST(StyleBranch, PolyfillTextShape) {
  // Each block is written twice: inside the original rule, wrapped in the class, and again after
  // it, behind a comment naming the class. Spaces and brackets go, but ">" stays in the name.
  EXPECT_EQ(polyfill_container_queries("@container card (width > 10px) {\n  a {\n    b: c;\n  }\n}\n"),
            "@container card (width > 10px) {\n  .cq-card-width>10px {\n\n  a {\n    b: c;\n  }\n\n  }\n}\n"
            "/* @container polyfill: .cq-card-width>10px */\n.cq-card-width>10px {\n\n  a {\n    b: c;\n  }\n\n}\n");
  // A marker without a block is skipped and the search goes on.
  EXPECT_EQ(polyfill_container_queries("@container x (a:b)"), "@container x (a:b)");
  // Many rules with text between them: each comes out as it does alone, the text between as it was.
  const std::string piece = "p { q: r }\n@container card (width > 10px) {\n  a {\n    b: c;\n  }\n}\n@container\n";
  std::string many, want;
  for (int i = 0; i < 3000; ++i) many += piece, want += polyfill_container_queries(piece);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both very long strings.
  EXPECT_TRUE(polyfill_container_queries(many) == want);
  // Shows that the expected text really holds polyfilled rules; two unchanged texts would also
  // have compared equal.
  EXPECT_NE(want.find("polyfill: .cq-card-width>10px"), std::string::npos);
}

TEST(StyleBranch, CssModules) {
  TransformOutput m = style(".btn { color: red } .btn:hover { color: blue } .card { opacity: 0.5 }", "src/Button.module.css", true);
  ASSERT_TRUE(m.css_modules.has_value());
  ASSERT_EQ(m.css_modules->size(), 2u);  // btn and card; the "5" of ".5" is a number
  EXPECT_EQ((*m.css_modules)[0].name, "btn");
  EXPECT_EQ((*m.css_modules)[1].name, "card");
  EXPECT_TRUE((*m.css_modules)[0].scoped.starts_with("_btn_"));
  // Five characters for "_btn_" and six for the digest.
  EXPECT_EQ((*m.css_modules)[0].scoped.size(), 5u + 6u);
  EXPECT_NE(m.code.find("." + (*m.css_modules)[0].scoped + "{"), std::string::npos)
      << "the stylesheet declares the scoped names the map hands out";
  // Had the 5 of 0.5 been taken for a class, its scoped form would start with "_5_".
  EXPECT_EQ(m.code.find("_5_"), std::string::npos) << "values never change: " << m.code;
  // Scoping depends on the file name: the same kind of sheet without ".module" gets no map.
  EXPECT_FALSE(style(".btn{a:b}", "src/Button.css", true).css_modules.has_value());
  // The path is part of the digest; the same input always gives the same name.
  auto a = scope_css_module_classes(".x", "a.module.css");
  auto b = scope_css_module_classes(".x", "b.module.css");
  EXPECT_NE(a[0].scoped, b[0].scoped);
  EXPECT_EQ(a, scope_css_module_classes(".x", "a.module.css"));
  // A name may start with a letter outside ASCII, whose UTF-8 bytes stay together in the name.
  EXPECT_EQ(scope_css_module_classes(".é-1 .. .", "p")[0].name, "é-1");
}

// :global and :local, composes in its three forms, and values that hold dots.
TEST(StyleBranch, CssModuleSelectorsAndComposes) {
  // Gets the expected name from a sheet holding that one class. This works because a name depends
  // on the path and the class, not on the rest of the sheet.
  auto scoped = [](std::string_view path, std::string_view name) {
    return scope_css_module_classes("." + std::string(name), path)[0].scoped;
  };
  const std::string path = "/p/src/a.module.css";
  auto m = css_module_transform(
      ":global(.plain) .x{color:rgb(0 0 0 / 0.25)}:local(.y){margin:.5em}"
      ".z{composes:x y;composes:w from \"./other.module.css\";composes:g from global;top:1.5px}"
      ".q{background:url(a.b.png)}",
      path);
  const std::string x = scoped(path, "x"), y = scoped(path, "y"), z = scoped(path, "z"), q = scoped(path, "q");
  // The :global and :local wrappers vanish, with .plain left unscoped and .y scoped. The composes
  // lines are removed, and the one naming a file becomes an @import at the front, so that file's
  // rules are loaded too. Dots in numbers and in url() are untouched.
  EXPECT_EQ(m.code, "@import \"./other.module.css\";.plain ." + x + "{color:rgb(0 0 0 / 0.25)}." + y +
                        "{margin:.5em}." + z + "{top:1.5px}." + q + "{background:url(a.b.png)}");
  // The sheet's own classes are x, y, z and q; plain, w and g get no entry.
  ASSERT_EQ(m.classes.size(), 4u);
  EXPECT_EQ(m.classes[0].name, "x");
  EXPECT_EQ(m.classes[2].name, "z");
  // The class's own name comes first, then the composed ones in the order written. The name for w
  // is made from the other file's path, resolved against /p/src, and g from global stays as it is.
  EXPECT_EQ(m.classes[2].scoped, z + " " + x + " " + y + " " + scoped("/p/src/other.module.css", "w") + " g");
  EXPECT_EQ(m.classes[3].scoped, q);
}

// The same project built in two directories gets the same class names (they
// were made from the absolute path, so every content hash changed with the
// checkout's place), and a module composing from another file names the
// classes that file declares.
TEST(StyleBranch, CssModuleNamesDoNotDependOnWhereTheProjectIs) {
  const std::string sheet = ".a{composes:b from \"../shared/b.module.css\";color:red}";
  // Transforms both sheets as if the project lay at root. The text is passed in directly, so
  // nothing has to exist at these paths.
  auto at = [&](const std::string& root) {
    StyleSettings s;
    s.root = root;
    auto m = transform_stylesheet(sheet, root + "/src/ui/a.module.css", true, s);
    // The streamed part is evaluated just when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(m) << m.error().message();
    auto b = transform_stylesheet(".b{color:blue}", root + "/src/shared/b.module.css", true, s);
    EXPECT_TRUE(b) << b.error().message();
    return std::make_tuple(m->code, *m->css_modules, (*b->css_modules)[0].scoped);
  };
  auto [code1, classes1, b1] = at("/one/app");
  auto [code2, classes2, b2] = at("/two/deeper/checkout");
  EXPECT_EQ(code1, code2);
  EXPECT_EQ(classes1, classes2);
  EXPECT_EQ(b1, b2);
  ASSERT_EQ(classes1.size(), 1u);
  // The first name comes from the path relative to the project, and the second is the very name
  // the shared sheet declares for .b. If the two sides disagreed, the composed class would match
  // no rule.
  EXPECT_EQ(classes1[0].scoped, scope_css_module_classes(".a", "src/ui/a.module.css")[0].scoped + " " + b1);
  EXPECT_EQ(css_module_path("/r/src/x.module.css", "/r"), "src/x.module.css");
  // The ".." is folded and the root's trailing slash ignored, so different spellings of one file
  // get one name.
  EXPECT_EQ(css_module_path("/r/../r/src/x.module.css", "/r/"), "src/x.module.css");
  // A file outside the root is reached through "..", a path already relative is kept, and with an
  // empty root the path stays whole.
  EXPECT_EQ(css_module_path("/elsewhere/x.module.css", "/r"), "../elsewhere/x.module.css");
  EXPECT_EQ(css_module_path("src/x.module.css", "/r"), "src/x.module.css");
  EXPECT_EQ(css_module_path("/r/x.module.css", ""), "/r/x.module.css");
}

TEST(StyleBranch, SourceMaps) {
  StyleSettings on{".", true}, off{".", false};
  EXPECT_TRUE(style("a{b:c}", "a.css", false, on).map.has_value());
  EXPECT_FALSE(style("a{b:c}", "a.css", false, off).map.has_value());
  // Production maps have a segment per printed item (style_targets_test.cpp).
  EXPECT_TRUE(style("a{b:c}", "a.css", true, on).map.has_value());
  EXPECT_FALSE(style("a{b:c}", "a.css", true, off).map.has_value());
  EXPECT_EQ(css_inline_source_map("src/theme.scss", "a\nb\nc\n", "x\ny\n"),
            R"({"file":"theme.css","mappings":"AAAA;AACA","names":[],"sourceRoot":"","sources":["src/theme.scss"],)"
            R"("sourcesContent":["a\nb\nc\n"],"version":3})");
  auto file_of = [](std::string_view path) {
    std::string m = css_inline_source_map(path, "", "");
    // The value starts after the nine characters of {"file":" and runs to the next quote, which
    // relies on "file" being the first key.
    return m.substr(9, m.find('"', 9) - 9);
  };
  EXPECT_EQ(file_of("x/theme.less"), "theme.css");
  // The .scss and .less endings turn into .css, but .sass is kept. A path with no file name gives
  // unknown.css.
  EXPECT_EQ(file_of("theme.sass"), "theme.sass");
  EXPECT_EQ(file_of("dir/"), "unknown.css");
  EXPECT_EQ(file_of(""), "unknown.css");
  EXPECT_NE(css_inline_source_map("a.css", "a{\n}\n\n\n", "a{}").find("\"mappings\":\"AAAA\""), std::string::npos);
  // With an empty source there is no line to point at, so the mappings are empty even though the
  // output has a line.
  EXPECT_NE(css_inline_source_map("a.css", "", "a{}").find("\"mappings\":\"\""), std::string::npos);
}

TEST(StyleBranch, ErrorsNameThePathAndTheCause) {
  // Called directly, since style would record the expected error as a failure.
  auto r = transform_stylesheet("a { b: rgb(1, 2 }", "src/broken.css", false, StyleSettings{});
  ASSERT_FALSE(r);
  // Columns count from one: column 8 is the "r" of rgb, where the function begins, and not the
  // bracket itself at column 11.
  EXPECT_EQ(r.error().message(), "CSS parse error in src/broken.css: Unclosed '(' at line 1, column 8");
  EXPECT_EQ(css_nesting_error("p", "e").message(), "CSS nesting transpile error in p: e");
  EXPECT_EQ(css_minify_error("p", "e").message(), "CSS minify error in p: e");
  EXPECT_EQ(css_serialize_error("p", "e").message(), "CSS serialize error in p: e");
}

TEST(StyleBranch, BracedBlock) {
  auto b = find_braced_block("x { a { b } c } d", 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, " a { b } c ");
  // The end is one past the matching brace, which is at offset 14; the inner pair of braces is
  // counted and passed over.
  EXPECT_EQ(b->end, 15u);
  auto open = find_braced_block("x { a", 0);
  ASSERT_TRUE(open);
  // Without a closing brace the end is the length of the text, and the body stops one character
  // before it, so " a" gives " ".
  EXPECT_EQ(open->body, " ");
  EXPECT_EQ(open->end, 5u);
  auto last = find_braced_block("x {", 0);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "");
  EXPECT_FALSE(find_braced_block("x", 0));
}

}  // namespace
}  // namespace vornel::transform

namespace {

// The classes a CSS module's map names are the classes its stylesheet declares.
TEST(CssModuleScoping, SelectorsUseTheScopedNames) {
  // The entry named 5em looks like the tail of 0.5em and .5em, so replacing by text alone would
  // damage those values.
  std::vector<vornel::CssModuleClass> map{{"card", "_card_abc123"}, {"btn", "_btn_def456"}, {"5em", "_5em_000000"}};
  // Just class selectors change, also those inside @media. The file name in url(), the lengths and
  // the condition stay, and .cardx is a different class although it begins with card.
  EXPECT_EQ(vornel::transform::apply_css_module_classes(
                ".card{padding:0.5em;background:url(\"a.card.png\")}.btn:hover,.card .btn{margin:.5em}"
                "@media (min-width:0.5em){.card{color:red}}.cardx{top:0}",
                map),
            "._card_abc123{padding:0.5em;background:url(\"a.card.png\")}._btn_def456:hover,._card_abc123 ._btn_def456"
            "{margin:.5em}@media (min-width:0.5em){._card_abc123{color:red}}.cardx{top:0}");
}

// Classes a script can import by name: plain identifiers, once each.
TEST(CssModuleScoping, NamedExportsForIdentifierClasses) {
  // The names big-box and 9a are not identifiers, and class and default are reserved words, so
  // they get no export. The second card is dropped because a module may not export one name twice.
  // The value for btn keeps both of its class names in one string.
  std::vector<vornel::CssModuleClass> map{{"card", "_card_1"}, {"big-box", "_big-box_2"}, {"class", "_class_3"},
                                          {"card", "_card_1"}, {"$x_1", "_$x_1_4"}, {"9a", "_9a_5"},
                                          {"default", "_default_6"}, {"btn", "_btn_7 _base_8"}};
  EXPECT_EQ(vornel::transform::css_module_named_exports(map),
            "export const card = \"_card_1\";\nexport const $x_1 = \"_$x_1_4\";\nexport const btn = \"_btn_7 _base_8\";\n");
  EXPECT_EQ(vornel::transform::css_module_named_exports({}), "");
}

}  // namespace
