#include "engine/shims.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "engine/module.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "transform/js_text.hpp"

namespace vornel::engine {

using text::base64_encode;
using text::write_json_string_array;

namespace {

constexpr std::string_view kI18nTarget = "divuduvevi_rovu::i18n";
constexpr std::string_view kEncryptTarget = "divuduvevi_rovu::encrypt";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto f = s.find(from, pos);
    if (f == std::string::npos) break;
    out.append(s, pos, f - pos);
    out.append(to);
    pos = f + from.size();
  }
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One two-character pair as an unsigned byte: two hex digits, or "+" and one.
std::optional<unsigned char> hex_pair(unsigned char a, unsigned char b) {
  if (a == '+') {
    int d = hex_digit(b);
    if (d < 0) return std::nullopt;
    return static_cast<unsigned char>(d);
  }
  int h = hex_digit(a), l = hex_digit(b);
  if (h < 0 || l < 0) return std::nullopt;
  return static_cast<unsigned char>(h * 16 + l);
}

std::string hex_key(std::string_view text) {
  std::string k;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    if (auto b = hex_pair(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1])))
      k.push_back(static_cast<char>(*b));
  return k;
}

std::string padded_key(std::string_view text) {
  std::string k(text.substr(0, 32));
  k.resize(32, '\0');
  return k;
}

std::uint64_t unix_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

constexpr std::string_view kDecoder =
    "function __vornel_b64dec(s) {\n"
    "  const chars = \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\";\n"
    "  let bytes = [];\n"
    "  for (let i = 0; i < s.length; i += 4) {\n"
    "    let n = (chars.indexOf(s[i]) << 18) | (chars.indexOf(s[i+1]) << 12);\n"
    "    if (s[i+2] !== '=') n |= (chars.indexOf(s[i+2]) << 6);\n"
    "    if (s[i+3] !== '=') n |= chars.indexOf(s[i+3]);\n"
    "    bytes.push((n >> 16) & 0xff);\n"
    "    if (s[i+2] !== '=') bytes.push((n >> 8) & 0xff);\n"
    "    if (s[i+3] !== '=') bytes.push(n & 0xff);\n"
    "  }\n"
    "  return new Uint8Array(bytes);\n"
    "}\n"
    "function __vornel_decrypt(enc) {\n"
    "  const decoded = __vornel_b64dec(enc);\n"
    "  const result = new Uint8Array(decoded.length);\n"
    "  for (let i = 0; i < decoded.length; i++) {\n"
    "    result[i] = decoded[i] ^ __vornel_key[i % __vornel_key.length];\n"
    "  }\n"
    "  return new TextDecoder().decode(result);\n"
    "}\n";

}  // namespace

bool i18n_active(const I18nConfig& i18n) { return i18n.enabled && !i18n.locales.empty(); }
bool encrypt_active(const EncryptConfig& e) { return e.enabled && !e.keys.empty(); }

std::string apply_i18n_shim(std::string code, const I18nConfig& i18n) {
  if (!i18n_active(i18n)) return code;
  const std::string& pattern = i18n.message_pattern;
  if (!pattern.empty() && code.find(pattern) != std::string::npos) {
    std::string header;
    header += "// i18n locale detection\n";
    header += "const __vornel_locales = " + write_json_string_array(i18n.locales) + ";\n";
    header += "const __vornel_defaultLocale = " + text::js_string_literal(i18n.default_locale) + ";\n";
    header += "const __vornel_locale = (typeof navigator !== 'undefined' && navigator.language)\n";
    header += "  ? navigator.language.split('-')[0]\n";
    header += "  : __vornel_defaultLocale;\n";
    header +=
        "const __vornel_currentLocale = __vornel_locales.includes(__vornel_locale) ? __vornel_locale : "
        "__vornel_defaultLocale;\n";
    std::string dynamic = pattern;
    replace_all(dynamic, "${locale}", "${__vornel_currentLocale}");
    replace_all(code, pattern, dynamic);
    code = header + "\n" + code;
  }
  log::info(kI18nTarget, "i18n transform: {} locales configured", i18n.locales.size());
  return code;
}

bool encryption_key_unusable_hex(const EncryptConfig& e) {
  return e.key && e.key->size() == 64 && hex_key(*e.key).empty();
}

std::string encryption_key(const EncryptConfig& e, std::uint64_t now_secs) {
  if (e.key) {
    if (e.key->size() == 64) {
      std::string k = hex_key(*e.key);
      if (!k.empty()) return k;
      // No pair is hexadecimal: the text itself is the key.
    }
    return padded_key(*e.key);
  }
  std::string names;
  for (std::size_t i = 0; i < e.keys.size(); ++i) {
    if (i) names += ',';
    names += e.keys[i];
  }
  return padded_key(fmt::format("{}:{}", now_secs, names));
}

std::string apply_encrypt_shim(std::string code, const EncryptConfig& e) {
  if (!encrypt_active(e)) return code;
  const std::string key = encryption_key(e, unix_now());
  for (const auto& name : e.keys) {
    const char* raw = std::getenv(name.c_str());
    if (raw == nullptr) continue;
    std::string_view value(raw);
    if (value.empty() || !valid_utf8(value)) continue;
    if (code.find(value) == std::string::npos) continue;
    std::string mixed(value);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<char>(mixed[i] ^ key[i % key.size()]);
    replace_all(code, value, "__vornel_decrypt(\"" + base64_encode(mixed) + "\")");
  }
  std::string header = "// Build-time string encryption shim\n";
  header += "const __vornel_key = __vornel_b64dec(\"" + base64_encode(key) + "\");\n";
  header += kDecoder;
  header += "\n";
  log::info(kEncryptTarget, "String encryption: {} keys encrypted", e.keys.size());
  return header + "\n" + code;
}

}  // namespace vornel::engine
