// The asset dump's tests: a tile generator memory and registers built by
// hand, a build with its texture sheet and batches built by hand, and a
// test that works in a scratch folder of its own with the dump switched on
// and forgotten before and after.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "menus/dump/dump_writer.h"
#include "r3d/base/r3d_types.h"
#include "tests/support/runtime/files.h"

namespace dump_test {

// The tile generator's memory (its words in host order) and registers (in
// the guest's byte order), written as the guest sees them.
struct tilegen_memory {
  std::vector<uint8_t> vram = std::vector<uint8_t>(0x120000);
  uint32_t regs[64] = {};

  // Layer n shown (bit 31 of its scroll register) at scroll (x, y), with
  // 4-bit or 8-bit colours; or hidden.
  void show(int n, bool four_bit, uint32_t x = 0, uint32_t y = 0);
  void hide(int n);
  // The tile-map entry at (row, column) of layer n.
  void entry(int n, uint32_t row, uint32_t column, uint16_t value);
  // Palette colour index: bit 15 transparent, else red, green, blue in
  // bits 0-4, 5-9, 10-14.
  void colour(uint32_t index, uint16_t value);
  // Pattern number of 8-bit pixels (row by row, 64 bytes), or of 4-bit
  // pixels (row by row, 64 nibbles 0..15).
  void pattern8(uint32_t number, const uint8_t pixels[64]);
  void pattern4(uint32_t number, const uint8_t pixels[64]);

  uint32_t reg(int word) const;
  void set_reg(int word, uint32_t value);
};

// The colour a palette value is saved as: red, green, blue, alpha bytes
// packed least significant first; 0 when transparent.
uint32_t saved_colour(uint16_t value);

// A build of one field with a 2048 x 2048 texture sheet.
struct scene {
  std::vector<uint16_t> sheet = std::vector<uint16_t>(size_t(k_r3d_sheet_width) * k_r3d_sheet_rows);
  std::vector<r3d_batch_t> batches;
  r3d_frame_t frame{};

  // A batch using the texture (x, y, width, height, format) of the sheet.
  void texture(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t format,
               uint32_t flags = k_batch_textured);
  // A texture's texels filled from a seed.
  void fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t seed);
  // The build as the field's work hands it on, at a sheet generation.
  const r3d_frame_t* build(int32_t generation = 1);
};

// A hash as the index files give it: 16 lower-case hexadecimal digits.
std::string hex16(uint64_t hash);
// Makes (or replaces) the file with the text.
void write_file(const std::string& path, const std::string& text);
// A whole file's lines, their ends of line removed.
std::vector<std::string> file_lines(const std::string& path);
bool file_exists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& path);
// A PNG file decoded as RGBA: its size and pixels; false when it cannot be.
bool read_png(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba);

// Pushes that stand in for the writer in tests of one scan: every job kept
// (taken) or every one refused (a full queue).
std::vector<dump_job>& kept_jobs();
bool keep_job(dump_job& job);
bool refuse_job(dump_job& job);

// Each test in a scratch folder of its own (the working folder while it
// runs), KT_DUMP at "1", the dump reset before and after, the recording
// host installed.
class DumpTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Waits until the writer has written everything queued.
  void drain();
  // A later run in the same folder: the dump forgotten, the files kept.
  void new_run();

 private:
  std::string old_cwd_;
  std::unique_ptr<kt_test::scratch_dir> dir_;
};

}  // namespace dump_test
