// Prints one document on a CUPS queue through the printing path a job
// takes (printDocumentFile) and
// prints the figures: seconds from the call until the queue accepted the
// job, peak resident memory of this process, bytes sent to cupsd.
//
//   bench_print pdf|image QUEUE FILE
//
// The file is copied first, since a printed document is deleted. The queue
// must be one of the CUPS server's (CUPS_SERVER).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "print/print.h"

int main(int argc, char **argv) {
  if (argc < 4 || (strcmp(argv[1], "pdf") != 0 && strcmp(argv[1], "image") != 0)) {
    fprintf(stderr, "usage: bench_print pdf|image QUEUE FILE\n");
    return 2;
  }
  bool image = strcmp(argv[1], "image") == 0;
  std::string queue = argv[2], source = argv[3];

  std::string copy = std::filesystem::temp_directory_path() /
                     ("bench-print-" + std::to_string(getpid()) +
                      std::filesystem::path(source).extension().string());
  std::error_code error;
  if (!std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing,
                                  error)) {
    fprintf(stderr, "bench_print: cannot copy %s: %s\n", source.c_str(), error.message().c_str());
    return 1;
  }
  ipp_t *attrs = ippNew();
  auto start = std::chrono::steady_clock::now();
  JobOutcome outcome = printDocumentFile(queue, copy, attrs, image);
  const bool printed = outcome.done;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ippDelete(attrs);
  unlink(copy.c_str());

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  printf("%-8s %-28s %8.3f s %8.1f MB peak RSS %12lld bytes sent (%d pages, CUPS job %d)\n",
         printed ? "halcyra" : "FAILED", std::filesystem::path(source).filename().c_str(), seconds,
         usage.ru_maxrss / 1024.0, static_cast<long long>(outcome.bytesSent), outcome.pages,
         outcome.cupsJobId);
  return printed ? 0 : 1;
}
