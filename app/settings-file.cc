#include "app/settings-file.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <tinyxml2.h>

#include "base/utf8.h"
#include "diagnostics/diagnostics.h"
#include "platform/config/config-file.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// One setting of the file, in the order the file holds them.
struct Field {
  const char *element;
  int HXSettings::*number;        // set for a number,
  std::string HXSettings::*text;  // or for a text
};

const Field kFields[] = {
    {"portNumber", &HXSettings::portNumber, nullptr},
    {"isDefaultPortNumber", &HXSettings::isDefaultPortNumber, nullptr},
    {"workFolder", nullptr, &HXSettings::workFolder},
    {"printFormats", nullptr, &HXSettings::printFormats},
    {"printerJobID", &HXSettings::printerJobID, nullptr},
    {"isAppInitializingAfterInstall", &HXSettings::isAppInitializingAfterInstall, nullptr},
    {"isAppPowerboot", &HXSettings::isAppPowerboot, nullptr},
    {"updatetypeflag", &HXSettings::updateTypeFlag, nullptr},
    {"isEncryptConnections", &HXSettings::isEncryptConnections, nullptr},
    {"isNotifyCompletedJobs", &HXSettings::isNotifyCompletedJobs, nullptr},
};

void set_value(XMLElement *element, const Field &field, const HXSettings &values) {
  if (field.number)
    element->SetText(values.*field.number);
  else
    element->SetText((values.*field.text).c_str());
}

}  // namespace

std::string defaultWorkFolder() {
  const char *home = getenv("HOME");
  std::string dir;
  if (home && *home) {
    dir = home;
  } else if (const struct passwd *user = getpwuid(getuid())) {
    dir = user->pw_dir;
  }
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/Documents/Halcyra";
}

std::string settingsFilePath() { return configurationFilePath("Settings.xml"); }

std::string certificateFolder(const std::string &settingsPath) {
  size_t slash = settingsPath.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : settingsPath.substr(0, slash)) + "/tls";
}

void readSettingsElement(const XMLElement &root, HXSettings *values) {
  for (const Field &field : kFields) {
    const XMLElement *element = root.FirstChildElement(field.element);
    if (!element) continue;
    const char *text = element->GetText();
    if (field.number)
      values->*field.number = configurationNumber(text);
    else
      values->*field.text = text ? text : "";
  }
}

HXSettingsFile::HXSettingsFile(std::string path) : path_(std::move(path)) {}

void HXSettingsFile::requestSave() { saver_.request(); }

void HXSettingsFile::setSaveInterval(std::chrono::milliseconds interval) { saver_.setInterval(interval); }

void HXSettingsFile::finishSaving() { saver_.finish(); }

HXSettings HXSettingsFile::settings() const {
  std::lock_guard<std::mutex> hold(lock_);
  return values_;
}

void HXSettingsFile::setSettings(const HXSettings &values) {
  std::lock_guard<std::mutex> hold(lock_);
  values_ = values;
}

void HXSettingsFile::update(const std::function<void(HXSettings &)> &change) {
  std::lock_guard<std::mutex> hold(lock_);
  change(values_);
}

bool HXSettingsFile::fileSettingsReadFromDisk() {
  HXSettings values;
  XMLDocument doc;
  // A damaged file is moved aside (the user keeps its text) and the next
  // save writes a fresh one; one that cannot be opened is left alone.
  ConfigurationLoad found = loadConfigurationFile(path_, "settings", &doc);
  if (found == ConfigurationLoad::Loaded) {
    const XMLElement *root = doc.FirstChildElement("settings");
    readSettingsElement(*root, &values);
    // The settings window takes no other port; the number must not wrap.
    if (values.portNumber < kLowestPort || values.portNumber > kHighestPort) {
      log_printf(M_ERROR, "The port %d in %s is outside %d-%d; the server uses %d\n", values.portNumber,
                 path_.c_str(), kLowestPort, kHighestPort, HXSettings().portNumber);
      values.portNumber = HXSettings().portNumber;
    }
  } else if (found == ConfigurationLoad::OtherRoot) {
    log_printf(M_ERROR, "fileSettingsReadFromDisk, settingfile is broken\n");
  } else {
    log_printf(M_ERROR, "fileSettingsReadFromDisk, settingfile == NULL\n");
  }

  std::lock_guard<std::mutex> hold(lock_);
  values_ = values;
  return found == ConfigurationLoad::Loaded || found == ConfigurationLoad::Missing;
}

bool HXSettingsFile::fileSettingsSaveToMain() {
  std::lock_guard<std::mutex> hold(lock_);
  XMLDocument doc;
  XMLElement *root = nullptr;
  bool setAside = false;
  // A file damaged since it was read makes way for the values in memory;
  // one that cannot be opened, or not be moved aside, is left alone.
  ConfigurationLoad found = loadConfigurationFile(path_, "settings", &doc, &setAside);
  if (found == ConfigurationLoad::Missing || setAside) {
    log_printf(M_INF, "%s does not exist yet; it is made anew\n", path_.c_str());
    doc.InsertEndChild(doc.NewDeclaration(kConfigurationDeclaration));
    root = doc.NewElement("settings");
    doc.InsertEndChild(root);
  } else if (found != ConfigurationLoad::Loaded) {
    return true;  // left for the user to repair or remove
  } else {
    root = doc.FirstChildElement("settings");
    // Whatever the file started with, it is written back with our
    // declaration and without a byte-order mark.
    doc.SetBOM(false);
    if (doc.FirstChild() && doc.FirstChild()->ToDeclaration())
      doc.FirstChild()->SetValue(kConfigurationDeclaration);
    else
      doc.InsertFirstChild(doc.NewDeclaration(kConfigurationDeclaration));
  }

  // Each setting goes into the first element of its name, the one the
  // reader takes; a missing one is added after the setting before it.
  XMLElement *previous = nullptr;
  for (const Field &field : kFields) {
    XMLElement *element = root->FirstChildElement(field.element);
    if (!element) {
      element = doc.NewElement(field.element);
      if (previous)
        root->InsertAfterChild(previous, element);
      else
        root->InsertFirstChild(element);
    }
    set_value(element, field, values_);
    previous = element;
  }

  if (!saveConfigurationFile(path_, doc)) {
    log_printf(M_ERROR, "fileSettingsSaveToMain, failed to save\n");
    return false;
  }
  return true;
}
