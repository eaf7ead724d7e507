// The job-creating and document operations: Print-Job, Print-URI,
// Create-Job and Send-Document.
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

// Whether the HTTP body holds data after the IPP message.
bool has_document_data(client_record *client) {
  if (request_body_complete(client)) return false;
  char byte;
  return request_body_peek(client, &byte, 1) > 0;
}

// Recognises the document format from the first bytes of the body, which
// stay in the connection.
void auto_type_body(client_record *client, job_record *job, bool print_job) {
  log_printf(M_INF, "Try to Auto-type the file\n");
  unsigned char header[16] = {0};
  size_t want = print_job ? 16 : 7;
  ssize_t got = request_body_peek(client, header, want);
  size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  if (const char *format = auto_type(header, n, print_job)) {
    job->format = format;
    log_printf(M_INF, "%s Auto-typed document-format=\"%s\"\n", client->hostname, format);
    return;
  }
  if (print_job) {
    log_printf(M_INF, "header1:%s\n", format_bytes(header, 16, byte_form::octal).c_str());
    log_printf(M_INF, "header2:%s\n", format_bytes(header, 16, byte_form::hex).c_str());
  } else {
    IPPSERVER_DEBUG("header:%s\n", format_bytes(header, 7, byte_form::hex2).c_str());
  }
}

// The job's own "document-format", or octet-stream (logged when missing).
void take_print_job_format(job_record *job) {
  ipp_attribute_t *attr = ippFindAttribute(job->attrs, "document-format", IPP_TAG_MIMETYPE);
  if (attr) {
    job->format = ippGetString(attr, 0, nullptr);
  } else {
    job->format = "application/octet-stream";
    log_printf(M_ERROR, "Not found \"document-format\"\n");
  }
}

const char *uri_status_text(http_uri_status_t status) {
  switch (status) {
    case HTTP_URI_STATUS_BAD_URI: return "Bad/empty URI.";
    case HTTP_URI_STATUS_BAD_SCHEME: return "Bad scheme in URI.";
    case HTTP_URI_STATUS_BAD_USERNAME: return "Bad username in URI.";
    case HTTP_URI_STATUS_BAD_HOSTNAME: return "Bad hostname in URI.";
    case HTTP_URI_STATUS_BAD_PORT: return "Bad port number in URI.";
    case HTTP_URI_STATUS_BAD_RESOURCE: return "Bad resource in URI.";
    case HTTP_URI_STATUS_BAD_ARGUMENTS: return "Bad arguments to function.";
    default: return "URI too large.";
  }
}

// Print-URI's checks of "document-uri"; null once answered.
const char *check_document_uri(client_record *client) {
  if (has_document_data(client)) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Unexpected document data following request.");
    return nullptr;
  }
  ipp_attribute_t *attr = ippFindAttribute(client->request, "document-uri", IPP_TAG_URI);
  if (!attr) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Missing document-uri.");
    return nullptr;
  }
  if (ippGetCount(attr) != 1) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Too many document-uri values.");
    return nullptr;
  }
  const char *uri = ippGetString(attr, 0, nullptr);
  char scheme[32], userpass[256], host[256], resource[1024];
  int port;
  http_uri_status_t status = httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), userpass,
                                             sizeof(userpass), host, sizeof(host), &port, resource,
                                             sizeof(resource));
  if (status < HTTP_URI_STATUS_OK) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Bad document-uri: %s", uri_status_text(status));
    return nullptr;
  }
  if (strcmp(scheme, "http")) {
    set_ipp_status(client, IPP_STATUS_ERROR_URI_SCHEME, "URI scheme \"%s\" not supported.", scheme);
    return nullptr;
  }
  return uri;
}

// Whether the printer lists `format` in its document-format-supported.
bool printer_takes_format(dnsservice *printer, const char *format) {
  // Exclusive: reading the attribute set moves its cursor.
  std::unique_lock<std::shared_mutex> guard(printer->lock);
  ipp_attribute_t *supported =
      ippFindAttribute(printer->attrs, "document-format-supported", IPP_TAG_MIMETYPE);
  for (int i = 0, n = ippGetCount(supported); i < n; i++) {
    const char *value = ippGetString(supported, i, nullptr);
    if (value && !strcasecmp(value, format)) return true;
  }
  return false;
}

}  // namespace

bool check_document_request(client_record *client) {
  ipp_attribute_t *compression = ippFindAttribute(client->request, "compression", IPP_TAG_ZERO);
  if (compression) {
    const char *value = ippGetString(compression, 0, nullptr);
    if (ippGetValueTag(compression) != IPP_TAG_KEYWORD || ippGetCount(compression) != 1 || !value ||
        strcmp(value, "none")) {
      // Documents are stored as they arrive; nothing here decompresses them.
      set_ipp_status(client, IPP_STATUS_ERROR_COMPRESSION_NOT_SUPPORTED,
                     "Unsupported compression \"%s\".", value ? value : "");
      append_attribute_copy(client->response, compression, IPP_TAG_UNSUPPORTED_GROUP, 0);
      return false;
    }
  }
  ipp_attribute_t *format = ippFindAttribute(client->request, "document-format", IPP_TAG_ZERO);
  if (format) {
    const char *value = ippGetString(format, 0, nullptr);
    // A format the printer does not list is still taken when the server
    // knows what it is (a BMP or HEIC photo); anything else (text/plain)
    // would only be stored as an unknown ".prn" file.
    if (ippGetValueTag(format) != IPP_TAG_MIMETYPE || ippGetCount(format) != 1 || !value ||
        (!printer_takes_format(client->printer, value) && !known_document_format(value))) {
      set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                     "Unsupported document-format \"%s\".", value ? value : "");
      append_attribute_copy(client->response, format, IPP_TAG_UNSUPPORTED_GROUP, 0);
      return false;
    }
  }
  return true;
}

void handle_print_job(client_record *client) {
  // Only a body already read to its end means "no file": a chunked body
  // may still turn out empty, and is then an invalid (empty) document.
  if (request_body_complete(client)) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "No file in request.");
    return;
  }
  if (!check_document_request(client)) return;
  job_record *job = create_job(client);
  if (!job) {
    set_ipp_status(client, IPP_STATUS_ERROR_BUSY, "Currently printing another job.");
    return;
  }
  take_print_job_format(job);
  if (!strcasecmp(job->format.c_str(), "application/octet-stream")) auto_type_body(client, job, true);
  receive_document(client, job, document_op::print_job, nullptr);
}

void ipp_send_url(client_record *client) {
  // The URI is copied: the request becomes the job's attribute set.
  const char *checked = check_document_uri(client);
  if (!checked || !check_document_request(client)) return;
  std::string uri = checked;
  // Where the document may be fetched from is settled before a job exists.
  fetch_target source;
  if (!fetch_target_resolve(client, uri.c_str(), &source)) return;
  job_record *job = create_job(client);
  if (!job) {
    set_ipp_status(client, IPP_STATUS_ERROR_BUSY, "Currently printing another job.");
    return;
  }
  receive_document(client, job, document_op::print_uri, &source);
}

void ipp_create_job(client_record *client) {
  if (has_document_data(client)) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Unexpected document data following request.");
    return;
  }
  if (!check_document_request(client)) return;
  job_record *job = create_job(client);
  if (!job) {
    set_ipp_status(client, IPP_STATUS_ERROR_BUSY, "Currently printing another job.");
    return;
  }
  IPPSERVER_DEBUG("Return the job info...\n");
  set_ipp_status(client, IPP_STATUS_OK, "Return Successful OK");
  add_job_summary(client, job);
}

namespace {

// Copies the request's job attributes into the job.
void copy_job_attributes(client_record *client, job_record *job) {
  std::unique_lock<std::shared_mutex> guard(job->printer->lock);
  for (ipp_attribute_t *attr = ippFirstAttribute(client->request); attr;
       attr = ippNextAttribute(client->request)) {
    ipp_tag_t group = ippGetGroupTag(attr);
    if (group == IPP_TAG_JOB || group == IPP_TAG_ZERO) ippCopyAttribute(job->attrs, attr, 0);
  }
}

// A Send-Document for a job whose document is already there.
void resend_document(client_record *client, job_record *job, bool last) {
  if (!last) {
    finish_document(client, job, document_op::send_document);
  } else if (!ippFindAttribute(client->request, "document-format", IPP_TAG_ZERO)) {
    job->state = IPP_JSTATE_ABORTED;
    job->completed = time(nullptr);
    set_ipp_status(client, IPP_STATUS_OK, "Send-Document Successful OK");
    add_job_summary(client, job);
  } else {
    set_ipp_status(client, IPP_STATUS_ERROR_MULTIPLE_JOBS_NOT_SUPPORTED,
                   "Multiple document jobs are not supported.");
  }
}

}  // namespace

void send_document(client_record *client) {
  log_printf(M_INF, "\n");
  log_printf(M_INF, "send_document-------------------->\n");
  ipp_attribute_t *last = ippFindAttribute(client->request, "last-document", IPP_TAG_ZERO);
  if (!last) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Missing required last-document attribute.");
    return;
  }
  if (ippGetValueTag(last) != IPP_TAG_BOOLEAN || ippGetCount(last) != 1) {
    report_unsupported_value(client, last);
    return;
  }
  job_record *job = lookup_job(client);
  if (!job) {
    set_ipp_status(client, IPP_STATUS_ERROR_NOT_FOUND, "Job does not exist.");
    return;
  }
  // Claims the job's document for this request (-2: being received), so two
  // Send-Documents for one job cannot both store it, and a held job is not
  // canceled for want of its document while it arrives.
  bool claimed = false;
  {
    std::unique_lock<std::shared_mutex> guard(job->printer->lock);
    if (job->state > IPP_JSTATE_HELD) {
      guard.unlock();
      set_ipp_status(client, IPP_STATUS_ERROR_NOT_POSSIBLE, "Job is not in a pending state.");
      return;
    }
    int unclaimed = -1;
    claimed = job->filename.empty() && job->fd.compare_exchange_strong(unclaimed, -2);
  }
  if (!claimed) {
    resend_document(client, job, ippGetBoolean(last, 0));
    return;
  }
  if (!check_document_request(client)) {
    job->fd = -1;  // the job waits for its document as before
    return;
  }
  copy_job_attributes(client, job);
  ipp_attribute_t *format = ippFindAttribute(client->request, "document-format", IPP_TAG_MIMETYPE);
  job->format = format ? ippGetString(format, 0, nullptr) : "application/octet-stream";
  if (!strcasecmp(job->format.c_str(), "application/octet-stream")) auto_type_body(client, job, false);
  receive_document(client, job, document_op::send_document, nullptr);
}
