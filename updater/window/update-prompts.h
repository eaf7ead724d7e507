// The questions and outside actions of the updater's window, in one place
// so that tests answer them and record what would have run: message boxes,
// the link's question and browser, the administrator's copy, installing.
#pragma once

#include <QMessageBox>
#include <QString>
#include <string>

#include "updater/auto-updater.h"
#include "updater/command-line.h"
#include "updater/update-rights.h"

class HXUpdaterPrompts {
 public:
  virtual ~HXUpdaterPrompts() = default;

  // A message box, waited for.
  virtual void message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);
  // A Yes/No question with the question icon; true for Yes.
  virtual bool question(QWidget* parent, const QString& title, const QString& text);
  // Opens `address` in the default browser: 0, or the error number that
  // kept the opener from starting.
  virtual int openLink(const QString& address);

  // Whether "Update" must first run the updater again as the administrator.
  virtual bool needsElevation(int status, const UpdaterArguments& args);
  // Runs the administrator's copy and waits for it.  Called on a worker
  // thread.
  virtual UpdateRightsResult runElevated(const UpdaterArguments& args);
  // "Install and Relaunch".  Called on a worker thread.
  virtual InstallOutcome install(CAutoUpdater& engine, int status, const std::string& programPath);
};

// The prompts the window uses: the desktop's own unless a test put others
// in place (null restores them); returns the ones replaced.
HXUpdaterPrompts& updaterPrompts();
HXUpdaterPrompts* setUpdaterPrompts(HXUpdaterPrompts* prompts);
