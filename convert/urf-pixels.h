// How the pixels of a raster page become bitmap pixels.
#pragma once

#include <cstdint>

enum UrfPixelKind {
  URF_PIXEL_GREY8,   // one grey byte
  URF_PIXEL_GREY16,  // one 16-bit grey sample: its high byte
  URF_PIXEL_RGB24,   // red, green, blue bytes
  URF_PIXEL_RGB48,   // three 16-bit samples: their high bytes
  URF_PIXEL_CMYK32,  // cyan, magenta, yellow, black bytes
  URF_PIXEL_CMYK64,  // four 16-bit samples: their high bytes
  URF_PIXEL_SKIP,    // a colour space we do not convert: read and dropped
};

// The pixel kind of a colour space and depth pair; false for a pair that
// is not accepted.
bool urfPixelKind(int colourSpace, int bitsPerPixel, UrfPixelKind *kind);

// Bytes per pixel of the page bitmap for a pixel kind: 1 for grey (and for
// the blank page of an unconverted colour space), 3 for colour.
uint32_t urfBitmapBytesPerPixel(UrfPixelKind kind);
