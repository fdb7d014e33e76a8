// The run loop: from a guest address to native code.
//
// It finds the routine registered at pc, runs it, takes the address the
// routine says execution continues at (kt_cret) and repeats until it reaches
// the address its caller asked it to stop at. Between two routines it is a
// timing point, so interrupts and field ends happen there.
//
// The outermost run keeps a setjmp re-entry point: when a nested run reaches
// a resume point the host stack is unwound to it with longjmp. Routines must
// therefore keep no RAII objects or standard containers on their stack
// across a call by guest address: the unwinding skips their frames.
#pragma once
#include <cstdint>

// Special guest addresses, never real code.
constexpr uint32_t k_end_of_interrupt = 0xFFFFFFF0;  // SRR0 at dispatch
constexpr uint32_t k_host_return = 0xFFFFFFE0;       // lr of a call from native code
constexpr uint32_t k_not_run = 0xFFFFFFE8;           // entry exists, routine not to run
constexpr uint32_t k_run_stopped = 0xFFFFFFF4;       // reached an address with no routine
constexpr uint32_t k_no_stack_limit = 0xFFFFFFFF;

// A call by guest address returns when r1 + this reaches the caller's r1.
constexpr uint32_t k_stack_slack = 128;

extern uint32_t kt_cret;          // where execution continues after this routine
extern int32_t kt_decomp_depth;   // registered routines running, nested
extern int32_t kt_via_call;       // a translated block's call flag

// Runs the registered routine at address once; returns its continuation.
uint32_t kt_hook(uint32_t address);

// Both answer where the run stopped: the stop address, the end-of-interrupt
// address or the stop answer.
[[nodiscard]] uint32_t kt_run(uint32_t pc, int via_call, uint32_t stop, uint32_t stack_limit);
[[nodiscard]] uint32_t kt_run_until_return(uint32_t pc, uint32_t stop, uint32_t stack_limit);
// Runs pc until it ends at the end-of-interrupt address; 1 when it did.
[[nodiscard]] int func_table_call(uint32_t pc);
// Calls the guest routine at pc from native code, arguments already in kt_ctx.
void kt_call(uint32_t pc);
// kt_call's run: lr = the host-return address, through the run loop until a
// routine returns there (via_call 1: pc is entered as a call by address);
// another end is logged. kt_call's diagnostic path uses it too.
void kt_call_run(uint32_t pc, int via_call);
// Logs a call from native code at pc whose run ended at end instead of its
// return: the first 16 in full, the rest only counted (runtime/core/log.h).
void kt_call_ended_at(uint32_t pc, uint32_t end);

int kt_run_depth_get();
void kt_run_depth_set(int depth);

void kt_set_code_alias(uint32_t base, uint32_t length);

uint32_t kt_rfi();
uint32_t kt_syscall(uint32_t pc);
uint32_t kt_no_code(uint32_t pc);

// 1 while a diagnostic tool (probing, measuring) runs guest code.
int kt_decomp_tooling();

// Translated code blocks and the address hash table. Nothing in this program
// adds to them, but the run loop consults the block table before the
// registry, as a build with translated blocks would.
using kt_block_fn = uint32_t (*)(uint32_t pc);
void func_table_init();
void kt_block_add(uint32_t start, uint32_t end, kt_block_fn fn, int is_call);
kt_block_fn kt_block_find(uint32_t pc, int* is_call);
void kt_func_table_add(uint32_t address, kt_block_fn fn);
kt_block_fn kt_func_table_find(uint32_t address);

// Tests and start-up only: the run's state, the tables and the counts of
// the lines it holds back.
void kt_run_reset();
