// The settings window's "Update" page.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "base/update-source.h"
#include "settings-dialog.h"
#include "settings-pages.h"
#include "skin/skin-control.h"

namespace {

// These ids overlap those of the "General" page, which also uses 1000, and are told apart by the
// page they sit on.
enum Control {
  kCheckForUpdates = 1000,
  kNotification = 1001,
  kManual = 1002,
  kFrequency = 1031,
  kFrequencyLabel = 1062,
  kNote = 1067,
  kTitle = 1066,
};

}  // namespace

// Turns the stored flag into a radio choice and a list entry; updateTypeFlag() turns them back.
// The page stores nothing itself, so its result has to be read from there.
HXSettingsDialog_Updater::HXSettingsDialog_Updater(HXSettingsOwner& owner, int updateTypeFlag, QWidget* parent)
    : QWidget(parent) {
  ISkinControl::setControlId(*this, 183);
  setFixedSize(kSettingsPageWidth, kSettingsPageHeight);
  addSettingsPageTitle(this, kTitle, QStringLiteral("Software Update"));

  // The two radios are one group: each clears the other.
  notification_ = addSettingsControl<QRadioButton>(this, kNotification, QStringLiteral("Update Notification"),
                                           QRect(20, 60, 220, 24));
  manual_ = addSettingsControl<QRadioButton>(this, kManual, QStringLiteral("Manual Update"), QRect(20, 140, 220, 24));
  frequencyLabel_ = addSettingsControl<QLabel>(this, kFrequencyLabel, QStringLiteral("The Update Frequency:"),
                                       QRect(44, 95, 150, 24));
  // A combo box has no constructor taking a text, so addSettingsControl cannot make it. The
  // label's text is given to it as its control text instead.
  frequency_ = new QComboBox(this);
  ISkinControl::setControlId(*frequency_, kFrequency);
  ISkinControl::setControlText(*frequency_, frequencyLabel_->text());
  frequency_->addItems({QStringLiteral("Every start"), QStringLiteral("Every Week"), QStringLiteral("Every Month")});
  frequency_->setGeometry(200, 95, 160, 24);
  // A package-manager build checks nothing itself: the note says where its
  // updates come from, and the choices are greyed.
  const bool packaged = owner.updatesFromPackageManager();
  auto* note = addSettingsControl<QLabel>(
      this, kNote,
      packaged ? QString::fromUtf8(kPackageManagerUpdates) : QStringLiteral("For more information, visit the website."),
      QRect(20, 180, 470, 44));
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  auto* check =
      addSettingsControl<QPushButton>(this, kCheckForUpdates, QStringLiteral("Check For Updates..."), QRect(20, 230, 170, 28));

  if (updateTypeFlag == 0) {
    manual_->setChecked(true);
    frequency_->setCurrentIndex(0);
    // Called directly because the radio's signal is connected only further down.
    setNotification(false);
  } else {
    notification_->setChecked(true);
    // Flags 1 to 3 become entries 0 to 2. Another value, such as 7, selects no entry, and
    // updateTypeFlag() then reports 0.
    frequency_->setCurrentIndex(updateTypeFlag >= 1 && updateTypeFlag <= 3 ? updateTypeFlag - 1 : -1);
    setNotification(true);
  }

  // Must come after the block above, since setNotification(true) would enable the frequency
  // controls again.
  if (packaged) {
    for (QWidget* choice : std::initializer_list<QWidget*>{notification_, manual_, frequencyLabel_, frequency_, check})
      choice->setEnabled(false);
  }

  connect(notification_, &QRadioButton::toggled, this, &HXSettingsDialog_Updater::setNotification);
  // The lambda holds the owner by reference, so the owner has to outlive this page.
  connect(check, &QPushButton::clicked, this, [&owner] { owner.launchUpdaterManually(); });
}

void HXSettingsDialog_Updater::setNotification(bool on) {
  frequencyLabel_->setEnabled(on);
  frequency_->setEnabled(on);
}

// Reads the choices even when they are greyed, so a packaged build gives back the flag it was
// opened with if that was 0 to 3.
int HXSettingsDialog_Updater::updateTypeFlag() const {
  if (manual_->isChecked()) return 0;
  const int item = frequency_->currentIndex();
  return item >= 0 && item <= 2 ? item + 1 : 0;
}
