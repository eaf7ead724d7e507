// Run-time binding of the DNS-SD library.
//
// The library is loaded once at program start; each function is looked up
// by name on its first call.  When the library or a function is missing, a
// call does nothing and gives the "unavailable" result noted below, so the
// program runs (and serves IPP) without announcing any printer.
#pragma once

#include "platform/dnssd/dnssd.h"

// Name of the DNS-SD library looked for beside the program, then on the
// library search path.
inline constexpr const char *kDnssdLibraryName = "libhalcyra-dnssd.so";

// Loads the library from `path`, or when `path` is null from the
// executable's folder and then by name.  Any library loaded before is unloaded first.
// Returns 1 when a library is loaded.
int dnssd_binding_load(const char *path);
void dnssd_binding_unload();
int dnssd_binding_loaded();

DNSServiceErrorType dnssd_create_connection(DNSServiceRef *ref);         // -65537
DNSServiceErrorType dnssd_register(DNSServiceRef *ref, DNSServiceFlags flags, uint32_t if_index,
                                   const char *name, const char *regtype, const char *domain,
                                   const char *host, uint16_t port_be, uint16_t txt_len,
                                   const void *txt, DNSServiceRegisterReply reply,
                                   void *context);                       // -65537
int dnssd_ref_sock_fd(DNSServiceRef ref);                               // -1
DNSServiceErrorType dnssd_process_result(DNSServiceRef ref);            // -65537
void dnssd_ref_deallocate(DNSServiceRef ref);                           // nothing
void txt_record_create(TXTRecordRef *txt, uint16_t len, void *buffer);  // nothing
DNSServiceErrorType txt_record_set_value(TXTRecordRef *txt, const char *key, uint8_t size,
                                         const void *value);            // -65537
uint16_t txt_record_get_length(const TXTRecordRef *txt);                // 0
const void *txt_record_get_bytes_ptr(const TXTRecordRef *txt);          // null
void txt_record_deallocate(TXTRecordRef *txt);                          // nothing
