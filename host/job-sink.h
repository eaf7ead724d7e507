// HXJobSink: where the server hands every received job.  The sink queues
// the job in its printer's lane (host/job-queue.h), finds the printer it
// was sent to, carries it out by the printer's kind (print it on the
// printer's CUPS queue, save it into a folder, open it on this computer,
// open it with a chosen program), then ends the IPP job with the outcome
// (completed, or aborted with the reason) and tells the owner.
#pragma once

#include <chrono>
#include <string>

#include "host/job-queue.h"
#include "host/printer-records.h"
#include "ippserver/ippserver.h"

// What carrying out a job came to.
struct HXJobOutcome {
  bool done = false;
  // Why it was not done, in a sentence the client shows (job-state-message).
  std::string message;
  // A job-state-reasons keyword that says more than "aborted-by-system"
  // (such as "document-format-error"); empty when there is none.
  std::string reason;

  static HXJobOutcome success() { return HXJobOutcome{true, "", ""}; }
  static HXJobOutcome failure(const std::string &message, const std::string &reason = "") {
    return HXJobOutcome{false, message, reason};
  }
};

class HXIPPServer;

class HXJobSink {
 public:
  explicit HXJobSink(HXIPPServer &server);
  ~HXJobSink();  // carries out the jobs still queued, and waits for them
  HXJobSink(const HXJobSink &) = delete;
  HXJobSink &operator=(const HXJobSink &) = delete;

  // A job whose document the server has received: queued in its printer's
  // lane (one printer's jobs one after another).  After stop() the job is
  // not carried out: it ends aborted.
  void take(job_record *job);
  // At Quit: queued jobs not started are not carried out (they end
  // aborted); the ones under way are waited for up to `wait`.  True when
  // none is left.
  bool stop(std::chrono::milliseconds wait);
  int threads() const { return queue_.threads(); }

  // Carries out one job (on a thread of the queue).
  void carryOut(job_record *job);
  // Carries out a document for a registered printer, by its kind.
  HXJobOutcome dispatchJob(const PrinterSetting &printer, const std::string &path, const std::string &format,
                           ipp_t *attrs);

  // On a job thread, inside onJobProcessed: where Save in Folder put the
  // document (never over another file, so the name may differ from the
  // document's); empty for other jobs.
  static std::string savedCopyPath();

 private:
  HXJobOutcome print(const PrinterSetting &printer, const std::string &path, const std::string &format,
                     ipp_t *attrs);
  static void notCarriedOut(job_record *job);

  HXIPPServer &server_;
  // Last: it is destroyed first, while what its jobs use is still there.
  HXJobQueue queue_;
};
