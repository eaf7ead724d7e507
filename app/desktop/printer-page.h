// The printer page's actions: the add menu and the four ways of adding a
// printer, removing the selected printers, renaming one through the rename
// dialog, the check boxes that publish and withdraw, and the context menu
// on a row.  Every change is made by the running printer host (through the
// session, one change at a time) and the printer list file is written after
// each change the host applied.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "host/printer-records.h"

class CPictureEx;
class CPngButton;
class CPrinterListCtrl;
class CSkinMenu;
class HXAppSession;
class HXPrinterHost;
class QPoint;
class QWidget;

// The page's commands: the add button and its menu, the remove button and
// context menu 160.
enum HXPrinterCommand {
  kCmdAddOpenOnPc = 32771,
  kCmdAddSaveInFolder = 32772,
  kCmdAddOpenWithApp = 32773,
  kCmdPrinterDelete = 32786,
  kCmdPrinterRename = 32787,
  kCmdAddMenu = 32790,
  kCmdRemovePrinter = 1010,
  kCmdAddPcPrinterFirst = 40000,  // + the index of the computer's printer
};

class HXPrinterPage : public QObject {
  Q_OBJECT

 public:
  static constexpr int kContextMenuId = 160;

  // Takes the list's, the buttons' and the animation's events; the session
  // stays the window's.
  HXPrinterPage(CPrinterListCtrl* list, CPngButton* addButton, CPngButton* removeButton, CPictureEx* busy,
                HXAppSession& session);

  // The add menu, with the computer's printers as CUPS lists them now.
  std::unique_ptr<CSkinMenu> buildAddMenu();
  std::unique_ptr<CSkinMenu> buildContextMenu() const;
  // Opens the add menu below the add button and runs the chosen command.
  void showAddMenu();
  void runCommand(int id);

  // The computer's printer number `index` of the add menu's list; a stale
  // index (the list changed since) does nothing.
  void addPcPrinter(int index);
  void addOpenOnPc();
  void addSaveInFolder();
  void addOpenWithApp();
  void removeSelected();
  void renameSelected();
  // A row's check box changed: publishes or withdraws its printer.
  void setPrinterEnabled(int row, bool enabled);

 private:
  void addPrinter(PrinterKind kind, const std::string& source);
  // The program an Open with App printer starts for the picked file (a
  // launcher stands for the program it starts), or "" after saying why not.
  std::string programOf(const QString& picked);
  // Runs a change on the host; false, after saying so, when the list
  // cannot be changed yet.
  bool change(const std::function<void(HXPrinterHost&)>& change);
  void saveList();
  void showContextMenu(const QPoint& position);
  QWidget* window() const;

  CPrinterListCtrl* list_;
  QWidget* addButton_;
  CPictureEx* busy_;
  HXAppSession& session_;
};
