// The process's decode budget: a counter of bytes held under one lock, and
// a line of waiting requests served first come, first served.
#include "platform/image/decode-budget.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace image_loader {
namespace {

struct Budget {
  std::mutex lock;
  std::condition_variable changed;
  int64_t held = 0;
  uint64_t next_ticket = 0;  // the number the next request draws
  uint64_t serving = 0;      // the request whose turn it is
};

Budget &budget() {
  static Budget *the = new Budget;  // never destroyed: decodes may run while the process ends
  return *the;
}

}  // namespace

DecodeHold &DecodeHold::operator=(DecodeHold &&other) noexcept {
  if (this != &other) {
    release();
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void DecodeHold::shrink(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  if (bytes >= bytes_) return;
  Budget &b = budget();
  {
    std::lock_guard<std::mutex> guard(b.lock);
    b.held -= bytes_ - bytes;
  }
  bytes_ = bytes;
  b.changed.notify_all();
}

DecodeHold reserve_decode_memory(int64_t bytes) {
  DecodeHold hold;
  bytes = std::max<int64_t>(bytes, 0);
  Budget &b = budget();
  std::unique_lock<std::mutex> guard(b.lock);
  const uint64_t ticket = b.next_ticket++;
  b.changed.wait(guard, [&] {
    if (ticket != b.serving) return false;
    return b.held == 0 || b.held + bytes <= kDecodeBudgetBytes;
  });
  b.held += bytes;
  b.serving++;
  guard.unlock();
  b.changed.notify_all();  // the next in line may fit as well
  hold.bytes_ = bytes;
  return hold;
}

int64_t decode_memory_held() {
  std::lock_guard<std::mutex> guard(budget().lock);
  return budget().held;
}

int decode_memory_waiting() {
  std::lock_guard<std::mutex> guard(budget().lock);
  return static_cast<int>(budget().next_ticket - budget().serving);
}

}  // namespace image_loader
