// libFuzzer target: a PWG raster job from the network, read with libcups's
// raster reader and converted the whole way as a received job is
// (fuzz/raster-input.h).
//
// Links halcyra_convert.  Run with -close_fd_mask=3, as fuzz_urf.
#include "convert/convert.h"
#include "fuzz/raster-input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz_raster::convertInput(data, size, "pwg", [](const std::string &raster, const std::string &pdf) {
    char why[512];
    convertPwgToPdf(raster.c_str(), pdf.c_str(), nullptr, why, sizeof(why));
  });
}
