// Prints one document on a CUPS queue through the printing path a job
// takes (printPdfFile or printImageFile) and prints the figures: wall time,
// seconds per page and peak resident memory.
//
//   bench_print pdf|image QUEUE FILE [DPI]
//
// The file is copied first, since a printed document is deleted. The queue
// must be one of the CUPS server's (CUPS_SERVER); DPI (default 600) is the
// resolution the job asks for.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/printer-host.h"
#include "winprint/winprint.h"

int main(int argc, char **argv) {
  if (argc < 4 || (strcmp(argv[1], "pdf") != 0 && strcmp(argv[1], "image") != 0)) {
    fprintf(stderr, "usage: bench_print pdf|image QUEUE FILE [DPI]\n");
    return 2;
  }
  bool pdf = strcmp(argv[1], "pdf") == 0;
  std::string queue = argv[2], source = argv[3];
  int dpi = argc > 4 ? atoi(argv[4]) : 600;

  std::string copy = std::filesystem::temp_directory_path() /
                     ("bench-print-" + std::to_string(getpid()) +
                      std::filesystem::path(source).extension().string());
  std::error_code error;
  if (!std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing,
                                  error)) {
    fprintf(stderr, "bench_print: cannot copy %s: %s\n", source.c_str(), error.message().c_str());
    return 1;
  }
  HXPrinterHost host;
  host.loadSystemPrinters();
  if (host.addPCPrinter(queue).name.empty()) {
    fprintf(stderr, "bench_print: no CUPS queue %s\n", queue.c_str());
    return 1;
  }
  int pages = pdf ? countPdfDocPages(copy, "") : 1;

  ipp_t *attrs = ippNew();
  ippAddResolution(attrs, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, dpi, dpi);
  auto start = std::chrono::steady_clock::now();
  int printed = pdf ? printPdfFile(host, queue, copy, attrs) : printImageFile(host, queue, copy, attrs);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ippDelete(attrs);
  unlink(copy.c_str());

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  printf("%s: %s, %d page(s) at %d dpi: %.2f s, %.3f s/page, peak RSS %.1f MB\n",
         printed ? "printed" : "FAILED", source.c_str(), pages, dpi, seconds, seconds / pages,
         usage.ru_maxrss / 1024.0);
  return printed ? 0 : 1;
}
