// The drive board's command ring, the effect of a field and the start-up
// handshake, against a board on a recording back end whose status bytes a
// test scripts.
#include "game/system/drive.h"

#include <cstdint>
#include <string>
#include <vector>

#include "drive/board/drive_board.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/car_record.h"
#include "tests/support/drive/drive_fake.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::car_record;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

// The two records drive_update reads through pointers in guest memory. They lie 0x1000 bytes apart
// and the car offsets used here stay below 0x200, so a planted car field does not land in the
// friction record.
constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_friction_record = 0x201000;
constexpr uint32_t k_racing = 0x00100000;  // a racing state's bit

// Walks the ring from the read index to the 0xFF end marker without consuming anything. The index
// is a uint8_t so that it wraps from 255 to 0 as the ring does. The loop has no other bound, so
// the queue must have been reset first, and a ring filled with 256 unread bytes looks empty
// because the marker then sits at the read index.
std::vector<uint8_t> ring_bytes() {
  std::vector<uint8_t> out;
  for (uint8_t i = peek8(k_drive_read); peek8(k_drive_ring + i) != 0xFF; i++) {
    out.push_back(peek8(k_drive_ring + i));
  }
  return out;
}

std::vector<uint8_t> written() { return kt_test::fake_drive().written; }

// Sets up a racing state with a player car and an empty friction record, so that drive_update gets
// past its early exits. A test then plants only the car fields its case needs, and fits a board
// only if it wants to see bytes leave the ring.
class Drive : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    (void)kt_test::fresh_fake_drive();  // nothing written: no board is fitted yet
    // Empties the ring, leaves it enabled and makes 0 the last command, so a first byte of 0
    // counts as a repeat.
    drive_queue_reset();
    plant32(k_state_mask, k_racing);
    // The state mask must share a bit with this word for effects to run; k_racing is the shared
    // one.
    plant32(k_race_states, k_racing | 1);
    plant32(k_player_car, k_car);
    plant32(k_drive_friction_task, k_friction_record);
  }
  // Takes down the board a test may have fitted, so the next test starts without one.
  void TearDown() override { drive_board_reset(); }

  // A moving car with nothing to report: its idle byte is 0x13.
  static car_record quiet_car() { return car_record().u32(0x18, 100).u8(0x1F7, 0xFF); }
};

// ---- the ring ------------------------------------------------------------------------------

TEST_F(Drive, QueueingSkipsOnlyARepeatOfTheLastByte) {
  struct row {
    std::vector<uint8_t> queued;
    std::vector<uint32_t> results;
    std::vector<uint8_t> ring;
  };
  const row rows[] = {
      {{0x41, 0x41}, {1, 0}, {0x41}},
      {{0x41, 0x42, 0x41}, {1, 1, 1}, {0x41, 0x42, 0x41}},
      {{0x00}, {0}, {}},  // a reset leaves 0 as the last command
  };
  // Each row starts from a fresh reset, since the repeat check compares with the last queued byte
  // even across rows.
  for (const row& r : rows) {
    drive_queue_reset();
    std::vector<uint32_t> results;
    for (uint8_t b : r.queued) results.push_back(drive_cmd(b));
    EXPECT_EQ(results, r.results);
    EXPECT_EQ(ring_bytes(), r.ring);
    EXPECT_EQ(peek8(k_drive_write), r.ring.size());
  }
}

// The two values alternate because a repeated byte would be skipped and the index would not move.
// Even steps queue 0x42 and odd ones 0x41, so step 255 leaves 0x41 in slot 255, the index returns
// to 0 and the end marker overwrites the 0x42 in slot 0.
TEST_F(Drive, TheWriteIndexWrapsAfter256Bytes) {
  for (int i = 0; i < 256; i++) drive_cmd(i % 2 ? 0x41 : 0x42);
  EXPECT_EQ(peek8(k_drive_write), 0);
  EXPECT_EQ(peek8(k_drive_ring), 0xFF);  // the marker took the first slot
  EXPECT_EQ(peek8(k_drive_ring + 255), 0x41);
  EXPECT_EQ(peek8(k_drive_last), 0x41);
}

// Four service calls use up the four scripted statuses, one a call whether or not a byte goes out.
// The third call sends 0x42 and reads 0x5C, which goes unchecked, so the check after the fourth
// sees 0x5D.
TEST_F(Drive, TheServiceSendsOneByteAFieldAndAlwaysReadsTheStatus) {
  kt_test::fit_fake_drive({0x5A, 0x5B, 0x5C, 0x5D});
  drive_cmd(0x41);
  drive_cmd(0x42);
  EXPECT_EQ(drive_board_service(), 1u);
  EXPECT_EQ(drive_status_check(), 0x5Au);
  kt_w8(k_drive_flags, 0);  // disabled: nothing goes, the status still comes
  EXPECT_EQ(drive_board_service(), 0u);
  EXPECT_EQ(drive_status_check(), 0x5Bu);
  kt_w8(k_drive_flags, k_drive_enabled);
  EXPECT_EQ(drive_board_service(), 1u);
  EXPECT_EQ(drive_board_service(), 0u);  // empty
  EXPECT_EQ(drive_status_check(), 0x5Du);
  EXPECT_EQ(written(), (std::vector<uint8_t>{0x41, 0x42}));
  EXPECT_EQ(peek8(k_drive_read), 2);
}

// The service still takes the byte from the ring and reports 1 with no board fitted, so the queue
// drains instead of filling up.
TEST_F(Drive, WithoutABoardTheStatusReads0xFF) {
  drive_cmd(0x41);
  EXPECT_EQ(drive_board_service(), 1u);
  EXPECT_EQ(drive_status_check(), 0xFFu);
  EXPECT_TRUE(written().empty());
}

// ---- the effect of a field -----------------------------------------------------------------

struct effect_row {
  // One car and status word, with what a single drive_update must queue and leave in the hold
  // counter and the flags. An empty queued list means that not even an idle byte goes out.
  const char* what;
  car_record car;
  uint32_t status_word;  // at k_effect_status2
  uint8_t flags_before;  // besides the enabled bit
  std::vector<uint8_t> queued;
  uint8_t hold;
  uint8_t flags_after;
};

// The order of the cases matters, and several rows meet two at once to pin it. The value 0x1C at
// 0xB7 alone gives the spin 0x57, but the section bit at 0x106 gives 0x05 instead and the status
// word's 0x04000000 gives 0x17, 0x9C. Likewise 0x0100 at 0x19E is a kick, 0x50, unless 0x1F7 holds
// 3, which makes it the hit 0x9C.
TEST_F(Drive, EachFieldQueuesTheFirstCaseThatHolds) {
  constexpr uint8_t fr = k_drive_friction, vib = k_drive_vibration;
  const effect_row rows[] = {
      {"stopped", car_record().u8(0x1F7, 0), 0, 0, {0x17}, 0, 0},
      {"speed 100", quiet_car(), 0, 0, {0x13}, 0, 0},
      {"speed 255", quiet_car().u32(0x18, 255), 0, 0, {0x17}, 0, 0},
      {"speed 256", quiet_car().u32(0x18, 256), 0, 0, {0x17}, 0, 0},
      {"reversing", quiet_car().u32(0x18, uint32_t(-40)), 0, 0, {0x10}, 0, 0},
      {"section", quiet_car().u16(0x106, 0x0004).u8(0xB7, 0x1C), 0, 0, {0x05}, 0, 0},
      {"section 2 off course 0", quiet_car().u16(0x106, 0x0002), 0, 0, {}, 0, 0},
      {"effect 9c", quiet_car().u8(0xB7, 0x1C), 0x04000000, 0, {0x17, 0x9C}, 57, 0},
      {"status friction", quiet_car(), 0x80000000, 0, {0x20}, 0, fr},
      {"crash spin", quiet_car().u8(0xB7, 0x1C).u8(0xBA, 0x80), 0, 0, {0x57}, 28, 0},
      {"crash spin right", quiet_car().u8(0xB7, 0x0A), 0, 0, {0x67}, 28, 0},
      {"crash settling", quiet_car().u8(0xB7, 0x05), 0, 0, {}, 0, 0},
      {"car friction", quiet_car().u16(0xEE, 1).u8(0xA3, 0x2B), 0, 0, {0x20}, 0, fr},
      {"friction held", quiet_car().u16(0xEE, 1), 0, fr, {}, 0, fr},
      {"scrape", quiet_car().u8(0xA3, 0x2B).u8(0xF6, 0x02), 0, 0, {0x63}, 14, 0},
      {"scrape left", quiet_car().u8(0xA3, 0x0A), 0, 0, {0x53}, 14, 0},
      {"hit", quiet_car().u8(0x1F7, 3).u16(0x19E, 0x0100), 0, 0, {0x9C}, 28, 0},
      {"kick 50", quiet_car().u16(0x19E, 0x0100), 0, 0, {0x50}, 14, 0},
      {"kick 60", quiet_car().u16(0x1A0, 0x0104), 0, 0, {0x60}, 14, 0},
      {"vibrate", quiet_car().u16(0x1A0, 0x0008).u32(0x18, 32), 0, 0, {0x33}, 0, vib},
      {"vibrate 255", quiet_car().u16(0x19E, 0x0004).u32(0x18, 255), 0, 0, {0x3F}, 0, vib},
      {"vibrate 256", quiet_car().u16(0x19E, 0x0004).u32(0x18, 256), 0, 0, {0x3F}, 0, vib},
      {"vibrate back", quiet_car().u16(0x19E, 4).u32(0x18, uint32_t(-1)), 0, 0, {0x31}, 0, vib},
      {"kerb", quiet_car().u8(0x14C, uint8_t(-31)).u16(0x176, 0x900), 0, 0, {0x90}, 57, 0},
      {"power slide", quiet_car().u16(0x176, 0x801), 0, 0, {0x4F}, 57, fr},
      {"power slide left", quiet_car().u16(0x176, 0x8000), 0, 0, {0x47}, 57, fr},
      {"slide friction", quiet_car().u16(0x176, 0x600), 0, fr, {0x23}, 0, fr},
      {"slide friction at 0x800", quiet_car().u16(0x176, 0xF800), 0, fr, {0x20}, 0, fr},
      // Without friction active a middling slide is idle, which closes nothing.
      {"middling slide", quiet_car().u16(0x176, 0x600), 0, 0, {0x13}, 0, 0},
      {"slide below", quiet_car().u16(0x176, 0x3FF), 0, fr, {0x2F}, 0, 0},
  };
  for (const effect_row& r : rows) {
    SCOPED_TRACE(r.what);
    drive_queue_reset();
    // Written after the reset, which sets the flags itself, so that flags_before holds when
    // drive_update runs. The hold is cleared too, or a count left by the previous row could hold
    // back an idle byte.
    kt_w8(k_drive_flags, k_drive_enabled | r.flags_before);
    kt_w8(k_drive_hold, 0);
    plant32(k_effect_status2, r.status_word);
    r.car.plant(k_car);
    drive_update();
    EXPECT_EQ(ring_bytes(), r.queued);
    EXPECT_EQ(peek8(k_drive_hold), r.hold);
    EXPECT_EQ(peek8(k_drive_flags), k_drive_enabled | r.flags_after);
  }
}

// The 0x8000 bit of the task record wins over the car's own state: a stopped car alone would queue
// the idle byte 0x17.
TEST_F(Drive, TheTaskRecordAsksForFrictionBeforeAnythingElse) {
  plant32(k_friction_record, 0x00008000);
  car_record().plant(k_car);  // stopped, which would be idle
  drive_update();
  EXPECT_EQ(ring_bytes(), std::vector<uint8_t>{0x20});
}

// Tests the two early exits one at a time. The first mask shares no bit with the race states; the
// second call restores the mask, so only the bad car pointer can stop it.
TEST_F(Drive, OutsideTheRacingStatesNothingIsQueued) {
  plant32(k_state_mask, 0x80000000);
  quiet_car().plant(k_car);
  drive_update();
  plant32(k_state_mask, k_racing);
  plant32(k_player_car, 0xF0000000);  // a record outside guest RAM
  drive_update();
  EXPECT_TRUE(ring_bytes().empty());
}

// The effects through their guest adapters, the record in r4.
TEST_F(Drive, TheSlideFrictionCommandCountsMinus32768As2047) {
  // The command is 0x2F less the slide's magnitude divided by 128, with the magnitude capped at
  // 2047 to keep the result at 0x20 or above. So 0xFF80 is -128 and gives 0x2E, while 0x07FF gives
  // 15 steps and 0x20. The effect is called directly because drive_update would not choose it for
  // a slide as small as 0.
  struct row {
    uint16_t slide;
    uint8_t command;
  };
  const row rows[] = {{0x8000, 0x20}, {0x0000, 0x2F}, {0x07FF, 0x20}, {0xFF80, 0x2E}};
  for (const row& r : rows) {
    drive_queue_reset();
    car_record().u16(0x176, r.slide).plant(k_car);
    kt_ctx.r[4] = k_car;
    drive_slide_friction_abi();
    EXPECT_EQ(ring_bytes(), std::vector<uint8_t>{r.command}) << r.slide;
  }
}

// Fields of an idle car after the effect until its idle byte comes.
TEST_F(Drive, EachHoldOutlastsTheIdleByte) {
  // The held count is the number of quiet fields that pass before the one that queues 0x13, hence
  // the 1 added in the check. A hit with a hold of 28 shows its idle byte on the 29th.
  struct row {
    const char* what;
    car_record car;
    uint32_t held;
  };
  const row rows[] = {
      {"hit", quiet_car().u8(0x1F7, 0), 28},
      {"crash spin", quiet_car().u8(0xB7, 0x1C), 28},
      {"scrape", quiet_car().u8(0xA3, 0x2B), 14},
      {"kick", quiet_car().u16(0x19E, 0x0100), 14},
      {"kerb", quiet_car().u8(0x14C, 31), 57},
      // Friction and vibration end at the first idle field, with a hold of 1.
      {"power slide", quiet_car().u16(0x176, 0x900), 1},
      {"vibrate", quiet_car().u16(0x19E, 0x0004), 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    drive_queue_reset();
    r.car.plant(k_car);
    // This first update must queue the effect's byte, since the loop below calls back() on the
    // ring's bytes and needs at least one.
    drive_update();
    quiet_car().plant(k_car);
    uint32_t fields = 0;
    // The limit of 100 is above the longest expected count, 58, and ends the loop with a failed
    // check if the idle byte does not come.
    while (ring_bytes().back() != 0x13 && fields < 100) {
      drive_update();
      fields++;
    }
    EXPECT_EQ(fields, r.held + 1);
  }
}

// With all three effects active, vibration closes first with 0x30, then friction with 0x2F, then
// the remaining effect with 0x00, and only then comes the idle byte. The hold of 40 does not delay
// this, as all four bytes are out within seven fields. Further idle fields add nothing, because
// the ring skips a repeated 0x13.
TEST_F(Drive, AnIdleFieldClosesOneEffectAtATime) {
  kt_w8(k_drive_flags, k_drive_enabled | k_drive_effect | k_drive_friction | k_drive_vibration);
  kt_w8(k_drive_hold, 40);
  quiet_car().plant(k_car);
  for (int i = 0; i < 7; i++) drive_update();
  EXPECT_EQ(ring_bytes(), (std::vector<uint8_t>{0x30, 0x2F, 0x00, 0x13}));
  EXPECT_EQ(peek8(k_drive_flags), k_drive_enabled);
}

// ---- the start-up handshake ----------------------------------------------------------------

uint32_t g_fields;
uint32_t g_request_at;  // the field that raises the test request, 0 none

// The vblank interrupt: counts the field and runs the ring's service.
void vblank_vector_abi() {
  // Counted before the comparison with g_request_at, so the count is at least 1 there and a
  // g_request_at of 0 raises no request.
  g_fields++;
  kt_w8(k_vblank_counter, uint8_t(kt_r8(k_vblank_counter) + 1));
  drive_board_service();
  if (g_fields == g_request_at) kt_w8(k_test_request, 1);
  // Acknowledged before kt_rfi returns to the interrupted code, where a vblank still pending could
  // be taken again.
  irq_ack(k_irq_vblank);
  kt_cret = kt_rfi();
}

const std::string k_poll = "POLL", k_wait = "WAIT", k_done = "DONE";

// Runs the handshake against real fields: guest time raises the vblank, the handler above counts
// it and services the ring, and the handshake sees the statuses change. It is driven only by that
// interrupt, so the handler is installed before the fields start and interrupts are let through
// last.
class DriveHandshake : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    g_fields = 0;
    g_request_at = 0;
    plant32(k_command_list_pointer, k_command_list);
    plant32(k_text_buffer_pointer, k_text_buffer);
    // Five bytes are the four letters and the terminating zero.
    kt_test::plant_bytes(k_drive_text_poll, k_poll.c_str(), 5);
    kt_test::plant_bytes(k_drive_text_wait, k_wait.c_str(), 5);
    kt_test::plant_bytes(k_drive_text_done, k_done.c_str(), 5);
    // The three settings hold different values so that a written byte tells which one was sent.
    // The third is looked up: index 3 selects the table's byte at offset 3, which is 0x73.
    plant8(k_setting_steering_centre, 0x71);
    plant8(k_setting_cabin_centre, 0x72);
    plant8(k_setting_drive_index, 3);
    plant8(k_drive_setting_table + 3, 0x73);
    kt_ctx.r[1] = 0x180000;
    kt_test::add_routine(k_fn_external_interrupt, vblank_vector_abi);
    kaltorrecomp_start_fields();
    irq_enable_write(k_irq_vblank);
    // The 0x8000 bit is the PowerPC's external interrupt enable; without it the handler would not
    // run and the field count would stand still.
    kt_ctx.msr = 0x9000;
  }

  // Returns the queued texts in order and checks on the way that they all go to the same message
  // cell.
  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& t : kt_test::queued_texts()) {
      EXPECT_EQ(t.cell, k_drive_message_cell);
      out.push_back(t.text);
    }
    return out;
  }
};

TEST_F(DriveHandshake, ScriptedBoardsTakeTheirPaths) {
  struct row {
    const char* what;
    std::vector<uint8_t> statuses;  // one a field, the last from then on
    uint32_t request_at;
    std::vector<uint8_t> written;
    std::vector<std::string> texts;
    uint32_t fields;
  };
  // The field counts are sums of stages: 4 up to the first decision, 570 for the wait, and 1711
  // for a poll that runs out, so a board that stays at 0xC0 takes 2285. A status of 0xCE is
  // answered with the cabin centre, 0xCD with the steering centre and 0xCC with the table's byte,
  // which ends the handshake without the wait. A test request cuts either stage short at its
  // field.
  const row rows[] = {
      {"ready at once", {0xE0}, 0, {0xCB}, {k_wait, k_done}, 4 + 570},
      {"ready, any low nibble", {0xE7}, 0, {0xCB}, {k_wait, k_done}, 4 + 570},
      {"asks for both settings",
       {0xC0, 0xC0, 0xC0, 0xC0, 0xCE, 0xCD, 0xE0},
       0,
       {0xCB, 0x72, 0x71},
       {k_poll, k_wait, k_done},
       4 + 3 + 570},
      {"asks for the table's byte",
       {0xC0, 0xC0, 0xC0, 0xC3, 0xCC},
       0,
       {0xCB, 0x73},
       {k_poll, k_done},
       4 + 1},
      {"never ready", {0xC0}, 0, {0xCB}, {k_poll, k_wait, k_done}, 4 + 1711 + 570},
      {"test request in the poll", {0xC0}, 10, {0xCB}, {k_poll, k_done}, 10},
      {"test request in the wait", {0xE0}, 10, {0xCB}, {k_wait, k_done}, 10},
      {"another answer", {0xA0}, 0, {0xCB}, {k_done}, 4},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    kt_test::fit_fake_drive(r.statuses);
    // Rewinds the command list so that texts() finds only this row's messages. The test request is
    // cleared as well, because one left by an earlier row would end this handshake early.
    plant32(k_command_list_pointer, k_command_list);
    plant8(k_test_request, 0);
    // The field count runs on across rows, so the row's field is turned into an absolute one; a
    // row with 0 wants no request, and the next line restores that.
    g_request_at = g_fields + r.request_at;
    if (r.request_at == 0) g_request_at = 0;
    uint32_t start = g_fields;
    drive_board_init();
    EXPECT_EQ(g_fields - start, r.fields);
    EXPECT_EQ(written(), r.written);
    EXPECT_EQ(texts(), r.texts);
    EXPECT_EQ(kt_ctx.r[1], 0x180000u);
  }
}

// An unfitted board reads 0xFF, which is neither a poll nor a ready answer, so the handshake ends
// after the first 4 fields as it does for 0xA0.
TEST_F(DriveHandshake, WithNoBoardItGoesStraightToItsLastText) {
  drive_board_init();
  EXPECT_EQ(g_fields, 4u);
  EXPECT_EQ(texts(), std::vector<std::string>{k_done});
  EXPECT_EQ(peek8(k_drive_read), 1);  // the 0xCB went to a register nobody reads
  EXPECT_EQ(drive_status_check(), 0xFFu);
}

}  // namespace
