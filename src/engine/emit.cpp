#include "engine/emit.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "cache/cache.hpp"
#include "cache/fingerprint.hpp"
#include "engine/cjs.hpp"
#include "engine/emit_record.hpp"
#include "engine/import_scan.hpp"
#include "engine/import_places.hpp"
#include "engine/record_io.hpp"
#include "platform/fs.hpp"
#include "platform/mapped_file.hpp"
#include "platform/hash.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "transform/asset.hpp"
#include "transform/rtl.hpp"
#include "transform/source_map.hpp"
#include "transform/style.hpp"
#include "transform/svg.hpp"

namespace vornel::engine {

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::engine";

using transform::TextEdit;

// Replaces the literals in `refs` whose specifier `url_of` maps, and applies
// `splices` (sorted, apart from the literals); `edits` receives each change.
std::string rewrite_specifiers(std::string_view code, const std::vector<SpecifierRef>& refs,
                               const std::function<std::optional<std::string>(const SpecifierRef&)>& url_of,
                               std::vector<TextEdit>& edits, const std::vector<TextSplice>& splices = {}) {
  std::string out;
  out.reserve(code.size() + refs.size() * 16);
  std::size_t pos = 0;
  std::size_t next_splice = 0;
  auto splice_until = [&](std::size_t limit) {
    for (; next_splice < splices.size() && splices[next_splice].start <= limit; ++next_splice) {
      const TextSplice& sp = splices[next_splice];
      if (sp.start < pos || sp.end > code.size()) continue;
      out.append(code.substr(pos, sp.start - pos));
      edits.push_back({sp.start, sp.end - sp.start, sp.text.size()});
      out += sp.text;
      pos = sp.end;
    }
  };
  for (const auto& r : refs) {
    auto url = url_of(r);
    if (!url || r.start < pos) continue;
    splice_until(r.start);
    if (r.start < pos) continue;
    out.append(code.substr(pos, r.start - pos));
    auto literal = text::js_string_literal(*url);
    edits.push_back({r.start, r.end - r.start, literal.size()});
    out += literal;
    pos = r.end;
  }
  splice_until(code.size());
  out.append(code.substr(pos));
  return out;
}

// Whether the reference is the literal of new URL("./file.ext", import.meta.url)
// that names a file rather than a module.
bool names_file_itself(std::string_view code, const SpecifierRef& r) {
  constexpr std::string_view kNew = "new URL(";
  if (!r.specifier.ends_with("?url") || r.start < kNew.size()) return false;
  std::size_t k = r.start;
  while (k > 0 && (code[k - 1] == ' ' || code[k - 1] == '\n' || code[k - 1] == '\t')) --k;
  return k >= kNew.size() && code.substr(k - kNew.size(), kNew.size()) == kNew;
}

// Rewrites the references that `url_of` maps (it gets the reference, gives
// the new value as it may stand unquoted or quoted).
std::string rewrite_css_refs(std::string_view css, const std::function<std::optional<std::string>(const CssRef&)>& url_of,
                             std::vector<TextEdit>& edits) {
  std::string out;
  std::size_t pos = 0;
  for (const auto& r : find_css_refs(css)) {
    auto url = url_of(r);
    if (!url || r.start < pos) continue;
    std::string value = *url;
    // A bare url() value cannot hold white space, quotes or parentheses.
    if (!r.quoted && value.find_first_of(" \t\n\"'()\\") != std::string::npos) {
      std::string q = "\"";
      for (char ch : value) {
        if (ch == '"' || ch == '\\') q += '\\';
        if (ch == '\n') { q += "\\a "; continue; }
        q += ch;
      }
      value = q + "\"";
    }
    out.append(css.substr(pos, r.start - pos));
    edits.push_back({r.start, r.end - r.start, value.size()});
    out += value;
    pos = r.end;
  }
  out.append(css.substr(pos));
  return out;
}

// True when an edit changes the length of what it replaces (only those move
// mappings).
bool moves_text(const std::vector<TextEdit>& edits) {
  return std::any_of(edits.begin(), edits.end(), [](const TextEdit& e) { return e.length != e.replacement_length; });
}

// A module whose map travels inline in its code: the map follows the edits.
void fit_inline_source_map(std::string& text, std::string_view code, const std::vector<TextEdit>& edits, bool css) {
  // A stylesheet names it in a comment: "/*# sourceMappingURL=data:… */".
  const std::string_view marker = css ? "/*# sourceMappingURL=data:application/json;base64,"
                                      : "//# sourceMappingURL=data:application/json;base64,";
  if (!moves_text(edits)) return;
  auto at = text.rfind(marker);
  if (at == std::string::npos) return;
  std::size_t begin = at + marker.size();
  std::size_t end = text.find_first_of(css ? " *\r\n" : "\r\n", begin);
  if (end == std::string::npos) end = text.size();
  auto map = text::base64_decode(std::string_view(text).substr(begin, end - begin));
  if (!map) return;
  auto shifted = transform::shift_source_map(*map, code, text, edits);
  if (!shifted) return;
  text.replace(begin, end - begin, text::base64_encode(*shifted));
}

// Output files collected in emission order and written together on the
// worker pool; the first failure in that order is the result. A file whose
// bytes the output directory already holds is left as it is (when asked).
class PendingWrites {
 public:
  PendingWrites(OutputTree& tree, bool skip_unchanged) : tree_(tree), skip_unchanged_(skip_unchanged) {}
  // `data` must outlive flush(); `rel` is the file relative to the output directory.
  void add(stdfs::path file, std::string rel, std::string_view data) {
    writes_.push_back({std::move(file), std::move(rel), data});
  }
  void add_owned(stdfs::path file, std::string rel, std::string data) {
    owned_.push_back(std::move(data));
    writes_.push_back({std::move(file), std::move(rel), owned_.back()});
  }
  // Bytes made by `make` when the file is written, on the worker that writes
  // it, and dropped right after: what `make` reads must outlive flush().
  void add_made(stdfs::path file, std::string rel, std::function<std::string()> make) {
    writes_.push_back({std::move(file), std::move(rel), {}, std::move(make)});
  }
  Status flush() {
    // A path given twice gets its last bytes, as one write after the other would.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < writes_.size(); ++i) last[writes_[i].file.native()] = i;
    std::vector<Status> results(writes_.size());
    std::vector<std::size_t> sizes(writes_.size(), 0);
    std::vector<std::optional<FileStamp>> stamps(writes_.size());
    tbb::parallel_for(std::size_t(0), writes_.size(), [&](std::size_t i) {
      const Write& w = writes_[i];
      if (last.at(w.file.native()) != i) return;
      std::string made;
      if (w.make) made = w.make();
      const std::string_view data = w.make ? std::string_view(made) : w.data;
      sizes[i] = data.size();
      if (skip_unchanged_ && tree_.unchanged(w.rel, data)) return;
      results[i] = write_output_file(w.file, data, &stamps[i]);
    });
    for (std::size_t i = 0; i < writes_.size(); ++i) {
      if (last.at(writes_[i].file.native()) != i) continue;
      if (results[i]) tree_.wrote(writes_[i].rel, sizes[i]);
      if (stamps[i]) written_[writes_[i].rel] = *stamps[i];
      else written_.erase(writes_[i].rel);
    }
    writes_.clear();
    owned_.clear();
    for (auto& r : results)
      if (!r) return r;
    return {};
  }
  // The stamp of a file as a flush wrote it (under its `rel`), when the write told it.
  std::optional<FileStamp> written_stamp(const std::string& rel) const {
    auto it = written_.find(rel);
    if (it == written_.end()) return std::nullopt;
    return it->second;
  }

 private:
  struct Write {
    stdfs::path file;
    std::string rel;
    std::string_view data;
    std::function<std::string()> make;
  };
  OutputTree& tree_;
  bool skip_unchanged_;
  std::vector<Write> writes_;
  std::deque<std::string> owned_;  // stable addresses
  std::unordered_map<std::string, FileStamp> written_;
};

struct Emitted {
  ModuleId id = 0;
  const ModuleRecord* record = nullptr;
  // The module's output; not loaded while `summary` stands for it (a module
  // the walk took unread), and loaded when the module is rendered.
  const ProcessedModule* out = nullptr;
  const OutputSummary* summary = nullptr;
  bool is_css = false;
  // Views into the output or the summary, which outlive emission.
  std::vector<std::string_view> dynamic_imports;
  std::vector<std::string_view> specs;  // what the output names, in order
  std::string source_path;
  std::string rel_dir;       // relative to the output directory, "/" separated
  bool commonjs = false;
  bool parsed = true;
  std::vector<SpecifierRef> refs;                 // scripts
  std::vector<std::pair<std::string_view, ModuleId>> targets;  // specifier → module, in order
  // Where each specifier's first target is, once there are too many targets
  // to search them for every look-up.
  std::unordered_map<std::string_view, std::size_t> target_at;
  std::string text;          // the bytes written
  std::vector<TextEdit> edits;  // how `text` differs from the module's code
  std::string output_path;   // relative, "/" separated
  std::string proxy_path;    // CSS module map as a script, for scripts that import the stylesheet
  std::string proxy_text;
  std::string base;          // hash of the module's own output
  std::string inputs;        // hash of everything its files are made from
  std::string output_key;    // what stands for its output in the records
  // The files the last build wrote for the same inputs, all still as written:
  // nothing of the module is rendered, read or written.
  const ModuleEmitView* kept = nullptr;
  std::vector<EmittedFile> files;  // what this build writes for the module
  bool recordable = true;
};

// Lists longer than this are looked up through an index rather than searched.
constexpr std::size_t kSearchedAtMost = 16;

// The first target of `m` that `specifier` names. Every target of one
// specifier is the same module (the specifier was resolved once).
const std::pair<std::string_view, ModuleId>* target_of(const Emitted& m, std::string_view specifier) {
  if (m.targets.size() > kSearchedAtMost) {
    auto it = m.target_at.find(specifier);
    return it == m.target_at.end() ? nullptr : &m.targets[it->second];
  }
  for (const auto& t : m.targets)
    if (t.first == specifier) return &t;
  return nullptr;
}

// Fills `target_at` once `targets` is complete.
void index_targets(Emitted& m) {
  m.target_at.clear();
  if (m.targets.size() <= kSearchedAtMost) return;
  m.target_at.reserve(m.targets.size());
  for (std::size_t t = 0; t < m.targets.size(); ++t) m.target_at.emplace(m.targets[t].first, t);
}

// Where each module stands in emission's list, by module id (ids are dense
// from 0; a module registered during emission may come after the list).
class ModuleIndex {
 public:
  void set(ModuleId id, std::size_t i) {
    if (id >= at_.size()) at_.resize(static_cast<std::size_t>(id) + 1, kNone);
    at_[id] = i;
  }
  bool contains(ModuleId id) const { return id < at_.size() && at_[id] != kNone; }
  std::size_t at(ModuleId id) const {
    if (!contains(id)) throw std::out_of_range("module not emitted");
    return at_[id];
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> at_;
};

// `name` in the "/"-separated relative directory `dir` (empty: the top).
std::string in_dir(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// Feeds one piece, length first, so that pieces cannot run into each other.
void put(hash::Hasher& h, std::string_view s) {
  std::uint64_t n = s.size();
  char len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  h.update(std::string_view(len, 8));
  h.update(s);
}
void put_optional(hash::Hasher& h, const std::optional<std::string>& s) {
  put(h, s ? "1" : "0");
  if (s) put(h, *s);
}

// The same pieces gathered first and hashed at once (the same digest as
// feeding them one by one): for the many small pieces of names and keys.
class Pieces {
 public:
  Pieces() { bytes_.reserve(256); }
  void put(std::string_view s) {
    const std::uint64_t n = s.size();
    char len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    bytes_.append(len, 8);
    bytes_.append(s);
  }
  std::string finish_hex() const { return hash::blake3_hex(bytes_); }

 private:
  std::string bytes_;
};
void put(Pieces& h, std::string_view s) { h.put(s); }
void put_optional(Pieces& h, const std::optional<std::string>& s) {
  h.put(s ? "1" : "0");
  if (s) h.put(*s);
}

// Whether a module's files hold its source bytes besides its output: an
// asset or wasm module's files are made from them.
bool files_hold_source(ModuleKind kind) { return kind == ModuleKind::asset || kind == ModuleKind::wasm; }

// What a module's own output is: its code, map and side outputs (and its
// content hash where the files hold the source). A module whose bytes
// changed and whose output did not has the same one.
std::string output_hash(const Emitted& m) {
  const ProcessedModule& out = *m.out;
  hash::Hasher h;
  put(h, m.source_path);
  const std::uint64_t source_hash = files_hold_source(m.record->kind) ? m.record->hash : 0;
  put(h, fmt::format("{}:{:016x}:{}{}{}", static_cast<int>(m.record->kind), source_hash, out.is_css ? 1 : 0,
                     out.is_worker ? 1 : 0, m.commonjs ? 1 : 0));
  put(h, out.code);
  put_optional(h, out.map);
  put_optional(h, out.extracted);
  put(h, out.css_modules ? "1" : "0");
  if (out.css_modules)
    for (const auto& c : *out.css_modules) {
      put(h, c.name);
      put(h, c.scoped);
    }
  put(h, fmt::format("{}", out.dynamic_imports.size()));
  for (const auto& d : out.dynamic_imports) put(h, d);
  put(h, fmt::format("{}", out.asset_files.size()));
  for (const auto& a : out.asset_files) {
    put(h, a.path);
    put(h, a.data);
  }
  return h.finish_hex();
}

// The settings that shape the files of every module: records made under
// other settings are not used.
std::string emit_settings_hash(const BuildEngine& engine, const OutputSettings& settings, const stdfs::path& out_dir) {
  hash::Hasher h;
  put(h, "emit 2");
  // Files written by another build of the program may differ in their bytes.
  put(h, cache::program_stamp());
  put(h, stdfs::absolute(engine.config->root).lexically_normal().native());
  put(h, out_dir.native());
  put(h, engine.config->mode == Mode::Production ? "production" : "development");
  put(h, settings.source_map_mode);
  put(h, settings.rtl);
  put(h, settings.inline_dynamic_imports ? "1" : "0");
  for (const auto& e : settings.entry) put(h, e);
  return h.finish_hex();
}

// Where the records of an output directory are kept: beside the build cache,
// and only when it is on.
std::optional<stdfs::path> emit_records_file(const VornelConfig& config, const stdfs::path& out_dir) {
  if (!config.cache.enabled) return std::nullopt;
  return cache::cache_dir_of(config) / fmt::format("emit-{}.bin", hash::short_hash(out_dir.native()));
}

// Beside the records: what the build that left them was made from. A build
// made from the same finds the output directory as those records say and
// leaves it alone (see leave_unchanged).
stdfs::path unchanged_file(const stdfs::path& records_file) {
  return stdfs::path(records_file).replace_extension(".unchanged");
}

// Everything emission takes: the settings and the page, and the walk's
// digest, which stands for the modules, their outputs' keys and what each
// import led to.
std::string unchanged_inputs(const BuildEngine& engine, const OutputSettings& settings, std::string_view settings_hash,
                             std::string_view walk_digest) {
  hash::Hasher h;
  put(h, "unchanged 1");
  put(h, settings_hash);
  put(h, walk_digest);
  put_optional(h, engine.caches->stage());
  for (bool b : {settings.module_preload, settings.preload, settings.prefetch, settings.verify_output,
                 settings.incremental_output, settings.inline_dynamic_imports, settings.font_subsetting,
                 settings.svg_sprite})
    put(h, b ? "1" : "0");
  put(h, settings.preload_strategy);
  put(h, settings.source_map_mode);
  put(h, settings.rtl);
  put(h, std::to_string(settings.entry.size()));
  for (const auto& e : settings.entry) put(h, e);
  put_optional(h, settings.page);
  put(h, settings.page_dir.native());
  put(h, std::to_string(settings.page_entries.size()));
  for (const auto& e : settings.page_entries) put(h, e);
  put(h, std::to_string(settings.other_pages.size()));
  for (const auto& other : settings.other_pages) {
    put(h, other.out_rel);
    put(h, other.html);
    put(h, other.dir.native());
    put(h, std::to_string(other.entries.size()));
    for (const auto& e : other.entries) put(h, e);
  }
  put(h, std::to_string(settings.manual_chunks.size()));
  for (const auto& [name, patterns] : settings.manual_chunks) {
    put(h, name);
    put(h, std::to_string(patterns.size()));
    for (const auto& p : patterns) put(h, p);
  }
  put(h, std::to_string(settings.protected_inputs.size()));
  for (const auto& p : settings.protected_inputs) put(h, p.native());
  return h.finish_hex();
}

// The modules' content hashes in id order (the walk's digest stands for
// their ids).
std::vector<std::uint64_t> content_hashes(const BuildEngine& engine) {
  std::vector<std::pair<ModuleId, std::uint64_t>> by_id;
  by_id.reserve(engine.modules.size());
  for (const auto& [id, rec] : engine.modules) by_id.emplace_back(id, rec.hash);
  std::sort(by_id.begin(), by_id.end());
  std::vector<std::uint64_t> out;
  out.reserve(by_id.size());
  for (const auto& [id, hash] : by_id) out.push_back(hash);
  return out;
}

// What the build that left the records was made from: the inputs above, the
// digest of the record file it left, and each module's content hash.
struct UnchangedRecord {
  std::string_view inputs;
  std::string_view records_digest;
  std::vector<std::uint64_t> hashes;
};

std::string encode_unchanged(std::string_view inputs, std::string_view records_digest,
                             std::span<const std::uint64_t> hashes) {
  std::string out = "vornel-unchanged\x02";
  out.reserve(out.size() + 32 + inputs.size() + records_digest.size() + 8 * hashes.size());
  record_io::put_text(out, inputs);
  record_io::put_text(out, records_digest);
  record_io::put_u64(out, hashes.size());
  for (std::uint64_t h : hashes) record_io::put_u64(out, h);
  return out;
}

// Nothing for bytes that are not a whole record of this form.
std::optional<UnchangedRecord> decode_unchanged(std::string_view bytes) {
  constexpr std::string_view kMagic = "vornel-unchanged\x02";
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  record_io::Reader in(bytes.substr(kMagic.size()));
  UnchangedRecord r;
  std::uint64_t count = 0;
  if (!in.view(r.inputs) || !in.view(r.records_digest) || !in.u64(count) || count > in.remaining() / 8)
    return std::nullopt;
  r.hashes.resize(static_cast<std::size_t>(count));
  for (auto& h : r.hashes)
    if (!in.u64(h)) return std::nullopt;
  if (!in.done()) return std::nullopt;
  return r;
}

// True when the listed output directory holds exactly the files the records
// name (the modules' and the pages'), each with the stamp it was left with,
// and no directory that holds none of them: emission would keep all of them
// and remove nothing.
bool holds_recorded_files(const OutputListing& listing, const EmitRecordsView& records) {
  std::unordered_map<std::string_view, FileStamp> files;
  std::unordered_set<std::string_view> dirs;
  auto add = [&](const EmittedFileView& f) {
    auto [it, made] = files.try_emplace(f.rel, f.stamp);
    if (!made) return it->second == f.stamp;
    for (std::size_t slash = f.rel.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = f.rel.rfind('/', slash - 1))
      if (!dirs.insert(f.rel.substr(0, slash)).second) break;
    return true;
  };
  for (const auto& m : records.modules())
    for (const auto& f : m.files)
      if (!add(f)) return false;
  for (const auto& p : records.pages())
    if (!add(p)) return false;
  std::size_t matched = 0;
  for (const auto& e : listing.entries) {
    if (e.dir) {
      if (!dirs.contains(e.rel)) return false;
      continue;
    }
    auto it = files.find(e.rel);
    if (!e.stamp || it == files.end() || !(it->second == *e.stamp)) return false;
    ++matched;
  }
  return matched == files.size();
}

// Tarjan's strongly connected components; components come out dependencies first.
class Components {
 public:
  explicit Components(const std::vector<std::vector<std::size_t>>& edges) : edges_(edges), index_(edges.size(), -1),
                                                                               low_(edges.size(), 0), on_(edges.size(), false) {
    for (std::size_t v = 0; v < edges.size(); ++v)
      if (index_[v] < 0) connect(v);
  }
  std::vector<std::vector<std::size_t>> result;

 private:
  const std::vector<std::vector<std::size_t>>& edges_;
  std::vector<long> index_, low_;
  std::vector<bool> on_;
  std::vector<std::size_t> stack_;
  long counter_ = 0;

  void connect(std::size_t root) {
    // Iterative, so deep import chains cannot overflow the stack.
    std::vector<std::pair<std::size_t, std::size_t>> work{{root, 0}};
    index_[root] = low_[root] = counter_++;
    stack_.push_back(root);
    on_[root] = true;
    while (!work.empty()) {
      auto& [v, i] = work.back();
      if (i < edges_[v].size()) {
        std::size_t w = edges_[v][i++];
        if (index_[w] < 0) {
          index_[w] = low_[w] = counter_++;
          stack_.push_back(w);
          on_[w] = true;
          work.push_back({w, 0});
        } else if (on_[w]) {
          low_[v] = std::min(low_[v], index_[w]);
        }
        continue;
      }
      if (low_[v] == index_[v]) {
        std::vector<std::size_t> comp;
        std::size_t w;
        do {
          w = stack_.back();
          stack_.pop_back();
          on_[w] = false;
          comp.push_back(w);
        } while (w != v);
        result.push_back(std::move(comp));
      }
      std::size_t done = v;
      work.pop_back();
      if (!work.empty()) low_[work.back().first] = std::min(low_[work.back().first], low_[done]);
    }
  }
};

// The comment that names a module's external source map.
std::string source_map_reference(std::string_view text, const std::string& map_name, bool css) {
  std::string line = text.empty() || text.back() == '\n' ? "" : "\n";
  line += css ? "/*# sourceMappingURL=" + map_name + " */\n" : "//# sourceMappingURL=" + map_name + "\n";
  return line;
}

std::string css_module_proxy(const ProcessedModule& out) {
  std::string code = "export default {";
  bool first = true;
  if (out.css_modules) {
    for (const auto& c : *out.css_modules) {
      code += first ? " " : ", ";
      first = false;
      code += text::js_string_literal(c.name) + ": " + text::js_string_literal(c.scoped);
    }
  }
  code += first ? "};\n" : " };\n";
  if (out.css_modules) code += transform::css_module_named_exports(*out.css_modules);
  return code;
}

// What emission takes from a module's output (its references, CommonJS
// form, the names it imports and the hash of the output itself).
void read_output(Emitted& m) {
  const ProcessedModule& out = *m.out;
  m.is_css = out.is_css;
  m.dynamic_imports.assign(out.dynamic_imports.begin(), out.dynamic_imports.end());
  m.refs.clear();
  m.commonjs = false;
  m.parsed = true;
  if (!out.is_css) {
    m.commonjs = is_commonjs(out.code);
    // Kept with the output when it was made, else found here.
    if (out.specifier_refs) {
      m.refs = *out.specifier_refs;
    } else {
      auto found = find_specifier_refs(out.code, m.commonjs);
      m.parsed = found.has_value();
      if (found) m.refs = std::move(*found);
    }
  }
  m.specs.assign(out.imports.begin(), out.imports.end());
  if (m.specs.size() + m.refs.size() > kSearchedAtMost) {
    std::unordered_set<std::string_view> named(m.specs.begin(), m.specs.end());
    for (const auto& r : m.refs)
      if (named.insert(r.specifier).second) m.specs.push_back(r.specifier);
  } else {
    for (const auto& r : m.refs)
      if (std::find(m.specs.begin(), m.specs.end(), r.specifier) == m.specs.end()) m.specs.push_back(r.specifier);
  }
  m.base = output_hash(m);
}

// What stands for a module's output in the records: the same cache stage,
// content hash, kind and path give the same output (nothing without a stage).
std::string output_key_of(const std::optional<std::string>& stage, const ModuleRecord& rec) {
  std::string path = path_text(rec.path);
  if (!stage || path.empty()) return {};
  Pieces h;
  put(h, *stage);
  put(h, fmt::format("{:016x}:{}", rec.hash, static_cast<int>(rec.kind)));
  put(h, path);
  return h.finish_hex();
}

// How emission renders a module and hashes what its files are made from,
// over its list of modules: what each one's imports name, and the names
// worked out so far.
class Renderer {
 public:
  using UrlOf = std::function<std::optional<std::string>(std::size_t)>;
  std::vector<Emitted>& mods;
  const ModuleIndex& index_of;
  const std::vector<char>& named;
  const std::vector<char>& referenced_by_css;
  const stdfs::path& root;

  // Paths go into URLs escaped: a "#", "?" or "%" in a file name would
  // otherwise cut the URL short or fail to decode.
  std::optional<std::string> url_for(std::size_t i, std::size_t j) const {
    const Emitted& t = mods[j];
    if (!mods[i].is_css && t.is_css) return "/" + text::url_path_escaped(t.proxy_path);
    if (!named[j]) return std::nullopt;
    return "/" + text::url_path_escaped(t.output_path);
  }
  std::string asset_url(const Emitted& t) const {
    return "/" + text::url_path_escaped(transform::asset_output_path(path_text(t.record->path), root));
  }
  // The target of module m that `specifier` names, when it is of `kind`s.
  template <typename Wanted>
  const Emitted* target_named(const Emitted& m, std::string_view specifier, Wanted wanted) const {
    auto t = target_of(m, specifier);
    if (!t || !wanted(mods[index_of.at(t->second)])) return nullptr;
    return &mods[index_of.at(t->second)];
  }
  // The stylesheet of the styles a script module carries: its url() values
  // name the published files; an @import of a sheet of the build goes, as
  // the page links that sheet before this one.
  std::string extracted_sheet(const Emitted& m, std::vector<const Emitted*>& named_files) const {
    const std::string& css = *m.out->extracted;
    std::string kept;
    std::size_t pos = 0;
    for (const auto& r : find_css_refs(css)) {
      auto end = plain_import_end(css, r);
      if (!end || r.start < pos) continue;
      if (!target_named(m, r.specifier, [](const Emitted& t) { return t.is_css; })) continue;
      auto at = css.rfind("@import", r.start);
      kept.append(css.substr(pos, at - pos));
      pos = *end;
    }
    kept.append(css.substr(pos));
    std::vector<TextEdit> edits;  // the sheet carries no map
    return rewrite_css_refs(kept, [&](const CssRef& r) -> std::optional<std::string> {
      if (r.import) return std::nullopt;
      auto t = target_named(m, css_url_specifier(r.specifier), [](const Emitted& t) {
        return t.record->kind == ModuleKind::asset || t.record->kind == ModuleKind::wasm;
      });
      if (!t) return std::nullopt;
      if (std::find(named_files.begin(), named_files.end(), t) == named_files.end()) named_files.push_back(t);
      auto cut = r.specifier.find_first_of("?#");
      return asset_url(*t) + (cut == std::string::npos ? std::string() : r.specifier.substr(cut));
    }, edits);
  }
  // The text of module i with its imports named by `url_of_target`; `edits`
  // receives how it differs from the module's code (for its source map).
  std::string render_text(std::size_t i, const UrlOf& url_of_target, std::vector<TextEdit>& edits) const {
    Emitted& m = mods[i];
    auto url_of = [&](std::string_view specifier) -> std::optional<std::string> {
      if (auto t = target_of(m, specifier)) return url_of_target(index_of.at(t->second));
      return std::nullopt;
    };
    if (m.out->is_css) {
      return rewrite_css_refs(m.out->code, [&](const CssRef& r) -> std::optional<std::string> {
        if (r.import) return url_of(r.specifier);
        // url(): the file an asset module publishes, with the value's query and fragment.
        auto specifier = css_url_specifier(r.specifier);
        if (specifier.empty()) return std::nullopt;
        auto found = target_of(m, specifier);
        if (!found) return std::nullopt;
        const Emitted& t = mods[index_of.at(found->second)];
        if (t.record->kind != ModuleKind::asset && t.record->kind != ModuleKind::wasm) return std::nullopt;
        auto cut = r.specifier.find_first_of("?#");
        return asset_url(t) + (cut == std::string::npos ? std::string() : r.specifier.substr(cut));
      }, edits);
    }
    if (m.commonjs) {
      std::vector<CjsRequire> deps;
      for (const auto& r : find_require_calls(m.out->code)) {
        auto u = url_of(r);
        if (!u) continue;
        bool cjs = false, value = false;
        if (auto found = target_of(m, r)) {
          const Emitted& t = mods[index_of.at(found->second)];
          cjs = t.commonjs;
          const LoadQuery q = load_query_of_path(t.record->path.native());
          value = (t.record->kind == ModuleKind::json && q == LoadQuery::none) || q == LoadQuery::empty;
        }
        deps.push_back({r, *u, cjs, value});
      }
      // Named exports: what the module assigns, and what it re-exports whole.
      std::vector<std::string> names;
      std::unordered_set<std::size_t> seen;
      std::function<void(std::size_t)> collect = [&](std::size_t k) {
        if (!seen.insert(k).second) return;
        auto found = detect_cjs_exports(mods[k].out->code);
        for (auto& n : found.names) names.push_back(std::move(n));
        for (const auto& re : found.reexports)
          if (auto t = target_of(mods[k], re); t && mods[index_of.at(t->second)].commonjs) collect(index_of.at(t->second));
      };
      collect(i);
      std::size_t source_at = 0;
      // Run on first require: files that require each other in a cycle get
      // each other's exports as far as they are filled instead of failing.
      std::string wrapped = wrap_commonjs_as_lazy_esm(m.source_path, m.out->code, deps, names, &source_at);
      edits.push_back({0, 0, source_at});
      return wrapped;
    }
    // Named imports of CommonJS modules are read from their exports.
    std::vector<TextSplice> splices;
    auto commonjs_module = [&](ModuleId id) { return mods[index_of.at(id)].commonjs && !mods[index_of.at(id)].is_css; };
    auto commonjs_target = [&](std::string_view specifier) {
      auto t = target_of(m, specifier);
      return t && commonjs_module(t->second);
    };
    if (std::any_of(m.targets.begin(), m.targets.end(), [&](const auto& t) { return commonjs_module(t.second); }))
      if (auto found = commonjs_import_splices(m.out->code, commonjs_target)) splices = std::move(*found);
    // A worker started without options runs its script as a classic script,
    // where the import statements of its output do not parse: one that
    // imports other modules is started as a module worker.
    bool added = false;
    for (const auto& r : m.refs) {
      auto at = classic_worker_options_at(m.out->code, r);
      if (!at) continue;
      auto found = target_of(m, r.specifier);
      if (!found) continue;
      const Emitted& t = mods[index_of.at(found->second)];
      if (t.is_css || t.commonjs || t.specs.empty()) continue;
      splices.push_back({static_cast<std::uint32_t>(*at), static_cast<std::uint32_t>(*at), ", { type: \"module\" }"});
      added = true;
    }
    if (added)
      std::stable_sort(splices.begin(), splices.end(), [](const TextSplice& a, const TextSplice& b) { return a.start < b.start; });
    return rewrite_specifiers(m.out->code, m.refs, [&](const SpecifierRef& r) -> std::optional<std::string> {
      // new URL("./file.ext", import.meta.url) points at the file itself.
      if (names_file_itself(m.out->code, r))
        if (auto t = target_of(m, r.specifier)) return asset_url(mods[index_of.at(t->second)]);
      return url_of(r.specifier);
    }, edits, splices);
  }
  std::string render(std::size_t i, const UrlOf& url_of_target) const {
    std::vector<TextEdit> edits;
    std::string text = render_text(i, url_of_target, edits);
    fit_inline_source_map(text, mods[i].out->code, edits, mods[i].out->is_css);
    mods[i].edits = std::move(edits);
    return text;
  }
  // Everything module i's files are made from: its own output and the names
  // of what it imports as `url_of_target` gives them.
  std::string inputs_of(std::size_t i, const UrlOf& url_of_target) const {
    const Emitted& m = mods[i];
    Pieces h;
    put(h, m.base);
    // A module named as a file is published with its source bytes.
    put(h, referenced_by_css[i] ? fmt::format("1:{:016x}", m.record->hash) : std::string("0"));
    for (const auto& [specifier, id] : m.targets) {
      std::size_t j = index_of.at(id);
      put(h, specifier);
      put(h, mods[j].source_path);
      put(h, mods[j].commonjs ? "1" : "0");
      put_optional(h, url_of_target(j));
      // A script's styles may name the file itself, which it then writes.
      if (!m.is_css && (mods[j].record->kind == ModuleKind::asset || mods[j].record->kind == ModuleKind::wasm))
        put(h, fmt::format("{:016x}", mods[j].record->hash));
    }
    return h.finish_hex();
  }
};

// One emission. Gives false, with nothing claimed or written, when a summary
// from the records turned out not to match the output it stood for.
Result<bool> emit_pass(BuildEngine& engine, const OutputSettings& settings, const stdfs::path& out_dir,
                       bool use_summaries, EmitReport* report, EmissionAhead* ahead) {
  // What was read ahead stands for what would be read now when it is of the
  // same directory (checked below); a failed listing is made again, so that
  // its error is the one reported.
  std::optional<OutputListing> listed;
  if (ahead && ahead->listing) listed = std::move(*ahead->listing);
  const stdfs::path root = engine.config->root;
  // Nothing the build read may lie in what the reset empties.
  // The old output stays until this build's files are written: what is
  // unchanged is not written again, and only what no file of this build
  // claims goes at the end.
  VORNEL_TRY(tree, OutputTree::open(out_dir, root, settings.protected_inputs, engine.registered_paths, std::move(listed)));

  // What the last build into this directory wrote for each module.
  const std::string settings_hash = emit_settings_hash(engine, settings, tree.dir());
  const std::optional<stdfs::path> records_file = emit_records_file(*engine.config, tree.dir());
  std::optional<EmitRecordsView> previous;
  // Mapped rather than read: a build that keeps most modules touches few of
  // the record file's pages. The file is only ever replaced by a rename, so
  // a mapping made ahead still holds what it was opened with.
  fs::MappedFile mapped;
  std::string_view previous_bytes;
  bool decoded_ahead = false;
  if (records_file && settings.incremental_output) {
    if (ahead && ahead->records_file == *records_file) {
      previous_bytes = ahead->mapped.bytes();
      previous.swap(ahead->records);
      decoded_ahead = true;
    } else {
      mapped.open(*records_file);
      previous_bytes = mapped.bytes();
    }
  }
  // Decoded while the modules' paths are worked out (unless done ahead).
  auto decode_previous = [&] {
    if (previous_bytes.empty()) return;
    if (!decoded_ahead) previous = EmitRecordsView::decode(previous_bytes);
    if (!previous) log::debug(kTarget, "Ignored unreadable emission records {}", records_file->string());
    else if (previous->settings() != settings_hash) previous.reset();
  };

  // The output a module's summary stands for (output_key_of).
  const std::optional<std::string> stage = engine.caches->stage();
  // A module the walk took unread needs no output while the records hold a
  // summary of the one it has (stylesheets are always processed anyway).
  auto summary_for = [&](const ModuleRecord& rec, const std::string& source_path,
                         const std::string& key) -> const OutputSummary* {
    if (!use_summaries || !previous || !rec.unread || engine.transform_memo.contains(output_key(rec))) return nullptr;
    const ModuleEmitView* it = previous->find(source_path);
    if (!it) return nullptr;
    const OutputSummary& s = it->summary;
    if (s.output_key.empty() || s.is_css || s.output_key != key) return nullptr;
    return &s;
  };

  // The modules that have an output, in registration order.
  std::vector<Emitted> mods;
  ModuleIndex index_of;
  std::vector<ModuleId> ids;
  for (const auto& [id, rec] : engine.modules) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::vector<const ModuleRecord*> recs(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) recs[k] = &engine.modules.at(ids[k]);
  std::vector<std::string> source_paths(ids.size());
  std::vector<std::string> rel_dirs(ids.size());
  std::vector<const OutputSummary*> summaries(ids.size(), nullptr);
  tbb::parallel_invoke(decode_previous, [&] {
    tbb::parallel_for(std::size_t(0), ids.size(), [&](std::size_t k) {
      source_paths[k] = source_path_of(recs[k]->path, root);
      rel_dirs[k] = output_relative_dir_text(recs[k]->path, root);
    });
  });
  std::vector<std::string> output_keys(ids.size());
  tbb::parallel_for(std::size_t(0), ids.size(), [&](std::size_t k) {
    output_keys[k] = output_key_of(stage, *recs[k]);
    summaries[k] = summary_for(*recs[k], source_paths[k], output_keys[k]);
  });
  {
    // Modules the walk took unread and no summary stands for get their outputs now, all at once.
    std::vector<ModuleId> wanted;
    for (std::size_t k = 0; k < ids.size(); ++k)
      if (!summaries[k]) wanted.push_back(ids[k]);
    if (!wanted.empty()) VORNEL_CHECK(load_outputs(engine, wanted));
  }
  {
    // Which modules have an output and where each goes in `mods`; the
    // outputs are looked up here (that may load one), the rest is filled in
    // on worker threads.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<const ProcessedModule*> outs(ids.size(), nullptr);
    std::vector<std::size_t> slot(ids.size(), kNone);
    std::size_t count = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (!summaries[k] && !(outs[k] = engine.output_of(*recs[k]))) continue;
      slot[k] = count++;
      index_of.set(ids[k], slot[k]);
    }
    mods.resize(count);
    tbb::parallel_for(std::size_t(0), ids.size(), [&](std::size_t k) {
      if (slot[k] == kNone) return;
      Emitted& m = mods[slot[k]];
      if (summaries[k]) {
        m.summary = summaries[k];
        m.is_css = m.summary->is_css;
        m.dynamic_imports.assign(m.summary->dynamic_imports.begin(), m.summary->dynamic_imports.end());
      } else {
        m.out = outs[k];
        m.is_css = m.out->is_css;
        m.dynamic_imports.assign(m.out->dynamic_imports.begin(), m.out->dynamic_imports.end());
      }
      m.id = ids[k];
      m.record = recs[k];
      m.source_path = std::move(source_paths[k]);
      m.output_key = std::move(output_keys[k]);
      m.rel_dir = std::move(rel_dirs[k]);
    });
  }

  // What each module names, resolved the way the build resolved it: the
  // imports the build followed keep the modules it found, the other literals
  // are located here. Parsing and locating read nothing of the engine: they
  // run on worker threads, and only registration is sequential.
  struct Named {
    std::string_view specifier;
    std::optional<ModuleId> id;       // resolved by the build
    std::optional<stdfs::path> file;  // located here
  };
  std::vector<std::vector<Named>> located(mods.size());
  // Whether emission looked for a file itself: what it finds (or does not)
  // is not in the module graph.
  std::atomic<bool> located_any{false};
  tbb::parallel_for(std::size_t(0), mods.size(), [&](std::size_t i) {
    Emitted& m = mods[i];
    if (m.out) {
      read_output(m);
    } else {
      m.commonjs = m.summary->commonjs;
      m.specs.assign(m.summary->specifiers.begin(), m.summary->specifiers.end());
      m.base = m.summary->base;
    }
    auto known = engine.resolved_imports.find(m.id);
    // The first target of each specifier the build resolved, for a module
    // that imports too many to search them for each of its specifiers.
    std::unordered_map<std::string_view, ModuleId> known_at;
    if (known != engine.resolved_imports.end() && known->second.size() > kSearchedAtMost)
      for (const auto& [s, id] : known->second) known_at.emplace(s, id);
    located[i].reserve(m.specs.size());
    for (const auto& specifier : m.specs) {
      Named n{specifier, std::nullopt, std::nullopt};
      if (!known_at.empty()) {
        if (auto it = known_at.find(n.specifier); it != known_at.end()) n.id = it->second;
      } else if (known != engine.resolved_imports.end()) {
        for (const auto& [s, id] : known->second)
          if (s == n.specifier) {
            n.id = id;
            break;
          }
      }
      if (!n.id) {
        located_any.store(true, std::memory_order_relaxed);
        if (auto to = locate_import(*engine.config, n.specifier, m.record->path, nullptr, engine.resolve_memo.get()))
          n.file = std::move(*to);
      }
      located[i].push_back(std::move(n));
    }
  });
  for (std::size_t i = 0; i < mods.size(); ++i) {
    Emitted& m = mods[i];
    if (!m.parsed) log::warn(kTarget, "Could not read the imports of {}: they are left as written", m.source_path);
    for (auto& n : located[i]) {
      std::optional<ModuleId> target = n.id;
      if (!target && n.file) {
        if (auto registered = register_module(engine, *n.file)) target = *registered;
      }
      // Left as written when nothing is found (the build already reported
      // what it could not resolve).
      if (!target || !index_of.contains(*target)) continue;
      m.targets.emplace_back(n.specifier, *target);
    }
    index_targets(m);
  }

  // CSS module maps as scripts: a script that imports a stylesheet gets its
  // class map (an empty object for a plain stylesheet); the page links the CSS.
  for (auto& m : mods) {
    if (!m.is_css) continue;
    m.proxy_text = css_module_proxy(*m.out);
    auto name = fmt::format("{}.css.{}.js", file_stem_or(m.record->path, "index"), hash::short_hash(m.proxy_text));
    m.proxy_path = in_dir(m.rel_dir, name);
  }

  // The asset modules that stylesheets name by url() and scripts by new URL().
  std::vector<char> referenced_by_css(mods.size(), 0);
  for (const auto& m : mods) {
    if (!m.is_css) {
      if (!m.out) continue;
      for (const auto& r : m.refs) {
        if (!names_file_itself(m.out->code, r)) continue;
        if (auto t = target_of(m, r.specifier)) referenced_by_css[index_of.at(t->second)] = 1;
      }
      continue;
    }
    for (const auto& [s, id] : m.targets) {
      const Emitted& t = mods[index_of.at(id)];
      if (t.record->kind == ModuleKind::asset || t.record->kind == ModuleKind::wasm) referenced_by_css[index_of.at(id)] = 1;
    }
  }

  // Names depend on the bytes written, which depend on the names of what a
  // module imports: name dependencies first, one hash over each import cycle.
  std::vector<std::vector<std::size_t>> edges(mods.size());
  for (std::size_t i = 0; i < mods.size(); ++i) {
    for (const auto& [specifier, id] : mods[i].targets) {
      std::size_t j = index_of.at(id);
      // A script's import of a stylesheet names the stylesheet's map script,
      // whose name is already known.
      if (!mods[i].is_css && mods[j].is_css) continue;
      edges[i].push_back(j);
    }
  }
  Components comps(edges);
  std::vector<std::size_t> comp_of(mods.size());
  for (std::size_t c = 0; c < comps.result.size(); ++c)
    for (std::size_t i : comps.result[c]) comp_of[i] = c;
  // Whether module j is of the component `comp` (never empty).
  auto in_component = [&](const std::vector<std::size_t>& comp, std::size_t j) { return comp_of[j] == comp_of[comp[0]]; };
  std::vector<char> named(mods.size(), 0);  // not vector<bool>: set from several threads
  const Renderer renderer{mods, index_of, named, referenced_by_css, root};
  // The record of the last build for module i, when its inputs are the same
  // and every file it wrote is still there as written.
  auto kept_record = [&](std::size_t i) -> const ModuleEmitView* {
    if (!previous) return nullptr;
    const ModuleEmitView* it = previous->find(mods[i].source_path);
    if (!it || it->inputs != mods[i].inputs) return nullptr;
    for (const auto& f : it->files)
      if (!tree.intact(f.rel, f.stamp)) return nullptr;
    return it;
  };
  auto is_cyclic = [&](const std::vector<std::size_t>& comp) {
    if (comp.size() > 1) return true;
    return std::find(edges[comp[0]].begin(), edges[comp[0]].end(), comp[0]) != edges[comp[0]].end();
  };
  // True when the component keeps the last build's files (it is named then);
  // otherwise it is rendered once the outputs of its members are loaded.
  auto keep_component = [&](const std::vector<std::size_t>& comp) {
    const bool cyclic = is_cyclic(comp);
    if (cyclic) {
      for (std::size_t i : comp)
        mods[i].inputs = renderer.inputs_of(i, [&](std::size_t j) -> std::optional<std::string> {
          if (in_component(comp, j)) return "\x01" + mods[j].source_path;
          return renderer.url_for(i, j);
        });
    } else {
      mods[comp[0]].inputs = renderer.inputs_of(comp[0], [&](std::size_t j) { return renderer.url_for(comp[0], j); });
    }
    if (std::all_of(comp.begin(), comp.end(), [&](std::size_t i) { return (mods[i].kept = kept_record(i)) != nullptr; })) {
      for (std::size_t i : comp) mods[i].output_path = std::string(mods[i].kept->output_path);
      for (std::size_t i : comp) named[i] = 1;
      return true;
    }
    for (std::size_t i : comp) mods[i].kept = nullptr;
    return false;
  };
  auto name_component = [&](const std::vector<std::size_t>& comp) {
    const bool cyclic = is_cyclic(comp);
    std::string joint;
    if (cyclic) {
      // Members name each other: hash them together, with placeholders for the
      // names inside the cycle.
      std::vector<std::size_t> members = comp;
      std::sort(members.begin(), members.end(),
                [&](std::size_t a, std::size_t b) { return mods[a].source_path < mods[b].source_path; });
      hash::Hasher h;
      for (std::size_t i : members) {
        std::string text = renderer.render(i, [&](std::size_t j) -> std::optional<std::string> {
          if (in_component(comp, j)) return "\x01" + mods[j].source_path;
          return renderer.url_for(i, j);
        });
        h.update(mods[i].source_path);
        h.update(std::string_view("\0", 1));
        h.update(text);
      }
      joint = h.finish_hex();
    }
    for (std::size_t i : comp) {
      Emitted& m = mods[i];
      std::string hash_text;
      if (cyclic) {
        hash_text = hash::short_hash(joint + m.source_path);
      } else {
        m.text = renderer.render(i, [&](std::size_t j) { return renderer.url_for(i, j); });
        hash_text = hash::short_hash(m.text);
      }
      m.output_path = in_dir(m.rel_dir, hashed_file_name(m.record->path, hash_text, m.is_css));
    }
    for (std::size_t i : comp) named[i] = 1;
    if (cyclic)
      for (std::size_t i : comp) mods[i].text = renderer.render(i, [&](std::size_t j) { return renderer.url_for(i, j); });
  };
  // A component's level is one above the highest level of what it imports:
  // the components of one level name only modules of lower levels, so each
  // level is named on the worker pool once the levels below it are done.
  {
    std::vector<std::size_t> level(comps.result.size(), 0);
    std::vector<std::vector<std::size_t>> by_level;
    for (std::size_t c = 0; c < comps.result.size(); ++c) {  // dependencies come first
      for (std::size_t i : comps.result[c])
        for (std::size_t j : edges[i])
          if (comp_of[j] != c) level[c] = std::max(level[c], level[comp_of[j]] + 1);
      if (by_level.size() <= level[c]) by_level.resize(level[c] + 1);
      by_level[level[c]].push_back(c);
    }
    // What a rendered module reads: its own output, and for CommonJS the
    // outputs of the CommonJS modules it requires (their exports).
    std::vector<char> wanted(mods.size(), 0);
    std::vector<std::size_t> to_load;
    std::function<void(std::size_t)> want = [&](std::size_t i) {
      if (wanted[i]) return;
      wanted[i] = 1;
      if (!mods[i].out) to_load.push_back(i);
      if (mods[i].commonjs)
        for (const auto& [s, id] : mods[i].targets)
          if (mods[index_of.at(id)].commonjs) want(index_of.at(id));
    };
    for (const auto& group : by_level) {
      std::vector<char> kept(group.size(), 0);
      tbb::parallel_for(std::size_t(0), group.size(), [&](std::size_t k) { kept[k] = keep_component(comps.result[group[k]]); });
      to_load.clear();
      for (std::size_t k = 0; k < group.size(); ++k)
        if (!kept[k])
          for (std::size_t i : comps.result[group[k]]) want(i);
      if (!to_load.empty()) {
        std::vector<ModuleId> load_ids;
        for (std::size_t i : to_load) load_ids.push_back(mods[i].id);
        VORNEL_CHECK(load_outputs(engine, load_ids));
        for (std::size_t i : to_load) {
          mods[i].out = engine.output_of(*mods[i].record);
          if (!mods[i].out) return failf("The output of {} could not be loaded", mods[i].source_path);
        }
        // The output must say what its summary said, or the names made so far
        // rest on something else: emission starts over without summaries.
        std::vector<char> agree(to_load.size(), 0);
        tbb::parallel_for(std::size_t(0), to_load.size(), [&](std::size_t k) {
          Emitted& m = mods[to_load[k]];
          const OutputSummary& s = *m.summary;
          read_output(m);
          agree[k] = m.parsed && m.is_css == s.is_css && m.commonjs == s.commonjs && m.base == s.base &&
                     std::ranges::equal(m.specs, s.specifiers) && std::ranges::equal(m.dynamic_imports, s.dynamic_imports);
          m.summary = nullptr;
        });
        for (std::size_t k = 0; k < to_load.size(); ++k)
          if (!agree[k]) {
            log::debug(kTarget, "The emission record of {} does not match its output", mods[to_load[k]].source_path);
            return false;
          }
      }
      tbb::parallel_for(std::size_t(0), group.size(), [&](std::size_t k) {
        if (!kept[k]) name_component(comps.result[group[k]]);
      });
    }
  }


  // Writing.
  std::unordered_set<std::string> made_dirs;
  const stdfs::path out_normal = out_dir.lexically_normal();
  const bool plain_out = out_normal != ".";
  // Where `rel` goes, when it stays inside the output directory.
  auto place = [&](std::string_view rel) -> Result<stdfs::path> {
    if (plain_out && plain_relative_path(rel)) return out_normal / rel;  // inside as it stands
    stdfs::path p = (out_dir / rel).lexically_normal();
    if (rel.empty() || stdfs::path(rel).is_absolute() || !fs::is_within(p, out_dir))
      return failf("Refusing to write {}: it lies outside the output directory", rel);
    return p;
  };
  // A file the last build left as it is: checked and claimed; its directory is there.
  auto keep = [&](std::string_view rel) -> Status {
    if (!(plain_out && plain_relative_path(rel))) VORNEL_CHECK(place(rel));
    return tree.claim(rel);
  };
  auto checked = [&](std::string_view rel) -> Result<stdfs::path> {
    VORNEL_TRY(p, place(rel));
    VORNEL_CHECK(tree.claim(rel));
    if (made_dirs.insert(p.parent_path().native()).second) VORNEL_CHECK(fs::create_dirs(p.parent_path()));
    return p;
  };
  const bool log_kept = log::enabled(log::Level::Debug, kTarget);
  // The path's text is made only for a line that shows.
  const bool log_emitted = static_cast<int>(log::Level::Info) <= log::max_level() && log::enabled(log::Level::Info, kTarget);
  EmitState state;
  // The stylesheets each script module's styles were extracted to.
  std::vector<std::vector<std::string>> extracted_of(mods.size());
  std::map<std::string, std::string, std::less<>> asset_written;  // path → bytes hash
  // Each module's manifest entry by its index, put in the manifest once all are made.
  std::vector<ManifestEntry> manifest_entries(mods.size());
  PendingWrites pending(tree, settings.incremental_output);
  // Where each module's code file and map go, and the line naming the map
  // at the end of its text, worked out on the worker pool: none of it
  // depends on what the loop below claims or writes.
  struct Placed {
    std::optional<Result<stdfs::path>> file;  // the code file (place of its output path)
    bool map_side_file = false;
    std::size_t rendered_size = 0;  // the text's size before the line naming the map
    std::string map_rel;
    stdfs::path map_file;
  };
  std::vector<Placed> placed(mods.size());
  tbb::parallel_for(std::size_t(0), mods.size(), [&](std::size_t i) {
    Emitted& m = mods[i];
    if (m.kept) return;
    Placed& at = placed[i];
    at.file.emplace(place(m.output_path));
    if (!*at.file) return;
    // An external map is named at the end of its file; the hash in the name
    // is of the text without that line.
    at.map_side_file = m.out->map && settings.source_map_mode != "hidden";
    at.rendered_size = m.text.size();
    if (!at.map_side_file) return;
    m.text += source_map_reference(m.text, source_map_path(**at.file).filename().string(), m.out->is_css);
    at.map_rel = source_map_path(stdfs::path(m.output_path)).generic_string();
    at.map_file = (out_dir / at.map_rel).lexically_normal();
  });
  // `checked` with the place worked out above.
  auto checked_at = [&](std::string_view rel, Result<stdfs::path>& placed_file) -> Result<stdfs::path> {
    if (!placed_file) return std::unexpected(std::move(placed_file).error());
    VORNEL_CHECK(tree.claim(rel));
    stdfs::path& p = *placed_file;
    if (made_dirs.insert(p.parent_path().native()).second) VORNEL_CHECK(fs::create_dirs(p.parent_path()));
    return std::move(p);
  };
  // A line per file: written together once the files are named.
  log::LineBatch lines;
  for (std::size_t mi = 0; mi < mods.size(); ++mi) {
    Emitted& m = mods[mi];
    bool is_entry = is_entry_source(m.source_path, settings.entry);
    bool is_async = !m.is_css && !is_entry && !settings.inline_dynamic_imports && !m.dynamic_imports.empty();
    if (m.kept) {
      // The last build's files stand: only claimed, so that they stay.
      VORNEL_CHECK(keep(m.output_path));
      if (log_kept) {
        VORNEL_TRY(file, place(m.output_path));
        log::debug(kTarget, "Unchanged since the last build: {}", file.string());
      }
      for (const auto& f : m.kept->files) {
        if (f.role == EmittedRole::code) continue;
        if (f.role == EmittedRole::map) {
          VORNEL_CHECK(tree.claim(f.rel));  // beside the code file
          continue;
        }
        if (f.role == EmittedRole::asset) {
          auto prev = asset_written.find(f.rel);
          if (prev != asset_written.end()) {
            if (prev->second != f.digest)
              log::warn(kTarget, "Two modules name {} with different contents; the first is kept", f.rel);
            continue;
          }
          asset_written.emplace(f.rel, f.digest);
        }
        VORNEL_CHECK(keep(f.rel));
        if (f.role == EmittedRole::extracted) {
          state.stylesheets.emplace_back(f.rel);
          extracted_of[mi].emplace_back(f.rel);
        }
      }
    } else {
      Placed& at = placed[mi];
      VORNEL_TRY(file, checked_at(m.output_path, *at.file));
      const bool map_side_file = at.map_side_file;
      // Rewritten specifiers move what follows them on their line: the map
      // follows them when it is written (against the text without the line
      // naming the map).
      const bool shift_map = map_side_file && moves_text(m.edits);
      const std::size_t rendered_size = at.rendered_size;
      if (settings.incremental_output && tree.unchanged(m.output_path, m.text)) {
        log::debug(kTarget, "Skipped unchanged: {}", file.string());
      } else {
        pending.add(file, m.output_path, m.text);
        if (log_emitted) log::info(kTarget, "Emitted: {}", file.string());
      }
      m.files.push_back({m.output_path, EmittedRole::code, {}, {}});
      // Side files have bytes of their own (a map carries the source text, which
      // may change while the code does not): each one is checked by itself.
      if (map_side_file) {
        std::string map_rel = std::move(at.map_rel);
        VORNEL_CHECK(tree.claim(map_rel));  // beside the code file
        stdfs::path map_file = std::move(at.map_file);
        m.files.push_back({map_rel, EmittedRole::map, {}, {}});
        if (shift_map) {
          pending.add_made(map_file, map_rel, [&m, rendered_size] {
            const std::string_view rendered = std::string_view(m.text).substr(0, rendered_size);
            if (auto shifted = transform::shift_source_map(*m.out->map, m.out->code, rendered, m.edits))
              return std::move(*shifted);
            log::warn(kTarget, "Could not read the source map of {}: it is written unchanged", m.source_path);
            return *m.out->map;
          });
        } else {
          pending.add(map_file, map_rel, *m.out->map);
        }
      }
      // The files the module's styles name: written with its own.
      std::vector<const Emitted*> style_files;
      if (!m.out->is_css && m.out->extracted && m.record->kind != ModuleKind::asset) {
        std::string sheet = renderer.extracted_sheet(m, style_files);
        const std::string sheet_hash = hash::short_hash(sheet);
        auto name = fmt::format("{}.{}.css", file_stem_or(file.filename(), "index"), sheet_hash);
        auto rel = in_dir(m.rel_dir, name);
        VORNEL_TRY(css_file, checked(rel));
        m.files.push_back({rel, EmittedRole::extracted, {}, {}});
        auto rtl = transform::generate_rtl_companion(sheet, settings.rtl);
        pending.add_owned(css_file, rel, std::move(sheet));
        state.stylesheets.push_back(rel);
        extracted_of[mi].push_back(rel);
        log::info(kTarget, "Extracted CSS: {}", css_file.string());
        if (rtl) {
          auto rtl_name = fmt::format("{}.{}.rtl.css", file_stem_or(file.filename(), "index"), sheet_hash);
          auto rtl_rel = in_dir(m.rel_dir, rtl_name);
          VORNEL_TRY(rtl_file, checked(rtl_rel));
          m.files.push_back({rtl_rel, EmittedRole::rtl, {}, {}});
          pending.add_owned(rtl_file, rtl_rel, std::move(*rtl));
          log::info(kTarget, "RTL CSS: {}", rtl_file.string());
        }
      }
      if (m.out->is_css) {
        // The copy keeps the whole file name and adds ".rtl" to it; nothing links it.
        if (auto rtl = transform::generate_rtl_companion(m.text, settings.rtl)) {
          VORNEL_TRY(rtl_file, checked(m.output_path + ".rtl"));
          m.files.push_back({m.output_path + ".rtl", EmittedRole::rtl, {}, {}});
          pending.add_owned(rtl_file, m.output_path + ".rtl", std::move(*rtl));
          log::info(kTarget, "RTL CSS: {}", rtl_file.string());
        }
        VORNEL_TRY(proxy, checked(m.proxy_path));
        m.files.push_back({m.proxy_path, EmittedRole::proxy, {}, {}});
        pending.add(proxy, m.proxy_path, m.proxy_text);
      }
      // The files the module names by URL.
      std::vector<AssetFile> files = m.out->asset_files;
      if (files.empty() && (m.record->kind == ModuleKind::asset || m.record->kind == ModuleKind::wasm) && engine.transformer) {
        // A cached asset module: the cache keeps code only, so make the files again.
        if (auto again = engine.transformer(m.record->code, m.record->kind, path_text(m.record->path), engine.config->mode == Mode::Production))
          files = std::move(again->asset_files);
      }
      for (const Emitted* t : style_files) {
        auto published = transform::asset_output_path(path_text(t->record->path), root);
        if (std::any_of(files.begin(), files.end(), [&](const AssetFile& a) { return a.path == published; })) continue;
        if (t->record->unread) {
          VORNEL_TRY(bytes, fs::read_file(t->record->path));
          files.push_back({published, std::move(bytes)});
        } else {
          files.push_back({published, t->record->code});
        }
      }
      // A stylesheet names the file itself, also where scripts get the asset inline.
      if (referenced_by_css[index_of.at(m.id)]) {
        auto published = transform::asset_output_path(path_text(m.record->path), root);
        if (std::none_of(files.begin(), files.end(), [&](const AssetFile& a) { return a.path == published; }))
          files.push_back({published, m.record->code});
      }
      for (auto& a : files) {
        auto digest = hash::short_hash(a.data);
        auto prev = asset_written.find(a.path);
        if (prev != asset_written.end()) {
          if (prev->second != digest) {
            log::warn(kTarget, "Two modules name {} with different contents; the first is kept", a.path);
            m.recordable = false;  // what the file holds is not this module's
          } else {
            m.files.push_back({a.path, EmittedRole::asset, {}, digest});
          }
          continue;
        }
        VORNEL_TRY(asset, checked(a.path));
        m.files.push_back({a.path, EmittedRole::asset, {}, digest});
        asset_written.emplace(a.path, digest);
        pending.add_owned(asset, a.path, std::move(a.data));
      }
    }
    if (!m.is_css && is_async) state.async_files.push_back(m.output_path);
    ManifestEntry entry;
    entry.file = m.output_path;
    entry.is_entry = is_entry;
    entry.is_css = m.is_css;
    entry.is_async = is_async;
    if (!m.is_css) entry.imports.assign(m.dynamic_imports.begin(), m.dynamic_imports.end());
    if (m.is_css) entry.css = m.output_path;
    manifest_entries[mi] = std::move(entry);
    // A stylesheet entry is linked with the stylesheets, never loaded as a script.
    if (is_entry && !m.is_css) state.entry_files.emplace_back(m.source_path, m.output_path);
  }
  lines.finish();
  {
    // In order of source path, each inserted where the last one went; of two
    // modules with one source path the later one stands.
    std::vector<std::size_t> order(mods.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return mods[a].source_path < mods[b].source_path; });
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t i = order[k];
      if (k + 1 < order.size() && mods[order[k + 1]].source_path == mods[i].source_path) continue;
      state.manifest.emplace_hint(state.manifest.end(), mods[i].source_path, std::move(manifest_entries[i]));
    }
  }
  VORNEL_CHECK(pending.flush());

  // What the next build needs to leave a module alone: the stamps of its
  // files as they stand now.
  // Each module's record as it goes into the file: a kept module whose
  // summary is the same is the bytes the last build left.
  std::vector<std::string> made(mods.size());
  std::vector<std::string_view> record_of(mods.size());
  std::vector<char> has_record(mods.size(), 0);
  if (records_file) {
    tbb::parallel_for(std::size_t(0), mods.size(), [&](std::size_t i) {
      Emitted& m = mods[i];
      // Kept, and never loaded: its summary is the one the record holds.
      if (m.kept && m.summary == &m.kept->summary) {
        record_of[i] = m.kept->bytes;
        has_record[i] = 1;
        return;
      }
      // What stands for the module's output next time (not for a stylesheet,
      // nor for an output whose imports could not be read).
      std::string key;
      OutputSummary summary;
      if (!m.is_css && m.parsed) {
        key = m.output_key;
        summary = {key, m.base, m.is_css, m.commonjs, m.specs, m.dynamic_imports};
      }
      std::string summary_bytes = encode_summary(summary);
      if (m.kept) {
        const std::string_view old_summary = m.kept->bytes.substr(m.kept->head.size());
        if (old_summary == summary_bytes) {
          record_of[i] = m.kept->bytes;
        } else {
          made[i].reserve(m.kept->head.size() + summary_bytes.size());
          made[i].append(m.kept->head);
          made[i].append(summary_bytes);
          record_of[i] = made[i];
        }
        has_record[i] = 1;
        return;
      }
      if (!m.recordable || m.inputs.empty()) return;
      for (auto& f : m.files) {
        // Known from the write for a file this emission wrote; else looked at.
        auto stamp = pending.written_stamp(f.rel);
        if (!stamp) stamp = file_stamp(tree.dir() / f.rel);
        if (!stamp) return;
        f.stamp = *stamp;
      }
      made[i] = encode_module_head(m.source_path, m.inputs, m.output_path, m.text.size(), m.files);
      made[i].append(summary_bytes);
      record_of[i] = made[i];
      has_record[i] = 1;
    });
  }

  // The pages besides index.html: the modules their entries reach, and
  // those that only they reach (index.html neither links nor loads them).
  std::vector<std::vector<std::size_t>> other_starts(settings.other_pages.size());
  std::vector<char> other_only(mods.size(), 0);
  if (!settings.other_pages.empty()) {
    std::unordered_map<std::string, std::size_t> by_source;
    for (std::size_t i = 0; i < mods.size(); ++i) by_source.emplace(mods[i].source_path, i);
    auto source_of = [](const std::string& e) { return stdfs::path(e).lexically_normal().generic_string(); };
    std::set<std::string> own;
    for (const auto& e : settings.page_entries) own.insert(source_of(e));
    auto reach = [&](const std::vector<std::size_t>& starts) {
      std::vector<char> seen(mods.size(), 0);
      std::vector<std::size_t> stack = starts;
      while (!stack.empty()) {
        std::size_t i = stack.back();
        stack.pop_back();
        if (seen[i]) continue;
        seen[i] = 1;
        for (const auto& [s, id] : mods[i].targets)
          if (index_of.contains(id)) stack.push_back(index_of.at(id));
      }
      return seen;
    };
    std::vector<std::size_t> theirs, mine;
    for (std::size_t p = 0; p < settings.other_pages.size(); ++p)
      for (const auto& e : settings.other_pages[p].entries)
        if (auto it = by_source.find(source_of(e)); it != by_source.end()) {
          other_starts[p].push_back(it->second);
          if (!own.contains(it->first)) theirs.push_back(it->second);
        }
    std::set<std::size_t> their_set(theirs.begin(), theirs.end());
    for (ModuleId e : engine.graph.entries)
      if (index_of.contains(e) && !their_set.contains(index_of.at(e))) mine.push_back(index_of.at(e));
    const std::vector<char> from_theirs = reach(theirs), from_mine = reach(mine);
    for (std::size_t i = 0; i < mods.size(); ++i) other_only[i] = from_theirs[i] && !from_mine[i];
  }

  // Stylesheets in the order the page's scripts reach them. One that only
  // other stylesheets import is loaded by their @import: a link of its own
  // would apply it once more, after the sheets that were to override it.
  std::vector<char> imported_by_sheet(mods.size(), 0), linked(mods.size(), 0);
  for (const auto& m : mods)
    for (const auto& [s, id] : m.targets) (m.is_css ? imported_by_sheet : linked)[index_of.at(id)] = 1;
  for (ModuleId e : engine.graph.entries)
    if (index_of.contains(e)) linked[index_of.at(e)] = 1;
  // The stylesheets reached from `starts`, with the extracted ones of the
  // script modules passed when `extracted` is set.
  auto sheets_from = [&](const std::vector<std::size_t>& starts, bool all_css, bool extracted) {
    std::vector<bool> seen(mods.size(), false);
    std::vector<std::string> sheets;
    std::function<void(std::size_t)> visit = [&](std::size_t i) {
      if (seen[i]) return;
      seen[i] = true;
      if (mods[i].is_css) {
        for (const auto& [s, id] : mods[i].targets) visit(index_of.at(id));  // @import first
        if (linked[i] || !imported_by_sheet[i]) sheets.push_back(mods[i].output_path);
        return;
      }
      for (const auto& [s, id] : mods[i].targets) visit(index_of.at(id));
      if (extracted) sheets.insert(sheets.end(), extracted_of[i].begin(), extracted_of[i].end());
    };
    for (std::size_t i : starts) visit(i);
    if (all_css)
      for (std::size_t i = 0; i < mods.size(); ++i)
        if (mods[i].is_css && !other_only[i]) visit(i);
    return sheets;
  };
  {
    std::vector<std::size_t> starts;
    for (ModuleId e : engine.graph.entries)
      if (index_of.contains(e) && !other_only[index_of.at(e)]) starts.push_back(index_of.at(e));
    std::vector<std::string> sheets = sheets_from(starts, true, false);
    std::set<std::string> theirs;
    for (std::size_t i = 0; i < mods.size(); ++i)
      if (other_only[i]) theirs.insert(extracted_of[i].begin(), extracted_of[i].end());
    for (auto& css : state.stylesheets)
      if (!theirs.contains(css)) sheets.push_back(std::move(css));
    state.stylesheets = std::move(sheets);
  }

  if (!settings.manual_chunks.empty()) {
    for (const auto& [name, patterns] : settings.manual_chunks) {
      std::size_t count = 0;
      for (const auto& m : mods) {
        auto full = m.record->path.generic_string();
        for (const auto& p : patterns)
          if (full.find(p) != std::string::npos) {
            ++count;
            break;
          }
      }
      if (count > 0) log::info(kTarget, "Manual chunk '{}': {} modules", name, count);
    }
  }

  // Pages of the whole build are written when their bytes change: the last
  // build's are taken as they are while their stamps hold.
  std::vector<EmittedFile> pages;
  auto write_page = [&](const std::string& rel, const stdfs::path& file, std::string_view bytes) -> Status {
    const std::string digest = hash::short_hash(bytes);
    if (previous) {
      const EmittedFileView* it = previous->page(rel);
      if (it && it->digest == digest && tree.intact(rel, it->stamp)) {
        pages.push_back(EmittedFile{rel, it->role, it->stamp, digest});
        return {};
      }
    }
    VORNEL_CHECK(fs::write_file_atomic(file, bytes));
    tree.wrote(rel, bytes.size());
    if (records_file)
      if (auto stamp = file_stamp(file)) pages.push_back(EmittedFile{rel, EmittedRole::code, *stamp, digest});
    return {};
  };
  VORNEL_TRY(manifest_file, checked("manifest.json"));
  VORNEL_CHECK(write_page("manifest.json", manifest_file, manifest_json(state.manifest)));
  state.stylesheet_tags = stylesheet_tags(state);

  if (settings.font_subsetting) {
    auto fonts = build_font_faces(root);
    if (fonts.rules > 0) {
      auto name = fmt::format("fonts.{}.css", hash::short_hash(fonts.css));
      VORNEL_TRY(font_file, checked(name));
      VORNEL_CHECK(write_output_file(font_file, fonts.css));
      tree.wrote(name, fonts.css.size());
      state.stylesheets.push_back(name);
      state.font_preloads = fonts.preloads;
      // The files the rules name: each font whole (its unicode-range picks
      // the characters the page takes from it).
      for (const auto& [rel, from] : fonts.files) {
        VORNEL_TRY(bytes, fs::read_file(from));
        VORNEL_TRY(target, checked(rel));
        VORNEL_CHECK(write_output_file(target, bytes));
        tree.wrote(rel, bytes.size());
      }
      log::info(kTarget, "Font subsetting: generated {} subsets", fonts.rules);
    }
  }
  if (settings.svg_sprite) {
    std::vector<transform::SvgIcon> icons;
    for (const auto& m : mods) {
      auto ext = m.record->path.extension().string();
      if (text::to_lower(ext) != ".svg") continue;
      // The sprite holds markup: the optimised SVG the module carries, else the file itself.
      const ProcessedModule* out = m.out ? m.out : engine.output_of(*m.record);
      std::string svg = out && out->extracted ? *out->extracted : m.record->code;
      icons.push_back(transform::SvgIcon{file_stem_or(m.record->path, "icon"), std::move(svg)});
    }
    if (!icons.empty()) {
      std::string sprite = transform::build_svg_sprite(icons);
      auto name = fmt::format("sprite.{}.svg", hash::short_hash(sprite));
      VORNEL_TRY(sprite_file, checked(name));
      VORNEL_CHECK(write_output_file(sprite_file, sprite));
      tree.wrote(name, sprite.size());
      log::info(kTarget, "SVG sprite: generated with {} icons", icons.size());
    }
  }

  // The output files of the modules only other pages load.
  std::set<std::string> other_files;
  for (std::size_t i = 0; i < mods.size(); ++i)
    if (other_only[i]) other_files.insert(mods[i].output_path);
  auto output_in = [&](const stdfs::path& dir) {
    return [&, dir](std::string_view url) -> std::optional<std::string> {
      std::string_view u = url.substr(0, url.find_first_of("?#"));
      stdfs::path file = u.starts_with("/") ? root / std::string(u.substr(1)) : dir / std::string(u);
      auto it = state.manifest.find(source_path_of(file.lexically_normal(), root));
      if (it == state.manifest.end()) return std::nullopt;
      return it->second.file;
    };
  };
  VORNEL_TRY(index_file, checked("index.html"));
  std::string page_text;
  {
    EmitState own = state;
    if (!other_files.empty()) {
      std::erase_if(own.entry_files, [&](const auto& e) { return other_files.contains(e.second); });
      std::erase_if(own.async_files, [&](const auto& a) { return other_files.contains(a); });
    }
    if (settings.page) page_text = render_page_html(*settings.page, own, settings, output_in(settings.page_dir));
    else page_text = render_index_html(own, settings);
  }
  VORNEL_CHECK(write_page("index.html", index_file, page_text));
  // The other pages, each where it stands in the project, with what its own
  // scripts reach.
  for (std::size_t p = 0; p < settings.other_pages.size(); ++p) {
    const OtherPage& other = settings.other_pages[p];
    EmitState own;
    own.manifest = {};
    own.font_preloads = state.font_preloads;
    std::set<std::string> files;
    std::vector<char> seen(mods.size(), 0);
    std::vector<std::size_t> stack = other_starts[p];
    while (!stack.empty()) {
      std::size_t i = stack.back();
      stack.pop_back();
      if (seen[i]) continue;
      seen[i] = 1;
      files.insert(mods[i].output_path);
      for (const auto& [s, id] : mods[i].targets)
        if (index_of.contains(id)) stack.push_back(index_of.at(id));
    }
    for (std::size_t i : other_starts[p])
      if (!mods[i].is_css) own.entry_files.emplace_back(mods[i].source_path, mods[i].output_path);
    for (const auto& a : state.async_files)
      if (files.contains(a)) own.async_files.push_back(a);
    own.stylesheets = sheets_from(other_starts[p], false, true);
    // The font-face stylesheet, when there is one, is the last of all.
    if (settings.font_subsetting && !state.stylesheets.empty() && state.stylesheets.back().starts_with("fonts."))
      own.stylesheets.push_back(state.stylesheets.back());
    VORNEL_TRY(file, checked(other.out_rel));
    VORNEL_CHECK(write_page(other.out_rel, file, render_page_html(other.html, own, settings, output_in(other.dir))));
  }
  // What is left of earlier builds goes now that every file of this one is in place.
  VORNEL_CHECK(tree.remove_stale());
  // The project files the page names by URL (its images, icons, ...) join it,
  // like the public directory after them.
  std::size_t page_files = 0;
  if (settings.page) {
    VORNEL_TRY(copied, copy_page_files(*settings.page, settings.page_dir, root, out_dir, settings.public_dir));
    page_files = copied;
  }
  for (const OtherPage& other : settings.other_pages) {
    VORNEL_TRY(copied, copy_page_files(other.html, other.dir, root, out_dir, settings.public_dir, true));
    page_files += copied;
  }
  // And those the stylesheets name from the root. Not in the records: the
  // next build emits again rather than leave a directory they may be gone from.
  std::size_t sheet_files = 0;
  {
    std::vector<std::string> sheets;
    for (std::size_t i = 0; i < mods.size(); ++i) {
      if (mods[i].is_css) sheets.push_back(mods[i].output_path);
      sheets.insert(sheets.end(), extracted_of[i].begin(), extracted_of[i].end());
    }
    VORNEL_TRY(copied, copy_stylesheet_files(sheets, root, out_dir, settings.public_dir));
    sheet_files = copied;
    page_files += copied;
  }
  // Copies are not in the tree's count: the directory is measured then.
  if (report) report->output_size = page_files ? std::nullopt : std::optional<std::uint64_t>(tree.total_size());
  // The record file as this build leaves it (nothing: not known).
  std::optional<std::string> records_digest;
  bool every_module_recorded = false;
  if (records_file) {
    // A build that cannot leave its records only makes the next one slower.
    std::error_code ec;
    stdfs::create_directories(records_file->parent_path(), ec);
    // In ascending order of source path; of two modules with one source path
    // the later one stands.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < mods.size(); ++i)
      if (has_record[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return mods[a].source_path < mods[b].source_path; });
    std::vector<std::string_view> chunks;
    chunks.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k + 1 < order.size() && mods[order[k + 1]].source_path == mods[order[k]].source_path) continue;
      chunks.push_back(record_of[order[k]]);
    }
    every_module_recorded = chunks.size() == mods.size() && mods.size() == ids.size();
    std::sort(pages.begin(), pages.end(), [](const EmittedFile& a, const EmittedFile& b) { return a.rel < b.rel; });
    std::vector<EmittedFileView> page_views;
    for (const auto& p : pages) page_views.push_back({p.rel, p.role, p.stamp, p.digest});
    // Every record the one read, in its place, and the same pages: the file stands as it is.
    bool same = previous && chunks.size() == previous->modules().size() &&
                std::ranges::equal(page_views, previous->pages());
    for (std::size_t k = 0; same && k < chunks.size(); ++k)
      same = chunks[k].data() == previous->modules()[k].bytes.data() && chunks[k].size() == previous->modules()[k].bytes.size();
    if (!same) {
      std::string bytes = encode_emit_records(settings_hash, chunks, page_views);
      if (bytes == previous_bytes) {
        records_digest = hash::blake3_hex(previous_bytes);
      } else if (auto written = fs::write_file_atomic(*records_file, bytes); !written) {
        log::warn(kTarget, "Could not keep the emission records: {}", written.error().message());
      } else {
        records_digest = hash::blake3_hex(bytes);
      }
    } else {
      records_digest = hash::blake3_hex(previous_bytes);
    }
  }
  if (settings.verify_output) {
    // An empty module (three.js ships one) is written empty on purpose.
    std::set<std::string> empty_sources;
    for (const auto& m : mods)
      if ((m.kept ? m.kept->code_size == 0 : m.text.empty()) && m.record->source_size() == 0)
        empty_sources.insert(m.output_path);
    VORNEL_CHECK(verify_output(out_dir, state.manifest, empty_sources, settings.public_dir));
  }
  if (records_file) {
    // The next build may leave the directory as it is when everything it
    // holds is in the records: every module's files and the pages, nothing
    // that emission located by itself, no fonts or sprite made from other files.
    const stdfs::path file = unchanged_file(*records_file);
    const bool whole = tree.emptied() && settings.incremental_output && !settings.font_subsetting &&
                       !settings.svg_sprite && !settings.verify_output && engine.walk_digest && records_digest &&
                       every_module_recorded && !located_any.load() && pages.size() == 2 + settings.other_pages.size() &&
                       sheet_files == 0;
    if (whole) {
      const std::string bytes = encode_unchanged(unchanged_inputs(engine, settings, settings_hash, *engine.walk_digest),
                                                 *records_digest, content_hashes(engine));
      if (!file_has_content(file, bytes))
        if (auto written = fs::write_file_atomic(file, bytes); !written) {
          std::error_code ec;
          stdfs::remove(file, ec);
        }
    } else {
      std::error_code ec;
      stdfs::remove(file, ec);
    }
  }
  return true;
}

// True when the module's output, now that its bytes changed, is what the
// records say emission read of it: the same summary gives the same files, and
// nothing else of the build depends on it.
bool output_as_recorded(BuildEngine& engine, const EmitRecordsView& records, const ModuleRecord& rec) {
  Emitted m;
  m.record = &rec;
  m.source_path = source_path_of(rec.path, engine.config->root);
  const ModuleEmitView* kept = records.find(m.source_path);
  // A stylesheet has no summary; a module whose source is published as a file
  // has files made of its bytes.
  if (!kept || kept->summary.output_key.empty() || kept->summary.is_css || files_hold_source(rec.kind)) return false;
  if (std::any_of(kept->files.begin(), kept->files.end(), [](const EmittedFileView& f) { return f.role == EmittedRole::asset; }))
    return false;
  if (!(m.out = engine.output_of(rec))) return false;
  read_output(m);
  const OutputSummary& s = kept->summary;
  return m.parsed && !m.is_css && m.commonjs == s.commonjs && m.base == s.base && std::ranges::equal(m.specs, s.specifiers) &&
         std::ranges::equal(m.dynamic_imports, s.dynamic_imports);
}

// What emission would write for a module whose bytes changed since the
// records were made and whose output is not what they say of it, worked out
// from the records alone and without touching the directory: its files and
// its record. Nothing unless every other module's files stay as recorded:
// an ES module script (not CommonJS, no styles or files of its own) that
// imports the same names, whose file keeps its recorded name, outside any
// import cycle, naming only modules the records hold as their own build
// named them.
struct RedoneModule {
  const ModuleEmitView* was = nullptr;
  std::string source_path;
  std::string inputs;
  std::string text;     // the code file
  std::string map_rel;  // empty: no map file
  std::string map;
  std::string summary;  // encoded
};

std::optional<RedoneModule> redo_alone(const BuildEngine& engine, const OutputSettings& settings,
                                       const EmitRecordsView& records, const ModuleRecord& rec) {
  const stdfs::path& root = engine.config->root;
  std::vector<Emitted> mods(1);
  {
    Emitted& m = mods[0];
    m.id = rec.id;
    m.record = &rec;
    m.source_path = source_path_of(rec.path, root);
  }
  const ModuleEmitView* was = records.find(mods[0].source_path);
  if (!was || was->summary.output_key.empty() || was->summary.is_css || was->summary.commonjs ||
      files_hold_source(rec.kind) || was->files.size() > 2 ||
      (was->files.size() == 2 && was->files[1].role != EmittedRole::map))
    return std::nullopt;
  if (!(mods[0].out = engine.output_of(rec))) return std::nullopt;
  read_output(mods[0]);
  const ProcessedModule& out = *mods[0].out;
  const OutputSummary& s = was->summary;
  if (!mods[0].parsed || mods[0].is_css || mods[0].commonjs || out.extracted || !out.asset_files.empty() ||
      !std::ranges::equal(mods[0].specs, s.specifiers) || !std::ranges::equal(mods[0].dynamic_imports, s.dynamic_imports))
    return std::nullopt;
  // What it names, as the records hold it. A "?url" import may publish a
  // file, which the records do not say.
  ModuleIndex index_of;
  index_of.set(rec.id, 0);
  auto known = engine.resolved_imports.find(rec.id);
  if (known == engine.resolved_imports.end() && !mods[0].specs.empty()) return std::nullopt;
  // The first target of each specifier, for a module that imports too many to search them.
  std::unordered_map<std::string_view, ModuleId> known_at;
  if (!mods[0].specs.empty() && known->second.size() > kSearchedAtMost)
    for (const auto& [s, id] : known->second) known_at.emplace(s, id);
  std::vector<std::pair<std::string_view, ModuleId>> targets;
  for (const std::string_view specifier : mods[0].specs) {
    if (specifier.ends_with("?url")) return std::nullopt;
    std::optional<ModuleId> named_as;
    if (!known_at.empty()) {
      if (auto it = known_at.find(specifier); it != known_at.end()) named_as = it->second;
    } else if (auto it = std::find_if(known->second.begin(), known->second.end(),
                                      [&](const auto& r) { return r.first == specifier; });
               it != known->second.end()) {
      named_as = it->second;
    }
    if (!named_as || *named_as == rec.id) return std::nullopt;
    const ModuleId id = *named_as;
    targets.emplace_back(specifier, id);
    if (index_of.contains(id)) continue;
    auto target = engine.modules.find(id);
    if (target == engine.modules.end() || files_hold_source(target->second.kind)) return std::nullopt;
    Emitted t;
    t.id = id;
    t.record = &target->second;
    t.source_path = source_path_of(t.record->path, root);
    const ModuleEmitView* its = records.find(t.source_path);
    if (!its) return std::nullopt;
    t.output_path = std::string(its->output_path);
    // A stylesheet is the one module with a map script of its own.
    for (const auto& f : its->files)
      if (f.role == EmittedRole::proxy) {
        t.is_css = true;
        t.proxy_path = std::string(f.rel);
      }
    if (!t.is_css) {
      if (its->summary.output_key.empty()) return std::nullopt;
      t.commonjs = its->summary.commonjs;
      t.specs.assign(its->summary.specifiers.begin(), its->summary.specifiers.end());
    }
    index_of.set(id, mods.size());
    mods.push_back(std::move(t));
  }
  mods[0].targets = std::move(targets);
  index_targets(mods[0]);
  // Outside every cycle: nothing it imports leads back to it (by the imports
  // the build followed, which hold every one emission names).
  {
    std::unordered_set<ModuleId> seen;
    std::vector<ModuleId> stack;
    for (const auto& [specifier, id] : mods[0].targets) stack.push_back(id);
    while (!stack.empty()) {
      const ModuleId id = stack.back();
      stack.pop_back();
      if (id == rec.id) return std::nullopt;
      if (!seen.insert(id).second) continue;
      if (auto it = engine.resolved_imports.find(id); it != engine.resolved_imports.end())
        for (const auto& [specifier, to] : it->second) stack.push_back(to);
    }
  }
  const std::vector<char> named(mods.size(), 1), referenced_by_css(mods.size(), 0);
  const Renderer renderer{mods, index_of, named, referenced_by_css, root};
  const Renderer::UrlOf url_of = [&](std::size_t j) { return renderer.url_for(0, j); };
  RedoneModule r;
  r.was = was;
  r.inputs = renderer.inputs_of(0, url_of);
  r.text = renderer.render(0, url_of);
  Emitted& m = mods[0];
  m.rel_dir = output_relative_dir_text(rec.path, root);
  if (in_dir(m.rel_dir, hashed_file_name(rec.path, hash::short_hash(r.text), false)) != was->output_path)
    return std::nullopt;
  const bool map_side_file = out.map && settings.source_map_mode != "hidden";
  const std::string map_rel = map_side_file ? source_map_path(stdfs::path(was->output_path)).generic_string() : "";
  if (map_side_file != (was->files.size() == 2) || (map_side_file && was->files[1].rel != map_rel)) return std::nullopt;
  if (map_side_file) {
    const std::size_t rendered_size = r.text.size();
    r.text += source_map_reference(r.text, source_map_path(stdfs::path(was->output_path)).filename().string(), false);
    r.map_rel = map_rel;
    std::optional<std::string> shifted;
    if (moves_text(m.edits)) {
      shifted = transform::shift_source_map(*out.map, out.code, std::string_view(r.text).substr(0, rendered_size), m.edits);
      if (!shifted) log::warn(kTarget, "Could not read the source map of {}: it is written unchanged", m.source_path);
    }
    r.map = shifted ? std::move(*shifted) : *out.map;
  }
  const std::string key = output_key_of(engine.caches->stage(), rec);
  r.summary = encode_summary({key, m.base, false, false, m.specs, m.dynamic_imports});
  r.source_path = std::move(m.source_path);
  return r;
}

// Leaves the output directory as it is when the last build into it was made
// from the same: a walk with the same digest, the same settings and page, and
// its records as that build left them, with the directory holding exactly
// the files they name, each as written. A module whose bytes changed since
// then counts as the same when its output is what the records say of it
// (a comment added, say); a few others whose files alone change (redo_alone:
// a map that moved, code that renders to the same bytes) get those files
// written and their records made again, and the rest stays. Gives false when
// anything else differs (emission then runs as usual).
Result<bool> leave_unchanged(BuildEngine& engine, const OutputSettings& settings, const stdfs::path& out_dir,
                             EmitReport* report, EmissionAhead& ahead) {
  if (!engine.walk_digest || !settings.incremental_output || settings.font_subsetting ||
      settings.svg_sprite || settings.verify_output || !ahead.listing || !ahead.records)
    return false;
  const OutputListing& listing = *ahead.listing;
  const std::optional<stdfs::path> records_file = emit_records_file(*engine.config, listing.dir);
  if (!records_file || *records_file != ahead.records_file) return false;
  const std::string settings_hash = emit_settings_hash(engine, settings, listing.dir);
  if (ahead.records->settings() != settings_hash) return false;
  if (!ahead.unchanged || !ahead.holds_recorded) return false;
  const std::optional<UnchangedRecord> said = decode_unchanged(*ahead.unchanged);
  const std::string inputs = unchanged_inputs(engine, settings, settings_hash, *engine.walk_digest);
  if (!said || said->inputs != inputs || said->records_digest != ahead.records_digest) return false;
  // The same walk: the same modules under the same ids, in the same order.
  const std::vector<std::uint64_t> hashes = content_hashes(engine);
  if (hashes.size() != said->hashes.size()) return false;
  std::vector<const ModuleRecord*> changed;
  if (hashes != said->hashes) {
    std::vector<ModuleId> ids;
    ids.reserve(engine.modules.size());
    for (const auto& [id, rec] : engine.modules) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (std::size_t k = 0; k < ids.size(); ++k)
      if (hashes[k] != said->hashes[k]) changed.push_back(&engine.modules.at(ids[k]));
  }
  // More than a few are left to the whole emission, which works on many at once.
  constexpr std::size_t kRedoneAlone = 16;
  std::vector<RedoneModule> redone;
  for (const ModuleRecord* rec : changed) {
    if (output_as_recorded(engine, *ahead.records, *rec)) continue;
    if (redone.size() == kRedoneAlone) return false;
    auto r = redo_alone(engine, settings, *ahead.records, *rec);
    if (!r) return false;
    redone.push_back(std::move(*r));
  }
  // The guards of every emission, on the listing checked above. It holds the
  // recorded files and their directories and nothing else (holds_recorded):
  // each is kept as claiming it would keep it, and nothing goes.
  VORNEL_TRY(kept_size, OutputTree::keep_listed(out_dir, engine.config->root, settings.protected_inputs,
                                                engine.registered_paths, listing));
  if (!kept_size) return false;
  std::uint64_t size = *kept_size;
  // Each redone module's files, then its record; a file that already holds
  // its bytes is not written again.
  std::unordered_map<std::string_view, std::string> made;
  bool every_module_recorded = true;
  for (const RedoneModule& r : redone) {
    std::vector<EmittedFile> files;
    bool stamped = true;
    for (const EmittedFileView& f : r.was->files) {
      const std::string_view bytes = f.role == EmittedRole::map ? std::string_view(r.map) : std::string_view(r.text);
      const stdfs::path file = (out_dir / f.rel).lexically_normal();
      std::optional<FileStamp> stamp;
      if (file_has_content(file, bytes)) {
        log::debug(kTarget, "Skipped unchanged: {}", file.string());
        stamp = file_stamp(listing.dir / f.rel);
      } else {
        VORNEL_CHECK(write_output_file(file, bytes, &stamp));
        if (f.role == EmittedRole::code) log::info(kTarget, "Emitted: {}", file.string());
        if (!stamp) stamp = file_stamp(listing.dir / f.rel);
      }
      size = size - f.stamp.size + bytes.size();
      if (stamp) files.push_back({std::string(f.rel), f.role, *stamp, {}});
      else stamped = false;
    }
    // Without the stamps of its files the module goes unrecorded (built again next time).
    if (!stamped) {
      every_module_recorded = false;
      continue;
    }
    std::string record = encode_module_head(r.source_path, r.inputs, r.was->output_path, r.text.size(), files);
    record += r.summary;
    made.emplace(r.was->source, std::move(record));
  }
  if (log::enabled(log::Level::Debug, kTarget))
    for (const auto& m : ahead.records->modules())
      if (!made.contains(m.source))
        log::debug(kTarget, "Unchanged since the last build: {}", (out_dir / m.output_path).lexically_normal().string());
  std::size_t page_files = 0;
  if (settings.page) {
    VORNEL_TRY(copied, copy_page_files(*settings.page, settings.page_dir, engine.config->root, out_dir, settings.public_dir));
    page_files = copied;
  }
  for (const OtherPage& other : settings.other_pages) {
    VORNEL_TRY(copied, copy_page_files(other.html, other.dir, engine.config->root, out_dir, settings.public_dir, true));
    page_files += copied;
  }
  if (report) report->output_size = page_files ? std::nullopt : std::optional<std::uint64_t>(size);
  if (!redone.empty()) {
    // The records as a whole emission would leave them: the redone modules'
    // made again, every other one and the pages as they were.
    std::vector<std::string_view> chunks;
    chunks.reserve(ahead.records->modules().size());
    for (const auto& m : ahead.records->modules()) {
      auto it = made.find(m.source);
      if (it != made.end()) chunks.push_back(it->second);
      else if (std::ranges::none_of(redone, [&](const RedoneModule& r) { return r.was == &m; })) chunks.push_back(m.bytes);
    }
    const std::string bytes = encode_emit_records(settings_hash, chunks, ahead.records->pages());
    const stdfs::path file = unchanged_file(ahead.records_file);
    std::error_code ec;
    if (auto written = fs::write_file_atomic(ahead.records_file, bytes); !written) {
      log::warn(kTarget, "Could not keep the emission records: {}", written.error().message());
      stdfs::remove(file, ec);
    } else if (!every_module_recorded) {
      stdfs::remove(file, ec);
    } else if (auto said_now = encode_unchanged(inputs, hash::blake3_hex(bytes), hashes);
               !fs::write_file_atomic(file, said_now)) {
      stdfs::remove(file, ec);
    }
    log::info(kTarget, "Output brought up to date: {} of {} modules emitted again, the rest left as it is", redone.size(),
              ahead.records->modules().size());
    return true;
  }
  if (!changed.empty()) {
    // The next build compares against these bytes; the records stand as they
    // are (a summary under an older key is only not taken for its output).
    const stdfs::path file = unchanged_file(ahead.records_file);
    if (auto written = fs::write_file_atomic(file, encode_unchanged(inputs, ahead.records_digest, hashes)); !written) {
      std::error_code ec;
      stdfs::remove(file, ec);
    }
  }
  log::info(kTarget, "Output unchanged since the last build: {} left as it is", listing.dir.string());
  return true;
}

}  // namespace

std::unique_ptr<EmissionAhead> read_ahead_of_emission(const VornelConfig& config, const stdfs::path& out_dir) {
  auto ahead = std::make_unique<EmissionAhead>();
  // The records are read while the directory is listed, from where the
  // listing will say the directory is; they stand when it says so.
  const stdfs::path dir = listed_dir_of(out_dir);
  const std::optional<stdfs::path> file = emit_records_file(config, dir);
  std::optional<Result<OutputListing>> listing;
  tbb::parallel_invoke([&] { listing.emplace(list_output_dir(out_dir)); },
                       [&] {
                         if (!file) return;
                         ahead->mapped.open(*file);
                         ahead->records = EmitRecordsView::decode(ahead->mapped.bytes());
                       });
  if (*listing && file && (*listing)->dir == dir) {
    ahead->records_file = *file;
  } else {
    ahead->records.reset();
    if (*listing)
      if (auto other = emit_records_file(config, (*listing)->dir)) {
        // Elsewhere after all: read from there.
        ahead->records_file = std::move(*other);
        ahead->mapped.open(ahead->records_file);
        ahead->records = EmitRecordsView::decode(ahead->mapped.bytes());
      }
  }
  if (*listing) ahead->listing = std::move(**listing);
  if (ahead->listing && ahead->records) {
    tbb::parallel_invoke([&] { ahead->records_digest = hash::blake3_hex(ahead->mapped.bytes()); },
                         [&] {
                           if (auto said = fs::read_file(unchanged_file(ahead->records_file))) ahead->unchanged = std::move(*said);
                         },
                         [&] { ahead->holds_recorded = holds_recorded_files(*ahead->listing, *ahead->records); });
  }
  return ahead;
}

namespace {

// Whether a module whose bytes changed since a build whose content hash for
// it was `then` has the links it had then: the previous graph's entry for it
// was made of those bytes, and this build's output exports, re-exports and
// imports by name the same (where the names stand aside, which only messages use).
bool links_as_then(const BuildEngine& engine, const ModuleRecord& rec, std::uint64_t then) {
  if (!engine.previous || rec.unread) return false;
  const TrustedFile* was = nullptr;
  for (const TrustedFile& t : engine.previous->trusted)
    if (t.path == rec.path.native()) {
      was = &t;
      break;
    }
  if (!was || was->hash != then) return false;
  const ProcessedModule* out = engine.output_of(rec);
  if (!out) return false;
  // What a CSS module exports follows its classes, which the record does not keep.
  if (out->css_modules) return false;
  if (was->links_state == TrustedFile::Links::not_module) return !out->links && (out->is_css || is_commonjs(out->code));
  if (was->links_state != TrustedFile::Links::recorded || !out->links) return false;
  const ModuleLinks& a = was->links;
  const ModuleLinks& b = *out->links;
  return a.exports == b.exports && a.star_from == b.star_from &&
         std::ranges::equal(a.imported, b.imported, [](const ImportedName& x, const ImportedName& y) {
           return x.specifier == y.specifier && x.name == y.name;
         });
}

}  // namespace

std::optional<std::vector<ModuleId>> names_changed_since_checked(const BuildEngine& engine, const OutputSettings& settings,
                                                                const EmissionAhead& ahead) {
  if (!engine.walk_digest || !ahead.listing || !ahead.records || !ahead.unchanged) return std::nullopt;
  const OutputListing& listing = *ahead.listing;
  const std::optional<stdfs::path> records_file = emit_records_file(*engine.config, listing.dir);
  if (!records_file || *records_file != ahead.records_file) return std::nullopt;
  const std::optional<UnchangedRecord> said = decode_unchanged(*ahead.unchanged);
  if (!said) return std::nullopt;
  const std::string settings_hash = emit_settings_hash(engine, settings, listing.dir);
  if (said->inputs != unchanged_inputs(engine, settings, settings_hash, *engine.walk_digest)) return std::nullopt;
  const std::vector<std::uint64_t> hashes = content_hashes(engine);
  if (hashes.size() != said->hashes.size()) return std::nullopt;
  std::vector<ModuleId> changed;
  if (hashes == said->hashes) return changed;
  // The modules whose bytes changed (the hashes are in id order). The first
  // few are left out when their names are those recorded of their old bytes.
  constexpr std::size_t kLookedUp = 16;
  std::vector<ModuleId> ids;
  ids.reserve(engine.modules.size());
  for (const auto& [id, rec] : engine.modules) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::size_t looked_up = 0;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (hashes[k] == said->hashes[k]) continue;
    if (looked_up++ < kLookedUp && links_as_then(engine, engine.modules.at(ids[k]), said->hashes[k])) continue;
    changed.push_back(ids[k]);
  }
  return changed;
}

Status emit_output(BuildEngine& engine, const OutputSettings& settings, const stdfs::path& out_dir,
                   EmitReport* report, std::unique_ptr<EmissionAhead> ahead) {
  if (report) *report = {};
  // Kept to the end: the records read ahead point into its mapping.
  std::unique_ptr<EmissionAhead> read = std::move(ahead);
  if (read) {
    VORNEL_TRY(left, leave_unchanged(engine, settings, out_dir, report, *read));
    if (left) return {};
  }
  VORNEL_TRY(done, emit_pass(engine, settings, out_dir, true, report, read.get()));
  if (done) return {};
  log::debug(kTarget, "Emitting again with every output loaded");
  VORNEL_TRY(again, emit_pass(engine, settings, out_dir, false, report, nullptr));
  if (!again) return failf("Emission could not settle the names of {}", out_dir.string());
  return {};
}

}  // namespace vornel::engine
