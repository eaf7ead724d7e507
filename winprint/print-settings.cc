/*
 * Turns a job's IPP attributes into plain settings, then copies those settings into a printer's
 * device mode. Gathering settles the defaults and brings per-centimetre resolutions to dots per
 * inch, so the two apply steps only have to copy values and set the matching dmFields bits. The
 * apply steps change only some members of the mode, so the caller must pass one that is already
 * filled in.
 */
#include "winprint/print-settings.h"

#include <cmath>

#include "diagnostics/diagnostics.h"

namespace {

// The resolution a quality stands for, when the job names none.
int qualityDpi(int quality) {
  switch (quality) {
    case DMRES_HIGH: return 1200;
    case DMRES_MEDIUM: return 600;
    default: return 300;  // DMRES_LOW, DMRES_DRAFT
  }
}

}  // namespace

PrintJobSettings gatherPrintJobSettings(ipp_t *attributes, const std::string &spoolerPrinter) {
  PrintJobSettings job;
  // A zero from one of these readers leaves the default in PrintJobSettings standing.
  if (int copies = jobCopies(attributes)) job.copies = copies;
  if (int color = jobColorMode(attributes)) job.color = color;
  if (int duplex = jobDuplex(attributes)) job.duplex = duplex;
  if (int quality = jobPrintQuality(attributes)) job.quality = quality;
  job.bin = jobPaperBin(attributes, spoolerPrinter);
  job.resolution = jobResolution(attributes);
  // Unit 0 marks a job without a resolution, so the quality decides: the default DMRES_MEDIUM
  // gives 600 by 600. This must follow the quality line above.
  if (job.resolution.unit == 0) {
    int dpi = qualityDpi(job.quality);
    job.resolution = {dpi, dpi, IPP_RES_PER_INCH};
    job.resolutionFromQuality = true;
  } else if (job.resolution.unit == IPP_RES_PER_CM) {
    // The device mode counts dots per inch.
    job.resolution = {static_cast<int>(std::lround(job.resolution.x * 2.54)),
                      static_cast<int>(std::lround(job.resolution.y * 2.54)), IPP_RES_PER_INCH};
  }
  job.paper = jobPaperSize(attributes);
  return job;
}

void applyJobToDevMode(const PrintJobSettings &job, bool image, DEVMODEW *mode) {
  mode->dmCopies = static_cast<int16_t>(job.copies);
  mode->dmDuplex = static_cast<int16_t>(job.duplex);
  mode->dmPrintQuality = static_cast<int16_t>(job.quality);
  mode->dmFields |= DM_COPIES | DM_DUPLEX | DM_PRINTQUALITY;

  // A positive dmPrintQuality is a horizontal dpi, while the DMRES values are negative, so this
  // replaces the quality written above.
  if (job.resolution.unit == IPP_RES_PER_INCH && job.resolution.x > 0) {
    mode->dmPrintQuality = static_cast<int16_t>(job.resolution.x);
    // The vertical resolution goes with it, or the printer would keep its
    // own and stretch the page.
    if (job.resolution.y > 0) {
      mode->dmYResolution = static_cast<int16_t>(job.resolution.y);
      mode->dmFields |= DM_YRESOLUTION;
    }
  }

  const PaperSize &paper = job.paper;
  if (paper.number > 0) {
    mode->dmPaperSize = static_cast<int16_t>(paper.number);
    mode->dmPaperWidth = static_cast<int16_t>(paper.width);
    mode->dmPaperLength = static_cast<int16_t>(paper.height);
    mode->dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  } else if (paper.width > 0 && paper.height > 0) {
    log_printf(M_ERROR, "Custom paper size may not support.\n");
    mode->dmPaperSize = DMPAPER_USER;
    mode->dmPaperWidth = static_cast<int16_t>(paper.width);
    mode->dmPaperLength = static_cast<int16_t>(paper.height);
    mode->dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  } else {
    // The mode's own paper members and bits stay untouched.
    log_printf(image ? M_INF : M_ERROR, "Job use system default paper size.\n");
  }
}

void applyTrayAndColor(const PrintJobSettings &job, DEVMODEW *mode) {
  // Tests the bit the mode arrived with; the tray is never forced on a mode that lacks it.
  if (mode->dmFields & DM_DEFAULTSOURCE) {
    log_printf(M_INF, "Set Paper Source(input tray): ID=%d\n", job.bin);
    mode->dmDefaultSource = static_cast<int16_t>(job.bin);
  } else {
    log_printf(M_ERROR, "The current printer does not support setting the input tray via DEVMODE.");
    mode->dmDefaultSource = DMBIN_AUTO;
  }
  mode->dmColor = static_cast<int16_t>(job.color);
  mode->dmFields |= DM_COLOR;
}
