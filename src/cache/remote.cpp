#include "cache/remote.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

namespace {
// A line of a curl configuration: the value quoted.
std::string curl_config_line(std::string_view name, std::string_view value) {
  std::string out = std::string(name) + " = \"";
  for (char c : value) {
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
}  // namespace

std::string curl_url_config(std::string_view url) { return curl_config_line("url", url); }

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

namespace {

std::string_view label_of(const RemoteCache& remote) {
  return remote.backend == "http" ? "Remote" : remote.backend == "s3" ? "S3" : "GCS";
}
std::string where_of(const RemoteCache& remote, std::string_view key) {
  return remote.backend == "http" ? std::string(key)
                                  : fmt::format("{}/{}", bucket_of(remote), remote_object_key(remote, key));
}
std::optional<std::string_view> upload_prefix(const RemoteCache& remote) {
  if (remote.backend == "http") return "vidodozere_remote_";
  if (remote.backend == "s3") return "vidodozere_s3_";
  if (remote.backend == "gcs") return "vidodozere_gcs_";
  return std::nullopt;
}

// What a tool run said about a store: logged; a failure switches the store off.
void store_answer(const RemoteCache& remote, std::string_view key, const Result<process::RunOutput>& run) {
  if (run && run->success()) {
    log::debug(kRemoteLogTarget, "{} cache stored: {}", label_of(remote), where_of(remote, key));
  } else if (switch_off(remote)) {
    log::warn(kRemoteLogTarget, "{} cache store failed: {} ({}); the remote cache is off for the rest of this build",
              label_of(remote), where_of(remote, key), failure_reason(run));
  }
  if (!run) log::debug(kRemoteLogTarget, "{}", run.error().chain());
}

void before_fetch(const RemoteCache& remote, std::string_view key) {
  warn_if_insecure(remote);
  if (remote.backend == "http")
    log::debug(kRemoteLogTarget, "Remote cache GET: {}", url_for_log(remote_cache_url(remote, key)));
}

// What a tool run said about a fetch: the entry, or none (logged; a failure
// or an answer that is no entry switches the store off).
std::optional<RemoteCacheEntry> fetch_answer(const RemoteCache& remote, std::string_view key,
                                             const Result<process::RunOutput>& run) {
  const bool http = remote.backend == "http";
  std::string_view label = label_of(remote);
  std::string where = where_of(remote, key);
  auto miss = [&] {
    log::debug(kRemoteLogTarget, "{} cache miss: {}", label, where);
    return std::optional<RemoteCacheEntry>{};
  };
  if (run && (run->output_exceeded || (http && run->exit_code == 63))) {
    log::warn(kRemoteLogTarget, "{} cache entry {} is {} MiB or more: not used", label, where, kMaxRemoteEntryBytes >> 20);
    return std::nullopt;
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
    return std::nullopt;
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
    return std::nullopt;
  }
  log::info(kRemoteLogTarget, "{} cache hit: {}", label, where);
  return std::optional<RemoteCacheEntry>(std::move(*entry));
}

}  // namespace

Status remote_cache_store(const RemoteCache& remote, std::string_view key, const RemoteCacheEntry& entry) {
  if (!remote.enabled) return {};
  auto prefix = upload_prefix(remote);
  if (!prefix) return std::unexpected(unknown_backend(remote));
  if (is_off(remote)) return {};

  warn_if_insecure(remote);
  auto file = write_upload_file(*prefix, encode_remote_cache_entry(entry));
  if (!file) return std::unexpected(std::move(file).error());
  auto cmd = remote_store_command(remote, key, *file);
  auto run = run_tool(remote, *cmd);
  std::error_code ec;
  std::filesystem::remove(*file, ec);
  store_answer(remote, key, run);
  return {};
}

Result<std::optional<RemoteCacheEntry>> remote_cache_fetch(const RemoteCache& remote, std::string_view key) {
  if (!remote.enabled) return std::optional<RemoteCacheEntry>{};
  auto cmd = remote_fetch_command(remote, key);
  if (!cmd) return std::unexpected(std::move(cmd).error());
  if (is_off(remote)) return std::optional<RemoteCacheEntry>{};
  before_fetch(remote, key);
  return fetch_answer(remote, key, run_tool(remote, *cmd));
}

namespace {

void remove_files(const std::vector<std::filesystem::path>& files, const std::string& dir) {
  std::error_code ec;
  for (const auto& file : files)
    if (!file.empty()) std::filesystem::remove(file, ec);
  std::filesystem::remove_all(dir, ec);
}

// A curl run of many transfers, configured on standard input (the transfers
// in flight at once too, so a run can be started before it is known).
const std::vector<std::string>& curl_batch_args() {
  static const std::vector<std::string> args{"--no-progress-meter", "--fail-early", "--parallel",
                                             "--parallel-immediate", "-K", "-"};
  return args;
}

// One operation of a batch: a store when `upload` is set, else a fetch whose
// entry lands in `answer`.
struct BatchOp {
  std::string key;
  std::optional<RemoteCacheEntry> upload;
  std::optional<RemoteCacheEntry> answer;
};

// What curl reported of one transfer: its exit status, HTTP status and the
// body bytes it received.
struct TransferReport {
  int code = 0;
  int status = 0;
  std::uint64_t received = 0;
};

// A transfer curl stopped because another one failed (--fail-early).
constexpr int kAborted = 42;

// Every fetch and store of `ops` in one curl run, at most `parallel`
// transfers at once, each as its own curl run would do it (the same
// requests, limits and logs). The run stops at the first transfer that
// fails; what it did not reach is left undone (the store is off then).
// `answered(i)` is called, while the run goes on, for each operation whose
// outcome is known (a fetch's entry in `answer`); the others are known when
// it returns. False, with nothing done, when curl ran but reported no
// transfer: one too old for many transfers a run (before 7.75). `spare`,
// when started, is a curl run of curl_batch_args() waiting for its
// configuration: it takes the batch instead of a new run.
bool run_http_batch(const RemoteCache& remote, std::vector<BatchOp>& ops, std::size_t parallel,
                    process::Child spare = {}, const std::function<void(std::size_t)>& answered = {}) {
  if (is_off(remote)) return true;
  warn_if_insecure(remote);
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string dir = (tmp / "vidodozere_fetch_XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    // Nowhere to put the answers: one run per operation.
    for (auto& op : ops) {
      if (op.upload) (void)remote_cache_store(remote, op.key, *op.upload);
      else if (auto r = remote_cache_fetch(remote, op.key); r) op.answer = std::move(*r);
    }
    return true;
  }
  std::vector<std::filesystem::path> uploads(ops.size());
  std::vector<std::size_t> sent;  // by transfer: the operation
  std::string config;
  // The report of each transfer goes to standard error, which curl does not
  // buffer: it is read the moment the transfer ends.
  const std::string limits = fmt::format(
      "silent\nproto = \"=http,https\"\nproto-redir = \"=http,https\"\nmax-time = {}\nconnect-timeout = {}\n"
      "speed-limit = 1\nspeed-time = {}\n"
      "write-out = \"%{{stderr}}%{{urlnum}} %{{exitcode}} %{{http_code}} %{{size_download}}\\n\"\n",
      remote.timeout_secs, remote.connect_timeout_secs, remote.stall_secs);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    BatchOp& op = ops[i];
    if (op.upload) {
      // A file that cannot be written drops the store, as remote_cache_store's error is.
      auto file = write_upload_file("vidodozere_remote_", encode_remote_cache_entry(*op.upload));
      if (!file) continue;
      uploads[i] = *file;
    } else {
      before_fetch(remote, op.key);
    }
    if (!sent.empty()) config += "next\n";
    config += curl_url_config(remote_cache_url(remote, op.key));
    config += limits;
    if (op.upload) {
      config += "request = PUT\n";
      config += curl_config_line("header", "Content-Type: application/octet-stream");
      config += curl_config_line("data-binary", fmt::format("@{}", uploads[i].string()));
      config += "output = \"/dev/null\"\n";
    } else {
      config += fmt::format("max-filesize = {}\n", kMaxRemoteEntryBytes - 1);
      config += curl_config_line("output", fmt::format("{}/{}", dir, sent.size()));
    }
    sent.push_back(i);
  }
  if (!sent.empty()) {
    const std::size_t at_once = std::clamp<std::size_t>(parallel, 1, sent.size());
    const std::size_t waves = (sent.size() + at_once - 1) / at_once;
    config.insert(0, fmt::format("parallel-max = {}\n", at_once));

    std::vector<std::optional<TransferReport>> reports(sent.size());
    std::vector<bool> handled(sent.size(), false);
    std::size_t reported = 0;
    // The outcome of transfer `t` from its report (and answer file).
    auto outcome = [&](std::size_t t, const TransferReport& r, process::RunOutput& one) {
      one.exit_code = r.code;
      one.err = fmt::format("{:03}", r.status);
      // An HTTP error is a failed transfer, as "-f" makes it for one run.
      if (r.code == 0 && r.status >= 400) one.exit_code = 22;
      if (!ops[sent[t]].upload && one.exit_code == 0) {
        std::filesystem::path answer = fmt::format("{}/{}", dir, t);
        std::error_code size_ec;
        auto size = std::filesystem::file_size(answer, size_ec);
        if (!size_ec && size >= kMaxRemoteEntryBytes) one.output_exceeded = true;
        else if (auto bytes = fs::read_file(answer)) one.out = std::move(*bytes);
      }
    };
    auto settle = [&](std::size_t t, const Result<process::RunOutput>& one) {
      BatchOp& op = ops[sent[t]];
      handled[t] = true;
      if (op.upload) {
        std::filesystem::remove(uploads[sent[t]], ec);
        store_answer(remote, op.key, one);
      } else {
        op.answer = fetch_answer(remote, op.key, one);
      }
      if (answered) answered(sent[t]);
    };
    // Whether the answer file of a fetch reported ended holds every byte
    // curl received: curl closes it just after its report, so a transfer
    // reported before is always whole, the latest one not always.
    auto whole = [&](std::size_t t) {
      if (ops[sent[t]].upload || reports[t]->code != 0 || reports[t]->status >= 400 || reports[t]->received == 0)
        return true;
      std::error_code size_ec;
      auto size = std::filesystem::file_size(fmt::format("{}/{}", dir, t), size_ec);
      return !size_ec && size == reports[t]->received;
    };
    std::vector<std::size_t> unsure;  // reported, its answer file maybe not closed yet
    std::string partial;
    process::RunOptions opts;
    opts.search_path = remote.search_path;
    opts.time_limit = std::chrono::seconds(waves * remote.timeout_secs + 5);
    opts.max_output = kMaxRemoteEntryBytes;
    opts.on_error_output = [&](std::string_view chunk) {
      partial.append(chunk);
      std::size_t from = 0;
      for (std::size_t nl; (nl = partial.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string line = partial.substr(from, nl - from);
        unsigned n = 0;
        TransferReport r;
        unsigned long long received = 0;
        char rest = 0;
        if (std::sscanf(line.c_str(), "%u %d %d %llu%c", &n, &r.code, &r.status, &received, &rest) != 4 ||
            n >= sent.size() || reports[n])
          continue;
        r.received = received;
        reports[n] = r;
        ++reported;
        // Those reported before this one are closed by now.
        for (std::size_t t : unsure) {
          process::RunOutput one;
          outcome(t, *reports[t], one);
          settle(t, one);
        }
        unsure.clear();
        // A transfer stopped for another's failure waits for the end, where
        // the failure that names the reason goes first.
        if (r.code == kAborted) continue;
        if (!whole(n)) {
          unsure.push_back(n);
          continue;
        }
        process::RunOutput one;
        outcome(n, r, one);
        settle(n, one);
      }
      partial.erase(0, from);
      if (partial.size() > 4096) partial.clear();  // no report is this long
    };
    Result<process::RunOutput> run = process::RunOutput{};
    const auto run_start = std::chrono::steady_clock::now();
    const bool ahead = spare.started();
    if (ahead) {
      run = spare.finish(config, opts);
    } else {
      opts.input = std::move(config);
      run = process::run("curl", curl_batch_args(), opts);
    }
    log::debug(kRemoteLogTarget, "Remote batch of {} in one curl run ({}): {} ms", sent.size(),
               ahead ? "started ahead" : "started now",
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run_start).count());
    if (run && !run->timed_out && reported == 0) {
      remove_files(uploads, dir);
      return false;
    }
    // What was reported and not settled yet, then what curl did not reach,
    // then what it stopped because another transfer failed: the failure that
    // names the reason comes first.
    auto rank = [&](std::size_t t) { return !reports[t] ? 1 : reports[t]->code == kAborted ? 2 : 0; };
    std::vector<std::size_t> order;
    for (std::size_t t = 0; t < sent.size(); ++t)
      if (!handled[t]) order.push_back(t);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    for (std::size_t t : order) {
      Result<process::RunOutput> one = process::RunOutput{};
      if (!run) {
        one = std::unexpected(run.error());
      } else if (reports[t] && reports[t]->code == kAborted && is_off(remote)) {
        continue;
      } else if (reports[t]) {
        outcome(t, *reports[t], *one);
      } else if (run->timed_out) {
        one->timed_out = true;
      } else if (is_off(remote)) {
        continue;  // not reached after the failure that switched the store off
      } else {
        one->exit_code = run->exit_code != 0 ? run->exit_code : 1;  // curl said nothing of it
      }
      settle(t, one);
    }
  }
  remove_files(uploads, dir);
  return true;
}

// Curl runs of a queue at once when they run batches; the transfers in
// flight are shared out between them.
constexpr std::size_t kBatchRuns = 2;
// Operations of one batch at most.
constexpr std::size_t kBatchOps = 256;
// Look-ups of a build that all missed, none hitting, after which the store is
// taken to hold nothing this build makes (see RemoteQueue::State::cold()).
constexpr std::size_t kColdAfter = 16;
// The first look-ups of a build go in one run: it waits this long at most
// for kColdAfter of them (a curl start costs more than the wait).
constexpr auto kGatherTime = std::chrono::milliseconds(30);
// Uploads go this many to a run, or with a run of look-ups, or when the
// walk is over or the queue waited for.
constexpr std::size_t kUploadBatch = 64;

}  // namespace

struct RemoteQueue::State {
  enum Stage { kQueued, kRunning, kDone };
  struct Fetch {
    std::string key;
    Stage stage = kQueued;
    std::optional<RemoteCacheEntry> entry;
    // Made without waiting for the answer (store_unless_hit): stored when
    // the answer comes and is not this.
    std::optional<RemoteCacheEntry> then_store;
    // Someone waits for the answer (fetch()).
    bool waited = false;
  };
  struct Store {
    std::string key;
    RemoteCacheEntry entry;
  };

  RemoteCache remote;
  std::size_t limit = 1;
  std::mutex mutex;
  std::condition_variable work, done;
  // Fetches the walk waits for go first, then those asked ahead, then
  // stores. A fetch asked for while queued ahead stands in both lists.
  std::deque<std::shared_ptr<Fetch>> urgent, ahead;
  std::deque<Store> stores;
  std::unordered_map<std::string, std::shared_ptr<Fetch>> fetches;
  std::vector<std::thread> threads;
  // Operations queued and running, threads waiting, tool runs, and the
  // transfers those runs may have in flight at once.
  std::size_t queued = 0, running = 0, idle = 0, runs = 0, reserved = 0;
  // What the fetches of entries made without waiting answered.
  LateAnswers late;
  // Look-ups of this build answered: misses, and whether one found an entry.
  std::size_t misses = 0, probes = 0;
  bool hit = false;
  bool stopping = false;
  // Set by wait_for_lookups(): what is left of the build is its uploads.
  bool walk_over = false;
  // The keys whose entries went up ahead in this build (store_ahead).
  std::unordered_set<std::string> stored_ahead;
  // Set while wait() waits: nothing is held back for a fuller run.
  bool flushing = false;
  // When the first look-ups began to wait for the others of their run.
  std::optional<std::chrono::steady_clock::time_point> gather_from;
  // Whether curl takes many operations per run (http only, until a curl
  // run says it does not).
  bool batches = false;
  // Batch runs started ahead, waiting for their configuration: the next
  // batches take them, so curl's start-up is behind them by then; and how
  // many are being started.
  std::vector<process::Child> spares;
  std::size_t starting = 0;
  // Set by warm(): a thread of the queue starts the runs ahead.
  bool warm_wanted = false;

  // Under the mutex: the prefetches nobody asked for since are not made (and
  // are asked anew if someone does).
  void drop_prefetches() {
    for (auto& f : ahead)
      if (f->stage == kQueued && !f->then_store && !f->waited) {
        f->stage = kDone;
        --queued;
        if (auto it = fetches.find(f->key); it != fetches.end() && it->second == f) fetches.erase(it);
      }
    ahead.clear();
  }

  // Under the mutex: how many batch runs to start ahead so that one per
  // lane waits, counted in `starting` until start_spares() has them. Once
  // the walk is over, only for what is queued: no operation comes later.
  std::size_t spares_wanted() {
    if (!batches || stopping || is_off(remote)) return 0;
    const std::size_t wanted = walk_over ? std::min(lanes(), queued) : lanes();
    const std::size_t have = spares.size() + starting;
    if (have >= wanted) return 0;
    starting += wanted - have;
    return wanted - have;
  }
  // Without the mutex: starts `n` batch runs ahead (those of spares_wanted()).
  // A curl start takes a while: the walk and the lookahead, which queue
  // operations under the mutex, never wait for one.
  void start_spares(std::size_t n) {
    if (n == 0) return;
    process::RunOptions opts;
    opts.search_path = remote.search_path;
    std::vector<process::Child> started;
    for (std::size_t i = 0; i < n; ++i) {
      auto child = process::start("curl", curl_batch_args(), opts);
      if (!child) break;  // the batch starts its own run, and says why it cannot
      started.push_back(std::move(*child));
    }
    std::vector<process::Child> unwanted;
    {
      std::lock_guard lock(mutex);
      starting -= n;
      for (auto& c : started) {
        if (batches && !stopping) spares.push_back(std::move(c));
        else unwanted.push_back(std::move(c));
      }
    }
    work.notify_all();  // a run may wait for them
    // `unwanted` ends its runs here, outside the mutex.
  }
  // Under the mutex: a waiting batch run, if any (the caller starts the
  // spares_wanted() in its place).
  process::Child take_spare() {
    process::Child c;
    if (spares.empty()) return c;
    c = std::move(spares.back());
    spares.pop_back();
    return c;
  }

  // Under the mutex: whether the store has answered this build's first
  // look-ups with misses only. The walk does not wait for an answer then
  // (there is a lookahead), so a look-up of a module made meanwhile can only
  // save its upload if the store holds the same entry, which a store that
  // holds none of the first ones is not taken to: such modules are stored
  // without asking, and nothing more is asked ahead. A look-up the walk waits
  // for is still made.
  bool cold() const { return !hit && misses >= kColdAfter; }
  // Under the mutex: whether that is not known yet. Until it is, at most
  // kColdAfter look-ups nobody waits for are sent (`probes`): the first
  // answers tell whether the others are worth asking.
  bool unsure() const { return !hit && misses < kColdAfter; }
  bool probing_full() const { return unsure() && probes >= kColdAfter; }
  // Under the mutex: counts an answer of a look-up.
  void note(const std::optional<RemoteCacheEntry>& entry) {
    const bool was = unsure();
    if (entry) hit = true;
    else ++misses;
    if (was && !unsure()) {
      if (cold())
        log::debug(kRemoteLogTarget, "Remote cache: the first {} look-ups of this build missed; what is made from now "
                                     "on is stored without asking first", misses);
      work.notify_all();  // what was held back goes on
    }
  }
  // Under the mutex, once the store is cold: the look-ups nobody waits for
  // are not made; those of modules made meanwhile become their uploads.
  void drop_unneeded() {
    bool dropped = false;
    for (auto* list : {&urgent, &ahead}) {
      std::deque<std::shared_ptr<Fetch>> kept;
      for (auto& f : *list) {
        if (f->stage != kQueued) continue;
        if (f->waited) {
          kept.push_back(std::move(f));
          continue;
        }
        f->stage = kDone;
        dropped = true;
        fetches.erase(f->key);
        if (f->then_store) {
          stores.push_back(Store{f->key, std::move(*f->then_store)});
          f->then_store.reset();
        } else {
          --queued;
        }
      }
      list->swap(kept);
    }
    if (dropped) done.notify_all();  // wait() may be waiting for what was dropped
  }
  // Under the mutex: whether nothing more is to come that a run would wait for.
  bool ending() const { return walk_over || flushing || stopping; }
  // Under the mutex: whether the next run takes look-ups of the build's
  // first kColdAfter.
  bool first_lookups() const { return batches && unsure() && !probing_full(); }
  // Under the mutex, for the first look-ups: how long their run waits for
  // more (zero: it goes now). It goes with the rest of the first kColdAfter,
  // with one that is waited for, at the end, or after kGatherTime.
  std::chrono::steady_clock::duration gather_wait() {
    using namespace std::chrono;
    if (ending()) return steady_clock::duration::zero();
    std::size_t n = 0;
    for (auto* list : {&urgent, &ahead})
      for (const auto& f : *list) {
        if (f->stage != kQueued) continue;
        if (f->waited) return steady_clock::duration::zero();
        ++n;
      }
    if (n == 0 || probes + n >= kColdAfter) return steady_clock::duration::zero();
    const auto now = steady_clock::now();
    if (!gather_from) gather_from = now;
    return std::max(steady_clock::duration::zero(), *gather_from + kGatherTime - now);
  }
  // The first look-up of `list` someone waits for.
  static std::shared_ptr<Fetch> next_waited(std::deque<std::shared_ptr<Fetch>>& list) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->stage == kQueued && (*it)->waited) {
        auto f = std::move(*it);
        list.erase(it);
        return f;
      }
    }
    return nullptr;
  }

  // Tool runs at once: a few batches sharing the transfers in flight, else
  // one run per operation.
  std::size_t lanes() const { return batches ? std::min(kBatchRuns, limit) : limit; }

  // Under the mutex, for one more queued operation: wakes a thread or starts
  // one. False when no thread runs nor can be started (the caller runs it).
  bool queue_one() {
    ++queued;
    if (idle == 0 && threads.size() < lanes()) {
      try {
        threads.emplace_back([this] { serve(); });
        return true;
      } catch (const std::system_error&) {
        if (threads.empty()) {
          --queued;
          return false;
        }
      }
    }
    work.notify_one();
    return true;
  }

  static std::shared_ptr<Fetch> next_of(std::deque<std::shared_ptr<Fetch>>& list) {
    while (!list.empty()) {
      auto f = std::move(list.front());
      list.pop_front();
      if (f->stage == kQueued) return f;
    }
    return nullptr;
  }

  // Under the mutex: what the answer of a fetch whose entry was made meanwhile
  // means. The same entry is a hit after all; a miss, or another entry (one
  // this build would not take), is replaced by the one made.
  void settle(Fetch& f) {
    if (!f.then_store) return;
    RemoteCacheEntry made = std::move(*f.then_store);
    f.then_store.reset();
    if (f.entry && f.entry->code == made.code && f.entry->map == made.map && f.entry->imports == made.imports) {
      ++late.same;
    } else {
      if (f.entry) late.others.emplace_back(f.key, std::move(*f.entry));
      stores.push_back(Store{f.key, std::move(made)});
      if (!queue_one()) stores.pop_back();  // no thread to run it: only when none could ever start
    }
    fetches.erase(f.key);
  }

  // Under the mutex: a new fetch of `key` that is wanted now, put in `slot`
  // (its place in `fetches`). False when no thread can run it: it is taken
  // out again and the caller runs it.
  bool ask_now(const std::string& key, std::shared_ptr<Fetch>& slot) {
    slot = std::make_shared<Fetch>();
    slot->key = key;
    urgent.push_back(slot);
    if (queue_one()) return true;
    urgent.pop_back();
    fetches.erase(key);
    return false;
  }

  std::optional<RemoteCacheEntry> run_fetch(const std::string& key) {
    auto r = remote_cache_fetch(remote, key);
    if (!r) return std::nullopt;  // an unknown backend: a silent miss
    return std::move(*r);
  }

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (warm_wanted && !stopping) {
        warm_wanted = false;
        const std::size_t n = spares_wanted();
        lock.unlock();
        start_spares(n);
        lock.lock();
        continue;
      }
      if (queued == 0 || runs >= lanes() || reserved >= limit) {
        if (stopping) return;
        ++idle;
        work.wait(lock);
        --idle;
        continue;
      }
      if (batches && spares.empty() && starting > 0) {
        // A run on its way ahead takes this: none is started beside it.
        ++idle;
        work.wait(lock);
        --idle;
        continue;
      }
      if (cold()) drop_unneeded();
      if (queued == 0) continue;
      // A curl run costs its start whatever it carries: the first look-ups
      // go together, and uploads in fuller runs.
      const bool first = first_lookups();
      if (first) {
        if (auto wait = gather_wait(); wait > std::chrono::steady_clock::duration::zero()) {
          ++idle;
          work.wait_for(lock, wait);
          --idle;
          continue;
        }
        gather_from.reset();
      }
      const bool upload_now = !batches || ending() || stores.size() >= kUploadBatch;
      // In order of need, as many operations as one run takes: the first
      // look-ups all, uploads that fill a run all, else (more than fill a
      // run at the end, later look-ups) shared evenly with the runs that may
      // start beside this one.
      const std::size_t free_runs = lanes() - runs;
      const bool share_out = !first && (!upload_now || (ending() && queued > kUploadBatch));
      const std::size_t most = !batches   ? 1
                               : share_out ? std::clamp<std::size_t>((queued + free_runs - 1) / free_runs, 1, kBatchOps)
                                           : kBatchOps;
      std::vector<std::shared_ptr<Fetch>> taken;
      std::vector<Store> uploads;
      bool uploads_held = false;
      while (taken.size() + uploads.size() < most) {
        const bool held = probing_full();
        std::shared_ptr<Fetch> f = held ? next_waited(urgent) : next_of(urgent);
        if (!f && !held) f = next_of(ahead);
        if (f) {
          if (!f->waited && unsure()) ++probes;
          f->stage = kRunning;
          taken.push_back(std::move(f));
        } else if (!stores.empty() && (upload_now || !taken.empty())) {
          uploads.push_back(std::move(stores.front()));
          stores.pop_front();
        } else {
          uploads_held = !stores.empty();
          break;
        }
      }
      const std::size_t n = taken.size() + uploads.size();
      if (n == 0 && ((probing_full() && queued > 0) || uploads_held)) {
        // Look-ups held back until the first answers are in, uploads until
        // they fill a run.
        ++idle;
        work.wait(lock);
        --idle;
        continue;
      }
      if (n == 0) {
        queued = 0;  // only fetches answered already were left
        done.notify_all();
        continue;
      }
      queued -= n;
      running += n;
      ++runs;
      // Each lane has its part of the transfers in flight: a run that starts
      // beside a small one is not held to what that one left.
      // The first look-ups have every transfer: nothing else goes meanwhile.
      const std::size_t share =
          first && !taken.empty() ? std::min(n, limit - reserved)
                                  : std::min(n, std::max<std::size_t>(1, limit / lanes()));
      reserved += share;
      const bool batch = batches;
      process::Child spare = batch ? take_spare() : process::Child{};
      const std::size_t more_spares = batch ? spares_wanted() : 0;
      lock.unlock();
      start_spares(more_spares);
      std::vector<std::optional<RemoteCacheEntry>> answers(taken.size());
      bool done_here = false;
      if (batch) {
        std::vector<BatchOp> ops;
        ops.reserve(n);
        for (const auto& f : taken) ops.push_back(BatchOp{f->key, std::nullopt, std::nullopt});
        for (const auto& u : uploads) ops.push_back(BatchOp{u.key, u.entry, std::nullopt});
        // A fetch answered while the run goes on is settled at once: what
        // waits for it (the walk, an upload of the entry made meanwhile)
        // goes on without waiting for the rest of the run.
        auto answered = [&](std::size_t i) {
          if (i >= taken.size()) return;
          std::lock_guard answer_lock(mutex);
          taken[i]->entry = std::move(ops[i].answer);
          note(taken[i]->entry);
          taken[i]->stage = kDone;
          settle(*taken[i]);
          done.notify_all();
        };
        done_here = run_http_batch(remote, ops, share, std::move(spare), answered);
        if (done_here) {
          for (std::size_t i = 0; i < taken.size(); ++i) answers[i] = std::move(ops[i].answer);
        } else {
          // Back in the queue, for one run each on as many threads as the bound allows.
          lock.lock();
          if (batches) log::debug(kRemoteLogTarget, "curl takes one transfer per run here: one run per operation");
          batches = false;
          spares.clear();
          for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            (*it)->stage = kQueued;
            urgent.push_front(*it);
          }
          probes = 0;  // not asked after all
          for (auto it = uploads.rbegin(); it != uploads.rend(); ++it) stores.push_front(std::move(*it));
          queued += n;
          running -= n;
          --runs;
          reserved -= share;
          while (!stopping && threads.size() < std::min(limit, queued)) {
            try {
              threads.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
              break;
            }
          }
          work.notify_all();
          continue;
        }
      }
      if (!done_here) {
        for (std::size_t i = 0; i < taken.size(); ++i) answers[i] = run_fetch(taken[i]->key);
        for (auto& u : uploads) (void)remote_cache_store(remote, u.key, u.entry);  // a failure is a warning only
      }
      uploads.clear();
      lock.lock();
      --runs;
      running -= n;
      reserved -= share;
      for (std::size_t i = 0; i < taken.size(); ++i) {
        if (taken[i]->stage == kDone) continue;  // answered while the run went on
        taken[i]->entry = std::move(answers[i]);
        note(taken[i]->entry);
        taken[i]->stage = kDone;
        settle(*taken[i]);
      }
      done.notify_all();
      if (queued > 0) work.notify_one();
    }
  }
};

RemoteQueue::RemoteQueue(RemoteCache remote, std::size_t limit) : state_(std::make_shared<State>()) {
  state_->remote = std::move(remote);
  state_->limit = std::max<std::size_t>(limit, 1);
  state_->batches = state_->remote.backend == "http";
}

RemoteQueue::~RemoteQueue() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    for (auto& [key, f] : s.fetches)
      if (f->stage == State::kQueued) f->stage = State::kDone;
    s.urgent.clear();
    s.ahead.clear();
    s.stores.clear();
    s.queued = 0;
    s.spares.clear();
  }
  s.work.notify_all();
  // A thread may start another while it ends its run: taken one by one.
  for (;;) {
    std::thread t;
    {
      std::lock_guard lock(s.mutex);
      if (s.threads.empty()) break;
      t = std::move(s.threads.back());
      s.threads.pop_back();
    }
    t.join();
  }
}

const RemoteCache& RemoteQueue::remote() const { return state_->remote; }

void RemoteQueue::prefetch(const std::string& key) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.cold()) return;
  auto [it, made] = s.fetches.try_emplace(key);
  if (!made) return;
  it->second = std::make_shared<State::Fetch>();
  it->second->key = key;
  s.ahead.push_back(it->second);
  if (!s.queue_one()) {
    s.ahead.pop_back();
    s.fetches.erase(it);
  }
}

std::optional<RemoteCacheEntry> RemoteQueue::fetch(const std::string& key) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  std::shared_ptr<State::Fetch>& slot = s.fetches[key];
  if (!slot) {
    if (!s.ask_now(key, slot)) {
      lock.unlock();
      return s.run_fetch(key);
    }
  } else if (slot->stage == State::kQueued) {
    s.urgent.push_back(slot);
    s.work.notify_one();
  }
  std::shared_ptr<State::Fetch> f = slot;
  f->waited = true;
  s.done.wait(lock, [&] { return f->stage == State::kDone; });
  std::optional<RemoteCacheEntry> entry = std::move(f->entry);
  s.fetches.erase(key);
  return entry;
}

std::optional<std::optional<RemoteCacheEntry>> RemoteQueue::poll(const std::string& key) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.cold() && !s.fetches.contains(key)) return std::optional<RemoteCacheEntry>{};
  std::shared_ptr<State::Fetch>& slot = s.fetches[key];
  if (!slot) {
    if (s.ask_now(key, slot)) return std::nullopt;
    lock.unlock();
    return s.run_fetch(key);
  }
  if (slot->stage != State::kDone) return std::nullopt;
  std::optional<RemoteCacheEntry> entry = std::move(slot->entry);
  s.fetches.erase(key);
  return entry;
}

void RemoteQueue::store_unless_hit(const std::string& key, RemoteCacheEntry entry) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.stored_ahead.contains(key)) return;
  auto it = s.fetches.find(key);
  if (it == s.fetches.end()) {
    lock.unlock();
    store(key, std::move(entry));
    return;
  }
  std::shared_ptr<State::Fetch> f = it->second;
  if (f->stage == State::kQueued && s.cold()) {
    // Not asked yet, and nothing to be found: stored without asking.
    f->stage = State::kDone;
    --s.queued;
    s.fetches.erase(it);
    lock.unlock();
    store(key, std::move(entry));
    return;
  }
  f->then_store = std::move(entry);
  if (f->stage == State::kDone) {
    s.settle(*f);
  } else if (f->stage == State::kQueued) {
    // Its answer is wanted now: wait() no longer drops it.
    s.urgent.push_back(f);
    s.work.notify_one();
  }
}

RemoteQueue::LateAnswers RemoteQueue::take_late_answers() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return std::exchange(s.late, LateAnswers{});
}

void RemoteQueue::store(std::string key, RemoteCacheEntry entry) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.stored_ahead.contains(key)) return;
  s.stores.push_back(State::Store{std::move(key), std::move(entry)});
  if (!s.queue_one()) {
    State::Store one = std::move(s.stores.back());
    s.stores.pop_back();
    lock.unlock();
    (void)remote_cache_store(s.remote, one.key, one.entry);
  }
}

bool RemoteQueue::shows_cold() const {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.cold();
}

bool RemoteQueue::store_ahead(const std::string& key, RemoteCacheEntry entry) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.cold() || s.fetches.contains(key) || s.stored_ahead.contains(key)) return false;
  s.stored_ahead.insert(key);
  s.stores.push_back(State::Store{key, std::move(entry)});
  if (!s.queue_one()) {
    State::Store one = std::move(s.stores.back());
    s.stores.pop_back();
    lock.unlock();
    (void)remote_cache_store(s.remote, one.key, one.entry);
  }
  return true;
}

void RemoteQueue::wait(bool end_spares) {
  State& s = *state_;
  std::vector<process::Child> ended;  // ended after the mutex is let go
  std::unique_lock lock(s.mutex);
  s.drop_prefetches();
  s.flushing = true;
  s.work.notify_all();
  s.done.wait(lock, [&] { return s.queued == 0 && s.running == 0; });
  s.flushing = false;
  s.gather_from.reset();
  s.fetches.clear();
  s.misses = 0;
  s.probes = 0;
  s.hit = false;
  s.walk_over = false;
  s.stored_ahead.clear();
  if (end_spares) ended = std::exchange(s.spares, {});
  lock.unlock();
}

void RemoteQueue::wait_for_lookups() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.drop_prefetches();
  s.walk_over = true;
  s.work.notify_all();  // nothing is held back for a fuller run now
  s.done.wait(lock, [&] {
    // Once the store shows cold, what is left to ask is dropped here: the
    // lanes may all be busy with uploads.
    if (s.cold()) {
      s.drop_unneeded();
      s.work.notify_all();
    }
    return std::all_of(s.fetches.begin(), s.fetches.end(),
                       [](const auto& f) { return f.second->stage == State::kDone; });
  });
}

void RemoteQueue::warm() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  // On a thread of the queue: the caller goes on at once.
  s.warm_wanted = true;
  if (s.idle > 0) {
    s.work.notify_one();
    return;
  }
  if (s.threads.size() < s.lanes()) {
    try {
      s.threads.emplace_back([&s] { s.serve(); });
      return;
    } catch (const std::system_error&) {
    }
  }
  if (!s.threads.empty()) return;  // the next thread free takes it
  s.warm_wanted = false;
  const std::size_t n = s.spares_wanted();
  lock.unlock();
  s.start_spares(n);
}

}  // namespace vornel::cache
