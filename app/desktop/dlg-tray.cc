// The tray icon's commands.
#include <QApplication>

#include "about-dialog.h"
#include "app/desktop/links.h"
#include "desktop-open.h"
#include "diagnostics/diagnostics.h"
#include "halcyra-dlg.h"
#include "prompts.h"
#include "skin/png-button.h"
#include "skin/skin-menu.h"
#include "tray-icon.h"
#include "update-launch.h"

void CHalcyraDlg::createTrayIcon() {
  tray_ = new HXTrayIcon(this);
  tray_->notifyAppIconCreate();
  connect(tray_, &HXTrayIcon::showWindowRequested, this, &CHalcyraDlg::showWindowFromTray);
  connect(tray_, &HXTrayIcon::commandChosen, this, &CHalcyraDlg::onTrayCommand);
  connect(tray_, &HXTrayIcon::trayAvailabilityChanged, this, &CHalcyraDlg::trayAvailabilityChanged);
  const bool available = HXTrayIcon::trayAvailable();
  if (!available) log_printf(M_INF, "No system tray: the window keeps its menu and is minimised, never hidden\n");
  windowMenu_->setVisible(!available);
}

void CHalcyraDlg::trayAvailabilityChanged(bool available) {
  log_printf(M_INF, available ? "A system tray came: the window hides in it again\n"
                              : "The system tray went: the window keeps its menu and is minimised, never hidden\n");
  windowMenu_->setVisible(!available);
  // A window hidden in the tray that went comes back, minimised.
  if (!available && isHidden() && !quit_) showMinimized();
}

// Someone looking for a printer is told to the user in a balloon; without
// a tray there is nowhere to show it, and the server's log line stays the
// only trace.
void CHalcyraDlg::onPrinterLookedFor(const QString& text) {
  if (!HXTrayIcon::trayAvailable()) return;
  tray_->showNotice(text);
  ++balloons_;
  lastBalloon_ = text;
}

// The tray's menu, from the window's own button (no tray to open it from).
void CHalcyraDlg::showWindowMenu() {
  std::unique_ptr<CSkinMenu> menu = tray_->buildMenu();
  const int id = desktopPrompts().popUp(*menu, windowMenu_->mapToGlobal(QPoint(0, windowMenu_->height())));
  if (id >= 0) onTrayCommand(id);
}

void CHalcyraDlg::onTrayCommand(int id) {
  switch (id) {
    case kCmdToggleServer: toggleServer(); break;
    case kCmdShowWindow: showWindowFromTray(); break;
    case kCmdUserManual: desktopOpener().openLink(QStringLiteral(HALCYRA_MANUAL_URL)); break;
    case kCmdTechnicalSupport: desktopOpener().openLink(QStringLiteral(HALCYRA_CONTACT_URL)); break;
    case kCmdFollowUs: desktopOpener().openLink(QStringLiteral(HALCYRA_SOCIAL_URL)); break;
    case kCmdCheckForUpdates: launchUpdaterManually(); break;
    case kCmdOpenLog: openLog(); break;
    case kCmdVisitProductPage: desktopOpener().openLink(QStringLiteral(HALCYRA_MAKER_URL)); break;
    case kCmdAbout: showAbout(); break;
    case kCmdSettings: showSettings(); break;
    case kCmdQuit: quit(); break;
    default: break;
  }
}

void CHalcyraDlg::showAbout() {
  if (about_) {
    about_->raise();
    about_->activateWindow();
    return;
  }
  HXAboutSoftwareDialog dialog(this);
  about_ = &dialog;
  dialog.exec();
}

void CHalcyraDlg::openLog() {
  desktopOpener().showInFolder(QString::fromUtf8(log_get_path()));
}
