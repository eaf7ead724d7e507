// HTTP GET for the updater, over libcurl.
//
// Every request: http or https only (also after a redirect), redirects
// followed (at most 10), https verified against the system's certificates,
// a connect time-out of 2 s and one more try when the connection cannot be
// made, no cache (the answer comes from the server, not from a proxy's
// copy), and a transfer that brings no byte for 60 s (the request's `stall`)
// is cut.  A request that fails says why in one sentence for the user,
// naming the server; libcurl's own text goes to the log only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Where a request ended.
enum class HttpOutcome {
  Complete,      // status 200, the whole body handed over
  BadAddress,    // the address does not parse, or is not http/https
  NoConnection,  // the server cannot be reached
  RequestFailed, // connected, but no answer came (TLS, sending, reading the head)
  HttpStatus,    // answered with a status other than 200 (see status)
  SinkFailed,    // the receiver refused a block (it could not store it)
  TooLarge,      // the body is, or was announced, longer than the request's limit
  Cut,           // the body ended early or broke off
  Cancelled,     // the cancel flag was raised
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::NoConnection;
  long status = 0;      // the HTTP status, when one came
  std::string error;    // what went wrong, for the log
  // What went wrong, in words for the user: one sentence naming the server
  // ("The update server at example.com refused the connection.").
  std::string words;
};

struct HttpRequest {
  std::string address;
  std::string agent;                           // the User-Agent
  size_t block = 10240;                        // largest block handed to `body`
  const std::atomic<bool> *cancel = nullptr;   // raised: the transfer stops
  // A body longer than this is refused (0: none): one announced longer
  // before its first byte, any other once it passes the limit, so no more
  // than `limit` bytes ever reach `body`.
  size_t limit = 0;
  // Seconds without a byte, waiting for the answer or within the body,
  // after which the transfer is cut.
  int stall = 60;
  // Called once, before the first block (also for an empty body), with the
  // length the server announced (-1 when none); false ends the transfer.
  std::function<bool(int64_t length)> begin;
  // Called for each block of the body; false ends the transfer.
  std::function<bool(const char *data, size_t size)> body;
};

HttpResult http_get(const HttpRequest &request);

// A short description of the outcome, for the log.
const char *http_outcome_name(HttpOutcome outcome);

// The server an address names, as the words for the user name it: the host,
// with ":port" when the address gives one ("127.0.0.1:8080",
// "[::1]:631", "example.com"); the address itself when it does not parse.
std::string http_server_name(const std::string &address);
