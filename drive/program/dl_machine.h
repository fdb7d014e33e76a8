// The drive board's Z80 as the drive program's routines see it: the
// register record, the machine's time, its memories with the Z80's memory
// map, and the latches between the program and the outside.
//
// The program does not run on an interpreter. Each stretch of it is a
// native routine keyed by Z80 address (dl_rows.h), which performs the
// program's instructions on these records from the instruction at PC on
// and charges each one's T-states (dl_step.h). The records are host memory;
// their layouts are pinned because a state file holds them as they are.
#pragma once
#include <cstddef>
#include <cstdint>

#include "drive/board/drive_board.h"

// ---- registers and time ---------------------------------------------------------------

// The Z80's registers: the general ones in the order of the register codes
// 0-7 (code 6, the memory operand, has a spare slot), BC, DE and HL the byte
// pairs with the high register first. The program uses no alternate set
// and neither I nor R.
struct dl_regs {
  uint8_t B, C, D, E, H, L;
  uint8_t spare;  // register code 6
  uint8_t A;
  uint8_t F;
  uint8_t pad;
  uint16_t PC;  // address of the next instruction
  uint16_t SP;
  uint16_t IX, IY;
  uint8_t IFF1, IFF2;
  uint8_t IM;
  uint8_t pad2;
};
static_assert(sizeof(dl_regs) == 22);
static_assert(offsetof(dl_regs, A) == 7);
static_assert(offsetof(dl_regs, F) == 8);
static_assert(offsetof(dl_regs, PC) == 10);
static_assert(offsetof(dl_regs, SP) == 12);
static_assert(offsetof(dl_regs, IX) == 14);
static_assert(offsetof(dl_regs, IFF1) == 18);
static_assert(offsetof(dl_regs, IM) == 20);

// The flag bits of F.
constexpr uint8_t k_dl_flag_s = 0x80;
constexpr uint8_t k_dl_flag_z = 0x40;
constexpr uint8_t k_dl_flag_5 = 0x20;
constexpr uint8_t k_dl_flag_h = 0x10;
constexpr uint8_t k_dl_flag_3 = 0x08;
constexpr uint8_t k_dl_flag_pv = 0x04;
constexpr uint8_t k_dl_flag_n = 0x02;
constexpr uint8_t k_dl_flag_c = 0x01;

// The routines' context: the registers, the T-states since reset (8,000,000
// a second, cumulative over fields), the limit up to which the routine being
// run may go on, and the fault that stopped the board.
struct dl_context {
  dl_regs Z;
  uint8_t pad[2];
  int64_t cy;
  int64_t dl_lim;
  int32_t fault;  // nonzero once the program reached an address with no routine
  int32_t pad2;
};
static_assert(sizeof(dl_context) == 48);
static_assert(offsetof(dl_context, cy) == 24);
static_assert(offsetof(dl_context, dl_lim) == 32);
static_assert(offsetof(dl_context, fault) == 40);

extern dl_context dl_ctx;

// ---- memories and the memory map -------------------------------------------------------

constexpr uint32_t k_dl_rom_size = 65536;
constexpr uint32_t k_dl_ram_size = 8192;
// The ROM answers below this address, the RAM from k_dl_ram_base on, and
// the hole between reads 0xFF.
constexpr uint16_t k_dl_rom_end = 0x9000;
constexpr uint16_t k_dl_ram_base = 0xE000;
constexpr uint8_t k_dl_open_bus = 0xFF;

struct dl_memory {
  uint8_t ram[k_dl_ram_size];  // 0xE000-0xFFFF
  uint8_t rom[k_dl_rom_size];  // the image, read for its data; all 0xFF without one
};
extern dl_memory dl_mem;

// 0x04 for a byte with an even number of set bits, else 0: the P/V flag of
// logical results and of input.
extern uint8_t g_par[256];

inline uint8_t dl_rd8(uint16_t address) {
  if (address < k_dl_rom_end) return dl_mem.rom[address];
  if (address >= k_dl_ram_base) return dl_mem.ram[address - k_dl_ram_base];
  return k_dl_open_bus;
}

// A write below the RAM is lost.
inline void dl_wr8(uint16_t address, uint8_t value) {
  if (address >= k_dl_ram_base) dl_mem.ram[address - k_dl_ram_base] = value;
}

// Low byte first; the high byte's address wraps from 0xFFFF to 0x0000.
inline uint16_t dl_rd16(uint16_t address) {
  return uint16_t(dl_rd8(address) | dl_rd8(uint16_t(address + 1)) << 8);
}
inline void dl_wr16(uint16_t address, uint16_t value) {
  dl_wr8(address, uint8_t(value));
  dl_wr8(uint16_t(address + 1), uint8_t(value >> 8));
}

// The stack, by the same map: a push below the RAM is lost, a pop from the
// hole reads 0xFF.
inline void dl_push(uint16_t value) {
  dl_ctx.Z.SP = uint16_t(dl_ctx.Z.SP - 2);
  dl_wr16(dl_ctx.Z.SP, value);
}
inline uint16_t dl_pop() {
  uint16_t value = dl_rd16(dl_ctx.Z.SP);
  dl_ctx.Z.SP = uint16_t(dl_ctx.Z.SP + 2);
  return value;
}

// ---- the latches -----------------------------------------------------------------------

// What lies between the program and the outside: DIP switches, the game's
// command and the board's status, the steering's serial converter, the
// motor side's select latch, the timer's two channels, and the field's
// output record.
struct drive_io {
  uint8_t dip1, dip2;  // set at reset
  uint8_t command;     // the last byte the game wrote
  uint8_t status;      // the last byte the program wrote to port 0x29
  uint8_t steer;       // this field's steering byte (0x80 at reset)
  uint8_t adc_channel;  // port (0x24-0x27) of the conversion in progress
  uint8_t adc_bits;     // bits of that conversion still to be read
  uint8_t select_latch;  // the last byte written to port 0x2E
  uint8_t time_constant[2];
  uint8_t timer_control[2];
  uint8_t constant_pending[2];  // the channel's next write is its time constant
  uint8_t timer_armed;          // the NMI timer runs
  uint8_t pad;
  double next_nmi;    // the cy at which the next NMI is due
  double timer_base;  // the cy of the last time-constant write to channel 0
  double out_stamp;   // the cy at the start of the last OUT; cy at each field's end
  uint64_t fields;    // fields run since reset
  drive_board_out out;
};
static_assert(sizeof(drive_io) == 248);
static_assert(offsetof(drive_io, command) == 2);
static_assert(offsetof(drive_io, time_constant) == 8);
static_assert(offsetof(drive_io, timer_armed) == 14);
static_assert(offsetof(drive_io, next_nmi) == 16);
static_assert(offsetof(drive_io, out_stamp) == 32);
static_assert(offsetof(drive_io, fields) == 40);
static_assert(offsetof(drive_io, out) == 48);

extern drive_io dl_io;

// The ports, as IN and OUT reach them (drive_native.cpp).
uint8_t dio_in(uint8_t port);
void dio_out(uint8_t port, uint8_t byte);
