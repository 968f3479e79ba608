#pragma once
// Parsing JavaScript, TypeScript and JSX into the tree of "js/ast.hpp".
//
//   vornel::Arena arena;
//   auto st = js::source_type_from_path("src/App.tsx").value_or(js::SourceType::from_kind(kind));
//   js::ParseResult r = js::parse(arena, source, st);
//   if (r.panicked) ... r.diagnostics.front().message ...
//
// The tree, the comments and every string in them live in `arena` (and point into `source`, which must
// outlive them). The parser never throws. Diagnostics come in order of discovery; `panicked` is set
// when the parser hit an error it cannot recover from (the tree is then a partial program).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "js/ast.hpp"
#include "platform/arena.hpp"
#include "platform/error.hpp"

namespace vornel::js {

enum class Language : std::uint8_t { JavaScript, TypeScript, TypeScriptDeclaration };

struct SourceType {
  Language language = Language::JavaScript;
  bool module = true;
  bool jsx = false;

  bool typescript() const { return language != Language::JavaScript; }
  // The fallback by module kind number (js 0, ts 1, jsx 2, tsx 3; anything else: JavaScript), always
  // as a module.
  static SourceType from_kind(std::uint8_t kind);
  bool operator==(const SourceType&) const = default;
};

// The source type for a file name by its extension (.js .mjs .jsx .cjs .ts .mts .cts .tsx, with the
// declaration forms .d.ts .d.mts .d.cts). Fails when the path has no usable file name or extension.
Result<SourceType> source_type_from_path(std::string_view path);

// The nesting limit of a parse on the deep stack.
inline constexpr std::uint32_t kMaxParseDepth = 300000;

struct ParseOptions {
  bool preserve_parens = true;               // keep Paren nodes (the printer relies on them)
  bool allow_return_outside_function = false;
  // How deep statements, expressions, types, patterns and JSX elements may nest before the parse
  // gives up with "Nesting is too deep to compile" (and sets ParseResult::too_deep). The default
  // fits the deep stack (see platform/deep_stack.hpp); a parse on a thread's own stack asks for less.
  std::uint32_t max_depth = kMaxParseDepth;
};

struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const Span&) const = default;
};

enum class Severity : std::uint8_t { Error, Warning, Advice };

struct Diagnostic {
  std::string message;
  Span span;
  Severity severity = Severity::Error;
  std::string help;  // empty when there is none

  // Every field, for logs: Diagnostic { message: "...", span: 3..5, severity: Error, help: "..." }
  std::string debug() const;
};

struct Comment {
  std::uint32_t start = 0;  // span of the whole comment, delimiters included
  std::uint32_t end = 0;
  bool block = false;       // /* */ (else //)
  bool newline_before = false;  // a line break separates it from the previous token
  bool pure = false;        // a block comment that holds @__PURE__ or #__PURE__
  std::string_view text;    // the whole comment as written
};

struct ParseResult {
  Node* program = nullptr;           // never null (an empty Program when nothing parsed)
  std::vector<Diagnostic> diagnostics;
  std::vector<Comment> comments;     // every comment, in source order
  bool panicked = false;
  bool jsx = false;                  // a JSX element or fragment was parsed (perhaps on a path given up)
  // Constructs met on the way (perhaps on a path given up), so that passes with nothing to look at
  // can be left out: a decorator or an `accessor` class member; an `import(...)` call; a name
  // written with a \u escape.
  bool decorators = false;
  bool import_calls = false;
  bool escaped_names = false;
  // A name createClass or createReactClass written without escapes.
  bool create_class_names = false;
  // An `import(...)` call whose argument is not one string literal, or that has options; one that
  // has options.
  bool import_call_patterns = false;
  bool import_call_options = false;
  // A `with { ... }` (or `assert { ... }`) clause of an import or export statement.
  bool import_attributes = false;
  // The input nests deeper than ParseOptions::max_depth: the parse gave up there.
  bool too_deep = false;
};

ParseResult parse(Arena& arena, std::string_view source, SourceType type, ParseOptions options = {});

// Hands back the comment list of a parse result that is done with: the next parse on this thread
// fills it again instead of faulting a fresh list in.
void reuse_comments(std::vector<Comment>&& done) noexcept;

// 1-based line and column (in bytes) of an offset, for messages.
std::pair<std::uint32_t, std::uint32_t> line_column(std::string_view source, std::uint32_t offset);

}  // namespace vornel::js
