// The PDF a print job sends, made with MuPDF in the job's own context.
// Not for use outside print/.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdint>
#include <string>

#include "platform/image/image-loader.h"
#include "print/placement.h"

// Places every page of `doc` on the sheet, in the document itself: each
// page's content becomes a form object drawn under its placement matrix on
// a page of the sheet's size, with the printable annotations drawn above
// it. Fonts, images and vector content stay as they are. False (with
// `error` set) when a page cannot be placed.
bool placePdfPages(fz_context *ctx, pdf_document *doc, const print_layout::Sheet &sheet,
                   std::string *error);

// A new document of one page holding the image file at `path`, placed on
// the sheet. A JPEG is embedded as it is, once found whole and within the
// image loader's limits; other images are decoded once, at no more pixels
// than the printable area holds at `dpi`, and written losslessly
// (deflated). The decode's memory is reserved in `hold`, which keeps what
// the document holds of the image until the caller releases it. Null (with
// `problem` and `error` set) when the image cannot be printed.
pdf_document *imageDocument(fz_context *ctx, const std::string &path, const print_layout::Sheet &sheet,
                            int dpi, image_loader::DecodeHold *hold, image_loader::Problem *problem,
                            std::string *error);

// Writes the document into a new temporary file that no name leads to and
// gives its descriptor (the caller closes it) and size. False (with
// `error` set) when it cannot be written.
bool writeSpoolFile(fz_context *ctx, pdf_document *doc, int *fd, int64_t *size, std::string *error);

// A matrix of the placement as MuPDF holds it.
fz_matrix toFz(const print_layout::Matrix &m);
// The sheet's own space (y down from the top) to PDF space (y up).
fz_matrix sheetToPdf(const print_layout::Sheet &sheet);
