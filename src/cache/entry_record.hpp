#pragma once
// The record layout shared by local cache entries and remote objects: code,
// optional map, list of imports, creation time.
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/record.hpp"

namespace vornel::cache::detail {

template <typename Entry>
std::string encode_entry(const Entry& e) {
  std::size_t size = record::text_size(e.code) + record::option_text_size(e.map) + record::text_list_size(e.imports) + 8;
  record::RecordWriter w(size);
  w.text(e.code);
  w.option_text(e.map);
  w.text_list(e.imports);
  w.u64(e.created_at);
  return std::move(w).take();
}

template <typename Entry>
Result<Entry> decode_entry(std::string_view bytes) {
  record::RecordReader r(bytes);
  Entry e;
  VORNEL_TRY(code, r.text());
  VORNEL_TRY(map, r.option_text());
  VORNEL_TRY(imports, r.text_list());
  VORNEL_TRY(created_at, r.u64());
  e.code = std::move(code);
  e.map = std::move(map);
  e.imports = std::move(imports);
  e.created_at = created_at;
  return e;
}

}  // namespace vornel::cache::detail
