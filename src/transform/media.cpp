/*
 * Maps file names to MIME types and builds the small JavaScript modules that stand for an asset. A
 * path is reduced to its lower-cased extension and looked up in one or both tables. The module
 * builders either embed the source bytes in a base64 data URL or point to the public URL, and both
 * ways end in default_export_module, which does the quoting.
 */
#include "transform/media.hpp"

#include <array>
#include <utility>

#include "platform/text.hpp"

namespace vornel::transform {

std::optional<std::string_view> path_extension(std::string_view path) {
  std::size_t sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name that ends in a dot gives an empty extension, not none. The result is a view into path
  // and must not outlive its text.
  std::string_view ext = name.substr(dot + 1);
  if (!text::valid_utf8(ext)) return std::nullopt;
  return ext;
}

namespace {

// The count must equal the number of entries: a larger one would add an empty key, which a name
// such as "a." would then match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kMediaTypes{{
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"aac", "audio/aac"},
    {"m4a", "audio/mp4"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"mkv", "video/x-matroska"},
    {"pdf", "application/pdf"},
}};

// Only file_mime_type reads this table, so a .png is application/octet-stream to media_mime_type.
// Keys must be lower case, as the extension is lowered before the lookup.
constexpr std::pair<std::string_view, std::string_view> kFileTypes[] = {
    {"png", "image/png"},        {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},        {"webp", "image/webp"},         {"avif", "image/avif"},
    {"svg", "image/svg+xml"},    {"ico", "image/x-icon"},        {"bmp", "image/bmp"},
    {"woff", "font/woff"},       {"woff2", "font/woff2"},        {"ttf", "font/ttf"},
    {"otf", "font/otf"},         {"eot", "application/vnd.ms-fontobject"},
    {"wasm", "application/wasm"}, {"css", "text/css"},           {"js", "text/javascript"},
    {"mjs", "text/javascript"},  {"cjs", "text/javascript"},     {"json", "application/json"},
    {"map", "application/json"}, {"html", "text/html"},          {"htm", "text/html"},
    {"txt", "text/plain"},       {"md", "text/markdown"},        {"xml", "application/xml"},
    {"csv", "text/csv"},         {"webmanifest", "application/manifest+json"},
};

std::string data_url_module(std::string_view mime, std::string_view source) {
  std::string url = "data:";
  url += mime;
  url += ";base64,";
  url += text::base64_encode(source);
  return default_export_module(url);
}

}  // namespace

std::string_view media_mime_type(std::string_view path) {
  auto ext = path_extension(path);
  if (!ext) return "application/octet-stream";
  std::string lower = text::to_lower(*ext);
  for (const auto& [e, mime] : kMediaTypes)
    if (lower == e) return mime;
  return "application/octet-stream";
}

std::string public_url(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // The slash is added whatever the path begins with, so the path must come without a leading one.
  return "/" + text::url_path_escaped(slashed);
}

std::string default_export_module(std::string_view url) {
  std::string out = "export default ";
  text::append_js_string_literal(out, url);
  out += ';';
  return out;
}

std::string media_asset_module(std::string_view path, bool inline_asset, std::string_view source) {
  // The source is used only when inlining; the other way depends on the path alone.
  if (inline_asset) return data_url_module(media_mime_type(path), source);
  return default_export_module(public_url(path));
}

std::string pdf_asset_module(std::string_view path, bool inline_asset, std::string_view source) {
  if (inline_asset) return data_url_module("application/pdf", source);
  return default_export_module(public_url(path));
}

std::string_view file_mime_type(std::string_view path) {
  auto ext = path_extension(path);
  if (!ext) return "application/octet-stream";
  std::string lower = text::to_lower(*ext);
  // No extension stands in both tables, so the order of the two searches does not affect the
  // result.
  for (const auto& [e, mime] : kMediaTypes)
    if (lower == e) return mime;
  for (const auto& [e, mime] : kFileTypes)
    if (lower == e) return mime;
  return "application/octet-stream";
}

}  // namespace vornel::transform
