/*
 * Decides whether a file carries a valid Ed25519 signature under a given key. The signature's size
 * and the key's form are checked before the file is opened; then the file is mapped whole and
 * handed to OpenSSL in one call. Every refusal in the verifying function passes through one lambda
 * that fills *error and logs the reason, so the two agree.
 */
#include "updater/signature.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <memory>

#include "base/publisher-key.h"
#include "diagnostics/diagnostics.h"

namespace {

constexpr size_t kKeySize = 32;

// The key's 32 raw bytes, or "" when the text is not their base64 form.
std::string decode_key(const std::string &base64) {
  // 32 bytes take ten full groups of four characters and an eleventh ending in one "=", 44 in all.
  // The test also bounds what the decoder writes into raw.
  if (base64.size() != 44) return "";
  unsigned char raw[33];
  // A character outside the base64 alphabet gives -1, which fails the length test below.
  int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char *>(base64.data()), 44);
  // 44 characters decode to 33 bytes, the last one the padding's.
  if (n != 33 || base64[43] != '=' || base64[42] == '=') return "";
  return std::string(reinterpret_cast<char *>(raw), kKeySize);
}

// The file's contents, mapped read-only.
class MappedFile {
 public:
  // Ends in one of two states: data_ set, or data_ null with error_ filled. Callers must test
  // data() before using the contents.
  explicit MappedFile(const std::string &path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      error_ = strerror(errno);
      return;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the file tested is the one mapped.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error_ = "not a regular file";
    } else if (st.st_size == 0) {
      // mmap refuses a length of zero. The literal makes data_ non-null, while map_ stays null so
      // that the destructor unmaps nothing.
      data_ = "";  // an empty file maps to nothing, and is signed all the same
    } else {
      size_ = static_cast<size_t>(st.st_size);
      void *map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map == MAP_FAILED) {
        error_ = strerror(errno);
        size_ = 0;
      } else {
        map_ = map;
        data_ = static_cast<const char *>(map);
      }
    }
    // The mapping outlives its descriptor, so this is right on success and failure alike.
    close(fd);
  }
  ~MappedFile() {
    if (map_) munmap(map_, size_);
  }
  // A copy would unmap the same memory a second time.
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  const char *data() const { return data_; }
  size_t size() const { return size_; }
  const std::string &error() const { return error_; }

 private:
  void *map_ = nullptr;
  const char *data_ = nullptr;
  size_t size_ = 0;
  std::string error_;
};

}  // namespace

std::string built_in_publisher_key() { return kPublisherKeyBase64; }

bool publisher_key_usable(const std::string &public_key_base64) { return !decode_key(public_key_base64).empty(); }

bool verify_file_signature(const std::string &path, const std::string &signature,
                           const std::string &public_key_base64, std::string *error) {
  auto fail = [&](const std::string &why) {
    *error = why;
    log_printf(M_ERROR, "The signature of %s is not accepted: %s\n", path.c_str(), why.c_str());
    return false;
  };
  if (signature.size() != kSignatureSize) {
    return fail("the signature has " + std::to_string(signature.size()) + " bytes, not 64");
  }
  std::string key = decode_key(public_key_base64);
  if (key.empty()) return fail("no valid publisher key is built in");
  MappedFile file(path);
  if (!file.data()) return fail("unable to read the file: " + file.error());

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes internally, so the digest argument must be null. OpenSSL offers it only as a
  // one-shot call, which is why the whole file has to be in memory at once.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return fail("the publisher key cannot be used");
  }
  int verified = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                                  signature.size(), reinterpret_cast<const unsigned char *>(file.data()),
                                  file.size());
  // A mismatch gives 0 and other errors may give a negative value; comparing with 1 refuses both.
  if (verified != 1) return fail("the signature does not match the file and the publisher key");
  log_printf(M_INF, "The signature of %s is the publisher's\n", path.c_str());
  return true;
}
