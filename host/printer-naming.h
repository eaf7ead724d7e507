// How the host names printers: locations, UUIDs, resource paths.
#pragma once

#include <cstddef>
#include <string>

// "Halcyra on <host>'s PC"; when the host name cannot be read, "Halcyra on"
// the computer's node name or installed name ("Halcyra on this computer"
// when it has none).
std::string printerLocation();
inline constexpr const char *kPrinterMake = "Marrowick";
// 36 characters, 8-4-4-4-12 lower-case hexadecimal digits.
std::string makePrinterUUID();
// RFC 3986 percent-encoding: letters, digits and "-._~" stay, every other
// byte of the UTF-8 text becomes "%XX".
std::string encodeResourceSuffix(const std::string &text);
// The text after the last "/" (all of it when there is none).
std::string pathLeaf(const std::string &path);
// The leaf without its extension; a leading dot is not an extension.
std::string pathBase(const std::string &path);

// The most bytes a printer's name may have: DNS-SD announces it as one
// label, UTF-8 text of at most 63 bytes.
inline constexpr size_t kMaxPrinterNameBytes = 63;
// Why `name` cannot be announced ("it has 70 bytes in UTF-8, more than the
// 63 a network name may have"), or empty when it can.
std::string printerNameProblem(const std::string &name);
