// The update check and installer. The program asks a web server, under one
// base URL, whether a newer version exists ("version.txt") and, when the user
// agrees, downloads the files the server lists ("manifest.txt", their SHA-1s
// in "hashes.txt", the list signed by "hashes.txt.sig") next to the
// executable as ".new" files, swaps them in (the replaced files kept as
// ".old", put back if a swap fails), and starts itself again at exit. A
// check or an install runs on a thread of this module, one at a time; a
// third thread, started at every program start, deletes the ".old" copies
// the last install left ("update_old.txt"). The front end starts them and
// follows them through the status record. Every thread is stopped and
// joined by update_shutdown, which the program's one shut-down calls.
#pragma once
#include <cstddef>
#include <cstdint>

struct upd_fetcher;

enum update_state : int32_t {
  UPDATE_IDLE = 0,          // nothing started
  UPDATE_OFF = 1,           // a check asked while updates are not set up or not possible
  UPDATE_CHECKING = 2,      // the check thread runs
  UPDATE_AVAILABLE = 3,     // the server's version is newer
  UPDATE_CURRENT = 4,       // the server's version is not newer
  UPDATE_CHECK_FAILED = 5,  // the check failed; the message says why
  UPDATE_INSTALLING = 6,    // the install thread runs; the progress fields hold
  UPDATE_INSTALLED = 7,     // the files are swapped; the program starts again at exit
  UPDATE_FAILED = 8,        // the install failed or could not start; the message says why
};

// The status record, copied out whole by update_info.
struct update_status {
  int32_t state;             // an update_state
  int32_t asked;             // the last check started: 1 the user asked, 0 the automatic check
  char our_version[24];      // "v0.0.15"
  char server_version[24];   // the version of the last successful fetch of "version.txt"
  char message[64];          // upper-case text for the user; empty when there is none
  int32_t file_index;        // installing: 1-based number of the file being fetched
  int32_t file_count;        // installing: the number of files to fetch
  int32_t percent;           // installing: 0..100 of the current file, when its size is known
  char file[64];             // installing: the path being fetched
  int32_t generation;        // moves at every change of state, message or progress
};

// The base URL's longest text, its slash aside.
constexpr size_t k_update_url_max = 511;

// Start-up, from main: the status record with our version, the banner line,
// the base URL when none is set, the executable's path and folder (from
// os_exe_path); with a folder, the relaunch at exit is registered and the
// cleanup thread starts.
void update_init();
// The base URL: KT_UPDATE_URL when it is set and not empty, else text when
// it is not null or empty, else the built-in one (which has updates off);
// cut to 511 characters, a slash appended when it has none at its end and
// is shorter. Returns the length before the slash. Updates are off for a
// URL that contains "NOT-SET" or does not begin "https://".
int update_set_url(const char* text);
// The base URL, set as update_set_url(null) sets it when still empty.
const char* update_url();
// The Ed25519 public key the server's file list must be signed with, 64 hex
// digits (the settings file's update_key): 1 when it is held, 0 when text
// is empty or null (installs are then refused) or not such a key (logged).
int update_set_key(const char* text);

// A version check on its thread (asked: 1 when the user asked). Nothing
// happens while a check or install runs, after an install began, or after
// the shut-down.
void update_check_start(int asked);
// An install on its thread, under the same conditions.
void update_install_start();
// The status record, copied whole under the update lock.
void update_info(update_status* out);
// 1: this build can install.
int update_can_install();
// 1 when an install completed and the program starts again at exit.
int update_relaunch_armed();
// The one shut-down's step: a download under way is cut short (the install
// then fails and removes its ".new" files; a swap already begun is
// finished), the cleanup's rounds end, and both threads are joined. No
// thread starts after it.
void update_shutdown();

// ---- the file system, as the installer and the cleanup use it -----------------

// Each answers 0 or an errno.
struct upd_file_ops {
  // Renames from to to, replacing a file at to.
  int (*rename_over)(const char* from, const char* to);
  // Renames from to to only when nothing is at to (EEXIST then).
  int (*rename_new)(const char* from, const char* to);
  int (*remove)(const char* path);
};
// The operating system's row.
const upd_file_ops* upd_os_file_ops();

// ---- tests only -----------------------------------------------------------------

// update_init's steps on the executable path given, without the
// registration at exit.
void update_start_at(const char* exe_path);
// The fetcher, the file operations and the process start in use (null: the
// program's own).
void update_set_fetcher(const upd_fetcher* fetcher);
void update_set_file_ops(const upd_file_ops* files);
using upd_spawn_fn = int (*)(const char* path, char* const argv[]);
void update_set_spawn(upd_spawn_fn spawn);
// 1 while a check or install thread runs.
[[nodiscard]] int update_busy();
// 1 once the cleanup thread of this start has ended (or none started).
[[nodiscard]] int update_cleanup_done();
// What runs at exit: update_shutdown, then the relaunch when it is armed.
void update_relaunch_at_exit();
// Every thread stopped and joined, and every state as before update_init.
void update_reset();
