// The image-to-PDF converter over pages of any origin: image files (as
// Jpeg2PDF takes them) or page images a raster job holds in memory.
#pragma once

#include <functional>

#include "convert/convert.h"
#include "convert/jpeg2pdf-options.h"

struct Jpeg2PdfPages {
  int count = 0;
  // The size of page i in inches (0 by 0 for one that adds nothing), for
  // a page size taken from the images.  False after saying why on
  // standard error.
  std::function<bool(int i, double *widthInches, double *heightInches)> measure;
  // Adds page i.  False after saying why.
  std::function<bool(int i, const Jpeg2PdfOptions &options, PdfImageWriter *writer)> add;
};

// Reads the options as Jpeg2PDF does and writes the pages into the PDF.
// Returns 0 when the PDF was written, 1 otherwise.
int jpeg2pdfPages(int argc, const char *const argv[], const Jpeg2PdfPages &pages, const int *cancel);
