// A PDF written to a temporary file while a document is being drawn: each
// image goes to the file as soon as it is drawn (deflated row by row), so
// that memory holds no more than the caller's bitmap, and the pages are
// finished one after the other. Only images placed on pages, under a clip
// rectangle: what a printing device context records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pdf_spool {

enum class ImageColor {
  gray,     // one byte per pixel
  rgb,      // red, green, blue
  indexed,  // one byte per pixel, an index into the palette
};

struct Image {
  int width = 0;
  int height = 0;
  ImageColor color = ImageColor::rgb;
  // For indexed images: red, green, blue of each entry (1 to 256 entries).
  std::vector<uint8_t> palette;
  // Smooth the image when it is scaled.
  bool interpolate = false;
  // Fills `row` with row `y` (the top row is 0): width bytes, or 3 x width
  // for rgb.
  std::function<void(int y, uint8_t *row)> fill_row;

  // Bytes per pixel in a row.
  int components() const;
};

// The PDF matrix that takes the image's unit square to the page, in points
// with the origin at the bottom left of the page: the image's top row lies
// at (c, d) + (e, f) and its bottom row at (e, f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// A rectangle in points, the origin at the bottom left of the page.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

class Writer {
 public:
  Writer() = default;
  ~Writer();
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  // Makes the temporary file in $TMPDIR (else /tmp). Its name is removed
  // at once: the file lives as long as this writer and no longer, whatever
  // happens to the process.
  bool open();
  // A page of `width` x `height` points on which nothing shows outside
  // `clip`.
  bool begin_page(double width, double height, const Rect &clip);
  // Writes the image to the file and places it on the current page.
  bool add_image(const Image &image, const Matrix &placement);
  bool end_page();
  // The page tree, catalog, cross-reference table and trailer, after the
  // last page.
  bool finish();

  // The file, for reading it back once finished (from offset 0).
  int fd() const { return fd_; }
  // Bytes written so far.
  uint64_t size() const { return offset_ + buffer_.size(); }
  int pages() const { return static_cast<int>(pages_.size()); }
  bool in_page() const { return in_page_; }
  // Why the last call failed. A call out of order changes nothing; after a
  // write error every call fails.
  const std::string &error() const { return error_; }

 private:
  bool fail(const std::string &text);    // the file is unusable from now on
  bool misuse(const std::string &text);  // a call out of order
  int new_object();
  void begin_object(int number);
  void put(const std::string &text);
  void put(const void *data, size_t size);
  bool flush();
  bool write_image_data(const Image &image, uint64_t *length);

  int fd_ = -1;
  bool failed_ = false;
  bool finished_ = false;
  std::string error_;
  std::vector<char> buffer_;
  uint64_t offset_ = 0;                   // of the start of buffer_ in the file
  std::vector<uint64_t> object_offsets_;  // by object number; 0 = not yet written
  std::vector<int> pages_;                // page object numbers
  bool in_page_ = false;
  double page_width_ = 0;
  double page_height_ = 0;
  std::string content_;                           // the current page's contents
  std::vector<std::pair<int, int>> page_images_;  // name number, object number
};

// A number as PDF writes it: at most four decimals, no exponent, whatever
// the locale.
std::string number(double value);

}  // namespace pdf_spool
