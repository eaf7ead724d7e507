// The two owner callbacks that print a received document on a PC printer:
// a PDF page by page, an image as one page. Each call has its own device
// mode, device context and spooler document.
#include <unistd.h>

#include "diagnostics/diagnostics.h"
#include "host/printer-host.h"
#include "platform/paths.h"
#include "winprint/page-drawing.h"
#include "winprint/print-settings.h"
#include "winprint/winprint.h"

namespace {

// The file name part of a path: after the last backslash, else after the
// last slash, else the whole path.
std::string fileNamePart(const std::string &path) {
  size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos) cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The document name as the spooler keeps it: text the system's character
// set cannot hold (here, bytes that are not UTF-8) becomes '?'.
std::string documentName(const std::string &name) {
  std::string native;
  if (utf8_to_wide(name.c_str(), &native)) return name;
  std::string replaced = name;
  for (char &c : replaced) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return replaced;
}

void logPrintableArea(gdi::HDC dc, bool image) {
  PrinterMeasures measures = readPrinterMeasures(dc);
  int dpiX = static_cast<int>(measures.dpiX);
  int w = static_cast<int>(measures.horzPx), h = static_cast<int>(measures.vertPx);
  gdi::SIZE lu = printableAreaInLogicalUnits(dc, measures);
  if (image) {
    log_printf(M_INF, "mediaRect1(%ddpi): %d x %d\n", dpiX, w, h);
    log_printf(M_INF, "mediaRect2(96dpi): %d x %d\n", lu.cx, lu.cy);
    log_printf(M_INF, "mediaRect3(72dpi): %0.0f x %0.0f\n", lu.cx * 0.75, lu.cy * 0.75);
  } else {
    log_printf(M_INF, "Get Paper size(%ddpi): %d x %d\n", dpiX, w, h);
    log_printf(M_INF, "Get Paper size(96dpi): %d x %d\n", lu.cx, lu.cy);
    log_printf(M_INF, "Get Paper size(72dpi): %0.0f x %0.0f\n", lu.cx * 0.75, lu.cy * 0.75);
  }
}

void logOptions(gdi::HDC dc, const DEVMODEW &mode, const PrintJobSettings &job, bool image) {
  log_printf(M_INF, "\n");
  log_printf(M_INF, image ? "<Job Print options>\n" : ">> <Print options>\n");
  log_printf(M_INF, "Copies: %d\n", mode.dmCopies);
  log_printf(M_INF, "Duplex: %d\n", mode.dmDuplex);
  log_printf(M_INF, "Print Quality: %d\n", mode.dmPrintQuality);
  log_printf(M_INF, "Print Resolution: %d x %d dpi\n", gdi::get_device_caps(dc, gdi::LOGPIXELSX),
             gdi::get_device_caps(dc, gdi::LOGPIXELSY));
  log_printf(M_INF, "Paper Name: %s\n", job.paper.name.c_str());
  log_printf(M_INF, "Paper Size ID: %d\n", mode.dmPaperSize);
  log_printf(M_INF, image ? "Paper Printable area: %d x %d points\n" : "Paper Printable area: %d x %d px\n",
             gdi::get_device_caps(dc, gdi::HORZRES), gdi::get_device_caps(dc, gdi::VERTRES));
  log_printf(M_INF, "Paper Width: %d mm\n", mode.dmPaperWidth);
  log_printf(M_INF, "Paper Length: %d mm\n", mode.dmPaperLength);
  log_printf(M_INF, "Color: %d\n", mode.dmColor);
  log_printf(M_INF, image ? "<Job Print options/>\n" : ">> <Print options/>\n");
  log_printf(M_INF, "\n");
  logPrintableArea(dc, image);
  log_printf(M_INF, "\n");
}

// One logical unit becomes 1/96 inch on the paper.
void setUpMapping(gdi::HDC dc) {
  int cx = gdi::get_system_metrics(gdi::SM_CXSCREEN), cy = gdi::get_system_metrics(gdi::SM_CYSCREEN);
  float fx = static_cast<float>(gdi::get_device_caps(dc, gdi::LOGPIXELSX)) / 96.0f;
  float fy = static_cast<float>(gdi::get_device_caps(dc, gdi::LOGPIXELSY)) / 96.0f;
  gdi::set_map_mode(dc, gdi::MM_ANISOTROPIC);
  gdi::set_window_ext(dc, cx, cy);
  gdi::set_viewport_ext(dc, static_cast<int>(static_cast<float>(cx) * fx),
                        static_cast<int>(static_cast<float>(cy) * fy));
  gdi::SIZE viewport;
  gdi::get_viewport_ext(dc, &viewport);
  log_printf(M_INF, "Viewport: %d x %d\n", viewport.cx, viewport.cy);
}

// A printing context for the job, set up as both document kinds need it.
struct PrintSession {
  gdi::HDC dc = nullptr;
  DEVMODEW mode;
  gdi::DOCINFOW doc;
  ~PrintSession() {
    if (dc != nullptr) gdi::delete_dc(dc);
  }
};

// Common set-up; false (logged) when the job cannot be printed at all.
bool setUp(const HXPrinterHost &host, const std::string &printerName, const std::string &path,
           ipp_t *attributes, bool image, PrintSession *session) {
  log_printf(M_INF, image ? "Print Image file on PC....\n" : "Print PDF file on PC....\n");
  // The spooler is asked about the PC printer behind the published one,
  // whose name the user may have changed.
  std::optional<PrinterItem> item = host.findPrinterItem(printerName);
  PrintJobSettings job =
      gatherPrintJobSettings(attributes, item ? item->printerIDName : printerName);
  log_printf(M_INF, "Job use paper: %dx%d, %s\n", job.paper.width, job.paper.height,
             job.paper.name.c_str());
  if (job.resolutionFromQuality)
    log_printf(image ? M_INF : M_ERROR, "Job use default quality -> resolution: %d x %d dpi\n",
               job.resolution.x, job.resolution.y);
  if (!item) {
    log_printf(M_ERROR, "Failed to find PC Printer\n");
    return false;
  }
  std::unique_ptr<DEVNAMES> names;
  std::unique_ptr<DEVMODEW> printerMode;
  if (!GetPrinterDevice(item->printerIDName, &names, &printerMode)) {
    log_printf(M_ERROR, "Failed to locate PC Printer\n");
    return false;
  }
  session->dc = gdi::create_dc(names->driver, names->device, names->output, printerMode.get());
  if (session->dc == nullptr) {
    log_printf(M_ERROR, "Failed to create Printer DC\n");
    return false;
  }
  session->mode = *printerMode;
  applyJobToDevMode(job, image, &session->mode);
  QuerySupportedPaperSources(item->printerIDName);
  applyTrayAndColor(job, &session->mode);
  if (!gdi::reset_dc(session->dc, session->mode) && !image)
    log_printf(M_ERROR, "Failed to set printer options.\n");
  setUpMapping(session->dc);
  session->doc.lpszDocName = (image ? "Image_" : "") + documentName(fileNamePart(path));
  logOptions(session->dc, session->mode, job, image);
  return true;
}

// The document file goes once it is with the spooler; after a failure it
// stays, so nothing the user sent is lost.
int finish(int result, const std::string &path) {
  if (result == 1 && unlink(path.c_str()) != 0)
    log_printf(M_ERROR, "Failed to delete %s after printing\n", path.c_str());
  return result;
}

}  // namespace

int printPdfFile(const HXPrinterHost &host, const std::string &printerName,
                 const std::string &path, ipp_t *attributes) {
  PrintSession session;
  if (!setUp(host, printerName, path, attributes, false, &session)) return 0;
  gdi::HDC dc = session.dc;
  int result = 1;
  log_printf(M_INF, ">> <StartDoc>\n");
  if (gdi::start_doc(dc, session.doc) < 0) {
    log_printf(M_ERROR, ">> The pc printer wouldn't initialize\n");
    result = 0;
  } else {
    log_printf(M_INF, ">> Try to open PDF file: %s\n", path.c_str());
    int pages = countPdfDocPages(path, "");
    log_printf(M_INF, ">> Get PDF Page Count: %d...\n", pages);
    if (pages <= 0) {
      // Nothing to print: no empty document goes to the printer, and the
      // job is not reported as printed.
      log_printf(M_ERROR, ">> Can not open pdf file.\n");
      result = 0;
    }
    bool greyscale = session.mode.dmColor == DMCOLOR_MONOCHROME;
    for (int page = 1; page <= pages; page++) {
      if (gdi::start_page(dc) < 0) {
        log_printf(M_ERROR, ">> The pc printer can't start page.\n");
        gdi::abort_doc(dc);
        result = 0;
        continue;
      }
      log_printf(M_INF, ">> StartPage, PDF Page %d of %d...\n", page, pages);
      HXDrawPDF2CDC(dc, path, page, greyscale);
      gdi::end_page(dc);
    }
    // A page that could not be started has aborted the document already.
    if (pages <= 0) gdi::abort_doc(dc);
    else if (result == 1 && gdi::end_doc(dc) < 0) result = 0;
  }
  log_printf(M_INF, ">> <EndDoc>\n");
  log_printf(M_INF, "\n\n");
  return finish(result, path);
}

int printImageFile(const HXPrinterHost &host, const std::string &printerName,
                   const std::string &path, ipp_t *attributes) {
  PrintSession session;
  if (!setUp(host, printerName, path, attributes, true, &session)) return 0;
  gdi::HDC dc = session.dc;
  int result = 0;
  log_printf(M_INF, "<StartDoc>\n");
  if (gdi::start_doc(dc, session.doc) < 0) {
    log_printf(M_ERROR, ">> PC Printer wouldn't initialize\n");
  } else if (gdi::start_page(dc) < 0) {
    log_printf(M_ERROR, ">> PC Printer Could not start page\n");
    gdi::abort_doc(dc);
  } else {
    log_printf(M_INF, ">> StartPage, only 1 Image...\n");
    bool drawn = HXDrawImage2CDC(dc, path, session.mode.dmColor == DMCOLOR_MONOCHROME);
    gdi::end_page(dc);
    // An image that could not be loaded prints nothing: no empty page.
    if (!drawn) gdi::abort_doc(dc);
    else result = gdi::end_doc(dc) < 0 ? 0 : 1;
  }
  log_printf(M_INF, "<EndDoc>\n");
  log_printf(M_INF, "\n");
  return finish(result, path);
}
