// The server record: creation with its two listeners, and destruction.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <new>

#include "ippserver/ippserver-private.h"

namespace {

// By resource path, byte-wise; printers with the same path (two printers of
// the same name) are told apart by address, so removal takes the right one.
int compare_printers(void *a, void *b, void *) {
  auto *pa = static_cast<dnsservice *>(a), *pb = static_cast<dnsservice *>(b);
  int diff = strcmp(pa->resource.c_str(), pb->resource.c_str());
  if (diff) return diff;
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// Opens a listener for one address family on the wildcard address.
int create_listener(int family, int port) {
  if (port == 0) {
    port = 8668;
    fprintf(stderr, "Listening on port %d.\n", port);
  }
  char service[16];
  snprintf(service, sizeof(service), "%d", port);
  http_addrlist_t *addrs = httpAddrGetList(nullptr, family, service);
  if (!addrs) return -1;
  int sock = httpAddrListen(&addrs->addr, port);
  httpAddrFreeList(addrs);
  if (sock >= 0) fcntl(sock, F_SETFD, FD_CLOEXEC);
  return sock;
}

std::string local_host_name() {
  char name[256] = "";
  if (gethostname(name, sizeof(name) - 1) != 0) {
    fprintf(stderr, "gethostname failed\n");
    return std::string();
  }
  name[sizeof(name) - 1] = '\0';
  return std::string(name) + ".local.";
}

}  // namespace

server_record *create_server(void *user_data, const char *server_name, const char *work_dir,
                             const char *formats, int port) {
  server_record *server = new (std::nothrow) server_record;
  if (!server) {
    log_printf(M_ERROR, "Unable to allocate memory for printer");
    fprintf(stderr, "Unable to allocate memory for printer: %s\n", strerror(errno));
    return nullptr;
  }
  server->user_data = user_data;
  server->work_dir = work_dir ? work_dir : "";
  std::replace(server->work_dir.begin(), server->work_dir.end(), '\\', '/');
  server->server_name = server_name ? server_name : "";
  server->formats = formats ? formats : "";
  server->hostname = local_host_name();
  server->port = port;
  server->dnsservics = cupsArrayNew3(compare_printers, nullptr, nullptr, 0, nullptr, nullptr);
  server->base_url = "http://" + server->hostname + ":" + std::to_string(port) + "/";

  if (pipe2(server->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    server->wake_pipe[0] = server->wake_pipe[1] = -1;

  const char *failed = nullptr;
  if ((server->ipv4 = create_listener(AF_INET, port)) < 0)
    failed = "Unable to create IPv4 listener";
  else if ((server->ipv6 = create_listener(AF_INET6, port)) < 0)
    failed = "Unable to create IPv6 listener";
  if (failed) {
    log_printf(M_ERROR, "%s\n", failed);
    fprintf(stderr, "%s: %s\n", failed, strerror(errno));
    destroy_server(server);
    return nullptr;
  }
  return server;
}

void destroy_server(server_record *server) {
  if (!server) return;
  if (server->ipv4 >= 0) httpAddrClose(nullptr, server->ipv4);
  if (server->ipv6 >= 0) httpAddrClose(nullptr, server->ipv6);
  for (int fd : server->wake_pipe)
    if (fd >= 0) close(fd);
  cupsArrayDelete(server->dnsservics);
  server_free_tls(server);
  delete server;
}

std::string server_work_dir(server_record *server) {
  std::lock_guard<std::mutex> guard(server->work_dir_lock);
  return server->work_dir;
}

void server_set_work_dir(server_record *server, const char *work_dir) {
  std::string dir = work_dir ? work_dir : "";
  std::replace(dir.begin(), dir.end(), '\\', '/');
  std::lock_guard<std::mutex> guard(server->work_dir_lock);
  server->work_dir = dir;
}

bool close_connections(server_record *server, int wait_ms) {
  // No new connection: the port is free again at once.
  if (server->ipv4 >= 0) httpAddrClose(nullptr, server->ipv4);
  if (server->ipv6 >= 0) httpAddrClose(nullptr, server->ipv6);
  server->ipv4 = server->ipv6 = -1;
  std::unique_lock<std::mutex> guard(server->clients_lock);
  // A connection thread waiting for its next request wakes with an end of
  // input; one in the middle of a request fails its next read or write.
  shut_down_clients(server);
  if (server->clients_gone.wait_for(guard, std::chrono::milliseconds(wait_ms),
                                    [server] { return server->connections == 0; }))
    return true;
  log_printf(M_ERROR, "%d connections still hold the stopped server\n", server->connections.load());
  return false;
}

void server_wake(server_record *server) {
  if (server && server->wake_pipe[1] >= 0) {
    char byte = 1;
    ssize_t n = write(server->wake_pipe[1], &byte, 1);
    (void)n;  // a full pipe already wakes the loop
  }
}
