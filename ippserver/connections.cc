// The server's open connections: each holds a slot; one that waits for
// its next request is idle and gives its slot up when a new connection
// comes to a full server, or to a full share of its own address.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

// Whether an idle-marked connection really is idle: no byte of a next
// request has arrived (an end of input counts as idle: it is closing).
bool still_idle(const client_record *client) {
  char byte;
  return recv(client->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

void evict(client_record *victim, const client_record *newcomer) {
  log_printf(M_INF, "Closing idle connection from %s to make room for %s\n", victim->hostname,
             newcomer->hostname);
  victim->evicted = true;
  // Its thread wakes from the wait with an end of input and closes it.
  shutdown(victim->fd, SHUT_RDWR);
}

}  // namespace

void list_client(client_record *client) {
  server_record *server = client->server;
  std::lock_guard<std::mutex> guard(server->clients_lock);
  client->idle_since_ms = monotonic_ms();  // nothing of a request has come yet
  server->clients.push_back(client);
  server->connections++;
}

void unlist_client(client_record *client) {
  server_record *server = client->server;
  std::lock_guard<std::mutex> guard(server->clients_lock);
  auto &clients = server->clients;
  clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

bool client_set_idle(client_record *client, bool idle) {
  std::lock_guard<std::mutex> guard(client->server->clients_lock);
  // Bytes already buffered are the next request: it is under way.
  const http_input &in = client->conn->in;
  client->idle_since_ms = idle && in.pos == in.end ? monotonic_ms() : 0;
  return !client->evicted;
}

admission admit_client(client_record *client) {
  server_record *server = client->server;
  std::lock_guard<std::mutex> guard(server->clients_lock);
  int live = 0, from_host = 0;
  std::vector<client_record *> idle;  // the others waiting for a request
  for (client_record *other : server->clients) {
    if (other == client || other->evicted) continue;
    live++;
    if (!strcmp(other->hostname, client->hostname)) from_host++;
    if (other->idle_since_ms) idle.push_back(other);
  }
  bool host_full = from_host >= server->max_host_connections;
  if (!host_full && live < server->max_connections) return admission::admitted;

  // The longest-idle connection gives way: of the same address when that
  // address has its full share, else of any.
  std::sort(idle.begin(), idle.end(),
            [](const client_record *a, const client_record *b) { return a->idle_since_ms < b->idle_since_ms; });
  for (client_record *other : idle) {
    if (host_full && strcmp(other->hostname, client->hostname)) continue;
    if (!still_idle(other)) continue;
    evict(other, client);
    return admission::admitted;
  }
  return host_full ? admission::host_full : admission::server_full;
}

void shut_down_clients(server_record *server) {
  for (client_record *client : server->clients) shutdown(client->fd, SHUT_RDWR);
}
