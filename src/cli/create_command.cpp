/*
 * Turns a template key and a project name into a small set of files and writes them into a new
 * directory. Key and name come from the wizard when no template was given and prompts exist,
 * otherwise from the arguments, with project detection standing in for a missing key. Both ways
 * meet at one check of the target directory, which has to come before the first write. The file
 * contents are then built in memory from the key and the escaped name, and written one after
 * another.
 */
#include "cli/create_command.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "cli/project_detect.hpp"
#include "engine/html.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

// The starter for react and for any key that starter() does not list, such as next and tanstack.
// It has no ${project_name} marker, so the replacement in template_files leaves it as it is.
constexpr std::string_view kReactStarter =
    "// React template\n"
    "function App() {\n"
    "  return React.createElement(\"h1\", null, \"Hello from Vornel!\");\n"
    "}\n"
    "\n"
    "const root = document.getElementById(\"root\");\n"
    "if (root) {\n"
    "  root.innerHTML = \"\";\n"
    "  const h1 = document.createElement(\"h1\");\n"
    "  h1.textContent = \"Hello from Vornel!\";\n"
    "  h1.style.color = \"#6366f1\";\n"
    "  root.appendChild(h1);\n"
    "}\n"
    "export default App;\n";

// The DOM starter of the framework-less templates; `heading` is the opening
// tag of the title element.
std::string dom_starter(std::string_view comment, std::string_view heading) {
  // fmt turns doubled braces into single ones, so `{}${{project_name}}` comes out as the heading
  // tag followed by ${project_name}. For vanilla that is `<h1>${project_name}</h1>`.
  // template_files replaces the marker before the file is written, so it is not an expression of
  // the generated script.
  return fmt::format(
      "// {} template\n"
      "const root = document.getElementById(\"root\");\n"
      "if (root) {{\n"
      "  root.innerHTML = `{}${{project_name}}</h1>`;\n"
      "}}\n"
      "export default {{}};\n",
      comment, heading);
}

std::string starter(std::string_view key) {
  if (key == "vue") return dom_starter("Vue", "<h1 style=\"color:#6366f1;\">");
  if (key == "svelte") return dom_starter("Svelte", "<h1 style=\"color:#ff3e00;\">");
  if (key == "solid") return dom_starter("Solid", "<h1 style=\"color:#2c4f7c;\">");
  if (key == "vanilla") return dom_starter("Vanilla", "<h1>");
  return std::string(kReactStarter);
}

// Keys other than vue, solid and svelte are written as framework 'react'; next, for example, gives
// 'react' plus an empty plugins list.
std::string config_text(std::string_view key) {
  std::string_view framework = "react";
  if (key == "vue" || key == "solid" || key == "svelte") framework = key;
  std::string out = "import { defineConfig } from 'vornel';\n\nexport default defineConfig({\n";
  out += "  entry: ['src/index.tsx'],\n";
  out += fmt::format("  framework: '{}',\n", framework);
  out += "  devServer: {\n    port: 3000,\n    hmr: true,\n  },\n";
  if (key == "next") out += "  plugins: [],\n";
  out += "});\n";
  return out;
}

using text::replace_all;

// `codes` may hold several escape sequences in a row, since the one reset at the end clears them
// all.
std::string styled(bool colour, std::string_view word, std::string_view codes) {
  if (!colour) return std::string(word);
  return fmt::format("{}{}\x1b[0m", codes, word);
}

struct Choice {
  std::string_view item, key;
};
// The row order here is the menu order, and run_wizard uses the selected row as an index into this
// array. Reordering or adding entries needs no change elsewhere in the wizard.
constexpr std::array<Choice, 7> kFrameworks = {{
    {"React", "react"},
    {"Vue", "vue"},
    {"Svelte", "svelte"},
    {"Solid", "solid"},
    {"Next.js (React adapter)", "next"},
    {"TanStack Router (React adapter)", "tanstack"},
    {"Vanilla (no framework)", "vanilla"},
}};

// After a cancelled wizard name and key are already filled in, so the caller has to test proceed
// before using them.
struct WizardAnswer {
  bool proceed = false;
  std::string name, key;
};

// A name given on the command line does not skip the question; it becomes the default offered in
// place of my-app.
Result<WizardAnswer> run_wizard(const std::optional<std::string>& name, const Print& print, const Prompts& prompts) {
  print(fmt::format("\n  {} Vornel Create Wizard\n\n", styled(prompts.colour, "vornel create", "\x1b[36m\x1b[1m")));
  WizardAnswer answer;
  const std::string default_name = name ? *name : "my-app";
  VORNEL_TRY(typed, prompts.text("Project name", default_name));
  answer.name = typed.empty() ? default_name : typed;
  std::vector<std::string> items;
  for (const auto& f : kFrameworks) items.emplace_back(f.item);
  VORNEL_TRY(row, prompts.select("Select framework", items, 0));
  // `items` was filled in table order, so the row fits both lists; at() throws on a row outside
  // the table instead of reading past it.
  answer.key = std::string(kFrameworks.at(row).key);
  VORNEL_TRY(typescript, prompts.confirm("Use TypeScript?", true));
  const std::vector<std::string> css = {"None (plain CSS)", "Tailwind CSS", "UnoCSS", "Panda CSS", "Vanilla Extract"};
  VORNEL_CHECK(prompts.select("CSS framework", css, 0));
  const std::vector<std::string> managers = {"npm", "yarn", "pnpm", "bun"};
  VORNEL_CHECK(prompts.select("Package manager", managers, 0));
  print(fmt::format("\n  {} Project will be created with:\n", styled(prompts.colour, "Summary", "\x1b[2m")));
  print(fmt::format("    Name:       {}\n", answer.name));
  print(fmt::format("    Framework:  {}\n", answer.key));
  print(fmt::format("    TypeScript: {}\n", typescript ? "yes" : "no"));
  print("\n");
  VORNEL_TRY(proceed, prompts.confirm("Proceed?", true));
  // Declining is an ordinary result, not an error: the command then returns success and writes
  // nothing.
  if (!proceed) {
    print(fmt::format("\n  {}\n\n", styled(prompts.colour, "Cancelled.", "\x1b[2m")));
    return answer;
  }
  answer.proceed = true;
  return answer;
}

}  // namespace

std::vector<TemplateFile> template_files(std::string_view key, std::string_view name) {
  // The name goes in as a JSON value rather than as pasted text, which leaves its quoting to the
  // JSON writer.
  json::Value package = json::Object{
      {"name", std::string(name)},
      {"scripts", json::Object{{"build", "vornel build"}, {"dev", "vornel dev"}, {"preview", "vornel preview"}}},
      {"version", "0.1.0"},
  };
  // The name lands in HTML twice: the page title and the heading that the
  // starter puts into innerHTML from a template literal.
  const std::string heading = template_literal_escaped(text::html_escape(name));
  // Only the starter has its marker replaced. The `${name}` in src/utils.ts belongs to the
  // generated program and is written out unchanged.
  return {
      {"package.json", json::write_pretty(package)},
      {"vornel.config.ts", config_text(key)},
      {".env", "# Vornel environment variables\nVORNEL_APP_NAME=My App\nVORNEL_API_URL=http://localhost:8080\n"},
      {".env.local", "# Local environment variables (not committed)\nVORNEL_API_URL=http://localhost:3000\n"},
      {"index.html", engine::render_default_index_html("src/index.tsx", text::html_escape(name))},
      {"src/index.tsx", replace_all(starter(key), "${project_name}", heading)},
      {"src/utils.ts", "export function greet(name: string): string {\n  return `Hello, ${name}!`;\n}\n"},
      {".gitignore", ".vornel/\ntarget/\nnode_modules/\n.env.local\nvornel-env.d.ts\n"},
  };
}

Status run_create_command(const std::optional<std::string>& template_key, const std::optional<std::string>& name,
                          const stdfs::path& base, const Print& print, const Prompts& prompts) {
  std::string project;
  std::string key;
  if (!template_key && prompts) {
    VORNEL_TRY(answer, run_wizard(name, print, prompts));
    if (!answer.proceed) return {};
    project = std::move(answer.name);
    key = std::move(answer.key);
  } else {
    project = name ? *name : "my-app";
    // Detection looks at the base directory, not at the new project directory, which does not
    // exist yet.
    key = template_key ? *template_key : std::string(framework_name(detect_project(base).framework));
  }

  const stdfs::path dir = base / project;
  std::error_code ec;
  // An empty name would make `dir` the base directory itself, so it is refused here too.
  // symlink_status does not follow links, so a dangling link with the project's name also counts
  // as taken.
  if (project.empty() || stdfs::exists(stdfs::symlink_status(dir, ec))) {
    print(fmt::format("\n  \x1b[31mError\x1b[0m Directory '{}' already exists\n\n", project));
    return failf("Directory '{}' already exists", project);
  }
  // Creating src creates the project directory with it, so the loop below can write both the
  // top-level files and those in src.
  VORNEL_CHECK(fs::create_dirs(dir / "src"));
  for (const auto& file : template_files(key, project)) VORNEL_CHECK(fs::write_file(dir / file.path, file.content));
  print(fmt::format("\n  \x1b[32m✓\x1b[0m Created {} project: {}\n\n", key, project));
  print(fmt::format("  \x1b[90mcd {} && vornel dev\x1b[0m\n\n", project));
  return {};
}

}  // namespace vornel::cli
