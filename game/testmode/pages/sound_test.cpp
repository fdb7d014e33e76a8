// The sound tests' pages.
#include "game/testmode/pages/sound_test.h"

#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_sndtest_title_cell = text_cell(k_text_layer_0, 20, 3);

}  // namespace

// The list index is cleared as the whole word the guest stores: the drive
// test's countdown, the word's second halfword, goes with it.
void sndtest_auto_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  kt_w32(k_sndtest_entry, 0);
  kt_w32(k_sndtest_timer, 0);
  text_layers_clear();
  (void)con_printf_c(k_sndtest_title_cell, k_sndtest_auto_title_format);
  (void)con_printf_c(k_test_foot_cell, k_sndtest_auto_foot_format, kt_r32(k_exit_text_word));
}

TESTMODE_SOUND_TEST_ROUTINES(KT_ROUTINE_FORMS)
