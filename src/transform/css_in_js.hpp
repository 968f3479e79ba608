#pragma once
// CSS-in-JS extraction: styled-components, Emotion and vanilla-extract style
// definitions become class names, their CSS a stylesheet beside the module.
#include <optional>
#include <string>
#include <string_view>

namespace vornel::transform {

class EditTrail;

struct CssInJsResult {
  std::string code;
  std::string css;
};

// First 8 hexadecimal digits of BLAKE3(path + ":" + text).
std::string css_in_js_class_hash(std::string_view path, std::string_view text);

enum class StyledLibrary { StyledComponents, Emotion };

// styled.tag`…` and styled(Component)`…` without interpolations: the CSS
// becomes an "sc-" rule and the component is made with an empty template and
// that class (styled-components: `.attrs({ className })`, Emotion: the
// `target` option); then the css`…` templates, unless `css_templates` is false
// (the module's css is a library's that gives styles, not a class name).
// Each records what it replaces in `trail` when one is given.
CssInJsResult extract_styled_components(std::string_view text, std::string_view path,
                                        StyledLibrary library = StyledLibrary::StyledComponents,
                                        EditTrail* trail = nullptr, bool css_templates = true);
// css`…` replaced by the "css-" class; rules appended to `css`.
std::string extract_css_templates(std::string_view text, std::string_view path, std::string& css,
                                  EditTrail* trail = nullptr);
// style({…}) replaced by the "ve-" class, globalStyle(sel, {…}) by undefined.
CssInJsResult extract_vanilla_extract(std::string_view text, std::string_view path, EditTrail* trail = nullptr);
// The rule for a style object's body under `selector`.
std::string split_css_in_js_args(std::string_view body, std::string_view selector);

// Recognises the library from the module's `source` and extracts from the
// module `text`; nothing when no library is imported or no CSS came out.
// With a result, what it replaced goes to `trail` when one is given.
std::optional<CssInJsResult> extract_css_in_js(std::string_view text, std::string_view source, std::string_view path,
                                               EditTrail* trail = nullptr);

}  // namespace vornel::transform
