// The image-to-PDF converter: options, page size, pages, the PDF file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "convert/convert.h"
#include "convert/jpeg2pdf.h"

namespace {

// The path is converted before the stat. When the conversion fails no system call has set errno,
// so EILSEQ is put there for the perror in the callers, which would otherwise print the text of
// some earlier error.
bool fileSize(const std::string &path, uint64_t *size) {
  std::string native;
  if (!utf8_to_wide(path.c_str(), &native)) {
    errno = EILSEQ;
    return false;
  }
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// The page that every image fits: upright for automatic orientation, the
// largest short side by the largest long side.
bool sizeFromImages(const Jpeg2PdfPages &pages, Jpeg2PdfOptions *o) {
  // With automatic orientation each image is turned upright before it is compared. Images of 4 x 6
  // and 8 x 5 give a width of max(4, 5) = 5 and a height of max(6, 8) = 8. With a fixed
  // orientation the sides are compared as they are, and the same images give 8 x 6.
  double pageW = 0, pageH = 0;
  for (int i = 0; i < pages.count; i++) {
    double w, h;
    if (!pages.measure(i, &w, &h)) {
      fputs("Find Maximum Dimensions error.\n", stderr);
      return false;
    }
    if (o->orientation != PDF_ORIENT_AUTO) {
      pageW = std::max(pageW, w);
      pageH = std::max(pageH, h);
    } else {
      pageW = std::max(pageW, std::min(w, h));
      pageH = std::max(pageH, std::max(w, h));
    }
  }
  // The options change only after every image was measured, so a failed measurement leaves the
  // page size as it was.
  o->pageWidth = pageW;
  o->pageHeight = pageH;
  printf("Selected paper size: %.2f x %.2f \" or %.2f x %.2f cm.\n", pageW, pageH, pageW * 2.54,
         pageH * 2.54);
  return true;
}

// Local time as YYYY-MM-DDThh:mm:ss+hh:mm.  Without a usable local time
// the time is given in UTC; the process environment is left alone, since
// other threads may be reading it.
bool isoDateNow(char *out, size_t size) {
  time_t now = time(nullptr);
  struct tm tm;
  // A count of 0 stands both for a missing local time and for a failed strftime, so the next line
  // handles both with UTC.
  size_t n = localtime_r(&now, &tm) ? strftime(out, size, "%Y-%m-%dT%H:%M:%S%z", &tm) : 0;
  if (n == 0 && gmtime_r(&now, &tm)) n = strftime(out, size, "%Y-%m-%dT%H:%M:%S+0000", &tm);
  if (n == 0) {
    fputs("strftime failed", stderr);
    return false;
  }
  // strftime writes the offset without a colon: "2024-01-02T03:04:05+0100" has 24 characters, with
  // the sign at 19 and the minutes at 22 and 23. The terminator and the minutes move up one place,
  // last character first so that none is overwritten, and the colon goes to 22. If %z yields
  // nothing the text has 19 characters and stays unchanged.
  if (n == 24 && (out[19] == '+' || out[19] == '-') && size > 25) {
    out[25] = '\0';
    out[24] = out[23];
    out[23] = out[22];
    out[22] = ':';
  }
  return true;
}

// A null pointer means that the job cannot be cancelled. The flag may be set by another thread,
// hence the atomic load; relaxed order is enough because no other data is read on the strength of
// it.
bool cancelled(const int *cancel) { return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED); }

// The flag is looked at before each page, so a page already begun is completed first. On false the
// writer still belongs to the caller, which has to release it.
bool addPages(const Jpeg2PdfPages &pages, const Jpeg2PdfOptions &o, PdfImageWriter *writer,
              const int *cancel) {
  for (int i = 0; i < pages.count; i++) {
    if (cancelled(cancel)) {
      fprintf(stderr, "Error, We need cancel (%d / %d)....\n", i, pages.count);
      return false;
    }
    if (!pages.add(i, o, writer)) return false;
  }
  return true;
}

// Image files as the converter's pages.
Jpeg2PdfPages filePages(const std::vector<std::string> &files) {
  // Both callbacks hold a reference to the vector, not a copy, so the vector must outlive the
  // returned pages. Each callback asks for the file size itself, because measure runs only when
  // the page size comes from the images.
  Jpeg2PdfPages pages;
  pages.count = static_cast<int>(files.size());
  pages.measure = [&files](int i, double *w, double *h) {
    uint64_t size;
    if (!fileSize(files[i], &size)) {
      perror("stat");
      return false;
    }
    if (getImageDimension(files[i].c_str(), size, w, h) != 0) {
      perror("getImageDimension");
      return false;
    }
    return true;
  };
  pages.add = [&files](int i, const Jpeg2PdfOptions &o, PdfImageWriter *writer) {
    uint64_t size;
    if (!fileSize(files[i], &size)) {
      perror("stat");
      return false;
    }
    if (insertImageFile(files[i].c_str(), size, writer, o.orientation, o.scaling, o.cropHeight,
                        o.cropWidth) != 0) {
      fprintf(stderr, "Insert JPEG %d / %d error.\n", i, static_cast<int>(files.size()));
      return false;
    }
    return true;
  };
  return pages;
}

// Writes the finished document; a file that cannot be written whole is
// removed, so no damaged PDF is taken for a good one.
bool writeDocument(const std::string &path, PdfImageWriter *writer, uint64_t size) {
  // Takes over the writer: pdfWriterOutput frees it on each path, so the caller must not use it
  // afterwards. A path that cannot be converted leaves f null and ends in the same message as a
  // failed open.
  std::string native;
  FILE *f = nullptr;
  if (utf8_to_wide(path.c_str(), &native)) {
    unlink(native.c_str());
    f = fopen(native.c_str(), "wb");
  }
  if (!f) {
    fprintf(stderr, "Can't open file '%s'. Aborted.\n", path.c_str());
    // A null file makes pdfWriterOutput release the writer without writing.
    pdfWriterOutput(writer, nullptr);
    return false;
  }
  printf("Writing file '%s' (%" PRIu64 " bytes) ...\n", path.c_str(), size);
  pdfWriterOutput(writer, f);
  // Write errors are gathered from the stream, since the result of pdfWriterOutput does not tell
  // of them. The calls stand to the left of "&& ok" so that fflush and fclose run even after an
  // earlier failure; buffered data may fail only there.
  bool ok = !ferror(f);
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "Can't write file '%s'. Aborted.\n", path.c_str());
    unlink(native.c_str());
    return false;
  }
  printf("Done.\n");
  return true;
}

// Runs the whole job in a fixed order: defaults, options, page size, date, writer, pages, closing
// objects, file. The author is set before parsing so that an option can replace it. Page size and
// date are settled before the writer exists, so their failures have nothing to release; after
// that, each error return hands the writer to pdfWriterOutput.
int convert(int argc, const char *const argv[], const Jpeg2PdfPages &pages, const int *cancel) {
  Jpeg2PdfOptions o;
  o.author = defaultAuthor();
  parseJpeg2PdfOptions(argc, argv, &o);

  if (o.autoSize && !sizeFromImages(pages, &o)) return 1;
  char date[64];
  if (!isoDateNow(date, sizeof(date))) return 1;

  PdfImageWriter *writer = pdfWriterCreate(o.pageWidth, o.pageHeight, o.margin);
  if (!writer) {
    fputs("Memory allocation error.\n", stderr);
    return 1;
  }
  if (!addPages(pages, o, writer, cancel)) {
    pdfWriterOutput(writer, nullptr);
    return 1;
  }
  uint64_t size = pdfWriterFinish(writer, date, o.title.c_str(), o.author.c_str(),
                                  o.keywords.c_str(), o.subject.c_str(), o.creator.c_str());
  // A size of 0 is the failure signal of pdfWriterFinish; the writer still exists then and has to
  // be released.
  if (size == 0) {
    fputs("Can't finish the PDF document.\n", stderr);
    pdfWriterOutput(writer, nullptr);
    return 1;
  }
  printf("Output the PDF Data Buffer to file ...\n");
  return writeDocument(o.output, writer, size) ? 0 : 1;
}

}  // namespace

// Turns a failed allocation into the return value 1, so that bad_alloc does not reach the caller.
// Other exceptions pass through.
int jpeg2pdfPages(int argc, const char *const argv[], const Jpeg2PdfPages &pages, const int *cancel) {
  try {
    return convert(argc, argv, pages, cancel);
  } catch (const std::bad_alloc &) {
    fputs("Memory allocation error.\n", stderr);
    return 1;
  }
}

int Jpeg2PDF(int argc, const char *const argv[], const char *const files[], int count,
             const int *cancel) {
  try {
    // A negative count is taken as no files. The vector lives until jpeg2pdfPages returns, which
    // the references held by the page callbacks need. Building it can itself run out of memory,
    // outside the try block of jpeg2pdfPages, hence the handler here.
    std::vector<std::string> inputs(files, files + (count > 0 ? count : 0));
    return jpeg2pdfPages(argc, argv, filePages(inputs), cancel);
  } catch (const std::bad_alloc &) {
    fputs("Memory allocation error.\n", stderr);
    return 1;
  }
}
