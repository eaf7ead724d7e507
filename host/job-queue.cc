#include "host/job-queue.h"

#include <malloc.h>

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.h"

HXJobQueue::HXJobQueue(Work work, int maxThreads, int idleSeconds)
    : work_(std::move(work)), maxThreads_(maxThreads < 1 ? 1 : maxThreads), idle_(idleSeconds) {}

HXJobQueue::~HXJobQueue() {
  std::unique_lock<std::mutex> guard(lock_);
  closing_ = true;
  if (!readyLanes_.empty() && threads_ == 0) startThreadLocked();
  if (threads_ == 0) runJobsLocked(guard);  // no thread could be started: the jobs run here
  ready_.notify_all();
  idleChanged_.wait(guard, [this] { return threads_ == 0 && running_ == 0 && readyLanes_.empty(); });
}

bool HXJobQueue::add(const std::string &lane, job_record *job) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stopped_) return false;
  job_retain(job);
  Lane &entry = lanes_[lane];
  entry.jobs.push_back(job);
  // A lane is in readyLanes_ exactly while it has jobs and no thread.
  if (!entry.busy && entry.jobs.size() == 1) readyLanes_.push_back(lane);
  if (static_cast<int>(readyLanes_.size()) > idleThreads_ && threads_ < maxThreads_) startThreadLocked();
  ready_.notify_one();
  return true;
}

bool HXJobQueue::stop(std::chrono::milliseconds wait) {
  std::vector<job_record *> dropped;
  std::unique_lock<std::mutex> guard(lock_);
  stopped_ = true;
  for (auto lane = lanes_.begin(); lane != lanes_.end();) {
    for (job_record *job : lane->second.jobs) dropped.push_back(job);
    lane->second.jobs.clear();
    lane = lane->second.busy ? std::next(lane) : lanes_.erase(lane);
  }
  readyLanes_.clear();
  ready_.notify_all();  // threads with nothing to do end now
  guard.unlock();
  for (job_record *job : dropped) {
    if (dropped_)
      dropped_(job);
    else
      log_printf(M_INF, "Quit: the job %s for %s is not carried out\n", job->name.c_str(),
                 job->printer ? job->printer->printer_name.c_str() : "");
    job_release(job);
  }
  guard.lock();
  bool done = idleChanged_.wait_for(guard, wait, [this] { return running_ == 0; });
  if (!done) log_printf(M_INF, "Quit: %d job(s) still under way\n", running_);
  return done;
}

int HXJobQueue::threads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return threads_;
}

size_t HXJobQueue::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  size_t count = 0;
  for (const auto &lane : lanes_) count += lane.second.jobs.size();
  return count;
}

void HXJobQueue::startThreadLocked() {
  try {
    std::thread([this] { runThread(); }).detach();
    threads_++;
  } catch (const std::system_error &error) {
    // The jobs wait for a thread that can be started (the next job, or the
    // queue's end, tries again).
    log_printf(M_ERROR, "Unable to start a job thread: %s\n", error.what());
  }
}

job_record *HXJobQueue::takeLocked(std::string *lane) {
  if (readyLanes_.empty()) return nullptr;
  *lane = readyLanes_.front();
  readyLanes_.pop_front();
  Lane &entry = lanes_[*lane];
  entry.busy = true;
  job_record *job = entry.jobs.front();
  entry.jobs.pop_front();
  return job;
}

void HXJobQueue::finishedLocked(const std::string &lane) {
  auto entry = lanes_.find(lane);
  if (entry == lanes_.end()) return;
  entry->second.busy = false;
  // To the back: a busy printer takes its turn after the others.
  if (!entry->second.jobs.empty()) readyLanes_.push_back(lane);
  else lanes_.erase(entry);
}

void HXJobQueue::runJobsLocked(std::unique_lock<std::mutex> &guard) {
  std::string lane;
  while (job_record *job = takeLocked(&lane)) {
    running_++;
    guard.unlock();
    work_(job);
    job_release(job);
    guard.lock();
    running_--;
    finishedLocked(lane);
    idleChanged_.notify_all();
  }
}

void HXJobQueue::runThread() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    runJobsLocked(guard);
    if (closing_ || stopped_) break;
    idleThreads_++;
    bool woken = ready_.wait_for(guard, idle_, [this] { return !readyLanes_.empty() || closing_ || stopped_; });
    idleThreads_--;
    if (!woken) break;  // nothing to do for a while
  }
  bool last = threads_ == 1 && readyLanes_.empty() && running_ == 0;
  if (last) {
    // The queue is quiet: what a burst of jobs took goes back to the system.
    guard.unlock();
    malloc_trim(0);
    guard.lock();
  }
  threads_--;
  // Woken under the lock: once it is let go (as this function returns) this
  // thread touches nothing of the queue again, so the destructor may end it.
  // (A notification at thread exit would come after the unlock, when the
  // queue may already be gone.)
  idleChanged_.notify_all();
}
