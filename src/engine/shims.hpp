#pragma once
// The i18n and string-encryption rewrites of a module's transformed script.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace vornel::engine {

// Makes a locale-dependent message path pick the browser's language.
std::string apply_i18n_shim(std::string code, const I18nConfig& i18n);

// Replaces the values of the listed environment variables by calls that decode
// them in the browser, and puts the decoder with the key on top. The values
// are obfuscated, not secret: the key is in the module.
std::string apply_encrypt_shim(std::string code, const EncryptConfig& encrypt);

// The key bytes for one call; `now_secs` is used when no key is configured.
std::string encryption_key(const EncryptConfig& encrypt, std::uint64_t now_secs);
// A configured key of 64 bytes none of whose pairs is hexadecimal.
bool encryption_key_unusable_hex(const EncryptConfig& encrypt);

bool i18n_active(const I18nConfig& i18n);
bool encrypt_active(const EncryptConfig& encrypt);


}  // namespace vornel::engine
