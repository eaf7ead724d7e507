// The IPP print server: its records and the operations the printer host
// uses.  One server publishes any number of printers on one TCP port; each
// printer is at the same time an IPP printer and a DNS-SD registration.
//
// Locks: the server's lock guards its printer array; each printer's lock
// guards its jobs.  No thread holds both.  Texts are UTF-8.
#pragma once

#include <cups/array.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cups/cups-queue.h"
#include "platform/dnssd/dnssd.h"

struct server_record;
struct dnsservice;
struct job_record;
struct client_record;
struct ssl_ctx_st;  // OpenSSL's SSL_CTX

// Callbacks into the host: (host object, job).  did_receive_job_cb hands a
// received job over: the host ends it with end_job (when no callback is
// set, the server ends it completed at once).
typedef void (*server_job_callback)(void *user_data, job_record *job);
// Identify-Printer: `who` (the requesting user, else the client's address,
// on one line) is looking for the printer `printer`.
typedef void (*server_identify_callback)(void *user_data, const char *who, const char *printer);

// What a printer is beyond its colour, sides and trays, as the host knows
// it.  The defaults describe a printer that makes copies and takes every
// paper of the server's media table, without supplies to report.
struct printer_facts {
  // The most copies of a document the printer makes; 1 for one that makes
  // a single copy whatever is asked (copies-supported 1-1).
  int copies_max = 999;
  // The paper sizes it takes (width, length; hundredths of a millimetre,
  // either way round).  The server offers those of its media table among
  // them; empty: the whole table.
  std::vector<std::pair<int, int>> media;
  // Its supplies (printer-supply); none: nothing to say about them.
  std::vector<cups_queues::QueueSupply> supplies;
};

struct server_record {
  void *user_data = nullptr;
  server_job_callback did_receive_job_cb = nullptr;
  server_job_callback did_abort_job_cb = nullptr;
  server_job_callback will_receive_job_cb = nullptr;
  server_job_callback reloaded_server_cb = nullptr;
  server_identify_callback identify_printer_cb = nullptr;

  int ipv4 = -1;  // listeners
  int ipv6 = -1;

  cups_array_t *dnsservics = nullptr;  // dnsservice*, sorted by resource path
  std::shared_mutex lock;              // guards dnsservics

  std::string server_name;
  std::string icon = "icon";  // served for /icon.png, relative to the current folder
  std::string formats;        // accepted MIME types, comma-separated
  // Seconds a job made by Create-Job waits for its document before it is
  // canceled ("multiple-operation-time-out"); taken by each printer when it
  // is published.
  int multiple_operation_timeout = 60;
  std::string hostname;       // "<host>.local."
  std::string base_url;       // http://<hostname>:<port>/
  int port = 0;
  // The TLS context while encryption is on (server_start_tls); set before
  // printers are published and the loop runs, never changed after.
  ssl_ctx_st *tls = nullptr;

  std::atomic<int> stop{0};  // set by the host to end run_server

  // Wakes run_server when the set of DNS-SD sockets changes.
  int wake_pipe[2] = {-1, -1};

  // The work folder may be replaced by the host while the server runs.
  std::mutex work_dir_lock;
  std::string work_dir;  // "/" separators

  // Finished jobs stay listed (Get-Jobs, Get-Job-Attributes) for this many
  // seconds, and at most this many per printer; then they are freed.
  int job_keep_seconds = 300;
  int job_keep_count = 100;

  // Connections served at once.  When the server is full, a new connection
  // takes the slot of the one that has waited longest for its next request
  // (closing it); when every connection is in the middle of a request, the
  // new one is closed as soon as it is accepted (with a 503 answer when the
  // socket takes it).  One peer address holds at most
  // max_host_connections of them; past that its own longest-idle connection
  // gives way, or the new one is refused.
  std::atomic<int> max_connections{100};
  std::atomic<int> max_host_connections{10};
  std::atomic<int> connections{0};
  // The open connections, so that a stop can close them and a new
  // connection can find an idle one to replace, and the signal that the
  // last connection has let go of the server.
  std::mutex clients_lock;
  std::condition_variable clients_gone;
  std::vector<client_record *> clients;

  // A request body (or head) from which no byte arrives for this long
  // fails: its job is aborted and the connection closed.  Tests shorten it.
  std::atomic<int> stall_ms{30000};
  // A request's head must arrive whole within this of its first byte.
  std::atomic<int> head_timeout_ms{10000};
  // A request body must bring body_min_rate bytes a second, averaged over
  // each body_rate_window_ms, once body_rate_grace_ms have passed from its
  // start; a slower one fails like a stalled one.  Tests shorten them.
  std::atomic<int> body_min_rate{1024};
  std::atomic<int> body_rate_grace_ms{10000};
  std::atomic<int> body_rate_window_ms{10000};
  // Print-URI: the whole fetch (connecting, the answer's head, the
  // document) must be done within this, however slowly the source sends;
  // connecting still gives up after 10 s and reading after 20 s without a
  // byte.  Tests shorten it.
  std::atomic<int> fetch_deadline_ms{300000};
  // Print-URI never fetches from this computer (loopback or any address of
  // its interfaces), link-local or unspecified addresses.  Tests only: a
  // non-zero port lets a document server on this one port of plain
  // loopback (127.0.0.0/8, ::1) through, so the fetch itself can be
  // tested; the computer's other addresses stay refused on that port too.
  // Off (0) in the program, which never sets it.
  std::atomic<int> fetch_loopback_port{0};
};

// The printer record.  It is reference-counted: the server's array, every
// connection that addressed it and every job of it hold a reference, so a
// printer withdrawn while a request is in flight stays readable until the
// request ends.
struct dnsservice {
  server_record *server = nullptr;
  std::atomic<int> refs{1};
  std::atomic<int> withdrawn{0};

  DNSServiceRef conn = nullptr;  // DNS-SD connection
  DNSServiceRef reg = nullptr;   // registration sharing that connection
  // The same service as "_ipps._tcp" (with the same subtypes and TXT
  // record) while the server speaks TLS; it follows the "_ipp._tcp"
  // service's name.
  DNSServiceRef reg_tls = nullptr;
  std::string regtype_tls;
  DNSServiceRef ref3 = nullptr;  // never set; released if set
  DNSServiceRef ref4 = nullptr;
  TXTRecordRef txt{};
  bool txt_created = false;

  std::string printer_name;
  std::string uuid;
  std::string uri;            // ipp://<hostname>:<port>/<resource>
  std::string resource_name;  // resource path without "/ipp/print/"
  std::string resource;       // "/" + the host's resource

  ipp_t *attrs = nullptr;  // static attributes, never changed after creation
  printer_facts facts;     // what the host told of it; never changed either

  int state = IPP_PSTATE_IDLE;
  // When the printer's state (printer_state) last changed, and to what, as
  // note_printer_state saw it; when its attribute set was made.  Printer's lock.
  time_t state_time = 0;
  int noted_state = IPP_PSTATE_IDLE;
  time_t config_time = 0;
  std::string state_message;

  cups_array_t *jobs = nullptr;  // job_record*, newest first
  job_record *active_job = nullptr;
  int next_job_id = 1;
  int multiple_operation_timeout = 60;  // seconds a held job waits for its document
  std::shared_mutex lock;  // guards jobs, active_job, next_job_id, job states

  // The DNS-SD service name in use; replaced when DNS-SD renames the
  // service.  Read it with printer_dnssd_name().
  mutable std::mutex name_lock;
  std::string dnssd_name;

  // 1 while the DNS-SD service is announced: from the accepted
  // registration until DNS-SD reports an error (the daemon went away, for
  // one), and again from its next reply without error.
  std::atomic<int> announced{0};
};

// A job record is reference-counted: its printer's job list, the
// connection working on it, the thread processing it and the host's job
// queue each hold a reference, so a finished job taken off the list stays
// readable until the last of them lets it go.
struct job_record {
  std::atomic<int> refs{1};
  int id = 0;
  std::string name;
  std::string username;
  std::string format;
  std::atomic<int> state{IPP_JSTATE_PENDING};
  time_t processing = 0;
  time_t created = 0;
  std::atomic<time_t> completed{0};  // written outside the lock by the receiving thread
  ipp_t *attrs = nullptr;
  std::atomic<int> cancel{0};
  std::string filename;          // guarded by the printer's lock once the job is listed
  // Why an aborted job ended ("job-state-message"), and a job-state-reasons
  // keyword beside "aborted-by-system" (empty: none); printer's lock.
  std::string state_message;
  std::string state_reason;
  std::atomic<int> fd{-1};       // document file while it is being written
  dnsservice *printer = nullptr;
  server_record *server = nullptr;
};

struct http_connection;  // the connection's reading state (ippserver-private.h)

struct client_record {
  int fd = -1;           // the accepted socket
  http_addr_t addr{};    // the peer's address
  http_connection *conn = nullptr;
  ipp_t *request = nullptr;
  ipp_t *response = nullptr;
  time_t start = 0;
  http_state_t operation = HTTP_STATE_WAITING;
  int operation_id = -1;  // any 16-bit value a client sends
  char uri[1024] = "";
  server_record *server = nullptr;
  dnsservice *printer = nullptr;  // holds a reference while set
  job_record *job = nullptr;      // the request's job; holds a reference while set
  char hostname[256] = "";
  bool expect_continue = false;  // the request asked for 100-continue
  int groups_out_of_order[2] = {0, 0};  // first (group, previous group) that went backwards
  // This connection's copy of its printer's collection attributes, which
  // its Get-Printer-Attributes answers share (see printer-ipp.cc).
  ipp_t *collections = nullptr;
  const dnsservice *collections_printer = nullptr;
  // The connection's place among the server's, under its clients_lock:
  // since when it waits for its next request (0 while one is under way),
  // and whether it was closed to make room for another.
  int64_t idle_since_ms = 0;
  bool evicted = false;
};

// ---- server.cc
server_record *create_server(void *user_data, const char *server_name, const char *work_dir,
                             const char *formats, int port);
void destroy_server(server_record *server);
std::string server_work_dir(server_record *server);
void server_set_work_dir(server_record *server, const char *work_dir);
// Wakes the loop at once (after setting stop, or when printers change).
void server_wake(server_record *server);
// After run_server has returned: closes the listeners, shuts every open
// connection down and waits up to `wait_ms` for their threads to let go of
// the server.  False
// when some still hold it; the server must then not be destroyed.
bool close_connections(server_record *server, int wait_ms);

// ---- tls.cc, tls-certificate.cc: encryption on the server's port.
// Makes sure the folder `dir` holds a self-signed certificate
// (server.crt, and its key server.key, readable by the owner alone) for
// `host`.local, `host`, localhost and the computer's addresses that is
// valid at `now` for at least 30 more days; makes a new one otherwise.
// False (logged) when none could be made.
bool tls_certificate_ensure(const std::string &dir, const std::string &host, time_t now);
// Serves TLS beside plain HTTP with the certificate and key in `dir`;
// false (logged) when they cannot be used, and the server stays plain.
bool server_use_tls(server_record *server, const std::string &dir);
// tls_certificate_ensure for this computer's host name, then server_use_tls.
// Call it before printers are published.
bool server_start_tls(server_record *server, const std::string &dir);
bool server_tls_on(const server_record *server);

// ---- printer.cc
// paper_width and paper_length (hundredths of a millimetre) give the
// printer's default paper; 0 takes the paper of the system's locale.
int register_dnsservice(server_record *server, const char *name, const char *uuid,
                        const char *resource, const char *location, const char *make,
                        const char *model, const char *icon, int color, int duplex, int trays,
                        const char *regtype, int paper_width = 0, int paper_length = 0,
                        const printer_facts &facts = printer_facts());
int remove_dnsservice_for_name(server_record *server, const char *name);
// 1 when a printer of that name is in the server's list and its DNS-SD
// service is announced now; else 0.
int printer_announced(server_record *server, const char *name);
void empty_jobs(server_record *server);
void dnsservice_retain(dnsservice *printer);
void dnsservice_release(dnsservice *printer);
std::string printer_dnssd_name(const dnsservice *printer);

// ---- job-cleanup.cc
void job_retain(job_record *job);
void job_release(job_record *job);  // frees the job with its last reference
// Frees the finished jobs every printer has kept longer than it should.
void expire_finished_jobs(server_record *server);
// A copy of a job's attribute set, made under its printer's lock, for
// readers outside the server (the set is read and changed under that lock).
ipp_t *job_attributes_copy(job_record *job);
// The job's document path, read under its printer's lock.
std::string job_filename(job_record *job);

// ---- job.cc
// Ends a job the host was handed through did_receive_job_cb, once the
// host has carried it out (or could not): completed when `done` (canceled
// when its client canceled it meanwhile), else aborted with `message` as
// its job-state-message and `reason` as a job-state-reasons keyword beside
// "aborted-by-system" (either may be null).  The printer is then free for
// its next job.  A job that has ended already keeps its state.  The job
// stays processing, and its printer busy, until this is called; it may be
// called from inside the callback.
void end_job(job_record *job, bool done, const char *message, const char *reason);

// ---- loop.cc
void run_server(server_record *server);

// ---- client.cc
client_record *create_client(server_record *server, int listener);
void *process_client(void *client);
void delete_client(client_record *client);
// Waits up to timeout_ms for the client's next request; false when none
// comes (time-out, hang-up or a connection that cannot carry another).
bool client_wait(client_record *client, int timeout_ms);

// ---- http.cc
int process_http(client_record *client);
int send_http_response(client_record *client, http_status_t code, const char *content_type,
                       size_t length);

// ---- ipp.cc
int process_ipp(client_record *client);
