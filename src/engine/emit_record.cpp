/*
 * Turns the records of an emission into one run of bytes and reads such bytes back as views into
 * them. Each field is written and read in a fixed order, so the encoding functions and decode have
 * to change together. A module's record is its head followed by its summary, and decode notes
 * where both end, so that a kept record can be written again without being encoded anew. The
 * look-ups at the end rely on the order and uniqueness that decode establishes.
 */
#include "engine/emit_record.hpp"

#include <algorithm>

#include "engine/record_io.hpp"

namespace vornel::engine {

namespace {

using record_io::put_text;
using record_io::put_u64;
using record_io::Reader;

// Bytes that start otherwise are refused whole, so a change to the layout below needs another
// value here, or old files would be misread.
constexpr std::string_view kMagic = "vornel-emit\x02";

// Takes both the owning and the view form of a file, so module files and pages share the one
// layout that read_emitted expects.
template <typename File>
void put_emitted(std::string& out, const File& f) {
  put_text(out, f.rel);
  put_u64(out, static_cast<std::uint64_t>(f.role));
  put_u64(out, f.stamp.size);
  // Signed times pass through as unsigned bits: -1 is written as 2^64-1 and cast back to -1 by
  // read_emitted.
  put_u64(out, static_cast<std::uint64_t>(f.stamp.mtime_ns));
  put_u64(out, static_cast<std::uint64_t>(f.stamp.ctime_ns));
  put_u64(out, f.stamp.inode);
  put_text(out, f.digest);
}

// On false, `f` may be half filled and must be dropped. A role above `asset` (6, say) is refused
// before the cast, so a role added after it needs this bound moved.
bool read_emitted(Reader& in, EmittedFileView& f) {
  std::uint64_t role = 0, mtime = 0, ctime = 0;
  if (!in.view(f.rel) || !in.u64(role) || !in.u64(f.stamp.size) || !in.u64(mtime) || !in.u64(ctime) ||
      !in.u64(f.stamp.inode) || !in.view(f.digest) || role > static_cast<std::uint64_t>(EmittedRole::asset))
    return false;
  f.role = static_cast<EmittedRole>(role);
  f.stamp.mtime_ns = static_cast<std::int64_t>(mtime);
  f.stamp.ctime_ns = static_cast<std::int64_t>(ctime);
  return true;
}

void put_texts(std::string& out, std::span<const std::string_view> texts) {
  put_u64(out, texts.size());
  for (const auto& t : texts) put_text(out, t);
}

// Texts go to `texts`; `first` and `count` say where.
bool read_texts(Reader& in, std::vector<std::string_view>& texts, std::size_t& first, std::size_t& count) {
  std::uint64_t n = 0;
  if (!in.u64(n)) return false;
  // A position rather than a pointer, since `texts` may move its storage while it grows.
  first = texts.size();
  count = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::string_view t;
    if (!in.view(t)) return false;
    texts.push_back(t);
    ++count;
  }
  return true;
}

std::string_view between(const char* from, const char* to) {
  return std::string_view(from, static_cast<std::size_t>(to - from));
}

}  // namespace

// The first of `files` must be the code file, with `rel` equal to `output_path`: decode refuses
// the whole record file otherwise.
std::string encode_module_head(std::string_view source, std::string_view inputs, std::string_view output_path,
                               std::uint64_t code_size, std::span<const EmittedFile> files) {
  std::string out;
  out.reserve(64 + source.size() + inputs.size() + output_path.size() + files.size() * 96);
  put_text(out, source);
  put_text(out, inputs);
  put_text(out, output_path);
  put_u64(out, code_size);
  put_u64(out, files.size());
  for (const auto& f : files) put_emitted(out, f);
  return out;
}

std::string encode_summary(const OutputSummary& s) {
  std::string out;
  out.reserve(64 + s.output_key.size() + s.base.size() + (s.specifiers.size() + s.dynamic_imports.size()) * 32);
  put_text(out, s.output_key);
  put_text(out, s.base);
  // Bit 0 marks a stylesheet and bit 1 CommonJS, so a CommonJS script gives 2 and the largest
  // value is 3, the limit decode checks.
  put_u64(out, (s.is_css ? 1u : 0u) | (s.commonjs ? 2u : 0u));
  put_texts(out, s.specifiers);
  put_texts(out, s.dynamic_imports);
  return out;
}

std::string encode_emit_records(std::string_view settings, std::span<const std::string_view> module_records,
                                std::span<const EmittedFileView> pages) {
  std::size_t size = kMagic.size() + 32 + settings.size() + pages.size() * 128;
  for (const auto& r : module_records) size += r.size();
  std::string out;
  out.reserve(size);
  out.append(kMagic);
  put_text(out, settings);
  put_u64(out, module_records.size());
  // Records are joined with no length between them; decode finds where one ends only by reading it
  // through.
  for (const auto& r : module_records) out.append(r);
  put_u64(out, pages.size());
  for (const auto& f : pages) put_emitted(out, f);
  return out;
}

// All or nothing: one bad record, or bytes left over at the end, discards everything.
std::optional<EmitRecordsView> EmitRecordsView::decode(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  Reader in(bytes.substr(kMagic.size()));
  EmitRecordsView v;
  std::uint64_t count = 0;
  if (!in.view(v.settings_) || !in.u64(count)) return std::nullopt;
  // Each record takes far more than a byte: a count beyond the bytes is not believed.
  if (count > bytes.size()) return std::nullopt;
  // Where each record's pieces lie in files_ and texts_ (the spans are made
  // once those stop growing).
  struct Places {
    std::size_t files_at, files, specs_at, specs, dyn_at, dyn;
  };
  std::vector<Places> places;
  places.reserve(count);
  v.modules_.reserve(count);
  // Mostly a code file and its map, and a few names each.
  v.files_.reserve(2 * count);
  v.texts_.reserve(16 * count);
  for (std::uint64_t i = 0; i < count; ++i) {
    ModuleEmitView r;
    Places p{};
    const char* start = in.at();
    std::uint64_t files = 0;
    if (!in.view(r.source) || !in.view(r.inputs) || !in.view(r.output_path) || !in.u64(r.code_size) || !in.u64(files))
      return std::nullopt;
    // In ascending order, each source once: found by bisection.
    if (!v.modules_.empty() && !(v.modules_.back().source < r.source)) return std::nullopt;
    p.files_at = v.files_.size();
    for (std::uint64_t k = 0; k < files; ++k) {
      EmittedFileView f;
      if (!read_emitted(in, f)) return std::nullopt;
      v.files_.push_back(f);
    }
    p.files = v.files_.size() - p.files_at;
    if (p.files == 0 || v.files_[p.files_at].role != EmittedRole::code || v.files_[p.files_at].rel != r.output_path)
      return std::nullopt;
    // The head stops short of the summary, so the same head can be joined to a newly encoded
    // summary.
    r.head = between(start, in.at());
    OutputSummary& s = r.summary;
    std::uint64_t flags = 0;
    if (!in.view(s.output_key) || !in.view(s.base) || !in.u64(flags) || flags > 3 ||
        !read_texts(in, v.texts_, p.specs_at, p.specs) || !read_texts(in, v.texts_, p.dyn_at, p.dyn))
      return std::nullopt;
    s.is_css = (flags & 1) != 0;
    s.commonjs = (flags & 2) != 0;
    r.bytes = between(start, in.at());
    v.modules_.push_back(r);
    places.push_back(p);
  }
  for (std::size_t i = 0; i < v.modules_.size(); ++i) {
    const Places& p = places[i];
    ModuleEmitView& r = v.modules_[i];
    // With two files in the first module and one in the second, the second has `files_at` 2 and
    // `files` 1, and gets the third element alone.
    r.files = std::span<const EmittedFileView>(v.files_).subspan(p.files_at, p.files);
    r.summary.specifiers = std::span<const std::string_view>(v.texts_).subspan(p.specs_at, p.specs);
    r.summary.dynamic_imports = std::span<const std::string_view>(v.texts_).subspan(p.dyn_at, p.dyn);
  }
  std::uint64_t pages = 0;
  if (!in.u64(pages) || pages > bytes.size()) return std::nullopt;
  for (std::uint64_t k = 0; k < pages; ++k) {
    EmittedFileView f;
    if (!read_emitted(in, f)) return std::nullopt;
    // The last of a name stands.
    auto same = std::find_if(v.pages_.begin(), v.pages_.end(), [&](const EmittedFileView& p) { return p.rel == f.rel; });
    if (same != v.pages_.end()) *same = f;
    else v.pages_.push_back(f);
  }
  if (!in.done()) return std::nullopt;
  // Returned by move, which hands over the vectors' storage and so leaves the spans valid.
  return v;
}

const ModuleEmitView* EmitRecordsView::find(std::string_view source) const {
  auto it = std::lower_bound(modules_.begin(), modules_.end(), source,
                             [](const ModuleEmitView& r, std::string_view s) { return r.source < s; });
  // The bisection gives the first source not below the one asked for: among "a" and "c", asking
  // for "b" lands on "c", hence the comparison.
  if (it == modules_.end() || it->source != source) return nullptr;
  return &*it;
}

const EmittedFileView* EmitRecordsView::page(std::string_view rel) const {
  for (const auto& p : pages_)
    if (p.rel == rel) return &p;
  return nullptr;
}

}  // namespace vornel::engine
