#include "transform/css_in_js.hpp"

#include <fmt/format.h>

#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "transform/js_text.hpp"
#include "transform/source_map.hpp"

namespace vornel::transform {
namespace {

void append_template_rule(std::string& css, std::string_view cls, std::string_view style) {
  css += '.';
  css += cls;
  css += " {";
  css += text::trim_white_space(style);
  css += "}\n";
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// The "}" that balances the "{" at `open` (quotes not considered).
std::optional<std::size_t> matching_brace(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    else if (text[i] == '}' && --depth == 0) return i;
  }
  return std::nullopt;
}

std::string_view strip_quotes(std::string_view s, std::string_view quotes) {
  while (!s.empty() && quotes.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && quotes.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string kebab_case(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  std::size_t pos = 0;
  bool first = true;
  while (pos < key.size()) {
    std::size_t start = pos;
    char32_t cp = text::next_code_point(key, pos);
    if (text::is_uppercase(cp)) {
      if (!first) out += '-';
      for (char32_t c : text::lower_of(cp)) text::append_utf8(out, c);
    } else {
      out.append(key, start, pos - start);
    }
    first = false;
  }
  return out;
}

}  // namespace

std::string css_in_js_class_hash(std::string_view path, std::string_view text) {
  std::string input;
  input.reserve(path.size() + 1 + text.size());
  input += path;
  input += ':';
  input += text;
  return hash::short_hash(input);
}

std::string extract_css_templates(std::string_view input, std::string_view path, std::string& css, EditTrail* trail) {
  std::string text(input);
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find("css`", pos);
    if (hit == std::string::npos) break;
    auto close = text.find('`', hit + 4);
    if (close == std::string::npos) break;
    std::string_view style(text.data() + hit + 4, close - hit - 4);
    auto cls = "css-" + css_in_js_class_hash(path, style);
    append_template_rule(css, cls, style);
    auto replacement = quoted(cls);
    text.replace(hit, close + 1 - hit, replacement);
    if (trail) trail->replaced(hit, close + 1 - hit, replacement.size());
    pos = hit + replacement.size();
  }
  return text;
}

CssInJsResult extract_styled_components(std::string_view input, std::string_view path, StyledLibrary library,
                                        EditTrail* trail, bool css_templates) {
  CssInJsResult result;
  std::string text(input);
  // The component keeps its place and its props; only the CSS moves out, and
  // the generated class stays on the rendered element.
  auto with_class = [&](std::string_view callee, std::string_view cls) {
    if (library == StyledLibrary::Emotion) {
      if (callee.starts_with("styled(")) {
        // Styling an Emotion styled component folds it into the new one, which
        // renders the base element with the old styles but only its own target
        // class, so the old component's extracted rule would be lost. A copy
        // that Emotion does not see as its own is rendered as a component of
        // its own and adds its class itself.
        std::string_view args = callee.substr(7, callee.size() - 8);
        return fmt::format(
            "styled(((t) => t == null || t.__emotion_real !== t ? t : typeof t === \"function\" ? (p) => t(p) : "
            "Object.create(t))({}), {{ target: {} }})``",
            args, quoted(cls));
      }
      return fmt::format("styled({}, {{ target: {} }})``", quoted(callee.substr(7)), quoted(cls));
    }
    return fmt::format("{}.attrs({{ className: {} }})``", callee, quoted(cls));
  };
  // Tag form: styled.tag`…`.
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find("styled.", pos);
    if (hit == std::string::npos) break;
    std::size_t tag_start = hit + 7;
    if (tag_start >= text.size()) break;
    std::size_t tag_end = tag_start;
    while (tag_end < text.size()) {
      std::size_t next = tag_end;
      char32_t cp = text::next_code_point(text, next);
      if (!(cp == U'_' || text::is_alphabetic(cp) || text::is_numeric(cp))) break;
      tag_end = next;
    }
    auto open = text.find('`', tag_end);
    auto close = open == std::string::npos ? open : text.find('`', open + 1);
    // Without a complete template here, no later occurrence has one either.
    if (close == std::string::npos) break;
    std::string_view style(text.data() + open + 1, close - open - 1);
    // Only `styled.tag` directly followed by its template; interpolated CSS
    // depends on props at run time and is left to the library.
    if (open != tag_end || style.empty() || style.find("${") != std::string_view::npos) {
      pos = tag_end;
      continue;
    }
    auto cls = "sc-" + css_in_js_class_hash(path, style);
    append_template_rule(result.css, cls, style);
    auto replacement = with_class(std::string_view(text).substr(hit, tag_end - hit), cls);
    text.replace(hit, close + 1 - hit, replacement);
    if (trail) trail->replaced(hit, close + 1 - hit, replacement.size());
    pos = hit + replacement.size();
  }
  // Component form: styled(Component)`…`.
  pos = 0;
  while (true) {
    auto hit = text.find("styled(", pos);
    if (hit == std::string::npos) break;
    if (hit + 7 >= text.size()) break;
    auto paren = text.find(')', hit + 7);
    auto open = paren == std::string::npos ? paren : text.find('`', paren);
    auto close = open == std::string::npos ? open : text.find('`', open + 1);
    if (close == std::string::npos) break;  // nor for any later occurrence
    std::string_view style(text.data() + open + 1, close - open - 1);
    std::string_view callee(text.data() + hit, paren + 1 - hit);
    bool options = callee.find(',') != std::string_view::npos;  // Emotion's options argument
    if (open != paren + 1 || style.empty() || style.find("${") != std::string_view::npos ||
        (library == StyledLibrary::Emotion && options)) {
      pos = hit + 7;
      continue;
    }
    auto cls = "sc-" + css_in_js_class_hash(path, style);
    append_template_rule(result.css, cls, style);
    auto replacement = with_class(callee, cls);
    text.replace(hit, close + 1 - hit, replacement);
    if (trail) trail->replaced(hit, close + 1 - hit, replacement.size());
    pos = hit + replacement.size();
  }
  result.code = css_templates ? extract_css_templates(text, path, result.css, trail) : std::move(text);
  return result;
}

std::string split_css_in_js_args(std::string_view body, std::string_view selector) {
  std::string rule(selector);
  rule += " {\n";
  std::size_t pos = 0;
  while (pos <= body.size()) {
    auto cut = body.find_first_of(",\n", pos);
    auto piece = text::trim_white_space(body.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
    pos = cut == std::string_view::npos ? body.size() + 1 : cut + 1;
    auto colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    auto key = strip_quotes(text::trim_white_space(piece.substr(0, colon)), "'\"");
    auto value = strip_quotes(text::trim_white_space(piece.substr(colon + 1)), "'\"");
    while (!value.empty() && value.back() == ',') value.remove_suffix(1);
    if (key.empty()) continue;
    rule += "  ";
    rule += kebab_case(key);
    rule += ": ";
    rule += value;
    rule += ";\n";
  }
  rule += "}\n";
  return rule;
}

CssInJsResult extract_vanilla_extract(std::string_view input, std::string_view path, EditTrail* trail) {
  CssInJsResult result;
  std::string text(input);
  // Style objects.
  std::size_t pos = 0;
  std::size_t next_open = std::string::npos;
  while (true) {
    auto hit = text.find("style(", pos);
    if (hit == std::string::npos) break;
    // The next "{" is remembered until a replacement moves the text.
    if (next_open == std::string::npos || next_open < hit + 6) next_open = text.find('{', hit + 6);
    if (next_open == std::string::npos) break;  // no object after any later call either
    auto open = next_open;
    // The object must be inside this call: a ")" before the "{" means the
    // call has no style object (style(x)), and the brace belongs to later code.
    if (std::string_view(text).substr(hit + 6, open - hit - 6).find(')') != std::string_view::npos) {
      pos = hit + 6;
      continue;
    }
    auto close = matching_brace(text, open);
    if (!close) break;  // unbalanced: left as written
    std::string_view object(text.data() + open + 1, *close - open - 1);
    auto cls = "ve-" + css_in_js_class_hash(path, object);
    result.css += split_css_in_js_args(object, "." + cls);
    auto paren = text.find(')', *close);
    std::size_t end = paren == std::string::npos ? *close : paren;
    auto replacement = quoted(cls);
    text.replace(hit, end + 1 - hit, replacement);
    if (trail) trail->replaced(hit, end + 1 - hit, replacement.size());
    pos = hit + replacement.size();
    next_open = std::string::npos;
  }
  // Global styles.
  pos = 0;
  while (true) {
    auto hit = text.find("globalStyle(", pos);
    if (hit == std::string::npos) break;
    std::size_t args = hit + 12;
    auto sel_end = text.find(',', args);
    if (sel_end == std::string::npos) sel_end = text.find(')', args);
    if (sel_end == std::string::npos) sel_end = args;
    auto selector = strip_quotes(text::trim_white_space(std::string_view(text).substr(args, sel_end - args)), "\"'`");
    auto open = text.find('{', sel_end);
    if (open == std::string::npos) {
      pos = args;
      continue;
    }
    auto close = matching_brace(text, open);
    if (!close) break;
    std::string_view object(text.data() + open + 1, *close - open - 1);
    result.css += split_css_in_js_args(object, selector);
    auto paren = text.find(')', *close);
    std::size_t end = paren != std::string::npos ? paren : std::min(*close + 1, text.size() - 1);
    text.replace(hit, end + 1 - hit, "undefined");
    if (trail) trail->replaced(hit, end + 1 - hit, 9);
    pos = hit + 9;
  }
  result.code = std::move(text);
  return result;
}

namespace {

// Whether the source names one of the libraries below: one search for the styled package, one pass
// over the '@' bytes for the scoped ones.
bool may_import_css_in_js(std::string_view source) {
  if (text::contains(source, "styled-components")) return true;
  for (std::size_t at = source.find('@'); at != std::string_view::npos; at = source.find('@', at + 1)) {
    std::string_view rest = source.substr(at + 1);
    if (rest.starts_with("emotion/") || rest.starts_with("vanilla-extract/")) return true;
  }
  return false;
}

// Whether an import statement of `source` takes `name` from `module`
// (`import { css, Global } from '@emotion/react'`).
bool imports_name_from(std::string_view source, std::string_view name, std::string_view module) {
  for (char q : {'\'', '"'}) {
    const std::string quoted = std::string(1, q) + std::string(module) + q;
    for (std::size_t at = source.find(quoted); at != std::string_view::npos; at = source.find(quoted, at + 1)) {
      const std::size_t start = source.rfind("import", at);
      if (start == std::string_view::npos) continue;
      const std::string_view clause = source.substr(start, at - start);
      for (std::size_t k = clause.find(name); k != std::string_view::npos; k = clause.find(name, k + 1)) {
        auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
        if ((k == 0 || !ident(clause[k - 1])) && (k + name.size() >= clause.size() || !ident(clause[k + name.size()])))
          return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<CssInJsResult> extract_css_in_js(std::string_view text, std::string_view source, std::string_view path,
                                               EditTrail* trail) {
  auto has = [&](std::string_view s) { return text::contains(source, s); };
  // Installed packages are the libraries themselves (Emotion's own files
  // import from "@emotion/" and hold css`...` inside message strings): only
  // the project's code is extracted. Told by the path, before the source is searched.
  if (path.starts_with("node_modules/") || text::contains(path, "/node_modules/")) return std::nullopt;
  if (!may_import_css_in_js(source)) return std::nullopt;
  std::optional<CssInJsResult> result;
  EditTrail made;
  EditTrail* record = trail ? &made : nullptr;
  if ((has("styled.") || has("styled(")) && (has("from 'styled-components'") || has("from \"styled-components\""))) {
    // styled-components' own css makes a rule set to interpolate, not a class name.
    result = extract_styled_components(text, path, StyledLibrary::StyledComponents, record,
                                       !imports_name_from(source, "css", "styled-components"));
  } else if (has("from '@emotion/") || has("from \"@emotion/")) {
    CssInJsResult r;
    // @emotion/react's css gives styles for the css prop, <Global> and cx, not a class name: a
    // class name string there would be taken for CSS text and the rules would never apply.
    const bool class_css = !imports_name_from(source, "css", "@emotion/react");
    std::string first = class_css ? extract_css_templates(text, path, r.css, record) : std::string(text);
    auto second = extract_styled_components(first, path, StyledLibrary::Emotion, record, class_css);
    r.code = std::move(second.code);
    r.css += second.css;
    result = std::move(r);
  } else if (has("from '@vanilla-extract/") || has("from \"@vanilla-extract/")) {
    result = extract_vanilla_extract(text, path, record);
  }
  if (!result || result->css.empty()) return std::nullopt;
  if (trail) trail->append(std::move(made));
  return result;
}

}  // namespace vornel::transform
