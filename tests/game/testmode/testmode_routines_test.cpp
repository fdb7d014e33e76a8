// The test mode's shared routines as the registry holds them after
// start-up: each address answers its adapter, under the adapter's name and
// with its kind; a draft runs through a call by address as a verified
// routine does.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "game/system/drive.h"
#include "game/testmode/testmode_map.h"
#include "game/testmode/testmode_routines.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

// Checks the registry that lets a guest address reach its host adapter, first as data and then by
// running it. A table of expected rows is looked up address by address, and each entry found must
// agree on adapter, name and kind. Two drive-test routines are then called by address from the
// same starting state, one registered as verified and one as a draft, and must leave the same
// queued command, page and countdown. The rows are constant; what the second test shares between
// its cases is guest memory, the register context and the drive queue, so it sets these up again
// before each call.
struct registration {
  // The lookup key, a guest code address. It has to be the exact address the routine is registered
  // under, since the test hands it to the lookup unchanged.
  uint32_t address;
  // Compared as a function pointer, so a row passes only if the registry holds this very adapter
  // and not another one that behaves alike.
  kt_routine_fn adapter;
  // The adapter's identifier spelled as text, including its _abi ending. It also labels failures,
  // so a bad row can be found without its address.
  const char* name;
  // The expected standing of the routine, draft or verified. When a routine's registration moves
  // from one to the other, its row here has to move with it or the test fails.
  kt_kind kind;
};

// The memory and ROM tests with their prints, the 3D board's memory
// tests, the developer editors, the test mode's entry and exit, the list
// and main menus and the memory-test, output-test, coin-menu, drive-test
// and sound-menu pages, by address.
const registration k_shared[] = {
    {0x9848, rom_test_abi, "rom_test_abi", kt_kind::verified},
    {0x9958, rom_test_chip_abi, "rom_test_chip_abi", kt_kind::verified},
    {0x9AB0, rom_test_map_abi, "rom_test_map_abi", kt_kind::verified},
    {0x9AD8, rom_test_unmap_abi, "rom_test_unmap_abi", kt_kind::verified},
    {0x9B00, rom_crc16_abi, "rom_crc16_abi", kt_kind::verified},
    {0x9B58, ram_test_abi, "ram_test_abi", kt_kind::verified},
    {0x9CB8, ram_test_map_abi, "ram_test_map_abi", kt_kind::verified},
    {0x9CE0, ram_test_unmap_abi, "ram_test_unmap_abi", kt_kind::verified},
    {0x9D20, ram_test_region_abi, "ram_test_region_abi", kt_kind::verified},
    {0x9E60, input_test_draw_abi, "input_test_draw_abi", kt_kind::draft},
    {0xA0C8, vrom_test_run_abi, "vrom_test_run_abi", kt_kind::draft},
    {0xA1B8, vram_test_run_abi, "vram_test_run_abi", kt_kind::draft},
    {0xA29C, scan_test_run_abi, "scan_test_run_abi", kt_kind::verified},
    {0xA340, scan_draw_header_abi, "scan_draw_header_abi", kt_kind::verified},
    {0xA438, scan_print_error_abi, "scan_print_error_abi", kt_kind::verified},
    {0xA52C, srom_test_draw_abi, "srom_test_draw_abi", kt_kind::draft},
    {0xA6B4, srom_sums_abi, "srom_sums_abi", kt_kind::draft},
    {0xA6BC, diag_report_abi, "diag_report_abi", kt_kind::verified},
    {0xA864, diag_clear_abi, "diag_clear_abi", kt_kind::draft},
    {0xA88C, diag_putc_abi, "diag_putc_abi", kt_kind::draft},
    {0xA900, diag_puts_alt_abi, "diag_puts_alt_abi", kt_kind::draft},
    {0xA964, diag_puts_abi, "diag_puts_abi", kt_kind::verified},
    {0xA9C8, diag_puts_nothing_abi, "diag_puts_nothing_abi", kt_kind::verified},
    {0xA9CC, diag_put_hex_abi, "diag_put_hex_abi", kt_kind::draft},
    {0xAA30, diag_put_dec_abi, "diag_put_dec_abi", kt_kind::draft},
    {0xAA94, diag_sprint_hex_abi, "diag_sprint_hex_abi", kt_kind::verified},
    {0xAB04, diag_strcpy_abi, "diag_strcpy_abi", kt_kind::verified},
    {0xAB20, diag_strcat_abi, "diag_strcat_abi", kt_kind::verified},
    {0xAB4C, diag_delay_abi, "diag_delay_abi", kt_kind::verified},
    {0xAB90, diag_wait_button_abi, "diag_wait_button_abi", kt_kind::verified},
    {0xABFC, diag_menu_choice_abi, "diag_menu_choice_abi", kt_kind::verified},
    {0xFB1C, memtest_menu_abi, "memtest_menu_abi", kt_kind::draft},
    {0xFE58, memtest_quick_abi, "memtest_quick_abi", kt_kind::draft},
    {0x1048C, memtest_culling_menu_abi, "memtest_culling_menu_abi", kt_kind::draft},
    {0x105E8, memtest_polygon_abi, "memtest_polygon_abi", kt_kind::draft},
    {0x10D64, memtest_polygon_fifo_abi, "memtest_polygon_fifo_abi", kt_kind::verified},
    {0x11500, memtest_depth_abi, "memtest_depth_abi", kt_kind::verified},
    {0x11EF4, memtest_video_abi, "memtest_video_abi", kt_kind::verified},
    {0x130D4, memtest_texture_abi, "memtest_texture_abi", kt_kind::verified},
    {0x13714, diag_rom_checksum_abi, "diag_rom_checksum_abi", kt_kind::draft},
    {0x4CB7C, view_edit_draw_help_abi, "view_edit_draw_help_abi", kt_kind::draft},
    {0x4CC8C, view_edit_input_abi, "view_edit_input_abi", kt_kind::draft},
    {0x4CE0C, view_edit_page_abi, "view_edit_page_abi", kt_kind::draft},
    {0x4D4BC, debugcam_page_abi, "debugcam_page_abi", kt_kind::draft},
    {0x4D9E8, editor_screen_open_abi, "editor_screen_open_abi", kt_kind::draft},
    {0x4DA3C, editor_screen_close_abi, "editor_screen_close_abi", kt_kind::draft},
    {0x4DA90, editor_screen_clear_abi, "editor_screen_clear_abi", kt_kind::draft},
    {0x4DAB8, keyedit_page_abi, "keyedit_page_abi", kt_kind::draft},
    {0x4DD34, keyedit_draw_abi, "keyedit_draw_abi", kt_kind::draft},
    {0x4E244, keyedit_file_item_abi, "keyedit_file_item_abi", kt_kind::draft},
    {0x4E344, key_load_abi, "key_load_abi", kt_kind::draft},
    {0x4E398, key_delete_abi, "key_delete_abi", kt_kind::draft},
    {0x4E40C, key_save_abi, "key_save_abi", kt_kind::draft},
    {0x4E458, key_backup_abi, "key_backup_abi", kt_kind::draft},
    {0x4E4CC, key_insert_abi, "key_insert_abi", kt_kind::draft},
    {0x4E588, key_run_wrap_abi, "key_run_wrap_abi", kt_kind::draft},
    {0x4E5E0, key_table_pack_abi, "key_table_pack_abi", kt_kind::draft},
    {0x4E714, keyedit_turn_sun_abi, "keyedit_turn_sun_abi", kt_kind::draft},
    {0x4E770, keyedit_draw_sun_abi, "keyedit_draw_sun_abi", kt_kind::verified},
    {0x4E804, arrow_draw_abi, "arrow_draw_abi", kt_kind::draft},
    {0x4E848, arrow_draw_saved_abi, "arrow_draw_saved_abi", kt_kind::draft},
    {0x4E980, texedit_page_abi, "texedit_page_abi", kt_kind::draft},
    {0x4EAE4, radar_start_abi, "radar_start_abi", kt_kind::draft},
    {0x4EB44, radar_draw_abi, "radar_draw_abi", kt_kind::draft},
    {0x4EE3C, gamma_table_reset_abi, "gamma_table_reset_abi", kt_kind::draft},
    {0x4EFE4, gamma_segment_fill_abi, "gamma_segment_fill_abi", kt_kind::draft},
    {0x4F3D4, testmode_enter_abi, "testmode_enter_abi", kt_kind::verified},
    {0x4F4A0, listmenu_frame_abi, "listmenu_frame_abi", kt_kind::verified},
    {0x4F6CC, testmode_exit_abi, "testmode_exit_abi", kt_kind::draft},
    {0x4F6EC, mainmenu_open_abi, "mainmenu_open_abi", kt_kind::verified},
    {0x4F760, testmode_leave_abi, "testmode_leave_abi", kt_kind::verified},
    {0x4F7FC, memtest_open_abi, "memtest_open_abi", kt_kind::verified},
    {0x4F860, memtest_cpu_ram_abi, "memtest_cpu_ram_abi", kt_kind::verified},
    {0x4F88C, memtest_cpu_rom_abi, "memtest_cpu_rom_abi", kt_kind::verified},
    {0x4F8BC, memtest_video_ram_abi, "memtest_video_ram_abi", kt_kind::draft},
    {0x4F8E8, memtest_video_rom_abi, "memtest_video_rom_abi", kt_kind::draft},
    {0x4F914, memtest_sound_rom_abi, "memtest_sound_rom_abi", kt_kind::draft},
    {0x4F940, testpage_wait_continue_abi, "testpage_wait_continue_abi", kt_kind::verified},
    {0x4FA00, memtest_done_abi, "memtest_done_abi", kt_kind::verified},
    {0x4FA10, testpage_show_exit_abi, "testpage_show_exit_abi", kt_kind::verified},
    {0x4FA78, boundaryscan_run_abi, "boundaryscan_run_abi", kt_kind::verified},
    {0x4FAF0, testpage_wait_exit_abi, "testpage_wait_exit_abi", kt_kind::verified},
    {0x4FB10, outputtest_open_abi, "outputtest_open_abi", kt_kind::verified},
    {0x4FC68, outputtest_frame_abi, "outputtest_frame_abi", kt_kind::verified},
    {0x4FE04, coinmenu_enter_abi, "coinmenu_enter_abi", kt_kind::verified},
    {0x4FE14, coinmenu_open_abi, "coinmenu_open_abi", kt_kind::verified},
    {0x4FE88, coinmenu_exit_abi, "coinmenu_exit_abi", kt_kind::verified},
    {0x4FEB4, drivetest_enter_abi, "drivetest_enter_abi", kt_kind::verified},
    {0x4FED8, drivetest_open_abi, "drivetest_open_abi", kt_kind::verified},
    {0x4FF70, drivetest_stop_motor_abi, "drivetest_stop_motor_abi", kt_kind::verified},
    {0x4FF78, drivetest_roll_right_abi, "drivetest_roll_right_abi", kt_kind::verified},
    {0x4FF80, drivetest_roll_left_abi, "drivetest_roll_left_abi", kt_kind::verified},
    {0x4FF88, drivetest_clutch_on_abi, "drivetest_clutch_on_abi", kt_kind::verified},
    {0x4FF90, drivetest_clutch_off_abi, "drivetest_clutch_off_abi", kt_kind::verified},
    {0x4FF98, drivetest_set_steer_center_abi, "drivetest_set_steer_center_abi", kt_kind::verified},
    {0x4FFB8, drivetest_set_cabin_center_abi, "drivetest_set_cabin_center_abi", kt_kind::verified},
    {0x4FFD8, drivetest_lamp_abi, "drivetest_lamp_abi", kt_kind::verified},
    {0x4FFDC, drivetest_send_abi, "drivetest_send_abi", kt_kind::draft},
    {0x5000C, drivetest_poll_abi, "drivetest_poll_abi", kt_kind::verified},
    {0x50124, drivetest_exit_abi, "drivetest_exit_abi", kt_kind::verified},
    {0x5015C, soundmenu_enter_abi, "soundmenu_enter_abi", kt_kind::verified},
};

using TestmodeRoutines = kt_test::TestmodeTest;

// Walks the table and asks the registry about each address in two steps: the address gives a hook,
// and the hook gives the entry that holds adapter, name and kind. Nothing is called here; running
// a routine through its address is left to the next test.
TEST_F(TestmodeRoutines, EachSharedRoutineAnswersItsAdapterNameAndKind) {
  // Pins the table's length, so a row lost or added by accident shows up even when the remaining
  // rows all match. A deliberate change to the table has to change this number too.
  EXPECT_EQ(std::size(k_shared), 101u);
  for (const registration& r : k_shared) {
    // Puts the routine's name on any failure in this pass; the checks below are the same for each
    // row and would not say which one failed.
    SCOPED_TRACE(r.name);
    // For the first row, 0x9848 must lead to the entry holding rom_test_abi, the name
    // "rom_test_abi" and the kind verified.
    const kt_decomp_entry* entry = kt_decomp_at(kt_hook_find(r.address));
    // An assertion, not an expectation: the checks below read through the pointer. An address with
    // no entry therefore ends the whole test, and later rows are not reached.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->routine, r.adapter);
    // Wrapped in a string so that the characters are compared; two equal names may well sit at
    // different pointers.
    EXPECT_EQ(std::string(entry->name), r.name);
    // An expectation like the two before it, so a row wrong in several ways reports each of them
    // and the loop goes on.
    EXPECT_EQ(entry->kind, r.kind);
  }
}

// The drive test's draft send, called by address with its command in r3,
// does what the verified lamp command does.
TEST_F(TestmodeRoutines, ADraftRunsByAddressAsAVerifiedRoutineDoes) {
  // Each case pairs an address with the word placed in r3. The lamp routine gets 0 and is still
  // expected to queue 0x87, so that command can't come from its argument; the send routine is
  // handed 0x87 and must pass it on.
  struct Case {
    uint32_t address, r3;
  } cases[] = {{k_fn_drivetest_lamp, 0}, {k_fn_drivetest_send, 0x87}};
  for (const Case& c : cases) {
    // The cases have no names, so the address labels them, in hex as the table above writes it.
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    // Both cases expect exactly one queued command, so the second must not find the first one's
    // 0x87 still waiting.
    drive_queue_reset();
    // Starts from a page other than the expected 38; otherwise the second case would pass on the
    // value the first had left.
    kt_test::plant8(k_test_page, 1);
    // Zero for the same reason: the 2 checked below must have been written by this call.
    kt_test::plant16(k_drive_countdown, 0);
    // r3 carries the first integer argument in the PowerPC calling convention, so it is set last,
    // right before the call.
    kt_ctx.r[3] = c.r3;
    // Goes through the registry by address instead of calling the C++ function, which is what
    // shows that a draft is reachable in the same way as a verified routine.
    kt_call(c.address);
    // Compares the whole queue: a missing, repeated or extra command fails. The braces make a list
    // of one byte, 0x87, not a vector of that length.
    EXPECT_EQ(kt_test::drive_commands(), std::vector<uint8_t>{0x87});
    // Both routines must move the test mode from page 1 to page 38 as well as queue the command.
    EXPECT_EQ(kt_test::peek8(k_test_page), 38);
    // The countdown has to go from 0 to 2 in both cases; it is a halfword, hence the 16-bit plant
    // and peek.
    EXPECT_EQ(kt_test::peek16(k_drive_countdown), 2);
  }
}

}  // namespace
