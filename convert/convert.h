// Document conversion: Apple raster ("UNIRAST") pages to BMP page bitmaps
// (and page files), an in-memory image-to-PDF writer, and the conversion of
// a raster job into one PDF.
//
// Plain records and free functions; results are codes, never exceptions.
// Paths are UTF-8.  Progress goes to standard output, failures to standard
// error; nothing here writes the log file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Raster decoding
// ---------------------------------------------------------------------------

// Colour space codes of a raster page header.
enum {
  URF_CS_SGRAY = 0,
  URF_CS_SRGB = 1,
  URF_CS_CIELAB = 2,
  URF_CS_ADOBERGB = 3,
  URF_CS_GRAY = 4,
  URF_CS_RGB = 5,
  URF_CS_CMYK = 6,
};

// One page held in memory as a complete BMP file (bottom row first, blue,
// green, red for colour, a grey palette for 8 bits), written out in one go.
struct PageBitmap {
  unsigned char *buffer = nullptr;  // the whole file, fileSize bytes
  unsigned char *pixels = nullptr;  // start of the pixel area in buffer
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;          // bytes per stored row, a multiple of 4
  uint32_t bytesPerPixel = 0;  // 1 grey, 3 colour
  size_t lineBytes = 0;        // width * bytesPerPixel
  size_t fileSize = 0;
  size_t imageSize = 0;        // stride * height
  uint32_t pixelOffset = 0;    // 54, or 1078 with the grey palette
  uint32_t bitsPerPixel = 0;   // 8 or 24
};

// Buffered reading of a raster file; one per conversion, shared by the page
// headers and the page data so that every page starts where the last ended.
struct UrfInput {
  FILE *file = nullptr;
  uint64_t fileSize = 0;     // UINT64_MAX when unknown
  uint64_t bufferStart = 0;  // file offset of buffer[0]
  size_t pos = 0;            // next unread byte in buffer
  size_t len = 0;            // bytes held in buffer
  unsigned char buffer[1 << 16];
};

// Starts reading an open file from its current position.
void urfInputInit(UrfInput *in, FILE *file);

// Bytes of the file not yet read, or UINT64_MAX when the size is unknown.
uint64_t urfInputRemaining(const UrfInput *in);

// Reads exactly n bytes; false when the input ends first.
bool urfInputRead(UrfInput *in, void *dst, size_t n);

// Reads past n bytes; false when the input ends first.
bool urfInputSkip(UrfInput *in, uint64_t n);

// What a raster job may hold.  Every page header is checked before the
// first page is decoded, and a job beyond either limit gives no page:
// - no page of more than kUrfMaxPagePixels pixels (128 Mi: an A3 page at
//   600 dpi has 70 million);
// - no more than kUrfMaxJobBytes of page bitmaps in all, since the PDF
//   writer holds every page until the document is written: 21 colour
//   Letter pages at 600 dpi (101 MB each), 85 at 300 dpi, 255 grey ones.
// A run-length coded page may be tiny on disk (a white page of any size
// takes 2 bytes per 256 rows), so the file's size does not bound them.
constexpr uint64_t kUrfMaxPagePixels = uint64_t{1} << 27;
constexpr uint64_t kUrfMaxJobBytes = uint64_t{2} << 30;

// Converts the raster file argv[1] into one BMP file per page, named by
// formatting the template argv[2] (one integer conversion, "%%" for a
// percent sign) with the page number from 1.  *cancel is read before each
// page.  Returns the number of page files written, 0 when none (also for
// a job beyond the limits above, said on standard error).
int urftobmp_main(int argc, const char *const argv[], const int *cancel);

// Sets up the bitmap of one page: headers, palette for grey, pixel area
// white.  Returns 0, or -1 when the colour space and depth are not
// accepted, the page cannot be held as a BMP file, or memory is short.
int createPageBitmap(uint32_t width, uint32_t height, PageBitmap *bitmap, int colourSpace,
                     int bitsPerPixel, uint32_t resolution);

// Releases the buffer of a bitmap set up by createPageBitmap.
void freePageBitmap(PageBitmap *bitmap);

// Reads past one page's run-length data without keeping it.  Returns 0, or
// 1 when the data ends early or the colour space and depth are not accepted.
int skipPageRaster(UrfInput *input, uint32_t width, uint32_t height, int bitsPerPixel);

// Decodes one page's run-length data into the bitmap, turning the page by a
// half turn when rotate is set.  Returns 0, or 1 when the data ends early
// or memory is short.
int decodePageRaster(UrfInput *input, uint32_t width, uint32_t height, int colourSpace,
                     int bitsPerPixel, int rotate, PageBitmap *bitmap);

// ---------------------------------------------------------------------------
// PDF writer
// ---------------------------------------------------------------------------

struct PdfImageWriter;

// Most pages one document holds.
constexpr unsigned PDF_MAX_PAGES = 15256;

// Page orientation.
enum { PDF_ORIENT_AUTO = 0, PDF_ORIENT_PORTRAIT = 1, PDF_ORIENT_LANDSCAPE = 2 };

// Scaling modes.
enum {
  PDF_SCALE_FIT = 0,
  PDF_SCALE_FW = 1,
  PDF_SCALE_FH = 2,
  PDF_SCALE_REDUCE = 3,
  PDF_SCALE_RW = 4,
  PDF_SCALE_RH = 5,
  PDF_SCALE_NONE = 6,
};

// Colour of a page's image.  Raw samples are grey or RGB; a JPEG may also
// be CMYK, stored inverted when it carries Adobe's marker segment.
enum { PDF_GREY = 0, PDF_RGB = 1, PDF_CMYK = 2, PDF_CMYK_INVERTED = 3 };

// A writer for pages of width x height inches with the given margin, or
// nullptr when memory is short.
PdfImageWriter *pdfWriterCreate(double widthInches, double heightInches, double marginInches);

// Adds one page of 8-bit samples, rows top to bottom without padding (red,
// green, blue for PDF_RGB).  The bytes are copied.  Returns 0 when added,
// 1 when not (page limit, memory, or a byte count that does not match).
int pdfWriterAddRawPage(PdfImageWriter *writer, unsigned width, unsigned height, size_t byteCount,
                        const unsigned char *bytes, int colour, int orientation, double dpiX,
                        double dpiY, int scaling, int cropHeight, int cropWidth);

// Adds one page whose samples (as for pdfWriterAddRawPage) were deflated
// beforehand into the stream pdfDeflateImage makes; the bytes are copied.
int pdfWriterAddDeflatedPage(PdfImageWriter *writer, unsigned width, unsigned height,
                             size_t byteCount, const unsigned char *bytes, int colour,
                             int orientation, double dpiX, double dpiY, int scaling,
                             int cropHeight, int cropWidth);

// Adds one page showing a complete JPEG file, embedded unchanged.
int pdfWriterAddJpegPage(PdfImageWriter *writer, unsigned width, unsigned height,
                         size_t byteCount, const unsigned char *bytes, int colour,
                         int orientation, double dpiX, double dpiY, int scaling, int cropHeight,
                         int cropWidth);

// Pages added so far.
unsigned pdfWriterPageCount(const PdfImageWriter *writer);

// Appends metadata, catalogue, page tree, cross-reference table and
// trailer.  date is "YYYY-MM-DDThh:mm:ss+hh:mm".  Returns the document's
// size in bytes, 0 on failure.
uint64_t pdfWriterFinish(PdfImageWriter *writer, const char *date, const char *title,
                         const char *author, const char *keywords, const char *subject,
                         const char *creator);

// Writes the document to file and frees the writer; with no file it only
// frees.  Returns 0 when written, 1 otherwise.  Write errors are left on
// the file for the caller to check.
int pdfWriterOutput(PdfImageWriter *writer, FILE *file);

// ---------------------------------------------------------------------------
// Image files to PDF, and the raster job conversion
// ---------------------------------------------------------------------------

// Converts a raster file into a PDF.  Page size in hundredths of an inch;
// either <= 0 sizes the pages from the images.  With reverseOrder the last
// raster page comes first.  On success the raster file is deleted.
// Returns 0 on success, 1 on failure.  The pages stay in memory on the way
// (no page files), deflated one by one as they are decoded.
int convertUrfToPdf(const char *urfPath, const char *pdfPath, double pageWidth,
                    double pageLength, const int *cancel, const char *title, const char *keywords,
                    const char *author, int reverseOrder);

// Converts a PWG raster file ("RaS2", read with libcups) into a PDF the
// same way, pages in the order received and sized from the images, under
// the same limits.  On success the raster file is deleted.  Returns 0, or
// 1 with a sentence for the user (damaged, too large, ...) in why.
int convertPwgToPdf(const char *pwgPath, const char *pdfPath, const int *cancel, char *why,
                    size_t whySize);

// The directory part of path, trailing separator included ("." when there
// is none).  Returns 0, or 1 when it does not fit into size bytes.
int urftobmp_get_directory(const char *path, char *buffer, size_t size);

// The image-to-PDF converter, driven by command-line style options.
// Returns 0 when the PDF was written, 1 otherwise.
int Jpeg2PDF(int argc, const char *const argv[], const char *const files[], int count,
             const int *cancel);

// Width and height of a JPEG or BMP file in inches (0 and 0 for a file of
// another kind).  Returns 0, non-zero on failure.
int getImageDimension(const char *path, uint64_t fileSize, double *widthInches,
                      double *heightInches);

// Adds a JPEG or BMP file as one page; files of other kinds are reported
// and left out.  Returns 0 when handled, 1 on error.
int insertImageFile(const char *path, uint64_t fileSize, PdfImageWriter *writer, int orientation,
                    int scaling, int cropHeight, int cropWidth);
