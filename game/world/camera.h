// The camera's matrix routines and the registers its guest routines leave.
//
// The camera works on the current matrix (f20..f31, game/system/matrix.h)
// and needs two things the maths library lacks: the angles of a matrix and
// the normalisation of one of its axes.
//
// The camera routines also replace guest routines that other guest code
// calls and then reads registers from. Those leftovers are rebuilt from
// notes kept while the native work runs: the `held` record (registers,
// condition fields, floating status and CTR as the guest code would have
// left them), and a call log of the maths-library calls a routine made,
// replayed after its register file is put back. Notes are only taken for
// the registers the outermost adapter wants (its want descriptor); outside
// the adapters nothing is wanted, so native results never depend on them.
//
// `held` has one owner, this module; the select screens of the race flow
// and the other camera modules note into it through the functions below.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// ---- the held record ---------------------------------------------------------------------

// Which leftovers an adapter wants: one bit a general register, one bit a
// floating register, bit n = condition field n (0..3), the floating-status
// class and CTR.
struct held_want {
  uint32_t gpr;
  uint32_t fpr;
  uint32_t crf;
  bool fpscr;
  bool ctr;
};

// Routines that other guest code calls directly: everything.
inline constexpr held_want WANT_ALL{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFu, true, true};
// The task-routine entries of the script step, the course script and the
// demo script, whose caller is the task scheduler: f0, f4..f11, CR2, CR3
// and CTR.
inline constexpr held_want WANT_CAMERA_TASK{0, 0x00000FF1u, 0xCu, false, true};

// Kinds of a condition-field note.
enum held_cr_kind : uint32_t {
  k_held_cr_none = 0,
  k_held_cr_signed = 1,    // compare two s32 operands (cmpw)
  k_held_cr_unsigned = 2,  // compare two u32 operands (cmplw)
  k_held_cr_value = 3,     // the field's four bits given outright (operand a)
  k_held_cr_value_so = 4,  // operand a's LT/GT/EQ with SO from XER's top bit
  k_held_cr_float = 5,     // floating compare: unordered, less, greater, equal
};

struct held_cr_note {
  uint32_t kind;
  double a;  // integer operands are held exactly
  double b;
};

struct held_record {
  int32_t depth;
  held_want want;
  uint32_t noted_gpr;
  uint32_t noted_fpr;
  uint32_t gpr[32];
  double fpr[32];
  held_cr_note cr[4];
  bool fpscr_noted;
  uint32_t fpscr_class;  // FPRF bits (k_fprf_mask of game/system/fprf.h)
  bool ctr_noted;
  uint32_t ctr;
};
extern held_record held;

// Raises the nesting depth (clearing every note when it was 0), returns the
// wanted masks in force before in *previous and makes want's masks wanted.
void held_begin(held_want* previous, const held_want& want);
// The matching exit: the previous masks back and the depth lowered.
void held_end(const held_want& previous);
// Writes every noted register into kt_ctx, applies the condition-field,
// floating-status and CTR notes, then clears the notes.
void held_put();
// Drops every note (the wanted masks and depth stay).
void held_clear_notes();

// Whether a register, field, the floating status or CTR is wanted now.
bool held_wants_gpr(int reg);
bool held_wants_fpr(int reg);
bool held_wants_crf(int field);
// Notes, each taken only when wanted.
void held_note_gpr(int reg, uint32_t value);
void held_note_fpr(int reg, double value);
void held_note_cr(int field, uint32_t kind, double a, double b);
void held_note_fpscr(uint32_t fprf_class);
void held_note_ctr(uint32_t value);

// The integer as a double, noting r3 (the integer), CR0 (its comparison
// with 0), f1 (the result) and r5 (i2f_mantissa_bits) as the guest's
// conversion leaves them. The record keeps no XER note: a caller that needs
// the conversion's carry logs the call (k_log_i2f) instead.
double i2f(int32_t value);
// r5 of the guest's conversion: the magnitude shifted left until its top
// set bit is bit 31, then bits 11..30 of that, the top set bit left out
// (0 for 0).
uint32_t i2f_mantissa_bits(int32_t value);

// Tests only: the record back to depth 0 with nothing wanted or noted.
void held_reset();

// ---- the call log --------------------------------------------------------------------------

// What a logged library call leaves behind (see lib_call_left).
enum call_log_kind : uint32_t {
  k_log_concat = 0,           // f4..f11 = v[0..7]
  k_log_point = 1,            // f4, f5, f6 = v[0..2], the point before the transform
  k_log_sincos = 2,           // r0 = arg & 0x8000 (arg = the angle)
  k_log_atan = 3,             // r0 = arg (table row), f4 = v[0], f5 = v[1], CA = v[2] != 0,
                              // FPRF = v[3]
  k_log_i2f = 4,              // r5 = i2f_mantissa_bits(arg), CA = arg != 0
  k_log_sqrt = 5,             // v[0] = the argument: f5..f11 rounded, f4 = half of it, FPRF, CR1
  k_log_player_matrices = 6,  // f0 = v[0], f4..f11 = v[1..8], r2 = 0x70000
  k_log_lamp_flash = 7,       // r2 = arg (the lamp bit) when v[0] != 0 (field counter bit 0x08)
  k_log_view_blend = 8,       // v[0..11] = the differences: f0 = v[0], f4..f11 = v[4..11]
};

constexpr uint32_t k_call_log_entries = 32;

struct call_log_entry {
  uint32_t kind;
  int32_t arg;
  double v[12];
};
static_assert(sizeof(call_log_entry) == 104);

// Kept on the adapter's stack. count keeps counting past 32; entries past
// the 32nd overwrite the last one.
struct call_log {
  uint32_t count;
  call_log_entry entries[k_call_log_entries];
};

void call_log_clear(call_log* log);
// A new entry (kind and arg set, values zero) for the caller to fill.
call_log_entry* call_log_add(call_log* log, uint32_t kind, int32_t arg);
// The number of entries held (at most 32).
uint32_t call_log_size(const call_log& log);
// Replays one entry into kt_ctx, and every entry in order.
void lib_call_left(const call_log_entry& entry);
void call_log_replay(const call_log& log);

// Logged forms of the library calls (log may be null: then only the call).
void log_sincos(call_log* log, uint32_t angle, float* sine, float* cosine);
int32_t log_i2f(call_log* log, int32_t value, double* out);
float log_sqrt(call_log* log, float x);

// ---- the current-matrix operations that note their leftovers --------------------------

// The matrix angles: c = 1 - Zy^2, g = sqrt(c); x = atan2(-Zy, g),
// y = atan2(Zx / g, Zz / g), z = atan2(Xy / g, Yy / g), each a 16-bit angle.
// The square root is logged when log is given. An arctangent of a NaN
// falls back on the angle before it (0 for the x angle), as the guest's
// r3 still holds that angle at the next call.
void mtx_angles(call_log* log, int32_t out[3]);
// The native routine of mtx_to_angles (registered at k_fn_mtx_to_angles):
// x, y and z angle of the current matrix.
void cam_mtx_to_angles(int32_t out[3]);
// Normalises the axis whose first register is f(first) (20, 23 or 26):
// multiplied by the reciprocal square root of its squared length; a zero
// axis stays zero.
void mtx_normalize_row(int first);

// mtx_invert noting the cofactor terms in f0..f11.
void cur_mtx_invert();
// mtx_apply_point noting the result in f1..f3 and the point in f4..f6.
void cur_mtx_apply(const double in[3], double out[3]);
// mtx_load_translation noting x, y, z in f1..f3.
void cur_mtx_set_translation(double x, double y, double z);
// A turn (mtx_rotate_x_neg, mtx_rotate_y_neg or mtx_rotate_z_neg) by an
// angle, noting the sine (f1), cosine (f2), the turned axis values (f3..f8),
// the angle (r3), the sine table (r4), the quarter-turn indices (r5, r6),
// the return address (r7) and CR0 for the angle's quadrant.
void cur_mtx_turn(void (*turn)(uint32_t), uint32_t angle);
// The point transform and the concatenation with a call-log entry (kinds 1
// and 0).
void cur_point(call_log* log, const double in[3], double out[3]);
void cur_concat(call_log* log, uint32_t address);

// ---- the guest register file ---------------------------------------------------------------

// The general registers, f0..f19, CR, XER, CTR and the floating status (not
// LR, not the current matrix f20..f31).
struct guest_regs {
  uint32_t r[32];
  double f[20];
  uint32_t cr;
  uint32_t xer;
  uint32_t ctr;
  uint32_t fpscr;
};
void guest_regs_get(guest_regs* out);
// Writes them back, all but r1 (the stack pointer).
void guest_regs_put(const guest_regs& in);

// ---- the script routines' enter and exit -------------------------------------------------

constexpr uint32_t k_step_buffer_bytes = 200;

struct camera_task_frame {
  double step[k_step_buffer_bytes / 8];  // step[0..2] = f14, f16, f18 at entry
  uint32_t r12;
  uint32_t r16_22[7];
  double f12_18[7];
  held_want previous;
  int32_t depth;
};

// Clears the step buffer, keeps f14, f16, f18 (rounded) in its first three
// doubles, saves r12, r16..r22 and f12..f18 and opens held with want.
void camera_task_enter(camera_task_frame* frame, const held_want& want);
// Notes r0 = the link register and CR1 = the game state byte compared with
// 18 (the rest of a path's leftovers the step notes itself), puts them,
// restores the masks and the depth, and writes f12..f18 (rounded to single)
// and r16..r22 back.
void camera_task_leave(camera_task_frame* frame);

// ---- the look angles ----------------------------------------------------------------------

// 1 when the shot angles of waypoint w turn a car frame.
uint32_t shot_angles_rotates(uint32_t w);
// The look angles of waypoint w: shot_angles directly when none of its
// leftovers are wanted (r5, r7, CR1 and, with flag set, f4..f11), else
// the guest's routine by the guest-call contract through
// camera_shot_angles_kept.
void camera_look_angles(uint32_t w, bool flag, float out[3]);
// shot_angles between a save and a put of the guest registers, with
// f12..f19 rounded to single (r4 = the waypoint; results to f1..f3).
void camera_shot_angles_kept();

// ---- the view inverse's terms --------------------------------------------------------------

// The nine cofactors of the view matrix's rotation and the three terms of
// its inverse translation, before the division by the determinant.
void invert_terms_all(double out[12]);
// The three translation terms alone.
void invert_terms(double out[3]);

// The rows are WORLD_CAMERA_ROUTINES in world_routines.h; the native routine
// of `mtx_to_angles` is cam_mtx_to_angles.
