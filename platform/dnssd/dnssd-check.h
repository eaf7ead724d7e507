// Checks that the DNS-SD service (the Avahi daemon on the system bus) is
// there and running, starting it when it can be started.
#pragma once

enum dnssd_check_result {
  DNSSD_SERVICE_OK = 0,
  DNSSD_NO_SERVICE_MANAGER = 1,  // the system bus cannot be reached
  DNSSD_SERVICE_MISSING = 2,     // Avahi is neither running nor installed on the bus
  DNSSD_SERVICE_NOT_STARTED = 3, // Avahi is installed but could not be started
};

// `bus_address` names the bus to ask; null means the system bus (which
// honours $DBUS_SYSTEM_BUS_ADDRESS).
dnssd_check_result dnssd_service_check(const char *bus_address = nullptr);
