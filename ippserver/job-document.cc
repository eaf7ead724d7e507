// Receiving a job's document: the sequence shared by Print-Job, Print-URI
// and Send-Document, from naming the file to handing the job on.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cups/cups.h>

#include "ippserver/ippserver-private.h"

namespace {

constexpr int kUriConnectTimeoutMs = 10000;  // Print-URI: connecting to the document's server
constexpr double kUriReadTimeout = 20.0;     // Print-URI: seconds without data from it

enum class copy_result { ok, read_error, write_error };

// Copies the rest of the request body (or the fetched document) into fd.
copy_result copy_body(http_t *from, int fd, size_t piece, bool is_request, int *error) {
  char buf[4096];
  for (;;) {
    ssize_t n = httpRead2(from, buf, piece);
    if (n < 0) return copy_result::read_error;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        *error = w < 0 ? errno : ENOSPC;
        return copy_result::write_error;
      }
      done += w;
    }
  }
  // A body that ends before its announced end is a failed read, not a document.
  if (httpError(from)) return copy_result::read_error;
  if (is_request && httpGetState(from) != HTTP_STATE_POST_SEND) return copy_result::read_error;
  if (!is_request && httpGetRemaining(from) > 0) return copy_result::read_error;
  return copy_result::ok;
}

// Gives up on a document server that has sent nothing for the read time-out.
int timeout_abort(http_t *, void *) { return 0; }

// Opens the Print-URI document for reading; answers and returns null when
// it cannot.
http_t *open_document_uri(client_record *client, const char *uri) {
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), userpass, sizeof(userpass),
                  host, sizeof(host), &port, resource, sizeof(resource));
  http_t *http = httpConnect2(host, port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                              kUriConnectTimeoutMs, nullptr);
  if (!http) {
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_ACCESS, "Unable to connect to %s: %s", host,
                   cupsLastErrorString());
    return nullptr;
  }
  httpSetTimeout(http, kUriReadTimeout, timeout_abort, nullptr);
  httpClearFields(http);
  httpSetField(http, HTTP_FIELD_ACCEPT_LANGUAGE, "en");
  if (httpGet(http, resource)) {
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_ACCESS, "Unable to GET URI: %s",
                   strerror(errno));
    httpClose(http);
    return nullptr;
  }
  http_status_t status;
  while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
  }
  if (status != HTTP_STATUS_OK) {
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_ACCESS, "Unable to GET URI: %s",
                   httpStatus(status));
    httpClose(http);
    return nullptr;
  }
  return http;
}

// Aborts a job whose file could not be stored: closes and deletes it.
void abort_storage(job_record *job, int fd, const std::string &path) {
  job->state = IPP_JSTATE_ABORTED;
  job->completed = time(nullptr);
  if (fd >= 0) close(fd);
  job->fd = -1;
  remove_document(path);
}

// Step 8: the document data into the file.  False once answered.
bool store_data(client_record *client, job_record *job, document_op op, int fd,
                const std::string &path, const char *uri) {
  http_t *source = client->http;
  if (op == document_op::print_uri && !(source = open_document_uri(client, uri))) {
    abort_storage(job, fd, path);
    return false;
  }
  int error = 0;
  copy_result result =
      copy_body(source, fd, op == document_op::send_document ? 2048 : 4096, op != document_op::print_uri, &error);
  if (op == document_op::print_uri) httpClose(source);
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
    if (op == document_op::print_job) log_printf(M_ERROR, "Unable to read print file: %s\n", strerror(EIO));
    if (op == document_op::send_document)
      log_printf(M_INF, "Got an error while reading the print data, so abort this job: %s\n",
                 job->name.c_str());
    set_ipp_status(client, IPP_STATUS_ERROR_INTERNAL, "Unable to read print file.");
  }
  return false;
}

// A Send-Document job's processing thread; it holds a reference to the job.
void *process_job_thread(void *job) {
  process_job(job);
  job_release(static_cast<job_record *>(job));
  return nullptr;
}

void notify_abort(job_record *job) {
  server_record *server = job->server;
  if (server->did_abort_job_cb) server->did_abort_job_cb(server->user_data, job);
}

}  // namespace

void receive_document(client_record *client, job_record *job, document_op op, const char *uri) {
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
  if (server->will_receive_job_cb) server->will_receive_job_cb(server->user_data, job);

  if (!store_data(client, job, op, fd, path, uri)) {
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
    job->state = IPP_JSTATE_ABORTED;
    job->completed = time(nullptr);
    if (op != document_op::send_document) remove_document(job_filename(job));
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR, "The document format is invalid.");
    add_job_summary(client, job);
    if (op == document_op::send_document)
      notify_abort(job);
    else
      process_job(job);
    return;
  }

  if (op != document_op::send_document) {
    process_job(job);
    log_printf(M_INF, op == document_op::print_job ? "Return the job info...print-job\n"
                                                   : "Return the job info...ipp_send_url");
    set_ipp_status(client, IPP_STATUS_OK, "Return Successful OK");
    add_job_summary(client, job);
    return;
  }

  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  job_retain(job);
  int started = pthread_create(&thread, &attr, process_job_thread, job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    job_release(job);
    job->state = IPP_JSTATE_ABORTED;
    job->completed = time(nullptr);
    set_ipp_status(client, IPP_STATUS_ERROR_INTERNAL, "Unable to process job.");
    notify_abort(job);
    return;
  }
  log_printf(M_INF, "Return the job info...\n");
  set_ipp_status(client, IPP_STATUS_OK, "Send-Document Successful OK");
  add_job_summary(client, job);
}
