// Sends a PDF to a CUPS queue as one job: Create-Job with the job's
// attributes, then the document in chunks; a job left half-made is
// cancelled.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/cups/cups-queue.h"
#include "platform/cups/queues-private.h"
#include "platform/cups/queues.h"

namespace cups_queues {
namespace {

using detail::Connection;
using detail::fail;

// Reads and writes of the document go in pieces of this many bytes, so memory use stays the same
// however large the PDF is.
constexpr size_t kChunk = 64 * 1024;
// The longest name(MAX) IPP carries; the server refuses a longer job name.
constexpr size_t kMaxName = 255;

// `name` cut to kMaxName bytes without splitting a character.
std::string ipp_name(const std::string &name) {
  if (name.size() <= kMaxName) return name;
  // name[end] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx), the
  // cut moves back towards the start of that character. With 254 ASCII bytes followed by a
  // two-byte "é", name[255] is the second byte of the letter, so the cut moves to 254 and the
  // whole letter is dropped.
  size_t end = kMaxName;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) end--;
  return name.substr(0, end);
}

// Takes the reason from the library's last error, so it has to run before another CUPS request
// replaces that. The result is false so that callers can return it directly.
bool refused(const std::string &queue, const char *step, QueueError *error) {
  detail::fail_with_last_request(error);
  log_printf(M_ERROR, "Print: %s for printer %s failed: %s (%s)\n", step, queue.c_str(),
             error->text.c_str(), ippErrorString(error->status));
  return false;
}

// Copies the job template attributes of `from` into the request's job group.
void add_job_attributes(ipp_t *request, ipp_t *from) {
  if (from == nullptr) return;
  for (ipp_attribute_t *attr = ippFirstAttribute(from); attr != nullptr;
       attr = ippNextAttribute(from)) {
    // Group separators have no name and hold nothing to copy.
    if (ippGetName(attr) == nullptr) continue;
    // The 0 asks for a full copy instead of one that shares its values with `from`, so either set
    // can be freed first.
    ipp_attribute_t *copy = ippCopyAttribute(request, attr, 0);
    if (copy != nullptr) ippSetGroupTag(request, &copy, IPP_TAG_JOB);
  }
}

// Returns 0 on failure and fills no error itself; submit_pdf() then reports through refused().
int create_job(http_t *http, const JobSubmission &job, const std::string &uri) {
  ipp_t *request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  std::string title = ipp_name(job.title);
  if (!title.empty())
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  add_job_attributes(request, job.attributes);
  std::string resource = "/printers/" + job.queue;
  ipp_t *response = cupsDoRequest(http, request, resource.c_str());
  ipp_attribute_t *id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
  int job_id = id != nullptr ? ippGetInteger(id, 0) : 0;
  // A null response yields a null `id` and so 0. Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE are
  // successes, among them the one for ignored or substituted attributes, so a job the server
  // adjusted still counts as created.
  bool ok = response != nullptr && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE && job_id > 0;
  ippDelete(response);
  return ok ? job_id : 0;
}

bool send_document(http_t *http, const JobSubmission &job, int job_id, int fd, QueueError *error) {
  std::string title = ipp_name(job.title);
  // The final 1 marks this as the job's last document, so the server does not wait for another.
  if (cupsStartDocument(http, job.queue.c_str(), job_id, title.c_str(), CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE)
    return refused(job.queue, "sending the document", error);
  std::vector<char> chunk(kChunk);
  off_t offset = 0;
  for (;;) {
    // pread() takes its own offset, so the descriptor's file position neither matters nor moves. A
    // file of 150000 bytes gives reads of 65536, 65536 and 18928 bytes, then 0 at the end.
    ssize_t got = pread(fd, chunk.data(), chunk.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fail(error, QueueFailure::kSpoolFileUnreadable, IPP_STATUS_OK,
           std::string("cannot read the spool file: ") + std::strerror(errno));
      log_printf(M_ERROR, "Print: %s\n", error->text.c_str());
      return false;
    }
    if (got == 0) break;
    if (cupsWriteRequestData(http, chunk.data(), static_cast<size_t>(got)) != HTTP_STATUS_CONTINUE)
      return refused(job.queue, "sending the document", error);
    offset += got;
  }
  // The server's answer to the whole document arrives here; accepted chunks alone do not mean
  // success.
  if (cupsFinishDocument(http, job.queue.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
    return refused(job.queue, "sending the document", error);
  return true;
}

// Cancels a job whose document did not arrive, on a connection of its own
// (the first one may be broken by now).
void cancel_job(const std::string &queue, int job_id) {
  Connection connection;
  if (connection.get() != nullptr &&
      cupsCancelJob2(connection.get(), queue.c_str(), job_id, 0) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
    log_printf(M_ERROR, "Print: job %d of printer %s is cancelled\n", job_id, queue.c_str());
    return;
  }
  log_printf(M_ERROR, "Print: job %d of printer %s cannot be cancelled: %s\n", job_id,
             queue.c_str(), cupsLastErrorString());
}

}  // namespace

bool submit_pdf(const JobSubmission &job, int fd, int *job_id, QueueError *error) {
  QueueError ignored;
  if (error == nullptr) error = &ignored;
  std::string uri;
  // Comes first because it also checks the name, which create_job() later puts into a resource
  // path.
  if (!detail::queue_uri(job.queue, &uri, error)) {
    log_printf(M_ERROR, "Print: %s\n", error->text.c_str());
    return false;
  }
  Connection connection;
  if (connection.get() == nullptr) {
    detail::fail_unreachable(error);
    log_printf(M_ERROR, "Print: %s\n", error->text.c_str());
    return false;
  }
  int id = create_job(connection.get(), job, uri);
  if (id <= 0) return refused(job.queue, "creating the job", error);
  if (!send_document(connection.get(), job, id, fd, error)) {
    // send_document() has already filled `error`; cancel_job() is not given it, so the caller sees
    // the first failure and not that of the cancelling.
    cancel_job(job.queue, id);
    return false;
  }
  *job_id = id;
  return true;
}

}  // namespace cups_queues
