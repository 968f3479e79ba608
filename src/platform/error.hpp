#pragma once
// Room `platform`: what every other room stands on. Errors as values, logging,
// files and processes, text, hashing and arenas, the asynchronous runtime, the
// HTTP and WebSocket servers and clients with TLS, the file watcher, terminal
// prompts and progress. It uses the C++ library and the system libraries
// (Asio/Beast, OpenSSL, zlib, brotli, BLAKE3, utf8proc, fmt), no other room.
//
// The one error type of the program: a message (the outermost context) and the
// chain of causes below it, outermost first. Errors travel as values
// (std::expected); no exception crosses a module boundary.
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vornel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // The error's own message (the outermost context).
  const std::string& message() const { return message_; }
  // The causes below the message, outermost first.
  const std::vector<std::string>& causes() const { return causes_; }

  // Wraps this error in a new outer context: the current message becomes the
  // first cause.
  Error context(std::string outer) const& {
    Error e(std::move(outer));
    e.causes_.reserve(causes_.size() + 1);
    e.causes_.push_back(message_);
    e.causes_.insert(e.causes_.end(), causes_.begin(), causes_.end());
    return e;
  }
  Error context(std::string outer) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(outer);
    return std::move(*this);
  }

  // Appends a cause below the existing chain.
  Error& caused_by(std::string cause) {
    causes_.push_back(std::move(cause));
    return *this;
  }

  // "message: cause: cause" on one line, for logs and nested messages.
  std::string chain() const {
    std::string out = message_;
    for (const auto& c : causes_) {
      out += ": ";
      out += c;
    }
    return out;
  }

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}
template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace vornel

// Propagates the error of a Result-valued expression; yields its value otherwise.
#define VORNEL_TRY(var, expr)                                      \
  auto var##_result_ = (expr);                                     \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)

#define VORNEL_CHECK(expr)                                             \
  do {                                                                 \
    auto vornel_check_result_ = (expr);                                \
    if (!vornel_check_result_)                                         \
      return std::unexpected(std::move(vornel_check_result_).error()); \
  } while (0)
