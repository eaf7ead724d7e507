// PDF pages placed on the sheet as transforms of their own content.
//
// Each page keeps its content stream and resources; the stream becomes a
// form object (its box the page's visible box) and the page gets the
// sheet's size and a new content that draws the form under the placement
// matrix, then the page's printable annotations. Nothing is rendered, so
// text stays text and images keep their own encoding. The MuPDF calls
// unwind with longjmp, so no object with a destructor lives inside them.
#include <cstdio>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "print/print-document.h"

namespace {

using print_layout::Placement;
using print_layout::Sheet;
using print_layout::Turn;

// Content streams already made into a form, by object number: a stream two
// pages share is copied for the second.
struct UsedStreams {
  char *seen;
  int size;
};

bool takeStream(UsedStreams *used, int num) {
  if (num <= 0 || num >= used->size || used->seen[num]) return false;
  used->seen[num] = 1;
  return true;
}

// Appends one decoded part of a page's content.
void appendPart(fz_context *ctx, fz_buffer *joined, pdf_obj *part) {
  if (!pdf_is_stream(ctx, part)) return;
  fz_buffer *data = pdf_load_stream(ctx, part);
  fz_try(ctx) {
    fz_append_buffer(ctx, joined, data);
    fz_append_byte(ctx, joined, '\n');
  }
  fz_always(ctx) fz_drop_buffer(ctx, data);
  fz_catch(ctx) fz_rethrow(ctx);
}

void appendParts(fz_context *ctx, fz_buffer *joined, pdf_obj *contents) {
  if (!pdf_is_array(ctx, contents)) {
    appendPart(ctx, joined, contents);
    return;
  }
  for (int i = 0, n = pdf_array_len(ctx, contents); i < n; i++)
    appendPart(ctx, joined, pdf_array_get(ctx, contents, i));
}

// The page's content as one stream of its own, decoded: the parts of a
// content array are joined.
fz_buffer *joinedContent(fz_context *ctx, pdf_obj *contents) {
  fz_buffer *joined = fz_new_buffer(ctx, 1024);
  fz_try(ctx) appendParts(ctx, joined, contents);
  fz_catch(ctx) {
    fz_drop_buffer(ctx, joined);
    fz_rethrow(ctx);
  }
  return joined;
}

// A new stream of content, deflated unless it is too small to gain from
// it (the document is written with streams as they are).
pdf_obj *addContentStream(fz_context *ctx, pdf_document *doc, fz_buffer *data) {
  constexpr size_t kWorthDeflating = 512;
  unsigned char *bytes = nullptr;
  if (fz_buffer_storage(ctx, data, &bytes) < kWorthDeflating) return pdf_add_stream(ctx, doc, data, nullptr, 0);
  size_t length = 0;
  unsigned char *deflated = fz_new_deflated_data_from_buffer(ctx, &length, data, FZ_DEFLATE_DEFAULT);
  fz_buffer *packed = fz_new_buffer_from_data(ctx, deflated, length);
  pdf_obj *dict = nullptr;
  pdf_obj *stream = nullptr;
  fz_var(dict);
  fz_try(ctx) {
    dict = pdf_new_dict(ctx, doc, 2);
    pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    stream = pdf_add_stream(ctx, doc, packed, dict, 1);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, dict);
    fz_drop_buffer(ctx, packed);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return stream;
}

// The page's content as a form object whose box is the page's visible box.
pdf_obj *contentForm(fz_context *ctx, pdf_document *doc, pdf_page *page, fz_rect box,
                     UsedStreams *used) {
  pdf_obj *contents = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
  pdf_obj *form = nullptr;
  fz_buffer *data = nullptr;
  fz_var(form);
  fz_var(data);
  fz_try(ctx) {
    if (pdf_is_stream(ctx, contents) && takeStream(used, pdf_to_num(ctx, contents))) {
      // The stream itself becomes the form: its data is not read.
      form = pdf_keep_obj(ctx, contents);
      pdf_dict_del(ctx, form, PDF_NAME(Matrix));
    } else {
      data = joinedContent(ctx, contents);
      form = addContentStream(ctx, doc, data);
    }
    pdf_dict_put(ctx, form, PDF_NAME(Type), PDF_NAME(XObject));
    pdf_dict_put(ctx, form, PDF_NAME(Subtype), PDF_NAME(Form));
    pdf_dict_put_rect(ctx, form, PDF_NAME(BBox), box);
    pdf_obj *resources = pdf_page_resources(ctx, page);
    if (resources != nullptr) pdf_dict_put(ctx, form, PDF_NAME(Resources), resources);
    else pdf_dict_put_dict(ctx, form, PDF_NAME(Resources), 0);
    if (pdf_obj *group = pdf_page_group(ctx, page)) pdf_dict_put(ctx, form, PDF_NAME(Group), group);
  }
  fz_always(ctx) fz_drop_buffer(ctx, data);
  fz_catch(ctx) {
    pdf_drop_obj(ctx, form);
    fz_rethrow(ctx);
  }
  return form;
}

void appendMatrix(fz_context *ctx, fz_buffer *out, fz_matrix m) {
  fz_append_printf(ctx, out, "%g %g %g %g %g %g cm\n", m.a, m.b, m.c, m.d, m.e, m.f);
}

// Draws an annotation's appearance, in page space, when it is to be
// printed.
void appendAnnotation(fz_context *ctx, pdf_annot *annot, pdf_obj *xobjects, fz_buffer *out, int *count) {
  int flags = pdf_annot_flags(ctx, annot);
  if (!(flags & PDF_ANNOT_IS_PRINT) || (flags & PDF_ANNOT_IS_HIDDEN)) return;
  pdf_obj *appearance = pdf_annot_ap(ctx, annot);
  if (!pdf_is_stream(ctx, appearance)) return;
  char name[32];
  snprintf(name, sizeof name, "HXAnnot%d", ++*count);
  pdf_dict_puts(ctx, xobjects, name, appearance);
  fz_append_string(ctx, out, "q\n");
  appendMatrix(ctx, out, pdf_annot_transform(ctx, annot));
  fz_append_printf(ctx, out, "/%s Do\nQ\n", name);
}

// The new content of a placed page: the form under the placement matrix,
// clipped to the page's visible box, with the annotations above it.
void appendPage(fz_context *ctx, pdf_page *page, fz_matrix placement, fz_rect box, pdf_obj *xobjects,
                fz_buffer *out) {
  fz_append_string(ctx, out, "q\n");
  appendMatrix(ctx, out, placement);
  fz_append_printf(ctx, out, "%g %g %g %g re W n\n/HXPage Do\n", box.x0, box.y0, box.x1 - box.x0,
                   box.y1 - box.y0);
  int count = 0;
  for (pdf_annot *annot = pdf_first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot))
    appendAnnotation(ctx, annot, xobjects, out, &count);
  for (pdf_annot *widget = pdf_first_widget(ctx, page); widget; widget = pdf_next_widget(ctx, widget))
    appendAnnotation(ctx, widget, xobjects, out, &count);
  fz_append_string(ctx, out, "Q\n");
}

// The page becomes a sheet: its size, no turn, no boxes of its own, and the
// annotations now drawn in its content.
void makeSheet(fz_context *ctx, pdf_document *doc, pdf_obj *page, const Sheet &sheet, pdf_obj *resources,
               fz_buffer *content) {
  fz_rect paper = fz_make_rect(0, 0, static_cast<float>(sheet.width), static_cast<float>(sheet.height));
  pdf_dict_put_rect(ctx, page, PDF_NAME(MediaBox), paper);
  // What the page would inherit is overridden; what it lacks, it lacks.
  if (pdf_dict_get_inheritable(ctx, page, PDF_NAME(CropBox)))
    pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox), paper);
  if (pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate))) pdf_dict_put_int(ctx, page, PDF_NAME(Rotate), 0);
  pdf_dict_del(ctx, page, PDF_NAME(TrimBox));
  pdf_dict_del(ctx, page, PDF_NAME(BleedBox));
  pdf_dict_del(ctx, page, PDF_NAME(ArtBox));
  pdf_dict_del(ctx, page, PDF_NAME(UserUnit));
  pdf_dict_del(ctx, page, PDF_NAME(Annots));
  pdf_dict_put(ctx, page, PDF_NAME(Resources), resources);
  pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), addContentStream(ctx, doc, content));
}

void logPlacement(int number, double width, double height, const Sheet &sheet, const Placement &p) {
  double areaWidth = sheet.areaWidth(), areaHeight = sheet.areaHeight();
  log_printf(M_INF, "PDF Page Size[Page_%d][72dpi]: %d x %d\n", number, static_cast<int>(width),
             static_cast<int>(height));
  if (p.turned)
    log_printf(M_INF, "Need +90 Rotation, Because real Paper size(%0.2f x %0.2f) != PDF Page Size(%d x %d) rotation\n",
               areaWidth, areaHeight, static_cast<int>(height), static_cast<int>(width));
  if (p.fitted)
    log_printf(M_INF, "Need Zoom PDF small(PDF page is bigger), paper(%0.2f x %0.2f) < cPDFSize(%d, %d)\n",
               areaWidth, areaHeight, static_cast<int>(p.turned ? height : width),
               static_cast<int>(p.turned ? width : height));
  log_printf(M_INF, "Page %d placed: scale %0.4f at (%0.2f, %0.2f)\n", number, p.scale, p.matrix.e, p.matrix.f);
}

void placePage(fz_context *ctx, pdf_document *doc, int index, const Sheet &sheet, UsedStreams *used) {
  pdf_page *page = pdf_load_page(ctx, doc, index);
  pdf_obj *form = nullptr;
  pdf_obj *resources = nullptr;
  fz_buffer *content = nullptr;
  fz_var(form);
  fz_var(resources);
  fz_var(content);
  fz_try(ctx) {
    // Annotations that lack an appearance get one, where MuPDF can make it.
    fz_try(ctx) pdf_update_page(ctx, page);
    fz_catch(ctx) fz_warn(ctx, "annotations of page %d keep their appearance", index + 1);
    fz_rect box;
    fz_matrix ctm;
    pdf_page_transform(ctx, page, &box, &ctm);
    fz_rect shown = fz_transform_rect(box, ctm);
    double width = shown.x1 - shown.x0, height = shown.y1 - shown.y0;
    Placement placement = print_layout::placeOnSheet(width, height, sheet, Turn::counterClockwise, false);
    logPlacement(index + 1, width, height, sheet, placement);
    fz_matrix m = fz_concat(ctm, fz_translate(-shown.x0, -shown.y0));
    m = fz_concat(fz_concat(m, toFz(placement.matrix)), sheetToPdf(sheet));

    form = contentForm(ctx, doc, page, box, used);
    resources = pdf_new_dict(ctx, doc, 1);
    pdf_obj *xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 4);
    pdf_dict_puts(ctx, xobjects, "HXPage", form);
    content = fz_new_buffer(ctx, 256);
    appendPage(ctx, page, m, box, xobjects, content);
    makeSheet(ctx, doc, page->obj, sheet, resources, content);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, content);
    pdf_drop_obj(ctx, resources);
    pdf_drop_obj(ctx, form);
    fz_drop_page(ctx, &page->super);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace

fz_matrix toFz(const print_layout::Matrix &m) {
  return fz_make_matrix(static_cast<float>(m.a), static_cast<float>(m.b), static_cast<float>(m.c),
                        static_cast<float>(m.d), static_cast<float>(m.e), static_cast<float>(m.f));
}

fz_matrix sheetToPdf(const Sheet &sheet) {
  return fz_make_matrix(1, 0, 0, -1, 0, static_cast<float>(sheet.height));
}

bool placePdfPages(fz_context *ctx, pdf_document *doc, const Sheet &sheet, std::string *error) {
  // The count of objects needs no repair of the file, so it cannot fail.
  const int streams = pdf_xref_len(ctx, doc);
  std::vector<char> seen(static_cast<size_t>(streams) + 1, 0);
  UsedStreams used{seen.data(), streams};
  int index = 0;
  fz_var(index);
  fz_try(ctx) {
    int pages = pdf_count_pages(ctx, doc);
    for (index = 0; index < pages; index++) placePage(ctx, doc, index, sheet, &used);
    // Form fields are drawn into the pages now; no field is to be drawn again.
    pdf_dict_del(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(AcroForm));
  }
  fz_catch(ctx) {
    *error = "page " + std::to_string(index + 1) + ": " + fz_caught_message(ctx);
    return false;
  }
  return true;
}
