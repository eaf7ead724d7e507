// The job template attributes of a printed document, from its device mode.
#include <algorithm>

#include "platform/spooler-private.h"
#include "platform/spooler.h"

namespace spooler::detail {
namespace {

const char *sides_of(int duplex) {
  switch (duplex) {
    case DMDUP_SIMPLEX:
      return "one-sided";
    case DMDUP_VERTICAL:
      return "two-sided-long-edge";
    case DMDUP_HORIZONTAL:
      return "two-sided-short-edge";
    default:
      return nullptr;
  }
}

const char *color_mode_of(int color) {
  switch (color) {
    case DMCOLOR_MONOCHROME:
      return "monochrome";
    case DMCOLOR_COLOR:
      return "color";
    default:
      return nullptr;
  }
}

// The IPP print-quality of a DMRES_ value or a resolution in dpi; 0 for
// none.
int quality_of(int print_quality) {
  switch (print_quality) {
    case DMRES_DRAFT:
    case DMRES_LOW:
      return IPP_QUALITY_DRAFT;
    case DMRES_MEDIUM:
      return IPP_QUALITY_NORMAL;
    case DMRES_HIGH:
      return IPP_QUALITY_HIGH;
    default:
      break;
  }
  if (print_quality >= 1200) return IPP_QUALITY_HIGH;
  if (print_quality >= 600) return IPP_QUALITY_NORMAL;
  if (print_quality > 0) return IPP_QUALITY_DRAFT;
  return 0;
}

// The paper source, both as the attribute CUPS keeps with the job and
// inside media-col, which is where CUPS looks to pick the queue's tray.
void add_media_source(ipp_t *request, const std::string &source) {
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media-source", nullptr, source.c_str());
  ipp_t *col = ippNew();
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, source.c_str());
  ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
}

}  // namespace

void add_job_attributes(ipp_t *request, const JobSubmission &job) {
  const DEVMODEW &mode = job.mode;
  if (mode.dmFields & DM_COPIES)
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", std::max<int>(1, mode.dmCopies));
  if (const char *sides = sides_of(mode.dmDuplex); sides != nullptr && (mode.dmFields & DM_DUPLEX))
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, sides);
  // A size of the PWG table by its name, any other as a custom size.
  if (pwg_media_t *media = pwgMediaForSize(job.paper_width, job.paper_length); media != nullptr)
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, media->pwg);
  if (mode.dmFields & DM_DEFAULTSOURCE) {
    std::string source = source_of_bin(job.media_sources, mode.dmDefaultSource);
    if (!source.empty()) add_media_source(request, source);
  }
  if (const char *color = color_mode_of(mode.dmColor);
      color != nullptr && (mode.dmFields & DM_COLOR))
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, color);
  if (mode.dmFields & DM_PRINTQUALITY) {
    if (int quality = quality_of(mode.dmPrintQuality); quality != 0)
      ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", quality);
    if (mode.dmPrintQuality > 0)
      ippAddResolution(request, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH,
                       mode.dmPrintQuality,
                       mode.dmYResolution > 0 ? mode.dmYResolution : mode.dmPrintQuality);
  }
}

}  // namespace spooler::detail
