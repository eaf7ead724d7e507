// The program's entries besides the desktop window: `halcyra --headless`
// (the print server without its window) and `halcyra printers ...` (the
// printer list from the command line, printers-main.cc).
#pragma once

#include <string>
#include <vector>

// `halcyra --headless`; `args` are the arguments after the program name.
// Returns the exit status, or does not return (Quit ends the process).
int headless_main(const std::vector<std::string> &args);

// `halcyra printers ...`: argv after the program name, starting with
// "printers".  Returns the exit status.
int printers_main(const std::vector<std::string> &argv);
