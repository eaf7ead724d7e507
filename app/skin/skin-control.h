#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

// Common base of the skinned controls: every control carries its window id
// as its object name ("ctl" and the number) and its text as its accessible
// name, so that tests and screen readers find it.
class ISkinControl {
 public:
  static void setControlId(QWidget& control, int id);
  static void setControlText(QWidget& control, const QString& text);
  // Makes the program's pictures (":/art/...") available; the controls
  // call it before they look one up.
  static void registerPictures();
  // Icon `id` of the program (128, the program's; 179, the tray's blink
  // phase) in every size the artwork renders, for windows and the tray.
  static QIcon programIcon(int id = 128);
};
