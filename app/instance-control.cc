/*
 * Makes one process the instance for the program folder and answers the commands that other
 * processes send it over a socket. begin_program_instance claims the lock and then the socket, or
 * tries to wake the process that holds them. Once start_control_thread is given the claimed
 * channel, one detached thread accepts connections and starts a thread for each caller it admits.
 * Those threads share one Callers object, whose mutex puts commands in sequence and whose counter
 * bounds how many callers are served at once.
 */
#include "app/instance-control.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "platform/files/paths.h"

namespace {

constexpr int kClaimTries = 100;  // 10 s in steps of 100 ms

// For the log only: arguments are not quoted, so {"enable", "My Printer"} reads the same as three
// separate words.
std::string joined(const std::vector<std::string> &args) {
  std::string text;
  for (const auto &arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Callers are read at the same time, each on a thread of its own, so a
// slow one holds up nobody; their commands are applied one at a time.
struct Callers {
  std::function<CommandAnswer(const std::vector<std::string> &)> handle;
  std::mutex commandLock;  // one command at a time
  std::atomic<int> reading{0};
};

// More callers than this at once are told the instance is busy.
constexpr int kMaxCallers = 16;

void serve_caller(Callers *callers, int fd) {
  instance_request request;
  std::string error;
  switch (instance_read_request(fd, &request, &error)) {
    case INSTANCE_ACCEPTED: {
      // A probe is answered before commandLock is taken, so it gets its answer even while a long
      // command runs.
      if (request.args.size() == 1 && request.args[0] == kInstanceProbeRequest) {
        instance_answer(&request, 0, kInstanceProbeAnswer);
        break;
      }
      log_printf(M_INF, "Command from user %u: %s\n", request.peer_uid, joined(request.args).c_str());
      CommandAnswer answer;
      {
        // The lock covers only the handler. The answer is sent after this scope ends, so a caller
        // slow to take it does not delay the next command.
        std::lock_guard<std::mutex> one(callers->commandLock);
        answer = callers->handle(request.args);
      }
      log_printf(M_INF, "Command answered with status %d\n", answer.status);
      if (!instance_answer(&request, answer.status, answer.text))
        log_printf(M_ERROR, "The caller of a command went away before its answer\n");
      break;
    }
    case INSTANCE_REJECTED:
      log_printf(M_ERROR, "Refused a command: %s\n", error.c_str());
      break;
    default:
      break;
  }
}

// The caller's request is never read here; a request holding just the descriptor is enough to send
// the answer.
void answer_busy(int fd) {
  instance_request busy;
  busy.fd = fd;
  instance_answer(&busy, 1, "Halcyra is busy with other commands; try again\n");
}

void serve(InstanceChannel channel, Callers *callers) {
  for (;;) {
    int fd = -1;
    std::string error;
    if (instance_take(channel.listenFd, &fd, &error) != INSTANCE_ACCEPTED) {
      log_printf(M_ERROR, "Control channel: %s\n", error.c_str());
      // An error that persists would otherwise make this loop spin and flood the log.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    // fetch_add returns the count before this caller: with 16 being served, the next one sees 16,
    // gives its place back and is refused. Counting here, before the thread starts, keeps a burst
    // from slipping past the limit.
    if (callers->reading.fetch_add(1) >= kMaxCallers) {
      callers->reading--;
      log_printf(M_ERROR, "Refused a command: %d callers are being served already\n", kMaxCallers);
      answer_busy(fd);
      continue;
    }
    try {
      std::thread([callers, fd] {
        serve_caller(callers, fd);
        callers->reading--;
      }).detach();
    } catch (const std::system_error &e) {
      // The thread never started, so its own decrement will not run; the place is given back and
      // the caller answered here.
      callers->reading--;
      log_printf(M_ERROR, "Control channel: no thread for a caller: %s\n", e.what());
      answer_busy(fd);
    }
  }
}

}  // namespace

ClaimResult claim_instance(InstanceChannel *channel, std::string *message) {
  std::string folder = program_directory();
  make_directories(folder);
  // Set before the first try, because begin_program_instance needs the paths to wake the holder
  // when the claim does not succeed.
  channel->paths = instance_paths_for(folder);
  for (int tries = 0; tries < kClaimTries; tries++) {
    switch (instance_lock(channel->paths.lock_file, &channel->lockFd, message)) {
      case INSTANCE_LOCK_TAKEN:
        channel->listenFd = instance_listen(channel->paths.socket_file, message);
        if (channel->listenFd >= 0) return INSTANCE_CLAIMED;
        // A lock without a socket is no claim, so the descriptor is closed and reset before the
        // failure is reported.
        close(channel->lockFd);
        channel->lockFd = -1;
        return INSTANCE_CLAIM_FAILED;
      case INSTANCE_LOCK_FAILED:
        return INSTANCE_CLAIM_FAILED;
      case INSTANCE_LOCK_HELD_ELSEWHERE:
        if (instance_listening(channel->paths.socket_file)) {
          *message = "Halcyra already runs for " + folder + " (its lock file is " + channel->paths.lock_file + ")";
          return INSTANCE_ALREADY_RUNS;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
    }
  }
  *message = "the lock file " + channel->paths.lock_file + " is held by another process";
  return INSTANCE_ALREADY_RUNS;
}

void wake_running_instance(const instance_paths &paths) {
  int status = 0;
  std::string text, error;
  if (instance_call(paths.socket_file, {kInstanceWakeRequest}, 5, &status, &text, &error) == INSTANCE_CALL_FAILED)
    fprintf(stderr, "halcyra: the running instance could not be woken: %s\n", error.c_str());
  else if (status != 0 && !text.empty())
    fprintf(stderr, "halcyra: %s", text.c_str());
}

void start_control_thread(const InstanceChannel &channel,
                          std::function<CommandAnswer(const std::vector<std::string> &)> handle) {
  auto *callers = new Callers;  // lives as long as the process, as its threads do
  callers->handle = std::move(handle);
  // The channel is copied into the thread, so the caller's object may go away, but its descriptors
  // must stay open.
  std::thread([channel, callers] { serve(channel, callers); }).detach();
}

bool begin_program_instance(InstanceChannel *channel, const char *second_start_note) {
  install_crash_handler(program_directory().c_str(), "Halcyra", 0);
  std::string why;
  switch (claim_instance(channel, &why)) {
    case INSTANCE_CLAIMED:
      return true;
    case INSTANCE_ALREADY_RUNS:
      fprintf(stderr, "halcyra: %s%s\n", why.c_str(), second_start_note);
      wake_running_instance(channel->paths);
      return false;
    default:
      fprintf(stderr, "halcyra: %s\n", why.c_str());
      return false;
  }
}
