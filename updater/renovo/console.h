// renovo on the terminal: the updater's pages as lines of text, and its
// buttons as questions (asked only when standard input is a terminal).
// The window, CHalcyra_UpdateDlg, takes its place where a display is;
// this is what renovo shows without one.
#pragma once

#include "updater/auto-updater.h"
#include "updater/command-line.h"

// Runs the pages from the one `engine` starts on: the checking page in
// manual mode; the release page for an automatic start, whose check
// (`status`) has been made.  Returns the program's exit status.
int run_console(const UpdaterArguments &args, CAutoUpdater &engine, int status);

// Another start asked for the updater's window.
void console_raise();
