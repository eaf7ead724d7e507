// halcyra --headless: the print server without its window.  It starts as
// the window would (log, DNS-SD check, settings, history, printer host and
// server thread, the printer list), reports job events and server states on
// standard output and in the log, and on SIGINT or SIGTERM writes the
// printer list, the job history and the settings, then exits.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/job-history.h"
#include "app/settings-file.h"
#include "diagnostics/diagnostics.h"
#include "host/ipp-server.h"
#include "host/printer-host.h"
#include "platform/dnssd-binding.h"
#include "platform/dnssd-check.h"
#include "platform/paths.h"

namespace {

struct Headless {
  HXSettingsFile settings;
  HXJobHistory history;
  HXPrinterHost host{this};
  bool firstStart = true;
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

// No printing on the computer's printers yet: such jobs fail, visibly.
int print_not_available(void *, const char *printer, const char *path, ipp_t *) {
  log_printf(M_ERROR, "Printing on %s is not available: %s was not printed\n", printer, path);
  return 0;
}

// The first start fills the printer list: every PC printer on the first
// run after installation, else the printer list file.
void fill_printer_list(Headless *app) {
  HXSettings values = app->settings.settings();
  if (values.isAppInitializingAfterInstall) {
    app->host.loadSystemPrinters();
    app->host.addAllPCPrinters();
    app->settings.update([](HXSettings &s) { s.isAppInitializingAfterInstall = 0; });
    app->settings.fileSettingsSaveToMain();
  } else {
    app->host.readPrinterListFromDiskAndRegister();
  }
}

void on_server_state(void *owner, int state) {
  auto *app = static_cast<Headless *>(owner);
  if (state == 0) {
    if (app->firstStart) fill_printer_list(app);
    else app->host.registerAllPrinters();
    app->firstStart = false;
    say("server running on port " + std::to_string(app->host.server().serverPort()));
  } else {
    report(state == 1 ? "server stop requested" : "server failed to start");
  }
}

HXOwnerCallbacks owner_callbacks() {
  HXOwnerCallbacks cb;
  cb.onJobProcessed = on_job_processed;
  cb.onJobAborted = [](void *) { report("job aborted"); };
  cb.onJobIncoming = [](void *) { report("job incoming"); };
  cb.onJobReceived = [](void *) { report("job received"); };
  cb.printPdfFile = print_not_available;
  cb.printImageFile = print_not_available;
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
      fprintf(stderr, "halcyra: the system D-Bus cannot be reached; start dbus (the system bus) and try again\n");
      return false;
    case DNSSD_SERVICE_MISSING:
      log_printf(M_ERROR, "Can not find bonjour service!\n");
      fprintf(stderr, "halcyra: the Avahi daemon is not installed; install avahi-daemon and start it\n");
      return false;
    default:
      log_printf(M_ERROR, "Can not start bonjour service!\n");
      fprintf(stderr, "halcyra: the Avahi daemon is not running and could not be started; start avahi-daemon\n");
      return false;
  }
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
  bool headless = false;
  for (int i = 1; i < argc; i++) headless = headless || !strcmp(argv[i], "--headless");
  if (!headless) {
    fprintf(stderr, "usage: halcyra --headless\n(the desktop window is not part of this build yet)\n");
    return 2;
  }
  install_crash_handler("Halcyra", 0);
  dnssd_binding_load(nullptr);
  start_log();
  if (!dnssd_service_ready()) return 2;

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
  HXIPPServer &server = app->host.server();
  server.setServerPort(values.isDefaultPortNumber ? 8868 : values.portNumber);
  server.setWorkDirectory(values.workFolder);
  server.setPrintFormats(values.printFormats);
  server.setOwner(app, owner_callbacks());
  std::thread([&server] { RunThreadStartIPPServer(&server); }).detach();

  int signal_number = 0;
  sigwait(&quit, &signal_number);
  log_printf(M_INF, "Quit (signal %d)\n", signal_number);
  app->host.savePrinterListIntoDisk();
  app->history.fileJobsSaveToDisk();
  app->settings.fileSettingsSaveToMain();
  say("quit");
  log_close();
  _exit(0);  // the server and job threads end with the process
}
