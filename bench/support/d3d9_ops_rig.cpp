// The Direct3D 9 back end's operations for the benchmarks. See
// d3d9_ops_rig.h.
#include "bench/support/d3d9_ops_rig.h"

#include <vector>

#include "render/d3d9/backend.h"
#include "render/d9/packet.h"
#include "render/d9/slots.h"
#include "tests/render/d3d9/d3d9_fake.h"

namespace {

constexpr uint32_t k_run_draws = 24, k_draw_indices = 36, k_mesh_vertices = 24;
constexpr uint32_t k_range_vertices = 64, k_range_indices = 96;

// The packet points at the GPU frame and the frame at the draws, so the rig has to stay in place
// and its vectors must not grow once bench_d3d9_up has set those pointers.
struct rig_t {
  r3d_d9_ops_t ops{};
  std::vector<gm_vertex_t> vertices;
  std::vector<uint32_t> indices;
  std::vector<r3d_d9_inst_consts_t> rows;
  std::vector<uint32_t> slots;
  std::vector<float> prev;
  std::vector<r3d_gpu_draw_t> draws;
  std::vector<r3d_d9_run_t> runs;
  std::vector<gm_dirty_t> ranges;
  r3d_gpu_frame_t gpu{};
  r3d_d9_packet_t packet{};
};
rig_t g_rig;

}  // namespace

void bench_d3d9_up() {
  kt_test::d3d9_fake_reset();
  rig_t& r = g_rig;
  r = rig_t{};
  r.ops = r3d_d9_ops_null();
  // The setup writes over a table that already holds the null operations, so the order of these
  // two steps matters.
  d3d9_ops_setup(kt_test::d3d9_fake_ops(), &r.ops);
  g_d3d9.target_w = 496;
  g_d3d9.target_h = 384;
  const uint32_t n = k_bench_d3d9_instances;
  r.vertices.resize(size_t(n) * k_mesh_vertices);
  for (size_t k = 0; k < r.vertices.size(); ++k) {
    r.vertices[k].position[0] = float(k);
    r.vertices[k].uv[0] = float(k % 64);
    r.vertices[k].state = uint32_t(k) & 0x7FF;
    r.vertices[k].texture = uint32_t(k * 2654435761u);
  }
  r.indices.resize(size_t(n) * k_draw_indices);
  // Indices count within a mesh and stay below 24, and the draw's own first vertex places them.
  // Mesh 0's 36 indices run 0 to 23 and then 0 to 11; mesh 1's start at 12.
  for (size_t k = 0; k < r.indices.size(); ++k) r.indices[k] = uint32_t(k % k_mesh_vertices);
  std::vector<gm_mesh_range_t> meshes(n);
  for (uint32_t k = 0; k < n; ++k)
    meshes[k] = gm_mesh_range_t{k * k_mesh_vertices, k_mesh_vertices, k * k_draw_indices, k_draw_indices};
  be_reset(r.ops.ctx, r.vertices.data(), uint32_t(r.vertices.size()), r.indices.data(), uint32_t(r.indices.size()),
           meshes.data(), n);
  // Instances in a scattered slot order, 24 draws to a run.
  r.rows.resize(n);
  r.prev.resize(size_t(n) * 12, 0.5f);
  r.slots.resize(n);
  r.draws.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    for (int f = 0; f < 20; ++f) r.rows[k].f[f] = float(k + f);
    r.slots[k] = (k * 7919u) % k_d9_slots;
    r.draws[k] = r3d_gpu_draw_t{k * k_draw_indices, k_draw_indices, k * k_mesh_vertices, k, 0, 0, 0, 0};
  }
  // 6,144 is a multiple of 24, so the last run is full as well. Each run carries 24 * 36 = 864
  // indices.
  for (uint32_t k = 0; k < n; k += k_run_draws) r.runs.push_back(r3d_d9_run_t{k, k_run_draws, k_run_draws * k_draw_indices, 1});
  r.gpu.draws = r.draws.data();
  r.gpu.ndraws = n;
  r.packet.frame.gpu = &r.gpu;
  r.ops.prev_rows = r.prev.data();
  // The ranges: 200 meshes' vertices and indices anew, spread over the arena.
  for (uint32_t k = 0; k < k_bench_d3d9_ranges; ++k) {
    // A range of 64 vertices reaches into a third mesh (24 + 24 + 16), as its 96 indices do, so
    // the last three meshes are never a start. Steps of 31 meshes keep the ranges apart.
    const uint32_t mesh = (k * 31u) % (n - 3);
    r.ranges.push_back(gm_dirty_t{mesh * k_mesh_vertices, k_range_vertices, mesh * k_draw_indices, k_range_indices});
  }
}

void bench_d3d9_prep() {
  rig_t& r = g_rig;
  be_prep(r.ops.ctx, &r.packet, r.runs.data(), uint32_t(r.runs.size()), r.rows.data(), r.slots.data(),
          uint32_t(r.rows.size()));
  // The device's list of calls is emptied after each preparation, or it would carry over from one
  // iteration to the next.
  kt_test::d3d9_fake_now().calls.clear();
}

void bench_d3d9_ranges() {
  rig_t& r = g_rig;
  for (const gm_dirty_t& d : r.ranges)
    (void)be_range_result(&d, r.vertices.data() + d.first_vertex, r.indices.data() + d.first_index);
}

uint32_t bench_d3d9_range_vertices() { return k_bench_d3d9_ranges * k_range_vertices; }
