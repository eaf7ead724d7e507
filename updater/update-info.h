// The release information file (App_Update.xml) and the version rule.
//
// The file is read by position, not by element names: the root element's
// first child element is the release, and the release's first five child
// elements, in document order, give the version, the setup address, the
// program address, the release notes and a reserved text, each the text of
// its first child node.
#pragma once

#include <string>

#include <tinyxml2.h>

struct UpdateInfo {
  std::string version;         // dotted, up to four numeric parts
  std::string setupAddress;    // the installer (a Debian package)
  std::string programAddress;  // the program file of a patch release
  std::string notes;           // ">" starts a new line when shown (the ">" is not)
  std::string reserved;        // read, not used
};

// Reads the file at `path`.  False, with *info emptied and *error saying
// what is missing, when the file cannot be parsed or lacks the root, the
// release element, one of the five elements or the text of one of them.
bool read_update_info(const std::string &path, UpdateInfo *info, std::string *error);

// The same for a parsed file.
bool read_update_document(const tinyxml2::XMLDocument &document, UpdateInfo *info, std::string *error);

// The release notes as shown: every ">" becomes a line break, except one
// before any text, which is dropped.
std::string release_notes_for_display(const std::string &notes);

// Compares a release's version with the current one: 0 equal, 1 newer in
// the third or fourth part, 2 newer in the first or second part, -1 older,
// -2 when either does not parse (an empty text, a part that is not all
// decimal digits, or more than four parts).
int compare_versions(const std::string &release, const std::string &current);
