// Where a page goes on the sheet: turned a quarter when page and printable
// area run different ways, fitted into the printable area when it does not
// fit (or always, for an image), centred, and otherwise kept at its size.
// Pure geometry; every measure is in points, y running down from the
// top left corner (the way the page is seen).
#pragma once

namespace print_layout {

// An affine map: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
// `first`, then `then`.
Matrix concat(const Matrix &first, const Matrix &then);
void apply(const Matrix &m, double x, double y, double *outX, double *outY);

// The paper and its printable area (the margins the queue gives).
struct Sheet {
  double width = 0;
  double height = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  double areaWidth() const { return width - left - right; }
  double areaHeight() const { return height - top - bottom; }
};

// PDF pages turn counter-clockwise (their top edge goes to the left),
// images clockwise (their top row becomes the right-hand column).
enum class Turn { counterClockwise, clockwise };

struct Placement {
  Matrix matrix;  // the content's box (0, 0, width, height) onto the sheet
  bool turned = false;
  bool fitted = false;  // scaled to the printable area
  double scale = 1;
};

// The placement of content `width` x `height`. `alwaysFit` scales content
// that fits up to the printable area as well (images); otherwise it keeps
// its size. A sheet whose margins leave nothing counts as all printable.
Placement placeOnSheet(double width, double height, const Sheet &sheet, Turn turn, bool alwaysFit);

// The quarter turns in the content's own space: the map of a box `width`
// x `height` onto itself turned, whose new top left corner is at 0, 0.
Matrix quarterTurn(double width, double height, Turn turn);

}  // namespace print_layout
