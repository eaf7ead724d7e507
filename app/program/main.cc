// halcyra: the desktop program, or with "--headless" the server without
// its window, or with "printers" its printer list from the command line.
#include <string>
#include <vector>

#include "app/desktop/halcyra-app.h"
#include "app/headless/headless.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "printers") return printers_main(args);
  for (const auto &arg : args)
    if (arg == "--headless") return headless_main(args);
  CHalcyraApp app;
  return app.run(argc, argv);
}
