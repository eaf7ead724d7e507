// An image file onto the printer's device context as one page: turned to
// the paper's orientation, fitted to the printable area and centred.
#include <string>
#include <utility>

#include "diagnostics/diagnostics.h"
#include "platform/image-loader.h"
#include "winprint/page-drawing.h"
#include "winprint/winprint.h"

namespace {

void logPrinter(gdi::HDC dc, const PrinterMeasures &m) {
  log_printf(M_INF, "Printer dpi: %0.2f x %0.2f, paper: %0.2f x %0.2f\n", m.dpiX, m.dpiY, m.horzPx,
             m.vertPx);
  const int horz = static_cast<int>(m.horzPx), vert = static_cast<int>(m.vertPx);
  log_printf(M_INF, "mediaRect1(%0.2fdpi): %d x %d\n", m.dpiX, horz, vert);
  gdi::SIZE logical = printableAreaInLogicalUnits(dc, m);
  log_printf(M_INF, "mediaRect2(96dpi): %d x %d\n", logical.cx, logical.cy);
  // 72 / 96 = 0.75 turns logical units into points: 800 units are 600 points.
  log_printf(M_INF, "mediaRect3(72dpi): %0.0f x %0.0f\n", logical.cx * 0.75, logical.cy * 0.75);

  int left = gdi::get_device_caps(dc, gdi::PHYSICALOFFSETX);
  int top = gdi::get_device_caps(dc, gdi::PHYSICALOFFSETY);
  int width = gdi::get_device_caps(dc, gdi::PHYSICALWIDTH);
  int height = gdi::get_device_caps(dc, gdi::PHYSICALHEIGHT);
  // The right and bottom margins are what the physical sheet has left after the printable area and
  // the left or top offset.
  log_printf(M_INF,
             "Media 0dpi(left, top, right, bottom): %d, %d, %d, %d, (pWidth, pHeight): %d, %d\n",
             left, top, width - horz - left, height - vert - top, width, height);
  gdi::RECT clip;
  gdi::get_clip_box(dc, &clip);
  log_printf(M_INF, "GetClipBox 96dpi(left, top, right, bottom): %d, %d, %d, %d\n", clip.left,
             clip.top, clip.right - clip.left, clip.bottom - clip.top);
}

struct Dest {
  double x = 0, y = 0, w = 0, h = 0;
};

// Fitted to the printable area (logical units) and centred.
Dest placeImage(const PrinterMeasures &m, int w, int h) {
  Dest d;
  // The side with the smaller ratio limits the size. Paper of 800 x 1000 and an image of 400 x 400
  // give ratios 2 and 2.5, so the width fills: 800 x 800, placed at x = 0, y = 100.
  if (m.paperW96 / w > m.paperH96 / h) {
    d.h = m.paperH96;
    d.w = w * m.paperH96 / h;
  } else {
    d.w = m.paperW96;
    d.h = h * m.paperW96 / w;
  }
  d.x = (m.paperW96 - d.w) * 0.5;
  d.y = (m.paperH96 - d.h) * 0.5;
  return d;
}

// Puts the image into a bitmap of a memory context and stretches it onto
// the page. The loaded image is released once it is copied.
bool drawImage(gdi::HDC dc, image_loader::Bitmap *image, bool turn, bool greyscale, const Dest &d) {
  // The size after turning, which must match the rows and columns copyImagePixels writes. It is
  // taken now because the image is emptied before the stretch.
  const int w = turn ? image->height : image->width;
  const int h = turn ? image->width : image->height;
  gdi::HDC memory = gdi::create_compatible_dc(dc);
  if (!memory) {
    log_printf(M_ERROR, "HXDrawImage2CDC, no memory device context\n");
    return false;
  }
  int64_t stride = 0;
  gdi::BITMAPINFO info = bitmapHeader24(w, h, &stride);
  auto *bits = static_cast<uint8_t *>(gdi::create_dib_section(memory, &info));
  if (!bits) {
    log_printf(M_ERROR, "HXDrawImage2CDC, no bitmap of %d x %d\n", w, h);
    gdi::delete_dc(memory);
    return false;
  }
  copyImagePixels(*image, turn, greyscale, bits, stride);
  *image = image_loader::Bitmap();

  // This mode drops surplus rows and columns when shrinking instead of merging their colours.
  gdi::set_stretch_blt_mode(dc, gdi::COLORONCOLOR);
  // The destination is in logical units, so the context must already map one unit to 1/96 inch, as
  // setUpMapping in print-job.cc does. The casts cut off fractions, which keeps the picture inside
  // the printable area.
  bool drawn =
      gdi::stretch_blt(dc, static_cast<int>(d.x), static_cast<int>(d.y), static_cast<int>(d.w),
                       static_cast<int>(d.h), memory, 0, 0, w, h, gdi::SRCCOPY);
  if (!drawn) log_printf(M_ERROR, "HXDrawImage2CDC, StretchBlt failed\n");
  // The memory context is the source of the stretch, so it can go only after it.
  gdi::delete_dc(memory);
  return drawn;
}

}  // namespace

// Draws within a page the caller has already started. The file is loaded before anything is drawn,
// and on false printImageFile aborts the document instead of ending it.
bool HXDrawImage2CDC(gdi::HDC dc, const std::string &path, bool greyscale) {
  if (!dc) {
    log_printf(M_ERROR, "HXDrawPDF2CDC, pCDCA == NULL\n");
    return false;
  }
  image_loader::Bitmap image;
  std::string error;
  if (!image_loader::load(path, &image, &error)) {
    log_printf(M_ERROR, "Failed to load image!\n");
    log_printf(M_ERROR, "HXDrawImage2CDC, %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  int w = image.width, h = image.height;
  log_printf(M_INF, "bmp(72dpi): %d, %d\n", w, h);
  log_printf(M_INF, "cPDFSize(%d, %d)\n", w, h);

  PrinterMeasures m = readPrinterMeasures(dc);
  logPrinter(dc, m);

  // Both comparisons are strict, so a square image or square paper leaves the image unturned.
  // Paper of 595 x 842 points with an image of 1200 x 800 is turned, and is then fitted as 800 x
  // 1200.
  bool turn = (m.paperW72 > m.paperH72 && h > w) || (m.paperW72 < m.paperH72 && w > h);
  if (turn) {
    // Only the size used for fitting is swapped here; the pixels are still unturned. drawImage
    // works out the same swap from the turn flag, so both must get the same decision.
    std::swap(w, h);
    log_printf(M_INF, "Need Auto Rotate, paper(%0.2f x %0.2f) != cPDFSize(%d, %d)\n", m.paperW72,
               m.paperH72, w, h);
  }
  log_printf(M_INF, "drawMode: %d\n", 6);
  return drawImage(dc, &image, turn, greyscale, placeImage(m, w, h));
}
