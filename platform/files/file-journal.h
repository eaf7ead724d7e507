// The journal of the files this process makes for jobs (documents in the
// work folder, converted PDFs, copies on their way into a folder) that are
// not settled yet, and of the documents the program keeps in the work
// folder for their job's record (those of jobs that were not carried out,
// which the user may still open from the job page).  A file is settled
// once it is gone or has become a document the program no longer answers
// for (the job was carried out).  So when the process is killed, the next
// start knows exactly which files were left half-made or belonged to jobs
// that never finished, and which kept documents are the program's, and
// touches no other file.
//
// One journal per process, a text file of lines "+<path>" (made),
// "*<path>" (kept) and "-<path>" (settled), appended as it happens (no
// flush to disk: it only has to survive the process).  It is rewritten
// with just the unsettled and kept files when it has grown long.  Without
// a started journal the calls do nothing.
#pragma once

#include <string>
#include <vector>

// Starts this process's journal at `path`, replacing what is there (read
// an earlier one first with file_journal_read), listing `kept` as kept
// documents from the start.  False, and no journal, when the file cannot
// be created.
bool file_journal_start(const std::string &path, const std::vector<std::string> &kept = {});
// Ends the journal (its file stays, listing what is still unsettled).
void file_journal_stop();

// A file this process has just created and not yet settled.
void file_journal_add(const std::string &path);
// The file is gone, or the program no longer answers for it.
void file_journal_settle(const std::string &path);
// The file is a document the program keeps for its job's record, until it
// is settled (removed with the record).
void file_journal_keep(const std::string &path);
// Whether the running journal lists the file as a kept document.
bool file_journal_is_kept(const std::string &path);

// What an earlier journal lists: the unsettled files in the order they
// were made, and the kept documents.  Empty when there is no journal there.
struct file_journal_files {
  std::vector<std::string> unsettled;
  std::vector<std::string> kept;
};
file_journal_files file_journal_read(const std::string &path);
// file_journal_read(path).unsettled.
std::vector<std::string> file_journal_unsettled(const std::string &path);
