// libFuzzer target: JPEG and BMP files as the image-to-PDF converter reads
// them: recognising the kind, the headers, the BMP pixel rows, and the page
// that the PDF writer makes of them.
//
// Links halcyra_convert.  Run with -close_fd_mask=3: every file handled
// writes a progress line.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>

#include "convert/convert.h"
#include "convert/image-file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "wb");

  ImageInfo info;
  if (parseJpegInfo(data, size, &info) &&
      (info.width == 0 || info.height == 0 || !(info.dpiX > 0) || !(info.dpiY > 0)))
    abort();  // a page that could not be placed
  if (parseBmpInfo(data, size, &info) && (info.width == 0 || info.width > 65535 || info.height == 0 ||
                                          info.height > 65535))
    abort();

  PdfImageWriter *writer = pdfWriterCreate(8.5, 11, 0.25);
  if (!writer) return 0;
  addImageBytes("fuzz", data, size, writer, size % 3, size % 7, 0, 0);
  pdfWriterFinish(writer, "2024-03-05T14:07:09+08:00", "t", "a", "k", "s", "c");
  pdfWriterOutput(writer, sink);
  return 0;
}
