/*
 * Builds a private X desktop for a test and drives it with command-line tools. The constructor
 * starts Xvfb, openbox, optionally a session bus with the accessibility launcher, and optionally
 * trayer, in that order, because each later program needs the display or bus address found before
 * it; a failed step is recorded by fail() and ends the sequence. Questions about windows are
 * answered by running a tool in a cleaned environment and parsing its text, so waiting means
 * polling. XClient runs a program under test in that same environment, and logs, output and shots
 * share one artefact folder.
 */
#include "tests/support/x_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

extern char **environ;

namespace testutil {

namespace {

// The first line a started program writes to the pipe `fd` (without its
// end), waiting up to 15 s for each byte; "" when none comes.
std::string first_line(int fd) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // poll also returns when the writers are gone; the read then gives no byte and the loop ends,
    // so a program that died is noticed without the full wait. This needs the caller to have
    // closed its own copy of the write end.
    if (poll(&p, 1, 15000) <= 0) break;
    char c;
    if (read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

namespace fs = std::filesystem;

// Variables that would lead a client to another display, desktop, session
// bus, accessibility bus or scaling than the session's.
const char *const kDesktopVariables[] = {
    "DISPLAY",         "WAYLAND_DISPLAY",       "WAYLAND_SOCKET",     "XAUTHORITY",
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",  "XDG_RUNTIME_DIR",    "DESKTOP_SESSION",
    "SESSION_MANAGER",  "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
    "QT_SCALE_FACTOR",  "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
    "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "QT_STYLE_OVERRIDE", "QT_ACCESSIBILITY",
    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "AT_SPI_BUS_ADDRESS"};

std::string name_of(const std::string &assignment) {
  // Text without "=" comes back whole, since find() then gives npos.
  return assignment.substr(0, assignment.find('='));
}

// `base` with `over` replacing variables of the same name.
std::vector<std::string> merged(std::vector<std::string> base, const std::vector<std::string> &over) {
  for (const auto &o : over) {
    // Dropping the old entries before adding the new one leaves a single value per name. If `over`
    // itself repeats a name, its last entry wins.
    std::erase_if(base, [&](const std::string &b) { return name_of(b) == name_of(o); });
    base.push_back(o);
  }
  return base;
}

std::vector<std::string> process_env() {
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) env.emplace_back(*e);
  return env;
}

// Checks ten times a second and once more after the last sleep, so 0 seconds still means one
// check. The time `done` takes comes on top: a check that runs a slow tool stretches the wait
// beyond `seconds`.
bool wait_until(const std::function<bool()> &done, int seconds) {
  for (int i = 0; i < seconds * 10; i++) {
    if (done()) return true;
    usleep(100000);
  }
  return done();
}

// "Suite.Test" of the running test, fit for a folder name.
std::string test_folder_name() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  // There is no current test while a suite's shared set-up runs, hence the fallback name.
  // Parameterised tests have slashes in their names: "Scales/Window.Shows/1" becomes
  // "Scales_Window.Shows_1", one folder rather than three nested ones.
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "session";
  for (char &c : name)
    if (c == '/' || c == ' ') c = '_';
  return name;
}

// A fresh folder for the session's files; a test's second session at once
// gets "Suite.Test-2".
std::string artefact_folder() {
  static std::map<std::string, int> sessions;
  std::string base = env("HALCYRA_TEST_ARTEFACTS");
  if (base.empty()) base = HALCYRA_TEST_ARTEFACTS;
  std::string name = test_folder_name();
  // The count lives as long as the process, so the first session of a new run takes the plain name
  // again and replaces the folder an earlier run left.
  int n = ++sessions[name];
  std::string dir = base + "/" + name + (n > 1 ? "-" + std::to_string(n) : "");
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir;
}

// The window ids a tool printed, one a line, in decimal (xdotool) or
// hexadecimal, as "0x..." strings.
std::vector<std::string> ids_in(const std::string &text) {
  std::vector<std::string> ids;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    char *end = nullptr;
    // Base 0 reads both notations. Printing the number again as hexadecimal gives ids one form, so
    // that they can be compared as strings: "2097159" becomes "0x200007".
    unsigned long id = std::strtoul(line.c_str(), &end, 0);
    if (end == line.c_str()) continue;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", id);
    ids.emplace_back(hex);
  }
  return ids;
}

// The ids at the start of the window lines of `xwininfo -tree` or
// `-children` (the heading lines before them start with text).
std::vector<std::string> tree_ids(const std::string &text) {
  std::vector<std::string> ids;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(' ');
    // Window lines are indented, so text in the first column is a heading. The npos test must come
    // before compare(), which throws on a start beyond the line's end.
    if (start == 0 || start == std::string::npos || line.compare(start, 2, "0x") != 0) continue;
    ids.push_back(line.substr(start, line.find(' ', start) - start));
  }
  return ids;
}

// The number after "label" in xwininfo's report, or nothing.
std::optional<int> field(const std::string &text, const std::string &label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  // atoi skips the blanks after the label and stops at the first character that is not a digit,
  // and it keeps a minus sign, which a window partly off the screen has.
  return std::atoi(text.c_str() + at + label.size());
}

// ERE-quoted, anchored: xdotool matches titles as regular expressions.
std::string exact_pattern(const std::string &text) {
  std::string out = "^";
  for (char c : text) {
    if (std::strchr(".[]()*+?{}|^$\\", c)) out += '\\';
    out += c;
  }
  return out + "$";
}

}  // namespace

std::ostream &operator<<(std::ostream &out, const Rgb &c) {
  return out << "RGB(" << c.r << "," << c.g << "," << c.b << ")";
}

std::ostream &operator<<(std::ostream &out, const XGeometry &g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

std::optional<Rgb> pixel_at(const std::string &png, int x, int y) {
  QImage image(QString::fromStdString(png));
  // A file that cannot be read and a point outside the image both give nothing, so callers need
  // not check the size first.
  if (image.isNull() || !image.valid(x, y)) return std::nullopt;
  QColor c = image.pixelColor(x, y);
  return Rgb{c.red(), c.green(), c.blue()};
}

// --- XProcess ---------------------------------------------------------------

bool XProcess::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     const std::string &out, const std::string &err, int keep_fd) {
  // The arrays only point into the strings of `argv` and `env`, which outlive the spawn call, and
  // each ends with the null pointer that exec expects.
  std::vector<char *> args, envp;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  // The child carries these actions out in the order they were added, so descriptor 1 is open by
  // the time 2 is made a copy of it. Sharing one open file also shares its write position; opening
  // the same log twice would let the two streams overwrite each other.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err == out)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The copy on descriptor 3 survives exec, while the pipe's own ends, opened close-on-exec,
  // vanish in the child. That leaves 3 as the child's only hold on the pipe.
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid. stop() relies on it to reach helpers
  // the program starts itself.
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The pid is unspecified after a failed spawn, and running(), stop() and pids() take a
    // positive value for a started process.
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    return false;
  }
  return true;
}

bool XProcess::running() {
  if (pid_ <= 0) return false;
  // Not reaped here: the group id stays taken until stop() ends the group.
  siginfo_t info{};
  // With WNOHANG, waitid succeeds even if the child has not exited and then leaves si_pid at 0,
  // which is why `info` is zeroed and the pid is tested too.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

int XProcess::stop() {
  // A second stop(), or one on a process that never started, sends no signal and returns the
  // stored status. Without this check, kill(-pid_) with pid_ at -1 would signal process 1.
  if (pid_ <= 0) return status_;
  kill(-pid_, SIGTERM);
  // The group has up to two seconds to end by itself. Only the leader is watched, so SIGKILL
  // follows in any case for members that outlive it.
  wait_until([this] { return !running(); }, 2);
  // The leader is not reaped yet, so the group id is still ours.
  kill(-pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Only a normal exit has a code. A program that dies of the SIGTERM above gives -1, one that
  // handles the signal and returns from main gives its own value.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return status_;
}

// --- XSession ---------------------------------------------------------------

XSession::XSession(XSessionOptions options) : artefacts_(artefact_folder()) {
  for (const char *sub : {"config", "cache", "data", "runtime"}) fs::create_directories(home_.file(sub));
  // The XDG rules want the runtime directory to be accessible to its owner alone.
  chmod(home_.file("runtime").c_str(), 0700);
  if (!start_server() || !start_window_manager()) return;
  if (options.accessibility && !start_accessibility()) return;
  if (options.tray) start_tray();
}

XSession::~XSession() {
  // The reverse of the start order, so that clients end before the server and buses they are
  // connected to.
  tray_.stop();
  // The launcher's group holds the accessibility bus and the registry.
  accessibility_bus_.stop();
  bus_.stop();
  window_manager_.stop();
  server_.stop();
}

std::vector<pid_t> XSession::pids() const {
  std::vector<pid_t> pids;
  // A program that has died by itself is still listed until stop() clears its pid.
  for (const XProcess *p : {&server_, &window_manager_, &tray_, &bus_, &accessibility_bus_})
    if (p->pid() > 0) pids.push_back(p->pid());
  return pids;
}

void XSession::fail(const std::string &why) {
  // The first reason is kept, as later failures tend to follow from it.
  if (error_.empty()) error_ = why + " (logs in " + artefacts_ + ")";
}

bool XSession::start_server() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fail("pipe failed");
    return false;
  }
  // Xvfb picks a free display number and writes it to descriptor 3 once it
  // accepts connections.
  std::string log = artefacts_ + "/xvfb.log";
  // Without -noreset the server would reset whenever its last client disconnects, and the tools
  // used here connect only briefly. Letting Xvfb pick the number allows several sessions side by
  // side.
  bool started = server_.start({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24",
                                "-nolisten", "tcp", "-noreset"},
                               process_env(), log, log, fds[1]);
  // Closed before the read, since the pipe reports its end only when no write end is left open.
  // Otherwise a server that dies at once would cost the full wait.
  close(fds[1]);
  std::string number = started ? first_line(fds[0]) : "";
  close(fds[0]);
  if (number.empty()) {
    fail("Xvfb did not start");
    return false;
  }
  // From here on client_env() can name the display: a reported "99" becomes ":99". The steps that
  // follow depend on it.
  display_ = ":" + number;
  return true;
}

bool XSession::start_window_manager() {
  // New windows take the focus and are placed in the centre, which key() and the placement checks
  // build on. The single desktop keeps _NET_WORKAREA at four numbers.
  write_file(home_.file("openbox.xml"),
             "<?xml version=\"1.0\"?>\n"
             "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
             "  <focus><focusNew>yes</focusNew></focus>\n"
             "  <placement><policy>Smart</policy><center>yes</center></placement>\n"
             "  <desktops><number>1</number></desktops>\n"
             "  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>\n"
             "  <keyboard><keybind key=\"A-F4\"><action name=\"Close\"/></keybind></keyboard>\n"
             "</openbox_config>\n");
  std::vector<std::string> env =
      merged(tool_env(), {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.file("config"),
                          "XDG_CACHE_HOME=" + home_.file("cache"),
                          "XDG_DATA_HOME=" + home_.file("data")});
  std::string log = artefacts_ + "/openbox.log";
  if (!window_manager_.start({"openbox", "--sm-disable", "--config-file", home_.file("openbox.xml")},
                             env, log, log)) {
    fail("openbox did not start");
    return false;
  }
  // A window manager announces itself on the root window when it is ready.
  bool ready = wait_until(
      [this] {
        return tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
               std::string::npos;
      },
      15);
  if (!ready) fail("openbox did not take over the screen");
  return ready;
}

bool XSession::start_accessibility() {
  // A session bus that starts no services and lets the session's programs
  // (all of them this user's) own any name.
  write_file(home_.file("session-bus.conf"),
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:path=" + home_.file("session-bus") + "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fail("pipe failed");
    return false;
  }
  // dbus-daemon writes its address to descriptor 3 once it listens.
  std::string log = artefacts_ + "/session-bus.log";
  // The same handshake as with Xvfb: the write end becomes descriptor 3, the parent closes its
  // copy, and an empty line means that the bus never came up.
  bool started = bus_.start({"dbus-daemon", "--config-file=" + home_.file("session-bus.conf"), "--nofork",
                             "--print-address=3"},
                            process_env(), log, log, fds[1]);
  close(fds[1]);
  std::string address = started ? first_line(fds[0]) : "";
  close(fds[0]);
  if (address.empty()) {
    fail("the session bus did not start");
    return false;
  }
  // Must be set before the launcher starts: client_env() reads it, and so the launcher and gdbus
  // both find this bus instead of the placeholder address.
  session_bus_ = address;
  log = artefacts_ + "/at-spi.log";
  if (!accessibility_bus_.start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, tool_env(), log,
                                log)) {
    fail("at-spi-bus-launcher did not start");
    return false;
  }
  // The launcher answers with the accessibility bus's address once that
  // bus runs.
  bool ready = wait_until(
      [this] {
        // Until the launcher has claimed its name the call fails and prints no address, so the
        // check simply runs again. The short timeout keeps one hanging call from using up the
        // whole wait.
        return tool({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                     "--method", "org.a11y.Bus.GetAddress"},
                    5)
                   .out.find("unix:") != std::string::npos;
      },
      15);
  if (!ready) fail("the accessibility bus did not start");
  return ready;
}

std::vector<std::string> XSession::client_env(const std::vector<std::string> &extra) const {
  std::vector<std::string> env = process_env();
  // Removing comes first, so a value inherited from the developer's desktop cannot stand beside
  // the session's own. Variables not in the list, such as PATH, pass through.
  std::erase_if(env, [](const std::string &e) {
    for (const char *name : kDesktopVariables)
      if (name_of(e) == name) return true;
    return false;
  });
  env.push_back("DISPLAY=" + display_);
  env.push_back("QT_QPA_PLATFORM=xcb");
  // Without the accessibility option no bus listens there; with it, the
  // session bus holds no StatusNotifierWatcher either. Qt then embeds its
  // tray icon in the XEmbed tray.
  if (session_bus_.empty()) {
    // An address where nothing listens makes the connection fail at once. With the variable merely
    // absent, a D-Bus library may look for a bus by other means.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + home_.file("no-session-bus"));
  } else {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_bus_);
    env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
  }
  env.push_back("XDG_RUNTIME_DIR=" + home_.file("runtime"));
  // `extra` is merged last, so a test can override any of the values set above, a scale factor as
  // well as the platform.
  return merged(env, extra);
}

std::vector<std::string> XSession::tool_env() const { return client_env(); }

RunResult XSession::tool(const std::vector<std::string> &argv, int timeout_seconds) const {
  // "env -i" discards whatever environment the command inherits, so the tool sees exactly the
  // assignments listed after it. These include PATH, if the test has one, by which env finds the
  // program.
  std::vector<std::string> command = {"env", "-i"};
  for (const auto &e : tool_env()) command.push_back(e);
  command.insert(command.end(), argv.begin(), argv.end());
  return run(command, nullptr, timeout_seconds);
}

std::string XSession::wait_for_window(const std::string &title, int seconds) const {
  std::string id;
  wait_until(
      [&] {
        auto ids = ids_in(tool({"xdotool", "search", "--onlyvisible", "--name", exact_pattern(title)}).out);
        // If several visible windows bear the title, the first one xdotool lists is taken.
        if (!ids.empty()) id = ids.front();
        return !id.empty();
      },
      seconds);
  return id;
}

std::optional<XGeometry> XSession::geometry(const std::string &id) const {
  RunResult r = tool({"xwininfo", "-id", id});
  auto x = field(r.out, "Absolute upper-left X:"), y = field(r.out, "Absolute upper-left Y:");
  auto w = field(r.out, "Width:"), h = field(r.out, "Height:");
  // A window that has gone makes xwininfo fail, so callers get nothing rather than zeros. The
  // numbers describe the window's inside in screen coordinates, without the frame.
  if (r.status != 0 || !x || !y || !w || !h) return std::nullopt;
  return XGeometry{*x, *y, *w, *h};
}

std::optional<XGeometry> XSession::frame_geometry(const std::string &id) const {
  auto inside = geometry(id);
  if (!inside) return std::nullopt;
  // left, right, top, bottom: what the window manager adds around the window
  std::string out = tool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).out;
  int left = 0, right = 0, top = 0, bottom = 0;
  size_t eq = out.find('=');
  if (eq == std::string::npos ||
      std::sscanf(out.c_str() + eq + 1, "%d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
    return inside;  // not decorated
  // An inside of 780x580+410+327 with extents 1, 1, 20, 5 gives a frame of 782x605+409+307.
  return XGeometry{inside->x - left, inside->y - top, inside->width + left + right,
                   inside->height + top + bottom};
}

bool XSession::override_redirect(const std::string &id) const {
  // Windows with this flag, such as menus and tooltips, are left alone by the window manager: no
  // frame and no placement.
  return tool({"xwininfo", "-id", id}).out.find("Override Redirect State: yes") != std::string::npos;
}

std::vector<std::string> XSession::visible_windows() const {
  std::vector<std::string> visible;
  // The listing does not say whether a window is mapped, so each id is asked about separately.
  // These are the root's direct children; for a decorated window that is openbox's frame, not the
  // program's own id.
  for (const auto &id : tree_ids(tool({"xwininfo", "-root", "-children"}).out))
    if (tool({"xwininfo", "-id", id}).out.find("Map State: IsViewable") != std::string::npos)
      visible.push_back(id);
  return visible;
}

std::optional<XWindow> XSession::wait_for_popup(const std::vector<std::string> &before,
                                                int seconds) const {
  // `before` has to be taken with visible_windows() before the action that opens the popup,
  // otherwise the popup counts as old and is never found.
  std::set<std::string> old(before.begin(), before.end());
  std::optional<XWindow> popup;
  wait_until(
      [&] {
        for (const auto &id : tree_ids(tool({"xwininfo", "-root", "-children"}).out)) {
          if (old.count(id)) continue;
          std::string info = tool({"xwininfo", "-id", id}).out;
          if (info.find("Map State: IsViewable") == std::string::npos ||
              info.find("Override Redirect State: yes") == std::string::npos)
            continue;
          auto g = geometry(id);
          // The popup may close between the two calls; the search then goes on with the next id.
          if (!g) continue;
          size_t q = info.find('"');
          // The title runs from the first quote to the last, so quotes inside it are kept. A
          // window without a name has no quotes and gives "".
          std::string name = q == std::string::npos ? "" : info.substr(q + 1, info.rfind('"') - q - 1);
          popup = XWindow{id, name, *g};
          return true;
        }
        return false;
      },
      seconds);
  return popup;
}

std::string XSession::screenshot(const std::string &name, const std::string &id, bool quiet) const {
  std::string path = artefacts_ + "/" + name + ".png";
  RunResult r = tool({"import", "-window", id, path});
  // Both are checked, as callers open the returned path directly. `quiet` is for those that retry,
  // where a failed shot must not fail the test.
  if (r.status != 0 || !fs::exists(path)) {
    if (!quiet) ADD_FAILURE() << "screenshot of " << id << " failed: " << r.err;
    return "";
  }
  return path;
}

bool XSession::click(int x, int y, int button) const {
  // Move and click go in one xdotool command, so the pointer is in place before the button is
  // pressed. The point is in screen coordinates.
  return tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
               std::to_string(button)})
             .status == 0;
}

bool XSession::key(const std::string &keysym) const {
  // No window is named, so the key goes to whichever one has the focus.
  return tool({"xdotool", "key", keysym}).status == 0;
}

std::string XSession::tray_window() const {
  // trayer's panel is the window of instance "panel" (class "trayer").
  auto ids = ids_in(tool({"xdotool", "search", "--onlyvisible", "--classname", "^panel$"}).out);
  return ids.empty() ? "" : ids.front();
}

std::vector<XWindow> XSession::tray_icons() const {
  std::vector<XWindow> icons;
  std::string panel = tray_window();
  if (panel.empty()) return icons;
  // The whole tree is searched, not only the children, because an icon sits inside a socket window
  // within the panel.
  for (const auto &id : tree_ids(tool({"xwininfo", "-id", panel, "-tree"}).out)) {
    // An embedded client carries _XEMBED_INFO; trayer's own sockets do not.
    if (tool({"xprop", "-id", id, "_XEMBED_INFO"}).out.find('=') == std::string::npos) continue;
    std::string info = tool({"xwininfo", "-id", id}).out;
    auto g = geometry(id);
    if (g && info.find("Map State: IsViewable") != std::string::npos) icons.push_back({id, "", *g});
  }
  return icons;
}

std::vector<XWindow> XSession::wait_for_tray_icons(size_t count, int seconds) const {
  std::vector<XWindow> icons;
  wait_until(
      [&] {
        icons = tray_icons();
        return icons.size() >= count;
      },
      seconds);
  // More icons than asked for are all returned, but too few give an empty list, so a caller never
  // works on a partial set.
  return icons.size() >= count ? icons : std::vector<XWindow>{};
}

bool XSession::start_tray() {
  if (!ok()) return false;
  // Numbered so that a tray started again after stop_tray() does not overwrite the earlier log.
  std::string log = artefacts_ + "/trayer-" + std::to_string(++tray_starts_) + ".log";
  if (!tray_.start({"trayer", "--edge", "top", "--align", "right", "--SetDockType", "true",
                    "--SetPartialStrut", "true", "--expand", "false", "--width", "10",
                    "--widthtype", "request", "--height", "32", "--transparent", "false"},
                   tool_env(), log, log)) {
    fail("trayer did not start");
    return false;
  }
  if (!wait_until([this] { return !tray_window().empty(); }, 30)) {
    fail("trayer's panel did not show");
    return false;
  }
  // A window placed before openbox takes the panel's strut off the work
  // area would be centred on the whole screen.
  if (!wait_until(
          [this] {
            std::string out = tool({"xprop", "-root", "_NET_WORKAREA"}).out;
            size_t eq = out.find('=');
            int x = 0, y = 0;
            // The panel sits at the top edge, so its strut shows as a work area that begins below
            // 0. The width and height are not needed for that.
            return eq != std::string::npos && std::sscanf(out.c_str() + eq + 1, "%d, %d", &x, &y) == 2 && y > 0;
          },
          10)) {
    fail("the work area never left room for trayer's panel");
    return false;
  }
  return true;
}

void XSession::stop_tray() {
  tray_.stop();
  // The server may still list the panel for a moment after its process has ended; waiting keeps a
  // following check from finding the old one.
  wait_until([this] { return tray_window().empty(); }, 5);
}

// --- XClient ----------------------------------------------------------------

XClient::XClient(const XSession &session, const std::vector<std::string> &argv,
                 const std::vector<std::string> &extra_env, const std::string &name)
    : out_(session.artefacts() + "/" + name + ".out"), err_(session.artefacts() + "/" + name + ".err") {
  // A failed start is reported as a test failure by XProcess::start(); the object still exists,
  // and its process then counts as not running.
  process_.start(argv, session.client_env(extra_env), out_, err_);
}

bool XClient::wait_for(const std::string &text, int seconds) {
  bool seen = wait_until(
      [&] { return output().find(text) != std::string::npos || !process_.running(); }, seconds);
  // The wait also ends when the program exits, so the output is read once more: the text may be
  // missing, or may have been written just before the exit.
  return seen && output().find(text) != std::string::npos;
}

}  // namespace testutil
