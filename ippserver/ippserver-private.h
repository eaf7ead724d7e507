// Helpers shared by the server's own files; not for other folders.
#pragma once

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
};
ipp_t *build_printer_attributes(const printer_attr_inputs &in);
ipp_t *make_media_col(const char *size, const char *type, int x, int y, int margin);
// Device id "MFG:..;MDL:..;CMD:..;" for a make, model and format list.
std::string make_device_id(const char *make, const char *model, const char *formats);

// ---- printer-ipp.cc
void ipp_get_printer_attributes(client_record *client);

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
void *process_job(void *job);                    // also a thread routine
const char *job_state_reason(job_record *job);   // null: leave the attribute out
// Cancels the printer's active job when it was created without its document
// and the document has not come within the printer's
// multiple-operation-time-out; the printer is then free.  The caller holds
// the printer's lock exclusively.
void expire_held_job(dnsservice *printer);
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
void receive_document(client_record *client, job_record *job, document_op op, const char *uri);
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

// ---- dnssd.cc: the printer's DNS-SD registration
int dnssd_register_printer(dnsservice *printer, const char *resource, const char *location,
                           const char *make, const char *model, int color, int duplex,
                           const char *regtype);
void dnssd_withdraw_printer(dnsservice *printer);
void dnssd_callback(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error,
                    const char *name, const char *regtype, const char *domain, void *context);
