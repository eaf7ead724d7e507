/*
 * Claims a program folder for one running instance and answers the commands other processes send
 * it. claim_instance takes the folder's lock before it listens on the socket, and fills the
 * channel that start_control_thread hands to a detached thread. That thread handles one request at
 * a time, so a slow command holds up the next.
 */
#include "app/headless/control.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "platform/paths.h"

namespace {

constexpr int kClaimTries = 100;  // 10 s in steps of 100 ms

// Nothing is quoted: {"a b", "c"} and {"a", "b c"} both give "a b c", good enough for the log.
std::string joined(const std::vector<std::string> &args) {
  std::string text;
  for (const auto &arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

void serve(InstanceChannel channel, const std::function<CommandAnswer(const std::vector<std::string> &)> &handle) {
  for (;;) {
    instance_request request;
    std::string error;
    switch (instance_accept(channel.listenFd, &request, &error)) {
      case INSTANCE_ACCEPTED: {
        log_printf(M_INF, "Command from user %u: %s\n", request.peer_uid, joined(request.args).c_str());
        CommandAnswer answer = handle(request.args);
        log_printf(M_INF, "Command answered with status %d\n", answer.status);
        if (!instance_answer(&request, answer.status, answer.text))
          log_printf(M_ERROR, "The caller of a command went away before its answer\n");
        break;
      }
      case INSTANCE_REJECTED:
        log_printf(M_ERROR, "Refused a command: %s\n", error.c_str());
        break;
      case INSTANCE_PROBED:
        break;
      case INSTANCE_ACCEPT_FAILED:
        log_printf(M_ERROR, "Control channel: %s\n", error.c_str());
        // Without this pause a lasting accept failure would spin the loop and flood the log.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        break;
    }
  }
}

}  // namespace

ClaimResult claim_instance(InstanceChannel *channel, std::string *message) {
  std::string folder = program_directory();
  make_directories(folder);
  channel->paths = instance_paths_for(folder);
  for (int tries = 0; tries < kClaimTries; tries++) {
    switch (instance_lock(channel->paths.lock_file, &channel->lockFd, message)) {
      case INSTANCE_LOCK_TAKEN:
        channel->listenFd = instance_listen(channel->paths.socket_file, message);
        if (channel->listenFd >= 0) return INSTANCE_CLAIMED;
        close(channel->lockFd);
        channel->lockFd = -1;
        return INSTANCE_CLAIM_FAILED;
      case INSTANCE_LOCK_FAILED:
        return INSTANCE_CLAIM_FAILED;
      case INSTANCE_LOCK_HELD_ELSEWHERE:
        // A held lock with no listener may be an instance still starting, or a `halcyra printers`
        // command changing the list file, so the claim is tried again.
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

void start_control_thread(const InstanceChannel &channel,
                          std::function<CommandAnswer(const std::vector<std::string> &)> handle) {
  // The lambda holds copies because the thread outlives this call; whatever the handler points to
  // must live as long.
  std::thread([channel, handle] { serve(channel, handle); }).detach();
}
