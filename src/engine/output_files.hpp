#pragma once
// The file-level pieces of emission: where each module's output goes, the
// output-directory reset, the manifest, index.html, the font-face stylesheet
// and the verification of a finished output directory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace vornel::engine {

namespace stdfs = std::filesystem;

// A page the build writes besides index.html: it keeps its place (out_rel,
// the page's path from the root) and loads what its own tags name.
struct OtherPage {
  std::string out_rel;
  std::string html;
  stdfs::path dir;
  // Its module scripts and stylesheets, as entries of the build (paths from the root).
  std::vector<std::string> entries;
};

// Settings of the output writer, taken from the configuration.
struct OutputSettings {
  std::vector<std::string> entry;
  bool module_preload = true;
  bool preload = false;
  bool prefetch = false;
  std::string preload_strategy = "lazy";
  bool verify_output = false;
  bool incremental_output = true;
  std::string source_map_mode = "external";
  bool inline_dynamic_imports = false;
  bool font_subsetting = false;
  bool svg_sprite = false;
  std::string rtl = "off";
  // The project's own HTML page and its directory: when set, index.html is
  // that page with its scripts and stylesheets pointing at the output.
  std::optional<std::string> page;
  stdfs::path page_dir;
  // The entries index.html loads (paths from the root, as in `entry`), and
  // the other pages of the project: an entry that only other pages name is
  // left out of index.html.
  std::vector<std::string> page_entries;
  std::vector<OtherPage> other_pages;
  // Chunk name → substrings of module paths (only reported here).
  std::vector<std::pair<std::string, std::vector<std::string>>> manual_chunks;
  // Inputs of the build besides its modules (configuration file, HTML entry,
  // public directory): the output directory must never hold one of them.
  std::vector<stdfs::path> protected_inputs;
  // The project's public directory (empty when none), copied into the output
  // after emission: verification takes its files as part of the output.
  stdfs::path public_dir;
};

struct ManifestEntry {
  std::string file;
  bool is_entry = false;
  bool is_css = false;
  bool is_async = false;
  std::vector<std::string> imports;
  std::optional<std::string> css;
};

struct EmitState {
  std::vector<std::string> stylesheets;
  std::vector<std::string> async_files;
  std::vector<std::pair<std::string, std::string>> entry_files;  // (source_path, output_path)
  std::map<std::string, ManifestEntry> manifest;
  std::string stylesheet_tags;
  std::vector<std::string> font_preloads;
};

// Files that other subsystems keep in the output directory (build history,
// benchmark records, test report); the reset leaves them alone.
bool is_kept_data_file(std::string_view name);

// The lock a build holds on its output directory (kept by the reset).
inline constexpr std::string_view kOutputLockName = ".vornel-build.lock";

// How the output directory is reset: emptied first (inside the project
// root), or only written, old files left alone (outside the root).
enum class OutputResetMode { Empty, WriteOnly };

// The guard in front of every reset; nothing is touched. Refused: a path with
// a NUL byte; the filesystem root, the home directory, the project root or
// one of its ancestors; a directory that is or holds one of `inputs` (files
// or directories the build reads), or that is ".git" or "node_modules" or
// holds ".git" or installed packages (a node_modules with a package
// manager's files or packages' package.json; emission's own mirror of
// node_modules holds module files only). Links are resolved on both sides, so a link to the sources
// is refused too.
// `more_inputs` are inputs too (kept apart so that callers need not join lists).
Result<OutputResetMode> check_output_dir(const stdfs::path& out_dir, const stdfs::path& root,
                                         std::span<const stdfs::path> inputs = {},
                                         std::span<const stdfs::path> more_inputs = {});

// Checks the directory as above, then empties it (keeping the data files
// above) and creates it. The whole tree is listed before anything goes, and a
// ".git" or a package.json under a node_modules found anywhere in it stops
// the reset with nothing deleted. Outside the root the directory is only created, with a warning
// that old files stay. Links inside are removed, never followed.
Status reset_output_dir(const stdfs::path& out_dir, const stdfs::path& root,
                        const std::vector<stdfs::path>& inputs = {});

// A relative path in the form listings give ("a/b/c": no empty, "." or ".."
// part, no leading or trailing "/"): it names a place inside the directory
// it is taken from, as it stands.
bool plain_relative_path(std::string_view path);

// What a regular file's metadata says of it: a file whose stamp is the same
// as when it was written is taken to hold the same bytes.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path` when it is a regular file (links are not followed, or
// followed when `follow`).
std::optional<FileStamp> file_stamp(const stdfs::path& path, bool follow = false);

// One entry below a listed output directory: the path from there ("/"
// separated), what it is and, for a regular file, its stamp.
struct ListedEntry {
  std::string rel;
  bool dir = false;
  std::optional<FileStamp> stamp;  // regular files
};

// What an output directory holds, listed without touching it: the data
// files at its top are only counted. Listing only reads, so it may run while
// the modules are built; OutputTree::open takes it then instead of listing.
struct OutputListing {
  stdfs::path dir;  // the directory listed, made absolute with links resolved
  std::vector<ListedEntry> entries;
  std::uint64_t data_files_size = 0;
};
Result<OutputListing> list_output_dir(const stdfs::path& out_dir);
// The directory a listing of `out_dir` names (OutputListing::dir).
stdfs::path listed_dir_of(const stdfs::path& out_dir);

// The output directory as a build found it, for an incremental reset: the
// guards of reset_output_dir run and the whole tree is listed first, but
// nothing goes at once. The build claims every file it writes; a file whose
// bytes are already right is not written again; at the end everything of the
// old tree that no file of this build claimed goes (data files stay). Outside
// the root the directory is only written, as with reset_output_dir.
class OutputTree {
 public:
  // `listed`, when given, is a listing of the same directory made since the
  // build began (taken in place of listing it now, once the guards passed).
  static Result<OutputTree> open(const stdfs::path& out_dir, const stdfs::path& root,
                                 std::span<const stdfs::path> inputs = {},
                                 std::span<const stdfs::path> more_inputs = {},
                                 std::optional<OutputListing> listed = std::nullopt);
  // The size open() with `listed` would give once every file of the old
  // tree is claimed, without making the tree: for a directory seen to hold
  // exactly the files of this build.
  // Nothing when the tree would not take the listing (outside the root, or
  // the directory is elsewhere now).
  static Result<std::optional<std::uint64_t>> keep_listed(const stdfs::path& out_dir, const stdfs::path& root,
                                                          std::span<const stdfs::path> inputs,
                                                          std::span<const stdfs::path> more_inputs,
                                                          const OutputListing& listed);

  // `rel` (relative to the output directory) is a file of this build. What
  // of the old tree stands in its way goes now: a file where a directory
  // must be, a directory where the file must be.
  Status claim(std::string_view rel);
  // True when `rel` was a regular file of the old tree holding exactly `data`
  // (a file that cannot be read counts as different). Safe on any thread.
  bool unchanged(std::string_view rel, std::string_view data) const;
  // True when `rel` was a regular file of the old tree with this stamp (no
  // read). Safe on any thread.
  bool intact(std::string_view rel, const FileStamp& stamp) const;
  // The directory itself, made absolute.
  const stdfs::path& dir() const { return dir_; }
  // False outside the root, where the old tree is not listed and nothing goes.
  bool emptied() const { return emptied_; }
  // Removes what the old tree held and no claim named: files first, then the
  // directories no claimed file lies in, deepest first.
  Status remove_stale();
  // The claimed file `rel` now holds `size` bytes (written, or found to hold
  // them already). A claimed file of the old tree that is not named here
  // kept its listed bytes.
  void wrote(std::string_view rel, std::uint64_t size);
  // What the directory holds once the stale files are gone, as a walk of it
  // would count it: the bytes of every regular file (links not counted),
  // data files at the top included. Nothing before remove_stale() ran, or
  // outside the root, where files that were not listed stay.
  std::optional<std::uint64_t> total_size() const;

 private:
  enum class Entry : std::uint8_t { File, Dir, Other };
  stdfs::path dir_;
  bool emptied_ = true;  // false outside the root: nothing is removed
  bool stale_removed_ = false;
  std::uint64_t data_files_size_ = 0;  // the data files at the top, as listed
  // The bytes a claimed file holds after this build; nothing while a claimed
  // old file keeps its listed ones (and for claimed directories).
  static constexpr std::int64_t kAsListed = -1;
  struct Old {
    Entry kind = Entry::Other;
    FileStamp stamp;  // regular files
    bool claimed = false;
    std::int64_t size = kAsListed;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Old, Hash, std::equal_to<>> old_;  // generic relative path -> what it was
  // Claimed files and their parent directories: entries of the old tree are
  // marked there, other paths are kept here.
  // Each with what wrote() said of it (kAsListed: a directory, or nothing yet).
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> claimed_;
  bool is_claimed(std::string_view key) const;
  void mark_claimed(std::string_view key);
  // `rel` as the keys above hold it ("/" separated, normalised).
  static std::string key(std::string_view rel);
  const Old* find_old(std::string_view rel) const;
  Status remove_old(std::string_view key);
};

// The module's path relative to the root with "/" separators; a path outside
// the root stays as it is (with "/" separators).
std::string source_path_of(const stdfs::path& module, const stdfs::path& root);

// Where a module's output goes, relative to the output directory. Modules
// outside the root go under "_external/" with ".." segments renamed, so the
// result never leaves the output directory.
stdfs::path output_relative_dir(const stdfs::path& module, const stdfs::path& root);
// The same as "/"-separated text.
std::string output_relative_dir_text(const stdfs::path& module, const stdfs::path& root);

// "{stem}.{hash}.js" (or ".css"); the stem is "index" when the name has none.
std::string hashed_file_name(const stdfs::path& module, std::string_view hash, bool is_css);

// The file stem as emission uses it: the name without its last extension
// ("index" when there is none).
std::string file_stem_or(const stdfs::path& name, std::string_view fallback);

bool is_entry_source(std::string_view source_path, const std::vector<std::string>& entries);

// Writes an output file; files of 65536 bytes or more get their length set
// first. Written through a temporary file, so a failure leaves no torn file.
// `written`, when given, is set to the stamp of the file as written when the
// write tells it, else to nothing.
Status write_output_file(const stdfs::path& path, std::string_view data,
                         std::optional<FileStamp>* written = nullptr);

// True when the file exists and holds exactly `data`.
bool file_has_content(const stdfs::path& path, std::string_view data);

// manifest.json, pretty-printed with two spaces, members in field order.
std::string manifest_json(const std::map<std::string, ManifestEntry>& manifest);

// "<output>.map" beside the output file ("{ext}.map").
stdfs::path source_map_path(const stdfs::path& output_file);

// The stylesheet tags, built from the stylesheets gathered so far.
std::string stylesheet_tags(const EmitState& state);

// The whole production index.html.
std::string render_index_html(const EmitState& state, const OutputSettings& settings);

// The project's page as the production index.html: module scripts and
// stylesheet links that name built sources point at their output files
// (`output_of` maps a URL of the page to an output path, or nothing), the
// tag groups go before "</head>", and entries the page does not load get a
// module script before "</body>".
std::string render_page_html(std::string_view page, const EmitState& state, const OutputSettings& settings,
                             const std::function<std::optional<std::string>(std::string_view)>& output_of);

// Copies the public directory into the output directory (files the build
// wrote win). Links are followed only to files inside `root`. Gives the
// number of files copied.
Result<std::size_t> copy_public_dir(const stdfs::path& public_dir, const stdfs::path& out_dir, const stdfs::path& root);

// Copies the project files the page loads by URL (img and source src and
// srcset, video poster, audio, track, embed and input src, object data, use
// and image href, and link href other than stylesheets and module preloads)
// to their place in the output, where the page's URLs find them. Files the
// build wrote, files of the public directory and files outside the root are
// left. A page written at its own path from the root (`in_place`) or at the
// root finds its files where they are; the entry page of a folder below the
// root, which becomes the output's index.html, finds those its relative URLs
// name at the top of the output. url() values of the
// page's <style> elements and style attributes count too. Gives the number of
// files copied.
Result<std::size_t> copy_page_files(std::string_view page, const stdfs::path& page_dir, const stdfs::path& root,
                                    const stdfs::path& out_dir, const stdfs::path& public_dir, bool in_place = false);

// Copies the project files the root-absolute url() values ("/src/img/a.png")
// of the stylesheets `sheets` (relative to the output directory) name to the
// same path in the output, as copy_page_files does for a page's. A value that
// names no regular file of the project is a path of the server and is left.
// Gives the number of files copied.
Result<std::size_t> copy_stylesheet_files(std::span<const std::string> sheets, const stdfs::path& root,
                                          const stdfs::path& out_dir, const stdfs::path& public_dir);

// The pages a page links to: the local URLs of its a and area href and its
// iframe and frame src, as written, in document order.
std::vector<std::string> page_links(std::string_view page);

struct FontFaceResult {
  std::string css;                       // empty when there are no font files
  std::vector<std::string> preloads;     // one per font file (latin subset)
  std::size_t rules = 0;
  // Each file the rules and preloads name (relative to the output directory)
  // and the font file that goes there whole.
  std::vector<std::pair<std::string, stdfs::path>> files;
};
// Builds the @font-face rules for the font files in <root>/fonts.
// An unreadable directory is a warning and gives nothing.
FontFaceResult build_font_faces(const stdfs::path& root);

// A reference of a stylesheet: @import "x" / @import url(x), or a url(x)
// value elsewhere (fonts, images). Comments and other strings are skipped.
struct CssRef {
  std::size_t start = 0, end = 0;  // the value, without quotes
  bool quoted = false;
  bool import = false;
  std::string specifier;           // as written
};
std::vector<CssRef> find_css_refs(std::string_view css);

// The local file a url() value names, as the import scan lists it: without
// query and fragment, "./" in front of a bare name. Empty for remote,
// absolute, data and fragment-only values.
std::string css_url_specifier(std::string_view v);

// Where the @import rule of `r` ends (past its ";", or at the end of the
// text), when the rule names its sheet with no media, supports or layer
// condition after it; nothing for a url() value or a conditional import.
std::optional<std::size_t> plain_import_end(std::string_view css, const CssRef& r);

// What the styles a component or script module carries beside its code
// (Vue and Svelte <style> blocks, CSS taken out of scripts) name: the files of
// their url() values and the sheets of their @import rules without a
// condition, relative to the module. The page links those sheets (an @import
// there would stand after the other blocks' rules, where it does nothing).
std::vector<std::string> extracted_style_imports(std::string_view css);

// Checks the output directory against the manifest; logs each finding and
// returns "Build output verification failed: {} error(s)" when there is any.
// `empty_sources` lists the output files (as in the manifest) whose module is
// empty in the source: those may be empty. A file the output names that is
// in `public_dir` counts as there: the build copies that directory in after
// emission.
Status verify_output(const stdfs::path& out_dir, const std::map<std::string, ManifestEntry>& manifest,
                     const std::set<std::string>& empty_sources = {}, const stdfs::path& public_dir = {});

}  // namespace vornel::engine
