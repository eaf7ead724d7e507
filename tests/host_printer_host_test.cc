// The printer host: naming rules, adding the printer kinds, and the list
// operations against a running server with the stand-in DNS-SD library.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "host/printer-host.h"
#include "host/printer-naming.h"
#include "platform/dnssd/dnssd-binding.h"
#include "tests/support/host_runner.h"
#include "tests/support/test_server.h"

using testutil::fake_dnssd_dump;

namespace {

// Encoding works on bytes, so "ä", two bytes in UTF-8, becomes "%C3%A4". A slash becomes "%2F" and
// so cannot add a level to the resource path.
TEST(PrinterNaming, ResourceSuffixesLeavesAndBases) {
  struct Case {
    std::string text, encoded;
  } encodings[] = {
      {"HP LaserJet", "HP%20LaserJet"},
      {"Drucker ä", "Drucker%20%C3%A4"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"50%/\"x\"", "50%25%2F%22x%22"},
      {"", ""},
  };
  for (const auto &c : encodings) EXPECT_EQ(encodeResourceSuffix(c.text), c.encoded) << c.text;

  // The leaf is what follows the last slash, which is nothing when the path ends in one. The base
  // also drops the last extension only: "app.tar.gz" gives "app.tar". A leading dot does not start
  // an extension, so ".hidden" stays whole.
  struct PathCase {
    std::string path, leaf, base;
  } paths[] = {
      {"/home/u/Scans", "Scans", "Scans"},
      {"/home/u/Scans/", "", ""},
      {"/usr/bin/viewer", "viewer", "viewer"},
      {"/opt/.hidden", ".hidden", ".hidden"},
      {"/opt/app.tar.gz", "app.tar.gz", "app.tar"},
      {"plain", "plain", "plain"},
  };
  for (const auto &c : paths) {
    EXPECT_EQ(pathLeaf(c.path), c.leaf) << c.path;
    EXPECT_EQ(pathBase(c.path), c.base) << c.path;
  }
}

TEST(PrinterNaming, UuidsHaveTheirShapeAndDiffer) {
  // Checks lower-case hex in groups of 8-4-4-4-12; the version and variant digits are left open.
  std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  std::string a = makePrinterUUID(), b = makePrinterUUID();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(printerLocation(), std::regex("^Halcyra on .+'s PC$")));
}

TEST(PrinterHost, VirtualPrintersWhileStopped) {
  HXPrinterHost host;
  // The add calls run from top to bottom while the array is built, so all four printers are in the
  // list before the first row is checked, with "Open on PC" at index 0.
  struct Case {
    PrinterInfo info;
    const char *title, *rp, *folder, *icon;
    PrinterKind kind;
  } cases[] = {
      {host.addOpenOnPcPrinter(), "Open on PC", "ipp/print/open-on-pc", "", "printer-preview", OpenOnPc},
      {host.addSaveInFolderPrinter("/home/u/My Scans"), "Save in Folder \"My Scans\"",
       "ipp/print/save-in-folder_My%20Scans", "/home/u/My Scans", "printer-finder", SaveInFolder},
      {host.addSaveInFolderPrinter("/home/u/"), "Save in Folder \"\"", "ipp/print/save-in-folder_", "/home/u/",
       "printer-finder", SaveInFolder},
      {host.addOpenWithAppPrinter("/usr/bin/gimp-2.10"), "Open With \"gimp-2\"", "ipp/print/open-with-app_gimp-2",
       "/usr/bin/gimp-2.10", "printer-finder", OpenWithApp},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.info, (PrinterInfo{c.title, c.title, 0, 1}));
    auto item = host.findPrinterItem(c.title);
    ASSERT_TRUE(item);
    // The path and title use the base of the folder or program, so "gimp-2.10" is cut at its last
    // dot to "gimp-2", while `printerFolder` keeps the full path.
    EXPECT_EQ(item->printerResourceURL, c.rp);
    EXPECT_EQ(item->printerFolder, c.folder);
    EXPECT_EQ(item->printerIcon, c.icon);
    EXPECT_EQ(host.printerKindOf(c.title), c.kind);
    // The settings carry their own copies of the name, resource path and UUID, which must agree
    // with the item.
    const PrinterSetting &s = item->printersetting;
    EXPECT_EQ(s.settings_printerName, c.title);
    EXPECT_EQ(s.settings_rp, c.rp);
    EXPECT_EQ(s.settings_printerUUID, item->printerUUID);
    EXPECT_EQ(s.settings_make, "Marrowick");
    EXPECT_EQ(std::make_tuple(s.settings_color, s.settings_duplex, s.settings_numBins), std::make_tuple(1, 1, 1));
  }
  // Stopped: renaming changes only the texts; the stopped-only removal works.
  EXPECT_TRUE(host.renamePrinter("Open on PC", "Phone Photos"));
  // `printerIDName` keeps the title given when the printer was added, while lookups go by the new
  // name.
  EXPECT_EQ(host.findPrinterItem("Phone Photos")->printerIDName, "Open on PC");
  EXPECT_EQ(host.printerInfos()[0].name, "Phone Photos");
  // A name DNS-SD could never announce is refused even while stopped.
  EXPECT_FALSE(host.renamePrinter("Phone Photos", std::string(64, 'x')));
  EXPECT_EQ(host.printerInfos()[0].name, "Phone Photos");
  // The running-only removal refuses while the server is stopped and leaves the printer in place,
  // as the successful removal after it shows.
  EXPECT_FALSE(host.removePrinterWhileRunning("Phone Photos"));
  EXPECT_TRUE(host.removePrinterWhileStopped("Phone Photos"));
  EXPECT_FALSE(host.findPrinterItem("Phone Photos"));
}

// Hears that a server runs.
struct Started : HXHostListener {
  // Atomic because the test polls it while the server starts on another thread. It is never set
  // back to false, so it tells that the server has run, not that it still does.
  std::atomic<bool> running{false};
  void serverState(HXServerState state) override {
    if (state == HXServerState::Running) running = true;
  }
};

class RunningHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dnssd_binding_load(HALCYRA_FAKE_DNSSD);
    log_close();
    log_set_path(dir_.file("host.log").c_str());
    ASSERT_TRUE(runner_.start(dir_.file("work")));
  }
  void TearDown() override {
    // Takes back a failure that a test left switched on, as
    // `FailedRegistrationLeavesThePrinterOut` does, so that it cannot reach the next test.
    testutil::fake_dnssd_fail_connections(0);
    runner_.stop();
  }
  static bool published(const std::string &name) {
    // The tab marks the end of a name in the dump; without it "Scans" would also match a longer
    // name that begins the same way.
    return fake_dnssd_dump().find(name + "\t") != std::string::npos;
  }
  // The order of these members matters: `host_` is bound from `runner_`, and the directory,
  // declared first, is destroyed last, after the host that works in it.
  testutil::TempDir dir_;
  testutil::HostRunner runner_;
  HXPrinterHost &host_ = runner_.host();
};

TEST_F(RunningHost, AddEnableDisableRenameRemove) {
  ASSERT_EQ(host_.addOpenOnPcPrinter().name, "Open on PC");
  EXPECT_TRUE(published("Open on PC"));
  // The same printer again is kept twice, registered once.
  EXPECT_EQ(host_.addOpenOnPcPrinter().name, "Open on PC");
  EXPECT_EQ(host_.printerItems().size(), 2u);
  // The counterpart of the stopped test: the stopped-only removal refuses while the server runs.
  EXPECT_EQ(host_.removePrinterWhileStopped("Open on PC"), false);
  // One removal ends the announcement even though the printer was added twice.
  EXPECT_TRUE(host_.removePrinterWhileRunning("Open on PC"));
  EXPECT_FALSE(published("Open on PC"));

  host_.addSaveInFolderPrinter(dir_.file("out"));
  std::string title = "Save in Folder \"out\"";
  EXPECT_TRUE(host_.disablePrinter(title));
  EXPECT_FALSE(published(title));
  EXPECT_EQ(host_.enablePrinter(title), 1);
  EXPECT_TRUE(published(title));

  EXPECT_TRUE(host_.renamePrinter(title, "Scans"));
  EXPECT_TRUE(published("Scans"));
  EXPECT_FALSE(published(title));
  // A rename changes the announced name but not the resource path, which still comes from the
  // folder "out".
  EXPECT_EQ(host_.findPrinterItem("Scans")->printerResourceURL, "ipp/print/save-in-folder_out");
}

// A rename that cannot be announced changes nothing: the printer keeps its
// name and stays published under it.
TEST_F(RunningHost, ARefusedRenameChangesNothing) {
  host_.addSaveInFolderPrinter(dir_.file("out"));
  const std::string title = "Save in Folder \"out\"";
  ASSERT_TRUE(published(title));
  // Checks the item, its settings, the info list and the announcement, since a rename has to
  // change all of them or none.
  auto unchanged = [&] {
    EXPECT_TRUE(host_.findPrinterItem(title));
    EXPECT_EQ(host_.findPrinterItem(title)->printersetting.settings_printerName, title);
    EXPECT_EQ(host_.printerInfos().at(0).name, title);
    EXPECT_TRUE(published(title));
  };
  struct Case {
    const char *why;
    std::string name;
    // Zero for the names refused on their own account; only the last row has a valid name and
    // needs a failure from the library.
    int failingConnections;
  } cases[] = {
      {"64 bytes", std::string(64, 'n'), 0},
      {"64 bytes of two-byte letters", [] {
         std::string e;
         // 32 letters of two bytes make 64 bytes, so a limit that counted characters would wrongly
         // let this name through.
         for (int i = 0; i < 32; i++) e += "\xc3\xa9";
         return e;
       }(), 0},
      {"not UTF-8", "Scans \xff", 0},
      {"the new name's registration fails", "Scans", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testutil::fake_dnssd_fail_next_connections(c.failingConnections);
    EXPECT_FALSE(host_.renamePrinter(title, c.name));
    // Cleared after each row, so that a failure the rename did not use up cannot hit a later one.
    testutil::fake_dnssd_fail_next_connections(0);
    EXPECT_FALSE(host_.findPrinterItem(c.name));
    EXPECT_FALSE(published(c.name));
    unchanged();
  }
  // 63 bytes is a name DNS-SD takes.
  std::string longest;
  // 31 letters of two bytes and one "x" make the 63.
  for (int i = 0; i < 31; i++) longest += "\xc3\xa9";
  longest += "x";
  EXPECT_TRUE(host_.renamePrinter(title, longest));
  EXPECT_TRUE(published(longest));
  EXPECT_FALSE(published(title));
}

TEST_F(RunningHost, DisabledPrinterIsRemovedEvenUnregistered) {
  host_.addOpenOnPcPrinter();
  ASSERT_TRUE(host_.disablePrinter("Open on PC"));
  auto infos = host_.printerInfos();
  // Marks the printer disabled in the list as well, with its announcement already withdrawn.
  // Removal must then succeed although there is nothing left to unregister.
  infos[0].isEnabled = 0;
  host_.setPrinterInfos(infos);
  EXPECT_TRUE(host_.removePrinterWhileRunning("Open on PC"));
  EXPECT_TRUE(host_.printerItems().empty());
}

TEST_F(RunningHost, FailedRegistrationLeavesThePrinterOut) {
  testutil::fake_dnssd_fail_connections(1);
  // An empty name in the returned info is how a failed add is reported.
  EXPECT_EQ(host_.addOpenOnPcPrinter().name, "");
  EXPECT_TRUE(host_.printerItems().empty());
}

TEST_F(RunningHost, RegisterAllStopsAtTheFirstFailure) {
  host_.addSaveInFolderPrinter(dir_.file("a"));
  host_.addSaveInFolderPrinter(dir_.file("b"));
  // Withdraws the announcements but keeps the printers in the list, which gives
  // `registerAllPrinters` something to register.
  host_.server().withdrawRegisteredPrinters();
  ASSERT_FALSE(published("Save in Folder \"a\""));
  testutil::fake_dnssd_fail_connections(1);
  EXPECT_EQ(host_.registerAllPrinters(), 0);
  testutil::fake_dnssd_fail_connections(0);
  // The failed attempt must leave the list whole, so a second call can still publish both
  // printers.
  EXPECT_EQ(host_.registerAllPrinters(), 1);
  EXPECT_TRUE(published("Save in Folder \"a\""));
  EXPECT_TRUE(published("Save in Folder \"b\""));
}

}  // namespace

namespace {

// The printer list survives a restart: same titles, UUIDs, resource paths,
// and the enabled printers are published again.
TEST_F(RunningHost, PrinterListRoundTrip) {
  // Must be set before the list is saved, so that saving and reading back both use the test's own
  // directory.
  setenv("HALCYRA_HOME", dir_.path().c_str(), 1);
  host_.addSaveInFolderPrinter(dir_.file("scans"));
  host_.addOpenWithAppPrinter("/usr/bin/viewer");
  auto infos = host_.printerInfos();
  // Index 1 is the "viewer" printer, in the order added. Only the list entry changes here; its
  // announcement is still up until the withdrawal below.
  infos[1].isEnabled = 0;
  host_.setPrinterInfos(infos);
  ASSERT_EQ(host_.savePrinterListIntoDisk(), 1);
  std::vector<PrinterItem> saved = host_.printerItems();

  // Without this the first host's announcements would still be in the dump, and the checks at the
  // end could not tell what the second host published.
  host_.server().withdrawRegisteredPrinters();
  HXPrinterHost again;
  // Registration goes through a running server: hand the new host's server
  // the same loop by starting it the same way.
  again.server().setServerPort(testutil::free_port());
  // The first host is still running, so the second needs a port and a work directory of its own.
  again.server().setWorkDirectory(dir_.file("work2"));
  Started up;
  // Set before the thread starts, so that the change to running cannot be missed.
  again.server().setListener(&up);
  std::thread start([&] { RunThreadStartIPPServer(&again.server()); });
  // Waits at most 100 times 20 ms, about two seconds, because the printers can be registered only
  // once the server runs.
  for (int i = 0; i < 100 && !up.running; i++) usleep(20000);
  ASSERT_TRUE(again.readPrinterListFromDiskAndRegister());
  EXPECT_EQ(again.printerItems(), saved);
  EXPECT_EQ(again.printerInfos(), infos);
  EXPECT_TRUE(published("Save in Folder \"scans\""));
  EXPECT_FALSE(published("Open With \"viewer\""));
  // The stop has to come before the join, which waits for the server's thread to end.
  again.server().stopIPPServer();
  start.join();
  unsetenv("HALCYRA_HOME");
}

}  // namespace
