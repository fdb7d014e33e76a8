// The output test and the drive-board test.
#include "game/testmode/pages/output_drive_test.h"

#include "game/system/drive.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/menu/list_menu.h"
#include "game/testmode/menu/test_entry.h"
#include "game/testmode/testmode_map.h"
#include "game/testmode/testmode_services.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_lamps_five = 5;
constexpr uint32_t k_lamps_six = 6;
constexpr uint32_t k_lamp_fields_shift = 5;  // 32 fields a lamp
constexpr uint8_t k_lamps_kept = 0x03;

// The drive board's commands.
constexpr uint32_t k_cmd_stop_motor = 0x80;
constexpr uint32_t k_cmd_roll_right = 0x81;
constexpr uint32_t k_cmd_roll_left = 0x82;
constexpr uint32_t k_cmd_clutch_on = 0x83;
constexpr uint32_t k_cmd_clutch_off = 0x84;
constexpr uint32_t k_cmd_steer_center = 0x85;
constexpr uint32_t k_cmd_cabin_center = 0x86;
constexpr uint32_t k_cmd_lamp = 0x87;
constexpr uint32_t k_cmd_read_steer = 0xD5;
constexpr uint32_t k_cmd_read_cabin = 0xD6;
constexpr uint32_t k_cmd_leave = 0xCA;
// The fields without a reading after a command, and the readings a centre
// may take.
constexpr uint32_t k_command_wait = 2;
// Both ends of each range are accepted: steering takes 112 to 143, which is 128 less 16 up to 128
// plus 15, and the cabin's 96 to 159 is twice as wide.
constexpr uint32_t k_steer_least = 112;
constexpr uint32_t k_steer_most = 143;
constexpr uint32_t k_cabin_least = 96;
constexpr uint32_t k_cabin_most = 159;

constexpr uint32_t k_title_cell = text_cell(k_text_layer_0, 20, 3);
constexpr uint32_t k_line_cell = text_cell(k_text_layer_0, 20, 7);
constexpr uint32_t k_lamps_cell = text_cell(k_text_layer_0, 27, 7);
constexpr uint32_t k_cabin_cell = text_cell(k_text_layer_0, 45, 17);
constexpr uint32_t k_steer_cell_six = text_cell(k_text_layer_0, 45, 11);
constexpr uint32_t k_steer_cell_five = text_cell(k_text_layer_0, 45, 15);

// Any nonzero settings byte selects the six-lamp cabinet, which also decides the drive menu, where
// the steering value is printed and whether the cabin is read at all.
bool six_lamp_cabinet() { return kt_r8(k_setting_drive_index) != 0; }

uint32_t drive_menu() { return six_lamp_cabinet() ? k_drive_menu_six : k_drive_menu_five; }

// A lamp's bit in the lamp byte: bit n counted from the word's most
// significant end, as the guest's shift makes it (a shift of 32 or more
// gives 0).
uint32_t lamp_bit(uint32_t n) { return n < 32 ? (0x80000000u >> n) & 0xFF : 0; }

// A reading stored as the centre when it lies in its range, with its
// command; the menu comes back either way.
void centre_set(uint32_t reading, uint32_t centre, uint32_t least, uint32_t most,
                uint32_t command) {
  // The byte tested is the one drivetest_poll stored last, not a fresh reading. With the steering
  // range, 143 is kept as the centre and its command sent, while 144 only brings the menu back,
  // with the setting untouched and no countdown started.
  const uint32_t r = kt_r8(reading);
  if (r < least || r > most) {
    kt_w8(k_test_page, k_page_drive_test);
    return;
  }
  kt_w8(centre, r);
  drivetest_send(command);
}

}  // namespace

// ---- the output test -------------------------------------------------------------------------

void outputtest_open() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
  (void)con_printf_guest(k_title_cell, k_output_title_text);
  (void)con_printf_guest(k_test_foot_cell, k_output_foot_format, kt_r32(k_exit_text_word));
  const uint32_t next = con_printf_guest(k_line_cell, k_output_line_text);
  if (six_lamp_cabinet()) (void)con_printf_guest(next, k_output_line_six_text);
}

void outputtest_frame() {
  // The exit poll comes first because the page byte is tested right after it; once that holds the
  // return page, this frame must drop the lamps instead of lighting one.
  testpage_poll_exit();
  if (kt_r8(k_test_page) == k_page_return) {
    kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) & k_lamps_kept);
    return;
  }
  const uint32_t lamps = six_lamp_cabinet() ? k_lamps_six : k_lamps_five;
  // Counter 200 gives 200 >> 5 = 6, so lamp 6 % 5 = 1 is lit with five lamps and lamp 6 % 6 = 0
  // with six.
  const uint32_t lit = (kt_r32(k_frame_counter) >> k_lamp_fields_shift) % lamps;
  uint32_t shadow = kt_r8(k_lamp_shadow);
  uint32_t cell = k_lamps_cell;
  for (uint32_t i = 0; i < lamps; i++) {
    // The table holds bit numbers counted from the word's top end, so only 24 (0x80) to 31 (0x01)
    // reach the lamp byte; any other number gives 0 and changes nothing in the shadow.
    const uint32_t bit = lamp_bit(kt_r8(k_lamp_table + i));
    shadow = i == lit ? shadow | bit : shadow & ~bit;
    cell = con_printf_guest(cell, i == lit ? k_output_lit_text : k_output_off_text);
  }
  kt_w8(k_lamp_shadow, shadow);
}

// ---- the drive-board test --------------------------------------------------------------------

void drivetest_enter() {
  submenu_enter();
  // One word and a halfword: the countdown 0 and the frame hook's word
  // the poll's address.
  kt_w32(k_drive_countdown, k_fn_drivetest_poll >> 16);
  // The word store above puts the address's upper half in the two bytes after the countdown, so
  // the pair only works while the hook word starts exactly there. For an address of 0x00081234 the
  // countdown gets 0x0000 and the hook 0x0008, then 0x1234 here.
  kt_w16(k_frame_hook_word + 2, k_fn_drivetest_poll & 0xFFFF);
  listmenu_open(drive_menu());
}

void drivetest_open() { listmenu_open(drive_menu()); }

void drivetest_exit() {
  (void)drive_cmd(k_cmd_leave);
  // With the hook cleared, the poll sends no more read commands after the leave command.
  frame_hook_clear();
  submenu_exit();
}

void drivetest_send(uint32_t command) {
  (void)drive_cmd(command);
  // The poll spends two calls taking this from 2 to 0 and reads again on the third at the
  // earliest.
  kt_w16(k_drive_countdown, k_command_wait);
  kt_w8(k_test_page, k_page_drive_test);
}

void drivetest_stop_motor() { drivetest_send(k_cmd_stop_motor); }
void drivetest_roll_right() { drivetest_send(k_cmd_roll_right); }
void drivetest_roll_left() { drivetest_send(k_cmd_roll_left); }
void drivetest_clutch_on() { drivetest_send(k_cmd_clutch_on); }
void drivetest_clutch_off() { drivetest_send(k_cmd_clutch_off); }
void drivetest_lamp() { drivetest_send(k_cmd_lamp); }

void drivetest_set_steer_center() {
  centre_set(k_drive_steer_reading, k_setting_steering_centre, k_steer_least, k_steer_most,
             k_cmd_steer_center);
}

void drivetest_set_cabin_center() {
  centre_set(k_drive_cabin_reading, k_setting_cabin_centre, k_cabin_least, k_cabin_most,
             k_cmd_cabin_center);
}

void drivetest_poll() {
  const uint32_t countdown = kt_r16(k_drive_countdown);
  if (countdown != 0) {
    kt_w16(k_drive_countdown, countdown - 1);
    return;
  }
  const bool six = six_lamp_cabinet();
  // The counter's low bit shares out the fields, so a reading is refreshed every second field; the
  // six-lamp cabinet leaves its odd fields idle.
  if ((kt_r32(k_frame_counter) & 1) != 0) {
    if (six) return;
    (void)drive_cmd(k_cmd_read_cabin);
    const uint32_t reading = kt_r8(k_drive_status);
    kt_w8(k_drive_cabin_reading, reading);
    (void)con_printf_guest(k_cabin_cell, k_drive_cabin_format, reading,
                           kt_r8(k_setting_cabin_centre));
    return;
  }
  (void)drive_cmd(k_cmd_read_steer);
  const uint32_t reading = kt_r8(k_drive_status);
  kt_w8(k_drive_steer_reading, reading);
  (void)con_printf_guest(six ? k_steer_cell_six : k_steer_cell_five, k_drive_steer_format,
                         reading, kt_r8(k_setting_steering_centre));
}

TESTMODE_OUTPUT_DRIVE_ROUTINES(KT_ROUTINE_FORMS)
