// The update module's state and threads: the status record under the update
// lock, the base URL and key, the start of checks and installs, the check,
// the cleanup of old copies, the relaunch at exit and the shut-down. The
// install's steps are in update_install.cpp.
#include "menus/update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <system_error>
#include <thread>
#include <vector>

#include "menus/update/update_fetch.h"
#include "menus/update/update_internal.h"
#include "menus/update/update_parse.h"
#include "os/os_file.h"
#include "os/os_process.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// The built-in base URL: updates are off until the settings name a server.
constexpr char k_default_url[] = "https://NOT-SET.invalid/vornrace/";
// updates_off finds this mark anywhere in the base URL, so k_default_url has to keep containing it
// for checks and installs to stay refused until a server is named.
constexpr char k_off_mark[] = "NOT-SET";
constexpr char k_build[] = "linux-x86_64";
// The executable's path, in bytes of UTF-8.
constexpr size_t k_exe_path_max = 787;
// A text file of the server, its terminator aside.
constexpr size_t k_text_max = 1048576 - 1;
constexpr size_t k_log_max = 599;
// With the 15 characters of "UPDATE FAILED: " before it, a detail of full length makes 414
// characters, which fits the 599 of a log line.
constexpr size_t k_detail_max = 399;

constexpr char k_old_list[] = "update_old.txt";
// The last round is not followed by a wait, so 80 rounds hold 79 gaps of 250 ms: the cleanup waits
// at most about 19.75 seconds in total.
constexpr int k_cleanup_rounds = 80;
constexpr std::chrono::milliseconds k_cleanup_gap{250};
constexpr size_t k_cleanup_line_max = 299;
constexpr size_t k_cleanup_paths_max = 64;
constexpr size_t k_old_suffix_size = 4;  // ".old"

// The arguments of the relaunch.
constexpr size_t k_args_bytes = 65536;
constexpr int k_args_max = 256;

// Guards g_status alone. Where g_threads is needed too, g_threads is taken first and this lock
// inside it; keep that order, or two threads can block each other.
std::mutex g_lock;  // the update lock
update_status g_status;

// Main thread only: the threads get copies.
char g_url[k_update_url_max + 2];
uint8_t g_key[k_upd_key_size];
// update_set_key clears this before it parses, so text that is not a key leaves no earlier key in
// force.
bool g_has_key;

// Set at start-up, before any thread of this module starts.
std::string g_exe_path;
// Keeps its final slash, so names are appended to it directly. It is empty when the path is
// missing, too long or without a slash, and then checks and installs are refused.
std::string g_folder;

// Set under g_threads before the thread is created, and cleared by the thread after its work has
// returned, or by the starter when no thread could be created.
std::atomic<int> g_busy;      // a check or install thread runs
std::atomic<int> g_relaunch;  // an install completed
std::atomic<bool> g_off_logged;
std::atomic<bool> g_stop;     // the shut-down began
// Starts true so that upd_wait_cleanup returns at once when no cleanup thread was started.
std::atomic<bool> g_cleanup_done{true};

// The stop and the cleanup's end wake the waits under g_wake_lock.
std::mutex g_wake_lock;
std::condition_variable g_wake;

// The two threads' owners, under g_threads.
std::mutex g_threads;
std::thread g_worker;
std::thread g_cleanup;

std::atomic<const upd_fetcher*> g_fetcher{upd_curl_fetcher()};
std::atomic<const upd_file_ops*> g_files{upd_os_file_ops()};
upd_spawn_fn g_spawn = os_spawn;

char g_args[k_args_bytes];
// The extra slot leaves room for the null pointer that ends an argv list.
char* g_argv[k_args_max + 1];

// Turns unlink's -1 into the errno that upd_file_ops promises. unlink removes a symbolic link
// itself and leaves its target alone.
int os_remove(const char* path) { return ::unlink(path) == 0 ? 0 : errno; }
const upd_file_ops k_os_files = {os_file_rename, os_rename_no_replace, os_remove};

void copy_text(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

bool updates_off(const char* url) {
  return std::strstr(url, k_off_mark) != nullptr || ::strncasecmp(url, "https://", 8) != 0;
}

// lstat does not follow links, so a link whose target is gone still counts as present and gets
// removed.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// ---- the check ----------------------------------------------------------------

void check_thread(upd_job job) {
  upd_log("checking %sversion.txt (we run %s)", job.url.c_str(), k_upd_our_version);
  std::string body, version;
  // A null answer means success; otherwise the answer is the text to show the user, and the reason
  // is already in the log.
  if (const char* message = upd_fetch_version(job.url, &body, &version)) {
    upd_set_state(UPDATE_CHECK_FAILED, message);
  } else {
    const bool newer = upd_version_is_newer(k_upd_our_version, version.c_str());
    if (newer) {
      upd_log("update available: %s (we run %s)", version.c_str(), k_upd_our_version);
    } else {
      upd_log("up to date: we run %s, the server has %s", k_upd_our_version, version.c_str());
    }
    // Version, state and message change under one hold of the lock, so update_info cannot copy
    // UPDATE_AVAILABLE together with the previous server version.
    std::lock_guard<std::mutex> hold(g_lock);
    copy_text(g_status.server_version, sizeof g_status.server_version, version);
    g_status.state = newer ? UPDATE_AVAILABLE : UPDATE_CURRENT;
    g_status.message[0] = '\0';
    g_status.generation++;
  }
  // Cleared after the result is stored, so whoever sees busy at 0 also finds the finished status.
  g_busy = 0;
}

void install_thread(upd_job job) {
  upd_install_run(job);
  g_busy = 0;
}

// ---- starting ------------------------------------------------------------------

bool install_begun() {
  // UPDATE_INSTALLED counts as begun, so nothing more starts once the files are swapped.
  // UPDATE_FAILED does not count, so the user may try again.
  std::lock_guard<std::mutex> hold(g_lock);
  return g_status.state == UPDATE_INSTALLING || g_status.state == UPDATE_INSTALLED;
}

// Copies the main thread's settings into a job the new thread owns, so a later update_set_url or
// update_set_key cannot change a run under way. Only the offered version needs g_lock, because
// threads write it.
upd_job job_now() {
  upd_job job;
  job.url = g_url;
  job.folder = g_folder;
  job.exe_path = g_exe_path;
  job.has_key = g_has_key;
  std::memcpy(job.key, g_key, sizeof job.key);
  std::lock_guard<std::mutex> hold(g_lock);
  job.offered = g_status.server_version;
  return job;
}

// Under g_threads. The last thread has cleared busy, its last step: the
// join only waits for it to return.
bool start_worker(void (*body)(upd_job), upd_job job) {
  // A thread that has ended stays joinable until it is joined, and assigning over a joinable
  // std::thread ends the program through std::terminate.
  if (g_worker.joinable()) g_worker.join();
  try {
    g_worker = std::thread(body, std::move(job));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// 0 when updates can start; otherwise the state is set and the answer is 1.
int refuse_when_off(int32_t state) {
  if (!g_url[0]) update_set_url(nullptr);
  if (updates_off(g_url)) {
    // The caller's state tells the two uses apart: UPDATE_OFF comes from a check and UPDATE_FAILED
    // from an install. Only a check logs this, and exchange keeps it to one line however often
    // checks are asked for.
    if (state == UPDATE_OFF && !g_off_logged.exchange(true)) {
      kt_log_write("[update] the update URL is not set (%s): version checks are off\n", g_url);
    }
    upd_set_state(state, "UPDATES ARE NOT SET UP YET");
    return 1;
  }
  if (g_folder.empty()) {
    upd_set_state(state, "UPDATES ARE NOT AVAILABLE");
    return 1;
  }
  return 0;
}

// ---- the cleanup -----------------------------------------------------------------

// The paths "update_old.txt" lists that may be removed: ".old" files
// inside the folder. A line longer than the limit is dropped whole.
std::vector<std::string> old_list(std::FILE* f) {
  std::vector<std::string> paths;
  char line[k_cleanup_line_max + 2];
  bool rest = false;  // the rest of an over-long line
  while (std::fgets(line, sizeof line, f)) {
    // The buffer takes 300 characters and a terminator. A line of 300 characters plus its newline
    // first reads without the newline and is skipped; the next read holds just the newline, is
    // skipped as the rest, and clears rest for the following line. feof accepts a last line that
    // has no newline.
    const bool whole = std::strchr(line, '\n') != nullptr || std::feof(f);
    const bool skip = rest || !whole;
    rest = !whole;
    if (skip) continue;
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    // Five characters are the least that leave one before the suffix: "a.old" passes and ".old"
    // does not. The size test comes first because the subtraction in compare would wrap on a
    // shorter path.
    if (path.size() >= 5 && path.compare(path.size() - k_old_suffix_size, k_old_suffix_size, ".old") == 0 &&
        upd_path_ok(path.c_str()) && paths.size() < k_cleanup_paths_max) {
      paths.push_back(path);
    }
  }
  return paths;
}

// false when the shut-down began during the wait.
bool wait_round() {
  std::unique_lock<std::mutex> hold(g_wake_lock);
  // wait_for answers the predicate's value, hence the negation. A shut-down wakes it at once
  // instead of after the full gap.
  return !g_wake.wait_for(hold, k_cleanup_gap, [] { return g_stop.load(); });
}

void run_cleanup(const std::string& folder) {
  const std::string list_path = folder + k_old_list;
  std::FILE* f = std::fopen(list_path.c_str(), "r");
  if (!f) return;
  const std::vector<std::string> paths = old_list(f);
  std::fclose(f);
  std::vector<int> pending(paths.size(), -1);  // -1 pending, 0 done, else its last error
  const upd_file_ops* files = upd_files_now();
  for (int round = 0; round < k_cleanup_rounds; round++) {
    bool failed = false;
    for (size_t i = 0; i < paths.size(); i++) {
      if (pending[i] == 0) continue;
      const std::string path = folder + paths[i];
      // A file already gone counts as done, so a list left from an earlier start can still be
      // finished and removed.
      if (!exists(path)) {
        pending[i] = 0;
        continue;
      }
      const int error = files->remove(path.c_str());
      if (error == 0) {
        pending[i] = 0;
        upd_log("removed %s (left by the update)", paths[i].c_str());
      } else {
        pending[i] = error;
        failed = true;
      }
    }
    // The tests run in this order so that a round without failures, or the last one, ends the loop
    // without waiting first.
    if (!failed || round + 1 == k_cleanup_rounds || !wait_round()) break;
  }
  bool left = false;
  for (size_t i = 0; i < paths.size(); i++) {
    if (pending[i] == 0) continue;
    left = true;
    upd_log("could not remove %s (error %lu): tried again at the next start", paths[i].c_str(),
            (unsigned long)(pending[i] < 0 ? 0 : pending[i]));
  }
  // The list goes only when nothing on it is pending. While one file remains the list stays, and
  // the next start reads it again.
  if (!left) (void)upd_files_now()->remove(list_path.c_str());
}

void cleanup_thread(std::string folder) {
  run_cleanup(folder);
  {
    // The flag is atomic, yet it is set under the lock: otherwise it could change between a
    // waiter's test and its sleep, and the notify would be missed.
    std::lock_guard<std::mutex> hold(g_wake_lock);
    g_cleanup_done = true;
  }
  g_wake.notify_all();
}

void join_from_here(std::thread& t) {
  if (!t.joinable()) return;
  // An exit called from one of these threads: it cannot join itself.
  if (t.get_id() == std::this_thread::get_id()) {
    // Detaching also leaves the std::thread object empty; destroying it while still joinable would
    // call std::terminate.
    t.detach();
  } else {
    t.join();
  }
}

void relaunch_at_exit() { update_relaunch_at_exit(); }

}  // namespace

// ---- shared with the install -----------------------------------------------------

void upd_log(const char* format, ...) {
  char text[k_log_max + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kt_log_write("[update] %s\n", text);
}

std::string upd_format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void upd_set_state(int32_t state, const char* message) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_status.state = state;
  // A null message is stored as empty text, and a longer one is cut to the field.
  std::snprintf(g_status.message, sizeof g_status.message, "%s", message ? message : "");
  g_status.generation++;
}

void upd_set_server_version(const std::string& version) {
  std::lock_guard<std::mutex> hold(g_lock);
  copy_text(g_status.server_version, sizeof g_status.server_version, version);
  g_status.generation++;
}

void upd_set_progress(int32_t index, int32_t count, const std::string& file) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_status.state = UPDATE_INSTALLING;
  g_status.file_index = index;
  g_status.file_count = count;
  // The percentage belongs to the current file, so it goes back to 0 here; upd_set_percent then
  // moves it alone.
  g_status.percent = 0;
  copy_text(g_status.file, sizeof g_status.file, file);
  g_status.generation++;
}

void upd_set_percent(int32_t percent) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_status.percent = percent;
  g_status.generation++;
}

void upd_fail(const char* message, const std::string& detail) {
  upd_log("UPDATE FAILED: %.*s", int(k_detail_max), detail.c_str());
  upd_set_state(UPDATE_FAILED, message);
}

const upd_fetcher* upd_fetcher_now() { return g_fetcher.load(); }
const upd_file_ops* upd_files_now() { return g_files.load(); }
const std::atomic<bool>* upd_stop_flag() { return &g_stop; }

int upd_fetch_text(const std::string& url, const char* name, std::string* body, std::string* error) {
  body->clear();
  const std::string target = url + name;
  upd_get request;
  request.url = target.c_str();
  request.sink = [](void* context, const uint8_t* bytes, size_t n, int64_t) {
    std::string* text = static_cast<std::string*>(context);
    // Tested before appending, so the body never passes 1,048,575 bytes; answering 0 refuses the
    // chunk.
    if (text->size() + n > k_text_max) return 0;
    text->append(reinterpret_cast<const char*>(bytes), n);
    return 1;
  };
  request.sink_context = body;
  request.stop = &g_stop;
  const upd_fetcher* fetcher = upd_fetcher_now();
  const int result = fetcher->get(fetcher, &request);
  *error = request.error;
  // A failed fetch may have delivered some bytes already; the caller gets an empty body instead of
  // part of a file.
  if (result != 0) body->clear();
  return result;
}

const char* upd_fetch_version(const std::string& url, std::string* body, std::string* version) {
  std::string error;
  const int result = upd_fetch_text(url, "version.txt", body, &error);
  if (result != 0) {
    upd_log("version check failed: %sversion.txt: %s", url.c_str(), error.c_str());
    return result > 0 ? "NO VERSION FILE ON THE SERVER" : "CANNOT REACH THE UPDATE SERVER";
  }
  // The text ends at its first NUL, as a C text would.
  const upd_token token = upd_first_token(body->c_str(), k_upd_version_max);
  // A token cut at the length limit is refused even when the part that was kept would read as a
  // valid version.
  if (token.cut || !upd_version_valid(token.text.c_str())) {
    upd_log("version check: the server's version.txt does not hold a version (\"%.24s\")", token.text.c_str());
    return "BAD VERSION FILE ON THE SERVER";
  }
  *version = token.text;
  return nullptr;
}

void upd_wait_cleanup() {
  std::unique_lock<std::mutex> hold(g_wake_lock);
  // Also returns when the shut-down begins, so a return does not by itself mean that the cleanup
  // has ended.
  g_wake.wait(hold, [] { return g_cleanup_done.load() || g_stop.load(); });
}

void upd_arm_relaunch() { g_relaunch = 1; }

// ---- the module's face -------------------------------------------------------------

const upd_file_ops* upd_os_file_ops() { return &k_os_files; }

void update_start_at(const char* exe_path) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_status = update_status{};
    copy_text(g_status.our_version, sizeof g_status.our_version, k_upd_our_version);
  }
  kt_log_write("[vorn] Vorn Race %s (build %s)\n", k_upd_our_version, k_build);
  if (!g_url[0]) update_set_url(nullptr);
  g_exe_path.clear();
  g_folder.clear();
  if (!exe_path || !*exe_path || std::strlen(exe_path) > k_exe_path_max) return;
  g_exe_path = exe_path;
  const size_t cut = g_exe_path.find_last_of("/\\");
  // The separator stays in the folder: "/games/vorn/race" gives "/games/vorn/".
  if (cut != std::string::npos) g_folder = g_exe_path.substr(0, cut + 1);
  if (g_folder.empty()) return;
  std::lock_guard<std::mutex> threads(g_threads);
  if (g_stop || g_cleanup.joinable()) return;
  // Cleared before the thread exists. Done afterwards, it could overwrite the true of a thread
  // that had already finished, and upd_wait_cleanup would then wait until the shut-down.
  g_cleanup_done = false;
  try {
    g_cleanup = std::thread(cleanup_thread, g_folder);
  } catch (const std::system_error&) {
    g_cleanup_done = true;
    upd_log("the cleanup of old copies could not start: they stay until the next start");
  }
}

void update_init() {
  char path[k_exe_path_max + 1];
  const int n = os_exe_path(path, sizeof path);
  update_start_at(n > 0 ? path : "");
  static bool registered = false;
  if (!g_folder.empty() && !registered) {
    registered = true;
    // Handlers run in reverse order of registration and construction, so this one joins the
    // threads before g_worker and g_cleanup, built before main, are destroyed.
    std::atexit(relaunch_at_exit);
  }
}

int update_set_url(const char* text) {
  const char* chosen = kt_switch_text(kt_sw::KT_UPDATE_URL);
  if (!chosen) chosen = text && *text ? text : k_default_url;
  std::snprintf(g_url, k_update_url_max + 1, "%s", chosen);
  const size_t n = std::strlen(g_url);
  // upd_fetch_text joins the URL and the file name directly, so the slash has to be part of the
  // URL. At 510 characters the slash takes index 510 and the terminator 511.
  if (n > 0 && g_url[n - 1] != '/' && n < k_update_url_max) {
    g_url[n] = '/';
    g_url[n + 1] = '\0';
  }
  return int(n);
}

const char* update_url() {
  if (!g_url[0]) update_set_url(nullptr);
  return g_url;
}

int update_set_key(const char* text) {
  g_has_key = false;
  std::memset(g_key, 0, sizeof g_key);
  if (!text || !*text) return 0;
  if (!upd_key_parse(text, g_key)) {
    upd_log("update_key is not an Ed25519 public key of 64 hex digits: installs are refused");
    std::memset(g_key, 0, sizeof g_key);
    return 0;
  }
  g_has_key = true;
  return 1;
}

void update_check_start(int asked) {
  // Held from the test of g_stop until the thread is stored, so update_shutdown either finds the
  // thread to join or has set g_stop before the test.
  std::lock_guard<std::mutex> threads(g_threads);
  if (g_stop || g_busy || install_begun()) return;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_status.asked = asked;
  }
  if (refuse_when_off(UPDATE_OFF)) return;
  // Set before the thread starts: a quick thread could otherwise clear it first, and busy would
  // stay at 1 with nothing running.
  g_busy = 1;
  upd_set_state(UPDATE_CHECKING, "");
  if (!start_worker(check_thread, job_now())) {
    g_busy = 0;
    upd_set_state(UPDATE_CHECK_FAILED, "CANNOT START THE CHECK");
  }
}

void update_install_start() {
  std::lock_guard<std::mutex> threads(g_threads);
  if (g_stop || g_busy || install_begun()) return;
  if (refuse_when_off(UPDATE_FAILED)) return;
  g_busy = 1;
  {
    // The old message and progress are cleared in the same hold as the state change, so the front
    // end does not see the figures of a failed install under the new one.
    std::lock_guard<std::mutex> hold(g_lock);
    g_status.state = UPDATE_INSTALLING;
    g_status.message[0] = '\0';
    g_status.file_index = g_status.file_count = g_status.percent = 0;
    g_status.file[0] = '\0';
    g_status.generation++;
  }
  if (!start_worker(install_thread, job_now())) {
    g_busy = 0;
    upd_set_state(UPDATE_FAILED, "CANNOT START THE UPDATE");
  }
}

void update_info(update_status* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  *out = g_status;
}

int update_can_install() { return 1; }

int update_relaunch_armed() { return g_relaunch.load(); }

void update_shutdown() {
  {
    std::lock_guard<std::mutex> hold(g_wake_lock);
    // Set under the lock the waiters test it with, so the notify below cannot fall between their
    // test and their sleep. The lock is released before the joins, since the cleanup thread needs
    // it to finish.
    g_stop = true;
  }
  g_wake.notify_all();
  std::lock_guard<std::mutex> threads(g_threads);
  join_from_here(g_worker);
  join_from_here(g_cleanup);
}

void update_relaunch_at_exit() {
  // Joining first lets an install under way finish and arm the relaunch before the flag is read.
  update_shutdown();
  // exchange takes the request away, so a second call does not start another copy.
  if (!g_relaunch.exchange(0)) return;
  const int argc = os_self_args(g_args, sizeof g_args, g_argv, k_args_max);
  // Cleared so that the failure line shows 0, not a stale error, when no start was attempted and
  // nothing else set errno.
  errno = 0;
  const int pid = argc > 0 && !g_exe_path.empty() ? g_spawn(g_exe_path.c_str(), g_argv) : -1;
  if (pid > 0) {
    upd_log("relaunched the exe (process %lu) with the same command line", (unsigned long)pid);
  } else {
    upd_log("RELAUNCH FAILED (error %lu): start the game again", (unsigned long)errno);
  }
}

void update_set_fetcher(const upd_fetcher* fetcher) { g_fetcher = fetcher ? fetcher : upd_curl_fetcher(); }

void update_set_file_ops(const upd_file_ops* files) { g_files = files ? files : upd_os_file_ops(); }

void update_set_spawn(upd_spawn_fn spawn) { g_spawn = spawn ? spawn : os_spawn; }

int update_busy() { return g_busy.load(); }

int update_cleanup_done() { return g_cleanup_done.load() ? 1 : 0; }

void update_reset() {
  // The threads are joined first because the plain globals below have no lock of their own.
  update_shutdown();
  std::lock_guard<std::mutex> threads(g_threads);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_status = update_status{};
  }
  g_url[0] = '\0';
  g_has_key = false;
  std::memset(g_key, 0, sizeof g_key);
  g_exe_path.clear();
  g_folder.clear();
  g_busy = 0;
  g_relaunch = 0;
  g_off_logged = false;
  g_cleanup_done = true;
  g_fetcher = upd_curl_fetcher();
  g_files = upd_os_file_ops();
  g_spawn = os_spawn;
  std::lock_guard<std::mutex> hold(g_wake_lock);
  // Cleared last: until then the starters still see the shut-down and return without creating a
  // thread.
  g_stop = false;
}
