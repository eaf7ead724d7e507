// The About window: the program's name, picture and version, and OK.
#pragma once

#include "skin/image-ex.h"
#include "skin/skin-dialog.h"

class QLabel;

class HXAboutSoftwareDialog : public CSkinDialog {
  Q_OBJECT

 public:
  // The line of control 1053.
  static QString versionLine();

  explicit HXAboutSoftwareDialog(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CImageEx picture_;
};
