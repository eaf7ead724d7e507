// Print-URI's address policy: which addresses a document may be fetched
// from.  Never from this computer itself (loopback, and every address its
// interfaces have at the moment of the request), nor from link-local or
// unspecified addresses; an IPv6 address that carries an IPv4 one is
// judged by the IPv4 address it carries.
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

enum class address_kind { allowed, loopback, refused };

uint32_t ipv4_of(const uint8_t *bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

address_kind classify_ipv4(uint32_t host_order, const local_addresses &own) {
  uint8_t first = static_cast<uint8_t>(host_order >> 24);
  if (first == 127) return address_kind::loopback;
  if (first == 0) return address_kind::refused;                    // 0.0.0.0/8: "this host"
  if ((host_order >> 16) == 0xA9FE) return address_kind::refused;  // 169.254.0.0/16: link-local
  if (std::find(own.ipv4.begin(), own.ipv4.end(), host_order) != own.ipv4.end()) return address_kind::refused;
  return address_kind::allowed;
}

// The IPv4 address an IPv6 one stands for: IPv4-mapped (::ffff:a.b.c.d),
// IPv4-compatible (::a.b.c.d) and NAT64's well-known prefix
// (64:ff9b::a.b.c.d).
bool embedded_ipv4(const in6_addr &a, uint32_t *v4) {
  static const uint8_t nat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  static const uint8_t zero[12] = {};
  if (!IN6_IS_ADDR_V4MAPPED(&a) && memcmp(a.s6_addr, zero, 12) != 0 && memcmp(a.s6_addr, nat64, 12) != 0)
    return false;
  *v4 = ipv4_of(a.s6_addr + 12);
  return true;
}

address_kind classify(const http_addr_t *addr, const local_addresses &own) {
  int family = httpAddrFamily(const_cast<http_addr_t *>(addr));
  if (family == AF_INET) return classify_ipv4(ntohl(addr->ipv4.sin_addr.s_addr), own);
  if (family != AF_INET6) return address_kind::refused;  // local sockets and others
  const in6_addr &a = addr->ipv6.sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&a)) return address_kind::loopback;
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return address_kind::refused;
  uint32_t v4 = 0;
  // Loopback in another form is not the loopback tests may use.
  if (embedded_ipv4(a, &v4))
    return classify_ipv4(v4, own) == address_kind::allowed ? address_kind::allowed : address_kind::refused;
  for (const in6_addr &mine : own.ipv6)
    if (IN6_ARE_ADDR_EQUAL(&mine, &a)) return address_kind::refused;
  return address_kind::allowed;
}

}  // namespace

bool local_addresses_read(local_addresses *own) {
  *own = local_addresses();
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    log_printf(M_ERROR, "Unable to read this computer's network addresses: %s\n", strerror(errno));
    return false;
  }
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      own->ipv4.push_back(ntohl(reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      own->ipv6.push_back(reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr);
    }
  }
  freeifaddrs(list);
  return true;
}

bool fetch_address_allowed(const http_addr_t *addr, const local_addresses &own, int loopback_port) {
  switch (classify(addr, own)) {
    case address_kind::allowed: return true;
    case address_kind::loopback:
      return loopback_port > 0 && httpAddrPort(const_cast<http_addr_t *>(addr)) == loopback_port;
    case address_kind::refused: return false;
  }
  return false;
}
