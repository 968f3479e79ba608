#pragma once
// SVG markup cleaning by plain text passes (no XML parser), and the hidden
// sprite built from icons.
#include <string>
#include <string_view>
#include <vector>

namespace vornel::transform {

struct SvgOptimizeOptions {
  bool strip_xml_declaration = true;
  bool strip_comments = true;
  bool strip_metadata = true;
  bool collapse_whitespace = true;
  bool strip_empty_elements = true;
};

// Runs the enabled passes in the order of the fields, then trims white space
// at both ends. Never fails: markup without the searched pieces passes through.
std::string optimize_svg(std::string_view svg, const SvgOptimizeOptions& options = {});

struct SvgIcon {
  std::string id;   // written unescaped as the symbol's id
  std::string svg;  // the icon's markup
};

// One hidden <svg> holding a <symbol> per icon, in order, with the icon's id,
// view box and inner markup.
std::string build_svg_sprite(const std::vector<SvgIcon>& icons);

}  // namespace vornel::transform
