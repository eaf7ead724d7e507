// The static printer attribute set: order and value tags, the parts that vary
// with the host's facts about a printer, the media collections, and that the
// whole set survives IPP encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <cups/cups.h>

#include "ippserver/ippserver-private.h"

namespace {

using ipp_ptr = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// Entries are split at the commas and their order carries through: document-format-supported
// repeats it, and so does the CMD list of the device ID, which leaves out
// application/octet-stream. kDefaultList and kDefaultId below are written to match this string, so
// they change together with it.
const char kDefaultFormats[] =
    "application/octet-stream,application/pdf,image/jpeg,image/png,image/urf";

// A computer's printer with one toner that its queue reports.
const printer_facts &toner_printer() {
  // Built once and kept for the life of the program, because the inputs take the address of the
  // facts. A pointer to a temporary would dangle by the time the attributes are built.
  static const printer_facts facts = [] {
    printer_facts f;
    // Name, marker type, colour and level, the same four things that the marker test feeds in
    // through marker-names, marker-types, marker-colors and marker-levels.
    f.supplies.push_back({"Black Toner", "toner", "#000000", 80});
    return f;
  }();
  return facts;
}

// The common starting point: a colour, two-sided printer with three trays. Facts, TLS and default
// paper size are not set here, so a test that depends on one of them sets it on its own copy
// before calling build. Changing a value here moves the expected strings in several tests at once.
printer_attr_inputs base_inputs() {
  printer_attr_inputs in;
  // The trailing dot is carried into the URIs as it stands, which is why they read
  // "host.local.:8868".
  in.hostname = "host.local.";
  // Given without a closing slash: the web address adds "/", the icons add "/icon-48.png" and the
  // like, and the printer URI adds "/ipp".
  in.resource = "/ipp/print/open-on-pc";
  in.name = "Open on PC";
  in.uuid = "6f1c4f0e-4b7e-4d2c-9a55-2b1f0c3d9e10";
  in.location = "Front desk";
  in.make = "HP";
  in.model = "LaserJet";
  in.formats = kDefaultFormats;
  in.ppm = 10;
  // Doubles as the colour switch: above zero the printer counts as a colour one, at zero
  // pages-per-minute-color disappears and the colour modes go with it.
  in.ppm_color = 10;
  in.duplex = 1;
  in.port = 8868;
  // The count includes the automatic source, so 3 gives "auto", "tray-1" and "tray-2".
  in.trays = 3;
  return in;
}

// Hands the new message to a smart pointer that frees it with ippDelete. Attributes and
// collections got from it belong to the message, so the result has to be kept in a variable for as
// long as such pointers are used.
ipp_ptr build(const printer_attr_inputs &in) {
  return ipp_ptr(build_printer_attributes(in), ippDelete);
}

// IPP_TAG_ZERO matches whatever the value tag is, so a wrong tag is not noticed here; the order
// test is what checks tags. Returns null for an absent attribute. The search also moves the
// message's own cursor, so don't call it inside a loop that walks the same message with
// ippNextAttribute.
ipp_attribute_t *find(ipp_t *ipp, const char *name) {
  return ippFindAttribute(ipp, name, IPP_TAG_ZERO);
}

// An absent attribute gives an empty vector, so comparing with {} is how tests assert absence. Use
// it for attributes with text-like values: ippGetString returns null for other kinds, and a
// std::string can't be made from null.
std::vector<std::string> strings(ipp_t *ipp, const char *name) {
  std::vector<std::string> out;
  ipp_attribute_t *attr = find(ipp, name);
  for (int i = 0; attr && i < ippGetCount(attr); i++) out.push_back(ippGetString(attr, i, nullptr));
  return out;
}

// Demands exactly one value. With none or several it returns a text such as "<0 values>", which
// can't equal an expected value and shows the count in the failure message instead of crashing.
std::string string_of(ipp_t *ipp, const char *name) {
  std::vector<std::string> v = strings(ipp, name);
  return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " values>";
}

// Reads enum values as well as plain integers, and works on a collection too, since a collection
// is itself an ipp_t: the media size checks call it with "x-dimension". Absent attributes give an
// empty vector.
std::vector<int> integers(ipp_t *ipp, const char *name) {
  std::vector<int> out;
  ipp_attribute_t *attr = find(ipp, name);
  for (int i = 0; attr && i < ippGetCount(attr); i++) out.push_back(ippGetInteger(attr, i));
  return out;
}

// One line per collection: member names in order with their values, so that
// a wrong member, order, tag or value shows in the comparison.
std::string describe(ipp_t *col) {
  std::string out;
  // The walk uses a cursor stored in the collection. The recursive call below walks a different
  // ipp_t, the nested one, so this position is kept.
  for (ipp_attribute_t *a = ippFirstAttribute(col); a; a = ippNextAttribute(col)) {
    if (!out.empty()) out += " ";
    out += ippGetName(a);
    // Shows the first value of a member. A4 gives "media-size{x-dimension=21000
    // y-dimension=29700}" through the collection case. A tag not handled here prints as "?" and
    // the tag's name, so an unexpected type fails the comparison rather than being skipped.
    switch (ippGetValueTag(a)) {
      case IPP_TAG_INTEGER: out += "=" + std::to_string(ippGetInteger(a, 0)); break;
      case IPP_TAG_KEYWORD: out += "=" + std::string(ippGetString(a, 0, nullptr)); break;
      case IPP_TAG_BEGIN_COLLECTION: out += "{" + describe(ippGetCollection(a, 0)) + "}"; break;
      default: out += "?" + std::string(ippTagString(ippGetValueTag(a))); break;
    }
  }
  return out;
}

// The pointers are borrowed from the message and die with it; callers keep the owning ipp_ptr in
// scope while they use them.
std::vector<ipp_t *> collections(ipp_t *ipp, const char *name) {
  std::vector<ipp_t *> out;
  ipp_attribute_t *attr = find(ipp, name);
  for (int i = 0; attr && i < ippGetCount(attr); i++) out.push_back(ippGetCollection(attr, i));
  return out;
}

std::vector<std::string> media_keys(ipp_t *ipp, const char *name) {
  std::vector<std::string> keys;
  for (ipp_t *col : collections(ipp, name)) {
    ipp_attribute_t *key = ippFindAttribute(col, "media-key", IPP_TAG_KEYWORD);
    // A collection without a key still takes a place in the list, so index i here is index i in
    // collections(). The labels check in the media test depends on that.
    keys.push_back(key ? ippGetString(key, 0, nullptr) : "<no key>");
  }
  return keys;
}

// The keys of one size, in database order.
std::vector<std::string> keys_of_size(const std::vector<std::string> &keys,
                                      const std::string &size) {
  std::vector<std::string> out;
  // The underscore is part of the comparison, so a size whose name merely begins with another's is
  // not picked up. For "iso_a4_210x297mm" the key "iso_a4_210x297mm_auto_borderless" matches and
  // leaves "auto_borderless".
  for (const std::string &key : keys)
    if (key.compare(0, size.size() + 1, size + "_") == 0)
      out.push_back(key.substr(size.size() + 1));
  return out;
}

// Compares the full sequence, so a missing, extra, moved or retyped attribute fails. Values are
// left to the other tests.
TEST(PrinterAttributes, NamesValueTagsAndOrder) {
  struct expected_attr {
    const char *name;
    ipp_tag_t tag;
  };
  // Row order is the expected order in the message, so a new attribute goes in at its true
  // position. Two rows carry out-of-band tags in place of a value: orientation-requested-default
  // is no-value and printer-geo-location is unknown.
  static const expected_attr kExpected[] = {
      {"attributes-charset", IPP_TAG_CHARSET},
      {"attributes-natural-language", IPP_TAG_LANGUAGE},
      {"charset-configured", IPP_TAG_CHARSET},
      {"charset-supported", IPP_TAG_CHARSET},
      {"color-supported", IPP_TAG_BOOLEAN},
      {"compression-supported", IPP_TAG_KEYWORD},
      {"copies-default", IPP_TAG_INTEGER},
      {"copies-supported", IPP_TAG_RANGE},
      {"device-uri", IPP_TAG_URI},
      {"document-format-default", IPP_TAG_MIMETYPE},
      {"document-format-supported", IPP_TAG_MIMETYPE},
      {"finishings-default", IPP_TAG_ENUM},
      {"finishings-supported", IPP_TAG_ENUM},
      {"generated-natural-language-supported", IPP_TAG_LANGUAGE},
      {"ipp-versions-supported", IPP_TAG_KEYWORD},
      {"job-creation-attributes-supported", IPP_TAG_KEYWORD},
      {"job-k-octets-supported", IPP_TAG_RANGE},
      {"job-priority-default", IPP_TAG_INTEGER},
      {"job-priority-supported", IPP_TAG_INTEGER},
      {"job-settable-attributes-supported", IPP_TAG_KEYWORD},
      {"job-sheets-default", IPP_TAG_NAME},
      {"job-sheets-supported", IPP_TAG_NAME},
      {"jpeg-k-octets-supported", IPP_TAG_RANGE},
      {"jpeg-x-dimension-supported", IPP_TAG_RANGE},
      {"jpeg-y-dimension-supported", IPP_TAG_RANGE},
      {"media-bottom-margin-supported", IPP_TAG_INTEGER},
      {"media-type-default", IPP_TAG_KEYWORD},
      {"media-type-supported", IPP_TAG_KEYWORD},
      {"media-source-default", IPP_TAG_KEYWORD},
      {"media-source-supported", IPP_TAG_KEYWORD},
      {"media-col-default", IPP_TAG_BEGIN_COLLECTION},
      {"media-default", IPP_TAG_KEYWORD},
      {"media-col-database", IPP_TAG_BEGIN_COLLECTION},
      {"media-col-supported", IPP_TAG_KEYWORD},
      {"media-size-supported", IPP_TAG_BEGIN_COLLECTION},
      {"media-ready", IPP_TAG_KEYWORD},
      {"media-col-ready", IPP_TAG_BEGIN_COLLECTION},
      {"media-supported", IPP_TAG_KEYWORD},
      {"media-left-margin-supported", IPP_TAG_INTEGER},
      {"media-right-margin-supported", IPP_TAG_INTEGER},
      {"media-top-margin-supported", IPP_TAG_INTEGER},
      {"multiple-document-handling-supported", IPP_TAG_KEYWORD},
      {"multiple-document-jobs-supported", IPP_TAG_BOOLEAN},
      {"multiple-operation-time-out", IPP_TAG_INTEGER},
      {"multiple-operation-time-out-action", IPP_TAG_KEYWORD},
      {"natural-language-configured", IPP_TAG_LANGUAGE},
      {"number-up-default", IPP_TAG_INTEGER},
      {"number-up-supported", IPP_TAG_INTEGER},
      {"operations-supported", IPP_TAG_ENUM},
      {"orientation-requested-default", IPP_TAG_NOVALUE},
      {"orientation-requested-supported", IPP_TAG_ENUM},
      {"page-ranges-supported", IPP_TAG_BOOLEAN},
      {"pdf-k-octets-supported", IPP_TAG_RANGE},
      {"pdf-versions-supported", IPP_TAG_KEYWORD},
      {"output-bin-default", IPP_TAG_KEYWORD},
      {"output-bin-supported", IPP_TAG_KEYWORD},
      {"output-mode-supported", IPP_TAG_KEYWORD},
      {"output-mode-default", IPP_TAG_KEYWORD},
      {"print-color-mode-supported", IPP_TAG_KEYWORD},
      {"print-color-mode-default", IPP_TAG_KEYWORD},
      {"pages-per-minute", IPP_TAG_INTEGER},
      {"pages-per-minute-color", IPP_TAG_INTEGER},
      {"pdl-override-supported", IPP_TAG_KEYWORD},
      {"print-quality-default", IPP_TAG_ENUM},
      {"print-quality-supported", IPP_TAG_ENUM},
      {"printer-device-id", IPP_TAG_TEXT},
      {"printer-icons", IPP_TAG_URI},
      {"printer-is-accepting-jobs", IPP_TAG_BOOLEAN},
      {"printer-info", IPP_TAG_TEXT},
      {"printer-location", IPP_TAG_TEXT},
      {"printer-make-and-model", IPP_TAG_TEXT},
      {"printer-more-info", IPP_TAG_URI},
      {"printer-supply-info-uri", IPP_TAG_URI},
      {"printer-name", IPP_TAG_NAME},
      {"printer-dns-sd-name", IPP_TAG_NAME},
      {"printer-resolution-default", IPP_TAG_RESOLUTION},
      {"printer-resolution-supported", IPP_TAG_RESOLUTION},
      {"printer-uri-supported", IPP_TAG_URI},
      {"printer-settable-attributes-supported", IPP_TAG_KEYWORD},
      {"reference-uri-schemes-supported", IPP_TAG_URISCHEME},
      {"server-is-sharing-printers", IPP_TAG_BOOLEAN},
      {"sides-default", IPP_TAG_KEYWORD},
      {"sides-supported", IPP_TAG_KEYWORD},
      {"uri-authentication-supported", IPP_TAG_KEYWORD},
      {"uri-security-supported", IPP_TAG_KEYWORD},
      {"which-jobs-supported", IPP_TAG_KEYWORD},
      {"urf-supported", IPP_TAG_KEYWORD},
      {"pwg-raster-document-resolution-supported", IPP_TAG_RESOLUTION},
      {"pwg-raster-document-sheet-back", IPP_TAG_KEYWORD},
      {"pwg-raster-document-type-supported", IPP_TAG_KEYWORD},
      {"identify-actions-default", IPP_TAG_KEYWORD},
      {"identify-actions-supported", IPP_TAG_KEYWORD},
      {"ipp-features-supported", IPP_TAG_KEYWORD},
      {"job-ids-supported", IPP_TAG_BOOLEAN},
      {"preferred-attributes-supported", IPP_TAG_BOOLEAN},
      {"print-content-optimize-default", IPP_TAG_KEYWORD},
      {"print-content-optimize-supported", IPP_TAG_KEYWORD},
      {"print-rendering-intent-default", IPP_TAG_KEYWORD},
      {"print-rendering-intent-supported", IPP_TAG_KEYWORD},
      {"printer-geo-location", IPP_TAG_UNKNOWN},
      {"printer-get-attributes-supported", IPP_TAG_KEYWORD},
      {"printer-organization", IPP_TAG_TEXT},
      {"printer-organizational-unit", IPP_TAG_TEXT},
      {"printer-supply", IPP_TAG_STRING},
      {"printer-supply-description", IPP_TAG_TEXT},
      {"printer-uuid", IPP_TAG_URI},
  };
  // Guards the table itself: a row added or lost by accident stops the test before anything is
  // built. Raise or lower the number along with the rows.
  ASSERT_EQ(std::size(kExpected), 106u);

  // Colour, trays and supplies make every optional attribute present.
  printer_attr_inputs in = base_inputs();
  // Without supplies printer-supply-info-uri is left out, and the sequence would no longer match
  // the table.
  in.facts = &toner_printer();
  ipp_ptr ipp = build(in);
  // Name and tag are joined into one string per attribute so that a mismatch prints as readable
  // text.
  std::vector<std::string> want, got;
  for (const expected_attr &e : kExpected)
    want.push_back(std::string(e.name) + " " + ippTagString(e.tag));
  for (ipp_attribute_t *a = ippFirstAttribute(ipp.get()); a; a = ippNextAttribute(ipp.get())) {
    got.push_back(std::string(ippGetName(a)) + " " + ippTagString(ippGetValueTag(a)));
    // Checked outside the table because the expected group is the same for the whole message.
    EXPECT_EQ(ippGetGroupTag(a), IPP_TAG_PRINTER) << ippGetName(a);
  }
  EXPECT_EQ(got, want);
}

// Changes four inputs, the colour speed, duplex, tray count and format list, and checks the
// attributes that follow from them. The rest comes from base_inputs, so a difference between rows
// is due to those four.
TEST(PrinterAttributes, VariesWithPrinterFacts) {
  using strs = std::vector<std::string>;
  const strs kColourModes = {"monochrome", "color"};
  const strs kMonoModes = {"monochrome"};
  const strs kAllSides = {"one-sided", "two-sided-long-edge", "two-sided-short-edge"};
  const strs kOneSided = {"one-sided"};
  const strs kDefaultList = {"application/octet-stream", "application/pdf", "image/jpeg",
                             "image/png", "image/urf"};
  // The longest source list, reached with 7 trays: "auto" and then tray-1 to tray-6. The rows for
  // 8, 9 and -1 trays expect no list at all, not one cut to seven entries.
  const strs kAllTrays = {"auto", "tray-1", "tray-2", "tray-3", "tray-4", "tray-5", "tray-6"};
  struct variant {
    const char *label;
    int ppm_color;
    int duplex;
    int trays;
    const char *formats;
    strs modes;
    strs sides;
    strs sources;  // empty: attribute absent
    // application/octet-stream is the default wherever it stands in the list, spelled as the list
    // spells it. The row without it expects its first entry, application/vnd.ms-xpsdocument.
    std::string format_default;
    strs formats_supported;
    std::string device_id;
  };
  // The three PDF, JPEG, PNG and URF names replace their MIME types, and octet-stream has no name
  // in CMD, so five formats give four entries.
  const std::string kDefaultId = "MFG:HP;MDL:LaserJet;CMD:PDF,JPEG,PNG,URF;";
  // Rows sit on the edges of the rules: 0, 1, 7, 8 and negative trays, octet-stream first, last
  // and missing, and types in mixed case. In the mixed-case row the supported list keeps the
  // spelling given, while the device ID still recognises "Application/PDF" as PDF.
  const variant kVariants[] = {
      {"colour, duplex, 3 trays",
       10,
       1,
       3,
       kDefaultFormats,
       kColourModes,
       kAllSides,
       {"auto", "tray-1", "tray-2"},
       "application/octet-stream",
       kDefaultList,
       kDefaultId},
      {"monochrome, simplex, no trays",
       0,
       0,
       0,
       kDefaultFormats,
       kMonoModes,
       kOneSided,
       {},
       "application/octet-stream",
       kDefaultList,
       kDefaultId},
      {"1 tray",
       0,
       1,
       1,
       kDefaultFormats,
       kMonoModes,
       kAllSides,
       {"auto"},
       "application/octet-stream",
       kDefaultList,
       kDefaultId},
      {"7 trays", 10, 0, 7, kDefaultFormats, kColourModes, kOneSided, kAllTrays,
       "application/octet-stream", kDefaultList, kDefaultId},
      {"8 trays",
       10,
       0,
       8,
       kDefaultFormats,
       kColourModes,
       kOneSided,
       {},
       "application/octet-stream",
       kDefaultList,
       kDefaultId},
      {"9 trays",
       10,
       0,
       9,
       kDefaultFormats,
       kColourModes,
       kOneSided,
       {},
       "application/octet-stream",
       kDefaultList,
       kDefaultId},
      {"negative trays",
       10,
       0,
       -1,
       kDefaultFormats,
       kColourModes,
       kOneSided,
       {},
       "application/octet-stream",
       kDefaultList,
       kDefaultId},
      {"octet-stream last becomes the default",
       10,
       1,
       3,
       "application/pdf,image/urf,application/octet-stream",
       kColourModes,
       kAllSides,
       {"auto", "tray-1", "tray-2"},
       "application/octet-stream",
       {"application/pdf", "image/urf", "application/octet-stream"},
       "MFG:HP;MDL:LaserJet;CMD:PDF,URF;"},
      {"unknown type keeps its MIME name, PWG raster has its own",
       10,
       1,
       3,
       "application/vnd.ms-xpsdocument,image/pwg-raster,application/pdf",
       kColourModes,
       kAllSides,
       {"auto", "tray-1", "tray-2"},
       "application/vnd.ms-xpsdocument",
       {"application/vnd.ms-xpsdocument", "image/pwg-raster", "application/pdf"},
       "MFG:HP;MDL:LaserJet;CMD:application/vnd.ms-xpsdocument,PWGRaster,PDF;"},
      {"formats compared without case",
       10,
       1,
       3,
       "Application/PDF,IMAGE/JPEG,application/postscript,application/vnd.hp-pcl,"
       "Application/Octet-Stream",
       kColourModes,
       kAllSides,
       {"auto", "tray-1", "tray-2"},
       "Application/Octet-Stream",
       {"Application/PDF", "IMAGE/JPEG", "application/postscript", "application/vnd.hp-pcl",
        "Application/Octet-Stream"},
       "MFG:HP;MDL:LaserJet;CMD:PDF,JPEG,PS,PCL;"},
  };

  for (const variant &v : kVariants) {
    SCOPED_TRACE(v.label);
    // Starts from fresh inputs in each round so that nothing leaks from one variant into the next.
    printer_attr_inputs in = base_inputs();
    in.ppm_color = v.ppm_color;
    in.duplex = v.duplex;
    in.trays = v.trays;
    in.formats = v.formats;
    ipp_ptr ipp = build(in);
    // The same rule the attributes are expected to follow. The colour expectations below hang on
    // this flag, so a row can't contradict itself about colour.
    const bool colour = v.ppm_color > 0;

    ipp_attribute_t *color_supported = find(ipp.get(), "color-supported");
    // Fatal, because the next line reads the attribute and a null would make its answer
    // meaningless.
    ASSERT_NE(color_supported, nullptr);
    EXPECT_EQ(ippGetBoolean(color_supported, 0) != 0, colour);
    // The expected 10 is written out, so a new colour row needs ppm_color 10 or a change here. On
    // a monochrome printer the attribute is absent, not zero.
    EXPECT_EQ(integers(ipp.get(), "pages-per-minute-color"),
              colour ? std::vector<int>{10} : std::vector<int>{});
    EXPECT_EQ(strings(ipp.get(), "output-mode-supported"), v.modes);
    EXPECT_EQ(strings(ipp.get(), "print-color-mode-supported"), v.modes);
    EXPECT_EQ(string_of(ipp.get(), "output-mode-default"), colour ? "color" : "monochrome");
    EXPECT_EQ(string_of(ipp.get(), "print-color-mode-default"), colour ? "color" : "monochrome");
    EXPECT_EQ(strings(ipp.get(), "sides-supported"), v.sides);
    // Apple raster: colour spaces and two-sided printing as the printer has them.
    std::vector<std::string> urf = strings(ipp.get(), "urf-supported");
    // Counting instead of searching also catches an entry that was added twice.
    EXPECT_EQ(std::count(urf.begin(), urf.end(), "SRGB24"), colour ? 1 : 0);
    EXPECT_EQ(std::count(urf.begin(), urf.end(), "DM3"), v.duplex ? 1 : 0);
    // The first entry is fixed whatever the colour and duplex settings. front() needs a non-empty
    // list, which the attribute provides for both kinds of printer.
    EXPECT_EQ(urf.front(), "W8");
    // PWG raster: grey pages always, colour ones only on a colour printer.
    EXPECT_EQ(strings(ipp.get(), "pwg-raster-document-type-supported"),
              colour ? (strs{"sgray_8", "srgb_8"}) : (strs{"sgray_8"}));
    // strings() turns a missing attribute into an empty list, which is what the rows with {}
    // compare against.
    EXPECT_EQ(strings(ipp.get(), "media-source-supported"), v.sources);
    EXPECT_EQ(string_of(ipp.get(), "document-format-default"), v.format_default);
    EXPECT_EQ(strings(ipp.get(), "document-format-supported"), v.formats_supported);
    EXPECT_EQ(string_of(ipp.get(), "printer-device-id"), v.device_id);
  }
}

// Two rules of the format list: how many entries are kept, and what happens to empty ones.
TEST(PrinterAttributes, FormatListLimits) {
  std::string many;
  // Builds "x/f0,x/f1,...,x/f119" with no leading comma. The numbering makes it visible which
  // entries survive.
  for (int i = 0; i < 120; i++) many += (i ? ",x/f" : "x/f") + std::to_string(i);
  printer_attr_inputs in = base_inputs();
  in.formats = many.c_str();
  ipp_ptr ipp = build(in);
  std::vector<std::string> supported = strings(ipp.get(), "document-format-supported");
  // Of 120 formats the first 100 are kept. Counting from zero, the last one is x/f99, so the
  // surplus is dropped from the end.
  ASSERT_EQ(supported.size(), 100u);
  EXPECT_EQ(supported.back(), "x/f99");

  // An empty entry between two commas and one after the last comma are both skipped, not reported
  // as blank formats.
  in.formats = "application/pdf,,image/urf,";
  ipp = build(in);
  EXPECT_EQ(strings(ipp.get(), "document-format-supported"),
            (std::vector<std::string>{"application/pdf", "image/urf"}));
}

TEST(PrinterAttributes, DeviceIdIsCappedAt1023Bytes) {
  // Long enough that the make alone passes the limit, so the cut falls inside the MFG field and
  // the model and command fields are lost.
  std::string make(2000, 'M');
  std::string id = make_device_id(make.c_str(), "LaserJet", kDefaultFormats);
  EXPECT_EQ(id.size(), 1023u);
  // Shows that the beginning is kept and the end is cut.
  EXPECT_EQ(id.compare(0, 5, "MFG:M"), 0);
  // octet-stream adds no command name, so with nothing else in the list CMD stays in place with an
  // empty value and its closing semicolon.
  EXPECT_EQ(make_device_id("HP", "LaserJet", "application/octet-stream"),
            "MFG:HP;MDL:LaserJet;CMD:;");
}

TEST(PrinterAttributes, UrisAndIdentity) {
  ipp_ptr ipp = build(base_inputs());
  // Put together from the host name, port 8868 and resource of base_inputs, with a slash at the
  // end. Two attributes have to agree on it, and a third when there are supplies.
  const std::string web = "http://host.local.:8868/ipp/print/open-on-pc/";
  EXPECT_EQ(string_of(ipp.get(), "device-uri"), web);
  EXPECT_EQ(string_of(ipp.get(), "printer-more-info"), web);
  // A page about supplies only where there are supplies to tell of.
  EXPECT_EQ(find(ipp.get(), "printer-supply-info-uri"), nullptr);
  printer_attr_inputs with_supplies = base_inputs();
  with_supplies.facts = &toner_printer();
  // The message is a temporary that lives to the end of this statement. That is enough, since
  // string_of returns a copy of the text.
  EXPECT_EQ(string_of(build(with_supplies).get(), "printer-supply-info-uri"), web);
  // Smallest first.
  EXPECT_EQ(strings(ipp.get(), "printer-icons"),
            (std::vector<std::string>{"http://host.local.:8868/ipp/print/open-on-pc/icon-48.png",
                                      "http://host.local.:8868/ipp/print/open-on-pc/icon-128.png",
                                      "http://host.local.:8868/ipp/print/open-on-pc/icon-512.png"}));
  // The printing address shares host, port and path with the web page, but has the ipp scheme and
  // ends in "/ipp".
  EXPECT_EQ(string_of(ipp.get(), "printer-uri-supported"),
            "ipp://host.local.:8868/ipp/print/open-on-pc/ipp");
  // The UUID is given bare and gets its "urn:uuid:" prefix when the attributes are built.
  EXPECT_EQ(string_of(ipp.get(), "printer-uuid"), "urn:uuid:6f1c4f0e-4b7e-4d2c-9a55-2b1f0c3d9e10");
  // One name fills three attributes, so they can't drift apart.
  for (const char *name : {"printer-name", "printer-info", "printer-dns-sd-name"})
    EXPECT_EQ(string_of(ipp.get(), name), "Open on PC") << name;
  EXPECT_EQ(string_of(ipp.get(), "printer-make-and-model"), "HP LaserJet");
  EXPECT_EQ(string_of(ipp.get(), "printer-location"), "Front desk");
}

// Each URI the printer is reached at pairs with its security and its
// authentication, value by value.
TEST(PrinterAttributes, UriSecurityPairsWithEachUri) {
  // Runs without and with TLS; the lists grow from one value to two, and their lengths must stay
  // equal because clients match them by position.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    printer_attr_inputs in = base_inputs();
    in.tls = tls;
    ipp_ptr ipp = build(in);
    std::vector<std::string> uris = {"ipp://host.local.:8868/ipp/print/open-on-pc/ipp"};
    std::vector<std::string> security = {"none"};
    if (tls) {
      // The secure address is added after the plain one and doesn't replace it. Both use the same
      // port, 8868, and only the scheme differs.
      uris.push_back("ipps://host.local.:8868/ipp/print/open-on-pc/ipp");
      security.push_back("tls");
    }
    EXPECT_EQ(strings(ipp.get(), "printer-uri-supported"), uris);
    EXPECT_EQ(strings(ipp.get(), "uri-security-supported"), security);
    // As many "none" values as there are URIs: TLS changes the security entry but adds no
    // authentication.
    EXPECT_EQ(strings(ipp.get(), "uri-authentication-supported"), std::vector<std::string>(uris.size(), "none"));
  }
}

TEST(PrinterAttributes, MakeAndModelIsCutTo127Bytes) {
  struct cut_case {
    std::string name;
    std::string expected;
  };
  // One byte short of the limit, so a single ASCII letter still fits and a two-byte character
  // doesn't.
  const std::string a126(126, 'a');
  // The limit counts bytes. 126 + 1 = 127 is kept whole. With the two-byte character the first
  // byte would be number 127 and the second 128, so the text ends at 126. The "z" behind it is
  // lost as well, although it would have fitted: the text is cut there, not closed up.
  const cut_case kCases[] = {
      {std::string(200, 'n'), std::string(127, 'n')},
      {a126 + "b", a126 + "b"},
      // A two-byte character across the limit is dropped whole.
      {a126 + "\xC3\xA9" + "z", a126},
  };
  for (const cut_case &c : kCases) {
    printer_attr_inputs in = base_inputs();
    // An empty make leaves the model alone in the text, so the lengths in the table are the
    // lengths tested.
    in.make = "";
    in.model = c.name.c_str();
    ipp_ptr ipp = build(in);
    EXPECT_EQ(string_of(ipp.get(), "printer-make-and-model"), c.expected);
  }
}

// The make leads the model unless the model names it already.
TEST(PrinterAttributes, MakeAndModelJoinsTheMakeOnce) {
  // "Halcyra" is put in front with one space, "HP" is not repeated before "HP LaserJet 4000", and
  // when either part is empty the other stands alone without a stray space.
  struct join_case {
    const char *make, *model, *expected;
  } cases[] = {
      {"Halcyra", "Save in Folder", "Halcyra Save in Folder"},
      {"HP", "HP LaserJet 4000", "HP LaserJet 4000"},
      {"", "LaserJet", "LaserJet"},
      {"Brother", "", "Brother"},
  };
  for (const join_case &c : cases) EXPECT_EQ(make_and_model_of(c.make, c.model), c.expected) << c.make;
}

// Checks numbers where the order test checks tags. The vectors are compared in order, so moving a
// value fails as much as losing one.
TEST(PrinterAttributes, EnumeratedValues) {
  struct enum_case {
    const char *name;
    std::vector<int> values;
  };
  const enum_case kCases[] = {
      {"operations-supported",
       {0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0008, 0x0009, 0x000A, 0x000B, 0x0039, 0x003B, 0x003C}},
      {"orientation-requested-supported", {3, 4, 5, 6}},
      {"print-quality-supported", {3, 4, 5}},
      {"print-quality-default", {4}},
      {"finishings-supported", {3}},
  };
  ipp_ptr ipp = build(base_inputs());
  for (const enum_case &c : kCases) EXPECT_EQ(integers(ipp.get(), c.name), c.values) << c.name;

  ipp_attribute_t *res = find(ipp.get(), "printer-resolution-supported");
  ASSERT_NE(res, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < ippGetCount(res); i++) {
    ipp_res_t units;
    int y;
    // The horizontal resolution is the return value; the vertical one and the unit come back
    // through the pointers. A unit other than per inch is written as "?" so that it can't pass for
    // dpi.
    int x = ippGetResolution(res, i, &y, &units);
    got.push_back(std::to_string(x) + "x" + std::to_string(y) +
                  (units == IPP_RES_PER_INCH ? "dpi" : "?"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"72x72dpi", "96x96dpi", "150x150dpi", "300x300dpi",
                                           "600x600dpi", "1200x1200dpi"}));
}

// Sizes are in hundredths of a millimetre, so 29700 is 297 mm. The margin 635 is 6.35 mm, a
// quarter of an inch.
TEST(PrinterAttributes, MediaCollections) {
  ipp_ptr ipp = build(base_inputs());
  std::vector<ipp_t *> database = collections(ipp.get(), "media-col-database");
  // Fatal because the lines below index into the list. The number covers size, type and borderless
  // combinations, so adding a paper or a type changes it, here and in the decoding test.
  ASSERT_EQ(database.size(), 148u);
  EXPECT_EQ(describe(database[0]),
            "media-key=iso_a3_297x420mm_auto media-size{x-dimension=29700 y-dimension=42000} "
            "media-bottom-margin=635 media-left-margin=635 media-right-margin=635 "
            "media-top-margin=635 media-type=auto");
  // A borderless entry directly follows its bordered twin. It differs in the key's ending and the
  // four zero margins; the media type stays "auto".
  EXPECT_EQ(describe(database[1]),
            "media-key=iso_a3_297x420mm_auto_borderless "
            "media-size{x-dimension=29700 y-dimension=42000} media-bottom-margin=0 "
            "media-left-margin=0 media-right-margin=0 media-top-margin=0 media-type=auto");

  // The default paper: the one given (a queue's default), by its size
  // either way round; without one, or for a size the table lacks, the
  // locale's (A4 in the C locale the tests run in).
  struct paper_case {
    // Hundredths of a millimetre, with 0 x 0 for no paper given. The 21600 x 27900 row is 0.1 mm
    // and 0.4 mm away from Letter and still matches. The answer then carries the table's own 21590
    // x 27940, not the size passed in.
    int width, length;
    const char *name;
    const char *size;
  } kPapers[] = {
      {0, 0, "iso_a4_210x297mm", "x-dimension=21000 y-dimension=29700"},
      {21590, 27940, "na_letter_8.5x11in", "x-dimension=21590 y-dimension=27940"},
      {27940, 21590, "na_letter_8.5x11in", "x-dimension=21590 y-dimension=27940"},
      {21000, 29700, "iso_a4_210x297mm", "x-dimension=21000 y-dimension=29700"},
      {18415, 26670, "na_executive_7.25x10.5in", "x-dimension=18415 y-dimension=26670"},
      {21600, 27900, "na_letter_8.5x11in", "x-dimension=21590 y-dimension=27940"},  // to a millimetre
      {25000, 35300, "iso_a4_210x297mm", "x-dimension=21000 y-dimension=29700"},   // B4: not offered
  };
  for (const paper_case &c : kPapers) {
    printer_attr_inputs in = base_inputs();
    in.paper_width = c.width;
    in.paper_length = c.length;
    ipp_ptr printer = build(in);
    std::vector<ipp_t *> deflt = collections(printer.get(), "media-col-default");
    ASSERT_EQ(deflt.size(), 1u);
    // Whatever paper wins, the default is its plain bordered entry with type "auto", and the key
    // is the size name with "_auto" added.
    EXPECT_EQ(describe(deflt[0]),
              std::string("media-key=") + c.name + "_auto media-size{" + c.size +
                  "} media-bottom-margin=635 media-left-margin=635 media-right-margin=635 "
                  "media-top-margin=635 media-type=auto")
        << c.width << "x" << c.length;
    // The keyword and the collection have to name the same paper, since a client may read either.
    EXPECT_EQ(string_of(printer.get(), "media-default"), c.name) << c.width << "x" << c.length;
  }

  // Which types each kind of size offers, and which get a borderless twin.
  struct size_case {
    // A PWG size name; the two lists below hold what is left of its media keys once this name and
    // an underscore are removed.
    const char *size;
    std::vector<std::string> database;
    std::vector<std::string> ready;
  };
  // In these rows borderless twins go with "auto" and glossy photo paper, not with labels or
  // stationery, and the envelope has none. The ready list is narrower than the database: it offers
  // the "auto" entries, with a borderless one where the size has it.
  const size_case kSizes[] = {
      {"iso_a4_210x297mm",
       {"auto", "auto_borderless", "labels", "stationery", "envelope", "photographic-glossy",
        "photographic-glossy_borderless", "cd-dvd", "other"},
       {"auto", "auto_borderless"}},
      {"oe_photo-l_3.5x5in",
       {"auto", "auto_borderless", "photographic-glossy", "photographic-glossy_borderless"},
       {"auto", "auto_borderless"}},
      {"na_number-10_4.125x9.5in", {"auto", "envelope"}, {"auto"}},
      {"custom_62x29mm_62x29mm", {"auto", "auto_borderless", "labels"}, {"auto", "auto_borderless"}},
  };
  const std::vector<std::string> database_keys = media_keys(ipp.get(), "media-col-database");
  const std::vector<std::string> ready_keys = media_keys(ipp.get(), "media-col-ready");
  // Two entries for 27 sizes would be 54. It is fewer because some sizes have no borderless entry,
  // as the number 10 envelope shows.
  EXPECT_EQ(ready_keys.size(), 52u);
  for (const size_case &c : kSizes) {
    EXPECT_EQ(keys_of_size(database_keys, c.size), c.database) << c.size;
    EXPECT_EQ(keys_of_size(ready_keys, c.size), c.ready) << c.size;
  }

  // Collections other than the first carry their own size and type too.
  auto labels = std::find(database_keys.begin(), database_keys.end(), "custom_62x29mm_62x29mm_labels");
  // Fatal, because the position found is used as an index on the next line and the end position
  // would be out of range.
  ASSERT_NE(labels, database_keys.end());
  // The offset in the key list is the index of the collection, since media_keys returns one key
  // per collection in the same order.
  EXPECT_EQ(describe(database[labels - database_keys.begin()]),
            "media-key=custom_62x29mm_62x29mm_labels media-size{x-dimension=6200 y-dimension=2900} "
            "media-bottom-margin=635 media-left-margin=635 media-right-margin=635 "
            "media-top-margin=635 media-type=labels");

  std::vector<std::string> names = strings(ipp.get(), "media-supported");
  ASSERT_EQ(names.size(), 27u);
  // First and last name pin down both ends of the table order, which other lists in this test rely
  // on.
  EXPECT_EQ(names.front(), "iso_a3_297x420mm");
  EXPECT_EQ(names.back(), "custom_1x1in_1x1in");
  EXPECT_EQ(strings(ipp.get(), "media-ready"), names);
  // Every name is a self-describing PWG name that clients read the size
  // from (to the rounding of 2.625 inches).
  std::vector<ipp_t *> sizes = collections(ipp.get(), "media-size-supported");
  // The loop pairs names and sizes by index, so unequal lengths have to stop the test first.
  ASSERT_EQ(sizes.size(), names.size());
  for (size_t i = 0; i < names.size(); i++) {
    // CUPS works out a custom name from its text and may return storage that the next call reuses,
    // so the result is read before the next round.
    pwg_media_t *pwg = pwgMediaForPWG(names[i].c_str());
    ASSERT_NE(pwg, nullptr) << names[i];
    // 2.625 inches are 6667.5 hundredths of a millimetre, which can round to 6667 or 6668, hence
    // the tolerance of 1. at(0) throws when the dimension is missing, and the test fails instead
    // of reading past the end.
    EXPECT_NEAR(integers(sizes[i], "x-dimension").at(0), pwg->width, 1) << names[i];
    EXPECT_NEAR(integers(sizes[i], "y-dimension").at(0), pwg->length, 1) << names[i];
  }
}

// What a printer's copies and papers make of its attributes and its
// DNS-SD record's PaperMax: a printer that makes one copy claims no more,
// and a computer's printer is offered the papers its queue takes.
TEST(PrinterAttributes, CopiesAndPapersFollowThePrinter) {
  using strs = std::vector<std::string>;
  // Width first, then length, in hundredths of a millimetre.
  const std::pair<int, int> kA4 = {21000, 29700}, kLetter = {21590, 27940}, kA3 = {29700, 42000},
                            kB5 = {17600, 25000};
  struct facts_case {
    const char *label;
    int copies_max;
    // The papers as the queue lists them, in its own order. The printer offers them in table
    // order: Letter, B5, A4 becomes A4, Letter, with the unknown B5 dropped. An empty list and a
    // list with no known paper both fall back to the whole table.
    std::vector<std::pair<int, int>> media;
    // The queue's default counts only if it is offered. A3 is in the table, but a queue that lists
    // just Letter gets Letter as its default.
    int default_width, default_length;
    int copies_upper;
    // The value stops at 255 even where copies-supported goes higher: 9999 and 999 give CP255, 5
    // gives CP5, and a printer limited to one copy has no such entry.
    const char *urf_copies;  // the "CP" value of urf-supported, "" for none
    strs media_supported;    // empty: the whole table (27 sizes)
    const char *media_default;
    // Follows the largest offered paper: A3, whether listed or through the whole table, gives
    // "tabloid-A3", while Letter and A4 give "legal-A4".
    const char *paper_max;
  } kCases[] = {
      {"virtual printer", 1, {}, 0, 0, 1, "", {}, "iso_a4_210x297mm", "tabloid-A3"},
      {"queue with Letter and A4 (a B5 the table lacks)", 9999, {kLetter, kB5, kA4}, 21590, 27940, 9999, "CP255",
       {"iso_a4_210x297mm", "na_letter_8.5x11in"}, "na_letter_8.5x11in", "legal-A4"},
      {"queue default not among its papers", 5, {{27940, 21590}}, 29700, 42000, 5, "CP5",
       {"na_letter_8.5x11in"}, "na_letter_8.5x11in", "legal-A4"},
      {"queue with A3", 999, {kA4, kA3}, 0, 0, 999, "CP255", {"iso_a3_297x420mm", "iso_a4_210x297mm"},
       "iso_a4_210x297mm", "tabloid-A3"},
      {"queue with none the table has", 999, {kB5}, 0, 0, 999, "CP255", {}, "iso_a4_210x297mm", "tabloid-A3"},
  };
  for (const facts_case &c : kCases) {
    SCOPED_TRACE(c.label);
    // Declared before the inputs that point to it and alive until the end of the round, so the
    // pointer stays valid during build.
    printer_facts facts;
    facts.copies_max = c.copies_max;
    facts.media = c.media;
    printer_attr_inputs in = base_inputs();
    in.facts = &facts;
    in.paper_width = c.default_width;
    in.paper_length = c.default_length;
    ipp_ptr ipp = build(in);

    ipp_attribute_t *copies = find(ipp.get(), "copies-supported");
    ASSERT_NE(copies, nullptr);
    int upper = 0;
    // The return value is the lower bound, one copy in each row; the upper bound arrives through
    // the pointer.
    EXPECT_EQ(ippGetRange(copies, 0, &upper), 1);
    EXPECT_EQ(upper, c.copies_upper);
    EXPECT_EQ(integers(ipp.get(), "copies-default"), std::vector<int>{1});
    strs urf = strings(ipp.get(), "urf-supported");
    auto cp = std::find_if(urf.begin(), urf.end(), [](const std::string &v) { return v.rfind("CP", 0) == 0; });
    // No "CP" entry is turned into an empty string, so absence is compared like any other value.
    EXPECT_EQ(cp == urf.end() ? "" : *cp, c.urf_copies);

    strs names = strings(ipp.get(), "media-supported");
    if (c.media_supported.empty())
      EXPECT_EQ(names.size(), 27u);
    else
      EXPECT_EQ(names, c.media_supported);
    EXPECT_EQ(strings(ipp.get(), "media-ready"), names);
    EXPECT_EQ(collections(ipp.get(), "media-size-supported").size(), names.size());
    // The database and the ready list hold the offered sizes only.
    for (const char *list : {"media-col-database", "media-col-ready"})
      for (const std::string &key : media_keys(ipp.get(), list))
        EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                [&](const std::string &n) { return key.rfind(n + "_", 0) == 0; }))
            << list << ": " << key;
    EXPECT_EQ(string_of(ipp.get(), "media-default"), c.media_default);
    // Takes the queue's raw list, not the finished attributes, so it must reach the same fallback
    // by itself: B5 alone gives "tabloid-A3" because the whole table is offered then.
    EXPECT_STREQ(paper_max(c.media), c.paper_max);
  }
}

// A queue's marker attributes as printer-supply values, one per marker
// name, in the standard text form.
TEST(PrinterAttributes, SuppliesFromTheQueuesMarkers) {
  struct marker_case {
    const char *label;
    // Parallel lists matched by position. They may differ in length: "Drum" has a name and nothing
    // else and still makes one supply, while a type without a name makes none.
    std::vector<const char *> names, types, colours;
    // Negative levels pass through as they are, like the -3 of the waste box. A marker without a
    // level gets -2.
    std::vector<int> levels;
    // Types turn from hyphens to inner capitals, so "ink-cartridge" reads inkCartridge. The waste
    // type also changes the class to receptacleThatIsFilled. "#00ffff" is cyan despite its lower
    // case, several colours joined together become multi-color, and "none" or no colour becomes
    // unknown.
    std::vector<std::string> values;
  } kCases[] = {
      {"one toner", {"Black Toner"}, {"toner"}, {"#000000"}, {80},
       {"index=1;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=80;"
        "colorantname=black;"}},
      {"inks, a multi-colour cartridge and a waste box",
       {"Cyan", "Colour", "Waste"},
       {"ink-cartridge", "ink-cartridge", "waste-ink"},
       {"#00ffff", "#00FFFF#FF00FF#FFFF00", "none"},
       {5, 100, -3},
       {"index=1;class=supplyThatIsConsumed;type=inkCartridge;unit=percent;maxcapacity=100;level=5;"
        "colorantname=cyan;",
        "index=2;class=supplyThatIsConsumed;type=inkCartridge;unit=percent;maxcapacity=100;level=100;"
        "colorantname=multi-color;",
        "index=3;class=receptacleThatIsFilled;type=wasteInk;unit=percent;maxcapacity=100;level=-3;"
        "colorantname=unknown;"}},
      {"names without the other attributes", {"Drum"}, {}, {}, {},
       {"index=1;class=supplyThatIsConsumed;type=unknown;unit=percent;maxcapacity=100;level=-2;"
        "colorantname=unknown;"}},
      {"no marker names", {}, {"toner"}, {"#000000"}, {50}, {}},
  };
  for (const marker_case &c : kCases) {
    SCOPED_TRACE(c.label);
    // A bare message plays the part of the queue's answer; supplies_of reads the marker attributes
    // from it.
    ipp_ptr attrs(ippNew(), ippDelete);
    auto add_texts = [&](const char *name, ipp_tag_t tag, const std::vector<const char *> &values) {
      // An empty list leaves the attribute out altogether, which is how the rows stand for a queue
      // that doesn't report it.
      if (!values.empty())
        ippAddStrings(attrs.get(), IPP_TAG_PRINTER, tag, name, static_cast<int>(values.size()), nullptr,
                      values.data());
    };
    add_texts("marker-names", IPP_TAG_NAME, c.names);
    add_texts("marker-types", IPP_TAG_KEYWORD, c.types);
    add_texts("marker-colors", IPP_TAG_NAME, c.colours);
    if (!c.levels.empty())
      ippAddIntegers(attrs.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "marker-levels",
                     static_cast<int>(c.levels.size()), c.levels.data());

    std::vector<cups_queues::QueueSupply> supplies = cups_queues::supplies_of(attrs.get());
    std::vector<std::string> values;
    // The index inside the text counts from 1 while the vector counts from 0.
    for (size_t i = 0; i < supplies.size(); i++) values.push_back(supply_value(static_cast<int>(i) + 1, supplies[i]));
    EXPECT_EQ(values, c.values);

    // The printer lists them as octet strings, with the names beside them.
    printer_facts facts;
    facts.supplies = supplies;
    printer_attr_inputs in = base_inputs();
    in.facts = &facts;
    ipp_ptr printer = build(in);
    ipp_attribute_t *supply = find(printer.get(), "printer-supply");
    // A missing attribute counts as zero values, so the row without names passes with no
    // attribute. Fatal because the loop indexes the expected values with the same counter.
    ASSERT_EQ(supply ? ippGetCount(supply) : 0, static_cast<int>(c.values.size()));
    for (int i = 0; supply && i < ippGetCount(supply); i++) {
      int length = 0;
      const char *data = static_cast<const char *>(ippGetOctetString(supply, i, &length));
      // Octet strings come with a length and need not end in a zero byte, so the text is built
      // from pointer and length.
      EXPECT_EQ(std::string(data, static_cast<size_t>(length)), c.values[static_cast<size_t>(i)]);
    }
    std::vector<std::string> names(c.names.begin(), c.names.end());
    // Descriptions are the marker names in the same order as the supply values, and both are
    // absent when there are no names.
    EXPECT_EQ(strings(printer.get(), "printer-supply-description"), names);
  }
}

// Output callback for ippWriteIO, with a std::string as its context. It takes the whole buffer and
// says so by returning the full count.
ssize_t write_to_string(void *context, ipp_uchar_t *buffer, size_t bytes) {
  static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(buffer), bytes);
  return static_cast<ssize_t>(bytes);
}

// The input side of the round trip: borrows the encoded bytes and remembers how far they have been
// read. pos must not pass the end of data, or the subtraction in read_from_string would wrap
// round.
struct string_reader {
  const std::string *data;
  size_t pos;
};

ssize_t read_from_string(void *context, ipp_uchar_t *buffer, size_t bytes) {
  auto *reader = static_cast<string_reader *>(context);
  // Limits the read to what is left. At the end this is zero, and the callback returns 0 as an end
  // of input, so a message cut short can't read beyond the string.
  size_t n = std::min(bytes, reader->data->size() - reader->pos);
  memcpy(buffer, reader->data->data() + reader->pos, n);
  reader->pos += n;
  return static_cast<ssize_t>(n);
}

// Reduces a message to lines such as "sides-supported/3", name and number of values. This is
// enough to see that attributes survive encoding in order and in full count, but it doesn't
// compare the values.
std::vector<std::string> shape(ipp_t *ipp) {
  std::vector<std::string> out;
  for (ipp_attribute_t *a = ippFirstAttribute(ipp); a; a = ippNextAttribute(ipp))
    out.push_back(std::string(ippGetName(a)) + "/" + std::to_string(ippGetCount(a)));
  return out;
}

TEST(PrinterAttributes, EncodesAndDecodes) {
  // Both kinds of printer are encoded, since a monochrome one leaves out some attributes and has
  // shorter lists.
  for (int ppm_color : {0, 10}) {
    SCOPED_TRACE(ppm_color);
    printer_attr_inputs in = base_inputs();
    in.ppm_color = ppm_color;
    ipp_ptr ipp = build(in);
    // The size CUPS works out in advance. It is compared below with the bytes really written, so
    // an attribute measured one way and written another is caught.
    size_t length = ippLength(ipp.get());
    ASSERT_GT(length, 0u);

    std::string wire;
    ipp_state_t state;
    // IPP_STATE_DATA means that the attributes are finished. An error ends the test at once;
    // without that check the loop would go on calling with a state that can't reach the end.
    while ((state = ippWriteIO(&wire, write_to_string, 1, nullptr, ipp.get())) != IPP_STATE_DATA)
      ASSERT_NE(state, IPP_STATE_ERROR);
    EXPECT_EQ(wire.size(), length);

    // Decoding starts from an empty message, so what is found in it afterwards came from the
    // encoded bytes.
    ipp_ptr back(ippNew(), ippDelete);
    string_reader reader{&wire, 0};
    while ((state = ippReadIO(&reader, read_from_string, 1, nullptr, back.get())) != IPP_STATE_DATA)
      ASSERT_NE(state, IPP_STATE_ERROR);
    EXPECT_EQ(shape(back.get()), shape(ipp.get()));
    // The database is the largest nested part, and shape() doesn't look inside collections. This
    // confirms that its entries come back as readable collections, 148 for either kind of printer.
    EXPECT_EQ(collections(back.get(), "media-col-database").size(), 148u);
  }
}

}  // namespace
