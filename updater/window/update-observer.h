// What the engine tells the updater's window, taken from the worker thread
// to the window's own as queued steps.  Progress goes on at most once a
// second (and always the first and the last), so a fast download does not
// flood the window.
#pragma once

#include <chrono>

#include "updater/window/update-dialog.h"

class CHalcyra_UpdateDlg::Observer : public UpdaterObserver {
 public:
  explicit Observer(CHalcyra_UpdateDlg& window) : window_(window) {}

  void setLinkText(const std::string& address) override;
  void downloadProgress(const DownloadProgress& progress) override;

  // Before a download: nothing held back, the next progress shown at once.
  void reset();
  // After it: the progress held back, if any, goes on.
  void flush();

 private:
  CHalcyra_UpdateDlg& window_;
  DownloadProgress latest_;
  bool held_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_;
};
