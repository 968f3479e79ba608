// Command set-up, the build command's helpers, cache and completions, through
// their functions and through the program as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "common/temp_dir.hpp"
#include "cli/build_command.hpp"
#include "cli/cache_command.hpp"
#include "cli/completions.hpp"
#include "cli/setup.hpp"
#include "common/program.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace vornel::cli {
namespace {

namespace stdfs = std::filesystem;

using vornel::testing::TempDir;

// The parent directories are created first, because an ofstream does not make them and would fail
// without a word. Binary mode keeps the bytes as given, which the byte counts and the PNG
// signature below depend on. The temporary stream closes at the end of the statement, so the file
// is complete before a program run reads it.
void write(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs the program in `cwd`; `log` is the VORNEL_LOG value (none by default).
process::RunOutput run_in(const stdfs::path& cwd, std::vector<std::string> args, std::string log = "") {
  // NO_COLOR asks for plain text, so the tests can search for phrases such as "Built 1 modules"
  // without escape codes inside them.
  return run_vornel(cwd, {"VORNEL_LOG=" + log, "NO_COLOR=1"}, args);
}

TEST(CommandSetup, BuildOptionsReachTheConfiguration) {
  VornelConfig config;
  // Source maps start switched on so that the false expected below can only come from
  // `no_sourcemap`.
  config.source_maps = true;
  config.dev_server.open = true;
  cmd::Build build;
  build.out_dir = "dist";
  build.no_sourcemap = true;
  build.profile = true;
  build.verify = true;
  build.check_budgets = true;
  apply_command_overrides(config, build);
  EXPECT_EQ(config.out_dir, "dist");
  EXPECT_FALSE(config.source_maps);
  EXPECT_TRUE(config.profile);
  EXPECT_TRUE(config.build.verify_output);
  EXPECT_TRUE(config.budgets.enabled);
  // No flag sets the mode: it follows from which command struct is passed, so Build gives
  // Production.
  EXPECT_EQ(config.mode, Mode::Production);

  // Absent flags never write false; dev never switches `open` off.
  VornelConfig kept;
  kept.profile = true;
  kept.budgets.enabled = true;
  kept.out_dir = "out";
  // A default Build stands for a command line without flags. Values that came from the
  // configuration file must survive it, so an override may write only what the user really gave.
  apply_command_overrides(kept, cmd::Build{});
  EXPECT_TRUE(kept.profile);
  EXPECT_TRUE(kept.budgets.enabled);
  EXPECT_EQ(kept.out_dir, "out");

  VornelConfig dev;
  // Starting from Production makes the Development expected below a result of the Dev override and
  // not of a default.
  dev.mode = Mode::Production;
  dev.dev_server.open = true;
  apply_command_overrides(dev, cmd::Dev{});
  EXPECT_TRUE(dev.dev_server.open);
  EXPECT_EQ(dev.mode, Mode::Development);

  VornelConfig preview;
  // The preview command carries its own port. 5000 must not leak into the dev server's setting,
  // which stays at 3000.
  apply_command_overrides(preview, cmd::Preview{5000});
  EXPECT_EQ(preview.dev_server.port, 3000);
  EXPECT_EQ(preview.mode, Mode::Development);
}

TEST(CommandSetup, ConfigurationErrorsExitOneAndUsageErrorsTwo) {
  TempDir dir;
  // The number 3 stands where a string is needed: the JSON is well formed, but the configuration
  // cannot be accepted.
  write(dir.path() / "vornel.json", "{\"out_dir\": 3}");
  auto bad = run_in(dir.path(), {"build"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: ")) << bad.err;
  EXPECT_EQ(bad.out, "") << "the banner must not appear before the configuration loads";

  // The configuration loads even for a command as small as `cache stats`. The directory still
  // holds the malformed vornel.json, so "os error 2" (no such file) also shows that the file named
  // by --config was the one opened.
  auto missing = run_in(dir.path(), {"--config", "nope.json", "cache", "stats"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("(os error 2)"), std::string::npos) << missing.err;

  // --out-dir lacks its value. The exit code is 2 although vornel.json here is still malformed, so
  // the arguments are judged before the configuration is read.
  auto usage = run_in(dir.path(), {"build", "--out-dir"});
  EXPECT_EQ(usage.exit_code, 2);
}

TEST(BuildCommand, OneOutputDirectoryAndItsSize) {
  VornelConfig config;
  config.root = "/srv/app";
  config.out_dir = "dist";
  // A relative directory is joined to the root, while an absolute one, as in the next case,
  // replaces it altogether.
  EXPECT_EQ(build_output_dir(config), "/srv/app/dist");
  config.out_dir = "/tmp/out";
  EXPECT_EQ(build_output_dir(config), "/tmp/out");

  TempDir dir;
  // A directory that does not exist has size 0 and is no error. Directories without files add
  // nothing either, as the next check shows.
  EXPECT_EQ(output_size(dir.path() / "missing"), 0u);
  stdfs::create_directories(dir.path() / "only" / "sub");
  EXPECT_EQ(output_size(dir.path() / "only"), 0u);
  // The three files hold 5, 10 and 2 bytes, so the 17 expected below proves that subdirectories
  // are walked and that compressed copies count as well.
  write(dir.path() / "out" / "index.html", "12345");
  write(dir.path() / "out" / "src" / "main.abc.js", "1234567890");
  write(dir.path() / "out" / "src" / "main.abc.js.gz", "12");
  EXPECT_EQ(output_size(dir.path() / "out"), 17u);
}

// A stylesheet that names a file with its URL escapes (my%20photo.png for
// "my photo.png") stopped the build with "no file ... exists"; the file is
// found and the output names it.
TEST(BuildCommand, StylesheetUrlsWithEscapesNameTheirFiles) {
  TempDir dir;
  write(dir.path() / "vornel.json", R"({"entry": ["src/main.js"], "out_dir": "dist"})");
  write(dir.path() / "src/main.js", "import './style.css';\n");
  // The two rules cover both spellings of url(): unquoted with an escaped space, and quoted with
  // an escaped two-byte character and a fragment. The fragment has to be set aside when the file
  // is looked up, yet kept in the URL that is written.
  write(dir.path() / "src/style.css", ".a { background: url(./img/my%20photo.png); }\n.b { background: url(\"./img/caf%C3%A9.png#x\"); }\n");
  // The explicit length 8 takes exactly the signature bytes, and the filler brings the image to
  // 6008 bytes. The checks below need the images as files of their own in the output, not embedded
  // in the stylesheet.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(6000, 'p');
  write(dir.path() / "src/img/my photo.png", png);
  // C3 A9 are the UTF-8 bytes that %C3%A9 in the stylesheet decodes to, so the lookup has to
  // decode whole bytes and compare names as they are on disk.
  write(dir.path() / "src/img/caf\xC3\xA9.png", png);
  auto r = run_in(dir.path(), {"build"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string css;
  // The stylesheet is found by its extension, so the test does not depend on its output name. If
  // there is none, `css` stays empty and the searches below fail.
  for (const auto& e : stdfs::directory_iterator(dir.path() / "dist/src"))
    if (e.path().extension() == ".css") css = *fs::read_file(e.path());
  // The URL stays escaped in the stylesheet while the emitted file carries the decoded name. A
  // server decodes the request once, so the two then meet.
  EXPECT_NE(css.find("url(/src/img/my%20photo.png)"), std::string::npos) << css;
  EXPECT_NE(css.find("url(\"/src/img/caf%C3%A9.png#x\")"), std::string::npos) << css;
  EXPECT_TRUE(stdfs::is_regular_file(dir.path() / "dist/src/img/my photo.png"));
  EXPECT_TRUE(stdfs::is_regular_file(dir.path() / "dist/src/img/caf\xC3\xA9.png"));
}

TEST(BuildCommand, HtmlEntryIsLookedForInTheAppDirectory) {
  TempDir dir;
  VornelConfig config;
  config.root = dir.path();
  // Neither page exists yet. The function still answers with a path, the root's, so a caller must
  // check for the file itself.
  EXPECT_EQ(html_entry_path(config), dir.path() / "index.html");
  // src exists without a page of its own: the root's page (the usual starter layout).
  write(dir.path() / "index.html", "<html></html>");
  stdfs::create_directories(dir.path() / "src");
  EXPECT_EQ(html_entry_path(config), dir.path() / "index.html");
  // A page in the app directory is the one looked for.
  write(dir.path() / "src" / "index.html", "<html></html>");
  EXPECT_EQ(html_entry_path(config), dir.path() / "src" / "index.html");
  // A configured page wins over the one in src, and it is resolved against the root: "index.html"
  // here means the root's page although src/index.html exists.
  config.html_entry = "index.html";
  EXPECT_EQ(html_entry_path(config), dir.path() / "index.html");
}

// The pages a build writes besides index.html: those `entry` names and those
// the pages link to, each once, never a page the build must not touch.
TEST(BuildCommand, OtherPagesAreThoseNamedAndLinked) {
  TempDir dir;
  const auto root = dir.path();
  auto page = [](std::string_view body) { return fmt::format("<!doctype html><html><body>{}</body></html>", body); };
  // The links mix spellings to be followed (from the root, relative, a directory with and without
  // its slash) with ones to be ignored: a missing page, another host, a bare fragment, a script,
  // and text inside a comment or a script. The last link repeats about.html with a query and a
  // fragment, which must not make a second page of it.
  write(root / "index.html",
        page("<a href=\"/about.html\">a</a> <a href=\"pages/x/\">x</a> <a href='./pages/y'>y</a>"
             "<a href=\"/missing.html\">m</a> <a href=\"https://example.com/b.html\">e</a> <a href=\"#top\">t</a>"
             "<a href=\"/public-page.html\">p</a> <a href=\"/node_modules/pkg/demo.html\">n</a>"
             "<a href=\"/dist/old.html\">o</a> <a href=\"/src/main.js\">s</a>"
             "<!-- <a href=\"/commented.html\">c</a> --><script>x = '<a href=\"/scripted.html\">'</script>"
             "<a href=\"/about.html?tab=1#team\">again</a>"));
  write(root / "about.html", page("<a href=\"/index.html\">home</a> <a href=\"team/\">team</a>"));
  // The frame's address is relative to team/, so "../frame.htm" has to resolve to frame.htm at the
  // root. It also shows that iframes are followed and that .htm counts as a page.
  write(root / "team" / "index.html", page("<iframe src=\"../frame.htm\"></iframe>"));
  write(root / "frame.htm", page(""));
  // This leads back to about.html, which the main page has already named, so the walk must
  // remember what it has seen or pages linking to each other would never end.
  write(root / "pages" / "x" / "index.html", page("<area href=\"../../about.html\">"));
  write(root / "pages" / "y" / "index.html", page(""));
  write(root / "extra.html", page(""));
  // These pages exist on disk, so their absence from the result comes from the rules about where
  // they lie or how they are mentioned, not from a missing file.
  write(root / "public" / "public-page.html", page(""));
  write(root / "node_modules" / "pkg" / "demo.html", page(""));
  write(root / "dist" / "old.html", page(""));
  write(root / "commented.html", page(""));
  write(root / "scripted.html", page(""));
  write(root / "src" / "main.js", "");

  VornelConfig config;
  config.root = root;
  // dist/old.html is left out because it lies in the output directory; earlier output must not
  // become input of the next build.
  config.out_dir = "dist";
  // Only page names count here: src/main.js is passed over, and extra.html is taken although no
  // page links to it.
  config.entry = {"src/main.js", "extra.html"};
  auto main = engine::scan_html_entry(root / "index.html");
  ASSERT_TRUE(main.has_value());
  // The scan made above is handed over by pointer, so `main` must hold a value and outlive the
  // call; the assertion before it secures the first.
  auto pages = other_project_pages(config, root / "index.html", &*main);
  ASSERT_TRUE(pages.has_value()) << pages.error().message();
  std::vector<std::string> rels;
  for (const auto& p : *pages) rels.push_back(p.rel);
  // The order is part of the result: first the page from `entry`, then the links breadth first.
  // index.html gives about.html, pages/x and pages/y; about.html then gives team/index.html, and
  // that one gives frame.htm. index.html itself is missing because it is the main page.
  EXPECT_EQ(rels, (std::vector<std::string>{"extra.html", "about.html", "pages/x/index.html", "pages/y/index.html",
                                            "team/index.html", "frame.htm"}));

  // An entry page away from the root becomes the output's top: its relative
  // links name nothing there, its links from the root still do.
  write(root / "src" / "index.html", page("<a href=\"about.html\">a</a><a href=\"/pages/y/\">y</a>"));
  // With this file there is an about.html both at the root and beside the entry page, so leaving
  // out the relative link is a decision and not a failed lookup.
  write(root / "src" / "about.html", page(""));
  config.entry = {"src/main.js"};
  auto moved = engine::scan_html_entry(root / "src" / "index.html");
  ASSERT_TRUE(moved.has_value());
  pages = other_project_pages(config, root / "src" / "index.html", &*moved);
  ASSERT_TRUE(pages.has_value());
  // `rels` is filled by appending, so the names of the first walk have to go before the second is
  // compared.
  rels.clear();
  for (const auto& p : *pages) rels.push_back(p.rel);
  EXPECT_EQ(rels, (std::vector<std::string>{"pages/y/index.html"}));
  // A page `entry` names that is not there stops the build.
  config.entry = {"src/main.js", "gone.html"};
  pages = other_project_pages(config, root / "src" / "index.html", &*moved);
  ASSERT_FALSE(pages.has_value());
  EXPECT_NE(pages.error().message().find("The entry \"gone.html\" names no page"), std::string::npos)
      << pages.error().message();
  // The extension decides, without regard to case. A name that merely contains "html", as in
  // src/html.ts, is a script.
  EXPECT_TRUE(is_page_entry("a/B.HTML"));
  EXPECT_FALSE(is_page_entry("src/html.ts"));
}

// The page is scanned for its entries once per build, however many steps read it.
TEST(BuildCommand, HtmlEntryScanIsLoggedOnce) {
  TempDir dir;
  write(dir.path() / "index.html",
        "<!doctype html><html><head><link rel=\"stylesheet\" href=\"/src/a.css\"></head>"
        "<body><script type=\"module\" src=\"/src/main.js\"></script></body></html>\n");
  write(dir.path() / "src" / "a.css", "body { color: red }\n");
  write(dir.path() / "src" / "main.js", "console.log(1);\n");
  // The line looked for below is written at info level, so the level has to be raised for this
  // run.
  auto r = run_in(dir.path(), {"build"}, "info");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string line = "HTML entry: 1 scripts, 1 stylesheets, 0 preloads";
  const auto first = r.out.find(line);
  ASSERT_NE(first, std::string::npos) << r.out;
  // The second search starts one character after the first match, so it can only succeed on a
  // further copy of the line.
  EXPECT_EQ(r.out.find(line, first + 1), std::string::npos) << r.out;
}

// A page's scripts and stylesheets become the entries after the configured ones
// that exist, each once however it is spelled; remote, data and public URLs and
// missing files are no entries. A page naming thousands keeps their order.
TEST(BuildCommand, PageEntriesAreTheFilesItNamesEachOnce) {
  TempDir dir;
  // public/p.css is created as well, so it is its place under public that keeps it out, not a
  // missing file.
  for (const char* f : {"src/main.js", "src/a.js", "src/b.js", "src/a.css", "public/p.css"}) write(dir.path() / f, "\n");
  VornelConfig config;
  config.root = dir.path().string();
  config.entry = {"src/main.js", "src/missing.js"};
  engine::HtmlEntryScan page;
  // Spellings are compared after dropping the leading slash, the dot segments, the query and the
  // fragment. "/src/a.js" and "./src/a.js?v=1" are both src/a.js, "src/./b.js" and
  // "src/../src/b.js#x" are both src/b.js, and "/src/main.js" repeats a configured entry.
  page.scripts = {"/src/a.js", "./src/a.js?v=1", "src/./b.js", "/src/main.js", "//cdn.test/x.js",
                  "https://cdn.test/y.js", "data:text/javascript,1", "/src/gone.js", "src/../src/b.js#x"};
  page.stylesheets = {"/src/a.css", "/public/p.css", "src/a.css"};
  EXPECT_EQ(page_entries(config, page, dir.path()),
            (std::vector<std::string>{"src/main.js", "src/a.js", "src/b.js", "src/a.css"}));

  engine::HtmlEntryScan many;
  std::vector<std::string> want = {"src/main.js"};
  // Each file is named twice in different spellings, so 6000 scripts must come down to 3000
  // entries behind src/main.js, in the order of their first mention.
  for (int i = 0; i < 3000; ++i) {
    const std::string f = fmt::format("src/m/p{}.js", i);
    write(dir.path() / f, "\n");
    many.scripts.push_back("/" + f);
    many.scripts.push_back("./src/m/./p" + std::to_string(i) + ".js");
    want.push_back(f);
  }
  EXPECT_EQ(page_entries(config, many, dir.path()), want);
}

// A public file that the build's own index.html or manifest.json would
// replace in the output stops the build before it writes anything.
TEST(BuildCommand, PublicFilesTheBuildWouldReplaceStopIt) {
  // Each pair holds a file name and the message its clash must give. The directory is made inside
  // the loop, so one case leaves nothing for the next.
  for (const auto& [name, says] : std::vector<std::pair<std::string, std::string>>{
           {"manifest.json", "public/manifest.json has the name of the build's own manifest.json"},
           {"index.html", "public/index.html has the name of the page the build writes"}}) {
    TempDir dir;
    write(dir.path() / "index.html", "<!doctype html><script type=\"module\" src=\"/src/main.js\"></script>\n");
    write(dir.path() / "src" / "main.js", "console.log(1);\n");
    write(dir.path() / "vornel.json", "{\"out_dir\": \"dist\"}");
    write(dir.path() / "public" / name, "{\"name\": \"app\"}");
    write(dir.path() / "public" / "robots.txt", "User-agent: *\n");
    auto r = run_in(dir.path(), {"build"});
    EXPECT_NE(r.exit_code, 0) << name;
    EXPECT_NE((r.out + r.err).find(says), std::string::npos) << r.out << r.err;
    // The output directory must not exist at all, which shows that the clash is noticed before
    // emission and not halfway through it.
    EXPECT_FALSE(stdfs::exists(dir.path() / "dist")) << name;
    // Under another name it is copied as it is.
    stdfs::rename(dir.path() / "public" / name, dir.path() / "public" / "site.webmanifest");
    r = run_in(dir.path(), {"build"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(stdfs::exists(dir.path() / "dist" / "site.webmanifest"));
  }
}

TEST(BuildCommand, SummaryLineOrProfileTable) {
  engine::BuildResult result;
  result.duration_ms = 12;
  result.modules_built = 7;
  result.modules_cached = 2;
  // In order these are optimize, emit, dependency pre-bundle and total. The parse and transform
  // time is not among them; it comes from `duration_ms`, 12 here. The summary reports the total,
  // hence "30ms" and not "12ms".
  BuildPhaseTimes times{3, 4, 5, 30};
  EXPECT_EQ(build_result_text(result, times, false), "  \x1b[32m✓\x1b[0m Built 7 modules (2 cached) in 30ms\n\n");
  EXPECT_EQ(build_result_text(result, times, true),
            "  \x1b[32m✓\x1b[0m Build profile:\n\n"
            "    Parse + Transform: 12ms\n"
            "    Optimize:          3ms\n"
            "    Emit:              4ms\n"
            "    Dep Pre-bundle:    5ms\n"
            "    Total:             30ms\n\n");
}

TEST(BuildCommand, OutputSettingsFollowTheConfiguration) {
  VornelConfig config;
  config.entry = {"src/main.ts"};
  config.build.verify_output = true;
  config.build.source_map_mode = "hidden";
  // Each manual chunk pairs a name with the path texts that select its modules.
  config.build.manual_chunks = {{"ui", {"components/"}}};
  auto o = output_settings(config);
  EXPECT_EQ(o.entry, config.entry);
  EXPECT_TRUE(o.verify_output);
  EXPECT_EQ(o.source_map_mode, "hidden");
  // This has to be an ASSERT, because the next line reads element 0 and must not run on an empty
  // list.
  ASSERT_EQ(o.manual_chunks.size(), 1u);
  EXPECT_EQ(o.manual_chunks[0].first, "ui");
}

// A project that builds without a script transform: one stylesheet entry.
stdfs::path style_project(const stdfs::path& dir, std::string_view extra_config) {
  write(dir / "src" / "app.css", ".a { color: red }\n");
  // `extra_config` is pasted directly behind the "dist" value, so it must be empty or start with a
  // comma. Given ", \"profile\": true" the object ends in "dist", "profile": true}. The doubled
  // braces are fmt's way of writing a literal one.
  write(dir / "vornel.json", fmt::format("{{\"entry\": [\"src/app.css\"], \"out_dir\": \"dist\"{}}}", extra_config));
  return dir;
}

TEST(BuildCommand, ProgramRuns) {
  // Each case adds a piece of configuration, runs the program and lists what standard output must
  // and must not contain. The absent texts matter as much: a profile replaces the summary line, an
  // unknown edge target is passed over without a word there, and an empty plugin list is not
  // announced.
  struct Case {
    std::string name;
    std::string config;
    std::vector<std::string> args;
    std::vector<std::string> present;  // in standard output
    std::vector<std::string> absent;
  } cases[] = {
      {"summary", "", {"build"}, {"building for production...", "Optimizer: 1 chunks", "Built 1 modules (0 cached) in "},
       {"Build profile", "Compression:", "JS plugins", "HTML entry"}},
      {"profile", "", {"build", "--profile"},
       {"Build profile:\n\n    Parse + Transform: ", "    Dep Pre-bundle:    ", "ms\n\n"},
       {"Built 1 modules"}},
      {"profile from the file", ", \"profile\": true", {"build"}, {"Build profile:"}, {"Built 1 modules"}},
      {"unknown edge target", ", \"edge_target\": \"nowhere\"", {"build"}, {"Built 1 modules"}, {"edge", "Edge"}},
      {"compression", ", \"compress_gzip\": true", {"build"}, {"Compressed ", "Compression: "}, {}},
      {"empty plugin list", ", \"plugins\": []", {"build"}, {"Built 1 modules"}, {"plugins"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    style_project(dir.path(), c.config);
    auto r = run_in(dir.path(), c.args, "vornel=info");
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    for (const auto& p : c.present) EXPECT_NE(r.out.find(p), std::string::npos) << c.name << ": " << p << "\n" << r.out;
    for (const auto& a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << c.name << ": " << a << "\n" << r.out;
    // The project has no HTML page of its own, yet the build writes an index.html. The router
    // script is not added to a project like this one.
    EXPECT_TRUE(stdfs::exists(dir.path() / "dist" / "index.html")) << c.name;
    EXPECT_FALSE(stdfs::exists(dir.path() / "dist" / "__vornel_router.js")) << c.name;
  }
}

TEST(BuildCommand, PluginsAreLoadedAfterTheBuildAndAnnounced) {
  TempDir dir;
  style_project(dir.path(), ", \"plugins\": [\"plugins/demo.js\", \"plugins/gone.js\", \"plugins/quiet.js\"]");
  // The hook's body prints a text that must not turn up later: the build announces `buildStart`
  // but does not call it.
  write(dir.path() / "plugins" / "demo.js", "var demo = { name: 'demo', buildStart() { console.log('never run'); } };\n");
  // This file defines no plugin object. It still counts as loaded, under its file name, and its
  // top-level code is evaluated, which the printed sum 2 proves.
  write(dir.path() / "plugins" / "quiet.js", "console.log('evaluated', 1 + 1);\n");
  auto r = run_in(dir.path(), {"build"}, "info");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> in_order = {"Optimizer: 1 chunks", "Loaded JS plugin: demo", "Plugin file not found: " + (dir.path() / "plugins/gone.js").string(),
                                       "Loaded JS plugin: quiet", "[plugin console] evaluated 2",
                                       "[plugin:demo] buildStart", "Loaded 2 JS plugins", "Built 1 modules"};
  // Each search starts where the previous text was found, so the list checks order as well as
  // presence. After a miss `at` stays put, and the remaining texts are still checked from the last
  // good place.
  std::size_t at = 0;
  for (const auto& text : in_order) {
    std::size_t found = r.out.find(text, at);
    EXPECT_NE(found, std::string::npos) << text << "\n" << r.out;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(r.out.find("never run"), std::string::npos);

  // Files that are all missing still give the count; an unreadable one fails the build.
  TempDir missing;
  style_project(missing.path(), ", \"plugins\": [\"nowhere.js\"]");
  auto none = run_in(missing.path(), {"build"}, "info");
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_NE(none.out.find("Loaded 0 JS plugins"), std::string::npos) << none.out;

  TempDir unreadable;
  style_project(unreadable.path(), ", \"plugins\": [\"plugins\"]");
  // The listed path is a directory: it exists, so it is not skipped like a missing file, but it
  // cannot be read as one.
  stdfs::create_directories(unreadable.path() / "plugins");
  auto bad = run_in(unreadable.path(), {"build"}, "info");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: Failed to read " + (unreadable.path() / "plugins").string())) << bad.err;
  // The failure comes before the plugin count and the summary, so neither may be printed.
  EXPECT_EQ(bad.out.find("JS plugins"), std::string::npos);
  EXPECT_EQ(bad.out.find("Built 1 modules"), std::string::npos);
}

// Listed plugin paths are the root's files, under --root too.
TEST(BuildCommand, PluginPathsLieUnderTheRoot) {
  TempDir dir;
  style_project(dir.path() / "app", ", \"plugins\": [\"plugins/rooted.js\", \"plugins/absent.js\"]");
  write(dir.path() / "app" / "plugins" / "rooted.js", "var rooted = { name: 'rooted', buildStart() {} };\n");
  // The program starts one level above the project. Paths in vornel.json must still resolve to
  // app/plugins, as the full path in the "not found" message below shows.
  auto r = run_in(dir.path(), {"--root", "app", "build"}, "info");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("[plugin:rooted] buildStart"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Plugin file not found: " + (dir.path() / "app/plugins/absent.js").string()), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Loaded 1 JS plugins"), std::string::npos) << r.out;
}

TEST(BuildCommand, OneOutputDirectoryFromOutsideTheRoot) {
  TempDir dir;
  style_project(dir.path() / "app", ", \"compress_gzip\": true");
  auto r = run_in(dir.path(), {"--root", "app", "build"}, "vornel=info");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(stdfs::exists(dir.path() / "app" / "dist" / "index.html"));
  EXPECT_TRUE(stdfs::exists(dir.path() / "app" / "dist" / "index.html.gz")) << "compression looks where emission wrote";
  // Nothing may appear beside the project: the relative `out_dir` belongs to the root, not to the
  // working directory.
  EXPECT_FALSE(stdfs::exists(dir.path() / "dist"));

  // The same holds for a directory given on the command line: "other" lands in app/other.
  auto other = run_in(dir.path(), {"--root", "app", "build", "--out-dir", "other"}, "vornel=info");
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_TRUE(stdfs::exists(dir.path() / "app" / "other" / "index.html"));
}

TEST(BuildCommand, FailingStepEndsTheCommandWithoutWatching) {
  TempDir dir;
  write(dir.path() / "vornel.json", "{\"entry\": [\"src/missing.css\"], \"out_dir\": \"dist\"}");
  auto r = run_in(dir.path(), {"build", "--watch"}, "vornel=info");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_EQ(r.out.find("Built"), std::string::npos);
  // The capital is left out so that both "Watching" and "watch" would be caught.
  EXPECT_EQ(r.out.find("atch"), std::string::npos) << r.out;
}

TEST(CacheCommand, StatsAndClearThroughTheProgram) {
  TempDir dir;
  const auto cache = dir.path() / "node_modules" / ".vornel-cache";
  // Two directories, three files and one link make the six entries that `cache stats` reports, so
  // it counts whatever lies directly in the cache directory.
  stdfs::create_directories(cache / "a");
  stdfs::create_directories(cache / "b");
  for (auto n : {"x", "y", "z"}) write(cache / n, "1");
  stdfs::create_directories(dir.path() / "outside");
  write(dir.path() / "outside" / "keep.txt", "keep");
  // The link leads out of the cache to a directory with a file in it. Clearing must leave keep.txt
  // alone, which it could not do if it walked through links.
  stdfs::create_directory_symlink(dir.path() / "outside", cache / "link");

  auto stats = run_in(dir.path(), {"cache", "stats"});
  EXPECT_EQ(stats.exit_code, 0);
  EXPECT_EQ(stats.out, "\n  Cache: node_modules/.vornel-cache\n  Entries: 6\n\n");

  // Only what the cache wrote goes; the rest stays and is named.
  const std::string entry(64, 'a');
  write(cache / entry, "entry");
  write(cache / "module_graph.bin", "graph");
  write(cache / "module_graph-0123abcd.bin", "another project's graph");
  // The names of the files left behind are logged as a warning. They come with the usual message,
  // so the checks below search the output instead of comparing all of it.
  auto first = run_in(dir.path(), {"cache", "clear"}, "warn");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("\n  ✓ Cache cleared: node_modules/.vornel-cache\n\n"), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("a, b, link, x, y, z (not written by the cache)"), std::string::npos) << first.out;
  EXPECT_FALSE(stdfs::exists(cache / entry));
  EXPECT_FALSE(stdfs::exists(cache / "module_graph.bin"));
  EXPECT_FALSE(stdfs::exists(cache / "module_graph-0123abcd.bin"));
  EXPECT_TRUE(stdfs::exists(cache / "x"));
  EXPECT_TRUE(stdfs::exists(dir.path() / "outside" / "keep.txt")) << "links are never followed";

  stdfs::remove_all(cache);
  // This time the directory holds nothing but a cache entry, so clearing leaves it empty.
  write(cache / entry, "entry");
  auto emptied = run_in(dir.path(), {"cache", "clear"});
  EXPECT_EQ(emptied.exit_code, 0);
  EXPECT_FALSE(stdfs::exists(cache)) << "a directory left empty is removed";
  // Clearing a cache that is not there is a success with its own message, so the command can be
  // repeated freely.
  auto second = run_in(dir.path(), {"cache", "clear"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "\n  Cache directory does not exist\n\n");
  EXPECT_EQ(run_in(dir.path(), {"cache", "stats"}).out, "\n  No cache directory\n\n");

  // --root moves the cache directory with the project.
  write(dir.path() / "app" / "node_modules" / ".vornel-cache" / entry, "entry");
  // Both places now have a cache, which lets the checks below tell which one was cleared.
  write(cache / entry, "entry");
  auto rooted = run_in(dir.path(), {"--root", "app", "cache", "clear"});
  EXPECT_EQ(rooted.exit_code, 0) << rooted.err;
  EXPECT_EQ(rooted.out, "\n  ✓ Cache cleared: app/node_modules/.vornel-cache\n\n");
  EXPECT_FALSE(stdfs::exists(dir.path() / "app" / "node_modules" / ".vornel-cache"));
  EXPECT_TRUE(stdfs::exists(cache / entry)) << "the working directory's cache is not the project's";
}

TEST(Completions, ShellNames) {
  EXPECT_EQ(shell_from_name("bash"), Shell::Bash);
  EXPECT_EQ(shell_from_name("pwsh"), Shell::PowerShell);
  EXPECT_EQ(shell_from_name("powershell"), Shell::PowerShell);
  EXPECT_EQ(shell_from_name("elvish"), Shell::Elvish);
  // Names are matched exactly: another case or an empty name gives no value, not a default shell.
  EXPECT_EQ(shell_from_name("Bash"), std::nullopt);
  EXPECT_EQ(shell_from_name(""), std::nullopt);
}

TEST(Completions, ScriptAloneOnStandardOutputAndAcceptedByTheShell) {
  TempDir dir;
  // `program` is the shell that checks the script's syntax, with `args` telling it to parse
  // without running. An empty program means that only the output itself is checked.
  struct Check {
    std::string shell;
    std::string program;
    std::vector<std::string> args;
  } checks[] = {{"bash", "bash", {"-n"}},
                {"zsh", "zsh", {"-n"}},
                {"fish", "fish", {"--no-execute"}},
                {"powershell", "", {}},
                {"elvish", "", {}}};
  for (const auto& c : checks) {
    auto r = run_in(dir.path(), {"completions", "--shell", c.shell});
    EXPECT_EQ(r.exit_code, 0) << c.shell;
    // The heading and the advice go to standard error, so that standard output can be redirected
    // straight into a completion file.
    EXPECT_NE(r.err.find("generating " + c.shell + " completions"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Add the output"), std::string::npos);
    EXPECT_EQ(r.out.find("\x1b["), std::string::npos) << "no heading on standard output";
    EXPECT_NE(r.out.find("build"), std::string::npos);
    EXPECT_NE(r.out.find("clear"), std::string::npos) << "nested commands are completed";
    // A shell that is not installed skips the syntax check only; the checks on the output above
    // have already run for it.
    if (c.program.empty() || !process::find_program(c.program)) continue;
    const auto file = dir.path() / ("completion." + c.shell);
    write(file, r.out);
    auto args = c.args;
    args.push_back(file.string());
    auto check = process::run(c.program, args);
    // `check` is dereferenced next, so a shell that could not be started has to end the test here.
    ASSERT_TRUE(check);
    EXPECT_EQ(check->exit_code, 0) << c.shell << ": " << check->err;
  }
  // The message repeats the name as typed, but the script is PowerShell's, recognised by the
  // cmdlet that registers completions.
  auto pwsh = run_in(dir.path(), {"completions", "--shell", "pwsh"});
  EXPECT_NE(pwsh.err.find("generating pwsh completions"), std::string::npos);
  EXPECT_NE(pwsh.out.find("Register-ArgumentCompleter"), std::string::npos);
}

TEST(Completions, UnknownShellFails) {
  TempDir dir;
  auto r = run_in(dir.path(), {"completions", "--shell", "Bash"});
  // An unknown name gives 1, unlike the option without a value further up, which gives 2. Standard
  // output stays empty, so a redirected file receives no error text.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Unknown shell: Bash"), std::string::npos);
  EXPECT_NE(r.err.find("Supported shells: bash, zsh, fish, powershell, elvish"), std::string::npos);
  // Without a terminal to ask on, the choice is cancelled.
  auto none = run_in(dir.path(), {"completions"});
  // Cancelling counts as a normal end, so the exit code is 0 and only the message on standard
  // error tells that nothing was chosen.
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_NE(none.err.find("Cancelled."), std::string::npos);
}

}  // namespace
}  // namespace vornel::cli
