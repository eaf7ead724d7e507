// The part every raster job shares on its way to a PDF: a format's decoder
// hands over one page bitmap after another, each is deflated while the
// next is decoded, and the image-to-PDF converter lays the pages out.
#pragma once

#include <functional>
#include <string>

#include "convert/convert.h"

// Takes page n (from 1, in the order decoded) once its bitmap is
// complete; the bitmap is freed after the call.  False stops the decoding.
using RasterPageSink = std::function<bool(const PageBitmap &bitmap, unsigned n)>;

// Decodes one job's pages into the sink and returns their count (0 when it
// gave none usable).
using RasterPageDecoder = std::function<int(const RasterPageSink &sink)>;

// Runs `decode`, converts its pages into the PDF (pages last to first with
// reverseOrder) and, on success, deletes the raster file.  Progress lines
// on standard output name the decoder.  Returns 0, or 1 on failure; no
// page is written to disk on the way.
int rasterJobToPdf(const char *rasterPath, const char *pdfPath, double pageWidth, double pageLength,
                   const int *cancel, const char *title, const char *keywords, const char *author,
                   int reverseOrder, const char *decoderName, const RasterPageDecoder &decode);

// The pages of an Apple raster file, as urftobmp_main decodes them, into
// the sink.  Returns their count; 0 when the file cannot be read, the job
// is beyond the raster limits of convert.h or cancelled.
int urfDecodePages(const char *urfPath, const int *cancel, const RasterPageSink &sink);

// The pages of a PWG raster file, read with libcups's raster reader, in
// the order received.  Returns their count; 0 with a sentence for the
// user in *why when the file is damaged, beyond the raster limits of
// convert.h, of a kind not converted, cancelled, or the sink refused a
// page.
int pwgDecodePages(const char *pwgPath, const int *cancel, std::string *why, const RasterPageSink &sink);
