// XDG desktop entries (the freedesktop.org desktop entry format, version 1.5) and
// the user's autostart folder, where the desktop looks for the entries of
// programs to start at log-in.
#pragma once

#include <string>

// "$XDG_CONFIG_HOME/autostart", or "$HOME/.config/autostart" when
// XDG_CONFIG_HOME is unset, empty or not absolute (the base directory rule);
// HOME falls back to the user's home folder in the password database.  ""
// when no home folder is known.  No final "/".
std::string autostart_directory();

// One argument of an Exec key, written so that a desktop reading the entry
// hands the program exactly `argument`: enclosed in double quotes, with
// '"', '`', '$' and '\' escaped by a backslash, '%' doubled (not a field
// code), tab, line feed and carriage return written as the string escapes
// "\t", "\n", "\r", and every backslash then escaped once more (the
// string-value rule, applied before unquoting).  False, with *quoted
// untouched, when the argument cannot be written in an entry: not UTF-8,
// or holding another control character.
bool desktop_exec_argument(const std::string &argument, std::string *quoted);

// `text` with the value of every "Exec" key of its "[Desktop Entry]" group
// replaced by `exec` (already quoted).  Every other byte, line ends and
// comments included, stays as it was; without that group or key the text
// comes back unchanged.
std::string set_desktop_entry_exec(const std::string &text, const std::string &exec);

// The program a launcher's entry starts: the first word of the Exec key of
// its "[Desktop Entry]" group, with the string escapes and the quoting
// undone.  False when there is no such key or the key gives the program
// arguments of its own besides field codes ("%f", "%U", ...): such a
// launcher cannot be replaced by its program started on one document.
bool desktop_entry_program(const std::string &text, std::string *program);
