// DNS-SD connections over Avahi: the client and its thread, the replies
// queued for the owner's thread, and a new client when the daemon went away.
#include <fcntl.h>
#include <unistd.h>

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include "platform/dnssd/avahi/dnssd-avahi.h"

namespace dnssd_avahi {

namespace {

// A new client after the daemon went away: at once after the loss, then
// at this pace while no client can be made or it fails before it runs.
constexpr unsigned kRetryMs = 1000;

void replace_client(AvahiTimeout *, void *userdata);

// Arms the connection's one timer (poll lock held).
void schedule_new_client(_DNSServiceRef_t *conn, unsigned delay_ms) {
  const AvahiPoll *api = avahi_threaded_poll_get(conn->poll);
  struct timeval when;
  avahi_elapse_time(&when, delay_ms, 0);
  if (conn->reconnect_timer)
    api->timeout_update(conn->reconnect_timer, &when);
  else
    conn->reconnect_timer = api->timeout_new(api, &when, replace_client, conn);
}

// On the Avahi thread, outside the failed client's own report: frees it
// with its entry groups and makes a client that waits for the daemon.
void replace_client(AvahiTimeout *, void *userdata) {
  auto *conn = static_cast<_DNSServiceRef_t *>(userdata);
  if (conn->client) avahi_client_free(conn->client);
  conn->client = nullptr;
  for (auto *reg : conn->registrations) reg->group = nullptr;  // freed with the client
  int error = AVAHI_OK;
  // The returned client, not one its report announced, which a failed
  // creation has freed already.
  conn->client = avahi_client_new(avahi_threaded_poll_get(conn->poll), AVAHI_CLIENT_NO_FAIL,
                                  client_callback, conn, &error);
  if (!conn->client) schedule_new_client(conn, kRetryMs);  // no system bus, for one
}

void daemon_lost(_DNSServiceRef_t *conn) {
  // A client that fails before it ran again is not reported twice, and the
  // next one waits a little.
  schedule_new_client(conn, conn->daemon_lost ? kRetryMs : 0);
  if (conn->daemon_lost) return;
  conn->daemon_lost = true;
  for (auto *reg : conn->registrations) queue_reply(reg, kDNSServiceErr_ServiceNotRunning);
}

}  // namespace

void queue_reply(_DNSServiceRef_t *reg, DNSServiceErrorType error) {
  _DNSServiceRef_t *conn = reg->conn;
  {
    std::lock_guard<std::mutex> guard(conn->queue_lock);
    conn->replies.push_back({reg, error, reg->name});
  }
  char byte = 1;
  ssize_t n = write(conn->pipe_fds[1], &byte, 1);
  (void)n;  // a full pipe is readable already
}

void client_callback(AvahiClient *client, AvahiClientState state, void *userdata) {
  auto *conn = static_cast<_DNSServiceRef_t *>(userdata);
  if (!conn->client) conn->client = client;  // reported while being created
  switch (state) {
    case AVAHI_CLIENT_FAILURE:
      // The daemon went away (or the client broke): its services are gone.
      // The client is replaced from the timer, not from inside its report.
      daemon_lost(conn);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name changes; services come back once it is settled.
      for (auto *reg : conn->registrations)
        if (reg->group) avahi_entry_group_reset(reg->group);
      break;
    case AVAHI_CLIENT_S_RUNNING:
      conn->daemon_lost = false;
      for (auto *reg : conn->registrations) {
        int error = publish_registration(client, reg);
        if (error != AVAHI_OK) queue_reply(reg, map_error(error));
      }
      break;
    default:  // AVAHI_CLIENT_CONNECTING: waiting for the daemon
      break;
  }
}

void free_connection(_DNSServiceRef_t *conn) {
  // Stopping the thread first: nothing runs on it while the client goes.
  avahi_threaded_poll_stop(conn->poll);
  if (conn->reconnect_timer) avahi_threaded_poll_get(conn->poll)->timeout_free(conn->reconnect_timer);
  if (conn->client) avahi_client_free(conn->client);
  for (auto *reg : conn->registrations) {
    reg->conn = nullptr;
    reg->group = nullptr;  // freed with the client
  }
  avahi_threaded_poll_free(conn->poll);
  close(conn->pipe_fds[0]);
  close(conn->pipe_fds[1]);
  delete conn;
}

}  // namespace dnssd_avahi

using namespace dnssd_avahi;

extern "C" {

DNSSD_EXPORT DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef *ref) {
  if (!ref) return kDNSServiceErr_BadParam;
  auto *conn = new _DNSServiceRef_t;
  conn->is_connection = true;
  if (pipe2(conn->pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete conn;
    return kDNSServiceErr_Unknown;
  }
  // The first client fails when no daemon runs: a connection is refused
  // then, as the caller expects.  Later clients wait for the daemon.
  int error = AVAHI_OK;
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
    return error != AVAHI_OK ? map_error(error) : kDNSServiceErr_Unknown;
  }
  *ref = conn;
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
  while (read(conn->pipe_fds[0], buf, sizeof(buf)) > 0) {
  }
  std::lock_guard<std::recursive_mutex> delivering(conn->deliver_lock);
  for (;;) {
    _DNSServiceRef_t::reply reply;
    {
      std::lock_guard<std::mutex> guard(conn->queue_lock);
      if (conn->replies.empty()) break;
      reply = conn->replies.front();
      conn->replies.pop_front();
    }
    std::string regtype = reply.reg->type + ".";
    reply.reg->callback(reply.reg, reply.error ? 0 : kDNSServiceFlagsAdd, reply.error,
                        reply.name.c_str(), regtype.c_str(), "local.", reply.reg->context);
  }
  return kDNSServiceErr_NoError;
}

}  // extern "C"
