/*
 * Builds the settings window and carries out its OK button. Both pages are filled from one copy of
 * the owner's settings, and a selector on the left switches between them by index. OK runs in a
 * fixed order: validate, apply the General page, store the update choice, write the file, close.
 * Cancel just rejects the dialog, so the owner's settings are not touched.
 */
#include "settings-dialog.h"

#include <QPushButton>
#include <QStackedWidget>

#include "app/startup-task.h"
#include "prompts.h"
#include "settings-pages.h"
#include "update-launch.h"
#include "skin/list-box-ex.h"
#include "skin/skin-control.h"

namespace {

// Design units of the window's parts.
const QRect kSelector(0, 20, 130, 80);
// Starts at 130, where the selector's width ends, with the same top edge.
const QRect kPages(130, 20, kSettingsPageWidth, kSettingsPageHeight);
constexpr int kSelectorItemHeight = 40;
constexpr int kOkId = 1057;
constexpr int kCancelId = 1058;
const QSize kButton(90, 30);

// The parent owns the button, so callers need not delete it.
QPushButton* addButton(QWidget* parent, int id, const QString& text, const QPoint& at) {
  auto* button = new QPushButton(text, parent);
  ISkinControl::setControlId(*button, id);
  ISkinControl::setControlText(*button, text);
  button->setGeometry(QRect(at, kButton));
  return button;
}

}  // namespace

bool HXSettingsOwner::applyStartWithDesktop(bool on) {
  return HXStartupTask().applyStartWithDesktop(on);
}

// The leading :: picks the free function; without it the method would call itself endlessly.
bool HXSettingsOwner::updatesFromPackageManager() const { return ::updatesFromPackageManager(); }

HXSettingsDialog::HXSettingsDialog(HXSettingsOwner& owner, QWidget* parent)
    : CSkinDialog(parent), owner_(owner) {
  ISkinControl::setControlId(*this, 182);
  // The window deletes itself on closing, so it has to be created with new, as showOrFocus does.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QStringLiteral("Settings"));
  setWindowIcon(ISkinControl::programIcon());
  setFixedSize(kWidth, kHeight);

  const HXSettings current = owner.settingsFile().settings();
  general_ = new HXSettingsDialog_Printer(owner, current, this);
  update_ = new HXSettingsDialog_Updater(owner, current.updateTypeFlag, this);
  pages_ = new QStackedWidget(this);
  pages_->setGeometry(kPages);
  // The order here must match the order of addPage below, because the selector's row is used
  // directly as the stack's index.
  pages_->addWidget(general_);
  pages_->addWidget(update_);

  selector_ = new CListBoxEx(-1, this);
  selector_->setGeometry(kSelector);
  selector_->setItemHeight(kSelectorItemHeight);
  selector_->addPage(QStringLiteral("General"));
  selector_->addPage(QStringLiteral("Update"));
  selector_->setCurrentRow(0);
  connect(selector_, &CListBoxEx::pageSelected, this, &HXSettingsDialog::showPage);

  // Gives x = 640 - 2 * 110 = 420 and y = 480 - 30 - 24 = 426. Cancel starts at 530, which leaves
  // 20 units between the two buttons and 20 to the window's edge.
  QPushButton* ok = addButton(this, kOkId, QStringLiteral("OK"),
                              QPoint(kWidth - 2 * (kButton.width() + 20), kHeight - kButton.height() - 24));
  QPushButton* cancel = addButton(this, kCancelId, QStringLiteral("Cancel"),
                                  QPoint(kWidth - kButton.width() - 20, kHeight - kButton.height() - 24));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &HXSettingsDialog::onOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  showPage(0);
}

HXSettingsDialog::~HXSettingsDialog() = default;

HXSettingsDialog* HXSettingsDialog::showOrFocus(QPointer<HXSettingsDialog>& open, HXSettingsOwner& owner,
                                                QWidget* parent) {
  // The QPointer turns null once the window is deleted, so a closed window leads to a new one,
  // with the settings read afresh.
  if (!open) {
    open = new HXSettingsDialog(owner, parent);
    open->show();
  }
  open->raise();
  open->activateWindow();
  return open;
}

int HXSettingsDialog::currentPage() const { return pages_->currentIndex(); }

void HXSettingsDialog::showPage(int page) {
  if (page < 0 || page >= pages_->count()) return;
  pages_->setCurrentIndex(page);
  // Keeps the selector in step when the call does not come from it, as at the end of the
  // constructor.
  selector_->setCurrentRow(page);
}

void HXSettingsDialog::onOk() {
  // Has to precede apply, so that a refused value leaves nothing half applied and the window stays
  // open.
  if (!general_->validate()) return;
  general_->apply();
  // Read before update is called, so the callback works on a plain number and touches no widget
  // while the settings are locked.
  const int flag = update_->updateTypeFlag();
  owner_.settingsFile().update([flag](HXSettings& values) { values.updateTypeFlag = flag; });
  // A failed write is only reported: the new values stay in force in the running program, and the
  // window closes all the same.
  if (!owner_.settingsFile().fileSettingsSaveToMain())
    desktopPrompts().message(this, QMessageBox::Warning, QStringLiteral("Halcyra"),
                              QStringLiteral("The settings could not be saved to %1.")
                                  .arg(QString::fromStdString(owner_.settingsFile().path())));
  accept();
}
