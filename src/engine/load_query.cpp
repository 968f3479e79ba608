#include "engine/load_query.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "platform/utf8_check.hpp"

namespace vornel::engine {

namespace {

std::string default_string(std::string_view text) { return "export default " + text::js_string_literal(text) + ";\n"; }

}  // namespace

std::optional<Result<std::string>> load_query_code(const VornelConfig& cfg, const Transformer& transformer,
                                                   std::string_view path, std::string_view bytes, LoadQuery query) {
  const std::string clean(path);
  const std::string name = std::filesystem::path(clean).filename().string();
  switch (query) {
    case LoadQuery::empty:
      return std::string("export default {};\n");
    case LoadQuery::raw:
      return default_string(utf8::decode_lossy(bytes));
    case LoadQuery::worker:
    case LoadQuery::shared_worker: {
      // The script is the file next to the importing URL: the build follows
      // that URL to the worker's module and names its output file there.
      const char* ctor = query == LoadQuery::worker ? "Worker" : "SharedWorker";
      return fmt::format(
          "export default function WorkerWrapper(options) {{\n"
          "  return new {}(new URL({}, import.meta.url), {{ type: \"module\", name: options?.name }});\n"
          "}}\n",
          ctor, text::js_string_literal("./" + name));
    }
    case LoadQuery::worker_url:
      // The build follows a worker constructor's URL to the worker's module
      // and names its output file there: a constructor of the module's own
      // takes that URL, and no worker starts.
      return fmt::format(
          "let url;\n"
          "class Worker {{\n"
          "  constructor(u) {{ url = u.pathname + u.search; }}\n"
          "}}\n"
          "new Worker(new URL({}, import.meta.url), {{ type: \"module\" }});\n"
          "export default url;\n",
          text::js_string_literal("./" + name));
    case LoadQuery::inline_file: {
      auto kind = module_kind_of_path(std::filesystem::path(clean));
      if (kind == ModuleKind::asset) return std::nullopt;  // the asset branch inlines it
      if (kind != ModuleKind::css) return default_string(utf8::decode_lossy(bytes));
      if (!transformer) return failf("No transform pipeline for {}", clean);
      auto out = transformer(utf8::decode_lossy(bytes), kind, clean, cfg.mode == Mode::Production);
      if (!out) return fail(std::move(out).error());
      return default_string(out->code);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace vornel::engine
