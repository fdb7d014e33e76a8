// The operator test mode's routine tables: one row a routine, X(name, guest
// address, kind, form, minimum cost), by module and by address (the forms
// are explained in runtime/ppc/routine.h).
#pragma once
#include <cstdint>

#include "runtime/ppc/routine.h"

// The diagnostic console (menu/console.cpp).
#define TESTMODE_CONSOLE_ROUTINES(X)                     \
  X(diag_report,       0x0A6BC, verified, custom,   0)   \
  X(diag_clear,        0x0A864, draft,    custom,   0)   \
  X(diag_putc,         0x0A88C, draft,    custom,   0)   \
  X(diag_puts_alt,     0x0A900, draft,    custom,   0)   \
  X(diag_puts,         0x0A964, verified, custom,   0)   \
  X(diag_puts_nothing, 0x0A9C8, verified, standard, 0)   \
  X(diag_put_hex,      0x0A9CC, draft,    custom,   0)   \
  X(diag_put_dec,      0x0AA30, draft,    custom,   0)   \
  X(diag_sprint_hex,   0x0AA94, verified, standard, 0)   \
  X(diag_strcpy,       0x0AB04, verified, standard, 0)   \
  X(diag_strcat,       0x0AB20, verified, standard, 0)   \
  X(diag_delay,        0x0AB4C, verified, standard, 0)   \
  X(diag_wait_button,  0x0AB90, verified, standard, 0)   \
  X(diag_menu_choice,  0x0ABFC, verified, standard, 0)

// The developer editors' switch, overlay and help lines (dev/editor.cpp).
#define TESTMODE_EDITOR_ROUTINES(X)                    \
  X(view_edit_draw_help, 0x4CB7C, draft, standard, 0)  \
  X(view_edit_input,     0x4CC8C, draft, standard, 0)  \
  X(editor_screen_open,  0x4D9E8, draft, standard, 0)  \
  X(editor_screen_close, 0x4DA3C, draft, standard, 0)  \
  X(editor_screen_clear, 0x4DA90, draft, standard, 0)

// The camera-view editor and the debug camera (dev/view_editor.cpp).
#define TESTMODE_VIEW_EDITOR_ROUTINES(X)                    \
  X(view_edit_page, 0x4CE0C, draft, standard, 0)            \
  X(debugcam_page,  0x4D4BC, draft, regs,     0, void, r27)

// The arrow (dev/arrow.cpp), the texture browser (dev/texture_browser.cpp),
// the radar (dev/radar.cpp) and the gamma table (dev/gamma.cpp).
#define TESTMODE_ARROW_ROUTINES(X)                  \
  X(arrow_draw,       0x4E804, draft, custom, 0)    \
  X(arrow_draw_saved, 0x4E848, draft, custom, 0)
// A table is one logical line, so each row but the last ends in a backslash, and a sole row like
// this one has none. The next table's #define follows with no blank line between: a backslash
// after texedit_page's row would splice that directive into this macro's body, where a # that
// isn't followed by a parameter name doesn't compile. When a row is added here, the backslash goes
// on the row that stops being last.
#define TESTMODE_TEXTURE_ROUTINES(X) \
  X(texedit_page, 0x4E980, draft, standard, 0)
// The arrow, texture, radar and gamma tables follow one another in address order, from 0x4E804 up
// to 0x4EFE4, so a row's place can be found from its address across the four. They stay separate
// macros so that each can be expanded on its own with a chosen X. A table by itself emits nothing:
// radar_start and radar_draw become code only where some X is applied to them.
#define TESTMODE_RADAR_ROUTINES(X)               \
  X(radar_start, 0x4EAE4, draft, standard, 0)    \
  X(radar_draw,  0x4EB44, draft, standard, 0)
// Addresses are written in hex and advance in multiples of four, as PowerPC instructions are four
// bytes long and word-aligned. The two rows here start 0x1A8 bytes apart (0x4EFE4 - 0x4EE3C =
// 424), which leaves room for at most 106 instructions before the second entry. An address that
// isn't a multiple of four can't be a routine's entry, which makes a quick check on a new row.
#define TESTMODE_GAMMA_ROUTINES(X)                     \
  X(gamma_table_reset,  0x4EE3C, draft, standard, 0)   \
  X(gamma_segment_fill, 0x4EFE4, draft, standard, 0)

// The key editor's page and drawing (dev/key_editor.cpp) and its
// operations on a slot's key table (dev/key_table.cpp).
#define TESTMODE_KEY_EDITOR_ROUTINES(X)                            \
  X(keyedit_page,      0x4DAB8, draft,    regs,     0, void, r12)  \
  X(keyedit_draw,      0x4DD34, draft,    regs,     0, void, r12)  \
  X(keyedit_file_item, 0x4E244, draft,    regs,     0, void, r12)  \
  X(keyedit_turn_sun,  0x4E714, draft,    regs,     0, void, r12)  \
  X(keyedit_draw_sun,  0x4E770, verified, standard, 0)
// The number of arguments depends on the form. A regs row carries two more after the cost, here
// void or r3 and then r12, so key_load hands X seven arguments while key_insert, a custom row,
// hands it five. An X that is to take these tables must therefore accept a variable tail. Changing
// a row's form to or from regs means adding or dropping that pair too. The addresses run from
// 0x4E344 to 0x4E5E0, between keyedit_file_item (0x4E244) and keyedit_turn_sun (0x4E714) of the
// table above: the split follows the source module, and address order holds only within each
// table.
#define TESTMODE_KEY_TABLE_ROUTINES(X)                          \
  X(key_load,       0x4E344, draft, regs,   0, void, r12)       \
  X(key_delete,     0x4E398, draft, regs,   0, r3, r12)         \
  X(key_save,       0x4E40C, draft, regs,   0, void, r12)       \
  X(key_backup,     0x4E458, draft, regs,   0, r3, r12)         \
  X(key_insert,     0x4E4CC, draft, custom, 0)                  \
  X(key_run_wrap,   0x4E588, draft, regs,   0, void, r12)       \
  X(key_table_pack, 0x4E5E0, draft, regs,   0, r3, r12)

// The list-menu engine, its drawing and its menus: the main menu, the coin
// settings, the sound and the graphics tests' menus (menu/list_menu.cpp).
#define TESTMODE_MENU_ROUTINES(X)                                \
  X(listmenu_frame,             0x4F4A0, verified, standard, 0)  \
  X(mainmenu_open,              0x4F6EC, verified, standard, 0)  \
  X(coinmenu_enter,             0x4FE04, verified, standard, 0)  \
  X(coinmenu_open,              0x4FE14, verified, standard, 0)  \
  X(coinmenu_exit,              0x4FE88, verified, standard, 0)  \
  X(soundmenu_enter,            0x5015C, verified, standard, 0)  \
  X(soundmenu_open,             0x5016C, verified, standard, 0)  \
  X(soundmenu_exit,             0x501DC, verified, standard, 0)  \
  X(gfxmenu_enter,              0x50208, draft,    standard, 0)  \
  X(gfxmenu_open,               0x50218, verified, standard, 0)  \
  X(gfxmenu_exit,               0x50294, draft,    standard, 0)  \
  X(listmenu_draw_cursor,       0x50320, verified, standard, 0)  \
  X(listmenu_draw_text,         0x503CC, verified, standard, 0)  \
  X(mainmenu_draw_eeprom_count, 0x504AC, verified, standard, 0)

// The widened game-assignments page and the port's INPUT SETTINGS and
// MULTIPLAYER pages, one page routine for the three (menu/port_pages.cpp).
#define TESTMODE_PORT_PAGE_ROUTINES(X)                     \
  X(gameassign_enter,     0x5072C, verified, standard, 0)  \
  X(gameassign_frame,     0x50790, verified, standard, 0)  \
  X(gameassign_item_next, 0x50874, verified, standard, 0)  \
  X(gameassign_exit,      0x508C8, verified, standard, 0)  \
  X(gameassign_draw,      0x508EC, verified, standard, 0)

// The test mode's entry, leave message and exit, and the pages that end the
// test pages (menu/test_entry.cpp).
#define TESTMODE_ENTRY_ROUTINES(X)                           \
  X(testmode_enter,         0x4F3D4, verified, standard, 0)  \
  X(testmode_exit,          0x4F6CC, draft,    custom,   0)  \
  X(testmode_leave,         0x4F760, verified, standard, 0)  \
  X(testpage_wait_continue, 0x4F940, verified, standard, 0)  \
  X(testpage_show_exit,     0x4FA10, verified, standard, 0)  \
  X(testpage_wait_exit,     0x4FAF0, verified, standard, 0)  \
  X(testpage_poll_exit,     0x50480, verified, standard, 0)

// The RAM and ROM tests (pages/ram_rom_test.cpp).
#define TESTMODE_RAM_ROM_ROUTINES(X)                    \
  X(rom_test,        0x09848, verified, standard, 0)    \
  X(rom_test_chip,   0x09958, verified, standard, 0)    \
  X(rom_test_map,    0x09AB0, verified, standard, 0)    \
  X(rom_test_unmap,  0x09AD8, verified, standard, 0)    \
  X(rom_crc16,       0x09B00, verified, standard, 0)    \
  X(ram_test,        0x09B58, verified, standard, 0)    \
  X(ram_test_map,    0x09CB8, verified, standard, 0)    \
  X(ram_test_unmap,  0x09CE0, verified, standard, 0)    \
  X(ram_test_region, 0x09D20, verified, custom,   0)

// The memory-test chain's pages, the sound-ROM sums and the runners of the
// 3D board's tests (pages/memtest_pages.cpp).
#define TESTMODE_MEMTEST_ROUTINES(X)                                \
  X(vrom_test_run,     0x0A0C8, draft,    standard, 0)              \
  X(vram_test_run,     0x0A1B8, draft,    standard, 0)              \
  X(srom_test_draw,    0x0A52C, draft,    standard, 0)              \
  X(srom_sums,         0x0A6B4, draft,    standard, 0)              \
  X(memtest_open,      0x4F7FC, verified, standard, 0)              \
  X(memtest_cpu_ram,   0x4F860, verified, standard, 0)              \
  X(memtest_cpu_rom,   0x4F88C, verified, standard, 0)              \
  X(memtest_video_ram, 0x4F8BC, draft,    standard, 2284075061)     \
  X(memtest_video_rom, 0x4F8E8, draft,    standard, 0)              \
  X(memtest_sound_rom, 0x4F914, draft,    standard, 0)              \
  X(memtest_done,      0x4FA00, verified, standard, 0)

// The boundary-scan page (pages/boundary_scan.cpp).
#define TESTMODE_SCAN_ROUTINES(X)                       \
  X(scan_test_run,    0x0A29C, verified, standard, 0)   \
  X(scan_draw_header, 0x0A340, verified, standard, 0)   \
  X(scan_print_error, 0x0A438, verified, standard, 0)   \
  X(boundaryscan_run, 0x4FA78, verified, standard, 0)

// The output test and the drive-board test (pages/output_drive_test.cpp).
#define TESTMODE_OUTPUT_DRIVE_ROUTINES(X)                         \
  X(outputtest_open,            0x4FB10, verified, standard, 0)   \
  X(outputtest_frame,           0x4FC68, verified, standard, 0)   \
  X(drivetest_enter,            0x4FEB4, verified, standard, 0)   \
  X(drivetest_open,             0x4FED8, verified, standard, 0)   \
  X(drivetest_stop_motor,       0x4FF70, verified, standard, 0)   \
  X(drivetest_roll_right,       0x4FF78, verified, standard, 0)   \
  X(drivetest_roll_left,        0x4FF80, verified, standard, 0)   \
  X(drivetest_clutch_on,        0x4FF88, verified, standard, 0)   \
  X(drivetest_clutch_off,       0x4FF90, verified, standard, 0)   \
  X(drivetest_set_steer_center, 0x4FF98, verified, standard, 0)   \
  X(drivetest_set_cabin_center, 0x4FFB8, verified, standard, 0)   \
  X(drivetest_lamp,             0x4FFD8, verified, standard, 0)   \
  X(drivetest_send,             0x4FFDC, draft,    standard, 0)   \
  X(drivetest_poll,             0x5000C, verified, standard, 0)   \
  X(drivetest_exit,             0x50124, verified, standard, 0)

// The input-test screen and the input test page (pages/input_test.cpp).
#define TESTMODE_INPUT_ROUTINES(X)                       \
  X(input_test_draw, 0x09E60, draft,    standard, 0)     \
  X(inputtest_enter, 0x53714, verified, standard, 0)     \
  X(inputtest_frame, 0x537E4, verified, standard, 0)

// The settings EEPROM's wear warning (menu/eeprom_wear.cpp).
#define TESTMODE_WEAR_ROUTINES(X)                          \
  X(eeprom_wear_check, 0x50524, verified, standard, 0)     \
  X(eeprom_wear_wait,  0x5069C, draft,    standard, 0)

// The sound tests (pages/sound_test.cpp).
#define TESTMODE_SOUND_TEST_ROUTINES(X)                       \
  X(sndtest_auto_enter,     0x54410, verified, standard, 0)   \
  X(sndtest_auto_frame,     0x544F8, verified, custom,   0)   \
  X(sndtest_manual_enter,   0x5464C, verified, custom,   0)   \
  X(sndtest_manual_frame,   0x54770, verified, custom,   0)   \
  X(sndtest_engine_enter,   0x54908, verified, custom,   0)   \
  X(sndtest_engine_frame,   0x54A28, verified, custom,   0)   \
  X(sndtest_music_enter,    0x54B8C, verified, custom,   0)   \
  X(sndtest_music_frame,    0x54CB0, verified, custom,   0)   \
  X(sndtest_exit_check,     0x54E34, verified, custom,   0)   \
  X(sndtest_silence,        0x54E5C, draft,    custom,   0)

// The CRT test (pages/crt_test.cpp); crt_draw_bars_frame is a second entry
// behind crt_draw_bars's prologue.
#define TESTMODE_CRT_TEST_ROUTINES(X)                          \
  X(crt_test_enter,          0x54E90, verified, standard, 0)   \
  X(crt_test_frame,          0x54EE8, verified, custom,   0)   \
  X(crt_page1_enter,         0x54F20, verified, custom,   0)   \
  X(crt_draw_bars,           0x55130, verified, standard, 0)   \
  X(crt_draw_bars_frame,     0x55138, draft,    custom,   0)   \
  X(crt_draw_border,         0x552D0, verified, standard, 0)   \
  X(crt_make_palette,        0x553B4, verified, standard, 0)   \
  X(crt_make_tiles,          0x55440, verified, standard, 0)   \
  X(crt_page1_wait,          0x555E0, verified, standard, 0)   \
  X(crt_page2_enter,         0x55600, verified, custom,   0)   \
  X(crt_page2_wait,          0x557D0, verified, standard, 0)   \
  X(crt_test_done,           0x557F0, verified, standard, 0)   \
  X(crt_page_check,          0x55804, verified, standard, 0)

// The menus of the 3D board's memory tests (pages/r3d_memtest_menu.cpp).
#define TESTMODE_R3D_MENU_ROUTINES(X)                    \
  X(memtest_menu,         0x0FB1C, draft, standard, 0)   \
  X(memtest_culling_menu, 0x1048C, draft, standard, 0)

// The 3D board's memory tests over the JTAG chain's test registers, called
// by guest address from the menus and the video-ROM runner
// (pages/r3d_memtest.cpp).
#define TESTMODE_R3D_TEST_ROUTINES(X)                        \
  X(memtest_quick,        0x0FE58, draft,    custom,   0)    \
  X(memtest_polygon,      0x105E8, draft,    standard, 0)    \
  X(memtest_polygon_fifo, 0x10D64, verified, standard, 0)    \
  X(memtest_depth,        0x11500, verified, standard, 0)    \
  X(memtest_video,        0x11EF4, verified, standard, 0)    \
  X(memtest_texture,      0x130D4, verified, custom,   0)    \
  X(diag_rom_checksum,    0x13714, draft,    standard, 0)

// The frame hook, the test switch's poll and the memory test's ROM entry
// (testmode_services.cpp).
// ram_test_region_rom is the boot ROM's entry of the region test: the same
// routine called from its ROM address.
#define TESTMODE_SERVICE_ROUTINES(X)                                      \
  X(frame_hook_clear,    0x502C0,    verified, standard, 0)               \
  X(frame_hook_run,      0x502CC,    verified, custom,   0)               \
  X(test_switch_poll,    0x502FC,    verified, standard, 0)               \
  X(ram_test_region_rom, 0xFFF19D20, draft,    custom,   0)

// The operator counters (book/bookkeep.cpp).
#define TESTMODE_BOOKKEEP_ROUTINES(X)                    \
  X(bookkeep_init_masks, 0x5299C, verified, standard, 0) \
  X(bookkeep_field,      0x529E8, verified, standard, 0) \
  X(bookkeep_view_field, 0x52A8C, verified, standard, 0) \
  X(bookkeep_crash,      0x52B04, verified, standard, 0) \
  X(bookkeep_big_crash,  0x52B7C, draft,    standard, 0) \
  X(bookkeep_call_1107,  0x52BF4, verified, standard, 0) \
  X(bookkeep_call_1109,  0x52C6C, verified, standard, 0) \
  X(bookkeep_rival_call, 0x52CE4, verified, standard, 0) \
  X(bookkeep_game_end,   0x52D5C, verified, standard, 0) \
  X(bookkeep_game,       0x52EE0, verified, standard, 0)

// The backup clear and its page (book/backup_clear.cpp).
#define TESTMODE_BACKUP_CLEAR_ROUTINES(X)                 \
  X(bookkeep_clear,    0x51A48, verified, standard, 0)    \
  X(backupclear_open,  0x53190, verified, standard, 0)    \
  X(backupclear_step,  0x531E8, verified, standard, 0)    \
  X(backupclear_enter, 0x53220, verified, standard, 0)    \
  X(backupclear_frame, 0x53450, verified, standard, 0)    \
  X(backupclear_done,  0x53674, verified, standard, 0)    \
  X(backupclear_exit,  0x536A8, verified, standard, 0)    \
  X(backup_clear_all,  0x536D4, verified, standard, 0)

// The bookkeeping pages (book/bookkeep_pages.cpp).
#define TESTMODE_BOOKKEEP_PAGE_ROUTINES(X)                      \
  X(bookkeep_open,           0x51984, verified, standard, 0)    \
  X(bookkeep_frame,          0x519E8, verified, standard, 0)    \
  X(bookkeep_draw_page1,     0x51B14, verified, standard, 0)    \
  X(bookkeep_page2_enter,    0x52098, verified, standard, 0)    \
  X(bookkeep_draw_histogram, 0x52198, verified, standard, 0)    \
  X(bookkeep_leave,          0x52988, verified, standard, 0)

// The coin settings and the settings summary (book/coin_settings.cpp).
#define TESTMODE_COIN_ROUTINES(X)                             \
  X(coinsetting_next,      0x50C90, verified, standard, 0)    \
  X(coinsetting_draw,      0x50CD0, verified, standard, 0)    \
  X(manualset_enter,       0x50F44, verified, standard, 0)    \
  X(manualset_frame,       0x50FB4, verified, standard, 0)    \
  X(manualset_item_next,   0x51098, verified, standard, 0)    \
  X(manualset_exit,        0x51120, verified, standard, 0)    \
  X(manualset_draw,        0x51148, verified, standard, 0)    \
  X(coinset_to_choices,    0x514F8, verified, standard, 0)    \
  X(coinset_from_choices,  0x51588, verified, standard, 0)    \
  X(settings_draw_summary, 0x51618, verified, standard, 0)

// The developer screens' shared routines and the render-state reset
// (screens/screen_kit.cpp).
#define TESTMODE_SCREEN_KIT_ROUTINES(X)                 \
  X(render_state_reset, 0x598F8, verified, custom, 0)   \
  X(test_exit_check,    0x59B54, verified, custom, 0)

// The tweak windows (screens/tweak.cpp); the _frame rows are second entries
// behind their routines' prologues.
#define TESTMODE_TWEAK_ROUTINES(X)                            \
  X(tweak_open_window,        0x59B78, verified, custom, 0)   \
  X(tweak_open_window_frame,  0x59B84, draft,    custom, 0)   \
  X(tweak_print_label,        0x59C48, verified, custom, 0)   \
  X(tweak_print_home_cursor,  0x59CB4, verified, custom, 0)   \
  X(tweak_cursor_draw,        0x59D20, verified, custom, 0)   \
  X(tweak_cursor_erase,       0x59DA0, verified, custom, 0)   \
  X(tweak_print_value,        0x59E14, verified, custom, 0)   \
  X(tweak_set_default,        0x59EE8, verified, custom, 0)   \
  X(tweak_print_values,       0x59F2C, verified, custom, 0)   \
  X(tweak_print_values_frame, 0x59F34, draft,    custom, 0)   \
  X(tweak_next_window,        0x59FDC, verified, custom, 0)   \
  X(tweak_next_window_frame,  0x59FE4, draft,    custom, 0)   \
  X(tweak_move_cursor,        0x5A074, verified, custom, 0)   \
  X(tweak_move_cursor_frame,  0x5A07C, draft,    custom, 0)   \
  X(tweak_edit_value,         0x5A1C0, verified, custom, 0)   \
  X(tweak_edit_value_frame,   0x5A1C8, draft,    custom, 0)   \
  X(tweak_reset,              0x5A370, verified, standard, 0) \
  X(tweak_add_window,         0x5A39C, verified, custom, 0)   \
  X(tweak_value_base,         0x5A3F4, verified, custom, 0)   \
  X(tweak_value_get,          0x5A42C, verified, custom, 0)   \
  X(tweak_value_set,          0x5A450, verified, custom, 0)   \
  X(tweak_get_u8,             0x5A474, verified, custom, 0)   \
  X(tweak_get_float,          0x5A484, verified, custom, 0)   \
  X(tweak_set_u8,             0x5A494, verified, custom, 0)   \
  X(tweak_set_u32,            0x5A4AC, verified, custom, 0)

// The object viewer (screens/object_viewer.cpp).
#define TESTMODE_OBJECT_VIEWER_ROUTINES(X)                      \
  X(objview_enter,             0x55898, verified, standard, 0)  \
  X(objview_frame,             0x55934, verified, standard, 0)  \
  X(objview_pose_reset,        0x56208, verified, standard, 0)  \
  X(test_pose_reset,           0x5623C, verified, standard, 0)  \
  X(objview_wheel_xang,        0x56274, verified, standard, 0)  \
  X(objview_wheel_yang,        0x56288, verified, standard, 0)  \
  X(objview_wheel_zang,        0x5629C, verified, standard, 0)  \
  X(objview_wheel_light_h,     0x562B0, verified, standard, 0)  \
  X(objview_wheel_light_v,     0x562C4, verified, standard, 0)  \
  X(objview_wheel_xpos,        0x562D8, verified, standard, 0)  \
  X(objview_wheel_ypos,        0x5632C, verified, standard, 0)

// The polygon load test, the tile viewer and the colour test
// (screens/load_test.cpp).
#define TESTMODE_LOAD_TEST_ROUTINES(X)                          \
  X(polyload_enter,            0x563A4, verified, standard, 0)  \
  X(loadtest_frame,            0x56424, verified, standard, 0)  \
  X(polytest_controls,         0x56A70, verified, standard, 0)  \
  X(polytest_print,            0x56BA0, verified, standard, 0)  \
  X(polytest_place_next,       0x56CE0, verified, custom,   0)  \
  X(polytest_place,            0x56CF0, draft,    custom,   0)  \
  X(tileview_enter,            0x56D48, verified, standard, 0)  \
  X(tileview_frame,            0x56DA0, verified, custom,   0)  \
  X(colortest_enter,           0x56E74, verified, standard, 0)  \
  X(colortest_frame,           0x56ED4, verified, standard, 0)

// The fog test (screens/fog_test.cpp).
#define TESTMODE_FOG_TEST_ROUTINES(X)                            \
  X(fogtest_enter,              0x57160, verified, standard, 0)  \
  X(fogtest_field,              0x571B0, verified, standard, 0)  \
  X(fogtest_field_run,          0x571B8, draft,    custom, 0)    \
  X(fogtest_apply,              0x57328, verified, standard, 0)  \
  X(fogtest_apply_b,            0x5742C, draft,    standard, 0)  \
  X(fogtest_print_legend,       0x57530, verified, standard, 0)  \
  X(fogtest_print_legend_frame, 0x57538, draft,    custom, 0)    \
  X(fogtest_draw_scene,         0x5761C, verified, standard, 0)

// The viewport test and the viewport range screen's entry
// (screens/viewport_test.cpp).
#define TESTMODE_VIEWPORT_TEST_ROUTINES(X)                      \
  X(vptest_enter,        0x578A8, verified, standard, 0)        \
  X(vptest_step,         0x57908, verified, custom,   0)        \
  X(vptest_frame,        0x57934, draft,    custom,   0)        \
  X(vptest_edit,         0x579C8, verified, standard, 0)        \
  X(vptest_item_win_x0,  0x57A38, verified, custom,   0)        \
  X(vptest_item_car_z,   0x57D1C, verified, custom,   0)        \
  X(vptest_print,        0x57D68, verified, standard, 0)        \
  X(vptest_print_frame,  0x57D94, draft,    custom,   0)        \
  X(vptest_draw,         0x58178, verified, standard, 0)        \
  X(vptest_draw_model,   0x58550, verified, standard, 0)        \
  X(vptest_defaults,     0x585C0, verified, standard, 0)        \
  X(vprange_enter,       0x58640, verified, standard, 0)

// The viewport range screen's frame and the texture page screen
// (screens/range_page.cpp).
#define TESTMODE_RANGE_PAGE_ROUTINES(X)                \
  X(vprange_frame, 0x58698, verified, custom,   0)     \
  X(texpage_enter, 0x58BAC, verified, standard, 0)     \
  X(texpage_frame, 0x58C14, verified, custom,   0)

// The node test (screens/node_test.cpp).
#define TESTMODE_NODE_TEST_ROUTINES(X)                    \
  X(nodetest_enter,      0x58E88, verified, standard, 0)  \
  X(nodetest_frame,      0x58F14, verified, custom,   0)  \
  X(nodetest_begin_node, 0x59408, verified, custom,   0)

// The polygon test and the text ruler (screens/ruler_polytest.cpp); the
// _frame row is a second entry behind its routine's prologue.
#define TESTMODE_RULER_POLYTEST_ROUTINES(X)                  \
  X(polytest_enter,         0x59508, verified, standard, 0)  \
  X(polytest_frame,         0x59574, verified, custom,   0)  \
  X(text_ruler_enter,       0x59688, verified, standard, 0)  \
  X(text_ruler_enter_frame, 0x59690, draft,    custom,   0)  \
  X(text_ruler_frame,       0x598D8, verified, custom,   0)

// Hands the same X to each module's table, so one use visits every row of the test mode. A new
// table has to be added here as well, or its rows are missing from whatever is built from the
// whole list; a table listed twice would yield its rows twice. The sequence isn't sorted by
// address: the console's rows from 0x0A6BC come before the RAM and ROM tests' from 0x09848, so a
// search by address can't rely on this order. Two values need an unsigned 32-bit or wider type:
// the address 0xFFF19D20 and memtest_video_ram's cost 2284075061, both above 2147483647.
#define TESTMODE_ROUTINES(X)    \
  TESTMODE_CONSOLE_ROUTINES(X)  \
  TESTMODE_RAM_ROM_ROUTINES(X)  \
  TESTMODE_MEMTEST_ROUTINES(X)  \
  TESTMODE_R3D_MENU_ROUTINES(X) \
  TESTMODE_R3D_TEST_ROUTINES(X) \
  TESTMODE_SCAN_ROUTINES(X)     \
  TESTMODE_OUTPUT_DRIVE_ROUTINES(X) \
  TESTMODE_INPUT_ROUTINES(X)    \
  TESTMODE_SOUND_TEST_ROUTINES(X) \
  TESTMODE_CRT_TEST_ROUTINES(X) \
  TESTMODE_MENU_ROUTINES(X)     \
  TESTMODE_WEAR_ROUTINES(X)     \
  TESTMODE_PORT_PAGE_ROUTINES(X) \
  TESTMODE_ENTRY_ROUTINES(X)    \
  TESTMODE_EDITOR_ROUTINES(X)   \
  TESTMODE_VIEW_EDITOR_ROUTINES(X) \
  TESTMODE_ARROW_ROUTINES(X)    \
  TESTMODE_TEXTURE_ROUTINES(X)  \
  TESTMODE_RADAR_ROUTINES(X)    \
  TESTMODE_GAMMA_ROUTINES(X)    \
  TESTMODE_KEY_EDITOR_ROUTINES(X) \
  TESTMODE_KEY_TABLE_ROUTINES(X) \
  TESTMODE_SERVICE_ROUTINES(X) \
  TESTMODE_BOOKKEEP_ROUTINES(X) \
  TESTMODE_BACKUP_CLEAR_ROUTINES(X) \
  TESTMODE_BOOKKEEP_PAGE_ROUTINES(X) \
  TESTMODE_COIN_ROUTINES(X) \
  TESTMODE_SCREEN_KIT_ROUTINES(X) \
  TESTMODE_TWEAK_ROUTINES(X) \
  TESTMODE_OBJECT_VIEWER_ROUTINES(X) \
  TESTMODE_LOAD_TEST_ROUTINES(X) \
  TESTMODE_FOG_TEST_ROUTINES(X) \
  TESTMODE_VIEWPORT_TEST_ROUTINES(X) \
  TESTMODE_RANGE_PAGE_ROUTINES(X) \
  TESTMODE_NODE_TEST_ROUTINES(X) \
  TESTMODE_RULER_POLYTEST_ROUTINES(X)

TESTMODE_ROUTINES(KT_ROUTINE_NAMES)
