// Replacing a file's content on disk so that a reader sees the old text or
// the new one, never a mixture, and a crash leaves the old file as it was.
#pragma once

#include <string>

// Writes `text` into a new file "<native>.new-<pid>-<n>" beside `native`
// (mode 0666 less the umask), flushes it, renames it over `native` and
// flushes the folder.  Creates the folder when missing.  On failure the new
// file is removed, `native` is untouched and errno tells why.
bool replace_file_contents(const std::string &native, const std::string &text);
