// The test mode's entry, leave message, exit and the pages that end the
// test pages.
#include "game/testmode/menu/test_entry.h"

#include "game/system/board.h"
#include "game/system/console.h"
#include "game/system/drive.h"
#include "game/system/field_time.h"
#include "game/system/screen.h"
#include "game/system/settings.h"
#include "game/system/sound_cues.h"
#include "game/system/tilegen.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "game/testmode/testmode_services.h"
#include "game/world/frame_cycle.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/routine.h"

namespace {

// The drive board's command the entry sends after its ring's reset.
constexpr uint32_t k_drive_test_command = 0xCA;
// The line-mask words of the whole screen, and the lamps the entry keeps.
constexpr uint32_t k_line_mask_from = 0;
constexpr uint32_t k_line_mask_to = 0x1F803F8;
constexpr uint8_t k_lamps_kept = 0x03;
// The system register value the exit leaves for the game's start.
constexpr uint8_t k_exit_bank_value = 0x90;

constexpr uint32_t k_leave_cell = text_cell(k_text_layer_0, 20, 18);
constexpr uint32_t k_line_cell = text_cell(k_text_layer_0, 19, 44);

bool select_pressed() { return (kt_r32(k_switch_pressed) & k_sw_select) != 0; }

}  // namespace

void testmode_enter_step(uint32_t n) {
  switch (n) {
    case 0: (void)cmd_tilemap_clear(k_text_layer_0); break;
    case 1: (void)cmd_tilemap_clear(k_text_layer_2); break;
    case 2: drive_queue_reset(); break;
    case 3: (void)drive_cmd(k_drive_test_command); break;
    case 4: kt_w8(k_test_page, k_page_return); break;
    case 5: screen_blank(); break;
    case 6: cmd_queue(k_fn_tilegen_line_mask_set, k_line_mask_from, k_line_mask_to); break;
    case 7: r3d_frame_begin(); break;
    case 8: r3d_render_state_defaults(); break;
    case 9: (void)r3d_frame_end_framed(); break;
    case 10: sound_pre_race(); break;
    case 11: (void)sound_reset(); break;
    case 12: frame_hook_clear(); break;
    case 13: screen_reset(); break;
    case 14: kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) & k_lamps_kept); break;
    default: break;
  }
}

void testpage_poll_exit() {
  if (select_pressed()) kt_w8(k_test_page, k_page_return);
}

// ---- routines -------------------------------------------------------------------------------

void testmode_enter() {
  for (uint32_t n = 0; n < k_testmode_enter_steps; n++) testmode_enter_step(n);
}

void testmode_leave() {
  kt_w8(k_test_page, k_page_leave);
  text_layers_clear();
  (void)con_printf_guest(k_leave_cell, k_leave_format, kt_r32(k_leave_text_word));
}

uint32_t testmode_exit() {
  wait_vblank_asm();
  (void)kt_idle_slow(0);
  settings_commit();
  screen_blank();
  irq_disable();
  kt_w8(k_sysctl_bank, k_exit_bank_value);
  return k_fn_game_start;
}

void testpage_wait_continue() {
  (void)con_printf_guest(k_line_cell, k_continue_format, kt_r32(k_continue_text_word));
  if (!select_pressed()) return;
  text_layers_clear();
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
}

void testpage_show_exit() {
  (void)con_printf_guest(k_line_cell, k_exit_format, kt_r32(k_exit_text_word));
  testpage_poll_exit();
}

void testpage_wait_exit() { testpage_poll_exit(); }

// ---- adapters -------------------------------------------------------------------------------

// The guest goes on at the game's start, not at the caller.
void testmode_exit_abi() { kt_cret = testmode_exit(); }

TESTMODE_ENTRY_ROUTINES(KT_ROUTINE_FORMS)
