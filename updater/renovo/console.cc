/*
 * Runs an update as one straight dialogue: check, show the release, ask, settle the rights,
 * download, ask again, install. The engine does the work and reports progress to an observer,
 * which prints through the same locked function as the dialogue. Declining a question or having
 * nothing to install ends with 0; refused or failed rights, a failed download and a failed
 * installation end with 1.
 */
#include "updater/renovo/console.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "base/update-source.h"
#include "updater/update-rights.h"

namespace {

// Keeps lines whole when console_raise prints from the socket's thread while the dialogue is
// printing.
std::mutex out_lock;

void say(const std::string &line) {
  std::lock_guard<std::mutex> hold(out_lock);
  printf("%s\n", line.c_str());
  // Without the flush, a piped output would hold lines back in its buffer while a download runs.
  fflush(stdout);
}

class ConsoleObserver : public UpdaterObserver {
 public:
  void setLinkText(const std::string &address) override {
    // A repeated address prints nothing, and neither does an empty first one, since link_ starts
    // empty.
    if (address != link_) say("Setup: " + address);
    link_ = address;
  }
  void downloadProgress(const DownloadProgress &p) override {
    // The report at zero bytes is printed; after that only those with a new rate, so the terminal
    // isn't flooded.
    if (p.downloaded != 0 && !p.rateChanged) return;
    say("Total Progress: " + p.percentText + " " + p.downloadedText + p.totalText + "  Current Speed: " +
        (p.speedText.empty() ? "--" : p.speedText) + "  Remaining Time: " + p.remainingText);
  }

 private:
  std::string link_;
};

// A yes from the terminal; no when nobody can answer.
bool ask(const std::string &question) {
  if (!isatty(STDIN_FILENO)) return false;
  say(question + " [y/N]");
  std::string answer;
  // End of input counts as no, like any answer other than the three below.
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

void show_release(const CAutoUpdater &engine, const UpdaterArguments &args) {
  const UpdateInfo &info = engine.updateInfo();
  say("New Release Of " + args.productName + ":");
  say("Installed: " + args.currentVersion + " \u2014 New: " + info.version);
  say("What is new:");
  say(info.notes.empty() ? "No release info available" : release_notes_for_display(info.notes));
}

}  // namespace

void console_raise() { say("(another start of the updater asked for this window)"); }

int run_console(const UpdaterArguments &args, CAutoUpdater &engine, int status) {
  ConsoleObserver observer;
  engine.setObserver(&observer);
  // In mode 0 the caller has already checked and passes the result in status; otherwise it is
  // replaced here.
  if (args.mode != 0) {
    if (!release_address_configured(args.baseAddress)) {
      say(kPackageManagerUpdates);
      return 0;
    }
    say("Checking For Updates...");
    status = engine.applyInstallerTest(engine.checkForUpdate(args.baseAddress, args.currentVersion, args.infoFileName));
    if (status != kUpdatePatch && status != kUpdateSetup) {
      say(engine.checkOutcomeText(status, args.productName, args.currentVersion));
      return 0;
    }
  }
  show_release(engine, args);
  if (!ask("Update?")) return 0;

  // Settled before the download, so a refusal costs the user no transfer.
  UpdateRightsResult rights = checkUpdateRights(status, args, [](const char *notice) { say(notice); });
  switch (rights.step) {
    case UpdateRights::Proceed: break;
    case UpdateRights::Elevated: return 0;
    case UpdateRights::Refused:
    case UpdateRights::Failed: say(rights.message); return 1;
  }
  say("Downloading...");
  std::string target = engine.downloadTarget(status, args.programPath);
  if (!engine.downloadRelease(engine.downloadAddress(status), target)) {
    say("Download failed!");
    say(engine.failureText());
    return 1;
  }
  say("Download completed!");
  if (!ask("Install and Relaunch?")) return 0;
  InstallOutcome installed = engine.installAndRelaunch(status, args.programPath);
  if (!installed.ok) {
    say("Error: " + installed.message);
    return 1;
  }
  return 0;
}
