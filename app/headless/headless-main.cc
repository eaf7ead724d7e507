// halcyra --headless: the print server without its window.  It makes
// sure it is the only instance for its program folder, starts as the window
// would (log, DNS-SD check, settings, history, what a killed run left
// behind removed, printer host and server thread, the printer list),
// serves `halcyra printers` commands over its control channel, reports job
// events and server states on standard output and in the log, and on
// SIGINT or SIGTERM stops carrying out jobs, writes the printer list, the
// job history and the settings, then exits.  A server that cannot start
// (its port taken) ends the program too, with status 1 and the reason.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app-session.h"
#include "app/headless/headless.h"
#include "app/instance-control.h"
#include "diagnostics/diagnostics.h"
#include "platform/dnssd/dnssd-binding.h"
#include "platform/files/paths.h"

namespace {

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

// The main thread, which waits for the signals; told by kFailedSignal
// that the server could not start.
pthread_t main_thread;
std::atomic<bool> server_failed{false};
constexpr int kFailedSignal = SIGUSR2;

class HeadlessEvents : public HXSessionListener {
 public:
  explicit HeadlessEvents(HXAppSession &session) : session_(session) {}
  void jobIncoming() override { report("job incoming"); }
  void jobReceived() override { report("job received"); }
  void jobAborted() override { report("job aborted"); }
  void jobProcessed(const ProcessedJob &job, const JobRecord &, bool ok) override {
    say((ok ? "job done: " : "job failed: ") + job.documentPath);
  }
  void serverRunning(bool, bool) override {
    say("server running on port " + std::to_string(session_.host().server().serverPort()));
  }
  void serverStopRequested() override { report("server stop requested"); }
  // Without a window nobody can start it again: the program ends, and
  // whoever started it sees why.
  void serverFailedToStart() override {
    report("server failed to start");
    server_failed = true;
    pthread_kill(main_thread, kFailedSignal);
  }
  void serverStopping() override { report("server stopping"); }
  void serverStopped() override { report("server stopped"); }

 private:
  HXAppSession &session_;
};

// The DNS-SD service check; false (after telling the user) when it failed.
bool dnssd_service_ready() {
  switch (HXAppSession::checkDnssdService()) {
    case DNSSD_SERVICE_OK:
      return true;
    case DNSSD_NO_SERVICE_MANAGER:
      fprintf(stderr, "halcyra: the system bus (D-Bus) cannot be reached, so Avahi cannot announce the printers.\n"
                      "Start it: sudo systemctl start dbus\n");
      return false;
    case DNSSD_SERVICE_MISSING:
      fprintf(stderr, "halcyra: Avahi (avahi-daemon), which announces the printers on the network, is not installed.\n"
                      "Install and start it: sudo apt install avahi-daemon && sudo systemctl start avahi-daemon\n");
      return false;
    default:
      fprintf(stderr, "halcyra: Avahi (avahi-daemon), which announces the printers on the network, is not running "
                      "and could not be started.\n"
                      "Start it: sudo systemctl start avahi-daemon (where systemd does not run: "
                      "sudo service avahi-daemon start)\n");
      return false;
  }
}

}  // namespace

int headless_main(const std::vector<std::string> &) {
  // One instance per program folder; a second one leaves the first's log alone.
  InstanceChannel channel;
  if (!begin_program_instance(&channel, "")) return 1;
  dnssd_binding_load(nullptr);
  HXAppSession::startLog();
  log_printf(M_INF, "App Version: Halcyra %s\n", HALCYRA_VERSION);
  if (!dnssd_service_ready()) {
    instance_unlink(channel.paths.socket_file);
    return 2;
  }

  // SIGINT and SIGTERM are taken by this thread alone, with sigwait.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, kFailedSignal);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  main_thread = pthread_self();

  // Both live until the process ends, as their threads do.
  auto *session = new HXAppSession;
  auto *events = new HeadlessEvents(*session);
  session->loadFiles();
  start_control_thread(channel, [session](const std::vector<std::string> &request) {
    if (!request.empty() && request[0] == kInstanceWakeRequest)
      return CommandAnswer{1, "Halcyra runs without its window (--headless); there is no window to show\n"};
    return session->serveCommand(request);
  });
  session->startServer(events);

  int signal_number = 0;
  do {
    sigwait(&quit, &signal_number);
  } while (signal_number == kFailedSignal && !server_failed);  // one sent by someone else
  if (server_failed) {
    int port = session->host().server().serverPort();
    log_printf(M_ERROR, "The server could not start on port %d; Halcyra ends\n", port);
    fprintf(stderr,
            "halcyra: the server could not start on port %d (is another program using it?); see %s\n",
            port, HXAppSession::logFilePath().c_str());
  } else {
    log_printf(M_INF, "Quit (signal %d)\n", signal_number);
  }
  session->quit(channel.paths.socket_file);
  say("quit");
  log_close();
  _exit(server_failed ? 1 : 0);  // the server and job threads end with the process
}
