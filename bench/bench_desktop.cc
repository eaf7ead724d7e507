// The desktop window under X with 20 Save in Folder printers:
//   - the time from launch until the main window's first paint, and until
//     its status line says "Running...", with an empty job history and
//     again with 200 jobs in it;
//   - the longest stall of the window's thread, and the 99th percentile of
//     its stalls, while 200 jobs arrive from 4 ipptool clients in parallel
//     (the job page shown; from the first job until 0.3 s after the last
//     is saved), and the time until all of them are saved in their folders.
// Needs an X display, the system bus and avahi-daemon: run it under
// bench/run-desktop, which starts them in namespaces of their own.
//
//   bench_desktop [RUNS] [PRINTERS] [JOBS] [CLIENTS]   (5 20 200 4)
//
// Each launch is this program started again as `bench_desktop --window`:
// that child runs the program's own start (CHalcyraApp::run, as `halcyra`
// does) and watches it from inside.  An application-wide event filter,
// installed as QApplication is made, sees the window's first paint event;
// the time is taken when that paint pass is over (a queued call runs after
// the window's backing store was flushed to the X server).  Times count
// from the moment the parent spawned the child, so they include loading
// the program and its libraries.  A 5 ms precise timer on the window's
// thread measures stalls: each tick's lateness is the gap since the last
// tick less the period.  The child reports on descriptor 3 and takes its
// commands on standard input; the program's own output goes to
// program.log in its home, which is kept when a run fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/halcyra-app.h"
#include "app/desktop/halcyra-dlg.h"
#include "host/printer-host.h"
#include "host/printer-list-file.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr char kLaunchVariable[] = "HALCYRA_BENCH_LAUNCH_NS";
constexpr int kReportFd = 3;
constexpr int kTickMs = 5;

int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// --- The child: the program, watched from inside ---------------------------

struct Watch {
  int64_t launch_ns = 0;
  CHalcyraDlg *window = nullptr;
  bool painted = false;
  QTimer *ticker = nullptr;
  int64_t last_tick_ns = 0;
  std::vector<double> late_ms;
};
Watch watch;

void report(const std::string &what) {
  char line[512];
  int n = snprintf(line, sizeof line, "%.4f %s\n", (monotonic_ns() - watch.launch_ns) / 1e9, what.c_str());
  if (n > 0 && write(kReportFd, line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1)) < 0) _exit(3);
}

class WindowWatcher : public QObject {
 public:
  bool eventFilter(QObject *object, QEvent *event) override {
    if (!watch.window) {
      if (auto *window = qobject_cast<CHalcyraDlg *>(object)) {
        watch.window = window;
        connect(window, &CHalcyraDlg::statusTextChanged, this,
                [](const QString &text) { report("status " + text.toStdString()); });
      }
    }
    if (!watch.painted && event->type() == QEvent::Paint && object == watch.window) {
      watch.painted = true;
      QMetaObject::invokeMethod(this, [this] {
        report("paint");
        qApp->removeEventFilter(this);
      }, Qt::QueuedConnection);
    }
    return false;
  }
};

void start_watching() { qApp->installEventFilter(new WindowWatcher); }

void tick() {
  const int64_t now = monotonic_ns();
  watch.late_ms.push_back(std::max(0.0, (now - watch.last_tick_ns) / 1e6 - kTickMs));
  watch.last_tick_ns = now;
}

void start_measuring() {
  if (!watch.ticker) {
    watch.ticker = new QTimer(qApp);
    watch.ticker->setTimerType(Qt::PreciseTimer);
    watch.ticker->setInterval(kTickMs);
    QObject::connect(watch.ticker, &QTimer::timeout, tick);
  }
  watch.late_ms.clear();
  watch.last_tick_ns = monotonic_ns();
  watch.ticker->start();
  report("measuring");
}

void stop_measuring() {
  if (watch.ticker) watch.ticker->stop();
  std::vector<double> late = watch.late_ms;
  std::sort(late.begin(), late.end());
  const double max = late.empty() ? -1 : late.back();
  const double p99 = late.empty() ? -1 : late[std::min(late.size() - 1, late.size() * 99 / 100)];
  const long over = std::count_if(late.begin(), late.end(), [](double ms) { return ms > 50; });
  auto *list = watch.window ? watch.window->findChild<QTreeWidget *>(QStringLiteral("ctl1008")) : nullptr;
  char line[200];
  snprintf(line, sizeof line, "stalls ticks=%zu max-ms=%.1f p99-ms=%.1f over-50ms=%ld job-rows=%d", late.size(), max,
           p99, over, list ? list->topLevelItemCount() : -1);
  report(line);
}

void run_command(const std::string &command) {
  if (command == "jobs" && watch.window) watch.window->showJobPage();
  else if (command == "measure") start_measuring();
  else if (command == "stop") stop_measuring();
  else if (command == "quit" && watch.window) watch.window->quit();
}

int window_main(const char *program) {
  const char *launch = getenv(kLaunchVariable);
  watch.launch_ns = launch ? std::stoll(launch) : monotonic_ns();
  qAddPreRoutine(start_watching);
  std::thread([] {
    char buf[256];
    std::string pending;
    for (ssize_t n; (n = read(0, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        std::string command = pending.substr(0, nl);
        QMetaObject::invokeMethod(qApp, [command] { run_command(command); }, Qt::QueuedConnection);
      }
    }
  }).detach();
  char *argv[] = {const_cast<char *>(program), nullptr};
  CHalcyraApp app;
  return app.run(1, argv);
}

// --- The parent: launches, clients, figures -----------------------------------

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

pid_t spawn(const std::vector<std::string> &argv, int in_fd, int report_fd, const std::string &log) {
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (report_fd >= 0) posix_spawn_file_actions_adddup2(&actions, report_fd, kReportFd);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// One launch of the window, spoken to through its pipes.
class Launch {
 public:
  Launch(const std::string &self, const std::string &home) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    setenv("HALCYRA_HOME", home.c_str(), 1);
    setenv(kLaunchVariable, std::to_string(monotonic_ns()).c_str(), 1);
    pid_ = spawn({self, "--window"}, in[0], out[1], home + "/program.log");
    close(in[0]);
    close(out[1]);
    commands_ = in[1];
    reports_ = out[0];
  }
  ~Launch() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (commands_ >= 0) close(commands_);
    if (reports_ >= 0) close(reports_);
  }
  bool started() const { return pid_ > 0; }
  void send(const std::string &command) {
    const std::string line = command + "\n";
    if (write(commands_, line.data(), line.size()) < 0) perror("bench_desktop: command");
  }
  // The time (seconds since launch) of the first report that is `what` or
  // starts with `what` and a space, and that report; nothing after
  // `seconds`.  Reports before it are passed over.
  std::optional<std::pair<double, std::string>> waitFor(const std::string &what, double seconds) {
    const int64_t until = monotonic_ns() + static_cast<int64_t>(seconds * 1e9);
    for (;;) {
      for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        const size_t space = line.find(' ');
        const std::string rest = line.substr(space + 1);
        if (rest == what || rest.rfind(what + " ", 0) == 0) return std::make_pair(std::stod(line.substr(0, space)), rest);
      }
      const int64_t left = until - monotonic_ns();
      if (left <= 0) return std::nullopt;
      pollfd p{reports_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left / 1000000) + 1) <= 0) continue;
      char buf[1024];
      const ssize_t n = read(reports_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;  // the child ended
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  // Quit through the tray's command; true when the program ended with 0.
  bool quit() {
    send("quit");
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1, reports_ = -1;
  std::string pending_;
};

// A one-page PDF, written out with its cross-reference table.
std::string tiny_pdf() {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length 21 >>\nstream\n0 0 m 612 792 l S\n\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); i++) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct Setup {
  std::string home;
  int port = 0;
  std::vector<std::string> resources, folders;
};

Setup make_home(int printers, int run) {
  Setup s;
  char tmpl[] = "/tmp/halcyra-desktop-XXXXXX";
  s.home = mkdtemp(tmpl);
  fs::create_directories(s.home + "/Configuration");
  s.port = 40000 + (getpid() * 7 + run) % 20000;
  std::ofstream(s.home + "/Configuration/Settings.xml")
      << "<?xml version=\"1.0\" ?>\r\n<settings>\r\n<portNumber>" << s.port
      << "</portNumber>\r\n<isDefaultPortNumber>0</isDefaultPortNumber>\r\n<workFolder>" << s.home
      << "/work</workFolder>\r\n<isAppInitializingAfterInstall>0</isAppInitializingAfterInstall>\r\n"
         "<updatetypeflag>0</updatetypeflag>\r\n</settings>\r\n";
  HXPrinterHost host;
  for (int i = 0; i < printers; i++) {
    s.folders.push_back(s.home + "/saved-" + std::to_string(i));
    fs::create_directories(s.folders.back());
    const PrinterInfo added = host.addSaveInFolderPrinter(s.folders.back());
    s.resources.push_back(host.findPrinterItem(added.name)->printerResourceURL);
  }
  writePrinterListFile(s.home + "/Configuration/PrinterList.xml", host.printerItems(), host.printerInfos());
  std::ofstream(s.home + "/doc.pdf") << tiny_pdf();
  return s;
}

// The ipptool test file of client `client`: its share of `jobs` Print-Jobs,
// job N going to printer N % printers; each names its printer (the server
// goes by printer-uri), so one connection serves them all in turn.
std::string print_jobs(const Setup &s, int client, int clients, int jobs) {
  const std::string path = s.home + "/client-" + std::to_string(client) + ".test";
  std::ofstream out(path);
  for (int n = client; n < jobs; n += clients) {
    const size_t printer = static_cast<size_t>(n) % s.resources.size();
    out << "{\n NAME \"job " << n << "\"\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
        << " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
        << " ATTR uri printer-uri ipp://127.0.0.1:" << s.port << "/" << s.resources[printer] << "\n"
        << " ATTR name requesting-user-name bench\n ATTR name job-name bench-" << n << "\n"
        << " ATTR mimeMediaType document-format application/pdf\n FILE $filename\n STATUS successful-ok\n}\n";
  }
  return path;
}

size_t saved_files(const Setup &s) {
  size_t count = 0;
  std::error_code ec;
  for (const auto &folder : s.folders)
    for (const auto &entry : fs::directory_iterator(folder, ec))
      if (entry.is_regular_file(ec)) count++;
  return count;
}

// `jobs` spread over the printers, sent by `clients` ipptool processes at
// once (a refused job is sent again, as ipptool -R does).  Seconds until
// every job is saved in its folder, or -1.
double send_jobs(const Setup &s, int jobs, int clients, int *failed) {
  std::vector<pid_t> pids;
  std::vector<std::string> tests;
  for (int c = 0; c < std::min(clients, jobs); c++) tests.push_back(print_jobs(s, c, clients, jobs));
  const std::string uri = "ipp://127.0.0.1:" + std::to_string(s.port) + "/" + s.resources[0];
  const int64_t t0 = monotonic_ns();
  for (const auto &test : tests)
    pids.push_back(spawn({"ipptool", "-R", "-T", "30", "-f", s.home + "/doc.pdf", uri, test}, -1, -1,
                         s.home + "/ipptool.log"));
  *failed = 0;
  for (pid_t pid : pids) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++*failed;
  }
  // The last documents may still be on their way to the folders.
  const int64_t clients_done = monotonic_ns();
  double seconds = -1;
  while (monotonic_ns() - clients_done < 30'000'000'000) {
    if (saved_files(s) >= static_cast<size_t>(jobs)) {
      seconds = (monotonic_ns() - t0) / 1e9;
      break;
    }
    usleep(5000);
  }
  return seconds;
}

// "key=value" out of a report line.
double field(const std::string &line, const std::string &key) {
  const size_t at = line.find(key + "=");
  return at == std::string::npos ? -1 : std::stod(line.substr(at + key.size() + 1));
}

struct Start {
  double paint = -1, running = -1;
};

Start wait_for_start(Launch &launch) {
  Start s;
  if (auto paint = launch.waitFor("paint", 30)) s.paint = paint->first;
  if (auto running = launch.waitFor("status Running...", 30)) s.running = running->first;
  return s;
}

int bench_main(int argc, char **argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 5;
  const int printers = argc > 2 ? atoi(argv[2]) : 20;
  const int jobs = argc > 3 ? atoi(argv[3]) : 200;
  const int clients = argc > 4 ? atoi(argv[4]) : 4;
  if (runs < 1 || printers < 1 || jobs < 1 || clients < 1) {
    fprintf(stderr, "usage: bench_desktop [RUNS] [PRINTERS] [JOBS] [CLIENTS]\n");
    return 2;
  }
  if (!getenv("DISPLAY")) {
    fprintf(stderr, "bench_desktop: no DISPLAY; run it under bench/run-desktop\n");
    return 2;
  }
  const std::string self = fs::canonical("/proc/self/exe");
  std::map<std::string, std::vector<double>> figures;
  int status = 0;
  for (int run = 1; run <= runs; run++) {
    const Setup s = make_home(printers, run);
    Start empty, full;
    double receive = -1, max = -1, p99 = -1, over = -1, rows = -1;
    int failed = 0;
    {
      Launch launch(self, s.home);
      empty = wait_for_start(launch);
      if (empty.running >= 0) {
        launch.send("jobs");
        usleep(300000);
        launch.send("measure");
        launch.waitFor("measuring", 10);
        receive = send_jobs(s, jobs, clients, &failed);
        usleep(300000);  // what follows the last job: its row, its beep
        launch.send("stop");
        if (auto stalls = launch.waitFor("stalls", 10)) {
          max = field(stalls->second, "max-ms");
          p99 = field(stalls->second, "p99-ms");
          over = field(stalls->second, "over-50ms");
          rows = field(stalls->second, "job-rows");
        }
      }
      if (!launch.quit()) status = 1;
    }
    {
      Launch launch(self, s.home);
      full = wait_for_start(launch);
      if (!launch.quit()) status = 1;
    }
    printf("run %d: first-paint-s=%.3f running-s=%.3f | with %d jobs in the history: first-paint-s=%.3f "
           "running-s=%.3f | %d jobs: all-saved-s=%.3f client-failures=%d gui-stall-max-ms=%.1f "
           "gui-stall-p99-ms=%.1f stalls-over-50ms=%.0f job-rows=%.0f\n",
           run, empty.paint, empty.running, jobs, full.paint, full.running, jobs, receive, failed, max, p99, over,
           rows);
    fflush(stdout);
    if (empty.paint < 0 || empty.running < 0 || full.paint < 0 || full.running < 0 || receive < 0 || max < 0 ||
        failed)
      status = 1;
    figures["first-paint-s"].push_back(empty.paint);
    figures["running-s"].push_back(empty.running);
    figures["first-paint-full-history-s"].push_back(full.paint);
    figures["running-full-history-s"].push_back(full.running);
    figures["all-saved-s"].push_back(receive);
    figures["gui-stall-max-ms"].push_back(max);
    figures["gui-stall-p99-ms"].push_back(p99);
    if (status == 0) fs::remove_all(s.home);
    else fprintf(stderr, "bench_desktop: kept %s (program.log, ipptool.log)\n", s.home.c_str());
  }
  printf("median of %d: printers=%d jobs=%d clients=%d", runs, printers, jobs, clients);
  for (const char *key : {"first-paint-s", "running-s", "first-paint-full-history-s", "running-full-history-s",
                          "all-saved-s", "gui-stall-max-ms", "gui-stall-p99-ms"})
    printf(" %s=%.3f", key, median(figures[key]));
  printf("\n");
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--window") == 0) return window_main(argv[0]);
  return bench_main(argc, argv);
}
