#pragma once
// The tokenizer (internal to the parser). It works over UTF-8 bytes and is driven by the parser: the
// parser re-scans the current token in another mode where the grammar decides (regular expression
// versus division, template continuation, JSX text / names / attribute strings, `>` operators).
#include <cstdint>
#include <string_view>
#include <vector>

#include "js/parser.hpp"
#include "platform/arena.hpp"

namespace vornel::js {

enum class Tok : std::uint8_t {
  Eof, Identifier, PrivateName, Number, BigInt, String, NoSubstTemplate, TemplateHead, TemplateMiddle,
  TemplateTail, RegExp, JSXText,
  // punctuators
  LBrace, RBrace, LParen, RParen, LBracket, RBracket, Dot, Ellipsis, Semi, Comma, Lt, Gt, LtEq, GtEq, EqEq,
  NotEq, EqEqEq, NotEqEq, Plus, Minus, Star, Slash, Percent, StarStar, PlusPlus, MinusMinus, Shl, Shr, UShr,
  Amp, Pipe, Caret, Bang, Tilde, AmpAmp, PipePipe, QuestionQuestion, Question, QuestionDot, Colon, Eq,
  PlusEq, MinusEq, StarEq, SlashEq, PercentEq, StarStarEq, ShlEq, ShrEq, UShrEq, AmpEq, PipeEq, CaretEq,
  AmpAmpEq, PipePipeEq, QuestionQuestionEq, Arrow, At, Hash,
  // reserved words
  KwBreak, KwCase, KwCatch, KwClass, KwConst, KwContinue, KwDebugger, KwDefault, KwDelete, KwDo, KwElse,
  KwEnum, KwExport, KwExtends, KwFalse, KwFinally, KwFor, KwFunction, KwIf, KwImport, KwIn, KwInstanceof,
  KwNew, KwNull, KwReturn, KwSuper, KwSwitch, KwThis, KwThrow, KwTrue, KwTry, KwTypeof, KwVar, KwVoid,
  KwWhile, KwWith,
  Count_
};

inline bool is_keyword(Tok t) { return t >= Tok::KwBreak; }
// Any word: an identifier or a reserved word (property names, JSX names, ...).
inline bool is_word(Tok t) { return t == Tok::Identifier || t >= Tok::KwBreak; }

enum TokFlag : std::uint8_t {
  T_ESCAPED = 1,         // identifier written with \u escapes
  T_OCTAL = 2,           // legacy octal number / octal or \8 \9 escape in a string
  T_BAD_ESCAPE = 4,      // template chunk with an invalid escape (allowed only when tagged)
  T_PURE = 8,            // preceded by a /* @__PURE__ */ comment
  T_NON_OCTAL_DECIMAL = 16,  // 08, 09 style number
};

struct Token {
  Tok kind = Tok::Eof;
  std::uint8_t flags = 0;
  bool nl_before = false;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string_view value;  // word: the name (escapes decoded); others: the raw text
};

// Whether a comment's text holds "@__PURE__" or "#__PURE__".
bool has_pure_annotation(std::string_view comment);

class Lexer {
 public:
  Lexer(Arena& arena, std::string_view src, std::vector<Comment>& comments, bool module);

  struct State {
    std::uint32_t pos;
    Token tok;
    std::size_t comments;
  };
  State save() const { return {pos_, tok, comments_.size()}; }
  void restore(const State& s) {
    pos_ = s.pos;
    tok = s.tok;
    comments_.resize(s.comments);
  }

  void next();                 // scan the next token into `tok`
  void rescan_regex();         // current token (/ or /=) is the start of a regular expression
  void rescan_template();      // current token (}) continues a template
  void rescan_gt();            // current token (>) may be >= >> >>= >>> >>>=
  void rescan_jsx_child(std::uint32_t from);  // scan from `from` as JSX children: text, { or <
  void rescan_jsx_word();      // extend the current word with '-' parts (JSX names)
  void rescan_jsx_string();    // current token is a JSX attribute string (no escapes, may span lines)
  Token peek();                // the token after the current one
  // False when the token after the current one certainly does not start with `a` (then `b`, unless
  // 0): the bytes past the blanks that follow start another one. A cheap test before a peek.
  bool next_may_start_with(char a, char b = 0) const;

  std::uint32_t pos() const { return pos_; }
  std::string_view source() const { return src_; }
  // The first error of the last scan (empty when none), with its span.
  std::string_view error() const { return error_; }
  Span error_span() const { return error_span_; }
  void clear_error() { error_ = {}; }
  // Whether any word scanned so far was written with a \u escape.
  bool saw_escaped_word() const { return escaped_word_; }
  // Whether any word scanned so far was createClass or createReactClass (written without escapes).
  bool saw_create_class_word() const { return create_class_word_; }

  Token tok;

 private:
  void skip_trivia(bool line_start);  // from a byte that may start trivia; line_start: at a line's start
  void scan_word(bool private_name);
  void scan_word_on(bool private_name, std::uint32_t st);
  void scan_number();
  void scan_string(char quote);
  void scan_template_chunk(bool head);
  void scan_token();
  void scan_punct();
  void bad_character(std::uint32_t at);
  bool scan_escape_in_word(std::uint32_t& cp);
  void note_create_class(std::string_view word) {
    if ((word.size() == 11 || word.size() == 16) && word[0] == 'c' && (word == "createClass" || word == "createReactClass"))
      create_class_word_ = true;
  }
  void set_error(std::string_view msg, std::uint32_t s, std::uint32_t e);
  void add_comment(std::uint32_t s, std::uint32_t e, bool block, bool nl);
  // A comment whose "@__PURE__" the caller has looked for already (`pure`).
  void push_comment(std::uint32_t s, std::uint32_t e, bool block, bool nl, bool pure);

  Arena& arena_;
  std::string_view src_;
  std::vector<Comment>& comments_;
  bool module_;
  std::uint32_t pos_ = 0;
  bool pure_pending_ = false;
  bool escaped_word_ = false;
  bool create_class_word_ = false;
  std::string_view error_;
  Span error_span_;
  // The last peek's token, scanned from `from` up to `to`; `from` is kNoPeek when there is none.
  static constexpr std::uint32_t kNoPeek = UINT32_MAX;
  struct Peeked {
    std::uint32_t from = kNoPeek;
    std::uint32_t to = 0;
    Token tok;
  };
  Peeked peeked_;
};

// Unicode identifier classes (ID_Start / ID_Continue plus $ and _ / ZWNJ ZWJ).
bool is_id_start(std::uint32_t cp);
bool is_id_continue(std::uint32_t cp);
// Decodes one UTF-8 sequence at s[i]; returns the code point and sets len (1 on invalid bytes, cp=0xFFFD).
std::uint32_t decode_utf8(std::string_view s, std::uint32_t i, std::uint32_t& len);
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace vornel::js
