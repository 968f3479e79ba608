/*
 * Sets a directory up for vornel: stops if a config file is already there, detects the project,
 * shows what it found, asks for confirmation and then writes. Detection yields one ProjectInfo
 * that drives the printed summary, the generated config, the index.html page and the closing
 * commands. The files to be edited are read before the first write and handed to the update
 * helpers as text, so a read failure leaves the directory untouched. A failed write ends the run,
 * and what was written before it stays in place.
 */
#include "cli/init_command.hpp"

#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/package_json.hpp"
#include "config/discovery.hpp"
#include "engine/html.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

// Command prefixes for the closing hints: for npm they print as `npm install vornel` and `npx
// vornel dev`.
struct NextSteps {
  std::string_view install, run;
};

NextSteps next_steps(PackageManager pm) {
  switch (pm) {
    case PackageManager::Yarn: return {"yarn", "yarn"};
    case PackageManager::Pnpm: return {"pnpm install", "pnpm"};
    case PackageManager::Bun: return {"bun install", "bun"};
    case PackageManager::Npm: break;
  }
  return {"npm install", "npx"};
}

// The page title: the name of the directory, "My App" when it has none.
std::string page_title(const stdfs::path& dir) {
  std::error_code ec;
  // The filename of a path such as "." is only ".", so it is resolved first to get the real folder
  // name. A file system root has an empty filename and falls back to "My App".
  stdfs::path canonical = stdfs::canonical(dir, ec);
  if (ec) return "My App";
  std::string name = canonical.filename().string();
  if (name.empty()) return "My App";
  if (!text::valid_utf8(name)) {
    // Lossy: each byte that is not part of valid UTF-8 becomes U+FFFD.
    std::string lossy;
    std::size_t pos = 0;
    while (pos < name.size()) text::append_utf8(lossy, text::next_code_point(name, pos));
    name = std::move(lossy);
  }
  return name;
}

// What the command edits, read before it writes anything: a file that is
// there and cannot be read (a directory, a FIFO, no permission) stops the
// command with nothing written, so that running it again needs no --force.
struct EditedFiles {
  // Nothing held means the file was not there; an empty string means it was there and empty. Only
  // the package.json step tells these apart.
  std::optional<std::string> package_json, gitignore;
};

Result<EditedFiles> read_edited_files(const stdfs::path& dir) {
  EditedFiles files;
  if (const stdfs::path path = dir / "package.json"; path_exists(path)) {
    VORNEL_TRY(text, config::read_text_file(path));
    files.package_json = std::move(text);
  }
  if (const stdfs::path path = dir / ".gitignore"; path_exists(path)) {
    // Read as bytes: a file that is not UTF-8 is extended, never replaced.
    VORNEL_TRY(text, fs::read_file(path));
    files.gitignore = std::move(text);
  }
  return files;
}

// A missing package.json is passed over, not created. No result from with_scripts means nothing is
// written or printed, and the command still goes on.
Status update_scripts(const stdfs::path& dir, const std::optional<std::string>& text, const Print& print) {
  if (!text) return {};
  auto updated = with_scripts(*text, {{"dev", "vornel dev"}, {"build", "vornel build"}, {"preview", "vornel preview"}});
  if (!updated) return {};
  VORNEL_CHECK(fs::write_file_atomic(dir / "package.json", *updated));
  print("  \x1b[32m✓\x1b[0m Updated package.json scripts\n");
  return {};
}

Status update_gitignore(const stdfs::path& dir, const std::optional<std::string>& existing, const Print& print) {
  std::string text = existing.value_or(std::string());
  const std::string before = text;
  for (std::string_view line : {".vornel/", "vornel-env.d.ts"}) {
    if (text::contains(text, line)) continue;
    // Ends an unfinished last line first: `dist` without a newline would otherwise merge with the
    // first entry into `dist.vornel/`.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text += line;
    text.push_back('\n');
  }
  // Unchanged text skips the write and the message, so a repeated run leaves the file alone.
  if (text == before) return {};
  VORNEL_CHECK(fs::write_file_atomic(dir / ".gitignore", text));
  print("  \x1b[32m✓\x1b[0m Updated .gitignore\n");
  return {};
}

}  // namespace

std::string_view init_framework_value(DetectedFramework detected) {
  using F = DetectedFramework;
  switch (detected) {
    case F::React:
    case F::Next:
    case F::Remix:
    case F::Tanstack: return "react";
    case F::Vue:
    case F::Nuxt: return "vue";
    case F::Svelte: return "svelte";
    case F::Solid: return "solid";
    default: return "auto";
  }
}

std::string render_init_config(const ProjectInfo& info, std::string_view framework) {
  std::string out = "import { defineConfig } from 'vornel';\n\nexport default defineConfig({\n";
  out += fmt::format("  entry: ['{}'],\n", text::js_single_quoted_body(info.entry));
  out += fmt::format("  framework: '{}',\n", text::js_single_quoted_body(framework));
  if (info.css == CssTool::Unocss) out += "  plugins: [\"@unocss/plugin-vornel\"],\n";
  std::string body;
  switch (info.css) {
    case CssTool::Tailwind: body = "  // Tailwind CSS: PostCSS plugin handles processing\n"; break;
    case CssTool::PandaCss: body = "  // Panda CSS: uses build-time codegen\n"; break;
    case CssTool::VanillaExtract: body = "  // Vanilla Extract: .css.ts files processed at build time\n"; break;
    default: break;
  }
  body += "  devServer: {\n    port: 3000,\n    hmr: true,\n  },\n";
  while (body.ends_with(",\n")) body.resize(body.size() - 2);
  // The trimmed body ends in `  }` without comma or newline, so the closing line joins it and the
  // file ends in `  }});`.
  out += body;
  out += "});\n";
  return out;
}

Status run_init_command(const InitOptions& options, const stdfs::path& dir, const Print& print,
                        const Confirm& confirm) {
  // Any of the four names stops the run, and does so as a success, before anything is detected or
  // written. Force skips this stop.
  for (std::string_view name : {"vornel.config.ts", "vornel.config.js", "vornel.config.json", "vornel.json"}) {
    if (path_exists(dir / name) && !options.force) {
      print("\n  \x1b[33mvornel config already exists\x1b[0m\n\n");
      print("  Use \x1b[36mvornel init --force\x1b[0m to overwrite\n\n");
      return {};
    }
  }
  const ProjectInfo info = detect_project(dir);
  // This text is for the summary, `framework` further down is for the file: a detected Next
  // project is listed by its framework_name but configured as `react`. A framework given in the
  // options is used as it is in both.
  const std::string shown = options.framework ? *options.framework : std::string(framework_name(info.framework));
  print("\n  \x1b[36mvornel init\x1b[0m — adding Vornel to your project\n\n");
  print("  \x1b[90mDetected:\x1b[0m\n");
  print(fmt::format("    Framework:      {}\n", shown));
  print(fmt::format("    TypeScript:     {}\n", info.typescript ? "yes" : "no"));
  print(fmt::format("    CSS:            {}\n", css_tool_name(info.css)));
  print(fmt::format("    Package mgr:    {}\n", package_manager_name(info.package_manager)));
  print(fmt::format("    Build tool:     {}\n", build_tool_name(info.build_tool)));
  print(fmt::format("    Entry:          {}\n", info.entry));
  print("\n");

  if (confirm && !options.force) {
    // Only a plain yes goes on: a cancelled or failed prompt writes nothing.
    auto answer = confirm("Proceed with these settings?", true);
    if (!answer || !*answer) {
      print("\n  \x1b[33mCancelled.\x1b[0m\n\n");
      return {};
    }
  }

  const std::string framework =
      options.framework ? *options.framework : std::string(init_framework_value(info.framework));
  VORNEL_TRY(edited, read_edited_files(dir));
  // The config is the first file written, so if a later step fails, the next run stops at the
  // existing-file check above unless force is set.
  VORNEL_CHECK(fs::write_file_atomic(dir / "vornel.config.ts", render_init_config(info, framework)));
  print("  \x1b[32m✓\x1b[0m Created vornel.config.ts\n");

  VORNEL_CHECK(update_scripts(dir, edited.package_json, print));
  VORNEL_CHECK(update_gitignore(dir, edited.gitignore, print));

  if (!path_exists(dir / ".env")) {
    VORNEL_CHECK(fs::write_file_atomic(dir / ".env", "# Vornel environment variables\nVORNEL_APP_NAME=My App\n"));
    print("  \x1b[32m✓\x1b[0m Created .env\n");
  }
  if (!path_exists(dir / "index.html")) {
    // The title comes from a folder name, which may hold `&` or `<`, so it is escaped before it
    // goes into the HTML.
    std::string page = engine::render_default_index_html(info.entry, text::html_escape(page_title(dir)));
    VORNEL_CHECK(fs::write_file_atomic(dir / "index.html", page));
    print("  \x1b[32m✓\x1b[0m Created index.html\n");
  }

  const NextSteps steps = next_steps(info.package_manager);
  print("\n  \x1b[90mNext steps:\x1b[0m\n");
  print(fmt::format("    {} vornel\n", steps.install));
  print(fmt::format("    {} vornel dev\n\n", steps.run));
  return {};
}

}  // namespace vornel::cli
