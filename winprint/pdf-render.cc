// Counting, measuring and rendering PDF pages with MuPDF. Every call opens
// the document in a MuPDF context of its own and closes it before it
// returns, so job threads need no lock between them. Messages go to the
// standard error stream.
#include <mupdf/fitz.h>

#include <algorithm>
#include <cstdio>

#include "winprint/winprint.h"

namespace {

// An open document and the context it lives in.
struct OpenPdf {
  fz_context *ctx = nullptr;
  fz_document *doc = nullptr;
  int pages = 0;
};

void closePdf(OpenPdf *pdf) {
  fz_drop_document(pdf->ctx, pdf->doc);
  fz_drop_context(pdf->ctx);
  pdf->doc = nullptr;
  pdf->ctx = nullptr;
}

fz_document *openDocument(fz_context *ctx, const char *path) {
  fz_document *doc = nullptr;
  fz_var(doc);
  fz_try(ctx) doc = fz_open_document(ctx, path);
  fz_catch(ctx) {
    fprintf(stderr, "cannot open document\n");
    return nullptr;
  }
  return doc;
}

// 1 when the document is open for reading, 0 when the password was
// refused twice, -1 when checking it raised an error.
int checkPassword(fz_context *ctx, fz_document *doc, const char *password) {
  int ok = 1;
  fz_var(ok);
  fz_try(ctx) {
    if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, password))
      ok = fz_authenticate_password(ctx, doc, password) ? 1 : 0;
  }
  fz_catch(ctx) {
    fprintf(stderr, "cannot open password document\n");
    return -1;
  }
  return ok;
}

int countPages(fz_context *ctx, fz_document *doc) {
  int pages = -1;
  fz_var(pages);
  fz_try(ctx) pages = fz_count_pages(ctx, doc);
  fz_catch(ctx) return -1;
  return pages;
}

// Opens `path` (backslashes taken as separators) and counts its pages.
// False, with the context dropped, when any step fails.
bool openPdf(std::string &path, const std::string &password, OpenPdf *pdf) {
  std::replace(path.begin(), path.end(), '\\', '/');
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  if (!ctx) {
    fprintf(stderr, "cannot create mupdf context\n");
    return false;
  }
  fz_try(ctx) fz_register_document_handlers(ctx);
  fz_catch(ctx) fprintf(stderr, "cannot register document\n");

  pdf->ctx = ctx;
  pdf->doc = openDocument(ctx, path.c_str());
  if (pdf->doc) {
    // A refused password fails silently.
    if (checkPassword(ctx, pdf->doc, password.c_str()) != 1) {
      closePdf(pdf);
      return false;
    }
  }
  if (!pdf->doc) {
    closePdf(pdf);
    fprintf(stderr, "Error, pdf doc is null, %s\n", path.c_str());
    return false;
  }
  pdf->pages = countPages(ctx, pdf->doc);
  if (pdf->pages < 0) {
    closePdf(pdf);
    fprintf(stderr, "Error, pdf count wrong, %s\n", path.c_str());
    return false;
  }
  return true;
}

fz_page *loadPage(const OpenPdf &pdf, int page) {
  if (page < 1 || page > pdf.pages) return nullptr;
  fz_page *loaded = nullptr;
  fz_var(loaded);
  fz_try(pdf.ctx) loaded = fz_load_page(pdf.ctx, pdf.doc, page - 1);
  fz_catch(pdf.ctx) return nullptr;
  return loaded;
}

// Opens the document and loads page `page` (from 1); null, with everything
// closed, when either fails.
fz_page *openPage(std::string &path, int page, const std::string &password, OpenPdf *pdf) {
  if (!openPdf(path, password, pdf)) return nullptr;
  fz_page *loaded = loadPage(*pdf, page);
  if (!loaded) {
    closePdf(pdf);
    fprintf(stderr, "Error, pdf page (%d) is null\n", page);
  }
  return loaded;
}

// Scale by zoomPercent / 100 after turning by -rotation degrees: with 90
// the page's top edge becomes the left edge.
fz_matrix pageTransform(float zoomPercent, float rotation) {
  float scale = zoomPercent / 100.0f;
  return fz_pre_rotate(fz_scale(scale, scale), -rotation);
}

bool boundPage(fz_context *ctx, fz_page *page, fz_matrix ctm, fz_rect *rect) {
  fz_try(ctx) *rect = fz_transform_rect(fz_bound_page(ctx, page), ctm);
  fz_catch(ctx) return false;
  return true;
}

// A white RGB pixel map (no alpha) covering `bbox`, or null.
fz_pixmap *newWhitePixmap(fz_context *ctx, fz_irect bbox) {
  fz_pixmap *pixmap = nullptr;
  fz_var(pixmap);
  fz_try(ctx) {
    pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), bbox, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pixmap, 255);
  }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pixmap);
    return nullptr;
  }
  return pixmap;
}

// Runs the page's contents and annotations onto the pixel map.
bool drawPage(fz_context *ctx, fz_page *page, fz_matrix ctm, fz_pixmap *pixmap) {
  fz_device *device = nullptr;
  bool ok = true;
  fz_var(device);
  fz_try(ctx) {
    device = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_run_page(ctx, page, device, ctm, nullptr);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) fz_drop_device(ctx, device);
  fz_catch(ctx) ok = false;
  return ok;
}

}  // namespace

int countPdfDocPages(std::string path, const std::string &password) {
  OpenPdf pdf;
  if (!openPdf(path, password, &pdf)) return 0;
  int pages = pdf.pages;
  closePdf(&pdf);
  return pages;
}

bool getPdfDocPageBox(std::string path, int page, float zoomPercent, float rotation,
                      const std::string &password, PdfPageBox *box) {
  OpenPdf pdf;
  fz_page *loaded = openPage(path, page, password, &pdf);
  if (!loaded) return false;
  fz_rect rect;
  bool ok = boundPage(pdf.ctx, loaded, pageTransform(zoomPercent, rotation), &rect);
  fz_drop_page(pdf.ctx, loaded);
  closePdf(&pdf);
  if (!ok) {
    fprintf(stderr, "Error, pdf page (%d) has no bounds\n", page);
    return false;
  }
  *box = PdfPageBox{rect.x0, rect.y0, rect.x1, rect.y1};
  return true;
}

fz_pixmap *renderPdfDocPage(std::string path, int page, float zoomPercent, float rotation,
                            const std::string &password) {
  OpenPdf pdf;
  fz_page *loaded = openPage(path, page, password, &pdf);
  if (!loaded) return nullptr;
  fz_matrix ctm = pageTransform(zoomPercent, rotation);
  fz_rect rect;
  fz_pixmap *pixmap = nullptr;
  if (boundPage(pdf.ctx, loaded, ctm, &rect)) pixmap = newWhitePixmap(pdf.ctx, fz_round_rect(rect));
  if (pixmap && !drawPage(pdf.ctx, loaded, ctm, pixmap)) {
    fprintf(stderr, "Error, pdf page (%d) cannot be drawn\n", page);
    fz_drop_pixmap(pdf.ctx, pixmap);
    pixmap = nullptr;
  }
  if (pixmap) {
    // The pixel map outlives its context: it keeps only its samples.
    fz_drop_colorspace(pdf.ctx, pixmap->colorspace);
    pixmap->colorspace = nullptr;
  }
  fz_drop_page(pdf.ctx, loaded);
  closePdf(&pdf);
  return pixmap;
}

void dropPixmap(fz_pixmap *pixmap) {
  if (!pixmap) return;
  // Pixel maps come from contexts with the default allocator, so any such
  // context can free one once it holds nothing of its first context.
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) {
    fprintf(stderr, "cannot create mupdf context\n");
    return;
  }
  fz_drop_pixmap(ctx, pixmap);
  fz_drop_context(ctx);
}
