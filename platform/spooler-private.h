// What the spooler layer's files share: the connection to the CUPS server,
// the last-error bookkeeping, the description of one queue read from its
// IPP attributes, and the submission of a spooled document as a job.
// Not for use outside platform/.
#pragma once

#include <cups/cups.h>
#include <cups/ipp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/devmode.h"

namespace spooler::detail {

// Set this thread's last error; fail returns false, succeed true.
bool fail(uint32_t error, const std::string &text);
bool succeed();

// The last error for what the CUPS library reports after a failed request.
uint32_t error_of(ipp_status_t status);

// A connection to the CUPS server (cupsServer()), closed when it goes out
// of scope; get() is null when the server cannot be reached.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  http_t *get() const { return http_; }

 private:
  http_t *http_ = nullptr;
};

// Sets the last error for a server that cannot be reached; returns false.
bool fail_unreachable();

// Sends `request` (which it consumes) and returns the response when the
// server answered with success; otherwise sets the last error and returns
// null. A "not found" answer is returned to the caller like a success when
// `not_found_ok` is set.
ipp_t *exchange(ipp_t *request, bool not_found_ok);

// Whether `name` can name a CUPS queue at all (the server's own rule), so
// that it never ends up as anything but one segment of a resource path.
bool valid_queue_name(const std::string &name);

// The queue's URI on the server: ipp://localhost:PORT/printers/NAME. False
// (and the last error kInvalidPrinterName) for a name no queue can have.
bool queue_uri(const std::string &name, std::string *uri);

// Get-Printer-Attributes for the queue `name`, asking for `count`
// attributes; the response, or null with the last error set.
ipp_t *queue_attributes(const std::string &name, const char *const *requested, int count);

// The string values of an attribute (none for a null one).
std::vector<std::string> strings_of(ipp_attribute_t *attr);

// One paper size of a queue and its unprintable margins, in hundredths of
// a millimetre (the IPP unit), the width being the shorter (feed) edge as
// the queue gives it.
struct MediaSize {
  int width = 0;
  int length = 0;
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// What the device mode and a printing device context need of a queue.
struct QueueDescription {
  std::string name;                        // printer-name
  std::string device_uri;                  // device-uri
  std::string make_and_model;              // printer-make-and-model
  bool color = false;                      // color-supported
  std::vector<std::string> sides;          // sides-supported
  std::string sides_default;               // sides-default
  std::vector<std::string> media_sources;  // media-source-supported
  std::string media_source_default;        // media-source of media-col-default
  int copies_default = 1;                  // copies-default
  std::optional<MediaSize> media_default;  // media-col-default (or media-default)
  std::vector<MediaSize> media_database;   // media-col-database
  int resolution_x = 0;                    // printer-resolution-default in dpi,
  int resolution_y = 0;                    // 0 when the queue gives none
  int quality_default = 0;                 // print-quality-default (3, 4, 5), 0 none
  std::string color_mode_default;          // print-color-mode-default
  int orientation_default = 0;             // orientation-requested-default, 0 none
};

// Reads the description of the queue `name` (one Get-Printer-Attributes).
// False with the last error set: kInvalidPrinterName for no such queue,
// kNotRunning, kAccessDenied or the IPP status.
bool describe_queue(const std::string &name, QueueDescription *queue);

// Whether the queue prints on both sides.
bool two_sided(const QueueDescription &queue);

// The queue's device mode, built from its defaults.
DEVMODEW device_mode_of(const QueueDescription &queue);

// The Windows paper number of a size (hundredths of a millimetre, either
// orientation), 0 when it is none of the table's.
int paper_of_size(int width, int length);
// The portrait size of a Windows paper number of the table; false for any
// other number.
bool size_of_paper(int paper, int *width, int *length);

// The margins the queue gives for paper of this (portrait) size: those of
// the media-col-database entry of that size, else those of the default
// media, else none.
MediaSize margins_for(const QueueDescription &queue, int width, int length);

// One document to print: a PDF in the file `fd` (read from its start).
struct JobSubmission {
  std::string queue;
  std::string title;                       // job-name
  DEVMODEW mode;                           // copies, sides, colour, ...
  std::vector<std::string> media_sources;  // the queue's, for the bin
  int paper_width = 0;                     // the portrait paper, hundredths
  int paper_length = 0;                    // of a millimetre
};

// Adds the job template attributes for the submission to a Create-Job
// request (group IPP_TAG_JOB).
void add_job_attributes(ipp_t *request, const JobSubmission &job);

// Sends the document as one job (Create-Job, Send-Document) and gives its
// id. On failure nothing stays queued: a job already created is cancelled.
// The failure is logged and the last error set.
bool submit_pdf(const JobSubmission &job, int fd, int *job_id);

}  // namespace spooler::detail
