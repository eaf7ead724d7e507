#include "app/deferred-save.h"

#include <system_error>
#include <utility>

#include "diagnostics/diagnostics.h"

namespace {
constexpr std::chrono::seconds kIdleEnd{2};
}

HXDeferredSave::HXDeferredSave(std::function<void()> write) : write_(std::move(write)) {}

HXDeferredSave::~HXDeferredSave() { finish(); }

void HXDeferredSave::setInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> guard(lock_);
  interval_ = interval;
}

std::chrono::milliseconds HXDeferredSave::interval() const {
  std::lock_guard<std::mutex> guard(lock_);
  return interval_;
}

void HXDeferredSave::request() {
  std::unique_lock<std::mutex> guard(lock_);
  if (interval_.count() <= 0 || finishing_) {
    pending_ = true;
    writeLocked(guard);
    return;
  }
  if (pending_) return;  // the write to come takes this change too
  pending_ = true;
  if (!threadRuns_) {
    if (thread_.joinable()) thread_.join();  // one that ended when idle
    threadRuns_ = true;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &error) {
      threadRuns_ = false;
      log_printf(M_ERROR, "Unable to start the file writer: %s\n", error.what());
      writeLocked(guard);
      return;
    }
  }
  changed_.notify_all();
}

void HXDeferredSave::flush() {
  std::unique_lock<std::mutex> guard(lock_);
  writeLocked(guard);
}

void HXDeferredSave::finish() {
  std::unique_lock<std::mutex> guard(lock_);
  finishing_ = true;
  changed_.notify_all();
  std::thread thread = std::move(thread_);
  guard.unlock();
  if (thread.joinable()) thread.join();
  flush();
}

// Runs the write for what is pending; waits first for a write under way.
void HXDeferredSave::writeLocked(std::unique_lock<std::mutex> &guard) {
  changed_.wait(guard, [this] { return !writing_; });
  if (!pending_) return;
  pending_ = false;
  writing_ = true;
  guard.unlock();
  write_();
  guard.lock();
  writing_ = false;
  lastWrite_ = Clock::now();
  changed_.notify_all();
}

void HXDeferredSave::run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!finishing_) {
    // A thread with nothing to write for a while ends; the next request
    // starts another.
    if (!changed_.wait_for(guard, kIdleEnd, [this] { return (pending_ && !writing_) || finishing_; })) break;
    if (finishing_) break;
    // The interval since the last write, unless the saver is told to finish.
    Clock::time_point due = lastWrite_ + interval_;
    changed_.wait_until(guard, due, [this] { return finishing_; });
    writeLocked(guard);
  }
  threadRuns_ = false;
}
