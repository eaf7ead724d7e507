// Starting programs from the desktop: a chosen program with one argument,
// and the desktop's opener, which hands a file or folder to the application
// the desktop associates with it.
//
// Neither call waits for what it started; the caller reaps the process
// (waitpid on *pid) when it ends.
#pragma once

#include <sys/types.h>

#include <string>

// Starts `program` (looked up on PATH when it has no "/", no shell) with one
// argument.  False, logged as "Unable to start <program>: <reason>", when it
// cannot be started.
bool start_program(const char *program, const std::string &argument, pid_t *pid);

// Starts the desktop's opener (xdg-open) on `path`.  Its exit status says
// whether an application took the file: 0 when one did.
bool start_desktop_opener(const std::string &path, pid_t *pid);
