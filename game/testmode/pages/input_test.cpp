// The input-test screen and the input test page.
#include "game/testmode/pages/input_test.h"

#include <bit>
#include <iterator>

#include "game/system/io.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// An analogue record: column, row, label at +4 and the value's address at
// +8 (12 bytes); a switch record: column, row, bit number (0 the most
// significant), source, label at +4 (8 bytes).
constexpr uint32_t k_record_column = 0;
constexpr uint32_t k_record_row = 1;
constexpr uint32_t k_record_label = 4;
constexpr uint32_t k_analogue_value = 8;
constexpr uint32_t k_analogue_bytes = 12;
constexpr uint32_t k_switch_bit = 2;
constexpr uint32_t k_switch_source = 3;
constexpr uint32_t k_switch_bytes = 8;
// The source of the service-switch byte; any other is the switch word.
constexpr uint32_t k_source_service = 1;
// The board status bit that shows the status line in place of the count.
constexpr uint32_t k_status_line_bit = 0x10;

constexpr uint32_t k_status_cell = text_cell(k_text_layer_0, 24, 20);
constexpr uint32_t k_count_cell = text_cell(k_text_layer_0, 24, 22);

// The input test page: its title and help line, the switch rows' first
// text row (a line two rows), the state ten columns right of the label,
// the analogue values' place, and the held pairs that leave the page.
constexpr uint32_t k_it_title_cell = text_cell(k_text_layer_0, 24, 3);
constexpr uint32_t k_it_help_cell = text_cell(k_text_layer_0, 20, 32);
constexpr uint32_t k_it_first_row = 6;
constexpr uint32_t k_it_state_columns = 10;
constexpr uint32_t k_it_on_format_step = 4;
constexpr uint32_t k_it_analogue_cell = text_cell(k_text_layer_0, 17, 22);
constexpr uint32_t k_it_leave_pairs[2] = {(k_sw_test | k_sw_button) & 0xFFFFu,
                                          (k_sw_test | k_sw_button) & ~0xFFFFu};

uint32_t record_cell(uint32_t record) {
  return text_cell(k_text_layer_0, kt_r8(record + k_record_column), kt_r8(record + k_record_row));
}

// Whether a switch record's switch is closed: its bit counted from the
// value's most significant end, the guest's rotate taking the number's
// low five bits.
bool switch_on(uint32_t record) {
  const uint32_t value = kt_r8(record + k_switch_source) == k_source_service
                             ? kt_r8(k_service_record)
                             : kt_r32(k_switch_record);
  return (std::rotl(value, int(kt_r8(record + k_switch_bit) & 31)) & 0x80000000u) != 0;
}

}  // namespace

const it_switch IT_SWITCHES[k_it_switch_count] = {
    {17, 0, 0x8EB98, 0x8EBA4, 0x00000001, 0x00000001},
    {32, 0, 0x8EBAC, 0x8EBB8, 0x00000002, 0x00000002},
    {17, 1, 0x8EBC0, 0x8EBC8, 0x00007000, 0x00005000},
    {32, 1, 0x8EBD0, 0x8EBD8, 0x00007000, 0x00006000},
    {17, 2, 0x8EBE0, 0x8EBE8, 0x00007000, 0x00001000},
    {32, 2, 0x8EBF0, 0x8EBF8, 0x00007000, 0x00002000},
    {17, 3, 0x8EC00, 0x8EC08, 0x00000100, 0x00000100},
    {32, 3, 0x8EC10, 0x8EC18, 0x00000200, 0x00000200},
    {17, 4, 0x8EC20, 0x8EC28, 0x00000400, 0x00000400},
    {32, 4, 0x8EC30, 0x8EC38, 0x00000800, 0x00000800},
    {17, 5, 0x8EC40, 0x8EC48, 0x00000010, 0x00000010},
    {17, 6, 0x8EC50, 0x8EC58, 0x00000004, 0x00000004},
    {17, 7, 0x8EC60, 0x8EC68, 0x00000008, 0x00000008},
    {32, 6, 0x8EC70, 0x8EC78, 0x80000000, 0x80000000},
    {32, 7, 0x8EC80, 0x8EC8C, 0x40000000, 0x40000000},
};

void input_test_draw() {
  (void)diag_clear_layer(k_text_layer_0);
  (void)con_printf_c(k_test_title_cell, k_input_title_text);
  adc_update();
  (void)service_read();
  input_test_lines();
}

void input_test_lines() {
  const uint32_t analogue = kt_r32(k_input_analogue_count);
  for (uint32_t i = 0; i < analogue; i++) {
    const uint32_t record = k_input_analogue + k_analogue_bytes * i;
    (void)con_printf_c(record_cell(record), k_input_analogue_format,
                       kt_r32(record + k_record_label), kt_r32(kt_r32(record + k_analogue_value)));
  }
  const uint32_t switches = kt_r32(k_input_switch_count);
  for (uint32_t i = 0; i < switches; i++) {
    const uint32_t record = k_input_switches + k_switch_bytes * i;
    (void)con_printf_c(record_cell(record), k_input_switch_format,
                       kt_r32(record + k_record_label),
                       kt_r32(switch_on(record) ? k_input_on_word : k_input_off_word));
  }
  if ((kt_r8(k_board_status) & k_status_line_bit) != 0) {
    (void)con_printf_c(k_status_cell, k_input_status_format, kt_r32(k_input_status_word));
    return;
  }
  (void)con_printf_c(k_count_cell, k_input_count_format, kt_r16(k_settings_copy1));
  (void)con_printf_c(k_status_cell, k_input_status_format, kt_r32(k_input_count_word));
}

// ---- the input test page ----------------------------------------------------------------------

void inputtest_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
  (void)con_printf_c(k_it_title_cell, k_inputtest_title_format);
  (void)con_printf_c(k_it_help_cell, k_inputtest_help_format);
}

// Nothing is cleared: each text overwrites last frame's at its place.
void inputtest_frame() {
  adc_update();
  const uint32_t switches = kt_r32(k_switch_record);
  for (const it_switch& s : IT_SWITCHES) {
    const uint32_t row = k_it_first_row + 2 * s.line;
    (void)con_printf_c(text_cell(k_text_layer_0, s.column, row), s.label);
    const uint32_t state = s.state_format + (it_switch_on(s, switches) ? k_it_on_format_step : 0);
    (void)con_printf_c(text_cell(k_text_layer_0, s.column + k_it_state_columns, row), state);
  }
  uint32_t cell = k_it_analogue_cell;
  for (uint32_t k = 0; k < std::size(k_inputtest_analogue_formats); k++) {
    cell = con_printf_c(cell, k_inputtest_analogue_formats[k], kt_r32(k_analogue_values + 4 * k));
  }
  for (uint32_t pair : k_it_leave_pairs) {
    if ((switches & pair) == pair) kt_w8(k_test_page, k_page_return);
  }
}

TESTMODE_INPUT_ROUTINES(KT_ROUTINE_FORMS)
