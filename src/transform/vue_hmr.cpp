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

// The text of `code` from `from` up to `to` (both searched), or nothing.
std::string_view span(std::string_view code, std::string_view from, std::string_view to) {
  auto at = code.find(from);
  if (at == npos) return {};
  auto end = code.find(to, at + from.size());
  return code.substr(at, end == npos ? npos : end - at);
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
  // The options line too: the props and events read from imported types change with those files.
  std::string script_key = fmt::format(
      "{:016x}", fnv1a(span(code, "const _sfc_main = ", "\n"), fnv1a(setup_returns(code), fnv1a(blocks(source, "script")))));
  std::string template_key = fmt::format("{:016x}", fnv1a(blocks(source, "template")));
  std::string style_key = fmt::format("{:016x}", fnv1a(blocks(source, "style")));
  // What of the styles the component itself holds: its scope and the values
  // its style binds (a change needs a new component), its CSS modules' names.
  std::string shape_key = fmt::format("{:016x}", fnv1a(span(code, "const __injectCSSVars__", "const __setup__"),
                                                       fnv1a(span(code, ".__scopeId = ", "\n"))));
  std::string modules_key = fmt::format("{:016x}", fnv1a(span(code, ".__cssModules = ", ";\n")));
  // The whole module as it is served (globs expanded, types read): a save
  // that leaves it as it was changes nothing on the page.
  std::string code_key = fmt::format("{:016x}", fnv1a(code));
  std::string id = fmt::format("{:08x}", static_cast<std::uint32_t>(fnv1a(path)));
  code += "\nexport default __vornel_sfc;\n";
  code += "\n// Vue HMR \xE2\x80\x94 component-level hot replacement\n";
  code += fmt::format("__vornel_sfc.__hmrId = \"{}\";\n", id);
  code += fmt::format("__vornel_sfc.__vornel_blocks = [\"{}\", \"{}\", \"{}\", \"{}\", \"{}\", \"{}\"];\n", script_key,
                      template_key, style_key, shape_key, modules_key, code_key);
  code += R"JS(if (import.meta.hot) {
  import.meta.hot.accept((next) => {
    const api = typeof __VUE_HMR_RUNTIME__ !== 'undefined' ? __VUE_HMR_RUNTIME__ : undefined;
    const comp = next && next.default;
    if (!api || !comp || !comp.__vornel_blocks) {
      import.meta.hot.invalidate();
      return;
    }
    const [script, template, style, shape, modules, whole] = __vornel_sfc.__vornel_blocks;
    const [nextScript, nextTemplate, nextStyle, nextShape, nextModules, nextWhole] = comp.__vornel_blocks;
    // The template alone: render again in place; new CSS module names go into
    // the map the instances read. The style alone: the new module has put
    // its style in place. The script, the style's scope or bound values, or
    // the component's own text unchanged while a module it imports changed:
    // a new component. Its own file saved to the module that runs (a syntax
    // error mended back to the text the page has): nothing to do, the state
    // stays.
    const ownModules = __vornel_sfc.__cssModules;
    if (nextScript !== script || nextShape !== shape || nextModules !== modules && !ownModules) {
      api.reload(comp.__hmrId, comp);
    } else if (nextTemplate !== template || nextModules !== modules) {
      if (nextModules !== modules) {
        for (const name of Object.keys(ownModules)) if (!comp.__cssModules || !(name in comp.__cssModules)) delete ownModules[name];
        Object.assign(ownModules, comp.__cssModules);
        comp.__cssModules = ownModules;
      }
      api.rerender(comp.__hmrId, comp.render);
    } else if (nextStyle === style && !(import.meta.hot.__vornel_own_save && nextWhole === whole)) {
      api.reload(comp.__hmrId, comp);
    }
  });
}
)JS";
  return code;
}

}  // namespace vornel::transform
