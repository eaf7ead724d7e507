// UTF-8 text: the check every file operation makes on a path held as UTF-8.
//
// The lowest helpers of the program: they depend on nothing of ours, so
// every folder, the log included, may use them.
#pragma once

#include <string>

// Validates a UTF-8 path before a file operation and returns the native
// path.  Returns false for a byte sequence that is not valid UTF-8.
bool utf8_to_wide(const char *utf8, std::string *native);
