// Reads what a device mode and a printing device context need to know of
// one CUPS queue: its defaults, its paper sizes with their margins, its
// resolution and what it can do.
#include <cups/cups.h>
#include <cups/ipp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/spooler-private.h"
#include "platform/spooler.h"

namespace spooler::detail {
namespace {

// Turns IPP responses into plain C++ values. describe_queue asks for the full attribute list and
// fills a QueueDescription, while default_paper asks for the two media attributes and shares
// read_media with it. Both own the response that queue_attributes returns, copy what they need out
// of it through the small readers and then delete it, so no result may keep a pointer into it. The
// readers answer 0, an empty string or no value for a missing attribute, so an incomplete answer
// still gives a description.
int integer_in(ipp_t *collection, const char *name) {
  ipp_attribute_t *attr = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
  return attr != nullptr ? ippGetInteger(attr, 0) : 0;
}

// A media-col value: its size and margins, and its source (when asked).
std::optional<MediaSize> media_of(ipp_t *col, std::string *source = nullptr) {
  if (col == nullptr) return std::nullopt;
  ipp_attribute_t *size_attr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
  ipp_t *size = size_attr != nullptr ? ippGetCollection(size_attr, 0) : nullptr;
  // Read before the size checks, so a media-col without a usable size still reports its source;
  // when it names none, *source stays as it was.
  if (source != nullptr) {
    ipp_attribute_t *source_attr = ippFindAttribute(col, "media-source", IPP_TAG_ZERO);
    const char *value = source_attr != nullptr ? ippGetString(source_attr, 0, nullptr) : nullptr;
    if (value != nullptr) *source = value;
  }
  if (size == nullptr) return std::nullopt;
  MediaSize media;
  media.width = integer_in(size, "x-dimension");
  media.length = integer_in(size, "y-dimension");
  // integer_in gives 0 for a dimension that is missing or not a plain integer, such as the range
  // of a custom size, so those entries are rejected here.
  if (media.width <= 0 || media.length <= 0) return std::nullopt;
  // Margins sit in the media-col itself, beside media-size, hence the lookup in col; a missing one
  // counts as 0 and does not reject the size.
  media.left = integer_in(col, "media-left-margin");
  media.right = integer_in(col, "media-right-margin");
  media.top = integer_in(col, "media-top-margin");
  media.bottom = integer_in(col, "media-bottom-margin");
  return media;
}

// The default resolution in dots per inch.
void read_resolution(ipp_attribute_t *attr, QueueDescription *queue) {
  if (attr == nullptr) return;
  ipp_res_t units = IPP_RES_PER_INCH;
  int y = 0;
  int x = ippGetResolution(attr, 0, &y, &units);
  // 118 dots per centimetre times 2.54 is 299.72, which lround makes 300; a plain cast would give
  // 299.
  if (units == IPP_RES_PER_CM) {
    x = static_cast<int>(std::lround(x * 2.54));
    y = static_cast<int>(std::lround(y * 2.54));
  }
  // Both values are stored or neither, so a half-usable answer leaves the pair as it was.
  if (x > 0 && y > 0) {
    queue->resolution_x = x;
    queue->resolution_y = y;
  }
}

std::string string_of(ipp_t *response, const char *name) {
  // IPP_TAG_ZERO matches any value type, since the attributes read this way come as names,
  // keywords, URIs or text.
  ipp_attribute_t *attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
  const char *value = attr != nullptr ? ippGetString(attr, 0, nullptr) : nullptr;
  return value != nullptr ? value : "";
}

// Enums have their own IPP value tag, so integer_in, which looks for IPP_TAG_INTEGER, would not
// find them.
int enum_of(ipp_t *response, const char *name) {
  ipp_attribute_t *attr = ippFindAttribute(response, name, IPP_TAG_ENUM);
  return attr != nullptr ? ippGetInteger(attr, 0) : 0;
}

void read_media(ipp_t *response, QueueDescription *queue) {
  ipp_attribute_t *col = ippFindAttribute(response, "media-col-default", IPP_TAG_BEGIN_COLLECTION);
  if (col != nullptr)
    queue->media_default = media_of(ippGetCollection(col, 0), &queue->media_source_default);
  // Covers both a missing media-col-default and one without a usable size. The PWG name carries
  // the size, so iso_a4_210x297mm gives 21000 by 29700, but no margins, which stay 0.
  if (!queue->media_default) {
    pwg_media_t *pwg = pwgMediaForPWG(string_of(response, "media-default").c_str());
    if (pwg != nullptr && pwg->width > 0 && pwg->length > 0) {
      MediaSize media;
      media.width = pwg->width;
      media.length = pwg->length;
      queue->media_default = media;
    }
  }
  ipp_attribute_t *database =
      ippFindAttribute(response, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
  for (int i = 0, n = database != nullptr ? ippGetCount(database) : 0; i < n; i++) {
    std::optional<MediaSize> media = media_of(ippGetCollection(database, i));
    if (media) queue->media_database.push_back(*media);
  }
}

}  // namespace

bool describe_queue(const std::string &name, QueueDescription *queue) {
  // An attribute read below has to be named here too; otherwise the server may leave it out and
  // its reader quietly gives the fallback.
  static const char *const kRequested[] = {"printer-name",
                                           "device-uri",
                                           "printer-make-and-model",
                                           "color-supported",
                                           "sides-supported",
                                           "sides-default",
                                           "media-source-supported",
                                           "media-col-default",
                                           "media-default",
                                           "media-col-database",
                                           "copies-default",
                                           "printer-resolution-default",
                                           "print-quality-default",
                                           "print-color-mode-default",
                                           "orientation-requested-default"};
  ipp_t *response = queue_attributes(name, kRequested, sizeof kRequested / sizeof kRequested[0]);
  if (response == nullptr) return false;

  // Filled locally and moved to the caller only at the end, so a failed request leaves *queue
  // untouched.
  QueueDescription found;
  found.name = string_of(response, "printer-name");
  if (found.name.empty()) found.name = name;
  found.device_uri = string_of(response, "device-uri");
  found.make_and_model = string_of(response, "printer-make-and-model");
  ipp_attribute_t *color = ippFindAttribute(response, "color-supported", IPP_TAG_BOOLEAN);
  found.color = color != nullptr && ippGetBoolean(color, 0) != 0;
  found.sides = strings_of(ippFindAttribute(response, "sides-supported", IPP_TAG_KEYWORD));
  found.sides_default = string_of(response, "sides-default");
  found.media_sources =
      strings_of(ippFindAttribute(response, "media-source-supported", IPP_TAG_ZERO));
  ipp_attribute_t *copies = ippFindAttribute(response, "copies-default", IPP_TAG_INTEGER);
  if (copies != nullptr && ippGetInteger(copies, 0) > 0)
    found.copies_default = ippGetInteger(copies, 0);
  read_media(response, &found);
  read_resolution(ippFindAttribute(response, "printer-resolution-default", IPP_TAG_RESOLUTION),
                  &found);
  found.quality_default = enum_of(response, "print-quality-default");
  found.color_mode_default = string_of(response, "print-color-mode-default");
  found.orientation_default = enum_of(response, "orientation-requested-default");
  ippDelete(response);
  *queue = std::move(found);
  return succeed();
}

// rfind with position 0 can match only at the start, so this is a prefix test: two-sided-long-edge
// and two-sided-short-edge pass, one-sided does not, and an empty list gives false.
bool two_sided(const QueueDescription &queue) {
  for (const std::string &side : queue.sides) {
    if (side.rfind("two-sided", 0) == 0) return true;
  }
  return false;
}

}  // namespace spooler::detail

namespace spooler {

// Writes the outputs only on success. The shorter edge becomes the width whichever way round the
// queue states it: 29700 by 21000 comes back as width 21000, length 29700.
bool default_paper(const std::string &name, int *width, int *length) {
  static const char *const kRequested[] = {"media-col-default", "media-default"};
  ipp_t *response = detail::queue_attributes(name, kRequested, sizeof kRequested / sizeof kRequested[0]);
  if (response == nullptr) return false;
  detail::QueueDescription queue;
  detail::read_media(response, &queue);
  ippDelete(response);
  if (!queue.media_default) return detail::fail(kInvalidParameter, "the queue names no default paper");
  *width = std::min(queue.media_default->width, queue.media_default->length);
  *length = std::max(queue.media_default->width, queue.media_default->length);
  return detail::succeed();
}

}  // namespace spooler
