// The input-test screen.
#include "game/testmode/pages/input_test.h"

#include <bit>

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

TESTMODE_INPUT_ROUTINES(KT_ROUTINE_FORMS)
