// The updater window's work: the check, the download, the administrator's
// copy and installing each run on the worker thread; what they report
// reaches the window as queued steps, in order.
#include <QLabel>
#include <QProgressBar>
#include <climits>

#include "diagnostics/diagnostics.h"
#include "updater/http-client.h"
#include "updater/window/update-dialog.h"
#include "updater/window/update-observer.h"
#include "updater/window/update-prompts.h"

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(1000);
// A check waiting this long says that it is still waiting.
constexpr auto kStillWaiting = std::chrono::seconds(3);

}  // namespace

// --- What the engine tells, from the worker thread ---

void CHalcyra_UpdateDlg::Observer::setLinkText(const std::string& address) {
  CHalcyra_UpdateDlg& window = window_;
  QString shown = QString::fromStdString(address);
  window.post([&window, shown] { window.setLinkText(shown); });
}

void CHalcyra_UpdateDlg::Observer::downloadProgress(const DownloadProgress& progress) {
  latest_ = progress;
  held_ = true;
  auto now = std::chrono::steady_clock::now();
  if (shown_ && now - lastShown_ < kProgressInterval) return;
  shown_ = true;
  lastShown_ = now;
  flush();
}

void CHalcyra_UpdateDlg::Observer::reset() {
  held_ = false;
  shown_ = false;
}

void CHalcyra_UpdateDlg::Observer::flush() {
  if (!held_) return;
  held_ = false;
  CHalcyra_UpdateDlg& window = window_;
  DownloadProgress progress = latest_;
  window.post([&window, progress] { window.showProgress(progress); });
}

// --- Steps on the window's thread ---

void CHalcyra_UpdateDlg::post(std::function<void()> step) {
  QMetaObject::invokeMethod(this, [this, step = std::move(step)]() mutable { enqueue(std::move(step)); },
                            Qt::QueuedConnection);
}

void CHalcyra_UpdateDlg::enqueue(std::function<void()> step) {
  steps_.push_back(std::move(step));
  runSteps();
}

// Runs the steps in order.  A step that waits (a message box) lets the
// event loop deliver later steps; they queue up behind it.
void CHalcyra_UpdateDlg::runSteps() {
  if (stepRunning_) return;
  while (!steps_.empty()) {
    std::function<void()> step = std::move(steps_.front());
    steps_.pop_front();
    stepRunning_ = true;
    step();
    stepRunning_ = false;
  }
}

void CHalcyra_UpdateDlg::tell(QMessageBox::Icon icon, const QString& title, const QString& text) {
  // The window's own steps hold back the worker's while a box is open too.
  bool running = stepRunning_;
  stepRunning_ = true;
  updaterPrompts().message(this, icon, title, text);
  stepRunning_ = running;
  if (!running) runSteps();
}

void CHalcyra_UpdateDlg::startWorker(std::function<void()> work) {
  // The previous worker posted its last step before ending.
  if (worker_.joinable()) worker_.join();
  working_ = true;
  worker_ = std::thread([this, work = std::move(work)] {
    work();
    working_ = false;
  });
}

// --- The check (manual mode) ---

void CHalcyra_UpdateDlg::startCheck() {
  retry_ = Retry::None;
  checkStarted_ = std::chrono::steady_clock::now();
  showWaiting();
  waitClock_.start();
  startWorker([this] {
    int status = engine_.applyInstallerTest(
        engine_.checkForUpdate(args_.baseAddress, args_.currentVersion, args_.infoFileName));
    log_printf(M_INF, "Check for updates: status %d\n", status);
    post([this, status] { checked(status); });
  });
}

// The checking page names the server it waits for and, once the wait is
// long, how long it has waited: a server that does not answer is given a
// minute.
void CHalcyra_UpdateDlg::showWaiting() {
  const QString server = QString::fromStdString(http_server_name(args_.baseAddress + args_.infoFileName));
  const auto waited = std::chrono::steady_clock::now() - checkStarted_;
  if (waited < kStillWaiting) {
    setControlText(1021, QStringLiteral("Contacting the update server at %1...").arg(server));
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  setControlText(1021, QStringLiteral("Still waiting for the update server at %1 (%2 seconds)...")
                           .arg(server)
                           .arg(seconds));
}

void CHalcyra_UpdateDlg::checked(int status) {
  waitClock_.stop();
  status_ = status;
  if (status != kUpdatePatch && status != kUpdateSetup) {
    // A check that could not fetch or read the release information may work
    // when tried again; one that compared versions has its answer.
    if (status == kUpdateUnreachable || status == kUpdateUnreadable) retry_ = Retry::Check;
    // The tick only for a check that found this version current.
    const QString words = QString::fromStdString(
        engine_.checkOutcomeText(status, args_.productName, args_.currentVersion));
    showOutcome(kNoRelease, status == kUpdateNone ? QStringLiteral("NORELEASE") : QStringLiteral("ERRORPIC"), words);
    return;
  }
  showRelease(kRelease);
}

// --- "Update": the rights, then the download ---

void CHalcyra_UpdateDlg::onUpdate() {
  if (page_ != kRelease && page_ != kAutoRelease) return;
  if (!updaterPrompts().needsElevation(status_, args_)) {
    startDownload();
    return;
  }
  tell(QMessageBox::Information, windowTitle(), QString::fromLatin1(kElevationNotice));
  // The administrator's copy takes over; this one waits out of sight.
  elevating_ = true;
  hide();
  UpdaterArguments args = args_;
  startWorker([this, args] {
    UpdateRightsResult result = updaterPrompts().runElevated(args);
    post([this, result] { elevationEnded(result); });
  });
}

void CHalcyra_UpdateDlg::elevationEnded(const UpdateRightsResult& result) {
  elevating_ = false;
  switch (result.step) {
    case UpdateRights::Elevated:
      log_printf(M_INF, "The administrator's copy of the updater has ended; so does this one\n");
      accept();
      return;
    case UpdateRights::Proceed:
      show();
      startDownload();
      return;
    case UpdateRights::Refused:
      show();
      tell(QMessageBox::Warning, windowTitle(), QString::fromStdString(result.message));
      return;
    case UpdateRights::Failed:
      show();
      tell(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(result.message));
      return;
  }
}

void CHalcyra_UpdateDlg::startDownload() {
  retry_ = Retry::None;
  setControlText(1010, QStringLiteral("Downloading..."));
  target_ = engine_.downloadTarget(status_, args_.programPath);
  std::string address = engine_.downloadAddress(status_);
  for (Drawn area : {Drawn::Percent, Drawn::Downloaded, Drawn::Total, Drawn::Speed, Drawn::Remaining}) {
    drawText(area, QString());
  }
  progress_->setRange(0, 0);
  showPage(kDownloading);
  std::string target = target_;
  startWorker([this, address, target] {
    observer_->reset();
    bool ok = engine_.downloadRelease(address, target);
    observer_->flush();
    post([this, ok] { downloadEnded(ok); });
  });
}

void CHalcyra_UpdateDlg::showProgress(const DownloadProgress& progress) {
  if (page_ != kDownloading) return;
  // The bar counts in int: a file beyond its range is counted in larger steps.
  if (progress.downloaded == 0) {
    progressUnit_ = static_cast<int>(progress.total / INT_MAX + 1);
    progress_->setRange(0, static_cast<int>(progress.total / progressUnit_));
  }
  if (progress.total > 0) progress_->setValue(static_cast<int>(progress.downloaded / progressUnit_));
  drawText(Drawn::Percent, QString::fromStdString(progress.percentText));
  drawText(Drawn::Downloaded, QString::fromStdString(progress.downloadedText));
  drawText(Drawn::Total, QString::fromStdString(progress.totalText));
  drawText(Drawn::Speed, QString::fromStdString(progress.speedText));
  drawText(Drawn::Remaining, QString::fromStdString(progress.remainingText));
}

void CHalcyra_UpdateDlg::downloadEnded(bool ok) {
  if (ok) {
    setControlText(1010, QStringLiteral("Download completed!"));
    showPage(kCompleted);
  } else {
    setControlText(1010, QStringLiteral("Download failed!"));
    retry_ = engine_.failureIsLasting() ? Retry::None : Retry::Download;
    showOutcome(kFailed, QStringLiteral("ERRORPIC"), QString::fromStdString(engine_.failureText()));
  }
}

// --- "Try again": the check or the download from the start ---

void CHalcyra_UpdateDlg::onTryAgain() {
  const Retry retry = retry_;
  if (page_ != kNoRelease && page_ != kFailed) return;
  log_printf(M_INF, "Updater window: try again\n");
  switch (retry) {
    case Retry::None: return;
    case Retry::Check:
      retry_ = Retry::None;
      showPage(kChecking);
      startCheck();
      return;
    case Retry::Download: startDownload(); return;
  }
}

// --- "Install and Relaunch" ---

void CHalcyra_UpdateDlg::onInstall() {
  if (page_ != kCompleted) return;
  // Ending the program may take seconds: the window waits without its buttons.
  control(1019)->setEnabled(false);
  int status = status_;
  std::string program = args_.programPath;
  startWorker([this, status, program] {
    InstallOutcome outcome = updaterPrompts().install(engine_, status, program);
    post([this, outcome] { installEnded(outcome); });
  });
}

void CHalcyra_UpdateDlg::installEnded(const InstallOutcome& outcome) {
  control(1019)->setEnabled(true);
  if (outcome.ok) {
    accept();
    return;
  }
  tell(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(outcome.message));
}

// --- The setup link ---

void CHalcyra_UpdateDlg::onLinkClicked() {
  QString address = linkAddress_;
  if (address.isEmpty()) return;
  if (!updaterPrompts().question(this, windowTitle(),
                                 QStringLiteral("Do you want to download the setup file? This will open your "
                                                "default browser."))) {
    return;
  }
  if (!address.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive) &&
      !address.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
    address.prepend(QStringLiteral("https://"));
  }
  int error = updaterPrompts().openLink(address);
  if (error != 0) {
    tell(QMessageBox::Critical, windowTitle(),
         QStringLiteral("Failed to open the link:\n%1\n\nError code: %2").arg(address).arg(error));
  }
}
