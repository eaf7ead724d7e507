// What the test cupsd received: the jobs its file queues kept (see
// tests/data/cups/halcyra-file), their attributes as cupsd recorded them,
// and their PDF pages measured and rendered with Poppler's tools.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testutil {

// A queue of the test's own on the test cupsd, made from one of the test
// PPDs (tests/data/cups/PPD.ppd) with its jobs kept in
// $HALCYRA_CUPS_OUTPUT/NAME, and deleted at the end unless already gone.
class TemporaryQueue {
 public:
  TemporaryQueue(const std::string &name, const std::string &ppd_path);
  ~TemporaryQueue();
  TemporaryQueue(const TemporaryQueue &) = delete;
  TemporaryQueue &operator=(const TemporaryQueue &) = delete;
  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  const std::string &output() const { return output_; }
  bool reject();  // cupsreject: the queue refuses new jobs
  bool remove();  // lpadmin -x now

 private:
  std::string name_, output_, error_;
  bool ok_ = false;
};

// The path of a test PPD: "halcyra-color" or "halcyra-mono".
std::string test_ppd(const std::string &name);

struct CupsJob {
  int id = 0;
  std::string document;  // the kept document, job-ID.pdf (or .data)
  std::string info;      // job-ID.info: id, user, title, copies, content type
  std::string options;   // job-ID.options: the options the backend was given
};

// Waits up to `seconds` until the job titled `title` on queue `queue` has
// been kept completely. Titles are unique per test, as other tests print
// on the same queues.
bool wait_cups_job(const std::string &queue, const std::string &title, CupsJob *job,
                   int seconds = 30);
// The number of jobs titled `title` that reached the queue's folder.
int count_cups_jobs(const std::string &queue, const std::string &title);

// The job's attributes as cupsd answers Get-Job-Attributes: each name with
// its value(s) as text (ippAttributeString), e.g. "sides" ->
// "two-sided-long-edge", "printer-resolution" -> "600dpi".
std::map<std::string, std::string> cups_job_attributes(int id);

struct PdfPageSize {
  double width = 0;  // points
  double height = 0;
};
// Page sizes from pdfinfo; empty when it cannot read the file.
std::vector<PdfPageSize> pdf_page_sizes(const std::string &path);

// One page rendered by pdftoppm at `dpi`, as RGB samples.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};
bool render_pdf_page(const std::string &path, int page, int dpi, RgbImage *image);
// The pixel of a page rendered at `dpi` at x, y points from its top left
// corner (clamped to the page).
const uint8_t *pixel_at_points(const RgbImage &image, int dpi, double x, double y);
// Whether a pixel is within `tolerance` of a colour in each channel.
bool near_colour(const uint8_t *rgb, int r, int g, int b, int tolerance = 40);

// The text of a PDF as pdftotext finds it ("" when it cannot read it).
std::string pdf_text(const std::string &path);
// One line of `pdfinfo` ("Encrypted", "Form", ...), its value trimmed.
std::string pdf_info(const std::string &path, const std::string &field);
// The images of a PDF as `pdfimages -list` lists them.
struct PdfImage {
  int page = 0;
  int width = 0;
  int height = 0;
  std::string color;     // "rgb", "gray", ...
  std::string encoding;  // "jpeg", "image" (deflated), ...
};
std::vector<PdfImage> pdf_images(const std::string &path);
// The files `pdfimages` extracts (with -j JPEGs as they are stored, -png
// the others as PNG), in order; empty when it fails.
std::vector<std::string> extract_pdf_images(const std::string &path, const std::string &folder);

// The queues of the test cupsd (CUPS-Get-Printers), sorted.  Unlike the
// destinations libcups lists, no printer that cupsd found on the network
// (the printers other tests announce) is among them.
std::vector<std::string> cups_queue_names();

}  // namespace testutil
