// The program-image window for tests of the scalar maths, the 3D world and
// the car routines: synthetic ROM tables (sine, tangent, arctangent and
// arcsine rows) in the program ROM window, and the program image's
// constants and templates in guest RAM, so that the game's own maths runs on
// them. A test changes what it needs, then installs:
//
//   program_window().word(k_node_template + 4, 0x1234).f32(0x5EF48, 2.0f).install();
//
// Defaults, all big-endian in guest memory:
//   constant pool      0x1500 0.0, 0x1504 1.0, 0x1508 0.5, 0x150C 10.0, 0x1510 0.1
//   scalar maths       the radian factor 2/pi, the arctangent's quarter turn
//                      16384.0, the sine and cosine series in (t pi/4)^2, the
//                      argument scale (pi/4)^2, the arcsine limit 16384.0 and
//                      the rational arctangent's terms (k_window_rational)
//   render state       0x5EF20 x1 496.0   0x5EF24 y1 384.0
//                      0x5EF28 x1 432.0   0x5EF2C y1 336.0  (the other pair)
//                      0x5EF30 sun y -0.75, 0x5EF34 spot x 240.0,
//                      0x5EF38 spot y 176.0, 0x5EF3C spot depth 64.0,
//                      0x5EF40 spot attenuation 0.25, 0x5EF44 3.5,
//                      0x5EF48 k1 1.25, 0x5EF4C k2 0.75, the scales
//                      0x5EF50-0x5EF64 2, 3, 5, 6, 7, 9 and the word at
//                      0x5EF68 k_window_marker_state | 18
//   templates          viewport word i k_window_marker_viewport | i; root word
//                      i k_window_marker_root | i; node word i
//                      k_window_marker_node | i except word 0 = 6, word 8 =
//                      0x01000000 and word 9 = 0x7FFF7FFF, which the scene
//                      model writes for every node
//   slot 0's matrix    a quarter turn about z (X axis 0 1 0, Y axis -1 0 0,
//                      Z axis 0 0 1) at translation 1, 2, 3
// Every default word from 0x5EF20 to the node template's end differs from
// every other, so a test can tell which template word went where.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/system/system_map.h"
#include "game/world/world_map.h"
#include "runtime/devices/bus.h"

namespace kt_test {

// ---- the layout of the window ----------------------------------------------------------

namespace window_at {

// The program image's copy in guest RAM: from 0 up to the system block.
constexpr uint32_t k_image_bytes = 0x100000;

// The regions of the window, by their owners' names.
constexpr uint32_t rom_base = k_program_window_base;
constexpr uint32_t rom_bytes = 0x34000;
constexpr uint32_t sine = k_sine_table;      // 0x4001 floats
constexpr uint32_t tangent = k_tangent_table;  // 0x4001 floats
constexpr uint32_t atan = k_atan_table;      // 4096 rows of {slope, offset}
constexpr uint32_t asin = k_asin_table;      // 10 levels of 1,024 bytes
constexpr uint32_t asin_level_bytes = 1024;
constexpr uint32_t rom_tables_end = asin + 10 * asin_level_bytes;

constexpr uint32_t image_zero = k_image_zero;
constexpr uint32_t image_one = k_image_one;
constexpr uint32_t image_half = k_image_half;
constexpr uint32_t image_ten = k_image_ten;
constexpr uint32_t image_tenth = k_image_tenth;
constexpr uint32_t slot0_matrix = k_slot0_matrix;  // 12 floats
constexpr uint32_t rad_to_quarters = k_rad_to_quarters;  // double
constexpr uint32_t quarter_turn = k_atan_quarter_turn;  // float
constexpr uint32_t sin_poly = k_sin_poly;              // 6 doubles
constexpr uint32_t cos_poly = k_cos_poly;              // 6 doubles
constexpr uint32_t poly_arg_scale = k_poly_arg_scale;  // float
constexpr uint32_t asin_limit = k_asin_limit;          // float
constexpr uint32_t atan_rational = k_atan_rational_poly;  // 7 doubles
// 19 words, up to the viewport template.
constexpr uint32_t render_state = k_default_rect_x1;
constexpr uint32_t rect_x1 = k_default_rect_x1;
constexpr uint32_t rect_y1 = k_default_rect_y1;
constexpr uint32_t rect_other = k_default_rect_other;  // from x1 and y1 to the other pair
constexpr uint32_t sun_y = k_default_sun_y;
constexpr uint32_t spot_x = k_default_spot_x;
constexpr uint32_t spot_y = k_default_spot_y;
constexpr uint32_t spot_depth = k_default_spot_depth;
constexpr uint32_t spot_attenuation = k_default_spot_attenuation;
constexpr uint32_t k1 = k_vp_rect_k1;
constexpr uint32_t k2 = k_vp_rect_k2;
constexpr uint32_t scales = k_los_pixel_scale;  // 6 floats, to k_fog_offset_scale
constexpr uint32_t viewport_template = k_viewport_template;  // 48 words
constexpr uint32_t root_template = k_root_template;          // 10 words
constexpr uint32_t node_template = k_node_template;          // 10 words
constexpr uint32_t templates_end = node_template + 40;

}  // namespace window_at

// ---- the values it holds ------------------------------------------------------------------

constexpr double k_window_pi = 3.14159265358979323846;
constexpr double k_window_units_per_radian = 0x8000 / k_window_pi;  // 16-bit angle units
constexpr float k_window_quarter_turn = 16384.0f;
constexpr float k_window_asin_limit = 16384.0f;
constexpr double k_window_rational[7] = {0.0208351, 0.471, 1.9072, 1.6, 2.95, 2.27, 1.600003};

// The radian polynomials: the series of sin(t pi/4) / t and cos(t pi/4) in
// u = (t pi/4)^2, and that argument's scale.
double window_sin_coefficient(int k);
double window_cos_coefficient(int k);
float window_arg_scale();

// High halves of the template markers; the low half is the word's index.
constexpr uint32_t k_window_marker_state = 0x52530000;
constexpr uint32_t k_window_marker_viewport = 0x56500000;
constexpr uint32_t k_window_marker_root = 0x52540000;
constexpr uint32_t k_window_marker_node = 0x4E440000;
// The node words the scene model writes for every node.
constexpr uint32_t k_window_node_word0 = 6;
constexpr uint32_t k_window_node_word8 = 0x01000000;
constexpr uint32_t k_window_node_word9 = 0x7FFF7FFF;

// Slot 0's matrix in register order: X axis, Y axis, Z axis, translation.
using window_matrix = std::array<float, 12>;
constexpr window_matrix k_window_slot0_matrix = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3};

// One row of the arctangent or arcsine table, in 16-bit angle units.
struct window_row {
  float slope;
  float offset;
};

// The host's copy of the synthetic tables, made once: what the ROM window
// holds before any setter, and that image itself (from window_at::rom_base).
struct window_tables {
  std::vector<float> sine;       // 0x4001: sin(i (pi/2) / 0x4000), rounded
  std::vector<float> tangent;    // 0x4001: likewise tan
  std::vector<window_row> atan;  // 4096 rows over [0, 1], row r through r/4096, (r+1)/4096
  std::vector<window_row> asin;  // level * 256 + row
  std::vector<uint8_t> rom;      // window_at::rom_bytes
};
const window_tables& program_tables();

// ---- the builder ------------------------------------------------------------------------

class program_window {
 public:
  // Every region at its default.
  program_window();

  // Set a word, a float or a double (two words, high first) of guest RAM;
  // an address that is not word-aligned or whose bytes do not all lie in one
  // region of the window fails the test and changes nothing.
  program_window& word(uint32_t address, uint32_t value);
  program_window& f32(uint32_t address, float value);
  program_window& f64(uint32_t address, double value);
  // Slot 0's matrix at window_at::slot0_matrix.
  program_window& matrix(const window_matrix& values);
  // A word or a float of the ROM tables, likewise refused outside them.
  program_window& rom_word(uint32_t address, uint32_t value);
  program_window& rom_f32(uint32_t address, float value);

  // The word install plants at a RAM or ROM address of the window (0, and a
  // failure, outside it).
  uint32_t word_at(uint32_t address) const;

  // Tables and texts of the program image at their guest addresses (the
  // image's copy in RAM below k_image_bytes, outside the regions above):
  // big-endian words, or a NUL-terminated text. Planted by install after
  // the regions; an address outside the image fails the test and changes
  // nothing. A later table over an earlier one's bytes wins.
  program_window& table(uint32_t address, std::vector<uint32_t> words);
  program_window& text(uint32_t address, const std::string& text);

  // A word of the banked CROM window (k_crom_window_base + offset) as
  // crom_set_bank(bank) shows it, for the banks the game's tasks select:
  // 0 (the course's extra models), 2 (the scenery), 4 (the HUD and the
  // vblank) and 6 (the course objects). The CROM image grows to hold the bank, and install plants
  // the board identity's copy that wires the bank lines as the board with
  // six banks does. Another bank or an offset outside the window fails the
  // test.
  program_window& bank_word(uint32_t bank, uint32_t offset, uint32_t value);
  // A word of the program ROM past the tables (from window_at::rom_base +
  // window_at::rom_bytes to the window's end); the image grows to hold it.
  program_window& rom_image_word(uint32_t address, uint32_t value);
  // The CROM image's offset that bank's window shows at its start.
  static uint32_t bank_image_offset(uint32_t bank);

  // Sets the CROM image to the ROM window, which brings the board up again
  // and so clears its memories, then plants the RAM regions. Set any other
  // ROM images before, plant anything else after.
  void install() const;

 private:
  std::vector<uint32_t> ram_;  // every region's words, in region order
  std::vector<uint8_t> rom_;   // the ROM window's image, then the banks
  struct image_bytes {
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  std::vector<image_bytes> image_;  // the program image's tables and texts
  program_window& image(uint32_t address, std::vector<uint8_t> bytes);
  bool banked_ = false;
};

}  // namespace kt_test
