#include "js/toolchain.hpp"


#include "js/early_errors.hpp"
#include "js/minifier.hpp"
#include "js/printer.hpp"
#include "js/walk.hpp"
#include "platform/deep_stack.hpp"
#include "platform/huge_pages.hpp"

namespace vornel::js {

namespace {

bool may_call_import(std::string_view source);

constexpr std::size_t kInPlaceBytes = kShallowInputBytes;

}  // namespace

std::uint32_t in_place_depth(std::size_t input_bytes) {
  if (input_bytes > kInPlaceMaxBytes) return 0;
  const std::size_t left = stack_left();
  if (left < kInPlaceStackReserve + kMinInPlaceDepth * kStackPerLevel) return 0;
  const std::size_t depth = (left - kInPlaceStackReserve) / kStackPerLevel;
  return static_cast<std::uint32_t>(depth < kMaxInPlaceDepth ? depth : kMaxInPlaceDepth);
}

namespace {

// A mapping list done with on this thread (see reuse_mappings), for the next compile.
thread_local std::vector<CodeMapping> t_spare_mappings;
constexpr std::size_t kSpareMappingsBytes = std::size_t(64) << 20;

// Compiles `source` on the calling thread. With `max_depth` set, input that nests deeper than that
// (as parsed, or as a tree) is left alone: `too_deep` is set and only `mappings` comes back.
CompileResult compile_here(std::string_view source, const CompileOptions& options,
                           std::vector<CodeMapping> mappings, std::uint32_t max_depth = 0, bool* too_deep = nullptr) {
  CompileResult out;
  out.mappings = std::move(mappings);
  out.mappings.clear();
  Arena arena(source.size() * 4 + 4096);
  ParseOptions parse_options;
  if (max_depth) parse_options.max_depth = max_depth;
  ParseResult parsed = parse(arena, source, options.source_type, parse_options);
  if (max_depth && parsed.too_deep) {
    *too_deep = true;
    return out;
  }
  out.parse_diagnostics = std::move(parsed.diagnostics);
  out.import_call_patterns = parsed.import_call_patterns;
  if (parsed.panicked) {
    out.gave_up = true;
    return out;
  }
  // The early-error walk also measures the tree, before any other pass recurses into it. A path
  // down the tree holds no more nodes than the arena does: a tree of fewer nodes than the limit
  // is not measured.
  const std::uint32_t measure = max_depth && arena.bytes_used() / sizeof(Node) >= max_depth ? max_depth : 0;
  bool deeper = false;
  out.early_errors = early_errors(parsed.program, options.source_type, measure, &deeper);
  if (deeper) {
    *too_deep = true;
    return out;
  }
  // collect_dynamic_imports parses as a JavaScript module without JSX. A clean
  // parse of a JavaScript module that met no JSX is the same tree, so the walk
  // runs here, before the transform changes it.
  const SourceType& st = options.source_type;
  if (options.dynamic_imports && st.language == Language::JavaScript && st.module && !parsed.jsx &&
      out.parse_diagnostics.empty()) {
    std::vector<std::string> found;
    if (parsed.import_calls && may_call_import(source)) visit_dynamic_imports(parsed.program, found);
    out.dynamic_imports = std::move(found);
  }
  TransformOptions topts = options.transform;
  topts.typescript = options.source_type.typescript();
  topts.may_have_jsx = parsed.jsx;
  topts.may_have_decorators = parsed.decorators;
  if (parsed.decorators && options.decorator_options) options.decorator_options(topts);
  if (parsed.jsx && options.jsx_options) options.jsx_options(topts);
  topts.may_have_escaped_names = parsed.escaped_names;
  topts.may_have_create_class_names = parsed.create_class_names;
  topts.may_have_import_call_options = parsed.import_call_options;
  topts.may_have_import_attributes = parsed.import_attributes;
  out.jsx = parsed.jsx;
  auto t = transform(arena, parsed.program, source, topts);
  out.transform_diagnostics = std::move(t.diagnostics);
  if (options.compress) compress(arena, parsed.program);
  PrintOptions popts;
  popts.minify = options.minify;
  if (options.mappings) {
    // About one mapping per printed node: room for them up front spares the copies of a growing list.
    out.mappings.reserve(arena.bytes_used() / sizeof(Node) + 16);
    advise_huge_pages(out.mappings.data(), out.mappings.capacity() * sizeof(CodeMapping));
    popts.mappings = &out.mappings;
    // Mappings past the source go, and a renamed identifier keeps its source name.
    popts.source = source;
  }
  out.code = print(parsed.program, parsed.comments, popts);
  reuse_comments(std::move(parsed.comments));
  return out;
}

}  // namespace

CompileResult compile(std::string_view source, const CompileOptions& options) {
  // Taken here, on the calling thread, where the caller gives the list back.
  std::vector<CodeMapping> mappings;
  if (options.mappings) mappings.swap(t_spare_mappings);
  if (source.size() <= kInPlaceBytes) return compile_here(source, options, std::move(mappings));
  if (std::uint32_t depth = in_place_depth(source.size())) {
    bool too_deep = false;
    CompileResult here = compile_here(source, options, std::move(mappings), depth, &too_deep);
    if (!too_deep) return here;
    mappings = std::move(here.mappings);
  }
  CompileResult out;
  run_with_stack(kDeepStackBytes, [&] { out = compile_here(source, options, std::move(mappings)); });
  return out;
}

void reuse_mappings(std::vector<CodeMapping>&& done) noexcept {
  if (done.capacity() <= t_spare_mappings.capacity() || done.capacity() * sizeof(CodeMapping) > kSpareMappingsBytes)
    return;
  done.clear();
  t_spare_mappings.swap(done);
}

namespace {

struct DynamicImports final : Visitor {
  std::vector<std::string>& out;
  explicit DynamicImports(std::vector<std::string>& o) : out(o) {}
  bool enter(Node*& n) override {
    if (n->kind != Kind::ImportCall) return true;
    if (n->a && n->a->kind == Kind::String) {
      std::string v = string_value(n->a);
      if (v.starts_with("./") || v.starts_with("../")) out.push_back(std::move(v));
    }
    return false;  // nothing inside an import(...) call is walked
  }
};

std::vector<std::string> scan_dynamic_imports(std::string_view source) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = source.find("import(", pos)) != std::string_view::npos) {
    pos += 7;
    std::size_t q = source.find_first_of("'\"", pos);
    if (q == std::string_view::npos) continue;
    std::size_t e = source.find(source[q], q + 1);
    if (e == std::string_view::npos) continue;
    std::string_view specifier = source.substr(q + 1, e - q - 1);
    if (specifier.starts_with("./") || specifier.starts_with("../")) out.emplace_back(specifier);
  }
  return out;
}

// Whether the source may hold an import call: the word "import" followed by "(", possibly after
// white space or a comment. When it cannot, both the tree walk and the text scan find nothing, and
// the parse is saved.
bool may_call_import(std::string_view source) {
  for (std::size_t pos = 0; (pos = source.find("import", pos)) != std::string_view::npos;) {
    pos += 6;
    std::size_t next = pos;
    // Non-ASCII bytes may belong to Unicode white space: stepping over them only says "maybe" more often.
    while (next < source.size() && (std::string_view(" \t\n\r\v\f").find(source[next]) != std::string_view::npos ||
                                    static_cast<unsigned char>(source[next]) >= 0x80))
      ++next;
    if (next < source.size() && (source[next] == '(' || source[next] == '/')) return true;
  }
  return false;
}

}  // namespace

void visit_dynamic_imports(Node* program, std::vector<std::string>& out) {
  DynamicImports v(out);
  for (std::uint32_t i = 0; i < program->list.size; ++i) walk(program->list.data[i], v);
}

std::vector<std::string> collect_dynamic_imports(std::string_view source) {
  if (!may_call_import(source)) return {};
  // With `max_depth` set, input that nests deeper gives nothing and sets `too_deep`.
  auto collect = [source](std::uint32_t max_depth = 0, bool* too_deep = nullptr) {
    Arena arena(source.size() * 2 + 4096);
    ParseOptions parse_options;
    if (max_depth) parse_options.max_depth = max_depth;
    ParseResult r = parse(arena, source, SourceType{Language::JavaScript, true, false}, parse_options);
    if (max_depth && (r.too_deep || nests_deeper_than(r.program, max_depth))) {
      *too_deep = true;
      return std::vector<std::string>{};
    }
    if (r.panicked) return scan_dynamic_imports(source);
    std::vector<std::string> out;
    visit_dynamic_imports(r.program, out);
    return out;
  };
  if (source.size() <= kInPlaceBytes) return collect();
  if (std::uint32_t depth = in_place_depth(source.size())) {
    bool too_deep = false;
    std::vector<std::string> here = collect(depth, &too_deep);
    if (!too_deep) return here;
  }
  std::vector<std::string> out;
  run_with_stack(kDeepStackBytes, [&] { out = collect(); });
  return out;
}

}  // namespace vornel::js
