// The scene recorder inside the scene model: the native copies of culling
// RAM hi, the records of the field the game is building, the snapshot sets
// the builds read, and the run-to-run call hash. The game's own calls are in
// r3d_game.h; these are the recorder's services to the board glue, the
// viewport shadow, identities and the builds. The call hash is in
// r3d_call_hash.h, the native copies that the stages below read and the
// snapshot sets in r3d_memories.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/base/r3d_call_hash.h"
#include "r3d/base/r3d_memories.h"
#include "r3d/base/r3d_records.h"
#include "runtime/core/stage.h"

// ---- the fine profiler ------------------------------------------------------------------

// While the fine profiler runs, the calls it brackets charge their time to
// the scene model.
struct r3d_fine_bracket {
  bool on = kt_fine_on() != 0;
  r3d_fine_bracket() {
    if (on) kt_gsub_push(k_fine_r3d);
  }
  ~r3d_fine_bracket() {
    if (on) kt_gsub_pop();
  }
  r3d_fine_bracket(const r3d_fine_bracket&) = delete;
  r3d_fine_bracket& operator=(const r3d_fine_bracket&) = delete;
};

// ---- recording ------------------------------------------------------------------------

// Whether nodes get identities: recording on, or the identity check's switch.
[[nodiscard]] bool r3d_ids_on();
// The field generation: +1 at each frame begin.
[[nodiscard]] uint32_t r3d_rec_field_generation();
// Appends a viewport record; false when the field has 64 already.
bool r3d_rec_viewport_add(const r3d_vp_rec_t* record);
// The next root record, cleared, or null when the field has 64 already.
r3d_node_rec_t* r3d_rec_root_take();
// The words last written to a matrix slot, or null for a slot of 4096 up.
[[nodiscard]] const r3d_mtx_latest_t* r3d_rec_latest(uint32_t slot);

// ---- the native copies ----------------------------------------------------------------

// The first step of every flush: the static scene, then the recorded field
// into the write set.
void r3d_api_native_flush();
// Takes a snapshot into the write set now (recording on).
int r3d_api_game_snapshot();

// ---- snapshot sets ------------------------------------------------------------------------

// The set builds read.
[[nodiscard]] const r3d_snap_set_t* r3d_snap_read();

// Tests and start-up only: the recorder as at power-on, its copies freed and
// its decisions forgotten.
void r3d_recorder_reset();
