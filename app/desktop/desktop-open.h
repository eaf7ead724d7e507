// How the windows hand documents, folders and web pages to the desktop.
// Every window goes through desktopOpener(), so tests put a recording
// stand-in in its place (setDesktopOpener) and no viewer or browser starts.
#pragma once

#include <QString>
#include <QUrl>

class HXDesktopOpener {
 public:
  virtual ~HXDesktopOpener() = default;

  // Hands a file or folder to the application the desktop associates with
  // it (xdg-open).  False when it does not exist or the opener did not start.
  virtual bool openFile(const QString& path);
  // Shows a file selected in the file manager (FileManager1.ShowItems over
  // the session bus); without such a file manager, opens its folder.  False
  // when the file does not exist or nothing could be started.
  virtual bool showInFolder(const QString& path);
  // Opens a link of the build in the default browser; see linkUrl.
  virtual bool openLink(const QString& link);

  // A link of the build as an address: one without a scheme is a page of
  // the user manual beside the program ("manual/firewall.html#ufw").
  static QUrl linkUrl(const QString& link);
};

// The opener the windows use; the desktop's own unless a test set another.
HXDesktopOpener& desktopOpener();
// Puts `opener` in place (null restores the desktop's own); returns the one
// it replaces.
HXDesktopOpener* setDesktopOpener(HXDesktopOpener* opener);
