// The native scene calls: what each call appends, the ends that closing
// groups and LOD levels set, the LOD-table base the lights carry, and a
// stream replayed through the calls evaluating to the same draw list.
#include "r3d/front/r3d_native_calls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "r3d/front/r3d_feed.h"
#include "r3d/walk/r3d_eval.h"
#include "tests/support/r3d/drawlist_compare.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

constexpr uint32_t k_lod_base = 0x800740;

r3d_api_group_desc_t group(uint32_t address, uint16_t flags = 0) {
  r3d_api_group_desc_t d{};
  d.address = address;
  d.flags = flags;
  for (int i = 0; i < 4; i++) d.matrix[5 * i] = 1.0f;
  d.matrix[11] = -5.0f;
  d.scale = 1.0f;
  d.radius = 2.0f;
  d.ctab = 0x123;
  d.identity = 0x55;
  d.fresh = 1;
  return d;
}

// A frame of one viewport with two groups, a LOD level and instances.
void write_frame() {
  ASSERT_EQ(r3d_api_begin(0x40), 1);
  r3d_api_vp_desc_t vp{};
  vp.address = 0x800000;
  vp.record.width = 496;
  vp.record.height = 384;
  vp.matbase = 0x802A80;
  for (int i = 0; i < 4; i++) vp.matrix[5 * i] = 1.0f;
  r3d_api_viewport(&vp);
  r3d_api_lights_desc_t lights{};
  lights.usable = 1;
  lights.values.left = lights.values.bottom = -1.0f;
  lights.values.right = lights.values.top = 1.0f;
  lights.values.lod_base = k_lod_base;
  r3d_api_lights(&lights);
  const float starts[4] = {0, 0, 0, 0}, scales[4] = {1e30f, 1e30f, 1e30f, 1e30f};
  r3d_api_lod_set(3, 1, starts, scales);
  r3d_model_ref_t model{0, 0x1000, 1};
  // Flags 0x800 and 0x200 are not a group's; matrix and colour table are.
  r3d_api_group_desc_t outer = group(0x800B40, 0x0A00 | k_cf_matrix | k_cf_ctab);
  r3d_api_group_begin(&outer);
  r3d_api_group_desc_t leaf = group(0x800B4A);
  r3d_api_instance(&leaf, &model);
  r3d_api_lod_slot_begin(0x800B54, 0, 1);
  model.start = 0x2000;
  r3d_api_instance(&leaf, &model);
  r3d_api_lod_slot_end();
  r3d_api_group_end(0x800B40);
}

class R3dNativeCalls : public kt_test::GuestTest {
 protected:
  void TearDown() override {
    r3d_native_calls_reset();
    r3d_stream_free(&copy_);
    GuestTest::TearDown();
  }
  r3d_stream_t copy_{};
};

TEST_F(R3dNativeCalls, EachCallAppendsItsRecordAndClosingSetsEnds) {
  write_frame();
  kt_test::owned_list list;
  r3d_api_end(&list.list);
  const r3d_stream_t* s = r3d_api_stream();
  const uint8_t kinds[] = {k_call_frame_begin, k_call_viewport,  k_call_lights,   k_call_lod_set,
                           k_call_group_begin, k_call_instance,  k_call_lod_child, k_call_instance,
                           k_call_group_end,   k_call_frame_end};
  ASSERT_EQ(s->count, sizeof kinds);
  for (uint32_t i = 0; i < s->count; i++) EXPECT_EQ(s->calls[i].kind, kinds[i]) << i;
  EXPECT_EQ(s->calls[0].ctab, 0x40u);
  // The lights take the viewport's address before them; the LOD set the
  // base the lights carried.
  EXPECT_EQ(s->calls[2].address, 0x800000u);
  EXPECT_EQ(s->calls[2].flags, k_cf_valid);
  EXPECT_EQ(s->calls[3].address, k_lod_base);
  EXPECT_EQ(r3d_feed_lod_table(), k_lod_base);
  // A group keeps 0x5FF of its flags; it ends after its GROUP_END, the
  // level after its one instance.
  EXPECT_EQ(s->calls[4].flags, k_cf_matrix | k_cf_ctab);
  EXPECT_EQ(s->calls[4].end, 9u);
  EXPECT_EQ(s->calls[6].end, 8u);
  EXPECT_EQ(s->calls[6].flags, k_cf_level_present);
  EXPECT_EQ(s->calls[5].child, 0x1000u);
  EXPECT_EQ(s->calls[7].child, 0x2000u);
  EXPECT_EQ(s->item_count, 2u);
}

TEST_F(R3dNativeCalls, LightsWithoutAViewportAndAnEndWithoutAGroup) {
  ASSERT_EQ(r3d_api_begin(0), 1);
  r3d_api_lights_desc_t lights{};
  r3d_api_lights(&lights);
  r3d_api_group_end(0x1234);
  const r3d_stream_t* s = r3d_api_stream();
  ASSERT_EQ(s->count, 3u);
  EXPECT_EQ(s->calls[1].address, 0u);
  EXPECT_EQ(s->calls[1].flags, 0u);
  EXPECT_EQ(s->calls[2].kind, k_call_group_end);
  EXPECT_EQ(s->calls[2].address, 0x1234u);
}

TEST_F(R3dNativeCalls, GroupsPastTheOpenLimitAreAppendedButNotTracked) {
  ASSERT_EQ(r3d_api_begin(0), 1);
  r3d_api_group_desc_t d = group(0x800B40);
  for (int i = 0; i < k_native_open_max + 1; i++) r3d_api_group_begin(&d);
  kt_test::owned_list list;
  r3d_api_end(&list.list);
  const r3d_stream_t* s = r3d_api_stream();
  ASSERT_EQ(s->count, uint32_t(k_native_open_max) + 3);
  // The frame's end closed the tracked ones at its count before FRAME_END.
  EXPECT_EQ(s->calls[1].end, uint32_t(k_native_open_max) + 2);
  EXPECT_EQ(s->calls[k_native_open_max].end, uint32_t(k_native_open_max) + 2);
  EXPECT_EQ(s->calls[k_native_open_max + 1].end, 0u);
}

TEST_F(R3dNativeCalls, AReplayedStreamGivesTheSameCallsAndDrawList) {
  write_frame();
  kt_test::owned_list direct;
  r3d_api_end(&direct.list);
  // A copy of the frame, fed back through the calls.
  const r3d_stream_t* s = r3d_api_stream();
  copy_.calls = static_cast<r3d_call_t*>(std::malloc(sizeof(r3d_call_t) * s->count));
  copy_.items = static_cast<r3d_dl_vp_t*>(std::malloc(sizeof(r3d_dl_vp_t) * s->item_count));
  ASSERT_TRUE(copy_.calls && copy_.items);
  std::memcpy(copy_.calls, s->calls, sizeof(r3d_call_t) * s->count);
  std::memcpy(copy_.items, s->items, sizeof(r3d_dl_vp_t) * s->item_count);
  copy_.count = copy_.capacity = s->count;
  copy_.item_count = copy_.item_capacity = s->item_count;
  r3d_api_feed_stream(&copy_);
  kt_test::owned_list replayed;
  r3d_api_end(&replayed.list);
  ASSERT_EQ(s->count, copy_.count);
  for (uint32_t i = 0; i < s->count; i++) {
    EXPECT_EQ(std::memcmp(&s->calls[i], &copy_.calls[i], sizeof(r3d_call_t)), 0) << "call " << i;
  }
  EXPECT_TRUE(kt_test::same_lists(direct.list, replayed.list));
  EXPECT_GT(direct.list.leaf_count, 0u);
}

}  // namespace
