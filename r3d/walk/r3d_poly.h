// The polygon-RAM mirror: the model words the game streams to the board's
// polygon RAM, kept as host words so that the builds decode models from it
// and the texture port copies texels from it. Writes compare before they
// write and count under the cause the game announced; versions per range
// (per 1,024-word block for the boot image) tell caches what changed.
//
// Beside it: the resource journal, which defers model writes while a build
// worker holds the resource lock, and the static-scene tree walk that hashes
// the culling-RAM trees reachable from a list of roots.
//
// Game thread, except the journal's apply-all and the mirror's readers,
// which run wherever the resource lock is held.
#pragma once
#include <cstddef>
#include <cstdint>

struct r3d_scene_chunk_t;

// ---- the mirror ---------------------------------------------------------------------------

// Polygon RAM: 4 MB of 32-bit words.
constexpr uint32_t k_poly_words = 0x100000;
constexpr uint32_t k_poly_bytes = k_poly_words * 4;
// The boot image is versioned per block of this many words.
constexpr uint32_t k_poly_block_words = 1024;

// Write kinds: the boot image, versioned per block; every other kind (the
// DMA-list uploads and the imported car use 2) is versioned per range.
constexpr uint32_t k_model_kind_boot = 1;
constexpr uint32_t k_model_kind_upload = 2;

// What a write was for, as the game announces it; values above 6 count as 6.
constexpr uint32_t k_cause_boot_image = 0;
constexpr uint32_t k_cause_test_sends = 1;
constexpr uint32_t k_cause_environment_map = 2;
constexpr uint32_t k_cause_lamp_colour = 3;
constexpr uint32_t k_cause_reflective_props = 4;
constexpr uint32_t k_cause_tacho_trail = 5;
constexpr uint32_t k_cause_other = 6;
constexpr int k_model_causes = 7;

// 1 when the mirror is on. The first model operation decides the mode for
// the run: the switch KT_R3D_MODEL when given, else off without recording,
// 2 (on, compared with the board's polygon RAM) in memory mode 2 and 1
// otherwise. A mirror that cannot be allocated turns it off.
[[nodiscard]] int r3d_api_model_active();

// Writes count words from start word: the words that differ from the
// mirror's are written and versions move on for what changed. Answers the
// words changed; 0 when the mirror is off, for a range that does not lie
// inside polygon RAM (refused whole), and for a write the journal deferred.
uint32_t r3d_api_model_write(uint32_t kind, uint32_t cause, uint32_t start, const uint32_t* words,
                             uint32_t count);

// The mirror and k_poly_bytes while it is on and in step; else null and 0.
const uint32_t* r3d_api_model_poly(size_t* size);
// The mirror for a save state or a dump to read or load straight into: on
// and in the native memory mode, in step or not. With emulated memories the
// board's polygon RAM is the live one, so this answers null and 0. Its
// callers find it through r3d_board.h too.
uint8_t* r3d_api_model_poly_live(size_t* size);
// The mirror is out of step until the next flush (a state load is about to
// replace the board's polygon RAM). Answers the mode.
int r3d_api_model_invalidate();
// At every flush in the emulated memory modes, with the board's polygon
// RAM (anything but 4 MB is ignored): brings the journal in, refills a
// mirror that is out of step, and in mode 2 compares the two.
void r3d_api_model_flush(const uint8_t* board_poly, uint64_t size);
// After a state load: the mirror is in step again. board_poly, when given
// with 4 MB (memory mode 2), is copied into it first.
void r3d_poly_state_loaded(const uint8_t* board_poly, uint64_t size);

// ---- the cause queue ------------------------------------------------------------------------

constexpr uint32_t k_cause_queue = 8192;

// The current cause: min(cause, 6).
void r3d_api_model_field(uint32_t cause);
// Queues the current cause (while the queue has room; the position moves on
// regardless) and makes the current cause "other". Answers the new length.
uint32_t r3d_api_model_queue();
// The next queued cause, or "other" past the queue's end.
uint32_t r3d_api_model_queue_take();
// An empty queue and no current cause.
void r3d_api_model_queue_reset();

// ---- versions ------------------------------------------------------------------------------

// A version key's kind and start word (for kind 1, the block's first word).
[[nodiscard]] uint32_t r3d_api_model_version(uint32_t kind, uint32_t start);
// The key's version plus one, kept and answered (0 when the table is full
// and cannot grow).
uint32_t r3d_api_model_update(uint32_t kind, uint32_t start);

struct r3d_model_ref_t {
  uint32_t kind;
  uint32_t start;
  uint32_t version;
};
static_assert(sizeof(r3d_model_ref_t) == 12);

r3d_model_ref_t* r3d_api_model_ref(r3d_model_ref_t* out, uint32_t kind, uint32_t start);

// ---- the resource journal ------------------------------------------------------------------

// The build worker's resource lock: try answers non-zero when it took the
// lock; enter waits for it; leave gives it back.
using r3d_res_try_fn = int (*)();
using r3d_res_lock_fn = void (*)();

// Installs the hooks (the build worker, at its start, on the game thread).
// While enter and leave are installed, writes take the lock or, when the
// try fails, go into the journal. Installing without enter or leave removes
// the hooks, applying what the journal still holds (the caller has stopped
// the worker). KT_R3D_RESLOCK = "1": never journal, always wait.
void r3d_api_res_hooks(r3d_res_try_fn try_lock, r3d_res_lock_fn enter, r3d_res_lock_fn leave);
// Game thread: takes the lock and applies the journal when it holds
// anything.
void r3d_api_res_sync();
// Applies the journal; the caller holds the resource lock.
void r3d_api_res_journal_apply();
// A static-scene commit (r3d_static.h): its chunks, taken over, and the
// image version they bring. Applied at once without hooks, else under the
// lock as a model write is, or journaled while a build holds the lock.
void r3d_res_scene_commit(r3d_scene_chunk_t* chunks, uint32_t version);
// Entries and words journaled, writes applied directly while the hooks were
// installed, and synchronisations. Any out pointer may be null.
void r3d_api_res_journal_stats(uint64_t* entries, uint64_t* words, uint64_t* direct, uint64_t* syncs);

// ---- counters ------------------------------------------------------------------------------

struct r3d_model_cause_stats_t {
  uint32_t writes;
  uint32_t changing_writes;
  uint32_t words_written;
  uint32_t words_changed;
  uint32_t version_bumps;
};

struct r3d_poly_stats_t {
  r3d_model_cause_stats_t causes[k_model_causes];
  uint32_t out_of_range;
  uint32_t flushes;
  uint32_t resyncs;
  uint32_t comparisons;
  uint32_t differences;
  uint32_t lasting_differences;
  int32_t bad_run;  // consecutive flushes whose comparison differed
};

[[nodiscard]] r3d_poly_stats_t r3d_poly_stats();

// ---- the static-scene tree walk --------------------------------------------------------------

// A reader of culling-RAM-lo words: count words at a word address, or null.
using tw_reader_fn = const uint32_t* (*)(uint32_t address, uint32_t count);

constexpr uint64_t k_tw_seed = 0x14650FB0739D0383ull;

// What one walk found: its hash over every node, list entry and LOD slot
// reached, and the counts.
struct tw_state_t {
  uint64_t hash;
  uint32_t nodes;
  uint32_t list_entries;
  uint32_t lod_slots;
  uint32_t foreign;   // addresses with any of bits 20-23 set
  uint32_t too_deep;  // visits deeper than 200 levels
  uint8_t* visited;   // one bit per word address, during the walk only
  tw_reader_fn reader;
};

// Walks the trees of count root words; each node is visited once.
void tw_run(tw_state_t* state, tw_reader_fn reader, const uint32_t* roots, uint32_t count);
// The reader over the static culling-RAM-lo image.
const uint32_t* rd_image(uint32_t address, uint32_t count);

// Tests and start-up only: the mirror freed, the mode undecided, versions,
// queue, journal, hooks and counters as at power-on.
void r3d_poly_reset();
