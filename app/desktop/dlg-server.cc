// The server switch, the status area and the host's notifications.  The
// notifications come on the server's and the job threads; each is handed
// to the window's thread as a queued call, so they are shown in the order
// they were made.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "diagnostics/diagnostics.h"
#include "halcyra-dlg.h"
#include "job-page.h"
#include "printer-list.h"
#include "prompts.h"
#include "skin/picture-ex.h"
#include "skin/png-button.h"
#include "tray-icon.h"

void CHalcyraDlg::beep() {
  ++beeps_;
  QApplication::beep();
}

void CHalcyraDlg::post(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void CHalcyraDlg::toggleServer() {
  switch (serverState_) {
    case 0: startServer(); break;
    case 1: stopServer(); break;
    default: beep(); break;
  }
}

void CHalcyraDlg::startServer() {
  if (dnssdFailed_) return;
  log_printf(M_INF, "Open the IPP server==>\n");
  setActivity(QStringLiteral("Server is starting up"), true);
  setStatusText(QStringLiteral("Starting..."));
  firstServerStart_ = false;
  serverState_ = 2;
  starting_ = true;
  hostOff_->setEnabled(false);
  // A server still running after a failed re-registration is stopped
  // first; the new one starts once it has ended.
  HXIPPServer& server = session_->host().server();
  if (server.isRunning()) {
    server.stopIPPServer();
    server.withdrawRegisteredPrinters();
  }
  session_->startServerThread();
}

// The stop proceeds even while a start is under way (after a beep); the
// texts change with the notifications that follow.
void CHalcyraDlg::stopServer() {
  if (dnssdFailed_) return;
  if (serverState_ > 1) beep();
  // A server still being created cannot be stopped yet: it is stopped as
  // soon as it runs.
  if (starting_ && !session_->host().server().isRunning()) stopAfterStart_ = true;
  HXIPPServer& server = session_->host().server();
  server.stopIPPServer();
  server.withdrawRegisteredPrinters();
}

void CHalcyraDlg::restartServer() {
  if (dnssdFailed_) return;
  session_->host().server().stopIPPServer();
  setStatusText(QStringLiteral("Re-starting..."));
  firstServerStart_ = false;
  session_->startServerThread();
}

// Notifications, on the server's and the job threads.
void CHalcyraDlg::jobIncoming() { post([this] { onJobIncoming(); }); }
void CHalcyraDlg::jobReceived() { post([this] { onJobDone(true); }); }
void CHalcyraDlg::jobAborted() { post([this] { onJobDone(false); }); }
void CHalcyraDlg::jobRecorded(const JobRecord& record, size_t dropped) {
  post([this, record, dropped] {
    if (jobPageLogic_) jobPageLogic_->addRecordRow(record, dropped);
  });
}
void CHalcyraDlg::printerLookedFor(const std::string& text) {
  post([this, text = QString::fromStdString(text)] { onPrinterLookedFor(text); });
}
void CHalcyraDlg::printerListFilling(bool firstRun) { post([this, firstRun] { onPrinterListFilling(firstRun); }); }
void CHalcyraDlg::serverRunning(bool filled, bool registered) {
  post([this, filled, registered] { onServerRunning(filled, registered); });
}
void CHalcyraDlg::serverStopping() { post([this] { onServerStopping(); }); }
void CHalcyraDlg::serverStopped() { post([this] { onServerStopped(); }); }
void CHalcyraDlg::printerListChanged() {
  post([this] { printerList_->fillFrom(session_->host()); });
}

// "Receiving..." with its animation and the blinking tray icon last while
// any job is being received.
void CHalcyraDlg::onJobIncoming() {
  if (receivingCount_ == 0) {
    setActivity(QStringLiteral("Receiving..."), true);
    tray_->startBlink();
  }
  ++receivingCount_;
}

void CHalcyraDlg::onJobDone(bool received) {
  (void)received;  // one system sound for both
  beep();
  if (receivingCount_ > 0) --receivingCount_;
  if (receivingCount_ > 0) return;
  setActivity(QString(), false);
  tray_->stopBlink();
}

void CHalcyraDlg::setBusyButtons(bool enabled) {
  for (CPngButton* button : {addPrinter_, removePrinter_, printerPage_, jobPage_, hostOn_, hostOff_})
    button->setEnabled(enabled);
}

// The first run lists the computer's printers, which takes a moment.
void CHalcyraDlg::onPrinterListFilling(bool firstRun) {
  if (!firstRun) return;
  loading_ = true;
  setBusyButtons(false);
  loadingPicture_->show();
  loadingPicture_->raise();
}

void CHalcyraDlg::onServerRunning(bool filled, bool registered) {
  starting_ = false;
  if (filled || registered) {
    hostOff_->hide();
    hostOn_->show();
    setStatusText(QStringLiteral("Running..."));
    setStatusIndicator(1);
    serverState_ = 1;
    if (filled) {
      if (loading_) {
        loading_ = false;
        loadingPicture_->hide();
        setBusyButtons(true);
      }
      printerList_->fillFrom(session_->host());
    }
    hostOff_->setEnabled(true);
  } else {
    // The server runs, but its printers could not be announced again: it
    // counts as stopped, and the switch offers to start it (which stops it
    // first).
    setStatusText(QStringLiteral("Failed to start"));
    setStatusIndicator(2);
    serverState_ = 0;
    hostOn_->hide();
    hostOff_->show();
    hostOff_->setEnabled(true);
  }
  setActivity(QString(), false);
  if (stopAfterStart_) {
    stopAfterStart_ = false;
    stopServer();
    return;
  }
  if (!filled && !registered)
    desktopPrompts().message(this, QMessageBox::Critical, QStringLiteral("Halcyra"),
                             QStringLiteral("Failed to start printer server!"));
}

void CHalcyraDlg::onServerStopping() {
  setActivity(QStringLiteral("Server is shutting down"), true);
  setStatusText(QStringLiteral("Stopping..."));
  serverState_ = 2;
  hostOn_->setEnabled(false);
}

void CHalcyraDlg::onServerStopped() {
  starting_ = false;
  stopAfterStart_ = false;
  setActivity(QStringLiteral("Server has been shut down"), false);
  setStatusText(QStringLiteral("Stopped"));
  hostOn_->setEnabled(true);
  hostOn_->hide();
  hostOff_->show();
  hostOff_->setEnabled(true);
  setStatusIndicator(2);
  serverState_ = 0;
}
