/*
 * Runs the host's blocking server call on a second thread and uses its state callback, under
 * lock_, to tell start() when it is up.
 */
#include "tests/support/host_runner.h"

#include <chrono>

#include "tests/support/test_server.h"

namespace testutil {

bool HostRunner::start(const std::string &work_dir) {
  port_ = free_port();
  host_.server().setWorkDirectory(work_dir);
  host_.server().setServerPort(port_);
  host_.server().setListener(this);
  thread_ = std::thread([this] { RunThreadStartIPPServer(&host_.server()); });
  std::unique_lock<std::mutex> guard(lock_);
  // The condition also covers a callback that came before this wait. After false the thread still
  // exists until stop() joins it.
  return changed_.wait_for(guard, std::chrono::seconds(15), [this] { return running_; });
}

void HostRunner::stop() {
  if (!thread_.joinable()) return;
  host_.server().stopIPPServer();
  thread_.join();
}

void HostRunner::serverState(HXServerState state) {
  std::lock_guard<std::mutex> guard(lock_);
  running_ = state == HXServerState::Running;
  changed_.notify_all();
}

}  // namespace testutil
