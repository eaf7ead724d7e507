/*
 * Looks for a display in the environment, runs the updater's dialog until it closes, and reports
 * bad parameters in a box without a parent.
 */
#include "updater/window/run-window.h"

#include <QApplication>
#include <cstdlib>

#include "updater/window/update-dialog.h"
#include "updater/window/update-prompts.h"

bool updater_display_available() {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char *value = getenv(name);
    // A variable set to an empty string counts as missing.
    if (value && *value) return true;
  }
  return false;
}

int run_window(const UpdaterArguments &args, CAutoUpdater &engine, int status) {
  CHalcyra_UpdateDlg window(args, engine, status);
  // The dialog's result is dropped, so cancelling also returns 0.
  window.exec();
  return 0;
}

void show_parameter_error() {
  updaterPrompts().message(nullptr, QMessageBox::Critical, QStringLiteral("Renovo"),
                           QString::fromLatin1(kParameterError));
}
