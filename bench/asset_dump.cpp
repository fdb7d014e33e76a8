// The asset dump's texture scan, the part of its field that can cost the
// game thread most. A build of 733 textured batches of 64 x 64 texels on a
// sheet of random texels, the formats in turn: the first 732 (2,998,272
// texels) fit the budget of 3,000,000 and the last ends the scan. Every
// texture is in the seen set before timing starts, so nothing is
// converted or queued: what is timed is the hashing and the set.
//
// BM_TextureScanAtTheBudget: the sheet's generation moves before each scan
// (and 30 fields pass, so the throttle lets it run), which makes every
// slot stale: each scan hashes its whole budget. In texels a second.
// BM_TextureScanCached: the same build again at its generation, as in a
// field whose sheet did not change: the slot cache skips the batches it
// holds, and rectangles that share a slot push each other out and are
// hashed again at every scan (hashed_a_scan says how many). In batches a
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "menus/dump/dump_textures.h"
#include "menus/dump/dump_writer.h"
#include "r3d/base/r3d_types.h"

namespace {

constexpr uint32_t k_side = 64;
constexpr uint32_t k_batches = 733;

struct scan_build {
  std::vector<uint16_t> sheet = std::vector<uint16_t>(size_t(k_r3d_sheet_width) * k_r3d_sheet_rows);
  std::vector<r3d_batch_t> batches;
  r3d_frame_t frame{};

  scan_build() {
    std::mt19937 rng(109);
    for (uint16_t& t : sheet) t = uint16_t(rng());
    for (uint32_t i = 0; i < k_batches; i++) {
      r3d_batch_t b{};
      b.flags = k_batch_textured;
      b.tex_origin = (i % 32) * k_side | ((i / 32) * k_side) << 16;
      b.tex_size = k_side | k_side << 16;
      b.format = uint8_t(i % 12);
      batches.push_back(b);
    }
    frame.batches = batches.data();
    frame.batch_count = k_batches;
    frame.sheet = sheet.data();
    frame.sheet_rows = k_r3d_sheet_rows;
  }
};

// The seeding scan's jobs go nowhere; every texture counts as saved.
bool discard(dump_job& job) {
  job = dump_job{};
  return true;
}

// The build, every texture of the budget already seen.
scan_build& seeded(uint64_t* field) {
  static scan_build b;
  dump_tex_reset();
  b.frame.sheet_generation = 1;
  *field = 1000;
  dump_tex_scan(&b.frame, *field, discard);
  return b;
}

void BM_TextureScanAtTheBudget(benchmark::State& state) {
  uint64_t field = 0;
  scan_build& b = seeded(&field);
  const uint64_t hashed = dump_tex_counts_now()->hashed;
  for (auto _ : state) {
    b.frame.sheet_generation++;
    field += k_dump_tex_quiet_fields;
    dump_tex_scan(&b.frame, field, discard);
  }
  const dump_tex_counts* c = dump_tex_counts_now();
  if (c->hashed - hashed != uint64_t(state.iterations()) * (k_batches - 1) || c->queued != k_batches - 1) {
    state.SkipWithError("a scan did not hash its whole budget, or queued a texture");
  }
  state.counters["texels"] = benchmark::Counter(double(state.iterations()) * double(k_batches - 1) * k_side * k_side,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextureScanAtTheBudget)->Unit(benchmark::kMillisecond);

void BM_TextureScanCached(benchmark::State& state) {
  uint64_t field = 0;
  scan_build& b = seeded(&field);
  dump_tex_scan(&b.frame, ++field, discard);  // the last batch, past the seeding's budget
  const uint64_t hashed = dump_tex_counts_now()->hashed;
  for (auto _ : state) dump_tex_scan(&b.frame, ++field, discard);
  state.counters["hashed_a_scan"] = double(dump_tex_counts_now()->hashed - hashed) / double(state.iterations());
  state.counters["batches"] =
      benchmark::Counter(double(state.iterations()) * double(k_batches), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextureScanCached);

}  // namespace
