// What drawing a PDF page and drawing an image have in common: the
// printer's measures and the copy of a loaded image into a drawable bitmap.
#pragma once

#include <cstdint>

#include "platform/image-loader.h"
#include "platform/print-dc.h"

// The printer's resolution and printable area (device pixels), and that
// area in points (72 per inch) and in logical units (96 per inch).
struct PrinterMeasures {
  double dpiX = 0, dpiY = 0;
  double horzPx = 0, vertPx = 0;
  double paperW72 = 0, paperH72 = 0;
  double paperW96 = 0, paperH96 = 0;
};

PrinterMeasures readPrinterMeasures(gdi::HDC dc);

// The printable area (0, 0, HORZRES, VERTRES) in logical units.
gdi::SIZE printableAreaInLogicalUnits(gdi::HDC dc, const PrinterMeasures &measures);

// A 24-bit top-down bitmap header of width x height; its row size in bytes
// (padded to 4) is returned in *stride.
gdi::BITMAPINFO bitmapHeader24(int width, int height, int64_t *stride);

// Copies a 24-bit image into `bits` (rows of `stride` bytes), turned a
// quarter turn clockwise when `turn` is set (the source's top row becomes
// the right-hand column, so width and height swap), and, with `greyscale`,
// each pixel as the grey int(0.11 blue + 0.59 green + 0.3 red).
void copyImagePixels(const image_loader::Bitmap &image, bool turn, bool greyscale, uint8_t *bits,
                     int64_t stride);
