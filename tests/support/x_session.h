// Real windows under X for one test: a private X server, a window manager,
// a system tray, and helpers to look at and click what a program shows.
//
//   XSession x;                        // Xvfb + openbox + trayer
//   ASSERT_TRUE(x.ok()) << x.error();
//   XClient app(x, {program}, {"QT_SCALE_FACTOR=1.5"});
//   std::string id = x.wait_for_window("Window title");
//   auto size = x.geometry(id);        // client area, absolute, in pixels
//   auto png = x.screenshot("main", id);
//   EXPECT_EQ(pixel_at(png, 10, 10), (Rgb{240, 239, 245}));
//   auto icons = x.wait_for_tray_icons(1);
//   auto before = x.visible_windows();
//   x.click(centre_x, centre_y, 3);
//   auto menu = x.wait_for_popup(before);
//
// The session is Xvfb on a display number it picks itself (-displayfd: no
// clash with other runs on the machine), 1600 x 1200 at 24 bits, reached
// only through its local socket (-nolisten tcp), so it works inside the
// network namespace of scripts/test. openbox runs with a configuration of
// ours and a HOME of its own (the user's files are neither read nor
// written), where Alt+F4 closes the active window as on a desktop; trayer
// docks at the top right corner as the system tray (the XEmbed protocol).
// Every process runs in a process group of its own and is ended with its
// group when the session (or the client) goes; a client must go before its
// session, so declare the session first.
//
// A client's environment is this process's, less whatever would point it at
// another display or desktop, plus DISPLAY, QT_QPA_PLATFORM=xcb and a
// session bus address where nothing listens: without a StatusNotifierWatcher
// Qt shows its tray icon through XEmbed, in trayer.
//
// With XSessionOptions::accessibility the session has a desktop's
// accessibility bus, as where a screen reader runs: a session bus of its own
// (dbus-daemon, nothing else on it, so the tray is still trayer's), and
// at-spi-bus-launcher on it, which starts the accessibility bus and, when
// first asked, at-spi2-registryd there. Clients get that session bus and
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, so Qt's bridge registers their windows
// whether or not a screen reader has said it runs. tool() runs what reads
// them there, as a screen reader would (tests/support/atspi_walk.py).
//
// Screenshots and the logs of the session's programs and clients go to
// <artefacts>/<Suite.Test>/ (emptied when the session starts, kept after
// the run; a second session of the same test uses <Suite.Test>-2/), where
// <artefacts> is $HALCYRA_TEST_ARTEFACTS or else build/test-artefacts.
//
// The helpers drive the X tools (xdotool, xwininfo, xprop, import) that
// scripts/install-deps installs. Waiting helpers poll, with a time-out in
// seconds; they return an empty answer when it runs out.
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace testutil {

// A rectangle of the screen, in pixels; x and y are absolute.
struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const XGeometry &) const = default;
};

struct XWindow {
  std::string id;  // "0x..." as the X tools take it
  std::string name;
  XGeometry geometry;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Rgb &c);
std::ostream &operator<<(std::ostream &out, const XGeometry &g);

// The colour of one pixel of a PNG file; nothing when the file cannot be
// read or the point lies outside it.
std::optional<Rgb> pixel_at(const std::string &png, int x, int y);

// A child process in a process group of its own; ended with its group.
class XProcess {
 public:
  XProcess() = default;
  ~XProcess() { stop(); }
  XProcess(const XProcess &) = delete;
  XProcess &operator=(const XProcess &) = delete;
  // Starts argv[0] (searched in PATH) with exactly `env`; standard output
  // and error go to the two files. Standard input is /dev/null; `keep_fd`,
  // when not -1, is passed on as descriptor 3.
  bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::string &out, const std::string &err, int keep_fd = -1);
  bool running();
  // SIGTERM to the group, SIGKILL after two seconds; the exit status, or -1
  // when the process did not exit normally (or was not running).
  int stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

struct XSessionOptions {
  bool tray = true;            // start trayer with the session
  bool accessibility = false;  // a session bus with the accessibility bus
};

class XSession {
 public:
  explicit XSession(XSessionOptions options = {});
  ~XSession();
  XSession(const XSession &) = delete;
  XSession &operator=(const XSession &) = delete;

  // Whether every program of the session started; if not, why.
  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  const std::string &display() const { return display_; }  // ":N"
  const std::string &artefacts() const { return artefacts_; }

  // The environment of a program shown in this session, with `extra`
  // ("NAME=value", e.g. QT_SCALE_FACTOR=1.5) over it.
  std::vector<std::string> client_env(const std::vector<std::string> &extra = {}) const;
  // Runs an X tool (no shell) in this session.
  RunResult tool(const std::vector<std::string> &argv, int timeout_seconds = 30) const;
  // The session bus's address ("" without XSessionOptions::accessibility).
  const std::string &session_bus() const { return session_bus_; }

  // The id of a visible window whose title is exactly `title`.
  std::string wait_for_window(const std::string &title, int seconds = 15) const;
  // A window's inside, without the decorations of the window manager.
  std::optional<XGeometry> geometry(const std::string &id) const;
  // The window with its decorations (the frame the window manager drew).
  std::optional<XGeometry> frame_geometry(const std::string &id) const;
  bool override_redirect(const std::string &id) const;
  // Visible top-level windows (the root's mapped children).
  std::vector<std::string> visible_windows() const;
  // A top-level window that is visible now but was not in `before`, and
  // that the window manager does not manage (a menu, a tooltip).
  std::optional<XWindow> wait_for_popup(const std::vector<std::string> &before,
                                        int seconds = 10) const;

  // A PNG of the whole screen ("root") or of one window, saved as
  // <artefacts>/<name>.png; its path, or "" when it failed (a test failure
  // unless `quiet`: a window still being mapped cannot be read yet).
  std::string screenshot(const std::string &name, const std::string &id = "root", bool quiet = false) const;

  // Moves the pointer to a point of the screen and clicks a button there
  // (1 left, 2 middle, 3 right).
  bool click(int x, int y, int button = 1) const;
  bool key(const std::string &keysym) const;  // e.g. "Escape"

  // trayer's panel window, "" when no tray runs.
  std::string tray_window() const;
  // The icons embedded in the tray (windows that speak XEmbed).
  std::vector<XWindow> tray_icons() const;
  // Waits until at least `count` icons are embedded; the icons then.
  std::vector<XWindow> wait_for_tray_icons(size_t count = 1, int seconds = 15) const;
  bool start_tray();
  void stop_tray();
  bool restart_tray() { stop_tray(); return start_tray(); }

  // The session's own processes (X server, window manager, tray, buses).
  std::vector<pid_t> pids() const;

 private:
  bool start_server();
  bool start_window_manager();
  bool start_accessibility();
  std::vector<std::string> tool_env() const;
  void fail(const std::string &why);

  TempDir home_;  // HOME, XDG folders and the openbox configuration
  std::string artefacts_, display_, error_, session_bus_;
  XProcess server_, window_manager_, tray_, bus_, accessibility_bus_;
  int tray_starts_ = 0;
};

// A program shown in a session, e.g. the fixture window or halcyra itself.
// Its output goes to <artefacts>/<name>.out and .err.
class XClient {
 public:
  XClient(const XSession &session, const std::vector<std::string> &argv,
          const std::vector<std::string> &extra_env = {}, const std::string &name = "client");
  // Waits until standard output holds `text`; false after `seconds` or when
  // the program ended without writing it.
  bool wait_for(const std::string &text, int seconds = 15);
  bool running() { return process_.running(); }
  int stop() { return process_.stop(); }
  pid_t pid() const { return process_.pid(); }
  std::string output() const { return read_file(out_); }
  std::string errors() const { return read_file(err_); }

 private:
  std::string out_, err_;
  XProcess process_;
};

}  // namespace testutil
