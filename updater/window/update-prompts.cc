/*
 * Passes each prompt straight on to a Qt message box, the desktop opener or the updater engine,
 * and decides which prompts object the window gets.
 */
#include "updater/window/update-prompts.h"

#include <atomic>

#include "platform/desktop/launch.h"

namespace {

// Null means the built-in prompts. The object is not owned here, so whoever sets it keeps it alive
// while it is in use.
std::atomic<HXUpdaterPrompts*> replacement{nullptr};

}  // namespace

void HXUpdaterPrompts::message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

bool HXUpdaterPrompts::question(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  return box.exec() == QMessageBox::Yes;
}

int HXUpdaterPrompts::openLink(const QString& address) {
  return start_desktop_opener(address.toStdString());
}

bool HXUpdaterPrompts::needsElevation(int status, const UpdaterArguments& args) {
  return updateNeedsElevation(status, args);
}

UpdateRightsResult HXUpdaterPrompts::runElevated(const UpdaterArguments& args) {
  return runElevatedCopy(args);
}

InstallOutcome HXUpdaterPrompts::install(CAutoUpdater& engine, int status, const std::string& programPath) {
  return engine.installAndRelaunch(status, programPath);
}

// The replacement is looked up on each call, so a swap shows at the next call, while a reference
// fetched earlier still leads to the former object.
HXUpdaterPrompts& updaterPrompts() {
  static HXUpdaterPrompts own;
  HXUpdaterPrompts* other = replacement.load();
  return other ? *other : own;
}

// Returns null if the built-in prompts were in use, so handing the result back restores the
// earlier state.
HXUpdaterPrompts* setUpdaterPrompts(HXUpdaterPrompts* prompts) {
  return replacement.exchange(prompts);
}
