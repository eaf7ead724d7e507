// The program's icon in the desktop's notification area (system tray): it
// reopens the window, carries the two-level menu of commands, blinks while
// documents are being received, shows the one-time balloon when the window
// is hidden, and comes back by itself when the tray host restarts.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <memory>
#include <optional>

class QSystemTrayIcon;
class CSkinMenu;

// Tray menu commands (handled by the main window).
enum HXTrayCommand {
  kCmdTechnicalSupport = 30000,
  kCmdFollowUs = 30001,
  kCmdCheckForUpdates = 30002,
  kCmdVisitProductPage = 30003,
  kCmdToggleServer = 30004,
  kCmdShowWindow = 30005,
  kCmdSettings = 30006,
  kCmdAbout = 30008,
  kCmdQuit = 30009,
  kCmdUserManual = 30010,
  kCmdOpenLog = 30011,
};

class HXTrayIcon : public QObject {
  Q_OBJECT

 public:
  // The tray icon's id and tip, the blink icons and the blink period.
  static constexpr int kIconId = 128;
  static constexpr int kBlinkIconId = 179;
  static constexpr int kBlinkMs = 400;
  static constexpr int kBalloonMs = 3000;
  static constexpr int kNoticeMs = 10000;

  explicit HXTrayIcon(QObject* parent = nullptr);
  ~HXTrayIcon() override;

  // Adds the icon to the tray (logged); removes it.
  void notifyAppIconCreate();
  void notifyAppIconDelete();
  bool isVisible() const;

  // Timer 1: the icon alternates between 179 and 128 every 400 ms until
  // stopped, which sets icon 128 again.
  void startBlink();
  void stopBlink();
  bool isBlinking() const;
  // The icon shown now: kIconId or kBlinkIconId.
  int currentIconId() const { return currentIconId_; }

  // The balloon telling the user where the hidden window went.
  void showMinimizedBalloon();
  // A balloon with something the user should know ("Halcyra" above it).
  void showNotice(const QString& text);

  // Builds the menu the right button opens (the caller owns it).
  std::unique_ptr<CSkinMenu> buildMenu() const;
  // Whether "Turn ON/OFF Server" and "Settings" can be chosen: not while
  // the server cannot run (Avahi missing); they are greyed then.
  void setServerCommandsEnabled(bool enabled) { serverCommandsEnabled_ = enabled; }
  bool serverCommandsEnabled() const { return serverCommandsEnabled_; }
  // Whether the desktop has a system tray to show the icon in now; a
  // decided answer replaces the desktop's (nullopt asks the desktop again).
  static bool trayAvailable();
  static void decideTrayAvailable(std::optional<bool> available);
  // Opens the menu at a screen position and emits the chosen command.
  void openMenuAt(const QPoint& screenPosition);

  QSystemTrayIcon* trayIcon() const { return icon_.get(); }

 signals:
  // A left click or double click on the icon: "Show Window".
  void showWindowRequested();
  // A menu command (HXTrayCommand).
  void commandChosen(int id);
  // The desktop's system tray came or went.
  void trayAvailabilityChanged(bool available);

 private:
  void setIcon(int id);
  void watchTrayHost();
  void onTaskbarCreated();

  std::unique_ptr<QSystemTrayIcon> icon_;
  // The two pictures the icon alternates between, made once.
  const QIcon programIcon_;
  const QIcon blinkIcon_;
  QTimer blinkTimer_;
  QTimer hostWatch_;
  bool blinkPhase_ = false;
  bool trayHostSeen_ = false;
  bool serverCommandsEnabled_ = true;
  int currentIconId_ = kIconId;
};
