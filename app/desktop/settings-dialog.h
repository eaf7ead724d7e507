// The settings window: the "General" page (port, work folder, print
// formats, start with the desktop, firewall help) and the "Update" page
// (how often to look for updates).  OK checks the General page, applies
// what changed, restarts the server when its values changed and writes
// the settings file; Cancel and the close box apply nothing.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include "app/settings-file.h"
#include "skin/skin-dialog.h"

class CListBoxEx;
class HXIPPServer;
class QStackedWidget;
class HXSettingsDialog_Printer;
class HXSettingsDialog_Updater;

// What the settings window needs of the program that opens it (the main
// window): the settings and their file, the server, and its commands.
class HXSettingsOwner {
 public:
  virtual ~HXSettingsOwner() = default;

  // The running program's settings; OK changes them under their lock and
  // writes the file.
  virtual HXSettingsFile& settingsFile() = 0;
  // The server whose work folder, formats and port OK sets.
  virtual HXIPPServer& ippServer() = 0;
  // Stops the server and starts it again with the new values.
  virtual void restartServer() = 0;
  // Starts the updater in manual mode ("Check For Updates...").
  virtual void launchUpdaterManually() = 0;
  // Whether updates come from the package manager rather than the
  // updater; the default is this build's answer (updatesFromPackageManager).
  virtual bool updatesFromPackageManager() const;
  // Installs or removes the autostart entry; the default does it for the
  // running program (HXStartupTask).  True when the entry is now as asked.
  virtual bool applyStartWithDesktop(bool on);
};


class HXSettingsDialog : public CSkinDialog {
  Q_OBJECT

 public:
  // The window and page selector sizes, in design units.
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;

  // A window showing the owner's current settings.  It deletes itself when
  // closed by OK, Cancel or the close box.
  explicit HXSettingsDialog(HXSettingsOwner& owner, QWidget* parent = nullptr);
  ~HXSettingsDialog() override;

  // One settings window at a time: focuses the one in `open` when there is
  // one, else creates and shows a new one and keeps it there (the pointer
  // clears itself when the window goes).
  static HXSettingsDialog* showOrFocus(QPointer<HXSettingsDialog>& open, HXSettingsOwner& owner,
                                       QWidget* parent = nullptr);

  HXSettingsDialog_Printer* generalPage() const { return general_; }
  HXSettingsDialog_Updater* updatePage() const { return update_; }
  // The page shown: 0 General, 1 Update.
  int currentPage() const;

 public slots:
  // OK (1057): checks, applies, writes the file and closes; a refused
  // value leaves the window open.
  void onOk();

 private:
  void showPage(int page);

  HXSettingsOwner& owner_;
  CListBoxEx* selector_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  HXSettingsDialog_Printer* general_ = nullptr;
  HXSettingsDialog_Updater* update_ = nullptr;
};
