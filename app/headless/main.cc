// halcyra --headless: the print server without its window.  It makes
// sure it is the only instance for its program folder, starts as the window
// would (log, DNS-SD check, settings, history, what a killed run left
// behind removed, printer host and server thread, the printer list),
// serves `halcyra printers` commands over its control channel, reports job
// events and server states on standard output and in the log, and on
// SIGINT or SIGTERM stops carrying out jobs, writes the printer list, the
// job history and the settings, then exits.
//
// `halcyra printers ...` is the other entry (printers-main.cc).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/headless/control.h"
#include "app/headless/printers-command.h"
#include "app/job-history.h"
#include "app/settings-file.h"
#include "app/work-cleanup.h"
#include "diagnostics/diagnostics.h"
#include "host/ipp-server.h"
#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "platform/config/config-file.h"
#include "platform/dnssd/dnssd-binding.h"
#include "platform/dnssd/dnssd-check.h"
#include "platform/files/file-journal.h"
#include "platform/files/paths.h"
#include "print/print.h"

namespace {

// The job history and the settings are written at most this often while
// jobs are being recorded, however fast they come.
constexpr std::chrono::milliseconds kSaveInterval{250};
// At Quit, a job being carried out gets this long to finish.
constexpr std::chrono::seconds kQuitJobWait{5};

// Where the printer list stands: read at the first server start, or never
// when that start failed.
enum class ListState { Loading, Loaded, NotLoaded };

struct Headless {
  HXSettingsFile settings;
  HXJobHistory history;
  HXPrinterHost host{this};
  bool firstStart = true;
  bool firstRunPending = false;  // the first run could not list the computer's printers
  // Changes to the printer list are made one at a time: the first fill (on
  // the server's start thread), a command (on the control thread), Quit
  // (on the main thread, which keeps it to the end).
  std::mutex listLock;
  std::condition_variable listReady;  // listState left Loading
  ListState listState = ListState::Loading;
};

// Standard output is a log of events for whoever runs the program.
void say(const std::string &line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

// The event is logged and printed.
void report(const char *line) {
  log_printf(M_INF, "%s\n", line);
  say(line);
}

int copies_of(ipp_t *attrs) {
  ipp_attribute_t *copies = ippFindAttribute(attrs, "copies", IPP_TAG_INTEGER);
  return copies ? ippGetInteger(copies, 0) : 0;
}

void on_job_processed(job_record *job, void *owner, int success) {
  auto *app = static_cast<Headless *>(owner);
  ProcessedJob done;
  done.documentPath = job_filename(job);
  done.printerName = job->printer->printer_name;
  done.format = job->format;
  ipp_t *attrs = job_attributes_copy(job);
  done.copies = copies_of(attrs);
  if (ipp_attribute_t *sides = ippFindAttribute(attrs, "sides", IPP_TAG_KEYWORD))
    done.sides = ippGetString(sides, 0, nullptr);
  ippDelete(attrs);
  done.savedCopyPath = HXIPPServer::savedCopyPath();
  std::optional<PrinterItem> printer = app->host.findPrinterItem(done.printerName);
  app->history.onJobProcessed(done, printer ? &*printer : nullptr, success != 0, &app->settings);
  say((success ? "job done: " : "job failed: ") + done.documentPath);
}

// Jobs for the computer's printers go to their CUPS queues; the document
// is deleted once it is with the queue and kept when printing failed.
HXJobOutcome print_on_queue(const char *queue, const char *path, ipp_t *attrs, bool image) {
  PrintOutcome printed;
  if (printDocumentFile(queue, path, attrs, image, &printed)) return HXJobOutcome::success();
  return HXJobOutcome::failure(printed.failure, printed.documentError ? "document-format-error" : "");
}

HXJobOutcome print_pdf(void *, const char *queue, const char *path, ipp_t *attrs) {
  return print_on_queue(queue, path, attrs, false);
}

HXJobOutcome print_image(void *, const char *queue, const char *path, ipp_t *attrs) {
  return print_on_queue(queue, path, attrs, true);
}

// The first start fills the printer list: every PC printer on the first
// run after installation, else the printer list file.  A printer list file
// that exists before the first run (written by `halcyra printers`, or kept
// from an earlier installation) is the user's and is read instead.
void fill_printer_list(Headless *app) {
  HXSettings values = app->settings.settings();
  if (values.isAppInitializingAfterInstall && !configurationFileExists(printerListFilePath())) {
    if (!app->host.loadSystemPrinters()) {
      // Without CUPS there is nothing to add yet: the first run stays to
      // come, so the next start adds the computer's printers.
      log_printf(M_INF, "The computer's printers could not be listed; they are added at the next start\n");
      app->firstRunPending = true;
      return;
    }
    app->host.addAllPCPrinters();
  } else {
    app->host.readPrinterListFromDiskAndRegister();
  }
  if (values.isAppInitializingAfterInstall) {
    app->settings.update([](HXSettings &s) { s.isAppInitializingAfterInstall = 0; });
    app->settings.fileSettingsSaveToMain();
  }
}

void on_server_state(void *owner, int state) {
  auto *app = static_cast<Headless *>(owner);
  if (state == 0) {
    {
      std::lock_guard<std::mutex> lists(app->listLock);
      if (app->firstStart) fill_printer_list(app);
      else app->host.registerAllPrinters();
      app->firstStart = false;
      app->listState = ListState::Loaded;
    }
    app->listReady.notify_all();
    say("server running on port " + std::to_string(app->host.server().serverPort()));
  } else {
    if (state == 2) {
      std::lock_guard<std::mutex> lists(app->listLock);
      if (app->listState == ListState::Loading) app->listState = ListState::NotLoaded;
    }
    app->listReady.notify_all();
    report(state == 1 ? "server stop requested" : "server failed to start");
  }
}

HXOwnerCallbacks owner_callbacks() {
  HXOwnerCallbacks cb;
  cb.onJobProcessed = on_job_processed;
  cb.onJobAborted = [](void *) { report("job aborted"); };
  cb.onJobIncoming = [](void *) { report("job incoming"); };
  cb.onJobReceived = [](void *) { report("job received"); };
  cb.printPdfFile = print_pdf;
  cb.printImageFile = print_image;
  cb.onServerState = on_server_state;
  cb.onServerStopping = [](void *) { report("server stopping"); };
  cb.onServerStopped = [](void *) { report("server stopped"); };
  return cb;
}

// The DNS-SD service check; false (after telling the user) when it failed.
bool dnssd_service_ready() {
  switch (dnssd_service_check()) {
    case DNSSD_SERVICE_OK:
      return true;
    case DNSSD_NO_SERVICE_MANAGER:
      log_printf(M_ERROR, "Failed to connect to SCManager!\n");
      fprintf(stderr, "halcyra: the system bus (D-Bus) cannot be reached, so Avahi cannot announce the printers.\n"
                      "Start it: sudo systemctl start dbus\n");
      return false;
    case DNSSD_SERVICE_MISSING:
      log_printf(M_ERROR, "Can not find bonjour service!\n");
      fprintf(stderr, "halcyra: Avahi (avahi-daemon), which announces the printers on the network, is not installed.\n"
                      "Install and start it: sudo apt install avahi-daemon && sudo systemctl start avahi-daemon\n");
      return false;
    default:
      log_printf(M_ERROR, "Can not start bonjour service!\n");
      fprintf(stderr, "halcyra: Avahi (avahi-daemon), which announces the printers on the network, is not running "
                      "and could not be started.\n"
                      "Start it: sudo systemctl start avahi-daemon (where systemd does not run: "
                      "sudo service avahi-daemon start)\n");
      return false;
  }
}

// A command sent by `halcyra printers` (control thread).  It waits for the
// printer list of the first start, then applies the change to the live
// host, which publishes or withdraws at once and writes the file.
CommandAnswer serve_command(Headless *app, const std::vector<std::string> &request) {
  if (request.empty() || request[0] != "printers") return {kInstanceBadRequest, "unknown request\n"};
  std::vector<std::string> args(request.begin() + 1, request.end());
  std::unique_lock<std::mutex> lists(app->listLock);
  if (!app->listReady.wait_for(lists, std::chrono::seconds(30),
                               [app] { return app->listState != ListState::Loading; }))
    return {1, "Halcyra is still starting (its server does not run yet); try again in a moment\n"};
  if (app->listState == ListState::NotLoaded)
    return {1, "Halcyra runs, but its server failed to start (see " + program_directory() +
                   "HalcyraForWindows.log), so it has not loaded the printer list; stop it to change the list\n"};
  return apply_printers_command(app->host, args);
}

void start_log() {
  std::string path = program_directory() + "HalcyraForWindows.log";
  unlink(path.c_str());
  log_set_path(path.c_str());
  log_printf(M_INF, "Hello, Halcyra!\n");
  log_printf(M_INF, "App Version: Halcyra %s\n", HALCYRA_VERSION);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "printers") return printers_main(args);
  bool headless = false;
  for (const auto &arg : args) headless = headless || arg == "--headless";
  if (!headless) {
    fprintf(stderr, "%s(the desktop window is not part of this build yet)\n", kUsage);
    return 2;
  }
  install_crash_handler(program_directory().c_str(), "Halcyra", 0);
  // One instance per program folder; a second one leaves the first's log alone.
  InstanceChannel channel;
  std::string why;
  if (claim_instance(&channel, &why) != INSTANCE_CLAIMED) {
    fprintf(stderr, "halcyra: %s\n", why.c_str());
    return 1;
  }
  dnssd_binding_load(nullptr);
  start_log();
  if (!dnssd_service_ready()) {
    instance_unlink(channel.paths.socket_file);
    return 2;
  }

  // SIGINT and SIGTERM are taken by this thread alone, with sigwait.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  auto *app = new Headless;  // lives until the process ends, as its threads do
  app->settings.fileSettingsReadFromDisk();
  app->history.fileJobsReadFromDisk();
  HXSettings values = app->settings.settings();
  // What a killed run left behind goes before this run makes files of its own.
  removeLeftoversOfEarlierRun(app->history, workFilesJournalPath(), values.workFolder, configurationFilePath(""));
  file_journal_start(workFilesJournalPath());
  app->history.setSaveInterval(kSaveInterval);
  app->settings.setSaveInterval(kSaveInterval);
  HXIPPServer &server = app->host.server();
  server.setServerPort(values.isDefaultPortNumber ? 8868 : values.portNumber);
  server.setWorkDirectory(values.workFolder);
  server.setPrintFormats(values.printFormats);
  server.setOwner(app, owner_callbacks());
  start_control_thread(channel, [app](const std::vector<std::string> &request) { return serve_command(app, request); });
  std::thread([&server] { RunThreadStartIPPServer(&server); }).detach();

  int signal_number = 0;
  sigwait(&quit, &signal_number);
  log_printf(M_INF, "Quit (signal %d)\n", signal_number);
  // Waits for a command or the first fill under way; no other change
  // follows, and new commands find no socket.
  std::unique_lock<std::mutex> lists(app->listLock);
  instance_unlink(channel.paths.socket_file);
  // Received jobs not started are not carried out (their documents go at
  // the next start); the ones under way get a moment to finish.
  server.stopJobs(kQuitJobWait);
  app->history.finishSaving();
  app->settings.finishSaving();
  // A list that was never loaded is not written: that would empty the file.
  // Nor is the empty list of a first run that could not reach CUPS: its
  // absence makes the next start add the computer's printers.
  bool firstRunEmpty = app->firstRunPending && app->host.printerItems().empty();
  if (firstRunEmpty) log_printf(M_INF, "The first run could not list the computer's printers; no printer list is written\n");
  else if (app->listState == ListState::Loaded) app->host.savePrinterListIntoDisk();
  else log_printf(M_INF, "The printer list was not loaded; %s stays as it is\n", printerListFilePath().c_str());
  app->history.fileJobsSaveToDisk();
  app->settings.fileSettingsSaveToMain();
  file_journal_stop();
  say("quit");
  log_close();
  _exit(0);  // the server and job threads end with the process
}
