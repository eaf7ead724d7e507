// cups-browsed, CUPS's client for printers announced on the network,
// configured to make IPP printer queues only: it finds a Save in Folder
// printer through the test Avahi daemon, makes a local queue for it on the
// test cupsd, and a job printed to that queue lands in the printer's
// folder.  cups-browsed runs inside the test namespace only, with its
// configuration, cache and log in the test's folder.  Its queues send a job
// on through its implicitclass backend once cupsd's D-Bus notifier has told
// it of the job, so both talk to the test services' bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "diagnostics/diagnostics.h"
#include "host/printer-host.h"
#include "platform/dnssd/dnssd-binding.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/host_runner.h"
#include "tests/support/test_server.h"

extern char **environ;

using testutil::read_file;
using testutil::run;
using testutil::TempDir;
using testutil::write_file;

namespace {

const char kCupsBrowsed[] = "/usr/sbin/cups-browsed";

// cups-browsed in the background with a configuration of the test's own;
// ended (and waited for) when the object goes.
class CupsBrowsed {
 public:
  CupsBrowsed(const TempDir &dir) : log_(dir.file("cups-browsed.out")) {
    std::filesystem::create_directories(dir.file("browsed-cache"));
    std::filesystem::create_directories(dir.file("browsed-log"));
    write_file(dir.file("cups-browsed.conf"),
               "BrowseRemoteProtocols dnssd\n"
               "BrowseLocalProtocols none\n"
               "CreateIPPPrinterQueues All\n"
               "CreateRemoteCUPSPrinterQueues No\n"
               "LocalQueueNamingIPPPrinter DNS-SD\n"
               "DNSSDBasedDeviceURIs No\n"
               "AutoShutdown Off\n"
               "CacheDir " + dir.file("browsed-cache") + "\n"
               "LogDir " + dir.file("browsed-log") + "\n"
               "DebugLogging file\n");
    std::string exe = kCupsBrowsed, conf = dir.file("cups-browsed.conf");
    char *argv[] = {exe.data(), const_cast<char *>("-c"), conf.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    debug_log_ = dir.file("browsed-log/cups-browsed_log");
  }
  ~CupsBrowsed() {
    if (pid_ <= 0) return;
    // It removes the queues it made when asked to end; it is killed when
    // it does not end soon.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; i++) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(100000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  // Its own output and the end of its debug log, for failure messages.
  std::string logs() const {
    return read_file(log_) + run({"tail", "-80", debug_log_}).out;
  }

 private:
  std::string log_, debug_log_;
  pid_t pid_ = -1;
};

// The end of the test cupsd's error log, for failure messages.
std::string cupsd_log() {
  return run({"tail", "-40", testutil::env("HALCYRA_TEST_SERVICES") + "/cups/log/error_log"}).out;
}

// The queues cupsd has now, with their device URIs ("device for Q: URI").
std::string cups_devices() { return run({"lpstat", "-v"}).out; }

// The queue whose name holds `mark` (cups-browsed names a queue after the
// printer's DNS-SD name) or whose device URI leads to `port` on this
// machine; empty when there is none.
std::string queue_for(const std::string &mark, int port) {
  const std::string prefix = "device for ", port_text = ":" + std::to_string(port) + "/";
  std::istringstream lines(cups_devices());
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(": ");
    if (line.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos) continue;
    std::string name = line.substr(prefix.size(), colon - prefix.size());
    if (name.find(mark) != std::string::npos || line.find(port_text, colon) != std::string::npos) return name;
  }
  return "";
}

class CupsBrowsedQueues : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kCupsBrowsed, X_OK) != 0) GTEST_SKIP() << "cups-browsed is not installed";
    std::string why;
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
    ASSERT_FALSE(testutil::env("CUPS_SERVER").empty()) << "run with scripts/test: no test cupsd";
    // Announced through the test Avahi daemon, as the program announces.
    dnssd_binding_load(HALCYRA_DNSSD_LIBRARY);
    log_close();
    log_set_path(dir_.file("host.log").c_str());
    ASSERT_TRUE(runner_.start(dir_.file("work")));
    port_ = runner_.port();
  }
  void TearDown() override { runner_.stop(); }

  TempDir dir_;
  testutil::HostRunner runner_;
  HXPrinterHost &host_ = runner_.host();
  int port_ = 0;
};

TEST_F(CupsBrowsedQueues, MakesAnIppQueueThatPrintsIntoTheFolder) {
  // The folder names the printer, and so the queue.
  const std::string mark = "browsed" + std::to_string(getpid());
  const std::string folder = dir_.file(mark);
  PrinterInfo info = host_.addSaveInFolderPrinter(folder);
  ASSERT_FALSE(info.name.empty());

  CupsBrowsed browsed(dir_);
  ASSERT_TRUE(browsed.started());
  // The queue it makes is named after the printer.
  std::string queue;
  for (int i = 0; i < 600 && queue.empty(); i++) {
    queue = queue_for(mark, port_);
    if (queue.empty()) usleep(100000);
  }
  ASSERT_FALSE(queue.empty()) << "cups-browsed made no queue for " << info.name << "\n"
                              << cups_devices() << browsed.logs();

  const std::string text = "Through the queue cups-browsed made";
  write_file(dir_.file("page.pdf"),
             testutil::pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
                               " /Resources << /Font << /F1 5 0 R >> >> >>",
                               testutil::pdf_stream("BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET"),
                               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  auto printed = run({"lp", "-d", queue, "-t", "through-cups-browsed", dir_.file("page.pdf")});
  ASSERT_EQ(printed.status, 0) << printed.err;
  // The document lands in the folder under the job's name; while it is
  // being written it may not read whole yet.
  std::string saved, found;
  for (int i = 0; i < 600 && found.find(text) == std::string::npos; i++) {
    if (std::filesystem::is_directory(folder))
      for (const auto &e : std::filesystem::directory_iterator(folder)) {
        saved = e.path();
        found = testutil::pdf_text(saved);
        if (found.find(text) != std::string::npos) break;
      }
    if (found.find(text) == std::string::npos) usleep(100000);
  }
  ASSERT_FALSE(saved.empty()) << "nothing landed in " << folder << "\n"
                              << run({"lpstat", "-l", "-o", queue}).out << cupsd_log() << read_file(dir_.file("host.log"))
                              << browsed.logs();
  EXPECT_NE(found.find(text), std::string::npos) << saved << " holds: " << found;
}

}  // namespace
