// The file, the objects and the pages of a spooled PDF.
#include "platform/pdf-spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pdf_spool {
namespace {

// Writes a PDF front to back into a temporary file, through a buffer that is flushed when the next
// block would not fit. The calls go open, then begin_page, add_image as often as needed and
// end_page for each page, then finish; in_page_, finished_ and failed_ refuse calls made out of
// turn. An image's data goes out at once, while the operators that place it gather in content_
// until end_page writes them. Each object's byte offset is noted as it begins, and finish turns
// the offsets into the cross-reference table.
constexpr size_t kBufferSize = 1 << 20;

// Objects 1 and 2 are written last, once every page is known.
constexpr int kCatalog = 1;
constexpr int kPages = 2;

std::string temp_folder() {
  const char *dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

// Four decimals are always written first, so the trimming of zeros stops at the point at the
// latest and never eats into 100. Thus 0.5 goes from "0.5000" to "0.5", 12 from "12.0000" to "12",
// and -0.00001 from "-0.0000" to "0". Infinities, NaN and values too long for the 64 characters
// come out as "0".
std::string number(double value) {
  if (!std::isfinite(value)) value = 0;
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  if (ec != std::errc()) return "0";
  std::string result(text, end);
  while (result.back() == '0') result.pop_back();
  if (result.back() == '.') result.pop_back();
  if (result == "-0") result = "0";
  return result;
}

Writer::~Writer() {
  if (fd_ >= 0) close(fd_);
}

// Returns false so that a caller can report and leave in one statement. failed_ is never cleared,
// which is what makes the error final.
bool Writer::fail(const std::string &text) {
  failed_ = true;
  error_ = text;
  return false;
}

// Leaves failed_ alone, so the document can go on after the refused call.
bool Writer::misuse(const std::string &text) {
  error_ = text;
  return false;
}

bool Writer::open() {
  if (fd_ >= 0) return misuse("the spool file is already open");
  std::string path = temp_folder() + "/halcyra-spool-XXXXXX";
  // mkostemp replaces the X's in `path` itself, so the unlink below gets the real name.
  fd_ = mkostemp(path.data(), O_CLOEXEC);
  if (fd_ < 0)
    return fail("cannot make a spool file in " + temp_folder() + ": " + std::strerror(errno));
  unlink(path.c_str());
  buffer_.reserve(kBufferSize);
  // Slots 0 to 2 are taken from the start: 0 heads the table's free list, 1 and 2 are the catalog
  // and the page tree. The first number new_object gives is therefore 3.
  object_offsets_.assign(3, 0);
  put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  return true;
}

// Only reserves the number, so that other objects can refer to it before it is written.
// begin_object must follow for each number, or its table entry keeps offset 0.
int Writer::new_object() {
  object_offsets_.push_back(0);
  return static_cast<int>(object_offsets_.size()) - 1;
}

void Writer::begin_object(int number) {
  // size() counts the bytes still in the buffer, so the offset is right before they reach the
  // file.
  object_offsets_[static_cast<size_t>(number)] = size();
  put(std::to_string(number) + " 0 obj\n");
}

void Writer::put(const std::string &text) { put(text.data(), text.size()); }

void Writer::put(const void *data, size_t size) {
  if (failed_) return;
  // Flushing first also keeps the order: a block of kBufferSize or more finds the buffer empty
  // when it goes straight to the file.
  if (buffer_.size() + size > kBufferSize && !flush()) return;
  if (size >= kBufferSize) {
    // Large blocks go straight to the file.
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
      ssize_t written = write(fd_, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        fail(std::string("cannot write the spool file: ") + std::strerror(errno));
        return;
      }
      // A write may take only part of the block; the loop goes on from where it stopped, with
      // offset_ kept in step.
      bytes += written;
      size -= static_cast<size_t>(written);
      offset_ += static_cast<uint64_t>(written);
    }
    return;
  }
  const char *bytes = static_cast<const char *>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

bool Writer::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t written = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0)
      return fail(std::string("cannot write the spool file: ") + std::strerror(errno));
    done += static_cast<size_t>(written);
  }
  // offset_ grows by exactly what clear() takes from the buffer, so size() is the same before and
  // after a flush.
  offset_ += done;
  buffer_.clear();
  return true;
}

bool Writer::begin_page(double width, double height, const Rect &clip) {
  if (failed_) return false;
  if (fd_ < 0 || in_page_ || finished_) return misuse("no page can begin here");
  in_page_ = true;
  page_width_ = width;
  page_height_ = height;
  page_images_.clear();
  // The clip holds until the Q that end_page adds. "re W n" makes the rectangle the clip without
  // painting it.
  content_ = "q " + number(clip.x) + " " + number(clip.y) + " " + number(clip.width) + " " +
             number(clip.height) + " re W n\n";
  return true;
}

bool Writer::add_image(const Image &image, const Matrix &m) {
  if (failed_) return false;
  if (!in_page_) return misuse("no page to draw on");
  if (image.width <= 0 || image.height <= 0 || !image.fill_row ||
      (image.color == ImageColor::indexed &&
       (image.palette.empty() || image.palette.size() > 768 || image.palette.size() % 3 != 0)))
    return misuse("not an image");
  // The dictionary must name the length before the image is deflated, and written bytes are not
  // revisited. The length thus gets an object of its own, written after the stream.
  int object = new_object();
  int length_object = new_object();
  begin_object(object);
  std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                     " /Height " + std::to_string(image.height) + " /ColorSpace ";
  if (image.color == ImageColor::gray) {
    dict += "/DeviceGray";
  } else if (image.color == ImageColor::rgb) {
    dict += "/DeviceRGB";
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    // Indexed takes the highest index, not the count: a palette of 768 bytes has 256 entries and
    // gives 255. Each byte follows as two hex digits.
    dict += "[/Indexed /DeviceRGB " + std::to_string(image.palette.size() / 3 - 1) + " <";
    for (uint8_t byte : image.palette) {
      dict += kHex[byte >> 4];
      dict += kHex[byte & 15];
    }
    dict += ">]";
  }
  dict += " /BitsPerComponent 8 /Interpolate ";
  dict += image.interpolate ? "true" : "false";
  // Rows carry PNG predictor tags (see write_image_data).
  dict += " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
          std::to_string(image.components()) + " /BitsPerComponent 8 /Columns " +
          std::to_string(image.width) + " >> /Length " + std::to_string(length_object) +
          " 0 R >>\nstream\n";
  put(dict);
  uint64_t length = 0;
  // The reason is already recorded by then: write_image_data fails through fail() or put().
  if (!write_image_data(image, &length)) return false;
  put("\nendstream\nendobj\n");
  begin_object(length_object);
  put(std::to_string(length) + "\nendobj\n");

  // Names start again at Im0 on each page, since each page has its own resources.
  int name = static_cast<int>(page_images_.size());
  page_images_.emplace_back(name, object);
  // Each image has its own q and Q, so that its matrix does not carry over to the next one.
  content_ += "q " + number(m.a) + " " + number(m.b) + " " + number(m.c) + " " + number(m.d) + " " +
              number(m.e) + " " + number(m.f) + " cm /Im" + std::to_string(name) + " Do Q\n";
  return !failed_;
}

bool Writer::end_page() {
  if (failed_) return false;
  if (!in_page_) return misuse("no page to end");
  content_ += "Q\n";
  int contents = new_object();
  begin_object(contents);
  put("<< /Length " + std::to_string(content_.size()) + " >>\nstream\n");
  put(content_);
  put("\nendstream\nendobj\n");
  int page = new_object();
  begin_object(page);
  // The parent is named here though it is only written by finish; its number is fixed for this
  // purpose.
  std::string dict = "<< /Type /Page /Parent " + std::to_string(kPages) + " 0 R /MediaBox [0 0 " +
                     number(page_width_) + " " + number(page_height_) + "] /Resources << ";
  if (!page_images_.empty()) {
    dict += "/XObject << ";
    for (const auto &[name, object] : page_images_)
      dict += "/Im" + std::to_string(name) + " " + std::to_string(object) + " 0 R ";
    dict += ">> ";
  }
  dict += ">> /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n";
  put(dict);
  pages_.push_back(page);
  in_page_ = false;
  content_.clear();
  page_images_.clear();
  return !failed_;
}

bool Writer::finish() {
  if (failed_) return false;
  if (fd_ < 0 || in_page_ || finished_) return misuse("the document cannot end here");
  finished_ = true;
  begin_object(kPages);
  std::string kids;
  for (int page : pages_) kids += std::to_string(page) + " 0 R ";
  put("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) +
      " >>\nendobj\n");
  begin_object(kCatalog);
  put("<< /Type /Catalog /Pages " + std::to_string(kPages) + " 0 R >>\nendobj\n");

  // Taken before the table is written, since startxref must give the offset where "xref" begins.
  uint64_t xref = size();
  put("xref\n0 " + std::to_string(object_offsets_.size()) + "\n0000000000 65535 f \n");
  for (size_t i = 1; i < object_offsets_.size(); i++) {
    char entry[32];
    // Readers find an entry by its position, so each must be exactly 20 bytes, the space before
    // the newline included. Offset 1234 gives "0000001234 00000 n ".
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(object_offsets_[i]));
    put(entry);
  }
  put("trailer\n<< /Size " + std::to_string(object_offsets_.size()) + " /Root " +
      std::to_string(kCatalog) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  // The tail of the document is still in the buffer; without this flush a reader of fd() would
  // miss it.
  return !failed_ && flush();
}

}  // namespace pdf_spool
