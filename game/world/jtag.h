// The R3D board's JTAG chain, driven bit by bit through the system-control
// port: TAP clocking, instruction and data shifts, the record of the
// instruction the chain holds, chain identification, the chips' ID check,
// their mode words and the boundary-scan check and test.
//
// Scans are guest word arrays, bit i in bit (i & 31) of word i / 32. A data
// shift skips the bypass bits between the chosen chip and TDO, then reads
// the chip's bits into out while it shifts in, bit by bit, either the in
// bit (mask bit set) or the bit just read (mask bit clear), so a scan with
// the read mask leaves every register as it was.
//
// Native routines are named jtag_tap_* (clock, shift_ir, shift_dr, scan,
// scan_verify, chain_reset, forget_insn, settle) and by their purpose for
// the rest; the table's names are the registered stems.
//
// The routines with plain timing charge nothing and have no timing points.
// The timed copies the bring-up uses (jtag_timing::timed) charge per port
// access and per bit, with a timing point around every port access and a
// back-edge count and safe-point check in each bit loop.
//
// Main (guest) thread only.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"

enum class jtag_timing { plain, timed };

// An instruction as the chain's instruction register takes it: bits 0-31,
// 32-63 and 64-95, its length and its offset from TDO.
struct jtag_insn {
  uint32_t lo, mid, hi;
  uint32_t length;
};

// The port the routines drive; tests put a model of the chain here (null
// puts the system-control port back).
struct world_jtag_port {
  void (*write)(uint8_t byte);
  int (*read_tdo)();
};
void world_jtag_set_port(const world_jtag_port* port);

// ---- TAP ----------------------------------------------------------------------------------

// One TCK clock; returns the TDO read while TCK was low.
int jtag_tap_clock(int tdi, int tms, jtag_timing t = jtag_timing::plain);
// Six clocks with TMS 1, then one with TMS 0: Run-Test/Idle.
void jtag_tap_reset(jtag_timing t = jtag_timing::plain);
// From Run-Test/Idle, loads the instruction into the chip at the offset
// (all others get ones) and ends in Select-DR-Scan.
void jtag_tap_shift_ir(const jtag_insn& insn, uint32_t offset, jtag_timing t = jtag_timing::plain);
// One data scan of total bits, skipping skip bypass bits; sp is the guest
// stack pointer at the shift's entry (the last TDO is kept at sp - 40).
void jtag_tap_shift_dr(uint32_t out, uint32_t in, uint32_t mask, uint32_t total, int from_select,
                       uint32_t skip, uint32_t sp, jtag_timing t = jtag_timing::plain);
// Instruction (unless already loaded) and data scan for the chip record.
void jtag_tap_scan(uint32_t out, uint32_t in, uint32_t mask, uint32_t total, const jtag_insn& insn,
                   uint32_t chip_record, uint32_t sp, jtag_timing t = jtag_timing::plain);
// The scan, then 1 when out differs from expected in its first total -
// bypass bits.
int jtag_tap_scan_verify(uint32_t out, uint32_t in, uint32_t mask, uint32_t total,
                         const jtag_insn& insn, uint32_t chip_record, uint32_t expected, uint32_t sp);
void jtag_tap_chain_reset(uint32_t sp);
void jtag_tap_forget_insn();
void jtag_tap_settle();
// Whether the loaded-instruction record holds this instruction at offset.
bool jtag_insn_is_loaded(const jtag_insn& insn, uint32_t offset);

// The bring-up's timed scan: instruction 8 (length 5), the write-all mask.
void jtag_timed_scan(uint32_t out, uint32_t in, uint32_t total, uint32_t chip_record, uint32_t sp);

// ---- chain ------------------------------------------------------------------------------

// Places a chip table's records: positions from position, offsets from
// offset, each entry adding its instruction length.
struct jtag_chip_entry {
  uint32_t record;
  uint32_t ir_length;
};
void jtag_place_chips(const jtag_chip_entry* table, int count, uint32_t position, uint32_t offset);
// Whether the 28 low bits of the 32 from bit position of a fresh ID read of
// total bits are the board's marker code.
bool jtag_chain_has_id(uint32_t buffer, uint32_t total, uint32_t position, uint32_t sp);
void gfx_jtag_identify_chain(uint32_t sp);
// Answers the last code checked.
uint32_t gfx_jtag_check_chip_ids(uint32_t sp);
// Access 'r' reads, 'w' writes and verifies, anything else writes; returns
// the first word shifted out.
uint32_t jtag_asic_modeword(uint32_t access, uint32_t value, uint32_t chip_record, uint32_t sp);
void jtag_boundary_scan_check(uint32_t out, uint32_t in, uint32_t mask, uint32_t total,
                              const jtag_insn& insn, uint32_t chip_record, uint32_t expected,
                              uint32_t care, uint32_t sp);
void gfx_boundary_scan_test(uint32_t sp);

// Error records past this many would run from the list at 0xA0000 into the
// culling copy; further mismatches are dropped, with one log line a
// boundary-scan test run.
constexpr uint32_t k_jtag_error_cap = 21846;
