// urf2pdf RASTER PDF [--keep-order]
//
// Converts an Apple raster file into a PDF the way a received raster job
// is converted: pages last to first unless --keep-order is given, page
// size from the images.  A PWG raster file (it starts with "RaS2") goes
// the way a received PWG raster job does: pages in the order received.  The raster file is left in place: the conversion
// works on a link to it (or a copy) in a private folder beside the PDF,
// which also holds the temporary page files.  Ctrl-C cancels cleanly.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "convert/convert.h"

namespace {

int cancelFlag = 0;

void onSignal(int) { __atomic_store_n(&cancelFlag, 1, __ATOMIC_RELAXED); }

int usage() {
  fputs("Usage: urf2pdf RASTER PDF [--keep-order]\n", stderr);
  return 2;
}

std::string directoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool copyFile(const std::string &from, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  bool ok = out >= 0;
  char buf[1 << 16];
  ssize_t n;
  while (ok && (n = read(in, buf, sizeof(buf))) != 0) {
    ok = n > 0 && write(out, buf, static_cast<size_t>(n)) == n;
  }
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

bool isPwgRaster(const char *path) {
  char magic[4] = {};
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  bool pwg = fread(magic, 1, sizeof(magic), f) == sizeof(magic) && memcmp(magic, "RaS2", 4) == 0;
  fclose(f);
  return pwg;
}

}  // namespace

int main(int argc, char **argv) {
  bool keepOrder = false;
  const char *paths[2] = {nullptr, nullptr};
  int given = 0;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--keep-order") == 0)
      keepOrder = true;
    else if (given < 2)
      paths[given++] = argv[i];
    else
      return usage();
  }
  if (given != 2) return usage();
  struct stat st;
  if (stat(paths[0], &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "urf2pdf: cannot read '%s'\n", paths[0]);
    return 1;
  }

  bool pwg = isPwgRaster(paths[0]);
  std::string work = directoryOf(paths[1]) + "/.urf2pdf-XXXXXX";
  if (!mkdtemp(work.data())) {
    perror("urf2pdf: cannot make a work folder beside the PDF");
    return 1;
  }
  std::string input = work + "/job.urf";
  if (link(paths[0], input.c_str()) != 0 && !copyFile(paths[0], input)) {
    fprintf(stderr, "urf2pdf: cannot take '%s' into %s\n", paths[0], work.c_str());
    unlink(input.c_str());
    rmdir(work.c_str());
    return 1;
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  char why[256] = "";
  int result = pwg ? convertPwgToPdf(input.c_str(), paths[1], &cancelFlag, why, sizeof(why))
                   : convertUrfToPdf(input.c_str(), paths[1], 0, 0, &cancelFlag, nullptr, nullptr,
                                     nullptr, keepOrder ? 0 : 1);
  if (result != 0 && why[0]) fprintf(stderr, "urf2pdf: %s\n", why);
  unlink(input.c_str());  // still there when the conversion failed
  if (rmdir(work.c_str()) != 0) perror("urf2pdf: work folder left behind");
  return result == 0 ? 0 : 1;
}
