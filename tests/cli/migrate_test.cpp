// Migration of other tools' configuration files: each mapping, the printed
// report, and what happens to an existing vornel.config.ts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/migrate.hpp"
#include "common/program.hpp"
#include "config/commands.hpp"
#include "config/discovery.hpp"
#include "common/temp_dir.hpp"

namespace vornel::cli {
namespace {

namespace stdfs = std::filesystem;

// Runs the migration on throwaway project directories and compares what comes out: the report's
// fields and warnings as whole lists, the generated text either whole or by a telling piece. The
// tests call migrate_config, or migrate_text when just the report matters, and run_migrate_command
// when the printed output and the files on disk matter. Several then hand the generated text to
// expect_accepted, so a change of the generator's format has to suit the configuration reader as
// well. Lists are compared in order, which makes the order of the recorded findings part of the
// contract.
const stdfs::path kFixtures = stdfs::path(VORNEL_SOURCE_DIR) / "tests/cli/fixtures/migrate";

// Writes the text as the sole file of a new directory and migrates that directory. The file name
// decides which tool's rules apply, so callers must pass a name the migration recognises, such as
// vite.config.js or webpack.config.cjs.
MigrationReport migrate_text(const std::string& file, const std::string& text) {
  testing::TempDir dir;
  dir.write(file, text);
  auto r = migrate_config(dir.path());
  // The streamed message is evaluated only when the check fails, so error() is not asked of a
  // result that holds a report.
  EXPECT_TRUE(r) << r.error().message();
  // After a failure the caller gets an empty report instead of a dereferenced error; the test is
  // already marked as failed by the line above.
  return r ? *r : MigrationReport{};
}

using Lines = std::vector<std::string>;

// The generated text is read back by the configuration reader and passes
// validation without an issue.
void expect_accepted(const std::string& config_text) {
  testing::TempDir dir;
  dir.write("vornel.config.ts", config_text);
  auto loaded = config::load_config(dir.path());
  // ASSERT leaves just this helper, not the test that called it. That is why callers that go on to
  // read values load the configuration again and assert on it themselves.
  ASSERT_TRUE(loaded) << loaded.error().message() << "\n" << config_text;
  // Loading alone shows that the text parses; the text of the config command also carries the
  // verdict of the validation, which the next check looks for.
  auto out = config::config_command_output(*loaded, dir.path());
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("Config is valid"), std::string::npos) << *out << config_text;
}

// The whole path for a Vite project: fixture to report, report to generated text, and that text
// back to configuration values.
TEST(Migrate, ViteProject) {
  testing::TempDir dir;
  dir.write("vite.config.ts", slurp(kFixtures / "vite.config.ts"));
  auto r = migrate_config(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "Vite (vite.config.ts)");
  // Two aliases give two "resolve.alias" entries, one per alias, while the two proxy rules share a
  // single "server.proxy". The parentheses around the list are needed because the preprocessor
  // would otherwise split the macro's arguments at the commas between the braces.
  EXPECT_EQ(r->migrated_fields, (Lines{"server.port", "server.host", "server.proxy", "resolve.alias", "resolve.alias",
                                       "build.outDir", "plugins"}));
  // `base` appears here and not among the migrated fields, while `build.outDir` is recorded in
  // both lists.
  EXPECT_EQ(r->warnings, (Lines{"Vite `base` option '/app/' — configure in your HTML or server instead",
                                "Vite `build.outDir` 'dist' — Vornel uses `outDir` in config"}));
  // Compared whole, so indentation, the order of the blocks and the missing comma after a list's
  // last object are fixed here. `ws: true` is written for the socket rule alone; the /api rule has
  // no `ws` key at all.
  EXPECT_EQ(r->config_text,
            "import { defineConfig } from 'vornel';\n\nexport default defineConfig({\n"
            "  entry: ['src/index.tsx'],\n  framework: 'auto',\n"
            "  devServer: {\n    port: 5173,\n    host: '127.0.0.1',\n    hmr: true,\n  },\n"
            "  resolveAlias: [\n    { from: '@', to: '/src' },\n    { from: '@components', to: '/src/components' }\n  ],\n"
            "  proxy: [\n    { path: '/api', target: 'http://localhost:8080', rewrite: false },\n"
            "    { path: '/socket', target: 'ws://localhost:8081', rewrite: false, ws: true }\n  ],\n"
            "  plugins: [\n    'react',\n    'legacy',\n  ],\n});\n");
  expect_accepted(r->config_text);
  // Reads the text directly, without a file, to see that the values survive the round trip: 5173
  // comes back as a number, and the rules and aliases keep their order.
  auto loaded = config::load_config_from_script(r->config_text);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->dev_server.port, 5173);
  EXPECT_EQ(loaded->dev_server.host, "127.0.0.1");
  // Must stop the test on a wrong size, since the next line indexes into the list.
  ASSERT_EQ(loaded->proxy.size(), 2u);
  EXPECT_EQ(loaded->proxy[0].path, "/api");
  ASSERT_EQ(loaded->resolve_alias.size(), 2u);
  EXPECT_EQ(loaded->resolve_alias[1].from, "@components");
}

// The same path for webpack, where a finding can be reported as migrated without leaving a line in
// the generated text, as the two plugin entries show.
TEST(Migrate, WebpackProject) {
  testing::TempDir dir;
  dir.write("webpack.config.js", slurp(kFixtures / "webpack.config.js"));
  auto r = migrate_config(dir.path());
  ASSERT_TRUE(r);
  // In contrast to the Vite report, "resolve.alias" stands here once although two aliases are
  // written below.
  EXPECT_EQ(r->migrated_fields,
            (Lines{"entry", "devServer.port", "devServer.host", "resolve.alias",
                   "html plugin (HtmlWebpackPlugin → built-in HTML processing)",
                   "css extract (MiniCssExtractPlugin → built-in CSS extraction)"}));
  EXPECT_EQ(r->warnings, (Lines{"Webpack `output.path` 'build' mapped to Vornel `outDir`",
                                "Sass/SCSS detected in webpack config — Vornel handles .scss/.sass natively",
                                "PostCSS detected in webpack config — Vornel has built-in PostCSS support",
                                "webpack DefinePlugin detected — use Vornel's env injection (import.meta.env.*) instead"}));
  // `outDir: 'build'` is written into the text as well as mentioned in the warnings; the out_dir
  // check at the end shows that the reader takes it up.
  EXPECT_EQ(r->config_text,
            "import { defineConfig } from 'vornel';\n\nexport default defineConfig({\n"
            "  entry: ['src/main.js'],\n  framework: 'auto',\n  outDir: 'build',\n"
            "  devServer: {\n    port: 8081,\n    host: '0.0.0.0',\n    hmr: true,\n  },\n"
            "  resolveAlias: [\n    { from: '@', to: './src' },\n    { from: 'components', to: './src/components' }\n"
            "  ],\n});\n");
  expect_accepted(r->config_text);
  auto loaded = config::load_config_from_script(r->config_text);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->out_dir, "build");
}

// Two tools in one test, with `r` reused for the second. Both start from a fixture and then try a
// one-line source that changes which warnings appear.
TEST(Migrate, CraAndNextProjects) {
  testing::TempDir cra;
  cra.write("config-overrides.js", slurp(kFixtures / "config-overrides.js"));
  auto r = migrate_config(cra.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->migrated_fields, Lines{"entry (CRA uses src/index.tsx)"});
  // "addWebpackAlias" is no lower-case "webpack": only the style warning.
  EXPECT_EQ(r->warnings, Lines{"CSS overrides detected — Vornel handles Sass/SCSS natively"});
  // The counterpart of the check above: a source with the lower-case word gets the webpack warning
  // and, having no styles in it, not the other one.
  EXPECT_EQ(migrate_text("config-overrides.js", "const webpack = 1;").warnings,
            Lines{"Webpack overrides detected — review if equivalent Vornel config is needed"});
  // The generated devServer block for this tool has a port but no host line, and the framework is
  // fixed to 'react' where the Vite and webpack texts say 'auto'.
  EXPECT_EQ(r->config_text,
            "import { defineConfig } from 'vornel';\n\nexport default defineConfig({\n  entry: ['src/index.tsx'],\n"
            "  framework: 'react',\n  devServer: {\n    port: 3000,\n    hmr: true,\n  },\n});\n");
  expect_accepted(r->config_text);

  // A second directory, because the first still holds config-overrides.js, which is a source of
  // its own.
  testing::TempDir next;
  next.write("next.config.js", slurp(kFixtures / "next.config.js"));
  r = migrate_config(next.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "Next.js (next.config.js)");
  EXPECT_EQ(r->migrated_fields, Lines{"framework (Next.js → React adapter)"});
  EXPECT_EQ(r->warnings, (Lines{"Next.js `images` config — use Vornel's `image` config field instead",
                                "Next.js `rewrites` — configure as proxy rules in Vornel's devServer",
                                "Next.js App Router detected — use Vornel's Next.js adapter"}));
  // Just the tail is compared. It begins with the brace that closes the devServer block, which
  // pins the adapter line as the last entry of the object.
  EXPECT_NE(r->config_text.find("  },\n  // Next.js adapter handles SSR, API routes, and App/Pages router\n"
                                "  plugins: ['@vornel/adapter-next'],\n});\n"),
            std::string::npos);
  expect_accepted(r->config_text);
  // `appDir: true` alone draws no warning, not even the App Router one that the fixture gets. The
  // line also covers the .mjs name.
  EXPECT_TRUE(migrate_text("next.config.mjs", "export default { appDir: true }").warnings.empty());
}

// One row per input. Fields and warnings are compared as complete lists, the generated text by a
// piece that would differ if the rule under test were broken.
TEST(Migrate, ViteEdgeCases) {
  struct Case {
    std::string name, text;
    Lines fields, warnings;
    std::string in_text;  // a piece the generated text holds
  };
  // Expected in each row whose list of fields is empty. It comes last, as the "only root" row
  // shows, where the warning about `root` stands before it.
  const std::string kNoFields =
      "No configurable fields were found in the Vite config. A default Vornel config was generated.";
  // Numbers: 70000 is cut to 65535 and 8080.9 to 8080, while the string '5173' is not taken as a
  // port, so the default 3000 stays. Of the two proxy entries `api` gains its slash, and '/b' is
  // dropped because it has no target. An empty plugin list still counts as a migrated field but
  // writes no line, which the piece "  },\n});\n" proves by ending the object right after
  // devServer.
  const std::vector<Case> cases = {
      {"no configuration object", "module.exports = {}", {}, {kNoFields},
       "  entry: ['src/index.tsx'],\n  framework: 'auto',\n  devServer: {\n    port: 3000,\n    host: 'localhost',\n"},
      {"only root", "export default { root: './app' }", {},
       {"Vite `root` option './app' — Vornel uses `root` from CLI flag instead", kNoFields}, "port: 3000,"},
      {"port only", "export default { server: { port: 5173 } }", {"server.port"}, {}, "    port: 5173,\n    host: 'localhost',"},
      {"port clamped", "export default { server: { port: 70000 } }", {"server.port"}, {}, "port: 65535,"},
      {"port truncated", "export default { server: { port: 8080.9 } }", {"server.port"}, {}, "port: 8080,"},
      {"quoted port", "export default { server: { port: '5173' } }", {}, {kNoFields}, "port: 3000,"},
      {"proxy key without its slash", "export default { server: { proxy: { api: { target: 'x' }, '/b': { rewrite: true } } } }",
       {"server.proxy"}, {}, "  proxy: [\n    { path: '/api', target: 'x', rewrite: false }\n  ],\n"},
      {"alias array", "export default { resolve: { alias: [{ find: '@', replacement: '/src' }] } }", {}, {kNoFields},
       "  },\n});\n"},
      {"plugins without names", "export default { plugins: [] }", {"plugins"}, {}, "  },\n});\n"},
      {"quote and backslash in values", "export default { server: { host: \"a'b\\c\" } }", {"server.host"}, {},
       "    host: 'a\\'b\\\\c',\n"},
  };
  // EXPECT rather than ASSERT inside the loop, so that one failing row does not hide the others;
  // the name in each message tells which row it was.
  for (const auto& c : cases) {
    MigrationReport r = migrate_text("vite.config.js", c.text);
    EXPECT_EQ(r.migrated_fields, c.fields) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
    EXPECT_NE(r.config_text.find(c.in_text), std::string::npos) << c.name << "\n" << r.config_text;
    expect_accepted(r.config_text);
  }
  // The text check in the table shows the escaped form 'a\'b\\c'; this shows that the reader
  // undoes the escaping and arrives at a'b\c, with one quote and one backslash.
  auto loaded = config::load_config_from_script(
      migrate_text("vite.config.js", "export default { server: { host: \"a'b\\c\" } }").config_text);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->dev_server.host, "a'b\\c");
}

// Proxies and aliases as Vite projects write them: the prefix stays unless a
// rewrite function takes it off, a WebSocket entry stays one, the short form
// names the target alone, and an alias given as a path expression becomes
// the folder it names (the text up to its first comma would name nothing).
TEST(Migrate, ViteProxiesAndAliasExpressions) {
  // A raw string, so the slashes and backslashes of the rewrite pattern stand as in a real file.
  // It ends at the first parenthesis followed by a double quote, which the source text itself must
  // therefore not contain.
  MigrationReport r = migrate_text("vite.config.js", R"(import { fileURLToPath, URL } from 'node:url'
import path from 'node:path'
export default defineConfig({
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
      '#ui': path.resolve(__dirname, 'src', 'ui/'),
      up: path.join(__dirname, '../shared'),
      '~': '/src',
      env: process.env.ALIAS_DIR,
    },
  },
  server: {
    proxy: {
      '/api': { target: 'http://127.0.0.1:5199', changeOrigin: true, rewrite: (p) => p.replace(/^\/api/, '') },
      '/plain': { target: 'http://127.0.0.1:5199' },
      '/off': { target: 'http://127.0.0.1:5199', rewrite: false },
      '/ws': { target: 'ws://127.0.0.1:5199', ws: true },
      '/short': 'http://127.0.0.1:5200',
      '/named': apiTarget,
    },
  },
}))");
  // The segments 'src' and 'ui/' are joined and the trailing slash goes, giving './src/ui'. A path
  // that climbs out stays '../shared', and the plain string '/src' is copied as it is. The
  // unquoted key `up` is quoted like the rest.
  EXPECT_NE(r.config_text.find("  resolveAlias: [\n"
                               "    { from: '@', to: './src' },\n"
                               "    { from: '#ui', to: './src/ui' },\n"
                               "    { from: 'up', to: '../shared' },\n"
                               "    { from: '~', to: '/src' }\n  ],\n"),
            std::string::npos)
      << r.config_text;
  // Five rules come out of six entries: '/named' has a bare identifier for its target and yields
  // none. `rewrite` turns true for the function on '/api' and stays false where it is absent or
  // given as false.
  EXPECT_NE(r.config_text.find("  proxy: [\n"
                               "    { path: '/api', target: 'http://127.0.0.1:5199', rewrite: true },\n"
                               "    { path: '/plain', target: 'http://127.0.0.1:5199', rewrite: false },\n"
                               "    { path: '/off', target: 'http://127.0.0.1:5199', rewrite: false },\n"
                               "    { path: '/ws', target: 'ws://127.0.0.1:5199', rewrite: false, ws: true },\n"
                               "    { path: '/short', target: 'http://127.0.0.1:5200', rewrite: false }\n  ],\n"),
            std::string::npos)
      << r.config_text;
  // The complete list, so the aliases and proxies that were converted must not add warnings of
  // their own. The expression is quoted for the user to carry over.
  EXPECT_EQ(r.warnings,
            Lines{"Alias 'env' is set by the expression `process.env.ALIAS_DIR` — add it to resolveAlias by hand"});
  // Four of the five aliases are counted; `env`, which got the warning, is not reported as
  // migrated.
  EXPECT_EQ(std::count(r.migrated_fields.begin(), r.migrated_fields.end(), "resolve.alias"), 4);
  expect_accepted(r.config_text);
  auto loaded = config::load_config_from_script(r.config_text);
  ASSERT_TRUE(loaded);
  // Guards the indexes below: 3 is '/ws' and 1 is '/plain', following the order of the source.
  ASSERT_EQ(loaded->proxy.size(), 5u);
  EXPECT_TRUE(loaded->proxy[3].ws);
  EXPECT_FALSE(loaded->proxy[1].rewrite);
}

// A configuration written as a function of the mode: the destructured
// parameter is not the configuration; the object the arrow gives is, and so
// is the object a function body returns.
TEST(Migrate, ViteConfigurationFunctions) {
  // Shared by both shapes below, so that a difference in the report can come just from the way the
  // object is wrapped.
  const std::string body = "    server: { port: 5173, proxy: { '/api': { target: 'http://localhost:8080' } } },\n"
                           "    resolve: { alias: { '@': path.resolve(__dirname, './src') } },\n";
  // Both elements are std::string because `body` is part of each concatenation; the braced list
  // needs one common type. The second text also puts a statement before the return, so the object
  // cannot be found by taking whatever comes first in the body.
  for (const std::string& text :
       {"export default defineConfig(({ mode }) => ({\n" + body + "}))\n",
        "export default defineConfig(async ({ command, mode }) => {\n  const env = loadEnv(mode, process.cwd(), '')\n"
        "  return {\n" + body + "  }\n})\n"}) {
    MigrationReport r = migrate_text("vite.config.ts", text);
    // Had the parameter `{ mode }` been taken for the configuration, this list would be empty, and
    // the warning about missing fields would break the next check too.
    EXPECT_EQ(r.migrated_fields, (Lines{"server.port", "server.proxy", "resolve.alias"})) << text;
    EXPECT_TRUE(r.warnings.empty()) << text;
    EXPECT_NE(r.config_text.find("    port: 5173,\n"), std::string::npos) << r.config_text;
    EXPECT_NE(r.config_text.find("{ path: '/api', target: 'http://localhost:8080', rewrite: false }"), std::string::npos)
        << r.config_text;
    EXPECT_NE(r.config_text.find("{ from: '@', to: './src' }"), std::string::npos) << r.config_text;
  }
}

// Inputs that leave settings out. For webpack the report then still lists fields, because defaults
// are filled in and recorded.
TEST(Migrate, WebpackEdgeCases) {
  // The source has no entry, yet "entry" is reported and the text gets 'src/index.tsx'. With the
  // path given by a path.resolve call, the expected text has '.vornel' as its outDir and there is
  // no warning.
  MigrationReport r = migrate_text("webpack.config.js", "module.exports = { output: { path: path.resolve(__dirname, 'dist') } }");
  EXPECT_EQ(r.migrated_fields, Lines{"entry"});
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_NE(r.config_text.find("  entry: ['src/index.tsx'],\n  framework: 'auto',\n  outDir: '.vornel',\n"),
            std::string::npos);
  // A devServer object without port or host is enough to record both, with 3000 and 'localhost'
  // written. The empty alias object is recorded as well, but no resolveAlias block appears.
  r = migrate_text("webpack.config.cjs", "module.exports = { devServer: { hot: true }, resolve: { alias: {} } }");
  EXPECT_EQ(r.migrated_fields, (Lines{"entry", "devServer.port", "devServer.host", "resolve.alias"}));
  EXPECT_NE(r.config_text.find("    port: 3000,\n    host: 'localhost',\n"), std::string::npos);
  EXPECT_EQ(r.config_text.find("resolveAlias"), std::string::npos);
}

// Which file is chosen when several could be, and what the command prints and leaves on disk when
// it cannot go on.
TEST(Migrate, CandidateOrderAndUnreadableSources) {
  testing::TempDir both;
  // Written first on purpose: Vite is still chosen, so neither the order of creation nor that of
  // the alphabet fits by accident of this setup alone.
  both.write("webpack.config.js", "module.exports = {}");
  both.write("vite.config.js", "export default {}");
  auto r = migrate_config(both.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "Vite (vite.config.js)");

  testing::TempDir dir;
  // A directory under a candidate's name is chosen and then fails to be read. The valid
  // next.config.js beside it must not be used instead, as that would hide the problem from the
  // user.
  dir.mkdir("vite.config.ts");
  dir.write("next.config.js", "module.exports = {}");
  std::string out;
  auto st = run_migrate_command(false, dir.path(), [&](std::string_view t) { out += t; });
  ASSERT_FALSE(st);
  EXPECT_NE(out.find("\n  \x1b[31m✗\x1b[0m Is a directory (os error 21)\n\n"), std::string::npos) << out;
  EXPECT_FALSE(stdfs::exists(dir.path() / "vornel.config.ts"));

  testing::TempDir empty;
  // The callback appends, so the text of the previous run has to go before the complete output is
  // compared.
  out.clear();
  st = run_migrate_command(false, empty.path(), [&](std::string_view t) { out += t; });
  ASSERT_FALSE(st);
  EXPECT_EQ(out,
            "\n  \x1b[36mvornel migrate\x1b[0m — migrating config to Vornel\n\n"
            "\n  \x1b[31m✗\x1b[0m No recognized config file found. Looking for: vite.config.{ts,js,mjs}, "
            "webpack.config.{ts,js,cjs,mjs}, config-overrides.js, next.config.{ts,js,mjs}\n\n"
            "  \x1b[90mSupported: vite.config.{ts,js,mjs}, webpack.config.{ts,js,cjs,mjs}, config-overrides.js, "
            "next.config.{ts,js,mjs}\x1b[0m\n\n");
  // A failed run leaves nothing behind, neither a configuration nor a backup.
  EXPECT_TRUE(stdfs::is_empty(empty.path()));
}

// Three runs on one directory, each starting from what the one before left: a dry run, a run that
// writes, and a run that is refused.
TEST(Migrate, ExistingConfigurationIsKept) {
  testing::TempDir dir;
  // An empty source is enough here, since the defaults for this tool make up the generated text.
  dir.write("config-overrides.js", "");
  dir.write("vornel.config.ts", "mine");
  std::string out;
  auto print = [&](std::string_view t) { out += t; };

  // The first argument selects the dry run, which prints the text it would have written and leaves
  // the existing file alone.
  ASSERT_TRUE(run_migrate_command(true, dir.path(), print));
  EXPECT_EQ(slurp(dir.path() / "vornel.config.ts"), "mine");
  EXPECT_TRUE(out.ends_with("\n  \x1b[90mDry run — no files written\x1b[0m\n\n  \x1b[1mGenerated vornel.config.ts:\x1b[0m\n\n"
                            "import { defineConfig } from 'vornel';\n\nexport default defineConfig({\n"
                            "  entry: ['src/index.tsx'],\n  framework: 'react',\n  devServer: {\n    port: 3000,\n"
                            "    hmr: true,\n  },\n});\n\n"))
      << out;

  out.clear();
  // The real run keeps the old text under the .bak name before the new one takes its place.
  ASSERT_TRUE(run_migrate_command(false, dir.path(), print));
  EXPECT_EQ(slurp(dir.path() / "vornel.config.ts.bak"), "mine");
  EXPECT_NE(slurp(dir.path() / "vornel.config.ts").find("framework: 'react'"), std::string::npos);
  EXPECT_NE(out.find("\n  \x1b[32m✓\x1b[0m Written to vornel.config.ts\n\n"), std::string::npos) << out;

  // A second run would replace the backup: it refuses and writes nothing.
  dir.write("vornel.config.ts", "edited");
  out.clear();
  // The backup still holds "mine" and the current file "edited". Going on would lose one of them,
  // so both must read the same after the refusal.
  auto st = run_migrate_command(false, dir.path(), print);
  ASSERT_FALSE(st);
  EXPECT_NE(out.find("migrate --dry-run"), std::string::npos) << out;
  EXPECT_EQ(slurp(dir.path() / "vornel.config.ts"), "edited");
  EXPECT_EQ(slurp(dir.path() / "vornel.config.ts.bak"), "mine");
}

}  // namespace
}  // namespace vornel::cli
