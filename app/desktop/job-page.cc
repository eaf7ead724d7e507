/*
 * Keeps the rows of the job list in step with the history and carries out the commands on them. A
 * row holds no record, only its key in the fourth column; opening a document or its folder looks
 * the record up again through recordOfRow and does nothing when it is gone. Menu, double click and
 * keys share the same methods: openRow for documents, deleteSelected and clearAll for removal,
 * which change the history first and the list after. New jobs come in through addRecordRow, which
 * also hands them to the notifier.
 */
#include "job-page.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QTreeWidgetItem>

#include "app/desktop/desktop-open.h"
#include "app/desktop/job-notifier.h"
#include "app/desktop/prompts.h"
#include "app/desktop/vertical-skin-list-ctrl.h"
#include "app/settings-file.h"
#include "skin/skin-menu.h"

namespace {

const char kMissingDocument[] = "The file does not exist or is damaged!";

// A job carried out on a computer's printer (or for a printer no longer
// configured) left no document behind to show; a failed job's document is
// kept in the work folder, whatever its printer.
bool leftNoDocument(const JobRecord& record) {
  // A nonzero printstate is a job carried out. Failed jobs give false here even for types 0 and 4,
  // so their Open entries stay enabled.
  return record.printstate != 0 && (record.printertype == 0 || record.printertype == 4);
}

}  // namespace

HXJobPage::Icon HXJobPage::iconForNewJob(const std::string& format) {
  if (format == "application/pdf") return kIconPdf;
  if (format == "image/jpeg" || format == "image/jpg" || format == "image/png") return kIconJpg;
  return kIconRtf;
}

HXJobPage::Icon HXJobPage::iconForLoadedJob(const std::string& format) {
  if (format == "application/pdf") return kIconPdf;
  if (format == "image/jpeg") return kIconJpg;
  return kIconRtf;
}

// Column 1 carries a digit after the file name, 1 when no document was left: a completed "a.pdf"
// on type 0 becomes "a.pdf1", a failed one "a.pdf0". Code that reads the name back has to cut that
// digit off. Column 3 is the key that recordOfRow and deleteSelected rely on.
QStringList HXJobPage::rowTexts(const JobRecord& record) {
  return {record.printstate != 0 ? QStringLiteral("1") : QStringLiteral("0"),
          QString::fromStdString(record.printfilename) + (leftNoDocument(record) ? '1' : '0'),
          QString::fromStdString(record.printName) + QStringLiteral("    ") + QString::fromStdString(record.printtime),
          QString::fromStdString(record.printid)};
}

QString HXJobPage::failureText(const JobRecord& record) {
  if (record.printstate != 0) return QString();
  return record.failreason.empty() ? QStringLiteral("The job failed.") : QString::fromStdString(record.failreason);
}

QString HXJobPage::outcomeText(const JobRecord& record) {
  if (record.printstate != 0) return QStringLiteral("Completed.");
  QString text = QStringLiteral("Failed: ") + failureText(record);
  // The file is looked for when the row is described, so a document removed later stays in the
  // tooltip until the list is filled again.
  const QString kept = QString::fromStdString(record.fullfilename);
  if (!kept.isEmpty() && QFileInfo::exists(kept))
    text += QStringLiteral("\nThe document was kept in the work folder: ") + kept;
  return text;
}

void HXJobPage::describeRow(int row, const JobRecord& record) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return;
  const QString outcome = outcomeText(record);
  // The mouse's tooltip and a screen reader's description of the row's
  // cells tell the same; the list draws a failed job's reason too.
  for (int column : {0, 1}) {
    item->setToolTip(column, outcome);
    item->setData(column, Qt::AccessibleDescriptionRole, outcome);
  }
  item->setData(1, VerticalCSkinListCtrl::kReasonRole, failureText(record));
}

HXJobPage::HXJobPage(VerticalCSkinListCtrl* list, HXJobHistory& history, HXSettingsFile& settings)
    : QObject(list), list_(list), history_(history), settings_(settings),
      notifier_(std::make_unique<HXJobNotifier>()) {
  list_->setColumnCount(4);
  list_->setHeaderLabels({QStringLiteral("Icon"), QStringLiteral("Name"), QStringLiteral("printName"),
                          QStringLiteral("printid")});
  list_->setColumnWidth(0, 85);
  list_->setColumnWidth(1, 415);
  // Columns 2 and 3 take no width of their own but must stay, since column 3 holds the record's
  // key.
  list_->setColumnWidth(2, 0);
  list_->setColumnWidth(3, 0);
  list_->setHoverPicture(QStringLiteral("BG_HOVER"));
  list_->setSelectionPicture(QStringLiteral("BG_SELECTED"));
  list_->setStatusPictures(QStringLiteral("STATUS_JOBSUCCESS"), QStringLiteral("STATUS_JOBFAIL"));
  list_->setKindIcon(kIconDocx, QStringLiteral("RPG_DOCX"));
  list_->setKindIcon(kIconPdf, QStringLiteral("RPG_PDF"));
  list_->setKindIcon(kIconRtf, QStringLiteral("RPG_RTF"));
  list_->setKindIcon(kIconJpg, QStringLiteral("RPG_JPG"));
  list_->setRowHeight(50);
  list_->setEmptyHint(QStringLiteral("No print jobs yet. Documents printed to Halcyra's printers are listed here."));
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, &HXJobPage::showContextMenu);
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { openRow(list_->indexOfTopLevelItem(item), true); });
  // From the keyboard: Enter does what a double click does, Delete what
  // the menu's Delete does (the Menu key opens the menu in the list).
  connect(list_, &CSkinListCtrl::enterPressed, this, [this](int row) { openRow(row, true); });
  // The row number is only checked; what gets deleted is the selection.
  connect(list_, &CSkinListCtrl::deletePressed, this, [this](int row) {
    if (row >= 0) deleteSelected();
  });
}

HXJobPage::~HXJobPage() = default;

// Rows read back from the history raise no notification, unlike those of addRecordRow.
void HXJobPage::fillFromHistory() {
  list_->clear();
  for (const JobRecord& record : history_.jobHistory())
    describeRow(list_->insertRow(rowTexts(record), iconForLoadedJob(record.fileformat)), record);
}

// The oldest rows sit at the bottom and are taken from there before the new one goes in at the
// top: with 3 rows and dropped 1, the third goes and the list is back at 3. The count check ends
// the loop when dropped exceeds the rows shown. takeTopLevelItem gives up ownership, hence the
// delete.
void HXJobPage::addRecordRow(const JobRecord& record, size_t dropped) {
  for (size_t i = 0; i < dropped && list_->topLevelItemCount() > 0; ++i)
    delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
  list_->insertRowAt(0, rowTexts(record), iconForNewJob(record.fileformat));
  describeRow(0, record);
  notifier_->jobFinished(record, settings_.settings().isNotifyCompletedJobs != 0);
}

std::optional<JobRecord> HXJobPage::recordOfRow(int row) const {
  const QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return std::nullopt;
  return history_.findRecord(item->text(3).toStdString());
}

// Returns -1 without a selection; topLevelItem gives null for that, so recordOfRow finds no record
// and the callers stop.
int HXJobPage::selectedRow() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  return selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.first());
}

std::unique_ptr<CSkinMenu> HXJobPage::buildMenu(int row) const {
  auto menu = std::make_unique<CSkinMenu>();
  menu->setObjectName(QStringLiteral("ctl161"));
  QAction* open = menu->addItem(kCmdJobOpen, QStringLiteral("Open"), QString());
  QAction* folder = menu->addItem(kCmdJobOpenFolder, QStringLiteral("Open the Folder"), QString());
  menu->addItem(kCmdJobDelete, QStringLiteral("Delete"), QString());
  menu->addItem(kCmdJobClearAll, QStringLiteral("Clear All"), QString());
  const std::optional<JobRecord> record = recordOfRow(row);
  // A row whose record can't be found is treated like one without a document.
  const bool noDocument = !record || leftNoDocument(*record);
  open->setEnabled(!noDocument);
  folder->setEnabled(!noDocument);
  return menu;
}

void HXJobPage::showContextMenu(const QPoint& position) {
  QTreeWidgetItem* item = list_->itemAt(position);
  if (!item) return;  // empty space
  // A right click inside the selection keeps it, so Delete still covers all selected rows; one
  // outside moves to the clicked row.
  if (!item->isSelected()) list_->setCurrentItem(item);
  std::unique_ptr<CSkinMenu> menu = buildMenu(list_->indexOfTopLevelItem(item));
  QAction* chosen = menu->openAt(list_->viewport()->mapToGlobal(position));
  // The command id follows a three-letter prefix in the action's object name: "ctl32793" gives
  // 32793, which is Open.
  if (chosen) runCommand(chosen->objectName().mid(3).toInt());
}

void HXJobPage::runCommand(int id) {
  switch (id) {
    case kCmdJobOpen: openSelected(); break;
    case kCmdJobOpenFolder: openSelectedFolder(); break;
    case kCmdJobDelete: deleteSelected(); break;
    case kCmdJobClearAll: clearAll(); break;
    default: break;
  }
}

void HXJobPage::openSelected() {
  openRow(selectedRow(), false);
}

void HXJobPage::openRow(int row, bool fromDoubleClick) {
  const std::optional<JobRecord> record = recordOfRow(row);
  if (!record) return;
  // A double click or Enter on such a job is passed over silently; the menu needs no such test, as
  // buildMenu greys its entry.
  if (fromDoubleClick && leftNoDocument(*record)) return;
  if (!desktopOpener().openFile(QString::fromStdString(record->fullfilename))) reportMissingDocument();
}

void HXJobPage::openSelectedFolder() {
  const std::optional<JobRecord> record = recordOfRow(selectedRow());
  if (!record) return;
  if (!desktopOpener().showInFolder(QString::fromStdString(record->fullfilename))) reportMissingDocument();
}

void HXJobPage::reportMissingDocument() {
  desktopPrompts().message(list_->window(), QMessageBox::Critical, QStringLiteral("Halcyra"),
                           QString::fromUtf8(kMissingDocument));
}

void HXJobPage::deleteSelected() {
  std::vector<std::string> keys;
  // The keys live in the rows, so they are read before any row is deleted.
  for (QTreeWidgetItem* item : list_->selectedItems()) keys.push_back(item->text(3).toStdString());
  if (keys.empty()) return;
  history_.removeRecords(keys, &settings_);
  // selectedItems returns a list of its own, so deleting an item, which takes it out of the tree,
  // does not disturb the loop.
  for (QTreeWidgetItem* item : list_->selectedItems()) delete item;
}

void HXJobPage::clearAll() {
  history_.clearAll(&settings_);
  list_->clear();
}
