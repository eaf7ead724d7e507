// Texts placed into a PDF: literal strings, XML character data, dates and
// the XMP packet.
#pragma once

#include <string>

// The producer name of the header comment and the full producer text of
// the metadata ("Tessaleaf by Marrowick, " and the maker's web address).
extern const char kPdfProducerName[];
std::string pdfProducerText();

// The body of a PDF literal string (without its parentheses).  Plain ASCII
// is kept, with backslash and parentheses escaped; any other text is
// written as UTF-16BE with a byte order mark.  Bytes that are not printable
// ASCII become octal escapes, so line ends and binary bytes survive.
// Invalid UTF-8 sequences become U+FFFD.
std::string pdfLiteralText(const char *utf8);

// Character data for XML: &, < and > as entities; characters that XML
// does not allow, and invalid UTF-8 sequences, become U+FFFD.
std::string xmlText(const char *utf8);

// "YYYY-MM-DDThh:mm:ss+hh:mm" as "YYYYMMDDhhmmss+hh'mm'".  A text of any
// other shape is returned unchanged.
std::string pdfDateFromIso(const char *iso);

// The XMP metadata packet.
std::string xmpPacket(const char *title, const char *subject, const char *creator,
                      const char *date, const char *keywords, const std::string &producer);
