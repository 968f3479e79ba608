#pragma once
// The opening of the report pages (`vornel analyze`, `vornel dashboard`): the document head up to
// the style sheet's reset rule; each page goes on with its own rules.
#include <string>
#include <string_view>

namespace vornel::reports {

inline std::string page_head(std::string_view title) {
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
      "<link rel=\"icon\" href=\"data:,\">\n<title>";
  head += title;
  head += "</title>\n<style>\n* { margin: 0; padding: 0; box-sizing: border-box; }\n";
  return head;
}

}  // namespace vornel::reports
