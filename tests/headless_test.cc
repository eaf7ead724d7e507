// The real program, `halcyra --headless`, end to end: its files beside it
// (HALCYRA_HOME), avahi-daemon on loopback, and ipptool as the client.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <netinet/in.h>
#include <sys/socket.h>
#include <tinyxml2.h>

#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

extern char **environ;

namespace {

using Program = testutil::HalcyraProgram;

class Headless : public testutil::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    // One Save in Folder printer in the printer list.
    HXPrinterHost host;
    name_ = "Save in Folder \"saved-" + std::to_string(getpid()) + "\"";
    host.addSaveInFolderPrinter(home_.file("saved-" + std::to_string(getpid())));
    ASSERT_TRUE(writePrinterListFile(home_.file("Configuration/PrinterList.xml"), host.printerItems(),
                                     host.printerInfos()));
    rp_ = host.printerItems()[0].printerResourceURL;
  }
  std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/" + rp_; }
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

// Encryption as the settings file says: off, nothing claims TLS (no
// _ipps._tcp, no TLS=1.2, no key made) and a handshake is refused; on (a
// file without the setting), the printer is also an _ipps._tcp service
// with TLS=1.2 and prints over ipps://, while ipp:// goes on.
TEST_F(Headless, EncryptionFollowsTheSetting) {
  std::string pdf = home_.file("letter.pdf");
  testutil::run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c", "showpage"});
  const std::string settings_path = home_.file("Configuration/Settings.xml");
  const std::string original = read_file(settings_path);
  const std::string key = home_.file("Configuration/tls/server.key");
  const std::string ipps = "ipps://127.0.0.1:" + std::to_string(port_) + "/" + rp_;
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    std::string settings = original;
    if (!on) settings.replace(settings.find("</settings>"), 0, "<isEncryptConnections>0</isEncryptConnections>\r\n");
    write_file(settings_path, settings);
    Program halcyra(home_.path());
    ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
    testutil::BrowsedService plain, secure;
    auto has_tls = [](const testutil::BrowsedService &s) {
      return std::find(s.txt.begin(), s.txt.end(), "TLS=1.2") != s.txt.end();
    };
    // The previous run's record (same name and port) may linger in the
    // browser's cache for a moment after its goodbye.
    ASSERT_TRUE(testutil::find_service("_universal._sub._ipp._tcp", name_, &plain));
    for (int i = 0; i < 20 && has_tls(plain) != on; i++) {
      usleep(250000);
      testutil::find_service("_universal._sub._ipp._tcp", name_, &plain);
    }
    EXPECT_EQ(has_tls(plain), on);
    EXPECT_EQ(testutil::run_ipptool(uri(), print_job("application/pdf", "plain"), {"-f", pdf}).status, 0);
    auto secure_run = testutil::run_ipptool(ipps, print_job("application/pdf", "secure"), {"-f", pdf});
    if (on) {
      ASSERT_TRUE(testutil::find_service("_universal._sub._ipps._tcp", name_, &secure));
      EXPECT_EQ(secure.port, port_);
      EXPECT_EQ(secure.txt, plain.txt);
      struct stat info {};
      ASSERT_EQ(stat(key.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      EXPECT_EQ(secure_run.status, 0) << secure_run.out << secure_run.err;
    } else {
      EXPECT_FALSE(testutil::find_service("_ipps._tcp", name_, nullptr, 2));
      EXPECT_FALSE(std::filesystem::exists(key));
      EXPECT_NE(secure_run.status, 0);
    }
    EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  }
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
  for (const auto &entry : std::filesystem::directory_iterator(home_.file("Configuration"))) {
    if (entry.path().filename() == "tls") continue;  // the certificate's folder
    EXPECT_EQ(entry.path().extension(), ".xml") << entry.path();  // no half-written leftovers
  }
}

// A port the settings window would refuse, written into the file, does
// not wrap (99999 would be 34463): the server takes 8868, or fails on 8868
// when something else holds it, and the log says why.
TEST_F(Headless, APortOutsideTheRangeFallsBackTo8868) {
  testutil::write_settings(home_.path(), 99999);
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8868);
  bool free_8868 = bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
  close(probe);

  Program halcyra(home_.path());
  if (free_8868) {
    ASSERT_TRUE(halcyra.wait_for("server running on port 8868")) << halcyra.output() << halcyra.errors();
    EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  } else {
    ASSERT_TRUE(halcyra.wait_for("quit")) << halcyra.output();
    EXPECT_EQ(halcyra.wait_exit(), 1);
    EXPECT_NE(halcyra.errors().find("could not start on port 8868"), std::string::npos) << halcyra.errors();
  }
  EXPECT_EQ(halcyra.output().find("34463"), std::string::npos);
  EXPECT_NE(read_file(home_.file("Halcyra.log"))
                .find("The port 99999 in " + home_.file("Configuration/Settings.xml") +
                      " is outside 1024-65535; the server uses 8868\n"),
            std::string::npos);
}

// Each way the DNS-SD service can be missing: the program exits 2 and says,
// in Linux words, what to install or start; the log keeps its lines.
TEST_F(Headless, WithoutDnssdServiceItSaysWhatToStart) {
  TempDir buses;
  pid_t empty = testutil::start_private_bus(buses, "empty", false);
  pid_t broken = testutil::start_private_bus(buses, "broken", true);
  ASSERT_GT(empty, 0);
  ASSERT_GT(broken, 0);
  struct Case {
    std::string bus;
    std::vector<std::string> said;
    const char *logged;
  } cases[] = {
      {buses.file("none"), {"the system bus (D-Bus) cannot be reached", "sudo systemctl start dbus"},
       "Failed to connect to the system D-Bus!\n"},
      {buses.file("empty"),
       {"Avahi (avahi-daemon), which announces the printers on the network, is not installed",
        "sudo apt install avahi-daemon && sudo systemctl start avahi-daemon"},
       "Avahi (avahi-daemon) was not found on the system bus!\n"},
      {buses.file("broken"), {"is not running and could not be started", "sudo systemctl start avahi-daemon"},
       "Avahi (avahi-daemon) could not be started!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bus);
    Program halcyra(home_.path(), {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + c.bus});
    EXPECT_EQ(halcyra.wait_exit(), 2);
    std::string said = read_file(home_.file("err.txt"));
    for (const std::string &text : c.said) EXPECT_NE(said.find(text), std::string::npos) << said;
    for (const char *windows : {"Bonjour", "bonjour", "Windows", "services.msc"})
      EXPECT_EQ(said.find(windows), std::string::npos) << said;
    EXPECT_NE(read_file(home_.file("Halcyra.log")).find(c.logged), std::string::npos);
  }
  kill(empty, SIGTERM);
  kill(broken, SIGTERM);
}

}  // namespace

// Open on PC and Open with App start the desktop's opener and the chosen
// program with the document's path as their only argument: recording
// stand-ins, the opener first in PATH.
TEST_F(Headless, OpenersGetTheDocumentPath) {
  std::filesystem::create_directories(home_.file("bin"));
  std::string record = home_.file("record.txt");
  for (const char *name : {"xdg-open", "viewer"}) {
    std::string path = home_.file(std::string("bin/") + name);
    write_file(path, std::string("#!/bin/sh\nprintf '%s' \"") + name + " $#\" >> " + record +
                         "\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> " + record + "; done\necho >> " +
                         record + "\n");
    chmod(path.c_str(), 0755);
  }
  HXPrinterHost host;
  host.addOpenOnPcPrinter();
  host.addOpenWithAppPrinter(home_.file("bin/viewer"));
  ASSERT_TRUE(writePrinterListFile(home_.file("Configuration/PrinterList.xml"), host.printerItems(),
                                   host.printerInfos()));
  Program halcyra(home_.path(), {"PATH=" + home_.file("bin") + ":" + getenv("PATH")});
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();

  std::string pdf = home_.file("open me.pdf");
  testutil::run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c", "showpage"});
  std::string expected;
  for (const PrinterItem &item : host.printerItems()) {
    std::string job = item.printerType == OpenOnPc ? "for the desk" : "open; with app & co";
    std::string target = "ipp://127.0.0.1:" + std::to_string(port_) + "/" + item.printerResourceURL;
    EXPECT_EQ(testutil::run_ipptool(target, print_job("application/pdf", ("\"" + job + "\"").c_str()),
                                    {"-f", pdf}).status, 0);
    std::string document = home_.file("work/" + job + ".pdf");
    ASSERT_TRUE(halcyra.wait_for("job done: " + document)) << halcyra.output();
    expected += std::string(item.printerType == OpenOnPc ? "xdg-open" : "viewer") + " 1 [" + document + "]\n";
  }
  // The chosen program is not waited for: its line may come a moment later.
  for (int i = 0; i < 100 && read_file(record).size() < expected.size(); i++) usleep(50000);
  EXPECT_EQ(read_file(record), expected);
}
