/*
 * Finds, reads and parses the project's configuration, and locates its app directory. A script
 * file is never executed: its object literal is cut out of the text, rewritten as JSON and given
 * to the same parser as a JSON file. load_config does this plainly, with defaults when no file
 * exists; load_command_config adds checks on the root, errors that name the file, and a canonical
 * root in the result. Files are read through read_text_file, which accepts only regular files
 * holding valid UTF-8.
 */
#include "config/discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/code_frame.hpp"
#include "platform/fd_read.hpp"
#include "platform/text.hpp"

namespace vornel::config {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kNoObject = "Could not find config object in vornel.config.ts/js";

// ENOENT, for example, reads "No such file or directory (os error 2)" on Linux.
std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

bool is_dir(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

bool is_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The object literal from `open` (a "{") to its matching "}", or empty.
std::string_view cut_object(std::string_view text, std::size_t open) {
  // Braces count only outside quotes. In `{a: {b: 1}} x` the depth goes 1, 2, 1, 0, and the cut
  // ends at the brace that brings it to 0.
  int depth = 0;
  char quote = 0;
  bool escape = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (escape) {
      escape = false;
      continue;
    }
    // The character after a backslash is skipped, so an escaped quote does not end the string.
    if (c == '\\') {
      escape = true;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return text.substr(open, i - open + 1);
    }
  }
  return {};
}

// Turns an object literal into JSON text: quotes unified to double quotes,
// comments, carriage returns and trailing commas dropped, identifier keys
// quoted. Everything else is copied.
std::string to_json(std::string_view obj) {
  std::string out;
  out.reserve(obj.size() + obj.size() / 8);
  char quote = 0;
  bool escape = false;
  const std::size_t n = obj.size();
  std::size_t i = 0;
  while (i < n) {
    char c = obj[i];
    // The backslash is already in the output; its partner is copied unexamined so that `\"` cannot
    // close the string.
    if (escape) {
      out.push_back(c);
      escape = false;
      ++i;
      continue;
    }
    if (quote) {
      if (c == '\\' && i + 1 < n && (obj[i + 1] == '\'' || obj[i + 1] == '`')) {
        // JSON has no escape for these; the character stands for itself.
        out.push_back(obj[i + 1]);
        i += 2;
        continue;
      }
      if (c == '\\') {
        out.push_back(c);
        escape = true;
      } else if (c == quote) {
        out.push_back('"');
        quote = 0;
      } else if (c == '\r') {
        // dropped
      } else if (c == '"') {
        // A double quote inside a single-quoted or backtick string must be escaped once the
        // delimiters become double quotes: `'say "hi"'` turns into `"say \"hi\""`.
        out += "\\\"";
      } else {
        out.push_back(c);
      }
      ++i;
      continue;
    }
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      out.push_back('"');
      quote = c;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && obj[i + 1] == '/') {
      std::size_t nl = obj.find('\n', i + 2);
      // Stops at the newline rather than after it, so the line break is still copied. An
      // unterminated comment runs to the end of the text.
      i = nl == std::string_view::npos ? n : nl;
      continue;
    }
    if (c == '/' && i + 1 < n && obj[i + 1] == '*') {
      std::size_t end = obj.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    if (c == ',') {
      // Looks past blanks for a closing bracket: `[1, ]` becomes `[1 ]`, while the comma in `[1,
      // 2]` stays.
      std::size_t j = i + 1;
      while (j < n && is_blank(obj[j])) ++j;
      if (j < n && (obj[j] == ']' || obj[j] == '}')) {
        ++i;
        continue;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    if (is_ident_start(static_cast<unsigned char>(c))) {
      std::size_t end = i + 1;
      while (end < n && is_ident_char(static_cast<unsigned char>(obj[end]))) ++end;
      std::size_t j = end;
      while (j < n && is_blank(obj[j])) ++j;
      // Only a run followed by a colon is quoted: `port: 3000` becomes `"port": 3000`, and `true`
      // is copied as it is.
      if (j < n && obj[j] == ':') {
        out.push_back('"');
        out.append(obj.substr(i, end - i));
        out.push_back('"');
      } else {
        // Not a key: every suffix of the run is not one either.
        out.append(obj.substr(i, end - i));
      }
      i = end;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

// Relies on the first three entries of kConfigFileNames being the script names; reordering that
// table changes which parser a file gets.
bool is_script_config_name(std::string_view file_name) {
  return file_name == kConfigFileNames[0] || file_name == kConfigFileNames[1] || file_name == kConfigFileNames[2];
}

std::optional<stdfs::path> find_config_file(const stdfs::path& dir) {
  // Table order is the precedence: with several configuration files in one directory, the first
  // name listed wins.
  for (auto name : kConfigFileNames) {
    stdfs::path p = dir / stdfs::path(name);
    std::error_code ec;
    if (stdfs::exists(p, ec)) return p;
  }
  return std::nullopt;
}

Result<std::string> read_text_file(const stdfs::path& path) {
  // Regular files only, and never waiting for a FIFO's writer: a FIFO named
  // .env or a link to a device is an error, not a hang or an endless read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error(errno));
  struct stat st{};
  // errno is saved at once, because close() below may overwrite it.
  const int stat_err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (stat_err || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (stat_err) return fail(os_error(stat_err));
    if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
    return fail("not a regular file");
  }
  std::string data;
  int err = fs::read_to_end(fd, data);
  ::close(fd);
  if (err) return fail(os_error(err));
  if (!text::valid_utf8(data)) return fail("stream did not contain valid UTF-8");
  return data;
}

Result<std::string> script_object_json(std::string_view text) {
  std::string_view t = text::trim_white_space(text);
  // Starting from the marker skips earlier braces. In `import { defineConfig } from "x"` the first
  // hit lies after the import's own brace, so the next `{` found is a later one. With no marker at
  // all, the search starts at the beginning of the text.
  std::size_t pos = t.find("defineConfig");
  if (pos == std::string_view::npos) pos = t.find("export default");
  if (pos == std::string_view::npos) pos = t.find("module.exports");
  if (pos == std::string_view::npos) pos = 0;
  std::size_t open = t.find('{', pos);
  if (open == std::string_view::npos) return fail(std::string(kNoObject));
  // A brace without a match gives an empty cut and so empty JSON text, which is left for the
  // caller's parser to judge.
  return to_json(cut_object(t, open));
}

Result<VornelConfig> load_config_from_script(std::string_view text) {
  VORNEL_TRY(json_text, script_object_json(text));
  auto c = parse_config_json(json_text);
  if (!c) return failf("Failed to parse vornel.config.ts/js: {}", c.error().message());
  return c;
}

Result<VornelConfig> load_config(const stdfs::path& root) {
  auto found = find_config_file(root);
  if (!found) return default_config(root);
  VORNEL_TRY(text, read_text_file(*found));
  if (is_script_config_name(found->filename().string())) return load_config_from_script(text);
  return parse_config_json(text);
}

namespace {

// A configuration file that cannot be read or parsed, named as the user gave
// or would write it; a JSON reading error also gets its code frame.
Error config_file_error(Error error, std::string_view verb, const stdfs::path& file, const std::string* text) {
  std::string shown = file.lexically_normal().generic_string();
  // Scripts get no code frame: their error positions refer to the rewritten JSON, not to the text
  // the user wrote. Read errors pass a null `text` and skip it as well.
  if (text && !is_script_config_name(file.filename().string())) {
    if (auto spot = json::error_spot(error.message(), *text)) {
      // Both strings are built before `error` is moved from below.
      std::string what = error.message().substr(0, spot->suffix);
      std::string frame = code_frame::describe(shown, *text, spot->offset, spot->offset, what);
      Error named = std::move(error).context(fmt::format("Failed to {} the configuration file {}", verb, shown));
      named.caused_by(std::move(frame));
      return named;
    }
  }
  return std::move(error).context(fmt::format("Failed to {} the configuration file {}", verb, shown));
}

}  // namespace

Result<VornelConfig> load_command_config(const std::optional<stdfs::path>& root,
                                         const std::optional<stdfs::path>& config_file) {
  stdfs::path project_root = root ? *root : stdfs::path(".");
  // A root that is not there would silently run on nothing (and a later step
  // could take the current directory's state for it).
  if (root) {
    std::error_code ec;
    // The error_code form does not throw; a path whose status cannot be determined also ends in
    // the first message.
    auto st = stdfs::status(*root, ec);
    if (!stdfs::exists(st)) return failf("The project root {} does not exist", root->string());
    if (!stdfs::is_directory(st)) return failf("The project root {} is not a directory", root->string());
  }
  VornelConfig config;
  if (config_file) {
    auto text = read_text_file(*config_file);
    if (!text) return fail(config_file_error(std::move(text).error(), "read", *config_file, nullptr));
    auto parsed = parse_config_json(*text);
    if (!parsed) return fail(config_file_error(std::move(parsed).error(), "parse", *config_file, &*text));
    config = std::move(*parsed);
  } else if (auto found = find_config_file(project_root)) {
    auto text = read_text_file(*found);
    if (!text) return fail(config_file_error(std::move(text).error(), "read", *found, nullptr));
    auto loaded = is_script_config_name(found->filename().string()) ? load_config_from_script(*text)
                                                                     : parse_config_json(*text);
    if (!loaded) return fail(config_file_error(std::move(loaded).error(), "parse", *found, &*text));
    config = std::move(*loaded);
  } else {
    // No file was found, so this normally returns the defaults, with the entry detected under the
    // project root.
    VORNEL_TRY(loaded, load_config(project_root));
    config = std::move(loaded);
  }
  std::error_code ec;
  stdfs::path canonical = stdfs::canonical(project_root, ec);
  // Replaces whatever root the file or the defaults gave. If the path cannot be resolved, it is
  // kept as given.
  config.root = ec ? project_root : canonical;
  return config;
}

std::optional<std::string> resolve_app_dir(const VornelConfig& config) {
  // An explicit setting wins and is not checked against the disk.
  if (config.app_dir) return config.app_dir;
  if (is_dir(config.root / "app")) return "app";
  if (is_dir(config.root / "src" / "app")) return "src/app";
  return std::nullopt;
}

// Looks only at the disk, without any configured value. `src/app` must be tried before `src`,
// which exists whenever `src/app` does.
std::optional<std::string> detect_app_dir(const stdfs::path& root) {
  if (is_dir(root / "app")) return "app";
  if (is_dir(root / "src" / "app")) return "src/app";
  if (is_dir(root / "src")) return "src";
  return std::nullopt;
}

}  // namespace vornel::config
