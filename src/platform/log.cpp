/*
 * Turns a filter text into directives and writes the log calls that pass them as lines, to
 * standard output or to a given sink. One process-wide subscriber is published by `install`; until
 * then the free `enabled` and `emit` find none and do nothing. An accepted message is formatted in
 * a per-thread buffer, then joins the thread's open batch or goes straight to the sink. A failed
 * write is reported on standard error, not to the caller.
 */
#include "platform/log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/panic.hpp"
#include "platform/text.hpp"

namespace vornel::log {

namespace {

// Accepts a digit or a name in any ASCII case; a name's index is its level, so "WARN" and "2" both
// give 2.
std::optional<int> parse_level(std::string_view s) {
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return s[0] - '0';
  static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 6; ++i) {
    std::string_view n = names[i];
    if (n.size() != s.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < n.size() && same; ++k) {
      char c = s[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == n[k];
    }
    if (same) return i;
  }
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    // Span and field selectors are not supported; white space never belongs
    // to a module path.
    if (c == '[' || c == ']' || c == '{' || c == '}' || c == '"' || c == '=' || c == ' ' || c == '\t' ||
        c == '\n' || c == '\r')
      return false;
  }
  return true;
}

// Only spaces and tabs go. A line break stays, and `valid_target` then rejects the piece.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "debug" gives level 4 for the empty target, which is a prefix of every target; "net" and "net="
// give "net" level 5; "net=warn" gives it 2. A bare word is tried as a level first, so a target
// called "info" needs the "=" form.
std::optional<Directive> parse_directive(std::string_view piece) {
  piece = trim_ascii(piece);
  auto eq = piece.find('=');
  if (eq == std::string_view::npos) {
    if (auto level = parse_level(piece)) return Directive{std::string(), *level};
    if (!valid_target(piece)) return std::nullopt;
    return Directive{std::string(piece), 5};
  }
  std::string_view target = trim_ascii(piece.substr(0, eq));
  std::string_view level_text = trim_ascii(piece.substr(eq + 1));
  if (!valid_target(target)) return std::nullopt;
  int level = 5;
  if (!level_text.empty()) {
    auto parsed = parse_level(level_text);
    if (!parsed) return std::nullopt;
    level = *parsed;
  }
  return Directive{std::string(target), level};
}

constexpr std::string_view kReset = "\x1b[0m";

void styled(std::string& out, std::string_view codes, std::string_view text, bool colour) {
  if (!colour) {
    out.append(text);
    return;
  }
  out.append("\x1b[");
  out.append(codes);
  out.push_back('m');
  out.append(text);
  out.append(kReset);
}

bool write_stdout(std::string_view line) {
  // Holding the stream's lock over write and flush keeps other threads' output from landing inside
  // the line; the unlocked calls rely on it.
  flockfile(stdout);
  std::size_t n = fwrite_unlocked(line.data(), 1, line.size(), stdout);
  bool ok = n == line.size() && fflush_unlocked(stdout) == 0;
  // The stream's error flag would otherwise outlast this failure.
  if (!ok) clearerr_unlocked(stdout);
  funlockfile(stdout);
  return ok;
}

std::atomic<int> g_max_level{0};
std::atomic<Subscriber*> g_subscriber{nullptr};

std::optional<std::string_view> getenv_view(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

std::optional<Filter> Filter::try_parse(std::string_view value) {
  Filter f;
  std::size_t pos = 0;
  // `pos` ends at size + 1, so the piece after the last comma is handled too. Empty pieces are
  // skipped, but one bad directive rejects the whole value.
  while (pos <= value.size()) {
    std::size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view piece = value.substr(pos, comma - pos);
    pos = comma + 1;
    if (trim_ascii(piece).empty()) continue;
    auto d = parse_directive(piece);
    if (!d) return std::nullopt;
    f.directives_.push_back(std::move(*d));
  }
  // Later directives win over earlier ones for the same target; longer
  // targets are more specific.
  std::reverse(f.directives_.begin(), f.directives_.end());
  // The sort must be stable to keep the reversed order among equal lengths.
  // "a=warn,net=info,a=debug" becomes net=info, a=debug, a=warn, so "a" gets debug, and the
  // maximum level is 4.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  for (const auto& d : f.directives_) f.max_level_ = std::max(f.max_level_, d.level);
  return f;
}

// An unset, non-UTF-8 or malformed value falls back to "info", which parses, so the dereference
// holds.
Filter Filter::parse(std::optional<std::string_view> value) {
  if (value && text::valid_utf8(*value)) {
    if (auto f = try_parse(*value)) return std::move(*f);
  }
  return *try_parse("info");
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // The first matching prefix decides, even when it says no: a longer target can be quieter than
    // a shorter one.
    if (target.starts_with(d.target)) return static_cast<int>(level) <= d.level;
  }
  return false;
}

bool colour_from_no_color(std::optional<std::string_view> value) {
  // Colour goes off only for a value that is set, non-empty and valid UTF-8.
  return !(value && !value->empty() && text::valid_utf8(*value));
}

void append_timestamp(std::string& out, TimePoint t) {
  using namespace std::chrono;
  // `floor` rounds towards the past, so the time of day is never negative: one microsecond before
  // the epoch is 23:59:59.999999 of the day before.
  auto us = floor<microseconds>(t);
  auto days = floor<std::chrono::days>(us);
  year_month_day ymd{sys_days(days)};
  if (!ymd.ok()) {
    out.append("<unknown time>");
    return;
  }
  auto in_day = us - days;
  long long total_us = in_day.count();
  long long secs = total_us / 1000000, frac = total_us % 1000000;
  int y = static_cast<int>(ymd.year());
  if (y < 0)
    fmt::format_to(std::back_inserter(out), "-{:04}", -y);
  else if (y > 9999)
    fmt::format_to(std::back_inserter(out), "+{}", y);
  else
    fmt::format_to(std::back_inserter(out), "{:04}", y);
  // 3725 seconds into the day give 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, printed as
  // 01:02:05.
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60, frac);
}

void format_line(std::string& out, TimePoint t, Level level, std::string_view target, std::string_view message,
                 bool colour) {
  if (colour) {
    out.append("\x1b[2m");
    append_timestamp(out, t);
    out.append(kReset);
  } else {
    append_timestamp(out, t);
  }
  out.push_back(' ');
  switch (level) {
    case Level::Trace: styled(out, "35", "TRACE", colour); break;
    case Level::Debug: styled(out, "34", "DEBUG", colour); break;
    case Level::Info: styled(out, "32", " INFO", colour); break;
    case Level::Warn: styled(out, "33", " WARN", colour); break;
    case Level::Error: styled(out, "31", "ERROR", colour); break;
  }
  out.push_back(' ');
  styled(out, "2", target, colour);
  styled(out, "2", ":", colour);
  out.push_back(' ');
  out.append(message);
  out.push_back('\n');
}

Subscriber::Subscriber(Filter filter, bool colour, Clock clock, Sink sink)
    : filter_(std::move(filter)), colour_(colour), clock_(std::move(clock)), sink_(std::move(sink)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  if (!sink_) {
    sink_ = write_stdout;
    // Set only for the default sink, so that batches do not divert lines meant for a caller's own
    // sink.
    to_stdout_ = true;
  }
}

namespace {

thread_local LineBatch* t_batch = nullptr;
thread_local std::string* t_batch_lines = nullptr;
// A batch writes what it keeps once it holds this much.
constexpr std::size_t kBatchBytes = 64 * 1024;

void report_failed_write() {
  // Read first, since the formatting below may change it.
  int err = errno;
  std::string notice = fmt::format("vornel: could not write a log line to standard output: {}\n",
                                   err ? std::strerror(err) : "write failed");
  std::fwrite(notice.data(), 1, notice.size(), stderr);
}

void write_batched(std::string& lines) {
  if (lines.empty()) return;
  if (!write_stdout(lines)) report_failed_write();
  lines.clear();
}

}  // namespace

// Open batches form a per-thread stack linked through `outer_`, so they must be finished innermost
// first, on the thread that opened them.
LineBatch::LineBatch() : outer_(t_batch) {
  t_batch = this;
  t_batch_lines = &lines_;
}

void LineBatch::finish() {
  // Makes a second call harmless; it would otherwise reset the thread's batch pointers again.
  if (!open_) return;
  open_ = false;
  // A batch inside another hands its lines on, so that they stay in order.
  if (outer_)
    outer_->lines_.append(lines_);
  else
    write_batched(lines_);
  t_batch = outer_;
  t_batch_lines = outer_ ? &outer_->lines_ : nullptr;
}

void Subscriber::emit(Level level, std::string_view target, std::string_view message) const {
  if (!filter_.enabled(level, target)) return;
  // Reused by each call on this thread, so its capacity is kept between lines.
  thread_local std::string buffer;
  buffer.clear();
  format_line(buffer, clock_(), level, target, message, colour_);
  if (to_stdout_ && t_batch_lines) {
    t_batch_lines->append(buffer);
    if (t_batch_lines->size() >= kBatchBytes) write_batched(*t_batch_lines);
    return;
  }
  if (!sink_(buffer)) report_failed_write();
}

bool install(std::unique_ptr<Subscriber> subscriber) {
  Subscriber* expected = nullptr;
  Subscriber* raw = subscriber.get();
  // Only the first caller finds null here. On failure `subscriber` still owns the object and frees
  // it.
  if (!g_subscriber.compare_exchange_strong(expected, raw)) return false;
  subscriber.release();  // lives for the rest of the process
  g_max_level.store(raw->max_level(), std::memory_order_release);
  return true;
}

void init_logging() {
  bool colour = colour_from_no_color(getenv_view("NO_COLOR"));
  Filter filter = Filter::parse(getenv_view(kFilterEnv));
  // Since `install` succeeds once per process, a second call ends up in this panic.
  if (!install(std::make_unique<Subscriber>(std::move(filter), colour))) panic("Unable to install global subscriber");
}

// Relaxed is enough: the number guards no other data, and the functions below load the subscriber
// with acquire themselves.
int max_level() { return g_max_level.load(std::memory_order_relaxed); }

bool enabled(Level level, std::string_view target) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  if (s != nullptr) s->emit(level, target, message);
}

}  // namespace vornel::log
