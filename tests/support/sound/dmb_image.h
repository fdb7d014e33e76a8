// A synthetic program image for the music board: zeros wherever the
// program's code would stand, and only the data its routines read: the
// boot LED pattern, the sub-command and script-opcode jump tables, and in
// the part copied to RAM at boot the track table, the section table, the
// track limit, the volume scale and the track records with their scripts.
#pragma once
#include <cstdint>
#include <vector>

namespace kt_test {

struct dmb_track {
  uint16_t fade_in_step = 0;  // 0 = no fade-in
  uint8_t volume = 0x40;      // before scaling
  uint8_t channel_mode = 0;
  uint8_t first_section = 0;
  std::vector<uint8_t> script;  // section numbers and opcodes 0xF0-0xFF
};

struct dmb_section {
  uint32_t start, end;  // MPEG addresses, 24 bits
};

struct dmb_image_layout {
  std::vector<uint8_t> leds = {0x01, 0x03};  // the boot show, bit 7 clear
  uint8_t scale = 64;
  std::vector<dmb_track> tracks;  // track 1 first
  std::vector<dmb_section> sections;
};

// The script opcodes the image's table maps (the others end the script).
constexpr uint8_t k_dmb_op_end = 0xF0;
constexpr uint8_t k_dmb_op_jump = 0xF1;        // then a word: the new script address
constexpr uint8_t k_dmb_op_fade_later = 0xF2;  // then the fade-out step and delay words
constexpr uint8_t k_dmb_op_volume = 0xF3;      // then the volume
// The sub-commands 0x60-0x63: a section's start, its end, the selection,
// the start override.
constexpr uint8_t k_dmb_sub_start = 0x60, k_dmb_sub_end = 0x61, k_dmb_sub_select = 0x62,
                  k_dmb_sub_override = 0x63;

// Where the section table lies in the board's RAM after the boot.
constexpr uint16_t k_dmb_section_table = 0xA100;

// The image, 0x7000 bytes.
std::vector<uint8_t> dmb_program_image(const dmb_image_layout& layout);
// The Z80 address of track n's script (n from 1) after the boot.
uint16_t dmb_script_address(const dmb_image_layout& layout, int n);

}  // namespace kt_test
