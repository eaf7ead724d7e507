/*
 * Performs one HTTP GET with libcurl and reports how it ended, both as a code and as a sentence
 * for the user. http_get owns the curl handle and the headers and calls perform, which sets the
 * options, runs the transfer and classifies the result. While it runs, libcurl calls on_body and
 * on_progress; they pass data to the request's callbacks and note in the shared Transfer why they
 * stopped it. perform reads those notes before libcurl's own code, and failure_words then makes
 * the sentence from the outcome, the code and what the handle still knows. A try that ends without
 * a connection is made once more with a fresh Transfer.
 */
#include "updater/http-client.h"

#include <curl/curl.h>
#include <errno.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>

#include "diagnostics/diagnostics.h"

namespace {

// Together with kConnectTries this bounds the wait for a server that never accepts: two tries of 2
// s, about 4 s in all.
constexpr long kConnectTimeoutMs = 2000;
constexpr int kConnectTries = 2;  // the first and one retry

// The state of one try. libcurl reports the same write error whatever made on_body stop, so the
// flags keep the actual reason for perform.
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
  // Set before any check, so that a refused head also counts as handled and perform does not run
  // this a second time.
  t->begun = true;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  // Any status but 200 stops here, before `begin` is called, so an error page never reaches the
  // receiver.
  if (t->status != 200) {
    t->status_failed = true;
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // With a limit of 1000 an announced 1001 is refused at once. An unannounced length is -1, passes
  // this test and is caught by the running count in on_body.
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

// libcurl's write callback, called for each piece of the body. Returning the full byte count means
// go on; CURL_WRITEFUNC_ERROR makes curl_easy_perform end with a write error.
size_t on_body(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  size_t bytes = size * count;
  if (!t->begun && !begin_body(t)) return CURL_WRITEFUNC_ERROR;
  // The count is raised before the block is handed over. With a limit of 100 and 90 bytes
  // received, a block of 20 gives 110 and is dropped whole, so `body` has seen 90 bytes.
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

// libcurl calls this also while no data moves, so a raised flag is noticed during a stall too. A
// value other than 0 ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto *t = static_cast<Transfer *>(user);
  return t->request->cancel && t->request->cancel->load() ? 1 : 0;
}

void init_curl_once() {
  // call_once makes other threads wait until the first has finished the global set-up, which must
  // come before any handle is made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A time-out is in this list although it can also strike after the connection was made; perform
// therefore asks connected() as well.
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

// The host and the port an address names ("" when it gives none).
struct ServerParts {
  std::string host, port;
};

// False when the address does not parse or has no host. A missing port is no failure: `port` then
// stays as it was, and the scheme's default port is not filled in.
bool server_parts(const std::string &address, ServerParts *parts) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // An address without a scheme is taken as libcurl takes it (http).
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) !=
                  CURLUE_OK) {
    return false;
  }
  auto part = [&](CURLUPart which, std::string *out) {
    char *text = nullptr;
    if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK) return false;
    *out = text;
    // curl_url_get hands over a string that the caller must free; `out` has its own copy by now.
    curl_free(text);
    return true;
  };
  if (!part(CURLUPART_HOST, &parts->host)) return false;
  part(CURLUPART_PORT, &parts->port);
  return true;
}

std::string seconds_text(long seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Why a TLS connection failed, in a few words ("its certificate has
// expired").
std::string tls_reason(CURLcode code, CURL *curl, const std::string &message) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = X509_V_OK;
      // The single curl code covers every certificate problem, so OpenSSL's verify result is
      // fetched to tell them apart.
      curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
      switch (verify) {
        // The chain was good: the name check, libcurl's own, failed.
        case X509_V_OK:
        case X509_V_ERR_HOSTNAME_MISMATCH: return "its certificate is made out to another name";
        case X509_V_ERR_CERT_HAS_EXPIRED: return "its certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID: return "its certificate is not valid yet";
        case X509_V_ERR_CERT_REVOKED: return "its certificate has been revoked";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "its certificate is self-signed";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
          return "its certificate is not from an authority this computer trusts";
        default: return "its certificate could not be verified";
      }
    }
    case CURLE_SSL_CONNECT_ERROR:
      // What OpenSSL reports when a plain http server answers the handshake.
      if (message.find("wrong version number") != std::string::npos) {
        return "the server does not use TLS at this address";
      }
      return "the TLS handshake failed";
    case CURLE_SSL_CACERT_BADFILE: return "this computer's trusted certificates could not be read";
    case CURLE_SSL_CIPHER: return "the server and this computer have no cipher in common";
    case CURLE_SSL_CLIENTCERT: return "the server asks for a client certificate";
    default: return "TLS reported an error";
  }
}

// Decides whether failure_words speaks of a failed secure connection. Codes listed here that
// tls_reason has no words for get its general "TLS reported an error".
bool tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

// An answer other than 200, in words.
std::string status_words(const std::string &server, const std::string &address, long status) {
  const std::string code = " (HTTP " + std::to_string(status) + ").";
  switch (status) {
    case 401:
    case 403:
    case 407: return "The update server at " + server + " refused access" + code;
    case 404:
    case 410: return "The update server at " + server + " has no file at " + address + code;
    case 503: return "The update server at " + server + " is not available at the moment" + code;
    default: break;
  }
  // Reached by codes without a case above: 500 is called an error of the server's own, while 418
  // falls through to the plain sentence with its number. 503 has already been answered.
  if (status >= 500) return "The update server at " + server + " reported an error of its own" + code;
  return "The update server at " + server + " answered with HTTP status " + std::to_string(status) + ".";
}

// Where the transfer ended (a redirect may have led elsewhere).
std::string final_address(CURL *curl, const std::string &requested) {
  char *address = nullptr;
  // The string belongs to the curl handle and must not be freed; returning it makes a copy.
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &address);
  return address && *address ? address : requested;
}

// The one place libcurl's codes become words for the user.
std::string failure_words(const HttpRequest &request, CURL *curl, const Transfer &t, HttpOutcome outcome,
                          CURLcode code, const std::string &message) {
  const std::string address = final_address(curl, request.address);
  const std::string server = http_server_name(address);
  const std::string at = "The update server at " + server;
  // The outcome comes first: where a callback stopped the transfer, `code` is just a write error
  // and would explain nothing. NoConnection, RequestFailed and Cut go on to be told apart by
  // `code`.
  switch (outcome) {
    case HttpOutcome::Complete: return "";
    case HttpOutcome::HttpStatus: return status_words(server, address, t.status);
    case HttpOutcome::TooLarge:
      return at + " sent more than " + std::to_string(request.limit) + " bytes, more than was asked for.";
    case HttpOutcome::SinkFailed: return "What came from the update server at " + server + " could not be stored.";
    case HttpOutcome::Cancelled: return "The transfer from the update server at " + server + " was cancelled.";
    case HttpOutcome::BadAddress: return request.address + " is not a valid http or https address.";
    default: break;
  }
  if (code == CURLE_COULDNT_RESOLVE_HOST) {
    ServerParts parts;
    // The host alone, without a port, because the host is what the name lookup failed on.
    return "The name " + (server_parts(address, &parts) ? parts.host : address) + " could not be found.";
  }
  if (code == CURLE_COULDNT_RESOLVE_PROXY) return "The name of the proxy server could not be found.";
  if (code == CURLE_COULDNT_CONNECT) {
    long error = 0;
    // The system's errno from the failed connect separates a refusal from a missing route; libcurl
    // has one code for both.
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &error);
    switch (error) {
      case ECONNREFUSED: return at + " refused the connection.";
      case ENETUNREACH:
      case EHOSTUNREACH: return at + " cannot be reached from this computer: there is no route to it.";
      default: return "No connection could be made to the update server at " + server + ".";
    }
  }
  // One code stands for several time-outs, told apart in order: no connection, no finished TLS
  // handshake, silence within the body, and silence before it. The first two name the connect
  // limit, 2000 / 1000 = "2 seconds"; the others name the request's `stall`.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t secured = 0;
    // This time stays 0 until the TLS handshake is done.
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &secured);
    // `address` is where the transfer ended, so a redirect from http to https counts as https
    // here.
    const bool https = address.compare(0, 8, "https://") == 0;
    if (outcome == HttpOutcome::NoConnection) {
      return at + " could not be reached within " + seconds_text(kConnectTimeoutMs / 1000) + ".";
    }
    // The connect time-out covers the TLS handshake as well.
    if (https && secured == 0) {
      return "The secure connection to " + server + " failed: the server did not answer within " +
             seconds_text(kConnectTimeoutMs / 1000) + ".";
    }
    if (t.begun) return at + " stopped sending: nothing came for " + seconds_text(request.stall) + ".";
    return at + " did not answer within " + seconds_text(request.stall) + ".";
  }
  // Tested before Cut, so a TLS error in the middle of the body is still explained as one.
  if (tls_failure(code)) {
    return "The secure connection to " + server + " failed: " + tls_reason(code, curl, message) + ".";
  }
  if (outcome == HttpOutcome::Cut) {
    return "The connection to the update server at " + server + " broke off before the whole file came.";
  }
  switch (code) {
    case CURLE_GOT_NOTHING: return at + " closed the connection without answering.";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "The connection to the update server at " + server + " broke off before it answered.";
    case CURLE_TOO_MANY_REDIRECTS: return at + " redirected the request too many times.";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return at + " sent an answer that could not be read.";
    default: return "The request to the update server at " + server + " failed.";
  }
}

// Runs one try on a handle that http_get may use again. `t` must be new for each call, and
// `headers` must stay alive during it, since libcurl keeps the pointer and copies nothing.
HttpResult perform(const HttpRequest &request, CURL *curl, Transfer *t, curl_slist *headers) {
  curl_easy_setopt(curl, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Below 1 byte per second for `stall` seconds the transfer ends with CURLE_OPERATION_TIMEDOUT.
  // This limits silence, not the total time, so a slow but steady download goes on.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host; the line above checks the chain of issuers.
  // Both are needed to know who answers.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(request.block));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
  // Progress calls are off by default; without this on_progress would never run and `cancel` would
  // have no effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t);
  // Starts empty because libcurl does not fill it for every error; the general text for the code
  // is used then.
  char message[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);

  CURLcode code = curl_easy_perform(curl);
  // An empty body never reached the writer.
  bool complete = code == CURLE_OK && (t->begun || begin_body(t));
  // begin_body may just have run for an empty body, so the status and flags are read after it. An
  // empty 404 thus has code CURLE_OK but is not complete, and status_failed explains it.
  HttpResult result;
  result.status = t->status;
  result.error = message[0] ? message : curl_easy_strerror(code);
  // The order matters. The callbacks' flags come before libcurl's code, which for them is merely a
  // write error. `begun` comes before the connection test, so a time-out within the body is Cut,
  // and NoConnection is left for tries in which the receiver saw nothing.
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
  // Made here, while the handle still holds this try's address, times and errno; another try
  // overwrites them.
  result.words = failure_words(request, curl, *t, result.outcome, code, message);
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

std::string http_server_name(const std::string &address) {
  ServerParts parts;
  if (!server_parts(address, &parts)) return address;
  return parts.port.empty() ? parts.host : parts.host + ":" + parts.port;
}

HttpResult http_get(const HttpRequest &request) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    log_printf(M_ERROR, "Unable to make an HTTP request for %s\n", request.address.c_str());
    // There is no handle to ask here, so the sentence is put together by hand from the requested
    // address.
    return HttpResult{HttpOutcome::RequestFailed, 0, "unable to make a request",
                      "The request to the update server at " + http_server_name(request.address) + " failed."};
  }
  // A forced reload: no cached copy anywhere on the way.
  curl_slist *headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  HttpResult result;
  for (int attempt = 1; attempt <= kConnectTries; attempt++) {
    // A new Transfer for each try, so no flag, status or byte count carries over. The handle is
    // the same one.
    Transfer transfer{&request, curl.get()};
    result = perform(request, curl.get(), &transfer, headers);
    // Only a missing connection is tried again. At that point neither `begin` nor `body` has been
    // called, so a second try cannot hand over data twice.
    if (result.outcome != HttpOutcome::NoConnection) break;
    log_printf(M_INF, "No connection to %s (try %d): %s\n", request.address.c_str(), attempt, result.error.c_str());
  }
  // Freed after the last try, because the handle refers to this list in each of them.
  curl_slist_free_all(headers);
  if (result.outcome != HttpOutcome::Complete) {
    log_printf(M_ERROR, "GET %s failed (%s): %s\n", request.address.c_str(), http_outcome_name(result.outcome),
               result.error.c_str());
  } else {
    log_printf(M_INF, "GET %s: complete\n", request.address.c_str());
  }
  return result;
}
