/*
 * Pins the SVG optimizer and the sprite builder down to exact output strings. The optimizer runs
 * first with one pass enabled at a time, then with its default options, so a fault inside a pass
 * can be told apart from a fault in how the passes combine. The sprite test then gives
 * build_svg_sprite a list of icons and checks the single sheet made from them.
 */
#include <gtest/gtest.h>

#include "transform/svg.hpp"

namespace vornel::transform {
namespace {

// Every flag is cleared by hand because default options run all five passes; the pointer to member
// then picks the one to enable.
SvgOptimizeOptions only(bool SvgOptimizeOptions::*flag) {
  SvgOptimizeOptions o{false, false, false, false, false};
  o.*flag = true;
  return o;
}

TEST(OptimizeSvg, EachFlagRunsOnlyItsPass) {
  // Holds one target for each pass: a declaration, a comment, a metadata element, runs of white
  // space and a blank g.
  const std::string input =
      "<?xml version=\"1.0\"?>\n<svg><!-- c --><metadata>m</metadata>\n\t<g>  </g><path d=\"M0  0\"/></svg>";
  struct Case {
    bool SvgOptimizeOptions::*flag;
    std::string want;
  };
  const Case cases[] = {
      {&SvgOptimizeOptions::strip_xml_declaration,
       "<svg><!-- c --><metadata>m</metadata>\n\t<g>  </g><path d=\"M0  0\"/></svg>"},
      {&SvgOptimizeOptions::strip_comments,
       "<?xml version=\"1.0\"?>\n<svg><metadata>m</metadata>\n\t<g>  </g><path d=\"M0  0\"/></svg>"},
      {&SvgOptimizeOptions::strip_metadata,
       "<?xml version=\"1.0\"?>\n<svg><!-- c -->\n\t<g>  </g><path d=\"M0  0\"/></svg>"},
      {&SvgOptimizeOptions::collapse_whitespace,
       "<?xml version=\"1.0\"?> <svg><!-- c --><metadata>m</metadata> <g> </g><path d=\"M0 0\"/></svg>"},
      {&SvgOptimizeOptions::strip_empty_elements,
       "<?xml version=\"1.0\"?>\n<svg><!-- c --><metadata>m</metadata>\n\t<path d=\"M0  0\"/></svg>"},
  };
  for (const auto& c : cases) EXPECT_EQ(optimize_svg(input, only(c.flag)), c.want);
  // Once the other parts are gone, "\n\t" before the g has become one space, and that space
  // survives the removal of the g itself.
  EXPECT_EQ(optimize_svg(input), "<svg> <path d=\"M0 0\"/></svg>");
  SvgOptimizeOptions none{false, false, false, false, false};
  // Trimming of both ends belongs to no flag, so it happens even with all passes off.
  EXPECT_EQ(optimize_svg("  \n<svg/>\n ", none), "<svg/>");
}

TEST(OptimizeSvg, PassEdgeCases) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      // A comment before the declaration: the declaration stays, the comment goes.
      {"<!-- x --><?xml version=\"1.0\"?><svg/>", "<?xml version=\"1.0\"?><svg/>"},
      {"<?xml version=\"1.0\"?>\n<svg/>", "<svg/>"},
      {"<?xml without end <svg/>", "<?xml without end <svg/>"},
      // "<!-->" is a whole comment; an unterminated one stops the pass.
      {"<svg><!-->a<!-- open", "<svg>a<!-- open"},
      {"<metadataX>q</metadata><svg/>", "<svg/>"},
      // Unicode white space (NBSP, U+2003, U+3000) collapses too.
      {"<svg>a\xc2\xa0\xe2\x80\x83 b\xe3\x80\x80</svg>", "<svg>a b </svg>"},
      {"<svg><defs></defs><g >\n </g></svg>", "<svg></svg>"},
      // The gradient goes; its defs ran earlier and stays.
      {"<svg><defs><linearGradient id=\"a\"></linearGradient></defs></svg>", "<svg><defs></defs></svg>"},
      // A self-closing g ends the g pass, even with an empty g later.
      {"<svg><g/><rect/></svg><g></g>", "<svg><g/><rect/></svg><g></g>"},
      // Only the first element of a kind is examined.
      {"<svg><g><rect/></g><g></g></svg>", "<svg><g><rect/></g><g></g></svg>"},
      {"<svg><g</g></svg>", "<svg><g</g></svg>"},
      {"", ""},
  };
  // Default options apply to each row, so an expected text is the result of all passes in
  // sequence.
  for (const auto& c : cases) EXPECT_EQ(optimize_svg(c.in), c.want) << c.in;
}

TEST(SvgSprite, SymbolsCarryIdViewBoxAndInnerMarkup) {
  // The rows cover a copied viewBox, a missing one, a lower-case spelling, an empty value with an
  // inner svg, and an opening tag that never closes.
  std::vector<SvgIcon> icons = {
      {"home", "<svg viewBox=\"0 0 24 24\"><!-- x --><path d=\"M1\"/></svg>"},
      {"plain", "<svg><circle r=\"1\"/></svg>"},
      {"lower", "<svg viewbox=\"0 0 8 8\"><rect/></svg>"},
      {"nested", "<svg viewBox=\"\"><svg><g><rect/></g></svg></svg>"},
      {"broken", "<svg</svg>"},
  };
  // Symbols follow the order of the list. Without a viewBox the space after the id stays,
  // "viewbox" is written back as "viewBox", and only the outermost svg tags are removed, so the
  // inner svg of "nested" is kept whole.
  EXPECT_EQ(build_svg_sprite(icons),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" style=\"display:none;\">"
            "<symbol id=\"home\" viewBox=\"0 0 24 24\"><path d=\"M1\"/></symbol>"
            "<symbol id=\"plain\" ><circle r=\"1\"/></symbol>"
            "<symbol id=\"lower\" viewBox=\"0 0 8 8\"><rect/></symbol>"
            "<symbol id=\"nested\" viewBox=\"\"><svg><g><rect/></g></svg></symbol>"
            "<symbol id=\"broken\" ><svg</svg></symbol>"
            "</svg>");
  EXPECT_EQ(build_svg_sprite({}), "<svg xmlns=\"http://www.w3.org/2000/svg\" style=\"display:none;\"></svg>");
}

}  // namespace
}  // namespace vornel::transform
