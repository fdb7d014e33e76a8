// The camera's matrix routines and the registers its guest routines leave.
#include "game/world/camera.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "game/cars/car_map.h"
#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/camera_scripts.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

// One record collects the register values that guest routines would leave behind. held_begin
// installs a want mask, the held_note functions store a value only if that mask asks for it, and
// held_put copies the stored values into kt_ctx and forgets them. Until held_put runs, noting
// changes nothing in kt_ctx. Nested tasks share the record, so each held_begin needs a held_end
// that gets the same saved want.
held_record held;

namespace {

// The game state the script exit compares with (CR1): the step's last
// compare, which chooses how the VIEW lamps show.
constexpr int32_t k_exit_state_compare = 18;
// The turn routines' quarter-turn index: the angle's top two bits.
constexpr int k_quarter_shift = 14;

bool bit_set(uint32_t mask, int n) { return (mask >> n & 1u) != 0; }

}  // namespace

// ---- the held record ---------------------------------------------------------------------

void held_clear_notes() {
  // Only the masks and flags are cleared. Old values stay in held.gpr and held.fpr, but held_put
  // ignores them while their bits are 0. The want mask and the depth are not touched.
  held.noted_gpr = 0;
  held.noted_fpr = 0;
  for (held_cr_note& note : held.cr) note = held_cr_note{};
  held.fpscr_noted = false;
  held.fpscr_class = 0;
  held.ctr_noted = false;
  held.ctr = 0;
}

void held_begin(held_want* previous, const held_want& want) {
  // Only the outermost begin clears the notes; a nested one keeps what the outer task has noted so
  // far. The new want replaces the outer one, it is not merged with it.
  if (held.depth == 0) held_clear_notes();
  held.depth += 1;
  *previous = held.want;
  held.want = want;
}

void held_end(const held_want& previous) {
  held.want = previous;
  // Notes survive the end, which neither writes nor clears them. The test keeps depth from going
  // below 0 when held_reset ran in between.
  if (held.depth > 0) held.depth -= 1;
}

void held_put() {
  for (int i = 0; i < 32; i++) {
    if (bit_set(held.noted_gpr, i)) kt_ctx.r[i] = held.gpr[i];
    if (bit_set(held.noted_fpr, i)) kt_ctx.f[i] = held.fpr[i];
  }
  for (int field = 0; field < 4; field++) {
    const held_cr_note& note = held.cr[field];
    switch (note.kind) {
      // The operands are kept as doubles, which hold every 32-bit integer exactly, so the casts
      // back lose nothing.
      case k_held_cr_signed:
        kt_set_crf_cmp(field, static_cast<int32_t>(note.a), static_cast<int32_t>(note.b));
        break;
      case k_held_cr_unsigned:
        kt_set_crf_cmpl(field, static_cast<uint32_t>(note.a), static_cast<uint32_t>(note.b));
        break;
      case k_held_cr_value:
        kt_set_crf_bits(field, static_cast<uint32_t>(note.a));
        break;
      case k_held_cr_value_so:
        // The summary-overflow bit is the top bit of XER. It is read here, when the notes are
        // written out, not when the field was noted.
        kt_set_crf_bits(field, (static_cast<uint32_t>(note.a) & ~k_cr_so) | kt_ctx.xer >> 31);
        break;
      case k_held_cr_float:
        kt_set_crf_bits(field, fcmp_bits(note.a, note.b));
        break;
      default:
        break;
    }
  }
  if (held.fpscr_noted) {
    // Only the result-class field changes; the rounding mode and the sticky exception bits stay as
    // they are.
    kt_ctx.fpscr = (kt_ctx.fpscr & ~k_fprf_mask) | (held.fpscr_class & k_fprf_mask);
  }
  if (held.ctr_noted) kt_ctx.ctr = held.ctr;
  held_clear_notes();
}

bool held_wants_gpr(int reg) { return bit_set(held.want.gpr, reg); }
bool held_wants_fpr(int reg) { return bit_set(held.want.fpr, reg); }
bool held_wants_crf(int field) { return bit_set(held.want.crf, field); }

// A later note for the same register replaces the earlier one. The register number must be 0 to
// 31, as it is both a shift count and an index.
void held_note_gpr(int reg, uint32_t value) {
  if (!held_wants_gpr(reg)) return;
  held.gpr[reg] = value;
  held.noted_gpr |= 1u << reg;
}

void held_note_fpr(int reg, double value) {
  if (!held_wants_fpr(reg)) return;
  held.fpr[reg] = value;
  held.noted_fpr |= 1u << reg;
}

void held_note_cr(int field, uint32_t kind, double a, double b) {
  if (!held_wants_crf(field)) return;
  held.cr[field] = held_cr_note{kind, a, b};
}

void held_note_fpscr(uint32_t fprf_class) {
  if (!held.want.fpscr) return;
  held.fpscr_noted = true;
  held.fpscr_class = fprf_class;
}

void held_note_ctr(uint32_t value) {
  if (!held.want.ctr) return;
  held.ctr_noted = true;
  held.ctr = value;
}

uint32_t i2f_mantissa_bits(int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  // Negating as unsigned keeps the lowest int32_t defined: its magnitude is 0x80000000.
  const uint32_t magnitude = value < 0 ? 0u - bits : bits;
  // Zero has no top set bit, and countl_zero would give 32, an undefined shift for a 32-bit value.
  if (magnitude == 0) return 0;
  // Normalised, the top set bit is bit 31; the twenty bits below it are
  // the mantissa bits of the double's high word.
  const uint32_t normalised = magnitude << std::countl_zero(magnitude);
  // The mask drops the implied leading one and keeps bits 30 to 11. For 5 or -5 the normalised
  // value is 0xA0000000 and the result 0x20000000.
  return normalised & 0x7FFFF800u;
}

double i2f(int32_t value) {
  const double result = vorn_int_to_double(value);
  held_note_gpr(3, static_cast<uint32_t>(value));
  held_note_gpr(5, i2f_mantissa_bits(value));
  held_note_cr(0, k_held_cr_signed, value, 0);
  held_note_fpr(1, result);
  return result;
}

void held_reset() { held = held_record{}; }

// ---- the call log --------------------------------------------------------------------------

void call_log_clear(call_log* log) { log->count = 0; }

call_log_entry* call_log_add(call_log* log, uint32_t kind, int32_t arg) {
  // Once the log is full, each further call overwrites the last slot, so that slot holds the
  // latest call. The count goes on rising and stops at UINT32_MAX instead of wrapping to 0, which
  // would restart the log.
  const uint32_t slot = log->count < k_call_log_entries ? log->count : k_call_log_entries - 1;
  if (log->count != UINT32_MAX) log->count += 1;
  call_log_entry* entry = &log->entries[slot];
  *entry = call_log_entry{};
  entry->kind = kind;
  entry->arg = arg;
  return entry;
}

uint32_t call_log_size(const call_log& log) {
  // The count can be larger than the array, so loops over the entries must use this clamped size.
  return log.count < k_call_log_entries ? log.count : k_call_log_entries;
}

// Puts into kt_ctx what one logged library call would leave in the registers. What v and arg mean
// depends on the kind, so a change to what a logging function stores needs the matching change
// here.
void lib_call_left(const call_log_entry& e) {
  switch (e.kind) {
    case k_log_concat:
      for (int i = 0; i < 8; i++) kt_ctx.f[4 + i] = e.v[i];
      break;
    case k_log_point:
      for (int i = 0; i < 3; i++) kt_ctx.f[4 + i] = e.v[i];
      break;
    case k_log_sincos:
      // Bit 15 tells which half of the turn the angle lies in: 0xC000 leaves 0x8000, 0x4000 leaves
      // 0.
      kt_ctx.r[0] = static_cast<uint32_t>(e.arg) & 0x8000u;
      break;
    case k_log_atan:
      kt_ctx.r[0] = static_cast<uint32_t>(e.arg);
      kt_ctx.f[4] = e.v[0];
      kt_ctx.f[5] = e.v[1];
      kt_ctx.xer = e.v[2] != 0 ? kt_ctx.xer | k_xer_ca : kt_ctx.xer & ~k_xer_ca;
      kt_ctx.fpscr = (kt_ctx.fpscr & ~k_fprf_mask) | (static_cast<uint32_t>(e.v[3]) & k_fprf_mask);
      break;
    case k_log_i2f:
      kt_ctx.r[5] = i2f_mantissa_bits(e.arg);
      kt_ctx.xer = e.arg != 0 ? kt_ctx.xer | k_xer_ca : kt_ctx.xer & ~k_xer_ca;
      break;
    case k_log_sqrt: {
      const double x = e.v[0];
      // These registers are rounded from whatever they hold now, so the result depends on the
      // entries replayed before this one.
      for (int i = 5; i <= 11; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
      kt_ctx.f[4] = kt_single(kt_rf32(k_image_half) * x);
      sc_fprf(x);
      kt_set_crf_bits(1, root_cr1_bits(x));
      break;
    }
    case k_log_player_matrices:
      kt_ctx.f[0] = e.v[0];
      for (int i = 0; i < 8; i++) kt_ctx.f[4 + i] = e.v[1 + i];
      kt_ctx.r[2] = k_grid_path_r2;
      break;
    case k_log_lamp_flash:
      if (e.v[0] != 0) kt_ctx.r[2] = static_cast<uint32_t>(e.arg);
      break;
    case k_log_view_blend:
      kt_ctx.f[0] = e.v[0];
      // Here the index in v is the register number itself, unlike the cases above that start at
      // v[0] or v[1].
      for (int i = 4; i <= 11; i++) kt_ctx.f[i] = e.v[i];
      break;
    default:
      break;
  }
}

void call_log_replay(const call_log& log) {
  const uint32_t n = call_log_size(log);
  // Oldest first, because later calls overwrite registers of earlier ones and some cases build on
  // the current contents. After an overflow, the calls between the last kept one and the latest
  // are missing.
  for (uint32_t i = 0; i < n; i++) lib_call_left(log.entries[i]);
}

void log_sincos(call_log* log, uint32_t angle, float* sine, float* cosine) {
  vorn_sincos(angle, sine, cosine);
  if (log) call_log_add(log, k_log_sincos, static_cast<int32_t>(angle));
}

int32_t log_i2f(call_log* log, int32_t value, double* out) {
  *out = vorn_int_to_double(value);
  if (log) call_log_add(log, k_log_i2f, value);
  return value;
}

float log_sqrt(call_log* log, float x) {
  const float root = vorn_sqrtf(x);
  // The argument is stored, not the root, since the replay derives f4, the result class and CR1
  // from it.
  if (log) call_log_add(log, k_log_sqrt, 0)->v[0] = x;
  return root;
}

// ---- the matrix routines -------------------------------------------------------------------

void mtx_angles(call_log* log, int32_t out[3]) {
  const double* m = &kt_ctx.f[k_mtx_first_reg];
  const double xy = m[1], yy = m[4], zx = m[6], zy = m[7], zz = m[8];
  // With zy as the sine of the first angle, g is its cosine, from 1 - zy * zy. Dividing by g takes
  // that factor out of the other terms: for an identity rotation zy is 0, g is 1 and the quotients
  // are 0 and 1.
  const double c = kt_single(kt_rf32(k_image_one) - kt_single(zy * zy));
  const double g = log_sqrt(log, static_cast<float>(c));
  // Each arctangent falls back on the angle before it, as the guest's r3
  // still holds that angle at the next call.
  const int32_t x = vorn_atan2(-zy, g, 0);
  const int32_t y = vorn_atan2(kt_single(zx / g), kt_single(zz / g), static_cast<uint32_t>(x));
  const int32_t z = vorn_atan2(kt_single(xy / g), kt_single(yy / g), static_cast<uint32_t>(y));
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void cam_mtx_to_angles(int32_t out[3]) { mtx_angles(nullptr, out); }

void mtx_to_angles_abi() {
  int32_t angles[3];
  cam_mtx_to_angles(angles);
  for (int i = 0; i < 3; i++) kt_ctx.r[3 + i] = static_cast<uint32_t>(angles[i]);
}

void mtx_normalize_row(int first) {
  double* v = &kt_ctx.f[first];
  // Every product and sum is rounded to single by itself; a fused or double-precision sum could
  // differ in the low bits.
  const double s = kt_single(kt_single(kt_single(v[0] * v[0]) + kt_single(v[1] * v[1])) +
                             kt_single(v[2] * v[2]));
  // This also catches tiny rows: 1e-30 squared is below the smallest single and rounds to 0, so
  // the row is cleared. It keeps the reciprocal root from being taken of 0.
  if (s == 0) {
    for (int i = 0; i < 3; i++) v[i] = s;
    return;
  }
  const double r = vorn_rsqrtf_keep(static_cast<float>(s));
  for (int i = 0; i < 3; i++) v[i] = kt_single(v[i] * r);
}

// ---- the noting current-matrix operations ------------------------------------------------

void cur_mtx_invert() {
  double cofactors[12];
  mat_invert(cofactors);
  for (int i = 0; i < 12; i++) held_note_fpr(i, cofactors[i]);
}

void cur_mtx_apply(const double in[3], double out[3]) {
  // The copy lets in and out be the same array and keeps the untransformed point for the notes in
  // f4 to f6.
  const double before[3] = {in[0], in[1], in[2]};
  mtx_apply_point(before, out);
  for (int i = 0; i < 3; i++) {
    held_note_fpr(1 + i, out[i]);
    held_note_fpr(4 + i, before[i]);
  }
}

void cur_mtx_set_translation(double x, double y, double z) {
  mtx_load_translation(x, y, z);
  held_note_fpr(1, x);
  held_note_fpr(2, y);
  held_note_fpr(3, z);
}

void cur_mtx_turn(void (*turn)(uint32_t), uint32_t angle) {
  turn(angle);
  float s = 0, c = 0;
  // The sine and cosine are computed again only for the notes; the turn above has already changed
  // the matrix.
  vorn_sincos(angle, &s, &c);
  held_note_fpr(1, s);
  held_note_fpr(2, c);
  // The two axes the turn changed: the ones other than its own.
  int a = 23, b = 26;
  // The axes start at f20, f23 and f26. A Y turn changes f20 and f26, a Z turn f20 and f23; any
  // other function passed in is treated as a turn that changes f23 and f26.
  if (turn == mtx_rotate_y_neg) {
    a = 20;
  } else if (turn == mtx_rotate_z_neg) {
    a = 20;
    b = 23;
  }
  for (int i = 0; i < 3; i++) {
    held_note_fpr(3 + i, kt_ctx.f[a + i]);
    held_note_fpr(6 + i, kt_ctx.f[b + i]);
  }
  // The angle wraps at 16 bits: 0xC000 gives quarter 3, and the next quarter noted in r6 wraps to
  // 0.
  const uint32_t quarter = (angle & 0xFFFFu) >> k_quarter_shift;
  held_note_gpr(3, angle);
  held_note_gpr(4, k_sine_table);
  held_note_gpr(5, quarter);
  held_note_gpr(6, (quarter + 1) & 3u);
  held_note_gpr(7, kt_ctx.lr);
  held_note_cr(0, k_held_cr_signed, quarter, 0);
}

void cur_point(call_log* log, const double in[3], double out[3]) {
  const double before[3] = {in[0], in[1], in[2]};
  mtx_apply_point(before, out);
  if (!log) return;
  call_log_entry* e = call_log_add(log, k_log_point, 0);
  // The point before the transform is logged, as that is what the replay puts in f4 to f6.
  for (int i = 0; i < 3; i++) e->v[i] = before[i];
}

// The entry keeps five words of the concatenated matrix (its rotation's
// words 4..8) and the new translation, the values the guest's
// concatenation leaves in f4..f11.
void cur_concat(call_log* log, uint32_t address) {
  mtx_concat(address);
  if (!log) return;
  call_log_entry* e = call_log_add(log, k_log_concat, static_cast<int32_t>(address));
  for (int i = 0; i < 5; i++) e->v[i] = kt_rf32(address + 4 * (4 + i));
  for (int i = 0; i < 3; i++) e->v[5 + i] = kt_ctx.f[k_mtx_first_reg + 9 + i];
}

// ---- the guest register file ---------------------------------------------------------------

void guest_regs_get(guest_regs* out) {
  std::memcpy(out->r, kt_ctx.r, sizeof out->r);
  std::memcpy(out->f, kt_ctx.f, sizeof out->f);
  out->cr = kt_ctx.cr;
  out->xer = kt_ctx.xer;
  out->ctr = kt_ctx.ctr;
  out->fpscr = kt_ctx.fpscr;
}

void guest_regs_put(const guest_regs& in) {
  for (int i = 0; i < 32; i++) {
    // r1 is the guest stack pointer and keeps its live value, although guest_regs_get saved it.
    // The link register is not part of the saved set either.
    if (i != 1) kt_ctx.r[i] = in.r[i];
  }
  std::memcpy(kt_ctx.f, in.f, sizeof in.f);
  kt_ctx.cr = in.cr;
  kt_ctx.xer = in.xer;
  kt_ctx.ctr = in.ctr;
  kt_ctx.fpscr = in.fpscr;
}

// ---- the script routines' enter and exit -------------------------------------------------

void camera_task_enter(camera_task_frame* frame, const held_want& want) {
  for (double& d : frame->step) d = 0;
  frame->step[0] = kt_single(kt_ctx.f[14]);
  frame->step[1] = kt_single(kt_ctx.f[16]);
  frame->step[2] = kt_single(kt_ctx.f[18]);
  frame->r12 = kt_ctx.r[12];
  for (int i = 0; i < 7; i++) {
    frame->r16_22[i] = kt_ctx.r[16 + i];
    frame->f12_18[i] = kt_ctx.f[12 + i];
  }
  // Taken before held_begin raises it, so the leave can return to exactly this depth.
  frame->depth = held.depth;
  held_begin(&frame->previous, want);
}

void camera_task_leave(camera_task_frame* frame) {
  // Both notes must come before held_end, while this task's want mask still decides whether they
  // are kept.
  held_note_gpr(0, kt_ctx.lr);
  held_note_cr(1, k_held_cr_signed, kt_r8(k_state_running), k_exit_state_compare);
  // Writes out and clears all pending notes, those of an outer task included.
  held_put();
  held_end(frame->previous);
  // Sets the depth seen at entry, even if begins and ends in between did not pair up.
  held.depth = frame->depth;
  // These restores come after held_put so that a note for f12 to f18 or r16 to r22 cannot replace
  // the caller's values. The floats come back rounded to single.
  for (int i = 0; i < 7; i++) {
    kt_ctx.f[12 + i] = kt_single(frame->f12_18[i]);
    kt_ctx.r[16 + i] = frame->r16_22[i];
  }
}

// ---- the look angles ----------------------------------------------------------------------

uint32_t shot_angles_rotates(uint32_t w) {
  const int32_t eye = static_cast<int32_t>(kt_r32(w + k_wp_eye_ref));
  const int32_t look = static_cast<int32_t>(kt_r32(w + k_wp_look_ref));
  if (eye == k_ref_camera) return 0;
  if (eye == k_ref_view_0 || eye == k_ref_chosen_view) return 0;
  // The exception matters if the frame-b reference lies in the range from k_ref_views up; such an
  // eye still goes on to the look test.
  if (eye >= k_ref_views && eye != k_ref_frame_b) return 0;
  if (look == k_ref_world || look == k_ref_frame_b) return 0;
  return 1;
}

void camera_shot_angles_kept() {
  // The whole register file is saved around shot_angles, so the caller sees only f1 to f3 changed
  // and f12 to f19 rounded to single.
  guest_regs saved;
  guest_regs_get(&saved);
  float angles[3];
  shot_angles(kt_ctx.r[4], angles);
  guest_regs_put(saved);
  for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = angles[i];
  for (int i = 12; i <= 19; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

void camera_look_angles(uint32_t w, bool flag, float out[3]) {
  // The mask covers f4 to f11.
  const bool blend_regs = flag && (held.want.fpr & 0x00000FF0u) != 0;
  // When none of these registers is wanted, the angles are computed directly, without the guest
  // call and its register effects.
  if (!held_wants_gpr(5) && !held_wants_gpr(7) && !held_wants_crf(1) && !blend_regs) {
    shot_angles(w, out);
    return;
  }
  kt_ctx.r[4] = w;
  kt_dcall(k_fn_camera_shot_angles, [] { camera_shot_angles_kept(); });
  for (int i = 0; i < 3; i++) out[i] = static_cast<float>(kt_ctx.f[1 + i]);
  held_note_gpr(7, shot_angles_rotates(w) ? k_shot_return_turned : k_shot_return_plain);
}

// ---- the view inverse's terms --------------------------------------------------------------

void invert_terms_all(double out[12]) {
  // The current matrix is borrowed for the inversion: it is saved, replaced by the view matrix and
  // restored, so callers find it unchanged.
  const mtx_saved saved = mtx_save();
  mtx_load(k_view_matrix);
  mat_invert(out);
  mtx_restore(saved);
}

void invert_terms(double out[3]) {
  double cofactors[12];
  invert_terms_all(cofactors);
  for (int i = 0; i < 3; i++) out[i] = cofactors[9 + i];
}

WORLD_CAMERA_ROUTINES(KT_ROUTINE_FORMS)
