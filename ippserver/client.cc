// Connections: accepting, the per-connection request loop, closing.
#include <cstring>
#include <new>

#include "ippserver/ippserver-private.h"

namespace {
constexpr int kIdleTimeoutMs = 30000;
}

client_record *create_client(server_record *server, int listener) {
  client_record *client = new (std::nothrow) client_record;
  if (!client) {
    IPPSERVER_DEBUG("Unable to allocate memory for client");
    return nullptr;
  }
  client->server = server;
  client->http = httpAcceptConnection(listener, 1);
  if (!client->http) {
    IPPSERVER_DEBUG("Unable to accept client connection");
    delete client;
    return nullptr;
  }
  httpSetDefaultField(client->http, HTTP_FIELD_SERVER, "Halcyra IPP/2.0");
  httpAddrString(httpGetAddress(client->http), client->hostname, sizeof(client->hostname));
  log_printf(M_INF, "Accepted connection from %s\n", client->hostname);
  return client;
}

void *process_client(void *arg) {
  auto *client = static_cast<client_record *>(arg);
  log_printf(M_INF, "\n\n");
  log_printf(M_INF, "process_client---------------------------------->\n");
  while (httpWait(client->http, kIdleTimeoutMs)) {
    if (!process_http(client)) break;
    log_printf(M_INF, "Loop until we are out of requests or timeout (30 seconds)...\n");
  }
  log_printf(M_INF, "process_client: httpWait, timeout or end, %s\n", client->hostname);
  delete_client(client);
  return nullptr;
}

void delete_client(client_record *client) {
  if (!client) return;
  if (http_addr_t *addr = httpGetAddress(client->http)) {
    log_printf(M_INF, "Closing connection from %s (%s)\n", client->hostname,
               httpAddrFamily(addr) == AF_INET ? "IPv4" : "IPv6");
  }
  httpFlushWrite(client->http);
  // A body the library had started to decode (Content-Encoding) keeps its
  // decoder until the body is flushed; flush it on a socket that can no
  // longer be read, so nothing waits for the peer.
  httpShutdown(client->http);
  httpFlush(client->http);
  httpSetDefaultField(client->http, HTTP_FIELD_SERVER, nullptr);  // not freed by httpClose
  httpClose(client->http);
  ippDelete(client->request);
  ippDelete(client->response);
  ippDelete(client->collections);
  client_release_job(client);
  dnsservice_release(client->printer);
  delete client;
  log_printf(M_INF, "delete_client---------------------------------->End\n");
  log_printf(M_INF, "\n");
}
