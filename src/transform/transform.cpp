#include "transform/transform.hpp"

#include <utility>

#include "transform/asset.hpp"
#include "transform/component.hpp"
#include "transform/data.hpp"
#include "transform/script.hpp"
#include "transform/style.hpp"

namespace vornel::transform {

TransformOutput plain_module_output(std::string code) {
  TransformOutput out;
  out.code = std::move(code);
  return out;
}

Result<TransformOutput> transform_module(std::string_view source, ModuleKind kind, std::string_view path,
                                         bool production, const VornelConfig& config) {
  switch (kind) {
    case ModuleKind::js:
    case ModuleKind::ts:
    case ModuleKind::jsx:
    case ModuleKind::tsx:
    case ModuleKind::worker:
      return transform_script(source, kind, path, production, config);
    case ModuleKind::css:
      return transform_style(source, kind, path, production, config);
    case ModuleKind::json:
      return transform_json(source);
    case ModuleKind::graphql:
      return transform_graphql(source);
    case ModuleKind::yaml:
      return transform_yaml(source);
    case ModuleKind::csv:
      return transform_csv(source);
    case ModuleKind::tsv:
      return transform_tsv(source);
    case ModuleKind::asset:
    case ModuleKind::wasm:
      return transform_asset(source, kind, path, production, config);
    case ModuleKind::vue:
    case ModuleKind::svelte:
    case ModuleKind::astro:
    case ModuleKind::mdx:
      return transform_component(source, kind, path, production, config);
    case ModuleKind::unknown:
      return plain_module_output(std::string(source));
  }
  // A value outside the eighteen kinds (a corrupted byte) is treated as unknown.
  return plain_module_output(std::string(source));
}

}  // namespace vornel::transform
