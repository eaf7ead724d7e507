// The job operations: Get-Jobs, Get-Job-Attributes, Cancel-Job, Close-Job.
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

struct which_jobs_row {
  const char *value;
  int low, high;  // selected job states
};

const which_jobs_row kWhichJobs[] = {
    {"not-completed", IPP_JSTATE_PENDING, IPP_JSTATE_STOPPED},
    {"completed", IPP_JSTATE_CANCELED, IPP_JSTATE_COMPLETED},
    {"aborted", IPP_JSTATE_ABORTED, IPP_JSTATE_ABORTED},
    {"all", IPP_JSTATE_PENDING, IPP_JSTATE_COMPLETED},
    {"canceled", IPP_JSTATE_CANCELED, IPP_JSTATE_CANCELED},
    {"pending", IPP_JSTATE_PENDING, IPP_JSTATE_PENDING},
    {"pending-held", IPP_JSTATE_HELD, IPP_JSTATE_HELD},
    {"processing", IPP_JSTATE_PROCESSING, IPP_JSTATE_PROCESSING},
    {"processing-stopped", IPP_JSTATE_STOPPED, IPP_JSTATE_STOPPED},
};

// Without "requested-attributes", Get-Jobs lists only id and URI.
cups_array_t *get_jobs_requested(client_record *client) {
  if (ippFindAttribute(client->request, "requested-attributes", IPP_TAG_ZERO))
    return requested_attribute_set(client);
  cups_array_t *set = cupsArrayNew3(compare_names, nullptr, nullptr, 0, nullptr, nullptr);
  cupsArrayAdd(set, const_cast<char *>("job-id"));
  cupsArrayAdd(set, const_cast<char *>("job-uri"));
  return set;
}

// Answers "Job #%d is ..." for the states that end an operation; false when
// the job may go on.
bool refuse_by_state(client_record *client, job_record *job, const char *canceled,
                     const char *aborted, const char *completed) {
  const char *message = job->state == IPP_JSTATE_CANCELED  ? canceled
                        : job->state == IPP_JSTATE_ABORTED ? aborted
                        : job->state == IPP_JSTATE_COMPLETED ? completed
                                                             : nullptr;
  if (!message) return false;
  // The messages are the constant "Job #%d ..." texts above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  set_ipp_status(client, IPP_STATUS_ERROR_NOT_POSSIBLE, message, job->id);
#pragma GCC diagnostic pop
  return true;
}

}  // namespace

void handle_get_jobs(client_record *client) {
  const which_jobs_row *which = &kWhichJobs[0];
  if (ipp_attribute_t *attr = ippFindAttribute(client->request, "which-jobs", IPP_TAG_KEYWORD)) {
    const char *value = ippGetString(attr, 0, nullptr);
    log_printf(M_INF, "%s Get-Jobs which-jobs=%s", client->hostname, value);
    which = nullptr;
    for (const auto &row : kWhichJobs)
      if (!strcmp(row.value, value)) which = &row;
    if (!which) {
      set_ipp_status(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                     "The which-jobs value \"%s\" is not supported.", value);
      ippAddString(client->response, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_KEYWORD, "which-jobs",
                   nullptr, value);
      return;
    }
  }
  ipp_attribute_t *attr = ippFindAttribute(client->request, "limit", IPP_TAG_INTEGER);
  int limit = attr ? ippGetInteger(attr, 0) : 0;
  attr = ippFindAttribute(client->request, "first-job-id", IPP_TAG_INTEGER);
  int first_id = attr ? ippGetInteger(attr, 0) : 1;

  std::string user;
  attr = ippFindAttribute(client->request, "my-jobs", IPP_TAG_BOOLEAN);
  bool mine = attr && ippGetBoolean(attr, 0);
  if (mine) {
    ipp_attribute_t *name = ippFindAttribute(client->request, "requesting-user-name", IPP_TAG_NAME);
    if (!name) {
      set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Need requesting-user-name with my-jobs.");
      return;
    }
    user = ippGetString(name, 0, nullptr);
  }

  cups_array_t *requested = get_jobs_requested(client);
  set_ipp_status(client, IPP_STATUS_OK, "Return Successful OK");
  dnsservice *printer = client->printer;
  // Exclusive: walking the job array and the job attributes moves cursors.
  std::unique_lock<std::shared_mutex> guard(printer->lock);
  expire_held_job(printer);
  int count = 0;
  for (auto *job = static_cast<job_record *>(cupsArrayFirst(printer->jobs));
       job && (limit <= 0 || count < limit);
       job = static_cast<job_record *>(cupsArrayNext(printer->jobs))) {
    int state = job->state;
    if (state < which->low || state > which->high || job->id < first_id) continue;
    if (mine && !job->username.empty() && strcasecmp(user.c_str(), job->username.c_str())) continue;
    if (count++) ippAddSeparator(client->response);
    append_job_attributes(client, job, requested);
  }
  cupsArrayDelete(requested);
}

void ipp_get_job_attributes(client_record *client) {
  job_record *job = lookup_job(client);
  if (!job) {
    set_ipp_status(client, IPP_STATUS_ERROR_NOT_FOUND, "Job not found.");
    return;
  }
  set_ipp_status(client, IPP_STATUS_OK, "Return Successful OK");
  cups_array_t *requested = requested_attribute_set(client);
  {
    std::unique_lock<std::shared_mutex> guard(client->printer->lock);
    append_job_attributes(client, job, requested);
  }
  cupsArrayDelete(requested);
}

void ipp_cancel_job(client_record *client) {
  log_printf(M_INF, "ipp_cancel_job==>\n");
  job_record *job = lookup_job(client);
  if (!job) {
    set_ipp_status(client, IPP_STATUS_ERROR_NOT_FOUND, "Job does not exist.");
    return;
  }
  if (refuse_by_state(client, job, "Job #%d is already canceled - can't cancel.",
                      "Job #%d is already aborted - can't cancel.",
                      "Job #%d is already completed - can't cancel."))
    return;
  {
    std::unique_lock<std::shared_mutex> guard(client->printer->lock);
    if (job->state == IPP_JSTATE_PROCESSING || (job->state == IPP_JSTATE_HELD && job->fd != -1)) {
      job->cancel = 1;
    } else {
      job->state = IPP_JSTATE_CANCELED;
      job->completed = time(nullptr);
    }
  }
  set_ipp_status(client, IPP_STATUS_OK, "Return Successful OK");
}

void ipp_close_job(client_record *client) {
  IPPSERVER_DEBUG("ipp_close_job\n");
  job_record *job = lookup_job(client);
  if (!job) {
    set_ipp_status(client, IPP_STATUS_ERROR_NOT_FOUND, "Job does not exist.");
    return;
  }
  if (refuse_by_state(client, job, "Job #%d is canceled - can't close.",
                      "Job #%d is aborted - can't close.", "Job #%d is completed - can't close."))
    return;
  if (job->state == IPP_JSTATE_PROCESSING || job->state == IPP_JSTATE_STOPPED) {
    set_ipp_status(client, IPP_STATUS_ERROR_NOT_POSSIBLE, "Job #%d is already closed.", job->id);
    return;
  }
  job->state = IPP_JSTATE_STOPPED;
  set_ipp_status(client, IPP_STATUS_OK, nullptr);
}
