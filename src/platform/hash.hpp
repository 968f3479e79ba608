#pragma once
// Content hashing with BLAKE3.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornel::hash {

using Digest = std::array<std::uint8_t, 32>;

Digest blake3(std::string_view data);
// 64 lower-case hexadecimal digits of the BLAKE3 digest.
std::string blake3_hex(std::string_view data);
// The first 8 hexadecimal digits of the digest: file-name hashes, class names.
std::string short_hash(std::string_view data);
// 64-bit content hash: the first 8 digest bytes read big-endian.
std::uint64_t content_hash(std::string_view data);

std::string to_hex(const std::uint8_t* bytes, std::size_t n);

// Incremental hashing over several pieces.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(std::string_view data);
  Digest finish() const;
  std::string finish_hex() const;

 private:
  alignas(8) unsigned char state_[1920];
};

}  // namespace vornel::hash
