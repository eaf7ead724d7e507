// Where an image goes on its page.
#pragma once

struct PdfPageBox {
  unsigned width;      // page size in points
  unsigned height;
  double innerWidth;   // page size less the margin on both sides
  double innerHeight;
  double margin;       // inches
};

struct PdfPlacement {
  bool portrait;
  double mediaWidth;   // media box
  double mediaHeight;
  double tx;           // lower left corner of the image
  double ty;
  double drawWidth;    // drawn size
  double drawHeight;
};

// Chooses portrait or landscape, scales the image of width x height pixels
// at the given resolution by the scaling mode and centres it.
PdfPlacement pdfPlaceImage(const PdfPageBox &box, unsigned width, unsigned height, double dpiX,
                           double dpiY, int orientation, int scaling, int cropHeight,
                           int cropWidth);
