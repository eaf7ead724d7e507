/*
 * Looks up DNS-SD services for the tests by running avahi-browse and parsing what it prints.
 * browse takes one snapshot: it cuts each resolved line into fields, decodes the name and splits
 * the TXT field into its items. find_service repeats that snapshot until a name turns up or the
 * time is over, as announcements take a while to spread. test_services_running tells beforehand
 * whether a bus and an Avahi daemon are there at all. Nothing is kept between calls.
 */
#include "tests/support/avahi_browse.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/dnssd/dnssd-check.h"
#include "tests/support/test_util.h"

namespace testutil {

namespace {

// avahi-browse -p writes "\DDD" (decimal) for special bytes and "\c" for
// a literal character.
std::string unescape(const std::string &in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    // "\032" becomes the character with code 32, a space. Digits are tested first, since the next
    // branch would otherwise take just the 0 as a literal; a lone backslash at the end is kept.
    if (in[i] == '\\' && i + 3 < in.size() + 0 && isdigit(static_cast<unsigned char>(in[i + 1])) &&
        isdigit(static_cast<unsigned char>(in[i + 2])) &&
        isdigit(static_cast<unsigned char>(in[i + 3]))) {
      out += static_cast<char>(std::stoi(in.substr(i + 1, 3)));
      i += 3;
    } else if (in[i] == '\\' && i + 1 < in.size()) {
      out += in[++i];
    } else {
      out += in[i];
    }
  }
  return out;
}

// Empty parts are kept, so field positions hold: "a;;b" gives "a", "" and "b".
std::vector<std::string> split(const std::string &line, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = line.find(sep, start)) != std::string::npos; start = at + 1)
    parts.push_back(line.substr(start, at - start));
  parts.push_back(line.substr(start));
  return parts;
}

// "\"a=1\" \"b=2\"" → {"a=1", "b=2"}
std::vector<std::string> parse_txt(const std::string &field) {
  std::vector<std::string> out;
  for (size_t i = 0; i < field.size(); i++) {
    if (field[i] != '"') continue;
    std::string item;
    for (i++; i < field.size() && field[i] != '"'; i++) {
      // Skips the backslash and takes the next character as it is, so an escaped quote does not
      // end the item.
      if (field[i] == '\\' && i + 1 < field.size()) i++;
      item += field[i];
    }
    out.push_back(item);
  }
  return out;
}

}  // namespace

std::vector<BrowsedService> browse(const std::string &type) {
  RunResult r = run({"avahi-browse", "-r", "-p", "-t", "-k", type}, nullptr, 30);
  std::vector<BrowsedService> services;
  size_t start = 0;
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = r.out.substr(start, end - start);
    // Only lines starting with '=' carry a resolved host, address and port.
    if (line.empty() || line[0] != '=') continue;
    auto f = split(line, ';');
    if (f.size() < 10) continue;
    BrowsedService s;
    s.name = unescape(f[3]);
    s.type = f[4];
    s.host = f[6];
    s.address = f[7];
    s.port = atoi(f[8].c_str());
    std::string txt = f[9];
    // A TXT value may contain ';' itself and was then cut by split, so the pieces are joined again
    // before parsing.
    for (size_t i = 10; i < f.size(); i++) txt += ";" + f[i];
    s.txt = parse_txt(txt);
    services.push_back(s);
  }
  return services;
}

bool find_service(const std::string &type, const std::string &name, BrowsedService *found,
                  int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Browses at least once, even with seconds at 0. The deadline is checked between rounds only, so
  // a call can last longer than asked.
  do {
    for (const auto &s : browse(type)) {
      if (s.name == name) {
        if (found) *found = s;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// why must not be null; it is written only when the answer is false.
bool test_services_running(std::string *why) {
  const char *bus = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!bus || !*bus) {
    *why = "DBUS_SYSTEM_BUS_ADDRESS is not set: run the tests with scripts/test, or start "
           "scripts/test-services and export what it prints";
    return false;
  }
  if (dnssd_service_check(nullptr) != DNSSD_SERVICE_OK) {
    *why = std::string("no Avahi daemon on the bus at ") + bus;
    return false;
  }
  return true;
}

}  // namespace testutil
