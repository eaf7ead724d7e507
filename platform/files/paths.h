// Where the program's own files live.
#pragma once

#include <string>

// The folder "beside the program", always ending in "/": $HALCYRA_HOME when
// set and not empty, else the folder of the running executable.
std::string program_directory();

// The full path of the running executable (/proc/self/exe, links
// resolved); "" when it cannot be read.
std::string executable_path();

// The folder of the running executable, always ending in "/": where the
// program's own libraries lie, whatever HALCYRA_HOME says.
std::string executable_directory();

// Creates a folder and every missing parent ("/" separators); true when it
// exists afterwards.
bool make_directories(const std::string &path);
