// renovo with a display: the updater's window.
#pragma once

#include "updater/auto-updater.h"
#include "updater/command-line.h"

// Whether the session has a display for the window (X11, Wayland, or a Qt
// platform named outright).
bool updater_display_available();

// Shows the window for the updater started with `args` (a QApplication
// exists): the checking page in manual mode, the release page of the check
// already made (`status`) in automatic mode.  Returns when the window
// closes; the program's exit status.
int run_window(const UpdaterArguments &args, CAutoUpdater &engine, int status);

// The parameter error as a message box.
void show_parameter_error();
