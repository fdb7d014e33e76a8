// The dump's face: the decision, the start, the toggle and the shut-down.
// The shut-down joins the writer; these tests run under ThreadSanitizer too
// (scripts/tsan_test.sh).
#include "menus/dump/asset_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "menus/dump/dump_writer.h"
#include "tests/menus/dump/dump_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using dump_test::DumpTest;
using AssetDump = DumpTest;

// A field with one new texture and one tile on a shown layer.
struct field_content {
  dump_test::scene scene;
  dump_test::tilegen_memory tiles;
  field_content() {
    scene.texture(0, 0, 8, 8, 0);
    scene.fill(0, 0, 8, 8, 1);
    uint8_t pixels[64];
    for (int i = 0; i < 64; i++) pixels[i] = uint8_t(i);
    tiles.pattern8(0x103, pixels);
    for (int i = 0; i < 64; i++) tiles.colour(0x100 + uint32_t(i), uint16_t(i));
    tiles.show(0, false);
    tiles.entry(0, 0, 0, 0x0103);
  }
  void field(uint64_t n, int32_t generation = 1) {
    asset_dump_field_on(scene.build(generation), tiles.vram.data(), tiles.regs, n);
  }
};

TEST_F(AssetDump, UnsetEmptyOrZeroKeepsItOffForTheRun) {
  const char* values[] = {nullptr, "", "0", "0x1", "00"};
  for (const char* value : values) {
    SCOPED_TRACE(value ? value : "(unset)");
    asset_dump_reset();
    kt_test::set_switch("KT_DUMP", value);
    field_content f;
    testing::internal::CaptureStderr();
    f.field(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(asset_dump_on(), 0);
    EXPECT_FALSE(dump_test::file_exists("dump"));
    EXPECT_EQ(dump_writer_running(), 0);
    // The decision is not revisited.
    kt_test::set_switch("KT_DUMP", "1");
    f.field(2);
    EXPECT_FALSE(dump_test::file_exists("dump"));
  }
}

TEST_F(AssetDump, OneTurnsItOnWithItsFoldersAndWriter) {
  field_content f;
  testing::internal::CaptureStderr();
  f.field(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[asset dump] ON (KT_DUMP), folder: dump\n");
  EXPECT_EQ(asset_dump_on(), 1);
  EXPECT_EQ(dump_writer_running(), 1);
  for (const char* folder : {"dump", "dump/textures", "dump/tiles", "dump/tiles/_state", "dump/layers"})
    EXPECT_TRUE(dump_test::file_exists(folder)) << folder;
  drain();
  EXPECT_EQ(dump_test::file_lines("dump/textures/index.csv").size(), 2u);  // the header and the texture
  EXPECT_EQ(dump_test::file_lines("dump/tiles/index.csv").size(), 2u);     // the header and the tile
  EXPECT_EQ(dump_test::file_lines("dump/layers/index.csv").size(), 1u);    // the header: not settled yet
  // The switch is not read again: a new texture later is saved too (the
  // sheet moved, and the throttle's 30 fields passed).
  kt_test::set_switch("KT_DUMP", "0");
  f.scene.fill(0, 0, 8, 8, 2);
  f.field(40, 2);
  drain();
  EXPECT_EQ(dump_test::file_lines("dump/textures/index.csv").size(), 3u);  // still on: never revisited
}

TEST_F(AssetDump, TheBoardDownLeavesTheTilesAlone) {
  field_content f;
  asset_dump_field_on(f.scene.build(), nullptr, f.tiles.regs, 1);
  drain();
  EXPECT_EQ(dump_test::file_lines("dump/textures/index.csv").size(), 2u);
  EXPECT_EQ(dump_test::file_lines("dump/tiles/index.csv").size(), 1u);
  EXPECT_EQ(dump_test::folder_names("dump/tiles/_state").size(), 0u);
}

TEST_F(AssetDump, TheToggleDecidesTheOtherWayThenSwaps) {
  struct Case {
    const char* value;
    int first;
  } cases[] = {{nullptr, 1}, {"0", 1}, {"1", 0}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    asset_dump_reset();
    kt_test::install_fake_host();
    kt_test::set_switch("KT_DUMP", c.value);
    testing::internal::CaptureStderr();
    asset_dump_toggle();
    asset_dump_toggle();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string on = "[asset dump] ON (folder: dump)\n", off = "[asset dump] OFF (folder: dump)\n";
    EXPECT_EQ(said, c.first ? on + off : off + on);
    const std::vector<std::string> titles = {"asset dump ON (dump folder)", "asset dump OFF"};
    const std::vector<std::string> swapped = {titles[1], titles[0]};
    EXPECT_EQ(kt_test::fake_host().status, c.first ? titles : swapped);
    EXPECT_EQ(asset_dump_on(), c.first ? 0 : 1);
    // Turning it on started it.
    EXPECT_EQ(dump_writer_running(), 1);
    EXPECT_TRUE(dump_test::file_exists("dump/layers"));
  }
}

TEST_F(AssetDump, TheShutDownWritesWhatWaitsThenJoinsTheWriter) {
  field_content f;
  f.field(1);
  asset_dump_shutdown();
  EXPECT_EQ(dump_writer_running(), 0);
  EXPECT_EQ(dump_test::file_lines("dump/textures/index.csv").size(), 2u);
  EXPECT_EQ(dump_test::folder_names("dump/tiles/_state").size(), 1u);
  // Nothing scans after it, and a second shut-down does nothing.
  f.scene.fill(0, 0, 8, 8, 9);
  f.field(2);
  asset_dump_shutdown();
  EXPECT_EQ(dump_writer_running(), 0);
  EXPECT_EQ(dump_test::file_lines("dump/textures/index.csv").size(), 2u);
}

TEST_F(AssetDump, AShutDownBeforeAnyFieldHasNothingToStop) {
  asset_dump_shutdown();
  EXPECT_EQ(dump_writer_running(), 0);
  EXPECT_FALSE(dump_test::file_exists("dump"));
}

}  // namespace
