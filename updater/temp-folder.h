// The user's own temporary folder for the updater's files.
#pragma once

#include <string>

// "<temp>/halcyra-<uid>/" (temp: $TMPDIR when it is an absolute path, else
// /tmp), made with mode 0700 when missing.  A shared /tmp lets anyone
// create names in it, so a folder that is a link, not a folder or not our
// own is refused; one left open to others is closed to them.  "" with
// *error set on failure.
std::string updater_temp_folder(std::string *error);
