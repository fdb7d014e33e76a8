// The GPU 2D layers' pass decisions on the start-up verdict's sparse state
// at 682 wide, for the bench and the instruction counts: both passes
// decided on an unchanged snapshot, and after eight name entries of two
// layers changed.
#pragma once
#include <cstdint>

struct tgs_snap_t;

constexpr int k_bench_tg2d_width = 682, k_bench_tg2d_height = 384;

// The snapshot made and both passes decided once (their base).
void bench_tg2d_up();
// Both passes decided again; answers the last decision's kind.
int bench_tg2d_unchanged();
// Eight entries changed, then both passes decided.
int bench_tg2d_incremental8();
const tgs_snap_t* bench_tg2d_snap();
