/*
 * Examines a project's directory and settings and turns the findings into a coloured text report.
 * run_doctor_checks runs five groups of checks in a fixed order, and they record their findings
 * through one shared Checks object, which appends to the report and counts as it goes. A missing
 * or unreadable project file becomes a report entry or is read as empty text, so the later groups
 * still run. format_doctor_report works from the finished report alone: it sorts the entries by
 * category and chooses its closing line from the counters.
 */
#include "cli/doctor.hpp"

#include <array>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "cli/project_output.hpp"
#include "config/discovery.hpp"
#include "json/json.hpp"
#include "platform/text.hpp"
#include "platform/text_lines.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

// The one way the groups add to the report, which keeps the four counters adding up to the number
// of entries. It holds a reference, so the report has to outlive it.
class Checks {
 public:
  explicit Checks(DoctorReport& report) : report_(report) {}
  // Without a `fix` the report prints no arrow line below the entry.
  void add(CheckCategory category, CheckStatus status, std::string title, std::string message,
           std::optional<std::string> fix = std::nullopt) {
    report_.checks.push_back({std::move(title), std::move(message), std::move(fix), status, category});
    switch (status) {
      case CheckStatus::Pass: ++report_.passed; break;
      case CheckStatus::Warn: ++report_.warnings; break;
      case CheckStatus::Fail: ++report_.failed; break;
      case CheckStatus::Info: ++report_.info; break;
    }
  }

 private:
  DoctorReport& report_;
};

// The entries of a directory, or nothing when it cannot be listed.
std::optional<std::uint64_t> entry_count(const stdfs::path& dir) {
  // The error_code forms are used so that a directory that cannot be opened gives an empty result
  // instead of an exception. Only direct entries are counted; a subdirectory is one entry whatever
  // it holds.
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::uint64_t n = 0;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    ++n;
  }
  return n;
}

std::string read_or_empty(const stdfs::path& path) {
  auto text = config::read_text_file(path);
  return text ? std::move(*text) : std::string();
}

using text::join;

void config_checks(const VornelConfig& config, const stdfs::path& dir, Checks& c) {
  constexpr auto kCat = CheckCategory::Config;
  auto exists = [&](std::string_view name) { return path_exists(dir / name); };
  // Script configs are looked for first, so a project that has both kinds gets the Pass and no
  // hint about its JSON file.
  if (exists("vornel.config.ts") || exists("vornel.config.js") || exists("vornel.config.mjs")) {
    c.add(kCat, CheckStatus::Pass, "Config file", "vornel.config.ts found");
  } else if (exists("vornel.json") || exists("vornel.config.json")) {
    c.add(kCat, CheckStatus::Info, "Config file",
          "JSON config found — consider using vornel.config.ts for TypeScript support",
          "Rename to vornel.config.ts for autocompletion and type checking");
  } else {
    c.add(kCat, CheckStatus::Warn, "Config file", "No config file found — using defaults",
          "Run `vornel init` to generate a config file");
  }
  // Gives one result per configured entry. An empty list adds nothing here and is reported
  // separately further down.
  for (const auto& entry : config.entry) {
    if (exists(entry)) {
      c.add(kCat, CheckStatus::Pass, "Entry file", fmt::format("{} exists", entry));
    } else {
      c.add(kCat, CheckStatus::Fail, "Entry file", fmt::format("{} not found", entry),
            fmt::format("Create {} or update `entry` in vornel.config.ts", entry));
    }
  }
  // A missing page is a warning while a missing entry file is a failure, because a default page
  // can be generated and an entry file cannot.
  const std::string html = config.html_entry.value_or("index.html");
  if (exists(html)) {
    c.add(kCat, CheckStatus::Pass, "HTML entry", fmt::format("{} found", html));
  } else {
    c.add(kCat, CheckStatus::Warn, "HTML entry", "index.html not found — Vornel will generate a default one");
  }
  // The names are collected first so that several foreign configs give one warning with a list
  // rather than one warning each.
  std::vector<std::string> conflicting;
  for (std::string_view name : {"vite.config.ts", "vite.config.js", "webpack.config.js", "next.config.js", "next.config.ts"}) {
    if (exists(name)) conflicting.emplace_back(name);
  }
  if (!conflicting.empty()) {
    c.add(kCat, CheckStatus::Warn, "Conflicting configs",
          fmt::format("Found: {} — may conflict with Vornel", join(conflicting, ", ")),
          "Remove or rename conflicting config files after migration");
  }
  if (config.entry.empty()) {
    c.add(kCat, CheckStatus::Fail, "Entry points", "No entry points configured",
          "Add at least one entry file in vornel.config.ts");
  }
  // The limit itself is allowed: 80 and 1023 give the warning, 1024 and 3000 do not.
  if (config.dev_server.port < 1024) {
    c.add(kCat, CheckStatus::Warn, "Dev server port",
          fmt::format("Port {} may require elevated privileges", config.dev_server.port),
          "Use a port above 1024 (e.g., 3000)");
  }
  if (config.env_prefix.empty()) {
    c.add(kCat, CheckStatus::Warn, "Env prefix", "No env prefix set — all env vars will be exposed",
          "Set envPrefix to ['VORNEL_'] to limit exposed variables");
  }
}

// A package.json that is missing, unreadable or not valid JSON adds one entry and ends the group,
// so node_modules and the lock files are not looked at in that case.
void dependency_checks(const stdfs::path& dir, Checks& c) {
  constexpr auto kCat = CheckCategory::Dependencies;
  auto exists = [&](std::string_view name) { return path_exists(dir / name); };
  if (!exists("package.json")) {
    c.add(kCat, CheckStatus::Warn, "package.json", "No package.json found", "Run `npm init` to create one");
    return;
  }
  auto text = config::read_text_file(dir / "package.json");
  if (!text) {
    c.add(kCat, CheckStatus::Fail, "package.json", "Cannot read package.json");
    return;
  }
  auto doc = json::parse(*text);
  if (!doc) {
    c.add(kCat, CheckStatus::Fail, "package.json", fmt::format("Invalid JSON: {}", doc.error().message()),
          "Fix JSON syntax errors in package.json");
    return;
  }
  if (exists("node_modules")) {
    c.add(kCat, CheckStatus::Pass, "node_modules", "Dependencies installed");
  } else {
    // The lock file decides which install command is suggested, with npm as the fallback. The
    // first match wins: with both pnpm-lock.yaml and yarn.lock present the advice is `pnpm
    // install`.
    std::string_view install = "npm install";
    if (exists("pnpm-lock.yaml")) {
      install = "pnpm install";
    } else if (exists("yarn.lock")) {
      install = "yarn";
    } else if (exists("bun.lockb")) {
      install = "bun install";
    }
    c.add(kCat, CheckStatus::Fail, "node_modules", "Dependencies not installed", fmt::format("Run `{}`", install));
  }
  if (exists("package-lock.json") || exists("yarn.lock") || exists("pnpm-lock.yaml") || exists("bun.lockb")) {
    c.add(kCat, CheckStatus::Pass, "Lock file", "Lock file found");
  } else {
    c.add(kCat, CheckStatus::Warn, "Lock file", "No lock file found — reproducible installs not guaranteed",
          "Commit your lock file to version control");
  }
  // Valid JSON need not be an object; for a document such as `[]` the group ends here, after the
  // install and lock file results have been recorded.
  if (!doc->is_object()) return;
  const json::Value* deps = doc->get("dependencies");
  const json::Value* dev_deps = doc->get("devDependencies");
  if (deps && deps->is_object()) {
    // `version` stays null when react is not listed or its value is not a string, and the check
    // below is then skipped.
    const json::Value* react = deps->get("react");
    const std::string* version = react ? react->as_string() : nullptr;
    // The point belongs to the prefix so that the whole major number is compared: "17.0.2" gives
    // the hint, "18.2.0" does not.
    if (version && version->size() >= 3 && (version->starts_with("16.") || version->starts_with("17."))) {
      c.add(kCat, CheckStatus::Info, "React version",
            fmt::format("React {} — consider upgrading to 18+ for automatic JSX runtime", *version),
            "npm install react@18 react-dom@18");
    }
  }
  // Both sections have to be objects, since as_object() is dereferenced below without another
  // test. The names come out in the order of `dependencies`.
  if (deps && deps->is_object() && dev_deps && dev_deps->is_object()) {
    std::vector<std::string> both;
    for (const auto& m : *deps->as_object()) {
      if (dev_deps->as_object()->contains(m.key)) both.push_back(m.key);
    }
    if (!both.empty()) {
      c.add(kCat, CheckStatus::Warn, "Duplicate deps",
            fmt::format("Packages in both deps and devDeps: {}", join(both, ", ")),
            "Remove from devDependencies if already in dependencies");
    }
  }
}

void performance_checks(const VornelConfig& config, const stdfs::path& dir, Checks& c) {
  constexpr auto kCat = CheckCategory::Performance;
  if (config.cache.enabled) {
    const stdfs::path cache = dir / config.cache.dir;
    if (!path_exists(cache)) {
      c.add(kCat, CheckStatus::Info, "Cache", "Cache enabled but empty — will populate on first build");
    } else {
      // When the directory exists but cannot be listed, the count is shown as 0 and the check
      // still passes.
      c.add(kCat, CheckStatus::Pass, "Cache", fmt::format("Cache enabled ({} entries)", entry_count(cache).value_or(0)));
    }
  } else {
    c.add(kCat, CheckStatus::Warn, "Cache", "Cache disabled — builds will be slower",
          "Enable cache in vornel.config.ts: cache: { enabled: true }");
  }
  if (config.mode == Mode::Production && config.source_maps) {
    c.add(kCat, CheckStatus::Info, "Source maps", "Source maps enabled in production — increases build size",
          "Set sourceMaps: false for production or use hidden source maps");
  }
  if (!config.compress_gzip && !config.compress_brotli) {
    c.add(kCat, CheckStatus::Info, "Compression", "No compression enabled — consider gzip/brotli for production",
          "Enable in config: compressGzip: true, compressBrotli: true");
  } else {
    // At least one of the two flags is set in this branch, so the last alternative can only mean
    // brotli alone.
    std::string kinds = config.compress_gzip && config.compress_brotli ? "gzip + brotli"
                        : config.compress_gzip                         ? "gzip"
                                                                       : "brotli";
    c.add(kCat, CheckStatus::Pass, "Compression", fmt::format("Compression enabled: {}", kinds));
  }
  if (path_exists(dir / "node_modules")) {
    auto count = entry_count(dir / "node_modules");
    // 500 entries are accepted and 501 give the warning. A node_modules that cannot be listed is
    // passed over silently.
    if (count && *count > 500) {
      c.add(kCat, CheckStatus::Warn, "Dependencies count",
            fmt::format("{} packages in node_modules — consider pruning", *count),
            "Run `npm prune` or audit for unused dependencies");
    }
  }
}

void project_checks(const VornelConfig& config, const stdfs::path& dir, Checks& c) {
  constexpr auto kCat = CheckCategory::Project;
  auto exists = [&](std::string_view name) { return path_exists(dir / name); };
  if (exists("src")) {
    c.add(kCat, CheckStatus::Pass, "src directory", "src/ directory found");
  } else {
    c.add(kCat, CheckStatus::Warn, "src directory", "No src/ directory — entry files may not be found",
          "Create a src/ directory for your source files");
  }
  const bool env = exists(".env");
  const bool env_local = exists(".env.local");
  if (!env && !env_local) {
    c.add(kCat, CheckStatus::Info, "Environment files",
          "No .env files — environment variables will come from process.env only",
          "Create .env for default vars and .env.local for local overrides");
  } else if (env_local) {
    c.add(kCat, CheckStatus::Pass, "Environment files", ".env and .env.local found");
  } else {
    c.add(kCat, CheckStatus::Pass, "Environment files", ".env found");
  }
  if (exists("tsconfig.json")) {
    // With no tsconfig.json and the framework left at Auto, no entry is added at all; the warning
    // is for projects that name a framework.
    c.add(kCat, CheckStatus::Pass, "TypeScript config", "tsconfig.json found");
  } else if (config.framework != Framework::Auto) {
    c.add(kCat, CheckStatus::Warn, "TypeScript config", "No tsconfig.json — TypeScript path aliases won't be resolved",
          "Run `vornel create` to generate tsconfig.json or create one manually");
  }
  // The return skips the content check, which would otherwise list all four entries as missing on
  // top of this warning. A new check placed after this point would be skipped with it.
  if (!exists(".gitignore")) {
    c.add(kCat, CheckStatus::Warn, ".gitignore", "No .gitignore found",
          "Create .gitignore with: .vornel/ node_modules/ .env.local");
    return;
  }
  const std::string text = read_or_empty(dir / ".gitignore");
  std::vector<std::string> missing;
  for (std::string_view entry : {".vornel", "node_modules", ".env.local", "vornel-env.d.ts"}) {
    // A plain text search, so `.vornel/` and `/node_modules` count as the entries `.vornel` and
    // `node_modules`.
    if (!text::contains(text, entry)) missing.emplace_back(entry);
  }
  if (missing.empty()) {
    c.add(kCat, CheckStatus::Pass, ".gitignore", "All Vornel entries present");
  } else {
    // The same list is joined twice: with commas for the message, and with line breaks for the
    // fix, where each entry stands on its own line as in a .gitignore.
    c.add(kCat, CheckStatus::Warn, ".gitignore", fmt::format("Missing entries: {}", join(missing, ", ")),
          fmt::format("Add these to .gitignore: {}", join(missing, "\n")));
  }
}

// Needs the report as well as `c` to see whether this group added anything; both have to refer to
// the same report.
void security_checks(const stdfs::path& dir, Checks& c, DoctorReport& report) {
  constexpr auto kCat = CheckCategory::Security;
  const std::size_t before = report.checks.size();
  const std::string gitignore = read_or_empty(dir / ".gitignore");
  // A text search for ".env" would also be satisfied by a line `.env.local`, so this check goes
  // through gitignore_covers_env, which compares whole lines.
  if (path_exists(dir / ".env") && !gitignore_covers_env(gitignore)) {
    c.add(kCat, CheckStatus::Fail, ".env in git", ".env file exists but is not in .gitignore",
          "Add .env to .gitignore immediately to prevent committing secrets");
  }
  if (path_exists(dir / ".env.local") && !text::contains(gitignore, ".env.local")) {
    c.add(kCat, CheckStatus::Fail, ".env.local in git", ".env.local exists but is not gitignored",
          "Add .env.local to .gitignore");
  }
  for (std::string_view name : {"vornel.config.ts", "vornel.config.js", "vornel.config.json", "vornel.json"}) {
    if (!path_exists(dir / name)) continue;
    const std::string text = read_or_empty(dir / name);
    // The search is case-sensitive and stops at the first word of this list that occurs, so a file
    // gives at most one warning. With both TOKEN and SECRET in the text, SECRET is the one named.
    for (std::string_view word : {"API_KEY", "SECRET", "PRIVATE_KEY", "PASSWORD", "TOKEN"}) {
      if (text::contains(text, word)) {
        c.add(kCat, CheckStatus::Warn, "Secrets in config", fmt::format("Possible secret '{}' found in {}", word, name),
              "Move secrets to .env files and reference via import.meta.env");
        break;
      }
    }
  }
  // Has to stay the last step: an unchanged number of entries is what shows that none of the
  // checks above found anything.
  if (report.checks.size() == before) c.add(kCat, CheckStatus::Pass, "Security scan", "No security issues found");
}

std::string_view icon(CheckStatus s) {
  switch (s) {
    case CheckStatus::Pass: return "\x1b[32m✓\x1b[0m";
    case CheckStatus::Warn: return "\x1b[33m⚠\x1b[0m";
    case CheckStatus::Fail: return "\x1b[31m✗\x1b[0m";
    case CheckStatus::Info: return "\x1b[36mℹ\x1b[0m";
  }
  // Reached only by a value outside the four enumerators; the entry is then printed without a
  // symbol.
  return "";
}

// Indexed by the numeric value of CheckCategory, so the order has to follow the enum.
// format_doctor_report loops over this array, and a category without a name here would be missing
// from the output.
constexpr std::array<std::string_view, 5> kCategoryNames = {"Config", "Dependencies", "Performance", "Project",
                                                            "Security"};

}  // namespace

// The last matching line decides, as in git: `.env` followed by `!.env` gives false, and the
// reverse order gives true. Text without a matching line gives false.
bool gitignore_covers_env(std::string_view gitignore) {
  bool covered = false;
  text::for_each_setting_line(gitignore, [&](std::string_view line) {
    // front() needs a non-empty line, so this relies on for_each_setting_line passing no empty
    // ones.
    bool negated = line.front() == '!';
    if (negated) line.remove_prefix(1);
    // Stripped after the exclamation mark because that one comes first: `!/.env` becomes `/.env`
    // and then `.env`.
    if (line.starts_with('/')) line.remove_prefix(1);
    // The whole line has to equal one of these four spellings. Other patterns leave the result of
    // the earlier lines unchanged.
    if (line == ".env" || line == ".env*" || line == "*.env" || line == ".env/") covered = !negated;
  });
  return covered;
}

// The order of the calls is the order of the entries in the report. The groups share no other
// state.
DoctorReport run_doctor_checks(const VornelConfig& config, const stdfs::path& dir) {
  DoctorReport report;
  Checks checks(report);
  config_checks(config, dir, checks);
  dependency_checks(dir, checks);
  performance_checks(config, dir, checks);
  project_checks(config, dir, checks);
  security_checks(dir, checks, report);
  return report;
}

// Goes through all entries once per category, so the output is grouped by category whatever order
// they were added in, and keeps that order within a group.
std::string format_doctor_report(const DoctorReport& report) {
  std::string out;
  for (std::size_t cat = 0; cat < kCategoryNames.size(); ++cat) {
    bool any = false;
    for (const auto& check : report.checks) {
      if (static_cast<std::size_t>(check.category) != cat) continue;
      // The heading waits for the first entry of its category, so a category without entries
      // prints neither a heading nor a blank line.
      if (!any) out += fmt::format("  \x1b[1m{}\x1b[0m\n", kCategoryNames[cat]);
      any = true;
      out += fmt::format("    {} {} ", icon(check.status), check.title);
      out += check.status == CheckStatus::Pass ? fmt::format("\x1b[90m{}\x1b[0m\n", check.message) : check.message + "\n";
      if (check.fix) out += fmt::format("       \x1b[36m→ {}\x1b[0m\n", *check.fix);
    }
    if (any) out += "\n";
  }
  out += "  \x1b[1mSummary\x1b[0m\n";
  out += fmt::format("    {} passed, {} warnings, {} failed, {} info\n", report.passed, report.warnings, report.failed,
                     report.info);
  // Failures take precedence: with 2 failed and 3 warnings the closing line speaks of 2 issues
  // only. Info entries do not count against the project, so a report of passes and infos ends with
  // the success line.
  if (report.failed > 0) {
    out += fmt::format("\n  \x1b[31m{} issue(s) need attention\x1b[0m\n\n", report.failed);
  } else if (report.warnings > 0) {
    out += fmt::format("\n  \x1b[33m{} warning(s) — project should work but consider fixing\x1b[0m\n\n",
                       report.warnings);
  } else {
    out += "\n  \x1b[32mAll checks passed!\x1b[0m\n\n";
  }
  return out;
}

}  // namespace vornel::cli
