#include "test_runner/test_runner.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "config/config.hpp"
#include "engine/cjs.hpp"
#include "engine/engine.hpp"
#include "engine/load_query.hpp"
#include "engine/module.hpp"
#include "js_engine/js_engine.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "test_runner/test_prelude.hpp"
#include "transform/module_kind.hpp"
#include "transform/source_map.hpp"
#include "transform/transform.hpp"

namespace vornel::test_runner {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kUnresolvedPrefix = "vornel:unresolved/";

// How long after a file's last test the timers it left still run.
constexpr std::chrono::milliseconds kTimersAfterTheTests{100};

// The mode modules are transformed in: import.meta.env.MODE and
// process.env.NODE_ENV read "test", and the project's .env.test files count.
constexpr std::string_view kTestMode = "test";

// Test files written for the common runners import the test API from the
// runner's package ("vitest", "@jest/globals"). Those names give the API the
// prelude defines: the package itself, when installed, is a runner of its
// own that needs Node. The package's other exports are there too, so that a
// file importing them loads; using one fails by name.
bool names_test_api(std::string_view specifier) {
  return specifier == "vitest" || specifier == "@jest/globals";
}

constexpr std::string_view kTestApiModule = R"(const g = globalThis;
export const describe = g.describe, it = g.it, test = g.test, expect = g.expect, vi = g.vi;
export const beforeAll = g.beforeAll, beforeEach = g.beforeEach, afterEach = g.afterEach, afterAll = g.afterAll;
export const jest = g.vi, vitest = g.vi;
const unsupported = (name) => new Proxy(function () {}, {
  apply() { throw new Error(name + " is not supported by vornel test"); },
  get(target, key) {
    if (typeof key === "symbol" || key === "then") return undefined;
    return () => { throw new Error(name + "." + String(key) + " is not supported by vornel test"); };
  }
});
export const expectTypeOf = unsupported("expectTypeOf"), assertType = unsupported("assertType");
export const suite = unsupported("suite"), bench = unsupported("bench"), inject = unsupported("inject");
export const onTestFailed = unsupported("onTestFailed"), onTestFinished = unsupported("onTestFinished");
export const createExpect = unsupported("createExpect"), chai = unsupported("chai");
export const assert = unsupported("assert"), should = unsupported("should");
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

// Files the transform turns into a script module of their own: data files
// (their parsed value as the default export; JSON that does not parse is an
// error, as in the build, never code to run) and framework components.
bool is_module_kind(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::json:
    case ModuleKind::yaml:
    case ModuleKind::csv:
    case ModuleKind::tsv:
    case ModuleKind::graphql:
    case ModuleKind::vue:
    case ModuleKind::svelte:
    case ModuleKind::astro:
    case ModuleKind::mdx:
      return true;
    default:
      return false;
  }
}

ModuleKind kind_of(const stdfs::path& path) {
  std::string ext = path.extension().string();
  if (ext == ".mjs" || ext == ".cjs") return ModuleKind::js;
  return module_kind_for_path(path.string());
}

// Turns files into module text the engine can link: scripts are transformed
// like any project module (types stripped, JSX lowered), CommonJS output is
// wrapped as an ES module, data files (JSON among them) and components
// become the module the transform makes of them, and other files
// (styles, images) export their URL as the dev server serves them: the path
// from the root, or the file's own path outside it. One per test file: the
// transformed scripts are kept.
class ModuleBuilder {
 public:
  explicit ModuleBuilder(const VornelConfig& config) : config_(config), mapped_config_(config) {
    mapped_config_.source_maps = true;
    mapped_config_.build.source_map_mode = "hidden";
  }

  // The module text of a file the loader found (read here), once per path.
  // A load query kept at the end of the path ("notes.md?raw") asks for the
  // form the build gives: the text, the URL, a stylesheet inlined.
  Result<std::string> loaded_module(const stdfs::path& path) {
    std::string key = path.string();
    if (auto it = modules_.find(key); it != modules_.end()) return it->second;
    if (engine::LoadQuery query = engine::load_query_of_path(key); query != engine::LoadQuery::none) {
      stdfs::path file{std::string(engine::without_load_query(key))};
      std::string code = "export default " + text::js_string_literal(asset_url(file)) + ";";
      if (query != engine::LoadQuery::url) {
        VORNEL_TRY(bytes, fs::read_file(file));
        auto transformer = [this](std::string_view source, ModuleKind kind, std::string_view at, bool) {
          return transform::transform_module_for_mode(source, kind, at, kTestMode, config_);
        };
        if (auto made = engine::load_query_code(config_, transformer, file.string(), bytes, query)) {
          if (!*made) return failf("{}: {}", key, made->error().chain());
          code = std::move(**made);
        }
      }
      return modules_.emplace(key, std::move(code)).first->second;
    }
    VORNEL_TRY(text, read_text(path));
    auto code = module_text(path, text);
    if (!code) return failf("{}: {}", key, code.error().chain());
    return modules_.emplace(key, std::move(*code)).first->second;
  }

  // Where a specifier imported from `referrer` (a path, or empty) leads,
  // made absolute and normal, once per pair. Links stay as found, so a
  // package linked into node_modules resolves its own imports from there.
  const Result<stdfs::path>& located(const VornelConfig& config, std::string_view specifier, std::string_view referrer) {
    std::string key(specifier);
    key += '\0';
    key += referrer;
    if (auto it = located_.find(key); it != located_.end()) return it->second;
    std::optional<stdfs::path> importer;
    if (!referrer.empty()) importer = stdfs::path(std::string(referrer));
    Result<stdfs::path> found = engine::locate_import(config, specifier, importer);
    if (found) {
      std::error_code ec;
      stdfs::path path = stdfs::absolute(*found, ec).lexically_normal();
      found = ec ? found->lexically_normal() : std::move(path);
    }
    return located_.emplace(std::move(key), std::move(found)).first->second;
  }

  Result<std::string> module_text(const stdfs::path& path, const std::string& text) {
    ModuleKind kind = kind_of(path);
    if (is_module_kind(kind)) {
      VORNEL_TRY(out, transform::transform_module_for_mode(text, kind, path.string(), kTestMode, config_for(path)));
      if (out.map) maps_[path.lexically_normal().string()] = {std::move(*out.map), out.code};
      if (!out.is_css) return std::move(out.code);
    }
    if (!is_script_kind(kind)) return "export default " + text::js_string_literal(asset_url(path)) + ";";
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
    std::string wrapped = engine::wrap_commonjs_as_lazy_esm(path.string(), code, deps, names);
    // The wrapper puts the code whole after lines of its own: the map holds
    // with its lines moved down by as many.
    if (auto it = maps_.find(path.lexically_normal().string()); it != maps_.end()) {
      constexpr std::string_view kBody = "function __vornel_body(module, exports, require) {\n";
      std::size_t at = wrapped.find(kBody);
      if (at != std::string::npos && wrapped.compare(at + kBody.size(), code.size(), code) == 0) {
        it->second.line_shift = static_cast<std::uint32_t>(
            std::count(wrapped.begin(), wrapped.begin() + static_cast<std::ptrdiff_t>(at + kBody.size()), '\n'));
      } else {
        maps_.erase(it);
      }
    }
    return wrapped;
  }

 private:
  std::string asset_url(const stdfs::path& path) const {
    stdfs::path rel = path.lexically_relative(config_.root);
    if (config_.root.empty() || rel.empty() || *rel.begin() == "..") return path.string();
    return "/" + rel.generic_string();
  }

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
    VORNEL_TRY(out, transform::transform_module_for_mode(*text, kind_of(path), path.string(), kTestMode, config_for(path)));
    if (out.map) maps_[key] = {std::move(*out.map), out.code};
    return scripts_.emplace(key, std::move(out.code)).first->second;
  }

  // The project's own files are transformed with a source map, so that a
  // failure can name its line in the file as written; packages are not.
  const VornelConfig& config_for(const stdfs::path& path) const {
    return path.string().find("/node_modules/") == std::string::npos ? mapped_config_ : config_;
  }

 public:
  // Where a place (line and column from 1) of a module's transformed text
  // came from in its source file: "src/a.test.ts:12:5", the path from the
  // root. None for a module without a map or a place the map does not hold.
  std::optional<std::string> source_place(std::string_view module, std::uint32_t line, std::uint32_t column) const {
    auto it = maps_.find(std::string(module));
    if (it == maps_.end() || line <= it->second.line_shift) return std::nullopt;
    line -= it->second.line_shift;
    auto parsed = json::parse(it->second.map);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value* mappings = parsed->as_object()->find("mappings");
    const std::string* text = mappings ? mappings->as_string() : nullptr;
    if (!text) return std::nullopt;
    auto lines = transform::decode_mappings(*text);
    if (!lines || line > lines->size()) return std::nullopt;
    const long long at = column == 0 ? 0 : column - 1;
    const transform::MappingSegment* found = nullptr;
    for (const transform::MappingSegment& segment : (*lines)[line - 1]) {
      if (segment.size() < 4) continue;
      if (segment[0] > at) break;
      found = &segment;
    }
    // Nothing mapped before it on its line (the `}).toThrow()` after a body
    // the printer spread over lines): the last mapped token before the line
    // stands for it.
    bool on_line = found != nullptr;
    for (std::size_t back = line - 1; !found && back > 0; --back) {
      for (const transform::MappingSegment& segment : (*lines)[back - 1])
        if (segment.size() >= 4) found = &segment;
    }
    if (!found) return std::nullopt;
    // The place often lies past the start of the last mapped token (at the
    // `.toBe` after `expect(x)`): when the text from the token to it reads
    // the same in the source, the column moves on by as much.
    long long source_column = (*found)[3];
    const long long past = at - (*found)[0];
    const json::Value* contents = parsed->as_object()->find("sourcesContent");
    const json::Array* sources = contents ? contents->as_array() : nullptr;
    if (on_line && past > 0 && sources && (*found)[1] >= 0 && static_cast<std::size_t>((*found)[1]) < sources->size()) {
      const std::string* source = (*sources)[static_cast<std::size_t>((*found)[1])].as_string();
      std::string_view generated_line = nth_line(it->second.code, line - 1);
      std::string_view source_line = source ? nth_line(*source, static_cast<std::size_t>((*found)[2])) : std::string_view();
      auto span = [past](std::string_view l, long long from) {
        return from + past <= static_cast<long long>(l.size()) ? l.substr(static_cast<std::size_t>(from), past)
                                                                : std::string_view();
      };
      std::string_view moved = span(generated_line, (*found)[0]);
      if (!moved.empty() && moved == span(source_line, source_column)) source_column += past;
    }
    stdfs::path file{std::string(module)};
    stdfs::path rel = file.lexically_relative(config_.root);
    std::string shown = config_.root.empty() || rel.empty() || *rel.begin() == ".." ? file.generic_string()
                                                                                      : rel.generic_string();
    return fmt::format("{}:{}:{}", shown, (*found)[2] + 1, source_column + 1);
  }

  // The first frame of a stack ("name@file:line:column" lines) that lies in
  // one of the project's files, as a place in its source file.
  std::optional<std::string> failing_place(std::string_view stack) const {
    while (!stack.empty()) {
      std::size_t nl = stack.find('\n');
      auto frame = parse_frame(stack.substr(0, nl));
      stack = nl == std::string_view::npos ? std::string_view() : stack.substr(nl + 1);
      if (!frame || frame->file.starts_with("vornel:") || frame->file.find("/node_modules/") != std::string_view::npos) continue;
      if (auto place = source_place(frame->file, frame->line, frame->column)) return place;
    }
    return std::nullopt;
  }

  // An engine error's text with the place it names in the source file, when
  // a map leads there; its own place otherwise. The engine's report of a
  // thrown error gives its column one further on than the error's own stack
  // does: the stack's top frame is taken when it names the same line.
  std::string located(const js_engine::ScriptError& error) const {
    std::uint32_t column = error.column;
    auto top = parse_frame(std::string_view(error.stack).substr(0, error.stack.find('\n')));
    if (top && top->file == error.file && top->line == error.line) column = top->column;
    if (auto place = source_place(error.file, error.line, column)) return fmt::format("{} ({})", error.message, *place);
    // Thrown by the framework itself (a member it lacks): where the project's
    // code called it.
    if (error.file.starts_with("vornel:")) {
      if (auto place = failing_place(error.stack)) return fmt::format("{} ({})", error.message, *place);
    }
    return error.located();
  }

 private:
  struct Frame {
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
  };
  // One line of an engine stack, "name@file:line:column".
  static std::optional<Frame> parse_frame(std::string_view frame) {
    std::size_t at = frame.find('@');
    std::size_t col_sep = frame.rfind(':');
    if (at == std::string_view::npos || col_sep == std::string_view::npos || col_sep <= at) return std::nullopt;
    std::size_t line_sep = frame.rfind(':', col_sep - 1);
    if (line_sep == std::string_view::npos || line_sep <= at) return std::nullopt;
    auto number = [](std::string_view digits) -> std::uint32_t {
      std::uint32_t v = 0;
      for (char c : digits) {
        if (c < '0' || c > '9' || v > 100000000u) return 0;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
      }
      return v;
    };
    return Frame{frame.substr(at + 1, line_sep - at - 1), number(frame.substr(line_sep + 1, col_sep - line_sep - 1)),
                 number(frame.substr(col_sep + 1))};
  }

  static std::string_view nth_line(std::string_view text, std::size_t n) {
    for (; n > 0; --n) {
      std::size_t nl = text.find('\n');
      if (nl == std::string_view::npos) return {};
      text.remove_prefix(nl + 1);
    }
    return text.substr(0, text.find('\n'));
  }

  struct Mapped {
    std::string map;   // the source map's JSON
    std::string code;  // the text it maps
    std::uint32_t line_shift = 0;  // lines of a wrapper before that text in the module
  };
  const VornelConfig& config_;
  VornelConfig mapped_config_;
  std::unordered_map<std::string, Mapped> maps_;  // transformed project files, by path
  std::map<std::string, std::string> scripts_;
  std::unordered_map<std::string, std::string> modules_;
  std::unordered_map<std::string, Result<stdfs::path>> located_;
};

js_engine::ModuleLoader make_loader(const VornelConfig& config, ModuleBuilder& builder) {
  return [&config, &builder](std::string_view specifier,
                             std::string_view referrer) -> std::expected<js_engine::ModuleSource, std::string> {
    if (specifier.starts_with(kUnresolvedPrefix)) return js_engine::ModuleSource{std::string(specifier), "export default undefined;"};
    if (names_test_api(specifier)) return js_engine::ModuleSource{"vornel:test-api/" + std::string(specifier), std::string(kTestApiModule)};
    const Result<stdfs::path>& located = builder.located(config, specifier, referrer);
    if (!located) {
      return std::unexpected(
          fmt::format("Cannot find module '{}' imported from {}: {}", specifier, referrer, located.error().chain()));
    }
    auto code = builder.loaded_module(*located);
    if (!code) return std::unexpected(code.error().chain());
    return js_engine::ModuleSource{located->string(), std::move(*code)};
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

namespace {

stdfs::path flat_snapshot_file_path(const stdfs::path& test_file, const VornelConfig& config) {
  stdfs::path name = test_file.filename();
  name.replace_extension("snap");
  return config.root / config.test.snapshot_dir / name;
}

}  // namespace

// Test files in folders under src keep their folders below the snapshot
// directory: two a.test.ts in different folders each get their own file.
stdfs::path snapshot_file_path(const stdfs::path& test_file, const VornelConfig& config) {
  stdfs::path flat = flat_snapshot_file_path(test_file, config);
  if (config.root.empty()) return flat;
  stdfs::path folder = test_file.lexically_normal().parent_path().lexically_relative(config.root / "src");
  if (folder.empty() || folder == "." || *folder.begin() == ".." || folder.is_absolute()) return flat;
  return config.root / config.test.snapshot_dir / folder / flat.filename();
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

namespace {

// What the framework reports through its native, kept here: the test file's
// own code can change nothing of it but by running its tests.
class Collector {
 public:
  enum class Kind : std::uint8_t { Test, Hook, Fixed };
  struct Item {
    Kind kind = Kind::Test;
    TestResult result;
    bool settled = false;  // a result is in (always for Hook and Fixed)
    std::chrono::milliseconds timeout{0};
    std::string hook;  // beforeAll or afterAll, for a Hook
    std::string stack;  // of what failed the test, when it had one
    std::vector<std::string> uncaught;  // thrown by timer callbacks while it ran
  };

  explicit Collector(std::chrono::milliseconds default_timeout) : default_timeout_(default_timeout) {}

  js_engine::NativeReturn on_report(std::span<const std::string> args) {
    auto arg = [&](std::size_t i) -> const std::string& {
      static const std::string kEmpty;
      return i < args.size() ? args[i] : kEmpty;
    };
    const std::string& kind = arg(0);
    if (kind == "test") {
      Item item;
      item.result = {arg(1), arg(2), TestStatus::Skipped, std::nullopt, 0};
      auto ms = whole_number(arg(3));
      item.timeout = ms ? std::chrono::milliseconds(*ms) : default_timeout_;
      items.push_back(std::move(item));
    } else if (kind == "skip") {
      // A reason ("todo") is shown where a skipped test's error would be.
      std::optional<std::string> reason;
      if (!arg(3).empty()) reason = arg(3);
      items.push_back({Kind::Fixed, {arg(1), arg(2), TestStatus::Skipped, std::move(reason), 0}, true, {}});
    } else if (kind == "fail") {
      items.push_back({Kind::Fixed, {arg(1), arg(2), TestStatus::Failed, arg(3), 0}, true, {}, {}, arg(4)});
    } else if (kind == "error") {
      errors.push_back(arg(1));
    } else if (kind == "uncaught") {
      // A timer's callback threw: the test running then fails, as it would
      // where an uncaught error ends the run.
      if (current && *current < items.size() && items[*current].kind == Kind::Test) {
        items[*current].uncaught.push_back(arg(1));
      } else {
        errors.push_back("Uncaught error in a timer's callback: " + arg(1));
      }
    } else if (kind == "hook") {
      items.push_back({Kind::Hook, {}, true, default_timeout_, arg(1) == "afterAll" ? "afterAll" : "beforeAll"});
    } else if (kind == "done") {
      // Only the running test reports, once: a late settlement of a test
      // already failed by its time-out changes nothing.
      auto index = whole_number(arg(1));
      if (!index || !current || *index != *current || *index >= items.size()) return {};
      Item& item = items[*index];
      if (item.kind != Kind::Test || item.settled) return {};
      item.settled = true;
      item.result.status = arg(2) == "passed"    ? TestStatus::Passed
                           : arg(2) == "skipped" ? TestStatus::Skipped
                                                 : TestStatus::Failed;
      if (arg(3) == "1") item.result.error = arg(4);
      item.result.duration_ms = whole_number(arg(5)).value_or(0);
      item.stack = arg(6);
    }
    return {};
  }

  std::vector<Item> items;
  std::vector<std::string> errors;  // failures that belong to no test (afterAll hooks)
  std::optional<std::size_t> current;

 private:
  static std::optional<std::uint64_t> whole_number(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  }

  std::chrono::milliseconds default_timeout_;
};

// The order in which the registered items run, from the framework: each
// index once. Anything else read back keeps the order of registration.
std::vector<std::size_t> run_order(js_engine::Context& cx, std::size_t count) {
  std::vector<std::size_t> order;
  std::vector<bool> seen(count, false);
  auto text = cx.evaluate("__vornel_order()", {"vornel:test-step", 1});
  if (text && *text) {
    for (std::string_view rest = **text; !rest.empty();) {
      std::size_t comma = rest.find(',');
      std::string_view digits = rest.substr(0, comma);
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (ec != std::errc() || end != digits.data() + digits.size() || index >= count || seen[index]) break;
      seen[index] = true;
      order.push_back(index);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  if (order.size() != count) {
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
  }
  return order;
}

}  // namespace

struct RunModules::State {
  explicit State(const VornelConfig& config) : builder(config) {}
  ModuleBuilder builder;
};

RunModules::RunModules(const VornelConfig& config) : state_(std::make_unique<State>(config)) {}
RunModules::~RunModules() = default;

Result<TestFileReport> run_test_file(const stdfs::path& file, const VornelConfig& config, const RunLimits& run_limits,
                                     RunModules* modules) {
  VORNEL_TRY(source, read_text(file));
  const TestConfig& tc = config.test;
  Collector collector(run_limits.test);
  js_engine::Limits limits;
  limits.time_limit = run_limits.file;
  VORNEL_TRY(cx, js_engine::Context::create(limits));

  (void)cx.define_function("__vornel_report",
                           [&collector](std::span<const std::string> args) { return collector.on_report(args); });
  // Random bytes for crypto.getRandomValues and crypto.randomUUID, as hex:
  // from the system's source, never from Math.random.
  (void)cx.define_function("__vornel_random", [](std::span<const std::string> args) -> js_engine::NativeReturn {
    std::size_t n = 0;
    if (!args.empty()) std::from_chars(args[0].data(), args[0].data() + args[0].size(), n);
    n = std::min<std::size_t>(n, 65536);
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device source;
    std::string hex;
    hex.reserve(2 * n);
    for (std::size_t i = 0; i < n; i += 4) {
      std::uint32_t word = source();
      for (std::size_t k = 0; k < 4 && i + k < n; ++k, word >>= 8) {
        hex += kHex[(word >> 4) & 15];
        hex += kHex[word & 15];
      }
    }
    return hex;
  });
  (void)cx.run(test_framework_prelude(), {"vornel:test-prelude", 1});
  // Libraries write warnings and errors with the other console methods
  // (a framework warning from inside a failing component): they go to the
  // same log, so that calling one never throws in place of the real error.
  for (std::string_view method : {"log", "info", "warn", "error", "debug", "trace"}) {
    (void)cx.define_object_function("console", method, [](std::span<const std::string> args) {
      test_console_log(args);
      return js_engine::NativeReturn();
    });
  }
  (void)cx.define_function("require", [](std::span<const std::string>) { return js_engine::NativeReturn(); });
  (void)cx.run(environment_shim(tc.environment), {"vornel:test-environment", 1});

  std::optional<RunModules> own_modules;
  if (!modules) modules = &own_modules.emplace(config);
  ModuleBuilder& builder = modules->state().builder;
  auto module_key = [](const stdfs::path& path) {
    std::error_code ec;
    stdfs::path key = stdfs::absolute(path, ec).lexically_normal();
    return ec ? path.lexically_normal() : key;
  };
  // Setup files are modules like the test file, loaded in order before it;
  // one that does not load stops the file before its tests.
  for (const std::string& entry : tc.setup_files) {
    stdfs::path setup = stdfs::path(entry).is_absolute() ? stdfs::path(entry) : config.root / entry;
    std::error_code ec;
    if (!stdfs::is_regular_file(setup, ec)) continue;
    TestFileReport failed;
    auto text = read_text(setup);
    if (!text) {
      failed.setup_error = fmt::format("Setup file {} failed to load: {}", entry, text.error().chain());
      return failed;
    }
    stdfs::path key = module_key(setup);
    auto code = builder.module_text(key, *text);
    if (!code) {
      failed.setup_error = fmt::format("Setup file {} failed to load: {}", entry, code.error().chain());
      return failed;
    }
    if (auto ran = cx.run_module(*code, {key.string(), 1}, make_loader(config, builder)); !ran) {
      failed.setup_error = fmt::format("Setup file {} failed to load: {}", entry, builder.located(ran.error()));
      return failed;
    }
  }

  SnapshotStore stored;
  {
    // A file in a folder whose snapshots were stored before they had a file
    // of their own reads them from the shared place until it writes its own.
    stdfs::path snap = snapshot_file_path(file, config);
    std::error_code ec;
    if (!stdfs::exists(snap, ec)) snap = flat_snapshot_file_path(file, config);
    if (auto text = read_text(snap)) stored = parse_snapshot_file(*text);
  }
  (void)cx.run(snapshot_globals_script(tc.update_snapshots), {"vornel:test-snapshots", 1});
  if (!run_limits.write_new_snapshots) (void)cx.run("globalThis.__vornel_snapshot_write_new = false;\n", {"vornel:test-snapshots", 1});
  if (!run_limits.allow_only) (void)cx.run("globalThis.__vornel_only_allowed = false;\n", {"vornel:test-snapshots", 1});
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

  // The file runs first and registers its tests; then each test runs in a
  // step of its own, bounded by its time-out.
  std::vector<std::string> file_errors;
  // A rejection's text, with the place in the project's code its error came from.
  auto rejection_text = [&builder](const js_engine::ScriptError& rejected) {
    auto place = builder.failing_place(rejected.stack);
    return place ? fmt::format("{} ({})", rejected.message, *place) : rejected.message;
  };
  auto rejections = [&](std::string_view what) {
    for (const js_engine::ScriptError& rejected : cx.take_unhandled_rejections())
      file_errors.push_back(fmt::format("Unhandled rejection {}: {}", what, rejection_text(rejected)));
  };
  bool stopped = false;
  stdfs::path key = module_key(file);
  auto code = builder.module_text(key, source);
  if (!code) {
    file_errors.push_back("File evaluation error: " + code.error().chain());
  } else if (auto ran = cx.run_module(*code, {key.string(), 1}, make_loader(config, builder)); !ran) {
    file_errors.push_back("File evaluation error: " + builder.located(ran.error()));
    stopped = ran.error().kind == js_engine::ScriptError::Kind::Timeout;
  }
  rejections("while the file loaded");

  // A failure names the line of the project's code it came from, at the end
  // of its first line.
  auto add_place = [&builder](Collector::Item& item) {
    if (item.result.status != TestStatus::Failed || !item.result.error || item.stack.empty()) return;
    if (auto place = builder.failing_place(item.stack)) {
      std::string& error = *item.result.error;
      error.insert(std::min(error.find('\n'), error.size()), fmt::format(" ({})", *place));
    }
    item.stack.clear();
  };

  // While a test or hook waits (for a timer, or for what one sets off), the
  // real timers are run as they fall due, until it is done or its time is up.
  // A step that runs past its limit stops the file, as a stuck test does.
  // Returns false when the time ran out with it still waiting.
  // With `wait_out` off, a timer due after the limit is not waited for.
  auto run_timers = [&cx](std::chrono::milliseconds limit, const std::function<bool()>& waiting, bool& stuck,
                          bool wait_out = true) -> bool {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waiting()) {
      auto wait = cx.evaluate("String(__vornel_timer_wait())", {"vornel:test-step", 1});
      long long ms = -1;
      if (wait && *wait) {
        const std::string& t = **wait;
        std::from_chars(t.data(), t.data() + t.size(), ms);
      }
      if (ms < 0) return true;  // nothing left that could end the wait
      auto now = std::chrono::steady_clock::now();
      if (now + std::chrono::milliseconds(ms) > deadline) {
        if (wait_out) std::this_thread::sleep_until(deadline);
        return false;
      }
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      cx.set_time_limit(std::max(left, std::chrono::milliseconds(1)));
      auto ran = cx.run("__vornel_run_timers()", {"vornel:test-step", 1});
      if (!ran && ran.error().kind == js_engine::ScriptError::Kind::Timeout) {
        stuck = true;
        return false;
      }
    }
    return true;
  };
  auto hooks_busy = [&cx] {
    auto busy = cx.evaluate("String(__vornel_busy())", {"vornel:test-step", 1});
    return busy && *busy && **busy == "true";
  };

  // The items run in the order the framework gives (where each stands in the
  // file); those registered while the tests run go after them.
  std::vector<std::size_t> order = run_order(cx, collector.items.size());
  for (std::size_t at = 0; !stopped && at < order.size(); ++at) {
    const std::size_t i = order[at];
    if (collector.items[i].kind == Collector::Kind::Fixed) continue;
    const std::chrono::milliseconds timeout = collector.items[i].timeout;
    cx.set_time_limit(timeout);
    collector.current = i;
    const auto step_start = std::chrono::steady_clock::now();
    auto ran = cx.run(fmt::format("__vornel_step({})", i), {"vornel:test-step", 1});
    bool timed_out = false;
    if (ran) {
      bool stuck = false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - (std::chrono::steady_clock::now() - step_start));
      const bool is_test = collector.items[i].kind == Collector::Kind::Test;
      bool done = run_timers(std::max(left, std::chrono::milliseconds(0)), [&] {
        return is_test ? !collector.items[i].settled : hooks_busy();
      }, stuck);
      if (stuck) ran = std::unexpected(js_engine::ScriptError{js_engine::ScriptError::Kind::Timeout});
      else timed_out = !done;
    }
    collector.current.reset();
    for (std::size_t more = order.size(); more < collector.items.size(); ++more) order.push_back(more);
    Collector::Item& item = collector.items[i];  // the step may have registered more
    std::vector<js_engine::ScriptError> late = cx.take_unhandled_rejections();
    if (item.kind == Collector::Kind::Test && item.settled) add_place(item);
    if (!ran && ran.error().kind == js_engine::ScriptError::Kind::Timeout) {
      // Stuck (an endless loop, an endless chain of jobs): the file stops here.
      stopped = true;
      if (item.kind == Collector::Kind::Test) {
        item.settled = true;
        item.result.status = TestStatus::Failed;
        item.result.error = fmt::format("Test timed out in {}ms", timeout.count());
        item.result.duration_ms = static_cast<std::uint64_t>(timeout.count());
      } else {
        file_errors.push_back(fmt::format("{} hook timed out in {}ms", item.hook, timeout.count()));
      }
      continue;
    }
    if (!ran && item.kind == Collector::Kind::Test && !item.settled) {
      item.settled = true;
      item.result.status = TestStatus::Failed;
      item.result.error = "Test could not run: " + ran.error().message;
    }
    if (item.kind == Collector::Kind::Test && !item.settled && timed_out) {
      // Its timers were still to fall due when its time was up; the file goes on.
      item.settled = true;
      item.result.status = TestStatus::Failed;
      item.result.error = fmt::format("Test timed out in {}ms", timeout.count());
      item.result.duration_ms = static_cast<std::uint64_t>(timeout.count());
    } else if (!item.settled && timed_out) {
      file_errors.push_back(fmt::format("{} hook timed out in {}ms", item.hook, timeout.count()));
    }
    if (item.kind == Collector::Kind::Test && !item.settled) {
      // Nothing is left to run that could settle it: it would wait forever.
      item.settled = true;
      item.result.status = TestStatus::Failed;
      item.result.error = "Test timed out: its promise never settled";
    }
    for (const std::string& uncaught : item.uncaught) {
      if (item.result.status == TestStatus::Passed) {
        item.result.status = TestStatus::Failed;
        item.result.error = "Uncaught error in a timer's callback: " + uncaught;
      } else if (item.result.status == TestStatus::Failed) {
        *item.result.error += "; uncaught error in a timer's callback: " + uncaught;
      }
    }
    item.uncaught.clear();
    for (const js_engine::ScriptError& rejected : late) {
      std::string t = rejection_text(rejected);
      if (item.kind != Collector::Kind::Test) {
        file_errors.push_back(
            fmt::format("Unhandled rejection in {} {} hook: {}", item.hook == "afterAll" ? "an" : "a", item.hook, t));
      } else if (item.result.status == TestStatus::Passed) {
        item.result.status = TestStatus::Failed;
        item.result.error = "Unhandled rejection: " + t;
      } else {
        *item.result.error += "; unhandled rejection: " + t;
      }
    }
  }
  if (!stopped) {
    cx.set_time_limit(run_limits.test);
    auto ran = cx.run("__vornel_finish()", {"vornel:test-finish", 1});
    if (ran) {
      bool stuck = false;
      if (!run_timers(run_limits.test, hooks_busy, stuck) || stuck)
        ran = std::unexpected(js_engine::ScriptError{js_engine::ScriptError::Kind::Timeout});
    }
    if (!ran) {
      if (ran.error().kind == js_engine::ScriptError::Kind::Timeout)
        file_errors.push_back(fmt::format("afterAll hooks timed out in {}ms", run_limits.test.count()));
    } else {
      // The file's afterAll hooks still pending now never settle.
      (void)cx.run("__vornel_finished()", {"vornel:test-finish", 1});
      // Timers the tests left that fall due soon after them still run, as
      // they would in a runner whose file takes that long to end: one whose
      // callback throws (an assertion a test made in a callback it did not
      // wait for) fails the file.
      bool stuck = false;
      (void)run_timers(kTimersAfterTheTests, [] { return true; }, stuck, false);
      if (stuck) file_errors.push_back(fmt::format("A timer's callback was still running {}ms after the tests",
                                                   kTimersAfterTheTests.count()));
    }
    rejections("after the tests");
  }
  // Failed afterAll hooks: a block's may have run before the file stopped.
  for (std::string& error : collector.errors) file_errors.push_back(std::move(error));

  TestFileReport report;
  for (std::size_t more = order.size(); more < collector.items.size(); ++more) order.push_back(more);
  for (std::size_t i : order) {
    Collector::Item& item = collector.items[i];
    if (item.kind == Collector::Kind::Hook) continue;
    if (item.kind == Collector::Kind::Fixed) add_place(item);
    if (!item.settled) {
      item.result.status = TestStatus::Skipped;
      item.result.error = "not run: the file was stopped";
    }
    report.results.push_back(std::move(item.result));
  }
  std::string name = file.filename().string();
  for (std::string& error : file_errors) {
    TestResult r;
    r.name = text::valid_utf8(name) && !name.empty() ? name : "unknown";
    r.status = TestStatus::Failed;
    r.error = std::move(error);
    report.results.push_back(std::move(r));
  }

  if (!stopped) {
    auto now = read_engine_snapshots(cx);
    if (!now) log::warn(kTestLogTarget, "Snapshots of {} not written: the recorded values could not be read", file.string());
    else if (*now != stored) write_snapshots(file, *now, config);
  }

  for (const TestResult& r : report.results) {
    if (r.status == TestStatus::Passed) ++report.passed;
    else if (r.status == TestStatus::Failed) ++report.failed;
    else ++report.skipped;
  }
  report.total = report.results.size();
  return report;
}

}  // namespace vornel::test_runner
