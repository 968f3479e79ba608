#include "engine/import_places.hpp"

#include <algorithm>

#include "engine/import_scan.hpp"
#include "js/parser.hpp"
#include "js/walk.hpp"
#include "platform/deep_stack.hpp"

namespace vornel::engine {

namespace {

struct SpecFinder final : js::Visitor {
  std::vector<SpecifierRef>& out;
  bool requires_too;
  SpecFinder(std::vector<SpecifierRef>& o, bool r) : out(o), requires_too(r) {}
  void add(const js::Node* s) {
    if (s && s->kind == js::Kind::String) out.push_back({s->start, s->end, js::string_value(s)});
  }
  static bool identifier(const js::Node* n, std::string_view name) {
    return n && n->kind == js::Kind::Identifier && n->text == name;
  }
  // new Worker(new URL("x", import.meta.url)) and new SharedWorker(…): the
  // literal "x" names the worker module.
  void add_worker_url(const js::Node* n) {
    if (!(identifier(n->a, "Worker") || identifier(n->a, "SharedWorker")) || n->list.size < 1) return;
    const js::Node* url = n->list[0];
    if (!url || url->kind != js::Kind::New || !identifier(url->a, "URL") || url->list.size != 2) return;
    const js::Node* specifier = url->list[0];
    const js::Node* base = url->list[1];
    if (!specifier || specifier->kind != js::Kind::String || !base || base->kind != js::Kind::Member ||
        (base->flags & js::F_COMPUTED) || !base->a || base->a->kind != js::Kind::MetaProperty ||
        base->a->text != "import.meta" || !identifier(base->b, "url"))
      return;
    if (is_worker_url_specifier(js::string_value(specifier))) add(specifier);
  }
  bool enter(js::Node*& n) override {
    switch (n->kind) {
      case js::Kind::Import: case js::Kind::ExportNamed: case js::Kind::ExportAll:
        add(n->b);
        return n->kind == js::Kind::ExportNamed && n->a;  // a declaration may hold import() calls
      case js::Kind::ImportCall:
        add(n->a);
        return true;
      case js::Kind::New:
        add_worker_url(n);
        return true;
      case js::Kind::Call:
        if (requires_too && n->a && n->a->kind == js::Kind::Identifier && n->a->text == "require" && n->list.size == 1)
          add(n->list[0]);
        return true;
      default:
        return true;
    }
  }
};

}  // namespace

std::optional<std::vector<SpecifierRef>> find_specifier_refs(std::string_view code, bool commonjs) {
  std::vector<SpecifierRef> refs;
  bool parsed = false;
  // The parse and the walk recurse as deep as the code nests.
  run_deep(code.size(), [&] {
    Arena arena(code.size() * 2 + 4096);
    auto r = js::parse(arena, code, js::SourceType{js::Language::JavaScript, !commonjs, false});
    if (r.panicked) return;
    parsed = true;
    SpecFinder f(refs, commonjs);
    for (std::uint32_t i = 0; i < r.program->list.size; ++i) js::walk(r.program->list.data[i], f);
  });
  if (!parsed) return std::nullopt;
  std::sort(refs.begin(), refs.end(), [](const SpecifierRef& a, const SpecifierRef& b) { return a.start < b.start; });
  return refs;
}

}  // namespace vornel::engine
