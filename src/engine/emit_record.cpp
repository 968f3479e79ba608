#include "engine/emit_record.hpp"

#include "engine/record_io.hpp"

namespace vornel::engine {

namespace {

constexpr std::string_view kMagic = "vornel-emit\x01";

using record_io::put_text;
using record_io::put_u64;
using record_io::Reader;

}  // namespace

std::string encode_emit_records(const EmitRecords& records) {
  std::string out(kMagic);
  put_text(out, records.settings);
  put_u64(out, records.modules.size());
  for (const auto& [source, r] : records.modules) {
    put_text(out, source);
    put_text(out, r.inputs);
    put_text(out, r.output_path);
    put_u64(out, r.code_size);
    put_u64(out, r.files.size());
    for (const auto& f : r.files) {
      put_text(out, f.rel);
      put_u64(out, static_cast<std::uint64_t>(f.role));
      put_u64(out, f.stamp.size);
      put_u64(out, static_cast<std::uint64_t>(f.stamp.mtime_ns));
      put_u64(out, static_cast<std::uint64_t>(f.stamp.ctime_ns));
      put_u64(out, f.stamp.inode);
      put_text(out, f.digest);
    }
  }
  return out;
}

std::optional<EmitRecords> decode_emit_records(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  Reader in(bytes.substr(kMagic.size()));
  EmitRecords records;
  std::uint64_t count = 0;
  if (!in.text(records.settings) || !in.u64(count)) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string source;
    ModuleEmitRecord r;
    std::uint64_t files = 0;
    if (!in.text(source) || !in.text(r.inputs) || !in.text(r.output_path) || !in.u64(r.code_size) || !in.u64(files))
      return std::nullopt;
    for (std::uint64_t k = 0; k < files; ++k) {
      EmittedFile f;
      std::uint64_t role = 0, mtime = 0, ctime = 0;
      if (!in.text(f.rel) || !in.u64(role) || !in.u64(f.stamp.size) || !in.u64(mtime) || !in.u64(ctime) ||
          !in.u64(f.stamp.inode) ||
          !in.text(f.digest) || role > static_cast<std::uint64_t>(EmittedRole::asset))
        return std::nullopt;
      f.role = static_cast<EmittedRole>(role);
      f.stamp.mtime_ns = static_cast<std::int64_t>(mtime);
      f.stamp.ctime_ns = static_cast<std::int64_t>(ctime);
      r.files.push_back(std::move(f));
    }
    if (r.files.empty() || r.files.front().role != EmittedRole::code || r.files.front().rel != r.output_path)
      return std::nullopt;
    records.modules.insert_or_assign(std::move(source), std::move(r));
  }
  if (!in.done()) return std::nullopt;
  return records;
}

}  // namespace vornel::engine
