#pragma once
// The record encoding of the files and objects the build cache and the engine
// write for themselves: fixed-width little-endian integers, 64-bit lengths
// before texts and counts before lists and maps, a tag byte before optional
// values, fields directly concatenated. No header, no checksum.
//
// Writing: add up the exact size first (the *_size helpers), then fill one
// RecordWriter of that size; it never grows its buffer.
// Reading: a RecordReader is a cursor; every read returns a Result whose error
// text is the decoding failure shown to users.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace vornel::record {

// Up-front reservations of a list never exceed this many bytes of elements.
inline constexpr std::size_t kReserveCapBytes = std::size_t(1) << 20;

template <typename T>
constexpr std::size_t reserve_cap() {
  return kReserveCapBytes / sizeof(T) ? kReserveCapBytes / sizeof(T) : 1;
}

// Sizes of encoded values.
inline constexpr std::size_t text_size(std::string_view s) { return 8 + s.size(); }
inline constexpr std::size_t option_text_size(const std::optional<std::string>& s) {
  return s ? 1 + text_size(*s) : 1;
}
inline std::size_t text_list_size(const std::vector<std::string>& list) {
  std::size_t n = 8;
  for (const auto& s : list) n += text_size(s);
  return n;
}

class RecordWriter {
 public:
  // Reserves exactly `size` bytes; writing more is a programming error that
  // still works but costs a reallocation.
  explicit RecordWriter(std::size_t size) { out_.reserve(size); }

  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u32(std::uint32_t v) { put_le(v, 4); }
  void u64(std::uint64_t v) { put_le(v, 8); }
  void text(std::string_view s) {
    u64(s.size());
    out_.append(s);
  }
  void option_text(const std::optional<std::string>& s) {
    if (!s) {
      u8(0);
      return;
    }
    u8(1);
    text(*s);
  }
  void text_list(const std::vector<std::string>& list) {
    u64(list.size());
    for (const auto& s : list) text(s);
  }
  // The count of a list or map; the caller writes the elements.
  void count(std::uint64_t n) { u64(n); }
  // Bytes another writer made, as they stand.
  void append(std::string_view encoded) { out_.append(encoded); }

  std::size_t size() const { return out_.size(); }
  std::string take() && { return std::move(out_); }

 private:
  void put_le(std::uint64_t v, int bytes) {
    char b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    out_.append(b, static_cast<std::size_t>(bytes));
  }
  std::string out_;
};

// Decoding failures. Their texts are shown by the callers that report them.
Error end_of_input();        // "io error: unexpected end of file"
Error end_inside_text();     // "io error: "
Error invalid_tag(std::uint8_t tag);
Error invalid_bool(std::uint8_t byte);

class RecordReader {
 public:
  explicit RecordReader(std::string_view data) : data_(data) {}
  // The reader only views its input: a temporary would dangle.
  explicit RecordReader(std::string&&) = delete;

  Result<std::uint8_t> u8() {
    if (remaining() < 1) return std::unexpected(end_of_input());
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  Result<bool> boolean();
  Result<std::uint32_t> u32() {
    std::uint64_t v;
    if (!get_le(v, 4)) return std::unexpected(end_of_input());
    return static_cast<std::uint32_t>(v);
  }
  Result<std::uint64_t> u64() {
    std::uint64_t v;
    if (!get_le(v, 8)) return std::unexpected(end_of_input());
    return v;
  }
  // A text: its length, its bytes, checked to be UTF-8.
  Result<std::string> text();
  // An optional text: tag 0 or tag 1 and the text.
  Result<std::optional<std::string>> option_text();
  // A list of texts.
  Result<std::vector<std::string>> text_list();
  // Bytes written like a text, without the UTF-8 check (file contents).
  Result<std::string> bytes();

  // A list of any element kind: `element(reader)` decodes one element and
  // returns Result<T>. Room is reserved for at most reserve_cap<T>() elements
  // up front; a forged count fails when the input runs out.
  template <typename T, typename F>
  Result<std::vector<T>> list(F&& element) {
    auto n = u64();
    if (!n) return std::unexpected(std::move(n).error());
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*n, reserve_cap<T>())));
    for (std::uint64_t i = 0; i < *n; ++i) {
      auto v = element(*this);
      if (!v) return std::unexpected(std::move(v).error());
      out.push_back(std::move(*v));
    }
    return out;
  }

  // A list of u32s, read in one step.
  Result<std::vector<std::uint32_t>> u32_list() {
    auto n = u64();
    if (!n) return std::unexpected(std::move(n).error());
    if (*n > remaining() / 4) return std::unexpected(end_of_input());
    std::vector<std::uint32_t> out(static_cast<std::size_t>(*n));
    const char* at = data_.data() + pos_;
    for (std::uint32_t& v : out) {
      const auto* b = reinterpret_cast<const unsigned char*>(at);
      v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
          static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
      at += 4;
    }
    pos_ += 4 * out.size();
    return out;
  }

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  bool get_le(std::uint64_t& v, int bytes) {
    if (remaining() < static_cast<std::size_t>(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
    pos_ += static_cast<std::size_t>(bytes);
    return true;
  }
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace vornel::record

namespace vornel {

// The shared pieces under the names the rest of the program uses.
inline Result<std::vector<std::string>> read_record_string_list(record::RecordReader& r) { return r.text_list(); }
// Tag 0, or tag 1 and the text.
std::string write_record_option_string(const std::optional<std::string>& s);
// The record encoding of one text: 8-byte little-endian length, then the bytes.
std::string write_record_string(std::string_view s);

}  // namespace vornel
