/*
 * Reads values strictly out of a JSON reader and deals with stored files that do not parse. The
 * readers return false on a failure, so a caller can chain them and stop at the first one.
 * read_members and read_items walk a container and hand the wanted values to a callback, which has
 * to consume them. read_text supplies the text to parse; when parsing fails, set_aside_unparsed
 * moves the file away and logs what became of it.
 */
#include "reports/stored_json.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace vornel::reports::stored {

namespace stdfs = std::filesystem;

bool read_u64(json::Reader& r, std::uint64_t& out) {
  int c = r.skip_ws();
  // A minus sign is refused here, before the number itself is parsed.
  if (c < '0' || c > '9') return r.error("expected an unsigned integer");
  json::Number n;
  if (!r.parse_integer(true, n)) return false;
  if (n.type != json::Number::Type::PosInt) return r.error("expected an unsigned integer");
  out = n.u;
  return true;
}

bool read_string(json::Reader& r, std::string& out) {
  if (r.skip_ws() != '"') return r.error("expected a string");
  r.eat();
  return r.parse_str(out);
}

bool read_u128(json::Reader& r, unsigned __int128& out) {
  int c = r.skip_ws();
  if (c < '0' || c > '9') return r.error("expected an unsigned integer");
  unsigned __int128 v = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  // A leading zero stands alone: in "01" the check after the digits meets the 1 and refuses it.
  if (c == '0') {
    r.eat();
  } else {
    while (r.peek() >= '0' && r.peek() <= '9') {
      unsigned d = static_cast<unsigned>(r.next() - '0');
      // Checked before multiplying, since unsigned overflow would wrap silently: v * 10 + d fits
      // exactly when v <= (max - d) / 10. The maximum ends in 5, so after its other digits a 5 is
      // taken and a 6 is refused.
      if (v > (max - d) / 10) return r.error("integer out of range");
      v = v * 10 + d;
    }
  }
  int n = r.peek();
  if (n == '.' || n == 'e' || n == 'E' || (n >= '0' && n <= '9')) return r.error("expected an unsigned integer");
  out = v;
  return true;
}

bool read_members(json::Reader& r, std::string_view expected, std::span<const std::string_view> names,
                  std::size_t required, const std::function<bool(std::size_t)>& read_one) {
  if (r.skip_ws() != '{') return r.error(fmt::format("expected {}", expected));
  if (!r.enter()) return false;
  r.eat();
  std::vector<bool> seen(names.size());
  bool ok = r.for_each_key([&](const std::string& key) {
    if (!r.parse_object_colon()) return false;
    auto index = static_cast<std::size_t>(std::find(names.begin(), names.end(), key) - names.begin());
    if (index == names.size()) return r.ignore_value();
    if (seen[index]) return r.error(fmt::format("duplicate field `{}`", key));
    seen[index] = true;
    return read_one(index);
  });
  if (!ok) return false;
  // Required names stand first in names, so required must not exceed its size.
  for (std::size_t i = 0; i < required; ++i)
    if (!seen[i]) return r.error(fmt::format("missing field `{}`", names[i]));
  r.leave();
  return r.end_map();
}

bool read_items(json::Reader& r, std::string_view expected, const std::function<bool()>& read_item) {
  if (r.skip_ws() != '[') return r.error(fmt::format("expected {}", expected));
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  for (;;) {
    auto step = r.next_element(first);
    if (step == json::Reader::Step::Error) return false;
    if (step == json::Reader::Step::End) break;
    if (!read_item()) return false;
  }
  r.leave();
  return r.end_seq();
}

std::optional<stdfs::path> set_aside(const stdfs::path& file) {
  std::error_code ec;
  stdfs::path aside = file;
  aside += ".corrupt";
  // A name whose existence cannot be checked is not taken; the search gives up after many tries.
  for (int i = 1; stdfs::exists(aside, ec) || ec; ++i) {
    // Reached once .corrupt and .corrupt.1 to .corrupt.10000 have been tried.
    if (i > 10000) return std::nullopt;
    aside = file;
    aside += fmt::format(".corrupt.{}", i);
  }
  stdfs::rename(file, aside, ec);
  if (ec) return std::nullopt;
  return aside;
}

Result<std::optional<std::string>> read_text(const stdfs::path& file) {
  std::error_code ec;
  auto status = stdfs::status(file, ec);
  // A status error counts as no file: the caller gets an empty optional, not a failure.
  if (ec || !stdfs::exists(status)) return std::optional<std::string>{};
  VORNEL_TRY(text, fs::read_file(file));
  // A name before "::" is looked up among namespaces and types only, so the local variable text
  // does not hide the namespace.
  if (!text::valid_utf8(text)) return failf("Failed to read {}: stream did not contain valid UTF-8", file.string());
  return std::optional<std::string>{std::move(text)};
}

void set_aside_unparsed(const stdfs::path& file, const StoredFile& what, const Error& why) {
  const auto aside = set_aside(file);
  if (!aside) {
    log::warn(what.log_target, "{} {} {} not parse ({}); starting {}", what.subject, file.string(), what.verb,
              why.message(), what.fresh);
  } else {
    log::warn(what.log_target, "{} {} {} not parse ({}); moved aside to {}", what.subject, file.string(), what.verb,
              why.message(), aside->filename().string());
  }
}

}  // namespace vornel::reports::stored
