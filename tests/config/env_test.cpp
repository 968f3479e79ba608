/*
 * Pins how .env text becomes variables, how the files of a directory and the process environment
 * are layered, and how the result is turned into TypeScript declarations. Parsing is tested on
 * strings first, then loading on real files, then rendering by exact text and by running the
 * TypeScript compiler on it. Variables set with setenv stay for the rest of the process, so tests
 * that load with the VTEST_ prefix look up single names instead of comparing the whole map.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <fstream>

#include <gtest/gtest.h>

#include "config/discovery.hpp"
#include "config/env.hpp"
#include "common/temp_dir.hpp"

namespace {

using namespace vornel;
using vornel::testing::TempDir;

// The lines are applied from top to bottom to one map, and a reference sees only what is set by
// then or in the process environment. The order of the lines is therefore part of the test.
TEST(EnvFile, LineRulesQuotesAndExpansion) {
  ::setenv("VTEST_OUTSIDE", "out", 1);
  EnvMap env;
  config::apply_env_text(env,
                         "# comment\r\n"
                         "A=1\r\n"
                         "  B=${A}2  \n"
                         "C=${A}${A}\n"
                         "D='${A}'\n"
                         "E=${NOPE_NOT_SET_ANYWHERE}x\n"
                         "F=${A\n"
                         "G=${}\n"
                         "H=\"  spaced  \"\n"
                         "I='mixed\"\n"
                         "J=\"\n"
                         "K=a # note\n"
                         "export L=1\n"
                         "=x\n"
                         "M=\n"
                         "no equals sign\n"
                         "N=${VTEST_OUTSIDE}\n"
                         "O=${LATER}\n"
                         "LATER=late\n"
                         "A=3");
  // The last assignment wins, and the missing newline at the end of the text does no harm.
  EXPECT_EQ(env.at("A"), "3");
  // A was still 1 when this line was read, so ${A}2 gave 12; the later A=3 does not reach back.
  // The spaces around the line are dropped.
  EXPECT_EQ(env.at("B"), "12");
  EXPECT_EQ(env.at("C"), "11");
  // Unlike in a shell, single quotes do not stop the expansion.
  EXPECT_EQ(env.at("D"), "1");
  // An unknown name expands to nothing and is no error.
  EXPECT_EQ(env.at("E"), "x");
  // Without a closing brace there is no reference, so the text stays as written.
  EXPECT_EQ(env.at("F"), "${A");
  EXPECT_EQ(env.at("G"), "");
  // Quotes are taken off after the outer spaces are trimmed, so the spaces inside them survive.
  EXPECT_EQ(env.at("H"), "  spaced  ");
  // Quotes are removed only as a matching pair; here the first is single and the last double.
  EXPECT_EQ(env.at("I"), "'mixed\"");
  // One quote character cannot be both the opening and the closing one, so it is kept.
  EXPECT_EQ(env.at("J"), "\"");
  // A # starts a comment only at the beginning of a line, not after a value.
  EXPECT_EQ(env.at("K"), "a # note");
  // There is no shell syntax: the word export becomes part of the name.
  EXPECT_EQ(env.at("export L"), "1");
  EXPECT_EQ(env.at(""), "x");
  EXPECT_EQ(env.at("M"), "");
  EXPECT_EQ(env.at("N"), "out");
  EXPECT_EQ(env.at("O"), "");
  EXPECT_EQ(env.count("no equals sign"), 0u);
}

// An expansion that leads back to itself without end, or that grows past the
// limit, keeps the value as written and names the variable; one that ends
// is carried out whatever the number of its references.
TEST(EnvFile, ExpansionCyclesStop) {
  ::setenv("VTEST_SELF", "${VTEST_SELF}", 1);
  ::setenv("VTEST_TWICE", "${VTEST_TWICE}${VTEST_TWICE}", 1);
  ::setenv("VTEST_MORE", "a${VTEST_MORE}", 1);
  ::setenv("VTEST_PING", "${VTEST_PONG}", 1);
  ::setenv("VTEST_PONG", "x${VTEST_PING", 1);
  // 100,000 references that all end. A low cap on the number of replacements would wrongly reject
  // this value.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "${A}-";
  EnvMap env;
  std::vector<std::pair<std::string, std::string>> unexpanded;
  config::apply_env_text(env,
                         "S=${VTEST_SELF}\nX=${X}${X}\nP=${Q}\nQ=${P}\nA=1\nMANY=" + many +
                             "\nT=${VTEST_TWICE}\nM=${VTEST_MORE}\nD=$\nJ=${D}{A}\nG=${VTEST_PING}}\n",
                         &unexpanded);
  EXPECT_EQ(env.at("S"), "${VTEST_SELF}");
  // X is not set while its own line is read, so this is no cycle. The same goes for P and Q, since
  // each line sees only the earlier ones.
  EXPECT_EQ(env.at("X"), "");
  EXPECT_EQ(env.at("Q"), "");
  std::string ones;
  for (int i = 0; i < 100000; ++i) ones += "1-";
  EXPECT_EQ(env.at("MANY"), ones);
  EXPECT_EQ(env.at("T"), "${VTEST_TWICE}");
  EXPECT_EQ(env.at("M"), "${VTEST_MORE}");
  // A "$" that a replacement leaves before a "{" starts a reference.
  EXPECT_EQ(env.at("J"), "1");
  // "x${VTEST_PING" and the "}" after it name VTEST_PING again once, and
  // without a "}" after the second the expansion ends.
  EXPECT_EQ(env.at("G"), "xx${VTEST_PING");
  const std::string endless = "its expansion leads back to itself without end";
  // Entries come in the order of the lines. G is not among them although it meets VTEST_PING
  // twice, so meeting a name again is not enough to call an expansion endless.
  const std::vector<std::pair<std::string, std::string>> expected = {{"S", endless}, {"T", endless}, {"M", endless}};
  EXPECT_EQ(unexpanded, expected);
}

TEST(EnvLoad, FilesModesAndBuiltIns) {
  TempDir d;
  std::vector<std::string> prefixes = {"VORNEL_", "VTEST_"};
  ::setenv("VTEST_FROM_PROCESS", "process", 1);
  ::setenv("VTEST_OVERRIDDEN", "process", 1);
  d.write(".env", "VTEST_OVERRIDDEN=env\nVORNEL_LOCAL=env\nVORNEL_MODE=staging\nVORNEL_PROD_ONLY=env\n");
  d.write(".env.local", "\xEF\xBB\xBFVORNEL_LOCAL=local\n");  // a byte order mark is no part of the name
  d.write(".env.production", "VORNEL_PROD_ONLY=production\n");
  d.write(".env.production.local", "VORNEL_PROD_ONLY=production-local\n");
  d.write(".env.development", std::string("VORNEL_BAD=\xff\n"));

  // From weakest to strongest: the process, .env, .env.local. The built-ins come last, so
  // VORNEL_MODE=staging in .env gives way to development.
  auto dev = config::load_env(d.path(), false, prefixes);
  EXPECT_EQ(dev.at("VTEST_FROM_PROCESS"), "process");
  EXPECT_EQ(dev.at("VTEST_OVERRIDDEN"), "env");
  EXPECT_EQ(dev.at("VORNEL_LOCAL"), "local");
  EXPECT_EQ(dev.at("VORNEL_PROD_ONLY"), "env");
  EXPECT_EQ(dev.at("VORNEL_MODE"), "development");
  EXPECT_EQ(dev.at("VORNEL_DEV"), "true");
  // The byte 0xff is not valid UTF-8, and the variable is left out instead of being passed on
  // damaged.
  EXPECT_EQ(dev.count("VORNEL_BAD"), 0u);

  auto prod = config::load_env(d.path(), true, prefixes);
  // Both production files set this name; the .local one is applied after the other.
  EXPECT_EQ(prod.at("VORNEL_PROD_ONLY"), "production-local");
  EXPECT_EQ(prod.at("VORNEL_PROD"), "true");
  EXPECT_EQ(prod.at("VORNEL_MODE"), "production");

  TempDir empty;
  // With no prefixes nothing from the process gets through, which makes an exact comparison
  // possible.
  auto bare = config::load_env(empty.path(), false, {});
  EXPECT_EQ(bare, (EnvMap{{"VORNEL_DEV", "true"}, {"VORNEL_MODE", "development"}, {"VORNEL_PROD", "false"}}));
}

// A FIFO (or a link to a device) where an environment or configuration file
// belongs is passed over or refused at once: it used to block the command
// until something wrote to it.
TEST(EnvLoad, AFifoInPlaceOfAFileNeitherBlocksNorCounts) {
  TempDir d;
  d.write(".env.local", "VTEST_LOCAL=local\n");
  ASSERT_EQ(::mkfifo((d.path() / ".env").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((d.path() / "vornel.json").c_str(), 0644), 0);
  std::vector<std::string> prefixes = {"VTEST_"};
  // Opening a FIFO for reading normally waits for a writer, so the reads run on another thread and
  // the test can time out.
  auto loading = std::async(std::launch::async, [&] {
    auto env = config::load_env(d.path(), false, prefixes);
    auto file = config::read_text_file(d.path() / "vornel.json");
    return std::pair{env, file.has_value()};
  });
  // The future of std::async waits for its task when destroyed, so a blocked open has to be
  // released before the test returns.
  if (loading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Let the blocked opens go, then fail.
    for (const char* f : {".env", "vornel.json"}) ::close(::open((d.path() / f).c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "reading a FIFO blocked";
  }
  auto [env, config_read] = loading.get();
  EXPECT_EQ(env.at("VTEST_LOCAL"), "local");
  EXPECT_FALSE(config_read);
}

TEST(EnvTypes, Inference) {
  // Decimal floating-point forms count as numbers, with inf, infinity and nan in any case.
  for (const char* v : {"1", "-2.5", "1e3", ".5", "5.", "+3", "inf", "NaN", "Infinity", "-INF", "2E-7"})
    EXPECT_EQ(config::env_value_type(v), "number") << v;
  // Hex, digit separators, a bare exponent and surrounding spaces are refused, and so is True, as
  // only lower-case true and false are boolean.
  for (const char* v : {"", "0x10", "1_000", "1e", ".", "True", " 1", "1 ", "e5", "--1", "infinit"})
    EXPECT_EQ(config::env_value_type(v), "string") << v;
  EXPECT_EQ(config::env_value_type("true"), "boolean");
  EXPECT_EQ(config::env_value_type("false"), "boolean");
  EXPECT_EQ(config::env_type_entry("X", "1"), (std::pair<std::string, std::string>{"X", "number"}));
}

// VORNEL_DEBUG is declared a string although its value is "true": the inferred type is not used
// for this file.
const char* const kExample =
    "/// <reference types=\"vornel/client\" />\n"
    "\n"
    "interface ImportMetaEnv {\n"
    "    readonly VORNEL_DEBUG: string;\n"
    "    readonly VORNEL_TITLE: string;\n"
    "    readonly VORNEL_DEV: boolean;\n"
    "    readonly VORNEL_PROD: boolean;\n"
    "    readonly VORNEL_MODE: string;\n"
    "    readonly MODE: string;\n"
    "    readonly DEV: boolean;\n"
    "    readonly PROD: boolean;\n"
    "    readonly SSR: boolean;\n"
    "\n"
    "}\n"
    "\n"
    "interface ImportMeta {\n"
    "    readonly env: ImportMetaEnv;\n"
    "}\n";

TEST(EnvDts, ExactExampleAndNoDuplicates) {
  std::vector<std::string> prefixes = {"VORNEL_"};
  EnvMap env{{"VORNEL_TITLE", "Shop"}, {"VORNEL_DEBUG", "true"}, {"PORT", "3000"}};
  EXPECT_EQ(config::render_env_dts(env, prefixes), kExample);
  // The built-ins that load_env adds are declared once, by the fixed lines.
  env.insert({{"VORNEL_DEV", "true"}, {"VORNEL_PROD", "false"}, {"VORNEL_MODE", "development"}});
  EXPECT_EQ(config::render_env_dts(env, prefixes), kExample);

  std::vector<std::string> all = {""};
  // MY-VAR is not an identifier and must be quoted. Sorting is by byte, so VORNEL_B comes before
  // VORNEL_a.
  std::string text = config::render_env_dts({{"VORNEL_a", "1"}, {"VORNEL_B", "x"}, {"MODE", "m"}, {"MY-VAR", "1"}}, all);
  // Every variable is a string: that is what the inlined value is.
  EXPECT_NE(text.find("    readonly \"MY-VAR\": string;\n    readonly VORNEL_B: string;\n    readonly VORNEL_a: string;\n"),
            std::string::npos)
      << text;
  // The first and the last match being the same place means one declaration, even with MODE in the
  // map.
  EXPECT_EQ(text.find("readonly MODE: string;"), text.rfind("readonly MODE: string;"));
}

// The declaration file type-checks with the TypeScript compiler from the test
// corpus (skipped when node or the compiler is not installed).
TEST(EnvDts, TypeChecksWithTsc) {
  std::filesystem::path tsc = std::filesystem::path(VORNEL_CORPUS_DIR) / "node_modules/typescript/bin/tsc";
  if (!std::filesystem::exists(tsc) || std::system("command -v node >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node or typescript not installed";
  TempDir d;
  // A stub package, so that the reference to vornel/client at the top of the generated file
  // resolves.
  d.write("node_modules/vornel/client.d.ts", "export {};\n");
  d.write("node_modules/vornel/package.json", "{\"name\":\"vornel\",\"version\":\"0.0.0\"}");
  EnvMap env{{"VORNEL_TITLE", "Shop"}, {"VORNEL_DEBUG", "true"}, {"VORNEL_DEV", "true"}, {"VORNEL_MODE", "x"},
             {"VORNEL_PROD", "false"}, {"VORNEL_PORT", "3000"}, {"VORNEL_WEIRD NAME", "a\"b"}};
  std::vector<std::string> prefixes = {"VORNEL_"};
  d.write("vornel-env.d.ts", config::render_env_dts(env, prefixes));
  // VORNEL_PORT holds 3000 but is assigned to a string, which fails to compile if it is ever
  // declared a number.
  d.write("use.ts", "const t: string = import.meta.env.VORNEL_TITLE;\nconst p: string = import.meta.env.VORNEL_PORT;\n"
                    "const m: boolean = import.meta.env.DEV;\nexport { t, p, m };\n");
  std::string cmd = "cd '" + d.path().string() + "' && node '" + tsc.string() +
                    "' --noEmit --strict --module esnext --target es2020 vornel-env.d.ts use.ts > tsc.out 2>&1";
  // Zero requires both the cd and the compiler to succeed; the compiler's messages are kept in
  // tsc.out for the failure text.
  int rc = std::system(cmd.c_str());
  std::ifstream in(d.path() / "tsc.out");
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace
