/*
 * Checks how the printer list is written to XML and read back, and how configuration numbers are
 * parsed. Most tests build items and infos with the two make functions, or put XML together by
 * hand, and send them through writePrinterListFile and readPrinterListFile. Reader plays the host
 * during a read: its hooks supply printer names, UUIDs and bin counts, and record what is
 * appended, registered or asked for. The fixture's temporary directory holds the lists and the
 * log, whose messages several tests check as well.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "host/printer-list-file.h"
#include "platform/config/config-file.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_util.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" ?>\r\n";


// The setting repeats the item's title, UUID, folder and URL, because the writer pairs the two by
// name and the round trip compares them whole. The folder has to be set before it is copied into
// settings_folder, and stays empty for kinds other than SaveInFolder.
PrinterItem make_item(PrinterKind kind, const std::string &title, const std::string &uuid) {
  PrinterItem item;
  item.printerIDName = title;
  item.printerUUID = uuid;
  item.printerType = kind;
  item.printerTitle = title;
  item.printerResourceURL = "ipp/print/r_" + uuid;
  item.printerIcon = kind == WindowsPrinter ? "printer-printer" : "printer-finder";
  if (kind == SaveInFolder) item.printerFolder = "/srv/in box";
  PrinterSetting &s = item.printersetting;
  s.settings_printerName = title;
  s.settings_printerUUID = uuid;
  s.settings_folder = item.printerFolder;
  s.settings_rp = item.printerResourceURL;
  s.settings_model = title;
  s.settings_location = "Halcyra on desk's PC";
  s.settings_make = "Marrowick";
  s.settings_color = 1;
  s.settings_duplex = kind == WindowsPrinter ? 0 : 1;
  s.settings_numBins = kind == WindowsPrinter ? 2 : 1;
  return item;
}

PrinterInfo make_info(const std::string &title, int enabled = 1) {
  // The values are given by position, so they depend on the order of PrinterInfo's members.
  return PrinterInfo{title, title, 0, enabled};
}

// Reads a list through hooks that record what the host would be asked.
struct Reader {
  // The PC printers the system is said to have. A WindowsPrinter item whose name is not here is
  // read as disabled, so tests with another title must change this first.
  std::vector<std::string> system_printers{"Office Laser"};
  std::vector<PrinterItem> items;
  std::vector<PrinterInfo> infos;
  std::vector<std::string> registered;
  std::vector<std::string> bins_asked;
  // Numbers the UUIDs handed out, starting with new-uuid-1; 0 after a read means that none was
  // asked for.
  int uuids_made = 0;

  // The hooks add to this object's vectors and nothing clears them, so each read needs a fresh
  // Reader.
  bool read(const std::string &path) {
    PrinterListReadHooks hooks;
    hooks.systemPrinterNames = system_printers;
    hooks.newPrinterUUID = [this] { return "new-uuid-" + std::to_string(++uuids_made); };
    hooks.binCountOf = [this](const std::string &name) {
      bins_asked.push_back(name);
      // Differs from the counts make_item stores (2 and 1) and from the default of 3 for virtual
      // printers, so a 5 in a result can only come from this hook.
      return 5;
    };
    hooks.append = [this](const PrinterItem &item, const PrinterInfo &info) {
      items.push_back(item);
      infos.push_back(info);
    };
    hooks.registerPrinter = [this](const PrinterItem &item) {
      registered.push_back(item.printerTitle);
    };
    return readPrinterListFile(path, hooks);
  }
};

class PrinterListFileTest : public testutil::LoggedTest {
 protected:

  // Writes a list file holding the given `printer` elements.
  std::string list_file(const std::string &printers) {
    // The path is the same on each call, so a later list replaces the earlier one. The elements go
    // in unescaped and must already be valid XML where the test expects them to be read.
    std::string path = dir_.file("PrinterList.xml");
    testutil::write_file(path, std::string(kDeclaration) + "<printerlist>" + printers +
                                   "</printerlist>\r\n");
    return path;
  }

};

TEST_F(PrinterListFileTest, RoundTripKeepsEveryFieldAndCreatesTheFolder) {
  std::string path;
  {
    // The variable is needed only while the path is worked out, so the block ends its scope before
    // anything is written. The Configuration folder does not exist yet: the write has to create
    // it.
    testutil::ScopedEnv home("HALCYRA_HOME", dir_.path());
    path = printerListFilePath();
  }
  EXPECT_EQ(path, dir_.path() + "/Configuration/PrinterList.xml");

  std::vector<PrinterItem> items = {
      make_item(WindowsPrinter, "Office Laser", "0a1b2c3d-0000-4000-8000-00000000000a"),
      make_item(OpenOnPc, "Open on PC", "0a1b2c3d-0000-4000-8000-00000000000b"),
      // UTF-8 and characters that XML escapes.
      make_item(SaveInFolder, "Save in Folder \"Büro & <Ablage> ✓\"",
                "0a1b2c3d-0000-4000-8000-00000000000c"),
  };
  // These differ from what make_item sets, so a field that is dropped shows up. Sharing, for one,
  // reads as 1 when its element is missing, which is why 0 is stored here.
  items[0].printerStatus = 3;
  items[0].printerSharing = 0;
  items[0].printerMoreInfo = "more";
  items[1].printersetting.settings_icon = "icon";
  std::vector<PrinterInfo> infos = {make_info("Office Laser"), make_info("Open on PC", 0),
                                    make_info(items[2].printerTitle)};
  infos[0].identityName = "Office Laser (old)";
  infos[0].state = 3;

  ASSERT_TRUE(writePrinterListFile(path, items, infos));

  std::string text = testutil::read_file(path);
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind(kDeclaration, 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find("Büro &amp; &lt;Ablage&gt; ✓"), std::string::npos);
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    ASSERT_EQ(text[at - 1], '\r') << "line end without CR at byte " << at;
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() + "/Configuration"),
                          std::filesystem::directory_iterator()),
            1);

  Reader reader;
  ASSERT_TRUE(reader.read(path));
  // Equality here also needs the Reader's default system printer, Office Laser: without that name
  // the first info would come back disabled.
  EXPECT_EQ(reader.items, items);
  EXPECT_EQ(reader.infos, infos);
  // The disabled printer is not registered.
  EXPECT_EQ(reader.registered, (std::vector<std::string>{"Office Laser", items[2].printerTitle}));
  // Every item has a stored UUID and bin count, so the host must not be asked for either.
  EXPECT_EQ(reader.uuids_made, 0);
  EXPECT_TRUE(reader.bins_asked.empty());

  std::string log = log_text();
  EXPECT_NE(log.find("ippPrintersItems.size: 3\n"), std::string::npos);
  // The number at the end is the result of the write: 1 here, 0 in the test of a failed write.
  EXPECT_NE(log.find("savePrinterListIntoDisk :[" + path + "] = 1\n"), std::string::npos);
  EXPECT_NE(log.find("Read new PC printer(Office Laser)\n"), std::string::npos);
  EXPECT_NE(log.find("Read new virtual printer(Open on PC)\n"), std::string::npos);
  EXPECT_NE(log.find("The printer is not enabled (Open on PC)\n"), std::string::npos);
}

TEST_F(PrinterListFileTest, WritesEachItemWithTheSettingAndInfoOfItsTitle) {
  PrinterItem first = make_item(WindowsPrinter, "Twin", "uuid-1");
  PrinterItem second = make_item(WindowsPrinter, "Twin", "uuid-2");
  second.printersetting.settings_model = "second model";
  PrinterItem edited = make_item(OpenOnPc, "Shown", "uuid-3");
  // The setting is looked up by its printer name under the item's title. Nothing is named "Shown",
  // so this item finds no setting and does not come back from the file, although it has an info.
  edited.printersetting.settings_printerName = "Registered";  // title and name differ
  PrinterItem no_info = make_item(OpenOnPc, "No info", "uuid-4");
  // There is no info for "No info", so that item is lost too and two of the four remain. "Twin"
  // stands here twice, first enabled and then disabled; the first match must win for both twins.
  std::vector<PrinterInfo> infos = {make_info("Twin"), make_info("Shown"), make_info("Twin", 0)};

  std::string path = dir_.file("PrinterList.xml");
  ASSERT_TRUE(writePrinterListFile(path, {first, second, edited, no_info}, infos));

  Reader reader;
  // Both twins are PC printers, so the name must be known to the system or their infos would be
  // read as disabled.
  reader.system_printers = {"Twin"};
  ASSERT_TRUE(reader.read(path));
  ASSERT_EQ(reader.items.size(), 2u);
  EXPECT_EQ(reader.items[0], first);
  // The second twin keeps its own item fields but carries the first one's
  // setting and info.
  EXPECT_EQ(reader.items[1].printerUUID, "uuid-2");
  EXPECT_EQ(reader.items[1].printersetting, first.printersetting);
  EXPECT_EQ(reader.infos, (std::vector<PrinterInfo>{infos[0], infos[0]}));
}

TEST_F(PrinterListFileTest, EmptyListIsWrittenAndRead) {
  std::string path = dir_.file("PrinterList.xml");
  ASSERT_TRUE(writePrinterListFile(path, {}, {}));
  // An empty list is still a complete document with a root element, which is what lets it be read
  // as a success, unlike a file of zero bytes.
  EXPECT_EQ(testutil::read_file(path), std::string(kDeclaration) + "<printerlist/>\r\n");
  Reader reader;
  EXPECT_TRUE(reader.read(path));
  EXPECT_TRUE(reader.items.empty());
}

TEST_F(PrinterListFileTest, MissingAndOddValuesTakeTheirDefaults) {
  struct Case {
    const char *name;
    std::string printer;  // the printer element
    // Gets the single item and info that were read, and the Reader, to see what the host was
    // asked.
    std::function<void(const PrinterItem &, const PrinterInfo &, const Reader &)> check;
  };
  const Case cases[] = {
      {"empty printer element: a PC printer named \"\" with a new UUID", "<printer/>",
       [](const PrinterItem &item, const PrinterInfo &info, const Reader &reader) {
         EXPECT_EQ(item.printerUUID, "new-uuid-1");
         // The item and its setting share one new UUID. A second request would have given
         // new-uuid-2.
         EXPECT_EQ(item.printersetting.settings_printerUUID, "new-uuid-1");
         EXPECT_EQ(item.printerType, WindowsPrinter);
         EXPECT_EQ(item.printerSharing, 1);
         EXPECT_EQ(item.printersetting.settings_numBins, 5);
         EXPECT_EQ(reader.bins_asked, std::vector<std::string>{""});
         EXPECT_EQ(info.name, "");
         EXPECT_EQ(info.isEnabled, 0);  // no PC printer has that name
       }},
      {"setting UUID defaults to a stored item UUID",
       "<printer><printeritem><printerUUID>kept</printerUUID><printerType>1</printerType>"
       "</printeritem></printer>",
       [](const PrinterItem &item, const PrinterInfo &info, const Reader &reader) {
         EXPECT_EQ(item.printerUUID, "kept");
         EXPECT_EQ(item.printersetting.settings_printerUUID, "kept");
         EXPECT_EQ(reader.uuids_made, 0);
         // With isEnabled missing, a virtual printer counts as enabled without a look at the
         // system's printers. In the case before, a PC printer with an unknown name came out
         // disabled.
         EXPECT_EQ(info.isEnabled, 1);
       }},
      {"empty elements are taken as empty, and read as 0 where numbers are",
       "<printer><printeritem><printerUUID/><printerType>2</printerType>"
       "<printerSharing></printerSharing></printeritem>"
       "<printersetting><settings_printerUUID/></printersetting>"
       "<printerInfoArray><isEnabled/></printerInfoArray></printer>",
       [](const PrinterItem &item, const PrinterInfo &info, const Reader &reader) {
         // An element that is present but empty is a value, not a gap: the UUID stays empty and no
         // new one is made. Sharing likewise becomes 0, where a missing element would give 1.
         EXPECT_EQ(item.printerUUID, "");
         EXPECT_EQ(item.printersetting.settings_printerUUID, "");
         EXPECT_EQ(reader.uuids_made, 0);
         EXPECT_EQ(item.printerSharing, 0);
         EXPECT_EQ(info.isEnabled, 0);
       }},
      {"empty bin count of a virtual printer is 3",
       "<printer><printeritem><printerType>3</printerType></printeritem>"
       "<printersetting><settings_numBins></settings_numBins></printersetting></printer>",
       [](const PrinterItem &item, const PrinterInfo &, const Reader &reader) {
         EXPECT_EQ(item.printersetting.settings_numBins, 3);
         // The spooler knows only PC printers' bins, so a virtual printer gets the fixed 3 and the
         // hook is not called.
         EXPECT_TRUE(reader.bins_asked.empty());
       }},
      {"empty bin count of a PC printer is asked of the spooler",
       "<printer><printeritem><printerIDName>Office Laser</printerIDName></printeritem>"
       "<printersetting><settings_numBins>  </settings_numBins></printersetting></printer>",
       [](const PrinterItem &item, const PrinterInfo &info, const Reader &reader) {
         // Two blanks count as an empty bin count. The title is missing in this item, so the name
         // the hook receives comes from printerIDName.
         EXPECT_EQ(item.printersetting.settings_numBins, 5);
         EXPECT_EQ(reader.bins_asked, std::vector<std::string>{"Office Laser"});
         EXPECT_EQ(info.isEnabled, 1);
       }},
      {"numbers: sign and blanks, trailing text, no digits, out of range",
       "<printer><printeritem><printerType>1</printerType><printerStatus> -7</printerStatus>"
       "</printeritem><printersetting><settings_color>12abc</settings_color>"
       "<settings_duplex>yes</settings_duplex><settings_numBins>99999999999</settings_numBins>"
       "</printersetting><printerInfoArray><state>+4</state></printerInfoArray></printer>",
       [](const PrinterItem &item, const PrinterInfo &info, const Reader &) {
         // Leading blanks and a sign are accepted, reading stops at the first character that is no
         // digit (12abc gives 12), text without digits gives 0, and a number too large for int
         // becomes INT_MAX.
         EXPECT_EQ(item.printerStatus, -7);
         EXPECT_EQ(item.printersetting.settings_color, 12);
         EXPECT_EQ(item.printersetting.settings_duplex, 0);
         EXPECT_EQ(item.printersetting.settings_numBins, INT_MAX);
         EXPECT_EQ(info.state, 4);
       }},
      {"a field standing before one already read is lost",
       "<printer><printeritem><printerTitle>T</printerTitle><printerIDName>I</printerIDName>"
       "<printerType>1</printerType></printeritem></printer>",
       [](const PrinterItem &item, const PrinterInfo &, const Reader &) {
         // Fields are looked up in a fixed order, each search starting after the last field found.
         // printerIDName is found second, so printerTitle in front of it is out of reach. A failed
         // search does not move the position, so the type behind it is still read.
         EXPECT_EQ(item.printerIDName, "I");
         EXPECT_EQ(item.printerTitle, "");
         EXPECT_EQ(item.printerType, 1);
       }},
      {"a part standing before one already read is lost",
       "<printer><printerInfoArray><name>lost</name></printerInfoArray>"
       "<printeritem><printerType>1</printerType></printeritem>"
       "<printersetting><settings_model>M</settings_model></printersetting></printer>",
       [](const PrinterItem &item, const PrinterInfo &info, const Reader &) {
         EXPECT_EQ(item.printerType, 1);
         EXPECT_EQ(item.printersetting.settings_model, "M");
         // The same forward search applies to the parts of a printer: once printeritem is found,
         // the info array before it is passed over. Its fields take their defaults, and a virtual
         // printer's default is enabled.
         EXPECT_EQ(info.name, "");
         EXPECT_EQ(info.isEnabled, 1);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader;
    ASSERT_TRUE(reader.read(list_file(c.printer)));
    // Must be fatal, since the next line indexes the vectors.
    ASSERT_EQ(reader.items.size(), 1u);
    c.check(reader.items[0], reader.infos[0], reader);
  }
}

TEST_F(PrinterListFileTest, PcPrinterGoneFromTheSystemIsReadDisabled) {
  std::string path = dir_.file("PrinterList.xml");
  ASSERT_TRUE(writePrinterListFile(path, {make_item(WindowsPrinter, "Gone", "u1")},
                                   {make_info("Gone")}));
  Reader reader;
  ASSERT_TRUE(reader.read(path));
  ASSERT_EQ(reader.infos.size(), 1u);
  // The file says enabled, so the 0 comes from the check against the system's printers. The entry
  // is kept in the list and is only left unregistered.
  EXPECT_EQ(reader.infos[0].isEnabled, 0);
  EXPECT_TRUE(reader.registered.empty());
  std::string log = log_text();
  EXPECT_NE(log.find("[M_ERROR]"), std::string::npos);
  EXPECT_NE(log.find("The printer does not exist in the system (Gone)\n"), std::string::npos);
  EXPECT_NE(log.find("The printer is not enabled (Gone)\n"), std::string::npos);
}

// A damaged list is refused and moved aside whole, so the printers in it
// are never replaced by the empty list read; a missing one is just missing.
TEST_F(PrinterListFileTest, UnusableFilesAreRefusedAndKeptAside) {
  std::string whole_path = dir_.file("whole.xml");
  ASSERT_TRUE(writePrinterListFile(whole_path, {make_item(OpenOnPc, "Open on PC", "u1"),
                                                make_item(SaveInFolder, "Inbox", "u2")},
                                   {make_info("Open on PC"), make_info("Inbox")}));
  // A valid list as the writer makes it; the cut and the other-root cases below are derived from
  // it, so each differs from a readable file in one respect.
  const std::string whole = testutil::read_file(whole_path);
  std::string deep = std::string(kDeclaration) + "<printerlist><printer><printeritem>";
  // As many closing as opening tags, so the document is well formed and depth is the only ground
  // for refusing it.
  for (int i = 0; i < 200; i++) deep += "<a>";
  for (int i = 0; i < 200; i++) deep += "</a>";
  deep += "</printeritem></printer></printerlist>";
  struct Case {
    const char *name;
    std::string content;
    bool present;
    const char *logged;
  };
  // In the last case the pattern matches both the opening and the closing root tag, so the XML
  // stays well formed and the read fails later, on the missing printerlist element, with a message
  // of its own.
  const Case cases[] = {
      {"missing", "", false, "xml_path is not exist\n"},
      {"empty", "", true, "readPrinterListFromDiskAndRegister, xml is broken\n"},
      {"cut in the middle", whole.substr(0, whole.size() / 2 + 7), true,
       "readPrinterListFromDiskAndRegister, xml is broken\n"},
      {"nested 200 deep", deep, true, "readPrinterListFromDiskAndRegister, xml is broken\n"},
      {"other root", std::regex_replace(whole, std::regex("printerlist>"), "printers>"), true,
       "readPrinterListFromDiskAndRegister, printerlist is null\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a file name of its own, so the message about moving it aside, which holds the
    // path, can only belong to this case.
    std::string path = dir_.file(std::string(c.name) + ".xml");
    if (c.present) testutil::write_file(path, c.content);
    Reader reader;
    EXPECT_FALSE(reader.read(path));
    EXPECT_TRUE(reader.items.empty());
    std::string log = log_text();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // True in both situations: a missing file must not be created by the read, and a damaged one
    // must have been renamed.
    EXPECT_FALSE(std::filesystem::exists(path));
    if (!c.present) continue;
    // The copy must hold the same bytes, since it is all that is left of the user's printers.
    EXPECT_EQ(testutil::read_file(path + ".broken"), c.content);
    EXPECT_NE(log.find("Moved the unreadable file " + path + " aside as " + path + ".broken\n"), std::string::npos)
        << log;
  }
}

// A list that cannot even be read stays where it is, untouched.
TEST_F(PrinterListFileTest, AListThatCannotBeReadIsLeftInPlace) {
  std::string path = dir_.file("PrinterList.xml");
  // A directory fails to be read for root as well, whereas permission bits would not stop a test
  // run as root.
  std::filesystem::create_directories(path);  // there, but no file to read
  Reader reader;
  EXPECT_FALSE(reader.read(path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".broken"));
  // The message is the same as for damaged XML, so only the file left in place shows that the two
  // cases are told apart.
  EXPECT_NE(log_text().find("readPrinterListFromDiskAndRegister, xml is broken\n"), std::string::npos);
}

TEST_F(PrinterListFileTest, FailedWriteKeepsThePreviousFile) {
  std::string path = dir_.file("PrinterList.xml");
  ASSERT_TRUE(writePrinterListFile(path, {make_item(OpenOnPc, "Open on PC", "u")},
                                   {make_info("Open on PC")}));
  // The write must leave exactly this content in place when it fails.
  std::string before = testutil::read_file(path);

  // A list far larger than the files this process may now write.
  std::vector<PrinterItem> items;
  std::vector<PrinterInfo> infos;
  // Against the 64 KiB limit set below, 200 printers need to take only some 330 bytes each to go
  // over it.
  for (int i = 0; i < 200; i++) {
    std::string title = "Printer " + std::to_string(i);
    items.push_back(make_item(OpenOnPc, title, "u" + std::to_string(i)));
    infos.push_back(make_info(title));
  }
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit keeps its value, which lets an ordinary process
  // raise the soft one again afterwards.
  small.rlim_cur = 64 * 1024;
  // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write call fails with an error that the writer can report.
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal setting apply to the whole process, so the result is only stored here
  // and checked once both are restored.
  bool written = writePrinterListFile(path, items, infos);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written);
  EXPECT_EQ(testutil::read_file(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2);  // the list and the log, nothing left half-written
  std::string log = log_text();
  EXPECT_NE(log.find("savePrinterListIntoDisk, failed to save\n"), std::string::npos);
  EXPECT_NE(log.find("savePrinterListIntoDisk :[" + path + "] = 0\n"), std::string::npos);
}

TEST_F(PrinterListFileTest, WriteFailsWhenTheFolderCannotBeMade) {
  // A plain file stands where the parent folder would have to be, so the folder cannot be created.
  // The list is empty, which leaves its content out as a reason for the failure.
  testutil::write_file(dir_.file("plain"), "a file, not a folder");
  EXPECT_FALSE(writePrinterListFile(dir_.file("plain/PrinterList.xml"), {}, {}));
}

TEST(ConfigurationNumberTest, ReadsLeadingDecimalNumbers) {
  // Numbers are decimal throughout: a leading zero does not mean octal (08868 is 8868), and 0x10
  // stops at the x and gives 0. Values out of range go to the nearest int limit, and null counts
  // as no digits.
  const std::pair<const char *, int> cases[] = {
      {nullptr, 0}, {"", 0},         {"42", 42},           {" \t-3", -3},
      {"+8", 8},    {"7 days", 7},   {"x1", 0},            {"0x10", 0},
      {"08868", 8868}, {"-99999999999", INT_MIN}, {"99999999999", INT_MAX},
  };
  // The message needs its own test for null, as a null char pointer must not be streamed.
  for (const auto &[text, value] : cases)
    EXPECT_EQ(configurationNumber(text), value) << (text ? text : "(null)");
}

}  // namespace
