// Device-independent bitmaps read row by row as images for the spool.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/print-dc-private.h"

namespace gdi {
namespace {

// Presents an area of a device-independent bitmap as a spool image whose rows are read only when
// asked for. image_of_dib chooses by depth: 8-bit pixels go through the colour table, 24 and
// 32-bit pixels are read as blue, green, red. Either way, a picture found to be grey is passed on
// at one byte per pixel. The image holds a pointer to the caller's bits, not a copy, so they must
// stay in place until its last row is filled. The code relies on headers that drawable_dib
// accepts.
bool grey(uint8_t blue, uint8_t green, uint8_t red) { return blue == green && green == red; }

struct Rows {
  const uint8_t *bits;
  size_t stride;
  int height;  // of the whole bitmap
  bool top_down;
  DibArea area;

  // Row y of the area (0 at its top), from its first pixel.
  const uint8_t *row(int y, int bytes_per_pixel) const {
    int picture_row = area.top + y;
    // Bottom-up bitmaps store the last picture row first. With height 100 and area.top 10, row 0
    // of the area is stored row 89, or row 10 when top-down.
    int stored = top_down ? picture_row : height - 1 - picture_row;
    return bits + static_cast<size_t>(stored) * stride +
           static_cast<size_t>(area.x) * static_cast<size_t>(bytes_per_pixel);
  }
};

// Looks at the area only and stops at the first coloured pixel. The fourth byte of a 32-bit pixel
// is ignored.
bool all_grey(const Rows &rows, int bytes_per_pixel) {
  for (int y = 0; y < rows.area.height; y++) {
    const uint8_t *p = rows.row(y, bytes_per_pixel);
    for (int x = 0; x < rows.area.width; x++, p += bytes_per_pixel) {
      if (!grey(p[0], p[1], p[2])) return false;
    }
  }
  return true;
}

pdf_spool::Image direct_image(const Rows &rows, int bytes_per_pixel) {
  pdf_spool::Image image;
  image.width = rows.area.width;
  image.height = rows.area.height;
  if (all_grey(rows, bytes_per_pixel)) {
    image.color = pdf_spool::ImageColor::gray;
    // `rows` is captured by value because fill_row runs after this function has returned.
    image.fill_row = [rows, bytes_per_pixel](int y, uint8_t *out) {
      const uint8_t *p = rows.row(y, bytes_per_pixel);
      for (int x = 0; x < rows.area.width; x++, p += bytes_per_pixel) out[x] = p[0];
    };
  } else {
    image.color = pdf_spool::ImageColor::rgb;
    image.fill_row = [rows, bytes_per_pixel](int y, uint8_t *out) {
      const uint8_t *p = rows.row(y, bytes_per_pixel);
      for (int x = 0; x < rows.area.width; x++, p += bytes_per_pixel, out += 3) {
        // The bitmap stores blue first, the spool wants red first.
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
      }
    };
  }
  return image;
}

// A palette image: indexed, or grey levels when the colour table is grey.
// Entries the table lacks are black.
pdf_spool::Image palette_image(const BITMAPINFO &info, const Rows &rows) {
  unsigned used = info.bmiHeader.biClrUsed;
  // A count of 0 stands for the full 256 entries, and a larger one is cut to what a byte can
  // index.
  size_t entries = used == 0 || used > 256 ? 256 : used;
  // Full size whatever the table holds, so that every pixel value finds an entry: a table of 16
  // leaves 240 at zero.
  std::vector<uint8_t> palette(256 * 3, 0);
  bool grey_table = true;
  for (size_t i = 0; i < entries; i++) {
    const RGBQUAD &c = info.bmiColors[i];
    palette[i * 3] = c.rgbRed;
    palette[i * 3 + 1] = c.rgbGreen;
    palette[i * 3 + 2] = c.rgbBlue;
    grey_table = grey_table && grey(c.rgbBlue, c.rgbGreen, c.rgbRed);
  }
  pdf_spool::Image image;
  image.width = rows.area.width;
  image.height = rows.area.height;
  if (grey_table) {
    image.color = pdf_spool::ImageColor::gray;
    std::vector<uint8_t> levels(256);
    // A grey table need not run from black to white, so indices are translated: where entry 0 is
    // 255, index 0 comes out as 255.
    for (size_t i = 0; i < 256; i++) levels[i] = palette[i * 3];
    image.fill_row = [rows, levels](int y, uint8_t *out) {
      const uint8_t *p = rows.row(y, 1);
      for (int x = 0; x < rows.area.width; x++) out[x] = levels[p[x]];
    };
  } else {
    image.color = pdf_spool::ImageColor::indexed;
    image.palette = std::move(palette);
    image.fill_row = [rows](int y, uint8_t *out) {
      std::copy_n(rows.row(y, 1), rows.area.width, out);
    };
  }
  return image;
}

}  // namespace

bool drawable_dib(const BITMAPINFOHEADER &header, std::string *why) {
  // A negative height is valid and means top-down. INT32_MIN is refused because std::abs in
  // image_of_dib could not give its positive value.
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) {
    *why = "a bitmap of " + std::to_string(header.biWidth) + " x " +
           std::to_string(header.biHeight) + " pixels";
    return false;
  }
  if (header.biBitCount != 8 && header.biBitCount != 24 && header.biBitCount != 32) {
    *why = "a bitmap of " + std::to_string(header.biBitCount) + " bits per pixel";
    return false;
  }
  if (header.biCompression != BI_RGB) {
    *why = "a compressed bitmap (" + std::to_string(header.biCompression) + ")";
    return false;
  }
  return true;
}

size_t dib_stride(const BITMAPINFOHEADER &header) {
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
  // bytes. The width is widened first so that the product does not overflow an int.
  return (static_cast<size_t>(header.biWidth) * header.biBitCount + 31) / 32 * 4;
}

pdf_spool::Image image_of_dib(const BITMAPINFO &info, const uint8_t *bits, const DibArea &area) {
  const BITMAPINFOHEADER &header = info.bmiHeader;
  Rows rows{bits, dib_stride(header), std::abs(header.biHeight), header.biHeight < 0, area};
  if (header.biBitCount == 8) return palette_image(info, rows);
  return direct_image(rows, header.biBitCount / 8);
}

}  // namespace gdi
