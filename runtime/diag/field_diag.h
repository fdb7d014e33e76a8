// The per-field run diagnostics: periodic screenshots, state hash lines and
// RAM dumps, the dumps at one field, timed pokes and watches of guest RAM,
// the region override, and the extra reports of the stop field.
//
// Each is turned on by a diagnostic switch that start-up reads once from the
// environment (field_diag_config_from_env). The environment lock has emptied
// the environment by then, so in normal play every one of them is off and
// the per-field hook pays one predictable branch on field_diag_on. Every file
// goes through the output layer (runtime/core/xout.h); an output that fails is
// reported once and stops, and the run goes on.
//
// Main (guest) thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int k_diag_pokes_max = 63;
constexpr int k_diag_watches_max = 31;
constexpr uint32_t k_diag_value_bytes_max = 4;               // of a poke or a watch
constexpr uint32_t k_diag_ram_dump_bytes = 2 * 1024 * 1024;  // the first 2 MB of guest RAM
constexpr size_t k_diag_name_max = 255;          // characters of a directory, file or stem
constexpr uint64_t k_diag_hash_log_every = 100;  // fields between hash lines in the log
constexpr int k_diag_build_parts = 8;            // partial hashes of a build

// The switches as the environment holds them: each text null when unset.
// Values:
//   shot_every    KT_SHOT_EVERY     N[,dir]: every N fields a screenshot into dir ("."
//                                   by default; "-" writes none)
//   shot_window   KT_SHOT_WINDOW    first-last: the fields the shots are taken in
//   hash_every    KT_HASH_EVERY     N: a hash line every N fields and at the stop field
//   hash_out      KT_HASH_OUT       the hash file, "hashes.txt" by default
//   hash_skip     KT_HASH_SKIP      begin-end (hexadecimal, end excluded): RAM hashed as 0
//   hash_frame_parts KT_HASH_FRAME_PARTS  on: the line ends with the build's parts
//   hash_log      KT_HASH_LOG       on: every hash line also to the log
//   render        KT_RENDER         on: every field is rendered, no render filter
//   ram_every     KT_RAM_EVERY      N[,dir]: every N fields the first 2 MB of RAM
//   dump_at       KT_DUMP_AT        N[,name]: at field N the battery RAM and the scene
//   poke          KT_POKE           entries first[-last]:address:bytes:value, comma-
//                                   separated (fields decimal, 0x or octal; address and
//                                   value hexadecimal; 1 to 4 bytes)
//   watch         KT_WATCH          entries address:bytes (address hexadecimal)
//   debug_region  KT_DEBUG_REGION   0 to 2: the region byte written each field
//   dropped, dump_scene, save_nv    KT_DROPPED, KT_DUMP_SCENE, KT_SAVE_NV: on at the stop
//                                   field: the device map's reports, the scene dump
//                                   "scene_*.bin", the nv file saved
// A switch is "on" when it is set, not empty and does not begin with "0".
struct field_diag_config {
  const char* shot_every;
  const char* shot_window;
  const char* hash_every;
  const char* hash_out;
  const char* hash_skip;
  const char* hash_frame_parts;
  const char* hash_log;
  const char* render;
  const char* ram_every;
  const char* dump_at;
  const char* poke;
  const char* watch;
  const char* debug_region;
  const char* dropped;
  const char* dump_scene;
  const char* save_nv;
  // Not a switch: the run's stop field (0 none), which the render filter
  // always renders.
  uint64_t stop_field;
};

// The one reader of these switches.
field_diag_config field_diag_config_from_env();

// What field_diag_configure made of the switches.
struct field_diag_poke {
  uint64_t first, last;  // the fields it is applied in, both included
  uint32_t address;      // guest RAM; address + size lies within it
  uint32_t size;         // 1 to 4 bytes
  uint32_t value;        // written most significant byte first
};

struct field_diag_watch {
  uint32_t address;
  uint32_t size;
};

struct field_diag_settings {
  uint64_t shot_every;  // 0 off
  int shot_files;       // 0 when the directory is "-"
  char shot_dir[k_diag_name_max + 1];
  uint64_t shot_first, shot_last;  // the window, both included
  uint64_t hash_every;             // 0 off
  char hash_out[k_diag_name_max + 1];
  int hash_skip;
  uint32_t skip_begin, skip_end;  // end excluded, within guest RAM
  int hash_parts;
  int hash_log_all;
  int render_all;
  uint64_t ram_every;  // 0 off
  char ram_dir[k_diag_name_max + 1];
  uint64_t dump_at;  // 0 off
  char dump_name[k_diag_name_max + 1];
  field_diag_poke pokes[k_diag_pokes_max];
  int poke_count;
  field_diag_watch watches[k_diag_watches_max];
  int watch_count;
  int debug_region;  // -1 off
  int dropped, dump_scene, save_nv;
  uint64_t stop_field;
};

// True while a per-field diagnostic is on: the hook calls field_diag_step
// only then.
extern bool field_diag_on;

// Takes the switches: a malformed value or entry is ignored, with at most
// one log line of each kind per switch; a list past its limit keeps its
// first entries. Installs the render filter when shots or hashes are on
// (and KT_RENDER is not), and forgets what an earlier configuration left:
// watched values, failed outputs, the open hash file.
void field_diag_configure(const field_diag_config* config);
const field_diag_settings* field_diag_current();

// The field's diagnostics, in this order: region override, pokes, watches,
// screenshot, hash line, RAM dump, the dumps at a field.
void field_diag_step(uint64_t field);
// At the stop field, after its step: the hash line when the step wrote none,
// the device map's reports, the scene dump and the nv save as switched.
void field_diag_stop(uint64_t field);

// The state hash: an XXH64-family hash over 32-byte stripes with a plain
// rotate-and-add merge of its four lanes.
uint64_t hash64(const void* bytes, size_t n);
// The canvas's low 24 bits of each pixel, with its size.
uint64_t field_diag_canvas_hash(const uint32_t* pixels, int width, int height);

// Whether a period of at least 1 divides the field.
int every(uint64_t field, uint64_t period);
// Whether the field lies in the shot window.
int shot_in_window(uint64_t field);
// The render filter: the stop field and after, and the shot fields.
int render_want(uint64_t field);

// Tests and start-up only: everything off, the hash file closed.
void field_diag_reset();
