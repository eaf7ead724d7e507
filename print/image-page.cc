// An image document: one page of the sheet's size holding the image once,
// turned, fitted into the printable area and centred. A JPEG goes in as it
// is (the same bytes, shown the way its Exif orientation says), once its
// header and data are found whole and within the loader's limits; any
// other image is decoded once by the image loader (transparency onto
// white) at no more pixels than the printable area holds at the print's
// resolution, and deflated with PNG row prediction.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/image/image-loader.h"
#include "print/print-document.h"

namespace {

using print_layout::Matrix;
using print_layout::Placement;
using print_layout::Sheet;
using print_layout::Turn;

bool isJpegFile(const std::string &path) {
  unsigned char head[3] = {0, 0, 0};
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  size_t got = fread(head, 1, sizeof head, file);
  fclose(file);
  return got == sizeof head && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// A decoded image deflated: rows filtered with PNG's Paeth or Up
// predictor, one channel when every pixel is grey.
struct DeflatedImage {
  int width = 0;
  int height = 0;
  bool grey = false;
  std::vector<uint8_t> data;
};

bool allGrey(const image_loader::Bitmap &bitmap) {
  for (int y = 0; y < bitmap.height; y++) {
    const uint8_t *row = bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.stride;
    for (int x = 0; x < bitmap.width; x++, row += 3) {
      if (row[0] != row[1] || row[1] != row[2]) return false;
    }
  }
  return true;
}

uint8_t paeth(int left, int up, int upLeft) {
  int p = left + up - upLeft;
  int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(pb <= pc ? up : upLeft);
}

// One row in samples (red, green, blue or grey), filtered with Paeth
// against the previous row.
void filterRow(const image_loader::Bitmap &bitmap, int y, bool grey, std::vector<uint8_t> *samples,
               std::vector<uint8_t> *previous, std::vector<uint8_t> *filtered) {
  const uint8_t *bgr = bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.stride;
  size_t n = grey ? 1 : 3;
  for (int x = 0; x < bitmap.width; x++, bgr += 3) {
    uint8_t *out = samples->data() + static_cast<size_t>(x) * n;
    if (grey) {
      out[0] = bgr[0];
    } else {
      out[0] = bgr[2];
      out[1] = bgr[1];
      out[2] = bgr[0];
    }
  }
  (*filtered)[0] = 4;  // Paeth
  for (size_t i = 0; i < samples->size(); i++) {
    int left = i >= n ? (*samples)[i - n] : 0;
    int upLeft = i >= n ? (*previous)[i - n] : 0;
    (*filtered)[i + 1] = static_cast<uint8_t>((*samples)[i] - paeth(left, (*previous)[i], upLeft));
  }
  samples->swap(*previous);
}

bool deflateImage(const image_loader::Bitmap &bitmap, DeflatedImage *image, std::string *error) {
  image->width = bitmap.width;
  image->height = bitmap.height;
  image->grey = allGrey(bitmap);
  size_t rowBytes = static_cast<size_t>(bitmap.width) * (image->grey ? 1 : 3);
  std::vector<uint8_t> samples(rowBytes), previous(rowBytes, 0), filtered(rowBytes + 1);
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
    *error = "cannot start deflating the image";
    return false;
  }
  uint8_t out[1 << 16];
  bool ok = true;
  for (int y = 0; ok && y <= bitmap.height; y++) {
    bool last = y == bitmap.height;
    if (!last) filterRow(bitmap, y, image->grey, &samples, &previous, &filtered);
    z.next_in = last ? nullptr : filtered.data();
    z.avail_in = last ? 0 : static_cast<uInt>(filtered.size());
    int result = Z_OK;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      image->data.insert(image->data.end(), out, out + (sizeof out - z.avail_out));
    } while (result == Z_OK && (z.avail_out == 0 || (last && result != Z_STREAM_END)));
    ok = result == Z_OK || result == Z_BUF_ERROR || result == Z_STREAM_END;
  }
  deflateEnd(&z);
  if (!ok) *error = "cannot deflate the image";
  return ok;
}

// The deflated image as an image object of the document.
pdf_obj *addDeflatedImage(fz_context *ctx, pdf_document *doc, const DeflatedImage &image) {
  pdf_obj *dict = pdf_new_dict(ctx, doc, 8);
  fz_buffer *data = nullptr;
  pdf_obj *ref = nullptr;
  fz_var(data);
  fz_try(ctx) {
    pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
    pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
    pdf_dict_put_int(ctx, dict, PDF_NAME(Width), image.width);
    pdf_dict_put_int(ctx, dict, PDF_NAME(Height), image.height);
    pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), image.grey ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB));
    pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
    pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    pdf_obj *parms = pdf_dict_put_dict(ctx, dict, PDF_NAME(DecodeParms), 4);
    pdf_dict_put_int(ctx, parms, PDF_NAME(Predictor), 15);
    pdf_dict_put_int(ctx, parms, PDF_NAME(Colors), image.grey ? 1 : 3);
    pdf_dict_put_int(ctx, parms, PDF_NAME(BitsPerComponent), 8);
    pdf_dict_put_int(ctx, parms, PDF_NAME(Columns), image.width);
    data = fz_new_buffer_from_copied_data(ctx, image.data.data(), image.data.size());
    ref = pdf_add_stream(ctx, doc, data, dict, 1);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, data);
    pdf_drop_obj(ctx, dict);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return ref;
}

// The image's unit square onto its box as seen (y down), with the JPEG
// orientation applied (MuPDF's codes: 1 to 4 turns a quarter
// counter-clockwise 0 to 3 times, 5 to 8 the same after a mirror).
Matrix imageToBox(int width, int height, int orientation, double *boxWidth, double *boxHeight) {
  double w = width, h = height;
  Matrix m{w, 0, 0, -h, 0, h};
  if (orientation >= 5 && orientation <= 8) m = print_layout::concat(m, Matrix{-1, 0, 0, 1, w, 0});
  int turns = orientation >= 1 && orientation <= 8 ? (orientation - 1) % 4 : 0;
  for (int i = 0; i < turns; i++) {
    m = print_layout::concat(m, print_layout::quarterTurn(w, h, Turn::counterClockwise));
    std::swap(w, h);
  }
  *boxWidth = w;
  *boxHeight = h;
  return m;
}

struct ImageSource {
  bool jpeg = false;
  const DeflatedImage *deflated = nullptr;
  const char *path = nullptr;
};

// The page holding the image, added to the document.
void addImagePage(fz_context *ctx, pdf_document *doc, const ImageSource &source, const Sheet &sheet) {
  fz_image *image = nullptr;
  pdf_obj *ref = nullptr, *resources = nullptr, *page = nullptr;
  fz_buffer *content = nullptr;
  fz_var(image);
  fz_var(ref);
  fz_var(resources);
  fz_var(page);
  fz_var(content);
  fz_try(ctx) {
    int width = 0, height = 0, orientation = 0;
    if (source.jpeg) {
      image = fz_new_image_from_file(ctx, source.path);
      width = image->w;
      height = image->h;
      orientation = fz_image_orientation(ctx, image);
      ref = pdf_add_image(ctx, doc, image);
    } else {
      width = source.deflated->width;
      height = source.deflated->height;
      ref = addDeflatedImage(ctx, doc, *source.deflated);
    }
    double boxWidth = 0, boxHeight = 0;
    Matrix toBox = imageToBox(width, height, orientation, &boxWidth, &boxHeight);
    log_printf(M_INF, "bmp(72dpi): %d, %d\n", static_cast<int>(boxWidth), static_cast<int>(boxHeight));
    Placement placement = print_layout::placeOnSheet(boxWidth, boxHeight, sheet, Turn::clockwise, true);
    if (placement.turned)
      log_printf(M_INF, "Need Auto Rotate, paper(%0.2f x %0.2f) != cPDFSize(%d, %d)\n", sheet.areaWidth(),
                 sheet.areaHeight(), static_cast<int>(boxHeight), static_cast<int>(boxWidth));
    fz_matrix m = fz_concat(fz_concat(toFz(toBox), toFz(placement.matrix)), sheetToPdf(sheet));

    resources = pdf_new_dict(ctx, doc, 1);
    pdf_obj *xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
    pdf_dict_puts(ctx, xobjects, "HXImage", ref);
    content = fz_new_buffer(ctx, 128);
    fz_append_printf(ctx, content, "q\n%g %g %g %g %g %g cm\n/HXImage Do\nQ\n", m.a, m.b, m.c, m.d, m.e, m.f);
    fz_rect paper = fz_make_rect(0, 0, static_cast<float>(sheet.width), static_cast<float>(sheet.height));
    page = pdf_add_page(ctx, doc, paper, 0, resources, content);
    pdf_insert_page(ctx, doc, -1, page);
  }
  fz_always(ctx) {
    fz_drop_image(ctx, image);
    pdf_drop_obj(ctx, ref);
    pdf_drop_obj(ctx, resources);
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, content);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// The pixels the printable area (the whole sheet when the margins leave
// nothing) holds at `dpi`.
image_loader::Fit fitFor(const Sheet &sheet, int dpi) {
  double width = sheet.areaWidth(), height = sheet.areaHeight();
  if (width <= 0 || height <= 0) {
    width = sheet.width;
    height = sheet.height;
  }
  return image_loader::Fit{width * dpi / 72.0, height * dpi / 72.0};
}

}  // namespace

pdf_document *imageDocument(fz_context *ctx, const std::string &path, const Sheet &sheet, int dpi,
                            image_loader::DecodeHold *hold, image_loader::Problem *problem, std::string *error) {
  ImageSource source;
  source.path = path.c_str();
  source.jpeg = isJpegFile(path);
  DeflatedImage deflated;
  *problem = image_loader::Problem::none;
  if (source.jpeg) {
    if (!image_loader::check_jpeg_file(path, problem, error)) return nullptr;
  } else {
    image_loader::Bitmap bitmap;
    image_loader::Fit fit = fitFor(sheet, dpi);
    if (!image_loader::load_fitted(path, fit, &bitmap, hold, problem, error)) return nullptr;
    log_printf(M_INF, "Image decoded at %d x %d for %0.0f x %0.0f pixels of paper (%d dpi)\n", bitmap.width,
               bitmap.height, fit.width, fit.height, dpi);
    bool deflatedOk = deflateImage(bitmap, &deflated, error);
    std::vector<uint8_t>().swap(bitmap.pixels);
    if (!deflatedOk) return nullptr;
    source.deflated = &deflated;
  }
  pdf_document *doc = nullptr;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    addImagePage(ctx, doc, source, sheet);
    // The page's stream has its own copy of the deflated image now; the
    // decode budget keeps that until the document is dropped.
    const int64_t kept = static_cast<int64_t>(deflated.data.size());
    std::vector<uint8_t>().swap(deflated.data);
    hold->shrink(kept);
  }
  fz_catch(ctx) {
    pdf_drop_document(ctx, doc);
    *error = fz_caught_message(ctx);
    return nullptr;
  }
  return doc;
}
