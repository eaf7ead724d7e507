// The journal of unsettled work files, and the start-up clean-up that
// removes what a killed run left behind, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/job-history.h"
#include "app/work-cleanup.h"
#include "platform/files/file-journal.h"
#include "tests/support/logged_test.h"

using testutil::write_file;

namespace {

// The id of a process that has ended.
pid_t ended_process() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class WorkCleanup : public testutil::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    for (const char *folder : {"work", "saved", "Configuration"})
      std::filesystem::create_directories(dir_.file(folder));
  }
  void TearDown() override {
    file_journal_stop();
    LoggedTest::TearDown();
  }
  std::string journal() const { return dir_.file("WorkFiles.journal"); }
};

TEST_F(WorkCleanup, AKilledRunsLeftoversGoAndNothingElse) {
  std::string work = dir_.file("work/"), saved = dir_.file("saved/"), config = dir_.file("Configuration/");
  std::string dead = std::to_string(ended_process()), self = std::to_string(getpid());

  // The earlier run, as its journal tells it.
  ASSERT_TRUE(file_journal_start(journal()));
  for (const char *name : {"partial.pdf", "opened.pdf", "recorded.pdf", "gone.pdf", "two\nlines.pdf"})
    file_journal_add(work + name);
  file_journal_add(saved + "copy cut short.pdf");
  file_journal_settle(work + "opened.pdf");
  file_journal_stop();
  HXJobHistory history(dir_.file("Configuration/PrinterJob.xml"));
  JobRecord record;
  record.fullfilename = work + "recorded.pdf";
  history.addRecord(record);

  struct Case {
    std::string path;
    bool stays;
  } cases[] = {
      {work + "partial.pdf", false},          // an upload cut short
      {work + "two\nlines.pdf", false},
      {saved + "copy cut short.pdf", false},  // a copy into a folder cut short
      {work + "opened.pdf", true},            // settled: a kept document
      {work + "recorded.pdf", true},          // the history refers to it
      {work + "mine.txt", true},              // never the program's
      {work + ".Temp_Page_" + dead + "-1_0001.bmp", false},
      {saved + ".Temp_Page_" + dead + "-2_0003.bmp", false},
      {work + ".Temp_Page_" + self + "-1_0001.bmp", true},  // its process runs
      {work + ".Temp_Page_x-1_0001.bmp", true},
      {config + "PrinterJob.xml.new-" + dead + "-0", false},
      {config + "Settings.xml.new-" + self + "-3", true},
      {config + "PrinterJob.xml", true},
  };
  for (const Case &c : cases) write_file(c.path, "data");
  log_text();

  EXPECT_EQ(removeLeftoversOfEarlierRun(history, journal(), dir_.file("work"), config), 6);
  std::string log = log_text();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(std::filesystem::exists(c.path), c.stays);
    EXPECT_EQ(log.find("Removed " + c.path + ", left by an earlier run\n") != std::string::npos, !c.stays);
  }
  EXPECT_NE(log.find("Kept " + work + "recorded.pdf, left by an earlier run: the job history refers to it\n"),
            std::string::npos);
  // Run again: nothing more to do.
  EXPECT_EQ(removeLeftoversOfEarlierRun(history, journal(), dir_.file("work"), config), 0);
}

// A long run: the journal is rewritten with the unsettled files alone, and
// says exactly which they are.
TEST_F(WorkCleanup, TheJournalStaysShortAndExact) {
  ASSERT_TRUE(file_journal_start(journal()));
  std::vector<std::string> left;
  for (int i = 0; i < 20000; i++) {
    std::string path = dir_.file("work/job " + std::to_string(i) + ".pdf");
    file_journal_add(path);
    if (i % 2000 == 7) left.push_back(path);
    else file_journal_settle(path);
  }
  file_journal_settle(dir_.file("work/never made.pdf"));  // nothing to settle
  EXPECT_EQ(file_journal_unsettled(journal()), left);
  size_t line = dir_.file("work/job 00000.pdf").size() + 2;
  EXPECT_LT(std::filesystem::file_size(journal()), 4096u * line);
  // A new run starts afresh.
  ASSERT_TRUE(file_journal_start(journal()));
  EXPECT_TRUE(file_journal_unsettled(journal()).empty());
  EXPECT_TRUE(file_journal_unsettled(dir_.file("no journal")).empty());
}

}  // namespace
