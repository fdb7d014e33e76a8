// The tick's quiet window changes nothing the guest can see. A reference
// tick here does every step at every timing point, as the controller did
// before it left steps out; a boot of the synthetic program run with it and
// twice with the controller's own tick must reach every field end at the
// same guest time with the same guest RAM and processor state.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "link/board/comm_board.h"
#include "program/bringup.h"
#include "program/field_work.h"
#include "runtime/core/log.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/kaltorrecomp.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// ---- the reference tick: every step at every timing point --------------------------

irq_regs g_ref;

constexpr uint32_t k_fev_line40 = 1;
constexpr uint32_t k_fev_flip = 2;
constexpr uint32_t k_fev_vblank = 4;
constexpr uint64_t k_line40_h = 40 * k_field_us - 1;
constexpr uint64_t k_line423_h = 423 * k_field_us - 1;
constexpr uint32_t k_flip_default = 238;
constexpr uint32_t k_flip_max = 383;
constexpr uint32_t k_vector_external = 0x500;
constexpr uint32_t k_vector_decrementer = 0x900;

int32_t ref_dec_rate() {
  static const int32_t rate = [] {
    const char* v = std::getenv("KT_DEC_RATE");
    long r = v ? std::strtol(v, nullptr, 0) : 0;
    return r > 0 && r < 0x10000 ? int32_t(r) : int32_t(k_tb_per_us);
  }();
  return rate;
}

uint32_t ref_vector(uint32_t offset) {
  return kt_ctx.msr & k_msr_ip ? k_rom_vector_base + offset : offset;
}

uint32_t ref_flip_line() {
  const uint32_t* regs = bus_tilegen_regs();
  uint32_t word = regs ? regs[k_tilegen_flip_reg] : 0;
  uint32_t line = word >> 24 ? word >> 24 : word & 0xFFFF;
  return line >= 1 && line <= k_flip_max ? line : k_flip_default;
}

void ref_raise_vblank() {
  *g_ref.pending |= k_irq_vblank;
  comm_board_vsync();
}

void ref_step_decrementer() {
  if (kt_work <= irq_quiet.dec_work) return;
  uint64_t elapsed = kt_work - irq_quiet.dec_work;
  int32_t before = int32_t(kt_ctx.spr[k_spr_dec]);
  int32_t after = int32_t(kt_ctx.spr[k_spr_dec] - uint32_t(elapsed * uint64_t(ref_dec_rate())));
  kt_ctx.spr[k_spr_dec] = uint32_t(after);
  irq_quiet.dec_work = kt_work;
  if (before >= 0 && after < 0) *g_ref.dec_pending = 1;
}

void ref_dispatch_decrementer() {
  *g_ref.dec_pending = 0;
  if (!*g_ref.dec_dispatched) {
    *g_ref.dec_dispatched = 1;
    kt_log_write(
        "[dec] first dispatch: guest r1=%08X (counter lives at 001C10D0; frame spans r1-0x100 .. "
        "r1)\n",
        kt_ctx.r[1]);
  }
  uint32_t msr = kt_ctx.msr;
  kt_ctx.spr[k_spr_srr0] = k_end_of_interrupt;
  kt_ctx.spr[k_spr_srr1] = msr;
  *g_ref.in_dispatch = 1;
  kt_ctx.msr &= ~k_msr_ee;
  kt_isr_enter();
  (void)func_table_call(ref_vector(k_vector_decrementer));
  kt_isr_leave();
  *g_ref.in_dispatch = 0;
  kt_ctx.msr = msr;
}

void ref_end_field() {
  if (!(*g_ref.fev & k_fev_flip)) *g_ref.ping ^= 1;
  if (!(*g_ref.fev & k_fev_vblank)) ref_raise_vblank();
  (*g_ref.field)++;
  *g_ref.fev = 0;
  *g_ref.fstart = kt_work;
  kaltorrecomp_end_frame();
  kaltorrecomp_begin_frame();
}

void ref_line_events() {
  uint64_t h = (kt_work - *g_ref.fstart) * k_field_lines;
  if (h > k_line40_h && !(*g_ref.fev & k_fev_line40)) {
    *g_ref.pending |= k_irq_line40;
    *g_ref.fev |= k_fev_line40;
  }
  if (!(*g_ref.fev & k_fev_flip) && h / k_field_us >= ref_flip_line() + 40) {
    *g_ref.ping ^= 1;
    *g_ref.fev |= k_fev_flip;
  }
  if (!(*g_ref.fev & k_fev_vblank) && h > k_line423_h) {
    ref_raise_vblank();
    *g_ref.fev |= k_fev_vblank;
  }
}

int ref_dispatch() {
  if (*g_ref.in_dispatch) return 0;
  if (!(*g_ref.pending & *g_ref.enable) && !*g_ref.nmi) return 0;
  if (!(kt_ctx.msr & k_msr_ee)) return 0;
  uint32_t msr = kt_ctx.msr;
  kt_ctx.spr[k_spr_srr0] = k_end_of_interrupt;
  kt_ctx.spr[k_spr_srr1] = msr;
  *g_ref.nmi = 0;
  *g_ref.in_dispatch = 1;
  kt_ctx.msr &= ~k_msr_ee;
  uint32_t vec = ref_vector(k_vector_external);
  kt_isr_enter();
  int ended = func_table_call(vec);
  kt_isr_leave();
  *g_ref.in_dispatch = 0;
  kt_ctx.msr = msr;
  if (!ended) {
    kt_log_write("[kaltorrecomp] no handler lifted at %08X (external interrupt)\n", vec);
    return 0;
  }
  return 1;
}

void reference_tick() {
  if (*g_ref.in_dispatch) return;
  sound_tick(kt_work);
  ref_step_decrementer();
  if (*g_ref.dec_pending) {
    if (kt_ctx.msr & k_msr_ee) {
      ref_dispatch_decrementer();
      if (*g_ref.nmi && (kt_ctx.msr & k_msr_ee)) ref_dispatch();
    }
  } else if (*g_ref.nmi && (kt_ctx.msr & k_msr_ee)) {
    ref_dispatch();
  }
  if (kaltorrecomp_field_due()) ref_end_field();
  ref_line_events();
  if (*g_ref.pending & *g_ref.enable) ref_dispatch();
}

// ---- changes between two ticks -------------------------------------------------------

// What a tick leaves that the guest can see.
struct TickState {
  uint64_t work;
  uint32_t pending;
  int ping;
  uint64_t field;
  uint32_t dec;
  int served;
  bool operator==(const TickState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TickState& t) {
  return os << "{t " << t.work << " pending " << std::hex << t.pending << std::dec << " ping "
            << t.ping << " field " << t.field << " dec " << int32_t(t.dec) << " served " << t.served
            << "}";
}

int g_served;

// Interrupt routines that count what they serve and acknowledge it.
void count_external_abi() {
  g_served++;
  irq_ack(irq_pending() & irq_enable_read());
  kt_cret = kt_rfi();
}

void count_decrementer_abi() {
  g_served += 0x100;
  kt_cret = kt_rfi();
}

// Something the guest or the host changes between two ticks, at a guest time
// (and again at a second one, when given).
struct Change {
  const char* what;
  uint64_t at;
  void (*make)();
  uint64_t again = 0;
};

// Ticks through two fields in steps of 1 us (the change may move guest time
// itself) and notes what every tick leaves.
std::vector<TickState> tick_through(const Change& c, void (*tick)()) {
  kt_test::reset_board();
  g_ref = irq_regs_for_test();
  kt_test::add_routine(k_vector_external, count_external_abi);
  kt_test::add_routine(k_vector_decrementer, count_decrementer_abi);
  irq_set_tick_for_test(tick);
  g_served = 0;
  kt_ctx.msr = k_msr_ee | k_msr_me;
  irq_enable_write(k_irq_line40);
  if (c.make != kaltorrecomp_start_fields) kaltorrecomp_start_fields();
  std::vector<TickState> seen;
  for (uint64_t t = 1; t <= 2 * k_field_us + 100; t++) {
    kt_work++;
    if (t == c.at || t == c.again) c.make();
    irq_tick();
    seen.push_back(
        {kt_work, irq_pending(), irq_ping(), irq_field(), irq_dec_read(), g_served});
  }
  irq_set_tick_for_test(nullptr);
  return seen;
}

TEST(IrqDeterminism, ChangesBetweenTicksAreSeenAsByTheTickOfEveryStep) {
  const Change cases[] = {
      {"DEC written small: crosses zero at the next tick", 5000, [] { irq_dec_write(3); }},
      {"DEC written large: crosses zero 500 us later", 5000,
       [] { irq_dec_write(500 * k_tb_per_us); }},
      {"DEC written at zero", 5000, [] { irq_dec_write(0); }},
      {"flip line moved before now", 2000,
       [] { bus_write32(k_tilegen_regs_base + 4 * k_tilegen_flip_reg, 0x05000000); }},
      {"flip line moved later", 2000,
       [] { bus_write32(k_tilegen_regs_base + 4 * k_tilegen_flip_reg, 0x00000120); }},
      {"fields started late", 3000, kaltorrecomp_start_fields},
      {"an enabled bit raised", 7000, [] { irq_raise(k_irq_line40); }},
      {"a bit enabled that is pending", 7000, [] { irq_enable_write(k_irq_vblank); }},
      {"a direct request", 7000, irq_raise_direct},
      {"interrupts masked", 1000, [] { kt_ctx.msr &= ~k_msr_ee; }},
      {"interrupts unmasked while line 40 waits", 1000, [] { kt_ctx.msr ^= k_msr_ee; }, 9000},
      {"interrupts unmasked while the decrementer waits", 4000,
       [] {
         kt_ctx.msr ^= k_msr_ee;
         irq_dec_write(10 * k_tb_per_us);
       },
       4100},
      {"a long charge", 6000, [] { kt_work += 40000; }},
      {"guest time set back", 9000, [] { kt_work -= 8000; }},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TickState> reference = tick_through(c, reference_tick);
    std::vector<TickState> windowed = tick_through(c, nullptr);
    ASSERT_EQ(windowed.size(), reference.size());
    // The first tick that differs says more than the two whole runs.
    auto differ = std::mismatch(windowed.begin(), windowed.end(), reference.begin());
    if (differ.first != windowed.end()) {
      EXPECT_EQ(*differ.first, *differ.second);
    }
  }
}

// ---- boots of the synthetic program ----------------------------------------------------

constexpr uint64_t k_fields = 300;
constexpr size_t k_program_image_bytes = 0x200000;

// What a field end leaves: the guest time and hashes of guest RAM and of the
// processor's registers.
struct FieldEnd {
  uint64_t work;
  size_t ram;
  size_t ctx;
  bool operator==(const FieldEnd&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FieldEnd& e) {
  return os << "{" << e.work << ", " << std::hex << e.ram << ", " << e.ctx << std::dec << "}";
}

size_t hash_bytes(const void* p, size_t n) {
  return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n));
}

std::vector<FieldEnd> g_ends;
std::jmp_buf g_stop;

// Boots a zero-filled program image headless with the tick given (nullptr:
// the controller's own) and records every field end until the last one,
// where the frame hook leaves the run by unwinding the host stack, as the
// run loop's resume points do.
std::vector<FieldEnd> boot_and_record(void (*tick)()) {
  kt_test::reset_board();
  g_ref = irq_regs_for_test();
  irq_set_tick_for_test(tick);
  std::vector<uint8_t> image(k_program_image_bytes, 0);
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  cfg.roms[k_rom_program] = kt_rom_image{image.data(), image.size()};
  g_ends.clear();
  g_ends.reserve(k_fields);
  if (!kaltorrecomp_init(&cfg)) {
    ADD_FAILURE() << "the board did not come up";
    irq_set_tick_for_test(nullptr);
    return {};
  }
  kaltorrecomp_set_frame_hook([] {
    g_ends.push_back(
        {kt_work, hash_bytes(kt_ram_base, k_ram_size), hash_bytes(&kt_ctx, sizeof kt_ctx)});
    if (g_ends.size() == k_fields) std::longjmp(g_stop, 1);
  });
  if (setjmp(g_stop) == 0) {
    kaltorrecomp_run();
    ADD_FAILURE() << "the run ended after " << g_ends.size() << " fields";
  }
  kaltorrecomp_set_frame_hook(nullptr);
  irq_set_tick_for_test(nullptr);
  return g_ends;
}

TEST(IrqDeterminism, QuietWindowRunsTheGuestAsTheTickOfEveryStep) {
  std::vector<FieldEnd> first = boot_and_record(nullptr);
  std::vector<FieldEnd> second = boot_and_record(nullptr);
  std::vector<FieldEnd> reference = boot_and_record(reference_tick);
  ASSERT_EQ(reference.size(), k_fields);
  // Fields end at the first timing point past their length, so guest time
  // at the last one tells a run that stalled from one that ran.
  EXPECT_GE(reference.back().work, k_fields * k_field_us);
  EXPECT_EQ(first, reference);
  EXPECT_EQ(second, reference);
}

}  // namespace
