// One PDF page onto the printer's device context: turned to the paper's
// orientation, rendered at the printer's resolution (or scaled down to the
// printable area when it does not fit) and stretched into place.
#include <mupdf/fitz.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "winprint/page-drawing.h"
#include "winprint/winprint.h"

namespace {

struct PageScale {
  float rotation = 0;
  double zoom = 1;      // device pixels per point
  bool fitted = false;  // scaled to the printable area, else at its own size
};

struct FreeBits {
  void operator()(uint8_t *bits) const { free(bits); }
};
using Bits = std::unique_ptr<uint8_t, FreeBits>;

void logPaper(gdi::HDC dc, const PrinterMeasures &m) {
  log_printf(M_INF, "The job use dpi: %0.2f x %0.2f, paper size: %0.2f x %0.2fpx to print\n",
             m.dpiX, m.dpiY, m.horzPx, m.vertPx);
  log_printf(M_INF, "Use Paper size(%0.0fdpi): %d x %dpx\n", m.dpiX, static_cast<int>(m.horzPx),
             static_cast<int>(m.vertPx));
  gdi::SIZE logical = printableAreaInLogicalUnits(dc, m);
  log_printf(M_INF, "Use Paper size(96dpi): %d x %dpx\n", logical.cx, logical.cy);
  log_printf(M_INF, "Use Paper size(72dpi): %0.0f x %0.0fpx\n", logical.cx * 0.75,
             logical.cy * 0.75);
}

// Turns the page when its orientation and the paper's differ, then picks
// the zoom: down to the printable area when the page does not fit, else
// the printer's resolution / 100.
PageScale choosePageScale(const PrinterMeasures &m, int pw, int ph) {
  PageScale scale;
  log_printf(M_INF, "Let's Try to Auto Rotation\n");
  if ((m.paperW72 > m.paperH72 && pw < ph) || (m.paperW72 < m.paperH72 && pw > ph)) {
    log_printf(M_INF,
               "Need +90 Rotation, Because real Paper size(%0.2f x %0.2f) != PDF Page Size(%d x "
               "%d) rotation\n",
               m.paperW72, m.paperH72, pw, ph);
    scale.rotation = 90;
    std::swap(pw, ph);
  }
  if (pw > m.paperW72 || ph > m.paperH72) {
    log_printf(M_INF,
               "Need Zoom PDF small(PDF page is bigger), paper(%0.2f x %0.2f) < cPDFSize(%d, %d)\n",
               m.paperW72, m.paperH72, pw, ph);
    scale.zoom = std::min(m.horzPx / pw, m.vertPx / ph);
    scale.fitted = true;
  } else {
    log_printf(M_INF,
               "Need Zoom PDF larger(PDF page is smaller), use printer DPI (%0.0fdpi) to zoom",
               m.dpiX);
    scale.zoom = m.dpiX / 100;
  }
  scale.zoom = std::max(scale.zoom, 0.001);
  log_printf(M_INF, "dpiZoom: %f\n", scale.zoom);
  return scale;
}

// Turns the pixel map's RGB samples into the rows of a 24-bit bitmap in the
// same memory, so the page raster exists only once. The pixel map keeps no
// samples afterwards. Null when the memory cannot be had.
Bits pixmapToBitmap(fz_pixmap *pixmap, bool greyscale, int64_t stride) {
  const int w = pixmap->w, h = pixmap->h;
  const int64_t srcStride = 3 * static_cast<int64_t>(w);
  if (w <= 0 || h <= 0 || pixmap->n != 3 || pixmap->stride != srcStride) {
    log_printf(M_ERROR, "HXDrawPDF2CDC, unexpected pixel map (%d x %d, %d components)\n", w, h,
               pixmap->n);
    return nullptr;
  }
  // MuPDF allocates samples with malloc (the default allocator).
  auto *bits = static_cast<uint8_t *>(realloc(pixmap->samples, stride * h));
  if (!bits) {
    log_printf(M_ERROR, "HXDrawPDF2CDC, out of memory for a %d x %d bitmap\n", w, h);
    return nullptr;
  }
  pixmap->samples = nullptr;
  // Rows move to higher addresses, so going backwards moves every row
  // before anything overwrites it. Each row goes through a small buffer
  // (overlapping moves of a few bytes are slow) and is turned on the way.
  std::vector<uint8_t> line(static_cast<size_t>(srcStride));
  for (int y = h - 1; y >= 0; y--) {
    std::memcpy(line.data(), bits + y * srcStride, line.size());
    uint8_t *row = bits + y * stride;
    const uint8_t *src = line.data();
    if (greyscale) {
      for (int64_t i = 0; i < srcStride; i += 3) {
        int grey = (2126 * src[i] + 7152 * src[i + 1] + 722 * src[i + 2]) / 10000;
        row[i] = row[i + 1] = row[i + 2] = static_cast<uint8_t>(std::min(255, grey));
      }
    } else {
      for (int64_t i = 0; i < srcStride; i += 3) {
        row[i] = src[i + 2];
        row[i + 1] = src[i + 1];
        row[i + 2] = src[i];
      }
    }
    std::fill(row + srcStride, row + stride, 0);
  }
  return Bits(bits);
}

struct Dest {
  double x = 0, y = 0, w = 0, h = 0;
};

// Where the W x H bitmap goes, in logical units: at the page's own size or
// fitted, centred, and cut at the printable area's right and bottom.
Dest placePage(const PrinterMeasures &m, const PageScale &scale, int w, int h) {
  Dest d;
  if (!scale.fitted) {
    d.w = w / scale.zoom / 72 * 96;
    d.h = h / scale.zoom / 72 * 96;
    d.x = (m.paperW96 - d.w) * 0.5;
    d.y = (m.paperH96 - d.h) * 0.5;
  } else if (m.paperW96 / w > m.paperH96 / h) {
    d.h = m.paperH96;
    d.w = w * m.paperH96 / h;
    d.x = (m.paperW96 - d.w) * 0.5;
  } else {
    d.w = m.paperW96;
    d.h = h * m.paperW96 / w;
    d.y = (m.paperH96 - d.h) * 0.5;
  }
  d.w = std::min(m.paperW96, d.w + d.x) - d.x;
  d.h = std::min(m.paperH96, d.h + d.y) - d.y;
  log_printf(M_INF, "Dest[96dpi](%f, %f, %f, %f)\n", d.x, d.y, d.w, d.h);
  return d;
}

void drawBitmap(gdi::HDC dc, const Dest &d, const uint8_t *bits, const gdi::BITMAPINFO &info, int w,
                int h) {
  int x = static_cast<int>(std::lround(d.x)), y = static_cast<int>(std::lround(d.y));
  int dw = static_cast<int>(std::lround(d.w)), dh = static_cast<int>(std::lround(d.h));
  log_printf(M_INF,
             "Write to Printer, StretchDIBits: Dst[96dpi](%d, %d, %d, %d), Src(%d, %d), Bmp(%d, "
             "%d)\n",
             x, y, dw, dh, w, h, w, h);
  gdi::set_stretch_blt_mode(dc, gdi::COLORONCOLOR);
  if (gdi::stretch_dibits(dc, x, y, dw, dh, 0, 0, w, h, bits, &info, gdi::DIB_RGB_COLORS,
                          gdi::SRCCOPY) == 0)
    log_printf(M_ERROR, "HXDrawPDF2CDC, StretchDIBits failed\n");
}

}  // namespace

void HXDrawPDF2CDC(gdi::HDC dc, const std::string &path, int page, bool greyscale) {
  if (!dc) {
    log_printf(M_ERROR, "HXDrawPDF2CDC, pCDCA == NULL\n");
    return;
  }
  PdfPageBox box;
  if (!getPdfDocPageBox(path, page, 100, 0, "", &box)) {
    log_printf(M_ERROR, "HXDrawPDF2CDC, no size for page %d of %s\n", page, path.c_str());
    return;
  }
  int pw = static_cast<int>(std::fabs(box.x1 - box.x0));
  int ph = static_cast<int>(std::fabs(box.y1 - box.y0));
  log_printf(M_INF, "PDF Page Size[Page_%d][72dpi]: %d x %d\n", page, pw, ph);

  PrinterMeasures m = readPrinterMeasures(dc);
  logPaper(dc, m);
  PageScale scale = choosePageScale(m, pw, ph);

  fz_pixmap *pixmap =
      renderPdfDocPage(path, page, static_cast<float>(scale.zoom * 100), scale.rotation, "");
  if (!pixmap) {
    log_printf(M_ERROR, "HXDrawPDF2CDC, page %d of %s not rendered\n", page, path.c_str());
    return;
  }
  const int w = pixmap->w, h = pixmap->h;
  int64_t stride = 0;
  gdi::BITMAPINFO info = bitmapHeader24(w, h, &stride);
  Bits bits = pixmapToBitmap(pixmap, greyscale, stride);
  dropPixmap(pixmap);
  if (!bits) return;
  log_printf(M_INF, "PDF to BMP[%0.0fdpi](%d x %d)\n", m.dpiX, w, h);

  drawBitmap(dc, placePage(m, scale, w, h), bits.get(), info, w, h);
}
