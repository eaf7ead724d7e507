// The resolution, paper and printable area of a printing device context.
#include <cmath>

#include "platform/print-dc-private.h"

namespace gdi {
namespace {

using spooler::detail::MediaSize;
using spooler::detail::QueueDescription;

constexpr int kDefaultDpi = 600;
// When neither the device mode nor the queue names a paper: A4.
constexpr int kFallbackWidth = 21000;
constexpr int kFallbackLength = 29700;

int pixels(int hundredths_of_mm, int dpi) {
  return static_cast<int>(std::lround(hundredths_of_mm * static_cast<double>(dpi) / 2540.0));
}

void set_resolution(const DEVMODEW &mode, const QueueDescription &queue, Measures *m) {
  if (mode.dmPrintQuality > 0) {
    m->dpi_x = mode.dmPrintQuality;
    m->dpi_y = mode.dmYResolution > 0 ? mode.dmYResolution : mode.dmPrintQuality;
  } else if (queue.resolution_x > 0) {
    m->dpi_x = queue.resolution_x;
    m->dpi_y = queue.resolution_y > 0 ? queue.resolution_y : queue.resolution_x;
  } else {
    m->dpi_x = m->dpi_y = kDefaultDpi;
  }
}

// The paper in hundredths of a millimetre: the device mode's size, else its
// paper number, else the queue's default paper.
void set_paper(const DEVMODEW &mode, const QueueDescription &queue, Measures *m) {
  if (mode.dmPaperWidth > 0 && mode.dmPaperLength > 0) {
    m->paper_width = mode.dmPaperWidth * 10;
    m->paper_length = mode.dmPaperLength * 10;
  } else if (!spooler::detail::size_of_paper(mode.dmPaperSize, &m->paper_width, &m->paper_length)) {
    m->paper_width = queue.media_default ? queue.media_default->width : kFallbackWidth;
    m->paper_length = queue.media_default ? queue.media_default->length : kFallbackLength;
  }
}

}  // namespace

Measures measures_of(const DEVMODEW &mode, const QueueDescription &queue) {
  Measures m;
  set_resolution(mode, queue, &m);
  set_paper(mode, queue, &m);
  m.landscape = mode.dmOrientation == DMORIENT_LANDSCAPE;

  MediaSize media = spooler::detail::margins_for(queue, m.paper_width, m.paper_length);
  int width = m.paper_width;
  int length = m.paper_length;
  int left = media.left, right = media.right, top = media.top, bottom = media.bottom;
  if (m.landscape) {
    // The page turned a quarter counter-clockwise onto the sheet: its top
    // edge lies along the sheet's left edge.
    std::swap(width, length);
    int old_left = left;
    left = bottom;
    bottom = right;
    right = top;
    top = old_left;
  }
  m.physical_width = pixels(width, m.dpi_x);
  m.physical_height = pixels(length, m.dpi_y);
  m.offset_x = pixels(left, m.dpi_x);
  m.offset_y = pixels(top, m.dpi_y);
  m.horz = m.physical_width - m.offset_x - pixels(right, m.dpi_x);
  m.vert = m.physical_height - m.offset_y - pixels(bottom, m.dpi_y);
  if (m.horz <= 0 || m.vert <= 0) {
    // Margins that leave nothing to print on are not margins.
    m.offset_x = m.offset_y = 0;
    m.horz = m.physical_width;
    m.vert = m.physical_height;
  }
  return m;
}

}  // namespace gdi
