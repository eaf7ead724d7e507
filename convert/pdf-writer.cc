// The PDF writer: creation and pages.
//
// Each page is five objects: the image, the page, its content stream, the
// stream's length and its resources.  Their text is formatted once into the
// page's node and the running offset counted along, so the cross-reference
// table needs no second pass.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "convert/convert.h"
#include "convert/pdf-deflate.h"
#include "convert/pdf-placement.h"
#include "convert/pdf-text.h"
#include "convert/pdf-writer-private.h"

namespace {

// Builds the pages of a PDF in memory: each image is checked, copied or deflated, placed on the
// page and wrapped in its object text. The three public add functions differ only in the image
// form they pass to one shared routine, which links a page into the writer's list once all its
// text has been formatted. The writer's running offset and next object number tie the pages
// together, so text must be counted in the order header, image head, image bytes, tail. A writer
// has to be created first, and takes no more pages once it is marked finished.
unsigned pointsOf(double inches) {
  double points = inches * 72;
  // NaN fails both comparisons and gives 0, as do negative and oversized values, whose conversion
  // to unsigned would be undefined. Fractions are cut: 8.27 inches is 595.44 points and becomes
  // 595.
  return points >= 0 && points < 4294967295.0 ? static_cast<unsigned>(points) : 0;
}

// Appends formatted text to a fixed buffer; false when it does not fit.
__attribute__((format(printf, 4, 5))) bool appendf(char *buf, size_t size, size_t *len,
                                                   const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf + *len, size - *len, format, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text needs, so a value equal to the room left already
  // means truncation, because of the closing NUL. The length then stays as it was.
  if (n < 0 || static_cast<size_t>(n) >= size - *len) return false;
  *len += static_cast<size_t>(n);
  return true;
}

// Appends text to the node's tail; with an object number (not 0) the text
// starts that object and its offset is recorded.
__attribute__((format(printf, 4, 5))) bool appendObject(PdfImageWriter *w, PageNode *node,
                                                        int object, const char *format, ...) {
  // Taken before the text is counted, so the entry points at the object's first digit; the text
  // must therefore begin with the object number. An entry left by a failed page is overwritten by
  // the next page, which reuses the number.
  if (object) w->offsets[object] = w->offset;
  va_list ap;
  va_start(ap, format);
  size_t room = sizeof(node->tail) - node->tailLength;
  int n = vsnprintf(node->tail + node->tailLength, room, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= room) return false;
  node->tailLength += static_cast<size_t>(n);
  w->offset += static_cast<uint64_t>(n);
  return true;
}

const char *colourSpaceName(int colour) {
  switch (colour) {
    case PDF_RGB:
      return "DeviceRGB";
    case PDF_CMYK:
      return "DeviceCMYK";
    case PDF_CMYK_INVERTED:
      // The Decode array rides along with the name because the head's format places this text
      // directly after /ColorSpace; it reverses all four channels.
      return "DeviceCMYK\n/Decode [1 0 1 0 1 0 1 0]";
    default:
      return "DeviceGray";
  }
}

// How a page's image arrives: samples to deflate, samples deflated already
// (the same stream pdfDeflateImage makes), or a JPEG file.
enum class ImageForm { raw, deflated, jpeg };

// A JPEG page keeps its file; samples are deflated with PNG prediction.
bool formatImageHead(PageNode *node, int object, int colour, bool jpeg) {
  char filter[128] = "/DCTDecode";
  if (!jpeg) {
    size_t len = 0;
    char parms[96];
    pdfDeflateParms(parms, sizeof(parms), node->width, colour == PDF_RGB ? 3 : 1);
    // With the length at 0 this replaces the JPEG default. The result is not checked because it
    // fits: 26 fixed characters and at most 95 of parameters are 121, within the 128 bytes.
    appendf(filter, sizeof(filter), &len, "/FlateDecode\n/DecodeParms %s", parms);
  }
  // The stream's Length is the stored size, so storePageImage must have run before this.
  return appendf(node->head, sizeof(node->head), &node->headLength,
                 "\n%d 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Name /Im0\n/Filter %s\n"
                 "/BitsPerComponent 8\n/ColorSpace /%s\n/Width %u\n/Height %u\n/Length %zu>>\n"
                 "stream\n",
                 object, filter, colourSpaceName(colour), node->width, node->height,
                 node->imageSize);
}

// The bytes a page keeps: a JPEG or deflated samples as they are, raw
// samples deflated.
bool storePageImage(PageNode *node, const unsigned char *bytes, size_t byteCount, int colour,
                    ImageForm form) {
  // Declared outside the branch because bytes points into it until the copy below is made.
  std::vector<unsigned char> deflated;
  if (form == ImageForm::raw) {
    if (!pdfDeflateImage(bytes, node->width, node->height, colour == PDF_RGB ? 3 : 1, &deflated))
      return false;
    bytes = deflated.data();
    byteCount = deflated.size();
  }
  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // requested.
  node->image = static_cast<unsigned char *>(malloc(byteCount ? byteCount : 1));
  if (!node->image) return false;
  memcpy(node->image, bytes, byteCount);
  node->imageSize = byteCount;
  return true;
}

// Formats objects n + 1 to n + 4, in the order they follow the image object n. The chain stops at
// the first text that does not fit, and the drawing commands are formatted before the object that
// embeds them. The image name comes from imageCounter in both the content and the resources, and
// the two must match.
bool formatPageObjects(PdfImageWriter *w, PageNode *node, int n, int colour,
                       const PdfPlacement &p) {
  char content[256];
  size_t contentLength = 0;
  return appendObject(w, node, n + 1,
                      "%d 0 obj\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 %.2f %.2f]/Contents %d 0 "
                      "R/Resources %d 0 R>>\nendobj\n",
                      n + 1, p.mediaWidth, p.mediaHeight, n + 2, n + 4) &&
         appendf(content, sizeof(content), &contentLength,
                 "q\n1 0 0 1 %.2f %.2f cm\n%.2f 0 0 %.2f 0 0 cm\n/Im%d Do\nQ\n", p.tx, p.ty,
                 p.drawWidth, p.drawHeight, w->imageCounter) &&
         appendObject(w, node, n + 2, "%d 0 obj\n<</Length %d 0 R>>stream\n%sendstream\nendobj\n",
                      n + 2, n + 3, content) &&
         appendObject(w, node, n + 3, "%d 0 obj\n%ld\nendobj\n", n + 3,
                      static_cast<long>(contentLength)) &&
         appendObject(w, node, n + 4, "%d 0 obj\n<</ProcSet[/PDF/%s]/XObject<</Im%d %d 0 R>>>>\nendobj\n",
                      n + 4, colour == PDF_GREY ? "ImageB" : "ImageC", w->imageCounter, n);
}

bool validPage(unsigned width, unsigned height, size_t byteCount, const unsigned char *bytes,
               int colour, ImageForm form, double dpiX, double dpiY) {
  if (!bytes || width == 0 || height == 0) return false;
  if (!(std::isfinite(dpiX) && dpiX > 0 && std::isfinite(dpiY) && dpiY > 0)) return false;
  // The range test relies on the colour constants being ordered from PDF_GREY to
  // PDF_CMYK_INVERTED. A compressed size cannot be derived from the dimensions, so it only has to
  // be above zero.
  if (form == ImageForm::jpeg) return colour >= PDF_GREY && colour <= PDF_CMYK_INVERTED && byteCount > 0;
  if (colour != PDF_GREY && colour != PDF_RGB) return false;
  if (form == ImageForm::deflated) return byteCount > 0;
  // Raw rows carry no padding. The 64-bit product matters for large images: 40000 x 40000 x 3 is
  // 4,800,000,000, beyond 32 bits.
  return byteCount == uint64_t{width} * height * (colour == PDF_RGB ? 3 : 1);
}

// Also takes a node whose image was not allocated, since free accepts null. The image comes from
// malloc and the node from new, so each needs its own release.
void freeNode(PageNode *node) {
  free(node->image);
  delete node;
}

// Returns 0 when the page was added and 1 otherwise. A refused page leaves the list, counters and
// running offset unchanged.
int addPage(PdfImageWriter *w, unsigned width, unsigned height, size_t byteCount,
            const unsigned char *bytes, int colour, ImageForm form, int orientation, double dpiX,
            double dpiY, int scaling, int cropHeight, int cropWidth) {
  if (!w || w->finished) return 1;
  // This limit also keeps object numbers inside the offsets array: the last page ends at object 5
  // * PDF_MAX_PAGES + 1, below kPdfMaxObjects.
  if (w->pageCount >= PDF_MAX_PAGES) {
    printf("Add JPEG into PDF Skipped. Reason: Reached Max Page Number (%d) in single PDF.\n",
           PDF_MAX_PAGES);
    return 1;
  }
  if (!validPage(width, height, byteCount, bytes, colour, form, dpiX, dpiY)) return 1;
  // Every offset, the closing text's included, must fit a 20-byte entry.
  uint64_t limit = kPdfMaxOffset - kPdfClosingRoom;
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (w->offset > limit || byteCount > limit - w->offset) return 1;

  PageNode *node = new (std::nothrow) PageNode;
  if (!node) return 1;
  node->width = width;
  node->height = height;
  if (!storePageImage(node, bytes, byteCount, colour, form)) {
    freeNode(node);
    return 1;
  }

  uint64_t startOffset = w->offset;
  int n = w->nextObject;
  PdfPageBox box{w->pageWidth, w->pageHeight, w->innerWidth, w->innerHeight, w->margin};
  PdfPlacement place = pdfPlaceImage(box, width, height, dpiX, dpiY, orientation, scaling,
                                     cropHeight, cropWidth);
  // With a 35-byte header the first page's text starts at offset 35 with the line feed, and "2 0
  // obj" at 36.
  w->offsets[n] = w->offset + 1;  // the image object's text starts with a line feed
  bool ok = formatImageHead(node, n, colour, form == ImageForm::jpeg);
  w->offset += node->headLength + node->imageSize;
  // Object 0 records no offset, since this only closes the image object begun in the head.
  ok = ok && appendObject(w, node, 0, "\nendstream\nendobj\n");
  ok = ok && formatPageObjects(w, node, n, colour, place);
  if (!ok) {
    w->offset = startOffset;
    freeNode(node);
    return 1;
  }
  node->pageObject = n + 1;
  // Numbers advance only after success, so they stay without gaps: the third page uses objects 12
  // to 16.
  w->nextObject += 5;
  w->imageCounter++;
  w->pageCount++;
  if (w->last)
    w->last->next = node;
  else
    w->first = node;
  w->last = node;
  return 0;
}

}  // namespace

// Returns null when memory runs out; nothing stays allocated then.
PdfImageWriter *pdfWriterCreate(double widthInches, double heightInches, double marginInches) {
  PdfImageWriter *w = new (std::nothrow) PdfImageWriter;
  if (!w) return nullptr;
  w->offsets = static_cast<uint64_t *>(calloc(kPdfMaxObjects, sizeof(uint64_t)));
  if (!w->offsets) {
    delete w;
    return nullptr;
  }
  w->pageWidth = pointsOf(widthInches);
  w->pageHeight = pointsOf(heightInches);
  w->margin = marginInches;
  // Uses the page size already cut to whole points: 8.5 inches with a 0.5 inch margin gives 612 -
  // 72 = 540.
  w->innerWidth = w->pageWidth - 2 * marginInches * 72;
  w->innerHeight = w->pageHeight - 2 * marginInches * 72;
  // The header holds 64 bytes with the closing NUL, which leaves 50 characters for the producer
  // name.
  appendf(w->header, sizeof(w->header), &w->headerLength, "%%PDF-1.4\n%%%c%s%c\n", 255,
          kPdfProducerName, 255);
  w->offset = w->headerLength;
  return w;
}

// Takes grey or RGB samples whose byte count matches the dimensions exactly.
int pdfWriterAddRawPage(PdfImageWriter *writer, unsigned width, unsigned height, size_t byteCount,
                        const unsigned char *bytes, int colour, int orientation, double dpiX,
                        double dpiY, int scaling, int cropHeight, int cropWidth) {
  return addPage(writer, width, height, byteCount, bytes, colour, ImageForm::raw, orientation, dpiX,
                 dpiY, scaling, cropHeight, cropWidth);
}

// The bytes must be a stream as pdfDeflateImage makes it, because the image head declares the same
// decoding parameters as for raw pages.
int pdfWriterAddDeflatedPage(PdfImageWriter *writer, unsigned width, unsigned height,
                             size_t byteCount, const unsigned char *bytes, int colour,
                             int orientation, double dpiX, double dpiY, int scaling,
                             int cropHeight, int cropWidth) {
  return addPage(writer, width, height, byteCount, bytes, colour, ImageForm::deflated, orientation,
                 dpiX, dpiY, scaling, cropHeight, cropWidth);
}

// Width, height and colour go into the image object as the caller gives them; they are not read
// from the JPEG.
int pdfWriterAddJpegPage(PdfImageWriter *writer, unsigned width, unsigned height,
                         size_t byteCount, const unsigned char *bytes, int colour,
                         int orientation, double dpiX, double dpiY, int scaling, int cropHeight,
                         int cropWidth) {
  return addPage(writer, width, height, byteCount, bytes, colour, ImageForm::jpeg, orientation,
                 dpiX, dpiY, scaling, cropHeight, cropWidth);
}

unsigned pdfWriterPageCount(const PdfImageWriter *writer) { return writer ? writer->pageCount : 0; }

// Needs a writer that is not null. Only the list is emptied: the page count, offsets and writer
// itself remain.
void pdfWriterFreePages(PdfImageWriter *writer) {
  for (PageNode *node = writer->first; node;) {
    PageNode *next = node->next;
    freeNode(node);
    node = next;
  }
  writer->first = writer->last = nullptr;
}
