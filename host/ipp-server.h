// HXIPPServer: the printer host's wrapper around the IPP server.  It keeps
// the server's settings and the printers registered with it, runs the
// server on the start thread, and hands every received job to its job sink
// (host/job-sink.h), which carries it out: one printer's jobs one after
// another, different printers' jobs side by side on a few threads.  What
// happens goes up to the owner through one HXHostListener.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "host/host-listener.h"
#include "host/job-sink.h"
#include "host/printer-records.h"
#include "ippserver/ippserver.h"
#include "print/print.h"

class HXIPPServer {
 public:
  // Jobs for the computer's printers are printed with `print`.
  explicit HXIPPServer(HXPrintFn print = printDocumentFile);
  ~HXIPPServer();  // carries out the jobs still queued, and waits for them
  HXIPPServer(const HXIPPServer &) = delete;
  HXIPPServer &operator=(const HXIPPServer &) = delete;

  // The listener told of jobs and of the server's state; null for none.
  // Set it before the server starts; it must outlive the server's threads.
  void setListener(HXHostListener *listener) { listener_ = listener; }
  HXHostListener *listener() const { return listener_.load(); }

  // Settings, kept for the next server; applied to a running one where
  // that is possible.
  void setWorkDirectory(const std::string &path);
  void setPrintFormats(const std::string &formats);
  void setServerPort(int port);
  // Whether the next server also speaks TLS on its port, with the
  // certificate kept (made when needed) in `certificateFolder`.
  void setEncryption(bool on, const std::string &certificateFolder);
  bool encryption() const;
  std::string workDirectory() const;
  int serverPort() const;

  // Start and stop.  startIPPServer returns only when the server it created
  // has ended (it runs on the start thread).
  void startIPPServer();
  void createIPPHost();
  void stopIPPServer();
  int withdrawRegisteredPrinters();
  bool isRunning() const { return running_.load(); }

  // Printers.
  int registerPrinter(const PrinterSetting &setting);
  int unregisterPrinter(const PrinterSetting &setting);
  std::vector<PrinterSetting> registeredPrinters() const;
  // Whether the printer registered under that name is announced now: the
  // server runs, has it, and its DNS-SD service is up (not while the
  // DNS-SD daemon is away, nor after a registration that failed again).
  bool isPublished(const std::string &name) const;
  // The registered printer of that name, ignoring case.
  bool findIPPPrinter(const std::string &name, PrinterSetting *found) const;

  // At Quit: received jobs not started yet are not carried out; the ones
  // under way are waited for up to `wait`.  True when none is left.
  bool stopJobs(std::chrono::milliseconds wait);

 private:
  int registerWithServer(const PrinterSetting &setting);  // lock_ held
  static void will_receive_job_callback(void *self, job_record *job);
  static void did_receive_job_callback(void *self, job_record *job);
  static void did_abort_job_callback(void *self, job_record *job);
  static void reloaded_server_callback(void *self, job_record *job);
  static void identify_printer_callback(void *self, const char *who, const char *printer);

  mutable std::mutex lock_;  // guards everything below but the flags
  std::vector<PrinterSetting> registered_;
  server_record *server_ = nullptr;
  std::string workDirectory_;
  std::string formats_ = "application/octet-stream,application/pdf,image/jpeg,image/png,image/urf,image/pwg-raster";
  int port_ = 8868;
  bool encryption_ = false;
  std::string certificateFolder_;

  std::atomic<int> running_{0};
  std::atomic<HXHostListener *> listener_{nullptr};

  // Last: it is destroyed first, while what its jobs use is still there.
  HXJobSink jobs_;
};

// The start thread's routine: waits (up to 99 s) for a previous server to
// end, then starts a new one; 1 when it ran, 0 after the wait timed out.
int RunThreadStartIPPServer(HXIPPServer *server);
