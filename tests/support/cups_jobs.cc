/*
 * Runs command-line tools and libcups requests for tests and turns what they leave behind, such as
 * text output, files and IPP attributes, into plain structs. Queues and job lookups meet in one
 * folder per queue: a TemporaryQueue points its device there, and the job functions later scan
 * that folder by title. The id found this way also serves to ask cupsd for the job's attributes.
 * The PDF functions each start their tool afresh from a path and share no state. Failures mostly
 * come back as false or an empty result.
 */
#include "tests/support/cups_jobs.h"

#include <cups/cups.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/test_util.h"

namespace testutil {
namespace {

std::string queue_folder(const std::string &queue) { return env("HALCYRA_CUPS_OUTPUT") + "/" + queue; }

// The ids of the jobs titled `title` whose info file exists.
std::vector<int> jobs_titled(const std::string &queue, const std::string &title) {
  // A folder that cannot be opened counts as no jobs, so callers can poll before the first job
  // arrives. The ids come in directory order, not sorted.
  std::vector<int> ids;
  std::string folder = queue_folder(queue);
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return ids;
  while (dirent *entry = readdir(dir)) {
    int id = 0;
    char tail[16] = "";
    // For "job-12.info" this reads 12 and "info"; "job-12.options" gives another tail and is
    // passed over, so a job is counted once.
    if (sscanf(entry->d_name, "job-%d.%15s", &id, tail) != 2 || strcmp(tail, "info") != 0) continue;
    std::string info = read_file(folder + "/" + entry->d_name);
    // The line feeds on both sides make the whole line match, so the title "a" does not find
    // "title=ab". The title therefore cannot be the file's first line.
    if (info.find("\ntitle=" + title + "\n") != std::string::npos) ids.push_back(id);
  }
  closedir(dir);
  return ids;
}

}  // namespace

TemporaryQueue::TemporaryQueue(const std::string &name, const std::string &ppd_path)
    : name_(name), output_(queue_folder(name)) {
  // The -E must follow -p: there it enables the queue and makes it accept jobs, while before -p it
  // would ask for encryption.
  RunResult made = run({"lpadmin", "-p", name, "-E", "-v", "halcyra-file:" + output_, "-P", ppd_path});
  ok_ = made.status == 0;
  error_ = made.err;
}

TemporaryQueue::~TemporaryQueue() {
  if (ok_) run({"lpadmin", "-x", name_});
}

bool TemporaryQueue::reject() {
  RunResult rejected = run({"cupsreject", name_});
  error_ = rejected.err;
  return rejected.status == 0;
}

bool TemporaryQueue::remove() {
  RunResult removed = run({"lpadmin", "-x", name_});
  error_ = removed.err;
  // Clearing ok_ keeps the destructor from deleting the queue a second time. After a failed
  // removal it stays set, and the destructor tries again.
  if (removed.status == 0) ok_ = false;
  return removed.status == 0;
}

std::string test_ppd(const std::string &name) {
  return std::string(HALCYRA_TEST_DATA) + "/cups/" + name + ".ppd";
}

bool wait_cups_job(const std::string &queue, const std::string &title, CupsJob *job, int seconds) {
  std::string folder = queue_folder(queue);
  // Ten looks a second, so 30 seconds make up to 300 looks; with 0 seconds it returns false
  // without looking.
  for (int i = 0; i < seconds * 10; i++) {
    for (int id : jobs_titled(queue, title)) {
      std::string base = folder + "/job-" + std::to_string(id);
      // The options file is the sign that the job is complete, so a job with only its info file is
      // left for a later look. count_cups_jobs does not ask for this and may already count it.
      if (access((base + ".options").c_str(), R_OK) != 0) continue;
      job->id = id;
      job->document = access((base + ".pdf").c_str(), R_OK) == 0 ? base + ".pdf" : base + ".data";
      job->info = read_file(base + ".info");
      job->options = read_file(base + ".options");
      return true;
    }
    usleep(100000);
  }
  return false;
}

int count_cups_jobs(const std::string &queue, const std::string &title) {
  return static_cast<int>(jobs_titled(queue, title).size());
}

std::map<std::string, std::string> cups_job_attributes(int id) {
  std::map<std::string, std::string> values;
  http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                              1, 30000, nullptr);
  if (http == nullptr) return values;
  ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  // cupsDoRequest frees the request, so only the response is deleted here. Without a response the
  // loop finds no attribute and the map stays empty.
  ipp_t *response = cupsDoRequest(http, request, "/");
  for (ipp_attribute_t *attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    // Attributes without a name are the separators between groups.
    if (ippGetName(attr) == nullptr) continue;
    char text[1024];
    ippAttributeString(attr, text, sizeof text);
    // A name that occurs twice keeps its last value, and text beyond the 1023 characters that fit
    // is cut off.
    values[ippGetName(attr)] = text;
  }
  ippDelete(response);
  httpClose(http);
  return values;
}

std::vector<PdfPageSize> pdf_page_sizes(const std::string &path) {
  std::vector<PdfPageSize> sizes;
  // Given a page range, pdfinfo writes a line such as "Page 1 size: 595 x 842 pts" for each page,
  // which the pattern below reads as 595 and 842. Pages after 100000 are left out.
  RunResult info = run({"pdfinfo", "-f", "1", "-l", "100000", path});
  if (info.status != 0) return sizes;
  std::istringstream lines(info.out);
  std::string line;
  while (std::getline(lines, line)) {
    int page = 0;
    double w = 0, h = 0;
    if (sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3) sizes.push_back({w, h});
  }
  return sizes;
}

bool render_pdf_page(const std::string &path, int page, int dpi, RgbImage *image) {
  TempDir dir;
  std::string stem = dir.file("page");
  RunResult r = run({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
                     std::to_string(page), "-singlefile", path, stem});
  if (r.status != 0) return false;
  std::string ppm = read_file(stem + ".ppm");
  int w = 0, h = 0, max = 0, used = 0;
  // %n stores the characters read so far and does not add to the result, hence 3. For the header
  // "P6", "100 50", "255" on three lines, used is 13, the samples start at 14 and take 100 * 50 *
  // 3 = 15000 bytes.
  if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255) return false;
  size_t start = static_cast<size_t>(used) + 1;  // one white space after the header
  size_t size = static_cast<size_t>(w) * h * 3;
  if (ppm.size() < start + size) return false;
  image->width = w;
  image->height = h;
  image->rgb.assign(ppm.begin() + static_cast<long>(start), ppm.begin() + static_cast<long>(start + size));
  return true;
}

const uint8_t *pixel_at_points(const RgbImage &image, int dpi, double x, double y) {
  // A point is 1/72 inch: at 150 dpi, x = 36 gives pixel column 75. Fractions are cut off. The
  // pointer returned leads into image.rgb and lasts only as long as that buffer.
  int px = static_cast<int>(x * dpi / 72.0), py = static_cast<int>(y * dpi / 72.0);
  px = std::clamp(px, 0, image.width - 1);
  py = std::clamp(py, 0, image.height - 1);
  return image.at(px, py);
}

bool near_colour(const uint8_t *rgb, int r, int g, int b, int tolerance) {
  return std::abs(rgb[0] - r) <= tolerance && std::abs(rgb[1] - g) <= tolerance &&
         std::abs(rgb[2] - b) <= tolerance;
}

std::string pdf_text(const std::string &path) {
  RunResult r = run({"pdftotext", path, "-"});
  return r.status == 0 ? r.out : "";
}

std::string pdf_info(const std::string &path, const std::string &field) {
  RunResult info = run({"pdfinfo", path});
  std::istringstream lines(info.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Comparing with the colon included keeps a field from matching a longer name that starts the
    // same way.
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    size_t start = line.find_first_not_of(' ', field.size() + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "";
}

std::vector<PdfImage> pdf_images(const std::string &path) {
  std::vector<PdfImage> images;
  RunResult list = run({"pdfimages", "-list", path});
  std::istringstream lines(list.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    PdfImage image;
    std::string num, type, comp, bpc;
    // The heading and the dashed line below it fail here because their first word is not a number.
    if (!(fields >> image.page >> num >> type >> image.width >> image.height >> image.color >> comp >> bpc >>
          image.encoding))
      continue;
    images.push_back(image);
  }
  return images;
}

std::vector<std::string> extract_pdf_images(const std::string &path, const std::string &folder) {
  std::vector<std::string> files;
  if (run({"pdfimages", "-j", "-png", path, folder + "/image"}).status != 0) return files;
  // pdfimages numbers its files from 000 whatever their format, so each number is tried as .jpg,
  // then .png, and the first with neither ends the list.
  for (int i = 0;; i++) {
    char stem[32];
    snprintf(stem, sizeof stem, "/image-%03d", i);
    std::string base = folder + stem;
    if (access((base + ".jpg").c_str(), R_OK) == 0) files.push_back(base + ".jpg");
    else if (access((base + ".png").c_str(), R_OK) == 0) files.push_back(base + ".png");
    else break;
  }
  return files;
}

std::vector<std::string> cups_queue_names() {
  ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char *const kNames[] = {"printer-name"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, kNames);
  ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  std::vector<std::string> names;
  // The strings belong to the response, so they are copied into names before it is deleted.
  for (ipp_attribute_t *attr = ippFindAttribute(response, "printer-name", IPP_TAG_NAME); attr;
       attr = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME))
    names.push_back(ippGetString(attr, 0, nullptr));
  ippDelete(response);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testutil
