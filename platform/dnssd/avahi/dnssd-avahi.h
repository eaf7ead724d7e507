// Our DNS-SD client library over Avahi (libhalcyra-dnssd.so): the records
// behind a DNSServiceRef and what the library's files share.
//
// A connection owns one Avahi client running on its own Avahi thread.
// Avahi reports on that thread, with the Avahi poll lock held; each report
// for a registration is queued on its connection and a byte written to the
// connection's pipe, so the owner's thread sees the pipe turn readable and
// delivers the replies with DNSServiceProcessResult.
//
// When avahi-daemon goes away, every registration hears
// kDNSServiceErr_ServiceNotRunning and the connection replaces its client
// by one that waits for the daemon to come back; every registration still
// held is then announced again under the name it had (same type, port and
// TXT record) and answers with no error once Avahi has established it.
// The pipe, and so the descriptor the owner watches, stays the same.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dnssd/dnssd.h"

#define DNSSD_EXPORT __attribute__((visibility("default")))

struct _DNSServiceRef_t {
  bool is_connection = false;

  // Connection.  client, reconnect_timer, daemon_lost and registrations
  // are guarded by the Avahi poll lock (or used before the poll thread
  // starts and after it stopped).
  AvahiThreadedPoll *poll = nullptr;
  AvahiClient *client = nullptr;  // none only while a new one cannot be made
  AvahiTimeout *reconnect_timer = nullptr;
  bool daemon_lost = false;  // the loss was reported; cleared once running again
  int pipe_fds[2] = {-1, -1};
  std::mutex queue_lock;  // guards replies; no Avahi call is made while it is held
  struct reply {
    _DNSServiceRef_t *reg;
    DNSServiceErrorType error;
    std::string name;
  };
  std::deque<reply> replies;
  std::recursive_mutex deliver_lock;  // held while replies are delivered
  std::vector<_DNSServiceRef_t *> registrations;

  // Registration.  group belongs to the connection's current client (none
  // while the daemon is away); it and name are guarded by the poll lock.
  _DNSServiceRef_t *conn = nullptr;
  AvahiEntryGroup *group = nullptr;
  std::string name, regtype, type, domain, host;
  std::vector<std::string> subtypes;
  uint16_t port = 0;  // host order
  AvahiStringList *txt = nullptr;
  DNSServiceRegisterReply callback = nullptr;
  void *context = nullptr;
};

namespace dnssd_avahi {

DNSServiceErrorType map_error(int avahi_error);

// Queues a reply for the owner's thread (poll lock held).
void queue_reply(_DNSServiceRef_t *reg, DNSServiceErrorType error);

// Announces a registration through `client` (running): makes its entry
// group when it has none and fills and commits it when it is empty.  An
// Avahi error code; the caller reports it.
int publish_registration(AvahiClient *client, _DNSServiceRef_t *reg);

// The client's report (poll lock held): see the top of this file.
void client_callback(AvahiClient *client, AvahiClientState state, void *conn);

// Frees a connection; its registrations stay allocated but lose their
// services (service.cc frees registrations).
void free_connection(_DNSServiceRef_t *conn);

}  // namespace dnssd_avahi
