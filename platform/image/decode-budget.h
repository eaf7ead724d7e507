// One budget of memory for every image decode in the process. A decode
// reserves what it will hold at its peak before it starts and gives it
// back as it lets go; when the budget is taken, the next decode waits its
// turn instead of growing the process. Requests are served in the order
// they came, so a large one is not passed over for ever.
#pragma once

#include <cstdint>

namespace image_loader {

// What all decodes together may hold at once. A request larger than this
// waits until nothing else is held and then runs alone.
inline constexpr int64_t kDecodeBudgetBytes = int64_t{160} << 20;

// A reservation: held until it is released, shrunk or destroyed.
class DecodeHold {
 public:
  DecodeHold() = default;
  ~DecodeHold() { release(); }
  DecodeHold(DecodeHold &&other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
  DecodeHold &operator=(DecodeHold &&other) noexcept;
  DecodeHold(const DecodeHold &) = delete;
  DecodeHold &operator=(const DecodeHold &) = delete;

  int64_t bytes() const { return bytes_; }
  // Keeps only `bytes` of the reservation (never grows it).
  void shrink(int64_t bytes);
  void release() { shrink(0); }

 private:
  friend DecodeHold reserve_decode_memory(int64_t bytes);
  int64_t bytes_ = 0;
};

// Waits until `bytes` fit in the budget beside what is held, and holds them.
DecodeHold reserve_decode_memory(int64_t bytes);

// What is held now, and how many requests wait (for tests and benchmarks).
int64_t decode_memory_held();
int decode_memory_waiting();

}  // namespace image_loader
