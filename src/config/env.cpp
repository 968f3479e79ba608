#include "config/env.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "config/discovery.hpp"
#include "json/json.hpp"
#include "platform/text.hpp"
#include "platform/text_lines.hpp"

extern char** environ;

namespace vornel::config {

namespace stdfs = std::filesystem;

namespace {

std::string_view process_var(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string_view(v) : std::string_view();
}

bool process_has(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

// Why an expansion stopped short of its end.
enum class Unexpanded { too_large, endless };

// The value with its references expanded. The text before the next
// reference is final (it holds no "${" but perhaps a last "$" that a
// replacement starting with "{" joins), so each reference is found from
// where the last one was replaced, and what is left is kept last character
// first so that a replacement is put in front of it in its own length: the
// work grows with the text replaced, never with the value's length times
// its references.
std::expected<std::string, Unexpanded> expand(std::string_view value, const EnvMap& env) {
  std::string done;
  std::string rest(value.rbegin(), value.rend());
  // What each name stands for, and whether a reference to it is being
  // replaced: its replacement covers rest[floor..] from when it is put in
  // until a reference reaches past it. A reference to the name met again
  // within it, after a "$" as the first was or not, is met again in its own
  // replacement in the same way without end.
  struct Name {
    std::string_view value;
    bool open = false;
    bool after_dollar = false;
  };
  std::map<std::string, Name, std::less<>> names;
  std::vector<std::pair<Name*, std::size_t>> open_refs;  // name, floor
  // Other loops (a "$" and a "{" joined across a replacement's edge) put
  // text in front again and again: that much put in is more than a value
  // that ends takes.
  std::size_t budget = 64 * kMaxEnvValueBytes;
  while (!rest.empty()) {
    const char c = rest.back();
    const bool joined = c == '{' && !done.empty() && done.back() == '$';
    if (!joined && !(c == '$' && rest.size() >= 2 && rest[rest.size() - 2] == '{')) {
      done.push_back(c);
      rest.pop_back();
      continue;
    }
    // rest[open] is the "{"; the name runs from there to the first "}".
    const std::size_t open = joined ? rest.size() - 1 : rest.size() - 2;
    std::size_t close = open;
    while (close > 0 && rest[close - 1] != '}') --close;
    if (close == 0) break;  // no "}" after it: the rest stays as it is
    --close;
    std::string text(rest.rend() - static_cast<std::ptrdiff_t>(open), rest.rend() - static_cast<std::ptrdiff_t>(close) - 1);
    auto found = names.find(text);
    if (found == names.end()) {
      Name n;
      if (auto it = env.find(text); it != env.end()) n.value = it->second;
      else if (text.find('\0') == std::string::npos && process_has(text)) n.value = process_var(text);
      found = names.emplace(std::move(text), n).first;
    }
    Name& name = found->second;
    while (!open_refs.empty() && open_refs.back().second > close) {
      open_refs.back().first->open = false;
      open_refs.pop_back();
    }
    const bool after_dollar = !done.empty() && done.back() == '$';
    if (!joined && name.open && name.after_dollar == after_dollar) return std::unexpected(Unexpanded::endless);
    const std::string_view replacement = name.value;
    if (done.size() - (joined ? 1 : 0) + close + replacement.size() > kMaxEnvValueBytes) return std::unexpected(Unexpanded::too_large);
    if (replacement.size() > budget) return std::unexpected(Unexpanded::endless);
    budget -= replacement.size();
    if (joined) done.pop_back();
    rest.resize(close);
    rest.append(replacement.rbegin(), replacement.rend());
    if (!name.open) {
      name.open = true;
      name.after_dollar = !done.empty() && done.back() == '$';
      open_refs.emplace_back(&name, close);
    }
  }
  done.append(rest.rbegin(), rest.rend());
  return done;
}

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  auto start = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (!start(static_cast<unsigned char>(name[0]))) return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_number_literal(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  std::string_view rest = v.substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) return true;
  std::size_t digits = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == v.size();
}

// Names the fixed lines of the declaration file declare.
constexpr std::string_view kFixedNames[] = {"VORNEL_DEV", "VORNEL_PROD", "VORNEL_MODE", "MODE", "DEV", "PROD", "SSR"};

}  // namespace

bool env_name_selected(std::string_view name, std::span<const std::string> prefixes) {
  for (const auto& p : prefixes)
    if (name.substr(0, p.size()) == p) return true;
  return false;
}

void apply_env_text(EnvMap& env, std::string_view text, std::vector<std::pair<std::string, std::string>>* unexpanded) {
  text::for_each_setting_line(text, [&](std::string_view line) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string name(text::trim_white_space(line.substr(0, eq)));
    std::string_view raw = text::trim_white_space(line.substr(eq + 1));
    if (raw.size() >= 2 && ((raw.front() == '"' && raw.back() == '"') || (raw.front() == '\'' && raw.back() == '\'')))
      raw = raw.substr(1, raw.size() - 2);
    auto value = expand(raw, env);
    if (!value) {
      // Kept as written; load_env_checked reports it.
      if (unexpanded)
        unexpanded->emplace_back(name, value.error() == Unexpanded::too_large
                                           ? fmt::format("its expanded value would pass {} MiB", kMaxEnvValueBytes >> 20)
                                           : std::string("its expansion leads back to itself without end"));
      value = std::string(raw);
    }
    env.insert_or_assign(std::move(name), std::move(*value));
  });
}

namespace {

struct UnexpandedValue {
  std::string name, file, why;
};

EnvMap load_env_into(const stdfs::path& root, bool production, std::string_view mode, std::span<const std::string> prefixes,
                     std::vector<UnexpandedValue>* unexpanded) {
  EnvMap env;
  if (!prefixes.empty() && environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = entry.substr(0, eq);
      std::string_view value = entry.substr(eq + 1);
      if (!text::valid_utf8(name) || !text::valid_utf8(value)) continue;
      if (env_name_selected(name, prefixes)) env.insert_or_assign(std::string(name), std::string(value));
    }
  }
  const std::string files[] = {".env", ".env.local", fmt::format(".env.{}", mode), fmt::format(".env.{}.local", mode)};
  for (const auto& f : files) {
    auto text = read_text_file(root / f);
    if (!text) continue;
    // A byte order mark is no part of the first name.
    std::string_view body = *text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    std::vector<std::pair<std::string, std::string>> names;
    apply_env_text(env, body, unexpanded ? &names : nullptr);
    for (auto& [name, why] : names) unexpanded->push_back({std::move(name), f, std::move(why)});
  }
  env.insert_or_assign("VORNEL_DEV", production ? "false" : "true");
  env.insert_or_assign("VORNEL_PROD", production ? "true" : "false");
  env.insert_or_assign("VORNEL_MODE", std::string(mode));
  return env;
}

}  // namespace

EnvMap load_env(const stdfs::path& root, bool production, std::span<const std::string> prefixes) {
  return load_env_into(root, production, production ? "production" : "development", prefixes, nullptr);
}

EnvMap load_env_for_mode(const stdfs::path& root, std::string_view mode, std::span<const std::string> prefixes) {
  return load_env_into(root, false, mode, prefixes, nullptr);
}

Result<EnvMap> load_env_checked(const stdfs::path& root, bool production, std::span<const std::string> prefixes) {
  std::vector<UnexpandedValue> unexpanded;
  EnvMap env = load_env_into(root, production, production ? "production" : "development", prefixes, &unexpanded);
  if (!unexpanded.empty())
    return failf("Environment variable {} in {}: {}", unexpanded.front().name, unexpanded.front().file,
                 unexpanded.front().why);
  return env;
}

std::string_view env_value_type(std::string_view value) {
  if (value == "true" || value == "false") return "boolean";
  if (is_number_literal(value)) return "number";
  return "string";
}

std::pair<std::string, std::string> env_type_entry(std::string_view name, std::string_view value) {
  return {std::string(name), std::string(env_value_type(value))};
}

std::string render_env_dts(const EnvMap& env, std::span<const std::string> prefixes) {
  std::string out = "/// <reference types=\"vornel/client\" />\n\ninterface ImportMetaEnv {\n";
  // EnvMap walks in byte order of names already.
  for (const auto& [name, value] : env) {
    (void)value;
    if (!env_name_selected(name, prefixes)) continue;
    if (std::find(std::begin(kFixedNames), std::end(kFixedNames), name) != std::end(kFixedNames)) continue;
    out += "    readonly ";
    // A name that is not an identifier is written as a string literal key.
    if (is_identifier(name)) out += name;
    else json::write_string(out, name);
    // The code receives every variable as the string it was inlined as.
    out += ": string;\n";
  }
  out +=
      "    readonly VORNEL_DEV: boolean;\n"
      "    readonly VORNEL_PROD: boolean;\n"
      "    readonly VORNEL_MODE: string;\n"
      "    readonly MODE: string;\n"
      "    readonly DEV: boolean;\n"
      "    readonly PROD: boolean;\n"
      "    readonly SSR: boolean;\n"
      "\n"
      "}\n"
      "\n"
      "interface ImportMeta {\n"
      "    readonly env: ImportMetaEnv;\n"
      "}\n";
  return out;
}

}  // namespace vornel::config
