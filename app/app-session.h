// HXAppSession: what the desktop window and `halcyra --headless` share of
// a running program: the settings, the job history and the printer host
// with their files; the log's first line and the DNS-SD service check;
// the host's events (a finished job goes into the history); the printer
// list filled at
// the first server start; the `halcyra printers` commands applied to the
// live host; and Quit's writing of the three files.
//
// The session tells its listener what happens.  Listener calls come from
// the server's and the job threads (and the control thread for
// printerListChanged); a window hands them on to its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/job-history.h"
#include "app/printers-command.h"
#include "app/settings-file.h"
#include "host/printer-host.h"
#include "platform/dnssd/dnssd-check.h"

class HXSessionListener {
 public:
  virtual ~HXSessionListener() = default;
  virtual void jobIncoming() {}
  virtual void jobReceived() {}
  virtual void jobAborted() {}
  // A job was carried out (ok) or not, and recorded in the history.
  virtual void jobProcessed(const ProcessedJob &, const JobRecord &, bool /*ok*/) {}
  // The record went first in the history and the `dropped` oldest went;
  // called under the history lock, so calls come in the history's order.
  virtual void jobRecorded(const JobRecord &, size_t /*dropped*/) {}
  // Someone is looking for a printer (Identify-Printer): "<who> is looking
  // for <printer>", which the server has logged already.
  virtual void printerLookedFor(const std::string & /*text*/) {}
  // The first fill of the printer list begins; `firstRun` when it adds the
  // computer's printers (which takes a moment), else it reads the file.
  virtual void printerListFilling(bool /*firstRun*/) {}
  // The server runs.  `filled`: this start loaded the printer list (the
  // first successful start); otherwise it registered the enabled printers
  // again, and `registered` says whether that worked.
  virtual void serverRunning(bool /*filled*/, bool /*registered*/) {}
  virtual void serverStopRequested() {}  // a start found the server running and stopped it
  virtual void serverFailedToStart() {}
  virtual void serverStopping() {}
  virtual void serverStopped() {}
  // A `halcyra printers` command changed the printer list.
  virtual void printerListChanged() {}
};

// The printer list's state: read at the first successful server start, or
// not (yet) when no start has succeeded.
enum class HXListState { Loading, Loaded, NotLoaded };

class HXAppSession : private HXHostListener {
 public:
  // The job history and the settings are written at most this often while
  // jobs are being recorded, however fast they come.
  static constexpr std::chrono::milliseconds kSaveInterval{250};
  // At Quit, a job being carried out gets this long to finish.
  static constexpr std::chrono::seconds kQuitJobWait{5};

  HXAppSession();
  // Stops the server and waits for its start threads (see shutDown).
  ~HXAppSession();
  HXAppSession(const HXAppSession &) = delete;
  HXAppSession &operator=(const HXAppSession &) = delete;

  // Starts the log beside the program afresh: "Hello, Halcyra!".  A
  // "HalcyraForWindows.log" of an earlier version is renamed to it first.
  static void startLog();
  // "Halcyra.log" beside the program.
  static std::string logFilePath();
  // The DNS-SD service check; a failure is logged with the line of the
  // step that failed.
  static dnssd_check_result checkDnssdService();

  // Reads the settings and the history, removes what a killed earlier run
  // left in the work folder, starts the journal of work files and sets the
  // save intervals.
  void loadFiles();
  // Hands the settings to the server and starts it on a start thread of
  // its own; the session then hears the host's events and tells `listener`.
  void startServer(HXSessionListener *listener);
  // Starts a server-start thread again (the switch, a restart).
  void startServerThread();

  HXSettingsFile &settings() { return settings_; }
  HXJobHistory &history() { return history_; }
  HXPrinterHost &host() { return host_; }
  HXListState listState();
  HXSessionListener *listener() const { return listener_.load(); }

  // A `halcyra printers` command from the control channel: waits for the
  // printer list of the first start, then applies it to the live host.
  CommandAnswer serveCommand(const std::vector<std::string> &request);

  // A change the window makes to the printer list: runs `change` on the
  // host with the other changes kept out (a command, the first fill).
  // False, without running it, while the list has not been loaded (the
  // loading would replace the change, and the file would be written with
  // the change alone) and once Quit has begun.
  bool changePrinterList(const std::function<void(HXPrinterHost &)> &change);

  // Quit: waits for a command or fill under way and keeps every later one
  // out, removes the instance socket (when given), stops carrying out jobs
  // and writes the printer list (only when it was loaded), the history and
  // the settings.
  void quit(const std::string &instanceSocket = "");

  // Stops the server and waits for every start thread to end (the job
  // threads are waited for by the host).  Listener calls stop here.
  void shutDown();

 private:
  // The host's events.
  void jobIncoming() override;
  void jobReceived() override;
  void jobAborted() override;
  void printerLookedFor(const std::string &who, const std::string &printer) override;
  void jobProcessed(const ProcessedJob &job, bool ok) override;
  void serverState(HXServerState state) override;
  void serverStopping() override;
  void serverStopped() override;
  void fillPrinterList();

  HXSettingsFile settings_;
  HXJobHistory history_;
  HXPrinterHost host_;
  std::atomic<HXSessionListener *> listener_{nullptr};
  bool firstRunPending_ = false;  // the first run could not list the computer's printers
  // Changes to the printer list are made one at a time: the first fill (on
  // the start thread), a command (on the control thread), Quit (which keeps
  // the lock to the end).
  std::mutex listLock_;
  std::condition_variable listReady_;  // listState_ left Loading
  HXListState listState_ = HXListState::Loading;
  std::unique_lock<std::mutex> quitGuard_;
  std::atomic<bool> quitting_{false};
  std::mutex threadsLock_;
  struct StartThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<StartThread> startThreads_;
  bool journalStarted_ = false;
};
