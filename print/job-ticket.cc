// Reading what a job asks from its IPP attributes. The attribute sets are
// walked with their own cursors, so each belongs to the calling thread
// alone.
#include "print/job-ticket.h"

#include <cstring>
#include <initializer_list>

#include "diagnostics/diagnostics.h"

namespace {

// Names compare exactly, case included. An attribute without a name, such as the separator between
// groups, matches nothing.
bool isNamed(ipp_attribute_t *attr, std::initializer_list<const char *> names) {
  const char *name = ippGetName(attr);
  if (name == nullptr) return false;
  for (const char *candidate : names) {
    if (std::strcmp(name, candidate) == 0) return true;
  }
  return false;
}

// The first value of a string-valued attribute; empty for any other.
std::string textOf(ipp_attribute_t *attr) {
  const char *value = ippGetString(attr, 0, nullptr);
  return value != nullptr ? value : "";
}

// Calls `visit` for each attribute of `set` in order (none for a null set).
template <typename Visit>
void forEachAttribute(ipp_t *set, Visit visit) {
  if (set == nullptr) return;
  // The cursor lives in the set itself, so `visit` must not walk or search the same set, or this
  // loop loses its place. Nested walks are fine because a collection value is a set of its own
  // with its own cursor.
  for (ipp_attribute_t *attr = ippFirstAttribute(set); attr != nullptr;
       attr = ippNextAttribute(set))
    visit(attr);
}

// Calls `visit` for each member of each collection value of `attr`.
template <typename Visit>
void forEachMember(ipp_attribute_t *attr, Visit visit) {
  // Media-col sent with an out-of-band value such as no-value has no members to visit.
  if (ippGetValueTag(attr) != IPP_TAG_BEGIN_COLLECTION) return;
  for (int i = 0, n = ippGetCount(attr); i < n; i++)
    forEachAttribute(ippGetCollection(attr, i), visit);
}

// Calls `visit` for each member of the job's "media-col" attributes.
template <typename Visit>
void forEachMediaMember(ipp_t *attributes, Visit visit) {
  forEachAttribute(attributes, [&](ipp_attribute_t *attr) {
    if (isNamed(attr, {"media-col"})) forEachMember(attr, visit);
  });
}

// The first attribute of that name, or null.
ipp_attribute_t *firstNamed(ipp_t *attributes, const char *name) {
  ipp_attribute_t *found = nullptr;
  forEachAttribute(attributes, [&](ipp_attribute_t *attr) {
    // The walk cannot stop early, so the null test is what keeps the first match from being
    // overwritten by a later one.
    if (found == nullptr && isNamed(attr, {name})) found = attr;
  });
  return found;
}

}  // namespace

JobMedia jobMedia(ipp_t *attributes) {
  JobMedia media;
  forEachMediaMember(attributes, [&](ipp_attribute_t *member) {
    if (isNamed(member, {"PageSize", "media", "media-size-name"})) media.name = textOf(member);
    if (!isNamed(member, {"media-size"})) return;
    // Both start at 0 for each media-size, so a size is taken only when one collection gives both
    // dimensions; an incomplete one leaves an earlier size in place. A4 arrives as 21000 and
    // 29700.
    int x = 0;
    int y = 0;
    forEachMember(member, [&](ipp_attribute_t *dimension) {
      // A custom size range is not a plain integer and is passed over, leaving that dimension at
      // 0.
      if (ippGetValueTag(dimension) != IPP_TAG_INTEGER) return;
      if (isNamed(dimension, {"x-dimension"})) x = ippGetInteger(dimension, 0);
      if (isNamed(dimension, {"y-dimension"})) y = ippGetInteger(dimension, 0);
    });
    if (x > 0 && y > 0) {
      media.width = x;
      media.length = y;
    }
  });
  if (media.name.empty()) {
    if (ipp_attribute_t *keyword = firstNamed(attributes, "media")) media.name = textOf(keyword);
  }
  return media;
}

std::string jobMediaSource(ipp_t *attributes) {
  // InputSlot and the media-col members write the same variable in attribute order, so neither
  // kind has precedence: whichever comes later decides. A later one that is not a string leaves
  // the keyword empty, which ends as "auto" below.
  std::string keyword = "auto";
  forEachAttribute(attributes, [&](ipp_attribute_t *attr) {
    if (isNamed(attr, {"InputSlot"})) keyword = textOf(attr);
    if (!isNamed(attr, {"media-col"})) return;
    forEachMember(attr, [&](ipp_attribute_t *member) {
      if (isNamed(member, {"PageSource", "source", "media-source"})) keyword = textOf(member);
    });
  });
  if (keyword.empty()) {
    log_printf(M_ERROR, "[Paper Tray]Failed to get media-source: '%s'\n", keyword.c_str());
    return "auto";
  }
  return keyword;
}

std::string jobColorMode(ipp_t *attributes) {
  std::string mode;
  forEachAttribute(attributes, [&](ipp_attribute_t *attr) {
    if (!isNamed(attr, {"output-mode", "print-color-mode"})) return;
    const std::string value = textOf(attr);
    // Other values, "auto" for instance, do not clear a mode found earlier.
    if (value == "monochrome" || value == "color") mode = value;
  });
  return mode;
}

int jobCopies(ipp_t *attributes) {
  ipp_attribute_t *copies = firstNamed(attributes, "copies");
  if (copies == nullptr || ippGetValueTag(copies) != IPP_TAG_INTEGER) return 0;
  // Of several values the last is taken; with the usual single value that is index 0.
  return ippGetInteger(copies, ippGetCount(copies) - 1);
}

int jobPrintQuality(ipp_t *attributes) {
  ipp_attribute_t *quality = firstNamed(attributes, "print-quality");
  int value = quality != nullptr ? ippGetInteger(quality, 0) : 0;
  // Draft and high pass through; 0 from a missing attribute falls to normal like other values.
  return value == IPP_QUALITY_DRAFT || value == IPP_QUALITY_HIGH ? value : IPP_QUALITY_NORMAL;
}

JobResolution jobResolution(ipp_t *attributes) {
  JobResolution resolution;
  ipp_attribute_t *attr = firstNamed(attributes, "printer-resolution");
  if (attr == nullptr || ippGetValueTag(attr) != IPP_TAG_RESOLUTION) return resolution;
  ipp_res_t unit = IPP_RES_PER_INCH;
  // The call returns the horizontal value and fills in the vertical one and the unit through the
  // pointers.
  resolution.x = ippGetResolution(attr, 0, &resolution.y, &unit);
  resolution.unit = static_cast<int>(unit);
  return resolution;
}

std::string jobSides(ipp_t *attributes) {
  ipp_attribute_t *sides = firstNamed(attributes, "sides");
  // Only a missing attribute defaults to one-sided. One that is present without a string value
  // reads as empty and falls through to the long edge.
  const std::string value = sides != nullptr ? textOf(sides) : "one-sided";
  if (value == "one-sided" || value == "two-sided-short-edge") return value;
  return "two-sided-long-edge";
}
