// libFuzzer target: an Apple raster job from the network, converted the
// whole way as a received job is (fuzz/raster-input.h).
//
// Links halcyra_convert.  Run with -close_fd_mask=3: the conversion reports
// progress and failures on both output streams.
#include "convert/convert.h"
#include "fuzz/raster-input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz_raster::convertInput(data, size, "urf", [](const std::string &raster, const std::string &pdf) {
    convertUrfToPdf(raster.c_str(), pdf.c_str(), 0, 0, nullptr, nullptr, nullptr, nullptr, 1);
  });
}
