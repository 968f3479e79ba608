/*
 * Checks that printing a parsed tree gives exact text, in an indented form and a minified one.
 * Most tests push source through one helper that parses it, expects no diagnostics and prints the
 * result, then compare whole strings, so any change in spacing, quoting or kept comments shows up
 * as a failure. The last test instead edits a parsed tree by hand and prints it directly, since
 * source text already carries the parentheses it needs.
 */
#include <gtest/gtest.h>

#include <string>

#include "js/parser.hpp"
#include "js/printer.hpp"

using namespace vornel;
using namespace vornel::js;

namespace {

// The default source type is a JavaScript module with JSX on, which the element case in the pretty
// table needs.
std::string reprint(std::string_view src, bool minify, SourceType st = {Language::JavaScript, true, true}) {
  // The arena holds the tree's nodes, so it has to live until print has built the string.
  Arena arena;
  ParseResult r = parse(arena, src, st);
  // The ASSERT_ macros need a void function, so a failed parse is recorded here and printing still
  // goes ahead.
  EXPECT_TRUE(r.diagnostics.empty()) << src << ": " << (r.diagnostics.empty() ? "" : r.diagnostics[0].debug());
  return print(r, {.minify = minify});
}

TEST(Printer, PrettyShapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"if(x){a()}else{b()}", "if (x) {\n  a();\n} else {\n  b();\n}\n"},
      {"if (x) a(); else if (y) b(); else c()", "if (x) a();\nelse if (y) b();\nelse c();\n"},
      {"let s = 'it\\'s \"x\"'", "let s = \"it's \\\"x\\\"\";\n"},
      {"foo  ( 1,2 )", "foo(1, 2);\n"},
      {"x = `a ${ b }  c`; y = /a[/]b/gu", "x = `a ${b}  c`;\ny = /a[/]b/gu;\n"},
      {"n = 0xFF + 1e3 + 1_000 + .5 + 10n", "n = 0xFF + 1e3 + 1_000 + .5 + 10n;\n"},
      {"a;b\nc", "a;\nb;\nc;\n"},
      {"function f(a,b){return a+b}", "function f(a, b) {\n  return a + b;\n}\n"},
      {"const o = {a:1,'b':2,[c]:3,d,e(){}}", "const o = { a: 1, \"b\": 2, [c]: 3, d, e() {} };\n"},
      {"for(const k in o){}", "for (const k in o) {}\n"},
      {"while(i--)x++", "while (i--) x++;\n"},
      {"switch(x){case 1:a();break;default:b()}",
       "switch (x) {\n  case 1:\n    a();\n    break;\n  default:\n    b();\n}\n"},
      {"try{a()}catch(e){b()}finally{c()}", "try {\n  a();\n} catch (e) {\n  b();\n} finally {\n  c();\n}\n"},
      {"(function(){})();(()=>{})()", "(function() {})();\n(() => {})();\n"},
      {"x = a ? b : c", "x = a ? b : c;\n"},
      {"const el = <div id=\"a\">hi {name}</div>", "const el = <div id=\"a\">hi {name}</div>;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(reprint(c.in, false), c.out) << c.in;
}

TEST(Printer, CommentsAreKept) {
  const char* src =
      "#!/usr/bin/env node\n"
      "/*! legal */\n"
      "// leading line\n"
      "/** JSDoc for f */\n"
      "function f() {\n"
      "  // inside\n"
      "  return /* dropped */ 1;\n"
      "}\n"
      "/* @license MIT */\n"
      "const x = /* @__PURE__ */ make(), y = /*#__PURE__*/ new Thing();\n"
      "class A {\n"
      "  /** member doc */\n"
      "  m() {}\n"
      "}\n"
      "// trailing\n";
  // A comment inside an expression is dropped, while pure annotations before a call or `new`
  // survive and come out in one spelling, whether written with # or @.
  EXPECT_EQ(reprint(src, false),
            "#!/usr/bin/env node\n"
            "/*! legal */\n"
            "// leading line\n"
            "/** JSDoc for f */\n"
            "function f() {\n"
            "  // inside\n"
            "  return 1;\n"
            "}\n"
            "/* @license MIT */\n"
            "const x = /* @__PURE__ */ make(), y = /* @__PURE__ */ new Thing();\n"
            "class A {\n"
            "  /** member doc */\n"
            "  m() {}\n"
            "}\n"
            "// trailing\n");
  // Minifying keeps only legal comments and pure annotations; the hashbang line, JSDoc and line
  // comments go.
  EXPECT_EQ(reprint(src, true),
            "/*! legal */function f(){return 1}/* @license MIT */const x=/*@__PURE__*/make(),y=/*@__PURE__*/new "
            "Thing;class A{m(){}}");
}

// Some spaces and parentheses must survive minifying. Without them `a- -b` would read as `a-- b`,
// `a/ /re/` would start a line comment, `<! --b` would become the `<!--` that opens a comment in
// scripts, and `new (a())` would construct `a` itself.
TEST(Printer, MinifiedFormKeepsTokensApart) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A template wins only when it is shorter: `one\ntwo` takes 10 characters in quotes and 9 with a
  // raw line feed, but `${c}\n` takes 8 either way and stays quoted. Property keys and directives
  // stay quoted too, because a template is not allowed as a key and would not count as a
  // directive.
  const Case cases[] = {
      {"a - -b; a + +b; a - --b; a+ ++b", "a- -b;a+ +b;a- --b;a+ ++b;"},
      {"x = a / /re/.exec(b).length", "x=a/ /re/.exec(b).length;"},
      {"if (a < !--b) c()", "if(a<! --b)c();"},
      {"return_(); function f(){ return typeof x; return [1]; return !a }",
       "return_();function f(){return typeof x;return[1];return!a}"},
      {"1..toString(); 1.5.toFixed(); (1).x", "1..toString();1.5.toFixed();(1).x;"},
      {"let x = 1, y = 'a'; const {a} = b", "let x=1,y=\"a\";const{a}=b;"},
      {"new (a.b()); new (a())(); new a.b.c", "new (a.b());new (a());new a.b.c;"},
      {"x = new A().b; y = new (B()); z = new C(1)", "x=new A().b;y=new (B());z=new C(1);"},
      {"x = async a => a; y = (a, b) => ({a})", "x=async a=>a;y=(a,b)=>({a});"},
      {"a in b; for (var i = (a in b); ;) ;", "a in b;for(var i=(a in b);;);"},
      {"label: { break label }", "label:{break label}"},
      // The semicolon before a "}" goes, but not an empty statement that is a body.
      {"function f() { if (a) b(); else c(); } { for (;;); } switch (x) { case 1: y(); }",
       "function f(){if(a)b();else c()}{for(;;);}switch(x){case 1:y()}"},
      {"function g() { return -1 } class K { x = 1; static y }", "function g(){return-1}class K{x=1;static y}"},
      // Strings take the quotes that need fewer escapes; line feeds read as they are in a template.
      {"a = 'say \"hi\"'; b = \"it's\"; c = 'tab\\there'; d = 'one\\ntwo'", "a='say \"hi\"';b=\"it's\";c=\"tab\there\";d=`one\ntwo`;"},
      {"e = 'a`${b}\\n\\n\\n'; ({ 'k\\n': 1 }); import('x\\n'); f('${c}\\n')",
       "e=`a\\`\\${b}\n\n\n`;({\"k\\n\":1});import(`x\n`);f(\"${c}\\n\");"},
      {"'use strict\\n'; f('\\0')", "\"use strict\\n\";f(\"\\0\");"},
  };
  for (const auto& c : cases) EXPECT_EQ(reprint(c.in, true), c.out) << c.in;
}

// Trees built or rewritten by a transform carry no parentheses: the printer adds what precedence needs.
TEST(Printer, AddsParenthesesForRewrittenTrees) {
  Arena arena;
  ParseResult r = parse(arena, "x = a * b; f(); y = -z;", SourceType{Language::JavaScript, true, false});
  // For an assignment statement, `a` is the expression and its `b` the right-hand side, here `a *
  // b`.
  Node* mul = r.program->list[0]->a->b;
  Node* add = make_node(arena, Kind::Binary);
  add->set_op(Op::Add);
  add->a = make_identifier(arena, "p");
  add->b = make_identifier(arena, "q");
  // Addition binds looser than multiplication, so without parentheses this would print as `p + q *
  // b`.
  mul->a = add;  // (p + q) * b
  Node* call_stmt = r.program->list[1];
  Node* obj = make_node(arena, Kind::Object);
  Node* member = make_node(arena, Kind::Member);
  member->a = obj;
  member->b = make_identifier(arena, "k");
  // Replaces the callee `f`. A statement that starts with `{` would parse as a block, so the
  // printer wraps the whole expression.
  call_stmt->a->a = member;  // ({}).k()
  Node* neg = r.program->list[2]->a->b;
  Node* inner = make_node(arena, Kind::Unary);
  inner->set_op(Op::Neg);
  inner->a = make_identifier(arena, "w");
  // Two adjacent minus signs would read as a decrement of `w`, so a space must separate them even
  // when minified.
  neg->a = inner;  // - -w
  // The empty second argument is the comment list. The same edited tree is printed twice, so the
  // first print must leave it usable for the second.
  EXPECT_EQ(print(r.program, {}, {}), "x = (p + q) * b;\n({}.k());\ny = - -w;\n");
  EXPECT_EQ(print(r.program, {}, {.minify = true}), "x=(p+q)*b;({}.k());y=- -w;");
}

}  // namespace
