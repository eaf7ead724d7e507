// A server to measure: publishes K printers on one loopback-reachable port
// and serves until SIGTERM or SIGINT, then prints its peak memory.
//
//   bench_server --port N [--printers K] [--dnssd PATH] [--keep-log] [--tls DIR]
//
// PATH is the DNS-SD library to bind; without it the stand-in library built
// for the tests (libfake-dnssd.so beside this program) is used, so the
// printers can be published without touching the network.  The log goes to
// a fresh temporary folder, as in real use every request writes many lines
// to it; the folder is removed on exit unless --keep-log is given.  With
// --tls the port also speaks TLS, with the certificate kept (or made) in DIR.
//
// Prints "ready <port> <pid>" once every printer is published, and
// "peak-rss-kb <n>" and "log-bytes <n>" when it stops.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/diagnostics.h"
#include "ippserver/ippserver.h"
#include "platform/dnssd/dnssd-binding.h"
#include "platform/files/paths.h"

namespace {

std::atomic<server_record *> g_server{nullptr};

// Only async-signal-safe work here: an atomic store and a pipe write.
void on_stop_signal(int) {
  if (server_record *server = g_server.load()) {
    server->stop = 1;
    server_wake(server);
  }
}

// A "VmXXX:  1234 kB" line of /proc/self/status, in kB; -1 when missing.
long status_kb(const char *key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t len = strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, len, key) == 0 && line.size() > len && line[len] == ':')
      return strtol(line.c_str() + len + 1, nullptr, 10);
  return -1;
}

void usage() {
  fprintf(stderr, "usage: bench_server --port N [--printers K] [--dnssd PATH] [--keep-log] [--tls DIR]\n");
}

}  // namespace

int main(int argc, char **argv) {
  int port = 0, printers = 1;
  std::string dnssd_path, tls_dir;
  bool keep_log = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      port = atoi(argv[++i]);
    } else if (arg == "--printers" && has_value) {
      printers = atoi(argv[++i]);
    } else if (arg == "--dnssd" && has_value) {
      dnssd_path = argv[++i];
    } else if (arg == "--tls" && has_value) {
      tls_dir = argv[++i];
    } else if (arg == "--keep-log") {
      keep_log = true;
    } else {
      usage();
      return 2;
    }
  }
  if (port <= 0 || port > 65535 || printers < 0) {
    usage();
    return 2;
  }
  if (dnssd_path.empty()) dnssd_path = program_directory() + "libfake-dnssd.so";
  if (!dnssd_binding_load(dnssd_path.c_str())) {
    fprintf(stderr, "bench_server: cannot load DNS-SD library %s\n", dnssd_path.c_str());
    return 1;
  }

  const char *tmp = getenv("TMPDIR");
  std::string dir_buf = std::string(tmp && *tmp ? tmp : "/tmp") + "/halcyra-bench-XXXXXX";
  char *work = mkdtemp(dir_buf.data());
  if (!work) {
    perror("bench_server: mkdtemp");
    return 1;
  }
  std::string work_dir = work;
  std::string log_path = work_dir + "/server.log";
  std::error_code ec;
  log_set_path(log_path.c_str());

  server_record *server =
      create_server(nullptr, "Bench", work_dir.c_str(),
                    "application/octet-stream,application/pdf,image/jpeg,image/png,image/urf", port);
  if (!server) {
    fprintf(stderr, "bench_server: cannot listen on port %d\n", port);
    std::filesystem::remove_all(work_dir, ec);
    return 1;
  }
  if (!tls_dir.empty() && !server_start_tls(server, tls_dir)) {
    fprintf(stderr, "bench_server: no TLS with the certificate in %s\n", tls_dir.c_str());
    destroy_server(server);
    std::filesystem::remove_all(work_dir, ec);
    return 1;
  }
  for (int k = 1; k <= printers; k++) {
    std::string name = "Bench " + std::to_string(k);
    std::string resource = "ipp/print/bench-" + std::to_string(k);
    char uuid[64];
    snprintf(uuid, sizeof(uuid), "8d3c1a5e-7f42-4c1b-9a0e-%012d", k);
    if (register_dnsservice(server, name.c_str(), uuid, resource.c_str(), "Bench", "HP",
                            "LaserJet", "", 1, 1, 3, "_ipp._tcp,_universal") != 1) {
      fprintf(stderr, "bench_server: cannot publish printer %d\n", k);
      empty_jobs(server);
      destroy_server(server);
      std::filesystem::remove_all(work_dir, ec);
      return 1;
    }
  }

  g_server = server;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the server

  printf("ready %d %d\n", port, static_cast<int>(getpid()));
  fflush(stdout);
  run_server(server);

  long peak_kb = status_kb("VmHWM");
  long rss_kb = status_kb("VmRSS");
  auto log_bytes = std::filesystem::file_size(log_path, ec);
  printf("peak-rss-kb %ld\n", peak_kb);
  printf("final-rss-kb %ld\n", rss_kb);
  printf("log-bytes %llu\n", ec ? 0ULL : static_cast<unsigned long long>(log_bytes));
  fflush(stdout);

  // Connection threads are detached and may still be finishing a request,
  // so the server record is left to the process exit rather than freed
  // under them.
  g_server = nullptr;
  log_close();
  if (keep_log)
    fprintf(stderr, "bench_server: log kept in %s\n", log_path.c_str());
  else
    std::filesystem::remove_all(work_dir, ec);
  return 0;
}
