// A load client: C connections, each on its own thread, send
// Get-Printer-Attributes back to back over one kept-alive HTTP connection
// for S seconds; then the throughput and latency figures are printed.
//
//   ipp_load --port N [--connections C] [--seconds S]
//            [--attrs all|printer-state] [--resource /ipp/print/bench-1]
//            [--client bulk|cups] [--timeout T]
//
// --client cups sends each request with cupsDoRequest.  That function
// parses the response straight off the socket, a receive call for every
// one- or two-byte field, so for a large response (about 60 KB for "all")
// the client, not the server, is what gets measured.  --client bulk (the
// default) sends the same request through the same connection functions
// but reads the response body in large pieces and parses it from memory.
//
// Output, one line:
//   client=bulk attrs=all connections=4 seconds=5.00 requests=N req/s=R
//   p50-ms=A p99-ms=B max-ms=M errors=E reconnects=X response-bytes=Y
// A request counts as an error when no whole response arrives within T
// seconds (default 5) or its status is not a success; after such a failure
// the connection is opened anew.
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct options {
  int port = 0;
  int connections = 1;
  double seconds = 5;
  std::string attrs = "all";
  std::string resource = "/ipp/print/bench-1";
  bool bulk = true;
  double timeout = 5;
};

struct worker_result {
  std::vector<float> latencies_ms;
  long errors = 0;
  long reconnects = 0;
  size_t response_bytes = 0;  // of the last good response
};

http_t *open_connection(const options &opt) {
  http_t *http = httpConnect2("127.0.0.1", opt.port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                              static_cast<int>(opt.timeout * 1000), nullptr);
  // Without a callback a wait that runs out fails the read or write.
  if (http) httpSetTimeout(http, opt.timeout, nullptr, nullptr);
  return http;
}

ipp_t *build_request(const options &opt, const std::string &printer_uri) {
  ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printer_uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "bench");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               opt.attrs.c_str());
  return request;
}

struct memory_reader {
  const ipp_uchar_t *data;
  size_t left;
};

ssize_t read_memory(void *context, ipp_uchar_t *buffer, size_t bytes) {
  auto *reader = static_cast<memory_reader *>(context);
  size_t n = std::min(bytes, reader->left);
  std::copy_n(reader->data, n, buffer);
  reader->data += n;
  reader->left -= n;
  return static_cast<ssize_t>(n);
}

// One request and its response on a kept-alive connection; reconnects once
// when the server has closed the connection in between.  Null on failure.
ipp_t *do_request_bulk(http_t *http, ipp_t *request, const char *resource,
                       std::vector<ipp_uchar_t> *body) {
  bool sent = false;
  for (int attempt = 0; attempt < 2 && !sent; attempt++) {
    if (attempt > 0 && httpReconnect2(http, 10000, nullptr) != 0) break;
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http, ippLength(request));
    if (httpPost(http, resource) != 0) continue;
    ipp_state_t state;
    while ((state = ippWrite(http, request)) != IPP_STATE_DATA && state != IPP_STATE_ERROR) {
    }
    sent = state == IPP_STATE_DATA && httpFlushWrite(http) >= 0;
  }
  ippDelete(request);
  if (!sent) return nullptr;

  http_status_t status;
  while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
  }
  if (status != HTTP_STATUS_OK) {
    httpFlush(http);
    return nullptr;
  }
  // A body shorter than announced is a failure even when what came parses.
  off_t announced = httpGetLength2(http);
  body->clear();
  ipp_uchar_t buffer[65536];
  ssize_t n;
  while ((n = httpRead2(http, reinterpret_cast<char *>(buffer), sizeof(buffer))) > 0)
    body->insert(body->end(), buffer, buffer + n);
  if (n < 0 || (announced >= 0 && static_cast<off_t>(body->size()) != announced)) return nullptr;

  memory_reader reader{body->data(), body->size()};
  ipp_t *response = ippNew();
  if (ippReadIO(&reader, read_memory, 1, nullptr, response) != IPP_STATE_DATA ||
      reader.left != 0) {
    ippDelete(response);
    return nullptr;
  }
  return response;
}

void run_worker(const options &opt, clock_type::time_point end, std::atomic<bool> *start,
                worker_result *result) {
  std::string printer_uri = "ipp://127.0.0.1:" + std::to_string(opt.port) + opt.resource;
  http_t *http = open_connection(opt);
  start->wait(false);
  result->latencies_ms.reserve(1 << 16);
  std::vector<ipp_uchar_t> body;

  while (clock_type::now() < end) {
    if (!http) {
      result->errors++;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      http = open_connection(opt);
      result->reconnects++;
      continue;
    }
    ipp_t *request = build_request(opt, printer_uri);
    auto t0 = clock_type::now();
    // Both free the request.
    ipp_t *response = opt.bulk ? do_request_bulk(http, request, opt.resource.c_str(), &body)
                               : cupsDoRequest(http, request, opt.resource.c_str());
    auto t1 = clock_type::now();
    bool ok = response && ippGetStatusCode(response) < IPP_STATUS_REDIRECTION_OTHER_SITE;
    if (ok) {
      result->latencies_ms.push_back(
          std::chrono::duration<float, std::milli>(t1 - t0).count());
      result->response_bytes = ippLength(response);
    } else {
      result->errors++;
      httpClose(http);
      http = open_connection(opt);
      result->reconnects++;
    }
    ippDelete(response);
  }
  httpClose(http);
}

float percentile(const std::vector<float> &sorted, double p) {
  if (sorted.empty()) return 0;
  size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

void usage() {
  fprintf(stderr,
          "usage: ipp_load --port N [--connections C] [--seconds S] "
          "[--attrs all|printer-state] [--resource /ipp/print/bench-1] "
          "[--client bulk|cups] [--timeout T]\n");
}

}  // namespace

int main(int argc, char **argv) {
  options opt;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char *value = argv[++i];
    if (arg == "--port") {
      opt.port = atoi(value);
    } else if (arg == "--connections") {
      opt.connections = atoi(value);
    } else if (arg == "--seconds") {
      opt.seconds = atof(value);
    } else if (arg == "--attrs") {
      opt.attrs = value;
    } else if (arg == "--resource") {
      opt.resource = value;
    } else if (arg == "--timeout") {
      opt.timeout = atof(value);
    } else if (arg == "--client" && (!strcmp(value, "bulk") || !strcmp(value, "cups"))) {
      opt.bulk = !strcmp(value, "bulk");
    } else {
      usage();
      return 2;
    }
  }
  if (opt.port <= 0 || opt.port > 65535 || opt.connections < 1 || opt.seconds <= 0 ||
      opt.timeout <= 0 || opt.resource.empty() || opt.resource[0] != '/') {
    usage();
    return 2;
  }

  std::vector<worker_result> results(static_cast<size_t>(opt.connections));
  std::vector<std::thread> threads;
  std::atomic<bool> start{false};
  auto duration = std::chrono::duration_cast<clock_type::duration>(
      std::chrono::duration<double>(opt.seconds));
  // Every connection is opened before the clock starts.
  auto begin = clock_type::now() + std::chrono::milliseconds(200);
  auto end = begin + duration;
  for (auto &r : results) threads.emplace_back(run_worker, std::cref(opt), end, &start, &r);
  std::this_thread::sleep_until(begin);
  start = true;
  start.notify_all();
  for (auto &t : threads) t.join();
  double elapsed = std::chrono::duration<double>(clock_type::now() - begin).count();

  std::vector<float> all;
  long errors = 0, reconnects = 0;
  size_t response_bytes = 0;
  for (const auto &r : results) {
    all.insert(all.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    errors += r.errors;
    reconnects += r.reconnects;
    response_bytes = std::max(response_bytes, r.response_bytes);
  }
  std::sort(all.begin(), all.end());
  printf("client=%s attrs=%s connections=%d seconds=%.2f requests=%zu req/s=%.0f p50-ms=%.3f "
         "p99-ms=%.3f max-ms=%.3f errors=%ld reconnects=%ld response-bytes=%zu\n",
         opt.bulk ? "bulk" : "cups", opt.attrs.c_str(), opt.connections, elapsed, all.size(),
         static_cast<double>(all.size()) / elapsed, static_cast<double>(percentile(all, 0.50)),
         static_cast<double>(percentile(all, 0.99)),
         static_cast<double>(all.empty() ? 0 : all.back()), errors, reconnects, response_bytes);
  return errors ? 1 : 0;
}
