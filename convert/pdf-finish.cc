// The PDF writer: closing objects, cross-reference table and output.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "convert/convert.h"
#include "convert/pdf-text.h"
#include "convert/pdf-writer-private.h"

namespace {

// Formats into the stack buffer first. vsnprintf returns the full length without the terminator,
// so 511 characters still fit, while 512 take the second pass with a string of exact size. The
// argument list is started anew for that pass because the first one used it up. A format error
// appends nothing.
__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...) {
  char small[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(small, sizeof(small), format, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof(small)) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, format);
  vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  out.append(big.data(), static_cast<size_t>(n));
}

const char *orEmpty(const char *s) { return s ? s : ""; }

// Follows the page list, so the list order is the page order in the PDF. Nodes with page objects 3
// and 6 give "3 0 R 6 0 R", the last space being dropped.
std::string pageKids(const PdfImageWriter *w) {
  std::string kids;
  for (const PageNode *node = w->first; node; node = node->next)
    appendf(kids, "%d 0 R ", node->pageObject);
  if (!kids.empty()) kids.pop_back();
  return kids;
}

// Appends the metadata, information, catalog and page tree objects to closing. The first three
// take the numbers m, m + 1 and m + 2. Each offset is recorded just before its object is appended,
// as the bytes ahead of closing plus the length of closing so far; text added between the two
// steps would make the cross-reference table point to the wrong place.
void buildClosing(PdfImageWriter *w, const char *date, const char *title, const char *author,
                  const char *keywords, const char *subject, const char *creator) {
  std::string &c = w->closing;
  int m = w->nextObject;
  std::string producer = pdfProducerText();
  std::string xmp = xmpPacket(title, subject, creator, date, keywords, producer);

  w->offsets[m] = w->offset + c.size();
  appendf(c, "%d 0 obj\n<</Type/Metadata /Subtype/XML /Length %zu>>\nstream\n", m, xmp.size());
  c += xmp;
  c += "endstream\nendobj\n";

  w->offsets[m + 1] = w->offset + c.size();
  std::string pdfDate = pdfLiteralText(pdfDateFromIso(orEmpty(date)).c_str());
  appendf(c, "%d 0 obj\n<<\n/Title (%s)\n/Author (%s)\n/Keywords (%s)\n/Subject (%s)\n"
          "/Producer (%s)\n/Creator (%s)\n/CreationDate (D:%s)\n/ModDate (D:%s)\n>>\nendobj\n",
          m + 1, pdfLiteralText(title).c_str(), pdfLiteralText(author).c_str(),
          pdfLiteralText(keywords).c_str(), pdfLiteralText(subject).c_str(),
          pdfLiteralText(producer.c_str()).c_str(), pdfLiteralText(creator).c_str(),
          pdfDate.c_str(), pdfDate.c_str());

  w->offsets[m + 2] = w->offset + c.size();
  appendf(c, "%d 0 obj\n<</Type/Catalog /Pages 1 0 R /Metadata %d 0 R>>\nendobj\n", m + 2, m);

  // The page tree has the fixed number 1, which the catalog refers to, but it is written last. The
  // table finds objects by offset, so their order in the file is free.
  w->offsets[1] = w->offset + c.size();
  appendf(c, "1 0 obj\n<</Type/Pages /Kids [%s] /Count %u>>\nendobj\n", pageKids(w).c_str(),
          w->pageCount);
}

// Lists objects 0 to m + 2, so with m = 10 the table has 13 entries and /Size is 13. Each entry
// must be exactly 20 bytes, including the space before the newline, because readers compute an
// entry's position from its number. Entry 0 is the head of the free list.
void appendCrossReference(PdfImageWriter *w, uint64_t xrefOffset) {
  std::string &c = w->closing;
  int m = w->nextObject;
  appendf(c, "xref\n0 %d\n", m + 3);
  appendf(c, "%010d 65535 f \n", 0);
  for (int i = 1; i < m + 3; i++) appendf(c, "%010" PRIu64 " 00000 %c \n", w->offsets[i], 'n');
  appendf(c, "trailer\n<</Root %d 0 R /Info %d 0 R /Size %d>>\n", m + 2, m + 1, m + 3);
  appendf(c, "startxref\n%" PRIu64 "\n%%%%EOF\n", xrefOffset);
}

}  // namespace

uint64_t pdfWriterFinish(PdfImageWriter *writer, const char *date, const char *title,
                         const char *author, const char *keywords, const char *subject,
                         const char *creator) {
  if (!writer || writer->headerLength == 0) return 0;
  // A repeated call appends nothing and gives the first result again; an empty closing marks an
  // earlier failure.
  if (writer->finished) return writer->closing.empty() ? 0 : writer->offset + writer->closing.size();
  writer->finished = true;
  try {
    buildClosing(writer, date, title, author, keywords, subject, creator);
    // Taken before the table is appended, since startxref must name the table's first byte. The
    // objects all lie before this offset, so the one limit check covers their offsets too; a
    // number of more than ten digits would break the fixed entry length.
    uint64_t xrefOffset = writer->offset + writer->closing.size();
    if (xrefOffset > kPdfMaxOffset) {
      writer->closing.clear();
      return 0;
    }
    appendCrossReference(writer, xrefOffset);
  } catch (const std::bad_alloc &) {
    // Drops the partly built closing, so later calls also report 0.
    writer->closing.clear();
    return 0;
  }
  return writer->offset + writer->closing.size();
}

// Ends the writer's life whether or not a file is given. The parts go out in the order the
// recorded offsets assume: header, pages in list order, closing. The result 0 says only that a
// file was given; the caller must check the stream for write errors.
int pdfWriterOutput(PdfImageWriter *writer, FILE *file) {
  if (!writer) return 1;
  if (file) {
    fwrite(writer->header, 1, writer->headerLength, file);
    for (const PageNode *node = writer->first; node; node = node->next) {
      fwrite(node->head, 1, node->headLength, file);
      fwrite(node->image, 1, node->imageSize, file);
      fwrite(node->tail, 1, node->tailLength, file);
    }
    fwrite(writer->closing.data(), 1, writer->closing.size(), file);
  }
  // The pages go before the writer itself, which holds their list.
  pdfWriterFreePages(writer);
  free(writer->offsets);
  delete writer;
  return file ? 0 : 1;
}
