/*
 * Exercises the JavaScript plugin host from reading plugin text to running hooks. Tests write
 * small scripts into a temporary directory, load them into a host and then inspect three things:
 * the plugin records, the script context shared by the loaded files, and the captured log. What a
 * plugin declares is read from its source text, while evaluation can fail separately, so many
 * cases check that a plugin is kept although its script broke. The log capture is shared by the
 * whole process and is emptied whenever a new capture object is made, so that object has to exist
 * before the code whose lines are checked.
 */
#include "plugin_host/plugin_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace vornel;
using namespace vornel::plugin_host;
using namespace std::chrono_literals;

// "LEVEL message" of every plugin-host event, captured for the test run.
class Logs {
 public:
  Logs() {
    // The subscriber is installed once per process. Its callback captures nothing and writes to
    // static storage, so it stays valid after the Logs object that installed it is gone.
    static std::once_flag once;
    std::call_once(once, [] {
      log::install(std::make_unique<log::Subscriber>(
          log::Filter::parse("info"), false, log::Subscriber::Clock{}, [](std::string_view line) {
            // Despite its name this is the separator in front of the message. The first one in the
            // line is used, so a message with \": \" inside, such as a TypeError text, stays
            // whole.
            std::string_view target = ": ";
            std::size_t level_at = line.find(' ') + 1;
            std::size_t message_at = line.find(target);
            if (line.find(kLogTarget) == std::string_view::npos || message_at == std::string_view::npos) return true;
            // The level is the five characters after the first space. A shorter name is padded in
            // front, so \" INFO\" becomes \"INFO\".
            std::string level(line.substr(level_at, 5));
            if (level.front() == ' ') level.erase(0, 1);
            std::string message(line.substr(message_at + 2));
            if (!message.empty() && message.back() == '\n') message.pop_back();
            // Taken only for storing the line, after the parsing, since lines may arrive from
            // other threads.
            std::lock_guard lock(mutex());
            lines().push_back(level + " " + message);
            return true;
          }));
    });
    // Drops what earlier tests logged, as the storage outlives each object.
    std::lock_guard lock(mutex());
    lines().clear();
  }
  // Returns the lines and empties the store, so a test can also call it just to discard what
  // happened so far.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex());
    auto out = lines();
    lines().clear();
    return out;
  }
  // Looks for a whole line and leaves the store as it is, so several checks can follow one
  // another. Use has_prefix where the end of the line varies, as with engine error positions.
  bool has(std::string_view line) {
    for (const auto& l : take_copy())
      if (l == line) return true;
    return false;
  }
  bool has_prefix(std::string_view prefix) {
    for (const auto& l : take_copy())
      if (l.starts_with(prefix)) return true;
    return false;
  }

 private:
  // Copies under the lock, so the searches run without holding it and cannot stall a thread that
  // logs.
  std::vector<std::string> take_copy() {
    std::lock_guard lock(mutex());
    return lines();
  }
  // Function-local statics are created on first use and shared by every Logs object and the
  // installed callback.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

class PluginDir {
 public:
  PluginDir() {
    // The process id separates parallel runs, the counter separates directories within one run.
    path_ = stdfs::temp_directory_path() /
            ("vornel-plugins-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    stdfs::remove_all(path_);
    stdfs::create_directories(path_);
  }
  ~PluginDir() {
    std::error_code ec;
    // Gives back the rights that one test takes from locked.js. The error-code overloads matter:
    // most tests have no such file, and a destructor must not throw.
    stdfs::permissions(path_ / "locked.js", stdfs::perms::owner_all, ec);
    stdfs::remove_all(path_, ec);
  }
  // Binary mode stores the bytes exactly, including NUL and invalid UTF-8. The stream is closed
  // before the path is returned, so the file can be loaded at once.
  std::string write(const std::string& name, std::string_view text) {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return (path_ / name).string();
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  stdfs::path path_;
};

JsPluginHost make_host(const js_engine::Limits& limits = default_limits()) {
  auto host = create_plugin_host(limits);
  if (!host) ADD_FAILURE() << host.error().message();
  return std::move(*host);
}

TEST(PluginText, PropertyValuesAndNames) {
  struct Case {
    std::string_view text;
    std::string_view key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"name: 'a'", "name", "a"},
      {"name: \"a\"", "name", "a"},
      {"name:'a'", "name", "a"},
      {"name:\u3000\t\n 'wide'", "name", "wide"},  // any Unicode white space
      {"name : 'a'", "name", std::nullopt},         // space before the colon
      {"name: `a`", "name", std::nullopt},
      {"name: 'open", "name", std::nullopt},
      {"name: \"it's\"", "name", "it's"},
      {"name: 'a\\'b'", "name", "a\\"},  // no escapes: the backslash stays, the value ends at the inner quote
      {"filename: 'f.js', name: 'real'", "name", "f.js"},  // only the first match counts
      {"name: x, name: 'later'", "name", std::nullopt},
      {"apply: 'build'", "apply", "build"},
  };
  for (const auto& c : cases) EXPECT_EQ(property_value(c.text, c.key), c.value) << c.text;

  // A name found in the text wins. Otherwise the file name without its last extension is used, so
  // \"archive.tar.js\" gives \"archive.tar\", and a path without a file name falls back to
  // \"anonymous\".
  EXPECT_EQ(plugin_name("export default { name: 'x' }", "p/whatever.js"), "x");
  EXPECT_EQ(plugin_name("{}", "plugins/my-plugin.js"), "my-plugin");
  EXPECT_EQ(plugin_name("{}", "plugins/archive.tar.js"), "archive.tar");
  EXPECT_EQ(plugin_name("{}", "plugins/.hidden"), ".hidden");
  EXPECT_EQ(plugin_name("{}", "plugins/"), "anonymous");
  EXPECT_EQ(plugin_name("{}", ""), "anonymous");
}

TEST(PluginText, HookFlagsComeFromTheText) {
  struct Case {
    std::string_view text;
    std::string_view hook;
    bool declared;
  };
  // The name counts when followed directly by an opening parenthesis or a colon, or by one space
  // and a colon. That is why \"transform\" is not found in \"transformIndexHtml(\", while \"load\"
  // is found in \"upload(\".
  const Case cases[] = {
      {"transformIndexHtml(html) {}", "transformIndexHtml", true},
      {"transformIndexHtml(html) {}", "transform", false},
      {"transform : (code) => code", "transform", true},
      {"transform  : x", "transform", false},  // two spaces
      {"upload(file)", "load", true},          // substring match
      {"// buildStart: in a comment", "buildStart", true},
      {"BuildStart() {}", "buildStart", false},
      {"resolveId", "resolveId", false},
  };
  for (const auto& c : cases) EXPECT_EQ(declares_hook(c.text, c.hook), c.declared) << c.text << " / " << c.hook;
}

TEST(PluginHost, LoadsAPluginDirectory) {
  Logs logs;
  PluginDir dir;
  // Five paths that each meet a different fate: missing.js is never written, throws.js fails while
  // running, and esm.js cannot be parsed as a plain script.
  std::vector<std::string> paths = {
      dir.write("valid.js",
                "var demo = { name: 'demo', apply: \"build\", buildStart() {}, transform(code) { return code; } };\n"
                "console.log(1, 'a', {}, { toString() { throw new Error('x'); } });\n"),
      dir.path("missing.js"),
      dir.write("throws.js", "var a = 1;\nthrow new TypeError('plugin broke');\n"),
      dir.write("esm.js", "export default { name: 'x', configureServer(server) {} }"),
      dir.write("anon-plugin.js", "var sharedValue = 'later';\n"),
  };
  JsPluginHost host = make_host();
  ASSERT_TRUE(load_plugins(host, paths));
  // Only the missing file leaves no record; the two that fail to evaluate are kept. Indices
  // therefore shift by one after the first: plugins[1] comes from paths[2].
  ASSERT_EQ(host.plugins.size(), 4u);

  const JsPlugin& valid = host.plugins[0];
  EXPECT_EQ(valid.name, "demo");
  EXPECT_EQ(valid.path, paths[0]);
  EXPECT_EQ(valid.apply, "build");
  EXPECT_TRUE(valid.has_build_start);
  EXPECT_TRUE(valid.has_transform);
  EXPECT_FALSE(valid.has_transform_index_html || valid.has_load || valid.has_resolve_id || valid.has_configure_server ||
               valid.has_build_end || valid.has_generate_bundle);
  EXPECT_NE(valid.source.find("console.log(1"), std::string::npos);

  EXPECT_EQ(host.plugins[1].name, "throws");
  EXPECT_EQ(host.plugins[2].name, "x");
  // Set even though the script never ran, because the flag is taken from the source text.
  EXPECT_TRUE(host.plugins[2].has_configure_server);
  EXPECT_FALSE(host.plugins[2].apply.has_value());
  EXPECT_EQ(host.plugins[3].name, "anon-plugin");

  EXPECT_TRUE(logs.has("INFO Loaded JS plugin: demo"));
  // The last argument throws from its toString and prints as nothing, which leaves the trailing
  // space after the third.
  EXPECT_TRUE(logs.has("INFO [plugin console] 1 a [object Object] "));
  EXPECT_TRUE(logs.has("WARN Plugin file not found: " + paths[1]));
  EXPECT_TRUE(logs.has_prefix("WARN Failed to evaluate plugin throws: TypeError: plugin broke (" + paths[2] + ":2"));
  EXPECT_TRUE(logs.has_prefix("WARN Failed to evaluate plugin x: SyntaxError"));

  // Top-level definitions stay in the context for later scripts.
  auto seen = host.context.evaluate("demo.name + ' ' + sharedValue");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(**seen, "demo later");

  // Discards the loading messages, so that the comparison below sees only what the notification
  // logs. Of the four plugins just demo declares buildStart, hence a single line.
  logs.take();
  notify_build_start(host.plugins);
  EXPECT_EQ(logs.take(), std::vector<std::string>{"INFO [plugin:demo] buildStart"});

  // Each call appends; an empty list changes nothing.
  ASSERT_TRUE(load_plugins(host, {}));
  EXPECT_EQ(host.plugins.size(), 4u);
  // The host is moved in and must not be used afterwards.
  drop_plugin_host(std::move(host));
  // Released: this thread may hold a new context.
  EXPECT_TRUE(create_plugin_host().has_value());
}

TEST(PluginHost, LaterFilesOverwriteEarlierGlobals) {
  PluginDir dir;
  std::vector<std::string> paths = {dir.write("a.js", "var shared = 'a'; let onlyA = 1;"),
                                    dir.write("b.js", "var shared = 'b';")};
  JsPluginHost host = make_host();
  ASSERT_TRUE(load_plugins(host, paths));
  // Reads a var and a let from different files in one expression: b.js replaced shared, and onlyA
  // from a.js is still there, giving \"b\" + 1.
  auto value = host.context.evaluate("shared + onlyA");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(**value, "b1");
}

TEST(PluginHost, UnreadableFilesStopLoadingWithTheReadError) {
  Logs logs;
  PluginDir dir;
  std::string first = dir.write("first.js", "var first = { name: 'first' };");
  std::string later = dir.write("later.js", "var later = 1;");
  std::string locked = dir.write("locked.js", "var x = 1;");
  ::chmod(locked.c_str(), 0);
  // A directory with a plugin-like name exists, so it passes for a file until it is read. Unlike a
  // missing file, which is skipped with a warning, this has to stop the loading.
  std::string directory = dir.path("folder.js");
  stdfs::create_directories(directory);
  // The byte e9 is \"é\" in Latin-1 but not valid UTF-8 in this position.
  std::string latin1 = dir.write("latin1.js", "var s = '\xe9t\xe9';");

  bool root = ::geteuid() == 0;
  for (const std::string& bad : {directory, latin1, locked}) {
    if (bad == locked && root) continue;  // root reads anything
    // A new host for each bad file, released at the end of the pass, so the count below covers
    // this attempt alone.
    JsPluginHost host = make_host();
    std::vector<std::string> paths = {first, bad, later};
    auto loaded = load_plugins(host, paths);
    ASSERT_FALSE(loaded.has_value()) << bad;
    EXPECT_NE(loaded.error().message().find(bad), std::string::npos) << loaded.error().message();
    ASSERT_EQ(host.plugins.size(), 1u) << bad;  // earlier plugins stay, later ones are not read
    EXPECT_EQ(host.plugins[0].name, "first");
  }
}

TEST(PluginHost, NulBytesAndInvalidTextNeverCutOrCrash) {
  Logs logs;
  PluginDir dir;
  // The length is explicit because the NUL sits after 39 bytes, where a string built from the bare
  // literal would end. The size check then proves that loading kept all 49.
  std::string nul = dir.write("nul.js", std::string("var a = { name: 'nul', buildEnd() {} };\0var b = 2;", 49));
  JsPluginHost host = make_host();
  ASSERT_TRUE(load_plugins(host, std::vector<std::string>{nul}));
  ASSERT_EQ(host.plugins.size(), 1u);
  EXPECT_EQ(host.plugins[0].source.size(), 49u);
  EXPECT_TRUE(host.plugins[0].has_build_end);
  // Evaluation is refused because of the NUL, yet the record, its full source and its flags are
  // present.
  EXPECT_TRUE(logs.has("WARN Failed to evaluate plugin nul: the file contains a NUL byte"));
}

TEST(PluginHost, RunawayPluginsEndWithAnEvaluationError) {
  PluginDir dir;
  std::string after = dir.write("after.js", "var after = { name: 'after' };");
  struct Case {
    const char* file;
    const char* text;
    std::chrono::milliseconds time_limit;
    std::string warning;
  };
  // Each script is meant to hit one limit. The endless loop gets a short time limit, while the
  // allocating one keeps the normal limit so that the 32 MiB heap set below runs out first.
  const Case cases[] = {
      {"spin.js", "var spin = { name: 'spin' }; for (;;) {}", 300ms,
       "WARN Failed to evaluate plugin spin: script stopped after running longer than 300 ms"},
      {"hog.js", "var hog = { name: 'hog' }; (function () { var all = []; for (;;) all.push({ i: all.length }); })();", kScriptTimeLimit,
       "WARN Failed to evaluate plugin hog: out of memory"},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so a warning from the previous script cannot satisfy this one's
    // check.
    Logs logs;
    js_engine::Limits limits = default_limits();
    limits.time_limit = c.time_limit;
    limits.heap_bytes = 32u * 1024 * 1024;
    JsPluginHost host = make_host(limits);
    ASSERT_TRUE(load_plugins(host, std::vector<std::string>{dir.write(c.file, c.text), after}));
    // The stopped script still counts as loaded, since its name was read from the text.
    ASSERT_EQ(host.plugins.size(), 2u);
    EXPECT_TRUE(logs.has_prefix(c.warning)) << c.file;
    // The next plugin still loads and runs in the same context.
    auto value = host.context.evaluate("after.name");
    ASSERT_TRUE(value.has_value()) << c.file;
    EXPECT_EQ(**value, "after");
  }
}

// What one console.log call hands the log is capped, the cut said; and the
// time spent in the native counts against the script's limit: a call that
// returns past it stops the script there.
TEST(PluginHost, ConsoleOutputIsCappedAndTimed) {
  Logs logs;
  PluginDir dir;
  JsPluginHost host = make_host();
  // The text is 20,971,520 characters long and stays in the context as a global, so the timed part
  // below can print it again.
  ASSERT_TRUE(load_plugins(host, std::vector<std::string>{dir.write(
                                     "big.js", "var big = { name: 'big' }; var text = 'x'.repeat(20 * 1024 * 1024);\n"
                                               "console.log('head', text);\n")}));
  std::vector<std::string> lines = logs.take();
  std::string logged;
  for (const auto& l : lines)
    if (l.starts_with("INFO [plugin console] head ")) logged = l;
  ASSERT_FALSE(logged.empty());
  // The extra 100 leave room for the log prefix and the notice about the cut.
  EXPECT_LE(logged.size(), js_engine::kNativeTextLimit + 100);
  // \"head\" uses four characters of the limit and the rest goes to the long text. With a limit of
  // 1000, for example, 996 of its characters would be kept and 20,970,524 reported as cut.
  EXPECT_TRUE(logged.ends_with(" …[" + std::to_string(20 * 1024 * 1024 - (js_engine::kNativeTextLimit - 4)) +
                               " more characters cut]"))
      << logged.substr(logged.size() - 80);

  // One millisecond is less than printing the long text takes, so the limit has passed by the time
  // console.log returns.
  host.context.set_time_limit(std::chrono::milliseconds(1));
  auto ran = host.context.run("console.log(text); globalThis.reached = true;");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind, js_engine::ScriptError::Kind::Timeout);
  // Raised again, or the check that follows could be stopped as well. typeof gives \"undefined\"
  // for a name that was never assigned instead of throwing, which shows that the script ended
  // before its second statement.
  host.context.set_time_limit(std::chrono::seconds(10));
  auto reached = host.context.evaluate("typeof reached");
  ASSERT_TRUE(reached.has_value());
  EXPECT_EQ(**reached, "undefined");
}

TEST(ConfigureServer, WrapperRecordsTheRegisteredFunctionTexts) {
  Logs logs;
  PluginDir dir;
  // The files are parenthesised object expressions, which are valid both as a script of their own
  // and on the right of the assignment in the wrapper. broken.js leaves its parenthesis open and
  // so fails in either role.
  std::vector<std::string> paths = {
      dir.write("mw.js",
                "({ name: 'mw', configureServer(server) {\n"
                "  server.use(function logger(req, res, next) { next(); });\n"
                "  server.use('not a function');\n"
                "  server.on('close', () => 1);\n"
                "} }) // trailing comment\n"),
      dir.write("quiet.js", "({ name: 'quiet', configureServer(server) {} })"),
      dir.write("inner.js", "({ name: 'inner', configureServer(server) { throw new Error('inside'); } })"),
      dir.write("broken.js", "({ name: 'broken', configureServer(server) { }"),
      dir.write("plain.js", "({ name: 'plain', buildStart() {} })"),
  };
  JsPluginHost host = make_host();
  ASSERT_TRUE(load_plugins(host, paths));
  // Loading has logged its own lines, among them a warning for broken.js. They are dropped so the
  // positions checked below start with the hooks.
  logs.take();
  std::vector<RegisteredServerHook> hooks = run_configure_server_hooks(host);
  // Both entries come from mw.js. The string passed to server.use is ignored because only
  // functions are recorded, and the event handler is stored with its event name in front.
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0].plugin, "mw");
  EXPECT_EQ(hooks[0].text, "function logger(req, res, next) { next(); }");
  EXPECT_EQ(hooks[1].text, "on:close:() => 1");
  std::vector<std::string> lines = logs.take();
  // Plugins run in load order, and plain.js is absent because it declares no configureServer. An
  // error thrown inside a hook is caught by the wrapper and printed through the console, while a
  // syntax error prevents the whole wrapped script from running and is reported as a warning by
  // the host.
  std::vector<std::string> expected = {
      "INFO [plugin:mw] configureServer",
      "INFO [plugin:quiet] configureServer",
      "INFO [plugin:inner] configureServer",
      "INFO [plugin console] Plugin configureServer error: inside",
      "INFO [plugin:broken] configureServer",
  };
  // An assertion, because the lines are indexed up to lines[5] below.
  ASSERT_GE(lines.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_TRUE(lines[5].starts_with("WARN [plugin:broken] configureServer execution error: SyntaxError")) << lines[5];

  // The wrapper is source text with the plugin's code pasted in as an expression. The function
  // around it keeps __pluginModule out of the context that the plugins share.
  std::string wrapper = configure_server_wrapper("CODE");
  EXPECT_TRUE(wrapper.starts_with("\n(function() {"));
  EXPECT_TRUE(wrapper.ends_with("})()\n"));
  EXPECT_NE(wrapper.find("var __pluginModule = CODE"), std::string::npos);
}

}  // namespace
