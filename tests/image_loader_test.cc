// The image loader: every format it reads decodes to a 24-bit top-down
// bitmap of the right size and colours (palette, grey and CMYK sources as
// RGB, transparency on white), damaged or absurd files fail with a reason,
// and a tiny file that asks for gigabytes is refused before it is decoded.
// Loaded for a page, a picture comes at the size asked, within the
// process's decode budget; a JPEG printed as it is is checked whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/image/image-loader.h"
#include "tests/support/test_util.h"

namespace {

using testutil::run;
using testutil::TempDir;

// Every fixture is 66 x 32 pixels: the left half (x < 32) in one colour,
// the right half's top (y < 16) in a second and its bottom in a third.
constexpr int kWidth = 66, kHeight = 32;

// Channels run from 0 to 255. gifBytes() narrows each to one byte for its colour table, and
// bgrAt() fills them from a bitmap, so what a test paints and what it reads back compare directly.
struct Rgb {
  int r, g, b;
};

// A picture drawn by Ghostscript's device `device`; `paint` sets a colour
// for each of the three areas (PostScript, e.g. "1 0 0 setrgbcolor").
std::string gsImage(const TempDir &dir, const std::string &name, const std::string &device,
                    const std::string paint[3]) {
  std::string path = dir.file(name);
  // PostScript counts y from the bottom of the page, so the rectangle at 32 16 is the upper right
  // area and lands in bitmap rows 0 to 15; paint[2] at 32 0 lands in rows 16 to 31.
  std::string ps = paint[0] + " 0 0 32 32 rectfill " + paint[1] + " 32 16 34 16 rectfill " +
                   paint[2] + " 32 0 34 16 rectfill showpage";
  // At 72 dpi one PostScript point is one pixel, so the rectfill coordinates are pixel coordinates
  // and the areas meet exactly at x = 32 and y = 16. Another resolution would move those edges.
  testutil::RunResult r = run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device,
                               "-r72", "-g66x32", "-sOutputFile=" + path, "-c", ps});
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. The path is returned even when Ghostscript failed, and the test then fails again when
  // it loads the file.
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

// Appends v with the highest byte first, as PNG stores its numbers: 66 becomes 00 00 00 42. The
// cast keeps the low eight bits of each shifted value.
void put32(std::string *out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

// Appends one complete chunk: length, type, data, checksum. The length counts the data alone while
// the checksum covers type and data, so the two are taken from different strings. An empty data
// string gives a valid chunk of 12 bytes, as IEND needs.
void pngChunk(std::string *png, const char *type, const std::string &data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  *png += body;
  put32(png,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
}

// A PNG of 8-bit samples; `colourType` 4 is grey + alpha, 6 is RGBA.
std::string pngBytes(uint32_t width, uint32_t height, int colourType, const std::string &samples) {
  // Bytes per pixel follow from the colour type: grey with alpha 2, RGBA 4, RGB 3, otherwise 1.
  // The samples string must hold width x height x channels bytes, or the rows cut from it below
  // come out short.
  int channels = colourType == 4 ? 2 : colourType == 6 ? 4 : colourType == 2 ? 3 : 1;
  std::string raw;
  // PNG puts a filter byte in front of each row; 0 means the samples are stored as they are. A 66
  // x 32 RGBA picture thus becomes 32 rows of 1 + 264 bytes, 8480 in all, before it is compressed.
  for (uint32_t y = 0; y < height; y++)
    raw += '\0' + samples.substr(y * width * channels, width * channels);
  // compress() takes the room available in size and leaves the length it used there. The string
  // therefore starts at the worst case and is cut afterwards; without the cut, IDAT would carry
  // trailing zeros.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef *>(packed.data()), &size,
           reinterpret_cast<const Bytef *>(raw.data()), raw.size());
  packed.resize(size);
  std::string ihdr;
  put32(&ihdr, width);
  put32(&ihdr, height);
  // Bit depth 8, the colour type, then compression, filter and interlace methods all 0. The brace
  // list keeps the zero bytes, at which a plain string literal would end.
  ihdr += std::string{8, static_cast<char>(colourType), 0, 0, 0};
  std::string png = "\x89PNG\r\n\x1a\n";
  pngChunk(&png, "IHDR", ihdr);
  pngChunk(&png, "IDAT", packed);
  pngChunk(&png, "IEND", "");
  return png;
}

// A GIF with a 256-colour table whose entry 3 is transparent, its pixels
// coded without compression (a clear code every 200 codes keeps them 9
// bits wide).
std::string gifBytes(int width, int height, const std::vector<Rgb> &palette,
                     const std::function<int(int, int)> &index) {
  auto le16 = [](int v) {
    return std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8)};
  };
  // 0xf7 announces a global colour table of 256 entries, so the loop below has to write exactly
  // that many. The two zeros are the background index and the aspect ratio.
  std::string gif = "GIF89a" + le16(width) + le16(height) + "\xf7" + std::string(2, '\0');
  for (int i = 0; i < 256; i++) {
    // Entries beyond the given palette are filled with black, since the header has promised a full
    // table and a reader would otherwise take image data for colours.
    Rgb c = i < static_cast<int>(palette.size()) ? palette[i] : Rgb{0, 0, 0};
    gif += std::string{static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  }
  // The graphic control extension: flag 01 switches transparency on, the delay is zero and 03 is
  // the transparent index. The explicit length of 8 keeps the NUL bytes inside the literal.
  gif += std::string("\x21\xf9\x04\x01\0\0\x03\0", 8);
  // The image starts at 0,0 and covers the whole screen. The last byte, 0, says that it has no
  // colour table of its own and that its rows are not interlaced.
  gif += "\x2c" + le16(0) + le16(0) + le16(width) + le16(height) + std::string(1, '\0');
  std::string lzw;
  uint32_t bits = 0;
  int count = 0;
  // Packs 9-bit codes starting at the lowest bit and writes out whole bytes. At most 7 bits are
  // left over, so bits never holds more than 16. The first code, 256, gives the byte 00 and leaves
  // one set bit; a following code 0 gives 01 and leaves two bits.
  auto emit = [&](int code) {
    bits |= static_cast<uint32_t>(code) << count;
    for (count += 9; count >= 8; count -= 8, bits >>= 8)
      lzw.push_back(static_cast<char>(bits & 255));
  };
  // Starting at 200 makes the very first code a clear code, which puts the decoder's table in a
  // known state before any pixel.
  int sinceClear = 200;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      // A decoder adds table entries from 258 upwards as it reads and moves to 10-bit codes when
      // the table reaches 512. With 200 pixels between clears it stays below 458, so the fixed
      // width in emit holds.
      if (sinceClear == 200) emit(256), sinceClear = 0;
      emit(index(x, y));
      sinceClear++;
    }
  // 257 ends the code stream. The bits still waiting after it are padded with zeros to a last
  // byte, or the end code would be cut off.
  emit(257);
  if (count > 0) lzw.push_back(static_cast<char>(bits & 255));
  // Minimum code size 8: pixel values are 0 to 255, 256 clears, 257 ends, and codes start out 9
  // bits wide, as emit writes them.
  gif += '\x08';
  // GIF data travels in blocks of at most 255 bytes, each behind a length byte. The 66 x 32
  // fixture has 2112 pixels, 11 clear codes and one end code: 2124 codes, 2390 bytes, 10 blocks.
  for (size_t at = 0; at < lzw.size(); at += 255) {
    std::string block = lzw.substr(at, 255);
    gif += static_cast<char>(block.size()) + block;
  }
  // A block of length zero closes the image data, and 0x3b closes the file. The length 2 is given
  // because the string begins with a NUL.
  gif += std::string("\0\x3b", 2);
  return gif;
}

// The bitmap stores blue first, so the channels are swapped on the way out. Rows are stride bytes
// apart, padding included: with a stride of 200, pixel 48,6 starts at 6 x 200 + 3 x 48 = 1344.
// There is no range check; x and y must lie inside the bitmap.
Rgb bgrAt(const image_loader::Bitmap &bitmap, int x, int y) {
  const uint8_t *p = &bitmap.pixels[static_cast<size_t>(y) * bitmap.stride + 3 * x];
  return {p[2], p[1], p[0]};
}

// Compares channel by channel, so the tolerance bounds the largest single difference rather than a
// sum. Returning an AssertionResult lets EXPECT_TRUE print both colours when they differ.
testing::AssertionResult near(Rgb got, Rgb want, int tolerance) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << got.r << "," << got.g << "," << got.b << " is not " << want.r << "," << want.g << ","
         << want.b << " (±" << tolerance << ")";
}

const std::string kColours[3] = {"1 0 0 setrgbcolor", "0 1 0 setrgbcolor", "0 0 1 setrgbcolor"};
// These come out near 51, 153 and 230 on a scale of 255, the values that the grey cases expect.
const std::string kGreys[3] = {"0.2 setgray", "0.6 setgray", "0.9 setgray"};
// The same three colours in ink: magenta with yellow is red, cyan with yellow is green, cyan with
// magenta is blue. The CMYK cases can therefore expect the same RGB values as the others.
const std::string kInks[3] = {"0 1 1 0 setcmykcolor", "1 0 1 0 setcmykcolor",
                              "1 1 0 0 setcmykcolor"};
const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// One picture goes through many encoders and is read back at the same four points, so a mistake in
// channel order, row order, padding or colour conversion shows up in the format that has it.
TEST(ImageLoaderTest, DecodesEveryFormatToRgb) {
  TempDir dir;
  std::string png = gsImage(dir, "rgb.png", "png16m", kColours);
  std::string heic = dir.file("rgb.heic");
  // The conversion has to succeed before the cases are built, since Ghostscript supplies the PNG
  // and heif-enc turns it into the HEIC case.
  ASSERT_EQ(run({"heif-enc", "-q", "90", "-o", heic, png}).status, 0);
  std::string gif = dir.file("indexed.gif");
  testutil::write_file(
      gif, gifBytes(kWidth, kHeight, {kRed, kGreen, kBlue, {9, 9, 9}}, [](int x, int y) {
        // The bottom area uses index 3, the transparent entry, in place of blue. Its table colour
        // is 9,9,9, so a loader that ignored transparency would give almost black where the case
        // expects white.
        return x < 32 ? 0 : y < 16 ? 1 : 3;
      }));

  struct Case {
    std::string path;
    Rgb left, top, bottom;
    // The largest difference allowed per channel: 0 for colours stored exactly, 1 where grey
    // rounding may differ, more for the lossy JPEG and HEIC files.
    int tolerance;
  };
  // 0.2, 0.6 and 0.9 of 255 are 51, 153 and 229.5. The last falls between two values, which is why
  // the lossless grey cases still allow a difference of 1.
  const Rgb grey1{51, 51, 51}, grey2{153, 153, 153}, grey3{230, 230, 230};
  const std::vector<Case> cases = {
      {png, kRed, kGreen, kBlue, 0},
      {gsImage(dir, "palette.png", "png256", kColours), kRed, kGreen, kBlue, 0},
      {gsImage(dir, "grey.png", "pnggray", kGreys), grey1, grey2, grey3, 1},
      {gsImage(dir, "rgb.jpg", "jpeg", kColours), kRed, kGreen, kBlue, 12},
      {gsImage(dir, "grey.jpg", "jpeggray", kGreys), grey1, grey2, grey3, 3},
      {gsImage(dir, "cmyk.jpg", "jpegcmyk", kInks), kRed, kGreen, kBlue, 12},
      {gsImage(dir, "rgb.bmp", "bmp16m", kColours), kRed, kGreen, kBlue, 0},
      {gsImage(dir, "palette.bmp", "bmp256", kColours), kRed, kGreen, kBlue, 0},
      {gsImage(dir, "rgb.tif", "tiff24nc", kColours), kRed, kGreen, kBlue, 0},
      {gsImage(dir, "grey.tif", "tiffgray", kGreys), grey1, grey2, grey3, 1},
      {gsImage(dir, "cmyk.tif", "tiff32nc", kInks), kRed, kGreen, kBlue, 0},
      {gif, kRed, kGreen, kWhite, 0},
      {heic, kRed, kGreen, kBlue, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    image_loader::Bitmap bitmap;
    std::string error;
    // Fatal on failure, because the checks below index into pixels, which a failed load need not
    // have filled.
    ASSERT_TRUE(image_loader::load(c.path, &bitmap, &error)) << error;
    EXPECT_EQ(bitmap.width, kWidth);
    EXPECT_EQ(bitmap.height, kHeight);
    EXPECT_EQ(bitmap.bits_per_pixel, 24);
    EXPECT_EQ(bitmap.stride, 200) << "66 x 3 = 198 bytes, padded to 4";
    EXPECT_EQ(bitmap.pixels.size(), 200u * kHeight);
    // The sample points keep well away from the edges at x = 32 and y = 16, where lossy formats
    // blend neighbours. The left area is read at two heights; the right one in both halves, which
    // also catches a bitmap stored upside down.
    EXPECT_TRUE(near(bgrAt(bitmap, 8, 8), c.left, c.tolerance));
    EXPECT_TRUE(near(bgrAt(bitmap, 8, 24), c.left, c.tolerance));
    EXPECT_TRUE(near(bgrAt(bitmap, 48, 6), c.top, c.tolerance));
    EXPECT_TRUE(near(bgrAt(bitmap, 48, 24), c.bottom, c.tolerance));
  }
}

// Transparent pixels come out as they would look on white paper.
TEST(ImageLoaderTest, ComposesTransparencyOntoWhite) {
  TempDir dir;
  // Transparent, half-transparent red, opaque blue.
  std::string rgba = dir.file("rgba.png");
  // Three RGBA pixels. The length 12 is needed since the literal begins with NUL bytes. The middle
  // pixel, red at alpha 128, keeps 127/255 of the white behind it: green and blue become 127 and
  // red stays 255.
  testutil::write_file(rgba,
                       pngBytes(3, 1, 6, std::string("\0\0\0\0\xff\0\0\x80\0\0\xff\xff", 12)));
  std::string greyAlpha = dir.file("grey-alpha.png");
  // Pairs of grey and alpha: invisible, black at alpha 128, and opaque 0x40, which is 64. Black
  // over white at alpha 128 leaves 127.
  testutil::write_file(greyAlpha, pngBytes(3, 1, 4, std::string("\0\0\0\x80\x40\xff", 6)));
  std::string heic = dir.file("rgba.heic");
  std::string bigRgba = dir.file("big-rgba.png");
  // The HEIC source is full size because lossy coding would smear a picture three pixels wide. Its
  // transparent half has black as its hidden colour, so dropping the alpha channel would show as
  // black instead of white.
  std::string samples;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++)
      samples += x < 32 ? std::string("\0\0\0\0", 4) : std::string("\0\0\xff\xff", 4);
  testutil::write_file(bigRgba, pngBytes(kWidth, kHeight, 6, samples));
  ASSERT_EQ(run({"heif-enc", "-q", "90", "-o", heic, bigRgba}).status, 0);

  struct Case {
    std::string path;
    // The first row is enough: the two PNG files have no other, and the HEIC picture is the same
    // from top to bottom.
    std::vector<std::pair<int, Rgb>> pixels;  // x on the first row, colour
    int tolerance;
  };
  const Case cases[] = {
      {rgba, {{0, kWhite}, {1, {255, 127, 127}}, {2, kBlue}}, 1},
      {greyAlpha, {{0, kWhite}, {1, {127, 127, 127}}, {2, {64, 64, 64}}}, 1},
      {heic, {{8, kWhite}, {48, kBlue}}, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    image_loader::Bitmap bitmap;
    std::string error;
    ASSERT_TRUE(image_loader::load(c.path, &bitmap, &error)) << error;
    for (const auto &[x, colour] : c.pixels)
      EXPECT_TRUE(near(bgrAt(bitmap, x, 0), colour, c.tolerance)) << x;
  }
}

// Each failure has to return false and leave an error text. The huge PNG has a header and no image
// data, so the size must be refused from the header; a complaint about missing data would not
// contain the reason asked for.
TEST(ImageLoaderTest, RefusesDamagedAndAbsurdFiles) {
  TempDir dir;
  std::string png = gsImage(dir, "good.png", "png16m", kColours);
  std::string heic = dir.file("good.heic");
  ASSERT_EQ(run({"heif-enc", "-o", heic, png}).status, 0);
  std::string ihdr;
  put32(&ihdr, 20000);  // 4 x 10^8 pixels, 1.2 GB as a bitmap
  put32(&ihdr, 20000);
  ihdr += std::string{8, 2, 0, 0, 0};
  std::string huge = "\x89PNG\r\n\x1a\n";
  pngChunk(&huge, "IHDR", ihdr);
  pngChunk(&huge, "IEND", "");

  struct Case {
    const char *name;
    std::string content;  // empty: no file
    const char *reason;   // part of the error
  };
  // An empty reason is found in any text, so those cases ask just for some message. cut.jpg stops
  // inside its first segment, and garbage.png has a true PNG signature followed by bytes that are
  // no chunk.
  const Case cases[] = {
      {"missing.png", "", "No such file"},
      {"text.png", "this is not an image", "not a JPEG, PNG, BMP, GIF, TIFF or HEIF image"},
      {"cut.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), ""},
      {"garbage.png", "\x89PNG\r\n\x1a\n" + std::string(64, 'x'), ""},
      {"cut.heic", testutil::read_file(heic).substr(0, 200), ""},
      {"huge.png", huge, "too large"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    // Leaving the file out is what makes the missing.png case; an empty file would be a different
    // failure.
    if (!c.content.empty()) testutil::write_file(path, c.content);
    image_loader::Bitmap bitmap;
    std::string error;
    EXPECT_FALSE(image_loader::load(path, &bitmap, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------
// Files whose headers ask for more than the loader decodes.

std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Low half first, then the high half; le16() drops the bits above 16. 20000 becomes 20 4e 00 00.
std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }
std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A little-endian TIFF: the directory of `tags` (tag, type, count, value)
// at offset 8, then `data`, which starts at tiffDataOffset(tags.size()).
struct TiffTag {
  // The value field holds a single number itself, or the file offset of longer data such as a
  // colour map. Type 3 is a 16-bit number and 4 a 32-bit one; written little-endian, a lone 16-bit
  // value lands in the first two bytes, where a reader looks for it.
  uint16_t tag, type;
  uint32_t count, value;
};
// Header 8, tag count 2, 12 for each tag and 4 for the link to the next directory. Nine tags put
// the data at 8 + 2 + 108 + 4 = 122. The number passed must match the tags listed, or the strip
// offset points elsewhere.
uint32_t tiffDataOffset(size_t tags) { return static_cast<uint32_t>(8 + 2 + 12 * tags + 4); }
// Tags are written in the order given, and TIFF wants them ascending, so callers list them that
// way. The zero after them says that no further directory follows.
std::string tiffBytes(const std::vector<TiffTag> &tags, const std::string &data) {
  std::string tiff = std::string("II*\0", 4) + le32(8) + le16(static_cast<uint32_t>(tags.size()));
  for (const TiffTag &t : tags) tiff += le16(t.tag) + le16(t.type) + le32(t.count) + le32(t.value);
  return tiff + le32(0) + data;
}

// A few bytes of deflated zeros, for a strip the decoder may start on.
std::string deflated() {
  std::string zeros(64, '\0'), out(128, '\0');
  // 128 bytes are ample: 64 bytes of input need at most 77 in zlib's worst case. size comes back
  // as the true length.
  uLongf size = out.size();
  compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(zeros.data()), zeros.size());
  out.resize(size);
  return out;
}

// An RGB TIFF of width x height in one deflated strip, 150 bytes.
std::string tiffRgb(uint32_t width, uint32_t height) {
  // Rows per strip equals the height, so one strip claims the whole picture although it unpacks to
  // just 64 bytes. For 16384 x 16384 the claim is 268435456 pixels, or 805306368 bytes of RGB.
  std::string strip = deflated();
  return tiffBytes({{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 8}, {262, 3, 1, 2},
                    {273, 4, 1, tiffDataOffset(9)}, {277, 3, 1, 3}, {278, 4, 1, height},
                    {279, 4, 1, static_cast<uint32_t>(strip.size())}},
                   strip);
}

// The start of a JPEG stream up to its first scan header: one quantisation
// table (libjpeg has Huffman tables of its own) and no data, which is all a
// header needs to show.
std::string jpegHead(int frameMarker, uint32_t width, uint32_t height, int components, int inFirstScan) {
  // The frame header: 8 bits per sample, then height before width, then the component count. Each
  // component gets its number, sampling 1 x 1 and quantisation table 0.
  std::string frame = "\x08" + be16(height) + be16(width) + std::string(1, static_cast<char>(components));
  for (int c = 1; c <= components; c++) frame += std::string{static_cast<char>(c), 0x11, 0};
  // The scan header lists inFirstScan components with their table choices, then the coefficient
  // range 0 to 63. Fewer components here than in the frame tells the decoder that more scans
  // follow.
  std::string scan(1, static_cast<char>(inFirstScan));
  for (int c = 1; c <= inFirstScan; c++) scan += std::string{static_cast<char>(c), 0};
  scan += std::string("\0\x3f\0", 3);
  // A segment's length includes its own two bytes, hence the + 2 and the 67 for 1 + 64 table
  // bytes. With three components the scan header starts at 4 + 67 + 19 = 90, where the no-scan
  // case further down cuts.
  return "\xff\xd8\xff\xdb" + be16(67) + std::string(1, '\0') + std::string(64, '\x01') + "\xff" +
         std::string(1, static_cast<char>(frameMarker)) + be16(frame.size() + 2) + frame +
         "\xff\xda" + be16(scan.size() + 2) + scan;
}

// A HEIC file whose every image size ("ispe") says width x height.
std::string heicClaiming(const std::string &heic, uint32_t width, uint32_t height) {
  // The sizes are overwritten in place, so the file keeps its length and the offsets stored in it
  // stay right. Behind the four letters come four bytes of version and flags, then width at 8 and
  // height at 12, highest byte first.
  std::string out = heic;
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  for (size_t at = out.find("ispe"); at != std::string::npos; at = out.find("ispe", at + 4)) {
    put(at + 8, width);
    put(at + 12, height);
  }
  return out;
}

// What the child process reports: its result flag and the loader's error text, or a reason made up
// by loadConfined() when no report arrived.
struct Loaded {
  bool ok = false;
  std::string error;
};

// AddressSanitizer has reserved far more address space for its shadow
// memory than the limit below allows: under it the child runs unconfined.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kConfineAddressSpace = false;
#elif defined(__has_feature)
// Clang tells about the sanitizer through __has_feature, GCC through the macro tested above. The
// call stands in its own branch because a compiler without __has_feature could not parse it.
constexpr bool kConfineAddressSpace = !__has_feature(address_sanitizer);
#else
constexpr bool kConfineAddressSpace = true;
#endif

// Loads in a child process held to 2 GiB of address space, so that a
// loader that did decode a bomb fails there instead of taking the machine.
Loaded loadConfined(const std::string &path) {
  // The pipe carries the outcome back, since the child's memory is its own after fork(). The
  // format is one character, 1 or 0, followed by the error text.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {false, "no pipe"};
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    rlimit limit{rlim_t{2} << 30, rlim_t{2} << 30};
    // Set after fork(), so the limit binds the child alone and the test process keeps its own.
    // Shifting an rlim_t avoids overflowing an int: 2 << 30 is 2147483648.
    if (kConfineAddressSpace) setrlimit(RLIMIT_AS, &limit);
    image_loader::Bitmap bitmap;
    std::string error;
    std::string answer = image_loader::load(path, &bitmap, &error) ? "1" : "0";
    answer += error;
    ssize_t written = write(pipeFds[1], answer.data(), answer.size());
    // _exit() ends the child at once. A normal return would carry on with the tests in a second
    // process and run the TempDir destructor on the parent's files.
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  // The parent's copy of the write end has to go, or the loop below would never see the end of the
  // pipe, even after the child is gone.
  close(pipeFds[1]);
  std::string answer;
  char buffer[4096];
  // Read to the end before waiting: a child blocked on a full pipe would never exit, and waitpid()
  // would then wait for good.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child that was killed or aborted, for instance because an allocation failed, counts as a
  // failed load. Its text lacks the words the test looks for, so a crash cannot pass for a
  // refusal.
  if (!WIFEXITED(status) || answer.empty()) return {false, "the loader died (status " + std::to_string(status) + ")"};
  return {answer[0] == '1', answer.substr(1)};
}

TEST(ImageLoaderTest, RefusesFilesThatAskForTooMuchBeforeDecoding) {
  TempDir dir;
  std::string heic = dir.file("small.heic");
  ASSERT_EQ(run({"heif-enc", "-o", heic, gsImage(dir, "small.png", "png16m", kColours)}).status, 0);
  std::string png16;
  {
    // Below 65536 the upper half of a 32-bit number is zero, so two be16() calls make one. 9000 x
    // 9000 is 81 million pixels, under the pixel limit, but 16-bit RGBA takes 8 bytes each, 648
    // MB: the memory limit has to refuse it.
    std::string ihdr = be16(0) + be16(9000) + be16(0) + be16(9000) + std::string{16, 6, 0, 0, 0};
    png16 = "\x89PNG\r\n\x1a\n";
    pngChunk(&png16, "IHDR", ihdr);
    pngChunk(&png16, "IEND", "");
  }
  // 14 bytes of file header and 40 of picture header, then nothing. The negative height means rows
  // stored from the top; the message is expected to show it as 20000.
  std::string bmp = "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(20000) + le32(static_cast<uint32_t>(-20000)) +
                    le16(1) + le16(24) + std::string(24, '\0');
  const std::string gifHead = "GIF89a";
  // The strip for jpeg-strip.tif. The TIFF around it says 64 x 64, so this size is found just by
  // looking into the strip's own header.
  const std::string jpegStrip = jpegHead(0xC2, 30000, 30000, 3, 1);

  // Two separate limits, told apart by their message. 65535 x 65535 keeps to the side limit and
  // breaks the total; 11000 x 11000 is 121000000 pixels, under 134217728, and must be stopped by
  // the memory limit.
  const char *kPixels = "pixels (at most 65535 a side and 134217728 in all)";
  const char *kMemory = "MiB allowed";
  struct Case {
    const char *name;
    std::string content;
    const char *reason;
  };
  // The claim sits somewhere different in each format: picture size, tile size, an embedded
  // stream, or a frame larger than its screen. In palette.tif the colour map of 768 two-byte
  // values comes first, which puts the strip 1536 bytes further on.
  const Case cases[] = {
      // The fuzzer's find: 150 bytes that MuPDF took for 1.5 GB.
      {"rgb.tif", tiffRgb(16384, 16384), kPixels},
      // Under the pixel count, but widened to 16-bit RGB: 1.5 GB.
      {"palette.tif",
       tiffBytes({{256, 4, 1, 11000}, {257, 4, 1, 11000}, {258, 3, 1, 8}, {259, 3, 1, 8}, {262, 3, 1, 3},
                  {273, 4, 1, tiffDataOffset(10) + 1536}, {277, 3, 1, 1}, {278, 4, 1, 11000},
                  {279, 4, 1, static_cast<uint32_t>(deflated().size())}, {320, 3, 768, tiffDataOffset(10)}},
                 std::string(1536, '\0') + deflated()),
       kMemory},
      {"tile.tif",
       tiffBytes({{256, 4, 1, 100}, {257, 4, 1, 100}, {258, 3, 1, 8}, {262, 3, 1, 2}, {277, 3, 1, 3},
                  {322, 4, 1, 65535}, {323, 4, 1, 65535}, {324, 4, 1, tiffDataOffset(9)}, {325, 4, 1, 4}},
                 "data"),
       "65535 x 65535 pixels"},
      // A small TIFF whose JPEG strip is a progressive 30000 x 30000 image.
      {"jpeg-strip.tif",
       tiffBytes({{256, 4, 1, 64}, {257, 4, 1, 64}, {258, 3, 1, 8}, {259, 3, 1, 7}, {262, 3, 1, 2},
                  {273, 4, 1, tiffDataOffset(9)}, {277, 3, 1, 3}, {278, 4, 1, 64},
                  {279, 4, 1, static_cast<uint32_t>(jpegStrip.size())}},
                 jpegStrip),
       "30000 x 30000 pixels"},
      {"side.jpg", jpegHead(0xC0, 65535, 65535, 3, 3) + "\xff\xd9", kPixels},
      // Progressive: libjpeg keeps every coefficient, 724 MB more.
      {"progressive.jpg", jpegHead(0xC2, 12000, 10000, 3, 1) + "\xff\xd9", kMemory},
      {"rgba16.png", png16, kMemory},
      {"bmp.bmp", bmp, "20000 x 20000 pixels"},
      {"screen.gif", gifHead + le16(60000) + le16(60000) + std::string(3, '\0') + ";", "60000 x 60000 pixels"},
      {"frame.gif",
       gifHead + le16(10) + le16(10) + std::string(3, '\0') + "," + le32(0) + le16(60000) + le16(60000) +
           std::string("\0\x08\0;", 4),
       "60000 x 60000 pixels"},
      {"side.heic", heicClaiming(testutil::read_file(heic), 60000, 60000), "60000 x 60000 pixels"},
      {"memory.heic", heicClaiming(testutil::read_file(heic), 11000, 11000), kMemory},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    testutil::write_file(path, c.content);
    // Keeps the fixtures honest: each is tiny, so its refusal can only rest on what the headers
    // claim, not on the file's length.
    EXPECT_LT(c.content.size(), 4096u);
    Loaded loaded = loadConfined(path);
    EXPECT_FALSE(loaded.ok);
    EXPECT_NE(loaded.error.find("the image is too large"), std::string::npos) << loaded.error;
    EXPECT_NE(loaded.error.find(c.reason), std::string::npos) << loaded.error;
  }
}

// A 12-megapixel photo, as phones send them, in the heavier formats.
TEST(ImageLoaderTest, PhotosOfTwelveMegapixelsStillLoad) {
  // The counterpart to the refusals: 4032 x 3024 is 12192768 pixels, about 37 MB as a bitmap, and
  // has to stay within both limits. Tightening a limit too far fails here.
  TempDir dir;
  for (const char *device : {"jpeg", "tiff24nc"}) {
    SCOPED_TRACE(device);
    // The device name serves as the extension, and photo.tiff24nc has to load all the same, so the
    // format must be recognised without a usual file name.
    std::string path = dir.file(std::string("photo.") + device);
    testutil::RunResult r = run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", std::string("-sDEVICE=") + device,
                                 "-r72", "-g4032x3024", "-sOutputFile=" + path, "-c",
                                 "0 0 1 setrgbcolor 0 0 4032 3024 rectfill showpage"});
    ASSERT_EQ(r.status, 0) << r.err;
    image_loader::Bitmap bitmap;
    std::string error;
    ASSERT_TRUE(image_loader::load(path, &bitmap, &error)) << error;
    EXPECT_EQ(bitmap.width, 4032);
    EXPECT_EQ(bitmap.height, 3024);
    EXPECT_TRUE(near(bgrAt(bitmap, 2000, 1500), kBlue, 12));
  }
}

// ---------------------------------------------------------------------------
// Loading for a page: at no more pixels than the page needs, within the
// process's decode budget.

Rgb rgbAt(const image_loader::Bitmap &bitmap, double fx, double fy) {
  // Places are given as fractions so that one point can be checked at each size: 0.8 across is
  // column 52 of 66 and column 26 of 33. Both fractions must stay below 1, or the index leaves the
  // bitmap.
  return bgrAt(bitmap, static_cast<int>(fx * bitmap.width), static_cast<int>(fy * bitmap.height));
}

// load() serves as the reference: at full size load_fitted() has to give its pixels, and at
// smaller sizes the three areas have to keep their place and colour.
TEST(ImageLoaderTest, FittedLoadsGiveTheWholePictureAtTheSizeAsked) {
  TempDir dir;
  std::string samples;
  // The upper right area is green at alpha 128, so scaling and blending onto white are tested
  // together; 127,255,127 is expected there.
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++)
      samples += x < 32 ? std::string("\xff\0\0\xff", 4) : y < 16 ? std::string("\0\xff\0\x80", 4)
                                                                  : std::string("\0\0\xff\xff", 4);
  std::string rgba = dir.file("rgba.png");
  testutil::write_file(rgba, pngBytes(kWidth, kHeight, 6, samples));
  std::string heic = dir.file("rgb.heic");
  ASSERT_EQ(run({"heif-enc", "-q", "90", "-o", heic, gsImage(dir, "for-heic.png", "png16m", kColours)}).status, 0);

  struct Case {
    std::string path;
    Rgb left, top, bottom;
    int tolerance;  // against the whole decode, and the colours
  };
  const Rgb grey1{51, 51, 51}, grey2{153, 153, 153}, grey3{230, 230, 230};
  // Pure black and white, since pngmono has one bit per pixel and would turn a grey into a dot
  // pattern.
  const std::string kInk[3] = {"0 setgray", "1 setgray", "0 setgray"};
  const std::vector<Case> cases = {
      {gsImage(dir, "rgb.png", "png16m", kColours), kRed, kGreen, kBlue, 0},
      {gsImage(dir, "rgb48.png", "png48", kColours), kRed, kGreen, kBlue, 0},
      {gsImage(dir, "palette.png", "png256", kColours), kRed, kGreen, kBlue, 0},
      {gsImage(dir, "grey.png", "pnggray", kGreys), grey1, grey2, grey3, 1},
      {gsImage(dir, "mono.png", "pngmono", kInk), {0, 0, 0}, kWhite, {0, 0, 0}, 0},
      {rgba, kRed, {127, 255, 127}, kBlue, 1},
      {gsImage(dir, "rgb.jpg", "jpeg", kColours), kRed, kGreen, kBlue, 12},
      {gsImage(dir, "rgb.tif", "tiff24nc", kColours), kRed, kGreen, kBlue, 0},
      {heic, kRed, kGreen, kBlue, 24},
  };
  struct Size {
    image_loader::Fit fit;
    int width, height;
  };
  // A fit of 0,0 sets no limit. For the box 22 x 11 the width decides: 66 / 22 = 3, and 32 / 3 =
  // 10.67 is rounded to 11.
  const Size sizes[] = {
      {{0, 0}, kWidth, kHeight},      // as stored
      {{1000, 1000}, kWidth, kHeight},  // never enlarged
      {{16, 33}, 33, 16},             // a box higher than wide holds a wide picture turned: 33 x 16
      {{22, 11}, 22, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    image_loader::Bitmap whole;
    std::string error;
    ASSERT_TRUE(image_loader::load(c.path, &whole, &error)) << error;
    for (const Size &s : sizes) {
      SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
      image_loader::Bitmap bitmap;
      // Declared inside the loop, so its memory goes back to the budget at the end of each turn.
      // The count of zero after the loops depends on that.
      image_loader::DecodeHold hold;
      // Starts at a wrong value, so the check for none shows that a successful load sets it.
      image_loader::Problem problem = image_loader::Problem::unreadable;
      ASSERT_TRUE(image_loader::load_fitted(c.path, s.fit, &bitmap, &hold, &problem, &error)) << error;
      EXPECT_EQ(problem, image_loader::Problem::none);
      EXPECT_EQ(bitmap.width, s.width);
      EXPECT_EQ(bitmap.height, s.height);
      // Rounds the row up to a multiple of 4: 33 pixels take 99 bytes and a stride of 100, 22
      // pixels take 66 and a stride of 68.
      EXPECT_EQ(bitmap.stride, (3 * s.width + 3) & ~3);
      EXPECT_EQ(bitmap.pixels.size(), static_cast<size_t>(bitmap.stride) * s.height);
      // The picture at 33 x 16 has 1600 bytes, so 3200 stay reserved once the load has returned.
      EXPECT_EQ(hold.bytes(), 2 * static_cast<int64_t>(bitmap.pixels.size())) << "the bitmap, and as much again";
      EXPECT_TRUE(near(rgbAt(bitmap, 0.2, 0.5), c.left, c.tolerance));
      EXPECT_TRUE(near(rgbAt(bitmap, 0.8, 0.2), c.top, c.tolerance));
      EXPECT_TRUE(near(rgbAt(bitmap, 0.8, 0.8), c.bottom, c.tolerance));
      // At full size both ways of loading are compared pixel by pixel. A lossy file has to match
      // exactly, since both decode the same data and its wide tolerance covers only the painted
      // colours; where rounding is in play, a difference of 1 is let through.
      if (s.width == kWidth) {
        for (int y = 0; y < kHeight; y++)
          for (int x = 0; x < kWidth; x++)
            ASSERT_TRUE(near(bgrAt(bitmap, x, y), bgrAt(whole, x, y), c.tolerance <= 1 ? c.tolerance : 0))
                << x << "," << y << ": the same pixels as the whole decode";
      }
    }
  }
  EXPECT_EQ(image_loader::decode_memory_held(), 0) << "every hold was given back";
}

// Callers act on the Problem value and show the text, so both are checked. The same 20000 x 20000
// header as above must be called too_large, not unreadable, although its image data is absent too.
TEST(ImageLoaderTest, FittedLoadsSayWhyAFileIsRefused) {
  TempDir dir;
  std::string png = testutil::read_file(gsImage(dir, "good.png", "png16m", kColours));
  std::string ihdr;
  put32(&ihdr, 20000);
  put32(&ihdr, 20000);
  ihdr += std::string{8, 2, 0, 0, 0};
  std::string huge = "\x89PNG\r\n\x1a\n";
  pngChunk(&huge, "IHDR", ihdr);
  pngChunk(&huge, "IEND", "");
  // A count of pixels beyond what a signed 64-bit number holds.
  std::string vast = huge;
  // Width and height follow the 8-byte signature, the chunk length and the type, at offsets 16 and
  // 20. Their product, 1.6 x 10^19, passes the signed limit of about 9.2 x 10^18 and must still be
  // printed in full. The chunk's checksum is left as it was, and the size has to be reported
  // regardless.
  for (size_t at : {16u, 20u}) vast.replace(at, 4, std::string("\xee\x6b\x28\x00", 4));  // 4,000,000,000

  struct Case {
    const char *name;
    std::string content;  // empty: no file
    image_loader::Problem problem;
    const char *reason;
  };
  const Case cases[] = {
      {"missing.png", "", image_loader::Problem::unreadable, "No such file"},
      {"text.prn", "Plain text that reached a printer.\n", image_loader::Problem::unknown_format, "not a JPEG"},
      {"cut.png", png.substr(0, png.size() / 2), image_loader::Problem::unreadable, "ends early"},
      {"huge.png", huge, image_loader::Problem::too_large, "20000 x 20000 pixels = 400000000 pixels"},
      {"vast.png", vast, image_loader::Problem::too_large,
       "4000000000 x 4000000000 pixels = 16000000000000000000 pixels"},
      {"huge.gif", "GIF89a" + le16(60000) + le16(60000) + std::string(3, '\0') + ";",
       image_loader::Problem::too_large, "60000 x 60000 pixels"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    if (!c.content.empty()) testutil::write_file(path, c.content);
    image_loader::Bitmap bitmap;
    image_loader::DecodeHold hold;
    // Starts at none, so a refusal that forgot to set it would fail the comparison below.
    image_loader::Problem problem = image_loader::Problem::none;
    std::string error;
    // A box smaller than the pictures, so a PNG is read a row at a time.
    EXPECT_FALSE(image_loader::load_fitted(path, {20, 20}, &bitmap, &hold, &problem, &error));
    EXPECT_EQ(problem, c.problem) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A refused file must not keep part of the budget, or later decodes would wait for memory that
    // nobody uses.
    EXPECT_EQ(hold.bytes(), 0);
  }
  // Leaves the sizes without the leading sentence, for a caller with wording of its own.
  EXPECT_EQ(image_loader::too_large_detail("the image is too large: 9 x 9 pixels"), "9 x 9 pixels");
}

// A JPEG printed as it is: its header within the limits, its data whole.
TEST(ImageLoaderTest, JpegFilesAreCheckedWhole) {
  TempDir dir;
  std::string jpeg = testutil::read_file(gsImage(dir, "photo.jpg", "jpeg", kColours));
  // The cases below cut bytes off the end and count on the end marker being the last two. If the
  // encoder wrote anything after it, no-end.jpg would not test what it says.
  ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");
  struct Case {
    const char *name;
    std::string content;
    image_loader::Problem problem;
    const char *reason;
  };
  // Bytes after the end marker are accepted; a missing marker is not, even if just those two bytes
  // are gone. no-scan.jpg has complete tables and a frame header but goes straight to the end
  // marker, while cut-header.jpg stops before the frame is known.
  const Case cases[] = {
      {"whole.jpg", jpeg, image_loader::Problem::none, ""},
      {"trailing.jpg", jpeg + "trailing bytes", image_loader::Problem::none, ""},
      {"bomb.jpg", jpegHead(0xC0, 60000, 60000, 3, 3) + "\xff\xd9", image_loader::Problem::too_large,
       "60000 x 60000 pixels"},
      {"cut.jpg", jpeg.substr(0, jpeg.size() - 20), image_loader::Problem::unreadable, "cut short in its image data"},
      {"no-end.jpg", jpeg.substr(0, jpeg.size() - 2), image_loader::Problem::unreadable, "cut short"},
      {"no-scan.jpg", jpegHead(0xC0, 100, 100, 3, 3).substr(0, 4 + 67 + 19) + "\xff\xd9",
       image_loader::Problem::unreadable, "ends before its image data"},
      {"cut-header.jpg", jpeg.substr(0, 30), image_loader::Problem::unreadable, "JPEG header"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    testutil::write_file(path, c.content);
    image_loader::Problem problem = image_loader::Problem::unreadable;
    std::string error;
    // The return value and the problem have to agree: true goes with none and false with the other
    // values.
    EXPECT_EQ(image_loader::check_jpeg_file(path, &problem, &error), c.problem == image_loader::Problem::none)
        << error;
    EXPECT_EQ(problem, c.problem) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Decodes beyond the budget wait their turn; one larger than the whole
// budget runs once nothing else is held.
TEST(ImageLoaderTest, TheDecodeBudgetMakesLaterDecodesWait) {
  // Leaves 10 bytes free, so the 100 asked for by the second thread cannot be granted yet.
  image_loader::DecodeHold first = image_loader::reserve_decode_memory(image_loader::kDecodeBudgetBytes - 10);
  // Atomic, because the second thread writes it while this one reads it before the join.
  std::atomic<bool> through{false};
  std::thread second([&] {
    image_loader::DecodeHold hold = image_loader::reserve_decode_memory(100);
    through = true;
  });
  // Polls for up to a second until the other thread is counted as waiting. The pause after it
  // gives a reservation that was wrongly let through the time to show itself.
  for (int i = 0; i < 100 && image_loader::decode_memory_waiting() == 0; i++) usleep(10000);
  usleep(100000);
  EXPECT_EQ(image_loader::decode_memory_waiting(), 1);
  EXPECT_FALSE(through);
  // Shrinking frees exactly the 100 bytes wanted, so this also tests that a request which just
  // fits is granted. If shrink() did not wake the waiting thread, join() would hang.
  first.shrink(image_loader::kDecodeBudgetBytes - 100);
  second.join();
  EXPECT_TRUE(through) << "room made by shrinking a hold is taken";
  first.release();
  // The second hold ended with its thread before join() returned, so nothing is left once the
  // first is released.
  EXPECT_EQ(image_loader::decode_memory_held(), 0);
  // Waiting for enough room would never end for a request of twice the budget. It has to be
  // granted here because nothing else is held.
  image_loader::DecodeHold large = image_loader::reserve_decode_memory(2 * image_loader::kDecodeBudgetBytes);
  EXPECT_EQ(large.bytes(), 2 * image_loader::kDecodeBudgetBytes);
}

}  // namespace
