// The main window on the offscreen platform, with a real printer host and
// server behind it: its files in a temporary HALCYRA_HOME, avahi-daemon
// and cupsd of the test services, raw IPP requests as the client.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <cmath>
#include <map>
#include <QClipboard>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "app/desktop/desktop-open.h"
#include "app/desktop/halcyra-app.h"
#include "app/desktop/links.h"
#include "app/desktop/halcyra-dlg.h"
#include "app/desktop/job-page.h"
#include "app/desktop/settings-dialog.h"
#include "app/desktop/printer-list.h"
#include "app/desktop/tray-icon.h"
#include "app/desktop/update-launch.h"
#include "app/desktop/vertical-skin-list-ctrl.h"
#include "base/update-source.h"
#include "diagnostics/diagnostics.h"
#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "platform/files/paths.h"
#include "platform/dnssd/dnssd-binding.h"
#include "skin/fit-label.h"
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

// Links are recorded, never opened.
class RecordingOpener : public HXDesktopOpener {
 public:
  bool openLink(const QString& link) override {
    links.push_back(link);
    return true;
  }
  bool showInFolder(const QString& path) override {
    shown.push_back(path);
    return true;
  }
  std::vector<QString> links, shown;
};

// Answers every message box as it opens, remembering its text.
class MessageBoxes : public QObject {
 public:
  MessageBoxes() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts.push_back(box->text());
        titles.push_back(box->windowTitle());
        icons.push_back(box->icon());
        box->accept();
      }
    });
    timer_.start(20);
  }
  std::vector<QString> texts, titles;
  std::vector<QMessageBox::Icon> icons;

 private:
  QTimer timer_;
};

template <typename T = QWidget>
T* control(const QWidget& window, int id) {
  return window.findChild<T*>(QStringLiteral("ctl%1").arg(id));
}

QString textOf(const QWidget& window, int id) { return control<QLabel>(window, id)->text(); }

bool waitFor(const std::function<bool()>& condition, int ms = 20000) { return QTest::qWaitFor(condition, ms); }

class DesktopWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
    port_ = testutil::free_port();
    testutil::write_settings(home_.path(), port_);
    ASSERT_TRUE(dnssd_binding_load(dnssdLibrary_));
    setDesktopOpener(&opener_);
    // The offscreen platform has no tray; these windows behave as under one.
    HXTrayIcon::decideTrayAvailable(true);
  }
  void TearDown() override {
    setDesktopOpener(nullptr);
    HXTrayIcon::decideTrayAvailable(std::nullopt);
  }

  // Two Save in Folder printers in the printer list file.
  void writePrinterList() {
    HXPrinterHost host;
    for (const char* name : {"one", "two"}) {
      std::filesystem::create_directories(home_.file(name));
      PrinterInfo added = host.addSaveInFolderPrinter(home_.file(name));
      names_.push_back(added.name);
      resources_.push_back(host.findPrinterItem(added.name)->printerResourceURL);
    }
    ASSERT_TRUE(writePrinterListFile(home_.file("Configuration/PrinterList.xml"), host.printerItems(),
                                     host.printerInfos()));
  }

  const char* dnssdLibrary_ = HALCYRA_DNSSD_LIBRARY;
  TempDir home_;
  testutil::ScopedEnv homeEnv_{"HALCYRA_HOME", home_.path()};
  int port_ = 0;
  RecordingOpener opener_;
  MessageBoxes boxes_;
  std::vector<std::string> names_, resources_;
};

bool running(const CHalcyraDlg& dlg) { return dlg.serverState() == 1; }

// From start-up to Running, then the switch: Stopping, Stopped, Starting,
// Running again; each change on the status line in that order.
TEST_F(DesktopWindow, SwitchGoesThroughEachDisplayState) {
  writePrinterList();
  CHalcyraDlg dlg;
  QSignalSpy status(&dlg, &CHalcyraDlg::statusTextChanged);
  EXPECT_EQ(textOf(dlg, 1029), "Starting...");
  EXPECT_EQ(textOf(dlg, 1051), "Server is starting up");
  EXPECT_EQ(dlg.serverState(), 2);
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  EXPECT_EQ(textOf(dlg, 1029), "Running...");
  EXPECT_EQ(textOf(dlg, 1051), "");
  EXPECT_EQ(dlg.statusIndicator(), 1);
  EXPECT_EQ(dlg.printerList()->topLevelItemCount(), 2);
  EXPECT_TRUE(control(dlg, 1024)->isVisible() || !dlg.isVisible());
  EXPECT_TRUE(control(dlg, 1025)->isHidden());

  control<CPngButton>(dlg, 1024)->click();
  ASSERT_TRUE(waitFor([&] { return dlg.serverState() == 0; }));
  EXPECT_EQ(textOf(dlg, 1051), "Server has been shut down");
  EXPECT_EQ(dlg.statusIndicator(), 2);
  EXPECT_TRUE(control(dlg, 1024)->isHidden());
  EXPECT_FALSE(control(dlg, 1025)->isHidden());
  EXPECT_FALSE(dlg.session()->host().server().isPublished(names_[0]));

  control<CPngButton>(dlg, 1025)->click();
  EXPECT_EQ(textOf(dlg, 1051), "Server is starting up");
  EXPECT_FALSE(control(dlg, 1025)->isEnabled());
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  EXPECT_TRUE(waitFor([&] { return dlg.session()->host().server().isPublished(names_[0]); }));
  std::vector<QString> seen;
  for (const auto& signal : status) seen.push_back(signal.at(0).toString());
  EXPECT_EQ(seen, (std::vector<QString>{"Running...", "Stopping...", "Stopped", "Starting...", "Running..."}));
  EXPECT_TRUE(boxes_.texts.empty());
}

// The tray toggle only beeps while a start or stop is under way; 1024
// pressed while starting beeps and stops all the same.
TEST_F(DesktopWindow, BusySwitchBeeps) {
  CHalcyraDlg dlg;
  ASSERT_EQ(dlg.serverState(), 2);
  dlg.onTrayCommand(kCmdToggleServer);
  EXPECT_EQ(dlg.beepCount(), 1);
  EXPECT_EQ(dlg.serverState(), 2);
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  dlg.onTrayCommand(kCmdToggleServer);  // running: stops
  EXPECT_EQ(dlg.beepCount(), 1);
  ASSERT_TRUE(waitFor([&] { return dlg.serverState() == 0; }));
  dlg.onTrayCommand(kCmdToggleServer);  // stopped: starts
  EXPECT_EQ(dlg.serverState(), 2);
  dlg.onTrayCommand(kCmdToggleServer);  // starting: a beep
  EXPECT_EQ(dlg.beepCount(), 2);
  control<CPngButton>(dlg, 1024)->click();  // hidden, but pressed while starting
  EXPECT_EQ(dlg.beepCount(), 3);
  EXPECT_TRUE(waitFor([&] { return dlg.serverState() == 0 && textOf(dlg, 1029) == "Stopped"; }));
}

// With the stand-in DNS-SD library, whose registrations a test can fail.
class DesktopWindowFakeDnssd : public DesktopWindow {
 protected:
  DesktopWindowFakeDnssd() { dnssdLibrary_ = HALCYRA_FAKE_DNSSD; }
};

// A start from the switch whose printers cannot be announced again shows
// Failed, with its message box; the switch then starts it afresh.
TEST_F(DesktopWindowFakeDnssd, FailedReRegistrationShowsFailed) {
  writePrinterList();
  CHalcyraDlg dlg;
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  control<CPngButton>(dlg, 1024)->click();
  ASSERT_TRUE(waitFor([&] { return dlg.serverState() == 0; }));
  testutil::fake_dnssd_fail_connections(1);
  control<CPngButton>(dlg, 1025)->click();
  ASSERT_TRUE(waitFor([&] { return textOf(dlg, 1029) == "Failed to start"; }));
  EXPECT_EQ(dlg.serverState(), 0);
  EXPECT_EQ(dlg.statusIndicator(), 2);
  EXPECT_FALSE(control(dlg, 1025)->isHidden());
  EXPECT_TRUE(waitFor([&] { return !boxes_.texts.empty(); }));
  EXPECT_EQ(boxes_.texts, std::vector<QString>{"Failed to start printer server!"});

  testutil::fake_dnssd_fail_connections(0);
  control<CPngButton>(dlg, 1025)->click();
  EXPECT_TRUE(waitFor([&] { return running(dlg) && textOf(dlg, 1029) == "Running..."; }));
}

// A Print-Job whose chunked body stays open after its first chunk: the
// job is being received until the last chunk is sent.
class OpenUpload {
 public:
  OpenUpload(int port, const std::string& resource) : fd_(testutil::connect_loopback(port)) {
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/" + resource;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "upload");
    const std::string ipp = testutil::encode_ipp(request);
    ippDelete(request);
    send("POST /" + resource + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" + chunk(ipp) + chunk("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
  }
  ~OpenUpload() { close(fd_); }
  void finish() {
    send(chunk("1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n") + "0\r\n\r\n");
  }

 private:
  static std::string chunk(const std::string& data) {
    char size[16];
    snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return size + data + "\r\n";
  }
  void send(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  int fd_;
};

// Two jobs received at once: "Receiving..." comes once and stays, and the
// tray icon blinks, until the second has been received.
TEST_F(DesktopWindow, TwoJobsAtOnceReceiveUntilBothEnd) {
  writePrinterList();
  CHalcyraDlg dlg;
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  QSignalSpy activity(&dlg, &CHalcyraDlg::activityChanged);
  OpenUpload first(port_, resources_[0]);
  OpenUpload second(port_, resources_[1]);
  ASSERT_TRUE(waitFor([&] { return dlg.receivingCount() == 2; }));
  EXPECT_EQ(textOf(dlg, 1051), "Receiving...");
  EXPECT_TRUE(dlg.trayIcon()->isBlinking());
  first.finish();
  ASSERT_TRUE(waitFor([&] { return dlg.receivingCount() == 1; }));
  EXPECT_EQ(textOf(dlg, 1051), "Receiving...");
  EXPECT_TRUE(dlg.trayIcon()->isBlinking());
  second.finish();
  ASSERT_TRUE(waitFor([&] { return dlg.receivingCount() == 0; }));
  EXPECT_EQ(textOf(dlg, 1051), "");
  EXPECT_FALSE(dlg.trayIcon()->isBlinking());
  EXPECT_EQ(dlg.trayIcon()->currentIconId(), HXTrayIcon::kIconId);
  EXPECT_EQ(dlg.beepCount(), 2);
  std::vector<QString> lines;
  for (const auto& signal : activity) lines.push_back(signal.at(0).toString());
  EXPECT_EQ(lines, (std::vector<QString>{"Receiving...", ""}));
  // Both jobs were recorded in the history, as the headless program does.
  EXPECT_TRUE(waitFor([&] { return dlg.session()->history().jobHistory().size() == 2; }));
}

TEST_F(DesktopWindow, PageSelectorsSwitchBetweenPrintersAndJobs) {
  CHalcyraDlg dlg;
  dlg.show();
  const std::vector<int> printerPage = {1028, 1022, 32790, 1010}, jobPage = {1027, 1008};
  auto expectPage = [&](bool printers) {
    for (int id : printerPage) EXPECT_EQ(control(dlg, id)->isVisible(), printers) << id;
    for (int id : jobPage) EXPECT_EQ(control(dlg, id)->isVisible(), !printers) << id;
  };
  expectPage(true);
  control<CPngButton>(dlg, 1028)->click();
  expectPage(false);
  control<CPngButton>(dlg, 1027)->click();
  expectPage(true);

  // From the keyboard: Space on the selector turns the page, and the focus
  // stays on the selector now in its place (not on the next control, which
  // the next Space would press).
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  for (int tab = 0; tab < 20 && QApplication::focusWidget() != control(dlg, 1028); ++tab)
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), control(dlg, 1028)) << "Tab never reached the page selector";
  for (int id : {1027, 1028}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    expectPage(id == 1028);
    EXPECT_EQ(QApplication::focusWidget(), control(dlg, id));
  }
}

// "-autorun" keeps the window hidden and off-screen; "Show Window" shows it
// centred.  Closing hides it with the balloon the first time only, and
// again after a wake-up.
TEST_F(DesktopWindow, AutorunShowWindowAndTheBalloon) {
  HXDlgOptions options;
  options.autorun = true;
  CHalcyraDlg dlg(options);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_LT(dlg.frameGeometry().top(), -20);
  EXPECT_LT(dlg.frameGeometry().left(), 0);
  dlg.onTrayCommand(kCmdShowWindow);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.frameGeometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
  EXPECT_EQ(dlg.size(), QSize(780, 580));

  struct Step {
    const char* what;
    std::function<void()> act;
    int balloons;
  };
  const std::vector<Step> steps = {
      {"close", [&] { dlg.close(); }, 1},
      {"show, minimise", [&] { dlg.showWindowFromTray(); dlg.setWindowState(Qt::WindowMinimized); }, 1},
      {"wake-up, close", [&] { dlg.wakeUp(); dlg.close(); }, 2},
      {"show, close", [&] { dlg.showWindowFromTray(); dlg.close(); }, 2},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_FALSE(dlg.isVisible()) << step.what;
    EXPECT_EQ(dlg.balloonCount(), step.balloons) << step.what;
  }
  // Escape does nothing.
  dlg.showWindowFromTray();
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_TRUE(dlg.isVisible());
}

TEST(DesktopProgram, OnlyTheExactAutorunArgumentStartsHidden) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},          {{"-autorun"}, true},  {{"x", "-autorun"}, true}, {{"-Autorun"}, false},
      {{"--autorun"}, false}, {{"/autorun"}, false}, {{"-autorun "}, false},
  };
  for (const auto& [args, hidden] : cases)
    EXPECT_EQ(CHalcyraApp::startsHidden(args), hidden) << (args.empty() ? "" : args.back());
}

// Quit writes the printer list, the history and the settings, and removes
// the tray icon; the links and the log go to the desktop's opener.
TEST_F(DesktopWindow, QuitWritesTheThreeFiles) {
  // The log of an earlier version, named after Windows, is kept as the
  // previous run's log.
  testutil::write_file(home_.file("HalcyraForWindows.log"), "an earlier run\n");
  CHalcyraDlg dlg;
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  EXPECT_FALSE(std::filesystem::exists(home_.file("HalcyraForWindows.log")));
  EXPECT_EQ(read_file(home_.file("Halcyra.log")).find("an earlier run"), std::string::npos);
  EXPECT_EQ(read_file(home_.file("Halcyra.log.1")), "an earlier run\n");
  ASSERT_EQ(dlg.serveControlRequest({"printers", "add-open-on-pc"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return dlg.printerList()->topLevelItemCount() == 1; }));
  EXPECT_EQ(dlg.printerList()->printerName(0), "Open on PC");
  EXPECT_EQ(dlg.printerList()->rowKind(0), OpenOnPc);

  dlg.onTrayCommand(kCmdOpenLog);
  EXPECT_EQ(opener_.shown, std::vector<QString>{QString::fromStdString(home_.file("Halcyra.log"))});
  dlg.onTrayCommand(kCmdTechnicalSupport);
  ASSERT_EQ(opener_.links.size(), 1u);
  std::filesystem::remove(home_.file("Configuration/Settings.xml"));
  dlg.onTrayCommand(kCmdQuit);
  EXPECT_TRUE(dlg.hasQuit());
  EXPECT_FALSE(dlg.trayIcon()->isVisible());
  EXPECT_NE(read_file(home_.file("Configuration/PrinterList.xml")).find("Open on PC"), std::string::npos);
  EXPECT_NE(read_file(home_.file("Configuration/PrinterJob.xml")).find("<printjobs"), std::string::npos);
  EXPECT_NE(read_file(home_.file("Configuration/Settings.xml")).find("<portNumber>" + std::to_string(port_)),
            std::string::npos);
  const std::string log = read_file(home_.file("Halcyra.log"));
  for (const char* line :
       {"Hello, Halcyra!", "The previous log ", "dpiScale = 1.00", "App Version: Halcyra 2.8.3.0"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// With CUPS out of reach, the host's notice is a message box with the
// error icon, shown on the window's thread also when another thread
// enumerated the printers.
TEST_F(DesktopWindow, CupsNotRunningIsToldInAMessageBox) {
  testutil::ScopedEnv cups("CUPS_SERVER", home_.file("no-cupsd.sock").c_str());
  cupsSetServer(nullptr);  // read again from the environment
  CHalcyraDlg dlg;
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  const QString title = QString::fromUtf8(HXSystemPrinters::kSpoolerNotRunningCaption);
  const QString text = QString::fromUtf8(HXSystemPrinters::kSpoolerNotRunningText);
  // The first start looks for the computer's printers, and tells it.
  ASSERT_TRUE(waitFor([&] { return boxes_.texts.size() == 1; })) << read_file(home_.file("Halcyra.log"));
  EXPECT_FALSE(dlg.session()->host().loadSystemPrinters());
  EXPECT_EQ(boxes_.texts.size(), 2u);
  std::thread other([&] { dlg.session()->host().loadSystemPrinters(); });
  other.join();
  ASSERT_TRUE(waitFor([&] { return boxes_.texts.size() == 3; }));
  EXPECT_EQ(boxes_.texts, std::vector<QString>(3, text));
  EXPECT_EQ(boxes_.titles, std::vector<QString>(3, title));
  EXPECT_EQ(boxes_.icons, std::vector<QMessageBox::Icon>(3, QMessageBox::Critical));
  cupsSetServer(nullptr);
}

// A build whose updates come from the package manager says so when the
// tray's "Check for Updates" is chosen, and starts no updater.
TEST_F(DesktopWindow, CheckForUpdatesSaysWhereUpdatesComeFrom) {
  if (!updatesFromPackageManager()) GTEST_SKIP() << "this build checks for updates itself";
  CHalcyraDlg dlg;
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  dlg.onTrayCommand(kCmdCheckForUpdates);
  ASSERT_TRUE(waitFor([&] { return boxes_.texts.size() == 1; }));
  EXPECT_EQ(boxes_.texts[0], QString::fromUtf8(kPackageManagerUpdates));
  EXPECT_EQ(boxes_.icons[0], QMessageBox::Information);
  EXPECT_NE(read_file(home_.file("Halcyra.log")).find("updates come from the package manager"), std::string::npos);
}

// The first run lists every CUPS printer, ticked, as a computer printer
// that is idle.
TEST_F(DesktopWindow, FirstRunListsEveryCupsPrinterTicked) {
  testutil::write_settings(home_.path(), port_, 1);
  std::vector<QString> queues;
  for (const std::string& queue : testutil::cups_queue_names()) queues.push_back(QString::fromStdString(queue));
  ASSERT_FALSE(queues.empty());
  CHalcyraDlg dlg;
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  CPrinterListCtrl* list = dlg.printerList();
  std::vector<QString> rows;
  for (int row = 0; row < list->topLevelItemCount(); row++) {
    rows.push_back(list->printerName(row));
    EXPECT_TRUE(list->isChecked(row)) << row;
    EXPECT_EQ(list->rowKind(row), WindowsPrinter) << row;
    EXPECT_EQ(list->topLevelItem(row)->text(1), list->printerName(row) + "0");
  }
  std::sort(rows.begin(), rows.end());
  std::sort(queues.begin(), queues.end());
  EXPECT_EQ(rows, queues);
  EXPECT_TRUE(control(dlg, 1025)->isEnabled() && control(dlg, 32790)->isEnabled());
  EXPECT_EQ(dlg.session()->settings().settings().isAppInitializingAfterInstall, 0);
}

TEST(PrinterRows, StateWordsAndPictures) {
  const std::vector<std::tuple<int, const char*, const char*>> cases = {
      {0, "Idle", "STATUS_GREEN"}, {1, "Printing", "STATUS_YELLOW"}, {2, "offline", "STATUS_RED"},
      {7, "offline", "STATUS_RED"},
  };
  for (const auto& [state, word, picture] : cases) {
    EXPECT_EQ(CPrinterListCtrl::stateWord(state), word);
    EXPECT_EQ(CPrinterListCtrl::statePicture(state), picture);
  }
  EXPECT_EQ(CPrinterListCtrl::nameText({"Office", "Office", 12, 1}), "Office2");
}

// Each way the DNS-SD service can be missing: its log line, the failure
// page alone, nothing started, and a Quit that writes no file.  The button
// runs the command that helps through pkexec and quits.
TEST_F(DesktopWindow, DnssdFailurePages) {
  TempDir buses;
  pid_t empty = testutil::start_private_bus(buses, "empty", false);
  pid_t broken = testutil::start_private_bus(buses, "broken", true);
  ASSERT_GT(empty, 0);
  ASSERT_GT(broken, 0);
  // Stand-ins for pkexec and the tools it runs, first on PATH.
  const std::string bin = home_.file("bin"), record = home_.file("pkexec.txt");
  std::filesystem::create_directories(bin);
  testutil::write_file(bin + "/pkexec", "#!/bin/sh\necho \"$*\" >> " + record + "\n");
  for (const char* tool : {"apt-get", "systemctl"}) testutil::write_file(bin + "/" + tool, "#!/bin/sh\n");
  for (const auto& entry : std::filesystem::directory_iterator(bin))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all);
  testutil::ScopedEnv path("PATH", bin + ":" + testutil::env("PATH"));
  struct Case {
    std::string bus;
    const char* logLine;
    const char* button;
    const char* command;
  };
  const std::vector<Case> cases = {
      {"unix:path=" + buses.file("none"), "Failed to connect to the system D-Bus!", "Install Avahi",
       "apt-get install -y avahi-daemon"},
      {"unix:path=" + buses.file("empty"), "Avahi (avahi-daemon) was not found on the system bus!", "Install Avahi",
       "apt-get install -y avahi-daemon"},
      {"unix:path=" + buses.file("broken"), "Avahi (avahi-daemon) could not be started!", "Start Avahi",
       "systemctl start avahi-daemon"},
  };
  const std::string settings = read_file(home_.file("Configuration/Settings.xml"));
  for (const auto& c : cases) {
    std::filesystem::remove(record);
    testutil::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", c.bus);
    CHalcyraDlg dlg;
    dlg.show();
    EXPECT_TRUE(dlg.dnssdFailed()) << c.logLine;
    EXPECT_NE(read_file(home_.file("Halcyra.log")).find(c.logLine), std::string::npos) << c.logLine;
    for (int id : {1024, 1025, 1028, 1027, 32790, 1064, 1010, 1022, 1008, 1036})
      EXPECT_FALSE(control(dlg, id)->isVisible()) << c.logLine << " " << id;
    for (int id : {1035, 1037, 1063}) EXPECT_TRUE(control(dlg, id)->isVisible()) << c.logLine << " " << id;
    EXPECT_EQ(control<QPushButton>(dlg, 1035)->text(), c.button);
    EXPECT_EQ(dlg.focusWidget(), control(dlg, 1035)) << "the keyboard starts elsewhere than on the page's action";
    // The explanation can be selected; the command sits on a line of its
    // own, which "Copy" puts on the clipboard; the tray greys what cannot run.
    EXPECT_TRUE(control<QLabel>(dlg, 1037)->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(control<QLineEdit>(dlg, 1038)->text().toStdString(), std::string("sudo ") + c.command);
    control<QPushButton>(dlg, 1039)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), std::string("sudo ") + c.command);
    std::unique_ptr<CSkinMenu> trayMenu = dlg.trayIcon()->buildMenu();
    for (int id : {kCmdToggleServer, kCmdSettings}) EXPECT_FALSE(trayMenu->item(id)->isEnabled()) << id;
    EXPECT_TRUE(trayMenu->item(kCmdQuit)->isEnabled());
    EXPECT_EQ(textOf(dlg, 1063), "For more information about Avahi, please click here.");
    EXPECT_NE(textOf(dlg, 1037).indexOf("Avahi"), -1);
    EXPECT_FALSE(dlg.session()->host().server().isRunning());
    EXPECT_EQ(dlg.serveControlRequest({"printers", "list"}).status, 1);
    // The vendor's page opens from the link line's area, only on this page.
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(500, 440));
    ASSERT_FALSE(opener_.links.empty());
    EXPECT_EQ(opener_.links.back(), HALCYRA_DNSSD_VENDOR_URL);

    control<QPushButton>(dlg, 1035)->click();
    EXPECT_TRUE(dlg.hasQuit());
    EXPECT_TRUE(waitFor([&] { return read_file(record) == std::string(c.command) + "\n"; }, 5000)) << read_file(record);
    EXPECT_FALSE(std::filesystem::exists(home_.file("Configuration/PrinterList.xml")));
    EXPECT_FALSE(std::filesystem::exists(home_.file("Configuration/PrinterJob.xml")));
    EXPECT_EQ(read_file(home_.file("Configuration/Settings.xml")), settings);
  }
  kill(empty, SIGTERM);
  kill(broken, SIGTERM);
}

// The window's texts where this desktop's fonts put them: the help line
// ends before the list that would cover the rest of it, the settings
// button's caption shows on its white picture, and the failure page's
// explanation ends above its button.
TEST_F(DesktopWindow, TextsStayClearOfOtherControls) {
  {
    CHalcyraDlg dlg;
    QLabel* help = control<QLabel>(dlg, 1069);
    EXPECT_LT(help->geometry().right(), dlg.printerList()->geometry().left() - 1) << help->geometry().right();
    EXPECT_LE(QFontMetrics(help->font()).horizontalAdvance(help->text()), help->width());

    const QImage advanced = control(dlg, 1064)->grab().toImage();
    int dark = 0;
    for (int y = 0; y < advanced.height(); y++)
      for (int x = advanced.width() / 3; x < advanced.width(); x++) dark += advanced.pixelColor(x, y).lightness() < 128;
    EXPECT_GT(dark, 20) << "the caption \"Advanced\" does not show";
  }
  TempDir buses;
  testutil::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + buses.file("none"));
  CHalcyraDlg dlg;
  ASSERT_TRUE(dlg.dnssdFailed());
  QLabel* explanation = control<QLabel>(dlg, 1037);
  const QRect text = QFontMetrics(explanation->font())
                         .boundingRect(explanation->geometry(), int(explanation->alignment()) | Qt::TextWordWrap,
                                       explanation->text());
  EXPECT_LT(text.bottom(), control(dlg, 1035)->geometry().top()) << text.bottom();
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text drawn in `part` of a shot: its commonest colour
// is the background, the pixel furthest from it the text's colour; 0 when
// the part holds no ink at all.
double renderedContrast(const QImage& shot, const QRect& part) {
  std::map<QRgb, int> counts;
  const QRect inside = part.intersected(shot.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) counts[shot.pixel(x, y)]++;
  if (counts.size() < 2) return 0;
  const QColor background(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                          })->first);
  double best = 0;
  for (const auto& [rgb, n] : counts) best = std::max(best, contrast(QColor(rgb), background));
  return best;
}

// Every text the main window, its two lists (plain, selected and unticked
// rows) and the settings window draw reads at 4.5:1 at least, measured on
// the rendered pixels.
TEST_F(DesktopWindow, TextContrastOnTheRenderedPixels) {
  writePrinterList();
  CHalcyraDlg dlg;
  dlg.show();
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  std::vector<std::pair<std::string, double>> measured;
  const QImage window = dlg.grab().toImage();
  for (QLabel* label : dlg.findChildren<QLabel*>())
    if (label->isVisible() && !label->text().isEmpty())
      measured.emplace_back(label->objectName().toStdString() + " " + label->text().toStdString(),
                            renderedContrast(window, label->geometry()));

  CPrinterListCtrl* printers = dlg.printerList();
  printers->topLevelItem(0)->setSelected(true);
  printers->setChecked(1, false);  // drawn as not shared, without telling the host
  const QImage list = printers->viewport()->grab().toImage();
  for (int row : {0, 1}) {
    const QRect cell = printers->visualItemRect(printers->topLevelItem(row));
    const int nameLeft = printers->columnWidth(0);
    const std::string which = row == 0 ? "selected" : "not shared";
    measured.emplace_back("printer name, " + which,
                          renderedContrast(list, QRect(nameLeft, cell.top(), 200, cell.height() / 2)));
    measured.emplace_back("printer state, " + which,
                          renderedContrast(list, QRect(nameLeft + 24, cell.center().y() + 2, 120, cell.height() / 2 - 2)));
  }

  VerticalCSkinListCtrl* jobs = dlg.jobPage()->list();
  JobRecord done{}, left{};
  done.printfilename = "letter.pdf";
  done.printertype = 2;
  done.printName = "Office";
  done.printtime = "2024-01-02 10:00";
  done.printid = "1";
  left = done;
  left.printertype = 0;
  left.printid = "2";
  jobs->insertRow(HXJobPage::rowTexts(done), HXJobPage::kIconPdf);
  jobs->insertRow(HXJobPage::rowTexts(left), HXJobPage::kIconPdf);
  jobs->topLevelItem(1)->setSelected(true);
  dlg.showJobPage();
  const QImage jobShot = jobs->viewport()->grab().toImage();
  for (int row : {0, 1}) {
    const QRect cell = jobs->visualItemRect(jobs->topLevelItem(row));
    const int left0 = jobs->columnWidth(0);
    const std::string which = row == 0 ? "black name" : "grey name, selected";
    measured.emplace_back("job " + which, renderedContrast(jobShot, QRect(left0, cell.top(), 150, cell.height() / 2)));
    measured.emplace_back("job printer and time, " + which,
                          renderedContrast(jobShot, QRect(left0, cell.center().y() + 2, 200, cell.height() / 2 - 2)));
  }

  control<CPngButton>(dlg, 1064)->click();
  HXSettingsDialog* settings = dlg.settingsDialog();
  ASSERT_NE(settings, nullptr);
  settings->show();
  const QImage settingsShot = settings->grab().toImage();
  for (QLabel* label : settings->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const QRect place(label->mapTo(settings, QPoint(0, 0)), label->size());
    measured.emplace_back("settings: " + label->text().toStdString(), renderedContrast(settingsShot, place));
  }
  settings->close();
  ASSERT_GT(measured.size(), 12u);
  for (const auto& [what, ratio] : measured) EXPECT_GE(ratio, 4.5) << what;
}

// The status and the activity line keep to one line that ends before the
// list: every text they show fits, drawn smaller or elided if it must.
TEST_F(DesktopWindow, StatusTextsFitBeforeTheList) {
  CHalcyraDlg dlg;
  for (int id : {1029, 1051}) {
    auto* label = control<CFitLabel>(dlg, id);
    ASSERT_NE(label, nullptr) << id;
    EXPECT_LT(label->geometry().right(), dlg.printerList()->geometry().left()) << id;
    for (const char* text : {"Receiving...", "Server is starting up", "Server is shutting down",
                             "Server has been shut down", "Re-starting...", "Failed to start", "Running..."}) {
      label->setText(QString::fromUtf8(text));
      const QString shown = label->shownText();
      EXPECT_LE(QFontMetrics(label->shownFont()).horizontalAdvance(shown), label->contentsRect().width()) << text;
      EXPECT_TRUE(shown == text || shown.endsWith(QChar(0x2026))) << text << " -> " << shown.toStdString();
    }
  }
  // At this desktop's fonts the longest activity is drawn whole.
  auto* activity = control<CFitLabel>(dlg, 1051);
  activity->setText(QStringLiteral("Server has been shut down"));
  EXPECT_EQ(activity->shownText(), "Server has been shut down");
}

// Tab moves the focus to the picture buttons, which then show a frame in
// the focus colour; a button a click pressed does not take the focus.
TEST_F(DesktopWindow, TabShowsFocusOnPictureButtons) {
  CHalcyraDlg dlg;
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  auto* advanced = control<CPngButton>(dlg, 1064);
  auto framed = [](QWidget* button) {
    const QImage shot = button->grab().toImage();
    int count = 0;
    for (int x = 0; x < shot.width(); ++x) count += shot.pixelColor(x, 1) == CPngButton::focusColor();
    return count;
  };
  EXPECT_EQ(framed(advanced), 0);
  EXPECT_EQ(advanced->focusPolicy(), Qt::TabFocus);
  bool reached = false;
  for (int tab = 0; tab < 20 && !reached; ++tab) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key_Tab);
    reached = QApplication::focusWidget() == advanced;
  }
  ASSERT_TRUE(reached) << "Tab never reached \"Advanced\"";
  EXPECT_GT(framed(advanced), advanced->width() / 2);
}

// Without a system tray the window is never hidden: "-autorun" leaves it on
// the screen to be minimised, closing minimises it, and its own menu button
// opens the tray's commands (About, Help, Quit).
TEST_F(DesktopWindow, WithoutATrayTheWindowStaysReachable) {
  HXTrayIcon::decideTrayAvailable(false);
  HXDlgOptions options;
  options.autorun = true;
  CHalcyraDlg dlg(options);
  EXPECT_GE(dlg.frameGeometry().top(), -20) << "put off-screen";
  dlg.showMinimized();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(dlg.windowMenuButton()->isVisibleTo(&dlg));
  dlg.showNormal();
  dlg.close();
  EXPECT_TRUE(dlg.isVisible()) << "closing hid the window";
  EXPECT_TRUE(dlg.isMinimized());
  EXPECT_EQ(dlg.balloonCount(), 0);
  std::unique_ptr<CSkinMenu> menu = dlg.trayIcon()->buildMenu();
  for (int id : {kCmdAbout, kCmdQuit}) EXPECT_NE(menu->item(id), nullptr) << id;
  EXPECT_NE(read_file(log_get_path()).find("No system tray"), std::string::npos);
}

TEST(UpdateLaunch, DueByTheSettingAndTheDay) {
  // 2024-01-01 was a Monday; the 2nd a Tuesday; 2024-02-05 a Monday.
  auto day = [](int year, int month, int mday) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    t.tm_hour = 12;
    mktime(&t);
    return t;
  };
  const std::tm monday1st = day(2024, 1, 1), tuesday = day(2024, 1, 2), monday = day(2024, 2, 5),
                thursday1st = day(2024, 2, 1);
  struct Case {
    int flag;
    const std::tm* when;
    bool due;
  };
  const std::vector<Case> cases = {
      {0, &monday1st, false}, {1, &tuesday, true},      {1, &monday1st, true},  {2, &tuesday, false},
      {2, &monday, true},     {2, &thursday1st, false}, {3, &thursday1st, true}, {3, &monday, false},
      {3, &monday1st, true},  {4, &monday1st, false},   {1, nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updateCheckDue(c.flag, c.when), c.due) << c.flag << " " << (c.when ? c.when->tm_mday : -1);
  const std::vector<std::string> args = updaterArguments("0");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "2.8.3.0");
  EXPECT_EQ(args[1], executable_path());
  EXPECT_EQ(args[3], "App_Update.xml");
  EXPECT_EQ(args[4], "Halcyra");
  EXPECT_EQ(args[5], "0");
}

}  // namespace

namespace {

std::string printJobTest(const char* format, const char* name) {
  return std::string("{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                     " ATTR charset attributes-charset utf-8\n"
                     " ATTR naturalLanguage attributes-natural-language en\n"
                     " ATTR uri printer-uri $uri\n ATTR name job-name ") +
         name + "\n ATTR mimeMediaType document-format " + format + "\n FILE $filename\n STATUS successful-ok\n}\n";
}

// Jobs sent by ipptool show on the job page, newest first, with their
// document icons, and a double click opens the copy in the printer's folder.
TEST_F(DesktopWindow, JobsFromAClientShowOnTheJobPage) {
  writePrinterList();
  CHalcyraDlg dlg;
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  const std::string pdf = home_.file("letter.pdf"), jpeg = home_.file("photo.jpg");
  testutil::run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c", "showpage"});
  testutil::run({"gs", "-q", "-sDEVICE=jpeg", "-r20", "-o", jpeg, "-c", "showpage"});
  const std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/" + resources_[0];
  ASSERT_EQ(testutil::run_ipptool(uri, printJobTest("application/pdf", "letter"), {"-f", pdf}).status, 0);
  ASSERT_EQ(testutil::run_ipptool(uri, printJobTest("image/jpeg", "photo"), {"-f", jpeg}).status, 0);
  auto* list = control<VerticalCSkinListCtrl>(dlg, 1008);
  ASSERT_TRUE(waitFor([&] { return list->topLevelItemCount() == 2; }));
  const std::vector<JobRecord> history = dlg.session()->history().jobHistory();
  ASSERT_EQ(history.size(), 2u);
  for (int row = 0; row < 2; ++row) EXPECT_EQ(list->topLevelItem(row)->text(3).toStdString(), history[row].printid);
  EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "photo.jpg0");
  EXPECT_EQ(list->rowKind(0), HXJobPage::kIconJpg);
  EXPECT_EQ(list->rowKind(1), HXJobPage::kIconPdf);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "1");
  EXPECT_EQ(history[0].fullfilename, home_.file("one/photo.jpg"));
}

// Identify-Printer from a client: a tray balloon says who is looking for
// which printer; without a tray nothing is shown and the log line is all.
TEST_F(DesktopWindow, IdentifyPrinterShowsWhoIsLooking) {
  writePrinterList();
  const std::string identify =
      "{\n OPERATION Identify-Printer\n GROUP operation-attributes-tag\n"
      " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
      " ATTR uri printer-uri $uri\n ATTR name requesting-user-name \"Anna's iPhone\"\n STATUS successful-ok\n}\n";
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "with a tray" : "without a tray");
    HXTrayIcon::decideTrayAvailable(tray);
    CHalcyraDlg dlg;
    ASSERT_TRUE(waitFor([&] { return running(dlg); }));
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/" + resources_[1];
    auto r = testutil::run_ipptool(uri, identify);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = "Anna's iPhone is looking for " + names_[1];
    ASSERT_TRUE(waitFor([&] { return read_file(log_get_path()).find(text) != std::string::npos; }));
    if (tray) {
      EXPECT_TRUE(waitFor([&] { return dlg.lastBalloonText().toStdString() == text; })) << dlg.lastBalloonText().toStdString();
      EXPECT_EQ(dlg.balloonCount(), 1);
    } else {
      QTest::qWait(300);  // the notice would have arrived by now
      EXPECT_EQ(dlg.balloonCount(), 0);
      EXPECT_EQ(dlg.lastBalloonText(), "");
    }
  }
}

// "Advanced" and the tray's "Settings" show one settings window; OK with a
// new port restarts the server, which then serves and announces on it.
TEST_F(DesktopWindow, SettingsWindowRestartsTheServerOnANewPort) {
  writePrinterList();
  CHalcyraDlg dlg;
  ASSERT_TRUE(waitFor([&] { return running(dlg); }));
  control<CPngButton>(dlg, 1064)->click();
  HXSettingsDialog* settings = dlg.settingsDialog();
  ASSERT_NE(settings, nullptr);
  dlg.onTrayCommand(kCmdSettings);
  EXPECT_EQ(dlg.settingsDialog(), settings);
  EXPECT_EQ(dlg.findChildren<HXSettingsDialog*>().size(), 1);

  QSignalSpy status(&dlg, &CHalcyraDlg::statusTextChanged);
  const int newPort = testutil::free_port();
  control<QCheckBox>(*settings, 1020)->setChecked(false);
  control<QLineEdit>(*settings, 1016)->setText(QString::number(newPort));
  control<QPushButton>(*settings, 1057)->click();
  EXPECT_TRUE(waitFor([&] { return dlg.settingsDialog() == nullptr; }));
  ASSERT_TRUE(waitFor([&] { return status.size() >= 2 && running(dlg); })) << status.size();
  EXPECT_EQ(status.first().at(0).toString(), "Re-starting...");
  EXPECT_EQ(dlg.session()->host().server().serverPort(), newPort);
  EXPECT_EQ(dlg.session()->settings().settings().portNumber, newPort);
  // Avahi may still answer with the record of the old port for a moment
  // after the withdrawal; the new one must follow.
  testutil::BrowsedService found;
  EXPECT_TRUE(waitFor([&] {
    return testutil::find_service("_ipp._tcp", names_[0], &found, 1) && found.port == newPort;
  })) << found.port;
  const int fd = testutil::connect_loopback(newPort);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_NE(read_file(home_.file("Configuration/Settings.xml")).find("<portNumber>" + std::to_string(newPort)),
            std::string::npos);
}

}  // namespace
