// The attract car display, its lamp and the pieces' spawning (see
// demo_car.h).
#include "game/world/demo_car.h"

#include <algorithm>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/world/envmap.h"
#include "game/world/frame_cycle.h"
#include "game/world/models.h"
#include "game/world/polyanim.h"
#include "r3d/walk/r3d_poly.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"

namespace {

// The patch stream words by their offset from k_patch_streams.
constexpr uint32_t k_stream_none = 0;
// Stream words are picked as 4 * crashed + 8 * shown: offset 4 serves a corner that is crashed but
// not yet shown so, offset 8 one that is shown damaged but no longer crashed.
constexpr uint32_t k_stream_car = 4;
constexpr uint32_t k_stream_own = 8;
// The per-car tables' strides.
constexpr uint32_t k_model_row_bytes = 4;
constexpr uint32_t k_run_lists_bytes = 16;
constexpr uint32_t k_piece_row_bytes = 4;
constexpr uint32_t k_patch_entry_bytes = 8;
// The lamp: the flag its set-up has every node's word 3 carry, the render
// dirty bit it raises, and its colour steps.
constexpr uint32_t k_lamp_node_flags = uint32_t{0x20} << 24;
constexpr uint32_t k_lamp_dirty = uint32_t{0x20} << 24;
// While this bit is set the colour stays as it is, so eight fields of change alternate with eight
// fields of rest.
constexpr uint8_t k_lamp_hold_bit = 0x08;
constexpr uint8_t k_lamp_down_bit = 0x10;
constexpr uint8_t k_lamp_level_bits = 0x07;
// Level 0 gives 0x19 and level 7 gives 0x19 + 7 * 0x20 = 0xF9, so a colour component still fits
// its byte.
constexpr uint32_t k_lamp_base = 0x19;
constexpr uint32_t k_lamp_step = 0x20;

bool g_no_copy_logged = false;
bool g_no_slot_logged = false;

// A row is two 16-bit halves: the model number here, the patch directory index in the half after
// it.
uint32_t car_model(uint32_t car) { return kt_r16(k_demo_car_models + k_model_row_bytes * car); }
uint32_t car_patch_stream(uint32_t car) {
  return kt_r16(k_demo_car_models + k_model_row_bytes * car + 2);
}

// Selects the car's model ROM bank; answers the bank it replaced. The
// routines go on whether the board takes the bank or not.
uint32_t select_car_bank() {
  // The answer must go back through restore_bank by a caller that wants the old bank again;
  // otherwise the car's bank stays selected.
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_demo_car_bank, &old_bank, &word));
  return old_bank;
}
void restore_bank(uint32_t bank) {
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(bank, &old_bank, &word));
}

void note_no_copy(uint32_t sub) {
  if (g_no_copy_logged) return;
  kt_log_write("[demo_car] no room for the model copy of sub-record %08X: not drawn\n", sub);
  g_no_copy_logged = true;
}

}  // namespace

// ---- the attract car ----------------------------------------------------------------------

void demo_car_init(uint32_t sub, uint32_t slot) {
  // The bank stays selected until the model and both reflection tables have been copied;
  // restore_bank must remain the last step.
  uint32_t old_bank = select_car_bank();
  uint32_t car = kt_r8(k_chosen_car);
  kt_w8(sub + k_demo_car_number, uint8_t(car));
  uint32_t model = car_model(car);
  uint32_t copy = demo_model_alloc(model);
  kt_w32(sub + k_demo_car_copy, copy);
  // A refused allocation leaves the copy word -1: copying there would
  // write over the top of the address space.
  if (copy != k_models_no_room) {
    model_copy(model, copy);
  } else {
    note_no_copy(sub);
  }
  demo_car_streams_init(car);
  // The car's index picks a matching pair of tables, codes and normals, which env_map_model_run
  // later walks side by side. The + 4 skips the first word of each source block.
  uint32_t k = kt_r8(k_demo_car_reflect_index + car);
  copy_blocks(kt_r32(k_reflect_code_directory + 4 * k) + 4, k_reflect_codes,
              k_reflect_code_blocks);
  copy_blocks(kt_r32(k_reflect_normal_directory + 4 * k) + 4, k_reflect_normals,
              k_reflect_normal_blocks);
  kt_w32(slot + k_demo_slot_routine, k_fn_demo_car_frame);
  kt_w32(slot + k_demo_slot_second, k_demo_slot_word);
  restore_bank(old_bank);
}

void demo_car_streams_init(uint32_t car) {
  // A zero stream means nothing to patch: a corner neither crashed nor shown damaged lands here
  // and is skipped.
  kt_w32(k_patch_streams + k_stream_none, 0);
  kt_w32(k_task_records, 0);
  uint32_t model = car_model(car);
  // The stream addresses lie one word low because model_patch_runs adds 1 to a run's first word:
  // first word 0 then reads (start - 4) + 4, the start itself.
  kt_w32(k_patch_streams + k_stream_own, k_model_rom + 4 * model_offset(model) - 4);
  // The second word of the directory entry is an offset in words, hence the factor 4.
  uint32_t entry = k_patch_directory + k_patch_entry_bytes * car_patch_stream(car);
  kt_w32(k_patch_streams + k_stream_car, k_patch_data + 4 * kt_r32(entry + 4) - 4);
}

demo_car_field demo_car_frame(uint32_t sub, envmap_left* left) {
  demo_car_field field = {false, false, 0};
  uint32_t copy = kt_r32(sub + k_demo_car_copy);
  if (copy == k_models_no_room) {
    note_no_copy(sub);
    return field;
  }
  uint32_t car = kt_r8(sub + k_demo_car_number);
  // This call also selects the car's bank and leaves it selected, so the mapping and the upload
  // below run with it too.
  if (model_patch_update_into(sub, car, &field.last_stream)) {
    field.patched = true;
    return field;
  }
  // envmap_matrix_current reads the matrix out of the guest's floating registers, so nothing that
  // changes them may come between the concatenation and the mapping.
  mtx_load(k_camera_matrix);
  mtx_concat(k_slot_car_tilted);
  uint32_t model = car_model(car);
  // Cleared first: if no vertex is mapped, set stays false and envmap_left_apply changes nothing.
  envmap_left mapped = {};
  env_map_model_run(copy, model_length(model), envmap_matrix_current(), &mapped);
  if (left) *left = mapped;
  r3d_api_model_field(k_demo_car_cause);
  demo_model_upload(model, copy);
  field.sent = true;
  return field;
}

// The guest routine leaves the car matrix's rotation in f0-f8 from the
// concatenation, then the last mapped vertex's values over f4-f9.
void demo_car_frame_run(uint32_t sub) {
  envmap_left left = {};
  demo_car_field field = demo_car_frame(sub, &left);
  kt_ctx.r[0] = kt_ctx.lr;
  if (field.patched) kt_ctx.r[6] = field.last_stream;
  if (field.sent) {
    for (uint32_t k = 0; k < k_mtx_rot_values; k++) {
      kt_ctx.f[k] = kt_rf32(k_slot_car_tilted + 4 * k);
    }
    envmap_left_apply(left);
  }
}

uint32_t model_patch_update_into(uint32_t sub, uint32_t car, uint32_t* last_stream) {
  select_car_bank();
  uint32_t player = kt_r32(k_player_car);
  uint32_t d = kt_r32(player + k_car_contact);
  // One word low, like the streams, so that a run's offset meets the same word of the model on
  // both sides.
  uint32_t destination = kt_r32(sub + k_demo_car_copy) - 4;
  uint32_t patched = 0;
  for (uint32_t j = 0; j < k_demo_corners; j++) {
    // Both masks move up one bit per corner. Crashed but not shown gives offset 4 and patches from
    // the car's stream; repaired but still shown gives 8 and puts the model's own words back.
    uint32_t crashed = (d & (k_car_contact_corner_crashed << j)) ? 1 : 0;
    uint32_t shown = (d & (k_car_contact_part_damaged << j)) ? 1 : 0;
    uint32_t stream = kt_r32(k_patch_streams + 4 * crashed + 8 * shown);
    if (stream == 0) continue;
    // Each car has four list addresses, one per corner: car 2, corner 3 is at 2 * 16 + 4 * 3 = 44.
    uint32_t list = kt_r32(k_demo_car_run_lists + k_run_lists_bytes * car + 4 * j);
    uint32_t last = model_patch_runs(list, stream, destination);
    if (last_stream) *last_stream = last;
    // Flipping the shown bit records the swap. A restored corner then picks offset 0 and is left
    // alone until it crashes again.
    d ^= k_car_contact_part_damaged << j;
    patched = 1;
  }
  // The corners work on a local copy of the contact word, stored once here; with no patch the same
  // value goes back.
  kt_w32(player + k_car_contact, d);
  return patched;
}

uint32_t model_patch_update(uint32_t sub, uint32_t car) { return model_patch_update_into(sub, car, nullptr); }

uint32_t model_patch_runs(uint32_t list, uint32_t source, uint32_t destination) {
  // A patch never moves more words than a model copy holds; a list without
  // its end marker (guest RAM a save state restored) would otherwise walk
  // for ever. Each run, even an empty one, takes one word of the budget.
  uint64_t budget = k_run_list_words_most;
  uint32_t last = 0;
  // Starts past the header word. The cursor is 64 bits wide and cut to a guest address at each
  // read.
  for (uint64_t run = uint64_t{list} + 4;; run += k_run_bytes) {
    int16_t first = int16_t(kt_r16(uint32_t(run)));
    if (first == k_run_list_end) return last;
    uint32_t count = kt_r16(uint32_t(run + 2));
    // Tested before anything moves, so a run that exceeds the budget is dropped whole while the
    // runs before it stay copied.
    if (budget < std::max<uint64_t>(count, 1)) {
      kt_log_write("[demo_car] run list %08X moves more than a model copy holds: cut\n", list);
      return last;
    }
    budget -= std::max<uint64_t>(count, 1);
    // First word 9 with count 3 gives offsets 40, 44 and 48; with both bases one word low these
    // are words 9 to 11 of the model.
    uint32_t at = 4 * uint32_t(int32_t(first) + 1);
    for (uint32_t k = 0; k < count; k++) {
      last = kt_r32(source + at + 4 * k);
      kt_w32(destination + at + 4 * k, last);
    }
  }
}

// ---- the lamp -----------------------------------------------------------------------------

void demo_lamp_init(uint32_t slot) {
  kt_w32(slot + k_demo_slot_routine, k_fn_demo_lamp_frame);
  kt_w32(slot + k_demo_slot_second, k_demo_lamp_slot_word);
  kt_w32(k_vp_flag_bit2, 0);
  kt_w32(k_node_word3_flags, k_lamp_node_flags);
  render_dirty(k_lamp_dirty);
}

// Bit 0x10 turns the ramp round. Low byte 0x03 is level 3, 0x79, giving 0x79797900; 0x13 is level
// 7 - 3 = 4, 0x99. With the hold bit a full pulse takes 32 fields.
uint32_t demo_lamp_colour(uint8_t field_low) {
  uint32_t level = field_low & k_lamp_level_bits;
  if (field_low & k_lamp_down_bit) level = k_lamp_level_bits - level;
  uint32_t c = k_lamp_base + k_lamp_step * level;
  return c << 24 | c << 16 | c << 8;
}

uint32_t demo_lamp_update() {
  uint8_t b = kt_r8(k_frame_counter_low);
  if (b & k_lamp_hold_bit) return 0;
  kt_w32(k_demo_lamp_colour, demo_lamp_colour(b));
  return 1;
}

uint32_t demo_lamp_frame() {
  uint32_t written = demo_lamp_update();
  r3d_api_model_field(k_demo_lamp_cause);
  // Queued in the held fields as well, when the word still has the last colour written.
  dma_list_add(4, k_demo_lamp_colour, k_demo_lamp_word);
  return written;
}

// ---- the pieces ---------------------------------------------------------------------------

void demo_spawn_objects(uint32_t base, uint32_t index, bool with_w) {
  uint32_t row = base + k_piece_row_bytes * index;
  // The offset counts bytes from the table's base, not from this row, and is signed like the
  // count.
  int16_t offset = int16_t(kt_r16(row));
  int16_t count = int16_t(kt_r16(row + 2));
  if (count <= 0) return;
  uint32_t work = kt_r32(k_model_work);
  uint32_t entry = base + uint32_t(int32_t(offset));
  // The entry advances in the loop header, so a piece skipped for want of a slot does not hold up
  // those after it.
  for (int32_t left = count; left > 0; left--, entry += k_piece_bytes) {
    uint32_t routine = kt_r32(entry + k_piece_routine);
    uint32_t v = kt_r32(entry + k_piece_value_v);
    uint32_t w = kt_r32(entry + k_piece_value_w);
    uint32_t s = polyanim_alloc(work);
    // Without a free slot the set-up would take the last piece's
    // sub-record and write its routine below the routine table.
    if (s == k_pa_no_slot) {
      if (!g_no_slot_logged) {
        kt_log_write("[demo_car] no model slot for the piece at %08X: not started\n", entry);
        g_no_slot_logged = true;
      }
      continue;
    }
    uint32_t sub = work + k_pa_slot_bytes * (s + 1);
    uint32_t slot = k_polyanim_table + k_demo_slot_record_bytes * s;
    // Without with_w the slot record's second word is not touched here, and r17, r25 and r28 keep
    // what they held.
    if (with_w) {
      kt_w32(slot + k_demo_slot_second, w);
      kt_ctx.r[17] = w;
      kt_ctx.r[25] = routine;
      kt_ctx.r[28] = v;
    }
    uint32_t next = entry + k_piece_bytes;
    // From here the guest registers are laid out as the set-up routine expects them; it reads its
    // sub-record and slot record from these, not from native arguments.
    kt_ctx.r[12] = work;
    kt_ctx.r[16] = sub;
    kt_ctx.r[27] = sub;
    kt_ctx.r[19] = k_demo_slot_record_bytes * s;
    kt_ctx.r[20] = sub - work;
    kt_ctx.r[26] = uint32_t(left);
    kt_ctx.r[29] = with_w ? w : routine;
    kt_ctx.r[30] = next;
    kt_ctx.r[31] = slot;
    // Condition field 0 as a compare of the slot number with 0 leaves it: equal for slot 0,
    // greater for the others, with the summary overflow bit taken from XER.
    kt_set_crf_bits(0, (s == 0 ? k_cr_eq : k_cr_gt) | kt_ctx.xer >> 31);
    kt_ctx.ctr = routine;
    // The stack pointer is kept natively and put back after the call, whatever the routine leaves
    // in r1. The loop likewise goes on from its own variables, not from the frame's words.
    uint32_t sp = kt_ctx.r[1];
    uint32_t frame = sp - k_spawn_frame_bytes;
    kt_w32(frame, uint32_t(left));
    kt_w32(frame + 4, next);
    kt_ctx.r[1] = frame;
    kt_call(routine);
    kt_ctx.r[1] = sp;
  }
}

void demo_spawn_car_objects() { demo_spawn_objects(k_demo_car_pieces, kt_r8(k_chosen_car), true); }

void demo_spawn_course_objects() {
  demo_spawn_objects(k_demo_course_pieces, kt_r8(k_course), false);
}

void demo_car_reset_for_test() {
  g_no_copy_logged = false;
  g_no_slot_logged = false;
}

// ---- adapters ---------------------------------------------------------------------------

void demo_car_init_abi() {
  demo_car_init(kt_ctx.r[16], kt_ctx.r[31]);
  // The carry bit is set as a leftover for the guest caller; demo_car_init itself does not touch
  // it.
  kt_ctx.xer |= k_xer_ca;
}

void demo_lamp_frame_abi() {
  uint32_t written = demo_lamp_frame();
  kt_ctx.r[0] = kt_ctx.lr;
  // r6 gets the colour only in a field that wrote it; in a held field it keeps its value.
  if (written) kt_ctx.r[6] = kt_r32(k_demo_lamp_colour);
}

// The full entries keep the caller's r31 and r12 across the spawn.
void demo_spawn_car_objects_abi() {
  uint32_t r31 = kt_ctx.r[31], r12 = kt_ctx.r[12];
  demo_spawn_car_objects();
  kt_ctx.r[31] = r31;
  kt_ctx.r[12] = r12;
}

void demo_spawn_course_objects_abi() {
  uint32_t r31 = kt_ctx.r[31], r12 = kt_ctx.r[12];
  demo_spawn_course_objects();
  kt_ctx.r[31] = r31;
  kt_ctx.r[12] = r12;
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_demo_car_frame KT_NATIVE(demo_car_frame_run)
// The body rows go straight to the native routine, so r31 and r12 come back as the last spawn left
// them, unlike with the full entries above.
#define KT_ROUTINE_OF_demo_spawn_car_objects_body KT_NATIVE(demo_spawn_car_objects)
#define KT_ROUTINE_OF_demo_spawn_course_objects_body KT_NATIVE(demo_spawn_course_objects)
// Expands the routine rows; the names defined above must come before it to take effect.
WORLD_DEMO_CAR_ROUTINES(KT_ROUTINE_FORMS)
