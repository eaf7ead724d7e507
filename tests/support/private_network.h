// A network namespace of the calling thread's own, for tests that need
// addresses of their own on this computer: the thread enters a new, empty
// namespace (only its loopback, brought up) and leaves it again on
// destruction.  Threads started from the calling thread meanwhile, and
// sockets made on them, stay in it.  Nothing done in it reaches the
// namespace the test ran in, let alone the real network.
#pragma once

#include <string>
#include <vector>

namespace testutil {

class PrivateNetwork {
 public:
  PrivateNetwork();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork &) = delete;
  PrivateNetwork &operator=(const PrivateNetwork &) = delete;

  // Empty when the namespace is there; else why not (not root, a kernel
  // without network namespaces or veth devices...), for a skip.
  const std::string &failure() const { return failure_; }
  // Runs `ip` with `args` inside; false, with the failure kept, when it fails.
  bool ip(const std::vector<std::string> &args);

 private:
  int original_ = -1;  // the namespace to go back to
  std::string failure_;
};

}  // namespace testutil
