#pragma once
// import.meta.glob: patterns matched against the project's files and the
// calls expanded into object literals of lazy or eager imports.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::transform {

class EditTrail;

struct GlobFile {
  // Relative to the root, "/"-separated; invalid UTF-8 replaced by U+FFFD.
  std::string relative_path;
  std::filesystem::path path;
};

// One pattern component against one name, byte-wise: "*" any run (also
// empty), "?" one byte, everything else literal and case-sensitive.
bool glob_match(std::string_view pattern, std::string_view name);

// Appends every file under `dir` that the components match. "**" stands for
// any number of directory levels and never enters node_modules, target, a
// name starting with "." or a directory already on the walk (link cycles).
// Files outside `root` are not listed; unreadable directories add nothing.
void expand_glob_files(const std::filesystem::path& dir, const std::vector<std::string>& components,
                       const std::filesystem::path& root, std::vector<GlobFile>& out);

// Rewrites every import.meta.glob(...) call of `text` for the module at
// `path`, hoisting the declarations of eager calls to the top.
// What it replaces goes to `trail` when one is given.
std::string expand_glob_imports(std::string text, std::string_view path, const std::filesystem::path& root,
                                EditTrail* trail = nullptr);

// While one lives, expand_glob_imports on this thread does not warn about a
// pattern that matches no file. A build says that once for each module, when
// it hashes the module's text (what the patterns match is part of the hash),
// and then transforms the module inside one; the development server hashes
// inside one and lets the transform say it.
class QuietGlobScope {
 public:
  QuietGlobScope();
  ~QuietGlobScope();
  QuietGlobScope(const QuietGlobScope&) = delete;
  QuietGlobScope& operator=(const QuietGlobScope&) = delete;

 private:
  bool saved_;
};

// import() of a template literal or a concatenation with a static relative
// start ("./", "../") and a static extension at its end, such as
// import(`./locales/${lang}.ts`): expanded over the files the pattern
// ("./locales/*.ts") matches, as a lookup of the runtime specifier in a map of
// literal dynamic imports. Any other import() whose argument is not a string
// gives a warning with the file, line and column (found in `source`, the
// module as written, when the same calls stand there). The specifiers of the
// added imports go to `added`.
std::string expand_dynamic_import_patterns(std::string text, std::string_view source, std::string_view path,
                                           const std::filesystem::path& root, std::vector<std::string>& added,
                                           EditTrail* trail = nullptr);

}  // namespace vornel::transform
