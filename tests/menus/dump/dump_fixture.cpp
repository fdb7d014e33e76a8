/*
 * Builds by hand the tile memory, registers, texture sheet and batches that the asset dump scans,
 * and reads back the files it leaves. A test fills a tilegen_memory or a scene, hands it to a
 * scan, then looks either at the jobs collected in g_kept or, after a drain, at the files on disk.
 * Those paths are relative: SetUp moves the whole process into a scratch folder, so two of these
 * tests cannot share a process at the same time.
 */
#include "tests/menus/dump/dump_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "menus/dump/asset_dump.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "runtime/core/host_services.h"
#include "stb_image.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/wait.h"

namespace dump_test {

namespace {

constexpr uint32_t k_scroll_word = 24;
constexpr uint32_t k_layer_control_word = 8;

void put16(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}

std::vector<dump_job> g_kept;

}  // namespace

// ---- the tile generator ----

uint32_t tilegen_memory::reg(int word) const { return __builtin_bswap32(regs[word]); }
// Applies the same swap as reg(), so code that changes one bit works on plain host values and
// stores them back in guest order.
void tilegen_memory::set_reg(int word, uint32_t value) { regs[word] = __builtin_bswap32(value); }

// show(1, true, 3, 5) sets word 25 to 0x80050003 and bit 13 of the control word. Scrolls keep 9
// bits, so 512 becomes 0.
void tilegen_memory::show(int n, bool four_bit, uint32_t x, uint32_t y) {
  set_reg(int(k_scroll_word) + n, 0x80000000u | (y & 0x1FF) << 16 | (x & 0x1FF));
  // The layer's depth bit is cleared first, so an 8-bit show undoes an earlier 4-bit one; the
  // other layers' bits stay.
  uint32_t control = reg(k_layer_control_word) & ~(1u << (12 + n));
  set_reg(k_layer_control_word, control | uint32_t(four_bit) << (12 + n));
}

void tilegen_memory::hide(int n) { set_reg(int(k_scroll_word) + n, reg(int(k_scroll_word) + n) & 0x7FFFFFFF); }

// A layer's map is 64 x 64 two-byte entries, 0x2000 bytes, so row and column must stay below 64.
// Layer 1, row 2, column 3 gives 0xFA106; the ^ 2 picks the other half of the 32-bit word,
// 0xFA104, because the words are in host order.
void tilegen_memory::entry(int n, uint32_t row, uint32_t column, uint16_t value) {
  const uint32_t at = 0xF8000 + 0x2000 * uint32_t(n) + 2 * (64 * row + column);
  put16(vram.data() + (at ^ 2), value);
}

void tilegen_memory::colour(uint32_t index, uint16_t value) { put16(vram.data() + 0x100000 + 4 * index, value); }

void tilegen_memory::pattern8(uint32_t number, const uint8_t pixels[64]) {
  // The ^ 3 reverses the bytes within each word: pixel 0 lands in byte 3, pixel 3 in byte 0.
  for (uint32_t i = 0; i < 64; i++) vram[(64 * number + i) ^ 3] = pixels[i];
}

// The leftmost pixel goes into the top nibble of its row's word. A pattern takes 32 bytes here
// against 64 in pattern8, so number 2n starts at the same address as 8-bit number n.
void tilegen_memory::pattern4(uint32_t number, const uint8_t pixels[64]) {
  for (uint32_t r = 0; r < 8; r++) {
    uint32_t word = 0;
    for (uint32_t p = 0; p < 8; p++) word |= uint32_t(pixels[8 * r + p] & 15) << (28 - 4 * p);
    uint8_t* at = vram.data() + 32 * number + 4 * r;
    put16(at, word);
    put16(at + 2, word >> 16);
  }
}

uint32_t saved_colour(uint16_t value) {
  if (value & 0x8000) return 0;
  // Repeating the top three bits at the bottom spreads 0..31 over 0..255: 31 becomes 255 and 16
  // becomes 132.
  auto widen = [](uint32_t c) { return c << 3 | c >> 2; };
  return widen(value & 31) | widen(value >> 5 & 31) << 8 | widen(value >> 10 & 31) << 16 | 0xFF000000u;
}

// ---- the scene ----

void scene::texture(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t format, uint32_t flags) {
  r3d_batch_t b{};
  b.flags = flags;
  b.tex_origin = x | y << 16;
  b.tex_size = width | height << 16;
  b.format = uint8_t(format);
  batches.push_back(b);
}

// The same seed and size give the same texels wherever they are placed; positions past 2047 wrap
// round the sheet. The upper 16 bits are taken because the low bits of such a generator repeat
// quickly.
void scene::fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t seed) {
  uint32_t v = seed * 2654435761u + 1;
  for (uint32_t j = 0; j < height; j++) {
    for (uint32_t i = 0; i < width; i++) {
      v = v * 1664525u + 1013904223u;
      sheet[size_t((y + j) & 2047) * k_r3d_sheet_width + ((x + i) & 2047)] = uint16_t(v >> 16);
    }
  }
}

// The frame points into this scene's vectors. Adding a batch may move them, so build again before
// using the frame; a later fill shows through without that.
const r3d_frame_t* scene::build(int32_t generation) {
  frame = r3d_frame_t{};
  frame.batches = batches.data();
  frame.batch_count = uint32_t(batches.size());
  frame.sheet = sheet.data();
  frame.sheet_generation = generation;
  frame.sheet_rows = k_r3d_sheet_rows;
  return &frame;
}

// ---- files ----

std::string hex16(uint64_t hash) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", (unsigned long long)hash);
  return text;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  EXPECT_TRUE(out.good()) << path;
}

// A missing file gives no lines, and a last line without its newline still counts. Binary mode
// leaves a carriage return in place.
std::vector<std::string> file_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(path, ignored))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool read_png(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba) {
  const std::string bytes = kt_test::file_bytes(path);
  if (bytes.empty()) return false;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), width,
                                          height, &channels, 4);
  if (!pixels) return false;
  rgba->assign(pixels, pixels + size_t(4) * size_t(*width) * size_t(*height));
  stbi_image_free(pixels);
  return true;
}

std::vector<dump_job>& kept_jobs() { return g_kept; }

// Moves the job out, so the caller's copy is spent once this returns true; refuse_job leaves it
// untouched.
bool keep_job(dump_job& job) {
  g_kept.push_back(std::move(job));
  return true;
}

bool refuse_job(dump_job&) { return false; }

// ---- the test ----

void DumpTest::SetUp() {
  char old[4096];
  if (getcwd(old, sizeof old)) old_cwd_ = old;
  dir_ = std::make_unique<kt_test::scratch_dir>("dump");
  // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
  ASSERT_FALSE(dir_->path().empty());
  ASSERT_EQ(chdir(dir_->path().c_str()), 0);
  kt_test::install_fake_host();
  kt_test::set_switch("KT_DUMP", "1");
  asset_dump_reset();
  g_kept.clear();
}

void DumpTest::TearDown() {
  asset_dump_reset();
  r3d_gpu_want_batches(0);
  kt_test::set_switch("KT_DUMP", nullptr);
  kt_host_install(nullptr);
  g_kept.clear();
  // The old folder is restored before dir_ is destroyed, so the process is not left inside a
  // folder whose owner is gone.
  if (!old_cwd_.empty()) {
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  dir_.reset();
}

// A timeout fails the test but returns only from this function; the caller goes on.
void DumpTest::drain() { ASSERT_TRUE(dump_writer_drain(std::chrono::seconds(60))); }

void DumpTest::new_run() {
  // Queued jobs must reach the files before the reset, since the next run reads them back.
  drain();
  asset_dump_reset();
}

}  // namespace dump_test
