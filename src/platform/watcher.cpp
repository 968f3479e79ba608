/*
 * Turns changes in a directory tree into a queue of events, taken either from inotify or from
 * repeated scans. `start` and `start_polling` prepare an Impl and give it one thread, which runs
 * `run` or `poll_loop` and hands results over through `push`; `receive` takes them off on the
 * caller's thread. The mutex guards `queue`, `closed` and `stop`. The directory map and the scan
 * state belong to the setup code until the thread starts and to that thread afterwards, so they
 * need no lock.
 */
#include "platform/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace vornel::watch {

namespace stdfs = std::filesystem;

namespace {

// IN_ONLYDIR makes adding a watch fail on anything but a directory, so a path that turned into a
// file since it was listed is not watched.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;

Error errno_error(std::string_view what, const stdfs::path& path, int err) {
  return Error::format("{} {}: {}", what, path.string(), std::strerror(err));
}

}  // namespace

struct Watcher::Impl {
  Options options;
  int inotify_fd = -1;
  int stop_fd = -1;
  std::unordered_map<int, stdfs::path> dirs;  // watch descriptor -> directory
  std::thread thread;

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Received> queue;
  // Set once, when the thread's loop ends; items queued before that are still delivered.
  bool closed = false;

  // Polling: the root, the scan interval, what the last scan saw, and the
  // stop request (under `mutex`).
  stdfs::path root;
  std::chrono::milliseconds interval{0};
  struct Seen {
    stdfs::file_time_type mtime;
    std::uintmax_t size = 0;
  };
  std::unordered_map<std::string, Seen> seen;
  // Files that changed at the last scan, not reported yet, with the kind of
  // the change (a file created and changed again stays a create).
  std::unordered_map<std::string, EventKind> unsettled;
  bool stop = false;
  std::condition_variable stop_cv;

  // The flag ends `poll_loop`, the eventfd write wakes `run`. This also runs when a start fails
  // halfway, so descriptors still at -1 and a thread that was never started are passed over.
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      // Set under the mutex so that `poll_loop` cannot miss the notification between testing the
      // flag and going to sleep. The lock ends before the join, because the thread takes the same
      // mutex on its way out.
      stop = true;
    }
    stop_cv.notify_all();
    if (stop_fd >= 0) {
      std::uint64_t one = 1;
      (void)::write(stop_fd, &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
    // Only after the join: until then the thread may still be polling or reading these
    // descriptors.
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  bool skipped(const stdfs::path& dir) const { return options.skip_dir && options.skip_dir(dir); }

  void push(Received item) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(item));
    }
    ready.notify_one();
  }

  // Watches a directory and the directories below it; `report` makes every
  // file found a create event (a directory that appeared after the start).
  Status add_tree(const stdfs::path& dir, bool report) {
    // Watch first, list second: a file created in between shows up in the listing, as an event or
    // as both, where the other order could lose it.
    int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), kMask);
    if (wd < 0) return fail(errno_error("Failed to watch", dir, errno));
    // inotify returns the existing descriptor for a directory it already watches, so this replaces
    // the path instead of adding an entry.
    dirs[wd] = dir;
    std::error_code ec;
    stdfs::directory_iterator it(dir, stdfs::directory_options::skip_permission_denied, ec);
    if (ec) return fail(Error::format("Failed to list {}: {}", dir.string(), ec.message()));
    for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code te;
      // `is_directory` follows links, so the second test is what keeps a link to a parent
      // directory from recursing without end.
      if (it->is_directory(te) && !it->is_symlink(te)) {
        if (skipped(it->path())) continue;
        // At the start, a failing subdirectory fails the whole call. In a running watcher it
        // becomes an error item and its siblings are still added.
        if (auto added = add_tree(it->path(), report); !added && report) push(added.error());
        else if (!added) return added;
      } else if (report) {
        push(Event{EventKind::Create, {it->path()}});
      }
    }
    return {};
  }

  void run() {
    // Events are read in place through a cast, so the buffer needs the alignment of
    // `inotify_event`.
    alignas(struct inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        push(Error::format("File watcher failed: {}", std::strerror(errno)));
        break;
      }
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t len = ::read(inotify_fd, buffer, sizeof buffer);
      if (len < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        push(Error::format("File watcher failed: {}", std::strerror(errno)));
        break;
      }
      for (ssize_t at = 0; at < len;) {
        auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
        // Records vary in length: a fixed header plus `len` bytes of padded name. With a 16-byte
        // header and a `len` of 16, the next record starts 32 bytes further on.
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        handle(*ev);
      }
    }
    std::lock_guard lock(mutex);
    closed = true;
    ready.notify_all();
  }

  void handle(const struct inotify_event& ev) {
    // Tested before the lookup because the overflow record belongs to no watch: its descriptor is
    // -1. The thread carries on afterwards.
    if (ev.mask & IN_Q_OVERFLOW) {
      push(Error("File watcher queue overflowed; some changes were missed"));
      return;
    }
    auto dir = dirs.find(ev.wd);
    if (dir == dirs.end()) return;
    // The kernel has dropped this watch, for example because the directory was deleted, so the
    // descriptor must no longer lead to a path.
    if (ev.mask & IN_IGNORED) {
      dirs.erase(dir);
      return;
    }
    if (ev.len == 0) return;  // events of the directory itself
    stdfs::path path = dir->second / ev.name;
    if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
      if (skipped(path)) return;
      // Files may have appeared before the watch existed, so the new tree is listed too. What it
      // finds is queued ahead of the directory's own create event.
      if (auto added = add_tree(path, true); !added) push(added.error());
      push(Event{EventKind::Create, {path}});
      return;
    }
    if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      push(Event{EventKind::Remove, {path}});
    } else if (ev.mask & IN_CREATE) {
      push(Event{EventKind::Create, {path}});
    } else if (ev.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
      // Both mark the end of a save, hence settled. A file moved in under a new name is therefore
      // a Modify as well, not a Create.
      push(Event{EventKind::Modify, {path}, true});
    } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
      push(Event{EventKind::Modify, {path}});
    }
  }

  // ---- polling ----

  // Every file below the root (skipped directories and symlinked ones left
  // out) with its time and size.
  std::unordered_map<std::string, Seen> scan() const {
    std::unordered_map<std::string, Seen> files;
    std::error_code ec;
    stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, ec);
    for (stdfs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code te;
      if (it->is_directory(te)) {
        if (it->is_symlink(te) || skipped(it->path())) it.disable_recursion_pending();
        continue;
      }
      Seen s;
      s.mtime = it->last_write_time(te);
      // The entry vanished during the scan or is a dangling link; it counts as absent this time.
      if (te) continue;
      s.size = it->is_regular_file(te) ? it->file_size(te) : 0;
      files.emplace(it->path().string(), s);
    }
    return files;
  }

  void poll_loop() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // Sleeps for one interval, or leaves early on a stop. The lock is released before the
        // scan, because `push` takes the same mutex.
        if (stop_cv.wait_for(lock, interval, [&] { return stop; })) break;
      }
      auto now = scan();
      // A scan can catch a file in the middle of a save (created empty, half
      // written): a change is reported once the next scan finds the file as it
      // was, so that one save is one event, and that event is settled.
      for (const auto& [path, s] : now) {
        auto old = seen.find(path);
        bool changed = old == seen.end() || old->second.mtime != s.mtime || old->second.size != s.size;
        if (changed) {
          // `try_emplace` keeps the first kind. A file first seen at 0 bytes, then at 120 bytes,
          // then unchanged is entered as Create, stays Create and is pushed once, at the third
          // scan.
          unsettled.try_emplace(path, old == seen.end() ? EventKind::Create : EventKind::Modify);
        } else if (auto u = unsettled.find(path); u != unsettled.end()) {
          push(Event{u->second, {stdfs::path(path)}, true});
          unsettled.erase(u);
        }
      }
      for (const auto& [path, s] : seen) {
        if (now.contains(path)) continue;
        auto u = unsettled.find(path);
        // A file that came and went before it settled yields no event at all; a pending Modify is
        // dropped in favour of the Remove.
        bool never_reported = u != unsettled.end() && u->second == EventKind::Create;
        if (u != unsettled.end()) unsettled.erase(u);
        if (!never_reported) push(Event{EventKind::Remove, {stdfs::path(path)}});
      }
      seen = std::move(now);
    }
    std::lock_guard lock(mutex);
    closed = true;
    ready.notify_all();
  }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Watcher::~Watcher() = default;

Result<std::unique_ptr<Watcher>> Watcher::start(const stdfs::path& dir, Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (impl->inotify_fd < 0) return fail(Error::format("Failed to create a file watcher: {}", std::strerror(errno)));
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->stop_fd < 0) return fail(Error::format("Failed to create a file watcher: {}", std::strerror(errno)));
  std::error_code ec;
  stdfs::path root = stdfs::absolute(dir, ec);
  if (ec) return fail(Error::format("Failed to watch {}: {}", dir.string(), ec.message()));
  VORNEL_CHECK(impl->add_tree(root.lexically_normal(), false));
  // The Impl keeps its heap address when the unique_ptr moves, and its destructor joins the
  // thread, so the raw pointer stays valid for as long as the thread runs.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

Result<std::unique_ptr<Watcher>> Watcher::start_polling(const stdfs::path& dir, Options options,
                                                       std::chrono::milliseconds interval) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->interval = interval;
  std::error_code ec;
  impl->root = stdfs::absolute(dir, ec).lexically_normal();
  if (ec || !stdfs::is_directory(impl->root, ec))
    return fail(Error::format("Failed to watch {}: {}", dir.string(), ec ? ec.message() : "not a directory"));
  // The baseline: files that exist now are not reported. It must be filled before the thread
  // starts, which uses it from then on.
  impl->seen = impl->scan();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->poll_loop(); });
  return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

Received Watcher::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->ready.wait_for(lock, timeout, [&] { return !impl_->queue.empty() || impl_->closed; })) return Timeout{};
  // Woken with an empty queue means closed, so what was queued before the end comes out first and
  // later calls give Closed without waiting.
  if (impl_->queue.empty()) return Closed{};
  Received item = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  return item;
}

}  // namespace vornel::watch
