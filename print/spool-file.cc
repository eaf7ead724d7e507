// The PDF of a job written into a temporary file that no name leads to, in
// $TMPDIR (else /tmp): it goes away with its descriptor, however the job
// ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "print/print-document.h"

namespace {

struct SpoolOutput {
  int fd;
  int64_t offset;
};

void writeAll(fz_context *ctx, void *state, const void *data, size_t n) {
  auto *out = static_cast<SpoolOutput *>(state);
  const char *bytes = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t written = write(out->fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write the spool file: %s", strerror(errno));
    bytes += written;
    n -= static_cast<size_t>(written);
    out->offset += written;
  }
}

int64_t tellOffset(fz_context *, void *state) { return static_cast<SpoolOutput *>(state)->offset; }

void seekOffset(fz_context *ctx, void *state, int64_t offset, int whence) {
  auto *out = static_cast<SpoolOutput *>(state);
  off_t at = lseek(out->fd, static_cast<off_t>(offset), whence);
  if (at < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek in the spool file: %s", strerror(errno));
  out->offset = at;
}

std::string tempFolder() {
  const char *dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int openSpoolFile(std::string *error) {
  std::string folder = tempFolder();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string path = folder + "/halcyra-spool-XXXXXX";
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot make a spool file in " + folder + ": " + strerror(errno);
    return -1;
  }
  unlink(path.c_str());
  return fd;
}

}  // namespace

bool writeSpoolFile(fz_context *ctx, pdf_document *doc, int *fd, int64_t *size, std::string *error) {
  SpoolOutput state{openSpoolFile(error), 0};
  if (state.fd < 0) return false;
  fz_output *out = nullptr;
  fz_var(out);
  fz_try(ctx) {
    out = fz_new_output(ctx, 64 * 1024, &state, writeAll, nullptr, nullptr);
    out->tell = tellOffset;
    out->seek = seekOffset;
    pdf_write_options options = pdf_default_write_options;
    // Streams go out as they are: the document's own untouched, the new
    // ones deflated where that pays.
    options.do_garbage = 1;        // what no page uses any more is left out
    options.do_encrypt = PDF_ENCRYPT_NONE;
    pdf_write_document(ctx, doc, out, &options);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) fz_drop_output(ctx, out);
  fz_catch(ctx) {
    *error = fz_caught_message(ctx);
    close(state.fd);
    return false;
  }
  *fd = state.fd;
  *size = state.offset;
  return true;
}
