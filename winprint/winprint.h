// Printing a received document on one of the computer's printers: PDF
// pages rendered with MuPDF, images drawn as one page, through the
// printing device context of the platform layer.
#pragma once

#include <cups/ipp.h>

#include <memory>
#include <string>

#include "platform/devmode.h"
#include "platform/print-dc.h"

class HXPrinterHost;

// MuPDF's pixel map, as renderPdfDocPage hands it over. Freed with
// dropPixmap.
struct fz_pixmap;
void dropPixmap(fz_pixmap *pixmap);

struct PdfPageBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Each call opens the document in a MuPDF context of its own and closes it
// again before it returns. Pages are numbered from 1.
int countPdfDocPages(std::string path, const std::string &password);
bool getPdfDocPageBox(std::string path, int page, float zoomPercent, float rotation,
                      const std::string &password, PdfPageBox *box);
fz_pixmap *renderPdfDocPage(std::string path, int page, float zoomPercent, float rotation,
                            const std::string &password);

// Draws one page of the PDF on the device context (logical unit 1/96 inch),
// turned and scaled to the printable area.
void HXDrawPDF2CDC(gdi::HDC dc, const std::string &path, int page, bool greyscale);
// Draws an image file on the current page, fitted and centred. False when
// nothing was drawn (no context, or the image could not be loaded).
bool HXDrawImage2CDC(gdi::HDC dc, const std::string &path, bool greyscale);

// Copies of the printer's names and current device mode; false (logged)
// when the printer cannot be opened or read.
bool GetPrinterDevice(const std::string &printerName, std::unique_ptr<DEVNAMES> *names,
                      std::unique_ptr<DEVMODEW> *mode);
// Writes the printer's identity and paper sources to the log.
void QuerySupportedPaperSources(const std::string &printerName);
std::string standardBinName(int bin);

// The owner callbacks: print the document of a job for the published
// printer `printerName` of `host`. 1 when the document went to the
// spooler (the file is then deleted), 0 when it did not (the file stays).
int printPdfFile(const HXPrinterHost &host, const std::string &printerName,
                 const std::string &path, ipp_t *attributes);
int printImageFile(const HXPrinterHost &host, const std::string &printerName,
                   const std::string &path, ipp_t *attributes);
