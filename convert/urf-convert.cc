// A raster job into one PDF: page files beside the raster file, then the
// image-to-PDF converter over them.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "convert/convert.h"
#include "convert/page-file.h"
#include "convert/raster-job.h"

namespace {

// Page file names are made per conversion (process and a running number),
// so that raster jobs in one folder can be converted at the same time.
// The folder is taken literally: any percent sign in it is doubled.
std::string pageFileTemplate(const char *directory) {
  static std::atomic<unsigned> sequence{0};
  std::string tmpl;
  for (const char *p = directory; *p; p++) tmpl += *p == '%' ? "%%" : std::string(1, *p);
  char unique[64];
  snprintf(unique, sizeof(unique), ".Temp_Page_%ld-%u_%%04d.bmp", static_cast<long>(getpid()),
           sequence.fetch_add(1) + 1);
  return tmpl + unique;
}

void removePageFiles(const std::string &tmpl, unsigned count) {
  for (unsigned n = 1; n <= count; n++) removePageFile(pageFileName(tmpl.c_str(), n));
}

// After a failed or cancelled decoding: pages are written in order, so the
// files run from page 1 to the first missing one.
void removeLeftPageFiles(const std::string &tmpl) {
  for (unsigned n = 1; removePageFile(pageFileName(tmpl.c_str(), n)); n++) {
  }
}

bool removeFile(const char *path) {
  std::string native;
  return utf8_to_wide(path, &native) && unlink(native.c_str()) == 0;
}

int convert(const char *urfPath, const char *pdfPath, double pageWidth, double pageLength,
            const int *cancel, const char *title, const char *keywords, const char *author,
            int reverseOrder, const char *decoderName, const RasterPageDecoder &decode) {
  char directory[1024];
  if (urftobmp_get_directory(urfPath, directory, sizeof(directory)) != 0) return 1;
  printf("urftobmp_get_directory:%s\n", directory);
  std::string tmpl = pageFileTemplate(directory);

  int pages = decode(tmpl.c_str());
  printf("%s:%d\n", decoderName, pages);
  if (pages < 1) {
    fprintf(stderr, "%s, error\n", decoderName);
    removeLeftPageFiles(tmpl);
    return 1;
  }

  std::vector<std::string> names;
  for (int i = 0; i < pages; i++)
    names.push_back(pageFileName(tmpl.c_str(), static_cast<unsigned>(reverseOrder ? pages - i : i + 1)));
  std::vector<const char *> files;
  for (const std::string &name : names) files.push_back(name.c_str());

  int result = Jpeg2PDFURF(pdfPath, files.data(), pages, pageWidth, pageLength, cancel, title,
                           keywords, author);
  printf("Jpeg2PDFURF:%d\n", result);
  if (result != 0) {
    fputs("Jpeg2PDFURF, error\n", stderr);
    removePageFiles(tmpl, static_cast<unsigned>(pages));
    return 1;
  }
  removeFile(urfPath);
  removePageFiles(tmpl, static_cast<unsigned>(pages));
  return 0;
}

bool present(const char *text) { return text && *text; }

}  // namespace

int urftobmp_get_directory(const char *path, char *buffer, size_t size) {
  const char *slash = strrchr(path, '/');
  if (!slash) slash = strrchr(path, '\\');
  size_t length = slash ? static_cast<size_t>(slash - path) + 1 : 1;
  if (length >= size) {
    fputs("Directory buffer too small.\n", stderr);
    return 1;
  }
  memcpy(buffer, slash ? path : ".", length);
  buffer[length] = '\0';
  return 0;
}

int Jpeg2PDFURF(const char *pdfPath, const char *const files[], int count, double pageWidth,
                double pageLength, const int *cancel, const char *title, const char *keywords,
                const char *author) {
  char width[64], length[64];
  std::vector<const char *> argv;
  try {
    argv = {"Jpeg2PDF", "-o", pdfPath};
  if (pageWidth > 0 && pageLength > 0) {
    snprintf(width, sizeof(width), "%0.0f", pageWidth);
    snprintf(length, sizeof(length), "%0.0f", pageLength);
    argv.insert(argv.end(), {"-w", width, "-l", length});
  } else {
    argv.insert(argv.end(), {"-p", "auto"});
  }
  if (present(title)) argv.insert(argv.end(), {"-t", title});
  if (present(author)) argv.insert(argv.end(), {"-a", author});
  if (present(keywords)) argv.insert(argv.end(), {"-k", keywords});
  } catch (const std::bad_alloc &) {
    fputs("Memory allocation error.\n", stderr);
    return 1;
  }
  return Jpeg2PDF(static_cast<int>(argv.size()), argv.data(), files, count, cancel);
}

int rasterJobToPdf(const char *rasterPath, const char *pdfPath, double pageWidth, double pageLength,
                   const int *cancel, const char *title, const char *keywords, const char *author,
                   int reverseOrder, const char *decoderName, const RasterPageDecoder &decode) {
  if (!rasterPath || !pdfPath) return 1;
  try {
    return convert(rasterPath, pdfPath, pageWidth, pageLength, cancel, title, keywords, author,
                   reverseOrder, decoderName, decode);
  } catch (const std::bad_alloc &) {
    fputs("Memory allocation error.\n", stderr);
    return 1;
  }
}

int convertUrfToPdf(const char *urfPath, const char *pdfPath, double pageWidth,
                    double pageLength, const int *cancel, const char *title, const char *keywords,
                    const char *author, int reverseOrder) {
  return rasterJobToPdf(urfPath, pdfPath, pageWidth, pageLength, cancel, title, keywords, author,
                        reverseOrder, "urftobmp_main", [&](const char *tmpl) {
                          const char *argv[] = {"urftobmp", urfPath, tmpl};
                          return urftobmp_main(3, argv, cancel);
                        });
}
