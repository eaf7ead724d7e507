// The server loop: accepts connections on both listeners, hands each to a
// thread of its own, and delivers DNS-SD replies for every printer.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dnssd/dnssd-binding.h"
#include "ippserver/ippserver-private.h"

namespace {

constexpr short kPollFlags = POLLRDNORM | POLLRDBAND;
constexpr int kPollTimeoutMs = 10000;

struct dnssd_watch {
  dnsservice *printer;
  int fd;
};

// Every published printer's DNS-SD reply socket; each printer is retained
// until the round is over.
std::vector<dnssd_watch> dnssd_watches(server_record *server) {
  std::vector<dnssd_watch> watches;
  // Exclusive: walking a CUPS array moves its cursor.
  std::unique_lock<std::shared_mutex> guard(server->lock);
  for (auto *p = static_cast<dnsservice *>(cupsArrayFirst(server->dnsservics)); p;
       p = static_cast<dnsservice *>(cupsArrayNext(server->dnsservics))) {
    int fd = p->conn ? dnssd_ref_sock_fd(p->conn) : -1;
    if (fd < 0) continue;
    dnsservice_retain(p);
    watches.push_back({p, fd});
  }
  return watches;
}

// Processes the replies waiting for one printer, if it is still published.
void process_dnssd_reply(server_record *server, const dnssd_watch &watch) {
  std::unique_lock<std::shared_mutex> guard(server->lock);
  if (watch.printer->withdrawn || !watch.printer->conn) return;
  DNSServiceErrorType error = dnssd_process_result(watch.printer->conn);
  if (error != kDNSServiceErr_NoError)
    log_printf(M_ERROR, "DNSServiceProcessResult failed: %d\n", error);
}

// A connection over the cap is told so, if its socket takes the answer
// at once, and closed without a thread.
void refuse_connection(client_record *client, admission why) {
  if (why == admission::host_full)
    log_printf(M_ERROR, "Too many connections from %s (%d), refusing\n", client->hostname,
               client->server->max_host_connections.load());
  else
    log_printf(M_ERROR, "Too many connections (%d), refusing %s\n", client->server->max_connections.load(),
               client->hostname);
  // A client that opened with a TLS handshake could not read a plain answer.
  if (opens_with_handshake(client->fd)) {
    delete_client(client);
    return;
  }
  static const char answer[] =
      "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
      "Content-Length: 26\r\nRetry-After: 10\r\n\r\n503 - Service Unavailable\n";
  ssize_t sent = send(client->fd, answer, sizeof(answer) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)sent;  // a refusal that cannot be written is still a refusal
  delete_client(client);
}

void accept_connection(server_record *server, int listener, int index) {
  IPPSERVER_DEBUG("create_client[%d]\n\n", index);
  client_record *client = create_client(server, listener);
  if (!client) return;
  admission admitted = admit_client(client);
  if (admitted != admission::admitted) {
    refuse_connection(client, admitted);
    return;
  }
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&thread, &attr, process_client, client) != 0) {
    log_printf(M_INF, "Unable to create client thread");
    delete_client(client);
  }
  pthread_attr_destroy(&attr);
}

void drain_wake_pipe(server_record *server) {
  char buf[64];
  while (read(server->wake_pipe[0], buf, sizeof(buf)) > 0) {
  }
}

}  // namespace

void run_server(server_record *server) {
  log_printf(M_INF, "run_server-printer1:%p\n", static_cast<void *>(server));
  if (!server) {
    log_printf(M_INF, "run_server->printer == NULL\n");
    return;
  }
  if (!server->dnsservics) {
    log_printf(M_INF, "server->dnsservics == NULL\n");
    return;
  }

  std::vector<pollfd> fds;
  log_printf(M_INF, "polldata:%p\n", static_cast<void *>(&fds));
  log_printf(M_INF, "polldata:%p\n", static_cast<void *>(&fds));
  log_printf(M_INF, "num_fds:%d\n", 3);

  time_t last_expiry = 0;
  while (!server->stop) {
    // Entries: IPv4 listener, IPv6 listener, wake pipe, one per printer.
    std::vector<dnssd_watch> watches = dnssd_watches(server);
    fds.clear();
    fds.push_back({server->ipv4, kPollFlags, 0});
    fds.push_back({server->ipv6, kPollFlags, 0});
    fds.push_back({server->wake_pipe[0], kPollFlags, 0});
    for (const auto &w : watches) fds.push_back({w.fd, kPollFlags, 0});

    int ready = poll(fds.data(), fds.size(), kPollTimeoutMs);
    int poll_error = ready < 0 ? errno : 0;
    if (ready > 0) {
      if (fds[0].revents & kPollFlags) accept_connection(server, server->ipv4, 0);
      if (fds[1].revents & kPollFlags) accept_connection(server, server->ipv6, 1);
      if (fds[2].revents & kPollFlags) drain_wake_pipe(server);
      for (size_t i = 0; i < watches.size(); i++)
        if (fds[i + 3].revents & kPollFlags) process_dnssd_reply(server, watches[i]);
    }
    for (const auto &w : watches) dnsservice_release(w.printer);
    time_t now = time(nullptr);
    if (now != last_expiry) {  // at most once a second, however busy the loop is
      last_expiry = now;
      expire_finished_jobs(server);
    }
    if (ready < 0 && poll_error != EINTR) {
      log_printf(M_INF, "WSAPoll() failed\n");
      log_printf(M_INF, "end server \n");
      return;
    }
  }
  log_printf(M_INF, "You selected cancel server==>\n");
  log_printf(M_INF, "end server \n");
}
