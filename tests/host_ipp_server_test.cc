// The host's server wrapper: starting and stopping the server on its own
// thread, registering printers, and carrying out jobs by printer kind.
#include <gtest/gtest.h>
#include <poll.h>
#include <cups/cups.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "host/ipp-server.h"
#include "platform/dnssd/dnssd-binding.h"
#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::run_ipptool;
using testutil::TempDir;
using testutil::write_file;

namespace {

// What the owner hears, and a way to wait for it; it prints by recording
// what it was asked.
struct Owner : HXHostListener {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<int> processed;  // jobProcessed flags
  std::vector<std::string> printed;  // "<printer> <path> copies=<n>"
  HXIPPServer *server = nullptr;
  std::vector<PrinterSetting> on_start;  // registered when the server reports it runs

  void add(const std::string &e) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(e);
    changed.notify_all();
  }
  bool wait_for(const std::string &e, int seconds = 15) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(seconds), [&] {
      return std::find(events.begin(), events.end(), e) != events.end();
    });
  }
  size_t processed_count() {
    std::lock_guard<std::mutex> guard(lock);
    return processed.size();
  }

  void jobProcessed(const ProcessedJob &, bool ok) override {
    {
      std::lock_guard<std::mutex> guard(lock);
      processed.push_back(ok);
    }
    add("processed");
  }
  void jobIncoming() override { add("incoming"); }
  void jobReceived() override { add("received"); }
  void serverState(HXServerState state) override {
    if (state == HXServerState::Running)
      for (const auto &s : on_start) server->registerPrinter(s);
    add("state " + std::to_string(static_cast<int>(state)));
  }
  void serverStopping() override { add("stopping"); }
  void serverStopped() override { add("stopped"); }

  // Printing: recorded, or refused as a queue that does not take the job.
  bool printing = false;
  JobOutcome print(const std::string &queue, const std::string &path, ipp_t *attrs) {
    std::lock_guard<std::mutex> guard(lock);
    if (!printing) return JobOutcome::failure("The printer \"" + queue + "\" did not take the job: refused.");
    ipp_attribute_t *copies = ippFindAttribute(attrs, "copies", IPP_TAG_INTEGER);
    printed.push_back(queue + " " + path + " copies=" + std::to_string(copies ? ippGetInteger(copies, 0) : 0));
    return JobOutcome::success();
  }
};

PrinterSetting setting(PrinterKind kind, const std::string &name, const std::string &rp,
                       const std::string &folder = "") {
  PrinterSetting s;
  s.settings_kind = kind;
  if (kind == WindowsPrinter) s.settings_queue = name;
  s.settings_printerName = name;
  s.settings_printerUUID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  s.settings_rp = rp;
  s.settings_folder = folder;
  s.settings_model = name;
  s.settings_location = "Halcyra on test's PC";
  s.settings_make = "Marrowick";
  s.settings_color = 1;
  s.settings_duplex = 1;
  return s;
}

class HostServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dnssd_binding_load(HALCYRA_FAKE_DNSSD);
    log_close();
    log_set_path(dir_.file("host.log").c_str());
    server_.setWorkDirectory(dir_.file("work"));
    owner_.server = &server_;
  }
  void start(bool with_printing = false) {
    port_ = testutil::free_port();
    server_.setServerPort(port_);
    owner_.printing = with_printing;
    server_.setListener(&owner_);
    thread_ = std::thread([this] { RunThreadStartIPPServer(&server_); });
    ASSERT_TRUE(owner_.wait_for("state 0"));
  }
  void TearDown() override {
    server_.stopIPPServer();
    if (thread_.joinable()) thread_.join();
  }
  std::string uri(const std::string &rp) const {
    return "ipp://127.0.0.1:" + std::to_string(port_) + "/" + rp;
  }
  // Print-Job of a small PDF, then wait for the job to be carried out.
  bool print(const std::string &rp, const std::string &name, const std::string &extra = "",
             bool tiny_document = true) {
    if (tiny_document) write_file(dir_.file("doc.pdf"), "%PDF-1.4\n%%EOF\n");
    size_t before = owner_.processed_count();
    auto r = run_ipptool(uri(rp),
                         "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                         " ATTR charset attributes-charset utf-8\n"
                         " ATTR naturalLanguage attributes-natural-language en\n"
                         " ATTR uri printer-uri $uri\n ATTR name job-name \"" + name + "\"\n"
                         " ATTR mimeMediaType document-format application/pdf\n" + extra +
                         " FILE $filename\n STATUS successful-ok\n}\n",
                         {"-f", dir_.file("doc.pdf")});
    for (int i = 0; i < 100 && owner_.processed_count() == before; i++) usleep(50000);
    return r.status == 0 && owner_.processed_count() > before;
  }
  int last_flag() {
    std::lock_guard<std::mutex> guard(owner_.lock);
    return owner_.processed.empty() ? -1 : owner_.processed.back();
  }
  // How a job reports itself to Get-Job-Attributes.
  struct JobView {
    int state = 0;
    std::vector<std::string> reasons;
    std::string message;
  };
  JobView job_view(const std::string &rp, int id) {
    JobView view;
    http_t *http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http) return view;
    ipp_t *req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri(rp).c_str());
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    ipp_t *resp = cupsDoRequest(http, req, ("/" + rp).c_str());
    if (ipp_attribute_t *a = ippFindAttribute(resp, "job-state", IPP_TAG_ENUM)) view.state = ippGetInteger(a, 0);
    if (ipp_attribute_t *a = ippFindAttribute(resp, "job-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(a); i++) view.reasons.push_back(ippGetString(a, i, nullptr));
    if (ipp_attribute_t *a = ippFindAttribute(resp, "job-state-message", IPP_TAG_TEXT))
      view.message = ippGetString(a, 0, nullptr);
    ippDelete(resp);
    httpClose(http);
    return view;
  }
  TempDir dir_;
  Owner owner_;
  HXIPPServer server_{[this](const std::string &queue, const std::string &path, ipp_t *attrs, bool) {
    return owner_.print(queue, path, attrs);
  }};
  std::thread thread_;
  int port_ = 0;
};

// The files of a folder, sorted.
std::vector<std::string> files_in(const std::string &folder) {
  std::vector<std::string> names;
  if (std::filesystem::is_directory(folder))
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

dev_t device_of(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

TEST_F(HostServer, SaveInFolderMovesWithoutOverwriting) {
  std::string folder = dir_.file("saved/deeper");
  std::string work = dir_.file("work");
  owner_.on_start = {setting(SaveInFolder, "Save in Folder \"deeper\"", "ipp/print/save-in-folder_deeper", folder)};
  start();
  ASSERT_TRUE(print("ipp/print/save-in-folder_deeper", "report"));
  EXPECT_EQ(last_flag(), 1);
  EXPECT_EQ(read_file(folder + "/report.pdf"), "%PDF-1.4\n%%EOF\n");
  EXPECT_TRUE(files_in(work).empty());
  // A second job of the same name: the folder keeps the first file.
  ASSERT_TRUE(print("ipp/print/save-in-folder_deeper", "report"));
  EXPECT_EQ(files_in(folder), (std::vector<std::string>{"report 2.pdf", "report.pdf"}));
  EXPECT_TRUE(files_in(work).empty());
  // The folder deleted while the printer is shared (its parent too): it is
  // created again and the job completes.
  std::filesystem::remove_all(dir_.file("saved"));
  ASSERT_TRUE(print("ipp/print/save-in-folder_deeper", "again"));
  EXPECT_EQ(last_flag(), 1);
  EXPECT_EQ(job_view("ipp/print/save-in-folder_deeper", 3).state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"again.pdf"});
  EXPECT_TRUE(files_in(work).empty());
  // A folder that cannot be made: the job is reported failed, and the
  // document stays where it is.
  write_file(dir_.file("blocker"), "");
  ASSERT_EQ(server_.unregisterPrinter(owner_.on_start[0]), 1);
  ASSERT_EQ(server_.registerPrinter(setting(SaveInFolder, "Blocked", "ipp/print/save-in-folder_b", dir_.file("blocker/sub"))), 1);
  ASSERT_TRUE(print("ipp/print/save-in-folder_b", "x"));
  EXPECT_EQ(last_flag(), 0);
  EXPECT_EQ(files_in(work), std::vector<std::string>{"x.pdf"});
  // A folder that is the work folder itself: the document stays, once.
  ASSERT_EQ(server_.registerPrinter(setting(SaveInFolder, "Here", "ipp/print/save-in-folder_here", work)), 1);
  ASSERT_TRUE(print("ipp/print/save-in-folder_here", "here"));
  EXPECT_EQ(last_flag(), 1);
  EXPECT_EQ(files_in(work), (std::vector<std::string>{"here.pdf", "x.pdf"}));
}

// Into a folder on another file system (a memory file system): copied,
// then the document is deleted.
TEST_F(HostServer, SaveInFolderOnAnotherFileSystemCopiesAndDeletes) {
  std::string shm = "/dev/shm";
  if (device_of(shm) == 0 || device_of(shm) == device_of(dir_.path())) GTEST_SKIP() << "no second file system";
  TempDir other_root;  // for its unique name only
  std::string folder = shm + "/halcyra-" + std::filesystem::path(other_root.path()).filename().string();
  owner_.on_start = {setting(SaveInFolder, "Elsewhere", "ipp/print/save-in-folder_elsewhere", folder)};
  start();
  std::filesystem::create_directories(folder);
  write_file(folder + "/taken.pdf", "someone else's");
  ASSERT_TRUE(print("ipp/print/save-in-folder_elsewhere", "taken"));
  EXPECT_EQ(last_flag(), 1);
  std::vector<std::string> saved = files_in(folder);
  std::string copy = read_file(folder + "/taken 2.pdf");
  std::filesystem::remove_all(folder);
  EXPECT_EQ(saved, (std::vector<std::string>{"taken 2.pdf", "taken.pdf"}));
  EXPECT_EQ(copy, "%PDF-1.4\n%%EOF\n");
  EXPECT_TRUE(files_in(dir_.file("work")).empty());
}

TEST_F(HostServer, OpenersRunWithTheDocumentPath) {
  // Stand-ins that record their arguments: xdg-open first in PATH, and the
  // chosen program.
  std::string bin = dir_.file("bin");
  mkdir(bin.c_str(), 0755);
  std::string record = dir_.file("opened");
  write_file(bin + "/xdg-open", "#!/bin/sh\nprintf 'xdg-open %s\\n' \"$1\" >> '" + record + "'\n");
  write_file(bin + "/viewer", "#!/bin/sh\nprintf 'viewer %s|%s\\n' \"$1\" \"$#\" >> '" + record + "'\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  chmod((bin + "/viewer").c_str(), 0755);
  std::string path = std::string(getenv("PATH"));
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  owner_.on_start = {setting(OpenOnPc, "Open on PC", "ipp/print/open-on-pc"),
                     setting(OpenWithApp, "Open With \"viewer\"", "ipp/print/open-with-app_viewer", bin + "/viewer"),
                     setting(OpenWithApp, "Open With \"missing\"", "ipp/print/open-with-app_missing", bin + "/missing")};
  start();
  ASSERT_TRUE(print("ipp/print/open-on-pc", "photo one"));
  EXPECT_EQ(last_flag(), 1);
  ASSERT_TRUE(print("ipp/print/open-with-app_viewer", "photo two"));
  EXPECT_EQ(last_flag(), 1);
  ASSERT_TRUE(print("ipp/print/open-with-app_missing", "photo three"));
  EXPECT_EQ(last_flag(), 0);  // the program cannot be started
  JobView missing = job_view("ipp/print/open-with-app_missing", 1);
  EXPECT_EQ(missing.state, IPP_JSTATE_ABORTED);
  EXPECT_EQ(missing.reasons, std::vector<std::string>{"aborted-by-system"});
  EXPECT_EQ(missing.message, "The program " + bin + "/missing cannot be started: No such file or directory.");
  EXPECT_EQ(job_view("ipp/print/open-with-app_viewer", 1).state, IPP_JSTATE_COMPLETED);
  setenv("PATH", path.c_str(), 1);
  // Neither program is waited for: their lines may come late.
  auto lines = [&] {
    std::string text = read_file(record);
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 100 && lines() < 2; i++) usleep(50000);
  std::string work = server_.workDirectory();
  std::string opened = read_file(record);
  EXPECT_NE(opened.find("xdg-open " + work + "photo one.pdf\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("viewer " + work + "photo two.pdf|1\n"), std::string::npos) << opened;
  EXPECT_EQ(lines(), 2) << opened;
}

// Openers that keep running (an application that stays open, or an
// opener that waits for one) do not keep the job processing, nor their
// printer busy.
TEST_F(HostServer, ProgramsThatKeepRunningDoNotHoldTheJob) {
  std::string bin = dir_.file("bin");
  mkdir(bin.c_str(), 0755);
  std::string let_go = dir_.file("let-go");
  // Each runs until told to let go (or its folder is gone), then says so.
  std::string hold = "#!/bin/sh\nwhile [ ! -e '" + let_go + "' ] && [ -d '" + bin + "' ]; do sleep 0.05; done\n"
                     "echo \"$1\" >> '" + dir_.file("ended") + "'\n";
  write_file(bin + "/xdg-open", hold);
  write_file(bin + "/viewer", hold);
  chmod((bin + "/xdg-open").c_str(), 0755);
  chmod((bin + "/viewer").c_str(), 0755);
  testutil::ScopedEnv path("PATH", bin + ":" + testutil::env("PATH"));
  owner_.on_start = {setting(OpenOnPc, "Open on PC", "ipp/print/open-on-pc"),
                     setting(OpenWithApp, "Open With \"viewer\"", "ipp/print/open-with-app_viewer", bin + "/viewer")};
  start();
  struct Case {
    std::string rp;
  } cases[] = {{"ipp/print/open-on-pc"}, {"ipp/print/open-with-app_viewer"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rp);
    for (int id = 1; id <= 2; id++) {  // the second job finds the printer free
      ASSERT_TRUE(print(c.rp, "held " + std::to_string(id)));
      EXPECT_EQ(last_flag(), 1);
      EXPECT_EQ(job_view(c.rp, id).state, IPP_JSTATE_COMPLETED);
    }
  }
  EXPECT_EQ(read_file(dir_.file("ended")), "") << "the programs still run";
  write_file(let_go, "");
  auto ended = [&] {
    std::string text = read_file(dir_.file("ended"));
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 200 && ended() < 4; i++) usleep(25000);
}

// Save in Folder into a folder that cannot take the document: the job ends
// aborted and says why, and the document stays in the work folder.
TEST_F(HostServer, SaveInFolderThatCannotTakeTheDocumentAborts) {
  // A tiny memory file system, and a read-only one (root writes anywhere
  // else); the tests run in a mount namespace of their own.
  std::string full = dir_.file("full"), readonly = dir_.file("readonly");
  std::filesystem::create_directories(full);
  std::filesystem::create_directories(readonly);
  struct Mounted {
    std::string at;
    bool ok;
    Mounted(const std::string &where, unsigned long flags)
        : at(where), ok(mount("halcyra-test", where.c_str(), "tmpfs", flags, "size=64k") == 0) {}
    ~Mounted() {
      if (ok) umount2(at.c_str(), MNT_DETACH);
    }
  };
  Mounted fullMount(full, 0);
  if (!fullMount.ok) GTEST_SKIP() << "cannot mount a file system here: " << strerror(errno);
  Mounted readonlyMount(readonly, MS_RDONLY);
  bool ro = readonlyMount.ok;
  write_file(dir_.file("blocker"), "");
  owner_.on_start = {setting(SaveInFolder, "Full", "ipp/print/save-in-folder_full", full),
                     setting(SaveInFolder, "Read-only", "ipp/print/save-in-folder_ro", readonly),
                     setting(SaveInFolder, "Blocked", "ipp/print/save-in-folder_b", dir_.file("blocker/sub"))};
  start();
  struct Case {
    std::string rp, name, folder, why;
  } cases[] = {
      {"ipp/print/save-in-folder_full", "big", full, "No space left on device"},
      {"ipp/print/save-in-folder_ro", "locked", readonly, "Read-only file system"},
      {"ipp/print/save-in-folder_b", "blocked", dir_.file("blocker/sub"), "Not a directory"},
  };
  // A document larger than the tiny file system.
  std::string big(200 * 1024, 'x');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "locked" && !ro) continue;
    write_file(dir_.file("doc.pdf"), "%PDF-1.4\n" + big + "\n%%EOF\n");
    ASSERT_TRUE(print(c.rp, c.name, "", false));
    EXPECT_EQ(last_flag(), 0);
    JobView job = job_view(c.rp, 1);
    EXPECT_EQ(job.state, IPP_JSTATE_ABORTED);
    EXPECT_EQ(job.message, "The document could not be saved in " + c.folder + ": " + c.why + ".");
    EXPECT_TRUE(std::filesystem::exists(dir_.file("work/" + c.name + ".pdf"))) << "the document stays";
  }
  EXPECT_TRUE(files_in(full).empty()) << "nothing half-written is left";
}

TEST_F(HostServer, ComputerPrintersGoToThePrintFunction) {
  owner_.on_start = {setting(WindowsPrinter, "HP LaserJet", "ipp/print/pc-printer_HP%20LaserJet")};
  start(true);
  ASSERT_TRUE(print("ipp/print/pc-printer_HP%20LaserJet", "letter", " GROUP job-attributes-tag\n ATTR integer copies 2\n"));
  EXPECT_EQ(last_flag(), 1);
  std::lock_guard<std::mutex> guard(owner_.lock);
  ASSERT_EQ(owner_.printed.size(), 1u);
  EXPECT_EQ(owner_.printed[0], "HP LaserJet " + server_.workDirectory() + "letter.pdf copies=2");
}

// A PWG raster job reaches every kind of printer as the PDF made of it:
// saved, opened, opened with the chosen program, or printed.
TEST_F(HostServer, PwgRasterReachesEveryKindAsPdf) {
  std::string bin = dir_.file("bin");
  mkdir(bin.c_str(), 0755);
  std::string record = dir_.file("opened");
  write_file(bin + "/xdg-open", "#!/bin/sh\nprintf 'xdg-open %s\\n' \"$1\" >> '" + record + "'\n");
  write_file(bin + "/viewer", "#!/bin/sh\nprintf 'viewer %s\\n' \"$1\" >> '" + record + "'\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  chmod((bin + "/viewer").c_str(), 0755);
  std::string path = std::string(getenv("PATH"));
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  std::string folder = dir_.file("saved");
  owner_.on_start = {setting(SaveInFolder, "Save in Folder", "ipp/print/save-in-folder_pwg", folder),
                     setting(OpenOnPc, "Open on PC", "ipp/print/open-on-pc"),
                     setting(OpenWithApp, "Open With \"viewer\"", "ipp/print/open-with-app_viewer", bin + "/viewer"),
                     setting(WindowsPrinter, "HP LaserJet", "ipp/print/pc-printer_HP%20LaserJet")};
  start(true);
  std::string pwg = testutil::pwg_sample(dir_.file("three.pwg"), "sgray_8", 100, "na_letter_8.5x11in", 3);
  const char *printers[] = {"ipp/print/save-in-folder_pwg", "ipp/print/open-on-pc", "ipp/print/open-with-app_viewer",
                            "ipp/print/pc-printer_HP%20LaserJet"};
  for (const char *rp : printers) {
    SCOPED_TRACE(rp);
    size_t before = owner_.processed_count();
    auto r = run_ipptool(uri(rp),
                         "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                         " ATTR charset attributes-charset utf-8\n"
                         " ATTR naturalLanguage attributes-natural-language en\n"
                         " ATTR uri printer-uri $uri\n ATTR name job-name \"raster\"\n"
                         " ATTR mimeMediaType document-format image/pwg-raster\n"
                         " FILE $filename\n STATUS successful-ok\n}\n",
                         {"-f", pwg});
    ASSERT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 100 && owner_.processed_count() == before; i++) usleep(50000);
    EXPECT_EQ(last_flag(), 1);
  }
  setenv("PATH", path.c_str(), 1);
  auto info = testutil::run({"pdfinfo", folder + "/raster.pdf"});
  EXPECT_NE(info.out.find("Pages:           3"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page size:       612 x 792 pts"), std::string::npos) << info.out;
  auto lines = [&] {
    std::string text = read_file(record);
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 100 && lines() < 2; i++) usleep(50000);
  std::string opened = read_file(record), work = server_.workDirectory();
  EXPECT_NE(opened.find("xdg-open " + work + "raster.pdf\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("viewer " + work + "raster 2.pdf\n"), std::string::npos) << opened;
  std::lock_guard<std::mutex> guard(owner_.lock);
  ASSERT_EQ(owner_.printed.size(), 1u);
  EXPECT_EQ(owner_.printed[0], "HP LaserJet " + work + "raster 3.pdf copies=0");
}

// A queue that does not take the job: the IPP job ends aborted with the
// printing's own words, and the document stays for the job's record.
TEST_F(HostServer, APrintingFailureAbortsTheJob) {
  owner_.on_start = {setting(WindowsPrinter, "HP LaserJet", "ipp/print/pc-printer_HP")};
  start(false);
  ASSERT_TRUE(print("ipp/print/pc-printer_HP", "letter"));
  EXPECT_EQ(last_flag(), 0);
  JobView job = job_view("ipp/print/pc-printer_HP", 1);
  EXPECT_EQ(job.state, IPP_JSTATE_ABORTED);
  EXPECT_EQ(job.message, "The printer \"HP LaserJet\" did not take the job: refused.");
  EXPECT_TRUE(std::filesystem::exists(server_.workDirectory() + "letter.pdf"));
}

TEST_F(HostServer, StopAndStartRegistersThePrintersAgain) {
  owner_.on_start = {setting(OpenOnPc, "Open on PC", "ipp/print/open-on-pc")};
  start();
  EXPECT_NE(testutil::fake_dnssd_dump().find("Open on PC\t"), std::string::npos);
  EXPECT_EQ(server_.registerPrinter(owner_.on_start[0]), 1);  // already there: nothing more
  server_.stopIPPServer();
  ASSERT_TRUE(owner_.wait_for("stopped"));
  thread_.join();
  EXPECT_EQ(testutil::fake_dnssd_dump().find("Open on PC\t"), std::string::npos);
  EXPECT_EQ(server_.registeredPrinters().size(), 1u);

  owner_.on_start.clear();
  thread_ = std::thread([this] { RunThreadStartIPPServer(&server_); });
  for (int i = 0; i < 100 && testutil::fake_dnssd_dump().find("Open on PC\t") == std::string::npos; i++)
    usleep(50000);
  EXPECT_NE(testutil::fake_dnssd_dump().find("Open on PC\t"), std::string::npos);

  // Switching off: every printer leaves the network at once.
  server_.stopIPPServer();
  EXPECT_EQ(server_.withdrawRegisteredPrinters(), 1);
  EXPECT_TRUE(server_.registeredPrinters().empty());
}

TEST_F(HostServer, PortInUseReportsAFailedStart) {
  testutil::TestServer other;
  server_.setServerPort(other.port());
  server_.setListener(&owner_);
  thread_ = std::thread([this] { RunThreadStartIPPServer(&server_); });
  thread_.join();
  std::lock_guard<std::mutex> guard(owner_.lock);
  EXPECT_EQ(owner_.events, (std::vector<std::string>{"state 2", "stopping", "stopped"}));
  EXPECT_FALSE(server_.isRunning());
}

}  // namespace

namespace {

// A stop closes the connections still open (an idle one would otherwise
// stay until its 30 s time-out, its thread still using the server), and
// the port is free for the next start.
TEST_F(HostServer, StopClosesOpenConnections) {
  start();
  const int idle = testutil::connect_loopback(port_);
  ASSERT_GE(idle, 0);
  usleep(200000);  // accepted by the server's loop
  server_.stopIPPServer();
  ASSERT_TRUE(owner_.wait_for("stopped"));
  thread_.join();
  pollfd ready{idle, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 2000), 1) << "the connection stayed open";
  char byte;
  EXPECT_LE(read(idle, &byte, 1), 0);
  close(idle);
  EXPECT_NE(testutil::read_file(dir_.file("host.log")).find("Closing connection from"), std::string::npos);

  // The port is free: the next start listens on it again.
  {
    std::lock_guard<std::mutex> guard(owner_.lock);
    owner_.events.clear();
  }
  thread_ = std::thread([this] { RunThreadStartIPPServer(&server_); });
  ASSERT_TRUE(owner_.wait_for("state 0"));
  const int again = testutil::connect_loopback(port_);
  EXPECT_GE(again, 0);
  if (again >= 0) close(again);
}

}  // namespace
