#include "js/early_errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "js/walk.hpp"

namespace vornel::js {

namespace {

// How a name is bound in the scope that declares it.
enum class Bound : std::uint8_t {
  Lexical,         // let, const, using, class, import, a function in a module or in strict code blocks
  SloppyFunction,  // a plain function declaration in a block of sloppy code (may be repeated)
  Param,           // a parameter (var may redeclare it, let may not)
  CatchSimple,     // `catch (e)`: var may redeclare it, except as a for-of binding
  CatchPattern,    // `catch ({e})`
};

// Where a statement list sits: which declarations of it are var-like.
enum class Place : std::uint8_t { Script, Module, Function, Block };

// Type syntax, and the TypeScript-only declarations (enums, `export as
// namespace`, `import x = require(...)`), which these checks do not look into.
bool is_type_only_kind(Kind k) {
  // Every such kind but ClassHeritage comes after the value kinds: most nodes are told by that.
  if (k < Kind::TSAs && k != Kind::ClassHeritage) return false;
  return is_type_syntax(k) || k == Kind::TSEnum || k == Kind::TSNamespaceExport || k == Kind::TSImportEquals;
}

// A node without children (a name, a literal, an empty block or list): nothing in it is checked.
bool childless(const Node* n) { return !n->a && !n->b && !n->c && !n->d && n->list.size == 0; }

bool is_use_strict(const Node* st) {
  if (!st->has(F_DIRECTIVE) || !st->a || st->a->kind != Kind::String) return false;
  std::string_view raw = st->a->text;
  return raw.size() == 12 && raw.substr(1, 10) == "use strict";
}

bool has_use_strict(const NodeList& body) {
  for (const Node* st : body) {
    if (!st->has(F_DIRECTIVE)) return false;
    if (is_use_strict(st)) return true;
  }
  return false;
}

const Node* unparen(const Node* n) {
  while (n && n->kind == Kind::Paren) n = n->a;
  return n;
}

// Every identifier a binding pattern binds, in source order.
template <typename F>
void each_bound(const Node* p, F&& f) {
  if (!p) return;
  switch (p->kind) {
    case Kind::Identifier:
      if (p->text != "this") f(p);  // a TypeScript `this` parameter binds nothing
      return;
    case Kind::ObjectPattern: case Kind::Object:
      for (const Node* prop : p->list) each_bound(prop->kind == Kind::Property ? prop->b : prop->a, f);
      return;
    case Kind::ArrayPattern: case Kind::Array:
      for (const Node* e : p->list) each_bound(e, f);
      return;
    case Kind::AssignPattern: case Kind::Assign: case Kind::Rest: case Kind::Spread: case Kind::Param:
      each_bound(p->a, f);
      return;
    default: return;
  }
}

// Names to numbers counting up from 0, in one open-addressing table: a name costs no allocation
// of its own, and it is hashed once per lookup.
class NameTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The number of `name`; `added` tells whether this call gave it.
  std::uint32_t intern(std::string_view name, bool& added) {
    if ((count_ + 1) * 4 > cells_.size() * 3) grow();
    std::size_t i = place(name);
    added = cells_[i].id == kNone;
    if (added) {
      cells_[i] = Cell{name.data(), static_cast<std::uint32_t>(name.size()), count_++};
      cell_of_.push_back(static_cast<std::uint32_t>(i));
    }
    return cells_[i].id;
  }
  // The number of `name`, or kNone when it has none.
  std::uint32_t find(std::string_view name) const {
    if (cells_.empty()) return kNone;
    return cells_[place(name)].id;
  }
  std::uint32_t size() const { return count_; }
  // Empties the table for the next text, in a time of the names it held. A table grown far past
  // what a text of `text_bytes` may name gives its room back (true then): its few names would lie
  // scattered through memory the text's own work needs.
  bool clear(std::size_t text_bytes) {
    const std::size_t most = std::max<std::size_t>(64, std::bit_ceil(text_bytes / 4 + 1));
    const bool release = cells_.size() > most;
    if (release) {
      std::vector<Cell>().swap(cells_);
      std::vector<std::uint32_t>().swap(cell_of_);
    } else {
      for (std::uint32_t id = 0; id < count_; ++id) cells_[cell_of_[id]] = Cell{};
      cell_of_.clear();
    }
    count_ = 0;
    return release;
  }

 private:
  struct Cell {
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t id = kNone;
  };
  std::vector<Cell> cells_;  // a power of two in size, at most three quarters full
  std::vector<std::uint32_t> cell_of_;  // by number: the name's cell
  std::uint32_t count_ = 0;

  static std::uint64_t hash(std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    h = (h ^ tail(s.data() + i, s.size() - i)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
  }
  // The last `n` (< 8) bytes of a name as one word, read without a call (names are short).
  static std::uint64_t tail(const char* p, std::size_t n) {
    if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      return lo | static_cast<std::uint64_t>(hi) << ((n - 4) * 8);
    }
    std::uint64_t w = 0;
    if (n) w = static_cast<unsigned char>(p[0]) | static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
               static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
    return w;
  }
  // Whether two names of `n` bytes read the same (compared in place up to 16 bytes).
  static bool same(const char* a, const char* b, std::size_t n) {
    if (n <= 16) {
      if (n >= 8) {
        std::uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
      }
      return tail(a, n) == tail(b, n);
    }
    return std::memcmp(a, b, n) == 0;
  }
  // The cell that holds `name`, or the empty one where it would go.
  std::size_t place(std::string_view name) const {
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      const Cell& c = cells_[i];
      if (c.id == kNone || (c.size == name.size() && same(c.data, name.data(), name.size()))) return i;
    }
  }
  void grow() {
    std::vector<Cell> old = std::move(cells_);
    cells_.assign(old.empty() ? 64 : old.size() * 2, Cell{});
    for (const Cell& c : old) {
      if (c.id == kNone) continue;
      const std::size_t i = place(std::string_view(c.data, c.size));
      cells_[i] = c;
      cell_of_[c.id] = static_cast<std::uint32_t>(i);
    }
  }
};

class Checker {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Entry {
    std::uint32_t frame;     // the scope that binds the name
    std::uint32_t function;  // the function (or program) scope that holds it
    Bound bound;
    std::uint32_t slot;      // the name's slot in tops_
    std::uint32_t below;     // the entry of the same name in an enclosing scope, or kNone
  };
  struct Frame {
    std::uint32_t function;
    std::uint32_t first_entry;  // entries_ from here on were made in this scope (or inner ones, closed)
  };

 public:
  // What a walk keeps of names and scopes: kept by the thread from one walk to the next, with the
  // room it grew to.
  struct Tables {
    NameTable names;
    std::vector<std::uint32_t> tops;
    std::vector<Entry> entries;
    std::vector<Frame> frames;
    NameTable exported;
    std::deque<std::string> export_strings;
    std::vector<const Node*> exported_locals;
    std::vector<bool> module_declared;

    // Emptied for a walk over a text of `text_bytes`; what a much bigger text made room for is
    // given back.
    void clear(std::size_t text_bytes) {
      exported.clear(text_bytes);
      export_strings.clear();
      exported_locals.clear();
      if (names.clear(text_bytes)) {
        *this = Tables{};
        return;
      }
      tops.clear();
      entries.clear();
      frames.clear();
      module_declared.clear();
    }
  };

  explicit Checker(Tables& t)
      : t_(t), names_(t.names), tops_(t.tops), entries_(t.entries), frames_(t.frames), exported_(t.exported),
        exported_locals_(t.exported_locals), module_declared_(t.module_declared) {}

  // With `max_depth` set, the walk also measures the tree (see early_errors).
  std::vector<Diagnostic> run(const Node* program, std::uint32_t max_depth, bool* too_deep) {
    t_.clear(program->end);
    if (max_depth) limit_ = max_depth;
    strict_ = program->has(F_MODULE) || has_use_strict(program->list);
    module_ = program->has(F_MODULE);
    std::uint32_t frame = open_frame(true);
    precollect(program->list, module_ ? Place::Module : Place::Script);
    // The program is the first level of the tree.
    for (const Node* st : program->list) visit(st, 2);
    rest(program, 2, kList);
    if (module_) check_exports();
    close_frame(frame);
    if (too_deep) *too_deep = too_deep_;
    return std::move(out_);
  }

 private:
  Tables& t_;
  bool strict_ = false;
  bool module_ = false;
  std::vector<Diagnostic> out_;

  // ---- the height of the tree ----------------------------------------------------------------
  // The walk knows the depth of every node it looks at (the program is at 1). A node with children
  // at the limit, or a subtree the checks pass over that reaches it, ends the walk: `too_deep_` is
  // set and every visit returns at once. So a tree that nests deeper than the limit is always told
  // (one level early at most), without a walk of its own.
  static constexpr std::uint32_t kNoLimit = UINT32_MAX;
  std::uint32_t limit_ = kNoLimit;
  bool too_deep_ = false;

  // Whether the walk stops at a node at depth `d` (or has stopped).
  [[gnu::always_inline]] bool stop(std::uint32_t d) {
    if (d >= limit_) too_deep_ = true;
    return too_deep_;
  }
  // A subtree at depth `d` that the checks do not look into: only its height is. Most are single
  // nodes (names, keys), which a node with children above them has measured already.
  [[gnu::always_inline]] void skip(const Node* n, std::uint32_t d) {
    if (limit_ != kNoLimit && n && !childless(n)) measure(n, d);
  }
  [[gnu::noinline]] void measure(const Node* n, std::uint32_t d) {
    if (too_deep_) return;
    if (d >= limit_ || nests_deeper_than(n, limit_ - d)) too_deep_ = true;
  }
  // The child slots of `n` (of the plain layout: a, b, the list, c, d) that the checks pass over,
  // its children being at depth `d`.
  enum : unsigned { kA = 1, kB = 2, kC = 4, kD = 8, kList = 16 };
  [[gnu::always_inline]] void rest(const Node* n, std::uint32_t d, unsigned handled) {
    if (limit_ == kNoLimit) return;
    if (!(handled & kA)) skip(n->a, d);
    if (!(handled & kB)) skip(n->b, d);
    if (!(handled & kC)) skip(n->c, d);
    if (!(handled & kD)) skip(n->d, d);
    if (!(handled & kList))
      for (const Node* c : n->list) skip(c, d);
  }
  // For every name, the open scopes that bind it lexically: a chain of entries from the innermost
  // (`tops_[slot]`) outwards. A var declaration conflicts with the innermost entry of its own
  // function; a lexical one with an entry of its own scope. Scopes close in the reverse order of
  // opening, so the entries of the open scopes form a stack.
  NameTable& names_;
  std::vector<std::uint32_t>& tops_;  // by name number
  std::vector<Entry>& entries_;
  std::vector<Frame>& frames_;

  std::uint32_t slot_of(std::string_view name) {
    bool added = false;
    std::uint32_t slot = names_.intern(name, added);
    if (added) {
      tops_.push_back(kNone);
      module_declared_.push_back(false);
    }
    return slot;
  }
  // The innermost open entry for `name`, or nullptr.
  const Entry* innermost(std::string_view name) const {
    std::uint32_t slot = names_.find(name);
    if (slot == NameTable::kNone || tops_[slot] == kNone) return nullptr;
    return &entries_[tops_[slot]];
  }
  void declare(std::string_view name) { module_declared_[slot_of(name)] = true; }
  bool declared(std::string_view name) const {
    std::uint32_t slot = names_.find(name);
    return slot != NameTable::kNone && module_declared_[slot];
  }
  // Module exports: names exported (for duplicates), local names exported (must be declared).
  NameTable& exported_;
  std::vector<const Node*>& exported_locals_;
  // Every name the module's top level declares, by its number in names_.
  std::vector<bool>& module_declared_;

  void error(const Node* at, std::string message) {
    out_.push_back(Diagnostic{std::move(message), Span{at->start, at->end}, Severity::Error, {}});
  }

  std::uint32_t current() const { return static_cast<std::uint32_t>(frames_.size() - 1); }
  std::uint32_t current_function() const { return frames_.back().function; }

  std::uint32_t open_frame(bool function) {
    auto id = static_cast<std::uint32_t>(frames_.size());
    frames_.push_back(Frame{function ? id : frames_.back().function, static_cast<std::uint32_t>(entries_.size())});
    return id;
  }
  void close_frame(std::uint32_t id) {
    const std::uint32_t first = frames_[id].first_entry;
    for (std::size_t i = entries_.size(); i-- > first;) tops_[entries_[i].slot] = entries_[i].below;
    entries_.resize(first);
    frames_.pop_back();
  }

  void redeclared(const Node* id) { error(id, fmt::format("Identifier '{}' has already been declared", id->text)); }

  // A lexical binding (or parameter) of the current scope.
  void bind(const Node* id, Bound bound) {
    const std::uint32_t slot = slot_of(id->text);
    if (current() == 0) module_declared_[slot] = true;
    const std::uint32_t top = tops_[slot];
    if (top != kNone && entries_[top].frame == current()) {
      Bound was = entries_[top].bound;
      if (was == Bound::SloppyFunction && bound == Bound::SloppyFunction) return;
      if (was == Bound::Param && bound == Bound::Param) return;  // duplicate parameters: see check_params
      redeclared(id);
      return;
    }
    entries_.push_back(Entry{current(), current_function(), bound, slot, top});
    tops_[slot] = static_cast<std::uint32_t>(entries_.size() - 1);
  }

  // A var binding (or a function declared at the top of a function or script): it must not meet a
  // lexical binding of any scope between here and its function scope.
  void bind_var(const Node* id, bool for_of) {
    if (current_function() == 0) declare(id->text);
    for (const Entry* p = innermost(id->text); p; p = p->below == kNone ? nullptr : &entries_[p->below]) {
      const Entry& e = *p;
      if (e.function != current_function()) return;
      if (e.bound == Bound::Param || (e.bound == Bound::CatchSimple && !for_of)) continue;
      redeclared(id);
      return;
    }
  }

  // `name` lasts as long as the tree does.
  void add_export(std::string_view name, const Node* at) {
    bool added = false;
    exported_.intern(name, added);
    if (!added) error(at, fmt::format("Duplicated export '{}'", name));
  }
  // The name an export specifier or `export * as` gives: a string's value (kept for the walk), or
  // the word.
  std::string_view export_name(const Node* n) {
    if (n->kind != Kind::String) return n->text;
    return t_.export_strings.emplace_back(string_value(n));
  }

  // The declarations of one statement list, bound before its statements are walked, so that a
  // name is checked against declarations both before and after it.
  void precollect(const NodeList& list, Place place) {
    std::vector<const Node*> var_like_functions;
    for (const Node* st : list) collect(st, place, var_like_functions);
    for (const Node* id : var_like_functions) {
      const Entry* e = innermost(id->text);
      if (e && e->frame == current() && e->bound != Bound::Param) redeclared(id);
    }
  }

  void collect(const Node* st, Place place, std::vector<const Node*>& var_like_functions) {
    const bool top = place == Place::Module;
    const Node* d = st;
    bool exported = false;
    if (d->kind == Kind::ExportNamed) {
      if (d->has(F_TYPE_ONLY)) return;
      if (!d->a) {
        if (top) collect_export_specifiers(d);
        return;
      }
      d = d->a;
      exported = top;
    } else if (d->kind == Kind::ExportDefault) {
      d = d->a;
      if (!d) return;
      bool declaration = (d->kind == Kind::Function || d->kind == Kind::Class) && !d->has(F_EXPRESSION);
      bool type_only = is_type_only_kind(d->kind) || (d->kind == Kind::Function && !d->d) || d->has(F_DECLARE);
      if (top && !type_only) add_export("default", st);
      if (!declaration || type_only || !d->a) return;
    } else if (d->kind == Kind::ExportAll) {
      if (top && d->a && !d->has(F_TYPE_ONLY)) add_export(export_name(d->a), d->a);
      return;
    }
    while (d->kind == Kind::Labeled) d = d->b;
    if (!d) return;
    switch (d->kind) {
      case Kind::VarDecl: {
        if (d->has(F_DECLARE)) {
          if (top) each_bound_of(d, [&](const Node* id) { declare(id->text); });
          return;
        }
        bool lexical = d->op_as<VarKind>() != VarKind::Var;
        each_bound_of(d, [&](const Node* id) {
          if (lexical) bind(id, Bound::Lexical);
          if (exported) add_export(id->text, id);
        });
        return;
      }
      case Kind::Function: {
        if (!d->a) return;
        if (!d->d || d->has(F_DECLARE)) {  // an overload or ambient declaration
          if (top) declare(d->a->text);
          return;
        }
        if (exported) add_export(d->a->text, d->a);
        if (place == Place::Script || place == Place::Function) {
          var_like_functions.push_back(d->a);
          if (current_function() == 0) declare(d->a->text);
        } else if (place == Place::Block && !strict_ && !d->has(F_ASYNC) && !d->has(F_GENERATOR)) {
          bind(d->a, Bound::SloppyFunction);
        } else {
          bind(d->a, Bound::Lexical);
        }
        return;
      }
      case Kind::Class:
        if (!d->a) return;
        if (d->has(F_DECLARE)) {
          if (top) declare(d->a->text);
          return;
        }
        if (exported) add_export(d->a->text, d->a);
        bind(d->a, Bound::Lexical);
        return;
      case Kind::Import:
        if (d->has(F_TYPE_ONLY)) {
          if (top) {
            if (d->a) declare(d->a->text);
            for (const Node* sp : d->list) declare(local_of(sp)->text);
          }
          return;
        }
        if (d->a) bind(d->a, Bound::Lexical);
        for (const Node* sp : d->list) {
          const Node* local = local_of(sp);
          if (!local || local->kind != Kind::Identifier) continue;
          if (sp->has(F_TYPE_ONLY)) declare(local->text);
          else bind(local, Bound::Lexical);
        }
        return;
      case Kind::TSInterface: case Kind::TSTypeAlias: case Kind::TSEnum: case Kind::TSImportEquals:
        if (top && d->a && d->a->kind == Kind::Identifier) declare(d->a->text);
        return;
      case Kind::TSModule:
        if (top && d->a && d->a->kind == Kind::Identifier) declare(d->a->text);
        return;
      default:
        return;
    }
  }

  static const Node* local_of(const Node* specifier) {
    return specifier->kind == Kind::ImportNamespace ? specifier->a : specifier->b;
  }


  template <typename F>
  static void each_bound_of(const Node* var_decl, F&& f) {
    for (const Node* d : var_decl->list) each_bound(d->a, f);
  }

  void collect_export_specifiers(const Node* exp) {
    for (const Node* sp : exp->list) {
      if (sp->has(F_TYPE_ONLY)) continue;
      add_export(export_name(sp->b ? sp->b : sp->a), sp->b ? sp->b : sp->a);
      if (!exp->b && sp->a && sp->a->kind == Kind::Identifier) exported_locals_.push_back(sp->a);
    }
  }

  void check_exports() {
    for (const Node* local : exported_locals_)
      if (!declared(local->text))
        error(local, fmt::format("Export '{}' is not defined in module", local->text));
  }

  // ---- the walk ----------------------------------------------------------------------------------

  void visit_children(const Node* n, std::uint32_t d) {
    each_child(const_cast<Node*>(n), [this, d](Node* c) { if (c && !childless(c)) visit(c, d + 1); });
  }

  // The statements of a list at depth `d`.
  void visit_list(const NodeList& list, std::uint32_t d) {
    for (const Node* st : list)
      if (!passed_over(st, d) && !childless(st)) visit(st, d);
  }

  // A block the checks walk into directly (a function body, a catch block), at depth `d`.
  void visit_body(const Node* block, std::uint32_t d) {
    if (stop(d)) return;
    visit_list(block->list, d + 1);
    rest(block, d + 1, kList);
  }

  // A loop, `if` or `with` body that is a labelled function declaration.
  void check_body(const Node* body) {
    if (!body || body->kind != Kind::Labeled) return;
    const Node* d = body;
    while (d && d->kind == Kind::Labeled) d = d->b;
    if (d && d->kind == Kind::Function)
      error(d, "Function declarations are not allowed in a single-statement context");
  }

  // A node the parser found nothing to check in (see kPlainExpression), at depth `d` and too small
  // to reach the limit (a count of kPlainSize may stand for more nodes).
  [[gnu::always_inline]] bool passed_over(const Node* n, std::uint32_t d) const {
    if (!(n->reserved & kPlainExpression)) return false;
    const std::uint32_t nodes = n->reserved & kPlainSize;
    return limit_ == kNoLimit || (nodes < kPlainSize && d + nodes < limit_);
  }

  // `n` is at depth `d`.
  void visit(const Node* n, std::uint32_t d) {
    if (!n || passed_over(n, d)) return;
    if (is_type_only_kind(n->kind)) {
      skip(n, d);
      return;
    }
    if (stop(d)) return;
    switch (n->kind) {
      case Kind::Binary: case Kind::Member: case Kind::Call: case Kind::TaggedTemplate: case Kind::Chain:
      case Kind::TSNonNull: case Kind::TSAs: case Kind::TSSatisfies: case Kind::TSInstantiation: {
        // Left links (a + b + c ..., a.b().c ...) are walked along the spine, not by recursion. The
        // k-th link from `n` is at depth d + k.
        SpineStack<const Node*> links;
        std::uint32_t count = 0;
        const Node* left = n;
        while (left && is_left_link(left->kind)) {
          links.push(left);
          left = left->a;
          ++count;
        }
        if (stop(d + count - 1)) return;
        visit(left, d + count);
        while (!links.empty()) {
          const std::uint32_t at = d + --count;
          each_child_after_left(const_cast<Node*>(links.pop()), [this, at](Node* c) { if (c) visit(c, at + 1); });
        }
        return;
      }
      case Kind::Block: {
        std::uint32_t f = open_frame(false);
        precollect(n->list, Place::Block);
        visit_list(n->list, d + 1);
        rest(n, d + 1, kList);
        close_frame(f);
        return;
      }
      case Kind::Switch: {
        visit(n->a, d + 1);
        std::uint32_t f = open_frame(false);
        std::vector<const Node*> none;
        for (const Node* c : n->list)
          for (const Node* st : c->list) collect(st, Place::Block, none);
        for (const Node* c : n->list) {
          if (stop(d + 1)) break;
          visit(c->a, d + 2);
          visit_list(c->list, d + 2);
          rest(c, d + 2, kA | kList);
        }
        rest(n, d + 1, kA | kList);
        close_frame(f);
        return;
      }
      case Kind::For: case Kind::ForIn: case Kind::ForOf: {
        std::uint32_t f = open_frame(false);
        const Node* init = n->a;
        if (init && init->kind == Kind::VarDecl) {
          if (init->op_as<VarKind>() == VarKind::Var) {
            each_bound_of(init, [&](const Node* id) { bind_var(id, n->kind == Kind::ForOf); });
          } else {
            each_bound_of(init, [&](const Node* id) { bind(id, Bound::Lexical); });
          }
          if (!stop(d + 1)) {
            for (const Node* decl : init->list) {
              if (stop(d + 2)) break;
              visit(decl->b, d + 3);
              rest(decl, d + 3, kB);
            }
            rest(init, d + 2, kList);
          }
        } else {
          visit(init, d + 1);
        }
        visit(n->b, d + 1);
        visit(n->c, d + 1);
        check_body(n->d);
        visit(n->d, d + 1);
        rest(n, d + 1, kA | kB | kC | kD);
        close_frame(f);
        return;
      }
      case Kind::While: case Kind::With:
        visit(n->a, d + 1);
        check_body(n->b);
        visit(n->b, d + 1);
        rest(n, d + 1, kA | kB);
        return;
      case Kind::DoWhile:
        check_body(n->a);
        visit(n->a, d + 1);
        visit(n->b, d + 1);
        rest(n, d + 1, kA | kB);
        return;
      case Kind::If:
        visit(n->a, d + 1);
        check_body(n->b);
        visit(n->b, d + 1);
        check_body(n->c);
        visit(n->c, d + 1);
        rest(n, d + 1, kA | kB | kC);
        return;
      case Kind::VarDecl:
        if (n->has(F_DECLARE)) {
          rest(n, d + 1, 0);
          return;
        }
        if (n->op_as<VarKind>() == VarKind::Var) each_bound_of(n, [&](const Node* id) { bind_var(id, false); });
        for (const Node* decl : n->list) {
          if (stop(d + 1)) return;
          visit_pattern_defaults(decl->a, d + 2);
          visit(decl->b, d + 2);
          rest(decl, d + 2, kA | kB);
        }
        rest(n, d + 1, kList);
        return;
      case Kind::CatchClause: {
        std::uint32_t f = open_frame(false);
        if (n->a) {
          Bound b = n->a->kind == Kind::Identifier ? Bound::CatchSimple : Bound::CatchPattern;
          std::unordered_set<std::string_view> seen;
          each_bound(n->a, [&](const Node* id) {
            if (!seen.insert(id->text).second) redeclared(id);
            else bind(id, b);
          });
          visit_pattern_defaults(n->a, d + 1);
        }
        if (n->b) {
          precollect(n->b->list, Place::Block);
          visit_body(n->b, d + 1);
        }
        rest(n, d + 1, kA | kB);
        close_frame(f);
        return;
      }
      case Kind::Function: visit_function(n, false, d); return;
      case Kind::Arrow: visit_function(n, false, d); return;
      case Kind::Method:
        // Slots d (decorators), a (the key), b (the function).
        visit(n->d, d + 1);
        if (n->has(F_COMPUTED)) visit(n->a, d + 1);
        else skip(n->a, d + 1);
        if (n->b && n->b->kind == Kind::Function) visit_function(n->b, true, d + 1);
        else skip(n->b, d + 1);
        return;
      case Kind::Property:
        // Slots a (the key) and b (the value, which a shorthand shares with the key).
        if (n->has(F_COMPUTED)) visit(n->a, d + 1);
        else skip(n->a, d + 1);
        if (n->b && n->b->kind == Kind::Function && (n->has(F_METHOD) || n->op_as<PropKind>() != PropKind::Init)) {
          visit_function(n->b, true, d + 1);
          return;
        }
        if (n->b != n->a) visit(n->b, d + 1);
        return;
      case Kind::Class: visit_class(n, d); return;
      case Kind::StaticBlock: {
        std::uint32_t f = open_frame(true);
        precollect(n->list, Place::Function);
        visit_list(n->list, d + 1);
        rest(n, d + 1, kList);
        close_frame(f);
        return;
      }
      case Kind::Unary:
        if (n->op_as<Op>() == Op::Delete && strict_ && n->a && n->a->kind == Kind::Paren) {
          const Node* target = unparen(n->a);
          if (target && target->kind == Kind::Identifier) error(n, "Delete of an unqualified identifier in strict mode.");
        }
        visit(n->a, d + 1);
        rest(n, d + 1, kA);
        return;
      case Kind::TSModule: {
        if (n->has(F_DECLARE) || !n->b || n->b->kind != Kind::Block) {
          rest(n, d + 1, 0);
          return;
        }
        std::uint32_t f = open_frame(true);
        precollect(n->b->list, Place::Function);
        visit_body(n->b, d + 1);
        rest(n, d + 1, kB);
        close_frame(f);
        return;
      }
      case Kind::ExportNamed:
      case Kind::Import:
        // Slots a, the list, b and c.
        if (n->kind == Kind::ExportNamed && !n->has(F_TYPE_ONLY)) visit(n->a, d + 1);
        else skip(n->a, d + 1);
        rest(n, d + 1, kA | kD);
        return;
      case Kind::ExportAll:
        rest(n, d + 1, 0);
        return;
      case Kind::TSExportAssign:
        visit(n->a, d + 1);
        rest(n, d + 1, kA);
        return;
      default:
        visit_children(n, d);
        return;
    }
  }

  // Expressions inside a binding pattern (defaults, computed keys); the pattern is at depth `d`.
  void visit_pattern_defaults(const Node* p, std::uint32_t d) {
    if (!p) return;
    switch (p->kind) {
      case Kind::Identifier: rest(p, d + 1, 0); return;
      case Kind::ObjectPattern:
        if (stop(d)) return;
        for (const Node* prop : p->list) {
          if (prop->kind == Kind::Property) {
            if (stop(d + 1)) return;
            if (prop->has(F_COMPUTED)) visit(prop->a, d + 2);
            else skip(prop->a, d + 2);
            visit_pattern_defaults(prop->b, d + 2);
          } else {
            if (stop(d + 1)) return;
            visit_pattern_defaults(prop->a, d + 2);
            rest(prop, d + 2, kA);
          }
        }
        rest(p, d + 1, kList);
        return;
      case Kind::ArrayPattern:
        if (stop(d)) return;
        for (const Node* e : p->list) visit_pattern_defaults(e, d + 1);
        rest(p, d + 1, kList);
        return;
      case Kind::AssignPattern:
        if (stop(d)) return;
        visit_pattern_defaults(p->a, d + 1);
        visit(p->b, d + 1);
        rest(p, d + 1, kA | kB);
        return;
      case Kind::Rest: case Kind::Param:
        if (stop(d)) return;
        visit_pattern_defaults(p->a, d + 1);
        // A parameter's slots are d (decorators) and a.
        if (p->kind == Kind::Param) skip(p->d, d + 1);
        else rest(p, d + 1, kA);
        return;
      default: visit(p, d); return;
    }
  }

  // A yield (in a generator's parameters) or await (in an async function's) outside nested functions.
  bool contains_in_params(const Node* root, Kind what) {
    // A yes/no answer in any order: an explicit stack, however deep the parameter nests.
    std::vector<const Node*> todo{root};
    while (!todo.empty()) {
      const Node* n = todo.back();
      todo.pop_back();
      if (!n || is_type_only_kind(n->kind)) continue;
      if (n->kind == what) return true;
      if (n->kind == Kind::Function || n->kind == Kind::Arrow || n->kind == Kind::Class) continue;
      if (n->kind == Kind::Method) {
        if (n->has(F_COMPUTED)) todo.push_back(n->a);
        continue;
      }
      each_child(const_cast<Node*>(n), [&todo](Node* c) { if (c) todo.push_back(c); });
    }
    return false;
  }

  // `fn` is at depth `d`: its parameters at d + 1, the statements of a block body at d + 2.
  void visit_function(const Node* fn, bool method, std::uint32_t d) {
    if (passed_over(fn, d) || stop(d)) return;
    bool arrow = fn->kind == Kind::Arrow;
    bool saved_strict = strict_;
    bool body_block = fn->d && fn->d->kind == Kind::Block && !(arrow && fn->has(F_EXPR_BODY));
    if (body_block && has_use_strict(fn->d->list)) strict_ = true;
    std::uint32_t f = open_frame(true);
    bool simple = true;
    for (const Node* p : fn->list) simple = simple && p->kind == Kind::Identifier;
    // The parser reports duplicates in strict code, arrows and non-simple lists; methods remain.
    bool unique = method && simple && !strict_ && fn->d;
    std::unordered_set<std::string_view> seen;
    for (const Node* p : fn->list) {
      each_bound(p, [&](const Node* id) {
        if (unique && !seen.insert(id->text).second)
          error(id, "Duplicate parameter name not allowed in this context");
        bind(id, Bound::Param);
      });
    }
    if (fn->has(F_GENERATOR) || fn->has(F_ASYNC)) {
      for (const Node* p : fn->list) {
        if (fn->has(F_GENERATOR) && contains_in_params(p, Kind::Yield)) {
          error(p, "Yield expression not allowed in formal parameter");
          break;
        }
        if (fn->has(F_ASYNC) && contains_in_params(p, Kind::Await)) {
          error(p, "Await expression not allowed in formal parameter");
          break;
        }
      }
    }
    for (const Node* p : fn->list) visit_pattern_defaults(p, d + 1);
    if (body_block) {
      precollect(fn->d->list, Place::Function);
      visit_body(fn->d, d + 1);
    } else {
      visit(fn->d, d + 1);
    }
    rest(fn, d + 1, kList | kD);
    close_frame(f);
    strict_ = saved_strict;
  }

  // `cls` is at depth `d`. Its slots: the decorators (d->c), the name (a), b, the superclass (c),
  // d->a, d's list and the members (the list).
  void visit_class(const Node* cls, std::uint32_t d) {
    bool saved_strict = strict_;
    strict_ = true;
    if (cls->d) {
      visit(cls->d->c, d + 1);  // decorators
      skip(cls->d->a, d + 1);
      for (const Node* c : cls->d->list) skip(c, d + 1);
    }
    skip(cls->a, d + 1);
    skip(cls->b, d + 1);
    visit(cls->c, d + 1);
    for (const Node* m : cls->list) {
      if ((m->kind == Kind::Method || m->kind == Kind::PropertyDef) && m->has(F_STATIC) && !m->has(F_COMPUTED) &&
          m->a && m->a->kind == Kind::String && string_value(m->a) == "prototype")
        error(m->a, "Classes may not have a static property named 'prototype'");
      visit(m, d + 1);
    }
    strict_ = saved_strict;
  }
};

}  // namespace

std::vector<Diagnostic> early_errors(const Node* program, SourceType type, std::uint32_t max_depth,
                                     bool* too_deep) {
  if (too_deep) *too_deep = false;
  if (!program) return {};
  if (type.language == Language::TypeScriptDeclaration) {
    if (max_depth && too_deep) *too_deep = nests_deeper_than(program, max_depth);
    return {};
  }
  thread_local Checker::Tables tables;
  Checker c(tables);
  return c.run(program, max_depth, too_deep);
}

}  // namespace vornel::js
