/*
 * Builds the command tree as plain data, with small helpers that fill in the specs. cli_command
 * makes the top level with its global options and passes it by value through build_subcommands,
 * which appends the commands and hands the tree back. Options carry only an identifier; the
 * spelling on the command line and in help is derived from it on demand by long_name and
 * value_name, so renaming an identifier renames the option for users.
 */
#include "cli/definition.hpp"

namespace vornel::cli {

// Works on a copy, so the identifier keeps its underscores: `dry_run` gives "dry-run".
std::string ArgSpec::long_name() const {
  std::string out = id;
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// Only the ASCII letters a to z are changed, independent of the locale; digits and underscores
// stay. For `out_dir` the first letter is 111 - 97 + 65 = 79, which is 'O'.
std::string ArgSpec::value_name() const {
  std::string out = id;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Looks at direct children only, by exact and case-sensitive name, and returns null when none
// matches. The pointer refers into `subcommands`, so it is valid only while this spec lives and
// that vector is not changed.
const CommandSpec* CommandSpec::find_subcommand(std::string_view word) const {
  for (const auto& s : subcommands)
    if (s.name == word) return &s;
  return nullptr;
}

namespace {

// The base of the three helpers below. It leaves positional and global at false, and each helper
// changes just the one property it is named for.
ArgSpec option(std::string id, ValueKind kind, std::string help, char short_name = 0) {
  ArgSpec a;
  a.id = std::move(id);
  a.kind = kind;
  a.help = std::move(help);
  a.short_name = short_name;
  return a;
}

// Fixes the kind to Flag, which makes takes_value() false for the option.
ArgSpec flag(std::string id, std::string help, char short_name = 0) {
  return option(std::move(id), ValueKind::Flag, std::move(help), short_name);
}

// Takes no short name, so short_name stays 0.
ArgSpec positional(std::string id, ValueKind kind, std::string help) {
  ArgSpec a = option(std::move(id), kind, std::move(help));
  a.positional = true;
  return a;
}

ArgSpec global(std::string id, ValueKind kind, std::string help) {
  ArgSpec a = option(std::move(id), kind, std::move(help));
  a.global = true;
  return a;
}

// Leaves version, subcommands and subcommand_required at their defaults; a command that needs
// them, such as cache, sets them on the result.
CommandSpec command(std::string name, std::string about, std::vector<ArgSpec> args = {}) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.args = std::move(args);
  return c;
}

}  // namespace

CommandSpec build_subcommands(CommandSpec top) {
  using K = ValueKind;
  auto& s = top.subcommands;
  // Each command owns its argument list, so a short letter may return with another meaning: 'p' is
  // the port here and the pattern in `test`. Within one command a letter must stay unique.
  s.push_back(command("dev", "Start the dev server with HMR",
                      {option("port", K::U16, "Port to serve on", 'p'), option("host", K::String, "Host to bind to"),
                       flag("open", "Open browser on start")}));
  s.push_back(command("build", "Create a production build",
                      {option("out_dir", K::Path, "Output directory", 'o'), flag("no_sourcemap", "Disable source maps"),
                       flag("profile", "Enable build profiling (timing per phase)"),
                       flag("watch", "Watch mode — rebuild on file change"),
                       flag("verify", "Verify build output integrity after emit"),
                       flag("check_budgets", "Check bundle size budgets and exit non-zero on violations")}));
  s.push_back(command("preview", "Preview a production build with compression",
                      {option("port", K::U16, "Port to serve on", 'p')}));
  // Shares nothing with `preview` but the wording, so an option added to one has to be added to
  // the other by hand.
  s.push_back(command("serve", "Serve a production build (alias for preview)",
                      {option("port", K::U16, "Port to serve on", 'p')}));
  s.push_back(command("create", "Scaffold a new project (auto-detects framework if no template given)",
                      {positional("template", K::String,
                                  "Template name (react, vue, svelte, solid, vanilla, next, tanstack) If omitted, "
                                  "Vornel auto-detects the framework from existing files"),
                       positional("name", K::String, "Project name / directory")}));
  s.push_back(command("init", "Add Vornel to an existing project (migrates config from Vite/webpack/CRA)",
                      {flag("force", "Force overwrite existing vornel.config.ts"),
                       option("framework", K::String, "Skip framework detection, use this framework")}));
  s.push_back(command("doctor", "Diagnose build issues, config problems, and performance bottlenecks"));
  s.push_back(command("migrate", "Migrate config from Vite/webpack/CRA/Next.js to vornel.config.ts",
                      {flag("dry_run", "Dry run — show what would be migrated without writing files")}));
  s.push_back(command("config", "Validate config and show field suggestions"));
  s.push_back(command("analyze", "Analyze bundle size with interactive treemap",
                      {option("port", K::U16, "Port to serve the analysis on", 'p'),
                       flag("graph", "Generate interactive dependency graph instead of treemap")}));
  s.push_back(command("test", "Run tests (test files use the describe/it/expect API)",
                      {option("pattern", K::String, "Test file pattern (glob)", 'p'), flag("watch", "Watch mode", 'w'),
                       flag("ui", "UI mode (browser)")}));
  // Built in a local first because the nested commands and the required flag have to be set before
  // it is moved into the list.
  CommandSpec cache = command("cache", "Manage the cache");
  cache.subcommands.push_back(command("clear", "Clear the filesystem cache"));
  cache.subcommands.push_back(command("stats", "Show cache statistics"));
  cache.subcommand_required = true;
  s.push_back(std::move(cache));
  // The default of 10.0 is help text only. ArgSpec has no field for defaults, so changing the text
  // here does not change a value.
  s.push_back(command("bench", "Run benchmarks",
                      {option("baseline", K::String, "Compare against a baseline ref (git commit hash or name)"),
                       option("threshold", K::F64, "Regression threshold percentage (default: 10.0)")}));
  s.push_back(command("dashboard", "Serve the build telemetry dashboard",
                      {option("port", K::U16, "Port to serve the dashboard on", 'p')}));
  s.push_back(command("generate-env-types", "Generate TypeScript declarations for env variables"));
  s.push_back(command("completions", "Generate shell completion scripts",
                      {option("shell", K::String, "Shell to generate completions for", 's')}));
  return top;
}

// Every call builds a new tree that the caller owns. The root and config options are defined just
// here and are not repeated in the commands.
CommandSpec cli_command() {
  CommandSpec top = command(std::string(kProgramName),
                            "A fast build tool and development server for web front-end projects",
                            {global("root", ValueKind::Path, "Project root directory (default: current directory)"),
                             global("config", ValueKind::Path, "Config file path (default: auto-detect vornel.json)")});
  top.version = std::string(kVersion);
  top.subcommand_required = true;
  return build_subcommands(std::move(top));
}

}  // namespace vornel::cli
