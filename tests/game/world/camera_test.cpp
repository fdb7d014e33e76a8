// The camera's matrix routines (angles of the current matrix, normalising an
// axis), the held record of register leftovers, the call log and its
// replay, the guest register save, the script routines' enter and exit and
// the view inverse's terms, on the program window's maths tables.
#include "game/world/camera.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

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
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::plant32;
using kt_test::plant8;

// Narrows to single first, then stores the four bytes as a guest word, so a test may write 0.1 and
// the guest sees the nearest float.
void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }

// The current matrix from its three axes and translation.
void set_current(const double x[3], const double y[3], const double z[3], const double t[3]) {
  // The current matrix lives in the upper float registers: X in f20 to f22, Y in f23 to f25, Z in
  // f26 to f28 and the translation in f29 to f31. The tests below index f by these bases.
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[20 + i] = x[i];
    kt_ctx.f[23 + i] = y[i];
    kt_ctx.f[26 + i] = z[i];
    kt_ctx.f[29 + i] = t[i];
  }
}

class WorldCamera : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    // The held record is global, so it is cleared on both sides of a test. Otherwise a test that
    // stopped between held_begin and held_end would hand its depth and notes to the next one.
    held_reset();
  }
  void TearDown() override { held_reset(); }
};

// ---- the angles of the current matrix --------------------------------------------------

TEST_F(WorldCamera, AnglesOfTheCurrentMatrix) {
  const double zero[3] = {0, 0, 0};
  // A turn about x with Zy = -0.6: c = 1 - 0.36, g its root by the game's
  // Newton steps.
  const float pitch_c = 1.0f - 0.6f * 0.6f;
  // The expected angles go through the same root and arctangent helpers as the game, not the C
  // library, because the comparisons below are exact. Here the root of about 0.64 comes out near
  // 0.8, and the arctangent takes the sine 0.6 first, then that cosine.
  const double pitch_g = vorn_sqrtf(pitch_c);
  const int32_t pitch_x = vorn_atan2(0.6f, pitch_g, 0);
  // A turn about y: Zy = 0 so g = the root of one; the y angle takes Zx
  // as its sine and Zz as its cosine.
  const double g1 = vorn_sqrtf(1.0f);
  // Each quotient is rounded to single before the arctangent, and a difference in the last bit
  // could move the angle by a unit.
  const int32_t yaw_y = vorn_atan2(kt_single(0.6f / g1), kt_single(0.8f / g1), 0);
  // An arctangent that gave 0 for everything would let the pitch and yaw rows pass with the
  // identity's angles, so both expected values must differ from 0.
  ASSERT_NE(pitch_x, 0);
  ASSERT_NE(yaw_y, 0);
  struct row {
    const char* what;
    double x[3], y[3], z[3];
    int32_t angles[3];
    // Set where Zy is -1 or 1: then 1 - Zy * Zy is 0, so g is 0 and only the x angle has a defined
    // value. For Z straight down that is 0x4000, a quarter turn.
    bool only_x;
  } rows[] = {
      {"identity", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, false},
      {"Z straight down", {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0x4000, 0, 0}, true},
      {"pitch", {1, 0, 0}, {0, 0.8f, 0.6f}, {0, -0.6f, 0.8f}, {pitch_x, 0, 0}, false},
      {"yaw", {0.8f, 0, -0.6f}, {0, 1, 0}, {0.6f, 0, 0.8f}, {0, yaw_y, 0}, false},
  };
  for (const row& r : rows) {
    set_current(r.x, r.y, r.z, zero);
    // A filler that no row expects. Most expected angles are 0, so a result register the routine
    // left unwritten has to show.
    kt_ctx.r[3] = kt_ctx.r[4] = kt_ctx.r[5] = 0xDEAD;
    kt_call(k_fn_mtx_to_angles);
    EXPECT_EQ(int32_t(kt_ctx.r[3]), r.angles[0]) << r.what;
    if (r.only_x) continue;  // y and z divide by g = 0
    EXPECT_EQ(int32_t(kt_ctx.r[4]), r.angles[1]) << r.what;
    EXPECT_EQ(int32_t(kt_ctx.r[5]), r.angles[2]) << r.what;
  }
}

// mtx_angles, called directly, adds one entry to the log it is given. The entry keeps the argument
// of the root, 1 - 0.36 worked in single precision, and not the root itself, since the replay
// derives its leftovers from the argument.
TEST_F(WorldCamera, AnglesLogTheirSquareRoot) {
  const double x[3] = {1, 0, 0}, y[3] = {0, 0.8f, 0.6f}, z[3] = {0, -0.6f, 0.8f}, t[3] = {};
  set_current(x, y, z, t);
  call_log log;
  call_log_clear(&log);
  int32_t angles[3];
  mtx_angles(&log, angles);
  ASSERT_EQ(call_log_size(log), 1u);
  EXPECT_EQ(log.entries[0].kind, uint32_t(k_log_sqrt));
  EXPECT_EQ(log.entries[0].v[0], double(1.0f - 0.6f * 0.6f));
}

// ---- normalising an axis ---------------------------------------------------------------------

TEST_F(WorldCamera, NormaliseAnAxis) {
  // The reciprocal root of the squared length 9 + 16 = 25, about 0.2, so the first row comes out
  // near (0.6, 0.8, 0). The products are formed in double and rounded once to single, which an
  // exact comparison needs.
  const float r25 = vorn_rsqrtf_keep(25.0f);
  struct row {
    double in[3];
    double out[3];
  } rows[] = {
      {{3, 4, 0}, {kt_single(3 * double(r25)), kt_single(4 * double(r25)), 0}},
      {{0, 0, 0}, {0, 0, 0}},
      // A zero axis with negative zeros becomes the squared length, +0.
      {{-0.0, 0, -0.0}, {0, 0, 0}},
  };
  for (const row& r : rows) {
    for (int i = 0; i < 3; i++) {
      kt_ctx.f[23 + i] = r.in[i];
      kt_ctx.f[20 + i] = 7;
      kt_ctx.f[26 + i] = 9;
    }
    // The argument is the number of the axis's first register: 23 means Y in f23 to f25. The 7s
    // below and the 9s above catch a write that strays into X or Z.
    mtx_normalize_row(23);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(kt_ctx.f[23 + i], r.out[i]) << r.in[0] << " " << i;
      // The comparison above takes -0 and +0 as equal, so the sign bit needs its own check for the
      // row with negative zeros.
      EXPECT_FALSE(std::signbit(kt_ctx.f[23 + i]));
      EXPECT_EQ(kt_ctx.f[20 + i], 7);  // the neighbours are not touched
      EXPECT_EQ(kt_ctx.f[26 + i], 9);
    }
  }
}

// ---- the call log --------------------------------------------------------------------------

TEST_F(WorldCamera, CallLogOverflowKeepsTheFirst31AndTheLast) {
  call_log log;
  call_log_clear(&log);
  // Forty entries go into a log of 32. The first 31 slots keep arguments 0 to 30, and each later
  // call reuses the last slot, which ends up with 39. The newest entry has to survive because its
  // leftovers are the ones written last.
  for (int32_t i = 0; i < 40; i++) call_log_add(&log, k_log_sincos, i);
  EXPECT_EQ(call_log_size(log), k_call_log_entries);
  for (uint32_t i = 0; i + 1 < k_call_log_entries; i++) EXPECT_EQ(log.entries[i].arg, int32_t(i));
  EXPECT_EQ(log.entries[k_call_log_entries - 1].arg, 39);
}

TEST_F(WorldCamera, ReplayWritesEachKindsLeftovers) {
  call_log log;
  call_log_clear(&log);
  // Entries replay in order: the second sine leaves r0.
  call_log_add(&log, k_log_sincos, 0xC000);
  // The order shows in r0: the angle 0x4000 leaves 0, while 0xC000 leaves 0x8000, as the shorter
  // log further down confirms. A replay that ran backwards would end with 0x8000 here.
  call_log_add(&log, k_log_sincos, 0x4000);
  // call_log_add returns the new entry so that the caller can fill in its values. These 10, 11 and
  // 12 must not be seen at the end, because the blend entry is added later and its values win.
  call_log_entry* point = call_log_add(&log, k_log_point, 0);
  for (int i = 0; i < 3; i++) point->v[i] = 10 + i;
  call_log_add(&log, k_log_i2f, 12);  // 1100b: the top bit out, then 100b
  call_log_entry* blend = call_log_add(&log, k_log_view_blend, 0);
  for (int i = 0; i < 12; i++) blend->v[i] = 100 + i;
  // -1 is in none of the entries, so a register that still holds it after the replay was not
  // written.
  for (int i = 0; i < 12; i++) kt_ctx.f[i] = -1;
  kt_ctx.r[0] = 0x1234;
  kt_ctx.xer = 0;
  call_log_replay(log);
  EXPECT_EQ(kt_ctx.r[0], 0u);
  // Moving 12 up until its leading one is the top bit gives 0xC0000000; without that one,
  // 0x40000000 is left. A zero has no leading one and leaves 0, as the next replay shows.
  EXPECT_EQ(kt_ctx.r[5], 0x40000000u);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, k_xer_ca);
  EXPECT_EQ(kt_ctx.f[0], 100);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(kt_ctx.f[i], -1) << i;  // no kind writes f1..f3
  for (int i = 4; i <= 11; i++) EXPECT_EQ(kt_ctx.f[i], 100 + i) << i;  // the blend came last

  call_log_clear(&log);
  call_log_add(&log, k_log_sincos, 0xC000);
  call_log_add(&log, k_log_i2f, 0);
  // Carry starts set this time, so finding it clear proves that converting 0 clears it and does
  // not merely leave it alone. The first replay did the reverse, starting from 0 and ending set.
  kt_ctx.xer = k_xer_ca;
  call_log_replay(log);
  EXPECT_EQ(kt_ctx.r[0], 0x8000u);
  EXPECT_EQ(kt_ctx.r[5], 0u);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, 0u);

  // The square root: its registers rounded, half the argument in f4, the
  // argument's class in FPRF and CR1.
  call_log_clear(&log);
  EXPECT_EQ(log_sqrt(&log, 2.0f), vorn_sqrtf(2.0f));
  // 0.1 has no exact single value, so the rounding of f5 to f11 becomes visible. A value such as
  // 0.5 would look the same whether rounded or not.
  for (int i = 4; i <= 11; i++) kt_ctx.f[i] = 0.1;
  kt_ctx.cr = 0;
  kt_ctx.fpscr = 0;
  call_log_replay(log);
  // Half the logged argument: 2.0 / 2. The argument is a positive number, which also gives the
  // greater bit in CR1.
  EXPECT_EQ(kt_ctx.f[4], 1.0);
  for (int i = 5; i <= 11; i++) EXPECT_EQ(kt_ctx.f[i], kt_single(0.1)) << i;
  EXPECT_EQ(kt_crf(1), k_cr_gt);
  EXPECT_EQ(kt_ctx.fpscr & k_fprf_mask, fprf_class(2.0, false));
}

TEST_F(WorldCamera, ConcatLogsWhatItLeaves) {
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1}, t[3] = {1, 2, 3};
  set_current(x, y, z, t);
  const uint32_t m = 0x200000;
  // A quarter turn about z with the translation (4, 5, 6), stored as three axes and then the
  // translation. The current rotation is the identity, so the translations simply add: 1 + 4, 2 +
  // 5 and 3 + 6.
  const float words[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6};
  for (uint32_t i = 0; i < 12; i++) plant_f(m + 4 * i, words[i]);
  call_log log;
  call_log_clear(&log);
  cur_concat(&log, m);
  ASSERT_EQ(call_log_size(log), 1u);
  // Wiped after the concat, so what is checked next can only have come from the replay.
  for (int i = 0; i < 12; i++) kt_ctx.f[i] = -7;
  call_log_replay(log);
  // f4 to f8 take the argument's words 4 to 8 (0, 0, 0, 0, 1), and f9 to f11 the new translation.
  for (int i = 0; i < 5; i++) EXPECT_EQ(kt_ctx.f[4 + i], words[4 + i]) << i;
  const double moved[3] = {5, 7, 9};  // T + the argument's translation
  for (int i = 0; i < 3; i++) EXPECT_EQ(kt_ctx.f[9 + i], moved[i]) << i;
  EXPECT_EQ(kt_ctx.f[29], 5);
}

// ---- the held record -----------------------------------------------------------------------

TEST_F(WorldCamera, CameraTaskWantsNoGeneralRegister) {
  held_want previous;
  // The want set filters notes as they are made: a register outside it is dropped at once and does
  // not appear in the noted masks.
  held_begin(&previous, WANT_CAMERA_TASK);
  i2f(-5);
  cur_mtx_turn(mtx_rotate_y_neg, 0x1000);
  // Offers all 32 registers of both files. The loop runs after i2f and the turn, so its values
  // replace whatever those two noted for f4 to f11.
  for (int i = 0; i < 32; i++) {
    held_note_gpr(i, 0x100 + i);
    held_note_fpr(i, 0.5 * i);
  }
  for (int field = 0; field < 4; field++) held_note_cr(field, k_held_cr_value, k_cr_eq, 0);
  held_note_ctr(3);
  held_note_fpscr(0x04000);
  EXPECT_EQ(held.noted_gpr, 0u);
  // Bit i stands for register fi, so 0xFF1 is f0 together with f4 to f11.
  EXPECT_EQ(held.noted_fpr, 0x00000FF1u);

  for (int i = 0; i < 32; i++) {
    kt_ctx.r[i] = 0xAA;
    kt_ctx.f[i] = -3;
  }
  kt_ctx.cr = 0;
  kt_ctx.ctr = 0;
  kt_ctx.fpscr = 0;
  held_put();
  for (int i = 0; i < 32; i++) EXPECT_EQ(kt_ctx.r[i], 0xAAu) << i;
  EXPECT_EQ(kt_ctx.f[0], 0);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(kt_ctx.f[i], -3) << i;
  for (int i = 4; i <= 11; i++) EXPECT_EQ(kt_ctx.f[i], 0.5 * i) << i;
  EXPECT_EQ(kt_ctx.f[12], -3);
  // All four fields were offered and only CR2 and CR3 are wanted, so CR0 and CR1 stay 0. FPSCR was
  // offered as well, but the camera task's set leaves it out.
  EXPECT_EQ(kt_ctx.cr, (k_cr_eq << kt_crf_shift(2)) | (k_cr_eq << kt_crf_shift(3)));
  EXPECT_EQ(kt_ctx.ctr, 3u);
  EXPECT_EQ(kt_ctx.fpscr, 0u);
  // held_end takes back the set that held_begin saved. After the outermost one the depth is 0 and
  // nothing is wanted.
  held_end(previous);
  EXPECT_EQ(held.depth, 0);
  EXPECT_EQ(held.want.gpr, 0u);
}

TEST_F(WorldCamera, I2fNotesItsRegistersWhenAllAreWanted) {
  held_want previous;
  held_begin(&previous, WANT_ALL);
  EXPECT_EQ(i2f(-12), -12.0);
  kt_ctx.r[3] = kt_ctx.r[5] = 0;
  kt_ctx.f[1] = 0;
  kt_ctx.cr = 0;
  held_put();
  EXPECT_EQ(int32_t(kt_ctx.r[3]), -12);
  EXPECT_EQ(kt_ctx.r[5], 0x40000000u);  // 1100b: the top set bit out
  EXPECT_EQ(kt_ctx.f[1], -12.0);
  // CR0 holds the sign of the integer, so -12 gives less than. r5 is worked from the magnitude,
  // which is why it equals the value 12 leaves.
  EXPECT_EQ(kt_crf(0), k_cr_lt);
  // The put cleared the notes: a second one changes nothing.
  kt_ctx.r[3] = 1;
  held_put();
  EXPECT_EQ(kt_ctx.r[3], 1u);
  held_end(previous);
}

// Without held_begin the depth is 0 and the want set is empty, so the same helpers can be called
// from ordinary code and record nothing.
TEST_F(WorldCamera, OutsideAnAdapterNothingIsNoted) {
  i2f(7);
  held_note_fpr(4, 1.0);
  held_note_ctr(9);
  EXPECT_EQ(held.noted_gpr, 0u);
  EXPECT_EQ(held.noted_fpr, 0u);
  EXPECT_FALSE(held.ctr_noted);
}

TEST_F(WorldCamera, NestingKeepsTheOuterNotes) {
  held_want outer, inner;
  held_begin(&outer, WANT_ALL);
  held_note_gpr(9, 99);
  held_begin(&inner, WANT_CAMERA_TASK);
  EXPECT_EQ(held.depth, 2);
  // held_begin writes the set in force before it into its first argument. inner therefore holds
  // the outer WANT_ALL, and held_end(inner) brings that back while the notes stay as they are.
  EXPECT_EQ(inner.gpr, WANT_ALL.gpr);
  held_note_gpr(10, 100);  // not wanted inside
  held_end(inner);
  EXPECT_EQ(held.want.gpr, WANT_ALL.gpr);
  // Only r9, noted under the outer set. r10 was offered while the inner set was in force, and it
  // does not turn up once the outer set returns.
  EXPECT_EQ(held.noted_gpr, 1u << 9);
  held_end(outer);
  // A new outermost routine starts from nothing noted.
  held_begin(&outer, WANT_ALL);
  EXPECT_EQ(held.noted_gpr, 0u);
  held_end(outer);
}

// Each row notes CR3 by kind and lets held_put work out the bits. The same word compares
// differently by kind: 0xFFFFFFFF against 1 is greater unsigned, but would be less as a signed -1.
// A NaN is unordered, which is the SO bit. The plain value kind keeps the SO it was given, and the
// value_so kind replaces it with the one in XER.
TEST_F(WorldCamera, ConditionFieldNotes) {
  struct row {
    uint32_t kind;
    double a, b;
    uint32_t xer;
    uint32_t bits;
  } rows[] = {
      {k_held_cr_signed, -1, 1, 0, k_cr_lt},
      {k_held_cr_signed, 3, 3, k_xer_so, k_cr_eq | k_cr_so},
      {k_held_cr_unsigned, 0xFFFFFFFFu, 1, 0, k_cr_gt},
      {k_held_cr_value, k_cr_gt | k_cr_so, 0, 0, k_cr_gt | k_cr_so},
      {k_held_cr_value_so, k_cr_lt | k_cr_so, 0, 0, k_cr_lt},
      {k_held_cr_value_so, k_cr_eq, 0, k_xer_so, k_cr_eq | k_cr_so},
      {k_held_cr_float, 1.5, 2.5, 0, k_cr_lt},
      {k_held_cr_float, NAN, 0, 0, k_cr_so},
  };
  for (const row& r : rows) {
    held_want previous;
    held_begin(&previous, WANT_ALL);
    held_note_cr(3, r.kind, r.a, r.b);
    kt_ctx.cr = 0xFFFFFFFFu;
    // XER is set after the note is made, so the rows that expect SO from it show that held_put
    // reads it at the time of the put.
    kt_ctx.xer = r.xer;
    held_put();
    EXPECT_EQ(kt_crf(3), r.bits) << r.kind << " " << r.a;
    // Setting field 3 to ones hides it, so the rest must still be the ones planted above.
    EXPECT_EQ(kt_ctx.cr | 0xFu << kt_crf_shift(3), 0xFFFFFFFFu);  // the other fields kept
    held_end(previous);
  }
}

TEST_F(WorldCamera, TurnNotesItsLeftovers) {
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1}, t[3] = {};
  set_current(x, y, z, t);
  held_want previous;
  held_begin(&previous, WANT_ALL);
  // The turn notes the caller's return address in r7, so the link register gets a value that is
  // easy to recognise.
  kt_ctx.lr = 0x2468;
  cur_mtx_turn(mtx_rotate_x_neg, 0x9000);
  float s, c;
  vorn_sincos(0x9000, &s, &c);
  held_put();
  EXPECT_EQ(kt_ctx.f[1], s);
  EXPECT_EQ(kt_ctx.f[2], c);
  // A turn about x changes only Y and Z, and their new values are left in f3 to f8 after the sine
  // and cosine in f1 and f2.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(kt_ctx.f[3 + i], kt_ctx.f[23 + i]);  // the turned Y and Z axes
    EXPECT_EQ(kt_ctx.f[6 + i], kt_ctx.f[26 + i]);
  }
  EXPECT_EQ(kt_ctx.r[3], 0x9000u);
  EXPECT_EQ(kt_ctx.r[4], 0xFF808000u);
  EXPECT_EQ(kt_ctx.r[5], 2u);
  EXPECT_EQ(kt_ctx.r[6], 3u);
  EXPECT_EQ(kt_ctx.r[7], 0x2468u);
  held_end(previous);
}

// ---- the guest register file -----------------------------------------------------------

TEST_F(WorldCamera, RegisterPutKeepsTheStackPointerAndTheMatrix) {
  for (int i = 0; i < 32; i++) {
    kt_ctx.r[i] = 0x1000 + i;
    kt_ctx.f[i] = i;
  }
  kt_ctx.cr = 1;
  kt_ctx.xer = 2;
  kt_ctx.ctr = 3;
  kt_ctx.fpscr = 4;
  kt_ctx.lr = 5;
  guest_regs saved;
  guest_regs_get(&saved);
  for (int i = 0; i < 32; i++) {
    kt_ctx.r[i] = 0;
    kt_ctx.f[i] = -1;
  }
  kt_ctx.cr = kt_ctx.xer = kt_ctx.ctr = kt_ctx.fpscr = kt_ctx.lr = 0;
  guest_regs_put(saved);
  // r1 keeps the 0 it was wiped to, because putting back an old stack pointer would move the stack
  // under the running routine. In the same way f20 to f31 keep -1, since they are the current
  // matrix, and the link register stays 0.
  for (int i = 0; i < 32; i++) EXPECT_EQ(kt_ctx.r[i], i == 1 ? 0u : 0x1000u + i) << i;
  for (int i = 0; i < 32; i++) EXPECT_EQ(kt_ctx.f[i], i < 20 ? i : -1) << i;
  EXPECT_EQ(kt_ctx.cr, 1u);
  EXPECT_EQ(kt_ctx.xer, 2u);
  EXPECT_EQ(kt_ctx.ctr, 3u);
  EXPECT_EQ(kt_ctx.fpscr, 4u);
  EXPECT_EQ(kt_ctx.lr, 0u);
}

// ---- the script routines' enter and exit -------------------------------------------------

TEST_F(WorldCamera, TaskEnterAndLeave) {
  // The exit compares this byte, and with 21 the result is greater. CR1 shows it only in the
  // WANT_ALL row.
  plant8(k_state_running, 21);
  plant8(k_game_state, 13);  // not the byte the exit compares
  struct row {
    const held_want* want;
    bool r0_and_cr1;
  } rows[] = {{&WANT_CAMERA_TASK, false}, {&WANT_ALL, true}};
  for (const row& r : rows) {
    for (int i = 12; i <= 22; i++) {
      kt_ctx.r[i] = 0x500 + i;
      kt_ctx.f[i] = 0.1 * i;  // not single precision
    }
    kt_ctx.r[0] = 0xEE;
    kt_ctx.lr = 0x2ADD4;
    kt_ctx.cr = 0;
    camera_task_frame frame;
    // Fills the frame with a non-zero pattern, so the zeros expected in step from index 3 on must
    // have been written by the enter.
    std::memset(&frame, 0x5A, sizeof frame);
    camera_task_enter(&frame, *r.want);
    EXPECT_EQ(held.depth, 1);
    // The first three steps start from the caller's f14, f16 and f18, rounded to single: 0.1 * 14,
    // 0.1 * 16 and 0.1 * 18.
    EXPECT_EQ(frame.step[0], kt_single(1.4));
    EXPECT_EQ(frame.step[1], kt_single(1.6));
    EXPECT_EQ(frame.step[2], kt_single(1.8));
    for (size_t i = 3; i < std::size(frame.step); i++) EXPECT_EQ(frame.step[i], 0) << i;
    for (int i = 12; i <= 22; i++) {
      kt_ctx.r[i] = 0;
      kt_ctx.f[i] = -1;
    }
    camera_task_leave(&frame);
    EXPECT_EQ(held.depth, 0);
    for (int i = 16; i <= 22; i++) EXPECT_EQ(kt_ctx.r[i], 0x500u + i) << i;
    // The float registers come back rounded to single, not as the doubles they held at the enter,
    // while r16 to r22 come back whole.
    for (int i = 12; i <= 18; i++) EXPECT_EQ(kt_ctx.f[i], kt_single(0.1 * i)) << i;
    // With everything wanted, r0 ends as the return address that the enter saw in the link
    // register. The camera task's set has no general registers, so there r0 keeps 0xEE.
    EXPECT_EQ(kt_ctx.r[0], r.r0_and_cr1 ? 0x2ADD4u : 0xEEu);
    EXPECT_EQ(kt_crf(1), r.r0_and_cr1 ? k_cr_gt : 0u);
  }
}

// ---- the look angles and the view inverse ------------------------------------------------

TEST_F(WorldCamera, ShotAnglesRotateOnlyForACarFrame) {
  // The eye and look references follow different rules. An eye of -1 or 1280 still rotates, but
  // the same numbers as look do not. 767 passes as an eye while 256, 512, 768, 2000 and -2 do not.
  struct row {
    int32_t eye, look;
    uint32_t rotates;
  } rows[] = {
      {0, 0, 1},      {3, 2, 1},     {1280, 0, 1},  {-1, 5, 1},   {-2, 0, 0},
      {256, 0, 0},    {512, 0, 0},   {768, 0, 0},   {2000, 0, 0}, {767, 0, 1},
      {0, -1, 0},     {0, 1280, 0},  {1280, 1280, 0},
  };
  const uint32_t w = 0x200000;
  for (const row& r : rows) {
    plant32(w + k_wp_eye_ref, uint32_t(r.eye));
    plant32(w + k_wp_look_ref, uint32_t(r.look));
    EXPECT_EQ(shot_angles_rotates(w), r.rotates) << r.eye << " " << r.look;
  }
}

TEST_F(WorldCamera, InvertTermsOfTheViewMatrix) {
  // A view a quarter turn about z at (1, 2, 3): its inverse moves by
  // -(R^T T) = (-2, 1, -3), the determinant being 1.
  const float view[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3};
  for (uint32_t i = 0; i < 12; i++) plant_f(k_view_matrix + 4 * i, view[i]);
  // An unlikely current matrix, five times the identity at (7, 8, 9), so that any use of f20 to
  // f31 as scratch would show at the end.
  const double x[3] = {5, 0, 0}, y[3] = {0, 5, 0}, z[3] = {0, 0, 5}, t[3] = {7, 8, 9};
  set_current(x, y, z, t);
  double terms[12];
  invert_terms_all(terms);
  // The inverse of a pure rotation is its transpose: the 1 at word 1 of the view moves to term 3,
  // and the -1 at word 3 moves to term 1.
  const double rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; i++) EXPECT_EQ(terms[i], rotation[i]) << i;
  double out[3];
  invert_terms(out);
  const double moved[3] = {-2, 1, -3};
  for (int i = 0; i < 3; i++) {
    // The translation is minus each view axis dotted with (1, 2, 3): X gives -2, Y gives 1 and Z
    // gives -3. invert_terms returns just these three, the same numbers as terms 9 to 11.
    EXPECT_EQ(terms[9 + i], moved[i]) << i;
    EXPECT_EQ(out[i], moved[i]) << i;
  }
  EXPECT_EQ(kt_ctx.f[20], 5);  // the current matrix kept
  EXPECT_EQ(kt_ctx.f[31], 9);
}

}  // namespace
