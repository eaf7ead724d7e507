// Where the program's own files live.
#pragma once

#include <string>

// The folder "beside the program", where the program keeps its files (log,
// configuration, lock), always ending in "/": $HALCYRA_HOME when set and not
// empty, else the folder of the running executable when this user can
// write it, else (an installed program in a system folder) the user's own
// "$XDG_DATA_HOME/halcyra/" (by default ~/.local/share/halcyra/), created
// when missing.  What ships with the program (the manual, renovo, the
// autostart entry) lies in executable_directory().
std::string program_directory();

// The rule of program_directory() on given values (null: not set).
std::string program_directory_from(const char *halcyra_home, const std::string &exe_dir, bool exe_dir_writable,
                                   const char *xdg_data_home, const char *home);

// The full path of the running executable (/proc/self/exe, links
// resolved); "" when it cannot be read.
std::string executable_path();

// The folder of the running executable, always ending in "/": where the
// program's own libraries lie, whatever HALCYRA_HOME says.
std::string executable_directory();

// Creates a folder and every missing parent ("/" separators); true when it
// exists afterwards.
bool make_directories(const std::string &path);

// The canonical form of an existing absolute path: every symbolic link,
// "." and ".." resolved, as the system resolves them.  With
// `keep_link_name` a last part that is itself a symbolic link keeps its
// name and only its folder is resolved (a program started through a link,
// such as an alternatives link, may act by the name it is started by).
// "" when the path is relative or cannot be resolved.
std::string canonical_path(const std::string &path, bool keep_link_name = false);
