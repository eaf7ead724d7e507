/*
 * Makes a lock file decide which process is the updater, and a socket beside it carry requests
 * from later starts. The start that gets the lock listens and leaves the socket to a detached
 * thread; one that finds it held sends "raise" and reports Raised. Trouble with the socket or its
 * thread costs only the raising, not the claim. The lock's descriptor is not closed here, as
 * closing it would end the claim early.
 */
#include "updater/single-instance.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "platform/desktop/instance.h"
#include "updater/temp-folder.h"

namespace {

constexpr int kRaiseTimeoutSeconds = 5;
constexpr int kAnswerRaised = 0;

void serve(int listen_fd, std::function<void()> on_raise) {
  for (;;) {
    instance_request request;
    std::string error;
    instance_accept_result got = instance_accept(listen_fd, &request, &error);
    if (got == INSTANCE_ACCEPT_FAILED) {
      log_printf(M_ERROR, "The updater's socket failed: %s\n", error.c_str());
      return;
    }
    if (got != INSTANCE_ACCEPTED) continue;
    bool raise = request.args.size() == 1 && request.args[0] == "raise";
    // Runs before the answer is sent, so a slow callback uses up the other start's five seconds.
    // An empty callback is skipped, and the request is still answered as raised.
    if (raise && on_raise) on_raise();
    instance_answer(&request, raise ? kAnswerRaised : kInstanceBadRequest, raise ? "raised" : "unknown request");
  }
}

}  // namespace

UpdaterInstancePaths updater_instance_paths(std::string *error) {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  std::string folder;
  // Both starts must arrive at the same folder to meet at one lock. An unset, relative or
  // unwritable value falls back to the temporary folder.
  if (runtime && runtime[0] == '/' && access(runtime, W_OK | X_OK) == 0) {
    folder = std::string(runtime) + "/";
  } else {
    folder = updater_temp_folder(error);
  }
  if (folder.empty()) return {};
  return {folder + "Halcyra_Update.lock", folder + "Halcyra_Update.socket"};
}

UpdaterInstance claim_updater_instance(std::function<void()> on_raise, std::string *error) {
  UpdaterInstancePaths paths = updater_instance_paths(error);
  if (paths.lock_file.empty()) return UpdaterInstance::Failed;
  int lock_fd = -1;
  switch (instance_lock(paths.lock_file, &lock_fd, error)) {
    case INSTANCE_LOCK_TAKEN: break;
    case INSTANCE_LOCK_HELD_ELSEWHERE: {
      int status = 0;
      std::string text;
      instance_call_result called =
          instance_call(paths.socket_file, {"raise"}, kRaiseTimeoutSeconds, &status, &text, error);
      log_printf(M_INF, "The updater already runs; %s\n",
                 called == INSTANCE_CALL_ANSWERED ? "asked it to come to the front" : "it did not answer");
      // Returned even when no answer came: the lock is held, so this start must end either way.
      return UpdaterInstance::Raised;
    }
    case INSTANCE_LOCK_FAILED:
      log_printf(M_ERROR, "Unable to take the updater's lock %s: %s\n", paths.lock_file.c_str(), error->c_str());
      return UpdaterInstance::Failed;
  }
  // Done only with the lock in hand, so a second start never sets up the socket of a running one.
  int listen_fd = instance_listen(paths.socket_file, error);
  if (listen_fd < 0) {
    // Still the only instance: it just cannot be raised by a second start.
    log_printf(M_ERROR, "The updater cannot listen on %s: %s\n", paths.socket_file.c_str(), error->c_str());
    return UpdaterInstance::Claimed;
  }
  try {
    std::thread(serve, listen_fd, std::move(on_raise)).detach();
  } catch (const std::system_error &e) {
    log_printf(M_ERROR, "Unable to start the updater's socket thread: %s\n", e.what());
  }
  return UpdaterInstance::Claimed;
}
