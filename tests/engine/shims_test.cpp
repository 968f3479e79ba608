/*
 * Runs two text shims over small JavaScript snippets and checks the returned code and the captured
 * log lines. The i18n shim swaps a locale placeholder for a generated variable, and the encryption
 * shim swaps the values of environment variables for decrypting calls. The encryption tests set
 * those variables in the process before calling the shim. One of them takes the ciphertext out of
 * the output and reverses it with the key that encryption_key gives for the same config.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/shims.hpp"
#include "engine_support.hpp"

namespace vornel::engine {
namespace {

using testing::LogCapture;

TEST(I18nShim, RewritesThePatternAndDeclaresTheLocales) {
  LogCapture logs;
  I18nConfig cfg;
  cfg.enabled = true;
  cfg.locales = {"en", "fr"};
  std::string code = "const url = `./messages.${locale}.json`;\n";
  std::string out = apply_i18n_shim(code, cfg);
  EXPECT_TRUE(out.starts_with("// i18n locale detection\nconst __vornel_locales = [\"en\",\"fr\"];\n"
                              "const __vornel_defaultLocale = \"en\";\n"));
  EXPECT_NE(out.find("\n\nconst url = `./messages.${__vornel_currentLocale}.json`;\n"), std::string::npos);
  EXPECT_EQ(logs.count("i18n transform: 2 locales configured"), 1u);

  // Without the pattern the text comes back with no declarations in front, yet the call still
  // logs, which takes the count to 2.
  EXPECT_EQ(apply_i18n_shim("plain", cfg), "plain");
  EXPECT_EQ(logs.count("i18n transform: 2 locales configured"), 2u);

  // With no locales the shim passes even matching code through and logs nothing, although it is
  // enabled, so the count stays at 2.
  cfg.locales.clear();
  EXPECT_EQ(apply_i18n_shim(code, cfg), code);
  EXPECT_EQ(logs.count("i18n transform"), 2u);
}

// Undoes the encryption: padded Base64 back to bytes, then XOR with the repeating key. The key
// must not be empty, because its size is the divisor of the index.
std::string decrypt(std::string_view enc_b64, const std::string& key) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  // Adding 3 to the index, rather than subtracting it from the unsigned size, keeps input shorter
  // than one group from wrapping around.
  for (std::size_t i = 0; i + 3 < enc_b64.size(); i += 4) {
    int n = (int(chars.find(enc_b64[i])) << 18) | (int(chars.find(enc_b64[i + 1])) << 12);
    if (enc_b64[i + 2] != '=') n |= int(chars.find(enc_b64[i + 2])) << 6;
    if (enc_b64[i + 3] != '=') n |= int(chars.find(enc_b64[i + 3]));
    bytes += char((n >> 16) & 0xff);
    if (enc_b64[i + 2] != '=') bytes += char((n >> 8) & 0xff);
    if (enc_b64[i + 3] != '=') bytes += char(n & 0xff);
  }
  // XOR is its own inverse: 's' (0x73) under 'a' (0x61) is stored as 0x12, and 0x12 ^ 0x61 gives
  // 0x73 again.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ key[i % key.size()]);
  return bytes;
}

TEST(EncryptShim, ReplacesValuesWithDecodableCallsAndNeverLogsThem) {
  LogCapture logs;
  ::setenv("VORNEL_TEST_SECRET", "s3cr3t-value", 1);
  ::setenv("VORNEL_TEST_EMPTY", "", 1);
  ::unsetenv("VORNEL_TEST_UNSET");
  EncryptConfig cfg;
  cfg.enabled = true;
  cfg.keys = {"VORNEL_TEST_UNSET", "VORNEL_TEST_EMPTY", "VORNEL_TEST_SECRET"};
  cfg.key = "abc";
  std::string out = apply_encrypt_shim("const k = \"s3cr3t-value\"; f('s3cr3t-value');", cfg);
  EXPECT_TRUE(out.starts_with("// Build-time string encryption shim\nconst __vornel_key = __vornel_b64dec(\""));
  EXPECT_EQ(out.find("s3cr3t-value"), std::string::npos);
  // Searching from "const k" passes over the declarations that the shim puts in front of the code.
  auto call = out.find("__vornel_decrypt(\"", out.find("const k"));
  ASSERT_NE(call, std::string::npos);
  // 18 is the length of __vornel_decrypt(" so b is the first Base64 character and e the closing
  // quote.
  auto b = call + 18, e = out.find('"', b);
  std::string key = encryption_key(cfg, 0);
  EXPECT_EQ(decrypt(std::string_view(out).substr(b, e - b), key), "s3cr3t-value");
  // The empty value is not spread between the characters of the code; a
  // literal that is the value becomes the call.
  EXPECT_NE(out.find("const k = __vornel_decrypt("), std::string::npos);
  // The count covers the configured names, including the unset and the empty one.
  EXPECT_EQ(logs.count("String encryption: 3 keys encrypted"), 1u);
  EXPECT_EQ(logs.all().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(logs.all().find("abc"), std::string::npos);
}

// The value inside string literals, templates, comments and next to a
// regular expression with a quote: the code stays valid and keeps its meaning.
TEST(EncryptShim, LiteralsAroundTheValueStayValid) {
  ::setenv("VORNEL_TEST_SECRET", "s3cr3t-value", 1);
  EncryptConfig cfg;
  cfg.enabled = true;
  cfg.keys = {"VORNEL_TEST_SECRET"};
  cfg.key = "abc";
  std::string call;
  {
    // The expected texts below embed this call, so the same value and key must give the same
    // ciphertext on each run.
    std::string out = apply_encrypt_shim("x(\"s3cr3t-value\");", cfg);
    auto at = out.find("x(");
    call = out.substr(at + 2, out.rfind(')') - at - 2);
    ASSERT_TRUE(call.starts_with("__vornel_decrypt(\"")) << out;
  }
  struct Case {
    const char* code;
    std::string want;
  };
  // A value inside a longer literal becomes a parenthesised concatenation, so .length still
  // applies to the whole string. In the last case the first literal has an escaped backslash
  // before the value, which is replaced; in the second the backslash escapes the value's own "s",
  // so that literal stays.
  const Case cases[] = {
      {"x('s3cr3t-value');", "x(" + call + ");"},
      {"x(\"key=s3cr3t-value;\".length);", "x((\"key=\" + " + call + " + \";\").length);"},
      {"x('s3cr3t-value!');", "x((\"\" + " + call + " + '!'));"},
      {"x(`a ${b} s3cr3t-value ${`s3cr3t-value`}`);", "x(`a ${b} ${" + call + "} ${`${" + call + "}`}`);"},
      {"// it's s3cr3t-value\nx('s3cr3t-value');", "// it's " + call + "\nx(" + call + ");"},
      {"x(/\"/.test(y), \"s3cr3t-value\");", "x(/\"/.test(y), " + call + ");"},
      {"x(\"\\\\s3cr3t-value\", \"\\s3cr3t-value\");", "x((\"\\\\\" + " + call + "), \"\\s3cr3t-value\");"},
  };
  for (const auto& c : cases) {
    std::string out = apply_encrypt_shim(c.code, cfg);
    // The code follows the last blank line of the output, so no case may contain a blank line
    // itself.
    auto body = out.substr(out.rfind("\n\n") + 2);
    EXPECT_EQ(body, c.want) << c.code;
  }
}

TEST(EncryptShim, KeyForms) {
  EncryptConfig cfg;
  cfg.enabled = true;
  cfg.keys = {"X"};
  cfg.key = "abc";
  // Short keys are padded with zero bytes to 32: 3 + 29.
  EXPECT_EQ(encryption_key(cfg, 0), std::string("abc") + std::string(29, '\0'));
  cfg.key = std::string(40, 'k');
  EXPECT_EQ(encryption_key(cfg, 0), std::string(32, 'k'));
  cfg.key = "";
  EXPECT_EQ(encryption_key(cfg, 0), std::string(32, '\0'));
  // 64 hexadecimal digits are decoded as 32 bytes rather than cut to their first 32 characters.
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += fmt::format("{:02X}", i);
  cfg.key = hex;
  std::string want;
  for (int i = 0; i < 32; ++i) want += char(i);
  EXPECT_EQ(encryption_key(cfg, 0), want);
  EXPECT_FALSE(encryption_key_unusable_hex(cfg));
  // 64 characters of which no pair is hexadecimal: the text is the key.
  cfg.key = std::string(64, 'z');
  EXPECT_TRUE(encryption_key_unusable_hex(cfg));
  EXPECT_EQ(encryption_key(cfg, 0), std::string(32, 'z'));
  // Pairs that do not parse contribute nothing; "+f" reads as 15.
  cfg.key = "zz+f" + std::string(60, '0');
  // "zz" yields no byte, "+f" yields 15 and the 60 zeros yield 30 bytes: 31 in all, with no
  // padding to 32.
  EXPECT_EQ(encryption_key(cfg, 0), std::string(1, char(15)) + std::string(30, '\0'));
  cfg.key.reset();
  // With no key set, the second argument and the configured name form the text "1700000000:X", 12
  // characters padded with 20 zero bytes.
  EXPECT_EQ(encryption_key(cfg, 1700000000), std::string("1700000000:X") + std::string(20, '\0'));
}

TEST(EncryptShim, InactiveWithoutKeys) {
  EncryptConfig cfg;
  cfg.enabled = true;
  // Being enabled is not enough: with no names listed, the code comes back without any
  // declarations.
  EXPECT_EQ(apply_encrypt_shim("x", cfg), "x");
}

}  // namespace
}  // namespace vornel::engine
