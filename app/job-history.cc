/*
 * Keeps the finished print jobs in a list and mirrors that list to an XML file. A processed job
 * becomes a record at the front of the list, and records pushed off the end, deleted or cleared go
 * through recordsLeft, which lets go of documents no remaining record names. Public methods take
 * the history lock and then call addLocked, recordsLeft or saveLocked, which expect it to be held.
 * Memory runs newest first and the file oldest first, so loading and saving both reverse the
 * order.
 */
#include "app/job-history.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include <tinyxml2.h>

#include "app/settings-file.h"
#include "app/work-cleanup.h"
#include "base/utf8.h"
#include "diagnostics/diagnostics.h"
#include "platform/config/config-file.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// "/a/b.pdf" gives "b.pdf"; a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string leaf_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// GetText returns null for an element without text, and a std::string must not be built from null,
// so a missing element and an empty one both read as "".
std::string text_of(const XMLElement *parent, const char *name) {
  const XMLElement *element = parent->FirstChildElement(name);
  const char *text = element ? element->GetText() : nullptr;
  return text ? text : "";
}

// A missing element and an empty one both reach configurationNumber as null, so they are treated
// alike.
int number_of(const XMLElement *parent, const char *name) {
  const XMLElement *element = parent->FirstChildElement(name);
  return configurationNumber(element ? element->GetText() : nullptr);
}

void add_text(XMLElement *parent, const char *name, const std::string &value) {
  parent->InsertNewChildElement(name)->SetText(value.c_str());
}

void add_number(XMLElement *parent, const char *name, int value) {
  parent->InsertNewChildElement(name)->SetText(value);
}

// The settings are optional: without them only the jobs file is written.
void save_settings(HXSettingsFile *settings) {
  if (settings) settings->fileSettingsSaveToMain();
}

}  // namespace

std::string jobHistoryFilePath() { return configurationFilePath("PrinterJob.xml"); }

HXJobHistory::HXJobHistory(std::string path, size_t limit) : path_(std::move(path)), limit_(limit) {}

std::string HXJobHistory::generateJobKey() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator for the process, seeded once from the clock.
  static std::mutex lock;
  static std::minstd_rand generator(static_cast<unsigned>(time(nullptr)));
  // Each draw changes the shared generator's state, so the lock is held for all eight characters.
  std::lock_guard<std::mutex> hold(lock);
  std::string key;
  // The alphabet has 26 letters and 10 digits, so a remainder of 0 to 35 never reaches the closing
  // null character.
  for (int i = 0; i < 8; i++) key += kAlphabet[generator() % 36];
  return key;
}

std::string HXJobHistory::formatPrintTime(time_t when) {
  struct tm local;
  // These values stay when localtime_r fails, and then print as "0-00-00 -01:-01".
  int year = 0, month = 0, day = 0, hour = -1, minute = -1;
  if (localtime_r(&when, &local)) {
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 become 2024 and 5.
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
  }
  char text[64];
  snprintf(text, sizeof(text), "%d-%.2d-%.2d %.2d:%.2d", year, month, day, hour, minute);
  return text;
}

JobRecord HXJobHistory::makeJobRecord(const ProcessedJob &job, const PrinterItem *printer,
                                      bool ok) {
  JobRecord record;
  record.fullfilename = job.documentPath;
  record.printfilename = leaf_of(job.documentPath);
  record.printName = job.printerName;
  record.printid = generateJobKey();
  record.fileformat = job.format;
  record.copies = job.copies;
  // No value counts as one-sided; every value other than "one-sided", such as
  // "two-sided-long-edge", gives 2.
  record.sides = job.sides.empty() || job.sides == "one-sided" ? 1 : 2;
  if (printer) {
    record.printertype = printer->printerType;
    if (printer->printerType == SaveInFolder && ok) {
      // The record points at the copy in the printer's folder; a document
      // the folder could not take stays where it was received.
      if (!job.savedCopyPath.empty()) {
        record.fullfilename = job.savedCopyPath;
        record.printfilename = leaf_of(job.savedCopyPath);
      } else {
        // Without a saved path the record's path is put together from the folder: "/srv/out" and
        // "a.pdf" give "/srv/out/a.pdf". A slash is added only where the folder lacks one.
        std::string folder = printer->printerFolder;
        if (!folder.empty() && folder.back() != '/') folder += '/';
        record.fullfilename = folder + record.printfilename;
      }
    }
  } else {
    record.printertype = 4;
  }
  record.printstate = ok ? 1 : 0;
  if (!ok) record.failreason = job.failureMessage;
  record.printtime = formatPrintTime(time(nullptr));
  return record;
}

// The records must be off history_ before this runs; one still listed would match itself and its
// document would stay.
void HXJobHistory::recordsLeft(const std::vector<JobRecord> &gone) {
  for (const JobRecord &record : gone) {
    // A later job may have been given the same file name.
    bool named = std::any_of(history_.begin(), history_.end(),
                             [&](const JobRecord &other) { return other.fullfilename == record.fullfilename; });
    if (!named) removeKeptDocument(record.fullfilename);
  }
}

size_t HXJobHistory::addLocked(const JobRecord &record) {
  history_.insert(history_.begin(), record);
  std::vector<JobRecord> gone;
  // A limit of 0 works as 1, so the record just added is never dropped. Loading ignores the limit,
  // so many may go at once: with 250 loaded and a limit of 200, the next job makes 251 and drops
  // 51.
  while (history_.size() > std::max<size_t>(limit_, 1)) {
    gone.push_back(std::move(history_.back()));
    history_.pop_back();
  }
  recordsLeft(gone);
  return gone.size();
}

size_t HXJobHistory::addRecord(const JobRecord &record) {
  std::lock_guard<std::mutex> hold(lock_);
  return addLocked(record);
}

JobRecord HXJobHistory::onJobProcessed(const ProcessedJob &job, const PrinterItem *printer,
                                       bool ok, HXSettingsFile *settings,
                                       const AddedHook &added) {
  JobRecord record = makeJobRecord(job, printer, ok);
  {
    std::lock_guard<std::mutex> hold(lock_);
    size_t dropped = addLocked(record);
    // The counter changes under the same lock as the list, so a clearAll on another thread cannot
    // reset it between the two steps.
    if (settings) settings->update([](HXSettings &values) { values.printerJobID++; });
    // The hook must not call a method that takes lock_, since std::mutex is not recursive. Running
    // it under the lock keeps the window's rows in the order of the list.
    if (added) added(record, dropped);
    if (saver_.interval().count() <= 0) {
      saveLocked();
      save_settings(settings);
      return record;
    }
  }
  // The saver's action is fileJobsSaveToDisk, which takes lock_ itself, so the request waits until
  // the scope above has released it.
  saver_.request();
  if (settings) settings->requestSave();
  return record;
}

void HXJobHistory::setSaveInterval(std::chrono::milliseconds interval) { saver_.setInterval(interval); }

void HXJobHistory::finishSaving() { saver_.finish(); }

bool HXJobHistory::fileJobsReadFromDisk() {
  XMLDocument doc;
  // A damaged file is moved aside: the next save would overwrite it.
  switch (loadConfigurationFile(path_, "printjobs", &doc)) {
    case ConfigurationLoad::Loaded:
      break;
    case ConfigurationLoad::Missing:
      // A first start has no history yet: nothing is wrong.
      log_printf(M_INF, "%s does not exist yet\n", path_.c_str());
      return false;
    case ConfigurationLoad::OtherRoot:
      log_printf(M_ERROR, "fileJobsReadFromDisk, printjobs is null\n");
      return false;
    default:
      log_printf(M_ERROR, "fileJobsReadFromDisk, xml is broken\n");
      return false;
  }
  const XMLElement *root = doc.FirstChildElement("printjobs");

  // Parsing needs no lock; only the insertion below does.
  std::vector<JobRecord> records = readJobsElement(*root);
  std::lock_guard<std::mutex> hold(lock_);
  // The file's order a, b, c goes in as c, b, a. Records are added and not replaced, so a second
  // read would list them twice.
  history_.insert(history_.begin(), records.rbegin(), records.rend());
  return true;
}

// Child elements with other names are skipped. A job without a failreason element reads back with
// an empty reason, which matches how saveLocked leaves it out.
std::vector<JobRecord> HXJobHistory::readJobsElement(const XMLElement &root) {
  std::vector<JobRecord> records;
  for (const XMLElement *job = root.FirstChildElement("printjob"); job;
       job = job->NextSiblingElement("printjob")) {
    JobRecord record;
    record.printid = text_of(job, "printid");
    record.fileformat = text_of(job, "fileformat");
    record.printfilename = text_of(job, "printfilename");
    record.fullfilename = text_of(job, "fullfilename");
    record.printName = text_of(job, "printName");
    record.printertype = number_of(job, "printertype");
    record.printstate = number_of(job, "printstate");
    record.copies = number_of(job, "copies");
    record.printtime = text_of(job, "printtime");
    record.sides = number_of(job, "sides");
    record.failreason = text_of(job, "failreason");
    records.push_back(std::move(record));
  }
  return records;
}

// Expects lock_ to be held and rebuilds the whole document from the list each time.
bool HXJobHistory::saveLocked() {
  XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration(kConfigurationDeclaration));
  XMLElement *root = doc.NewElement("printjobs");
  doc.InsertEndChild(root);
  for (auto record = history_.rbegin(); record != history_.rend(); ++record) {
    XMLElement *job = root->InsertNewChildElement("printjob");
    add_text(job, "printid", record->printid);
    add_text(job, "fileformat", record->fileformat);
    add_text(job, "printfilename", record->printfilename);
    add_text(job, "fullfilename", record->fullfilename);
    add_text(job, "printName", record->printName);
    add_number(job, "printertype", record->printertype);
    add_number(job, "printstate", record->printstate);
    add_number(job, "copies", record->copies);
    add_text(job, "printtime", record->printtime);
    add_number(job, "sides", record->sides);
    if (!record->failreason.empty()) add_text(job, "failreason", record->failreason);
  }
  if (!saveConfigurationFile(path_, doc)) {
    log_printf(M_ERROR, "fileJobsSaveToDisk, failed to save\n");
    return false;
  }
  return true;
}

bool HXJobHistory::fileJobsSaveToDisk() {
  std::lock_guard<std::mutex> hold(lock_);
  return saveLocked();
}

void HXJobHistory::removeRecords(const std::vector<std::string> &printids,
                                 HXSettingsFile *settings) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<JobRecord> gone;
  // The records are gathered first and their documents looked at after the erase, against what
  // remains. If two records name one file, deleting one of them keeps the file. Unknown keys are
  // ignored, though both files are still written.
  std::erase_if(history_, [&](const JobRecord &record) {
    if (std::find(printids.begin(), printids.end(), record.printid) == printids.end()) return false;
    gone.push_back(record);
    return true;
  });
  recordsLeft(gone);
  saveLocked();
  save_settings(settings);
}

void HXJobHistory::clearAll(HXSettingsFile *settings) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<JobRecord> gone;
  // The swap empties the history first, so recordsLeft finds no remaining record that would hold
  // back a document.
  gone.swap(history_);
  recordsLeft(gone);
  if (settings) settings->update([](HXSettings &values) { values.printerJobID = 0; });
  saveLocked();
  save_settings(settings);
}

std::vector<JobRecord> HXJobHistory::jobHistory() const {
  std::lock_guard<std::mutex> hold(lock_);
  return history_;
}

// Returns a copy, because a pointer into the list could dangle as soon as the lock is released and
// another thread adds or removes a record.
std::optional<JobRecord> HXJobHistory::findRecord(const std::string &printid) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const JobRecord &record : history_)
    if (record.printid == printid) return record;
  return std::nullopt;
}
