// libFuzzer target: the job history file (PrinterJob.xml) as the program
// reads it at start-up.  Each input is the file's text; the records of its
// `printjobs` root are read and put into a history, as the file's reader
// does.
#include "app/job-history.h"
#include "fuzz/xml-input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tinyxml2::XMLDocument doc;
  if (!parse_fuzz_input(data, size, &doc)) return 0;
  const tinyxml2::XMLElement *root = doc.FirstChildElement("printjobs");
  if (!root) return 0;
  HXJobHistory history("/nonexistent/PrinterJob.xml");  // never written
  for (const JobRecord &record : HXJobHistory::readJobsElement(*root)) history.addRecord(record);
  return 0;
}
