#include "transform/text_passes.hpp"

#include <functional>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include "platform/cpu_features.hpp"
#ifdef VORNEL_WIDE_VECTORS
#include <immintrin.h>
#endif
#endif

#include "config/env.hpp"
#include "transform/css_in_js.hpp"
#include "transform/glob.hpp"
#include "platform/text.hpp"
#include "transform/js_text.hpp"
#include "transform/source_map.hpp"

extern char** environ;

namespace vornel::transform {
namespace {

namespace stdfs = std::filesystem;

using js::Tok;

// Where `tokens` show `name` (a name or a chain such as process.env.NODE_ENV)
// used as a value in code: whole tokens, not the front of a longer name, and
// no "." or "?." before it (a.process.env is another object's member).
std::vector<std::size_t> code_references(const CodeTokens& tokens, std::string_view text, std::string_view name) {
  auto hits = tokens.find(text, name);
  if (!name.empty() && is_ident_char(name.front())) {
    std::erase_if(hits, [&](std::size_t hit) {
      auto k = tokens.kind(static_cast<std::ptrdiff_t>(*tokens.starting_at(hit)) - 1);
      return k == Tok::Dot || k == Tok::QuestionDot;
    });
  }
  return hits;
}

// Whether the reference spanning tokens [first, last] is written to: an
// assignment's or update's operand, or deleted.
bool written_to(const CodeTokens& tokens, std::size_t first, std::size_t last) {
  auto before = tokens.kind(static_cast<std::ptrdiff_t>(first) - 1);
  if (before == Tok::PlusPlus || before == Tok::MinusMinus || before == Tok::KwDelete) return true;
  return is_assignment_operator(tokens.kind(static_cast<std::ptrdiff_t>(last) + 1));
}

// The kind of the bracket that encloses token `i` ("{", "[", "(" or a
// template's "${"); Eof at the top level.
Tok enclosing_bracket(const CodeTokens& tokens, std::size_t i) {
  int depth = 0;
  for (std::size_t k = i; k-- > 0;) {
    Tok t = tokens.kind(static_cast<std::ptrdiff_t>(k));
    if (t == Tok::RBrace || t == Tok::RBracket || t == Tok::RParen || t == Tok::TemplateTail) ++depth;
    else if (t == Tok::LBrace || t == Tok::LBracket || t == Tok::LParen || t == Tok::TemplateHead) {
      if (depth == 0) return t;
      --depth;
    }
  }
  return Tok::Eof;
}

// Whether the name at token `i` is no reference but a property key of an
// object (`{ NAME: v }`) or a parameter (`function f(NAME)`, `m(a, NAME) {`,
// `(NAME) =>`, `NAME =>`, `catch (NAME)`).
bool key_or_parameter(const CodeTokens& tokens, std::string_view text, std::size_t i) {
  const auto at = static_cast<std::ptrdiff_t>(i);
  const Tok before = tokens.kind(at - 1), after = tokens.kind(at + 1);
  if (after == Tok::Arrow) return true;
  if ((before == Tok::LBrace || before == Tok::Comma) && after == Tok::Colon)
    return enclosing_bracket(tokens, i) == Tok::LBrace;
  if ((before != Tok::LParen && before != Tok::Comma) || (after != Tok::Comma && after != Tok::RParen)) return false;
  // The parentheses around the name, and what follows them.
  std::ptrdiff_t open = -1;
  for (std::ptrdiff_t k = at - 1, depth = 0; k >= 0 && open < 0; --k) {
    Tok t = tokens.kind(k);
    if (t == Tok::RBrace || t == Tok::RBracket || t == Tok::RParen || t == Tok::TemplateTail) ++depth;
    else if (t == Tok::LBrace || t == Tok::LBracket || t == Tok::LParen || t == Tok::TemplateHead) {
      if (depth == 0) {
        if (t != Tok::LParen) return false;
        open = k;
      }
      --depth;
    }
  }
  if (open < 0) return false;
  std::ptrdiff_t close = -1;
  const auto count = static_cast<std::ptrdiff_t>(tokens.items().size());
  for (std::ptrdiff_t k = open + 1, depth = 0; k < count && close < 0; ++k) {
    Tok t = tokens.kind(k);
    if (t == Tok::LBrace || t == Tok::LBracket || t == Tok::LParen || t == Tok::TemplateHead) ++depth;
    else if (t == Tok::RBrace || t == Tok::RBracket || t == Tok::RParen || t == Tok::TemplateTail) {
      if (depth == 0) close = k;
      --depth;
    }
  }
  if (close < 0) return false;
  const Tok next = tokens.kind(close + 1);
  if (next == Tok::Arrow) return true;
  if (next != Tok::LBrace) return false;
  // A body follows: the parentheses belong to a function, a method or a catch
  // clause, not to `if`, `while`, `for`, `switch`, `with` or a class heritage call.
  const Tok head = tokens.kind(open - 1);
  if (head == Tok::KwFunction || head == Tok::KwCatch) return true;
  if (!is_word(head) || is_keyword(head)) return false;
  const Tok lead = tokens.kind(open - 2);
  if (lead == Tok::KwFunction || lead == Tok::Star || lead == Tok::LBrace || lead == Tok::RBrace || lead == Tok::Comma ||
      lead == Tok::Semi)
    return true;
  if (lead != Tok::Identifier) return false;
  const auto& item = tokens.items()[static_cast<std::size_t>(open - 2)];
  std::string_view word = text.substr(item.start, item.end - item.start);
  return word == "static" || word == "get" || word == "set" || word == "async";
}

std::string_view token_text(std::string_view text, const CodeTokens::Item& t) {
  return text.substr(t.start, t.end - t.start);
}

const std::string* env_lookup(const EnvPairs& env, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : env) {
    if (k == name) found = &v;  // a later entry replaces an earlier one
  }
  return found;
}

// Longest names first, so a name that begins another one never rewrites the
// front of the longer reference.
std::vector<const std::pair<std::string, std::string>*> longest_first(const EnvPairs& pairs) {
  std::vector<const std::pair<std::string, std::string>*> order;
  order.reserve(pairs.size());
  for (const auto& p : pairs) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  return order;
}

// The edits applied, and recorded when a trail is kept.
std::string apply_recorded(std::string_view text, const std::vector<CodeEdit>& edits, EditTrail* trail) {
  if (trail) trail->replaced(edits);
  return apply_edits(text, edits);
}

}  // namespace

EnvPairs process_environment() {
  EnvPairs out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

namespace {

bool is_js_number_literal(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
  if (v.substr(i) == "Infinity") return true;
  std::size_t int_start = i;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
  std::size_t int_digits = i - int_start;
  // A leading zero before more digits is a legacy octal literal, which module
  // code rejects.
  if (int_digits > 1 && v[int_start] == '0') return false;
  std::size_t frac_digits = 0;
  if (i < v.size() && v[i] == '.') {
    ++i;
    std::size_t f = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    frac_digits = i - f;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
    std::size_t e = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    if (i == e) return false;
  }
  return i == v.size();
}

std::size_t skip_ws(std::string_view text, std::size_t i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

bool has_word(std::string_view text, std::string_view word) {
  std::size_t pos = 0;
  while ((pos = text.find(word, pos)) != std::string_view::npos) {
    bool left = pos == 0 || !is_ident_char(text[pos - 1]);
    std::size_t end = pos + word.size();
    bool right = end == text.size() || !is_ident_char(text[end]);
    if (left && right) return true;
    pos = end;
  }
  return false;
}

// A block whose statements would change meaning outside their braces.
bool declares_block_bindings(std::string_view inner) {
  return has_word(inner, "let") || has_word(inner, "const") || has_word(inner, "class") ||
         has_word(inner, "function");
}

// One round over the text: every "if (false)" / "if (true)" statement of a
// statement list whose block (and else block) is braced, outside the ones an
// earlier fold of the round takes in.
std::vector<CodeEdit> fold_round(std::string_view text, std::string_view marker, bool keep_first) {
  std::vector<CodeEdit> edits;
  CodeTokens tokens(text);
  const auto& items = tokens.items();
  std::size_t taken_to = 0;
  const Tok value = keep_first ? Tok::KwTrue : Tok::KwFalse;
  for (std::size_t i = 0; i + 4 < items.size(); ++i) {
    if (items[i].kind != Tok::KwIf || items[i].start < taken_to) continue;
    if (tokens.kind(i + 1) != Tok::LParen || tokens.kind(i + 2) != value || tokens.kind(i + 3) != Tok::RParen)
      continue;
    if (text.compare(items[i].start, marker.size(), marker) != 0) continue;
    // Only a statement of a list (what precedes is the start, ";", "{" or "}"):
    // not the body of another statement, an else branch or a label.
    auto before = tokens.kind(static_cast<std::ptrdiff_t>(i) - 1);
    if (before != Tok::Eof && before != Tok::Semi && before != Tok::LBrace && before != Tok::RBrace) continue;
    auto first_close = tokens.matching_brace(i + 4);
    if (!first_close) continue;
    std::size_t end = *first_close;
    std::optional<std::size_t> second_open, second_close;
    if (tokens.kind(end + 1) == Tok::KwElse) {
      second_close = tokens.matching_brace(end + 2);
      if (!second_close) continue;  // else if / else without braces: left alone
      second_open = end + 2;
      end = *second_close;
    }
    // The kept statements stay where they are: what goes before and after
    // them is cut, so that nothing else of the text moves.
    const std::size_t from_if = items[i].start, to_end = items[end].end;
    std::optional<std::size_t> open = keep_first ? std::optional<std::size_t>(i + 4) : second_open;
    if (!open) {
      edits.push_back({from_if, to_end - from_if, {}});
    } else {
      std::size_t close = keep_first ? *first_close : *second_close;
      std::size_t from = items[*open].start, to = items[close].start;
      std::string_view inner = text.substr(from + 1, to - from - 1);
      std::size_t keep_from = from, keep_to = to + 1;
      if (!declares_block_bindings(inner)) {
        std::string_view trimmed = trim_ascii(inner);
        keep_from = trimmed.empty() ? from + 1 : static_cast<std::size_t>(trimmed.data() - text.data());
        keep_to = keep_from + trimmed.size();
      }
      edits.push_back({from_if, keep_from - from_if, {}});
      if (keep_to < to_end) edits.push_back({keep_to, to_end - keep_to, {}});
    }
    taken_to = to_end;
  }
  return edits;
}

std::string fold_loop(std::string text, std::string_view marker, bool keep_first, EditTrail* trail) {
  // Folded contents may hold further markers: rounds until none folds.
  while (text::contains(text, marker)) {
    auto edits = fold_round(text, marker, keep_first);
    if (edits.empty()) break;
    text = apply_recorded(text, edits, trail);
  }
  return text;
}

// A relative path normalised lexically, "/"-separated; nothing when it climbs
// above its start.
std::optional<std::string> normalized_inside(const stdfs::path& p) {
  auto text = p.lexically_normal().generic_string();
  if (text == "." || text == "./") return std::string();
  if (text == ".." || text.starts_with("../")) return std::nullopt;
  return text;
}

// The "/"-separated path of `p` relative to `root`, when `p` lies under it.
std::optional<std::string> root_relative(const stdfs::path& p, const stdfs::path& root) {
  auto base = root.lexically_normal();
  auto full = (p.is_absolute() ? p : root / p).lexically_normal();
  auto rel = full.lexically_relative(base);
  if (rel.empty()) return std::nullopt;
  auto text = rel.generic_string();
  if (text == "." ) return std::string();
  if (text == ".." || text.starts_with("../")) return std::nullopt;
  return text;
}

}  // namespace

bool is_worker_module(std::string_view path, std::string_view source) {
  return path.find(".worker.") != std::string_view::npos || text::contains(source, "new Worker(new URL(");
}

std::string scalar_literal(std::string_view value) {
  if (value == "true" || value == "false" || value == "NaN" || is_js_number_literal(value)) return std::string(value);
  return text::js_string_literal(value);
}

std::string replace_import_meta_env(std::string text, const EnvPairs& env, const std::vector<std::string>& prefixes,
                                    EditTrail* trail) {
  if (!text::contains(text, "import.meta.env")) return text;
  auto flag = [&](std::string_view name) {
    const auto* v = env_lookup(env, name);
    return std::string(v && *v == "true" ? "true" : "false");
  };
  const std::string* mode = env_lookup(env, "VORNEL_MODE");
  // What each name the module may see reads as: the built-in names, then the
  // selected variables (a later entry of the map replaces an earlier one).
  EnvPairs values = {{"MODE", mode ? text::js_string_literal(*mode) : std::string("\"development\"")},
                     {"DEV", flag("VORNEL_DEV")},
                     {"PROD", flag("VORNEL_PROD")},
                     {"SSR", "false"}};
  for (const auto& [k, v] : env) {
    if (!config::env_name_selected(k, prefixes) || env_lookup(env, k) != &v) continue;
    if (k == "VORNEL_DEV" || k == "VORNEL_PROD") values.emplace_back(k, flag(k));
    else values.emplace_back(k, text::js_string_literal(v));
  }
  for (std::string_view k : {"VORNEL_DEV", "VORNEL_PROD"}) {
    if (!env_lookup(values, k)) values.emplace_back(std::string(k), flag(k));
  }
  if (mode && !env_lookup(values, "VORNEL_MODE")) values.emplace_back("VORNEL_MODE", text::js_string_literal(*mode));
  // The object itself: those names and nothing else.
  std::string object = "({";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (env_lookup(values, values[i].first) != &values[i].second) continue;
    if (object.size() > 2) object += ',';
    object += text::js_string_literal(values[i].first) + ':' + values[i].second;
  }
  object += "})";

  CodeTokens tokens(text);
  const auto& items = tokens.items();
  std::vector<CodeEdit> edits;
  for (std::size_t hit : code_references(tokens, text, "import.meta.env")) {
    std::size_t env_token = *tokens.ending_at(hit + 15);
    std::size_t last = env_token;
    const std::string* value = nullptr;
    std::string_view name;
    if (tokens.kind(env_token + 1) == Tok::Dot && is_word(tokens.kind(env_token + 2))) {
      last = env_token + 2;
      name = token_text(text, items[last]);
      value = env_lookup(values, name);
    }
    if (written_to(tokens, *tokens.starting_at(hit), last)) {
      // An assignment keeps its target but writes to a plain object.
      if (is_assignment_operator(tokens.kind(env_token + 1))) continue;
      edits.push_back({hit, 15, object});
    } else if (name.empty()) {
      edits.push_back({hit, 15, object});
    } else {
      // A name the prefix does not select (or that is not set) reads as undefined.
      edits.push_back({hit, items[last].end - hit, value ? *value : std::string("undefined")});
    }
  }
  return apply_recorded(text, edits, trail);
}

std::string replace_process_env(std::string text, bool production, const EnvPairs& process_env,
                                const std::vector<std::string>& prefixes, EditTrail* trail, std::string_view mode) {
  if (!text::contains(text, "process.env")) return text;
  CodeTokens tokens(text);
  const auto& items = tokens.items();
  const std::vector<std::size_t> hits = code_references(tokens, text, "process.env");
  // A production page has no `process`: what is left of process.env reads as an
  // empty object, as it does with other bundlers, instead of throwing a
  // ReferenceError when the module runs. A module that writes into process.env
  // expects a real one (a polyfill) and keeps all of it.
  bool empty_object = production;
  for (std::size_t i = 0; i < hits.size() && empty_object; ++i) {
    const std::size_t first = *tokens.starting_at(hits[i]), env_token = *tokens.ending_at(hits[i] + 11);
    std::size_t last = env_token;
    if (tokens.kind(env_token + 1) == Tok::Dot && is_word(tokens.kind(env_token + 2))) {
      last = env_token + 2;
    } else if (tokens.kind(env_token + 1) == Tok::LBracket) {
      // The member's closing bracket.
      int depth = 0;
      for (std::size_t k = env_token + 1; k < items.size(); ++k) {
        Tok t = tokens.kind(static_cast<std::ptrdiff_t>(k));
        if (t == Tok::LBracket || t == Tok::LParen || t == Tok::LBrace || t == Tok::TemplateHead) ++depth;
        else if ((t == Tok::RBracket || t == Tok::RParen || t == Tok::RBrace || t == Tok::TemplateTail) && --depth == 0) {
          last = k;
          break;
        }
      }
    }
    if (written_to(tokens, first, env_token) || written_to(tokens, first, last)) empty_object = false;
  }
  std::vector<CodeEdit> edits;
  for (std::size_t hit : hits) {
    std::size_t env_token = *tokens.ending_at(hit + 11);
    std::string literal;
    bool named = tokens.kind(env_token + 1) == Tok::Dot && is_word(tokens.kind(env_token + 2)) &&
                 items[env_token + 1].start == items[env_token].end &&
                 items[env_token + 2].start == items[env_token + 1].end;
    std::size_t last = named ? env_token + 2 : env_token;
    if (named && !written_to(tokens, *tokens.starting_at(hit), last)) {
      std::string_view name = token_text(text, items[last]);
      if (name == "NODE_ENV") {
        literal = !mode.empty() ? text::js_string_literal(mode) : production ? "\"production\"" : "\"development\"";
      } else if (config::env_name_selected(name, prefixes)) {
        if (const std::string* value = env_lookup(process_env, name)) literal = scalar_literal(*value);
      }
    }
    if (!literal.empty()) edits.push_back({hit, items[last].end - hit, std::move(literal)});
    else if (empty_object) edits.push_back({hit, 11, "({})"});
  }
  return apply_recorded(text, edits, trail);
}

std::string fold_constant_conditions(std::string text, EditTrail* trail) {
  if (!text::contains(text, "if (")) return text;
  text = fold_loop(std::move(text), "if (false)", false, trail);
  return fold_loop(std::move(text), "if (true)", true, trail);
}

std::string apply_defines(std::string text, const EnvPairs& define, EditTrail* trail) {
  bool any = false;
  for (const auto& [k, v] : define) any = any || (!k.empty() && text::contains(text, k));
  if (!any) return text;
  CodeTokens tokens(text);
  const auto& items = tokens.items();
  std::vector<CodeEdit> edits;
  // Longest keys first: a key that begins another one never takes the front of it.
  for (const auto* entry : longest_first(define)) {
    const auto& [key, value] = *entry;
    if (key.empty() || env_lookup(define, key) != &value) continue;
    std::string literal;
    if (value.empty()) literal = "\"\"";
    else if (value.front() == '"' || value.front() == '\'') literal = value;
    else literal = scalar_literal(value);
    for (std::size_t hit : code_references(tokens, text, key)) {
      std::size_t first = *tokens.starting_at(hit), last = *tokens.ending_at(hit + key.size());
      if (written_to(tokens, first, last)) continue;
      auto before = tokens.kind(static_cast<std::ptrdiff_t>(first) - 1);
      // A name being declared is not a use of it.
      if (first == last && (before == Tok::KwVar || before == Tok::KwConst || before == Tok::KwFunction ||
                            before == Tok::KwClass || (before == Tok::Identifier &&
                                                       token_text(text, items[first - 1]) == "let")))
        continue;
      if (first == last && key_or_parameter(tokens, text, first)) continue;
      auto after = tokens.kind(static_cast<std::ptrdiff_t>(last) + 1);
      std::string replacement = literal;
      // Shorthand property { KEY } keeps its name.
      if (first == last && (before == Tok::LBrace || before == Tok::Comma) &&
          (after == Tok::RBrace || after == Tok::Comma) && enclosing_bracket(tokens, first) == Tok::LBrace)
        replacement = key + ": " + literal;
      edits.push_back({hit, key.size(), std::move(replacement)});
    }
  }
  std::stable_sort(edits.begin(), edits.end(), [](const CodeEdit& a, const CodeEdit& b) { return a.offset < b.offset; });
  // Where two keys take the same text, the longer one (found first) holds.
  std::vector<CodeEdit> kept;
  for (auto& e : edits) {
    if (!kept.empty() && e.offset < kept.back().offset + kept.back().length) continue;
    kept.push_back(std::move(e));
  }
  return apply_recorded(text, kept, trail);
}

bool looks_like_jsx_component(std::string_view source) {
  if (source.find('<') == std::string_view::npos) return false;
  if (source.find("/>") == std::string_view::npos && source.find("</") == std::string_view::npos) return false;
  if (source.find("function App") != std::string_view::npos || source.find("function Component") != std::string_view::npos ||
      source.find("export default function") != std::string_view::npos)
    return true;
  return source.find("=>") != std::string_view::npos && source.find("return") != std::string_view::npos;
}

namespace {

bool ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

std::string_view take_ident(std::string_view s) {
  std::size_t n = 0;
  if (n < s.size() && ident_start(s[n])) ++n;
  else return {};
  while (n < s.size() && ident_char(s[n])) ++n;
  return s.substr(0, n);
}

bool component_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t pos = 0;
  return text::is_uppercase(text::next_code_point(name, pos));
}

// The text of the balanced parentheses that open at s[0] ("(0)"), or nothing.
std::string_view parenthesized(std::string_view s) {
  if (s.empty() || s[0] != '(') return {};
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    else if (s[i] == ')' && --depth == 0) return s.substr(0, i + 1);
    else if (s[i] == '\n') return {};
  }
  return {};
}

// The hook calls of a component body as the refresh runtime compares them:
// a change of the list (or of a state's initial value) remounts instead of
// keeping the state.
std::string hook_signature(std::string_view body) {
  std::string key;
  for (std::size_t at = body.find("use"); at != std::string_view::npos; at = body.find("use", at + 3)) {
    if (at > 0 && (ident_char(body[at - 1]) && !(at >= 6 && body.substr(at - 6, 6) == "React."))) continue;
    std::string_view name = take_ident(body.substr(at));
    if (name.size() < 4 || !(name[3] >= 'A' && name[3] <= 'Z')) continue;
    std::size_t after = at + name.size();
    if (after >= body.size() || body[after] != '(') continue;
    // The declared binding in front of the call on its line ("[n, setN]").
    auto line_start = body.rfind('\n', at);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::string_view before = text::trim_white_space(body.substr(line_start, at - line_start));
    if (before.ends_with("React.")) before = text::trim_white_space(before.substr(0, before.size() - 6));
    std::string_view binding;
    if (before.ends_with('=')) {
      before = text::trim_white_space(before.substr(0, before.size() - 1));
      for (std::string_view kw : {"const ", "let ", "var "})
        if (auto k = before.find(kw); k != std::string_view::npos) before = before.substr(k + kw.size());
      binding = before;
    }
    if (!key.empty()) key += '\n';
    key += name;
    key += '{';
    key += binding;
    if (name == "useState" || name == "useReducer") key += parenthesized(body.substr(after));
    key += '}';
  }
  return key;
}

}  // namespace

std::vector<RefreshComponent> refresh_components(std::string_view text) {
  std::vector<RefreshComponent> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    // Declarations of the module's top level only: the printer indents the rest.
    std::string_view d = line;
    for (std::string_view prefix : {"export default ", "export "})
      if (d.starts_with(prefix)) {
        d.remove_prefix(prefix.size());
        break;
      }
    if (d.starts_with("async ")) d.remove_prefix(6);
    std::string_view name;
    if (d.starts_with("function ")) {
      d.remove_prefix(9);
      if (d.starts_with('*')) d = {};
      name = take_ident(text::trim_start_white_space(d));
    } else {
      for (std::string_view kw : {"const ", "let ", "var "}) {
        if (!d.starts_with(kw)) continue;
        std::string_view rest = d.substr(kw.size());
        std::string_view id = take_ident(rest);
        rest = text::trim_start_white_space(rest.substr(id.size()));
        if (!rest.starts_with('=') || rest.starts_with("==")) break;
        rest = text::trim_start_white_space(rest.substr(1));
        // A function, or a component made by memo() or forwardRef().
        bool fn = rest.starts_with('(') || rest.starts_with("function") || rest.starts_with("async") ||
                  rest.find("=>") != std::string_view::npos;
        for (std::string_view wrap : {"memo(", "React.memo(", "forwardRef(", "React.forwardRef("})
          fn = fn || rest.starts_with(wrap);
        if (fn) name = id;
        break;
      }
    }
    if (component_name(name)) {
      // The body runs to the next line of the top level that closes it.
      std::size_t body_end = end;
      if (!line.ends_with(';') && !line.ends_with('}')) {
        auto close = text.find("\n}", end);
        body_end = close == std::string_view::npos ? text.size() : close + 2;
      }
      std::string_view body = text.substr(pos, body_end - pos);
      if (std::none_of(out.begin(), out.end(), [&](const RefreshComponent& c) { return c.name == name; }))
        out.push_back({std::string(name), hook_signature(body)});
      next = std::max(next, std::min(text.size(), body_end));
    }
    pos = next;
  }
  return out;
}

namespace {

// Whether a line of the code begins with an export statement.
bool has_export_statement(std::string_view code) {
  for (std::size_t at = code.find("export"); at != std::string_view::npos; at = code.find("export", at + 6)) {
    std::size_t b = at;
    while (b > 0 && (code[b - 1] == ' ' || code[b - 1] == '\t')) --b;
    if (b > 0 && code[b - 1] != '\n' && code[b - 1] != ';' && code[b - 1] != '}') continue;
    const char next = at + 6 < code.size() ? code[at + 6] : '\0';
    if (next == ' ' || next == '{' || next == '*' || next == '\t' || next == '\n') return true;
  }
  return false;
}

}  // namespace

std::string fast_refresh_footer(const std::vector<RefreshComponent>& components, std::string_view path) {
  if (components.empty()) return {};
  std::string out = "\n\n";
  out += "// React Fast Refresh \xE2\x80\x94 injected by Vornel\n";
  out += "if (import.meta.hot && typeof window !== 'undefined' && window.__vornel_react_refresh) {\n";
  out += "  const $RefreshRuntime$ = window.__vornel_react_refresh;\n";
  out += "  const $RefreshReg$ = (type, id) => $RefreshRuntime$.register(type, " + text::js_string_literal(path) +
         " + ' ' + id);\n";
  out += "  const $RefreshSig$ = $RefreshRuntime$.createSignatureFunctionForTransform;\n";
  for (const auto& c : components) {
    if (!c.hooks.empty()) out += "  $RefreshSig$()(" + c.name + ", " + text::js_string_literal(c.hooks) + ");\n";
    out += "  $RefreshReg$(" + c.name + ", " + text::js_string_literal(c.name) + ");\n";
  }
  out += "}\n";
  out += "if (import.meta.hot) {\n";
  // The module's own exports, which its next version is compared with.
  out += "  const $RefreshHot$ = import.meta.hot;\n";
  out += "  import(import.meta.url).then((m) => { $RefreshHot$.__vornel_exports = m; }, () => {});\n";
  out += "  import.meta.hot.accept((next) => {\n";
  out += "    if (typeof window !== 'undefined' && window.__vornel_react_refresh_update) "
         "window.__vornel_react_refresh_update(import.meta.hot, next);\n";
  out += "    else import.meta.hot.invalidate();\n";
  out += "  });\n";
  out += "}\n";
  return out;
}

std::string rewrite_worker_urls(std::string text, std::string_view path, const stdfs::path& root, EditTrail* trail) {
  // The module's directory relative to the root; no rewriting for a module
  // outside the root.
  std::optional<std::string> module_dir;
  {
    stdfs::path p(path.empty() ? std::string_view("index.js") : path);
    module_dir = root_relative(p.parent_path().empty() ? stdfs::path(".") : p.parent_path(), root);
  }
  for (std::string_view needle : {std::string_view("new Worker(new URL("), std::string_view("new SharedWorker(new URL("),}) {
    std::string_view ctor = needle.substr(0, needle.size() - 9);  // without "(new URL("
    std::size_t pos = 0;
    while (true) {
      std::size_t p = text.find(needle, pos);
      if (p == std::string::npos) break;
      std::size_t q = p + needle.size();
      pos = q;
      if (q >= text.size() || (text[q] != '"' && text[q] != '\'')) continue;
      char quote = text[q];
      std::size_t close = text.find(quote, q + 1);
      if (close == std::string::npos) continue;
      std::string_view specifier(text.data() + q + 1, close - q - 1);
      if (specifier.find('\\') != std::string_view::npos) continue;
      // Only ", import.meta.url" may stand between the string and the ")" of new URL.
      std::size_t k = skip_ws(text, close + 1);
      if (k >= text.size() || text[k] != ',') continue;
      k = skip_ws(text, k + 1);
      if (text.compare(k, 15, "import.meta.url") != 0) continue;
      k = skip_ws(text, k + 15);
      if (k >= text.size() || text[k] != ')') continue;
      std::size_t url_close = k;
      k = skip_ws(text, k + 1);
      if (k >= text.size() || (text[k] != ')' && text[k] != ',')) continue;
      if (!module_dir || specifier.empty()) continue;
      // The worker module's root-relative path, served with a ".js" name.
      std::string_view rest = specifier;
      stdfs::path target;
      if (rest.front() == '/') {
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        target = stdfs::path(std::string(rest));
      } else {
        target = stdfs::path(*module_dir) / std::string(rest);
      }
      auto rel = normalized_inside(target);
      if (!rel || rel->empty()) continue;
      stdfs::path served(*rel);
      served.replace_extension(".js");
      std::string url = "/" + served.generic_string();
      std::string replacement = std::string(ctor) + "(" + text::js_string_literal(url);
      text.replace(p, url_close + 1 - p, replacement);
      if (trail) trail->replaced(p, url_close + 1 - p, replacement.size());
      pos = p + replacement.size();
    }
  }
  return text;
}

namespace {

// Which of `import.meta.env`, `import.meta.glob` and `import(` the text holds, from one scan for
// "import" (a module names it at each of its imports, seldom elsewhere).
struct ImportForms {
  bool meta_env = false, meta_glob = false, call = false;
};

ImportForms import_forms(std::string_view text) {
  ImportForms f;
  for (std::size_t at = text::find(text, "import", 0); at != std::string_view::npos;
       at = text::find(text, "import", at + 1)) {
    const std::string_view rest = text.substr(at + 6);
    if (rest.starts_with(".meta.env")) f.meta_env = true;
    else if (rest.starts_with(".meta.glob")) f.meta_glob = true;
    else if (rest.starts_with("(")) f.call = true;
    if (f.meta_env && f.meta_glob && f.call) break;
  }
  return f;
}

// Whether the text holds `if (false)` or `if (true)`, from one scan for "if (".
bool has_constant_condition(std::string_view text) {
  for (std::size_t at = text::find(text, "if (", 0); at != std::string_view::npos; at = text::find(text, "if (", at + 1)) {
    const std::string_view rest = text.substr(at + 4);
    if (rest.starts_with("false)") || rest.starts_with("true)")) return true;
  }
  return false;
}

}  // namespace

namespace {

// Looks at the place `i` of `text`, where a marker's first two bytes stand ("im", "if", "pr", "__"),
// for the whole marker.
void printed_marker_at(std::string_view text, std::size_t i, PrintedMarkers& f) {
  // Whether the text has `word` at `i` (compared in place: the words are a few bytes each).
  auto has = [&]<std::size_t N>(std::size_t at, const char (&word)[N]) {
    return at <= text.size() && text.size() - at >= N - 1 && std::memcmp(text.data() + at, word, N - 1) == 0;
  };
  if (text[i] == 'i') {
    if (has(i, "import")) {
      if (has(i + 6, ".meta.env")) f.meta_env = true;
      else if (has(i + 6, ".meta.glob")) f.meta_glob = true;
      else if (has(i + 6, "(")) f.call = true;
    } else if (has(i, "if (")) {
      if (has(i + 4, "false)") || has(i + 4, "true)")) f.constant_condition = true;
    }
  } else if (text[i] == 'p') {
    if (has(i, "process.env")) f.process_env = true;
  } else if (has(i, "__VUE_")) {
    f.vue_flag = true;
  }
}

#ifdef VORNEL_WIDE_VECTORS
// The 64-byte blocks of find_printed_markers on a processor with AVX-512; returns where it stopped.
// A place is looked at when its first three bytes are a marker's ("imp", "if ", "pro", "__V"):
// printed code has "if (" and "pr" words everywhere.
[[gnu::target(VORNEL_WIDE_VECTORS_TARGET)]] std::size_t printed_markers_wide(std::string_view text,
                                                                            PrintedMarkers& f) {
  const char* h = text.data();
  const std::size_t n = text.size();
  const __m512i i_ = _mm512_set1_epi8('i'), m_ = _mm512_set1_epi8('m'), p_ = _mm512_set1_epi8('p'),
                f_ = _mm512_set1_epi8('f'), blank = _mm512_set1_epi8(' '), r_ = _mm512_set1_epi8('r'),
                o_ = _mm512_set1_epi8('o'), u_ = _mm512_set1_epi8('_'), v_ = _mm512_set1_epi8('V');
  std::size_t i = 0;
  for (; i + 66 <= n; i += 64) {
    const __m512i a = _mm512_loadu_si512(h + i);
    const __m512i b = _mm512_loadu_si512(h + i + 1);
    const __m512i c = _mm512_loadu_si512(h + i + 2);
    const __mmask64 im = _mm512_cmpeq_epi8_mask(b, m_) & _mm512_cmpeq_epi8_mask(c, p_);
    const __mmask64 if_ = _mm512_cmpeq_epi8_mask(b, f_) & _mm512_cmpeq_epi8_mask(c, blank);
    const __mmask64 pro = _mm512_cmpeq_epi8_mask(b, r_) & _mm512_cmpeq_epi8_mask(c, o_);
    const __mmask64 vue = _mm512_cmpeq_epi8_mask(b, u_) & _mm512_cmpeq_epi8_mask(c, v_);
    const __mmask64 hit = (_mm512_cmpeq_epi8_mask(a, i_) & (im | if_)) | (_mm512_cmpeq_epi8_mask(a, p_) & pro) |
                          (_mm512_cmpeq_epi8_mask(a, u_) & vue);
    for (std::uint64_t mask = hit; mask; mask &= mask - 1)
      printed_marker_at(text, i + static_cast<std::size_t>(std::countr_zero(mask)), f);
  }
  return i;
}
#endif

}  // namespace

PrintedMarkers find_printed_markers(std::string_view text) {
  PrintedMarkers f;
  const char* h = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#ifdef VORNEL_WIDE_VECTORS
  if (has_wide_vectors()) i = printed_markers_wide(text, f);
#endif
#if defined(__SSE2__)
  const __m128i i_ = _mm_set1_epi8('i'), m_ = _mm_set1_epi8('m'), f_ = _mm_set1_epi8('f'), p_ = _mm_set1_epi8('p'),
                r_ = _mm_set1_epi8('r'), u_ = _mm_set1_epi8('_');
  for (; i + 17 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 1));
    const __m128i hit = _mm_or_si128(
        _mm_and_si128(_mm_cmpeq_epi8(a, i_), _mm_or_si128(_mm_cmpeq_epi8(b, m_), _mm_cmpeq_epi8(b, f_))),
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, p_), _mm_cmpeq_epi8(b, r_)),
                     _mm_and_si128(_mm_cmpeq_epi8(a, u_), _mm_cmpeq_epi8(b, u_))));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1)
      printed_marker_at(text, i + static_cast<std::size_t>(__builtin_ctz(mask)), f);
  }
#endif
  for (; i + 1 < n; ++i) {
    const char a = h[i], b = h[i + 1];
    if ((a == 'i' && (b == 'm' || b == 'f')) || (a == 'p' && b == 'r') || (a == '_' && b == '_'))
      printed_marker_at(text, i, f);
  }
  return f;
}

TextPassResult run_text_passes(std::string text, std::string_view source, std::string_view path, bool production,
                               const TextPassSettings& settings, std::vector<js::CodeMapping> mappings) {
  TextPassResult result;
  // The passes edit text: they record their replacements, and the printer's mappings follow them.
  const bool follow = settings.source_maps && !mappings.empty();
  EditTrail trail;
  EditTrail* record = follow ? &trail : nullptr;
  bool edited = false;
  // Before the first edit the text is still the printed one: its size and hash are taken then, for
  // the refold to tell whether the passes changed anything.
  const std::size_t printed_size = text.size();
  std::uint64_t printed_hash = 0;
  auto before_edit = [&] {
    if (!edited && settings.refold) printed_hash = std::hash<std::string>{}(text);
    edited = true;
  };
  // The markers of the text as printed, when the caller has not looked for them already.
  const PrintedMarkers printed = settings.printed_markers ? *settings.printed_markers : find_printed_markers(text);
  // The import forms of the text as it is now; looked for again after a pass changed it.
  ImportForms imports{printed.meta_env, printed.meta_glob, printed.call};
  bool imports_known = true;
  auto changed = [&] { imports_known = false; };
  auto current_imports = [&]() -> const ImportForms& {
    if (!imports_known) {
      imports = import_forms(text);
      imports_known = true;
    }
    return imports;
  };
  if (imports.meta_env) {
    EnvPairs env = settings.load_env ? settings.load_env() : EnvPairs{};
    before_edit();
    text = replace_import_meta_env(std::move(text), env, settings.env_prefix, record);
    changed();
  }
  if (settings.env_inline) {
    // Until a pass edits the text, its markers are those of the printed text.
    if (edited ? text::contains(text, "process.env") : printed.process_env) {
      EnvPairs process = settings.process_env ? settings.process_env() : process_environment();
      // In production every process.env is rewritten (what is left reads as an empty object).
      bool named = production || text::contains(text, "process.env.NODE_ENV");
      for (std::size_t i = 0; i < process.size() && !named; ++i)
        named = config::env_name_selected(process[i].first, settings.env_prefix) &&
                text::contains(text, "process.env." + process[i].first);
      if (named) {
        before_edit();
        text = replace_process_env(std::move(text), production, process, settings.env_prefix, record,
                                   settings.mode ? std::string_view(*settings.mode) : std::string_view());
        changed();
      }
    }
    if (edited ? has_constant_condition(text) : printed.constant_condition) {
      before_edit();
      text = fold_constant_conditions(std::move(text), record);
      changed();
    }
  }
  bool globbed = false;
  if (current_imports().meta_glob) {
    before_edit();
    text = expand_glob_imports(std::move(text), path, settings.root, record);
    changed();
    globbed = true;
  }
  if ((settings.import_call_patterns || globbed) && current_imports().call) {
    std::vector<std::string> added;
    EditTrail found;
    std::string expanded = expand_dynamic_import_patterns(text, source, path, settings.root, added, record ? &found : nullptr);
    if (expanded != text) {
      before_edit();
      text = std::move(expanded);
      result.dynamic_imports = std::move(added);
      trail.append(std::move(found));
    }
  }
  if (!settings.define.empty()) {
    before_edit();
    text = apply_defines(std::move(text), settings.define, record);
  }
  // What the substitutions made constant ("production" === "production")
  // folds now, so that the dead branch's imports and requires are gone.
  if (settings.refold && edited && (text.size() != printed_size || std::hash<std::string>{}(text) != printed_hash)) {
    if (follow) trail.follow(mappings);
    text = settings.refold(std::move(text), follow ? &mappings : nullptr);
  }
  // A module that exports nothing (an entry that renders the app) is no
  // boundary a refresh can stop at: running it again would mount the app a
  // second time, so its edits travel on to a reload.
  if (settings.framework_react && !production && looks_like_jsx_component(source) && has_export_statement(source)) {
    text += fast_refresh_footer(refresh_components(text), path);
  }
  // In development the server serves the worker module under its root path. A
  // production build keeps new URL(…, import.meta.url): the build follows it
  // as an import and names the worker's output file there.
  if (!production && (settings.source_has_worker_urls ? *settings.source_has_worker_urls
                                                       : text::contains(source, "new Worker(new URL("))) {
    text = rewrite_worker_urls(std::move(text), path, settings.root, record);
  }
  if (auto css = extract_css_in_js(text, source, path, record)) {
    text = std::move(css->code);
    result.extracted = std::move(css->css);
  }
  if (settings.source_maps) {
    if (follow) trail.follow(mappings);
    result.map = apply_source_map(text, path, source, settings.source_map_mode, mappings);
    js::reuse_mappings(std::move(mappings));
  }
  result.code = std::move(text);
  return result;
}

}  // namespace vornel::transform
