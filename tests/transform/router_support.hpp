#pragma once
// Loads a generated route module in node with stand-ins for React and for
// every page, layout and not-found file it imports, and prints what render
// gives for each path: a stand-in component renders as its file path.
#include <string>
#include <vector>

namespace vornel::testing {

inline constexpr std::string_view kRouteHooks = R"JS(
const mod = (src) => ({ url: "data:text/javascript," + encodeURIComponent(src), shortCircuit: true });
export async function resolve(specifier, context, next) {
  if (specifier === "react") {
    return mod("export default { createElement: (type, props) => ({ type: typeof type === 'function' ? type.file : type, props: props ?? null }) };");
  }
  if (specifier.startsWith("/")) {
    return mod(`const C = function () {}; C.file = ${JSON.stringify(specifier)}; export default C;`);
  }
  return next(specifier, context);
}
)JS";

// A main module that loads `router` (a path relative to the directory it runs in)
// and prints one JSON line per path in `paths`.
inline std::string route_probe(const std::string& router, const std::vector<std::string>& paths) {
  std::string list;
  for (const auto& p : paths) list += (list.empty() ? "" : ", ") + ("\"" + p + "\"");
  return "import { register } from 'node:module';\n"
         "import { pathToFileURL } from 'node:url';\n"
         "register('./route_hooks.mjs', import.meta.url);\n"
         "const m = await import(pathToFileURL('" + router + "').href);\n"
         "for (const p of [" + list + "]) console.log(p, JSON.stringify(m.render(p)));\n";
}

}  // namespace vornel::testing
