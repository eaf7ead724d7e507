// A printer's supplies in the form IPP clients read them ("printer-supply"):
// "index=1;class=supplyThatIsConsumed;type=toner;unit=percent;
// maxcapacity=100;level=80;colorantname=black;", from what its CUPS queue
// reports (marker-types, marker-colors, marker-levels).
#include <strings.h>

#include <cctype>
#include <string>

#include "ippserver/ippserver-private.h"

namespace {

// The supply type keyword of a queue's marker type: the same words, joined
// the way the printer MIB spells them ("waste-toner" is "wasteToner").
std::string supply_type(const std::string &marker_type) {
  std::string type;
  bool upper = false;
  for (char c : marker_type) {
    if (c == '-' || c == '_') {
      upper = !type.empty();
      continue;
    }
    if (!isalnum(static_cast<unsigned char>(c))) return "unknown";
    type += upper ? static_cast<char>(toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return type.empty() ? "unknown" : type;
}

// A waste box fills up; everything else is used up.
const char *supply_class(const std::string &marker_type) {
  return marker_type.rfind("waste", 0) == 0 ? "receptacleThatIsFilled" : "supplyThatIsConsumed";
}

// The colorant of a queue's marker colour ("#00FFFF"): the process colours
// by name; several colours, none or another colour are not one colorant
// that has a name.
const char *colorant_name(const std::string &colour) {
  static const struct {
    const char *rgb;
    const char *name;
  } kColorants[] = {
      {"#000000", "black"}, {"#00FFFF", "cyan"}, {"#FF00FF", "magenta"}, {"#FFFF00", "yellow"},
      {"#FFFFFF", "white"}, {"#FF0000", "red"},  {"#00FF00", "green"},   {"#0000FF", "blue"},
  };
  for (const auto &colorant : kColorants)
    if (!strcasecmp(colour.c_str(), colorant.rgb)) return colorant.name;
  if (colour.size() > 7 && colour[0] == '#' && colour.find('#', 1) != std::string::npos) return "multi-color";
  return "unknown";
}

}  // namespace

std::string supply_value(int index, const cups_queues::QueueSupply &supply) {
  // Levels below 0 keep their meaning: -1 other, -2 unknown, -3 some left.
  int level = supply.level > 100 ? 100 : supply.level;
  if (level < -3) level = -2;
  return "index=" + std::to_string(index) + ";class=" + supply_class(supply.type) + ";type=" +
         supply_type(supply.type) + ";unit=percent;maxcapacity=100;level=" + std::to_string(level) +
         ";colorantname=" + colorant_name(supply.colour) + ";";
}
