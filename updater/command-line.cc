/*
 * Turns the argument list into an UpdaterArguments record and, the other way, turns a record into
 * the list for an administrator's copy.
 */
#include "updater/command-line.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::string without_quotes(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return text;
}

}  // namespace

bool has_elevated_restart(const std::vector<std::string> &args) {
  return std::find(args.begin(), args.end(), kElevatedRestart) != args.end();
}

bool parse_updater_arguments(const std::vector<std::string> &args, UpdaterArguments *out) {
  // The check comes before any write, so on false `out` is untouched; args[0] to args[4] exist
  // below it.
  if (args.size() < 5) return false;
  out->currentVersion = args[0];
  out->programPath = without_quotes(args[1]);
  out->baseAddress = args[2];
  out->infoFileName = args[3];
  out->productName = without_quotes(args[4]);
  // Read as a decimal number: what does not start with digits is 0.
  out->mode = args.size() > 5 ? atoi(args[5].c_str()) : 0;
  out->elevatedRestart = has_elevated_restart(args);
  return true;
}

// The values go out bare, without quotes, because each is a list element of its own. Parsing this
// list again gives mode 1, whatever args.mode was, and elevatedRestart true.
std::vector<std::string> elevated_arguments(const UpdaterArguments &args) {
  return {args.currentVersion, args.programPath, args.baseAddress, args.infoFileName, args.productName, "1",
          kElevatedRestart};
}
