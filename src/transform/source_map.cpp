#include "transform/source_map.hpp"

#include "json/json.hpp"
#include "platform/text.hpp"
#include "platform/utf8_check.hpp"
#include "transform/js_text.hpp"

namespace vornel::transform {
namespace {

// The file name of the path as text; "unknown" when there is none or it is
// not valid UTF-8.
std::string source_name(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "unknown";
  if (!text::valid_utf8(name)) return "unknown";
  return std::string(name);
}

std::string output_name(const std::string& name) {
  return replace_all(replace_all(replace_all(name, ".tsx", ".js"), ".ts", ".js"), ".jsx", ".js");
}

std::string map_json(std::string_view path, const std::string_view* source) {
  auto name = source_name(path);
  std::string out;
  out.reserve(96 + name.size() * 2 + (source ? source->size() + source->size() / 8 : 0));
  out += "{\"file\":";
  json::write_string(out, output_name(name));
  out += ",\"mappings\":\"\",\"names\":[],\"sourceRoot\":\"\",\"sources\":[";
  json::write_string(out, name);
  out += "]";
  if (source) {
    out += ",\"sourcesContent\":[";
    json::write_string(out, *source);
    out += "]";
  }
  out += ",\"version\":3}";
  return out;
}

}  // namespace

std::string write_source_map_json(std::string_view path, std::string_view source) {
  return map_json(path, &source);
}

std::string write_source_map_json_without_sources(std::string_view path) {
  return map_json(path, nullptr);
}

void set_sources_content(json::Value& map, std::string_view text) {
  map["sourcesContent"] = json::Value(json::Array{json::Value(text)});
}

std::optional<std::string> apply_source_map(std::string& code, std::string_view path, std::string_view source,
                                            std::string_view mode) {
  if (mode == "inline") {
    code += "\n//# sourceMappingURL=data:application/json;base64,";
    code += text::base64_encode(write_source_map_json(path, source));
    return std::nullopt;
  }
  if (mode == "nosources") return write_source_map_json_without_sources(path);
  return write_source_map_json(path, source);
}

}  // namespace vornel::transform
