#include "cache/remote.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/process.hpp"
#include "common/http_store.hpp"
#include "support.hpp"

namespace vornel::cache {
namespace {

using testing::LogCapture;
using testing::TempDir;
namespace fs = std::filesystem;

const std::string kKey(64, 'a');

RemoteCache remote_for(std::string backend, std::string endpoint = "https://cache.example") {
  RemoteCacheSettings s;
  s.enabled = true;
  s.backend = std::move(backend);
  s.endpoint = std::move(endpoint);
  s.bucket = "team-bucket";
  auto r = remote_cache_from_settings(true, s);
  EXPECT_TRUE(r);
  return r ? *r : RemoteCache{};
}

TEST(RemoteNames, KeysUrlsAndObjectKeys) {
  EXPECT_EQ(remote_cache_key(5, "transform", "src/a.ts").size(), 64u);
  EXPECT_NE(remote_cache_key(5, "transform", "src/a.ts"), remote_cache_key(5, "transform:0123", "src/a.ts"));

  struct Case {
    std::string endpoint;
    std::optional<std::string> ns;
    std::string url;
    std::string object;
  };
  const Case cases[] = {
      {"https://h//", std::string("/team/"), "https://h/cache/team//" + kKey, "/team//" + kKey},
      {"https://h", std::string(""), "https://h/cache/" + kKey, kKey},
      {"https://h", std::string("/"), "https://h/cache/" + kKey, "//" + kKey},
      {"https://h/base", std::nullopt, "https://h/base/cache/" + kKey, kKey},
      {"https://h", std::string("a/b"), "https://h/cache/a/b/" + kKey, "a/b/" + kKey},
  };
  for (const auto& c : cases) {
    RemoteCache r;
    r.backend = "http";
    r.endpoint = c.endpoint;
    r.namespace_ = c.ns;
    EXPECT_EQ(remote_cache_url(r, kKey), c.url);
    EXPECT_EQ(remote_object_key(r, kKey), c.object);
  }
}

TEST(RemoteNames, LoggedUrlsShowSchemeAndHostOnly) {
  EXPECT_EQ(url_for_log("https://user:secret@cache.example:8443/cache/x?token=1#f"), "https://cache.example:8443");
  EXPECT_EQ(url_for_log("http://h?q=1"), "http://h");
  EXPECT_EQ(url_for_log("no scheme"), "(not a URL)");
}

TEST(RemoteSettings, ChecksAndDefaults) {
  auto& logs = LogCapture::get();
  struct Case {
    const char* name;
    RemoteCacheSettings settings;
    bool exists;
    const char* warning;  // nullptr: none
  };
  auto s = [](std::string backend, std::string endpoint, std::optional<std::string> bucket = std::nullopt,
              std::optional<std::string> region = std::nullopt, std::optional<std::string> ns = std::nullopt) {
    return RemoteCacheSettings{true, std::move(backend), std::move(endpoint), bucket, region, ns};
  };
  const Case cases[] = {
      {"https endpoint", s("http", "https://c.example"), true, nullptr},
      {"plain http endpoint", s("http", "HTTP://c.example"), true, nullptr},
      {"file endpoint", s("http", "file:///etc/passwd"), false, "endpoint file:// is not an http:// or https:// URL"},
      {"endpoint without scheme", s("http", "c.example"), false, "is not an http:// or https:// URL"},
      {"empty endpoint", s("s3", "", "b"), false, nullptr},
      {"s3 without bucket", s("s3", "x"), false, "the s3 backend needs `cache.remote.bucket`"},
      {"gcs without bucket", s("gcs", "x"), false, "the gcs backend needs `cache.remote.bucket`"},
      {"s3 with bucket", s("s3", "x", "b"), true, nullptr},
      {"bucket with ..", s("s3", "x", "a/../b"), false, "`cache.remote.bucket` may hold only"},
      {"bucket leading dash", s("s3", "x", "--recursive"), false, "`cache.remote.bucket` may hold only"},
      {"region with space", s("s3", "x", "b", "us east"), false, "`cache.remote.region` may hold only"},
      {"namespace with query", s("http", "https://c", std::nullopt, std::nullopt, "a?x=1"), false,
       "`cache.remote.namespace` may hold only"},
      {"empty namespace", s("http", "https://c", std::nullopt, std::nullopt, ""), true, nullptr},
      {"capitalised backend", s("S3", "x"), true, nullptr},
  };
  for (const auto& c : cases) {
    logs.clear();
    auto r = remote_cache_from_settings(true, c.settings);
    EXPECT_EQ(r.has_value(), c.exists) << c.name;
    if (c.warning) {
      EXPECT_EQ(logs.count(c.warning), 1) << c.name << ": " << logs.all();
    } else {
      EXPECT_EQ(logs.all(), "") << c.name;
    }
  }
  EXPECT_FALSE(remote_cache_from_settings(false, s("http", "https://c")));
  auto off = s("http", "https://c");
  off.enabled = false;
  EXPECT_FALSE(remote_cache_from_settings(true, off));
}

TEST(RemoteCommands, ArgumentVectors) {
  fs::path f = "/tmp/vidodozere_s3_x";
  RemoteCache s3 = remote_for("s3");
  auto store = remote_store_command(s3, kKey, f);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->program, "aws");
  EXPECT_EQ(store->args, (std::vector<std::string>{"s3", "cp", f.string(), "s3://team-bucket/" + kKey, "--region",
                                                   "us-east-1"}));
  s3.region = "eu-west-1";
  s3.namespace_ = "ns";
  auto fetch = remote_fetch_command(s3, kKey);
  EXPECT_EQ(fetch->args,
            (std::vector<std::string>{"s3", "cp", "s3://team-bucket/ns/" + kKey, "-", "--region", "eu-west-1"}));

  RemoteCache gcs = remote_for("gcs");
  EXPECT_EQ(remote_store_command(gcs, kKey, f)->args,
            (std::vector<std::string>{"cp", f.string(), "gs://team-bucket/" + kKey}));
  EXPECT_EQ(remote_fetch_command(gcs, kKey)->program, "gsutil");
  EXPECT_EQ(remote_fetch_command(gcs, kKey)->args, (std::vector<std::string>{"cp", "gs://team-bucket/" + kKey, "-"}));

  // curl reads the URL from standard input: user information in it never
  // stands on a command line.
  RemoteCache http = remote_for("http", "https://me:pa\"ss@c.example/");
  const std::vector<std::string> common = {"-s", "-f", "--proto", "=http,https", "--proto-redir", "=http,https",
                                           "--max-time", "30", "--connect-timeout", "5", "--speed-limit", "1",
                                           "--speed-time", "10"};
  auto with = [&](std::vector<std::string> middle) {
    auto v = common;
    v.insert(v.end(), middle.begin(), middle.end());
    for (const char* a : {"-w", "%{stderr}%{http_code}", "-K", "-"}) v.emplace_back(a);
    return v;
  };
  auto http_fetch = remote_fetch_command(http, kKey);
  EXPECT_EQ(http_fetch->args, with({"--max-filesize", "67108863"}));
  EXPECT_EQ(http_fetch->input, "url = \"https://me:pa\\\"ss@c.example/cache/" + kKey + "\"\n");
  auto http_store = remote_store_command(http, kKey, f);
  EXPECT_EQ(http_store->args, with({"-X", "PUT", "-H", "Content-Type: application/octet-stream", "--data-binary",
                                    "@" + f.string()}));
  EXPECT_EQ(http_store->input, http_fetch->input);
  for (const auto& a : http_store->args) EXPECT_EQ(a.find("pa"), std::string::npos) << a;
  EXPECT_EQ(curl_url_config("a\\b\nc"), "url = \"a\\\\b\\nc\"\n");

  RemoteCache unknown = remote_for("S3");
  EXPECT_EQ(remote_fetch_command(unknown, kKey).error().message(), "Unknown remote cache backend: S3");
  EXPECT_EQ(remote_cache_fetch(unknown, kKey).error().message(), "Unknown remote cache backend: S3");
  EXPECT_EQ(remote_cache_store(unknown, kKey, {}).error().message(), "Unknown remote cache backend: S3");

  RemoteCache disabled = http;
  disabled.enabled = false;
  EXPECT_TRUE(remote_cache_store(disabled, kKey, {}));
  EXPECT_FALSE(*remote_cache_fetch(disabled, kKey));
}

// Upload files the tests may leave behind in the temporary directory.
int upload_files(std::string_view prefix) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with(prefix)) ++n;
  return n;
}

TEST(RemoteTools, MissingProgramsAreMissesAndFailedStores) {
  auto& logs = LogCapture::get();
  // Upload files are counted in a temporary folder of this test's own, so another
  // test's upload running at the same time cannot be taken for a left-over one.
  TempDir tmp;
  const char* old_tmpdir = std::getenv("TMPDIR");
  std::optional<std::string> saved = old_tmpdir ? std::optional<std::string>(old_tmpdir) : std::nullopt;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  struct Restore {
    std::optional<std::string>& saved;
    ~Restore() { saved ? setenv("TMPDIR", saved->c_str(), 1) : unsetenv("TMPDIR"); }
  } restore{saved};
  for (const char* backend : {"s3", "gcs"}) {
    RemoteCache r = remote_for(backend);
    r.search_path = "";  // neither aws nor gsutil can be found
    std::string label = std::string(backend) == "s3" ? "S3" : "GCS";
    int before = upload_files(std::string("vidodozere_") + backend + "_");
    logs.clear();
    EXPECT_TRUE(remote_cache_store(r, kKey, RemoteCacheEntry{"code", std::nullopt, {}, 1}));
    EXPECT_TRUE(logs.has(label + " cache store failed: team-bucket/" + kKey)) << logs.all();
    EXPECT_TRUE(logs.has("the remote cache is off for the rest of this build"));
    EXPECT_EQ(upload_files(std::string("vidodozere_") + backend + "_"), before);
    // Off for the rest of the build: nothing more is tried or said.
    logs.clear();
    auto f = remote_cache_fetch(r, kKey);
    ASSERT_TRUE(f);
    EXPECT_FALSE(*f);
    EXPECT_TRUE(remote_cache_store(r, kKey, RemoteCacheEntry{"code", std::nullopt, {}, 1}));
    EXPECT_EQ(logs.all(), "");
    // The next build tries again; a tool that cannot start fails the fetch once.
    remote_cache_begin_build(r);
    EXPECT_FALSE(*remote_cache_fetch(r, kKey));
    EXPECT_FALSE(*remote_cache_fetch(r, kKey));
    EXPECT_EQ(logs.count(label + " cache fetch failed: team-bucket/" + kKey), 1) << logs.all();
  }
}

TEST(RemoteTools, UploadFileIsPrivateAndHoldsTheEncodedEntry) {
  auto& logs = LogCapture::get();
  TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  // A stand-in aws: records its arguments and the upload file's mode and bytes,
  // and answers fetches with the recorded bytes.
  std::string d = dir.path().string();
  testing::write_script(bin / "aws",
                        "if [ \"$4\" = - ]; then cat '" + d + "/body'; exit 0; fi\n"
                        "printf '%s\\n' \"$@\" > '" + d + "/args'\n"
                        "stat -c %a \"$3\" > '" + d + "/mode'\n"
                        "cp \"$3\" '" + d + "/body'\n");
  RemoteCache r = remote_for("s3");
  r.search_path = bin.string();
  RemoteCacheEntry entry{"export default 1", std::string("{}"), {"./x"}, 77};
  logs.clear();
  ASSERT_TRUE(remote_cache_store(r, kKey, entry));
  EXPECT_TRUE(logs.has("S3 cache stored: team-bucket/" + kKey));
  EXPECT_EQ(testing::read_text(dir.path() / "mode"), "600\n");
  EXPECT_EQ(testing::read_text(dir.path() / "body"), encode_remote_cache_entry(entry));
  std::string args = testing::read_text(dir.path() / "args");
  std::string tmp_prefix = (fs::temp_directory_path() / "vidodozere_s3_").string();
  EXPECT_EQ(args.rfind("s3\ncp\n" + tmp_prefix, 0), 0u) << args;
  EXPECT_FALSE(fs::exists(args.substr(6, args.find('\n', 6) - 6)));  // removed after the store

  auto back = remote_cache_fetch(r, kKey);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, entry);
  EXPECT_TRUE(logs.has("S3 cache hit: team-bucket/" + kKey));
}

using TestServer = ::vornel::testing::HttpStore;

TEST(RemoteHttp, StoreFetchMissAndGarbageWithRealCurl) {
  auto& logs = LogCapture::get();
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  TestServer server;
  // User information in the endpoint never reaches the log.
  std::string endpoint = "http://user:s3cret@127.0.0.1:" + server.base().substr(server.base().rfind(':') + 1) + "/";
  RemoteCacheSettings settings{true, "http", endpoint, std::nullopt, std::nullopt, std::string("/team")};
  auto remote = remote_cache_from_settings(true, settings);
  ASSERT_TRUE(remote);

  std::string key = remote_cache_key(1, "transform:0011223344556677", "src/a.ts");
  RemoteCacheEntry entry{"export const a = 1;", std::nullopt, {"./b", "react"}, 1700000000};
  logs.clear();
  // Upload files are named by their bytes, so only this test's own can match; other tests running at the
  // same time hold files under the same prefix.
  const std::string own_uploads = "vidodozere_remote_" + hash::blake3_hex(encode_remote_cache_entry(entry));
  ASSERT_TRUE(remote_cache_store(*remote, key, entry));
  EXPECT_TRUE(logs.has("Remote cache stored: " + key)) << logs.all();
  EXPECT_EQ(upload_files(own_uploads), 0);
  EXPECT_EQ(server.get("/cache/team/" + key), encode_remote_cache_entry(entry));

  auto hit = remote_cache_fetch(*remote, key);
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ(**hit, entry);
  EXPECT_TRUE(logs.has("Remote cache GET: http://127.0.0.1:"));
  EXPECT_TRUE(logs.has("Remote cache hit: " + key));

  std::string missing = remote_cache_key(2, "transform:0011223344556677", "src/b.ts");
  auto miss = remote_cache_fetch(*remote, missing);
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss);
  EXPECT_TRUE(logs.has("Remote cache miss: " + missing));

  std::string empty = remote_cache_key(4, "transform:0011223344556677", "src/d.ts");
  server.set("/cache/team/" + empty, "");
  EXPECT_FALSE(*remote_cache_fetch(*remote, empty));
  EXPECT_TRUE(logs.has("Remote cache miss: " + empty));

  std::string garbage = remote_cache_key(3, "transform:0011223344556677", "src/c.ts");
  server.set("/cache/team/" + garbage, "\xff\xff\xff\xff\xff\xff\xff\xff not a record");
  auto bad = remote_cache_fetch(*remote, garbage);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(*bad);
  EXPECT_TRUE(logs.has("Remote cache deserialization failed: io error: ")) << logs.all();

  // Plain http: one warning per build, none of the logs show the password.
  EXPECT_EQ(logs.count("uses plain http: cache entries can be altered in transit"), 1);
  EXPECT_TRUE(logs.has("Remote cache endpoint http://127.0.0.1:"));
  EXPECT_FALSE(logs.has("s3cret"));
  EXPECT_FALSE(logs.has("user"));
  remote_cache_begin_build(*remote);
  remote_cache_fetch(*remote, missing);
  EXPECT_EQ(logs.count("uses plain http"), 2);

  // A store the server refuses (a port nobody listens on) is a warning.
  RemoteCache dead = *remote;
  dead.endpoint = "http://127.0.0.1:1";
  ASSERT_TRUE(remote_cache_store(dead, key, entry));
  EXPECT_TRUE(logs.has("Remote cache store failed: " + key));
  EXPECT_EQ(upload_files(own_uploads), 0);
}

}  // namespace
}  // namespace vornel::cache

namespace vornel::cache {
namespace {

TEST(RemoteSettings, FromTheConfiguration) {
  VornelConfig config;
  config.cache.remote = RemoteCacheSettings{true, "gcs", "unused", std::string("b"), std::nullopt, std::string("n")};
  auto r = remote_cache_from_config(config);
  ASSERT_TRUE(r);
  EXPECT_EQ(remote_object_key(*r, "k"), "n/k");
  config.cache.enabled = false;
  EXPECT_FALSE(remote_cache_from_config(config));
}

}  // namespace
}  // namespace vornel::cache

namespace vornel::cache {
namespace {

// Answers a remote store may give that are not entries this program stored,
// and stores that fail: each is a miss; a failing store, or one answering
// what is no entry, is switched off for the rest of the build after one
// warning, so later modules cost nothing.
TEST(RemoteHttp, BrokenAnswersAreMissesAndAFailingStoreIsSwitchedOff) {
  auto& logs = LogCapture::get();
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  const RemoteCacheEntry entry{"export const a = 1;", std::nullopt, {"./b"}, 1700000000};
  const std::string encoded = encode_remote_cache_entry(entry);
  auto ok = [](std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           std::string(body);
  };
  struct Case {
    std::string name;
    std::function<void(TestServer&, const std::string& path)> serve;
    std::string warning;  // "" for none
    bool switched_off;
  } cases[] = {
      {"not found", [](TestServer&, const std::string&) {}, "", false},
      {"entry cut short", [&](TestServer& s, const std::string& p) { s.set_raw(p, ok(encoded.substr(0, encoded.size() - 3))); },
       "Remote cache deserialization failed: ", true},
      {"bytes after the entry", [&](TestServer& s, const std::string& p) { s.set_raw(p, ok(encoded + "junk")); },
       "Remote cache deserialization failed: 4 bytes after the entry", true},
      {"larger than the cap",
       [](TestServer& s, const std::string& p) {
         s.set_raw(p, "HTTP/1.1 200 OK\r\nContent-Length: 83886080\r\nConnection: close\r\n\r\nxxxx");
       },
       "is 64 MiB or more: not used", false},
      {"body cut off by the server",
       [](TestServer& s, const std::string& p) {
         s.set_raw(p, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nxxxx");
       },
       "the remote cache is off for the rest of this build", true},
      {"server error",
       [](TestServer& s, const std::string& p) {
         s.set_raw(p, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
       },
       "(HTTP 500); the remote cache is off", true},
      {"hanging", [](TestServer& s, const std::string& p) { s.hang(p); }, "(timed out); the remote cache is off", true},
  };
  for (const auto& c : cases) {
    TestServer server;
    RemoteCacheSettings settings{true, "http", server.base(), std::nullopt, std::nullopt, std::nullopt};
    auto remote = remote_cache_from_settings(true, settings);
    ASSERT_TRUE(remote);
    remote->stall_secs = 1;  // the hanging answer ends after a second
    remote->timeout_secs = 5;
    std::string key = remote_cache_key(7, "transform", "src/" + c.name);
    c.serve(server, "/cache/" + key);
    logs.clear();
    auto got = remote_cache_fetch(*remote, key);
    ASSERT_TRUE(got) << c.name;
    EXPECT_FALSE(*got) << c.name;
    if (c.warning.empty()) EXPECT_FALSE(logs.has("failed")) << c.name << logs.all();
    else EXPECT_TRUE(logs.has(c.warning)) << c.name << "\n" << logs.all();
    int requests = server.requests();
    EXPECT_FALSE(*remote_cache_fetch(*remote, key)) << c.name;
    EXPECT_TRUE(remote_cache_store(*remote, key, entry)) << c.name;
    EXPECT_EQ(server.requests() == requests, c.switched_off) << c.name << ": off means no more requests";
    EXPECT_EQ(logs.count("off for the rest of this build"), c.switched_off ? 1 : 0) << c.name << logs.all();
  }

  // Nobody listening: the first store fails, the rest of the build skips it.
  RemoteCacheSettings dead_settings{true, "http", "http://127.0.0.1:1", std::nullopt, std::nullopt, std::nullopt};
  auto dead = remote_cache_from_settings(true, dead_settings);
  ASSERT_TRUE(dead);
  logs.clear();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(remote_cache_store(*dead, kKey, entry));
    EXPECT_FALSE(*remote_cache_fetch(*dead, kKey));
  }
  EXPECT_EQ(logs.count("Remote cache store failed: " + kKey + " (could not connect); the remote cache is off"), 1)
      << logs.all();
  EXPECT_EQ(logs.count("off for the rest of this build"), 1);
}

// The endpoint's user information reaches curl on its standard input only.
TEST(RemoteTools, CredentialsNeverStandOnTheCommandLine) {
  TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  std::string d = dir.path().string();
  testing::write_script(bin / "curl", "printf '%s\\n' \"$@\" >> '" + d + "/args'\ncat >> '" + d + "/stdin'\nexit 22\n");
  RemoteCacheSettings s{true, "http", "https://me:t0ps3cret@cache.example", std::nullopt, std::nullopt, std::nullopt};
  auto remote = remote_cache_from_settings(true, s);
  ASSERT_TRUE(remote);
  remote->search_path = bin.string();
  EXPECT_FALSE(*remote_cache_fetch(*remote, kKey));
  remote_cache_begin_build(*remote);
  EXPECT_TRUE(remote_cache_store(*remote, kKey, RemoteCacheEntry{"x", std::nullopt, {}, 1}));
  std::string args = testing::read_text(dir.path() / "args");
  EXPECT_EQ(args.find("t0ps3cret"), std::string::npos) << args;
  EXPECT_EQ(testing::read_text(dir.path() / "stdin"),
            "url = \"https://me:t0ps3cret@cache.example/cache/" + kKey + "\"\n" +
                "url = \"https://me:t0ps3cret@cache.example/cache/" + kKey + "\"\n");
}

}  // namespace
}  // namespace vornel::cache

namespace vornel::cache {
namespace {

RemoteCache local_store(const ::vornel::testing::HttpStore& server) {
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  RemoteCacheSettings settings{true, "http", server.base(), std::nullopt, std::nullopt, std::nullopt};
  auto remote = remote_cache_from_settings(true, settings);
  EXPECT_TRUE(remote);
  return remote ? *remote : RemoteCache{};
}

// Operations queued together run together, more than one at once and never
// more than the bound; every fetch gets its own answer once, stores are all
// done by wait(). The same with a curl that takes one transfer per run.
TEST(RemoteQueue, RunsTogetherWithinTheBoundAndAnswersEachFetch) {
  auto real_curl = process::find_program("curl");
  ASSERT_TRUE(real_curl);
  TempDir dir;
  fs::create_directories(dir.path() / "bin");
  testing::write_script(dir.path() / "bin/curl",
                        "case \"$*\" in *--parallel*) exit 2;; esac\nexec '" + real_curl->string() + "' \"$@\"\n");
  auto key = [](int i) { return remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"); };
  auto entry = [](int i) { return RemoteCacheEntry{"export default " + std::to_string(i) + ";", std::nullopt, {}, 1}; };
  constexpr int kBound = 4;
  for (bool one_per_run : {false, true}) {
    SCOPED_TRACE(one_per_run ? "one transfer per curl run" : "many transfers per curl run");
    ::vornel::testing::HttpStore server;
    // Answers wait until two requests are in flight (a second at most).
    server.hold_until_in_flight(2, std::chrono::seconds(1));
    for (int i = 0; i < 6; ++i) server.set("/cache/" + key(i), encode_remote_cache_entry(entry(i)));
    RemoteCache remote = local_store(server);
    if (one_per_run) remote.search_path = (dir.path() / "bin").string();
    RemoteQueue queue(remote, kBound);
    for (int i = 0; i < 12; ++i) queue.prefetch(key(i));
    for (int i = 0; i < 12; ++i) {
      auto got = queue.fetch(key(i));
      if (i < 6) {
        ASSERT_TRUE(got) << i;
        EXPECT_EQ(*got, entry(i));
      } else {
        EXPECT_FALSE(got) << i;
      }
    }
    EXPECT_GE(server.most_in_flight(), 2);
    EXPECT_EQ(server.requests(), 12) << "each key is asked once";
    server.hold_until_in_flight(0, std::chrono::seconds(0));
    // Never asked ahead: fetched when asked.
    EXPECT_EQ(queue.fetch(key(3)), entry(3));
    for (int i = 20; i < 28; ++i) queue.store(key(i), entry(i));
    queue.wait();
    EXPECT_EQ(server.puts(), 8);
    for (int i = 20; i < 28; ++i) EXPECT_EQ(server.get("/cache/" + key(i)), encode_remote_cache_entry(entry(i)));
    EXPECT_LE(server.most_in_flight(), kBound);
  }
}

// An entry made while its fetch is on its way is uploaded only when the
// answer is not that entry: a miss and another entry are replaced by it, the
// same entry (its time aside) is a hit after all and nothing goes up.
TEST(RemoteQueue, AnEntryMadeWhileTheFetchIsOnItsWayIsStoredUnlessTheAnswerHoldsIt) {
  ::vornel::testing::HttpStore server;
  // No answer before all three look-ups are in flight (two seconds at most).
  server.hold_until_in_flight(3, std::chrono::seconds(2));
  auto key = [](int i) { return remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"); };
  auto made = [](int i) { return RemoteCacheEntry{"export default " + std::to_string(i) + ";", std::nullopt, {}, 2}; };
  RemoteCacheEntry theirs = made(0);
  theirs.created_at = 1;
  server.set("/cache/" + key(0), encode_remote_cache_entry(theirs));
  server.set("/cache/" + key(2), encode_remote_cache_entry(RemoteCacheEntry{"other", std::nullopt, {}, 1}));
  RemoteQueue queue(local_store(server));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(queue.poll(key(i))) << "on its way: " << i;
  for (int i = 0; i < 3; ++i) queue.store_unless_hit(key(i), made(i));
  queue.wait();
  auto late = queue.take_late_answers();
  EXPECT_EQ(late.same, 1u);
  ASSERT_EQ(late.others.size(), 1u) << "the other entry found, not the miss";
  EXPECT_EQ(late.others[0].first, key(2));
  EXPECT_EQ(late.others[0].second.code, "other");
  EXPECT_EQ(server.puts(), 2);
  EXPECT_EQ(server.requests(), 5) << "three look-ups, two uploads";
  EXPECT_EQ(server.get("/cache/" + key(0)), encode_remote_cache_entry(theirs));
  for (int i : {1, 2}) EXPECT_EQ(server.get("/cache/" + key(i)), encode_remote_cache_entry(made(i))) << i;

  // An answer already in is given as is, once; one never asked for is asked.
  server.hold_until_in_flight(0, std::chrono::seconds(0));
  queue.prefetch(key(0));
  std::optional<std::optional<RemoteCacheEntry>> answer;
  for (int i = 0; i < 5000 && !(answer = queue.poll(key(0))); ++i) ::usleep(1000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, theirs);
  EXPECT_FALSE(queue.poll(key(0))) << "asked again";
  queue.wait();
  EXPECT_EQ(server.requests(), 7);
}

// Each answer of a curl run is taken as its transfer ends: a fetch is
// answered while a later one of the same run still hangs.
TEST(RemoteQueue, AnAnswerIsTakenWhileTheRestOfItsRunGoesOn) {
  auto key = [](int i) { return remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"); };
  const RemoteCacheEntry entry{"export default 1;", std::nullopt, {}, 1};
  auto server = std::make_unique<::vornel::testing::HttpStore>();
  server->set("/cache/" + key(1), encode_remote_cache_entry(entry));
  server->hang("/cache/" + key(2));
  // One request at a time, each held a moment: the first run (key 0 alone)
  // is still on when keys 1 and 2 are queued, and they go in the next run
  // together, one after the other.
  server->hold_until_in_flight(2, std::chrono::milliseconds(300));
  RemoteQueue queue(local_store(*server), 1);
  queue.prefetch(key(0));
  ::usleep(50 * 1000);
  queue.prefetch(key(1));
  queue.prefetch(key(2));
  std::optional<std::optional<RemoteCacheEntry>> answer;
  for (int i = 0; i < 5000 && !(answer = queue.poll(key(1))); ++i) ::usleep(1000);
  ASSERT_TRUE(answer) << "answered while its run goes on";
  EXPECT_EQ(*answer, entry);
  EXPECT_FALSE(queue.poll(key(2))) << "still hanging";
  server.reset();  // the hanging request ends
  queue.wait();
}

// curl reports a transfer just before it closes the transfer's file: an
// answer file shorter than what curl received is read once it is whole (at
// the next report, or when the run ends), never taken for a broken entry.
TEST(RemoteQueue, AnAnswerIsReadOnlyOnceItsFileIsWhole) {
  auto& logs = LogCapture::get();
  TempDir dir;
  fs::create_directories(dir.path() / "bin");
  const RemoteCacheEntry entry{std::string(5000, 'x'), std::nullopt, {"./a.js"}, 1};
  ASSERT_TRUE(::vornel::fs::write_file(dir.path() / "entry.bin", encode_remote_cache_entry(entry)));
  // Answers every transfer with the entry; each is reported when half of
  // its file is written, the rest follows a moment later.
  testing::write_script(dir.path() / "bin/curl",
                        "entry='" + (dir.path() / "entry.bin").string() + "'\n"
                        "size=$(wc -c < \"$entry\"); half=$((size / 2)); n=0\n"
                        "sed -n 's/^output = \"\\(.*\\)\"$/\\1/p' | while read -r out; do\n"
                        "  head -c $half \"$entry\" > \"$out\"\n"
                        "  echo \"$n 0 200 $size\" >&2\n"
                        "  sleep 0.2\n"
                        "  tail -c +$((half + 1)) \"$entry\" >> \"$out\"\n"
                        "  n=$((n + 1))\n"
                        "done\n");
  auto key = [](int i) { return remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"); };
  RemoteCache remote = remote_for("http", "http://127.0.0.1:9");
  remote.search_path = (dir.path() / "bin").string();
  logs.clear();
  RemoteQueue queue(remote, 1);
  for (int i = 0; i < 3; ++i) queue.prefetch(key(i));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.fetch(key(i)), entry) << i;
  queue.wait();
  EXPECT_EQ(logs.count("deserialization failed"), 0) << logs.all();
  EXPECT_EQ(logs.count("is off for the rest"), 0) << logs.all();
}

// Until the first look-ups of a build answer, only a few more are sent:
// misses only and the rest is not asked ahead (what is made is stored
// without asking); one entry found and everything is asked. A look-up that
// is waited for is always made, and the next build starts unsure again.
TEST(RemoteQueue, AStoreThatHoldsNoneOfTheFirstLookUpsIsNotAskedAhead) {
  auto key = [](int i) { return remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"); };
  const RemoteCacheEntry made{"export default 1;", std::nullopt, {}, 1};
  const std::optional<std::optional<RemoteCacheEntry>> miss{std::optional<RemoteCacheEntry>{}};
  auto answered = [](RemoteQueue& queue, const std::string& k) {
    std::optional<std::optional<RemoteCacheEntry>> answer;
    for (int i = 0; i < 5000 && !(answer = queue.poll(k)); ++i) ::usleep(1000);
    return answer;
  };
  {
    ::vornel::testing::HttpStore server;
    RemoteQueue queue(local_store(server), 4);
    for (int i = 0; i < 40; ++i) queue.prefetch(key(i));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(answered(queue, key(i)), miss) << i;
    EXPECT_EQ(answered(queue, key(30)), miss) << "a miss without asking";
    queue.store_unless_hit(key(31), made);
    EXPECT_FALSE(queue.fetch(key(32))) << "waited for: asked";
    queue.wait();
    EXPECT_EQ(server.requests(), 16 + 1 + 1) << "16 look-ups, the one waited for, one upload";
    EXPECT_EQ(server.get("/cache/" + key(31)), encode_remote_cache_entry(made));
    queue.prefetch(key(50));  // a new build
    EXPECT_EQ(answered(queue, key(50)), miss);
    EXPECT_EQ(server.requests(), 19);
    queue.wait();
  }
  {
    // The end of a build waiting while the first answers are on their way
    // returns once they show the store cold: a look-up held back meanwhile
    // is dropped, not waited for.
    ::vornel::testing::HttpStore server;
    server.hold_until_in_flight(100, std::chrono::milliseconds(300));
    RemoteQueue queue(local_store(server), 4);
    for (int i = 0; i < 16; ++i) queue.prefetch(key(i));
    for (int i = 0; i < 10000 && server.requests() < 16; ++i) ::usleep(1000);
    ASSERT_EQ(server.requests(), 16) << "all on their way";
    EXPECT_FALSE(queue.poll(key(20))) << "held back";
    auto waited = std::async(std::launch::async, [&] { queue.wait(); });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(server.requests(), 16);
  }
  {
    ::vornel::testing::HttpStore server;
    server.set("/cache/" + key(5), encode_remote_cache_entry(made));
    RemoteQueue queue(local_store(server), 4);
    for (int i = 0; i < 40; ++i) queue.prefetch(key(i));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(answered(queue, key(i)).has_value(), true) << i;
    EXPECT_EQ(server.requests(), 40) << "one entry found: everything asked";
    queue.wait();
  }
}

// A curl in `dir`/bin that hands each run to the real one and counts it in
// `dir`/runs: every run started, or (`used_only`) those given transfers (a
// run started ahead and never used reads nothing). Returns the count.
std::function<long()> counting_curl(const fs::path& dir, bool used_only) {
  auto real_curl = process::find_program("curl");
  EXPECT_TRUE(real_curl);
  if (!real_curl) return [] { return 0L; };
  fs::create_directories(dir / "bin");
  const fs::path runs = dir / "runs";
  const std::string note = "echo run >> '" + runs.string() + "'\n";
  testing::write_script(dir / "bin/curl",
                        used_only ? "config=$(cat)\n[ -z \"$config\" ] || " + note + "printf '%s\\n' \"$config\" | exec '" +
                                        real_curl->string() + "' \"$@\"\n"
                                  : note + "exec '" + real_curl->string() + "' \"$@\"\n");
  return [runs] {
    auto text = ::vornel::fs::read_file(runs);
    return text ? static_cast<long>(std::count(text->begin(), text->end(), '\n')) : 0L;
  };
}

// The end of a build's walk waits for its look-ups and what their answers
// settle, not for its uploads: those go on until wait(), which returns with
// each of them stored. Once the walk is over no curl run is started ahead:
// an upload takes one started before, and nothing waits for one that comes.
TEST(RemoteQueue, TheWalkEndsWithItsLookUpsAnsweredWhileItsUploadsGoOn) {
  auto key = [](int i) { return remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"); };
  auto made = [](int i) { return RemoteCacheEntry{"export default " + std::to_string(i) + ";", std::nullopt, {}, 1}; };
  {
    ::vornel::testing::HttpStore server;
    server.set("/cache/" + key(1), encode_remote_cache_entry(made(1)));
    server.hold_puts();
    RemoteQueue queue(local_store(server), 4);
    for (int i : {1, 2}) EXPECT_FALSE(queue.poll(key(i))) << "on its way: " << i;
    queue.store_unless_hit(key(2), made(2));  // a miss: uploaded once it answers
    for (int i = 10; i < 13; ++i) queue.store(key(i), made(i));
    auto walk_end = std::async(std::launch::async, [&] { queue.wait_for_lookups(); });
    ASSERT_EQ(walk_end.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "held by the uploads";
    EXPECT_EQ(queue.poll(key(1)), std::optional<std::optional<RemoteCacheEntry>>(made(1))) << "answered by then";
    EXPECT_EQ(server.puts(), 0);
    for (int i = 0; i < 5000 && server.puts_waiting() == 0; ++i) ::usleep(1000);
    EXPECT_GT(server.puts_waiting(), 0) << "on their way";
    server.release_puts();
    queue.wait();
    EXPECT_EQ(server.puts(), 4);
    for (int i : {2, 10, 11, 12}) EXPECT_EQ(server.get("/cache/" + key(i)), encode_remote_cache_entry(made(i))) << i;
  }
  {
    TempDir dir;
    auto started = counting_curl(dir.path(), false);
    ::vornel::testing::HttpStore server;
    RemoteCache remote = local_store(server);
    remote.search_path = (dir.path() / "bin").string();
    RemoteQueue queue(remote, 4);
    queue.warm();  // one run per lane, ahead
    for (int i = 0; i < 20000 && started() < 2; ++i) ::usleep(1000);
    ASSERT_EQ(started(), 2);
    queue.wait_for_lookups();
    queue.store(key(20), made(20));
    for (int i = 0; i < 20000 && !server.get("/cache/" + key(20)); ++i) ::usleep(1000);
    EXPECT_EQ(server.get("/cache/" + key(20)), encode_remote_cache_entry(made(20)));
    ::usleep(300 * 1000);  // time for a run started in its place to show
    queue.wait();
    EXPECT_EQ(started(), 2) << "a run started ahead after the walk";
  }
}

// Once the first look-ups of a build all missed, an entry made ahead of the
// walk goes up at once, and the walk's store of the same key is nothing; not
// before, and not in the next build until it shows cold again.
TEST(RemoteQueue, AnEntryMadeAheadGoesUpOnceTheStoreShowsColdAndOnlyOnce) {
  auto key = [](int i) { return remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"); };
  auto made = [](int i) { return RemoteCacheEntry{"export default " + std::to_string(i) + ";", std::nullopt, {}, 1}; };
  const std::optional<std::optional<RemoteCacheEntry>> miss{std::optional<RemoteCacheEntry>{}};
  ::vornel::testing::HttpStore server;
  RemoteQueue queue(local_store(server), 4);
  EXPECT_FALSE(queue.store_ahead(key(100), made(100))) << "not known to hold nothing yet";
  for (int i = 0; i < 16; ++i) queue.prefetch(key(i));
  for (int i = 0; i < 16; ++i) {
    std::optional<std::optional<RemoteCacheEntry>> answer;
    for (int t = 0; t < 5000 && !(answer = queue.poll(key(i))); ++t) ::usleep(1000);
    EXPECT_EQ(answer, miss) << i;
  }
  EXPECT_TRUE(queue.shows_cold());
  EXPECT_TRUE(queue.store_ahead(key(20), made(20)));
  EXPECT_FALSE(queue.store_ahead(key(20), made(20))) << "once";
  queue.store(key(20), made(20));  // the walk's, when it comes to the module
  queue.store_unless_hit(key(20), made(20));
  queue.store(key(21), made(21));
  queue.wait();
  EXPECT_EQ(server.puts(), 2);
  EXPECT_EQ(server.requests(), 16 + 2);
  EXPECT_FALSE(server.get("/cache/" + key(100)));
  for (int i : {20, 21}) EXPECT_EQ(server.get("/cache/" + key(i)), encode_remote_cache_entry(made(i))) << i;
  EXPECT_FALSE(queue.shows_cold()) << "a new build";
  EXPECT_FALSE(queue.store_ahead(key(22), made(22)));
  queue.store(key(20), made(20));  // stored ahead in the build before: stored again
  queue.wait();
  EXPECT_EQ(server.puts(), 3);
}

// A curl run costs its start whatever it carries: uploads queued one by one
// wait for a fuller run (or the end), and a hundred go in two runs at most.
TEST(RemoteQueue, UploadsQueuedOneByOneGoManyToACurlRun) {
  TempDir dir;
  auto started = counting_curl(dir.path(), true);
  auto key = [](int i) { return remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"); };
  auto made = [](int i) { return RemoteCacheEntry{"export default " + std::to_string(i) + ";", std::nullopt, {}, 1}; };
  ::vornel::testing::HttpStore server;
  RemoteCache remote = local_store(server);
  remote.search_path = (dir.path() / "bin").string();
  RemoteQueue queue(remote);
  for (int i = 0; i < 10; ++i) queue.store(key(i), made(i));
  ::usleep(300 * 1000);  // time for a run of so few to show
  EXPECT_EQ(server.requests(), 0) << "ten uploads went without waiting for more";
  for (int i = 10; i < 100; ++i) queue.store(key(i), made(i));
  for (int i = 0; i < 20000 && server.puts() < 64; ++i) ::usleep(1000);
  EXPECT_GE(server.puts(), 64) << "a full run waits for nothing";
  queue.wait();
  EXPECT_EQ(server.puts(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(server.get("/cache/" + key(i)), encode_remote_cache_entry(made(i))) << i;
  EXPECT_LE(started(), 2);
}

// A store that never answers costs one time limit for the operations in
// flight; the first to give up switches it off with one warning, and what is
// queued behind them ends without a request.
TEST(RemoteQueue, AHangingStoreIsBoundedByTheTimeLimitAndSwitchedOff) {
  auto& logs = LogCapture::get();
  ::vornel::testing::HttpStore server;
  server.hang_every_get();
  RemoteCache remote = local_store(server);
  remote.stall_secs = 1;
  remote.timeout_secs = 5;
  logs.clear();
  RemoteQueue queue(remote, 4);
  for (int i = 0; i < 20; ++i) queue.prefetch(remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"));
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(queue.fetch(remote_cache_key(static_cast<std::uint64_t>(i), "transform", "src/m.js"))) << i;
  queue.store(kKey, RemoteCacheEntry{"x", std::nullopt, {}, 1});
  queue.wait();
  EXPECT_LE(server.requests(), 4) << "only those in flight when it hung";
  EXPECT_EQ(server.puts(), 0);
  EXPECT_EQ(logs.count("the remote cache is off for the rest of this build"), 1) << logs.all();
}

}  // namespace
}  // namespace vornel::cache
