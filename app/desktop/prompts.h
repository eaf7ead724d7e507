// The questions the windows ask, the pickers and menus they open and the
// desktop tools they start, in one place so that tests answer them and
// record what would have started: a message box, an OK/Cancel question,
// the folder picker, the program picker, a popup menu, the firewall tool.
// The desktop's own are used unless a test put others in place.
#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QString>

class CSkinMenu;
class QFileInfo;
class QWidget;

// Whether the program picker lists `file` under "Programs": a folder (to
// walk through), an executable file or a desktop launcher (".desktop").
bool listedAsProgram(const QFileInfo& file);
// The program picker's title.
QString programPickerTitle();
// The folder a picker opens at for `start`: `start` when it is an existing
// folder, else the home folder.
QString pickerStartFolder(const QString& start);

class HXPrompts {
 public:
  virtual ~HXPrompts() = default;

  // A message box with an OK button, waited for.
  virtual void message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);
  // A question with OK and Cancel; true for OK.
  virtual bool confirm(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);
  // The folder picker (folders only), opened at `start` (the home folder
  // when that is no folder); "" when cancelled.
  virtual QString pickFolder(QWidget* parent, const QString& title, const QString& start = QString());
  // The program picker, opened at the home folder: "Programs" (executable
  // files and .desktop launchers) or "All Files"; "" when cancelled.
  virtual QString pickProgram(QWidget* parent);
  // Opens `menu` at a screen position; the chosen item's command id, or -1.
  virtual int popUp(CSkinMenu& menu, const QPoint& screenPosition);
  // The desktop's firewall tool (gufw, firewall-config), "" when none is
  // installed.
  virtual QString firewallTool();
  // Starts a program with no argument, left running; false when it could
  // not be started.
  virtual bool startProgram(const QString& program);
};

// The prompts in use; setDesktopPrompts puts others in place (null restores
// the desktop's own) and returns the ones replaced.
HXPrompts& desktopPrompts();
HXPrompts* setDesktopPrompts(HXPrompts* prompts);
