// The harness of the raster fuzz targets: the input is written as a received
// raster job's file and converted the whole way (page files, the image-to-PDF
// converter, the PDF), as the server converts a job on receipt.  Afterwards
// nothing but what the conversion was given or made may remain in the
// target's own folder.
//
// Included by exactly one source of each target.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

// A page may ask for a bitmap of up to 4 GB.  Larger than this, allocations
// fail and the page is refused, as when memory is short; a fuzzing process
// then stays within its memory limit.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace fuzz_raster {

inline char folderName[4096];

// A folder of our own for the raster file, its page files and the PDF;
// removed when the fuzzer exits (it is empty between inputs).
inline std::string workFolder() {
  const char *tmp = getenv("TMPDIR");
  snprintf(folderName, sizeof(folderName), "%s/fuzz-raster-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(folderName)) abort();
  atexit([] { rmdir(folderName); });
  return folderName;
}

// Writes the input as job.<extension> and hands it with the PDF's path to
// `convert`.
template <typename Convert>
int convertInput(const uint8_t *data, size_t size, const char *extension, Convert convert) {
  static const std::string folder = workFolder();
  const std::string raster = folder + "/job." + extension, pdf = folder + "/job.pdf";
  FILE *f = fopen(raster.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  convert(raster, pdf);
  unlink(raster.c_str());
  unlink(pdf.c_str());
  for (auto &entry : std::filesystem::directory_iterator(folder)) {
    fprintf(stderr, "left behind: %s\n", entry.path().c_str());
    abort();
  }
  return 0;
}

}  // namespace fuzz_raster
