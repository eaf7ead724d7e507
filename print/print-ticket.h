// The print ticket: what a job asks (its IPP attributes, read by the job
// ticket of print/job-ticket.h, with its fall-backs), decided once in the
// queue's own terms and checked against what the queue supports.
#pragma once

#include <cups/ipp.h>

#include <string>

#include "platform/cups/cups-queue.h"
#include "print/placement.h"

struct PrintTicket {
  int copies = 1;
  std::string sides;          // a keyword of the queue's sides-supported; "" none sent
  cups_queues::QueueMedia media;  // the paper: PWG name, size and margins
  std::string mediaSource;    // the queue's media-source keyword; "" none sent
  std::string colorMode;      // print-color-mode; "" none sent
  int quality = 0;            // print-quality (3, 4, 5); 0 none sent
  int resolutionX = 0;        // printer-resolution in dots per inch; 0 none sent
  int resolutionY = 0;
};

// Decides the ticket of a job for the queue, logging each choice.
PrintTicket decidePrintTicket(ipp_t *attributes, const cups_queues::QueueDescription &queue,
                              bool image);

// The ticket as job template attributes (a new set the caller deletes).
ipp_t *printTicketAttributes(const PrintTicket &ticket);

// The ticket's paper as a sheet: its size and printable area in points.
print_layout::Sheet sheetOf(const PrintTicket &ticket);
