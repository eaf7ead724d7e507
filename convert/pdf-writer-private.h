// The records of the PDF writer, shared by its two source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/convert.h"

// Objects of the largest document: entry 0, the page tree, five per page,
// metadata, information dictionary and catalogue.
constexpr unsigned kPdfMaxObjects = 2 + 5 * PDF_MAX_PAGES + 3;

// The largest offset a 20-byte cross-reference entry can hold.
constexpr uint64_t kPdfMaxOffset = 9999999999ull;

// Room kept below that limit for a page's own text and the closing text
// with a cross-reference table of the largest document.
constexpr uint64_t kPdfClosingRoom = 20ull * kPdfMaxObjects + 16ull * PDF_MAX_PAGES + (1u << 20);

struct PageNode {
  PageNode *next = nullptr;
  unsigned char *image = nullptr;  // private copy
  size_t imageSize = 0;
  unsigned width = 0;
  unsigned height = 0;
  int pageObject = 0;
  char head[256] = {};  // image object up to and including its "stream" line
  size_t headLength = 0;
  char tail[512] = {};  // end of the image object and the page's other objects
  size_t tailLength = 0;
};

struct PdfImageWriter {
  PageNode *first = nullptr;
  PageNode *last = nullptr;
  unsigned pageCount = 0;
  char header[64] = {};
  size_t headerLength = 0;
  std::string closing;             // everything after the last page
  uint64_t *offsets = nullptr;     // cross-reference offsets by object number
  unsigned pageWidth = 0;          // points
  unsigned pageHeight = 0;
  int nextObject = 2;              // 1 is the page tree, written last
  uint64_t offset = 0;             // bytes of the document so far
  int imageCounter = 0;
  double margin = 0;               // inches
  double innerWidth = 0;           // points
  double innerHeight = 0;
  bool finished = false;
};

// Frees every page of the writer.
void pdfWriterFreePages(PdfImageWriter *writer);
