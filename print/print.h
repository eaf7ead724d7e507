// Printing a received document on one of the computer's printers: a CUPS
// queue, which takes PDF and rasterises it for the device with its own
// filters.
//
// Each call sends one CUPS job: one PDF whose pages keep the document's
// own content (text stays text, vector art stays vector art, a JPEG photo
// stays the same JPEG), placed on the paper the job asks for, with a print
// ticket in the queue's own terms (copies, sides, media, media-source,
// print-color-mode, print-quality, printer-resolution). The document is
// opened once, in a MuPDF context of the call's own, so calls from several
// job threads need no lock between them.
#pragma once

#include <cups/ipp.h>

#include <string>

#include "print/job-outcome.h"

// Prints the document at `path` on the CUPS queue `queue` with what the
// job's attributes ask; an image (JPEG, PNG, BMP, GIF, TIFF, HEIC) becomes
// one page holding it. Done when the document went to the queue (the file
// is then deleted; the outcome tells the CUPS job, its pages and bytes);
// otherwise the file stays and the outcome says why, with the reason
// "document-format-error" when the document itself cannot be read.
JobOutcome printDocumentFile(const std::string &queue, const std::string &path, ipp_t *attributes,
                             bool image);
