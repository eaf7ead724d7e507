// The updater's window: the check, the release found with its notes, the
// download with its progress, speed and remaining time, and "Install and
// Relaunch", as seven pages of one dialog.  A page where the work has
// ended (what a check found, a failed or completed download) offers
// "Close"; a failure also offers "Try again".  The engine's work runs on one
// worker thread at a time; everything it reports comes to the window's
// thread as queued steps, shown in the order they were made (a message box
// holds back the steps after it until it is answered).
#pragma once

#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "skin/image-ex.h"
#include "skin/skin-dialog.h"
#include "updater/auto-updater.h"
#include "updater/command-line.h"
#include "updater/update-rights.h"

class CPictureEx;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class CHalcyra_UpdateDlg : public CSkinDialog {
  Q_OBJECT

 public:
  // Design units of the window and its left picture.
  static constexpr int kWidth = 513;
  static constexpr int kHeight = 325;

  enum Page {
    kNoPage = 0,
    kChecking = 1,
    kRelease = 2,
    kNoRelease = 3,
    kDownloading = 4,
    kCompleted = 5,
    kFailed = 6,
    kAutoRelease = 7,
  };
  // The texts drawn straight into the window during a download.
  enum class Drawn { Percent, Downloaded, Total, Speed, Remaining };

  // A window for the updater started with `args`, driving `engine` (which
  // must outlive it).  Manual mode (args.mode not 0) shows the checking page
  // and checks at once; automatic mode shows the release of the check
  // already made, whose result is `status`.
  CHalcyra_UpdateDlg(const UpdaterArguments& args, CAutoUpdater& engine, int status = 0, QWidget* parent = nullptr);
  ~CHalcyra_UpdateDlg() override;

  int page() const { return page_; }
  int status() const { return status_; }
  // What a drawn area shows now ("" when cleared).
  QString drawnText(Drawn area) const;
  // The picture a page drew over the page area ("NORELEASE", "ERRORPIC"),
  // "" when none.
  QString pagePicture() const { return pagePicture_; }
  // The release's setup address the link stands for (its text may be
  // shortened to fit).
  QString linkAddress() const { return linkAddress_; }
  // Everything drawn straight into the window: background, pictures, texts.
  const QImage& backBuffer() const { return buffer_; }
  // Where the release is being (or was) downloaded.
  QString downloadTarget() const { return QString::fromStdString(target_); }

  // Shows the window in front of the others, also from a minimised state.
  void bringToFront();
  // Asks the open updater window, if any, to come to the front; any thread.
  static void raiseOpenWindow();

 signals:
  // A page was shown (tests wait for it).
  void pageShown(int page);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Observer;
  friend class Observer;

  void createControls();
  void showPage(int page);
  // Page 3 or 6 with `picture` ("" for none) and the words of what happened.
  void showOutcome(int page, const QString& picture, const QString& words);
  void setControlText(int id, const QString& text);
  QWidget* control(int id) const;
  void setLinkText(const QString& address);
  void showRelease(int page);

  // The back buffer.
  void resetBuffer();
  void drawText(Drawn area, const QString& text);
  void fillPageArea(const QString& picture);

  // Worker steps, in order, on the window's thread.
  void post(std::function<void()> step);
  void enqueue(std::function<void()> step);
  void runSteps();
  void startWorker(std::function<void()> work);
  void tell(QMessageBox::Icon icon, const QString& title, const QString& text);

  void startCheck();
  void showWaiting();
  void checked(int status);
  void onTryAgain();
  void onUpdate();
  void elevationEnded(const UpdateRightsResult& result);
  void startDownload();
  void showProgress(const DownloadProgress& progress);
  void downloadEnded(bool ok);
  void onInstall();
  void installEnded(const InstallOutcome& outcome);
  void onLinkClicked();

  UpdaterArguments args_;
  CAutoUpdater& engine_;
  std::unique_ptr<Observer> observer_;
  int status_ = 0;
  int page_ = kNoPage;
  std::string target_;
  bool elevating_ = false;
  // What "Try again" runs again on a failure page.
  enum class Retry { None, Check, Download };
  Retry retry_ = Retry::None;
  // The check under way: when it began, and the clock that tells on its
  // page how long it has waited.
  std::chrono::steady_clock::time_point checkStarted_;
  QTimer waitClock_;

  std::map<int, QWidget*> controls_;
  CPictureEx* loading_ = nullptr;
  QLabel* link_ = nullptr;
  QString linkAddress_;
  QPlainTextEdit* notes_ = nullptr;
  QProgressBar* progress_ = nullptr;
  int progressUnit_ = 1;  // bytes per step of the bar (it counts in int)

  QImage buffer_;
  CImageEx leftPicture_, noRelease_, errorPicture_;
  QString pagePicture_;
  QString outcomePicture_;  // what page 3 or 6 draws
  std::map<Drawn, QString> drawn_;

  std::deque<std::function<void()>> steps_;
  bool stepRunning_ = false;
  std::thread worker_;
  std::atomic<bool> working_{false};  // the worker has not finished its work
};
