// The Direct3D 9 back end's arena buffers and uploads over the
// memory-backed device: the reservation's limits, the index modes, the
// changed ranges with their texture-coordinate patch, and locks that
// return another pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/d3d9/backend.h"
#include "render/d9/slots.h"
#include "tests/render/d3d9/d3d9_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using D3d9Arena = kt_test::D3d9Test;

// Asks for one vertex more than the reservation, twice: both calls fail and both are counted, but
// the log holds a single message.
TEST_F(D3d9Arena, AnArenaPastTheVertexReservationFailsOnceAloudThenSilently) {
  g_d3d9.res_v = 300000;
  kt_test::capture_log_begin();
  EXPECT_EQ(arena_buffers(300001, 10), -1);
  EXPECT_EQ(arena_buffers(300001, 10), -1);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(log,
            "[d3d9] the arena needs 300001 vertices: past the vertex buffer's 300000; the meshes beyond are not drawn "
            "until the arena is refilled\n");
  EXPECT_EQ(g_d3d9.n.vertex_over, 2u);
  // Within it the buffer is made once, at the reservation (no growth).
  EXPECT_EQ(arena_buffers(1000, 10), 0);
  EXPECT_EQ(g_d3d9.vb_cap, 300000u);
  EXPECT_EQ(g_d3d9.ib_cap, k_d3d9_indices_default);
  EXPECT_EQ(arena_buffers(299999, 2097152), 0);
  // One vertex and one index buffer over all the calls so far: the refused requests created
  // nothing, and the accepted ones of 1000 and 299999 vertices share one buffer.
  EXPECT_EQ(fake_->count("create_vb") + fake_->count("create_ib"), 2);
  EXPECT_EQ(arena_buffers(10, 2097153), -1) << "past the default index buffer";
}

TEST_F(D3d9Arena, GrowthKeepsTheUploadedVerticesAndIndices) {
  g_d3d9.nogrow = 0;
  arena(10, 30);
  const uint32_t first_cap = g_d3d9.vb_cap;
  // For 10 vertices the capacity is 10 + 5 + 65536 = 65551, so the request for first_cap + 1 below
  // is the smallest that has to grow the buffer.
  EXPECT_EQ(first_cap, 10u + 5 + 65536);
  ASSERT_EQ(arena_buffers(first_cap + 1, 30), 0);
  EXPECT_GT(g_d3d9.vb_cap, first_cap);
  float u = 0;
  // Vertex 9 starts at 9 * 128 bytes, and its u lies 64 bytes in. The value expected back is the
  // vertex's own number, so a copy shifted by a vertex would show.
  std::memcpy(&u, fake_->buf(g_d3d9.vb)->bytes.data() + 9 * 128 + 64, 4);
  EXPECT_EQ(u, 9.0f) << "the old buffer's vertices carried over";
  EXPECT_EQ(fake_->buffers.size(), 2u) << "the old vertex buffer released";
}

TEST_F(D3d9Arena, AbsoluteIndicesAreRebasedPerMeshAndMeshesPastTheArenaKeepTheirs) {
  std::vector<gm_vertex_t> v(1010);
  const std::vector<uint32_t> idx = {0, 1, 2, 5, 6, 7};
  // The first mesh starts at vertex 1000 and owns indices 0 to 2, so 0, 1, 2 become 1000, 1001,
  // 1002. The second claims four indices from index 3, which ends at 7 while only 6 exist, so its
  // 5, 6, 7 stay as given.
  const gm_mesh_range_t meshes[] = {{1000, 3, 0, 3}, {500, 3, 3, 4}};  // the second reaches past index 6
  be_reset(ops_.ctx, v.data(), uint32_t(v.size()), idx.data(), uint32_t(idx.size()), meshes, 2);
  EXPECT_EQ(index_at(0), 1000u);
  EXPECT_EQ(index_at(2), 1002u);
  EXPECT_EQ(index_at(3), 5u);
  EXPECT_EQ(g_d3d9.imir[1], 1001u) << "the mirror holds what the buffer holds";
  EXPECT_EQ(g_d3d9.idx_mode, 0);
  EXPECT_EQ(g_d3d9.vn, 1010u);
  EXPECT_EQ(g_d3d9.in, 6u);
  // A range of indices alone is rebased by its first vertex.
  const uint32_t more[] = {0, 1, 2, 2, 1, 0};
  // First vertex 700, no vertices, then six indices from index 6 on. The first and last of them
  // are 0 and so become 700, and the index extent grows from 6 to 12.
  const gm_dirty_t r{700, 0, 6, 6};
  EXPECT_EQ(be_range_result(&r, nullptr, more), 0);
  EXPECT_EQ(index_at(6), 700u);
  EXPECT_EQ(index_at(11), 700u);
  EXPECT_EQ(g_d3d9.in, 12u);
  EXPECT_EQ(g_d3d9.n.vertices_up, 1010u) << "no vertex went up with the range";
}

TEST_F(D3d9Arena, SixteenBitIndicesAreTruncatedAndCounted) {
  g_d3d9.idx_mode = 2;
  std::vector<gm_vertex_t> v(4);
  // Stored in 16 bits, 70000 becomes 70000 - 65536 = 4464. 65535 is the largest value that fits,
  // so just one index is counted as over.
  const std::vector<uint32_t> idx = {0, 70000, 65535};
  be_reset(ops_.ctx, v.data(), 4, idx.data(), 3, nullptr, 0);
  const auto& bytes = index_buffer().bytes;
  uint16_t stored[3];
  std::memcpy(stored, bytes.data(), 6);
  EXPECT_EQ(stored[1], 4464);
  EXPECT_EQ(stored[2], 65535);
  EXPECT_EQ(g_d3d9.n.over16, 1u);
  EXPECT_EQ(index_buffer().index_bytes, 2u);
}

TEST_F(D3d9Arena, ATextureCoordinateRangeInsideTheArenaPatchesUAndVAlone) {
  arena(16, 30);
  std::vector<gm_vertex_t> changed(4);
  for (int k = 0; k < 4; ++k) {
    changed[k].uv[0] = 100.0f + float(k);
    changed[k].uv[1] = 200.0f;
    changed[k].position[0] = 55;  // not taken by a patch
  }
  const auto vertex_floats = [&](uint32_t k) {
    // Floats 0, 16 and 17 of a 128-byte vertex are the x position, u and v, at bytes 0, 64 and 68.
    const float* p = reinterpret_cast<const float*>(fake_->buf(g_d3d9.vb)->bytes.data() + size_t(k) * 128);
    return std::vector<float>{p[0], p[16], p[17]};
  };
  struct row {
    const char* what;
    uint32_t first;
    int sync;
    bool patched;
  };
  // The arena holds 16 vertices. The range 4 to 7 lies inside and is patched; 14 to 17 ends at 18
  // and needs a full upload; the last row would fit, but sync forces the full upload.
  const row rows[] = {{"inside", 4, 0, true}, {"reaching past the uploaded vertices", 14, 0, false},
                      {"KT_D9_SYNC=1", 0, 1, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Refilled for each row, so that the positions read 0 again and the extent is back at 16 after
    // the row that raises it to 18.
    arena(16, 30);
    g_d3d9.sync = r.sync;
    const uint64_t before = g_d3d9.n.uv_only;
    // Raised only around the call, so that the next row's refill runs without it. It is set in all
    // three rows, yet only the first may be patched.
    ops_.rows_compact_range_kept.second = 1;
    const gm_dirty_t range{r.first, 4, 0, 0};
    EXPECT_EQ(be_range_result(&range, changed.data(), nullptr), 0);
    ops_.rows_compact_range_kept.second = 0;
    EXPECT_EQ(g_d3d9.n.uv_only - before, r.patched ? 1u : 0u);
    EXPECT_EQ(vertex_floats(r.first + 1)[1], 101.0f);
    EXPECT_EQ(vertex_floats(r.first + 1)[2], 200.0f);
    // The position tells the two paths apart: a patch leaves the 0 of the refill, while a full
    // upload writes the 55 of the changed vertices.
    EXPECT_EQ(vertex_floats(r.first + 1)[0], r.patched ? 0.0f : 55.0f);
    EXPECT_EQ(g_d3d9.vn, std::max(16u, r.first + 4)) << "a full upload raises the extent";
  }
}

TEST_F(D3d9Arena, ALockReturningAnotherPointerIsReportedOnceAndWrittenAtStartPlusOffsetByHand) {
  arena(8, 12);
  fake_->lock_ignores_offset = true;
  std::vector<gm_vertex_t> changed(2);
  changed[0].uv[0] = 7;
  changed[1].uv[0] = 8;
  // Vertices 4 and 5, so the lock is asked for at byte 4 * 128 = 512, the offset named in the
  // message.
  const gm_dirty_t range{4, 2, 0, 0};
  kt_test::capture_log_begin();
  EXPECT_EQ(be_range_result(&range, changed.data(), nullptr), 0);
  EXPECT_EQ(be_range_result(&range, changed.data(), nullptr), 0);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(log,
            "[d3d9] vertex buffer Lock(512) returned start +0 (expected start + 512): the data is written at start "
            "+ offset by hand\n");
  float u = 0;
  std::memcpy(&u, fake_->buf(g_d3d9.vb)->bytes.data() + 4 * 128 + 64, 4);
  EXPECT_EQ(u, 7.0f);
  // Both locks are counted, although only the first was reported.
  EXPECT_EQ(g_d3d9.n.odd_locks, 2u);

  // Trusted (KT_D9_LOCK=0), the data lands where the pointer says.
  g_d3d9.by_hand = 0;
  changed[0].uv[0] = 9;
  EXPECT_EQ(be_range_result(&range, changed.data(), nullptr), 0);
  // The lock still returns the start of the buffer, so the data meant for vertex 4 lands on vertex
  // 0, whose u is at byte 64.
  std::memcpy(&u, fake_->buf(g_d3d9.vb)->bytes.data() + 64, 4);
  EXPECT_EQ(u, 9.0f);
}

}  // namespace
