// Connections: accepting, the per-connection request loop, closing.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "ippserver/ippserver-private.h"

namespace {

constexpr int kIdleTimeoutMs = 30000;
// A connection closed while the client may still be sending (an answer
// given before its upload was read) is read and thrown away for a short
// while first: closing a socket with unread bytes resets the connection,
// and the client could lose the answer.
constexpr int kLingerMs = 2000;
constexpr size_t kLingerBytes = 8 * 1024 * 1024;

void linger_close(int fd) {
  shutdown(fd, SHUT_WR);
  int64_t deadline = monotonic_ms() + kLingerMs;
  char buf[16384];
  size_t discarded = 0;
  for (int64_t left; discarded < kLingerBytes && (left = deadline - monotonic_ms()) > 0;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0) break;
    discarded += static_cast<size_t>(n);
  }
}

}  // namespace

client_record *create_client(server_record *server, int listener) {
  client_record *client = new (std::nothrow) client_record;
  http_connection *conn = client ? new (std::nothrow) http_connection : nullptr;
  if (!conn) {
    IPPSERVER_DEBUG("Unable to allocate memory for client");
    delete client;
    return nullptr;
  }
  client->server = server;
  client->conn = conn;
  socklen_t len = sizeof(client->addr);
  client->fd = accept4(listener, reinterpret_cast<sockaddr *>(&client->addr), &len, SOCK_CLOEXEC);
  if (client->fd < 0) {
    IPPSERVER_DEBUG("Unable to accept client connection");
    delete conn;
    delete client;
    return nullptr;
  }
  conn->in.fd = client->fd;
  // Every answer is written whole, so nothing is gained by holding a small
  // segment back; and a "100 Continue" still unacknowledged when the answer
  // follows would hold the answer back until the client's delayed ACK.
  int on = 1;
  if (setsockopt(client->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
    IPPSERVER_DEBUG("Unable to set TCP_NODELAY\n");
  httpAddrString(&client->addr, client->hostname, sizeof(client->hostname));
  list_client(client);
  log_printf(M_INF, "Accepted connection from %s\n", client->hostname);
  return client;
}

bool client_wait(client_record *client, int timeout_ms) {
  if (client->conn->close_after || !client_set_idle(client, true)) return false;
  bool ready = input_wait(&client->conn->in, timeout_ms) == input_status::ok;
  return client_set_idle(client, false) && ready;
}

void *process_client(void *arg) {
  auto *client = static_cast<client_record *>(arg);
  log_printf(M_INF, "\n\n");
  log_printf(M_INF, "process_client---------------------------------->\n");
  bool opened = false;  // the first bytes have come: TLS or plain is settled
  while (client_wait(client, kIdleTimeoutMs)) {
    if (!opened) {
      opened = true;
      if (!tls_accept_if_asked(client)) break;
      if (client->conn->in.tls) continue;  // its first request is awaited as any next one
    }
    if (!process_http(client)) break;
    log_printf(M_INF, "Loop until we are out of requests or timeout (30 seconds)...\n");
  }
  log_printf(M_INF, "process_client: httpWait, timeout or end, %s\n", client->hostname);
  delete_client(client);
  return nullptr;
}

void delete_client(client_record *client) {
  if (!client) return;
  log_printf(M_INF, "Closing connection from %s (%s)\n", client->hostname,
             httpAddrFamily(&client->addr) == AF_INET ? "IPv4" : "IPv6");
  server_record *server = client->server;
  unlist_client(client);  // out of the stop's reach before the number can be reused
  tls_close(&client->conn->in);
  if (client->conn->unread_input) linger_close(client->fd);
  close(client->fd);
  body_end(&client->conn->body);
  delete client->conn;
  ippDelete(client->request);
  ippDelete(client->response);
  ippDelete(client->collections);
  client_release_job(client);
  dnsservice_release(client->printer);
  delete client;
  log_printf(M_INF, "delete_client---------------------------------->End\n");
  log_printf(M_INF, "\n");
  // The last use of the server: a stopped one may be destroyed from here on.
  std::lock_guard<std::mutex> guard(server->clients_lock);
  server->connections--;
  server->clients_gone.notify_all();
}
