#include "base/update-source.h"

#include <algorithm>
#include <cctype>

bool release_address_configured(const std::string &address) {
  // The host: after "scheme://", up to the port, the path, a query or a
  // fragment; user information before "@" is not part of it.
  std::string host = address;
  const size_t scheme = host.find("://");
  if (scheme != std::string::npos) host = host.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  const size_t user = host.rfind('@');
  if (user != std::string::npos) host = host.substr(user + 1);
  host = host.substr(0, host.find(':'));
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  const std::string reserved = ".invalid";
  if (host == reserved.substr(1)) return false;
  return !(host.size() > reserved.size() && host.compare(host.size() - reserved.size(), reserved.size(), reserved) == 0);
}

bool updates_from_package_manager(const std::string &releaseAddress, const std::string &publisherKey) {
  return !release_address_configured(releaseAddress) || publisherKey.empty();
}
