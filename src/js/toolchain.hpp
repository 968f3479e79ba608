#pragma once
// Room `js`: the JavaScript, TypeScript and JSX toolchain (lexer, parser,
// early errors and scopes, transformer, compressor, printer with source
// maps). Uses `platform`.
//
// The toolchain in one call: parse, transform (TypeScript removal, JSX),
// optionally compress, print. Used by the script transform and by component
// scripts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "js/parser.hpp"
#include "js/printer.hpp"
#include "js/transformer.hpp"

namespace vornel::js {

struct CompileOptions {
  SourceType source_type;
  TransformOptions transform;
  bool compress = false;  // the production compressor
  bool minify = false;    // whitespace-free printing
  // Also find the dynamic imports (see collect_dynamic_imports) when this
  // parse can stand in for the one that function makes.
  bool dynamic_imports = false;
  bool mappings = false;  // fill CompileResult::mappings
  // Called after the parse, only when it met a decorator or an `accessor` member, to settle the
  // decorator options of `transform` (which may take reading project settings).
  std::function<void(TransformOptions&)> decorator_options;
  // Called after the parse, only when it met JSX, to settle the JSX options of `transform`.
  std::function<void(TransformOptions&)> jsx_options;
};

// A printed position and the source position it came from (byte offsets).
// In a compile result, `name` is the source's identifier name where the
// printed one differs (a view into the compiled source), else empty.
using CodeMapping = PrintMapping;

struct CompileResult {
  bool gave_up = false;                         // the parser could not go on: `code` is empty
  std::vector<Diagnostic> parse_diagnostics;    // in order of discovery
  // What the language rejects before running (redeclarations, bad exports, ...): the program is
  // invalid even though it parsed; `code` is still produced.
  std::vector<Diagnostic> early_errors;
  std::vector<Diagnostic> transform_diagnostics;
  std::string code;
  std::vector<CodeMapping> mappings;            // in output order
  bool jsx = false;  // the source holds JSX
  // Set when asked for and found from the same tree: what
  // collect_dynamic_imports(source) would give.
  std::optional<std::vector<std::string>> dynamic_imports;
  // Whether an import() call of the code may take more than one string literal (an argument
  // worked out at run time, or options). No pass makes such calls: when the parse met none, the
  // printed code has none either.
  bool import_call_patterns = true;
};

// Compiles on the calling thread when its stack holds what the input nests (small input always;
// larger input when the parse and the tree stay within in_place_depth), else on the deep stack.
CompileResult compile(std::string_view source, const CompileOptions& options);

// Work on the calling thread's own stack: input of up to this size may run in place.
inline constexpr std::size_t kInPlaceMaxBytes = std::size_t(1) << 20;
// What one level of nesting may take of the stack through the parse, the passes and the printer,
// what is kept aside for everything else, and the bounds of an in-place nesting limit.
#if defined(VORNEL_SANITIZE) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStackPerLevel = std::size_t(32) << 10;
#else
inline constexpr std::size_t kStackPerLevel = std::size_t(8) << 10;
#endif
inline constexpr std::size_t kInPlaceStackReserve = std::size_t(256) << 10;
inline constexpr std::size_t kMinInPlaceDepth = 64;
inline constexpr std::size_t kMaxInPlaceDepth = 4096;

// The nesting limit for work over `input_bytes` of source on the calling thread's own stack (parse
// with ParseOptions::max_depth set to it, and check the tree with nests_deeper_than), or 0 when the
// work should go to the deep stack (big input, or too little stack left here).
std::uint32_t in_place_depth(std::size_t input_bytes);

// Hands back the mapping list of a compile result that is done with: the next
// compile with mappings on this thread fills it again, so a worker going from
// file to file does not fault a fresh list in each time.
void reuse_mappings(std::vector<CodeMapping>&& done) noexcept;

// The relative dynamic imports ("./…", "../…" string literals in import())
// of a module, in source order. The source is parsed as a JavaScript module;
// when that parse gives up (TypeScript, JSX), a text scan for "import(" and
// the next quoted string stands in.
std::vector<std::string> collect_dynamic_imports(std::string_view source);

// The walk of one program with the dynamic-import visitor.
void visit_dynamic_imports(Node* program, std::vector<std::string>& out);

}  // namespace vornel::js
