/*
 * Turns the printer page's clicks, keys and menu commands into changes of the host's printer list
 * and mirrors them in the rows. Menu choices arrive as numbers in runCommand, which picks the
 * action. Adding, removing and renaming go to the host through change() first, and the row follows
 * once the host has accepted; a tick is the other way round, since the box has already changed and
 * is put back on refusal. Results come out of the callbacks through locals captured by reference.
 * Rows and host printers are matched by name, because row numbers can shift while a dialog is
 * open.
 */
#include "printer-page.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>

#include "app/app-session.h"
#include "app/printers-command.h"
#include "diagnostics/diagnostics.h"
#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "host/printer-naming.h"
#include "input-name-dialog.h"
#include "platform/desktop/desktop-entry.h"
#include "printer-list.h"
#include "prompts.h"
#include "skin/picture-ex.h"
#include "skin/png-button.h"
#include "skin/skin-menu.h"

namespace {

const QString kHalcyra = QStringLiteral("Halcyra");
const QString kRemoveTitle = QStringLiteral("Remove Printer");

// A printer's name in typographic quotes, which stay apart from any
// straight quotes the name holds itself.
QString inQuotes(const std::string& name) {
  // The name goes in through arg, so a percent sign within it is not read as a format, as it could
  // be in a printf-style call.
  return QString::fromUtf8("\u201C%1\u201D").arg(QString::fromStdString(name));
}

}  // namespace

// The list is the QObject parent, so the page is destroyed together with it and must not be
// deleted elsewhere after that. The remove button is needed just for its signal and is not kept;
// the add button is kept because its position places the menu.
HXPrinterPage::HXPrinterPage(CPrinterListCtrl* list, CPngButton* addButton, CPngButton* removeButton, CPictureEx* busy,
                             HXAppSession& session)
    : QObject(list), list_(list), addButton_(addButton), busy_(busy), session_(session) {
  // Several printers can be removed at once.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With this policy a right click emits customContextMenuRequested, with a position in the
  // viewport's coordinates, in place of any menu of the widget's own.
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, &HXPrinterPage::showContextMenu);
  connect(list_, &CSkinListCtrl::checkToggled, this, &HXPrinterPage::setPrinterEnabled);
  // From the keyboard: Delete asks to remove, F2 renames, Enter opens the
  // row's menu (Space ticks and the Menu key opens the menu in the list).
  connect(list_, &CSkinListCtrl::deletePressed, this, [this](int row) {
    // The row only tells whether there is one to act on; removeSelected works on the whole
    // selection. A negative row is dropped here, so the key stays silent where the remove button
    // would ask for a selection.
    if (row >= 0) removeSelected();
  });
  connect(list_, &CSkinListCtrl::renamePressed, this, [this](int row) {
    if (row >= 0) renameSelected();
  });
  connect(list_, &CSkinListCtrl::enterPressed, this, [this](int row) {
    // topLevelItem gives null for a row out of range. visualItemRect is in viewport coordinates,
    // the same as those of a right click, so showContextMenu finds this row again at the centre of
    // its rectangle.
    if (QTreeWidgetItem* item = list_->topLevelItem(row)) showContextMenu(list_->visualItemRect(item).center());
  });
  connect(addButton, &CPngButton::clicked, this, &HXPrinterPage::showAddMenu);
  connect(removeButton, &CPngButton::clicked, this, &HXPrinterPage::removeSelected);
}

// The top-level window holding the list, used as the parent of the message boxes and dialogs.
QWidget* HXPrinterPage::window() const { return list_->window(); }

std::unique_ptr<CSkinMenu> HXPrinterPage::buildAddMenu() {
  HXPrinterHost& host = session_.host();
  // Must come before pcPrinterNames, which otherwise would give the names of an earlier load.
  host.loadSystemPrinters();
  auto menu = std::make_unique<CSkinMenu>();
  menu->setObjectName(QStringLiteral("ctl%1").arg(kCmdAddMenu));
  const std::vector<std::string> names = host.pcPrinterNames();
  // The command id carries the position in names, so addPcPrinter has to count in the same list
  // and order. These ids are open-ended upwards, and so no fixed command may be numbered from
  // kCmdAddPcPrinterFirst on.
  for (size_t i = 0; i < names.size(); ++i)
    menu->addItem(kCmdAddPcPrinterFirst + static_cast<int>(i), QString::fromStdString(names[i]),
                  QStringLiteral("PRINTER_PRINTER"));
  menu->addSeparatorItem();
  menu->addItem(kCmdAddOpenOnPc, QStringLiteral("Open on PC"), QStringLiteral("PRINTER_PREVIEW"));
  menu->addItem(kCmdAddSaveInFolder, QStringLiteral("Save in folder on PC"), QStringLiteral("PRINTER_FINDER"));
  menu->addItem(kCmdAddOpenWithApp, QStringLiteral("Open with App"), QStringLiteral("PRINTER_APPS"));
  return menu;
}

std::unique_ptr<CSkinMenu> HXPrinterPage::buildContextMenu() const {
  auto menu = std::make_unique<CSkinMenu>();
  menu->setObjectName(QStringLiteral("ctl%1").arg(kContextMenuId));
  menu->addItem(kCmdPrinterDelete, QStringLiteral("Delete"), QString());
  menu->addItem(kCmdPrinterRename, QStringLiteral("Rename"), QString());
  return menu;
}

void HXPrinterPage::showAddMenu() {
  std::unique_ptr<CSkinMenu> menu = buildAddMenu();
  // The point (0, height) of the button is its lower left corner, so the menu hangs directly below
  // it. The menu lives until popUp and the chosen command are both done.
  runCommand(desktopPrompts().popUp(*menu, addButton_->mapToGlobal(QPoint(0, addButton_->height()))));
}

void HXPrinterPage::showContextMenu(const QPoint& position) {
  QTreeWidgetItem* item = list_->itemAt(position);
  if (!item) return;  // empty space
  // Both menu commands read the selection. A click on a row that is already selected leaves a
  // multiple selection whole, so Delete applies to all of it; another row is made current first.
  if (!item->isSelected()) list_->setCurrentItem(item);
  std::unique_ptr<CSkinMenu> menu = buildContextMenu();
  runCommand(desktopPrompts().popUp(*menu, list_->viewport()->mapToGlobal(position)));
}

void HXPrinterPage::runCommand(int id) {
  switch (id) {
    case kCmdAddMenu: showAddMenu(); break;
    case kCmdAddOpenOnPc: addOpenOnPc(); break;
    case kCmdAddSaveInFolder: addSaveInFolder(); break;
    case kCmdAddOpenWithApp: addOpenWithApp(); break;
    case kCmdRemovePrinter:
    case kCmdPrinterDelete: removeSelected(); break;
    case kCmdPrinterRename: renameSelected(); break;
    default:
      // With the base of 40000, id 40002 becomes index 2, the third name in the menu. The -1 that
      // popUp returns for a menu closed without a choice matches no case and is below the base, so
      // nothing happens.
      if (id >= kCmdAddPcPrinterFirst) addPcPrinter(id - kCmdAddPcPrinterFirst);
      break;
  }
}

// The one place that tells the user why the list cannot be changed yet. Callers stop on false;
// only setPrinterEnabled then has something to undo, the tick.
bool HXPrinterPage::change(const std::function<void(HXPrinterHost&)>& change) {
  if (session_.changePrinterList(change)) return true;
  desktopPrompts().message(window(), QMessageBox::Warning, kHalcyra,
                           QStringLiteral("The printer list is loaded when the server first starts. "
                                          "Start the server, then try again."));
  return false;
}

// Calls the session directly and not through change(), so a refusal here ends silently without the
// advice to start the server. A write that was tried and failed is both logged and shown; the
// change itself stays in the host and in the list.
void HXPrinterPage::saveList() {
  bool saved = false;
  if (!session_.changePrinterList([&saved](HXPrinterHost& host) { saved = host.savePrinterListIntoDisk() != 0; }))
    return;
  if (saved) return;
  log_printf(M_ERROR, "The printer list could not be written to %s\n", printerListFilePath().c_str());
  desktopPrompts().message(window(), QMessageBox::Warning, kHalcyra,
                           QStringLiteral("The printer list could not be written to %1.")
                               .arg(QString::fromStdString(printerListFilePath())));
}

void HXPrinterPage::addPcPrinter(int index) {
  // The names are fetched again without reloading the system's printers. Index and size are
  // compared only after the test for a negative index, which as a size_t would turn into a huge
  // number.
  const std::vector<std::string> names = session_.host().pcPrinterNames();
  if (index < 0 || static_cast<size_t>(index) >= names.size()) {
    log_printf(M_INF, "The computer's printer %d is no longer listed; nothing is added\n", index);
    return;
  }
  addPrinter(WindowsPrinter, names[static_cast<size_t>(index)]);
}

// This kind has no source to choose, neither printer, folder nor program, hence the empty string.
void HXPrinterPage::addOpenOnPc() { addPrinter(OpenOnPc, ""); }

void HXPrinterPage::addSaveInFolder() {
  const QString folder = desktopPrompts().pickFolder(window(), QStringLiteral("Select folder"));
  if (folder.isEmpty()) return;
  std::string why;
  // Checked before anything reaches the host, so that the user reads the precise reason in why and
  // no printer is built for an unusable folder.
  if (!usable_printer_target(SaveInFolder, folder.toStdString(), &why)) {
    log_printf(M_ERROR, "Save in Folder: %s\n", why.c_str());
    desktopPrompts().message(window(), QMessageBox::Critical, kHalcyra, QString::fromStdString(why));
    return;
  }
  addPrinter(SaveInFolder, folder.toStdString());
}

void HXPrinterPage::addOpenWithApp() {
  const QString picked = desktopPrompts().pickProgram(window());
  if (picked.isEmpty()) return;
  const std::string program = programOf(picked);
  // An empty result means programOf has already shown the reason, so nothing more is said here.
  if (!program.empty()) addPrinter(OpenWithApp, program);
}

std::string HXPrinterPage::programOf(const QString& picked) {
  std::string program = picked.toStdString(), why;
  // A file named .desktop that itself counts as a program is used as picked; only other launchers
  // are opened and replaced by the program they start.
  if (picked.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive) && !is_program_file(program)) {
    QFile file(picked);
    std::string started;
    if (!file.open(QIODevice::ReadOnly) || !desktop_entry_program(file.readAll().toStdString(), &started)) {
      why = "The launcher " + program + " does not start one program with the document; choose the program itself";
    } else {
      // A bare name is looked up on PATH, as the desktop does.
      const QString found = QString::fromStdString(started).contains(QLatin1Char('/'))
                                ? QString::fromStdString(started)
                                : QStandardPaths::findExecutable(QString::fromStdString(started));
      // For a launcher that starts "viewer", the lookup may give "/usr/bin/viewer"; a name holding
      // a slash is taken as written. When nothing is found the bare name is kept, and the check
      // below decides on it.
      program = found.isEmpty() ? started : found.toStdString();
    }
  }
  // A reason set by the launcher step skips this check, so its text is not overwritten. Both kinds
  // of failure then share the log line and message box below.
  if (why.empty() && usable_printer_target(OpenWithApp, program, &why)) return program;
  log_printf(M_ERROR, "Open with App: %s\n", why.c_str());
  desktopPrompts().message(window(), QMessageBox::Critical, kHalcyra, QString::fromStdString(why));
  return "";
}

// Builds the item, tests it and adds it within a single change, so the test for a duplicate and
// the adding see the same list. Three outcomes are told apart afterwards: a duplicate, a name that
// cannot be announced, and a printer the host did not add, known by the empty name in added.
void HXPrinterPage::addPrinter(PrinterKind kind, const std::string& source) {
  PrinterInfo added;
  std::string title, problem;
  bool duplicate = false;
  const bool ran = change([&](HXPrinterHost& host) {
    PrinterItem item = host.buildPrinterItem(kind, source);
    // Taken before the tests, because the messages for a refused printer need the title as well.
    title = item.printerTitle;
    duplicate = printer_already_listed(host, item);
    // A duplicate is not examined further, so the user gets one reason and not two.
    problem = duplicate ? "" : printerNameProblem(title);
    if (!duplicate && problem.empty()) added = host.addPrinterItem(item);
  });
  if (!ran) return;
  if (duplicate) {
    log_printf(M_ERROR, "Failed to add printer, because the same printer already exists! (%s)\n", title.c_str());
    desktopPrompts().message(window(), QMessageBox::Critical, kHalcyra,
                             QStringLiteral("Failed to add the printer, because the same printer already exists."));
    return;
  }
  if (!problem.empty() || added.name.empty()) {
    // The name problem comes first: in that case addPrinterItem was not called, and added.name is
    // empty for that reason alone.
    const QString why = !problem.empty() ? QStringLiteral("its name cannot be announced, %1")
                                               .arg(QString::fromStdString(problem))
                                         : QStringLiteral("it could not be published");
    log_printf(M_ERROR, "Failed to add printer \"%s\": %s\n", title.c_str(), why.toUtf8().constData());
    // Title and reason are filled in by one arg call. In two chained calls, a title containing
    // "%2" would have the reason inserted into it.
    desktopPrompts().message(window(), QMessageBox::Critical, kHalcyra,
                             QStringLiteral("Failed to add the printer %1: %2.").arg(inQuotes(title), why));
    return;
  }
  busy_->show();
  busy_->start();
  // The row is made from the record the host returned, not from the item that was asked for, so it
  // shows the name and state the host gave it.
  list_->appendPrinter(added, kind);
  list_->setRowHeight(list_->rowHeight());
  list_->viewport()->update();
  // A failed write opens a message box in here, and the animation then runs until the user has
  // closed it.
  saveList();
  busy_->stop();
  busy_->hide();
}

void HXPrinterPage::removeSelected() {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : list_->selectedItems()) rows.push_back(list_->indexOfTopLevelItem(item));
  if (rows.empty()) {
    desktopPrompts().message(window(), QMessageBox::Critical, kRemoveTitle,
                             QStringLiteral("No printer is selected. Please select the printer to remove first, then click the "
                                            "remove button."));
    return;
  }
  // selectedItems promises no order; sorting makes the questions follow the list from top to
  // bottom.
  std::sort(rows.begin(), rows.end());
  // Names are collected before the first removal, since rows move up: with rows 1 and 3 selected,
  // taking out row 1 turns row 3 into row 2.
  std::vector<std::string> names;
  for (int row : rows) names.push_back(list_->printerName(row).toStdString());
  bool removedAny = false;
  for (const std::string& name : names) {
    if (!desktopPrompts().confirm(window(), QMessageBox::Warning, kRemoveTitle,
                                  QStringLiteral("Are you sure you want to remove the printer %1?").arg(inQuotes(name)))) {
      // Cancel ends the whole run, not just this printer. Those confirmed earlier are already
      // gone, and the file is written to match.
      saveList();
      return;
    }
    bool running = false, removed = false;
    if (!change([&](HXPrinterHost& host) {
          // The server's state is read inside the same change as the removal, so the method chosen
          // fits the state at that moment. It is kept for the messages too.
          running = host.server().isRunning();
          removed = running ? host.removePrinterWhileRunning(name) : host.removePrinterWhileStopped(name);
        }))
      return;
    if (!removed) {
      log_printf(M_ERROR, "Failed to remove \"%s\" printer(%s)!\n", name.c_str(), running ? "running" : "stopped");
      desktopPrompts().message(window(), QMessageBox::Critical, kHalcyra,
                               QStringLiteral("Failed to remove the printer %1 (server %2).")
                                   .arg(inQuotes(name), running ? QStringLiteral("running") : QStringLiteral("stopped")));
      // The printers removed before this one are gone from the host: the
      // file says so too.
      if (removedAny) saveList();
      return;
    }
    removedAny = true;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      if (list_->printerName(row).toStdString() != name) continue;
      // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
      delete list_->takeTopLevelItem(row);
      break;
    }
  }
  saveList();
}

void HXPrinterPage::renameSelected() {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  // With several rows selected, just the first entry of the selection is renamed.
  const int row = list_->indexOfTopLevelItem(selected.first());
  const std::string current = list_->printerName(row).toStdString();
  HXInputNameDialog dialog(QString::fromStdString(current), window());
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string wanted = dialog.name().toStdString();
  bool taken = false, renamed = false;
  if (!change([&](HXPrinterHost& host) {
        // Looking for the name and renaming happen in one change, so no other change made through
        // the session can take the name in between.
        for (const PrinterInfo& info : host.printerInfos()) taken = taken || info.name == wanted;
        if (!taken) renamed = host.renamePrinter(current, wanted);
      }))
    return;
  if (taken) {
    desktopPrompts().message(window(), QMessageBox::Warning, kHalcyra, QStringLiteral("A printer with this name already exists."));
    return;
  }
  if (!renamed) {
    log_printf(M_ERROR, "Failed to rename \"%s\" to \"%s\"\n", current.c_str(), wanted.c_str());
    desktopPrompts().message(window(), QMessageBox::Critical, kHalcyra, QStringLiteral("Failed to rename this printer."));
    return;
  }
  // A command may have changed the list while the dialog was open: the
  // row is found by its name.
  for (int at = 0; at < list_->topLevelItemCount(); ++at) {
    QTreeWidgetItem* item = list_->topLevelItem(at);
    if (list_->printerName(at).toStdString() != current) continue;
    // The last character of the column is the state digit and must survive: "Office1" renamed to
    // "Desk" becomes "Desk1". It is read from the row now, so a state that changed during the
    // dialog is kept.
    item->setText(1, QString::fromStdString(wanted) + item->text(1).right(1));
    break;
  }
  list_->viewport()->update();
  saveList();
}

void HXPrinterPage::setPrinterEnabled(int row, bool enabled) {
  const std::string name = list_->printerName(row).toStdString();
  if (name.empty()) return;
  const bool ran = change([&](HXPrinterHost& host) {
    // Whether the server published or withdrew it, the flag is what the
    // user asked: the next start publishes the enabled printers.
    if (enabled) host.enablePrinter(name);
    else host.disablePrinter(name);
    // The flag is set in a copy of the records, which has no effect until setPrinterInfos puts the
    // copy back.
    std::vector<PrinterInfo> infos = host.printerInfos();
    for (PrinterInfo& info : infos)
      if (info.name == name) info.isEnabled = enabled ? 1 : 0;
    host.setPrinterInfos(infos);
  });
  if (!ran) {
    // The user's click has already changed the box, so the opposite value restores what it showed
    // before.
    list_->setChecked(row, !enabled);
    list_->viewport()->update();
    return;
  }
  saveList();
}
