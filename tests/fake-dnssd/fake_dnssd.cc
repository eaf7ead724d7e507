// A stand-in DNS-SD library for tests.  It keeps registrations in memory,
// renames a service whose name is taken ("name (2)", ...), and answers each
// registration through its connection's socket, like the real library does.
// Tests inspect it through the fake_dnssd_* functions at the end.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dnssd/dnssd.h"

// One struct serves as both connection and registration, and is_connection tells which fields
// count. A client creates a connection, registers services on it, waits for its socket to become
// readable and then calls DNSServiceProcessResult, which runs the callback with the name finally
// chosen. Each registration queues a reply and writes one byte to the socket to announce it. The
// list of registrations, the reply queues and the failure settings are shared under g_lock. TXT
// records are built separately, in a heap string the record points to.
struct _DNSServiceRef_t {
  bool is_connection = false;
  _DNSServiceRef_t *conn = nullptr;  // for a registration
  int fds[2] = {-1, -1};             // for a connection: [read, write]
  struct reply {
    _DNSServiceRef_t *reg;
    std::string name;
  };
  std::deque<reply> replies;
  // registration
  std::string name, regtype;
  // Kept in network byte order as the client passed it; the dump converts it.
  uint16_t port = 0;
  std::string txt;
  DNSServiceRegisterReply callback = nullptr;
  void *context = nullptr;
};

namespace {

std::mutex g_lock;
std::vector<_DNSServiceRef_t *> g_registrations;
int g_fail_connections = 0;
int g_fail_next_connections = 0;

// The string's address is stored as raw bytes in PrivateData, and memcpy reads it back without
// relying on that array's type or alignment. The record must have been through TXTRecordCreate and
// not yet been deallocated.
std::string *txt_bytes(const TXTRecordRef *ref) {
  std::string *bytes;
  memcpy(&bytes, ref->PrivateData, sizeof(bytes));
  return bytes;
}

// The caller must hold g_lock. Names match without regard to ASCII case, as in DNS, but types must
// be identical, so one name can be used under both _ipp._tcp and _ipps._tcp.
bool name_taken(const std::string &name, const std::string &regtype) {
  for (auto *r : g_registrations)
    if (strcasecmp(r->name.c_str(), name.c_str()) == 0 && r->regtype == regtype) return true;
  return false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DNSServiceErrorType DNSServiceCreateConnection(
    DNSServiceRef *ref) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Checked before the counter, so attempts refused by this switch do not use up the counted
  // failures.
  if (g_fail_connections) return kDNSServiceErr_ServiceNotRunning;
  if (g_fail_next_connections > 0) {
    g_fail_next_connections--;
    return kDNSServiceErr_ServiceNotRunning;
  }
  auto *conn = new _DNSServiceRef_t;
  conn->is_connection = true;
  // Both ends stay in this process: registering writes to fds[1] and the client polls and reads
  // fds[0].
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, conn->fds) != 0) {
    delete conn;
    return kDNSServiceErr_Unknown;
  }
  *ref = conn;
  return kDNSServiceErr_NoError;
}

__attribute__((visibility("default"))) DNSServiceErrorType DNSServiceRegister(
    DNSServiceRef *ref, DNSServiceFlags flags, uint32_t, const char *name, const char *regtype,
    const char *, const char *, uint16_t port, uint16_t txt_len, const void *txt,
    DNSServiceRegisterReply callback, void *context) {
  // The reference goes in as the shared connection and comes out as the new registration, so a
  // caller has to pass a copy of its connection reference or lose it.
  if (!(flags & kDNSServiceFlagsShareConnection) || !ref || !*ref || !(*ref)->is_connection)
    return kDNSServiceErr_BadParam;
  if (!name || !regtype) return kDNSServiceErr_BadParam;
  std::lock_guard<std::mutex> guard(g_lock);
  auto *reg = new _DNSServiceRef_t;
  reg->conn = *ref;
  reg->regtype = regtype;
  reg->port = port;
  // The bytes are copied, so the client may free its TXT record as soon as this returns.
  reg->txt.assign(static_cast<const char *>(txt), txt_len);
  reg->callback = callback;
  reg->context = context;
  reg->name = name;
  // Each try starts from the name asked for, so suffixes do not pile up: with "Office" and "Office
  // (2)" taken, the third becomes "Office (3)". The new entry joins the list only afterwards and
  // cannot clash with itself.
  for (int n = 2; name_taken(reg->name, reg->regtype); n++)
    reg->name = std::string(name) + " (" + std::to_string(n) + ")";
  g_registrations.push_back(reg);
  // Queued before the byte is written, so a client woken by the socket finds the reply in place.
  reg->conn->replies.push_back({reg, reg->name});
  char byte = 1;
  if (write(reg->conn->fds[1], &byte, 1) != 1) return kDNSServiceErr_Unknown;
  *ref = reg;
  return kDNSServiceErr_NoError;
}

__attribute__((visibility("default"))) int DNSServiceRefSockFD(DNSServiceRef ref) {
  if (!ref) return -1;
  // Registrations have no socket of their own; they share their connection's.
  return ref->is_connection ? ref->fds[0] : ref->conn->fds[0];
}

__attribute__((visibility("default"))) DNSServiceErrorType DNSServiceProcessResult(
    DNSServiceRef ref) {
  if (!ref || !ref->is_connection) return kDNSServiceErr_BadReference;
  char byte;
  // This blocks until a byte arrives, so it is meant to be called once the socket is readable. The
  // lock is not held yet, since DNSServiceRegister needs it to send that byte.
  if (read(ref->fds[0], &byte, 1) != 1) return kDNSServiceErr_Unknown;
  _DNSServiceRef_t::reply reply;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Normal when a registration was deallocated before its reply was delivered: the reply is gone
    // from the queue, but its byte was still in the socket.
    if (ref->replies.empty()) return kDNSServiceErr_NoError;
    reply = ref->replies.front();
    ref->replies.pop_front();
  }
  // Called with the lock released, because the mutex is not recursive and a callback that
  // registers or deallocates something would deadlock.
  reply.reg->callback(reply.reg, kDNSServiceFlagsAdd, kDNSServiceErr_NoError, reply.name.c_str(),
                      reply.reg->regtype.c_str(), "local.", reply.reg->context);
  return kDNSServiceErr_NoError;
}

__attribute__((visibility("default"))) void DNSServiceRefDeallocate(DNSServiceRef ref) {
  if (!ref) return;
  std::lock_guard<std::mutex> guard(g_lock);
  if (ref->is_connection) {
    for (auto *r : g_registrations)
      if (r->conn == ref) r->conn = nullptr;  // registrations die with their connection
    // Drops the registrations just marked from the list, though their structs stay allocated until
    // each is deallocated by its own reference.
    std::erase_if(g_registrations, [](auto *r) { return r->conn == nullptr; });
    close(ref->fds[0]);
    close(ref->fds[1]);
    delete ref;
    return;
  }
  // Pending replies go first, or a later DNSServiceProcessResult would call back through a freed
  // registration. If the connection was closed earlier, conn is null and no queue is left to
  // search.
  if (ref->conn)
    std::erase_if(ref->conn->replies, [ref](const auto &r) { return r.reg == ref; });
  std::erase(g_registrations, ref);
  delete ref;
}

__attribute__((visibility("default"))) void TXTRecordCreate(TXTRecordRef *ref, uint16_t,
                                                            void *) {
  // The caller's buffer and its size are ignored; the string grows as needed and lives until
  // TXTRecordDeallocate.
  auto *bytes = new std::string;
  memset(ref, 0, sizeof(*ref));
  memcpy(ref->PrivateData, &bytes, sizeof(bytes));
}

__attribute__((visibility("default"))) DNSServiceErrorType TXTRecordSetValue(
    TXTRecordRef *ref, const char *key, uint8_t size, const void *value) {
  std::string entry = key;
  // A null value gives the bare key, while an empty value that is not null gives "key=".
  if (value) entry += "=" + std::string(static_cast<const char *>(value), size);
  // The length has to fit in one byte. Key "note" with a 250-byte value makes 255 and is accepted;
  // 251 is refused and leaves the record as it was.
  if (entry.size() > 255) return kDNSServiceErr_Invalid;
  std::string *bytes = txt_bytes(ref);
  bytes->push_back(static_cast<char>(entry.size()));
  *bytes += entry;
  return kDNSServiceErr_NoError;
}

__attribute__((visibility("default"))) uint16_t TXTRecordGetLength(const TXTRecordRef *ref) {
  return static_cast<uint16_t>(txt_bytes(ref)->size());
}

__attribute__((visibility("default"))) const void *TXTRecordGetBytesPtr(const TXTRecordRef *ref) {
  // The pointer holds only until the next TXTRecordSetValue or the deallocation, as either can
  // move or free the bytes.
  return txt_bytes(ref)->data();
}

__attribute__((visibility("default"))) void TXTRecordDeallocate(TXTRecordRef *ref) {
  delete txt_bytes(ref);
  memset(ref, 0, sizeof(*ref));
}

// ---- for tests

// One line per live registration: name, type, port (host order) and the TXT
// entries, tab-separated.
__attribute__((visibility("default"))) size_t fake_dnssd_dump(char *buf, size_t len) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::string out;
  for (auto *r : g_registrations) {
    out += r->name + "\t" + r->regtype + "\t" + std::to_string(ntohs(r->port));
    for (size_t i = 0; i < r->txt.size();) {
      // Without the cast, a length above 127 would turn negative where char is signed: 200 would
      // read as -56.
      size_t n = static_cast<unsigned char>(r->txt[i]);
      out += "\t" + r->txt.substr(i + 1, n);
      i += n + 1;
    }
    out += "\n";
  }
  // Output that does not fit is cut and still terminated. The full length is returned, so a result
  // of len or more tells the caller to retry with a larger buffer.
  snprintf(buf, len, "%s", out.c_str());
  return out.size();
}

// While non-zero, new connections fail as if the service were not running.
__attribute__((visibility("default"))) void fake_dnssd_fail_connections(int fail) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_fail_connections = fail;
}

// The next `count` new connections fail, the ones after them succeed.
__attribute__((visibility("default"))) void fake_dnssd_fail_next_connections(int count) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Replaces what was left of an earlier count and does not add to it; 0 cancels the pending
  // failures.
  g_fail_next_connections = count;
}

}  // extern "C"
