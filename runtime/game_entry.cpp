// The game program's entry and its two endless loops, as native routines at
// their guest addresses. Every call they make to another guest routine goes
// through guest_bl, with the return address the guest's own code uses.
#include "runtime/game_entry.h"

#include <initializer_list>

#include "runtime/bus.h"
#include "runtime/dcall.h"
#include "runtime/func_table.h"
#include "runtime/guest_mem.h"
#include "runtime/irq.h"
#include "runtime/kaltorrecomp.h"
#include "runtime/log.h"
#include "runtime/routine.h"
#include "runtime/savestate.h"

namespace {

// What rom_reset leaves for its adapter in r4 and r5.
uint32_t rom_left[2];

// Each row is two words, a target address and a value. rom_reset takes address 0 as the end of the
// table and address 1 as a wait of k_delay_ticks, whose value word it never reads.
constexpr uint32_t k_setup_table = 0xFFF00208;
constexpr uint32_t k_rom_program_copy = 0xFFF10000;
// Equal to k_ram_clear_from, so the cleared range starts exactly where the copied program ends;
// moving one without the other leaves a gap or an overlap.
constexpr uint32_t k_program_bytes = 0xA0000;
constexpr uint32_t k_ram_clear_from = 0xA0000;
constexpr uint32_t k_ram_clear_to = 0x200000;
constexpr uint32_t k_program_reset = 0x100;
constexpr uint32_t k_delay_ticks = 1650;
constexpr uint32_t k_boot_wait_bit = 0x01000000;
constexpr uint32_t k_halt_blink_bit = 0x400000;

constexpr uint32_t k_frame_counter = 0x100000;
constexpr uint32_t k_irq_mask = 0x100008;
constexpr uint32_t k_pass_word = 0x10000C;
constexpr uint32_t k_word_100010 = 0x100010;
constexpr uint32_t k_test_word = 0x100048;
constexpr uint32_t k_word_100058 = 0x100058;
constexpr uint32_t k_status_bits = 0x10005C;
constexpr uint32_t k_crom_bank_byte = 0x10005D;
constexpr uint32_t k_word_100064 = 0x100064;
constexpr uint32_t k_link_setting = 0x10011E;
constexpr uint32_t k_test_page = 0x104006;
constexpr uint32_t k_test_request = 0x104007;
constexpr uint32_t k_word_104030 = 0x104030;
constexpr uint32_t k_test_cursor = 0x1069E0;
constexpr uint32_t k_word_106A24 = 0x106A24;
constexpr uint32_t k_link_byte = 0x10F000;
constexpr uint32_t k_test_pages = 0x89DE8;
constexpr uint32_t k_output_1c = 0xF010001C;
constexpr uint32_t k_output_3c = 0xF010003C;
constexpr uint32_t k_bank_register = 0xF0100008;

constexpr uint32_t k_comm_program_loaded = 0x40;

// The fixed call sequences; each entry's return address is 4 past the
// previous one's.
constexpr uint32_t k_steps[] = {0x16BC, 0x1930, 0x18E8, 0x18D4, 0x1FB8, 0x1678, 0x15F8,
                                0x1620, 0x1698, 0x88FC, 0x1688, 0x1A60, 0xAC20, 0xAFCC};
// Return address of the first entry only; the fourteenth and last returns to 0x1554 + 4 * 13 =
// 0x1588. Adding, removing or reordering entries shifts the return addresses that follow.
constexpr uint32_t k_steps_ret = 0x1554;
constexpr uint32_t k_setup[] = {0x18114, 0x1AF0,  0x30A8,  0x13BAC, 0x2800, 0xB1C8, 0x26A8,
                                0x13C1C, 0x3CC38, 0x211C,  0x20E8,  0x17ECC, 0x8D80, 0x341C,
                                0x36D4,  0x31B40, 0x3624,  0x31ABC, 0x51618};
constexpr uint32_t k_setup_ret = 0x13A8C;
constexpr uint32_t k_link_up[] = {0x306D4, 0x4BF80, 0x4C09C, 0x30704};
constexpr uint32_t k_link_up_ret = 0x13B58;
constexpr uint32_t k_frame[] = {0x317D0, 0x6340, 0x13C80, 0x13CCC, 0x3CC3C, 0x6418, 0x30704};
constexpr uint32_t k_frame_ret = 0x13B7C;
constexpr uint32_t k_tilemap_pages[] = {0xF1108000, 0xF110A000, 0xF110C000, 0xF110E000};
constexpr uint32_t k_restart_quiet[] = {0x306D4, 0x3624, 0x1B28};
constexpr uint32_t k_restart_quiet_ret = 0x15D0;
constexpr uint32_t k_test_pass[] = {0x502CC, 0x20E8, 0x30704};
constexpr uint32_t k_test_pass_ret = 0x4F3C8;

// Calls a table of routines, [1] before each but the first (or before every
// one when the first is charged too).
template <size_t N>
void call_table(const uint32_t (&table)[N], uint32_t first_ret, bool charge_first = false) {
  for (size_t i = 0; i < N; i++) {
    if (i || charge_first) kt_cyc += 1;
    guest_bl(table[i], first_ret + uint32_t(4 * i));
  }
}

uint32_t timebase() { return kt_timebase(k_spr_tbl_read); }

// Reads the time base, [3] and a back-edge a read, until done(tb). Between
// two ticks guest time stands still, so the reads before a tick are charged
// at once.
template <class Done>
uint32_t read_timebase_until(Done done) {
  for (;;) {
    uint32_t tb = timebase();
    if (done(tb)) return tb;
    // The result is never 0: on an exact multiple it is a whole period, so each round moves time
    // forward. With a tick every 8 passes and kt_loop_n at 13, for example, 8 - 5 = 3 passes are
    // charged.
    uint32_t to_tick = k_loop_tick_every - kt_loop_n % k_loop_tick_every;
    kt_loop_passes(3, to_tick);
  }
}

// Prepares the test mode's first page and cursor but does not jump there; the caller must return
// k_test_mode_loop afterwards.
void enter_test_mode() {
  kaltorrecomp_game_frame_reset();
  kt_cyc += 5;
  kt_ctx.r[3] = 0x7FFF;
  kt_w8(k_test_page, 0);
  kt_w32(k_test_cursor, 0x00007FFF);
}

}  // namespace

// Runs one guest call to its end on the current guest stack, so r[1] must be valid beforehand. The
// call has to come back to exactly ret; any other end address is logged and stops the program with
// code 3. The log shows ret - 4 because PowerPC instructions are four bytes long, which makes that
// the address of the branch itself.
void guest_call_or_stop(uint32_t target, uint32_t ret, const char* tag) {
  kt_ctx.lr = ret;
  uint32_t end = kt_run(target, 1, ret, kt_ctx.r[1]);
  if (end != ret) {
    kt_log_write("%s call to %08X from %08X ended at %08X: stopping\n", tag, target, ret - 4, end);
    kaltorrecomp_quit(3);
  }
  kt_cyc_settle();
  irq_tick();
}

void guest_bl(uint32_t target, uint32_t ret) { guest_call_or_stop(target, ret, "[boot]"); }

// ---- boot ROM ----------------------------------------------------------------

uint32_t rom_reset() {
  kt_cyc += 19;
  kt_w16(0xF8FFF004, 0x4601);
  kt_w8(0xF8FFF070, 0);
  kt_w8(0xF8FFF0A0, 1);
  kt_w8(0xF8FFF0BA, 0x27);
  kt_w8(0xF8FFF0BB, 0);
  kt_w8(0xF8FFF0C0, 0xD2);
  kt_w8(0xF8FFF0C4, 0);

  // Cleared first so that a table that is empty from the start still leaves r4 and r5 at 0.
  rom_left[0] = 0;
  rom_left[1] = 0;
  // The table ends at address 0, or at the top of the address space.
  for (uint64_t at = k_setup_table; at + 8 <= 0x100000000ull; at += 8) {
    // The 64-bit index can reach 0x100000000 without wrapping to 0, so a table with no end row
    // still stops after the row at 0xFFFFFFF8.
    kt_cyc += 3;
    uint32_t address = bus_read32(uint32_t(at));
    if (address == 0) break;
    if (address == 1) {
      kt_cyc += 6;
      uint32_t start = timebase();
      // The signed difference keeps the wait right when the time base wraps: from a start of
      // 0xFFFFFF00 it ends at 0x00000572, which is 1650 ticks later.
      uint32_t last = read_timebase_until(
          [start](uint32_t tb) { return int32_t(tb - start) >= int32_t(k_delay_ticks); });
      kt_cyc += 1;
      rom_left[1] = last;
    } else {
      kt_cyc += 5;
      uint32_t value = bus_read32(uint32_t(at + 4));
      // The word is stored byte-reversed, 0x12345678 as 0x78563412, while rom_left keeps it as
      // read, because r5 ends with the unswapped value.
      kt_w32(address, __builtin_bswap32(value));
      rom_left[1] = value;
    }
    kt_loop_edge();
  }

  // The bit is tested before any time is charged, so this passes straight through when it is
  // already set.
  read_timebase_until([](uint32_t tb) { return (tb & k_boot_wait_bit) != 0; });

  kt_cyc += 5;
  for (uint32_t a = k_ram_clear_from; a < k_ram_clear_to; a += 4) kt_w32(a, 0);
  // The stores run natively in one go and their cost follows as a lump: 3 for each of 0x58000
  // words.
  kt_loop_passes(3, (k_ram_clear_to - k_ram_clear_from) / 4);

  kt_cyc += 5;
  for (uint32_t off = 0; off < k_program_bytes; off += 4) kt_w32(off, bus_read32(k_rom_program_copy + off));
  kt_loop_passes(4, k_program_bytes / 4);
  kt_cyc += 3;
  return k_program_reset;
}

// Hands the next address to the run loop through kt_cret and sets the registers to their final
// values. r16 and r17 are the last source and destination words of the program copy: 0xFFF10000 +
// 0xA0000 - 4 and 0xA0000 - 4.
void rom_reset_abi() {
  kt_cret = rom_reset();
  kt_ctx.r[3] = k_program_reset;
  kt_ctx.r[4] = rom_left[0];
  kt_ctx.r[5] = rom_left[1];
  kt_ctx.r[10] = 0xF8FFF000;
  kt_ctx.r[16] = 0xFFFAFFFC;
  kt_ctx.r[17] = 0x0009FFFC;
  kt_ctx.r[18] = 0;
  kt_ctx.xer |= 0x20000000;  // carry
  kt_set_cr0(0);
  kt_ctx.lr = k_program_reset;
}

void rom_halt() {
  kt_cyc += 13;
  kt_ctx.spr[k_spr_hid0] &= 0x3FFF;
  kt_w8(k_output_3c, 0xAC);
  // Taken once from the caller's lr, before the loop: the inverse of its bits 8 to 15, so an lr of
  // 0x1234 gives 0xED.
  uint8_t code = uint8_t(~(kt_ctx.lr >> 8));
  // Never returns. The output shows 0xFF while the time-base bit is clear and the code while it is
  // set, each for 0x400000 ticks.
  for (;;) {
    kt_cyc += 3;
    read_timebase_until([](uint32_t tb) { return (tb & k_halt_blink_bit) == 0; });
    kt_cyc += 2;
    kt_w8(k_output_1c, 0xFF);
    read_timebase_until([](uint32_t tb) { return (tb & k_halt_blink_bit) != 0; });
    kt_cyc += 3;
    kt_w8(k_output_1c, code);
  }
}

void rom_halt_abi() { rom_halt(); }

// ---- the program's start -------------------------------------------------------

uint32_t game_start() {
  kt_cyc += 5;
  kt_ctx.r[13] = 0x108000;
  // The stack pointer must be in place before the first table call, since guest_bl passes r[1] on
  // to kt_run.
  kt_ctx.r[1] = 0x1EFFC0;
  call_table(k_steps, k_steps_ret);
  kt_cyc += 5;
  kt_ctx.r[3] = 0;
  kt_w32(k_word_100058, 0);
  kt_w8(k_crom_bank_byte, 0);
  return k_game_main;
}

void game_start_abi() { kt_cret = game_start(); }

uint32_t game_restart() {
  for (size_t i = 0; i < 4; i++) {
    kt_ctx.r[11] = k_tilemap_pages[i];
    kt_cyc += 3;
    // Each round stands for three guest instructions, so the return addresses step by 12, from
    // 0x15A8 to 0x15CC.
    guest_bl(0x3E9C, 0x15A8 + uint32_t(12 * i));
  }
  // The table's first call directly follows the return at 0x15CC, with no other charge to cover
  // it, hence charge_first.
  call_table(k_restart_quiet, k_restart_quiet_ret, true);
  kt_cyc += 3;
  uint8_t status = kt_r8(k_status_bits);
  kt_ctx.r[3] = status;
  // The tested bit 0x40 ends up in the sign bit, which is why cr0 below is set to negative rather
  // than positive when it is on.
  kt_ctx.r[0] = (status & k_comm_program_loaded) ? 0x80000000u : 0;
  if (status & k_comm_program_loaded) {
    kt_set_cr0(-1);
    kt_cyc += 1;
    guest_bl(0xB290, 0x15E8);
  } else {
    kt_set_cr0(0);
  }
  kt_cyc += 4;
  kt_ctx.r[2] = 0xF0100000;
  kt_ctx.r[3] = 0xFFFFFF9F;
  kt_w8(k_bank_register, 0x9F);
  kt_loop_edge();
  return k_game_start;
}

void game_restart_abi() { kt_cret = game_restart(); }

// Runs the setup once, then chooses the next routine by the address it returns. With the link
// setting at 0, or a link call result of 0, it goes on to the main loop; a negative result leads
// to test mode and a positive one to game_restart.
uint32_t game_main() {
  kaltorrecomp_game_frame_reset();
  kt_cyc += 5;
  kt_ctx.r[3] = 0x6E;
  kt_w32(k_word_106A24, 0);
  kt_w8(k_irq_mask, 0x6E);
  call_table(k_setup, k_setup_ret);

  kt_cyc += 2;
  // This frame spans the next two calls and is undone after them; both changes must stay paired or
  // the main loop runs on a shifted stack.
  kt_ctx.r[1] -= 256;
  guest_bl(0xB9D4, 0x13ADC);
  kt_cyc += 4;
  kt_ctx.r[3] = 0xFF900000;
  guest_bl(0xBAB8, 0x13AEC);
  kt_ctx.r[1] += 256;

  kt_cyc += 10;
  kt_ctx.r[3] = 0x37E;
  kt_w32(k_word_100064, 0xFF83A004);
  kt_w32(k_word_100010, 0x0000037E);
  kt_w32(k_word_104030, kt_r32(0x1E0480));
  guest_bl(0x1EB8, 0x13B14);
  kt_cyc += 1;
  guest_bl(0x5F74, 0x13B18);

  kt_cyc += 3;
  kt_ctx.r[3] = 0;
  kt_w8(k_test_request, 0);
  guest_bl(0x4A2A8, 0x13B24);
  kt_cyc += 1;
  guest_bl(0x5299C, 0x13B28);
  kt_cyc += 1;
  guest_bl(0x42440, 0x13B2C);

  kt_cyc += 5;
  kt_w8(k_link_byte, 0);
  uint8_t link = kt_r8(k_link_setting);
  kt_ctx.r[3] = link;
  if (link == 0) {
    kt_set_cr0(0);
    kt_cyc += 1;
  } else {
    kt_set_cr0(1);
    kt_cyc += 1;
    guest_bl(0x4C110, 0x13B44);
    int32_t result = int32_t(kt_ctx.r[3]);
    if (result < 0) {
      kt_cyc += 2;
      enter_test_mode();
      return k_test_mode_loop;
    }
    kt_cyc += 4;
    if (result > 0) return k_game_restart;
  }
  call_table(k_link_up, k_link_up_ret);
  return k_game_main_loop;
}

void game_main_abi() { kt_cret = game_main(); }

// ---- the loops -------------------------------------------------------------------

uint32_t game_main_loop() {
  for (;;) {
    // Nothing is held in native locals from one pass to the next, so the loop can be left here and
    // entered again at its address.
    if (uint32_t jump = kt_state_native_point(k_game_main_loop)) return jump;
    kaltorrecomp_game_frame();
    kt_cyc += 3;
    // Read after the frame and before the k_frame calls, so a request raised by one of those calls
    // takes effect in the next pass.
    uint8_t request = kt_r8(k_test_request);
    kt_ctx.r[3] = request;
    if (request) {
      kt_set_cr0(1);
      enter_test_mode();
      return k_test_mode_loop;
    }
    kt_set_cr0(0);
    kt_cyc += 3;
    kt_ctx.r[3] = 0;
    kt_w32(k_pass_word, 0);
    call_table(k_frame, k_frame_ret);
    kt_cyc += 1;
    kt_loop_edge();
  }
}

void game_main_resume() { kt_cret = game_main_loop(); }

uint32_t test_mode_loop() {
  for (;;) {
    // The only way out of this loop: no condition inside it leads back to the game.
    if (uint32_t jump = kt_state_native_point(k_test_mode_loop)) return jump;
    kt_cyc += 15;
    kt_ctx.r[2] = 0xF0100000;
    kt_w32(k_test_word, 0);
    kt_w32(k_pass_word, 0);
    uint32_t count = kt_r32(k_frame_counter) + 1;
    kt_w32(k_frame_counter, count);
    kt_ctx.r[3] = count;
    kt_w8(k_output_1c, uint8_t(count));

    uint32_t page = kt_r8(k_test_page);
    kt_ctx.r[3] = 4 * page;
    // The page byte is read again each pass, so a page routine changes page by writing it. Page 3
    // takes its routine from 0x89DE8 + 12 = 0x89DF4.
    uint32_t routine = kt_r32(k_test_pages + 4 * page);
    kt_ctx.r[4] = routine;
    kt_ctx.ctr = routine;
    // A branch through ctr ignores the two low bits, so they are masked off here while ctr keeps
    // the full word.
    guest_bl(routine & ~3u, 0x4F3C4);
    call_table(k_test_pass, k_test_pass_ret, true);
    kt_cyc += 1;
    kt_loop_edge();
  }
}

void test_mode_loop_abi() { kt_cret = test_mode_loop(); }

// The registrations: kind 1 for all of them.
KT_REGISTER(rom_halt, 0xFFF00000, kt_kind::draft)
KT_REGISTER(rom_reset, 0xFFF00100, kt_kind::draft)
KT_REGISTER(game_start, k_game_start, kt_kind::draft)
KT_REGISTER(game_restart, k_game_restart, kt_kind::draft)
KT_REGISTER(game_main, k_game_main, kt_kind::draft)
KT_REGISTER(test_mode_loop, k_test_mode_loop, kt_kind::draft)

namespace {

__attribute__((constructor)) void game_main_resume_abi_reg() {
  kt_decomp_register(k_game_main_loop, game_main_resume, "game_main_resume", kt_kind::draft);
}

__attribute__((constructor)) void resume_points_reg() {
  // These are the points where execution can be picked up again by address; the two boot ROM
  // routines are not among them.
  for (uint32_t pc : {k_game_start, k_game_restart, k_game_main, k_game_main_loop, k_test_mode_loop}) {
    kt_state_resume_point(pc);
  }
}

}  // namespace
