#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/job-history.h"
#include "app/settings-file.h"
#include "platform/files/file-journal.h"
#include "diagnostics/diagnostics.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_util.h"

using testutil::write_file;

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" ?>\r\n";

JobRecord record_named(const std::string &id) {
  JobRecord record;
  record.printid = id;
  record.printfilename = id + ".pdf";
  record.fullfilename = "/work/" + id + ".pdf";
  record.printName = "Open on PC";
  record.printertype = OpenOnPc;
  record.printstate = 1;
  record.fileformat = "application/pdf";
  record.copies = 1;
  record.printtime = "2024-05-01 09:30";
  record.sides = 1;
  return record;
}

PrinterItem printer_of(PrinterKind kind, const std::string &title, const std::string &folder) {
  PrinterItem item;
  item.printerType = kind;
  item.printerTitle = title;
  item.printerFolder = folder;
  return item;
}

class JobHistoryTest : public testutil::LoggedTest {
 protected:

  std::string jobs_path() const { return dir_.file("Configuration/PrinterJob.xml"); }

};

TEST(JobRecordTest, BuiltFromWhatTheJobThreadReports) {
  ProcessedJob job;
  job.documentPath = "/home/ada/Documents/Halcyra/Report ü.pdf";
  job.printerName = "Some printer";
  job.format = "application/pdf";
  job.copies = 3;
  // Told for every job here: only a failed job's record takes it.
  job.failureMessage = "The document could not be saved in /srv/inbox: Read-only file system.";

  const PrinterItem folder = printer_of(SaveInFolder, "Save", "/srv/inbox");
  const PrinterItem folder_slash = printer_of(SaveInFolder, "Save", "/srv/inbox/");
  const PrinterItem opener = printer_of(OpenOnPc, "Open on PC", "");
  struct Case {
    const char *name;
    const PrinterItem *printer;
    std::string saved_copy;
    int type;
    const char *full;
    const char *leaf;
    bool ok = true;
  };
  const Case cases[] = {
      {"no such printer", nullptr, "", 4, "/home/ada/Documents/Halcyra/Report ü.pdf",
       "Report ü.pdf"},
      {"open on PC", &opener, "", 1, "/home/ada/Documents/Halcyra/Report ü.pdf", "Report ü.pdf"},
      {"save in folder", &folder, "", 2, "/srv/inbox/Report ü.pdf", "Report ü.pdf"},
      {"folder with a trailing slash", &folder_slash, "", 2, "/srv/inbox/Report ü.pdf",
       "Report ü.pdf"},
      {"copy under the next free name", &folder, "/srv/inbox/Report ü 2.pdf", 2,
       "/srv/inbox/Report ü 2.pdf", "Report ü 2.pdf"},
      // A document the folder could not take stays in the work folder.
      {"failed save in folder", &folder, "", 2, "/home/ada/Documents/Halcyra/Report ü.pdf", "Report ü.pdf",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    job.savedCopyPath = c.saved_copy;
    JobRecord record = HXJobHistory::makeJobRecord(job, c.printer, c.ok);
    EXPECT_EQ(record.printertype, c.type);
    EXPECT_EQ(record.fullfilename, c.full);
    EXPECT_EQ(record.printfilename, c.leaf);
    EXPECT_EQ(record.printName, "Some printer");
    EXPECT_EQ(record.fileformat, "application/pdf");
    EXPECT_EQ(record.copies, 3);
    EXPECT_EQ(record.printstate, c.ok ? 1 : 0);
    EXPECT_EQ(record.failreason, c.ok ? "" : job.failureMessage);
    EXPECT_TRUE(std::regex_match(record.printid, std::regex("[A-Z0-9]{8}"))) << record.printid;
    EXPECT_TRUE(std::regex_match(record.printtime,
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}")))
        << record.printtime;
  }

  const std::pair<const char *, int> sides[] = {
      {"", 1}, {"one-sided", 1}, {"two-sided-long-edge", 2}, {"two-sided-short-edge", 2}};
  for (const auto &[keyword, value] : sides) {
    job.sides = keyword;
    EXPECT_EQ(HXJobHistory::makeJobRecord(job, nullptr, true).sides, value) << keyword;
  }
  EXPECT_EQ(HXJobHistory::makeJobRecord(job, nullptr, false).printstate, 0);
  EXPECT_NE(HXJobHistory::generateJobKey(), HXJobHistory::generateJobKey());
}

TEST(JobRecordTest, PrintTimeIsLocal) {
  const char *tz = getenv("TZ");
  std::string saved = tz ? tz : "";
  setenv("TZ", "XST-02:00", 1);
  tzset();
  EXPECT_EQ(HXJobHistory::formatPrintTime(0), "1970-01-01 02:00");
  EXPECT_EQ(HXJobHistory::formatPrintTime(1714555800), "2024-05-01 11:30");
  if (tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(JobHistoryTest, KeepsTheNewest200) {
  HXJobHistory history(jobs_path());
  for (int i = 0; i < 200; i++) EXPECT_EQ(history.addRecord(record_named(std::to_string(i))), 0u);
  EXPECT_EQ(history.addRecord(record_named("200")), 1u);
  std::vector<JobRecord> records = history.jobHistory();
  ASSERT_EQ(records.size(), 200u);
  EXPECT_EQ(records.front().printid, "200");
  EXPECT_EQ(records.back().printid, "1");
  EXPECT_FALSE(history.findRecord("0"));
  EXPECT_EQ(history.findRecord("7")->printfilename, "7.pdf");
}

// A document kept for a job that was not carried out leaves with its
// record (beyond the limit, Delete, Clear All); no other file does.
TEST_F(JobHistoryTest, KeptDocumentsLeaveWithTheirRecords) {
  std::string work = dir_.file("work/"), saved = dir_.file("saved/"), elsewhere = dir_.file("elsewhere/");
  for (const std::string &folder : {work, saved, elsewhere}) std::filesystem::create_directories(folder);
  ASSERT_TRUE(file_journal_start(dir_.file("WorkFiles.journal")));
  struct Case {
    std::string id, path;
    int printstate;
    bool kept;  // the job sink kept the document for its record
    bool stays;
  } cases[] = {
      {"ABORTED1", work + "aborted 1.pdf", 0, true, false},
      {"MINE0001", work + "mine.pdf", 0, false, true},  // a record naming a file the program did not keep
      {"SAVED001", saved + "saved.pdf", 0, false, true},
      {"OPENED01", work + "opened.pdf", 1, false, true},
      {"RELINKED", work + "relinked.pdf", 0, true, true},  // now a link to a file elsewhere
      {"ABORTED2", work + "aborted 2.pdf", 0, true, false},
      {"ABORTED3", work + "aborted 3.pdf", 0, true, false},
  };
  write_file(elsewhere + "target.pdf", "data");
  for (const Case &c : cases) {
    if (c.id == "RELINKED") std::filesystem::create_symlink(elsewhere + "target.pdf", c.path);
    else write_file(c.path, "data");
    if (c.kept) file_journal_keep(c.path);
  }
  write_file(work + "other.txt", "data");

  HXJobHistory history(jobs_path(), 3);
  HXSettingsFile settings(dir_.file("Configuration/Settings.xml"));
  for (const Case &c : cases) {
    JobRecord record = record_named(c.id);
    record.fullfilename = c.path;
    record.printstate = c.printstate;
    history.addRecord(record);
  }
  // The first four have left the history; ABORTED1 took its document.
  EXPECT_FALSE(std::filesystem::exists(work + "aborted 1.pdf"));
  EXPECT_TRUE(std::filesystem::exists(work + "aborted 2.pdf"));
  history.removeRecords({"ABORTED2"}, &settings);
  EXPECT_FALSE(std::filesystem::exists(work + "aborted 2.pdf"));
  history.clearAll(&settings);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(std::filesystem::exists(c.path) || std::filesystem::is_symlink(c.path), c.stays);
    EXPECT_FALSE(file_journal_is_kept(c.path));  // settled, whether removed or not
  }
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "target.pdf"));
  EXPECT_TRUE(std::filesystem::exists(work + "other.txt"));
  std::string log = log_text();
  EXPECT_NE(log.find("Removed " + work + "aborted 3.pdf, the document of a job record that has gone\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Left " + work + "relinked.pdf: a symbolic link\n"), std::string::npos) << log;

  // A later job given the same file name keeps it while its record stays.
  write_file(work + "again.pdf", "data");
  file_journal_keep(work + "again.pdf");
  JobRecord older = record_named("AGAIN001"), newer = record_named("AGAIN002");
  older.fullfilename = newer.fullfilename = work + "again.pdf";
  older.printstate = newer.printstate = 0;
  history.addRecord(older);
  history.addRecord(newer);
  history.removeRecords({"AGAIN001"}, &settings);
  EXPECT_TRUE(std::filesystem::exists(work + "again.pdf"));
  history.removeRecords({"AGAIN002"}, &settings);
  EXPECT_FALSE(std::filesystem::exists(work + "again.pdf"));
  file_journal_stop();
}

TEST_F(JobHistoryTest, FileRoundTripKeepsOrderAndFields) {
  HXJobHistory history(jobs_path());
  JobRecord odd = record_named("ODD00001");
  odd.printfilename = "Ärger & <Ärgernis>.jpg";
  odd.fullfilename = "/srv/in box/" + odd.printfilename;
  odd.printertype = 4;
  odd.printstate = 0;
  odd.fileformat = "image/jpeg";
  odd.copies = 0;
  odd.sides = 2;
  history.addRecord(record_named("OLDEST01"));
  history.addRecord(odd);
  history.addRecord(record_named("NEWEST01"));
  ASSERT_TRUE(history.fileJobsSaveToDisk());  // makes the folder

  std::string text = testutil::read_file(jobs_path());
  EXPECT_EQ(text.rfind(std::string(kDeclaration) + "<printjobs>\r\n    <printjob>\r\n", 0), 0u);
  // Oldest first, fields in their order.
  EXPECT_LT(text.find("OLDEST01"), text.find("NEWEST01"));
  EXPECT_NE(text.find("        <printid>OLDEST01</printid>\r\n"
                      "        <fileformat>application/pdf</fileformat>\r\n"
                      "        <printfilename>OLDEST01.pdf</printfilename>\r\n"
                      "        <fullfilename>/work/OLDEST01.pdf</fullfilename>\r\n"
                      "        <printName>Open on PC</printName>\r\n"
                      "        <printertype>1</printertype>\r\n"
                      "        <printstate>1</printstate>\r\n"
                      "        <copies>1</copies>\r\n"
                      "        <printtime>2024-05-01 09:30</printtime>\r\n"
                      "        <sides>1</sides>\r\n"
                      "    </printjob>\r\n"),
            std::string::npos)
      << text;

  HXJobHistory reread(jobs_path());
  ASSERT_TRUE(reread.fileJobsReadFromDisk());
  EXPECT_EQ(reread.jobHistory(), history.jobHistory());
}

// A failed job's reason is one element after the other ten, written only
// when there is one; a file without it (from before, or of completed
// jobs) reads as it did.
TEST_F(JobHistoryTest, TheReasonOfAFailedJobIsKeptAfterTheOtherElements) {
  const std::string ten = "        <printid>REASON01</printid>\r\n"
                          "        <fileformat>application/pdf</fileformat>\r\n"
                          "        <printfilename>REASON01.pdf</printfilename>\r\n"
                          "        <fullfilename>/work/REASON01.pdf</fullfilename>\r\n"
                          "        <printName>Open on PC</printName>\r\n"
                          "        <printertype>1</printertype>\r\n"
                          "        <printstate>0</printstate>\r\n"
                          "        <copies>1</copies>\r\n"
                          "        <printtime>2024-05-01 09:30</printtime>\r\n"
                          "        <sides>1</sides>\r\n";
  struct Case {
    const char *name;
    std::string reason;
    const char *stored;  // what follows the ten elements
  } cases[] = {
      {"failed with a reason", "The document could not be saved in /srv/a&b: Read-only file system.",
       "        <failreason>The document could not be saved in /srv/a&amp;b: Read-only file system.</failreason>\r\n"},
      {"with a sign that is markup", "The program <viewer> cannot be started.",
       "        <failreason>The program &lt;viewer&gt; cannot be started.</failreason>\r\n"},
      {"failed before reasons were kept", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(jobs_path());
    JobRecord record = record_named("REASON01");
    record.printstate = 0;
    record.failreason = c.reason;
    HXJobHistory history(jobs_path());
    history.addRecord(record);
    ASSERT_TRUE(history.fileJobsSaveToDisk());
    const std::string text = testutil::read_file(jobs_path());
    EXPECT_NE(text.find(ten + c.stored + "    </printjob>\r\n"), std::string::npos) << text;

    HXJobHistory reread(jobs_path());
    ASSERT_TRUE(reread.fileJobsReadFromDisk());
    EXPECT_EQ(reread.jobHistory(), std::vector<JobRecord>{record});
  }
}

TEST_F(JobHistoryTest, ReadingTakesDefaultsAndAppliesNoLimit) {
  std::string file = std::string(kDeclaration) + "<printjobs>";
  file += "<printjob><sides>2 sides</sides><copies>x</copies><printid>BARE0001</printid>"
          "</printjob>";
  for (int i = 0; i < 205; i++) file += "<printjob><printid>" + std::to_string(i) + "</printid></printjob>";
  file += "</printjobs>";
  testutil::write_file(dir_.file("jobs.xml"), file);

  HXJobHistory history(dir_.file("jobs.xml"));
  history.addRecord(record_named("ALREADY1"));
  ASSERT_TRUE(history.fileJobsReadFromDisk());
  std::vector<JobRecord> records = history.jobHistory();
  ASSERT_EQ(records.size(), 207u);
  EXPECT_EQ(records.front().printid, "204");  // the file's last is the newest
  EXPECT_EQ(records.back().printid, "ALREADY1");
  JobRecord bare;
  bare.printid = "BARE0001";
  bare.printertype = 0;
  bare.sides = 2;
  EXPECT_EQ(records[205], bare);
}

TEST_F(JobHistoryTest, UnusableFilesAreRefused) {
  struct Case {
    const char *name;
    const char *content;  // nullptr: no file
    const char *logged;
  };
  const Case cases[] = {
      {"missing", nullptr, "missing.xml does not exist yet\n"},
      {"not XML", "<printjobs><printjob>", "fileJobsReadFromDisk, xml is broken\n"},
      {"other root", "<jobs><printjob/></jobs>", "fileJobsReadFromDisk, printjobs is null\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.file(std::string(c.name) + ".xml");
    if (c.content) testutil::write_file(path, c.content);
    HXJobHistory history(path);
    EXPECT_FALSE(history.fileJobsReadFromDisk());
    EXPECT_TRUE(history.jobHistory().empty());
    EXPECT_NE(log_text().find(c.logged), std::string::npos);
  }
}

TEST_F(JobHistoryTest, TextThatIsNotXmlIsKeptAsideAndTheNextSaveWritesAFreshFile) {
  std::filesystem::create_directories(dir_.file("Configuration"));
  testutil::write_file(jobs_path(), "<printjobs><printjob>");
  HXJobHistory history(jobs_path());
  EXPECT_FALSE(history.fileJobsReadFromDisk());
  EXPECT_EQ(testutil::read_file(jobs_path() + ".broken"), "<printjobs><printjob>");
  EXPECT_NE(log_text().find("Moved the unreadable file " + jobs_path() + " aside as " + jobs_path() +
                            ".broken\n"),
            std::string::npos);

  history.addRecord(record_named("AFTER001"));
  ASSERT_TRUE(history.fileJobsSaveToDisk());
  HXJobHistory reread(jobs_path());
  ASSERT_TRUE(reread.fileJobsReadFromDisk());
  EXPECT_EQ(reread.jobHistory(), std::vector<JobRecord>{record_named("AFTER001")});
  EXPECT_EQ(testutil::read_file(jobs_path() + ".broken"), "<printjobs><printjob>");
}

TEST_F(JobHistoryTest, ProcessedJobsAreCountedAndWritten) {
  HXSettingsFile settings(dir_.file("Configuration/Settings.xml"));
  HXJobHistory history(jobs_path());
  PrinterItem folder = printer_of(SaveInFolder, "Save", "/srv/inbox");
  ProcessedJob job{"/tmp/work/a.pdf", "Save", "application/pdf", 1, "", "", ""};

  std::vector<std::string> rows;
  JobRecord record = history.onJobProcessed(
      job, &folder, true, &settings,
      [&](const JobRecord &added, size_t dropped) {
        EXPECT_EQ(dropped, 0u);
        rows.push_back(added.printid);
      });
  EXPECT_EQ(rows, std::vector<std::string>{record.printid});
  EXPECT_EQ(record.fullfilename, "/srv/inbox/a.pdf");
  EXPECT_EQ(settings.settings().printerJobID, 1);

  // Both files hold the job.
  HXJobHistory reread(jobs_path());
  ASSERT_TRUE(reread.fileJobsReadFromDisk());
  EXPECT_EQ(reread.jobHistory(), std::vector<JobRecord>{record});
  HXSettingsFile stored(dir_.file("Configuration/Settings.xml"));
  ASSERT_TRUE(stored.fileSettingsReadFromDisk());
  EXPECT_EQ(stored.settings().printerJobID, 1);

  // Deleting keeps the count; clearing resets it.
  history.onJobProcessed(job, nullptr, false, &settings);
  history.removeRecords({record.printid}, &settings);
  ASSERT_TRUE(reread.fileJobsReadFromDisk());
  EXPECT_EQ(history.jobHistory().size(), 1u);
  ASSERT_TRUE(stored.fileSettingsReadFromDisk());
  EXPECT_EQ(stored.settings().printerJobID, 2);

  history.clearAll(&settings);
  EXPECT_TRUE(history.jobHistory().empty());
  HXJobHistory cleared(jobs_path());
  ASSERT_TRUE(cleared.fileJobsReadFromDisk());
  EXPECT_TRUE(cleared.jobHistory().empty());
  ASSERT_TRUE(stored.fileSettingsReadFromDisk());
  EXPECT_EQ(stored.settings().printerJobID, 0);
}

TEST_F(JobHistoryTest, JobThreadsRecordConcurrently) {
  HXSettingsFile settings(dir_.file("Configuration/Settings.xml"));
  HXJobHistory history(jobs_path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; i++) {
        ProcessedJob job{"/w/" + std::to_string(t) + "-" + std::to_string(i) + ".pdf",
                         "P", "application/pdf", 1, "", "", ""};
        history.onJobProcessed(job, nullptr, true, &settings);
      }
    });
  }
  for (auto &thread : threads) thread.join();

  EXPECT_EQ(history.jobHistory().size(), 40u);
  EXPECT_EQ(settings.settings().printerJobID, 40);
  HXJobHistory reread(jobs_path());
  ASSERT_TRUE(reread.fileJobsReadFromDisk());
  EXPECT_EQ(reread.jobHistory(), history.jobHistory());
  HXSettingsFile stored(dir_.file("Configuration/Settings.xml"));
  ASSERT_TRUE(stored.fileSettingsReadFromDisk());
  EXPECT_EQ(stored.settings().printerJobID, 40);
}

// With a save interval, a burst of jobs is written once the interval is
// over (here: never, an hour), not once per job; the first job of a quiet
// spell is written at once, and Quit writes what is pending.
TEST_F(JobHistoryTest, ABurstIsWrittenOncePerInterval) {
  HXSettingsFile settings(dir_.file("Configuration/Settings.xml"));
  HXJobHistory history(jobs_path());
  history.setSaveInterval(std::chrono::hours(1));
  settings.setSaveInterval(std::chrono::hours(1));
  auto stored = [&] {
    HXJobHistory reread(jobs_path());
    reread.fileJobsReadFromDisk();
    HXSettingsFile values(dir_.file("Configuration/Settings.xml"));
    values.fileSettingsReadFromDisk();
    return std::make_pair(reread.jobHistory().size(), values.settings().printerJobID);
  };
  ProcessedJob job{"/w/a.pdf", "P", "application/pdf", 1, "", "", ""};
  history.onJobProcessed(job, nullptr, true, &settings);
  for (int i = 0; i < 200 && stored() != std::make_pair(size_t{1}, 1); i++) usleep(25000);
  ASSERT_EQ(stored(), std::make_pair(size_t{1}, 1));

  for (int i = 0; i < 20; i++) history.onJobProcessed(job, nullptr, true, &settings);
  usleep(200000);
  EXPECT_EQ(stored(), std::make_pair(size_t{1}, 1));
  EXPECT_EQ(history.jobHistory().size(), 21u);

  history.finishSaving();
  settings.finishSaving();
  EXPECT_EQ(stored(), std::make_pair(size_t{21}, 21));
  // After Quit's write every job is written at once.
  history.onJobProcessed(job, nullptr, true, &settings);
  EXPECT_EQ(stored(), std::make_pair(size_t{22}, 22));
}

TEST_F(JobHistoryTest, SaveFailsWhenTheFolderCannotBeMade) {
  testutil::write_file(dir_.file("plain"), "a file, not a folder");
  HXJobHistory history(dir_.file("plain/PrinterJob.xml"));
  history.addRecord(record_named("A"));
  EXPECT_FALSE(history.fileJobsSaveToDisk());
  EXPECT_NE(log_text().find("fileJobsSaveToDisk, failed to save\n"), std::string::npos);
}

}  // namespace
