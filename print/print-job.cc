// Printing one document: the queue's description, the print ticket, the
// PDF (the document's pages placed on the ticket's paper, or an image as
// one page) in a MuPDF context of the call's own, and one CUPS job.
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/utf8.h"
#include "diagnostics/diagnostics.h"
#include "platform/cups/cups-queue.h"
#include "print/print-document.h"
#include "print/print-ticket.h"
#include "print/print.h"

namespace {

// MuPDF keeps decoded things it may need again here; printing decodes
// nothing but fonts and the odd image of an annotation.
constexpr size_t kMuPdfStore = 32 << 20;

// The file name part of a path: after the last slash, else the whole path.
// A backslash is an ordinary character of a Linux file name.
std::string fileNamePart(const std::string &path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The job's name on the queue: text that is not UTF-8 becomes '?'.
std::string documentName(const std::string &name) {
  std::string native;
  if (utf8_to_wide(name.c_str(), &native)) return name;
  std::string replaced = name;
  for (char &c : replaced) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return replaced;
}

void logOptions(const PrintTicket &ticket, bool image) {
  const cups_queues::QueueMedia &m = ticket.media;
  log_printf(M_INF, "\n");
  log_printf(M_INF, image ? "<Job Print options>\n" : ">> <Print options>\n");
  log_printf(M_INF, "Copies: %d\n", ticket.copies);
  log_printf(M_INF, "Sides: %s\n", ticket.sides.empty() ? "(queue default)" : ticket.sides.c_str());
  log_printf(M_INF, "Print Quality: %d\n", ticket.quality);
  log_printf(M_INF, "Print Resolution: %d x %d dpi\n", ticket.resolutionX, ticket.resolutionY);
  log_printf(M_INF, "Paper Name: %s\n", m.name.c_str());
  log_printf(M_INF, "Paper Width: %d mm\n", (m.width + 50) / 100);
  log_printf(M_INF, "Paper Length: %d mm\n", (m.length + 50) / 100);
  log_printf(M_INF, "Paper Margins: %d, %d, %d, %d (1/100 mm, left, top, right, bottom)\n", m.left, m.top,
             m.right, m.bottom);
  log_printf(M_INF, "Paper Source: %s\n",
             ticket.mediaSource.empty() ? "(queue default)" : ticket.mediaSource.c_str());
  log_printf(M_INF, "Color: %s\n", ticket.colorMode.empty() ? "(queue default)" : ticket.colorMode.c_str());
  log_printf(M_INF, image ? "<Job Print options/>\n" : ">> <Print options/>\n");
  log_printf(M_INF, "\n");
}

// The reason of a job whose document cannot be read.
const char *const kDocumentError = "document-format-error";

// Images are decoded for at most this resolution: a photo gains nothing
// finer on paper, whatever the printer's own resolution.
constexpr int kImageDpi = 600;

// A MuPDF context and the document made in it, dropped together, then the
// decode memory the document's image held.
struct MuPdfJob {
  fz_context *ctx = nullptr;
  pdf_document *doc = nullptr;
  image_loader::DecodeHold hold;
  ~MuPdfJob() {
    if (ctx == nullptr) return;
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
  }
};

// Opens the PDF and places its pages; false (logged) when it cannot be
// printed.
bool placedPdf(MuPdfJob *job, const std::string &path, const print_layout::Sheet &sheet, int *pages) {
  fz_context *ctx = job->ctx;
  log_printf(M_INF, ">> Try to open PDF file: %s\n", path.c_str());
  std::string why;
  fz_try(ctx) {
    job->doc = pdf_open_document(ctx, path.c_str());
    if (pdf_needs_password(ctx, job->doc) && !pdf_authenticate_password(ctx, job->doc, ""))
      fz_throw(ctx, FZ_ERROR_GENERIC, "the document needs a password");
    *pages = pdf_count_pages(ctx, job->doc);
  }
  fz_catch(ctx) {
    why = fz_caught_message(ctx);
    *pages = 0;
  }
  log_printf(M_INF, ">> Get PDF Page Count: %d...\n", *pages);
  if (*pages <= 0) {
    log_printf(M_ERROR, ">> Can not open pdf file.\n");
    log_printf(M_ERROR, "%s: %s\n", path.c_str(), why.empty() ? "the document has no pages" : why.c_str());
    return false;
  }
  if (!placePdfPages(ctx, job->doc, sheet, &why)) {
    log_printf(M_ERROR, "Cannot place the pages of %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

// The resolution an image is decoded for: the ticket's, at most kImageDpi.
int imageDpi(const PrintTicket &ticket) {
  int dpi = std::max(ticket.resolutionX, ticket.resolutionY);
  return dpi > 0 && dpi < kImageDpi ? dpi : kImageDpi;
}

// Places the image; false (logged, and told in `outcome`) when it cannot
// be printed.
bool imagePage(MuPdfJob *job, const std::string &path, const PrintTicket &ticket, JobOutcome *outcome) {
  std::string why;
  image_loader::Problem problem = image_loader::Problem::none;
  job->doc = imageDocument(job->ctx, path, sheetOf(ticket), imageDpi(ticket), &job->hold, &problem, &why);
  if (job->doc != nullptr) return true;
  log_printf(M_ERROR, "Failed to load image!\n");
  log_printf(M_ERROR, "%s: %s\n", path.c_str(), why.c_str());
  std::string message;
  switch (problem) {
    case image_loader::Problem::unknown_format:
      message = "The document's format is not supported.";
      break;
    case image_loader::Problem::too_large:
      message = "The image is larger than Halcyra prints: " + image_loader::too_large_detail(why) + ".";
      break;
    default:
      message = "The image cannot be read; it may be damaged.";
      break;
  }
  *outcome = JobOutcome::failure(message, kDocumentError);
  return false;
}

// The job's PDF in a spool file; -1 (logged, and told in `outcome`) when
// it cannot be made.
int spoolDocument(const std::string &path, const PrintTicket &ticket, bool image, int *pages,
                  int64_t *size, JobOutcome *outcome) {
  MuPdfJob job;
  job.ctx = fz_new_context(nullptr, nullptr, kMuPdfStore);
  if (job.ctx == nullptr) {
    log_printf(M_ERROR, "cannot create mupdf context\n");
    *outcome = JobOutcome::failure("The document could not be prepared for printing: out of memory.");
    return -1;
  }
  *pages = 1;
  if (image) {
    if (!imagePage(&job, path, ticket, outcome)) return -1;
  } else if (!placedPdf(&job, path, sheetOf(ticket), pages)) {
    *outcome = JobOutcome::failure("The PDF document cannot be read; it may be damaged or protected.",
                                   kDocumentError);
    return -1;
  }
  int fd = -1;
  std::string why;
  if (!writeSpoolFile(job.ctx, job.doc, &fd, size, &why)) {
    log_printf(M_ERROR, "Cannot write the document to print: %s\n", why.c_str());
    *outcome = JobOutcome::failure("The document could not be prepared for printing: " + why + ".");
    return -1;
  }
  return fd;
}

}  // namespace

JobOutcome printDocumentFile(const std::string &queue, const std::string &path, ipp_t *attributes,
                             bool image) {
  log_printf(M_INF, image ? "Print Image file on PC....\n" : "Print PDF file on PC....\n");
  cups_queues::QueueDescription description;
  cups_queues::QueueError error;
  if (!cups_queues::describe_queue(queue, &description, &error)) {
    log_printf(M_ERROR, "Failed to locate PC Printer\n");
    log_printf(M_ERROR, "The CUPS queue %s cannot be read: %s (%s)\n", queue.c_str(),
               error.text.c_str(), ippErrorString(error.status));
    return JobOutcome::failure("The printer \"" + queue + "\" cannot be used: " + error.text + ".");
  }
  PrintTicket ticket = decidePrintTicket(attributes, description, image);
  logOptions(ticket, image);

  JobOutcome result;
  int pages = 0;
  int64_t size = 0;
  int fd = spoolDocument(path, ticket, image, &pages, &size, &result);
  int jobId = 0;
  if (fd >= 0) {
    std::unique_ptr<ipp_t, decltype(&ippDelete)> attrs(printTicketAttributes(ticket), ippDelete);
    cups_queues::JobSubmission submission;
    submission.queue = description.name;
    submission.title = (image ? "Image_" : "") + documentName(fileNamePart(path));
    submission.attributes = attrs.get();
    if (cups_queues::submit_pdf(submission, fd, &jobId, &error))
      log_printf(M_INF, "\"%s\" went to %s as job %d (%d pages, %lld bytes)\n", submission.title.c_str(),
                 submission.queue.c_str(), jobId, pages, static_cast<long long>(size));
    else
      result = JobOutcome::failure("The printer \"" + queue + "\" did not take the job: " +
                                   error.text + ".");
    close(fd);
  }
  log_printf(M_INF, image ? "<EndDoc>\n" : ">> <EndDoc>\n");
  if (jobId <= 0) return result;
  result = JobOutcome::success();
  result.cupsJobId = jobId;
  result.pages = pages;
  result.bytesSent = size;
  // The document goes once it is with the queue; after a failure it stays,
  // so nothing the user sent is lost.
  if (unlink(path.c_str()) != 0) log_printf(M_ERROR, "Failed to delete %s after printing\n", path.c_str());
  return result;
}
