// A test with a temporary folder and the process log written into it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/diagnostics.h"
#include "tests/support/test_util.h"

namespace testutil {

class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_close();
    log_set_path(dir_.file("test.log").c_str());
  }
  void TearDown() override { log_close(); }

  // What was logged since the last call.
  std::string log_text() {
    log_close();
    std::string text = read_file(dir_.file("test.log"));
    write_file(dir_.file("test.log"), "");
    return text;
  }

  TempDir dir_;
};

}  // namespace testutil
