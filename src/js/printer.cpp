/*
 * Turns a syntax tree back into source text, indented or minified, by one recursive walk that
 * appends to a single growing buffer. print builds a Printer, whose run goes through the
 * statements; the statement, expression, pattern and type emitters switch on the node kind and
 * call one another for the children. tok puts a space between tokens that would fuse, and expr
 * puts parentheses around an operand that binds more loosely than its place allows. Comments are
 * not in the tree: statement and member positions move a cursor through the sorted comment list,
 * so it relies on nodes coming in source order. When mappings are asked for, mark remembers a node
 * and the next token written records the output offset for it.
 */
#include "js/printer.hpp"

#include <algorithm>
#include <cstring>

#include "js/lexer.hpp"
#include "js/walk.hpp"
#include "platform/huge_pages.hpp"

namespace vornel::js {

namespace {

using K = Kind;

// Expression precedence levels, loosest first.
enum Prec : int {
  // A node whose level is below the minimum its place asks for is put in parentheses by expr. A
  // Sequence (0) as a call argument, where P_ASSIGN (1) is asked for, prints as `f((a, b))`.
  P_SEQ = 0,
  P_ASSIGN = 1,   // assignment, arrow, yield, spread argument
  P_COND = 2,
  // Shares its value with P_COND because it is a base and not a level: prec_of adds
  // binary_precedence to it, which puts the operators above a conditional and below P_UNARY.
  P_BIN = 2,      // binary operators: P_BIN + binary_precedence (3 .. 14)
  P_UNARY = 15,
  P_POSTFIX = 16,
  // One below P_CALL, so an argument-less `new` gets parentheses where a call-level operand is
  // asked for; otherwise a following `(` would be taken as its own argument list.
  P_NEW = 17,     // `new X` without arguments
  P_CALL = 18,    // call, member, new with arguments
  P_PRIMARY = 19,
};

constexpr bool is_id_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80 || c == '\\';
}

// Which pairs of a last printed byte and a token's first byte may fuse (see Printer::tok): a bit of
// the one table for each rule, set in the other table for the bytes that rule pairs with it. No bit
// in common: the token goes on without a space.
enum : std::uint8_t { FUSE_WORD = 1, FUSE_PLUS = 2, FUSE_MINUS = 4, FUSE_SLASH = 8, FUSE_LT = 16, FUSE_BANG = 32 };
// A coarse filter, computed at compile time and indexed by the unsigned byte value. A shared bit
// only means that the pair has to be looked at: in `a<!b` both `<` and `!` carry FUSE_LT, yet tok
// then finds no `!--` and adds no space.
struct FuseTables {
  std::uint8_t last[256] = {}, first[256] = {};
  constexpr FuseTables() {
    for (int c = 0; c < 256; ++c) {
      if (is_id_char(static_cast<unsigned char>(c))) last[c] = first[c] = FUSE_WORD;
    }
    last[int('+')] = first[int('+')] = FUSE_PLUS;
    last[int('-')] = FUSE_MINUS;
    first[int('-')] = FUSE_MINUS | FUSE_BANG;  // `--` after `-`, `<!--` after `<!`
    last[int('/')] = FUSE_SLASH;
    first[int('/')] = first[int('*')] = FUSE_SLASH;
    last[int('<')] = FUSE_LT;
    first[int('!')] = FUSE_LT;  // `<!--`
    last[int('!')] = FUSE_BANG;
  }
};
constexpr FuseTables kFuse;

// The printed text: a string whose whole capacity is in use as its size, filled up to `size()`.
// Short appends copy with fixed-size moves instead of a library call per token.
class OutBuffer {
 public:
  // Grows the storage without counting anything as printed: len_ stays, and the new bytes are
  // unwritten.
  void reserve(std::size_t n) {
    if (n > buf_.size()) grow_to(n);
  }
  char* data() { return buf_.data(); }
  std::size_t capacity() const { return buf_.size(); }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  // Reads the byte before len_, so callers test empty() first; with nothing printed the index
  // would wrap around.
  char back() const { return buf_[len_ - 1]; }
  void pop_back() { --len_; }
  char operator[](std::size_t i) const { return buf_[i]; }

  [[gnu::always_inline]] void push(char c) {
    if (len_ == buf_.size()) [[unlikely]] grow_to(len_ + 1);
    buf_[len_++] = c;
  }
  void append(std::string_view s) { append_here(s); }
  // The same, inlined where it is called (for the emitters that run once per token).
  [[gnu::always_inline]] void append_here(std::string_view s) {
    // `s` must not view this buffer itself: when the text does not fit, grow_to releases the old
    // storage before the copy below reads from it.
    const std::size_t n = s.size();
    // Compares with the room left instead of adding to len_, so a large `n` cannot overflow the
    // sum; len_ is at most the size of buf_.
    if (n > buf_.size() - len_) [[unlikely]] grow_to(len_ + n);
    char* d = buf_.data() + len_;
    const char* f = s.data();
    // Tokens are mostly short: the sizes are tried from the smallest up.
    if (n - 1 < 3) {
      // `n` is 1 to 3 here: for an empty string `n - 1` wraps to a huge value and fails this test,
      // as the later ones do. The three stores cover the cases without a branch: n = 1 writes byte
      // 0 three times, n = 2 writes bytes 0, 1, 1, and n = 3 writes 0, 1, 2.
      d[0] = f[0];
      d[n / 2] = f[n / 2];
      d[n - 1] = f[n - 1];
    } else if (n - 4 < 4) {
      // For 4 to 7 bytes, two copies of four overlap in the middle: n = 5 copies bytes 0 to 3 and
      // then 1 to 4. The next two branches do the same with 8 and 16 bytes.
      std::memcpy(d, f, 4);
      std::memcpy(d + n - 4, f + n - 4, 4);
    } else if (n - 8 < 9) {
      std::memcpy(d, f, 8);
      std::memcpy(d + n - 8, f + n - 8, 8);
    } else if (n - 17 < 16) {
      std::memcpy(d, f, 16);
      std::memcpy(d + n - 16, f + n - 16, 16);
    } else if (n) {
      // Reached with 33 bytes or more; the test of `n` keeps an empty view, whose pointer may be
      // null, away from memcpy.
      std::memcpy(d, f, n);
    }
    len_ += n;
  }
  void append(std::size_t n, char c) {
    // Mostly an indentation of a few levels: sixteen bytes are stored where there is room for
    // them (the bytes past `n` are written over later).
    if (n <= 16 && buf_.size() - len_ >= 16) [[likely]] {
      // Sixteen bytes are stored whatever `n` is, which is why the test above asks for sixteen
      // bytes of room. With n = 4 the buffer receives 16 spaces but len_ moves by 4.
      char run[16];
      std::memset(run, c, 16);
      std::memcpy(buf_.data() + len_, run, 16);
      len_ += n;
      return;
    }
    if (n > buf_.size() - len_) grow_to(len_ + n);
    std::memset(buf_.data() + len_, c, n);
    len_ += n;
  }
  [[gnu::always_inline]] OutBuffer& operator+=(char c) {
    push(c);
    return *this;
  }
  // Room for `n` more bytes at the end, written through the pointer and then counted with `wrote`.
  char* room(std::size_t n) {
    // `n` has to be an upper bound on what the caller writes, since nothing checks the writes
    // themselves. The pointer holds only until the next call that may grow the buffer.
    if (n > buf_.size() - len_) grow_to(len_ + n);
    return buf_.data() + len_;
  }
  // `end` is one past the last byte written and must come from the pointer that room returned
  // last; the distance from the start becomes the new length.
  void wrote(char* end) { len_ = static_cast<std::size_t>(end - buf_.data()); }

  // Cuts off the unwritten tail before handing the string over. The explicit move is needed
  // because returning a member would copy it.
  std::string take() {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
  }

 private:
  void grow_to(std::size_t n) {
    // Doubling keeps the total copying proportional to the output. From an empty buffer a request
    // for 1 byte gives 64; from 64, a request for 65 gives 128 and one for 500 gives 500.
    std::size_t cap = buf_.size() * 2;
    if (cap < n) cap = n;
    if (cap < 64) cap = 64;
    std::string bigger;
    // resize_and_overwrite leaves the new bytes uninitialised instead of zeroing them, and only
    // the len_ bytes printed so far are carried over.
    bigger.resize_and_overwrite(cap, [&](char* p, std::size_t) {
      if (len_) std::memcpy(p, buf_.data(), len_);
      return cap;
    });
    buf_ = std::move(bigger);
  }

  std::string buf_;  // size() is the capacity; the bytes past len_ are not yet written
  std::size_t len_ = 0;
};

bool is_legal_comment(const Comment& c) {
  std::string_view t = c.text;
  if (t.size() > 2 && t[2] == '!') return true;
  return t.find("@license") != std::string_view::npos || t.find("@preserve") != std::string_view::npos;
}
bool is_pure_comment(const Comment& c) { return c.pure; }

class Printer {
 public:
  // Holds a view of the comments and not a copy, so the list must outlive the printer. leading and
  // done step through it once from front to back and expect it in source order.
  Printer(std::span<const Comment> comments, PrintOptions opt) : comments_(comments), opt_(opt) {
    min_ = opt.minify;
  }

  std::string run(const Node* program) {
    // A first guess of the output size from the source length: a program that ends at 1000
    // reserves 1000 + 250 + 64 = 1314 bytes. The buffer still grows if that is too little.
    out_.reserve(program ? program->end + program->end / 4 + 64 : 64);
    advise_huge_pages(out_.data(), out_.capacity());
    if (program) {
      statements(program->list, program->end);
      // leading takes position 0 as "no position" and does nothing, so a program without an end
      // passes the largest offset instead, which lets the remaining comments through.
      trailing_comments(program->end == 0 ? 0xFFFFFFFFu : program->end);
    }
    if (!min_ && !out_.empty() && out_.back() != '\n') out_ += '\n';
    return out_.take();
  }

 private:
  std::span<const Comment> comments_;
  PrintOptions opt_;
  bool min_ = false;
  OutBuffer out_;
  // Counted in levels; ind turns a level into two spaces.
  int indent_ = 0;
  // Moves forward only, past comments that are printed and those that are dropped alike, so none
  // is looked at again.
  std::size_t ci_ = 0;           // next comment to consider
  std::uint32_t cursor_ = 0;     // comments before this offset are done
  // Set while the first part of a `for (;;)` head prints. expr then wraps an `in` operation,
  // because `for (var x = "a" in b;;)` would be read as a for-in head. Constructs with brackets of
  // their own switch it off inside and restore it afterwards.
  bool no_in_ = false;
  // Set by expr just before expr_inner and taken by the New case, which clears it before it prints
  // the callee.
  bool bare_new_ = false;
  bool directive_ = false;       // printing a directive (its string stays a string)        // the New printed next may leave out its empty argument list
  bool pending_ = false;         // a mapping waits for the next character
  // Source offset of the node that waits; the output offset is known only once add_mark runs.
  std::uint32_t pending_at_ = 0;
  std::string_view pending_name_;

  // ---- output ----------------------------------------------------------------------------------
  // The emitters below run once or more per token: inlined, so that a token costs no call.
  [[gnu::always_inline]] void raw(std::string_view s) {
    // Nothing here looks at the byte before, as tok does. raw and ch are for text that cannot join
    // with what was printed last.
    flush_mark();
    out_.append(s);
  }
  [[gnu::always_inline]] void ch(char c) {
    flush_mark();
    out_ += c;
  }
  // The next character written starts node `n` (for source mappings).
  void mark(const Node* n, std::string_view name = {}) {
    // A node with an empty span has no place in the source and leaves an earlier pending mark as
    // it is. Otherwise the latest mark wins: for the statement `a;`, statement, expr and ident
    // each mark before the first byte goes out, and the identifier's mark is the one recorded.
    if (!opt_.mappings || !n || n->end <= n->start) return;
    pending_ = true;
    pending_at_ = n->start;
    pending_name_ = name;
  }
  // sp, nl, ind, comma and print_comment write straight to the buffer and skip this, so a pending
  // mapping lands on the next token and not on the white space or comment before it.
  [[gnu::always_inline]] void flush_mark() {
    if (pending_) add_mark();
  }
  [[gnu::noinline]] void add_mark() {
    pending_ = false;
    auto& m = *opt_.mappings;
    auto at = static_cast<std::uint32_t>(out_.size());
    // Keeps one mapping for an output offset: a later one at the same place replaces the earlier.
    if (!m.empty() && m.back().generated == at) m.pop_back();
    // Without the source text there is nothing to compare the name with, so it is stored as
    // printed.
    if (!opt_.source) {
      m.push_back({at, pending_at_, pending_name_});
      return;
    }
    const std::string_view source = *opt_.source;
    // An offset past the end of the source gives no mapping; it also keeps the substr calls in
    // renamed within range.
    if (pending_at_ >= source.size()) return;
    // A name printed from the source's own text at that place is the source's name (mostly the
    // very bytes of the source there).
    if (pending_name_.empty() || pending_name_.data() == source.data() + pending_at_) [[likely]] {
      m.push_back({at, pending_at_, {}});
      return;
    }
    m.push_back({at, pending_at_, renamed(source, pending_at_, pending_name_)});
  }
  // The name of a mapping at `at` in `source` that prints `printed` there: none when the source
  // reads the same, else the source's own word at that place.
  [[gnu::noinline]] static std::string_view renamed(std::string_view source, std::uint32_t at,
                                                    std::string_view printed) {
    // substr stops at the end of the source, so a printed name longer than the rest simply
    // compares unequal.
    if (source.substr(at, printed.size()) == printed) return {};
    std::size_t end = at;
    // Stops at a backslash although is_id_char accepts it, so a name with an escape is cut off
    // before the escape.
    while (end < source.size() && (is_id_char(static_cast<unsigned char>(source[end])) && source[end] != '\\'))
      ++end;
    // With `counter` in the source and `a` printed, the first byte differs, the scan runs to the
    // end of the word, and the mapping gets the name `counter`.
    return source.substr(at, end - at);
  }
  // Appends a token, separating it from the previous one where they would fuse.
  void tok(std::string_view s) {
    // Nothing is written for an empty token, and the check is needed before `s[0]` is read below.
    // A pending mark stays pending.
    if (s.empty()) return;
    if (!out_.empty()) {
      unsigned char last = static_cast<unsigned char>(out_.back());
      unsigned char first = static_cast<unsigned char>(s[0]);
      // The table lookup rejects the common case cheaply; the exact rules follow. Minified, `a +
      // +b` becomes `a+ +b`, as `++` would be another operator. For `x<!--y`, the `--` arrives
      // after `!` with `<` before it, and the output is `x<! --y`, since `<!--` opens a comment in
      // scripts.
      if ((kFuse.last[last] & kFuse.first[first]) &&
          ((is_id_char(last) && is_id_char(first)) || (last == '+' && first == '+') ||
          (last == '-' && first == '-') || (last == '/' && (first == '/' || first == '*')) ||
          (last == '<' && s.size() >= 3 && s.substr(0, 3) == "!--") ||
          (last == '!' && s.size() >= 2 && s[0] == '-' && s[1] == '-' && out_.size() >= 2 &&
           out_[out_.size() - 2] == '<')))
        out_ += ' ';
    }
    // Comes after the separating space, so that the mapping points at the token itself.
    flush_mark();
    out_.append_here(s);
  }
  // For spaces that are there for looks. Where the grammar needs one, callers write it with ch('
  // ') or inside a token, because this prints nothing when minified.
  void sp() {
    if (!min_) out_ += ' ';
  }
  void nl() {
    if (!min_) out_ += '\n';
  }
  // Indentation stops growing past kMaxIndent levels: deeper code keeps that column, so the output
  // of deeply nested input stays proportional to its size.
  static constexpr int kMaxIndent = 64;
  // Two spaces a level, so a line starts at column 128 at the furthest.
  void ind() {
    if (!min_) out_.append(static_cast<std::size_t>(indent_ < kMaxIndent ? indent_ : kMaxIndent) * 2, ' ');
  }
  void comma() {
    out_ += ',';
    sp();
  }  // The items of a list with a comma between each two, each written by `each`.
  template <class Each> void comma_list(const NodeList& list, Each&& each) {
    bool first = true;
    for (const Node* n : list) {
      if (!first) comma();
      first = false;
      each(n);
    }
  }
  void types(const NodeList& list) {
    comma_list(list, [&](const Node* t) { type(t); });
  }
  // Array literals and array patterns: a hole keeps its place, and a trailing hole its comma.
  template <class Each> void elements(const NodeList& list, Each&& each) {
    ch('[');
    bool first = true;
    for (std::uint32_t i = 0; i < list.size; ++i) {
      const Node* e = list[i];
      if (!first) comma();
      first = false;
      // A hole prints nothing between its commas: a, Hole, b gives `[a, , b]`. JavaScript ignores
      // one trailing comma, so a final hole needs a second one: a, Hole gives `[a, ,]`, where `[a,
      // ]` would have length 1.
      if (e->kind == K::Hole) {
        if (i + 1 == list.size) ch(',');
        continue;
      }
      each(e);
    }
    ch(']');
  }


  // ---- comments --------------------------------------------------------------------------------
  void print_comment(const Comment& c) {
    if (min_ && !is_legal_comment(c)) return;
    if (!opt_.comments) return;
    if (is_pure_comment(c)) return;  // re-emitted at its call
    if (!min_) ind();
    out_.append(c.text);
    // A line comment needs its line break even when minified, or it would swallow the code after
    // it. A minified block comment does without.
    if (!c.block || !min_) out_ += '\n';
  }
  void leading(std::uint32_t pos) {
    // Position 0 marks a node with no place in the source, for instance one that a pass has made;
    // the comments then wait for the next node that has a position.
    if (pos == 0) return;
    // Takes the comments that end at or before `pos`. Those that start before cursor_ lie inside
    // something already printed and are passed over in silence, which is what happens to a comment
    // in the middle of an expression.
    while (ci_ < comments_.size() && comments_[ci_].end <= pos) {
      if (comments_[ci_].start >= cursor_) print_comment(comments_[ci_]);
      ++ci_;
    }
  }
  void done(std::uint32_t end) {
    // The cursor never moves back, so a node that was moved here from earlier in the source cannot
    // bring old comments up again.
    if (end > cursor_) cursor_ = end;
    while (ci_ < comments_.size() && comments_[ci_].start < cursor_) ++ci_;
  }
  void trailing_comments(std::uint32_t end) { leading(end); }

  // ---- statements ------------------------------------------------------------------------------
  void statements(const NodeList& list, std::uint32_t end) {
    for (const Node* s : list) statement(s);
    // comments before the closing brace
    if (end) leading(end);
  }

  void statement(const Node* s) {
    // Comments take lines of their own, so they go out before the indentation. The mark follows
    // the indentation, and done comes last so that comments inside this statement are not printed
    // before the next one.
    leading(s->start);
    if (min_ && s->kind == K::Empty) {
      // keep empty statements as `;`
    }
    ind();
    mark(s);
    stmt_inline(s);
    nl();
    done(s->end);
  }

  void block(const Node* b) {
    ch('{');
    if (b->list.empty()) {
      leading_inside(b);
      ch('}');
      return;
    }
    nl();
    ++indent_;
    // `end - 1` is the offset of the closing brace, so comments between the last statement and the
    // brace still print inside the block. A block without a position passes 0, which skips them.
    statements(b->list, b->end ? b->end - 1 : 0);
    --indent_;
    ind();
    close_after(b->list[b->list.size - 1]);
  }
  // The "}" after statement `last`: minified, the semicolon that ends `last` goes (a "}" ends a
  // statement as well).
  void close_after(const Node* last) {
    // Minified, `{return a;}` ends as `{return a}`. In `{while(x);}` the semicolon is the loop's
    // empty body and has to stay, which is why the last byte alone does not decide.
    if (min_ && !out_.empty() && out_.back() == ';' && ends_with_own_semicolon(last)) out_.pop_back();
    ch('}');
  }
  // Whether the printed statement ends with a semicolon of its own (not with an empty statement
  // that is a body, nor with a block).
  static bool ends_with_own_semicolon(const Node* s) {
    // Follows the statement to the part that prints last: the else branch if there is one,
    // otherwise the body. An empty body ends the walk at K::Empty with false.
    while (true) {
      switch (s->kind) {
        case K::ExprStmt: case K::VarDecl: case K::Return: case K::Throw: case K::Break: case K::Continue:
        case K::Debugger: case K::DoWhile: case K::Import: case K::ExportAll: case K::PropertyDef:
          return true;
        case K::ExportNamed:
          if (!s->a) return true;
          s = s->a;
          break;
        // An exported declaration ends with its brace; an exported expression has been given a `;`
        // by stmt_inline.
        case K::ExportDefault:
          return !((s->a->kind == K::Function || s->a->kind == K::Class) && !s->a->has(F_EXPRESSION)) &&
                 s->a->kind != K::TSInterface;
        case K::If: s = s->c ? s->c : s->b; break;
        case K::Labeled: case K::While: case K::With: s = s->b; break;
        case K::For: case K::ForIn: case K::ForOf: s = s->d; break;
        // Kinds that are not listed keep their semicolon, which costs a byte but cannot change the
        // meaning. A type alias is one of them.
        default: return false;
      }
    }
  }
  void leading_inside(const Node* b) {
    if (b->end == 0 || min_) return;
    bool any = false;
    while (ci_ < comments_.size() && comments_[ci_].end <= b->end - 1) {
      // Pure comments are left out of the test because print_comment would print nothing for them,
      // and the block would be opened up for an empty line.
      if (comments_[ci_].start >= cursor_ && comments_[ci_].start > b->start && !is_pure_comment(comments_[ci_])) {
        if (!any) {
          nl();
          any = true;
          ++indent_;
        }
        print_comment(comments_[ci_]);
      }
      ++ci_;
    }
    // The closing brace gets its own indented line only when a comment was found; otherwise the
    // block stays `{}`.
    if (any) {
      --indent_;
      ind();
    }
  }

  // A statement used as the body of if/for/while/labels.
  // `if (…)`, `while (…)`, `switch (…)`, `with (…)`: a keyword and its parenthesised expression.
  void keyword_paren(std::string_view keyword, const Node* e) {
    tok(keyword);
    sp();
    ch('(');
    expr(e, P_SEQ);
    ch(')');
  }

  void body(const Node* s) {
    if (s->kind == K::Block) {
      sp();
      block(s);
    } else {
      // Minified, no space is written in front of the body. After `)` none is needed, and after
      // `else` the body's first tok adds one if a word follows: `else x`, but `else(x)`.
      if (min_) {
        if (s->kind == K::Empty) {
          ch(';');
          return;
        }
      } else {
        ch(' ');
      }
      mark(s);
      stmt_inline(s);
    }
  }

  void stmt_inline(const Node* s) {
    switch (s->kind) {
      case K::ExprStmt: {
        const Node* e = s->a;
        // Stays on while the expression prints, so that minified_string does not turn `"use
        // strict"` into a template literal, which would no longer be a directive.
        directive_ = s->has(F_DIRECTIVE);
        // An expression that begins with `{`, `function`, `class` or a `let` with more behind it
        // would be read as a block or a declaration at the start of a statement.
        if (starts_unsafe(e, true)) {
          ch('(');
          expr(e, P_SEQ);
          ch(')');
        } else {
          expr(e, P_SEQ);
        }
        directive_ = false;
        ch(';');
        return;
      }
      case K::Block: block(s); return;
      case K::Empty: ch(';'); return;
      case K::Debugger: tok("debugger"); ch(';'); return;
      case K::With:
        keyword_paren("with", s->a);
        body(s->b);
        return;
      case K::Return:
      case K::Throw:
        tok(s->kind == K::Return ? "return" : "throw");
        if (s->a) {
          // Minified, the space goes when punctuation follows: `return"x"` and `return[a]`, but
          // `return a`.
          if (!min_ || !starts_with_punct(s->a)) ch(' ');
          expr(s->a, P_SEQ);
        }
        ch(';');
        return;
      case K::Labeled:
        ident(s->a);
        ch(':');
        if (s->b->kind == K::Empty) {
          ch(';');
          return;
        }
        sp();
        stmt_inline(s->b);
        return;
      case K::Break:
      case K::Continue:
        tok(s->kind == K::Break ? "break" : "continue");
        if (s->a) {
          ch(' ');
          ident(s->a);
        }
        ch(';');
        return;
      case K::If: {
        keyword_paren("if", s->a);
        const Node* cons = s->b;
        // With an else to print, the inner `if (b) x;` would take it for itself, so braces are put
        // around the inner statement. Without an else there is nothing to take and body prints it
        // as it is.
        if (s->c && cons->kind != K::Block && ends_with_dangling_if(cons)) {
          // `if (a) if (b) x; else y` must keep the else with the outer if
          sp();
          ch('{');
          nl();
          ++indent_;
          statement(cons);
          --indent_;
          ind();
          ch('}');
        } else {
          body(cons);
        }
        if (s->c) {
          // The second half repeats the test that led to the braces above, so that both ways of
          // ending in `}` put the else on the same line.
          if (cons->kind == K::Block || (s->c && ends_with_dangling_if(cons))) {
            sp();
          } else {
            nl();
            ind();
          }
          tok("else");
          // Printed on the same line and at the same level, so a long `else if` chain does not
          // wander to the right.
          if (s->c->kind == K::If) {
            ch(' ');
            stmt_inline(s->c);
          } else {
            body(s->c);
          }
        }
        return;
      }
      case K::Switch:
        keyword_paren("switch", s->a);
        sp();
        ch('{');
        nl();
        ++indent_;
        for (const Node* c : s->list) {
          leading(c->start);
          ind();
          if (c->a) {
            tok("case");
            if (!min_ || !starts_with_punct(c->a)) ch(' ');
            expr(c->a, P_SEQ);
          } else {
            tok("default");
          }
          ch(':');
          if (c->list.size == 1 && c->list[0]->kind == K::Block) {
            sp();
            block(c->list[0]);
            nl();
            // The block was printed directly and not through statement, so the cursor has to be
            // moved past it here.
            done(c->list[0]->end);
          } else {
            nl();
            ++indent_;
            // The end is passed as 0, so comments after the last statement of the case are not
            // printed here.
            statements(c->list, 0);
            --indent_;
          }
          done(c->end);
        }
        --indent_;
        ind();
        // The last statement of the last case is what stands before the brace, and its semicolon
        // may go when minified. A last case without statements ends in `:` and leaves nothing to
        // drop.
        if (!s->list.empty() && !s->list[s->list.size - 1]->list.empty())
          close_after(s->list[s->list.size - 1]->list[s->list[s->list.size - 1]->list.size - 1]);
        else
          ch('}');
        return;
      case K::Try:
        tok("try");
        sp();
        block(s->a);
        if (s->b) {
          sp();
          tok("catch");
          if (s->b->a) {
            sp();
            ch('(');
            pattern(s->b->a);
            ch(')');
          }
          sp();
          block(s->b->b);
        }
        if (s->c) {
          sp();
          tok("finally");
          sp();
          block(s->c);
        }
        return;
      case K::While:
        keyword_paren("while", s->a);
        body(s->b);
        return;
      case K::DoWhile:
        tok("do");
        if (s->a->kind == K::Block) {
          sp();
          block(s->a);
          sp();
        } else {
          // The space is needed even when minified, to part `do` from a body that starts with a
          // word. The one after the body is not, since `while` goes through tok.
          ch(' ');
          stmt_inline(s->a);
          if (!min_) ch(' ');
        }
        keyword_paren("while", s->b);
        ch(';');
        return;
      case K::For:
        tok("for");
        sp();
        ch('(');
        if (s->a) {
          no_in_ = true;
          if (s->a->kind == K::VarDecl) var_decl(s->a);
          else if (starts_with_let(s->a)) {
            // A head that starts with `let` would be read as a declaration, as in `for (let[0] =
            // 1;;)`; the parentheses keep it an expression.
            ch('(');
            expr(s->a, P_SEQ);
            ch(')');
          } else expr(s->a, P_SEQ);
          no_in_ = false;
        }
        ch(';');
        if (s->b) {
          sp();
          expr(s->b, P_SEQ);
        }
        ch(';');
        if (s->c) {
          sp();
          expr(s->c, P_SEQ);
        }
        ch(')');
        body(s->d);
        return;
      case K::ForIn:
      case K::ForOf:
        tok("for");
        if (s->has(F_AWAIT)) tok(" await");
        sp();
        ch('(');
        if (s->a->kind == K::VarDecl) var_decl(s->a);
        else if (s->kind == K::ForOf && (starts_with_let(s->a) || is_async_ident(s->a))) {
          // The grammar does not allow `for (async of` or a for-of target that begins with `let`,
          // so such a target goes in parentheses.
          ch('(');
          pattern(s->a);
          ch(')');
        } else if (s->kind == K::ForIn && starts_with_let(s->a)) {
          ch('(');
          pattern(s->a);
          ch(')');
        } else pattern(s->a);
        ch(' ');
        tok(s->kind == K::ForIn ? "in" : "of");
        ch(' ');
        // for-of takes a single assignment expression on the right, so a Sequence there gets
        // parentheses; for-in accepts a comma expression as it is.
        expr(s->b, s->kind == K::ForOf ? P_ASSIGN : P_SEQ);
        ch(')');
        body(s->d);
        return;
      case K::VarDecl:
        var_decl(s);
        ch(';');
        return;
      case K::Function:
        function(s, true);
        return;
      case K::Class:
        klass(s);
        return;
      case K::Import: import(s); return;
      case K::ExportNamed: export_named(s); return;
      case K::ExportDefault:
        tok("export default");
        // F_EXPRESSION tells a function or class expression from a declaration. A declaration goes
        // out bare and without a semicolon; an expression falls through to the code below, which
        // adds both the parentheses and the `;`.
        if ((s->a->kind == K::Function || s->a->kind == K::Class) && !s->a->has(F_EXPRESSION)) {
          ch(' ');
          if (s->a->kind == K::Function) function(s->a, true);
          else klass(s->a);
          return;
        }
        if (s->a->kind == K::TSInterface) {
          ch(' ');
          stmt_inline(s->a);
          return;
        }
        if (!min_ || !starts_with_punct(s->a)) ch(' ');
        // A function or class expression would be read back as a declaration without the
        // parentheses, and a Sequence is not allowed bare after `export default`.
        if (starts_unsafe(s->a, false) || s->a->kind == K::Sequence || s->a->kind == K::Function ||
            s->a->kind == K::Class) {
          ch('(');
          expr(s->a, P_SEQ);
          ch(')');
        } else {
          expr(s->a, P_ASSIGN);
        }
        ch(';');
        return;
      case K::ExportAll:
        tok("export");
        if (s->has(F_TYPE_ONLY)) tok(" type");
        sp();
        ch('*');
        if (s->a) {
          tok(" as ");
          module_name(s->a);
        }
        from_source(s);
        ch(';');
        return;
      default:
        // The TypeScript kinds are handled there; a kind that is unknown there as well is printed
        // as an expression.
        ts_statement(s);
        return;
    }
  }

  // Tells whether an `else` printed right after this statement would attach to an `if` inside it.
  // `while (x) if (y) z;` gives true through the loop body, and `if (a) b; else if (c) d;` gives
  // true through the else branch. A block ends the walk with false.
  static bool ends_with_dangling_if(const Node* s) {
    while (true) {
      switch (s->kind) {
        case K::If:
          if (!s->c) return true;
          s = s->c;
          break;
        case K::Labeled: s = s->b; break;
        case K::While: case K::With: s = s->b; break;
        case K::For: case K::ForIn: case K::ForOf: s = s->d; break;
        default: return false;
      }
    }
  }

  // Writes no semicolon, because the heads of for loops use it as well as statements do.
  void var_decl(const Node* d) {
    if (d->has(F_DECLARE)) tok("declare ");
    switch (d->op_as<VarKind>()) {
      case VarKind::Var: tok("var"); break;
      case VarKind::Let: tok("let"); break;
      case VarKind::Const: tok("const"); break;
      case VarKind::Using: tok("using"); break;
      case VarKind::AwaitUsing: tok("await using"); break;
    }
    bool first = true;
    for (const Node* v : d->list) {
      // The first declarator needs a space after the keyword unless minified code goes on with a
      // bracket: `let[a]=b`, `var{a}=b`.
      if (!first) comma();
      else if (!min_ || !starts_with_punct(v->a)) ch(' ');
      first = false;
      pattern(v->a);
      if (v->has(F_DEFINITE)) ch('!');
      if (v->a->kind == K::Identifier && v->a->d) {
        // type printed by pattern()
      }
      if (v->b) {
        sp();
        ch('=');
        sp();
        // At P_ASSIGN a Sequence gets parentheses; bare, its comma would start the next
        // declarator.
        expr(v->b, P_ASSIGN);
      }
    }
  }

  void import(const Node* s) {
    tok("import");
    if (s->has(F_TYPE_ONLY)) tok(" type");
    bool any = false;
    if (s->a) {
      ch(' ');
      ident(s->a);
      any = true;
    }
    if (!s->list.empty()) {
      if (any) comma();
      else sp();
      // A namespace import is recognised by the first entry of the list, and nothing after that
      // entry is printed.
      if (s->list[0]->kind == K::ImportNamespace) {
        ch('*');
        tok(" as ");
        ident(s->list[0]->a);
      } else {
        ch('{');
        sp();
        specifiers(s->list);
        sp();
        ch('}');
      }
      any = true;
    } else if (s->a == nullptr && s->has(F_TYPE_ONLY)) {
      sp();
      // `import type {} from "x"` keeps its empty braces: with neither a default name nor a list,
      // no clause would be left for `type` to belong to.
      tok("{}");
      any = true;
    }
    if (any) {
      // An import without a clause, `import "x"`, has no `from`. Minified, tok adds the space only
      // after a word: `import a from"x"`, but `import{a}from"x"`.
      sp();
      tok("from");
    }
    sp();
    string(s->b);
    attributes(s->c);
    ch(';');
  }

  // ` from "source" with { ... }` of a re-export.
  void from_source(const Node* s) {
    sp();
    tok("from");
    sp();
    string(s->b);
    attributes(s->c);
  }

  void attributes(const Node* a) {
    if (!a) return;
    sp();
    // The first attribute's op decides between the two keywords for the whole clause; an empty
    // list prints `with`.
    tok(a->list.size && a->list[0]->op == 1 ? "assert" : "with");
    sp();
    ch('{');
    sp();
    bool first = true;
    for (const Node* at : a->list) {
      if (!first) comma();
      first = false;
      if (at->a->kind == K::String) string(at->a);
      else ident(at->a);
      ch(':');
      sp();
      string(at->b);
    }
    sp();
    ch('}');
  }

  void module_name(const Node* n) {
    if (n->kind == K::String) string(n);
    else ident(n);
  }

  void export_named(const Node* s) {
    tok("export");
    if (s->a) {
      ch(' ');
      const Node* d = s->a;
      if (d->kind == K::Class && d->has(F_HAS_DECORATORS)) {
        // decorators before `export` are printed after it
      }
      stmt_inline(d);
      return;
    }
    if (s->has(F_TYPE_ONLY)) tok(" type");
    sp();
    ch('{');
    if (!s->list.empty()) sp();
    specifiers(s->list);
    if (!s->list.empty()) sp();
    ch('}');
    if (s->b) from_source(s);
    ch(';');
  }
  static bool same_name(const Node* a, const Node* b) {
    // The kinds have to agree too: the string "a" and the identifier a have different text anyway,
    // and equal text under different kinds still counts as a rename.
    return a->kind == b->kind && a->text == b->text;
  }
  // `type a as b, c` of an import or export; the local name of an import is always an identifier.
  void specifiers(const NodeList& list) {
    comma_list(list, [&](const Node* e) {
      if (e->has(F_TYPE_ONLY)) tok("type ");
      module_name(e->a);
      // Both sides may be the same node or two equal ones when nothing is renamed; in either case
      // the name is printed once.
      if (e->b && e->b != e->a && !same_name(e->a, e->b)) {
        tok(" as ");
        module_name(e->b);
      }
    });
  }

  // ---- functions and classes ---------------------------------------------------------------------
  void function(const Node* f, bool with_keyword) {
    if (f->has(F_DECLARE)) tok("declare ");
    if (f->has(F_ASYNC)) tok("async ");
    if (with_keyword) tok("function");
    if (f->has(F_GENERATOR)) ch('*');
    if (f->a) {
      // A generator's `*` already separates the keyword from the name, so minified it is
      // `function*f`, while `function f` needs its space.
      if (!f->has(F_GENERATOR)) ch(' ');
      else sp();
      ident(f->a);
    }
    function_rest(f);
  }
  void function_rest(const Node* f) {
    signature(f);
    // Overloads, `declare` functions and abstract methods have no body and end in a semicolon.
    // Methods of classes and objects come through here as well.
    if (f->d) {
      sp();
      block(f->d);
    } else {
      ch(';');
    }
  }
  void params(const NodeList& list) {
    ch('(');
    comma_list(list, [&](const Node* p) { pattern(p); });
    ch(')');
  }

  void decorators(const Node* ds) {
    if (!ds) return;
    for (const Node* d : ds->list) {
      // The space after a decorator is written even when minified, since the next thing may be a
      // word such as `class`. An expression looser than a call gets parentheses after the `@`.
      ch('@');
      expr(d->a, P_CALL);
      ch(' ');
    }
  }

  void klass(const Node* c) {
    // The class node has too few fields for its extra parts, so `d` points to a helper node: its
    // `c` holds the decorators, its `a` the type arguments of the superclass, and its list the
    // `implements` types.
    if (c->has(F_HAS_DECORATORS) && c->d) decorators(c->d->c);
    if (c->has(F_DECLARE)) tok("declare ");
    if (c->has(F_ABSTRACT)) tok("abstract ");
    tok("class");
    if (c->a) {
      ch(' ');
      ident(c->a);
    }
    type_params(c->b);
    if (c->c) {
      tok(" extends");
      if (!min_ || !starts_with_punct(c->c)) ch(' ');
      // The superclass is printed at call level: `extends a.b(c)` stays bare, while something like
      // a conditional gets parentheses.
      expr(c->c, P_CALL);
      if (c->d && c->d->a) type_args(c->d->a);
    }
    if (c->d && !c->d->list.empty()) {
      tok(" implements ");
      types(c->d->list);
    }
    sp();
    ch('{');
    if (c->list.empty()) {
      ch('}');
      return;
    }
    nl();
    ++indent_;
    for (const Node* m : c->list) {
      leading(m->start);
      ind();
      member(m);
      nl();
      done(m->end);
    }
    // Prints comments between the last member and the closing brace, whose offset is `end - 1`.
    if (c->end) leading(c->end - 1);
    --indent_;
    ind();
    close_after(c->list[c->list.size - 1]);
  }

  void modifiers(const Node* m) {
    // The order is fixed here and does not follow the source. TypeScript wants accessibility
    // before `static`, and `static` before `readonly`.
    if (m->has(F_HAS_DECORATORS)) decorators(m->d);
    if (m->has(F_DECLARE)) tok("declare ");
    if (m->has(F_PUBLIC)) tok("public ");
    if (m->has(F_PRIVATE)) tok("private ");
    if (m->has(F_PROTECTED)) tok("protected ");
    if (m->has(F_STATIC)) tok("static ");
    if (m->has(F_ABSTRACT)) tok("abstract ");
    if (m->has(F_OVERRIDE)) tok("override ");
    if (m->has(F_READONLY)) tok("readonly ");
    if (m->has(F_ACCESSOR)) tok("accessor ");
  }

  void member(const Node* m) {
    switch (m->kind) {
      case K::Method: {
        // the method's Function carries async/generator; accessibility bits are on the Method
        modifiers(m);
        // Signature and body are on the inner Function, while the name and the modifiers are on
        // the Method itself.
        const Node* f = m->b;
        if (f->has(F_ASYNC)) tok("async ");
        if (m->op_as<MethodKind>() == MethodKind::Get) tok("get ");
        if (m->op_as<MethodKind>() == MethodKind::Set) tok("set ");
        if (f->has(F_GENERATOR)) ch('*');
        key(m->a, m->has(F_COMPUTED));
        if (m->has(F_OPTIONAL)) ch('?');
        function_rest(f);
        return;
      }
      case K::PropertyDef:
        modifiers(m);
        key(m->a, m->has(F_COMPUTED));
        if (m->has(F_OPTIONAL)) ch('?');
        if (m->has(F_DEFINITE)) ch('!');
        annotation(m->c);
        if (m->b) {
          sp();
          ch('=');
          sp();
          expr(m->b, P_ASSIGN);
        }
        ch(';');
        return;
      case K::StaticBlock:
        tok("static");
        sp();
        // A static block keeps its statements in its own list and not in a Block node, hence
        // block_like in place of block.
        block_like(m->list, m);
        return;
      case K::TSIndexSig:
        if (m->has(F_STATIC)) tok("static ");
        if (m->has(F_READONLY)) tok("readonly ");
        index_sig(m);
        ch(';');
        return;
      default:
        return;
    }
  }
  void block_like(const NodeList& list, const Node* owner) {
    ch('{');
    if (list.empty()) {
      ch('}');
      return;
    }
    nl();
    ++indent_;
    statements(list, owner->end ? owner->end - 1 : 0);
    --indent_;
    ind();
    close_after(list[list.size - 1]);
  }

  void key(const Node* k, bool computed) {
    // Brackets end the expression, so P_ASSIGN is enough to keep a comma expression in parentheses
    // inside them.
    if (computed) {
      ch('[');
      expr(k, P_ASSIGN);
      ch(']');
      return;
    }
    switch (k->kind) {
      case K::Identifier: tok(k->text); return;
      case K::PrivateName: ch_tok('#', k->text); return;
      case K::String: string(k); return;
      case K::Number: case K::BigInt: tok(k->text); return;
      default: expr(k, P_ASSIGN); return;
    }
  }
  // A token of one character and the text after it: only the character can fuse.
  void ch_tok(char c, std::string_view t) {
    // `#` has no bit in the fuse tables, so no space is added before it. The text after it goes
    // straight to the buffer, where a second tok would not split it off either but would repeat
    // the lookup.
    tok(std::string_view(&c, 1));
    out_.append(t);
  }

  // ---- patterns ------------------------------------------------------------------------------------
  void pattern(const Node* p) {
    // Names, object and array patterns and rest elements carry their type annotation in `d`, and
    // it is printed after the pattern.
    switch (p->kind) {
      case K::Identifier:
        ident(p);
        if (p->has(F_OPTIONAL)) ch('?');
        annotation(p->d);
        return;
      case K::ArrayPattern: {
        elements(p->list, [&](const Node* e) { pattern(e); });
        annotation(p->d);
        return;
      }
      case K::ObjectPattern: {
        ch('{');
        if (!p->list.empty()) sp();
        bool first = true;
        for (const Node* e : p->list) {
          if (!first) comma();
          first = false;
          if (e->kind == K::Rest) {
            pattern(e);
            continue;
          }
          property_pattern(e);
        }
        if (!p->list.empty()) sp();
        ch('}');
        annotation(p->d);
        return;
      }
      case K::AssignPattern:
        pattern(p->a);
        sp();
        ch('=');
        sp();
        expr(p->b, P_ASSIGN);
        return;
      case K::Rest:
        tok("...");
        pattern(p->a);
        annotation(p->d);
        return;
      // Here `d` holds decorators, unlike in the other patterns. Any type or default value belongs
      // to the inner pattern in `a`.
      case K::Param:
        if (p->has(F_HAS_DECORATORS)) decorators(p->d);
        if (p->has(F_PUBLIC)) tok("public ");
        if (p->has(F_PRIVATE)) tok("private ");
        if (p->has(F_PROTECTED)) tok("protected ");
        if (p->has(F_OVERRIDE)) tok("override ");
        if (p->has(F_READONLY)) tok("readonly ");
        pattern(p->a);
        return;
      default:
        // expression targets (member expressions, parenthesised targets, ...)
        expr(p, P_CALL);
        return;
    }
  }
  void property_pattern(const Node* e) {
    // Shorthand prints the value side alone, which holds the name and, in `{ a = 1 }`, the default
    // too. The key is not consulted, so a key that differs from the value would be lost while the
    // flag is set.
    if (e->has(F_SHORTHAND)) {
      if (e->b->kind == K::AssignPattern) {
        pattern(e->b);
      } else {
        pattern(e->b);
      }
      return;
    }
    key(e->a, e->has(F_COMPUTED));
    ch(':');
    sp();
    pattern(e->b);
  }
  void annotation(const Node* t) {
    if (!t) return;
    ch(':');
    sp();
    type(t);
  }

  // ---- expressions ------------------------------------------------------------------------------------
  void ident(const Node* n) {
    // The name goes with the mark so that renamed can tell whether the source has another name at
    // this place.
    mark(n, n->text);
    tok(n->text);
  }

  // `value`: a string used as a value (a template literal may stand for it), not a key, a module
  // name or a directive.
  void string(const Node* n, bool value = false) {
    std::string_view r = n->text;
    // The text is the literal as written, quotes included, so a usable one has at least two bytes.
    if (min_ && r.size() >= 2) {
      minified_string(r, value && !directive_);
      return;
    }
    if (r.size() < 2 || r[0] == '"') {
      tok(r);
      return;
    }
    // Re-quote a single-quoted literal: escapes stay as written. A double quote is the first byte,
    // which fuses with nothing before it.
    flush_mark();
    // Twice the length is enough: the worst case is an inner `"`, one byte that becomes the two
    // bytes `\"`.
    char* w = out_.room(r.size() * 2);
    *w++ = '"';
    for (std::size_t i = 1; i + 1 < r.size(); ++i) {
      char c = r[i];
      // An escape is taken as a pair, so the second half of `\\` is not mistaken for the start of
      // another one. `'it\'s "x"'` becomes `"it's \"x\""`: the single quote loses its backslash
      // and the double quotes gain one.
      if (c == '\\' && i + 2 < r.size()) {
        if (r[i + 1] == '\'') {
          *w++ = '\'';
        } else {
          *w++ = c;
          *w++ = r[i + 1];
        }
        ++i;
      } else if (c == '"') {
        *w++ = '\\';
        *w++ = '"';
      } else {
        *w++ = c;
      }
    }
    *w++ = '"';
    out_.wrote(w);
  }

  // A string literal written the shortest way: in whichever quotes need fewer escapes (double
  // quotes on a tie), or as a template literal where line feeds can then stand as they are; tabs
  // stand as they are in any. Other escapes stay as written.
  void minified_string(std::string_view r, bool template_ok) {
    std::size_t doubles = 0, singles = 0, backticks = 0, dollar_braces = 0, line_feeds = 0, tabs = 0;
    // Legacy octal escapes are not allowed in a template.
    for (std::size_t i = 1; i + 1 < r.size(); ++i) {
      char c = r[i];
      if (c == '\\') {
        // Steps onto the escaped character, so the counts cover a quote whether it was escaped in
        // the source or not; the writer below decides afresh which ones need a backslash.
        char e = r[++i];
        if (e == 'n') ++line_feeds;
        else if (e == 't') ++tabs;
        else if (e == '"') ++doubles;
        else if (e == '\'') ++singles;
        else if (e == '`') ++backticks;
        else if ((e >= '1' && e <= '9') || (e == '0' && i + 2 < r.size() && r[i + 1] >= '0' && r[i + 1] <= '9'))
          template_ok = false;
        continue;
      }
      doubles += c == '"';
      singles += c == '\'';
      backticks += c == '`';
      // Looking one byte ahead stays in range, because the closing quote follows the last inner
      // character.
      if (c == '$' && r[i + 1] == '{') ++dollar_braces;
    }
    // `'say "hi"'` has two double quotes and no single ones, so it keeps single quotes at a cost
    // of 0 escapes.
    char q = doubles > singles ? '\'' : '"';
    std::size_t cost = std::min(doubles, singles);
    // A template literal pays one backslash for each backtick and each `${`, and saves a byte on
    // each line feed. For `"a\nb"` that is 0 < 0 + 1, so it becomes a template with a real line
    // break. On a tie the plain quotes stay.
    if (template_ok && backticks + dollar_braces < cost + line_feeds) q = '`';
    // With the same quotes, no tab to unescape and no inner quote of that sort, the literal can go
    // out as it stands.
    if (r[0] == q && tabs == 0 && (q == '"' ? doubles : singles) == 0) {
      tok(r);
      return;
    }
    // Quotes and backticks fuse with nothing before them.
    flush_mark();
    char* w = out_.room(r.size() * 2);
    *w++ = q;
    for (std::size_t i = 1; i + 1 < r.size(); ++i) {
      char c = r[i];
      if (c == '\\' && i + 2 < r.size()) {
        char e = r[++i];
        if (e == '"' || e == '\'' || e == '`') {
          if (e == q) *w++ = '\\';
          *w++ = e;
        } else if (e == 't') {
          *w++ = '\t';
        } else if (e == 'n' && q == '`') {
          *w++ = '\n';
        } else {
          *w++ = c;
          *w++ = e;
        }
      } else {
        // A `$` needs its backslash only in front of `{`; elsewhere in a template it stands for
        // itself.
        if (c == q || (q == '`' && c == '$' && r[i + 1] == '{')) *w++ = '\\';
        *w++ = c;
      }
    }
    *w++ = q;
    out_.wrote(w);
  }

  static int prec_of(const Node* e) {
    switch (e->kind) {
      case K::Sequence: return P_SEQ;
      case K::Assign: case K::Arrow: case K::Yield: return P_ASSIGN;
      case K::Conditional: return P_COND;
      case K::Binary: return P_BIN + binary_precedence(e->op_as<Op>());
      // `as` and `satisfies` have no Op to look up, so their level is written out; left_operand
      // uses the same number and the two must agree.
      case K::TSAs: case K::TSSatisfies: return P_BIN + 8;  // like relational operators
      case K::Unary: case K::Await: case K::TSTypeAssertion: return P_UNARY;
      case K::Update: return e->has(F_PREFIX) ? P_UNARY : P_POSTFIX;
      case K::New: return e->has(F_NO_ARGS) ? P_NEW : P_CALL;
      case K::Call: case K::Member: case K::TaggedTemplate: case K::Chain: case K::ImportCall:
      case K::TSNonNull: case K::TSInstantiation: case K::MetaProperty:
        return P_CALL;
      // Functions, classes and objects count as primary here. That they may not start a statement
      // is dealt with by starts_unsafe, and a Paren node brings its own parentheses.
      default: return P_PRIMARY;
    }
  }

  void expr(const Node* e, int min_prec) {
    // Links whose left operand prints first (see `is_left_link`) are taken in a loop down the spine;
    // what follows each left operand prints on the way back, innermost link first.
    struct Open {
      const Node* e;
      bool wrap;
      bool saved_no_in;
    };
    // Left-nested input such as `a + b + c + ...` or a long call chain is one link deep per
    // operator; keeping the links on this stack saves a native stack frame for each. For (a + b) *
    // c the `*` is pushed, then the `+` with its parenthesis open, then `a` prints; unwinding adds
    // ` + b`, `)` and ` * c`.
    SpineStack<Open> open;
    for (;;) {
      mark(e);
      int p = prec_of(e);
      bool wrap = p < min_prec || (no_in_ && e->kind == K::Binary && e->op_as<Op>() == Op::In);
      bool saved = no_in_;
      if (wrap) {
        // Inside parentheses an `in` can no longer be taken for a for-in head, so the ban is
        // lifted until the closing one.
        no_in_ = false;
        ch('(');
      }
      if (!is_left_link(e->kind)) {
        // Minified, `new X()` is `new X` wherever that reads the same.
        bare_new_ = min_ && e->kind == K::New && e->list.empty() && !e->c && min_prec <= P_NEW;
        // bare_new_ has to be up to date at this point. A place that asks for more than P_NEW
        // keeps the `()`: `new X().a` would mean something else as `new X.a`.
        expr_inner(e);
        if (wrap) {
          ch(')');
          no_in_ = saved;
        }
        break;
      }
      open.push({e, wrap, saved});
      int left_prec = 0;
      // False means that the left operand is already out, so the unwinding below starts with this
      // very link.
      if (!left_operand(e, left_prec)) break;
      e = e->a;
      min_prec = left_prec;
    }
    while (!open.empty()) {
      Open o = open.pop();
      after_left(o.e);
      if (o.wrap) {
        ch(')');
        no_in_ = o.saved_no_in;
      }
    }
  }

  // What a left link prints before its left operand. Returns false when the operand is printed
  // here already; otherwise `prec` is the precedence it is printed at.
  bool left_operand(const Node* e, int& prec) {
    switch (e->kind) {
      case K::Binary: {
        Op op = e->op_as<Op>();
        const Node* l = e->a;
        // `#x in obj`: the private name is not an expression of its own and is written here,
        // without going back through the loop.
        if (l->kind == K::PrivateName) {
          ch_tok('#', l->text);
          return false;
        }
        int p = P_BIN + binary_precedence(op);
        // left-associative except **; ?? does not mix with || / && without parentheses
        prec = op == Op::Exp ? p + 1 : p;
        // `-a ** b` is a syntax error, and a unary's own level would be high enough to pass
        // without parentheses, so the minimum is raised to force them.
        if (op == Op::Exp && (l->kind == K::Unary || l->kind == K::Await)) prec = P_PRIMARY;
        if (mixes_logical(op, l)) prec = P_PRIMARY;
        return true;
      }
      case K::Call: case K::Member:
        // The annotation belongs in front of the whole call, so it has to come before the callee
        // is printed.
        if (e->kind == K::Call && e->has(F_PURE)) pure();
        // `new X` without arguments as a callee needs parentheses: (new X)()
        if (e->a->kind == K::New && e->a->has(F_NO_ARGS)) {
          ch('(');
          // Printed through a nested expr call inside explicit parentheses, which is why the loop
          // is told not to go down this operand again.
          expr(e->a, P_SEQ);
          ch(')');
          return false;
        }
        // A whole optional chain as the object keeps its parentheses: (a?.b).c is not a?.b.c.
        prec = e->a->kind == K::Chain ? P_PRIMARY : P_CALL;
        return true;
      case K::TSAs: case K::TSSatisfies:
        prec = P_BIN + 8;
        return true;
      case K::TaggedTemplate:
        prec = e->a->kind == K::Chain ? P_PRIMARY : P_CALL;
        return true;
      default:  // Chain, TSNonNull, TSInstantiation
        prec = P_CALL;
        return true;
    }
  }

  // Would `x` as an operand of the logical operator `op` mix ?? with || / && (which needs parentheses)?
  static bool mixes_logical(Op op, const Node* x) {
    if (op != Op::NullishCoalesce && op != Op::Or && op != Op::And) return false;
    if (x->kind != K::Binary) return false;
    Op o = x->op_as<Op>();
    return op == Op::NullishCoalesce ? (o == Op::Or || o == Op::And) : o == Op::NullishCoalesce;
  }

  // What a left link prints after its left operand.
  void after_left(const Node* e) {
    switch (e->kind) {
      case K::Binary: {
        Op op = e->op_as<Op>();
        int p = P_BIN + binary_precedence(op);
        // The mirror of left_operand: the right side must bind tighter, so `a - (b - c)` keeps its
        // parentheses and `a - b - c` needs none. For `**`, which groups to the right, it is the
        // other way round.
        int rp = op == Op::Exp ? p : p + 1;
        if (mixes_logical(op, e->b)) rp = P_PRIMARY;
        bool word = op == Op::In || op == Op::Instanceof;
        // `in` and `instanceof` get real spaces even when minified; the symbols rely on tok to
        // split cases such as `a- -b`.
        if (word) {
          ch(' ');
          raw(op_text(op));
          ch(' ');
        } else {
          sp();
          tok(op_text(op));
          sp();
        }
        expr(e->b, rp);
        return;
      }
      case K::Call:
        // The order is fixed by the syntax: `a?.<T>(x)`.
        if (e->has(F_OPTIONAL)) raw("?.");
        type_args(e->c);
        args(e->list);
        return;
      case K::Member: {
        const Node* o = e->a;
        if (e->has(F_COMPUTED)) {
          if (e->has(F_OPTIONAL)) raw("?.");
          ch('[');
          bool saved = no_in_;
          no_in_ = false;
          expr(e->b, P_SEQ);
          no_in_ = saved;
          ch(']');
        } else {
          if (e->has(F_OPTIONAL)) raw("?.");
          else {
            // After a plain integer the first dot reads as a decimal point, so `1..toString` needs
            // two. A computed or optional access does not have the problem.
            if (o->kind == K::Number && is_plain_integer(o->text)) ch('.');
            ch('.');
          }
          if (e->b->kind == K::PrivateName) {
            ch('#');
            raw(e->b->text);
          } else {
            raw(e->b->text);
          }
        }
        return;
      }
      case K::TaggedTemplate:
        type_args(e->c);
        template_lit(e->b);
        return;
      case K::TSAs: case K::TSSatisfies:
        tok(e->kind == K::TSAs ? " as " : " satisfies ");
        type(e->b);
        return;
      case K::TSNonNull:
        ch('!');
        return;
      case K::TSInstantiation:
        type_args(e->c);
        return;
      default:  // Chain
        return;
    }
  }

  void expr_inner(const Node* e) {
    switch (e->kind) {
      case K::Identifier: ident(e); return;
      case K::PrivateName: ch_tok('#', e->text); return;
      case K::This: tok("this"); return;
      case K::Super: tok("super"); return;
      case K::Null: tok("null"); return;
      case K::Bool: tok(e->op ? "true" : "false"); return;
      case K::Number: case K::BigInt: tok(e->text); return;
      case K::String: string(e, true); return;
      case K::RegExp: tok(e->text); return;
      case K::Template: template_lit(e); return;
      case K::MetaProperty: tok(e->text); return;
      case K::Paren: {
        bool saved = no_in_;
        no_in_ = false;
        ch('(');
        expr(e->a, P_SEQ);
        ch(')');
        no_in_ = saved;
        return;
      }
      case K::Array: {
        elements(e->list, [&](const Node* x) { expr(x, P_ASSIGN); });
        return;
      }
      case K::Object: object(e); return;
      case K::Spread: case K::Rest:
        tok("...");
        expr(e->a, P_ASSIGN);
        return;
      case K::Function: function(e, true); return;
      case K::Class: klass(e); return;
      case K::Arrow: arrow(e); return;
      case K::Unary: {
        Op op = e->op_as<Op>();
        tok(op_text(op));
        const Node* a = e->a;
        bool word = op == Op::Typeof || op == Op::Void || op == Op::Delete;
        // The symbols need no space, since tok separates `- -x` by itself. A word does, unless
        // minified code goes on with punctuation, as in `typeof[a]`.
        if (word && (!min_ || !starts_with_punct(a))) ch(' ');
        expr(a, P_UNARY);
        return;
      }
      case K::Update:
        if (e->has(F_PREFIX)) {
          tok(op_text(e->op_as<Op>()));
          expr(e->a, P_UNARY);
        } else {
          expr(e->a, P_POSTFIX);
          tok(op_text(e->op_as<Op>()));
        }
        return;
      case K::Assign: {
        const Node* t = e->a;
        // Destructuring targets are patterns with defaults and rests, which pattern knows how to
        // print.
        if (t->kind == K::ObjectPattern || t->kind == K::ArrayPattern) pattern(t);
        else expr(t, P_POSTFIX);
        sp();
        tok(op_text(e->op_as<Op>()));
        sp();
        expr(e->b, P_ASSIGN);
        return;
      }
      case K::Conditional:
        // One level above its own, so a conditional used as the test is parenthesised: `(a ? b :
        // c) ? d : e`. The two branches take P_ASSIGN and nest without parentheses.
        expr(e->a, P_COND + 1);
        sp();
        ch('?');
        sp();
        {
          // Between `?` and `:` the grammar allows `in` again, even in a for head; the last branch
          // has no closing token and keeps the ban.
          bool saved = no_in_;
          no_in_ = false;
          expr(e->b, P_ASSIGN);
          no_in_ = saved;
        }
        sp();
        ch(':');
        sp();
        expr(e->c, P_ASSIGN);
        return;
      case K::New: {
        // The flag is copied and cleared first, because printing the callee may reach another
        // `new`. Unminified, the `()` are written even if the source left them out.
        const bool bare = bare_new_ || (min_ && e->has(F_NO_ARGS));
        bare_new_ = false;
        if (e->has(F_PURE)) pure();
        tok("new");
        ch(' ');
        // In `new (f())()` the parentheses keep the call apart: `new f()()` would construct `f`
        // and call the result. An optional chain is not allowed bare as the target of `new`.
        if (has_call(e->a) || e->a->kind == K::Chain) {
          ch('(');
          expr(e->a, P_SEQ);
          ch(')');
        } else {
          // `new new X` is readable as it stands, so an argument-less inner `new` is accepted at
          // its own level and not wrapped.
          expr(e->a, e->a->kind == K::New && e->a->has(F_NO_ARGS) ? P_NEW : P_CALL);
        }
        type_args(e->c);
        if (!bare) args(e->list);
        return;
      }
      case K::Sequence:
        comma_list(e->list, [&](const Node* x) { expr(x, P_ASSIGN); });
        return;
      case K::Yield:
        tok("yield");
        if (e->has(F_DELEGATE)) ch('*');
        if (e->a) {
          // After `yield*` the space is for looks; after a plain `yield` it parts the keyword from
          // a word.
          if (!e->has(F_DELEGATE) && (!min_ || !starts_with_punct(e->a))) ch(' ');
          else sp();
          expr(e->a, P_ASSIGN);
        }
        return;
      case K::Await:
        tok("await");
        if (!min_ || !starts_with_punct(e->a)) ch(' ');
        expr(e->a, P_UNARY);
        return;
      case K::ImportCall:
        tok("import");
        ch('(');
        expr(e->a, P_ASSIGN);
        if (e->b) {
          comma();
          expr(e->b, P_ASSIGN);
        }
        ch(')');
        return;
      case K::AssignPattern: case K::ArrayPattern: case K::ObjectPattern:
        pattern(e);
        return;
      case K::TSTypeAssertion:
        ch('<');
        type(e->b);
        ch('>');
        expr(e->a, P_UNARY);
        return;
      case K::JSXElement: case K::JSXFragment:
        jsx(e);
        return;
      default:
        return;
    }
  }

  static bool is_plain_integer(std::string_view t) {
    // A lone `0` is plain and needs the second dot. Hex and other prefixed forms start with 0 too
    // and fail here, and `1e3` or `1.5` fail in the loop.
    if (t.size() > 1 && t[0] == '0') return false;  // legacy octal: `01.a` needs no second dot
    for (char c : t)
      if (!(c >= '0' && c <= '9') && c != '_') return false;
    return !t.empty();
  }

  void pure() {
    // The annotations from the source are dropped by print_comment and written anew from the
    // node's flag, so they follow a call that has been moved.
    if (!opt_.comments) return;
    tok(min_ ? "/*@__PURE__*/" : "/* @__PURE__ */");
    sp();
  }

  static bool has_call(const Node* e) {
    // Follows the callee spine only. A call inside a computed key, as in `new a[f()]()`, is closed
    // in by its brackets and does not count, and a Paren node ends the walk.
    while (true) {
      switch (e->kind) {
        case K::Call: case K::ImportCall: return true;
        case K::Member: case K::TaggedTemplate: case K::TSNonNull: case K::Chain: e = e->a; break;
        default: return false;
      }
    }
  }

  void args(const NodeList& list) {
    ch('(');
    bool saved = no_in_;
    // The parentheses of the argument list make an `in` inside them harmless to a for head.
    no_in_ = false;
    comma_list(list, [&](const Node* a) { expr(a, P_ASSIGN); });
    no_in_ = saved;
    ch(')');
  }

  void template_lit(const Node* t) {
    tok("`");
    bool saved = no_in_;
    no_in_ = false;
    for (const Node* x : t->list) {
      if (x->kind == K::TemplateElement) {
        raw(x->text);
        // Text pieces and expressions alternate in the list: each piece but the tail opens `${`
        // and the expression after it closes the brace. For `a${x}b` the pieces are a, then `${`,
        // then x, `}` and b. Text goes out raw, because white space and escapes in it count.
        if (!x->has(F_TAIL)) raw("${");
      } else {
        expr(x, P_SEQ);
        ch('}');
      }
    }
    no_in_ = saved;
    ch('`');
  }

  void object(const Node* o) {
    ch('{');
    if (o->list.empty()) {
      ch('}');
      return;
    }
    sp();
    bool first = true;
    bool saved = no_in_;
    no_in_ = false;
    for (const Node* p : o->list) {
      if (!first) comma();
      first = false;
      if (p->kind == K::Spread) {
        tok("...");
        expr(p->a, P_ASSIGN);
        continue;
      }
      property(p);
    }
    no_in_ = saved;
    sp();
    ch('}');
  }

  void property(const Node* p) {
    // A nonzero op means a getter or setter. These and methods hold a Function in `b`, printed
    // without the `function` keyword.
    if (p->has(F_METHOD) || p->op != 0) {
      const Node* f = p->b;
      if (f->has(F_ASYNC)) tok("async ");
      if (p->op_as<PropKind>() == PropKind::Get) tok("get ");
      if (p->op_as<PropKind>() == PropKind::Set) tok("set ");
      if (f->has(F_GENERATOR)) ch('*');
      key(p->a, p->has(F_COMPUTED));
      function_rest(f);
      return;
    }
    if (p->has(F_SHORTHAND)) {
      // `{ a = 1 }` is valid only where the object turns out to be a destructuring target, and the
      // pattern in `b` already contains the name.
      if (p->b->kind == K::AssignPattern) {
        pattern(p->b);
      } else {
        // Prints the key and does not look at the value, the reverse of property_pattern. A value
        // renamed under the flag would not show.
        key(p->a, false);
      }
      return;
    }
    key(p->a, p->has(F_COMPUTED));
    ch(':');
    sp();
    const Node* v = p->b;
    if (v->kind == K::AssignPattern || v->kind == K::ObjectPattern || v->kind == K::ArrayPattern) pattern(v);
    else expr(v, P_ASSIGN);
  }

  void arrow(const Node* f) {
    if (f->has(F_ASYNC)) tok("async");
    if (f->has(F_ASYNC)) sp();
    type_params(f->b, true);
    // Minified, one plain name without type, `?`, type parameters or return type goes without
    // parentheses: `a=>a`. After `async` the tok in ident adds the space that is needed.
    bool bare = !min_ ? false : (f->list.size == 1 && f->list[0]->kind == K::Identifier && !f->list[0]->d &&
                                 !f->list[0]->has(F_OPTIONAL) && !f->b && !f->c);
    if (bare) {
      ident(f->list[0]);
    } else {
      params(f->list);
    }
    annotation(f->c);
    sp();
    raw("=>");
    sp();
    if (f->has(F_EXPR_BODY)) {
      const Node* b = f->d;
      // An arrow body that begins with `{` would be read as a block, so `() => ({}).a` has to keep
      // its object in parentheses. A body that begins with a function or class is fine.
      if (starts_unsafe(b, false) && b->kind != K::Function && b->kind != K::Class) {
        ch('(');
        expr(b, P_SEQ);
        ch(')');
      } else if (b->kind == K::Sequence) {
        ch('(');
        expr(b, P_SEQ);
        ch(')');
      } else {
        // An expression body has no bracket of its own, so the ban on `in` stays in force; a block
        // body, below, lifts it.
        bool saved = no_in_;
        expr(b, P_ASSIGN);
        no_in_ = saved;
      }
    } else {
      bool saved = no_in_;
      no_in_ = false;
      block(f->d);
      no_in_ = saved;
    }
  }

  // Leftmost node of an expression, through operators whose left operand prints first.
  static const Node* leftmost(const Node* e) {
    // Goes by the tree alone and does not foresee parentheses that expr will add, so callers may
    // get one pair or one space more than needed.
    while (true) {
      switch (e->kind) {
        case K::Binary: case K::Assign: case K::Conditional: case K::Call: case K::Member:
        case K::TaggedTemplate: case K::Chain: case K::TSAs: case K::TSSatisfies: case K::TSNonNull:
        case K::TSInstantiation:
          // With a private name on the left the first byte is `#`, so the walk stops at the
          // operator itself.
          if (e->kind == K::Binary && e->a->kind == K::PrivateName) return e;
          e = e->a;
          break;
        case K::Update:
          if (e->has(F_PREFIX)) return e;
          e = e->a;
          break;
        case K::Sequence:
          if (e->list.empty()) return e;
          e = e->list[0];
          break;
        default:
          return e;
      }
    }
  }
  // Would the expression, printed at the start of a statement (or arrow body), be read as
  // something else: `{` as a block, `function`/`class` as a declaration, `let [` as a declaration?
  static bool starts_unsafe(const Node* e, bool statement) {
    const Node* l = leftmost(e);
    if (l->kind == K::Object || l->kind == K::ObjectPattern) return true;
    if (!statement) return false;
    if (l->kind == K::Function || l->kind == K::Class) return true;
    if (l->kind == K::Identifier && l->text == "let") {
      // `let` alone is a harmless expression statement; with something behind it, as in `let[x] =
      // 1`, it would be read as a declaration.
      return e != l;  // `let[x] = 1` as an expression
    }
    if (l->kind == K::Identifier && l->text == "async" && e->kind == K::Arrow) return false;
    return false;
  }
  static bool starts_with_let(const Node* e) {
    const Node* l = leftmost(e);
    return l->kind == K::Identifier && l->text == "let";
  }
  static bool is_async_ident(const Node* e) { return e->kind == K::Identifier && e->text == "async"; }

  // Does the printed expression start with punctuation (so no space is needed after a keyword)?
  static bool starts_with_punct(const Node* e) {
    const Node* l = leftmost(e);
    switch (l->kind) {
      case K::Paren: case K::Array: case K::Object: case K::String: case K::Template: case K::ArrayPattern:
      case K::ObjectPattern:
        return true;
      case K::Unary: {
        // `typeof`, `void` and `delete` start with a letter and still need the space.
        Op op = l->op_as<Op>();
        return op == Op::Not || op == Op::BitNot || op == Op::Neg || op == Op::Pos;
      }
      case K::Update: return l->has(F_PREFIX);
      case K::Number: return !l->text.empty() && l->text[0] == '.';
      case K::RegExp: return true;
      default:
        return false;
    }
  }

  // ---- JSX ---------------------------------------------------------------------------------------------
  void jsx(const Node* e) {
    if (e->kind == K::JSXFragment) {
      ch('<');
      ch('>');
      jsx_children(e->list);
      raw("</>");
      return;
    }
    // The opening tag is a node of its own with name, type arguments and attributes; the children
    // are on the element, and `b` is the closing tag.
    const Node* open = e->a;
    tok("<");
    jsx_name(open->a);
    type_args(open->b);
    for (const Node* a : open->list) {
      ch(' ');
      if (a->kind == K::JSXSpreadAttr) {
        raw("{...");
        expr(a->a, P_ASSIGN);
        ch('}');
        continue;
      }
      jsx_name(a->a);
      if (a->b) {
        ch('=');
        // JSX attribute strings have no backslash escapes, so string(), which may add one when it
        // changes the quotes, would alter the value.
        if (a->b->kind == K::String) raw(a->b->text);
        else if (a->b->kind == K::JSXExprContainer) {
          ch('{');
          expr(a->b->a, P_ASSIGN);
          ch('}');
        } else {
          jsx(a->b);
        }
      }
    }
    if (open->has(F_SELF_CLOSING)) {
      raw(" />");
      return;
    }
    ch('>');
    jsx_children(e->list);
    raw("</");
    if (e->b) jsx_name(e->b->a);
    ch('>');
  }
  void jsx_children(const NodeList& list) {
    for (const Node* c : list) {
      switch (c->kind) {
        // White space in JSX text is content, so no line breaks or indentation are added around
        // children.
        case K::JSXText: raw(c->text); break;
        case K::JSXExprContainer:
          ch('{');
          // An empty container, which may have held just a comment, prints as `{}`.
          if (c->a->kind != K::JSXEmpty) expr(c->a, P_SEQ);
          ch('}');
          break;
        case K::JSXSpreadChild:
          raw("{...");
          expr(c->a, P_SEQ);
          ch('}');
          break;
        default:
          jsx(c);
          break;
      }
    }
  }
  void jsx_name(const Node* n) {
    switch (n->kind) {
      case K::JSXName: raw(n->text); return;
      case K::JSXMember:
        jsx_name(n->a);
        ch('.');
        jsx_name(n->b);
        return;
      case K::JSXNamespaced:
        jsx_name(n->a);
        ch(':');
        jsx_name(n->b);
        return;
      default:
        expr(n, P_CALL);
        return;
    }
  }

  // ---- TypeScript ------------------------------------------------------------------------------------------
  // `arrow`: a lone unconstrained parameter is written `<T,>` so that JSX files read it as type parameters.
  void type_params(const Node* tp, bool arrow = false) {
    // A missing list prints nothing, which lets callers pass the field unchecked; type_args and
    // annotation do the same.
    if (!tp) return;
    ch('<');
    bool first = true;
    for (const Node* p : tp->list) {
      if (!first) comma();
      first = false;
      if (p->has(F_CONST)) tok("const ");
      if (p->has(F_IN)) tok("in ");
      if (p->has(F_OUT)) tok("out ");
      tok(p->text);
      if (p->a) {
        tok(" extends ");
        type(p->a);
      }
      if (p->b) {
        sp();
        ch('=');
        sp();
        type(p->b);
      }
    }
    if (arrow && tp->list.size == 1 && !tp->list[0]->a) ch(',');
    ch('>');
  }
  void type_args(const Node* ta) {
    if (!ta) return;
    ch('<');
    types(ta->list);
    ch('>');
  }

  void type(const Node* t) {
    switch (t->kind) {
      case K::TSKeyword: tok(type_keyword_text(t->op_as<TypeKeyword>())); return;
      case K::TSTypeRef:
        type_name(t->a);
        type_args(t->c);
        return;
      case K::TSQualified: case K::Identifier: type_name(t); return;
      // The literal may be negative, such as `-1`, which P_UNARY lets through without parentheses.
      case K::TSLiteralType: expr(t->a, P_UNARY); return;
      case K::TSTemplateType:
        tok("`");
        for (const Node* x : t->list) {
          if (x->kind == K::TemplateElement) {
            raw(x->text);
            if (!x->has(F_TAIL)) raw("${");
          } else {
            type(x);
            ch('}');
          }
        }
        ch('`');
        return;
      case K::TSArray:
        type_operand(t->a);
        raw("[]");
        return;
      case K::TSIndexed:
        type_operand(t->a);
        ch('[');
        type(t->b);
        ch(']');
        return;
      case K::TSTuple: {
        ch('[');
        types(t->list);
        ch(']');
        return;
      }
      case K::TSNamedMember:
        if (t->has(F_REST)) tok("...");
        ident(t->a);
        if (t->has(F_OPTIONAL)) ch('?');
        ch(':');
        sp();
        type(t->b);
        return;
      case K::TSOptional:
        type_operand(t->a);
        ch('?');
        return;
      case K::TSRest:
        tok("...");
        type(t->a);
        return;
      case K::TSUnion:
      case K::TSIntersection: {
        bool first = true;
        for (const Node* x : t->list) {
          if (!first) {
            sp();
            ch(t->kind == K::TSUnion ? '|' : '&');
            sp();
          }
          first = false;
          // A function type takes in what follows as its result, so `(() => A) | B` must keep its
          // parentheses or B would join the result type. `&` binds tighter than `|`, so a union
          // inside an intersection is wrapped, but not the reverse.
          bool wrap = x->kind == K::TSFunctionType || x->kind == K::TSConstructorType || x->kind == K::TSConditional ||
                      (t->kind == K::TSIntersection && x->kind == K::TSUnion);
          if (wrap) ch('(');
          type(x);
          if (wrap) ch(')');
        }
        return;
      }
      case K::TSFunctionType:
      case K::TSConstructorType:
        if (t->has(F_ABSTRACT)) tok("abstract ");
        if (t->kind == K::TSConstructorType) tok("new ");
        type_params(t->b);
        params(t->list);
        sp();
        raw("=>");
        sp();
        type(t->c);
        return;
      case K::TSTypeLiteral:
        type_members(t->list);
        return;
      case K::TSParenType:
        ch('(');
        type(t->a);
        ch(')');
        return;
      case K::TSConditional:
        // A conditional or function type before `?` would run into the rest; the two branches need
        // no such care.
        type_operand_cond(t->a);
        tok(" extends ");
        type_operand_cond(t->b);
        sp();
        ch('?');
        sp();
        type(t->c);
        sp();
        ch(':');
        sp();
        type(t->d);
        return;
      case K::TSInfer:
        // The inferred name is a type parameter node, with its optional constraint in `a`.
        tok("infer ");
        tok(t->a->text);
        if (t->a->a) {
          tok(" extends ");
          type(t->a->a);
        }
        return;
      case K::TSTypeOperator:
        tok(t->op_as<TypeOperator>() == TypeOperator::Keyof ? "keyof " : t->op_as<TypeOperator>() == TypeOperator::Unique ? "unique " : "readonly ");
        type_operand(t->a);
        return;
      case K::TSMapped:
        ch('{');
        sp();
        // 1 stands for a plain modifier, 2 for `+` and 3 for `-`; with another value none is
        // printed. The optional marks below use flags instead.
        if (t->op == 1) tok("readonly ");
        if (t->op == 2) tok("+readonly ");
        if (t->op == 3) tok("-readonly ");
        ch('[');
        // The key variable is a type parameter node whose constraint is the set of keys, printed
        // after `in` where a normal parameter has `extends`.
        tok(t->a->text);
        tok(" in ");
        type(t->a->a);
        if (t->b) {
          tok(" as ");
          type(t->b);
        }
        ch(']');
        if (t->has(F_OPTIONAL)) ch('?');
        if (t->has(F_PLUS_OPTIONAL)) raw("+?");
        if (t->has(F_MINUS_OPTIONAL)) raw("-?");
        annotation(t->c);
        sp();
        ch('}');
        return;
      case K::TSTypeQuery:
        tok("typeof ");
        if (t->a->kind == K::TSImportType) type(t->a);
        else type_name(t->a);
        type_args(t->c);
        return;
      case K::TSImportType:
        tok("import(");
        string(t->a);
        if (t->d) {
          comma();
          expr(t->d, P_ASSIGN);
        }
        ch(')');
        if (t->b) {
          ch('.');
          type_name(t->b);
        }
        type_args(t->c);
        return;
      case K::TSTypePredicate:
        if (t->has(F_ASSERTS)) tok("asserts ");
        if (t->a->kind == K::This) tok("this");
        else ident(t->a);
        if (t->b) {
          tok(" is ");
          type(t->b);
        }
        return;
      case K::TSExprWithTypeArgs:
        type_name(t->a);
        type_args(t->c);
        return;
      default:
        expr(t, P_ASSIGN);
        return;
    }
  }
  void type_operand(const Node* t) {
    // A postfix `[]` or index binds tighter than these kinds: `(keyof T)[]` is an array, while
    // `keyof T[]` takes the keys of an array type. A TSParenType is not in the list, so
    // parentheses are not doubled.
    bool wrap = t->kind == K::TSUnion || t->kind == K::TSIntersection || t->kind == K::TSFunctionType ||
                t->kind == K::TSConstructorType || t->kind == K::TSConditional ||
                (t->kind == K::TSTypeOperator) || t->kind == K::TSInfer;
    if (wrap) ch('(');
    type(t);
    if (wrap) ch(')');
  }
  void type_operand_cond(const Node* t) {
    bool wrap = t->kind == K::TSConditional || t->kind == K::TSFunctionType || t->kind == K::TSConstructorType;
    if (wrap) ch('(');
    type(t);
    if (wrap) ch(')');
  }
  void type_name(const Node* n) {
    if (n->kind == K::TSQualified) {
      type_name(n->a);
      ch('.');
      // The temporary string lives until raw has copied it into the buffer.
      raw(n->b->kind == K::PrivateName ? std::string("#").append(n->b->text) : std::string(n->b->text));
      return;
    }
    if (n->kind == K::This) {
      tok("this");
      return;
    }
    if (n->kind == K::TSImportType) {
      type(n);
      return;
    }
    tok(n->text);
  }

  void type_members(const NodeList& list) {
    ch('{');
    if (list.empty()) {
      ch('}');
      return;
    }
    sp();
    bool first = true;
    for (const Node* m : list) {
      // The separator goes between members and not after the last, and everything stays on one
      // line; interface bodies use this as well.
      if (!first) {
        ch(';');
        sp();
      }
      first = false;
      type_member(m);
    }
    sp();
    ch('}');
  }
  void type_member(const Node* m) {
    switch (m->kind) {
      case K::TSPropertySig:
        if (m->has(F_READONLY)) tok("readonly ");
        key(m->a, m->has(F_COMPUTED));
        if (m->has(F_OPTIONAL)) ch('?');
        annotation(m->c);
        return;
      case K::TSMethodSig:
        if (m->op_as<MethodKind>() == MethodKind::Get) tok("get ");
        if (m->op_as<MethodKind>() == MethodKind::Set) tok("set ");
        key(m->a, m->has(F_COMPUTED));
        if (m->has(F_OPTIONAL)) ch('?');
        signature(m);
        return;
      case K::TSCallSig:
        signature(m);
        return;
      case K::TSConstructSig:
        tok("new ");
        signature(m);
        return;
      case K::TSIndexSig:
        if (m->has(F_READONLY)) tok("readonly ");
        index_sig(m);
        return;
      default:
        return;
    }
  }
  void signature(const Node* m) {
    // Works for any node that keeps its type parameters in `b`, its parameters in the list and its
    // return type in `c`: functions, methods and the TypeScript signatures share that layout.
    type_params(m->b);
    params(m->list);
    annotation(m->c);
  }
  void index_sig(const Node* m) {
    ch('[');
    comma_list(m->list, [&](const Node* p) { pattern(p); });
    ch(']');
    annotation(m->c);
  }

  void ts_statement(const Node* s) {
    switch (s->kind) {
      case K::TSInterface:
        if (s->has(F_DECLARE)) tok("declare ");
        tok("interface ");
        ident(s->a);
        type_params(s->b);
        if (s->c) {
          tok(" extends ");
          types(s->c->list);
        }
        sp();
        type_members(s->list);
        return;
      case K::TSTypeAlias:
        if (s->has(F_DECLARE)) tok("declare ");
        tok("type ");
        ident(s->a);
        type_params(s->b);
        sp();
        ch('=');
        sp();
        type(s->c);
        ch(';');
        return;
      case K::TSEnum: {
        if (s->has(F_DECLARE)) tok("declare ");
        if (s->has(F_CONST)) tok("const ");
        tok("enum ");
        ident(s->a);
        sp();
        ch('{');
        if (!s->list.empty()) {
          nl();
          ++indent_;
          bool first = true;
          for (const Node* m : s->list) {
            // Commas go between members, so the last one has none. The line break belongs to the
            // comma and vanishes when minified.
            if (!first) {
              ch(',');
              nl();
            }
            first = false;
            ind();
            if (m->a->kind == K::String) string(m->a);
            else ident(m->a);
            if (m->b) {
              sp();
              ch('=');
              sp();
              expr(m->b, P_ASSIGN);
            }
          }
          nl();
          --indent_;
          ind();
        }
        ch('}');
        return;
      }
      case K::TSModule: {
        if (s->has(F_DECLARE)) tok("declare ");
        ModuleKeyword kw = s->op_as<ModuleKeyword>();
        // `global` is a keyword and a name in one, so no name is printed for it.
        if (kw != ModuleKeyword::Global) {
          tok(kw == ModuleKeyword::Namespace ? "namespace " : "module ");
          if (s->a->kind == K::String) string(s->a);
          else type_name(s->a);
        } else {
          tok("global");
        }
        // A module without a body, such as `declare module "x";`, ends in a semicolon instead of a
        // block.
        if (s->b) {
          sp();
          block(s->b);
        } else {
          ch(';');
        }
        return;
      }
      case K::TSImportEquals:
        if (s->has(F_EXPORT)) tok("export ");
        tok("import ");
        if (s->has(F_TYPE_ONLY)) tok("type ");
        ident(s->a);
        sp();
        ch('=');
        sp();
        // Either `require("x")` or a dotted name from a namespace, as in `import a = b.c`.
        if (s->b->kind == K::TSExternalRef) {
          tok("require(");
          string(s->b->a);
          ch(')');
        } else {
          type_name(s->b);
        }
        ch(';');
        return;
      case K::TSExportAssign:
        tok("export");
        sp();
        ch('=');
        sp();
        expr(s->a, P_ASSIGN);
        ch(';');
        return;
      case K::TSNamespaceExport:
        tok("export as namespace ");
        ident(s->a);
        ch(';');
        return;
      default:
        // an expression where a statement was expected (should not happen); print it as one
        expr(s, P_SEQ);
        ch(';');
        return;
    }
  }
};

}  // namespace

// Uses a fresh Printer for the call, so no state carries over from one program to the next. A null
// program gives an empty string.
std::string print(const Node* program, std::span<const Comment> comments, PrintOptions options) {
  Printer p(comments, options);
  return p.run(program);
}

}  // namespace vornel::js
