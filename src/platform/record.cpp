/*
 * Decodes texts, flags, optional values and lists from a binary record, and encodes single strings
 * into one. A text is read as a 64-bit byte count followed by that many bytes. Each reader takes
 * its value at pos_ and moves past it, so values have to be read in the order they were stored. A
 * failure is returned at once as an error, and composite readers pass on the error of the part
 * that failed.
 */
#include "platform/record.hpp"

#include "platform/utf8_check.hpp"

namespace vornel::record {

Error end_of_input() { return Error("io error: unexpected end of file"); }
Error end_inside_text() { return Error("io error: "); }
Error invalid_tag(std::uint8_t tag) { return Error::format("tag for enum is not valid, found {}", tag); }
Error invalid_bool(std::uint8_t byte) {
  return Error::format("invalid u8 while decoding bool, expected 0 or 1, found {}", byte);
}

Result<bool> RecordReader::boolean() {
  auto b = u8();
  if (!b) return std::unexpected(std::move(b).error());
  if (*b > 1) return std::unexpected(invalid_bool(*b));
  return *b == 1;
}

Result<std::string> RecordReader::text() {
  auto n = u64();
  if (!n) return std::unexpected(std::move(n).error());
  // Checked before the count is narrowed or used, so a damaged count cannot reach past the data.
  if (*n > remaining()) return std::unexpected(end_inside_text());
  std::string_view bytes = data_.substr(pos_, static_cast<std::size_t>(*n));
  if (auto bad = utf8::validate(bytes))
    return std::unexpected(Error::format("string is not valid utf8: {}", bad->message()));
  // Moves on only after the bytes proved to be valid UTF-8.
  pos_ += bytes.size();
  return std::string(bytes);
}

// Reads the same layout as text() but accepts any byte values.
Result<std::string> RecordReader::bytes() {
  auto n = u64();
  if (!n) return std::unexpected(std::move(n).error());
  if (*n > remaining()) return std::unexpected(end_inside_text());
  std::string out(data_.substr(pos_, static_cast<std::size_t>(*n)));
  pos_ += out.size();
  return out;
}

Result<std::optional<std::string>> RecordReader::option_text() {
  auto tag = u8();
  if (!tag) return std::unexpected(std::move(tag).error());
  // Tag 0 means no value and nothing follows it; tag 1 is followed by a text.
  if (*tag == 0) return std::optional<std::string>{};
  if (*tag != 1) return std::unexpected(invalid_tag(*tag));
  auto s = text();
  if (!s) return std::unexpected(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

Result<std::vector<std::string>> RecordReader::text_list() {
  return list<std::string>([](RecordReader& r) { return r.text(); });
}

}  // namespace vornel::record

namespace vornel {

std::string write_record_option_string(const std::optional<std::string>& s) {
  // The encoded size is worked out first and given to the writer.
  record::RecordWriter w(record::option_text_size(s));
  w.option_text(s);
  return std::move(w).take();
}

std::string write_record_string(std::string_view s) {
  record::RecordWriter w(record::text_size(s));
  w.text(s);
  return std::move(w).take();
}

}  // namespace vornel
