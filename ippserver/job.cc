// Jobs: creation, how a job reports itself, and the end of its processing.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <set>

#include "convert/convert.h"
#include "ippserver/ippserver-private.h"

namespace {

// The length of the well-formed UTF-8 character at `s` (shortest form, no
// surrogate halves, at most U+10FFFF), or 0 when the bytes there form none.
size_t utf8_char_length(const unsigned char *s, size_t left) {
  if (s[0] < 0x80) return 1;
  size_t length;
  char32_t cp, min;
  if ((s[0] & 0xE0) == 0xC0) {
    length = 2, cp = s[0] & 0x1F, min = 0x80;
  } else if ((s[0] & 0xF0) == 0xE0) {
    length = 3, cp = s[0] & 0x0F, min = 0x800;
  } else if ((s[0] & 0xF8) == 0xF0) {
    length = 4, cp = s[0] & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (length > left) return 0;
  for (size_t i = 1; i < length; i++) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  return cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : length;
}

// Removes ":" and line feeds; turns characters that cannot be in a file
// name, and bytes that are not UTF-8 (file names are UTF-8), into "_".
std::string clean_job_name(const std::string &name) {
  std::string out;
  const auto *bytes = reinterpret_cast<const unsigned char *>(name.data());
  for (size_t at = 0; at < name.size();) {
    size_t length = utf8_char_length(bytes + at, name.size() - at);
    if (length == 0) {
      out += '_';
      at++;
      continue;
    }
    char c = name[at];
    if (length == 1 && (c == ':' || c == '\n')) {
      at++;
      continue;
    }
    if (length == 1 && c && strchr("\\?*\"<>/|\t", c))
      out += '_';
    else
      out.append(name, at, length);
    at += length;
  }
  return out;
}

// The job's name from the request, cut to 127 bytes on a character boundary.
// A job without one is named after its id and the local time it was made,
// "Job No.3 2026-12-18 11-45-03": ids start again at 1 with each run of the
// server, and the time keeps the names of two runs apart in the job history
// and the folders.
std::string requested_job_name(ipp_t *attrs, int id, time_t created) {
  ipp_attribute_t *attr = ippFindAttribute(attrs, "job-name", IPP_TAG_NAME);
  if (!attr) attr = ippFindAttribute(attrs, "document-name", IPP_TAG_NAME);
  if (attr) return utf8_prefix(ippGetString(attr, 0, nullptr), 127);
  char when[32] = "";
  struct tm local;
  if (localtime_r(&created, &local)) strftime(when, sizeof(when), " %Y-%m-%d %H-%M-%S", &local);
  return "Job No." + std::to_string(id) + when;
}

const char *job_format(ipp_t *attrs) {
  for (const char *name : {"document-format", "document-format-detected", "document-format-supplied"})
    if (ipp_attribute_t *attr = ippFindAttribute(attrs, name, IPP_TAG_MIMETYPE))
      return ippGetString(attr, 0, nullptr);
  return "application/octet-stream";
}

// The user name: "requesting-user-name" renamed, or "anonymous".
std::string take_user_name(ipp_t *attrs) {
  while (ipp_attribute_t *old = ippFindAttribute(attrs, "job-originating-user-name", IPP_TAG_ZERO))
    ippDeleteAttribute(attrs, old);
  ipp_attribute_t *attr = ippFindAttribute(attrs, "requesting-user-name", IPP_TAG_NAME);
  if (attr) {
    ippSetName(attrs, &attr, "job-originating-user-name");
    return ippGetString(attr, 0, nullptr);
  }
  ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-user-name", nullptr, "anonymous");
  return "anonymous";
}

// Moves the request's attributes (but charset and language) into the job group.
void move_to_job_group(ipp_t *attrs) {
  int index = 0;
  for (ipp_attribute_t *attr = ippFirstAttribute(attrs); attr; attr = ippNextAttribute(attrs))
    if (index++ >= 2 && ippGetGroupTag(attr) != IPP_TAG_ZERO) ippSetGroupTag(attrs, &attr, IPP_TAG_JOB);
}

}  // namespace

std::string utf8_prefix(const char *text, size_t max_bytes) {
  size_t len = strlen(text);
  if (len <= max_bytes) return text;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
  return std::string(text, cut);
}

job_record *create_job(client_record *client) {
  dnsservice *printer = client->printer;
  log_printf(M_INF, "\n");
  log_printf(M_INF, "create_job------------->\n");
  std::unique_lock<std::shared_mutex> guard(printer->lock);
  expire_held_job(printer);
  if (printer->active_job && printer->active_job->state < IPP_JSTATE_CANCELED) return nullptr;

  job_record *job = new (std::nothrow) job_record;
  if (!job) {
    log_printf(M_ERROR, "Unable to allocate memory for job");
    return nullptr;
  }
  job->printer = printer;
  dnsservice_retain(printer);  // the job keeps its printer readable
  job->server = client->server;
  job->state = IPP_JSTATE_HELD;
  job->created = time(nullptr);
  job->attrs = client->request;
  client->request = nullptr;
  move_to_job_group(job->attrs);

  std::string name = requested_job_name(job->attrs, printer->next_job_id, job->created);
  log_printf(M_INF, "job->name1: %s\n", name.c_str());
  log_printf(M_INF, "replace_illegal_filename_chars(%s)\n", name.c_str());
  job->name = clean_job_name(name);
  log_printf(M_INF, "job->name2: %s\n", job->name.c_str());

  job->username = take_user_name(job->attrs);
  job->format = job_format(job->attrs);
  log_printf(M_INF, "job->format: %s\n", job->format.c_str());

  job->id = printer->next_job_id++;
  ipp_attribute_t *printer_uri = ippFindAttribute(job->attrs, "printer-uri", IPP_TAG_URI);
  std::string base = printer_uri && ippGetCount(printer_uri) > 0
                         ? ippGetString(printer_uri, 0, nullptr) : printer->uri;
  std::string job_uri = uri_for_connection(client, base) + "/jobs/" + std::to_string(job->id);
  log_printf(M_INF, "job-uri:%s\n", job_uri.c_str());

  ippAddInteger(job->attrs, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", job->id);
  ippAddString(job->attrs, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, job_uri.c_str());
  ippAddString(job->attrs, IPP_TAG_JOB, IPP_TAG_URI, "job-printer-uri", nullptr,
               uri_for_connection(client, printer->uri).c_str());
  ippAddInteger(job->attrs, IPP_TAG_JOB, IPP_TAG_INTEGER, "time-at-creation",
                static_cast<int>(time(nullptr)));
  cupsArrayAdd(printer->jobs, job);
  printer->active_job = job;
  return client_hold_job(client, job);
}

ipp_t *job_attributes_copy(job_record *job) {
  ipp_t *copy = ippNew();
  std::unique_lock<std::shared_mutex> guard(job->printer->lock);
  for (ipp_attribute_t *attr = ippFirstAttribute(job->attrs); attr; attr = ippNextAttribute(job->attrs))
    append_attribute_copy(copy, attr, ippGetGroupTag(attr), 0);
  return copy;
}

void expire_held_job(dnsservice *printer) {
  job_record *job = printer->active_job;
  if (!job || (job->state != IPP_JSTATE_HELD && job->state != IPP_JSTATE_STOPPED)) return;
  if (job->fd != -1 || !job->filename.empty()) return;  // its document has come, or is coming
  if (time(nullptr) - job->created < printer->multiple_operation_timeout) return;
  log_printf(M_INF, "Job #%d got no document within %d seconds, aborted\n", job->id,
             printer->multiple_operation_timeout);
  job->state = IPP_JSTATE_ABORTED;
  job->state_message = "No document came within " +
                       std::to_string(printer->multiple_operation_timeout) + " seconds.";
  job->completed = time(nullptr);
  printer->active_job = nullptr;
  note_printer_state(printer);
}

void note_printer_state(dnsservice *printer) {
  int state = printer_state(printer);
  if (state == printer->noted_state) return;
  printer->noted_state = state;
  printer->state_time = time(nullptr);
}

int printer_state(const dnsservice *printer) {
  const job_record *job = printer->active_job;
  if (!job || job->state >= IPP_JSTATE_CANCELED) return IPP_PSTATE_IDLE;
  // A job made by Create-Job that waits for its document keeps the printer
  // for itself, but nothing is being printed.
  bool waiting = (job->state == IPP_JSTATE_HELD || job->state == IPP_JSTATE_STOPPED) &&
                 job->fd == -1 && job->filename.empty();
  return waiting ? IPP_PSTATE_IDLE : IPP_PSTATE_PROCESSING;
}

const char *job_state_reason(job_record *job) {
  switch (job->state) {
    case IPP_JSTATE_PENDING: return "none";
    case IPP_JSTATE_HELD:
      if (job->fd != -1) return "job-incoming";
      if (job->filename.empty()) return "job-data-insufficient";  // waiting for its document
      if (ippFindAttribute(job->attrs, "job-hold-until", IPP_TAG_ZERO)) return "job-hold-until-specified";
      return nullptr;
    case IPP_JSTATE_PROCESSING: return job->cancel ? "processing-to-stop-point" : "job-printing";
    case IPP_JSTATE_STOPPED: return "job-stopped";
    case IPP_JSTATE_CANCELED: return "job-canceled-by-user";
    case IPP_JSTATE_ABORTED: return "aborted-by-system";
    default: return "job-completed-successfully";
  }
}

namespace {

// Answered from the job's state, never from its attribute set.
bool answered_from_state(const char *name) {
  for (const char *own : {"job-printer-up-time", "job-state", "job-state-message", "job-state-reasons",
                          "time-at-completed", "time-at-processing"})
    if (!strcmp(name, own)) return true;
  return false;
}

// The request's charset and language: attributes of a message, not of the job.
bool message_attribute(const char *name) {
  return !strcmp(name, "attributes-charset") || !strcmp(name, "attributes-natural-language");
}

}  // namespace

void append_job_attributes(client_record *client, job_record *job, cups_array_t *requested) {
  ipp_t *response = client->response;
  auto wanted = [requested](const char *name) {
    return !requested || cupsArrayFind(requested, const_cast<char *>(name));
  };
  // Every attribute once, in the job group: the set may hold a name twice
  // (Send-Document adds the request's job attributes to it).
  std::set<std::string> answered;
  for (ipp_attribute_t *attr = ippFirstAttribute(job->attrs); attr; attr = ippNextAttribute(job->attrs)) {
    const char *name = ippGetName(attr);
    if (!name || message_attribute(name) || answered_from_state(name) || !wanted(name)) continue;
    if (!answered.insert(name).second) continue;
    if (!strcmp(name, "job-uri") || !strcmp(name, "job-printer-uri")) {
      // In the scheme of the connection that asks, whichever made the job.
      const char *uri = ippGetString(attr, 0, nullptr);
      ippAddString(response, IPP_TAG_JOB, IPP_TAG_URI, name, nullptr,
                   uri_for_connection(client, uri ? uri : "").c_str());
      continue;
    }
    append_attribute_copy(response, attr, IPP_TAG_JOB, 0);
  }
  if (wanted("job-printer-up-time"))
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-printer-up-time",
                  static_cast<int>(time(nullptr)));
  if (wanted("job-state"))
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", job->state);
  if (wanted("job-state-message") && !job->state_message.empty())
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_TEXT, "job-state-message", nullptr, job->state_message.c_str());
  if (wanted("job-state-reasons")) {
    if (const char *reason = job_state_reason(job)) {
      ipp_attribute_t *reasons =
          ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr, reason);
      // An aborted job may say more precisely why.
      if (job->state == IPP_JSTATE_ABORTED && !job->state_reason.empty() && job->state_reason != reason)
        ippSetString(response, &reasons, 1, job->state_reason.c_str());
    }
  }
  if (wanted("time-at-completed")) {
    if (job->completed)
      ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "time-at-completed",
                    static_cast<int>(job->completed));
    else
      ippAddOutOfBand(response, IPP_TAG_JOB, IPP_TAG_NOVALUE, "time-at-completed");
  }
  if (wanted("time-at-processing")) {
    if (job->processing)
      ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "time-at-processing",
                    static_cast<int>(job->processing));
    else
      ippAddOutOfBand(response, IPP_TAG_JOB, IPP_TAG_NOVALUE, "time-at-processing");
  }
}

// The four attributes every job answer carries.
void add_job_summary(client_record *client, job_record *job) {
  static const char *const names[] = {"job-id", "job-state", "job-state-reasons", "job-uri"};
  cups_array_t *set = cupsArrayNew3(compare_names, nullptr, nullptr, 0, nullptr, nullptr);
  for (const char *name : names) cupsArrayAdd(set, const_cast<char *>(name));
  {
    std::unique_lock<std::shared_mutex> guard(job->printer->lock);
    append_job_attributes(client, job, set);
  }
  cupsArrayDelete(set);
}

namespace {

// Raster formats converted into a PDF at receipt.
bool is_urf(const std::string &format) { return !strcasecmp(format.c_str(), "image/urf"); }
bool is_pwg(const std::string &format) { return !strcasecmp(format.c_str(), "image/pwg-raster"); }

// Turns a raster document into a PDF beside it; on success the job now
// refers to the PDF.  A document that cannot be converted is no document:
// the job is aborted and its raster file deleted.
bool convert_raster_job(job_record *job) {
  const bool pwg = is_pwg(job->format);
  log_printf(M_INF, pwg ? "pwg ==> pdf\n" : "urf ==> pdf\n");
  std::string raster = job_filename(job);
  std::replace(raster.begin(), raster.end(), '\\', '/');
  IPPSERVER_DEBUG("nameNoExtention: %s\n", job->name.c_str());
  std::string pdf;
  int fd = create_unique_document(make_document_path("application/pdf", server_work_dir(job->server),
                                                     job->name, false),
                                  &pdf);
  int result = -1;
  char why[512] = "The document format is invalid.";
  if (fd < 0) {
    log_printf(M_ERROR, "Unable to create PDF file for %s\n", raster.c_str());
  } else if (pwg) {
    close(fd);  // the name is ours now; the converter writes the file
    result = convertPwgToPdf(raster.c_str(), pdf.c_str(), nullptr, why, sizeof(why));
  } else {
    close(fd);
    int reverse = ippFindAttribute(job->attrs, "multiple-document-handling", IPP_TAG_ZERO) ? 0 : 1;
    result = convertUrfToPdf(raster.c_str(), pdf.c_str(), 0, 0, nullptr, nullptr, nullptr, nullptr,
                             reverse);
  }
  if (result != 0) {
    log_printf(M_ERROR, "%s ==> pdf failed: %s: %s\n", pwg ? "pwg" : "urf", raster.c_str(), why);
    if (fd >= 0) remove_document(pdf);
    remove_document(raster);
    {
      std::unique_lock<std::shared_mutex> guard(job->printer->lock);
      job->state = IPP_JSTATE_ABORTED;
      job->state_message = why;
      job->state_reason = "document-format-error";
      job->completed = time(nullptr);
    }
    return false;
  }
  log_printf(M_INF, "%s ==> pdf, success\n", pwg ? "pwg" : "urf");
  set_job_filename(job, pdf);
  job->format = "application/pdf";
  remove_document(raster);
  return true;
}

}  // namespace

bool process_job(job_record *job) {
  server_record *server = job->server;
  server_job_callback received = server->did_receive_job_cb;
  log_printf(M_INF, "process_job==>\n");
  {
    std::unique_lock<std::shared_mutex> guard(job->printer->lock);
    log_ipp_message("Job", job->attrs, 0);
  }

  bool converted = true;
  if (job->state != IPP_JSTATE_ABORTED && job->state != IPP_JSTATE_CANCELED &&
      (is_urf(job->format) || is_pwg(job->format)) && file_exists(job_filename(job)))
    converted = convert_raster_job(job);

  // A job still under way is processing from here until the host ends it:
  // its printer stays busy, and clients see it processing.
  bool ended;
  {
    std::unique_lock<std::shared_mutex> guard(job->printer->lock);
    ended = job->state >= IPP_JSTATE_CANCELED;
    if (!ended && received) {
      job->state = IPP_JSTATE_PROCESSING;
      job->processing = time(nullptr);
    }
  }
  if (received) received(server->user_data, job);
  // The host ends a job it was handed; the server ends the others.
  if (!received || ended) end_job(job, true, nullptr, nullptr);
  log_printf(M_INF, "process_job==>end\n");
  return converted;
}

void end_job(job_record *job, bool done, const char *message, const char *reason) {
  dnsservice *printer = job->printer;
  std::vector<job_record *> expired;
  {
    std::unique_lock<std::shared_mutex> guard(printer->lock);
    if (job->state < IPP_JSTATE_CANCELED) {
      job->state = !done ? IPP_JSTATE_ABORTED : job->cancel ? IPP_JSTATE_CANCELED : IPP_JSTATE_COMPLETED;
      if (!done) {
        job->state_message = message ? utf8_prefix(message, 1023) : "";
        job->state_reason = reason ? reason : "";
      }
      job->completed = time(nullptr);
      log_printf(M_INF, "Job #%d of %s ended %s%s%s\n", job->id, printer->printer_name.c_str(),
                 job->state == IPP_JSTATE_COMPLETED ? "completed"
                 : job->state == IPP_JSTATE_CANCELED ? "canceled" : "aborted",
                 message && !done ? ": " : "", message && !done ? message : "");
    }
    if (printer->active_job == job) {
      printer->active_job = nullptr;
      printer->state = IPP_PSTATE_IDLE;
    }
    note_printer_state(printer);
    // A withdrawn printer's list is empty, and its server may be gone.
    if (!printer->withdrawn) expired = take_expired_jobs(printer, time(nullptr));
  }
  release_jobs(expired);  // this job too, perhaps: its caller still holds it
}
