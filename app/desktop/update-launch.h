// Starting the updater, `renovo` beside the program: at start-up when the
// settings ask for an automatic check today, and from "Check for Updates".
#pragma once

#include <ctime>
#include <string>
#include <vector>

// Whether this build gets its updates from the package manager (it was
// built without a release folder or without the publisher's key): then
// nothing starts the updater, and the windows say so.
bool updatesFromPackageManager();

// Whether the start-up check is due on the day `localTime` names, for the
// setting updatetypeflag: 1 every start, 2 on Mondays, 3 on the first day
// of the month, anything else (0 manual) never.  Null (a time that could
// not be converted): not due.
bool updateCheckDue(int updateTypeFlag, const std::tm *localTime);

// The updater's arguments: the running version, the program's path in
// double quotes, the release folder, the release information file, the
// product name in double quotes and the mode ("1" manual, "0" automatic).
std::vector<std::string> updaterArguments(const std::string &mode);

// Starts the updater without waiting for it.  A missing updater is only
// logged.  True when it started.
bool launchUpdater(const std::string &mode);

// The start-up check: launches the updater in automatic mode when
// updateCheckDue says so for the local time now, unless updates come from
// the package manager.
void launchUpdaterIfDue(int updateTypeFlag);
