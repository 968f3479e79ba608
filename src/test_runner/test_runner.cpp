#include "test_runner/test_runner.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "config/config.hpp"
#include "engine/cjs.hpp"
#include "engine/engine.hpp"
#include "js_engine/js_engine.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "test_runner/test_prelude.hpp"
#include "transform/module_kind.hpp"
#include "transform/transform.hpp"

namespace vornel::test_runner {

namespace stdfs = std::filesystem;

namespace {

// One evaluation step of a test file (the whole file with its tests is one).
constexpr std::chrono::seconds kTestScriptTimeLimit{30};
constexpr std::string_view kUnresolvedPrefix = "vornel:unresolved/";

// Test files written for the common runners import the test API from the
// runner's package ("vitest", "@jest/globals"). Those names give the API the
// prelude defines: the package itself, when installed, is a runner of its
// own that needs Node.
bool names_test_api(std::string_view specifier) {
  return specifier == "vitest" || specifier == "@jest/globals";
}

constexpr std::string_view kTestApiModule = R"(const g = globalThis;
export const describe = g.describe, it = g.it, test = g.test, expect = g.expect, vi = g.vi;
export const beforeAll = g.beforeAll, beforeEach = g.beforeEach, afterEach = g.afterEach, afterAll = g.afterAll;
export const jest = g.vi;
export default { describe, it, test, expect, vi, beforeAll, beforeEach, afterEach, afterAll };
)";

Result<std::string> read_text(const stdfs::path& path) {
  VORNEL_TRY(text, fs::read_file(path));
  if (!text::valid_utf8(text)) return failf("Failed to read {}: stream did not contain valid UTF-8", path.string());
  return text;
}

// CommonJS by the engine's rule, with comments and strings left out of the
// search (a message that mentions "import " does not make a file a module).
bool is_commonjs_code(std::string_view code) {
  return engine::is_commonjs(engine::blank_comments_and_strings(code));
}

bool is_script_kind(ModuleKind kind) {
  return kind == ModuleKind::js || kind == ModuleKind::jsx || kind == ModuleKind::ts || kind == ModuleKind::tsx;
}

ModuleKind kind_of(const stdfs::path& path) {
  std::string ext = path.extension().string();
  if (ext == ".mjs" || ext == ".cjs") return ModuleKind::js;
  return module_kind_for_path(path.string());
}

// Turns files into module text the engine can link: scripts are transformed
// like any project module (types stripped, JSX lowered), CommonJS output is
// wrapped as an ES module, JSON becomes a default export and other files
// export their path. One per test file: the transformed scripts are kept.
class ModuleBuilder {
 public:
  explicit ModuleBuilder(const VornelConfig& config) : config_(config) {}

  Result<std::string> module_text(const stdfs::path& path, const std::string& text) {
    ModuleKind kind = kind_of(path);
    if (kind == ModuleKind::json) return "export default " + text + "\n;";
    if (!is_script_kind(kind)) return "export default " + text::js_string_literal(path.string()) + ";";
    VORNEL_TRY(code, script_code(path, &text));
    if (!is_commonjs_code(code)) return code;
    std::vector<engine::CjsRequire> deps;
    for (const std::string& required : engine::find_require_calls(code)) {
      engine::CjsRequire dep{required, required, true};
      auto target = engine::locate_module(config_, required, path);
      if (!target) {
        // A built-in or missing module: `require` gives undefined for it.
        dep.url = std::string(kUnresolvedPrefix) + required;
      } else if (is_script_kind(kind_of(*target))) {
        auto target_code = script_code(*target, nullptr);
        dep.target_is_cjs = target_code && is_commonjs_code(*target_code);
      }
      deps.push_back(std::move(dep));
    }
    // Named exports: what the module assigns, and what it re-exports whole
    // (`module.exports = require("./impl")`), followed through CommonJS files.
    std::vector<std::string> names;
    std::set<std::string> seen;
    std::function<void(const stdfs::path&, const std::string&, int)> collect =
        [&](const stdfs::path& at, const std::string& cjs, int depth) {
          if (!seen.insert(at.string()).second || depth > 16) return;
          engine::CjsExportNames found = engine::detect_cjs_exports(cjs);
          for (auto& n : found.names) names.push_back(std::move(n));
          for (const std::string& re : found.reexports) {
            auto target = engine::locate_module(config_, re, at);
            if (!target || !is_script_kind(kind_of(*target))) continue;
            auto target_code = script_code(*target, nullptr);
            if (target_code && is_commonjs_code(*target_code)) collect(*target, *target_code, depth + 1);
          }
        };
    collect(path, code, 0);
    return engine::wrap_commonjs_as_esm(path.string(), code, deps, names);
  }

 private:
  // The transformed text of a script file (read when `text` is null).
  Result<std::string> script_code(const stdfs::path& path, const std::string* text) {
    std::string key = path.lexically_normal().string();
    if (auto it = scripts_.find(key); it != scripts_.end()) return it->second;
    std::string read;
    if (!text) {
      VORNEL_TRY(content, read_text(path));
      read = std::move(content);
      text = &read;
    }
    VORNEL_TRY(out, transform::transform_module(*text, kind_of(path), path.string(), false, config_));
    return scripts_.emplace(key, std::move(out.code)).first->second;
  }

  const VornelConfig& config_;
  std::map<std::string, std::string> scripts_;
};

js_engine::ModuleLoader make_loader(const VornelConfig& config, ModuleBuilder& builder) {
  return [&config, &builder](std::string_view specifier,
                             std::string_view referrer) -> std::expected<js_engine::ModuleSource, std::string> {
    if (specifier.starts_with(kUnresolvedPrefix)) return js_engine::ModuleSource{std::string(specifier), "export default undefined;"};
    if (names_test_api(specifier)) return js_engine::ModuleSource{"vornel:test-api/" + std::string(specifier), std::string(kTestApiModule)};
    std::optional<stdfs::path> importer;
    if (!referrer.empty()) importer = stdfs::path(std::string(referrer));
    auto located = engine::locate_module(config, specifier, importer);
    if (!located) {
      return std::unexpected(
          fmt::format("Cannot find module '{}' imported from {}: {}", specifier, referrer, located.error().chain()));
    }
    // Links stay as found, so a package linked into node_modules resolves its
    // own imports from there.
    std::error_code ec;
    stdfs::path path = stdfs::absolute(*located, ec).lexically_normal();
    if (ec) path = located->lexically_normal();
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error().chain());
    auto code = builder.module_text(path, *text);
    if (!code) return std::unexpected(fmt::format("{}: {}", path.string(), code.error().chain()));
    return js_engine::ModuleSource{path.string(), std::move(*code)};
  };
}

std::string escape_snapshot_field(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string unescape_snapshot_field(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char n = s[++i];
    out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
  }
  return out;
}

// Snapshot files are written only under the root: an absolute or climbing
// directory is refused.
bool snapshot_dir_is_safe(std::string_view dir) {
  stdfs::path p{std::string(dir)};
  if (p.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

void write_snapshots(const stdfs::path& file, const SnapshotStore& store, const VornelConfig& config) {
  if (!snapshot_dir_is_safe(config.test.snapshot_dir)) {
    log::warn(kTestLogTarget, "Snapshots not written: snapshot directory {} is not inside the project root",
              config.test.snapshot_dir);
    return;
  }
  std::string text;
  for (const auto& [key, value] : store) text += fmt::format("{}\t{}\n", escape_snapshot_field(key), escape_snapshot_field(value));
  stdfs::path target = snapshot_file_path(file, config);
  if (auto made = fs::create_dirs(target.parent_path()); !made) {
    log::warn(kTestLogTarget, "Snapshots not written: {}", made.error().chain());
    return;
  }
  if (auto written = fs::write_file_atomic(target, text); !written) {
    log::warn(kTestLogTarget, "Snapshots not written: {}", written.error().chain());
  }
}

std::optional<SnapshotStore> read_engine_snapshots(js_engine::Context& cx) {
  auto text = cx.evaluate("JSON.stringify(typeof __vornel_snapshot_store === 'object' ? __vornel_snapshot_store : {})");
  if (!text || !*text) return std::nullopt;
  auto parsed = json::parse(**text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  SnapshotStore store;
  for (const auto& member : *parsed->as_object()) {
    if (const std::string* s = member.value.as_string()) store[member.key] = *s;
  }
  return store;
}

}  // namespace

void test_console_log(std::span<const std::string> args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i];
  }
  log::info(kTestLogTarget, "[test console] {}", line);
}

std::string rewrite_exports_for_eval(std::string_view line) {
  std::string_view trimmed = text::trim_white_space(line);
  if (trimmed.size() < 7) return std::string(line);
  auto replace_all = [](std::string_view in, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = in.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
      out.append(in.substr(at, hit - at));
      out.append(to);
    }
    out.append(in.substr(at));
    return out;
  };
  if (trimmed.starts_with("export default")) return replace_all(line, "export default", "var __default =");
  for (std::string_view kw : {"export const", "export let", "export var", "export function", "export class"}) {
    if (trimmed.starts_with(kw)) return replace_all(line, "export ", "");
  }
  if (trimmed.starts_with("export ") || trimmed.starts_with("import ")) return "";
  return std::string(line);
}

std::string strip_js_comments(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  bool in_string = false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    if (c == '"' || c == '\'' || c == '`') {
      in_string = !in_string;
      out += c;
      continue;
    }
    if (in_string || c != '/' || i + 1 >= source.size()) {
      out += c;
      continue;
    }
    if (source[i + 1] == '/') {
      std::size_t nl = source.find('\n', i + 2);
      if (nl == std::string_view::npos) break;
      out += '\n';
      i = nl;
    } else if (source[i + 1] == '*') {
      std::size_t close = source.find("*/", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else {
      out += c;
    }
  }
  std::string result;
  std::size_t at = 0;
  bool first = true;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    std::string_view line = std::string_view(out).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) result += '\n';
    first = false;
    result += rewrite_exports_for_eval(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return result;
}

std::vector<TestResult> parse_test_results(std::string_view json_text) {
  std::vector<TestResult> out;
  auto parsed = json::parse(json_text);
  if (!parsed || !parsed->is_array()) return out;
  for (const json::Value& item : *parsed->as_array()) {
    TestResult r;
    r.name = "unknown";
    if (const json::Object* o = item.as_object()) {
      auto str = [&](std::string_view key) -> const std::string* {
        const json::Value* v = o->find(key);
        return v ? v->as_string() : nullptr;
      };
      if (auto* s = str("name")) r.name = *s;
      if (auto* s = str("suite")) r.suite = *s;
      if (auto* s = str("status")) {
        r.status = *s == "passed" ? TestStatus::Passed : *s == "failed" ? TestStatus::Failed : TestStatus::Skipped;
      }
      if (auto* s = str("error")) r.error = *s;
      if (const json::Value* d = o->find("duration")) {
        // A non-negative integer that fits 64 bits; anything else reads as 0.
        const json::Number* n = d->as_number();
        if (n && n->type == json::Number::Type::PosInt) r.duration_ms = n->u;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

stdfs::path snapshot_file_path(const stdfs::path& test_file, const VornelConfig& config) {
  stdfs::path name = test_file.filename();
  name.replace_extension("snap");
  return config.root / config.test.snapshot_dir / name;
}

SnapshotStore parse_snapshot_file(std::string_view text) {
  SnapshotStore store;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos)
      store[unescape_snapshot_field(line.substr(0, tab))] = unescape_snapshot_field(line.substr(tab + 1));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return store;
}

Result<TestFileReport> run_test_file(const stdfs::path& file, const VornelConfig& config) {
  VORNEL_TRY(source, read_text(file));
  const TestConfig& tc = config.test;
  js_engine::Limits limits;
  limits.time_limit = kTestScriptTimeLimit;
  VORNEL_TRY(cx, js_engine::Context::create(limits));

  (void)cx.run(test_framework_prelude(), {"vornel:test-prelude", 1});
  (void)cx.define_object_function("console", "log", [](std::span<const std::string> args) {
    test_console_log(args);
    return js_engine::NativeReturn();
  });
  (void)cx.define_function("require", [](std::span<const std::string>) { return js_engine::NativeReturn(); });
  (void)cx.run(environment_shim(tc.environment), {"vornel:test-environment", 1});

  for (const std::string& entry : tc.setup_files) {
    stdfs::path setup = stdfs::path(entry).is_absolute() ? stdfs::path(entry) : config.root / entry;
    std::error_code ec;
    if (!stdfs::is_regular_file(setup, ec)) continue;
    auto text = read_text(setup);
    if (!text) continue;
    std::string script = *text;
    ModuleKind kind = kind_of(setup);
    if (kind == ModuleKind::ts || kind == ModuleKind::tsx || kind == ModuleKind::jsx) {
      // Types and JSX go first; the script form keeps its top-level names global.
      auto out = transform::transform_module(*text, kind, setup.string(), false, config);
      if (!out) continue;
      script = std::move(out->code);
    }
    (void)cx.run(strip_js_comments(script), {setup.string(), 1});
  }

  SnapshotStore stored;
  {
    stdfs::path snap = snapshot_file_path(file, config);
    if (auto text = read_text(snap)) stored = parse_snapshot_file(*text);
  }
  (void)cx.run(snapshot_globals_script(tc.update_snapshots), {"vornel:test-snapshots", 1});
  if (!stored.empty()) {
    std::string fill;
    for (const auto& [key, value] : stored)
      fill += "__vornel_snapshot_store[" + text::js_string_literal(key) + "] = " + text::js_string_literal(value) + ";\n";
    (void)cx.run(fill, {"vornel:test-snapshots", 1});
  }
  (void)cx.run(expect_snapshot_wrapper(), {"vornel:test-snapshots", 1});
  if (tc.coverage) {
    std::string path_text = file.string();
    std::replace(path_text.begin(), path_text.end(), '\\', '/');
    (void)cx.run(coverage_recorder_script(text::js_string_literal(path_text)), {"vornel:test-coverage", 1});
  }

  std::optional<std::string> file_error;
  std::error_code ec;
  stdfs::path key = stdfs::absolute(file, ec).lexically_normal();
  if (ec) key = file.lexically_normal();
  ModuleBuilder builder(config);
  auto code = builder.module_text(key, source);
  if (!code) {
    file_error = "File evaluation error: " + code.error().chain();
  } else if (auto ran = cx.run_module(*code, {key.string(), 1}, make_loader(config, builder)); !ran) {
    file_error = "File evaluation error: " + ran.error().located();
  }
  (void)cx.run("__vornel_finish()", {"vornel:test-finish", 1});

  TestFileReport report;
  auto results = cx.evaluate(
      "JSON.stringify((typeof __vornel_test_results !== 'undefined') ? __vornel_test_results : [])");
  if (results && *results) report.results = parse_test_results(**results);
  if (file_error) {
    TestResult r;
    std::string name = file.filename().string();
    r.name = text::valid_utf8(name) && !name.empty() ? name : "unknown";
    r.status = TestStatus::Failed;
    r.error = std::move(file_error);
    report.results.push_back(std::move(r));
  }

  if (auto now = read_engine_snapshots(cx); now && *now != stored) write_snapshots(file, *now, config);

  for (const TestResult& r : report.results) {
    if (r.status == TestStatus::Passed) ++report.passed;
    else if (r.status == TestStatus::Failed) ++report.failed;
    else ++report.skipped;
  }
  report.total = report.results.size();
  return report;
}

}  // namespace vornel::test_runner
