// What the update module's files share: the job a thread is given, the
// status writes, the log and the fetches. Not for use outside menus/update.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "menus/update/update.h"
#include "menus/update/update_sign.h"

struct upd_fetcher;

// Everything a check or install thread reads, copied when it starts: the
// main thread may change the settings meanwhile.
struct upd_job {
  std::string url;       // base URL, ending in a slash
  std::string folder;    // the executable's folder, ending in a slash
  std::string exe_path;  // the executable's path
  std::string offered;   // the server version the last check found
  bool has_key = false;
  uint8_t key[k_upd_key_size] = {};
};

// "[update] %s\n", the text cut to 599 characters.
void upd_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf into a string.
std::string upd_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Status writes, each under the update lock and moving the generation.
void upd_set_state(int32_t state, const char* message);
void upd_set_server_version(const std::string& version);
void upd_set_progress(int32_t index, int32_t count, const std::string& file);
void upd_set_percent(int32_t percent);
// "UPDATE FAILED: <detail>" in the log (at most 399 characters), and
// UPDATE_FAILED with the message (at most 63).
void upd_fail(const char* message, const std::string& detail);

const upd_fetcher* upd_fetcher_now();
const upd_file_ops* upd_files_now();
const std::atomic<bool>* upd_stop_flag();

// GET base URL + name into body (at most 1,048,575 bytes): the fetcher's
// result, its error text in error.
int upd_fetch_text(const std::string& url, const char* name, std::string* body, std::string* error);
// The version fetch of the check and the install: null with the body and
// the version, or the user's message (the reason logged).
const char* upd_fetch_version(const std::string& url, std::string* body, std::string* version);

// Waits until this start's cleanup has ended or the shut-down began: the
// install then writes "update_old.txt" without the cleanup deleting it.
void upd_wait_cleanup();
void upd_arm_relaunch();

// The install thread's work (update_install.cpp).
void upd_install_run(const upd_job& job);
