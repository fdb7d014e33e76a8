/*
 * Supplies drive tests with a ROM image, a fitted board and a made-up program. drive_rom starts as
 * 64 KB of 0xFF and is patched by chained calls; use_drive_image() hands a kept copy to the board.
 * drive_program turns lists of steps into routines: script() and row() collect rows, then inject()
 * builds the table and puts it in use. The scripts sit in file-level slots shared by every
 * drive_program, and its destructor empties them all.
 */
#include "tests/support/drive/drive_fixture.h"

#include <gtest/gtest.h>

#include <array>

#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"

namespace kt_test {

namespace {
constexpr size_t k_image_bytes = 65536;
constexpr uint8_t k_erased = 0xFF;
std::vector<uint8_t> g_image;
}  // namespace

drive_rom::drive_rom() : bytes_(k_image_bytes, k_erased) {}

drive_rom& drive_rom::byte(uint16_t address, uint8_t value) {
  bytes_[address] = value;
  return *this;
}

drive_rom& drive_rom::table(uint16_t address, std::span<const uint8_t> bytes) {
  EXPECT_LE(address + bytes.size(), k_image_bytes) << "a table past the image's end";
  // The expectation above only records a failure, so the loop needs its own bound to stay inside
  // the image.
  for (size_t i = 0; i < bytes.size() && address + i < k_image_bytes; i++) bytes_[address + i] = bytes[i];
  return *this;
}

drive_rom& drive_rom::table(uint16_t address, std::initializer_list<uint8_t> bytes) {
  return table(address, std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

drive_rom& drive_rom::u16(uint16_t address, uint16_t value) {
  // Low byte first: 0xE5E3 is stored as E3, then E5. At address 0xFFFF the high byte wraps to
  // address 0.
  byte(address, uint8_t(value));
  return byte(uint16_t(address + 1), uint8_t(value >> 8));
}

drive_rom& drive_rom::timer_tables() {
  for (int d = 0; d < 256; d++) byte(uint16_t(dl_rom::start_spring + d), uint8_t(d));
  table(dl_rom::fx1_pattern, {0x81, 0x82, 0x83, 0x00});
  table(dl_rom::fx3_pattern, {0xA0, 0x90, 0x00});
  table(dl_rom::fx4_pattern, {0xA1, 0xA2, 0x00});
  table(dl_rom::fx5_pattern, {0xB1, 0xB2, 0x00});
  table(dl_rom::fx67_pattern, {0x90, 0xC2, 0x00});
  for (int i = 0; i <= 0x25; i++) byte(uint16_t(dl_rom::bump + i), uint8_t(0x60 + i));
  table(dl_rom::seq_a, {0x11, 0x12, 0x13, 0x00});
  table(dl_rom::seq_b, {0x21, 0x22, 0x00});
  // Entries 1 to 7 hold 0 to 6; entry 0 is not written here.
  for (int n = 1; n <= 7; n++) byte(uint16_t(dl_rom::blink_lengths + n), uint8_t(n - 1));
  for (int m = 0; m < 8; m++) {
    u16(uint16_t(dl_rom::disp_left_sources + 2 * m), uint16_t(0xE5E0 + m));
    u16(uint16_t(dl_rom::disp_right_sources + 2 * m), uint16_t(0xE5F0 + m));
  }
  for (int i = 0; i < 16; i++) byte(uint16_t(dl_rom::digit_patterns + i), uint8_t(0xD0 + i));
  return *this;
}

uint8_t drive_rom::sum() const {
  uint8_t x = 0;
  for (uint32_t a = k_drive_sum_first; a <= k_drive_sum_last; a++) x ^= bytes_[a];
  return x;
}

drive_rom& drive_rom::fix_sum(uint16_t address) {
  EXPECT_LE(address, k_drive_sum_last) << "the fix-up byte lies outside the folded stretch";
  // Folding the current sum into one byte of the stretch brings the whole to 0: with a sum of
  // 0x5A, a byte of 0xFF becomes 0xA5. A later change inside the stretch undoes this, so it
  // belongs after the other edits.
  bytes_[address] ^= sum();
  return *this;
}

void use_drive_image(const std::vector<uint8_t>& image) {
  // The board is given a bare pointer, so the bytes are kept here to outlast the caller's vector,
  // which may be a temporary. The next call replaces them.
  g_image = image;
  drive_board_set_rom(g_image.data(), g_image.size());
}

void fit_native_drive(const std::vector<uint8_t>& image) {
  drive_board_reset();
  use_drive_image(image);
  drive_board_fit(1);
}

// ---- scripted routines ------------------------------------------------------------------

namespace {

constexpr int32_t k_no_step = -1;

struct scripted {
  std::vector<drive_step> steps;
  // One entry for each 16-bit PC, so the lookup needs no range check.
  std::vector<int32_t> step_at = std::vector<int32_t>(65536, k_no_step);
};
std::array<scripted, k_drive_scripted> g_scripted;

// A table routine takes no arguments, so each slot gets its own instance, with N saying which
// script it runs. It steps until PC leaves the script or the charge says to stop.
template <int N>
void run_scripted() {
  const scripted& r = g_scripted[N];
  for (;;) {
    int32_t i = r.step_at[dl_ctx.Z.PC];
    if (i == k_no_step) return;
    const drive_step& s = r.steps[size_t(i)];
    int next = s.effect ? s.effect() : -1;
    // A negative result from the effect, or no effect, goes on to s.next; any other result is the
    // PC to jump to.
    dl_ctx.Z.PC = next < 0 ? s.next : uint16_t(next);
    // PC is already moved on when the time is charged, so a routine that stops here resumes at the
    // following step when next called.
    if (dl_charge(s.t)) return;
  }
}

template <int... N>
constexpr std::array<dl_routine, sizeof...(N)> scripted_routines(std::integer_sequence<int, N...>) {
  return {run_scripted<N>...};
}
constexpr std::array<dl_routine, k_drive_scripted> k_scripted =
    scripted_routines(std::make_integer_sequence<int, k_drive_scripted>{});

}  // namespace

std::function<int()> ld_a(uint8_t value) {
  return [value] {
    dl_ctx.Z.A = value;
    return -1;
  };
}

std::function<int()> out_a(uint8_t port) {
  return [port] {
    dl_out_write(port, dl_ctx.Z.A);
    return -1;
  };
}

std::function<int()> out_byte(uint8_t port, uint8_t value) {
  return [port, value] {
    dl_out_write(port, value);
    return -1;
  };
}

drive_program::drive_program() = default;

drive_program::~drive_program() {
  // The table in use belongs to this object, so it is withdrawn before the members are freed.
  if (injected_) dl_table_use(nullptr);
  for (scripted& r : g_scripted) r = scripted{};
}

drive_program& drive_program::script(std::vector<drive_step> steps) {
  EXPECT_LT(scripted_, k_drive_scripted) << "too many scripted routines";
  EXPECT_FALSE(steps.empty());
  if (scripted_ >= k_drive_scripted || steps.empty()) return *this;
  scripted& r = g_scripted[size_t(scripted_)];
  std::vector<uint16_t> points;
  for (size_t i = 0; i < steps.size(); i++) {
    // If two steps share a pc, the later one wins.
    r.step_at[steps[i].pc] = int32_t(i);
    points.push_back(steps[i].pc);
  }
  r.steps = std::move(steps);
  points_.push_back(points);
  // The null points mark this row for inject() to fill in. The row's entry is the first step's pc,
  // so the order of the steps matters there.
  rows_.push_back(dl_row{"scripted", r.steps.front().pc, kt_kind::draft, dl_form::standard, 0,
                         k_scripted[size_t(scripted_)], nullptr, 0});
  scripted_++;
  return *this;
}

drive_program& drive_program::row(const dl_row& row) {
  // An empty list keeps points_ in step with rows_, since inject() pairs them by index.
  points_.emplace_back();
  rows_.push_back(row);
  return *this;
}

void drive_program::inject() {
  // The points of the scripted rows live in points_, which no longer grows.
  for (size_t i = 0; i < rows_.size(); i++) {
    if (rows_[i].points == nullptr) {
      rows_[i].points = points_[i].data();
      rows_[i].point_count = uint32_t(points_[i].size());
    }
  }
  table_ = std::make_unique<dl_table>(dl_table_build(rows_.data(), rows_.size()));
  EXPECT_EQ(table_->fault, dl_table_fault::none) << "at row " << table_->fault_row;
  dl_table_use(table_.get());
  injected_ = true;
}

}  // namespace kt_test
