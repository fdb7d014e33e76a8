// Guest CPU context and guest time.
//
// The one register context that every native routine reads and writes, and
// the guest clock that advances only by what routines charge. The context's
// bytes go raw into save states, so its layout is a file format.
#pragma once
#include <cstddef>
#include <cstdint>

struct kt_state_stream;

struct kt_ctx_t {
  uint32_t r[32];      // r1 is the guest stack pointer, r3 first argument/result
  double f[32];
  uint32_t lr;
  uint32_t ctr;
  uint32_t xer;        // bit 31 is SO
  uint32_t cr;         // field 0 in bits 31..28
  uint32_t msr;
  uint32_t fpscr;
  uint32_t sr[16];
  uint32_t spr[1024];  // indexed by SPR number
  uint32_t spare[2];
};
static_assert(sizeof(kt_ctx_t) == 4576, "kt_ctx is a save-state format");
static_assert(offsetof(kt_ctx_t, f) == 128);
static_assert(offsetof(kt_ctx_t, lr) == 384);
static_assert(offsetof(kt_ctx_t, ctr) == 388);
static_assert(offsetof(kt_ctx_t, xer) == 392);
static_assert(offsetof(kt_ctx_t, cr) == 396);
static_assert(offsetof(kt_ctx_t, msr) == 400);
static_assert(offsetof(kt_ctx_t, fpscr) == 404);
static_assert(offsetof(kt_ctx_t, sr) == 408);
static_assert(offsetof(kt_ctx_t, spr) == 472);
static_assert(offsetof(kt_ctx_t, spare) == 4568);

extern kt_ctx_t kt_ctx;

// ---- condition register ---------------------------------------------------------
//
// Field n holds bits 31 - 4n down to 28 - 4n: LT, GT, EQ and SO.
constexpr uint32_t k_cr_lt = 0x8;
constexpr uint32_t k_cr_gt = 0x4;
constexpr uint32_t k_cr_eq = 0x2;
constexpr uint32_t k_cr_so = 0x1;

constexpr int kt_crf_shift(int field) { return 28 - 4 * field; }

// The four bits of condition-register field n.
inline uint32_t kt_crf(int field) { return kt_ctx.cr >> kt_crf_shift(field) & 0xFu; }

// Sets field n to the four bits given, the rest of CR kept.
inline void kt_set_crf_bits(int field, uint32_t bits) {
  int shift = kt_crf_shift(field);
  kt_ctx.cr = (kt_ctx.cr & ~(0xFu << shift)) | (bits & 0xFu) << shift;
}

// Field n as a signed comparison with zero leaves it: LT, GT or EQ, with SO
// copied from XER.
inline void kt_set_crf(int field, int32_t value) {
  uint32_t bits = value < 0 ? k_cr_lt : value > 0 ? k_cr_gt : k_cr_eq;
  kt_set_crf_bits(field, bits | kt_ctx.xer >> 31);
}

// Field n as a comparison of a with b leaves it: signed (cmpw) or unsigned
// (cmplw), with SO copied from XER.
inline void kt_set_crf_cmp(int field, int32_t a, int32_t b) {
  uint32_t bits = a < b ? k_cr_lt : a > b ? k_cr_gt : k_cr_eq;
  kt_set_crf_bits(field, bits | kt_ctx.xer >> 31);
}
inline void kt_set_crf_cmpl(int field, uint32_t a, uint32_t b) {
  uint32_t bits = a < b ? k_cr_lt : a > b ? k_cr_gt : k_cr_eq;
  kt_set_crf_bits(field, bits | kt_ctx.xer >> 31);
}

// Field 0 as a recording instruction leaves it.
inline void kt_set_cr0(int32_t value) { kt_set_crf(0, value); }

// Machine-state bits.
constexpr uint32_t k_msr_tgpr = 0x20000;  // the 603's shadow registers for the TLB reload
constexpr uint32_t k_msr_ee = 0x8000;     // external interrupts enabled
constexpr uint32_t k_msr_fp = 0x2000;     // floating point available
constexpr uint32_t k_msr_me = 0x1000;     // machine checks enabled
constexpr uint32_t k_msr_ip = 0x0040;     // vectors in ROM at 0xFFF00000
constexpr uint32_t k_msr_ir = 0x0020;     // instruction relocation
constexpr uint32_t k_msr_dr = 0x0010;     // data relocation
constexpr uint32_t k_msr_ri = 0x0002;     // recoverable interrupt
constexpr uint32_t k_msr_reset = k_msr_me | k_msr_ip;
constexpr uint32_t k_msr_relocate = k_msr_ir | k_msr_dr;

// Special-register numbers.
constexpr int k_spr_dsisr = 18;
constexpr int k_spr_dar = 19;
// DEC runs down lazily, so kt_ctx holds it only as of the interrupt
// controller's last decrementer step: the guest reads and writes it through
// irq_dec_read and irq_dec_write (runtime/ppc/tick.h).
constexpr int k_spr_dec = 22;
constexpr int k_spr_sdr1 = 25;
constexpr int k_spr_srr0 = 26;
constexpr int k_spr_srr1 = 27;
constexpr int k_spr_tbl_read = 268;
constexpr int k_spr_tbu_read = 269;
constexpr int k_spr_sprg0 = 272;
constexpr int k_spr_tbl_write = 284;
constexpr int k_spr_tbu_write = 285;
constexpr int k_spr_pvr = 287;
constexpr int k_spr_ibat0u = 528;  // IBAT0U..IBAT3L are 528..535
constexpr int k_spr_dbat0u = 536;  // DBAT0U..DBAT3L are 536..543
constexpr int k_spr_dmiss = 976;
constexpr int k_spr_rpa = 982;
constexpr int k_spr_hid0 = 1008;

// HID0 bits: the caches' enables and flash invalidates.
constexpr uint32_t k_hid0_ice = 0x8000;
constexpr uint32_t k_hid0_dce = 0x4000;
constexpr uint32_t k_hid0_icfi = 0x0800;
constexpr uint32_t k_hid0_dcfi = 0x0400;

// XER bits.
constexpr uint32_t k_xer_so = 0x80000000;  // summary overflow
constexpr uint32_t k_xer_ca = 0x20000000;  // carry

// The guest's nominal rate, used for instruction counts whatever the
// configured rate is.
constexpr uint32_t k_insns_per_us = 100;
// Time base and decrementer ticks per guest microsecond.
constexpr uint64_t k_tb_per_us = 16;
// Every this many loop back-edges a routine reaches a timing point.
constexpr uint32_t k_loop_tick_every = 1024;

extern uint32_t kt_cyc;         // instructions charged since the last fold
extern uint32_t kt_cyc_per_us;  // instructions per guest microsecond
extern uint64_t kt_work;        // guest microseconds since power-on
extern uint32_t kt_loop_n;      // loop back-edges counted by routines

void ppc_reset();

// Reads the rate switch on first use; kept out of line so the fold itself
// stays a compare and a subtraction.
void kt_cyc_rate_init();
// kt_cyc_per_us once the rate switch is read, 0 before: the one compare of
// a settle that folds nothing also sends the first settle to read it.
extern uint32_t kt_cyc_fold_at;

// Folds whole microseconds out of kt_cyc into kt_work. Between two timing
// points a routine usually charges less than two microseconds, so the fold
// of one microsecond is a subtraction and only a longer charge divides.
// Past the first compare with the rate read, kt_cyc holds at least the
// rate (kt_cyc_fold_at).
inline void kt_cyc_settle() {
  uint32_t per_us = kt_cyc_fold_at;
  if (kt_cyc < per_us) return;
  if (per_us == 0) [[unlikely]] {
    kt_cyc_rate_init();
    per_us = kt_cyc_per_us;
    if (kt_cyc < per_us) return;
  }
  uint32_t rest = kt_cyc - per_us;
  if (rest < per_us) {
    kt_work += 1;
    kt_cyc = rest;
  } else {
    kt_work += kt_cyc / per_us;
    kt_cyc %= per_us;
  }
}

// The 1,024th-back-edge tick: folds (or advances 64 us when nothing was
// charged, so an empty wait loop still reaches the field that ends it) and
// runs the interrupt controller's tick.
void kt_loop_tick();

// A loop back-edge inside a routine.
inline void kt_loop_edge() {
  if (++kt_loop_n % k_loop_tick_every == 0) kt_loop_tick();
}

// count passes of a loop that charges per_pass instructions each and counts
// one back-edge each, ticking at every 1,024th back-edge. The passes between
// two ticks change no guest time, so they are charged in one addition.
void kt_loop_passes(uint32_t per_pass, uint64_t count);

// Instructions run so far, always at the nominal 100 a microsecond.
inline uint64_t kt_guest_insns() { return kt_work * k_insns_per_us + kt_cyc; }

uint32_t kt_timebase(int spr);
uint64_t kt_timebase_set(int spr, uint32_t value);  // returns the old base

// How a time-base wait lets guest time pass between its reads.
enum class kt_wait_step {
  // The reads up to the next tick are charged at once: the time base moves
  // a tick's worth at a time (about 30 guest microseconds at 3 a pass).
  to_tick,
  // Every pass folds its charge into guest microseconds, so the time base
  // moves by the instructions charged: for waits of a few ticks.
  each_pass,
};

// A guest loop that reads the time base (TBL) until done(tb), charging
// per_pass instructions and a back-edge a read; returns the last reading.
// Between two timing points guest time stands still, so a plain spin would
// never see the time base move: each pass either runs on to the next tick
// or folds its own charge.
template <class Done>
uint32_t read_timebase_until(uint32_t per_pass, Done done,
                             kt_wait_step step = kt_wait_step::to_tick) {
  for (;;) {
    uint32_t tb = kt_timebase(k_spr_tbl_read);
    if (done(tb)) return tb;
    if (step == kt_wait_step::each_pass) {
      kt_cyc += per_pass;
      kt_loop_edge();
      kt_cyc_settle();
    } else {
      uint32_t to_tick = k_loop_tick_every - kt_loop_n % k_loop_tick_every;
      kt_loop_passes(per_pass, to_tick);
    }
  }
}

void kt_unimplemented(uint32_t pc, uint32_t word, const char* name);

void ppc_state(kt_state_stream* s);

// Tests and start-up only: guest time, the time base and the report list
// back to power-on.
void kt_time_reset();
