#include "dev_server/hmr.hpp"

namespace vornel::dev_server {

bool HmrQueue::send(HmrMessage message) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(message));
  }
  cv_.notify_one();
  return true;
}

std::optional<HmrMessage> HmrQueue::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  auto m = std::move(items_.front());
  items_.pop_front();
  return m;
}

std::optional<HmrMessage> HmrQueue::try_receive() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  auto m = std::move(items_.front());
  items_.pop_front();
  return m;
}

void HmrQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// No socket yet: pages keep trying to connect with their back-off, and
// queued messages wait for the update task.
void add_hmr_routes(http::Router&, const std::shared_ptr<DevState>&) {}

void start_hmr_tasks(const std::shared_ptr<DevState>&, const std::shared_ptr<HmrQueue>&) {}

}  // namespace vornel::dev_server
