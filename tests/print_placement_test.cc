// Where a page or an image lands on the sheet: turned when it runs the
// other way than the printable area, fitted when too large (images
// always), centred, kept at its size otherwise.
#include "print/placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using print_layout::Placement;
using print_layout::Sheet;
using print_layout::Turn;

// A4 with 12 points of margin all round, as the test queues give it.
Sheet a4() {
  Sheet sheet;
  sheet.width = 595;
  sheet.height = 842;
  sheet.left = sheet.top = sheet.right = sheet.bottom = 12;
  return sheet;
}

struct Corner {
  double x, y;  // of the content's box, y down
  double sheetX, sheetY;
};

TEST(Placement, TurnsFitsCentresOrKeepsTheSize) {
  struct Case {
    std::string name;
    double width, height;
    Turn turn;
    bool alwaysFit;
    Sheet sheet;
    bool turned, fitted;
    double scale;
    std::vector<Corner> corners;  // content corners and where they land
  };
  Sheet landscapeSheet = a4();
  landscapeSheet.width = 842;
  landscapeSheet.height = 595;
  Sheet noMargins = a4();
  noMargins.left = noMargins.top = noMargins.right = noMargins.bottom = 0;
  Sheet nothingPrintable = a4();
  nothingPrintable.left = nothingPrintable.right = 400;
  const std::vector<Case> cases = {
      // A small portrait page: its own size, in the middle of the
      // printable area (571 x 818 from 12, 12).
      {"small page kept", 300, 200 * 2, Turn::counterClockwise, false, a4(), false, false, 1,
       {{0, 0, 12 + (571 - 300) / 2.0, 12 + (818 - 400) / 2.0}, {300, 400, 12 + 285.5 + 150, 12 + 209 + 400}}},
      // A landscape page on portrait paper turns counter-clockwise: its top
      // left corner goes to the bottom left, its top right to the top left.
      {"landscape page turned", 400, 300, Turn::counterClockwise, false, a4(), true, false, 1,
       {{0, 0, 12 + (571 - 300) / 2.0, 12 + (818 - 400) / 2.0 + 400},
        {400, 0, 12 + (571 - 300) / 2.0, 12 + (818 - 400) / 2.0}}},
      // An image turns clockwise: its top left goes to the top right.
      {"landscape image turned", 400, 300, Turn::clockwise, true, a4(), true, true, 571.0 / 300,
       {{0, 0, 583, 12 + (818 - 400 * 571.0 / 300) / 2}}},
      // Letter (612 x 792) is wider than the printable width: fitted to it
      // and centred in height.
      {"oversize page fitted", 612, 792, Turn::counterClockwise, false, a4(), false, true, 571.0 / 612,
       {{0, 0, 12, 12 + (818 - 792 * 571.0 / 612) / 2}, {612, 792, 583, 12 + (818 + 792 * 571.0 / 612) / 2}}},
      // A small image is enlarged to the printable area.
      {"small image enlarged", 100, 100, Turn::clockwise, true, a4(), false, true, 5.71,
       {{0, 0, 12, 12 + (818 - 571) / 2.0}}},
      {"square page never turned", 700, 700, Turn::counterClockwise, false, landscapeSheet, false, true, 571.0 / 700,
       {{0, 0, 12 + (818 - 571) / 2.0, 12}}},
      {"portrait page on landscape paper", 300, 400, Turn::counterClockwise, false, landscapeSheet, true, false, 1,
       {{0, 0, 12 + (818 - 400) / 2.0, 12 + (571 - 300) / 2.0 + 300}}},
      {"no margins", 595, 842, Turn::counterClockwise, false, noMargins, false, false, 1, {{0, 0, 0, 0}}},
      // Margins that leave nothing: the whole sheet is printable.
      {"nothing printable", 1190, 1684, Turn::counterClockwise, false, nothingPrintable, false, true, 0.5,
       {{0, 0, 0, 0}, {1190, 1684, 595, 842}}},
      {"far too large", 1e7, 1e7, Turn::counterClockwise, false, a4(), false, true, 0.001, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Placement p = print_layout::placeOnSheet(c.width, c.height, c.sheet, c.turn, c.alwaysFit);
    EXPECT_EQ(p.turned, c.turned);
    EXPECT_EQ(p.fitted, c.fitted);
    EXPECT_NEAR(p.scale, c.scale, 1e-6);
    for (const Corner &corner : c.corners) {
      double x = 0, y = 0;
      print_layout::apply(p.matrix, corner.x, corner.y, &x, &y);
      EXPECT_NEAR(x, corner.sheetX, 1e-6) << corner.x << "," << corner.y;
      EXPECT_NEAR(y, corner.sheetY, 1e-6) << corner.x << "," << corner.y;
    }
  }
}

}  // namespace
