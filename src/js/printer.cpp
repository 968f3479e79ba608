#include "js/printer.hpp"
namespace vornel::js {
std::string print(const Node*, std::span<const Comment>, PrintOptions) { return {}; }
}
