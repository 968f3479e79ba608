/*
 * Serves the directory a build wrote over HTTP on the loopback interface, for both the preview and
 * the serve command. The two pass their port and a display word to one shared body, which checks
 * that the directory exists and then starts a server on a router with a single handler. For each
 * request that handler maps the path to a file on disk and answers with a 404, a redirect for a
 * folder named without its slash, or the file with its content type.
 */
#include "cli/preview_command.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "cli/build_command.hpp"
#include "cli/commands.hpp"
#include "dev_server/access.hpp"
#include "engine/output_files.hpp"
#include "engine/secret_names.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

// Only the file's extension is lowered, so table entries must be lower case: "LOGO.PNG" matches
// ".png". Just the last extension counts, which makes "app.js.gz" application/gzip. A name without
// a match is sent as plain bytes.
std::string_view content_type_of(const stdfs::path& file) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".pdf", "application/pdf"},
      {".gz", "application/gzip"},
      {".br", "application/x-brotli"},
  };
  const std::string ext = file.extension().string();
  for (const auto& [e, type] : kTypes) {
    if (ext.size() == e.size() && std::equal(ext.begin(), ext.end(), e.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      return type;
    }
  }
  return "application/octet-stream";
}

// The file a decoded request path names under `base`, or nothing when the
// path may not be served. `directory` is set when the path names a directory
// (the file is its index.html).
std::optional<stdfs::path> file_for(const stdfs::path& base, std::string_view path, bool* directory = nullptr) {
  stdfs::path rel;
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The <= gives a path ending in a slash one more round, whose empty segment is skipped: "/docs/"
  // leaves just "docs", and "/" leaves nothing, which names base itself.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    start = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    if (seg.empty() || seg == ".") continue;
    // ".." is refused rather than resolved. A backslash is a separator on Windows, and a zero byte
    // would end the name early in C system calls.
    if (seg == ".." || seg.find('\\') != std::string_view::npos || seg.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    // Files that hold credentials, and the tool's own state, are not handed out.
    if (engine::is_secret_name(seg)) return std::nullopt;
    rel /= std::string(seg);
    segments.emplace_back(seg);
  }
  if (dev_server::is_cache_below(segments)) return std::nullopt;
  if (segments.size() == 1 && engine::is_kept_data_file(segments[0]) && segments[0] != "test-report.html")
    return std::nullopt;
  std::error_code ec;
  stdfs::path file = base / rel;
  if (stdfs::is_directory(file, ec)) {
    file /= "index.html";
    if (directory) *directory = true;
  }
  // Links may point anywhere inside the directory, never out of it.
  stdfs::path real_base = stdfs::canonical(base, ec);
  if (ec) return std::nullopt;
  // canonical resolves links and fails when the file does not exist, so a missing file, or a
  // folder without index.html, ends here.
  stdfs::path real = stdfs::canonical(file, ec);
  if (ec) return std::nullopt;
  // With base /srv/dist, /srv/dist/a.js gives "a.js" and passes, while a link to /srv/other/x
  // gives "../other/x" and is refused.
  auto inside = real.lexically_relative(real_base);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return real;
}

}  // namespace

http::Router static_dir_router(const stdfs::path& dir) {
  // An absolute dir replaces the "." when joined. The handler captures its own copy of base
  // because it is used after this call returns.
  const stdfs::path base = stdfs::path(".") / dir;
  auto serve = [base](const http::Request& request) {
    bool directory = false;
    auto file = file_for(base, request.path, &directory);
    if (!file) return http::Response::text(404, "Not Found");
    if (directory && !request.path.ends_with('/')) {
      // A folder's page is answered under its name with a slash, as static
      // hosts answer it, so that the page's relative URLs find its files.
      std::string_view path = request.target;
      if (!path.starts_with('/'))
        if (auto scheme = path.find("://"); scheme != std::string_view::npos) {  // absolute form: its path
          auto slash = path.find('/', scheme + 3);
          path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
        }
      path = path.substr(0, path.find_first_of("?#"));
      while (path.starts_with('/')) path.remove_prefix(1);  // "//host" must stay a path of this server
      // Built from the target, not the decoded path, so that escapes survive: "/my%20docs?x=1" is
      // cut to "my%20docs" and redirects to "/my%20docs/?x=1".
      std::string location = "/" + std::string(path) + "/";
      if (!request.query.empty()) location += "?" + request.query;
      http::Response moved = http::Response::text(301, "Moved Permanently");
      moved.headers.push_back({"Location", std::move(location)});
      return moved;
    }
    return http::file_range(request, http::Response::file(file->string(), content_type_of(*file)));
  };
  http::Router router;
  const http::RouteOptions plain{.compress = false};
  router.route("/", http::kGet, serve, plain);
  // Files are looked up on disk at each request instead of being registered as routes, so one
  // written after the start is found too.
  router.fallback(http::kGet, serve, plain);
  return router;
}

Status run_preview_command(std::optional<std::uint16_t> port_option, const VornelConfig& config,
                           std::string_view command_word, const Print& print) {
  const std::uint16_t port = port_option.value_or(4000);
  // The directory the build writes: the root's `out_dir` (under --root too).
  const stdfs::path served = build_output_dir(config);
  std::error_code ec;
  // A status that cannot be read counts as missing as well.
  if (!stdfs::exists(stdfs::status(served, ec))) {
    std::string shown = served.string();
    if (!shown.ends_with('/')) shown += '/';
    print(fmt::format("\n  \x1b[33mvornel {}\x1b[0m — {} not found. Run `vornel build` first.\n\n", command_word,
                      shown));
    return failf("output directory {} not found", served.string());
  }
  // Printed before the server is started, so the line appears even when starting it then fails.
  print(fmt::format("\n  \x1b[36mvornel {}\x1b[0m — serving {} on http://localhost:{}\n\n", command_word,
                    served.string(), port));
  return http::serve_on_loopback(static_dir_router(served), port);
}

Status run_preview(CommandContext& ctx, const cmd::Preview& command) {
  return run_preview_command(command.port, ctx.config, "preview", print_stdout);
}

Status run_serve(CommandContext& ctx, const cmd::Serve& command) {
  return run_preview_command(command.port, ctx.config, "serve", print_stdout);
}

}  // namespace vornel::cli
