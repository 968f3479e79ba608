#pragma once
// Scope analysis of a JavaScript tree: scopes, the symbols they declare and
// the value references that resolve to them. Type positions (TypeScript
// annotations and type-only declarations) are not references; a JSX tag name
// that names a component is one.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "js/ast.hpp"

namespace vornel::js {

enum class SymbolKind : std::uint8_t { Var, Let, Const, Function, Class, Param, Import, Catch, Enum, Namespace };

struct Symbol {
  std::string_view name;
  SymbolKind kind = SymbolKind::Var;
  std::uint32_t scope = 0;
  const Node* declaration = nullptr;  // the binding identifier
  std::uint32_t references = 0;       // value references that resolve here
};

struct Scope {
  std::int32_t parent = -1;
  bool function_scope = false;
  std::unordered_map<std::string_view, std::uint32_t> bindings;  // name → symbol
};

struct SemanticModel {
  std::vector<Scope> scopes;  // scopes[0] is the program scope
  std::vector<Symbol> symbols;
  // Identifier reference node → symbol index (unresolved references are absent).
  std::unordered_map<const Node*, std::uint32_t> resolved;
  // Every identifier-like name that appears anywhere (bindings, references,
  // property names, type names): new bindings must avoid these.
  std::unordered_set<std::string_view> names;

  // The program-scope symbol of `name`, or nullptr.
  const Symbol* top_level(std::string_view name) const;
  // A name based on `base` that no identifier of the program uses yet.
  std::string unique_name(std::string_view base) const;
};

// What an analysis fills besides scopes, symbols and reference counts.
struct AnalyzeOptions {
  bool resolved = true;  // SemanticModel::resolved
  bool names = true;     // SemanticModel::names
  // When set, only symbols of these names are declared and only references to them resolved.
  const std::unordered_set<std::string_view>* only = nullptr;
};

SemanticModel analyze(const Node* program, AnalyzeOptions options = {});

// Only the names part of the model: every identifier-like name anywhere in the tree.
std::unordered_set<std::string_view> names_in(const Node* program);

}  // namespace vornel::js
