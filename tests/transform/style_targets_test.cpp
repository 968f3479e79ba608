// Stylesheets for the project's browser list, and the source maps of
// production stylesheets.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "json/json.hpp"
#include "platform/text.hpp"
#include "transform/browserslist.hpp"
#include "transform/source_map.hpp"
#include "transform/style.hpp"
#include "transform/transform.hpp"

namespace vornel::transform {
namespace {

namespace fs = std::filesystem;

// Each object owns one directory on disk, from construction to destruction. A copy would share the
// path, and the first destructor to run would remove the directory for both, so the tests hand it
// on by reference or by unique_ptr.
class Project {
 public:
  Project() {
    static int n = 0;
    // The process id keeps test programs running at the same time apart, and the counter keeps the
    // projects of one process apart: the first ends in "-0", the second in "-1".
    path_ = fs::temp_directory_path() / ("vornel-style-targets-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(path_);
  }
  ~Project() {
    // With an error_code, remove_all reports a failed removal instead of throwing, and an
    // exception leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // any transform can read it. No parent directories are made: name must be a plain file name.
  Project& write(const std::string& name, const std::string& text) {
    std::ofstream(path_ / name) << text;
    return *this;
  }
  // Only the root is set. Tests that need source maps change their own copy and pass it to run.
  VornelConfig config() const {
    VornelConfig c;
    c.root = path_;
    return c;
  }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// A config with an empty root is replaced by the project's own; one that has a root is used as
// given, so it should come from p.config(). A failed transform is recorded with its error chain
// and gives an empty output, so the caller's checks still run.
TransformOutput run(const Project& p, std::string_view source, ModuleKind kind, std::string_view path,
                    bool production = true, VornelConfig config = {}) {
  if (config.root.empty()) config = p.config();
  auto r = transform_module(source, kind, path, production, config);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().chain());
  return r ? *r : TransformOutput{};
}

// One text shows both effects of old targets: user-select needs a prefix, and the inner rule with
// & has to be flattened into a plain selector.
constexpr std::string_view kNested = ".card {\n  user-select: none;\n  & .title { color: red; }\n}\n";

// An old browser list gets the prefix and plain selectors, wherever the list
// is written and whichever road the stylesheet takes.
TEST(StyleTargets, OldBrowserListReachesEveryStylesheet) {
  auto with_rc = [] {
    auto p = std::make_unique<Project>();
    p->write(".browserslistrc", "# old phones\nchrome 90\nsafari 13\n");
    return p;
  };
  auto with_package_array = [] {
    auto p = std::make_unique<Project>();
    p->write("package.json", R"({"name": "x", "browserslist": ["chrome 90", "safari 13"]})");
    return p;
  };
  // An rc file holding just a comment and a blank line counts as having no list, so the one in
  // package.json is read. Browser names may be capitalised and carry a comparison.
  auto with_comment_rc_and_package = [] {
    auto p = std::make_unique<Project>();
    p->write(".browserslistrc", "# nothing here\n\n");
    p->write("package.json", R"({"browserslist": ["Chrome >= 90", "safari 13"]})");
    return p;
  };
  // The directory holds a PostCSS configuration but no installed postcss-nested, and the result
  // must still equal that of the other three projects.
  auto with_postcss = [] {
    auto p = std::make_unique<Project>();
    p->write(".browserslistrc", "chrome 90\nsafari 13\n");
    p->write("postcss.config.js", "module.exports = { plugins: [require('postcss-nested')] }\n");
    return p;
  };
  // The unary plus turns each captureless lambda into a plain function pointer. Lambdas have
  // distinct types, so without it the braced list would have no common element type.
  for (auto make : {+with_rc, +with_package_array, +with_comment_rc_and_package, +with_postcss}) {
    auto p = make();
    auto css = run(*p, kNested, ModuleKind::css, "src/app.css");
    // The prefixed declaration comes before the standard one, so a browser that knows both ends up
    // with the standard one. The inner rule follows its parent, with & replaced by .card.
    EXPECT_EQ(css.code, ".card{-webkit-user-select:none;user-select:none}.card .title{color:red}");

    auto module = run(*p, kNested, ModuleKind::css, "src/card.module.css");
    ASSERT_TRUE(module.css_modules.has_value());
    // The map lists classes in order of first appearance, so entry 0 is card and entry 1 is title.
    // The expected text is built from these names because they are generated.
    const std::string card = "." + (*module.css_modules)[0].scoped, title = "." + (*module.css_modules)[1].scoped;
    EXPECT_EQ(module.code, card + "{-webkit-user-select:none;user-select:none}" + card + " " + title + "{color:red}");

    // Development output is lowered too, so that dev and build agree.
    auto dev = run(*p, kNested, ModuleKind::css, "src/app.css", false);
    // The source has a single &, in the nested selector, so any & in the output means nesting was
    // left in. Development text keeps its spaces, hence the space after the colon below.
    EXPECT_EQ(dev.code.find('&'), std::string::npos) << dev.code;
    EXPECT_NE(dev.code.find("-webkit-user-select: none;"), std::string::npos) << dev.code;

    // A component's own style, minified for production as the stylesheet is.
    const std::string card_vue = "<template><div class=\"card\"></div></template>\n<style>\n" + std::string(kNested) + "</style>\n";
    auto vue = run(*p, card_vue, ModuleKind::vue, "src/Card.vue");
    ASSERT_TRUE(vue.extracted.has_value());
    // The style block holds exactly kNested, so its result can be compared whole with that of the
    // plain stylesheet.
    EXPECT_EQ(*vue.extracted, css.code);
    auto vue_dev = run(*p, card_vue, ModuleKind::vue, "src/Card.vue", false);
    ASSERT_TRUE(vue_dev.extracted.has_value());
    EXPECT_EQ(vue_dev.extracted->find('&'), std::string::npos) << *vue_dev.extracted;
    EXPECT_NE(vue_dev.extracted->find(".card .title {"), std::string::npos) << *vue_dev.extracted;
    EXPECT_NE(vue_dev.extracted->find("-webkit-user-select: none;"), std::string::npos) << *vue_dev.extracted;

    // CSS taken out of a script.
    auto styled = run(*p, "import styled from 'styled-components';\nconst B = styled.div`user-select: none;`;\n",
                      ModuleKind::jsx, "src/B.jsx");
    ASSERT_TRUE(styled.extracted.has_value());
    // run defaults to production, yet the space after the colon is expected: CSS taken from a
    // script is prefixed here but not minified.
    EXPECT_NE(styled.extracted->find("-webkit-user-select: none;"), std::string::npos) << *styled.extracted;
  }
}

// Without a browser list of its own a project keeps its stylesheets as they
// are written: nesting stays and nothing is prefixed.
TEST(StyleTargets, NoBrowserListKeepsTheOutput) {
  auto nothing = [] { return std::make_unique<Project>(); };
  auto package_without = [] {
    auto p = std::make_unique<Project>();
    p->write("package.json", R"({"name": "x"})");
    return p;
  };
  // The object form, with a list per environment, gives no targets. If it were read, chrome 60
  // would call for nesting to be flattened.
  auto package_sections = [] {
    auto p = std::make_unique<Project>();
    p->write("package.json", R"({"browserslist": {"production": ["chrome 60"]}})");
    return p;
  };
  auto comments_only = [] {
    auto p = std::make_unique<Project>();
    p->write(".browserslistrc", "# none\n");
    return p;
  };
  for (auto make : {+nothing, +package_without, +package_sections, +comments_only}) {
    auto p = make();
    // Checked apart from the output, because a list of current browsers gives the same text as
    // having no list at all.
    EXPECT_FALSE(project_browser_targets(p->str()).has_value());
    EXPECT_EQ(run(*p, kNested, ModuleKind::css, "src/app.css").code, ".card{user-select:none;& .title{color:red}}");
    auto vue = run(*p, "<style>\n" + std::string(kNested) + "</style>\n", ModuleKind::vue, "src/Card.vue", false);
    ASSERT_TRUE(vue.extracted.has_value());
    // In development the style block comes back as written, apart from the white space around it;
    // kNested itself ends in a newline.
    EXPECT_EQ(*vue.extracted, text::trim_white_space(kNested));
    auto vue_built = run(*p, "<style>\n" + std::string(kNested) + "</style>\n", ModuleKind::vue, "src/Card.vue");
    ASSERT_TRUE(vue_built.extracted.has_value());
    EXPECT_EQ(*vue_built.extracted, ".card{user-select:none;& .title{color:red}}");
  }
  // A list of current browsers needs nothing done either.
  Project modern;
  // The list names no Safari. An entry such as safari 13 would bring the prefix back, as in the
  // test above.
  modern.write(".browserslistrc", "chrome >= 130\nfirefox >= 130\nedge >= 130\n");
  EXPECT_EQ(run(modern, kNested, ModuleKind::css, "src/app.css").code, ".card{user-select:none;& .title{color:red}}");
}

// Each segment of a production map, as (printed text, source text) from the
// segment's two positions up to the next "{", ";" or "}".
std::vector<std::pair<std::string, std::string>> segments(std::string_view code, std::string_view source,
                                                           const std::string& map_text) {
  auto map = json::parse(map_text);
  // Fatal assertions need a function returning void, so each check here records a failure and then
  // returns or skips by hand.
  EXPECT_TRUE(map && map->is_object());
  if (!map || !map->is_object()) return {};
  // The map must hold a string under "mappings".
  const std::string* mappings = (*map->as_object()).find("mappings")->as_string();
  auto lines = decode_mappings(*mappings);
  EXPECT_TRUE(lines.has_value());
  if (!lines) return {};
  // Offsets at which lines begin: "a\nbc" gives 0 and 2. Adding a column to an entry turns a line
  // and column into an offset in the text.
  auto line_starts = [](std::string_view t) {
    std::vector<std::size_t> s{0};
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] == '\n') s.push_back(i + 1);
    return s;
  };
  auto gen = line_starts(code), src = line_starts(source);
  auto upto = [](std::string_view t, std::size_t at) {
    // The offset is held to the text's length, as substr throws beyond it. For ".card{color:red}"
    // offset 6 gives "color:red"; without a stop character the rest of the text is taken.
    std::string_view rest = t.substr(std::min(at, t.size()));
    return std::string(text::trim_white_space(rest.substr(0, rest.find_first_of("{;}"))));
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t l = 0; l < lines->size(); ++l) {
    for (const auto& seg : (*lines)[l]) {
      // The four fields are the printed column, the source's index, the source line and the source
      // column. The index is not compared, since these maps have one source. A shorter segment has
      // no source position to look up.
      EXPECT_EQ(seg.size(), 4u);
      if (seg.size() < 4) continue;
      const auto& [gl, gc, sl, sc] = std::tuple(l, seg[0], seg[2], seg[3]);
      // Tested before src is indexed, so a line beyond the source becomes a reported failure and
      // not a read past the vector.
      EXPECT_LT(static_cast<std::size_t>(sl), src.size());
      if (static_cast<std::size_t>(sl) >= src.size()) continue;
      out.emplace_back(upto(code, gen[gl] + gc), upto(source, src[sl] + sc));
    }
  }
  return out;
}

TEST(StyleTargets, ProductionStylesheetMaps) {
  Project p;
  const std::string src = "/* theme */\n.card {\n  color: red;\n}\n\n@media (min-width: 40em) {\n  .card { margin: 0 }\n}\n";
  VornelConfig off = p.config();
  // The output without maps is the baseline: with the map kept apart, the code must stay byte for
  // byte the same in each mode.
  const std::string plain = run(p, src, ModuleKind::css, "src/app.css", true, off).code;
  EXPECT_FALSE(run(p, src, ModuleKind::css, "src/app.css", true, off).map.has_value());

  VornelConfig on = p.config();
  on.source_maps = true;
  for (std::string mode : {"external", "hidden", "nosources"}) {
    on.build.source_map_mode = mode;
    auto out = run(p, src, ModuleKind::css, "src/app.css", true, on);
    EXPECT_EQ(out.code, plain) << mode;
    ASSERT_TRUE(out.map.has_value()) << mode;
    auto map = json::parse(*out.map);
    ASSERT_TRUE(map && map->is_object());
    // The source is named by its file name alone, without the src directory.
    EXPECT_EQ(json::write(*map->as_object()->find("sources")), R"(["app.css"])");
    const json::Value* content = map->as_object()->find("sourcesContent");
    // This mode leaves the key out altogether, so find gives a null pointer. In the other modes
    // the array holds the full source as its single entry.
    if (mode == "nosources") EXPECT_EQ(content, nullptr);
    else ASSERT_TRUE(content && json::write(*content) == json::write(json::Value(json::Array{json::Value(src)})));
    using P = std::pair<std::string, std::string>;
    // Two selectors, two declarations and the at-rule make five segments; the leading comment and
    // the closing braces have none.
    EXPECT_EQ(segments(out.code, src, *out.map),
              (std::vector<P>{{".card", ".card"}, {"color:red", "color: red"}, {"@media (min-width:40em)",
                               "@media (min-width: 40em)"}, {".card", ".card"}, {"margin:0", "margin: 0"}}))
        << mode;
  }

  // Inline: the map rides in the stylesheet's own comment syntax.
  on.build.source_map_mode = "inline";
  auto inl = run(p, src, ModuleKind::css, "src/app.css", true, on);
  EXPECT_FALSE(inl.map.has_value());
  constexpr std::string_view kMark = "\n/*# sourceMappingURL=data:application/json;base64,";
  ASSERT_TRUE(inl.code.starts_with(plain + std::string(kMark))) << inl.code;
  ASSERT_TRUE(inl.code.ends_with(" */"));
  auto decoded = text::base64_decode(
      std::string_view(inl.code).substr(plain.size() + kMark.size(), inl.code.size() - plain.size() - kMark.size() - 3));
  ASSERT_TRUE(decoded.has_value());
  // Printed positions are looked up in plain, as the map describes the stylesheet before its
  // trailing comment was added.
  EXPECT_EQ(segments(plain, src, *decoded).size(), 5u);
}

// The map points into the file as written when the style helpers changed the
// text before parsing (an @apply expanded), and at the printed places when
// CSS-module names changed the length of the printed text.
TEST(StyleTargets, MapsFollowTextChanges) {
  Project p;
  VornelConfig on = p.config();
  on.source_maps = true;
  using P = std::pair<std::string, std::string>;

  // The @apply rule grows into declarations that are not in the source, so just the last two
  // segments, those of .x, are compared.
  const std::string applied = ".btn { @apply p-4; }\n.x {\n  color: red;\n}\n";
  auto a = run(p, applied, ModuleKind::css, "src/a.css", true, on);
  ASSERT_TRUE(a.map.has_value());
  auto got = segments(a.code, applied, *a.map);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], (P{".x", ".x"})) << a.code;
  EXPECT_EQ(got.back(), (P{"color:red", "color: red"})) << a.code;

  // A NUL byte is read as U+FFFD, two bytes longer: the items after it on
  // its line still point at their own text.
  const std::string nul = std::string("/*\0*/.x { color: blue; }\n.y { color: red }\n", 43);
  auto n = run(p, nul, ModuleKind::css, "src/n.css", true, on);
  ASSERT_TRUE(n.map.has_value());
  EXPECT_EQ(n.code, ".x{color:blue}.y{color:red}");
  EXPECT_EQ(segments(n.code, nul, *n.map),
            (std::vector<P>{{".x", ".x"}, {"color:blue", "color: blue"}, {".y", ".y"}, {"color:red", "color: red"}}));

  const std::string module = ".card { color: red }\n.other { color: blue }\n";
  auto m = run(p, module, ModuleKind::css, "src/m.module.css", true, on);
  ASSERT_TRUE(m.map.has_value() && m.css_modules.has_value());
  // The scoped names are longer than the written ones, so each later item is printed further
  // right. The printed side of a pair shows the scoped name, the source side the original.
  const std::string card = "." + (*m.css_modules)[0].scoped, other = "." + (*m.css_modules)[1].scoped;
  EXPECT_EQ(segments(m.code, module, *m.map),
            (std::vector<P>{{card, ".card"}, {"color:red", "color: red"}, {other, ".other"}, {"color:blue", "color: blue"}}));
}

}  // namespace
}  // namespace vornel::transform
