#include "cli/cache_command.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "cli/commands.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

std::string os_error(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

// The canonical form of an existing directory, else its absolute normal form.
stdfs::path canonical_or_absolute(const stdfs::path& p) {
  std::error_code ec;
  auto c = stdfs::canonical(p, ec);
  if (!ec) return c;
  return stdfs::absolute(p, ec).lexically_normal();
}

bool strictly_inside(const stdfs::path& path, const stdfs::path& dir) {
  auto rel = path.lexically_relative(dir);
  if (rel.empty() || rel == ".") return false;
  auto first = *rel.begin();
  return first != "..";
}

}  // namespace

Result<stdfs::path> removable_cache_dir(const stdfs::path& dir, const stdfs::path& root, const stdfs::path& cwd) {
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(dir, ec).lexically_normal();
  if (ec) return fail(os_error(ec));
  // "a/b/" normalises to "a/b/" with an empty file name; drop the separator.
  if (abs.filename().empty()) abs = abs.parent_path();
  const stdfs::path name = abs.filename();
  stdfs::path target = name.empty() ? abs : canonical_or_absolute(abs.parent_path()) / name;
  const stdfs::path r = canonical_or_absolute(root.empty() ? stdfs::path(".") : root);
  const stdfs::path c = canonical_or_absolute(cwd);
  if (name.empty() || name == "." || name == ".." || !(strictly_inside(target, r) || strictly_inside(target, c))) {
    return failf("Refusing to clear the cache directory {}: it is not inside the project root or the current directory",
                 dir.string());
  }
  return target;
}

Result<std::string> cache_command_output(CacheAction action, const VornelConfig& config) {
  const stdfs::path& dir = config.cache.dir;
  std::error_code ec;
  auto st = stdfs::symlink_status(dir, ec);
  const bool exists = !ec && stdfs::exists(st);
  if (action == CacheAction::Clear) {
    // A dangling link still "exists" for removal; a plain missing path does not.
    if (!exists) return std::string("\n  \x1b[90mCache directory does not exist\x1b[0m\n\n");
    stdfs::path cwd = stdfs::current_path(ec);
    if (ec) return fail(os_error(ec));
    VORNEL_TRY(target, removable_cache_dir(dir, config.root, cwd));
    // remove_all removes links themselves and never walks through them.
    stdfs::remove_all(target, ec);
    if (ec) return fail(os_error(ec));
    return fmt::format("\n  \x1b[32m✓\x1b[0m Cache cleared: {}\n\n", dir.string());
  }
  if (!exists) return std::string("\n  \x1b[90mNo cache directory\x1b[0m\n\n");
  stdfs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error(ec));
  std::uint64_t count = 0;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    ++count;
  }
  return fmt::format("\n  Cache: {}\n  Entries: {}\n\n", dir.string(), count);
}

Status run_cache_command(CacheAction action, const VornelConfig& config) {
  VORNEL_TRY(text, cache_command_output(action, config));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
}

Status run_cache(CommandContext& ctx, const cmd::Cache& command) { return run_cache_command(command.action, ctx.config); }

}  // namespace vornel::cli
