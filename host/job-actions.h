// What the virtual printers do with a received document.  Not for use
// outside host/.
#pragma once

#include <string>

#include "print/job-outcome.h"

// Moves the document into `folder` (made when missing) under a free name:
// its own, or "name 2.ext", "name 3.ext" ...; nothing there is ever
// overwritten.  *saved is where it landed.  A document that cannot be
// moved stays where it is.
JobOutcome saveInFolder(const std::string &path, const std::string &folder, std::string *saved);

// Opens the document with the desktop's default application (xdg-open).
// Done once the opener has been started: it is not waited for.
JobOutcome openOnPc(const std::string &path);

// Starts `program` with the document as its only argument; done once it
// has been started: it is not waited for.
JobOutcome openWithApp(const std::string &program, const std::string &path);
