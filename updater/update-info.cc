/*
 * Reads a release description from XML by element position and compares dotted version numbers.
 * Loading from a path only parses and words the parse errors, then passes the document to the
 * function that picks out the fields. That function empties the result first and again when a
 * field is missing, so a caller never sees a half-filled release.
 */
#include "updater/update-info.h"

#include <tinyxml2.h>

#include <cstdint>
#include <vector>

#include "diagnostics/diagnostics.h"

namespace {

// Splits a version into four numbers, the first the most significant.
bool parse_version(const std::string &text, uint64_t parts[4]) {
  for (int i = 0; i < 4; i++) parts[i] = 0;
  if (text.empty()) return false;
  size_t start = 0;
  // Leaves only through the returns. A trailing dot, as in "1.2.", leads to an empty part and is
  // refused.
  for (int i = 0;; i++) {
    if (i == 4) return false;  // a fifth part
    size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Up to 18 digits: no part overflows, and no real version is longer.
    if (part.empty() || part.size() > 18) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    // Cannot throw: the part is known to be 1 to 18 digits.
    parts[i] = std::stoull(part);
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

int compare_versions(const std::string &release, const std::string &current) {
  uint64_t ours[4], theirs[4];
  if (!parse_version(release, theirs) || !parse_version(current, ours)) return -2;
  for (int i = 0; i < 4; i++) {
    // The first differing part decides. From 1.4.9 to 1.5.0 the second part differs, giving 2;
    // from 1.4.9 to 1.4.10 the third does, giving 1, since 10 and 9 compare as numbers.
    if (ours[i] < theirs[i]) return i < 2 ? 2 : 1;
    if (ours[i] > theirs[i]) return -1;
  }
  return 0;
}

bool read_update_info(const std::string &path, UpdateInfo *info, std::string *error) {
  *info = UpdateInfo{};
  tinyxml2::XMLDocument document;
  if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    log_printf(M_ERROR, "%s does not parse: %s\n", path.c_str(), document.ErrorStr() ? document.ErrorStr() : "");
    switch (document.ErrorID()) {
      case tinyxml2::XML_ERROR_FILE_NOT_FOUND:
      case tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED:
      case tinyxml2::XML_ERROR_FILE_READ_ERROR: *error = "the file could not be read"; break;
      case tinyxml2::XML_ERROR_EMPTY_DOCUMENT: *error = "the file is empty"; break;
      default: *error = "it is not well-formed XML (line " + std::to_string(document.ErrorLineNum()) + ")"; break;
    }
    return false;
  }
  return read_update_document(document, info, error);
}

bool read_update_document(const tinyxml2::XMLDocument &document, UpdateInfo *info, std::string *error) {
  *info = UpdateInfo{};
  const tinyxml2::XMLElement *root = document.FirstChildElement();
  const tinyxml2::XMLElement *release = root ? root->FirstChildElement() : nullptr;
  if (!release) {
    *error = root ? "the root holds no release element" : "the file has no root element";
    return false;
  }
  // The order here is the file's order; moving an entry would put texts into the wrong fields.
  std::string *fields[] = {&info->version, &info->setupAddress, &info->programAddress, &info->notes,
                           &info->reserved};
  const tinyxml2::XMLElement *element = release->FirstChildElement();
  // A missing element returns from the body, so the step to the next sibling never starts from
  // null.
  for (int i = 0; i < 5; i++, element = element->NextSiblingElement()) {
    // An empty element has no child and fails the test below, as does one that begins with a
    // comment or a nested element.
    const tinyxml2::XMLNode *text = element ? element->FirstChild() : nullptr;
    const char *value = text ? text->Value() : nullptr;
    if (!element || !text || !text->ToText() || !value) {
      *error = "the release lacks " + std::string(element ? "the text of " : "") + "element " + std::to_string(i + 1);
      *info = UpdateInfo{};
      return false;
    }
    *fields[i] = value;
  }
  return true;
}

std::string release_notes_for_display(const std::string &notes) {
  std::string shown;
  for (char c : notes) {
    // A ">" before any text starts no empty line.
    if (c == '>') {
      // ">a>>b" shows "a", an empty line, then "b".
      if (!shown.empty()) shown += '\n';
      continue;
    }
    shown += c;
  }
  return shown;
}
