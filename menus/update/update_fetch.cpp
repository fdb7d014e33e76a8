// The fetcher rows: libcurl's GET and the null row.
#include "menus/update/update_fetch.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace {

// Each of the four waits (name lookup and connection, sending, receiving)
// gives up after this long without progress.
constexpr long k_wait_ms = 10000;
// In seconds, unlike k_wait_ms. Together with the limit of 1 byte per second in set_up it ends a
// stalled transfer, but puts no cap on the total time of a slow download that keeps moving.
constexpr long k_stall_s = 10;
constexpr long k_redirects_max = 8;

// libcurl's global set-up, once, before the first handle on any thread.
bool curl_ready() {
  // Threads that arrive during the set-up wait in call_once until it ends. A failed set-up is
  // remembered and not tried again, so each later GET reports "no HTTPS client".
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// One request's state, on curl_get's stack for as long as the handle runs. Both callbacks get a
// pointer to it, and perform reads the flags afterwards.
struct transfer {
  CURL* curl;
  upd_get* request;
  bool refused = false;  // the sink refused a piece
  bool counted = false;  // the answer's length was read
};

// libcurl calls this for each piece of body. Any return other than n ends the transfer, so a
// dropped piece must still return n.
size_t on_body(char* bytes, size_t size, size_t count, void* context) {
  transfer* t = static_cast<transfer*>(context);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Only a 200 answer's body is the file; another answer's page is dropped.
  if (status != 200) return n;
  // Read at the first piece, so that the sink knows the length from its first call on.
  if (!t->counted) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    t->request->length = length;
    t->counted = true;
  }
  if (n > 0 && !t->request->sink(t->request->sink_context, reinterpret_cast<const uint8_t*>(bytes), n,
                                 t->request->length)) {
    // The 0 returned below makes libcurl report a failed write; the flag lets perform tell this
    // from a network failure.
    t->refused = true;
    return 0;
  }
  return n;
}

// A result other than 0 makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK. libcurl also
// calls this while no data moves, so a stop is noticed during a stall. With a null stop the
// request cannot be stopped.
int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const transfer* t = static_cast<const transfer*>(context);
  return t->request->stop && t->request->stop->load() ? 1 : 0;
}

// Each format must take exactly one string; callers with nothing to add use "%s" with "".
int fail(upd_get* request, int result, const char* format, const char* detail) {
  std::snprintf(request->error, sizeof request->error, format, detail);
  return result;
}

// The first option that fails skips the rest and gives false, so no request goes out with only
// part of the HTTPS and certificate rules set.
bool set_up(CURL* c, transfer* t, const upd_fetcher* self, curl_slist* headers) {
  bool ok = curl_easy_setopt(c, CURLOPT_URL, t->request->url) == CURLE_OK;
  // HTTPS only, redirects too; the certificate and the host name checked.
  ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_MAXREDIRS, k_redirects_max) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (self->ca_file) ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO, self->ca_file) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_USERAGENT, k_upd_user_agent) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, k_wait_ms) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, k_stall_s) == CURLE_OK;
  // No signals from a thread that is not the main one.
  ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, t) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_XFERINFODATA, t) == CURLE_OK;
  // libcurl leaves progress calls off by default; without this on_progress would not run and the
  // stop flag would go unread.
  ok = ok && curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  return ok;
}

int perform(CURL* c, transfer* t) {
  upd_get* request = t->request;
  const CURLcode code = curl_easy_perform(c);
  // Tested before the result code, which would otherwise turn a refused piece into "no answer".
  if (t->refused) return fail(request, -1, "write error%s", "");
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail(request, -1, "stopped%s", "");
  if (code == CURLE_URL_MALFORMAT) return fail(request, -1, "bad url %.100s", request->url);
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    const char* target = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) {
      return fail(request, -1, "a redirect to an address that is not https: %.80s", target);
    }
    return fail(request, -1, "not an https address: %.90s", request->url);
  }
  if (code != CURLE_OK) return fail(request, -1, "no answer (%.100s)", curl_easy_strerror(code));
  long status = 0;
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0) {
    return fail(request, -1, "no status%s", "");
  }
  // An error page still ends with CURLE_OK, so the status is tested here. A 404 gives the text
  // "HTTP 404" and the result 404, which callers tell from -1 by its sign.
  if (status != 200) {
    std::snprintf(request->error, sizeof request->error, "HTTP %ld", status);
    return int(status);
  }
  // A 200 answer with an empty body never reaches the counting in on_body, so its length is read
  // here.
  if (!t->counted) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) request->length = length;
  }
  return 0;
}

int curl_get(const upd_fetcher* self, upd_get* request) {
  request->length = -1;
  request->error[0] = '\0';
  if (!curl_ready()) return fail(request, -1, "no HTTPS client%s", "");
  CURL* c = curl_easy_init();
  if (!c) return fail(request, -1, "no HTTPS client%s", "");
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  transfer t{c, request};
  const int result = headers && set_up(c, &t, self, headers) ? perform(c, &t)
                                                             : fail(request, -1, "bad url %.100s", request->url);
  // libcurl keeps only a pointer to the header list, so it is freed after the transfer and not
  // before.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return result;
}

int null_get(const upd_fetcher*, upd_get* request) {
  request->length = -1;
  return fail(request, -1, "no HTTPS client%s", "");
}

const upd_fetcher k_curl = {curl_get, nullptr, nullptr};
const upd_fetcher k_null = {null_get, nullptr, nullptr};

}  // namespace

const upd_fetcher* upd_curl_fetcher() { return &k_curl; }
const upd_fetcher* upd_null_fetcher() { return &k_null; }
