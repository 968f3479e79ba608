#include "engine/emit_record.hpp"

#include "engine/record_io.hpp"

namespace vornel::engine {

namespace {

using record_io::put_text;
using record_io::put_u64;
using record_io::Reader;

constexpr std::string_view kMagic = "vornel-emit\x02";

void put_emitted(std::string& out, const EmittedFile& f) {
  put_text(out, f.rel);
  put_u64(out, static_cast<std::uint64_t>(f.role));
  put_u64(out, f.stamp.size);
  put_u64(out, static_cast<std::uint64_t>(f.stamp.mtime_ns));
  put_u64(out, static_cast<std::uint64_t>(f.stamp.ctime_ns));
  put_u64(out, f.stamp.inode);
  put_text(out, f.digest);
}

bool read_emitted(Reader& in, EmittedFile& f) {
  std::uint64_t role = 0, mtime = 0, ctime = 0;
  if (!in.text(f.rel) || !in.u64(role) || !in.u64(f.stamp.size) || !in.u64(mtime) || !in.u64(ctime) ||
      !in.u64(f.stamp.inode) || !in.text(f.digest) || role > static_cast<std::uint64_t>(EmittedRole::asset))
    return false;
  f.role = static_cast<EmittedRole>(role);
  f.stamp.mtime_ns = static_cast<std::int64_t>(mtime);
  f.stamp.ctime_ns = static_cast<std::int64_t>(ctime);
  return true;
}

void put_texts(std::string& out, const std::vector<std::string>& texts) {
  put_u64(out, texts.size());
  for (const auto& t : texts) put_text(out, t);
}

bool read_texts(Reader& in, std::vector<std::string>& texts) {
  std::uint64_t n = 0;
  if (!in.u64(n)) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::string t;
    if (!in.text(t)) return false;
    texts.push_back(std::move(t));
  }
  return true;
}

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
    for (const auto& f : r.files) put_emitted(out, f);
    const OutputSummary& s = r.summary;
    put_text(out, s.output_key);
    put_text(out, s.base);
    put_u64(out, (s.is_css ? 1u : 0u) | (s.commonjs ? 2u : 0u));
    put_texts(out, s.specifiers);
    put_texts(out, s.dynamic_imports);
  }
  put_u64(out, records.pages.size());
  for (const auto& [rel, f] : records.pages) put_emitted(out, f);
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
      if (!read_emitted(in, f)) return std::nullopt;
      r.files.push_back(std::move(f));
    }
    if (r.files.empty() || r.files.front().role != EmittedRole::code || r.files.front().rel != r.output_path)
      return std::nullopt;
    OutputSummary& s = r.summary;
    std::uint64_t flags = 0;
    if (!in.text(s.output_key) || !in.text(s.base) || !in.u64(flags) || flags > 3 || !read_texts(in, s.specifiers) ||
        !read_texts(in, s.dynamic_imports))
      return std::nullopt;
    s.is_css = (flags & 1) != 0;
    s.commonjs = (flags & 2) != 0;
    records.modules.insert_or_assign(std::move(source), std::move(r));
  }
  std::uint64_t pages = 0;
  if (!in.u64(pages)) return std::nullopt;
  for (std::uint64_t k = 0; k < pages; ++k) {
    EmittedFile f;
    if (!read_emitted(in, f)) return std::nullopt;
    std::string rel = f.rel;
    records.pages.insert_or_assign(std::move(rel), std::move(f));
  }
  if (!in.done()) return std::nullopt;
  return records;
}

}  // namespace vornel::engine
