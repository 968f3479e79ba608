#include "transform/vue_hmr.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace vornel::transform {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::uint64_t fnv1a(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The text of every `<tag …>…</tag>` block of the component, joined.
std::string blocks(std::string_view source, std::string_view tag) {
  std::string open = "<" + std::string(tag);
  std::string close = "</" + std::string(tag) + ">";
  std::string out;
  for (std::size_t at = source.find(open); at != npos; at = source.find(open, at + 1)) {
    std::size_t after = at + open.size();
    if (after < source.size() && source[after] != '>' && !text::is_white_space(static_cast<unsigned char>(source[after])))
      continue;  // <templates>, <scripts>
    auto end = tag == "template" ? source.rfind(close) : source.find(close, after);
    if (end == npos || end < after) break;
    out.append(source.substr(at, end - at));
    out += '\n';
    at = end;
  }
  return out;
}

// The lines that hand the template its bindings (setup's return value): a
// template that starts to read another binding needs the component reloaded.
std::string setup_returns(std::string_view code) {
  std::string out;
  for (std::size_t at = code.find("\n    return {"); at != npos; at = code.find("\n    return {", at + 1)) {
    auto end = code.find('\n', at + 1);
    out.append(code.substr(at, end == npos ? npos : end - at));
  }
  return out;
}

}  // namespace

std::string with_vue_hmr(std::string code, std::string_view source, std::string_view path) {
  constexpr std::string_view kExport = "export default ";
  std::size_t at = code.starts_with(kExport) ? 0 : npos;
  for (std::size_t hit = code.find("\n" + std::string(kExport)); hit != npos;
       hit = code.find("\n" + std::string(kExport), hit + 1))
    at = hit + 1;
  if (at == npos) return code;
  code.replace(at, kExport.size(), "const __vornel_sfc = ");
  std::string script_key = fmt::format("{:016x}", fnv1a(setup_returns(code), fnv1a(blocks(source, "script"))));
  std::string template_key = fmt::format("{:016x}", fnv1a(blocks(source, "template")));
  std::string style_key = fmt::format("{:016x}", fnv1a(blocks(source, "style")));
  std::string id = fmt::format("{:08x}", static_cast<std::uint32_t>(fnv1a(path)));
  code += "\nexport default __vornel_sfc;\n";
  code += "\n// Vue HMR \xE2\x80\x94 component-level hot replacement\n";
  code += fmt::format("__vornel_sfc.__hmrId = \"{}\";\n", id);
  code += fmt::format("__vornel_sfc.__vornel_blocks = [\"{}\", \"{}\", \"{}\"];\n", script_key, template_key,
                      style_key);
  code += R"JS(if (import.meta.hot) {
  import.meta.hot.accept((next) => {
    const api = typeof __VUE_HMR_RUNTIME__ !== 'undefined' ? __VUE_HMR_RUNTIME__ : undefined;
    const comp = next && next.default;
    if (!api || !comp || !comp.__vornel_blocks) {
      import.meta.hot.invalidate();
      return;
    }
    const [script, template, style] = __vornel_sfc.__vornel_blocks;
    const [nextScript, nextTemplate, nextStyle] = comp.__vornel_blocks;
    // The template alone: render again in place. The style alone: the new
    // module has put its style in place. The script, or the component's own
    // text unchanged (a module it imports changed): a new component.
    if (nextScript === script && nextTemplate !== template) api.rerender(comp.__hmrId, comp.render);
    else if (nextScript !== script || nextTemplate === template && nextStyle === style) api.reload(comp.__hmrId, comp);
  });
}
)JS";
  return code;
}

}  // namespace vornel::transform
