// Helpers shared by the server's own files; not for other folders.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "ippserver/ippserver.h"

// Low-level diagnostics that go to standard error, not to the log.
#define IPPSERVER_DEBUG(...) fprintf(stderr, "DEBUG:[ippserver] " __VA_ARGS__)

// ---- printer-attrs.cc: the static attribute set of a printer
struct printer_attr_inputs {
  const char *hostname = "";
  const char *resource = "";  // "/" + the host's resource
  const char *name = "";      // printer-name, printer-info, ...
  const char *uuid = "";
  const char *location = "";
  const char *make = "";
  const char *model = "";
  const char *formats = "";   // comma-separated MIME types
  int ppm = 10;
  int ppm_color = 0;
  int duplex = 0;
  int port = 0;
  int trays = 0;
  int multiple_operation_timeout = 60;  // seconds
  // The default paper in hundredths of a millimetre (a computer's printer:
  // its queue's default); 0 takes the paper of the system's locale.  A size
  // the media table does not hold also falls back to the locale's paper.
  int paper_width = 0;
  int paper_length = 0;
  const printer_facts *facts = nullptr;  // null: the defaults
  bool tls = false;  // the port also speaks TLS: ipps URIs beside the ipp ones
};
ipp_t *build_printer_attributes(const printer_attr_inputs &in);
ipp_t *make_media_col(const char *size, const char *type, int x, int y, int margin);
// The Apple raster capabilities ("urf-supported", the TXT key "URF") of a
// printer with or without colour and two-sided printing, making at most
// `copies_max` copies (no "CP" key when it makes one).
std::vector<std::string> urf_supported(bool colour, bool duplex, int copies_max);
// "printer-make-and-model": the make, then the model (which may name the
// make itself already).
std::string make_and_model_of(const char *make, const char *model);
// The TXT key "PaperMax": the class of the largest paper offered to a
// printer that takes the sizes `media` (as in printer_facts).
const char *paper_max(const std::vector<std::pair<int, int>> &media);
// One "printer-supply" value: the supply at `index` (from 1) in the
// standard form "index=1;class=supplyThatIsConsumed;type=toner;...".
std::string supply_value(int index, const cups_queues::QueueSupply &supply);
// The printer's icons (PNG, square), smallest first; printer-icons lists
// them in this order, at "<resource>/icon-<size>.png".
struct printer_icon {
  int size;  // pixels a side
  const unsigned char *png;
  size_t length;
};
extern const printer_icon printer_icons[3];
// Device id "MFG:..;MDL:..;CMD:..;" for a make, model and format list.
std::string make_device_id(const char *make, const char *model, const char *formats);

// ---- printer-ipp.cc
void ipp_get_printer_attributes(client_record *client);
// Identify-Printer: tells the person at the computer who is looking for
// the printer (a log line, and the host's identify_printer_cb).
void ipp_identify_printer(client_record *client);

// ---- http-input.cc: the read side of a connection (a client's requests,
// or the response to a document fetch), with our own buffer so that every
// byte of framing is seen as it came.
struct io_limits {
  int stall_ms = 30000;      // fail when no byte arrives for this long
  int64_t deadline_ms = 0;   // fail once the monotonic clock passes this (0: none)
  // Bytes a second that must arrive, averaged over each window of
  // rate_window_ms from the input's rate start (input_measure_rate); 0: none.
  int min_rate = 0;
  int rate_window_ms = 10000;
};
int64_t monotonic_ms();
enum class input_status { ok, closed, timed_out, failed, too_long, too_slow };
struct ssl_st;  // OpenSSL's SSL
struct http_input {
  int fd = -1;
  ssl_st *tls = nullptr;  // the connection's TLS, when it speaks TLS (tls.cc)
  std::vector<char> buf = std::vector<char>(32768);
  size_t pos = 0, end = 0;  // buffered bytes not yet used: buf[pos, end)
  int64_t rate_from_ms = 0;  // the current rate window's start
  uint64_t rate_bytes = 0;   // bytes received in it
};
// Starts measuring the rate at from_ms (bytes that come earlier do not count).
void input_measure_rate(http_input *in, int64_t from_ms);
// Waits up to timeout_ms for bytes (buffered ones count); ok, closed (the
// peer hung up or the connection failed) or timed_out.  No rate applies.
input_status input_wait(http_input *in, int timeout_ms);
// One line ending in LF (a CR before it is dropped), of at most max bytes.
input_status input_line(http_input *in, std::string *line, size_t max, const io_limits &limits);
// Up to n bytes, buffered ones first; 0 with *status set when none come.
size_t input_read(http_input *in, char *out, size_t n, const io_limits &limits,
                  input_status *status);
// Writes all of data on the input's connection (through its TLS when it
// has one); false when the peer stops taking bytes for stall_ms.
bool output_write(const http_input *out, const char *data, size_t n, int stall_ms);
// Waits for the socket to become ready for `events`; false on time-out
// (errno ETIMEDOUT) or failure.
bool socket_wait(int fd, short events, int timeout_ms);
// Holds partial segments back while on (TCP_CORK); off sends what is held.
void output_cork(int fd, bool on);

// ---- tls.cc: a connection's TLS.
// Whether the bytes waiting on a new connection begin a TLS handshake.
bool opens_with_handshake(int fd);
// Looks at the first byte of a new connection: a TLS handshake record
// makes it a TLS connection, whose handshake is done here within the
// server's head_timeout_ms; anything else stays plain HTTP.  False when
// the connection is to close (a failed handshake, or TLS while the server
// has encryption off).
bool tls_accept_if_asked(client_record *client);
// The server side of a TLS handshake on the client's connection, within
// the server's head_timeout_ms; the connection's input and output go
// through TLS from here on, and it is to close when this fails (logged).
bool tls_handshake(client_record *client);
// Whether an Upgrade field offers a TLS version we speak.
bool tls_upgrade_offered(const std::string &upgrade);
enum class tls_io { done, want_read, want_write, closed, failed };
// One read or write step; *why is OpenSSL's error code for want_*.
tls_io tls_read(ssl_st *tls, char *out, size_t n, size_t *got, int *why);
tls_io tls_write(ssl_st *tls, const char *data, size_t n, size_t *sent, int *why);
// Whether decrypted bytes wait inside the TLS layer.
bool tls_pending(ssl_st *tls);
// Says goodbye to the peer (one try) and frees the connection's TLS.
void tls_close(http_input *in);
void server_free_tls(server_record *server);
// The scheme of URIs made for the request's connection: "ipps" over TLS.
const char *connection_scheme(const client_record *client);
// `uri` with its ipp/ipps scheme replaced by the connection's.
std::string uri_for_connection(const client_record *client, const std::string &uri);

// ---- http-body.cc: a message body: its framing (length, chunked or up to
// the close) and its content coding (gzip, deflate), with a look-ahead for
// peeking at the decoded bytes.
enum class body_framing { none, length, chunked, to_close };
struct http_body {
  body_framing framing = body_framing::none;
  enum class step { data, chunk_end, chunk_size, trailers, done, failed } at = step::done;
  uint64_t left = 0;        // bytes left in the body (length) or in the current chunk
  io_limits limits;
  struct z_stream_s *inflater = nullptr;
  std::vector<char> coded;  // framed bytes not yet inflated: coded[coded_pos, coded_end)
  size_t coded_pos = 0, coded_end = 0;
  bool coding_ended = false;
  std::string lookahead;    // decoded bytes peeked at, not yet read
  const char *failure = nullptr;  // why the body failed
};
// Starts a body; content_coding "gzip", "x-gzip", "deflate" or "x-deflate"
// is decoded, any other is passed as it is.
void body_begin(http_body *body, body_framing framing, uint64_t length,
                const char *content_coding, const io_limits &limits);
void body_end(http_body *body);  // releases the decoder
// Up to n decoded bytes; 0 at the proper end of the body, -1 when it failed
// (cut short, malformed framing or coding, stalled; body->failure says which).
ssize_t body_read(http_input *in, http_body *body, void *buf, size_t n);
// Up to n decoded bytes without consuming them; fewer at the end, -1 on failure.
ssize_t body_peek(http_input *in, http_body *body, void *buf, size_t n);
bool body_complete(const http_body *body);  // read to its proper end
bool body_failed(const http_body *body);

// ---- http-request.cc: the head of a client's request.
struct http_request {
  int version = 0;  // major * 100 + minor; 9 for HTTP/0.9
  std::string method, target;
  // The fields the server uses; a repeated field's values are joined by ", ".
  std::string host, content_type, content_length, transfer_encoding, content_encoding,
      connection, expect, upgrade;
  int host_count = 0;
};
enum class head_result { ok, end, bad_line, bad_version, unsupported_version, bad_uri,
                         bad_fields, timed_out };
// Reads a request line and its header fields, which must all come within
// timeout_ms (timed_out otherwise; the version may not be known then).
head_result read_request_head(http_input *in, http_request *request, int timeout_ms);
// "Name: value" into its parts (the value without surrounding blanks);
// false when the line is not a header field.
bool split_header_field(const std::string &line, std::string *name, std::string *value);
// Whether a comma-separated field value holds `token` (case-insensitive).
bool field_has_token(const std::string &value, const char *token);

// The connection's HTTP state, owned by its thread.
struct http_connection {
  http_input in;
  http_request request;
  http_body body;          // the current request's body
  bool close_after = false;  // this answer ends the connection
  bool unread_input = false;  // the client may still be sending when we close
  // The current request asked to switch to TLS and will: its answer goes
  // out after "101 Switching Protocols" and the handshake.
  bool switch_to_tls = false;
};
// Reads what is left of the request body when that is quick (a little of
// it, arriving at once); false when the connection cannot carry another
// request.
bool finish_request_body(client_record *client);
// The current request's body.
ssize_t request_body_read(client_record *client, void *buf, size_t n);
ssize_t request_body_peek(client_record *client, void *buf, size_t n);
bool request_body_complete(client_record *client);
const char *request_body_failure(client_record *client);
// "HTTP/1.1 100 Continue" when the client asked for it; false on a write error.
bool send_continue(client_record *client);
// send_http_response with `more` (a body the caller made whole) written
// after the head in the same write.
int write_response(client_record *client, http_status_t code, const char *content_type, size_t length,
                   const std::string &more);

// ---- connections.cc: the open connections and their slots.
// Lists a new connection (idle until its first request comes).
void list_client(client_record *client);
void unlist_client(client_record *client);
// Marks the connection as waiting for its next request, or as working on
// one; false once it was closed to make room for another.
bool client_set_idle(client_record *client, bool idle);
enum class admission { admitted, server_full, host_full };
// Whether a newly listed connection may be served, closing the
// longest-idle connection (of its own address when that holds its full
// share) to make room when the server is full.
admission admit_client(client_record *client);
// Shuts every open connection down; the caller holds clients_lock.
void shut_down_clients(server_record *server);

// ---- fetch-address.cc: where Print-URI may fetch from.
// The addresses of this computer's own interfaces (host byte order for
// IPv4), as they are at the moment of reading.
struct local_addresses {
  std::vector<uint32_t> ipv4;
  std::vector<in6_addr> ipv6;
};
// False (logged) when they cannot be read.
bool local_addresses_read(local_addresses *own);
// Whether Print-URI may fetch from this address: never from loopback,
// link-local or unspecified addresses, from any address in `own`, or from
// anything but IPv4 and IPv6; an IPv4-mapped, IPv4-compatible or NAT64
// address is judged by the IPv4 address it carries.  The one exception is
// plain loopback (127.0.0.0/8, ::1) on `loopback_port` when that is set
// (tests only; see server_record::fetch_loopback_port).
bool fetch_address_allowed(const http_addr_t *addr, const local_addresses &own, int loopback_port);

// ---- document-fetch.cc: Print-URI's document over http.
struct fetch_target {
  std::string host;                // as the URI names it
  std::string target;              // the request target, encoded
  int port = 80;
  std::vector<http_addr_t> addrs;  // the checked addresses; the only ones connected to
};
// Splits the URI and resolves its host, keeping the addresses that may be
// fetched from; answers the client and returns false when there are none.
bool fetch_target_resolve(client_record *client, const char *uri, fetch_target *target);
struct document_fetch {
  http_input in;
  http_body body;
};
// Connects and reads the answer's head; answers the client and returns
// false when the document cannot be had.
bool fetch_document_open(client_record *client, const fetch_target &target, document_fetch *fetch);
void fetch_document_close(document_fetch *fetch);

// ---- ipp-read.cc
// Reads the request's IPP message into client->request; 0 when it cannot.
int read_ipp_request(client_record *client);

// ---- ipp-support.cc
dnsservice *rp_uri2(server_record *server, const char *uri);  // retained, or null
void set_ipp_status(client_record *client, ipp_status_t status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void report_unsupported_value(client_record *client, ipp_attribute_t *attr);
cups_array_t *requested_attribute_set(client_record *client);  // null means "all"
// Byte-wise order of names, for sets of attribute names.
int compare_names(void *a, void *b, void *);
ipp_attribute_t *append_attribute_copy(ipp_t *response, ipp_attribute_t *attr, ipp_tag_t group,
                                       int by_reference);
job_record *lookup_job(client_record *client);
void log_ipp_message(const char *title, ipp_t *message, int kind);

// ---- job.cc
job_record *create_job(client_record *client);  // null when the printer is busy
// Finishes the server's part of a received job (the raster conversion)
// and hands it to the host; false when the server aborted it itself (its
// raster could not be read).
bool process_job(job_record *job);
const char *job_state_reason(job_record *job);   // null: leave the attribute out
// Aborts the printer's active job when it was created without its document
// and the document has not come within the printer's
// multiple-operation-time-out ("abort-job"); the printer is then free.  The
// caller holds the printer's lock exclusively.
void expire_held_job(dnsservice *printer);
// Records the time when printer_state changes from what it was last seen
// as (printer-state-change-time).  Called after anything that may change it;
// the caller holds the printer's lock exclusively.
void note_printer_state(dnsservice *printer);
// The printer's state: processing while its active job is being received
// or processed, else idle.  The caller holds the printer's lock.
int printer_state(const dnsservice *printer);
// Adds a job's attributes to the response; the caller holds the printer's
// lock (exclusively: reading an attribute set moves its cursor).
void append_job_attributes(client_record *client, job_record *job, cups_array_t *requested);
// job-id, job-state, job-state-reasons and job-uri; takes the printer's lock.
void add_job_summary(client_record *client, job_record *job);
// At most max_bytes of text, never splitting a UTF-8 character.
std::string utf8_prefix(const char *text, size_t max_bytes);

// ---- job-cleanup.cc
// Makes `job` the request's job: the connection holds a reference to it
// until the request is answered.  Returns the job.
job_record *client_hold_job(client_record *client, job_record *job);
void client_release_job(client_record *client);
// Takes the finished jobs the printer has kept long enough (or beyond its
// count) off its list; the caller holds the printer's lock exclusively and
// releases the jobs once it has let the lock go.
std::vector<job_record *> take_expired_jobs(dnsservice *printer, time_t now);
void release_jobs(const std::vector<job_record *> &jobs);
// Empties the job list of a printer taken out of the server.
void drop_printer_jobs(dnsservice *printer);

// ---- job-files.cc
std::string make_document_path(const char *format, const std::string &work_dir,
                               const std::string &base, bool send_document);
std::string create_job_filename(server_record *server, job_record *job);  // printer lock held
int create_unique_document(const std::string &path, std::string *created);  // fd or -1
bool file_exists(const std::string &path);
void remove_document(const std::string &path);
void set_job_filename(job_record *job, const std::string &path);
const char *auto_type(const unsigned char *bytes, size_t n, bool print_job);
// Whether the server stores documents of `format` under a name of their
// own kind (the formats it recognises, checks and hands on), or types
// them itself (application/octet-stream).
bool known_document_format(const char *format);
enum class byte_form { octal, hex, hex2 };  // "\%3o", "%2X", "%02X" per byte
std::string format_bytes(const unsigned char *bytes, size_t n, byte_form form);
int valid_job_document(job_record *job);

// ---- job-document.cc, job-submit.cc
enum class document_op { print_job, print_uri, send_document };
// `source`: Print-URI's document; null for the others, which read the request body.
void receive_document(client_record *client, job_record *job, document_op op,
                      const fetch_target *source);
void finish_document(client_record *client, job_record *job, document_op op);
// Answers a request whose "compression" is other than "none" (0x040F) or
// whose "document-format" the printer neither lists nor knows (0x040A);
// false then.
bool check_document_request(client_record *client);
void handle_print_job(client_record *client);
void ipp_send_url(client_record *client);
void ipp_create_job(client_record *client);
void send_document(client_record *client);

// ---- job-ipp.cc
void handle_get_jobs(client_record *client);
void ipp_get_job_attributes(client_record *client);
void ipp_cancel_job(client_record *client);
void ipp_close_job(client_record *client);
void ipp_cancel_my_jobs(client_record *client);

// ---- dnssd.cc: the printer's DNS-SD registration
int dnssd_register_printer(dnsservice *printer, const char *resource, const char *location,
                           const char *make, const char *model, int color, int duplex,
                           const char *regtype);
void dnssd_withdraw_printer(dnsservice *printer);
void dnssd_callback(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error,
                    const char *name, const char *regtype, const char *domain, void *context);
