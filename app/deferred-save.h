// HXDeferredSave: writes a file at most once per interval, however often
// it is asked to.  A request made when the last write is at least an
// interval old is written at once (on the saver's thread); requests made
// sooner share one write at the end of the interval.  So a single change
// reaches the disk at once, and a burst of changes costs a few writes a
// second.  Its thread runs only while there is something to write, and
// a little longer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class HXDeferredSave {
 public:
  using Clock = std::chrono::steady_clock;

  // `write` writes the file (whole, from the current state); it is never
  // run twice at once by the saver.
  explicit HXDeferredSave(std::function<void()> write);
  ~HXDeferredSave();  // finish()
  HXDeferredSave(const HXDeferredSave &) = delete;
  HXDeferredSave &operator=(const HXDeferredSave &) = delete;

  // 0 (the default) writes every request at once, on the caller's thread.
  void setInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds interval() const;

  // The file is to be written (see above).
  void request();
  // Writes now when a write is pending; returns once none is under way.
  void flush();
  // Writes what is pending and ends the saver's thread; from then on every
  // request writes at once on the caller's thread.
  void finish();

 private:
  void run();
  void writeLocked(std::unique_lock<std::mutex> &guard);  // lock let go while writing

  const std::function<void()> write_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::chrono::milliseconds interval_{0};
  bool pending_ = false;
  bool writing_ = false;
  bool finishing_ = false;
  Clock::time_point lastWrite_ = Clock::time_point::min();  // never
  std::thread thread_;
  bool threadRuns_ = false;  // thread_ runs run() (it ends when idle)
};
