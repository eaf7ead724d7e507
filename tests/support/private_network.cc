/*
 * Moves the calling thread into a new network namespace and back, with original_ both the way home
 * and the sign that the move succeeded. Construct and destroy it on the same thread, as setns
 * moves only its caller.
 */
#include "tests/support/private_network.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/test_util.h"

namespace testutil {

PrivateNetwork::PrivateNetwork() {
  if (geteuid() != 0) {
    failure_ = "a network namespace of its own needs root";
    return;
  }
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original_ < 0) {
    failure_ = std::string("cannot open this thread's network namespace: ") + strerror(errno);
    return;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    failure_ = std::string("cannot make a network namespace: ") + strerror(errno);
    close(original_);
    original_ = -1;
    return;
  }
  // Loopback starts down in a new namespace.
  ip({"link", "set", "lo", "up"});
}

PrivateNetwork::~PrivateNetwork() {
  if (original_ < 0) return;
  setns(original_, CLONE_NEWNET);
  close(original_);
}

bool PrivateNetwork::ip(const std::vector<std::string> &args) {
  if (original_ < 0) return false;
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv);
  if (r.status == 0) return true;
  std::string line;
  for (const std::string &a : argv) line += (line.empty() ? "" : " ") + a;
  // Only the first failure is kept, as later ones often follow from it.
  if (failure_.empty()) failure_ = line + ": " + r.err;
  return false;
}

}  // namespace testutil
