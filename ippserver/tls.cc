// TLS on the server's port: the context with the server's certificate, the
// handshake of a connection that opens with one (or that a plain request
// switches over with "Upgrade: TLS/1.2"), and the reading and writing steps
// the connection's input and output go through.  Plain HTTP and TLS share
// the port: the first byte of a connection tells them apart.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

// The first byte of a TLS record that carries a handshake.
constexpr unsigned char kHandshakeRecord = 0x16;

std::string openssl_error() {
  unsigned long error = ERR_get_error();
  char text[256] = "";
  if (error) ERR_error_string_n(error, text, sizeof(text));
  ERR_clear_error();
  return *text ? text : strerror(errno);
}

// Writes to the socket with MSG_NOSIGNAL: a peer that went away must fail
// the write, not end the program with SIGPIPE (the socket BIO uses write()).
int send_no_signal(BIO *bio, const char *data, int n) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  BIO_clear_retry_flags(bio);
  ssize_t sent = send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int puts_no_signal(BIO *bio, const char *text) { return send_no_signal(bio, text, static_cast<int>(strlen(text))); }

// The socket BIO with our write; made once.
const BIO_METHOD *socket_method() {
  static BIO_METHOD *method = [] {
    const BIO_METHOD *base = BIO_s_socket();
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "halcyra socket");
    if (!m) return m;
    BIO_meth_set_write(m, send_no_signal);
    BIO_meth_set_puts(m, puts_no_signal);
    BIO_meth_set_read(m, BIO_meth_get_read(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

// Waits for the handshake's next step until the deadline.
bool await_step(int fd, int error, int64_t deadline, int stall_ms) {
  int64_t left = std::min<int64_t>(deadline - monotonic_ms(), stall_ms);
  if (left <= 0) return false;
  return socket_wait(fd, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, static_cast<int>(left));
}

tls_io io_result(SSL *tls, int ok, int *why) {
  if (ok == 1) return tls_io::done;
  int error = SSL_get_error(tls, ok);
  *why = error;
  switch (error) {
    case SSL_ERROR_WANT_READ: return tls_io::want_read;
    case SSL_ERROR_WANT_WRITE: return tls_io::want_write;
    case SSL_ERROR_ZERO_RETURN: return tls_io::closed;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      return errno == 0 ? tls_io::closed : tls_io::failed;  // errno 0: the peer closed without a word
    default:
      ERR_clear_error();
      return tls_io::failed;
  }
}

}  // namespace

bool server_use_tls(server_record *server, const std::string &dir) {
  const std::string cert = dir + "/server.crt", key = dir + "/server.key";
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1 || !socket_method()) {
    log_printf(M_ERROR, "Encryption is off: the certificate %s cannot be used: %s\n", cert.c_str(),
               openssl_error().c_str());
    SSL_CTX_free(ctx);
    return false;
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // No TLS 1.3 session tickets: they arrive after the handshake as bytes
  // with no data in them, and a client that looks for an early answer while
  // it still sends its request (libcups does) takes them for one.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_free(server->tls);
  server->tls = ctx;
  log_printf(M_INF, "Encryption is on, with the certificate %s\n", cert.c_str());
  return true;
}

bool server_start_tls(server_record *server, const std::string &dir) {
  if (!server) return false;
  std::string host = server->hostname;
  if (host.size() > 7 && host.compare(host.size() - 7, 7, ".local.") == 0) host.resize(host.size() - 7);
  if (!tls_certificate_ensure(dir, host, time(nullptr))) {
    log_printf(M_ERROR, "Encryption is off: no certificate could be made in %s\n", dir.c_str());
    return false;
  }
  return server_use_tls(server, dir);
}

bool opens_with_handshake(int fd) {
  unsigned char first = 0;
  return recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && first == kHandshakeRecord;
}

bool tls_accept_if_asked(client_record *client) {
  if (!opens_with_handshake(client->fd)) return true;  // plain HTTP, or an end the reading will see
  if (!client->server->tls) {
    log_printf(M_ERROR, "A TLS handshake from %s is refused: encryption is off\n", client->hostname);
    return false;
  }
  return tls_handshake(client);
}

bool tls_handshake(client_record *client) {
  server_record *server = client->server;
  SSL *tls = SSL_new(server->tls);
  BIO *bio = tls ? BIO_new(socket_method()) : nullptr;
  if (!bio) {
    log_printf(M_ERROR, "TLS with %s cannot start: %s\n", client->hostname, openssl_error().c_str());
    SSL_free(tls);
    return false;
  }
  BIO_set_fd(bio, client->fd, BIO_NOCLOSE);
  SSL_set_bio(tls, bio, bio);
  int flags = fcntl(client->fd, F_GETFL);
  if (flags < 0 || fcntl(client->fd, F_SETFL, flags | O_NONBLOCK) != 0)
    log_printf(M_ERROR, "Unable to make the connection from %s non-blocking\n", client->hostname);
  client->conn->in.tls = tls;  // freed with the connection from here on

  // The handshake must be over within the time a request head has.
  const int64_t deadline = monotonic_ms() + server->head_timeout_ms;
  for (;;) {
    errno = 0;
    int why = 0;
    tls_io step = io_result(tls, SSL_accept(tls), &why);
    if (step == tls_io::done) break;
    if ((step == tls_io::want_read || step == tls_io::want_write) &&
        await_step(client->fd, why, deadline, server->stall_ms))
      continue;
    log_printf(M_ERROR, "TLS handshake with %s failed: %s\n", client->hostname,
               step == tls_io::want_read || step == tls_io::want_write ? "timed out" : openssl_error().c_str());
    return false;
  }
  log_printf(M_INF, "TLS with %s: %s, %s\n", client->hostname, SSL_get_version(tls), SSL_get_cipher_name(tls));
  return true;
}

bool tls_upgrade_offered(const std::string &upgrade) {
  return field_has_token(upgrade, "TLS/1.2") || field_has_token(upgrade, "TLS/1.3");
}

tls_io tls_read(ssl_st *tls, char *out, size_t n, size_t *got, int *why) {
  errno = 0;
  return io_result(tls, SSL_read_ex(tls, out, n, got), why);
}

tls_io tls_write(ssl_st *tls, const char *data, size_t n, size_t *sent, int *why) {
  errno = 0;
  return io_result(tls, SSL_write_ex(tls, data, n, sent), why);
}

bool tls_pending(ssl_st *tls) { return tls && SSL_pending(tls) > 0; }

void tls_close(http_input *in) {
  if (!in->tls) return;
  // One try at telling the peer; a peer that does not take it loses nothing.
  if (SSL_is_init_finished(in->tls)) SSL_shutdown(in->tls);
  ERR_clear_error();
  SSL_free(in->tls);
  in->tls = nullptr;
}

bool server_tls_on(const server_record *server) { return server && server->tls; }

void server_free_tls(server_record *server) {
  SSL_CTX_free(server->tls);
  server->tls = nullptr;
}

const char *connection_scheme(const client_record *client) {
  if (!client || !client->conn) return "ipp";
  // A request that switches its connection to TLS is answered over TLS.
  return client->conn->in.tls || client->conn->switch_to_tls ? "ipps" : "ipp";
}

std::string uri_for_connection(const client_record *client, const std::string &uri) {
  size_t colon = uri.find("://");
  if (colon == std::string::npos) return uri;
  const std::string scheme = uri.substr(0, colon);
  if (scheme != "ipp" && scheme != "ipps") return uri;
  return connection_scheme(client) + uri.substr(colon);
}
