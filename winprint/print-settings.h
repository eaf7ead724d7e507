// What a job asks of the printer, gathered from its IPP attributes and
// defaulted, and how it goes into the printer's device mode.
#pragma once

#include <cups/ipp.h>

#include <string>

#include "host/job-ticket.h"
#include "platform/devmode.h"

struct PrintJobSettings {
  int copies = 1;
  int color = DMCOLOR_COLOR;
  int duplex = DMDUP_SIMPLEX;
  int quality = DMRES_MEDIUM;
  int bin = DMBIN_AUTO;
  JobResolution resolution;
  bool resolutionFromQuality = false;  // the job gave no resolution
  PaperSize paper;
};

// The job's settings; `spoolerPrinter` is the PC printer asked for its
// paper sources.
PrintJobSettings gatherPrintJobSettings(ipp_t *attributes, const std::string &spoolerPrinter);

// Writes copies, duplex, quality, resolution and paper into `mode` (in that
// order, with their dmFields bits) and logs the paper choice; `image` picks
// the log level of the image path.
void applyJobToDevMode(const PrintJobSettings &job, bool image, DEVMODEW *mode);
// The tray and the colour, after the paper sources have been logged.
void applyTrayAndColor(const PrintJobSettings &job, DEVMODEW *mode);
