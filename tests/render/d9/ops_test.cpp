// The D9 operations table: its null row and the recording row the core's
// tests drive.
#include <gtest/gtest.h>

#include <vector>

#include "render/d9/ops.h"
#include "render/d9/packet.h"
#include "tests/support/render/d9_ops_fake.h"

namespace {

// The table is checked by slot number, so moving an operation within the struct changes these
// lists and k_d9_required_slots with them.
TEST(D9Ops, TheNullRowFillsOnlyTheRequiredOperations) {
  const r3d_d9_ops_t ops = r3d_d9_ops_null();
  const std::vector<int> required(std::begin(k_d9_required_slots), std::end(k_d9_required_slots));
  std::vector<int> optional = {1, 2, 3, 4, 5, 6, 7, 9, 15, 17, 20, 21, 22};
  EXPECT_EQ(kt_test::d9_null_operations(ops), optional);
  EXPECT_EQ(required, (std::vector<int>{8, 10, 11, 12, 13, 23}));
  EXPECT_EQ(ops.ctx, nullptr);
  EXPECT_EQ(ops.merge_ok.first, 0u);
  EXPECT_EQ(ops.blend_u.value, 0.0f);
  // The required ones take their calls and do nothing.
  r3d_d9_packet_t packet{};
  r3d_gpu_draw_t draw{};
  r3d_d9_inst_consts_t constants{};
  // These are called without a null check, with a null context and empty arguments, so a required
  // slot left unfilled would crash here.
  ops.begin(ops.ctx, &packet);
  ops.clear_depth(ops.ctx, 0);
  ops.state(ops.ctx, 2);
  ops.draw(ops.ctx, &draw, &constants);
  ops.end(ops.ctx, &packet);
}

TEST(D9Ops, TheRecordingRowNotesEveryCallAndAnswersAsTold) {
  kt_test::d9_ops_record record;
  EXPECT_TRUE(kt_test::d9_null_operations(record.ops).empty());
  record.merge_ok = 1;
  record.target_w = 992;
  r3d_d9_ops_t& ops = record.ops;
  r3d_d9_packet_t packet{};
  packet.field = 3;
  packet.serial = 1;
  // Set before begin, because the begin line prints the weight as it stands at that call.
  ops.blend_u.value = 0.25f;
  ops.begin(ops.ctx, &packet);
  EXPECT_EQ(ops.merge_ok.first, 1u);
  EXPECT_EQ(ops.target_size.first, 992u);
  EXPECT_EQ(ops.target_size.second, 384u);
  // Two vertices from 4 and three indices from 6, matching the sizes of the two arrays below.
  gm_dirty_t range{4, 2, 6, 3};
  gm_vertex_t vertices[2] = {};
  uint32_t indices[3] = {0, 1, 1};
  ops.rows_compact_range_kept.second = 1;
  ops.range(ops.ctx, &range, vertices, indices);
  uint32_t rows = 0;
  uint32_t tables[4096] = {};
  ops.ctab(ops.ctx, tables, 1, &rows);
  EXPECT_EQ(rows, 1u);
  ops.end(ops.ctx, &packet);
  // Begin, range, ctab and end; reading the answers from the table adds no call.
  ASSERT_EQ(record.calls.size(), 4u);
  EXPECT_EQ(record.calls[0], "begin field 3 serial 1 u 0.25");
  // A find that starts and must match at 0 is a prefix test: what follows the # is left open.
  EXPECT_EQ(record.calls[1].rfind("range 4 2 6 3 kept 1 #", 0), 0u);
  EXPECT_EQ(record.calls[3], "end field 3");
  EXPECT_EQ(record.count("ctab 1"), 1);
}

}  // namespace
