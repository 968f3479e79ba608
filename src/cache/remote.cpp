#include "cache/remote.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

Result<RemoteCacheEntry> decode_remote_cache_entry(std::string_view bytes) { return decode_cache_entry(bytes); }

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

Result<ToolCommand> remote_store_command(const RemoteCache& remote, std::string_view key,
                                         const std::filesystem::path& file) {
  std::string t = std::to_string(remote.timeout_secs);
  if (remote.backend == "http") {
    return ToolCommand{"curl",
                       {"-s", "-f", "--proto", "=http,https", "--proto-redir", "=http,https", "--max-time", t, "-X",
                        "PUT", "-H", "Content-Type: application/octet-stream", "--data-binary", fmt::format("@{}", file.string()),
                        "--url", remote_cache_url(remote, key)}};
  }
  std::string object = remote_object_key(remote, key);
  if (remote.backend == "s3") {
    return ToolCommand{"aws",
                       {"s3", "cp", file.string(), fmt::format("s3://{}/{}", bucket_of(remote), object), "--region",
                        region_of(remote)}};
  }
  if (remote.backend == "gcs") {
    return ToolCommand{"gsutil", {"cp", file.string(), fmt::format("gs://{}/{}", bucket_of(remote), object)}};
  }
  return std::unexpected(unknown_backend(remote));
}

Result<ToolCommand> remote_fetch_command(const RemoteCache& remote, std::string_view key) {
  if (remote.backend == "http") {
    return ToolCommand{"curl",
                       {"-s", "-f", "--proto", "=http,https", "--proto-redir", "=http,https", "--max-time",
                        std::to_string(remote.timeout_secs), "--url", remote_cache_url(remote, key)}};
  }
  std::string object = remote_object_key(remote, key);
  if (remote.backend == "s3") {
    return ToolCommand{"aws",
                       {"s3", "cp", fmt::format("s3://{}/{}", bucket_of(remote), object), "-", "--region",
                        region_of(remote)}};
  }
  if (remote.backend == "gcs") {
    return ToolCommand{"gsutil", {"cp", fmt::format("gs://{}/{}", bucket_of(remote), object), "-"}};
  }
  return std::unexpected(unknown_backend(remote));
}

Status remote_cache_store(const RemoteCache& remote, std::string_view key, const RemoteCacheEntry& entry) {
  if (!remote.enabled) return {};
  std::string_view prefix;
  if (remote.backend == "http") prefix = "vidodozere_remote_";
  else if (remote.backend == "s3") prefix = "vidodozere_s3_";
  else if (remote.backend == "gcs") prefix = "vidodozere_gcs_";
  else return std::unexpected(unknown_backend(remote));

  warn_if_insecure(remote);
  auto file = write_upload_file(prefix, encode_remote_cache_entry(entry));
  if (!file) return std::unexpected(std::move(file).error());
  auto cmd = remote_store_command(remote, key, *file);
  process::RunOptions opts;
  opts.search_path = remote.search_path;
  auto run = process::run(cmd->program, cmd->args, opts);
  std::error_code ec;
  std::filesystem::remove(*file, ec);

  bool ok = run && run->success();
  if (remote.backend == "http") {
    if (ok) log::debug(kRemoteLogTarget, "Remote cache stored: {}", key);
    else log::warn(kRemoteLogTarget, "Remote cache store failed: {}", key);
  } else {
    std::string_view label = remote.backend == "s3" ? "S3" : "GCS";
    std::string where = fmt::format("{}/{}", bucket_of(remote), remote_object_key(remote, key));
    if (ok) log::debug(kRemoteLogTarget, "{} cache stored: {}", label, where);
    else log::warn(kRemoteLogTarget, "{} cache store failed: {}", label, where);
  }
  if (!run) log::debug(kRemoteLogTarget, "{}", run.error().chain());
  return {};
}

Result<std::optional<RemoteCacheEntry>> remote_cache_fetch(const RemoteCache& remote, std::string_view key) {
  if (!remote.enabled) return std::optional<RemoteCacheEntry>{};
  auto cmd = remote_fetch_command(remote, key);
  if (!cmd) return std::unexpected(std::move(cmd).error());
  bool http = remote.backend == "http";
  std::string_view label = remote.backend == "s3" ? "S3" : "GCS";
  std::string where = http ? std::string(key) : fmt::format("{}/{}", bucket_of(remote), remote_object_key(remote, key));

  warn_if_insecure(remote);
  if (http) log::debug(kRemoteLogTarget, "Remote cache GET: {}", url_for_log(remote_cache_url(remote, key)));
  process::RunOptions opts;
  opts.search_path = remote.search_path;
  auto run = process::run(cmd->program, cmd->args, opts);
  if (!run || !run->success() || run->out.empty()) {
    if (http) log::debug(kRemoteLogTarget, "Remote cache miss: {}", where);
    else log::debug(kRemoteLogTarget, "{} cache miss: {}", label, where);
    return std::optional<RemoteCacheEntry>{};
  }
  auto entry = decode_remote_cache_entry(run->out);
  if (!entry) {
    if (http) log::warn(kRemoteLogTarget, "Remote cache deserialization failed: {}", entry.error().chain());
    else log::warn(kRemoteLogTarget, "{} cache deserialization failed: {}", label, entry.error().chain());
    return std::optional<RemoteCacheEntry>{};
  }
  if (http) log::info(kRemoteLogTarget, "Remote cache hit: {}", where);
  else log::info(kRemoteLogTarget, "{} cache hit: {}", label, where);
  return std::optional<RemoteCacheEntry>(std::move(*entry));
}

}  // namespace vornel::cache
