// The DNS-SD client interface: types and the ten functions that the print
// server uses to announce its printers.  The functions are provided by a
// shared library (ours is libhalcyra-dnssd.so, over Avahi) that the server
// binds at run time; see dnssd-binding.h.
#pragma once

#include <cstdint>

extern "C" {

typedef struct _DNSServiceRef_t *DNSServiceRef;
typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;

// Opaque TXT record builder, 16 bytes, owned by the caller.
typedef union _TXTRecordRef_t {
  char PrivateData[16];
  char *ForceNaturalAlignment;
} TXTRecordRef;

typedef void (*DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                        DNSServiceErrorType errorCode, const char *name,
                                        const char *regtype, const char *domain, void *context);

enum {
  kDNSServiceFlagsAdd = 0x2,
  kDNSServiceFlagsShareConnection = 0x4000,
};

enum {
  kDNSServiceErr_NoError = 0,
  kDNSServiceErr_Unknown = -65537,
  kDNSServiceErr_NoSuchName = -65538,
  kDNSServiceErr_NoMemory = -65539,
  kDNSServiceErr_BadParam = -65540,
  kDNSServiceErr_BadReference = -65541,
  kDNSServiceErr_BadState = -65542,
  kDNSServiceErr_BadFlags = -65543,
  kDNSServiceErr_Unsupported = -65544,
  kDNSServiceErr_NotInitialized = -65545,
  kDNSServiceErr_AlreadyRegistered = -65547,
  kDNSServiceErr_NameConflict = -65548,
  kDNSServiceErr_Invalid = -65549,
  kDNSServiceErr_Incompatible = -65551,
  kDNSServiceErr_BadInterfaceIndex = -65552,
  kDNSServiceErr_Refused = -65553,
  kDNSServiceErr_ServiceNotRunning = -65563,
};

// Signatures of the ten functions, as the library exports them.
typedef DNSServiceErrorType (*DNSServiceCreateConnectionFn)(DNSServiceRef *sdRef);
typedef DNSServiceErrorType (*DNSServiceRegisterFn)(
    DNSServiceRef *sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char *name,
    const char *regtype, const char *domain, const char *host, uint16_t port /* network order */,
    uint16_t txtLen, const void *txtRecord, DNSServiceRegisterReply callBack, void *context);
typedef int (*DNSServiceRefSockFDFn)(DNSServiceRef sdRef);
typedef DNSServiceErrorType (*DNSServiceProcessResultFn)(DNSServiceRef sdRef);
typedef void (*DNSServiceRefDeallocateFn)(DNSServiceRef sdRef);
typedef void (*TXTRecordCreateFn)(TXTRecordRef *txtRecord, uint16_t bufferLen, void *buffer);
typedef DNSServiceErrorType (*TXTRecordSetValueFn)(TXTRecordRef *txtRecord, const char *key,
                                                   uint8_t valueSize, const void *value);
typedef uint16_t (*TXTRecordGetLengthFn)(const TXTRecordRef *txtRecord);
typedef const void *(*TXTRecordGetBytesPtrFn)(const TXTRecordRef *txtRecord);
typedef void (*TXTRecordDeallocateFn)(TXTRecordRef *txtRecord);

}  // extern "C"
