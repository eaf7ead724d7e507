// Get-Printer-Attributes: the printer's static attribute set plus the few
// values that change while it runs.
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "ippserver/ippserver-private.h"

namespace {

bool is_requested(cups_array_t *requested, const char *name) {
  return !requested || cupsArrayFind(requested, const_cast<char *>(name)) != nullptr;
}

// Strings of the static set are shared with the response by reference: they
// live as long as the printer, and the connection holds a reference to the
// printer.  Collections may not be shared between responses that are
// written at the same time (writing walks a collection with a cursor kept in
// it), so each connection answers from its own copy of them, made once.
void copy_static_attributes(client_record *client, ipp_t *attrs, cups_array_t *requested) {
  if (client->collections_printer != client->printer) {
    ippDelete(client->collections);
    client->collections = ippNew();
    client->collections_printer = client->printer;
    for (ipp_attribute_t *attr = ippFirstAttribute(attrs); attr; attr = ippNextAttribute(attrs))
      if (ippGetValueTag(attr) == IPP_TAG_BEGIN_COLLECTION)
        append_attribute_copy(client->collections, attr, IPP_TAG_PRINTER, 1);
  }
  for (ipp_attribute_t *attr = ippFirstAttribute(attrs); attr; attr = ippNextAttribute(attrs)) {
    const char *name = ippGetName(attr);
    if (!name || !is_requested(requested, name)) continue;
    if (ippGetValueTag(attr) == IPP_TAG_BEGIN_COLLECTION) {
      // Shared with this connection's own copy; its responses go one at a time.
      ipp_attribute_t *own = ippFindAttribute(client->collections, name, IPP_TAG_BEGIN_COLLECTION);
      if (own) ippCopyAttribute(client->response, own, 1);
    } else {
      append_attribute_copy(client->response, attr, IPP_TAG_PRINTER, 1);
    }
  }
}

void add_time(ipp_t *response, cups_array_t *requested, const char *name, time_t when) {
  if (is_requested(requested, name))
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name, static_cast<int>(when));
}

void add_date_time(ipp_t *response, cups_array_t *requested, const char *name, time_t when) {
  if (is_requested(requested, name)) ippAddDate(response, IPP_TAG_PRINTER, name, ippTimeToDate(when));
}

// Caller holds the printer's lock.
void add_state_attributes(ipp_t *response, const dnsservice *printer, cups_array_t *requested) {
  // Its attribute set is made once, when it is published: its configuration
  // changed then.  Times count seconds since 1970, as printer-up-time does.
  add_date_time(response, requested, "printer-config-change-date-time", printer->config_time);
  add_time(response, requested, "printer-config-change-time", printer->config_time);
  if (is_requested(requested, "printer-state"))
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", printer_state(printer));
  add_date_time(response, requested, "printer-state-change-date-time", printer->state_time);
  add_time(response, requested, "printer-state-change-time", printer->state_time);
  if (is_requested(requested, "printer-state-message"))
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-state-message", nullptr,
                 printer->state_message.c_str());
  if (is_requested(requested, "printer-state-reasons"))
    ippAddString(response, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "printer-state-reasons",
                 nullptr, "none");
  if (is_requested(requested, "printer-up-time"))
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-up-time",
                  static_cast<int>(time(nullptr)));
  if (is_requested(requested, "queued-job-count")) {
    const job_record *job = printer->active_job;
    int queued = job && job->state < IPP_JSTATE_CANCELED ? 1 : 0;
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "queued-job-count", queued);
  }
}

}  // namespace

void ipp_get_printer_attributes(client_record *client) {
  log_printf(M_INF, "ipp_get_printer_attributes==>\n");
  cups_array_t *requested = requested_attribute_set(client);
  set_ipp_status(client, IPP_STATUS_OK, nullptr);

  dnsservice *printer = client->printer;
  if (printer) {
    // Exclusive: walking an attribute set moves its cursor.
    std::unique_lock<std::shared_mutex> hold(printer->lock);
    expire_held_job(printer);
    note_printer_state(printer);
    copy_static_attributes(client, printer->attrs, requested);
    add_state_attributes(client->response, printer, requested);
  }
  cupsArrayDelete(requested);
}

void ipp_identify_printer(client_record *client) {
  ipp_attribute_t *user = ippFindAttribute(client->request, "requesting-user-name", IPP_TAG_NAME);
  const char *who = user ? ippGetString(user, 0, nullptr) : nullptr;
  if (!who || !*who) who = client->hostname;
  // One line, whatever the client sent.
  std::string name = who;
  for (char &c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  const char *printer = client->printer->printer_name.c_str();
  log_printf(M_INF, "%s is looking for %s\n", name.c_str(), printer);
  server_record *server = client->server;
  if (server->identify_printer_cb) server->identify_printer_cb(server->user_data, name.c_str(), printer);
  set_ipp_status(client, IPP_STATUS_OK, nullptr);
}
