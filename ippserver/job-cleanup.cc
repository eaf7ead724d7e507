// The lifetime of job records: their references, and how long a finished
// job stays on its printer's list before it is freed.
//
// A finished job (canceled, aborted or completed) stays listed for
// Get-Jobs and Get-Job-Attributes for the server's job_keep_seconds, and
// each printer keeps at most its job_keep_count newest finished jobs.
// Jobs that are not finished are never taken off.  Whoever still works on
// a job taken off (a connection, a processing thread, the host's queue)
// holds a reference, so the record goes only with the last of them.
#include "ippserver/ippserver-private.h"

void job_retain(job_record *job) {
  if (job) job->refs.fetch_add(1, std::memory_order_relaxed);
}

void job_release(job_record *job) {
  if (!job || job->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  dnsservice *printer = job->printer;
  ippDelete(job->attrs);
  delete job;
  dnsservice_release(printer);  // the job kept its printer readable
}

void release_jobs(const std::vector<job_record *> &jobs) {
  for (job_record *job : jobs) job_release(job);
}

job_record *client_hold_job(client_record *client, job_record *job) {
  job_retain(job);
  job_release(client->job);
  client->job = job;
  return job;
}

void client_release_job(client_record *client) {
  job_release(client->job);
  client->job = nullptr;
}

std::vector<job_record *> take_expired_jobs(dnsservice *printer, time_t now) {
  std::vector<job_record *> expired;
  const server_record *server = printer->server;
  int finished = 0;
  for (auto *job = static_cast<job_record *>(cupsArrayFirst(printer->jobs)); job;
       job = static_cast<job_record *>(cupsArrayNext(printer->jobs))) {
    if (job->state < IPP_JSTATE_CANCELED) continue;
    time_t completed = job->completed;
    bool too_old = completed && now - completed >= server->job_keep_seconds;
    // The list is newest first: every finished job after the count is older.
    if (++finished > server->job_keep_count || too_old || printer->withdrawn) expired.push_back(job);
  }
  for (job_record *job : expired) {
    cupsArrayRemove(printer->jobs, job);
    if (printer->active_job == job) printer->active_job = nullptr;
  }
  return expired;
}

void expire_finished_jobs(server_record *server) {
  std::vector<dnsservice *> printers;
  {
    // Exclusive: walking a CUPS array moves its cursor.
    std::unique_lock<std::shared_mutex> guard(server->lock);
    for (auto *p = static_cast<dnsservice *>(cupsArrayFirst(server->dnsservics)); p;
         p = static_cast<dnsservice *>(cupsArrayNext(server->dnsservics))) {
      dnsservice_retain(p);
      printers.push_back(p);
    }
  }
  time_t now = time(nullptr);
  for (dnsservice *printer : printers) {
    std::vector<job_record *> expired;
    {
      std::unique_lock<std::shared_mutex> guard(printer->lock);
      expired = take_expired_jobs(printer, now);
    }
    release_jobs(expired);
    dnsservice_release(printer);
  }
}

void drop_printer_jobs(dnsservice *printer) {
  std::vector<job_record *> jobs;
  {
    std::unique_lock<std::shared_mutex> guard(printer->lock);
    for (auto *job = static_cast<job_record *>(cupsArrayFirst(printer->jobs)); job;
         job = static_cast<job_record *>(cupsArrayNext(printer->jobs)))
      jobs.push_back(job);
    cupsArrayClear(printer->jobs);
    printer->active_job = nullptr;
  }
  release_jobs(jobs);
}
