// The options of the image-to-PDF converter.
#pragma once

#include <string>

#include "convert/convert.h"

struct Jpeg2PdfOptions {
  std::string output;
  double pageWidth = 8.27;  // inches; A4 unless told otherwise
  double pageHeight = 11.69;
  bool autoSize = false;    // size the page from the images
  int orientation = PDF_ORIENT_AUTO;
  int scaling = PDF_SCALE_FIT;
  double margin = 0;        // inches
  int cropHeight = 0;
  int cropWidth = 0;
  std::string title;
  std::string author;
  std::string keywords;
  std::string subject = "Generated from images";
  std::string creator = "Tessaleaf by Marrowick";
};

// The user name from the environment, or "anonymous".
std::string defaultAuthor();

// Reads the options in order into opts (which holds the defaults).  Bad
// options are reported on standard error and leave the value as it was.
void parseJpeg2PdfOptions(int argc, const char *const argv[], Jpeg2PdfOptions *opts);

// Looks up a paper name (any case); false when unknown.
bool paperSize(const char *name, double *widthInches, double *heightInches);
