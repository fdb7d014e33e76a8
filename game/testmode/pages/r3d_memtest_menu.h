// The menus of the 3D board's memory tests: the test of each memory by a
// scripted choice (the page that starts them sets the choice index), the
// culling RAM's menu with its fill of the low culling memory, and the
// memory port records the port tests take. The tests are called through
// their charged calls (pages/r3d_memtest.h).
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// A memory port of the two port tests: the test mode word, the address
// register's scan length and instruction (three words, high first), the
// data register's likewise, and the chip record.
struct memtest_port_record {
  uint32_t mode_word;
  uint32_t address_length;
  uint32_t address_insn[3];
  uint32_t data_length;
  uint32_t data_insn[3];
  uint32_t chip;
};
static_assert(sizeof(memtest_port_record) == 40);

// The port records of the culling RAM and of texture unit 0 to 3, with the
// chain's bypass count as the chain identification left it.
memtest_port_record memtest_cull_port();
memtest_port_record memtest_texture_port(uint32_t chip);

// Until the choice is above 10: the test it names.
void memtest_menu();
// Until the choice is none of 0 to 2: the culling RAM's port test, ask
// again, or the fill of the low culling memory.
void memtest_culling_menu();
// The texture port test of a unit's chip, quick 0.
void memtest_menu_texture(uint32_t chip, uint32_t unit);
