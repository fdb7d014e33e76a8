// The memory-test chain's pages, the sound-ROM sums and the runners of the
// 3D board's memory tests.
#include "game/testmode/pages/memtest_pages.h"

#include "game/system/tilegen.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/pages/ram_rom_test.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// A sum record: the name's column and row, then the name (8 bytes a record).
constexpr uint32_t k_srom_column = 0;
constexpr uint32_t k_srom_row = 1;
constexpr uint32_t k_srom_name = 4;
constexpr uint32_t k_srom_record_bytes = 8;

// The first scripted choice of each runner: the video-ROM sums take entry
// 0, the video-RAM menu entry 2 onward.
constexpr uint32_t k_vrom_first_choice = 0;
constexpr uint32_t k_vram_first_choice = 2;
// The stack room the runners give the 3D board's tests, and the room the
// pages give the runners (the sound ROM's page more).
constexpr uint32_t k_runner_stack_room = 256;
constexpr uint32_t k_page_stack_room = 16;
constexpr uint32_t k_srom_page_stack_room = 32;


void page_advance() { kt_w8(k_test_page, kt_r8(k_test_page) + 1); }

// A runner: the layers cleared, its head, the choice index, and the test
// called by guest address in a frame of its own, with args (r3, r4) when
// it takes them.
void runner(uint32_t title, uint32_t foot_format, uint32_t first_choice, uint32_t test,
            const uint32_t* args) {
  text_layers_clear();
  (void)con_printf_c(k_test_title_cell, title);
  (void)con_printf_c(k_test_foot_cell, foot_format, kt_r32(k_memtest_foot_word));
  kt_w32(k_diag_choice_index, first_choice);
  left_flush();
  if (args != nullptr) {
    kt_ctx.r[3] = args[0];
    kt_ctx.r[4] = args[1];
  }
  kt_ctx.r[1] -= k_runner_stack_room;
  kt_call(test);
  kt_ctx.r[1] += k_runner_stack_room;
}

// A page that runs a screen in a frame of room bytes, the registers left
// by earlier prints dropped before and after.
void page_framed(void (*screen)(), uint32_t room) {
  page_advance();
  diag_left_drop();
  kt_ctx.r[1] -= room;
  screen();
  kt_ctx.r[1] += room;
  diag_left_drop();
}

}  // namespace

// ---- the sound ROMs' sums and the runners ----------------------------------------------------

uint32_t srom_sums() { return k_srom_sums; }

void srom_test_draw() {
  text_layers_clear();
  (void)con_printf_c(k_test_title_cell, k_srom_title_text);
  const uint32_t count = kt_r32(k_srom_count);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t record = k_srom_records + k_srom_record_bytes * i;
    const uint32_t cell =
        text_cell(k_text_layer_0, kt_r8(record + k_srom_column), kt_r8(record + k_srom_row));
    const uint32_t next = con_printf_c(cell, k_srom_name_format, kt_r32(record + k_srom_name));
    const bool passed = kt_r16(srom_sums() + 2 * i) == kt_r16(k_srom_expected + 2 * i);
    (void)con_printf_c(next, k_srom_verdict_format,
                       kt_r32(passed ? k_memtest_pass_word : k_memtest_fail_word));
  }
}

void vrom_test_run() {
  const uint32_t args[2] = {k_vrom_expected_sums, k_vrom_bank_table};
  runner(k_vrom_title_text, k_vrom_foot_format, k_vrom_first_choice, k_fn_diag_rom_checksum, args);
}

void vram_test_run() {
  runner(k_vram_title_text, k_vram_foot_format, k_vram_first_choice, k_fn_memtest_menu, nullptr);
}

// ---- the pages ---------------------------------------------------------------------------------

void memtest_open() {
  page_advance();
  kt_w8(k_menu_selected, 0);
  text_layers_clear();
  screen_blank();
}

void memtest_cpu_ram() {
  page_advance();
  ram_test();
}

void memtest_cpu_rom() {
  page_advance();
  rom_test(k_rom_crc_results);
}

void memtest_video_ram() { page_framed(vram_test_run, k_page_stack_room); }
void memtest_video_rom() { page_framed(vrom_test_run, k_page_stack_room); }
void memtest_sound_rom() { page_framed(srom_test_draw, k_srom_page_stack_room); }
void memtest_done() { page_advance(); }

TESTMODE_MEMTEST_ROUTINES(KT_ROUTINE_FORMS)
