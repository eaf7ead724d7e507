// libFuzzer target: a raster job from the network, converted the whole way
// (page files, the image-to-PDF converter, the PDF) as a received job is.
//
// Links halcyra_convert.  Run with -close_fd_mask=3: the conversion reports
// progress and failures on both output streams.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "convert/convert.h"

// A page may ask for a bitmap of up to 4 GB.  Larger than this, allocations
// fail and the page is refused, as when memory is short; a fuzzing process
// then stays within its memory limit.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace {

char folderName[4096];

// A folder of our own for the raster file, its page files and the PDF;
// removed when the fuzzer exits (it is empty between inputs).
std::string workFolder() {
  const char *tmp = getenv("TMPDIR");
  snprintf(folderName, sizeof(folderName), "%s/fuzz-urf-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(folderName)) abort();
  atexit([] { rmdir(folderName); });
  return folderName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string folder = workFolder();
  static const std::string raster = folder + "/job.urf", pdf = folder + "/job.pdf";

  FILE *f = fopen(raster.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  convertUrfToPdf(raster.c_str(), pdf.c_str(), 0, 0, nullptr, nullptr, nullptr, nullptr, 1);
  // Nothing but what the conversion was given or made may remain.
  unlink(raster.c_str());
  unlink(pdf.c_str());
  for (auto &entry : std::filesystem::directory_iterator(folder)) {
    fprintf(stderr, "left behind: %s\n", entry.path().c_str());
    abort();
  }
  return 0;
}
