// PostCSS configurations and the natively done plugins, and the three roads of
// the style branch over small projects.
#include <gtest/gtest.h>

#include <mutex>

#include "json/json.hpp"
#include "platform/log.hpp"
#include "transform/browserslist.hpp"
#include "transform/postcss.hpp"
#include "transform/style.hpp"
#include "transform/style_fixture.hpp"
#include "transform/tailwind.hpp"
#include "transform/tailwind_fallback.hpp"
#include "transform/tailwind_v4.hpp"

namespace vornel::transform {
namespace {

using testing::ProjectDir;

// Debug lines of the PostCSS target, captured for the whole test process.
std::vector<std::string>& captured() {
  static std::vector<std::string> lines;
  return lines;
}
std::mutex& captured_mutex() {
  static std::mutex m;
  return m;
}
// Returns the lines gathered so far and leaves the buffer empty. The first call also installs the
// subscriber, so a test has to call it once before the code it watches, to start the capture and
// drop older lines, and again afterwards to collect the result.
std::vector<std::string> take_lines() {
  static std::once_flag once;
  std::call_once(once, [] {
    log::install(std::make_unique<log::Subscriber>(log::Filter::parse("divuduvevi_rovu::postcss=debug"), false,
                                                   log::Subscriber::Clock{}, [](std::string_view line) {
                                                     std::lock_guard lock(captured_mutex());
                                                     captured().emplace_back(line);
                                                     return true;
                                                   }));
  });
  std::lock_guard lock(captured_mutex());
  return std::exchange(captured(), {});
}

std::vector<std::string> plugin_names(std::string_view json_text) {
  auto v = json::parse(json_text);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // vector. Unparsable text gives an empty list.
  EXPECT_TRUE(v.has_value()) << json_text;
  std::vector<std::string> out;
  if (v)
    for (auto& p : read_postcss_config(*v).plugins) out.push_back(p.name);
  return out;
}

std::vector<PostcssPlugin> plugins(std::initializer_list<std::string_view> names) {
  std::vector<PostcssPlugin> out;
  for (auto n : names) out.push_back({std::string(n), {}});
  return out;
}

TEST(PostcssConfig, PluginLists) {
  // Object members in ascending key order, whatever the file's order.
  EXPECT_EQ(plugin_names(R"({"plugins": {"tailwindcss": {}, "autoprefixer": {"grid": true}}})"),
            (std::vector<std::string>{"autoprefixer", "tailwindcss"}));
  // The number and the nested array are dropped, while the strings keep their order and the
  // repeated tailwindcss stays: five entries give three names.
  EXPECT_EQ(plugin_names(R"({"plugins": ["tailwindcss", 3, ["x"], "autoprefixer", "tailwindcss"]})"),
            (std::vector<std::string>{"tailwindcss", "autoprefixer", "tailwindcss"}));
  // A plugins value that is a plain string, a top-level array and a missing member each read as no
  // plugins instead of an error.
  EXPECT_TRUE(plugin_names(R"({"plugins": "autoprefixer"})").empty());
  EXPECT_TRUE(plugin_names(R"(["autoprefixer"])").empty());
  EXPECT_TRUE(plugin_names(R"({})").empty());
}

TEST(PostcssPlugins, UnknownNamesAreSkippedWithADebugLine) {
  take_lines();
  const std::string css = "a { color: red }\n@tailwind base;\n";
  EXPECT_EQ(run_postcss(css, "a.css", {}, ".", true), css);
  EXPECT_EQ(run_postcss(css, "a.css", plugins({"Autoprefixer", "tailwindcss/nesting", "postcss-custom"}), ".", true), css);
  auto lines = take_lines();
  // One line per unknown plugin, and none from the run with an empty list. ASSERT stops the test
  // here because the indexing below needs three elements.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("PostCSS plugin 'Autoprefixer' not natively supported, skipping"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("'tailwindcss/nesting'"), std::string::npos);
  EXPECT_NE(lines[2].find("DEBUG"), std::string::npos) << lines[2];
}

TEST(PostcssPlugins, KnownPluginsDoTheirJobs) {
  ProjectDir root("postcss-jobs");
  // run_postcss finds the browser targets through the root it is given; Safari 15 is what makes
  // autoprefixer add the -webkit- form of backdrop-filter below.
  root.write(".browserslistrc", "safari 15\n");
  const std::string root_text = root.str();
  // cssnano minifies in production only.
  EXPECT_EQ(run_postcss("a {\n  color: red;\n}\n", "a.css", plugins({"cssnano"}), root_text, false), "a {\n  color: red;\n}\n");
  EXPECT_EQ(run_postcss("a {\n  color: #ff0000;\n}\n", "a.css", plugins({"cssnano"}), root_text, true), "a{color:red}");
  // Nesting plugins reprint; the targets prefix what they ask for.
  EXPECT_EQ(run_postcss("a{b{c:d}}", "a.css", plugins({"postcss-nested"}), root_text, false),
            reprint_css("a{b{c:d}}"));
  std::string prefixed = run_postcss(".g { backdrop-filter: blur(2px) }", "a.css", plugins({"autoprefixer"}), root_text, false);
  EXPECT_NE(prefixed.find("-webkit-backdrop-filter: blur(2px)"), std::string::npos) << prefixed;
  // With only autoprefixer a @tailwind directive stays.
  EXPECT_NE(run_postcss("@tailwind base;\na{b:c}", "a.css", plugins({"autoprefixer"}), root_text, false).find("@tailwind base"),
            std::string::npos);
  // Plugins run in list order: prefixes only for what Tailwind wrote before.
  const std::string sheet = ".g { @apply backdrop-blur; }";
  // Tailwind first turns the @apply into backdrop-filter: blur(4px), which autoprefixer then sees
  // and prefixes. In the reverse order autoprefixer finds only the @apply and has nothing to
  // prefix.
  std::string tw_first = run_postcss(sheet, "a.css", plugins({"tailwindcss", "autoprefixer"}), root_text, false);
  std::string ap_first = run_postcss(sheet, "a.css", plugins({"autoprefixer", "tailwind"}), root_text, false);
  EXPECT_NE(tw_first.find("-webkit-backdrop-filter"), std::string::npos) << tw_first;
  EXPECT_EQ(ap_first.find("-webkit-backdrop-filter"), std::string::npos) << ap_first;
  // Shows that Tailwind did run in the reverse order, under its short name too, so the missing
  // prefix comes from the order and not from a skipped plugin.
  EXPECT_NE(ap_first.find("backdrop-filter: blur(4px)"), std::string::npos) << ap_first;
}

TEST(PostcssImport, InliningStaysInsideTheRoot) {
  ProjectDir outside("postcss-outside");
  outside.write("secret.css", ".secret{}");
  ProjectDir root("postcss-import");
  root.write("src/styles/parts/a.css", ".a{}");
  root.write("src/styles/b.css", "@import \"./parts/a.css\";\n.b{}");
  root.write("shared/c.css", ".c{}");
  // The path through this link looks as if it were inside the root, but the file it reaches is
  // not, so a check of the path text alone would let it in.
  root.link("src/styles/linked", outside.path());
  const std::string out_name = outside.path().filename().string();
  // The first four imports resolve inside the root, either from the module's directory or, with
  // leading slashes, from the root. The next four reach the outside directory by ../ steps, a
  // rooted ../, the link and an absolute path. The last four are a missing file and forms that are
  // not inlined.
  const std::string css =
      "@import './parts/a.css' screen;\r\n"
      "  @import \"b.css\";\n"
      "@import '/shared/c.css';\n"
      "@import '///shared/c.css';\n"
      "@import '../../../" + out_name + "/secret.css';\n"
      "@import '/../" + out_name + "/secret.css';\n"
      "@import './linked/secret.css';\n"
      "@import '" + (outside.path() / "secret.css").string() + "';\n"
      "@import './missing.css';\n"
      "@import url(parts/a.css);\n"
      "@import '';\n"
      "@import 'unclosed.css;\n"
      ".z{}";
  const std::string module = (root.path() / "src/styles/main.css").string();
  // Imports that are not inlined stay as written instead of being removed or raising an error. The
  // last line gains a newline although the input ends without one.
  EXPECT_EQ(inline_css_imports(css, module, root.str()),
            ".a{}\n"
            "@import \"./parts/a.css\";\n.b{}\n"  // not followed further
            ".c{}\n"
            ".c{}\n"
            "@import '../../../" + out_name + "/secret.css';\n"
            "@import '/../" + out_name + "/secret.css';\n"
            "@import './linked/secret.css';\n"
            "@import '" + (outside.path() / "secret.css").string() + "';\n"
            "@import './missing.css';\n"
            "@import url(parts/a.css);\n"
            "@import '';\n"
            "@import 'unclosed.css;\n"
            ".z{}\n");
  // A module path relative to the root, and one without a directory.
  EXPECT_EQ(inline_css_imports("@import 'parts/a.css';", "src/styles/x.css", root.str()), ".a{}\n");
  EXPECT_EQ(inline_css_imports("@import 'shared/c.css';", "x.css", root.str()), ".c{}\n");
  EXPECT_EQ(run_postcss("@import 'shared/c.css';", "x.css", plugins({"postcss-import"}), root.str(), false), ".c{}\n");
}

// The roads of the style branch over small projects.
struct Project {
  ProjectDir dir{"style-road"};
  Project& file(const std::string& rel, const std::string& text) {
    dir.write(rel, text);
    return *this;
  }
  // Compiles css as if it were the project's src/app.css unless path names another file, so
  // relative imports start in src. The text comes from the argument and the file need not exist.
  std::string build(std::string_view css, bool production = false, std::string path = "") {
    if (path.empty()) path = (dir.path() / "src/app.css").string();
    auto r = transform_stylesheet(css, path, production, StyleSettings{dir.str(), false});
    // On failure the error chain is reported and an empty string returned. Such a string would
    // pass the checks that something is absent, so this expectation is what makes the failure
    // show.
    EXPECT_TRUE(r) << (r ? "" : r.error().chain());
    return r ? r->code : std::string();
  }
};

const std::string kDirectives = "@tailwind base;\n@tailwind components;\n@tailwind utilities;\n";

TEST(StyleRoads, PostcssConfigurationWithTheTabledPlugins) {
  Project p;
  p.file("postcss.config.js",
         "module.exports = {\n  plugins: [\n    require('postcss-import'),\n    require('tailwindcss'),\n"
         "    require(\"autoprefixer\"),\n    require('cssnano'),\n  ],\n};\n")
      .file("tailwind.config.js", "module.exports = { content: ['./index.html', './src/**/*.{js,jsx}'] }\n")
      .file("index.html", "<body class=\"bg-gray-100 min-h-screen\">")
      .file("src/App.jsx", "<main className=\"flex items-center p-4 w-1/2 dark:bg-gray-800\" />")
      .file("src/theme.css", ".btn { @apply px-4 font-bold; }\n")
      .file(".browserslistrc", "safari 15\n");
  // ./theme.css is found next to src/app.css. Its .btn rule holds an @apply, so the import has to
  // be inlined before Tailwind runs, which the plugin order in the configuration provides.
  std::string css = p.build("@import './theme.css';\n" + kDirectives + ".glass { @apply backdrop-blur; }\n", true);
  // The wanted rules have several sources: .btn comes from the import, .bg-gray-100 and
  // .min-h-screen from index.html, and .flex, .p-4 and .w-1/2 from App.jsx through the content
  // globs. The slash in w-1/2 needs a backslash in a CSS selector, and the C++ literal doubles it.
  for (std::string_view want :
       {"*,::before,::after{box-sizing:border-box;border:0 solid}", ".container{width:100%;margin-left:auto;margin-right:auto}",
        ".btn{padding-left:1rem;padding-right:1rem;font-weight:700}", ".bg-gray-100{background-color:#f3f4f6}",
        ".flex{display:flex}", ".p-4{padding:1rem}", ".w-1\\/2{width:50%}", ".min-h-screen{min-height:100vh}",
        "-webkit-backdrop-filter:blur(4px)", "@media (prefers-color-scheme:dark)"}) {
    EXPECT_NE(css.find(want), std::string::npos) << want << "\n" << css;
  }
  EXPECT_EQ(css.find("@tailwind"), std::string::npos);
  EXPECT_EQ(css.find("@apply"), std::string::npos);
  EXPECT_EQ(css.find("\n"), std::string::npos) << "minified";
}

TEST(StyleRoads, PackageJsonPostcssMember) {
  Project p;
  // Both configurations sit in package.json, and content names a bare directory, so a file below
  // web is scanned without a glob.
  p.file("package.json", R"({"name": "x", "postcss": {"plugins": {"tailwindcss": {}}}, "tailwindcss": {"content": ["web"]}})")
      .file("web/a.vue", "<template><p class=\"italic\"></p></template>");
  std::string css = p.build("@tailwind utilities;\n");
  EXPECT_EQ(css, ".italic {\n  font-style: italic;\n}\n");
  // A configuration with no Tailwind plugin keeps the directive for the CSS library.
  Project q;
  q.file("package.json", R"({"postcss": {"plugins": ["autoprefixer"]}})");
  EXPECT_NE(q.build("@tailwind base;\n", true).find("@tailwind base"), std::string::npos);
}

TEST(StyleRoads, TailwindV4Import) {
  Project p;
  p.file("postcss.config.js", "module.exports = { plugins: [require('postcss-import')] }\n");
  std::string css = p.build("@import \"tailwindcss\";\n@theme {\n  --color-brand: #0af;\n  --spacing-4: 1rem;\n}\n", true);
  // No project file uses these classes, so the rules follow from the theme variables:
  // --color-brand yields bg-brand and stroke-brand, and --spacing-4 yields h-4 with 1rem.
  for (std::string_view want : {"html,:host{-webkit-text-size-adjust:100%;tab-size:4;line-height:1.5}",
                                ".bg-brand{background-color:#0af}", ".stroke-brand{stroke:#0af}", ".h-4{height:1rem}",
                                "--color-brand:#0af"}) {
    EXPECT_NE(css.find(want), std::string::npos) << want << "\n" << css;
  }
  EXPECT_EQ(css.find("@import"), std::string::npos) << css;
  EXPECT_EQ(css.find("@theme"), std::string::npos) << css;
}

TEST(StyleRoads, BuiltInFallbackWithoutConfiguration) {
  Project p;
  p.file("src/App.jsx", "<div className=\"ring\">");
  std::string css = p.build(kDirectives + ".card { @apply rounded-lg shadow; }\n", true);
  // No source mentions cursor-pointer, yet it is expected, because the fallback writes its rules
  // without looking at the project's files; .card shows that @apply is still expanded.
  for (std::string_view want : {"button,[type=\"button\"],[type=\"reset\"],[type=\"submit\"]{-webkit-appearance:button}",
                                ".container{width:100%", ".cursor-pointer{cursor:pointer}",
                                ".card{border-radius:.5rem;box-shadow:0 1px 3px rgba(0,0,0,.1)}"}) {
    EXPECT_NE(css.find(want), std::string::npos) << want << "\n" << css;
  }
  // The fallback does not scan: a class only the full table knows stays out.
  EXPECT_EQ(css.find(".ring"), std::string::npos);
}

}  // namespace
}  // namespace vornel::transform
