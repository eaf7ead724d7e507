// Starting programs from the desktop: a chosen program with one argument,
// and the desktop's opener, which hands a file or folder to the application
// the desktop associates with it.
//
// Started programs get the standard streams only: none of our sockets or
// files (a listener a viewer kept would hold the server's port after Quit).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `program` (looked up on PATH when it has no "/", no shell) with one
// argument, or none when it is empty; the caller reaps it (waitpid on *pid).  0, or the error that
// kept it from starting, logged as "Unable to start <program>: <reason>".
int start_program(const char *program, const std::string &argument, pid_t *pid);

// The same, left running: a thread of its own reaps it and logs an exit
// other than 0.  Nothing waits for the program.
int start_detached(const char *program, const std::string &argument);

// The same with any number of arguments (each one argument, no shell).
int start_program(const char *program, const std::vector<std::string> &args, pid_t *pid);
int start_detached(const char *program, const std::vector<std::string> &args);

// Starts the desktop's opener (xdg-open) on `path`, left running as above.
int start_desktop_opener(const std::string &path);
