// Escaping and metadata texts of the PDF writer.
#include "convert/pdf-text.h"

#include <cstdio>
#include <cstring>

#ifndef HALCYRA_PDF_PRODUCER_URL
// Converts UTF-8 texts into the forms a PDF needs: literal string bodies, XML character data,
// dates and the XMP packet. Literal strings and XML data both start by decoding to code points, so
// their encoders see only valid characters; dates are checked by shape and rearranged without
// decoding. The packet builder passes its values through the XML path. A null text counts as
// empty, and the functions share no changing state.
#define HALCYRA_PDF_PRODUCER_URL "https://www.marrowick.com"
#endif

// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this file.
const char kPdfProducerName[] = "Tessaleaf by Marrowick";

// The macro is joined to ", " at compile time, so an overriding definition must be a string
// literal.
std::string pdfProducerText() { return std::string(kPdfProducerName) + ", " HALCYRA_PDF_PRODUCER_URL; }

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8; malformed, overlong and surrogate sequences and anything
// above U+10FFFF give one U+FFFD per offending byte.
std::u32string decodeUtf8(const char *text) {
  std::u32string out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text ? text : "");
  while (*s) {
    unsigned c = *s;
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
      out += kReplacement, s++;
      continue;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    int i = 1;
    // The terminating NUL is no continuation byte, so a sequence cut off by the end of the text
    // stops here without reading past it.
    for (; i <= extra && (s[i] & 0xC0) == 0x80; i++) cp = cp << 6 | (s[i] & 0x3F);
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (i <= extra || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Only the lead byte is skipped, so a good character after a broken sequence survives: E2 41
      // gives U+FFFD and "A".
      out += kReplacement, s++;
      continue;
    }
    out += cp;
    s += extra + 1;
  }
  return out;
}

void appendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendLiteralByte(std::string &out, unsigned char b) {
  if (b == '\\' || b == '(' || b == ')') {
    out += '\\';
    out += static_cast<char>(b);
  } else if (b >= 0x20 && b < 0x7F) {
    out += static_cast<char>(b);
  } else {
    char octal[5];
    // Three digits, even for small values, keep a following digit from being read as part of the
    // escape; 0x0D becomes \015.
    snprintf(octal, sizeof(octal), "\\%03o", b);
    out += octal;
  }
}

// In the shape, d stands for a digit and s for a sign; other characters match themselves. Text
// after the end of the shape is not noticed, so the caller checks the length.
bool digitsAt(const char *s, const char *shape) {
  for (size_t i = 0; shape[i]; i++) {
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9')
                        : shape[i] == 's' ? !(s[i] == '+' || s[i] == '-') : s[i] != shape[i])
      return false;
  }
  return true;
}

}  // namespace

std::string pdfLiteralText(const char *utf8) {
  std::u32string text = decodeUtf8(utf8);
  std::string out;
  bool ascii = true;
  // A replaced byte counts as non-ASCII too, so one invalid byte switches the whole string to
  // UTF-16.
  for (char32_t c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    for (char32_t c : text) appendLiteralByte(out, static_cast<unsigned char>(c));
    return out;
  }
  auto unit = [&out](unsigned u) {
    // Either half of a unit can equal a parenthesis or backslash, so both go through the escaping.
    appendLiteralByte(out, static_cast<unsigned char>(u >> 8));
    appendLiteralByte(out, static_cast<unsigned char>(u));
  };
  unit(0xFEFF);
  for (char32_t c : text) {
    if (c < 0x10000) {
      unit(c);
    } else {
      // Surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string xmlText(const char *utf8) {
  std::string out;
  for (char32_t c : decodeUtf8(utf8)) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
      appendUtf8(out, kReplacement);
    else
      appendUtf8(out, c);
  }
  return out;
}

std::string pdfDateFromIso(const char *iso) {
  if (!iso) return std::string();
  if (strlen(iso) != 25 || !digitsAt(iso, "dddd-dd-ddTdd:dd:ddsdd:dd")) return iso;
  std::string out;
  // These positions skip the separators: 2024-03-05T14:07:09+01:30 becomes 20240305140709+01'30'.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 19, 20, 21}) out += iso[i];
  out += '\'';
  out += iso[23];
  out += iso[24];
  out += '\'';
  return out;
}

std::string xmpPacket(const char *title, const char *subject, const char *creator,
                      const char *date, const char *keywords, const std::string &producer) {
  std::string d = xmlText(date), c = xmlText(creator);
  std::string x;
  x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
  x += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  x += "<dc:title>" + xmlText(title) + "</dc:title>\n";
  x += "<dc:subject>" + xmlText(subject) + "</dc:subject>\n";
  x += "<dc:creator>" + c + "</dc:creator>\n";
  x += "<dc:date>" + d + "</dc:date>\n";
  x += "</rdf:Description>\n";
  x += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
  x += "<xmp:CreateDate>" + d + "</xmp:CreateDate>\n";
  x += "<xmp:CreatorTool>" + c + "</xmp:CreatorTool>\n";
  x += "<xmp:MetadataDate>" + d + "</xmp:MetadataDate>\n";
  x += "</rdf:Description>\n";
  x += "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
  x += "<pdf:Keywords>" + xmlText(keywords) + "</pdf:Keywords>\n";
  // Must agree with the version in the file header that pdfWriterCreate formats.
  x += "<pdf:PDFVersion>1.4</pdf:PDFVersion>\n";
  x += "<pdf:Producer>" + xmlText(producer.c_str()) + "</pdf:Producer>\n";
  x += "</rdf:Description>\n";
  x += "</rdf:RDF>\n";
  x += "</x:xmpmeta>\n";
  x += "<?xpacket end=\"r\"?>\n";
  return x;
}
