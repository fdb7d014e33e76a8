// How the update check and installer reach its server: one GET at a time
// through a fetcher record. The program's row is libcurl over HTTPS only,
// with the server's certificate and host name checked, and redirects
// followed only to HTTPS addresses; the null row fails every request; tests
// hold fakes of their own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// A failure's short text, for the log: at most 127 characters.
constexpr size_t k_upd_error_size = 128;

// A piece of the body of a 200 answer, with the body's Content-Length (-1
// when the server gave none): 1 when taken, 0 to refuse it, which ends the
// request as a failure ("write error").
using upd_sink_fn = int (*)(void* context, const uint8_t* bytes, size_t n, int64_t length);

struct upd_get {
  const char* url = nullptr;
  upd_sink_fn sink = nullptr;
  void* sink_context = nullptr;
  // Once it reads true, a request under way ends as a failure ("stopped").
  const std::atomic<bool>* stop = nullptr;
  // Answers: the Content-Length of a 200 answer (-1 when none), and a
  // failure's text.
  int64_t length = -1;
  char error[k_upd_error_size] = {};
};

struct upd_fetcher {
  // One GET: 0 when the server answered 200 and its whole body went to the
  // sink; the HTTP status when it answered with another ("HTTP %d"; the
  // body then goes nowhere); -1 for any other failure, with its text.
  int (*get)(const upd_fetcher* self, upd_get* request);
  // The curl row: a file of certificates trusted in place of the system's
  // (null: the system's).
  const char* ca_file;
  // A fake's own state.
  void* context;
};

// libcurl with the system's trust store.
const upd_fetcher* upd_curl_fetcher();
// Answers every request with -1, "no HTTPS client".
const upd_fetcher* upd_null_fetcher();
// The user agent every request names.
constexpr char k_upd_user_agent[] = "vornrace-updater/v0.0.15";
