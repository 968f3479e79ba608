/*
 * Turns syntax tree values into text and back, and sorts node kinds into groups. Tables and
 * switches map kinds, operators and type keywords to static text or to a binding strength, and
 * need no arena. Strings go both ways: one function escapes a UTF-8 value into a quoted literal
 * stored in the arena, the other reads such raw literal text and decodes its escapes. The two meet
 * only in the node's text, which holds the source form with its quotes, never the decoded value.
 * No state is kept between calls.
 */
#include "js/ast.hpp"

#include <string>

#include "js/lexer.hpp"

namespace vornel::js {

// The enum value is used directly as an index, so the table must follow the order of Kind exactly:
// a kind inserted in the enum but not here shifts the names after it. Count_ equals the table's
// length and therefore gives "?".
const char* kind_name(Kind k) {
  static const char* const names[] = {
      "Program",
      "ExprStmt",
      "Block",
      "Empty",
      "Debugger",
      "With",
      "Return",
      "Throw",
      "Labeled",
      "Break",
      "Continue",
      "If",
      "Switch",
      "SwitchCase",
      "Try",
      "CatchClause",
      "While",
      "DoWhile",
      "For",
      "ForIn",
      "ForOf",
      "VarDecl",
      "VarDeclarator",
      "Function",
      "Arrow",
      "Class",
      "ClassHeritage",
      "Method",
      "PropertyDef",
      "StaticBlock",
      "PrivateName",
      "Decorator",
      "Decorators",
      "Import",
      "ImportSpecifier",
      "ImportNamespace",
      "ImportAttributes",
      "ImportAttribute",
      "ExportNamed",
      "ExportSpecifier",
      "ExportDefault",
      "ExportAll",
      "Identifier",
      "This",
      "Super",
      "Null",
      "Bool",
      "Number",
      "BigInt",
      "String",
      "RegExp",
      "Template",
      "TemplateElement",
      "TaggedTemplate",
      "Array",
      "Hole",
      "Object",
      "Property",
      "Spread",
      "Rest",
      "Unary",
      "Update",
      "Binary",
      "Assign",
      "Conditional",
      "Call",
      "New",
      "Member",
      "Chain",
      "Sequence",
      "Paren",
      "Yield",
      "Await",
      "MetaProperty",
      "ImportCall",
      "ArrayPattern",
      "ObjectPattern",
      "AssignPattern",
      "Param",
      "JSXElement",
      "JSXOpening",
      "JSXClosing",
      "JSXFragment",
      "JSXAttribute",
      "JSXSpreadAttr",
      "JSXExprContainer",
      "JSXSpreadChild",
      "JSXEmpty",
      "JSXText",
      "JSXName",
      "JSXMember",
      "JSXNamespaced",
      "TSAs",
      "TSSatisfies",
      "TSTypeAssertion",
      "TSNonNull",
      "TSInstantiation",
      "TSTypeParams",
      "TSTypeArgs",
      "TSTypeParam",
      "TSKeyword",
      "TSTypeRef",
      "TSQualified",
      "TSLiteralType",
      "TSTemplateType",
      "TSArray",
      "TSTuple",
      "TSNamedMember",
      "TSOptional",
      "TSRest",
      "TSUnion",
      "TSIntersection",
      "TSFunctionType",
      "TSConstructorType",
      "TSTypeLiteral",
      "TSParenType",
      "TSPropertySig",
      "TSMethodSig",
      "TSCallSig",
      "TSConstructSig",
      "TSIndexSig",
      "TSConditional",
      "TSInfer",
      "TSTypeOperator",
      "TSIndexed",
      "TSMapped",
      "TSTypeQuery",
      "TSImportType",
      "TSTypePredicate",
      "TSInterface",
      "TSExtends",
      "TSExprWithTypeArgs",
      "TSTypeAlias",
      "TSEnum",
      "TSEnumMember",
      "TSModule",
      "TSImportEquals",
      "TSExternalRef",
      "TSExportAssign",
      "TSNamespaceExport",
  };
  auto i = static_cast<std::size_t>(k);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "?";
}
// The switch has no default, so a compiler that checks enum switches can point out an operator
// added without a spelling. None and values outside the enum give an empty view.
std::string_view op_text(Op op) {
  switch (op) {
    case Op::None: return "";
    case Op::Neg: return "-";
    case Op::Pos: return "+";
    case Op::Not: return "!";
    case Op::BitNot: return "~";
    case Op::Typeof: return "typeof";
    case Op::Void: return "void";
    case Op::Delete: return "delete";
    case Op::Inc: return "++";
    case Op::Dec: return "--";
    case Op::NullishCoalesce: return "??";
    case Op::Or: return "||";
    case Op::And: return "&&";
    case Op::BitOr: return "|";
    case Op::BitXor: return "^";
    case Op::BitAnd: return "&";
    case Op::Eq: return "==";
    case Op::NotEq: return "!=";
    case Op::StrictEq: return "===";
    case Op::StrictNotEq: return "!==";
    case Op::Lt: return "<";
    case Op::Gt: return ">";
    case Op::LtEq: return "<=";
    case Op::GtEq: return ">=";
    case Op::In: return "in";
    case Op::Instanceof: return "instanceof";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::UShr: return ">>>";
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Exp: return "**";
    case Op::AssignEq: return "=";
    case Op::AddAssign: return "+=";
    case Op::SubAssign: return "-=";
    case Op::MulAssign: return "*=";
    case Op::DivAssign: return "/=";
    case Op::ModAssign: return "%=";
    case Op::ExpAssign: return "**=";
    case Op::ShlAssign: return "<<=";
    case Op::ShrAssign: return ">>=";
    case Op::UShrAssign: return ">>>=";
    case Op::BitOrAssign: return "|=";
    case Op::BitXorAssign: return "^=";
    case Op::BitAndAssign: return "&=";
    case Op::OrAssign: return "||=";
    case Op::AndAssign: return "&&=";
    case Op::NullishAssign: return "?\?=";
  }
  return "";
}

// Only the order of the numbers matters: a higher one binds tighter. For a + b * c, Mul gives 11
// and Add 10, so the product is grouped first. BitAnd (6) is below Eq (7), so a & b == c means a &
// (b == c). Associativity is not expressed here, and assignment, unary and update operators get 0.
int binary_precedence(Op op) {
  switch (op) {
    case Op::NullishCoalesce: return 1;
    case Op::Or: return 2;
    case Op::And: return 3;
    case Op::BitOr: return 4;
    case Op::BitXor: return 5;
    case Op::BitAnd: return 6;
    case Op::Eq: case Op::NotEq: case Op::StrictEq: case Op::StrictNotEq: return 7;
    case Op::Lt: case Op::Gt: case Op::LtEq: case Op::GtEq: case Op::In: case Op::Instanceof: return 8;
    case Op::Shl: case Op::Shr: case Op::UShr: return 9;
    case Op::Add: case Op::Sub: return 10;
    case Op::Mul: case Op::Div: case Op::Mod: return 11;
    case Op::Exp: return 12;
    default: return 0;
  }
}

const char* type_keyword_text(TypeKeyword k) {
  switch (k) {
    case TypeKeyword::Any: return "any";
    case TypeKeyword::Unknown: return "unknown";
    case TypeKeyword::Number: return "number";
    case TypeKeyword::String: return "string";
    case TypeKeyword::Boolean: return "boolean";
    case TypeKeyword::BigInt: return "bigint";
    case TypeKeyword::Symbol: return "symbol";
    case TypeKeyword::Object: return "object";
    case TypeKeyword::Never: return "never";
    case TypeKeyword::Void: return "void";
    case TypeKeyword::Undefined: return "undefined";
    case TypeKeyword::Null: return "null";
    case TypeKeyword::This: return "this";
    case TypeKeyword::Intrinsic: return "intrinsic";
  }
  return "";
}

// The literal is built in a local string and then copied into the arena, because text is only a
// view and would dangle once the local is gone.
Node* make_string(Arena& arena, std::string_view value, std::uint32_t start, std::uint32_t end) {
  std::string raw = "\"";
  // Reading bytes as unsigned matters: a UTF-8 byte such as 0xE2 would be negative as a signed
  // char, pass the control character test and index the hex digits out of range.
  for (unsigned char c : value) {
    switch (c) {
      case '"': raw += "\\\""; break;
      case '\\': raw += "\\\\"; break;
      case '\n': raw += "\\n"; break;
      case '\r': raw += "\\r"; break;
      case '\t': raw += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          // Two hex digits are written even for a zero byte, as \x00; a short \0 followed by a
          // digit in the value would read as a longer octal escape. Byte 0x1B becomes \x1b: the
          // high half is 1, the low half 11, which is b.
          raw += "\\x";
          raw += hex[c >> 4];
          raw += hex[c & 15];
        } else {
          raw += static_cast<char>(c);
        }
    }
  }
  raw += '"';
  Node* n = make_node(arena, Kind::String, start, end);
  n->text = arena.copy(raw);
  return n;
}

std::string string_value(const Node* n) {
  std::string_view raw = n->text;
  std::string out;
  // Text too short to hold two quotes has no body, and the subtraction below would wrap around.
  // Which characters the quotes are is not checked.
  if (raw.size() < 2) return out;
  std::string_view body = raw.substr(1, raw.size() - 2);
  out.reserve(body.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 folds upper case to lower: F (0x46) becomes f (0x66) and gives 15.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
  };
  std::uint32_t pending_high = 0;
  auto emit = [&](std::uint32_t cp) {
    if (pending_high) {
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (cp - 0xDC00));
        pending_high = 0;
        return;
      }
      append_utf8(out, pending_high);
      pending_high = 0;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      pending_high = cp;
      return;
    }
    append_utf8(out, cp);
  };
  // Writes out a high surrogate that stayed alone. This must run before a byte is appended
  // directly to out, or the surrogate would land after that byte.
  auto flush = [&] {
    if (pending_high) append_utf8(out, pending_high);
    pending_high = 0;
  };
  // Each escape branch leaves i on the last byte it used, and the loop's own increment moves past
  // it.
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      flush();
      out += c;  // raw bytes (UTF-8 stays as is)
      continue;
    }
    if (++i >= body.size()) break;
    char e = body[i];
    switch (e) {
      case 'n': emit('\n'); break;
      case 't': emit('\t'); break;
      case 'r': emit('\r'); break;
      case 'b': emit('\b'); break;
      case 'f': emit('\f'); break;
      case 'v': emit('\v'); break;
      // A backslash before a line break adds nothing to the value, and CR LF counts as one break.
      // A waiting high surrogate is kept, so a pair split by a continuation still joins.
      case '\r':
        if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        break;
      case '\n': break;
      case 'x':
        if (i + 2 < body.size() + 0 && hex(body[i + 1]) >= 0 && hex(body[i + 2]) >= 0) {
          emit(static_cast<std::uint32_t>(hex(body[i + 1]) * 16 + hex(body[i + 2])));
          i += 2;
        }
        break;
      case 'u': {
        std::uint32_t cp = 0;
        if (i + 1 < body.size() && body[i + 1] == '{') {
          // Skips u and the brace to reach the first digit. The digit loop stops on the closing
          // brace, which the outer increment then passes.
          i += 2;
          while (i < body.size() && body[i] != '}') cp = cp * 16 + static_cast<std::uint32_t>(hex(body[i++]));
        } else {
          for (int k = 0; k < 4 && i + 1 < body.size(); ++k) cp = cp * 16 + static_cast<std::uint32_t>(hex(body[++i]));
        }
        emit(cp);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          std::uint32_t v = static_cast<std::uint32_t>(e - '0');
          // A first digit up to 3 allows two more, otherwise one, so the value never exceeds 255.
          // \377 gives 255, while \400 is read as \40 (32) followed by a plain 0.
          int max = e <= '3' ? 2 : 1;
          for (int k = 0; k < max && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
            v = v * 8 + static_cast<std::uint32_t>(body[++i] - '0');
          emit(v);
        } else if (static_cast<unsigned char>(e) == 0xE2 && i + 2 < body.size() &&
                   static_cast<unsigned char>(body[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(body[i + 2]) == 0xA8 || static_cast<unsigned char>(body[i + 2]) == 0xA9)) {
          i += 2;  // line continuation with LS / PS
        } else {
          // Other escaped characters stand for themselves, quotes and backslash included. For a
          // multi-byte character only the first byte is added here; the rest follow through the
          // plain path above.
          flush();
          out += e;
        }
    }
  }
  if (pending_high) append_utf8(out, pending_high);
  return out;
}

// Kinds that wrap a value expression, such as TSAs and TSNonNull, give false, as do TSEnum and
// TSModule. So a TS prefix alone does not decide it, and a new type kind counts as false until it
// is listed.
bool is_type_syntax(Kind k) {
  switch (k) {
    case Kind::TSTypeParams: case Kind::TSTypeArgs: case Kind::TSTypeParam: case Kind::TSKeyword:
    case Kind::TSTypeRef: case Kind::TSQualified: case Kind::TSLiteralType: case Kind::TSTemplateType:
    case Kind::TSArray: case Kind::TSTuple: case Kind::TSNamedMember: case Kind::TSOptional: case Kind::TSRest:
    case Kind::TSUnion: case Kind::TSIntersection: case Kind::TSFunctionType: case Kind::TSConstructorType:
    case Kind::TSTypeLiteral: case Kind::TSParenType: case Kind::TSPropertySig: case Kind::TSMethodSig:
    case Kind::TSCallSig: case Kind::TSConstructSig: case Kind::TSIndexSig: case Kind::TSConditional:
    case Kind::TSInfer: case Kind::TSTypeOperator: case Kind::TSIndexed: case Kind::TSMapped:
    case Kind::TSTypeQuery: case Kind::TSImportType: case Kind::TSTypePredicate: case Kind::TSInterface:
    case Kind::TSExtends: case Kind::TSExprWithTypeArgs: case Kind::TSTypeAlias: case Kind::ClassHeritage:
      return true;
    default:
      return false;
  }
}

// Function and Class give false, since the kind alone does not tell a declaration from an
// expression; F_EXPRESSION does. SwitchCase and CatchClause are parts of statements and give false
// too. TSInterface and TSTypeAlias are true both here and in is_type_syntax.
bool is_statement(Kind k) {
  switch (k) {
    case Kind::ExprStmt: case Kind::Block: case Kind::Empty: case Kind::Debugger: case Kind::With:
    case Kind::Return: case Kind::Throw: case Kind::Labeled: case Kind::Break: case Kind::Continue:
    case Kind::If: case Kind::Switch: case Kind::Try: case Kind::While: case Kind::DoWhile: case Kind::For:
    case Kind::ForIn: case Kind::ForOf: case Kind::VarDecl: case Kind::Import: case Kind::ExportNamed:
    case Kind::ExportDefault: case Kind::ExportAll: case Kind::TSInterface: case Kind::TSTypeAlias:
    case Kind::TSEnum: case Kind::TSModule: case Kind::TSImportEquals: case Kind::TSExportAssign:
    case Kind::TSNamespaceExport:
      return true;
    default:
      return false;
  }
}

}  // namespace vornel::js
