#include "app/app-session.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <optional>

#include "app/work-cleanup.h"
#include "diagnostics/diagnostics.h"
#include "host/printer-list-file.h"
#include "platform/config/config-file.h"
#include "platform/desktop/instance.h"
#include "platform/files/file-journal.h"
#include "platform/files/paths.h"

HXAppSession::HXAppSession() { host_.server().setListener(this); }

HXAppSession::~HXAppSession() { shutDown(); }

std::string HXAppSession::logFilePath() { return program_directory() + "Halcyra.log"; }

// Each start begins a new log; the previous run's is kept beside it as
// "Halcyra.log.1" (one generation), so that the run in which a problem
// happened can still be sent after a restart.  The log of a version that
// named it after Windows counts as the previous one.
void HXAppSession::startLog() {
  const std::string path = logFilePath();
  const std::string previous = path + ".1";
  log_close();  // a log written before goes on in a file of its own
  std::string kept;
  int keepError = 0;
  for (const std::string &earlier : {path, program_directory() + "HalcyraForWindows.log"}) {
    if (rename(earlier.c_str(), previous.c_str()) == 0) {
      kept = earlier;
      break;
    }
    if (errno != ENOENT) {
      keepError = errno;
      kept = earlier;
      break;
    }
  }
  // A log that could not be kept is written on (appended to), not lost.
  log_set_path(path.c_str());
  log_printf(M_INF, "Hello, Halcyra!\n");
  if (!kept.empty() && keepError == 0)
    log_printf(M_INF, "The previous log %s is kept as %s\n", kept.c_str(), previous.c_str());
  else if (!kept.empty())
    log_printf(M_ERROR, "Unable to keep the previous log %s as %s: %s\n", kept.c_str(), previous.c_str(),
               strerror(keepError));
}

dnssd_check_result HXAppSession::checkDnssdService() {
  // The bus's address is read here each time: the D-Bus library reads the
  // variable once per process, on its first connection to any bus.
  const char *address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  dnssd_check_result result = dnssd_service_check(address && *address ? address : nullptr);
  switch (result) {
    case DNSSD_SERVICE_OK:
      break;
    case DNSSD_NO_SERVICE_MANAGER:
      log_printf(M_ERROR, "Failed to connect to the system D-Bus!\n");
      break;
    case DNSSD_SERVICE_MISSING:
      log_printf(M_ERROR, "Avahi (avahi-daemon) was not found on the system bus!\n");
      break;
    default:
      log_printf(M_ERROR, "Avahi (avahi-daemon) could not be started!\n");
      break;
  }
  return result;
}

void HXAppSession::loadFiles() {
  settings_.fileSettingsReadFromDisk();
  history_.fileJobsReadFromDisk();
  HXSettings values = settings_.settings();
  // What a killed run left behind goes before this run makes files of its own.
  std::vector<std::string> kept;
  removeLeftoversOfEarlierRun(history_, workFilesJournalPath(), values.workFolder, configurationFilePath(""),
                              &kept);
  journalStarted_ = file_journal_start(workFilesJournalPath(), kept);
  history_.setSaveInterval(kSaveInterval);
  settings_.setSaveInterval(kSaveInterval);
}

void HXAppSession::startServer(HXSessionListener *listener) {
  listener_ = listener;
  HXSettings values = settings_.settings();
  HXIPPServer &server = host_.server();
  server.setServerPort(values.isDefaultPortNumber ? 8868 : values.portNumber);
  server.setWorkDirectory(values.workFolder);
  server.setPrintFormats(values.printFormats);
  server.setEncryption(values.isEncryptConnections != 0, certificateFolder(settings_.path()));
  startServerThread();
}

void HXAppSession::startServerThread() {
  std::lock_guard<std::mutex> guard(threadsLock_);
  HXIPPServer *server = &host_.server();
  auto done = std::make_shared<std::atomic<bool>>(false);
  startThreads_.push_back({std::thread([server, done] {
                             RunThreadStartIPPServer(server);
                             *done = true;
                           }),
                           done});
}

HXListState HXAppSession::listState() {
  std::lock_guard<std::mutex> lists(listLock_);
  return listState_;
}

void HXAppSession::jobIncoming() {
  if (auto *l = listener()) l->jobIncoming();
}

void HXAppSession::jobReceived() {
  if (auto *l = listener()) l->jobReceived();
}

void HXAppSession::jobAborted() {
  if (auto *l = listener()) l->jobAborted();
}

void HXAppSession::printerLookedFor(const std::string &who, const std::string &printer) {
  if (auto *l = listener()) l->printerLookedFor(who + " is looking for " + printer);
}

void HXAppSession::jobProcessed(const ProcessedJob &job, bool ok) {
  std::optional<PrinterItem> printer = host_.findPrinterItem(job.printerName);
  JobRecord record = history_.onJobProcessed(job, printer ? &*printer : nullptr, ok, &settings_,
                                             [this](const JobRecord &added, size_t dropped) {
                                               if (auto *l = listener()) l->jobRecorded(added, dropped);
                                             });
  if (auto *l = listener()) l->jobProcessed(job, record, ok);
}

void HXAppSession::serverStopping() {
  if (auto *l = listener()) l->serverStopping();
}

void HXAppSession::serverStopped() {
  if (auto *l = listener()) l->serverStopped();
}

// The first fill: every computer printer on the first run after
// installation, else the printer list file.  A printer list file that
// exists before the first run (written by `halcyra printers`, or kept from
// an earlier installation) is the user's and is read instead.
void HXAppSession::fillPrinterList() {
  HXSettings values = settings_.settings();
  bool firstRun = values.isAppInitializingAfterInstall && !configurationFileExists(printerListFilePath());
  if (auto *l = listener()) l->printerListFilling(firstRun);
  if (firstRun) {
    if (!host_.loadSystemPrinters()) {
      // Without CUPS there is nothing to add yet: the first run stays to
      // come, so the next start adds the computer's printers.
      log_printf(M_INF, "The computer's printers could not be listed; they are added at the next start\n");
      firstRunPending_ = true;
      return;
    }
    host_.addAllPCPrinters();
  } else {
    host_.readPrinterListFromDiskAndRegister();
  }
  if (values.isAppInitializingAfterInstall) {
    settings_.update([](HXSettings &s) { s.isAppInitializingAfterInstall = 0; });
    settings_.fileSettingsSaveToMain();
  }
}

void HXAppSession::serverState(HXServerState state) {
  if (state == HXServerState::Running) {
    bool filled = false, registered = true;
    {
      std::lock_guard<std::mutex> lists(listLock_);
      // The list is loaded by the first start that succeeds; later starts
      // register its enabled printers again.
      if (listState_ != HXListState::Loaded) {
        fillPrinterList();
        filled = true;
      } else {
        registered = host_.registerAllPrinters() != 0;
      }
      listState_ = HXListState::Loaded;
    }
    listReady_.notify_all();
    log_printf(M_INF, "Server running on port %d\n", host_.server().serverPort());
    if (auto *l = listener()) l->serverRunning(filled, registered);
    return;
  }
  if (state == HXServerState::FailedToStart) {
    std::lock_guard<std::mutex> lists(listLock_);
    if (listState_ == HXListState::Loading) listState_ = HXListState::NotLoaded;
  }
  listReady_.notify_all();
  if (auto *l = listener()) {
    if (state == HXServerState::StopRequested) l->serverStopRequested();
    else l->serverFailedToStart();
  }
}

CommandAnswer HXAppSession::serveCommand(const std::vector<std::string> &request) {
  if (request.empty() || request[0] != "printers") return {kInstanceBadRequest, "unknown request\n"};
  std::vector<std::string> args(request.begin() + 1, request.end());
  CommandAnswer answer;
  {
    std::unique_lock<std::mutex> lists(listLock_);
    if (!listReady_.wait_for(lists, std::chrono::seconds(30),
                             [this] { return listState_ != HXListState::Loading; }))
      return {1, "Halcyra is still starting (its server does not run yet); try again in a moment\n"};
    if (listState_ == HXListState::NotLoaded)
      return {1, "Halcyra runs, but its server failed to start (see " + logFilePath() +
                     "), so it has not loaded the printer list; stop it to change the list\n"};
    answer = apply_printers_command(host_, args);
  }
  if (answer.status == 0 && !args.empty() && args[0] != "list")
    if (auto *l = listener()) l->printerListChanged();
  return answer;
}

bool HXAppSession::changePrinterList(const std::function<void(HXPrinterHost &)> &change) {
  // Quit keeps the lock to the end, on the thread that asks here.
  if (quitting_) return false;
  std::lock_guard<std::mutex> lists(listLock_);
  if (listState_ != HXListState::Loaded) {
    log_printf(M_ERROR, "The printer list is not loaded; the change is not made\n");
    return false;
  }
  change(host_);
  return true;
}

void HXAppSession::quit(const std::string &instanceSocket) {
  quitting_ = true;
  // Waits for a command or the first fill under way; no other change
  // follows, and new commands find no socket.
  quitGuard_ = std::unique_lock<std::mutex>(listLock_);
  if (!instanceSocket.empty()) instance_unlink(instanceSocket);
  // Received jobs not started are not carried out (their documents go at
  // the next start); the ones under way get a moment to finish.
  host_.server().stopJobs(kQuitJobWait);
  history_.finishSaving();
  settings_.finishSaving();
  // A list that was never loaded is not written: that would empty the file.
  // Nor is the empty list of a first run that could not reach CUPS: its
  // absence makes the next start add the computer's printers.
  bool firstRunEmpty = firstRunPending_ && host_.printerItems().empty();
  if (firstRunEmpty)
    log_printf(M_INF, "The first run could not list the computer's printers; no printer list is written\n");
  else if (listState_ == HXListState::Loaded) host_.savePrinterListIntoDisk();
  else log_printf(M_INF, "The printer list was not loaded; %s stays as it is\n", printerListFilePath().c_str());
  history_.fileJobsSaveToDisk();
  settings_.fileSettingsSaveToMain();
  if (journalStarted_) file_journal_stop();
  journalStarted_ = false;
}

void HXAppSession::shutDown() {
  std::vector<StartThread> threads;
  {
    std::lock_guard<std::mutex> guard(threadsLock_);
    threads.swap(startThreads_);
  }
  // A start thread may still be waiting for the previous server to end
  // before it starts its own: whatever runs is stopped until every start
  // thread has ended.
  for (auto &start : threads) {
    while (!*start.done) {
      host_.server().stopIPPServer();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    start.thread.join();
  }
  listener_ = nullptr;
  host_.server().stopJobs(kQuitJobWait);
  if (journalStarted_) file_journal_stop();
  journalStarted_ = false;
}
