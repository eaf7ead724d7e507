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
  // Icon `id` (":/art/icons/ICON_<id>-<size>.png"; 128 is the program's,
  // 179 the tray's blink phase) in every size the artwork renders, for
  // windows and the tray.
  static QIcon programIcon(int id = 128);
};
