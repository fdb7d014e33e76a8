// The GPU 2D layers' pass decisions on the verdict's sparse state, for the
// bench and the instruction counts (tg2d_rig.h).
#include "bench/support/tg2d_rig.h"

#include <vector>

#include "render/d3d9/tg2d.h"
#include "runtime/devices/bus.h"

namespace {

struct rig {
  std::vector<uint8_t> vram = std::vector<uint8_t>(k_vram_size);
  tgs_snap_t snap{};
  tg2d_plan_t plan[2];
  tg2d_pass_t pass[2];
  tg2d_decision_t decision;
  uint32_t flip = 0;
};
rig* g_rig;

int decide_both() {
  for (int p = 0; p < 2; p++) {
    tg2d_plan_make(&g_rig->snap, p, k_bench_tg2d_width, k_bench_tg2d_height, 1, &g_rig->plan[p]);
    tg2d_decide(&g_rig->snap, &g_rig->plan[p], &g_rig->pass[p], 0, &g_rig->decision);
  }
  return g_rig->decision.kind;
}

}  // namespace

void bench_tg2d_up() {
  if (!g_rig) g_rig = new rig;
  *g_rig = rig{};
  g_rig->snap.vram_copy = g_rig->vram.data();
  tg2d_lcg_t lcg{k_tg2d_lcg_seed};
  tg2d_case_state(12, k_bench_tg2d_width, &lcg, &g_rig->snap);
  decide_both();
}

int bench_tg2d_unchanged() { return decide_both(); }

int bench_tg2d_incremental8() {
  // Eight tiles far apart on layers 0 and 2, between two entries.
  g_rig->flip ^= 1;
  for (int i = 0; i < 8; i++) {
    const uint32_t layer = 2 * uint32_t(i & 1), tile = uint32_t(64 * (5 * i + 2) + 7 * i + 3);
    const uint32_t at = k_tilegen_name_tables + k_tilegen_name_table_step * layer + 2 * (tile ^ 1);
    g_rig->vram[at] = uint8_t(g_rig->flip ? 0x21 : 0x00);
    g_rig->vram[at + 1] = 0;
    g_rig->snap.block_stamps[at >> 12]++;
  }
  return decide_both();
}

const tgs_snap_t* bench_tg2d_snap() { return &g_rig->snap; }
