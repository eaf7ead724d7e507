// From image files and raster jobs to PDF files: reading JPEG and BMP
// headers, the converter's options and messages, the conversion of a raster
// job (page order, page size, clean-up, two jobs in one folder at once) and
// the urf2pdf tool.
#include <gtest/gtest.h>
#include <cups/raster.h>
#include <zlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "tests/support/test_util.h"

namespace {

using testutil::TempDir;
namespace fs = std::filesystem;

// gtest puts this text into the test's full name, so a case's name has to be unique in its suite
// and made of letters, digits and underscores. Any case type with a name field will do.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case> &param) {
  return param.param.name;
}

// The n lowest bytes of v, lowest first: le(300, 4) gives 2C 01 00 00. Higher bytes are dropped
// without notice, and n must not exceed 4, because shifting a 32-bit value by 32 is undefined. A
// negative size cast to uint32_t keeps its two's complement bits, so -1 becomes FF FF FF FF.
std::string le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>(v >> (8 * i));
  return s;
}

// A BMP file with a 40-byte information header; rows given bottom first,
// each already padded.
std::string bmpFile(int32_t width, int32_t height, int bits, const std::string &rows,
                    int32_t res = 300) {
  // Pixels start after the 14-byte file header and the 40-byte information header. An 8-bit image
  // also has 256 palette entries of 4 bytes in between, so its pixels start at 54 + 1024 = 1078.
  uint32_t offset = 54 + (bits == 8 ? 1024 : 0);
  std::string f = "BM" + le(offset + static_cast<uint32_t>(rows.size()), 4) + le(0, 4) + le(offset, 4);
  // The height is written with its sign, which is how a case gets a top-down image. The resolution
  // goes in unconverted, and the cases below expect the converter to take it as dots per inch: 5
  // pixels at 100 make 0.05 inch.
  f += le(40, 4) + le(static_cast<uint32_t>(width), 4) + le(static_cast<uint32_t>(height), 4) +
       le(1, 2) + le(bits, 2) + le(0, 4) + le(static_cast<uint32_t>(rows.size()), 4) +
       le(static_cast<uint32_t>(res), 4) + le(static_cast<uint32_t>(res), 4) + le(0, 4) + le(0, 4);
  // A grey ramp: entry i has blue, green and red all equal to i and a fourth byte of 0, so a
  // pixel's index is also its grey level.
  if (bits == 8)
    for (uint32_t i = 0; i < 256; i++) f += le(i | i << 8 | i << 16, 4);
  return f + rows;
}

std::string ghostscript(const std::vector<std::string> &args) {
  // With these switches Ghostscript neither waits for a key between pages nor drops into its
  // prompt at the end, either of which would hang the test run.
  std::vector<std::string> argv = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER"};
  argv.insert(argv.end(), args.begin(), args.end());
  testutil::RunResult r = testutil::run(argv);
  // A failure is recorded but does not stop the caller, which goes on with whatever file was or
  // was not written.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.err;
}

// A JPEG of 64 x 48 pixels written by Ghostscript (JFIF, 72 dots per inch).
std::string jpegFile() {
  TempDir dir;
  // The size is fixed in pixels, and at 72 dots per inch one PostScript unit is one pixel, so the
  // blue square covers 30 x 30 of them. Without showpage no file would be written.
  ghostscript({"-sDEVICE=jpeg", "-r72", "-g64x48", "-sOutputFile=" + dir.file("j.jpg"), "-c",
               "0 0 1 setrgbcolor 0 0 30 30 rectfill showpage"});
  return testutil::read_file(dir.file("j.jpg"));
}

// Overwrites bytes in place, so the length and all later offsets stay as they were as long as the
// new bytes end within s. An offset past the end of s makes replace throw.
std::string patched(std::string s, size_t at, const std::string &bytes) {
  return s.replace(at, bytes.size(), bytes);
}

// The JPEG with the height in its frame header set to 0.
std::string jpegOfHeight0() {
  std::string j = jpegFile();
  // After the two marker bytes FF C0 come a 2-byte length and a 1-byte sample precision, which
  // puts the 2-byte height at marker + 5. This relies on Ghostscript writing a baseline frame
  // header.
  return patched(j, j.find("\xFF\xC0") + 5, std::string(2, '\0'));
}

// Media boxes of every page, "W H" in whole points.
std::vector<std::string> mediaBoxes(const std::string &pdf) {
  // Asking for a page range makes pdfinfo print one MediaBox line per page instead of the first
  // page's alone. The end may lie past the last page, but a document of over 1000 pages would be
  // cut short here.
  testutil::RunResult info = testutil::run({"pdfinfo", "-box", "-f", "1", "-l", "1000", pdf});
  EXPECT_EQ(info.status, 0) << info.err;
  std::vector<std::string> boxes;
  // Only boxes with their origin at 0, 0 match. A page whose box starts elsewhere is missing from
  // the result, so a comparison of the list fails on its length.
  std::regex box("MediaBox: +0\\.00 +0\\.00 +([0-9.]+) +([0-9.]+)\n");
  // Sizes are rounded to the nearest point, so "612.00 792.00" becomes "612 792" and the expected
  // values can be plain text.
  for (auto it = std::sregex_iterator(info.out.begin(), info.out.end(), box);
       it != std::sregex_iterator(); ++it)
    boxes.push_back(std::to_string(std::lround(std::stod((*it)[1]))) + " " +
                    std::to_string(std::lround(std::stod((*it)[2]))));
  return boxes;
}

// qpdf also exits with a status other than 0 when it has mere warnings, so a file that it can read
// but complains about fails here too.
void expectQpdfAccepts(const std::string &pdf) {
  testutil::RunResult r = testutil::run({"qpdf", "--check", pdf});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

std::string infoField(const std::string &pdf, const std::string &name) {
  testutil::RunResult info = testutil::run({"pdfinfo", pdf});
  std::smatch m;
  return std::regex_search(info.out, m, std::regex(name + ": +([^\n]*)\n")) ? m[1].str() : "<none>";
}

// The red, green, blue levels at the middle of page n, rendered small.
std::vector<int> middleColour(const std::string &pdf, int n) {
  TempDir dir;
  std::string out = dir.file("p.ppm");
  // At 10 dots per inch a letter page is just 85 x 110 pixels, which is quick to draw and enough
  // for pages that are one colour or a smooth shading.
  testutil::RunResult r = testutil::run(
      {"mutool", "draw", "-q", "-r", "10", "-c", "rgb", "-o", out, pdf, std::to_string(n)});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string ppm = testutil::read_file(out);
  unsigned w = 0, h = 0, max = 0;
  int used = 0;
  // %n stores how many characters the header took and does not count towards the 3 conversions. An
  // unreadable image gives an empty vector, so callers that index the result check its size first.
  if (sscanf(ppm.c_str(), "P6 %u %u %u%n", &w, &h, &max, &used) != 3) return {};
  // A single whitespace byte separates the header from the pixels, hence the + 1. For 85 x 110
  // pixels the middle is pixel 55 * 85 + 42 = 4717, which is 14151 bytes into the pixel data.
  // Widening h first keeps the product out of 32-bit arithmetic.
  size_t at = static_cast<size_t>(used) + 1 + (size_t{h} / 2 * w + w / 2) * 3;
  // The detour through unsigned char keeps levels above 127 from turning negative where char is
  // signed.
  return {static_cast<unsigned char>(ppm[at]), static_cast<unsigned char>(ppm[at + 1]),
          static_cast<unsigned char>(ppm[at + 2])};
}

std::vector<std::string> filesIn(const std::string &dir) {
  std::vector<std::string> names;
  for (auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to be comparable with a
  // fixed list. Subfolders are listed too, by name, but not searched.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// Directory part of a raster path

TEST(RasterPaths, DirectoryKeepsItsSeparator) {
  struct {
    const char *path;
    const char *directory;
  } cases[] = {
      {"C:/work/job.urf", "C:/work/"},
      {"C:\\work\\job.urf", "C:\\work\\"},
      {"/a\\b/c\\job.urf", "/a\\b/"},  // a slash wins over a later backslash
      {"job.urf", "."},
      {"/job.urf", "/"},
  };
  for (const auto &c : cases) {
    char buffer[1024];
    EXPECT_EQ(urftobmp_get_directory(c.path, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, c.directory) << c.path;
  }
  // 1023 letters and the slash make a directory of 1024 characters, which with its terminating
  // zero needs 1025 bytes, one more than the buffer has.
  std::string deep = std::string(1023, 'd') + "/job.urf";
  char buffer[1024];
  testing::internal::CaptureStderr();
  EXPECT_EQ(urftobmp_get_directory(deep.c_str(), buffer, sizeof(buffer)), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Directory buffer too small.\n");
}

// ---------------------------------------------------------------------------
// Image files

struct ImageCase {
  // Used by caseName as part of the test's name.
  const char *name;
  // The bytes of the file itself. The converter has to find out the kind from them, as the test
  // stores each one under the same name without an extension.
  std::string file;
  // What getImageDimension returns. It is 0 for kinds that are left out as well, and their size is
  // then expected to be 0 x 0.
  int dimensionResult;
  // Pixels divided by dots per inch, compared only when dimensionResult is 0.
  double widthInches, heightInches;
  // What insertImageFile returns, which may differ from dimensionResult: a 32-bit BMP can be
  // measured but not inserted. A kind that is left out counts as success with no page added.
  int insertResult;
  unsigned pages;        // pages added
  std::string samples;   // raw page: its image stream; empty for JPEG or none
  // The word PATH stands for the image's real path, which is not known until the test has its
  // folder.
  const char *message;   // expected on standard output or error
};

// The samples of a document's first raw image: its deflated stream inflated
// and its "Up" row prediction undone.
std::string firstImageSamples(const std::string &doc) {
  std::smatch m;
  // The pattern spells out the writer's image dictionary with its keys in this exact order, so a
  // change in how the writer lays it out shows up as "no raw image". The four groups are the row
  // width in pixels, the colour space, the height and the length of the deflated data.
  static const std::regex kHead(
      "/Columns (\\d+)>>\n/BitsPerComponent 8\n/ColorSpace /Device(RGB|Gray)\n/Width \\d+\n"
      "/Height (\\d+)\n/Length (\\d+)>>\nstream\n");
  if (!std::regex_search(doc, m, kHead)) return "no raw image";
  size_t rowSize = std::stoul(m[1]) * (m[2] == "RGB" ? 3 : 1), height = std::stoul(m[3]);
  // The data starts right behind the match, which ends with the newline after "stream". It is cut
  // by its stated length because binary data may hold any byte.
  std::string deflated = doc.substr(m.position(0) + m.length(0), std::stoul(m[4]));
  // Each stored row has one filter byte in front. For the 5 x 2 colour image that is (15 + 1) * 2
  // = 32 bytes.
  std::string rows((rowSize + 1) * height, '\0');
  uLongf size = rows.size();
  // Data that inflates to more than the buffer makes uncompress fail, and data that inflates to
  // less is caught by the size comparison, so just an exact fit goes on.
  if (uncompress(reinterpret_cast<Bytef *>(rows.data()), &size,
                 reinterpret_cast<const Bytef *>(deflated.data()), deflated.size()) != Z_OK ||
      size != rows.size())
    return "stream does not inflate";
  std::string samples;
  for (size_t y = 0; y < height; y++) {
    // Row filter 2 is "Up" in the PNG predictors that PDF borrows: each byte is stored as its
    // difference from the byte above it.
    if (rows[y * (rowSize + 1)] != 2) return "row filter is not Up";
    // The difference is added to the row above, already restored, and the cast wraps it to 8 bits:
    // 0x13 above and a stored 0xF0 give 0x103, so 0x03. The first row has nothing above it and is
    // taken as stored.
    for (size_t i = 0; i < rowSize; i++)
      samples += static_cast<char>(rows[y * (rowSize + 1) + 1 + i] +
                                   (y ? samples[(y - 1) * rowSize + i] : 0));
  }
  return samples;
}

class ImageFiles : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageFiles, SizesAndPages) {
  const ImageCase &c = GetParam();
  TempDir dir;
  std::string path = dir.file("image");
  testutil::write_file(path, c.file);

  // Messages may go to either stream, so both are captured and joined before the search.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Starting at -1 exposes a call that reports success without setting the sizes, since no case
  // expects a negative one.
  double w = -1, h = -1;
  EXPECT_EQ(getImageDimension(path.c_str(), c.file.size(), &w, &h), c.dimensionResult);
  PdfImageWriter *writer = pdfWriterCreate(8.5, 11, 0);
  EXPECT_EQ(insertImageFile(path.c_str(), c.file.size(), writer, 0, 0, 0, 0), c.insertResult);
  std::string messages = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  // The path is put in place of PATH by regex_replace, so the rest of the expected text has to
  // match to the letter, trailing spaces included.
  EXPECT_NE(messages.find(std::regex_replace(c.message, std::regex("PATH"), path)), std::string::npos)
      << messages;
  if (c.dimensionResult == 0) {
    EXPECT_NEAR(w, c.widthInches, 1e-9);
    EXPECT_NEAR(h, c.heightInches, 1e-9);
  }
  EXPECT_EQ(pdfWriterPageCount(writer), c.pages);
  // A fixed date keeps the document independent of the clock. The trailer is finished even when no
  // page was added, because the failing and left-out cases take the same way through the test.
  pdfWriterFinish(writer, "2024-01-01T00:00:00+00:00", "", "", "", "", "");
  std::string pdf = dir.file("out.pdf");
  FILE *f = fopen(pdf.c_str(), "wb");
  pdfWriterOutput(writer, f);
  fclose(f);
  if (!c.samples.empty()) {
    // The PDF is read back from disk, so this compares what a reader of the file gets and not what
    // the writer was given.
    EXPECT_EQ(firstImageSamples(testutil::read_file(pdf)), c.samples);
  }
}

// Rows given bottom first in the file; the page holds them top first, red
// before blue, without padding.
const std::string kRgbRows = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F") +
                             '\xEE' + "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F" + '\xEE';
// The file's second row becomes the first here, and its first pixel 11 12 13 (blue, green, red)
// becomes 13 12 11. Five pixels take 15 bytes, so each file row has one pad byte EE, a value that
// would stand out if it reached the page.
const std::string kRgbPage = "\x13\x12\x11\x16\x15\x14\x19\x18\x17\x1C\x1B\x1A\x1F\x1E\x1D"
                             "\x03\x02\x01\x06\x05\x04\x09\x08\x07\x0C\x0B\x0A\x0F\x0E\x0D";

// In these JPEGs the identifier starts at byte 6, the density unit is byte 13 and the two
// densities fill bytes 14 to 17. Unit 2 means per centimetre: 0x76 = 118, times 2.54, is 299.72,
// shown as 300, while the size in inches uses the unrounded value. No unit, a density of 0 or a
// foreign identifier means 300 dpi, whereas a BMP resolution of 0 means 72. The values are built
// when gtest registers the tests, so Ghostscript runs even if a filter leaves these cases out.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ImageFiles,
    testing::Values(
        ImageCase{"jpeg_jfif_dots_per_inch", jpegFile(), 0, 64 / 72.0, 48 / 72.0, 0, 1, "",
                  "Adding PATH (64x48, 72x72 dpi)\nPATH, file format is image/jpeg \n"},
        ImageCase{"jpeg_jfif_dots_per_cm", patched(jpegFile(), 13, std::string("\x02\x00\x76\x00\x76", 5)), 0,
                  64 / (118 * 2.54), 48 / (118 * 2.54), 0, 1, "", "(64x48, 300x300 dpi)"},
        ImageCase{"jpeg_without_density_unit", patched(jpegFile(), 13, std::string(1, '\0')), 0,
                  64 / 300.0, 48 / 300.0, 0, 1, "", "(64x48, 300x300 dpi)"},
        ImageCase{"jpeg_density_0", patched(jpegFile(), 14, std::string(4, '\0')), 0, 64 / 300.0,
                  48 / 300.0, 0, 1, "", "(64x48, 300x300 dpi)"},
        ImageCase{"jpeg_first_segment_not_jfif", patched(jpegFile(), 6, "JFXX"), 0, 64 / 300.0,
                  48 / 300.0, 0, 1, "", "(64x48, 300x300 dpi)"},
        ImageCase{"jpeg_without_frame_header", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x00\x48\x00\x48\x00\x00\xFF\xD9", 22),
                  1, 0, 0, 1, 0, "", "Can't obtain image dimension from 'PATH'. Aborted.\n"},
        ImageCase{"jpeg_height_0", jpegOfHeight0(), 1, 0, 0, 1, 0, "",
                  "Can't obtain image dimension from 'PATH'. Aborted.\n"},
        ImageCase{"jpeg_cut_in_its_frame_header", jpegFile().substr(0, 180), 1, 0, 0, 1, 0, "",
                  "Can't obtain image dimension from 'PATH'. Aborted.\n"},
        ImageCase{"bmp_24_bit_width_5", bmpFile(5, 2, 24, kRgbRows, 100), 0, 0.05, 0.02, 0, 1,
                  kRgbPage, "Adding PATH (5x2, 100x100 dpi)\nPATH, file format is image/bmp \n"},
        ImageCase{"bmp_8_bit", bmpFile(5, 2, 8, "\x01\x02\x03\x04\x05\xEE\xEE\xEE\x06\x07\x08\x09\x0A\xEE\xEE\xEE"),
                  0, 5 / 300.0, 2 / 300.0, 0, 1, "\x06\x07\x08\x09\x0A\x01\x02\x03\x04\x05",
                  "(5x2, 300x300 dpi)"},
        ImageCase{"bmp_resolution_0_is_72", bmpFile(4, 1, 8, "\x01\x02\x03\x04", 0), 0, 4 / 72.0,
                  1 / 72.0, 0, 1, "\x01\x02\x03\x04", "(4x1, 72x72 dpi)"},
        ImageCase{"bmp_32_bits", bmpFile(1, 1, 32, "\x01\x02\x03\x04"), 0, 1 / 300.0, 1 / 300.0, 1,
                  0, "", "Error, bitspp:32 \n"},
        ImageCase{"bmp_pixels_cut_off", bmpFile(5, 2, 24, kRgbRows).substr(0, 54 + 20), 1, 0, 0, 1,
                  0, "", "Can't obtain image dimension from 'PATH'. Aborted.\n"},
        ImageCase{"bmp_top_down_rows", bmpFile(1, -1, 8, "\x01\x00\x00\x00"), 1, 0, 0, 1, 0, "",
                  "Can't obtain image dimension"},
        ImageCase{"bmp_wider_than_65535", bmpFile(70000, 1, 8, std::string(70000, '\x01')), 1, 0,
                  0, 1, 0, "", "Can't obtain image dimension"},
        ImageCase{"bmp_other_info_header", patched(bmpFile(1, 1, 8, "\x01\x00\x00\x00"), 14, le(108, 4)),
                  1, 0, 0, 1, 0, "", "Can't obtain image dimension"},
        ImageCase{"png_is_left_out", "\x89PNG\r\n\x1A\n....", 0, 0, 0, 0, 0, "",
                  "PATH, file format is image/png \n"},
        ImageCase{"pdf_is_left_out", "%PDF-1.4\n", 0, 0, 0, 0, 0, "", "file format is application/pdf \n"},
        ImageCase{"raster_is_left_out", "UNIRAST\0", 0, 0, 0, 0, 0, "", "file format is image/urf \n"},
        ImageCase{"anything_else", "hello", 0, 0, 0, 0, 0, "", "file format is unknow \n"}),
    caseName<ImageCase>);

TEST(ImageFilesRead, ShortReadIsReportedAndTheRestUsed) {
  TempDir dir;
  std::string path = dir.file("short.bmp");
  std::string file = bmpFile(4, 1, 8, "\x01\x02\x03\x04");
  testutil::write_file(path, file);
  PdfImageWriter *writer = pdfWriterCreate(8.5, 11, 0);
  testing::internal::CaptureStderr();
  // The file has 54 + 1024 + 4 = 1082 bytes and the call claims 1092. The pixels are complete, so
  // the difference costs a warning and the page is still added.
  EXPECT_EQ(insertImageFile(path.c_str(), file.size() + 10, writer, 0, 0, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: File " + path + " should be " + std::to_string(file.size() + 10) +
                " Bytes. But only read in " + std::to_string(file.size()) + " Bytes.\n");
  EXPECT_EQ(pdfWriterPageCount(writer), 1u);
  pdfWriterOutput(writer, nullptr);
}

// ---------------------------------------------------------------------------
// The converter's options

struct Inputs {
  // Holds the images and normally the PDF too, so each Inputs object works in a folder of its own.
  TempDir dir;
  // Full paths in page order. A test may add a path by hand, to a file of another kind or to one
  // that does not exist.
  std::vector<std::string> names;
  // A grey BMP of width x height pixels at dpi: mid grey, or noise that
  // no compression makes smaller.
  void bmp(const std::string &name, int width, int height, int dpi, bool noise = false) {
    // BMP rows are padded to a multiple of 4 bytes, so a width of 10 gives a stride of 12. The
    // padding is filled like the pixels.
    int stride = (width + 3) / 4 * 4;
    std::string rows(size_t(stride) * height, '\x80');
    // A fixed seed gives the same noise on each run. The top byte of the generator's state is used
    // because the low bits of such a generator repeat after a short cycle.
    uint32_t seed = 12345;
    if (noise)
      for (char &c : rows) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    testutil::write_file(dir.file(name), bmpFile(width, height, 8, rows, dpi));
    names.push_back(dir.file(name));
  }
  // Calls the converter the way a command line would, with the program name as argument 0. The
  // pointer arrays refer to strings in options and names, which both outlive the call. A cancel of
  // nullptr means that nothing can stop the conversion.
  int convert(std::vector<std::string> options, const int *cancel = nullptr) {
    std::vector<const char *> argv = {"Jpeg2PDF"};
    for (const std::string &o : options) argv.push_back(o.c_str());
    std::vector<const char *> files;
    for (const std::string &n : names) files.push_back(n.c_str());
    return Jpeg2PDF(static_cast<int>(argv.size()), argv.data(), files.data(),
                    static_cast<int>(files.size()), cancel);
  }
};

struct OptionCase {
  const char *name;
  std::vector<std::string> options;  // "-o" and the output are added first
  std::vector<std::string> media;    // one box per page
  // An empty text is found in any output, so those cases put no condition on standard error.
  const char *stderrText;            // expected in standard error
};

class ConverterOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(ConverterOptions, PageSizeAndMessages) {
  const OptionCase &c = GetParam();
  Inputs in;
  in.bmp("tall.bmp", 300, 600, 100);   // 3 x 6 inches
  in.bmp("wide.bmp", 800, 200, 100);   // 8 x 2 inches
  // The output comes first so that a case's own options end the command line. The case of a
  // missing value depends on that: after "-t" nothing may follow that could be taken as its value.
  std::vector<std::string> options = {"-o", in.dir.file("out.pdf")};
  options.insert(options.end(), c.options.begin(), c.options.end());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Bad options do not make the conversion fail. They are reported, and the page size stays at the
  // default or at what the other options set.
  EXPECT_EQ(in.convert(options), 0);
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
  // The boxes also show the orientation: in most cases the wide image gets the same paper turned
  // on its side.
  EXPECT_EQ(mediaBoxes(in.dir.file("out.pdf")), c.media);
}

// Just the beginning of the usage text, which is enough to tell that it was printed.
const char kSummary[] = "Usage: Jpeg2PDF -o OUTPUT";

// Widths and lengths are in hundredths of an inch: 500 x 700 is 5 x 7 inches, or 360 x 504 points.
// A width given after a paper replaces that paper's width and keeps its length. With automatic
// size and a fixed orientation the sides are not sorted, so the largest width, 8, by the largest
// height, 6, gives 576 x 432. Cropping adds the margin on both sides: 25.4 mm is 1 inch, so 3 x 6
// becomes 5 x 8 inches (360 x 576) and 8 x 2 becomes 10 x 4 (720 x 288).
INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterOptions,
    testing::Values(
        OptionCase{"a4_by_default", {}, {"595 841", "841 595"}, ""},
        OptionCase{"paper_name_in_any_case", {"-p", "lETTER"}, {"612 792", "792 612"}, ""},
        OptionCase{"ledger_is_wide", {"-pLedger"}, {"792 1224", "1224 792"}, ""},
        OptionCase{"width_and_length", {"-w", "500", "-l", "700"}, {"360 504", "504 360"}, ""},
        OptionCase{"later_width_overrides_paper", {"-p", "A4", "-w", "850"}, {"612 841", "841 612"}, ""},
        // The largest short side by the largest long side: 3 x 8 inches.
        OptionCase{"auto_size", {"-p", "auto"}, {"216 576", "576 216"}, ""},
        OptionCase{"auto_size_stays_after_a_paper", {"-p", "auto", "-p", "A3", "-w", "100"},
                   {"216 576", "576 216"}, ""},
        OptionCase{"auto_size_with_fixed_orientation", {"-p", "auto", "-n", "portrait"},
                   {"576 432", "576 432"}, ""},
        OptionCase{"crop_both_in_millimetres", {"-r", "both", "-m", "25.4mm", "-z", "none"},
                   {"360 576", "720 288"}, ""},
        OptionCase{"unknown_paper", {"-p", "B5"}, {"595 841", "841 595"}, kSummary},
        OptionCase{"bad_scaling_keeps_the_last", {"-p", "letter", "-z", "stretch"},
                   {"612 792", "792 612"}, kSummary},
        OptionCase{"bad_width", {"-w", "8.5in"}, {"595 841", "841 595"}, kSummary},
        OptionCase{"bad_margin", {"-m", "nan"}, {"595 841", "841 595"}, kSummary},
        OptionCase{"unknown_letter", {"-x", "-p", "letter"}, {"612 792", "792 612"},
                   "Jpeg2PDF: unknown option -x\n"},
        OptionCase{"value_missing", {"-p", "letter", "-t"}, {"612 792", "792 612"},
                   "Jpeg2PDF: option requires argument -t\n"}),
    caseName<OptionCase>);

TEST(ConverterMetadata, DefaultsAndAuthorFromTheEnvironment) {
  // The variables that the cases set. The cases show that an empty one is passed over like an
  // unset one, and that USER wins over LOGNAME.
  const char *vars[] = {"SUDO_USER", "USER", "USERNAME", "LOGNAME"};
  std::vector<std::pair<std::string, bool>> saved;
  // The flag keeps "unset" apart from "set but empty", so the environment can be put back exactly
  // as it was.
  for (const char *v : vars) saved.emplace_back(getenv(v) ? getenv(v) : "", getenv(v) != nullptr);
  struct {
    std::vector<std::pair<const char *, const char *>> env;
    const char *author;
  } cases[] = {
      {{{"USER", "ann"}, {"LOGNAME", "bob"}}, "ann"},
      {{{"SUDO_USER", ""}, {"USER", ""}, {"USERNAME", "cid"}}, "cid"},
      {{{"LOGNAME", "dee"}}, "dee"},
      {{}, "anonymous"},
  };
  for (const auto &c : cases) {
    // All four are cleared first, or the name of whoever runs the tests, or one left by the
    // previous case, would decide the result.
    for (const char *v : vars) unsetenv(v);
    for (auto [name, value] : c.env) setenv(name, value, 1);
    Inputs in;
    in.bmp("a.bmp", 10, 10, 72);
    testing::internal::CaptureStdout();
    EXPECT_EQ(in.convert({"-o", in.dir.file("m.pdf")}), 0);
    testing::internal::GetCapturedStdout();
    std::string pdf = in.dir.file("m.pdf");
    EXPECT_EQ(infoField(pdf, "Author"), c.author);
    EXPECT_EQ(infoField(pdf, "Subject"), "Generated from images");
    EXPECT_EQ(infoField(pdf, "Creator"), "Tessaleaf by Marrowick");
    EXPECT_EQ(infoField(pdf, "Title"), "");
  }
  // The environment belongs to the whole process, so later tests would see the changes. The checks
  // above use EXPECT and not ASSERT, which would return from the test before this loop.
  for (size_t i = 0; i < 4; i++) {
    if (saved[i].second)
      setenv(vars[i], saved[i].first.c_str(), 1);
    else
      unsetenv(vars[i]);
  }
}

TEST(ConverterFiles, OtherKindsAreLeftOut) {
  Inputs in;
  in.bmp("a.bmp", 10, 10, 72);
  testutil::write_file(in.dir.file("b.png"), "\x89PNG\r\n\x1A\n");
  in.names.push_back(in.dir.file("b.png"));
  in.bmp("c.bmp", 10, 10, 72);
  testing::internal::CaptureStdout();
  // The file in the middle is passed over without making the conversion fail. Automatic size uses
  // the two images: 10 pixels at 72 dpi are 0.139 inch, or 0.353 cm, shown as 0.14 and 0.35.
  EXPECT_EQ(in.convert({"-o", in.dir.file("out.pdf"), "-p", "auto"}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(in.dir.file("b.png") + ", file format is image/png \n"), std::string::npos);
  EXPECT_NE(out.find("Selected paper size: 0.14 x 0.14 \" or 0.35 x 0.35 cm.\n"), std::string::npos);
  EXPECT_EQ(mediaBoxes(in.dir.file("out.pdf")).size(), 2u);
}

TEST(ConverterFiles, FailuresLeaveNoPdf) {
  struct Case {
    const char *name;
    std::string output;  // relative to the folder
    bool missingInput;
    // The flag's value before the conversion starts. The test passes its address, so 0 means not
    // cancelled.
    int cancel;
    const char *stderrText;
  };
  for (const Case &c : {Case{"output folder missing", "no/such/dir/out.pdf", false, 0,
                             "Can't open file '"},
                        Case{"input missing", "out.pdf", true, 0, "stat: No such file"},
                        Case{"cancelled", "out.pdf", false, 1, "Error, We need cancel (0 / 1)....\n"}}) {
    Inputs in;
    if (c.missingInput)
      in.names.push_back(in.dir.file("gone.bmp"));
    else
      in.bmp("a.bmp", 10, 10, 72);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Each case runs in a new folder, so a PDF found afterwards can only come from this call.
    EXPECT_EQ(in.convert({"-o", in.dir.file(c.output)}, &c.cancel), 1) << c.name;
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.stderrText), std::string::npos) << c.name << ": " << err;
    EXPECT_FALSE(fs::exists(in.dir.file(c.output))) << c.name;
  }
}

// A PDF that cannot be written whole is not left behind as if it were
// good: the conversion fails and the file is removed.
TEST(ConverterFiles, WriteFailureIsAFailure) {
  Inputs in;
  // 200 x 200 bytes of noise stay near 40000 bytes after deflating, far above the 4096 that the
  // child may write. A plain grey image could shrink enough to fit, and then nothing would fail.
  in.bmp("a.bmp", 200, 200, 72, true);
  std::string out = in.dir.file("out.pdf");
  // A lowered hard limit cannot be raised again by an ordinary process, so it is set in a child
  // and the test process keeps its own.
  pid_t pid = fork();
  if (pid == 0) {
    // The default action of this signal is to kill the process at the first write past the limit.
    // When it is ignored the write fails with an error instead, and that is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit ends the child without running destructors or gtest's clean-up. The parent still uses
    // the folder and does its own reporting.
    _exit(in.convert({"-o", out}));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Makes sure that the child returned from the conversion and was not killed by a signal, as the
  // exit status has no meaning otherwise.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(fs::exists(out));
}

// ---------------------------------------------------------------------------
// Raster jobs

// Page n of a raster written by Ghostscript is one colour all over:
// red, green, blue, yellow, ...
const int kColours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};

// Writes a PostScript file and has Ghostscript turn it into a raster, then returns the path for
// use in an expression. There can be at most five pages, one per row of kColours, and sizes must
// be empty or have an entry for each page.
std::string rasterOfPages(const std::string &path, int pages, int dpi,
                          const std::vector<std::string> &sizes = {}) {
  std::string ps = path + ".ps";
  std::string text = "%!PS\n";
  for (int n = 0; n < pages; n++) {
    // The size has to be set before anything is drawn, because setpagedevice starts the page
    // afresh.
    if (!sizes.empty()) text += sizes[n] + "\n";
    // PostScript levels run from 0 to 1, hence the division by 255. The stack work turns the
    // corners of the clipping area, x0 y0 x1 y1, into x0 y0 width height for rectfill, so the
    // colour covers the page whatever its size.
    text += std::to_string(kColours[n][0] / 255) + " " + std::to_string(kColours[n][1] / 255) + " " +
            std::to_string(kColours[n][2] / 255) +
            " setrgbcolor clippath pathbbox exch 3 index sub exch 2 index sub rectfill showpage\n";
  }
  testutil::write_file(ps, text);
  ghostscript({"-sDEVICE=appleraster", "-dcupsColorSpace=19", "-dcupsBitsPerColor=8",
               "-r" + std::to_string(dpi), "-sPAPERSIZE=letter", "-sOutputFile=" + path, ps});
  // The PostScript file lies beside the raster and has to go, or the tests that list the folder
  // would find it.
  fs::remove(ps);
  return path;
}

struct Job {
  // Neither 0 nor 1, so a result that was never set passes for neither success nor failure.
  int result = -1;
  std::string out;
  std::string err;
};

// Runs one conversion with its output captured. A width and length of 0 leave the page size to the
// raster's own pages. Keywords and author are fixed, for the metadata checks.
Job convertJob(const std::string &raster, const std::string &pdf, int reverse,
               const int *cancel = nullptr, const char *title = nullptr, double width = 0,
               double length = 0) {
  Job job;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  job.result = convertUrfToPdf(raster.c_str(), pdf.c_str(), width, length, cancel, title,
                               "urf, test", "Zed", reverse);
  job.out = testing::internal::GetCapturedStdout();
  job.err = testing::internal::GetCapturedStderr();
  return job;
}

TEST(RasterJobs, ThreeLetterPagesLastFirst) {
  TempDir dir;
  std::string raster = rasterOfPages(dir.file("job.urf"), 3, 300);
  Job job = convertJob(raster, dir.file("job.pdf"), 1, nullptr, "Holiday (2)");
  ASSERT_EQ(job.result, 0) << job.out << job.err;
  std::string pdf = dir.file("job.pdf");
  expectQpdfAccepts(pdf);
  EXPECT_EQ(mediaBoxes(pdf), (std::vector<std::string>{"612 792", "612 792", "612 792"}));
  for (int n = 1; n <= 3; n++) {
    // Last page first: page 1 of the PDF has the colour of raster page 3, kColours[2], which is
    // blue.
    const int *want = kColours[3 - n];
    EXPECT_EQ(middleColour(pdf, n), (std::vector<int>{want[0], want[1], want[2]})) << "page " << n;
  }
  // Parentheses delimit strings in PDF, so this title shows that they come through intact.
  EXPECT_EQ(infoField(pdf, "Title"), "Holiday (2)");
  EXPECT_EQ(infoField(pdf, "Keywords"), "urf, test");
  EXPECT_EQ(infoField(pdf, "Author"), "Zed");
  // The raster file and every page file are gone.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"job.pdf"});
  EXPECT_NE(job.out.find("urftobmp_get_directory:" + dir.path() + "/\n"), std::string::npos);
  EXPECT_NE(job.out.find("urftobmp_main:3\n"), std::string::npos);
  EXPECT_NE(job.out.find("Jpeg2PDFURF:0\n"), std::string::npos);
}

// A phone's photo page (smooth shadings over the page and some text) is
// stored deflated: no bigger than PNG files of the same pages would be, and
// the colours come back.
TEST(RasterJobs, PhotoPagesAreStoredDeflated) {
  TempDir dir;
  std::string ps = dir.file("photo.ps");
  testutil::write_file(ps,
      "%!PS\n/Helvetica findfont 14 scalefont setfont\n"
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 792] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [0.9 0.2 0.1] /C1 [0.1 0.4 0.9] /N 1 >> "
      "/Extend [true true] >> shfill\n"
      "0 0 0 setrgbcolor 72 72 moveto (Holiday 2026) show showpage\n");
  std::string raster = dir.file("job.urf");
  ghostscript({"-sDEVICE=appleraster", "-dcupsColorSpace=19", "-dcupsBitsPerColor=8", "-r150",
               "-sPAPERSIZE=letter", "-sOutputFile=" + raster, ps});
  // The same page at the same resolution as a PNG, to have a measure for the size of the PDF.
  ghostscript({"-sDEVICE=png16m", "-r150", "-sPAPERSIZE=letter",
               "-sOutputFile=" + dir.file("photo.png"), ps});
  Job job = convertJob(raster, dir.file("job.pdf"), 0);
  ASSERT_EQ(job.result, 0) << job.err;
  std::string pdf = dir.file("job.pdf");
  expectQpdfAccepts(pdf);
  // A letter page at 150 dpi is 8.5 * 150 = 1275 by 11 * 150 = 1650 pixels of 3 bytes, 6311250
  // bytes in all.
  uintmax_t samples = 1275u * 1650u * 3u;
  uintmax_t pdfSize = fs::file_size(pdf), pngSize = fs::file_size(dir.file("photo.png"));
  // In whole numbers: the PDF has to stay under one and a half times the PNG and, below, under a
  // tenth of the plain samples.
  EXPECT_LT(pdfSize * 2, pngSize * 3) << "pdf " << pdfSize << " png " << pngSize;
  EXPECT_LT(pdfSize * 10, samples);
  std::vector<int> mid = middleColour(pdf, 1);
  // An unreadable page gives an empty vector, which must not be indexed.
  ASSERT_EQ(mid.size(), 3u);
  // Halfway down the shading red is (0.9 + 0.1) / 2 = 0.5 and blue is the same, about 127 of 255.
  // The bound is loose and mainly rules out a black page. The text is near the bottom and does not
  // touch the middle.
  EXPECT_GT(mid[0], 60);
  EXPECT_GT(mid[2], 60);
}

TEST(RasterJobs, KeptOrderAndGivenPageSize) {
  TempDir dir;
  std::string raster = rasterOfPages(dir.file("job.urf"), 2, 50);
  // The raster has letter pages, but the given 8.27 x 11.69 inches win, so the boxes come out as
  // A4.
  Job job = convertJob(raster, dir.file("job.pdf"), 0, nullptr, nullptr, 827, 1169);
  ASSERT_EQ(job.result, 0) << job.err;
  std::string pdf = dir.file("job.pdf");
  EXPECT_EQ(mediaBoxes(pdf), (std::vector<std::string>{"595 841", "595 841"}));
  EXPECT_EQ(middleColour(pdf, 1), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(middleColour(pdf, 2), (std::vector<int>{0, 255, 0}));
}

// Pages of different sizes share one page size, the largest short side by
// the largest long side; a landscape page gets a landscape media box.
TEST(RasterJobs, MixedPageSizes) {
  TempDir dir;
  std::string raster =
      rasterOfPages(dir.file("job.urf"), 3, 50,
                    {"<< /PageSize [612 792] >> setpagedevice", "<< /PageSize [792 612] >> setpagedevice",
                     "<< /PageSize [420 595] >> setpagedevice"});
  // The short sides are 612, 612 and 420 and the long ones 792, 792 and 595, so the shared size is
  // 612 x 792. The small third page gets it too.
  Job job = convertJob(raster, dir.file("job.pdf"), 0);
  ASSERT_EQ(job.result, 0) << job.err;
  expectQpdfAccepts(dir.file("job.pdf"));
  EXPECT_EQ(mediaBoxes(dir.file("job.pdf")),
            (std::vector<std::string>{"612 792", "792 612", "612 792"}));
}

TEST(RasterJobs, TwoJobsInOneFolderAtOnce) {
  TempDir dir;
  std::string a = rasterOfPages(dir.file("a.urf"), 2, 150);
  std::string b = rasterOfPages(dir.file("b.urf"), 3, 150);
  int resultA = -1, resultB = -1;
  // Captured once around both threads. gtest allows one capture per stream at a time in the whole
  // process, so convertJob cannot be used from two threads.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::thread ta([&] { resultA = convertUrfToPdf(a.c_str(), dir.file("a.pdf").c_str(), 0, 0, nullptr, nullptr, nullptr, nullptr, 0); });
  std::thread tb([&] { resultB = convertUrfToPdf(b.c_str(), dir.file("b.pdf").c_str(), 0, 0, nullptr, nullptr, nullptr, nullptr, 0); });
  // The results may be read only after both joins. Until then the threads write to them.
  ta.join();
  tb.join();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(resultA, 0);
  ASSERT_EQ(resultB, 0);
  // Both jobs had their page files in this folder. Neither took away or left behind any of the
  // other's, and the page counts below show that none changed sides.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_EQ(mediaBoxes(dir.file("a.pdf")).size(), 2u);
  EXPECT_EQ(mediaBoxes(dir.file("b.pdf")).size(), 3u);
  for (int n = 1; n <= 3; n++) {
    const int *want = kColours[n - 1];
    EXPECT_EQ(middleColour(dir.file("b.pdf"), n), (std::vector<int>{want[0], want[1], want[2]}));
    if (n <= 2) {
      EXPECT_EQ(middleColour(dir.file("a.pdf"), n), (std::vector<int>{want[0], want[1], want[2]}));
    }
  }
}

// A raster of one white colour page of width x height pixels: a few bytes.
std::string whiteRaster(uint32_t width, uint32_t height) {
  // Highest byte first, made by reversing le: be(300) is 00 00 01 2C.
  auto be = [](uint32_t v) {
    std::string out = le(v, 4);
    return std::string(out.rbegin(), out.rend());
  };
  // A 12-byte file header with the page count, then a 32-byte page header. The length of 8 is
  // given because the text contains a zero byte, at which a plain C string would end.
  std::string raster = std::string("UNIRAST\0", 8) + be(1) + std::string{24, 1, 0, 4} + std::string(8, '\0') +
                       be(width) + be(height) + be(300) + std::string(8, '\0');
  // Each pair of bytes repeats one blank row up to 256 times. A height of 20000 takes 79 pairs, so
  // the whole file has 12 + 32 + 158 = 202 bytes, although it announces 400 million pixels.
  for (uint32_t row = 0; row < height; row += 256) raster += "\xff\x80";
  return raster;
}

// Whatever fails, the raster file stays and nothing else is left in its
// folder.
TEST(RasterJobs, FailuresKeepTheRasterAndLeaveNoPageFiles) {
  struct Case {
    const char *name;
    std::string raster;  // empty: three pages from Ghostscript
    std::string pdf;     // relative to the folder
    bool cancelled;
    const char *stderrText;
  };
  for (const Case &c : {Case{"not a raster file", "UNIRASX\0\0\0\0\0", "job.pdf", false, "urftobmp_main, error\n"},
                        Case{"a page beyond the limits", whiteRaster(20000, 20000), "job.pdf", false,
                             "more than the 134217728 allowed"},
                        Case{"PDF cannot be written", "", "missing/job.pdf", false, "Jpeg2PDFURF, error\n"},
                        Case{"cancelled", "", "job.pdf", true, "error\n"}}) {
    TempDir dir;
    std::string raster = dir.file("job.urf");
    // A case without its own bytes gets a valid raster of five pages, so that the failure comes
    // from the output path or the cancel flag and not from the input.
    if (c.raster.empty())
      rasterOfPages(raster, 5, 200);
    else
      testutil::write_file(raster, c.raster);
    std::string before = testutil::read_file(raster);
    // The address is passed in every case, so the others also show that a flag of 0 stops nothing.
    int cancel = c.cancelled ? 1 : 0;
    Job job = convertJob(raster, dir.file(c.pdf), 1, &cancel);
    EXPECT_EQ(job.result, 1) << c.name;
    EXPECT_NE(job.err.find(c.stderrText), std::string::npos) << c.name << ": " << job.err;
    // The listing covers both the page files made before the failure and a partly written PDF.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"job.urf"}) << c.name;
    EXPECT_EQ(testutil::read_file(raster), before) << c.name;
  }
}

// Folder names are taken literally, percent signs included; a raster path
// without a folder uses the current one.
TEST(RasterJobs, UnusualFolders) {
  TempDir dir;
  // If the path were used as a printf format anywhere, %s and %d would be replaced and %% would
  // shrink to one sign, so the files would not be found.
  fs::create_directory(dir.file("100%s %d%%"));
  std::string raster = dir.file("100%s %d%%/job.urf");
  // Ghostscript itself expands percent signs in an output file name, so the raster is made under a
  // plain name and then moved.
  fs::rename(rasterOfPages(dir.file("made.urf"), 1, 50), raster);
  Job job = convertJob(raster, dir.file("100%s %d%%/job.pdf"), 0);
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(filesIn(dir.file("100%s %d%%")), std::vector<std::string>{"job.pdf"});

  rasterOfPages(dir.file("here.urf"), 1, 50);
  // The current folder belongs to the whole process. It is put back right after the call, before
  // the checks.
  std::string cwd = fs::current_path();
  fs::current_path(dir.path());
  job = convertJob("here.urf", "here.pdf", 0);
  fs::current_path(cwd);
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_NE(job.out.find("urftobmp_get_directory:.\n"), std::string::npos);
  // The folder from the first half is still there, while here.urf is gone after its conversion.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"100%s %d%%", "here.pdf"}));
}

// ---------------------------------------------------------------------------
// PWG raster jobs

using testutil::pwg_sample;

struct PwgJob {
  int result = -1;
  // The reason that the converter hands back through the caller's buffer, separate from what it
  // prints on standard error.
  std::string why;
  std::string err;
};

PwgJob convertPwg(const std::string &raster, const std::string &pdf) {
  PwgJob job;
  // Starts out empty, so a conversion that writes no reason yields an empty string and not
  // leftover memory.
  char why[512] = "";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  job.result = convertPwgToPdf(raster.c_str(), pdf.c_str(), nullptr, why, sizeof(why));
  testing::internal::GetCapturedStdout();
  job.err = testing::internal::GetCapturedStderr();
  job.why = why;
  return job;
}

// Weighted brightness in whole numbers, rounded down: red gives 76, green 150, blue 28.
int greyOf(const int *rgb) { return (rgb[0] * 30 + rgb[1] * 59 + rgb[2] * 11) / 100; }

TEST(PwgRasterJobs, PagesInOrderAtTheirSize) {
  struct Case {
    const char *type;
    int dpi;
    const char *media;
    int pages;
    const char *box;
  } cases[] = {
      {"srgb_8", 150, "na_letter_8.5x11in", 3, "612 792"},
      {"sgray_8", 300, "iso_a4_210x297mm", 2, "595 841"},
      {"srgb_16", 100, "na_index-4x6_4x6in", 1, "288 432"},
      {"black_1", 150, "iso_a4_210x297mm", 2, "595 841"},
      {"cmyk_8", 100, "na_letter_8.5x11in", 2, "612 792"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    TempDir dir;
    std::string raster = pwg_sample(dir.file("job.pwg"), c.type, c.dpi, c.media, c.pages);
    PwgJob job = convertPwg(raster, dir.file("job.pdf"));
    ASSERT_EQ(job.result, 0) << job.why << job.err;
    std::string pdf = dir.file("job.pdf");
    expectQpdfAccepts(pdf);
    // As many copies of the same box as there are pages, so this checks the page count as well.
    EXPECT_EQ(mediaBoxes(pdf), std::vector<std::string>(static_cast<size_t>(c.pages), c.box));
    for (int n = 1; n <= c.pages; n++) {
      const int *rgb = kColours[n - 1];
      std::vector<int> want = {rgb[0], rgb[1], rgb[2]};
      // Grey types cannot hold the page colours, so the expected one is converted the same way.
      // With 1 bit it drops to black or white at 128: red (76) turns black, green (150) white.
      if (!strcmp(c.type, "sgray_8")) want.assign(3, greyOf(rgb));
      if (!strcmp(c.type, "black_1")) want.assign(3, greyOf(rgb) < 128 ? 0 : 255);
      std::vector<int> got = middleColour(pdf, n);
      ASSERT_EQ(got.size(), 3u);
      // A difference of 2 levels is allowed for rounding on the way through colour conversion and
      // drawing.
      for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], want[i], 2) << "page " << n;
    }
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"job.pdf"});
  }
}

// Writes the 32-bit big-endian value of a page header field of the first
// page (after the 4-byte sync word).
std::string withHeaderField(std::string raster, size_t offset, uint32_t value) {
  // Written byte by byte, so the result does not depend on the machine's byte order. The raster
  // comes in by value and keeps its length, so one sample can serve for several damaged files.
  std::string be = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                    static_cast<char>(value)};
  return raster.replace(4 + offset, 4, be);
}

// A damaged or unsuitable file gives no PDF, says why, and keeps the
// raster file; no page file is left.
TEST(PwgRasterJobs, DamagedFilesSayWhy) {
  // The samples are made in a folder of their own, so they do not show up in the listings of the
  // cases.
  TempDir made;
  std::string two = testutil::read_file(pwg_sample(made.file("two.pwg"), "srgb_8", 100, "na_letter_8.5x11in", 2));
  std::string one = testutil::read_file(pwg_sample(made.file("one.pwg"), "sgray_8", 100, "na_letter_8.5x11in", 1));
  // Width, height and bytes per line are changed together. One grey pixel is one byte, so 20000
  // pixels need 20000 bytes per line, and the header stays consistent with itself. That leaves the
  // page size, 400000000 pixels, as the reason to refuse it.
  std::string huge = withHeaderField(withHeaderField(withHeaderField(one, offsetof(cups_page_header2_t, cupsWidth), 20000),
                                                     offsetof(cups_page_header2_t, cupsHeight), 20000),
                                     offsetof(cups_page_header2_t, cupsBytesPerLine), 20000);
  std::string deep = withHeaderField(withHeaderField(one, offsetof(cups_page_header2_t, cupsColorSpace), CUPS_CSPACE_CIELab),
                                     offsetof(cups_page_header2_t, cupsBitsPerColor), 8);
  struct Case {
    const char *name;
    std::string raster;
    const char *why;
  } cases[] = {
      {"not a raster file", "%PDF-1.4\n%%EOF\n", "The document is not a readable PWG raster file."},
      {"only a sync word", "RaS2", "The document is not a readable PWG raster file."},
      {"first page cut short", one.substr(0, one.size() - 20), "The PWG raster document is damaged: page 1 ends after"},
      {"second page cut short", two.substr(0, two.size() - 20), "The PWG raster document is damaged: page 2 ends after"},
      {"garbage after a page", one + std::string(2000, 'x'), "The PWG raster document is damaged after page 1."},
      {"page beyond the limits", huge, "Page 1 of the PWG raster document is 20000 x 20000 pixels, more than the 134217728 allowed."},
      {"colour space not converted", deep, "Page 1 of the PWG raster document has colour space"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testutil::write_file(dir.file("job.pwg"), c.raster);
    PwgJob job = convertPwg(dir.file("job.pwg"), dir.file("job.pdf"));
    EXPECT_EQ(job.result, 1);
    // Searching backwards from position 0 can match only at the start, so the reason has to begin
    // with the expected text but may go on with details.
    EXPECT_EQ(job.why.rfind(c.why, 0), 0u) << job.why;
    EXPECT_NE(job.err.find(c.why), std::string::npos) << job.err;
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"job.pwg"});
    EXPECT_EQ(testutil::read_file(dir.file("job.pwg")), c.raster);
  }
}

// ---------------------------------------------------------------------------
// The urf2pdf tool

std::string toolPath() {
  // The tool is looked for beside the test program itself, so the tests can be started from any
  // folder. The /proc link exists on Linux.
  return (fs::read_symlink("/proc/self/exe").parent_path() / "urf2pdf").string();
}

TEST(Urf2pdfTool, ConvertsAndLeavesTheRasterFile) {
  TempDir dir;
  std::string raster = rasterOfPages(dir.file("in.urf"), 2, 50);
  // Unlike a successful convertUrfToPdf, which removes its raster, the tool has to leave it as it
  // was. The second run reads the same file again.
  std::string before = testutil::read_file(raster);
  struct {
    std::vector<std::string> extra;
    // Index into kColours of the PDF's first page. The tool puts the last page first by default,
    // so of two pages green (1) leads, and with --keep-order red (0) does.
    int firstColour;
  } cases[] = {{{}, 1}, {{"--keep-order"}, 0}};
  for (const auto &c : cases) {
    std::vector<std::string> argv = {toolPath(), raster, dir.file("out.pdf")};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    testutil::RunResult r = testutil::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    const int *want = kColours[c.firstColour];
    // The second run writes over the PDF of the first, and since the expected colour differs, an
    // old file left in place would be noticed.
    EXPECT_EQ(middleColour(dir.file("out.pdf"), 1), (std::vector<int>{want[0], want[1], want[2]}));
    EXPECT_EQ(testutil::read_file(raster), before);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"in.urf", "out.pdf"}));
  }
}

TEST(Urf2pdfTool, RefusesBadArguments) {
  TempDir dir;
  testutil::write_file(dir.file("bad.urf"), "not a raster");
  struct {
    std::vector<std::string> args;
    // A wrong number of arguments gives 2, before any file matters. Two paths that cannot be
    // converted give 1.
    int status;
  } cases[] = {
      {{}, 2},
      {{dir.file("a.urf")}, 2},
      {{dir.file("a.urf"), dir.file("b.pdf"), dir.file("c")}, 2},
      {{dir.file("missing.urf"), dir.file("out.pdf")}, 1},
      {{dir.file("bad.urf"), dir.file("out.pdf")}, 1},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {toolPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(testutil::run(argv).status, c.status) << c.args.size();
  }
  // No run left a PDF behind, and the unreadable raster is still there.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"bad.urf"});
}

}  // namespace
