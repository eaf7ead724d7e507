// The documents the program leaves in the work folder: what an earlier
// run left behind when it was killed, and the documents kept for the job
// history, which go with their records.
#pragma once

#include <string>
#include <vector>

class HXJobHistory;

// Beside the program: the journal of the files this run makes for jobs and
// has not settled yet, and of the documents it keeps for their records
// (platform/files/file-journal.h).
std::string workFilesJournalPath();

// Removes, each logged, what an earlier run left behind:
//  - the files its journal at `journal` lists as unsettled (partial
//    uploads, documents of jobs that never finished), except those the job
//    history refers to, which are kept;
//  - the documents it kept for job records that the history no longer
//    holds (documents of jobs that were not carried out);
//  - raster page temporaries (".Temp_Page_<pid>-<n>_<page>.bmp") in the
//    work folder;
//  - temporaries of the configuration files ("<file>.new-<pid>-<n>") in
//    `configFolder`.
// Only plain files directly inside the work folder are removed: a path
// the journal names must be absolute, its folder must be the work folder
// itself once resolved (so no "..", no symbolic link out of it), and the
// file must not be a symbolic link.  Anything else it names is logged and
// left alone, as is every file it does not name.  A temporary whose
// process still runs is left alone.
// `kept` receives the kept documents (in the work folder) that records of
// the history still name, for the new journal.  Returns how many files
// were removed.
int removeLeftoversOfEarlierRun(const HXJobHistory &history, const std::string &journal,
                                const std::string &workFolder, const std::string &configFolder,
                                std::vector<std::string> *kept = nullptr);

// A job record has left the history: the document it names goes too when
// the running journal lists it as one the program kept (a plain file,
// never a symbolic link).  Any other file it names stays.  True when the
// document was removed.
bool removeKeptDocument(const std::string &path);
