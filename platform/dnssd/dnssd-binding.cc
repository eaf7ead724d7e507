// Binds the DNS-SD library at run time.  Each function is looked up on its
// first call and the address kept; until the library is loaded, or when it
// lacks a function, the call gives its "unavailable" result.
#include "platform/dnssd/dnssd-binding.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/files/paths.h"

namespace {

std::mutex g_lock;          // guards loading and unloading
void *g_handle = nullptr;   // the loaded library
std::atomic<int> g_generation{0};  // bumped on every load/unload

// One bound function: looked up lazily, forgotten when the library changes.
template <typename Fn>
struct Bound {
  const char *name;
  std::atomic<Fn> fn{nullptr};
  std::atomic<int> generation{-1};

  Fn get() {
    int gen = g_generation.load(std::memory_order_acquire);
    // The acquire load pairs with the release store below: a thread that sees the current
    // generation also sees the address stored before it.
    if (generation.load(std::memory_order_acquire) == gen) return fn.load();
    std::lock_guard<std::mutex> guard(g_lock);
    Fn found = g_handle ? reinterpret_cast<Fn>(dlsym(g_handle, name)) : nullptr;
    fn.store(found);
    // Reads the count again instead of using gen, which may have aged while waiting for the lock.
    // If gen was 0 and a load finished meanwhile, 2 is stored, matching the handle just searched.
    generation.store(g_generation.load(), std::memory_order_release);
    return found;
  }
};

// Each name must be the exact exported symbol and each type its true signature. dlsym checks
// neither: a misspelt name just makes the wrapper give its unavailable result.
Bound<DNSServiceCreateConnectionFn> b_create{"DNSServiceCreateConnection"};
Bound<DNSServiceRegisterFn> b_register{"DNSServiceRegister"};
Bound<DNSServiceRefSockFDFn> b_sockfd{"DNSServiceRefSockFD"};
Bound<DNSServiceProcessResultFn> b_process{"DNSServiceProcessResult"};
Bound<DNSServiceRefDeallocateFn> b_dealloc{"DNSServiceRefDeallocate"};
Bound<TXTRecordCreateFn> b_txt_create{"TXTRecordCreate"};
Bound<TXTRecordSetValueFn> b_txt_set{"TXTRecordSetValue"};
Bound<TXTRecordGetLengthFn> b_txt_len{"TXTRecordGetLength"};
Bound<TXTRecordGetBytesPtrFn> b_txt_bytes{"TXTRecordGetBytesPtr"};
Bound<TXTRecordDeallocateFn> b_txt_dealloc{"TXTRecordDeallocate"};

// The caller holds g_lock; std::mutex is not recursive, so it must not be taken again here. The
// generation rises even when no library was loaded.
void unload_locked() {
  if (g_handle) dlclose(g_handle);
  g_handle = nullptr;
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

int dnssd_binding_load(const char *path) {
  std::lock_guard<std::mutex> guard(g_lock);
  unload_locked();
  if (path) {
    // RTLD_NOW makes a library with unresolved functions fail here, not in a later call, and
    // RTLD_LOCAL keeps its symbols out of the lookups of other libraries. An explicit path has no
    // fallback: if it fails, no library is loaded, as the old one is already gone.
    g_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  } else {
    std::string beside = executable_directory() + kDnssdLibraryName;
    g_handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A name without a slash makes dlopen go through the system's library search path.
    if (!g_handle) g_handle = dlopen(kDnssdLibraryName, RTLD_NOW | RTLD_LOCAL);
  }
  // Together with the step in unload_locked, the first load takes the count from 0 to 2.
  // Bound::get compares only for equality, so the size of the step does not matter.
  g_generation.fetch_add(1, std::memory_order_acq_rel);
  return g_handle != nullptr;
}

void dnssd_binding_unload() {
  std::lock_guard<std::mutex> guard(g_lock);
  unload_locked();
}

int dnssd_binding_loaded() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_handle != nullptr;
}

DNSServiceErrorType dnssd_create_connection(DNSServiceRef *ref) {
  auto fn = b_create.get();
  return fn ? fn(ref) : kDNSServiceErr_Unknown;
}

DNSServiceErrorType dnssd_register(DNSServiceRef *ref, DNSServiceFlags flags, uint32_t if_index,
                                   const char *name, const char *regtype, const char *domain,
                                   const char *host, uint16_t port_be, uint16_t txt_len,
                                   const void *txt, DNSServiceRegisterReply reply,
                                   void *context) {
  // A null fn means the library never saw the request, so the reply callback will not run for it.
  auto fn = b_register.get();
  return fn ? fn(ref, flags, if_index, name, regtype, domain, host, port_be, txt_len, txt, reply,
                 context)
            : kDNSServiceErr_Unknown;
}

int dnssd_ref_sock_fd(DNSServiceRef ref) {
  auto fn = b_sockfd.get();
  return fn ? fn(ref) : -1;
}

DNSServiceErrorType dnssd_process_result(DNSServiceRef ref) {
  auto fn = b_process.get();
  return fn ? fn(ref) : kDNSServiceErr_Unknown;
}

void dnssd_ref_deallocate(DNSServiceRef ref) {
  if (auto fn = b_dealloc.get()) fn(ref);
}

// Without the library the record is left untouched, not zeroed. The other wrappers then do not
// read it either: they report length 0, null bytes or an error.
void txt_record_create(TXTRecordRef *txt, uint16_t len, void *buffer) {
  if (auto fn = b_txt_create.get()) fn(txt, len, buffer);
}

DNSServiceErrorType txt_record_set_value(TXTRecordRef *txt, const char *key, uint8_t size,
                                         const void *value) {
  auto fn = b_txt_set.get();
  return fn ? fn(txt, key, size, value) : kDNSServiceErr_Unknown;
}

uint16_t txt_record_get_length(const TXTRecordRef *txt) {
  auto fn = b_txt_len.get();
  return fn ? fn(txt) : 0;
}

const void *txt_record_get_bytes_ptr(const TXTRecordRef *txt) {
  auto fn = b_txt_bytes.get();
  return fn ? fn(txt) : nullptr;
}

void txt_record_deallocate(TXTRecordRef *txt) {
  if (auto fn = b_txt_dealloc.get()) fn(txt);
}
