/*
 * Empties or measures the project's cache directory and returns the outcome as text, which a thin
 * wrapper prints. Clearing first has the configured path judged against the root and the project's
 * inputs, then works on the resolved path that check returns. It holds the build lock while it
 * lists and deletes, and drops it before trying to remove the directory itself. Counting takes
 * neither the check nor the lock and changes nothing on disk.
 */
#include "cli/cache_command.hpp"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "cache/cache.hpp"
#include "cli/build_command.hpp"
#include "cli/commands.hpp"
#include "config/discovery.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vornel";

// For a missing file this gives "No such file or directory (os error 2)".
std::string os_error(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

// The canonical form of an existing path, else its absolute normal form.
stdfs::path canonical_or_absolute(const stdfs::path& p) {
  std::error_code ec;
  // A path whose tail does not exist yet still gets the links of its existing leading part
  // resolved.
  auto c = stdfs::weakly_canonical(p, ec);
  if (!ec) return c;
  return stdfs::absolute(p, ec).lexically_normal();
}

// The inequality is needed because containment also holds for a directory and itself.
bool strictly_inside(const stdfs::path& path, const stdfs::path& dir) {
  return path != dir && fs::is_within(path, dir);
}

// The directory as the user knows it: relative to the working directory when
// it lies below it, else absolute.
std::string shown(const stdfs::path& dir) {
  std::error_code ec;
  auto cwd = stdfs::current_path(ec);
  auto abs = stdfs::absolute(dir, ec).lexically_normal();
  // The working directory itself is not strictly inside itself, so it is shown as an absolute path
  // rather than as ".".
  if (!ec && strictly_inside(abs, cwd)) return abs.lexically_relative(cwd).string();
  return abs.string();
}

}  // namespace

std::vector<stdfs::path> cache_protected_inputs(const VornelConfig& config, const std::optional<stdfs::path>& config_file) {
  // An empty root means the working directory; `src` and `.git` are joined to it even when they do
  // not exist.
  const stdfs::path root = config.root.empty() ? stdfs::path(".") : config.root;
  auto inputs = protected_build_inputs(config, config_file);
  inputs.push_back(root / "src");
  inputs.push_back(root / ".git");
  return inputs;
}

Result<stdfs::path> clearable_cache_dir(const stdfs::path& dir, const stdfs::path& root,
                                        const std::vector<stdfs::path>& inputs) {
  VORNEL_CHECK(fs::check_no_nul(dir, "`cache.dir`"));
  auto refuse = [&](std::string_view why) -> Result<stdfs::path> {
    return failf("Refusing to clear the cache directory {}: {}; nothing was deleted", dir.string(), why);
  };
  // Tested on the path as written, because resolving it below removes the ".." components.
  for (const auto& part : dir)
    if (part == "..") return refuse("it goes through \"..\"");
  std::error_code ec;
  auto st = stdfs::status(dir, ec);
  // A missing directory passes, so the location checks below still judge it.
  if (!ec && stdfs::exists(st) && !stdfs::is_directory(st)) return refuse("it is not a directory");
  const stdfs::path real = canonical_or_absolute(dir);
  const stdfs::path r = canonical_or_absolute(root.empty() ? stdfs::path(".") : root);
  if (real == r) return refuse("it is the project root");
  if (!strictly_inside(real, r)) return refuse("it is not inside the project root");
  if (fs::is_within(real, r / ".git")) return refuse("it is inside .git");
  for (const auto& input : inputs) {
    if (input.empty()) continue;
    // The input must not lie in the directory, in either form: with links resolved, or where its
    // own path stands, which catches a link inside the cache directory that points elsewhere. With
    // the directory /p/web, the entry /p/web/index.html causes a refusal.
    if (fs::is_within(canonical_or_absolute(input), real) || fs::is_within(stdfs::absolute(input), real))
      return refuse(fmt::format("it holds {}, a file of the project", input.string()));
  }
  return real;
}

Result<std::string> cache_command_output(CacheAction action, const VornelConfig& config,
                                         const std::optional<stdfs::path>& config_file) {
  // Needed here as well as in the clear check, since the statistics never go through that one.
  VORNEL_CHECK(fs::check_no_nul(config.cache.dir, "`cache.dir`"));
  const stdfs::path dir = cache::cache_dir_of(config);
  std::error_code ec;
  auto st = stdfs::symlink_status(dir, ec);
  const bool exists = !ec && stdfs::exists(st);
  if (action == CacheAction::Clear) {
    // Judged before anything else, so a bad setting is an error even when it names nothing.
    VORNEL_TRY(target, clearable_cache_dir(dir, config.root, cache_protected_inputs(config, config_file)));
    if (!exists) return std::string("\n  \x1b[90mCache directory does not exist\x1b[0m\n\n");
    {
      // A build that uses the cache finishes first.
      VORNEL_TRY(lock, fs::lock_file(target / cache::kCacheLockName, [&] {
        std::fprintf(stderr, "  Waiting for the build that is using %s to finish...\n", shown(dir).c_str());
      }));
      std::vector<std::string> kept;
      // Paths are gathered first and deleted after the scan, so a shard that cannot be listed ends
      // the command with nothing removed.
      std::vector<stdfs::path> doomed, shards;
      stdfs::directory_iterator it(target, ec);
      if (ec) return fail(os_error(ec));
      for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(os_error(ec));
        const auto name = it->path().filename().string();
        if (name == cache::kCacheLockName) continue;  // removed with the lock
        std::error_code fe;
        auto entry = it->symlink_status(fe);
        // The type is read without following links, so a symbolic link with a cache file's name is
        // kept and reported.
        if (!fe && stdfs::is_regular_file(entry) && cache::is_cache_file_name(name)) {
          doomed.push_back(it->path());
        } else if (!fe && stdfs::is_directory(entry) && cache::is_cache_shard_name(name)) {
          // A shard of the entries: its entries go, then the shard when nothing else is in it.
          stdfs::directory_iterator inner(it->path(), fe);
          for (stdfs::directory_iterator end; !fe && inner != end; inner.increment(fe)) {
            const auto inner_name = inner->path().filename().string();
            std::error_code ie;
            auto st = inner->symlink_status(ie);
            if (!ie && stdfs::is_regular_file(st) && cache::is_cache_file_name(inner_name)) doomed.push_back(inner->path());
            else kept.push_back(name + "/" + inner_name);
          }
          if (fe) return fail(os_error(fe));
          shards.push_back(it->path());
        } else {
          kept.push_back(name);
        }
      }
      for (const auto& p : doomed) {
        // A file that has already disappeared counts as deleted; any other failure stops here,
        // leaving the earlier deletions done.
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(os_error(std::error_code(errno, std::generic_category())));
      }
      // rmdir removes only empty directories, so a shard with a kept file stays; the result is
      // ignored for that reason.
      for (const auto& p : shards) ::rmdir(p.c_str());
      if (!kept.empty()) {
        std::sort(kept.begin(), kept.end());
        std::string names;
        // At most ten names are listed, sorted because directory order is unspecified: 12 kept
        // names print ten and then " and 2 more".
        for (std::size_t i = 0; i < kept.size() && i < 10; ++i) names += (i ? ", " : "") + kept[i];
        if (kept.size() > 10) names += fmt::format(" and {} more", kept.size() - 10);
        log::warn(kTarget, "Left in the cache directory {}: {} (not written by the cache)", shown(dir), names);
      }
    }
    // Gone when nothing else was in it.
    ::rmdir(target.c_str());
    return fmt::format("\n  \x1b[32m✓\x1b[0m Cache cleared: {}\n\n", shown(dir));
  }
  if (!exists) return std::string("\n  \x1b[90mNo cache directory\x1b[0m\n\n");
  stdfs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error(ec));
  std::uint64_t count = 0;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fe;
    if (cache::is_cache_shard_name(it->path().filename().string()) && it->is_directory(fe)) {
      // The entries in a shard count, not the shard.
      stdfs::directory_iterator inner(it->path(), fe);
      for (stdfs::directory_iterator end; !fe && inner != end; inner.increment(fe)) ++count;
      continue;
    }
    // Anything that is not a shard directory adds one, whatever its name. Two shards holding 3 and
    // 2 files beside one plain file give 6.
    ++count;
  }
  return fmt::format("\n  Cache: {}\n  Entries: {}\n\n", shown(dir), count);
}

// On failure the error is returned and nothing reaches standard output.
Status run_cache_command(CacheAction action, const VornelConfig& config, const std::optional<stdfs::path>& config_file) {
  VORNEL_TRY(text, cache_command_output(action, config, config_file));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
}

Status run_cache(CommandContext& ctx, const cmd::Cache& command) {
  return run_cache_command(command.action, ctx.config, ctx.cli.config);
}

}  // namespace vornel::cli
