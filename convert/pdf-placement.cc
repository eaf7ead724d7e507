// Page orientation, scaling and centring of a page's image.
#include "convert/pdf-placement.h"

#include "convert/convert.h"

namespace {

// "Portrait" keeps the page as given, "landscape" turns it.  Automatic
// orientation turns the page when image and page run different ways: an
// image taller than wide wants a page taller than wide, and on a page wider
// than high (Ledger, Junior) a wide image keeps the page as it is.
bool choosePortrait(const PdfPageBox &box, double iw, double ih, int orientation, int scaling) {
  if (orientation == PDF_ORIENT_PORTRAIT) return true;
  if (orientation == PDF_ORIENT_LANDSCAPE) return false;
  if (scaling == PDF_SCALE_NONE && box.innerWidth >= iw && box.innerHeight >= ih) return true;
  bool widePage = box.innerWidth > box.innerHeight;
  return widePage ? iw >= ih : ih >= iw;
}

void fitBox(double bw, double bh, double aspect, double *dw, double *dh) {
  if (bw / bh > aspect) {
    *dh = bh;
    *dw = bh * aspect;
  } else {
    *dw = bw;
    *dh = bw / aspect;
  }
}

void scale(int mode, double bw, double bh, double aspect, double *dw, double *dh) {
  double iw = *dw, ih = *dh;
  switch (mode) {
    case PDF_SCALE_FIT:
      fitBox(bw, bh, aspect, dw, dh);
      break;
    case PDF_SCALE_REDUCE:
      if (iw > bw || ih > bh) fitBox(bw, bh, aspect, dw, dh);
      break;
    case PDF_SCALE_FW:
    case PDF_SCALE_RW:
      if (mode == PDF_SCALE_FW || iw > bw) *dw = bw, *dh = bw / aspect;
      break;
    case PDF_SCALE_FH:
    case PDF_SCALE_RH:
      if (mode == PDF_SCALE_FH || ih > bh) *dh = bh, *dw = bh * aspect;
      break;
    default:  // none
      break;
  }
}

}  // namespace

PdfPlacement pdfPlaceImage(const PdfPageBox &box, unsigned width, unsigned height, double dpiX,
                           double dpiY, int orientation, int scaling, int cropHeight,
                           int cropWidth) {
  PdfPlacement p;
  double iw = width * 72.0 / dpiX, ih = height * 72.0 / dpiY;
  p.portrait = choosePortrait(box, iw, ih, orientation, scaling);
  double bw = p.portrait ? box.innerWidth : box.innerHeight;
  double bh = p.portrait ? box.innerHeight : box.innerWidth;
  p.drawWidth = iw;
  p.drawHeight = ih;
  scale(scaling, bw, bh, iw / ih, &p.drawWidth, &p.drawHeight);

  p.mediaWidth = p.portrait ? box.width : box.height;
  p.mediaHeight = p.portrait ? box.height : box.width;
  // A cropped dimension keeps the margin on both sides of the image.
  if (cropWidth) p.mediaWidth = p.drawWidth + 2 * box.margin * 72;
  if (cropHeight) p.mediaHeight = p.drawHeight + 2 * box.margin * 72;
  p.tx = (p.mediaWidth - p.drawWidth) * 0.5;
  p.ty = (p.mediaHeight - p.drawHeight) * 0.5;
  return p;
}
