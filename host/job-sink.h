// HXJobSink: where the server hands every received job.  The sink queues
// the job in its printer's lane (host/job-queue.h), finds the printer it
// was sent to, carries it out by the printer's kind (print it on the
// printer's CUPS queue through print/, save it into a folder, open it on
// this computer, open it with a chosen program), then ends the IPP job
// with the outcome (completed, or aborted with the reason) and tells the
// host's listener what became of it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "host/host-listener.h"
#include "host/job-queue.h"
#include "host/printer-records.h"
#include "ippserver/ippserver.h"
#include "print/job-outcome.h"

// How a document is printed on a CUPS queue: printDocumentFile
// (print/print.h) unless a caller (a test) prints itself.
using HXPrintFn = std::function<JobOutcome(const std::string &queue, const std::string &path, ipp_t *attributes,
                                           bool image)>;

class HXIPPServer;

class HXJobSink {
 public:
  HXJobSink(HXIPPServer &server, HXPrintFn print);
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

  // Carries out one job (on a thread of the queue).
  void carryOut(job_record *job);
  // Carries out a document for a registered printer, by its kind; `done`
  // gets where Save in Folder put it.
  JobOutcome dispatchJob(const PrinterSetting &printer, const std::string &path, const std::string &format,
                         ipp_t *attrs, ProcessedJob *done);

 private:
  JobOutcome print(const PrinterSetting &printer, const std::string &path, const std::string &format,
                   ipp_t *attrs);
  static void notCarriedOut(job_record *job);

  HXIPPServer &server_;
  const HXPrintFn print_;
  // Last: it is destroyed first, while what its jobs use is still there.
  HXJobQueue queue_;
};
