/*
 * Computes the matrix that carries a page onto a sheet: a quarter turn when the orientations
 * differ, scaling when the page must be fitted, then centring in the printable area. placeOnSheet
 * chains these steps with concat, each working on the result of the one before. Coordinates run
 * with y down, and no state is kept between calls.
 */
#include "print/placement.h"

#include <algorithm>

namespace print_layout {
namespace {

// Nothing is scaled below this, however small the printable area.
constexpr double kSmallestScale = 0.001;

Matrix translate(double x, double y) { return Matrix{1, 0, 0, 1, x, y}; }

}  // namespace

// The result applies m first and then n, so swapping the arguments gives a different matrix.
Matrix concat(const Matrix &m, const Matrix &n) {
  return Matrix{m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,
                m.c * n.a + m.d * n.c,       m.c * n.b + m.d * n.d,
                m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

void apply(const Matrix &m, double x, double y, double *outX, double *outY) {
  *outX = m.a * x + m.c * y + m.e;
  *outY = m.b * x + m.d * y + m.f;
}

Matrix quarterTurn(double width, double height, Turn turn) {
  // Counter-clockwise as seen (y down): (x, y) -> (y, width - x).
  if (turn == Turn::counterClockwise) return Matrix{0, -1, 1, 0, 0, width};
  // Clockwise: (x, y) -> (height - y, x).
  return Matrix{0, 1, -1, 0, height, 0};
}

Placement placeOnSheet(double width, double height, const Sheet &sheet, Turn turn, bool alwaysFit) {
  double left = sheet.left, top = sheet.top;
  double areaWidth = sheet.areaWidth(), areaHeight = sheet.areaHeight();
  if (areaWidth <= 0 || areaHeight <= 0) {
    left = top = 0;
    areaWidth = sheet.width;
    areaHeight = sheet.height;
  }
  Placement placement;
  // The comparisons are strict, so a square page or a square area causes no turn.
  placement.turned = (areaWidth > areaHeight && width < height) || (areaHeight > areaWidth && width > height);
  if (placement.turned) {
    placement.matrix = quarterTurn(width, height, turn);
    std::swap(width, height);
  }
  placement.fitted = alwaysFit || width > areaWidth || height > areaHeight;
  // The smaller ratio makes both sides fit: 400 x 600 in an area of 200 x 400 gives 0.5, leaving
  // 50 above and below. An empty page is skipped to avoid dividing by zero.
  if (placement.fitted && width > 0 && height > 0)
    placement.scale = std::max(kSmallestScale, std::min(areaWidth / width, areaHeight / height));
  const double s = placement.scale;
  placement.matrix = concat(placement.matrix, Matrix{s, 0, 0, s, 0, 0});
  placement.matrix = concat(placement.matrix, translate(left + (areaWidth - width * s) / 2,
                                                        top + (areaHeight - height * s) / 2));
  return placement;
}

}  // namespace print_layout
