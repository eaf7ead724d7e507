// A queue's device mode, made from its IPP defaults, and the Windows paper
// numbers of the common paper sizes.
#include <algorithm>
#include <cstdlib>

#include "platform/spooler-private.h"
#include "platform/spooler.h"

namespace spooler::detail {
namespace {

// Portrait sizes in hundredths of a millimetre.
struct Paper {
  int number;
  int width;
  int length;
};

// Widths are smaller than lengths throughout, which paper_of_size relies on, and no two entries
// are close enough for one size to match both.
constexpr Paper kPapers[] = {
    {1, 21590, 27940},   // Letter
    {5, 21590, 35560},   // Legal
    {3, 27940, 43180},   // Tabloid
    {7, 18415, 26670},   // Executive
    {8, 29700, 42000},   // A3
    {9, 21000, 29700},   // A4
    {11, 14800, 21000},  // A5
    {12, 25700, 36400},  // B4 (JIS)
    {13, 18200, 25700},  // B5 (JIS)
    {70, 10500, 14800},  // A6
};

// Sizes within a millimetre are the same paper: queues describe paper in
// whole points (A4 is 595 x 842 pt, 209.9 x 297.0 mm).
constexpr int kTolerance = 100;

bool same_size(int width, int length, int other_width, int other_length) {
  return std::abs(width - other_width) <= kTolerance &&
         std::abs(length - other_length) <= kTolerance;
}

// Hundredths to tenths of a millimetre, halves rounded up: 18415 gives 1842.
int16_t tenths(int hundredths) { return static_cast<int16_t>((hundredths + 5) / 10); }

void set_paper(const QueueDescription &queue, DEVMODEW *mode) {
  // Without a default paper the DM_PAPER bits stay clear.
  if (!queue.media_default) return;
  const MediaSize &media = *queue.media_default;
  int number = paper_of_size(media.width, media.length);
  int width = media.width;
  int length = media.length;
  if (number != 0) {
    size_of_paper(number, &width, &length);
    // The table gives portrait sizes, so a default that lies sideways is turned back: 29704 x
    // 20990 finds number 9, becomes 29700 x 21000 and is stored as 2970 x 2100.
    if (media.width > media.length) std::swap(width, length);
  }
  mode->dmPaperSize = static_cast<int16_t>(number != 0 ? number : DMPAPER_USER);
  mode->dmPaperWidth = tenths(width);
  mode->dmPaperLength = tenths(length);
  mode->dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
}

void set_quality(const QueueDescription &queue, DEVMODEW *mode) {
  if (queue.resolution_x > 0) {
    mode->dmPrintQuality = static_cast<int16_t>(std::min(queue.resolution_x, 32767));
    // A 0 here is harmless to the readers: measures_of and add_job_attributes then use the
    // horizontal resolution for both axes.
    mode->dmYResolution = static_cast<int16_t>(std::min(queue.resolution_y, 32767));
    mode->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
    return;
  }
  // With no resolution known, the quality is kept as a DMRES_ value. These are negative, so
  // measures_of does not take them for dpi and uses its default, while quality_of maps them back
  // to the same IPP quality.
  switch (queue.quality_default) {
    case IPP_QUALITY_DRAFT:
      mode->dmPrintQuality = DMRES_DRAFT;
      break;
    case IPP_QUALITY_NORMAL:
      mode->dmPrintQuality = DMRES_MEDIUM;
      break;
    case IPP_QUALITY_HIGH:
      mode->dmPrintQuality = DMRES_HIGH;
      break;
    default:
      return;
  }
  mode->dmFields |= DM_PRINTQUALITY;
}

bool monochrome_mode(const std::string &mode) {
  return mode == "monochrome" || mode == "process-monochrome" || mode == "bi-level" ||
         mode == "process-bi-level";
}

int16_t duplex_of(const std::string &sides) {
  if (sides == "two-sided-long-edge") return DMDUP_VERTICAL;
  if (sides == "two-sided-short-edge") return DMDUP_HORIZONTAL;
  return DMDUP_SIMPLEX;
}

int16_t default_bin(const QueueDescription &queue) {
  const std::vector<std::string> &sources = queue.media_sources;
  std::vector<uint16_t> bins = bins_of_sources(sources);
  for (size_t i = 0; i < sources.size(); i++) {
    // bins runs parallel to sources, so the index of the matching name is also the index of its
    // bin number.
    if (sources[i] == queue.media_source_default) return static_cast<int16_t>(bins[i]);
  }
  return DMBIN_AUTO;
}

}  // namespace

int paper_of_size(int width, int length) {
  // Turned to portrait like the table, so A4 given as 29700 x 21000 is still number 9.
  if (width > length) std::swap(width, length);
  for (const Paper &paper : kPapers) {
    if (same_size(width, length, paper.width, paper.length)) return paper.number;
  }
  return 0;
}

// On an unknown number the outputs are left untouched, and the caller must supply a size itself.
bool size_of_paper(int number, int *width, int *length) {
  for (const Paper &paper : kPapers) {
    if (paper.number == number) {
      *width = paper.width;
      *length = paper.length;
      return true;
    }
  }
  return false;
}

MediaSize margins_for(const QueueDescription &queue, int width, int length) {
  MediaSize found;
  const MediaSize *source = nullptr;
  for (const MediaSize &entry : queue.media_database) {
    // Compared without turning, so the caller passes the paper in the same orientation as the
    // database entries; the first match wins.
    if (same_size(width, length, entry.width, entry.length)) {
      source = &entry;
      break;
    }
  }
  // A paper the database lacks borrows the margins of the default paper.
  if (source == nullptr && queue.media_default) source = &*queue.media_default;
  if (source != nullptr) found = *source;
  // Only the margins come from the entry: the size asked for replaces the entry's, which may
  // differ by up to a millimetre or be another paper altogether.
  found.width = width;
  found.length = length;
  return found;
}

DEVMODEW device_mode_of(const QueueDescription &queue) {
  DEVMODEW mode;
  mode.dmDeviceName = queue.name;
  // A plain assignment, so it must come before the helpers below, which add their bits.
  // add_job_attributes sends copies, sides, source, colour and quality only where the bit is set.
  mode.dmFields = DM_ORIENTATION | DM_COPIES;
  mode.dmOrientation = queue.orientation_default == IPP_ORIENT_LANDSCAPE ||
                               queue.orientation_default == IPP_ORIENT_REVERSE_LANDSCAPE
                           ? DMORIENT_LANDSCAPE
                           : DMORIENT_PORTRAIT;
  mode.dmCopies = static_cast<int16_t>(std::min(queue.copies_default, 32767));
  set_paper(queue, &mode);
  set_quality(queue, &mode);
  if (queue.color) {
    mode.dmColor = monochrome_mode(queue.color_mode_default) ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
    mode.dmFields |= DM_COLOR;
  } else {
    // DM_COLOR stays clear, so a queue without colour gets no print-color-mode attribute from this
    // mode.
    mode.dmColor = DMCOLOR_MONOCHROME;
  }
  if (two_sided(queue)) {
    mode.dmDuplex = duplex_of(queue.sides_default);
    mode.dmFields |= DM_DUPLEX;
  }
  if (!queue.media_sources.empty()) {
    mode.dmDefaultSource = default_bin(queue);
    mode.dmFields |= DM_DEFAULTSOURCE;
  }
  return mode;
}

}  // namespace spooler::detail
