/*
 * Turns the process arguments into a typed Cli value. parse_cli runs the parser over the
 * definition from cli_command(); a ParseExit goes straight back to the caller, while Matches go to
 * cli_from_matches, which reads the global options from the top level and has read_command build
 * the chosen record from the nested level. Both read through Reader, where an absent value becomes
 * nullopt and a number that does not parse panics.
 */
#include "cli/cli.hpp"

#include <fmt/format.h>

#include "platform/panic.hpp"

namespace vornel::cli {

namespace {

// Looked up by the variant's index(), so the order must follow Commands: cmd::Cache is alternative
// 11 and kWords[11] is "cache". The assert below compares only the counts, so two swapped words
// would still compile.
constexpr std::string_view kWords[] = {"dev",     "build", "preview", "serve", "create",    "init",
                                       "doctor",  "migrate", "config", "analyze", "test",   "cache",
                                       "bench",   "dashboard", "generate-env-types", "completions"};
static_assert(std::size(kWords) == std::variant_size_v<Commands>);

// Holds a reference, so the Matches must outlive the Reader; strings and paths come back as
// copies.
class Reader {
 public:
  explicit Reader(const Matches& m) : m_(m) {}

  bool flag(std::string_view id) const { return m_.has(id); }
  std::optional<std::string> string(std::string_view id) const {
    if (const std::string* v = m_.get(id)) return *v;
    return std::nullopt;
  }
  std::optional<std::filesystem::path> path(std::string_view id) const {
    if (const std::string* v = m_.get(id)) return std::filesystem::path(*v);
    return std::nullopt;
  }
  std::optional<std::uint16_t> u16(std::string_view id) const {
    const std::string* v = m_.get(id);
    if (v == nullptr) return std::nullopt;
    // A nullopt result means only that the option was not given: text that is present but does not
    // parse ends in mismatch, which panics.
    auto n = parse_u16(*v);
    if (!n) mismatch(id);
    return n;
  }
  std::optional<double> f64(std::string_view id) const {
    const std::string* v = m_.get(id);
    if (v == nullptr) return std::nullopt;
    auto n = parse_f64(*v);
    if (!n) mismatch(id);
    return n;
  }

 private:
  [[noreturn]] static void mismatch(std::string_view id) {
    panic(fmt::format("command-line value '{}' does not have its declared type", id));
  }
  const Matches& m_;
};

Commands read_command(const Matches& top) {
  if (top.subcommand.empty() || !top.sub) panic("a subcommand is required but one was not provided");
  const std::string& w = top.subcommand;
  Reader r(*top.sub);
  // The braces fill the fields by position, so the arguments must follow the field order in
  // cli.hpp; two swapped flags of Build would still compile.
  if (w == "dev") return cmd::Dev{r.u16("port"), r.string("host"), r.flag("open")};
  if (w == "build")
    return cmd::Build{r.path("out_dir"), r.flag("no_sourcemap"), r.flag("profile"),
                      r.flag("watch"),   r.flag("verify"),       r.flag("check_budgets")};
  if (w == "preview") return cmd::Preview{r.u16("port")};
  if (w == "serve") return cmd::Serve{r.u16("port")};
  if (w == "create") return cmd::Create{r.string("template"), r.string("name")};
  if (w == "init") return cmd::Init{r.flag("force"), r.string("framework")};
  if (w == "doctor") return cmd::Doctor{};
  if (w == "migrate") return cmd::Migrate{r.flag("dry_run")};
  if (w == "config") return cmd::Config{};
  if (w == "analyze") return cmd::Analyze{r.u16("port"), r.flag("graph")};
  if (w == "test") return cmd::Test{r.string("pattern"), r.flag("watch"), r.flag("ui")};
  if (w == "cache") {
    // The action is itself a nested command word, so it is read from this level's subcommand and
    // not from an option.
    const std::string& a = top.sub->subcommand;
    if (a == "clear") return cmd::Cache{CacheAction::Clear};
    if (a == "stats") return cmd::Cache{CacheAction::Stats};
    panic(fmt::format("the subcommand '{}' wasn't recognized", a));
  }
  if (w == "bench") return cmd::Bench{r.string("baseline"), r.f64("threshold")};
  if (w == "dashboard") return cmd::Dashboard{r.u16("port")};
  if (w == "generate-env-types") return cmd::GenerateEnvTypes{};
  if (w == "completions") return cmd::Completions{r.string("shell")};
  panic(fmt::format("the subcommand '{}' wasn't recognized", w));
}

}  // namespace

std::string_view command_word(const Commands& command) { return kWords[command.index()]; }

Cli cli_from_matches(const Matches& matches) {
  Reader r(matches);
  return Cli{r.path("root"), r.path("config"), read_command(matches)};
}

std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args) {
  CommandSpec top = cli_command();
  ParseOutcome outcome = parse_args(top, args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return std::move(*exit);
  return cli_from_matches(std::get<Matches>(outcome));
}

}  // namespace vornel::cli
