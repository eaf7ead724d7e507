/*
 * Turns byte counts and milliseconds into display strings through one bounded printf helper. The
 * downloaded and total sizes are two halves of one bracketed text, so a caller joins them in that
 * order. Nothing is kept between calls, and a divisor that can be zero is tested first, with a
 * placeholder text returned instead.
 */
#include "updater/progress-text.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;

__attribute__((format(printf, 1, 2))) std::string format(const char *pattern, ...) {
  char text[128];
  va_list args;
  va_start(args, pattern);
  vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

}  // namespace

std::string downloaded_size_text(int64_t downloaded) {
  return format("(%.2lfMB", static_cast<double>(downloaded) / kMegabyte);
}

std::string total_size_text(int64_t total) {
  if (total <= 0) return "/--MB)";
  return format("/%.2lfMB)", static_cast<double>(total) / kMegabyte);
}

std::string percent_text(int64_t downloaded, int64_t total) {
  if (total <= 0) return "--%";
  double share = (static_cast<double>(downloaded) / kMegabyte) / (static_cast<double>(total) / kMegabyte);
  return format("%d%%", static_cast<int>(share * 100));
}

std::string speed_text(int64_t bytes, int64_t ms) {
  if (ms <= 0) return "0KB/s";
  // Whole kilobytes, then per second.
  double rate = static_cast<double>(bytes / 1024) * 1000.0 / static_cast<double>(ms);
  // For 3,000,000 bytes in 1000 ms, 2929 whole kilobytes give a rate of 2929, shown as "2.86MB/s".
  if (rate < 1024) return format("%.2lfKB/s", rate);
  return format("%.2lfMB/s", rate / 1024);
}

std::string remaining_time_text(int64_t bytes, int64_t ms, int64_t total, int64_t downloaded) {
  // Integer division: 1500 bytes in 1000 ms count as 1 byte a millisecond, so 90,000 bytes left
  // show as "01 minutes 30 seconds".
  int64_t per_ms = ms > 0 ? bytes / ms : 0;
  if (per_ms <= 0 || total <= 0) return "-- --";
  int64_t left = total > downloaded ? total - downloaded : 0;
  int64_t seconds = left / per_ms / 1000;
  int64_t hours = seconds / 3600;
  if (hours > 240) return "-- --";
  int minutes = static_cast<int>(seconds % 3600 / 60);
  int secs = static_cast<int>(seconds % 60);
  if (hours >= 1) {
    // From 100 hours up h / 10 has two digits itself, so 240 prints as 24 and 0.
    int h = static_cast<int>(hours);
    return format("%d%d hours %d%d minutes %d%d seconds", h / 10, h % 10, minutes / 10, minutes % 10,
                  secs / 10, secs % 10);
  }
  if (seconds >= 60) return format("%d%d minutes %d%d seconds", minutes / 10, minutes % 10, secs / 10, secs % 10);
  if (seconds >= 1) return format("%d%d seconds", secs / 10, secs % 10);
  return "";
}
