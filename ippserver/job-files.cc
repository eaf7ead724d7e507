// Document files of jobs: their names in the work folder, creating them
// under a name no other job holds, and checking what was stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"
#include "ippserver/ippserver-private.h"
#include "platform/files/file-journal.h"

namespace {

struct extension_row {
  const char *format;
  const char *print_job;      // Print-Job, Print-URI and the converted PDF
  const char *send_document;  // Send-Document
};

const extension_row kExtensions[] = {
    {"image/jpeg", "jpg", "jpg"},
    {"image/png", "png", "png"},
    {"image/bmp", "bmp", "bmp"},
    {"image/heic", "heic", "heic"},
    {"image/urf", "urf", "urf"},
    {"image/pwg-raster", "prn", "ras"},
    {"application/pdf", "pdf", "pdf"},
    {"application/vnd.cups-pdf", "pdf", "pdf"},
    {"application/postscript", "ps", "ps"},
    {"application/vnd.cups-postscript", "ps", "ps"},
};

const char *extension_for(const char *format, bool send_document) {
  for (const auto &row : kExtensions)
    if (!strcasecmp(format, row.format)) return send_document ? row.send_document : row.print_job;
  return "prn";
}

// "<base>.<ext>", or the base alone when it already ends so (a phone names
// its jobs after their files: "IMG_0001.JPG" stays "IMG_0001.JPG").
std::string with_extension(const std::string &base, const char *ext) {
  size_t len = strlen(ext);
  if (base.size() > len + 1 && base[base.size() - len - 1] == '.' &&
      !strcasecmp(base.c_str() + base.size() - len, ext))
    return base;
  return base + "." + ext;
}

const unsigned char kHeicIsom[16] = {0, 0, 0, 0x12, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0};
const unsigned char kHeicMoov[16] = {0, 0, 0, 0x12, 'f', 't', 'y', 'p', 'm', 'o', 'o', 'v', 0, 0, 0, 0};

bool starts(const unsigned char *bytes, size_t n, const void *prefix, size_t len) {
  return n >= len && !memcmp(bytes, prefix, len);
}

// The prefix at the start, or after one leading line feed.
bool starts_lf(const unsigned char *bytes, size_t n, const char *prefix) {
  size_t len = strlen(prefix);
  return starts(bytes, n, prefix, len) || (n > len && bytes[0] == '\n' && !memcmp(bytes + 1, prefix, len));
}

// A HEIF image: the two fixed headers, or (what cameras and phones write)
// a file-type box of any size whose major brand is one of HEIF's.
bool heif_header(const unsigned char *bytes, size_t n) {
  if (starts(bytes, n, kHeicIsom, 16) || starts(bytes, n, kHeicMoov, 16)) return true;
  if (n < 12 || memcmp(bytes + 4, "ftyp", 4) != 0) return false;
  uint32_t box = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  if (box < 16) return false;
  static const char *const kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
  for (const char *brand : kBrands) {
    if (!memcmp(bytes + 8, brand, 4)) return true;
  }
  return false;
}

// A JPEG image: start of image (FF D8) and, right after it, a marker that
// may follow it: a frame (C0..CF), tables (DB, DD), an application segment
// (E0..EF) or a comment (FE).  Restart markers, another start of image, an
// end of image and scan data (D0..DA) cannot come first.
bool jpeg_header(const unsigned char *bytes, size_t n) {
  if (!starts(bytes, n, "\xFF\xD8\xFF", 3) || n < 4) return false;
  unsigned char marker = bytes[3];
  return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDB && marker <= 0xFE);
}

}  // namespace

bool known_document_format(const char *format) {
  if (!strcasecmp(format, "application/octet-stream")) return true;  // typed by its first bytes
  for (const auto &row : kExtensions)
    if (!strcasecmp(format, row.format)) return true;
  return false;
}

std::string format_bytes(const unsigned char *bytes, size_t n, byte_form form) {
  std::string out;
  char buf[8];
  for (size_t i = 0; i < n; i++) {
    switch (form) {
      case byte_form::octal: snprintf(buf, sizeof(buf), "\\%3o", bytes[i]); break;
      case byte_form::hex: snprintf(buf, sizeof(buf), "%2X", bytes[i]); break;
      case byte_form::hex2: snprintf(buf, sizeof(buf), "%02X", bytes[i]); break;
    }
    out += buf;
  }
  return out;
}

std::string make_document_path(const char *format, const std::string &work_dir,
                               const std::string &base, bool send_document) {
  std::string dir = work_dir;
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  std::string path = dir + "/" + with_extension(base, extension_for(format, send_document));
  if (path.size() > 1023) path.resize(1023);
  log_printf(M_INF, "Make path:%s\n", path.c_str());
  return path;
}

std::string create_job_filename(server_record *server, job_record *job) {
  log_printf(M_INF, "create_job_filename()\n");
  std::string name = job->name;
  if (name.empty()) {
    ipp_attribute_t *attr = ippFindAttribute(job->attrs, "job-name", IPP_TAG_NAME);
    if (!attr) attr = ippFindAttribute(job->attrs, "document-name", IPP_TAG_NAME);
    name = attr ? ippGetString(attr, 0, nullptr) : "untitled";
  }
  log_printf(M_INF, "job_name1: %s\n", name.c_str());
  name = utf8_prefix(name.c_str(), 127);
  for (char &c : name)
    if (c && strchr("<>:\"/\\|?*", c)) c = '_';
  log_printf(M_INF, "safe_name: %s\n", name.c_str());
  log_printf(M_INF, "job_name2: %s\n", name.c_str());
  std::string dir = server_work_dir(server);
  if (dir.empty() || dir.back() != '/') dir += "/";
  return dir + with_extension(name, extension_for(job->format.c_str(), true));
}

bool file_exists(const std::string &path) {
  std::string native;
  struct stat info;
  return utf8_to_wide(path.c_str(), &native) && stat(native.c_str(), &info) == 0;
}

// Creates the file at `path`, or at "<base> 2.<ext>", "<base> 3.<ext>" ...
// when the name is taken.  The name is claimed atomically, so two jobs of
// the same name never share (and overwrite) one file.
int create_unique_document(const std::string &path, std::string *created) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  std::string stem = path.substr(0, dot), ext = path.substr(dot);
  std::string native;
  std::string candidate = path;
  for (int n = 2;; n++) {
    if (!utf8_to_wide(candidate.c_str(), &native)) {
      errno = EILSEQ;
      return -1;
    }
    int fd = open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST || n >= 32766) {
      if (fd >= 0) {
        *created = candidate;
        file_journal_add(candidate);  // until the job is carried out, or the file is gone
      }
      return fd;
    }
    candidate = stem + " " + std::to_string(n) + ext;
  }
}

std::string job_filename(job_record *job) {
  std::shared_lock<std::shared_mutex> guard(job->printer->lock);
  return job->filename;
}

void set_job_filename(job_record *job, const std::string &path) {
  std::unique_lock<std::shared_mutex> guard(job->printer->lock);
  job->filename = path;
}

const char *auto_type(const unsigned char *bytes, size_t n, bool print_job) {
  if (starts(bytes, n, "%PDF", 4)) return "application/pdf";
  if (starts(bytes, n, "%!", 2)) return "application/postscript";
  if (print_job && starts(bytes, n, "BM", 2)) return "image/bmp";
  if (starts(bytes, n, "\xFF\xD8\xFF", 3)) return "image/jpeg";
  if (print_job && heif_header(bytes, n)) return "image/heic";
  if (starts(bytes, n, "\x89PNG", 4)) return "image/png";
  if (starts(bytes, n, "UNIRAST", 7)) return "image/urf";
  if (starts(bytes, n, "RaS2", 4)) return "image/pwg-raster";
  return nullptr;
}

int valid_job_document(job_record *job) {
  std::string path = job_filename(job), native;
  FILE *file = utf8_to_wide(path.c_str(), &native) ? fopen(native.c_str(), "rb") : nullptr;
  if (!file) {
    log_printf(M_INF, "Unable to open print file");
    return 0;
  }
  unsigned char header[16] = {0};
  size_t n = fread(header, 1, sizeof(header), file);
  log_printf(M_INF, "valid, header1:%s\n", format_bytes(header, 16, byte_form::octal).c_str());
  log_printf(M_INF, "valid, header2:%s\n", format_bytes(header, 16, byte_form::hex).c_str());
  if (fseek(file, 0, SEEK_END) != 0) {
    log_printf(M_INF, "Seek file %s failed:%s\n", path.c_str(), strerror(errno));
    fclose(file);
    return 0;
  }
  long size = ftell(file);
  fclose(file);
  if (size <= 0) {
    log_printf(M_INF, "Warnning, The file size is zero:%s\n", path.c_str());
    return 0;
  }

  const char *format = job->format.c_str();
  int valid = 1;
  if (!strcasecmp(format, "image/jpeg"))
    valid = jpeg_header(header, n);
  else if (!strcasecmp(format, "image/png"))
    valid = starts(header, n, "\x89PNG", 4);
  else if (!strcasecmp(format, "image/bmp"))
    valid = starts(header, n, "BM", 2);
  else if (!strcasecmp(format, "image/heic"))
    valid = heif_header(header, n);
  else if (!strcasecmp(format, "image/urf"))
    valid = starts_lf(header, n, "UNIRAST");
  else if (!strcasecmp(format, "image/pwg-raster"))
    valid = starts(header, n, "RaS2", 4);
  else if (!strcasecmp(format, "application/pdf") || !strcasecmp(format, "application/vnd.cups-pdf"))
    valid = starts_lf(header, n, "%PDF");
  else if (!strcasecmp(format, "application/postscript") ||
           !strcasecmp(format, "application/vnd.cups-postscript")) {
    valid = starts_lf(header, n, "%!");
    if (!valid) IPPSERVER_DEBUG("job->format:%s, is invalid\n", format);
  }
  IPPSERVER_DEBUG("valid_job_document:%d\n", valid);
  return valid;
}

void remove_document(const std::string &path) {
  std::string native;
  if (utf8_to_wide(path.c_str(), &native)) unlink(native.c_str());
  file_journal_settle(path);
}
