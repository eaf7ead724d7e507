// The journal of the files this process makes for jobs (documents in the
// work folder, converted PDFs, copies on their way into a folder) that are
// not settled yet.  A file is settled once it is gone or has become a
// document the program keeps (the job was carried out).  So when the
// process is killed, the next start knows exactly which files were left
// half-made or belonged to jobs that never finished, and touches no other
// file.
//
// One journal per process, a text file of lines "+<path>" (made) and
// "-<path>" (settled), appended as it happens (no flush to disk: it only
// has to survive the process).  It is rewritten with just the unsettled
// files when it has grown long.  Without a started journal the calls do
// nothing.
#pragma once

#include <string>
#include <vector>

// Starts this process's journal at `path`, replacing what is there (read
// an earlier one first with file_journal_unsettled).  False, and no
// journal, when the file cannot be created.
bool file_journal_start(const std::string &path);
// Ends the journal (its file stays, listing what is still unsettled).
void file_journal_stop();

// A file this process has just created and not yet settled.
void file_journal_add(const std::string &path);
// The file is gone, or it is kept now.
void file_journal_settle(const std::string &path);

// The files a journal lists as unsettled, in the order they were made;
// empty when there is no journal there.
std::vector<std::string> file_journal_unsettled(const std::string &path);
