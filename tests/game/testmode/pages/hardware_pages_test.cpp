// The boundary-scan, output, drive-board and input test pages, with the
// scan stood in for by a routine that leaves planted errors, the drive
// board's ring read back, and the printed texts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/system/drive.h"
#include "game/testmode/pages/boundary_scan.h"
#include "game/testmode/pages/input_test.h"
#include "game/testmode/pages/output_drive_test.h"
#include "game/testmode/testmode_map.h"
#include "game/world/world_routines.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_layer0 = 0xF10F8000;
constexpr uint32_t k_foot = 0xF10F9626;

// Each test sets this before its run; the routine standing in for the scan takes no arguments, so
// the count reaches it through this global.
uint32_t g_scan_errors;
// Leaves what the page reads after a scan: the count, then three words an error at 12-byte steps
// from 0xA0000. Word w of error i is i << 8 | w, so error 2's word 1 lies at 0xA001C and holds
// 0x201.
void scan_stand_in_abi() {
  kt_test::plant32(k_jtag_error_count, g_scan_errors);
  for (uint32_t i = 0; i < g_scan_errors; i++) {
    for (uint32_t w = 0; w < 3; w++) kt_test::plant32(0xA0000 + 12 * i + 4 * w, i << 8 | w);
  }
}

class HardwarePages : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    vblanks_on();
  }
  // The printed texts in print order without their cells, for tests that ask what was printed and
  // not where.
  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& p : kt_test::printed()) out.push_back(p.text);
    return out;
  }
};

// Twenty-nine errors fill a screen, so thirty is the smallest count that makes the page wait and
// begin a second one.
TEST_F(HardwarePages, ThirtyScanErrorsFillAScreenWaitForTestAndGoOnAtTheTop) {
  g_scan_errors = 30;
  kt_test::add_routine(k_fn_gfx_boundary_scan_test, scan_stand_in_abi, "scan");
  plant_text(k_scan_error_format, "E%x");
  plant_text(k_scan_more_text, "MORE");
  plant_text(k_scan_errors_text, "ERRORS");
  // Planted before the run because the test gets control back only after the whole list has been
  // shown and can't press anything during the wait.
  plant32(k_switch_pressed, 0x80000000);  // TEST down already
  scan_test_run();
  // The header's line with errors, 29 error lines on rows 11 to 39, the
  // wait's line, the header again and the 30th error on row 11.
  std::vector<uint32_t> error_cells;
  // Keeps the order of the three kinds of text, each error shortened to "e": entry 0 is ERRORS, 1
  // to 29 are errors, 30 is MORE, 31 is ERRORS again and 32 the thirtieth error.
  std::vector<std::string> seen;
  for (const auto& p : kt_test::printed()) {
    if (p.text == "MORE" || p.text == "ERRORS") seen.push_back(p.text);
    // ERRORS starts with the same letter as the planted error format, so it is excluded by name,
    // or the headers would count as errors.
    if (p.text[0] == 'E' && p.text != "ERRORS") {
      error_cells.push_back(p.cell);
      seen.push_back("e");
    }
  }
  ASSERT_EQ(error_cells.size(), 30u);
  // A row is 128 bytes and a cell two, so the offset 28 is column 14; the last i, 28, lands on row
  // 39.
  for (uint32_t i = 0; i < 29; i++) EXPECT_EQ(error_cells[i], k_layer0 + (11 + i) * 128 + 28) << i;
  EXPECT_EQ(error_cells[29], k_layer0 + 11 * 128 + 28);
  EXPECT_EQ(seen[0], "ERRORS");
  EXPECT_EQ(seen[30], "MORE");
  EXPECT_EQ(seen[31], "ERRORS");
  // The row count starts again with the new screen, so after thirty errors it stands at 1.
  EXPECT_EQ(peek32(k_scan_row), 1u);
}

TEST_F(HardwarePages, NoScanErrorShowsTheCountAlone) {
  g_scan_errors = 0;
  kt_test::add_routine(k_fn_gfx_boundary_scan_test, scan_stand_in_abi, "scan");
  plant_text(k_scan_count_format, "%x");
  // Planted though it must not show, so that the search for it below would find it if the page
  // printed it.
  plant_text(k_scan_errors_text, "ERRORS");
  plant8(k_test_page, 9);
  boundaryscan_run();
  EXPECT_EQ(peek8(k_test_page), 10);
  const auto t = texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "0"), t.end());
  EXPECT_EQ(std::find(t.begin(), t.end(), "ERRORS"), t.end());
}

TEST_F(HardwarePages, EachLampIsLitAloneForThirtyTwoFields) {
  // The table names bits counted from the top of a 32-bit word: 31 is 0x01 and 26 is 0x20.
  const uint8_t lamp_bits[6] = {31, 30, 29, 28, 27, 26};  // bits 0x01 ... 0x20
  kt_test::plant_bytes(k_lamp_table, lamp_bits, 6);
  plant8(k_test_page, 12);
  struct lamp_case {
    uint8_t cabinet;
    uint32_t field;
    uint8_t lamps;
  };
  // The lamp is field / 32, wrapped at the cabinet's number of lamps. Fields 128 and 159 both give
  // lamp 4, 0x10. Field 160 gives 5, which wraps to lamp 0 among drive index 0's five lamps but is
  // the sixth lamp, 0x20, with index 1, where 192 wraps instead.
  const lamp_case cases[] = {{0, 0, 0x01},   {0, 127, 0x08}, {0, 128, 0x10}, {0, 159, 0x10},
                             {0, 160, 0x01}, {1, 160, 0x20}, {1, 192, 0x01}};
  for (const lamp_case& c : cases) {
    SCOPED_TRACE(c.field);
    plant8(k_setting_drive_index, c.cabinet);
    plant32(k_frame_counter, c.field);
    plant8(k_lamp_shadow, 0xC0);  // lamps of the other cabinet's kept
    outputtest_frame();
    EXPECT_EQ(peek8(k_lamp_shadow), 0xC0 | c.lamps);
  }
  // Select: the page goes back and only the two lowest lamps stay.
  plant8(k_lamp_shadow, 0xFF);
  plant32(k_switch_pressed, k_sw_select);
  outputtest_frame();
  EXPECT_EQ(peek8(k_test_page), 5);
  EXPECT_EQ(peek8(k_lamp_shadow), 0x03);
}

TEST_F(HardwarePages, CentresAreKeptOnlyInTheirRanges) {
  struct centre_case {
    void (*routine)();
    uint32_t reading_cell, centre_cell;
    uint8_t reading;
    bool kept;
    uint8_t command;
  };
  // Each range is tried at both ends and one step outside them: the steering keeps 112 to 143, the
  // cabin 96 to 159.
  const centre_case cases[] = {
      {drivetest_set_steer_center, k_drive_steer_reading, k_setting_steering_centre, 111, false, 0x85},
      {drivetest_set_steer_center, k_drive_steer_reading, k_setting_steering_centre, 112, true, 0x85},
      {drivetest_set_steer_center, k_drive_steer_reading, k_setting_steering_centre, 143, true, 0x85},
      {drivetest_set_steer_center, k_drive_steer_reading, k_setting_steering_centre, 144, false, 0x85},
      {drivetest_set_cabin_center, k_drive_cabin_reading, k_setting_cabin_centre, 95, false, 0x86},
      {drivetest_set_cabin_center, k_drive_cabin_reading, k_setting_cabin_centre, 96, true, 0x86},
      {drivetest_set_cabin_center, k_drive_cabin_reading, k_setting_cabin_centre, 159, true, 0x86},
      {drivetest_set_cabin_center, k_drive_cabin_reading, k_setting_cabin_centre, 160, false, 0x86},
  };
  for (const centre_case& c : cases) {
    SCOPED_TRACE(int(c.reading));
    drive_queue_reset();
    // 0x77 equals none of the readings, so finding it afterwards shows that a refused reading left
    // the old centre in place.
    plant8(c.centre_cell, 0x77);
    plant8(c.reading_cell, c.reading);
    kt_test::plant16(k_drive_countdown, 0);
    plant8(k_test_page, 1);
    c.routine();
    // The page moves to 38 whether or not the centre was kept; the command and the countdown of 2
    // come only with a kept one.
    EXPECT_EQ(peek8(k_test_page), 38);
    EXPECT_EQ(peek8(c.centre_cell), c.kept ? c.reading : 0x77);
    EXPECT_EQ(kt_test::drive_commands(), c.kept ? std::vector<uint8_t>{c.command} : std::vector<uint8_t>{});
    EXPECT_EQ(peek16(k_drive_countdown), c.kept ? 2 : 0);
  }
}

TEST_F(HardwarePages, TheHookWaitsTwoFieldsAfterACommandThenReadsBothInTurn) {
  plant_text(k_drive_steer_format, "S%x");
  plant_text(k_drive_cabin_format, "C%x");
  plant8(k_setting_drive_index, 0);
  plant32(k_drive_menu_five + 20, 0xFFFFFFFF);  // a menu of no texts
  drivetest_enter();
  EXPECT_EQ(peek32(k_frame_hook_word), k_fn_drivetest_poll);
  EXPECT_EQ(peek16(k_drive_countdown), 0);
  // Drops whatever the entry queued, so that the roll's 0x82 is the first command in the list.
  drive_queue_reset();
  drivetest_roll_left();
  std::vector<uint8_t> sent;
  // The status byte carries the field number, so a reading tells which field took it: 0x4C is
  // field 12's, for the steering, and 0x4D field 13's, for the cabin. A poll that did not wait
  // through fields 10 and 11 would add commands to the three expected.
  for (uint32_t field = 10; field < 14; field++) {
    plant32(k_frame_counter, field);
    plant8(k_drive_status, uint8_t(0x40 + field));
    drivetest_poll();
  }
  EXPECT_EQ(kt_test::drive_commands(), (std::vector<uint8_t>{0x82, 0xD5, 0xD6}));
  EXPECT_EQ(peek8(k_drive_steer_reading), 0x4C);
  EXPECT_EQ(peek8(k_drive_cabin_reading), 0x4D);
  // Leaving: 0xCA, no hook, the main menu's page.
  drivetest_exit();
  EXPECT_EQ(kt_test::drive_commands().back(), 0xCA);
  EXPECT_EQ(peek32(k_frame_hook_word), 0u);
  EXPECT_EQ(peek8(k_test_page), 5);
}

TEST_F(HardwarePages, InputSwitchesFromTheServiceByteAndTheSwitchWord) {
  plant_text(k_input_switch_format, "%s=%s");
  plant_text(0x141000, "ON");
  plant_text(0x141010, "OFF");
  plant_text(0x141020, "SW");
  plant32(k_input_on_word, 0x141000);
  plant32(k_input_off_word, 0x141010);
  // The service byte's bit 0 and the switch word's top bit closed.
  plant8(k_service_record, 0x01);
  plant32(k_switch_record, 0x80000000);
  // The third byte is a bit counted from the top, and the last byte picks its source: 1 the
  // service byte, 0 the switch word. Record 0 finds the service byte's 0x01 and record 2 the
  // switch word's 0x80000000; record 3 asks for the same bit 0 as record 2, but of the service
  // byte, and stays off.
  const uint8_t records[][4] = {{0, 0, 31, 1}, {0, 1, 30, 1}, {0, 2, 0, 0}, {0, 3, 0, 1}};
  plant32(k_input_switch_count, 4);
  for (uint32_t i = 0; i < 4; i++) {
    kt_test::plant_bytes(k_input_switches + 8 * i, records[i], 4);
    plant32(k_input_switches + 8 * i + 4, 0x141020);
  }
  input_test_lines();
  const auto t = texts();
  ASSERT_GE(t.size(), 6u);
  // Two more texts follow the switch lines, so the four lines are the sixth to the third from the
  // end.
  EXPECT_EQ(std::vector<std::string>(t.end() - 6, t.end() - 2),
            (std::vector<std::string>{"SW=ON", "SW=OFF", "SW=ON", "SW=OFF"}));
  // The whole screen reads the service switches first: this board's are
  // all open.
  kt_test::command_list_reset();
  // Reading the service switches replaces the planted byte, which turns record 0 off; record 2
  // stays on because the switch word is still the planted one.
  input_test_draw();
  const auto u = texts();
  EXPECT_EQ(std::vector<std::string>(u.end() - 6, u.end() - 2),
            (std::vector<std::string>{"SW=OFF", "SW=OFF", "SW=ON", "SW=OFF"}));
}

}  // namespace
