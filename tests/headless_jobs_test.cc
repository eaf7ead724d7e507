// The real program, `halcyra --headless`, under many jobs and after being
// killed: every job carried out in order per printer and recorded, the
// work folder left empty by Save in Folder, and a killed run's leftovers
// removed at the next start while the documents the history keeps stay.
#include <gtest/gtest.h>
#include <cups/cups.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

using Program = testutil::HalcyraProgram;

const char kPdf[] = "%PDF-1.4\n%%EOF\n";

class HeadlessJobs : public testutil::ProgramTest {
 protected:
  // Writes the printer list; the resource path of each printer.
  std::vector<std::string> write_list(HXPrinterHost &host) {
    EXPECT_TRUE(writePrinterListFile(home_.file("Configuration/PrinterList.xml"), host.printerItems(),
                                     host.printerInfos()));
    std::vector<std::string> resources;
    for (const PrinterItem &item : host.printerItems()) resources.push_back("/" + item.printerResourceURL);
    return resources;
  }
  std::string tag() const { return std::to_string(getpid()); }
};

// Print-Jobs of a tiny PDF, one after another on one connection, each
// sent again while the printer answers busy; false at the first failure.
bool send_jobs(int port, const std::string &resource, const std::vector<std::string> &names,
               const std::string &document = kPdf) {
  http_t *http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return false;
  std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + resource;
  bool ok = true;
  for (size_t i = 0; ok && i < names.size();) {
    ipp_t *req = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, names[i].c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    int status = -1;
    if (cupsSendRequest(http, req, resource.c_str(), ippLength(req) + document.size()) == HTTP_STATUS_CONTINUE &&
        cupsWriteRequestData(http, document.data(), document.size()) == HTTP_STATUS_CONTINUE) {
      if (ipp_t *resp = cupsGetResponse(http, resource.c_str())) {
        status = ippGetStatusCode(resp);
        ippDelete(resp);
      }
    }
    ippDelete(req);
    if (status == IPP_STATUS_OK) i++;
    else ok = status == IPP_STATUS_ERROR_BUSY;
  }
  httpClose(http);
  return ok;
}

std::vector<std::string> files_in(const std::string &folder) {
  std::vector<std::string> names;
  if (std::filesystem::is_directory(folder))
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Two printers, three clients at once (two on the first printer): every
// job lands in its folder, each printer's jobs in the order they came,
// the work folder ends empty, and after Quit the history holds them all.
TEST_F(HeadlessJobs, ABurstIsCarriedOutInOrderAndRecordedWhole) {
  HXPrinterHost host;
  host.addSaveInFolderPrinter(home_.file("first-" + tag()));
  host.addSaveInFolderPrinter(home_.file("second-" + tag()));
  std::vector<std::string> resources = write_list(host);
  Program halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();

  const int kPerClient = 50;
  struct Client {
    std::string resource, prefix;
    std::vector<std::string> names;
    bool ok = false;
  } clients[] = {{resources[0], "a", {}, false}, {resources[0], "b", {}, false}, {resources[1], "c", {}, false}};
  std::vector<std::thread> threads;
  for (Client &client : clients) {
    for (int i = 0; i < kPerClient; i++) {
      char name[32];
      snprintf(name, sizeof(name), "%s-%03d", client.prefix.c_str(), i);
      client.names.push_back(name);
    }
    threads.emplace_back([&] { client.ok = send_jobs(port_, client.resource, client.names); });
  }
  for (auto &thread : threads) thread.join();
  for (const Client &client : clients) ASSERT_TRUE(client.ok) << client.prefix;
  const size_t total = 3 * kPerClient;
  for (int i = 0; i < 200 && count_of(halcyra.output(), "job done: ") < total; i++) usleep(50000);

  // The order each client's jobs were carried out in is the order it sent them.
  std::map<std::string, std::vector<std::string>> done;
  std::regex line("job done: .*/(([abc])-[0-9]+)\\.pdf");
  std::string out = halcyra.output();
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    done[(*it)[2]].push_back((*it)[1]);
  for (const Client &client : clients) EXPECT_EQ(done[client.prefix], client.names) << client.prefix;
  EXPECT_EQ(count_of(out, "job failed"), 0u);

  std::vector<std::string> first = files_in(home_.file("first-" + tag()));
  std::vector<std::string> second = files_in(home_.file("second-" + tag()));
  EXPECT_EQ(first.size(), 2u * kPerClient);
  EXPECT_EQ(second.size(), 1u * kPerClient);
  if (!second.empty()) {
    EXPECT_EQ(read_file(home_.file("second-" + tag()) + "/" + second[0]), kPdf);
  }
  EXPECT_TRUE(files_in(home_.file("work")).empty());

  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  std::string history = read_file(home_.file("Configuration/PrinterJob.xml"));
  EXPECT_EQ(count_of(history, "<printjob>"), total);
  for (const Client &client : clients)
    for (const std::string &name : client.names) EXPECT_NE(history.find("/" + name + ".pdf<"), std::string::npos) << name;
  EXPECT_NE(read_file(home_.file("Configuration/Settings.xml")).find("<printerJobID>150</printerJobID>"),
            std::string::npos);
}

// Killed while an upload arrives and while a job is being carried out (a
// long document on its way to a CUPS queue): the next start removes both
// documents (logged) and keeps the one the history refers to and what
// Save in Folder put away.
TEST_F(HeadlessJobs, AKilledRunsLeftoversGoAtTheNextStart) {
  // An opener that opens nothing; and a document of many pages, which takes
  // a while to print.
  std::filesystem::create_directories(home_.file("bin"));
  std::string opener = home_.file("bin/xdg-open");
  write_file(opener, "#!/bin/sh\nexit 0\n");
  chmod(opener.c_str(), 0755);
  ASSERT_EQ(testutil::run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", home_.file("long.pdf"), "-c",
                           "/Helvetica findfont 12 scalefont setfont 20000 { 72 700 moveto (page) show showpage } repeat"})
                .status, 0);
  HXPrinterHost host;
  std::string folder = home_.file("saved-" + tag());
  host.addSaveInFolderPrinter(folder);
  host.addOpenOnPcPrinter();
  host.loadSystemPrinters();
  ASSERT_FALSE(host.addPCPrinter("halcyra-mono").name.empty());
  std::vector<std::string> resources = write_list(host);
  std::vector<std::string> env = {"PATH=" + home_.file("bin") + ":" + getenv("PATH")};
  std::string work = home_.file("work/");
  {
    Program halcyra(home_.path(), env);
    ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
    ASSERT_TRUE(send_jobs(port_, resources[0], {"kept"}));
    ASSERT_TRUE(send_jobs(port_, resources[1], {"opened"}));
    ASSERT_TRUE(halcyra.wait_for("job done: " + work + "opened.pdf"));
    for (int i = 0; i < 100 && read_file(home_.file("Configuration/PrinterJob.xml")).find("opened.pdf") == std::string::npos; i++)
      usleep(50000);
    ASSERT_NE(read_file(home_.file("Configuration/PrinterJob.xml")).find(work + "opened.pdf"), std::string::npos);

    // An upload that announces 10 MB and sends 1 MB.
    ipp_t *req = ippNewRequest(IPP_OP_PRINT_JOB);
    std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + resources[0];
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "partial");
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    std::string ipp = testutil::encode_ipp(req);
    ippDelete(req);
    int fd = testutil::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    std::string head = "POST " + resources[0] + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
                       "Content-Length: " + std::to_string(ipp.size() + (10 << 20)) + "\r\n\r\n" + ipp +
                       "%PDF-1.4\n" + std::string(1 << 20, 'x');
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    for (int i = 0; i < 200 && !(std::filesystem::exists(work + "partial.pdf") &&
                                 std::filesystem::file_size(work + "partial.pdf") > 0); i++)
      usleep(50000);

    // Killed as soon as the long document is being printed.
    ASSERT_TRUE(send_jobs(port_, resources[2], {"stuck"}, read_file(home_.file("long.pdf"))));
    std::string printing = "Try to open PDF file: " + work + "stuck.pdf";
    for (int i = 0; i < 2000 && read_file(home_.file("Halcyra.log")).find(printing) == std::string::npos; i++)
      usleep(5000);
    EXPECT_EQ(files_in(work), (std::vector<std::string>{"opened.pdf", "partial.pdf", "stuck.pdf"}));
    halcyra.stop(SIGKILL);
    close(fd);
  }

  Program halcyra(home_.path(), env);
  ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
  EXPECT_EQ(files_in(work), std::vector<std::string>{"opened.pdf"});
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"kept.pdf"});
  std::string log = read_file(home_.file("Halcyra.log"));
  for (const char *name : {"partial.pdf", "stuck.pdf"})
    EXPECT_NE(log.find("Removed " + work + name + ", left by an earlier run"), std::string::npos) << name;
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
}

// The documents of jobs that were not carried out stay in the work folder
// for their records (the job page opens them).  Once a record has gone
// (here taken out of the history file while Halcyra was not running), the
// next start removes its document, and nothing else.
TEST_F(HeadlessJobs, DocumentsOfFailedJobsGoWithTheirRecords) {
  write_file(home_.file("blocked"), "a file where the folder should be");
  HXPrinterHost host;
  host.addSaveInFolderPrinter(home_.file("blocked"));
  std::vector<std::string> resources = write_list(host);
  std::string work = home_.file("work/");
  {
    Program halcyra(home_.path());
    ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
    ASSERT_TRUE(send_jobs(port_, resources[0], {"first", "second"}));
    ASSERT_TRUE(halcyra.wait_for("job failed: " + work + "second.pdf")) << halcyra.output();
    EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  }
  EXPECT_EQ(files_in(work), (std::vector<std::string>{"first.pdf", "second.pdf"}));
  std::string history = read_file(home_.file("Configuration/PrinterJob.xml"));
  size_t start = history.find("<printjob>"), end = history.find("</printjob>", start);
  ASSERT_NE(end, std::string::npos) << history;
  end += strlen("</printjob>");
  ASSERT_NE(history.substr(start, end - start).find(work + "first.pdf"), std::string::npos) << history;
  history.erase(start, end - start);
  write_file(home_.file("Configuration/PrinterJob.xml"), history);
  write_file(work + "mine.pdf", "the user's own");

  Program halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
  EXPECT_EQ(files_in(work), (std::vector<std::string>{"mine.pdf", "second.pdf"}));
  EXPECT_NE(read_file(home_.file("Halcyra.log"))
                .find("Removed " + work + "first.pdf, the document of a job no record names any more\n"),
            std::string::npos);
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
}

}  // namespace
