#include "menus/dump/dump_layers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "menus/dump/asset_dump.h"
#include "runtime/core/hash.h"
#include "tests/menus/dump/dump_fixture.h"

namespace {

using dump_test::DumpTest;
using dump_test::keep_job;
using dump_test::kept_jobs;
using dump_test::refuse_job;
using dump_test::tilegen_memory;
using DumpLayers = DumpTest;

// Layer 0, 8-bit, its every entry 0x0207: pattern 0x207 (pixel i = i) with
// palette bank 0x200, every colour opaque.
tilegen_memory settled_layer() {
  tilegen_memory m;
  uint8_t pixels[64];
  for (int i = 0; i < 64; i++) pixels[i] = uint8_t(i);
  m.pattern8(0x207, pixels);
  for (uint32_t i = 0; i < 256; i++) m.colour(0x200 + i, uint16_t(i * 129 & 0x7FFF));
  m.show(0, false);
  for (uint32_t row = 0; row < 64; row++)
    for (uint32_t column = 0; column < 64; column++) m.entry(0, row, column, 0x0207);
  return m;
}

TEST_F(DumpLayers, ALayerThatChangesEveryFieldIsNeverWritten) {
  tilegen_memory m = settled_layer();
  for (uint64_t field = 1; field <= 200; field++) {
    m.entry(0, 3, 3, uint16_t(field % 2 ? 0x0207 : 0x0208));
    dump_layers_scan(m.vram.data(), m.regs, field, keep_job);
  }
  EXPECT_EQ(dump_layer_counts_now()->rendered, 0u);
  EXPECT_TRUE(kept_jobs().empty());
}

// Rendered once, 30 fields after its last change; then not again until it
// changes.
TEST_F(DumpLayers, ASettledLayerIsWrittenThirtyFieldsOn) {
  tilegen_memory m = settled_layer();
  asset_dump_field_on(nullptr, m.vram.data(), m.regs, 10);
  for (uint64_t field = 11; field < 40; field++) asset_dump_field_on(nullptr, m.vram.data(), m.regs, field);
  EXPECT_EQ(dump_layer_counts_now()->rendered, 0u);
  asset_dump_field_on(nullptr, m.vram.data(), m.regs, 40);
  EXPECT_EQ(dump_layer_counts_now()->rendered, 1u);
  for (uint64_t field = 41; field < 100; field++) asset_dump_field_on(nullptr, m.vram.data(), m.regs, field);
  EXPECT_EQ(dump_layer_counts_now()->rendered, 1u);
  drain();
  std::vector<uint8_t> picture(size_t(4) * 496 * 384);
  dump_layer_picture(m.vram.data(), m.regs, 0, picture.data());
  const uint64_t hash = kt_fnv1a64(picture.data(), picture.size());
  char name[80];
  std::snprintf(name, sizeof name, "00000040_layer0_%016llx.png", (unsigned long long)hash);
  char line[120];
  std::snprintf(line, sizeof line, "%016llx,0,40,%s", (unsigned long long)hash, name);
  EXPECT_EQ(dump_test::file_lines("dump/layers/index.csv"), (std::vector<std::string>{"hash,layer,field,file", line}));
  int w = 0, h = 0;
  std::vector<uint8_t> png;
  ASSERT_TRUE(dump_test::read_png(std::string("dump/layers/") + name, &w, &h, &png));
  EXPECT_EQ(w, 496);
  EXPECT_EQ(h, 384);
  EXPECT_EQ(png, picture);
}

// The picture starts at the scroll position and wraps on the 512 x 512
// plane; pixels of empty tiles and transparent colours are 0.
TEST_F(DumpLayers, ThePictureWrapsOnThePlane) {
  tilegen_memory m = settled_layer();
  m.show(0, false, 500, 509);
  m.entry(0, 0, 0, 0);            // plane (0..7, 0..7): empty
  m.colour(0x200 + 9, 0x8000);    // pixel (1, 1) of each tile: transparent
  std::vector<uint8_t> picture(size_t(4) * 496 * 384);
  dump_layer_picture(m.vram.data(), m.regs, 0, picture.data());
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &picture[4 * (size_t(y) * 496 + x)];
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  };
  // Picture (0, 0) is plane (500, 509): row 5 of its tile, pixel 4.
  EXPECT_EQ(at(0, 0), dump_test::saved_colour(uint16_t((8 * 5 + 4) * 129 & 0x7FFF)));
  EXPECT_EQ(at(12, 3), 0u);   // plane (0, 0): the empty tile
  EXPECT_EQ(at(13, 4), 0u);   // plane (1, 1): its tile is empty too
  EXPECT_EQ(at(21, 12), 0u);  // plane (9, 9): pixel (1, 1) of a tile, transparent
  EXPECT_EQ(at(22, 12), dump_test::saved_colour(uint16_t((8 * 1 + 2) * 129 & 0x7FFF)));
}

TEST_F(DumpLayers, ALayerWithNothingOpaqueIsNeverWritten) {
  tilegen_memory m = settled_layer();
  for (uint32_t i = 0; i < 256; i++) m.colour(0x200 + i, 0x8000);
  for (uint64_t field = 1; field <= 100; field++) dump_layers_scan(m.vram.data(), m.regs, field, keep_job);
  EXPECT_EQ(dump_layer_counts_now()->rendered, 1u);
  EXPECT_EQ(dump_layer_counts_now()->empty, 1u);
  EXPECT_TRUE(kept_jobs().empty());
}

// A picture saved before (this run or an earlier one) is not saved again.
TEST_F(DumpLayers, APictureSeenBeforeIsNotWrittenAgain) {
  tilegen_memory m = settled_layer();
  uint64_t field = 1;
  auto settle = [&] {
    for (int i = 0; i < 31; i++, field++) asset_dump_field_on(nullptr, m.vram.data(), m.regs, field);
  };
  settle();
  m.entry(0, 2, 2, 0);  // another picture
  settle();
  m.entry(0, 2, 2, 0x0207);  // the first again
  settle();
  EXPECT_EQ(dump_layer_counts_now()->rendered, 3u);
  EXPECT_EQ(dump_layer_counts_now()->known, 1u);
  new_run();
  settle();
  EXPECT_EQ(dump_layer_counts_now()->known, 1u);
  drain();
  EXPECT_EQ(dump_test::file_lines("dump/layers/index.csv").size(), 3u);
}

// A picture the full queue does not take is rendered again at the next
// field.
TEST_F(DumpLayers, APictureTheQueueRefusesIsRenderedAgainNextField) {
  tilegen_memory m = settled_layer();
  for (uint64_t field = 1; field <= 31; field++) dump_layers_scan(m.vram.data(), m.regs, field, refuse_job);
  EXPECT_EQ(dump_layer_counts_now()->refused, 1u);
  dump_layers_scan(m.vram.data(), m.regs, 32, keep_job);
  EXPECT_EQ(dump_layer_counts_now()->rendered, 2u);
  EXPECT_EQ(kept_jobs().size(), 1u);
  dump_layers_scan(m.vram.data(), m.regs, 33, keep_job);
  EXPECT_EQ(kept_jobs().size(), 1u);
}

// Hidden, or shown with an empty window: the record is cleared, so the
// layer shown again waits its 30 fields anew.
TEST_F(DumpLayers, AHiddenLayerStartsItsWaitAgain) {
  tilegen_memory m = settled_layer();
  for (uint64_t field = 1; field <= 20; field++) dump_layers_scan(m.vram.data(), m.regs, field, keep_job);
  m.hide(0);
  dump_layers_scan(m.vram.data(), m.regs, 21, keep_job);
  m.show(0, false);
  for (uint64_t field = 22; field <= 51; field++) dump_layers_scan(m.vram.data(), m.regs, field, keep_job);
  EXPECT_EQ(dump_layer_counts_now()->rendered, 0u);
  dump_layers_scan(m.vram.data(), m.regs, 52, keep_job);
  EXPECT_EQ(dump_layer_counts_now()->rendered, 1u);
}

}  // namespace
