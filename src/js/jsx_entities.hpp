#pragma once
// Character references in JSX text and attribute strings: the named entities
// of HTML 4 and XHTML, and decimal and hexadecimal references.
#include <string>
#include <string_view>

namespace vornel::js {

std::string decode_jsx_entities(std::string_view raw);

}  // namespace vornel::js
