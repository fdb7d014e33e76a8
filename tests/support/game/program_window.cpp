// The program-image window: the synthetic ROM tables, the image's constants
// and templates, and the builder that changes and plants them.
#include "tests/support/game/program_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "runtime/devices/bus.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

namespace {

using namespace window_at;

// ---- the tables -------------------------------------------------------------------------

void put_word(std::vector<uint8_t>& image, uint32_t at, uint32_t word) {
  // Most significant byte first, the guest's order: 0x01020304 is stored as 01 02 03 04. The
  // caller makes sure that four bytes from at lie inside the image.
  for (int i = 0; i < 4; i++) image[at + i] = uint8_t(word >> (24 - 8 * i));
}

uint32_t get_word(const std::vector<uint8_t>& image, uint32_t at) {
  return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 | uint32_t(image[at + 2]) << 8 |
         image[at + 3];
}

// Takes a guest address; the ROM image is indexed from rom_base.
void put_rom(window_tables& t, uint32_t address, float value) {
  put_word(t.rom, address - rom_base, std::bit_cast<uint32_t>(value));
}

void put_row(window_tables& t, uint32_t address, window_row row) {
  put_rom(t, address, row.slope);
  put_rom(t, address + 4, row.offset);
}

// A row through the two ends of [lo, hi] of f, in 16-bit angle units.
template <class F>
window_row row_through(F f, double lo, double hi) {
  // The row gives f(x) as slope * x + offset, which meets f at both ends and runs straight between
  // them. The work is done in double and narrowed last; hi must differ from lo.
  double slope = (f(hi) - f(lo)) / (hi - lo);
  return {static_cast<float>(slope), static_cast<float>(f(lo) - slope * lo)};
}

// A quarter turn has 0x4000 steps and both ends are stored, hence 0x4001 entries: entry 0x2000 is
// an eighth of a turn, with sine about 0.7071. Each value goes both into the float vector and, as
// the same bits, into the ROM image.
void make_quarter_tables(window_tables& t) {
  for (int i = 0; i <= 0x4000; i++) {
    t.sine[i] = static_cast<float>(std::sin(i * (k_window_pi / 2) / 0x4000));
    t.tangent[i] = static_cast<float>(std::tan(i * (k_window_pi / 2) / 0x4000));
    put_rom(t, sine + 4 * i, t.sine[i]);
    put_rom(t, tangent + 4 * i, t.tangent[i]);
  }
}

void make_atan_rows(window_tables& t) {
  auto atan_units = [](double x) { return std::atan(x) * k_window_units_per_radian; };
  // Row r covers r/4096 to (r + 1)/4096, so an argument of 0.5 starts row 2048 and the table ends
  // at 1.
  for (int r = 0; r < 4096; r++) {
    t.atan[r] = row_through(atan_units, r / 4096.0, (r + 1) / 4096.0);
    put_row(t, atan + 8 * r, t.atan[r]);
  }
}

// Level L holds the arguments whose 1 + a has L leading 1 bits of fraction
// (the next bit 0, so 128 rows), level 9 those with 9 or more.
void make_asin_rows(window_tables& t) {
  auto asin_units = [](double a) {
    return std::asin(std::min(a, 1.0)) * k_window_units_per_radian;
  };
  // Rows get narrower towards 1, where the arcsine steepens. Level 0 covers 0 to 0.5 in steps of
  // 1/256, level 1 covers 0.5 to 0.75 in steps of 1/512, and level 9 runs from 1 - 1/512 to 1.
  for (int level = 0; level <= 9; level++) {
    int rows = level < 9 ? 128 : 256;
    for (int r = 0; r < rows; r++) {
      // m is the argument as a 23-bit fraction. The last row of level 9 has m = 0x1FF << 14 | 255
      // << 6, and adding its width of 64 gives 1 << 23, an upper end of exactly 1.0.
      uint32_t m = ((1u << level) - 1) << (23 - level) | uint32_t(r) << (15 - level);
      double lo = std::ldexp(m, -23);
      double hi = std::ldexp(m + (1u << (15 - level)), -23);
      // A level takes 256 places in the vector even when it has 128 rows; the unused ones stay
      // zero.
      t.asin[level * 256 + r] = row_through(asin_units, lo, hi);
      put_row(t, asin + asin_level_bytes * level + 8 * r, t.asin[level * 256 + r]);
    }
  }
}

// The vectors must have their full size before the makers run, since those store by index.
window_tables make_tables() {
  window_tables t;
  t.sine.resize(0x4001);
  t.tangent.resize(0x4001);
  t.atan.resize(4096);
  t.asin.resize(10 * 256);
  t.rom.resize(rom_bytes);
  make_quarter_tables(t);
  make_atan_rows(t);
  make_asin_rows(t);
  return t;
}

// ---- the RAM regions --------------------------------------------------------------------

struct region {
  uint32_t start;
  uint32_t words;
};
// A region's place in this list fixes where its words sit in ram_, as ram_slot, the constructor
// and install all count through it in this order. The sine region's 24 words are two series of six
// doubles.
constexpr region k_regions[] = {
    {image_zero, 5},    {slot0_matrix, 12},      {rad_to_quarters, 2}, {quarter_turn, 1},
    {sin_poly, 24},     {poly_arg_scale, 1},     {asin_limit, 1},      {atan_rational, 14},
    {render_state, 19}, {viewport_template, 48}, {root_template, 10},  {node_template, 10},
};
static_assert(sin_poly + 48 == cos_poly, "one region holds both series");
static_assert(render_state + 4 * 19 == viewport_template,
              "the render state runs up to the template");
static_assert(viewport_template + 4 * 48 == root_template && root_template + 40 == node_template);

// The index in the region words of n bytes at address, or -1 when they do
// not lie whole in one region or the address is not word-aligned.
int ram_slot(uint32_t address, uint32_t n) {
  if (address % 4 != 0) return -1;
  int first = 0;
  for (const region& r : k_regions) {
    uint32_t bytes = 4 * r.words;
    // The room left is compared by subtraction, so a large address cannot wrap. For 8 bytes at
    // sin_poly + 8, the four regions before it hold 5 + 12 + 2 + 1 = 20 words, which gives slot
    // 22.
    if (address >= r.start && address - r.start < bytes && n <= bytes - (address - r.start)) {
      return first + int((address - r.start) / 4);
    }
    first += int(r.words);
  }
  return -1;
}

bool in_rom_tables(uint32_t address, uint32_t n) {
  return address % 4 == 0 && address >= sine && address < rom_tables_end &&
         n <= rom_tables_end - address;
}

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// The render-state words from 0x5EF20, each a value of its own.
constexpr float k_render_defaults[18] = {
    496.0f, 384.0f, 432.0f, 336.0f,              // x1, y1 and the other pair
    -0.75f,                                      // the sun's y
    240.0f, 176.0f, 64.0f,  0.25f,               // spot x, y, depth, attenuation
    3.5f,                                        // the word at 0x5EF44
    1.25f,  0.75f,                               // k1, k2
    2.0f,   3.0f,   5.0f,   6.0f,   7.0f, 9.0f,  // the fog and spot scales
};

}  // namespace

// Taylor terms of sin(x * pi/4) with one pi/4 taken out, for a series in the squared argument
// times window_arg_scale. tgamma(2k + 2) is (2k + 1)!, so k = 1 gives -(pi/4)/6, about -0.1309.
double window_sin_coefficient(int k) {
  return (k_window_pi / 4) * ((k & 1) ? -1 : 1) / std::tgamma(2 * k + 2);
}

// tgamma(2k + 1) is (2k)!, so k = 2 gives 1/24.
double window_cos_coefficient(int k) { return ((k & 1) ? -1 : 1) / std::tgamma(2 * k + 1); }

float window_arg_scale() { return static_cast<float>((k_window_pi / 4) * (k_window_pi / 4)); }

const window_tables& program_tables() {
  // Built once, at the first call, and shared. Each window copies the ROM bytes, so a test's
  // changes stay in its own window.
  static const window_tables t = make_tables();
  return t;
}

// ---- the builder ------------------------------------------------------------------------

program_window::program_window() : rom_(program_tables().rom) {
  int words = 0;
  for (const region& r : k_regions) words += int(r.words);
  // ram_ needs its full size before the setters below, which write into it by slot.
  ram_.assign(words, 0);
  f32(image_zero, 0.0f).f32(image_one, 1.0f).f32(image_half, 0.5f);
  f32(image_ten, 10.0f).f32(image_tenth, 0.1f);
  matrix(k_window_slot0_matrix);
  f64(rad_to_quarters, 2 / k_window_pi);
  f32(quarter_turn, k_window_quarter_turn);
  for (int k = 0; k < 6; k++) {
    f64(sin_poly + 8 * k, window_sin_coefficient(k));
    f64(cos_poly + 8 * k, window_cos_coefficient(k));
  }
  f32(poly_arg_scale, window_arg_scale());
  f32(asin_limit, k_window_asin_limit);
  for (int k = 0; k < 7; k++) f64(atan_rational + 8 * k, k_window_rational[k]);
  for (uint32_t i = 0; i < 18; i++) f32(render_state + 4 * i, k_render_defaults[i]);
  word(render_state + 4 * 18, k_window_marker_state | 18);
  // Each template word is a marker with its index ORed in, so a test can see which word was copied
  // where.
  for (uint32_t i = 0; i < 48; i++) word(viewport_template + 4 * i, k_window_marker_viewport | i);
  for (uint32_t i = 0; i < 10; i++) word(root_template + 4 * i, k_window_marker_root | i);
  for (uint32_t i = 0; i < 10; i++) word(node_template + 4 * i, k_window_marker_node | i);
  // Words 0, 8 and 9 replace the markers that the loop above just wrote, so these lines must
  // follow it.
  word(node_template, k_window_node_word0);
  word(node_template + 32, k_window_node_word8);
  word(node_template + 36, k_window_node_word9);
}

// A wrong address fails the test but does not stop it: the window stays unchanged and the call
// chain goes on. Guest memory changes only at install.
program_window& program_window::word(uint32_t address, uint32_t value) {
  int slot = ram_slot(address, 4);
  if (slot < 0) {
    ADD_FAILURE() << "guest 0x" << std::hex << address << " is no word of the program window";
  } else {
    ram_[slot] = value;
  }
  return *this;
}

program_window& program_window::f32(uint32_t address, float value) {
  return word(address, bits(value));
}

program_window& program_window::f64(uint32_t address, double value) {
  int slot = ram_slot(address, 8);
  if (slot < 0) {
    ADD_FAILURE() << "guest 0x" << std::hex << address << " holds no double of the program window";
    return *this;
  }
  uint64_t b = std::bit_cast<uint64_t>(value);
  // The high word comes first, as the guest stores a double.
  ram_[slot] = uint32_t(b >> 32);
  ram_[slot + 1] = uint32_t(b);
  return *this;
}

program_window& program_window::matrix(const window_matrix& values) {
  for (uint32_t i = 0; i < values.size(); i++) f32(slot0_matrix + 4 * i, values[i]);
  return *this;
}

// Changes this window's ROM copy alone; the float vectors of program_tables() keep the original
// values.
program_window& program_window::rom_word(uint32_t address, uint32_t value) {
  if (!in_rom_tables(address, 4)) {
    ADD_FAILURE() << "0x" << std::hex << address
                  << " is no word of the program window's ROM tables";
  } else {
    put_word(rom_, address - rom_base, value);
  }
  return *this;
}

program_window& program_window::rom_f32(uint32_t address, float value) {
  return rom_word(address, bits(value));
}

// Reads the ROM tables and the RAM regions only. Bytes added by image, table or text are not
// looked up, even where install would plant them over a region.
uint32_t program_window::word_at(uint32_t address) const {
  if (in_rom_tables(address, 4)) return get_word(rom_, address - rom_base);
  int slot = ram_slot(address, 4);
  if (slot >= 0) return ram_[slot];
  ADD_FAILURE() << "0x" << std::hex << address << " is no word of the program window";
  return 0;
}

program_window& program_window::image(uint32_t address, std::vector<uint8_t> bytes) {
  // The address is checked first, so the subtraction after it cannot wrap.
  if (address >= window_at::k_image_bytes || bytes.size() > window_at::k_image_bytes - address) {
    ADD_FAILURE() << "guest 0x" << std::hex << address << " + " << bytes.size()
                  << " bytes lies outside the program image";
  } else {
    image_.push_back({address, std::move(bytes)});
  }
  return *this;
}

program_window& program_window::table(uint32_t address, std::vector<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(w >> shift));
  }
  return image(address, std::move(bytes));
}

program_window& program_window::text(uint32_t address, const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return image(address, std::move(bytes));
}

// With the board identity's copy equal to the ROM's, crom_set_bank wires
// bank n to the image's bank ((n << 1) | (n >> 2)) & 7, 8 MB each.
uint32_t program_window::bank_image_offset(uint32_t bank) {
  // Bank 2 maps to 4, bank 4 to (8 | 1) & 7 = 1, bank 6 to (12 | 1) & 7 = 5, and bank 0 to itself.
  const uint32_t wired = ((bank << 1) | (bank >> 2)) & 7;
  return wired * k_rom_window_size;
}

program_window& program_window::bank_word(uint32_t bank, uint32_t offset, uint32_t value) {
  if ((bank != 0 && bank != 2 && bank != 4 && bank != 6) || offset > k_rom_window_size - 4 || (offset & 3)) {
    ADD_FAILURE() << "bank " << bank << " offset 0x" << std::hex << offset
                  << " is no word of the banked window the game uses";
    return *this;
  }
  const uint64_t at = uint64_t{bank_image_offset(bank)} + offset;
  const uint64_t end = uint64_t{bank_image_offset(bank)} + k_rom_window_size;
  // The image grows to the end of the whole bank, so bank 6 makes it six windows long. Bank 0
  // shares its bytes with the program ROM: an offset below rom_bytes overwrites a table word.
  if (rom_.size() < end) rom_.resize(end, 0);
  put_word(rom_, uint32_t(at), value);
  banked_ = true;
  return *this;
}

program_window& program_window::rom_image_word(uint32_t address, uint32_t value) {
  const uint32_t first = window_at::rom_base + window_at::rom_bytes;
  // The tables themselves are refused here; rom_word changes those. The last word allowed is the
  // last of the first ROM window.
  if (address < first || address - window_at::rom_base > k_rom_window_size - 4 || (address & 3)) {
    ADD_FAILURE() << "0x" << std::hex << address << " is no word of the program ROM past its tables";
    return *this;
  }
  const uint32_t at = address - window_at::rom_base;
  if (rom_.size() < at + 4) rom_.resize(at + 4, 0);
  put_word(rom_, at, value);
  return *this;
}

// Leaves the window as it is, so it can be installed again after guest memory was reset. Image
// bytes are planted after the regions, and in the order they were added, so the later write wins
// where two overlap.
void program_window::install() const {
  set_rom(k_rom_crom, rom_);
  int slot = 0;
  for (const region& r : k_regions) {
    for (uint32_t i = 0; i < r.words; i++) plant32(r.start + 4 * i, ram_[slot++]);
  }
  for (const image_bytes& t : image_) {
    plant_bytes(t.address, t.bytes.data(), uint32_t(t.bytes.size()));
  }
  // Makes the identity's copy equal to what the bus reads, the condition on which
  // bank_image_offset's wiring rests. Without bank words the copy is left alone.
  if (banked_) plant32(k_identity_copy, bus_read32(k_rom_identity));
}

}  // namespace kt_test
