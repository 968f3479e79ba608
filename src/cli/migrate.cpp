/*
 * Turns the config of Vite, webpack, Create React App or Next.js into a vornel.config.ts by
 * scanning its text; the source config is not executed. The first candidate found in the directory
 * picks a mapping function, which fills a MigrationReport with the generated text, the fields
 * carried over and the warnings. The Vite and webpack mappings collect values in a Working and
 * print it through generate_text, while the other two fill in fixed text. run_migrate_command
 * prints the report and, unless it is a dry run, keeps an existing vornel.config.ts as a backup
 * before it writes the new one.
 */
#include "cli/migrate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "cli/config_scan.hpp"
#include "config/discovery.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

enum class SourceTool { Vite, Webpack, Cra, Next };

struct Candidate {
  std::string_view file;
  SourceTool tool;
};

// Tried from top to bottom, so the order is the priority: with both vite.config.ts and
// webpack.config.js present, the Vite file is used. kNoSource and the hint in run_migrate_command
// list the same names and have to change with this table.
constexpr std::array<Candidate, 11> kCandidates = {{
    {"vite.config.ts", SourceTool::Vite},
    {"vite.config.js", SourceTool::Vite},
    {"vite.config.mjs", SourceTool::Vite},
    {"webpack.config.ts", SourceTool::Webpack},
    {"webpack.config.js", SourceTool::Webpack},
    {"webpack.config.cjs", SourceTool::Webpack},
    {"webpack.config.mjs", SourceTool::Webpack},
    {"config-overrides.js", SourceTool::Cra},
    {"next.config.ts", SourceTool::Next},
    {"next.config.js", SourceTool::Next},
    {"next.config.mjs", SourceTool::Next},
}};

constexpr std::string_view kNoSource =
    "No recognized config file found. Looking for: vite.config.{ts,js,mjs}, webpack.config.{ts,js,cjs,mjs}, "
    "config-overrides.js, next.config.{ts,js,mjs}";

std::string_view tool_name(SourceTool tool) {
  switch (tool) {
    case SourceTool::Vite: return "Vite";
    case SourceTool::Webpack: return "webpack";
    case SourceTool::Cra: return "Create React App";
    case SourceTool::Next: return "Next.js";
  }
  return "";
}

// Any entry of the file system, followed or not, counts as there.
bool entry_exists(const stdfs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as an entry. A query that
  // fails with an error counts as absent.
  return stdfs::exists(stdfs::symlink_status(p, ec)) && !ec;
}

// A scanned number as a port: clamped to 0..65535, fraction dropped.
std::uint16_t to_port(double value) {
  // Written as a negated comparison so that NaN lands here too, along with zero and negatives; the
  // cast below then sees only values in range. 3000.7 gives 3000 and 70000 gives 65535.
  if (!(value > 0)) return 0;
  if (value >= 65535) return 65535;
  return static_cast<std::uint16_t>(std::trunc(value));
}

// What the Vite and webpack mappings carry into the generated text.
struct Working {
  std::string entry = "src/index.tsx";
  std::optional<std::string> out_dir;  // written by the webpack form only
  std::uint16_t port = 3000;
  std::string host = "localhost";
  std::vector<std::string> alias_lines;
  std::vector<std::string> proxy_lines;
  std::vector<std::string> plugins;
};

std::string q(std::string_view value) { return text::js_single_quoted_body(value); }

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ",\n";
    out += lines[i];
  }
  return out;
}

// Prints the sections in a fixed order. The alias, proxy and plugin sections are left out when
// empty, and outDir when unset, while entry, framework and devServer are written each time.
std::string generate_text(const Working& w) {
  std::string out = "import { defineConfig } from 'vornel';\n\nexport default defineConfig({\n";
  out += fmt::format("  entry: ['{}'],\n", q(w.entry));
  out += "  framework: 'auto',\n";
  if (w.out_dir) out += fmt::format("  outDir: '{}',\n", q(*w.out_dir));
  out += fmt::format("  devServer: {{\n    port: {},\n    host: '{}',\n    hmr: true,\n  }},\n", w.port, q(w.host));
  if (!w.alias_lines.empty()) out += "  resolveAlias: [\n" + join_lines(w.alias_lines) + "\n  ],\n";
  if (!w.proxy_lines.empty()) out += "  proxy: [\n" + join_lines(w.proxy_lines) + "\n  ],\n";
  if (!w.plugins.empty()) {
    out += "  plugins: [\n";
    for (const auto& name : w.plugins) out += fmt::format("    '{}',\n", q(name));
    out += "  ],\n";
  }
  out += "});\n";
  return out;
}

// Whether `key: true` is written in an object text, the key standing as a
// word of its own (the "ws:" of "ws://host" in a target is no key).
bool flag_is_set(std::string_view object, std::string_view key) {
  for (std::size_t at = object.find(key); at != std::string_view::npos; at = object.find(key, at + 1)) {
    if (at > 0) {
      const char before = object[at - 1];
      if (std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '$' || before == '/' ||
          before == ':' || before == '.')
        continue;
    }
    std::size_t i = at + key.size();
    if (i < object.size() && (object[i] == '\'' || object[i] == '"')) ++i;
    while (i < object.size() && (object[i] == ' ' || object[i] == '\t')) ++i;
    // Drops longer words that begin with the key: `wss:` has an `s` here instead of the colon.
    if (i >= object.size() || object[i] != ':') continue;
    std::string_view rest = text::trim_start_white_space(object.substr(i + 1));
    if (rest.starts_with("true")) return true;
    if (rest.starts_with("false")) return false;
  }
  return false;
}

// The whole value expression that starts at `at` in an object text: up to
// the comma or closing brace outside parentheses, brackets and strings.
std::string_view value_expression(std::string_view block, std::size_t at) {
  // Counts open parentheses and brackets. In `path.resolve(__dirname, 'src'), other: 1` the comma
  // after `__dirname` is at depth 1 and is passed, and the one after the closing parenthesis ends
  // the value.
  int depth = 0;
  std::size_t i = at;
  for (; i < block.size(); ++i) {
    const char c = block[i];
    if (c == '\'' || c == '"' || c == '`') {
      // Jumps to the matching quote so that a comma or bracket inside a string is not counted;
      // with no closing quote the rest of the block is returned.
      auto close = block.find(c, i + 1);
      if (close == std::string_view::npos) return block.substr(at);
      i = close;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (depth <= 0 && (c == ',' || c == '}')) {
      break;
    }
  }
  return text::trim_white_space(block.substr(at, i - at));
}

// The folder that a path expression of the configuration's own folder names,
// relative to it: `fileURLToPath(new URL('./src', import.meta.url))`,
// `path.resolve(__dirname, 'src')` and `path.join(__dirname, 'a', 'b')` give
// "./src" and "./a/b". Nothing for any other expression.
std::optional<std::string> relative_path_of(std::string_view expr) {
  if (!text::contains(expr, "__dirname") && !text::contains(expr, "import.meta.url") &&
      !text::contains(expr, "process.cwd()"))
    return std::nullopt;
  // Collects the quoted strings of the expression in order, joined by a slash; the identifiers and
  // calls around them are ignored. `path.join(__dirname, 'a', '../b')` collects `a/../b`, which
  // normalizes to `b` and is returned as `./b`.
  std::string joined;
  for (std::size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    if (c != '\'' && c != '"') continue;
    auto close = expr.find(c, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view piece = expr.substr(i + 1, close - i - 1);
    i = close;
    // An escape, a template placeholder or an absolute path cannot be joined as plain text, so the
    // whole expression is given up. An empty piece ends it too.
    if (piece.empty() || piece.find_first_of("\\$`") != std::string_view::npos || piece.starts_with('/'))
      return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  if (joined.empty()) return std::nullopt;
  std::string normal = stdfs::path(joined).lexically_normal().generic_string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  if (normal == ".") return std::string(".");
  if (normal.starts_with("../") || normal == "..") return normal;
  return "./" + normal;
}

// Alias lines from an object of entries; empty values are passed over. A
// value written as an expression is not a path: the entry scanner keeps it
// only up to its first comma, so it is read again whole from the object
// text. A path expression of the configuration's folder becomes the path
// it names; any other expression is left out with a warning, as a path
// made of its text would name nothing.
// Returns how many lines were added.
std::size_t add_alias_lines(std::string_view block, Working& w, std::vector<std::string>& warnings) {
  std::size_t added = 0;
  // Where the search for the next key begins. Moving it past each value found keeps a later key
  // such as `lib` from matching inside an earlier value such as `./src/lib`.
  std::size_t from = 0;
  for (const auto& [key, value] : scan::parse_object_entries(block)) {
    if (value.empty()) continue;
    std::string target = value;
    std::size_t key_at = block.find(key, from);
    // The entry does not say where it stood, so its place in the block is searched for again: the
    // key first, then the value after it. If either is not found, the scanned value is used as it
    // stands.
    std::size_t at = key_at == std::string_view::npos ? std::string_view::npos
                                                        : block.find(value, key_at + key.size());
    if (at != std::string_view::npos) {
      // The character before the value tells a string from an expression: a quoted value has its
      // opening quote there, an expression such as `path.resolve(` does not.
      const bool quoted = at > 0 && (block[at - 1] == '\'' || block[at - 1] == '"' || block[at - 1] == '`');
      if (!quoted) {
        std::string_view expr = value_expression(block, at);
        from = at + expr.size();
        auto path = relative_path_of(expr);
        if (!path) {
          warnings.push_back(fmt::format("Alias '{}' is set by the expression `{}` — add it to resolveAlias by hand",
                                         key, expr));
          continue;
        }
        target = *path;
      } else {
        from = at + value.size();
      }
    }
    w.alias_lines.push_back(fmt::format("    {{ from: '{}', to: '{}' }}", q(key), q(target)));
    ++added;
  }
  return added;
}

// The configuration object of a Vite file. Written as a function with a
// destructured parameter (`defineConfig(({ mode }) => ({ ... }))`), the
// first braces are the parameter's: the object is then the first block after
// the arrow (the object itself, or the function's body that returns it).
std::optional<std::string_view> vite_config_object(std::string_view text) {
  auto object = scan::find_config_object(text);
  if (!object) return object;
  auto skip_space = [&](std::size_t i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
  };
  // The subtraction needs `object` to be a view into `text` itself, not into a copy. For
  // `defineConfig(({ mode }) => ({ base: '/' }))` the object found first is `{ mode }`; the `)`
  // and `=>` behind it mark it as a parameter, and the search goes on after the arrow to `{ base:
  // '/' }`.
  std::size_t at = skip_space(static_cast<std::size_t>(object->data() - text.data()) + object->size());
  if (at >= text.size() || text[at] != ')') return object;
  at = skip_space(at + 1);
  // A plain `defineConfig({ ... })` also has a `)` behind its object but no arrow, so the first
  // object is kept as the configuration.
  if (text.substr(at, 2) != "=>") return object;
  std::size_t open = text.find('{', at + 2);
  if (open == std::string_view::npos) return object;
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    else if (text[i] == '}' && --depth == 0) return text.substr(open, i + 1 - open);
  }
  return text.substr(open);
}

// Reads sections by name from the config object. Root and base only give a warning and add nothing
// to `fields`, whose being empty at the end adds the default-config warning; a file with only
// `root` therefore gets both.
void map_vite(std::string_view text, MigrationReport& report) {
  Working w;
  auto& fields = report.migrated_fields;
  auto& warnings = report.warnings;
  if (auto object = vite_config_object(text)) {
    std::string_view obj = *object;
    if (auto root = scan::find_quoted_value(obj, "root")) {
      warnings.push_back(fmt::format("Vite `root` option '{}' — Vornel uses `root` from CLI flag instead", *root));
    }
    if (auto base = scan::find_quoted_value(obj, "base")) {
      warnings.push_back(fmt::format("Vite `base` option '{}' — configure in your HTML or server instead", *base));
    }
    if (auto server = scan::find_object_block(obj, "server")) {
      if (auto port = scan::find_port_number(*server)) {
        w.port = to_port(*port);
        fields.push_back("server.port");
      }
      if (auto host = scan::find_quoted_value(*server, "host")) {
        w.host = std::string(*host);
        fields.push_back("server.host");
      }
      if (auto proxy = scan::find_object_block(*server, "proxy")) {
        for (const auto& [key, value] : scan::parse_object_entries(*proxy)) {
          std::optional<std::string_view> target = scan::find_quoted_value(value, "target");
          // The short form names the target alone: '/api': 'http://localhost:8080'.
          if (!target && !value.starts_with('{') && value.find("://") != std::string::npos) target = value;
          if (!target) continue;
          // Vite sends the prefix on unless a rewrite function takes it off:
          // written as a function, the rewrite is the usual strip of the
          // prefix; without one the prefix stays.
          std::optional<bool> rewrite = scan::find_bool_value(value, "rewrite");
          if (!rewrite) rewrite = text::contains(value, "rewrite:") || text::contains(value, "\"rewrite\":");
          // Proxy keys are paths; most already begin with the slash.
          std::string path = key.starts_with('/') ? key : "/" + key;
          // A WebSocket entry stays one: without `ws` its upgrades would not
          // be passed on.
          const bool ws = flag_is_set(value, "ws");
          w.proxy_lines.push_back(fmt::format("    {{ path: '{}', target: '{}', rewrite: {}{} }}", q(path), q(*target),
                                              *rewrite ? "true" : "false", ws ? ", ws: true" : ""));
        }
        fields.push_back("server.proxy");
      }
    }
    if (auto resolve = scan::find_object_block(obj, "resolve")) {
      if (auto alias = scan::find_object_block(*resolve, "alias")) {
        std::size_t added = add_alias_lines(*alias, w, warnings);
        // One report line for each alias written, so an alias block whose entries were all left
        // out adds none.
        for (std::size_t i = 0; i < added; ++i) fields.push_back("resolve.alias");
      }
    }
    if (auto build = scan::find_object_block(obj, "build")) {
      if (auto out_dir = scan::find_quoted_value(*build, "outDir")) {
        warnings.push_back(fmt::format("Vite `build.outDir` '{}' — Vornel uses `outDir` in config", *out_dir));
        fields.push_back("build.outDir");
      }
    }
    if (auto plugins = scan::find_array_block(obj, "plugins")) {
      w.plugins = scan::extract_plugin_names(*plugins);
      fields.push_back("plugins");
    }
  }
  report.config_text = generate_text(w);
  if (fields.empty()) {
    warnings.push_back("No configurable fields were found in the Vite config. A default Vornel config was generated.");
  }
}

// Unlike in the Vite mapping, the lookups start from the whole file text and no config object is
// singled out first. The entry falls back to a default and is reported in either case.
void map_webpack(std::string_view text, MigrationReport& report) {
  Working w;
  auto& fields = report.migrated_fields;
  auto& warnings = report.warnings;
  std::string_view entry = scan::find_quoted_value(text, "entry").value_or("./src/index.tsx");
  fields.push_back("entry");
  // The default doubles as the mark of no output path found: only another value gives the warning.
  // The outDir line is written into the config in both cases.
  std::string out_dir = ".vornel";
  if (auto output = scan::find_object_block(text, "output")) {
    if (auto path = scan::find_quoted_value(*output, "path")) out_dir = std::string(*path);
  }
  if (out_dir != ".vornel") warnings.push_back(fmt::format("Webpack `output.path` '{}' mapped to Vornel `outDir`", out_dir));
  if (auto dev = scan::find_object_block(text, "devServer")) {
    if (auto port = scan::find_port_number(*dev)) w.port = to_port(*port);
    if (auto host = scan::find_quoted_value(*dev, "host")) w.host = std::string(*host);
    fields.push_back("devServer.port");
    fields.push_back("devServer.host");
  }
  if (auto resolve = scan::find_object_block(text, "resolve")) {
    if (auto alias = scan::find_object_block(*resolve, "alias")) {
      add_alias_lines(*alias, w, warnings);
      fields.push_back("resolve.alias");
    }
  }
  if (text::contains(text, "sass-loader") || text::contains(text, "scss")) {
    warnings.push_back("Sass/SCSS detected in webpack config — Vornel handles .scss/.sass natively");
  }
  if (text::contains(text, "postcss-loader")) {
    warnings.push_back("PostCSS detected in webpack config — Vornel has built-in PostCSS support");
  }
  if (text::contains(text, "HtmlWebpackPlugin")) {
    fields.push_back("html plugin (HtmlWebpackPlugin → built-in HTML processing)");
  }
  if (text::contains(text, "MiniCssExtractPlugin")) {
    fields.push_back("css extract (MiniCssExtractPlugin → built-in CSS extraction)");
  }
  if (text::contains(text, "DefinePlugin")) {
    warnings.push_back("webpack DefinePlugin detected — use Vornel's env injection (import.meta.env.*) instead");
  }
  while (entry.starts_with("./")) entry.remove_prefix(2);
  // The loop has taken off each leading `./`, so the default `./src/index.tsx` is written as
  // `src/index.tsx`.
  w.entry = std::string(entry);
  w.out_dir = out_dir;
  report.config_text = generate_text(w);
}

// Head and dev server block shared by the fixed-text mappings. They are passed to fmt as
// arguments, so their braces stay single, while literal braces in the format strings are doubled.
constexpr std::string_view kFixedHead = "import { defineConfig } from 'vornel';\n\nexport default defineConfig({\n";
constexpr std::string_view kFixedDevServer = "  devServer: {\n    port: 3000,\n    hmr: true,\n  },\n";

// The text is searched only for warnings; the generated config is the same for any input.
void map_cra(std::string_view text, MigrationReport& report) {
  report.migrated_fields.push_back("entry (CRA uses src/index.tsx)");
  if (text::contains(text, "rewireCss") || text::contains(text, "sass")) {
    report.warnings.push_back("CSS overrides detected — Vornel handles Sass/SCSS natively");
  }
  if (text::contains(text, "rewireWebpack") || text::contains(text, "webpack")) {
    report.warnings.push_back("Webpack overrides detected — review if equivalent Vornel config is needed");
  }
  report.config_text = fmt::format("{}  entry: ['src/index.tsx'],\n  framework: 'react',\n{}}});\n", kFixedHead,
                                   kFixedDevServer);
}

// Here too the searches only add warnings. They match plain words anywhere in the file, so a
// mention in a comment counts as well.
void map_next(std::string_view text, MigrationReport& report) {
  report.migrated_fields.push_back("framework (Next.js → React adapter)");
  auto& warnings = report.warnings;
  if (text::contains(text, "images")) {
    warnings.push_back("Next.js `images` config — use Vornel's `image` config field instead");
  }
  if (text::contains(text, "rewrites")) {
    warnings.push_back("Next.js `rewrites` — configure as proxy rules in Vornel's devServer");
  }
  if (text::contains(text, "redirects")) warnings.push_back("Next.js `redirects` — handle at your server/edge level");
  if (text::contains(text, "experimental") && text::contains(text, "appDir")) {
    warnings.push_back("Next.js App Router detected — use Vornel's Next.js adapter");
  }
  report.config_text = fmt::format(
      "{}  entry: ['src/app/root.tsx'],\n  framework: 'react',\n{}"
      "  // Next.js adapter handles SSR, API routes, and App/Pages router\n"
      "  plugins: ['@vornel/adapter-next'],\n}});\n",
      kFixedHead, kFixedDevServer);
}

// Keeps the existing configuration as `backup` without ever replacing an
// existing backup: a hard link when the file system has them, else an
// exclusively created copy.
Status keep_backup(const stdfs::path& config, const stdfs::path& backup) {
  // Makes a second name for the same file, and fails if the backup name is taken, with no gap
  // between test and creation. Both names share one content, so the write that follows has to put
  // a new file in place; writing into the old one would change the backup too.
  if (::link(config.c_str(), backup.c_str()) == 0) return {};
  int err = errno;
  if (err == EEXIST) return failf("{} already exists", backup.filename().string());
  VORNEL_TRY(old, fs::read_file(config));
  int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return failf("Failed to write {}: {}", backup.string(), std::strerror(errno));
  auto written = fs::write_all(fd, old);
  // Closing can report a late write error, so it counts as a failure, but an earlier write error
  // is kept.
  if (::close(fd) != 0 && written) written = fail(std::strerror(errno));
  // A partly written backup is removed: left there, it would look complete and stop the next run,
  // which refuses to go on when a backup exists.
  if (!written) {
    std::error_code ec;
    stdfs::remove(backup, ec);
    return failf("Failed to write {}: {}", backup.string(), written.error().message());
  }
  return {};
}

}  // namespace

Result<MigrationReport> migrate_config(const stdfs::path& dir) {
  const Candidate* found = nullptr;
  for (const auto& c : kCandidates) {
    // The first hit ends the search, even when it then cannot be read: the read error is returned
    // and no later candidate is tried.
    if (entry_exists(dir / c.file)) {
      found = &c;
      break;
    }
  }
  if (!found) return fail(std::string(kNoSource));
  VORNEL_TRY(text, config::read_text_file(dir / found->file));
  MigrationReport report;
  report.source = fmt::format("{} ({})", tool_name(found->tool), found->file);
  switch (found->tool) {
    case SourceTool::Vite: map_vite(text, report); break;
    case SourceTool::Webpack: map_webpack(text, report); break;
    case SourceTool::Cra: map_cra(text, report); break;
    case SourceTool::Next: map_next(text, report); break;
  }
  return report;
}

Status run_migrate_command(bool dry_run, const stdfs::path& dir, const Print& print) {
  print("\n  \x1b[36mvornel migrate\x1b[0m — migrating config to Vornel\n\n");
  // The new text is complete before any file is touched, so a source that cannot be read leaves
  // the directory as it was.
  auto migrated = migrate_config(dir);
  if (!migrated) {
    print(fmt::format("\n  \x1b[31m✗\x1b[0m {}\n\n", migrated.error().message()));
    print(
        "  \x1b[90mSupported: vite.config.{ts,js,mjs}, webpack.config.{ts,js,cjs,mjs}, config-overrides.js, "
        "next.config.{ts,js,mjs}\x1b[0m\n\n");
    return std::unexpected(std::move(migrated).error());
  }
  const MigrationReport& report = *migrated;
  print(fmt::format("  \x1b[90mSource:\x1b[0m detected {}\n\n", report.source));
  if (!report.migrated_fields.empty()) {
    print("  \x1b[32mMigrated fields:\x1b[0m\n");
    for (const auto& f : report.migrated_fields) print(fmt::format("    • {}\n", f));
  }
  if (!report.warnings.empty()) {
    print("\n  \x1b[33mWarnings:\x1b[0m\n");
    for (const auto& w : report.warnings) print(fmt::format("    • {}\n", w));
  }
  // Returns before the check for an existing config, so a dry run works even where an old backup
  // blocks the real one.
  if (dry_run) {
    print("\n  \x1b[90mDry run — no files written\x1b[0m\n");
    print("\n  \x1b[1mGenerated vornel.config.ts:\x1b[0m\n\n");
    print(report.config_text + "\n");
    return {};
  }
  const stdfs::path target = dir / "vornel.config.ts";
  const stdfs::path backup = dir / "vornel.config.ts.bak";
  if (entry_exists(target)) {
    // Tested ahead of keep_backup so that the user gets a hint along with the error; keep_backup
    // still refuses if the name appears in between.
    if (entry_exists(backup)) {
      print("\n  \x1b[31m✗\x1b[0m vornel.config.ts.bak already exists — vornel.config.ts left as it is\n");
      print("  \x1b[90mRun `vornel migrate --dry-run` to see the generated config\x1b[0m\n\n");
      return fail("vornel.config.ts.bak already exists; not replacing vornel.config.ts");
    }
    VORNEL_CHECK(keep_backup(target, backup));
    print("\n  \x1b[90mPrevious vornel.config.ts kept as vornel.config.ts.bak\x1b[0m\n");
  }
  VORNEL_CHECK(fs::write_file_atomic(target, report.config_text));
  print("\n  \x1b[32m✓\x1b[0m Written to vornel.config.ts\n\n");
  print("  \x1b[90mNext: update package.json scripts to use `vornel dev` / `vornel build`\x1b[0m\n\n");
  return {};
}

}  // namespace vornel::cli
