// The slot file's sections. The order is the file's layout: a change here
// changes every state file, and the state tests pin the bytes. A file of
// this build holds every row; what a row says of a file that ends before
// it holds for version-4 files only.
#include "program/state_sections.h"

#include <iterator>

#include "drive/board/drive_board.h"
#include "r3d/base/r3d_memories.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_static.h"
#include "r3d/workers/r3d_bt.h"
#include "render/soft_old/texmem.h"
#include "sound/board/sound.h"

namespace {

// From the CPU context to the JTAG chain. A version-4 file that ends after
// the boundary pc has no JTAG blocks: the chain keeps its state, its TAP
// controller put in Run-Test/Idle.
const kt_state_section k_body[] = {
    k_state_row_ppc,
    k_state_row_runtime,
    k_state_row_bus,
    k_state_row_interrupts,
    k_state_row_scsi,
    {"r3dref", k_section_always, r3dref_state, nullptr, r3d_api_native_state_loaded},
    k_state_row_input,
    {"sound_state", k_section_always, sound_state, nullptr, nullptr},
    k_state_row_boundary_pc,
    k_state_row_jtag,
};

// A file that ends before the extension leaves what it holds as it is.
const kt_state_section k_extension[] = {
    k_state_row_extension_tag,
    k_state_row_cycles,
    k_state_row_loops,
    {"r3d_scene_state", k_section_always, r3d_scene_state, nullptr, nullptr},
    k_state_row_bus_ext,
    {"sound_state_ext", k_section_always, sound_state_ext, nullptr, nullptr},
};

// Each only after everything before it was whole: the sound board's tail,
// then the drive board's section, which ends the file. Each keeps its
// board as it is when a version-4 file ends before it.
const kt_state_section k_tail[] = {
    {"sound_state_tail", k_section_after_ok, sound_state_tail, nullptr, nullptr},
    {"drive_state", k_section_after_ok, drive_state, nullptr, nullptr},
};

// No build runs on the worker while a pass reads or writes the board.
void quiesce() { r3d_bt_quiesce(); }

// On emulated memories the models and the scene are built from board
// memory the load is about to replace.
void load_begins() {
  if (r3d_emu_mem()) {
    r3d_api_model_invalidate();
    r3d_api_scene_invalidate();
  }
}

}  // namespace

const kt_state_sections k_state_sections_program = {
    .body = {k_body, int(std::size(k_body))},
    .extension = {k_extension, int(std::size(k_extension))},
    .tail = {k_tail, int(std::size(k_tail))},
    .quiesce = quiesce,
    .load_begins = load_begins,
};
