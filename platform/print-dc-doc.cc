// The document of a printing device context: its pages go to a spool file
// and, at its end, to the queue as one job.
#include <atomic>

#include "diagnostics/diagnostics.h"
#include "platform/print-dc-private.h"
#include "platform/spooler.h"

namespace gdi {
namespace {

// Takes a print job from its first call to the queue: start_doc gives the context a Document with
// a spool writer, start_page and end_page bracket its pages, and end_doc completes the PDF and
// submits it, while abort_doc drops it. The context holds at most one Document, and whether it is
// there decides which calls are in order. Errors found here go through refuse, which records, logs
// and returns SP_ERROR.
constexpr int SP_ERROR = -1;

// Numbers start_doc gives; the CUPS job id only exists once the job is sent.
std::atomic<int> g_next_document{1};

int refuse(const char *call, uint32_t error, const std::string &why) {
  spooler::detail::fail(error, why);
  log_printf(M_ERROR, "%s: %s\n", call, why.c_str());
  return SP_ERROR;
}

bool in_document(HDC dc, const char *call) {
  if (!printing_context(dc, call)) return false;
  if (!dc->document) {
    refuse(call, spooler::kInvalidHandle, "no document started");
    return false;
  }
  return true;
}

int finish_page(HDC dc, const char *call) {
  Document &doc = *dc->document;
  // Cleared before the writer is asked, so the page counts as closed even when ending it fails.
  doc.in_page = false;
  if (!doc.writer.end_page()) return refuse(call, spooler::kWriteFault, doc.writer.error());
  return 1;
}

}  // namespace

int start_doc(HDC dc, const DOCINFOW &info) {
  const char *call = "StartDoc";
  if (!printing_context(dc, call)) return SP_ERROR;
  if (dc->document) return refuse(call, spooler::kInvalidHandle, "a document is already open");
  auto doc = std::make_unique<Document>();
  // The document joins the context only once its file is open, so a failure here leaves the
  // context without one.
  if (!doc->writer.open()) return refuse(call, spooler::kWriteFault, doc->writer.error());
  doc->name = info.lpszDocName;
  doc->mode = dc->mode;
  // end_doc sends the job with the paper size taken here, while start_page lays out each page by
  // the context's current measures.
  doc->measures = dc->measures;
  dc->document = std::move(doc);
  // submitted_job_id gives 0 from here until end_doc succeeds.
  dc->job_id = 0;
  spooler::detail::succeed();
  return g_next_document.fetch_add(1);
}

int start_page(HDC dc) {
  const char *call = "StartPage";
  if (!in_document(dc, call)) return SP_ERROR;
  Document &doc = *dc->document;
  if (doc.in_page) return refuse(call, spooler::kInvalidHandle, "a page is already open");
  const Measures &m = dc->measures;
  // Points per device pixel: at 600 dpi 0.12, so a sheet 4960 pixels wide is 595.2 points.
  double px = 72.0 / m.dpi_x;
  double py = 72.0 / m.dpi_y;
  // Device offsets count from the top, PDF from the bottom. With a height of 7016, a top offset of
  // 100 and 6800 printable rows, 116 remain below, so y is 13.92 points at 600 dpi.
  pdf_spool::Rect printable{m.offset_x * px, (m.physical_height - m.offset_y - m.vert) * py,
                            m.horz * px, m.vert * py};
  if (!doc.writer.begin_page(m.physical_width * px, m.physical_height * py, printable))
    return refuse(call, spooler::kWriteFault, doc.writer.error());
  doc.in_page = true;
  return 1;
}

int end_page(HDC dc) {
  const char *call = "EndPage";
  if (!in_document(dc, call)) return SP_ERROR;
  if (!dc->document->in_page) return refuse(call, spooler::kInvalidHandle, "no page started");
  return finish_page(dc, call);
}

int end_doc(HDC dc) {
  const char *call = "EndDoc";
  if (!in_document(dc, call)) return SP_ERROR;
  // The document leaves the context whatever happens; its spool file goes
  // with it.
  if (dc->document->in_page && finish_page(dc, call) < 0) {
    dc->document.reset();
    return SP_ERROR;
  }
  std::unique_ptr<Document> doc = std::move(dc->document);
  if (!doc->writer.finish()) return refuse(call, spooler::kWriteFault, doc->writer.error());

  spooler::detail::JobSubmission job;
  job.queue = dc->queue.name;
  job.title = doc->name;
  job.mode = doc->mode;
  job.media_sources = dc->queue.media_sources;
  job.paper_width = doc->measures.paper_width;
  job.paper_length = doc->measures.paper_length;
  int job_id = 0;
  // `doc` must live past this call, since destroying it closes the descriptor being read.
  if (!spooler::detail::submit_pdf(job, doc->writer.fd(), &job_id)) return SP_ERROR;
  dc->job_id = job_id;
  log_printf(M_INF, "EndDoc: \"%s\" went to %s as job %d (%d pages)\n", doc->name.c_str(),
             job.queue.c_str(), job_id, doc->writer.pages());
  return job_id;
}

int abort_doc(HDC dc) {
  if (!in_document(dc, "AbortDoc")) return SP_ERROR;
  log_printf(M_INF, "AbortDoc: \"%s\" is dropped\n", dc->document->name.c_str());
  // Destroying the writer closes the spool file, which has no name left and so disappears.
  dc->document.reset();
  spooler::detail::succeed();
  return 1;
}

int submitted_job_id(HDC dc) { return dc != nullptr ? dc->job_id : 0; }

}  // namespace gdi
