// Deciding the print ticket: each thing the job asks, made one of the
// queue's own values.
#include "print/print-ticket.h"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "print/job-ticket.h"

namespace {

using cups_queues::QueueDescription;
using cups_queues::QueueMedia;

// When the queue describes no paper at all: A4.
constexpr int kFallbackWidth = 21000;
constexpr int kFallbackLength = 29700;

bool has(const std::vector<std::string> &list, const std::string &value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The queue's paper of that size (either way round), or null.
const QueueMedia *paperOfSize(const QueueDescription &queue, int width, int length) {
  for (const QueueMedia &media : queue.media) {
    if (cups_queues::same_paper(width, length, media.width, media.length) ||
        cups_queues::same_paper(length, width, media.width, media.length))
      return &media;
  }
  return nullptr;
}

// A paper the queue did not describe: the size asked, named as PWG names
// it, with the default paper's margins when it is the same size.
QueueMedia paperAsAsked(const QueueDescription &queue, int width, int length) {
  QueueMedia media;
  if (queue.media_default &&
      cups_queues::same_paper(width, length, queue.media_default->width, queue.media_default->length))
    media = *queue.media_default;
  media.width = std::min(width, length);
  media.length = std::max(width, length);
  pwg_media_t *pwg = pwgMediaForSize(media.width, media.length);
  media.name = pwg != nullptr ? pwg->pwg : "";
  return media;
}

QueueMedia defaultPaper(const QueueDescription &queue, bool image) {
  log_printf(image ? M_INF : M_ERROR, "Job use system default paper size.\n");
  if (queue.media_default) return *queue.media_default;
  if (!queue.media.empty()) return queue.media.front();
  return paperAsAsked(queue, kFallbackWidth, kFallbackLength);
}

// The size first, then the name; the queue's default paper when neither
// is one the queue has. A queue that lists no paper takes what is asked.
QueueMedia decidePaper(ipp_t *attributes, const QueueDescription &queue, bool image) {
  const JobMedia asked = jobMedia(attributes);
  int width = asked.width, length = asked.length;
  if (width > 0 && length > 0) {
    if (const QueueMedia *media = paperOfSize(queue, width, length)) return *media;
    if (queue.media.empty()) return paperAsAsked(queue, width, length);
    log_printf(M_ERROR, "The queue has no paper of %d x %d (1/100 mm)\n", width, length);
  }
  if (paperSizeOfName(asked.name, &width, &length)) {
    if (const QueueMedia *media = paperOfSize(queue, width, length)) return *media;
    if (queue.media.empty()) return paperAsAsked(queue, width, length);
    log_printf(M_ERROR, "The queue has no paper \"%s\"\n", asked.name.c_str());
  } else if (!asked.name.empty()) {
    log_printf(M_ERROR, "Unknown paper \"%s\"\n", asked.name.c_str());
  }
  return defaultPaper(queue, image);
}

std::string decideSides(ipp_t *attributes, const QueueDescription &queue) {
  std::string sides = jobSides(attributes);
  if (queue.sides.empty() || has(queue.sides, sides)) return sides;
  log_printf(M_ERROR, "The queue does not print %s; it prints one-sided\n", sides.c_str());
  return has(queue.sides, "one-sided") ? "one-sided" : "";
}

// The colour mode asked (colour when the job does not say), or the
// nearest the queue has: a queue without colour prints monochrome.
std::string decideColorMode(ipp_t *attributes, const QueueDescription &queue) {
  std::string asked = jobColorMode(attributes);
  if (asked.empty()) asked = "color";
  if (queue.color_modes.empty()) return asked == "color" && !queue.color ? "monochrome" : asked;
  if (has(queue.color_modes, asked)) return asked;
  static const char *const kMonochrome[] = {"monochrome", "process-monochrome", "auto-monochrome"};
  for (const char *mode : kMonochrome) {
    if (has(queue.color_modes, mode)) {
      if (asked == "color") log_printf(M_ERROR, "The queue prints in monochrome only\n");
      return mode;
    }
  }
  log_printf(M_ERROR, "The queue has no print-color-mode \"%s\"\n", asked.c_str());
  return "";
}

// The value of `supported` nearest to `asked` (the lower one of two as
// near); `asked` when the list is empty.
int nearestQuality(int asked, const std::vector<int> &supported) {
  if (supported.empty()) return asked;
  int best = supported.front();
  for (int value : supported) {
    if (std::abs(value - asked) < std::abs(best - asked) ||
        (std::abs(value - asked) == std::abs(best - asked) && value < best))
      best = value;
  }
  return best;
}

// The resolution a quality stands for, when the job names none.
int qualityDpi(int quality) {
  switch (quality) {
    case IPP_QUALITY_HIGH: return 1200;
    case IPP_QUALITY_NORMAL: return 600;
    default: return 300;
  }
}

void decideResolution(ipp_t *attributes, const QueueDescription &queue, bool image, PrintTicket *ticket) {
  JobResolution asked = jobResolution(attributes);
  int x = asked.x, y = asked.y;
  if (asked.unit == IPP_RES_PER_CM) {
    x = static_cast<int>(std::lround(x * 2.54));
    y = static_cast<int>(std::lround(y * 2.54));
  }
  if (asked.unit == 0 || x <= 0 || y <= 0) {
    x = y = qualityDpi(jobPrintQuality(attributes));
    log_printf(image ? M_INF : M_ERROR, "Job use default quality -> resolution: %d x %d dpi\n", x, y);
  }
  if (queue.resolutions.empty()) return;  // the queue takes none
  const cups_queues::QueueResolution *best = &queue.resolutions.front();
  for (const cups_queues::QueueResolution &r : queue.resolutions) {
    if (std::abs(r.x - x) + std::abs(r.y - y) < std::abs(best->x - x) + std::abs(best->y - y)) best = &r;
  }
  if (best->x != x || best->y != y)
    log_printf(M_ERROR, "The queue has no resolution of %d x %d dpi; it prints at %d x %d dpi\n", x, y,
               best->x, best->y);
  ticket->resolutionX = best->x;
  ticket->resolutionY = best->y;
}

int decideCopies(ipp_t *attributes, const QueueDescription &queue) {
  int copies = std::max(1, jobCopies(attributes));
  if (queue.copies_max > 0 && copies > queue.copies_max) {
    log_printf(M_ERROR, "The queue prints at most %d copies\n", queue.copies_max);
    copies = queue.copies_max;
  }
  return copies;
}

}  // namespace

PrintTicket decidePrintTicket(ipp_t *attributes, const QueueDescription &queue, bool image) {
  PrintTicket ticket;
  ticket.copies = decideCopies(attributes, queue);
  ticket.sides = decideSides(attributes, queue);
  ticket.media = decidePaper(attributes, queue, image);
  std::string source = jobPaperSource(attributes, queue.media_sources);
  // "auto" goes only to a queue that names it; others choose by themselves.
  if (source != "auto" || has(queue.media_sources, "auto")) ticket.mediaSource = source;
  ticket.colorMode = decideColorMode(attributes, queue);
  if (!queue.qualities.empty()) ticket.quality = nearestQuality(jobPrintQuality(attributes), queue.qualities);
  decideResolution(attributes, queue, image, &ticket);
  log_printf(M_INF, "Job use paper: %dx%d, %s\n", ticket.media.width / 10, ticket.media.length / 10,
             ticket.media.name.c_str());
  return ticket;
}

ipp_t *printTicketAttributes(const PrintTicket &ticket) {
  ipp_t *attrs = ippNew();
  ippAddInteger(attrs, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", ticket.copies);
  if (!ticket.sides.empty())
    ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, ticket.sides.c_str());
  if (!ticket.media.name.empty())
    ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, ticket.media.name.c_str());
  // The size and the source also go in media-col, where CUPS looks to pick
  // the queue's paper and tray.
  ipp_t *col = ippNew();
  ipp_t *size = ippNew();
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", ticket.media.width);
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", ticket.media.length);
  ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
  ippDelete(size);
  if (!ticket.mediaSource.empty()) {
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, ticket.mediaSource.c_str());
    ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media-source", nullptr, ticket.mediaSource.c_str());
  }
  ippAddCollection(attrs, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
  if (!ticket.colorMode.empty())
    ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, ticket.colorMode.c_str());
  if (ticket.quality != 0)
    ippAddInteger(attrs, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", ticket.quality);
  if (ticket.resolutionX > 0)
    ippAddResolution(attrs, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, ticket.resolutionX,
                     ticket.resolutionY);
  return attrs;
}

print_layout::Sheet sheetOf(const PrintTicket &ticket) {
  auto points = [](int hundredths) { return hundredths * 72.0 / 2540.0; };
  const QueueMedia &m = ticket.media;
  print_layout::Sheet sheet;
  sheet.width = points(m.width);
  sheet.height = points(m.length);
  sheet.left = points(m.left);
  sheet.right = points(m.right);
  sheet.top = points(m.top);
  sheet.bottom = points(m.bottom);
  return sheet;
}
