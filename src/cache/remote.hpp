#pragma once
// The remote store: transform outputs shared between machines through an
// external tool per operation (curl for an HTTP endpoint, aws for S3, gsutil
// for Google Cloud Storage). Uploads go through a private temporary file,
// downloads come from the tool's standard output. Fetched objects are
// untrusted input: whatever does not decode is a miss.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::cache {

inline constexpr std::string_view kRemoteLogTarget = "vidodozere_cache::remote";


// The body of every remote object: the same fields and encoding as a local
// cache entry.
using RemoteCacheEntry = CacheEntry;

// Remote objects of this size or more are never read (a miss).
inline constexpr std::size_t kMaxRemoteEntryBytes = std::size_t(64) << 20;

std::string encode_remote_cache_entry(const RemoteCacheEntry& entry);
// Exactly one encoded entry: trailing bytes and objects of
// kMaxRemoteEntryBytes or more are errors.
Result<RemoteCacheEntry> decode_remote_cache_entry(std::string_view bytes);

struct RemoteCache {
  std::string backend;
  std::string endpoint;
  std::optional<std::string> bucket;
  std::optional<std::string> region;
  std::optional<std::string> namespace_;
  std::uint64_t timeout_secs = 30;
  // curl gives up connecting after this many seconds, and a transfer that
  // moves nothing for stall_secs.
  std::uint64_t connect_timeout_secs = 5;
  std::uint64_t stall_secs = 10;
  bool enabled = true;
  // Replaces PATH when looking up the tools (tests).
  std::optional<std::string> search_path;
  // Set once the plain-http warning was given in the current build.
  std::shared_ptr<std::atomic<bool>> insecure_warned = std::make_shared<std::atomic<bool>>(false);
  // Set at the first failure of the store (unreachable, timing out, failing
  // a store): the rest of the build does without it. Shared by copies.
  std::shared_ptr<std::atomic<bool>> switched_off = std::make_shared<std::atomic<bool>>(false);
};

// The engine's remote store, or none: it exists when the cache and the remote
// section are enabled and the endpoint is not empty, and the settings pass
// the checks (http endpoints only with http:// or https://, s3 and gcs only
// with a bucket, bucket/region/namespace as safe names); a failed check is a
// warning and leaves the store off.
std::optional<RemoteCache> remote_cache_from_settings(bool cache_enabled, const RemoteCacheSettings& settings);
// The same from the configuration's `cache` section.
std::optional<RemoteCache> remote_cache_from_config(const VornelConfig& config);

// Called at the start of each build: the plain-http warning is given again
// at the first remote operation of the build, and a store switched off by a
// failure is tried again.
void remote_cache_begin_build(const RemoteCache& remote);

// 64 hexadecimal digits of BLAKE3("{content_hash}:{stage}:{path}").
std::string remote_cache_key(std::uint64_t content_hash, std::string_view stage, std::string_view path_text);
// "{endpoint}/cache/{key}" or "{endpoint}/cache/{namespace}/{key}".
std::string remote_cache_url(const RemoteCache& remote, std::string_view key);
// The object name in a bucket: "{namespace}/{key}" or the key alone.
std::string remote_object_key(const RemoteCache& remote, std::string_view key);

// Scheme and host (with port) of a URL, for logs: no user information, no
// path, no query.
std::string url_for_log(std::string_view url);

// [A-Za-z0-9._/-]+, no "..", no leading "-".
bool is_safe_remote_name(std::string_view s);

// A tool run: the program, its arguments and what it reads on standard
// input (curl takes the URL there, so user information in the endpoint never
// stands on a command line that other users can list).
struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> input;
};

// The curl configuration text that names `url` ("url = \"...\"", quoted).
std::string curl_url_config(std::string_view url);
// The command lines of the backends; an unknown backend is an error.
Result<ToolCommand> remote_store_command(const RemoteCache& remote, std::string_view key,
                                         const std::filesystem::path& file);
Result<ToolCommand> remote_fetch_command(const RemoteCache& remote, std::string_view key);

// Uploads the entry. Errors: an unknown backend, a temporary file that cannot
// be written. A failing tool is a warning, not an error, and switches the
// store off for the rest of the build.
Status remote_cache_store(const RemoteCache& remote, std::string_view key, const RemoteCacheEntry& entry);
// The entry, or none on any tool failure, empty output or undecodable bytes.
// A store that cannot be reached, times out or fails (anything but "not
// found") is switched off for the rest of the build with one warning.
// Error: an unknown backend.
Result<std::optional<RemoteCacheEntry>> remote_cache_fetch(const RemoteCache& remote, std::string_view key);

// At most this many remote operations of a build run at once.
inline constexpr std::size_t kRemoteConcurrency = 16;

// The remote operations of a build, on at most `limit` threads at once, each
// running one tool: fetches may be asked for ahead of need and are answered
// once, each as soon as its transfer ends; stores go on in the background
// until wait(). A failure still
// switches the store off for every operation after it (one warning), and
// what is queued then ends at once without running a tool.
class RemoteQueue {
 public:
  explicit RemoteQueue(RemoteCache remote, std::size_t limit = kRemoteConcurrency);
  // Drops what has not started and waits for what has.
  ~RemoteQueue();
  RemoteQueue(const RemoteQueue&) = delete;
  RemoteQueue& operator=(const RemoteQueue&) = delete;

  const RemoteCache& remote() const;
  // Starts fetching `key` unless it is asked for already.
  void prefetch(const std::string& key);
  // The entry under `key`, or none (a miss, any failure): the answer of its
  // prefetch, which goes before everything queued if it has not started;
  // else a fetch now.
  std::optional<RemoteCacheEntry> fetch(const std::string& key);
  // The answer under `key` if it is in: the entry or none (a miss, any
  // failure); nullopt while it is on its way (the fetch is asked for unless
  // it was).
  std::optional<std::optional<RemoteCacheEntry>> poll(const std::string& key);
  // For an entry made while the fetch of `key` was on its way: uploads it
  // once that answers a miss or another entry; the same entry is a hit
  // after all and nothing is uploaded.
  void store_unless_hit(const std::string& key, RemoteCacheEntry entry);
  // What those fetches answered since the last call: how many the same
  // entry, and the other entries they found (replaced), by key.
  struct LateAnswers {
    std::size_t same = 0;
    std::vector<std::pair<std::string, RemoteCacheEntry>> others;
  };
  LateAnswers take_late_answers();
  // Queues the upload of `entry` under `key`; nothing when the key went up
  // ahead in this build (store_ahead).
  void store(std::string key, RemoteCacheEntry entry);
  // Whether the store has answered this build's first look-ups with misses
  // only (see store_ahead).
  bool shows_cold() const;
  // For an entry made before its build needs it: queues its upload now when
  // the store shows cold and `key` was not asked (nothing to find there);
  // then store() and store_unless_hit() of the key are nothing until wait().
  // False, with nothing done, otherwise.
  bool store_ahead(const std::string& key, RemoteCacheEntry entry);
  // Drops the prefetches that have not started, waits for every other
  // operation, and forgets the answers nobody asked for (and, with
  // `end_spares`, the tool runs started ahead).
  void wait(bool end_spares = true);
  // The end of a build's walk: drops the prefetches that have not started
  // and waits for every other look-up (and what its answer settles). The
  // uploads go on until wait(); no tool run is started ahead for them.
  void wait_for_lookups();
  // Starts the tool runs of the first operations ahead of them (http), so
  // that their start-up goes on while the build gets ready; wait() ends
  // those nobody took.
  void warm();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vornel::cache
