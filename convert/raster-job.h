// The part every raster job shares on its way to a PDF: page files beside
// the raster file, made by a format's decoder, then the image-to-PDF
// converter over them.
#pragma once

#include <functional>
#include <string>

// Makes the page files of one job, named by formatting the template with
// page numbers from 1 in order, and returns their count (0 when it made
// none usable; any files it wrote from page 1 on are removed).
using RasterPageDecoder = std::function<int(const char *pageTemplate)>;

// Runs `decode` into page files in the raster file's folder, converts them
// into the PDF (pages last to first with reverseOrder) and deletes the
// page files and, on success, the raster file.  Progress lines on standard
// output name the decoder.  Returns 0, or 1 on failure.
int rasterJobToPdf(const char *rasterPath, const char *pdfPath, double pageWidth, double pageLength,
                   const int *cancel, const char *title, const char *keywords, const char *author,
                   int reverseOrder, const char *decoderName, const RasterPageDecoder &decode);

// The page files of a PWG raster file, read with libcups's raster reader,
// in the order received.  Returns their count; 0 with a sentence for the
// user in *why when the file is damaged, beyond the raster limits of
// convert.h, of a kind not converted, or cancelled.
int pwgtobmp(const char *pwgPath, const char *pageTemplate, const int *cancel, std::string *why);
