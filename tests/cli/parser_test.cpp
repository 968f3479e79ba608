/*
 * Checks how command-line words become either a parsed command or an early exit with a code and
 * text for stdout or stderr. Three small helpers feed words to the parser and unwrap the outcome a
 * test expects, recording a failure when the other one comes back. Success cases read the fields
 * of the chosen command; exit cases compare help, version and error text, often to the exact
 * character. Some tests also read the command definition itself and hold the printed help against
 * it, so a change to an option's name, order or help text can show up here.
 */
#include <gtest/gtest.h>

#include <set>

#include "cli/cli.hpp"

namespace vornel::cli {
namespace {

// Copies the words into owned strings, as the parser takes a vector of them. The program name is
// not among the words: the first one is already an option or a command.
std::variant<Cli, ParseExit> parse(std::initializer_list<const char*> words) {
  std::vector<std::string> args(words.begin(), words.end());
  return parse_cli(args);
}

// For input that must parse. On an early exit it records a failure with the exit's text and
// returns a default Cli so the test can go on; a std::get for another command then throws, which
// also fails the test.
Cli ok(std::initializer_list<const char*> words) {
  auto r = parse(words);
  if (auto* e = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "parse ended with " << e->code << ": " << e->out << e->err;
    return Cli{};
  }
  return std::get<Cli>(r);
}

// The counterpart of ok, for input that must end the parse. The fallback code -1 matches neither 0
// (help, version) nor 2 (usage errors), so later checks on the code fail too.
ParseExit exit_of(std::initializer_list<const char*> words) {
  auto r = parse(words);
  if (auto* e = std::get_if<ParseExit>(&r)) return *e;
  ADD_FAILURE() << "parse succeeded";
  return ParseExit{-1, "", ""};
}

TEST(CliParse, GlobalOptionsBeforeOrAfterTheCommand) {
  Cli a = ok({"--root", "web", "build"});
  Cli b = ok({"build", "--root", "web"});
  // Both optionals are dereferenced next, so an absent one has to stop the test here.
  ASSERT_TRUE(a.root && b.root);
  EXPECT_EQ(*a.root, "web");
  EXPECT_EQ(*b.root, "web");
  EXPECT_TRUE(std::holds_alternative<cmd::Build>(a.command));
  Cli c = ok({"--config=cfg.json", "dev", "--root=x"});
  EXPECT_EQ(*c.config, "cfg.json");
  EXPECT_EQ(*c.root, "x");
}

TEST(CliParse, CommandFields) {
  // Port 0 is the lower end of the accepted range and must come through as a given value, not be
  // taken for a missing one.
  auto dev = std::get<cmd::Dev>(ok({"dev", "-p", "0", "--host", "0.0.0.0", "--open"}).command);
  EXPECT_EQ(dev.port, 0);
  EXPECT_EQ(dev.host, "0.0.0.0");
  EXPECT_TRUE(dev.open);

  auto build = std::get<cmd::Build>(ok({"build", "-o", "dist", "--no-sourcemap", "--profile", "--watch", "--verify",
                                        "--check-budgets"})
                                        .command);
  EXPECT_EQ(build.out_dir, std::filesystem::path("dist"));
  EXPECT_TRUE(build.no_sourcemap && build.profile && build.watch && build.verify && build.check_budgets);
  auto plain = std::get<cmd::Build>(ok({"build"}).command);
  // One check covers three defaults: the negated "or" holds only if out_dir is empty and both
  // flags are off.
  EXPECT_FALSE(plain.out_dir || plain.no_sourcemap || plain.watch);

  auto t = std::get<cmd::Test>(ok({"test", "-p", "src/app", "-w"}).command);
  EXPECT_EQ(t.pattern, "src/app");
  EXPECT_TRUE(t.watch);
  EXPECT_FALSE(t.ui);
  // Short options can share one dash: w takes no value, so reading goes on to p, which takes the
  // rest of the word, "src", as its value.
  auto cluster = std::get<cmd::Test>(ok({"test", "-wpsrc"}).command);
  EXPECT_EQ(cluster.pattern, "src");
  EXPECT_TRUE(cluster.watch);

  EXPECT_EQ(std::get<cmd::Serve>(ok({"serve", "-p", "8080"}).command).port, 8080);
  // These lines cover the attached spellings of a value: -p8080, --port=4201 and -p=1. In the last
  // the equals sign is a separator, so the port is 1 and not the invalid text "=1".
  EXPECT_EQ(std::get<cmd::Preview>(ok({"preview", "-p8080"}).command).port, 8080);
  EXPECT_EQ(std::get<cmd::Analyze>(ok({"analyze", "--graph", "--port=4201"}).command).port, 4201);
  EXPECT_EQ(std::get<cmd::Dashboard>(ok({"dashboard", "-p=1"}).command).port, 1);

  auto create = std::get<cmd::Create>(ok({"create", "react", "shop"}).command);
  EXPECT_EQ(create.template_name, "react");
  EXPECT_EQ(create.name, "shop");
  auto bare = std::get<cmd::Create>(ok({"create"}).command);
  EXPECT_FALSE(bare.template_name || bare.name);
  // After "--" a word is positional even with a leading dash, so "-odd" fills the first free
  // position, the template, instead of failing as an unknown option.
  auto dashed = std::get<cmd::Create>(ok({"create", "--", "-odd"}).command);
  EXPECT_EQ(dashed.template_name, "-odd");

  auto init = std::get<cmd::Init>(ok({"init", "--force", "--framework", "vue"}).command);
  EXPECT_TRUE(init.force);
  EXPECT_EQ(init.framework, "vue");
  EXPECT_TRUE(std::get<cmd::Migrate>(ok({"migrate", "--dry-run"}).command).dry_run);

  auto bench = std::get<cmd::Bench>(ok({"bench", "--baseline", "main", "--threshold", "2.5"}).command);
  EXPECT_EQ(bench.baseline, "main");
  EXPECT_DOUBLE_EQ(*bench.threshold, 2.5);
  // The threshold is a floating-point number, exponent form included: 1e1 reads as 10.
  EXPECT_DOUBLE_EQ(*std::get<cmd::Bench>(ok({"bench", "--threshold=1e1"}).command).threshold, 10.0);

  EXPECT_EQ(std::get<cmd::Cache>(ok({"cache", "clear"}).command).action, CacheAction::Clear);
  EXPECT_EQ(std::get<cmd::Cache>(ok({"cache", "stats"}).command).action, CacheAction::Stats);
  EXPECT_EQ(std::get<cmd::Completions>(ok({"completions", "-s", "pwsh"}).command).shell, "pwsh");
  // These commands have no fields checked here, so mapping the parsed command back to its word is
  // enough to show that the right one was chosen.
  for (auto word : {"doctor", "config", "generate-env-types"}) {
    Cli c = ok({word});
    EXPECT_EQ(command_word(c.command), word);
  }
}

TEST(CliParse, HelpAndVersion) {
  // Help and version also end the parse, but with code 0 and their text in out, unlike usage
  // errors, which use code 2 and err.
  auto v = exit_of({"-V"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "vornel 0.1.2\n");
  EXPECT_EQ(exit_of({"--version"}).out, "vornel 0.1.2\n");

  auto help_build = exit_of({"help", "build"});
  EXPECT_EQ(help_build.code, 0);
  EXPECT_TRUE(help_build.out.starts_with("Create a production build\n\nUsage: vornel build [OPTIONS]\n"));
  // The help command and both help flags must give the same page, so the page checked above stands
  // for all three.
  EXPECT_EQ(exit_of({"build", "--help"}).out, help_build.out);
  EXPECT_EQ(exit_of({"build", "-h"}).out, help_build.out);

  auto help_cache = exit_of({"help", "cache"});
  EXPECT_EQ(help_cache.code, 0);
  EXPECT_NE(help_cache.out.find("Usage: vornel cache [OPTIONS] <COMMAND>"), std::string::npos);
  // A command with subcommands has a help word of its own, and it can go one level deeper: "cache
  // help clear" prints the page of clear.
  EXPECT_EQ(exit_of({"cache", "help"}).out, help_cache.out);
  EXPECT_NE(exit_of({"cache", "help", "clear"}).out.find("Usage: vornel cache clear [OPTIONS]"), std::string::npos);
  EXPECT_NE(exit_of({"help"}).out.find("Usage: vornel [OPTIONS] <COMMAND>"), std::string::npos);
}

TEST(CliParse, HelpPages) {
  auto top = exit_of({"--help"}).out;
  const char* words[] = {"dev",  "build", "preview", "serve", "create",    "init",
                         "doctor", "migrate", "config", "analyze", "test", "cache",
                         "bench", "dashboard", "generate-env-types", "completions", "help"};
  // Each search starts at the top of the page, so a growing position proves that the page lists
  // the commands in the order of the array.
  std::size_t last = 0;
  for (const char* w : words) {
    // The newline and two spaces tie the match to the start of a list line, and the trailing space
    // ends the name, so a longer name that begins with the same letters does not match.
    auto at = top.find(std::string("\n  ") + w + " ");
    ASSERT_NE(at, std::string::npos) << w;
    EXPECT_GT(at, last) << w << " out of order";
    last = at;
  }
  // The longest name sets the column: generate-env-types has 18 characters plus 2 spaces, so help
  // is padded with 16 to start its text at column 20 as well.
  EXPECT_NE(top.find("\n  generate-env-types  Generate TypeScript declarations for env variables\n"),
            std::string::npos);
  EXPECT_NE(top.find("\n  help                Print this message or the help of the given subcommand(s)\n"),
            std::string::npos);
  EXPECT_NE(top.find("\n      --root <ROOT>      Project root directory (default: current directory)\n"),
            std::string::npos);
  EXPECT_NE(top.find("\n  -V, --version          Print version\n"), std::string::npos);

  // The whole page is compared, so spacing and order count. Optional positionals stand in square
  // brackets, and -V is absent because only the top level accepts it; "dev -V" is a usage error
  // below.
  EXPECT_EQ(exit_of({"help", "create"}).out,
            "Scaffold a new project (auto-detects framework if no template given)\n"
            "\n"
            "Usage: vornel create [OPTIONS] [TEMPLATE] [NAME]\n"
            "\n"
            "Arguments:\n"
            "  [TEMPLATE]  Template name (react, vue, svelte, solid, vanilla, next, tanstack) If omitted, Vornel "
            "auto-detects the framework from existing files\n"
            "  [NAME]      Project name / directory\n"
            "\n"
            "Options:\n"
            "      --root <ROOT>      Project root directory (default: current directory)\n"
            "      --config <CONFIG>  Config file path (default: auto-detect vornel.json)\n"
            "  -h, --help             Print help\n");
}

TEST(CliParse, EveryOptionOfTheDefinitionIsInItsHelp) {
  // The expected text comes from the definition, so a new command or option is covered here
  // without a new case.
  CommandSpec top = cli_command();
  std::set<std::string> shorts_by_command;
  for (const auto& c : top.subcommands) {
    std::string help = exit_of({"help", c.name.c_str()}).out;
    EXPECT_TRUE(help.starts_with(c.about + "\n")) << c.name;
    for (const auto& a : c.args) {
      // Positionals appear under their value name in brackets, as in [TEMPLATE], and options under
      // their long name, as in --out-dir.
      std::string name = a.positional ? "[" + a.value_name() + "]" : "--" + a.long_name();
      EXPECT_NE(help.find(name), std::string::npos) << c.name << " " << name;
      // The added newline demands that the help text ends its line, so a page that cuts it short
      // or wraps it fails.
      EXPECT_NE(help.find(a.help + "\n"), std::string::npos) << c.name << " " << a.help;
    }
  }
}

// One wrong command line and what it must print. The usage shows which level reported the error:
// the top level, or the command reached by then.
struct UsageCase {
  std::vector<const char*> args;
  std::string message;  // first line, after "error: "
  std::string usage;
};

TEST(CliParse, UsageErrors) {
  // Some rows turn on fine distinctions. --port belongs to dev, so ahead of the command it is
  // unknown. In "-p --open" the second word is an option and not taken as the value, while
  // "--port=" does supply one, the empty text, which then fails as a number. 70000 is numeric but
  // above 65535. --root counts as repeated even when the command stands between its two uses.
  const UsageCase cases[] = {
      {{"--port", "3000", "dev"}, "unexpected argument '--port' found", "vornel [OPTIONS] <COMMAND>"},
      {{"build", "--frobnicate"}, "unexpected argument '--frobnicate' found", "vornel build [OPTIONS]"},
      {{"build", "extra"}, "unexpected argument 'extra' found", "vornel build [OPTIONS]"},
      {{"create", "a", "b", "c"}, "unexpected argument 'c' found", "vornel create [OPTIONS] [TEMPLATE] [NAME]"},
      {{"frobnicate"}, "unrecognized subcommand 'frobnicate'", "vornel [OPTIONS] <COMMAND>"},
      {{"cache", "purge"}, "unrecognized subcommand 'purge'", "vornel cache [OPTIONS] <COMMAND>"},
      {{"help", "nope"}, "unrecognized subcommand 'nope'", "vornel [OPTIONS] <COMMAND>"},
      {{"dev", "--port"}, "a value is required for '--port <PORT>' but none was supplied", "vornel dev [OPTIONS]"},
      {{"dev", "-p", "--open"}, "a value is required for '--port <PORT>' but none was supplied", "vornel dev [OPTIONS]"},
      {{"dev", "-p", "70000"}, "invalid value '70000' for '--port <PORT>': not a whole number from 0 to 65535",
       "vornel dev [OPTIONS]"},
      {{"dev", "-p", "abc"}, "invalid value 'abc' for '--port <PORT>': not a whole number from 0 to 65535",
       "vornel dev [OPTIONS]"},
      {{"dev", "--port="}, "invalid value '' for '--port <PORT>': not a whole number from 0 to 65535",
       "vornel dev [OPTIONS]"},
      {{"bench", "--threshold", "ten"}, "invalid value 'ten' for '--threshold <THRESHOLD>': not a number",
       "vornel bench [OPTIONS]"},
      {{"--root", "web"}, "'vornel' requires a subcommand but one was not provided", "vornel [OPTIONS] <COMMAND>"},
      {{"cache", "--root", "x"}, "'vornel cache' requires a subcommand but one was not provided",
       "vornel cache [OPTIONS] <COMMAND>"},
      {{"dev", "-p", "1", "--port", "2"}, "the argument '--port <PORT>' cannot be used multiple times",
       "vornel dev [OPTIONS]"},
      {{"build", "--watch", "--watch"}, "the argument '--watch' cannot be used multiple times",
       "vornel build [OPTIONS]"},
      {{"--root", "a", "build", "--root", "b"}, "the argument '--root <ROOT>' cannot be used multiple times",
       "vornel build [OPTIONS]"},
      {{"dev", "-V"}, "unexpected argument '-V' found", "vornel dev [OPTIONS]"},
      {{"build", "--watch=yes"}, "unexpected value 'yes' for '--watch' found; no more were expected",
       "vornel build [OPTIONS]"},
      {{"dev", "--host", "\xff"}, "invalid UTF-8 was detected in one or more arguments", "vornel dev [OPTIONS]"},
  };
  for (const auto& c : cases) {
    // The words come from a vector, which cannot be passed as the initializer list the helpers
    // take, so the parser is called directly.
    std::vector<std::string> args(c.args.begin(), c.args.end());
    auto r = parse_cli(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(r)) << c.message;
    const auto& e = std::get<ParseExit>(r);
    EXPECT_EQ(e.code, 2) << c.message;
    EXPECT_EQ(e.out, "");
    // Start and end are checked separately because a tip about a similar name may stand between
    // the message and the usage.
    EXPECT_TRUE(e.err.starts_with("error: " + c.message + "\n\n")) << e.err;
    EXPECT_TRUE(e.err.ends_with("Usage: " + c.usage + "\n\nFor more information, try '--help'.\n")) << e.err;
  }
}

// The byte 0xff cannot occur in UTF-8. File names on Linux may hold it, so path options must let
// it through, whereas the same byte given to --host is a usage error.
TEST(CliParse, PathsMayHoldAnyBytes) {
  Cli c = ok({"--root", "dir\xff", "build", "-o", "out\xfe"});
  // native() gives the stored bytes without conversion, so this shows that nothing was replaced.
  // For -o it is enough here that the parse succeeds.
  EXPECT_EQ(c.root->native(), "dir\xff");
}

TEST(CliParse, SimilarNamesGetATip) {
  // Two swapped letters are close enough for a suggestion, both in a command and in a long option.
  auto e = exit_of({"biuld"});
  EXPECT_NE(e.err.find("tip: a similar subcommand exists: 'build'"), std::string::npos) << e.err;
  auto o = exit_of({"build", "--out-dri", "x"});
  EXPECT_NE(o.err.find("tip: a similar argument exists: '--out-dir'"), std::string::npos) << o.err;
}

TEST(CliParse, NoArgumentsAndBareCacheShowHelpAsUsageError) {
  auto none = exit_of({});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "");
  // The text is the one --help prints, but it goes to err with code 2, so a script that forgot the
  // command sees a failure.
  EXPECT_EQ(none.err, exit_of({"--help"}).out);
  auto cache = exit_of({"cache"});
  EXPECT_EQ(cache.code, 2);
  EXPECT_EQ(cache.err, exit_of({"help", "cache"}).out);
}

TEST(CliDefinition, NamingRule) {
  CommandSpec top = cli_command();
  EXPECT_EQ(top.version, "0.1.2");
  // The help list has 17 entries against 16 here, as the help word is not part of the definition.
  ASSERT_EQ(top.subcommands.size(), 16u);
  const CommandSpec* build = top.find_subcommand("build");
  ASSERT_NE(build, nullptr);
  // The indexes depend on the order in which build's options are defined: an option added before
  // one of these moves it and means updating the index here.
  EXPECT_EQ(build->args[0].long_name(), "out-dir");
  EXPECT_EQ(build->args[0].value_name(), "OUT_DIR");
  EXPECT_EQ(build->args[5].long_name(), "check-budgets");
  const CommandSpec* cache = top.find_subcommand("cache");
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(cache->subcommands.size(), 2u);
  // This rule is behind the error for "cache --root x", where options are given but no action.
  EXPECT_TRUE(cache->subcommand_required);
}

}  // namespace
}  // namespace vornel::cli
