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

#include <cstdint>
#include <string>

// What one call sent to the queue.
struct PrintOutcome {
  int cupsJobId = 0;     // the CUPS job, 0 when none was made
  int pages = 0;         // pages of the PDF sent
  int64_t bytesSent = 0;  // size of the PDF sent
  // When nothing went to the queue: why, in a sentence for the user, and
  // whether the document itself is at fault (it cannot be read).
  std::string failure;
  bool documentError = false;
};

// The owner callbacks: print the document at `path` on the CUPS queue
// `queue` with what the job's attributes ask. 1 when the document went to
// the queue (the file is then deleted), 0 when it did not (the file stays;
// the reason is logged).
int printPdfFile(const std::string &queue, const std::string &path, ipp_t *attributes);
// An image (JPEG, PNG, BMP, GIF, TIFF, HEIC) becomes one page holding it.
int printImageFile(const std::string &queue, const std::string &path, ipp_t *attributes);

// The same, also telling what was sent (when `outcome` is not null).
int printDocumentFile(const std::string &queue, const std::string &path, ipp_t *attributes,
                      bool image, PrintOutcome *outcome);
