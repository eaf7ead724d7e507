// pwg_sample OUT TYPE DPI MEDIA PAGES
//
// Writes a PWG raster file with libcups's raster writer, for tests: PAGES
// pages of MEDIA (a PWG media name such as iso_a4_210x297mm) at DPI in
// TYPE (black_1, sgray_8, srgb_8, srgb_16, cmyk_8, as IPP names them).
// Every page is white with a band over its middle third: page 1 red, 2
// green, 3 blue, 4 yellow, 5 cyan, then again (in grey and black types,
// the grey of that colour).
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const unsigned char kColours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};

// The band's pixel in the page's colour space, written at `out`.
void bandPixel(const cups_page_header2_t &h, int page, unsigned char *out) {
  const unsigned char *rgb = kColours[page % 5];
  unsigned grey = (rgb[0] * 30u + rgb[1] * 59u + rgb[2] * 11u) / 100u;
  unsigned bytes = h.cupsBitsPerColor / 8;
  auto put = [&](int channel, unsigned value) {
    for (unsigned b = 0; b < bytes; b++) out[channel * bytes + b] = static_cast<unsigned char>(value);
  };
  switch (h.cupsColorSpace) {
    case CUPS_CSPACE_SW: put(0, grey); break;
    case CUPS_CSPACE_K: put(0, 255 - grey); break;
    case CUPS_CSPACE_CMYK:
      for (int c = 0; c < 3; c++) put(c, 255u - rgb[c]);
      put(3, 0);
      break;
    default:
      for (int c = 0; c < 3; c++) put(c, rgb[c]);
  }
}

void fillLine(const cups_page_header2_t &h, bool band, int page, std::vector<unsigned char> &line) {
  bool ink = h.cupsColorSpace == CUPS_CSPACE_K || h.cupsColorSpace == CUPS_CSPACE_CMYK;
  std::fill(line.begin(), line.end(), ink ? 0 : 255);  // white
  if (!band) return;
  if (h.cupsBitsPerPixel == 1) {  // black_1: the band is black where its grey is dark
    const unsigned char *rgb = kColours[page % 5];
    if (rgb[0] * 30u + rgb[1] * 59u + rgb[2] * 11u < 12800u) std::fill(line.begin(), line.end(), 0xFF);
    return;
  }
  unsigned pixelBytes = h.cupsBitsPerPixel / 8;
  unsigned char px[16];
  bandPixel(h, page, px);
  for (unsigned x = 0; x < h.cupsWidth; x++) memcpy(&line[x * pixelBytes], px, pixelBytes);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 6) {
    fputs("Usage: pwg_sample OUT TYPE DPI MEDIA PAGES\n", stderr);
    return 2;
  }
  int dpi = atoi(argv[3]), pages = atoi(argv[5]);
  pwg_media_t *media = pwgMediaForPWG(argv[4]);
  cups_page_header2_t header;
  if (!media || dpi <= 0 || pages <= 0 ||
      !cupsRasterInitPWGHeader(&header, media, argv[2], dpi, dpi, "one-sided", "normal")) {
    fprintf(stderr, "pwg_sample: cannot make a page of %s %s at %s dpi: %s\n", argv[4], argv[2], argv[3],
            cupsRasterErrorString());
    return 1;
  }
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  cups_raster_t *raster = fd < 0 ? nullptr : cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
  if (!raster) {
    perror("pwg_sample");
    return 1;
  }
  std::vector<unsigned char> line(header.cupsBytesPerLine);
  bool ok = true;
  for (int page = 0; ok && page < pages; page++) {
    header.cupsInteger[0] = static_cast<unsigned>(pages);  // TotalPageCount
    ok = cupsRasterWriteHeader2(raster, &header) != 0;
    for (unsigned y = 0; ok && y < header.cupsHeight; y++) {
      fillLine(header, y >= header.cupsHeight / 3 && y < 2 * header.cupsHeight / 3, page, line);
      ok = cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine) == header.cupsBytesPerLine;
    }
  }
  cupsRasterClose(raster);
  if (close(fd) != 0 || !ok) {
    fprintf(stderr, "pwg_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
