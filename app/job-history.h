// The history of finished jobs and its file "Configuration/PrinterJob.xml"
// beside the program.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "app/deferred-save.h"
#include "host/host-listener.h"
#include "host/printer-records.h"

class HXSettingsFile;

// configurationFilePath("PrinterJob.xml").
std::string jobHistoryFilePath();

// One finished job.  Paths use the native separator.
struct JobRecord {
  std::string printid;        // key: 8 characters of A-Z and 0-9
  std::string printfilename;  // file name of the document
  std::string fullfilename;   // full path of the document
  std::string printName;      // name of the printer that received the job
  int printertype = 4;        // the printer's PrinterKind, 4 when no printer has that name
  int printstate = 0;         // 1 succeeded, 0 failed
  std::string fileformat;     // document format (MIME type)
  int copies = 0;
  std::string printtime;      // local time, "2024-05-01 09:30"
  int sides = 1;              // 1 one-sided, 2 two-sided
  // Why a failed job was not carried out, a sentence for the user; empty
  // for a job carried out (and for failed jobs recorded before the reason
  // was kept).  Stored as `failreason` after the other ten elements, only
  // when there is one.
  std::string failreason;

  bool operator==(const JobRecord &) const = default;
};

// The history, newest first, bounded at kLimit records, and its file.  The
// history lock guards the list and every write of the file; job threads
// and the window share one object.  A record that leaves the history (the
// oldest beyond the limit, Delete, Clear All) takes with it the document
// the program kept for it in the work folder (removeKeptDocument).
class HXJobHistory {
 public:
  static constexpr size_t kLimit = 200;

  explicit HXJobHistory(std::string path = jobHistoryFilePath(), size_t limit = kLimit);
  HXJobHistory(const HXJobHistory &) = delete;
  HXJobHistory &operator=(const HXJobHistory &) = delete;

  // Builds the record of a finished job, stamped now with a new key.
  // `printer` is the configured printer whose title is the job's printer
  // name, or none.  A failed job's record points at its document in the
  // work folder (kept there for the record) and carries the reason.
  static JobRecord makeJobRecord(const ProcessedJob &job, const PrinterItem *printer, bool ok);

  // A new random key of 8 characters from "A".."Z", "0".."9".
  static std::string generateJobKey();

  // "%d-%.2d-%.2d %.2d:%.2d" in local time; a time that cannot be
  // converted gives year, month and day 0 and hour and minute -1.
  static std::string formatPrintTime(time_t when);

  // Called under the history lock after a record was added, with the
  // number of oldest records dropped to keep the limit: the window inserts
  // its row there.
  using AddedHook = std::function<void(const JobRecord &added, size_t dropped)>;

  // Records a finished job: builds the record, puts it first (dropping the
  // oldest beyond the limit), counts it in the settings' printerJobID, and
  // writes the jobs file and the settings file: at once, or with a save
  // interval set, at most once per interval each (see HXDeferredSave).
  // Returns the record.
  JobRecord onJobProcessed(const ProcessedJob &job, const PrinterItem *printer, bool ok,
                           HXSettingsFile *settings, const AddedHook &added = {});

  // Puts a record first, dropping the oldest beyond the limit; returns how
  // many were dropped.  Writes nothing.
  size_t addRecord(const JobRecord &record);

  // Adds the records of the file, which holds them oldest first, in front
  // of the history.  No limit applies while reading.  Returns false when
  // the file is missing, cannot be parsed or has no `printjobs` root; a
  // damaged one (not XML, another root) is moved aside as
  // "PrinterJob.xml.broken" first.
  bool fileJobsReadFromDisk();

  // The records of a parsed file's `printjobs` root, in file order (oldest
  // first).
  static std::vector<JobRecord> readJobsElement(const tinyxml2::XMLElement &root);

  // Writes the whole history, oldest first.  Returns false when the file
  // could not be written.
  bool fileJobsSaveToDisk();

  // Removes the records with these keys (and the documents kept for them),
  // then writes the jobs file and the settings file; printerJobID is left
  // as it is.
  void removeRecords(const std::vector<std::string> &printids, HXSettingsFile *settings);

  // Removes every record (and the documents kept for them), sets
  // printerJobID to 0 and writes both files.
  void clearAll(HXSettingsFile *settings);

  // With an interval above 0, recording jobs writes the files at most once
  // per interval (the other changes still write at once).  finishSaving
  // writes what is pending and makes every later write immediate (Quit).
  void setSaveInterval(std::chrono::milliseconds interval);
  void finishSaving();

  // Copies of the history (newest first) and of one record.
  std::vector<JobRecord> jobHistory() const;
  std::optional<JobRecord> findRecord(const std::string &printid) const;

  const std::string &path() const { return path_; }

 private:
  size_t addLocked(const JobRecord &record);
  // The documents kept for records that have left go too, unless a record
  // still in the history names the same file (lock held).
  void recordsLeft(const std::vector<JobRecord> &gone);
  bool saveLocked();

  const std::string path_;
  const size_t limit_;
  mutable std::mutex lock_;
  std::vector<JobRecord> history_;  // newest first
  HXDeferredSave saver_{[this] { fileJobsSaveToDisk(); }};  // last: it writes from the rest
};
