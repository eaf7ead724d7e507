// The updater's window on the offscreen platform, against a release made by
// scripts/make-release and served on 127.0.0.1: its pages in both modes,
// their texts and pictures, the download's progress, what each failure
// says and offers (Close, Try again), Cancel during a download, the
// questions and the administrator's copy (answered by stand-in prompts), and
// another start raising the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "base/update-source.h"
#include "skin/image-ex.h"
#include "skin/picture-ex.h"
#include "tests/support/release_server.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "updater/progress-text.h"
#include "updater/update-rights.h"
#include "updater/window/update-dialog.h"
#include "updater/window/update-prompts.h"

// posix_spawn() in the last test gets this as the child's environment, so the started program sees
// the variables set there. POSIX leaves the declaration to the program.
extern char **environ;

namespace fs = std::filesystem;
using Drawn = CHalcyra_UpdateDlg::Drawn;
using testutil::read_file;
using testutil::write_file;

namespace {

// The ids visible() looks up, each as the widget named "ctl" plus the number, so 2 is "ctl2", the
// Cancel or Close button. A control missing from this set would not show up in a page's
// comparison.
const std::set<int> kControls = {1000, 1001, 1002, 1003, 1006, 1007, 1009, 1010,
                                 1011, 1014, 1016, 1018, 1019, 1020, 1021, 1022, 2};
// A name under the reserved .invalid with a label longer than the 63
// characters DNS allows: the resolver turns it down itself, without asking
// any name server, so the lookup fails without a packet leaving the machine.
const std::string kUnknownName = std::string(64, 'n') + ".invalid";
// rendered() fills with this colour and plain() compares against it, so it has to equal the
// window's own background. With any other value the picture comparisons fail.
const QColor kBackground(240, 240, 240);

// Keeps the Qt event loop running between looks at the condition, so timers and queued calls reach
// the window while the test waits. A plain sleep would block them. Gives false if the condition
// still does not hold after `ms`.
bool waitFor(const std::function<bool()> &condition, int ms = 60000) { return QTest::qWaitFor(condition, ms); }

struct Message {
  QMessageBox::Icon icon;
  std::string title, text;
  int page;  // the window's page while the box was up
};

// Answers the window's questions and records what would have run.
class Prompts : public HXUpdaterPrompts {
 public:
  // Returns at once instead of opening a modal box, so the test goes on without anyone to click. A
  // parent that is not the updater's window is recorded as page -1.
  void message(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text) override {
    auto *window = qobject_cast<CHalcyra_UpdateDlg *>(parent);
    messages.push_back({icon, title.toStdString(), text.toStdString(), window ? window->page() : -1});
  }
  // The answer is no unless a test sets `answer`; the text is recorded either way, so a refused
  // question can be checked too.
  bool question(QWidget *, const QString &, const QString &text) override {
    questions.push_back(text.toStdString());
    return answer;
  }
  // Opens no browser. A result of 0 counts as opened; with 2 the window is expected to report
  // "Error code: 2".
  int openLink(const QString &address) override {
    opened.push_back(address.toStdString());
    return openError;
  }
  // Ignores the mode and the arguments: `elevate` alone decides. Its default, false, lets a
  // download run inside the test process.
  bool needsElevation(int, const UpdaterArguments &) override { return elevate; }
  // Starts nothing. It notes which program the administrator's copy would have been for and
  // returns the outcome the test put in `elevation`.
  UpdateRightsResult runElevated(const UpdaterArguments &args) override {
    elevatedWith = args.programPath;
    return elevation;
  }
  // Replaces no file. Each call adds one entry of status, space and path, such as "8
  // /tmp/x/halcyra", so both the arguments and the number of installs can be compared.
  InstallOutcome install(CAutoUpdater &, int status, const std::string &programPath) override {
    installs.push_back(std::to_string(status) + " " + programPath);
    return installOutcome;
  }

  std::vector<Message> messages;
  std::vector<std::string> questions, opened, installs;
  bool answer = false;
  int openError = 0;
  bool elevate = false;
  UpdateRightsResult elevation;
  std::string elevatedWith;
  InstallOutcome installOutcome;
};

// Drops icon, title and page, so that a whole run of messages can be compared with a plain list,
// or printed when a check fails.
std::vector<std::string> texts(const std::vector<Message> &messages) {
  std::vector<std::string> out;
  for (const auto &m : messages) out.push_back(m.text);
  return out;
}

// The picture `name` as the window draws it on its background ("": none).
QImage rendered(const QString &name, const QSize &size) {
  // QImage's == compares the pixel format as well as the pixels, so this format has to be the back
  // buffer's. The fill comes before the drawing so that transparent parts of a picture show the
  // background, as they do in the window.
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(kBackground);
  if (name.isEmpty()) return image;
  CImageEx picture;
  // A picture that failed to load unnoticed could leave a blank image here, which would then match
  // a window that drew nothing.
  EXPECT_TRUE(picture.load(name)) << name.toStdString();
  QPainter painter(&image);
  picture.draw(painter, QRect(QPoint(0, 0), size));
  return image;
}

// True if each pixel of the area has the background colour. QRect's right() and bottom() are the
// last column and row inside it, hence <=: QRect(200, 80, 280, 60) covers x 200 to 479 and y 80 to
// 139.
bool plain(const QImage &image, const QRect &area) {
  for (int y = area.top(); y <= area.bottom(); y++) {
    for (int x = area.left(); x <= area.right(); x++) {
      if (image.pixelColor(x, y) != kBackground) return false;
    }
  }
  return true;
}

// Gives each test its own server, engine and folders around the made release, with prompts_
// installed as the updater's prompts. Tests write Info.xml, build a window on *engine_, drive it
// by control id and read back its page, texts and pixels.
class UpdaterWindow : public ::testing::Test {
 protected:
  // The order matters: the server has to exist before the release is put in its folder, because
  // serve_release_in() needs its address. An empty version means there is no release to test with,
  // and the ASSERT then keeps the test body from running.
  void SetUp() override {
    made_ = &testutil::made_release();
    ASSERT_FALSE(made_->version.empty());
    server_ = std::make_unique<testutil::ReleaseServer>(root_.path());
    testutil::serve_release_in(*made_, root_.path(), server_->address());
    engine_ = std::make_unique<CAutoUpdater>(nullptr, made_->public_key);
    before_ = setUpdaterPrompts(&prompts_);
  }
  // Takes prompts_ out of use before the fixture destroys it, so the updater is not left with a
  // pointer to a dead object. googletest calls this after a failed ASSERT in the test body too.
  void TearDown() override { setUpdaterPrompts(before_); }

  // `mode` is a path prefix ending in "/", such as "cut/" or "slow/", which selects how the server
  // sends the file. It follows the address directly, since that ends in "/" itself: "slow/" gives
  // the address, then slow/, the version and the name.
  std::string address_of(const std::string &name, const std::string &mode = "") const {
    return server_->address() + mode + made_->version + "/" + name;
  }
  // The same file on disk as address_of() names on the server, for comparing a download with its
  // source.
  std::string release_file(const std::string &name) const { return made_->folder + "/" + made_->version + "/" + name; }
  std::string setup_address() const { return address_of("halcyra-setup_" + made_->version + "_amd64.deb"); }
  // Release information of our own: release 9.9.9.1 with the notes "a>b",
  // the made release's setup package and `program` as the patch.
  void write_info(const std::string &program, const std::string &setup = "") {
    write_file(root_.file("Info.xml"),
               "<?xml version=\"1.0\"?><update><release><version>9.9.9.1</version><setup>" +
                   (setup.empty() ? setup_address() : setup) + "</setup><program>" + program +
                   "</program><notes>a>b</notes><date>D</date></release></update>");
  }
  // Arguments for mode 1, the manual start, or mode 0, the automatic one. An empty `base` means
  // this fixture's server. The program path lies in program_, so a download lands there as
  // "halcyra.new".
  UpdaterArguments args(int mode, const std::string &current = "9.9.9.0", const std::string &base = "") const {
    UpdaterArguments a;
    a.currentVersion = current;
    a.programPath = program_.file("halcyra");
    a.baseAddress = base.empty() ? server_->address() : base;
    a.infoFileName = "Info.xml";
    a.productName = "Halcyra";
    a.mode = mode;
    return a;
  }
  // An automatic start: the check made first, then the window on the release.
  std::unique_ptr<CHalcyra_UpdateDlg> automatic(const std::string &program) {
    write_info(program);
    UpdaterArguments a = args(0);
    // The window is given this status and the same engine, so it opens on the release without a
    // check of its own. The request for Info.xml made here counts in the server's heads().
    int status = engine_->applyInstallerTest(engine_->checkForUpdate(a.baseAddress, a.currentVersion, a.infoFileName));
    // An ASSERT cannot stand here: it returns without a value, and this function returns the
    // window.
    EXPECT_EQ(status, 8);
    auto dlg = std::make_unique<CHalcyra_UpdateDlg>(a, *engine_, status);
    dlg->show();
    return dlg;
  }
  // Collects the ids of the controls now shown, for comparison with a page's full set: a control
  // too many fails the test just as a missing one does.
  static std::set<int> visible(const CHalcyra_UpdateDlg &dlg) {
    std::set<int> shown;
    for (int id : kControls) {
      QWidget *control = dlg.findChild<QWidget *>(QStringLiteral("ctl%1").arg(id));
      EXPECT_NE(control, nullptr) << id;
      // isVisibleTo() tells whether the control would show if the window did, so the result
      // depends on the page and not on the state of the window itself.
      if (control && control->isVisibleTo(&dlg)) shown.insert(id);
    }
    return shown;
  }
  // What a control says, by its kind: a label's text, the notes' plain text, or else the
  // accessible name. A control that does not exist gives an empty string, so comparing with an
  // expected text still fails.
  static QString text(const CHalcyra_UpdateDlg &dlg, int id) {
    QWidget *control = dlg.findChild<QWidget *>(QStringLiteral("ctl%1").arg(id));
    if (auto *label = qobject_cast<QLabel *>(control)) return label->text();
    if (auto *edit = qobject_cast<QPlainTextEdit *>(control)) return edit->toPlainText();
    return control ? control->accessibleName() : QString();
  }
  // Captions have their own reader because text() would give a button's accessible name, which
  // need not be its caption.
  static QString caption(const CHalcyra_UpdateDlg &dlg, int id) {
    auto *button = dlg.findChild<QPushButton *>(QStringLiteral("ctl%1").arg(id));
    return button ? button->text() : QString();
  }
  // click() runs the directly connected slots before it returns, which is why tests can look at
  // the new page on the next line. The ASSERT leaves only this helper; the test itself continues.
  static void press(CHalcyra_UpdateDlg &dlg, int id) {
    auto *button = dlg.findChild<QPushButton *>(QStringLiteral("ctl%1").arg(id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
  }

  testutil::TempDir temp_;  // the updater's temporary folder
  // Declared after temp_, because members are built in this order and the path is needed here. It
  // is also undone before that folder goes away.
  testutil::ScopedEnv tmpdir_{"TMPDIR", temp_.path()};
  testutil::TempDir root_;     // what the server serves
  testutil::TempDir program_;  // the program's folder
  const testutil::MadeRelease *made_ = nullptr;
  std::unique_ptr<testutil::ReleaseServer> server_;
  // The windows are built on *engine_, so a test that replaces the engine has to destroy the
  // earlier window first.
  std::unique_ptr<CAutoUpdater> engine_;
  Prompts prompts_;
  // The prompts that were installed before SetUp(), kept for TearDown() to put back.
  HXUpdaterPrompts *before_ = nullptr;
};

TEST_F(UpdaterWindow, ManualModeChecksThenShowsTheReleaseOrWhatItFound) {
  // A port on which nothing listens, so a connection to it is refused at once instead of timing
  // out.
  const std::string closed = "127.0.0.1:" + std::to_string(testutil::free_port());
  const std::string served = "127.0.0.1:" + std::to_string(server_->port());
  // A server that takes the connection and never answers.
  int silentPort = 0;
  // The kernel completes connections for a listening socket up to its backlog, even though nobody
  // calls accept(). The client therefore connects and then waits for bytes that do not come.
  int silent = testutil::listen_loopback(4, &silentPort);
  ASSERT_GE(silent, 0);
  const std::string quiet = "127.0.0.1:" + std::to_string(silentPort);
  struct Case {
    const char *what;
    std::string current, base;
    int page;
    QString picture;  // page 3's picture: the tick only for a check that found this version current
    std::string words;  // what page 3 says
    bool retry;         // "Try again" is offered
    int stall = 60;     // seconds without a byte before a transfer is cut
  } cases[] = {
      {"a patch", "9.9.9.0", "", CHalcyra_UpdateDlg::kRelease, "", "", false},
      {"the same version", "9.9.9.1", "", CHalcyra_UpdateDlg::kNoRelease, "NORELEASE",
       "Halcyra is up to date (9.9.9.1)", false},
      {"a refused connection", "9.9.9.0", "http://" + closed + "/", CHalcyra_UpdateDlg::kNoRelease, "ERRORPIC",
       "The update server at " + closed + " refused the connection.", true},
      {"a server that never answers", "9.9.9.0", "http://" + quiet + "/", CHalcyra_UpdateDlg::kNoRelease, "ERRORPIC",
       "The update server at " + quiet + " did not answer within 1 second.", true, 1},
      {"no release information (404)", "9.9.9.0", server_->address() + "missing/", CHalcyra_UpdateDlg::kNoRelease,
       "ERRORPIC",
       "The update server has no release information at " + server_->address() + "missing/Info.xml (HTTP 404)",
       true},
      {"https to a plain http server", "9.9.9.0", "https://" + served + "/", CHalcyra_UpdateDlg::kNoRelease,
       "ERRORPIC", "The secure connection to " + served + " failed: the server does not use TLS at this address.",
       true},
  };
  // Once is enough for all cases: they differ in the installed version and the server asked, not
  // in the release.
  write_info(address_of("halcyra"));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // prompts_ lives as long as the test, so without this a message from one case would count
    // against the next.
    prompts_.messages.clear();
    // Set anew for each case because the engine is shared: the 1 second of the silent server would
    // otherwise also apply to the cases after it. It has to precede the window, which runs the
    // check.
    engine_->setStallSeconds(c.stall);
    const UpdaterArguments a = args(1, c.current, c.base);
    CHalcyra_UpdateDlg dlg(a, *engine_);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Halcyra - Renovo");
    EXPECT_EQ(dlg.size(), QSize(513, 325));
    // The checking page first, with its animation playing and the server it
    // waits for named.
    EXPECT_EQ(dlg.page(), CHalcyra_UpdateDlg::kChecking);
    EXPECT_EQ(visible(dlg), (std::set<int>{1001, 1002, 1021, 2}));
    EXPECT_EQ(text(dlg, 1002), "Checking For Updates...");
    const std::string host = a.baseAddress.substr(a.baseAddress.find("//") + 2);
    EXPECT_EQ(text(dlg, 1021).toStdString(),
              "Contacting the update server at " + host.substr(0, host.find('/')) + "...");
    EXPECT_EQ(caption(dlg, 2), "Cancel");
    EXPECT_TRUE(dlg.findChild<CPictureEx *>("ctl1001")->isPlaying());
    EXPECT_GT(dlg.findChild<CPictureEx *>("ctl1001")->frameCount(), 1);

    // The first wait comes after the checks of the checking page, since running the event loop is
    // what lets the result in and the page change.
    ASSERT_TRUE(waitFor([&] { return dlg.page() != CHalcyra_UpdateDlg::kChecking; }));
    EXPECT_EQ(dlg.page(), c.page);
    EXPECT_FALSE(dlg.findChild<CPictureEx *>("ctl1001")->isPlaying());
    EXPECT_TRUE(prompts_.messages.empty());
    if (c.page == CHalcyra_UpdateDlg::kRelease) {
      EXPECT_EQ(dlg.status(), 8);
      EXPECT_EQ(visible(dlg), (std::set<int>{1009, 1003, 1006, 1007, 1000, 1020, 2}));
      EXPECT_EQ(text(dlg, 1009), "New Release Of Halcyra:");
      EXPECT_EQ(text(dlg, 1003), "Installed: 9.9.9.0 \u2014 New: 9.9.9.1");
      EXPECT_EQ(caption(dlg, 2), "Cancel");
      // The notes' ">" starts a line and is not shown.
      EXPECT_EQ(text(dlg, 1007), "a\nb");
      EXPECT_EQ(dlg.linkAddress().toStdString(), setup_address());
      EXPECT_EQ(dlg.pagePicture(), "");
    } else {
      // The check has ended: Close, and for a failure Try again, which
      // Enter presses.
      EXPECT_EQ(visible(dlg), c.retry ? (std::set<int>{1021, 1022, 2}) : (std::set<int>{1021, 2}));
      EXPECT_EQ(text(dlg, 1021).toStdString(), c.words);
      EXPECT_EQ(dlg.pagePicture(), c.picture);
      // Compares pixels, not just the picture's name: this 280 by 60 area has to look exactly like
      // the picture drawn on an empty background.
      EXPECT_EQ(dlg.backBuffer().copy(200, 80, 280, 60), rendered(c.picture, QSize(280, 60)));
      EXPECT_EQ(caption(dlg, 2), "Close");
      EXPECT_EQ(caption(dlg, 1022), "Try again");
      // The default has to follow the offer: where "Try again" is hidden, Enter must not be tied
      // to it.
      EXPECT_EQ(dlg.findChild<QPushButton *>("ctl1022")->isDefault(), c.retry);
    }
    // The left picture stays on every page.
    EXPECT_EQ(dlg.backBuffer().copy(0, 0, 152, 292), rendered("LEFTMAINPIC", QSize(152, 292)));
    press(dlg, 2);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
  }
  // Stays open through all the cases. Closed earlier, the port would refuse the connection and the
  // case of the silent server would test something else.
  close(silent);
}

TEST_F(UpdaterWindow, ABuildWithoutAReleaseFolderSaysSoInsteadOfChecking) {
  // The base address lies under .invalid, a top-level domain reserved for names that do not exist.
  // The page is checked right after show(), without a wait, because there is no check that would
  // have to end.
  CHalcyra_UpdateDlg dlg(args(1, "9.9.9.0", "https://halcyra.invalid/releases/"), *engine_);
  dlg.show();
  // No check: the page says where updates come from, with no picture.
  EXPECT_EQ(dlg.page(), CHalcyra_UpdateDlg::kNoRelease);
  EXPECT_EQ(visible(dlg), (std::set<int>{1021, 2}));
  EXPECT_EQ(text(dlg, 1021), QString::fromUtf8(kPackageManagerUpdates));
  EXPECT_EQ(caption(dlg, 2), "Close");
  EXPECT_EQ(dlg.pagePicture(), "");
  EXPECT_TRUE(plain(dlg.backBuffer(), QRect(200, 80, 280, 60)));
  // The server records the requests it gets, so an empty list shows that the window did not ask
  // this server either.
  EXPECT_TRUE(server_->heads().empty());
  EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(UpdaterWindow, AutomaticStartOpensOnTheRelease) {
  // No wait is needed before the checks below: the check for updates has already run inside
  // automatic().
  auto dlg = automatic(address_of("halcyra"));
  EXPECT_EQ(dlg->page(), CHalcyra_UpdateDlg::kAutoRelease);
  EXPECT_EQ(visible(*dlg), (std::set<int>{1009, 1003, 1006, 1007, 1000, 1020, 2}));
  // The installed version beside the release's, with an em dash.
  EXPECT_EQ(text(*dlg, 1003), "Installed: 9.9.9.0 \u2014 New: 9.9.9.1");
  EXPECT_EQ(caption(*dlg, 2), "Cancel");
  EXPECT_EQ(text(*dlg, 1007), "a\nb");
  EXPECT_EQ(dlg->findChild<QWidget *>("ctl1007")->accessibleName(), "a\nb");
  EXPECT_EQ(dlg->windowTitle(), "Halcyra - Renovo");
  // The link is blue, underlined and shows a hand.
  auto *link = dlg->findChild<QLabel *>("ctl1020");
  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_TRUE(link->font().underline());
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(UpdaterWindow, DownloadCompletesThenInstalls) {
  auto dlg = automatic(address_of("halcyra"));
  press(*dlg, 1000);
  EXPECT_EQ(dlg->page(), CHalcyra_UpdateDlg::kDownloading);
  EXPECT_EQ(visible(*dlg), (std::set<int>{1010, 1011, 1014, 1016, 1018, 1020, 2}));
  EXPECT_EQ(text(*dlg, 1010), "Downloading...");
  EXPECT_EQ(caption(*dlg, 2), "Cancel");
  // Waits for the page to change, not for the completed page, so a failed download ends the wait
  // at once instead of after a minute. The ASSERT below then prints what was said.
  ASSERT_TRUE(waitFor([&] { return dlg->page() != CHalcyra_UpdateDlg::kDownloading; }));
  ASSERT_EQ(dlg->page(), CHalcyra_UpdateDlg::kCompleted) << testing::PrintToString(texts(prompts_.messages));
  EXPECT_EQ(caption(*dlg, 2), "Close");
  EXPECT_TRUE(prompts_.messages.empty());

  // The download goes beside the program under the added ending ".new"; the program's own file is
  // left to the install step.
  std::string target = program_.file("halcyra.new");
  EXPECT_EQ(dlg->downloadTarget().toStdString(), target);
  EXPECT_EQ(read_file(target), read_file(release_file("halcyra")));
  int64_t size = static_cast<int64_t>(fs::file_size(target));
  EXPECT_EQ(visible(*dlg), (std::set<int>{1010, 1011, 1018, 1019, 1020, 2}));
  EXPECT_EQ(text(*dlg, 1010), "Download completed!");
  // The last progress is shown, however fast it came; speed and time cleared.
  EXPECT_EQ(dlg->drawnText(Drawn::Percent), "100%");
  EXPECT_EQ(dlg->drawnText(Drawn::Downloaded).toStdString(), downloaded_size_text(size));
  EXPECT_EQ(dlg->drawnText(Drawn::Total).toStdString(), total_size_text(size));
  EXPECT_EQ(dlg->drawnText(Drawn::Speed), "");
  EXPECT_EQ(dlg->drawnText(Drawn::Remaining), "");
  // drawnText() reports strings only, so the pixels are checked as well: there is something where
  // the percentage stands, and nothing is left where speed and time were.
  EXPECT_FALSE(plain(dlg->backBuffer(), QRect(260, 40, 40, 20)));
  EXPECT_TRUE(plain(dlg->backBuffer(), QRect(160, 140, 240, 40)));
  auto *bar = dlg->findChild<QProgressBar *>("ctl1018");
  // A QProgressBar whose range is 0 to 0 shows a busy animation, and value equal to maximum would
  // then prove nothing.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // An install that fails says why and keeps the page; one that works closes.
  prompts_.installOutcome = {false, "The running program could not be ended; nothing was installed."};
  press(*dlg, 1019);
  ASSERT_TRUE(waitFor([&] { return !prompts_.messages.empty(); }));
  EXPECT_EQ(prompts_.messages[0].text, prompts_.installOutcome.message);
  EXPECT_EQ(prompts_.messages[0].icon, QMessageBox::Critical);
  EXPECT_EQ(dlg->page(), CHalcyra_UpdateDlg::kCompleted);
  EXPECT_TRUE(dlg->isVisible());
  prompts_.installOutcome = {true, ""};
  press(*dlg, 1019);
  ASSERT_TRUE(waitFor([&] { return !dlg->isVisible(); }));
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  // The count and value constructor: two equal entries, one for each press, both with status 8 and
  // the program's own path, not that of the ".new" file.
  EXPECT_EQ(prompts_.installs, (std::vector<std::string>(2, "8 " + program_.file("halcyra"))));
}

TEST_F(UpdaterWindow, AFailedDownloadEndsOnTheErrorPageWithItsWords) {
  // A file without a signature beside it, and one signed with another key.
  fs::create_directories(root_.file("unsigned"));
  write_file(root_.file("unsigned/halcyra"), "not a program");
  fs::create_directories(root_.file("forged"));
  write_file(root_.file("forged/halcyra"), "not a program");
  // A real signature of this very file, made with a key other than the one the engine is given.
  // The case therefore fails in verification and not because a signature is missing or malformed.
  write_file(root_.file("forged/halcyra.sig"), testutil::sign_file(made_->other_key, root_.file("forged/halcyra")));
  const std::string served = "127.0.0.1:" + std::to_string(server_->port());
  const std::string closed = "127.0.0.1:" + std::to_string(testutil::free_port());
  struct Case {
    const char *what;
    std::string program, words;
    // In these cases only the transfer that broke off leaves its file behind.
    bool kept;               // the target stays (partial) or is deleted
    bool retry = true;       // "Try again" is offered
    bool noKey = false;      // the build has no publisher key
  } cases[] = {
      {"cut off", address_of("halcyra", "cut/"),
       "The connection to the update server at " + served + " broke off before the whole file came.", true},
      {"not found", server_->address() + "missing/halcyra",
       "The release was not found on the update server at " + served + " (HTTP 404).", false},
      {"a refused connection", "http://" + closed + "/halcyra",
       "The update server at " + closed + " refused the connection.", false},
      {"a name that cannot be found", "http://" + kUnknownName + "/halcyra",
       "The name " + kUnknownName + " could not be found.", false},
      {"no signature", server_->address() + "unsigned/halcyra", "The download has no signature; nothing was installed",
       false},
      {"a bad signature", server_->address() + "forged/halcyra",
       "The download's signature is not valid; nothing was installed", false},
      // Trying again cannot help a build that has no key to verify with.
      {"no publisher key", address_of("halcyra"),
       "This build of Halcyra has no publisher key, so a download cannot be verified; nothing was downloaded.", false,
       false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    prompts_.messages.clear();
    // The key is handed over in the constructor, so each case builds its own engine. The previous
    // case's window is gone by now, since it was local to its turn of the loop.
    engine_ = std::make_unique<CAutoUpdater>(nullptr, c.noKey ? "" : made_->public_key);
    // Counted before automatic(), whose check asks for Info.xml. If 5 requests had come so far,
    // the case without a key has to end at 6.
    const size_t requests = server_->heads().size();
    auto dlg = automatic(c.program);
    press(*dlg, 1000);
    ASSERT_TRUE(waitFor([&] { return dlg->page() != CHalcyra_UpdateDlg::kDownloading; }));
    EXPECT_EQ(dlg->page(), CHalcyra_UpdateDlg::kFailed);
    // The words are on the page; no message box comes first.
    EXPECT_TRUE(prompts_.messages.empty()) << testing::PrintToString(texts(prompts_.messages));
    EXPECT_EQ(visible(*dlg),
              c.retry ? (std::set<int>{1010, 1021, 1020, 1022, 2}) : (std::set<int>{1010, 1021, 1020, 2}));
    EXPECT_EQ(caption(*dlg, 2), "Close");
    EXPECT_EQ(text(*dlg, 1010), "Download failed!");
    EXPECT_EQ(text(*dlg, 1021).toStdString(), c.words);
    // Without a key nothing is fetched beyond the release information.
    if (c.noKey) {
      EXPECT_EQ(server_->heads().size(), requests + 1);
    }
    EXPECT_EQ(dlg->pagePicture(), "ERRORPIC");
    EXPECT_EQ(dlg->backBuffer().copy(200, 80, 280, 60), rendered("ERRORPIC", QSize(280, 60)));
    EXPECT_EQ(dlg->drawnText(Drawn::Percent), "");
    EXPECT_EQ(fs::exists(program_.file("halcyra.new")), c.kept);
    // Clears the partial file of the cut-off case, which would otherwise make the next case,
    // expecting no file, fail. Removing a file that is not there is no error.
    fs::remove(program_.file("halcyra.new"));
  }
}

TEST_F(UpdaterWindow, TryAgainRunsTheCheckOrTheDownloadAgainFromTheStart) {
  struct Case {
    const char *what;
    int mode;
    int page;  // the page the second try ends on
  } cases[] = {{"the check", 1, CHalcyra_UpdateDlg::kRelease}, {"the download", 0, CHalcyra_UpdateDlg::kCompleted}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The server comes up on this port only after the first try.
    const int port = testutil::free_port();
    const std::string later = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::unique_ptr<CHalcyra_UpdateDlg> dlg;
    if (c.mode == 1) {
      // Both servers serve root_, so this Info.xml is also what the later server hands out on the
      // second try.
      write_info(address_of("halcyra"));
      dlg = std::make_unique<CHalcyra_UpdateDlg>(args(1, "9.9.9.0", later), *engine_);
      dlg->show();
      ASSERT_TRUE(waitFor([&] { return dlg->page() == CHalcyra_UpdateDlg::kNoRelease; }));
    } else {
      // The check inside automatic() goes to the server that is already running; only the
      // program's address points at the port still closed. So the download is what fails here, not
      // the check.
      dlg = automatic(later + made_->version + "/halcyra");
      press(*dlg, 1000);
      ASSERT_TRUE(waitFor([&] { return dlg->page() == CHalcyra_UpdateDlg::kFailed; }));
    }
    EXPECT_EQ(text(*dlg, 1021).toStdString(),
              "The update server at 127.0.0.1:" + std::to_string(port) + " refused the connection.");
    // Has to be listening before the key press below, or the second try would be refused like the
    // first.
    testutil::ReleaseServer up(root_.path(), port);
    QTest::keyClick(dlg.get(), Qt::Key_Return);  // Try again is the default
    // The failure's picture and words are gone while it runs again.
    EXPECT_EQ(dlg->page(), c.mode == 1 ? CHalcyra_UpdateDlg::kChecking : CHalcyra_UpdateDlg::kDownloading);
    EXPECT_EQ(caption(*dlg, 2), "Cancel");
    EXPECT_EQ(dlg->pagePicture(), "");
    EXPECT_TRUE(plain(dlg->backBuffer(), QRect(200, 80, 280, 60)));
    if (c.mode == 0) {
      EXPECT_EQ(text(*dlg, 1010), "Downloading...");
    }
    // On a timeout the words on the page are printed, which name the reason if the second try
    // failed as well.
    ASSERT_TRUE(waitFor([&] { return dlg->page() == c.page; })) << text(*dlg, 1021).toStdString();
    if (c.mode == 0) {
      EXPECT_EQ(text(*dlg, 1010), "Download completed!");
      EXPECT_EQ(read_file(program_.file("halcyra.new")), read_file(release_file("halcyra")));
    }
    EXPECT_TRUE(prompts_.messages.empty()) << testing::PrintToString(texts(prompts_.messages));
    // Locals are destroyed in reverse order, so `up` would go before the window. The explicit
    // reset ends the window while its server still runs, and before the file is removed.
    dlg.reset();
    fs::remove(program_.file("halcyra.new"));
  }
}

TEST_F(UpdaterWindow, ACheckThatWaitsLongSaysSoWhileItWaits) {
  int port = 0;
  int silent = testutil::listen_loopback(4, &port);
  ASSERT_GE(silent, 0);
  const std::string server = "127.0.0.1:" + std::to_string(port);
  {
    // The inner block destroys the window before the socket is closed, so the check faces a silent
    // server for as long as the window exists.
    CHalcyra_UpdateDlg dlg(args(1, "9.9.9.0", "http://" + server + "/"), *engine_);
    dlg.show();
    EXPECT_EQ(text(dlg, 1021).toStdString(), "Contacting the update server at " + server + "...");
    const std::string waiting = "Still waiting for the update server at " + server + " (";
    // rfind() with position 0 can match at the start only, so this asks whether the text begins
    // with `waiting`. The number of seconds after it varies and is left to the pattern below.
    ASSERT_TRUE(waitFor([&] { return text(dlg, 1021).toStdString().rfind(waiting, 0) == 0; }));
    const QRegularExpression counted("^Still waiting for .* \\(\\d+ seconds\\)\\.\\.\\.$");
    EXPECT_TRUE(counted.match(text(dlg, 1021)).hasMatch()) << text(dlg, 1021).toStdString();
    EXPECT_EQ(dlg.page(), CHalcyra_UpdateDlg::kChecking);
  }
  close(silent);
}

TEST_F(UpdaterWindow, CancelDuringADownloadClosesAndKeepsThePartialFile) {
  auto dlg = automatic(address_of("halcyra", "slow/"));
  press(*dlg, 1000);
  // The rate is known after a second.
  ASSERT_TRUE(waitFor([&] { return !dlg->drawnText(Drawn::Speed).isEmpty(); }, 20000));
  EXPECT_EQ(dlg->page(), CHalcyra_UpdateDlg::kDownloading);
  int64_t full = static_cast<int64_t>(fs::file_size(release_file("halcyra")));
  EXPECT_TRUE(QRegularExpression("^\\d+%$").match(dlg->drawnText(Drawn::Percent)).hasMatch())
      << dlg->drawnText(Drawn::Percent).toStdString();
  // The text opens a bracket that it does not close itself, as in "(0.42MB".
  EXPECT_TRUE(QRegularExpression("^\\(\\d+\\.\\d\\dMB$").match(dlg->drawnText(Drawn::Downloaded)).hasMatch());
  EXPECT_EQ(dlg->drawnText(Drawn::Total).toStdString(), total_size_text(full));
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d\\d[KM]B/s$").match(dlg->drawnText(Drawn::Speed)).hasMatch())
      << dlg->drawnText(Drawn::Speed).toStdString();
  EXPECT_FALSE(dlg->drawnText(Drawn::Remaining).isEmpty());
  auto *bar = dlg->findChild<QProgressBar *>("ctl1018");
  // Strictly between nothing and everything: the cancel below then really interrupts a transfer.
  EXPECT_GT(bar->value(), 0);
  EXPECT_LT(bar->value(), bar->maximum());
  EXPECT_EQ(dlg->linkAddress().toStdString(), setup_address());

  press(*dlg, 2);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  // The download stops with the window; what came stays.
  auto closing = std::chrono::steady_clock::now();
  // Destroying the window has to end the transfer. The time is taken around it to show that it
  // does not wait for the rest of the slow download.
  dlg.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
  std::string target = program_.file("halcyra.new");
  ASSERT_TRUE(fs::exists(target));
  uintmax_t kept = fs::file_size(target);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, static_cast<uintmax_t>(full));
  // A transfer still running in the background would let the file grow during these 0.3 seconds.
  usleep(300000);
  EXPECT_EQ(fs::file_size(target), kept);
  EXPECT_TRUE(prompts_.messages.empty());
  // The space after ".sig" matches the end of the path in a request line such as "GET /x.sig
  // HTTP/1.1". No signature may be asked for when the file did not come whole.
  for (const auto &head : server_->heads()) EXPECT_EQ(head.find(".sig "), std::string::npos) << head;
}

TEST_F(UpdaterWindow, UpdateWithoutRightsRunsTheAdministratorsCopy) {
  // The text of the message, not to be confused with the page CHalcyra_UpdateDlg::kFailed.
  const std::string kFailed = "Unable to initiate authorization: 2";
  struct Case {
    UpdateRights step;
    std::string message;
    std::vector<std::string> messages;
    // Whether the window closes: it does once the administrator's copy has taken over, and
    // otherwise stays on the release page so the user can press the button again.
    bool closes;
  } cases[] = {
      {UpdateRights::Refused, kElevationRefused, {kElevationNotice, kElevationRefused}, false},
      {UpdateRights::Failed, kFailed, {kElevationNotice, kFailed}, false},
      {UpdateRights::Elevated, "", {kElevationNotice}, true},
  };
  prompts_.elevate = true;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    prompts_.messages.clear();
    prompts_.elevation = {c.step, c.message};
    auto dlg = automatic(address_of("halcyra"));
    press(*dlg, 1000);
    if (c.closes) {
      // Waits for the result and not for a page, since the window closes here without going to
      // another one.
      ASSERT_TRUE(waitFor([&] { return dlg->result() == QDialog::Accepted; }));
      EXPECT_FALSE(dlg->isVisible());
    } else {
      // The notice comes first and the reason second, so with two messages the attempt is over and
      // messages[1] is the reason.
      ASSERT_TRUE(waitFor([&] { return prompts_.messages.size() == 2; }));
      EXPECT_TRUE(dlg->isVisible());
      EXPECT_EQ(dlg->page(), CHalcyra_UpdateDlg::kAutoRelease);
      EXPECT_EQ(prompts_.messages[1].title, c.step == UpdateRights::Failed ? "Error" : "Halcyra - Renovo");
      EXPECT_EQ(prompts_.messages[1].icon,
                c.step == UpdateRights::Failed ? QMessageBox::Critical : QMessageBox::Warning);
    }
    EXPECT_EQ(texts(prompts_.messages), c.messages);
    EXPECT_EQ(prompts_.elevatedWith, program_.file("halcyra"));
    // Nothing was downloaded here.
    EXPECT_FALSE(fs::exists(program_.file("halcyra.new")));
  }
}

TEST_F(UpdaterWindow, TheSetupLinkAsksBeforeOpening) {
  const std::string question = "Do you want to download the setup file? This will open your default browser.";
  struct Case {
    std::string link;
    bool answer;
    int error;
    std::vector<std::string> opened, messages;
  } cases[] = {
      {"example.test/setup.deb", false, 0, {}, {}},
      {"example.test/setup.deb", true, 0, {"https://example.test/setup.deb"}, {}},
      {"http://example.test/setup.deb", true, 0, {"http://example.test/setup.deb"}, {}},
      {"HTTPS://example.test/a.deb", true, 2, {"HTTPS://example.test/a.deb"},
       {"Failed to open the link:\nHTTPS://example.test/a.deb\n\nError code: 2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link);
    // Assigns into the same object, so the pointer installed by SetUp() stays valid while the
    // answers and records return to their defaults.
    prompts_ = Prompts();
    prompts_.answer = c.answer;
    prompts_.openError = c.error;
    write_info(address_of("halcyra"), c.link);
    UpdaterArguments a = args(0);
    int status = engine_->checkForUpdate(a.baseAddress, a.currentVersion, a.infoFileName);
    CHalcyra_UpdateDlg dlg(a, *engine_, status);
    dlg.show();
    auto *link = dlg.findChild<QLabel *>("ctl1020");
    // These links are short enough to be shown whole; the test of the long link covers the other
    // case.
    ASSERT_EQ(link->text().toStdString(), c.link);
    QTest::mouseClick(link, Qt::LeftButton);
    // Asked exactly once in each case, also where the answer is no and nothing is opened.
    EXPECT_EQ(prompts_.questions, std::vector<std::string>{question});
    EXPECT_EQ(prompts_.opened, c.opened);
    EXPECT_EQ(texts(prompts_.messages), c.messages);
  }
}

TEST_F(UpdaterWindow, EnterUpdatesOnBothReleasePagesAndEscCancels) {
  // A slow download: the window is still on it when Esc comes.
  struct Case {
    const char *what;
    int mode;
  } cases[] = {{"manual", 1}, {"automatic", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CHalcyra_UpdateDlg> dlg;
    if (c.mode == 1) {
      write_info(address_of("halcyra", "slow/"));
      dlg = std::make_unique<CHalcyra_UpdateDlg>(args(1), *engine_);
      dlg->show();
      ASSERT_TRUE(waitFor([&] { return dlg->page() == CHalcyra_UpdateDlg::kRelease; }));
    } else {
      dlg = automatic(address_of("halcyra", "slow/"));
      ASSERT_EQ(dlg->page(), CHalcyra_UpdateDlg::kAutoRelease);
    }
    auto *update = dlg->findChild<QPushButton *>("ctl1000");
    EXPECT_TRUE(update->isDefault());
    // A dialog has one default button. Were it Cancel, Enter would close the window instead of
    // starting the update.
    EXPECT_FALSE(dlg->findChild<QPushButton *>("ctl2")->isDefault());
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    EXPECT_EQ(dlg->page(), CHalcyra_UpdateDlg::kDownloading);
    // Esc goes through QDialog's own handling and has to end as the Cancel button does, with the
    // window hidden and the result Rejected.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
  }
}

TEST_F(UpdaterWindow, ALongLinkIsShortenedWithAnEllipsis) {
  // The 120 letters make the address far wider than the label; its beginning and end stay
  // recognisable for the checks below.
  const std::string longSetup =
      server_->address() + std::string(120, 'x') + "/" + "halcyra-setup_9.9.9.1_amd64.deb";
  write_info(address_of("halcyra"), longSetup);
  CHalcyra_UpdateDlg dlg(args(1), *engine_);
  dlg.show();
  ASSERT_TRUE(waitFor([&] { return dlg.page() == CHalcyra_UpdateDlg::kRelease; }));
  auto *link = dlg.findChild<QLabel *>("ctl1020");
  // Shortened in the middle to fit its place, both ends kept; the whole
  // address is its tool tip and accessible name, and what a click opens.
  const QString shown = link->text();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("http://127.0.0.1:")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("_amd64.deb")) << shown.toStdString();
  // Measured with the label's own font, since the width of the shortened text depends on it.
  EXPECT_LE(QFontMetrics(link->font()).horizontalAdvance(shown), link->width());
  EXPECT_EQ(link->toolTip().toStdString(), longSetup);
  EXPECT_EQ(link->accessibleName().toStdString(), longSetup);
  prompts_.answer = true;
  QTest::mouseClick(link, Qt::LeftButton);
  // The click has to open the full address and not the shortened text on the label, which leads
  // nowhere.
  EXPECT_EQ(prompts_.opened, std::vector<std::string>{longSetup});
}

TEST_F(UpdaterWindow, AnotherStartBringsTheWindowToTheFront) {
  write_info(address_of("halcyra"));
  CHalcyra_UpdateDlg dlg(args(1), *engine_);
  dlg.showMinimized();
  // The window has to be minimized first, or the last check would hold without anything having
  // been raised.
  ASSERT_TRUE(waitFor([&] { return dlg.isMinimized(); }, 5000));
  // The request comes on the instance's own thread.
  std::thread other([] { CHalcyra_UpdateDlg::raiseOpenWindow(); });
  // join() blocks the window's own thread, so raiseOpenWindow() has to return without waiting for
  // it. Widgets may be touched only on that thread, so the raising itself happens in the event
  // loop that waitFor() runs next.
  other.join();
  EXPECT_TRUE(waitFor([&] { return !dlg.isMinimized() && dlg.isVisible(); }, 5000));
}

TEST(RenovoWindowProgram, ASecondStartRaisesTheWindow) {
  // The program itself, on the offscreen platform: a server that never
  // answers keeps it on its checking page.
  testutil::TempDir runtime, temp;
  // These change the test's own environment, which the first start inherits through environ. The
  // fresh folders keep it apart from an updater the user may have running.
  testutil::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
  testutil::ScopedEnv tmpdir("TMPDIR", temp.path());
  testutil::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  int port = 0;
  int silent = testutil::listen_loopback(4, &port);
  ASSERT_GE(silent, 0);
  const std::string renovo = std::string(HALCYRA_BIN_DIR) + "/renovo";
  // In the order of the fields args() fills: installed version, program, base address, information
  // file, product name and mode. The final "1" is the manual mode, which opens on the checking
  // page.
  std::vector<std::string> args = {renovo, "2.0", "/opt/halcyra/halcyra",
                                   "http://127.0.0.1:" + std::to_string(port) + "/", "App_Update.xml",
                                   "Halcyra", "1"};
  std::vector<char *> argv;
  // argv points into the strings of `args`, so that vector has to stay unchanged until the program
  // is started. The null pointer added below ends the list, as posix_spawn() requires.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t first = -1;
  // posix_spawn() returns the error number itself instead of setting errno, so 0 is the one good
  // result.
  ASSERT_EQ(posix_spawn(&first, renovo.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::string log = temp.file("halcyra-" + std::to_string(geteuid()) + "/Renovo.log");
  // Reads the log afresh up to 200 times, 50 ms apart, so it gives up after about 10 seconds. The
  // windows belong to another process, so no event loop is needed here. A log that does not have
  // the text yet just means another round.
  auto logged = [&](const std::string &text) {
    for (int i = 0; i < 200; i++) {
      if (read_file(log).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  };
  // The second start has to wait for this line. Started too early, it might find no window to
  // raise.
  EXPECT_TRUE(logged("Updater window: page 1"));
  // This start has to finish by itself with status 0: it hands over to the first one and does not
  // open a window of its own.
  testutil::RunResult second = testutil::run({renovo, "2.0"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(logged("Another start of the updater brings its window to the front")) << read_file(log);
  // The first start would otherwise sit on its check. waitpid() then collects it, so no zombie
  // process stays behind, and the socket is closed last.
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  close(silent);
}

}  // namespace
