// The link's per-field exchange against a comm board the test plays: the
// other units are what the test writes into their blocks.
#include "game/system/link_field.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "game/cars/car_routines.h"
#include "game/race/race_routines.h"
#include "game/system/link.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/game/system/restart_stand_in.h"
#include "tests/support/game/car_record.h"
#include "tests/support/link/fake_comm_board.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::car_record;
using kt_test::fake_comm_board;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

// Stack pointer given to the guest in r1 before each test. Many tests compare r1 with it
// afterwards, so a step that does not give back its stack frame fails there.
constexpr uint32_t k_stack = 0x1EFFC0;
constexpr uint32_t k_cars = 0x200000;  // the player car, then one every k_car_step
constexpr uint32_t k_car_step = car_record::k_bytes;
constexpr uint32_t k_phase_ring = 0x2000;  // status 2 in formation phase 1
constexpr uint32_t k_linked = 0x1AAD0;     // a car driven from the ring
constexpr uint32_t k_racing_state = 20;    // a state in which orders and ring cars work

// States are numbered from the most significant bit down: state 0 is 0x80000000 and state 20 is
// 0x00000800. The state must stay below 32, as a wider shift is undefined in C++.
constexpr uint32_t state_bit(uint32_t state) { return 0x80000000u >> state; }
uint32_t car(uint32_t i) { return k_cars + k_car_step * i; }
float peekf(uint32_t address) { return kt_bits_float(peek32(address)); }
void plantf(uint32_t address, float value) { plant32(address, kt_float_bits(value)); }

// A 60-byte unit record with a frame counter and a recognisable body.
std::array<uint8_t, 60> unit_record(uint32_t frame, uint8_t fill) {
  // The body counts up from fill, so a shifted or mixed-up copy shows. The frame counter then
  // overwrites its four bytes, high byte first as the guest reads words. Byte 0 stays equal to
  // fill, which the slot test relies on.
  std::array<uint8_t, 60> r;
  for (size_t i = 0; i < r.size(); i++) r[i] = uint8_t(fill + i);
  r[k_rec_frame] = uint8_t(frame >> 24);
  r[k_rec_frame + 1] = uint8_t(frame >> 16);
  r[k_rec_frame + 2] = uint8_t(frame >> 8);
  r[k_rec_frame + 3] = uint8_t(frame);
  return r;
}

std::vector<uint8_t> guest_bytes(uint32_t address, uint32_t n) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < n; i++) out.push_back(peek8(address + i));
  return out;
}

// Each test gets a new comm board and a formed ring of two units with this one as unit 1. Tests
// that need another ring call plant_ring again, before they work out any block address.
class LinkField : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_decomp_init();  // the step is called by its guest address
    board = std::make_unique<fake_comm_board>();
    kt_ctx.r[1] = k_stack;
    plant32(k_player_car, car(0));
    plant_ring(2, 1);
  }

  // A formed ring of count units, this one own.
  static void plant_ring(uint32_t count, uint32_t own) {
    // This unit's own record takes the last slot, count - 1, and the line-up starts out pointing
    // at the same record. The master is unit 1, whose slot depends on own and count: with two
    // units and own 1 it is slot 1, and unit 2 has slot 0.
    plant8(k_link_state, k_link_formed);
    plant8(k_link_count, uint8_t(count));
    plant8(k_link_own, uint8_t(own));
    plant32(k_link_own_record, link_record(count - 1));
    plant32(k_link_lineup, link_record(count - 1));
    plant32(k_link_master, link_record(link_unit_slot(1, own, count)));
  }

  // The racers of a race: their units by grid slot.
  static void plant_racers(const std::vector<uint8_t>& units) {
    // The mask gets one bit per grid slot from bit 0 up, so the units {1, 2} give 0x3. Cars on
    // grid slots from units.size() on belong to no unit.
    plant8(k_link_racers, uint8_t(units.size()));
    for (size_t i = 0; i < units.size(); i++) plant8(k_link_racer_units + uint32_t(i), units[i]);
    plant32(k_link_racer_mask, (1u << units.size()) - 1);
  }

  // The slot is worked out from the own number and count now in guest memory, so an address taken
  // before a change of the ring no longer fits after it.
  uint32_t block_of(uint32_t unit) const {
    return fake_comm_board::block(link_unit_slot(unit, peek8(k_link_own), peek8(k_link_count)));
  }

  std::unique_ptr<fake_comm_board> board;
};

// ---- receiving records -------------------------------------------------------------------

TEST_F(LinkField, ARecordIsStoredOnlyWithItsSumAndANewerOrEqualFrame) {
  struct row {
    const char* what;
    uint32_t frame;
    uint32_t stored_frame;
    uint32_t wrong_by;
    bool zero;
    bool stored;
  };
  // The frames are compared by their wrapped difference: 5 against 0xFFFFFFFB is 10 fields newer,
  // and 99 against 100 is one older. An all-zero block has a sum that holds, so with frame 0
  // against 0xFFFFFFF0 it counts as newer and is stored.
  const row rows[] = {
      {"newer", 100, 50, 0, false, true},      {"the same frame", 100, 100, 0, false, true},
      {"older", 99, 100, 0, false, false},     {"across the wrap", 5, 0xFFFFFFFB, 0, false, true},
      {"a bad sum", 100, 50, 1, false, false}, {"all zero", 0, 0xFFFFFFF0, 0, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::array<uint8_t, 60> sent = unit_record(r.frame, 0x11);
    if (r.zero) sent.fill(0);
    board->put_record(1, sent.data(), r.wrong_by);
    uint32_t record = link_record(1);
    // The whole record is filled with a pattern first, so a rejected block must leave it
    // untouched. The stored frame goes in after the fill, which would otherwise overwrite it.
    for (uint32_t i = 0; i < k_link_record_size; i += 4) plant32(record + i, 0xA5A5A5A5);
    plant32(record + k_rec_frame, r.stored_frame);
    // Starting at 7 shows that one bad sum adds exactly one, and that a block refused for its old
    // frame is not counted as a sum failure.
    plant32(k_link_sum_failures + 4, 7);

    link_receive();

    if (r.stored) {
      EXPECT_EQ(guest_bytes(record, 60), std::vector<uint8_t>(sent.begin(), sent.end()));
      EXPECT_EQ(peek32(record + k_rec_sum), board->block_sum(1));
    } else {
      EXPECT_EQ(peek32(record), 0xA5A5A5A5u);
      EXPECT_EQ(peek32(record + k_rec_frame), r.stored_frame);
    }
    EXPECT_EQ(peek32(k_link_sum_failures + 4), r.wrong_by ? 8u : 7u);
    EXPECT_EQ(peek32(k_link_sum_failures), 0u);  // slot 0's zero block passes
    EXPECT_EQ(kt_ctx.r[1], k_stack);
  }
}

TEST_F(LinkField, EverySlotBelowTheBoundedCountIsRead) {
  struct row {
    uint8_t count;
    uint32_t slots_read;
  };
  // Counts from 1 to 8 are taken as they are; 0 and 9 lie outside and fall back to one slot. Nine
  // blocks are planted so that a read past the eighth would show.
  const row rows[] = {{3, 3}, {8, 8}, {0, 1}, {9, 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(int(r.count));
    for (uint32_t slot = 0; slot < 9; slot++) {
      std::array<uint8_t, 60> sent = unit_record(10, uint8_t(slot));
      board->put_record(slot, sent.data());
      // The frame goes back to 0 in each round, so every planted block, with frame 10, counts as
      // newer. Whether a slot changes then depends on the count alone.
      plant32(link_record(slot) + k_rec_frame, 0);
      plant8(link_record(slot), 0xEE);
    }
    plant8(k_link_count, r.count);
    link_receive();
    for (uint32_t slot = 0; slot < 9; slot++) {
      // The fill of each block is its slot number, so byte 0 names the slot the record came from,
      // and 0xEE means it was never written.
      EXPECT_EQ(peek8(link_record(slot)), slot < r.slots_read ? slot : 0xEE) << slot;
    }
  }
}

TEST_F(LinkField, ABlockThatChangesDuringTheCopyIsCopiedAgain) {
  plant8(k_link_count, 1);
  std::array<uint8_t, 60> torn = unit_record(100, 0x20);
  std::array<uint8_t, 60> whole = unit_record(101, 0x40);
  board->put_record(0, torn.data(), 3);  // half written: its sum does not hold yet
  // The field counter is read before and after a copy, and the copy stands if both reads agree.
  // The hook swaps in the whole record and moves the counter at the second read, so the first copy
  // has to be thrown away.
  board->on_field_counter_read = [&] {
    if (board->field_counter_reads == 2) {  // the read after the first copy
      board->put_record(0, whole.data());
      board->bump_field_counter();
    }
  };
  link_receive();
  // Two copies with two reads around each make four.
  EXPECT_EQ(board->field_counter_reads, 4u);
  EXPECT_EQ(guest_bytes(link_record(0), 60), std::vector<uint8_t>(whole.begin(), whole.end()));
  // The torn block's sum was wrong by 3, yet no failure is counted: the sum is checked after the
  // copy has settled, not on a copy about to be repeated.
  EXPECT_EQ(peek32(k_link_sum_failures), 0u);
}

TEST_F(LinkField, ABoardThatNeverStopsChangingEndsAtTheBound) {
  plant8(k_link_count, 1);
  std::array<uint8_t, 60> sent = unit_record(100, 0x20);
  board->put_record(0, sent.data());
  // The counter moves at every read, so the two reads around a copy can never agree and the retry
  // bound alone ends the loop.
  board->on_field_counter_read = [&] { board->bump_field_counter(); };
  kt_test::capture_log_begin();
  link_receive();
  std::string log = kt_test::capture_log_end();
  // One first copy plus k_link_copy_retries repeats, with two counter reads for each.
  EXPECT_EQ(board->field_counter_reads, 2 * (k_link_copy_retries + 1));
  EXPECT_NE(log.find("[link] the record of slot 0 kept changing"), std::string::npos) << log;
  // The last copy is checked like any other.
  EXPECT_EQ(guest_bytes(link_record(0), 60), std::vector<uint8_t>(sent.begin(), sent.end()));
}

// ---- the carrier -------------------------------------------------------------------------

TEST_F(LinkField, TheCarrierIsLostOnTheThirdStillHeartbeatOrAnotherPhase) {
  board->status2 = k_phase_ring;
  board->write16(fake_comm_board::k_heartbeat, 0x1234);
  plant16(k_link_heartbeat, 0x1233);
  // The still count starts past its limit of three, so the first check passes because the changed
  // heartbeat clears it, from 5 to 0.
  plant16(k_link_still, 5);
  EXPECT_EQ(link_carrier_check(0), 0);  // moved: the count is cleared
  EXPECT_EQ(peek16(k_link_still), 0);
  EXPECT_EQ(link_carrier_check(0), 0);
  EXPECT_EQ(link_carrier_check(0), 0);
  EXPECT_EQ(peek16(k_link_still), 2);
  board->write16(fake_comm_board::k_heartbeat, 0x1235);
  EXPECT_EQ(link_carrier_check(0), 0);  // a beat starts the count again
  EXPECT_EQ(peek16(k_link_still), 0);
  EXPECT_EQ(link_carrier_check(0), 0);
  EXPECT_EQ(link_carrier_check(0), 0);
  // Three checks in a row with heartbeat 0x1235 take the still count through 1 and 2, which pass,
  // to 3, which loses the carrier.
  EXPECT_EQ(link_carrier_check(0), -1);
  EXPECT_EQ(peek16(k_link_heartbeat), 0x1235);
  EXPECT_EQ(kt_ctx.r[1], k_stack);

  for (uint32_t phase : {0u, 2u, 7u}) {
    SCOPED_TRACE(phase);
    // The formation phase sits in the bits from 13 up, so 0x2000 is phase 1. The heartbeat moves
    // in each round as well, which leaves the phase as the reason for the loss.
    board->status2 = phase << 13 | 0x0021;
    board->write16(fake_comm_board::k_heartbeat, uint16_t(0x2000 + phase));
    EXPECT_EQ(link_carrier_check(0x4321), -1);
    // In another phase the stored heartbeat becomes the argument, not the board's value, which
    // here is 0x2000 plus the phase.
    EXPECT_EQ(peek16(k_link_heartbeat), 0x4321);
  }
}

TEST_F(LinkField, ALostCarrierEndsTheLinkAndTheAlonePathRestartsTheProgram) {
  board->status2 = 2 << 13;
  plant8(k_link_own, 2);
  plant8(k_state_running, 5);
  // A value other than 0 beforehand shows that the step writes the count itself, even when it
  // replaces no car.
  uint32_t replaced = 9;
  EXPECT_EQ(link_field_in_frame(0, 0, &replaced), 0u);
  EXPECT_EQ(replaced, 0u);
  EXPECT_EQ(peek8(k_link_state), k_link_lost);
  EXPECT_EQ(peek8(k_link_count), 1);
  EXPECT_EQ(peek8(k_link_own), 2);  // beside the halfword store
  // The own record moves from its ring slot to the send record, so code that follows the pointer
  // reads this unit's own data once the ring is gone.
  EXPECT_EQ(peek32(k_link_own_record), k_link_send_record);
  EXPECT_EQ(kt_ctx.r[1], k_stack);

  // The next field takes the alone path, and state 5 restarts the program.
  plant8(k_test_page, 0x33);
  plant16(k_entry_countdown, 0x0102);
  // Both are cleared so that the continuation address checked below can come from this call alone.
  kt_ctx.xer = 0;
  kt_cret = 0;
  link_field_abi();
  EXPECT_EQ(kt_cret, k_fn_game_restart);
  // The stack frame is still open: the guest goes on at game_restart instead of returning to the
  // caller, so nothing has popped it.
  EXPECT_EQ(kt_ctx.r[1], k_stack - k_link_field_frame);
  EXPECT_EQ(kt_ctx.r[21], k_link_send_record);
  EXPECT_EQ(kt_ctx.r[28], 0x0102u);
  EXPECT_EQ(kt_ctx.r[29], 0x33u);
  EXPECT_EQ(kt_ctx.r[30], 0x94550000u);
  // The mask of states that restart, state 0 at the top bit. Its first byte is binary 10010100, so
  // states 0, 3 and 5 are set there, and r31 holds the running state 5 tested against it.
  EXPECT_EQ(kt_ctx.r[31], 5u);
  // The send record is filled before the restart is chosen, so it already carries the current
  // state, sub-state and countdown.
  EXPECT_EQ(peek8(k_link_send_record + k_rec_running), 5);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_sub_state), 0x33);
  EXPECT_EQ(peek16(k_link_send_record + k_rec_countdown), 0x0102);
}

// From the link task's field the guest goes on at game_restart.
TEST_F(LinkField, TheFieldOfTheLinkTaskContinuesAtGameRestart) {
  kt_test::stand_in_restart();
  // The link has to be switched on, or the field does nothing. Being alone in state 0, the mask's
  // top bit, then leads to the restart.
  plant8(k_link_setting, 1);
  plant8(k_link_state, k_link_alone);
  plant8(k_state_running, 0);
  link_cars_field();
  EXPECT_EQ(kt_test::g_restart_seen.count, 1u);
  EXPECT_EQ(kt_test::g_restart_seen.r30, 0x94550000u);
}

TEST_F(LinkField, AloneTheStepRestartsOnlyInItsStates) {
  plant8(k_link_state, k_link_alone);
  plant8(k_link_own, 3);
  for (uint32_t state = 0; state < 40; state++) {
    // The mask 0x94550000 picks states 0, 3, 5, 9, 11, 13 and 15. The test of state < 16 comes
    // first, since the loop runs to 39 and a shift by 32 or more is undefined.
    bool restarts = state < 16 && ((0x94550000u << state) & 0x80000000u);
    plant8(k_state_running, uint8_t(state));
    uint32_t replaced = 0;
    EXPECT_EQ(link_field_in_frame(0, 0, &replaced), restarts ? 1u : 0u) << state;
    // Unlike the adapter link_field_abi, this call gives its frame back even when it answers 1 for
    // a restart.
    EXPECT_EQ(kt_ctx.r[1], k_stack);
  }
}

TEST_F(LinkField, AloneTheWaitingCarsAreReplacedBesideThePlayerCar) {
  constexpr uint32_t k_first = 0x240000;
  plant8(k_link_state, k_link_lost);
  plant8(k_link_own, 4);
  // State 4 is not in the restart mask, so the step goes on to the cars instead of leaving for
  // game_restart.
  plant8(k_state_running, 4);
  plant32(k_link_own_record, k_link_send_record);
  plant32(k_other_cars, k_first);
  car_record().u32(0x0C, 0x1DE00).u32(0x34, 0x11112222).u32(0x1DC, 0x33334444).plant(car(0));
  // Eight cars with the first one's stride: the eighth is past the walk.
  const bool waiting[8] = {true, false, true, true, false, false, true, true};
  // Cars 0, 2, 3 and 6 wait among the seven walked, which gives the 4 of the first row. The loop
  // uses replaced just as zero or not zero, to tell whether the player car's fields must have been
  // copied.
  struct row {
    const char* what;
    uint32_t player_routine;
    uint8_t own;
    uint32_t replaced;
    uint32_t routine;  // of the waiting cars in the walk
  };
  const row rows[] = {
      {"re-placed", 0x1DE00, 4, 4, k_fn_path_car_field},
      {"made rivals", 0x1DEBC, 4, 0, k_fn_rival_car_field},
      {"unit 30", 0x1DE00, 30, 0, k_linked},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    for (uint32_t i = 0; i < 8; i++) {
      // Fresh records in every row clear the fields copied in the row before, so the zeros
      // expected for cars that are not re-placed mean something.
      car_record().u32(0x0C, waiting[i] ? k_linked : 0x30000).plant(k_first + k_car_step * i);
    }
    plant32(car(0) + 0x0C, r.player_routine);
    plant8(k_link_own, r.own);
    plant8(k_link_racer_units, 0);
    // r9 and the carry are results of the step, so both are cleared to keep one row's values from
    // passing in the next.
    kt_ctx.r[9] = 0;
    kt_ctx.xer = 0;
    link_field_abi();
    EXPECT_EQ(kt_ctx.r[9], r.replaced ? 28u : 0u);
    EXPECT_EQ((kt_ctx.xer & k_xer_ca) != 0, r.own != 30);
    EXPECT_EQ(kt_ctx.r[1], k_stack);
    for (uint32_t i = 0; i < 7; i++) {
      uint32_t at = k_first + k_car_step * i;
      EXPECT_EQ(peek32(at + 0x0C), waiting[i] ? r.routine : 0x30000u) << i;
      // A re-placed car takes the player car's word +0x34 twice, at +0x34 and +0x2B0, and its word
      // +0x1DC. A car made a rival gets a new routine and none of these.
      bool moved = waiting[i] && r.replaced;
      EXPECT_EQ(peek32(at + 0x34), moved ? 0x11112222u : 0u) << i;
      EXPECT_EQ(peek32(at + 0x2B0), moved ? 0x11112222u : 0u) << i;
      EXPECT_EQ(peek32(at + 0x1DC), moved ? 0x33334444u : 0u) << i;
    }
    EXPECT_EQ(peek32(k_first + k_car_step * 7 + 0x0C), k_linked);
    if (r.own != 30) {
      EXPECT_EQ(peek8(k_link_racer_units), r.own);
      EXPECT_EQ(peek32(k_link_lineup), k_link_send_record);
    }
  }
}

// ---- sending -------------------------------------------------------------------------------

uint32_t g_vblanks;
// Read from the board inside the interrupt. Each row clears the sum word beforehand, so a 0 here
// proves the send had not begun when the vblank came.
uint32_t g_sent_at_vblank;  // the send block's sum word at the last vblank
uint32_t g_tb_at_vblank;

// Stands in for the game's external interrupt vector. It samples the send block and the time base
// first, then acknowledges the vblank so that it does not stay pending, and returns through rfi as
// an interrupt handler must.
void vblank_vector_abi() {
  g_vblanks++;
  kt_w8(k_vblank_counter, kt_r8(k_vblank_counter) + 1);
  g_sent_at_vblank = kt_r32(k_comm_send_sum);
  g_tb_at_vblank = kt_timebase(k_spr_tbl_read);
  irq_ack(k_irq_vblank);
  kt_cret = kt_rfi();
}

TEST_F(LinkField, TheSendWaitsForTheVblankWhenTheBoardIsAboutToTakeTheBlocks) {
  kt_test::add_routine(k_fn_external_interrupt, vblank_vector_abi);
  kaltorrecomp_start_fields();
  irq_enable_write(k_irq_vblank);
  // Bit 0x8000 of the MSR enables external interrupts. Without it the vblank handler could not run
  // while the send waits.
  kt_ctx.msr = 0x9000;
  // The decrementer counts down from this reload value, and the board takes the blocks 0x46074
  // ticks after the reload. A decrementer of 0x200000 + n therefore means n ticks are left, which
  // is how each row sets its to_take.
  constexpr uint32_t k_reload = 0x46074 + 0x200000;
  plant32(k_dec_reload, k_reload);
  std::array<uint8_t, 60> own = unit_record(77, 0x50);
  kt_test::plant_bytes(k_link_send_record, own.data(), 60);
  uint32_t sum = kt_test::words_sum(own.data(), 15);

  struct row {
    uint32_t to_take;
    uint32_t vblanks;
  };
  // The limit is inclusive: with 512 ticks or fewer left the send waits for the next vblank, and
  // with 513 it goes out at once.
  const row rows[] = {{512, 1}, {0, 1}, {513, 0}, {0x100000, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.to_take);
    g_vblanks = 0;
    g_sent_at_vblank = 0xFFFFFFFF;
    board->write32(0x140, 0);
    kt_ctx.spr[k_spr_dec] = 0x200000 + r.to_take;
    link_send();
    EXPECT_EQ(g_vblanks, r.vblanks);
    if (r.vblanks) {
      EXPECT_EQ(g_sent_at_vblank, 0u);  // nothing was sent before the vblank
      // After the vblank the send holds back for at least 660 more time base ticks.
      EXPECT_GE(kt_timebase(k_spr_tbl_read) - g_tb_at_vblank, 660u);
    }
    EXPECT_EQ(board->read32(0x140), sum);
    std::vector<uint8_t> sent;
    // The 60 record bytes start at 0x104 and end just before the sum word at 0x140, since 0x104 +
    // 60 = 0x140.
    for (uint32_t i = 0; i < 60; i++) sent.push_back(board->read8(0x104 + i));
    EXPECT_EQ(sent, std::vector<uint8_t>(own.begin(), own.end()));
  }
}

// ---- car orders ------------------------------------------------------------------------------

TEST_F(LinkField, CarOrdersArePostedAndGatheredByTheHost) {
  plant_racers({1, 2});
  plant32(k_race_cars, 4);
  // State 20 is one in which orders pass. The last part of the test changes the mask to state 12
  // and expects the same gathering to do nothing.
  plant32(k_state_mask, state_bit(k_racing_state));
  for (uint32_t i = 0; i < 5; i++) {
    car_record()
        .u32(0x00, 0xABCD0000 | i)
        .u8(0x04, uint8_t(i))
        .u16(0x104, uint16_t(0x100 + i))
        .u32(0x94, 0x00075000 + i)
        .plant(car(i));
  }
  link_post_car_orders();
  for (uint32_t i = 0; i < 5; i++) {
    // Each car's order takes four bytes from 0x224 on: the low half of its first word, then its
    // halfword +0x104. For car 3 these are 0x0003 and 0x0103. Car 4 lies past the four cars of the
    // race and posts nothing.
    EXPECT_EQ(board->read16(0x224 + 4 * i), i < 4 ? i : 0u) << i;
    EXPECT_EQ(board->read16(0x226 + 4 * i), i < 4 ? 0x100 + i : 0u) << i;
  }

  // Unit 2 drives grid slot 1 and asks for the order of the car in slot 2.
  uint32_t other = block_of(2);
  board->write16(other + k_block_orders + 4 * 2, 0x0040);
  // 0xFFBF is every bit except 0x40, so car 3 shows that the host takes no other bit from a unit's
  // order.
  board->write16(other + k_block_orders + 4 * 3, 0xFFBF);
  link_host_gather_orders();
  // Bit 0x40 is merged into the car's word and the rest is kept: 0xABCD0002 becomes 0xABCD0042.
  EXPECT_EQ(peek32(car(2)), 0xABCD0042u);
  EXPECT_EQ(peek32(car(3)), 0xABCD0003u);
  // The host sets +0x104 from the low half of the car's word +0x94: 0x00075002 gives 0x5002.
  EXPECT_EQ(peek16(car(2) + 0x104), 0x5002);
  EXPECT_EQ(peek16(car(3) + 0x104), 0x5003);
  EXPECT_EQ(peek32(car(1)), 0xABCD0001u);  // the racers' cars are left alone
  EXPECT_EQ(peek16(car(1) + 0x104), 0x101);
  EXPECT_EQ(peek32(car(4)), 0xABCD0004u);  // past the race's cars

  // Outside the racing states nothing is gathered.
  plant32(k_state_mask, state_bit(12));
  plant32(car(3), 0xABCD0003);
  board->write16(other + k_block_orders + 4 * 3, 0x0040);
  link_host_gather_orders();
  EXPECT_EQ(peek32(car(3)), 0xABCD0003u);
}

TEST_F(LinkField, TheOtherUnitsTakeTheHostsOrders) {
  // With three units and this one as unit 2, its own record is in slot 2, which is why the chosen
  // host is written to link_record(2) below.
  plant_ring(3, 2);
  plant_racers({1, 2});
  plant32(k_race_cars, 4);
  plant8(link_record(2) + k_rec_chosen_host, 1);
  for (uint32_t i = 0; i < 4; i++) car_record().u8(0x04, uint8_t(i)).plant(car(i));
  uint32_t host = block_of(1);
  // The order of grid slot 2 starts 8 bytes in. Of its first halfword just bit 0x40 is used, so
  // 0x0041 leaves 0x40 in the car, while the second halfword, 0x1234, is copied whole.
  board->write16(host + k_block_orders + 8, 0x0041);
  board->write16(host + k_block_orders + 10, 0x1234);
  board->write16(host + k_block_orders + 12, 0x0001);
  board->write16(host + k_block_orders + 14, 0x5678);
  for (uint32_t state : {k_racing_state, 12u}) {
    SCOPED_TRACE(state);
    plant32(k_state_mask, state_bit(state));
    link_take_car_orders();
    EXPECT_EQ(peek32(car(2)), 0x40u);
    EXPECT_EQ(peek16(car(2) + 0x104), 0x1234);
    EXPECT_EQ(peek32(car(3)), 0u);
    EXPECT_EQ(peek16(car(3) + 0x104), 0x5678);
    // Grid slot 1 belongs to a racing unit, so the host's orders leave that car alone.
    EXPECT_EQ(peek16(car(1) + 0x104), 0);
  }
  // No host chosen, or a state without orders: nothing is taken.
  for (uint8_t chosen : {0, 9}) {
    plant8(link_record(2) + k_rec_chosen_host, chosen);
    plant16(car(3) + 0x104, 0);
    link_take_car_orders();
    EXPECT_EQ(peek16(car(3) + 0x104), 0);
  }
  plant8(link_record(2) + k_rec_chosen_host, 1);
  // State 18 does take the other players' cars from the ring, as a later test shows, but it passes
  // no orders.
  plant32(k_state_mask, state_bit(18));
  link_take_car_orders();
  EXPECT_EQ(peek16(car(3) + 0x104), 0);
}

// ---- the other players' cars ---------------------------------------------------------------

constexpr uint8_t k_words[] = {0x18, 0x1C, 0x20, 0x24, 0x34, 0x4C, 0x74, 0x78,
                               0x7C, 0x80, 0x90, 0x94, 0x98, 0xBC, 0xC0};
// Offsets of the halfwords copied from a sender's image. This list and k_words both fill the image
// and drive the comparison, so an offset added here is planted and checked together.
constexpr uint8_t k_halves[] = {0x28, 0x2A, 0x2C, 0x48, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x8E,
                                0xA4, 0xA6, 0xA8, 0xAC, 0xAE, 0xB0, 0xB2, 0xB8, 0xBA};

class LinkFieldRing : public LinkField {
 protected:
  void SetUp() override {
    LinkField::SetUp();
    plant_racers({1, 2});
    plant32(k_state_mask, state_bit(k_racing_state));
    // The sender's byte +0x05 is 7 and picks this table entry. The car then gets 0x14 / 4 + 8 = 13
    // in its own +0x05.
    plant8(k_model_table + 7, 0x14);
    car_record().u8(0x04, 0).u32(0x00, 0x0000F000).plant(car(0));
    // The first word and the unit byte start with bits of their own, so the test can tell which of
    // them survive the copy and which are replaced.
    car_record().u8(0x04, 1).u32(0x00, 0x80000001).u8(0x9B, 0xFD).plant(car(1));
  }

  // A sender's car image: every field distinct, the position still, its
  // height as sent and a motion word that keeps the extrapolated height.
  void plant_image(uint32_t unit, uint8_t crash) {
    uint32_t image = block_of(unit) + k_block_car;
    // Each word carries its own offset in the low byte, so a field copied to the wrong place
    // shows. For +0x94 this gives 0x01020394, which later tests use as the sign that a car was
    // taken.
    for (uint32_t off : k_words) board->write32(image + off, 0x01020300 + off);
    for (uint32_t off : k_halves) board->write16(image + off, uint16_t(0x4400 + off));
    for (uint32_t off : {0x1Cu, 0x20u, 0x24u, 0x74u}) {
      board->write32(image + off, kt_float_bits(1.5f + float(off)));
    }
    // The height sent at +0x74 is made equal to the one at +0x20. With no difference to count,
    // +0x90 and +0x8E must arrive unchanged.
    board->write32(image + 0x74, kt_float_bits(1.5f + 0x20));
    for (uint32_t off : {0x78u, 0x7Cu, 0x80u}) board->write32(image + off, 0);
    board->write32(image + 0x4C, 0x00000002);
    // All bits are set, so whatever reaches the car's first word shows exactly which bits a sender
    // may change.
    board->write32(image + 0x00, 0xFFFFFFFF);
    board->write8(image + 0x05, 7);
    board->write8(image + 0xA1, 0xA1);
    board->write8(image + 0xB4, 0xB4);
    board->write8(image + 0xB7, crash);
    board->write8(image + 0x9B, 0xF9);  // the sender's unit byte, in the word +0x98
  }
};

TEST_F(LinkFieldRing, ARemoteCarTakesItsSendersFields) {
  struct row {
    uint8_t crash;
    uint8_t local_crash;
  };
  // The crash count is brought two fields forward and stops at 0: 3 becomes 1, 0x1C becomes 0x1A,
  // and 1 and 2 both become 0.
  const row rows[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {0x1C, 0x1A}};
  for (const row& r : rows) {
    SCOPED_TRACE(int(r.crash));
    car_record().u8(0x04, 1).u32(0x00, 0x80000001).u8(0x9B, 0xFD).plant(car(1));
    plant_image(2, r.crash);
    link_cars_from_ring();
    uint32_t image = block_of(2) + k_block_car;
    for (uint32_t off : k_words) {
      uint32_t sent = board->read32(image + off);
      if (off == 0x98) sent = (sent & 0xFFFFFF00) | (sent & 7);  // the unit's three bits
      EXPECT_EQ(peek32(car(1) + off), sent) << off;
    }
    for (uint32_t off : k_halves)
      EXPECT_EQ(peek16(car(1) + off), board->read16(image + off)) << off;
    // The car keeps its own 0x80000001 and gains 0x00010204 from the sender's 0xFFFFFFFF, which
    // makes 0x80010205.
    EXPECT_EQ(peek32(car(1)), 0x80010205u);  // only 0x00010204 comes from the sender
    EXPECT_EQ(peek8(car(1) + 0xB7), r.local_crash);
    EXPECT_EQ(peek8(car(1) + 0x05), 0x14 / 4 + 8);
    EXPECT_EQ(peek8(car(1) + 0xA1), 0xA1);
    EXPECT_EQ(peek8(car(1) + 0xB4), 0xB4);
    // The low three bits of the sender's 0xF9 are 1, one less than its unit number 2. The upper
    // five bits are cleared.
    EXPECT_EQ(peek8(car(1) + 0x9B), 0x01);
    EXPECT_EQ(peek16(car(1) + 0x19C), 1);  // the ground's surface kinds
  }
}

TEST_F(LinkFieldRing, AHeightThatDiffersIsCountedAndTheCarMovesTwoFieldsAhead) {
  plant_image(2, 0);
  uint32_t image = block_of(2) + k_block_car;
  board->write32(image + 0x4C, 0);  // on the ground: the probe's height (0) stands
  board->write32(image + 0x74, kt_float_bits(4.0f));
  board->write32(image + 0x20, kt_float_bits(1.5f));
  board->write32(image + 0x90, kt_float_bits(0.25f));
  board->write16(image + 0x8E, 6);
  board->write32(image + 0x1C, kt_float_bits(10.0f));
  board->write32(image + 0x78, kt_float_bits(0.75f));
  board->write32(image + 0x24, kt_float_bits(-3.0f));
  board->write32(image + 0x80, kt_float_bits(-1.0f));
  plant32(car(1) + 0x30, 0x77);
  link_cars_from_ring();
  // The sent height 4.0 differs from 1.5 by 2.5, which is added to the 0.25 sent in +0x90. The
  // count in +0x8E goes up by one, from 6 to 7.
  EXPECT_EQ(peekf(car(1) + 0x90), 0.25f + 2.5f);
  EXPECT_EQ(peek16(car(1) + 0x8E), 7);
  // The position runs on for two fields of motion: 10.0 + 2 x 0.75 = 11.5 here, and -3.0 - 2 x 1.0
  // = -5.0 for +0x24.
  EXPECT_EQ(peekf(car(1) + 0x1C), 11.5f);
  EXPECT_EQ(peekf(car(1) + 0x24), -5.0f);
  EXPECT_EQ(peekf(car(1) + 0x20), 0.0f);
  EXPECT_EQ(peek32(car(1) + 0x30), 0x77u);  // no road found: the default polygon

  // A height that is not a number always counts.
  board->write32(image + 0x74, 0x7FC00000);
  link_cars_from_ring();
  EXPECT_EQ(peek16(car(1) + 0x8E), 7);  // copied again from the image, then counted
  // The difference from a NaN height is itself NaN, and it goes into the running sum like any
  // other difference.
  EXPECT_TRUE(std::isnan(peekf(car(1) + 0x90)));
}

TEST_F(LinkFieldRing, ThePlayerCarIsTakenFromTheRingOnlyInStates12And13) {
  plant_image(1, 0);
  plant_image(2, 0);
  for (uint32_t state = 10; state < 16; state++) {
    SCOPED_TRACE(state);
    car_record().u8(0x04, 0).u32(0x00, 0x0000F000).plant(car(0));
    // The racing state's bit is set beside the tested one, so unit 2's car is taken in every round
    // and only the player car depends on states 12 and 13.
    plant32(k_state_mask, state_bit(state) | state_bit(k_racing_state));
    link_cars_from_ring();
    bool taken = state == 12 || state == 13;
    EXPECT_EQ(peek32(car(0) + 0x94), taken ? 0x01020394u : 0u);
    EXPECT_EQ(peek32(car(1) + 0x94), 0x01020394u);
  }
}

TEST_F(LinkFieldRing, OnlyCarsOfTheRacersAreTaken) {
  plant_image(2, 0);
  struct row {
    const char* what;
    uint8_t grid;
    uint32_t racer_mask;
    uint32_t states;
    uint8_t racers;
    bool taken;
  };
  const row rows[] = {
      {"a racer's car", 1, 0x3, state_bit(k_racing_state), 2, true},
      {"a car no unit drives", 0x21, 0x3, state_bit(k_racing_state), 2, false},
      {"outside the mask", 1, 0x1, state_bit(k_racing_state), 2, false},
      {"no racers", 1, 0x3, state_bit(k_racing_state), 0, false},
      {"a state without ring cars", 1, 0x3, state_bit(5), 2, false},
      {"state 18", 1, 0x3, state_bit(18), 2, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh record puts +0x94 back to 0, so a car taken in one row cannot pass for one taken in
    // the next.
    car_record().u8(0x04, r.grid).plant(car(1));
    plant32(k_link_racer_mask, r.racer_mask);
    plant32(k_state_mask, r.states);
    plant8(k_link_racers, r.racers);
    link_cars_from_ring();
    EXPECT_EQ(peek32(car(1) + 0x94), r.taken ? 0x01020394u : 0u);
  }
}

// ---- the catch-up --------------------------------------------------------------------------

class LinkFieldCatchUp : public LinkField {
 protected:
  static constexpr uint32_t k_lineup = 0x10FB10;
  static constexpr uint32_t k_path = 0x210000;
  static constexpr uint32_t k_headings = 0x220000;

  void SetUp() override {
    LinkField::SetUp();
    // The constants of the game's formula, level / 15 x 0.5 + 1, so levels 0 to 15 give factors
    // from 1.0 to 1.5.
    plantf(k_image_one, 1.0f);
    plantf(k_catch_up_divisor, 15.0f);
    plantf(k_catch_up_scale, 0.5f);
    plantf(k_catch_up_offset, 1.0f);
    plantf(k_catch_up_gap_scale, 0.01f);
    plant32(k_link_lineup, k_lineup);
    plant32(k_heading_table, k_headings);
  }

  // The car on node 200 of its path: the nodes looked at are 1 (at 200)
  // and 2 (at 32), whose headings differ by bend.
  static void plant_bend(uint32_t car_address, uint16_t bend) {
    // The path position is a byte offset. The two reads lie 168 bytes either side of it, at the
    // same field of their nodes: 0xC2 is 168 + 0x1A, and 200 - 168 is 32.
    plant16(car_address + 0xFE, 200);
    plant32(car_address + 0x100, k_path);
    plant16(k_path + 200 + 0xC2, 1);
    plant16(k_path + 32 + 0x1A, 2);
    plant16(k_headings + 0x3E + 64 * 1, 0x1000);
    // The sum wraps at 16 bits, so a bend of 0xD000 stores 0xE000, which is a turn of 0x3000 the
    // other way.
    plant16(k_headings + 0x3E + 64 * 2, uint16_t(0x1000 + bend));
  }
};

TEST_F(LinkFieldCatchUp, TheLevelAndTheFactorFollowTheGapAndTheBend) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    const char* what;
    uint8_t racers;
    int32_t gap;
    uint32_t flags;
    uint8_t place;
    int8_t hold;
    float gap_scale;
    uint16_t bend;
    uint8_t level;  // 0xEE: not written
    int8_t hold_after;
    float factor;  // the sentinel 9.0: not written
  };
  // Level 9 gives 9 / 15 x 0.5 + 1; a bend of k = 1/2 pulls the factor
  // halfway to 1.
  const double nine = 9.0 / 15.0 * 0.5 + 1.0;
  // With two racers the level is the gap times its scale plus 8, rounded half to even and held to
  // 0..15. A gap of 200 gives 10; 9 x 0.5 + 8 = 12.5 gives 12; 11 x 0.5 + 8 = 13.5 gives 14. Being
  // behind sets the hold to 127; being ahead counts it down by one, and at 0 the factor is 1.
  const row rows[] = {
      {"one racer", 1, 200, 0, 1, 5, 0.01f, 0, 0xEE, 5, 9.0f},
      {"behind", 2, 200, 0, 1, 5, 0.01f, 0, 10, 127, float(10.0 / 15.0 * 0.5 + 1.0)},
      {"far behind", 3, 100000, 0, 1, 0, 0.01f, 0, 15, 127, float(15.0 / 15.0 * 0.5 + 1.0)},
      {"ahead, held", 3, -50, 0, 1, 5, 0.01f, 0, 12, 4, float(12.0 / 15.0 * 0.5 + 1.0)},
      {"ahead, hold ends", 3, -50, 0, 1, 1, 0.01f, 0, 12, 0, 1.0f},
      {"hold over", 3, 200, 0x08, 1, 0, 0.01f, 0, 0xEE, 0, 1.0f},
      {"no place", 3, 200, 0, 0, -3, 0.01f, 0, 0xEE, -3, 1.0f},
      {"ahead far", 2, -1000, 0, 1, 5, 0.01f, 0, 0, 4, 1.0f},
      {"not a number", 2, 200, 0, 1, 5, nan, 0, 0, 127, 1.0f},
      {"too large", 2, 200, 0, 1, 5, 1e30f, 0, 15, 127, 1.5f},
      {"12.5 to even", 2, 9, 0, 1, 5, 0.5f, 0, 12, 127, float(12.0 / 15.0 * 0.5 + 1.0)},
      {"13.5 to even", 2, 11, 0, 1, 5, 0.5f, 0, 14, 127, float(14.0 / 15.0 * 0.5 + 1.0)},
      {"a slight bend", 2, 200, 0, 1, 5, 0.01f, 0x7FF, 10, 127, float(10.0 / 15.0 * 0.5 + 1.0)},
      {"half a bend", 2, 100, 0, 1, 5, 0.01f, 0x800 + 2816, 9, 127,
       float(nine - (nine * 0.5 - 0.5))},
      {"a hairpin", 2, 100, 0, 1, 5, 0.01f, 0x3000, 9, 127, 1.0f},
      {"a hairpin backwards", 2, 100, 0, 1, 5, 0.01f, 0xD000, 9, 127, 1.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    plant8(k_link_racers, r.racers);
    plantf(k_catch_up_gap_scale, r.gap_scale);
    // The level 0xEE and the factor 9.0 are values the formula cannot give, so an unwritten field
    // is told apart from a computed one.
    car_record()
        .u32(0x00, r.flags)
        .u8(0xD5, r.place)
        .u32(0x94, 5000)
        .u8(0x1CB, uint8_t(r.hold))
        .u8(0x1CA, 0xEE)
        .f32(0x1CC, 9.0f)
        .plant(car(0));
    plant_bend(car(0), r.bend);
    // The gap is this lead minus the car's own +0x94, planted as 5000. A gap of -1000 puts the
    // line-up's lead at 4000, meaning the player is ahead.
    plant32(k_lineup + k_rec_lead, uint32_t(5000 + r.gap));
    link_catch_up();
    EXPECT_EQ(peek8(car(0) + 0x1CA), r.level);
    EXPECT_EQ(int8_t(peek8(car(0) + 0x1CB)), r.hold_after);
    EXPECT_EQ(peekf(car(0) + 0x1CC), r.factor);
  }
}

TEST_F(LinkFieldCatchUp, SwitchedOffTheFactorIsLeftAlone) {
  plant8(k_link_racers, 4);
  plant32(k_catch_up_off, 1);
  car_record().u8(0xD5, 1).f32(0x1CC, 9.0f).plant(car(0));
  // So large a gap would set the hold to 127 and raise the factor if the switch did not stop it.
  plant32(k_lineup + k_rec_lead, 100000);
  link_catch_up();
  EXPECT_EQ(peekf(car(0) + 0x1CC), 9.0f);
  EXPECT_EQ(peek8(car(0) + 0x1CB), 0);
}

TEST_F(LinkFieldCatchUp, ANodeNearTheStartLooksBackAcrossTheLap) {
  plant8(k_link_racers, 2);
  // Ten nodes of 28 bytes make a lap of 280 bytes. Looking back 168 from offset 100 would fall
  // before the path's start, so a lap is added.
  plant32(k_course_length, 10);
  car_record().u8(0xD5, 1).u32(0x94, 0).u16(0xFE, 100).u32(0x100, k_path).plant(car(0));
  plant32(k_lineup + k_rec_lead, 100);
  // Node 100 looks at 100 - 168 + 28 x 10 = 212.
  plant16(k_path + 100 + 0xC2, 1);
  plant16(k_path + 212 + 0x1A, 2);
  plant16(k_headings + 0x3E + 64 * 1, 0x0000);
  plant16(k_headings + 0x3E + 64 * 2, 0x2000);
  link_catch_up();
  // A gap of 100 gives level 9 and a factor of 1.3 on a straight. The factor of 1 shows that the
  // bend of 0x2000 was found across the start of the lap.
  EXPECT_EQ(peekf(car(0) + 0x1CC), 1.0f);
}

// ---- the probe of the dead reckoning ----------------------------------------------------

TEST_F(LinkField, TheCarProbeFindsTheCarOfAUnit) {
  car_record().u32(0x0C, k_linked).u8(0x9B, 0x00).plant(car(0));  // unit 1
  // Its unit byte also says unit 2, so the probe must skip it because of its routine and go on to
  // the next record.
  car_record().u32(0x0C, 0x1DE20).u8(0x9B, 0x01).plant(car(1));   // not driven from the ring
  car_record()
      .u32(0x00, 0x80000040)
      .u32(0x0C, k_linked)
      .u8(0x9B, 0xF9)  // unit 2
      .f32(0x1C, 1.0f)
      .f32(0x20, 2.0f)
      .f32(0x24, 3.0f)
      .f32(0x74, 4.0f)
      .f32(0x90, 5.0f)
      .plant(car(2));
  // This record would be unit 4, but it is the ninth in the chain and the walk looks at eight, so
  // unit 4 is not found.
  car_record().u32(0x0C, k_linked).u8(0x9B, 0x03).plant(car(8));  // past eight records
  double pose[6] = {};
  // The pose is five floats, +0x1C, +0x20, +0x24, +0x74 and +0x90, and then the first word as an
  // unsigned number: 0x80000040 is 2147483712.
  EXPECT_EQ(port_link_car_pos(2, pose), 1);
  EXPECT_EQ(std::vector<double>(pose, pose + 6),
            (std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0, 2147483712.0}));
  EXPECT_EQ(port_link_car_pos(1, pose), 1);
  for (int unit : {0, 3, 4, 8, 9, -1}) EXPECT_EQ(port_link_car_pos(unit, pose), 0) << unit;

  // A record size of 0 ends the chain.
  plant32(car(1) + 0x08, 0);
  // The word +0x08 is the distance to the next record. With 0 in car 1 the walk stops there and
  // never reaches car 2, which was found before.
  EXPECT_EQ(port_link_car_pos(2, pose), 0);
}

// ---- the task and the field ------------------------------------------------------------

std::vector<std::array<uint32_t, 2>> g_ran;  // routine, r12
template <uint32_t A>
void task_abi() {
  // Logs which routine ran and the record it was given in r12, so both the order of the tasks and
  // their records can be checked.
  g_ran.push_back({A, kt_ctx.r[12]});
}

TEST_F(LinkField, TheLinkTaskRunsTheNextTaskItselfAndTheLoopGoesOnAfterIt) {
  g_ran.clear();
  EXPECT_NE(kt_decomp_register(0x70100, task_abi<0x70100>, "task_b", kt_kind::verified), 0);
  EXPECT_NE(kt_decomp_register(0x70200, task_abi<0x70200>, "task_c", kt_kind::verified), 0);
  kt_test::freeze_registry();
  const uint32_t rows[3][5] = {{1, 0, 0x40, k_fn_link_task, 0x106000},
                               {1, 0, 0x40, 0x70100, 0x106004},
                               {1, 0, 0x40, 0x70200, 0x106008}};
  plant32(k_task_count, 3);
  for (uint32_t i = 0; i < 3; i++) {
    for (uint32_t w = 0; w < 5; w++) plant32(k_task_descriptors + 20 * i + 4 * w, rows[i][w]);
  }
  tasks_init();
  plant32(k_frame_counter, 1234);
  tasks_run_all();
  // The task after the link task is run by the link task, and the walk must then step past it. Two
  // entries for two tasks mean it was neither repeated nor lost.
  ASSERT_EQ(g_ran.size(), 2u);
  EXPECT_EQ(g_ran[0], (std::array<uint32_t, 2>{0x70100, k_task_records + 0x40}));
  EXPECT_EQ(g_ran[1], (std::array<uint32_t, 2>{0x70200, k_task_records + 0x80}));
  EXPECT_EQ(peek32(k_link_master_frame), 1234u);  // the link is off: the own frame

  // Its own adapter: r12 the next record, the carry while the countdown runs.
  for (uint32_t countdown : {2u, 1u}) {
    plant32(k_task_countdown, countdown);
    kt_ctx.r[12] = k_task_records;
    kt_ctx.xer = 0;
    link_task_abi();
    EXPECT_EQ(kt_ctx.r[12], k_task_records + 0x40);
    EXPECT_EQ(peek32(k_task_countdown), countdown - 1);
    // The carry tells the caller that tasks remain: a countdown of 2 drops to 1 with the carry
    // set, and 1 drops to 0 with it clear.
    EXPECT_EQ((kt_ctx.xer & k_xer_ca) != 0, countdown != 1);
  }
}

// Task records planted straight into RAM: flags (active), size, routine.
void plant_task_records(uint32_t count, uint32_t size, uint32_t routine) {
  // With size 0 every record falls on the same address, which is how the test builds a record that
  // is its own next one. At 16 bytes the routine word at +12 just fits.
  for (uint32_t i = 0; i < count; i++) {
    uint32_t record = k_task_records + i * size;
    plant32(record, 1);
    plant32(record + 8, size);
    plant32(record + 12, routine);
  }
  plant32(k_task_count, count);
}

// The link task running under another address, as a record's routine word
// that reaches it some other way would.
void relayed_link_task_abi() {
  // The record is logged before link_task runs, because running the next task moves r12 on.
  g_ran.push_back({0x70300, kt_ctx.r[12]});
  link_task(kt_ctx.r[12]);
}

// A record of size 0 is its own next record, and a chain of link tasks would
// run each next one inside the one before, until the host stack ran out: the
// walk ends, and the chain's records run a record a level at most.
TEST_F(LinkField, TheLinkTaskNeverRunsItselfNorAChainOfLinkTasksInsideItself) {
  g_ran.clear();
  EXPECT_NE(kt_decomp_register(0x70100, task_abi<0x70100>, "task_b", kt_kind::verified), 0);
  EXPECT_NE(kt_decomp_register(0x70300, relayed_link_task_abi, "relayed_link_task", kt_kind::verified), 0);
  kt_test::freeze_registry();

  plant_task_records(1, 0, k_fn_link_task);
  tasks_run_all();
  // The link task and the walk each take one from the count of 1, so it ends at -1. The walk has
  // to stop on a negative countdown as well as on 0.
  EXPECT_EQ(int32_t(peek32(k_task_countdown)), -1);

  // Every other link task of the chain runs, leaving its next to the walk's
  // step, and the record after the chain runs once.
  constexpr uint32_t k_chain = 100000;
  plant_task_records(k_chain, 16, k_fn_link_task);
  uint32_t last = k_task_records + 16 * k_chain;
  plant32(last, 1);
  plant32(last + 8, 16);
  plant32(last + 12, 0x70100);
  // The count takes in the ordinary task after the chain, whose single run proves that the walk
  // got all the way through.
  plant32(k_task_count, k_chain + 1);
  tasks_run_all();
  ASSERT_EQ(g_ran.size(), 1u);
  EXPECT_EQ(g_ran[0], (std::array<uint32_t, 2>{0x70100, last}));
  EXPECT_EQ(peek32(k_task_countdown), 0u);

  // Reached under another address, a link task run by another runs no next
  // record of its own: the walk goes on from the record after the pair.
  g_ran.clear();
  plant_task_records(k_chain, 16, 0x70300);
  tasks_run_all();
  ASSERT_GE(g_ran.size(), 4u);
  for (uint32_t i = 0; i < 4; i++) {
    // The walk runs record 0, which runs record 1, and goes on at record 2, which runs record 3.
    // Consecutive addresses in the log show that no record is skipped or run twice at the change
    // from pair to pair.
    EXPECT_EQ(g_ran[i], (std::array<uint32_t, 2>{0x70300, k_task_records + 16 * i})) << i;
  }
}

TEST_F(LinkField, AFieldOfTheRingSendsAndTakesEverything) {
  plant8(k_link_setting, 1);
  plant_racers({1, 2});
  plant32(k_race_cars, 2);
  plant32(k_state_mask, state_bit(k_racing_state));
  board->status2 = k_phase_ring;
  board->write16(fake_comm_board::k_heartbeat, 0x0101);
  // The board's heartbeat is one ahead of the stored value, so together with phase 1 the carrier
  // counts as present.
  plant16(k_link_heartbeat, 0x0100);
  plant32(k_dec_reload, 0);
  kt_ctx.spr[k_spr_dec] = 0x40000000;  // far from the board's taking
  plant32(k_frame_counter, 555);
  plant8(k_state_running, k_racing_state);
  plant8(k_chosen_car, 3);
  car_record().u32(0x00, 0x1234).u16(0x104, 0x99).u32(0x94, 0x7777).plant(car(0));
  car_record().u8(0x04, 1).plant(car(1));
  // Unit 2 (slot 0) sent its record with its frame counter; the master is
  // unit 1, this one.
  std::array<uint8_t, 60> other = unit_record(600, 0x30);
  board->put_record(0, other.data());
  // Placed in unit 2's car image on the board, not in guest memory, so it can reach car 1 only
  // through the exchange.
  board->write32(block_of(2) + k_block_car + 0x94, 0x00012345);

  // The answer is 2 while linked, 1 when the link is on but not formed, and 0 when it is switched
  // off; the end of the test shows the other two.
  EXPECT_EQ(link_cars_field(), 2u);
  EXPECT_EQ(peek32(link_record(0) + k_rec_frame), 600u);
  EXPECT_EQ(peek32(k_link_send_record + k_rec_frame), 555u);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_car), 3);
  EXPECT_EQ(board->read32(0x104 + k_rec_frame), 555u);
  // The player car's image follows the sum word at 0x144, and the orders start at 0x224, after
  // 0xE0 bytes of car.
  EXPECT_EQ(board->read32(0x144), 0x1234u);  // the player car
  EXPECT_EQ(board->read32(0x144 + 0x94), 0x7777u);
  EXPECT_EQ(board->read16(0x224), 0x1234);  // its order
  EXPECT_EQ(board->read16(0x226), 0x99);
  EXPECT_EQ(peek32(car(1) + 0x94), 0x00012345u);  // unit 2's car
  EXPECT_EQ(peek8(k_link_state), k_link_formed);
  EXPECT_EQ(kt_ctx.r[1], k_stack);

  // Carrier lost in the next field: not linked from then on.
  board->status2 = 0;
  // Phase 0 loses the carrier at once, without waiting for three still heartbeats, and the same
  // call already answers as not linked.
  EXPECT_EQ(link_cars_field(), 1u);
  EXPECT_EQ(peek8(k_link_state), k_link_lost);
  plant8(k_link_setting, 0);
  EXPECT_EQ(link_cars_field(), 0u);
}

}  // namespace
