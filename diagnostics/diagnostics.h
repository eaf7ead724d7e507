// Process-wide log file and crash dumps.
//
// One text log, written by every thread of the program, and a fatal-signal
// handler that leaves a dump file beside the program when the process dies.
// The caller names both places: this library knows nothing of the
// program's folders.
#pragma once

#include <cstdarg>

// Log levels used by callers.
enum {
  M_INF = 1,    // progress; the great majority of lines
  M_DEBUG = 2,  // not used by any caller
  M_ERROR = 4,  // errors (3 is written with the same prefix)
};

// Sets the full path of the log file (at most 511 bytes) and enables all
// levels.  The file itself is opened by the first line written.
void log_set_path(const char *path);

// Formats and appends one entry; the caller supplies the line end.  A
// message of any length is written whole, never cut.
// Returns 0 when written, -1 when dropped or when the file cannot be opened.
int log_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_vprintf(int level, const char *format, va_list ap) __attribute__((format(printf, 2, 0)));

// The path given to log_set_path, empty before it.
const char *log_get_path();

// Flushes and closes the file if it is open.  A later line opens it again.
int log_close();

// Installs the fatal-signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT).  On a crash it writes "<caption>HLC0001<date><time>.dmp" into
// `folder` (the program's folder; a final "/" is added when missing), with
// "." in the caption written as "-" and blanks as "_", then lets the signal
// end the process.  show_messages is kept for the callers' sake: there is
// no helper library that could be missing here.
void install_crash_handler(const char *folder, const char *caption, int show_messages);

