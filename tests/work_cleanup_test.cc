// The journal of unsettled work files, and the start-up clean-up that
// removes what a killed run left behind, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
      {saved + "copy cut short.pdf", true},   // outside the work folder: never removed
      {work + "opened.pdf", true},            // settled: a kept document
      {work + "recorded.pdf", true},          // the history refers to it
      {work + "mine.txt", true},              // never the program's
      {work + ".Temp_Page_" + dead + "-1_0001.bmp", false},
      {saved + ".Temp_Page_" + dead + "-2_0003.bmp", true},  // only the work folder is looked through
      {work + ".Temp_Page_" + self + "-1_0001.bmp", true},  // its process runs
      {work + ".Temp_Page_x-1_0001.bmp", true},
      {config + "PrinterJob.xml.new-" + dead + "-0", false},
      {config + "Settings.xml.new-" + self + "-3", true},
      {config + "PrinterJob.xml", true},
  };
  for (const Case &c : cases) write_file(c.path, "data");
  log_text();

  EXPECT_EQ(removeLeftoversOfEarlierRun(history, journal(), dir_.file("work"), config), 4);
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

// The journal is a file anyone may edit: whatever it names outside the
// work folder, or through a path that leaves it, stays where it is.
TEST_F(WorkCleanup, OnlyFilesInsideTheWorkFolderAreRemoved) {
  std::string root = dir_.path() + "/", work = dir_.file("work/"), saved = dir_.file("saved/");
  std::filesystem::create_directories(root + "elsewhere");
  std::filesystem::create_directories(work + "inner");
  std::filesystem::create_symlink(root + "elsewhere", work + "to elsewhere");
  write_file(root + "elsewhere/target.pdf", "data");
  std::filesystem::create_symlink(root + "elsewhere/target.pdf", work + "link.pdf");
  struct Case {
    std::string named;  // in the journal
    std::string file;   // the file it reaches
    bool stays;
  } cases[] = {
      {work + "left.pdf", work + "left.pdf", false},  // the program's own leftover
      {root + "elsewhere/mine.pdf", root + "elsewhere/mine.pdf", true},
      {work + "../elsewhere/escape.pdf", root + "elsewhere/escape.pdf", true},
      {work + "inner/../../elsewhere/up.pdf", root + "elsewhere/up.pdf", true},
      {saved + "moved into a folder.pdf", saved + "moved into a folder.pdf", true},
      {"relative.pdf", work + "relative.pdf", true},  // taken from the current folder, which is the work folder
      {work + "to elsewhere/through a link.pdf", root + "elsewhere/through a link.pdf", true},
      {work + "link.pdf", root + "elsewhere/target.pdf", true},
      {work + "inner/deeper.pdf", work + "inner/deeper.pdf", true},  // not a document of the work folder
      {work, work + ".", true},
  };
  ASSERT_TRUE(file_journal_start(journal()));
  for (const Case &c : cases) {
    if (c.file.back() != '.') write_file(c.file, "data");
    file_journal_add(c.named);
  }
  // A kept document (see below) is checked the same way.
  file_journal_keep(root + "elsewhere/kept.pdf");
  file_journal_stop();
  write_file(root + "elsewhere/kept.pdf", "data");

  char here[4096];
  ASSERT_TRUE(getcwd(here, sizeof(here)));
  ASSERT_EQ(chdir(work.c_str()), 0);
  HXJobHistory history(dir_.file("Configuration/PrinterJob.xml"));
  std::vector<std::string> kept;
  log_text();
  EXPECT_EQ(removeLeftoversOfEarlierRun(history, journal(), work, dir_.file("Configuration/"), &kept), 1);
  ASSERT_EQ(chdir(here), 0);
  std::string log = log_text();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_EQ(std::filesystem::exists(c.file), c.stays);
    if (c.stays) {
      EXPECT_NE(log.find("Left " + c.named + ", named in the work-file journal: "), std::string::npos) << log;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(root + "elsewhere/kept.pdf"));
  EXPECT_TRUE(std::filesystem::is_symlink(work + "link.pdf"));
  EXPECT_TRUE(kept.empty());
}

// Documents of jobs that were not carried out are kept for their records;
// at start those no record names any more go, and the others are handed
// on to the new journal.
TEST_F(WorkCleanup, KeptDocumentsNoRecordNamesGoAtStart) {
  std::string work = dir_.file("work/"), saved = dir_.file("saved/");
  HXJobHistory history(dir_.file("Configuration/PrinterJob.xml"));
  auto record_of = [&](const std::string &path, int state) {
    JobRecord record;
    record.fullfilename = path;
    record.printstate = state;
    history.addRecord(record);
  };
  ASSERT_TRUE(file_journal_start(journal()));
  for (const char *name : {"recorded.pdf", "orphan.pdf", "orphan 2.pdf", "settled.pdf"}) {
    file_journal_add(work + name);
    file_journal_keep(work + name);
  }
  file_journal_settle(work + "settled.pdf");
  file_journal_add(work + "failed while killed.pdf");  // recorded, not yet marked kept
  file_journal_add(work + "opened while killed.pdf");
  file_journal_stop();
  record_of(work + "recorded.pdf", 0);
  record_of(work + "failed while killed.pdf", 0);
  record_of(work + "opened while killed.pdf", 1);
  for (const char *name : {"recorded.pdf", "orphan.pdf", "orphan 2.pdf", "settled.pdf", "failed while killed.pdf",
                           "opened while killed.pdf", "mine.pdf"})
    write_file(work + name, "data");

  std::vector<std::string> kept;
  log_text();
  EXPECT_EQ(removeLeftoversOfEarlierRun(history, journal(), dir_.file("work"), dir_.file("Configuration/"), &kept), 2);
  std::string log = log_text();
  for (const char *name : {"orphan.pdf", "orphan 2.pdf"}) {
    EXPECT_FALSE(std::filesystem::exists(work + name)) << name;
    EXPECT_NE(log.find("Removed " + work + name + ", the document of a job no record names any more\n"),
              std::string::npos) << log;
  }
  for (const char *name : {"recorded.pdf", "settled.pdf", "failed while killed.pdf", "opened while killed.pdf", "mine.pdf"})
    EXPECT_TRUE(std::filesystem::exists(work + name)) << name;
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{work + "failed while killed.pdf", work + "recorded.pdf"}));

  // The new journal lists them as kept from its start.
  ASSERT_TRUE(file_journal_start(journal(), kept));
  EXPECT_TRUE(file_journal_is_kept(work + "recorded.pdf"));
  EXPECT_FALSE(file_journal_is_kept(work + "opened while killed.pdf"));
  EXPECT_EQ(file_journal_read(journal()).kept, kept);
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
