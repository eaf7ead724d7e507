// At start: removing what an earlier run of the program left behind when
// it was killed, from the work folder and beside the program.
#pragma once

#include <string>

class HXJobHistory;

// Beside the program: the journal of the files this run makes for jobs and
// has not settled yet (platform/files/file-journal.h).
std::string workFilesJournalPath();

// Removes, each logged, what an earlier run left behind:
//  - the files its journal at `journal` lists as unsettled (partial
//    uploads, documents of jobs that never finished, half-made copies),
//    except those the job history refers to, which are kept;
//  - raster page temporaries (".Temp_Page_<pid>-<n>_<page>.bmp") in the
//    work folder and in the folders of those files;
//  - temporaries of the configuration files ("<file>.new-<pid>-<n>") in
//    `configFolder`.
// A temporary whose process still runs is left alone, and no other file is
// touched.  Returns how many files were removed.
int removeLeftoversOfEarlierRun(const HXJobHistory &history, const std::string &journal,
                                const std::string &workFolder, const std::string &configFolder);
