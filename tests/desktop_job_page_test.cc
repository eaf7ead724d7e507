// The job page: rows made from the history, the 200-record bound, the
// order after a restart, what a failed job's row tells, menu 161's greying
// and commands, with a recording stand-in for the desktop's opener; and
// what the desktop notification of a job says.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/desktop/desktop-open.h"
#include "app/desktop/job-notifier.h"
#include "app/desktop/job-page.h"
#include "app/desktop/vertical-skin-list-ctrl.h"
#include "app/settings-file.h"
#include "skin/skin-menu.h"
#include "support/logged_test.h"
#include "support/test_util.h"

namespace {

struct RecordingOpener : HXDesktopOpener {
  std::vector<std::string> opened, shown;
  bool openFile(const QString& path) override {
    opened.push_back(path.toStdString());
    return QFileInfo::exists(path);
  }
  bool showInFolder(const QString& path) override {
    shown.push_back(path.toStdString());
    return QFileInfo::exists(path);
  }
  bool openLink(const QString&) override { return true; }
};

class JobPage : public ::testing::Test {
 protected:
  JobPage() {
    previous_ = setDesktopOpener(&opener_);
    reload();
    // Message boxes are answered (and kept) as soon as they show.
    boxWatch_.setInterval(20);
    QObject::connect(&boxWatch_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        boxes_.push_back(box->text().toStdString());
        box->accept();
      }
    });
    boxWatch_.start();
  }
  ~JobPage() override { setDesktopOpener(previous_); }

  // A fresh page over the files, as after a restart.
  void reload() {
    page_.reset();
    list_ = std::make_unique<VerticalCSkinListCtrl>(1008);
    history_ = std::make_unique<HXJobHistory>(dir_.file("PrinterJob.xml"));
    settings_ = std::make_unique<HXSettingsFile>(dir_.file("Settings.xml"));
    settings_->fileSettingsReadFromDisk();
    history_->fileJobsReadFromDisk();
    page_ = std::make_unique<HXJobPage>(list_.get(), *history_, *settings_);
    page_->fillFromHistory();
  }

  // Records a job as the server's job thread does, its row added by the page.
  JobRecord process(const std::string& document, const std::string& format, const PrinterItem* printer,
                    bool ok = true, const std::string& reason = "") {
    ProcessedJob job;
    job.documentPath = document;
    job.printerName = printer ? printer->printerTitle : "Gone";
    job.format = format;
    job.failureMessage = reason;
    return history_->onJobProcessed(job, printer, ok, settings_.get(),
                                    [this](const JobRecord& added, size_t dropped) {
                                      page_->addRecordRow(added, dropped);
                                    });
  }

  std::vector<std::string> keysShown() const {
    std::vector<std::string> keys;
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
      keys.push_back(list_->topLevelItem(row)->text(3).toStdString());
    return keys;
  }

  static std::vector<std::string> keysOf(const std::vector<JobRecord>& records) {
    std::vector<std::string> keys;
    for (const JobRecord& record : records) keys.push_back(record.printid);
    return keys;
  }

  // A double click as the mouse makes it: a press, then the double click.
  void doubleClick(int row) {
    const QPoint at = list_->visualItemRect(list_->topLevelItem(row)).center();
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, at);
  }

  void select(int row) {
    list_->clearSelection();
    list_->topLevelItem(row)->setSelected(true);
  }

  testutil::TempDir dir_;
  QTimer boxWatch_;
  std::vector<std::string> boxes_;
  RecordingOpener opener_;
  HXDesktopOpener* previous_ = nullptr;
  std::unique_ptr<VerticalCSkinListCtrl> list_;
  std::unique_ptr<HXJobHistory> history_;
  std::unique_ptr<HXSettingsFile> settings_;
  std::unique_ptr<HXJobPage> page_;
};

PrinterItem folderPrinter(const std::string& folder) {
  PrinterItem item;
  item.printerTitle = "Folder";
  item.printerType = SaveInFolder;
  item.printerFolder = folder;
  return item;
}

TEST(JobRows, IconsAndTextsFollowTheFormatAndPrinterKind) {
  struct Case {
    const char* format;
    int newIcon, loadedIcon;
  } cases[] = {{"application/pdf", 1, 1}, {"image/jpeg", 3, 3}, {"image/jpg", 3, 2},
               {"image/png", 3, 2},       {"image/urf", 2, 2},  {"application/octet-stream", 2, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(HXJobPage::iconForNewJob(c.format), c.newIcon) << c.format;
    EXPECT_EQ(HXJobPage::iconForLoadedJob(c.format), c.loadedIcon) << c.format;
  }
  JobRecord record;
  record.printid = "ABCD1234";
  record.printfilename = "photo.jpg";
  record.printName = "Office";
  record.printtime = "2026-12-15 09:30";
  // Grey: a job carried out on a computer's printer (or an unknown one)
  // left no document; a failed job's document was kept, whatever the kind.
  for (int type : {0, 1, 2, 3, 4}) {
    for (int state : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " state " << state);
      record.printertype = type;
      record.printstate = state;
      const QStringList texts = HXJobPage::rowTexts(record);
      EXPECT_EQ(texts.value(0).toStdString(), state ? "1" : "0");
      EXPECT_EQ(texts.value(1).toStdString(),
                std::string("photo.jpg") + (state && (type == 0 || type == 4) ? "1" : "0"));
      EXPECT_EQ(texts.value(2).toStdString(), "Office    2026-12-15 09:30");
      EXPECT_EQ(texts.value(3).toStdString(), "ABCD1234");
    }
  }
}

TEST_F(JobPage, TheNewestIsFirstAndThe201stDropsTheOldest) {
  PrinterItem printer = folderPrinter(dir_.path());
  std::vector<std::string> keys;
  for (int i = 0; i < 201; ++i) keys.push_back(process("/tmp/doc" + std::to_string(i) + ".pdf", "application/pdf", &printer).printid);
  ASSERT_EQ(list_->topLevelItemCount(), 200);
  EXPECT_EQ(keysShown(), keysOf(history_->jobHistory()));
  EXPECT_EQ(keysShown().front(), keys.back());
  EXPECT_EQ(keysShown().back(), keys[1]);
}

TEST_F(JobPage, ARestartShowsTheSameRowsInOrderWithLoadedIcons) {
  PrinterItem printer = folderPrinter(dir_.path());
  process("/tmp/a.pdf", "application/pdf", &printer);
  process("/tmp/b.png", "image/png", &printer);
  process("/tmp/c.jpg", "image/jpeg", nullptr, false);
  const std::vector<std::string> before = keysShown();
  ASSERT_EQ(list_->rowKind(1), HXJobPage::kIconJpg);  // the PNG, just received
  reload();
  EXPECT_EQ(keysShown(), before);
  EXPECT_EQ(list_->rowKind(1), HXJobPage::kIconRtf);  // the PNG, read back
  EXPECT_EQ(list_->topLevelItem(0)->text(1).toStdString(), "c.jpg0");  // failed: its document was kept
}

// A failed job's row tells why, and where its document was kept: in its
// tooltip and its accessible description (what a screen reader reads),
// and the list draws the reason; the same after a restart.  A job carried
// out says so.
TEST_F(JobPage, AFailedJobTellsWhyAndWhereItsDocumentWasKept) {
  PrinterItem printer = folderPrinter("/read-only/Archive");
  const std::string kept = dir_.file("work/notes.pdf");
  std::filesystem::create_directories(dir_.file("work"));
  testutil::write_file(kept, "%PDF-1.4\n");
  const std::string reason = "The document could not be saved in /read-only/Archive: Read-only file system.";
  process(kept, "application/pdf", &printer, false, reason);
  process(dir_.file("work/gone.pdf"), "application/pdf", &printer, false, "The document is missing.");
  process("/tmp/done.pdf", "application/pdf", &printer);
  struct Row {
    int row;
    std::string shown, reason;
  } rows[] = {
      {0, "Completed.", ""},
      {1, "Failed: The document is missing.", "The document is missing."},  // nothing kept
      {2, "Failed: " + reason + "\nThe document was kept in the work folder: " + kept, reason},
  };
  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "as recorded");
    if (restarted) reload();
    // The cells a screen reader sees are the rows laid out.
    list_->resize(520, 400);
    list_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(list_.get());
    ASSERT_NE(list, nullptr);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.row);
      QTreeWidgetItem* item = list_->topLevelItem(r.row);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->text(0).toStdString(), r.reason.empty() ? "1" : "0");
      for (int column : {0, 1}) EXPECT_EQ(item->toolTip(column).toStdString(), r.shown);
      // A screen reader hears the row's printer and time, then the outcome.
      QAccessibleInterface* row = list->child(r.row);
      ASSERT_NE(row, nullptr);
      const std::string described = row->text(QAccessible::Description).toStdString();
      EXPECT_EQ(described.substr(described.find(". ") + 2), r.shown) << described;
      EXPECT_EQ(described.find(item->text(2).simplified().toStdString()), 0u) << described;
      EXPECT_EQ(item->data(1, VerticalCSkinListCtrl::kReasonRole).toString().toStdString(), r.reason);
    }
  }
  // Open takes the kept document.
  select(2);
  page_->runCommand(kCmdJobOpen);
  EXPECT_EQ(opener_.opened, std::vector<std::string>{kept});
  EXPECT_TRUE(boxes_.empty());
}

// The outcome mark: the success tick for "1" alone; anything else in the
// first column (a failed job, a row of unknown state) shows the cross.
TEST_F(JobPage, OnlyASuccessShowsTheTick) {
  list_->resize(520, 400);
  list_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
  for (const char* state : {"1", "0", "", "2"})
    list_->insertRow({QString::fromLatin1(state), QStringLiteral("a.pdf0"), QStringLiteral("P    t"),
                      QStringLiteral("KEY")},
                     HXJobPage::kIconPdf);
  const QImage shot = list_->grab().toImage();
  // The mark's middle: 8 + 22 / 2 across, the row's middle down.
  auto mark = [&](int row) {
    const QRect cell = list_->visualItemRect(list_->topLevelItem(row));
    return shot.pixelColor(list_->viewport()->mapTo(list_.get(), QPoint(19, cell.center().y())));
  };
  EXPECT_NE(mark(0), mark(1));
  EXPECT_EQ(mark(2), mark(1));
  EXPECT_EQ(mark(3), mark(1));
}

// What the desktop is told: a failed job always, with the document, the
// printer, the reason and where the document was kept; a completed one
// only when the settings ask for it.
TEST(JobNotices, NameTheDocumentThePrinterAndTheReason) {
  testutil::TempDir dir;
  const std::string kept = dir.file("report.pdf");
  testutil::write_file(kept, "%PDF-1.4\n");
  JobRecord failed;
  failed.printfilename = "report.pdf";
  failed.fullfilename = kept;
  failed.printName = "Archive";
  failed.printstate = 0;
  failed.failreason = "The document could not be saved in /mnt/archive: Read-only file system.";
  JobRecord unknown = failed;  // recorded before reasons were kept; its document gone
  unknown.failreason.clear();
  unknown.fullfilename = dir.file("gone.pdf");
  JobRecord done = failed;
  done.printstate = 1;
  done.failreason.clear();
  struct Case {
    const char* name;
    const JobRecord* record;
    bool completedToo;
    const char* summary;  // nullptr: no notice
    std::string body;
  } cases[] = {
      {"failed", &failed, false, "Print job failed",
       "\"report.pdf\" on Archive: The document could not be saved in /mnt/archive: Read-only file system.\n"
       "The document was kept in the work folder: " + kept},
      {"failed, completed too", &failed, true, "Print job failed",
       "\"report.pdf\" on Archive: The document could not be saved in /mnt/archive: Read-only file system.\n"
       "The document was kept in the work folder: " + kept},
      {"failed without a reason", &unknown, false, "Print job failed", "\"report.pdf\" on Archive: The job failed."},
      {"completed", &done, false, nullptr, ""},
      {"completed, asked for", &done, true, "Print job completed", "\"report.pdf\" on Archive."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<HXJobNotice> notice = HXJobNotifier::noticeFor(*c.record, c.completedToo);
    ASSERT_EQ(notice.has_value(), c.summary != nullptr);
    if (!notice) continue;
    EXPECT_EQ(notice->summary.toStdString(), c.summary);
    EXPECT_EQ(notice->body.toStdString(), c.body);
  }
}

TEST_F(JobPage, OpenAndOpenTheFolderAreGreyedForJobsWithoutADocument) {
  PrinterItem printer = folderPrinter(dir_.path());
  PrinterItem pc;
  pc.printerTitle = "Laser";
  pc.printerType = WindowsPrinter;
  process("/tmp/x.pdf", "application/pdf", &pc);
  process("/tmp/y.pdf", "application/pdf", nullptr);
  process("/tmp/z.pdf", "application/pdf", &printer);
  process("/tmp/w.pdf", "application/pdf", &pc, false);  // failed: its document was kept
  struct Case {
    int row;
    bool enabled;
  } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}};
  for (const Case& c : cases) {
    std::unique_ptr<CSkinMenu> menu = page_->buildMenu(c.row);
    EXPECT_EQ(menu->item(kCmdJobOpen)->isEnabled(), c.enabled) << "row " << c.row;
    EXPECT_EQ(menu->item(kCmdJobOpenFolder)->isEnabled(), c.enabled) << "row " << c.row;
    EXPECT_TRUE(menu->item(kCmdJobDelete)->isEnabled());
    EXPECT_TRUE(menu->item(kCmdJobClearAll)->isEnabled());
  }
  // A double click on a job without a document opens nothing.
  list_->resize(520, 400);
  list_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
  doubleClick(2);
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_TRUE(boxes_.empty());
  // The same on a job with a document opens it.
  testutil::write_file(dir_.file("z.pdf"), "%PDF-1.4\n");
  doubleClick(1);
  EXPECT_EQ(opener_.opened, std::vector<std::string>{dir_.file("z.pdf")});
}

TEST_F(JobPage, OpenUsesTheCopyInTheFolderAndReportsAMissingDocument) {
  PrinterItem printer = folderPrinter(dir_.path());
  testutil::write_file(dir_.file("kept.pdf"), "%PDF-1.4\n");
  process("/elsewhere/kept.pdf", "application/pdf", &printer);
  process("/elsewhere/gone.pdf", "application/pdf", &printer);
  select(1);
  page_->runCommand(kCmdJobOpen);
  page_->runCommand(kCmdJobOpenFolder);
  ASSERT_EQ(opener_.opened.size(), 1u);
  EXPECT_EQ(opener_.opened[0], dir_.file("kept.pdf"));
  ASSERT_EQ(opener_.shown.size(), 1u);
  EXPECT_EQ(opener_.shown[0], dir_.file("kept.pdf"));

  select(0);
  page_->runCommand(kCmdJobOpen);
  page_->runCommand(kCmdJobOpenFolder);
  EXPECT_EQ(boxes_, std::vector<std::string>(2, "The file does not exist or is damaged!"));
}

TEST_F(JobPage, DeleteAndClearAllReachTheFiles) {
  PrinterItem printer = folderPrinter(dir_.path());
  const JobRecord a = process("/tmp/a.pdf", "application/pdf", &printer);
  const JobRecord b = process("/tmp/b.pdf", "application/pdf", &printer);
  const JobRecord c = process("/tmp/c.pdf", "application/pdf", &printer);
  list_->clearSelection();
  list_->topLevelItem(0)->setSelected(true);  // c
  list_->topLevelItem(2)->setSelected(true);  // a
  page_->runCommand(kCmdJobDelete);
  EXPECT_EQ(keysShown(), std::vector<std::string>{b.printid});
  reload();
  EXPECT_EQ(keysShown(), std::vector<std::string>{b.printid});
  EXPECT_EQ(settings_->settings().printerJobID, 3);

  page_->runCommand(kCmdJobClearAll);
  EXPECT_EQ(list_->topLevelItemCount(), 0);
  reload();
  EXPECT_EQ(list_->topLevelItemCount(), 0);
  EXPECT_EQ(settings_->settings().printerJobID, 0);
}

// Where no session bus answers, notices go nowhere: one line in the log,
// once, and no error.  (Each test runs in a process of its own, so the bus
// address is read here first.)
class JobNoticesWithoutABus : public testutil::LoggedTest {};

TEST_F(JobNoticesWithoutABus, AreOneLineInTheLogOnce) {
  testutil::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.file("no-bus")).c_str());
  JobRecord failed;
  failed.printfilename = "report.pdf";
  failed.printName = "Archive";
  failed.printstate = 0;
  failed.failreason = "The document could not be saved in /mnt/archive: Read-only file system.";
  HXJobNotifier notifier;
  for (int i = 0; i < 3; i++) notifier.jobFinished(failed, true);
  QCoreApplication::processEvents();
  const std::string log = log_text();
  EXPECT_EQ(log.find("[M_ERROR]"), std::string::npos) << log;
  const size_t first = log.find("No desktop notifications");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("No desktop notifications", first + 1), std::string::npos) << log;
}

}  // namespace
