// The memory tests' menus and the culling RAM's fill.
#include "game/testmode/pages/r3d_memtest_menu.h"

#include "game/system/field_time.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/pages/r3d_memtest.h"
#include "game/testmode/testmode_map.h"
#include "game/world/transfer.h"
#include "game/world/world_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The menu's choices: the culling RAM's menu, the polygon RAM and FIFO,
// the depth memory and the video memory of the two chips, and the four
// texture units.
constexpr uint32_t k_choice_culling = 0;
constexpr uint32_t k_choice_polygon = 1;
constexpr uint32_t k_choice_fifo = 2;
constexpr uint32_t k_choice_depth_first = 3;
constexpr uint32_t k_choice_video_first = 5;
constexpr uint32_t k_choice_texture_first = 7;
constexpr uint32_t k_choice_last = 10;
// Indexed by the choice less the first choice of its group, and shared by two groups: 3 and 4 pick
// these chips for the depth test, 5 and 6 the same two for the video test.
constexpr uint32_t k_memory_chips[2] = {k_jtag_chip_g, k_jtag_chip_q};
// In unit order, since the same index also picks the unit's name in memtest_menu_texture.
constexpr uint32_t k_texture_chips[4] = {k_jtag_chip_e, k_jtag_chip_d, k_jtag_chip_o,
                                         k_jtag_chip_n};

// The culling menu's choices.
constexpr int32_t k_cull_choice_test = 0;
constexpr int32_t k_cull_choice_again = 1;
constexpr int32_t k_cull_choice_fill = 2;

// The ports: mode words, address and data widths and instructions.
constexpr uint32_t k_cull_mode_word = 0x80000;
constexpr uint32_t k_cull_address_bits = 20;
constexpr uint32_t k_cull_address_insn = 0x12;
constexpr uint32_t k_cull_data_bits = 32;
constexpr uint32_t k_cull_data_insn = 0x13;
constexpr uint32_t k_texture_mode_word = 0x80;
constexpr uint32_t k_texture_address_bits = 24;
constexpr uint32_t k_texture_address_insn = 0x0A;
constexpr uint32_t k_texture_data_bits = 64;
constexpr uint32_t k_texture_data_insn = 0x0B;

// The fill: 512 copies of the 1,024 words of the zero buffer into the
// culling unit's low memory, then its flush.
constexpr uint32_t k_cull_unit = 2;
constexpr uint32_t k_cull_low_region = 3;
// Together 512 * 1,024 = 524,288 words, offsets 0 to 0x7FFFF.
constexpr uint32_t k_fill_copies = 512;
constexpr uint32_t k_fill_words = 1024;

uint32_t menu_choice_call(uint32_t title, uint32_t items) {
  return kt_dcall(k_fn_diag_menu_choice, [title, items] { return diag_menu_choice(title, items); });
}

// Each scan length is the register's width plus the chain's bypass count, read afresh on each
// call, so the chain must be identified before a record is built. With a count of 5, the culling
// port's 20 and 32 bits would give lengths of 25 and 37. The instruction goes in the last, lowest
// of its three words.
memtest_port_record port_of(uint32_t mode_word, uint32_t address_bits, uint32_t address_insn,
                            uint32_t data_bits, uint32_t data_insn, uint32_t chip) {
  const uint32_t bypass = kt_r32(k_jtag_bypass_bits);
  return {mode_word, bypass + address_bits, {0, 0, address_insn}, bypass + data_bits,
          {0, 0, data_insn}, chip};
}

// The source stays the same 1,024-word buffer for each copy; only the destination offset moves, in
// words, up to 511 * 1,024 = 523,264 for the last one. The flush comes once, after all the copies.
void cull_fill() {
  wait_vblank_asm();
  for (uint32_t i = 0; i < k_fill_copies; i++) {
    const uint32_t offset = i * k_fill_words;
    kt_dcall(k_fn_r3d_write, [offset] {
      r3d_write_region(k_cull_unit, k_cull_low_region, offset, k_jtag_zero_data, k_fill_words);
    });
  }
  kt_dcall(k_fn_r3d_flush, [] { r3d_flush_port(k_cull_unit); });
}

}  // namespace

memtest_port_record memtest_cull_port() {
  return port_of(k_cull_mode_word, k_cull_address_bits, k_cull_address_insn, k_cull_data_bits,
                 k_cull_data_insn, k_jtag_chip_i);
}

memtest_port_record memtest_texture_port(uint32_t chip) {
  return port_of(k_texture_mode_word, k_texture_address_bits, k_texture_address_insn,
                 k_texture_data_bits, k_texture_data_insn, chip);
}

// The chip and the unit must belong together: the chip selects what is tested, the unit only the
// name shown. The test's result is dropped.
void memtest_menu_texture(uint32_t chip, uint32_t unit) {
  (void)memtest_texture_call(memtest_texture_port(chip),
                             kt_r32(k_memtest_texture_name_words + 4 * unit), 0);
}

void memtest_culling_menu() {
  for (;;) {
    // Signed, but compared only for equality, so a negative choice leaves the menu just as one
    // above 2 does.
    const auto choice = static_cast<int32_t>(menu_choice_call(k_cull_menu_title, k_cull_menu_items));
    if (choice == k_cull_choice_test) {
      (void)memtest_quick_call(memtest_cull_port(), kt_r32(k_memtest_cull_name_word), 0);
    } else if (choice == k_cull_choice_fill) {
      cull_fill();
    } else if (choice != k_cull_choice_again) {
      return;
    }
  }
}

void memtest_menu() {
  for (;;) {
    const uint32_t choice = menu_choice_call(k_memtest_menu_title, k_memtest_menu_items);
    // The compare is unsigned, so a negative choice wraps to a large value and leaves too. It also
    // bounds the table indexes below, where 10 gives the last texture unit, 3.
    if (choice > k_choice_last) return;
    if (choice == k_choice_culling) {
      kt_dcall(k_fn_memtest_culling_menu, [] { memtest_culling_menu(); });
    } else if (choice == k_choice_polygon) {
      memtest_polygon_call(0);
    } else if (choice == k_choice_fifo) {
      memtest_polygon_fifo_call(0);
    } else if (choice < k_choice_video_first) {
      // The branches run in rising order, so each needs only its upper bound: here the choice is 3
      // or 4 and the index 0 or 1.
      memtest_depth_call(k_memory_chips[choice - k_choice_depth_first], 0);
    } else if (choice < k_choice_texture_first) {
      memtest_video_call(k_memory_chips[choice - k_choice_video_first], 0);
    } else {
      // Choices 7 to 10 become units 0 to 3; choice 9 is unit 2, the third chip of the table.
      const uint32_t unit = choice - k_choice_texture_first;
      memtest_menu_texture(k_texture_chips[unit], unit);
    }
  }
}

TESTMODE_R3D_MENU_ROUTINES(KT_ROUTINE_FORMS)
