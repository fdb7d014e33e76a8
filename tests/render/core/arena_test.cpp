// The render side's arena mirror and the GPU arenas made from it, through
// the recording device: which buffers are made anew, what is written where,
// and that a buffer made anew holds the mirror.
#include "render/core/arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/render/device_fake.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::device_fake;
using kt_test::fake_device;

gm_vertex_t vertex(uint32_t tag, uint32_t state = k_gm_textured) {
  gm_vertex_t v{};
  v.position[0] = float(tag);
  v.state = state;
  v.texture = 0x1000 + tag;
  v.direct_colour = tag;
  return v;
}

std::vector<gm_vertex_t> vertices(uint32_t first_tag, uint32_t count) {
  std::vector<gm_vertex_t> out;
  for (uint32_t k = 0; k < count; ++k) out.push_back(vertex(first_tag + k));
  return out;
}

std::vector<uint32_t> indices(uint32_t first, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t k = 0; k < count; ++k) out.push_back(first + k);
  return out;
}

// Byte buffers as a packet carries them, freed with the test.
struct packet_data {
  rb_t v{}, i{}, r{};
  ~packet_data() {
    rb_free(&v);
    rb_free(&i);
    rb_free(&r);
  }
  packet_data& range(uint32_t first_vertex, uint32_t nv, uint32_t first_index, uint32_t ni) {
    std::vector<gm_vertex_t> vs = vertices(first_vertex, nv);
    std::vector<uint32_t> is = indices(first_index, ni);
    gm_dirty_t d{first_vertex, nv, first_index, ni};
    rb_add_items(&v, vs.data(), nv);
    rb_add_items(&i, is.data(), ni);
    rb_add_items(&r, &d, 1);
    return *this;
  }
  packet_data& whole(uint32_t nv, uint32_t ni) {
    std::vector<gm_vertex_t> vs = vertices(0, nv);
    std::vector<uint32_t> is = indices(0, ni);
    rb_add_items(&v, vs.data(), nv);
    rb_add_items(&i, is.data(), ni);
    return *this;
  }
};

class ArenaMirror : public ::testing::Test {
 protected:
  void SetUp() override { arena_use_device(kt_test::fresh_fake_device()); }
  void TearDown() override {
    arena_shutdown();
    EXPECT_EQ(fake_device().faults, 0) << "a write fell outside its buffer";
  }
  // The calls since the mark.
  std::vector<std::string> since(size_t mark, const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t k = mark; k < fake_device().calls.size(); ++k)
      if (fake_device().calls[k].compare(0, prefix.size(), prefix) == 0) out.push_back(fake_device().calls[k]);
    return out;
  }
  // A small whole arena, so that both buffers exist at their minimum size.
  void start_small() {
    packet_data first;
    first.whole(4, 6);
    arena_apply_whole(first.v, first.i);
  }
  // The vertex the GPU vertex buffer holds at an index.
  gm_vertex_t gpu_vertex(uint32_t at) {
    arena_gpu_view gpu;
    arena_gpu(&gpu);
    gm_vertex_t v{};
    const std::vector<uint8_t>& bytes = fake_device().buffers[gpu.vertices.id];
    EXPECT_GE(bytes.size(), (at + 1) * sizeof v);
    if (bytes.size() >= (at + 1) * sizeof v) std::memcpy(&v, bytes.data() + at * sizeof v, sizeof v);
    return v;
  }
  uint32_t gpu_index(uint32_t at) {
    arena_gpu_view gpu;
    arena_gpu(&gpu);
    uint32_t i = 0;
    const std::vector<uint8_t>& bytes = fake_device().buffers[gpu.indices.id];
    EXPECT_GE(bytes.size(), (at + 1) * 4u);
    if (bytes.size() >= (at + 1) * 4u) std::memcpy(&i, bytes.data() + at * 4, 4);
    return i;
  }
};

TEST_F(ArenaMirror, FirstWholeArenaMakesBothBuffersAtTheirMinimumFromTheMirror) {
  start_small();
  std::vector<std::string> made = fake_device().matching("create_buffer");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0], "create_buffer vertex " + std::to_string(uint64_t(k_arena_min_vertices) * 88) +
                         " init 352 -> 1");
  EXPECT_EQ(made[1], "create_buffer index " + std::to_string(uint64_t(k_arena_min_indices) * 4) +
                         " init 24 -> 2");
  // Made with the contents: no second write, and the GPU waited for once.
  EXPECT_EQ(fake_device().count("write_buffer"), 0);
  EXPECT_EQ(fake_device().count("wait_idle 500"), 1);
  EXPECT_EQ(gpu_vertex(3).texture, 0x1003u);
  EXPECT_EQ(gpu_index(5), 5u);
}

// Ranges that run past a buffer's capacity: the buffer is made anew from
// the mirror, which already holds the ranges, and only the other buffer
// gets the ranges written.
TEST_F(ArenaMirror, RangesPastCapacityRecreateFromTheMirrorAndWriteOnlyTheRest) {
  struct Case {
    const char* what;
    uint32_t first_vertex, first_index;
    int vertex_writes, index_writes;
    int remade;
  } cases[] = {
      {"inside both", 10, 20, 2, 2, 0},
      {"past the index buffer", 10, k_arena_min_indices - 2, 2, 0, k_arena_new_indices},
      {"past the vertex buffer", k_arena_min_vertices - 1, 20, 0, 2, k_arena_new_vertices},
      {"past both", k_arena_min_vertices - 1, k_arena_min_indices - 2, 0, 0,
       k_arena_new_vertices | k_arena_new_indices},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arena_shutdown();
    arena_use_device(kt_test::fresh_fake_device());
    start_small();
    size_t mark = fake_device().calls.size();
    packet_data p;
    // The second range is empty of vertices: it still writes its indices.
    p.range(c.first_vertex, 3, c.first_index, 6).range(c.first_vertex + 3, 0, c.first_index + 6, 3);
    p.range(c.first_vertex + 3, 2, c.first_index + 9, 0);
    arena_apply_ranges(p.r, p.v, p.i);
    int vertex_made = int(since(mark, "create_buffer vertex").size());
    int index_made = int(since(mark, "create_buffer index").size());
    EXPECT_EQ(vertex_made, (c.remade & k_arena_new_vertices) ? 1 : 0);
    EXPECT_EQ(index_made, (c.remade & k_arena_new_indices) ? 1 : 0);
    arena_gpu_view gpu;
    arena_gpu(&gpu);
    int vertex_writes = int(since(mark, "write_buffer " + std::to_string(gpu.vertices.id) + " ").size());
    int index_writes = int(since(mark, "write_buffer " + std::to_string(gpu.indices.id) + " ").size());
    EXPECT_EQ(vertex_writes, c.vertex_writes);
    EXPECT_EQ(index_writes, c.index_writes);
    // Whichever way, the GPU holds the ranges and the start of the arena.
    EXPECT_EQ(gpu_vertex(c.first_vertex + 4).texture, 0x1000u + c.first_vertex + 4);
    EXPECT_EQ(gpu_vertex(2).texture, 0x1002u);
    EXPECT_EQ(gpu_index(c.first_index + 8), c.first_index + 8);
    EXPECT_EQ(gpu_index(1), 1u);
  }
}

TEST_F(ArenaMirror, AWholeArenaResetsTheMirrorToExactlyItsContents) {
  start_small();
  packet_data grown;
  grown.range(100, 20, 300, 30);
  arena_apply_ranges(grown.r, grown.v, grown.i);
  packet_data whole;
  whole.whole(7, 9);
  arena_apply_whole(whole.v, whole.i);
  arena_mirror_view m;
  arena_mirror(&m);
  EXPECT_EQ(m.vertex_count, 7u);
  EXPECT_EQ(m.index_count, 9u);
  EXPECT_EQ(std::memcmp(m.vertices, whole.v.data, whole.v.length), 0);
  EXPECT_EQ(std::memcmp(m.indices, whole.i.data, whole.i.length), 0);
  EXPECT_EQ(m.texture_words[6], 0x1006u);
  // The buffers were big enough: written in place at offset 0.
  EXPECT_EQ(fake_device().matching("write_buffer").back(), "write_buffer 2 at 0 bytes 36");
}

TEST_F(ArenaMirror, RangeBytesThatAreNotWholeRecords) {
  struct Case {
    const char* what;
    uint64_t cut;  // bytes cut from the end of three records
    uint32_t mirrored;
  } cases[] = {
      {"two records and a remainder", 16 - 5, 6},
      {"less than one record", 16 + 16 + 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arena_shutdown();
    arena_use_device(kt_test::fresh_fake_device());
    packet_data p;
    p.range(0, 3, 0, 3).range(3, 3, 3, 3).range(6, 3, 6, 3);
    p.r.length -= c.cut;
    arena_apply_ranges(p.r, p.v, p.i);
    // The buffers exist either way; only whole records were applied.
    EXPECT_EQ(fake_device().count("create_buffer"), 2);
    EXPECT_EQ(fake_device().count("write_buffer"), 0) << "buffers made anew need no writes";
    arena_mirror_view m;
    arena_mirror(&m);
    EXPECT_EQ(m.vertex_count, c.mirrored);
  }
}

TEST_F(ArenaMirror, RangesBeyondThePacketsDataStopTheWalkThere) {
  start_small();
  packet_data p;
  p.range(10, 3, 10, 3).range(13, 3, 13, 3);
  p.v.length -= 88;  // the second range's vertices are not all there
  arena_apply_ranges(p.r, p.v, p.i);
  arena_mirror_view m;
  arena_mirror(&m);
  EXPECT_EQ(m.vertex_count, 13u);
  EXPECT_EQ(fake_device().count("write_buffer"), 2);
}

TEST_F(ArenaMirror, VertexFlagsFollowTheStateWord) {
  struct Case {
    uint32_t state;
    uint8_t flags;
  } cases[] = {
      {0, 0},
      {k_gm_mirror_u | k_gm_contour, 0},
      {k_gm_textured, 8},
      {k_gm_textured | k_gm_mirror_u, 12},
      {k_gm_textured | k_gm_mirror_v, 10},
      {k_gm_textured | k_gm_contour, 9},
      {k_gm_textured | k_gm_mirror_u | k_gm_mirror_v | k_gm_contour, 15},
  };
  for (const Case& c : cases) EXPECT_EQ(arena_vertex_flags(c.state), c.flags) << c.state;
}

TEST_F(ArenaMirror, ABufferThatCannotBeMadeIsSkippedAndTriedAgain) {
  fake_device().fail_creates = 1;
  start_small();
  arena_gpu_view gpu;
  arena_gpu(&gpu);
  EXPECT_EQ(gpu.vertex_capacity, 0u);
  EXPECT_TRUE(rd_none(gpu.vertices));
  EXPECT_EQ(gpu.index_capacity, k_arena_min_indices);
  packet_data p;
  p.range(1, 2, 1, 2);
  arena_apply_ranges(p.r, p.v, p.i);
  arena_gpu(&gpu);
  EXPECT_EQ(gpu.vertex_capacity, k_arena_min_vertices);
  // The new buffer came from the mirror: the first small arena is in it.
  EXPECT_EQ(gpu_vertex(3).texture, 0x1003u);
}

// ---- the field's instances and colour tables ----

TEST_F(ArenaMirror, FrameUploadWritesInstancesAndColourTables) {
  struct Case {
    const char* what;
    uint32_t ninst, nctab;
    int instances_only;
    int fills, table_writes;
  } cases[] = {
      {"both", 5, 2, 0, 1, 1},
      {"no instances still writes the tables", 0, 2, 0, 0, 1},
      {"instances only", 5, 2, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arena_shutdown();
    arena_use_device(kt_test::fresh_fake_device());
    std::vector<r3d_gpu_inst_t> inst(c.ninst);
    std::vector<uint32_t> ctab(size_t(c.nctab) * k_gd_ctab_words, 7);
    r3d_gpu_frame_t frame{};
    frame.inst = inst.data();
    frame.ninst = c.ninst;
    frame.ctab = ctab.data();
    frame.nctab = c.nctab;
    gpu_frame_upload(&frame, c.instances_only);
    EXPECT_EQ(fake_device().count("fill_dynamic"), c.fills);
    EXPECT_EQ(fake_device().count("write_texture"), c.table_writes);
    std::vector<std::string> made = fake_device().matching("create_");
    ASSERT_GE(made.size(), 1u);
    EXPECT_EQ(made[0], "create_buffer dynamic " + std::to_string((c.ninst + c.ninst / 2 + 1024) * 80) +
                           " init 0 -> 1");
    if (!c.instances_only) {
      ASSERT_EQ(made.size(), 2u);
      EXPECT_EQ(made[1], "create_texture r32ui 4096x" + std::to_string(c.nctab + 8) + " dynamic -> 2");
    }
  }
}

TEST_F(ArenaMirror, FrameUploadGrowsOnlyPastCapacity) {
  std::vector<r3d_gpu_inst_t> inst(2000);
  r3d_gpu_frame_t frame{};
  frame.inst = inst.data();
  frame.ninst = 10;
  gpu_frame_upload(&frame, 1);
  // Room for 10 + 5 + 1024.
  frame.ninst = 1039;
  gpu_frame_upload(&frame, 1);
  EXPECT_EQ(fake_device().count("create_buffer"), 1);
  frame.ninst = 1040;
  gpu_frame_upload(&frame, 1);
  EXPECT_EQ(fake_device().matching("create_buffer").back(),
            "create_buffer dynamic " + std::to_string((1040 + 520 + 1024) * 80) + " init 0 -> 2");
  EXPECT_EQ(fake_device().count("release_buffer 1"), 1);
}

// ---- diagnostics ----

// The arena check reads the GPU arenas back: every damaged element is
// counted, runs of neighbours are reported together, and the mirror is
// checked against the same copy.
TEST_F(ArenaMirror, TheArenaCheckFindsDamagedElementsAndReportsTheirRuns) {
  packet_data copy;
  copy.whole(40, 60);
  arena_apply_whole(copy.v, copy.i);
  kt_test::capture_log_begin();
  EXPECT_EQ(arena_verify(copy.v, copy.i), 0u);
  std::string clean = kt_test::capture_log_end();
  EXPECT_NE(clean.find("[fake] arena check vertices: 40 match"), std::string::npos) << clean;
  EXPECT_NE(clean.find("[fake] arena check indices: 60 match"), std::string::npos) << clean;

  arena_gpu_view gpu;
  arena_gpu(&gpu);
  for (uint32_t damaged : {5u, 6u, 9u}) fake_device().buffers[gpu.vertices.id][damaged * 88 + 1] ^= 0xFF;
  fake_device().buffers[gpu.indices.id][2 * 4] ^= 0xFF;
  // The copy also disagrees with the mirror at vertex 30's texture word.
  reinterpret_cast<gm_vertex_t*>(copy.v.data)[30].texture ^= 1;
  kt_test::capture_log_begin();
  EXPECT_EQ(arena_verify(copy.v, copy.i), 3u + 1u + 1u + 1u);
  std::string log = kt_test::capture_log_end();
  for (const char* line :
       {"[fake] arena check vertices: 4 of 40 differ, first at 5\n",
        "[fake] arena check vertices: run 5-6\n",
        "[fake] arena check vertices: run 9-9\n", "[fake] arena check vertices: run 30-30\n",
        "[fake] arena check indices: 1 of 60 differ, first at 2\n",
        "[fake] arena check texture words: 1 of 40 differ, first at 30\n",
        "[fake] arena check mirror indices: 60 match\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

TEST_F(ArenaMirror, TheArenaCheckCountsWhatTheGpuCannotHold) {
  packet_data copy;
  copy.whole(4, 6);
  arena_apply_whole(copy.v, copy.i);
  packet_data larger;
  larger.whole(10, 6);
  kt_test::capture_log_begin();
  // Six vertices the GPU never had, and six the mirror lacks.
  EXPECT_EQ(arena_verify(larger.v, larger.i), 10u + 6u);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[fake] arena check vertices: the buffer cannot be read back (10 elements)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[fake] arena check mirror: holds 4 vertices and 6 indices of 10 and 6"),
            std::string::npos)
      << log;
}

// The vertex watch reads back exactly the watched part of each vertex write.
TEST_F(ArenaMirror, TheVertexWatchReadsBackOnlyOverlappingWrites) {
  struct {
    const char* value;
    const char* expected;  // null: nothing is logged
  } cases[] = {
      {"3,4", "[fake] watch range: vertices 3-4 match\n"},
      {"0x4,100", "[fake] watch range: vertices 4-4 match\n"},
      {"5,2", nullptr},
      {"3", nullptr},
      {"3,0", nullptr},
  };
  for (const auto& c : cases) {
    kt_test::scoped_switch watch("KT_TEST_WATCH_V", c.value);
    arena_shutdown();
    arena_use_device(kt_test::fresh_fake_device());
    start_small();
    packet_data ranges;
    ranges.range(2, 3, 0, 3);
    kt_test::capture_log_begin();
    arena_apply_ranges(ranges.r, ranges.v, ranges.i);
    std::string log = kt_test::capture_log_end();
    if (c.expected)
      EXPECT_EQ(log, c.expected) << c.value;
    else
      EXPECT_EQ(log.find("watch"), std::string::npos) << c.value << ": " << log;
  }
}

// ---- the upload ring ----

// Writes go through the ring: chunks copied behind each other at 256-byte
// steps without overwrite, a chunk that does not fit starting the ring over
// with discard, and a failed map sending this write and every later one the
// direct way.
TEST_F(ArenaMirror, TheUploadRingStagesWritesAndFallsBackWhenAMapFails) {
  kt_test::scoped_switch ring("KT_GPU_UPLOAD", "ring");
  start_small();
  size_t mark = fake_device().calls.size();
  packet_data ranges;
  ranges.range(2, 3, 0, 3);
  arena_apply_ranges(ranges.r, ranges.v, ranges.i);
  EXPECT_EQ(since(mark, ""), (std::vector<std::string>{
                                 "create_buffer upload 16777216 init 0 -> 3",
                                 "map_write 3 at 0 bytes 264 discard 0",
                                 "copy_buffer 1 at 176 from 3 at 0 bytes 264",
                                 "map_write 3 at 512 bytes 12 discard 0",
                                 "copy_buffer 2 at 0 from 3 at 512 bytes 12",
                             }));
  EXPECT_EQ(gpu_vertex(3).texture, 0x1003u);
  EXPECT_EQ(gpu_index(1), 1u);

  // 200,000 vertices: a whole ring and a rest, each starting it over.
  constexpr uint64_t k_bytes = 200000ull * 88, k_ring = 16ull << 20;
  mark = fake_device().calls.size();
  packet_data large;
  large.whole(200000, 6);
  arena_apply_whole(large.v, large.i);
  EXPECT_EQ(since(mark, "map_write"), (std::vector<std::string>{
                                          "map_write 3 at 0 bytes " + std::to_string(k_ring) + " discard 1",
                                          "map_write 3 at 0 bytes " + std::to_string(k_bytes - k_ring) +
                                              " discard 1",
                                          "map_write 3 at " + std::to_string(k_bytes - k_ring) +
                                              " bytes 24 discard 0",
                                      }));
  EXPECT_EQ(gpu_vertex(199999).texture, 0x1000u + 199999);
  EXPECT_EQ(fake_device().count("write_buffer"), 0);

  fake_device().map_result = 0;
  mark = fake_device().calls.size();
  arena_apply_ranges(ranges.r, ranges.v, ranges.i);
  EXPECT_EQ(since(mark, "map_write").size(), 1u);
  EXPECT_EQ(since(mark, "write_buffer"),
            (std::vector<std::string>{"write_buffer 1 at 176 bytes 264", "write_buffer 2 at 0 bytes 12"}));
  arena_gpu_view gpu;
  arena_gpu(&gpu);
  EXPECT_EQ(gpu.upload_bytes, 264 + 12 + k_bytes + 24 + 264 + 12);
}

// ---- GPU pass timing ----

void picture_marks() {
  for (int mark = 0; mark < k_pt_marks; ++mark) pt_mark(mark);
}

TEST_F(ArenaMirror, PassTimingIsOffUnlessAskedFor) {
  for (const char* value : {static_cast<const char*>(nullptr), "0", "yes"}) {
    kt_test::scoped_switch times("KT_D3D_PASS_TIMES", value);
    picture_marks();
    EXPECT_EQ(fake_device().count("create_query"), 0) << (value ? value : "unset");
  }
}

// Each set is read when its turn comes round again, five pictures later; a
// set not ready or disjoint is dropped and left out of the average.
TEST_F(ArenaMirror, PassTimingReadsEachSetARoundLaterAndAveragesThreeHundred) {
  kt_test::scoped_switch times("KT_D3D_PASS_TIMES", "1");
  picture_marks();
  EXPECT_EQ(fake_device().count("create_query disjoint"), k_pt_sets);
  EXPECT_EQ(fake_device().count("create_query timestamp"), k_pt_sets * k_pt_marks);
  EXPECT_EQ(fake_device().count("query_result"), 0);
  for (int k = 1; k < k_pt_sets; ++k) picture_marks();
  pt_view v;
  pt_state(&v);
  EXPECT_EQ(v.read, 1u);

  // The set stamped now with disjoint ticks, the next while nothing is
  // ready: both dropped when their turn comes.
  fake_device().disjoint = 1;
  picture_marks();
  fake_device().disjoint = 0;
  for (int k = 0; k < k_pt_sets - 1; ++k) picture_marks();
  fake_device().queries_ready = 0;
  picture_marks();
  fake_device().queries_ready = 1;
  pt_state(&v);
  EXPECT_EQ(v.dropped, 2u);
  EXPECT_EQ(v.read, 6u);

  // 1,000 ticks at 1 MHz between stamps: every pass takes 1 ms.
  kt_test::capture_log_begin();
  while (pt_state(&v), v.read < 300) picture_marks();
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(log,
            "[fake] pass times (ms, 300 pictures): 2D upload + MMPX + texture decode 1.000, scene (2D + 3D) "
            "1.000, 3D resample 1.000, post 1.000\n");
  EXPECT_EQ(v.in_window, 0u);
}

}  // namespace
