/*
 * Wraps a system tray icon and turns what happens to it into signals, leaving the work to whoever
 * is connected. Clicks ask for the window or open a freshly built menu, whose chosen entry is sent
 * on as a command number. Two timers run beside this: one swaps the pictures while blinking, the
 * other polls for the tray host and adds the icon again when the host returns. Nothing shows until
 * notifyAppIconCreate() is called, and that call also starts the polling.
 */
#include "tray-icon.h"

#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>

#include "diagnostics/diagnostics.h"
#include "skin/skin-control.h"
#include "skin/skin-menu.h"

namespace {

const char kTip[] = "Halcyra";
const char kBalloonTitle[] = "Halcyra has been minimized to the system tray.";
const char kBalloonText[] =
    "Left-click the icon to restore the window; right-click it to open the menu, where you can also quit Halcyra.";
// How often the tray host is looked for, so that the icon comes back when
// the panel holding it restarts.
constexpr int kHostWatchMs = 1000;
// The width of the menus' left stripe.
constexpr int kStripeWidth = 6;

// Shared by all icons in the program, since trayAvailable() is static. While it is empty, the
// desktop is asked.
std::optional<bool> decidedAvailable;

}  // namespace

HXTrayIcon::HXTrayIcon(QObject* parent)
    : QObject(parent),
      icon_(std::make_unique<QSystemTrayIcon>()),
      programIcon_(ISkinControl::programIcon(kIconId)),
      blinkIcon_(ISkinControl::programIcon(kBlinkIconId)) {
  icon_->setIcon(programIcon_);
  icon_->setToolTip(QString::fromUtf8(kTip));
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
      case QSystemTrayIcon::Trigger:
      case QSystemTrayIcon::DoubleClick:
        emit showWindowRequested();
        break;
      case QSystemTrayIcon::Context:
        // Not from inside the tray's own mouse handler: the menu runs an
        // event loop of its own, and a command chosen there (Quit) removes
        // the icon, whose handler would then return into a deleted widget.
        QTimer::singleShot(0, this, [this, at = QCursor::pos()] { openMenuAt(at); });
        break;
      default:
        break;
    }
  });
  blinkTimer_.setInterval(kBlinkMs);
  // The phase names the picture for the next tick, so each tick shows first and flips afterwards.
  connect(&blinkTimer_, &QTimer::timeout, this, [this] {
    setIcon(blinkPhase_ ? kBlinkIconId : kIconId);
    blinkPhase_ = !blinkPhase_;
  });
  hostWatch_.setInterval(kHostWatchMs);
  connect(&hostWatch_, &QTimer::timeout, this, &HXTrayIcon::watchTrayHost);
}

// Defined here because the header only declares QSystemTrayIcon, and the unique_ptr needs the
// complete type to delete it.
HXTrayIcon::~HXTrayIcon() = default;

void HXTrayIcon::notifyAppIconCreate() {
  log_printf(M_INF, "notifyAppIconCreate\n");
  trayHostSeen_ = trayAvailable();
  icon_->show();
  // Started even when no tray host runs, since this timer is what notices one appearing later.
  hostWatch_.start();
  if (trayHostSeen_) {
    log_printf(M_INF, "Tray icon added to the system tray\n");
  } else {
    // The icon is shown as soon as a tray host appears (watchTrayHost); the
    // window keeps a menu of its own meanwhile, so this is no error.
    log_printf(M_INF, "No system tray (notification area) runs on this desktop; the tray icon is added when one starts\n");
  }
}

void HXTrayIcon::notifyAppIconDelete() {
  log_printf(M_INF, "notifyAppIconDelete\n");
  // The watch stops first, so that it cannot add the icon again after it has been removed.
  hostWatch_.stop();
  stopBlink();
  icon_->hide();
}

bool HXTrayIcon::isVisible() const {
  return icon_->isVisible();
}

void HXTrayIcon::startBlink() {
  // Starting a running timer would begin its 400 ms anew, so calls arriving faster than that would
  // keep the icon from ever changing.
  if (!blinkTimer_.isActive()) blinkTimer_.start();
}

void HXTrayIcon::stopBlink() {
  blinkTimer_.stop();
  blinkPhase_ = false;
  setIcon(kIconId);
}

bool HXTrayIcon::isBlinking() const {
  return blinkTimer_.isActive();
}

void HXTrayIcon::setIcon(int id) {
  // Skips setting a picture that is already shown, as when stopBlink() is called without a blink
  // running.
  if (id == currentIconId_) return;
  currentIconId_ = id;
  icon_->setIcon(id == kBlinkIconId ? blinkIcon_ : programIcon_);
}

void HXTrayIcon::showMinimizedBalloon() {
  icon_->showMessage(QString::fromUtf8(kBalloonTitle), QString::fromUtf8(kBalloonText),
                     QSystemTrayIcon::Information, kBalloonMs);
}

void HXTrayIcon::showNotice(const QString& text) {
  log_printf(M_INF, "Balloon: %s\n", text.toUtf8().constData());
  icon_->showMessage(QString::fromUtf8(kTip), text, QSystemTrayIcon::Information, kNoticeMs);
}

std::unique_ptr<CSkinMenu> HXTrayIcon::buildMenu() const {
  auto menu = std::make_unique<CSkinMenu>();
  // The submenu is a child of the main menu, so freeing the returned menu frees both.
  auto* help = new CSkinMenu(menu.get());
  help->setLeftStripe(QStringLiteral("MENULEFTCOLOR"), kStripeWidth);
  help->addItem(kCmdUserManual, QStringLiteral("User Manual"), QStringLiteral("MENU_MANUAL"));
  help->addItem(kCmdTechnicalSupport, QStringLiteral("Technical Support"), QStringLiteral("MENU_FEEDBACK"));
  help->addItem(kCmdFollowUs, QStringLiteral("Follow us"), QStringLiteral("MENU_FOLLOWUS"));
  help->addSeparatorItem();
  help->addItem(kCmdCheckForUpdates, QStringLiteral("Check for Updates"), QStringLiteral("MENU_UPDATE"));
  help->addSeparatorItem();
  help->addItem(kCmdOpenLog, QStringLiteral("Open Log"), QStringLiteral("MENU_LOG"));
  help->addItem(kCmdVisitProductPage, QStringLiteral("Visit Product Page"), QStringLiteral("MENU_WEBSITE"));

  menu->setLeftStripe(QStringLiteral("MENULEFTCOLOR"), kStripeWidth);
  // The enabled state is read while building. A later setServerCommandsEnabled() shows in the next
  // menu, not in one already open.
  menu->addItem(kCmdToggleServer, QStringLiteral("Turn ON/OFF Server"), QStringLiteral("MENU_SwITCH"))
      ->setEnabled(serverCommandsEnabled_);
  menu->addItem(kCmdShowWindow, QStringLiteral("Show Window"), QStringLiteral("MENU_SHOW"));
  menu->addItem(kCmdSettings, QStringLiteral("Settings"), QStringLiteral("MENU_SETTING"))
      ->setEnabled(serverCommandsEnabled_);
  menu->addSeparatorItem();
  menu->addItem(-1, QStringLiteral("Help"), QStringLiteral("MENU_HELP"), help);
  menu->addSeparatorItem();
  menu->addItem(kCmdAbout, QStringLiteral("About"), QStringLiteral("MENU_ABOUT"));
  menu->addItem(kCmdQuit, QStringLiteral("Quit"), QStringLiteral("MENU_QUIT"));
  return menu;
}

void HXTrayIcon::openMenuAt(const QPoint& screenPosition) {
  std::unique_ptr<CSkinMenu> menu = buildMenu();
  menu->setObjectName(QStringLiteral("trayMenu"));
  QAction* chosen = menu->openAt(screenPosition);
  if (!chosen) return;
  bool ok = false;
  // The command number is read from the action's object name after its first three characters. If
  // the rest is not a number, nothing is emitted.
  const int id = chosen->objectName().mid(3).toInt(&ok);
  if (ok) emit commandChosen(id);
}

// A tray host that goes away and comes back (the panel restarted) has
// forgotten our icon: it is added again.
void HXTrayIcon::watchTrayHost() {
  const bool available = trayAvailable();
  // Worked out before onTaskbarCreated(), which runs notifyAppIconCreate() and so overwrites
  // trayHostSeen_; compared afterwards, a returning host would look unchanged and no signal would
  // go out.
  const bool changed = available != trayHostSeen_;
  if (available && !trayHostSeen_) onTaskbarCreated();
  trayHostSeen_ = available;
  if (changed) emit trayAvailabilityChanged(available);
}

bool HXTrayIcon::trayAvailable() {
  // Tests whether an answer was decided, not what it is, so a decided false is returned as false.
  return decidedAvailable ? *decidedAvailable : QSystemTrayIcon::isSystemTrayAvailable();
}

void HXTrayIcon::decideTrayAvailable(std::optional<bool> available) {
  decidedAvailable = available;
}

void HXTrayIcon::onTaskbarCreated() {
  log_printf(M_INF, "OnTaskbarCreated\n");
  // Hidden first, because show() on an icon that already counts as visible would not add it to the
  // new host.
  icon_->hide();
  notifyAppIconCreate();
}
