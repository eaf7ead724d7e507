// CAutoUpdater: the updater's engine.  It checks the release folder for a
// newer release, downloads the release with its signature, verifies it
// against the publisher's key, and puts a patch in place or opens a setup
// package.  No window: whoever drives it (the window, the console) hears
// through an UpdaterObserver and shows what it is told.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "updater/update-info.h"

// The outcome of a check.
enum UpdateStatus {
  kUpdateUnreachable = 2,   // the release information cannot be fetched
  kUpdateUnreadable = 4,    // it cannot be stored or parsed
  kUpdateNoVersion = 5,     // the current version is empty
  kUpdateNone = 6,          // no newer release (equal, older, or a version that does not parse)
  kUpdatePatch = 8,         // newer in the third or fourth part: the program file is replaced
  kUpdateSetup = 9,         // newer in the first or second part, or an installer: setup package
};

// A download's progress: the counts and the texts to show for them.  The
// speed and remaining time are recomputed at most once a second
// (`rateChanged` says when).
struct DownloadProgress {
  int64_t downloaded = 0;
  int64_t total = 0;  // 0 when the server gave no length
  std::string downloadedText;  // "(1.25MB"
  std::string totalText;       // "/3.50MB)"
  std::string percentText;     // "35%"
  std::string speedText;       // "512.00KB/s"
  std::string remainingText;   // "01 minutes 15 seconds"
  bool rateChanged = false;
};

// What the engine tells its window.  Called on the thread running the
// operation: a window hands them to its own thread.
class UpdaterObserver {
 public:
  virtual ~UpdaterObserver() = default;
  // The setup link's new text.
  virtual void setLinkText(const std::string &address) = 0;
  // After the head (downloaded 0) and after every block.
  virtual void downloadProgress(const DownloadProgress &progress) = 0;
};

// What installAndRelaunch did.
struct InstallOutcome {
  bool ok = false;
  std::string message;  // why not, for a message box
};

class CAutoUpdater {
 public:
  // Trusts the publisher key built into the program.
  explicit CAutoUpdater(UpdaterObserver *observer = nullptr);
  // Trusts `publisherKey` (base64 of an Ed25519 key's 32 raw bytes) instead.
  CAutoUpdater(UpdaterObserver *observer, std::string publisherKey);

  // Fetches `baseAddress` + `infoFileName` into the temporary folder, reads
  // it and compares its version with `currentVersion`.  The update
  // information is kept (updateInfo()) for the statuses 8 and 9.
  int checkForUpdate(const std::string &baseAddress, const std::string &currentVersion,
                     const std::string &infoFileName);
  static int compareVersions(const std::string &releaseVersion, const std::string &currentVersion);
  // What a check ending in `status` found, in words for the user: that
  // `productName` is up to date (`currentVersion`), or what failed and why.
  std::string checkOutcomeText(int status, const std::string &productName, const std::string &currentVersion) const;
  // Why the last check or download failed, in words for the user ("" after
  // one that worked): one sentence naming the server or the file.
  std::string failureText() const;
  // Whether the last failure stays however often it is tried again (this
  // build has no publisher key to verify a download with).
  bool failureIsLasting() const;
  // Status 8 becomes 9 when the program address names an installer.
  int applyInstallerTest(int status) const;
  const UpdateInfo &updateInfo() const { return info_; }
  // The window that hears from now on (set before an operation starts).
  void setObserver(UpdaterObserver *observer) { observer_ = observer; }
  // How long a transfer may bring no byte, waiting for the answer or within
  // it, before it is cut (60 s; tests shorten it).  Set before an operation
  // starts.
  void setStallSeconds(int seconds) { stallSeconds_ = seconds; }

  // Where the release of `status` is downloaded: the program path plus
  // ".new" for a patch, the temporary folder and the address's last part
  // for a setup; "" when there is no such place (the address ends without
  // a file name, or the temporary folder cannot be made).
  std::string downloadTarget(int status, const std::string &programPath) const;
  // The address downloaded for `status`.
  std::string downloadAddress(int status) const;

  // Downloads `address` into `target`, then its signature (address +
  // ".sig"), and verifies the file.  A file that does not verify is
  // deleted; a transfer that breaks off leaves what came.  Nothing is
  // downloaded without a publisher key to verify with.  True only for a
  // complete, verified file; otherwise failureText() says why.
  bool downloadRelease(const std::string &address, const std::string &target);
  // Stops a download under way (from any thread); it ends as failed.
  void cancel() { cancelled_ = true; }

  // Ends every process running `programPath` and, for a patch, puts the
  // downloaded program in place (the old one kept as programPath + ".old")
  // and starts the program again as it ran; for a setup, opens the package.
  // Only a file this updater downloaded and verified is used, and it is
  // verified once more first.
  InstallOutcome installAndRelaunch(int status, const std::string &programPath);

 private:
  // Keeps `text` as the failure's words, and logs it as an error when
  // `logged` (a failure whose own log line has been written is not).
  void fail(const std::string &text, bool logged = true, bool lasting = false);
  bool verified(const std::string &path);

  UpdaterObserver *observer_;
  std::string publisherKey_;
  UpdateInfo info_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex failureLock_;
  std::string failure_;
  bool lastingFailure_ = false;
  int stallSeconds_ = 60;
  std::mutex verifiedLock_;
  std::string verifiedFile_;       // the last download that verified
  std::string verifiedSignature_;  // and its signature
};
