// How fast `halcyra --headless` comes up with 20 printers in its list:
// the time until every printer answers Get-Printer-Attributes, until every
// one is seen by a DNS-SD browser, and how long quitting takes until the
// port is free again.  Needs the system bus and avahi-daemon (run it under
// bench/run-headless-start, which starts them on loopback).
//
//   bench_headless_start BIN_DIR [PRINTERS]
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "host/printer-host.h"
#include "host/printer-list-file.h"

// Builds a temporary home with settings and a printer list, starts the headless server on it and
// polls from outside until it has caught up. One loop in main takes both start-up times from the
// same starting point: it drains the browser's pipe for announcements and sends IPP requests to
// the printers that have not answered yet. The printer host in this process writes the list and
// also supplies the resource paths to query, so both sides use the same ones. The browser is
// launched before the server, and the home is removed after both children have been waited for.
extern char **environ;

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// A failed connection just means "not yet", with 200 ms allowed for each attempt. cupsDoRequest
// frees the request itself, so only the response is deleted here.
bool answers(int port, const std::string &resource) {
  http_t *http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 200, nullptr);
  if (!http) return false;
  ipp_t *req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/" + resource;
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
  ipp_t *resp = cupsDoRequest(http, req, ("/" + resource).c_str());
  bool ok = resp && ippGetStatusCode(resp) == IPP_STATUS_OK;
  ippDelete(resp);
  httpClose(http);
  return ok;
}

// Tries to bind the port on all local addresses. SO_REUSEADDR is not set, so connections lingering
// in TIME_WAIT also count as the port being in use.
bool port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// Takes argv by value because args points into its strings, which must live until posix_spawnp
// returns. A program name without a slash is looked up in PATH.
pid_t spawn(std::vector<std::string> argv, int out_fd) {
  std::vector<char *> args;
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = -1;
  posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_headless_start BIN_DIR [PRINTERS]\n");
    return 2;
  }
  int count = argc > 2 ? atoi(argv[2]) : 20;
  char tmpl[] = "/tmp/halcyra-start-XXXXXX";
  std::string home = mkdtemp(tmpl);
  std::filesystem::create_directories(home + "/Configuration");
  // Gives 40000 to 49999, so process 12345 uses port 42345.
  int port = 40000 + getpid() % 10000;
  std::ofstream(home + "/Configuration/Settings.xml")
      << "<?xml version=\"1.0\" ?>\r\n<settings>\r\n<portNumber>" << port
      << "</portNumber>\r\n<isDefaultPortNumber>0</isDefaultPortNumber>\r\n<workFolder>" << home
      << "/work</workFolder>\r\n<isAppInitializingAfterInstall>0</isAppInitializingAfterInstall>\r\n</settings>\r\n";
  HXPrinterHost host;
  std::string tag = "bench" + std::to_string(getpid());
  for (int i = 0; i < count; i++) host.addSaveInFolderPrinter(home + "/" + tag + "-" + std::to_string(i));
  writePrinterListFile(home + "/Configuration/PrinterList.xml", host.printerItems(), host.printerInfos());
  // Both children inherit this through environ, so it must be set before the server is spawned.
  setenv("HALCYRA_HOME", home.c_str(), 1);

  // A browser that reports services as they appear.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  pid_t browser = spawn({"avahi-browse", "-p", "-k", "_ipp._tcp"}, pipe_fds[1]);
  close(pipe_fds[1]);
  // Without this the read in the loop below would block whenever the browser is silent, and the
  // printers would not be polled.
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  usleep(300000);

  auto t0 = clock_type::now();
  pid_t server = spawn({std::string(argv[1]) + "/halcyra", "--headless"}, open("/dev/null", O_WRONLY));
  double all_answer = -1, all_seen = -1;
  std::set<std::string> seen, answered;
  std::string pending;
  while (since(t0) < 30 && (all_answer < 0 || all_seen < 0)) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0) pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      std::string line = pending.substr(0, nl);
      // Cutting at the tag drops the interface and protocol fields:
      // "+;lo;IPv4;bench4242-3;_ipp._tcp;local" becomes "bench4242-3;_ipp._tcp;local", so a
      // printer announced on several interfaces counts once.
      if (line.rfind("+;", 0) == 0 && line.find(tag) != std::string::npos) seen.insert(line.substr(line.find(tag)));
    }
    if (all_seen < 0 && static_cast<int>(seen.size()) >= count) all_seen = since(t0);
    for (const auto &item : host.printerItems())
      if (!answered.count(item.printerResourceURL) && answers(port, item.printerResourceURL))
        answered.insert(item.printerResourceURL);
    if (all_answer < 0 && static_cast<int>(answered.size()) == count) all_answer = since(t0);
    usleep(5000);
  }
  auto t1 = clock_type::now();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  while (!port_free(port) && since(t1) < 30) usleep(5000);
  double quit = since(t1);
  kill(browser, SIGTERM);
  waitpid(browser, nullptr, 0);
  std::filesystem::remove_all(home);
  printf("printers=%d all-answer-s=%.3f all-browsable-s=%.3f quit-and-port-free-s=%.3f\n", count, all_answer,
         all_seen, quit);
  // A time still at -1 means the 30 s limit passed first.
  return all_answer < 0 || all_seen < 0 ? 1 : 0;
}
