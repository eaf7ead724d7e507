// The real desktop program in an X session (tests/support/x_session.h):
// a fixture that starts `halcyra` with a HALCYRA_HOME of the test's own,
// and the helpers its window tests share (waiting for a shot, cutting
// part of one out, clicking design units of a window).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/x_session.h"

namespace testutil {

// The main window's title.
extern const char kHalcyraTitle[];

// The running light's green (the stopped light is red, and none shows while
// the server starts).
bool green(const std::optional<Rgb> &c);

// Takes screenshots until `ready` accepts one; its path, or "" after
// `seconds` (the last shot stays in the artefacts).
std::string shotWhen(const XSession &x, const std::string &name, const std::string &id,
                     const std::function<bool(const std::string &)> &ready, int seconds = 15);

// The part of the screen that windows share (the screen less the tray's
// strut), as the window manager announces it.
std::optional<XGeometry> workArea(const XSession &x);

// The smallest rectangle around the given ones, with a margin.
XGeometry around(const std::vector<XGeometry> &parts, int margin = 8);

// Cuts a part of a screenshot out into <artefacts>/<name>.png; its path.
std::string crop(const XSession &x, const std::string &png, const XGeometry &part, const std::string &name);

// Whether a part of a shot holds ink: a pixel darker than the light
// backgrounds and frames of the windows (text, icons).
bool hasInk(const std::string &png, const XGeometry &part);

bool mapped(const XSession &x, const std::string &id);
bool waitUntil(const std::function<bool()> &done, int seconds);

// Clicks the point (x, y) of a window's inside, in pixels from its corner.
bool clickIn(const XSession &x, const std::string &id, int dx, int dy, int button = 1);

// The real program with its files in the test's own HALCYRA_HOME (so its
// instance, log and settings are its own), the test services behind it.
//
// What the windows show looks like a user's desktop, as the manual's shots
// need: the program runs in a mount namespace of its own where /home is an
// empty tmpfs and the test's home is bound on kUserHome, which is its HOME
// and HALCYRA_HOME; the work folder is the usual ~/Documents/Halcyra, and
// the server takes the default port 8868 (the tests run in a network
// namespace of their own and the window tests one at a time, so it is free).
class XHalcyra : public ProgramTest {
 public:
  static constexpr const char *kUserHome = "/home/alex";

 protected:
  void SetUp() override;
  // Writes the settings file as SetUp does, with these choices.
  void writeSettings(int first_run = 0, int update_type = 0);
  // A path inside the home as the program sees it (kUserHome/name); the
  // test reaches the same file as home_.file(name).
  static std::string userPath(const std::string &name) { return std::string(kUserHome) + "/" + name; }
  // The program's log joins the session's artefacts.
  void TearDown() override;
  std::string log() const;
  bool waitForLog(const std::string &text, int seconds = 30);
  std::unique_ptr<XClient> start(const XSession &x, const std::vector<std::string> &args = {},
                                 std::vector<std::string> env = {});
  // Waits for the window and for its server to run, the light green; the
  // window's id, "" when it did not come.
  std::string waitForRunningWindow(const XSession &x, XClient &app, double scale = 1);
  // Clicks the tray icon (the only one) with `button`; false when there is none.
  bool clickTrayIcon(const XSession &x, int button);
  // The window centred in the work area (its inside: the title bar stands
  // above it), the whole frame within that area.
  void expectCentred(const XSession &x, const std::string &id);
  // Runs `halcyra printers ARGS...` on the test's home (the program not
  // running: the printer list file changes); its result.
  RunResult printers(const std::vector<std::string> &args);

  std::string artefacts_;
};

}  // namespace testutil
