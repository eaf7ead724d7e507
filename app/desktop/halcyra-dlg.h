// CHalcyraDlg: the program's main window.  It shows whether the print
// server runs and switches it, hosts the printer page and the job page,
// and turns into a page explaining how to get Avahi when the DNS-SD
// service check fails.  It owns the program's session (settings, history,
// printer host) and receives the host's notifications, which arrive on the
// server's threads and are handed to the window's thread in order.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <atomic>
#include <map>
#include <memory>

#include "app/app-session.h"
#include "app/desktop/settings-dialog.h"
#include "skin/image-ex.h"
#include "skin/skin-dialog.h"

class CPngButton;
class CPictureEx;
class CPrinterListCtrl;
class CSkinListCtrl;
class HXJobPage;
class HXSettingsDialog;
class VerticalCSkinListCtrl;
class HXAboutSoftwareDialog;
class HXTrayIcon;
class HXPrinterPage;
class QLabel;
class QLineEdit;
class QPushButton;

struct HXDlgOptions {
  bool autorun = false;             // "-autorun": starts hidden, off-screen
  std::string instanceSocket;       // removed at Quit; empty in tests
};

class CHalcyraDlg : public CSkinDialog, private HXSessionListener, public HXSettingsOwner {
  Q_OBJECT

 public:
  // Design size of the window.
  static constexpr int kWidth = 780;
  static constexpr int kHeight = 580;

  // Creates the window and brings the program up (log, tray icon, DNS-SD
  // check, settings, history, printer host and server, the update check).
  explicit CHalcyraDlg(const HXDlgOptions& options = {}, QWidget* parent = nullptr);
  // Stops the server and waits for its threads (the program itself ends
  // with Quit and never gets here).
  ~CHalcyraDlg() override;

  // State, for the tray and for tests.
  int serverState() const { return serverState_; }
  bool dnssdFailed() const { return dnssdFailed_; }
  int receivingCount() const { return receivingCount_; }
  int statusIndicator() const { return statusIndicator_; }
  int beepCount() const { return beeps_; }
  int balloonCount() const { return balloons_; }
  // The text of the last notice shown as a tray balloon ("" before one).
  QString lastBalloonText() const { return lastBalloon_; }
  bool hasQuit() const { return quit_; }
  double dpiScale() const { return dpiScale_; }
  // The printer page's add, remove, rename and check boxes.
  HXPrinterPage* printerActions() const { return printerActions_; }
  HXTrayIcon* trayIcon() const { return tray_; }
  // The window's own menu button, shown while there is no system tray.
  CPngButton* windowMenuButton() const { return windowMenu_; }
  HXAppSession* session() const { return session_.get(); }
  CPrinterListCtrl* printerList() const { return printerList_; }
  HXJobPage* jobPage() const { return jobPageLogic_.get(); }
  HXSettingsDialog* settingsDialog() const { return settings_; }

  // What the settings window asks of the program.
  HXSettingsFile& settingsFile() override;
  HXIPPServer& ippServer() override;
  void launchUpdaterManually() override;

  // What the control channel asks of a running window (control thread):
  // the wake-up, or a `printers` command.
  CommandAnswer serveControlRequest(const std::vector<std::string>& request);

 signals:
  // The status text (1029) and the activity line (1051) changed.
  void statusTextChanged(const QString& text);
  void activityChanged(const QString& text);

 public slots:
  // Tray and window commands.
  void onTrayCommand(int id);
  void showWindowFromTray();
  void wakeUp();
  // Shows the window and minimises it as soon as it is on the screen (some
  // window managers map a window asked to start minimised as a normal one).
  // Only a paint soon after the start counts: a window manager that kept
  // it minimised paints it first when the user brings it back.
  void showMinimizedOnceMapped();
  void toggleServer();
  void startServer();
  void stopServer();
  // Stops the server and starts it again (the settings window).
  void restartServer() override;
  // The settings window; one at a time ("Advanced", the tray's "Settings").
  void showSettings();
  void showPrinterPage();
  void showJobPage();
  void quit();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  // Start-up (halcyra-dlg.cc).
  void initialise(const HXDlgOptions& options);
  void hideToTray();
  void centreOnScreen();
  // Without a system tray the window would have nowhere to come back from:
  // it is minimised instead of hidden, and its own menu button opens the
  // tray's menu (About, Help, Quit).
  void trayAvailabilityChanged(bool available);
  void showWindowMenu();
  // Controls (dlg-controls.cc).
  void createControls();
  // A label; `oneLine` keeps its text on one line that fits (CFitLabel).
  QLabel* addLabel(int id, const QString& text, const QRect& rect, bool oneLine = false);
  void setControlText(QLabel* label, const QString& text);
  void setStatusText(const QString& text);
  void setActivity(const QString& text, bool animate);
  void setStatusIndicator(int value);
  QString linkAt(const QPoint& point) const;
  // Server display and callbacks (dlg-server.cc).
  void beep();
  void post(std::function<void()> call);
  void jobIncoming() override;
  void jobReceived() override;
  void jobAborted() override;
  void jobRecorded(const JobRecord& record, size_t dropped) override;
  void printerLookedFor(const std::string& text) override;
  void printerListFilling(bool firstRun) override;
  void serverRunning(bool filled, bool registered) override;
  void serverStopping() override;
  void serverStopped() override;
  void printerListChanged() override;
  void onJobIncoming();
  void onJobDone(bool received);
  void onPrinterListFilling(bool firstRun);
  void onServerRunning(bool filled, bool registered);
  void onServerStopping();
  void onServerStopped();
  void setBusyButtons(bool enabled);
  // DNS-SD failure page (dlg-failure-page.cc).
  void showFailurePage(dnssd_check_result kind);
  void installDnssdService();
  void copyCommand();
  // Tray commands (dlg-tray.cc).
  void createTrayIcon();
  void installUserNotice();
  void showAbout();
  void openLog();
  void onPrinterLookedFor(const QString& text);

  double dpiScale_ = 1.0;
  QString fontFace_;
  std::unique_ptr<HXAppSession> session_;
  std::string instanceSocket_;
  HXTrayIcon* tray_ = nullptr;
  QPointer<HXAboutSoftwareDialog> about_;

  int serverState_ = 0;
  bool firstServerStart_ = true;
  int receivingCount_ = 0;
  std::atomic<bool> dnssdFailed_{false};
  dnssd_check_result failureKind_ = DNSSD_SERVICE_OK;
  bool showBalloonOnMinimize_ = true;
  int statusIndicator_ = 0;  // 0 none yet, 1 running, 2 stopped
  bool loading_ = false;          // the first run lists the computer's printers
  bool starting_ = false;         // serverState_ 2 means a start (not a stop) is under way
  bool stopAfterStart_ = false;   // the switch was pressed off during that start
  int beeps_ = 0;
  int balloons_ = 0;
  QString lastBalloon_;
  bool quit_ = false;
  bool minimiseWhenPainted_ = false;
  QElapsedTimer minimiseAsked_;
  HXPrinterPage* printerActions_ = nullptr;

  CImageEx picture_, indicatorOn_, indicatorOff_, dnssdPicture_;
  std::map<int, QLabel*> labels_;
  CPngButton *hostOn_ = nullptr, *hostOff_ = nullptr, *advanced_ = nullptr;
  CPngButton *printerPage_ = nullptr, *jobPage_ = nullptr;
  CPngButton *addPrinter_ = nullptr, *removePrinter_ = nullptr, *maker_ = nullptr, *windowMenu_ = nullptr;
  CPictureEx *activity_ = nullptr, *busy_ = nullptr;
  QWidget* loadingPicture_ = nullptr;
  CPrinterListCtrl* printerList_ = nullptr;
  VerticalCSkinListCtrl* jobList_ = nullptr;
  std::unique_ptr<HXJobPage> jobPageLogic_;
  QPointer<HXSettingsDialog> settings_;
  QPushButton *installButton_ = nullptr, *downloadButton_ = nullptr, *copyCommand_ = nullptr;
  QLineEdit* command_ = nullptr;
};

// The interface font face: the first of "Noto Sans", "DejaVu Sans" and
// "Liberation Sans" the system has, else the application's font.
QString interfaceFontFace();
