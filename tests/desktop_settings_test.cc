// The settings window on the offscreen platform: its controls, the checks
// and the order of OK, the pages' reactions.  The owner is a stand-in that
// records the server commands; the settings file, the server's setters and
// the autostart entry are the real ones, in a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/desktop/desktop-open.h"
#include "app/desktop/links.h"
#include "app/desktop/prompts.h"
#include "app/desktop/settings-dialog.h"
#include "app/desktop/settings-pages.h"
#include "app/startup-task.h"
#include "base/update-source.h"
#include "host/ipp-server.h"
#include "skin/list-box-ex.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_util.h"

namespace fs = std::filesystem;

namespace {

// The tests compare these three texts with the recorded messages word for word, so a change of
// wording in the window has to be made here too.
const char kPortMessage[] = "The port number must be from 1024 to 65535.";
const char kFolderMessage[] = "The work directory does not exist. Please enter an existing directory.";
const char kFormatsMessage[] = "The print formats are not valid. Please enter valid print formats.";

// Only the restart and the updater launch are replaced by counters. Settings and server are real
// objects, so a test can read back from them what OK passed on.
class FakeOwner : public HXSettingsOwner {
 public:
  explicit FakeOwner(const std::string& file) : settings(file) {}
  HXSettingsFile& settingsFile() override { return settings; }
  HXIPPServer& ippServer() override { return server; }
  void restartServer() override { restarts++; }
  void launchUpdaterManually() override { updaterLaunches++; }
  bool updatesFromPackageManager() const override { return packaged; }
  // The call is noted before it is passed on, so a test can check both that the window asked and
  // that the autostart entry followed.
  bool applyStartWithDesktop(bool on) override {
    autostartCalls.push_back(on);
    return HXSettingsOwner::applyStartWithDesktop(on);  // the real entry
  }

  HXSettingsFile settings;
  HXIPPServer server;
  // A restart only raises this number, so the server keeps the values its setters received and no
  // test depends on a running host.
  int restarts = 0;
  int updaterLaunches = 0;
  bool packaged = false;  // a build whose updates come from the package manager
  std::vector<bool> autostartCalls;
};

struct Message {
  QMessageBox::Icon icon;
  std::string text;
  std::string title;
};

// Message returns at once instead of waiting for a user, so a click that leads to a refusal comes
// back to the test with the text already in the list.
class RecordingPrompts : public HXPrompts {
 public:
  void message(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) override {
    messages.push_back({icon, text.toStdString(), title.toStdString()});
  }
  QString pickFolder(QWidget*, const QString& title, const QString& start) override {
    pickerTitles.push_back(title.toStdString());
    pickerStarts.push_back(start.toStdString());
    // An empty string stands for a picker that the user cancelled. That is also the value a test
    // gets if it sets nothing.
    return chosenFolder;
  }
  // An empty name means that no firewall tool was found, which leads the window to show the
  // commands instead.
  QString firewallTool() override { return tool; }
  bool startProgram(const QString& program) override {
    // The attempt is recorded even when startWorks is false, so the list counts tries and not
    // successes.
    started.push_back(program.toStdString());
    return startWorks;
  }

  std::vector<Message> messages;
  std::vector<std::string> pickerTitles, pickerStarts, started;
  QString chosenFolder, tool;
  bool startWorks = true;
};

// Both file calls add to the same list in the order they arrive, while links have a list of their
// own. Every call reports success, so the window has no failure to announce.
class RecordingOpener : public HXDesktopOpener {
 public:
  bool openFile(const QString& path) override {
    files.push_back(path.toStdString());
    return true;
  }
  bool showInFolder(const QString& path) override {
    files.push_back(path.toStdString());
    return true;
  }
  bool openLink(const QString& link) override {
    links.push_back(link.toStdString());
    return true;
  }
  std::vector<std::string> files, links;
};

// Each test gets its own folder, owner, prompts and opener. A test usually adjusts the owner's
// settings, calls open(), works the controls, presses OK or Cancel, and then compares the owner,
// the settings file and the recorders. The settings must be in place before open(), because the
// window shows the values it finds then.
class SettingsWindowTest : public testutil::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // Both variables point into the temporary folder before the owner is made, so the autostart
    // entry lands there and not in the account of whoever runs the tests.
    home_ = std::make_unique<testutil::ScopedEnv>("HALCYRA_HOME", dir_.path() + "/program");
    config_ = std::make_unique<testutil::ScopedEnv>("XDG_CONFIG_HOME", dir_.path() + "/config");
    fs::create_directories(dir_.file("program"));
    // The real entry template is copied because switching on the start with the desktop goes
    // through the real code, and that test expects an entry to appear.
    fs::copy_file(HALCYRA_BIN_DIR "/HalcyraStartup.desktop", dir_.file("program/HalcyraStartup.desktop"));
    fs::create_directories(dir_.file("work"));
    fs::create_directories(dir_.file("other"));
    owner_ = std::make_unique<FakeOwner>(settingsPath());
    HXSettings values;
    // The folder exists, so an OK without edits passes the folder check. Tests of other fields
    // then see only the effect of their own edit.
    values.workFolder = dir_.file("work");
    values.isDefaultPortNumber = 0;  // the port field open for editing
    // This sets the values in memory. The tests of Cancel and of the update button expect that no
    // settings file exists afterwards, so the setup must not leave one.
    owner_->settings.setSettings(values);
    // The previous prompts and opener are kept so that TearDown can put them back. The installed
    // ones are members of this fixture and die with it.
    previousPrompts_ = setDesktopPrompts(&prompts_);
    previousOpener_ = setDesktopOpener(&opener_);
  }
  void TearDown() override {
    // The window goes first, because it was built on a reference to the owner and the recorders
    // are still installed while it is destroyed. If it has already closed, the pointer is null and
    // the delete does nothing.
    delete dialog_.data();
    setDesktopPrompts(previousPrompts_);
    setDesktopOpener(previousOpener_);
    LoggedTest::TearDown();
  }

  std::string settingsPath() const { return dir_.file("Configuration/Settings.xml"); }
  // This follows from XDG_CONFIG_HOME, which SetUp points at the config folder, plus the autostart
  // folder that desktops read.
  std::string entryPath() const { return dir_.file("config/autostart/halcyra-startup.desktop"); }

  // A window left from an earlier call is deleted first, so dialog_ refers to the newest one and a
  // second call shows settings changed in between. The window is shown without blocking, and the
  // test goes on at once.
  HXSettingsDialog* open() {
    delete dialog_.data();
    dialog_ = new HXSettingsDialog(*owner_);
    dialog_->show();
    return dialog_;
  }

  template <typename T>
  T* general(int id) {
    // Controls are found by object name, so 1016 becomes "ctl1016". The search stays within one
    // page because ids repeat: 1000 is Browse on the General page and the update check on the
    // other.
    T* control = dialog_->generalPage()->findChild<T*>(QStringLiteral("ctl%1").arg(id));
    // An EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_NE(control, nullptr) << "General page control " << id;
    return control;
  }
  template <typename T>
  T* updatePage(int id) {
    T* control = dialog_->updatePage()->findChild<T*>(QStringLiteral("ctl%1").arg(id));
    EXPECT_NE(control, nullptr) << "Update page control " << id;
    return control;
  }

  void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  void pressOk() { click(dialog_->findChild<QPushButton*>(QStringLiteral("ctl1057"))); }
  // True when the window went away (it deletes itself on closing).
  bool closed() {
    // Deletion by deleteLater waits for an event loop, and none runs between the test's steps.
    // Without this delivery the pointer would still be set just after a successful OK.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog_.isNull();
  }
  // A second settings object reads the file afresh, so the result shows what reached the disk and
  // not what the owner holds in memory. A missing file fails the test, so call this only after an
  // accepted OK.
  HXSettings stored() {
    HXSettingsFile file(settingsPath());
    EXPECT_TRUE(file.fileSettingsReadFromDisk());
    return file.settings();
  }

  std::unique_ptr<testutil::ScopedEnv> home_, config_;
  std::unique_ptr<FakeOwner> owner_;
  RecordingPrompts prompts_;
  RecordingOpener opener_;
  HXPrompts* previousPrompts_ = nullptr;
  HXDesktopOpener* previousOpener_ = nullptr;
  // The pointer becomes null by itself when the window is deleted. closed() reads its answer from
  // that, and open() and TearDown can delete without asking first.
  QPointer<HXSettingsDialog> dialog_;
};

TEST_F(SettingsWindowTest, ControlsCarryTheirIdsTextsAndLook) {
  open();
  EXPECT_EQ(dialog_->size(), QSize(640, 480));
  EXPECT_EQ(dialog_->windowTitle().toStdString(), "Settings");
  EXPECT_FALSE(dialog_->windowIcon().isNull());
  EXPECT_FALSE(dialog_->isModal());

  auto* selector = dialog_->findChild<CListBoxEx*>();
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->size(), QSize(130, 80));
  EXPECT_EQ(selector->itemHeight(), 40);
  // This stops the test on a wrong count, because the lines after it use the items without a null
  // check.
  ASSERT_EQ(selector->count(), 2);
  EXPECT_EQ(selector->item(0)->text().toStdString(), "General");
  EXPECT_EQ(selector->item(1)->text().toStdString(), "Update");
  EXPECT_EQ(selector->currentRow(), 0);
  EXPECT_EQ(dialog_->currentPage(), 0);

  struct Control {
    // The page has to be named along with the id, since the table holds 1000 twice with different
    // texts.
    bool onGeneral;
    int id;
    const char* text;
  };
  const Control controls[] = {
      {true, 1000, "Browse"},
      {true, 1023, "Reveal"},
      {true, 1069, "Learn more..."},
      {true, 1021, "Open Firewall"},
      {true, 1022, "Visit Firewall Guide"},
      {true, 1020, "Use Default Port (8868)"},
      {true, 1043, " Start with the desktop"},
      {true, 1044, " Encrypt connections (IPPS)"},
      {true, 1045, " Notify me when a job is completed"},
      {true, 1068, "General Settings"},
      {false, 1066, "Software Update"},
      {false, 1001, "Update Notification"},
      {false, 1002, "Manual Update"},
      {false, 1062, "The Update Frequency:"},
      {false, 1000, "Check For Updates..."},
  };
  for (const Control& c : controls) {
    // The two pages have different classes, so one side is cast to give the conditional expression
    // a common type.
    QWidget* page = c.onGeneral ? static_cast<QWidget*>(dialog_->generalPage()) : dialog_->updatePage();
    auto* widget = page->findChild<QWidget*>(QStringLiteral("ctl%1").arg(c.id));
    ASSERT_NE(widget, nullptr) << c.id;
    // Reading the text as a property works for buttons, check boxes and labels alike. A widget
    // without such a property gives an empty string and fails the comparison.
    QString text = widget->property("text").toString();
    EXPECT_EQ(text.toStdString(), c.text) << c.id;
    // Screen readers get the same words as the eye, including the leading space of the check box
    // texts.
    EXPECT_EQ(widget->accessibleName(), text) << c.id;
  }
  // The fields have no fixed text to compare, so only their presence is checked. The helper itself
  // fails the test when one is missing.
  for (int id : {1016, 1017, 1019}) general<QLineEdit>(id);
  for (int id : {1057, 1058}) EXPECT_NE(dialog_->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(id)), nullptr);
  EXPECT_EQ(dialog_->generalPage()->size(), QSize(510, 347));
  EXPECT_EQ(dialog_->updatePage()->size(), QSize(510, 347));

  for (QLabel* title : {general<QLabel>(1068), updatePage<QLabel>(1066)}) {
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->font().pixelSize(), 18);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(0x0A, 0x0A, 0x0A));
  }

  // The fixed texts, exactly, spelling included.
  QStringList texts;
  // The search covers the whole window, both pages included, and only asks whether each text
  // occurs somewhere. Its place and order do not matter.
  for (QLabel* label : dialog_->findChildren<QLabel*>()) texts << label->text();
  for (const char* text :
       {"Port Number :", "The default network port number is 8868; you can choose one from 1024 to 65535.",
        "Work Directory:  ", "Received files are saved here.", "Print Formats:",
        "Add \"image/urf\" to print from an iPhone.", "Clients see a certificate Halcyra made itself.",
        "A job that fails is always notified.",
        "Please allow Halcyra's port (TCP) and mDNS (UDP 5353) through the firewall.",
        "For more information, visit the website."})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;

  auto* frequency = updatePage<QComboBox>(1031);
  // The order of the entries matters beyond their looks, because the position decides the stored
  // flag: "Every Week" at position 1 is stored as 2.
  ASSERT_EQ(frequency->count(), 3);
  EXPECT_EQ(frequency->itemText(0).toStdString(), "Every start");
  EXPECT_EQ(frequency->itemText(1).toStdString(), "Every Week");
  EXPECT_EQ(frequency->itemText(2).toStdString(), "Every Month");

  // A click on "Update" shows that page.
  QTest::mouseClick(selector->viewport(), Qt::LeftButton, {}, selector->visualItemRect(selector->item(1)).center());
  QTest::qWait(20);
  EXPECT_EQ(dialog_->currentPage(), 1);
}

TEST_F(SettingsWindowTest, FieldsShowTheCurrentValues) {
  owner_->settings.update([](HXSettings& values) {
    values.portNumber = 9100;
    values.printFormats = "application/pdf";
    values.isAppPowerboot = 1;
  });
  open();
  EXPECT_EQ(general<QLineEdit>(1016)->text().toStdString(), "9100");
  EXPECT_TRUE(general<QLineEdit>(1016)->isEnabled());
  EXPECT_EQ(general<QLineEdit>(1017)->text().toStdString(), dir_.file("work"));
  EXPECT_EQ(general<QLineEdit>(1019)->text().toStdString(), "application/pdf");
  EXPECT_FALSE(general<QCheckBox>(1020)->isChecked());
  EXPECT_TRUE(general<QCheckBox>(1043)->isChecked());
  EXPECT_TRUE(general<QCheckBox>(1044)->isChecked());  // encryption is on unless turned off
  EXPECT_FALSE(general<QCheckBox>(1045)->isChecked());  // notifications of completed jobs: off unless turned on

  // The first window is still open during this change. The second open() replaces it, and the
  // checks after it read the new window.
  owner_->settings.update([](HXSettings& values) {
    values.isDefaultPortNumber = 1;
    values.isEncryptConnections = 0;
    values.isNotifyCompletedJobs = 1;
  });
  open();
  EXPECT_FALSE(general<QCheckBox>(1044)->isChecked());
  EXPECT_TRUE(general<QCheckBox>(1045)->isChecked());
  EXPECT_TRUE(general<QCheckBox>(1020)->isChecked());
  EXPECT_FALSE(general<QLineEdit>(1016)->isEnabled());
}

// All cases share one owner, so an accepted case changes the values with which the next window
// opens.
TEST_F(SettingsWindowTest, OkChecksTheFieldsInOrder) {
  testutil::write_file(dir_.file("a-file"), "not a folder");
  struct Case {
    const char* port;
    std::string folder;
    const char* formats;
    const char* message;  // null: accepted
    int storedPort;
  };
  const std::string work = dir_.file("work");
  const char* formats = "application/pdf";
  // The port is tried on both sides of its limits, 1023 and 1024, then 65535 and 65536. A leading
  // zero is fine in "08868", yet "00001024" is refused although its value would be in range. For
  // the formats, "a,b,c" is refused and "a,b,cd", one character longer, is accepted. Refused cases
  // carry 0 as the stored port, which is not read.
  const Case cases[] = {
      {"1023", work, formats, kPortMessage, 0},
      {"1024", work, formats, nullptr, 1024},
      {"65535", work, formats, nullptr, 65535},
      {"65536", work, formats, kPortMessage, 0},
      {"08868", work, formats, nullptr, 8868},
      {"123456", work, formats, kPortMessage, 0},
      {"00001024", work, formats, kPortMessage, 0},
      {"", work, formats, kPortMessage, 0},
      {"9 100", work, formats, kPortMessage, 0},
      {"-9100", work, formats, kPortMessage, 0},
      {"9100", dir_.file("a-file"), formats, kFolderMessage, 0},
      {"9100", dir_.file("missing"), formats, kFolderMessage, 0},
      {"9100", "", formats, kFolderMessage, 0},
      {"9100", work, "a,b,c", kFormatsMessage, 0},
      {"9100", work, "", kFormatsMessage, 0},
      {"9100", work, "a,b,cd", nullptr, 9100},
      // The first refusal wins: the later fields keep the user's edits.
      {"1", dir_.file("missing"), "a", kPortMessage, 0},
      {"9100", dir_.file("missing"), "a", kFolderMessage, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " | " + c.folder + " | " + c.formats);
    // With the old file gone, its existence after OK tells whether this very case wrote it.
    fs::remove(settingsPath());
    prompts_.messages.clear();
    // The values are taken before the window opens, since they are what a refused folder or
    // formats field must return to. For "a,b,c" that is "application/pdf", stored by the accepted
    // cases before it.
    const HXSettings opened = owner_->settings.settings();
    open();
    general<QLineEdit>(1016)->setText(QString::fromUtf8(c.port));
    general<QLineEdit>(1017)->setText(QString::fromStdString(c.folder));
    general<QLineEdit>(1019)->setText(QString::fromUtf8(c.formats));
    pressOk();
    if (!c.message) {
      EXPECT_TRUE(prompts_.messages.empty());
      EXPECT_TRUE(closed());
      EXPECT_EQ(stored().portNumber, c.storedPort);
      continue;
    }
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].text, c.message);
    EXPECT_EQ(prompts_.messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(prompts_.messages[0].title, "Halcyra");
    // closed() also delivers a pending deletion, so a window that had closed in spite of the
    // refusal would be noticed here.
    EXPECT_FALSE(closed());
    EXPECT_FALSE(fs::exists(settingsPath()));
    // A refused folder or formats field goes back to its opening value;
    // the port field and the fields after the refused one stay as typed.
    const bool folderRefused = c.message == std::string(kFolderMessage);
    // The right side is a std::string, so the characters are compared and not the two pointers.
    // For an accepted case the pointer is null, but the loop has moved on by then.
    const bool formatsRefused = c.message == std::string(kFormatsMessage);
    EXPECT_EQ(general<QLineEdit>(1016)->text().toStdString(), c.port);
    EXPECT_EQ(general<QLineEdit>(1017)->text().toStdString(), folderRefused ? opened.workFolder : c.folder);
    EXPECT_EQ(general<QLineEdit>(1019)->text().toStdString(),
              formatsRefused ? opened.printFormats : std::string(c.formats));
  }
  // The last accepted case is "a,b,cd" with port 9100. The two refusals after it must leave that
  // value alone.
  EXPECT_EQ(owner_->settings.settings().portNumber, 9100);
}

TEST_F(SettingsWindowTest, OkAppliesTheChangesAndRestartsOnlyForTheServersValues) {
  struct Case {
    const char* name;
    // The edit runs after open() and looks its controls up at that moment, so it acts on the
    // window of its own case.
    std::function<void()> edit;
    // The strings are searched for letter by letter, so they have to match the log exactly as
    // spelled, line end included.
    std::vector<std::string> logged;  // in this order
    bool restart;
  };
  const Case cases[] = {
      {"nothing", [] {}, {}, false},
      {"work folder",
       [this] { general<QLineEdit>(1017)->setText(QString::fromStdString(dir_.file("other"))); },
       {"change word folder\n", "restart IPP Host...\n"},
       true},
      {"formats", [this] { general<QLineEdit>(1019)->setText("application/pdf"); },
       {"change print formats\n", "restart IPP Host...\n"},
       true},
      {"port", [this] { general<QLineEdit>(1016)->setText("9100"); },
       {"change port number: 9100\n", "restart IPP Host...\n"},
       true},
      {"default port box", [this] { click(general<QCheckBox>(1020)); },
       {"change defualt port number\n", "restart IPP Host...\n"},
       true},
      {"encryption box", [this] { click(general<QCheckBox>(1044)); },
       {"change encryption: off\n", "restart IPP Host...\n"},
       true},
      {"notification box", [this] { click(general<QCheckBox>(1045)); },
       {"change notifications of completed jobs: on\n"},
       false},
      {"update frequency", [this] { updatePage<QComboBox>(1031)->setCurrentIndex(2); },
       {},
       false},
      {"all three",
       [this] {
         // The fields are edited as port, formats, folder, but the log is expected as folder,
         // formats, port. The order therefore comes from OK and not from the user. One restart
         // covers all three changes.
         general<QLineEdit>(1016)->setText("9100");
         general<QLineEdit>(1019)->setText("application/pdf");
         general<QLineEdit>(1017)->setText(QString::fromStdString(dir_.file("other")));
       },
       {"change word folder\n", "change print formats\n", "change port number: 9100\n", "restart IPP Host...\n"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new owner, so the restart count is zero and the server has its
    // initial port. The window of the previous case must be gone by now, as it referred to the old
    // owner.
    owner_ = std::make_unique<FakeOwner>(settingsPath());
    HXSettings opened;
    opened.workFolder = dir_.file("work");
    opened.isDefaultPortNumber = 0;
    owner_->settings.setSettings(opened);
    fs::remove(settingsPath());
    // The result is dropped on purpose. The call uses up what earlier cases logged, because
    // otherwise their restart lines would turn up in a case that expects none.
    log_text();
    open();
    c.edit();
    pressOk();
    EXPECT_TRUE(closed());
    EXPECT_TRUE(prompts_.messages.empty());
    EXPECT_EQ(owner_->restarts, c.restart ? 1 : 0);
    EXPECT_TRUE(owner_->autostartCalls.empty());

    const std::string log = log_text();
    size_t at = 0;
    for (const std::string& line : c.logged) {
      size_t found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << "not logged in order: " << line;
      // The next search begins where this line was found, which enforces the order. A line that is
      // not found leaves the position alone, so the remaining lines are still checked.
      at = found == std::string::npos ? at : found;
    }
    if (!c.restart) {
      EXPECT_EQ(log.find("restart IPP Host"), std::string::npos);
    }

    // The values reach the settings, their file and the server.
    const HXSettings now = owner_->settings.settings();
    // This holds for the case without edits as well: OK writes the file even when nothing has
    // changed.
    EXPECT_EQ(stored(), now);
    // A case that leaves the port alone expects the server's 8868, and one that types 9100 expects
    // 9100.
    EXPECT_EQ(owner_->server.serverPort(), now.portNumber == opened.portNumber ? 8868 : now.portNumber);
    if (now.workFolder != opened.workFolder) {
      EXPECT_EQ(owner_->server.workDirectory(), now.workFolder + "/");  // kept with its separator
    }
    if (now.isEncryptConnections != opened.isEncryptConnections) {
      // Encryption is on when the window opens, so the only possible change is to off.
      EXPECT_EQ(now.isEncryptConnections, 0);
      EXPECT_FALSE(owner_->server.encryption());
    }
  }
  // The owner is now that of the last case, which changed all three fields.
  EXPECT_EQ(owner_->settings.settings().portNumber, 9100);
  EXPECT_EQ(owner_->server.serverPort(), 9100);
}

TEST_F(SettingsWindowTest, StartWithTheDesktopAloneWritesTheEntryAndRestartsNothing) {
  // The same click serves both passes. The first ticks the box, and the second window opens with
  // it ticked, so the click clears it. The passes depend on this order and on sharing one owner.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    open();
    click(general<QCheckBox>(1043));
    pressOk();
    EXPECT_TRUE(closed());
    EXPECT_EQ(owner_->restarts, 0);
    EXPECT_EQ(owner_->autostartCalls.back(), on);
    EXPECT_EQ(fs::exists(entryPath()), on);
    EXPECT_EQ(stored().isAppPowerboot, on ? 1 : 0);
  }
  // One call per change, and none merely for opening the window.
  EXPECT_EQ(owner_->autostartCalls.size(), 2u);
  // Switching off removes the entry in the autostart folder but must leave the program's own copy,
  // which is needed to switch it on again.
  EXPECT_NE(testutil::read_file(dir_.file("program/HalcyraStartup.desktop")), "");
}

TEST_F(SettingsWindowTest, TheDefaultPortBoxLocksThePortField) {
  open();
  auto* port = general<QLineEdit>(1016);
  auto* box = general<QCheckBox>(1020);
  // The typed number is lost when the box is ticked: the field goes from 9100 to 8868, and
  // unticking opens it again without bringing 9100 back.
  port->setText("9100");
  click(box);
  EXPECT_FALSE(port->isEnabled());
  EXPECT_EQ(port->text().toStdString(), "8868");
  click(box);
  EXPECT_TRUE(port->isEnabled());
  EXPECT_EQ(port->text().toStdString(), "8868");
  port->setText("9100");
  click(box);
  pressOk();
  EXPECT_TRUE(closed());
  EXPECT_EQ(stored().portNumber, 8868);
  EXPECT_EQ(stored().isDefaultPortNumber, 1);
  EXPECT_EQ(owner_->restarts, 1);  // the box changed
}

TEST_F(SettingsWindowTest, TheUpdatePageShowsAndStoresTheFrequency) {
  struct Case {
    int flag;
    bool manual;
    int item;  // -1: none
    int stored;
  };
  // Flag 0 means manual, and 1 to 3 mean the list position plus one, so flag 3 selects item 2. The
  // flags 7 and -1 select notification but no item, and OK then stores 0.
  const Case cases[] = {{0, true, 0, 0}, {1, false, 0, 1}, {2, false, 1, 2}, {3, false, 2, 3},
                        {7, false, -1, 0}, {-1, false, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // From the file, as the program reads it at start.
    testutil::write_file(dir_.file("flag.xml"), "<?xml version=\"1.0\" ?>\r\n<settings><updatetypeflag>" +
                                                    std::to_string(c.flag) + "</updatetypeflag></settings>");
    HXSettingsFile file(dir_.file("flag.xml"));
    ASSERT_TRUE(file.fileSettingsReadFromDisk());
    // Only the flag is taken over from the file. The other settings keep the folder from SetUp,
    // without which OK would be refused.
    owner_->settings.update([&](HXSettings& values) { values.updateTypeFlag = file.settings().updateTypeFlag; });
    open();
    EXPECT_EQ(updatePage<QRadioButton>(1002)->isChecked(), c.manual);
    EXPECT_EQ(updatePage<QRadioButton>(1001)->isChecked(), !c.manual);
    EXPECT_EQ(updatePage<QComboBox>(1031)->currentIndex(), c.item);
    EXPECT_EQ(updatePage<QComboBox>(1031)->isEnabled(), !c.manual);
    EXPECT_EQ(updatePage<QLabel>(1062)->isEnabled(), !c.manual);
    pressOk();
    EXPECT_TRUE(closed());
    EXPECT_EQ(stored().updateTypeFlag, c.stored);
    EXPECT_EQ(owner_->restarts, 0);
  }
}

TEST_F(SettingsWindowTest, TheRadiosSwitchTheFrequencyList) {
  owner_->settings.update([](HXSettings& values) { values.updateTypeFlag = 2; });
  open();
  auto* manual = updatePage<QRadioButton>(1002);
  auto* notification = updatePage<QRadioButton>(1001);
  auto* list = updatePage<QComboBox>(1031);
  dialog_->findChild<CListBoxEx*>()->setCurrentRow(1);
  click(manual);
  EXPECT_FALSE(notification->isChecked());
  EXPECT_FALSE(list->isEnabled());
  EXPECT_FALSE(updatePage<QLabel>(1062)->isEnabled());
  click(notification);
  EXPECT_FALSE(manual->isChecked());
  EXPECT_TRUE(list->isEnabled());
  EXPECT_TRUE(updatePage<QLabel>(1062)->isEnabled());
  click(manual);
  pressOk();
  // Manual is stored as 0 although the window opened with flag 2 and the test never touched the
  // list. The radio button decides before the list does.
  EXPECT_EQ(stored().updateTypeFlag, 0);
}

TEST_F(SettingsWindowTest, CancelAndTheCloseBoxApplyNothing) {
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Cancel");
    // The values are compared as a whole afterwards, so a field that leaks through is caught even
    // if no line here names it.
    const HXSettings before = owner_->settings.settings();
    open();
    general<QLineEdit>(1016)->setText("9100");
    general<QLineEdit>(1017)->setText(QString::fromStdString(dir_.file("other")));
    general<QLineEdit>(1019)->setText("application/pdf");
    click(general<QCheckBox>(1020));
    click(general<QCheckBox>(1043));
    click(updatePage<QRadioButton>(1002));
    // Both ways out must behave alike: closing the window directly, and the Cancel button,
    // ctl1058.
    if (closeBox)
      dialog_->close();
    else
      click(dialog_->findChild<QPushButton*>(QStringLiteral("ctl1058")));
    EXPECT_TRUE(closed());
    EXPECT_EQ(owner_->settings.settings(), before);
    EXPECT_FALSE(fs::exists(settingsPath()));
    EXPECT_FALSE(fs::exists(entryPath()));
    EXPECT_EQ(owner_->restarts, 0);
    EXPECT_TRUE(owner_->autostartCalls.empty());
    EXPECT_EQ(owner_->server.serverPort(), 8868);
  }
}

TEST_F(SettingsWindowTest, CheckForUpdatesStartsTheUpdaterAtOnce) {
  open();
  click(updatePage<QPushButton>(1000));
  EXPECT_EQ(owner_->updaterLaunches, 1);
  EXPECT_FALSE(closed());
  // The launch does not pass through OK, so the window stays open and nothing is saved.
  EXPECT_FALSE(fs::exists(settingsPath()));
}

// A build whose updates come from the package manager says so on the page
// and offers nothing to choose; OK keeps the stored choice.
TEST_F(SettingsWindowTest, APackageManagerBuildSaysWhereUpdatesComeFrom) {
  // This is set before open(), so the answer is in place whenever the window asks for it.
  owner_->packaged = true;
  owner_->settings.update([](HXSettings& values) { values.updateTypeFlag = 2; });
  open();
  EXPECT_EQ(updatePage<QLabel>(1067)->text().toStdString(), kPackageManagerUpdates);
  for (int id : {1000, 1001, 1002, 1031, 1062}) EXPECT_FALSE(updatePage<QWidget>(id)->isEnabled()) << id;
  // A disabled button ignores the click, so the count stays at zero.
  click(updatePage<QPushButton>(1000));
  EXPECT_EQ(owner_->updaterLaunches, 0);
  pressOk();
  EXPECT_TRUE(closed());
  // The disabled controls must not be read as a choice of manual, which would turn the 2 into 0.
  EXPECT_EQ(stored().updateTypeFlag, 2);
}

TEST_F(SettingsWindowTest, BrowseRevealAndTheLinks) {
  open();
  auto* folder = general<QLineEdit>(1017);
  // Browse: the chosen folder goes into the field; a cancelled picker
  // leaves it.
  prompts_.chosenFolder = QString::fromStdString(dir_.file("other"));
  click(general<QPushButton>(1000));
  EXPECT_EQ(prompts_.pickerTitles, std::vector<std::string>{"Select folder"});
  // The picker starts in the folder the field shows, here still the stored one.
  EXPECT_EQ(prompts_.pickerStarts, std::vector<std::string>{dir_.file("work")});
  EXPECT_EQ(folder->text().toStdString(), dir_.file("other"));
  prompts_.chosenFolder.clear();
  click(general<QPushButton>(1000));
  EXPECT_EQ(folder->text().toStdString(), dir_.file("other"));

  // Reveal opens the stored folder, not the field's.
  click(general<QPushButton>(1023));
  EXPECT_EQ(opener_.files, std::vector<std::string>{dir_.file("work")});

  click(general<QPushButton>(1069));
  click(general<QPushButton>(1022));
  // The order is that of the two clicks, help first. The extra parentheses keep the preprocessor
  // from splitting the macro argument at the comma inside the braces.
  EXPECT_EQ(opener_.links, (std::vector<std::string>{HALCYRA_SETTINGS_HELP_URL, HALCYRA_FIREWALL_GUIDE_URL}));
  EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(SettingsWindowTest, OpenFirewallStartsTheToolOrShowsTheCommands) {
  owner_->settings.update([](HXSettings& values) { values.portNumber = 9100; });
  open();
  general<QLineEdit>(1016)->setText("9200");  // not stored yet: the stored port counts
  auto* button = general<QPushButton>(1021);

  prompts_.tool = "/usr/bin/gufw";
  click(button);
  EXPECT_EQ(prompts_.started, std::vector<std::string>{"/usr/bin/gufw"});
  EXPECT_TRUE(prompts_.messages.empty());

  // The tool is still found but now fails to start, which gives an error message and not the list
  // of commands.
  prompts_.startWorks = false;
  click(button);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, "The firewall tool cannot be opened.");

  prompts_.messages.clear();
  prompts_.tool.clear();
  click(button);
  // The count is still two, from the successful start and the failed one. Without a tool no start
  // is tried.
  EXPECT_EQ(prompts_.started.size(), 2u);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  const std::string& text = prompts_.messages[0].text;
  EXPECT_EQ(prompts_.messages[0].icon, QMessageBox::Information);
  // The commands cover both ufw and firewalld, since the window does not rely on one of them. Each
  // set opens the stored TCP port and mDNS.
  for (const char* command :
       {"sudo ufw allow 9100/tcp", "sudo ufw allow 5353/udp", "sudo firewall-cmd --permanent --add-port=9100/tcp",
        "sudo firewall-cmd --permanent --add-service=mdns", "sudo firewall-cmd --reload"})
    EXPECT_NE(text.find(command), std::string::npos) << command;
  EXPECT_EQ(text.find("9200"), std::string::npos);
}

// Tab goes round every control of the General page, the page selector
// and the buttons, and each shows that it has the focus: it looks
// different focused and not.
TEST_F(SettingsWindowTest, TabReachesEveryControlAndShowsItsFocus) {
  open();
  dialog_->activateWindow();
  // Without an active window there is no focus widget, and the loop would fail on its first step.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_));
  std::vector<QWidget*> reached;
  // The round ends at the first control seen before. The limit of 40 only keeps the loop finite if
  // the focus never returns to one.
  for (int tab = 0; tab < 40; ++tab) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    if (std::find(reached.begin(), reached.end(), focused) != reached.end()) break;
    reached.push_back(focused);
    // The picture is taken while the control has the focus and compared with one taken after Tab
    // has moved on. Equal pictures mean that a keyboard user cannot see where the focus is.
    const QImage withFocus = focused->grab().toImage();
    QTest::keyClick(focused, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), focused) << "Tab stayed on " << focused->objectName().toStdString();
    EXPECT_NE(focused->grab().toImage(), withFocus)
        << focused->metaObject()->className() << " " << focused->objectName().toStdString()
        << " does not show its focus";
  }
  auto wasReached = [&](QWidget* w) { return std::find(reached.begin(), reached.end(), w) != reached.end(); };
  EXPECT_TRUE(wasReached(dialog_->findChild<CListBoxEx*>())) << "the page selector";
  for (int id : {1069, 1057, 1058})
    EXPECT_TRUE(wasReached(dialog_->findChild<QWidget*>(QStringLiteral("ctl%1").arg(id)))) << id;
}

TEST_F(SettingsWindowTest, OneWindowAtATime) {
  // This window lives in its own slot and not in dialog_, so TearDown does not delete it and the
  // test must do so itself.
  QPointer<HXSettingsDialog> slot;
  HXSettingsDialog* first = HXSettingsDialog::showOrFocus(slot, *owner_);
  EXPECT_EQ(HXSettingsDialog::showOrFocus(slot, *owner_), first);
  EXPECT_TRUE(first->isVisible());
  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(slot.isNull());
  HXSettingsDialog* second = HXSettingsDialog::showOrFocus(slot, *owner_);
  // The new window is not compared with the first, because the freed memory may be used again and
  // give the same address.
  ASSERT_NE(second, nullptr);
  delete second;
}

TEST_F(SettingsWindowTest, TheDesktopsMessageBoxShowsTheTitleIconAndText) {
  // Null brings back the real prompts in place of the recorder, so a true message box appears.
  setDesktopPrompts(nullptr);
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The message call blocks until the box is answered, so the timer has to be set before it. It
  // fires inside the box's own event loop, copies what is shown and presses OK. Without that click
  // the call would not return.
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  desktopPrompts().message(nullptr, QMessageBox::Warning, QStringLiteral("Halcyra"), QString::fromUtf8(kPortMessage));
  EXPECT_EQ(title.toStdString(), "Halcyra");
  EXPECT_EQ(text.toStdString(), kPortMessage);
  EXPECT_EQ(icon, QMessageBox::Warning);
}

}  // namespace
