// What carrying out a received job came to: the one result every printer
// kind gives (printing on a CUPS queue here in print/, the virtual
// printers in host/), with which the IPP job ends.
#pragma once

#include <cstdint>
#include <string>

struct JobOutcome {
  bool done = false;
  // Why it was not done, in a sentence the client shows (job-state-message).
  std::string message;
  // A job-state-reasons keyword that says more than "aborted-by-system"
  // (such as "document-format-error"); empty when there is none.
  std::string reason;
  // What went to a CUPS queue when the job was printed there; 0 otherwise.
  int cupsJobId = 0;
  int pages = 0;
  int64_t bytesSent = 0;

  static JobOutcome success() { return JobOutcome{true, "", "", 0, 0, 0}; }
  static JobOutcome failure(const std::string &message, const std::string &reason = "") {
    return JobOutcome{false, message, reason, 0, 0, 0};
  }
  bool documentError() const { return reason == "document-format-error"; }
};
