/*
 * Computes BLAKE3 digests in one call or piece by piece, and derives the hexadecimal, short and
 * 64-bit forms from the full 32 bytes. Hasher keeps its running state in a raw byte buffer, which
 * is cast to the library's type at each use.
 */
#include "platform/hash.hpp"

#include <blake3.h>

#include <cstring>

namespace vornel::hash {

// The header's state_ has 1920 bytes; a larger library state would be written past its end, so the
// build stops instead.
static_assert(sizeof(blake3_hasher) <= 1920, "Hasher state too small");

Digest blake3(std::string_view data) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  Digest out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

std::string blake3_hex(std::string_view data) {
  Digest d = blake3(data);
  return to_hex(d.data(), d.size());
}

std::string short_hash(std::string_view data) { return blake3_hex(data).substr(0, 8); }

std::uint64_t content_hash(std::string_view data) {
  Digest d = blake3(data);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v;
}

Hasher::Hasher() { blake3_hasher_init(reinterpret_cast<blake3_hasher*>(state_)); }
Hasher::~Hasher() = default;
void Hasher::update(std::string_view data) {
  blake3_hasher_update(reinterpret_cast<blake3_hasher*>(state_), data.data(), data.size());
}
Digest Hasher::finish() const {
  Digest out;
  // Finalizing leaves the state unchanged, so more data may be added afterwards.
  blake3_hasher_finalize(reinterpret_cast<const blake3_hasher*>(state_), out.data(), out.size());
  return out;
}
std::string Hasher::finish_hex() const {
  Digest d = finish();
  return to_hex(d.data(), d.size());
}

}  // namespace vornel::hash
