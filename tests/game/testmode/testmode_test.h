// The fixture of the test mode's tests: the 3D world's (a clean board with
// the program window, the registry frozen, the scene recorder in place),
// with the stack pointer at the program's start stack (the prints put their
// values below it), the vblank command list empty, the printf's hexadecimal
// tables and the text advance's end code planted (a zero ends a text) and
// the console's left registers dropped. Texts and
// formats are planted where the program image holds them (plant_text);
// vertical blanks can be switched on that only count, so that a wait for
// one ends and the switch words stay as a test planted them.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "game/system/system_map.h"
#include "game/testmode/menu/console.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/game/system/hex_tables.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/world_test.h"

namespace kt_test {

// What a page printed on the vblank command list: each text with its cell.
struct shown_text {
  uint32_t cell;
  std::string text;
  bool operator==(const shown_text&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const shown_text& s) {
  return os << std::hex << s.cell << std::dec << " \"" << s.text << '"';
}
inline std::vector<shown_text> shown_texts() {
  std::vector<shown_text> out;
  for (const printed_text& p : printed()) out.push_back({p.cell, p.text});
  return out;
}

class TestmodeTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    page_state();
  }

  // The board brought up again with another program window, and the
  // fixture's state planted again after it.
  static void install_window(const program_window& window) {
    window.install();
    page_state();
  }

  static void plant_text(uint32_t address, const std::string& text) {
    plant_bytes(address, text.c_str(), uint32_t(text.size() + 1));
  }

  // The zero-ended text at a guest address (at most 64 characters).
  static std::string text_at(uint32_t address) {
    std::string text;
    for (uint32_t a = address; a < k_ram_size && peek8(a) != 0 && text.size() < 64; a++) {
      text += char(peek8(a));
    }
    return text;
  }

  // Vertical blanks from the field clock, their interrupt routine counting
  // them in the counter wait_vblank watches and nothing else.
  static void vblanks_on() {
    g_vblanks = 0;
    add_routine(k_fn_external_interrupt, vblank_abi, "vblank");
    kaltorrecomp_start_fields();
    irq_enable_write(k_irq_vblank);
    kt_ctx.msr = 0x9000;
  }
  static inline uint32_t g_vblanks = 0;

 private:
  static void page_state() {
    kt_ctx.r[1] = k_initial_stack;
    command_list_reset();
    plant_hex_tables();
    plant32(k_advance_handlers, k_advance_end);
    diag_left_drop();
  }
  static void vblank_abi() {
    g_vblanks++;
    kt_w8(k_vblank_counter, kt_r8(k_vblank_counter) + 1);
    irq_ack(k_irq_vblank);
    kt_cret = kt_rfi();
  }
};

}  // namespace kt_test
