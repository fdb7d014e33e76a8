// The comm board's low level, as guest routines at their guest addresses:
// presence, the board's program, its CPU, the command and status handshake,
// the RAM test and self test, and the word copies and time-base delays of
// the link code.
//
// Register words are byte-reversed on their way to and from the board;
// shared memory moves as the guest's own words. A wait on the board is a
// guest idle loop bounded in guest time: a board that never answers is
// given up with one log line and the wait goes on with what it last read.
#include "game/system/comm.h"

#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/nvram.h"

namespace {

// The presence test's patterns.
constexpr uint32_t k_pattern_a = 0x55555555;
constexpr uint32_t k_pattern_b = 0xAAAAAAAA;

// The CPU run register's values.
constexpr uint32_t k_cpu_halted = 0;
constexpr uint32_t k_cpu_running = ~uint32_t{0};

// The self test's commands, and the status bits its report raises for a
// fault. The bank commands select the board's two RAM banks.
constexpr uint32_t k_cmd_open = 0x8000;
constexpr uint32_t k_cmd_report = 0x9000;
constexpr uint32_t k_cmd_close_bank = 0xA000;
constexpr uint32_t k_cmd_bank0 = 0xB000;
constexpr uint32_t k_cmd_bank1 = 0xB001;
constexpr uint32_t k_fault_bits = 0x7FFF;

// Instructions a pass: a wait on a register, the wait while a command runs,
// a time-base read, and the loops over words.
constexpr uint32_t k_wait_pass = 3;
constexpr uint32_t k_running_pass = 11;
constexpr uint32_t k_timebase_pass = 5;
constexpr uint32_t k_fill_pass = 3;
constexpr uint32_t k_copy_pass = 5;
constexpr uint32_t k_ram_test_pass = 12;
constexpr uint32_t k_load_pass = 6;

// Delays up to a field long let every pass fold its own charge, so the time
// base moves as the guest's loop would see it; longer ones run a tick's
// worth of passes at a time and end at most a tick's worth late.
constexpr uint64_t k_delay_fine_ticks = 17385 * k_tb_per_us;

// The presence test's last compare, for the adapter's CR0.
struct detect_record {
  uint32_t read;
  uint32_t pattern;
};
detect_record g_detect_left;

// Waits given up since start-up; the self test fails a board that let one
// of its waits run out.
uint32_t g_waits_given_up;

uint32_t board_read(uint32_t reg) { return __builtin_bswap32(kt_r32(reg)); }
void board_write(uint32_t reg, uint32_t value) { kt_w32(reg, __builtin_bswap32(value)); }

uint8_t board_status_flags() { return uint8_t(kt_r8(k_board_status)); }

// Reads a board register until done(value), idling per_pass instructions a
// pass. Every read costs guest time, so the bound is reached even when no
// pass charges; a board that is given up leaves one log line. Returns the
// last value read, as the board sees it.
template <class Done>
uint32_t board_wait(uint32_t reg, uint32_t per_pass, const char* what, Done done) {
  uint64_t since = kt_work;
  for (;;) {
    uint32_t value = board_read(reg);
    if (done(value)) return value;
    if (kt_work - since >= k_comm_wait_limit_us) {
      g_waits_given_up++;
      kt_log_write("[comm] %s: no answer within %u guest ms, going on with %08X\n", what,
                   uint32_t(k_comm_wait_limit_us / 1000), value);
      return value;
    }
    kt_idle(per_pass);
  }
}

bool not_busy(uint32_t status) { return (status & k_comm_busy) == 0; }

// Guest counts of words: at least one word, at most a guest RAM's worth.
uint32_t words_of(int32_t count, const char* what) {
  if (count < 1) return 1;
  if (uint32_t(count) > k_comm_words_most) {
    kt_log_write("[comm] %s: a count of %d words cut to %u\n", what, count, k_comm_words_most);
    return k_comm_words_most;
  }
  return uint32_t(count);
}

// The 64-bit time base as the guest reads it: the upper word before and
// after the lower, again until the two agree.
uint64_t timebase_read() {
  for (;;) {
    uint32_t upper = kt_timebase(k_spr_tbu_read);
    uint32_t lower = kt_timebase(k_spr_tbl_read);
    if (kt_timebase(k_spr_tbu_read) == upper) return uint64_t{upper} << 32 | lower;
    kt_idle(k_timebase_pass);
  }
}

// One bank's part of the self test: true when the board reports no fault
// and its shared RAM held both patterns.
bool bank_passes() {
  delay_1ms();
  uint32_t ram = comm_ram_test();
  uint32_t report = comm_do(k_cmd_report);
  return (report & k_fault_bits) == 0 && ram != 0;
}

}  // namespace

// ---- presence and the program --------------------------------------------------------------

uint32_t comm_detect() {
  kaltorrecomp_link_boot();
  comm_cpu_halt();
  uint32_t saved = kt_r32(k_comm_base);
  bool present = false;
  kt_w32(k_comm_base, k_pattern_a);
  g_detect_left = {kt_r32(k_comm_base), k_pattern_a};
  if (g_detect_left.read == k_pattern_a) {
    kt_w32(k_comm_base, k_pattern_b);
    g_detect_left = {kt_r32(k_comm_base), k_pattern_b};
    present = g_detect_left.read == k_pattern_b;
  }
  uint8_t flags = board_status_flags();
  kt_w8(k_board_status, present ? flags | k_status_comm_present : flags & ~k_status_comm_present);
  kt_w32(k_comm_base, saved);
  return present ? 1 : 0;
}

void comm_load_program() {
  if ((board_status_flags() & k_status_comm_present) == 0) return;
  comm_cpu_halt();
  comm_ram_clear();
  uint32_t length = kt_r32(k_comm_image);
  if (length > k_comm_image_max) return;
  for (uint32_t k = 0; k < length / 2; k++) {
    board_write(k_comm_program + 4 * k, kt_r16(k_comm_image_halfwords + 2 * k));
    kt_cyc += k_load_pass;
    kt_loop_edge();
  }
  kt_w8(k_board_status, board_status_flags() | k_status_comm_loaded);
}

void comm_cpu_halt() { board_write(k_comm_cpu_run, k_cpu_halted); }
void comm_cpu_run() { board_write(k_comm_cpu_run, k_cpu_running); }

// ---- commands and status -------------------------------------------------------------------

uint32_t comm_status() {
  return board_wait(k_comm_command_reg, k_wait_pass, "comm_status: board busy", not_busy) & 0xFFFF;
}

uint32_t comm_status2() {
  return board_wait(k_comm_status2_reg, k_wait_pass, "comm_status2: board busy", not_busy) & 0xFFFF;
}

void comm_command(uint32_t command) {
  board_write(k_comm_command_reg, command & 0xFFFF);
  board_write(k_comm_command_reg, command & 0xFFFF);
}

void comm_command_taken() {
  uint32_t control =
      board_wait(k_comm_control, k_wait_pass, "comm_command_taken: command not taken",
                 [](uint32_t value) { return (value & k_comm_taken) != 0; });
  if (control & k_comm_taken) board_write(k_comm_control, control & ~k_comm_taken);
}

uint32_t comm_do(uint32_t command) {
  comm_command(command);
  comm_command_taken();
  board_wait(k_comm_command_reg, k_wait_pass, "comm_do: board busy", not_busy);
  uint32_t status = board_wait(k_comm_command_reg, k_running_pass, "comm_do: command still running",
                               [](uint32_t value) { return (value & k_comm_running) == 0; });
  return status & 0xFFFF;
}

// ---- the RAM test and the self test --------------------------------------------------------

uint32_t comm_ram_test() {
  for (uint32_t at = k_comm_base; at < k_comm_base + k_comm_shared_bytes; at += 4) {
    kt_cyc += k_ram_test_pass;
    kt_loop_edge();
    kt_w32(at, k_pattern_a);
    if (kt_r32(at) != k_pattern_a) return 0;
    kt_w32(at, k_pattern_b);
    if (kt_r32(at) != k_pattern_b) return 0;
    kt_w32(at, 0);
  }
  return 1;
}

uint32_t comm_selftest() {
  uint32_t given_up = g_waits_given_up;
  comm_cpu_halt();
  comm_command(k_cmd_open);
  comm_cpu_run();
  board_wait(k_comm_command_reg, k_wait_pass, "comm_selftest: board not started",
             [](uint32_t value) { return (value & (k_comm_busy | k_comm_running)) == 0; });
  if (g_waits_given_up != given_up) return 0;

  comm_do(k_cmd_bank0);
  if (!bank_passes() || g_waits_given_up != given_up) return 0;

  comm_do(k_cmd_close_bank);
  comm_do(k_cmd_bank1);
  if (!bank_passes() || g_waits_given_up != given_up) return 0;

  comm_do(k_cmd_close_bank);
  comm_do(k_cmd_bank0);
  comm_do(k_cmd_open);
  return g_waits_given_up == given_up ? 1 : 0;
}

// ---- shared memory -------------------------------------------------------------------------

void comm_ram_clear() { words_fill(k_comm_base, 0, k_comm_shared_bytes / 4); }
void comm_work_clear() { words_fill(k_comm_work, 0, k_comm_work_words); }

uint32_t comm_header_read(uint32_t destination) {
  return words_copy_sum(destination, k_comm_base, k_comm_header_words);
}

uint32_t words_copy_sum(uint32_t destination, uint32_t source, int32_t count) {
  uint32_t words = words_of(count, "words_copy_sum");
  uint32_t sum = 0;
  for (uint32_t k = 0; k < words; k++) {
    uint32_t word = kt_r32(source + 4 * k);
    kt_w32(destination + 4 * k, word);
    sum += word;
    kt_cyc += k_copy_pass;
    kt_loop_edge();
  }
  return sum;
}

void words_fill(uint32_t destination, uint32_t value, int32_t count) {
  uint32_t words = words_of(count, "words_fill");
  for (uint32_t k = 0; k < words; k++) {
    kt_w32(destination + 4 * k, value);
    kt_cyc += k_fill_pass;
    kt_loop_edge();
  }
}

// ---- delays --------------------------------------------------------------------------------

namespace {

// What the last delay left for its callers' registers: the last time-base
// low word it read, the deadline, and whether the deadline's low word
// wrapped past the high word.
struct delay_notes {
  uint32_t last_low;
  uint64_t deadline;
  bool wrapped;
};
delay_notes g_delay_left;

}  // namespace

void delay_ticks(uint32_t ticks) {
  kt_cyc += k_timebase_pass;
  uint64_t start = timebase_read();
  uint64_t deadline = start + ticks;
  g_delay_left = {uint32_t(start), deadline, uint32_t(deadline) < uint32_t(start)};
  kt_wait_step step = ticks <= k_delay_fine_ticks ? kt_wait_step::each_pass : kt_wait_step::to_tick;
  read_timebase_until(
      k_timebase_pass,
      [deadline](uint32_t) {
        uint64_t now = timebase_read();
        g_delay_left.last_low = uint32_t(now);
        return now >= deadline;
      },
      step);
}

void delay_live() {
  kt_ctx.r[6] = g_delay_left.last_low;
  kt_set_crf_cmpl(1, g_delay_left.last_low, uint32_t(g_delay_left.deadline));
  if (g_delay_left.wrapped) {
    kt_ctx.xer |= k_xer_ca;
  } else {
    kt_ctx.xer &= ~k_xer_ca;
  }
}

void delay_1ms() { delay_ticks(k_delay_1ms_ticks); }

// ---- adapters ------------------------------------------------------------------------------

// r3 1 present, 0 absent; CR0 from the compare of the last read with its
// pattern.
void comm_detect_abi() {
  kt_ctx.r[3] = comm_detect();
  kt_set_crf_cmp(0, int32_t(g_detect_left.read), int32_t(g_detect_left.pattern));
}

// r3 0 passed, -1 failed, and CR0 from it: EQ passed, LT failed.
void comm_selftest_abi() {
  kt_ctx.r[3] = comm_selftest() ? 0 : ~uint32_t{0};
  kt_set_cr0(int32_t(kt_ctx.r[3]));
}

// r3 0 passed, -1 failed.
void comm_ram_test_abi() { kt_ctx.r[3] = comm_ram_test() ? 0 : ~uint32_t{0}; }

// The count register r5 runs down to 0; a count below 1 leaves it one lower.
void words_fill_abi() {
  int32_t count = int32_t(kt_ctx.r[5]);
  words_fill(kt_ctx.r[3], kt_ctx.r[4], count);
  kt_ctx.r[5] = count < 1 ? uint32_t(count) - 1 : 0;
}

SYSTEM_COMM_ROUTINES(KT_ROUTINE_FORMS)
