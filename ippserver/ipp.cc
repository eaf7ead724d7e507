// IPP requests: framing checks, finding the addressed printer, dispatching
// the operation and sending the response.
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

// Checks version, request id and group order; false once a status is set.
bool check_framing(client_record *client) {
  ipp_t *request = client->request;
  int major, minor = 0;
  major = ippGetVersion(request, &minor);
  // Only the major number decides: 1.1 and 2.0 pass, 0.9 and 3.0 are refused. The minor number
  // serves the message alone.
  if (major < 1 || major > 2) {
    set_ipp_status(client, IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED,
                   "Bad request version number %d.%d.", major, minor);
    return false;
  }
  // Request ids start at 1, so zero and negative values are refused. process_ipp has already
  // copied the id into the response, so the refusal still carries it.
  if (ippGetRequestId(request) <= 0) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Bad request-id %d.",
                   ippGetRequestId(request));
    return false;
  }
  if (!ippFirstAttribute(request)) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "No attributes in request.");
    return false;
  }
  // Zero in the first slot means no group went backwards. A job group (2) followed by an operation
  // group (1) leaves {1, 2} here, and the message reads "1 < 2".
  if (client->groups_out_of_order[0]) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST,
                   "Attribute groups are out of order (%x < %x).", client->groups_out_of_order[0],
                   client->groups_out_of_order[1]);
    return false;
  }
  return true;
}

// Echoes the request's charset and language.  A request must open with
// them (attributes-charset, then attributes-natural-language); false once
// a status is set for one that does not.
bool add_charset_and_language(client_record *client) {
  ipp_t *request = client->request;
  ipp_attribute_t *charset = ippFirstAttribute(request);
  // A group separator has no name, so the null test must come before strcmp.
  if (charset && (!ippGetName(charset) || strcmp(ippGetName(charset), "attributes-charset") ||
                  ippGetValueTag(charset) != IPP_TAG_CHARSET))
    charset = nullptr;
  // This continues from the cursor that ippFirstAttribute set above. A call in between that moves
  // the request's cursor, such as ippFindAttribute, would make it return some other attribute.
  ipp_attribute_t *language = ippNextAttribute(request);
  if (language &&
      (!ippGetName(language) || strcmp(ippGetName(language), "attributes-natural-language") ||
       ippGetValueTag(language) != IPP_TAG_LANGUAGE))
    language = nullptr;
  if (!charset || !language) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST,
                   "The request does not start with attributes-charset and "
                   "attributes-natural-language.");
    return false;
  }
  // An IPP response opens with these two attributes in this order, so they go in before
  // find_printer or an operation can add anything else.
  ippAddString(client->response, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset",
               nullptr, ippGetString(charset, 0, nullptr));
  ippAddString(client->response, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE,
               "attributes-natural-language", nullptr, ippGetString(language, 0, nullptr));
  return true;
}

// Makes `printer` (already retained) the connection's printer.
void set_client_printer(client_record *client, dnsservice *printer) {
  // The caller's reference passes to the connection. When the same printer is addressed again, its
  // count already includes the new reference, so dropping the old one cannot free it.
  dnsservice_release(client->printer);
  client->printer = printer;
}

// Finds the printer the request is for; false once a status is set.
bool find_printer(client_record *client) {
  server_record *server = client->server;
  // printer-uri wins when both are present. The lookup also matches the value type, so a
  // printer-uri that is not a URI counts as missing.
  ipp_attribute_t *target = ippFindAttribute(client->request, "printer-uri", IPP_TAG_URI);
  if (!target) target = ippFindAttribute(client->request, "job-uri", IPP_TAG_URI);

  if (!target) {
    // Every operation names its printer or job.
    log_printf(M_INF, "uri == NULL, find by client->uri...\n");
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Missing required printer-uri attribute.");
    return false;
  }
  dnsservice *printer = rp_uri2(server, ippGetString(target, 0, nullptr));
  // The path of the HTTP request is the second choice, for a URI in the message that matches no
  // printer. Only a request posted to "/" goes on to the first printer in resource order.
  if (!printer) printer = rp_uri2(server, client->uri);
  if (!printer && !strcmp(client->uri, "/")) {
    // cupsArrayFirst moves the array's cursor, so a shared lock would not do. The reference is
    // taken before the lock goes, so a printer withdrawn at that moment stays readable.
    std::unique_lock<std::shared_mutex> guard(server->lock);
    printer = static_cast<dnsservice *>(cupsArrayFirst(server->dnsservics));
    dnsservice_retain(printer);
  }
  if (!printer) {
    log_printf(M_ERROR, "Not found the printer yet\n");
    const char *value = ippGetString(target, 0, nullptr);
    log_printf(M_ERROR, "Not found the printer yet:%s\n", value ? value : "");
    set_ipp_status(client, IPP_STATUS_ERROR_NOT_FOUND, "Printer %s %s not found.",
                   ippGetName(target), value ? value : "");
    return false;
  }
  log_printf(M_INF, "Found the printer:%s\n", client->uri);
  // Only success reaches this, so a refusal leaves client->printer untouched.
  set_client_printer(client, printer);
  return true;
}

// Runs with client->printer set and referenced, and with no lock taken here. Each case leaves its
// answer in client->response, which process_ipp sends afterwards.
void dispatch_operation(client_record *client) {
  log_printf(M_INF, "Processing operation:%s\n", ippOpString(static_cast<ipp_op_t>(client->operation_id)));
  switch (client->operation_id) {
    case IPP_OP_PRINT_JOB:
      handle_print_job(client);
      break;
    case IPP_OP_PRINT_URI:
      ipp_send_url(client);
      break;
    case IPP_OP_CREATE_JOB:
      ipp_create_job(client);
      break;
    case IPP_OP_SEND_DOCUMENT:
      send_document(client);
      break;
    case IPP_OP_CANCEL_JOB:
      ipp_cancel_job(client);
      break;
    case IPP_OP_GET_JOB_ATTRIBUTES:
      ipp_get_job_attributes(client);
      break;
    case IPP_OP_GET_JOBS:
      handle_get_jobs(client);
      break;
    case IPP_OP_CLOSE_JOB:
      ipp_close_job(client);
      break;
    case IPP_OP_VALIDATE_JOB:
      IPPSERVER_DEBUG("ipp_validate_job\n");
      // A failed check has already set its status, so leaving here keeps the OK below from
      // replacing it. No job is created either way.
      if (!check_document_request(client)) break;
      set_ipp_status(client, IPP_STATUS_OK, "Return Successful OK");
      log_printf(M_INF, "Return the job info...\n");
      break;
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
      ipp_get_printer_attributes(client);
      break;
    case IPP_OP_IDENTIFY_PRINTER:
      ipp_identify_printer(client);
      break;
    case IPP_OP_CANCEL_MY_JOBS:
      ipp_cancel_my_jobs(client);
      break;
    default:
      set_ipp_status(client, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED,
                     "Operation not supported.");
      break;
  }
}

}  // namespace

// Needs client->request to be read already. The response is created before the checks so that each
// refusal has a message to go into. IPP errors travel inside that message, and the HTTP status is
// 200 even for a refused request.
int process_ipp(client_record *client) {
  log_printf(M_INF, "process_http => process_ipp----------------------------->\n");
  ipp_t *request = client->request;
  client->operation_id = ippGetOperation(request);
  client->response = ippNew();
  int minor = 0;
  int major = ippGetVersion(request, &minor);
  ippSetVersion(client->response, major, minor);
  ippSetRequestId(client->response, ippGetRequestId(request));

  // The order matters: check_framing makes sure there is a first attribute before the next step
  // reads it.
  if (check_framing(client) && add_charset_and_language(client)) {
    if (find_printer(client)) {
      dispatch_operation(client);
      // The answer is complete by now, so the request's hold on its job can end. Code after this
      // must not use client->job.
      client_release_job(client);
      // note_printer_state needs the exclusive lock. It runs after every dispatched operation,
      // since any of them may have started or ended a job. The guard ends with this block, so a
      // slow client cannot hold up the printer while the response is sent.
      std::unique_lock<std::shared_mutex> guard(client->printer->lock);
      note_printer_state(client->printer);
    }
  }

  // What the operation left of the request body is read, or the connection
  // closed after this answer, in send_http_response: a refusal goes out
  // without waiting for the rest of an upload.
  return send_http_response(client, HTTP_STATUS_OK, "application/ipp", ippLength(client->response));
}
