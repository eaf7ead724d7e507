// The two pages of the settings window.  Plain widgets: they declare no
// signals or slots of their own.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include "app/settings-file.h"
#include "skin/skin-control.h"

class HXSettingsOwner;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// Size of a page, in design units.
constexpr int kSettingsPageWidth = 510;
constexpr int kSettingsPageHeight = 347;

// Adds a control with its text, id (none when below 0) and place.
template <typename Control>
Control* addSettingsControl(QWidget* page, int id, const QString& text, const QRect& place) {
  auto* control = new Control(text, page);
  if (id >= 0) ISkinControl::setControlId(*control, id);
  ISkinControl::setControlText(*control, text);
  control->setGeometry(place);
  return control;
}

// Makes the bold 18-unit page title in the colour 0x0A0A0A.
QLabel* addSettingsPageTitle(QWidget* page, int id, const QString& text);

// "General": the server's port, work folder and formats, start with the
// desktop, encryption, notifications of completed jobs, and the firewall.
class HXSettingsDialog_Printer : public QWidget {
 public:
  HXSettingsDialog_Printer(HXSettingsOwner& owner, const HXSettings& opened, QWidget* parent = nullptr);

  // Checks the fields in order; the first refused one shows its message
  // (a refused work folder or formats field goes back to its opening
  // value) and gives false.
  bool validate();
  // Applies what differs from the opening values, in order, and restarts
  // the server when its values changed.  Call after validate().
  void apply();

 private:
  void onDefaultPortToggled(bool on);
  void onBrowse();
  void onReveal();
  void onOpenFirewall();
  void openLink(const char* link);
  void warn(const QString& text);

  HXSettingsOwner& owner_;
  const HXSettings opened_;
  int port_ = 0;  // the port field's value once validated
  QLineEdit* portField_ = nullptr;
  QLineEdit* folderField_ = nullptr;
  QLineEdit* formatsField_ = nullptr;
  QCheckBox* defaultPort_ = nullptr;
  QCheckBox* startWithDesktop_ = nullptr;
  QCheckBox* encrypt_ = nullptr;
  QCheckBox* notifyCompleted_ = nullptr;
};

// "Update": how often the program looks for updates, and a check now.
class HXSettingsDialog_Updater : public QWidget {
 public:
  HXSettingsDialog_Updater(HXSettingsOwner& owner, int updateTypeFlag, QWidget* parent = nullptr);

  // The flag the page stands for: 0 manual (or no frequency chosen), else
  // 1, 2, 3 for "Every start", "Every Week", "Every Month".
  int updateTypeFlag() const;

 private:
  void setNotification(bool on);

  QRadioButton* notification_ = nullptr;
  QRadioButton* manual_ = nullptr;
  QLabel* frequencyLabel_ = nullptr;
  QComboBox* frequency_ = nullptr;
};
