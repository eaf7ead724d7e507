// One figure of encrypted IPP: a new connection, its TLS handshake and a
// full Get-Printer-Attributes ("all") over it, repeated.
//
//   tls_gpa --uri ipps://127.0.0.1:PORT/RESOURCE [--count N] [--label TEXT]
//
// libcups is the client (as a phone's or CUPS's own would be); it does not
// check the server's self-signed certificate.  Prints one line:
//   "<label> handshake+gpa ms: median M mean A min L max H (N runs, B bytes)"
// and exits 1 when a request fails.
#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The time of one connection, handshake and request; < 0 when it failed.
double one_run(const char *host, int port, const char *resource, const char *uri, size_t *bytes) {
  auto start = std::chrono::steady_clock::now();
  http_t *http = httpConnect2(host, port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_ALWAYS, 1, 30000, nullptr);
  if (!http) return -1;
  ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
  ipp_t *response = cupsDoRequest(http, request, resource);
  auto end = std::chrono::steady_clock::now();
  bool ok = response && ippGetStatusCode(response) < IPP_STATUS_REDIRECTION_OTHER_SITE;
  if (response) *bytes = ippLength(response);
  ippDelete(response);
  httpClose(http);
  return ok ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string uri, label = "server";
  int count = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--uri") uri = argv[i + 1];
    else if (arg == "--count") count = atoi(argv[i + 1]);
    else if (arg == "--label") label = argv[i + 1];
  }
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (uri.empty() || count < 1 ||
      httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), user, sizeof(user), host,
                      sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    fprintf(stderr, "usage: tls_gpa --uri ipps://HOST:PORT/RESOURCE [--count N] [--label TEXT]\n");
    return 2;
  }
  size_t bytes = 0;
  one_run(host, port, resource, uri.c_str(), &bytes);  // warm-up: the server's first connection
  std::vector<double> times;
  for (int i = 0; i < count; i++) {
    double ms = one_run(host, port, resource, uri.c_str(), &bytes);
    if (ms < 0) {
      fprintf(stderr, "%s: request %d failed: %s\n", label.c_str(), i + 1, cupsLastErrorString());
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
  printf("%s handshake+gpa ms: median %.2f mean %.2f min %.2f max %.2f (%d runs, %zu bytes)\n", label.c_str(),
         times[times.size() / 2], mean, times.front(), times.back(), count, bytes);
  return 0;
}
