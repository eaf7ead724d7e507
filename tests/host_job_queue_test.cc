// The host's job queue: one printer's jobs in order and one at a time,
// other printers' jobs beside them on a bounded number of threads, threads
// that end when idle, and Quit dropping what has not started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/job-queue.h"

namespace {

// Bare job records: no printer, no attributes.  The test holds one
// reference to each.
struct Jobs {
  std::vector<job_record *> all;
  job_record *make(const std::string &name) {
    auto *job = new job_record;
    job->name = name;
    job->id = static_cast<int>(all.size()) + 1;
    all.push_back(job);
    return job;
  }
  ~Jobs() {
    for (job_record *job : all) job_release(job);
  }
};

// A gate that jobs wait at until it opens.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock<std::mutex> guard(lock);
    waiting++;
    changed.notify_all();
    changed.wait(guard, [this] { return open; });
    waiting--;
  }
  bool wait_for_waiting(int n) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> guard(lock);
    open = true;
    changed.notify_all();
  }
};

// What the work saw: the order per lane, and how many jobs of a lane and
// in all ran at once.
struct Record {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::string, std::vector<int>> order;
  std::map<std::string, int> running;
  int max_lane_running = 0, running_all = 0, max_running_all = 0;
  size_t done = 0;

  void begin(const std::string &lane) {
    std::lock_guard<std::mutex> guard(lock);
    max_lane_running = std::max(max_lane_running, ++running[lane]);
    max_running_all = std::max(max_running_all, ++running_all);
  }
  void end(const std::string &lane, int id) {
    std::lock_guard<std::mutex> guard(lock);
    running[lane]--;
    running_all--;
    order[lane].push_back(id);
    done++;
    changed.notify_all();
  }
  bool wait_done(size_t n) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return done >= n; });
  }
};

std::string lane_of(const job_record *job) { return job->name.substr(0, job->name.find('-')); }

bool wait_until(const std::function<bool()> &condition) {
  for (int i = 0; i < 400; i++) {
    if (condition()) return true;
    usleep(25000);
  }
  return condition();
}

TEST(JobQueue, EachPrinterInOrderOneAtATimeAndNothingLost) {
  Jobs jobs;
  Record record;
  HXJobQueue queue([&](job_record *job) {
    record.begin(lane_of(job));
    usleep(job->id % 3 == 0 ? 2000 : 0);
    record.end(lane_of(job), job->id);
  }, 3);
  // Three feeders at once, one printer each, and a fourth printer shared.
  std::vector<std::thread> feeders;
  std::mutex make_lock;
  for (const char *lane : {"a", "b", "c"}) {
    feeders.emplace_back([&, lane] {
      for (int i = 0; i < 100; i++) {
        job_record *job;
        {
          std::lock_guard<std::mutex> guard(make_lock);
          job = jobs.make(std::string(lane) + "-" + std::to_string(i));
        }
        ASSERT_TRUE(queue.add(lane, job));
      }
    });
  }
  for (auto &feeder : feeders) feeder.join();
  ASSERT_TRUE(record.wait_done(300));
  std::lock_guard<std::mutex> guard(record.lock);
  EXPECT_EQ(record.max_lane_running, 1);
  EXPECT_LE(record.max_running_all, 3);
  for (const char *lane : {"a", "b", "c"}) {
    const std::vector<int> &ids = record.order[lane];
    EXPECT_EQ(ids.size(), 100u) << lane;
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << lane;
  }
}

TEST(JobQueue, ALongJobHoldsUpOnlyItsOwnPrinter) {
  Jobs jobs;
  Record record;
  Gate gate;
  HXJobQueue queue([&](job_record *job) {
    record.begin(lane_of(job));
    if (job->name == "slow-1") gate.pass();
    record.end(lane_of(job), job->id);
  });
  ASSERT_TRUE(queue.add("slow", jobs.make("slow-1")));
  ASSERT_TRUE(queue.add("slow", jobs.make("slow-2")));
  ASSERT_TRUE(gate.wait_for_waiting(1));
  for (int i = 0; i < 5; i++) ASSERT_TRUE(queue.add("quick", jobs.make("quick-" + std::to_string(i))));
  ASSERT_TRUE(record.wait_done(5));  // all five quick ones, while slow-1 still waits
  {
    std::lock_guard<std::mutex> guard(record.lock);
    EXPECT_EQ(record.order["quick"].size(), 5u);
    EXPECT_TRUE(record.order["slow"].empty());
  }
  gate.release();
  ASSERT_TRUE(record.wait_done(7));
  std::lock_guard<std::mutex> guard(record.lock);
  EXPECT_EQ(record.order["slow"], (std::vector<int>{1, 2}));
}

TEST(JobQueue, ThreadsAreBoundedAndEndWhenIdle) {
  Jobs jobs;
  Record record;
  Gate gate;
  HXJobQueue queue([&](job_record *job) {
    record.begin(lane_of(job));
    gate.pass();
    record.end(lane_of(job), job->id);
  }, 2, 1);
  for (int i = 0; i < 6; i++) ASSERT_TRUE(queue.add(std::to_string(i), jobs.make(std::to_string(i) + "-x")));
  ASSERT_TRUE(gate.wait_for_waiting(2));
  EXPECT_EQ(queue.threads(), 2);
  EXPECT_EQ(queue.waiting(), 4u);
  gate.release();
  ASSERT_TRUE(record.wait_done(6));
  EXPECT_LE(record.max_running_all, 2);
  EXPECT_TRUE(wait_until([&] { return queue.threads() == 0; }));
  // A job after the quiet spell gets a thread again.
  ASSERT_TRUE(queue.add("late", jobs.make("late-x")));
  EXPECT_TRUE(record.wait_done(7));
}

TEST(JobQueue, StopDropsWhatHasNotStartedAndWaitsForTheRest) {
  Jobs jobs;
  Record record;
  Gate gate;
  HXJobQueue queue([&](job_record *job) {
    record.begin(lane_of(job));
    gate.pass();
    record.end(lane_of(job), job->id);
  });
  ASSERT_TRUE(queue.add("p", jobs.make("p-1")));
  for (int i = 2; i <= 4; i++) ASSERT_TRUE(queue.add("p", jobs.make("p-" + std::to_string(i))));
  ASSERT_TRUE(gate.wait_for_waiting(1));
  // The queued jobs are let go at once; only the one under way keeps a
  // reference beside the test's own.
  EXPECT_FALSE(queue.stop(std::chrono::milliseconds(100)));
  EXPECT_EQ(jobs.all[0]->refs.load(), 2);
  for (size_t i = 1; i < 4; i++) EXPECT_EQ(jobs.all[i]->refs.load(), 1) << i;
  EXPECT_FALSE(queue.add("p", jobs.make("p-5")));
  EXPECT_EQ(jobs.all[4]->refs.load(), 1);

  std::thread opener([&] {
    usleep(100000);
    gate.release();
  });
  EXPECT_TRUE(queue.stop(std::chrono::seconds(20)));
  opener.join();
  std::lock_guard<std::mutex> guard(record.lock);
  EXPECT_EQ(record.order["p"], (std::vector<int>{1}));
  EXPECT_EQ(jobs.all[0]->refs.load(), 1);
}

TEST(JobQueue, EndingTheQueueCarriesOutWhatIsQueued) {
  Jobs jobs;
  Record record;
  {
    HXJobQueue queue([&](job_record *job) {
      usleep(1000);
      record.end(lane_of(job), job->id);
    });
    for (int i = 0; i < 20; i++) ASSERT_TRUE(queue.add("p", jobs.make("p-" + std::to_string(i))));
  }
  EXPECT_EQ(record.done, 20u);
  for (job_record *job : jobs.all) EXPECT_EQ(job->refs.load(), 1);
}

}  // namespace
