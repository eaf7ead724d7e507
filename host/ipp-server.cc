/*
 * Runs one IPP server at a time and keeps the settings and printers that outlive it. The start
 * thread goes through startIPPServer into createIPPHost, which builds the server, publishes the
 * known printers again and stays in run_server until a stop; teardown happens on that same thread.
 * Other threads reach the server only through server_ with lock_ held, and find it null when there
 * is none. The listener is called with lock_ released, because the mutex is not recursive and a
 * listener may call back into methods that take it.
 */
#include "host/ipp-server.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "platform/files/paths.h"

namespace {

// How long a stop waits for the connections it closed to end.
constexpr int kConnectionsCloseMs = 10000;

}  // namespace

// jobs_ is the last member declared, so everything else is already constructed when the sink
// receives *this.
HXIPPServer::HXIPPServer(HXPrintFn print) : jobs_(*this, std::move(print)) {}

// Does not stop a running server: createIPPHost still uses members after run_server returns, so it
// must have returned before the object is destroyed.
HXIPPServer::~HXIPPServer() = default;

bool HXIPPServer::stopJobs(std::chrono::milliseconds wait) { return jobs_.stop(wait); }

// The stored path ends in a slash: "/tmp/work" becomes "/tmp/work/", and an empty path becomes
// "/". The folders are made before lock_ is taken, so slow disk work holds up no other method.
void HXIPPServer::setWorkDirectory(const std::string &path) {
  std::string dir = path;
  if (dir.empty() || dir.back() != '/') dir += '/';
  make_directories(dir);
  std::lock_guard<std::mutex> guard(lock_);
  workDirectory_ = dir;
  if (server_) server_set_work_dir(server_, dir.c_str());
}

// Read only when createIPPHost builds a server; one that is running keeps the formats it was
// given.
void HXIPPServer::setPrintFormats(const std::string &formats) {
  std::lock_guard<std::mutex> guard(lock_);
  formats_ = formats;
}

// The number is stored unchecked; createIPPHost replaces values below 1.
void HXIPPServer::setServerPort(int port) {
  std::lock_guard<std::mutex> guard(lock_);
  port_ = port;
  if (server_) server_->port = port;
}

void HXIPPServer::setEncryption(bool on, const std::string &certificateFolder) {
  std::lock_guard<std::mutex> guard(lock_);
  encryption_ = on;
  certificateFolder_ = certificateFolder;
}

bool HXIPPServer::encryption() const {
  std::lock_guard<std::mutex> guard(lock_);
  return encryption_;
}

std::string HXIPPServer::workDirectory() const {
  std::lock_guard<std::mutex> guard(lock_);
  return workDirectory_;
}

int HXIPPServer::serverPort() const {
  std::lock_guard<std::mutex> guard(lock_);
  return port_;
}

int RunThreadStartIPPServer(HXIPPServer *server) {
  // The condition is tested again after each sleep, so a server that ends during the 99th second
  // is still followed by a new start.
  for (int waits = 0; server->isRunning(); waits++) {
    if (waits >= 99) {
      log_printf(M_INF, "RunThreadStartIPPServer, waiting for closing time out\n");
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  server->startIPPServer();
  // Reached once the new server has ended, or at once when it could not be created; 1 does not
  // tell these apart.
  return 1;
}

// Acts as a toggle: a call while a server runs asks it to stop and returns without starting
// another.
void HXIPPServer::startIPPServer() {
  if (running_) {
    log_printf(M_INF, "It is running\n");
    stopIPPServer();
    if (HXHostListener *l = listener()) l->serverState(HXServerState::StopRequested);
    return;
  }
  createIPPHost();
}

void HXIPPServer::createIPPHost() {
  log_printf(M_INF, "create_server\n");
  server_record *server;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // With port_ at 0 or below the server gets 8868, while serverPort() still reports the stored
    // value.
    int port = port_ < 1 ? 8868 : port_;
    server = create_server(this, "My Host", workDirectory_.c_str(), formats_.c_str(), port);
    if (server) {
      server->will_receive_job_cb = will_receive_job_callback;
      server->did_receive_job_cb = did_receive_job_callback;
      server->reloaded_server_cb = reloaded_server_callback;
      server->did_abort_job_cb = did_abort_job_callback;
      server->identify_printer_cb = identify_printer_callback;
      // Before any printer is published: their URIs and records say whether
      // the port speaks TLS.  Without a certificate it stays plain.
      if (encryption_) server_start_tls(server, certificateFolder_);
      // Must come before the loop below, since registerWithServer works on server_ and fails while
      // it is null. A printer that fails there stays in registered_ and is tried again with the
      // next server.
      server_ = server;
      running_ = 1;
      // The printers registered before a stop come back with the new server.
      for (const auto &setting : registered_)
        if (!registerWithServer(setting))
          log_printf(M_ERROR, "Can't register %s\n", setting.settings_printerName.c_str());
    }
  }
  if (!server) {
    log_printf(M_ERROR, "create_server failed\n");
    running_ = 0;
    // Read once, so that all three reports of the failed start go to the same listener.
    HXHostListener *l = listener();
    if (l) l->serverState(HXServerState::FailedToStart);
    log_printf(M_ERROR, "Can't createIPPHost\n");
    if (l) {
      l->serverStopping();
      l->serverStopped();
    }
    return;
  }
  if (HXHostListener *l = listener()) l->serverState(HXServerState::Running);

  // The stop flag is not cleared here: a stop asked for while the owner was
  // registering printers must still end the loop.
  run_server(server);

  // Connections still open are closed; their threads must be done with
  // the server before it goes.
  const bool released = close_connections(server, kConnectionsCloseMs);
  empty_jobs(server);
  {
    // Cleared under lock_ before the server is destroyed: a method already using it finishes
    // first, and later ones see null.
    std::lock_guard<std::mutex> guard(lock_);
    server_ = nullptr;
  }
  // When connections did not end in time, their threads may still read the server's memory, so it
  // is kept rather than freed under them.
  if (released) destroy_server(server);
  else log_printf(M_ERROR, "The stopped server stays in memory while connections still use it\n");
  // Cleared only after the teardown, because RunThreadStartIPPServer waits on this flag before it
  // creates the next server.
  running_ = 0;
  if (HXHostListener *l = listener()) l->serverStopped();
}

// Only asks for the stop and returns; the start thread does the teardown. During its last steps
// running_ is still 1 while server_ is already null, hence the second test.
void HXIPPServer::stopIPPServer() {
  log_printf(M_INF, "HXIPPServer-stopIPPServer\n");
  if (running_) {
    if (HXHostListener *l = listener()) l->serverStopping();
    std::lock_guard<std::mutex> guard(lock_);
    if (server_) {
      server_->stop = 1;
      server_wake(server_);  // the loop notices at once rather than at its next round
    }
  }
}

int HXIPPServer::withdrawRegisteredPrinters() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<PrinterSetting> kept;
  for (const auto &setting : registered_) {
    // Without a server there is nothing to withdraw, so the entry is simply dropped. With one, a
    // printer whose removal fails stays listed: if the second of three fails, registered_ ends up
    // holding just that one.
    bool removed = !server_ || remove_dnsservice_for_name(server_, setting.settings_printerName.c_str());
    if (!removed) kept.push_back(setting);
  }
  registered_ = kept;
  return 1;
}

int HXIPPServer::registerWithServer(const PrinterSetting &s) {
  if (!server_) {
    log_printf(M_ERROR, "Error: _ippServer==NULL!\n");
    return 0;
  }
  // Returns a pointer into the setting's own string, not a copy, so it is valid only as long as
  // `s` is left unchanged.
  auto or_default = [](const std::string &text, const char *fallback) {
    return text.empty() ? fallback : text.c_str();
  };
  printer_facts facts;
  facts.copies_max = s.settings_copiesMax;
  facts.media = s.settings_media;
  facts.supplies = s.settings_supplies;
  if (register_dnsservice(server_, or_default(s.settings_printerName, "My WiFi Printer"),
                          s.settings_printerUUID.c_str(), or_default(s.settings_rp, "ipp/print/wifiprinter"),
                          or_default(s.settings_location, "My Home"), s.settings_make.c_str(),
                          s.settings_model.c_str(), or_default(s.settings_icon, "/icon.png"), s.settings_color,
                          s.settings_duplex, s.settings_numBins, "_ipp._tcp,_universal",
                          s.settings_paperWidth, s.settings_paperLength, facts) < 1) {
    log_printf(M_ERROR, "Error: failed to register_dnsservice!\n");
    return 0;
  }
  return 1;
}

// Needs a running server, as registerWithServer fails without one. The lock is held from the
// duplicate check to the push_back, so two threads cannot both add the same name. A name already
// known counts as success and keeps its earlier settings.
int HXIPPServer::registerPrinter(const PrinterSetting &setting) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto &known : registered_)
    if (known.settings_printerName == setting.settings_printerName) return 1;
  if (!registerWithServer(setting)) {
    log_printf(M_ERROR, "addToRegisterPrinter failed\n");
    return 0;
  }
  registered_.push_back(setting);
  return 1;
}

int HXIPPServer::unregisterPrinter(const PrinterSetting &setting) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = registered_.begin(); it != registered_.end(); ++it) {
    if (it->settings_printerName != setting.settings_printerName) continue;
    // erase invalidates the iterator, so the loop is left right after it. If the removal is
    // refused the entry stays, and the result is still 1 because the name was found.
    if (remove_dnsservice_for_name(server_, setting.settings_printerName.c_str())) registered_.erase(it);
    return 1;
  }
  return 0;
}

bool HXIPPServer::findIPPPrinter(const std::string &name, PrinterSetting *found) const {
  log_printf(M_INF, "Try to find this ipp Printer: %s\n", name.c_str());
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto &setting : registered_) {
    // Looser than registerPrinter, which compares exactly: "Office" and "office" can both be
    // registered, and the one registered first is found here. *found is written only on a match.
    if (!strcasecmp(setting.settings_printerName.c_str(), name.c_str())) {
      log_printf(M_INF, "We found this IPP Printer(%s)!\n", name.c_str());
      *found = setting;
      return true;
    }
  }
  log_printf(M_ERROR, "Sorry, We not found this ipp Printer(%s)!\n", name.c_str());
  return false;
}

std::vector<PrinterSetting> HXIPPServer::registeredPrinters() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The copy is made before the guard lets go, so callers can walk it while printers come and go.
  return registered_;
}

bool HXIPPServer::isPublished(const std::string &name) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!server_) return false;
  for (const auto &setting : registered_)
    if (setting.settings_printerName == name) return printer_announced(server_, name.c_str()) == 1;
  return false;
}

// ---- the server's callbacks (on the server's threads)

void HXIPPServer::identify_printer_callback(void *self, const char *who, const char *printer) {
  if (!self) return;
  if (HXHostListener *l = static_cast<HXIPPServer *>(self)->listener()) l->printerLookedFor(who, printer);
}

void HXIPPServer::will_receive_job_callback(void *self, job_record *) {
  log_printf(M_INF, "will_receive_job_callback\n");
  if (!self) return;
  log_printf(M_INF, "Begin to receive job!\n");
  auto *host = static_cast<HXIPPServer *>(self);
  if (HXHostListener *l = host->listener()) l->jobIncoming();
}

void HXIPPServer::did_receive_job_callback(void *self, job_record *job) {
  log_printf(M_INF, "did_receive_job_callback\n");
  if (!self) return;
  auto *host = static_cast<HXIPPServer *>(self);
  log_printf(M_INF, "%s, did receive job, %s!\n", job->printer->printer_name.c_str(), job->name.c_str());
  if (HXHostListener *l = host->listener()) l->jobReceived();
  // Handed over after jobReceived, so the listener hears of the arrival before the sink can begin
  // the job.
  host->jobs_.take(job);
}

void HXIPPServer::did_abort_job_callback(void *self, job_record *job) {
  log_printf(M_INF, "did_abort_job_callback\n");
  if (!self) return;
  auto *host = static_cast<HXIPPServer *>(self);
  log_printf(M_INF, "%s, did abort job, %s!\n", job->printer->printer_name.c_str(), job->name.c_str());
  if (HXHostListener *l = host->listener()) l->jobAborted();
}

void HXIPPServer::reloaded_server_callback(void *, job_record *) {
  log_printf(M_INF, "reloaded_server_callback\n");
}
