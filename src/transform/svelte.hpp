#pragma once
// The Svelte component compiler for components written with runes, single-brace
// expressions and blocks: markup parsed into a tree, the script's reactive
// names rewritten to signals, the template turned into DOM code with
// fine-grained updates. The module's default export is the component
// function `Component(anchor, props)`, which svelte's `mount` calls.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vornel::transform {

struct SvelteCompiled {
  std::string code;
  std::optional<std::string> css;  // the style block, scoped to the component
};

// Where the component cannot be compiled and why.
struct SvelteError {
  std::size_t offset = 0;
  std::string message;
};

// `scope` is the class that marks the component's elements ("svelte-…").
// The result is JavaScript, or TypeScript when the script is (strip it after).
// With `svelte_context`, the component also opens a component context of the svelte package
// while it runs (push / pop of svelte/internal/client), so that svelte's own getContext and the
// like, called from a package's plain modules, find one.
std::optional<SvelteError> compile_svelte(std::string_view source, std::string_view scope, SvelteCompiled& out,
                                          bool svelte_context = false);

// A module named *.svelte.js / *.svelte.ts: its runes ($state, $derived, $effect, class
// fields) rewritten as in a component, the runtime put before it.
std::optional<SvelteError> compile_svelte_module(std::string_view source, bool typescript, std::string& out);

// The signal runtime that compiled components share (an expression).
extern const std::string_view kSvelteRuntime;

}  // namespace vornel::transform
