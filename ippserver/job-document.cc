// Receiving a job's document: the sequence shared by Print-Job, Print-URI
// and Send-Document, from naming the file to handing the job on.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

enum class copy_result { ok, read_error, write_error, answered };

// Copies a document into fd in pieces, from `read` (the request body or the
// fetched document), which gives 0 only at the document's proper end.
template <typename Reader>
copy_result copy_body(Reader read, int fd, size_t piece, int *error) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(buf, piece);
    if (n < 0) return copy_result::read_error;
    if (n == 0) return copy_result::ok;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        *error = w < 0 ? errno : ENOSPC;
        return copy_result::write_error;
      }
      done += w;
    }
  }
}

// Aborts a job whose file could not be stored: closes and deletes it.
void abort_storage(job_record *job, int fd, const std::string &path) {
  job->state = IPP_JSTATE_ABORTED;
  job->completed = time(nullptr);
  if (fd >= 0) close(fd);
  job->fd = -1;
  remove_document(path);
}

// Copies the document (the request body, or for Print-URI the fetched
// one) into fd; *why says what went wrong with a failed read.  A fetch
// that cannot start is answered here.
copy_result copy_document(client_record *client, document_op op, const fetch_target *source,
                          int fd, int *error, std::string *why) {
  if (op != document_op::print_uri) {
    size_t piece = op == document_op::send_document ? 2048 : 4096;
    copy_result result = copy_body(
        [client](char *buf, size_t n) { return request_body_read(client, buf, n); }, fd, piece, error);
    *why = request_body_failure(client);
    return result;
  }
  document_fetch fetch;
  if (!fetch_document_open(client, *source, &fetch)) return copy_result::answered;
  copy_result result = copy_body(
      [&fetch](char *buf, size_t n) { return body_read(&fetch.in, &fetch.body, buf, n); }, fd, 4096,
      error);
  if (fetch.body.failure) *why = fetch.body.failure;
  fetch_document_close(&fetch);
  return result;
}

// Step 8: the document data into the file.  False once answered.
bool store_data(client_record *client, job_record *job, document_op op, int fd,
                const std::string &path, const fetch_target *source) {
  int error = 0;
  std::string why;
  copy_result result = copy_document(client, op, source, fd, &error, &why);
  if (result == copy_result::answered) {  // the fetch did not start
    abort_storage(job, fd, path);
    return false;
  }
  if (op == document_op::send_document) {
    log_printf(M_INF, "httpRead2 - end: %d\n", result == copy_result::ok ? 0 : -1);
  }
  if (result == copy_result::ok && close(fd) != 0) {
    error = errno;
    result = copy_result::write_error;
    fd = -1;
  }
  if (result == copy_result::ok) return true;

  abort_storage(job, fd, path);
  if (result == copy_result::write_error) {
    if (op == document_op::print_job) log_printf(M_ERROR, "Unable to write print file: %s\n", strerror(error));
    set_ipp_status(client, IPP_STATUS_ERROR_INTERNAL, "Unable to write print file: %s", strerror(error));
  } else {
    log_printf(M_ERROR, "%s The document of job %d did not arrive whole: %s\n", client->hostname, job->id,
               why.c_str());
    if (op == document_op::print_job) log_printf(M_ERROR, "Unable to read print file: %s\n", strerror(EIO));
    if (op == document_op::send_document)
      log_printf(M_INF, "Got an error while reading the print data, so abort this job: %s\n",
                 job->name.c_str());
    set_ipp_status(client, IPP_STATUS_ERROR_INTERNAL, "Unable to read print file.");
  }
  return false;
}

void notify_abort(job_record *job) {
  server_record *server = job->server;
  if (server->did_abort_job_cb) server->did_abort_job_cb(server->user_data, job);
}

}  // namespace

void receive_document(client_record *client, job_record *job, document_op op,
                      const fetch_target *source) {
  server_record *server = client->server;
  if (job->name.empty()) job->name = "Untitled";
  log_printf(M_INF, "job->name:%s\n", job->name.c_str());
  log_printf(M_INF, "job->format:%s\n", job->format.c_str());

  std::string wanted;
  if (op == document_op::send_document) {
    std::unique_lock<std::shared_mutex> guard(job->printer->lock);
    wanted = create_job_filename(server, job);
  } else {
    wanted = make_document_path(job->format.c_str(), server_work_dir(server), job->name, false);
  }
  log_printf(M_INF, "ready to create print name: %s\n", wanted.c_str());
  std::string path;
  int fd = create_unique_document(wanted, &path);
  if (fd < 0) {
    int error = errno;
    job->fd = -1;
    job->state = IPP_JSTATE_ABORTED;
    job->completed = time(nullptr);
    if (op == document_op::send_document)
      log_printf(M_INF, "Unable to create print file(%s): %s\n", wanted.c_str(), strerror(error));
    else
      log_printf(M_INF, "Unable to create print file: %s\n", strerror(error));
    set_ipp_status(client, IPP_STATUS_ERROR_INTERNAL, "Unable to create print file: %s", strerror(error));
    return;
  }
  log_printf(M_INF, "ready to create print file: %s\n", path.c_str());
  set_job_filename(job, path);
  job->fd = fd;
  {
    std::unique_lock<std::shared_mutex> guard(job->printer->lock);
    note_printer_state(job->printer);  // processing from here
  }
  if (server->will_receive_job_cb) server->will_receive_job_cb(server->user_data, job);

  if (!store_data(client, job, op, fd, path, source)) {
    if (op == document_op::send_document) notify_abort(job);
    return;
  }
  job->fd = -1;
  job->state = IPP_JSTATE_PENDING;
  finish_document(client, job, op);
}

void finish_document(client_record *client, job_record *job, document_op op) {
  if (!valid_job_document(job)) {
    if (op == document_op::send_document) log_printf(M_INF, "Error, Abort invalid document...\n");
    {
      std::unique_lock<std::shared_mutex> guard(job->printer->lock);
      job->state = IPP_JSTATE_ABORTED;
      job->state_message = "The document format is invalid.";
      job->state_reason = "document-format-error";
      job->completed = time(nullptr);
    }
    if (op != document_op::send_document) remove_document(job_filename(job));
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR, "The document format is invalid.");
    add_job_summary(client, job);
    if (op == document_op::send_document)
      notify_abort(job);
    else
      process_job(job);
    return;
  }

  // Handed to the host before the answer, for every operation: the answer
  // reports the job processing (or, when no host takes it, completed).
  bool converted = process_job(job);
  log_printf(M_INF, op == document_op::print_job   ? "Return the job info...print-job\n"
                    : op == document_op::print_uri ? "Return the job info...ipp_send_url"
                                                   : "Return the job info...\n");
  if (!converted) {  // its raster could not be read: the job says why
    std::string why;
    {
      std::shared_lock<std::shared_mutex> guard(job->printer->lock);
      why = job->state_message;
    }
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR, "%s",
                   why.empty() ? "The document format is invalid." : why.c_str());
  }
  else
    set_ipp_status(client, IPP_STATUS_OK,
                   op == document_op::send_document ? "Send-Document Successful OK" : "Return Successful OK");
  add_job_summary(client, job);
}
