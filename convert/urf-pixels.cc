// The colour space and depth pairs that raster pages may use.
#include "convert/urf-pixels.h"

#include "convert/convert.h"

bool urfPixelKind(int colourSpace, int bitsPerPixel, UrfPixelKind *kind) {
  switch (colourSpace) {
    case URF_CS_SGRAY:
    case URF_CS_GRAY:
      if (bitsPerPixel == 8) return *kind = URF_PIXEL_GREY8, true;
      if (bitsPerPixel == 16) return *kind = URF_PIXEL_GREY16, true;
      return false;
    case URF_CS_SRGB:
      if (bitsPerPixel == 24) return *kind = URF_PIXEL_RGB24, true;
      return false;
    case URF_CS_ADOBERGB:
    case URF_CS_RGB:
      if (bitsPerPixel == 24) return *kind = URF_PIXEL_RGB24, true;
      if (bitsPerPixel == 48) return *kind = URF_PIXEL_RGB48, true;
      return false;
    case URF_CS_CMYK:
      if (bitsPerPixel == 32) return *kind = URF_PIXEL_CMYK32, true;
      if (bitsPerPixel == 64) return *kind = URF_PIXEL_CMYK64, true;
      return false;
    default:
      // CIELab and codes we do not know: the data is still read through,
      // which needs whole bytes per pixel.
      if (bitsPerPixel > 0 && bitsPerPixel % 8 == 0) return *kind = URF_PIXEL_SKIP, true;
      return false;
  }
}

uint32_t urfBitmapBytesPerPixel(UrfPixelKind kind) {
  switch (kind) {
    case URF_PIXEL_GREY8:
    case URF_PIXEL_GREY16:
    case URF_PIXEL_SKIP:
      return 1;
    default:
      return 3;
  }
}
