// One CUPS queue as printing sees it: what it supports and its defaults,
// read from its IPP attributes, and the submission of a PDF to it as one
// job.
//
// Sizes are in hundredths of a millimetre (the IPP unit). Each call opens
// its own connection to the CUPS server (cupsServer()) and closes it before
// it returns, so calls may come from any thread. A failing call returns
// false and fills the QueueError it is given (platform/cups/queues.h),
// which may be null.
#pragma once

#include <cups/ipp.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cups/queues.h"

namespace cups_queues {

// A paper size the queue offers and its unprintable margins there.
struct QueueMedia {
  std::string name;  // PWG media name, e.g. "iso_a4_210x297mm"
  int width = 0;     // as the queue gives it; the shorter edge comes first
  int length = 0;
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

struct QueueResolution {
  int x = 0;  // dots per inch
  int y = 0;
};

// One supply of the printer (a toner, an ink, a waste box) as the queue's
// marker-* attributes report it; the printer's driver fills them in as it
// prints, so a queue may have none.
struct QueueSupply {
  std::string name;    // marker-names: "Black Toner"
  std::string type;    // marker-types: "toner", "ink-cartridge", "waste-toner", ...
  std::string colour;  // marker-colors: "#000000", "#00FFFF#FF00FF", "none", ...
  int level = -2;      // marker-levels: percent, or -1 unavailable, -2 unknown, -3 some left

  bool operator==(const QueueSupply &) const = default;
};

// The supplies of a queue's attribute set, one per marker-names value
// (the other marker-* attributes filled in where they have a value of that
// index); none when it has no marker-names.
std::vector<QueueSupply> supplies_of(ipp_t *attributes);

struct QueueDescription {
  std::string name;                        // printer-name
  std::string make_and_model;              // printer-make-and-model
  std::string device_uri;                  // device-uri
  bool color = false;                      // color-supported
  std::vector<std::string> color_modes;    // print-color-mode-supported
  std::vector<std::string> sides;          // sides-supported
  std::vector<std::string> media_sources;  // media-source-supported, in order
  // The paper sizes: media-col-database with its margins, named after
  // media-supported where a name of that size is there; then the sizes of
  // media-supported that the database lacks (with the default margins).
  std::vector<QueueMedia> media;
  std::optional<QueueMedia> media_default;  // media-col-default, else media-default
  int copies_max = 0;                       // copies-supported upper bound, 0 unknown
  std::vector<QueueResolution> resolutions;  // printer-resolution-supported
  std::vector<int> qualities;               // print-quality-supported (3, 4, 5)
  std::vector<QueueSupply> supplies;        // marker-*
};

// Reads the description of the queue `name` (one Get-Printer-Attributes).
// On failure returns false; the error is kNoSuchQueue, kNotRunning,
// kAccessDenied or kIppStatus.
bool describe_queue(const std::string &name, QueueDescription *queue, QueueError *error);

// Two sizes are the same paper when they differ by at most a millimetre in
// each direction (queues describe paper in whole points: A4 is 595 x 842
// pt, 209.9 x 297.0 mm).
bool same_paper(int width, int length, int other_width, int other_length);

// One document to print: a PDF read from the start of the file `fd`.
struct JobSubmission {
  std::string queue;
  std::string title;               // job-name, cut to what IPP carries
  ipp_t *attributes = nullptr;     // job template attributes, copied
};

// Sends the document as one job (Create-Job, Send-Document) and gives the
// CUPS job id. On failure nothing stays queued (a job already created is
// cancelled) and the failure is logged; the error is kNoSuchQueue,
// kNotRunning, kAccessDenied, kSpoolFileUnreadable or kIppStatus.
bool submit_pdf(const JobSubmission &job, int fd, int *job_id, QueueError *error);

}  // namespace cups_queues
