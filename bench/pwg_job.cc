// One print job from the request until it has ended, for the benchmarks
// that put Halcyra beside a reference printer: Print-Job with the file,
// then Get-Job-Attributes every 10 ms until the job is no longer pending
// or processing.
//
//   pwg_job URI FILE FORMAT NAME
//
// Output, one line: seconds=S job-state=N (9 is completed).  Exit status 0
// when the job completed, 1 otherwise.
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

ipp_t *request(ipp_op_t op, const char *uri) {
  ipp_t *req = ippNewRequest(op);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
  return req;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    fputs("Usage: pwg_job URI FILE FORMAT NAME\n", stderr);
    return 2;
  }
  const char *uri = argv[1];
  char scheme[16], user[64], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), user, sizeof(user), host, sizeof(host),
                      &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    fprintf(stderr, "pwg_job: bad URI %s\n", uri);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  http_t *http = httpConnect2(host, port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  if (!http) {
    fprintf(stderr, "pwg_job: cannot connect to %s:%d\n", host, port);
    return 1;
  }
  ipp_t *req = request(IPP_OP_PRINT_JOB, uri);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, argv[4]);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, argv[3]);
  ipp_t *answer = cupsDoFileRequest(http, req, resource, argv[2]);
  int job = 0;
  if (ipp_attribute_t *id = ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER)) job = ippGetInteger(id, 0);
  if (ippGetStatusCode(answer) > IPP_STATUS_OK_EVENTS_COMPLETE || job == 0) {
    fprintf(stderr, "pwg_job: Print-Job failed: %s\n", cupsLastErrorString());
    ippDelete(answer);
    httpClose(http);
    return 1;
  }
  ippDelete(answer);
  int state = IPP_JSTATE_PENDING;
  while (state < IPP_JSTATE_STOPPED || state == IPP_JSTATE_STOPPED) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    req = request(IPP_OP_GET_JOB_ATTRIBUTES, uri);
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    answer = cupsDoRequest(http, req, resource);
    ipp_attribute_t *attr = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM);
    if (!attr) {
      fprintf(stderr, "pwg_job: Get-Job-Attributes failed: %s\n", cupsLastErrorString());
      ippDelete(answer);
      httpClose(http);
      return 1;
    }
    state = ippGetInteger(attr, 0);
    ippDelete(answer);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("seconds=%.3f job-state=%d\n", seconds, state);
  httpClose(http);
  return state == IPP_JSTATE_COMPLETED ? 0 : 1;
}
