// Interrupt controller and field clock: pending and enable words, the
// decrementer stepped from guest time, the field's line events and the
// dispatch of interrupts to the guest's vectors.
#include "runtime/devices/irq.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"
#include "runtime/core/switches.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"

int32_t irq_ping_state;

namespace {

uint32_t g_pending;
uint32_t g_enable;
int32_t g_nmi;
int32_t g_in_dispatch;
uint64_t g_field;
int32_t g_dec_pending;
uint64_t g_fstart;
uint32_t g_fev;
int g_dec_dispatched;
void (*g_tick_for_test)();

// The rows of boards that keep time or hear the vertical blank, in table
// order, found at power-on: a board's row is fitted only while the board is
// down, so the whole tick calls them without looking.
struct timed_rows {
  int dues = 0;
  uint64_t (*due[k_device_count])();
  int ticks = 0;
  void (*tick[k_device_count])(uint64_t guest_us);
  int vblanks = 0;
  void (*vblank[k_device_count])();
};
timed_rows g_timed;

void find_timed_rows() {
  g_timed = {};
  for (const kt_device* d : kt_device_table) {
    if (d->due != nullptr) g_timed.due[g_timed.dues++] = d->due;
    if (d->tick != nullptr) g_timed.tick[g_timed.ticks++] = d->tick;
    if (d->vblank != nullptr) g_timed.vblank[g_timed.vblanks++] = d->vblank;
  }
}

// The first guest time from which a board's tick may have work.
uint64_t boards_due() {
  uint64_t due = UINT64_MAX;
  for (int i = 0; i < g_timed.dues; i++) due = std::min(due, g_timed.due[i]());
  return due;
}

// Events of the current field already raised.
constexpr uint32_t k_fev_line40 = 1;
constexpr uint32_t k_fev_flip = 2;
constexpr uint32_t k_fev_vblank = 4;

// Line thresholds in units of (elapsed us * lines): line n is reached once
// h exceeds n * field_us - 1.
constexpr uint64_t k_line40_h = 40 * k_field_us - 1;
constexpr uint64_t k_line423_h = 423 * k_field_us - 1;

// The first microsecond of a field at which h = us * lines exceeds a line
// threshold, and at which the line number h / field_us reaches a line.
constexpr uint64_t us_past(uint64_t h) { return h / k_field_lines + 1; }
constexpr uint64_t us_reaching(uint64_t line) {
  return (line * k_field_us + k_field_lines - 1) / k_field_lines;
}

constexpr uint32_t k_flip_default = 238;
constexpr uint32_t k_flip_max = 383;

constexpr uint32_t k_vector_external = 0x500;
constexpr uint32_t k_vector_decrementer = 0x900;

int32_t g_dec_rate = 16;
int g_dec_rate_read;

int32_t dec_rate() {
  if (!g_dec_rate_read) {
    g_dec_rate_read = 1;
    const char* v = kt_switch_value(kt_sw::KT_DEC_RATE);
    long rate = v ? std::strtol(v, nullptr, 0) : 0;
    g_dec_rate = rate > 0 && rate < 0x10000 ? int32_t(rate) : int32_t(k_tb_per_us);
  }
  return g_dec_rate;
}

uint32_t vector(uint32_t offset) {
  return kt_ctx.msr & k_msr_ip ? k_rom_vector_base + offset : offset;
}

// The flip line comes from tile-generator register 2 as the guest wrote it:
// its top byte when non-zero, else its low 16 bits; anything outside 1..383
// means 238.
uint32_t flip_line() {
  const uint32_t* regs = bus_tilegen_regs();
  uint32_t word = regs ? regs[k_tilegen_flip_reg] : 0;
  uint32_t line = word >> 24 ? word >> 24 : word & 0xFFFF;
  return line >= 1 && line <= k_flip_max ? line : k_flip_default;
}

void raise_vblank() {
  g_pending |= k_irq_vblank;
  for (int i = 0; i < g_timed.vblanks; i++) g_timed.vblank[i]();
}

// From the last tick on, so that guest time set back leaves DEC as it was
// until time passes the last tick again.
void step_decrementer() {
  irq_dec_fold();
  if (kt_work <= irq_quiet.dec_work) return;
  uint32_t before = kt_ctx.spr[k_spr_dec];
  uint32_t after = before - uint32_t((kt_work - irq_quiet.dec_work) * uint64_t(dec_rate()));
  kt_ctx.spr[k_spr_dec] = after;
  irq_quiet.dec_work = irq_quiet.tick_at = kt_work;
  if (int32_t(before) >= 0 && int32_t(after) < 0) g_dec_pending = 1;
}

// The first microsecond after dec_work at which DEC, running down from its
// value there, changes sign: a tick before it cannot see DEC cross from >= 0
// to < 0.
uint64_t dec_sign_change() {
  uint32_t dec = kt_ctx.spr[k_spr_dec];
  uint32_t to_go = int32_t(dec) >= 0 ? dec : dec - 0x80000000u;
  return irq_quiet.dec_work + to_go / irq_quiet.dec_rate + 1;
}

void dispatch_decrementer() {
  g_dec_pending = 0;
  if (!g_dec_dispatched) {
    g_dec_dispatched = 1;
    kt_log_write(
        "[dec] first dispatch: guest r1=%08X (counter lives at 001C10D0; frame spans r1-0x100 .. "
        "r1)\n",
        kt_ctx.r[1]);
  }
  uint32_t msr = kt_ctx.msr;
  kt_ctx.spr[k_spr_srr0] = k_end_of_interrupt;
  kt_ctx.spr[k_spr_srr1] = msr;
  g_in_dispatch = 1;
  irq_retime();
  kt_ctx.msr &= ~k_msr_ee;
  kt_isr_enter();
  // Whether the handler ran to its end changes nothing here: the machine
  // state is restored below either way, and the run loop reports a vector
  // without a routine itself.
  (void)func_table_call(vector(k_vector_decrementer));
  kt_isr_leave();
  g_in_dispatch = 0;
  kt_ctx.msr = msr;
}

void end_field() {
  if (!(g_fev & k_fev_flip)) irq_ping_state ^= 1;
  if (!(g_fev & k_fev_vblank)) raise_vblank();
  g_field++;
  g_fev = 0;
  g_fstart = kt_work;
  kt_field_handover();
}

void line_events() {
  uint64_t h = (kt_work - g_fstart) * k_field_lines;
  if (h > k_line40_h && !(g_fev & k_fev_line40)) {
    g_pending |= k_irq_line40;
    g_fev |= k_fev_line40;
  }
  if (!(g_fev & k_fev_flip) && h / k_field_us >= flip_line() + 40) {
    irq_ping_state ^= 1;
    g_fev |= k_fev_flip;
  }
  if (!(g_fev & k_fev_vblank) && h > k_line423_h) {
    raise_vblank();
    g_fev |= k_fev_vblank;
  }
}

// Works out the quiet window from the state the whole tick left: it starts
// at the field's start (and the last field end, when fields run), since
// line and field times count from there, and no earlier than the last
// decrementer step, and it ends at the first of the field's events not yet
// raised, the field end, the boards' next tick and the decrementer's
// change of sign. While an interrupt waits for MSR[EE] it is the waiting
// window.
void reopen_window() {
  irq_retime();
  if (g_tick_for_test || g_in_dispatch) return;
  irq_quiet.dec_rate = uint32_t(dec_rate());
  uint64_t from = std::max(g_fstart, irq_quiet.dec_work);
  uint64_t to = std::min(boards_due(), dec_sign_change());
  if (kaltorrecomp_running()) {
    uint64_t last = kaltorrecomp_last_field_us();
    from = std::max(from, last);
    to = std::min(to, last + k_field_us);
  }
  if (!(g_fev & k_fev_line40)) to = std::min(to, g_fstart + us_past(k_line40_h));
  if (!(g_fev & k_fev_flip)) to = std::min(to, g_fstart + us_reaching(flip_line() + 40));
  if (!(g_fev & k_fev_vblank)) to = std::min(to, g_fstart + us_past(k_line423_h));
  if (to <= from) return;
  irq_quiet.from = from;
  bool waits = g_dec_pending || g_nmi || (g_pending & g_enable);
  (waits ? irq_quiet.wait_span : irq_quiet.span) = to - from;
}

}  // namespace

void irq_init() {
  find_timed_rows();
  g_pending = 0;
  g_enable = 0;
  g_field = 0;
  g_in_dispatch = 0;
  g_nmi = 0;
  irq_quiet.dec_work = irq_quiet.tick_at = kt_work;
  g_dec_pending = 0;
  g_fstart = kt_work;
  g_fev = 0;
  irq_ping_state = 0;
  g_dec_dispatched = 0;
  g_dec_rate_read = 0;
  irq_retime();
}

void irq_raise(uint32_t bits) {
  g_pending |= bits;
  irq_retime();
}

void irq_ack(uint32_t bits) {
  g_pending &= ~bits;
  irq_retime();
}

void irq_raise_direct() {
  g_nmi = 1;
  irq_retime();
}

uint32_t irq_pending() { return g_pending; }

uint32_t irq_enable_read() { return g_enable; }

void irq_enable_write(uint32_t mask) {
  g_enable = mask;
  irq_retime();
}

uint64_t irq_field() { return g_field; }

uint32_t irq_status_read() {
  // Inside the quiet window the whole tick would change nothing but the
  // time DEC has run down to, which the inline tick notes.
  irq_tick();
  return g_pending;
}

int irq_dispatch() {
  if (g_in_dispatch) return 0;
  if (!(g_pending & g_enable) && !g_nmi) return 0;
  if (!(kt_ctx.msr & k_msr_ee)) return 0;
  uint32_t msr = kt_ctx.msr;
  kt_ctx.spr[k_spr_srr0] = k_end_of_interrupt;
  kt_ctx.spr[k_spr_srr1] = msr;
  g_nmi = 0;
  g_in_dispatch = 1;
  irq_retime();
  kt_ctx.msr &= ~k_msr_ee;
  uint32_t vec = vector(k_vector_external);
  kt_isr_enter();
  int ended = func_table_call(vec);
  kt_isr_leave();
  g_in_dispatch = 0;
  kt_ctx.msr = msr;
  if (!ended) {
    kt_log_write("[kaltorrecomp] no handler lifted at %08X (external interrupt)\n", vec);
    return 0;
  }
  return 1;
}

void irq_state(kt_state_stream* s) {
  kt_state_io(s, &g_pending, 4);
  kt_state_io(s, &g_enable, 4);
  kt_state_io(s, &g_field, 8);
  kt_state_io(s, &g_in_dispatch, 4);
  // DEC in kt_ctx goes with dec_work, folded up to the last tick before a
  // save; after a load both are the last tick's.
  irq_dec_fold();
  kt_state_io(s, &irq_quiet.dec_work, 8);
  irq_quiet.tick_at = irq_quiet.dec_work;
  kt_state_io(s, &g_dec_pending, 4);
  kt_state_io(s, &g_nmi, 4);
  kt_state_io(s, &g_fstart, 8);
  kt_state_io(s, &g_fev, 4);
  kt_state_io(s, &irq_ping_state, 4);
  irq_retime();
}

irq_regs irq_regs_for_test() {
  return {
      .pending = &g_pending,
      .enable = &g_enable,
      .nmi = &g_nmi,
      .in_dispatch = &g_in_dispatch,
      .field = &g_field,
      .dec_pending = &g_dec_pending,
      .fstart = &g_fstart,
      .fev = &g_fev,
      .ping = &irq_ping_state,
      .dec_dispatched = &g_dec_dispatched,
  };
}

void irq_set_tick_for_test(void (*tick)()) {
  irq_dec_fold();  // a test's tick steps DEC in kt_ctx from dec_work
  g_tick_for_test = tick;
  irq_retime();
}

namespace {

// The whole tick, which the PowerPC's record calls outside the quiet window.
void tick_full() {
  if (g_tick_for_test) {
    g_tick_for_test();
    return;
  }
  if (g_in_dispatch) return;
  for (int i = 0; i < g_timed.ticks; i++) g_timed.tick[i](kt_work);
  step_decrementer();
  // A decrementer interrupt held back by EE also holds back the direct
  // request until a tick finds EE set.
  if (g_dec_pending) {
    if (kt_ctx.msr & k_msr_ee) {
      dispatch_decrementer();
      if (g_nmi && (kt_ctx.msr & k_msr_ee)) irq_dispatch();
    }
  } else if (g_nmi && (kt_ctx.msr & k_msr_ee)) {
    irq_dispatch();
  }
  if (kaltorrecomp_field_due()) end_field();
  line_events();
  if (g_pending & g_enable) irq_dispatch();
  reopen_window();
}

int in_dispatch() { return g_in_dispatch; }

const bool g_irq_hooks_installed =
    (kt_irq_hooks_install({.tick_full = tick_full, .in_dispatch = in_dispatch}), true);

void irq_device_state(kt_state_stream* s, kt_state_part part) {
  if (part == kt_part_interrupts) irq_state(s);
}

}  // namespace

constinit const kt_device k_dev_irq = {
    .name = "interrupt controller",
    .state = irq_device_state,
    .reset = irq_init,
};
