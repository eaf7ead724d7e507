/*
 * Asks the message bus whether Avahi can be used and gives one result code. A private connection
 * is opened, to the given address or the system bus, and failure there ends the check. If Avahi's
 * name has no owner, the list of activatable names separates a service that is absent from one the
 * bus can start, and a start is then tried. The connection is closed before returning, so nothing
 * is kept between calls.
 */
#include "platform/dnssd/dnssd-check.h"

#include <dbus/dbus.h>

#include <cstring>

namespace {

const char kAvahiName[] = "org.freedesktop.Avahi";

DBusConnection *connect_bus(const char *address) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection *bus = nullptr;
  if (address) {
    bus = dbus_connection_open_private(address, &error);
    // Opening an address gives only a bare connection; the bus accepts other calls after
    // registration. dbus_bus_get_private does this step itself.
    if (bus && !dbus_bus_register(bus, &error)) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
      bus = nullptr;
    }
  } else {
    bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  }
  dbus_error_free(&error);
  // Connections from dbus_bus_get_private end the process by default when the bus goes away.
  if (bus) dbus_connection_set_exit_on_disconnect(bus, FALSE);
  return bus;
}

// Failure to send, a reply later than 5000 ms or a reply of another type all count as not
// activatable.
bool activatable(DBusConnection *bus) {
  DBusMessage *call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ListActivatableNames");
  if (!call) return false;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, call, 5000, &error);
  dbus_message_unref(call);
  dbus_error_free(&error);
  if (!reply) return false;
  bool found = false;
  char **names = nullptr;
  int count = 0;
  if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count,
                            DBUS_TYPE_INVALID)) {
    for (int i = 0; i < count; i++) found = found || !strcmp(names[i], kAvahiName);
    dbus_free_string_array(names);
  }
  dbus_message_unref(reply);
  return found;
}

}  // namespace

dnssd_check_result dnssd_service_check(const char *bus_address) {
  DBusConnection *bus = connect_bus(bus_address);
  if (!bus) return DNSSD_NO_SERVICE_MANAGER;

  DBusError error;
  dbus_error_init(&error);
  dnssd_check_result result = DNSSD_SERVICE_OK;
  if (!dbus_bus_name_has_owner(bus, kAvahiName, &error)) {
    // Freeing also resets the error, which libdbus requires before it is passed to another call.
    dbus_error_free(&error);
    if (!activatable(bus)) {
      result = DNSSD_SERVICE_MISSING;
    } else if (!dbus_bus_start_service_by_name(bus, kAvahiName, 0, nullptr, &error)) {
      result = DNSSD_SERVICE_NOT_STARTED;
    }
  }
  dbus_error_free(&error);
  // A private connection must be closed by its owner before the last reference is dropped.
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return result;
}
