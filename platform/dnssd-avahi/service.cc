// DNS-SD connections and service registrations over Avahi.
//
// A connection owns one Avahi client running on its own Avahi thread.
// Avahi reports on that thread; each report is queued on the connection
// and a byte written to its pipe, so the owner's thread sees the pipe turn
// readable and delivers the replies with DNSServiceProcessResult.
#include <fcntl.h>
#include <unistd.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dnssd-avahi/dnssd-avahi.h"

// Publishes DNS-SD services through Avahi behind a C interface, with one record type for both a
// shared connection and each registration on it. DNSServiceRegister fills an entry group on the
// connection's client; Avahi reports the outcome under its poll lock, and queue_reply stores it
// and writes a byte to the pipe. The owner watches the descriptor from DNSServiceRefSockFD and
// calls DNSServiceProcessResult, which runs the callbacks on the owner's thread. Where locks nest,
// deliver_lock comes before the poll lock, and the poll lock before queue_lock.
struct _DNSServiceRef_t {
  bool is_connection = false;

  // Connection.
  AvahiThreadedPoll *poll = nullptr;
  AvahiClient *client = nullptr;
  int pipe_fds[2] = {-1, -1};
  std::mutex queue_lock;  // guards replies
  struct reply {
    // Not owned; DNSServiceRefDeallocate erases a registration's queued replies before deleting
    // it.
    _DNSServiceRef_t *reg;
    DNSServiceErrorType error;
    // A copy made at the time of the report, so a later rename does not alter a queued reply.
    std::string name;
  };
  std::deque<reply> replies;
  // Recursive because a callback may deallocate a registration, which takes this lock again on the
  // same thread.
  std::recursive_mutex deliver_lock;  // held while replies are delivered
  std::vector<_DNSServiceRef_t *> registrations;  // guarded by the Avahi poll lock

  // Registration.
  _DNSServiceRef_t *conn = nullptr;
  // Belongs to the connection's client, and is freed along with it if it has not been freed
  // before.
  AvahiEntryGroup *group = nullptr;
  std::string name, regtype, type, domain, host;
  std::vector<std::string> subtypes;
  uint16_t port = 0;  // host order
  AvahiStringList *txt = nullptr;
  DNSServiceRegisterReply callback = nullptr;
  void *context = nullptr;
};

namespace {

// Codes without a case of their own become Unknown. A missing daemon, a lost connection and a bad
// state share ServiceNotRunning, which client_callback also queues on a client failure.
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

// Queues a reply for the owner's thread (called with the Avahi lock held).
void queue_reply(_DNSServiceRef_t *reg, DNSServiceErrorType error) {
  _DNSServiceRef_t *conn = reg->conn;
  {
    // Covers only the push. The byte is written afterwards, so an owner woken by it finds the
    // reply already queued.
    std::lock_guard<std::mutex> guard(conn->queue_lock);
    conn->replies.push_back({reg, error, reg->name});
  }
  char byte = 1;
  ssize_t n = write(conn->pipe_fds[1], &byte, 1);
  (void)n;  // a full pipe is readable already
}

int add_and_commit(_DNSServiceRef_t *reg);

// Success is queued only when Avahi reports the group established, not when the commit returns.
void group_callback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata) {
  auto *reg = static_cast<_DNSServiceRef_t *>(userdata);
  if (!reg->group) reg->group = group;  // reported while being created
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      queue_reply(reg, kDNSServiceErr_NoError);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      // Someone on the network has the name: take the next one, as Bonjour does.
      char *next = avahi_alternative_service_name(reg->name.c_str());
      // The alternative of "Printer" is "Printer #2", and of that "Printer #3". Avahi allocates
      // the string, hence avahi_free.
      reg->name = next;
      avahi_free(next);
      // The group still holds the service under the refused name and must be emptied before it is
      // filled again.
      avahi_entry_group_reset(group);
      int error = add_and_commit(reg);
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

// Adds the service and its subtypes to the group and commits it; a name
// that is taken on this host is replaced by its alternative at once.
int add_and_commit(_DNSServiceRef_t *reg) {
  const char *domain = reg->domain.empty() ? nullptr : reg->domain.c_str();
  const char *host = reg->host.empty() ? nullptr : reg->host.c_str();
  // Each pass tries one name. After 100 collisions the caller gets AVAHI_ERR_COLLISION, which
  // map_error turns into a name conflict.
  for (int attempt = 0; attempt < 100; attempt++) {
    int error = avahi_entry_group_add_service_strlst(
        reg->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        reg->name.c_str(), reg->type.c_str(), domain, host, reg->port, reg->txt);
    if (error == AVAHI_ERR_COLLISION) {
      char *next = avahi_alternative_service_name(reg->name.c_str());
      reg->name = next;
      avahi_free(next);
      avahi_entry_group_reset(reg->group);
      continue;
    }
    if (error != AVAHI_OK) return error;
    // Subtypes refer to the service by name, so they follow the add that settled it. "_universal"
    // on "_ipp._tcp" becomes "_universal._sub._ipp._tcp".
    for (const auto &sub : reg->subtypes) {
      std::string subtype = sub + "._sub." + reg->type;
      error = avahi_entry_group_add_service_subtype(
          reg->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
          reg->name.c_str(), reg->type.c_str(), domain, subtype.c_str());
      if (error != AVAHI_OK) return error;
    }
    // Nothing is announced before the commit, and its result says only that Avahi accepted the
    // request; the outcome arrives in group_callback.
    return avahi_entry_group_commit(reg->group);
  }
  return AVAHI_ERR_COLLISION;
}

void client_callback(AvahiClient *client, AvahiClientState state, void *userdata) {
  auto *conn = static_cast<_DNSServiceRef_t *>(userdata);
  if (!conn->client) conn->client = client;  // reported while being created
  switch (state) {
    case AVAHI_CLIENT_FAILURE:
      // The daemon went away: every service of this connection is gone.
      for (auto *reg : conn->registrations) queue_reply(reg, kDNSServiceErr_ServiceNotRunning);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name changes; services come back once it is settled.
      for (auto *reg : conn->registrations)
        if (reg->group) avahi_entry_group_reset(reg->group);
      break;
    case AVAHI_CLIENT_S_RUNNING:
      // Only empty groups are filled, so a service still in its group is not added twice. Groups
      // emptied by the reset above return under the name now in reg->name.
      for (auto *reg : conn->registrations)
        if (reg->group && avahi_entry_group_is_empty(reg->group)) add_and_commit(reg);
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
  while (comma != std::string::npos) {
    size_t next = all.find(',', comma + 1);
    // For "_a,_b,_c" the first pass has comma 2 and next 5, so the length is 2 and sub is "_b". In
    // the last pass next is npos and substr takes the rest. Empty pieces are dropped.
    std::string sub = all.substr(comma + 1, next == std::string::npos ? next : next - comma - 1);
    if (!sub.empty()) reg->subtypes.push_back(sub);
    comma = next;
  }
}

// Reads a TXT record as strings that each follow a length byte. For the five bytes 3 'a' '=' '1'
// 0, the first pass adds "a=1" and moves to 4, the empty string there is skipped, and the loop
// ends at 5. An empty record gives a null list.
AvahiStringList *txt_to_list(const uint8_t *txt, uint16_t len) {
  AvahiStringList *list = nullptr;
  for (size_t at = 0; at < len;) {
    size_t n = txt[at];
    // A length that runs past the end stops the parsing; strings already read are kept.
    if (at + 1 + n > len) break;
    if (n) list = avahi_string_list_add_arbitrary(list, txt + at + 1, n);
    at += 1 + n;
  }
  return avahi_string_list_reverse(list);  // adding prepends
}

// The entry group must be gone before this runs, since Avahi holds reg as the group's userdata.
void free_registration(_DNSServiceRef_t *reg) {
  avahi_string_list_free(reg->txt);
  delete reg;
}

}  // namespace

extern "C" {

DNSSD_EXPORT DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef *ref) {
  if (!ref) return kDNSServiceErr_BadParam;
  auto *conn = new _DNSServiceRef_t;
  conn->is_connection = true;
  // Non-blocking at both ends: the drain loop in DNSServiceProcessResult can end, and a full pipe
  // does not stall the Avahi thread.
  if (pipe2(conn->pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete conn;
    return kDNSServiceErr_Unknown;
  }
  int error = AVAHI_OK;
  // The client is made before the thread starts, so its first report arrives on the calling thread
  // and needs no lock.
  conn->poll = avahi_threaded_poll_new();
  if (conn->poll)
    conn->client = avahi_client_new(avahi_threaded_poll_get(conn->poll),
                                    static_cast<AvahiClientFlags>(0), client_callback, conn,
                                    &error);
  if (!conn->poll || !conn->client || avahi_threaded_poll_start(conn->poll) < 0) {
    if (conn->client) avahi_client_free(conn->client);
    if (conn->poll) avahi_threaded_poll_free(conn->poll);
    close(conn->pipe_fds[0]);
    close(conn->pipe_fds[1]);
    delete conn;
    // error is still AVAHI_OK when the poll object or its thread could not be made, which gives
    // Unknown.
    return error != AVAHI_OK ? map_error(error) : kDNSServiceErr_Unknown;
  }
  *ref = conn;
  return kDNSServiceErr_NoError;
}

// *ref enters as the shared connection and leaves as the new registration, so the caller passes a
// copy and keeps the connection's own reference. On failure *ref is unchanged.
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
  // The port arrives in network order: 631 is 0x0277, which a little-endian host reads as 0x7702
  // until it is swapped.
  reg->port = ntohs(port);
  reg->txt = txt_to_list(static_cast<const uint8_t *>(txtRecord), txtRecord ? txtLen : 0);
  reg->callback = callBack;
  reg->context = context;

  // Held until the registration is listed, so the Avahi thread cannot report on it while it is
  // half set up.
  avahi_threaded_poll_lock(conn->poll);
  int error = AVAHI_OK;
  if (avahi_client_get_state(conn->client) == AVAHI_CLIENT_FAILURE) {
    error = AVAHI_ERR_DISCONNECTED;
  } else {
    reg->name = name && *name ? name : avahi_client_get_host_name(conn->client);
    reg->group = avahi_entry_group_new(conn->client, group_callback, reg);
    error = reg->group ? add_and_commit(reg) : avahi_client_errno(conn->client);
  }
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

DNSSD_EXPORT int DNSServiceRefSockFD(DNSServiceRef ref) {
  if (!ref) return -1;
  _DNSServiceRef_t *conn = ref->is_connection ? ref : ref->conn;
  return conn ? conn->pipe_fds[0] : -1;
}

DNSSD_EXPORT DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef ref) {
  if (!ref) return kDNSServiceErr_BadReference;
  _DNSServiceRef_t *conn = ref->is_connection ? ref : ref->conn;
  if (!conn) return kDNSServiceErr_BadReference;
  char buf[256];
  // Drained before the queue is read: a reply queued later leaves its byte behind, at worst
  // causing an empty wakeup. The other way round, a byte could be consumed while its reply stayed
  // queued.
  while (read(conn->pipe_fds[0], buf, sizeof(buf)) > 0) {
  }
  std::lock_guard<std::recursive_mutex> delivering(conn->deliver_lock);
  for (;;) {
    _DNSServiceRef_t::reply reply;
    {
      // Released before the callback runs, so the Avahi thread can queue more replies and the
      // callback can deallocate a registration.
      std::lock_guard<std::mutex> guard(conn->queue_lock);
      if (conn->replies.empty()) break;
      reply = conn->replies.front();
      conn->replies.pop_front();
    }
    std::string regtype = reply.reg->type + ".";
    // The flags are Add on success and 0 on an error. The type is stored without a trailing dot
    // and delivered with one.
    reply.reg->callback(reply.reg, reply.error ? 0 : kDNSServiceFlagsAdd, reply.error,
                        reply.name.c_str(), regtype.c_str(), "local.", reply.reg->context);
  }
  return kDNSServiceErr_NoError;
}

DNSSD_EXPORT void DNSServiceRefDeallocate(DNSServiceRef ref) {
  if (!ref) return;
  if (!ref->is_connection) {
    _DNSServiceRef_t *conn = ref->conn;
    if (conn) {
      // Waits for a delivery running on another thread, so no callback is still using the
      // registration when it is deleted.
      std::lock_guard<std::recursive_mutex> delivering(conn->deliver_lock);
      avahi_threaded_poll_lock(conn->poll);
      if (ref->group) avahi_entry_group_free(ref->group);  // withdraws the service now
      std::erase(conn->registrations, ref);
      avahi_threaded_poll_unlock(conn->poll);
      std::lock_guard<std::mutex> guard(conn->queue_lock);
      // With the group freed and the list entry erased, no new reply can be queued, so one sweep
      // is enough.
      std::erase_if(conn->replies, [ref](const auto &r) { return r.reg == ref; });
    }
    free_registration(ref);
    return;
  }
  // A connection: its remaining registrations lose their services with it.
  avahi_threaded_poll_stop(ref->poll);
  // The Avahi thread has stopped, so no lock is needed. Registrations stay allocated for their
  // holders; the null conn makes their later deallocation skip the deleted connection.
  for (auto *reg : ref->registrations) {
    reg->conn = nullptr;
    reg->group = nullptr;  // freed with the client
  }
  avahi_client_free(ref->client);
  avahi_threaded_poll_free(ref->poll);
  close(ref->pipe_fds[0]);
  close(ref->pipe_fds[1]);
  delete ref;
}

}  // extern "C"
