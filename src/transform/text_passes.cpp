#include "transform/text_passes.hpp"

#include <functional>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "transform/css_in_js.hpp"
#include "transform/glob.hpp"
#include "platform/text.hpp"
#include "transform/js_text.hpp"
#include "transform/source_map.hpp"

extern char** environ;

namespace vornel::transform {
namespace {

namespace stdfs = std::filesystem;

void replace_in_place(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  text = replace_all(text, from, to);
}

// Replaces every occurrence of the member reference `from` that is not the
// front of a longer name (import.meta.env.DEV never rewrites the front of
// import.meta.env.DEVICE).
void replace_name(std::string& text, std::string_view from, std::string_view to) {
  std::size_t hit = text.find(from);
  if (hit == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (; hit != std::string::npos; hit = text.find(from, hit + from.size())) {
    std::size_t end = hit + from.size();
    if (end < text.size() && is_ident_char(text[end])) continue;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = end;
  }
  out.append(text, pos);
  text = std::move(out);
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

// True when the statement at `p` stands in a statement list: what precedes it
// (white space and comments aside) is the start of the text, ";", "{" or "}".
bool in_statement_list(std::string_view text, std::size_t p) {
  std::size_t q = p;
  while (true) {
    while (q > 0 && std::isspace(static_cast<unsigned char>(text[q - 1]))) --q;
    if (q == 0) return true;
    if (q >= 2 && text[q - 2] == '*' && text[q - 1] == '/') {
      auto open = text.rfind("/*", q - 2);
      if (open == std::string_view::npos) return false;
      q = open;
      continue;
    }
    // A whole line that is a line comment.
    auto line_start = text.rfind('\n', q - 1);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    auto line = trim_ascii(text.substr(line_start, q - line_start));
    if (line.starts_with("//")) {
      q = line_start;
      continue;
    }
    char c = text[q - 1];
    return c == ';' || c == '{' || c == '}';
  }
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

std::string fold_loop(std::string text, std::string_view marker, bool keep_first) {
  std::size_t pos = 0;
  while (true) {
    std::size_t p = text.find(marker, pos);
    if (p == std::string::npos) break;
    std::size_t after = p + marker.size();
    pos = after;
    if (!in_statement_list(text, p)) continue;
    auto first = find_balanced_object(text, after);
    if (!first) continue;
    std::size_t k = skip_ws(text, first->close + 1);
    bool has_else = text.compare(k, 4, "else") == 0 && (k + 4 == text.size() || !is_ident_char(text[k + 4]));
    std::optional<BraceSpan> second;
    if (has_else) {
      second = find_balanced_object(text, k + 4);
      if (!second) continue;  // else if / else without braces: left alone
    }
    std::optional<BraceSpan> kept = keep_first ? first : second;
    std::size_t end = has_else ? second->close : first->close;
    std::string replacement;
    if (kept) {
      std::string_view inner(text.data() + kept->open + 1, kept->close - kept->open - 1);
      if (declares_block_bindings(inner))
        replacement.assign(text, kept->open, kept->close - kept->open + 1);
      else
        replacement = std::string(trim_ascii(inner));
    }
    text.replace(p, end - p + 1, replacement);
    pos = p;  // folded contents may hold further markers
  }
  return text;
}

std::string_view file_name_of(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string escape_single_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out;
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

bool env_name_selected(std::string_view name, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

std::string scalar_literal(std::string_view value) {
  if (value == "true" || value == "false" || value == "NaN" || is_js_number_literal(value)) return std::string(value);
  return text::js_string_literal(value);
}

std::string replace_import_meta_env(std::string text, const EnvPairs& env, const std::vector<std::string>& prefixes) {
  auto flag = [&](std::string_view name) {
    const auto* v = env_lookup(env, name);
    return v && *v == "true" ? "true" : "false";
  };
  const std::string* mode = env_lookup(env, "VORNEL_MODE");
  replace_name(text, "import.meta.env.VORNEL_DEV", flag("VORNEL_DEV"));
  replace_name(text, "import.meta.env.VORNEL_PROD", flag("VORNEL_PROD"));
  if (mode) replace_name(text, "import.meta.env.VORNEL_MODE", text::js_string_literal(*mode));
  replace_name(text, "import.meta.env.MODE", mode ? text::js_string_literal(*mode) : std::string("\"development\""));
  replace_name(text, "import.meta.env.DEV", flag("VORNEL_DEV"));
  replace_name(text, "import.meta.env.PROD", flag("VORNEL_PROD"));
  replace_name(text, "import.meta.env.SSR", "false");
  EnvPairs selected;
  for (const auto& [k, v] : env) {
    if (env_name_selected(k, prefixes)) selected.emplace_back(k, v);
  }
  for (const auto* entry : longest_first(selected)) {
    const std::string* value = env_lookup(selected, entry->first);  // the entry that counts
    if (value != &entry->second) continue;
    replace_name(text, "import.meta.env." + entry->first, text::js_string_literal(entry->second));
  }
  return text;
}

std::string replace_process_env(std::string text, bool production, const EnvPairs& process_env,
                                const std::vector<std::string>& prefixes) {
  replace_name(text, "process.env.NODE_ENV", production ? "\"production\"" : "\"development\"");
  if (text.find("process.env.") == std::string::npos) return text;
  for (const auto* entry : longest_first(process_env)) {
    if (!env_name_selected(entry->first, prefixes)) continue;
    replace_name(text, "process.env." + entry->first, scalar_literal(entry->second));
  }
  return text;
}

std::string fold_constant_conditions(std::string text) {
  if (!text::contains(text, "if (")) return text;
  text = fold_loop(std::move(text), "if (false)", false);
  return fold_loop(std::move(text), "if (true)", true);
}

std::string apply_defines(std::string text, const EnvPairs& define) {
  for (const auto* entry : longest_first(define)) {
    if (entry->first.empty()) continue;
    const auto& value = entry->second;
    std::string literal;
    if (value.empty()) literal = "\"\"";
    else if (value.front() == '"' || value.front() == '\'') literal = value;
    else literal = scalar_literal(value);
    replace_in_place(text, entry->first, literal);
  }
  return text;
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
  out += "  import.meta.hot.accept((next) => {\n";
  out += "    if (typeof window !== 'undefined' && window.__vornel_react_refresh_update) "
         "window.__vornel_react_refresh_update(import.meta.hot, next);\n";
  out += "    else import.meta.hot.invalidate();\n";
  out += "  });\n";
  out += "}\n";
  return out;
}

std::string rewrite_worker_urls(std::string text, std::string_view path, const stdfs::path& root) {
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
      pos = p + replacement.size();
    }
  }
  return text;
}

TextPassResult run_text_passes(std::string text, std::string_view source, std::string_view path, bool production,
                               const TextPassSettings& settings, std::vector<js::CodeMapping> mappings) {
  TextPassResult result;
  // The passes edit text: the printer's mappings follow the edits found afterwards. The printed text
  // is set aside before the first pass that may change it (most modules meet none).
  const bool follow = settings.source_maps && !mappings.empty();
  std::string printed;
  bool set_aside = false;
  // Before the first edit the text is still the printed one: its size and hash are taken then, for
  // the refold to tell whether the passes changed anything.
  const std::size_t printed_size = text.size();
  std::uint64_t printed_hash = 0;
  auto before_edit = [&] {
    if (!set_aside) {
      if (follow) printed = text;
      if (settings.refold) printed_hash = std::hash<std::string>{}(text);
    }
    set_aside = true;
  };
  if (text::contains(text, "import.meta.env")) {
    EnvPairs env = settings.load_env ? settings.load_env() : EnvPairs{};
    before_edit();
    text = replace_import_meta_env(std::move(text), env, settings.env_prefix);
  }
  if (settings.env_inline) {
    if (text::contains(text, "process.env")) {
      EnvPairs process = settings.process_env ? settings.process_env() : process_environment();
      bool named = text::contains(text, "process.env.NODE_ENV");
      for (std::size_t i = 0; i < process.size() && !named; ++i)
        named = env_name_selected(process[i].first, settings.env_prefix) &&
                text::contains(text, "process.env." + process[i].first);
      if (named) {
        before_edit();
        text = replace_process_env(std::move(text), production, process, settings.env_prefix);
      }
    }
    if (text::contains(text, "if (false)") || text::contains(text, "if (true)")) {
      before_edit();
      text = fold_constant_conditions(std::move(text));
    }
  }
  if (text::contains(text, "import.meta.glob")) {
    before_edit();
    text = expand_glob_imports(std::move(text), path, settings.root);
  }
  if (!settings.define.empty()) {
    before_edit();
    text = apply_defines(std::move(text), settings.define);
  }
  // What the substitutions made constant ("production" === "production")
  // folds now, so that the dead branch's imports and requires are gone.
  if (settings.refold && set_aside &&
      (text.size() != printed_size || std::hash<std::string>{}(text) != printed_hash)) {
    before_edit();
    text = settings.refold(std::move(text));
  }
  if (settings.framework_react && !production && looks_like_jsx_component(source)) {
    before_edit();
    text += fast_refresh_footer(refresh_components(text), path);
  }
  // In development the server serves the worker module under its root path. A
  // production build keeps new URL(…, import.meta.url): the build follows it
  // as an import and names the worker's output file there.
  if (!production && text::contains(source, "new Worker(new URL(")) {
    before_edit();
    text = rewrite_worker_urls(std::move(text), path, settings.root);
  }
  if (auto css = extract_css_in_js(text, source, path)) {
    if (follow && !set_aside) printed = std::move(text);
    set_aside = true;
    text = std::move(css->code);
    result.extracted = std::move(css->css);
  }
  if (settings.source_maps) {
    if (follow && set_aside && printed != text) move_mappings(mappings, diff_texts(printed, text));
    result.map = apply_source_map(text, path, source, settings.source_map_mode, mappings);
    js::reuse_mappings(std::move(mappings));
  }
  result.code = std::move(text);
  return result;
}

}  // namespace vornel::transform
