/*
 * Shows the message boxes, pickers and popup menus, and starts programs, behind virtual methods
 * that can be exchanged as a whole. Callers go through desktopPrompts(), which gives the
 * replacement if one is set and else a built-in object. Cancelling is reported by value: an empty
 * string from the pickers, false from the question, -1 from a menu. The program picker adds a
 * filter model to Qt's dialog, since being executable cannot be expressed as a name pattern.
 */
#include "prompts.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

#include "platform/desktop/launch.h"
#include "skin/skin-menu.h"

namespace {

// Not owned: whoever sets it keeps the object alive until another pointer, or null, has taken its
// place.
HXPrompts* replacement = nullptr;

// The pattern lets every name through; ProgramFilter does the real selection. The text also serves
// as the key by which pickProgram recognises the choice.
const char kProgramsFilter[] = "Programs (*)";
const char kProgramPickerTitle[] = "Choose the program to open documents with";

// Where a picker opens: `start` when it is an existing folder, else the
// user's home folder (never the process's working folder).
QString startFolder(const QString& start) {
  if (!start.isEmpty() && QFileInfo(start).isDir()) return start;
  return QDir::homePath();
}
const char kAllFilesFilter[] = "All Files (*)";

// What the program picker lists under "Programs": folders to walk through,
// executable files and desktop launchers.  "All Files" lists everything.
class ProgramFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  void setProgramsOnly(bool on) {
    programsOnly_ = on;
    // Makes the model test its rows again; without it the dialog would go on showing the rows of
    // the previous choice.
    invalidateFilter();
  }

 protected:
  // Row and parent belong to the source model, so the index is built there and not in this proxy.
  // With a source other than a file system model there is nothing to judge by, and the row is
  // shown.
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    if (!programsOnly_) return true;
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!files) return true;
    return listedAsProgram(files->fileInfo(files->index(row, 0, parent)));
  }

 private:
  // Starts as true to match the first name filter, which the dialog preselects without a
  // filterSelected signal.
  bool programsOnly_ = true;
};

}  // namespace

QString programPickerTitle() { return QString::fromUtf8(kProgramPickerTitle); }

QString pickerStartFolder(const QString& start) { return startFolder(start); }

bool listedAsProgram(const QFileInfo& file) {
  if (file.isDir()) return true;
  // Leaves out what is neither folder nor regular file, such as devices, sockets and broken links.
  if (!file.isFile()) return false;
  return file.isExecutable() || file.suffix().compare(QStringLiteral("desktop"), Qt::CaseInsensitive) == 0;
}

void HXPrompts::message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

bool HXPrompts::confirm(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
  // Escape and the close box count as Cancel, so they give false.
  return box.exec() == QMessageBox::Ok;
}

QString HXPrompts::pickFolder(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, title, startFolder(start), QFileDialog::ShowDirsOnly);
}

QString HXPrompts::firewallTool() {
  // The order is the preference: with both installed, gufw is returned.
  for (const char* tool : {"gufw", "firewall-config"}) {
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(tool));
    if (!found.isEmpty()) return found;
  }
  return QString();
}

bool HXPrompts::startProgram(const QString& program) {
  return start_detached(program.toLocal8Bit().constData(), std::string()) == 0;
}

QString HXPrompts::pickProgram(QWidget* parent) {
  // Qt's own dialog: a platform dialog would not take the filter model.
  QFileDialog dialog(parent, programPickerTitle(), startFolder(QString()));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters({QString::fromLatin1(kProgramsFilter), QString::fromLatin1(kAllFilesFilter)});
  // The dialog is the parent, so the filter is destroyed with it when the method returns.
  auto* filter = new ProgramFilter(&dialog);
  dialog.setProxyModel(filter);
  QObject::connect(&dialog, &QFileDialog::filterSelected, filter,
                   [filter](const QString& chosen) { filter->setProgramsOnly(chosen == kProgramsFilter); });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

int HXPrompts::popUp(CSkinMenu& menu, const QPoint& screenPosition) {
  QAction* chosen = menu.openAt(screenPosition);
  if (!chosen || !chosen->objectName().startsWith(QStringLiteral("ctl"))) return -1;
  bool ok = false;
  // Skips the three letters of "ctl": "ctl32771" gives 32771. A rest that is not a number leaves
  // ok false and counts as no choice.
  const int id = chosen->objectName().mid(3).toInt(&ok);
  return ok ? id : -1;
}

HXPrompts& desktopPrompts() {
  // Created at the first call and kept until the program ends.
  static HXPrompts own;
  return replacement ? *replacement : own;
}

HXPrompts* setDesktopPrompts(HXPrompts* prompts) {
  // Null when the built-in prompts were in use, so passing the returned pointer back restores the
  // earlier state in either case.
  HXPrompts* before = replacement;
  replacement = prompts;
  return before;
}
