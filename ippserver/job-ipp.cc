// The job operations: Get-Jobs, Get-Job-Attributes, Cancel-Job,
// Cancel-My-Jobs, Close-Job.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ippserver/ippserver-private.h"

namespace {

// Answers requests that list, show, cancel and close jobs, writing status and attributes into the
// client's response. A single job comes from lookup_job; Get-Jobs and Cancel-My-Jobs walk the
// printer's job array under its exclusive lock and first let expire_held_job abort a job whose
// document never came. Both ways of canceling meet in cancel_job_locked, which either ends the job
// at once or raises a flag that end_job later turns into the canceled state.
struct which_jobs_row {
  const char *value;
  // Both ends are inclusive, and the range relies on the numeric order of the IPP states, pending
  // (3) to completed (9): "completed" spans 7 to 9, so it also selects canceled and aborted jobs.
  int low, high;  // selected job states
};

// The order matters: handle_get_jobs takes entry 0 as its default and entry 3, "all", when the
// request names jobs.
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
  // Without a copy callback the array stores the pointers it is given, which is fine for string
  // literals. The caller deletes the array.
  cups_array_t *set = cupsArrayNew3(compare_names, nullptr, nullptr, 0, nullptr, nullptr);
  cupsArrayAdd(set, const_cast<char *>("job-id"));
  cupsArrayAdd(set, const_cast<char *>("job-uri"));
  return set;
}

// Answers "Job #%d is ..." for the states that end an operation; false when
// the job may go on.
bool refuse_by_state(client_record *client, job_record *job, const char *canceled,
                     const char *aborted, const char *completed) {
  // States before canceled leave the message null, which is how the job passes.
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

// The request's "job-ids" (empty when it has none).
std::vector<int> requested_job_ids(client_record *client) {
  std::vector<int> ids;
  // Order and duplicates are kept as sent, so the size may exceed the number of distinct jobs.
  if (ipp_attribute_t *attr = ippFindAttribute(client->request, "job-ids", IPP_TAG_INTEGER))
    for (int i = 0; i < ippGetCount(attr); i++) ids.push_back(ippGetInteger(attr, i));
  return ids;
}

bool listed(const std::vector<int> &ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The user a request speaks for, as create_job records a job's owner.
std::string requesting_user(client_record *client) {
  ipp_attribute_t *name = ippFindAttribute(client->request, "requesting-user-name", IPP_TAG_NAME);
  const char *value = name ? ippGetString(name, 0, nullptr) : nullptr;
  // A missing name and an empty one both count as "anonymous".
  return value && *value ? value : "anonymous";
}

// Cancels a job that has not ended: one being received or processed is
// stopped by its receiver or its host, any other ends here.  The caller
// holds the printer's lock exclusively.
void cancel_job_locked(job_record *job) {
  // While Send-Document receives, the job is still held but its fd is -2 or a real descriptor.
  // Ending it here would pull the state from under the receiver, so only the flag is raised.
  if (job->state == IPP_JSTATE_PROCESSING || (job->state == IPP_JSTATE_HELD && job->fd != -1)) {
    job->cancel = 1;
  } else {
    // The printer's active_job may still point here; create_job accepts a new job anyway because
    // this state is no longer below canceled.
    job->state = IPP_JSTATE_CANCELED;
    job->completed = time(nullptr);
  }
}

}  // namespace

void handle_get_jobs(client_record *client) {
  const which_jobs_row *which = &kWhichJobs[0];
  if (ipp_attribute_t *attr = ippFindAttribute(client->request, "which-jobs", IPP_TAG_KEYWORD)) {
    const char *value = ippGetString(attr, 0, nullptr);
    log_printf(M_INF, "%s Get-Jobs which-jobs=%s", client->hostname, value);
    which = nullptr;
    // The comparison is case-sensitive, so "Completed" matches no row and is refused.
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
  // Zero, like a negative value, means no limit.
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

  // Only the jobs named, when the request names some.
  const std::vector<int> ids = requested_job_ids(client);
  if (!ids.empty()) {
    // Naming jobs overrides first-job-id, and widens the default range so that ended jobs can be
    // found too; an explicit which-jobs still filters them.
    first_id = 1;
    if (!ippFindAttribute(client->request, "which-jobs", IPP_TAG_KEYWORD)) which = &kWhichJobs[3];  // all
  }

  // Built after the checks that return early, so those paths have nothing to free.
  cups_array_t *requested = get_jobs_requested(client);
  set_ipp_status(client, IPP_STATUS_OK, "Return Successful OK");
  dnsservice *printer = client->printer;
  // Exclusive: walking the job array and the job attributes moves cursors.
  std::unique_lock<std::shared_mutex> guard(printer->lock);
  // Runs before the walk so that a job past its timeout is already listed as aborted.
  expire_held_job(printer);
  int count = 0;
  for (auto *job = static_cast<job_record *>(cupsArrayFirst(printer->jobs));
       job && (limit <= 0 || count < limit);
       job = static_cast<job_record *>(cupsArrayNext(printer->jobs))) {
    int state = job->state;
    if (state < which->low || state > which->high || job->id < first_id) continue;
    if (!ids.empty() && !listed(ids, job->id)) continue;
    // Names are compared without regard to case, and a job with no recorded user passes the
    // filter.
    if (mine && !job->username.empty() && strcasecmp(user.c_str(), job->username.c_str())) continue;
    // Counts only jobs that are answered, so the limit ignores skipped ones. The first job gets no
    // separator: three jobs are divided by two.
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
    // Reading the job's attributes moves the set's cursor, so even this query needs the exclusive
    // lock.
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
    cancel_job_locked(job);
  }
  // Success here may mean only that the flag is set; the job then still shows as processing or
  // held until its receiver or host ends it.
  set_ipp_status(client, IPP_STATUS_OK, "Return Successful OK");
}

void ipp_cancel_my_jobs(client_record *client) {
  const std::string user = requesting_user(client);
  const std::vector<int> ids = requested_job_ids(client);
  log_printf(M_INF, "ipp_cancel_my_jobs==> %s\n", user.c_str());
  dnsservice *printer = client->printer;
  std::unique_lock<std::shared_mutex> guard(printer->lock);
  expire_held_job(printer);
  // Jobs are gathered first and canceled only after all checks pass, so a refused request cancels
  // nothing.
  std::vector<job_record *> mine;
  for (auto *job = static_cast<job_record *>(cupsArrayFirst(printer->jobs)); job;
       job = static_cast<job_record *>(cupsArrayNext(printer->jobs))) {
    if (!ids.empty() && !listed(ids, job->id)) continue;
    bool owned = !strcasecmp(job->username.c_str(), user.c_str());
    // Without job-ids, other users' jobs and ended ones are passed over silently; when named, they
    // make the request fail.
    if (!ids.empty()) {
      // Each job named must be one of the user's that can still be canceled.
      if (!owned) {
        set_ipp_status(client, IPP_STATUS_ERROR_NOT_AUTHORIZED, "Job #%d is not yours to cancel.", job->id);
        return;
      }
      if (job->state >= IPP_JSTATE_CANCELED) {
        set_ipp_status(client, IPP_STATUS_ERROR_NOT_POSSIBLE, "Job #%d has already ended.", job->id);
        return;
      }
    }
    if (owned && job->state < IPP_JSTATE_CANCELED) mine.push_back(job);
  }
  // A size difference alone is no error, since an id may be repeated: for 4, 4 one job is gathered
  // against two ids, the search finds 4 both times, and the job is canceled.
  if (!ids.empty() && mine.size() != ids.size()) {
    for (int id : ids)
      if (std::none_of(mine.begin(), mine.end(), [id](const job_record *job) { return job->id == id; })) {
        set_ipp_status(client, IPP_STATUS_ERROR_NOT_FOUND, "Job #%d does not exist.", id);
        return;
      }
  }
  for (job_record *job : mine) cancel_job_locked(job);
  log_printf(M_INF, "Canceled %zu job(s) of %s\n", mine.size(), user.c_str());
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
  // From here Send-Document is refused, as it takes only states up to held. A closed job still
  // keeps the printer from taking another, and expire_held_job aborts it if no document has come
  // in time.
  job->state = IPP_JSTATE_STOPPED;
  set_ipp_status(client, IPP_STATUS_OK, nullptr);
}
