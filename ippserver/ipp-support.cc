// Helpers shared by the IPP operation handlers.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ippserver/ippserver-private.h"

namespace {

// True when `resource` is `path` or lies below it ("path/..."), ignoring case.
bool names_path(const char *resource, const std::string &path) {
  size_t len = path.size();
  return !strncasecmp(resource, path.c_str(), len) && (resource[len] == '\0' || resource[len] == '/');
}

}  // namespace

dnsservice *rp_uri2(server_record *server, const char *uri) {
  log_printf(M_INF, "Try to find_dnsservice by:%s\n", uri ? uri : "(null)");
  if (!uri) return nullptr;
  char scheme[32], userpass[256], host[256], resource[256];
  int port;
  if (httpSeparateURI(HTTP_URI_CODING_NONE, uri, scheme, sizeof(scheme), userpass,
                      sizeof(userpass), host, sizeof(host), &port, resource,
                      sizeof(resource)) < HTTP_URI_STATUS_OK)
    snprintf(resource, sizeof(resource), "%s", uri);  // a bare path is its own resource
  log_printf(M_INF, "Target printer resource:%s\n", resource);
  if (!server || !server->dnsservics) return nullptr;

  std::unique_lock<std::shared_mutex> guard(server->lock);
  for (auto *p = static_cast<dnsservice *>(cupsArrayFirst(server->dnsservics)); p;
       p = static_cast<dnsservice *>(cupsArrayNext(server->dnsservics))) {
    std::string name = printer_dnssd_name(p);
    log_printf(M_INF, "--- Is this printer (%s) ? ---\n", name.c_str());
    if (names_path(resource, p->resource)) {
      log_printf(M_INF, "Found this printer:%s\n", name.c_str());
      dnsservice_retain(p);
      return p;
    }
    std::string by_printers = "/printers/" + p->resource_name;
    log_printf(M_INF, "rp_uri2:%s\n", by_printers.c_str());
    std::string by_ipp_print = "/ipp/print/" + p->resource_name;
    bool found = names_path(resource, by_printers);
    if (!found) {
      log_printf(M_INF, "rp_uri3:%s\n", by_ipp_print.c_str());
      found = names_path(resource, by_ipp_print);
    }
    if (found) {
      log_printf(M_INF, "Found this printer by resource_name(%s): %s\n", p->resource_name.c_str(),
                 name.c_str());
      dnsservice_retain(p);
      return p;
    }
  }
  return nullptr;
}

void set_ipp_status(client_record *client, ipp_status_t status, const char *format, ...) {
  ippSetStatusCode(client->response, status);
  if (!ippFirstAttribute(client->response)) {
    ippAddString(client->response, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset",
                 nullptr, "utf-8");
    ippAddString(client->response, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE,
                 "attributes-natural-language", nullptr, "en-us");
  }
  char message[1024] = "";
  if (format) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof(message), format, ap);
    va_end(ap);
    ippAddString(client->response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr,
                 message);
  }
  log_printf(M_INF, "%s %s %s (%s)\n", client->hostname, ippOpString(static_cast<ipp_op_t>(client->operation_id)),
             ippErrorString(status), message);
}

void report_unsupported_value(client_record *client, ipp_attribute_t *attr) {
  set_ipp_status(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "Unsupported %s %s%s value.",
                 ippGetName(attr), ippGetCount(attr) > 1 ? "1setOf " : "",
                 ippTagString(ippGetValueTag(attr)));
  append_attribute_copy(client->response, attr, IPP_TAG_UNSUPPORTED_GROUP, 0);
}

namespace {

// A collection copied all the way down.  Writing a response walks its
// collections with a cursor kept in the collection itself, so a collection
// shared between responses written on two threads would lose members.
ipp_t *copy_collection(ipp_t *source, int by_reference) {
  ipp_t *copy = ippNew();
  for (ipp_attribute_t *attr = ippFirstAttribute(source); attr; attr = ippNextAttribute(source))
    append_attribute_copy(copy, attr, ippGetGroupTag(attr), by_reference);
  return copy;
}

}  // namespace

ipp_attribute_t *append_attribute_copy(ipp_t *response, ipp_attribute_t *attr, ipp_tag_t group,
                                       int by_reference) {
  if (ippGetValueTag(attr) != IPP_TAG_BEGIN_COLLECTION) {
    // Strings are shared when asked to (the source must then outlive the
    // response), other values are copied.
    ipp_attribute_t *copy = ippCopyAttribute(response, attr, by_reference);
    if (copy && ippGetGroupTag(copy) != group) ippSetGroupTag(response, &copy, group);
    return copy;
  }
  ipp_attribute_t *copy = nullptr;
  for (int i = 0, n = ippGetCount(attr); i < n; i++) {
    ipp_t *value = copy_collection(ippGetCollection(attr, i), by_reference);
    if (!copy)
      copy = ippAddCollection(response, group, ippGetName(attr), value);
    else
      ippSetCollection(response, &copy, i, value);
    ippDelete(value);  // the response holds its own reference
  }
  return copy;
}

namespace {

// The id a job URI names on `printer`: its resource is one of the printer's
// paths (as rp_uri2 accepts them) followed by "/jobs/" and the number.  The
// host name is not compared: a client may reach the server under any name
// ("localhost", an address) and gets URIs built from that name.  0 when the
// URI names no job of this printer.
int job_id_of_uri(const dnsservice *printer, const char *uri) {
  char scheme[32], userpass[256], host[256], resource[1024];
  int port;
  if (!uri || httpSeparateURI(HTTP_URI_CODING_NONE, uri, scheme, sizeof(scheme), userpass,
                              sizeof(userpass), host, sizeof(host), &port, resource,
                              sizeof(resource)) < HTTP_URI_STATUS_OK)
    return 0;
  static const char kJobs[] = "/jobs/";
  char *jobs = strstr(resource, kJobs);
  if (!jobs) return 0;
  const char *number = jobs + sizeof(kJobs) - 1;
  if (!*number || strspn(number, "0123456789") != strlen(number) || strlen(number) > 9) return 0;
  *jobs = '\0';  // the printer part
  if (!names_path(resource, printer->resource) &&
      !names_path(resource, "/printers/" + printer->resource_name) &&
      !names_path(resource, "/ipp/print/" + printer->resource_name))
    return 0;
  return atoi(number);
}

}  // namespace

job_record *lookup_job(client_record *client) {
  dnsservice *printer = client->printer;
  if (!printer) return nullptr;
  int id = 0;
  if (ipp_attribute_t *attr = ippFindAttribute(client->request, "job-uri", IPP_TAG_URI)) {
    id = job_id_of_uri(printer, ippGetString(attr, 0, nullptr));
  } else if (ipp_attribute_t *job_id = ippFindAttribute(client->request, "job-id", IPP_TAG_INTEGER)) {
    id = ippGetInteger(job_id, 0);
  }
  if (id <= 0) return nullptr;
  // Exclusive: walking a CUPS array moves its cursor.
  std::unique_lock<std::shared_mutex> guard(printer->lock);
  expire_held_job(printer);
  for (auto *job = static_cast<job_record *>(cupsArrayFirst(printer->jobs)); job;
       job = static_cast<job_record *>(cupsArrayNext(printer->jobs)))
    if (job->id == id) return client_hold_job(client, job);
  return nullptr;
}

void log_ipp_message(const char *title, ipp_t *message, int kind) {
  if (!message) return;
  int minor = 0, major = ippGetVersion(message, &minor);
  log_printf(M_INF, "%s:\n", title);
  log_printf(M_INF, "  version=%d.%d\n", major, minor);
  if (kind == 1)
    log_printf(M_INF, "  operation-id=%s(%04x)\n", ippOpString(ippGetOperation(message)),
               ippGetOperation(message));
  else if (kind == 2)
    log_printf(M_INF, "  status-code=%s(%04x)\n", ippErrorString(ippGetStatusCode(message)),
               ippGetStatusCode(message));
  log_printf(M_INF, "  request-id=%d\n", ippGetRequestId(message));

  ipp_tag_t group = IPP_TAG_ZERO;
  for (ipp_attribute_t *attr = ippFirstAttribute(message); attr; attr = ippNextAttribute(message)) {
    if (ippGetGroupTag(attr) != group) {
      group = ippGetGroupTag(attr);
      log_printf(M_INF, "  %s\n", ippTagString(group));
    }
    if (const char *name = ippGetName(attr)) {
      char values[2048];
      ippAttributeString(attr, values, sizeof(values));
      log_printf(M_INF, "    %s (%s%s) %s\n", name, ippGetCount(attr) > 1 ? "1setOf " : "",
                 ippTagString(ippGetValueTag(attr)), values);
    }
  }
}
