// The image-to-PDF writer: the document's byte layout, placement on the
// page, metadata, the page limit, and that what it writes is a PDF that
// qpdf accepts and poppler and MuPDF render to the image that went in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/pdf-deflate.h"
#include "tests/support/test_util.h"

namespace {

using testutil::TempDir;

// Both forms of this date are compared in the metadata test: the XMP packet keeps it as written,
// and the Info dictionary carries it as D:20240305140709+08'00'.
const char kDate[] = "2024-03-05T14:07:09+08:00";

// Works for any case struct with a name member. GoogleTest builds the test's name from the result,
// so names must be unique within a suite and hold just letters, digits and underscores.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case> &param) {
  return param.param.name;
}

// Rows follow each other without padding, so samples holds width x height bytes for grey and three
// times that for RGB.
struct Image {
  unsigned width;
  unsigned height;
  int colour;           // PDF_GREY or PDF_RGB
  std::string samples;  // top row first
};

// Blocks of 4 x 4 pixels in colours that differ from block to block.
Image blocks(unsigned width, unsigned height, int colour) {
  Image im{width, height, colour, ""};
  for (unsigned y = 0; y < height; y++)
    for (unsigned x = 0; x < width; x++) {
      // Integer division gives the block's column and row. Grey pixel (5, 9) lies in block (1, 2)
      // and gets 37 + 182 = 219; in RGB, block (1, 0) is 53, 0, 129. A shifted, mirrored or
      // channel-swapped page therefore shows up as differing samples.
      unsigned bx = x / 4, by = y / 4;
      if (colour == PDF_GREY) {
        im.samples += static_cast<char>((bx * 37 + by * 91) % 256);
      } else {
        im.samples += static_cast<char>((bx * 53) % 256);
        im.samples += static_cast<char>((by * 71) % 256);
        im.samples += static_cast<char>((bx * 29 + by * 43 + 100) % 256);
      }
    }
  return im;
}

// Finishes and writes a document; returns its bytes.
std::string writeDocument(PdfImageWriter *w, const std::string &path, const char *title = "T",
                          const char *author = "A", const char *keywords = "K") {
  // Finish must come before output. The size it returns is compared below with the length of the
  // file read back, so a byte that is counted but not written, or the reverse, fails the caller's
  // test.
  uint64_t size = pdfWriterFinish(w, kDate, title, author, keywords, "S", "C");
  FILE *f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(pdfWriterOutput(w, f), 0);
  fclose(f);
  std::string doc = testutil::read_file(path);
  EXPECT_EQ(doc.size(), size);
  return doc;
}

// Returns the writer's own result, 0 for a page taken and 1 for one refused. At the default 72 dpi
// one pixel is one point, which keeps expected positions easy to work out. Both crop flags are
// off.
int addRaw(PdfImageWriter *w, const Image &im, double dpi = 72, int scaling = PDF_SCALE_FIT,
           int orientation = PDF_ORIENT_AUTO) {
  return pdfWriterAddRawPage(w, im.width, im.height, im.samples.size(),
                             reinterpret_cast<const unsigned char *>(im.samples.data()), im.colour,
                             orientation, dpi, dpi, scaling, 0, 0);
}

void expectQpdfAccepts(const std::string &path) {
  // qpdf exits with a status other than 0 for warnings as well as errors, so a file it merely has
  // to repair fails here too.
  testutil::RunResult r = testutil::run({"qpdf", "--check", path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Page count and the media box of every page, as pdfinfo reports them.
std::vector<std::string> mediaBoxes(const std::string &path, int *pages) {
  // pdfinfo prints a box for each page just when a page range is given. The upper end lies far
  // above the page limit, so it covers any document the writer can make.
  testutil::RunResult info = testutil::run({"pdfinfo", "-box", "-f", "1", "-l", "100000", path});
  EXPECT_EQ(info.status, 0) << info.err;
  // A missing page count becomes -1, which matches no expected count.
  std::smatch m;
  *pages = std::regex_search(info.out, m, std::regex("Pages: +(\\d+)")) ? std::stoi(m[1]) : -1;
  std::vector<std::string> boxes;
  // The capture drops the blanks before the first number but keeps those between the numbers, so
  // expected strings must repeat pdfinfo's column spacing.
  std::regex box("MediaBox: +([0-9. ]+)\n");
  for (auto it = std::sregex_iterator(info.out.begin(), info.out.end(), box);
       it != std::sregex_iterator(); ++it)
    boxes.push_back((*it)[1]);
  return boxes;
}

// A binary PPM or PGM file's samples.
std::string netpbmSamples(const std::string &file, unsigned *width, unsigned *height) {
  char magic[3] = {};
  unsigned maxval = 0;
  // The %n conversion stores how many characters were read and is not counted in sscanf's result,
  // hence the comparison with 4.
  int consumed = 0;
  if (sscanf(file.c_str(), "%2s %u %u %u%n", magic, width, height, &maxval, &consumed) != 4)
    return "";
  // Exactly one whitespace byte separates the header from the samples, and a sample may itself
  // have the value of a blank. For "P6", "144 72" and "255" on three lines, consumed is 13 and the
  // samples start at byte 14.
  return file.substr(static_cast<size_t>(consumed) + 1);
}

// Renders page n with MuPDF at dpi into samples of the image's colour.
Image renderPage(const std::string &pdf, int n, double dpi, int colour) {
  TempDir dir;
  // mutool picks the output format from the file name's extension, so it has to agree with the
  // colour space passed after -c.
  std::string out = dir.file(colour == PDF_GREY ? "page.pgm" : "page.ppm");
  testutil::RunResult r = testutil::run({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-c",
                                         colour == PDF_GREY ? "gray" : "rgb", "-o", out, pdf,
                                         std::to_string(n)});
  EXPECT_EQ(r.status, 0) << r.err;
  Image im{0, 0, colour, ""};
  // With no readable header the samples stay empty, which differingSamples reports as a mismatch
  // of size.
  im.samples = netpbmSamples(testutil::read_file(out), &im.width, &im.height);
  return im;
}

// Samples that differ by more than resampling could explain.
int differingSamples(const Image &a, const Image &b) {
  // A different size gives -1 and not 0, so it cannot pass for a perfect match.
  if (a.width != b.width || a.height != b.height || a.samples.size() != b.samples.size()) return -1;
  int differing = 0;
  // Counts samples, not pixels. The casts matter where char is signed: 0x7F and 0x80 are one level
  // apart, but as signed values they would be 255 apart.
  for (size_t i = 0; i < a.samples.size(); i++)
    differing += std::abs(static_cast<unsigned char>(a.samples[i]) -
                          static_cast<unsigned char>(b.samples[i])) > 2;
  return differing;
}

// ---------------------------------------------------------------------------
// Layout

// Objects at the offsets of the cross-reference table, the table's
// entries, the trailer and startxref.  Returns the object numbers found.
void checkCrossReference(const std::string &doc, int objects) {
  // Searches from the end, because the table is located by the last startxref in the file. The
  // ASSERT macros in this helper end the helper alone; the calling test goes on. The objects
  // argument counts the free entry 0 as well, which comes to 5 plus 5 for each page: 5, 10 and 20
  // in the tests here.
  size_t startxref = doc.rfind("startxref\n");
  ASSERT_NE(startxref, std::string::npos);
  // "startxref" and its newline are 10 characters; stoul then reads the digits and stops at the
  // line end.
  size_t xref = std::stoul(doc.substr(startxref + 10));
  ASSERT_EQ(doc.compare(xref, 5, "xref\n"), 0) << "startxref does not point at xref";
  std::string head = "xref\n0 " + std::to_string(objects) + "\n";
  ASSERT_EQ(doc.compare(xref, head.size(), head), 0);
  size_t entries = xref + head.size();
  // Each entry is exactly 20 bytes, the blank before the newline included. Readers find entries by
  // multiplication, so one short entry would shift the ones after it.
  EXPECT_EQ(doc.substr(entries, 20), "0000000000 65535 f \n");
  for (int i = 1; i < objects; i++) {
    std::string entry = doc.substr(entries + 20 * i, 20);
    // Checked with ASSERT because the next step converts the first ten characters with stoul,
    // which throws when it finds no digits.
    ASSERT_TRUE(std::regex_match(entry, std::regex("\\d{10} 00000 n \n"))) << entry;
    std::string obj = std::to_string(i) + " 0 obj\n";
    // Compares at the absolute offset, so the objects may lie in the file in any order. Object 1
    // in fact comes last, after the catalog.
    EXPECT_EQ(doc.compare(std::stoul(entry.substr(0, 10)), obj.size(), obj), 0) << "object " << i;
  }
  // The catalog has the highest number and the Info dictionary the one before it: 4 and 3 in a
  // document without pages.
  std::string trailer = "trailer\n<</Root " + std::to_string(objects - 1) + " 0 R /Info " +
                        std::to_string(objects - 2) + " 0 R /Size " + std::to_string(objects) +
                        ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  // Takes everything from the end of the table to the end of the file, so bytes after %%EOF fail
  // as well.
  EXPECT_EQ(doc.substr(entries + 20 * objects), trailer);
}

TEST(PdfLayout, DocumentWithoutPages) {
  TempDir dir;
  std::string doc = writeDocument(pdfWriterCreate(8.5, 11, 0), dir.file("empty.pdf"));
  // A hex escape swallows every hex digit that follows it. This one ends at the T; a text starting
  // with a letter from A to F would be read as part of the escape.
  std::string header = "%PDF-1.4\n%\xFFTessaleaf by Marrowick\xFF\n";
  EXPECT_EQ(doc.substr(0, header.size()), header);
  EXPECT_NE(doc.find("1 0 obj\n<</Type/Pages /Kids [] /Count 0>>\nendobj\n"), std::string::npos);
  // Without pages the numbers run on directly from the page tree: metadata 2, Info 3, catalog 4.
  EXPECT_NE(doc.find("4 0 obj\n<</Type/Catalog /Pages 1 0 R /Metadata 2 0 R>>\nendobj\n"),
            std::string::npos);
  checkCrossReference(doc, 5);
  expectQpdfAccepts(dir.file("empty.pdf"));
}

// Inflates a zlib stream; empty when it is not one.
std::string inflateStream(const std::string &in) {
  // One MiB is the most this helper can inflate; a longer result makes uncompress fail and gives
  // the empty string.
  std::string out(1 << 20, '\0');
  // Goes in as the capacity of the buffer and comes back as the number of bytes inflated.
  uLongf size = out.size();
  if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                 reinterpret_cast<const Bytef *>(in.data()), in.size()) != Z_OK)
    return "";
  out.resize(size);
  return out;
}

// The page objects of a one-page document, byte for byte; the image's
// samples are deflated behind PNG row tags.
TEST(PdfLayout, OnePageDocument) {
  TempDir dir;
  PdfImageWriter *w = pdfWriterCreate(8.5, 11, 0);
  // The sample bytes avoid zero, since a string built from a literal ends at the first zero byte.
  Image im{1, 2, PDF_RGB, "\x01\x02\x03\x04\x05\x06"};
  ASSERT_EQ(addRaw(w, im, 300), 0);
  std::string doc = writeDocument(w, dir.file("one.pdf"));
  std::string head =
      "%PDF-1.4\n%\xFFTessaleaf by Marrowick\xFF\n"
      "\n2 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Name /Im0\n/Filter /FlateDecode\n"
      "/DecodeParms <</Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns 1>>\n"
      "/BitsPerComponent 8\n/ColorSpace /DeviceRGB\n/Width 1\n/Height 2\n/Length ";
  ASSERT_EQ(doc.substr(0, head.size()), head);
  // The digits after /Length say how many bytes to inflate. The same number places the text
  // expected after the stream, so a wrong length fails twice.
  size_t length = std::stoul(doc.substr(head.size()));
  // The searched text is 10 characters long, so this is the first byte of the stream's data.
  size_t data = doc.find(">>\nstream\n", head.size()) + 10;
  std::string rows = inflateStream(doc.substr(data, length));
  // Each row: its filter tag, then the filtered samples; undo the filters.
  ASSERT_EQ(rows.size(), 8u);
  std::string samples;
  for (int y = 0; y < 2; y++) {
    for (int i = 0; i < 3; i++) {
      // A row is 4 bytes, one tag and three samples. Tagged Up, the second row is stored as 3 3 3,
      // and adding 1 2 3 from the row above gives 4 5 6 again.
      unsigned char v = rows[y * 4 + 1 + i];
      // Prediction works from the restored row above, not the stored one, and counts as 0 for the
      // first row. Sums wrap at 256 in the unsigned char.
      unsigned char up = y ? samples[i] : 0;
      // Predictor 15 leaves the filter open for each row, so this test takes any of the five tags
      // and checks the samples they lead to.
      switch (rows[y * 4]) {
        case 0: case 1: break;  // None; Sub has no left neighbour in one column
        case 2: v += up; break;
        case 3: v += up / 2; break;
        case 4: v += up; break;  // Paeth picks the row above in one column
        default: FAIL() << "bad row tag " << int(rows[y * 4]);
      }
      samples += static_cast<char>(v);
    }
  }
  EXPECT_EQ(samples, im.samples);
  // The image is half as wide as it is high, so fitting the 792 point height gives a width of 396,
  // and (612 - 396) / 2 = 108 centres it. Object 5 holds the length of the content stream, counted
  // from the q through the newline after Q: 2 + 23 + 25 + 8 + 2 = 60.
  std::string pageText =
      "\nendstream\nendobj\n"
      "3 0 obj\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 612.00 792.00]/Contents 4 0 R/Resources 6 0 "
      "R>>\nendobj\n"
      "4 0 obj\n<</Length 5 0 R>>stream\n"
      "q\n1 0 0 1 108.00 0.00 cm\n396.00 0 0 792.00 0 0 cm\n/Im0 Do\nQ\n"
      "endstream\nendobj\n"
      "5 0 obj\n60\nendobj\n"
      "6 0 obj\n<</ProcSet[/PDF/ImageC]/XObject<</Im0 2 0 R>>>>\nendobj\n"
      "7 0 obj\n<</Type/Metadata /Subtype/XML /Length ";
  EXPECT_EQ(doc.substr(data + length, pageText.size()), pageText);
  // The page tree has number 1 but is written after the catalog, right before the table, when the
  // list of pages is complete.
  EXPECT_NE(doc.find("9 0 obj\n<</Type/Catalog /Pages 1 0 R /Metadata 7 0 R>>\nendobj\n"
                     "1 0 obj\n<</Type/Pages /Kids [3 0 R] /Count 1>>\nendobj\nxref\n"),
            std::string::npos);
  checkCrossReference(doc, 10);
}

// Page samples deflated behind "Up" row tags come back whole through zlib,
// which checks the stream's Adler-32: small pages in one piece, large ones
// deflated in bands on several threads and joined.
TEST(PdfDeflate, SamplesInflateBack) {
  struct Case {
    unsigned width, height, components;
  } cases[] = {{1, 1, 1}, {7, 3, 3}, {1700, 1100, 3}, {2550, 3300, 1}};
  for (const Case &c : cases) {
    // Widened to size_t before multiplying, so the product is not computed in unsigned.
    size_t rowSize = size_t{c.width} * c.components;
    std::vector<unsigned char> samples(rowSize * c.height);
    uint32_t seed = c.width;
    // Every fifth row is a ramp of the index's low byte. The others take the top three bits of a
    // generator that wraps at 32 bits, giving 0 to 7. The stream thus holds both regular and
    // irregular rows.
    for (size_t i = 0; i < samples.size(); i++)
      samples[i] = (i / rowSize) % 5 ? static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 29)
                                     : static_cast<unsigned char>(i);
    std::vector<unsigned char> deflated;
    ASSERT_TRUE(pdfDeflateImage(samples.data(), c.width, c.height, c.components, &deflated));
    // One tag byte goes before each row: 7 x 3 pixels in RGB are 3 rows of 1 + 21 bytes, 66 in
    // all.
    std::vector<unsigned char> rows((rowSize + 1) * c.height);
    uLongf size = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &size, deflated.data(), deflated.size()), Z_OK)
        << c.width << "x" << c.height;
    ASSERT_EQ(size, rows.size());
    std::vector<unsigned char> back(samples.size());
    // Rows are restored from the top down, because each one adds the finished row above it.
    for (unsigned y = 0; y < c.height; y++) {
      // Tag 2 is PNG's Up filter. The sum below undoes that filter alone, so another tag has to
      // stop the test.
      ASSERT_EQ(rows[y * (rowSize + 1)], 2) << "row " << y;
      for (size_t i = 0; i < rowSize; i++)
        back[y * rowSize + i] = static_cast<unsigned char>(
            rows[y * (rowSize + 1) + 1 + i] + (y ? back[(y - 1) * rowSize + i] : 0));
    }
    EXPECT_TRUE(back == samples) << c.width << "x" << c.height;
  }
}

// A page bitmap's rows as they lie in memory (bottom row first, padded to
// four bytes, blue, green, red) are deflated into the very stream that the
// same samples top row first give, in one piece and in bands.
TEST(PdfDeflate, StoredRowsGiveTheSameStream) {
  // Each width leaves a row length that is not a multiple of four, so every case has padding: 7
  // RGB pixels are 21 bytes in a stride of 24, and 2550 grey ones lie in 2552.
  struct Case {
    unsigned width, height, components;
  } cases[] = {{1, 1, 1}, {5, 2, 1}, {7, 3, 3}, {1699, 1100, 3}, {2550, 3300, 1}};
  for (const Case &c : cases) {
    size_t rowSize = size_t{c.width} * c.components;
    size_t stride = (rowSize + 3) & ~size_t{3};
    // The padding is filled with 0xEE, so a padding byte read as a sample would change the stream.
    std::vector<unsigned char> samples(rowSize * c.height), stored(stride * c.height, 0xEE);
    uint32_t seed = c.height;
    for (size_t i = 0; i < samples.size(); i++)
      samples[i] = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 26);
    for (unsigned y = 0; y < c.height; y++)
      for (size_t i = 0; i < rowSize; i++) {
        // Mirrors the position inside its pixel: 0, 1, 2 become 2, 1, 0, and 3 becomes 5. Green
        // stays where it is.
        size_t j = c.components == 3 ? i - i % 3 + 2 - i % 3 : i;  // red and blue change places
        stored[(c.height - 1 - y) * stride + j] = samples[y * rowSize + i];
      }
    PdfImageRows rows;
    // Points into stored, which must outlive the deflating call. The page's top row is the last
    // one in memory: with 3 rows and a stride of 24 it starts at byte 48.
    rows.top = stored.data() + (c.height - 1) * stride;
    // The negative stride walks down the page towards lower addresses, 48, 24, 0. The cast comes
    // before the minus because negating the unsigned value would wrap.
    rows.stride = -static_cast<ptrdiff_t>(stride);
    rows.width = c.width;
    rows.height = c.height;
    rows.components = c.components;
    rows.bgr = c.components == 3;
    std::vector<unsigned char> fromStored, fromSamples;
    ASSERT_TRUE(pdfDeflateRows(rows, &fromStored));
    ASSERT_TRUE(pdfDeflateImage(samples.data(), c.width, c.height, c.components, &fromSamples));
    // Demands equal bytes, not just equal samples after inflating, so both ways in have to feed
    // the same rows to the same compression.
    EXPECT_TRUE(fromStored == fromSamples) << c.width << "x" << c.height << "x" << c.components;
  }
}

TEST(PdfLayout, PagesOfEveryKindPassTheReaders) {
  TempDir dir;
  std::string jpeg = dir.file("photo.jpg");
  testutil::RunResult gs = testutil::run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                          "-sDEVICE=jpeg", "-r72", "-g30x20", "-sOutputFile=" + jpeg,
                                          "-c", "0 0.5 1 setrgbcolor 0 0 20 20 rectfill showpage"});
  ASSERT_EQ(gs.status, 0) << gs.err;
  std::string jpegBytes = testutil::read_file(jpeg);

  // The size is in inches, so this is 595.44 x 841.68 points. The boxes expected below are 595 and
  // 841: the fraction is dropped, not rounded.
  PdfImageWriter *w = pdfWriterCreate(8.27, 11.69, 0.5);
  ASSERT_EQ(addRaw(w, blocks(40, 30, PDF_GREY)), 0);
  // Drawn at its natural size, this small wide image leaves the page upright, while the wide raw
  // page before it is scaled to fit and turns the page.
  ASSERT_EQ(pdfWriterAddJpegPage(w, 30, 20, jpegBytes.size(),
                                 reinterpret_cast<const unsigned char *>(jpegBytes.data()), PDF_RGB,
                                 PDF_ORIENT_AUTO, 72, 72, PDF_SCALE_NONE, 0, 0),
            0);
  ASSERT_EQ(addRaw(w, blocks(50, 20, PDF_RGB), 72, PDF_SCALE_FIT, PDF_ORIENT_LANDSCAPE), 0);
  EXPECT_EQ(pdfWriterPageCount(w), 3u);
  std::string path = dir.file("three.pdf");
  std::string doc = writeDocument(w, path);
  checkCrossReference(doc, 20);
  // Each page takes five objects, namely image, page, contents, length and resources, so the page
  // objects lie five numbers apart.
  EXPECT_NE(doc.find("<</Type/Pages /Kids [3 0 R 8 0 R 13 0 R] /Count 3>>"), std::string::npos);
  expectQpdfAccepts(path);
  int pages;
  EXPECT_EQ(mediaBoxes(path, &pages),
            (std::vector<std::string>{"0.00     0.00   841.00   595.00",
                                      "0.00     0.00   595.00   841.00",
                                      "0.00     0.00   841.00   595.00"}));
  EXPECT_EQ(pages, 3);
  testutil::RunResult mu = testutil::run({"mutool", "draw", "-o", dir.file("mu%d.png"), path});
  EXPECT_EQ(mu.status, 0) << mu.err;
  // The error output is searched too, as mutool can report a problem in a page and still exit with
  // 0.
  EXPECT_EQ(mu.err.find("error"), std::string::npos) << mu.err;
}

// ---------------------------------------------------------------------------
// Rendering: a page the size of its image, drawn at the image's resolution,
// gives the image back.

struct RenderCase {
  const char *name;
  Image image;
  // Sets the page size and the rendering resolution alike, so that one image pixel falls on one
  // rendered pixel.
  double dpi;
};

// The instantiated tests run under the prefix Images/, which is why plain TEST cases further down
// can share this suite name.
class PdfRendering : public testing::TestWithParam<RenderCase> {};

TEST_P(PdfRendering, GivesBackTheImage) {
  const RenderCase &c = GetParam();
  TempDir dir;
  // Pixels divided by dots per inch give inches: 144 x 216 pixels at 144 dpi make a page of 1 x
  // 1.5 inches, and rendering at 144 dpi gives 144 x 216 pixels again.
  PdfImageWriter *w = pdfWriterCreate(c.image.width / c.dpi, c.image.height / c.dpi, 0);
  ASSERT_EQ(addRaw(w, c.image, c.dpi), 0);
  std::string path = dir.file("page.pdf");
  writeDocument(w, path);
  expectQpdfAccepts(path);
  Image rendered = renderPage(path, 1, c.dpi, c.image.colour);
  EXPECT_EQ(differingSamples(rendered, c.image), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Images, PdfRendering,
    testing::Values(RenderCase{"rgb_72dpi", blocks(144, 72, PDF_RGB), 72},
                    RenderCase{"grey_72dpi", blocks(72, 144, PDF_GREY), 72},
                    RenderCase{"rgb_144dpi", blocks(144, 216, PDF_RGB), 144}),
    caseName<RenderCase>);

TEST(PdfRendering, JpegPagesAreEmbeddedUnchanged) {
  TempDir dir;
  // The colour is passed to the writer separately from the JPEG, so each Ghostscript device is
  // paired with the colour space it writes.
  struct {
    std::string device;
    int colour;
  } kinds[] = {{"jpeg", PDF_RGB}, {"jpeggray", PDF_GREY}};
  for (const auto &k : kinds) {
    std::string jpeg = dir.file(k.device + ".jpg");
    testutil::RunResult gs = testutil::run(
        {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + k.device, "-r72", "-g64x48",
         "-sOutputFile=" + jpeg, "-c", "1 0 0 setrgbcolor 0 0 30 30 rectfill showpage"});
    ASSERT_EQ(gs.status, 0) << gs.err;
    std::string bytes = testutil::read_file(jpeg);
    // Dividing by 72.0 keeps the fraction; 64 / 72 in integers would be a page 0 inches wide.
    PdfImageWriter *w = pdfWriterCreate(64 / 72.0, 48 / 72.0, 0);
    ASSERT_EQ(pdfWriterAddJpegPage(w, 64, 48, bytes.size(),
                                   reinterpret_cast<const unsigned char *>(bytes.data()), k.colour,
                                   PDF_ORIENT_AUTO, 72, 72, PDF_SCALE_FIT, 0, 0),
              0);
    std::string path = dir.file(k.device + ".pdf");
    writeDocument(w, path);
    expectQpdfAccepts(path);
    // With -j pdfimages copies a JPEG stream out as it lies in the PDF, without decoding it, and
    // numbers the files from 000. That makes the byte comparison possible.
    testutil::RunResult images = testutil::run({"pdfimages", "-j", path, dir.file(k.device)});
    ASSERT_EQ(images.status, 0) << images.err;
    EXPECT_EQ(testutil::read_file(dir.file(k.device + "-000.jpg")), bytes) << k.device;
  }
}

// CMYK JPEGs are labelled DeviceCMYK; Adobe's inverted kind, which
// Ghostscript writes, also gets the inverting decode array.  Rendered, the
// page shows what MuPDF shows for the JPEG file itself.
TEST(PdfRendering, CmykJpegShowsItsColours) {
  TempDir dir;
  std::string jpeg = dir.file("cmyk.jpg");
  testutil::RunResult gs = testutil::run(
      {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=jpegcmyk", "-r72", "-g48x48",
       "-sOutputFile=" + jpeg, "-c",
       "1 0 0 0 setcmykcolor 0 0 24 48 rectfill 0 1 0 0 setcmykcolor 24 0 24 24 rectfill showpage"});
  ASSERT_EQ(gs.status, 0) << gs.err;
  std::string bytes = testutil::read_file(jpeg);
  PdfImageWriter *w = pdfWriterCreate(48 / 72.0, 48 / 72.0, 0);
  // Unlike the other tests this hands over a file name and no colour space, so the CMYK label and
  // the decode array come from reading the file.
  ASSERT_EQ(insertImageFile(jpeg.c_str(), bytes.size(), w, PDF_ORIENT_AUTO, PDF_SCALE_FIT, 0, 0), 0);
  std::string path = dir.file("cmyk.pdf");
  std::string doc = writeDocument(w, path);
  // Each pair 1 0 maps a stored 255 to no ink. Without it blank paper, stored as 255 in all four
  // channels, would come out black.
  EXPECT_NE(doc.find("/ColorSpace /DeviceCMYK\n/Decode [1 0 1 0 1 0 1 0]\n"), std::string::npos);
  expectQpdfAccepts(path);
  Image page = renderPage(path, 1, 72, PDF_RGB);
  // The size is forced to 48 x 48 so that both renderings have the same pixel grid, whatever
  // resolution the JPEG states.
  testutil::RunResult mu =
      testutil::run({"mutool", "draw", "-q", "-w", "48", "-h", "48", "-c", "rgb", "-o", dir.file("direct.ppm"), jpeg});
  ASSERT_EQ(mu.status, 0) << mu.err;
  Image direct{0, 0, PDF_RGB, ""};
  direct.samples = netpbmSamples(testutil::read_file(dir.file("direct.ppm")), &direct.width, &direct.height);
  ASSERT_EQ(page.samples.size(), direct.samples.size());
  // Cyan on the left, magenta at the lower right: two renderers with their
  // own colour management agree on the colour, not the exact level.
  auto pixel = [](const Image &im, unsigned x, unsigned y) {
    // Three bytes a pixel, row after row: in a picture 48 wide, pixel (10, 24) starts at byte (24
    // x 48 + 10) x 3 = 3486.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&im.samples[(y * im.width + x) * 3]);
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // The third point lies in the upper right, which the drawing leaves blank, so the paper's white
  // is compared as well. Here y counts downwards, while the PostScript rectangles count up from
  // the bottom.
  for (auto [x, y] : {std::pair{10u, 24u}, std::pair{36u, 40u}, std::pair{36u, 10u}}) {
    std::vector<int> a = pixel(page, x, y), b = pixel(direct, x, y);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(a[i], b[i], 40) << x << "," << y;
  }
}

// ---------------------------------------------------------------------------
// Placement

struct PlacementCase {
  const char *name;
  unsigned width, height;
  double dpi;
  // In inches, like the arguments of pdfWriterCreate; the two expected texts are in points, 72 to
  // the inch.
  double pageWidth, pageHeight, margin;
  // The height flag comes before the width flag, in the order pdfWriterAddRawPage takes them. All
  // four are plain integers, so the compiler would not notice a swap.
  int orientation, scaling, cropHeight, cropWidth;
  const char *mediaBox;
  // Holds the whole first matrix but breaks off in the second after its height; the test adds the
  // rest of that line.
  const char *placement;  // translation, then scale
};

class PdfPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(PdfPlacement, MediaBoxAndImageMatrix) {
  const PlacementCase &c = GetParam();
  PdfImageWriter *w = pdfWriterCreate(c.pageWidth, c.pageHeight, c.margin);
  // The content does not matter here, just its length, which the writer checks against width x
  // height.
  std::string grey(size_t{c.width} * c.height, '\x80');
  ASSERT_EQ(pdfWriterAddRawPage(w, c.width, c.height, grey.size(),
                                reinterpret_cast<const unsigned char *>(grey.data()), PDF_GREY,
                                c.orientation, c.dpi, c.dpi, c.scaling, c.cropHeight, c.cropWidth),
            0);
  TempDir dir;
  std::string doc = writeDocument(w, dir.file("p.pdf"));
  EXPECT_NE(doc.find(std::string("/MediaBox[0 0 ") + c.mediaBox + "]"), std::string::npos)
      << doc.substr(0, 400);
  // Matching from q to Q shows that these two matrices are all that acts on the image.
  EXPECT_NE(doc.find(std::string("q\n") + c.placement + " 0 0 cm\n/Im0 Do\nQ\n"), std::string::npos)
      << c.placement;
}

// The numbers follow from the image's proportions. Fitting 100 x 50 to the width gives 612 x 306,
// raised by (792 - 306) / 2 = 243. Fitting it to the height gives 1584 x 792 and an offset of (612
// - 1584) / 2 = -486, so the sides run past the page. A margin of 0.5 inch leaves 612 - 72 = 540.
// Cropping shrinks the media to the image plus margins, 72 + 36 = 108 by 36 + 36 = 72.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfPlacement,
    testing::Values(
        PlacementCase{"letter_page_fills_letter", 2550, 3300, 300, 8.5, 11, 0, 0, PDF_SCALE_FIT, 0, 0,
                      "612.00 792.00", "1 0 0 1 0.00 0.00 cm\n612.00 0 0 792.00"},
        PlacementCase{"sideways_page_turns_the_media", 3300, 2550, 300, 8.5, 11, 0, 0, PDF_SCALE_FIT,
                      0, 0, "792.00 612.00", "1 0 0 1 0.00 0.00 cm\n792.00 0 0 612.00"},
        PlacementCase{"square_fit_is_page_wide_and_centred", 100, 100, 100, 8.5, 11, 0, 0,
                      PDF_SCALE_FIT, 0, 0, "612.00 792.00", "1 0 0 1 0.00 90.00 cm\n612.00 0 0 612.00"},
        PlacementCase{"none_keeps_natural_size_centred", 72, 36, 72, 8.5, 11, 0, 0, PDF_SCALE_NONE, 0,
                      0, "612.00 792.00", "1 0 0 1 270.00 378.00 cm\n72.00 0 0 36.00"},
        PlacementCase{"reduce_leaves_a_small_image", 72, 36, 72, 8.5, 11, 0, 1, PDF_SCALE_REDUCE, 0, 0,
                      "612.00 792.00", "1 0 0 1 270.00 378.00 cm\n72.00 0 0 36.00"},
        PlacementCase{"reduce_shrinks_a_large_image", 1224, 1224, 72, 8.5, 11, 0, 0,
                      PDF_SCALE_REDUCE, 0, 0, "612.00 792.00", "1 0 0 1 0.00 90.00 cm\n612.00 0 0 612.00"},
        PlacementCase{"fit_width", 100, 50, 72, 8.5, 11, 0, 1, PDF_SCALE_FW, 0, 0, "612.00 792.00",
                      "1 0 0 1 0.00 243.00 cm\n612.00 0 0 306.00"},
        PlacementCase{"fit_height", 100, 50, 72, 8.5, 11, 0, 1, PDF_SCALE_FH, 0, 0, "612.00 792.00",
                      "1 0 0 1 -486.00 0.00 cm\n1584.00 0 0 792.00"},
        PlacementCase{"reduce_to_width_leaves_narrow", 72, 36, 72, 8.5, 11, 0, 1, PDF_SCALE_RW, 0, 0,
                      "612.00 792.00", "1 0 0 1 270.00 378.00 cm\n72.00 0 0 36.00"},
        PlacementCase{"reduce_to_height_shrinks_tall", 36, 1584, 72, 8.5, 11, 0, 1, PDF_SCALE_RH, 0,
                      0, "612.00 792.00", "1 0 0 1 297.00 0.00 cm\n18.00 0 0 792.00"},
        PlacementCase{"margin_on_every_side", 100, 100, 100, 8.5, 11, 0.5, 0, PDF_SCALE_FIT, 0, 0,
                      "612.00 792.00", "1 0 0 1 36.00 126.00 cm\n540.00 0 0 540.00"},
        PlacementCase{"forced_landscape", 100, 200, 100, 8.5, 11, 0, PDF_ORIENT_LANDSCAPE,
                      PDF_SCALE_FIT, 0, 0, "792.00 612.00", "1 0 0 1 243.00 0.00 cm\n306.00 0 0 612.00"},
        // On paper wider than high a wide image keeps the page as it is.
        PlacementCase{"wide_image_on_ledger", 1700, 1100, 100, 17, 11, 0, 0, PDF_SCALE_FIT, 0, 0,
                      "1224.00 792.00", "1 0 0 1 0.00 0.00 cm\n1224.00 0 0 792.00"},
        PlacementCase{"tall_image_on_ledger", 1100, 1700, 100, 17, 11, 0, 0, PDF_SCALE_FIT, 0, 0,
                      "792.00 1224.00", "1 0 0 1 0.00 0.00 cm\n792.00 0 0 1224.00"},
        PlacementCase{"crop_both_keeps_the_margin", 72, 36, 72, 8.5, 11, 0.25, 0, PDF_SCALE_NONE, 1,
                      1, "108.00 72.00", "1 0 0 1 18.00 18.00 cm\n72.00 0 0 36.00"}),
    caseName<PlacementCase>);

// ---------------------------------------------------------------------------
// Metadata

TEST(PdfMetadata, TextsAreEscapedForEachPlace) {
  TempDir dir;
  PdfImageWriter *w = pdfWriterCreate(1, 1, 0);
  ASSERT_EQ(addRaw(w, blocks(8, 8, PDF_GREY)), 0);
  std::string path = dir.file("meta.pdf");
  // Each text strains a different rule: a lone parenthesis and a backslash have meaning inside a
  // PDF string, the author needs more than Latin letters, and the keywords hold XML's special
  // characters.
  std::string doc = writeDocument(w, path, "Report (draft \\ v2", "Zo\xC3\xAB \xE5\x86\x99\xE7\x9C\x9F",
                                  "<a & b>");
  expectQpdfAccepts(path);
  testutil::RunResult info = testutil::run({"pdfinfo", "-isodates", path});
  ASSERT_EQ(info.status, 0);
  // Returns the rest of the line after the colon and its blanks, or an empty string when pdfinfo
  // prints no such field.
  auto field = [&info](const std::string &name) {
    std::smatch m;
    return std::regex_search(info.out, m, std::regex(name + ": +([^\n]*)\n")) ? m[1].str() : "";
  };
  EXPECT_EQ(field("Title"), "Report (draft \\ v2");
  EXPECT_EQ(field("Author"), "Zo\xC3\xAB \xE5\x86\x99\xE7\x9C\x9F");
  EXPECT_EQ(field("Keywords"), "<a & b>");
  EXPECT_EQ(field("Producer"), "Tessaleaf by Marrowick, https://www.marrowick.com");
  // pdfinfo leaves out the minutes of the offset when they are zero.
  EXPECT_EQ(field("CreationDate"), "2024-03-05T14:07:09+08");
  EXPECT_NE(doc.find("/CreationDate (D:20240305140709+08'00')\n/ModDate (D:20240305140709+08'00')\n"),
            std::string::npos);

  // The XMP packet is well-formed XML and carries the same texts.
  size_t start = doc.find("<?xpacket begin="), end = doc.find("<?xpacket end=\"r\"?>\n");
  ASSERT_NE(start, std::string::npos);
  // The closing tag and its newline are 20 characters, so the packet is cut out with its last line
  // complete.
  std::string xmp = doc.substr(start, end + 20 - start);
  testutil::RunResult lint = testutil::run({"xmllint", "--noout", "-"}, &xmp);
  EXPECT_EQ(lint.status, 0) << lint.err;
  // The parenthesis and backslash stand unescaped here, as XML gives them no meaning; escaping
  // meant for the Info dictionary must not leak into the packet.
  EXPECT_NE(xmp.find("<dc:title>Report (draft \\ v2</dc:title>\n"), std::string::npos);
  EXPECT_NE(xmp.find("<pdf:Keywords>&lt;a &amp; b&gt;</pdf:Keywords>\n"), std::string::npos);
  EXPECT_NE(xmp.find("<xmp:CreateDate>2024-03-05T14:07:09+08:00</xmp:CreateDate>\n"),
            std::string::npos);
  // Pins the number of lines, the closing one included, so a line added to the packet or a stray
  // newline in a field fails here.
  EXPECT_EQ(std::count(xmp.begin(), xmp.end(), '\n'), 22);
}

TEST(PdfMetadata, DatesWestOfUtc) {
  PdfImageWriter *w = pdfWriterCreate(1, 1, 0);
  // Called directly because writeDocument always passes kDate. The offset has a minus sign and
  // half an hour, and the clock time must stay 23:59:58: the date is rewritten in PDF form, not
  // converted to UTC.
  pdfWriterFinish(w, "2023-11-30T23:59:58-03:30", "", "", "", "", "");
  TempDir dir;
  FILE *f = fopen(dir.file("d.pdf").c_str(), "wb");
  pdfWriterOutput(w, f);
  fclose(f);
  std::string doc = testutil::read_file(dir.file("d.pdf"));
  EXPECT_NE(doc.find("/CreationDate (D:20231130235958-03'30')"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Limits and refusals

TEST(PdfLimits, PageAfterTheLastIsRefusedAndTheDocumentStaysValid) {
  TempDir dir;
  PdfImageWriter *w = pdfWriterCreate(1, 1, 0);
  Image dot{1, 1, PDF_GREY, "\x10"};
  // Fills the document exactly to the limit; the smallest possible page keeps so many of them
  // quick to write.
  for (unsigned i = 0; i < PDF_MAX_PAGES; i++) ASSERT_EQ(addRaw(w, dot), 0) << i;
  // Capturing starts after the loop, so the text compared below comes from the refused page alone.
  testing::internal::CaptureStdout();
  EXPECT_EQ(addRaw(w, dot), 1);
  // The message speaks of a JPEG even though the page is raw, and it is compared whole, so any
  // change of wording has to be made here too.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Add JPEG into PDF Skipped. Reason: Reached Max Page Number (15256) in single PDF.\n");
  std::string path = dir.file("many.pdf");
  writeDocument(w, path);
  expectQpdfAccepts(path);
  testutil::RunResult info = testutil::run({"pdfinfo", path});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info.out, m, std::regex("Pages: +(\\d+)\n"))) << info.out;
  // Written out as a number, so changing PDF_MAX_PAGES fails the test until this and the message
  // are changed with it.
  EXPECT_EQ(m[1], "15256");
}

TEST(PdfLimits, PagesThatCannotBeDrawnAreRefused) {
  PdfImageWriter *w = pdfWriterCreate(8.5, 11, 0);
  const unsigned char px[6] = {1, 2, 3, 4, 5, 6};
  // Each case breaks one rule, and the byte count fits wherever the count is not the point: 0 x 1
  // needs 0 bytes, 2 x 1 in RGB needs 6, one CMYK pixel needs 4. The first needs 12 and gets 6,
  // the second needs 1.
  struct {
    const char *what;
    unsigned width, height;
    size_t bytes;
    int colour;
    double dpi;
  } cases[] = {
      {"too few samples", 2, 2, 6, PDF_RGB, 72},
      {"too many samples", 1, 1, 6, PDF_GREY, 72},
      {"no width", 0, 1, 0, PDF_GREY, 72},
      {"no height", 6, 0, 0, PDF_GREY, 72},
      {"no resolution", 2, 1, 6, PDF_RGB, 0},
      {"CMYK raw samples", 1, 1, 4, PDF_CMYK, 72},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pdfWriterAddRawPage(w, c.width, c.height, c.bytes, px, c.colour, 0, c.dpi, c.dpi, 0, 0, 0), 1)
        << c.what;
  // Refused pages must leave no trace in the count, or the page tree would list pages that do not
  // exist.
  EXPECT_EQ(pdfWriterPageCount(w), 0u);
  // No pdfWriterFinish has run on this writer, and output reports failure with 1.
  EXPECT_EQ(pdfWriterOutput(w, nullptr), 1);
}

}  // namespace
