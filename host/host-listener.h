// HXHostListener: how the printer host tells its owner (the desktop
// window's session, or the headless program) what happens.  Work never
// goes up this way: the host carries out every job itself; only events
// come back.  Calls come from the server's thread, the connection threads
// and the job threads; an owner with a thread of its own hands them on.
#pragma once

#include <string>

// What the host reports about a job it has carried out (or failed to).
struct ProcessedJob {
  std::string documentPath;   // the job's document file in the work folder
  std::string printerName;    // the job's printer
  std::string format;         // the document format
  int copies = 0;             // the job's "copies", 0 when absent
  std::string sides;          // the job's "sides" keyword, empty when absent
  // Where a save-in-folder printer put the document, when it did.  A copy
  // never overwrites a file, so its name may differ from the document's.
  std::string savedCopyPath;
  // Why the job was not carried out, in a sentence for the user (the
  // outcome's message); empty for a job carried out.
  std::string failureMessage;
};

enum class HXServerState {
  Running,        // the server started and listens
  StopRequested,  // a start found the server running and stopped it
  FailedToStart,  // the server could not be made (the port is taken, ...)
};

class HXHostListener {
 public:
  virtual ~HXHostListener() = default;
  // A client began to send a job; a job's document has arrived; a job was
  // aborted while it was received.
  virtual void jobIncoming() {}
  virtual void jobReceived() {}
  virtual void jobAborted() {}
  // A job has been carried out (`ok`) or not; its IPP job has ended with
  // that outcome already.
  virtual void jobProcessed(const ProcessedJob & /*job*/, bool /*ok*/) {}
  // A client asked a printer to make itself known (Identify-Printer):
  // `who` (its user, else its address) is looking for `printer`.
  virtual void printerLookedFor(const std::string & /*who*/, const std::string & /*printer*/) {}
  virtual void serverState(HXServerState /*state*/) {}
  // A stop has begun (after FailedToStart, too); the server has ended.
  virtual void serverStopping() {}
  virtual void serverStopped() {}
};
