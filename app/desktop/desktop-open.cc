/*
 * Passes paths to the desktop's launcher and links to Qt's URL service. Paths are checked for
 * existence first, and showing a file tries a D-Bus call before falling back to its folder. Which
 * object does this is decided at each desktopOpener() call.
 */
#include "desktop-open.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

#include "diagnostics/diagnostics.h"
#include "platform/desktop/launch.h"
#include "platform/files/paths.h"

namespace {

// Not owned: nothing here deletes it, so an opener put in place must live until it is replaced.
HXDesktopOpener* replacement = nullptr;

// Asks the session's file manager to show the file selected.
bool showItemsOverDbus(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  // Blocks the calling thread for up to three seconds; a timeout also arrives as an error message
  // and so leads to the folder.
  QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    log_printf(M_INF, "The file manager cannot show %s (%s); opening its folder\n", path.toUtf8().constData(),
               reply.errorName().toUtf8().constData());
    return false;
  }
  return true;
}

}  // namespace

bool HXDesktopOpener::openFile(const QString& path) {
  if (!QFileInfo::exists(path)) return false;
  return start_desktop_opener(path.toStdString()) == 0;
}

bool HXDesktopOpener::showInFolder(const QString& path) {
  const QFileInfo file(path);
  if (!file.exists()) return false;
  if (showItemsOverDbus(file.absoluteFilePath())) return true;
  return start_desktop_opener(file.absolutePath().toStdString()) == 0;
}

bool HXDesktopOpener::openLink(const QString& link) {
  return QDesktopServices::openUrl(linkUrl(link));
}

QUrl HXDesktopOpener::linkUrl(const QString& link) {
  QUrl url(link);
  if (!url.scheme().isEmpty()) return url;
  // Split by hand because fromLocalFile takes "#" as part of a file name:
  // "manual/firewall.html#ufw" gives the page "manual/firewall.html" and the anchor "ufw".
  const QString page = link.section('#', 0, 0);
  const QString anchor = link.contains('#') ? link.section('#', 1) : QString();
  url = QUrl::fromLocalFile(QString::fromStdString(executable_directory()) + page);
  if (!anchor.isEmpty()) url.setFragment(anchor);
  return url;
}

HXDesktopOpener& desktopOpener() {
  static HXDesktopOpener own;
  return replacement ? *replacement : own;
}

HXDesktopOpener* setDesktopOpener(HXDesktopOpener* opener) {
  HXDesktopOpener* before = replacement;
  replacement = opener;
  // Null when the built-in opener was in use, so passing the result back restores either state.
  return before;
}
