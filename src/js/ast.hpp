#pragma once
// The JavaScript / TypeScript / JSX syntax tree.
//
// Model
// -----
// Every node is one `Node` (80 bytes) allocated in the parse call's `Arena`. A node has
//   kind   which construct it is (enum `Kind`)
//   op     a small per-kind variant: the operator of Unary/Update/Binary/Assign, the declaration kind of
//          VarDecl, the method kind of Method/Property, the keyword of TSKeyword, ... (see the table)
//   flags  per-kind boolean bits (enum `Flag`; the names say which kinds use them)
//   start, end  the byte span in the source text, [start, end). Nodes made by a transform may carry
//          any span; the printer uses spans only to place comments, so give new nodes the span of the
//          node they replace, or 0/0.
//   a b c d    four child slots (nullptr when absent)
//   list   one ordered child list (`NodeList`, an arena array of Node*)
//   text   a string: identifier names (escapes decoded), the raw source text of literals
//          (strings with their quotes, numbers and regular expressions as written, template chunks raw)
//
// Nothing is owned: children point into the same arena, and no destructor ever runs. A node may be
// rewritten in place (change kind/op/flags/slots) or a slot / list entry reassigned to another node;
// the walker (`walk`) hands visitors a `Node*&` so a visitor can replace the node it is looking at.
// Lists grow with `NodeList::push/insert(arena, ...)` and shrink with `erase`; list entries are never
// nullptr except the holes of ArrayExpr / ArrayPattern (kind Hole nodes are used instead, so a nullptr
// never appears in a list).
//
// Child layout (slots in source order; "list" is `list`):
//   Program          list=statements (directives are ExprStmt with F_DIRECTIVE); flags F_MODULE
//   ExprStmt         a=expression                       Block          list=statements
//   Empty, Debugger  -                                  With           a=object b=body
//   Return           a=argument?                        Throw          a=argument
//   Labeled          a=label(Identifier) b=body         Break/Continue a=label?
//   If               a=test b=consequent c=alternate?
//   Switch           a=discriminant list=SwitchCase     SwitchCase     a=test? (null = default) list=statements
//   Try              a=block b=CatchClause? c=finalizer(Block)?   CatchClause  a=param? b=body(Block)
//   While            a=test b=body                      DoWhile        a=body b=test
//   For              a=init?(VarDecl|expr) b=test? c=update? d=body
//   ForIn / ForOf    a=left(VarDecl|pattern) b=right d=body; ForOf F_AWAIT for `for await`
//   VarDecl          op=VarKind list=VarDeclarator; F_DECLARE
//   VarDeclarator    a=id(pattern) b=init?; F_DEFINITE for `x!: T`
//   Function         (declaration or expression; F_EXPRESSION for expressions)
//                    a=id? b=TSTypeParams? list=params c=return type? d=body(Block)? (null: overload/declare)
//                    flags F_ASYNC F_GENERATOR F_DECLARE F_EXPRESSION
//   Arrow            b=TSTypeParams? list=params c=return type? d=body(Block or expression, F_EXPR_BODY)
//                    flags F_ASYNC
//   Class            a=id? b=TSTypeParams? c=superclass? d=ClassHeritage? list=members
//                    flags F_EXPRESSION F_ABSTRACT F_DECLARE; decorators: `decorators` (see below)
//   ClassHeritage    a=super type arguments(TSTypeArgs)? list=implements (TSExprWithTypeArgs)
//   Method           a=key b=Function (its value; id null) op=MethodKind; flags F_STATIC F_COMPUTED
//                    F_OPTIONAL F_ABSTRACT F_OVERRIDE + accessibility bits; decorators
//   PropertyDef      a=key b=value? c=type annotation?  op=0; flags F_STATIC F_COMPUTED F_OPTIONAL
//                    F_DEFINITE F_READONLY F_DECLARE F_ABSTRACT F_OVERRIDE F_ACCESSOR + accessibility
//   StaticBlock      list=statements                    PrivateName   text=name without '#'
//   Decorator        a=expression
//   Decorators are kept in a side list: a node with F_HAS_DECORATORS has a Decorators node in slot `d`
//   for Method/PropertyDef/Param, and for a Class in the ClassHeritage `c` slot (ClassHeritage is
//   then always present). Decorators list=Decorator.
//   Import           a=default binding? list=specifiers(ImportSpecifier|ImportNamespace) b=source(String)
//                    c=ImportAttributes?; F_TYPE_ONLY; a side-effect import has no a and an empty list
//   ImportSpecifier  a=imported(Identifier|String) b=local(Identifier); F_TYPE_ONLY (inline `type`)
//   ImportNamespace  a=local                            ImportAttributes list=ImportAttribute
//   ImportAttribute  a=key(Identifier|String) b=value(String); op=1 when written with `assert`
//   ExportNamed      a=declaration? list=ExportSpecifier b=source? c=ImportAttributes?; F_TYPE_ONLY
//   ExportSpecifier  a=local(Identifier|String) b=exported(Identifier|String); F_TYPE_ONLY
//   ExportDefault    a=declaration or expression
//   ExportAll        a=exported name? b=source c=ImportAttributes?; F_TYPE_ONLY
//   Identifier       text=name; d=type annotation? (bindings); F_OPTIONAL (`x?` parameter)
//   This, Super, Null  -                                Bool          op=1 true / 0 false
//   Number, BigInt, String, RegExp   text=raw source (String with its quotes); RegExp: op unused
//   Template         list=TemplateElement and expressions alternating: q0 e0 q1 e1 ... qn
//   TemplateElement  text=raw chunk (between ` or } and ${ or `); F_TAIL on the last
//   TaggedTemplate   a=tag b=Template c=TSTypeArgs?
//   Array            list=elements (Spread, Hole)       Hole          -
//   Object           list=Property|Spread
//   Property         a=key b=value op=PropKind (init/get/set); F_COMPUTED F_SHORTHAND F_METHOD
//                    (in patterns value may be a pattern / AssignPattern)
//   Spread           a=argument (also rest in patterns: Rest)
//   Rest             a=argument d=type annotation?
//   Unary            op=Op a=argument                   Update        op=Op a=argument; F_PREFIX
//   Binary           op=Op a=left b=right (also logical && || ??, `in`, `instanceof`, `#x in o` with a=PrivateName)
//   Assign           op=Op a=target(pattern or expression) b=value
//   Conditional      a=test b=consequent c=alternate
//   Call             a=callee list=arguments c=TSTypeArgs?; F_OPTIONAL (`?.(`), F_PURE
//   New              a=callee list=arguments c=TSTypeArgs?; F_PURE; F_NO_ARGS when written without ()
//   Member           a=object b=property(Identifier|PrivateName|expression); F_COMPUTED F_OPTIONAL (`?.`)
//   Chain            a=expression (an optional chain: the outermost node of `a?.b.c`)
//   Sequence         list=expressions                   Paren         a=expression
//   Yield            a=argument?; F_DELEGATE            Await         a=argument
//   MetaProperty     text="new.target" or "import.meta"
//   ImportCall       a=source b=options?                (dynamic import(...))
//   ArrayPattern     list=elements (patterns, AssignPattern, Rest, Hole) d=type annotation?
//   ObjectPattern    list=Property|Rest d=type annotation?
//   AssignPattern    a=target b=default                 (defaults in patterns and parameters)
//   Param            a=pattern (TypeScript parameter property): accessibility bits, F_READONLY,
//                    F_OVERRIDE; decorators in d. Plain parameters are the pattern itself.
//   JSXElement       a=JSXOpening list=children b=JSXClosing? (null when self-closing)
//   JSXOpening       a=name b=TSTypeArgs? list=attributes; F_SELF_CLOSING
//   JSXClosing       a=name                             JSXFragment   list=children
//   JSXAttribute     a=name(JSXName|JSXNamespaced) b=value?(String|JSXExprContainer|JSXElement|JSXFragment)
//   JSXSpreadAttr    a=argument                         JSXExprContainer a=expression or JSXEmpty
//   JSXSpreadChild   a=expression                       JSXEmpty      -
//   JSXText          text=raw text                      JSXName       text=name (may contain '-')
//   JSXMember        a=object(JSXName|JSXMember) b=property(JSXName)
//   JSXNamespaced    a=namespace(JSXName) b=name(JSXName)
//
// TypeScript:
//   TSAs / TSSatisfies    a=expression b=type      (`as const` is TSAs with b=TypeRef "const")
//   TSTypeAssertion  a=expression b=type (`<T>x`)    TSNonNull     a=expression
//   TSInstantiation  a=expression c=TSTypeArgs (`f<T>`)
//   TSTypeParams     list=TSTypeParam                TSTypeArgs    list=types
//   TSTypeParam      text=name a=constraint? b=default?; F_CONST F_IN F_OUT
//   TSKeyword        op=TypeKeyword (any, unknown, number, ..., this)
//   TSTypeRef        a=name(Identifier|TSQualified) c=TSTypeArgs?
//   TSQualified      a=left b=right(Identifier)
//   TSLiteralType    a=literal (String, Number, BigInt, Bool, Null, Template, or Unary minus)
//   TSTemplateType   list=TemplateElement and types alternating (like Template)
//   TSArray          a=element type                  TSTuple       list=members
//   TSNamedMember    a=label(Identifier) b=type; F_OPTIONAL; F_REST for `...name: T`
//   TSOptional       a=type (`T?` in tuples)         TSRest        a=type (`...T`)
//   TSUnion / TSIntersection  list=types; F_LEADING when written with a leading `|` / `&`
//   TSFunctionType / TSConstructorType  b=TSTypeParams? list=params c=return type; F_ABSTRACT
//   TSTypeLiteral    list=members                    TSParenType   a=type
//   TSPropertySig    a=key c=type?; F_COMPUTED F_OPTIONAL F_READONLY
//   TSMethodSig      a=key b=TSTypeParams? list=params c=return type?; op=MethodKind; F_COMPUTED F_OPTIONAL
//   TSCallSig / TSConstructSig  b=TSTypeParams? list=params c=return type?
//   TSIndexSig       list=params (Identifier with type) c=type; F_STATIC F_READONLY (also a class member)
//   TSConditional    a=check b=extends c=true type d=false type
//   TSInfer          a=TSTypeParam                   TSTypeOperator op=TypeOperator a=type
//   TSIndexed        a=object type b=index type
//   TSMapped         a=TSTypeParam (name in constraint) b=name type (`as`)? c=type?
//                    op: readonly modifier (0 none, 1 readonly, 2 +readonly, 3 -readonly)
//                    flags F_OPTIONAL / F_PLUS_OPTIONAL / F_MINUS_OPTIONAL
//   TSTypeQuery      a=expression name (Identifier|TSQualified|TSImportType) c=TSTypeArgs?
//   TSImportType     a=argument(String) b=qualifier? c=TSTypeArgs? d=ImportAttributes-like object?; F_TYPEOF
//   TSTypePredicate  a=parameter name (Identifier or This) b=type?; F_ASSERTS
//   TSInterface      a=id b=TSTypeParams? list=body members c=TSExtends?; F_DECLARE
//   TSExtends        list=TSExprWithTypeArgs          TSExprWithTypeArgs a=expression c=TSTypeArgs?
//   TSTypeAlias      a=id b=TSTypeParams? c=type; F_DECLARE
//   TSEnum           a=id list=TSEnumMember; F_CONST F_DECLARE     TSEnumMember a=id(Identifier|String) b=init?
//   TSModule         a=name(Identifier|String|TSQualified) b=body(Block)?; op=ModuleKeyword; F_DECLARE
//   TSImportEquals   a=id b=module reference (Identifier|TSQualified|TSExternalRef); F_TYPE_ONLY, F_EXPORT
//   TSExternalRef    a=String                         (require("x"))
//   TSExportAssign   a=expression                     (export = x)
//   TSNamespaceExport a=id                            (export as namespace X)
//   TSDeclareFunction is a Function with d=null.     TSAbstract members carry F_ABSTRACT.
// The `declare` keyword on any declaration sets F_DECLARE on it; `export` wraps it in ExportNamed.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/arena.hpp"

namespace vornel::js {

enum class Kind : std::uint8_t {
  Program, ExprStmt, Block, Empty, Debugger, With, Return, Throw, Labeled, Break, Continue, If, Switch,
  SwitchCase, Try, CatchClause, While, DoWhile, For, ForIn, ForOf, VarDecl, VarDeclarator, Function, Arrow,
  Class, ClassHeritage, Method, PropertyDef, StaticBlock, PrivateName, Decorator, Decorators, Import,
  ImportSpecifier, ImportNamespace, ImportAttributes, ImportAttribute, ExportNamed, ExportSpecifier,
  ExportDefault, ExportAll, Identifier, This, Super, Null, Bool, Number, BigInt, String, RegExp, Template,
  TemplateElement, TaggedTemplate, Array, Hole, Object, Property, Spread, Rest, Unary, Update, Binary, Assign,
  Conditional, Call, New, Member, Chain, Sequence, Paren, Yield, Await, MetaProperty, ImportCall,
  ArrayPattern, ObjectPattern, AssignPattern, Param,
  JSXElement, JSXOpening, JSXClosing, JSXFragment, JSXAttribute, JSXSpreadAttr, JSXExprContainer,
  JSXSpreadChild, JSXEmpty, JSXText, JSXName, JSXMember, JSXNamespaced,
  TSAs, TSSatisfies, TSTypeAssertion, TSNonNull, TSInstantiation, TSTypeParams, TSTypeArgs, TSTypeParam,
  TSKeyword, TSTypeRef, TSQualified, TSLiteralType, TSTemplateType, TSArray, TSTuple, TSNamedMember,
  TSOptional, TSRest, TSUnion, TSIntersection, TSFunctionType, TSConstructorType, TSTypeLiteral, TSParenType,
  TSPropertySig, TSMethodSig, TSCallSig, TSConstructSig, TSIndexSig, TSConditional, TSInfer, TSTypeOperator,
  TSIndexed, TSMapped, TSTypeQuery, TSImportType, TSTypePredicate, TSInterface, TSExtends, TSExprWithTypeArgs,
  TSTypeAlias, TSEnum, TSEnumMember, TSModule, TSImportEquals, TSExternalRef, TSExportAssign,
  TSNamespaceExport,
  Count_
};

const char* kind_name(Kind k);

// Flag bits. One bit may mean different things on different kinds (the layout table says which).
enum Flag : std::uint32_t {
  F_COMPUTED = 1u << 0,
  F_OPTIONAL = 1u << 1,
  F_STATIC = 1u << 2,
  F_ASYNC = 1u << 3,
  F_GENERATOR = 1u << 4,
  F_PREFIX = 1u << 5,
  F_SHORTHAND = 1u << 6,
  F_METHOD = 1u << 7,
  F_DECLARE = 1u << 8,
  F_ABSTRACT = 1u << 9,
  F_READONLY = 1u << 10,
  F_OVERRIDE = 1u << 11,
  F_ACCESSOR = 1u << 12,
  F_DEFINITE = 1u << 13,
  F_PURE = 1u << 14,         // Call/New preceded by a /* @__PURE__ */ or /* #__PURE__ */ annotation
  F_EXPR_BODY = 1u << 15,    // Arrow whose body is an expression
  F_TYPE_ONLY = 1u << 16,
  F_DELEGATE = 1u << 17,     // yield*
  F_AWAIT = 1u << 18,        // for await
  F_DIRECTIVE = 1u << 19,    // ExprStmt that is a directive prologue entry ("use strict")
  F_CONST = 1u << 20,        // const enum, const type parameter
  F_EXPRESSION = 1u << 21,   // Function / Class used as an expression
  F_MODULE = 1u << 22,       // Program parsed with the module goal
  F_TAIL = 1u << 23,
  F_SELF_CLOSING = 1u << 24,
  F_NO_ARGS = 1u << 25,      // `new X` without an argument list
  F_HAS_DECORATORS = 1u << 26,
  F_LEADING = 1u << 27,      // TSUnion / TSIntersection with a leading operator; TSTypeParam `in`
  F_REST = 1u << 28,         // TSNamedMember `...x: T`; TSTypeParam `out` uses F_OUT
  F_ASSERTS = 1u << 29,
  F_EXPORT = 1u << 30,       // TSImportEquals written with `export`
  F_PUBLIC = 1u << 31,
};
// Aliases of bits with another meaning on other kinds.
constexpr std::uint32_t F_TYPEOF = F_ASYNC;          // TSImportType written as `typeof import(...)`
constexpr std::uint32_t F_IN = F_LEADING;            // TSTypeParam `in`
constexpr std::uint32_t F_OUT = F_REST;              // TSTypeParam `out`
constexpr std::uint32_t F_PLUS_OPTIONAL = F_PREFIX;  // TSMapped `+?`
constexpr std::uint32_t F_MINUS_OPTIONAL = F_SHORTHAND;  // TSMapped `-?`
constexpr std::uint32_t F_PRIVATE = F_METHOD;        // accessibility on class members and Param
constexpr std::uint32_t F_PROTECTED = F_GENERATOR;   // (members are never generators themselves)

// Operators (Unary, Update, Binary, Assign). The printer's spelling is `op_text`.
enum class Op : std::uint8_t {
  None,
  // unary
  Neg, Pos, Not, BitNot, Typeof, Void, Delete,
  // update
  Inc, Dec,
  // binary, loosest first
  NullishCoalesce, Or, And, BitOr, BitXor, BitAnd, Eq, NotEq, StrictEq, StrictNotEq, Lt, Gt, LtEq, GtEq,
  In, Instanceof, Shl, Shr, UShr, Add, Sub, Mul, Div, Mod, Exp,
  // assignment
  AssignEq, AddAssign, SubAssign, MulAssign, DivAssign, ModAssign, ExpAssign, ShlAssign, ShrAssign,
  UShrAssign, BitOrAssign, BitXorAssign, BitAndAssign, OrAssign, AndAssign, NullishAssign,
};
// A view of static text: its length is known without a scan (the printer writes one per operator).
std::string_view op_text(Op op);
// Binding power of a binary operator (1 = ??, 2 = ||, ..., 12 = **); 0 for non-binary.
int binary_precedence(Op op);

enum class VarKind : std::uint8_t { Var, Let, Const, Using, AwaitUsing };
enum class MethodKind : std::uint8_t { Method, Get, Set, Constructor };
enum class PropKind : std::uint8_t { Init, Get, Set };
enum class ModuleKeyword : std::uint8_t { Namespace, Module, Global };
enum class TypeOperator : std::uint8_t { Keyof, Unique, Readonly };
enum class TypeKeyword : std::uint8_t {
  Any, Unknown, Number, String, Boolean, BigInt, Symbol, Object, Never, Void, Undefined, Null, This, Intrinsic,
};
const char* type_keyword_text(TypeKeyword k);

struct Node;

// An ordered list of children in the arena. Growing reallocates in the arena (the old array is
// abandoned); indices stay valid, pointers into `data` do not survive a push/insert.
struct NodeList {
  Node** data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t cap = 0;

  Node** begin() const { return data; }
  Node** end() const { return data + size; }
  Node*& operator[](std::uint32_t i) const { return data[i]; }
  bool empty() const { return size == 0; }

  void reserve(Arena& arena, std::uint32_t n) {
    if (n <= cap) return;
    std::uint32_t c = cap ? cap * 2 : 4;
    while (c < n) c *= 2;
    auto** p = static_cast<Node**>(arena.allocate(sizeof(Node*) * c, alignof(Node*)));
    if (size) std::memcpy(p, data, sizeof(Node*) * size);
    data = p;
    cap = c;
  }
  void push(Arena& arena, Node* n) {
    reserve(arena, size + 1);
    data[size++] = n;
  }
  void insert(Arena& arena, std::uint32_t at, Node* n) {
    reserve(arena, size + 1);
    std::memmove(data + at + 1, data + at, sizeof(Node*) * (size - at));
    data[at] = n;
    ++size;
  }
  void erase(std::uint32_t at, std::uint32_t count = 1) {
    std::memmove(data + at, data + at + count, sizeof(Node*) * (size - at - count));
    size -= count;
  }
};

// The parser's mark in `reserved` on an expression that holds no function, class or `delete` (in
// which the early-error checks find nothing), and on a statement made of one such expression, a
// lexical declaration without one, or a block or `if` of such statements that declares nothing: the
// low bits count, up to kPlainSize, the nodes made while it was read (kPlainSize: as many or more),
// which bounds its height.
inline constexpr std::uint16_t kPlainExpression = 0x8000;
inline constexpr std::uint16_t kPlainSize = 0x7FFF;

struct Node {
  Kind kind;
  std::uint8_t op = 0;
  std::uint16_t reserved = 0;  // the passes' own marks (the parser's: kPlainExpression)
  std::uint32_t flags = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  Node* a = nullptr;
  Node* b = nullptr;
  Node* c = nullptr;
  Node* d = nullptr;
  NodeList list;
  std::string_view text;

  bool has(std::uint32_t f) const { return (flags & f) != 0; }
  template <typename E>
  E op_as() const { return static_cast<E>(op); }
  template <typename E>
  void set_op(E e) { op = static_cast<std::uint8_t>(e); }
};

inline Node* make_node(Arena& arena, Kind kind, std::uint32_t start = 0, std::uint32_t end = 0) {
  Node* n = arena.make<Node>();
  n->kind = kind;
  n->start = start;
  n->end = end;
  return n;
}
inline Node* make_identifier(Arena& arena, std::string_view name, std::uint32_t start = 0, std::uint32_t end = 0) {
  Node* n = make_node(arena, Kind::Identifier, start, end);
  n->text = arena.copy(name);
  return n;
}
// A String node for `value` (double-quoted, escaped as needed).
Node* make_string(Arena& arena, std::string_view value, std::uint32_t start = 0, std::uint32_t end = 0);
// The value of a String node (or string-like JSX attribute) after escape processing, as UTF-8.
// Lone surrogates are encoded as WTF-8.
std::string string_value(const Node* string_node);

// True for the statement kinds (including declarations and module items).
bool is_statement(Kind k);

// True for the kinds that are TypeScript type syntax (annotations, type
// arguments and parameters, interfaces, type aliases, heritage clauses):
// nothing in them declares or reads a value binding.
bool is_type_syntax(Kind k);

}  // namespace vornel::js
