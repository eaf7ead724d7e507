// The path of a received job through the host: queued by printer, carried
// out by the printer's kind, ended with its outcome.
#include "host/job-sink.h"

#include <sys/stat.h>

#include "diagnostics/diagnostics.h"
#include "host/ipp-server.h"
#include "host/job-actions.h"
#include "platform/files/file-journal.h"

namespace {

bool file_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The record of the job the listener is told about.
ProcessedJob processed_job(job_record *job, const std::string &path, ipp_t *attrs) {
  ProcessedJob done;
  done.documentPath = path;
  done.printerName = job->printer->printer_name;
  done.format = job->format;
  if (ipp_attribute_t *copies = ippFindAttribute(attrs, "copies", IPP_TAG_INTEGER))
    done.copies = ippGetInteger(copies, 0);
  if (ipp_attribute_t *sides = ippFindAttribute(attrs, "sides", IPP_TAG_KEYWORD))
    done.sides = ippGetString(sides, 0, nullptr);
  return done;
}

}  // namespace

HXJobSink::HXJobSink(HXIPPServer &server, HXPrintFn print)
    : server_(server), print_(std::move(print)), queue_([this](job_record *job) { carryOut(job); }) {
  queue_.onDropped(notCarriedOut);
}

HXJobSink::~HXJobSink() = default;

void HXJobSink::notCarriedOut(job_record *job) {
  log_printf(M_INF, "Quit: the job %s for %s is not carried out\n", job->name.c_str(),
             job->printer ? job->printer->printer_name.c_str() : "");
  end_job(job, false, "Halcyra stopped before the job was carried out.", nullptr);
}

void HXJobSink::take(job_record *job) {
  // One lane per printer: the resource path tells printers apart.
  if (!queue_.add(job->printer->resource, job)) notCarriedOut(job);
}

bool HXJobSink::stop(std::chrono::milliseconds wait) { return queue_.stop(wait); }

void HXJobSink::carryOut(job_record *job) {
  const std::string name = job->printer->printer_name;
  log_printf(M_INF, "RunProcessJobThread\n");
  log_printf(M_INF, "Try to locate ipp printer1: %s\n", name.c_str());
  log_printf(M_INF, "Try to locate ipp printer2: %s\n", name.c_str());
  const std::string path = job_filename(job);
  ipp_t *attrs = job_attributes_copy(job);
  ProcessedJob done = processed_job(job, path, attrs);
  PrinterSetting printer;
  JobOutcome outcome;
  if (!server_.findIPPPrinter(name, &printer)) {
    log_printf(M_ERROR, "Error, can't locate ipp the printer: %s, so we can't process the job too.\n",
               name.c_str());
    log_printf(M_INF, "Process the ipp job, error, %s\n", path.c_str());
    outcome = JobOutcome::failure("The printer \"" + name + "\" is no longer shared.");
  } else {
    log_printf(M_INF, "Find ipp printer: %s\n", name.c_str());
    if (!file_exists(path)) outcome = JobOutcome::failure("The document is missing from the work folder.");
    else outcome = dispatchJob(printer, path, job->format, attrs, &done);
    log_printf(M_INF, outcome.done ? "Process the job, success, %s\n" : "Process the job, error, %s\n",
               path.c_str());
  }
  ippDelete(attrs);
  if (!outcome.done) done.failureMessage = outcome.message;
  // The client learns the outcome first (the printer is then free for its
  // next job), then the listener.
  end_job(job, outcome.done, outcome.message.c_str(), outcome.reason.empty() ? nullptr : outcome.reason.c_str());
  if (HXHostListener *listener = server_.listener()) listener->jobProcessed(done, outcome.done);
  // Carried out: the document has left the work folder, or is the one the
  // user opened.  Not carried out: the document stays for the job's record
  // (the user may open it from the job page) and goes with it.
  if (!outcome.done && file_exists(path)) file_journal_keep(path);
  else file_journal_settle(path);
}

JobOutcome HXJobSink::dispatchJob(const PrinterSetting &printer, const std::string &path,
                                  const std::string &format, ipp_t *attrs, ProcessedJob *done) {
  switch (printer.settings_kind) {
    case SaveInFolder:
      log_printf(M_INF, "Virtual Save-in-folder....\n");
      return saveInFolder(path, printer.settings_folder, &done->savedCopyPath);
    case OpenOnPc:
      log_printf(M_INF, "Virtual Open-on-pc....\n");
      return openOnPc(path);
    case OpenWithApp:
      log_printf(M_INF, "Virtual Open-with-app....\n");
      return openWithApp(printer.settings_folder, path);
    case WindowsPrinter:
      break;
  }
  return print(printer, path, format, attrs);
}

JobOutcome HXJobSink::print(const PrinterSetting &printer, const std::string &path, const std::string &format,
                            ipp_t *attrs) {
  log_printf(M_INF, "Send document to real printer....\n");
  const char *name = printer.settings_printerName.c_str();
  bool pdf = format == "application/pdf";
  log_printf(M_INF, pdf ? "Received a PDF file, Print to a PC printer: %s\n"
                        : "Received a Image file, Print to a PC printer: %s\n",
             name);
  if (!print_) {
    log_printf(M_ERROR, "No printing is set up for %s: the job is not printed\n", name);
    return JobOutcome::failure("Printing is not set up on this computer.");
  }
  if (printer.settings_queue.empty()) {
    log_printf(M_ERROR, "No CUPS queue is known for %s: the job is not printed\n", name);
    return JobOutcome::failure(std::string("No printer queue is known for \"") + name + "\".");
  }
  return print_(printer.settings_queue, path, attrs, !pdf);
}
