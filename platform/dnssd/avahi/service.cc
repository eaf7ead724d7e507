// DNS-SD service registrations over Avahi: one entry group per
// registration, on its connection's client.
#include <arpa/inet.h>

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <algorithm>

#include "platform/dnssd/avahi/dnssd-avahi.h"

namespace dnssd_avahi {

// Registers services with Avahi and keeps them published across daemon restarts.
// DNSServiceRegister copies the caller's arguments into a record and, under the poll lock, has
// publish_registration create and fill an entry group; client_callback uses the same function to
// publish held registrations again when a client is running. Outcomes reach group_callback, which
// either retries under another name or queues a reply for DNSServiceProcessResult to deliver.
// DNSServiceRefDeallocate undoes a registration, taking deliver_lock before the poll lock, or
// hands a connection to free_connection.
DNSServiceErrorType map_error(int error) {
  switch (error) {
    case AVAHI_OK: return kDNSServiceErr_NoError;
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_BAD_STATE: return kDNSServiceErr_ServiceNotRunning;
    case AVAHI_ERR_COLLISION: return kDNSServiceErr_NameConflict;
    case AVAHI_ERR_NO_MEMORY: return kDNSServiceErr_NoMemory;
    case AVAHI_ERR_ACCESS_DENIED:
    case AVAHI_ERR_NOT_PERMITTED: return kDNSServiceErr_Refused;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ARGUMENT: return kDNSServiceErr_BadParam;
    default: return kDNSServiceErr_Unknown;
  }
}

namespace {

// Turns "Printer" into "Printer #2", then "Printer #3". The new name stays in the record, so later
// announcements use it too.
void take_alternative_name(_DNSServiceRef_t *reg) {
  char *next = avahi_alternative_service_name(reg->name.c_str());
  reg->name = next;
  avahi_free(next);
}

// Adds the service and its subtypes to the group and commits it; a name
// that is taken on this host is replaced by its alternative at once.
int add_and_commit(_DNSServiceRef_t *reg) {
  const char *domain = reg->domain.empty() ? nullptr : reg->domain.c_str();
  const char *host = reg->host.empty() ? nullptr : reg->host.c_str();
  // Gives up after 100 taken names and returns the collision, which callers report as a name
  // conflict.
  for (int attempt = 0; attempt < 100; attempt++) {
    int error = avahi_entry_group_add_service_strlst(
        reg->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        reg->name.c_str(), reg->type.c_str(), domain, host, reg->port, reg->txt);
    if (error == AVAHI_ERR_COLLISION) {
      take_alternative_name(reg);
      // Empties the group so that the next pass starts without leftovers of the refused name.
      avahi_entry_group_reset(reg->group);
      continue;
    }
    if (error != AVAHI_OK) return error;
    // Subtypes are tied to the name just accepted, so they are added after the service:
    // "_universal" on "_ipp._tcp" becomes "_universal._sub._ipp._tcp".
    for (const auto &sub : reg->subtypes) {
      std::string subtype = sub + "._sub." + reg->type;
      error = avahi_entry_group_add_service_subtype(
          reg->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
          reg->name.c_str(), reg->type.c_str(), domain, subtype.c_str());
      if (error != AVAHI_OK) return error;
    }
    // This publishes the whole group at once; whether the name holds on the network is reported
    // later to group_callback.
    return avahi_entry_group_commit(reg->group);
  }
  return AVAHI_ERR_COLLISION;
}

void group_callback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata) {
  auto *reg = static_cast<_DNSServiceRef_t *>(userdata);
  if (!reg->group) reg->group = group;  // reported while being created
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      queue_reply(reg, kDNSServiceErr_NoError);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      // Someone on the network has the name: take the next one, as Bonjour does.
      take_alternative_name(reg);
      avahi_entry_group_reset(group);
      int error = add_and_commit(reg);
      // Success queues nothing here, because the ESTABLISHED report for the new name does.
      if (error != AVAHI_OK) queue_reply(reg, map_error(error));
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
      queue_reply(reg, map_error(avahi_client_errno(avahi_entry_group_get_client(group))));
      break;
    default:
      break;
  }
}

// "_ipp._tcp,_universal" → type "_ipp._tcp", subtypes {"_universal"}.
void split_regtype(_DNSServiceRef_t *reg, const char *regtype) {
  std::string all = regtype;
  size_t comma = all.find(',');
  reg->type = all.substr(0, comma);
  while (!reg->type.empty() && reg->type.back() == '.') reg->type.pop_back();
  // With "_ipp._tcp,_universal" comma is 9, so the subtype starts at 10 and runs to the end, as
  // next is npos. Without a comma the loop is skipped.
  while (comma != std::string::npos) {
    size_t next = all.find(',', comma + 1);
    std::string sub = all.substr(comma + 1, next == std::string::npos ? next : next - comma - 1);
    if (!sub.empty()) reg->subtypes.push_back(sub);
    comma = next;
  }
}

// Each string follows its length byte, so 3 'a' '=' '1' yields "a=1" and moves at to 4. Empty
// strings are skipped, and a length running past the end stops the parsing with the earlier
// strings kept.
AvahiStringList *txt_to_list(const uint8_t *txt, uint16_t len) {
  AvahiStringList *list = nullptr;
  for (size_t at = 0; at < len;) {
    size_t n = txt[at];
    if (at + 1 + n > len) break;
    if (n) list = avahi_string_list_add_arbitrary(list, txt + at + 1, n);
    at += 1 + n;
  }
  return avahi_string_list_reverse(list);  // adding prepends
}

void free_registration(_DNSServiceRef_t *reg) {
  avahi_string_list_free(reg->txt);
  delete reg;
}

// Whether the client talks to a daemon (it may be waiting for one).
bool connected(AvahiClient *client) {
  // The client is null while replace_client cannot make a new one.
  if (!client) return false;
  AvahiClientState state = avahi_client_get_state(client);
  // A client still settling its host name counts as connected, since it has reached a daemon.
  return state != AVAHI_CLIENT_FAILURE && state != AVAHI_CLIENT_CONNECTING;
}

}  // namespace

int publish_registration(AvahiClient *client, _DNSServiceRef_t *reg) {
  // The group is null on first use and after replace_client freed the old client with its groups.
  if (!reg->group) {
    reg->group = avahi_entry_group_new(client, group_callback, reg);
    if (!reg->group) return avahi_client_errno(client);
  }
  // A filled group is left alone, so repeated running reports do not add the service twice. A
  // group emptied by a host name change is filled again.
  if (!avahi_entry_group_is_empty(reg->group)) return AVAHI_OK;
  return add_and_commit(reg);
}

}  // namespace dnssd_avahi

using namespace dnssd_avahi;

extern "C" {

DNSSD_EXPORT DNSServiceErrorType DNSServiceRegister(
    DNSServiceRef *ref, DNSServiceFlags flags, uint32_t interfaceIndex, const char *name,
    const char *regtype, const char *domain, const char *host, uint16_t port, uint16_t txtLen,
    const void *txtRecord, DNSServiceRegisterReply callBack, void *context) {
  if (!ref || !regtype || !callBack || interfaceIndex != 0) return kDNSServiceErr_BadParam;
  if (!(flags & kDNSServiceFlagsShareConnection) || !*ref || !(*ref)->is_connection)
    return kDNSServiceErr_BadParam;  // registrations live on a shared connection
  _DNSServiceRef_t *conn = *ref;

  auto *reg = new _DNSServiceRef_t;
  reg->conn = conn;
  reg->regtype = regtype;
  split_regtype(reg, regtype);
  reg->domain = domain ? domain : "";
  reg->host = host ? host : "";
  reg->port = ntohs(port);
  reg->txt = txt_to_list(static_cast<const uint8_t *>(txtRecord), txtRecord ? txtLen : 0);
  reg->callback = callBack;
  reg->context = context;

  avahi_threaded_poll_lock(conn->poll);
  int error = AVAHI_OK;
  // Only new registrations are refused; those already listed wait for the daemon and are published
  // by client_callback.
  if (!connected(conn->client)) {
    error = AVAHI_ERR_DISCONNECTED;  // no daemon now: refused, as a new connection is
  } else {
    // A null or empty name falls back to the host name, which is read from the connected client.
    reg->name = name && *name ? name : avahi_client_get_host_name(conn->client);
    error = publish_registration(conn->client, reg);
  }
  // Listed only once published, so client_callback does not come across a record that is about to
  // be freed.
  if (error == AVAHI_OK) conn->registrations.push_back(reg);
  else if (reg->group) avahi_entry_group_free(reg->group);
  avahi_threaded_poll_unlock(conn->poll);

  if (error != AVAHI_OK) {
    free_registration(reg);
    return map_error(error);
  }
  *ref = reg;
  return kDNSServiceErr_NoError;
}

DNSSD_EXPORT void DNSServiceRefDeallocate(DNSServiceRef ref) {
  if (!ref) return;
  if (ref->is_connection) {
    free_connection(ref);  // its remaining registrations lose their services with it
    return;
  }
  _DNSServiceRef_t *conn = ref->conn;
  if (conn) {
    // Waits out a delivery on another thread, so its callback is finished before the record is
    // deleted; inside a callback, the same thread may take the lock again.
    std::lock_guard<std::recursive_mutex> delivering(conn->deliver_lock);
    avahi_threaded_poll_lock(conn->poll);
    if (ref->group) avahi_entry_group_free(ref->group);  // withdraws the service now
    std::erase(conn->registrations, ref);
    avahi_threaded_poll_unlock(conn->poll);
    std::lock_guard<std::mutex> guard(conn->queue_lock);
    // Runs after the group and list entry are gone, when nothing can queue another reply for this
    // registration.
    std::erase_if(conn->replies, [ref](const auto &r) { return r.reg == ref; });
  }
  // When the connection was freed first, conn is null and only the record's own memory is left to
  // release.
  free_registration(ref);
}

}  // extern "C"
