#pragma once
// Data modules: JSON, YAML, CSV, TSV and GraphQL files become small ES
// modules whose exports carry the data. Only JSON can fail.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "platform/error.hpp"
#include "transform/transform_output.hpp"

namespace vornel::transform {

Result<TransformOutput> transform_json(std::string_view source);
// Flat "key: value" lines; never fails (the Result keeps the branches alike).
Result<TransformOutput> transform_yaml(std::string_view source);
// The typed value of one YAML value text: "quoted" string, true/false,
// null/~, 64-bit integer, finite double, else the text as a string.
json::Value parse_yaml_scalar(std::string_view text);
TransformOutput transform_csv(std::string_view source);
// Every TAB becomes ",", then as CSV.
TransformOutput transform_tsv(std::string_view source);
TransformOutput transform_graphql(std::string_view source);

// True when `key` may be the name of a named export: a non-empty identifier
// (Unicode letters and digits, "_", "$", not starting with a digit) that is
// not a reserved word.
bool is_export_name(std::string_view key);

// The whole module text of a CSV file.
std::string csv_to_module(std::string_view text);
// One CSV line split at commas outside double quotes.
std::vector<std::string> split_csv_line(std::string_view line);
// A field trimmed of white space and of one pair of surrounding quotes.
std::string clean_csv_field(std::string_view field);

// Removes every "-" and "_" and upper-cases the first character and each one
// that followed a removed one: get_user -> GetUser.
std::string sanitize_identifier(std::string_view name);

enum class GraphqlOperationKind : std::uint8_t { query = 0, mutation = 1, subscription = 2, fragment = 3 };

struct GraphqlOperation {
  std::string name;
  std::string body;
  GraphqlOperationKind kind;

  bool operator==(const GraphqlOperation&) const = default;
};

std::vector<GraphqlOperation> find_graphql_operations(std::string_view source);

}  // namespace vornel::transform
