#pragma once
// Hot updates of Vue components in development: the compiled module keeps
// its component in a binding, gives it an id for Vue's HMR runtime and
// accepts its own new versions. A new version whose script changed reloads
// the component (its state starts again, its parent's stays); one whose
// template alone changed re-renders it in place, keeping its state; a style
// edit needs nothing more, the new module's style text having replaced the
// old one.
#include <string>
#include <string_view>

namespace vornel::transform {

// `code` (a compiled component module) with the hot-update footer; unchanged
// when it has no default export at the start of a line.
std::string with_vue_hmr(std::string code, std::string_view source, std::string_view path);

}  // namespace vornel::transform
