// Print-Jobs one after another on one connection, sent the way CUPS's own
// ipp backend and ipptool send them (libcups: the request head with
// "Expect: 100-continue", the IPP message, the document, then the answer),
// to one or more printers in turn, round after round.  A busy answer
// (0x0507) is sent again at once and counted.
//
//   print_sequence --printer LABEL=ipp://HOST:PORT/PATH [--printer ...]
//                  [--jobs N] [--rounds R] [--pause-ms P]
//
// Every round sends N jobs to each printer in the order given, each
// printer on a connection of its own; rounds are P ms apart (default
// 1000).  Output: one line per round with each printer's time for its N
// jobs and the ratio of each to the last printer's, then per printer the
// minimum, median and maximum round and the median time a job:
//   round=1 halcyra-ms=52.1 reference-ms=40.3 halcyra/reference=1.29
//   halcyra: min-ms=... median-ms=... max-ms=... per-job-ms=... busy-retries=B errors=E
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kDocument[] = "%PDF-1.4\n%%EOF\n";  // 16 bytes

struct printer {
  std::string label, uri, host, resource;
  int port = 0;
  std::vector<double> rounds_ms;
  long busy = 0, errors = 0;
};

struct options {
  std::vector<printer> printers;
  int jobs = 50;
  int rounds = 6;
  int pause_ms = 1000;
};

// One Print-Job; its IPP status, or -1 when no answer came.
int print_job(http_t *http, const printer &p, int sequence) {
  ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, p.uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
  std::string name = "sequence-" + std::to_string(sequence);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  int status = -1;
  if (cupsSendRequest(http, request, p.resource.c_str(), ippLength(request) + sizeof(kDocument) - 1) ==
          HTTP_STATUS_CONTINUE &&
      cupsWriteRequestData(http, kDocument, sizeof(kDocument) - 1) == HTTP_STATUS_CONTINUE) {
    if (ipp_t *response = cupsGetResponse(http, p.resource.c_str())) {
      status = ippGetStatusCode(response);
      ippDelete(response);
    }
  }
  ippDelete(request);
  return status;
}

// N jobs on one new connection; the time they took in ms, or -1.
double run_round(printer *p, int jobs) {
  auto start = std::chrono::steady_clock::now();
  http_t *http = httpConnect2(p->host.c_str(), p->port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000,
                              nullptr);
  if (!http) {
    p->errors++;
    return -1;
  }
  httpSetTimeout(http, 30, nullptr, nullptr);
  for (int i = 0; i < jobs; i++) {
    int status;
    while ((status = print_job(http, *p, i)) == IPP_STATUS_ERROR_BUSY) p->busy++;
    if (status != IPP_STATUS_OK) {
      fprintf(stderr, "print_sequence: %s job %d: %04x %s\n", p->label.c_str(), i, status, cupsLastErrorString());
      p->errors++;
      httpClose(http);
      return -1;
    }
  }
  httpClose(http);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool add_printer(const char *arg, options *opt) {
  const char *equals = strchr(arg, '=');
  if (!equals || equals == arg) return false;
  printer p;
  p.label.assign(arg, static_cast<size_t>(equals - arg));
  p.uri = equals + 1;
  char scheme[32], user[256], host[256], resource[1024];
  if (httpSeparateURI(HTTP_URI_CODING_ALL, p.uri.c_str(), scheme, sizeof(scheme), user, sizeof(user), host,
                      sizeof(host), &p.port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK)
    return false;
  p.host = host;
  p.resource = resource;
  opt->printers.push_back(p);
  return true;
}

bool parse(int argc, char **argv, options *opt) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--printer" && has_value) {
      if (!add_printer(argv[++i], opt)) return false;
    } else if (arg == "--jobs" && has_value) {
      opt->jobs = atoi(argv[++i]);
    } else if (arg == "--rounds" && has_value) {
      opt->rounds = atoi(argv[++i]);
    } else if (arg == "--pause-ms" && has_value) {
      opt->pause_ms = atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return !opt->printers.empty() && opt->jobs > 0 && opt->rounds > 0 && opt->pause_ms >= 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  options opt;
  if (!parse(argc, argv, &opt)) {
    fprintf(stderr,
            "usage: print_sequence --printer LABEL=ipp://HOST:PORT/PATH [--printer ...] [--jobs N]"
            " [--rounds R] [--pause-ms P]\n");
    return 2;
  }
  const printer &reference = opt.printers.back();
  for (int round = 1; round <= opt.rounds; round++) {
    if (round > 1) std::this_thread::sleep_for(std::chrono::milliseconds(opt.pause_ms));
    printf("round=%d", round);
    for (auto &p : opt.printers) {
      double ms = run_round(&p, opt.jobs);
      if (ms >= 0) p.rounds_ms.push_back(ms);
      printf(" %s-ms=%.1f", p.label.c_str(), ms);
    }
    double reference_ms = reference.rounds_ms.size() == static_cast<size_t>(round) ? reference.rounds_ms.back() : 0;
    for (size_t i = 0; i + 1 < opt.printers.size(); i++) {
      const printer &p = opt.printers[i];
      if (reference_ms > 0 && p.rounds_ms.size() == static_cast<size_t>(round))
        printf(" %s/%s=%.2f", p.label.c_str(), reference.label.c_str(), p.rounds_ms.back() / reference_ms);
    }
    printf("\n");
    fflush(stdout);
  }
  int failed = 0;
  for (const auto &p : opt.printers) {
    if (p.rounds_ms.empty()) {
      printf("%s: no round completed, errors=%ld\n", p.label.c_str(), p.errors);
      failed = 1;
      continue;
    }
    auto [lo, hi] = std::minmax_element(p.rounds_ms.begin(), p.rounds_ms.end());
    double mid = median(p.rounds_ms);
    printf("%s: min-ms=%.1f median-ms=%.1f max-ms=%.1f per-job-ms=%.2f busy-retries=%ld errors=%ld\n",
           p.label.c_str(), *lo, mid, *hi, mid / opt.jobs, p.busy, p.errors);
    if (p.errors) failed = 1;
  }
  return failed;
}
