// The static attribute set of a published printer.
//
// Built once when a printer is registered, from the few facts the host knows
// about it (name, colour, duplex, trays, formats); everything else is the same
// for every printer.  The order of the attributes is part of what clients see,
// so the builders below add them in a fixed sequence.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ippserver/ippserver-private.h"
#include "platform/locale/locale-paper.h"

namespace {

// Turns the facts about one printer into a single IPP message of printer attributes.
// build_printer_attributes derives the addresses once, then passes the same message through a
// chain of section builders; each one appends, so the order of the calls is the order clients see.
// The printer's papers are first matched against a static size table, and the media attributes and
// the "PaperMax" class are both worked out from the resulting list of table entries. Text with
// static storage is added by pointer and the rest is copied, because the helper strings die before
// the message does. The finished message belongs to the caller, who must release it with
// ippDelete.
constexpr ipp_tag_t kGroup = IPP_TAG_PRINTER;
// split_formats stops once it holds this many entries and drops the rest without a word, so the
// limit applies alike to the supported formats and to the command set in the device id.
constexpr int kMaxFormats = 100;
// This limit and the next are the longest values IPP allows for printer-device-id and
// printer-make-and-model. They count bytes, not characters, which is why cut_utf8 does the
// cutting.
constexpr size_t kMaxDeviceId = 1023;
constexpr size_t kMaxMakeAndModel = 127;
constexpr int kBorderedMargin = 635;  // 1/4 inch in hundredths of a millimetre
// Zero is more than a width here: make_media_col recognises a borderless collection by it and
// gives it a different key.
constexpr int kBorderlessMargin = 0;

// The kind is not sent to clients. It decides which media types a size is paired with and which of
// those pairs also get a borderless variant, so changing the kind of a size changes how many
// collections are advertised for it.
enum media_kind { MEDIA_GENERAL, MEDIA_PHOTO, MEDIA_ENVELOPE, MEDIA_LABELS };

// Lists of offered media hold pointers into the static table, and the names go into the message
// without being copied, so a name must be a string literal or live as long. x is not always the
// shorter side: the 100x34mm label has x 10000 and y 3400.
struct media_size {
  const char *name;
  int x;  // width, hundredths of a millimetre
  int y;  // length
  media_kind kind;
};

// The names are PWG self-describing media names ("class_name_WxHunit", the
// name part of letters, digits and "-"), which clients parse for the size.
const media_size kMediaSizes[] = {
    {"iso_a3_297x420mm", 29700, 42000, MEDIA_GENERAL},
    {"iso_a4_210x297mm", 21000, 29700, MEDIA_GENERAL},
    {"iso_a5_148x210mm", 14800, 21000, MEDIA_PHOTO},
    {"iso_a6_105x148mm", 10500, 14800, MEDIA_GENERAL},
    {"iso_dl_110x220mm", 11000, 22000, MEDIA_ENVELOPE},
    {"na_ledger_11x17in", 27940, 43180, MEDIA_GENERAL},
    {"na_executive_7.25x10.5in", 18415, 26670, MEDIA_GENERAL},
    {"na_statement_5.5x8.5in", 13970, 21590, MEDIA_GENERAL},
    {"na_legal_8.5x14in", 21590, 35560, MEDIA_GENERAL},
    {"na_letter_8.5x11in", 21590, 27940, MEDIA_GENERAL},
    {"na_number-10_4.125x9.5in", 10477, 24130, MEDIA_ENVELOPE},
    {"na_index-3x5_3x5in", 7620, 12700, MEDIA_GENERAL},
    {"oe_photo-l_3.5x5in", 8890, 12700, MEDIA_PHOTO},
    {"na_index-4x6_4x6in", 10160, 15240, MEDIA_GENERAL},
    {"na_5x7_5x7in", 12700, 17780, MEDIA_PHOTO},
    {"custom_4x4in_4x4in", 10160, 10160, MEDIA_GENERAL},
    {"custom_100x34mm_100x34mm", 10000, 3400, MEDIA_LABELS},
    {"custom_100x100mm_100x100mm", 10000, 10000, MEDIA_LABELS},
    {"custom_102x192mm_102x192mm", 10200, 19200, MEDIA_LABELS},
    {"custom_100x150mm_100x150mm", 10000, 15000, MEDIA_LABELS},
    {"custom_2x4in_2x4in", 5080, 10160, MEDIA_LABELS},
    {"custom_1x2-625in_1x2.625in", 2540, 6668, MEDIA_LABELS},
    {"custom_29x42mm_29x42mm", 2900, 4200, MEDIA_LABELS},
    {"custom_29x90mm_29x90mm", 2900, 9000, MEDIA_LABELS},
    {"custom_62x29mm_62x29mm", 6200, 2900, MEDIA_LABELS},
    {"custom_62x100mm_62x100mm", 6200, 10000, MEDIA_LABELS},
    {"custom_1x1in_1x1in", 2540, 2540, MEDIA_LABELS},
};
// Also the capacity of the name array in add_media_names. It is enough because offered_media lists
// a table entry at most once.
constexpr int kNumMediaSizes = sizeof(kMediaSizes) / sizeof(kMediaSizes[0]);

// The order is visible to clients twice: in media-type-supported and, within each size, in the
// order of the media-col-database entries.
const char *const kMediaTypes[] = {
    "auto", "labels", "stationery", "envelope", "photographic-glossy", "cd-dvd", "other"};

// add_media advertises a leading part of this list, so "auto" has to stay first and the trays in
// rising order.
const char *const kMediaSources[] = {"auto",   "tray-1", "tray-2", "tray-3",
                                     "tray-4", "tray-5", "tray-6"};
constexpr int kNumMediaSources = sizeof(kMediaSources) / sizeof(kMediaSources[0]);

// Format list entries that the device id's command set spells differently;
// application/octet-stream has no command set name and is left out.
struct command_name {
  const char *mime;
  const char *cmd;
};
// Matched without regard to case by command_name_for. A format with no row here is not dropped
// from the device id but appears there under its full MIME name.
const command_name kCommandNames[] = {
    {"application/pdf", "PDF"},
    {"application/postscript", "PS"},
    {"application/vnd.hp-PCL", "PCL"},
    {"image/jpeg", "JPEG"},
    {"image/png", "PNG"},
    {"image/urf", "URF"},
    {"image/pwg-raster", "PWGRaster"},
};
// Has three uses: it stands in for an empty format list, it is preferred as the default format
// wherever it is listed, and it is skipped when the device id is built.
const char kOctetStream[] = "application/octet-stream";

// ---- small helpers

template <size_t N>
void add_const_strings(ipp_t *ipp, ipp_tag_t tag, const char *name, const char *const (&values)[N],
                       size_t count = N) {
  // IPP_CONST_TAG makes CUPS keep the string pointers instead of copying the text, so every value
  // must outlive the message. The array of pointers itself may be temporary. A count below N
  // advertises only the first values, which is how several optional features are switched off.
  ippAddStrings(ipp, kGroup, IPP_CONST_TAG(tag), name, static_cast<int>(count), nullptr, values);
}

// For literals and names from the media table only. Text built at run time has to go through
// ippAddString with the plain tag, which copies it; passed here, it would leave a dangling pointer
// in the message.
void add_const_string(ipp_t *ipp, ipp_tag_t tag, const char *name, const char *value) {
  ippAddString(ipp, kGroup, IPP_CONST_TAG(tag), name, nullptr, value);
}

// The number of values is deduced from the array, here and in add_integers, so a list can grow
// without a separate count to keep in step.
template <size_t N>
void add_enums(ipp_t *ipp, const char *name, const int (&values)[N]) {
  ippAddIntegers(ipp, kGroup, IPP_TAG_ENUM, name, static_cast<int>(N), values);
}

template <size_t N>
void add_integers(ipp_t *ipp, const char *name, const int (&values)[N]) {
  ippAddIntegers(ipp, kGroup, IPP_TAG_INTEGER, name, static_cast<int>(N), values);
}

// Absent texts read as empty ones.
const char *or_empty(const char *text) { return text ? text : ""; }

// Cuts a UTF-8 text to at most max bytes without splitting a character.
std::string cut_utf8(const std::string &text, size_t max) {
  if (text.size() <= max) return text;
  // text[len] is the first byte to be dropped, and it exists because the text is longer than max.
  // While that byte is a continuation byte (10xxxxxx) the cut would fall inside a character, so it
  // moves back. With max 4 and "abc" followed by the two bytes C3 A9, text[4] is A9, len drops to
  // 3, text[3] is a lead byte, and "abc" remains.
  size_t len = max;
  while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) len--;
  return text.substr(0, len);
}

// The configured formats, in order; empty entries are skipped.
std::vector<std::string> split_formats(const char *formats) {
  // A null or empty setting gives an empty list, and each caller copes with that itself.
  // "application/pdf,,image/urf" gives two entries, and a trailing comma adds none. Entries are
  // kept exactly as written, without trimming spaces or removing duplicates.
  std::vector<std::string> list;
  const char *p = or_empty(formats);
  while (static_cast<int>(list.size()) < kMaxFormats) {
    const char *comma = strchr(p, ',');
    std::string item = comma ? std::string(p, comma) : std::string(p);
    if (!item.empty()) list.push_back(item);
    // Checked after the push, so that the last entry, which has no comma behind it, is still
    // taken.
    if (!comma) break;
    p = comma + 1;
  }
  return list;
}

// The result points either at a literal in the table or into mime itself, so it must be used
// before mime changes or goes away. make_device_id appends it at once.
const char *command_name_for(const std::string &mime) {
  for (const command_name &c : kCommandNames)
    if (!strcasecmp(mime.c_str(), c.mime)) return c.cmd;
  return mime.c_str();
}

// Decides which type and size pairs are advertised. "auto" goes with every kind, since general
// sizes take every type. The comparison with 13 characters covers the whole prefix
// "photographic-", so another photographic finish added to kMediaTypes would be offered without a
// change here.
bool media_type_offered(media_kind kind, const char *type) {
  switch (kind) {
    case MEDIA_GENERAL: return true;
    case MEDIA_PHOTO: return !strcmp(type, "auto") || !strncmp(type, "photographic-", 13);
    case MEDIA_ENVELOPE: return !strcmp(type, "auto") || !strcmp(type, "envelope");
    case MEDIA_LABELS: return !strcmp(type, "auto") || !strcmp(type, "labels");
  }
  return false;
}

// Asked only about pairs that media_type_offered has accepted, and must stay the narrower of the
// two. Plain types such as "stationery" on a general size get the bordered collection alone.
bool media_type_has_borderless(media_kind kind, const char *type) {
  switch (kind) {
    case MEDIA_GENERAL:
    case MEDIA_PHOTO: return !strcmp(type, "auto") || !strncmp(type, "photographic-", 13);
    case MEDIA_ENVELOPE: return false;
    case MEDIA_LABELS: return !strcmp(type, "auto");
  }
  return false;
}

// Adds the collections as one attribute and drops this function's references.
void add_collections(ipp_t *ipp, const char *name, std::vector<ipp_t *> &cols) {
  ippAddCollections(ipp, kGroup, name, static_cast<int>(cols.size()),
                    const_cast<const ipp_t **>(cols.data()));
  // The attribute holds its own reference to each collection, so this only gives up the one from
  // ippNew; without it every collection would leak. Clearing the vector leaves no pointers behind
  // in the caller's list.
  for (ipp_t *col : cols) ippDelete(col);
  cols.clear();
}

// The sizes of the media table a printer is offered, in table order.
using media_list = std::vector<const media_size *>;

// Whether two sizes are the same paper, either way round, to a millimetre.
bool same_size(int x, int y, int width, int length) {
  // The limit of 100 is one millimetre and is inclusive. A reported 21600x27900 matches letter
  // (21590x27940) with differences of 10 and 40, and 27900x21600 matches it through the turned
  // comparison. Both sides must agree in the same orientation.
  auto near = [](int a, int b) { return a - b <= 100 && b - a <= 100; };
  return (near(x, width) && near(y, length)) || (near(x, length) && near(y, width));
}

// The table's sizes among the printer's papers; the whole table for a
// printer that names none, or none the table holds (it is then offered
// what the table has, rather than nothing).
media_list offered_media(const std::vector<std::pair<int, int>> &papers) {
  // The outer loop runs over the table, not over the printer's papers, so the result keeps the
  // table order and a paper reported twice still yields one entry. An empty paper list makes taken
  // start out true for every size.
  media_list offered;
  for (const media_size &size : kMediaSizes) {
    bool taken = papers.empty();
    for (const auto &[width, length] : papers) taken = taken || same_size(size.x, size.y, width, length);
    if (taken) offered.push_back(&size);
  }
  // Guarantees that the result is never empty. default_paper depends on this when it falls back to
  // the first entry, and so do the media attributes, which need at least one value.
  if (offered.empty()) {
    log_printf(M_ERROR, "None of the printer's %zu paper sizes is in the media table: offering the whole table\n",
               papers.size());
    for (const media_size &size : kMediaSizes) offered.push_back(&size);
  }
  return offered;
}

// Adds one bordered collection for each type a size is offered with, plus a borderless one where
// allowed. A general size gives 9 collections (7 types, 2 of them also borderless), a photo size
// 4, a label size 3 and an envelope 2, so each new table row makes the printer's answer noticeably
// longer.
void add_media_col_database(ipp_t *ipp, const media_list &media) {
  std::vector<ipp_t *> cols;
  for (const media_size *each : media) {
    const media_size &size = *each;
    for (const char *type : kMediaTypes) {
      if (!media_type_offered(size.kind, type)) continue;
      cols.push_back(make_media_col(size.name, type, size.x, size.y, kBorderedMargin));
      if (media_type_has_borderless(size.kind, type))
        cols.push_back(make_media_col(size.name, type, size.x, size.y, kBorderlessMargin));
    }
  }
  add_collections(ipp, "media-col-database", cols);
}

void add_media_col_ready(ipp_t *ipp, const media_list &media) {
  std::vector<ipp_t *> cols;
  for (const media_size *each : media) {
    const media_size &size = *each;
    cols.push_back(make_media_col(size.name, "auto", size.x, size.y, kBorderedMargin));
    // Must agree with what media_type_has_borderless says about "auto", which is true for every
    // kind but envelopes. Otherwise a collection could be listed as ready that the database does
    // not contain.
    if (size.kind != MEDIA_ENVELOPE)
      cols.push_back(make_media_col(size.name, "auto", size.x, size.y, kBorderlessMargin));
  }
  add_collections(ipp, "media-col-ready", cols);
}

// Every size offered, as collections of x-dimension and y-dimension.
void add_media_size_supported(ipp_t *ipp, const media_list &media) {
  std::vector<ipp_t *> cols;
  for (const media_size *size : media) {
    // The members carry IPP_TAG_ZERO because they belong to a collection and not to an attribute
    // group of the message.
    ipp_t *col = ippNew();
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", size->x);
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", size->y);
    cols.push_back(col);
  }
  add_collections(ipp, "media-size-supported", cols);
}

void add_media_names(ipp_t *ipp, const char *name, const media_list &media) {
  // A local array is enough, because the message keeps the name pointers, which lead into the
  // static table, and not the array.
  const char *names[kNumMediaSizes];
  size_t count = 0;
  for (const media_size *size : media) names[count++] = size->name;
  add_const_strings(ipp, IPP_TAG_KEYWORD, name, names, count);
}

// Derived addresses of one printer.
struct printer_uris {
  std::string printer;             // ipp://H:N/R/ipp
  std::string secure;              // ipps://H:N/R/ipp, when the port speaks TLS
  std::string web;                 // http://H:N/R/
  std::vector<std::string> icons;  // http://H:N/R/icon-48.png, ...
};

printer_uris make_uris(const printer_attr_inputs &in) {
  std::string authority = std::string(or_empty(in.hostname)) + ":" + std::to_string(in.port);
  printer_uris uris;
  uris.printer = "ipp://" + authority + or_empty(in.resource) + "/ipp";
  if (in.tls) uris.secure = "ipps://" + authority + or_empty(in.resource) + "/ipp";
  uris.web = "http://" + authority + or_empty(in.resource) + "/";
  for (const printer_icon &icon : printer_icons)
    uris.icons.push_back("http://" + authority + or_empty(in.resource) + "/icon-" + std::to_string(icon.size) +
                         ".png");
  log_printf(M_INF, "printer-more-info=\"%s\"\n", uris.web.c_str());
  log_printf(M_INF, "printer-uri=\"%s\"\n", uris.printer.c_str());
  return uris;
}

// ---- the attribute set, in client-visible order

// Fixed value lists.
const char *const kJobCreationAttributes[] = {"copies",
                                              "finishings",
                                              "ipp-attribute-fidelity",
                                              "job-hold-until",
                                              "job-name",
                                              "job-priority",
                                              "job-sheets",
                                              "media",
                                              "media-col",
                                              "multiple-document-handling",
                                              "number-up",
                                              "output-bin",
                                              "output-mode",
                                              "orientation-requested",
                                              "page-ranges",
                                              "print-quality",
                                              "printer-resolution",
                                              "sides"};

// The creation list above without "ipp-attribute-fidelity" and "job-sheets". An attribute added to
// one list has to be considered for the other by hand.
const char *const kJobSettableAttributes[] = {
    "copies",       "finishings",    "job-hold-until",     "job-name",
    "job-priority", "media",         "media-col",          "multiple-document-handling",
    "number-up",    "output-bin",    "output-mode",        "orientation-requested",
    "page-ranges",  "print-quality", "printer-resolution", "sides"};

const char *const kPdfVersions[] = {"adobe-1.2",        "adobe-1.3",        "adobe-1.4",
                                    "adobe-1.5",        "adobe-1.6",        "adobe-1.7",
                                    "iso-19005-1_2005", "iso-32000-1_2008", "pwg-5102.3"};

const char *const kWhichJobs[] = {"completed",    "not-completed", "aborted",
                                  "all",          "canceled",      "pending",
                                  "pending-held", "processing",    "processing-stopped"};

// charset .. device-uri
void add_general(ipp_t *ipp, const printer_attr_inputs &in, const printer_uris &uris) {
  static const char *const charsets[] = {"us-ascii", "utf-8"};
  add_const_string(ipp, IPP_TAG_CHARSET, "attributes-charset", "utf-8");
  add_const_string(ipp, IPP_TAG_LANGUAGE, "attributes-natural-language", "en-us");
  add_const_string(ipp, IPP_TAG_CHARSET, "charset-configured", "utf-8");
  add_const_strings(ipp, IPP_TAG_CHARSET, "charset-supported", charsets);
  // A positive colour speed is the one sign of a colour printer. add_colour, the PWG raster types
  // and the URF values use the same test, so the answers cannot contradict each other.
  ippAddBoolean(ipp, kGroup, "color-supported", in.ppm_color > 0);
  add_const_string(ipp, IPP_TAG_KEYWORD, "compression-supported", "none");
  ippAddInteger(ipp, kGroup, IPP_TAG_INTEGER, "copies-default", 1);
  // A maximum of 0 or less would give a range whose upper end lies below its lower end; it is
  // raised to 1, so such a printer advertises 1-1.
  ippAddRange(ipp, kGroup, "copies-supported", 1, std::max(1, in.facts->copies_max));
  ippAddString(ipp, kGroup, IPP_TAG_URI, "device-uri", nullptr, uris.web.c_str());
}

void add_document_formats(ipp_t *ipp, const printer_attr_inputs &in) {
  std::vector<std::string> formats = split_formats(in.formats);
  if (formats.empty()) formats.push_back(kOctetStream);
  // Clients that name no format get this one. application/octet-stream wins wherever it stands in
  // the list, otherwise the first entry does: "application/pdf,application/octet-stream" defaults
  // to the second, "application/pdf,image/urf" to the first. The pointer leads into the vector, so
  // nothing may be added to it from here on.
  const std::string *deflt = &formats.front();
  for (const std::string &f : formats)
    if (!strcasecmp(f.c_str(), kOctetStream)) {
      deflt = &f;
      break;
    }
  ippAddString(ipp, kGroup, IPP_TAG_MIMETYPE, "document-format-default", nullptr, deflt->c_str());
  std::vector<const char *> values;
  for (const std::string &f : formats) values.push_back(f.c_str());
  ippAddStrings(ipp, kGroup, IPP_TAG_MIMETYPE, "document-format-supported",
                static_cast<int>(values.size()), nullptr, values.data());
}

// finishings-default .. jpeg-y-dimension-supported
void add_job_template(ipp_t *ipp) {
  static const char *const versions[] = {"1.0", "1.1", "2.0", "2.1"};
  ippAddInteger(ipp, kGroup, IPP_TAG_ENUM, "finishings-default", IPP_FINISHINGS_NONE);
  ippAddInteger(ipp, kGroup, IPP_TAG_ENUM, "finishings-supported", IPP_FINISHINGS_NONE);
  add_const_string(ipp, IPP_TAG_LANGUAGE, "generated-natural-language-supported", "en");
  add_const_strings(ipp, IPP_TAG_KEYWORD, "ipp-versions-supported", versions);
  add_const_strings(ipp, IPP_TAG_KEYWORD, "job-creation-attributes-supported",
                    kJobCreationAttributes);
  // The upper end is the largest value an IPP integer can hold, so in effect no size limit is
  // advertised.
  ippAddRange(ipp, kGroup, "job-k-octets-supported", 0, 2147483647);
  ippAddInteger(ipp, kGroup, IPP_TAG_INTEGER, "job-priority-default", 50);
  ippAddInteger(ipp, kGroup, IPP_TAG_INTEGER, "job-priority-supported", 100);
  add_const_strings(ipp, IPP_TAG_KEYWORD, "job-settable-attributes-supported",
                    kJobSettableAttributes);
  add_const_string(ipp, IPP_TAG_NAME, "job-sheets-default", "none");
  add_const_string(ipp, IPP_TAG_NAME, "job-sheets-supported", "none");
  ippAddRange(ipp, kGroup, "jpeg-k-octets-supported", 0, 2147483647);
  ippAddRange(ipp, kGroup, "jpeg-x-dimension-supported", 0, 65535);
  ippAddRange(ipp, kGroup, "jpeg-y-dimension-supported", 1, 65535);
}

// The offered size of (width, length), either way round, to a millimetre.
const media_size *media_of_size(const media_list &media, int width, int length) {
  // The first match in table order wins, and null means that the paper is not among the offered
  // ones. Searching the offered list instead of the whole table keeps default_paper from choosing
  // a size the printer does not advertise.
  for (const media_size *size : media)
    if (same_size(size->x, size->y, width, length)) return size;
  return nullptr;
}

// The printer's default paper: the one it was given, else the locale's,
// else A4, else the first offered.
const media_size &default_paper(const printer_attr_inputs &in, const media_list &media) {
  // Both sides must be positive to count as a given paper. Zeros go on to the locale's paper
  // silently, while a real size that is not offered is logged first, because a setting is being
  // passed over.
  if (in.paper_width > 0 && in.paper_length > 0) {
    if (const media_size *size = media_of_size(media, in.paper_width, in.paper_length)) return *size;
    log_printf(M_INF, "Default paper %dx%d is not offered, using the locale's paper\n", in.paper_width,
               in.paper_length);
  }
  LocalePaper locale = locale_paper();
  if (const media_size *size = media_of_size(media, locale.width, locale.length)) return *size;
  if (const media_size *a4 = media_of_size(media, 21000, 29700)) return *a4;
  // Reached when neither the locale's paper nor A4 is offered, as on a pure label printer. It
  // needs a list that is not empty, which offered_media ensures.
  return *media.front();
}

// media-bottom-margin-supported .. media-top-margin-supported
void add_media(ipp_t *ipp, const printer_attr_inputs &in) {
  static const int margins[] = {kBorderlessMargin, kBorderedMargin};
  static const char *const col_members[] = {
      "media-bottom-margin", "media-left-margin", "media-right-margin", "media-size",
      "media-source",        "media-top-margin",  "media-type"};
  add_integers(ipp, "media-bottom-margin-supported", margins);
  add_const_string(ipp, IPP_TAG_KEYWORD, "media-type-default", "auto");
  add_const_strings(ipp, IPP_TAG_KEYWORD, "media-type-supported", kMediaTypes);
  add_const_string(ipp, IPP_TAG_KEYWORD, "media-source-default", "auto");
  // The count includes "auto": 3 advertises "auto", "tray-1" and "tray-2". With 0, or with more
  // than the 7 known names, the attribute is left out, since a larger count would read past the
  // array.
  if (in.trays > 0 && in.trays <= kNumMediaSources)
    add_const_strings(ipp, IPP_TAG_KEYWORD, "media-source-supported", kMediaSources,
                      static_cast<size_t>(in.trays));

  // Worked out once and shared by everything below, so the default, the database and the ready and
  // supported lists all describe the same sizes in the same order.
  const media_list media = offered_media(in.facts->media);
  const media_size &paper = default_paper(in, media);
  ipp_t *deflt = make_media_col(paper.name, "auto", paper.x, paper.y, kBorderedMargin);
  ippAddCollection(ipp, kGroup, "media-col-default", deflt);
  // The message has its own reference by now; this gives up the one that make_media_col returned.
  ippDelete(deflt);
  add_const_string(ipp, IPP_TAG_KEYWORD, "media-default", paper.name);
  add_media_col_database(ipp, media);
  add_const_strings(ipp, IPP_TAG_KEYWORD, "media-col-supported", col_members);
  add_media_size_supported(ipp, media);
  add_media_names(ipp, "media-ready", media);
  add_media_col_ready(ipp, media);
  add_media_names(ipp, "media-supported", media);
  add_integers(ipp, "media-left-margin-supported", margins);
  add_integers(ipp, "media-right-margin-supported", margins);
  add_integers(ipp, "media-top-margin-supported", margins);
}

// multiple-document-handling-supported .. output-bin-supported
void add_job_handling(ipp_t *ipp, const printer_attr_inputs &in) {
  static const char *const handling[] = {"separate-documents-uncollated-copies",
                                         "separate-documents-collated-copies"};
  static const int number_up[] = {1, 2, 4, 6, 9, 16};
  // This only announces operations and does not dispatch them, so it has to be kept in step with
  // what the request handling accepts.
  static const int operations[] = {IPP_OP_PRINT_JOB,  IPP_OP_PRINT_URI, IPP_OP_VALIDATE_JOB,
                                   IPP_OP_CREATE_JOB, IPP_OP_SEND_DOCUMENT,
                                   IPP_OP_CANCEL_JOB, IPP_OP_GET_JOB_ATTRIBUTES,
                                   IPP_OP_GET_JOBS,   IPP_OP_GET_PRINTER_ATTRIBUTES,
                                   IPP_OP_CANCEL_MY_JOBS, IPP_OP_CLOSE_JOB,
                                   IPP_OP_IDENTIFY_PRINTER};
  static const int orientations[] = {IPP_ORIENT_PORTRAIT, IPP_ORIENT_LANDSCAPE,
                                     IPP_ORIENT_REVERSE_LANDSCAPE, IPP_ORIENT_REVERSE_PORTRAIT};
  add_const_strings(ipp, IPP_TAG_KEYWORD, "multiple-document-handling-supported", handling);
  ippAddBoolean(ipp, kGroup, "multiple-document-jobs-supported", 0);
  ippAddInteger(ipp, kGroup, IPP_TAG_INTEGER, "multiple-operation-time-out",
                in.multiple_operation_timeout);
  // A job made by Create-Job whose document does not come in time ends
  // aborted (expire_held_job).
  add_const_string(ipp, IPP_TAG_KEYWORD, "multiple-operation-time-out-action", "abort-job");
  add_const_string(ipp, IPP_TAG_LANGUAGE, "natural-language-configured", "en");
  ippAddInteger(ipp, kGroup, IPP_TAG_INTEGER, "number-up-default", 1);
  add_integers(ipp, "number-up-supported", number_up);
  add_enums(ipp, "operations-supported", operations);
  // The out-of-band "no-value" tells clients that the attribute is known but that no default
  // orientation is set; leaving it out would not say that.
  ippAddOutOfBand(ipp, kGroup, IPP_TAG_NOVALUE, "orientation-requested-default");
  add_enums(ipp, "orientation-requested-supported", orientations);
  ippAddBoolean(ipp, kGroup, "page-ranges-supported", 1);
  ippAddRange(ipp, kGroup, "pdf-k-octets-supported", 0, 2147483647);
  add_const_strings(ipp, IPP_TAG_KEYWORD, "pdf-versions-supported", kPdfVersions);
  add_const_string(ipp, IPP_TAG_KEYWORD, "output-bin-default", "auto");
  add_const_string(ipp, IPP_TAG_KEYWORD, "output-bin-supported", "auto");
}

// output-mode-supported .. pages-per-minute-color
void add_colour(ipp_t *ipp, const printer_attr_inputs &in) {
  static const char *const modes[] = {"monochrome", "color"};
  const bool colour = in.ppm_color > 0;
  const char *deflt = colour ? "color" : "monochrome";
  // A count of 1 keeps only the first entry of modes, so "monochrome" has to stay in front.
  const size_t num_modes = colour ? 2 : 1;
  add_const_strings(ipp, IPP_TAG_KEYWORD, "output-mode-supported", modes, num_modes);
  add_const_string(ipp, IPP_TAG_KEYWORD, "output-mode-default", deflt);
  add_const_strings(ipp, IPP_TAG_KEYWORD, "print-color-mode-supported", modes, num_modes);
  add_const_string(ipp, IPP_TAG_KEYWORD, "print-color-mode-default", deflt);
  ippAddInteger(ipp, kGroup, IPP_TAG_INTEGER, "pages-per-minute", in.ppm);
  if (colour) ippAddInteger(ipp, kGroup, IPP_TAG_INTEGER, "pages-per-minute-color", in.ppm_color);
}

// pdl-override-supported .. server-is-sharing-printers
void add_description(ipp_t *ipp, const printer_attr_inputs &in, const printer_uris &uris) {
  static const int qualities[] = {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH};
  // The same array is passed for both directions below, so each entry is a square resolution: 300
  // means 300x300 dots per inch.
  static const int resolutions[] = {72, 96, 150, 300, 600, 1200};
  static const char *const settable[] = {"printer-info", "printer-location"};
  // This string and the next live only until the function returns. They are added with the plain
  // text tag, so the message gets copies.
  const std::string device_id = make_device_id(in.make, in.model, in.formats);
  const std::string make_and_model = cut_utf8(make_and_model_of(in.make, in.model), kMaxMakeAndModel);
  add_const_string(ipp, IPP_TAG_KEYWORD, "pdl-override-supported", "attempted");
  ippAddInteger(ipp, kGroup, IPP_TAG_ENUM, "print-quality-default", IPP_QUALITY_NORMAL);
  add_enums(ipp, "print-quality-supported", qualities);
  ippAddString(ipp, kGroup, IPP_TAG_TEXT, "printer-device-id", nullptr, device_id.c_str());
  std::vector<const char *> icons;
  for (const std::string &icon : uris.icons) icons.push_back(icon.c_str());
  ippAddStrings(ipp, kGroup, IPP_TAG_URI, "printer-icons", static_cast<int>(icons.size()), nullptr, icons.data());
  ippAddBoolean(ipp, kGroup, "printer-is-accepting-jobs", 1);
  ippAddString(ipp, kGroup, IPP_TAG_TEXT, "printer-info", nullptr, or_empty(in.name));
  ippAddString(ipp, kGroup, IPP_TAG_TEXT, "printer-location", nullptr, or_empty(in.location));
  ippAddString(ipp, kGroup, IPP_TAG_TEXT, "printer-make-and-model", nullptr,
               make_and_model.c_str());
  ippAddString(ipp, kGroup, IPP_TAG_URI, "printer-more-info", nullptr, uris.web.c_str());
  // Only a printer with supplies to report has a page about them.
  if (!in.facts->supplies.empty())
    ippAddString(ipp, kGroup, IPP_TAG_URI, "printer-supply-info-uri", nullptr, uris.web.c_str());
  ippAddString(ipp, kGroup, IPP_TAG_NAME, "printer-name", nullptr, or_empty(in.name));
  ippAddString(ipp, kGroup, IPP_TAG_NAME, "printer-dns-sd-name", nullptr, or_empty(in.name));
  ippAddResolution(ipp, kGroup, "printer-resolution-default", IPP_RES_PER_INCH, 300, 300);
  ippAddResolutions(ipp, kGroup, "printer-resolution-supported",
                    static_cast<int>(sizeof(resolutions) / sizeof(resolutions[0])),
                    IPP_RES_PER_INCH, resolutions, resolutions);
  // One value per URI, in the same order as uri-security-supported and
  // uri-authentication-supported.
  const char *supported[] = {uris.printer.c_str(), uris.secure.c_str()};
  // The second entry is an empty string when there is no TLS, and the count of 1 keeps it out. The
  // secure address is set exactly when in.tls is, the same flag that sizes the security and
  // authentication lists in add_tail, so the three lists stay equally long.
  ippAddStrings(ipp, kGroup, IPP_TAG_URI, "printer-uri-supported", uris.secure.empty() ? 1 : 2, nullptr,
                supported);
  add_const_strings(ipp, IPP_TAG_KEYWORD, "printer-settable-attributes-supported", settable);
  // Print-URI fetches plain HTTP only.
  add_const_string(ipp, IPP_TAG_URISCHEME, "reference-uri-schemes-supported", "http");
  ippAddBoolean(ipp, kGroup, "server-is-sharing-printers", 0);
}

// PWG raster as the server reads it: the resolutions Apple raster is
// offered at, grey pages for every printer and colour ones for a colour
// printer, the back of a sheet the right way up.
void add_pwg_raster(ipp_t *ipp, const printer_attr_inputs &in) {
  static const int resolutions[] = {300, 600};
  static const char *const types[] = {"sgray_8", "srgb_8"};
  ippAddResolutions(ipp, kGroup, "pwg-raster-document-resolution-supported",
                    static_cast<int>(sizeof(resolutions) / sizeof(resolutions[0])), IPP_RES_PER_INCH,
                    resolutions, resolutions);
  add_const_string(ipp, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", "normal");
  // Grey comes first in types, so a count of 1 leaves a monochrome printer with "sgray_8" alone.
  add_const_strings(ipp, IPP_TAG_KEYWORD, "pwg-raster-document-type-supported", types,
                    in.ppm_color > 0 ? 2 : 1);
}

// What IPP Everywhere clients ask of every printer, each with the value
// that says what the server does: Identify-Printer is told to the person at
// the computer (a log line, a notification on the desktop); "job-ids" is
// taken by Get-Jobs and Cancel-My-Jobs; no preferred values are returned;
// content and colour rendering are left to the printer behind; the
// answer to Get-Printer-Attributes does not depend on document-format, so
// taking it is true for every format; where the printer stands is unknown,
// and no organisation is configured.
void add_everywhere(ipp_t *ipp) {
  add_const_string(ipp, IPP_TAG_KEYWORD, "identify-actions-default", "display");
  add_const_string(ipp, IPP_TAG_KEYWORD, "identify-actions-supported", "display");
  add_const_string(ipp, IPP_TAG_KEYWORD, "ipp-features-supported", "ipp-everywhere");
  ippAddBoolean(ipp, kGroup, "job-ids-supported", 1);
  ippAddBoolean(ipp, kGroup, "preferred-attributes-supported", 0);
  add_const_string(ipp, IPP_TAG_KEYWORD, "print-content-optimize-default", "auto");
  add_const_string(ipp, IPP_TAG_KEYWORD, "print-content-optimize-supported", "auto");
  add_const_string(ipp, IPP_TAG_KEYWORD, "print-rendering-intent-default", "auto");
  add_const_string(ipp, IPP_TAG_KEYWORD, "print-rendering-intent-supported", "auto");
  ippAddOutOfBand(ipp, kGroup, IPP_TAG_UNKNOWN, "printer-geo-location");
  add_const_string(ipp, IPP_TAG_KEYWORD, "printer-get-attributes-supported", "document-format");
  add_const_string(ipp, IPP_TAG_TEXT, "printer-organization", "");
  add_const_string(ipp, IPP_TAG_TEXT, "printer-organizational-unit", "");
}

// printer-supply and printer-supply-description, one value per supply the
// printer reports; a printer without any has neither (IPP has no empty
// attribute).
void add_supplies(ipp_t *ipp, const printer_attr_inputs &in) {
  const std::vector<cups_queues::QueueSupply> &supplies = in.facts->supplies;
  if (supplies.empty()) return;
  // Both attributes start out as null and are created by the first supply; later supplies add a
  // value to them. They grow in the same pass, so value n of one always describes the same supply
  // as value n of the other.
  ipp_attribute_t *values = nullptr, *descriptions = nullptr;
  for (size_t i = 0; i < supplies.size(); i++) {
    // Supplies are numbered from 1, hence the added one.
    const std::string value = supply_value(static_cast<int>(i) + 1, supplies[i]);
    const int length = static_cast<int>(value.size());
    // Setting the value at index ippGetCount, one past the last, appends it. CUPS may have to move
    // the attribute to make room, so it takes the address of the pointer and updates it; a copy of
    // the old pointer must not be kept across the call.
    if (!values)
      values = ippAddOctetString(ipp, kGroup, "printer-supply", value.data(), length);
    else
      ippSetOctetString(ipp, &values, ippGetCount(values), value.data(), length);
    if (!descriptions)
      descriptions = ippAddString(ipp, kGroup, IPP_TAG_TEXT, "printer-supply-description", nullptr,
                                  supplies[i].name.c_str());
    else
      ippSetString(ipp, &descriptions, ippGetCount(descriptions), supplies[i].name.c_str());
  }
}

// sides-default .. printer-uuid
void add_tail(ipp_t *ipp, const printer_attr_inputs &in) {
  static const char *const sides[] = {"one-sided", "two-sided-long-edge", "two-sided-short-edge"};
  add_const_string(ipp, IPP_TAG_KEYWORD, "sides-default", "one-sided");
  // Without duplex only the first entry, "one-sided", is advertised, so the order of sides
  // matters.
  add_const_strings(ipp, IPP_TAG_KEYWORD, "sides-supported", sides, in.duplex ? 3 : 1);
  // Value n of this list and of security describes address n in printer-uri-supported: the plain
  // one first, then the TLS one. Neither needs a login, so both entries here are "none".
  static const char *const authentication[] = {"none", "none"};
  static const char *const security[] = {"none", "tls"};
  add_const_strings(ipp, IPP_TAG_KEYWORD, "uri-authentication-supported", authentication, in.tls ? 2 : 1);
  add_const_strings(ipp, IPP_TAG_KEYWORD, "uri-security-supported", security, in.tls ? 2 : 1);
  add_const_strings(ipp, IPP_TAG_KEYWORD, "which-jobs-supported", kWhichJobs);
  std::vector<std::string> urf = urf_supported(in.ppm_color > 0, in.duplex != 0, in.facts->copies_max);
  // These pointers lead into urf, which ends with this function, so the values are added with the
  // plain keyword tag and copied.
  std::vector<const char *> urf_values;
  for (const std::string &value : urf) urf_values.push_back(value.c_str());
  ippAddStrings(ipp, kGroup, IPP_TAG_KEYWORD, "urf-supported", static_cast<int>(urf_values.size()), nullptr,
                urf_values.data());
  add_pwg_raster(ipp, in);
  add_everywhere(ipp);
  add_supplies(ipp, in);
  std::string uuid = std::string("urn:uuid:") + or_empty(in.uuid);
  ippAddString(ipp, kGroup, IPP_TAG_URI, "printer-uuid", nullptr, uuid.c_str());
}

}  // namespace

// Returns a new collection that the caller must release after adding it. All strings are copied,
// so size and type may be temporary. The one margin is used for all four sides.
ipp_t *make_media_col(const char *size, const char *type, int x, int y, int margin) {
  std::string key = std::string(size) + "_" + type;
  // Keeps the bordered and borderless variants of a size and type apart: "iso_a4_210x297mm_auto"
  // becomes "iso_a4_210x297mm_auto_borderless". Without the suffix two different collections would
  // share a key.
  if (margin == 0) key += "_borderless";
  ipp_t *dimensions = ippNew();
  ippAddInteger(dimensions, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", x);
  ippAddInteger(dimensions, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", y);

  ipp_t *col = ippNew();
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-key", nullptr, key.c_str());
  ippAddCollection(col, IPP_TAG_ZERO, "media-size", dimensions);
  // The outer collection keeps its own reference to the dimensions, so they live on inside it.
  ippDelete(dimensions);
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-bottom-margin", margin);
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-margin", margin);
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-right-margin", margin);
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-margin", margin);
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, type);
  return col;
}

// Only colour, duplex and the number of copies vary; the other values are fixed. "RS300-600" names
// the same two resolutions as add_pwg_raster and should change together with them.
std::vector<std::string> urf_supported(bool colour, bool duplex, int copies_max) {
  std::vector<std::string> values = {"W8"};
  if (colour) values.insert(values.end(), {"SRGB24", "ADOBERGB24-48"});
  if (duplex) values.push_back("DM3");
  // The copies value is left out when only one copy is possible and is capped at 255: a maximum of
  // 999 gives "CP255", 20 gives "CP20" and 1 gives nothing.
  if (copies_max > 1) values.push_back("CP" + std::to_string(std::min(copies_max, 255)));
  values.insert(values.end(), {"OFU0", "IS1-4-5-7", "IFU0", "MT1-2-3-7-8-9-10-11-12", "OB9",
                               "PQ3-4-5", "RS300-600", "V1.5"});
  return values;
}

std::string make_and_model_of(const char *make, const char *model) {
  std::string m = or_empty(make), text = or_empty(model);
  // Avoids naming the make twice. "Acme" with "ACME P1" gives "ACME P1", while "Acme" with "P1"
  // gives "Acme P1". The comparison ignores case, and without a make the model is returned as it
  // is, even when empty.
  if (m.empty() || !strncasecmp(text.c_str(), m.c_str(), m.size())) return text;
  return text.empty() ? m : m + " " + text;
}

// The DNS-SD "PaperMax" classes, by the largest paper offered (in
// hundredths of a millimetre, short side by long side).
const char *paper_max(const std::vector<std::pair<int, int>> &media) {
  // The sides belong to one sheet, the one with the largest area, and are not the largest width
  // and length found separately. An empty paper list means the whole table, where A3 (29700x42000)
  // beats ledger (27940x43180) by area, and the answer is "tabloid-A3".
  int width = 0, length = 0;
  for (const media_size *size : offered_media(media)) {
    int w = std::min(size->x, size->y), l = std::max(size->x, size->y);
    if (static_cast<long>(w) * l > static_cast<long>(width) * length) width = w, length = l;
  }
  auto within = [&](int w, int l) { return width <= w + 100 && length <= l + 100; };
  // The classes are tested from the smallest up and the first match wins, so their order matters.
  // Here both sides must be strictly below A4: A5 (14800x21000) is "<legal-A4", while A4 itself
  // and letter, whose 21590 is wider than 21000, go on to "legal-A4". The later tests allow one
  // millimetre over.
  if (width < 21000 && length < 29700) return "<legal-A4";
  if (within(21590, 35560)) return "legal-A4";    // legal, A4
  if (within(29700, 43180)) return "tabloid-A3";  // tabloid (ledger), A3
  if (within(43180, 59400)) return "isoC-A2";     // ANSI C, A2
  return ">isoC-A2";
}

std::string make_device_id(const char *make, const char *model, const char *formats) {
  std::string id = std::string("MFG:") + or_empty(make) + ";MDL:" + or_empty(model) + ";CMD:";
  // Set to false only after a name has been written, so a skipped octet-stream at the start leaves
  // no stray comma. "Acme", "P1" and "application/octet-stream,application/pdf,image/urf" give
  // "MFG:Acme;MDL:P1;CMD:PDF,URF;".
  bool first = true;
  for (const std::string &format : split_formats(formats)) {
    if (!strcasecmp(format.c_str(), kOctetStream)) continue;
    if (!first) id += ",";
    id += command_name_for(format);
    first = false;
  }
  id += ";";
  // The command set comes last, so with a very long format list the cut shortens that and leaves
  // the make and model whole.
  return cut_utf8(id, kMaxDeviceId);
}

ipp_t *build_printer_attributes(const printer_attr_inputs &given) {
  // Stands in for missing facts. The builders read in.facts without checking it, so it must be
  // filled in before the first of them runs. The inputs are copied because the caller's are const;
  // the pointers inside the copy still lead to the caller's data, which has to stay valid until
  // this returns.
  static const printer_facts kDefaults;
  printer_attr_inputs in = given;
  if (!in.facts) in.facts = &kDefaults;
  const printer_uris uris = make_uris(in);
  ipp_t *ipp = ippNew();
  // A new attribute belongs in the builder that covers its place in the sequence, since moving one
  // of these calls reorders what clients receive.
  add_general(ipp, in, uris);
  add_document_formats(ipp, in);
  add_job_template(ipp);
  add_media(ipp, in);
  add_job_handling(ipp, in);
  add_colour(ipp, in);
  add_description(ipp, in, uris);
  add_tail(ipp, in);
  return ipp;
}
