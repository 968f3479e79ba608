#pragma once
// A small HTTP/1.1 store on 127.0.0.1 for the remote-cache tests: PUT bodies
// are kept by path and answered to GETs (404 otherwise). A path can be given
// a raw answer instead (to send broken responses), be made to hang (the
// request is read and never answered, until the server stops), or every GET
// can get one body. Each connection has its own thread; all end with the
// server. It counts the most requests it had in flight at once, and can hold
// each answer until that many are in flight (or a while has passed), so that
// requests sent together are seen together.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vornel::testing {

class HttpStore {
 public:
  HttpStore() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { serve(); });
  }
  ~HttpStore() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    objects_[path] = std::move(body);
  }
  std::optional<std::string> get(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(path);
    if (it == objects_.end()) return std::nullopt;
    return it->second;
  }
  // The bytes sent for a GET of `path`, status line and headers included.
  void set_raw(const std::string& path, std::string response) {
    std::lock_guard lock(mutex_);
    raw_[path] = std::move(response);
  }
  void hang(const std::string& path) {
    std::lock_guard lock(mutex_);
    hanging_.insert(path);
  }
  // Every GET is answered 200 with `body`.
  void answer_every_get(std::string body) {
    std::lock_guard lock(mutex_);
    every_get_ = std::move(body);
  }
  // Every GET and PUT is held until `count` requests are in flight, or for
  // `most` at the longest.
  void hold_until_in_flight(int count, std::chrono::milliseconds most) {
    std::lock_guard lock(mutex_);
    hold_count_ = count;
    hold_most_ = most;
  }
  void hang_every_get() {
    std::lock_guard lock(mutex_);
    hang_all_ = true;
  }
  // PUTs are read and then held, neither kept nor answered, until
  // release_puts() (or the server stops).
  void hold_puts() {
    std::lock_guard lock(mutex_);
    puts_held_ = true;
  }
  void release_puts() {
    {
      std::lock_guard lock(mutex_);
      puts_held_ = false;
    }
    wake_.notify_all();
  }
  // PUTs read in full and held now.
  int puts_waiting() {
    std::lock_guard lock(mutex_);
    return puts_waiting_;
  }
  int most_in_flight() {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
  }
  int requests() const { return requests_.load(); }
  int puts() const { return puts_.load(); }

 private:
  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(c);
        return;
      }
      threads_.emplace_back([this, c] {
        handle(c);
        ::close(c);
      });
    }
  }
  static bool read_more(int c, std::string& buf) {
    char tmp[8192];
    ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  static void send_all(int c, std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void handle(int c) {
    std::string buf;
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!read_more(c, buf)) return;
    ++requests_;
    std::string head = buf.substr(0, end);
    std::string body = buf.substr(end + 4);
    std::string method = head.substr(0, head.find(' '));
    std::size_t p1 = head.find(' ') + 1;
    std::string path = head.substr(p1, head.find(' ', p1) - p1);
    std::string lower = head;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::size_t length = 0;
    if (auto cl = lower.find("content-length:"); cl != std::string::npos)
      length = std::stoul(lower.substr(cl + 15, lower.find("\r\n", cl) - cl - 15));
    if (lower.find("expect: 100-continue") != std::string::npos) send_all(c, "HTTP/1.1 100 Continue\r\n\r\n");
    while (body.size() < length)
      if (!read_more(c, body)) return;
    struct InFlight {
      HttpStore& store;
      explicit InFlight(HttpStore& s) : store(s) {
        std::unique_lock lock(store.mutex_);
        ++store.in_flight_;
        store.most_in_flight_ = std::max(store.most_in_flight_, store.in_flight_);
        store.wake_.notify_all();
        if (store.hold_count_ > 0)
          store.wake_.wait_for(lock, store.hold_most_,
                               [&] { return store.stopping_ || store.in_flight_ >= store.hold_count_; });
      }
      ~InFlight() {
        std::lock_guard lock(store.mutex_);
        --store.in_flight_;
      }
    } in_flight(*this);
    if (method == "PUT") {
      {
        std::unique_lock lock(mutex_);
        ++puts_waiting_;
        wake_.wait(lock, [this] { return stopping_ || !puts_held_; });
        --puts_waiting_;
        if (stopping_) return;
      }
      ++puts_;
      set(path, body);
      send_all(c, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::optional<std::string> answer;
    {
      std::unique_lock lock(mutex_);
      if (hang_all_ || hanging_.contains(path)) {
        wake_.wait(lock, [this] { return stopping_; });
        return;
      }
      if (auto it = raw_.find(path); it != raw_.end()) answer = it->second;
    }
    if (answer) {
      send_all(c, *answer);
      return;
    }
    std::optional<std::string> found;
    {
      std::lock_guard lock(mutex_);
      found = every_get_;
    }
    if (!found) found = get(path);
    if (!found) {
      send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(found->size()) +
                    "\r\nConnection: close\r\n\r\n" + *found);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::string> objects_;
  std::map<std::string, std::string> raw_;
  std::set<std::string> hanging_;
  std::optional<std::string> every_get_;
  bool hang_all_ = false;
  bool puts_held_ = false;
  int puts_waiting_ = 0;
  int hold_count_ = 0;
  std::chrono::milliseconds hold_most_{0};
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<int> puts_{0};
};

}  // namespace vornel::testing
