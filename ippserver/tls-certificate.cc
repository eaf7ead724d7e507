// The server's own certificate: self-signed, for this computer's names and
// addresses, kept in a folder as server.crt and server.key, and made again
// when it no longer names the computer or is about to expire.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "ippserver/ippserver-private.h"
#include "platform/files/paths.h"

namespace {

// A certificate is replaced once 30 days or fewer remain, so one of 365 days serves for about 335.
constexpr long kLifetimeDays = 365;
constexpr long kRenewBeforeDays = 30;

// These deleters let the early returns below free OpenSSL objects without a cleanup path of their
// own.
struct x509_free { void operator()(X509 *x) const { X509_free(x); } };
struct pkey_free { void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); } };
struct ctx_free { void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); } };
using x509_ptr = std::unique_ptr<X509, x509_free>;
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

void log_openssl(const char *what) {
  // Takes the oldest queued error, usually the root cause, and then empties the queue so that a
  // later failure does not report this one. With an empty queue the text stays "unknown error".
  unsigned long error = ERR_get_error();
  char text[256] = "unknown error";
  if (error) ERR_error_string_n(error, text, sizeof(text));
  ERR_clear_error();
  log_printf(M_ERROR, "%s: %s\n", what, text);
}

// DNS names compare without regard to case, so names are lowered both when written and when
// checked. The cast matters: tolower is undefined for negative char values.
std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The addresses the certificate names: loopback and every interface's.
std::set<std::string> own_addresses() {
  // A set, because the loopback interface usually reports these same addresses again below.
  std::set<std::string> addresses = {"127.0.0.1", "::1"};
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    log_printf(M_ERROR, "The computer's addresses cannot be read for the certificate: %s\n", strerror(errno));
    // Without the interface list the certificate can still be made, with the loopback addresses
    // alone.
    return addresses;
  }
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    // An interface may have no address at all, and one that is down cannot be reached.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = "";
    // Link-local IPv6 addresses are left out: they need an interface scope, which a certificate's
    // address entry cannot carry.
    if (i->ifa_addr->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof(text));
    else if (i->ifa_addr->sa_family == AF_INET6 &&
             !IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr))
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, text, sizeof(text));
    // Still empty for other address families and for a failed conversion.
    if (*text) addresses.insert(text);
  }
  freeifaddrs(list);
  return addresses;
}

// "DNS:a,DNS:b,IP:c" for the subjectAltName extension.
std::string alt_names(const std::string &host) {
  std::set<std::string> names = {lower(host) + ".local", lower(host), "localhost"};
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "DNS:" : ",DNS:") + name;
  for (const std::string &address : own_addresses()) text += ",IP:" + address;
  return text;
}

// Looks for the ".local" name alone. Addresses are not compared, so a new address by itself does
// not lead to a new certificate.
bool names_host(X509 *cert, const std::string &host) {
  std::string wanted = lower(host) + ".local";
  // Returns a decoded copy that must be freed, or null when the extension is absent; the loop then
  // does not run and the free does nothing.
  auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  bool found = false;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !found; i++) {
    const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING *dns = name->d.dNSName;
    // Built from pointer and length, because an ASN.1 string may contain a zero byte; such a name
    // then fails the comparison instead of matching by its first part.
    std::string text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(dns)),
                     static_cast<size_t>(ASN1_STRING_length(dns)));
    found = lower(text) == wanted;
  }
  GENERAL_NAMES_free(names);
  return found;
}

x509_ptr read_certificate(const std::string &path) {
  BIO *bio = BIO_new_file(path.c_str(), "r");
  if (!bio) {
    // A missing file is normal on the first run. Clearing the queue keeps it out of a later
    // log_openssl message.
    ERR_clear_error();
    return nullptr;
  }
  x509_ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ERR_clear_error();
  return cert;
}

pkey_ptr read_key(const std::string &path) {
  BIO *bio = BIO_new_file(path.c_str(), "r");
  if (!bio) {
    ERR_clear_error();
    return nullptr;
  }
  pkey_ptr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ERR_clear_error();
  return key;
}

// Why the kept certificate will not do; null when it will.
const char *unusable_reason(const std::string &cert_path, const std::string &key_path,
                            const std::string &host, time_t now) {
  x509_ptr cert = read_certificate(cert_path);
  if (!cert) return "there is none, or it cannot be read";
  pkey_ptr key = read_key(key_path);
  // A mismatch also arises when an earlier run replaced the key but failed to replace the
  // certificate; this check makes the next run renew both.
  if (!key || X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return "its key is missing or does not match";
  }
  // 30 * 24 * 3600 is 2,592,000 seconds: an end date at or before that point counts as expiring.
  time_t renew_at = now + kRenewBeforeDays * 24 * 3600;
  // X509_cmp_time returns 0 for a date it cannot read, so <= 0 treats an unreadable end date as
  // expired too.
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &renew_at) <= 0) return "it expires within 30 days";
  // Happens when the clock has been set back to before the certificate was made.
  if (X509_cmp_time(X509_get0_notBefore(cert.get()), &now) > 0) return "it is not valid yet";
  if (!names_host(cert.get(), host)) return "it does not name this computer";
  return nullptr;
}

pkey_ptr make_key() {
  std::unique_ptr<EVP_PKEY_CTX, ctx_free> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  // Must start as null: EVP_PKEY_keygen then allocates the key, and the returned pointer takes
  // ownership of it.
  EVP_PKEY *key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
    log_openssl("The certificate's key cannot be made");
    return nullptr;
  }
  return pkey_ptr(key);
}

bool add_extension(X509 *cert, int nid, const std::string &value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is given as both issuer and subject because it signs itself. The subject is
  // also where "hash" finds the public key, so the key must be set before that extension is added.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added; -1
  // appends it at the end.
  bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Random bytes for a serial number: positive and never zero.
bool random_serial(unsigned char *buf, size_t n) {
  if (RAND_bytes(buf, static_cast<int>(n)) != 1) return false;
  // Clearing the top bit keeps the number positive and setting the lowest keeps this byte from
  // being zero: 0x80 becomes 0x01, 0xFE becomes 0x7F. `n` must be at least 1.
  buf[0] = static_cast<unsigned char>((buf[0] & 0x7f) | 0x01);
  return true;
}

x509_ptr make_certificate(EVP_PKEY *key, const std::string &host, time_t now) {
  x509_ptr cert(X509_new());
  const std::string common_name = lower(host) + ".local";
  // Both pointers lead into the certificate and are filled in place, so they are not freed
  // separately.
  ASN1_INTEGER *serial = cert ? X509_get_serialNumber(cert.get()) : nullptr;
  X509_NAME *name = cert ? X509_get_subject_name(cert.get()) : nullptr;
  // A random serial, so that a browser that saw an earlier certificate
  // does not take the new one for the same.
  unsigned char random[8];
  BIGNUM *number = nullptr;
  // The chain stops at the first failure, and its order matters. Version 2 means X.509 v3, which
  // extensions require. The start lies an hour back, for clients whose clock is slow. The issuer
  // is copied from the subject once its entries are in, the public key precedes the key identifier
  // made from it, and the signature comes last because it covers all the rest.
  bool ok = cert && X509_set_version(cert.get(), 2) == 1 && random_serial(random, sizeof(random)) &&
            (number = BN_bin2bn(random, sizeof(random), nullptr)) && BN_to_ASN1_INTEGER(number, serial) &&
            X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -3600, &now) &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), kLifetimeDays, 0, &now) &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>("Halcyra"), -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(common_name.c_str()), -1, -1,
                                       0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
            add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
            add_extension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
            add_extension(cert.get(), NID_ext_key_usage, "serverAuth") &&
            add_extension(cert.get(), NID_subject_key_identifier, "hash") &&
            add_extension(cert.get(), NID_subject_alt_name, alt_names(host)) &&
            X509_sign(cert.get(), key, EVP_sha256()) > 0;
  // The serial was copied into the certificate, so the number is freed on both outcomes; null is
  // accepted if the chain stopped before it was made.
  BN_free(number);
  if (!ok) {
    log_openssl("The certificate cannot be made");
    return nullptr;
  }
  return cert;
}

// Writes `write` into a new file beside `path` (created with `mode`), then
// renames it over `path`.
template <typename Write>
bool replace_file(const std::string &path, mode_t mode, Write write) {
  const std::string temp = path + ".new";
  // A file left by an interrupted run would make the exclusive create below fail.
  unlink(temp.c_str());
  // O_EXCL ensures the file is new, so `mode` applies from the start: the private key is never
  // readable by others, even while it is being written.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    log_printf(M_ERROR, "Unable to create %s: %s\n", temp.c_str(), strerror(errno));
    return false;
  }
  // With BIO_CLOSE, freeing the BIO closes the descriptor. If no BIO could be made, the descriptor
  // is closed directly instead.
  BIO *bio = BIO_new_fd(fd, BIO_CLOSE);
  bool ok = bio && write(bio) && BIO_flush(bio) == 1;
  if (bio) BIO_free(bio);
  else close(fd);
  if (!ok) {
    log_openssl(("Unable to write " + temp).c_str());
    unlink(temp.c_str());
    return false;
  }
  // Both names are in the same folder, so the rename is atomic: a reader opens either the complete
  // old file or the complete new one.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    log_printf(M_ERROR, "Unable to replace %s: %s\n", path.c_str(), strerror(errno));
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Returns true when a usable pair is in `dir`, kept or newly made. The same `now` serves the
// checks and the new dates, so both agree on the time.
bool tls_certificate_ensure(const std::string &dir, const std::string &host, time_t now) {
  const std::string cert_path = dir + "/server.crt", key_path = dir + "/server.key";
  const char *why = unusable_reason(cert_path, key_path, host, now);
  if (!why) return true;
  log_printf(M_INF, "A new certificate is made for %s.local: %s\n", host.c_str(), why);
  if (!make_directories(dir + "/")) {
    log_printf(M_ERROR, "Unable to create the certificate folder %s\n", dir.c_str());
    return false;
  }
  pkey_ptr key = make_key();
  x509_ptr cert = key ? make_certificate(key.get(), host, now) : nullptr;
  // Nothing has been written yet, so a failure up to here leaves the old files as they were.
  if (!cert) return false;
  // The key is written first, unencrypted since no cipher is given, and readable by its owner
  // alone. If the certificate then cannot be written, false is returned and the next call finds
  // the mismatch.
  if (!replace_file(key_path, 0600, [&](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
      }))
    return false;
  // The certificate holds nothing secret, so others may read it.
  return replace_file(cert_path, 0644, [&](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()) == 1; });
}
