#pragma once
// The Vue single-file component compiler: blocks, <script setup> and its
// compiler macros, the template's render function, scoped styles and CSS
// modules, assembled into one ES module on Vue's runtime.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "transform/sfc.hpp"
#include "transform/transform_output.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::transform {

// One top-level block of a component file.
struct SfcBlock {
  std::string tag;
  std::vector<TemplateAttribute> attrs;
  std::string content;  // as written, between the start and the end tag
  std::size_t offset = 0;  // where `content` starts in the file
  std::size_t start = 0;   // where its start tag's "<" is
  bool closed = true;      // false: the file ends before its end tag (or its start tag's ">")

  const TemplateAttribute* attr(std::string_view name) const {
    for (const auto& a : attrs)
      if (a.name == name) return &a;
    return nullptr;
  }
};

// The top-level blocks in file order. A template block ends at the end tag
// that matches its start tag (inner templates are counted); script and
// style blocks end at their first end tag. A block the file ends inside is
// the last one, not `closed`, with no content.
std::vector<SfcBlock> parse_sfc_blocks(std::string_view source);

// The scoping attribute of a component: "data-v-" and the first eight
// hexadecimal digits of the BLAKE3 hash of its path relative to the root.
std::string vue_scope_id(std::string_view relative_path);

// A scoped stylesheet: every selector gets "[id]" after its last compound's
// last simple selector (before pseudo-classes and pseudo-elements);
// `.a :deep(.b)` gives `.a[id] .b`, `:slotted(.b)` gives `.b[id-s]`,
// `:global(.b)` gives `.b`. Rules inside @media, @supports, @container and
// @layer are scoped; @keyframes, @font-face and other at-rule bodies are not.
std::string scope_vue_css(std::string_view css, std::string_view id);
// The same for a Svelte component: the local parts of a selector around a
// `:global(...)` stay scoped.
std::string scope_svelte_css(std::string_view css, std::string_view id);

// `css` with the name of each @keyframes rule replaced by `rename` of it, and
// the names in its `animation` and `animation-name` declarations that stand
// for those rules with them: every such name, or the first of each animation
// in a comma-separated list when `every_name` is false.
std::string rename_scoped_keyframes(std::string_view css, const std::function<std::string(std::string_view)>& rename,
                                    bool every_name);

// One replacement of the bytes [start, end) of a text by `text`.
struct SpanEdit {
  std::size_t start, end;
  std::string text;
};

// `text` with the edits applied in order of their start; an edit that starts
// inside one applied before it is dropped.
std::string apply_span_edits(std::string_view text, std::vector<SpanEdit> edits);

// A run of bytes one text holds unchanged from another: `length` bytes at
// `from` in the other stand at `at` in this one.
struct CopiedRun {
  std::size_t at = 0, from = 0, length = 0;
};
// The same, with the runs of `text` that the result keeps appended to `runs`
// (their `from` counted from `base`, their `at` from `out_base`).
std::string apply_span_edits(std::string_view text, std::vector<SpanEdit> edits, std::vector<CopiedRun>& runs,
                             std::size_t base, std::size_t out_base = 0);

// Whether a component may read the types of its macros from other files (a
// quick look at its text: imports and a macro with a type argument).
bool vue_may_import_types(std::string_view source);
// The files, besides the component, that the types of its <script setup>
// macros are read from: its output changes when they do.
std::vector<std::filesystem::path> vue_type_files(std::string_view source, std::string_view path,
                                                  const VornelConfig& config);

// The whole module of a .vue file. `path` is the module path as the caller
// names it (relative to the root, or absolute under it).
Result<TransformOutput> compile_vue_sfc(std::string_view source, std::string_view path, bool production,
                                        const VornelConfig& config);

}  // namespace vornel::transform
