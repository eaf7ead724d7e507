// `halcyra printers ...` end to end with the real program: on the printer
// list file when no instance runs, through a running `halcyra --headless`
// otherwise (watched with avahi-browse), and the single-instance rule.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/un.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/desktop/instance.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::RunResult;
using testutil::TempDir;
using testutil::write_file;

extern char **environ;

namespace {

const std::string kHalcyra = std::string(HALCYRA_BIN_DIR) + "/halcyra";

using Instance = testutil::HalcyraProgram;

RunResult printers(std::vector<std::string> args) {
  args.insert(args.begin(), {kHalcyra, "printers"});
  return testutil::run(args);
}

std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

bool browsable(const std::string &name) {
  testutil::BrowsedService found;
  return testutil::find_service("_ipp._tcp", name, &found);
}

// Withdrawn services leave the browser's cache about a second after their
// goodbye.
bool gone(const std::string &name) {
  for (int i = 0; i < 40; i++) {
    bool seen = false;
    for (const auto &service : testutil::browse("_ipp._tcp")) seen = seen || service.name == name;
    if (!seen) return true;
    usleep(250000);
  }
  return false;
}

class Printers : public testutil::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    tag_ = "hxp" + std::to_string(getpid());
    std::filesystem::create_directories(home_.file(tag_));
  }
  void write_settings(int first_run) { testutil::write_settings(home_.path(), port_, first_run); }
  // A program for an Open with App printer: "Open With \"<tag>-app\"".
  std::string make_program() {
    std::string path = home_.file(tag_ + "-app.sh");
    write_file(path, "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string folder_printer() const { return "Save in Folder \"" + tag_ + "\""; }
  std::string list_file() const { return read_file(home_.file("Configuration/PrinterList.xml")); }

  // The `list` fields of one printer (empty when it is not listed).
  std::vector<std::string> listed(const std::string &name) {
    RunResult r = printers({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto &line : split(r.out, '\n'))
      if (line.rfind(name + "\t", 0) == 0) return split(line, '\t');
    return {};
  }

  testutil::ScopedEnv env_{"HALCYRA_HOME", home_.path()};
  std::string tag_;
};

struct Step {
  std::vector<std::string> args;
  int status;
  std::string message;  // on standard error; empty: none expected
};

void run_steps(const std::vector<Step> &steps) {
  for (const auto &step : steps) {
    RunResult r = printers(step.args);
    std::string what = ::testing::PrintToString(step.args);
    EXPECT_EQ(r.status, step.status) << what << "\n" << r.out << r.err;
    if (!step.message.empty()) {
      EXPECT_NE(r.err.find(step.message), std::string::npos) << what << "\n" << r.err;
    }
  }
}

TEST_F(Printers, WithoutAnInstanceTheFileIsChangedWithThePrinterPageChecks) {
  std::string folder = home_.file(tag_), program = make_program();
  write_file(home_.file("notes.txt"), "text");
  const char *kSame = "Failed to add the printer, because the same printer already exists.";
  run_steps({
      {{"list"}, 0, ""},
      {{"add-save-in-folder", folder + "/"}, 0, ""},
      {{"add-save-in-folder", folder}, 1, kSame},
      {{"add-save-in-folder", home_.file("no-such-folder")}, 1, "There is no folder"},
      {{"add-open-on-pc"}, 0, ""},
      {{"add-open-with-app", program}, 0, ""},
      {{"add-open-with-app", home_.file("notes.txt")}, 1, "is not a program"},
      {{"add-pc", "halcyra-mono"}, 0, ""},
      {{"add-pc", "halcyra-mono"}, 1, kSame},
      {{"add-pc", tag_ + "-no-queue"}, 1, "There is no printer \"" + tag_ + "-no-queue\" on this computer"},
      {{"rename", "Open on PC", "a@b"}, 1, "The printer's name can't contain the character '@'"},
      {{"rename", "Open on PC", "halcyra-mono"}, 1, "A printer with this name already exists."},
      {{"rename", "Open on PC", ""}, 1, "The printer's name can't be empty"},
      {{"rename", "No such", "x"}, 1, "There is no printer named \"No such\""},
      {{"rename", "Open on PC", "Viewer"}, 0, ""},
      {{"add-open-on-pc"}, 1, kSame},  // its resource path is taken by "Viewer"
      {{"disable", "Viewer"}, 0, ""},
      {{"enable", "No such"}, 1, "There is no printer named"},
      {{"remove", "halcyra-mono"}, 0, ""},
      {{"remove", "halcyra-mono"}, 1, "There is no printer named"},
      // Usage errors.
      {{}, 2, "usage:"},
      {{"frobnicate"}, 2, "unknown printers command"},
      {{"add-pc"}, 2, "add-pc takes 1 argument"},
      {{"rename", "a"}, 2, "rename takes 2 arguments"},
      {{"list", "extra"}, 2, "list takes 0 arguments"},
  });
  // The stable list format: name, kind, enabled, published, resource, target.
  RunResult r = printers({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, folder_printer() + "\tsave-in-folder\tenabled\tunpublished\t/ipp/print/save-in-folder_" + tag_ +
                       "\t" + folder + "\n" +
                       "Viewer\topen-on-pc\tdisabled\tunpublished\t/ipp/print/open-on-pc\t\n"
                       "Open With \"" + tag_ + "-app\"\topen-with-app\tenabled\tunpublished\t/ipp/print/open-with-app_" +
                       tag_ + "-app\t" + program + "\n");
  // The file holds what the list shows, and nothing is left beside it.
  std::string file = list_file();
  EXPECT_NE(file.find("<printerTitle>Viewer</printerTitle>"), std::string::npos) << file;
  EXPECT_EQ(file.find("halcyra-mono"), std::string::npos) << file;
  for (const auto &entry : std::filesystem::directory_iterator(home_.file("Configuration")))
    EXPECT_EQ(entry.path().extension(), ".xml") << entry.path();
}

// A damaged printer list (cut short, empty, nested too deep) is never
// replaced by the empty list read from it: a command refuses and keeps it
// aside as PrinterList.xml.broken, and so does a starting instance, which
// writes a fresh list at Quit.  The user's printers are all in the copy.
TEST_F(Printers, ADamagedListIsKeptAsideWithEveryPrinter) {
  ASSERT_EQ(printers({"add-save-in-folder", home_.file(tag_)}).status, 0);
  ASSERT_EQ(printers({"add-open-on-pc"}).status, 0);
  const std::string whole = list_file();
  std::string deep = "<?xml version=\"1.0\" ?>\r\n<printerlist>";
  for (int i = 0; i < 200; i++) deep += "<printer>";
  for (int i = 0; i < 200; i++) deep += "</printer>";
  deep += "</printerlist>\r\n";
  const struct {
    const char *name;
    std::string text;
  } damaged[] = {
      {"cut in the middle", whole.substr(0, whole.find("Open on PC"))},
      {"empty", ""},
      {"nested 200 deep", deep},
  };
  const std::string path = home_.file("Configuration/PrinterList.xml");
  for (bool through_instance : {false, true}) {
    for (const auto &d : damaged) {
      SCOPED_TRACE(std::string(d.name) + (through_instance ? ", an instance starting" : ", a command"));
      std::filesystem::remove(path + ".broken");
      write_file(path, d.text);
      if (through_instance) {
        Instance halcyra(home_.path());
        ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
        EXPECT_EQ(halcyra.stop(SIGTERM), 0);
        EXPECT_NE(read_file(home_.file("Halcyra.log"))
                      .find("Moved the unreadable file " + path + " aside as " + path + ".broken\n"),
                  std::string::npos);
        // The list written at Quit is a list, beside the kept copy.
        EXPECT_EQ(list_file().substr(0, 24), "<?xml version=\"1.0\" ?>\r\n");
        EXPECT_EQ(printers({"list"}).status, 0);
      } else {
        RunResult r = printers({"list"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("cannot be read; it is kept as " + path + ".broken"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(path));
      }
      EXPECT_EQ(read_file(path + ".broken"), d.text);
    }
  }
  // The cut list still names the first printer in its copy.
  write_file(path, whole.substr(0, whole.find("Open on PC")));
  printers({"list"});
  EXPECT_NE(read_file(path + ".broken").find("<printerResourceURL>ipp/print/save-in-folder_" + tag_ + "<"),
            std::string::npos);
}

TEST_F(Printers, ThroughTheRunningInstanceChangesArePublishedAtOnceAndKept) {
  ASSERT_EQ(printers({"add-save-in-folder", home_.file(tag_)}).status, 0);
  Instance halcyra(home_.path());
  // A command arriving while it starts waits for its printer list.
  for (int i = 0; i < 200 && !std::filesystem::exists(home_.file("HXAppMainClass.socket")); i++) usleep(10000);
  std::vector<std::string> fields = listed(folder_printer());
  ASSERT_EQ(fields.size(), 6u) << halcyra.output();
  EXPECT_EQ(fields[3], "published");
  ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
  ASSERT_TRUE(browsable(folder_printer()));

  std::string renamed = tag_ + " renamed";
  ASSERT_EQ(printers({"rename", folder_printer(), renamed}).status, 0);
  EXPECT_TRUE(browsable(renamed));
  EXPECT_TRUE(gone(folder_printer()));
  EXPECT_NE(list_file().find("<printerTitle>" + renamed + "</printerTitle>"), std::string::npos);

  ASSERT_EQ(printers({"disable", renamed}).status, 0);
  EXPECT_TRUE(gone(renamed));
  fields = listed(renamed);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[2] + " " + fields[3], "disabled unpublished");
  EXPECT_NE(list_file().find("<isEnabled>0</isEnabled>"), std::string::npos);
  ASSERT_EQ(printers({"enable", renamed}).status, 0);
  EXPECT_TRUE(browsable(renamed));

  std::string app = "Open With \"" + tag_ + "-app\"";
  ASSERT_EQ(printers({"add-open-with-app", make_program()}).status, 0);
  EXPECT_TRUE(browsable(app));
  EXPECT_EQ(listed(app).at(3), "published");
  // The checks answer through the instance as well.
  run_steps({
      {{"add-open-with-app", make_program()}, 1, "Failed to add the printer, because the same printer already exists."},
      {{"rename", app, "x@y"}, 1, "can't contain the character '@'"},
      {{"rename", app, renamed}, 1, "A printer with this name already exists."},
  });

  ASSERT_EQ(printers({"remove", app}).status, 0);
  EXPECT_TRUE(gone(app));
  EXPECT_TRUE(listed(app).empty());
  EXPECT_EQ(list_file().find(tag_ + "-app"), std::string::npos);

  // Quitting writes the same list: the changes stay.
  std::string before = list_file();
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  EXPECT_EQ(list_file(), before);
  EXPECT_FALSE(std::filesystem::exists(home_.file("HXAppMainClass.socket")));
  fields = listed(renamed);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[2] + " " + fields[3], "enabled unpublished");
}

TEST_F(Printers, APrinterWhoseQueueWasDeletedComesBackDisabledAndUnpublished) {
  std::string queue = "halcyra-gone-" + std::to_string(getpid());
  testutil::TemporaryQueue temporary(queue, testutil::test_ppd("halcyra-mono"));
  ASSERT_TRUE(temporary.ok()) << temporary.error();
  ASSERT_EQ(printers({"add-pc", queue}).status, 0);
  {
    Instance halcyra(home_.path());
    ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
    EXPECT_TRUE(browsable(queue));
    EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  }
  ASSERT_TRUE(temporary.remove()) << temporary.error();
  EXPECT_TRUE(gone(queue));

  Instance halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
  std::vector<std::string> fields = listed(queue);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[2] + " " + fields[3], "disabled unpublished");
  EXPECT_TRUE(gone(queue));
  RunResult r = printers({"enable", queue});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("There is no printer \"" + queue + "\" on this computer"), std::string::npos) << r.err;
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  EXPECT_NE(list_file().find("<isEnabled>0</isEnabled>"), std::string::npos) << list_file();
}

TEST_F(Printers, ASecondInstanceIsRefusedButAStaleSocketIsNot) {
  ASSERT_EQ(printers({"add-save-in-folder", home_.file(tag_)}).status, 0);
  auto first = std::make_unique<Instance>(home_.path());
  ASSERT_TRUE(first->wait_for(running())) << first->output();
  std::string log = read_file(home_.file("Halcyra.log"));
  {
    Instance second(home_.path());
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(second.errors().find("Halcyra already runs for " + home_.path()), std::string::npos)
        << second.errors();
  }
  // The second one left the first's log alone, and the first still answers.
  EXPECT_EQ(read_file(home_.file("Halcyra.log")).substr(0, log.size()), log);
  EXPECT_EQ(listed(folder_printer()).at(3), "published");

  // Killed, it leaves its socket behind; the next instance is not stopped by it.
  first->stop(SIGKILL);
  first.reset();
  ASSERT_TRUE(std::filesystem::exists(home_.file("HXAppMainClass.socket")));
  Instance next(home_.path());
  ASSERT_TRUE(next.wait_for(running())) << next.output();
  EXPECT_EQ(listed(folder_printer()).at(3), "published");
  EXPECT_EQ(next.stop(SIGTERM), 0);
}

// Without a window nobody can start the server again: a headless instance
// whose port is taken ends with status 1 and says why, so that whoever
// started it (a service manager) sees the failure.  The list stays.
TEST_F(Printers, AHeadlessInstanceWhoseServerCannotStartEndsWithStatus1) {
  ASSERT_EQ(printers({"add-save-in-folder", home_.file(tag_)}).status, 0);
  std::string list = list_file();
  // Something else holds the port.
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(taken, 1), 0);

  Instance halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("quit")) << halcyra.output();
  EXPECT_EQ(halcyra.wait_exit(), 1);
  EXPECT_NE(halcyra.output().find("server failed to start"), std::string::npos) << halcyra.output();
  std::string said = halcyra.errors();
  EXPECT_NE(said.find("Unable to create IPv4 listener: Address already in use"), std::string::npos) << said;
  EXPECT_NE(said.find("halcyra: the server could not start on port " + std::to_string(port_)), std::string::npos)
      << said;
  EXPECT_NE(read_file(home_.file("Halcyra.log"))
                .find("The server could not start on port " + std::to_string(port_) + "; Halcyra ends\n"),
            std::string::npos);
  close(taken);
  EXPECT_EQ(list_file(), list);
  // The instance is gone: the next command works on the file.
  EXPECT_EQ(listed(folder_printer()).size(), 6u);
}

// Folders and programs are stored as canonical absolute paths however they
// are named: by the command line on the file, and by the running instance
// for a raw caller.  A program reached through a link keeps the link's
// name (it may act by the name it is started by).
TEST_F(Printers, FoldersAndProgramsAreStoredAsCanonicalPaths) {
  std::string folder = home_.file(tag_), program = make_program();
  std::filesystem::create_directories(home_.file("sub"));
  std::filesystem::create_directory_symlink(folder, home_.file("folder-link"));
  std::filesystem::create_directories(home_.file("bin"));
  std::filesystem::create_symlink(program, home_.file("bin/viewer"));
  struct Case {
    std::string command, typed, stored, name;
  } cases[] = {
      {"add-open-with-app", "/usr/bin/../bin/true", "/usr/bin/true", "Open With \"true\""},
      {"add-save-in-folder", home_.file("sub/../" + tag_ + "/"), folder, folder_printer()},
      {"add-save-in-folder", home_.file("folder-link"), folder, folder_printer()},
      {"add-save-in-folder", home_.file("sub/../folder-link/."), folder, folder_printer()},
      {"add-open-with-app", home_.file("sub/../bin/viewer"), home_.file("bin/viewer"), "Open With \"viewer\""},
  };
  for (bool through_instance : {false, true}) {
    SCOPED_TRACE(through_instance ? "through the instance" : "on the file");
    std::unique_ptr<Instance> halcyra;
    if (through_instance) {
      halcyra = std::make_unique<Instance>(home_.path());
      ASSERT_TRUE(halcyra->wait_for(running())) << halcyra->output();
    }
    for (const Case &c : cases) {
      SCOPED_TRACE(c.typed);
      if (through_instance) {
        int status = -1;
        std::string text, error;
        ASSERT_EQ(instance_call(home_.file("HXAppMainClass.socket"), {"printers", c.command, c.typed}, 30, &status,
                                &text, &error),
                  INSTANCE_CALL_ANSWERED)
            << error;
        EXPECT_EQ(status, 0) << text;
      } else {
        RunResult r = printers({c.command, c.typed});
        EXPECT_EQ(r.status, 0) << r.err;
      }
      std::vector<std::string> fields = listed(c.name);
      ASSERT_EQ(fields.size(), 6u) << c.name;
      EXPECT_EQ(fields[5], c.stored);
      EXPECT_NE(list_file().find(">" + c.stored + "<"), std::string::npos);
      EXPECT_EQ(printers({"remove", c.name}).status, 0);
    }
    if (halcyra) {
      EXPECT_EQ(halcyra->stop(SIGTERM), 0);
    }
  }
}

TEST_F(Printers, TheFirstRunKeepsAListWrittenBeforeIt) {
  write_settings(1);
  ASSERT_EQ(printers({"add-save-in-folder", home_.file(tag_)}).status, 0);
  std::string list = list_file();
  Instance halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
  EXPECT_TRUE(browsable(folder_printer()));
  EXPECT_EQ(list_file(), list);
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  EXPECT_EQ(list_file(), list);
  EXPECT_NE(read_file(home_.file("Configuration/Settings.xml"))
                .find("<isAppInitializingAfterInstall>0</isAppInitializingAfterInstall>"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Hostile or careless callers, names DNS-SD cannot take, and no CUPS.

std::string u32(uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

// 2-byte UTF-8 letters ("é") to make a name of `bytes` bytes.
std::string accented(int letters) {
  std::string name;
  for (int i = 0; i < letters; i++) name += "\xc3\xa9";
  return name;
}

// A caller of the same user that sends its request a byte every 250 ms
// is cut off at the 5 s deadline of the whole request, and a command sent
// meanwhile is answered.
TEST_F(Printers, ASlowCallerIsCutOffAndHoldsUpNoOtherCommand) {
  ASSERT_EQ(printers({"add-open-on-pc"}).status, 0);
  Instance halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string socket_file = home_.file("HXAppMainClass.socket");
  ASSERT_LT(socket_file.size(), sizeof(addr.sun_path));
  strncpy(addr.sun_path, socket_file.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  const std::string request = "HXC1" + u32(200) + "printers" + std::string(191, '\0') + std::string(1, '\0');
  std::atomic<size_t> sent{0};
  std::thread trickler([&] {
    for (char c : request) {  // 52 s for the whole request
      if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      sent++;
      usleep(250000);
    }
  });

  RunResult r = printers({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Open on PC\topen-on-pc"), std::string::npos) << r.out;

  std::string reply;
  char buffer[512];
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  EXPECT_LT(sent.load(), request.size()) << "the request was cut off before it was complete";
  EXPECT_NE(reply.find("no complete request received within 5 s"), std::string::npos) << reply;
  shutdown(fd, SHUT_RDWR);
  trickler.join();
  close(fd);
  EXPECT_NE(read_file(home_.file("Halcyra.log"))
                .find("Refused a command: no complete request received within 5 s"),
            std::string::npos);
  EXPECT_EQ(printers({"list"}).status, 0);
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
}

// A raw caller can send any path: the running instance checks the folder
// and the program itself, as the command line does before sending them.
TEST_F(Printers, TheRunningInstanceChecksFoldersAndProgramsItself) {
  Instance halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
  std::string file = home_.file("notes.txt");
  write_file(file, "text");
  struct Case {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"add-save-in-folder", home_.file("no-such-folder")}, "There is no folder " + home_.file("no-such-folder")},
      {{"add-save-in-folder", "relative/folder"}, "Not an absolute path: relative/folder"},
      {{"add-save-in-folder", file}, file + " is not a folder"},
      {{"add-open-with-app", file}, file + " is not a program"},
      {{"add-open-with-app", home_.path()}, home_.path() + " is not a program"},
      {{"add-open-with-app", "sh"}, "Not an absolute path: sh"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> request = c.args;
    request.insert(request.begin(), "printers");
    int status = -1;
    std::string text, error;
    ASSERT_EQ(instance_call(home_.file("HXAppMainClass.socket"), request, 30, &status, &text, &error),
              INSTANCE_CALL_ANSWERED)
        << error;
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
  }
  RunResult r = printers({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "") << "nothing was added";
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
}

// DNS-SD announces a name of at most 63 bytes of UTF-8.  A longer one is
// refused before anything changes: on the file, and through the running
// instance, where the printer stays published under its name.
TEST_F(Printers, ANameDnsSdCannotAnnounceIsRefusedAndNothingChanges) {
  ASSERT_EQ(printers({"add-save-in-folder", home_.file(tag_)}).status, 0);
  const std::pair<std::string, const char *> refusals[] = {
      {std::string(64, 'n'), "The printer's name cannot be announced: it has 64 bytes in UTF-8, more than the 63"},
      {accented(32), "it has 64 bytes in UTF-8"},
      {"Scans \xff", "it is not UTF-8 text"},
  };
  auto refused = [&] {
    const std::string before = list_file();
    for (const auto &[name, why] : refusals) {
      RunResult r = printers({"rename", folder_printer(), name});
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
      EXPECT_EQ(list_file(), before) << "the file is left as it was";
    }
  };
  refused();

  Instance halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
  ASSERT_TRUE(browsable(folder_printer()));
  refused();
  std::vector<std::string> fields = listed(folder_printer());
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[2] + " " + fields[3], "enabled published");
  EXPECT_TRUE(browsable(folder_printer()));

  // 63 bytes is taken and announced.
  const std::string longest = accented(31) + "x";
  RunResult r = printers({"rename", folder_printer(), longest});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(browsable(longest));
  EXPECT_TRUE(gone(folder_printer()));
  EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  EXPECT_NE(list_file().find("<printerTitle>" + longest + "</printerTitle>"), std::string::npos);
}

// With no CUPS server, the commands that need the computer's printers and
// the program's first run say that CUPS is not running and how to start it,
// in Linux words.
TEST_F(Printers, WithoutCupsTheySayHowToStartIt) {
  const std::string nowhere = home_.file("no-cupsd.sock");
  auto in_linux_words = [](const std::string &text) {
    for (const char *said : {"CUPS, the printing system, is not running", "sudo systemctl start cups"})
      EXPECT_NE(text.find(said), std::string::npos) << text;
    for (const char *windows : {"Windows", "services.msc", "Spooler"})
      EXPECT_EQ(text.find(windows), std::string::npos) << text;
  };
  {
    testutil::ScopedEnv cups("CUPS_SERVER", nowhere);
    RunResult r = printers({"add-pc", "halcyra-mono"});
    EXPECT_EQ(r.status, 1);
    in_linux_words(r.err);
  }
  ASSERT_FALSE(std::filesystem::exists(home_.file("Configuration/PrinterList.xml")));

  // The first run lists the computer's printers: it says why there are none.
  write_settings(1);
  {
    Instance halcyra(home_.path(), {"CUPS_SERVER=" + nowhere});
    ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
    in_linux_words(halcyra.errors());
    RunResult r = printers({"add-pc", "halcyra-mono"});
    EXPECT_EQ(r.status, 1);
    in_linux_words(r.err);
    EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  }
  // The log lines stay as they are.
  std::string log = read_file(home_.file("Halcyra.log"));
  EXPECT_NE(log.find("EnumPrinters failed to get buffer size. Error: 1722\n"), std::string::npos);
  EXPECT_NE(log.find("Print spooler service is not running.\n"), std::string::npos);

  // That first run is still to come: no list was written, and once CUPS
  // runs the next start publishes the computer's printers.
  EXPECT_FALSE(std::filesystem::exists(home_.file("Configuration/PrinterList.xml")));
  EXPECT_NE(read_file(home_.file("Configuration/Settings.xml"))
                .find("<isAppInitializingAfterInstall>1</isAppInitializingAfterInstall>"),
            std::string::npos);
  {
    Instance halcyra(home_.path());
    ASSERT_TRUE(halcyra.wait_for(running())) << halcyra.output();
    EXPECT_NE(printers({"list"}).out.find("halcyra-mono\tpc\tenabled\tpublished"), std::string::npos)
        << printers({"list"}).out;
    EXPECT_EQ(halcyra.stop(SIGTERM), 0);
  }
  EXPECT_NE(list_file().find("<printerTitle>halcyra-mono</printerTitle>"), std::string::npos);
}

}  // namespace
