// The real program, `halcyra --headless`, end to end: its files beside it
// (HALCYRA_HOME), avahi-daemon on loopback, and ipptool as the client.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <sys/socket.h>
#include <tinyxml2.h>

#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

extern char **environ;

namespace {

// The program running in the background, its output in a file.
class Program {
 public:
  Program(const std::string &home, const std::vector<std::string> &extra_env = {}) : out_(home + "/out.txt") {
    // HALCYRA_HOME and the extra variables replace what this process has.
    std::vector<std::string> env = extra_env;
    env.push_back("HALCYRA_HOME=" + home);
    for (char **e = environ; *e; e++) {
      bool replaced = false;
      for (const auto &mine : env)
        replaced = replaced || !strncmp(*e, mine.c_str(), mine.find('=') + 1);
      if (!replaced) env.push_back(*e);
    }
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (home + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = std::string(HALCYRA_BIN_DIR) + "/halcyra";
    char *argv[] = {exe.data(), const_cast<char *>("--headless"), nullptr};
    posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool wait_for(const std::string &text, int seconds = 15) {
    for (int i = 0; i < seconds * 20; i++) {
      if (read_file(out_).find(text) != std::string::npos) return true;
      if (exited()) return read_file(out_).find(text) != std::string::npos;
      usleep(50000);
    }
    return false;
  }
  // Sends a signal and returns the exit status (-1 when it did not exit).
  int stop(int sig = SIGTERM) {
    kill(pid_, sig);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; i++) usleep(50000);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() const { return read_file(out_); }

 private:
  bool exited() { return waitpid(pid_, &status_, WNOHANG) == pid_ && (pid_ = -1, true); }
  std::string out_;
  pid_t pid_ = -1;
  int status_ = 0;
};

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
    port_ = testutil::free_port();
    std::filesystem::create_directories(home_.file("Configuration"));
    write_file(home_.file("Configuration/Settings.xml"),
               "<?xml version=\"1.0\" ?>\r\n<settings>\r\n<portNumber>" + std::to_string(port_) +
                   "</portNumber>\r\n<isDefaultPortNumber>0</isDefaultPortNumber>\r\n<workFolder>" +
                   home_.file("work") + "</workFolder>\r\n<isAppInitializingAfterInstall>0"
                   "</isAppInitializingAfterInstall>\r\n</settings>\r\n");
    // One Save in Folder printer in the printer list.
    HXPrinterHost host;
    name_ = "Save in Folder \"saved-" + std::to_string(getpid()) + "\"";
    host.addSaveInFolderPrinter(home_.file("saved-" + std::to_string(getpid())));
    ASSERT_TRUE(writePrinterListFile(home_.file("Configuration/PrinterList.xml"), host.printerItems(),
                                     host.printerInfos()));
    rp_ = host.printerItems()[0].printerResourceURL;
  }
  std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/" + rp_; }
  TempDir home_;
  int port_ = 0;
  std::string name_, rp_;
};

std::string print_job(const char *format, const char *name) {
  return std::string("{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                     " ATTR charset attributes-charset utf-8\n"
                     " ATTR naturalLanguage attributes-natural-language en\n"
                     " ATTR uri printer-uri $uri\n ATTR name job-name ") + name +
         "\n ATTR mimeMediaType document-format " + format + "\n GROUP job-attributes-tag\n"
         " ATTR integer copies 2\n FILE $filename\n STATUS successful-ok\n}\n";
}

TEST_F(Headless, SavesJobsRecordsThemAndWritesItsFilesOnQuit) {
  Program halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();
  testutil::BrowsedService found;
  ASSERT_TRUE(testutil::find_service("_universal._sub._ipp._tcp", name_, &found));
  EXPECT_EQ(found.port, port_);

  // A PDF and a raster document made by Ghostscript.
  std::string pdf = home_.file("letter.pdf"), urf = home_.file("pages.urf");
  testutil::run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c", "showpage"});
  testutil::run({"gs", "-q", "-sDEVICE=appleraster", "-dcupsColorSpace=18", "-dcupsBitsPerColor=8",
                 "-r30", "-o", urf, "-c", "showpage"});
  EXPECT_EQ(testutil::run_ipptool(uri(), print_job("application/pdf", "letter"), {"-f", pdf}).status, 0);
  EXPECT_EQ(testutil::run_ipptool(uri(), print_job("image/urf", "pages"), {"-f", urf}).status, 0);
  ASSERT_TRUE(halcyra.wait_for("job done: " + home_.file("work/pages.pdf"))) << halcyra.output();
  std::string folder = home_.file("saved-" + std::to_string(getpid()));
  EXPECT_EQ(read_file(folder + "/letter.pdf"), read_file(pdf));
  EXPECT_EQ(read_file(folder + "/pages.pdf").substr(0, 5), "%PDF-");

  std::string list_before = read_file(home_.file("Configuration/PrinterList.xml"));
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  EXPECT_NE(halcyra.output().find("quit"), std::string::npos);
  // The history holds both jobs; the list and its UUID are unchanged.
  std::string history = read_file(home_.file("Configuration/PrinterJob.xml"));
  EXPECT_EQ(history.substr(0, 24), "<?xml version=\"1.0\" ?>\r\n");
  for (const char *text : {"letter.pdf", "pages.pdf", "<copies>2</copies>", "<printertype>2</printertype>",
                           "<printstate>1</printstate>"})
    EXPECT_NE(history.find(text), std::string::npos) << text << "\n" << history;
  EXPECT_EQ(read_file(home_.file("Configuration/PrinterList.xml")), list_before);
  EXPECT_NE(read_file(home_.file("Configuration/Settings.xml")).find("<printerJobID>2</printerJobID>"),
            std::string::npos);
}

TEST_F(Headless, RestartKeepsThePrintersAndTakesTheNewPort) {
  std::string list = read_file(home_.file("Configuration/PrinterList.xml"));
  {
    Program halcyra(home_.path());
    ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();
    EXPECT_EQ(halcyra.stop(SIGINT), 0);
  }
  // The user changes the port in the settings file.
  int new_port = testutil::free_port();
  std::string settings = read_file(home_.file("Configuration/Settings.xml"));
  std::string old_text = "<portNumber>" + std::to_string(port_) + "</portNumber>";
  ASSERT_NE(settings.find(old_text), std::string::npos) << settings;
  settings.replace(settings.find(old_text), old_text.size(), "<portNumber>" + std::to_string(new_port) + "</portNumber>");
  write_file(home_.file("Configuration/Settings.xml"), settings);

  Program halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(new_port))) << halcyra.output();
  // The old process's announcement leaves browsers' caches within a
  // second of its goodbye; then only the new port is seen.
  testutil::BrowsedService found;
  for (int i = 0; i < 20 && !(testutil::find_service("_ipp._tcp", name_, &found) && found.port == new_port); i++)
    usleep(250000);
  EXPECT_EQ(found.port, new_port);
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  // Same printers, same UUIDs and resource paths.
  EXPECT_EQ(read_file(home_.file("Configuration/PrinterList.xml")), list);
}

TEST_F(Headless, QuitWhileAJobArrivesLeavesWholeFiles) {
  Program halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();
  // A Print-Job that announces 10 MB and sends 1 MB.
  ipp_t *req = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri().c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  std::string ipp = testutil::encode_ipp(req);
  ippDelete(req);
  int fd = testutil::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  std::string head = "POST /" + rp_ + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
                     "Content-Length: " + std::to_string(ipp.size() + (10 << 20)) + "\r\n\r\n" + ipp +
                     "%PDF-1.4\n" + std::string(1 << 20, 'x');
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  ASSERT_TRUE(halcyra.wait_for("job incoming"));
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  close(fd);
  for (const char *file : {"Settings.xml", "PrinterList.xml", "PrinterJob.xml"}) {
    std::string text = read_file(home_.file(std::string("Configuration/") + file));
    EXPECT_EQ(text.substr(0, 24), "<?xml version=\"1.0\" ?>\r\n") << file;
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << file;
  }
  for (const auto &entry : std::filesystem::directory_iterator(home_.file("Configuration")))
    EXPECT_EQ(entry.path().extension(), ".xml") << entry.path();  // no half-written leftovers
}

TEST_F(Headless, WithoutDnssdServiceItSaysWhatToStart) {
  Program halcyra(home_.path(), {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home_.file("no-bus")});
  EXPECT_EQ(halcyra.wait_exit(), 2);
  EXPECT_NE(read_file(home_.file("err.txt")).find("start dbus"), std::string::npos);
  EXPECT_NE(read_file(home_.file("HalcyraForWindows.log")).find("Failed to connect to SCManager!"),
            std::string::npos);
}

}  // namespace
