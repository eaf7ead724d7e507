// Page files: their names from a template, and writing one page bitmap.
#pragma once

#include <string>

#include "convert/convert.h"

// True when tmpl holds exactly one integer conversion (%d, %i or %u with
// optional flags and a width of up to three digits) and no other
// conversion than "%%".
bool pageFileTemplateValid(const char *tmpl);

// The name of page n.  The template must be valid.
std::string pageFileName(const char *tmpl, unsigned n);

// Deletes any file of that name and writes the bitmap into a new one.  A
// file that cannot be written whole is removed again.  Returns true when
// written.
bool writePageFile(const std::string &path, const PageBitmap *bitmap);
