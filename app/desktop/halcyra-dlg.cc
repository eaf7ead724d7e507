#include "halcyra-dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QThread>
#include <QWindowStateChangeEvent>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "about-dialog.h"
#include "app/desktop/links.h"
#include "base/update-source.h"
#include "diagnostics/diagnostics.h"
#include "job-page.h"
#include "platform/desktop/instance.h"
#include "printer-list.h"
#include "printer-page.h"
#include "prompts.h"
#include "skin/skin-control.h"
#include "tray-icon.h"
#include "update-launch.h"

QString interfaceFontFace() {
  const QStringList families = QFontDatabase::families();
  for (const char* face : {"Noto Sans", "DejaVu Sans", "Liberation Sans"})
    if (families.contains(QString::fromLatin1(face))) return QString::fromLatin1(face);
  return QApplication::font().family();
}

namespace {

void keepForTheProcess(const void* object) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(object);
#else
  (void)object;
#endif
}

}  // namespace

CHalcyraDlg::CHalcyraDlg(const HXDlgOptions& options, QWidget* parent) : CSkinDialog(parent) {
  initialise(options);
}

CHalcyraDlg::~CHalcyraDlg() {
  if (session_) session_->host().systemPrinters().setUserNotice(nullptr);
  if (session_) session_->shutDown();
  // Connection threads of the server may still hold the session; it stays
  // for the rest of the process, which LeakSanitizer is told.
  keepForTheProcess(session_.release());
}

// The program comes up in this order; a failing DNS-SD check ends it after
// the failure page is shown, with nothing of the server started.
void CHalcyraDlg::initialise(const HXDlgOptions& options) {
  instanceSocket_ = options.instanceSocket;
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // 1-2: the icon, the size of 780 x 580 design units.
  setWindowIcon(ISkinControl::programIcon());
  setFixedSize(kWidth, kHeight);
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  dpiScale_ = screen ? screen->devicePixelRatio() * screen->logicalDotsPerInchX() / 96.0 : 1.0;
  // 3: the log.
  HXAppSession::startLog();
  log_printf(M_INF, "dpiScale = %0.2f\n", dpiScale_);
  // 5-6: the title.
  const QString title = QStringLiteral("Halcyra ") + QStringLiteral(HALCYRA_VERSION);
  setWindowTitle(title);
  log_printf(M_INF, "App Version: %s\n", title.toUtf8().constData());
  // 7: the controls.
  fontFace_ = interfaceFontFace();
  setBackgroundColor(QColor(240, 239, 245));
  createControls();
  // The keyboard starts in the printer list (not on the server switch).
  printerList_->setFocus();
  // 8: the tray icon.
  createTrayIcon();
  // 9: the DNS-SD service.
  session_ = std::make_unique<HXAppSession>();
  installUserNotice();
  printerActions_ = new HXPrinterPage(printerList_, addPrinter_, removePrinter_, busy_, *session_);
  const dnssd_check_result check = HXAppSession::checkDnssdService();
  if (check != DNSSD_SERVICE_OK) {
    showFailurePage(check);
    return;
  }
  // 10: settings and history (and what a killed run left behind).
  session_->loadFiles();
  jobPageLogic_ = std::make_unique<HXJobPage>(jobList_, session_->history(), session_->settings());
  jobPageLogic_->fillFromHistory();
  // 11: the printer host and its server.
  serverState_ = 2;
  starting_ = true;
  firstServerStart_ = true;
  setStatusText(QStringLiteral("Starting..."));
  setActivity(QStringLiteral("Server is starting up"), true);
  session_->startServer(this);
  // 12: the automatic update check.
  launchUpdaterIfDue(session_->settings().settings().updateTypeFlag);
  // 13: a start with the desktop keeps the window off-screen until shown;
  // without a tray to show it from, it starts minimised instead.
  if (options.autorun && !HXTrayIcon::trayAvailable()) {
    log_printf(M_INF, "No system tray: the window starts minimised instead of hidden\n");
  } else if (options.autorun) {
    const QRect frame = frameGeometry();
    move(frame.left() - frame.right(), frame.top() - frame.bottom());
  }
}

// What the host tells the user (CUPS not running) comes as a message box
// with the error icon, on the window's thread, through the window's prompts.
void CHalcyraDlg::installUserNotice() {
  session_->host().systemPrinters().setUserNotice([this](const std::string& caption, const std::string& text) {
    auto show = [this, title = QString::fromStdString(caption), words = QString::fromStdString(text)] {
      desktopPrompts().message(this, QMessageBox::Critical, title, words);
    };
    if (QThread::currentThread() == thread()) {
      show();
    } else {
      post(show);
    }
  });
}

void CHalcyraDlg::centreOnScreen() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

// "Show Window": the window shown normally and brought to the front,
// centred when it was put off-screen by a start with the desktop.
void CHalcyraDlg::showWindowFromTray() {
  printerList_->setRowHeight(50);
  showNormal();
  raise();
  activateWindow();
  if (frameGeometry().top() < -20) centreOnScreen();
}

void CHalcyraDlg::showMinimizedOnceMapped() {
  minimiseWhenPainted_ = true;
  minimiseAsked_.start();
  showMinimized();
}

// A second start of the program asked this one to show itself.
void CHalcyraDlg::wakeUp() {
  showBalloonOnMinimize_ = true;
  showNormal();
  raise();
  activateWindow();
  setFocus();
  if (frameGeometry().top() < -20) centreOnScreen();
}

// Closing or minimising hides the window in the tray; the first time (and
// the first time after a wake-up) a balloon says where it went.  Without a
// tray it is only minimised, so that the taskbar brings it back.
void CHalcyraDlg::hideToTray() {
  if (!HXTrayIcon::trayAvailable()) {
    log_printf(M_INF, "No system tray: the window is minimised instead of hidden\n");
    if (!(windowState() & Qt::WindowMinimized)) showMinimized();
    return;
  }
  hide();
  if (showBalloonOnMinimize_) {
    tray_->showMinimizedBalloon();
    ++balloons_;
    showBalloonOnMinimize_ = false;
  }
}

void CHalcyraDlg::closeEvent(QCloseEvent* event) {
  if (quit_) {
    event->accept();
    return;
  }
  event->ignore();
  hideToTray();
}

void CHalcyraDlg::changeEvent(QEvent* event) {
  CSkinDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)) return;
  if (!HXTrayIcon::trayAvailable()) return;  // stays minimised on the taskbar
  setWindowState(windowState() & ~Qt::WindowMinimized);
  hideToTray();
}

void CHalcyraDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  CSkinDialog::keyPressEvent(event);
}

// Escape and the dialog's own closing do nothing: only Quit ends the program.
void CHalcyraDlg::reject() {}

CommandAnswer CHalcyraDlg::serveControlRequest(const std::vector<std::string>& request) {
  if (request.size() == 1 && request[0] == kInstanceWakeRequest) {
    log_printf(M_INF, "Wake-up from a second start\n");
    post([this] { wakeUp(); });
    return {0, ""};
  }
  if (dnssdFailed_)
    return {1, "Halcyra runs, but Avahi (avahi-daemon) is not available, so its server was not started; "
               "quit it, install or start Avahi, then change the printer list\n"};
  return session_->serveCommand(request);
}

// Quit (the tray's last command): the files written (unless the DNS-SD
// service was missing, when nothing was loaded), the tray icon removed,
// the other windows closed, and the event loop ended.
void CHalcyraDlg::quit() {
  if (quit_) return;
  quit_ = true;
  log_printf(M_INF, "Quit\n");
  if (!dnssdFailed_) session_->quit(instanceSocket_);
  else if (!instanceSocket_.empty()) instance_unlink(instanceSocket_);
  tray_->notifyAppIconDelete();
  if (settings_) settings_->close();
  if (about_) about_->reject();
  QCoreApplication::exit(0);
}

// The settings window.
void CHalcyraDlg::showSettings() {
  if (dnssdFailed_ || quit_) return;
  HXSettingsDialog::showOrFocus(settings_, *this, this);
}

HXSettingsFile& CHalcyraDlg::settingsFile() { return session_->settings(); }
HXIPPServer& CHalcyraDlg::ippServer() { return session_->host().server(); }
void CHalcyraDlg::launchUpdaterManually() {
  if (!updatesFromPackageManager()) {
    launchUpdater("1");
    return;
  }
  log_printf(M_INF, "Check for updates: this build's updates come from the package manager\n");
  desktopPrompts().message(this, QMessageBox::Information, QStringLiteral("Halcyra"),
                           QString::fromUtf8(kPackageManagerUpdates));
}
