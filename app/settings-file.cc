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
  bool usable = true;
  std::string native;
  XMLDocument doc;
  bool present = configurationFileExists(path_) && utf8_to_wide(path_.c_str(), &native);
  tinyxml2::XMLError loaded = present ? doc.LoadFile(native.c_str()) : tinyxml2::XML_ERROR_FILE_NOT_FOUND;
  if (loaded != tinyxml2::XML_SUCCESS) {
    log_printf(M_ERROR, "fileSettingsReadFromDisk, settingfile == NULL\n");
    usable = !present;
    // Left in place, the file would never be rewritten and every start
    // would run on the defaults; the next save writes a fresh one.
    if (present && isBrokenFileError(loaded)) setAsideBrokenFile(path_);
  } else if (const XMLElement *root = doc.FirstChildElement("settings")) {
    readSettingsElement(*root, &values);
  } else {
    log_printf(M_ERROR, "fileSettingsReadFromDisk, settingfile is broken\n");
    unlink(native.c_str());
    usable = false;
  }

  std::lock_guard<std::mutex> hold(lock_);
  values_ = values;
  return usable;
}

bool HXSettingsFile::fileSettingsSaveToMain() {
  std::lock_guard<std::mutex> hold(lock_);
  XMLDocument doc;
  XMLElement *root = nullptr;
  std::string native;
  bool present = configurationFileExists(path_);
  tinyxml2::XMLError loaded = tinyxml2::XML_SUCCESS;
  if (present) {
    if (!utf8_to_wide(path_.c_str(), &native)) return true;
    loaded = doc.LoadFile(native.c_str());
    // Text that is not XML (spoilt since it was read) makes way for the
    // values in memory; a file that cannot be opened is left alone.
    if (isBrokenFileError(loaded) && setAsideBrokenFile(path_)) {
      present = false;
      doc.Clear();
    }
  }
  if (!present) {
    log_printf(M_INF, "xml_path is not exsit\n");
    doc.InsertEndChild(doc.NewDeclaration(kConfigurationDeclaration));
    root = doc.NewElement("settings");
    doc.InsertEndChild(root);
  } else {
    if (loaded != tinyxml2::XML_SUCCESS) return true;  // left for the user to repair or remove
    root = doc.FirstChildElement("settings");
    if (!root) return true;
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
