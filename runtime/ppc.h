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

// Machine-state bits.
constexpr uint32_t k_msr_ee = 0x8000;  // external interrupts enabled
constexpr uint32_t k_msr_me = 0x1000;
constexpr uint32_t k_msr_ip = 0x0040;  // vectors in ROM at 0xFFF00000
constexpr uint32_t k_msr_reset = k_msr_me | k_msr_ip;

// Special-register numbers.
constexpr int k_spr_dec = 22;
constexpr int k_spr_srr0 = 26;
constexpr int k_spr_srr1 = 27;
constexpr int k_spr_tbl_read = 268;
constexpr int k_spr_tbu_read = 269;
constexpr int k_spr_tbl_write = 284;
constexpr int k_spr_tbu_write = 285;
constexpr int k_spr_hid0 = 1008;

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
// stays a compare and a division.
void kt_cyc_rate_init();
extern int kt_cyc_rate_ready;

// Folds whole microseconds out of kt_cyc into kt_work.
inline void kt_cyc_settle() {
  if (!kt_cyc_rate_ready) kt_cyc_rate_init();
  if (kt_cyc >= kt_cyc_per_us) {
    kt_work += kt_cyc / kt_cyc_per_us;
    kt_cyc %= kt_cyc_per_us;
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

void kt_unimplemented(uint32_t pc, uint32_t word, const char* name);

void ppc_state(kt_state_stream* s);

// Tests and start-up only: guest time, the time base and the report list
// back to power-on.
void kt_time_reset();
