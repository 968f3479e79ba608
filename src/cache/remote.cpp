#include "cache/remote.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/record.hpp"

namespace vornel::cache {

namespace {

constexpr std::string_view kDefaultRegion = "us-east-1";

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_plain_http(std::string_view endpoint) { return starts_with_nocase(endpoint, "http://"); }

void warn_if_insecure(const RemoteCache& remote) {
  if (remote.backend != "http" || !is_plain_http(remote.endpoint)) return;
  if (remote.insecure_warned && remote.insecure_warned->exchange(true)) return;
  log::warn(kRemoteLogTarget, "Remote cache endpoint {} uses plain http: cache entries can be altered in transit",
            url_for_log(remote.endpoint));
}

std::string bucket_of(const RemoteCache& r) { return r.bucket.value_or(""); }
std::string region_of(const RemoteCache& r) { return r.region ? *r.region : std::string(kDefaultRegion); }

Error unknown_backend(const RemoteCache& r) { return Error::format("Unknown remote cache backend: {}", r.backend); }

// Creates the upload file exclusively, readable by the owner only.
Result<std::filesystem::path> write_upload_file(std::string_view prefix, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string base = std::string(prefix) + hash::blake3_hex(bytes);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path p = dir / (base + "." + fs::random_suffix());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failf("Failed to create {}: {}", p.string(), std::strerror(errno));
    }
    auto st = fs::write_all(fd, bytes);
    if (::close(fd) != 0 && st) st = fail(std::strerror(errno));
    if (!st) {
      ::unlink(p.c_str());
      return failf("Failed to write {}: {}", p.string(), st.error().message());
    }
    return p;
  }
  return failf("Failed to create a temporary file in {}: {}", dir.string(), std::strerror(EEXIST));
}

}  // namespace

std::string encode_remote_cache_entry(const RemoteCacheEntry& e) { return encode_cache_entry(e); }

Result<RemoteCacheEntry> decode_remote_cache_entry(std::string_view bytes) {
  if (bytes.size() >= kMaxRemoteEntryBytes)
    return failf("the object has {} bytes, the limit is {}", bytes.size(), kMaxRemoteEntryBytes);
  // Exactly one entry: an object with more after it is not one this program stored.
  VORNEL_TRY(entry, decode_cache_entry(bytes));
  std::size_t exact = record::text_size(entry.code) + record::option_text_size(entry.map) +
                      record::text_list_size(entry.imports) + 8;
  if (exact != bytes.size())
    return failf("{} bytes after the entry", bytes.size() - exact);
  return entry;
}

std::string curl_url_config(std::string_view url) {
  std::string out = "url = \"";
  for (char c : url) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += "\"\n";
  return out;
}

bool is_safe_remote_name(std::string_view s) {
  if (s.empty() || s.front() == '-') return false;
  if (s.find("..") != std::string_view::npos) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '/' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string url_for_log(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "(not a URL)";
  std::string_view scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  return std::string(scheme) + "://" + std::string(authority);
}

std::optional<RemoteCache> remote_cache_from_settings(bool cache_enabled, const RemoteCacheSettings& s) {
  if (!cache_enabled || !s.enabled || s.endpoint.empty()) return std::nullopt;
  const std::pair<const char*, const std::optional<std::string>*> names[] = {
      {"bucket", &s.bucket}, {"region", &s.region}, {"namespace", &s.namespace_}};
  for (const auto& [name, value] : names) {
    if (*value && !(*value)->empty() && !is_safe_remote_name(**value)) {
      log::warn(kRemoteLogTarget,
                "Remote cache disabled: `cache.remote.{}` may hold only letters, digits, '.', '_', '/' and '-', "
                "without '..' or a leading '-'",
                name);
      return std::nullopt;
    }
  }
  if (s.backend == "http" && !starts_with_nocase(s.endpoint, "http://") && !starts_with_nocase(s.endpoint, "https://")) {
    log::warn(kRemoteLogTarget, "Remote cache disabled: endpoint {} is not an http:// or https:// URL",
              url_for_log(s.endpoint));
    return std::nullopt;
  }
  if ((s.backend == "s3" || s.backend == "gcs") && !s.bucket) {
    log::warn(kRemoteLogTarget,
              "Remote cache disabled: the {} backend needs `cache.remote.bucket` (there is no default bucket)",
              s.backend);
    return std::nullopt;
  }
  RemoteCache r;
  r.backend = s.backend;
  r.endpoint = s.endpoint;
  r.bucket = s.bucket;
  r.region = s.region;
  r.namespace_ = s.namespace_;
  return r;
}

std::optional<RemoteCache> remote_cache_from_config(const VornelConfig& config) {
  return remote_cache_from_settings(config.cache.enabled, config.cache.remote);
}

void remote_cache_begin_build(const RemoteCache& remote) {
  if (remote.insecure_warned) remote.insecure_warned->store(false);
  if (remote.switched_off) remote.switched_off->store(false);
}

std::string remote_cache_key(std::uint64_t content_hash, std::string_view stage, std::string_view path_text) {
  return hash::blake3_hex(fmt::format("{}:{}:{}", content_hash, stage, path_text));
}

std::string remote_cache_url(const RemoteCache& remote, std::string_view key) {
  std::string_view base = remote.endpoint;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = std::string(base) + "/cache/";
  if (remote.namespace_) {
    std::string_view ns = *remote.namespace_;
    while (!ns.empty() && ns.front() == '/') ns.remove_prefix(1);
    if (!ns.empty()) {
      url += ns;
      url += '/';
    }
  }
  url += key;
  return url;
}

std::string remote_object_key(const RemoteCache& remote, std::string_view key) {
  if (remote.namespace_ && !remote.namespace_->empty()) return *remote.namespace_ + "/" + std::string(key);
  return std::string(key);
}

namespace {

// The curl options every run shares: http(s) only, the time limits, the HTTP
// status on standard error, the URL from standard input.
std::vector<std::string> curl_args(const RemoteCache& remote, std::vector<std::string> middle) {
  std::vector<std::string> args = {"-s", "-f", "--proto", "=http,https", "--proto-redir", "=http,https",
                                   "--max-time", std::to_string(remote.timeout_secs),
                                   "--connect-timeout", std::to_string(remote.connect_timeout_secs),
                                   "--speed-limit", "1", "--speed-time", std::to_string(remote.stall_secs)};
  args.insert(args.end(), middle.begin(), middle.end());
  for (const char* a : {"-w", "%{stderr}%{http_code}", "-K", "-"}) args.emplace_back(a);
  return args;
}

}  // namespace

Result<ToolCommand> remote_store_command(const RemoteCache& remote, std::string_view key,
                                         const std::filesystem::path& file) {
  if (remote.backend == "http") {
    return ToolCommand{"curl",
                       curl_args(remote, {"-X", "PUT", "-H", "Content-Type: application/octet-stream",
                                          "--data-binary", fmt::format("@{}", file.string())}),
                       curl_url_config(remote_cache_url(remote, key))};
  }
  std::string object = remote_object_key(remote, key);
  if (remote.backend == "s3") {
    return ToolCommand{"aws",
                       {"s3", "cp", file.string(), fmt::format("s3://{}/{}", bucket_of(remote), object), "--region",
                        region_of(remote)},
                       std::nullopt};
  }
  if (remote.backend == "gcs") {
    return ToolCommand{"gsutil", {"cp", file.string(), fmt::format("gs://{}/{}", bucket_of(remote), object)},
                       std::nullopt};
  }
  return std::unexpected(unknown_backend(remote));
}

Result<ToolCommand> remote_fetch_command(const RemoteCache& remote, std::string_view key) {
  if (remote.backend == "http") {
    return ToolCommand{"curl", curl_args(remote, {"--max-filesize", std::to_string(kMaxRemoteEntryBytes - 1)}),
                       curl_url_config(remote_cache_url(remote, key))};
  }
  std::string object = remote_object_key(remote, key);
  if (remote.backend == "s3") {
    return ToolCommand{"aws",
                       {"s3", "cp", fmt::format("s3://{}/{}", bucket_of(remote), object), "-", "--region",
                        region_of(remote)},
                       std::nullopt};
  }
  if (remote.backend == "gcs") {
    return ToolCommand{"gsutil", {"cp", fmt::format("gs://{}/{}", bucket_of(remote), object), "-"}, std::nullopt};
  }
  return std::unexpected(unknown_backend(remote));
}

namespace {

// One tool run with the limits of the store: the whole run within the
// transfer limit (and a little more for curl to end itself), the output
// below the entry cap.
Result<process::RunOutput> run_tool(const RemoteCache& remote, const ToolCommand& cmd) {
  process::RunOptions opts;
  opts.search_path = remote.search_path;
  opts.input = cmd.input;
  opts.time_limit = std::chrono::seconds(remote.timeout_secs + (cmd.program == "curl" ? 5 : 0));
  opts.max_output = kMaxRemoteEntryBytes;
  return process::run(cmd.program, cmd.args, opts);
}

// The HTTP status curl wrote on standard error ("-w"), 0 when none.
int http_status(const process::RunOutput& run) {
  std::string_view e = run.err;
  while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.remove_suffix(1);
  if (e.size() < 3) return 0;
  e = e.substr(e.size() - 3);
  int v = 0;
  for (char c : e) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Why a run failed, for the one warning; empty when it did not.
std::string failure_reason(const Result<process::RunOutput>& run) {
  if (!run) return run.error().message();
  if (run->timed_out) return "timed out";
  if (run->signal) return fmt::format("ended by signal {}", run->signal);
  if (run->exit_code == 28) return "timed out";
  if (run->exit_code == 6) return "host not found";
  if (run->exit_code == 7) return "could not connect";
  if (run->exit_code != 0) {
    if (int status = http_status(*run); status >= 400) return fmt::format("HTTP {}", status);
    return fmt::format("exit status {}", run->exit_code);
  }
  return {};
}

bool is_off(const RemoteCache& remote) { return remote.switched_off && remote.switched_off->load(); }

// Switches the store off; true for the caller that did it (which warns).
bool switch_off(const RemoteCache& remote) {
  return remote.switched_off && !remote.switched_off->exchange(true);
}

}  // namespace

Status remote_cache_store(const RemoteCache& remote, std::string_view key, const RemoteCacheEntry& entry) {
  if (!remote.enabled) return {};
  std::string_view prefix;
  if (remote.backend == "http") prefix = "vidodozere_remote_";
  else if (remote.backend == "s3") prefix = "vidodozere_s3_";
  else if (remote.backend == "gcs") prefix = "vidodozere_gcs_";
  else return std::unexpected(unknown_backend(remote));
  if (is_off(remote)) return {};

  warn_if_insecure(remote);
  auto file = write_upload_file(prefix, encode_remote_cache_entry(entry));
  if (!file) return std::unexpected(std::move(file).error());
  auto cmd = remote_store_command(remote, key, *file);
  auto run = run_tool(remote, *cmd);
  std::error_code ec;
  std::filesystem::remove(*file, ec);

  bool ok = run && run->success();
  std::string where = remote.backend == "http" ? std::string(key)
                                               : fmt::format("{}/{}", bucket_of(remote), remote_object_key(remote, key));
  std::string_view label = remote.backend == "http" ? "Remote" : remote.backend == "s3" ? "S3" : "GCS";
  if (ok) {
    log::debug(kRemoteLogTarget, "{} cache stored: {}", label, where);
  } else if (switch_off(remote)) {
    log::warn(kRemoteLogTarget, "{} cache store failed: {} ({}); the remote cache is off for the rest of this build",
              label, where, failure_reason(run));
  }
  if (!run) log::debug(kRemoteLogTarget, "{}", run.error().chain());
  return {};
}

Result<std::optional<RemoteCacheEntry>> remote_cache_fetch(const RemoteCache& remote, std::string_view key) {
  if (!remote.enabled) return std::optional<RemoteCacheEntry>{};
  auto cmd = remote_fetch_command(remote, key);
  if (!cmd) return std::unexpected(std::move(cmd).error());
  if (is_off(remote)) return std::optional<RemoteCacheEntry>{};
  bool http = remote.backend == "http";
  std::string_view label = http ? "Remote" : remote.backend == "s3" ? "S3" : "GCS";
  std::string where = http ? std::string(key) : fmt::format("{}/{}", bucket_of(remote), remote_object_key(remote, key));
  auto miss = [&] {
    log::debug(kRemoteLogTarget, "{} cache miss: {}", label, where);
    return std::optional<RemoteCacheEntry>{};
  };

  warn_if_insecure(remote);
  if (http) log::debug(kRemoteLogTarget, "Remote cache GET: {}", url_for_log(remote_cache_url(remote, key)));
  auto run = run_tool(remote, *cmd);
  if (run && (run->output_exceeded || (http && run->exit_code == 63))) {
    log::warn(kRemoteLogTarget, "{} cache entry {} is {} MiB or more: not used", label, where, kMaxRemoteEntryBytes >> 20);
    return std::optional<RemoteCacheEntry>{};
  }
  if (!run || !run->success()) {
    // Not found is an ordinary miss. Anything else means the store is not
    // usable now: one warning, and the build goes on without it. The tools
    // of the bucket backends say no more than their status.
    bool not_found = run && !run->timed_out && run->signal == 0 &&
                     (http ? run->exit_code == 22 && (http_status(*run) == 404 || http_status(*run) == 410)
                           : run->exit_code != 0);
    if (not_found) return miss();
    if (switch_off(remote))
      log::warn(kRemoteLogTarget, "{} cache fetch failed: {} ({}); the remote cache is off for the rest of this build",
                label, where, failure_reason(run));
    return std::optional<RemoteCacheEntry>{};
  }
  if (run->out.empty()) return miss();
  auto entry = decode_remote_cache_entry(run->out);
  if (!entry) {
    // A store that answers what is no entry answers garbage for the next key too: one warning,
    // and the build goes on without it, as for a failing one.
    if (switch_off(remote))
      log::warn(kRemoteLogTarget,
                "{} cache deserialization failed: {}; the remote cache is off for the rest of this build", label,
                entry.error().chain());
    return std::optional<RemoteCacheEntry>{};
  }
  log::info(kRemoteLogTarget, "{} cache hit: {}", label, where);
  return std::optional<RemoteCacheEntry>(std::move(*entry));
}

}  // namespace vornel::cache
