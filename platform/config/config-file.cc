// The helpers the program's configuration files share: their folder
// beside the program, their XML declaration, how they are replaced on disk
// and how numbers in them are read.
#include "platform/config/config-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "base/utf8.h"
#include "platform/files/paths.h"

using tinyxml2::XMLDocument;

const char kConfigurationDeclaration[] = "xml version=\"1.0\" ";

namespace {

// tinyxml2 lays out the document with "\n" line ends of its own; our files
// end their lines with CR LF.  Line breaks inside element text are written
// through Write(), not Putc(), so they stay as they are.
class CrLfPrinter : public tinyxml2::XMLPrinter {
 protected:
  void Putc(char ch) override {
    if (ch == '\n') XMLPrinter::Putc('\r');
    XMLPrinter::Putc(ch);
  }
};

bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Flushes a folder's entries, so that a rename in it survives a crash.
void sync_directory(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Replaces the file at `native` by one holding `text`: the text is written
// and flushed into a new file in the same folder, which is then renamed
// over the old one.
bool replace_file(const std::string &native, const std::string &text) {
  std::filesystem::path target(native);
  std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // an existing folder is fine

  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    temp = native + ".new-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), native.c_str()) == 0) {
    sync_directory(dir);
    return true;
  }
  unlink(temp.c_str());
  return false;
}

std::string document_text(const XMLDocument &doc) {
  CrLfPrinter printer;
  doc.Print(&printer);
  // CStrSize() counts the terminating NUL.
  return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

}  // namespace

std::string configurationFilePath(const std::string &fileName) {
  return program_directory() + "Configuration/" + fileName;
}

bool saveConfigurationFile(const std::string &path, const XMLDocument &doc) {
  std::string native;
  if (!utf8_to_wide(path.c_str(), &native)) return false;
  return replace_file(native, document_text(doc));
}

bool configurationFileExists(const std::string &path) {
  std::string native;
  struct stat info;
  return utf8_to_wide(path.c_str(), &native) && stat(native.c_str(), &info) == 0;
}

int configurationNumber(const char *text) {
  if (!text) return 0;
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
