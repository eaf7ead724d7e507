// Browsing DNS-SD services the way a client on the network does, with
// avahi-browse against the test's Avahi daemon.
#pragma once

#include <string>
#include <vector>

namespace testutil {

struct BrowsedService {
  std::string name;
  std::string type;
  std::string host;
  std::string address;
  int port = 0;
  std::vector<std::string> txt;  // as announced, in order
};

// Resolved services of `type` (e.g. "_ipp._tcp" or "_universal._sub._ipp._tcp").
std::vector<BrowsedService> browse(const std::string &type);

// The service named `name`, waiting up to `seconds` for it to appear.
bool find_service(const std::string &type, const std::string &name, BrowsedService *found,
                  int seconds = 10);

// Whether the test services (system bus and Avahi) are reachable; when not,
// `why` says what to start.
bool test_services_running(std::string *why);

}  // namespace testutil
