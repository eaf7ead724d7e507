// HXJobQueue: received jobs waiting to be carried out, and the few threads
// that carry them out.
//
// Jobs of one printer (one lane) are carried out one after another, in the
// order they arrived.  Jobs of different printers run side by side: each
// lane with work gets a thread, up to maxThreads, so a long print on one
// printer does not hold up the others.  A thread that finds nothing to do
// for idleSeconds ends, so the threads (and the memory of a burst) go
// once the queue is quiet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ippserver/ippserver.h"

class HXJobQueue {
 public:
  using Work = std::function<void(job_record *job)>;

  explicit HXJobQueue(Work work, int maxThreads = 8, int idleSeconds = 2);
  ~HXJobQueue();  // carries out what is queued (unless stopped), then waits for its threads
  HXJobQueue(const HXJobQueue &) = delete;
  HXJobQueue &operator=(const HXJobQueue &) = delete;

  // Queues a job in its printer's lane, holding a reference to it until it
  // has been carried out.  False when the queue has been stopped: the job
  // is not carried out.
  bool add(const std::string &lane, job_record *job);

  // Stops taking jobs: the queued ones not yet started are dropped (each
  // handed to the onDropped work, or logged), and the ones under way are
  // waited for up to `wait`.  True when none is still under way.
  bool stop(std::chrono::milliseconds wait);
  // What is done with a job dropped by stop(); set before jobs come.
  void onDropped(Work dropped) { dropped_ = std::move(dropped); }

  int threads() const;    // threads running now
  size_t waiting() const;  // jobs queued and not started

 private:
  struct Lane {
    std::deque<job_record *> jobs;
    bool busy = false;  // a thread is carrying out one of its jobs
  };
  void startThreadLocked();  // lock_ held
  void runThread();
  // Carries out jobs while a lane is ready; lock_ held (let go while a job runs).
  void runJobsLocked(std::unique_lock<std::mutex> &guard);
  // Takes the next job of the first ready lane; lock_ held.
  job_record *takeLocked(std::string *lane);
  void finishedLocked(const std::string &lane);

  const Work work_;
  Work dropped_;
  const int maxThreads_;
  const std::chrono::seconds idle_;
  mutable std::mutex lock_;
  std::condition_variable ready_;  // a lane became ready, or the queue stops
  std::condition_variable idleChanged_;  // a job or a thread ended
  std::map<std::string, Lane> lanes_;
  std::deque<std::string> readyLanes_;  // lanes with jobs and no thread, in the order they became so
  int threads_ = 0;
  int idleThreads_ = 0;
  int running_ = 0;  // jobs under way
  bool stopped_ = false;  // stop(): no more jobs
  bool closing_ = false;  // the destructor: threads end once the queue is empty
};
