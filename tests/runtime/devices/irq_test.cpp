#include "runtime/devices/irq.h"

#include <string>
#include <vector>

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using FieldClock = kt_test::GuestTest;

// One event of the field clock and the guest time it happened at.
struct Event {
  std::string what;
  uint64_t at;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.what << "@" << e.at; }

// Steps guest time 1 us at a time through [from, to], ticking each step,
// and notes every change of the controller's visible state.
std::vector<Event> step_through(uint64_t from, uint64_t to) {
  std::vector<Event> events;
  uint32_t pending = irq_pending();
  int ping = irq_ping();
  uint64_t field = irq_field();
  for (uint64_t t = from; t <= to; t++) {
    kt_work = t;
    irq_tick();
    uint32_t now = irq_pending();
    if ((now & k_irq_line40) && !(pending & k_irq_line40)) events.push_back({"line40", t});
    if ((now & k_irq_vblank) && !(pending & k_irq_vblank)) events.push_back({"vblank", t});
    if (irq_ping() != ping) events.push_back({"flip", t});
    if (irq_field() != field) events.push_back({"field", t});
    // The guest would acknowledge; clear so a second raise would show.
    irq_ack(now);
    pending = 0;
    ping = irq_ping();
    field = irq_field();
  }
  return events;
}

TEST_F(FieldClock, OneFieldRaisesItsLineEventsInOrder) {
  kaltorrecomp_start_fields();
  std::vector<Event> expected = {
      {"line40", 1641}, {"flip", 11399}, {"vblank", 17344}, {"field", 17385}};
  EXPECT_EQ(step_through(1, 17385), expected);
  EXPECT_EQ(kaltorrecomp_frame_count(), 1u);
}

TEST_F(FieldClock, FieldsFallDueOnlyOnceStarted) {
  EXPECT_EQ(step_through(1, 40000), (std::vector<Event>{{"line40", 1641}, {"flip", 11399},
                                                        {"vblank", 17344}}));
  EXPECT_EQ(irq_field(), 0u);
}

TEST_F(FieldClock, ALongJumpEndsOneFieldOnly) {
  kaltorrecomp_start_fields();
  kt_work = 40000;
  irq_tick();
  EXPECT_EQ(irq_field(), 1u);
  EXPECT_EQ(kaltorrecomp_frame_count(), 1u);
  // The field end raised the missed vertical blank; line 40 of the new
  // field follows from the new start.
  EXPECT_TRUE(irq_pending() & k_irq_vblank);
  irq_ack(irq_pending());
  std::vector<Event> events = step_through(40001, 40000 + 17385);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (Event{"line40", 40000 + 1641}));
  EXPECT_EQ(events.back(), (Event{"field", 40000 + 17385}));
}

TEST_F(FieldClock, DecrementerCrossingZeroIsHeldUntilEeIsSet) {
  irq_dec_write(5);
  kt_ctx.msr = 0x1040;  // EE clear
  kt_work = 1;
  irq_tick();
  EXPECT_EQ(int32_t(irq_dec_read()), -11);
  // No routine at the vector: a dispatch would report it.
  kt_test::capture_log_begin();
  kt_work = 2;
  irq_tick();
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(int32_t(irq_dec_read()), -27);
}

// DEC as the guest reads it and the moment its interrupt falls due follow the
// count of a tick that steps DEC every time: less 16 a microsecond since the
// last tick, due when a tick takes it from >= 0 to < 0, whatever the quiet
// window leaves out. A device write between two timing points moves guest
// time without a tick, so DEC still reads as at the last tick.
TEST_F(FieldClock, DecrementerReadsAsATickByTickCountAcrossWraps) {
  struct Case {
    const char* what;
    uint32_t dec;
    uint32_t insns;  // charged before each timing point
    int points;
  };
  const Case cases[] = {
      {"crosses zero inside a microsecond", 16 * 40 + 7, 37, 400},
      {"starts at zero", 0, 100, 50},
      {"runs from the most negative value round to positive", 0x80000000u + 20, 50, 100},
      {"from the top of the positive range", 0x7FFFFFFF, 250, 60},
      {"from -1, several microseconds a point", 0xFFFFFFFF, 1234, 60},
      {"crosses zero under a long charge", 16 * 300, 2500, 40},
  };
  const irq_regs regs = irq_regs_for_test();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::reset_board();
    kt_ctx.msr = 0x1040;  // EE clear: a due interrupt stays pending
    irq_dec_write(c.dec);
    uint32_t dec = c.dec;
    uint64_t last = kt_work;
    bool due = false;
    for (int i = 0; i < c.points; i++) {
      kt_charge_tp(c.insns);
      uint32_t after = dec - uint32_t(kt_work - last) * uint32_t(k_tb_per_us);
      due = due || (int32_t(dec) >= 0 && int32_t(after) < 0);
      dec = after;
      last = kt_work;
      ASSERT_EQ(irq_dec_read(), dec) << "point " << i;
      ASSERT_EQ(*regs.dec_pending != 0, due) << "point " << i;
      bus_write32(k_tilegen_regs_base + 0x20, 0);
      ASSERT_EQ(irq_dec_read(), dec) << "point " << i << ", after a write";
    }
    irq_dec_fold();
    EXPECT_EQ(kt_ctx.spr[k_spr_dec], dec);
  }
}

struct Served {
  int dec, ext;
  uint32_t msr_inside;
  int in_dispatch_inside;
} served;

void decrementer_vector_abi() {
  served.dec++;
  served.msr_inside = kt_ctx.msr;
  kt_cret = kt_rfi();
}

void external_vector_abi() {
  served.ext++;
  served.in_dispatch_inside = irq_in_dispatch();
  irq_ack(irq_pending() & irq_enable_read());
  kt_cret = kt_rfi();
}

TEST_F(FieldClock, DecrementerInterruptRunsItsVectorOnceEeIsSet) {
  kt_test::add_routine(0x900, decrementer_vector_abi);
  served = {};
  kt_ctx.msr = 0x1000;  // EE clear, vectors low
  irq_dec_write(5);
  kt_work = 1;
  irq_tick();
  EXPECT_EQ(served.dec, 0);
  kt_ctx.msr = 0x9000;  // EE set
  kt_test::capture_log_begin();
  irq_tick();
  kt_test::capture_log_end();
  EXPECT_EQ(served.dec, 1);
  EXPECT_EQ(served.msr_inside & k_msr_ee, 0u);
  EXPECT_EQ(kt_ctx.msr, 0x9000u);
  irq_tick();
  EXPECT_EQ(served.dec, 1);  // taken: not pending any more
}

TEST_F(FieldClock, EnabledPendingBitWaitsForEe) {
  kt_test::add_routine(0x500, external_vector_abi);
  served = {};
  irq_enable_write(k_irq_sound);
  irq_raise(k_irq_sound | k_irq_vblank);
  kt_ctx.msr = 0x1000;
  irq_tick();
  EXPECT_EQ(served.ext, 0);
  kt_ctx.msr = 0x9000;
  irq_tick();
  EXPECT_EQ(served.ext, 1);
  EXPECT_EQ(served.in_dispatch_inside, 1);
  EXPECT_FALSE(irq_in_dispatch());
  EXPECT_EQ(irq_pending(), k_irq_vblank);  // not enabled: left alone
}

TEST_F(FieldClock, DirectRequestIsServedWithoutAnEnabledBit) {
  kt_test::add_routine(0x500, external_vector_abi);
  served = {};
  kt_ctx.msr = 0x9000;
  irq_raise_direct();
  irq_tick();
  EXPECT_EQ(served.ext, 1);
  irq_tick();
  EXPECT_EQ(served.ext, 1);  // the request is cleared by its dispatch
}

TEST_F(FieldClock, MissingVectorIsReported) {
  // Whatever the program registers at the vector is switched off.
  kt_test::freeze_registry();
  if (kt_decomp_entry* e = kt_decomp_get(kt_hook_find(0xFFF00500))) e->disabled = 1;
  kt_ctx.msr = 0x9040;  // vectors in ROM
  irq_enable_write(k_irq_vblank);
  irq_raise(k_irq_vblank);
  kt_test::capture_log_begin();
  EXPECT_EQ(irq_dispatch(), 0);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[kaltorrecomp] no handler lifted at FFF00500 (external interrupt)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(kt_ctx.msr, 0x9040u);
}

TEST_F(FieldClock, StatusReadLetsTimePass) {
  kaltorrecomp_start_fields();
  kt_work = 17385;
  EXPECT_TRUE(irq_status_read() & k_irq_vblank);
  EXPECT_EQ(irq_field(), 1u);
}

}  // namespace

namespace {

TEST_F(FieldClock, FlipLineComesFromTileGeneratorRegister2) {
  struct Case {
    uint32_t word;
    uint64_t toggle_at;  // the first us at which the line reaches flip + 40
  } cases[] = {
      {0x05000000, 1846},   // line 5: toggle at line 45
      {0x00000120, 13449},  // line 288: toggle at line 328
      {0x00000000, 11399},  // out of range: 238
      {0x00000180, 11399},  // 384 is past the last line: 238
  };
  for (const Case& c : cases) {
    kt_test::reset_board();
    bus_write32(k_tilegen_regs_base + 0x08, c.word);
    std::vector<Event> events = step_through(1, 17000);
    uint64_t at = 0;
    for (const Event& e : events) {
      if (e.what == "flip") at = e.at;
    }
    EXPECT_EQ(at, c.toggle_at) << std::hex << c.word;
  }
}

}  // namespace
