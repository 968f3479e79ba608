#pragma once
// What was made of a file's text, kept while the file's stamp stays the
// same: a file read again and again (a package's package.json, by every
// module of the package that is resolved or served) is read once per change.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/module.hpp"

namespace vornel::engine {

template <class V>
class StampedMemo {
 public:
  // What was kept for `path` when its stamp was `stamp`.
  std::optional<V> find(const std::string& path, const SourceStamp& stamp) const {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(path);
    if (it == kept_.end() || !(it->second.first == stamp)) return std::nullopt;
    return it->second.second;
  }
  // `stamp` is the file's, taken before it was read.
  void keep(const std::string& path, const SourceStamp& stamp, V value) {
    std::lock_guard lock(mutex_);
    kept_.insert_or_assign(path, std::pair<SourceStamp, V>(stamp, std::move(value)));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::pair<SourceStamp, V>> kept_;
};

}  // namespace vornel::engine
