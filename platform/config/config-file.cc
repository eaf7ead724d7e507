// The helpers the program's configuration files share: their folder
// beside the program, their XML declaration, how they are replaced on disk
// and how numbers in them are read.
#include "platform/config/config-file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "diagnostics/diagnostics.h"
#include "platform/files/paths.h"
#include "platform/files/replace-file.h"

using tinyxml2::XMLDocument;

const char kConfigurationDeclaration[] = "xml version=\"1.0\" ";

namespace {

// tinyxml2 lays out the document with "\n" line ends of its own; our files
// end their lines with CR LF.  Line breaks inside element text are written
// through Write(), not Putc(), so they stay as they are.
class CrLfPrinter : public tinyxml2::XMLPrinter {
 protected:
  void Putc(char ch) override {
    if (ch == '\n') XMLPrinter::Putc('\r');
    XMLPrinter::Putc(ch);
  }
};

std::string document_text(const XMLDocument &doc) {
  CrLfPrinter printer;
  doc.Print(&printer);
  // CStrSize() counts the terminating NUL.
  return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

}  // namespace

std::string configurationFilePath(const std::string &fileName) {
  return program_directory() + "Configuration/" + fileName;
}

bool saveConfigurationFile(const std::string &path, const XMLDocument &doc) {
  std::string native;
  if (!utf8_to_wide(path.c_str(), &native)) return false;
  return replace_file_contents(native, document_text(doc));
}

bool configurationFileExists(const std::string &path) {
  std::string native;
  struct stat info;
  return utf8_to_wide(path.c_str(), &native) && stat(native.c_str(), &info) == 0;
}

bool setAsideBrokenFile(const std::string &path) {
  std::string native;
  if (!utf8_to_wide(path.c_str(), &native)) return false;
  const std::string aside = native + ".broken";
  if (rename(native.c_str(), aside.c_str()) != 0) {
    log_printf(M_ERROR, "Unable to move the unreadable file %s aside: %s\n", native.c_str(), strerror(errno));
    return false;
  }
  log_printf(M_ERROR, "Moved the unreadable file %s aside as %s\n", native.c_str(), aside.c_str());
  return true;
}

bool isBrokenFileError(tinyxml2::XMLError error) {
  return error != tinyxml2::XML_SUCCESS && error != tinyxml2::XML_ERROR_FILE_NOT_FOUND &&
         error != tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED &&
         error != tinyxml2::XML_ERROR_FILE_READ_ERROR;
}

ConfigurationLoad loadConfigurationFile(const std::string &path, const char *root, XMLDocument *doc,
                                        bool *setAside) {
  if (setAside) *setAside = false;
  std::string native;
  if (!configurationFileExists(path) || !utf8_to_wide(path.c_str(), &native)) return ConfigurationLoad::Missing;
  errno = 0;
  tinyxml2::XMLError loaded = doc->LoadFile(native.c_str());
  int error = errno;
  ConfigurationLoad found = ConfigurationLoad::Loaded;
  if (loaded != tinyxml2::XML_SUCCESS)
    found = isBrokenFileError(loaded) ? ConfigurationLoad::NotXml : ConfigurationLoad::Unopened;
  else if (!doc->FirstChildElement(root))
    found = ConfigurationLoad::OtherRoot;
  if (found == ConfigurationLoad::NotXml || found == ConfigurationLoad::OtherRoot) {
    if (found == ConfigurationLoad::OtherRoot)
      log_printf(M_ERROR, "%s has no root element <%s>\n", native.c_str(), root);
    bool moved = setAsideBrokenFile(path);
    if (setAside) *setAside = moved;
    doc->Clear();
  } else if (found == ConfigurationLoad::Unopened) {
    log_printf(M_ERROR, "Unable to read %s: %s\n", native.c_str(), error ? strerror(error) : doc->ErrorStr());
  }
  return found;
}

int configurationNumber(const char *text) {
  if (!text) return 0;
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
