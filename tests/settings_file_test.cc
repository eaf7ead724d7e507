/*
 * Checks how the program's settings go to and from Settings.xml. Several tests save values through
 * one HXSettingsFile and read them through a second one, so that what comes back can only have
 * come from the disk. Files that are damaged, reordered or incomplete are written by hand first.
 * The tests then look at the values in memory, the files left in the folder and the log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/settings-file.h"
#include "diagnostics/diagnostics.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_util.h"

namespace {

// A new file starts with exactly these bytes, line end included. The tests compare file texts with
// it, so a change in the writer has to be made here too.
const char kDeclaration[] = "<?xml version=\"1.0\" ?>\r\n";


// Each value differs from its default (9100 against 8868, 17 against 0), so a setting lost on
// saving or reading shows up in a comparison. A setting added to HXSettings needs a value here
// that is not its default.
HXSettings custom_settings() {
  HXSettings values;
  values.portNumber = 9100;
  values.isDefaultPortNumber = 0;
  // The ampersand and the opening angle bracket have to be escaped in XML, and the umlaut takes
  // two bytes in UTF-8; written raw, the ampersand alone would make the file malformed.
  values.workFolder = "/srv/Empfangen für Halcyra & <Co>";
  values.printFormats = "application/pdf,image/urf";
  values.printerJobID = 17;
  values.isAppInitializingAfterInstall = 0;
  values.isAppPowerboot = 1;
  values.updateTypeFlag = 3;
  values.isEncryptConnections = 0;
  values.isNotifyCompletedJobs = 1;
  return values;
}

class SettingsFileTest : public testutil::LoggedTest {
 protected:

  std::string path() const { return dir_.file("Settings.xml"); }

};

TEST(SettingsDefaultsTest, DefaultsAndPlace) {
  // HOME has to be set before the HXSettings below is made, because its work folder comes from
  // there. The slash at the end must not give a double slash in the result.
  testutil::ScopedEnv user_home("HOME", "/home/ada/");
  EXPECT_EQ(defaultWorkFolder(), "/home/ada/Documents/Halcyra");
  HXSettings values;

  EXPECT_EQ(values.portNumber, 8868);
  EXPECT_EQ(values.isDefaultPortNumber, 1);
  EXPECT_EQ(values.workFolder, "/home/ada/Documents/Halcyra");
  EXPECT_EQ(values.printFormats,
            "application/octet-stream,application/pdf,image/jpeg,image/png,image/urf,image/pwg-raster");
  EXPECT_EQ(values.printerJobID, 0);
  EXPECT_EQ(values.isAppInitializingAfterInstall, 1);
  EXPECT_EQ(values.isAppPowerboot, 0);
  EXPECT_EQ(values.updateTypeFlag, 1);
  EXPECT_EQ(values.isEncryptConnections, 1);
  EXPECT_EQ(values.isNotifyCompletedJobs, 0);

  // The settings file lies under this folder, and the certificates sit beside it: Settings.xml,
  // the last part of the path, gives way to tls.
  testutil::ScopedEnv home("HALCYRA_HOME", "/opt/halcyra");
  EXPECT_EQ(settingsFilePath(), "/opt/halcyra/Configuration/Settings.xml");
  EXPECT_EQ(certificateFolder(settingsFilePath()), "/opt/halcyra/Configuration/tls");
}

TEST_F(SettingsFileTest, NewFileHoldsEverySettingInOrder) {
  std::string file = dir_.path() + "/Configuration/Settings.xml";  // folder made on save
  HXSettingsFile settings(file);
  HXSettings values;
  // A fixed folder keeps the expected text below the same on each machine, as the default would
  // follow HOME.
  values.workFolder = "/home/ada/Documents/Halcyra";
  settings.setSettings(values);
  ASSERT_TRUE(settings.fileSettingsSaveToMain());

  // The comparison is byte for byte, so it fixes the order, the indent and the line ends. The
  // element updatetypeflag is all lower case, unlike its field; XML names are case-sensitive, so
  // the spelling matters.
  EXPECT_EQ(testutil::read_file(file),
            std::string(kDeclaration) +
                "<settings>\r\n"
                "    <portNumber>8868</portNumber>\r\n"
                "    <isDefaultPortNumber>1</isDefaultPortNumber>\r\n"
                "    <workFolder>/home/ada/Documents/Halcyra</workFolder>\r\n"
                "    <printFormats>application/octet-stream,application/pdf,image/jpeg,"
                "image/png,image/urf,image/pwg-raster</printFormats>\r\n"
                "    <printerJobID>0</printerJobID>\r\n"
                "    <isAppInitializingAfterInstall>1</isAppInitializingAfterInstall>\r\n"
                "    <isAppPowerboot>0</isAppPowerboot>\r\n"
                "    <updatetypeflag>1</updatetypeflag>\r\n"
                "    <isEncryptConnections>1</isEncryptConnections>\r\n"
                "    <isNotifyCompletedJobs>0</isNotifyCompletedJobs>\r\n"
                "</settings>\r\n");
  // A file not there yet is no error.
  const std::string log = log_text();
  EXPECT_NE(log.find("Settings.xml does not exist yet; it is made anew\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[M_ERROR]"), std::string::npos) << log;
}

TEST_F(SettingsFileTest, RoundTripAndRewrite) {
  HXSettingsFile writer(path());
  writer.setSettings(custom_settings());
  ASSERT_TRUE(writer.fileSettingsSaveToMain());
  std::string first = testutil::read_file(path());

  HXSettingsFile reader(path());
  EXPECT_TRUE(reader.fileSettingsReadFromDisk());
  EXPECT_EQ(reader.settings(), custom_settings());

  // Saving again over the file changes nothing; a changed value lands in it.
  ASSERT_TRUE(reader.fileSettingsSaveToMain());
  EXPECT_EQ(testutil::read_file(path()), first);
  reader.update([](HXSettings &values) { values.printerJobID++; });
  ASSERT_TRUE(reader.fileSettingsSaveToMain());
  HXSettingsFile again(path());
  ASSERT_TRUE(again.fileSettingsReadFromDisk());
  EXPECT_EQ(again.settings().printerJobID, 18);
  // The distance from the first entry to the end iterator is the number of entries; a leftover
  // from saving would make it 3.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2);  // the settings and the log, no temporary file
}

TEST_F(SettingsFileTest, ReadsWhatIsThereInAnyOrder) {
  testutil::write_file(path(),
                       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<settings>\n"
                       "  <updatetypeflag>7</updatetypeflag>\n"
                       "  <unknown>kept</unknown>\n"
                       "  <workFolder></workFolder>\n"
                       "  <portNumber>08868x</portNumber>\n"
                       "  <isAppPowerboot>yes</isAppPowerboot>\n"
                       "</settings>\n");
  HXSettingsFile settings(path());
  // The file has no printerJobID. The 99 must give way to the default 0, which shows that a read
  // starts from the defaults and not from the values already in memory.
  settings.update([](HXSettings &values) { values.printerJobID = 99; });
  ASSERT_TRUE(settings.fileSettingsReadFromDisk());
  HXSettings expected;  // what is missing takes its default
  expected.updateTypeFlag = 7;
  // An element that is present but empty counts as a value: the folder becomes an empty string,
  // not the default.
  expected.workFolder = "";
  expected.portNumber = 8868;
  expected.isAppPowerboot = 0;
  EXPECT_EQ(settings.settings(), expected);
  EXPECT_EQ(settings.settings().isEncryptConnections, 1);  // a file from before the setting: on
  EXPECT_EQ(settings.settings().isNotifyCompletedJobs, 0);  // a file from before the setting: off
}

TEST_F(SettingsFileTest, SaveUpdatesTheElementsTheReaderTakes) {
  // Elements out of order, one missing, one unknown, one twice.
  testutil::write_file(path(),
                       "<?xml version=\"1.0\" ?>\r\n<settings>"
                       "<isDefaultPortNumber>1</isDefaultPortNumber>"
                       "<portNumber>1</portNumber>"
                       "<extra>kept</extra>"
                       "<updatetypeflag>1</updatetypeflag>"
                       "<printerJobID>1</printerJobID>"
                       "<printerJobID>2</printerJobID>"
                       "</settings>");
  HXSettingsFile settings(path());
  // The file lacks several of these, such as workFolder and printFormats, so the save has to add
  // elements as well as change those it finds.
  settings.setSettings(custom_settings());
  ASSERT_TRUE(settings.fileSettingsSaveToMain());

  std::string text = testutil::read_file(path());
  EXPECT_EQ(text.rfind(kDeclaration, 0), 0u);
  EXPECT_NE(text.find("<extra>kept</extra>"), std::string::npos);
  // The first printerJobID holds the value; none was added.
  size_t job_id = text.find("<printerJobID>");
  // 31 is the length of the whole element: 14 for the opening tag, 2 for the number and 15 for the
  // closing tag.
  EXPECT_EQ(text.compare(job_id, 31, "<printerJobID>17</printerJobID>"), 0);
  // The next one after the first is also the last, so there are still exactly two.
  EXPECT_EQ(text.find("<printerJobID>", job_id + 1), text.rfind("<printerJobID>"));
  HXSettingsFile reader(path());
  ASSERT_TRUE(reader.fileSettingsReadFromDisk());
  EXPECT_EQ(reader.settings(), custom_settings());
}

// Damaged files are never deleted: the user's text is kept beside as
// "Settings.xml.broken", and the defaults apply.
TEST_F(SettingsFileTest, UnusableFiles) {
  struct Case {
    const char *name;
    const char *content;  // nullptr: no file
    // What the read returns: true for a missing file, which is no failure, and false for one that
    // is there but cannot be used.
    bool result;
    const char *logged;
  };
  // This is well-formed XML with the right root, so it is refused for its depth alone, and logged
  // like text that does not parse.
  std::string deep = "<settings>";
  for (int i = 0; i < 200; i++) deep += "<a>";
  for (int i = 0; i < 200; i++) deep += "</a>";
  deep += "</settings>";
  const Case cases[] = {
      {"missing", nullptr, true, "fileSettingsReadFromDisk, settingfile == NULL\n"},
      {"other root", "<?xml version=\"1.0\" ?>\r\n<config><portNumber>9100</portNumber><workFolder>/srv/in</workFolder></config>",
       false, "fileSettingsReadFromDisk, settingfile is broken\n"},
      {"not XML", "<settings><portNumber>1", false, "fileSettingsReadFromDisk, settingfile == NULL\n"},
      {"empty", "", false, "fileSettingsReadFromDisk, settingfile == NULL\n"},
      {"nested 200 deep", deep.c_str(), false, "fileSettingsReadFromDisk, settingfile == NULL\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so what the last one left must go first; remove() does not fail
    // when there is nothing to remove.
    std::filesystem::remove(path());
    std::filesystem::remove(path() + ".broken");
    if (c.content) testutil::write_file(path(), c.content);
    HXSettingsFile settings(path());
    // Values unlike the defaults are put in first, so the check below shows that an unsuccessful
    // read resets them.
    settings.setSettings(custom_settings());
    EXPECT_EQ(settings.fileSettingsReadFromDisk(), c.result);
    EXPECT_EQ(settings.settings(), HXSettings());
    std::string log = log_text();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(path()));
    if (c.content) {
      EXPECT_EQ(testutil::read_file(path() + ".broken"), c.content);
      EXPECT_NE(log.find("Moved the unreadable file " + path() + " aside as " + path() + ".broken\n"),
                std::string::npos) << log;
      // The next save writes the defaults beside the kept copy.
      ASSERT_TRUE(settings.fileSettingsSaveToMain());
      EXPECT_EQ(testutil::read_file(path() + ".broken"), c.content);
      HXSettingsFile reader(path());
      EXPECT_TRUE(reader.fileSettingsReadFromDisk());
    }
  }
}

// A port the settings window would refuse, read from the file, falls back
// to the default rather than wrapping (99999 would listen on 34463).
TEST_F(SettingsFileTest, PortsOutsideTheRangeFallBackToTheDefault) {
  const struct {
    const char *text;
    int port;
  } cases[] = {
      {"99999", 8868}, {"65536", 8868}, {"1023", 8868}, {"0", 8868}, {"-9100", 8868},
      {"4294976164", 8868},  // past int: clamped, still out of range
      {"1024", 1024},  {"65535", 65535}, {"9100", 9100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    testutil::write_file(path(), std::string(kDeclaration) + "<settings><portNumber>" + c.text +
                                     "</portNumber><isDefaultPortNumber>0</isDefaultPortNumber></settings>");
    HXSettingsFile settings(path());
    EXPECT_TRUE(settings.fileSettingsReadFromDisk());
    EXPECT_EQ(settings.settings().portNumber, c.port);
    // The port alone would not show a wrap for 4294976164: cut to 32 bits it gives 4294976164 -
    // 4294967296 = 8868, the default itself. The log line tells the two apart. Accepted ports come
    // after refused ones, so log_text() must not bring back lines of earlier cases.
    bool logged = log_text().find(" is outside 1024-65535; the server uses 8868\n") != std::string::npos;
    EXPECT_EQ(logged, c.port == 8868);
  }
}

TEST_F(SettingsFileTest, TextThatIsNotXmlIsMovedAsideAndRewritten) {
  const std::string broken = path() + ".broken";
  // Found broken at start: moved aside, the defaults apply, and the next
  // save writes a file that reads back.
  testutil::write_file(path(), "<settings><portNumber>1");
  HXSettingsFile settings(path());
  EXPECT_FALSE(settings.fileSettingsReadFromDisk());
  EXPECT_EQ(settings.settings(), HXSettings());
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_EQ(testutil::read_file(broken), "<settings><portNumber>1");
  EXPECT_NE(log_text().find("Moved the unreadable file " + path() + " aside as " + broken + "\n"),
            std::string::npos);
  ASSERT_TRUE(settings.fileSettingsSaveToMain());
  HXSettingsFile reader(path());
  ASSERT_TRUE(reader.fileSettingsReadFromDisk());
  EXPECT_EQ(reader.settings(), HXSettings());

  // Spoilt while the program runs: the save keeps the old text beside and
  // writes the values in memory.
  testutil::write_file(path(), "garbage");
  settings.setSettings(custom_settings());
  ASSERT_TRUE(settings.fileSettingsSaveToMain());
  // Only one copy is kept under this name: the newer damaged text takes the place of the one moved
  // aside earlier.
  EXPECT_EQ(testutil::read_file(broken), "garbage");
  ASSERT_TRUE(reader.fileSettingsReadFromDisk());
  EXPECT_EQ(reader.settings(), custom_settings());
}

TEST_F(SettingsFileTest, SaveFailsWhenTheFolderCannotBeMade) {
  // With a plain file in the folder's place, the folder cannot be created, whatever rights the
  // user has.
  testutil::write_file(dir_.file("plain"), "a file, not a folder");
  HXSettingsFile settings(dir_.file("plain/Settings.xml"));
  EXPECT_FALSE(settings.fileSettingsSaveToMain());
  EXPECT_NE(log_text().find("fileSettingsSaveToMain, failed to save\n"), std::string::npos);
}

}  // namespace
