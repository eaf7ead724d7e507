/*
 * Reads the printer's measures from its device context and builds the bitmap header that the PDF
 * and image drawing share.
 */
#include "winprint/page-drawing.h"

PrinterMeasures readPrinterMeasures(gdi::HDC dc) {
  PrinterMeasures m;
  m.dpiX = gdi::get_device_caps(dc, gdi::LOGPIXELSX);
  m.dpiY = gdi::get_device_caps(dc, gdi::LOGPIXELSY);
  m.horzPx = gdi::get_device_caps(dc, gdi::HORZRES);
  m.vertPx = gdi::get_device_caps(dc, gdi::VERTRES);
  // Without a resolution the paper sizes stay 0, which avoids dividing by zero. At 600 dpi, 4800
  // pixels become 576 points and 768 logical units.
  if (m.dpiX > 0 && m.dpiY > 0) {
    m.paperW72 = m.horzPx * 72 / m.dpiX;
    m.paperH72 = m.vertPx * 72 / m.dpiY;
    m.paperW96 = m.horzPx * 96 / m.dpiX;
    m.paperH96 = m.vertPx * 96 / m.dpiY;
  }
  return m;
}

gdi::SIZE printableAreaInLogicalUnits(gdi::HDC dc, const PrinterMeasures &measures) {
  gdi::POINT corners[2] = {
      {0, 0}, {static_cast<int32_t>(measures.horzPx), static_cast<int32_t>(measures.vertPx)}};
  // The result follows the context's current mapping, so it changes once setUpMapping has run.
  gdi::dp_to_lp(dc, corners, 2);
  return gdi::SIZE{corners[1].x - corners[0].x, corners[1].y - corners[0].y};
}

// The row size is rounded up to a multiple of 4: width 5 needs 15 bytes and gets 16.
gdi::BITMAPINFO bitmapHeader24(int width, int height, int64_t *stride) {
  *stride = (3 * static_cast<int64_t>(width) + 3) & ~int64_t{3};
  gdi::BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  // A negative height marks the rows as running from top to bottom.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = gdi::BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<uint32_t>(*stride * height);
  return info;
}
