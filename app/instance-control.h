// The running instance's side of the control channel: the instance lock
// for the program folder, the listening socket, and the thread that serves
// the commands sent to it, one at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/printers-command.h"
#include "platform/desktop/instance.h"

struct InstanceChannel {
  instance_paths paths;
  int lockFd = -1;    // held for the life of the process
  int listenFd = -1;
};

enum ClaimResult {
  INSTANCE_CLAIMED,      // this process is the instance; *channel is set
  INSTANCE_ALREADY_RUNS, // another instance runs for the program folder
  INSTANCE_CLAIM_FAILED, // the lock file or the socket could not be made
};

// Takes the instance lock of the program folder and listens for commands.
// While the lock is held by a process that does not listen (a command
// working on the printer list file, or an instance still starting), it
// retries for a few seconds.  *message says what went wrong.
ClaimResult claim_instance(InstanceChannel *channel, std::string *message);

// A second start: asks the running instance to show its window
// (kInstanceWakeRequest); what goes wrong is said on standard error.
void wake_running_instance(const instance_paths &paths);

// How every kind of `halcyra` start begins: the crash handler, then the
// instance of the program folder.  True when this process is the instance;
// otherwise a running one was woken (`second_start_note` ends the line on
// standard error) or the claim failed, and the program ends with status 1.
bool begin_program_instance(InstanceChannel *channel, const char *second_start_note);

// Serves the channel on a detached thread.  Callers are read at the same
// time (at most 16; more are told to try again), each within a deadline
// for its whole request; their arguments go to `handle` one request at a
// time, and its answer goes back to the caller.
void start_control_thread(const InstanceChannel &channel,
                          std::function<CommandAnswer(const std::vector<std::string> &)> handle);
