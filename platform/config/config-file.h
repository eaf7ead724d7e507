// What the program's three configuration files (printer list, job
// history, settings) share: their folder "Configuration" beside the
// program, their XML form, how they are replaced on disk and how numbers
// in them are read.
#pragma once

#include <string>

#include <tinyxml2.h>

// The XML declaration every configuration file starts with, as the
// declaration node's value; written out it is "<?xml version=\"1.0\" ?>".
extern const char kConfigurationDeclaration[];

// program_directory() + "Configuration/" + fileName.
std::string configurationFilePath(const std::string &fileName);

// Writes the document to `path` in UTF-8 without a byte-order mark, every
// line ended by CR LF, element text escaped; creates its folder when
// missing.  The text goes into a new file beside the old one, which is
// then renamed over it: a crash or a failed write leaves the previous file
// as it was.
// Returns false when the file could not be written.
bool saveConfigurationFile(const std::string &path, const tinyxml2::XMLDocument &doc);

// True when the UTF-8 path names an existing file system entry.
bool configurationFileExists(const std::string &path);

// Moves a file that cannot be read as XML out of the way, to `path` +
// ".broken" (replacing an older one), so that the program can write a
// fresh file and the user keeps the old text.  Logged either way; false
// when it could not be moved.
bool setAsideBrokenFile(const std::string &path);

// Whether a failed load means the file's text is not XML (or is empty, or
// nested too deep), rather than that the file could not be opened or read.
bool isBrokenFileError(tinyxml2::XMLError error);

// What loading a configuration file found.
enum class ConfigurationLoad {
  Loaded,     // XML with the expected root element
  Missing,    // no file there
  Unopened,   // there, but it could not be opened or read: left in place
  NotXml,     // its text is not XML: cut short, empty, nested too deep
  OtherRoot,  // XML whose root element is another
};

// Loads the configuration file at `path`, whose root element must be
// `root`, into `doc`.  A damaged file (NotXml, OtherRoot) is moved aside
// with setAsideBrokenFile, so that the user keeps its text and the next
// write of the file cannot replace it; *setAside (when given) says whether
// that worked.  Every configuration file is read through here, so all
// three treat damage alike.
ConfigurationLoad loadConfigurationFile(const std::string &path, const char *root, tinyxml2::XMLDocument *doc,
                                        bool *setAside = nullptr);

// A number in a file: leading white space and a sign allowed, decimal
// digits; anything else, a missing text included, reads as 0.  Values past
// the range of int are clamped to it.
int configurationNumber(const char *text);
