// Measures how fast the server takes documents in: Print-Job over loopback,
// the document streamed from a file, one job per printer at a time.
//
//   ipp_ingest --port N --file F [--jobs K]
//       K concurrent Print-Jobs of F to /ipp/print/bench-1 .. bench-K;
//       prints MB/s over all jobs and the slowest job's time.
//   ipp_ingest --sink PORT DIR
//       a plain HTTP server that writes every POST body to DIR and answers
//       200: the baseline that `curl --data-binary` uploads to.
#include <arpa/inet.h>
#include <cups/ipp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Returns a connected blocking socket on the loopback address, which the caller must close, or -1
// when the connect fails.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Builds only the IPP attributes part of the request. The document is not in the returned bytes;
// send_job puts it straight after them in the same HTTP body.
std::string print_job_message(int port, int printer) {
  std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/bench-" + std::to_string(printer);
  ipp_t *req = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "ingest");
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  std::string out;
  // A lambda without captures converts to the plain function pointer that ippWriteIO takes, so the
  // output string travels through ctx. Returning n tells the library that the whole piece was
  // taken.
  ippWriteIO(&out, [](void *ctx, ipp_uchar_t *b, size_t n) -> ssize_t {
    static_cast<std::string *>(ctx)->append(reinterpret_cast<char *>(b), n);
    return static_cast<ssize_t>(n);
  }, 1, nullptr, req);
  ippDelete(req);
  return out;
}

// One Print-Job; returns false unless the server answered 200 with an IPP
// success status.
bool send_job(int port, int printer, const char *file, off_t size) {
  int fd = connect_to(port);
  int doc = open(file, O_RDONLY);
  if (fd < 0 || doc < 0) return false;
  std::string ipp = print_job_message(port, printer);
  // The length covers the IPP message and the document together: a 200-byte message with a
  // 1,000,000-byte file announces 1,000,200.
  std::string head = "POST /ipp/print/bench-" + std::to_string(printer) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\n"
                     "Content-Length: " + std::to_string(ipp.size() + static_cast<size_t>(size)) +
                     "\r\n\r\n" + ipp;
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the whole process, other jobs included.
  bool ok = send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  off_t offset = 0;
  // One sendfile call may move less than asked, and it advances offset itself, so the loop resumes
  // where the last call stopped. A return of 0, as when the file has become shorter than size,
  // ends the loop as a failure.
  while (ok && offset < size)
    ok = sendfile(fd, doc, &offset, static_cast<size_t>(size - offset)) > 0;
  std::string reply;
  char buf[4096];
  ssize_t n;
  while (ok && (n = recv(fd, buf, sizeof(buf), 0)) > 0) {
    reply.append(buf, static_cast<size_t>(n));
    size_t end = reply.find("\r\n\r\n");
    // Stops without waiting for the server to close, which a kept-alive connection might not do
    // soon. The 4 skips the blank line; the 8 are the IPP version, status and request id.
    if (end != std::string::npos && reply.size() >= end + 4 + 8) break;  // IPP header is in
  }
  close(doc);
  close(fd);
  size_t end = reply.find("\r\n\r\n");
  // The body starts at end + 4 with a two-byte version, so the status is at end + 6 and end + 7.
  // Only 0x0000 passes; 0x0001 counts as failed.
  return ok && reply.compare(0, 15, "HTTP/1.1 200 OK") == 0 && end != std::string::npos &&
         reply.size() >= end + 8 && reply[end + 6] == 0 && reply[end + 7] == 0;  // status 0x0000
}

int run_jobs(int port, const char *file, int jobs) {
  struct stat info;
  if (stat(file, &info) != 0) {
    perror(file);
    return 1;
  }
  std::atomic<int> failed{0};
  // Sized before the threads start, so each thread writes its own element without a lock and
  // nothing is reallocated.
  std::vector<double> seconds(static_cast<size_t>(jobs));
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < jobs; i++) {
    // i is copied because the loop goes on changing it; the other captures are references, valid
    // since the threads are joined before this function returns.
    threads.emplace_back([&, i] {
      auto t0 = std::chrono::steady_clock::now();
      if (!send_job(port, i + 1, file, info.st_size)) failed++;
      seconds[static_cast<size_t>(i)] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  for (auto &t : threads) t.join();
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Four jobs of a 50 MiB file give 200, so 2 seconds in total print as 100 MB/s.
  double mb = static_cast<double>(info.st_size) * jobs / (1024.0 * 1024.0);
  double slowest = 0;
  for (double s : seconds) slowest = std::max(slowest, s);
  printf("jobs=%d size-mb=%.1f seconds=%.3f mb-per-s=%.1f slowest-job-s=%.3f failed=%d\n", jobs,
         static_cast<double>(info.st_size) / (1024.0 * 1024.0), total, mb / total, slowest, failed.load());
  return failed ? 1 : 0;
}

// The baseline: read each POST's body to a file, answer 200.
int run_sink(int port, const char *dir) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 16) != 0) {
    perror("sink");
    return 1;
  }
  // A failed accept uses up a number too, so upload numbers can have gaps.
  for (int n = 0;; n++) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    // The thread is detached and outlives this iteration, so it takes copies; dir points into
    // argv, which lasts as long as the process.
    std::thread([c, n, dir] {
      std::string head;
      char buf[65536];
      ssize_t got;
      while (head.find("\r\n\r\n") == std::string::npos && (got = recv(c, buf, sizeof(buf), 0)) > 0)
        head.append(buf, static_cast<size_t>(got));
      size_t end = head.find("\r\n\r\n");
      size_t at = head.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". The match is case-sensitive, and without the
      // header the body counts as empty.
      long long left = at == std::string::npos ? 0 : atoll(head.c_str() + at + 16);
      std::string path = std::string(dir) + "/upload-" + std::to_string(n);
      int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (end != std::string::npos) {
        // The reads for the head may already have brought part of the body. With end at 150 and
        // 65,536 bytes read, 65,382 are body and are taken off what is left to receive.
        left -= static_cast<long long>(head.size() - end - 4);
        if (write(out, head.data() + end + 4, head.size() - end - 4) < 0) left = 0;
      }
      while (left > 0 && (got = recv(c, buf, sizeof(buf), 0)) > 0) {
        if (write(out, buf, static_cast<size_t>(got)) != got) break;
        left -= got;
      }
      close(out);
      // The file is removed once written, so repeated uploads don't fill the directory. The answer
      // goes out after this, so the client's time includes the writing and the removal.
      unlink(path.c_str());
      const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(c, ok, sizeof(ok) - 1, MSG_NOSIGNAL);
      close(c);
    }).detach();
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && !strcmp(argv[1], "--sink")) return run_sink(atoi(argv[2]), argv[3]);
  int port = 0, jobs = 1;
  const char *file = nullptr;
  // Options are read in pairs; an unknown pair or a last option without a value is skipped
  // silently.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--port")) port = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--file")) file = argv[i + 1];
    else if (!strcmp(argv[i], "--jobs")) jobs = atoi(argv[i + 1]);
  }
  // atoi gives 0 for text that is no number, so such a port or job count ends here too.
  if (!port || !file || jobs < 1) {
    fprintf(stderr, "usage: ipp_ingest --port N --file F [--jobs K] | --sink PORT DIR\n");
    return 2;
  }
  return run_jobs(port, file, jobs);
}
