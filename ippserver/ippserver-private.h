// Helpers shared by the server's own files; not for other folders.
#pragma once

#include <string>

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
ipp_attribute_t *append_attribute_copy(ipp_t *response, ipp_attribute_t *attr, ipp_tag_t group,
                                       int by_reference);
job_record *lookup_job(client_record *client);
void log_ipp_message(const char *title, ipp_t *message, int kind);

// ---- dnssd.cc: the printer's DNS-SD registration
int dnssd_register_printer(dnsservice *printer, const char *resource, const char *location,
                           const char *make, const char *model, int color, int duplex,
                           const char *regtype);
void dnssd_withdraw_printer(dnsservice *printer);
void dnssd_callback(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error,
                    const char *name, const char *regtype, const char *domain, void *context);
