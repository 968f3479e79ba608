#pragma once
// Audio, video and PDF asset modules, and the path pieces the asset branch
// tests (file extension, MIME types, public URLs).
#include <optional>
#include <string>
#include <string_view>

namespace vornel::transform {

// The extension of a path's last component ("/" or "\" separated): the text
// after its last ".", unless that "." is the component's first character.
// None for a path without a file name (empty, ending in a separator, "." or
// ".."), a name without ".", or an extension that is not valid UTF-8.
std::optional<std::string_view> path_extension(std::string_view path);

// MIME type by the lower-cased extension (mp3 audio/mpeg, mp4 video/mp4,
// pdf application/pdf, ...); "application/octet-stream" otherwise.
std::string_view media_mime_type(std::string_view path);

// The MIME type of any file by its extension in any letter case (text types
// without a charset); "application/octet-stream" for one not in the table.
std::string_view file_mime_type(std::string_view path);

// The public URL of a root-relative path: "/" followed by the path with every
// "\" turned into "/", percent-escaped as a URL path.
std::string public_url(std::string_view path);

// `export default "{url}";` as a safe JavaScript string literal.
std::string default_export_module(std::string_view url);

// For a root-relative path: `export default "data:{mime};base64,{}";` when
// inlined, else the default export of its public URL.
std::string media_asset_module(std::string_view path, bool inline_asset, std::string_view source);
// As media_asset_module, always with the MIME type application/pdf.
std::string pdf_asset_module(std::string_view path, bool inline_asset, std::string_view source);

}  // namespace vornel::transform
