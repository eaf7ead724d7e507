/*
 * Runs an update in steps that share state: checkForUpdate fills info_, downloadAddress and
 * downloadTarget turn its status into a source and a path, downloadRelease fetches and verifies
 * the file, and installAndRelaunch puts it to use. Each transfer goes through http_get, whose
 * callbacks run on the calling thread's behalf and store the bytes as they arrive. What passes
 * from download to install is the pair verifiedFile_ and verifiedSignature_; without a match
 * there, installation stops before any process is ended. Both network operations reset cancelled_
 * and the failure text when they start, so read failureText() before starting the next one.
 */
#include "updater/auto-updater.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "diagnostics/diagnostics.h"
#include "updater/elevation.h"
#include "updater/http-client.h"
#include "updater/process-control.h"
#include "updater/progress-text.h"
#include "updater/signature.h"
#include "updater/temp-folder.h"

namespace {

constexpr const char *kCheckAgent = "AutoUpdateAgent";
constexpr const char *kDownloadAgent = "DownloadEXESession";
constexpr size_t kCheckBlock = 4096;
constexpr size_t kDownloadBlock = 10240;
constexpr size_t kSignatureLimit = 4096;
// The update information is a few hundred bytes; anything past this is not
// it, and is not stored.
constexpr size_t kInfoLimit = 1024 * 1024;
// The main program gets this long to write its files and end on SIGTERM.
constexpr int kQuitGraceMs = 5000;
constexpr int64_t kRateIntervalMs = 1000;

// A file created anew for writing (never through a link), closed on scope
// exit.
class OutputFile {
 public:
  // Covers the early returns. The result is dropped here, so code that must know whether the data
  // reached the file calls close() itself and checks it.
  ~OutputFile() { close(); }
  bool create(const std::string &path) {
    path_ = path;
    // Created anew: whatever was there (a leftover, a link) goes first.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      error_ = errno;
      return false;
    }
    // O_EXCL makes this fail if something reappears at the path after the unlink, instead of
    // writing into it. O_CLOEXEC keeps the descriptor out of programs started meanwhile. Mode 0600
    // leaves the file private and not executable; installAndRelaunch sets the final mode for a
    // patch.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) error_ = errno;
    return fd_ >= 0;
  }
  bool write(const char *data, size_t size) {
    // One ::write may take only part of the block, so the loop goes on from where it stopped. An
    // interrupted call has written nothing and is repeated with the same pointer and size.
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 sets no errno, so ENOSPC stands in for it and the message does not show a
        // stale error.
        error_ = n < 0 ? errno : ENOSPC;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // May be called when nothing was opened or twice over; both count as success. The descriptor is
  // forgotten even when ::close fails, so the destructor cannot close a number that has since been
  // given to another file.
  bool close() {
    if (fd_ < 0) return true;
    bool ok = ::close(fd_) == 0;
    if (!ok) error_ = errno;
    fd_ = -1;
    return ok;
  }
  bool opened() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

// A file name of its own: no folder, not "." or "..".
bool plain_file_name(const std::string &name) {
  // A std::string can hold a NUL, but c_str() would end the path there, so the file opened would
  // not have the name that was checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// "http://" in front of an address without a scheme.
std::string with_scheme(const std::string &address) {
  return address.find("://") == std::string::npos ? "http://" + address : address;
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which the
  // bytes of UTF-8 text can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

int64_t now_ms() {
  // The steady clock does not jump when the system time is set, so differences between two
  // readings are never negative. A single reading means nothing by itself.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CAutoUpdater::CAutoUpdater(UpdaterObserver *observer) : CAutoUpdater(observer, built_in_publisher_key()) {}

// The observer is borrowed, not owned: it must outlive the operations that report to it. Null is
// allowed, as both places that call it test for it.
CAutoUpdater::CAutoUpdater(UpdaterObserver *observer, std::string publisherKey)
    : observer_(observer), publisherKey_(std::move(publisherKey)) {}

// Called with "" and logged false, this is the reset at the start of an operation: it clears the
// text and the lasting mark together and logs nothing.
void CAutoUpdater::fail(const std::string &text, bool logged, bool lasting) {
  if (logged) log_printf(M_ERROR, "%s\n", text.c_str());
  std::lock_guard<std::mutex> hold(failureLock_);
  failure_ = text;
  lastingFailure_ = lasting;
}

// Returns a copy made under the lock, so a window's thread can read it while an operation on
// another thread replaces the text.
std::string CAutoUpdater::failureText() const {
  std::lock_guard<std::mutex> hold(failureLock_);
  return failure_;
}

bool CAutoUpdater::failureIsLasting() const {
  std::lock_guard<std::mutex> hold(failureLock_);
  return lastingFailure_;
}

// Reads info_ and the failure text as they are now, so it belongs right after the check: a later
// downloadRelease overwrites the failure.
std::string CAutoUpdater::checkOutcomeText(int status, const std::string &productName,
                                           const std::string &currentVersion) const {
  switch (status) {
    case kUpdateNone: return productName + " is up to date (" + currentVersion + ")";
    case kUpdatePatch:
    case kUpdateSetup: return "A new release of " + productName + " is available (" + info_.version + ")";
    case kUpdateNoVersion: return "The installed version of " + productName + " is not known; nothing was compared";
    default: break;
  }
  std::string failure = failureText();
  return failure.empty() ? "The check for updates failed" : failure;
}

int CAutoUpdater::compareVersions(const std::string &releaseVersion, const std::string &currentVersion) {
  return compare_versions(releaseVersion, currentVersion);
}

int CAutoUpdater::checkForUpdate(const std::string &baseAddress, const std::string &currentVersion,
                                 const std::string &infoFileName) {
  // A cancel belongs to the operation under way: an earlier one does not
  // stop this check.
  cancelled_ = false;
  // Drops the addresses of an earlier check, so one that fails before parsing does not leave an
  // old release for downloadAddress to return.
  info_ = UpdateInfo{};
  fail("", false);
  std::string address = baseAddress + infoFileName;
  log_printf(M_INF, "Checking for updates: %s (current version \"%s\")\n", address.c_str(), currentVersion.c_str());
  // The same name serves in the address and in the temporary folder. Testing it before the request
  // keeps a name such as "../x" from leading out of that folder.
  if (!plain_file_name(infoFileName)) {
    log_printf(M_ERROR, "The update information cannot be stored under the name \"%s\"\n", infoFileName.c_str());
    fail("The release information cannot be stored under the name \"" + infoFileName + "\"", false);
    return kUpdateUnreadable;
  }
  std::string why, stored;
  OutputFile file;
  HttpRequest request;
  request.address = address;
  request.agent = kCheckAgent;
  request.block = kCheckBlock;
  request.cancel = &cancelled_;
  request.limit = kInfoLimit;
  request.stall = stallSeconds_;
  // The file is created in this callback and not before http_get, so a transfer that never gets
  // this far leaves an earlier copy alone. The announced length is ignored because request.limit
  // bounds the size.
  request.begin = [&](int64_t) {
    std::string folder = updater_temp_folder(&why);
    if (folder.empty()) return false;
    stored = folder + infoFileName;
    if (!file.create(stored)) {
      log_printf(M_ERROR, "Unable to create %s: %s\n", stored.c_str(), strerror(file.error()));
      why = strerror(file.error());
      return false;
    }
    return true;
  };
  request.body = [&](const char *data, size_t size) {
    if (file.write(data, size)) return true;
    log_printf(M_ERROR, "Unable to write %s: %s\n", stored.c_str(), strerror(file.error()));
    why = strerror(file.error());
    return false;
  };
  HttpResult result = http_get(request);
  // Closed before the outcome is looked at, since the branches below may delete the file or read
  // it back by path.
  bool closed = file.close();
  switch (result.outcome) {
    case HttpOutcome::Complete: break;
    case HttpOutcome::TooLarge:
      log_printf(M_ERROR, "The update information %s is larger than %zu bytes; it is not used\n", address.c_str(),
                 kInfoLimit);
      fail("The release information on the update server is too large to be one", false);
      // What came before the cut is not the information either.
      if (!stored.empty() && unlink(stored.c_str()) != 0 && errno != ENOENT)
        log_printf(M_ERROR, "Unable to delete %s: %s\n", stored.c_str(), strerror(errno));
      return kUpdateUnreadable;
    case HttpOutcome::SinkFailed:
      fail("The release information could not be stored" + (why.empty() ? std::string() : ": " + why), false);
      return kUpdateUnreadable;
    // A broken transfer counts as unreadable, because part of the answer came. Cases where the
    // server gave no usable answer, and a cancel, count as unreachable.
    case HttpOutcome::Cut: fail(result.words, false); return kUpdateUnreadable;
    case HttpOutcome::HttpStatus:
      fail(result.status == 404 ? "The update server has no release information at " + address + " (HTTP 404)"
                                : result.words,
           false);
      return kUpdateUnreachable;
    case HttpOutcome::Cancelled: fail("The check for updates was cancelled", false); return kUpdateUnreachable;
    default: fail(result.words, false); return kUpdateUnreachable;
  }
  // Some file systems report a failed write only on close, so a complete transfer is not yet proof
  // of a complete file.
  if (!closed) {
    log_printf(M_ERROR, "Unable to write %s: %s\n", stored.c_str(), strerror(file.error()));
    fail("The release information could not be stored: " + std::string(strerror(file.error())), false);
    return kUpdateUnreadable;
  }
  if (!read_update_info(stored, &info_, &why)) {
    log_printf(M_ERROR, "The update information %s is not usable: %s\n", stored.c_str(), why.c_str());
    fail("The release information at " + address + " is broken: " + why + ".", false);
    return kUpdateUnreadable;
  }
  log_printf(M_INF, "Release %s: setup %s, program %s\n", info_.version.c_str(), info_.setupAddress.c_str(),
             info_.programAddress.c_str());
  // Tested after the fetch and the parse, so this status also means that info_ holds a readable
  // release.
  if (currentVersion.empty()) return kUpdateNoVersion;
  switch (compareVersions(info_.version, currentVersion)) {
    case 1: return kUpdatePatch;
    case 2: return kUpdateSetup;
    default: return kUpdateNone;
  }
}

// Changes a patch to a setup and nothing else. A program address ending in "App-Setup.exe" is
// lowered, contains "setup" and gives 9, after which downloadAddress returns the setup address
// instead. The whole address is searched, folders included. Callers must use the returned status
// for all later steps.
int CAutoUpdater::applyInstallerTest(int status) const {
  if (status != kUpdatePatch) return status;
  std::string program = lower(info_.programAddress);
  bool installer = program.find("setup") != std::string::npos || program.find("install") != std::string::npos ||
                   info_.programAddress.find("安装") != std::string::npos;
  return installer ? kUpdateSetup : status;
}

std::string CAutoUpdater::downloadAddress(int status) const {
  // Every status but the patch yields the setup address, so the caller has to know first that
  // there is an update.
  return status == kUpdatePatch ? info_.programAddress : info_.setupAddress;
}

std::string CAutoUpdater::downloadTarget(int status, const std::string &programPath) const {
  // The new program lies in the same folder as the old one, which lets installAndRelaunch swap
  // them with rename instead of copying.
  if (status == kUpdatePatch) return programPath + ".new";
  if (status != kUpdateSetup) return "";
  std::string name = info_.setupAddress.substr(info_.setupAddress.rfind('/') + 1);
  // The address's last part names a file here: no query, no fragment.
  name = name.substr(0, name.find_first_of("?#"));
  if (!plain_file_name(name)) {
    log_printf(M_ERROR, "The setup address %s names no file\n", info_.setupAddress.c_str());
    return "";
  }
  std::string why;
  std::string folder = updater_temp_folder(&why);
  return folder.empty() ? "" : folder + name;
}

bool CAutoUpdater::downloadRelease(const std::string &address, const std::string &target) {
  cancelled_ = false;
  fail("", false);
  {
    // Whatever verified before stops counting at once, since this download may replace that very
    // file. From here to the end, every failing return leaves nothing to install.
    std::lock_guard<std::mutex> hold(verifiedLock_);
    verifiedFile_.clear();
  }
  // The link shows the setup address even when a patch is being downloaded.
  if (observer_) observer_->setLinkText(info_.setupAddress);
  log_printf(M_INF, "Downloading %s to %s\n", address.c_str(), target.c_str());
  if (target.empty()) {
    fail("The download could not be saved: there is no place for it on this computer");
    return false;
  }
  // What could not be verified would only be deleted again.
  if (!publisher_key_usable(publisherKey_)) {
    // The one failure marked as lasting: the key is set in the constructor, so trying again with
    // this object cannot succeed.
    fail("This build of Halcyra has no publisher key, so a download cannot be verified; nothing was downloaded.",
         true, true);
    return false;
  }
  OutputFile file;
  bool created = false;
  DownloadProgress progress;
  int64_t rate_start = 0, rate_bytes = 0;
  // Sizes and percentage are made anew on each call; the speed and remaining time texts keep their
  // last values until the rate is computed again.
  auto publish = [&](bool rate_changed) {
    progress.downloadedText = downloaded_size_text(progress.downloaded);
    progress.percentText = percent_text(progress.downloaded, progress.total);
    progress.rateChanged = rate_changed;
    if (observer_) observer_->downloadProgress(progress);
  };
  HttpRequest request;
  request.address = with_scheme(address);
  request.agent = kDownloadAgent;
  request.block = kDownloadBlock;
  request.cancel = &cancelled_;
  request.stall = stallSeconds_;
  request.begin = [&](int64_t length) {
    if (!file.create(target)) {
      log_printf(M_ERROR, "Unable to create %s: %s\n", target.c_str(), strerror(file.error()));
      fail("The download could not be saved at " + target + ": " + strerror(file.error()), false);
      return false;
    }
    created = true;
    // A length of zero or below means unknown and is stored as 0.
    progress.total = length > 0 ? length : 0;
    progress.totalText = total_size_text(progress.total);
    rate_start = now_ms();
    publish(false);
    return true;
  };
  request.body = [&](const char *data, size_t size) {
    // Written first and counted after, so the progress and the log report only bytes that were
    // stored.
    if (!file.write(data, size)) {
      log_printf(M_ERROR, "Unable to write %s: %s\n", target.c_str(), strerror(file.error()));
      fail("The download could not be saved at " + target + ": " + strerror(file.error()), false);
      return false;
    }
    progress.downloaded += static_cast<int64_t>(size);
    rate_bytes += static_cast<int64_t>(size);
    int64_t elapsed = now_ms() - rate_start;
    // With rate_start at 5000, a block at 6000 changes nothing, as 1000 is not above the interval.
    // One at 6200 computes the speed from the bytes of those 1200 ms and moves rate_start to 6200,
    // so no time is lost between two measurements.
    bool rate_changed = elapsed > kRateIntervalMs;
    if (rate_changed) {
      progress.speedText = speed_text(rate_bytes, elapsed);
      progress.remainingText = remaining_time_text(rate_bytes, elapsed, progress.total, progress.downloaded);
      rate_start += elapsed;
      rate_bytes = 0;
    }
    publish(rate_changed);
    return true;
  };
  HttpResult result = http_get(request);
  bool closed = file.close();
  switch (result.outcome) {
    case HttpOutcome::Complete: break;
    case HttpOutcome::BadAddress: fail("The download address is not valid: " + address); return false;
    case HttpOutcome::NoConnection:
    case HttpOutcome::RequestFailed: fail(result.words, false); return false;
    case HttpOutcome::HttpStatus:
      fail(result.status == 404
               ? "The release was not found on the update server at " + http_server_name(request.address) +
                     " (HTTP 404)."
               : result.words,
           false);
      return false;
    case HttpOutcome::SinkFailed: return false;  // said where it failed
    case HttpOutcome::Cut:
    case HttpOutcome::TooLarge:  // a release has no limit
    case HttpOutcome::Cancelled:
      // The partial file cannot be installed, because verifiedFile_ is empty by now. The next
      // download to this target removes it in create().
      log_printf(M_ERROR, "The download of %s ended after %lld bytes; the partial file stays at %s\n",
                 address.c_str(), static_cast<long long>(progress.downloaded), target.c_str());
      fail(result.outcome == HttpOutcome::Cancelled ? "The download was cancelled" : result.words, false);
      return false;
  }
  if (!closed) {
    log_printf(M_ERROR, "Unable to write %s: %s\n", target.c_str(), strerror(file.error()));
    fail("The download could not be saved at " + target + ": " + strerror(file.error()), false);
    return false;
  }
  log_printf(M_INF, "Downloaded %lld bytes to %s\n", static_cast<long long>(progress.downloaded), target.c_str());

  // The signature beside it, then the check against the publisher's key.
  std::string signature;
  HttpRequest sig;
  sig.address = with_scheme(address) + ".sig";
  sig.agent = kDownloadAgent;
  sig.cancel = &cancelled_;
  // The signature is gathered in memory, so this limit also bounds how far the string can grow.
  sig.limit = kSignatureLimit;
  sig.stall = stallSeconds_;
  sig.body = [&](const char *data, size_t size) {
    signature.append(data, size);
    return true;
  };
  std::string why;
  HttpResult fetched = http_get(sig);
  // Everything but a complete transfer counts as no signature. A cancel at this point therefore
  // deletes the finished download, unlike a cancel during the release itself, which leaves the
  // partial file.
  bool good = fetched.outcome == HttpOutcome::Complete;
  if (!good) {
    log_printf(M_ERROR, "No signature for %s\n", address.c_str());
    // Only a missing one means the release has none.
    fail(fetched.outcome == HttpOutcome::HttpStatus && fetched.status == 404
             ? "The download has no signature; nothing was installed"
             : fetched.words + " Without its signature the download was deleted; nothing was installed.",
         false);
  } else if (!verify_file_signature(target, signature, publisherKey_, &why)) {
    good = false;
    fail("The download's signature is not valid; nothing was installed", false);
  }
  if (!good) {
    if (unlink(target.c_str()) != 0) {
      log_printf(M_ERROR, "Unable to delete the unverified %s: %s\n", target.c_str(), strerror(errno));
    } else {
      log_printf(M_ERROR, "Deleted the unverified %s\n", target.c_str());
    }
    return false;
  }
  // File and signature are set under one lock, so verified() reads a pair that belongs together.
  std::lock_guard<std::mutex> hold(verifiedLock_);
  verifiedFile_ = target;
  verifiedSignature_ = signature;
  return true;
}

// Accepts only the exact path that downloadRelease was given, then checks the file's present
// content against the kept signature, as it may have changed on disk since the download. The
// values are copied first so that the lock is not held while the file is checked.
bool CAutoUpdater::verified(const std::string &path) {
  std::string file, signature;
  {
    std::lock_guard<std::mutex> hold(verifiedLock_);
    file = verifiedFile_;
    signature = verifiedSignature_;
  }
  if (file.empty() || file != path) {
    log_printf(M_ERROR, "%s was not downloaded and verified by this updater\n", path.c_str());
    return false;
  }
  std::string why;
  return verify_file_signature(path, signature, publisherKey_, &why);
}

InstallOutcome CAutoUpdater::installAndRelaunch(int status, const std::string &programPath) {
  InstallOutcome outcome;
  // The path is worked out again, so status and programPath must be those used for the download. A
  // release fetched as a patch to "/opt/app.new" is refused when the status passed here is 9.
  std::string release = downloadTarget(status, programPath);
  if (release.empty() || !verified(release)) {
    outcome.message = "The downloaded release is not verified; nothing was installed.";
    log_printf(M_ERROR, "%s\n", outcome.message.c_str());
    return outcome;
  }
  // Collected before the processes are ended, because the list also holds how they were started,
  // which the relaunch below needs.
  std::vector<ProcessLaunch> running = find_processes_running(programPath);
  if (!end_processes(running, kQuitGraceMs)) {
    outcome.message = "The running program could not be ended; nothing was installed.";
    log_printf(M_ERROR, "%s\n", outcome.message.c_str());
    return outcome;
  }
  // A setup ends here: the package is handed over, no file is swapped, and the program is not
  // started again.
  if (status == kUpdateSetup) {
    int rc = open_setup_package(release);
    if (rc != 0) {
      outcome.message = "Unable to open the setup package " + release + ": " + strerror(rc);
      return outcome;
    }
    outcome.ok = true;
    return outcome;
  }

  std::string old_path = programPath + ".old";
  struct stat current;
  bool had_program = stat(programPath.c_str(), &current) == 0;
  // The download was created with mode 0600 and could not be run by name. It takes over the
  // permission bits of the program it replaces, or 0755 when there is none.
  chmod(release.c_str(), had_program ? (current.st_mode & 07777) : 0755);
  // A failure is logged and no more, since the rename below replaces an existing file anyway and
  // reports its own error if it cannot.
  if (unlink(old_path.c_str()) != 0 && errno != ENOENT) {
    log_printf(M_ERROR, "Unable to delete %s: %s\n", old_path.c_str(), strerror(errno));
  }
  // The swap takes two renames: program to ".old", then ".new" to program. If the first fails
  // nothing has moved; if the second fails the first is undone. With no program there before, the
  // first is skipped.
  if (had_program && rename(programPath.c_str(), old_path.c_str()) != 0) {
    outcome.message = "Unable to rename " + programPath + ": " + strerror(errno);
  } else if (rename(release.c_str(), programPath.c_str()) != 0) {
    // The message takes errno now, before the rename back can change it.
    outcome.message = "Unable to put " + release + " in place: " + strerror(errno);
    // The program stays what it was.
    if (had_program && rename(old_path.c_str(), programPath.c_str()) != 0) {
      log_printf(M_ERROR, "Unable to rename %s back: %s\n", old_path.c_str(), strerror(errno));
    }
  } else {
    outcome.ok = true;
    log_printf(M_INF, "%s is in place; the replaced program is %s\n", programPath.c_str(), old_path.c_str());
    // The file has left its ".new" path, so a second call is refused until another download has
    // verified.
    std::lock_guard<std::mutex> hold(verifiedLock_);
    verifiedFile_.clear();
  }
  if (!outcome.ok) log_printf(M_ERROR, "%s\n", outcome.message.c_str());
  // Started again, new or old, as it ran before.
  ProcessLaunch how;
  // One process is started even if several were ended, in the way the first of them ran. If none
  // was running, the default launch is used.
  if (!running.empty()) how = running.front();
  int rc = relaunch_detached(programPath, how);
  // When the swap failed, its message stays, as it names the first cause. When the swap worked but
  // the start did not, ok turns false although the new program is in place, so the message is what
  // tells the two apart.
  if (rc != 0 && outcome.ok) {
    outcome.ok = false;
    outcome.message = "The update is installed, but the program could not be started: " + std::string(strerror(rc));
  }
  return outcome;
}
