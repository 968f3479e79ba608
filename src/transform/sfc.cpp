// Component blocks, the template parser, style scoping and the text escapes
// the component compilers share.
#include "transform/sfc.hpp"

#include "platform/text.hpp"

namespace vornel::transform {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Deeper markup than this is read as text: the parser and the compilers
// recurse once per level.
constexpr std::size_t kMaxElementDepth = 256;

bool tag_name_char(char32_t cp) { return cp == ':' || cp == '-' || text::is_alphanumeric(cp); }
// Vue's tags also name members of a binding: <Menu.Item>.
bool vue_tag_name_char(char32_t cp) { return cp == '.' || tag_name_char(cp); }

bool is_void_element(std::string_view tag) {
  static constexpr std::string_view names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                               "link", "meta", "param", "source", "track", "wbr"};
  for (auto n : names)
    if (n == tag) return true;
  return false;
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return pos_ >= s_.size(); }
  bool at(std::string_view lit) const { return s_.substr(pos_).starts_with(lit); }
  char peek() const { return s_[pos_]; }
  std::size_t pos() const { return pos_; }
  void set(std::size_t p) { pos_ = p < s_.size() ? p : s_.size(); }
  void advance(std::size_t n) { set(pos_ + n); }
  void step_cp() { text::next_code_point(s_, pos_); }
  void skip_white() {
    while (!done()) {
      std::size_t p = pos_;
      if (!text::is_white_space(text::next_code_point(s_, p))) break;
      pos_ = p;
    }
  }
  template <typename Pred>
  std::string_view take_while(Pred pred) {
    std::size_t start = pos_;
    while (!done()) {
      std::size_t p = pos_;
      if (!pred(text::next_code_point(s_, p))) break;
      pos_ = p;
    }
    return s_.substr(start, pos_ - start);
  }
  // Moves to just after the next `lit`, or to the end.
  void skip_past(std::string_view lit) {
    auto hit = s_.find(lit, pos_);
    set(hit == npos ? s_.size() : hit + lit.size());
  }
  std::string_view text() const { return s_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// An attribute name runs to white space, "/", ">", "=" or a quote; one written in braces
// ({handler}, {...props}) stays whole.
std::string_view read_attr_name(Cursor& c) {
  std::string_view s = c.text();
  std::size_t start = c.pos();
  if (c.peek() == '{') {
    auto close = s.find('}', start);
    c.set(close == npos ? s.size() : close + 1);
    return s.substr(start, c.pos() - start);
  }
  return c.take_while([](char32_t cp) {
    return !text::is_white_space(cp) && cp != '/' && cp != '>' && cp != '=' && cp != '"' && cp != '\'' && cp != '<';
  });
}

struct ParseState {
  TemplateParseOptions options;
  bool raw = false;  // inside a Vue template's <pre>: white space stays as written
};

void parse_nodes(Cursor& c, std::vector<TemplateNode>& out, std::size_t depth, const ParseState& st);

// At "<" followed by a tag name: the element, or nothing when the text ends inside its start tag.
std::optional<TemplateNode> parse_element(Cursor& c, std::string_view tag, std::size_t depth, const ParseState& st) {
  TemplateNode el;
  el.kind = TemplateNode::Kind::Element;
  el.tag = std::string(tag);
  el.offset = static_cast<std::size_t>(tag.data() - c.text().data()) - 1;
  while (true) {
    c.skip_white();
    if (c.done()) return std::nullopt;
    if (c.at("/>")) {
      c.advance(2);
      el.self_closing = true;
      return el;
    }
    if (c.peek() == '>') {
      c.advance(1);
      // Vue's templates keep their case: <Link> and <Input> are components with children.
      if (is_void_element(st.options.vue ? tag : text::to_lower(tag))) return el;
      if (st.options.vue && (tag == "pre" || tag == "textarea")) {
        // White space is content here, but for the line break right after the start tag.
        if (c.at("\r\n")) c.advance(2);
        else if (c.at("\n")) c.advance(1);
        if (tag == "textarea") {
          // Text up to the end tag, tags in it included.
          const std::size_t start = c.pos();
          c.set(c.text().find("</textarea", start));
          if (c.pos() > start) {
            TemplateNode text;
            text.text = std::string(c.text().substr(start, c.pos() - start));
            text.raw = true;
            text.offset = start;
            el.children.push_back(std::move(text));
          }
        } else {
          ParseState inner = st;
          inner.raw = true;
          parse_nodes(c, el.children, depth + 1, inner);
        }
      } else {
        parse_nodes(c, el.children, depth + 1, st);
      }
      if (st.options.vue) {
        std::string_view closing = c.at("</") ? c.text().substr(c.pos() + 2) : std::string_view();
        closing = closing.substr(0, std::min(closing.find_first_of(" \t\r\n/>"), closing.size()));
        el.end_tag_missing = closing != tag && text::to_lower(closing) != text::to_lower(tag);
      }
      if (c.at("</")) c.skip_past(">");
      return el;
    }
    const std::size_t name_at = c.pos();
    std::string_view name = read_attr_name(c);
    if (name.empty()) {
      // A character that can neither begin a name nor end the tag ("=", a lone "/", a quote).
      c.step_cp();
      continue;
    }
    c.skip_white();
    std::string value = "true";
    bool bare = true;
    std::size_t value_at = name_at;
    if (!c.done() && c.peek() == '=') {
      bare = false;
      c.advance(1);
      c.skip_white();
      std::string_view s = c.text();
      if (!c.done() && (c.peek() == '"' || c.peek() == '\'')) {
        char q = c.peek();
        std::size_t start = c.pos() + 1;
        value_at = start;
        auto close = s.find(q, start);
        value = std::string(s.substr(start, (close == npos ? s.size() : close) - start));
        c.set(close == npos ? s.size() : close + 1);
      } else {
        value_at = c.pos();
        value = std::string(c.take_while([](char32_t cp) { return !text::is_white_space(cp) && cp != '/' && cp != '>'; }));
      }
    }
    // Vue reads a value's character references before anything else, a directive's expression included.
    if (st.options.vue && !bare && value.find('&') != npos) value = decode_html_entities(value, true);
    el.attrs.push_back({std::string(name), std::move(value), bare, value_at, name_at});
  }
}

// Where the text that starts at `start` ends: the next "<" that opens a tag, a comment or an end
// tag (Vue: outside "{{ … }}"; a "<" that opens nothing is text), or the end.
std::size_t text_end(std::string_view s, std::size_t start, const ParseState& st) {
  std::size_t i = start;
  while (i < s.size()) {
    if (st.options.vue && s.compare(i, 2, "{{") == 0) {
      auto close = s.find("}}", i + 2);
      if (close != npos) {
        i = close + 2;
        continue;
      }
    }
    if (s[i] == '<') {
      if (!st.options.vue || i + 1 >= s.size()) return i;
      std::size_t p = i + 1;
      char32_t next = text::next_code_point(s, p);
      if (next == '/' || next == '!' || text::is_alphabetic(next)) return i;
    }
    ++i;
  }
  return s.size();
}

void parse_nodes(Cursor& c, std::vector<TemplateNode>& out, std::size_t depth, const ParseState& st) {
  while (true) {
    std::size_t white_from = c.pos();
    if (!st.raw) c.skip_white();
    const bool white = c.pos() != white_from;
    if (st.options.vue && white && !out.empty() && !out.back().is_text() && c.at("<") && !c.at("</") &&
        !c.at("<!--")) {
      // Between two elements: a space, unless the white space breaks the line.
      std::string_view run = c.text().substr(white_from, c.pos() - white_from);
      if (run.find('\n') == npos && run.find('\r') == npos) {
        TemplateNode space;
        space.text = " ";
        out.push_back(std::move(space));
      }
    }
    if (c.done() || c.at("</")) return;
    if (c.at("<!--")) {
      c.advance(4);
      c.skip_past("-->");
      continue;
    }
    if (c.peek() != '<' || (st.options.vue && text_end(c.text(), c.pos(), st) != c.pos())) {
      std::string_view s = c.text();
      std::size_t start = c.pos();
      c.set(st.options.vue ? text_end(s, start, st) : std::min(s.find('<', start), s.size()));
      std::string_view raw = s.substr(start, c.pos() - start);
      std::string_view t = st.raw ? raw : text::trim_white_space(raw);
      if (!t.empty()) {
        TemplateNode node;
        node.text = std::string(t);
        node.offset = start + static_cast<std::size_t>(t.data() - raw.data());
        node.raw = st.raw;
        node.space_before = white && !st.raw;
        node.space_after = !st.raw && text::trim_end_white_space(raw).size() != raw.size();
        out.push_back(std::move(node));
      }
      continue;
    }
    if (depth >= kMaxElementDepth) {
      // Up to the next end tag it is one text: as many nodes as tags would each
      // carry the names and indentation of this depth into the generated code.
      std::string_view s = c.text();
      const std::size_t start = c.pos() + 1;  // the "<" is dropped
      const std::size_t end = std::min(s.find("</", start), s.size());
      c.set(end);
      std::string_view t = text::trim_white_space(s.substr(start, end - start));
      if (!t.empty()) {
        TemplateNode node;
        node.text = std::string(t);
        node.offset = start + static_cast<std::size_t>(t.data() - (s.data() + start));
        out.push_back(std::move(node));
      }
      continue;
    }
    c.advance(1);
    std::string_view tag = c.take_while(st.options.vue ? vue_tag_name_char : tag_name_char);
    if (tag.empty()) continue;  // "a < b": only the "<" is dropped
    if (auto el = parse_element(c, tag, depth, st)) out.push_back(std::move(*el));
  }
}

// The position just before the trailing white space of s[from, to).
std::size_t trim_end_pos(std::string_view s, std::size_t from, std::size_t to) {
  return from + text::trim_end_white_space(s.substr(from, to - from)).size();
}

// One selector list (the text before a "{") with the attribute on each selector.
void scope_selector_list(std::string& out, std::string_view list, std::string_view attr) {
  std::size_t part_start = 0;
  int parens = 0;
  auto emit_part = [&](std::size_t end) {
    std::string_view part = list.substr(part_start, end - part_start);
    std::size_t body_end = trim_end_pos(list, part_start, end) - part_start;
    std::string_view body = part.substr(0, body_end);
    if (text::trim_white_space(body).empty()) {
      out += part;
      return;
    }
    // A pseudo-element ends the selector: the attribute goes before it.
    std::size_t insert = body.size();
    if (auto pe = body.rfind("::"); pe != npos && body.find_first_of(" >+~", pe) == npos) insert = pe;
    out += body.substr(0, insert);
    out += '[';
    out += attr;
    out += ']';
    out += body.substr(insert);
    out += part.substr(body_end);
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    char ch = list[i];
    if (ch == '(') ++parens;
    else if (ch == ')' && parens > 0) --parens;
    else if (ch == ',' && parens == 0) {
      emit_part(i);
      out += ',';
      part_start = i + 1;
    }
  }
  emit_part(list.size());
}

void scope_rule_line(std::string& out, std::string_view line, std::string_view attr) {
  std::size_t seg = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    if (ch == '}' || ch == ';') {
      out += line.substr(seg, i + 1 - seg);
      seg = i + 1;
    } else if (ch == '{') {
      std::size_t end = trim_end_pos(line, seg, i);
      scope_selector_list(out, line.substr(seg, end - seg), attr);
      out += " {";
      seg = i + 1;
    }
  }
  out += line.substr(seg);
}

bool is_keyframes_start(std::string_view trimmed) {
  return trimmed.starts_with("@keyframes") || trimmed.starts_with("@-webkit-keyframes") ||
         trimmed.starts_with("@-moz-keyframes");
}

}  // namespace

std::optional<std::string> extract_sfc_block(std::string_view text, std::string_view name) {
  std::string open = "<" + std::string(name);
  std::size_t start = text.find(open);
  if (start == npos) return std::nullopt;
  std::size_t gt = text.find('>', start);
  if (gt == npos) return std::nullopt;
  std::string close = "</" + std::string(name) + ">";
  std::size_t end = text.find(close, gt + 1);
  if (end == npos) return std::nullopt;
  return std::string(text::trim_white_space(text.substr(gt + 1, end - gt - 1)));
}

std::vector<TemplateNode> parse_template_nodes(std::string_view markup, TemplateParseOptions options) {
  std::vector<TemplateNode> out;
  Cursor c(markup);
  ParseState st{options};
  parse_nodes(c, out, 0, st);
  return out;
}

std::string scope_css_rules(std::string_view css, std::string_view attr) {
  std::string out;
  out.reserve(css.size() + css.size() / 4);
  int keyframes_depth = 0;  // > 0 inside the braces of a @keyframes rule
  std::size_t pos = 0;
  while (pos < css.size()) {
    std::size_t nl = css.find('\n', pos);
    std::string_view line = css.substr(pos, (nl == npos ? css.size() : nl) - pos);
    pos = nl == npos ? css.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = text::trim_start_white_space(line);
    bool in_keyframes = keyframes_depth > 0 || is_keyframes_start(trimmed);
    if (in_keyframes) {
      for (char ch : line) {
        if (ch == '{') ++keyframes_depth;
        else if (ch == '}' && keyframes_depth > 0) --keyframes_depth;
      }
      out += line;
    } else if (line.find('{') != npos && !trimmed.starts_with('@') && !trimmed.starts_with('}')) {
      scope_rule_line(out, line, attr);
    } else {
      out += line;
    }
    out += '\n';
  }
  return out;
}



namespace {

// One pass of paired marks: each "mark…mark" becomes open + inner + close.
std::string pair_pass(std::string s, std::string_view mark, std::string_view open, std::string_view close, bool escape) {
  std::size_t from = 0;
  while (true) {
    auto a = s.find(mark, from);
    if (a == npos) break;
    auto b = s.find(mark, a + mark.size());
    if (b == npos) break;
    std::string inner = s.substr(a + mark.size(), b - a - mark.size());
    if (escape) inner = text::html_escape(inner, text::HtmlEscape::JsxText);
    std::string repl = std::string(open) + inner + std::string(close);
    s.replace(a, b + mark.size() - a, repl);
    from = a + repl.size();
  }
  return s;
}

}  // namespace

std::string render_inline_markdown(std::string_view line) {
  std::string s = pair_pass(std::string(line), "**", "<strong>", "</strong>", false);
  s = pair_pass(std::move(s), "*", "<em>", "</em>", false);
  s = pair_pass(std::move(s), "`", "<code>", "</code>", true);
  std::size_t from = 0;
  while (true) {
    auto open = s.find('[', from);
    if (open == npos) break;
    auto mid = s.find("](", open);
    if (mid == npos) break;
    auto close = s.find(')', mid + 2);
    if (close == npos) break;
    std::string repl = "<a href=\"" + s.substr(mid + 2, close - mid - 2) + "\">" + s.substr(open + 1, mid - open - 1) + "</a>";
    s.replace(open, close + 1 - open, repl);
    from = open + repl.size();
  }
  return s;
}

}  // namespace vornel::transform
