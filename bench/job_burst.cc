// A burst of tiny Print-Jobs: C connections, each on its own thread, send
// one-page PDFs of a few bytes back to back until N jobs are accepted in
// all.  Connection i sends to printer i modulo the number of printers; a
// printer takes one job at a time, so a "busy" answer (0x0507) is sent
// again at once and counted.
//
//   job_burst --port N --resource /ipp/print/a [--resource ...] [--jobs N]
//             [--connections C] [--new-connection-per-job]
//
// Jobs are named "burst-<connection>-<sequence>" (sequence from 000001
// per connection), so the order a printer carried them out in can be
// checked afterwards.
//
// Output, one line (ms-per-job: the time a job took on its connection,
// busy retries included, that is seconds x connections / jobs):
//   jobs=N seconds=S jobs-per-s=R ms-per-job=T busy-retries=B errors=E
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kDocument[] = "%PDF-1.4\n%%EOF\n";

struct options {
  int port = 0;
  std::vector<std::string> resources;
  long jobs = 10000;
  int connections = 4;
  bool new_connection = false;
};

std::atomic<long> g_next{0};
std::atomic<long> g_busy{0};
std::atomic<long> g_errors{0};

http_t *open_connection(int port) {
  http_t *http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (http) httpSetTimeout(http, 30, nullptr, nullptr);
  return http;
}

// One Print-Job; its IPP status, or -1 when no answer came.
int print_job(http_t *http, const options &opt, const std::string &resource, const std::string &name) {
  std::string uri = "ipp://127.0.0.1:" + std::to_string(opt.port) + resource;
  ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  int status = -1;
  if (cupsSendRequest(http, request, resource.c_str(), ippLength(request) + sizeof(kDocument) - 1) ==
          HTTP_STATUS_CONTINUE &&
      cupsWriteRequestData(http, kDocument, sizeof(kDocument) - 1) == HTTP_STATUS_CONTINUE) {
    if (ipp_t *response = cupsGetResponse(http, resource.c_str())) {
      status = ippGetStatusCode(response);
      ippDelete(response);
    }
  }
  ippDelete(request);
  return status;
}

void run_connection(const options &opt, int index) {
  const std::string &resource = opt.resources[static_cast<size_t>(index) % opt.resources.size()];
  http_t *http = nullptr;
  long sequence = 0;
  while (g_next.fetch_add(1) < opt.jobs) {
    char name[64];
    snprintf(name, sizeof(name), "burst-%d-%06ld", index, ++sequence);
    for (int attempt = 0;; attempt++) {
      if (!http && !(http = open_connection(opt.port))) {
        g_errors++;
        break;
      }
      int status = print_job(http, opt, resource, name);
      if (status < 0) fprintf(stderr, "job_burst: %s: %s\n", name, cupsLastErrorString());
      if (opt.new_connection || status < 0) {
        httpClose(http);
        http = nullptr;
      }
      if (status == IPP_STATUS_ERROR_BUSY && attempt < 100000) {
        g_busy++;
        continue;
      }
      if (status != IPP_STATUS_OK) {
        g_errors++;
        fprintf(stderr, "job_burst: %s answered %04x\n", name, status);
      }
      break;
    }
  }
  if (http) httpClose(http);
}

bool parse(int argc, char **argv, options *opt) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) opt->port = atoi(argv[++i]);
    else if (arg == "--resource" && has_value) opt->resources.push_back(argv[++i]);
    else if (arg == "--jobs" && has_value) opt->jobs = atol(argv[++i]);
    else if (arg == "--connections" && has_value) opt->connections = atoi(argv[++i]);
    else if (arg == "--new-connection-per-job") opt->new_connection = true;
    else return false;
  }
  return opt->port > 0 && !opt->resources.empty() && opt->jobs > 0 && opt->connections > 0;
}

}  // namespace

int main(int argc, char **argv) {
  options opt;
  if (!parse(argc, argv, &opt)) {
    fprintf(stderr,
            "usage: job_burst --port N --resource PATH [--resource PATH ...] [--jobs N] [--connections C]"
            " [--new-connection-per-job]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < opt.connections; i++) threads.emplace_back(run_connection, std::cref(opt), i);
  for (auto &thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("jobs=%ld seconds=%.2f jobs-per-s=%.0f ms-per-job=%.2f busy-retries=%ld errors=%ld\n", opt.jobs, seconds,
         static_cast<double>(opt.jobs) / seconds, seconds * 1000 * opt.connections / static_cast<double>(opt.jobs),
         g_busy.load(), g_errors.load());
  return g_errors ? 1 : 0;
}
