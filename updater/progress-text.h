// The texts a download shows while it runs: sizes, percentage, speed and
// remaining time.  Pure functions, so the window and the console show the
// same words.
#pragma once

#include <cstdint>
#include <string>

// "(12.34MB": the downloaded size.
std::string downloaded_size_text(int64_t downloaded);
// "/56.78MB)": the total size; "/--MB)" when the server gave no length.
std::string total_size_text(int64_t total);
// "42%": the downloaded share of the total, truncated; "--%" without a total.
std::string percent_text(int64_t downloaded, int64_t total);

// The rate of `bytes` received in `ms` milliseconds: "512.00KB/s" below
// 1024 KB/s, "2.00MB/s" from there on, "0KB/s" when no time has passed.
std::string speed_text(int64_t bytes, int64_t ms);

// The time left for `total - downloaded` bytes at the rate of `bytes` in
// `ms`: "01 minutes 15 seconds", "03 hours 00 minutes 05 seconds",
// "-- --" when the rate is below a byte a millisecond, the total unknown or
// the time beyond 240 hours, "" when nothing is left.
std::string remaining_time_text(int64_t bytes, int64_t ms, int64_t total, int64_t downloaded);
