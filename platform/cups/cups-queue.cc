// Reads what printing needs to know of one CUPS queue: its paper sizes
// with their margins, paper sources, sides, colour modes, qualities,
// resolutions and copies; and its supplies, which the server publishes.
#include "platform/cups/cups-queue.h"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/cups/queues-private.h"
#include "platform/cups/queues.h"

namespace cups_queues {
namespace {

using detail::strings_of;

// In hundredths of a millimetre, the unit of PWG sizes and of the IPP media dimensions compared
// here.
constexpr int kSamePaper = 100;  // a millimetre

// An absent attribute, or one that is not a plain integer, reads as 0. For a dimension that makes
// media_of reject the entry; for a margin it means no margin.
int integer_in(ipp_t *collection, const char *name) {
  ipp_attribute_t *attr = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
  return attr != nullptr ? ippGetInteger(attr, 0) : 0;
}

// A media-col value: its size and margins (unnamed); none without a size.
std::optional<QueueMedia> media_of(ipp_t *col) {
  if (col == nullptr) return std::nullopt;
  ipp_attribute_t *size_attr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
  ipp_t *size = size_attr != nullptr ? ippGetCollection(size_attr, 0) : nullptr;
  if (size == nullptr) return std::nullopt;
  QueueMedia media;
  media.width = integer_in(size, "x-dimension");
  media.length = integer_in(size, "y-dimension");
  // Custom sizes whose dimensions are given as ranges also end here, since integer_in finds no
  // plain integer in them and yields 0.
  if (media.width <= 0 || media.length <= 0) return std::nullopt;
  media.left = integer_in(col, "media-left-margin");
  media.right = integer_in(col, "media-right-margin");
  media.top = integer_in(col, "media-top-margin");
  media.bottom = integer_in(col, "media-bottom-margin");
  return media;
}

// The size of a PWG media name; null for a name CUPS does not know.
pwg_media_t *size_of_name(const std::string &name) {
  pwg_media_t *pwg = pwgMediaForPWG(name.c_str());
  return pwg != nullptr && pwg->width > 0 && pwg->length > 0 ? pwg : nullptr;
}

// The name the queue gives a size: one of its media-supported keywords of
// that size, else the PWG name of the size.
std::string name_of_size(int width, int length, const std::vector<std::string> &names) {
  // The first matching keyword wins, so the queue's own order decides between names of the same
  // size. Width and length are compared as given, without turning the sheet.
  for (const std::string &name : names) {
    pwg_media_t *pwg = size_of_name(name);
    if (pwg != nullptr && same_paper(width, length, pwg->width, pwg->length)) return name;
  }
  // The lookup takes the short side first, so a 29700 x 21000 entry gets the name of the 21000 x
  // 29700 sheet while its own width and length stay as they are.
  pwg_media_t *pwg = pwgMediaForSize(std::min(width, length), std::max(width, length));
  return pwg != nullptr ? pwg->pwg : "";
}

// Works in three steps whose order matters: the described sizes, then the default, then the sizes
// known by name only, which borrow the default's margins and are checked against the sizes already
// collected.
void read_media(ipp_t *response, QueueDescription *queue) {
  std::vector<std::string> names =
      strings_of(ippFindAttribute(response, "media-supported", IPP_TAG_ZERO));
  ipp_attribute_t *database =
      ippFindAttribute(response, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
  for (int i = 0, n = database != nullptr ? ippGetCount(database) : 0; i < n; i++) {
    std::optional<QueueMedia> media = media_of(ippGetCollection(database, i));
    // An entry without a usable size is skipped; the others are all kept, so one size may appear
    // several times with different margins.
    if (!media) continue;
    media->name = name_of_size(media->width, media->length, names);
    queue->media.push_back(*media);
  }

  ipp_attribute_t *col = ippFindAttribute(response, "media-col-default", IPP_TAG_BEGIN_COLLECTION);
  if (col != nullptr) queue->media_default = media_of(ippGetCollection(col, 0));
  // media_default can be empty even when media-col-default was sent, because media_of refuses a
  // collection without a size. The plain media-default keyword is tried then, and it gives a name
  // and size but no margins.
  if (queue->media_default) {
    QueueMedia &media = *queue->media_default;
    media.name = name_of_size(media.width, media.length, names);
  } else {
    ipp_attribute_t *name_attr = ippFindAttribute(response, "media-default", IPP_TAG_ZERO);
    const char *name = name_attr != nullptr ? ippGetString(name_attr, 0, nullptr) : nullptr;
    if (pwg_media_t *pwg = name != nullptr ? size_of_name(name) : nullptr) {
      QueueMedia media;
      media.name = name;
      media.width = pwg->width;
      media.length = pwg->length;
      queue->media_default = media;
    }
  }

  // Sizes the queue names without describing them get the default margins.
  for (const std::string &name : names) {
    pwg_media_t *pwg = size_of_name(name);
    if (pwg == nullptr) continue;
    bool known = false;
    // The list grows as this loop runs, so a second name for a size just added is dropped as well.
    for (const QueueMedia &media : queue->media)
      known = known || same_paper(media.width, media.length, pwg->width, pwg->length);
    if (known) continue;
    QueueMedia media;
    // Copies the whole default for the sake of its margins; name, width and length are overwritten
    // below. Without a default the margins stay as QueueMedia starts them.
    if (queue->media_default) media = *queue->media_default;
    media.name = name;
    media.width = pwg->width;
    media.length = pwg->length;
    queue->media.push_back(media);
  }
}

void read_resolutions(ipp_attribute_t *attr, QueueDescription *queue) {
  for (int i = 0, n = attr != nullptr ? ippGetCount(attr) : 0; i < n; i++) {
    ipp_res_t units = IPP_RES_PER_INCH;
    int y = 0;
    int x = ippGetResolution(attr, i, &y, &units);
    // Converts dots per centimetre to dots per inch, rounded: 118 per cm gives 299.72 and so 300.
    if (units == IPP_RES_PER_CM) {
      x = static_cast<int>(std::lround(x * 2.54));
      y = static_cast<int>(std::lround(y * 2.54));
    }
    // A value that could not be read comes back as 0 and is left out.
    if (x > 0 && y > 0) queue->resolutions.push_back({x, y});
  }
}

// Gives the first value only; a missing attribute or one that holds no text gives an empty string.
std::string string_of(ipp_t *response, const char *name) {
  ipp_attribute_t *attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
  const char *value = attr != nullptr ? ippGetString(attr, 0, nullptr) : nullptr;
  return value != nullptr ? value : "";
}

}  // namespace

// Each side may differ by up to and including the tolerance: 21590 x 27940 and 21600 x 27900 are
// the same paper (10 and 40 apart). Orientation counts, so a sheet and its turned twin differ.
bool same_paper(int width, int length, int other_width, int other_length) {
  return std::abs(width - other_width) <= kSamePaper && std::abs(length - other_length) <= kSamePaper;
}

// The marker attributes are parallel lists joined by index, and marker-names sets how many
// supplies there are. Where another list is shorter, the field keeps its initial value: with four
// names and three levels, the fourth supply gets no level.
std::vector<QueueSupply> supplies_of(ipp_t *attributes) {
  std::vector<std::string> names = strings_of(ippFindAttribute(attributes, "marker-names", IPP_TAG_ZERO));
  std::vector<std::string> types = strings_of(ippFindAttribute(attributes, "marker-types", IPP_TAG_ZERO));
  std::vector<std::string> colours = strings_of(ippFindAttribute(attributes, "marker-colors", IPP_TAG_ZERO));
  ipp_attribute_t *levels = ippFindAttribute(attributes, "marker-levels", IPP_TAG_INTEGER);
  std::vector<QueueSupply> supplies;
  for (size_t i = 0; i < names.size(); i++) {
    QueueSupply supply;
    supply.name = names[i];
    if (i < types.size()) supply.type = types[i];
    if (i < colours.size()) supply.colour = colours[i];
    if (levels != nullptr && static_cast<int>(i) < ippGetCount(levels))
      supply.level = ippGetInteger(levels, static_cast<int>(i));
    supplies.push_back(supply);
  }
  return supplies;
}

// Fills a local description and moves it into *queue only at the end, so a failed request leaves
// the caller's object untouched.
bool describe_queue(const std::string &name, QueueDescription *queue, QueueError *error) {
  QueueError ignored;
  if (error == nullptr) error = &ignored;
  // Must name every attribute read below, including those read by read_media and supplies_of; one
  // that is not requested may be missing from the response and would then look unsupported.
  static const char *const kRequested[] = {
      "printer-name",           "printer-make-and-model",     "device-uri",
      "color-supported",        "print-color-mode-supported", "sides-supported",
      "media-source-supported", "media-supported",            "media-col-database",
      "media-col-default",      "media-default",              "copies-supported",
      "printer-resolution-supported", "print-quality-supported", "marker-names",
      "marker-types",           "marker-colors",              "marker-levels"};
  ipp_t *response = detail::queue_attributes(name, kRequested,
                                             sizeof kRequested / sizeof kRequested[0], error);
  if (response == nullptr) return false;

  QueueDescription found;
  found.name = string_of(response, "printer-name");
  if (found.name.empty()) found.name = name;
  found.make_and_model = string_of(response, "printer-make-and-model");
  found.device_uri = string_of(response, "device-uri");
  ipp_attribute_t *color = ippFindAttribute(response, "color-supported", IPP_TAG_BOOLEAN);
  found.color = color != nullptr && ippGetBoolean(color, 0) != 0;
  found.color_modes =
      strings_of(ippFindAttribute(response, "print-color-mode-supported", IPP_TAG_ZERO));
  found.sides = strings_of(ippFindAttribute(response, "sides-supported", IPP_TAG_KEYWORD));
  found.media_sources =
      strings_of(ippFindAttribute(response, "media-source-supported", IPP_TAG_ZERO));
  read_media(response, &found);
  ipp_attribute_t *copies = ippFindAttribute(response, "copies-supported", IPP_TAG_RANGE);
  if (copies != nullptr) {
    // Only the upper bound is kept: a range of 1 to 99 gives 99. Without the attribute copies_max
    // keeps its initial value.
    int upper = 0;
    ippGetRange(copies, 0, &upper);
    found.copies_max = upper;
  }
  read_resolutions(ippFindAttribute(response, "printer-resolution-supported", IPP_TAG_RESOLUTION),
                   &found);
  ipp_attribute_t *qualities = ippFindAttribute(response, "print-quality-supported", IPP_TAG_ENUM);
  for (int i = 0, n = qualities != nullptr ? ippGetCount(qualities) : 0; i < n; i++)
    found.qualities.push_back(ippGetInteger(qualities, i));
  found.supplies = supplies_of(response);
  // The response is owned here, and everything taken from it has been copied by now. A return
  // added above this line would have to free it too.
  ippDelete(response);
  *queue = std::move(found);
  return true;
}

// Gives the default paper upright, whichever way the queue states it: 29700 x 21000 comes out as
// width 21000 and length 29700. Both outputs are written only on success.
bool default_paper(const std::string &name, int *width, int *length, QueueError *error) {
  QueueError ignored;
  if (error == nullptr) error = &ignored;
  QueueDescription queue;
  if (!describe_queue(name, &queue, error)) return false;
  // The request itself succeeded, hence the OK status beside a failure kind of its own.
  if (!queue.media_default)
    return detail::fail(error, QueueFailure::kNoDefaultPaper, IPP_STATUS_OK,
                        "the queue names no default paper");
  *width = std::min(queue.media_default->width, queue.media_default->length);
  *length = std::max(queue.media_default->width, queue.media_default->length);
  return true;
}

}  // namespace cups_queues
