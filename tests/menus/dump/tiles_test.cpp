#include "menus/dump/dump_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "menus/dump/asset_dump.h"
#include "menus/dump/dump_index.h"
#include "runtime/core/hash.h"
#include "tests/menus/dump/dump_fixture.h"
#include "tests/support/runtime/files.h"

namespace {

using dump_test::DumpTest;
using dump_test::hex16;
using dump_test::keep_job;
using dump_test::kept_jobs;
using dump_test::refuse_job;
using dump_test::tilegen_memory;
using DumpTiles = DumpTest;

// A palette hash as the dump makes it: the depth byte, then the palette's
// stored bytes.
uint64_t palette_hash(const tilegen_memory& m, int depth, uint32_t base) {
  const uint64_t h = kt_fnv1a64_byte(k_fnv1a64_basis, uint8_t(depth));
  return kt_fnv1a64(m.vram.data() + 0x100000 + 4 * base, depth == 4 ? 64 : 1024, h);
}

// Pattern n8 of 8-bit pixels k + i (i = 0..63) and n4 of 4-bit pixels
// (k + i) % 16. (An 8-bit entry e names pattern e & 0x3FFF.)
void patterns(tilegen_memory& m, uint32_t n8, uint32_t n4, uint8_t k) {
  uint8_t p8[64], p4[64];
  for (int i = 0; i < 64; i++) {
    p8[i] = uint8_t(k + i);
    p4[i] = uint8_t((k + i) % 16);
  }
  m.pattern8(n8, p8);
  m.pattern4(n4, p4);
}

// Every colour opaque, each index its own.
void palettes(tilegen_memory& m) {
  for (uint32_t i = 0; i < 0x8000; i++) m.colour(i, uint16_t((i * 37) & 0x7FFF));
}

struct sheet_pixels {
  std::vector<uint8_t> rgba;
  uint32_t at(uint32_t cell, uint32_t r, uint32_t p) const {
    const size_t i = 4 * ((size_t((cell / 16) * 8 + r)) * 128 + (cell % 16) * 8 + p);
    return rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16 | uint32_t(rgba[i + 3]) << 24;
  }
};

sheet_pixels sheet_of(const std::string& path) {
  sheet_pixels s;
  int w = 0, h = 0;
  EXPECT_TRUE(dump_test::read_png(path, &w, &h, &s.rgba)) << path;
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 128);
  if (s.rgba.size() != k_dump_sheet_bytes) s.rgba.assign(k_dump_sheet_bytes, 0);
  return s;
}

// An 8-bit tile: pixel (r, p) is byte 8r + p of its pattern with the
// entry's palette bank; a 4-bit tile: nibble p of row word r, from the top,
// with the entry's palette of 16. Transparent colours are saved as 0.
TEST_F(DumpTiles, EightAndFourBitTilesAreDecodedOntoTheirSheets) {
  tilegen_memory m;
  palettes(m);
  patterns(m, 0x305, 585, 0);
  m.colour(0x300 + 7, 0x8000);  // transparent
  m.show(0, false);
  m.show(1, true);
  m.entry(0, 0, 0, 0x0305);  // 8-bit: pattern e & 0x3FFF = 0x305, palette bank e & 0x7F00 = 0x300
  // 4-bit: pattern ((e << 1) & 0x7FFE) | (e >> 15) = 0x249, palette e & 0x7FF0 = 0x120.
  m.entry(1, 2, 3, 0x8124);
  asset_dump_field_on(nullptr, m.vram.data(), m.regs, 4);
  drain();
  const uint64_t p8 = palette_hash(m, 8, 0x300), p4 = palette_hash(m, 4, 0x120);
  const auto lines = dump_test::file_lines("dump/tiles/index.csv");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "tilehash,palhash,depth,tile_no,palette_index,layer,first_field,sheet_file,chunk,cell");
  EXPECT_NE(lines[1].find("," + hex16(p8) + ",8,773,768,0,4,tiles_" + hex16(p8) + "_0.png,0,0"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("," + hex16(p4) + ",4,585,288,1,4,tiles_" + hex16(p4) + "_0.png,0,0"), std::string::npos)
      << lines[2];
  const sheet_pixels s8 = sheet_of("dump/tiles/tiles_" + hex16(p8) + "_0.png");
  for (uint32_t r = 0; r < 8; r++) {
    for (uint32_t p = 0; p < 8; p++) {
      const uint32_t index = 0x300 + 8 * r + p;
      EXPECT_EQ(s8.at(0, r, p), index == 0x307 ? 0u : dump_test::saved_colour(uint16_t((index * 37) & 0x7FFF)));
    }
  }
  EXPECT_EQ(s8.at(1, 0, 0), 0u);  // no tile there
  const sheet_pixels s4 = sheet_of("dump/tiles/tiles_" + hex16(p4) + "_0.png");
  for (uint32_t r = 0; r < 8; r++)
    for (uint32_t p = 0; p < 8; p++)
      EXPECT_EQ(s4.at(0, r, p), dump_test::saved_colour(uint16_t(((0x120 + (8 * r + p) % 16) * 37) & 0x7FFF)));
  // The raw state is the sheet's pixels.
  EXPECT_EQ(kt_test::file_bytes("dump/tiles/_state/" + hex16(p4) + "_0.rgba"),
            std::string(s4.rgba.begin(), s4.rgba.end()));
}

// The same entry on two layers of one depth in one field is looked at once;
// the same pattern with another palette is another tile of another group.
TEST_F(DumpTiles, ATileOnTwoLayersIsLookedAtOnce) {
  tilegen_memory m;
  palettes(m);
  patterns(m, 0x305, 9, 0);
  m.show(0, false);
  m.show(2, false, 16, 8);
  m.entry(0, 0, 0, 0x0305);
  m.entry(2, 1, 2, 0x0305);  // in layer 2's window from (2, 1)
  m.entry(2, 1, 3, 0x4305);  // the same pattern, palette bank 0x4300
  dump_tiles_scan(m.vram.data(), m.regs, 1, keep_job);
  EXPECT_EQ(dump_tile_counts_now()->looked, 2u);
  EXPECT_EQ(dump_tile_counts_now()->placed, 2u);
  EXPECT_EQ(dump_tile_groups(), 2u);
  EXPECT_EQ(kept_jobs().size(), 2u);  // a sheet each
  // At the next field each value is looked at again, and is known.
  dump_tiles_scan(m.vram.data(), m.regs, 2, keep_job);
  EXPECT_EQ(dump_tile_counts_now()->looked, 4u);
  EXPECT_EQ(dump_tile_counts_now()->placed, 2u);
  EXPECT_EQ(kept_jobs().size(), 2u);
}

TEST_F(DumpTiles, HiddenLayersEmptyEntriesAndPatternsPastTheLimitAreSkipped) {
  tilegen_memory m;
  palettes(m);
  m.show(0, false);
  m.show(1, false);
  m.hide(1);
  m.entry(1, 0, 0, 0x0305);
  m.entry(0, 0, 1, 0x3D80);  // pattern 0x3D80 ends past 0xF6000
  m.entry(0, 0, 2, 0x3D7F);  // the last pattern below it
  m.entry(0, 0, 63, 0x0101);  // column 63: outside the window of 63 from column 0
  dump_tiles_scan(m.vram.data(), m.regs, 1, keep_job);
  EXPECT_EQ(dump_tile_counts_now()->looked, 2u);
  EXPECT_EQ(dump_tile_counts_now()->placed, 1u);
}

// A later run takes the seen tiles and the groups' next cells from the
// index, and each sheet's pixels from its raw state: the sheet goes on at
// the cell after the last one listed, and no listed tile comes again.
TEST_F(DumpTiles, ARerunContinuesEachSheetAtItsLastCell) {
  tilegen_memory m;
  palettes(m);
  for (uint32_t n = 0; n < 5; n++) patterns(m, 0x50A + n, 20 + n, uint8_t(3 * n));
  m.show(0, false);
  for (uint32_t n = 0; n < 3; n++) m.entry(0, 0, n, uint16_t(0x0500 | (10 + n)));
  asset_dump_field_on(nullptr, m.vram.data(), m.regs, 1);
  new_run();
  const uint64_t p = palette_hash(m, 8, 0x500);
  const std::string sheet = "dump/tiles/tiles_" + hex16(p) + "_0.png";
  const sheet_pixels first = sheet_of(sheet);
  for (uint32_t n = 3; n < 5; n++) m.entry(0, 5, n, uint16_t(0x0500 | (10 + n)));
  asset_dump_field_on(nullptr, m.vram.data(), m.regs, 1);
  drain();
  EXPECT_EQ(dump_tile_next_cell(p), 5);
  const auto lines = dump_test::file_lines("dump/tiles/index.csv");
  ASSERT_EQ(lines.size(), 6u);
  for (int cell = 0; cell < 5; cell++) {
    const std::string& l = lines[size_t(1 + cell)];
    EXPECT_EQ(l.substr(l.size() - 4), ",0," + std::to_string(cell)) << l;
  }
  const sheet_pixels second = sheet_of(sheet);
  for (uint32_t cell = 0; cell < 3; cell++)
    for (uint32_t r = 0; r < 8; r++)
      for (uint32_t q = 0; q < 8; q++) EXPECT_EQ(second.at(cell, r, q), first.at(cell, r, q));
  EXPECT_NE(second.at(4, 0, 0), 0u);
}

// Layer 0 shown with 8-bit colours and one tile at (0, 0): entry 0x050A,
// pattern 0x50A with palette bank 0x500; its palette hash in hex, and index
// lines of other tiles of that palette.
struct one_tile {
  tilegen_memory m;
  std::string ph;
  one_tile() {
    palettes(m);
    patterns(m, 0x50A, 20, 1);
    m.show(0, false);
    m.entry(0, 0, 0, 0x050A);
    ph = hex16(palette_hash(m, 8, 0x500));
  }
  std::string line(const char* tile, const std::string& sheet, const std::string& cell) const {
    return std::string(tile) + "," + ph + ",8,1,1280,0,1,tiles_" + ph + "_" + sheet + ".png," + sheet + "," + cell +
           "\n";
  }
  // A field of the dump, its messages answered.
  std::string field() {
    testing::internal::CaptureStderr();
    asset_dump_field_on(nullptr, m.vram.data(), m.regs, 1);
    EXPECT_TRUE(dump_writer_drain(std::chrono::seconds(60)));
    return testing::internal::GetCapturedStderr();
  }
};

// The 256th cell of a sheet is its last; the next tile starts the next one.
TEST_F(DumpTiles, ASheetOf256CellsGoesOnToTheNext) {
  one_tile t;
  ASSERT_EQ(dump_make_folders(), 1);
  dump_test::write_file("dump/tiles/index.csv", k_dump_tile_header + t.line("0000000000000001", "2", "255"));
  t.field();
  const auto lines = dump_test::file_lines("dump/tiles/index.csv");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("tiles_" + t.ph + "_3.png,3,0"), std::string::npos) << lines[2];
  EXPECT_TRUE(dump_test::file_exists("dump/tiles/tiles_" + t.ph + "_3.png"));
}

// A damaged index: the lines that cannot be read are reported and ignored,
// the file keeps every byte it had, and a line cut short ends before the
// next one is appended.
TEST_F(DumpTiles, ADamagedIndexIsReportedAndLosesNothing) {
  one_tile t;
  ASSERT_EQ(dump_make_folders(), 1);
  const std::string old = k_dump_tile_header + t.line("00000000000000a1", "0", "3") +
                          t.line("00000000000000a2", "0", "300") + t.line("00000000000000a3", "9999", "0") +
                          t.line("00000000000000a4", "-1", "7") + "not a line at all\n" + "00000000000000a5," +
                          t.ph + ",8,1,1280";
  dump_test::write_file("dump/tiles/index.csv", old);
  // Its one good line lists cells 0-3 of sheet 0, whose raw state is there.
  std::string state(k_dump_sheet_bytes, '\0');
  state[0] = 9;
  dump_test::write_file("dump/tiles/_state/" + t.ph + "_0.rgba", state);
  const std::string said = t.field();
  EXPECT_NE(said.find("[asset dump] dump/tiles/index.csv: 5 of its 6 lines cannot be read and were ignored; the "
                      "file is kept as it is\n"),
            std::string::npos)
      << said;
  const std::string now = kt_test::file_bytes("dump/tiles/index.csv");
  ASSERT_GT(now.size(), old.size() + 1);
  EXPECT_EQ(now.substr(0, old.size() + 1), old + "\n");
  const auto lines = dump_test::file_lines("dump/tiles/index.csv");
  EXPECT_NE(lines.back().find("tiles_" + t.ph + "_0.png,0,4"), std::string::npos) << lines.back();
  EXPECT_EQ(sheet_of("dump/tiles/tiles_" + t.ph + "_0.png").rgba[0], 9);  // the raw state was taken
}

// A sheet the index lists cells of, whose raw state is missing or of the
// wrong size, is left as it is on disk: the group goes on at the next sheet.
TEST_F(DumpTiles, ASheetWhoseStateIsLostIsLeftAsItIs) {
  for (const bool short_state : {false, true}) {
    SCOPED_TRACE(short_state ? "a short state" : "no state");
    asset_dump_reset();
    one_tile t;
    ASSERT_EQ(dump_make_folders(), 1);
    dump_test::write_file("dump/tiles/index.csv", k_dump_tile_header + t.line("00000000000000a1", "0", "3"));
    dump_test::write_file("dump/tiles/tiles_" + t.ph + "_0.png", "the old sheet");
    const std::string state_path = "dump/tiles/_state/" + t.ph + "_0.rgba";
    std::remove(state_path.c_str());
    if (short_state) dump_test::write_file(state_path, "short");
    const std::string said = t.field();
    EXPECT_NE(said.find(short_state ? "holds 5 bytes, not 65536" : "is missing"), std::string::npos) << said;
    EXPECT_NE(said.find("its palette's new tiles go to sheet 1"), std::string::npos) << said;
    EXPECT_EQ(kt_test::file_bytes("dump/tiles/tiles_" + t.ph + "_0.png"), "the old sheet");
    EXPECT_TRUE(dump_test::file_exists("dump/tiles/tiles_" + t.ph + "_1.png"));
    EXPECT_NE(dump_test::file_lines("dump/tiles/index.csv").back().find("_1.png,1,0"), std::string::npos);
    EXPECT_EQ(dump_tile_counts_now()->sheets_skipped, 1u);
  }
}

// A sheet the full queue does not take stays dirty with its lines and goes
// at the next field.
TEST_F(DumpTiles, ASheetTheQueueRefusesGoesAtTheNextField) {
  one_tile t;
  tilegen_memory& m = t.m;
  dump_tiles_scan(m.vram.data(), m.regs, 1, refuse_job);
  EXPECT_EQ(dump_tile_counts_now()->sheets_refused, 1u);
  m.entry(0, 0, 0, 0);
  dump_tiles_scan(m.vram.data(), m.regs, 2, keep_job);
  ASSERT_EQ(kept_jobs().size(), 1u);
  const dump_job& job = kept_jobs()[0];
  EXPECT_EQ(job.index_text.size() > 0 && job.index_text.back() == '\n', true);
  EXPECT_EQ(std::count(job.index_text.begin(), job.index_text.end(), '\n'), 1);
  EXPECT_EQ(job.raw_size, k_dump_sheet_bytes);
  EXPECT_EQ(job.width, 128);
  dump_tiles_scan(m.vram.data(), m.regs, 3, keep_job);
  EXPECT_EQ(kept_jobs().size(), 1u);  // clean now
}

}  // namespace
