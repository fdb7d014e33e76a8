// The test mode's printing routine in its four copies and the diagnostic
// console's routines, with the registers the console's guest routines
// leave behind.
#include "game/testmode/menu/console.h"

#include "game/system/console.h"
#include "game/system/field_time.h"
#include "game/system/print.h"
#include "game/testmode/testmode_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// A print's frame below the stack pointer: one value's, and two to four
// values'; r1 goes a further 16 bytes down during the call.
constexpr uint32_t k_frame_small = 16;
constexpr uint32_t k_frame_large = 32;
constexpr uint32_t k_frame_call_room = 16;
// The back chain stands this far above the argument pointer.
constexpr uint32_t k_back_chain_offset = 8;

// The instructions a pass of the console's wait loops charges: a time-base
// read that saw the upper word change, a poll with the upper word still
// below the target's, one with it equal, and a poll of the switch edges.
constexpr uint32_t k_delay_retry_insns = 5;
constexpr uint32_t k_delay_below_insns = 7;
constexpr uint32_t k_delay_equal_insns = 9;
// A delay's passes at the most: far beyond any wait the test pages ask, so
// only a count no page means (a guest register gone wrong) is cut short.
constexpr uint64_t k_delay_most_passes = uint64_t{1} << 30;
constexpr uint32_t k_button_poll_insns = 5;

// The report screen's cells: the name and the line after the wait, the
// verdict, and the line that asks for a button.
constexpr uint32_t k_report_name_cell = text_cell(k_text_layer_0, 20, 3);
constexpr uint32_t k_report_verdict_cell = text_cell(k_text_layer_0, 22, 7);
constexpr uint32_t k_report_press_cell = text_cell(k_text_layer_0, 20, 9);
constexpr uint32_t k_report_kind_passed = 1;

// ---- the registers left behind --------------------------------------------------------------

// General registers that a print or a clear leaves, by number.
struct left_registers {
  uint32_t mask;
  uint32_t value[32];
};
left_registers g_left;

void left_note(uint32_t reg, uint32_t value) {
  g_left.mask |= 1u << reg;
  g_left.value[reg] = value;
}

// What con_printf leaves in the registers it was given: the guest copies
// load r11 with the cell (and get the next cell back there), r4 with the
// argument pointer, r5 with the format, r6 with the draw routine and r7
// with the attribute; the copy's result is the next cell in r3.
void left_note_print(uint32_t args, uint32_t format, uint32_t next) {
  left_note(3, next);
  left_note(4, args);
  left_note(5, format);
  left_note(6, k_fn_text_draw);
  left_note(7, 0);
  left_note(11, next);
}

// ---- printing -----------------------------------------------------------------------------

uint32_t frame_of(print_copy copy, uint32_t count) {
  if (copy == print_copy::test || copy == print_copy::guest) {
    return count == 2 ? k_frame_large : k_frame_small;
  }
  return count <= 1 ? k_frame_small : k_frame_large;
}

uint32_t values_most(print_copy copy) {
  return copy == print_copy::test || copy == print_copy::guest ? k_print_pair_values_most
                                                               : k_print_values_most;
}

bool stores_zero_words(print_copy copy) {
  return copy == print_copy::test || copy == print_copy::console;
}

// The argument list of a print or a formatting below the stack pointer S:
// the values downward from P, S at P + 8, and for the copies that store
// them two zero words at P and P + 4. Returns P.
uint32_t args_lay_out(print_copy copy, const uint32_t* values, uint32_t count) {
  const uint32_t sp = kt_ctx.r[1];
  const uint32_t args = sp - frame_of(copy, count) + 4 * count;
  for (uint32_t i = 0; i < count; i++) kt_w32(args - 4 - 4 * i, values[i]);
  kt_w32(args + k_back_chain_offset, sp);
  if (stores_zero_words(copy)) {
    kt_w32(args, 0);
    kt_w32(args + 4, 0);
  }
  return args;
}

// ---- texts in guest RAM -------------------------------------------------------------------

// Copies bytes from source to destination up to and including a zero;
// answers the address of the copied zero, or where the copy left guest
// RAM (without a zero) when it got there first.
uint32_t copy_text(uint32_t destination, uint32_t source) {
  const uint32_t from = source;
  const uint32_t to = destination;
  while (destination < k_ram_size && source < k_ram_size) {
    const uint32_t c = kt_r8(source++);
    kt_w8(destination, c);
    if (c == 0) return destination;
    destination++;
  }
  kt_log_write("[diag] text copy from %08X to %08X reached the end of guest RAM: stopped at %08X\n",
               from, to, destination);
  return destination;
}

// ---- waits --------------------------------------------------------------------------------

// The 64-bit time base as the guest reads it: upper, lower, upper again,
// until the two upper reads agree.
uint64_t time_base_read() {
  for (;;) {
    const uint32_t upper = kt_timebase(k_spr_tbu_read);
    const uint32_t lower = kt_timebase(k_spr_tbl_read);
    if (kt_timebase(k_spr_tbu_read) == upper) return uint64_t{upper} << 32 | lower;
    kt_idle(k_delay_retry_insns);
  }
}

}  // namespace

// ---- printing -----------------------------------------------------------------------------

uint32_t print_values(print_copy copy, uint32_t cell, uint32_t format, const uint32_t* values,
                      uint32_t count) {
  if (count > values_most(copy)) count = values_most(copy);
  const uint32_t sp = kt_ctx.r[1];
  const uint32_t args = args_lay_out(copy, values, count);
  kt_ctx.r[1] = sp - frame_of(copy, count) - k_frame_call_room;
  const uint32_t next = con_printf(cell, args, format, k_fn_text_draw, 0);
  kt_ctx.r[1] = sp;
  if (stores_zero_words(copy)) left_note_print(args, format, next);
  return next;
}

void text_layers_clear() {
  for (uint32_t page : {k_text_layer_0, k_text_layer_1, k_text_layer_2, k_text_layer_3}) {
    (void)cmd_tilemap_clear(page);
  }
}

uint32_t diag_clear_layer(uint32_t page) {
  const uint32_t pointer = cmd_tilemap_clear(page);
  // The clear's own registers (cmd_tilemap_clear_abi): r11 the page, r3 the
  // new write pointer, r4 the clear routine.
  left_note(3, pointer);
  left_note(4, k_fn_tilemap_clear);
  left_note(11, page);
  return pointer;
}

// ---- the registers left behind --------------------------------------------------------------

void left_flush() {
  for (uint32_t reg = 0; reg < 32; reg++) {
    if (g_left.mask & (1u << reg)) kt_ctx.r[reg] = g_left.value[reg];
  }
  g_left.mask = 0;
}

void diag_left_drop() { g_left = {}; }

void diag_wait_vblank_asm() {
  left_flush();
  wait_vblank_asm();
}

// ---- the console routines -------------------------------------------------------------------

void diag_clear() { (void)diag_clear_layer(k_text_layer_0); }

uint32_t diag_putc(uint32_t x, uint32_t y, uint32_t character) {
  kt_w8(k_diag_char_text, character);
  kt_w8(k_diag_char_text + 1, 0);
  return con_printf_c(text_cell(k_text_layer_0, x, y), k_diag_putc_format, k_diag_char_text);
}

uint32_t diag_puts_alt(uint32_t x, uint32_t y, uint32_t text) {
  return con_printf_c(text_cell(k_text_layer_0, x, y), k_diag_puts_alt_format, text);
}

uint32_t diag_puts(uint32_t x, uint32_t y, uint32_t text) {
  return con_printf_c(text_cell(k_text_layer_0, x, y), k_diag_puts_format, text);
}

void diag_puts_nothing(uint32_t, uint32_t, uint32_t) {}

uint32_t diag_put_hex(uint32_t x, uint32_t y, uint32_t value) {
  return con_printf_c(text_cell(k_text_layer_0, x, y), k_diag_hex_format, value);
}

uint32_t diag_put_dec(uint32_t x, uint32_t y, uint32_t value) {
  return con_printf_c(text_cell(k_text_layer_0, x, y), k_diag_dec_format, value);
}

uint32_t diag_sprint_hex(uint32_t buffer, uint32_t value) {
  const uint32_t sp = kt_ctx.r[1];
  const uint32_t args = args_lay_out(print_copy::console, &value, 1);
  kt_ctx.r[1] = sp - k_frame_small - k_frame_call_room;
  const uint32_t end = kt_dcall(k_fn_vorn_vsprintf, [buffer, args] {
    return vorn_vsprintf(buffer, k_diag_sprint_format, args);
  });
  kt_ctx.r[1] = sp;
  return end;
}

uint32_t diag_strcpy(uint32_t destination, uint32_t source) { return copy_text(destination, source); }

uint32_t diag_strcat(uint32_t destination, uint32_t source) {
  uint32_t end = destination;
  while (end < k_ram_size && kt_r8(end) != 0) end++;
  if (end >= k_ram_size) {
    kt_log_write("[diag] text at %08X has no zero before the end of guest RAM: nothing appended\n",
                 destination);
    return end;
  }
  return copy_text(end, source);
}

void diag_delay(uint32_t count_high, uint32_t count_low) {
  const uint64_t target = time_base_read() + (uint64_t{count_high} << 32 | count_low);
  const uint32_t target_upper = static_cast<uint32_t>(target >> 32);
  const uint32_t target_lower = static_cast<uint32_t>(target);
  for (uint64_t pass = 0; pass < k_delay_most_passes; pass++) {
    const uint32_t upper = kt_timebase(k_spr_tbu_read);
    const uint32_t lower = kt_timebase(k_spr_tbl_read);
    if (kt_timebase(k_spr_tbu_read) != upper) {
      kt_idle(k_delay_retry_insns);
      continue;
    }
    if (upper > target_upper || (upper == target_upper && lower >= target_lower)) return;
    kt_idle(upper < target_upper ? k_delay_below_insns : k_delay_equal_insns);
  }
  kt_log_write("[diag] a delay of %08X%08X ticks cut short after %llu passes\n", count_high, count_low,
               static_cast<unsigned long long>(k_delay_most_passes));
}

uint32_t diag_wait_button() {
  diag_wait_vblank_asm();
  uint32_t edges;
  while (((edges = kt_r32(k_switch_pressed)) & (k_sw_test | k_sw_button)) == 0) {
    kt_idle(k_button_poll_insns);
  }
  return (edges & k_sw_button) != 0 ? 1 : 0;
}

uint32_t diag_menu_choice(uint32_t, uint32_t) {
  const uint32_t n = kt_r32(k_diag_choice_index);
  kt_w32(k_diag_choice_index, n + 1);
  return kt_r32(k_diag_choices + 4 * n);
}

void diag_report(uint32_t kind, uint32_t name) {
  if (kind == 0) return;
  diag_clear();
  (void)con_printf_c(k_report_name_cell, k_report_name_format, name);
  const uint32_t verdict = kind == k_report_kind_passed ? k_report_kind1_text : k_report_other_text;
  (void)con_printf_c(k_report_verdict_cell, verdict);
  (void)con_printf_c(k_report_press_cell, k_report_press_text);
  (void)diag_wait_button();
  diag_clear();
  (void)con_printf_c(k_report_name_cell, k_report_after_text);
}

// ---- adapters -----------------------------------------------------------------------------
//
// Each leaves the registers its own prints and clears noted, and no older
// ones.

void diag_clear_abi() {
  diag_left_drop();
  diag_clear();
  left_flush();
}

void diag_report_abi() {
  diag_left_drop();
  diag_report(kt_ctx.r[3], kt_ctx.r[4]);
  left_flush();
}

#define DIAG_PRINT_ADAPTER(name)                              \
  void name##_abi() {                                         \
    diag_left_drop();                                         \
    (void)name(kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5]);        \
    left_flush();                                             \
  }
DIAG_PRINT_ADAPTER(diag_putc)
DIAG_PRINT_ADAPTER(diag_puts_alt)
DIAG_PRINT_ADAPTER(diag_puts)
DIAG_PRINT_ADAPTER(diag_put_hex)
DIAG_PRINT_ADAPTER(diag_put_dec)
#undef DIAG_PRINT_ADAPTER

TESTMODE_CONSOLE_ROUTINES(KT_ROUTINE_FORMS)
