#include "transform/css_in_js.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/hash.hpp"
#include "node_eval.hpp"

namespace vornel::transform {
namespace {

// ".<prefix><8 hex> {<body>}\n" for each (prefix, body), in order.
bool rules_are(const std::string& css, std::vector<std::pair<std::string, std::string>> rules) {
  std::size_t pos = 0;
  for (const auto& [prefix, body] : rules) {
    if (css.compare(pos, 1 + prefix.size(), "." + prefix) != 0) return false;
    pos += 1 + prefix.size();
    for (int i = 0; i < 8; ++i, ++pos) {
      if (pos >= css.size() || !std::isxdigit(static_cast<unsigned char>(css[pos])) || std::isupper(css[pos])) return false;
    }
    auto tail = " {" + body + "}\n";
    if (css.compare(pos, tail.size(), tail) != 0) return false;
    pos += tail.size();
  }
  return pos == css.size();
}

TEST(CssInJs, ClassHash) {
  EXPECT_EQ(css_in_js_class_hash("src/a.js", "color: red;"), hash::short_hash("src/a.js:color: red;"));
  EXPECT_NE(css_in_js_class_hash("src/a.js", "x"), css_in_js_class_hash("src/b.js", "x"));
}

TEST(CssInJs, StyledComponents) {
  auto h = [](std::string_view t) { return css_in_js_class_hash("src/B.jsx", t); };
  auto r = extract_styled_components(
      "const Button = styled.button` color: red; `;\nconst L = styled(Link)`margin: 0;`;\nconst c = css`a: b;`;",
      "src/B.jsx");
  // The components stay components and carry the class of their extracted rule.
  EXPECT_EQ(r.code, "const Button = styled.button.attrs({ className: \"sc-" + h(" color: red; ") +
                        "\" })``;\nconst L = styled(Link).attrs({ className: \"sc-" + h("margin: 0;") +
                        "\" })``;\nconst c = \"css-" + h("a: b;") + "\";");
  EXPECT_EQ(r.css, ".sc-" + h(" color: red; ") + " {color: red;}\n.sc-" + h("margin: 0;") + " {margin: 0;}\n.css-" +
                       h("a: b;") + " {a: b;}\n");
  // Interpolated CSS depends on props: left to the library, as are a styled.
  // without a template and a template after other calls.
  for (const char* kept : {"styled.div`w: ${p => p.w};` styled.x", "styled.div.attrs({ a: 1 })`x: 1;`",
                           "styled(A)`w: ${w};`"}) {
    r = extract_styled_components(kept, "f");
    EXPECT_EQ(r.code, kept);
    EXPECT_EQ(r.css, "");
  }
  // Same text twice in one file: same class, rule twice.
  r = extract_styled_components("styled(A)`x`; styled(B)`x`;", "f");
  auto cls = "sc-" + css_in_js_class_hash("f", "x");
  EXPECT_EQ(r.code, "styled(A).attrs({ className: \"" + cls + "\" })``; styled(B).attrs({ className: \"" + cls + "\" })``;");
  EXPECT_EQ(r.css, "." + cls + " {x}\n." + cls + " {x}\n");
  // Emotion has no attrs: its `target` option puts the class on the element.
  r = extract_styled_components("styled.div`x`; styled(B)`x`; styled(C, { label: 'c' })`x`;", "f", StyledLibrary::Emotion);
  const std::string unfold =
      "((t) => t == null || t.__emotion_real !== t ? t : typeof t === \"function\" ? (p) => t(p) : Object.create(t))";
  EXPECT_EQ(r.code, "styled(\"div\", { target: \"" + cls + "\" })``; styled(" + unfold + "(B), { target: \"" + cls +
                        "\" })``; styled(C, { label: 'c' })`x`;");
}

// Emotion folds a styled component given to styled() into the new one: the
// new one renders the base element with only its own target class. Run
// against a model of that folding, a component styled from another keeps the
// classes of both extracted rules (and a plain component is styled as before).
TEST(CssInJs, EmotionStyledOfAStyledComponentKeepsItsClass) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  auto r = extract_styled_components(
      "const Button = styled.button`color: red;`;\n"
      "const Primary = styled(Button)`color: blue;`;\n"
      "const Big = styled(Primary)`font-size: 2em;`;\n"
      "const Plain = styled(Label)`margin: 0;`;\n",
      "src/B.jsx", StyledLibrary::Emotion);
  const std::string model = R"(
// The part of Emotion's styled() the output relies on: folding, target class, forwarded class name.
const render = (tag, props) => typeof tag === "string" ? tag + "." + props.className
  : typeof tag === "function" ? tag(props) : tag.render(props);
const styled = (tag, options) => () => {
  const real = tag.__emotion_real === tag, base = (real && tag.__emotion_base) || tag;
  const Styled = { render: (props) => render(base, { ...props,
    className: (props.className ? props.className + " " : "") + "css-x" + (options.target ? " " + options.target : "") }) };
  Styled.__emotion_real = Styled;
  Styled.__emotion_base = base;
  return Styled;
};
const Label = (props) => "label." + props.className;
)";
  auto out = vornel::testing::run_node(
      {{"main.mjs", model + r.code + "console.log([Button, Primary, Big, Plain].map((c) => render(c, {})).join('\\n'));"}},
      "main.mjs");
  ASSERT_TRUE(out);
  auto h = [](std::string_view t) { return "sc-" + css_in_js_class_hash("src/B.jsx", t); };
  // Each level adds its own class name; the element carries every level's.
  auto classes = [](std::string_view line) {
    std::vector<std::string> cls;
    for (std::size_t pos = line.find('.') + 1; pos < line.size();) {
      auto end = std::min(line.find(' ', pos), line.size());
      if (line.substr(pos, 3) == "sc-") cls.emplace_back(line.substr(pos, end - pos));
      pos = end + 1;
    }
    std::sort(cls.begin(), cls.end());
    return cls;
  };
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < out->size();) {
    auto end = out->find('\n', pos);
    lines.push_back(out->substr(pos, end - pos));
    pos = end == std::string::npos ? out->size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << *out;
  auto sorted = [](std::vector<std::string> v) { std::sort(v.begin(), v.end()); return v; };
  EXPECT_TRUE(lines[0].starts_with("button.")) << lines[0];
  EXPECT_EQ(classes(lines[0]), sorted({h("color: red;")}));
  EXPECT_TRUE(lines[1].starts_with("button.")) << lines[1];
  EXPECT_EQ(classes(lines[1]), sorted({h("color: red;"), h("color: blue;")}));
  EXPECT_EQ(classes(lines[2]), sorted({h("color: red;"), h("color: blue;"), h("font-size: 2em;")}));
  EXPECT_TRUE(lines[3].starts_with("label.")) << lines[3];
  EXPECT_EQ(classes(lines[3]), sorted({h("margin: 0;")}));
}

TEST(CssInJs, ObjectRules) {
  EXPECT_EQ(split_css_in_js_args(" backgroundColor: 'red', padding: 8 ", ".ve-1a2b3c4d"),
            ".ve-1a2b3c4d {\n  background-color: red;\n  padding: 8;\n}\n");
  EXPECT_EQ(split_css_in_js_args("WebkitTransition: \"all\"\n'color': rgba(0, 0, 0, 1), : x, nocolon", "a"),
            "a {\n  webkit-transition: all;\n  color: rgba(0;\n}\n");
}

TEST(CssInJs, VanillaExtract) {
  auto r = extract_vanilla_extract(
      "export const button = style({ backgroundColor: 'blue' });\nglobalStyle('html, body', { margin: 0 });\n"
      "mystyle(none); style(x);",
      "src/s.css.ts");
  auto cls = "ve-" + css_in_js_class_hash("src/s.css.ts", " backgroundColor: 'blue' ");
  EXPECT_EQ(r.code, "export const button = \"" + cls + "\";\nundefined;\nmystyle(none); style(x);");
  EXPECT_EQ(r.css, "." + cls + " {\n  background-color: blue;\n}\nhtml {\n  margin: 0;\n}\n");
  // A style( without an object of its own is skipped.
  r = extract_vanilla_extract("style(x); globalStyle('body', { margin: 0 });", "f");
  EXPECT_EQ(r.code, "style(x); undefined;");
  EXPECT_EQ(r.css, "body {\n  margin: 0;\n}\n");
  // Unbalanced braces leave the call alone.
  r = extract_vanilla_extract("style({ a: 1", "f");
  EXPECT_EQ(r.code, "style({ a: 1");
  EXPECT_EQ(r.css, "");
}

TEST(CssInJs, RecognitionUsesTheSource) {
  const std::string printed = "const Box = styled.div`color: red;`;";
  // Printed code re-quotes imports; the caller's source decides.
  auto r = extract_css_in_js(printed, "import styled from 'styled-components';\n" + printed, "a.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "const Box = styled.div.attrs({ className: \"sc-" + css_in_js_class_hash("a.js", "color: red;") + "\" })``;");
  EXPECT_TRUE(rules_are(r->css, {{"sc-", "color: red;"}})) << r->css;
  EXPECT_FALSE(extract_css_in_js(printed, printed, "a.js"));
  // Emotion: css templates first, then styled ones.
  auto e = extract_css_in_js("const a = css`x: 1;`; const B = styled.div`y: 2;`;",
                             "import { css } from \"@emotion/css\";", "e.js");
  ASSERT_TRUE(e);
  EXPECT_TRUE(rules_are(e->css, {{"css-", "x: 1;"}, {"sc-", "y: 2;"}})) << e->css;
  // @emotion/react's css makes styles for the css prop, not a class: it stays as written.
  for (const char* imports : {"import { css } from \"@emotion/react\";", "import { Global, css as k, jsx } from '@emotion/react';"}) {
    auto react = extract_css_in_js("const a = css`x: 1;`; const B = styled.div`y: 2;`;",
                                   std::string(imports) + "\nimport styled from '@emotion/styled';", "e.js");
    ASSERT_TRUE(react) << imports;
    EXPECT_TRUE(react->code.starts_with("const a = css`x: 1;`;")) << react->code;
    EXPECT_TRUE(rules_are(react->css, {{"sc-", "y: 2;"}})) << react->css;
  }
  // styled-components' css is a rule set interpolated into other templates: it stays too.
  const std::string sc = "const m = css`color: red;`;\nconst Box = styled.div`${m} padding: 1px;`;\nconst P = styled.p`x: 1;`;";
  auto mixin = extract_css_in_js(sc, "import styled, { css } from 'styled-components';\n" + sc, "s.js");
  ASSERT_TRUE(mixin);
  EXPECT_TRUE(mixin->code.starts_with("const m = css`color: red;`;")) << mixin->code;
  EXPECT_TRUE(rules_are(mixin->css, {{"sc-", "x: 1;"}})) << mixin->css;
  // Another name from @emotion/react (cssVar, a css from elsewhere) keeps the templates extracted.
  auto other = extract_css_in_js("const a = css`x: 1;`;", "import { cssVar } from '@emotion/react';\nimport { css } from '@emotion/css';", "e.js");
  ASSERT_TRUE(other);
  EXPECT_TRUE(rules_are(other->css, {{"css-", "x: 1;"}})) << other->css;
  // A recognised module without styles gives nothing.
  EXPECT_FALSE(extract_css_in_js("x", "import { style } from '@vanilla-extract/css';", "v.js"));
  // The libraries' own files are left alone: Emotion's serializer imports
  // from "@emotion/" and writes css`...` inside a warning string.
  const std::string lib = "import hash from '@emotion/hash';\nwarn(\"let s = (p) => css`color: ${p}`\\n\" + \"x `y`\");\n";
  for (const char* path : {"node_modules/@emotion/serialize/dist/s.esm.js", "/p/node_modules/@emotion/serialize/s.js"})
    EXPECT_FALSE(extract_css_in_js(lib, lib, path)) << path;
}

}  // namespace
}  // namespace vornel::transform
