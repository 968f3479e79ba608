#pragma once
// PostCSS without running JavaScript: the plugin names of a project's PostCSS
// configuration, and the jobs of the plugins that are known, done natively.
#include <string>
#include <string_view>
#include <vector>

#include "transform/style.hpp"

namespace vornel::json {
class Value;
}

namespace vornel::transform {

// The plugins of a parsed configuration: the keys of a "plugins" object (in
// ascending byte order) or the texts of a "plugins" array (in order).
PostcssConfig read_postcss_config(const json::Value& value);

// Runs the plugins in order on the stylesheet. Known: tailwindcss / tailwind,
// autoprefixer, postcss-preset-env, postcss-nested / postcss-nesting,
// postcss-import, cssnano (production only); others are skipped with a debug
// line. Never fails: a step that cannot be done leaves the text as it was.
std::string run_postcss(std::string_view source, std::string_view path, const std::vector<PostcssPlugin>& plugins,
                        std::string_view root, bool production);

// Each line "@import '<file>'..." replaced by the file's text. Paths are
// relative to the stylesheet's directory, or to the root when they begin with
// "/"; a file outside the root, or one that cannot be read, leaves its line.
std::string inline_css_imports(std::string_view source, std::string_view path, std::string_view root);

// The stylesheet minified onto one line; unchanged when it does not parse.
std::string minify_css_text(std::string_view source);

}  // namespace vornel::transform
