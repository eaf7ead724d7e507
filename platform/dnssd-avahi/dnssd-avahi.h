// Our DNS-SD client library over Avahi (libhalcyra-dnssd.so).
#pragma once

#include "platform/dnssd.h"

#define DNSSD_EXPORT __attribute__((visibility("default")))
