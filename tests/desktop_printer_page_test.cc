// The printer page of the main window on the offscreen platform, with a
// real printer host and server behind it (avahi-daemon and cupsd of the
// test services): adding each kind, removing, renaming, the check boxes and
// the context menu.  Message boxes, pickers and menus are answered by the
// test; the rename dialog is the real one, driven by its controls.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>

#include "app/desktop/halcyra-dlg.h"
#include "app/desktop/input-name-dialog.h"
#include "app/desktop/printer-list.h"
#include "app/desktop/printer-page.h"
#include "app/desktop/prompts.h"
#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "platform/desktop/desktop-entry.h"
#include "platform/dnssd/dnssd-binding.h"
#include "skin/png-button.h"
#include "skin/skin-menu.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"

using testutil::read_file;
using testutil::TempDir;

namespace {

struct Shown {
  QMessageBox::Icon icon;
  QString title, text;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  return out << shown.icon << " [" << shown.title.toStdString() << "] " << shown.text.toStdString();
}

// Records every message and question, answers the questions from a queue
// (OK when it is empty), the pickers with set paths and each menu with a
// set command.
class RecordingPrompts : public HXPrompts {
 public:
  void message(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) override {
    messages.push_back({icon, title, text});
  }
  bool confirm(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) override {
    questions.push_back({icon, title, text});
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QString pickFolder(QWidget*, const QString& title, const QString&) override {
    pickerTitles.push_back(title);
    return folder;
  }
  QString pickProgram(QWidget*) override {
    ++programPicks;
    return program;
  }
  int popUp(CSkinMenu& menu, const QPoint& at) override {
    menuName = menu.objectName();
    menuAt = at;
    menuItems.clear();
    for (QAction* action : menu.actions())
      menuItems.push_back(action->isSeparator() ? QStringLiteral("-") : action->objectName() + " " + action->text());
    ++menus;
    return menuChoice;
  }

  std::vector<Shown> messages, questions;
  std::deque<bool> answers;
  std::vector<QString> pickerTitles;
  QString folder, program;
  int programPicks = 0;
  QString menuName;
  QPoint menuAt;
  std::vector<QString> menuItems;
  int menus = 0;
  int menuChoice = -1;
};

// Counts the times a widget is shown.
class ShowCounter : public QObject {
 public:
  explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
  int shows = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
};

template <typename T = QWidget>
T* control(const QWidget& window, int id) {
  return window.findChild<T*>(QStringLiteral("ctl%1").arg(id));
}

bool waitFor(const std::function<bool()>& condition, int ms = 20000) { return QTest::qWaitFor(condition, ms); }

// Whether avahi-browse sees `name` announced on `port` (other tests announce
// printers of their own on the same daemon), waiting up to ten seconds.
bool announced(const std::string& name, int port) {
  for (int tries = 0; tries < 50; ++tries) {
    for (const auto& service : testutil::browse("_ipp._tcp"))
      if (service.name == name && service.port == port) return true;
    usleep(200 * 1000);
  }
  return false;
}

// Whether avahi-browse stops seeing `name` on `port` within ten seconds.
bool withdrawn(const std::string& name, int port) {
  for (int tries = 0; tries < 50; ++tries) {
    bool seen = false;
    for (const auto& service : testutil::browse("_ipp._tcp")) seen = seen || (service.name == name && service.port == port);
    if (!seen) return true;
    usleep(200 * 1000);
  }
  return false;
}

class PrinterPage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
    port_ = testutil::free_port();
    testutil::write_settings(home_.path(), port_);
    ASSERT_TRUE(dnssd_binding_load(HALCYRA_DNSSD_LIBRARY));
    previous_ = setDesktopPrompts(&prompts_);
  }
  void TearDown() override { setDesktopPrompts(previous_); }

  // Save in Folder printers for the folders `leaves` in the printer list
  // file; the folders' names carry the process id, so that the printers'
  // names are this test's own on the shared DNS-SD daemon.
  void writePrinterList(const std::vector<std::string>& leaves) {
    HXPrinterHost host;
    for (const std::string& leaf : leaves) {
      const std::string folder = home_.file(leaf + "-" + std::to_string(getpid()));
      std::filesystem::create_directories(folder);
      names_.push_back(host.addSaveInFolderPrinter(folder).name);
    }
    ASSERT_TRUE(writePrinterListFile(listPath(), host.printerItems(), host.printerInfos()));
  }

  // The window, shown and running.
  std::unique_ptr<CHalcyraDlg> startWindow() {
    auto dlg = std::make_unique<CHalcyraDlg>();
    dlg->show();
    EXPECT_TRUE(waitFor([&] { return dlg->serverState() == 1; }));
    return dlg;
  }

  std::string listPath() const { return home_.file("Configuration/PrinterList.xml"); }

  // The printers as the printer list file has them.
  std::vector<PrinterInfo> fileInfos() const {
    HXPrinterHost reader;
    reader.readPrinterListFromDiskAndRegister();
    return reader.printerInfos();
  }
  std::vector<std::string> fileNames() const {
    std::vector<std::string> names;
    for (const PrinterInfo& info : fileInfos()) names.push_back(info.name);
    return names;
  }

  static std::vector<std::string> rowNames(const CPrinterListCtrl& list) {
    std::vector<std::string> names;
    for (int row = 0; row < list.topLevelItemCount(); ++row) names.push_back(list.printerName(row).toStdString());
    return names;
  }

  TempDir home_;
  testutil::ScopedEnv homeEnv_{"HALCYRA_HOME", home_.path()};
  int port_ = 0;
  RecordingPrompts prompts_;
  HXPrompts* previous_ = nullptr;
  std::vector<std::string> names_;
};

const Shown kDuplicate{QMessageBox::Critical, "Halcyra", "Failed to add the printer, because the same printer already exists."};

// The add button opens the add menu below itself: the CUPS printers in the
// host's order, a separator and the three kinds.  A CUPS printer is added
// once, published and written; the second time is refused with the message,
// and a stale index of the menu does nothing.
TEST_F(PrinterPage, AddMenuAddsCupsPrinterOnceAndIgnoresStaleIndex) {
  auto dlg = startWindow();
  CPrinterListCtrl* list = dlg->printerList();
  auto* add = control<CPngButton>(*dlg, 32790);
  add->click();
  ASSERT_EQ(prompts_.menus, 1);
  EXPECT_EQ(prompts_.menuName, "ctl32790");
  EXPECT_EQ(prompts_.menuAt, add->mapToGlobal(QPoint(0, add->height())));
  std::vector<QString> expected;
  // The host's names when the menu was built, the test cupsd's queues among them.
  const std::vector<std::string> names = dlg->session()->host().pcPrinterNames();
  const auto mono = std::find(names.begin(), names.end(), "halcyra-mono");
  ASSERT_NE(mono, names.end());
  const std::vector<std::string> queues = testutil::cups_queue_names();
  for (const std::string& queue : queues) EXPECT_NE(std::find(names.begin(), names.end(), queue), names.end()) << queue;
  for (size_t i = 0; i < names.size(); ++i)
    expected.push_back(QStringLiteral("ctl%1 ").arg(40000 + i) + QString::fromStdString(names[i]));
  for (const char* item : {"-", "ctl32771 Open on PC", "ctl32772 Save in folder on PC", "ctl32773 Open with App"})
    expected.push_back(QString::fromUtf8(item));
  EXPECT_EQ(prompts_.menuItems, expected);

  const size_t index = static_cast<size_t>(mono - names.begin());
  prompts_.menuChoice = 40000 + static_cast<int>(index);
  add->click();
  ASSERT_EQ(rowNames(*list), std::vector<std::string>{"halcyra-mono"});
  EXPECT_TRUE(list->isChecked(0));
  EXPECT_EQ(list->rowKind(0), WindowsPrinter);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "halcyra-mono0");
  EXPECT_TRUE(dlg->session()->host().server().isPublished("halcyra-mono"));
  EXPECT_TRUE(announced("halcyra-mono", port_));
  EXPECT_EQ(fileNames(), std::vector<std::string>{"halcyra-mono"});
  EXPECT_TRUE(prompts_.messages.empty());

  add->click();
  EXPECT_EQ(prompts_.messages, std::vector<Shown>{kDuplicate});
  EXPECT_EQ(list->topLevelItemCount(), 1);

  prompts_.messages.clear();
  for (int stale : {static_cast<int>(names.size()), 999}) dlg->printerActions()->runCommand(40000 + stale);
  EXPECT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(dlg->session()->host().printerInfos().size(), 1u);
  EXPECT_TRUE(prompts_.messages.empty());
}

// Each virtual kind from its menu item: the picker asked (folders titled
// "Select folder"), the row with the kind's icon, ticked, the busy
// animation shown, the printer published and written; the same again is
// refused.  A launcher stands for the program it starts.
TEST_F(PrinterPage, AddsEachVirtualKindOnce) {
  const std::string folder = home_.file("Scans");
  std::filesystem::create_directories(folder);
  const std::string program = home_.file("bin/viewer");
  std::filesystem::create_directories(home_.file("bin"));
  testutil::write_file(program, "#!/bin/sh\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  testutil::write_file(home_.file("reader.desktop"),
                       "[Desktop Entry]\nType=Application\nName=Reader\nExec=" + home_.file("bin/reader") + " %f\n");
  testutil::write_file(home_.file("bin/reader"), "#!/bin/sh\n");
  std::filesystem::permissions(home_.file("bin/reader"), std::filesystem::perms::owner_all);
  auto dlg = startWindow();
  CPrinterListCtrl* list = dlg->printerList();
  ShowCounter busy(control(*dlg, 1054));
  prompts_.folder = QString::fromStdString(folder);
  struct Case {
    int command;
    QString program;
    std::string name;
    PrinterKind kind;
  };
  const std::vector<Case> cases = {
      {32771, "", "Open on PC", OpenOnPc},
      {32772, "", "Save in Folder \"Scans\"", SaveInFolder},
      {32773, QString::fromStdString(program), "Open With \"viewer\"", OpenWithApp},
      {32773, QString::fromStdString(home_.file("reader.desktop")), "Open With \"reader\"", OpenWithApp},
  };
  for (const Case& c : cases) {
    prompts_.program = c.program;
    const int rows = list->topLevelItemCount(), shows = busy.shows;
    prompts_.menuChoice = c.command;
    control<CPngButton>(*dlg, 32790)->click();
    ASSERT_EQ(list->topLevelItemCount(), rows + 1) << c.name;
    EXPECT_EQ(list->printerName(rows).toStdString(), c.name);
    EXPECT_EQ(list->rowKind(rows), c.kind) << c.name;
    EXPECT_TRUE(list->isChecked(rows)) << c.name;
    EXPECT_EQ(busy.shows, shows + 1) << c.name;
    EXPECT_TRUE(control(*dlg, 1054)->isHidden()) << c.name;
    EXPECT_TRUE(dlg->session()->host().server().isPublished(c.name)) << c.name;
    const std::vector<std::string> written = fileNames();
    EXPECT_NE(std::find(written.begin(), written.end(), c.name), written.end()) << c.name;
    EXPECT_TRUE(prompts_.messages.empty()) << c.name << " " << prompts_.messages.front();

    control<CPngButton>(*dlg, 32790)->click();
    EXPECT_EQ(prompts_.messages, std::vector<Shown>{kDuplicate}) << c.name;
    EXPECT_EQ(list->topLevelItemCount(), rows + 1) << c.name;
    prompts_.messages.clear();
  }
  EXPECT_EQ(prompts_.pickerTitles, std::vector<QString>(2, "Select folder"));
  EXPECT_EQ(dlg->session()->host().findPrinterItem("Open With \"reader\"")->printerFolder, home_.file("bin/reader"));

  // A cancelled picker adds nothing; a file that is no program is refused.
  const int rows = list->topLevelItemCount();
  prompts_.folder.clear();
  prompts_.program.clear();
  dlg->printerActions()->runCommand(32772);
  dlg->printerActions()->runCommand(32773);
  testutil::write_file(home_.file("notes.txt"), "text\n");
  prompts_.program = QString::fromStdString(home_.file("notes.txt"));
  dlg->printerActions()->runCommand(32773);
  EXPECT_EQ(list->topLevelItemCount(), rows);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_NE(prompts_.messages[0].text.indexOf("is not a program"), -1) << prompts_.messages[0];
}

// Three printers selected, the second question cancelled: only the first
// goes, and the file is written without it.  Nothing selected: the message.
TEST_F(PrinterPage, RemovingThreeStopsAtTheCancelledQuestion) {
  writePrinterList({"a", "b", "c", "d"});
  auto dlg = startWindow();
  CPrinterListCtrl* list = dlg->printerList();
  ASSERT_EQ(rowNames(*list), names_);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);

  control<CPngButton>(*dlg, 1010)->click();
  EXPECT_EQ(prompts_.messages,
            (std::vector<Shown>{{QMessageBox::Critical, "Remove Printer",
                                "No printer is selected. Please select the printer to remove first, then click the "
                                "remove button."}}));
  EXPECT_TRUE(prompts_.questions.empty());
  prompts_.messages.clear();

  for (int row : {2, 0, 1}) list->topLevelItem(row)->setSelected(true);
  prompts_.answers = {true, false};
  control<CPngButton>(*dlg, 1010)->click();
  auto question = [](const std::string& name) {
    return Shown{QMessageBox::Warning, "Remove Printer",
                 QString::fromStdString("Are you sure you want to remove the printer \u201C" + name + "\u201D?")};
  };
  EXPECT_EQ(prompts_.questions, (std::vector<Shown>{question(names_[0]), question(names_[1])}));
  const std::vector<std::string> left(names_.begin() + 1, names_.end());
  EXPECT_EQ(rowNames(*list), left);
  EXPECT_FALSE(dlg->session()->host().findPrinterItem(names_[0]));
  EXPECT_TRUE(withdrawn(names_[0], port_));
  EXPECT_EQ(fileNames(), left);
  EXPECT_TRUE(prompts_.messages.empty());
}

// A removal that fails stops there with its message; the printers removed
// before it stay removed in the file too.  With the server stopped the
// stopped variant is used.
TEST_F(PrinterPage, RemovalStopsAtTheFirstFailure) {
  writePrinterList({"a", "b", "c"});
  auto dlg = startWindow();
  CPrinterListCtrl* list = dlg->printerList();
  struct Case {
    bool running;
    std::string failure;
  };
  for (const Case& c : {Case{true, "Failed to remove the printer \u201CGone\u201D (server running)."},
                        Case{false, "Failed to remove the printer \u201CGone\u201D (server stopped)."}}) {
    if (!c.running) {
      control<CPngButton>(*dlg, 1024)->click();
      ASSERT_TRUE(waitFor([&] { return dlg->serverState() == 0; }));
    }
    // A row the host does not know (its printer went meanwhile) fails to
    // go; it sits second, every row selected.
    if (list->printerName(0) == "Gone") delete list->takeTopLevelItem(0);
    const std::vector<std::string> known = rowNames(*list);
    list->insertRowAt(1, {QString(), QStringLiteral("Gone0")}, SaveInFolder);
    for (int row = 0; row < list->topLevelItemCount(); ++row) list->topLevelItem(row)->setSelected(true);
    prompts_.messages.clear();
    prompts_.questions.clear();
    dlg->printerActions()->runCommand(32786);
    EXPECT_EQ(prompts_.questions.size(), 2u) << c.failure;
    EXPECT_EQ(prompts_.messages,
              (std::vector<Shown>{{QMessageBox::Critical, "Halcyra", QString::fromStdString(c.failure)}}));
    const std::vector<std::string> rest(known.begin() + 1, known.end());
    std::vector<std::string> rows = {"Gone"};
    rows.insert(rows.end(), rest.begin(), rest.end());
    EXPECT_EQ(rowNames(*list), rows) << c.failure;
    EXPECT_EQ(fileNames(), rest) << c.failure;
    EXPECT_FALSE(dlg->session()->host().findPrinterItem(known[0])) << c.failure;
  }
}

// Drives the rename dialog once it is open: each step gets the dialog.
void whenRenameDialogOpens(std::vector<std::function<void(HXInputNameDialog&)>> steps) {
  auto* timer = new QTimer;
  auto remaining = std::make_shared<std::vector<std::function<void(HXInputNameDialog&)>>>(std::move(steps));
  QObject::connect(timer, &QTimer::timeout, [timer, remaining] {
    auto* dialog = qobject_cast<HXInputNameDialog*>(QApplication::activeModalWidget());
    if (!dialog || remaining->empty()) return;
    auto step = remaining->front();
    remaining->erase(remaining->begin());
    step(*dialog);
    if (remaining->empty()) timer->deleteLater();
  });
  timer->start(20);
}

void typeAndOkay(HXInputNameDialog& dialog, const QString& name) {
  dialog.edit()->setText(name);
  control<QPushButton>(dialog, HXInputNameDialog::kOkayId)->click();
}

// The rename dialog from context menu 160: its texts and prefilled, focused
// field; '@' keeps it open with the message; another printer's name is
// refused; a new name renames, republishes and is written.
TEST_F(PrinterPage, RenameRefusesAtSignAndTakenNames) {
  writePrinterList({"a", "b"});
  auto dlg = startWindow();
  CPrinterListCtrl* list = dlg->printerList();
  const QPoint onRow = list->visualItemRect(list->topLevelItem(0)).center();
  prompts_.menuChoice = 32787;
  QString title, text, prefilled;
  bool focused = false, openAfterAt = false;
  whenRenameDialogOpens({
      [&](HXInputNameDialog& dialog) {
        title = dialog.windowTitle();
        text = dialog.findChild<QLabel*>()->text();
        prefilled = dialog.edit()->text();
        focused = QApplication::focusWidget() == dialog.edit() ||
                  dialog.focusWidget() == dialog.edit();
        typeAndOkay(dialog, "Front@Desk");
        openAfterAt = dialog.isVisible();
      },
      [&](HXInputNameDialog& dialog) { typeAndOkay(dialog, QString::fromStdString(names_[1])); },
  });
  emit list->customContextMenuRequested(onRow);
  EXPECT_EQ(prompts_.menuName, "ctl160");
  EXPECT_EQ(prompts_.menuItems, (std::vector<QString>{"ctl32786 Delete", "ctl32787 Rename"}));
  EXPECT_EQ(title, "Rename");
  EXPECT_EQ(text, "Please enter the new name:");
  EXPECT_EQ(prefilled.toStdString(), names_[0]);
  EXPECT_TRUE(focused);
  EXPECT_TRUE(openAfterAt);
  EXPECT_EQ(prompts_.messages,
            (std::vector<Shown>{{QMessageBox::Warning, "ERROR", "The printer's name can't contain the character '@'."},
                                {QMessageBox::Warning, "Halcyra", "A printer with this name already exists."}}));
  EXPECT_EQ(rowNames(*list), names_);

  prompts_.messages.clear();
  whenRenameDialogOpens({[&](HXInputNameDialog& dialog) { typeAndOkay(dialog, "Front Desk"); }});
  emit list->customContextMenuRequested(onRow);
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_EQ(list->topLevelItem(0)->text(1), "Front Desk0");
  EXPECT_TRUE(dlg->session()->host().server().isPublished("Front Desk"));
  EXPECT_TRUE(announced("Front Desk", port_));
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"Front Desk", names_[1]}));

  // Cancel changes nothing.
  whenRenameDialogOpens({[&](HXInputNameDialog& dialog) {
    dialog.edit()->setText("Other");
    control<QPushButton>(dialog, HXInputNameDialog::kCancelId)->click();
  }});
  emit list->customContextMenuRequested(onRow);
  EXPECT_EQ(list->printerName(0), "Front Desk");
}

// A right click on empty space opens no menu; on a row it selects that row,
// and Delete removes it after the question.
TEST_F(PrinterPage, ContextMenuOnRowsOnly) {
  writePrinterList({"a", "b"});
  auto dlg = startWindow();
  CPrinterListCtrl* list = dlg->printerList();
  emit list->customContextMenuRequested(QPoint(10, list->viewport()->height() - 5));
  EXPECT_EQ(prompts_.menus, 0);
  prompts_.menuChoice = 32786;
  emit list->customContextMenuRequested(list->visualItemRect(list->topLevelItem(1)).center());
  EXPECT_EQ(prompts_.menus, 1);
  EXPECT_EQ(prompts_.questions.size(), 1u);
  EXPECT_EQ(rowNames(*list), std::vector<std::string>{names_[0]});
}

// Unticking withdraws the printer's service at once and ticking publishes
// it again; each change is in the file.
TEST_F(PrinterPage, CheckBoxWithdrawsAndPublishes) {
  writePrinterList({"a", "b"});
  auto dlg = startWindow();
  CPrinterListCtrl* list = dlg->printerList();
  ASSERT_TRUE(announced(names_[1], port_));
  auto click = [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->checkBoxRect(1).center()); };
  auto enabledInFile = [&] {
    for (const PrinterInfo& info : fileInfos())
      if (info.name == names_[1]) return info.isEnabled;
    return -1;
  };
  click();
  EXPECT_FALSE(list->isChecked(1));
  EXPECT_FALSE(dlg->session()->host().server().isPublished(names_[1]));
  EXPECT_TRUE(withdrawn(names_[1], port_));
  EXPECT_EQ(dlg->session()->host().printerInfos()[1].isEnabled, 0);
  EXPECT_EQ(enabledInFile(), 0);
  // `halcyra printers` sees the same.
  EXPECT_NE(dlg->serveControlRequest({"printers", "list"}).text.find(names_[1] + "\tsave-in-folder\tdisabled\tunpublished"),
            std::string::npos);

  click();
  EXPECT_TRUE(list->isChecked(1));
  EXPECT_TRUE(dlg->session()->host().server().isPublished(names_[1]));
  EXPECT_TRUE(announced(names_[1], port_));
  EXPECT_EQ(enabledInFile(), 1);
  EXPECT_TRUE(prompts_.messages.empty());
}

// Twelve printers give the list a scroll bar: clicks on rows leave it
// unscrolled sideways, with every check box whole.
TEST_F(PrinterPage, TwelvePrintersNeverScrollSideways) {
  std::vector<std::string> leaves;
  for (int i = 0; i < 12; ++i) leaves.push_back("p" + std::to_string(i));
  writePrinterList(leaves);
  auto dlg = startWindow();
  CPrinterListCtrl* list = dlg->printerList();
  ASSERT_EQ(list->topLevelItemCount(), 12);
  ASSERT_TRUE(waitFor([&] { return list->verticalScrollBar()->isVisible(); }, 5000));
  for (int row : {0, 5, 11}) {
    list->scrollToItem(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(row)).center());
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(list->horizontalScrollBar()->value(), 0) << row;
    EXPECT_GE(list->checkBoxRect(row).left(), 0) << row;
    EXPECT_LE(list->checkBoxRect(row).right(), list->columnWidth(0)) << row;
  }
}

// From the keyboard, on the list's current row: Space unticks it (the row
// then says "Not shared" and the printer is withdrawn), Delete asks to
// remove it, F2 opens the rename dialog, Enter and the Menu key open its
// menu.
TEST_F(PrinterPage, KeyboardTicksAsksRenamesAndOpensTheMenu) {
  writePrinterList({"a", "b"});
  auto dlg = startWindow();
  CPrinterListCtrl* list = dlg->printerList();
  EXPECT_EQ(QApplication::focusWidget(), list) << "the keyboard does not start in the list";
  list->setFocus();
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_EQ(list->stateText(1), "Idle");

  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_FALSE(list->isChecked(1));
  EXPECT_FALSE(dlg->session()->host().server().isPublished(names_[1]));
  EXPECT_EQ(list->stateText(1), "Not shared");
  EXPECT_EQ(list->stateText(0), "Idle");
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_TRUE(list->isChecked(1));
  EXPECT_EQ(list->stateText(1), "Idle");

  prompts_.answers = {false};
  QTest::keyClick(list, Qt::Key_Delete);
  ASSERT_EQ(prompts_.questions.size(), 1u);
  EXPECT_EQ(prompts_.questions[0].text.toStdString(),
            "Are you sure you want to remove the printer \u201c" + names_[1] + "\u201d?");
  EXPECT_EQ(list->topLevelItemCount(), 2);

  QString prefilled;
  whenRenameDialogOpens({[&](HXInputNameDialog& dialog) {
    prefilled = dialog.edit()->text();
    control<QPushButton>(dialog, HXInputNameDialog::kCancelId)->click();
  }});
  QTest::keyClick(list, Qt::Key_F2);
  EXPECT_EQ(prefilled.toStdString(), names_[1]);

  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Menu}) {
    const int before = prompts_.menus;
    QTest::keyClick(list, key);
    EXPECT_EQ(prompts_.menus, before + 1) << key;
    EXPECT_EQ(prompts_.menuName, "ctl160");
  }
  EXPECT_TRUE(prompts_.messages.empty());
}

// Before the first start has loaded the printer list nothing can change it
// (the file would be written with the change alone).
TEST_F(PrinterPage, NoChangeBeforeTheListIsLoaded) {
  writePrinterList({"a"});
  const std::string before = read_file(listPath());
  // The server cannot start: its port is taken.
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  CHalcyraDlg dlg;
  ASSERT_TRUE(waitFor([&] { return dlg.session()->listState() == HXListState::NotLoaded; }));
  dlg.printerActions()->runCommand(32771);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text,
            "The printer list is loaded when the server first starts. Start the server, then try again.");
  EXPECT_EQ(read_file(listPath()), before);
  EXPECT_TRUE(dlg.session()->host().printerInfos().empty());
  close(taken);
}

TEST(ProgramPicker, ListsFoldersProgramsAndLaunchers) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("folder"));
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      // name, executable, listed
      {"viewer", true, true},
      {"editor.desktop", false, true},
      {"Tool.DESKTOP", false, true},
      {"notes.txt", false, false},
      {"script.sh", false, false},
  };
  for (const auto& [name, executable, listed] : cases) {
    testutil::write_file(dir.file(name), "x\n");
    std::filesystem::permissions(dir.file(name), executable ? std::filesystem::perms::owner_all
                                                            : std::filesystem::perms::owner_read);
    EXPECT_EQ(listedAsProgram(QFileInfo(QString::fromStdString(dir.file(name)))), listed) << name;
  }
  EXPECT_TRUE(listedAsProgram(QFileInfo(QString::fromStdString(dir.file("folder")))));
  EXPECT_FALSE(listedAsProgram(QFileInfo(QString::fromStdString(dir.file("missing")))));
}

TEST(LauncherProgram, TheExecKeysProgramWithFieldCodesOnly) {
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"[Desktop Entry]\nExec=evince %U\n", true, "evince"},
      {"[Desktop Entry]\nExec = /usr/bin/gimp\n", true, "/usr/bin/gimp"},
      {"[Desktop Entry]\r\nExec=\"/opt/My App/run\" %f\r\n", true, "/opt/My App/run"},
      {"[Desktop Entry]\nExec=\"/opt/a\\\\\\\\b\" %F\n", true, "/opt/a\\b"},
      {"[Desktop Entry]\nExec=/opt/My\\sApp %u\n", false, ""},  // "\s" makes a blank: two words
      {"[Desktop Entry]\nExec=env A=1 viewer %f\n", false, ""},
      {"[Desktop Entry]\nExec=flatpak run org.x.Viewer @@u %U @@\n", false, ""},
      {"[Desktop Entry]\nExec=viewer %%\n", false, ""},
      {"[Desktop Entry]\nExec=\"unterminated %f\n", false, ""},
      {"[Desktop Action new]\nExec=viewer\n", false, ""},
      {"[Desktop Entry]\nName=No program\n", false, ""},
      {"[Desktop Entry]\nTryExec=viewer\nExec=viewer\n[Desktop Action x]\nExec=other\n", true, "viewer"},
  };
  for (const auto& [text, ok, program] : cases) {
    std::string found;
    EXPECT_EQ(desktop_entry_program(text, &found), ok) << text;
    if (ok) {
      EXPECT_EQ(found, program) << text;
    }
  }
}

}  // namespace
