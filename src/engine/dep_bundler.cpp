#include "engine/dep_bundler.hpp"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "engine/cjs.hpp"
#include "engine/module.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace vornel::engine {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::dep_bundler";

// A deep import of a file that is not a script (a package's stylesheet,
// image, font or JSON) has no module to pre-bundle.
bool names_non_script_file(std::string_view specifier) {
  std::size_t name_end = specifier.find('/');
  if (specifier.starts_with("@") && name_end != std::string_view::npos) name_end = specifier.find('/', name_end + 1);
  if (name_end == std::string_view::npos) return false;  // the package itself
  switch (module_kind_of_path(std::filesystem::path(std::string(specifier)))) {
    case ModuleKind::js:
    case ModuleKind::ts:
    case ModuleKind::jsx:
    case ModuleKind::tsx:
    case ModuleKind::worker:
    case ModuleKind::unknown:
      return false;
    default:
      return true;
  }
}

void add_specifier(std::string_view specifier, std::set<std::string>& out) {
  if (specifier.empty() || specifier.starts_with("./") || specifier.starts_with("../") || specifier.starts_with("/") ||
      specifier.starts_with("http")) {
    return;
  }
  if (names_non_script_file(specifier)) return;
  out.emplace(specifier);
}

// The entry file of a package specifier under <root>/node_modules.
Result<stdfs::path> resolve_entry(const stdfs::path& root, std::string_view name) {
  auto modules = root / "node_modules";
  auto p = modules / std::string(name);
  std::error_code ec;
  stdfs::path candidate;
  if (stdfs::is_directory(p, ec)) {
    auto pkg = p / "package.json";
    std::string entry = "index.js";
    bool has_pkg = stdfs::exists(pkg, ec);
    if (has_pkg) {
      VORNEL_TRY(text, fs::read_file(pkg));
      auto doc = json::parse(text);
      if (!doc) return failf("Failed to parse {}: {}", pkg.string(), doc.error().message());
      if (const auto* m = doc->get("module"); m && m->as_string()) entry = *m->as_string();
      else if (const auto* mn = doc->get("main"); mn && mn->as_string()) entry = *mn->as_string();
    }
    candidate = p / entry;
    // A package may not point outside its own directory.
    if (!has_pkg || !stdfs::is_regular_file(candidate, ec) || !fs::is_within(candidate, p)) candidate = p / "index.js";
    if (!stdfs::is_regular_file(candidate, ec)) candidate.clear();
  }
  if (candidate.empty()) {
    candidate = modules / (std::string(name) + ".js");
    if (!stdfs::is_regular_file(candidate, ec)) return failf("Could not resolve dependency: {}", name);
  }
  return candidate;
}

std::string relative_url(const stdfs::path& from_dir, const stdfs::path& target) {
  auto rel = stdfs::absolute(target).lexically_normal().lexically_relative(stdfs::absolute(from_dir).lexically_normal());
  std::string s = rel.generic_string();
  if (!s.starts_with("../") && !s.starts_with("./")) s = "./" + s;
  return s;
}

}  // namespace

void scan_bare_imports(std::string_view text, std::set<std::string>& out) {
  for (std::string_view pat : {"from \"", "from '", "import \"", "import '"}) {
    char q = pat.back();
    for (std::size_t p = text.find(pat); p != std::string_view::npos; p = text.find(pat, p + 1)) {
      std::size_t s = p + pat.size();
      std::size_t e = text.find(q, s);
      if (e == std::string_view::npos) continue;
      add_specifier(text.substr(s, e - s), out);
    }
  }
  for (std::size_t p = text.find("import("); p != std::string_view::npos; p = text.find("import(", p + 1)) {
    std::size_t s = text.find_first_of("'\"", p + 7);
    if (s == std::string_view::npos) continue;
    std::size_t e = text.find(text[s], s + 1);
    if (e == std::string_view::npos) continue;
    add_specifier(text.substr(s + 1, e - s - 1), out);
  }
}

Status collect_source_files(const stdfs::path& dir, std::set<std::string>& out) {
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return {};
  std::vector<stdfs::path> files;
  VORNEL_CHECK(fs::walk_files(
      dir,
      [&](const stdfs::path& p) -> Status {
        auto ext = p.extension().string();
        if (ext == ".tsx" || ext == ".jsx" || ext == ".mjs" || ext == ".ts" || ext == ".js") files.push_back(p);
        return {};
      },
      [](const stdfs::path& d) {
        auto name = d.filename().string();
        return name != "node_modules" && !name.starts_with(".");
      }));
  // Read and scanned on worker threads; the union does not depend on the order.
  tbb::enumerable_thread_specific<std::set<std::string>> found;
  tbb::parallel_for(std::size_t(0), files.size(), [&](std::size_t i) {
    if (auto text = fs::read_file(files[i])) scan_bare_imports(*text, found.local());
  });
  for (auto& part : found) out.merge(part);
  return {};
}

bool is_package_specifier(std::string_view specifier) {
  std::string_view rest = specifier;
  if (rest.starts_with("@")) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 1) return false;
    auto scope = rest.substr(1, slash - 1);
    for (char c : scope)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '-')) return false;
    if (scope == "." || scope == "..") return false;
    rest = rest.substr(slash + 1);
  }
  if (rest.empty()) return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    std::string_view seg = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '-')) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::string prebundle_file_name(std::string_view specifier) {
  std::string stem;
  for (char c : specifier) {
    if (c == '/') stem += '_';
    else if (c != '@') stem += c;
  }
  return stem + ".js";
}

Result<std::vector<PrebundledDependency>> prebundle_dependencies(std::map<std::string, PrebundledDependency>& done,
                                                                 const stdfs::path& root,
                                                                 const std::vector<std::string>& entries) {
  auto out_dir = root / "node_modules" / ".vornel-deps";
  VORNEL_CHECK(fs::create_dirs(out_dir));
  std::set<std::string> specs;
  for (const auto& e : entries) {
    auto p = root / e;
    std::error_code ec;
    if (!stdfs::exists(p, ec)) continue;
    VORNEL_TRY(text, fs::read_file(p));
    scan_bare_imports(text, specs);
  }
  VORNEL_CHECK(collect_source_files(root / "src", specs));
  log::info(kTarget, "Pre-bundling {} dependencies", specs.size());

  for (const auto& name : specs) {
    if (done.contains(name)) continue;
    auto one = [&]() -> Result<PrebundledDependency> {
      if (!is_package_specifier(name)) return failf("Could not resolve dependency: {}", name);
      VORNEL_TRY(entry, resolve_entry(root, name));
      VORNEL_TRY(text, fs::read_file(entry));
      PrebundledDependency dep{name, entry, out_dir / prebundle_file_name(name), 0, false};
      if (!fs::is_within(dep.output_file, out_dir)) return failf("Could not resolve dependency: {}", name);
      std::string output;
      if (text.find("export ") == std::string::npos && text.find("import ") == std::string::npos &&
          (text.find("module.exports") != std::string::npos || text.find("require(") != std::string::npos)) {
        std::vector<CjsRequire> deps;
        for (const auto& r : find_require_calls(text)) {
          if (r.starts_with("./") || r.starts_with("../")) {
            auto target = (entry.parent_path() / r).lexically_normal();
            if (!stdfs::is_regular_file(target) && stdfs::is_regular_file(stdfs::path(target.string() + ".js"))) {
              target = stdfs::path(target.string() + ".js");
            }
            auto target_text = fs::read_file(target);
            deps.push_back({r, relative_url(out_dir, target), target_text && is_commonjs(*target_text)});
          } else if (is_package_specifier(r)) {
            deps.push_back({r, "./" + prebundle_file_name(r), true});
          }
        }
        output = wrap_commonjs_as_esm(name, text, deps, detect_cjs_exports(text).names);
        dep.is_cjs = true;
      } else {
        output = std::move(text);
      }
      VORNEL_CHECK(fs::write_file_atomic(dep.output_file, output));
      dep.size = output.size();
      return dep;
    };
    auto r = one();
    if (!r) {
      log::warn(kTarget, "  ✗ Failed to pre-bundle {}: {}", name, r.error().message());
      continue;
    }
    log::info(kTarget, "  ✓ {} ({} bytes{})", name, r->size, r->is_cjs ? " [CJS→ESM]" : "");
    done.emplace(name, std::move(*r));
  }
  std::vector<PrebundledDependency> list;
  for (const auto& [k, v] : done) list.push_back(v);
  return list;
}

}  // namespace vornel::engine
