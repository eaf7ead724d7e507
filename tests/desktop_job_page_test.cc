// The job page: rows made from the history, the 200-record bound, the
// order after a restart, menu 161's greying and commands, with a recording
// stand-in for the desktop's opener.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "app/desktop/desktop-open.h"
#include "app/desktop/job-page.h"
#include "app/desktop/vertical-skin-list-ctrl.h"
#include "app/settings-file.h"
#include "skin/skin-menu.h"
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
                    bool ok = true) {
    ProcessedJob job;
    job.documentPath = document;
    job.printerName = printer ? printer->printerTitle : "Gone";
    job.format = format;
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
  for (int type : {0, 1, 2, 3, 4}) {
    record.printertype = type;
    record.printstate = type % 2;
    const QStringList texts = HXJobPage::rowTexts(record);
    EXPECT_EQ(texts.value(0).toStdString(), type % 2 ? "1" : "0");
    EXPECT_EQ(texts.value(1).toStdString(), std::string("photo.jpg") + (type == 0 || type == 4 ? "1" : "0"));
    EXPECT_EQ(texts.value(2).toStdString(), "Office    2026-12-15 09:30");
    EXPECT_EQ(texts.value(3).toStdString(), "ABCD1234");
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
  EXPECT_EQ(list_->topLevelItem(0)->text(1).toStdString(), "c.jpg1");
}

TEST_F(JobPage, OpenAndOpenTheFolderAreGreyedForJobsWithoutADocument) {
  PrinterItem printer = folderPrinter(dir_.path());
  PrinterItem pc;
  pc.printerTitle = "Laser";
  pc.printerType = WindowsPrinter;
  process("/tmp/x.pdf", "application/pdf", &pc);
  process("/tmp/y.pdf", "application/pdf", nullptr);
  process("/tmp/z.pdf", "application/pdf", &printer);
  struct Case {
    int row;
    bool enabled;
  } cases[] = {{0, true}, {1, false}, {2, false}};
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
  doubleClick(1);
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_TRUE(boxes_.empty());
  // The same on a job with a document opens it.
  testutil::write_file(dir_.file("z.pdf"), "%PDF-1.4\n");
  doubleClick(0);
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

}  // namespace
