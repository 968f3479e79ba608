/*
 * Reads JavaScript, TypeScript and JSX by recursive descent and builds a tree of nodes in an
 * arena. parse() sets up the result and one Parser; parse_program() then drives the statement
 * methods, which call down into expressions, patterns, types and JSX, looking one token ahead with
 * peek() or saving and restoring the lexer. Lists under construction share the scratch_ stack, and
 * take() copies each finished one into the arena. A recoverable error is added by report() and
 * reading goes on, while fail_at() turns the current token into Eof, so that the loops end by
 * themselves. Where one text has two readings, speculate() tries the first and undoes it on
 * failure. On the way the parser marks the subtrees that the later early-error walk may pass over.
 */
#include "js/parser.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "js/lexer.hpp"
#include "platform/deep_stack.hpp"

namespace vornel::js {

namespace {

// Whether the text `v` (a token's, a name's) is `word`: the length first, then the bytes, compared
// inline. string_view's == calls out twice (compare, then memcmp) where the lengths agree, which
// the parser's tests of contextual keywords ("async", "get", "of", ...) do once per word.
template <std::size_t N>
[[gnu::always_inline]] inline bool spells(std::string_view v, const char (&word)[N]) {
  // N counts the terminating zero of the literal: for "async" N is 6 and five bytes are compared.
  // The length test has to stand first, since it keeps the comparison from reading past the end of
  // `v`.
  return v.size() == N - 1 && __builtin_memcmp(v.data(), word, N - 1) == 0;
}

using K = Kind;

// What the surrounding code allows at this point. It is a plain value: functions, classes, field
// initialisers and namespaces copy it on entry and assign the copy back on leaving, so whatever
// they switch inside cannot leak out. speculate() does the same when a reading fails.
struct Ctx {
  // On from the start in a module, switched on by a "use strict" directive, and on for the whole
  // of a class, its name and heritage included.
  bool strict = false;
  bool in_function = false;
  bool in_async = false;
  bool in_generator = false;
  bool in_class_field = false;
  bool in_static_block = false;
  // True inside the constructor of a class with an `extends` clause. Arrows leave it,
  // allow_super_prop and allow_new_target as they find them, because they have no `super` or
  // `new.target` of their own.
  bool allow_super_call = false;
  bool allow_super_prop = false;
  bool allow_new_target = false;
  // Ambient code describes things without running them: while this is on, missing initialisers, a
  // `return`, `break` or `continue` outside its usual place and imports or exports below the top
  // level are let through.
  bool in_ambient = false;
  // Counts the loops open around the current statement, within the current function: both counters
  // go to zero at a function, arrow or static block, so a `break` in a callback inside a loop has
  // nothing to leave.
  std::uint32_t loop_depth = 0;
  std::uint32_t switch_depth = 0;
};

// One instance reads one source. Unless a method says otherwise, it is entered with the first
// token of its construct current and returns with the token after the construct current. On
// failure most methods still return a node of some kind, so that callers can read its fields
// without a test.
class Parser {
 public:
  // With 8 MB of stack left, stack_stop_ lies 4 MB below this frame. When stack_left() gives 0 the
  // pointer stays null and no frame compares below it, so max_depth alone bounds the nesting.
  Parser(Arena& arena, std::string_view src, SourceType st, ParseOptions opt, ParseResult& out)
      : A(arena), src_(src), st_(st), opt_(opt), out_(out), lx_(arena, src, out.comments, st.module) {
    ts_ = st.typescript();
    jsx_ = st.jsx;
    ctx_.strict = st.module;
    ctx_.in_async = false;
    ctx_.in_ambient = st.language == Language::TypeScriptDeclaration;
    // The parse may take half of the stack that is left: the passes over the tree it builds
    // recurse as deep as it does and need the rest.
    if (std::size_t left = stack_left())
      stack_stop_ = static_cast<const char*>(__builtin_frame_address(0)) - left / 2;
  }

  // The lexer starts with no current token, so next() has to run before anything is tested.
  // Directives come before the other statements because "use strict" changes how all that follows
  // is read. Statements that came back null after a failure are left out of the list.
  Node* parse_program() {
    Node* prog = make_node(A, K::Program, 0, static_cast<std::uint32_t>(src_.size()));
    if (st_.module) prog->flags |= F_MODULE;
    lx_.next();
    std::size_t mark = scratch_.size();
    parse_directives(mark);
    while (!at(Tok::Eof)) {
      Node* s = parse_statement_list_item(true);
      if (s) scratch_.push_back(s);
    }
    // Lexer errors are noticed when a token is consumed. The token the loop stopped at is not
    // consumed, so an error in it has to be looked for here, before `panicked` is set.
    check_lex_error();
    prog->list = take(mark);
    out_.panicked = fatal_;
    out_.escaped_names = lx_.saw_escaped_word();
    out_.create_class_names = lx_.saw_create_class_word();
    return prog;
  }

 private:
  Arena& A;
  std::string_view src_;
  SourceType st_;
  ParseOptions opt_;
  ParseResult& out_;
  Lexer lx_;
  // A copy of the language test and not a call to st_, because parse_lhs_no_call_tail_types()
  // switches it off for a moment to keep a `<` from being read as type arguments.
  bool ts_ = false;
  bool jsx_ = false;
  // Set by the first failure. From then on the current token is Eof, advance() does not move and
  // later failures are dropped. speculate() may clear it again to try another reading.
  bool fatal_ = false;
  // Recursion through statements, expressions and types: bounded, so that
  // input of any depth ends in a diagnostic rather than a stack overflow.
  std::uint32_t depth_ = 0;
  // Unlike fatal_, this is not cleared once set: speculate() looks at it before undoing a failure,
  // since a second reading of the same text would nest as deep as the first.
  bool too_deep_ = false;
  // Nodes made so far, and of them the functions, classes and `delete`s (what the early-error walk
  // looks into within an expression): see parse_assign.
  std::uint32_t nodes_made_ = 0;
  // The count also goes down again: mark_checked_function() takes back a function that needs no
  // checks, and try_arrow() takes back what a failed attempt had counted. Code that compares two
  // values of it relies on both.
  std::uint32_t checked_made_ = 0;
  // Of the declarations read so far, those a function cannot hold for the early-error walk to pass
  // over it (see function_needs_checks): function declarations below the top of a function body,
  // catch clauses, labels, imports, exports and namespaces, and a lexical name declared twice in
  // one scope (or in one of too many names to compare).
  std::uint32_t bound_made_ = 0;
  // The lexical names of the open scopes (blocks, `for` heads, function bodies), innermost last.
  std::vector<std::string_view> scope_names_;
  // The names the functions being read declare, innermost function last: lexical (in any of its
  // scopes), and `var` (with the functions declared at the top of its body).
  std::vector<std::string_view> lexical_names_, var_names_;
  // Remembers where a scope's names begin and closes the scope in its destructor, so each return
  // path of a block, `for` or function body is covered. Scopes must end in the reverse order of
  // their start, which their place on the stack ensures.
  struct ScopeGuard {
    Parser& p;
    std::size_t mark;
    explicit ScopeGuard(Parser& pp) : p(pp), mark(pp.scope_names_.size()) {}
    ~ScopeGuard() { p.close_scope(mark); }
  };
  // The scope whose names start at `mark` ends: a name in it twice may be an error.
  void close_scope(std::size_t mark) {
    // Scopes nested in this one have already cut their own names off, so what lies above `mark`
    // was declared directly in this scope.
    const std::size_t n = scope_names_.size() - mark;
    if (n > 1) {
      const std::string_view* names = scope_names_.data() + mark;
      // Up to 64 names are compared pairwise, at most 64 * 63 / 2 = 2016 comparisons. A larger
      // scope is taken to hold a repeat without looking, which costs a walk later but cannot hide
      // an error.
      bool repeated = n > 64;
      for (std::size_t i = 1; i < n && !repeated; ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (names[i] == names[j]) {
            repeated = true;
            break;
          }
      // Nothing is reported here. The count makes function_needs_checks() answer yes for each
      // function around the scope, and the early-error walk then decides whether the repeat is an
      // error.
      if (repeated) ++bound_made_;
    }
    scope_names_.resize(mark);
  }
  // Every identifier a binding pattern binds, as the early-error walk finds them.
  template <typename F>
  static void each_binding_name(const Node* p, F&& f) {
    // A null is let through because the walk follows child pointers without testing them first.
    if (!p) return;
    // Literal kinds are listed beside the pattern kinds because to_assign_target() turns one into
    // the other in place; a walk may meet a tree on either side of that change. Holes and members
    // bind no name and fall to the default.
    switch (p->kind) {
      case K::Identifier:
        // A TypeScript `this` parameter is stored as an Identifier with the text "this", yet it
        // declares nothing.
        if (!spells(p->text, "this")) f(p->text);
        return;
      case K::ObjectPattern: case K::Object:
        // A property holds its target in `b` and its key in `a`, while a rest element holds its
        // target in `a`. For `{k: x, ...y}` the names are x and y, not k.
        for (const Node* prop : p->list) each_binding_name(prop->kind == K::Property ? prop->b : prop->a, f);
        return;
      case K::ArrayPattern: case K::Array:
        for (const Node* e : p->list) each_binding_name(e, f);
        return;
      case K::AssignPattern: case K::Assign: case K::Rest: case K::Spread: case K::Param:
        // `a` is the target in all these kinds. A default value in `b` is an expression and binds
        // nothing here.
        each_binding_name(p->a, f);
        return;
      default: return;
    }
  }
  // Below this address the stack is the passes' (null when the stack's bounds are not known):
  // nesting that reaches it is too deep, whatever max_depth allows.
  const char* stack_stop_ = nullptr;
  // Counts one level of nesting for the lifetime of a frame. The destructor takes the level back
  // even when the limit was hit, so the count stays right while the calls unwind. Any method that
  // can reach itself again without passing through a guarded one needs a guard of its own.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& pp) : p(pp) {
      // The stack grows downwards, so a frame address below stack_stop_ means that the parser's
      // share is used up. The test of too_deep_ keeps the message single while the calls still on
      // the stack go on creating guards.
      if ((++p.depth_ > p.opt_.max_depth || static_cast<const char*>(__builtin_frame_address(0)) < p.stack_stop_) &&
          !p.too_deep_)
        p.give_up_too_deep();
    }
    ~DepthGuard() { --p.depth_; }
  };
  [[gnu::noinline]] void give_up_too_deep() {
    // Reported even inside a speculative reading, and final: the parser gives up.
    too_deep_ = true;
    // The diagnostic is pushed directly because fail_at() keeps silent while a speculative reading
    // is under way.
    out_.too_deep = true;
    out_.diagnostics.push_back(Diagnostic{"Nesting is too deep to compile", {tok().start, tok().end},
                                          Severity::Error, "split the nested code into smaller pieces"});
    fatal_ = true;
    // With Eof as the current token the list loops stop, and with fatal_ set advance() cannot
    // replace it.
    lx_.tok.kind = Tok::Eof;
    lx_.tok.value = {};
  }
  // How many speculate() calls are on the stack. Above zero, fail_at() gives no diagnostic,
  // because another reading of the same text may still succeed.
  int spec_depth_ = 0;
  Ctx ctx_;
  // The end of the token consumed last. fin() closes nodes with it, so that a node does not reach
  // over the blanks or comments in front of the next token. Code that steps with lx_.next() must
  // set it by hand.
  std::uint32_t prev_end_ = 0;
  // One stack for all lists being built. A method notes the size as its mark, pushes its elements
  // and calls take(mark). Inner lists are finished before outer ones go on, so the elements of a
  // list lie together above its mark.
  std::vector<Node*> scratch_;
  // The names a parameter list binds, gathered for its checks (one list at a time).
  std::vector<Node*> param_names_;
  // Offsets of the `=` in shorthand properties with a default, as in `{a = 1}`. That form is valid
  // in a pattern alone, and whether the object is one is not known until the token after it is
  // seen. Entries are dropped when it becomes a pattern and reported otherwise.
  std::vector<std::uint32_t> cover_init_;
  // Above zero while the next expression is an element of an array or object literal, or the head
  // of a `for`. Such an expression leaves its cover_init_ entries to the one around it, which may
  // yet become a pattern.
  int literal_depth_ = 0;
  // On in the head of a `for`, where `in` ends the expression and is not an operator. Anything in
  // brackets switches it off and puts the old value back: `for (x = (a in b);;)` is valid.
  bool no_in_ = false;
  // Offsets at which an arrow function was tried and not found. Without it each level of
  // `((((a))))` would try its inner levels again on every reading, and the time would double with
  // each parenthesis.
  std::unordered_set<std::uint32_t> failed_arrows_;
  // The labels in scope, innermost last, by name: a repeated label and the target of a break or
  // continue are found without a scan, however many labels are open.
  struct Labels {
    std::unordered_map<std::string_view, std::vector<bool>> by_name;  // is-loop flags, innermost last
    void clear() { by_name.clear(); }
    bool contains(std::string_view name) const { return by_name.contains(name); }
    // The flags of all open labels with this name, or null when there are none. A vector found
    // here is not empty, so callers may use back(), which is the innermost label.
    const std::vector<bool>* find(std::string_view name) const {
      auto it = by_name.find(name);
      return it == by_name.end() ? nullptr : &it->second;
    }
    void push(std::string_view name, bool loop) { by_name[name].push_back(loop); }
    // The name must have been pushed before, as the iterator is used without a test. Emptied
    // entries are erased, because contains() goes by the key alone.
    void pop(std::string_view name) {
      auto it = by_name.find(name);
      it->second.pop_back();
      if (it->second.empty()) by_name.erase(it);
    }
  };
  Labels labels_;
  // Whether the statement after a chain of labels (`a: b: c: for ...`) is a loop, found once for the
  // whole chain: the statement at `label_chain_at_` is the next label of the chain.
  std::uint32_t label_chain_at_ = UINT32_MAX;
  // For `a: b: for (;;)` the label `a` looks ahead, finds the `for` and stores true together with
  // the offset of `b`. The label `b` starts at that offset and takes the answer over. Otherwise
  // each label would scan the rest of the chain again.
  bool label_chain_loop_ = false;
  std::vector<int> pending_labels_;
  // On while a type is read. It silences the complaint about `await` as a name, and is switched
  // off for the value parts inside types, such as computed keys and parameter names.
  bool in_type_ = false;
  bool in_cond_consequent_ = false;

  // ---- tokens ---------------------------------------------------------------------------------
  const Token& tok() const { return lx_.tok; }
  bool at(Tok k) const { return lx_.tok.kind == k; }
  template <std::size_t N>
  [[gnu::always_inline]] bool at_word(const char (&w)[N]) const {
    // A word spelled with an escape is an ordinary name even if its text matches, so it is refused
    // here. Code that compares the token's text with spells() directly must test T_ESCAPED for
    // itself.
    return lx_.tok.kind == Tok::Identifier && spells(lx_.tok.value, w) && !(lx_.tok.flags & T_ESCAPED);
  }
  std::uint32_t start() const { return lx_.tok.start; }

  // The lexer keeps its error until asked. This turns a pending one into a failure of the parse,
  // and it runs before a token is consumed or complained about, so the lexer's own message comes
  // ahead of a vaguer one.
  void check_lex_error() {
    if (!lx_.error().empty() && !fatal_) [[unlikely]]
      fail_at_lex_error();
  }
  [[gnu::noinline]] void fail_at_lex_error() {
    // The span and the message are copied out before clear_error() drops them.
    Span s = lx_.error_span();
    std::string m(lx_.error());
    lx_.clear_error();
    fail_at(s.start, s.end, m);
  }
  // Standing still after a failure is what keeps Eof in place for the loops. The second test is
  // needed because check_lex_error() may have failed just now. The end offset is taken before
  // next() overwrites the token.
  void advance() {
    if (fatal_) return;
    check_lex_error();
    if (fatal_) return;
    prev_end_ = lx_.tok.end;
    lx_.next();
  }
  bool eat(Tok k) {
    if (at(k)) {
      advance();
      return true;
    }
    return false;
  }
  template <std::size_t N>
  bool eat_word(const char (&w)[N]) {
    if (at_word(w)) {
      advance();
      return true;
    }
    return false;
  }
  // There is no result to test: on a mismatch the parse has failed, the token is Eof and the
  // caller's remaining steps run through without effect.
  void expect(Tok k, const char* what) {
    if (!eat(k)) unexpected(what);
  }
  // A pending lexer error takes precedence, since an unreadable token is the real cause. An Eof
  // set by an earlier failure does not lead to a message here, because fatal_ is tested first.
  void unexpected(const char* expected = nullptr) {
    if (fatal_) return;
    check_lex_error();
    if (fatal_) return;
    if (at(Tok::Eof)) {
      fail_at(tok().start, tok().end, expected ? fmt::format("Expected `{}` but found end of file", expected)
                                               : std::string("Unexpected end of file"));
    } else if (expected) {
      fail_at(tok().start, tok().end, fmt::format("Expected `{}` but found `{}`", expected, tok().value));
    } else {
      fail_at(tok().start, tok().end, fmt::format("Unexpected token `{}`", tok().value));
    }
  }
  // Gives up: the rest of the input is not read.
  void fail_at(std::uint32_t s, std::uint32_t e, std::string msg, std::string help = {}) {
    // The first failure wins. Those after it are consequences of the Eof it put in place.
    if (fatal_) return;
    fatal_ = true;
    // In a speculative reading the message is withheld. speculate() clears fatal_ afterwards and
    // the caller reads the text another way.
    if (spec_depth_ == 0) {
      out_.diagnostics.push_back(Diagnostic{std::move(msg), {s, e}, Severity::Error, std::move(help)});
    }
    // The loops over lists test for Eof beside their closing token, and this is what ends them
    // after a failure.
    lx_.tok.kind = Tok::Eof;
    lx_.tok.value = {};
  }
  // A recoverable error: reported, parsing goes on.
  void report(std::uint32_t s, std::uint32_t e, std::string msg, std::string help = {}) {
    // Speculative readings add their messages here too. speculate() cuts the list back to its old
    // size when the reading fails, so they stay when it succeeds.
    out_.diagnostics.push_back(Diagnostic{std::move(msg), {s, e}, Severity::Error, std::move(help)});
  }
  void report(const Node* n, std::string msg) { report(n->start, n->end, std::move(msg)); }

  // Automatic semicolon insertion.
  void semicolon() {
    // A `;` is consumed when present. Otherwise a `}`, the end of the input or a line break stands
    // for it and is left in place: `a` and `b` on two lines are two statements, while `a b` on one
    // line fails.
    if (eat(Tok::Semi)) return;
    if (at(Tok::RBrace) || at(Tok::Eof) || tok().nl_before) return;
    unexpected(";");
  }
  // The same conditions as in semicolon(), but nothing is consumed. After `return` it tells
  // whether a value follows: with a line break in between, the value belongs to the next
  // statement.
  bool can_insert_semicolon() const { return at(Tok::Semi) || at(Tok::RBrace) || at(Tok::Eof) || tok().nl_before; }

  template <typename F>
  bool speculate(F&& f) {
    // Takes down all that a failed reading has to give back: the lexer, the sizes of the growing
    // lists, the last end offset and the context. The counters of nodes and functions are not
    // among them; a caller that depends on those restores them itself, as try_arrow() does.
    auto st = lx_.save();
    auto err = lx_.error();
    std::size_t nd = out_.diagnostics.size();
    std::size_t ns = scratch_.size();
    std::size_t nc = cover_init_.size();
    auto prev = prev_end_;
    Ctx cx = ctx_;
    ++spec_depth_;
    bool ok = f();
    --spec_depth_;
    // Nothing is undone here, so fatal_ and the Eof stay and the whole parse winds down.
    if (too_deep_) return false;  // no other reading gets past it
    // A failure inside `f` counts even if `f` returned true. Clearing fatal_ is what allows the
    // next reading, and cutting the diagnostics drops what report() added meanwhile.
    if (fatal_ || !ok) {
      fatal_ = false;
      lx_.restore(st);
      lx_.clear_error();
      (void)err;
      out_.diagnostics.resize(nd);
      scratch_.resize(ns);
      cover_init_.resize(nc);
      prev_end_ = prev;
      ctx_ = cx;
      return false;
    }
    return true;
  }

  // Moves the nodes above `mark` into an arena array of exactly their number and pops them. An
  // empty list allocates nothing. The nodes themselves stay where they are; pointers are all that
  // is copied.
  NodeList take(std::size_t mark) {
    NodeList l;
    std::uint32_t n = static_cast<std::uint32_t>(scratch_.size() - mark);
    if (n) {
      l.data = static_cast<Node**>(A.allocate(sizeof(Node*) * n, alignof(Node*)));
      Node* const* from = scratch_.data() + mark;
      // Most lists are a few nodes long: copied without a call.
      if (n <= 4) {
        for (std::uint32_t i = 0; i < n; ++i) l.data[i] = from[i];
      } else {
        std::memcpy(l.data, from, sizeof(Node*) * n);
      }
      // Size and capacity are equal, so the array has no room for a further node.
      l.size = l.cap = n;
    }
    scratch_.erase(scratch_.begin() + static_cast<std::ptrdiff_t>(mark), scratch_.end());
    return l;
  }

  Node* mk(K k, std::uint32_t s) {
    // Counted for mark_plain(), which uses the number of nodes made during a reading as an upper
    // bound on the height of the result. Nodes thrown away by a failed speculation count as well,
    // which keeps the bound on the high side.
    ++nodes_made_;
    // These kinds make the early-error walk look inside. `delete` belongs to the same group but is
    // an ordinary Unary node, so parse_unary() counts it.
    if (k == K::Function || k == K::Arrow || k == K::Class || k == K::Method || k == K::StaticBlock) ++checked_made_;
    return make_node(A, k, s, s);
  }
  // Must be called after the last token of the node was consumed. A node that consumed nothing
  // gets an empty span: the hole in `[ , a]` starts at offset 2 while the last token ended at 1,
  // so its end becomes 2 as well.
  Node* fin(Node* n) {
    n->end = prev_end_ > n->start ? prev_end_ : n->start;
    return n;
  }
  Node* mk1(K k, std::uint32_t s, Node* a) {
    Node* n = mk(k, s);
    n->a = a;
    return fin(n);
  }

  // ---- identifiers ----------------------------------------------------------------------------
  static bool is_strict_reserved(std::string_view w) {
    // These words are ordinary names in sloppy code and reserved in strict code, which is why the
    // caller tests ctx_.strict first.
    return spells(w, "implements") || spells(w, "interface") || spells(w, "let") || spells(w, "package") || spells(w, "private") ||
           spells(w, "protected") || spells(w, "public") || spells(w, "static") || spells(w, "yield");
  }
  // Unescaped, these words arrive as keyword tokens and not as identifiers. The list serves names
  // written with an escape, which is rare enough for a linear search.
  static bool is_reserved_word(std::string_view w) {
    static constexpr std::string_view kw[] = {
        "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
        "else", "enum", "export", "extends", "false", "finally", "for", "function", "if", "import", "in",
        "instanceof", "new", "null", "return", "super", "switch", "this", "throw", "true", "try", "typeof",
        "var", "void", "while", "with"};
    for (auto k : kw)
      if (k == w) return true;
    return false;
  }
  // Whether `name` may be one that check_identifier has something to say about: "let", "eval",
  // "yield", "await", "static", "public", "package", "private", "interface", "arguments",
  // "protected", "implements". Most names are not, and are passed by their length and first letter.
  static bool may_be_restricted(std::string_view name) {
    // The test may let a harmless name through but must not turn away a restricted one: "props" is
    // passed over by its length of 5, "params" has the length of "public" and goes on to the full
    // check. A word added to the check below needs its first letter and length here.
    if (name.size() < 3 || name.size() > 10) return false;
    switch (name[0]) {
      case 'l': return name.size() == 3;
      case 'e': return name.size() == 4;
      case 'y': return name.size() == 5;
      case 's': return name.size() == 6;
      case 'p': return name.size() == 6 || name.size() == 7 || name.size() == 9;
      case 'i': return name.size() == 9 || name.size() == 10;
      case 'a': return name.size() == 5 || name.size() == 9;
      default: return false;
    }
  }
  // `binding` tells a declared name from a used one. tok_escaped_ has to be set by the caller
  // beforehand and cleared afterwards, because the token itself may already be gone.
  void check_identifier(std::string_view name, std::uint32_t s, std::uint32_t e, bool binding) {
    // Most names: neither escaped nor one of the few the rules below name.
    if (!tok_escaped_ && !may_be_restricted(name)) return;
    check_restricted_identifier(name, s, e, binding);
  }
  [[gnu::noinline]] void check_restricted_identifier(std::string_view name, std::uint32_t s, std::uint32_t e,
                                                     bool binding) {
    // This stands before the filter because words such as `class` are not among the names the
    // filter knows.
    if (tok_escaped_ && is_reserved_word(name)) report(s, e, "Keywords cannot contain escape characters");
    if (!may_be_restricted(name)) return;
    // The three cases exclude one another so that a name draws one message: `yield` in a strict
    // generator is reported as reserved and not a second time.
    if (ctx_.strict && is_strict_reserved(name)) {
      report(s, e, fmt::format("The keyword '{}' is reserved", name));
    } else if (spells(name, "yield") && ctx_.in_generator) {
      report(s, e, "A 'yield' expression is only allowed in a generator body");
    } else if (spells(name, "await") && (ctx_.in_async || st_.module || ctx_.in_static_block)) {
      if (!in_type_) report(s, e, "The keyword 'await' is reserved");
    }
    if (binding && ctx_.strict && (spells(name, "eval") || spells(name, "arguments")))
      report(s, e, fmt::format("Cannot assign to '{}' in strict mode", name));
    if (spells(name, "arguments") && ctx_.in_class_field && !ctx_.in_function)
      report(s, e, "'arguments' is not allowed in class field initializer or static initialization block");
  }
  // Whether the name handed to check_identifier() was written with an escape. It is true around
  // such a call and false elsewhere; left on, it would send each later name through the slow
  // check.
  bool tok_escaped_ = false;

  // An identifier reference or binding name.
  Node* parse_identifier(bool binding = false) {
    // On a mismatch an Identifier with no text is returned and not null, so callers may read
    // `->text` at once.
    if (!at(Tok::Identifier)) {
      if (ts_ && is_keyword(tok().kind) && in_type_) {
        // type names may be keywords in a few places (e.g. `this`, handled elsewhere)
      }
      unexpected("identifier");
      return mk(K::Identifier, start());
    }
    Node* n = mk(K::Identifier, start());
    n->text = tok().value;
    tok_escaped_ = tok().flags & T_ESCAPED;
    // The check runs before advance() because it needs the span and the flags of the current
    // token.
    check_identifier(n->text, tok().start, tok().end, binding);
    tok_escaped_ = false;
    advance();
    return fin(n);
  }
  // Any word (property names, after `.`).
  Node* parse_identifier_name() {
    // Keywords are welcome here: in `a.class` or `{new: 1}` they are plain names. Hence there is
    // no check for reserved words, and a caller that goes on to bind the name has to check it
    // itself.
    if (!is_word(tok().kind)) {
      unexpected("identifier");
      return mk(K::Identifier, start());
    }
    Node* n = mk(K::Identifier, start());
    n->text = tok().value;
    advance();
    return fin(n);
  }

  // ---- directives and statements ----------------------------------------------------------------
  void parse_directives(std::size_t mark) {
    (void)mark;
    // Strings at the very start of a body are directives as long as each forms a whole statement.
    // The first token that is not a string, or a string that continues into an expression, ends
    // the search without having been consumed.
    while (at(Tok::String)) {
      Token t = tok();
      Token nx = lx_.peek();
      // A directive is a whole expression statement consisting of the string only.
      bool ends = nx.kind == Tok::Semi || nx.kind == Tok::RBrace || nx.kind == Tok::Eof || nx.nl_before;
      if (!ends) return;
      // A line break does not end the statement when the next token can continue the expression: a
      // string followed by `.length` on the next line is a member access and not a directive.
      if (nx.nl_before && (nx.kind == Tok::LParen || nx.kind == Tok::LBracket || nx.kind == Tok::Dot ||
                           nx.kind == Tok::Plus || nx.kind == Tok::Minus || nx.kind == Tok::Comma ||
                           nx.kind == Tok::Eq || nx.kind == Tok::Question || nx.kind == Tok::NoSubstTemplate ||
                           nx.kind == Tok::TemplateHead || nx.kind == Tok::Slash || nx.kind == Tok::Star))
        return;
      Node* s = parse_statement();
      s->flags |= F_DIRECTIVE;
      scratch_.push_back(s);
      // The raw text still has its quotes: the 10 characters of `use strict` and 2 quotes make 12.
      // Comparing raw text also means that a spelling with escapes does not count.
      std::string_view raw = t.value;
      if (raw.size() == 12 && raw.substr(1, 10) == "use strict") {
        if (!ctx_.strict) {
          ctx_.strict = true;
          strict_switched_ = true;
        }
      }
      if (t.flags & T_OCTAL) octal_in_directives_ = true;
      if (ctx_.strict && octal_in_directives_) {
        report(t.start, t.end, "Octal escape sequences are not allowed in strict mode");
        octal_in_directives_ = false;
      }
    }
  }
  // Tells parse_function_body() that a directive in this body, and not the code around it, turned
  // strict mode on. The parameters were then read under the laxer rules and must be looked at
  // again.
  bool strict_switched_ = false;
  bool octal_in_directives_ = false;

  // Statements allowed in a statement list (declarations included).
  // An import or export declaration stands at the top level (or in an ambient
  // block) of a module, or of any TypeScript file; else it fails at its keyword.
  bool module_item_here(bool top, const char* not_top, const char* not_module) {
    // The place is judged before the kind of file, so an import in a block of a script gets
    // `not_top`. A null message means that the item is allowed.
    const char* message = !top && !ctx_.in_ambient ? not_top : !st_.module && !ts_ ? not_module : nullptr;
    if (message) fail_at(tok().start, tok().end, message);
    return message == nullptr;
  }

  // Takes the forms that may stand in a list but not alone as the body of an `if` or a loop, and
  // hands the rest to parse_statement(). A `break` out of the switch means that the word did not
  // start a declaration after all. Null comes back only after a failure.
  Node* parse_statement_list_item(bool top = false) {
    std::uint32_t s = start();
    switch (tok().kind) {
      case Tok::KwFunction:
        return parse_function(s, false, true, false);
      case Tok::KwClass:
        return parse_class(s, true, nullptr);
      case Tok::At:
        return parse_decorated(s);
      case Tok::KwConst:
        if (ts_) {
          // `const enum` takes a second token to recognise. The enum is given `s`, so its span
          // begins at `const`.
          Token nx = lx_.peek();
          if (nx.kind == Tok::KwEnum) {
            advance();
            Node* e = parse_enum(s);
            e->flags |= F_CONST;
            return e;
          }
        }
        return parse_var_statement(s, VarKind::Const);
      case Tok::KwImport: {
        // `import(` and `import.` begin expressions and are left to parse_statement(), which ends
        // up in parse_import_expr().
        Token nx = lx_.peek();
        if (nx.kind != Tok::LParen && nx.kind != Tok::Dot) {
          if (!module_item_here(top, "Cannot use import statement outside a module",
                                "Cannot use import statement outside a module"))
            return nullptr;
          return parse_import(s);
        }
        break;
      }
      case Tok::KwExport:
        if (!module_item_here(top, "Unexpected export statement", "Cannot use export statement outside a module"))
          return nullptr;
        return parse_export(s);
      case Tok::KwEnum:
        if (ts_) return parse_enum(s);
        break;
      case Tok::Identifier: {
        std::string_view w = tok().value;
        // A word with an escape in it cannot act as a contextual keyword, so the statement is read
        // as an expression or a label.
        if (tok().flags & T_ESCAPED) break;
        if (spells(w, "let")) {
          // `let` is also a valid name in sloppy code. It declares something when a name, `[` or
          // `{` follows. A keyword on the same line counts too, so that `let class` fails as a
          // declaration, while `let in x` and `let instanceof x` stay expressions.
          Token nx = lx_.peek();
          if (nx.kind == Tok::Identifier || nx.kind == Tok::LBracket || nx.kind == Tok::LBrace ||
              (is_keyword(nx.kind) && !nx.nl_before && nx.kind != Tok::KwIn && nx.kind != Tok::KwInstanceof)) {
            if (nx.kind == Tok::Identifier && nx.nl_before && !ctx_.strict &&
                (spells(nx.value, "in") || spells(nx.value, "instanceof")))
              break;
            return parse_var_statement(s, VarKind::Let);
          }
          break;
        }
        if (spells(w, "async")) {
          Token nx = lx_.peek();
          // The two words must share a line. With a break between them, `async` is an expression
          // statement and the function after it an ordinary one.
          if (nx.kind == Tok::KwFunction && !nx.nl_before) {
            advance();
            return parse_function(s, true, true, false);
          }
          break;
        }
        if (spells(w, "using")) {
          // `using` declares something with a name on the same line; `using(x)` and `using = 1` go
          // on being expressions.
          Token nx = lx_.peek();
          if (nx.kind == Tok::Identifier && !nx.nl_before && !spells(nx.value, "in") &&
              !(spells(nx.value, "of") && false)) {
            return parse_var_statement(s, VarKind::Using);
          }
          break;
        }
        if (spells(w, "await") && (ctx_.in_async || (st_.module && !ctx_.in_function))) {
          Token nx = lx_.peek();
          if (nx.kind == Tok::Identifier && spells(nx.value, "using") && !nx.nl_before) {
            // `await using x` is told apart by its third token, one more than peek() shows. So the
            // lexer is saved, moved by one, asked again and put back.
            auto sv = lx_.save();
            advance();
            Token nx2 = lx_.peek();
            lx_.restore(sv);
            if (nx2.kind == Tok::Identifier && !nx2.nl_before) return parse_var_statement(s, VarKind::AwaitUsing);
          }
          break;
        }
        if (ts_) {
          // Words such as `type` or `declare` are plain names too, and a null result sends the
          // statement on to be read as an expression.
          if (Node* d = parse_ts_declaration(s, false)) return d;
        }
        break;
      }
      default:
        break;
    }
    return parse_statement();
  }

  // TypeScript declarations that start with a contextual word; nullptr when the word is not one here.
  Node* parse_ts_declaration(std::uint32_t s, bool after_declare) {
    // The current token is the contextual word, and it is consumed once the next token has
    // confirmed the declaration. So a null result leaves the input untouched. `after_declare` is
    // true in the one recursive call made behind `declare`.
    std::string_view w = tok().value;
    Token nx = lx_.peek();
    if (nx.nl_before && !spells(w, "declare")) {
      // `type\nX = ...` is not a declaration in TypeScript either
      return nullptr;
    }
    // A name must follow: `type = 5` and `type(x)` remain expressions.
    if (spells(w, "type") && nx.kind == Tok::Identifier) {
      advance();
      return parse_type_alias(s);
    }
    if (spells(w, "interface") && (nx.kind == Tok::Identifier)) {
      advance();
      return parse_interface(s);
    }
    if (spells(w, "abstract") && nx.kind == Tok::KwClass) {
      advance();
      Node* c = parse_class(s, true, nullptr);
      c->flags |= F_ABSTRACT;
      return c;
    }
    // `module` may be followed by a string, as in `module "x" {}`, which `namespace` may not.
    if ((spells(w, "namespace") || spells(w, "module")) && (nx.kind == Tok::Identifier || (spells(w, "module") && nx.kind == Tok::String))) {
      advance();
      return parse_ts_module(s, spells(w, "namespace") ? ModuleKeyword::Namespace : ModuleKeyword::Module);
    }
    // `global` is both the keyword and the name, so it is not consumed here; parse_ts_module()
    // turns the token into the name.
    if (spells(w, "global") && after_declare && nx.kind == Tok::LBrace) {
      return parse_ts_module(s, ModuleKeyword::Global, true);
    }
    if (spells(w, "declare") && !nx.nl_before &&
        (nx.kind == Tok::Identifier || nx.kind == Tok::KwVar || nx.kind == Tok::KwConst ||
         nx.kind == Tok::KwFunction || nx.kind == Tok::KwClass || nx.kind == Tok::KwEnum)) {
      advance();
      // The context is saved as a whole and in_ambient is switched on for this one declaration,
      // and so for all that nests in it, such as the body of a namespace.
      Ctx saved = ctx_;
      ctx_.in_ambient = true;
      Node* d = nullptr;
      std::uint32_t s2 = s;
      switch (tok().kind) {
        case Tok::KwVar: d = parse_var_statement(s2, VarKind::Var); break;
        case Tok::KwConst: d = parse_const_declaration(s2, true); break;
        case Tok::KwFunction: d = parse_function(s2, false, true, false); break;
        case Tok::KwClass: d = parse_class(s2, true, nullptr); break;
        case Tok::KwEnum: d = parse_enum(s2); break;
        default:
          // What is not a keyword is either `let`, an async function, or another contextual word:
          // `declare namespace N {}` comes back into this method with the word `namespace`
          // current.
          if (at_word("let")) d = parse_var_statement(s2, VarKind::Let);
          else if (at_word("async")) {
            advance();
            d = parse_function(s2, true, true, false);
          } else
            d = parse_ts_declaration(s2, true);
          break;
      }
      ctx_ = saved;
      // `declare` has been consumed by now, so there is no way back to an expression and a null
      // has to end in a failure.
      if (!d) {
        unexpected();
        return mk(K::Empty, s);
      }
      d->flags |= F_DECLARE;
      d->start = s;
      return d;
    }
    return nullptr;
  }

  // Reads one statement, starting from its first token. Anything that no case claims is an
  // expression statement. The guard covers statements nested in statements; blocks and loop bodies
  // come back through here.
  Node* parse_statement() {
    DepthGuard depth_guard(*this);
    std::uint32_t s = start();
    switch (tok().kind) {
      case Tok::LBrace: return parse_block();
      case Tok::Semi: advance(); return fin(mk(K::Empty, s));
      case Tok::KwVar: return parse_var_statement(s, VarKind::Var);
      case Tok::KwIf: {
        advance();
        // Taken before the If node is made, so that the node itself is part of the count handed to
        // mark_plain().
        const std::uint32_t made = nodes_made_;
        Node* n = mk(K::If, s);
        n->a = parse_paren_expression();
        n->b = parse_sub_statement(true);
        if (eat(Tok::KwElse)) n->c = parse_sub_statement(true);
        // The `if` may be passed over when its test and both branches may. A branch that declares
        // something, such as a sloppy function, fails plain_unbound() and leaves the statement to
        // the walk.
        if (n->a && (n->a->reserved & kPlainExpression) && n->b && plain_unbound(n->b) && (!n->c || plain_unbound(n->c)))
          mark_plain(n, nodes_made_ - made);
        return fin(n);
      }
      case Tok::KwFor: return parse_for(s);
      case Tok::KwWhile: {
        advance();
        Node* n = mk(K::While, s);
        n->a = parse_paren_expression();
        // Raised for the body alone, so that `break` and `continue` without a label are accepted
        // there and nowhere else in the statement.
        ++ctx_.loop_depth;
        n->b = parse_sub_statement();
        --ctx_.loop_depth;
        return fin(n);
      }
      case Tok::KwDo: {
        advance();
        Node* n = mk(K::DoWhile, s);
        ++ctx_.loop_depth;
        n->a = parse_sub_statement();
        --ctx_.loop_depth;
        expect(Tok::KwWhile, "while");
        n->b = parse_paren_expression();
        // The `;` after `do ... while (x)` may be missing even with more code on the same line,
        // which semicolon() would refuse.
        eat(Tok::Semi);
        return fin(n);
      }
      case Tok::KwContinue:
      case Tok::KwBreak: {
        bool is_break = at(Tok::KwBreak);
        advance();
        Node* n = mk(is_break ? K::Break : K::Continue, s);
        // A label has to stand on the same line. Otherwise the `break` is complete and the name
        // begins the next statement.
        if (at(Tok::Identifier) && !tok().nl_before) {
          n->a = parse_identifier();
          const std::vector<bool>* target = labels_.find(n->a->text);
          // `break` may leave any labelled statement; `continue` needs a label whose statement is
          // a loop, which is what the innermost flag says.
          if (!target || (!is_break && !target->back()))
            report(n->a, fmt::format("Use of undefined label '{}'", n->a->text));
        } else if (is_break ? (ctx_.loop_depth == 0 && ctx_.switch_depth == 0) : ctx_.loop_depth == 0) {
          if (!ctx_.in_ambient)
            report(s, prev_end_, is_break ? "Illegal break statement" : "Illegal continue statement: no surrounding iteration statement");
        }
        semicolon();
        return fin(n);
      }
      case Tok::KwReturn: {
        if (!ctx_.in_function && !opt_.allow_return_outside_function && !ctx_.in_ambient)
          report(tok().start, tok().end, "A 'return' statement can only be used within a function body.");
        advance();
        Node* n = mk(K::Return, s);
        // The value is optional and is left null when the statement ends right away.
        // plain_around() treats that null as nothing to check.
        if (!can_insert_semicolon()) n->a = parse_expression();
        semicolon();
        return plain_around(fin(n), n->a);
      }
      case Tok::KwWith: {
        if (ctx_.strict) report(tok().start, tok().end, "'with' statements are not allowed in strict mode");
        advance();
        Node* n = mk(K::With, s);
        n->a = parse_paren_expression();
        n->b = parse_sub_statement();
        return fin(n);
      }
      case Tok::KwSwitch: {
        advance();
        Node* n = mk(K::Switch, s);
        n->a = parse_paren_expression();
        expect(Tok::LBrace, "{");
        std::size_t mark = scratch_.size();
        bool seen_default = false;
        // A switch is a target for `break` but not for `continue`, hence a counter of its own
        // beside loop_depth.
        ++ctx_.switch_depth;
        while (!at(Tok::RBrace) && !at(Tok::Eof)) {
          Node* c = mk(K::SwitchCase, start());
          if (eat(Tok::KwCase)) {
            c->a = parse_expression();
          } else if (at(Tok::KwDefault)) {
            if (seen_default) report(tok().start, tok().end, "Multiple default clauses");
            seen_default = true;
            advance();
          } else {
            unexpected("case");
            break;
          }
          expect(Tok::Colon, ":");
          // Two lists are open at once on scratch_: the clauses from `mark` and the statements of
          // this clause from `m2`. take(m2) has to remove the statements before the clause is
          // pushed, or they would end up among the clauses.
          std::size_t m2 = scratch_.size();
          while (!at(Tok::KwCase) && !at(Tok::KwDefault) && !at(Tok::RBrace) && !at(Tok::Eof)) {
            Node* st = parse_statement_list_item();
            if (st) scratch_.push_back(st);
          }
          c->list = take(m2);
          scratch_.push_back(fin(c));
        }
        --ctx_.switch_depth;
        n->list = take(mark);
        expect(Tok::RBrace, "}");
        return fin(n);
      }
      case Tok::KwThrow: {
        advance();
        Node* n = mk(K::Throw, s);
        // The error is recoverable: the expression on the next line is still read as the thrown
        // value.
        if (tok().nl_before) report(s, tok().start, "Illegal newline after throw");
        n->a = parse_expression();
        semicolon();
        return plain_around(fin(n), n->a);
      }
      case Tok::KwTry: {
        advance();
        Node* n = mk(K::Try, s);
        n->a = parse_block();
        if (at(Tok::KwCatch)) {
          Node* c = mk(K::CatchClause, start());
          // The parameter of a catch clause can clash with names in its block, so a function that
          // holds one is left to the walk.
          ++bound_made_;
          advance();
          if (eat(Tok::LParen)) {
            c->a = parse_binding_target();
            if (ts_ && eat(Tok::Colon)) c->a->d = parse_type();
            expect(Tok::RParen, ")");
          }
          c->b = parse_block();
          n->b = fin(c);
        }
        if (eat(Tok::KwFinally)) n->c = parse_block();
        // A `try` needs at least one of the two. The check comes after both were given the chance
        // to appear.
        if (!n->b && !n->c) unexpected("catch");
        return fin(n);
      }
      case Tok::KwDebugger:
        advance();
        semicolon();
        return fin(mk(K::Debugger, s));
      case Tok::KwFunction: {
        // Function declarations as the body of if/labels (sloppy mode only).
        if (ctx_.strict) report(tok().start, tok().end, "In strict mode code, functions can only be declared at top level or inside a block");
        return parse_function(s, false, true, false);
      }
      case Tok::KwClass:
        return parse_class(s, true, nullptr);
      case Tok::KwConst:
        return parse_var_statement(s, VarKind::Const);
      case Tok::KwImport: {
        // import(...) and import.meta start expression statements.
        Token nx = lx_.peek();
        if (nx.kind == Tok::LParen || nx.kind == Tok::Dot) break;
        return parse_statement_list_item(false);
      }
      case Tok::KwExport:
        return parse_statement_list_item(false);
      case Tok::KwEnum:
        if (ts_) return parse_enum(s);
        break;
      case Tok::Identifier: {
        if (!(tok().flags & T_ESCAPED) && spells(tok().value, "let")) {
          // parse_statement_list_item() already takes `let [` as a declaration. Meeting it here
          // means that the statement stands alone, for instance as the body of an `if`, where no
          // declaration may be.
          Token nx = lx_.peek();
          if (nx.kind == Tok::LBracket) {
            fail_at(tok().start, nx.end, "Lexical declaration cannot appear in a single-statement context");
            return nullptr;
          }
        }
        // labelled statement?
        if (lx_.next_may_start_with(':') && lx_.peek().kind == Tok::Colon && !in_cond_consequent_) {
          Node* n = mk(K::Labeled, s);
          // Labels count among the things the walk has to see, so the function around this one is
          // not marked as plain.
          ++bound_made_;
          n->a = parse_identifier();
          advance();  // :
          bool loop;
          // The statement after the previous label starts exactly here, so that label has already
          // looked past this one and its answer is taken over.
          if (label_chain_at_ == s) {
            loop = label_chain_loop_;
          } else {
            // Steps over the remaining `name :` pairs with the lexer alone, making no nodes and no
            // diagnostics, and returns to where it was once the statement behind them is known.
            auto sv = lx_.save();
            while (at(Tok::Identifier) && lx_.peek().kind == Tok::Colon) {
              lx_.next();
              lx_.next();
            }
            loop = at(Tok::KwFor) || at(Tok::KwWhile) || at(Tok::KwDo);
            lx_.restore(sv);
          }
          label_chain_at_ = tok().start;
          label_chain_loop_ = loop;
          if (labels_.contains(n->a->text)) report(n->a, fmt::format("Label '{}' already declared", n->a->text));
          labels_.push(n->a->text, loop);
          // A labelled function is read here and not through parse_statement(), so that a
          // generator can be refused first: `a: function* g() {}` is not valid even in sloppy
          // code.
          if (at(Tok::KwFunction)) {
            if (lx_.peek().kind == Tok::Star) {
              fail_at(tok().start, tok().end, "Generators can only be declared at the top level or inside a block");
              return n;
            }
            if (ctx_.strict) report(tok().start, tok().end, "In strict mode code, functions can only be declared at top level or inside a block");
            n->b = parse_function(start(), false, true, false);
          } else {
            n->b = parse_statement();
          }
          // The label is in scope for its own statement and no longer, so it goes as soon as that
          // has been read.
          labels_.pop(n->a->text);
          return fin(n);
        }
        break;
      }
      default:
        break;
    }
    Node* n = mk(K::ExprStmt, s);
    n->a = parse_expression();
    semicolon();
    return plain_around(fin(n), n->a);
  }

  // The body of if/while/for/labels: no declarations.
  Node* parse_sub_statement(bool if_body = false) {
    // These keywords would be accepted by parse_statement(), so they have to be caught before it
    // is called.
    if (at(Tok::KwClass) || (at(Tok::KwConst))) {
      fail_at(tok().start, tok().end, "Declarations are not allowed in a single-statement context");
      return mk(K::Empty, start());
    }
    if (at_word("let")) {
      Token nx = lx_.peek();
      // `let` followed by a name on the same line is refused in strict code; in sloppy code it
      // passes and `let` is read as a name.
      if (nx.kind == Tok::LBracket || (nx.kind == Tok::Identifier && !nx.nl_before) || nx.kind == Tok::LBrace) {
        if (nx.kind != Tok::Identifier || ctx_.strict) {
          fail_at(tok().start, tok().end, "Lexical declaration cannot appear in a single-statement context");
          return mk(K::Empty, start());
        }
      }
    }
    if (at(Tok::KwFunction)) {
      // Sloppy code may have a plain function as the branch of an `if`. Loops call this method
      // without `if_body`, so there the same text fails, and generators fail in both.
      if (if_body && !ctx_.strict && lx_.peek().kind != Tok::Star) return parse_function(start(), false, true, false);
      fail_at(tok().start, tok().end, "Function declarations are not allowed in a single-statement context");
      return mk(K::Empty, start());
    }
    if (at_word("async")) {
      Token nx = lx_.peek();
      if (nx.kind == Tok::KwFunction && !nx.nl_before) {
        fail_at(tok().start, tok().end, "Async functions can only be declared at the top level or inside a block");
        return mk(K::Empty, start());
      }
    }
    Node* s = parse_statement();
    // Null becomes an Empty node, so the body fields of loops and branches can be read without a
    // test.
    return s ? s : mk(K::Empty, start());
  }

  Node* parse_block() {
    // Names declared in the block are compared with each other when this goes out of scope, after
    // the whole list was read.
    ScopeGuard scope(*this);
    const std::uint32_t made = nodes_made_;
    Node* n = mk(K::Block, start());
    expect(Tok::LBrace, "{");
    std::size_t mark = scratch_.size();
    bool plain = true;
    while (!at(Tok::RBrace) && !at(Tok::Eof)) {
      Node* s = parse_statement_list_item();
      if (s) scratch_.push_back(s);
      // One statement that is not plain settles it for the block. A `let` or a function in the
      // list is enough, because plain_unbound() turns declarations away: their names belong to
      // this block and the walk must see them.
      plain = plain && s && plain_unbound(s);
    }
    n->list = take(mark);
    expect(Tok::RBrace, "}");
    // A block of such statements binds nothing: the walk passes over it as well.
    if (plain) mark_plain(n, nodes_made_ - made);
    return fin(n);
  }

  Node* parse_var_statement(std::uint32_t s, VarKind kind) {
    Node* d = parse_var_decl(s, kind, false);
    semicolon();
    return fin(d);
  }

  // Reads the declaration without its end, so it serves statements and `for` heads alike. With
  // `in_for` the initialiser stops at `in`, and missing initialisers are not reported, because a
  // `for ... of` head has none; parse_for() checks them once it knows the form.
  Node* parse_var_decl(std::uint32_t s, VarKind kind, bool in_for) {
    const std::uint32_t checked = checked_made_, made = nodes_made_;
    Node* d = mk(K::VarDecl, s);
    d->set_op(kind);
    // `await using` is two words, so one more token has to go before the names begin.
    if (kind == VarKind::AwaitUsing) advance();
    advance();  // var / let / const / using
    std::size_t mark = scratch_.size();
    do {
      Node* v = mk(K::VarDeclarator, start());
      if (at_word("let") && kind != VarKind::Var) report(tok().start, tok().end, "'let' is not allowed to be used as a name in 'let' or 'const' declarations.");
      v->a = parse_binding_target();
      // A `var` belongs to the function, so it is compared at the function's end. A lexical name
      // is noted twice: in scope_names_ for repeats within its scope and in lexical_names_ for a
      // clash with a parameter or `var` of the function.
      if (kind == VarKind::Var) {
        each_binding_name(v->a, [this](std::string_view name) { var_names_.push_back(name); });
      } else {
        each_binding_name(v->a, [this](std::string_view name) {
          scope_names_.push_back(name);
          lexical_names_.push_back(name);
        });
      }
      if (ts_ && at(Tok::Bang) && !tok().nl_before) {
        advance();
        v->flags |= F_DEFINITE;
      }
      // The type is hung on the target (`v->a->d`) and not on the declarator, just as
      // parse_params() does for parameters.
      if (ts_ && eat(Tok::Colon)) v->a->d = parse_type();
      if (eat(Tok::Eq)) {
        bool saved = no_in_;
        no_in_ = in_for;
        v->b = parse_assign();
        no_in_ = saved;
      } else if (!in_for && !ctx_.in_ambient) {
        // `const x;` lacks its value, and so does `let {a};`, as there is nothing to take apart. A
        // plain `let x;` is fine.
        if (kind == VarKind::Const) report(v->a, "Missing initializer in const declaration");
        else if (v->a->kind != K::Identifier) report(v->a, "Missing initializer in destructuring declaration");
      }
      scratch_.push_back(fin(v));
    } while (eat(Tok::Comma));
    d->list = take(mark);
    // The names of a lexical declaration are bound with the rest of its statement list: without a
    // function, class or `delete` in it, the early-error walk finds nothing in it either.
    if (kind != VarKind::Var && checked_made_ == checked) mark_plain(d, nodes_made_ - made);
    return fin(d);
  }

  Node* parse_for(std::uint32_t s) {
    // The names of the head have a scope of their own, which ends after the body. The block of the
    // body opens another one inside it.
    ScopeGuard scope(*this);
    advance();
    bool is_await = false;
    if (at_word("await")) {
      if (!ctx_.in_async && !(st_.module && !ctx_.in_function)) report(tok().start, tok().end, "for await is only valid in async functions");
      is_await = true;
      advance();
    }
    expect(Tok::LParen, "(");
    Node* init = nullptr;
    std::uint32_t is = start();
    bool decl = false;
    // An empty first part leaves `init` null, which can only continue as a classic `for (;;)`. The
    // other ways to begin are a declaration and an expression; the latter may turn out to be an
    // assignment target.
    if (at(Tok::Semi)) {
    } else if (at(Tok::KwVar) || at(Tok::KwConst) ||
               (at_word("let") && [&] {
                 // `let` is read as a name in `for (let in obj)`, which is why that keyword is
                 // left out.
                 Token nx = lx_.peek();
                 return nx.kind == Tok::Identifier || nx.kind == Tok::LBracket || nx.kind == Tok::LBrace ||
                        (is_keyword(nx.kind) && nx.kind != Tok::KwIn);
               }()) ||
               (at_word("using") && [&] {
                 Token nx = lx_.peek();
                 // In `for (using of list)` the word `using` is the loop variable, so `of` and
                 // `in` do not count as the name of a declaration.
                 return nx.kind == Tok::Identifier && !spells(nx.value, "of") && !spells(nx.value, "in") && !nx.nl_before;
               }()) ||
               (at_word("await") && is_await == false && [&] {
                 Token nx = lx_.peek();
                 return nx.kind == Tok::Identifier && spells(nx.value, "using");
               }())) {
      VarKind k = at(Tok::KwVar) ? VarKind::Var : at(Tok::KwConst) ? VarKind::Const
                : at_word("let") ? VarKind::Let : at_word("using") ? VarKind::Using : VarKind::AwaitUsing;
      init = parse_var_decl(is, k, true);
      decl = true;
    } else {
      bool saved = no_in_;
      no_in_ = true;
      // The head is treated like an element of a literal, so that `{a = 1}` in it is not reported
      // at once. In `for ({a = 1} of list)` it becomes a pattern a few lines further on.
      ++literal_depth_;
      std::size_t mark = cover_init_.size();
      // Noted before the expression is read, as the first token is gone afterwards.
      bool starts_let = at_word("let");
      bool starts_async = at_word("async") && !(tok().flags & T_ESCAPED);
      init = parse_expression();
      --literal_depth_;
      no_in_ = saved;
      if (at_word("of") || at(Tok::KwIn)) {
        if (at_word("of") && starts_let) report(init, "The left-hand side of a for-of loop may not be 'let'.");
        if (at_word("of") && starts_async && init->kind == K::Identifier && !is_await)
          report(init, "The left-hand side of a for-of loop may not be 'async'.");
        init = to_assign_target(init, true);
        // The literal has become a pattern, in which the shorthand defaults are valid, so the
        // pending entries go. In the branch below it stayed an expression, and the first of them
        // is reported.
        cover_init_.resize(mark);
      } else if (cover_init_.size() > mark) {
        report(cover_init_[mark], cover_init_[mark] + 1, "Invalid shorthand property initializer");
        cover_init_.resize(mark);
      }
    }
    Node* n;
    if (at_word("of") || at(Tok::KwIn)) {
      bool of = at_word("of");
      if (is_await && !of) unexpected("of");
      n = mk(of ? K::ForOf : K::ForIn, s);
      if (is_await) n->flags |= F_AWAIT;
      if (decl) {
        if (init->list.size != 1) report(init, fmt::format("Only a single variable declaration is allowed in a for...{} statement", of ? "of" : "in"));
        else if (init->list[0]->b) {
          // One old form is let through: `for (var i = 0 in obj)` in sloppy code with a simple
          // name.
          bool allowed = !of && !ctx_.strict && init->op_as<VarKind>() == VarKind::Var &&
                         init->list[0]->a->kind == K::Identifier;
          if (!allowed) report(init, fmt::format("for-{} loop variable declaration may not have an initializer.", of ? "of" : "in"));
        }
      }
      advance();
      n->a = init;
      // After `of` comes a single assignment expression, after `in` a full one: `for (x in a, b)`
      // is valid and `for (x of a, b)` is not.
      n->b = of ? parse_assign() : parse_expression();
      expect(Tok::RParen, ")");
      ++ctx_.loop_depth;
      n->d = parse_sub_statement();
      --ctx_.loop_depth;
      return fin(n);
    }
    if (is_await) unexpected("of");
    n = mk(K::For, s);
    n->a = init;
    if (decl && init) {
      // Makes up for the check that parse_var_decl() left out. Now that this is known to be a
      // classic `for`, `const x` and patterns without a value are errors.
      VarKind k = init->op_as<VarKind>();
      for (Node* v : init->list)
        if (!v->b && (k == VarKind::Const || v->a->kind != K::Identifier) && !ctx_.in_ambient)
          report(v, "Missing initializer in declaration");
    }
    expect(Tok::Semi, ";");
    // Test and update are optional and stay null when missing.
    if (!at(Tok::Semi)) n->b = parse_expression();
    expect(Tok::Semi, ";");
    if (!at(Tok::RParen)) n->c = parse_expression();
    expect(Tok::RParen, ")");
    ++ctx_.loop_depth;
    n->d = parse_sub_statement();
    --ctx_.loop_depth;
    return fin(n);
  }

  // ---- functions ----------------------------------------------------------------------------------
  // At `function` (after `async` when is_async).
  Node* parse_function(std::uint32_t s, bool is_async, bool declaration, bool expression) {
    // Counts a declaration as something the walk must see. parse_function_body() takes one off
    // again for declarations that stand directly in a function's body.
    if (!expression) ++bound_made_;
    Node* f = mk(K::Function, s);
    if (expression) f->flags |= F_EXPRESSION;
    if (is_async) f->flags |= F_ASYNC;
    expect(Tok::KwFunction, "function");
    if (eat(Tok::Star)) f->flags |= F_GENERATOR;
    if (at(Tok::Identifier)) {
      // The name of a function expression is bound inside it: yield/await rules of the function itself.
      Ctx saved = ctx_;
      // A declaration's name belongs to the code around it and is checked by the rules in force
      // there; the name of an expression is checked by the rules of the function itself.
      if (expression) {
        ctx_.in_generator = f->has(F_GENERATOR);
        ctx_.in_async = is_async;
      }
      f->a = parse_identifier(true);
      ctx_ = saved;
    } else if (declaration && !expression) {
      // `export default function () {}` is the one declaration that may go without a name.
      if (!default_export_) unexpected("identifier");
    }
    parse_function_rest(f, false, false);
    return fin(f);
  }
  // Set by parse_export() while it reads a function or class directly after `export default`.
  bool default_export_ = false;

  // Type parameters, parameters, return type and body of a function or method.
  void parse_function_rest(Node* f, bool method, bool constructor, bool allow_super_call = false) {
    // `f` is the last node counted in checked_made_, made at most two nodes ago (its name may
    // follow it).
    const std::uint32_t checked = checked_made_ - 1, bound = bound_made_, made = nodes_made_ - 2;
    // Names from these positions on belong to this function. mark_checked_function() compares them
    // and then cuts both lists back to these sizes, so the function around does not see them.
    const std::size_t lexical = lexical_names_.size(), var = var_names_.size();
    Ctx saved = ctx_;
    // A function brings its own async and generator state and drops what the code around it had.
    // Strictness is not touched, as it is inherited.
    ctx_.in_async = f->has(F_ASYNC);
    ctx_.in_generator = f->has(F_GENERATOR);
    ctx_.in_function = true;
    ctx_.in_class_field = false;
    ctx_.in_static_block = false;
    ctx_.allow_new_target = true;
    // `super` needs a method around it. Ordinary functions lose it even when they stand inside a
    // method.
    if (!method) {
      ctx_.allow_super_call = false;
      ctx_.allow_super_prop = false;
    } else {
      ctx_.allow_super_prop = true;
      ctx_.allow_super_call = allow_super_call;
    }
    ctx_.loop_depth = 0;
    ctx_.switch_depth = 0;
    // A jump cannot cross a function boundary, so the function starts with no labels. They are
    // moved and not copied, and the moved-from map is cleared because its state would otherwise be
    // unspecified.
    auto saved_labels = std::move(labels_);
    labels_.clear();
    if (ts_ && at(Tok::Lt)) f->b = parse_type_params();
    expect(Tok::LParen, "(");
    std::size_t mark = scratch_.size();
    // Parameters are read under the context of the function itself, and up to the `)`, which the
    // caller consumes.
    parse_params(constructor);
    f->list = take(mark);
    expect(Tok::RParen, ")");
    if (ts_ && at(Tok::Colon)) {
      advance();
      f->c = parse_return_type();
    }
    if (at(Tok::LBrace)) {
      f->d = parse_function_body(f);
    } else if (ts_) {
      // In TypeScript a signature may stand without a body, as an overload or in ambient code.
      // `f->d` then stays null, which later checks use to tell overloads from the implementation.
      semicolon();  // overload or declaration
    } else {
      unexpected("{");
    }
    labels_ = std::move(saved_labels);
    ctx_ = saved;
    // Runs last because it compares the counters from before the function with those after its
    // body.
    mark_checked_function(f, checked, bound, made, lexical, var);
  }

  Node* parse_function_body(Node* f) {
    DepthGuard depth_guard(*this);  // declarations nest through their bodies without a statement between
    ScopeGuard scope(*this);
    // The Block is made here and not by parse_block(), because the start of a function body has to
    // be searched for directives.
    Node* b = mk(K::Block, start());
    expect(Tok::LBrace, "{");
    std::size_t mark = scratch_.size();
    bool was_strict = ctx_.strict;
    // Cleared first, so that a value left by an earlier body is not taken for this one's.
    strict_switched_ = false;
    parse_directives(mark);
    if (strict_switched_) {
      strict_switched_ = false;
      // Parameters were parsed in sloppy mode: check what strict mode forbids.
      if (!simple_params(f)) report(f, "Illegal 'use strict' directive in function with non-simple parameter list");
      if (f->a && (spells(f->a->text, "eval") || spells(f->a->text, "arguments"))) report(f->a, "Unexpected eval or arguments in strict mode");
      for (Node* p : f->list)
        if (p->kind == K::Identifier && (spells(p->text, "eval") || spells(p->text, "arguments") || is_strict_reserved(p->text)))
          report(p, "Unexpected eval or arguments in strict mode");
      if (f->a && is_strict_reserved(f->a->text)) report(f->a, "Unexpected strict mode reserved word");
    }
    // Sloppy code tolerates `function f(a, a) {}` as long as the parameters are plain names. The
    // test has to wait until here because a directive in the body may have made the function
    // strict.
    if (ctx_.strict || !simple_params(f)) check_duplicate_params(f);
    while (!at(Tok::RBrace) && !at(Tok::Eof)) {
      Node* s = parse_statement_list_item();
      if (!s) continue;
      scratch_.push_back(s);
      if (s->kind == K::Function && !s->has(F_EXPRESSION)) {
        // At the top of the body, a declaration is var-like.
        --bound_made_;
        // Top-level functions of a body behave like `var`: two of the same name are no clash, but
        // one against a `let` is. So the name goes to var_names_.
        if (s->a) var_names_.push_back(s->a->text);
      }
    }
    b->list = take(mark);
    expect(Tok::RBrace, "}");
    ctx_.strict = was_strict;
    return fin(b);
  }

  static bool simple_params(const Node* f) {
    // Defaults, patterns, rest elements and parameters wrapped for modifiers or decorators have
    // other kinds and make the list non-simple. A type or a `?` does not, since both are kept on
    // the Identifier itself.
    for (const Node* p : f->list)
      if (p->kind != K::Identifier) return false;
    return true;
  }
  // Like each_binding_name(), but it hands out the nodes, so that an error can point at the name.
  // It expects finished patterns, not literals that may become one.
  void collect_bound(Node* p, std::vector<Node*>& out) {
    if (!p) return;
    switch (p->kind) {
      case K::Identifier: out.push_back(p); break;
      case K::AssignPattern: collect_bound(p->a, out); break;
      case K::Rest: case K::Param: collect_bound(p->a, out); break;
      case K::ArrayPattern: for (Node* e : p->list) collect_bound(e, out); break;
      case K::ObjectPattern:
        for (Node* e : p->list) collect_bound(e->kind == K::Property ? e->b : e, out);
        break;
      default: break;
    }
  }
  void check_duplicate_params(Node* f) {
    // The shared vector saves an allocation for each function. Its content is valid until the next
    // parameter list is checked, so it must not be kept over a call that reads code.
    std::vector<Node*>& names = param_names_;
    names.clear();
    for (Node* p : f->list) collect_bound(p, names);
    if (Node* n = first_repeated_name(names, true)) report(n, "Duplicate parameter name not allowed in this context");
  }
  // The first name that repeats an earlier one, in the order written. Short lists (nearly all of
  // them) are compared pairwise; a long one goes through a set, so a list of tens of thousands of
  // parameters stays linear.
  Node* first_repeated_name(const std::vector<Node*>& names, bool skip_this) {
    // Up to 32 names this takes at most 32 * 31 / 2 = 496 comparisons and no allocation.
    if (names.size() <= 32) {
      for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (names[i]->text == names[j]->text && !(skip_this && names[i]->text == "this")) return names[i];
      return nullptr;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(names.size());
    for (Node* n : names) {
      if (skip_this && spells(n->text, "this")) continue;
      // insert() refuses a name that is present, so the later of two equal names is returned, as
      // in the short case.
      if (!seen.insert(n->text).second) return n;
    }
    return nullptr;
  }

  void parse_params(bool constructor) {
    // The `)` is left for the caller. A comma directly before it is accepted, because the loop
    // tests for `)` again after each comma.
    while (!at(Tok::RParen) && !at(Tok::Eof)) {
      std::uint32_t s = start();
      Node* decorators = nullptr;
      if (at(Tok::At)) decorators = parse_decorators();
      std::uint32_t mods = 0;
      if (ts_) mods = parse_param_modifiers();
      // Modifiers turn a parameter into a property of the object, which makes sense in a
      // constructor alone. The others get a message and are read on.
      if (mods && !constructor) report(s, prev_end_, "A parameter property is only allowed in a constructor implementation.");
      if (at(Tok::Ellipsis)) {
        Node* r = mk(K::Rest, start());
        advance();
        r->a = parse_binding_target();
        if (ts_ && at(Tok::Question)) { advance(); r->a->flags |= F_OPTIONAL; }
        if (ts_ && eat(Tok::Colon)) r->d = parse_type();
        if (at(Tok::Eq)) report(tok().start, tok().end, "A rest parameter cannot have an initializer");
        scratch_.push_back(fin(r));
        if (at(Tok::Comma)) {
          // The comma is reported and skipped, so any parameters behind the rest element are still
          // read.
          report(tok().start, tok().end, "A rest parameter must be last in a parameter list");
          advance();
        }
        continue;
      }
      Node* p;
      if (ts_ && at(Tok::KwThis)) {
        // The TypeScript `this` parameter is given the text "this"; the checks for repeated names
        // and accessors recognise it by that.
        p = mk(K::Identifier, start());
        p->text = "this";
        advance();
        fin(p);
      } else {
        p = parse_binding_target();
      }
      if (ts_ && at(Tok::Question)) {
        advance();
        p->flags |= F_OPTIONAL;
      }
      if (ts_ && eat(Tok::Colon)) {
        p->d = parse_type();
        // The node was closed before its type was read, so its end has to be moved behind the
        // type.
        fin(p);
      }
      if (at(Tok::Eq)) {
        advance();
        // The wrappers go from the inside out: for `private x: T = 1` the type hangs on the
        // Identifier x, an AssignPattern holds it with the 1, and a Param with the modifier holds
        // both.
        Node* ap = mk(K::AssignPattern, p->start);
        ap->a = p;
        ap->b = parse_assign();
        p = fin(ap);
      }
      if (mods || decorators) {
        Node* pp = mk(K::Param, s);
        pp->flags = mods;
        pp->a = p;
        if (decorators) {
          pp->d = decorators;
          pp->flags |= F_HAS_DECORATORS;
        }
        p = fin(pp);
      }
      scratch_.push_back(p);
      if (!at(Tok::RParen)) expect(Tok::Comma, ",");
    }
  }

  std::uint32_t parse_param_modifiers() {
    std::uint32_t mods = 0;
    while (at(Tok::Identifier)) {
      std::string_view w = tok().value;
      std::uint32_t bit = 0;
      if (spells(w, "public")) bit = F_PUBLIC;
      else if (spells(w, "private")) bit = F_PRIVATE;
      else if (spells(w, "protected")) bit = F_PROTECTED;
      else if (spells(w, "readonly")) bit = F_READONLY;
      else if (spells(w, "override")) bit = F_OVERRIDE;
      if (!bit) break;
      // `public` and its like are names as well. The word is a modifier if something that can
      // begin a parameter follows: `(private x)` has one, `(private, x)` and `(private: T)` have
      // none.
      Token nx = lx_.peek();
      if (!(nx.kind == Tok::Identifier || nx.kind == Tok::LBrace || nx.kind == Tok::LBracket ||
            nx.kind == Tok::Ellipsis || nx.kind == Tok::KwThis))
        break;
      advance();
      mods |= bit;
    }
    return mods;
  }

  // ---- patterns -------------------------------------------------------------------------------------
  Node* parse_binding_target() {
    // Patterns nest through this method without any expression or statement between, as in
    // `[[[a]]]`, so they need a level of their own.
    DepthGuard depth_guard(*this);
    std::uint32_t s = start();
    if (at(Tok::LBracket)) {
      Node* n = mk(K::ArrayPattern, s);
      advance();
      std::size_t mark = scratch_.size();
      while (!at(Tok::RBracket) && !at(Tok::Eof)) {
        // A comma met at this point has no element before it and makes a Hole. The comma after an
        // element is consumed with it, so `[a, , b]` gives three entries and `[a,]` gives one.
        if (at(Tok::Comma)) {
          scratch_.push_back(fin(mk(K::Hole, start())));
          advance();
          continue;
        }
        if (at(Tok::Ellipsis)) {
          Node* r = mk(K::Rest, start());
          advance();
          r->a = parse_binding_target();
          scratch_.push_back(fin(r));
          if (at(Tok::Comma)) fail_at(tok().start, tok().end, "Rest element must be last element");
          break;
        }
        scratch_.push_back(parse_binding_element());
        if (!at(Tok::RBracket)) expect(Tok::Comma, ",");
      }
      n->list = take(mark);
      expect(Tok::RBracket, "]");
      return fin(n);
    }
    if (at(Tok::LBrace)) {
      Node* n = mk(K::ObjectPattern, s);
      advance();
      std::size_t mark = scratch_.size();
      while (!at(Tok::RBrace) && !at(Tok::Eof)) {
        if (at(Tok::Ellipsis)) {
          Node* r = mk(K::Rest, start());
          advance();
          // In an object pattern the rest element must be a plain name; in an array pattern it may
          // be a pattern again.
          r->a = parse_identifier(true);
          scratch_.push_back(fin(r));
          if (at(Tok::Comma)) fail_at(tok().start, tok().end, "Rest element must be last element");
          break;
        }
        Node* p = mk(K::Property, start());
        if (at(Tok::Identifier)) {
          Token nx = lx_.peek();
          if (nx.kind != Tok::Colon) {
            Node* id = parse_identifier(true);
            // Key and target are the same node, so a pass that changes one changes the other.
            // F_SHORTHAND tells such properties apart. With a default, `b` is an AssignPattern
            // whose `a` is again this node.
            p->a = id;
            p->b = id;
            p->flags |= F_SHORTHAND;
            if (at(Tok::Eq)) {
              advance();
              Node* ap = mk(K::AssignPattern, id->start);
              ap->a = id;
              ap->b = parse_assign();
              p->b = fin(ap);
            }
            scratch_.push_back(fin(p));
            if (!at(Tok::RBrace)) expect(Tok::Comma, ",");
            continue;
          }
        }
        // What is left has an explicit target: names followed by a colon, and keys such as
        // `class`, "x", 1 or `[k]`, which cannot be names to bind.
        parse_property_key(p);
        expect(Tok::Colon, ":");
        p->b = parse_binding_element();
        scratch_.push_back(fin(p));
        if (!at(Tok::RBrace)) expect(Tok::Comma, ",");
      }
      n->list = take(mark);
      expect(Tok::RBrace, "}");
      return fin(n);
    }
    return parse_identifier(true);
  }
  Node* parse_binding_element() {
    Node* t = parse_binding_target();
    if (at(Tok::Eq)) {
      advance();
      Node* ap = mk(K::AssignPattern, t->start);
      ap->a = t;
      ap->b = parse_assign();
      return fin(ap);
    }
    return t;
  }

  // Converts an expression (array/object literal, identifier, member) to an assignment target.
  Node* to_assign_target(Node* n, bool pattern_ok) {
    // Arrays and objects are read as literals first, since `[a, b]` shows itself to be a target
    // when the `=` comes. The nodes are then changed in place, so pointers to them stay valid.
    // `pattern_ok` is false where a pattern may not stand, such as on the left of `+=`.
    switch (n->kind) {
      case K::Identifier:
        if (ctx_.strict && (spells(n->text, "eval") || spells(n->text, "arguments")))
          report(n, fmt::format("Cannot assign to '{}' in strict mode", n->text));
        return n;
      case K::Member:
        return n;
      case K::Paren: {
        // `(a) = 1` is valid and keeps its Paren node; a parenthesised array or object is not a
        // target. Paren nodes exist when preserve_parens is set.
        Node* inner = n->a;
        while (inner->kind == K::Paren) inner = inner->a;
        if (inner->kind == K::Identifier || inner->kind == K::Member ||
            (ts_ && (inner->kind == K::TSAs || inner->kind == K::TSNonNull || inner->kind == K::TSSatisfies ||
                     inner->kind == K::TSTypeAssertion))) {
          to_assign_target(inner, false);
          return n;
        }
        report(n, "Invalid assignment target");
        return n;
      }
      case K::TSAs: case K::TSSatisfies: case K::TSNonNull: case K::TSTypeAssertion:
        if (ts_) return n;
        break;
      case K::Array:
        if (!pattern_ok) break;
        n->kind = K::ArrayPattern;
        for (std::uint32_t i = 0; i < n->list.size; ++i) {
          Node*& e = n->list[i];
          if (e->kind == K::Hole) continue;
          if (e->kind == K::Spread) {
            // F_TAIL is the trace of a comma behind the spread, noted by parse_array(): `[...a,]`
            // is a valid literal but not a valid pattern.
            if (i + 1 != n->list.size || n->has(F_TAIL)) report(e, "Rest element must be last element");
            e->kind = K::Rest;
            e->a = to_assign_target(e->a, true);
            if (e->a->kind == K::AssignPattern) report(e->a, "Invalid rest element");
            continue;
          }
          e = to_assign_element(e);
        }
        return n;
      case K::Object:
        if (!pattern_ok) break;
        n->kind = K::ObjectPattern;
        for (std::uint32_t i = 0; i < n->list.size; ++i) {
          Node*& e = n->list[i];
          if (e->kind == K::Spread) {
            if (i + 1 != n->list.size) report(e, "Rest element must be last element");
            e->kind = K::Rest;
            // Passing false keeps patterns out of an object's rest element.
            e->a = to_assign_target(e->a, false);
            continue;
          }
          // Methods and accessors share the Property kind with ordinary entries but hold
          // functions; an op other than 0 marks a getter or setter.
          if (e->kind != K::Property || e->has(F_METHOD) || e->op != 0) {
            report(e, "Invalid destructuring assignment target");
            continue;
          }
          if (e->has(F_SHORTHAND)) {
            // A shorthand entry already has its final shape: `a` is a name, and `a = 1` was built
            // as an AssignPattern. What remains is the check on the name.
            Node* id = e->b->kind == K::AssignPattern ? e->b->a : e->b;
            if (id->kind == K::Identifier) check_assign_name(id);
            continue;
          }
          e->b = to_assign_element(e->b);
        }
        return n;
      case K::ArrayPattern:
      case K::ObjectPattern:
        // This literal was converted earlier. In `[[a] = b] = c` the inner assignment turns `[a]`
        // into a pattern before the outer one is seen.
        if (pattern_ok) return n;
        break;
      default:
        break;
    }
    report(n, "Invalid assignment target");
    return n;
  }
  void check_assign_name(Node* id) {
    if (ctx_.strict && (spells(id->text, "eval") || spells(id->text, "arguments")))
      report(id, fmt::format("Cannot assign to '{}' in strict mode", id->text));
  }
  Node* to_assign_element(Node* e) {
    // Inside a literal `x = 1` was read as an assignment; in a pattern it is a target with a
    // default. The op is cleared because the node no longer stands for an operator. `x += 1` falls
    // through and is reported.
    if (e->kind == K::Assign && e->op_as<Op>() == Op::AssignEq) {
      e->kind = K::AssignPattern;
      e->op = 0;
      e->a = to_assign_target(e->a, true);
      return e;
    }
    return to_assign_target(e, true);
  }

  // ---- expressions ------------------------------------------------------------------------------------
  Node* parse_expression() {
    // A single expression is returned as it is; the comma decides whether a Sequence is made. The
    // parts are marked as plain by parse_assign(), the Sequence around them is not.
    Node* e = parse_assign();
    if (at(Tok::Comma)) {
      Node* seq = mk(K::Sequence, e->start);
      std::size_t mark = scratch_.size();
      scratch_.push_back(e);
      while (eat(Tok::Comma)) scratch_.push_back(parse_assign());
      seq->list = take(mark);
      return fin(seq);
    }
    return e;
  }

  static bool is_assign_op(Tok k, Op& op) {
    switch (k) {
      case Tok::Eq: op = Op::AssignEq; return true;
      case Tok::PlusEq: op = Op::AddAssign; return true;
      case Tok::MinusEq: op = Op::SubAssign; return true;
      case Tok::StarEq: op = Op::MulAssign; return true;
      case Tok::SlashEq: op = Op::DivAssign; return true;
      case Tok::PercentEq: op = Op::ModAssign; return true;
      case Tok::StarStarEq: op = Op::ExpAssign; return true;
      case Tok::ShlEq: op = Op::ShlAssign; return true;
      case Tok::ShrEq: op = Op::ShrAssign; return true;
      case Tok::UShrEq: op = Op::UShrAssign; return true;
      case Tok::AmpEq: op = Op::BitAndAssign; return true;
      case Tok::PipeEq: op = Op::BitOrAssign; return true;
      case Tok::CaretEq: op = Op::BitXorAssign; return true;
      case Tok::AmpAmpEq: op = Op::AndAssign; return true;
      case Tok::PipePipeEq: op = Op::OrAssign; return true;
      case Tok::QuestionQuestionEq: op = Op::NullishAssign; return true;
      default: return false;
    }
  }

  // An expression without a function, class or `delete` in it is marked so (with a bound on its
  // height: the nodes made while it was read), and the early-error walk passes over it.
  Node* parse_assign() {
    // Both counters are read before and after. For `a + 1` three nodes are made and no function,
    // so the sum is marked with size 3.
    const std::uint32_t checked = checked_made_, made = nodes_made_;
    Node* n = parse_assign_expression();
    if (checked_made_ == checked) mark_plain(n, nodes_made_ - made);
    return n;
  }
  // Whether the early-error walk may find something in the function (or arrow) `f`, just read,
  // when `checked` functions, classes and `delete`s and `bound` declarations had been read before
  // it. It finds nothing in one that holds no function, class or `delete` it would look into, and
  // none of the declarations bound_made_ counts: its names are then its parameters, its `var`s and
  // the functions declared at the top of its body, none of which meets another, whether the code
  // is strict or not, as long as the parameters are all different and, in a generator or an
  // async function, simple names.
  bool function_needs_checks(const Node* f, std::uint32_t checked, std::uint32_t bound, std::size_t lexical,
                              std::size_t var) {
    // `f` itself is the one function counted since.
    if (fatal_ || checked_made_ != checked + 1 || bound_made_ != bound) return true;
    // Refilled here because reading the body may have used the shared list for other functions.
    std::vector<Node*>& names = param_names_;
    names.clear();
    const bool plain_only = f->has(F_GENERATOR) || f->has(F_ASYNC);
    for (Node* p : f->list) {
      // In a generator or async function anything beyond simple names is handed to the walk.
      if (plain_only && p->kind != K::Identifier) return true;
      collect_bound(p, names);
    }
    if (names.size() > 1 && first_repeated_name(names, false)) return true;
    // A lexical name that is also a parameter, a `var` or a function declared at the top (in
    // whichever scopes they are: only some of those meet).
    const std::size_t lexicals = lexical_names_.size() - lexical;
    if (lexicals == 0) return false;
    // The cap keeps the comparison cheap: 40 lexical names against 100 others are 4000 pairs and
    // are compared, 50 against 100 would be 5000 and go to the walk.
    const std::size_t others = var_names_.size() - var + names.size();
    if (lexicals * others > 4096) return true;
    for (std::size_t i = lexical; i < lexical_names_.size(); ++i) {
      const std::string_view name = lexical_names_[i];
      for (std::size_t j = var; j < var_names_.size(); ++j)
        if (var_names_[j] == name) return true;
      for (const Node* p : names)
        if (p->text == name) return true;
    }
    return false;
  }
  // The function `f`, read to its end, made when `checked` functions, classes and `delete`s,
  // `bound` declarations and `made` nodes had been: marked for the walk to pass over when it has
  // nothing to check, and then counted as none of them.
  void mark_checked_function(Node* f, std::uint32_t checked, std::uint32_t bound, std::uint32_t made,
                             std::size_t lexical, std::size_t var) {
    // The answer has to be worked out before the names are cut off, since it reads them. They are
    // dropped in either case: what a function declares cannot clash with names of the function
    // around it.
    const bool needs = function_needs_checks(f, checked, bound, lexical, var);
    lexical_names_.resize(lexical);
    var_names_.resize(var);
    if (needs) return;
    // With the function taken off the count again, the expression around it also looks free of
    // functions and can be marked, and so can the function around that. This is how the marks
    // spread outwards.
    checked_made_ = checked;
    mark_plain(f, nodes_made_ - made);
  }
  static void mark_plain(Node* n, std::uint32_t count) {
    // The size shares the 16 bits of `reserved` with the flag. A count that does not fit is stored
    // as kPlainSize, so that value means "this or more".
    n->reserved = static_cast<std::uint16_t>(kPlainExpression | (count < kPlainSize ? count : kPlainSize));
  }
  // A statement the early-error walk passes over that declares nothing in its statement list (a
  // plain lexical declaration binds its names there).
  static bool plain_unbound(const Node* st) {
    switch (st->kind) {
      case K::ExprStmt: case K::Return: case K::Throw: case K::If: case K::Block:
        // Blocks and `if` statements got their mark when all their parts were plain. A marked
        // `let` is turned away all the same, because its name belongs to the list it stands in.
        return st->reserved & kPlainExpression;
      case K::Break: case K::Continue: case K::Empty: case K::Debugger: return true;
      default: return false;
    }
  }
  // A statement that only holds the expression `e` (or none), which the walk would pass over: so
  // is the statement, one level above it.
  static Node* plain_around(Node* st, const Node* e) {
    // Without an expression the statement is one level high; otherwise it is one more than the
    // size kept for the expression.
    if (!e) mark_plain(st, 1);
    else if (e->reserved & kPlainExpression) mark_plain(st, (e->reserved & kPlainSize) + 1u);
    return st;
  }
  Node* parse_assign_expression() {
    DepthGuard depth_guard(*this);
    // After a failure each pending level gets a node at once, so the calls unwind without reading
    // or recursing further.
    if (fatal_) return mk(K::Null, start());
    // arrow functions and yield
    if (at_word("yield") && ctx_.in_generator) return parse_yield();
    if (Node* arrow = try_arrow()) return arrow;
    std::uint32_t s = start();
    std::size_t mark = cover_init_.size();
    // Elements of a literal are not at the top: if they hold a `{a = 1}`, the literal around them
    // decides whether it is valid.
    bool top = literal_depth_ == 0;
    int saved_depth = literal_depth_;
    // The depth holds for this one element and not for what nests in it. In `[f({a = 1})]` the
    // argument of the call is a whole expression again, so its shorthand default is reported
    // there.
    literal_depth_ = 0;
    Node* lhs = parse_conditional();
    literal_depth_ = saved_depth;
    // The lexer gives `>` by itself, because in types each one closes a list. In an expression it
    // has to be joined with what follows, so that `>>=` is seen as an assignment.
    if (at(Tok::Gt)) lx_.rescan_gt();
    Op op;
    if (is_assign_op(tok().kind, op)) {
      if (op == Op::AssignEq && (lhs->kind == K::Array || lhs->kind == K::Object)) {
        // A literal on the left of `=` becomes a pattern, and its pending shorthand defaults are
        // thereby valid. With `+=` and the like the literal goes to the other branch and is
        // reported.
        lhs = to_assign_target(lhs, true);
        cover_init_.resize(mark);
      } else {
        Node* t = lhs;
        if (t->kind == K::Identifier || t->kind == K::Member || t->kind == K::Paren ||
            (ts_ && (t->kind == K::TSAs || t->kind == K::TSNonNull || t->kind == K::TSSatisfies || t->kind == K::TSTypeAssertion))) {
          // For these kinds the call is made for its checks, and the node stays as it is.
          to_assign_target(t, false);
        } else {
          report(t, "Invalid left-hand side in assignment");
        }
      }
      advance();
      Node* n = mk(K::Assign, s);
      n->set_op(op);
      n->a = lhs;
      // The right side is read by the same rule, so `a = b = c` groups as `a = (b = c)`.
      n->b = parse_assign();
      return fin(n);
    }
    // The expression has ended and no `=` turned it into a pattern. The first offending `=` is
    // reported and the rest are dropped, so that they do not come up again further out.
    if (top && cover_init_.size() > mark) {
      report(cover_init_[mark], cover_init_[mark] + 1, "Invalid shorthand property initializer");
      cover_init_.resize(mark);
    }
    return lhs;
  }

  Node* parse_yield() {
    std::uint32_t s = start();
    if (in_params_) report(tok().start, tok().end, "Yield expression not allowed in formal parameter");
    advance();
    Node* n = mk(K::Yield, s);
    // The operand must begin on the same line, and it may be missing: the tokens listed below
    // cannot begin one, as in `[yield]` or `f(yield, 1)`. `yield*` has no such choice and needs
    // its operand.
    if (!tok().nl_before) {
      if (eat(Tok::Star)) {
        n->flags |= F_DELEGATE;
        n->a = parse_assign();
      } else if (!at(Tok::RParen) && !at(Tok::RBracket) && !at(Tok::RBrace) && !at(Tok::Comma) &&
                 !at(Tok::Semi) && !at(Tok::Colon) && !at(Tok::Eof) && !at(Tok::TemplateMiddle) &&
                 !at(Tok::TemplateTail) && !at(Tok::KwIn) && !at(Tok::Question) && !(at(Tok::Gt))) {
        n->a = parse_assign();
      }
    }
    return fin(n);
  }
  // Set by parse_arrow_head() around the parameter list; `yield` and `await` met in a default
  // value are reported by it.
  bool in_params_ = false;

  // Arrow functions: `x =>`, `async x =>`, `(...) =>`, `async (...) =>`, `<T>(...) =>`.
  Node* try_arrow() {
    // Returns the arrow, or null with the input where it was, in which case
    // parse_assign_expression() goes on with an ordinary expression. A name before `=>` is
    // recognised by a peek, while a parenthesised head has to be tried.
    std::uint32_t s = start();
    if (at(Tok::Identifier)) {
      std::string_view w = tok().value;
      // Most names are not followed by `=>`, and this answers for them without scanning the next
      // token in full.
      if (!spells(w, "async") && !lx_.next_may_start_with('=', '>')) return nullptr;
      Token nx = lx_.peek();
      if (nx.kind == Tok::Arrow) {
        if (nx.nl_before) {
          fail_at(nx.start, nx.end, "Line terminator not permitted before arrow");
          return nullptr;
        }
        // The counters are read before the Arrow node is made, as mark_checked_function() counts
        // the arrow itself among what came after.
        const std::uint32_t arrow_checked = checked_made_, arrow_bound = bound_made_, arrow_made = nodes_made_;
        Node* f = mk(K::Arrow, s);
        Node* p = parse_identifier(true);
        if (spells(p->text, "async") && false) {}
        scratch_.push_back(p);
        // The parameter was just pushed on scratch_, so this takes a list of exactly one node.
        f->list = take(scratch_.size() - 1);
        return parse_arrow_body(f, arrow_checked, arrow_bound, arrow_made);
      }
      if (spells(w, "async") && !(tok().flags & T_ESCAPED) && !nx.nl_before) {
        if (nx.kind == Tok::Identifier) {
          // async x => ...
          auto sv = lx_.save();
          advance();
          Token n2 = lx_.peek();
          if (n2.kind == Tok::Arrow && !n2.nl_before) {
            const std::uint32_t arrow_checked = checked_made_, arrow_bound = bound_made_, arrow_made = nodes_made_;
            Node* f = mk(K::Arrow, s);
            f->flags |= F_ASYNC;
            Ctx saved = ctx_;
            // The parameter belongs to an async function, so `await` is refused as its name.
            ctx_.in_async = true;
            Node* p = parse_identifier(true);
            ctx_ = saved;
            scratch_.push_back(p);
            f->list = take(scratch_.size() - 1);
            return parse_arrow_body(f, arrow_checked, arrow_bound, arrow_made);
          }
          lx_.restore(sv);
          // The end offset is not part of the saved lexer state, and advance() had moved it past
          // `async`.
          prev_end_ = s;
          return nullptr;
        }
        if (nx.kind == Tok::LParen || (ts_ && nx.kind == Tok::Lt)) {
          // This start was tried before without success, and a second attempt would end the same
          // way.
          if (failed_arrows_.count(s)) return nullptr;
          const std::uint32_t checked = checked_made_;
          const std::uint32_t arrow_checked = checked_made_, arrow_bound = bound_made_, arrow_made = nodes_made_;
          Node* f = mk(K::Arrow, s);
          f->flags |= F_ASYNC;
          // `async (x)` may be a call. The attempt covers the head alone: once `=>` is seen the
          // reading is certain, and the body is read outside of it so that its errors count.
          bool ok = speculate([&] {
            advance();
            return parse_arrow_head(f);
          });
          if (!ok) {
            // Nothing of the attempt stays in the tree.
            checked_made_ = checked;
            failed_arrows_.insert(s);
            return nullptr;
          }
          return parse_arrow_body(f, arrow_checked, arrow_bound, arrow_made);
        }
      }
      return nullptr;
    }
    if (at(Tok::LParen) || (ts_ && at(Tok::Lt))) {
      if (at(Tok::Lt) && jsx_) {
        // In .tsx, `<T,>(...)` or `<T extends U>(...)` start a generic arrow; anything else is JSX.
        Token nx = lx_.peek();
        if (nx.kind != Tok::Identifier) return nullptr;
        auto sv = lx_.save();
        // Skips `<` and the name; the token after them decides. `<T>` is taken for an element in a
        // file with JSX.
        advance();
        advance();
        bool generic = at(Tok::Comma) || at_word("extends") || (at(Tok::Eq));
        lx_.restore(sv);
        if (!generic) return nullptr;
      }
      if (failed_arrows_.count(s)) return nullptr;
      const std::uint32_t checked = checked_made_;
      const std::uint32_t arrow_checked = checked_made_, arrow_bound = bound_made_, arrow_made = nodes_made_;
      Node* f = mk(K::Arrow, s);
      // `(a, b)` is a parameter list or an expression in parentheses, and which of them shows at
      // the `=>`. On failure the counter of functions is put back, since functions in default
      // values were counted for a tree that is not kept.
      bool ok = speculate([&] { return parse_arrow_head(f); });
      if (!ok) {
        checked_made_ = checked;
        failed_arrows_.insert(s);
        return nullptr;
      }
      return parse_arrow_body(f, arrow_checked, arrow_bound, arrow_made);
    }
    return nullptr;
  }

  // Type parameters, parameters and return type, up to and including `=>`.
  bool parse_arrow_head(Node* f) {
    // Runs inside speculate(). The early returns leave ctx_ changed, and speculate() restores it
    // because they report failure. On success the `=>` is still the current token, as
    // parse_arrow_body() expects.
    Ctx saved = ctx_;
    ctx_.in_async = f->has(F_ASYNC);
    if (ts_ && at(Tok::Lt)) f->b = parse_type_params();
    if (!at(Tok::LParen)) return false;
    advance();
    std::size_t mark = scratch_.size();
    bool sp = in_params_;
    in_params_ = true;
    parse_params(false);
    in_params_ = sp;
    f->list = take(mark);
    if (!at(Tok::RParen)) return false;
    advance();
    if (ts_ && at(Tok::Colon)) {
      advance();
      bool saved_cond = in_cond_consequent_;
      f->c = parse_return_type();
      in_cond_consequent_ = saved_cond;
      if (fatal_) return false;
    }
    ctx_ = saved;
    // A line break in front of `=>` rules the arrow out, so the text is then read as an
    // expression.
    if (!at(Tok::Arrow) || tok().nl_before) return false;
    return !fatal_;
  }

  // `f` was made when `checked` functions, classes and `delete`s, `bound` declarations and `made`
  // nodes had been (see mark_checked_function).
  Node* parse_arrow_body(Node* f, std::uint32_t checked, std::uint32_t bound, std::uint32_t made) {
    // Taken after the parameters were read, so names declared in functions inside default values
    // do not count as names of this arrow.
    const std::size_t lexical = lexical_names_.size(), var = var_names_.size();
    if (!at(Tok::Arrow)) {
      unexpected("=>");
      return fin(f);
    }
    if (tok().nl_before) report(tok().start, tok().end, "Line terminator not permitted before arrow");
    advance();
    // check parameters
    std::vector<Node*>& names = param_names_;
    // Filled with the parameters' names for three checks: `await` in an async arrow, `enum`, and
    // repeats, which an arrow may not have even in sloppy code.
    names.clear();
    for (Node* p : f->list) collect_bound(p, names);
    for (Node* n : names) {
      if (f->has(F_ASYNC) && spells(n->text, "await")) report(n, "'await' is not a valid parameter name in an async function");
      if (spells(n->text, "enum")) report(n, "Unexpected reserved word");
    }
    if (Node* n = first_repeated_name(names, false)) report(n, "Duplicate parameter name not allowed in this context");
    Ctx saved = ctx_;
    ctx_.in_async = f->has(F_ASYNC);
    // An arrow cannot be a generator. What is not set here, such as the rules for `super` and
    // `new.target`, carries over from the code around it.
    ctx_.in_generator = false;
    ctx_.in_function = true;
    if (ctx_.in_async) {
      // The body of an async arrow is an async function body, even in a field initialiser or a
      // static block.
      ctx_.in_class_field = false;
      ctx_.in_static_block = false;
    }
    ctx_.loop_depth = 0;
    ctx_.switch_depth = 0;
    auto saved_labels = std::move(labels_);
    labels_.clear();
    if (at(Tok::LBrace)) {
      bool sn = no_in_;
      // Inside braces `in` is an operator again. An expression body keeps the setting of the code
      // around it, since nothing closes it off from a `for` head.
      no_in_ = false;
      f->d = parse_function_body(f);
      no_in_ = sn;
    } else {
      f->flags |= F_EXPR_BODY;
      f->d = parse_assign();
    }
    labels_ = std::move(saved_labels);
    ctx_ = saved;
    mark_checked_function(f, checked, bound, made, lexical, var);
    return fin(f);
  }

  Node* parse_conditional() {
    std::uint32_t s = start();
    Node* test = parse_binary(0);
    if (!at(Tok::Question)) return test;
    advance();
    Node* n = mk(K::Conditional, s);
    n->a = test;
    bool sn = no_in_;
    // Between `?` and `:` the expression is enclosed, so `in` is allowed there even in a `for`
    // head. The part after the colon is open to the right and follows the outer rule.
    no_in_ = false;
    bool sc = in_cond_consequent_;
    in_cond_consequent_ = true;
    n->b = parse_assign();
    in_cond_consequent_ = sc;
    no_in_ = sn;
    expect(Tok::Colon, ":");
    // Reading the last part with parse_assign() groups `a ? b : c ? d : e` to the right.
    n->c = parse_assign();
    return fin(n);
  }

  // Binary operator of the current token and its precedence; 0 when none.
  int binary_op(Op& op) {
    // A higher number binds tighter. 0 means that no binary operator stands here and ends the loop
    // in parse_binary().
    switch (tok().kind) {
      case Tok::QuestionQuestion: op = Op::NullishCoalesce; return 1;
      case Tok::PipePipe: op = Op::Or; return 2;
      case Tok::AmpAmp: op = Op::And; return 3;
      case Tok::Pipe: op = Op::BitOr; return 4;
      case Tok::Caret: op = Op::BitXor; return 5;
      case Tok::Amp: op = Op::BitAnd; return 6;
      case Tok::EqEq: op = Op::Eq; return 7;
      case Tok::NotEq: op = Op::NotEq; return 7;
      case Tok::EqEqEq: op = Op::StrictEq; return 7;
      case Tok::NotEqEq: op = Op::StrictNotEq; return 7;
      case Tok::Lt: op = Op::Lt; return 8;
      case Tok::Gt:
        // A lone `>` may be the start of `>=`, `>>` or `>>>`. After joining, the token is looked
        // up again under its new kind; that second look does not meet a plain `>`, so the
        // recursion is one level deep.
        lx_.rescan_gt();
        if (!at(Tok::Gt)) return binary_op(op);
        op = Op::Gt;
        return 8;
      case Tok::LtEq: op = Op::LtEq; return 8;
      case Tok::GtEq: op = Op::GtEq; return 8;
      case Tok::KwInstanceof: op = Op::Instanceof; return 8;
      case Tok::KwIn:
        // In a `for` head the `in` belongs to the statement.
        if (no_in_) return 0;
        op = Op::In;
        return 8;
      case Tok::Shl: op = Op::Shl; return 9;
      case Tok::Shr: op = Op::Shr; return 9;
      case Tok::UShr: op = Op::UShr; return 9;
      case Tok::Plus: op = Op::Add; return 10;
      case Tok::Minus: op = Op::Sub; return 10;
      case Tok::Star: op = Op::Mul; return 11;
      case Tok::Slash: op = Op::Div; return 11;
      case Tok::Percent: op = Op::Mod; return 11;
      case Tok::StarStar: op = Op::Exp; return 12;
      default: return 0;
    }
  }

  Node* parse_binary(int min_prec) {
    // Reads operators that bind tighter than `min_prec`. For `a + b * c` the `+` (10) reads its
    // right side with 10 as the limit, and `*` (11) is above it, so b * c forms first. In `a - b -
    // c` the second minus is not above 10 and is left to the outer loop, which groups to the left.
    std::uint32_t s = start();
    Node* left;
    if (at(Tok::PrivateName)) {
      // `#x in obj`
      Node* pn = mk(K::PrivateName, s);
      pn->text = tok().value;
      advance();
      fin(pn);
      // A private name may stand alone in one place only, on the left of `in`, so a different
      // token after it ends the parse.
      if (!at(Tok::KwIn) || no_in_) {
        fail_at(pn->start, pn->end, "Unexpected private name");
        return pn;
      }
      left = pn;
    } else {
      left = parse_unary();
    }
    while (true) {
      // `as` and `satisfies` bind like a comparison: in `a + b as T` the right side of `+` is read
      // with limit 10 and leaves the `as`, which then applies to the sum. On a new line the word
      // begins another statement.
      if (ts_ && !tok().nl_before && (at_word("as") || at_word("satisfies")) && min_prec < 9) {
        bool as = at_word("as");
        advance();
        Node* n = mk(as ? K::TSAs : K::TSSatisfies, s);
        n->a = left;
        n->b = as ? parse_type_or_const() : parse_type();
        left = fin(n);
        continue;
      }
      Op op;
      int prec = binary_op(op);
      if (prec == 0 || prec <= min_prec) {
        if (!(prec == 12 && min_prec == 12)) break;  // ** is right-associative
      }
      if (left->kind == K::PrivateName && op != Op::In) {
        fail_at(left->start, left->end, "Unexpected private name");
        break;
      }
      if (op == Op::Exp && left->kind == K::Unary) {
        report(left, "Unary operator used immediately before exponentiation expression. Parenthesis must be used to disambiguate operator precedence");
      }
      if (op == Op::Exp && left->kind == K::Await && false) {}
      advance();
      Node* right;
      {
        DepthGuard depth_guard(*this);  // `a ** b ** c ...` nests to the right
        // For `**` the limit is one lower, 11 and not 12, so that a following `**` is read into
        // the right side: 2 ** 3 ** 2 is 2 ** 9, which is 512.
        right = parse_binary(op == Op::Exp ? prec - 1 : prec);
      }
      // mixing ?? with || or && requires parentheses
      auto is_logic = [](Node* n) {
        return n->kind == K::Binary && (n->op_as<Op>() == Op::Or || n->op_as<Op>() == Op::And);
      };
      auto is_nullish = [](Node* n) { return n->kind == K::Binary && n->op_as<Op>() == Op::NullishCoalesce; };
      if ((op == Op::NullishCoalesce && (is_logic(left) || is_logic(right))) ||
          ((op == Op::Or || op == Op::And) && (is_nullish(left) || is_nullish(right))))
        fail_at(s, prev_end_, "Logical expressions and coalesce expressions cannot be mixed. Wrap either by parentheses");
      Node* n = mk(K::Binary, s);
      n->set_op(op);
      n->a = left;
      n->b = right;
      left = fin(n);
    }
    return left;
  }

  Node* parse_unary() {
    DepthGuard depth_guard(*this);
    std::uint32_t s = start();
    // The simple prefix operators set `op` and share the code after the switch; the cases with a
    // shape of their own return from inside it.
    Op op = Op::None;
    switch (tok().kind) {
      case Tok::Minus: op = Op::Neg; break;
      case Tok::Plus: op = Op::Pos; break;
      case Tok::Bang: op = Op::Not; break;
      case Tok::Tilde: op = Op::BitNot; break;
      case Tok::KwTypeof: op = Op::Typeof; break;
      case Tok::KwVoid: op = Op::Void; break;
      case Tok::KwDelete:
        op = Op::Delete;
        // The walk has to see each `delete`, so it is counted like a function although its node is
        // an ordinary Unary.
        ++checked_made_;
        break;
      case Tok::PlusPlus:
      case Tok::MinusMinus: {
        bool inc = at(Tok::PlusPlus);
        advance();
        Node* n = mk(K::Update, s);
        n->set_op(inc ? Op::Inc : Op::Dec);
        n->flags |= F_PREFIX;
        n->a = parse_unary();
        // The operand has been read as an expression, and whether it can be assigned to is checked
        // afterwards.
        check_update_target(n->a);
        return fin(n);
      }
      case Tok::Lt:
        // With JSX on, `<` in this place begins an element, so the assertion form exists in plain
        // TypeScript alone.
        if (ts_ && !jsx_) {
          // <T>expr
          advance();
          Node* n = mk(K::TSTypeAssertion, s);
          n->b = parse_type_or_const();
          expect(Tok::Gt, ">");
          n->a = parse_unary();
          return fin(n);
        }
        break;
      case Tok::Identifier:
        // Where `await` is not an operator the case falls through and the word is read as a name.
        // In a static block it is taken as the operator so that it can be reported.
        if (at_word("await") && (ctx_.in_async || (st_.module && !ctx_.in_function && !ctx_.in_class_field) ||
                                 ctx_.in_static_block)) {
          if (ctx_.in_static_block || in_params_ || ctx_.in_class_field) report(tok().start, tok().end, "Unexpected await");
          advance();
          Node* n = mk(K::Await, s);
          n->a = parse_unary();
          return fin(n);
        }
        break;
      default:
        break;
    }
    if (op != Op::None) {
      advance();
      Node* n = mk(K::Unary, s);
      n->set_op(op);
      n->a = parse_unary();
      // The operand has to be known for these two checks, so they follow the reading: `delete x`
      // in strict code and `delete a.#b` anywhere.
      if (op == Op::Delete && ctx_.strict && n->a->kind == K::Identifier)
        report(n, "Delete of an unqualified identifier in strict mode.");
      if (op == Op::Delete && n->a->kind == K::Member && n->a->b && n->a->b->kind == K::PrivateName)
        report(n, "Private fields can not be deleted");
      return fin(n);
    }
    Node* e = parse_postfix();
    return e;
  }

  void check_update_target(Node* t) {
    // Parentheses are looked through, so `(a)++` is fine. Patterns have no place here: `[a]++`
    // ends in the report.
    Node* inner = t;
    while (inner->kind == K::Paren) inner = inner->a;
    if (inner->kind == K::Identifier) {
      check_assign_name(inner);
      return;
    }
    if (inner->kind == K::Member) return;
    if (ts_ && (inner->kind == K::TSNonNull || inner->kind == K::TSAs || inner->kind == K::TSTypeAssertion)) return;
    report(t, "Invalid left-hand side expression in update operation");
  }

  Node* parse_postfix() {
    std::uint32_t s = start();
    Node* e = parse_lhs();
    // On a new line `++` belongs to the statement that follows: `a`, a line break and `++b`
    // increment b.
    if ((at(Tok::PlusPlus) || at(Tok::MinusMinus)) && !tok().nl_before) {
      Node* n = mk(K::Update, s);
      n->set_op(at(Tok::PlusPlus) ? Op::Inc : Op::Dec);
      check_update_target(e);
      advance();
      n->a = e;
      return fin(n);
    }
    return e;
  }

  // Call / member / new expressions.
  Node* parse_lhs() {
    std::uint32_t s = start();
    Node* e;
    // The flag sits on the first token, so it is read before that is consumed, and applied at the
    // end if the whole turned out to be a call or `new`.
    bool pure = tok().flags & T_PURE;
    if (at(Tok::KwNew)) {
      e = parse_new();
    } else if (at(Tok::KwSuper)) {
      Node* sp = mk(K::Super, s);
      advance();
      fin(sp);
      // `super` has no value of its own. It must be followed by a call, allowed in derived
      // constructors, or by a member access, allowed in methods and fields; each is checked
      // against its own flag.
      if (at(Tok::LParen)) {
        if (!ctx_.allow_super_call) report(sp, "'super' keyword unexpected here");
      } else if (at(Tok::Dot) || at(Tok::LBracket)) {
        if (!ctx_.allow_super_prop) report(sp, "'super' keyword unexpected here");
      } else {
        fail_at(sp->start, sp->end, "'super' keyword unexpected here");
      }
      e = sp;
    } else if (at(Tok::KwImport)) {
      e = parse_import_expr();
    } else {
      e = parse_primary();
    }
    e = parse_call_tail(e, s, false);
    if (pure && (e->kind == K::Call || e->kind == K::New)) e->flags |= F_PURE;
    return e;
  }

  Node* parse_import_expr() {
    std::uint32_t s = start();
    advance();
    if (eat(Tok::Dot)) {
      if (!at_word("meta")) {
        unexpected("meta");
        return mk(K::MetaProperty, s);
      }
      if (!st_.module) report(s, tok().end, "Cannot use 'import.meta' outside a module");
      advance();
      Node* n = mk(K::MetaProperty, s);
      n->text = "import.meta";
      return fin(n);
    }
    if (!at(Tok::LParen)) {
      unexpected("(");
      return mk(K::ImportCall, s);
    }
    advance();
    out_.import_calls = true;
    Node* n = mk(K::ImportCall, s);
    bool sn = no_in_;
    no_in_ = false;
    if (at(Tok::RParen)) unexpected("expression");
    n->a = parse_assign();
    // import_call_patterns is raised when the specifier is anything but a string literal, and also
    // when a second argument is present.
    if (n->a->kind != K::String) out_.import_call_patterns = true;
    if (eat(Tok::Comma) && !at(Tok::RParen)) {
      n->b = parse_assign();
      out_.import_call_patterns = true;
      out_.import_call_options = true;
      // A comma may follow the second argument, as it may the first.
      eat(Tok::Comma);
    }
    no_in_ = sn;
    expect(Tok::RParen, ")");
    return fin(n);
  }

  Node* parse_new() {
    DepthGuard depth_guard(*this);  // `new new ... X` nests without an expression between
    std::uint32_t s = start();
    bool pure = tok().flags & T_PURE;
    advance();
    // `new.target` is not a construction. It shares the keyword and is sorted out before a New
    // node is made.
    if (at(Tok::Dot)) {
      advance();
      if (!at_word("target")) {
        unexpected("target");
        return mk(K::MetaProperty, s);
      }
      if (!ctx_.allow_new_target && !ctx_.in_class_field) report(s, tok().end, "new.target expression is not allowed here");
      advance();
      Node* n = mk(K::MetaProperty, s);
      n->text = "new.target";
      return fin(n);
    }
    Node* n = mk(K::New, s);
    if (pure) n->flags |= F_PURE;
    std::uint32_t cs = start();
    Node* callee;
    // In `new new X()()` the inner `new` takes the first pair of parentheses and the outer one the
    // second.
    if (at(Tok::KwNew)) callee = parse_new();
    else if (at(Tok::KwImport)) {
      fail_at(tok().start, tok().end, "Cannot use new with import(...)");
      return n;
    } else if (at(Tok::KwSuper)) {
      callee = mk(K::Super, cs);
      if (!ctx_.allow_super_prop) report(tok().start, tok().end, "'super' keyword unexpected here");
      advance();
      fin(callee);
      if (!at(Tok::Dot) && !at(Tok::LBracket)) {
        fail_at(callee->start, callee->end, "'super' keyword unexpected here");
        return n;
      }
    } else
      callee = parse_primary();
    // With `no_call` the tail stops at `(`: in `new a.b(c)` the callee is `a.b` and the
    // parentheses belong to the `new`.
    callee = parse_call_tail(callee, cs, true);
    if (callee->kind == K::Chain || (callee->kind == K::Member && callee->has(F_OPTIONAL)))
      report(callee, "Invalid optional chain from new expression");
    n->a = callee;
    if (ts_ && at(Tok::Lt)) {
      Node* targs = nullptr;
      if (speculate([&] {
            targs = parse_type_args();
            return at(Tok::LParen) || true;
          }))
        n->c = targs;
    }
    if (at(Tok::LParen)) {
      parse_arguments(n);
    } else {
      // Keeps `new X` apart from `new X()`, as both have an empty list.
      n->flags |= F_NO_ARGS;
    }
    return fin(n);
  }

  void parse_arguments(Node* call) {
    expect(Tok::LParen, "(");
    std::size_t mark = scratch_.size();
    bool sn = no_in_;
    // The parentheses close the arguments off from a `for` head around them, so `in` is an
    // operator again.
    no_in_ = false;
    while (!at(Tok::RParen) && !at(Tok::Eof)) {
      if (at(Tok::Ellipsis)) {
        Node* sp = mk(K::Spread, start());
        advance();
        sp->a = parse_assign();
        scratch_.push_back(fin(sp));
      } else {
        scratch_.push_back(parse_assign());
      }
      if (!at(Tok::RParen)) expect(Tok::Comma, ",");
    }
    no_in_ = sn;
    call->list = take(mark);
    expect(Tok::RParen, ")");
  }

  // Can the token after `f<T>` follow type arguments in an expression?
  bool type_args_can_follow() {
    // Decides between `f<T>` and two comparisons. `f<T>(x)` has type arguments; in `a < b > c` a
    // name follows on the same line, the answer is no and the caller goes back to reading `<` as
    // an operator.
    switch (tok().kind) {
      case Tok::LParen: case Tok::NoSubstTemplate: case Tok::TemplateHead:
        return true;
      case Tok::Lt: case Tok::Gt: case Tok::Plus: case Tok::Minus:
        return false;
      default:
        break;
    }
    // A line break behind the `>` ends the expression, so the brackets can only have held type
    // arguments.
    if (tok().nl_before) return true;
    switch (tok().kind) {
      case Tok::RParen: case Tok::RBracket: case Tok::Semi: case Tok::Comma: case Tok::Dot:
      case Tok::QuestionDot: case Tok::Colon: case Tok::RBrace: case Tok::Eof: case Tok::EqEq:
      case Tok::EqEqEq: case Tok::NotEq: case Tok::NotEqEq: case Tok::AmpAmp: case Tok::PipePipe:
      case Tok::QuestionQuestion: case Tok::Question: case Tok::Caret: case Tok::Amp: case Tok::Pipe:
      case Tok::Eq:
        return true;
      default:
        return false;
    }
  }

  // The property after `.` or `?.`: a private name or any word.
  Node* parse_member_name() {
    if (!at(Tok::PrivateName)) return parse_identifier_name();
    Node* pn = mk(K::PrivateName, start());
    pn->text = tok().value;
    advance();
    return fin(pn);
  }
  // The key of `e[key]` after the `[`, up to and with the `]`; `in` is allowed inside.
  Node* parse_computed_member_key() {
    bool sn = no_in_;
    no_in_ = false;
    Node* key = parse_expression();
    no_in_ = sn;
    expect(Tok::RBracket, "]");
    return key;
  }

  // The `type` that opens an import or export specifier in TypeScript: `type x`, `type as as x`,
  // but `type as x` names `type` itself.
  void eat_inline_type(Node* sp) {
    if (!ts_ || !at_word("type")) return;
    Token nx = lx_.peek();
    if (nx.kind != Tok::Identifier && nx.kind != Tok::String && !is_keyword(nx.kind)) return;
    auto sv = lx_.save();
    advance();
    bool inline_type = true;
    // Three words in a row need a second look ahead. In `{ type as }` a type named `as` is
    // imported, since no new name follows the `as`.
    if (at_word("as")) {
      Token n2 = lx_.peek();
      if (n2.kind == Tok::Identifier && !spells(n2.value, "as")) inline_type = false;
    }
    if (inline_type) sp->flags |= F_TYPE_ONLY;
    else lx_.restore(sv);
  }

  // `(expr)` after `if`, `while`, `with`, `switch` and `do ... while`.
  Node* parse_paren_expression() {
    expect(Tok::LParen, "(");
    Node* e = parse_expression();
    expect(Tok::RParen, ")");
    return e;
  }

  Node* parse_call_tail(Node* e, std::uint32_t s, bool no_call) {
    // Set by the first `?.`. The whole tail is then wrapped once in a Chain: `a?.b.c` becomes
    // Chain(Member(Member(a, b), c)), with F_OPTIONAL on the inner member. The wrapper marks how
    // far a missing value cuts the evaluation short.
    bool in_chain = false;
    // Each round wraps what has been read so far in one more node, so the tail groups to the left
    // and the nodes all start at `s`.
    while (!fatal_) {
      if (at(Tok::Dot)) {
        advance();
        Node* m = mk(K::Member, s);
        m->a = e;
        m->b = parse_member_name();
        if (m->b->kind == K::PrivateName && e->kind == K::Super) report(m, "Unexpected private field");
        e = fin(m);
      } else if (at(Tok::QuestionDot)) {
        // `new a?.b()` is not valid, and `no_call` is set when the callee of a `new` is read.
        if (no_call) {
          fail_at(tok().start, tok().end, "Invalid optional chain from new expression");
          break;
        }
        in_chain = true;
        advance();
        if (at(Tok::LParen)) {
          Node* c = mk(K::Call, s);
          c->a = e;
          c->flags |= F_OPTIONAL;
          parse_arguments(c);
          e = fin(c);
        } else if (at(Tok::LBracket)) {
          advance();
          Node* m = mk(K::Member, s);
          m->flags |= F_OPTIONAL | F_COMPUTED;
          m->a = e;
          m->b = parse_computed_member_key();
          e = fin(m);
        } else if (ts_ && at(Tok::Lt)) {
          Node* c = mk(K::Call, s);
          c->a = e;
          c->flags |= F_OPTIONAL;
          c->c = parse_type_args();
          parse_arguments(c);
          e = fin(c);
        } else {
          Node* m = mk(K::Member, s);
          m->flags |= F_OPTIONAL;
          m->a = e;
          m->b = parse_member_name();
          e = fin(m);
        }
        if (at(Tok::NoSubstTemplate) || at(Tok::TemplateHead)) {
          fail_at(tok().start, tok().end, "Tagged template cannot be used in optional chain");
          break;
        }
      } else if (at(Tok::LBracket)) {
        advance();
        Node* m = mk(K::Member, s);
        m->flags |= F_COMPUTED;
        m->a = e;
        m->b = parse_computed_member_key();
        e = fin(m);
      } else if (at(Tok::LParen) && !no_call) {
        Node* c = mk(K::Call, s);
        c->a = e;
        parse_arguments(c);
        e = fin(c);
      } else if (at(Tok::NoSubstTemplate) || at(Tok::TemplateHead)) {
        if (in_chain) {
          fail_at(tok().start, tok().end, "Tagged template cannot be used in optional chain");
          break;
        }
        Node* t = mk(K::TaggedTemplate, s);
        t->a = e;
        t->b = parse_template(true);
        e = fin(t);
      } else if (ts_ && at(Tok::Bang) && !tok().nl_before) {
        // On a new line `!` would be the negation that begins the next statement, hence the test
        // above for a line break.
        advance();
        e = mk1(K::TSNonNull, s, e);
      } else if (ts_ && (at(Tok::Lt) || at(Tok::Shl))) {
        if (at(Tok::Shl)) break;
        Node* targs = nullptr;
        // `a < b` looks the same at first, so the type arguments are read on trial, and what
        // follows the `>` decides. On failure the `<` is current again and the loop ends, which
        // leaves it to parse_binary().
        bool ok = speculate([&] {
          targs = parse_type_args();
          if (fatal_) return false;
          return type_args_can_follow();
        });
        if (!ok) break;
        if (at(Tok::LParen) && !no_call) {
          Node* c = mk(K::Call, s);
          c->a = e;
          c->c = targs;
          parse_arguments(c);
          e = fin(c);
        } else if (at(Tok::NoSubstTemplate) || at(Tok::TemplateHead)) {
          Node* t = mk(K::TaggedTemplate, s);
          t->a = e;
          t->c = targs;
          t->b = parse_template(true);
          e = fin(t);
        } else {
          // Type arguments with no call behind them, as in `const g = f<string>;`, get a node of
          // their own.
          Node* ie = mk(K::TSInstantiation, s);
          ie->a = e;
          ie->c = targs;
          e = fin(ie);
          if (no_call) break;
        }
      } else {
        break;
      }
    }
    if (in_chain) {
      // Start and end are copied from the inner node, since the wrapper covers no text beyond it.
      Node* ch = mk(K::Chain, e->start);
      ch->a = e;
      ch->end = e->end;
      e = ch;
    }
    return e;
  }

  Node* parse_template(bool tagged) {
    // The list alternates between text and expressions and both begins and ends with text, so n
    // expressions stand among n + 1 chunks, some of which may be empty.
    Node* t = mk(K::Template, start());
    std::size_t mark = scratch_.size();
    auto chunk = [&](bool head) {
      Node* q = mk(K::TemplateElement, tok().start);
      std::string_view v = tok().value;
      // raw text without ` / } and ` / ${
      std::size_t open = 1;
      // The token still has its delimiters. A whole template of three letters is 5 characters long
      // and loses 1 on each side; a head that ends in `${` is 6 long and loses 1 and 2. Both leave
      // the three letters.
      std::size_t close = (at(Tok::NoSubstTemplate) || at(Tok::TemplateTail)) ? 1 : 2;
      q->text = v.substr(open, v.size() - open - close);
      // A tagged template hands its raw text to the function, so an escape that cannot be decoded
      // is an error in the untagged form alone.
      if ((tok().flags & T_BAD_ESCAPE) && !tagged) {
        report(tok().start, tok().end, "Bad escape sequence in untagged template literal");
      }
      if (at(Tok::NoSubstTemplate) || at(Tok::TemplateTail)) q->flags |= F_TAIL;
      (void)head;
      advance();
      scratch_.push_back(fin(q));
      return q->has(F_TAIL);
    };
    if (chunk(true)) {
      t->list = take(mark);
      return fin(t);
    }
    bool sn = no_in_;
    no_in_ = false;
    while (!fatal_) {
      scratch_.push_back(parse_expression());
      if (!at(Tok::RBrace)) {
        unexpected("}");
        break;
      }
      // The lexer has read the `}` as a brace. It must be scanned again as the start of the next
      // chunk before anything advances past it, or the template's text would be read as code.
      lx_.rescan_template();
      if (chunk(false)) break;
    }
    no_in_ = sn;
    t->list = take(mark);
    return fin(t);
  }

  Node* parse_primary() {
    std::uint32_t s = start();
    switch (tok().kind) {
      case Tok::Identifier: {
        std::string_view w = tok().value;
        if (spells(w, "async") && !(tok().flags & T_ESCAPED)) {
          Token nx = lx_.peek();
          if (nx.kind == Tok::KwFunction && !nx.nl_before) {
            advance();
            return parse_function(s, true, false, true);
          }
        }
        if (spells(w, "let") && ctx_.strict) {
          report(tok().start, tok().end, "let is disallowed as a lexically bound name");
        }
        return parse_identifier();
      }
      case Tok::KwThis: advance(); return fin(mk(K::This, s));
      case Tok::KwNull: advance(); return fin(mk(K::Null, s));
      case Tok::KwTrue:
      case Tok::KwFalse: {
        Node* n = mk(K::Bool, s);
        // Stores 1 for `true` and 0 for `false`, read before the token is consumed.
        n->op = at(Tok::KwTrue);
        advance();
        return fin(n);
      }
      case Tok::Number: {
        Node* n = mk(K::Number, s);
        n->text = tok().value;
        if ((tok().flags & (T_OCTAL | T_NON_OCTAL_DECIMAL)) && ctx_.strict)
          report(tok().start, tok().end, "Octal literals are not allowed in strict mode");
        advance();
        return fin(n);
      }
      case Tok::BigInt: {
        Node* n = mk(K::BigInt, s);
        n->text = tok().value;
        advance();
        return fin(n);
      }
      case Tok::String: {
        Node* n = mk(K::String, s);
        n->text = tok().value;
        if ((tok().flags & T_OCTAL) && ctx_.strict)
          report(tok().start, tok().end, "Octal escape sequences are not allowed in strict mode");
        advance();
        return fin(n);
      }
      case Tok::Slash:
      case Tok::SlashEq: {
        // The lexer has seen a division sign, but where an operand is expected a slash begins a
        // regular expression, so the token is scanned again from there. `/=` is covered as well,
        // for expressions such as `/=a/`.
        lx_.rescan_regex();
        Node* n = mk(K::RegExp, s);
        n->text = tok().value;
        advance();
        return fin(n);
      }
      case Tok::NoSubstTemplate:
      case Tok::TemplateHead:
        return parse_template(false);
      case Tok::LParen:
        return parse_paren();
      case Tok::LBracket:
        return parse_array();
      case Tok::LBrace:
        return parse_object();
      case Tok::KwFunction:
        return parse_function(s, false, false, true);
      case Tok::KwClass:
        return parse_class(s, false, nullptr);
      case Tok::At: {
        Node* decs = parse_decorators();
        if (!at(Tok::KwClass)) {
          unexpected("class");
          return mk(K::Null, s);
        }
        return parse_class(s, false, decs);
      }
      case Tok::Lt:
        if (jsx_) return parse_jsx_element_or_fragment();
        break;
      case Tok::PrivateName:
        break;
      default:
        break;
    }
    unexpected();
    // No operand was found. A Null node is returned so that the callers have something to read
    // while the parse winds down.
    return mk(K::Null, s);
  }

  Node* parse_paren() {
    std::uint32_t s = start();
    advance();
    bool sn = no_in_;
    no_in_ = false;
    int sd = literal_depth_;
    // What is in the parentheses is a whole expression even inside a literal, so a shorthand
    // default left in it is reported here. Arrow parameters with such defaults do not come this
    // way, since try_arrow() goes first.
    literal_depth_ = 0;
    Node* e = parse_expression();
    literal_depth_ = sd;
    no_in_ = sn;
    expect(Tok::RParen, ")");
    // Without preserve_parens the parentheses leave no trace, and the span of the node does not
    // include them.
    if (!opt_.preserve_parens) return e;
    Node* p = mk(K::Paren, s);
    p->a = e;
    return fin(p);
  }

  Node* parse_array() {
    Node* n = mk(K::Array, start());
    advance();
    std::size_t mark = scratch_.size();
    bool sn = no_in_;
    no_in_ = false;
    ++literal_depth_;
    while (!at(Tok::RBracket) && !at(Tok::Eof)) {
      // The same rule as in parse_binding_target(): a comma with no element before it is a hole,
      // and a comma at the end adds nothing.
      if (at(Tok::Comma)) {
        scratch_.push_back(fin(mk(K::Hole, start())));
        advance();
        continue;
      }
      Node* el;
      if (at(Tok::Ellipsis)) {
        el = mk(K::Spread, start());
        advance();
        el->a = parse_assign();
        fin(el);
      } else {
        el = parse_assign();
      }
      scratch_.push_back(el);
      if (!at(Tok::RBracket)) {
        expect(Tok::Comma, ",");
        if (el->kind == K::Spread && at(Tok::RBracket)) n->flags |= F_TAIL;  // trailing comma after spread
      }
    }
    --literal_depth_;
    no_in_ = sn;
    n->list = take(mark);
    expect(Tok::RBracket, "]");
    return fin(n);
  }

  // Property key into p->a (sets F_COMPUTED).
  void parse_property_key(Node* p) {
    // Leaves the key in `p->a` and does not return with a null there, not even after a failure,
    // because callers read its kind at once. Text and numbers are kept as written, quotes
    // included.
    std::uint32_t s = start();
    switch (tok().kind) {
      case Tok::String: {
        Node* k = mk(K::String, s);
        k->text = tok().value;
        if ((tok().flags & T_OCTAL) && ctx_.strict) report(tok().start, tok().end, "Octal escape sequences are not allowed in strict mode");
        advance();
        p->a = fin(k);
        return;
      }
      case Tok::Number: {
        Node* k = mk(K::Number, s);
        k->text = tok().value;
        if ((tok().flags & (T_OCTAL | T_NON_OCTAL_DECIMAL)) && ctx_.strict) report(tok().start, tok().end, "Octal literals are not allowed in strict mode");
        advance();
        p->a = fin(k);
        return;
      }
      case Tok::BigInt: {
        Node* k = mk(K::BigInt, s);
        k->text = tok().value;
        advance();
        p->a = fin(k);
        return;
      }
      case Tok::LBracket: {
        advance();
        p->flags |= F_COMPUTED;
        bool sn = no_in_;
        no_in_ = false;
        int sd = literal_depth_;
        // A computed key is an expression of its own and cannot be part of a pattern, so the depth
        // starts at zero and comes back after it.
        literal_depth_ = 0;
        p->a = parse_assign();
        literal_depth_ = sd;
        no_in_ = sn;
        expect(Tok::RBracket, "]");
        return;
      }
      case Tok::PrivateName: {
        Node* k = mk(K::PrivateName, s);
        k->text = tok().value;
        advance();
        p->a = fin(k);
        return;
      }
      default:
        if (is_word(tok().kind)) {
          p->a = parse_identifier_name();
          return;
        }
        unexpected("property name");
        p->a = mk(K::Identifier, s);
    }
  }

  Node* parse_object() {
    Node* n = mk(K::Object, start());
    advance();
    std::size_t mark = scratch_.size();
    bool sn = no_in_;
    no_in_ = false;
    ++literal_depth_;
    bool seen_proto = false;
    while (!at(Tok::RBrace) && !at(Tok::Eof)) {
      if (at(Tok::Ellipsis)) {
        Node* sp = mk(K::Spread, start());
        advance();
        sp->a = parse_assign();
        scratch_.push_back(fin(sp));
      } else {
        Node* p = parse_object_member();
        // What sets the prototype is the written-out form with a colon, as a name or a string.
        // `{__proto__}`, a method of that name and `["__proto__"]: x` are ordinary entries and do
        // not count.
        if (!p->has(F_COMPUTED) && !p->has(F_SHORTHAND) && !p->has(F_METHOD) && p->op == 0 && p->a) {
          bool proto = (p->a->kind == K::Identifier && spells(p->a->text, "__proto__")) ||
                       (p->a->kind == K::String && string_value(p->a) == "__proto__");
          if (proto) {
            if (seen_proto) dup_proto_.push_back(p->a->start);
            seen_proto = true;
          }
        }
        scratch_.push_back(p);
      }
      if (!at(Tok::RBrace)) expect(Tok::Comma, ",");
    }
    --literal_depth_;
    no_in_ = sn;
    n->list = take(mark);
    expect(Tok::RBrace, "}");
    fin(n);
    if (!dup_proto_.empty()) {
      // Duplicate __proto__ is allowed only in a destructuring pattern.
      if (!at(Tok::Eq)) {
        if (literal_depth_ == 0) report(dup_proto_.front(), dup_proto_.front() + 9, "Duplicate __proto__ fields are not allowed in object literals");
      }
      if (literal_depth_ == 0) dup_proto_.clear();
    }
    return n;
  }
  std::vector<std::uint32_t> dup_proto_;

  Node* parse_object_member() {
    std::uint32_t s = start();
    Node* p = mk(K::Property, s);
    bool is_async = false, is_gen = false;
    PropKind kind = PropKind::Init;
    if (at_word("async") || at_word("get") || at_word("set")) {
      Token nx = lx_.peek();
      // The three words are names as well: in `{get: 1}`, `{get() {}}` and `{get}` the next token
      // ends the name. Before anything else, as in `{get x() {}}`, they are modifiers.
      bool modifier = nx.kind != Tok::Comma && nx.kind != Tok::Colon && nx.kind != Tok::LParen &&
                      nx.kind != Tok::RBrace && nx.kind != Tok::Eq && nx.kind != Tok::Lt;
      if (at_word("async") && nx.nl_before) modifier = false;
      if (modifier) {
        if (at_word("async")) is_async = true;
        else kind = at_word("get") ? PropKind::Get : PropKind::Set;
        advance();
      }
    }
    if (at(Tok::Star)) {
      advance();
      is_gen = true;
    }
    bool ident_key = at(Tok::Identifier);
    // The token is kept because the decision between shorthand and error comes after the key was
    // consumed, and it needs the kind and the escape flag.
    Token key_tok = tok();
    parse_property_key(p);
    if (p->a->kind == K::PrivateName) report(p->a, "Unexpected private name");
    if (at(Tok::LParen) || (ts_ && at(Tok::Lt))) {
      // The function starts at its parameters, as a method has no `function` keyword. It must be
      // the node counted last when parse_function_rest() begins, because that derives its starting
      // counts from it.
      Node* f = mk(K::Function, start());
      if (is_async) f->flags |= F_ASYNC;
      if (is_gen) f->flags |= F_GENERATOR;
      f->flags |= F_EXPRESSION;
      parse_function_rest(f, true, false);
      p->b = fin(f);
      p->set_op(kind);
      // F_METHOD marks ordinary methods; getters and setters are told by their op.
      if (kind == PropKind::Init) p->flags |= F_METHOD;
      check_accessor_params(p, kind, f);
      return fin(p);
    }
    if (is_async || is_gen || kind != PropKind::Init) {
      unexpected("(");
      return p;
    }
    if (eat(Tok::Colon)) {
      p->b = parse_assign();
      return fin(p);
    }
    if (ident_key && !p->has(F_COMPUTED)) {
      Node* id = p->a;
      tok_escaped_ = key_tok.flags & T_ESCAPED;
      // A shorthand property uses the name as a variable, so the rules for identifiers apply here,
      // which they do not for a key with a colon.
      check_identifier(id->text, id->start, id->end, false);
      tok_escaped_ = false;
      p->flags |= F_SHORTHAND;
      // Key and value are one node, as in the patterns built by parse_binding_target().
      p->b = id;
      if (at(Tok::Eq)) {
        // CoverInitializedName: only valid once this object becomes a pattern.
        cover_init_.push_back(tok().start);
        advance();
        Node* ap = mk(K::AssignPattern, id->start);
        ap->a = id;
        ap->b = parse_assign();
        p->b = fin(ap);
      }
      return fin(p);
    }
    // `{class}` could be a key but not a variable. It gets a message that names the keyword and
    // not the missing colon.
    if (is_word(key_tok.kind) && key_tok.kind != Tok::Identifier) {
      fail_at(key_tok.start, key_tok.end, fmt::format("Unexpected keyword '{}'", key_tok.value));
      return p;
    }
    unexpected(":");
    return p;
  }

  void check_accessor_params(Node* at_node, PropKind kind, Node* f) {
    if (kind == PropKind::Get && !f->list.empty() && !(ts_ && f->list.size == 1 && f->list[0]->kind == K::Identifier && f->list[0]->text == "this"))
      report(at_node, "A 'get' accessor must not have any formal parameters.");
    if (kind == PropKind::Set) {
      // The TypeScript `this` parameter does not count: `set x(this: T, v)` has two entries and n
      // becomes 1. The rest test looks at the last entry, which is the real parameter in both
      // cases.
      std::uint32_t n = f->list.size;
      if (ts_ && n && f->list[0]->kind == K::Identifier && f->list[0]->text == "this") --n;
      if (n != 1) report(at_node, "A 'set' accessor must have exactly one parameter.");
      else if (f->list[f->list.size - 1]->kind == K::Rest) report(at_node, "A 'set' accessor cannot have rest parameter.");
    }
  }

  // ---- classes ------------------------------------------------------------------------------------
  Node* parse_decorators() {
    Node* ds = mk(K::Decorators, start());
    std::size_t mark = scratch_.size();
    while (at(Tok::At)) {
      out_.decorators = true;
      Node* d = mk(K::Decorator, start());
      advance();
      std::uint32_t s = start();
      Node* e;
      if (at(Tok::LParen)) {
        e = parse_paren();
      } else {
        // A decorator is a name with dots and perhaps a call, or any expression in parentheses. It
        // cannot be read as a general expression, because that would run on into the member it
        // stands before: `@a [b]() {}`.
        e = parse_dotted(parse_identifier(), s, K::Member, &Parser::parse_member_name);
        if (ts_ && at(Tok::Lt)) {
          Node* targs = nullptr;
          if (speculate([&] {
                targs = parse_type_args();
                // Type arguments are accepted in front of a call and nowhere else; otherwise the
                // `<` is left alone.
                return at(Tok::LParen);
              })) {
            Node* c = mk(K::Call, s);
            c->a = e;
            c->c = targs;
            parse_arguments(c);
            e = fin(c);
          }
        }
        if (at(Tok::LParen)) {
          Node* c = mk(K::Call, s);
          c->a = e;
          parse_arguments(c);
          e = fin(c);
        }
      }
      d->a = e;
      scratch_.push_back(fin(d));
    }
    ds->list = take(mark);
    return fin(ds);
  }

  Node* parse_decorated(std::uint32_t s) {
    Node* decs = parse_decorators();
    if (at(Tok::KwExport)) {
      // In `@dec export class A {}` the decorators come first but belong to the class inside the
      // export. They are attached to it, and the span of the export is drawn back to the `@`.
      Node* ex = parse_export(start());
      Node* cls = ex->a;
      if (cls && cls->kind == K::Class) attach_class_decorators(cls, decs);
      ex->start = s;
      return ex;
    }
    if (at_word("abstract")) {
      advance();
      Node* c = parse_class(s, true, decs);
      c->flags |= F_ABSTRACT;
      return c;
    }
    if (!at(Tok::KwClass)) {
      unexpected("class");
      return mk(K::Empty, s);
    }
    return parse_class(s, true, decs);
  }
  void attach_class_decorators(Node* cls, Node* decs) {
    if (!decs) return;
    // The ClassHeritage node is made when something needs it, by whichever part comes first. It
    // holds the superclass's type arguments in `a`, the decorators in `c` and the `implements`
    // list in `list`, so it must not be replaced once it is there.
    if (!cls->d) cls->d = mk(K::ClassHeritage, cls->start);
    cls->d->c = decs;
    cls->flags |= F_HAS_DECORATORS;
  }

  Node* parse_class(std::uint32_t s, bool declaration, Node* decorators) {
    DepthGuard depth_guard(*this);  // `class extends class extends ...` nests through the heritage
    Node* c = mk(K::Class, s);
    if (!declaration) c->flags |= F_EXPRESSION;
    expect(Tok::KwClass, "class");
    Ctx saved = ctx_;
    // Code of a class is strict throughout, so the switch comes before the name and the superclass
    // are read.
    ctx_.strict = true;
    // `class implements I {}` is a class without a name in TypeScript, so the word must not be
    // taken for one.
    if (at(Tok::Identifier) && !(ts_ && at_word("implements"))) {
      c->a = parse_identifier(true);
    } else if (declaration && !default_export_) {
      unexpected("identifier");
    }
    if (ts_ && at(Tok::Lt)) c->b = parse_type_params();
    if (eat(Tok::KwExtends)) {
      std::uint32_t es = start();
      Node* sup = parse_lhs_no_call_tail_types();
      (void)es;
      c->c = sup;
      // The superclass was read without looking at `<`, so type arguments are still there to be
      // taken: `extends Base<T>`.
      if (ts_ && at(Tok::Lt)) {
        if (!c->d) c->d = mk(K::ClassHeritage, start());
        c->d->a = parse_type_args();
      }
    }
    if (ts_ && at_word("implements")) {
      advance();
      if (!c->d) c->d = mk(K::ClassHeritage, start());
      std::size_t mark = scratch_.size();
      do {
        scratch_.push_back(parse_expr_with_type_args());
      } while (eat(Tok::Comma));
      c->d->list = take(mark);
    }
    attach_class_decorators(c, decorators);
    parse_class_body(c);
    ctx_ = saved;
    return fin(c);
  }

  // The superclass expression: a left-hand-side expression.
  Node* parse_lhs_no_call_tail_types() {
    std::uint32_t s = start();
    Node* e;
    if (at(Tok::KwNew)) e = parse_new();
    else if (at(Tok::KwSuper)) {
      e = parse_lhs();
      return e;
    } else e = parse_primary();
    // member/call tail, but in TypeScript `<` starts the heritage type arguments
    while (!fatal_) {
      if (at(Tok::Dot) || at(Tok::LBracket) || at(Tok::LParen) || at(Tok::QuestionDot) ||
          at(Tok::NoSubstTemplate) || at(Tok::TemplateHead)) {
        // While one step of the tail is read, TypeScript is off, so that a `<` after it is not
        // consumed as type arguments of the expression. Calls are handled above with it on, since
        // their arguments may hold any code.
        bool saved_ts = ts_;
        Node* r = nullptr;
        // one step of the tail
        if (at(Tok::LParen)) {
          Node* call = mk(K::Call, s);
          call->a = e;
          parse_arguments(call);
          r = fin(call);
        } else {
          ts_ = false;
          r = parse_call_tail_one(e, s);
          ts_ = saved_ts;
        }
        e = r;
      } else {
        break;
      }
    }
    return e;
  }
  Node* parse_call_tail_one(Node* e, std::uint32_t s) {
    if (at(Tok::Dot)) {
      advance();
      Node* m = mk(K::Member, s);
      m->a = e;
      m->b = parse_identifier_name();
      return fin(m);
    }
    if (at(Tok::LBracket)) {
      advance();
      Node* m = mk(K::Member, s);
      m->flags |= F_COMPUTED;
      m->a = e;
      m->b = parse_expression();
      expect(Tok::RBracket, "]");
      return fin(m);
    }
    if (at(Tok::NoSubstTemplate) || at(Tok::TemplateHead)) {
      Node* t = mk(K::TaggedTemplate, s);
      t->a = e;
      t->b = parse_template(true);
      return fin(t);
    }
    // What is left is `?.`, which needs the loop and the Chain node of the general tail.
    return parse_call_tail(e, s, false);
  }

  void parse_class_body(Node* c) {
    expect(Tok::LBrace, "{");
    std::size_t mark = scratch_.size();
    bool has_ctor = false;
    // Passed on to the members, since it decides whether the constructor may call super().
    bool derived = c->c != nullptr;
    while (!at(Tok::RBrace) && !at(Tok::Eof)) {
      if (eat(Tok::Semi)) continue;
      Node* m = parse_class_member(derived, has_ctor);
      if (m) scratch_.push_back(m);
    }
    c->list = take(mark);
    expect(Tok::RBrace, "}");
    // Waits for the whole list, as a getter and its setter may stand apart.
    check_private_names(c);
  }

  void check_private_names(Node* c) {
    // duplicate private names (a getter and a setter pair is allowed)
    struct Seen { std::string_view name; int kind; bool is_static; };
    std::vector<Seen> seen;
    for (Node* m : c->list) {
      if ((m->kind != K::Method && m->kind != K::PropertyDef) || !m->a || m->a->kind != K::PrivateName) continue;
      // 1 for a getter, 2 for a setter and 0 for anything else, so that a sum of 3 means exactly
      // one of each.
      int kind = m->kind == K::Method ? (m->op_as<MethodKind>() == MethodKind::Get ? 1 : m->op_as<MethodKind>() == MethodKind::Set ? 2 : 0) : 0;
      bool st = m->has(F_STATIC);
      if (spells(m->a->text, "constructor")) report(m->a, "Classes may not have a private field named '#constructor'");
      for (auto& s : seen) {
        if (s.name == m->a->text) {
          // `get #x` and `set #x` may share a name if both are static or neither is. A second
          // getter gives 1 + 1 and is reported.
          if (s.kind + kind == 3 && s.is_static == st) continue;
          if (ts_ && m->kind == K::Method && !m->b->d) continue;  // overloads
          report(m->a, fmt::format("Identifier '#{}' has already been declared", m->a->text));
        }
      }
      seen.push_back({m->a->text, kind, st});
    }
  }

  // Field initialisers and static blocks: outside any function, with `super.x` and `new.target`
  // but not `super()`.
  void enter_class_field_ctx() {
    // The caller saves ctx_ beforehand and puts it back. The loop and switch counters are not
    // touched; the static block resets those itself.
    ctx_.in_function = false;
    ctx_.in_async = false;
    ctx_.in_generator = false;
    ctx_.in_class_field = true;
    ctx_.allow_super_prop = true;
    ctx_.allow_super_call = false;
    ctx_.allow_new_target = true;
  }

  // Reads from left to right: decorators, a static block, modifiers, an index signature, then
  // async, get, set and `*`, and last the key. What follows the key decides between method and
  // field. `has_ctor` is shared by all members of the class to find a second constructor.
  Node* parse_class_member(bool derived, bool& has_ctor) {
    std::uint32_t s = start();
    Node* decorators = nullptr;
    if (at(Tok::At)) decorators = parse_decorators();
    std::uint32_t flags = 0;
    // static block
    if (at_word("static")) {
      Token nx = lx_.peek();
      // `static` opens a block when `{` follows; otherwise it is left for the loop over the
      // modifiers.
      if (nx.kind == Tok::LBrace) {
        advance();
        Node* b = mk(K::StaticBlock, s);
        advance();
        Ctx saved = ctx_;
        enter_class_field_ctx();
        ctx_.in_static_block = true;
        ctx_.loop_depth = ctx_.switch_depth = 0;
        // Like a function body, the block cannot jump to labels or loops around the class.
        auto saved_labels = std::move(labels_);
        labels_.clear();
        std::size_t mark = scratch_.size();
        while (!at(Tok::RBrace) && !at(Tok::Eof)) {
          Node* st = parse_statement_list_item();
          if (st) scratch_.push_back(st);
        }
        b->list = take(mark);
        labels_ = std::move(saved_labels);
        ctx_ = saved;
        expect(Tok::RBrace, "}");
        return fin(b);
      }
    }
    // modifiers
    while (at(Tok::Identifier) && !(tok().flags & T_ESCAPED)) {
      std::string_view w = tok().value;
      std::uint32_t bit = 0;
      if (spells(w, "static")) bit = F_STATIC;
      else if (ts_ && spells(w, "public")) bit = F_PUBLIC;
      else if (ts_ && spells(w, "private")) bit = F_PRIVATE;
      else if (ts_ && spells(w, "protected")) bit = F_PROTECTED;
      else if (ts_ && spells(w, "abstract")) bit = F_ABSTRACT;
      else if (ts_ && spells(w, "override")) bit = F_OVERRIDE;
      else if (ts_ && spells(w, "readonly")) bit = F_READONLY;
      else if (ts_ && spells(w, "declare")) bit = F_DECLARE;
      else if (spells(w, "accessor")) bit = F_ACCESSOR;
      // The first word that is no modifier ends the loop and is read as the key or as async, get
      // or set.
      if (!bit) break;
      Token nx = lx_.peek();
      // A modifier word followed by something that ends a member is the member's name.
      if (nx.kind == Tok::LParen || nx.kind == Tok::Eq || nx.kind == Tok::Semi || nx.kind == Tok::RBrace ||
          nx.kind == Tok::Colon || nx.kind == Tok::Question || nx.kind == Tok::Bang || nx.kind == Tok::Lt ||
          nx.kind == Tok::Eof)
        break;
      // With a line break after it, `accessor` is itself a field and the next line another member.
      if (bit == F_ACCESSOR && nx.nl_before) break;
      if (nx.nl_before && bit != F_STATIC && !ts_) break;
      if (flags & bit) report(tok().start, tok().end, fmt::format("'{}' modifier already seen", w));
      if (bit == F_ACCESSOR) out_.decorators = true;
      flags |= bit;
      advance();
    }
    // index signature
    if (ts_ && at(Tok::LBracket)) {
      Node* sig = nullptr;
      // `[key: string]: T` and a computed `[key]: T` begin alike, so the signature is tried first.
      // On failure the `[` is read again as a key.
      if (speculate([&] {
            sig = try_index_signature(s);
            return sig != nullptr;
          })) {
        sig->flags |= flags & (F_STATIC | F_READONLY);
        return sig;
      }
    }
    bool is_async = false, is_gen = false;
    MethodKind kind = MethodKind::Method;
    if (at_word("async") || at_word("get") || at_word("set")) {
      Token nx = lx_.peek();
      bool modifier = nx.kind != Tok::LParen && nx.kind != Tok::Eq && nx.kind != Tok::Semi &&
                      nx.kind != Tok::RBrace && nx.kind != Tok::Colon && nx.kind != Tok::Question &&
                      nx.kind != Tok::Bang && nx.kind != Tok::Lt && !nx.nl_before;
      if (modifier) {
        if (at_word("async")) is_async = true;
        else kind = at_word("get") ? MethodKind::Get : MethodKind::Set;
        advance();
      }
    }
    if (eat(Tok::Star)) is_gen = true;
    // The key goes into a field's node first, as the kind of member is not known yet. A field
    // keeps the node; for a method the key moves to a Method node.
    Node* holder = mk(K::PropertyDef, s);
    Token key_tok = tok();
    parse_property_key(holder);
    Node* key = holder->a;
    // Whether the key is computed is found out by parse_property_key(). The bit is copied because
    // `flags` replaces the node's own flags further down.
    flags |= holder->flags & F_COMPUTED;
    // The name counts when written as a word or a string, but not when computed:
    // `["constructor"]() {}` is an ordinary method.
    bool is_ctor_name = !(flags & F_COMPUTED) &&
                        ((key->kind == K::Identifier && spells(key->text, "constructor")) ||
                         (key->kind == K::String && string_value(key) == "constructor"));
    if (key->kind == K::PrivateName && (flags & (F_PUBLIC | F_PRIVATE | F_PROTECTED)))
      report(key, "An accessibility modifier cannot be used with a private identifier.");
    if (ts_ && at(Tok::Question)) {
      advance();
      flags |= F_OPTIONAL;
    }
    if (at(Tok::LParen) || (ts_ && at(Tok::Lt))) {
      Node* m = mk(K::Method, s);
      m->a = key;
      m->flags = flags;
      // `static constructor() {}` is an ordinary static method.
      bool is_ctor = is_ctor_name && !(flags & F_STATIC);
      if (is_ctor) {
        if (kind != MethodKind::Method || is_async || is_gen) report(key, "Class constructor may not be an accessor, async or a generator");
        kind = MethodKind::Constructor;
      }
      if ((flags & F_STATIC) && !(flags & F_COMPUTED) && key->kind == K::Identifier && spells(key->text, "prototype"))
        report(key, "Classes may not have a static property named 'prototype'");
      m->set_op(kind);
      Node* f = mk(K::Function, start());
      f->flags |= F_EXPRESSION;
      if (is_async) f->flags |= F_ASYNC;
      if (is_gen) f->flags |= F_GENERATOR;
      // super() is open to the constructor of a class with a superclass; other methods get
      // `super.x` alone.
      parse_function_rest(f, true, is_ctor, is_ctor && derived);
      m->b = fin(f);
      // Overload signatures have no body, so several may precede the one real constructor.
      if (is_ctor && f->d) {
        if (has_ctor) report(key, "Duplicate constructor in the same class");
        has_ctor = true;
      }
      if (kind == MethodKind::Get || kind == MethodKind::Set)
        check_accessor_params(m, kind == MethodKind::Get ? PropKind::Get : PropKind::Set, f);
      if (decorators) {
        m->d = decorators;
        m->flags |= F_HAS_DECORATORS;
      }
      return fin(m);
    }
    if (is_async || is_gen || kind != MethodKind::Method) {
      unexpected("(");
      return nullptr;
    }
    (void)key_tok;
    // field
    Node* p = holder;
    p->flags = flags;
    if (is_ctor_name) report(key, "Classes may not have a field named 'constructor'");
    if (!(flags & F_COMPUTED) && key->kind == K::Identifier && spells(key->text, "prototype") && (flags & F_STATIC))
      report(key, "Classes may not have a static property named 'prototype'");
    if (ts_ && at(Tok::Bang)) {
      advance();
      p->flags |= F_DEFINITE;
    }
    if (ts_ && eat(Tok::Colon)) p->c = parse_type();
    if (eat(Tok::Eq)) {
      Ctx saved = ctx_;
      // An initialiser runs like a small method of its own, so it does not see the async or
      // generator state around the class.
      enter_class_field_ctx();
      p->b = parse_assign();
      ctx_ = saved;
    }
    if (decorators) {
      p->d = decorators;
      p->flags |= F_HAS_DECORATORS;
    }
    semicolon();
    return fin(p);
  }

  // `[key: T]: U` (at `[`); nullptr when it is not one.
  Node* try_index_signature(std::uint32_t s) {
    // Called inside speculate(), which puts back the tokens consumed here when null is returned.
    // The colon after the first name is what tells a signature from a computed key.
    advance();  // [
    if (!at(Tok::Identifier)) return nullptr;
    Node* sig = mk(K::TSIndexSig, s);
    std::size_t mark = scratch_.size();
    Node* id = parse_identifier_name();
    if (!at(Tok::Colon)) {
      scratch_.resize(mark);
      return nullptr;
    }
    advance();
    id->d = parse_type();
    fin(id);
    scratch_.push_back(id);
    while (eat(Tok::Comma)) {
      if (at(Tok::RBracket)) break;
      Node* id2 = parse_identifier_name();
      expect(Tok::Colon, ":");
      id2->d = parse_type();
      scratch_.push_back(fin(id2));
    }
    sig->list = take(mark);
    if (!eat(Tok::RBracket)) return nullptr;
    if (eat(Tok::Colon)) sig->c = parse_type();
    // A comma is left in place for parse_type_member(), which consumes it itself.
    if (!at(Tok::Comma)) semicolon_or_comma_member();
    return fin(sig);
  }
  void semicolon_or_comma_member() {
    // Members may end with `;`, `,` or a line break, or stand last before the `}`.
    if (eat(Tok::Semi) || eat(Tok::Comma)) return;
    if (at(Tok::RBrace) || tok().nl_before || at(Tok::Eof)) return;
    unexpected(";");
  }

  // ---- modules ------------------------------------------------------------------------------------
  Node* parse_module_export_name() {
    if (at(Tok::String)) {
      Node* n = mk(K::String, start());
      n->text = tok().value;
      // must be well-formed Unicode (no lone surrogates)
      std::string v = string_value(n);
      // A surrogate, U+D800 to U+DFFF, takes three bytes of which the first is ED and the second
      // A0 to BF. The mask E0 leaves A0 for that whole range: U+D800 is ED A0 80 and matches,
      // while the valid U+D7FF is ED 9F BF, where 9F gives 80.
      for (std::size_t i = 0; i + 2 < v.size(); ++i)
        if (static_cast<unsigned char>(v[i]) == 0xED && (static_cast<unsigned char>(v[i + 1]) & 0xE0) == 0xA0) {
          report(n, "An export name cannot include a lone surrogate");
          break;
        }
      advance();
      return fin(n);
    }
    return parse_identifier_name();
  }

  Node* parse_import_attributes() {
    // `with` is a keyword and may stand on a new line. `assert` is an ordinary name, so behind a
    // line break it begins the next statement. Null means that there are no attributes.
    if (!(at(Tok::KwWith) || (at_word("assert") && !tok().nl_before))) return nullptr;
    bool assert_kw = !at(Tok::KwWith);
    out_.import_attributes = true;
    Node* n = mk(K::ImportAttributes, start());
    advance();
    expect(Tok::LBrace, "{");
    std::size_t mark = scratch_.size();
    std::vector<std::string> keys;
    while (!at(Tok::RBrace) && !at(Tok::Eof)) {
      Node* a = mk(K::ImportAttribute, start());
      if (assert_kw) a->op = 1;
      if (at(Tok::String)) {
        a->a = parse_string_lit();
      } else {
        a->a = parse_identifier_name();
      }
      // Keys are compared by value, so `type` and "type" are the same key.
      std::string key = a->a->kind == K::String ? string_value(a->a) : std::string(a->a->text);
      for (auto& k : keys)
        if (k == key) report(a->a, "Duplicate key in import attributes");
      keys.push_back(key);
      expect(Tok::Colon, ":");
      if (!at(Tok::String)) {
        unexpected("string");
        break;
      }
      a->b = parse_string_lit();
      scratch_.push_back(fin(a));
      if (!at(Tok::RBrace)) expect(Tok::Comma, ",");
    }
    n->list = take(mark);
    expect(Tok::RBrace, "}");
    return fin(n);
  }

  Node* parse_string_lit() {
    if (!at(Tok::String)) {
      unexpected("string");
      return mk(K::String, start());
    }
    Node* n = mk(K::String, start());
    n->text = tok().value;
    advance();
    return fin(n);
  }

  Node* parse_import(std::uint32_t s) {
    advance();  // import
    Node* n = mk(K::Import, s);
    ++bound_made_;
    // The form `import "x"` binds nothing: `a` and the list stay empty, which sets it apart from
    // the others.
    if (at(Tok::String)) {
      n->b = parse_string_lit();
      n->c = parse_import_attributes();
      semicolon();
      return fin(n);
    }
    if (ts_ && at_word("type")) {
      Token nx = lx_.peek();
      // `type` is a modifier before a name, `{` or `*`. In `import type from "x"` it is the
      // imported name itself, hence the separate look at `from`.
      if ((nx.kind == Tok::Identifier && !spells(nx.value, "from")) || nx.kind == Tok::LBrace || nx.kind == Tok::Star ||
          (nx.kind == Tok::Identifier && spells(nx.value, "from") && false)) {
        advance();
        n->flags |= F_TYPE_ONLY;
      } else if (nx.kind == Tok::Identifier && spells(nx.value, "from")) {
        // `import type from "x"` (default named type) or `import type from from "x"`
        auto sv = lx_.save();
        // Steps over `type` and the first `from`. If another `from` follows, the first one was the
        // name and `type` the modifier.
        advance();
        advance();
        bool two = at_word("from");
        lx_.restore(sv);
        if (two) {
          advance();
          n->flags |= F_TYPE_ONLY;
        }
      }
    }
    if (at(Tok::Identifier)) {
      Node* id = parse_identifier(true);
      if (ts_ && at(Tok::Eq)) {
        // import x = require("y") / import x = A.B
        advance();
        // A different kind of node takes over from here. The modifier already read is carried
        // across, and the Import node made at the top is left unused.
        Node* ie = mk(K::TSImportEquals, s);
        ++bound_made_;
        ie->flags |= n->flags & F_TYPE_ONLY;
        ie->a = id;
        if (at_word("require") && lx_.peek().kind == Tok::LParen) {
          Node* r = mk(K::TSExternalRef, start());
          advance();
          advance();
          r->a = parse_string_lit();
          expect(Tok::RParen, ")");
          ie->b = fin(r);
        } else {
          ie->b = parse_entity_name();
        }
        semicolon();
        return fin(ie);
      }
      n->a = id;
      if (eat(Tok::Comma)) {
        // After a default name and a comma one of the two list forms must follow.
        if (!at(Tok::Star) && !at(Tok::LBrace)) unexpected("{");
      } else if (!at_word("from")) {
        unexpected("from");
      }
    }
    std::size_t mark = scratch_.size();
    if (at(Tok::Star)) {
      Node* ns = mk(K::ImportNamespace, start());
      advance();
      if (!eat_word("as")) unexpected("as");
      ns->a = parse_identifier(true);
      scratch_.push_back(fin(ns));
    } else if (at(Tok::LBrace)) {
      advance();
      while (!at(Tok::RBrace) && !at(Tok::Eof)) {
        Node* sp = mk(K::ImportSpecifier, start());
        eat_inline_type(sp);
        bool is_string = at(Tok::String);
        // Kept because whether the name may stand without `as` is known only after it was
        // consumed.
        Token imported_tok = tok();
        sp->a = parse_module_export_name();
        if (eat_word("as")) {
          sp->b = parse_identifier(true);
        } else {
          // `default` or a string can name an export but not a local variable, so a new name is
          // required: `{default as x}`.
          if (is_string || (is_keyword(imported_tok.kind))) {
            fail_at(imported_tok.start, imported_tok.end, "Expected `as` after a string or keyword import name");
            break;
          }
          tok_escaped_ = imported_tok.flags & T_ESCAPED;
          // The imported name is also the local one here, so it has to pass the rules for a
          // binding. The two fields then share one node.
          check_identifier(sp->a->text, sp->a->start, sp->a->end, true);
          tok_escaped_ = false;
          sp->b = sp->a;
        }
        scratch_.push_back(fin(sp));
        if (!at(Tok::RBrace)) expect(Tok::Comma, ",");
      }
      expect(Tok::RBrace, "}");
    } else if (!n->a) {
      unexpected("{");
    }
    n->list = take(mark);
    if (!eat_word("from")) unexpected("from");
    n->b = parse_string_lit();
    n->c = parse_import_attributes();
    semicolon();
    return fin(n);
  }

  Node* parse_export(std::uint32_t s) {
    advance();  // export
    // Tries the forms in turn by the token after `export`: default, `*`, the TypeScript forms, a
    // list in braces and finally a declaration.
    if (at(Tok::KwDefault)) {
      advance();
      Node* n = mk(K::ExportDefault, s);
      ++bound_made_;
      std::uint32_t ds = start();
      default_export_ = true;
      if (at(Tok::KwFunction)) {
        n->a = parse_function(ds, false, true, false);
      } else if (at_word("async") && lx_.peek().kind == Tok::KwFunction && !lx_.peek().nl_before) {
        advance();
        n->a = parse_function(ds, true, true, false);
      } else if (at(Tok::KwClass)) {
        n->a = parse_class(ds, true, nullptr);
      } else if (at(Tok::At)) {
        Node* decs = parse_decorators();
        n->a = parse_class(ds, true, decs);
      } else if (ts_ && at_word("abstract") && lx_.peek().kind == Tok::KwClass) {
        advance();
        n->a = parse_class(ds, true, nullptr);
        n->a->flags |= F_ABSTRACT;
      } else if (ts_ && at_word("interface") && lx_.peek().kind == Tok::Identifier) {
        advance();
        n->a = parse_interface(ds);
      } else {
        // Any other value is an expression. The flag goes off before it is read, so that functions
        // and classes declared inside it still need their names.
        default_export_ = false;
        n->a = parse_assign();
        semicolon();
      }
      default_export_ = false;
      return fin(n);
    }
    if (at(Tok::Star)) {
      advance();
      Node* n = mk(K::ExportAll, s);
      ++bound_made_;
      if (eat_word("as")) n->a = parse_module_export_name();
      if (!eat_word("from")) unexpected("from");
      n->b = parse_string_lit();
      n->c = parse_import_attributes();
      semicolon();
      return fin(n);
    }
    if (ts_ && at(Tok::Eq)) {
      advance();
      Node* n = mk(K::TSExportAssign, s);
      ++bound_made_;
      n->a = parse_expression();
      semicolon();
      return fin(n);
    }
    if (ts_ && at_word("as")) {
      advance();
      if (!eat_word("namespace")) unexpected("namespace");
      Node* n = mk(K::TSNamespaceExport, s);
      n->a = parse_identifier();
      semicolon();
      return fin(n);
    }
    if (ts_ && at(Tok::KwImport)) {
      Node* ie = parse_import(start());
      ie->flags |= F_EXPORT;
      // The import was read from its own keyword; the span is drawn back to cover `export`.
      ie->start = s;
      return ie;
    }
    Node* n = mk(K::ExportNamed, s);
    ++bound_made_;
    // `export type {` marks a list, while `export type X = ...` is a declaration and reaches
    // parse_ts_declaration() further down.
    if (ts_ && at_word("type") && lx_.peek().kind == Tok::LBrace) {
      advance();
      n->flags |= F_TYPE_ONLY;
    }
    if (ts_ && at_word("type") && lx_.peek().kind == Tok::Star) {
      advance();
      advance();
      Node* ea = mk(K::ExportAll, s);
      ++bound_made_;
      ea->flags |= F_TYPE_ONLY;
      if (eat_word("as")) ea->a = parse_module_export_name();
      if (!eat_word("from")) unexpected("from");
      ea->b = parse_string_lit();
      semicolon();
      return fin(ea);
    }
    if (at(Tok::LBrace)) {
      advance();
      std::size_t mark = scratch_.size();
      std::vector<Token> locals;
      while (!at(Tok::RBrace) && !at(Tok::Eof)) {
        Node* sp = mk(K::ExportSpecifier, start());
        eat_inline_type(sp);
        // Whether the names refer to local variables or to another module shows at the `from`
        // behind the list. The tokens are kept until then: `export { default } from "x"` is valid,
        // `export { default }` is not.
        locals.push_back(tok());
        sp->a = parse_module_export_name();
        if (eat_word("as")) sp->b = parse_module_export_name();
        else sp->b = sp->a;
        scratch_.push_back(fin(sp));
        if (!at(Tok::RBrace)) expect(Tok::Comma, ",");
      }
      expect(Tok::RBrace, "}");
      n->list = take(mark);
      if (eat_word("from")) {
        n->b = parse_string_lit();
        n->c = parse_import_attributes();
      } else {
        for (auto& t : locals) {
          if (t.kind == Tok::String) report(t.start, t.end, "A string literal cannot be used as an exported binding without `from`");
          else if (is_keyword(t.kind) || (ctx_.strict && is_strict_reserved(t.value)) || spells(t.value, "await"))
            report(t.start, t.end, fmt::format("Unexpected reserved word '{}'", t.value));
        }
      }
      semicolon();
      return fin(n);
    }
    // export declaration
    std::uint32_t ds = start();
    Node* d = nullptr;
    switch (tok().kind) {
      case Tok::KwVar: d = parse_var_statement(ds, VarKind::Var); break;
      case Tok::KwConst: d = parse_const_declaration(ds, ts_); break;
      case Tok::KwFunction: d = parse_function(ds, false, true, false); break;
      case Tok::KwClass: d = parse_class(ds, true, nullptr); break;
      case Tok::At: {
        Node* decs = parse_decorators();
        d = parse_class(ds, true, decs);
        break;
      }
      case Tok::KwEnum:
        if (ts_) d = parse_enum(ds);
        break;
      case Tok::Identifier:
        if (at_word("let")) d = parse_var_statement(ds, VarKind::Let);
        else if (at_word("using")) d = parse_var_statement(ds, VarKind::Using);
        else if (at_word("async") && lx_.peek().kind == Tok::KwFunction) {
          advance();
          d = parse_function(ds, true, true, false);
        } else if (ts_) {
          d = parse_ts_declaration(ds, false);
        }
        break;
      default:
        break;
    }
    // Nothing that can be exported was found, or a failure came before; in the latter case
    // unexpected() adds no second message.
    if (!d) {
      unexpected();
      return n;
    }
    n->a = d;
    return fin(n);
  }

  // `const enum E {}` (where `enums` allows one) or `const x = ...`, starting at `s`.
  Node* parse_const_declaration(std::uint32_t s, bool enums) {
    if (!enums || lx_.peek().kind != Tok::KwEnum) return parse_var_statement(s, VarKind::Const);
    advance();
    Node* d = parse_enum(s);
    d->flags |= F_CONST;
    return d;
  }

  // `first.b.c` from `s`: each `.` and the name after it (read by `part`) wrap what came before in
  // a `kind` node.
  Node* parse_dotted(Node* first, std::uint32_t s, K kind, Node* (Parser::*part)()) {
    // Groups to the left: `a.b.c` becomes a node of (a.b) and c, and all of them start at `s`. The
    // loop keeps long names from costing stack.
    while (at(Tok::Dot)) {
      advance();
      Node* q = mk(kind, s);
      q->a = first;
      q->b = (this->*part)();
      first = fin(q);
    }
    return first;
  }

  // ---- TypeScript declarations ----------------------------------------------------------------------
  Node* parse_entity_name() {
    std::uint32_t s = start();
    return parse_dotted(parse_identifier_name(), s, K::TSQualified, &Parser::parse_identifier_name);
  }

  Node* parse_type_alias(std::uint32_t s) {
    Node* n = mk(K::TSTypeAlias, s);
    n->a = parse_identifier();
    if (at(Tok::Lt)) n->b = parse_type_params();
    expect(Tok::Eq, "=");
    n->c = parse_type();
    semicolon();
    return fin(n);
  }

  Node* parse_interface(std::uint32_t s) {
    Node* n = mk(K::TSInterface, s);
    n->a = parse_identifier();
    if (at(Tok::Lt)) n->b = parse_type_params();
    if (eat(Tok::KwExtends)) {
      Node* ex = mk(K::TSExtends, start());
      std::size_t mark = scratch_.size();
      do {
        scratch_.push_back(parse_expr_with_type_args());
      } while (eat(Tok::Comma));
      ex->list = take(mark);
      n->c = fin(ex);
    }
    // The members go straight into the interface's list; the `extends` clause has a node of its
    // own in `c`.
    n->list = parse_type_members();
    return fin(n);
  }

  Node* parse_expr_with_type_args() {
    Node* n = mk(K::TSExprWithTypeArgs, start());
    n->a = parse_entity_name();
    if (at(Tok::Lt)) n->c = parse_type_args();
    return fin(n);
  }

  Node* parse_enum(std::uint32_t s) {
    expect(Tok::KwEnum, "enum");
    Node* n = mk(K::TSEnum, s);
    n->a = parse_identifier();
    expect(Tok::LBrace, "{");
    std::size_t mark = scratch_.size();
    while (!at(Tok::RBrace) && !at(Tok::Eof)) {
      Node* m = mk(K::TSEnumMember, start());
      if (at(Tok::String)) m->a = parse_string_lit();
      else if (at(Tok::LBracket)) {
        // `["name"]` is accepted as a member's name, with a string and nothing else in the
        // brackets.
        advance();
        m->a = parse_string_lit();
        expect(Tok::RBracket, "]");
      } else m->a = parse_identifier_name();
      if (eat(Tok::Eq)) m->b = parse_assign();
      scratch_.push_back(fin(m));
      if (!at(Tok::RBrace)) expect(Tok::Comma, ",");
    }
    n->list = take(mark);
    expect(Tok::RBrace, "}");
    return fin(n);
  }

  Node* parse_ts_module(std::uint32_t s, ModuleKeyword kw, bool global_name = false) {
    Node* n = mk(K::TSModule, s);
    ++bound_made_;
    n->set_op(kw);
    // The word `global` is the current token and serves as the name; no other name follows it.
    if (global_name) {
      Node* id = mk(K::Identifier, start());
      id->text = "global";
      advance();
      n->a = fin(id);
    } else if (at(Tok::String)) {
      n->a = parse_string_lit();
    } else {
      n->a = parse_entity_name();
    }
    if (at(Tok::LBrace)) {
      Ctx saved = ctx_;
      Node* b = mk(K::Block, start());
      advance();
      std::size_t mark = scratch_.size();
      while (!at(Tok::RBrace) && !at(Tok::Eof)) {
        // The body counts as a top level, so that `export` is allowed in it.
        Node* st = parse_statement_list_item(true);
        if (st) scratch_.push_back(st);
      }
      b->list = take(mark);
      expect(Tok::RBrace, "}");
      n->b = fin(b);
      ctx_ = saved;
    } else {
      // `declare module "x";` has no body and leaves `b` null.
      semicolon();
    }
    return fin(n);
  }

  // ---- TypeScript types ------------------------------------------------------------------------------
  struct TypeGuard {
    Parser& p;
    bool saved;
    bool saved_in;
    explicit TypeGuard(Parser& pp) : p(pp), saved(pp.in_type_), saved_in(pp.no_in_) {
      // A type begins afresh wherever it stands, even in a `for` head, so `in` is not held back.
      // The old values live in the guard itself, so guards nest and each return path restores
      // them.
      p.in_type_ = true;
      p.no_in_ = false;
    }
    ~TypeGuard() {
      p.in_type_ = saved;
      p.no_in_ = saved_in;
    }
  };

  Node* parse_type_params() {
    TypeGuard g(*this);
    Node* n = mk(K::TSTypeParams, start());
    expect(Tok::Lt, "<");
    std::size_t mark = scratch_.size();
    while (!at(Tok::Gt) && !at(Tok::Eof)) {
      Node* p = mk(K::TSTypeParam, start());
      while (true) {
        if (at(Tok::KwConst)) {
          advance();
          p->flags |= F_CONST;
        } else if (at(Tok::KwIn)) {
          advance();
          p->flags |= F_IN;
        } else if (at_word("out") && lx_.peek().kind == Tok::Identifier) {
          advance();
          p->flags |= F_OUT;
        } else {
          break;
        }
      }
      if (!at(Tok::Identifier)) {
        unexpected("type parameter name");
        break;
      }
      p->text = tok().value;
      advance();
      if (eat(Tok::KwExtends)) p->a = parse_type();
      if (eat(Tok::Eq)) p->b = parse_type();
      scratch_.push_back(fin(p));
      if (!at(Tok::Gt)) expect(Tok::Comma, ",");
    }
    n->list = take(mark);
    expect(Tok::Gt, ">");
    return fin(n);
  }

  Node* parse_type_args() {
    TypeGuard g(*this);
    Node* n = mk(K::TSTypeArgs, start());
    if (at(Tok::Shl)) {
      unexpected("<");
      return n;
    }
    expect(Tok::Lt, "<");
    std::size_t mark = scratch_.size();
    while (!at(Tok::Gt) && !at(Tok::Eof)) {
      scratch_.push_back(parse_type());
      if (!at(Tok::Gt)) expect(Tok::Comma, ",");
    }
    n->list = take(mark);
    // The lexer gives each `>` by itself and joins them on request in expressions alone, so both
    // lists of `A<B<C>>` find their own closing bracket.
    expect(Tok::Gt, ">");
    return fin(n);
  }

  Node* parse_return_type() {
    TypeGuard g(*this);
    std::uint32_t s = start();
    // predicates: `x is T`, `asserts x`, `asserts x is T`, `this is T`
    if (at_word("asserts")) {
      Token nx = lx_.peek();
      // `asserts` is a modifier if a name or `this` follows on the same line; otherwise it is the
      // name of a type. With no `is` behind the name, `b` stays null.
      if ((nx.kind == Tok::Identifier || nx.kind == Tok::KwThis) && !nx.nl_before) {
        advance();
        Node* p = mk(K::TSTypePredicate, s);
        p->flags |= F_ASSERTS;
        p->a = at(Tok::KwThis) ? fin_this() : parse_identifier_name();
        if (at_word("is") && !tok().nl_before) {
          advance();
          p->b = parse_type();
        }
        return fin(p);
      }
    }
    if (at(Tok::Identifier) || at(Tok::KwThis)) {
      Token nx = lx_.peek();
      // The word `is` must stand on the same line as the name before it. Without it, what was
      // peeked at is an ordinary type.
      if (nx.kind == Tok::Identifier && spells(nx.value, "is") && !nx.nl_before) {
        Node* p = mk(K::TSTypePredicate, s);
        p->a = at(Tok::KwThis) ? fin_this() : parse_identifier_name();
        advance();  // is
        p->b = parse_type();
        return fin(p);
      }
    }
    return parse_type();
  }
  Node* fin_this() {
    Node* t = mk(K::This, start());
    advance();
    return fin(t);
  }

  // The type of `x as T` and `<T>x`, where `const` stands as a type reference.
  Node* parse_type_or_const() {
    if (!at(Tok::KwConst)) return parse_type();
    Node* c = mk(K::TSTypeRef, start());
    Node* id = mk(K::Identifier, start());
    id->text = "const";
    advance();
    c->a = fin(id);
    return fin(c);
  }

  Node* parse_type() {
    DepthGuard depth_guard(*this);
    TypeGuard g(*this);
    TypeLevel level(*this);
    std::uint32_t s = start();
    // Function types are looked for first, since their `(` would otherwise be read as a type in
    // parentheses.
    if (at(Tok::Lt) || at_fn_type_start()) return parse_fn_type(s, false, false);
    if (at(Tok::KwNew) || (at_word("abstract") && lx_.peek().kind == Tok::KwNew)) {
      bool abs = at_word("abstract");
      if (abs) advance();
      advance();
      return parse_fn_type(s, true, abs);
    }
    Node* t = parse_union();
    if (at(Tok::KwExtends) && !tok().nl_before && !no_conditional()) {
      advance();
      Node* c = mk(K::TSConditional, s);
      c->a = t;
      // The extends type itself may not be a conditional type; one nested
      // in it (in parentheses, members, type arguments, a return type) may.
      int saved = no_conditional_level_;
      // An outermost type is at level 1. The extends type is then read at level 2, and with 2
      // stored here it refuses an `extends` of its own. A type in parentheses inside it is at
      // level 3 and may have one. The old value comes back before the two branches, which are at
      // level 2 as well.
      no_conditional_level_ = type_level_ + 1;
      c->b = parse_type();
      no_conditional_level_ = saved;
      expect(Tok::Question, "?");
      c->c = parse_type();
      expect(Tok::Colon, ":");
      c->d = parse_type();
      return fin(c);
    }
    return t;
  }
  // The nesting of parse_type calls, and the level at which a conditional
  // type is not allowed (the extends type of a conditional), -1 for none.
  int type_level_ = 0;
  int no_conditional_level_ = -1;
  // Compares for equality and not for less, so that types nested deeper than the marked level are
  // free again.
  bool no_conditional() const { return no_conditional_level_ == type_level_; }
  struct TypeLevel {
    Parser& p;
    explicit TypeLevel(Parser& pp) : p(pp) { ++p.type_level_; }
    ~TypeLevel() { --p.type_level_; }
  };

  // Is the `(` here the start of a function type?
  bool at_fn_type_start() {
    if (!at(Tok::LParen)) return false;
    // Looks ahead as far as necessary and then puts the lexer back. `()` and `(...` settle it at
    // once; a name or pattern counts when `:`, `,`, `?` or `=` follows, or `)` and then `=>`. So
    // `(A | B)` and `(A)` are types in parentheses.
    auto sv = lx_.save();
    advance();
    bool yes = false;
    if (at(Tok::RParen) || at(Tok::Ellipsis)) {
      yes = true;
    } else {
      bool name = false;
      if (at(Tok::Identifier) || at(Tok::KwThis)) {
        advance();
        name = true;
      } else if (at(Tok::LBrace) || at(Tok::LBracket)) {
        // skip a binding pattern
        int depth = 0;
        do {
          if (at(Tok::LBrace) || at(Tok::LBracket)) ++depth;
          else if (at(Tok::RBrace) || at(Tok::RBracket)) --depth;
          advance();
        } while (depth > 0 && !at(Tok::Eof));
        name = true;
      }
      if (name) {
        if (at(Tok::Colon) || at(Tok::Comma) || at(Tok::Question) || at(Tok::Eq)) yes = true;
        else if (at(Tok::RParen)) {
          advance();
          yes = at(Tok::Arrow);
        }
      }
    }
    bool was_fatal = fatal_;
    lx_.restore(sv);
    if (was_fatal && !too_deep_) fatal_ = false;
    lx_.clear_error();
    return yes;
  }

  Node* parse_fn_type(std::uint32_t s, bool ctor, bool abs) {
    Node* f = mk(ctor ? K::TSConstructorType : K::TSFunctionType, s);
    if (abs) f->flags |= F_ABSTRACT;
    parse_signature_params(f);
    expect(Tok::Arrow, "=>");
    f->c = parse_return_type();
    return fin(f);
  }

  // A union is made of intersections and these of operators, so `A | B & C` groups as `A | (B &
  // C)`.
  Node* parse_union() { return parse_type_chain(Tok::Pipe, K::TSUnion, &Parser::parse_intersection); }
  Node* parse_intersection() { return parse_type_chain(Tok::Amp, K::TSIntersection, &Parser::parse_type_operator); }

  // `A | B | C` or `A & B & C`, with an optional leading separator; a single operand stands alone.
  Node* parse_type_chain(Tok sep, K kind, Node* (Parser::*operand)()) {
    std::uint32_t s = start();
    bool leading = eat(sep);
    Node* t = (this->*operand)();
    // A single operand is returned as it is. With a leading separator a node is made even for one,
    // so that F_LEADING has a place.
    if (!at(sep) && !leading) return t;
    Node* u = mk(kind, s);
    if (leading) u->flags |= F_LEADING;
    std::size_t mark = scratch_.size();
    scratch_.push_back(t);
    while (eat(sep)) scratch_.push_back((this->*operand)());
    u->list = take(mark);
    return fin(u);
  }

  Node* parse_type_operator() {
    std::uint32_t s = start();
    if (at(Tok::Identifier) && !(tok().flags & T_ESCAPED)) {
      std::string_view w = tok().value;
      TypeOperator op{};
      bool is_op = true;
      if (spells(w, "keyof")) op = TypeOperator::Keyof;
      else if (spells(w, "unique")) op = TypeOperator::Unique;
      else if (spells(w, "readonly")) op = TypeOperator::Readonly;
      else is_op = false;
      if (is_op) {
        Token nx = lx_.peek();
        // `keyof` and the others may also be names of types. When the next token cannot begin an
        // operand, the word is read as a name.
        bool operand = !(nx.kind == Tok::RParen || nx.kind == Tok::Comma || nx.kind == Tok::Gt ||
                         nx.kind == Tok::RBracket || nx.kind == Tok::Semi || nx.kind == Tok::Eq ||
                         nx.kind == Tok::Pipe || nx.kind == Tok::Amp || nx.kind == Tok::RBrace ||
                         nx.kind == Tok::Eof || nx.kind == Tok::Question || nx.kind == Tok::Colon ||
                         nx.kind == Tok::Dot);
        if (operand) {
          advance();
          Node* n = mk(K::TSTypeOperator, s);
          n->set_op(op);
          // Operators stack from the right: in `keyof readonly T[]` the array forms first, then
          // readonly, then keyof.
          n->a = parse_type_operator();
          return fin(n);
        }
      }
      if (spells(w, "infer")) {
        Token nx = lx_.peek();
        if (nx.kind == Tok::Identifier) {
          advance();
          Node* n = mk(K::TSInfer, s);
          Node* p = mk(K::TSTypeParam, start());
          p->text = tok().value;
          advance();
          if (at(Tok::KwExtends) && !no_conditional()) {
            // `infer U extends X ? ...`: the constraint only when not followed by `?`
            Node* constraint = nullptr;
            // In `infer U extends X ? A : B` the `extends` belongs to the conditional type, so the
            // constraint is kept when no `?` follows. On failure it is read again by parse_type().
            bool ok = speculate([&] {
              advance();
              int saved = no_conditional_level_;
              no_conditional_level_ = type_level_ + 1;
              constraint = parse_type();
              no_conditional_level_ = saved;
              return !at(Tok::Question);
            });
            if (ok) p->a = constraint;
          } else if (at(Tok::KwExtends) && no_conditional()) {
            // No conditional type may start here, so a later `?` belongs to one further out and
            // the `extends` must be the constraint: `T extends infer U extends X ? A : B`.
            advance();
            int saved = no_conditional_level_;
            no_conditional_level_ = type_level_ + 1;
            p->a = parse_type();
            no_conditional_level_ = saved;
          }
          n->a = fin(p);
          return fin(n);
        }
      }
    }
    return parse_postfix_type();
  }

  Node* parse_postfix_type() {
    std::uint32_t s = start();
    Node* t = parse_primary_type();
    // A `[` on the next line does not belong to the type; in an interface it begins the next
    // member.
    while (!tok().nl_before && !fatal_) {
      if (at(Tok::LBracket)) {
        advance();
        if (eat(Tok::RBracket)) {
          t = mk1(K::TSArray, s, t);
        } else {
          Node* ix = mk(K::TSIndexed, s);
          ix->a = t;
          ix->b = parse_type();
          expect(Tok::RBracket, "]");
          t = fin(ix);
        }
      } else if (at(Tok::Bang) && false) {
      } else {
        break;
      }
    }
    return t;
  }

  static bool type_keyword(std::string_view w, TypeKeyword& k) {
    static constexpr std::pair<std::string_view, TypeKeyword> kws[] = {
        {"any", TypeKeyword::Any},         {"unknown", TypeKeyword::Unknown},   {"number", TypeKeyword::Number},
        {"string", TypeKeyword::String},   {"boolean", TypeKeyword::Boolean},   {"bigint", TypeKeyword::BigInt},
        {"symbol", TypeKeyword::Symbol},   {"object", TypeKeyword::Object},     {"never", TypeKeyword::Never},
        {"undefined", TypeKeyword::Undefined}, {"intrinsic", TypeKeyword::Intrinsic},
    };
    for (auto& [n, v] : kws)
      if (n == w) {
        k = v;
        return true;
      }
    return false;
  }

  Node* parse_primary_type() {
    std::uint32_t s = start();
    switch (tok().kind) {
      case Tok::Identifier: {
        TypeKeyword k;
        // A keyword with a dot behind it is the first part of a qualified name and not the
        // built-in type.
        if (!(tok().flags & T_ESCAPED) && type_keyword(tok().value, k) && lx_.peek().kind != Tok::Dot) {
          if (k == TypeKeyword::Intrinsic) break;
          Node* n = mk(K::TSKeyword, s);
          n->set_op(k);
          advance();
          return fin(n);
        }
        break;
      }
      case Tok::KwVoid: {
        Node* n = mk(K::TSKeyword, s);
        n->set_op(TypeKeyword::Void);
        advance();
        return fin(n);
      }
      case Tok::KwNull: {
        Node* n = mk(K::TSKeyword, s);
        n->set_op(TypeKeyword::Null);
        advance();
        return fin(n);
      }
      case Tok::KwThis: {
        Node* n = mk(K::TSKeyword, s);
        n->set_op(TypeKeyword::This);
        advance();
        return fin(n);
      }
      case Tok::String: case Tok::Number: case Tok::BigInt: case Tok::KwTrue: case Tok::KwFalse: {
        Node* l = mk(K::TSLiteralType, s);
        l->a = parse_primary();
        return fin(l);
      }
      case Tok::Minus: {
        Node* l = mk(K::TSLiteralType, s);
        advance();
        Node* u = mk(K::Unary, s);
        u->set_op(Op::Neg);
        // A minus is allowed before a number and nothing else: `-1` is a type, `-x` is not.
        if (!at(Tok::Number) && !at(Tok::BigInt)) unexpected("number");
        u->a = parse_primary();
        l->a = fin(u);
        return fin(l);
      }
      case Tok::NoSubstTemplate: {
        Node* l = mk(K::TSLiteralType, s);
        l->a = parse_template(false);
        return fin(l);
      }
      case Tok::TemplateHead: {
        Node* t = mk(K::TSTemplateType, s);
        std::size_t mark = scratch_.size();
        while (!fatal_) {
          Node* q = mk(K::TemplateElement, tok().start);
          std::string_view v = tok().value;
          bool tail = at(Tok::TemplateTail);
          // The head and the middle parts end in two characters, `${`, the tail in one, as in
          // parse_template(). The holes hold types here and not expressions.
          q->text = v.substr(1, v.size() - 1 - (tail ? 1 : 2));
          if (tail) q->flags |= F_TAIL;
          advance();
          scratch_.push_back(fin(q));
          if (tail) break;
          scratch_.push_back(parse_type());
          if (!at(Tok::RBrace)) {
            unexpected("}");
            break;
          }
          lx_.rescan_template();
        }
        t->list = take(mark);
        return fin(t);
      }
      case Tok::LParen: {
        advance();
        // The parentheses keep a node of their own whatever preserve_parens says.
        Node* p = mk(K::TSParenType, s);
        p->a = parse_type();
        expect(Tok::RParen, ")");
        return fin(p);
      }
      case Tok::LBracket:
        return parse_tuple_type();
      case Tok::LBrace: {
        // `{[K in T]: U}` and a list of members both begin with a brace, so the tokens behind it
        // are looked at first.
        if (at_mapped_type()) return parse_mapped_type();
        Node* n = mk(K::TSTypeLiteral, s);
        n->list = parse_type_members();
        return fin(n);
      }
      case Tok::KwTypeof: {
        advance();
        Node* q = mk(K::TSTypeQuery, s);
        if (at(Tok::KwImport)) {
          q->a = parse_import_type(start());
        } else {
          std::uint32_t es = start();
          // `typeof` takes the name of a value, with dots, and not a type; keywords are accepted
          // as parts of it.
          Node* e = at(Tok::KwThis) ? fin_this() : parse_identifier_name();
          while (at(Tok::Dot)) {
            advance();
            Node* qq = mk(K::TSQualified, es);
            qq->a = e;
            qq->b = at(Tok::PrivateName) ? [&] { Node* pn = mk(K::PrivateName, start()); pn->text = tok().value; advance(); return fin(pn); }() : parse_identifier_name();
            e = fin(qq);
          }
          q->a = e;
        }
        if (at(Tok::Lt) && !tok().nl_before) q->c = parse_type_args();
        return fin(q);
      }
      case Tok::KwImport:
        return parse_import_type(s);
      case Tok::Question: {
        // JSDoc-style `?` types are not TypeScript
        break;
      }
      default:
        break;
    }
    if (is_word(tok().kind) && tok().kind != Tok::KwTypeof) {
      Node* r = mk(K::TSTypeRef, s);
      r->a = parse_entity_name();
      if (at(Tok::Lt) && !tok().nl_before) r->c = parse_type_args();
      return fin(r);
    }
    unexpected("type");
    return mk(K::TSKeyword, s);
  }

  Node* parse_import_type(std::uint32_t s) {
    Node* n = mk(K::TSImportType, s);
    expect(Tok::KwImport, "import");
    expect(Tok::LParen, "(");
    n->a = parse_string_lit();
    if (eat(Tok::Comma)) {
      if (!at(Tok::RParen)) {
        bool saved = in_type_;
        // The second argument is an ordinary expression, so the setting for types is off while it
        // is read.
        in_type_ = false;
        n->d = parse_assign();
        in_type_ = saved;
        eat(Tok::Comma);
      }
    }
    expect(Tok::RParen, ")");
    if (eat(Tok::Dot)) n->b = parse_entity_name();
    if (at(Tok::Lt)) n->c = parse_type_args();
    return fin(n);
  }

  Node* parse_tuple_type() {
    Node* n = mk(K::TSTuple, start());
    advance();
    std::size_t mark = scratch_.size();
    while (!at(Tok::RBracket) && !at(Tok::Eof)) {
      std::uint32_t s = start();
      bool rest = eat(Tok::Ellipsis);
      // named member?
      bool named = false;
      if (is_word(tok().kind)) {
        Token nx = lx_.peek();
        if (nx.kind == Tok::Colon) named = true;
        else if (nx.kind == Tok::Question) {
          // `name?: T` has its colon as the third token, while in `T?` there is none. The lexer
          // moves ahead by two, looks and returns.
          auto sv = lx_.save();
          advance();
          advance();
          named = at(Tok::Colon);
          lx_.restore(sv);
        }
      }
      Node* m;
      if (named) {
        m = mk(K::TSNamedMember, s);
        if (rest) m->flags |= F_REST;
        m->a = parse_identifier_name();
        if (eat(Tok::Question)) m->flags |= F_OPTIONAL;
        expect(Tok::Colon, ":");
        m->b = parse_type();
        fin(m);
      } else {
        Node* t = parse_type();
        if (at(Tok::Question)) {
          advance();
          // In `...T?` the optional type is inside and the rest type around it; the latter starts
          // at the dots.
          t = mk1(K::TSOptional, t->start, t);
        }
        if (rest) t = mk1(K::TSRest, s, t);
        m = t;
      }
      scratch_.push_back(m);
      if (!at(Tok::RBracket)) expect(Tok::Comma, ",");
    }
    n->list = take(mark);
    expect(Tok::RBracket, "]");
    return fin(n);
  }

  bool at_mapped_type() {
    // Looks for `{ [name in`, with an optional `readonly` before the bracket. With a sign first,
    // the word `readonly` is enough to decide. The lexer is put back in each case.
    auto sv = lx_.save();
    advance();  // {
    if (at(Tok::Plus) || at(Tok::Minus)) {
      advance();
      bool r = at_word("readonly");
      lx_.restore(sv);
      return r;
    }
    if (at_word("readonly")) advance();
    bool r = false;
    if (at(Tok::LBracket)) {
      advance();
      if (at(Tok::Identifier)) {
        advance();
        r = at(Tok::KwIn);
      }
    }
    lx_.restore(sv);
    return r;
  }

  Node* parse_mapped_type() {
    Node* n = mk(K::TSMapped, start());
    expect(Tok::LBrace, "{");
    if (at(Tok::Plus) || at(Tok::Minus)) {
      // The op records the modifier: 1 for `readonly`, 2 for `+readonly`, 3 for `-readonly`, and
      // it stays as it was made when there is none.
      n->op = at(Tok::Plus) ? 2 : 3;
      advance();
      if (!eat_word("readonly")) unexpected("readonly");
    } else if (eat_word("readonly")) {
      n->op = 1;
    }
    expect(Tok::LBracket, "[");
    Node* p = mk(K::TSTypeParam, start());
    p->text = tok().value;
    advance();
    expect(Tok::KwIn, "in");
    // The name is a type parameter whose constraint, in `a`, is the type that is walked over.
    p->a = parse_type();
    n->a = fin(p);
    if (eat_word("as")) n->b = parse_type();
    expect(Tok::RBracket, "]");
    if (at(Tok::Plus) || at(Tok::Minus)) {
      // Three flags keep `+?`, `-?` and a plain `?` apart.
      n->flags |= at(Tok::Plus) ? F_PLUS_OPTIONAL : F_MINUS_OPTIONAL;
      advance();
      expect(Tok::Question, "?");
    } else if (eat(Tok::Question)) {
      n->flags |= F_OPTIONAL;
    }
    if (eat(Tok::Colon)) n->c = parse_type();
    eat(Tok::Semi) || eat(Tok::Comma);
    expect(Tok::RBrace, "}");
    return fin(n);
  }

  // `{ members }` of interfaces and type literals.
  NodeList parse_type_members() {
    expect(Tok::LBrace, "{");
    std::size_t mark = scratch_.size();
    while (!at(Tok::RBrace) && !at(Tok::Eof)) {
      // Each member consumes its own separator, so none is expected between them.
      scratch_.push_back(parse_type_member());
    }
    NodeList l = take(mark);
    expect(Tok::RBrace, "}");
    return l;
  }

  Node* parse_type_member() {
    TypeGuard g(*this);
    std::uint32_t s = start();
    if (at(Tok::LParen) || at(Tok::Lt)) {
      Node* n = mk(K::TSCallSig, s);
      parse_signature(n);
      semicolon_or_comma_member();
      return fin(n);
    }
    // `new` is a construct signature in front of `(` or `<`; followed by anything else it is the
    // name of a member.
    if (at(Tok::KwNew) && (lx_.peek().kind == Tok::LParen || lx_.peek().kind == Tok::Lt)) {
      advance();
      Node* n = mk(K::TSConstructSig, s);
      parse_signature(n);
      semicolon_or_comma_member();
      return fin(n);
    }
    std::uint32_t flags = 0;
    if (at_word("readonly")) {
      Token nx = lx_.peek();
      // When a token that ends a name follows, the member itself is called readonly.
      if (nx.kind != Tok::Colon && nx.kind != Tok::Question && nx.kind != Tok::LParen && nx.kind != Tok::Semi &&
          nx.kind != Tok::Comma && nx.kind != Tok::RBrace && nx.kind != Tok::Lt) {
        advance();
        flags |= F_READONLY;
      }
    }
    if (at(Tok::LBracket)) {
      Node* sig = nullptr;
      if (speculate([&] {
            sig = try_index_signature(s);
            return sig != nullptr;
          })) {
        sig->flags |= flags;
        if (at(Tok::Comma)) advance();
        return sig;
      }
    }
    MethodKind kind = MethodKind::Method;
    if (at_word("get") || at_word("set")) {
      Token nx = lx_.peek();
      if (nx.kind != Tok::Colon && nx.kind != Tok::Question && nx.kind != Tok::LParen && nx.kind != Tok::Semi &&
          nx.kind != Tok::Comma && nx.kind != Tok::RBrace && nx.kind != Tok::Lt && !nx.nl_before) {
        kind = at_word("get") ? MethodKind::Get : MethodKind::Set;
        advance();
      }
    }
    Node* holder = mk(K::TSPropertySig, s);
    bool saved_type = in_type_;
    // A key, above all a computed one, is a value and not a type.
    in_type_ = false;
    parse_property_key(holder);
    in_type_ = saved_type;
    holder->flags |= flags;
    if (eat(Tok::Question)) holder->flags |= F_OPTIONAL;
    if (at(Tok::LParen) || at(Tok::Lt)) {
      // The node was made as a property before the `(` was seen, and becomes a method by a change
      // of its kind.
      holder->kind = K::TSMethodSig;
      holder->set_op(kind);
      parse_signature(holder);
      semicolon_or_comma_member();
      return fin(holder);
    }
    if (eat(Tok::Colon)) holder->c = parse_type();
    semicolon_or_comma_member();
    return fin(holder);
  }

  void parse_signature(Node* n) {
    parse_signature_params(n);
    if (eat(Tok::Colon)) n->c = parse_return_type();
  }
  // `<T>(a: A, b?: B)` of a type signature: the type parameters go to `b`, the parameters to `list`.
  void parse_signature_params(Node* n) {
    if (at(Tok::Lt)) n->b = parse_type_params();
    expect(Tok::LParen, "(");
    std::size_t mark = scratch_.size();
    bool saved = in_type_;
    // Parameter names follow the rules for values; parse_type() switches the setting on again for
    // each annotation.
    in_type_ = false;
    parse_params(false);
    in_type_ = saved;
    n->list = take(mark);
    expect(Tok::RParen, ")");
  }

  // ---- JSX ----------------------------------------------------------------------------------------------
  // At `<` in expression position.
  Node* parse_jsx_element_or_fragment() {
    DepthGuard depth_guard(*this);
    out_.jsx = true;
    std::uint32_t s = start();
    advance();  // <
    if (at(Tok::Gt)) {
      // fragment
      Node* f = mk(K::JSXFragment, s);
      // The text after `>` is not code, so the token is not consumed. Its end is noted, and the
      // children are scanned from that offset.
      std::uint32_t gt_end = tok().end;
      prev_end_ = gt_end;
      f->list = parse_jsx_children(gt_end);
      // at `<` `/`: closing fragment
      expect(Tok::Slash, "/");
      if (!at(Tok::Gt)) {
        fail_at(tok().start, tok().end, "Expected corresponding closing tag for JSX fragment");
        return f;
      }
      advance();
      return fin(f);
    }
    Node* el = mk(K::JSXElement, s);
    Node* open = mk(K::JSXOpening, s);
    open->a = parse_jsx_name();
    if (ts_ && at(Tok::Lt)) open->b = parse_type_args();
    std::size_t mark = scratch_.size();
    // A slash or `>` ends the attributes. Both are looked at after the loop, where a slash means
    // that the element has no children.
    while (!at(Tok::Gt) && !at(Tok::Slash) && !at(Tok::Eof)) {
      if (at(Tok::LBrace)) {
        Node* sp = mk(K::JSXSpreadAttr, start());
        advance();
        expect(Tok::Ellipsis, "...");
        sp->a = parse_assign();
        expect(Tok::RBrace, "}");
        scratch_.push_back(fin(sp));
        continue;
      }
      Node* attr = mk(K::JSXAttribute, start());
      attr->a = parse_jsx_attr_name();
      if (at(Tok::Eq)) {
        // Not advance(): strings in JSX have no escapes and may run over lines, so scanning one as
        // a JavaScript string can fail, and advance() or a check would make that final.
        lx_.next();  // value token scanned directly
        // A string that could not be scanned shows up as Eof with an error pending; the quote in
        // the source gives it away. It is then scanned again by the rules of JSX, which settles
        // the token.
        if (at(Tok::String) || (tok().kind == Tok::Eof && !lx_.error().empty() &&
                                (src_[tok().start] == '"' || src_[tok().start] == '\''))) {
          lx_.tok.kind = Tok::String;
          lx_.rescan_jsx_string();
          attr->b = parse_string_lit();
        } else if (at(Tok::LBrace)) {
          Node* c = mk(K::JSXExprContainer, start());
          advance();
          // An empty pair of braces is refused as the value of an attribute, while among the
          // children it is accepted.
          if (at(Tok::RBrace)) {
            fail_at(c->start, tok().end, "JSX attributes must only be assigned a non-empty expression");
            return el;
          }
          c->a = parse_assign();
          expect(Tok::RBrace, "}");
          attr->b = fin(c);
        } else if (at(Tok::Lt)) {
          attr->b = parse_jsx_element_or_fragment();
        } else {
          unexpected("attribute value");
        }
      }
      scratch_.push_back(fin(attr));
    }
    open->list = take(mark);
    if (at(Tok::Slash)) {
      advance();
      open->flags |= F_SELF_CLOSING;
      if (!at(Tok::Gt)) {
        unexpected(">");
        return el;
      }
      // do not scan past `>` as JS: the caller decides
      advance_after_jsx_close();
      el->a = fin(open);
      return fin(el);
    }
    if (!at(Tok::Gt)) {
      unexpected(">");
      return el;
    }
    std::uint32_t gt_end = tok().end;
    // As for fragments, the end is set by hand because the `>` is not consumed; the opening tag
    // needs it to close its span.
    prev_end_ = gt_end;
    el->a = fin(open);
    el->list = parse_jsx_children(gt_end);
    // at `/` after `<`
    Node* close = mk(K::JSXClosing, prev_end_ - 1);
    // parse_jsx_children() left prev_end_ just behind the `<` of the closing tag, so one less is
    // where that tag begins.
    expect(Tok::Slash, "/");
    if (at(Tok::Gt)) {
      fail_at(tok().start, tok().end, "Expected corresponding JSX closing tag");
      return el;
    }
    close->a = parse_jsx_name();
    if (!jsx_names_equal(open->a, close->a)) {
      fail_at(close->a->start, close->a->end, fmt::format("Expected corresponding JSX closing tag for '{}'", src_.substr(open->a->start, open->a->end - open->a->start)));
      return el;
    }
    if (!at(Tok::Gt)) {
      unexpected(">");
      return el;
    }
    // This scans one token of code behind the `>`. For a child element that token is really text;
    // its errors are dropped and the loop over the children scans again from the element's end.
    advance_after_jsx_close();
    el->b = fin(close);
    return fin(el);
  }

  // After a closing `>` of an element: continue with a normal token.
  void advance_after_jsx_close() { advance(); }

  static bool jsx_names_equal(const Node* a, const Node* b) {
    // The trees are compared and not the source, so blanks inside a tag name make no difference.
    // Names of different shape, such as `a.b` and `a:b`, are unequal.
    if (a->kind != b->kind) return false;
    switch (a->kind) {
      case K::JSXName: return a->text == b->text;
      case K::JSXMember: return jsx_names_equal(a->a, b->a) && jsx_names_equal(a->b, b->b);
      case K::JSXNamespaced: return jsx_names_equal(a->a, b->a) && jsx_names_equal(a->b, b->b);
      default: return false;
    }
  }

  Node* parse_jsx_word() {
    if (!is_word(tok().kind)) {
      unexpected("JSX identifier");
      return mk(K::JSXName, start());
    }
    // In JSX a name may contain hyphens, as in `data-id`, which the lexer has cut at the first
    // one. The word is scanned again from its start.
    lx_.rescan_jsx_word();
    Node* n = mk(K::JSXName, start());
    n->text = tok().value;
    advance();
    return fin(n);
  }
  Node* parse_jsx_name() {
    std::uint32_t s = start();
    Node* n = parse_jsx_attr_name();
    // A name with a colon cannot go on with dots.
    if (n->kind == K::JSXNamespaced) return n;
    return parse_dotted(n, s, K::JSXMember, &Parser::parse_jsx_word);
  }
  Node* parse_jsx_attr_name() {
    std::uint32_t s = start();
    Node* n = parse_jsx_word();
    if (at(Tok::Colon)) {
      advance();
      Node* ns = mk(K::JSXNamespaced, s);
      ns->a = n;
      ns->b = parse_jsx_word();
      return fin(ns);
    }
    return n;
  }

  // Children after the `>` ending at `from`; returns at the `/` of the closing tag (after its `<`).
  NodeList parse_jsx_children(std::uint32_t from) {
    std::size_t mark = scratch_.size();
    // Where the next child begins. The lexer is sent back to this offset on each round, so
    // whatever it scanned as code behind the last child does not matter. Each branch has to move
    // it to the end of what it read, or the loop would not get on.
    std::uint32_t pos = from;
    while (!fatal_) {
      lx_.rescan_jsx_child(pos);
      check_lex_error();
      if (fatal_) break;
      if (at(Tok::Eof)) {
        fail_at(tok().start, tok().end, "Unexpected end of file in JSX");
        break;
      }
      if (at(Tok::JSXText)) {
        Node* t = mk(K::JSXText, start());
        t->text = tok().value;
        // Set directly, because the text is not consumed through advance() and fin() would use an
        // older end.
        t->end = tok().end;
        scratch_.push_back(t);
        pos = tok().end;
        continue;
      }
      if (at(Tok::LBrace)) {
        std::uint32_t s = start();
        prev_end_ = tok().end;
        lx_.next();
        // `{}` and braces with nothing but a comment become a container with a JSXEmpty inside.
        if (at(Tok::RBrace)) {
          Node* c = mk(K::JSXExprContainer, s);
          c->a = mk(K::JSXEmpty, tok().start);
          pos = tok().end;
          c->end = pos;
          scratch_.push_back(c);
          continue;
        }
        if (at(Tok::Ellipsis)) {
          advance();
          Node* c = mk(K::JSXSpreadChild, s);
          c->a = parse_expression();
          // The closing brace is checked but not consumed, since what follows it is text and not
          // code.
          if (!at(Tok::RBrace)) {
            unexpected("}");
            break;
          }
          pos = tok().end;
          c->end = pos;
          scratch_.push_back(c);
          continue;
        }
        Node* c = mk(K::JSXExprContainer, s);
        c->a = parse_expression();
        if (!at(Tok::RBrace)) {
          unexpected("}");
          break;
        }
        check_lex_error();
        pos = tok().end;
        c->end = pos;
        scratch_.push_back(c);
        continue;
      }
      // `<`: a child element or the closing tag
      std::uint32_t lt = tok().start;
      prev_end_ = tok().end;
      // Looks past the `<`: a slash means the closing tag, and the loop ends with the slash
      // current, as the caller expects.
      lx_.next();
      if (at(Tok::Slash)) break;
      // child element: re-enter at `<`
      auto st = lx_.save();
      // The element's method wants to start at the `<`, so the lexer is moved back to its offset
      // and scans it again.
      st.pos = lt;
      lx_.restore(st);
      lx_.next();
      Node* child = parse_jsx_element_or_fragment_no_advance();
      scratch_.push_back(child);
      pos = child->end;
    }
    return take(mark);
  }

  // A child element: like parse_jsx_element_or_fragment, but the token after its closing `>` is
  // JSX text, so it must not be scanned as JavaScript.
  Node* parse_jsx_element_or_fragment_no_advance() {
    bool saved = in_jsx_child_;
    in_jsx_child_ = true;
    Node* e = parse_jsx_element_or_fragment_inner();
    in_jsx_child_ = saved;
    return e;
  }
  bool in_jsx_child_ = false;
  Node* parse_jsx_element_or_fragment_inner() {
    // The element ends with `>`; advance() after it scans one JS token, which may fail on text
    // like `'`; the children loop rescans from the element's end anyway, so errors of that scan
    // are dropped.
    Node* e = parse_jsx_element_or_fragment();
    lx_.clear_error();
    return e;
  }
};

}  // namespace

SourceType SourceType::from_kind(std::uint8_t kind) {
  // All kinds are read as modules. An unknown number gives plain JavaScript without JSX, the same
  // as 0.
  switch (kind) {
    case 1: return {Language::TypeScript, true, false};
    case 2: return {Language::JavaScript, true, true};
    case 3: return {Language::TypeScript, true, true};
    default: return {Language::JavaScript, true, false};
  }
}

Result<SourceType> source_type_from_path(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path that ends in a slash has an empty name and is refused together with the two names for
  // directories.
  if (name.empty() || spells(name, ".") || spells(name, "..")) return fail("Please provide a valid file name.");
  // must be valid UTF-8
  for (std::uint32_t i = 0; i < name.size();) {
    if (static_cast<unsigned char>(name[i]) < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t len;
    std::uint32_t cp = decode_utf8(name, i, len);
    // The decoder gives U+FFFD for bytes it cannot read, but that character may also be in the
    // name itself. Its own three bytes, EF BF BD, tell the two apart.
    if (cp == 0xFFFD && !(name.substr(i, 3) == "\xEF\xBF\xBD")) return fail("Please provide a valid file name.");
    i += len;
  }
  auto bad_ext = [&] {
    return failf(
        "Please provide a valid file extension for {}: .js, .mjs, .jsx or .cjs for JavaScript, or .ts, .d.ts, .mts, .cts or .tsx for TypeScript",
        path);
  };
  std::size_t dot = name.find_last_of('.');
  // A dot at the very start does not begin an extension, so `.js` is refused.
  if (dot == std::string_view::npos || dot == 0) return bad_ext();
  std::string_view ext = name.substr(dot + 1);
  // The extension is what follows the last dot, just `ts` for `a.d.ts`, so declaration files have
  // to be told by their longer suffix.
  auto ends = [&](std::string_view suf) {
    return name.size() >= suf.size() && name.substr(name.size() - suf.size()) == suf;
  };
  // JSX is on for all JavaScript files. For TypeScript it is on in `.tsx` alone, which leaves
  // `<T>x` to mean an assertion in the others.
  if (spells(ext, "js") || spells(ext, "mjs") || spells(ext, "jsx")) return SourceType{Language::JavaScript, true, true};
  // `.cjs` and `.cts` are read as scripts, so `import` and `export` are judged by other rules
  // there and strict mode is off at the start.
  if (spells(ext, "cjs")) return SourceType{Language::JavaScript, false, true};
  if (spells(ext, "ts"))
    return SourceType{ends(".d.ts") ? Language::TypeScriptDeclaration : Language::TypeScript, true, false};
  if (spells(ext, "mts"))
    return SourceType{ends(".d.mts") ? Language::TypeScriptDeclaration : Language::TypeScript, true, false};
  if (spells(ext, "cts"))
    return SourceType{ends(".d.cts") ? Language::TypeScriptDeclaration : Language::TypeScript, false, false};
  if (spells(ext, "tsx")) return SourceType{Language::TypeScript, true, true};
  return bad_ext();
}

std::string Diagnostic::debug() const {
  const char* sev = severity == Severity::Error ? "Error" : severity == Severity::Warning ? "Warning" : "Advice";
  // Gives a text such as: Diagnostic { message: "x", span: 3..5, severity: Error, help: None }
  std::string out = fmt::format("Diagnostic {{ message: \"{}\", span: {}..{}, severity: {}", message, span.start,
                                span.end, sev);
  if (!help.empty()) out += fmt::format(", help: \"{}\"", help);
  else out += ", help: None";
  out += " }";
  return out;
}

namespace {
// A comment list done with on this thread (see reuse_comments), for the next parse.
thread_local std::vector<Comment> t_spare_comments;
// 16 MiB. A larger list is freed and not kept for as long as the thread lives.
constexpr std::size_t kSpareCommentsBytes = std::size_t(16) << 20;
}  // namespace

void reuse_comments(std::vector<Comment>&& done) noexcept {
  // The larger of two lists is the one kept. After the swap the old spare is in `done` and goes
  // away with the caller's vector. clear() leaves the capacity, which is what is being saved.
  if (done.capacity() <= t_spare_comments.capacity() || done.capacity() * sizeof(Comment) > kSpareCommentsBytes)
    return;
  done.clear();
  t_spare_comments.swap(done);
}

ParseResult parse(Arena& arena, std::string_view source, SourceType type, ParseOptions options) {
  ParseResult out;
  // Offsets have 32 bits. The limit stays a little below the largest value, so ends of tokens do
  // not overflow and UINT32_MAX remains free as the offset that matches no statement.
  if (source.size() > 0xFFFFFFF0u) {
    out.program = make_node(arena, Kind::Program);
    out.panicked = true;
    out.diagnostics.push_back(Diagnostic{"Source text is too large", {0, 0}, Severity::Error, {}});
    return out;
  }
  // About one comment in every few hundred bytes of code: room for them up front spares the copies.
  const std::size_t room = source.size() / 256 + 8;
  // For 1 MiB of source the estimate is 1048576 / 256 + 8 = 4104 comments. The spare list is taken
  // by a swap, so the thread has none until reuse_comments() gives one back.
  if (t_spare_comments.capacity() >= room) {
    out.comments.swap(t_spare_comments);
    out.comments.clear();
  } else {
    out.comments.reserve(room);
  }
  // The parser keeps references to the arena and to `out`. The tree lives in the arena, so the
  // result must not be used after that is gone.
  Parser p(arena, source, type, options, out);
  out.program = p.parse_program();
  for (const auto& d : out.diagnostics) (void)d;
  return out;
}

std::pair<std::uint32_t, std::uint32_t> line_column(std::string_view source, std::uint32_t offset) {
  std::uint32_t line = 1, col = 1;
  for (std::uint32_t i = 0; i < offset && i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return {line, col};
}

}  // namespace vornel::js
