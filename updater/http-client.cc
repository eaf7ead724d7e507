#include "updater/http-client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "diagnostics/diagnostics.h"

namespace {

constexpr long kConnectTimeoutMs = 2000;
constexpr int kConnectTries = 2;  // the first and one retry
constexpr long kStallSeconds = 60;

struct Transfer {
  const HttpRequest *request;
  CURL *curl;
  bool begun = false;
  bool sink_failed = false;
  bool status_failed = false;
  bool too_large = false;
  long status = 0;
  size_t received = 0;
};

// Called once the head has come and before the body's first byte.
bool begin_body(Transfer *t) {
  t->begun = true;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  if (t->status != 200) {
    t->status_failed = true;
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (t->request->limit && length > static_cast<curl_off_t>(t->request->limit)) {
    t->too_large = true;
    return false;
  }
  if (t->request->begin && !t->request->begin(length)) {
    t->sink_failed = true;
    return false;
  }
  return true;
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  size_t bytes = size * count;
  if (!t->begun && !begin_body(t)) return CURL_WRITEFUNC_ERROR;
  t->received += bytes;
  if (t->request->limit && t->received > t->request->limit) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->request->body && !t->request->body(data, bytes)) {
    t->sink_failed = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto *t = static_cast<Transfer *>(user);
  return t->request->cancel && t->request->cancel->load() ? 1 : 0;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool connection_failed(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
         code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_OPERATION_TIMEDOUT;
}

// Whether the last try got as far as a connection (a time-out after it is
// a request that went unanswered, not a server out of reach).
bool connected(CURL *curl) {
  curl_off_t connect_time = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_time);
  return connect_time > 0;
}

HttpResult perform(const HttpRequest &request, CURL *curl, Transfer *t, curl_slist *headers) {
  curl_easy_setopt(curl, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(request.block));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t);
  char message[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);

  CURLcode code = curl_easy_perform(curl);
  // An empty body never reached the writer.
  bool complete = code == CURLE_OK && (t->begun || begin_body(t));
  HttpResult result;
  result.status = t->status;
  result.error = message[0] ? message : curl_easy_strerror(code);
  if (complete) {
    result.outcome = HttpOutcome::Complete;
    result.error.clear();
  } else if (t->status_failed) {
    result.outcome = HttpOutcome::HttpStatus;
    result.error = "HTTP status " + std::to_string(t->status);
  } else if (t->too_large) {
    result.outcome = HttpOutcome::TooLarge;
    result.error = "longer than " + std::to_string(request.limit) + " bytes";
  } else if (t->sink_failed) {
    result.outcome = HttpOutcome::SinkFailed;
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.outcome = HttpOutcome::Cancelled;
  } else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    result.outcome = HttpOutcome::BadAddress;
  } else if (t->begun) {
    result.outcome = HttpOutcome::Cut;
  } else if (connection_failed(code) && !connected(curl)) {
    result.outcome = HttpOutcome::NoConnection;
  } else {
    result.outcome = HttpOutcome::RequestFailed;
  }
  return result;
}

}  // namespace

const char *http_outcome_name(HttpOutcome outcome) {
  switch (outcome) {
    case HttpOutcome::Complete: return "complete";
    case HttpOutcome::BadAddress: return "bad address";
    case HttpOutcome::NoConnection: return "no connection";
    case HttpOutcome::RequestFailed: return "request failed";
    case HttpOutcome::HttpStatus: return "HTTP status";
    case HttpOutcome::SinkFailed: return "not stored";
    case HttpOutcome::TooLarge: return "too large";
    case HttpOutcome::Cut: return "cut";
    case HttpOutcome::Cancelled: return "cancelled";
  }
  return "?";
}

HttpResult http_get(const HttpRequest &request) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    log_printf(M_ERROR, "Unable to make an HTTP request for %s\n", request.address.c_str());
    return HttpResult{HttpOutcome::RequestFailed, 0, "unable to make a request"};
  }
  // A forced reload: no cached copy anywhere on the way.
  curl_slist *headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  HttpResult result;
  for (int attempt = 1; attempt <= kConnectTries; attempt++) {
    Transfer transfer{&request, curl.get()};
    result = perform(request, curl.get(), &transfer, headers);
    if (result.outcome != HttpOutcome::NoConnection) break;
    log_printf(M_INF, "No connection to %s (try %d): %s\n", request.address.c_str(), attempt, result.error.c_str());
  }
  curl_slist_free_all(headers);
  if (result.outcome != HttpOutcome::Complete) {
    log_printf(M_ERROR, "GET %s failed (%s): %s\n", request.address.c_str(), http_outcome_name(result.outcome),
               result.error.c_str());
  } else {
    log_printf(M_INF, "GET %s: complete\n", request.address.c_str());
  }
  return result;
}
