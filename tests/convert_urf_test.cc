// Apple raster decoding into page bitmaps: pages written by Ghostscript
// checked pixel for pixel against the CUPS library's reader, the BMP layout
// byte for byte, hand-made rasters for what Ghostscript does not write, and
// damaged files.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "tests/support/test_util.h"

namespace {

using testutil::TempDir;

// ---------------------------------------------------------------------------
// Pictures: pixels top row first, red, green, blue or one grey byte.

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;
  std::string pixels;

  bool operator==(const Picture &) const = default;
};

template <class Case>
std::string caseName(const testing::TestParamInfo<Case> &param) {
  return param.param.name;
}

void PrintTo(const Picture &p, std::ostream *os) {
  *os << p.width << "x" << p.height << "x" << p.channels;
  // Small pictures in full, so that a wrong row shows.
  if (p.pixels.size() <= 64) {
    *os << " [";
    for (unsigned char c : p.pixels) *os << " " << std::hex << int{c} << std::dec;
    *os << " ]";
  }
}

Picture rotatedHalfTurn(const Picture &p) {
  Picture out = p;
  size_t n = p.pixels.size() / p.channels;
  for (size_t i = 0; i < n; i++)
    out.pixels.replace((n - 1 - i) * p.channels, p.channels, p.pixels, i * p.channels, p.channels);
  return out;
}

uint32_t le32(const std::string &s, size_t at) {
  return uint32_t{static_cast<unsigned char>(s[at])} |
         uint32_t{static_cast<unsigned char>(s[at + 1])} << 8 |
         uint32_t{static_cast<unsigned char>(s[at + 2])} << 16 |
         uint32_t{static_cast<unsigned char>(s[at + 3])} << 24;
}

struct PageFile {
  Picture picture;
  uint32_t dpiX = 0;
  uint32_t dpiY = 0;
};

// Reads a page file back: bottom row first, blue, green, red.
PageFile readPageFile(const std::string &path) {
  std::string bmp = testutil::read_file(path);
  PageFile page;
  if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0) {
    ADD_FAILURE() << path << " is not a BMP file";
    return page;
  }
  Picture &p = page.picture;
  p.width = le32(bmp, 18);
  p.height = le32(bmp, 22);
  p.channels = (le32(bmp, 28) & 0xFFFF) / 8;
  page.dpiX = le32(bmp, 38);
  page.dpiY = le32(bmp, 42);
  size_t offset = le32(bmp, 10);
  size_t stride = (size_t{p.width} * p.channels + 3) / 4 * 4;
  EXPECT_EQ(bmp.size(), offset + stride * p.height) << path;
  if (bmp.size() < offset + stride * p.height) return page;
  for (uint32_t row = 0; row < p.height; row++) {
    std::string line = bmp.substr(offset + (p.height - 1 - row) * stride, size_t{p.width} * p.channels);
    if (p.channels == 3)
      for (size_t i = 0; i < line.size(); i += 3) std::swap(line[i], line[i + 2]);
    p.pixels += line;
  }
  return page;
}

// ---------------------------------------------------------------------------
// Raster files made by hand.

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

struct RasterPage {
  int bitsPerPixel;
  int colourSpace;
  int duplex;
  uint32_t width;
  uint32_t height;
  std::string data;  // the run-length coded lines
  uint32_t dpi = 300;
};

std::string rasterFile(const std::vector<RasterPage> &pages, uint32_t count, char eighth = '\0') {
  std::string f = "UNIRAST";
  f += eighth;
  f += be32(count);
  for (const RasterPage &p : pages) {
    f += bytes({p.bitsPerPixel, p.colourSpace, p.duplex, 4}) + std::string(8, '\0');
    f += be32(p.width) + be32(p.height) + be32(p.dpi) + std::string(8, '\0');
    f += p.data;
  }
  return f;
}

Picture grey(uint32_t width, uint32_t height, std::initializer_list<int> levels) {
  Picture p{width, height, 1, bytes(levels)};
  EXPECT_EQ(p.pixels.size(), size_t{width} * height);
  return p;
}

Picture rgb(uint32_t width, uint32_t height, std::initializer_list<int> samples) {
  Picture p{width, height, 3, bytes(samples)};
  EXPECT_EQ(p.pixels.size(), size_t{width} * height * 3);
  return p;
}

// Decodes a raster file in a fresh folder.
struct Decoding {
  TempDir dir;
  int result = -1;
  std::string tmpl() const { return dir.file("page-%04d.bmp"); }
  std::string page(int n) const {
    char name[32];
    snprintf(name, sizeof(name), "page-%04d.bmp", n);
    return dir.file(name);
  }
  int filesWritten() const {
    int n = 0;
    for (auto &entry : std::filesystem::directory_iterator(dir.path()))
      n += entry.path().filename().string().rfind("page-", 0) == 0;
    return n;
  }
};

void decode(Decoding *d, const std::string &raster, const int *cancel = nullptr) {
  std::string path = d->dir.file("job.urf");
  testutil::write_file(path, raster);
  std::string tmpl = d->tmpl();
  const char *argv[] = {"urftobmp", path.c_str(), tmpl.c_str()};
  d->result = urftobmp_main(3, argv, cancel);
}

// ---------------------------------------------------------------------------
// Raster files written by Ghostscript, read back by the CUPS library.

const char kPages[] = R"(%!PS
/page {
  /n exch def
  0 1 23 {
    /i exch def
    i 24 div  n 0.3 mul  1 i 24 div sub  setrgbcolor
    i 25 mul 10 add  40 n mul  22  600 rectfill
  } for
  0.5 setgray 300 650 moveto 560 760 lineto 420 500 lineto fill
  /Helvetica findfont 40 scalefont setfont
  0 0 0 setrgbcolor 60 700 moveto (Page ) show n 2 string cvs show
  showpage
} def
1 page 2 page 3 page
)";

// Pictures of every page as the CUPS library reads them, with 16-bit
// samples reduced to their high byte and CMYK left out.
std::vector<Picture> cupsReference(const std::string &raster, std::vector<uint32_t> *dpi) {
  std::vector<Picture> pages;
  int fd = open(raster.c_str(), O_RDONLY);
  cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h;
  while (r && cupsRasterReadHeader2(r, &h)) {
    Picture p{h.cupsWidth, h.cupsHeight, static_cast<int>(h.cupsNumColors), ""};
    dpi->push_back(h.HWResolution[0]);
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (uint32_t y = 0; y < h.cupsHeight; y++) {
      if (cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        ADD_FAILURE() << "CUPS could not read " << raster;
        break;
      }
      for (uint32_t x = 0; x < h.cupsWidth * h.cupsNumColors; x++) {
        if (h.cupsBitsPerColor == 8) {
          p.pixels += static_cast<char>(line[x]);
        } else {
          uint16_t sample;  // the library hands 16-bit samples over in host order
          memcpy(&sample, &line[2 * x], 2);
          p.pixels += static_cast<char>(sample >> 8);
        }
      }
    }
    pages.push_back(p);
  }
  if (r) cupsRasterClose(r);
  close(fd);
  return pages;
}

struct GhostscriptCase {
  const char *name;
  int cupsColorSpace;  // 18 sGray, 19 sRGB, 20 Adobe RGB, 1 device RGB
  int bitsPerColor;
  bool duplex;
};

class GhostscriptRaster : public testing::TestWithParam<GhostscriptCase> {};

TEST_P(GhostscriptRaster, MatchesTheCupsReaderOnEveryPage) {
  const GhostscriptCase &c = GetParam();
  Decoding d;
  std::string ps = d.dir.file("pages.ps"), raster = d.dir.file("gs.urf");
  testutil::write_file(ps, kPages);
  std::vector<std::string> gs = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                 "-sDEVICE=appleraster", "-r40", "-sPAPERSIZE=letter",
                                 "-dcupsColorSpace=" + std::to_string(c.cupsColorSpace),
                                 "-dcupsBitsPerColor=" + std::to_string(c.bitsPerColor),
                                 "-sOutputFile=" + raster};
  if (c.duplex) gs.insert(gs.end(), {"-c", "<< /Duplex true >> setpagedevice", "-f"});
  gs.push_back(ps);
  testutil::RunResult made = testutil::run(gs);
  ASSERT_EQ(made.status, 0) << made.err;

  std::vector<uint32_t> dpi;
  std::vector<Picture> reference = cupsReference(raster, &dpi);
  ASSERT_EQ(reference.size(), 3u);

  std::string tmpl = d.tmpl();
  const char *argv[] = {"urftobmp", raster.c_str(), tmpl.c_str()};
  ASSERT_EQ(urftobmp_main(3, argv, nullptr), 3);
  for (int n = 1; n <= 3; n++) {
    SCOPED_TRACE("page " + std::to_string(n));
    PageFile page = readPageFile(d.page(n));
    // The backs of a two-sided job arrive turned by a half turn.
    const Picture &want = reference[n - 1];
    EXPECT_TRUE(page.picture == (c.duplex && n % 2 == 0 ? rotatedHalfTurn(want) : want));
    EXPECT_EQ(page.dpiX, dpi[n - 1]);
    EXPECT_EQ(page.dpiY, dpi[n - 1]);
  }
  EXPECT_EQ(d.filesWritten(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, GhostscriptRaster,
    testing::Values(GhostscriptCase{"grey8", 18, 8, false}, GhostscriptCase{"grey8_duplex", 18, 8, true},
                    GhostscriptCase{"srgb24", 19, 8, false}, GhostscriptCase{"srgb24_duplex", 19, 8, true},
                    GhostscriptCase{"adobergb48_duplex", 20, 16, true},
                    GhostscriptCase{"rgb48", 1, 16, false}, GhostscriptCase{"grey16", 18, 16, false}),
    caseName<GhostscriptCase>);

// ---------------------------------------------------------------------------
// The BMP layout.

struct LayoutCase {
  const char *name;
  int bitsPerPixel;
  int colourSpace;
  std::string data;  // one line of 101 pixels standing for both rows
  uint32_t stride;
  uint32_t pixelOffset;
  uint16_t bmpBits;
  uint32_t coloursUsed;
};

class BitmapLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(BitmapLayout, HeadersPaletteAndPaddingAreExact) {
  const LayoutCase &c = GetParam();
  Decoding d;
  decode(&d, rasterFile({{c.bitsPerPixel, c.colourSpace, 0, 101, 2, c.data, 300}}, 1));
  ASSERT_EQ(d.result, 1);
  std::string bmp = testutil::read_file(d.page(1));
  uint32_t imageSize = c.stride * 2;
  ASSERT_EQ(bmp.size(), c.pixelOffset + imageSize);

  std::string head;
  auto le = [&head](uint32_t v, int n) {
    for (int i = 0; i < n; i++) head += static_cast<char>(v >> (8 * i));
  };
  head = "BM";
  le(c.pixelOffset + imageSize, 4);  // file size
  le(0, 4);
  le(c.pixelOffset, 4);
  le(40, 4);
  le(101, 4);
  le(2, 4);  // positive: bottom row first
  le(1, 2);
  le(c.bmpBits, 2);
  le(0, 4);
  le(imageSize, 4);
  le(300, 4);  // dots per inch, not per metre
  le(300, 4);
  le(c.coloursUsed, 4);
  le(0, 4);
  for (uint32_t i = 0; c.bmpBits == 8 && i < 256; i++) le(i | i << 8 | i << 16, 4);
  EXPECT_EQ(bmp.substr(0, c.pixelOffset), head);

  // Each row: the pixels, then white padding up to the stride.
  uint32_t lineBytes = 101 * c.bmpBits / 8;
  for (int row = 0; row < 2; row++) {
    std::string stored = bmp.substr(c.pixelOffset + row * c.stride, c.stride);
    EXPECT_EQ(stored.substr(0, lineBytes), std::string(lineBytes, '\x40'));
    EXPECT_EQ(stored.substr(lineBytes), std::string(c.stride - lineBytes, '\xFF'));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, BitmapLayout,
    testing::Values(
        // repeat 1, then 101 pixels: runs of 100 and 1
        LayoutCase{"grey", 8, URF_CS_SGRAY, bytes({1, 99, 0x40, 0, 0x40}), 104, 1078, 8, 256},
        LayoutCase{"colour", 24, URF_CS_SRGB, bytes({1, 99, 0x40, 0x40, 0x40, 0, 0x40, 0x40, 0x40}),
                   304, 54, 24, 0}),
    caseName<LayoutCase>);

// ---------------------------------------------------------------------------
// Run-length coding, line repeats and colour conversion, page by page.

struct PageCase {
  const char *name;
  RasterPage page;
  Picture expected;
};

class RasterCoding : public testing::TestWithParam<PageCase> {};

TEST_P(RasterCoding, DecodesThePageAndStaysInStep) {
  const PageCase &c = GetParam();
  // A second page after the first shows that the decoder read exactly the
  // first page's data.
  RasterPage next{8, URF_CS_SGRAY, 0, 2, 1, bytes({0, 0x81, 0x11, 0x22})};
  Decoding d;
  decode(&d, rasterFile({c.page, next}, 2));
  ASSERT_EQ(d.result, 2);
  EXPECT_EQ(readPageFile(d.page(1)).picture, c.expected);
  EXPECT_EQ(readPageFile(d.page(2)).picture, grey(2, 1, {0x11, 0x22}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RasterCoding,
    testing::Values(
        PageCase{"literal_and_repeat_runs",
                 {8, URF_CS_SGRAY, 0, 5, 2, bytes({0, 0xFE, 1, 2, 3, 1, 9, 0, 2, 2, 0xFF, 7, 8})},
                 grey(5, 2, {1, 2, 3, 9, 9, 2, 2, 2, 7, 8})},
        // A repeat longer than the rest of the line is cut at the line end;
        // the next byte is the next line's repeat byte.
        PageCase{"repeat_run_past_line_end",
                 {8, URF_CS_SGRAY, 0, 3, 2, bytes({0, 0, 5, 9, 7, 0, 2, 6})},
                 grey(3, 2, {5, 7, 7, 6, 6, 6})},
        // Literal pixels beyond the line end are not read.
        PageCase{"literal_run_past_line_end",
                 {8, URF_CS_SGRAY, 0, 3, 2, bytes({0, 0, 4, 0xFC, 5, 6, 0, 2, 1})},
                 grey(3, 2, {4, 5, 6, 1, 1, 1})},
        PageCase{"code_minus_128_whitens_the_rest",
                 {8, URF_CS_SGRAY, 0, 4, 2, bytes({0, 0x80, 0, 0, 3, 0x80})},
                 grey(4, 2, {0xFF, 0xFF, 0xFF, 0xFF, 3, 0xFF, 0xFF, 0xFF})},
        // Repeat 255 stands for 256 rows; rows past the page end are dropped.
        PageCase{"line_repeat_255",
                 {8, URF_CS_SGRAY, 0, 1, 258, bytes({1, 0, 5, 255, 0, 6})},
                 [] {
                   Picture p{1, 258, 1, std::string(258, '\x06')};
                   p.pixels[0] = p.pixels[1] = 5;
                   return p;
                 }()},
        PageCase{"line_repeat_past_page_end",
                 {8, URF_CS_SGRAY, 0, 1, 100, bytes({1, 0, 5, 255, 0, 6})},
                 [] {
                   Picture p{1, 100, 1, std::string(100, '\x06')};
                   p.pixels[0] = p.pixels[1] = 5;
                   return p;
                 }()},
        PageCase{"srgb_keeps_sample_order",
                 {24, URF_CS_SRGB, 0, 2, 1, bytes({0, 0xFF, 10, 20, 30, 40, 50, 60})},
                 rgb(2, 1, {10, 20, 30, 40, 50, 60})},
        PageCase{"adobe_rgb_48_takes_high_bytes",
                 {48, URF_CS_ADOBERGB, 0, 1, 1, bytes({0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})},
                 rgb(1, 1, {0x12, 0x56, 0x9A})},
        PageCase{"device_grey_16_takes_high_byte",
                 {16, URF_CS_GRAY, 0, 2, 1, bytes({0, 1, 0xAB, 0xCD})},
                 grey(2, 1, {0xAB, 0xAB})},
        // CMYK by the DeviceCMYK to DeviceRGB rule: light = 1 - min(1, ink + black).
        PageCase{"cmyk_32",
                 {32, URF_CS_CMYK, 0, 7, 1,
                  bytes({0, 0xFA, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255,
                         100, 50, 0, 100, 200, 0, 0, 100})},
                 rgb(7, 1, {255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 55, 105,
                            155, 0, 155, 155})},
        PageCase{"cmyk_64_takes_high_bytes",
                 {64, URF_CS_CMYK, 0, 1, 1, bytes({0, 0, 0xFF, 1, 0, 2, 0x10, 3, 0x20, 4})},
                 rgb(1, 1, {0, 0xDF, 0xCF})},
        // A colour space we do not convert still gives a page of its size,
        // left white; its data is read through.
        PageCase{"cielab_page_is_blank",
                 {24, URF_CS_CIELAB, 0, 3, 2, bytes({0, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0x80})},
                 grey(3, 2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        PageCase{"unknown_space_64_bits_is_blank",
                 {64, 9, 0, 2, 1, bytes({0, 1, 1, 2, 3, 4, 5, 6, 7, 8})},
                 grey(2, 1, {0xFF, 0xFF})}),
    caseName<PageCase>);

// The backs of a two-sided job come out turned; a 48-bit page gives the
// same bitmap as the 24-bit page of its high bytes, front and back.
TEST(RasterCoding, FortyEightBitPagesMatchTwentyFourBitPagesOnBothSides) {
  // Two lines: three literal pixels; two literal pixels and a run of one.
  auto coded = [](bool wide) {
    std::string out;
    auto pixel = [&](int r, int g, int b) {
      for (int sample : {r, g, b}) out += bytes(wide ? std::initializer_list<int>{sample, 0x5A}
                                                      : std::initializer_list<int>{sample});
    };
    out += bytes({0, 0xFE});
    pixel(1, 2, 3), pixel(4, 5, 6), pixel(7, 8, 9);
    out += bytes({0, 0xFF});
    pixel(10, 11, 12), pixel(13, 14, 15);
    out += bytes({0});
    pixel(10, 11, 12);
    return out;
  };
  std::string coded24 = coded(false), coded48 = coded(true);
  for (int colourSpace : {URF_CS_ADOBERGB, URF_CS_RGB}) {
    Decoding d24, d48;
    decode(&d24, rasterFile({{24, colourSpace, 2, 3, 2, coded24}, {24, colourSpace, 2, 3, 2, coded24}}, 2));
    decode(&d48, rasterFile({{48, colourSpace, 2, 3, 2, coded48}, {48, colourSpace, 2, 3, 2, coded48}}, 2));
    ASSERT_EQ(d24.result, 2);
    ASSERT_EQ(d48.result, 2);
    Picture front = rgb(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12});
    for (int n : {1, 2}) {
      Picture page24 = readPageFile(d24.page(n)).picture;
      EXPECT_EQ(page24, n == 1 ? front : rotatedHalfTurn(front));
      EXPECT_EQ(testutil::read_file(d48.page(n)), testutil::read_file(d24.page(n)));
    }
  }
}

TEST(RasterCoding, OneSidedJobsAreNeverTurned) {
  std::string coded = bytes({0, 0xFF, 1, 2});
  for (int duplex : {0, 1}) {
    Decoding d;
    decode(&d, rasterFile({{8, 0, duplex, 2, 1, coded}, {8, 0, duplex, 2, 1, coded}}, 2));
    ASSERT_EQ(d.result, 2);
    EXPECT_EQ(readPageFile(d.page(2)).picture, grey(2, 1, {1, 2}));
  }
}

// ---------------------------------------------------------------------------
// The file: header, page count, damage.

const RasterPage kSmall{8, URF_CS_SGRAY, 0, 2, 1, bytes({0, 1, 0x33})};

struct FileCase {
  const char *name;
  std::string file;
  int result;  // also the number of page files
};

class RasterFile : public testing::TestWithParam<FileCase> {};

TEST_P(RasterFile, GivesThePagesCompletedBeforeAnyDamage) {
  const FileCase &c = GetParam();
  Decoding d;
  decode(&d, c.file);
  EXPECT_EQ(d.result, c.result);
  EXPECT_EQ(d.filesWritten(), c.result);
  for (int n = 1; n <= c.result; n++) EXPECT_TRUE(std::filesystem::exists(d.page(n))) << n;
}

std::string truncated(const std::string &s, size_t drop) { return s.substr(0, s.size() - drop); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RasterFile,
    testing::Values(
        FileCase{"count_0_reads_to_the_end", rasterFile({kSmall, kSmall, kSmall}, 0), 3},
        FileCase{"count_beyond_the_pages_present", rasterFile({kSmall, kSmall}, 5), 2},
        FileCase{"count_below_the_pages_present", rasterFile({kSmall, kSmall, kSmall}, 2), 2},
        FileCase{"eighth_magic_byte_ignored", rasterFile({kSmall}, 1, 'X'), 1},
        FileCase{"empty_file", "", 0},
        FileCase{"short_file_header", "UNIRAST\0\0\0", 0},
        FileCase{"wrong_magic", "UNIRASX" + rasterFile({kSmall}, 1).substr(7), 0},
        FileCase{"page_header_cut_off", truncated(rasterFile({kSmall, kSmall}, 0), 3 + 5), 1},
        FileCase{"run_ends_early", truncated(rasterFile({kSmall, kSmall}, 0), 1), 1},
        FileCase{"repeat_byte_missing",
                 rasterFile({kSmall, {8, URF_CS_SGRAY, 0, 2, 2, bytes({0, 1, 0x33})}}, 0), 1},
        // Sizes of 0 are no damage: a page file without pixels, and the
        // following page in step.
        FileCase{"width_0", rasterFile({{8, URF_CS_SGRAY, 0, 0, 3, bytes({2})}, kSmall}, 0), 2},
        FileCase{"height_0", rasterFile({{24, URF_CS_SRGB, 0, 5, 0, ""}, kSmall}, 0), 2},
        FileCase{"height_0_at_the_widest", rasterFile({{24, URF_CS_SRGB, 0, 0x7FFFFFFF, 0, ""}, kSmall}, 0), 2},
        FileCase{"wide_page_of_one_white_line",
                 rasterFile({kSmall, {24, URF_CS_SRGB, 0, 100000, 1, bytes({0, 0x80})}}, 0), 2},
        // More rows than the rest of the file could describe: refused
        // before its bitmap (2.7 GB) is allocated.
        FileCase{"huge_page_for_its_data",
                 rasterFile({kSmall, {24, URF_CS_SRGB, 0, 30000, 30000, bytes({255, 0x80})}}, 0), 1},
        FileCase{"side_of_100000_for_its_data",
                 rasterFile({kSmall, {8, URF_CS_SGRAY, 0, 10, 100000, bytes({255, 0x80})}}, 0), 1},
        FileCase{"srgb_at_8_bits", rasterFile({kSmall, {8, URF_CS_SRGB, 0, 2, 1, bytes({0, 1, 0})}}, 0), 1},
        FileCase{"grey_at_24_bits", rasterFile({{24, URF_CS_SGRAY, 0, 1, 1, bytes({0, 0, 1, 2, 3})}}, 0), 0},
        FileCase{"cmyk_at_24_bits", rasterFile({{24, URF_CS_CMYK, 0, 1, 1, bytes({0, 0, 1, 2, 3})}}, 0), 0},
        FileCase{"unknown_space_in_part_bytes", rasterFile({{12, 7, 0, 1, 1, bytes({0, 0, 1, 2})}}, 0), 0}),
    caseName<FileCase>);

// White lines cost 2 bytes per 256 rows: a page of any size is a few
// bytes.  Every page is measured before the first is decoded, and a job
// beyond the limits gives no page at all, not the pages before.
TEST(RasterFile, JobsBeyondTheLimitsGiveNoPageAtAll) {
  auto white = [](int bits, int space, uint32_t width, uint32_t height) {
    std::string lines;
    for (uint32_t row = 0; row < height; row += 256) lines += bytes({255, 0x80});
    return RasterPage{bits, space, 0, width, height, lines};
  };
  const RasterPage tenThousand = white(24, URF_CS_SRGB, 10000, 10000);  // 286 MiB as a bitmap
  struct Case {
    const char *name;
    std::string file;
    int result;
    const char *said;  // on standard error
  } cases[] = {
      {"one_line_beyond_the_bmp_format", rasterFile({kSmall, white(24, URF_CS_SRGB, 0x7FFFFFFF, 1)}, 0), 0,
       "page 2 is 2147483647 x 1 pixels, more than the 134217728 allowed"},
      {"grey_page_of_400_million_pixels", rasterFile({kSmall, white(8, URF_CS_SGRAY, 20000, 20000)}, 0), 0,
       "page 2 is 20000 x 20000 pixels"},
      {"eight_pages_beyond_2_gib", rasterFile(std::vector<RasterPage>(8, tenThousand), 0), 0,
       "pages 1 to 8 take 2289 MiB as bitmaps, more than the 2048 MiB allowed"},
      // Pages past the page count are not the job's.
      {"a_huge_page_past_the_count", rasterFile({kSmall, white(8, URF_CS_SGRAY, 20000, 20000)}, 1), 1, ""},
      {"a_page_at_the_limit", rasterFile({white(8, URF_CS_SGRAY, 16384, 8192)}, 1), 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Decoding d;
    testing::internal::CaptureStderr();
    decode(&d, c.file);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.filesWritten(), c.result);
    if (*c.said) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
  }
}

TEST(RasterFile, CancelBeforeAPageGivesNothing) {
  Decoding d;
  int cancel = 1;
  decode(&d, rasterFile({kSmall, kSmall}, 2), &cancel);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.filesWritten(), 0);
}

TEST(RasterFile, UnreadableInputSaysSoOnStandardOutput) {
  Decoding d;
  std::string missing = d.dir.file("missing.urf"), tmpl = d.tmpl();
  const char *argv[] = {"urftobmp", missing.c_str(), tmpl.c_str()};
  testing::internal::CaptureStdout();
  EXPECT_EQ(urftobmp_main(3, argv, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fseek unirast error\n");
}

TEST(RasterFile, PageFilesReplaceFilesOfTheSameName) {
  Decoding d;
  testutil::write_file(d.page(1), std::string(5000, 'x'));
  decode(&d, rasterFile({kSmall}, 1));
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(readPageFile(d.page(1)).picture, grey(2, 1, {0x33, 0x33}));
}

// The template is a name pattern with one number in it; anything else in
// it that looks like a conversion is refused rather than formatted.
TEST(RasterFile, PageNameTemplateIsTakenLiterally) {
  Decoding d;
  std::string raster = d.dir.file("job.urf");
  testutil::write_file(raster, rasterFile({kSmall}, 1));
  struct {
    std::string tmpl;
    int result;
    std::string name;
  } cases[] = {
      {d.dir.file("100%%-%03d.bmp"), 1, d.dir.file("100%-001.bmp")},
      {d.dir.file("p%u.bmp"), 1, d.dir.file("p1.bmp")},
      {d.dir.file("%s-%d.bmp"), 0, ""},
      {d.dir.file("%d-%d.bmp"), 0, ""},
      {d.dir.file("page.bmp"), 0, ""},
      {d.dir.file("%n%d.bmp"), 0, ""},
  };
  for (const auto &c : cases) {
    const char *argv[] = {"urftobmp", raster.c_str(), c.tmpl.c_str()};
    EXPECT_EQ(urftobmp_main(3, argv, nullptr), c.result) << c.tmpl;
    if (!c.name.empty()) {
      EXPECT_TRUE(std::filesystem::exists(c.name)) << c.name;
    }
  }
}

}  // namespace
