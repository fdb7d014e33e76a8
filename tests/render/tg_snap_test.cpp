// The tile generator's snapshot: what each publish copies into the master
// and into its buffer, the buffers' rotation around readers, the HUD rows,
// its failures and their log lines, the dirty check, and the layers'
// self-check that starts it.
#include "render/tg_snap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/devices/bus.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

tilegen_hud_row g_rows[k_tilegen_hud_rows];
int g_row_count;

int fake_hud(tilegen_hud_row rows[k_tilegen_hud_rows]) {
  std::memcpy(rows, g_rows, sizeof g_rows);
  return g_row_count;
}

struct counts {
  uint32_t publishes, master, buffers;
  int32_t misses;
  bool operator==(const counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const counts& c) {
  return out << "{" << c.publishes << " publishes, " << c.master << " master, " << c.buffers << " buffers, "
             << c.misses << " misses}";
}

counts stats() {
  counts c{};
  tgs_stats(&c.publishes, &c.master, &c.buffers, &c.misses, nullptr);
  return c;
}

// The buffer that the newest publish filled.
const tgs_snap_t* newest() {
  const tgs_snap_t* snap = tgs_acquire();
  tgs_release(snap);
  return snap;
}

class TilegenSnapshot : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    tgs_reset();
    g_row_count = 0;
    tilegen_set_hud_source(fake_hud);
  }
  void TearDown() override {
    tilegen_set_hud_source(nullptr);
    tgs_reset();
  }
};

// The bus marks every block dirty at start and a buffer has copied none, so
// the first publish copies all of them twice; later ones copy what changed
// since the buffer last caught up.
TEST_F(TilegenSnapshot, PublishesCopyOnlyTheBlocksThatChanged) {
  ASSERT_EQ(tgs_init(), 0);
  bus_write32(k_vram_base + 0x5004, 0x11223344);
  bus_tilegen_regs()[24] = 0xCAFEF00D;
  tgs_publish(7);
  EXPECT_EQ(stats(), (counts{1, 288, 288, 0}));
  const tgs_snap_t* first = newest();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->vram, first->vram_copy);
  EXPECT_EQ(std::memcmp(first->vram, bus_vram(nullptr), k_vram_size), 0);
  EXPECT_EQ(first->regs[24], 0xCAFEF00Du);
  EXPECT_EQ(first->field, 7u);
  EXPECT_EQ(first->generation, 1u);

  tgs_publish(8);  // nothing written: the second buffer still has every block to take
  EXPECT_EQ(stats(), (counts{1, 0, 288, 0}));
  tgs_publish(9);  // back to the first, which is up to date
  EXPECT_EQ(stats(), (counts{1, 0, 0, 0}));

  bus_write8(k_vram_base + 0x11FFFF, 0x5A);  // the last block
  tgs_publish(10);
  EXPECT_EQ(stats(), (counts{1, 1, 1, 0}));
  const tgs_snap_t* latest = newest();
  EXPECT_EQ(latest->vram[0x11FFFF], 0x5A);
  EXPECT_EQ(latest->vram[0x5004], 0x11);
  EXPECT_EQ(latest->generation, 4u);
  EXPECT_EQ(first->vram[0x11FFFF], 0) << "the buffer not published keeps its field";
}

// Nobody reading: the lowest buffer that is not the newest. A held buffer is
// never refilled, so with 0 held and 1 the newest the next one is 2.
TEST_F(TilegenSnapshot, BuffersRotateAroundTheNewestAndTheHeld) {
  ASSERT_EQ(tgs_init(), 0);
  std::vector<const tgs_snap_t*> order;
  for (int i = 0; i < 4; i++) {
    tgs_publish(uint64_t(i));
    order.push_back(newest());
  }
  EXPECT_EQ(order[0], order[2]);
  EXPECT_EQ(order[1], order[3]);
  EXPECT_NE(order[0], order[1]);

  tgs_publish(4);  // buffer 0 the newest
  const tgs_snap_t* held = tgs_acquire();
  EXPECT_EQ(held, order[0]);
  tgs_publish(5);
  EXPECT_EQ(newest(), order[1]);
  tgs_publish(6);
  const tgs_snap_t* third = newest();
  EXPECT_NE(third, order[0]);
  EXPECT_NE(third, order[1]);
  EXPECT_EQ(held->field, 4u);
  tgs_release(held);
  tgs_publish(7);
  EXPECT_EQ(newest(), order[0]);
}

// Two buffers held and the third the newest: the field is not published
// and readers keep the last one.
TEST_F(TilegenSnapshot, NoFreeBufferKeepsThePreviousSnapshot) {
  ASSERT_EQ(tgs_init(), 0);
  tgs_publish(1);
  const tgs_snap_t* a = tgs_acquire();
  tgs_publish(2);
  const tgs_snap_t* b = tgs_acquire();
  tgs_publish(3);
  kt_test::capture_log_begin();
  tgs_publish(4);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[2d] the tilegen snapshot: no free buffer (cannot happen: 3 buffers, a reader holds at most one)\n");
  EXPECT_EQ(newest()->field, 3u);
  tgs_release(a);
  tgs_release(b);
}

TEST_F(TilegenSnapshot, NothingIsAcquiredBeforeAStartAndAPublish) {
  EXPECT_EQ(tgs_acquire(), nullptr);
  tgs_publish(1);  // not started: nothing happens
  EXPECT_EQ(tgs_on(), 0);
  ASSERT_EQ(tgs_init(), 0);
  EXPECT_EQ(tgs_init(), 0);
  EXPECT_EQ(tgs_on(), 1);
  EXPECT_EQ(tgs_acquire(), nullptr);
  tgs_release(nullptr);
  EXPECT_EQ(stats(), (counts{0, 0, 0, 0}));
}

TEST_F(TilegenSnapshot, OutOfMemoryLeavesItOffAndItCanStartLater) {
  for (int failing = 0; failing < 4; failing++) {
    SCOPED_TRACE(failing);
    tgs_fail_allocation(failing);
    kt_test::capture_log_begin();
    EXPECT_EQ(tgs_init(), -1);
    EXPECT_EQ(kt_test::capture_log_end(),
              "[2d] the tilegen snapshot: out of memory (the layers read the live state)\n");
    EXPECT_EQ(tgs_on(), 0);
    tgs_publish(1);
    EXPECT_EQ(tgs_acquire(), nullptr);
  }
  tgs_fail_allocation(-1);
  ASSERT_EQ(tgs_init(), 0);
  tgs_publish(2);
  EXPECT_NE(tgs_acquire(), nullptr);
}

// The table may report more rows than it holds, or a count below 0.
TEST_F(TilegenSnapshot, HudCountIsClippedToTheTable) {
  ASSERT_EQ(tgs_init(), 0);
  for (int i = 0; i < k_tilegen_hud_rows; i++) g_rows[i] = {uint16_t(i), 0, 496, 384, 1, 1};
  struct {
    int reported, stored;
  } cases[] = {{20, 16}, {3, 3}, {0, 0}, {-4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    g_row_count = c.reported;
    tgs_publish(1);
    const tgs_snap_t* snap = newest();
    EXPECT_EQ(snap->hud_count, c.stored);
    EXPECT_EQ(snap->hud_row_count, c.stored);
    EXPECT_EQ(snap->hud, snap->hud_rows);
    for (int i = 0; i < k_tilegen_hud_rows; i++) EXPECT_EQ(snap->hud_rows[i].x0, i < c.stored ? i : 0) << i;
  }
}

// A write that bypassed the dirty marks is found, logged and copied when the
// dirty check is on.
TEST_F(TilegenSnapshot, DirtyCheckCatchesUnmarkedChanges) {
  kt_test::scoped_switch check("KT_2D_DIRTYCHECK", "1");
  ASSERT_EQ(tgs_init(), 0);
  tgs_publish(1);
  stats();
  bus_vram(nullptr)[0x3010] = 0x77;  // behind the bus's back
  kt_test::capture_log_begin();
  tgs_publish(5);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[2d] the tilegen snapshot: block 3 (offset 0x003000) changed without a dirty mark, field 5\n");
  EXPECT_EQ(stats(), (counts{1, 0, 288, 1}));
  EXPECT_EQ(newest()->vram[0x3010], 0x77);
  EXPECT_EQ(stats().misses, 1) << "the miss count is never reset";
}

// What the layers render from a snapshot is the picture of its field, after
// the guest has moved on.
TEST_F(TilegenSnapshot, SnapshotRendersTheFieldItWasTakenAt) {
  ASSERT_EQ(tgs_init(), 0);
  uint8_t* vram = bus_vram(nullptr);
  for (uint32_t i = 0; i < k_vram_size; i++) vram[i] = uint8_t(i * 2654435761u >> 13);
  uint32_t* regs = bus_tilegen_regs();
  for (int n = 0; n < 4; n++) regs[24 + n] = __builtin_bswap32(0x80000000u | uint32_t(n) * 0x00030007);
  g_rows[0] = {0, 100, 300, 200, k_tilegen_anchor_right, 15};
  g_row_count = 1;
  constexpr int w = 640, h = 384;
  std::vector<uint32_t> live(w * h), held(w * h, 1);
  tilegen_render_layer(0, live.data(), w, h);
  tgs_publish(1);
  std::memset(vram, 0, k_vram_size);
  regs[24] = 0;
  g_row_count = 0;
  const tgs_snap_t* snap = tgs_acquire();
  tilegen_render_layer_state(0, held.data(), w, h, snap);
  tgs_release(snap);
  EXPECT_TRUE(live == held);
  EXPECT_GT(std::count_if(live.begin(), live.end(), [](uint32_t p) { return p != 0; }), w * h / 4);
}

// The self-check starts the snapshot and renders from it only under its
// switch.
TEST_F(TilegenSnapshot, SelfCheckRunsOnlyUnderItsSwitch) {
  tilegen_snap_check(496, 384);
  EXPECT_EQ(tgs_on(), 0);
  kt_test::scoped_switch on("KT_2D_SNAPCHECK", "1");
  tilegen_snap_check(496, 384);
  EXPECT_EQ(tgs_on(), 1);
  EXPECT_EQ(stats().publishes, 1u);
}

}  // namespace
