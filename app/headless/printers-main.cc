// `halcyra printers ...` on the command line: through the running
// instance when there is one, else on the printer list file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/headless/headless.h"
#include "app/printers-command.h"
#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "platform/config/config-file.h"
#include "platform/desktop/instance.h"
#include "platform/files/paths.h"

namespace {

// How long a command waits for the running instance's answer; the
// instance itself waits up to 30 s for its printer list at start-up.
constexpr int kAnswerSeconds = 90;
// How long a command keeps trying while the lock is held but nothing
// answers: an instance starting, or another command on the file.
constexpr auto kBusyWait = std::chrono::seconds(15);

int finish(const CommandAnswer &answer) {
  fputs(answer.text.c_str(), answer.status == 0 ? stdout : stderr);
  return answer.status;
}

// The path as the list stores it (see HXPrinterHost::storedPath), made
// absolute first against this command's working folder; "." and ".." are
// left to the system, which resolves them after any symbolic link.
std::string absolute_path(const std::string &path, PrinterKind kind) {
  std::string full = std::filesystem::absolute(path).string();
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return HXPrinterHost::storedPath(kind, full);
}

// A program named without a folder is looked for along PATH.
std::string find_program(const std::string &name) {
  if (name.find('/') != std::string::npos) return absolute_path(name, OpenWithApp);
  const char *search = getenv("PATH");
  std::string dirs = search ? search : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    std::string candidate = absolute_path(dir + "/" + name, OpenWithApp);
    if (is_program_file(candidate)) return candidate;
    start = end + 1;
  }
  return name;
}

// The folder and the program become absolute paths here, where the
// caller's working folder and PATH are known; both must exist, as the
// folder picker and the file dialog of the printer page ensure.
bool resolve_paths(std::vector<std::string> *args, std::string *why) {
  std::string &command = (*args)[0];
  std::error_code error;
  if (command == "add-save-in-folder") {
    std::string folder = absolute_path((*args)[1], SaveInFolder);
    if (!std::filesystem::is_directory(folder, error)) {
      *why = "There is no folder " + (*args)[1];
      return false;
    }
    (*args)[1] = folder;
  } else if (command == "add-open-with-app") {
    std::string program = find_program((*args)[1]);
    if (!is_program_file(program)) {
      *why = (*args)[1] + " is not a program (no executable file of that name)";
      return false;
    }
    (*args)[1] = program;
  }
  return true;
}

// No instance runs and the caller holds the lock: the file, loaded,
// changed and written back.
CommandAnswer on_file(const std::vector<std::string> &args) {
  HXPrinterHost host;
  host.systemPrinters().setUserNotice(nullptr);  // the answer says it
  std::string path = printerListFilePath();
  if (configurationFileExists(path) && !host.readPrinterListFromDiskAndRegister()) {
    if (configurationFileExists(path))
      return {1, "The printer list file " + path + " cannot be read; repair or remove it first\n"};
    // Damaged: it is kept aside, and the next command starts a new list.
    return {1, "The printer list file " + path + " cannot be read; it is kept as " + path +
                   ".broken, and the next command starts a new list\n"};
  }
  return apply_printers_command(host, args);
}

}  // namespace

int printers_main(const std::vector<std::string> &argv) {
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  std::string why;
  if (!check_printers_usage(args, &why)) return finish({2, "halcyra: " + why + "\n" + kUsage});
  if (!resolve_paths(&args, &why)) return finish({1, why + "\n"});

  std::string folder = program_directory();
  make_directories(folder);
  instance_paths paths = instance_paths_for(folder);
  std::vector<std::string> request = args;
  request.insert(request.begin(), "printers");
  auto give_up = std::chrono::steady_clock::now() + kBusyWait;
  while (std::chrono::steady_clock::now() < give_up) {
    int lock = -1;
    switch (instance_lock(paths.lock_file, &lock, &why)) {
      case INSTANCE_LOCK_TAKEN: {
        CommandAnswer answer = on_file(args);
        close(lock);
        return finish(answer);
      }
      case INSTANCE_LOCK_FAILED:
        return finish({1, "halcyra: " + why + "\n"});
      case INSTANCE_LOCK_HELD_ELSEWHERE:
        break;
    }
    int status = 1;
    std::string text;
    switch (instance_call(paths.socket_file, request, kAnswerSeconds, &status, &text, &why)) {
      case INSTANCE_CALL_ANSWERED:
        return finish({status, text});
      case INSTANCE_CALL_FAILED:
        return finish({1, "halcyra: " + why + "\n"});
      case INSTANCE_CALL_NO_INSTANCE:
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
    }
  }
  return finish({1, "halcyra: the lock file " + paths.lock_file +
                        " is held, but no running Halcyra answers; try again\n"});
}
