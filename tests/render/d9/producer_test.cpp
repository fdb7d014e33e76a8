// The D9 producer: what a packet carries for each kind of field (whole
// arena or ranges, sheet chunks, the private page, bad ranges, the caps),
// that everything it carries is a copy, and how its staged block is laid
// out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/d9/packet.h"
#include "render/d9/queue.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::D9Core;
using kt_test::d9_field;
using kt_test::g_d9_scene;

// Tests here submit fields and look into the packet they take, before any back end has touched it.
// A packet is released once it has been looked at, and where a test checks the pool,
// r3d_d9_uploads_done comes before the release.
class D9Producer : public D9Core {
 protected:
  void SetUp() override {
    D9Core::SetUp();
    r3d_d9_inline(1);
  }
  // The arena sent whole once, so that the next field goes by ranges.
  static void primed(d9_field& f) {
    // The first field sends everything by reference; draining it leaves the queue empty, so the
    // next take returns the field under test.
    submit(f.frame(), 1);
    drain();
  }
  // A chunk packs a run of rows into 64 bits, the first row in the low half and the count in the
  // high half. Row 100 alone is (1 << 32) + 100; the cast to 32 bits keeps the low half.
  static uint32_t chunk_first(const r3d_d9_upload_t& u, int c) { return uint32_t(u.chunks[c]); }
  static uint32_t chunk_rows(const r3d_d9_upload_t& u, int c) { return uint32_t(u.chunks[c] >> 32); }
};

// ---- whole arena or ranges ----

struct whole_case {
  const char* name;
  // This takes the place of the count of a range that was added, so the range must be ignored in
  // favour of the whole arena.
  int whole_ranges;      // the range count is -1
  uint32_t arena_gen;    // the primer's is 1
  int expect_whole;
};

TEST_F(D9Producer, TheArenaGoesWholeAndSynchronousWhenAllChangedOrItsGenerationMoved) {
  const whole_case cases[] = {
      {"range count -1", 1, 1, 1},
      {"generation moved", 0, 2, 1},
      {"same generation, ranges", 0, 1, 0},
  };
  for (const whole_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a producer that has seen no arena, or the generation left by the case before
    // would decide the outcome.
    fresh();
    r3d_d9_inline(1);
    d9_field f;
    g_d9_scene.meshes = {{0, 30, 0, 48}, {30, 34, 48, 48}};
    primed(f);
    // Eight vertices from 4 and twelve indices from 6; the ranges case finds exactly these in its
    // packet.
    f.add_range(4, 8, 6, 12);
    if (c.whole_ranges) f.ndirty = -1;
    f.arena_gen = c.arena_gen;
    submit(f.frame(), 2);
    r3d_d9_packet_t* p = take();
    ASSERT_NE(p, nullptr);
    const r3d_d9_staging_t* s = p->staging;
    ASSERT_EQ(s->n_uploads, 1);
    const r3d_d9_upload_t& u = s->uploads[0];
    EXPECT_EQ(s->whole, c.expect_whole);
    // An upload by reference points into arrays that the scene model goes on writing, so it has to
    // be synchronous. Staged ranges are copies and need not be.
    EXPECT_EQ(s->sync, c.expect_whole);
    EXPECT_EQ(u.by_ref, c.expect_whole);
    if (c.expect_whole) {
      EXPECT_EQ(u.arena, f.arena_v.data());
      EXPECT_EQ(u.n_vertices, 64u);
      EXPECT_EQ(u.n_indices, 96u);
      EXPECT_EQ(u.n_meshes, 2);
      EXPECT_EQ(u.data, nullptr);  // nothing staged
    } else {
      ASSERT_EQ(u.n_ranges, 1);
      EXPECT_EQ(u.ranges[0].first_vertex, 4u);
      // The staged vertices are packed from 0: the first one in the packet is the arena's number
      // 4.
      EXPECT_EQ(std::memcmp(u.vertices, &f.arena_v[4], 8 * sizeof(gm_vertex_t)), 0);
      EXPECT_EQ(std::memcmp(u.indices, &f.arena_i[6], 12 * 4), 0);
    }
    r3d_d9_release(p);
  }
  uint64_t whole = 0, bad = 0;
  r3d_d9_queue_more(&whole, &bad);
  EXPECT_EQ(whole, 1u);  // the primer of the last case
}

TEST_F(D9Producer, WithRelativeIndicesAWholeArenaCarriesNoMeshList) {
  kt_test::scoped_switch base("KT_D9_BASE", "1");
  r3d_d9_mesh_reset();
  g_d9_scene.meshes = {{0, 30, 0, 48}};
  d9_field f;
  submit(f.frame(), 1);
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  // The arena still goes whole; what falls away is the list of meshes, although the scene has one.
  EXPECT_EQ(p->staging->whole, 1);
  EXPECT_EQ(p->staging->uploads[0].n_meshes, 0);
  EXPECT_EQ(p->staging->uploads[0].meshes, nullptr);
  r3d_d9_release(p);
}

// Fields 1 and 3 carry a GPU frame and are acknowledged, field 2 does not and is not: two
// acknowledgements for three submits. The packets are then taken in the order of their serials.
TEST_F(D9Producer, EveryGpuFieldTellsTheSceneModelItsChangesWereTaken) {
  d9_field f;
  submit(f.frame(), 1);
  submit(nullptr, 2);
  submit(f.frame(), 3);
  EXPECT_EQ(g_d9_scene.acks, 2);
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->serial, 1u);
  r3d_d9_release(p);
  p = take();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->serial, 2u);
  // A field without a GPU frame still makes a packet and uses up a serial, but it has no uploads
  // and its frame pointer is null.
  EXPECT_EQ(p->has_3d, 0);
  EXPECT_EQ(p->staging->n_uploads, 0);
  EXPECT_EQ(p->frame.gpu, nullptr);
  r3d_d9_release(p);
}

// ---- copies ----

TEST_F(D9Producer, APacketIsACopyTheNextBuildCannotChange) {
  d9_field f;
  f.with_poses();
  primed(f);
  f.add_range(0, 6, 0, 9);
  std::vector<uint32_t> canvas(32, 0x11223344u), overlay(32, 0x55667788u);
  submit(f.frame(), 2, 0, canvas.data(), overlay.data(), 8, 4);
  // The expected values are set aside before the source arrays are overwritten, so a packet that
  // still pointed into those arrays would differ from them.
  const std::vector<gm_vertex_t> vertices(f.arena_v.begin(), f.arena_v.begin() + 6);
  const std::vector<r3d_gpu_inst_t> instances = f.inst;
  const std::vector<r3d_gpu_draw_t> draws = f.draws;
  const std::vector<r3d_vp_t> viewports = f.viewports;
  // The scene model goes on with the next field at once.
  for (gm_vertex_t& v : f.arena_v) v.position[0] = -1.0f;
  for (uint32_t& i : f.arena_i) i = 0xDEAD;
  for (r3d_gpu_inst_t& i : f.inst) i.r0[0] = 99.0f;
  for (r3d_gpu_draw_t& d : f.draws) d.index_count = 0;
  for (r3d_vp_t& v : f.viewports) v.width = -5.0f;
  f.ctab.assign(f.ctab.size(), 0);
  f.pmv.assign(f.pmv.size(), 9.0f);
  canvas.assign(canvas.size(), 0);

  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  const r3d_d9_upload_t& u = p->staging->uploads[0];
  EXPECT_EQ(std::memcmp(u.vertices, vertices.data(), 6 * sizeof(gm_vertex_t)), 0);
  // The source index is 0xDEAD by now, so a 0 here comes from the copy.
  EXPECT_EQ(u.indices[0], 0u);
  const r3d_gpu_frame_t* g = p->frame.gpu;
  // The frame pointer has to lead to the packet's own frame; one that led to the field's would
  // change with the next build.
  ASSERT_EQ(g, &p->gframe);
  EXPECT_EQ(std::memcmp(g->inst, instances.data(), instances.size() * sizeof(r3d_gpu_inst_t)), 0);
  ASSERT_EQ(g->ndraws, 2u);
  EXPECT_EQ(std::memcmp(g->draws, draws.data(), 2 * sizeof(r3d_gpu_draw_t)), 0);
  EXPECT_EQ(p->frame.viewports[1].width, 101.0f);
  EXPECT_EQ(g->ctab[7], 5u);
  EXPECT_EQ(g->pmv[0], 0.25f);
  EXPECT_EQ(g->pproj[1], 0.5f);
  EXPECT_EQ(p->canvas[3], 0x11223344u);
  EXPECT_EQ(p->overlay[3], 0x55667788u);
  EXPECT_EQ(g->nverts, 64u);
  EXPECT_EQ(g->step, 7);
  // The frame keeps its own numbers, 11 and 10, though the packet was submitted as field 2.
  EXPECT_EQ(g->field, 11u);
  EXPECT_EQ(g->prev_field, 10u);
  EXPECT_EQ(g->nnewest, 1u);
  EXPECT_EQ(g->verts, nullptr);  // the arenas stay the scene model's
  EXPECT_EQ(g->dirty, nullptr);
  // The copy buffers grew to 5 bytes a pixel and 4,096 more.
  EXPECT_EQ(p->staging->canvas.capacity, 32u * 5 + 4096);
  r3d_d9_release(p);
}

// A canvas given without an overlay is dropped, and both pointers in the packet stay null.
TEST_F(D9Producer, TheCanvasIsCopiedOnlyWithTheOverlay) {
  std::vector<uint32_t> canvas(32, 1);
  submit(nullptr, 1, 0, canvas.data(), nullptr);
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->canvas, nullptr);
  EXPECT_EQ(p->overlay, nullptr);
  r3d_d9_release(p);
}

// ---- the staged block ----

TEST_F(D9Producer, AStagedBlockHoldsRecordsVerticesChunksRowsThenIndices) {
  d9_field f;
  f.with_sheet();
  g_d9_scene.native = f.sheet.data();
  g_d9_scene.take_result = 1;
  primed(f);
  f.add_range(2, 4, 3, 6);
  // Both ranges carry indices, so the block holds 4 + 3 = 7 vertices and 6 + 3 = 9 indices.
  f.add_range(10, 3, 12, 3, 1);  // texture coordinates only
  g_d9_scene.mark_rows(7, 2);
  submit(f.frame(), 2);
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  const r3d_d9_upload_t& u = p->staging->uploads[0];
  ASSERT_EQ(u.n_ranges, 2);
  ASSERT_EQ(u.n_chunks, 1);
  // The pointer walks the block part by part. Each part must start where the last one ends, so
  // padding or a changed order shows up at the first part it moves.
  const uint8_t* at = u.data;
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(u.ranges), at);
  at += 2 * sizeof(gm_dirty_t);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(u.vertices), at);
  at += 7 * sizeof(gm_vertex_t);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(u.chunks), at);
  at += 8;
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(u.rows), at);
  at += 2 * k_d9_row_bytes;
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(u.indices), at);
  EXPECT_EQ(u.ranges[0].vertex_count, 4u);
  // The mark for texture coordinates shares the word with the count, so a reader has to mask it
  // off before using the count.
  EXPECT_EQ(u.ranges[1].vertex_count, 3u | k_d9_uv_only);
  EXPECT_EQ(std::memcmp(u.rows, &f.sheet[7 * 2048], 2 * k_d9_row_bytes), 0);
  // The second range's indices follow the six of the first directly, wherever they lay in the
  // arena.
  EXPECT_EQ(std::memcmp(u.indices + 6, &f.arena_i[12], 3 * 4), 0);
  EXPECT_EQ(p->staging->has_sheet, 1);
  EXPECT_EQ(p->staging->sync, 0);
  // The staged bytes go back to the pool in these two steps, after which nothing is in use.
  r3d_d9_uploads_done(p);
  r3d_d9_release(p);
  EXPECT_EQ(pool().in_use, 0u);
}

// ---- sheet chunks ----

TEST_F(D9Producer, TheNativeSheetsChangedRowsBecomeOneChunkARun) {
  d9_field f;
  f.with_sheet();
  g_d9_scene.native = f.sheet.data();
  g_d9_scene.take_result = 1;
  // Three runs with gaps between them, touching both the first row and the last row, 2047.
  g_d9_scene.mark_rows(0, 3);
  g_d9_scene.mark_rows(100, 1);
  g_d9_scene.mark_rows(2040, 8);
  submit(f.frame(), 1);
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  const r3d_d9_upload_t& u = p->staging->uploads[0];
  ASSERT_EQ(u.n_chunks, 3);
  EXPECT_EQ(chunk_first(u, 0), 0u);
  EXPECT_EQ(chunk_rows(u, 0), 3u);
  EXPECT_EQ(chunk_first(u, 1), 100u);
  EXPECT_EQ(chunk_rows(u, 1), 1u);
  EXPECT_EQ(chunk_first(u, 2), 2040u);
  EXPECT_EQ(chunk_rows(u, 2), 8u);
  // Rows are packed without the gaps: row 100 comes right after the three rows of the first chunk,
  // 3 x 2048 texels in.
  EXPECT_EQ(std::memcmp(u.rows + 3 * 2048, &f.sheet[100 * 2048], k_d9_row_bytes), 0);
  r3d_d9_release(p);
  // An empty map and an unchanged generation send nothing.
  submit(f.frame(), 2);
  p = take();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->staging->uploads[0].n_chunks, 0);
  EXPECT_EQ(p->staging->has_sheet, 0);
  r3d_d9_release(p);
  uint64_t packets = 0, rows = 0, bytes = 0;
  r3d_d9_sheet_stats(&packets, &rows, &bytes);
  EXPECT_EQ(packets, 1u);
  // 3 + 1 + 8 = 12 rows. The bytes below count these at 4,096 each and the three chunk records at
  // 8 each, 49,176 in all.
  EXPECT_EQ(rows, 12u);
  EXPECT_EQ(bytes, 12u * 4096 + 3 * 8);
}

TEST_F(D9Producer, ASheetWithoutARowMapGoesWholeOncePerGeneration) {
  d9_field f;
  f.with_sheet();  // not the native sheet
  // The second field repeats generation 5 and sends nothing; the change to 6 sends all 2,048 rows
  // again, this time with the arena already there, so the packet is not synchronous.
  const int32_t generations[] = {5, 5, 6};
  const int expect_chunk[] = {1, 0, 1};
  for (int k = 0; k < 3; ++k) {
    f.sheet_generation = generations[k];
    submit(f.frame(), uint64_t(k + 1));
    r3d_d9_packet_t* p = take();
    ASSERT_NE(p, nullptr);
    const r3d_d9_upload_t& u = p->staging->uploads[0];
    ASSERT_EQ(u.n_chunks, expect_chunk[k]) << "field " << k + 1;
    if (expect_chunk[k]) {
      EXPECT_EQ(chunk_first(u, 0), 0u);
      EXPECT_EQ(chunk_rows(u, 0), 2048u);
      EXPECT_EQ(std::memcmp(u.rows, f.sheet.data(), size_t(2048) * 4096), 0);
      // By reference with the whole arena: the packet is synchronous.
      EXPECT_EQ(p->staging->sync, k == 0);
    }
    r3d_d9_uploads_done(p);
    r3d_d9_release(p);
  }
}

TEST_F(D9Producer, ThePrivatePageGoesOnlyBesideAtMost1024OtherRows) {
  d9_field f;
  f.with_sheet();
  // Rows 2048 to 3071 are the private page, which has a generation of its own and is not marked in
  // the row map.
  f.sheet_rows = 3072;
  g_d9_scene.native = f.sheet.data();
  g_d9_scene.take_result = 1;
  g_d9_scene.private_gen = 3;
  testing::internal::CaptureStderr();
  // 1,025 other rows: the page waits.
  g_d9_scene.mark_rows(0, 1025);
  submit(f.frame(), 1);
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  // Only the marked rows went. The page is put off and not lost, as the next field shows.
  ASSERT_EQ(p->staging->uploads[0].n_chunks, 1);
  r3d_d9_uploads_done(p);
  r3d_d9_release(p);
  // 1,024 other rows: it goes.
  g_d9_scene.mark_rows(0, 1024);
  submit(f.frame(), 2);
  p = take();
  ASSERT_NE(p, nullptr);
  const r3d_d9_upload_t& u = p->staging->uploads[0];
  // The limit is inclusive: 1,024 marked rows and the page's 1,024 make 2,048 rows, or 8,388,608
  // bytes.
  ASSERT_EQ(u.n_chunks, 2);
  EXPECT_EQ(chunk_first(u, 1), 2048u);
  EXPECT_EQ(chunk_rows(u, 1), 1024u);
  // The page's rows follow the marked ones in the packed data, so they start 1,024 rows in
  // although their place in the sheet is row 2048.
  EXPECT_EQ(std::memcmp(u.rows + size_t(1024) * 2048, &f.sheet[size_t(2048) * 2048], size_t(1024) * 4096), 0);
  r3d_d9_uploads_done(p);
  r3d_d9_release(p);
  // Sent once per generation.
  submit(f.frame(), 3);
  p = take();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->staging->uploads[0].n_chunks, 0);
  r3d_d9_release(p);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[d9-queue] field 2: the private texture page (rows 2048..3071, generation 3) sent with the "
                     "packet\n"),
            std::string::npos);
}

// ---- bad ranges ----

TEST_F(D9Producer, ARangePastTheArenaIsLeftOutCountedAndLoggedEightTimes) {
  d9_field f;
  primed(f);
  // A good range ahead of the bad ones, to show that they are dropped singly and the rest still
  // goes.
  f.add_range(0, 4, 0, 6);
  // Past the end only in 64 bits: 0xFFFFFFF0 + 0x20 wraps to 16 in 32.
  for (int k = 0; k < 10; ++k) f.add_range(0xFFFFFFF0u, 0x20, 0, 3);
  // The vertices end exactly at 64 and would pass; the indices reach 94 + 6 = 100 of 96, and that
  // alone rejects the range.
  f.add_range(60, 4, 94, 6);  // indices past the end
  testing::internal::CaptureStderr();
  submit(f.frame(), 2);
  const std::string log = testing::internal::GetCapturedStderr();
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->staging->uploads[0].n_ranges, 1);
  r3d_d9_release(p);
  uint64_t whole = 0, bad = 0;
  r3d_d9_queue_more(&whole, &bad);
  // Ten ranges with bad vertices and one with bad indices. The count goes on after the log has
  // stopped at eight lines.
  EXPECT_EQ(bad, 11u);
  size_t lines = 0;
  for (size_t at = log.find("an upload range past the arena"); at != std::string::npos;
       at = log.find("an upload range past the arena", at + 1))
    ++lines;
  EXPECT_EQ(lines, 8u);
  EXPECT_NE(log.find("[d9-queue] field 2: an upload range past the arena (vertices 4294967280 + 32 of 64, indices 0 "
                     "+ 3 of 96): left out\n"),
            std::string::npos);
}

// ---- the caps ----

TEST_F(D9Producer, PastTheInstanceCapDrawsOfLaterInstancesAreDroppedInOrder) {
  // One instance too many: 6,145 against a cap of 6,144, so the highest index that can still be
  // drawn is 6143.
  d9_field f(64, 96, k_d9_cap_instances + 1);
  f.draws = {
      {0, 3, 0, 6144, 0, 0, 0, 0},  // past the cap
      {3, 3, 0, 0, 0, 0, 0, 0},
      {6, 3, 0, 6144, 1, 0, 0, 0},
      {9, 3, 0, 6143, 1, 0, 0, 0},
  };
  testing::internal::CaptureStderr();
  submit(f.frame(), 4);
  const std::string log = testing::internal::GetCapturedStderr();
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  const r3d_gpu_frame_t* g = p->frame.gpu;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ninst, k_d9_cap_instances);
  ASSERT_EQ(g->ndraws, 2u);
  // The draws that are left move up without changing places: the second and fourth become the
  // first and second.
  EXPECT_EQ(g->draws[0].first_index, 3u);
  EXPECT_EQ(g->draws[1].first_index, 9u);
  EXPECT_EQ(p->has_3d, 1);
  r3d_d9_release(p);
  EXPECT_NE(log.find("[d9-queue] round 27: field 4: the picture's lists past a cap (6145 instances, 4 draws, 1 colour "
                     "tables, 2 viewports; caps 6144 / 6144 / 16 / 64): cut there, 2 draws dropped, 2 drawn\n"),
            std::string::npos);
  char text[512];
  r3d_d9_lists_run(text, sizeof text);
  // Compared as a whole, so a change of wording breaks this as well as a wrong number. The one
  // synchronous packet is this field's, whose arena went whole.
  EXPECT_STREQ(text,
               "1 packets past a cap (instances 1, draws 0, colour tables 0, viewports 0; 2 draws dropped; fields "
               "4..4); the most a packet: 6145 instances, 4 draws, 1 colour tables, 2 viewports (caps 6144 / 6144 / "
               "16 / 64); the largest state 0.00 MB, synchronous packets 1");
}

TEST_F(D9Producer, ListsAtEveryCapFitThePacketsBuffer) {
  // Every list is filled to its cap at once, with poses as well, because the buffer has to hold
  // all of them together.
  d9_field f(64, 96, k_d9_cap_instances, k_d9_cap_viewports);
  f.with_poses();
  f.ctab.assign(size_t(k_d9_cap_ctabs) * k_gd_ctab_words, 1);
  f.draws.assign(k_d9_cap_draws, r3d_gpu_draw_t{0, 3, 0, 1, 2, 0, 0, 0});
  submit(f.frame(), 1);
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  const r3d_gpu_frame_t* g = p->frame.gpu;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ndraws, k_d9_cap_draws);
  EXPECT_EQ(g->nctab, k_d9_cap_ctabs);
  EXPECT_EQ(p->frame.viewport_count, k_d9_cap_viewports);
  EXPECT_EQ(p->has_3d, 1);
  // The last draw lies at the buffer's 1,381,888th byte.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(g->draws + g->ndraws) - p->staging->lists, 1381888);
  r3d_d9_uploads_done(p);
  r3d_d9_release(p);
  // Nothing was cut, so lists that reach a cap without passing it are kept entire.
  EXPECT_EQ(pool().lists_cut, 0u);
}

// ---- by reference ----

TEST_F(D9Producer, RangesLargerThanThePoolGoByReferenceAndSynchronous) {
  d9_field f(130000, 96);
  primed(f);
  f.add_range(0, 120000, 0, 3);  // 10.6 MB, past the 10 MB pool
  f.add_range(120000, 10, 3, 3, 1);
  submit(f.frame(), 2);
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  const r3d_d9_upload_t& u = p->staging->uploads[0];
  // Nothing is copied here: the records and flags are the field's own arrays, and the vertices are
  // the whole arena. A range's first vertex therefore indexes the arena directly, where staged
  // vertices are packed.
  EXPECT_EQ(u.ranges_ref, 1);
  EXPECT_EQ(u.by_ref, 1);
  EXPECT_EQ(u.ranges, f.dirty.data());
  EXPECT_EQ(u.n_ranges, 2);
  // By reference the flags for texture coordinates stay in an array beside the records; a staged
  // packet puts them into the vertex counts.
  EXPECT_EQ(u.uv_only, f.dirty_uv.data());
  EXPECT_EQ(u.vertices, f.arena_v.data());
  EXPECT_EQ(u.n_vertices, 130000u);
  EXPECT_EQ(p->staging->sync, 1);
  EXPECT_EQ(r3d_d9_last_sync(), 0);  // taken already
  r3d_d9_release(p);
}

// ---- the oracle ----

struct oracle_call {
  uint64_t field;
  int canvas_w;
  int32_t ranges;
  uint64_t vertices;
  int whole;
  float near_limit;
};
std::vector<oracle_call> g_oracle_calls;
// The filter and the receiver are plain functions, so what they note goes into the global list
// above.
int wants_field_3(uint64_t field) { return field == 3; }
void note_oracle(const r3d_frame_t*, uint64_t field, int canvas_w, int32_t ranges, uint64_t vertices, int whole,
                 float near_limit) {
  g_oracle_calls.push_back({field, canvas_w, ranges, vertices, whole, near_limit});
}

TEST_F(D9Producer, AFieldWantedForAShotIsHandedToTheOracle) {
  EXPECT_EQ(r3d_d9_shot_wanted(3), 0);  // no oracle yet
  g_oracle_calls.clear();
  const r3d_d9_oracle_t oracle{wants_field_3, note_oracle};
  r3d_d9_set_oracle(&oracle);
  d9_field f;
  primed(f);
  f.add_range(0, 5, 0, 3);
  f.add_range(8, 7, 3, 3);
  // The two ranges stay in f for both submits, so fields 2 and 3 carry the same changes and differ
  // in whether the oracle wants them.
  submit(f.frame(), 2);
  submit(f.frame(), 3);
  drain();
  ASSERT_EQ(g_oracle_calls.size(), 1u);
  EXPECT_EQ(g_oracle_calls[0].field, 3u);
  // The width that submit uses when the test gives none.
  EXPECT_EQ(g_oracle_calls[0].canvas_w, 8);
  EXPECT_EQ(g_oracle_calls[0].ranges, 2);
  // The vertices of both ranges together: 5 + 7.
  EXPECT_EQ(g_oracle_calls[0].vertices, 12u);
  EXPECT_EQ(g_oracle_calls[0].whole, 0);
  EXPECT_EQ(g_oracle_calls[0].near_limit, 0.125f);
}

}  // namespace
