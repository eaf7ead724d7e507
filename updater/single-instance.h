// One updater at a time for a user.  The instance holds the lock
// "Halcyra_Update.lock" in the user's runtime folder ($XDG_RUNTIME_DIR, else
// the user's own temporary folder) and listens on "Halcyra_Update.socket"
// beside it; a second start sends it "raise" there (bring the window titled
// "Renovo" to the front) and ends.  The administrator's copy started by the
// updater itself takes no lock: the first copy is still waiting for it.
#pragma once

#include <functional>
#include <string>

enum class UpdaterInstance {
  Claimed,  // this is the instance; `on_raise` runs when another start asks
  Raised,   // another instance runs and was asked to come to the front
  Failed,   // see *error
};

struct UpdaterInstancePaths {
  std::string lock_file;
  std::string socket_file;
};

UpdaterInstancePaths updater_instance_paths(std::string *error);

// Claims the instance.  When claimed, a thread of its own serves the
// socket for the life of the process, calling `on_raise` (on that thread)
// for each "raise" request.
UpdaterInstance claim_updater_instance(std::function<void()> on_raise, std::string *error);
