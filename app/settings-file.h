// The user's settings and their file "Configuration/Settings.xml" beside
// the program.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include <tinyxml2.h>

#include "app/deferred-save.h"

// The folder that receives the documents unless the user picks another:
// ~/Documents/Halcyra.
std::string defaultWorkFolder();

// configurationFilePath("Settings.xml").
std::string settingsFilePath();

// The folder of the server's certificate and key: "tls" beside the
// settings file at `settingsPath`.
std::string certificateFolder(const std::string &settingsPath);

// The settings, as plain values.  Each field's name is its element in the
// file, except updateTypeFlag, stored as `updatetypeflag`.
// The ports the settings may name.
constexpr int kLowestPort = 1024;
constexpr int kHighestPort = 65535;

struct HXSettings {
  int portNumber = 8868;           // TCP port of the IPP server
  int isDefaultPortNumber = 1;     // "Use Default Port(8868)"
  std::string workFolder = defaultWorkFolder();
  std::string printFormats =
      "application/octet-stream,application/pdf,image/jpeg,image/png,image/urf,image/pwg-raster";
  int printerJobID = 0;            // jobs recorded since the history was last cleared
  int isAppInitializingAfterInstall = 1;  // first run: add every PC printer, then clear
  int isAppPowerboot = 0;          // start with the desktop
  int updateTypeFlag = 1;          // 0 manual, 1 every start, 2 weekly, 3 monthly
  int isEncryptConnections = 1;    // the port also speaks TLS (ipps); a file without it: on
  int isNotifyCompletedJobs = 0;   // a desktop notification for each job carried out (failed
                                   // jobs always notify); a file without it: off

  bool operator==(const HXSettings &) const = default;
};

// The settings of a parsed file's `settings` root: each element found,
// looked up by name in any order, replaces the value in *values.
void readSettingsElement(const tinyxml2::XMLElement &root, HXSettings *values);

// The settings of the running program and their file.  The object's lock
// (the settings lock) guards the values and the file, so the job threads
// may count jobs and write the file while the window reads the settings.
class HXSettingsFile {
 public:
  explicit HXSettingsFile(std::string path = settingsFilePath());
  HXSettingsFile(const HXSettingsFile &) = delete;
  HXSettingsFile &operator=(const HXSettingsFile &) = delete;

  // Puts every setting to its default, then takes each element found in the
  // file, looked up by name in any order.  A port outside 1024-65535 falls
  // back to 8868 (logged).  A damaged file (not XML, or without the
  // `settings` root) is moved aside as "Settings.xml.broken".  Returns false
  // only when the file is present but unusable; the defaults apply then.
  bool fileSettingsReadFromDisk();

  // Writes the settings into the file: elements already in it get the new
  // value, missing ones are added in the order of HXSettings, anything else
  // in the file stays.  A damaged file is moved aside and a fresh one
  // written; one that cannot be opened is left alone (true).
  // Returns false when the file could not be written.
  bool fileSettingsSaveToMain();

  // fileSettingsSaveToMain, at most once per save interval (at once while
  // the interval is 0, the default).  finishSaving writes what is pending
  // and makes every later request write at once (Quit).
  void requestSave();
  void setSaveInterval(std::chrono::milliseconds interval);
  void finishSaving();

  HXSettings settings() const;
  void setSettings(const HXSettings &values);
  // Changes some values under the lock, e.g. counting a job.
  void update(const std::function<void(HXSettings &)> &change);

  const std::string &path() const { return path_; }

 private:
  const std::string path_;
  mutable std::mutex lock_;
  HXSettings values_;
  HXDeferredSave saver_{[this] { fileSettingsSaveToMain(); }};  // last: it writes from the rest
};
