// A printer host whose IPP server runs on a thread of its own, on a free
// port of this machine, until the runner goes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "host/host-listener.h"
#include "host/printer-host.h"

namespace testutil {

class HostRunner : private HXHostListener {
 public:
  HostRunner() = default;
  ~HostRunner() { stop(); }
  HostRunner(const HostRunner &) = delete;
  HostRunner &operator=(const HostRunner &) = delete;

  // Starts the server with its work folder at `work_dir`; false when it
  // does not say it runs within 15 seconds.
  bool start(const std::string &work_dir);
  void stop();

  HXPrinterHost &host() { return host_; }
  int port() const { return port_; }

 private:
  void serverState(HXServerState state) override;

  std::mutex lock_;
  std::condition_variable changed_;
  bool running_ = false;
  HXPrinterHost host_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace testutil
