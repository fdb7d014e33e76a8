// The scene slots: the slot table and its operations, the submit that ends
// every draw, and each kind's init, step and draw with the registers their
// adapters leave for the guest code after them.
#include "game/world/scene_slots.h"

#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/testmode/dev/key_editor.h"
#include "game/world/frame_cycle.h"
#include "game/world/guest_frame.h"
#include "game/world/scene_keys.h"
#include "game/world/scene_params.h"
#include "game/world/viewport.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

// The stack frame the guest routines open (the rows' "frame").
constexpr uint32_t k_slot_frame_bytes = 16;
// The slot whose parameters the copying kinds follow.
constexpr uint32_t k_lead_slot = 1;
// The key editor's modes for the keys of table a and of table b.
constexpr uint32_t k_editor_table_a = 3;
// These two values do double duty: key_step_regs asks the key editor about the mode and also picks
// the table's register routine by it.
constexpr uint32_t k_editor_table_b = 4;

// The note of the last draw run through an adapter, or of the last scene_submit_keep. It stays
// until the next one replaces it or scene_slots_reset zeroes it.
scene_submit_note g_submit_left;

// The raw word, so that a float field can be cleared with kt_w32 and no conversion.
uint32_t zero_word() { return kt_r32(k_image_zero); }

// A task kind's init calls this to put the step's address over its own in the routine word, so the
// next task pass runs the step.
void set_words(uint32_t slot, uint32_t routine, uint32_t draw) {
  kt_w32(slot + k_slot_routine, routine);
  kt_w32(slot + k_slot_draw, draw);
}

// A guest call of a routine of another module under the call contract,
// with r12 = the slot.
template <void (*Adapter)()>
void guest_call(uint32_t address, uint32_t slot) {
  // The callee takes its slot from r12, which is not put back afterwards as scene_draw does.
  kt_ctx.r[12] = slot;
  kt_dcall(address, [] { Adapter(); });
}

// A fixed kind's init: its own task stopped, its draw installed; the
// routine word keeps the init's address.
void fixed_begin(uint32_t slot, uint32_t draw) {
  // With the active bit cleared the slot has no step to run, yet it still draws, because
  // scene_draw looks at the draw word and not at the flags.
  scene_stop(kt_r8(slot + k_slot_number));
  kt_w32(slot + k_slot_draw, draw);
}

// The sends just fill the render state and raise dirty bits. Nothing reaches the board's upload
// until the scene_submit that the caller makes after them.
void send_viewport_state_lighting(uint32_t slot) {
  scene_send_viewport(slot);
  scene_send_state(slot);
  scene_send_lighting(slot);
}

scene_submit_note fixed_draw(uint32_t slot, bool identity) {
  // Without the identity the draw uses whatever view matrix is in force, which is how fixed 2
  // differs from the other fixed kinds.
  if (identity) view_identity();
  send_viewport_state_lighting(slot);
  return scene_submit();
}

// ---- register leftovers -----------------------------------------------------------------

void float_regs(int first, uint32_t address, int count) {
  for (int i = 0; i < count; i++) kt_ctx.f[first + i] = kt_rf32(address + 4 * uint32_t(i));
}

// The copy leftovers of an init that set a viewport block (and perhaps a
// state block after it): f4..f8 = the viewport block's floats +28..+44,
// f4 the state block's +44 instead when there is one.
void init_live(uint32_t viewport_block, uint32_t state_block) {
  // Block words start at +16, so +28 is word 3: f4..f8 receive V3..V7.
  float_regs(4, viewport_block + 28, 5);
  // Has to follow the viewport's floats, since it replaces f4: V3 gives way to the state block's
  // word 7 (+44), the sky-fog level T7.
  if (state_block) kt_ctx.f[4] = kt_rf32(state_block + 44);
}

// The full copy leftovers: the stop's, the viewport's and the state's
// fillings as the guest leaves them.
void scene_stop_regs(uint32_t last_block) { kt_ctx.r[3] = last_block; }
// From +32 on these are the four frustum angles, V4..V7, in f5..f8.
void set_viewport_regs(uint32_t viewport_block) { float_regs(5, viewport_block + 32, 4); }
void set_state_regs(uint32_t state_block) {
  // r4..r7 take T0..T3 and r8 takes T8 (+48). The words between, T4..T7, go to f1..f4 as floats,
  // clear of the f5..f8 that set_viewport_regs fills.
  for (uint32_t i = 0; i < 4; i++) kt_ctx.r[4 + i] = kt_r32(state_block + 16 + 4 * i);
  kt_ctx.r[8] = kt_r32(state_block + 48);
  float_regs(1, state_block + 32, 4);
}
// last_block is the block the init filled last, which is not the state block for every kind: fixed
// 6 ends with its lighting.
void full_copy_regs(uint32_t last_block, uint32_t viewport_block, uint32_t state_block) {
  scene_stop_regs(last_block);
  set_state_regs(state_block);
  set_viewport_regs(viewport_block);
}

// The fixed 2 and 6 draws' viewport send: f1..f5 = V0..V4 for a symmetric
// frustum, else f1..f8 = V0..V7.
void send_viewport_regs(uint32_t slot) {
  // Compared as a word, because the marker's all-ones pattern is a NaN when read as a float and
  // would equal nothing.
  bool symmetric = kt_r32(slot + k_slot_v5) == k_params_symmetric;
  float_regs(1, slot + k_slot_viewport, symmetric ? 5 : 8);
}

// Kind a's course-key load: the last backup pair read, the table address
// after the copied records, the buffer's end, key 0, n, 0 and zero.
void key_load_regs(uint32_t slot) {
  // Must run after the keys are loaded: the table address, the key count and the buffer are read
  // back from the slot's own fields. The course's entry is 8 bytes wide, so course 3 is looked up
  // at table + 24.
  uint32_t table = kt_r32(slot + k_key_slot_table);
  uint32_t course = kt_r8(k_course);
  uint32_t offset = key_backup_read(table + 8 * course);
  uint32_t n = kt_r32(slot + k_key_slot_course_cursor + k_cursor_count);
  // The copy takes three records more than the n keys, 16 words each. With n = 5 that is 8
  // records, 128 words, and after lies 512 bytes past first.
  uint32_t values = 16 * (n + 3);
  // The copied run begins one record before the place the course's offset names.
  uint32_t first = table + offset - k_scene_key_bytes;
  uint32_t after = first + 4 * values;
  // Reads the last copied word again from the backup memory, at after - 4, since after itself is
  // already past the run.
  kt_ctx.r[2] = bus_read32(key_backup_word(after - 4));
  kt_ctx.r[3] = after;
  kt_ctx.r[5] = kt_r32(slot + k_key_slot_buffer) + k_scene_key_bytes * (n + 3);
  kt_ctx.r[6] = kt_r32(slot + k_key_slot_course_cursor + k_cursor_base);
  kt_ctx.r[7] = n;
  kt_ctx.r[8] = 0;
  kt_ctx.f[1] = kt_rf32(k_image_zero);
}

// The view blend's last product: f5 = w, f4 = one - w, f0 = f4 x key B's
// V7 (V4 when key A's V5 is -1).
void view_blend_regs(uint32_t slot) {
  // The cursor's a and b are record indexes from its base, not addresses, so each is scaled by the
  // record size.
  uint32_t cursor = slot + k_key_slot_view_cursor;
  uint32_t base = kt_r32(cursor + k_cursor_base);
  uint32_t key_a = base + k_scene_key_bytes * kt_r32(cursor + k_cursor_a);
  uint32_t key_b = base + k_scene_key_bytes * kt_r32(cursor + k_cursor_b);
  float w = float(kt_rf32(cursor + k_cursor_weight));
  // For a weight of 0.25 this leaves 0.75 in f4, and f0 becomes 0.75 times key B's last angle.
  float rest = float(guest_single::sub(float(kt_rf32(k_image_one)), w));
  // Key A alone decides the form of the blend. A symmetric one ends at word 4 of the payload
  // (+16), a full one at word 7 (+28).
  bool symmetric = kt_r32(key_a + k_key_view_v5) == k_params_symmetric;
  float last = float(kt_rf32(key_b + k_key_payload + (symmetric ? 16 : 28)));
  kt_ctx.f[5] = w;
  kt_ctx.f[4] = rest;
  kt_ctx.f[0] = guest_single::mul(rest, last);
}

void key_step_regs(uint32_t slot, uint32_t mode) {
  // With the editor on for this mode the registers are left as they are.
  if (key_editor_on(mode)) return;
  if (mode == k_editor_table_a) {
    keys_a_step_live(slot);
  } else {
    keys_b_step_live(slot);
  }
}

// Adapters call this first, before the frame is opened and before nested calls can change LR, so
// r0 gets the adapter's own return address.
void leave_return() { kt_ctx.r[0] = kt_ctx.lr; }

}  // namespace

// ---- slot operations ----------------------------------------------------------------

uint32_t scene_task(uint32_t n) {
  // The table's address and the record size are read from guest memory on every call. The size
  // comes from slot 0's record and serves for all slots: with a stride of 0x140, slot 2 is at
  // table + 0x280. n is not range-checked here.
  uint32_t table = kt_r32(k_scene_slot_table_word);
  return table + n * kt_r32(table + k_slot_stride);
}

void scene_start(uint32_t n, uint32_t routine) {
  uint32_t slot = scene_task(n);
  // The routine is in place before the slot is marked active. The draw word is left alone, so a
  // slot keeps its former draw until the new init replaces it.
  kt_w32(slot + k_slot_routine, routine);
  kt_w32(slot + k_slot_flags, kt_r32(slot + k_slot_flags) | k_slot_active);
}

void scene_stop(uint32_t n) {
  uint32_t slot = scene_task(n);
  // Clears the one bit. Routine and draw words stay, and so does the slot's ability to be drawn.
  kt_w32(slot + k_slot_flags, kt_r32(slot + k_slot_flags) & ~k_slot_active);
}

void scene_draw(uint32_t n) {
  uint32_t slot = scene_task(n);
  uint32_t draw = kt_r32(slot + k_slot_draw);
  // A slot that has no draw routine yet is passed over without a submit, so the open viewport is
  // not disturbed.
  if (draw == 0) return;
  // The draw routines expect their slot in r12, but the caller may be a task with its own slot
  // there, so its value is restored after the call.
  uint32_t saved = kt_ctx.r[12];
  kt_ctx.r[12] = slot;
  kt_call(draw);
  kt_ctx.r[12] = saved;
}

scene_submit_note scene_submit() {
  uint32_t flags = kt_r32(k_render_flags);
  // The first submit finds the bit clear and sets it, as there is no viewport to close. Later
  // submits find it set and close the previous viewport before the upload opens the next.
  if (flags & k_dirty_viewport_open) {
    r3d_viewport_close();
  } else {
    kt_w32(k_render_flags, flags | k_dirty_viewport_open);
  }
  // Taken before the upload, because the adapters need the dirty word and viewport id the upload
  // started from. The flags are read again since the branch above may have changed them.
  scene_submit_note note{kt_r32(k_render_flags), kt_r32(k_next_viewport)};
  r3d_render_state_upload();
  return note;
}

// For callers outside the draw adapters: the note goes to the same place, where scene_submit_left
// finds it.
void scene_submit_keep() { g_submit_left = scene_submit(); }

const scene_submit_note& scene_submit_left() { return g_submit_left; }

void view_identity() {
  mtx_identity();
  // The sun direction is uploaded in view space, so a new view matrix makes it stale even when the
  // slot's lighting is unchanged. Without that bit the old direction would stay in use.
  render_dirty(k_dirty_view_matrix | k_dirty_sun_dir);
  mtx_store(k_view_matrix);
}

void scene_slots_reset() { g_submit_left = {}; }

// ---- kind a -------------------------------------------------------------------------

void scene_a_init(uint32_t slot) {
  set_words(slot, k_fn_scene_a_step, k_fn_scene_a_draw);
  scene_keys_load_a(slot);
  // The view script is set directly, while the spot and state scripts go through their guest
  // addresses under the call contract.
  scene_view_script_set(slot, k_view_script_a);
  guest_call<scene_spot_script_init_abi>(k_fn_scene_spot_script_init, slot);
  guest_call<scene_state_script_init_abi>(k_fn_scene_state_script_init, slot);
}

void scene_a_step(uint32_t slot) {
  scene_keys_a_step(slot);
  scene_view_script_step(slot);
  guest_call<scene_spot_script_step_abi>(k_fn_scene_spot_script_step, slot);
  guest_call<scene_state_script_step_abi>(k_fn_scene_state_script_step, slot);
}

scene_submit_note scene_a_draw_parts(uint32_t slot) {
  // All four blocks are sent before the one submit, so a single upload carries the whole slot. A
  // send placed after it would only show in the next upload.
  scene_send_lighting(slot);
  scene_send_viewport(slot);
  scene_send_state(slot);
  scene_send_spot(slot);
  return scene_submit();
}

scene_submit_note scene_a_draw(uint32_t slot) { return scene_a_draw_parts(slot); }

// ---- kind b -------------------------------------------------------------------------

void scene_b_init_run(uint32_t slot) {
  set_words(slot, k_fn_scene_b_step, k_fn_scene_b_draw);
  scene_set_viewport(slot, k_viewport_main);
  scene_set_state(slot, k_state_main);
  scene_keys_load_a(slot);
}

namespace {

void b_start_anim(uint32_t slot, uint32_t script) {
  // Moves the slot from the plain step to the one that also runs the view script. The draw word is
  // not touched. The keys are stepped at once, while the script's own step waits for the next task
  // pass.
  kt_w32(slot + k_slot_routine, k_fn_scene_b_step_anim);
  scene_view_script_set(slot, script);
  scene_keys_a_step(slot);
}

}  // namespace

void scene_b_start_anim_1(uint32_t slot) { b_start_anim(slot, k_view_script_anim_1); }
void scene_b_start_anim_2(uint32_t slot) { b_start_anim(slot, k_view_script_anim_2); }

void scene_b_step_run(uint32_t slot) { scene_keys_a_step(slot); }

void scene_b_step_anim(uint32_t slot) {
  scene_keys_a_step(slot);
  scene_view_script_step(slot);
}

scene_submit_note scene_b_draw_parts(uint32_t slot) {
  send_viewport_state_lighting(slot);
  scene_send_spot(slot);
  // The note is held across the key editor's drawing, so the adapter's registers describe this
  // submit. The editor draws after it, under the render state just uploaded.
  scene_submit_note note = scene_submit();
  (void)keyedit_draw_sun();
  return note;
}

scene_submit_note scene_b_draw(uint32_t slot) { return scene_b_draw_parts(slot); }

// ---- kind c and the sweep -------------------------------------------------------------

void scene_c_init_run(uint32_t slot) { set_words(slot, k_fn_scene_c_step, k_fn_scene_c_draw); }

void scene_c_step_run(uint32_t slot) {
  // The lead slot's parameters are copied afresh every step, so the zero must be stored after the
  // copy or the lead's ambient term would come back.
  scene_copy_params(slot, scene_task(k_lead_slot));
  kt_w32(slot + k_slot_ambient, zero_word());
}

scene_submit_note scene_c_draw(uint32_t slot) {
  // Only the lighting is sent: viewport and node state remain those of the draw before, so this
  // kind depends on being drawn after a slot that sent them.
  scene_send_lighting(slot);
  return scene_submit();
}

void scene_sweep_init_run(uint32_t slot) {
  set_words(slot, k_fn_scene_sweep_step, k_fn_scene_sweep_draw);
}

void scene_sweep_step_run(uint32_t slot) {
  scene_copy_params(slot, scene_task(k_lead_slot));
  // Works on the direction just copied from the lead, so the turn is applied anew each step and
  // does not add up over steps.
  scene_sun_turn(slot);
}

scene_submit_note scene_sweep_draw(uint32_t slot) {
  scene_send_lighting(slot);
  return scene_submit();
}

// ---- the keyed and flat kinds -----------------------------------------------------------

void scene_keyed_init_run(uint32_t slot) {
  set_words(slot, k_fn_scene_keyed_step, k_fn_scene_keyed_draw);
  // The block's viewport holds until the first step, which replaces it with the lead's.
  scene_set_viewport(slot, k_viewport_main);
  scene_set_state(slot, k_state_keyed);
  scene_keys_load_b(slot);
}

void scene_keyed_step_run(uint32_t slot) {
  // Just the viewport follows the lead slot. The rest of this kind's animation comes from the keys
  // of table b.
  scene_copy_viewport(slot, scene_task(k_lead_slot));
  scene_keys_b_step(slot);
}

scene_submit_note scene_keyed_draw(uint32_t slot) {
  send_viewport_state_lighting(slot);
  scene_send_spot(slot);
  return scene_submit();
}

void scene_flat_init_run(uint32_t slot) {
  set_words(slot, k_fn_scene_flat_step, k_fn_scene_flat_draw);
  // Gives the slot valid lighting for a draw that comes before its first step; from then on the
  // lighting is the lead's without fog.
  scene_set_lighting(slot, k_lighting_flat);
}

void scene_flat_step_run(uint32_t slot) {
  uint32_t lead = scene_task(k_lead_slot);
  scene_copy_viewport(slot, lead);
  scene_copy_lighting(slot, lead);
  // Density and start are cleared after the lighting copy, which would otherwise bring the lead's
  // fog back.
  kt_w32(slot + k_slot_fog_density, zero_word());
  kt_w32(slot + k_slot_fog_start, zero_word());
}

scene_submit_note scene_flat_draw(uint32_t slot) {
  scene_send_viewport(slot);
  scene_send_lighting(slot);
  return scene_submit();
}

// ---- the fixed kinds -------------------------------------------------------------------

void scene_fixed_1_init_run(uint32_t slot) {
  fixed_begin(slot, k_fn_scene_fixed_1_draw);
  scene_set_lighting(slot, k_lighting_fixed_1);
  scene_set_viewport(slot, k_viewport_fixed_1);
  scene_set_state(slot, k_state_fixed_1);
}

scene_submit_note scene_fixed_1_draw(uint32_t slot) { return fixed_draw(slot, true); }

void scene_fixed_2_init(uint32_t slot) {
  fixed_begin(slot, k_fn_scene_fixed_2_draw);
  scene_set_lighting(slot, k_lighting_fixed_2);
  scene_set_viewport(slot, k_viewport_fixed_2);
  scene_set_state(slot, k_state_fixed_2);
}

scene_submit_note scene_fixed_2_draw(uint32_t slot) { return fixed_draw(slot, false); }

void scene_fixed_3_init_run(uint32_t slot) {
  fixed_begin(slot, k_fn_scene_fixed_3_draw);
  // No lighting or state is filled, and the draw sends neither: it inherits both from whatever was
  // sent last.
  scene_set_viewport(slot, k_viewport_fixed_3);
}

scene_submit_note scene_fixed_3_draw(uint32_t slot) {
  view_identity();
  scene_send_viewport(slot);
  return scene_submit();
}

namespace {

// The three variants differ in the viewport block alone and share one draw routine, which sends
// whatever the init left in the slot.
void fixed_4_init(uint32_t slot, uint32_t viewport_block) {
  fixed_begin(slot, k_fn_scene_fixed_4_draw);
  scene_set_lighting(slot, k_lighting_fixed_4);
  scene_set_viewport(slot, viewport_block);
  scene_set_state(slot, k_state_fixed_4);
}

}  // namespace

void scene_fixed_4a_init_run(uint32_t slot) { fixed_4_init(slot, k_viewport_fixed_4a); }
void scene_fixed_4b_init_run(uint32_t slot) { fixed_4_init(slot, k_viewport_fixed_4b); }
void scene_fixed_4c_init(uint32_t slot) { fixed_4_init(slot, k_viewport_fixed_4c); }

scene_submit_note scene_fixed_4_draw(uint32_t slot) { return fixed_draw(slot, true); }

void scene_fixed_5_init_run(uint32_t slot) {
  fixed_begin(slot, k_fn_scene_fixed_5_draw);
  scene_set_viewport(slot, k_viewport_main);
  scene_set_state(slot, k_state_main);
  // Shares kind b's viewport and state blocks but has lighting of its own, and no step ever
  // changes them.
  scene_set_lighting(slot, k_lighting_fixed_5);
}

scene_submit_note scene_fixed_5_draw(uint32_t slot) { return fixed_draw(slot, true); }

void scene_fixed_6_init(uint32_t slot) {
  fixed_begin(slot, k_fn_scene_fixed_6_draw);
  scene_set_viewport(slot, k_viewport_fixed_6);
  scene_set_state(slot, k_state_main);
  // The lighting is filled last here, and scene_fixed_6_init_abi names this block for r3.
  // Reordering the fills would need that argument changed too.
  scene_set_lighting(slot, k_lighting_fixed_6);
}

scene_submit_note scene_fixed_6_draw(uint32_t slot) { return fixed_draw(slot, true); }

// ---- dispatch entries (the task rows) ----------------------------------------------------
//
// The task pass reaches these through the resolver with r12 = the slot;
// each runs the native routine and leaves the guest's registers.

void scene_b_init(uint32_t slot) {
  scene_b_init_run(slot);
  init_live(k_viewport_main, k_state_main);
}

void scene_b_step(uint32_t slot) {
  scene_b_step_run(slot);
  // Runs after the native step, because it derives the registers from the slot the step has just
  // updated.
  key_step_regs(slot, k_editor_table_a);
}

void scene_c_init(uint32_t slot) { scene_c_init_run(slot); }

void scene_c_step(uint32_t slot) {
  uint32_t frame = frame_open(k_slot_frame_bytes);
  scene_c_step_run(slot);
  frame_close(frame, k_slot_frame_bytes);
}

void scene_sweep_init(uint32_t slot) { scene_sweep_init_run(slot); }

void scene_sweep_step(uint32_t slot) {
  scene_sweep_step_run(slot);
  mtx_round_single();
}

void scene_keyed_init(uint32_t slot) {
  scene_keyed_init_run(slot);
  init_live(k_viewport_main, k_state_keyed);
}

void scene_keyed_step(uint32_t slot) {
  scene_keyed_step_run(slot);
  key_step_regs(slot, k_editor_table_b);
}

void scene_flat_init(uint32_t slot) { scene_flat_init_run(slot); }

void scene_flat_step(uint32_t slot) {
  scene_flat_step_run(slot);
  mtx_round_single();
}

void scene_fixed_1_init(uint32_t slot) {
  scene_fixed_1_init_run(slot);
  init_live(k_viewport_fixed_1, k_state_fixed_1);
}

void scene_fixed_3_init(uint32_t slot) {
  scene_fixed_3_init_run(slot);
  // The zero says there is no state block, so f4 keeps the viewport's V3.
  init_live(k_viewport_fixed_3, 0);
}

void scene_fixed_4a_init(uint32_t slot) {
  scene_fixed_4a_init_run(slot);
  init_live(k_viewport_fixed_4a, k_state_fixed_4);
}

void scene_fixed_4b_init(uint32_t slot) {
  scene_fixed_4b_init_run(slot);
  init_live(k_viewport_fixed_4b, k_state_fixed_4);
}

void scene_fixed_5_init(uint32_t slot) {
  scene_fixed_5_init_run(slot);
  init_live(k_viewport_main, k_state_main);
}

// ---- adapters --------------------------------------------------------------------------

void scene_draw_abi() {
  uint32_t frame = frame_open(k_slot_frame_bytes);
  // Takes a slot number in r3, unlike the slot routines below, which receive the slot's address in
  // r12.
  scene_draw(kt_ctx.r[3]);
  frame_close(frame, k_slot_frame_bytes);
}

namespace {

uint32_t slot_arg() { return kt_ctx.r[12]; }

// A draw adapter: the draw (in the guest's frame when it opens one), its
// note kept, then the upload's registers.
template <scene_submit_note (*Draw)(uint32_t)>
void draw_live(bool framed) {
  uint32_t frame = framed ? frame_open(k_slot_frame_bytes) : 0;
  // The note is stored before the upload's registers are made from it, and stays readable through
  // scene_submit_left afterwards.
  g_submit_left = Draw(slot_arg());
  upload_live(g_submit_left.dirty, g_submit_left.next_viewport);
  if (framed) frame_close(frame, k_slot_frame_bytes);
}

// The fixed 2 and 6 draws: framed, r0 = LR, the viewport words of the send,
// then the full upload's registers.
template <scene_submit_note (*Draw)(uint32_t)>
void draw_regs() {
  leave_return();
  uint32_t frame = frame_open(k_slot_frame_bytes);
  // Read once up front, since calls made inside the draw may change r12.
  uint32_t slot = slot_arg();
  g_submit_left = Draw(slot);
  // The order counts: upload_regs writes f0..f11 over these values where the upload reached them.
  // The other way round, the send's floats would hide the upload's.
  send_viewport_regs(slot);
  upload_regs(g_submit_left.dirty, g_submit_left.next_viewport);
  frame_close(frame, k_slot_frame_bytes);
}

// The framed inits that leave r0 = LR and the full copy's registers.
template <void (*Init)(uint32_t)>
void init_regs(uint32_t last_block, uint32_t viewport_block, uint32_t state_block) {
  leave_return();
  uint32_t frame = frame_open(k_slot_frame_bytes);
  Init(slot_arg());
  // Reads the image blocks themselves, not the slot, so the arguments must name the same blocks
  // that Init filled from.
  full_copy_regs(last_block, viewport_block, state_block);
  frame_close(frame, k_slot_frame_bytes);
}

template <void (*Start)(uint32_t)>
void start_anim_abi() {
  uint32_t frame = frame_open(k_slot_frame_bytes);
  uint32_t slot = slot_arg();
  Start(slot);
  // The start has already stepped the keys once, so it leaves the same registers as an ordinary
  // step of table a.
  key_step_regs(slot, k_editor_table_a);
  frame_close(frame, k_slot_frame_bytes);
}

}  // namespace

void scene_a_init_abi() {
  leave_return();
  uint32_t frame = frame_open(k_slot_frame_bytes);
  uint32_t slot = slot_arg();
  scene_a_init(slot);
  // Depends on the buffer and course cursor that scene_a_init has just set up.
  key_load_regs(slot);
  frame_close(frame, k_slot_frame_bytes);
}

void scene_a_step_abi() {
  leave_return();
  uint32_t frame = frame_open(k_slot_frame_bytes);
  scene_a_step(slot_arg());
  frame_close(frame, k_slot_frame_bytes);
}

void scene_a_draw_abi() {
  uint32_t frame = frame_open(k_slot_frame_bytes);
  uint32_t slot = slot_arg();
  g_submit_left = scene_a_draw(slot);
  upload_regs(g_submit_left.dirty, g_submit_left.next_viewport);
  frame_close(frame, k_slot_frame_bytes);
}

void scene_b_start_anim_1_abi() { start_anim_abi<scene_b_start_anim_1>(); }
void scene_b_start_anim_2_abi() { start_anim_abi<scene_b_start_anim_2>(); }

void scene_b_step_anim_abi() {
  uint32_t frame = frame_open(k_slot_frame_bytes);
  uint32_t slot = slot_arg();
  scene_b_step_anim(slot);
  key_step_regs(slot, k_editor_table_a);
  // The view script runs after the keys, so its f0, f4 and f5 are laid over whatever the key step
  // left there.
  view_blend_regs(slot);
  frame_close(frame, k_slot_frame_bytes);
}

void scene_b_draw_abi() { draw_live<scene_b_draw>(true); }
void scene_c_draw_abi() { draw_live<scene_c_draw>(true); }
void scene_sweep_draw_abi() { draw_live<scene_sweep_draw>(false); }
void scene_keyed_draw_abi() { draw_live<scene_keyed_draw>(false); }
void scene_flat_draw_abi() { draw_live<scene_flat_draw>(false); }
void scene_fixed_1_draw_abi() { draw_live<scene_fixed_1_draw>(false); }
void scene_fixed_3_draw_abi() { draw_live<scene_fixed_3_draw>(false); }
void scene_fixed_4_draw_abi() { draw_live<scene_fixed_4_draw>(false); }
void scene_fixed_5_draw_abi() { draw_live<scene_fixed_5_draw>(false); }
void scene_fixed_2_draw_abi() { draw_regs<scene_fixed_2_draw>(); }
void scene_fixed_6_draw_abi() { draw_regs<scene_fixed_6_draw>(); }

void scene_fixed_2_init_abi() {
  init_regs<scene_fixed_2_init>(k_state_fixed_2, k_viewport_fixed_2, k_state_fixed_2);
}
void scene_fixed_4c_init_abi() {
  init_regs<scene_fixed_4c_init>(k_state_fixed_4, k_viewport_fixed_4c, k_state_fixed_4);
}
void scene_fixed_6_init_abi() {
  // Unlike the two above, r3 gets the lighting block, and the state is the main one because fixed
  // 6 has no state block of its own.
  init_regs<scene_fixed_6_init>(k_lighting_fixed_6, k_viewport_fixed_6, k_state_main);
}

WORLD_SCENE_SLOT_ROUTINES(KT_ROUTINE_FORMS)
