// One whole field of the game's per-field path on the synthetic course
// (bench/support/game_course.h): the cars' field, the world's frame, then
// the host's picture: the scene model's build, the tile generator's two
// passes and the 3D picture, drawn by the software rasterizer into the
// 496 x 384 canvas or, where a GL 4.5 context can be had without a window,
// through the GL presenter.
//
// Reports the host time of a field, x_real_time (fields a second over the
// board's 57.52) and the share of each step as counters in milliseconds a
// field: cars, world, build, picture. The software picture runs twice: with
// bands:1 every step runs on this thread, one core's figure; with bands:0
// the rasterizer draws its bands on its worker threads as the program does
// (as many as the processors allow, at most four), and the CPU column, the
// process's time, shows how much more than one core that takes. The steps
// run one after the other in either case, as in the program's field. Then
// the player's car over the timed fields: player_speed the mean of its
// speed word, player_pace the mean of its pace (units a field),
// player_off_centre its farthest distance from the ring's centre line. The
// set-up and a restart of the cars every k_bench_course_restart_fields
// fields are outside the clock.
//
// With GAME_FIELD_PPM=<path> in the environment the software bench writes
// the canvas of its first timed field to that file once (binary PPM), and
// the 3D picture alone beside it. GAME_FIELD_FIELDS=<n> times exactly n
// fields in one run, as a profiler's count of a field wants; with
// GAME_FIELD_HASH set a run ends with a hash of every timed field's canvas,
// which a change that must not move a pixel keeps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/game_course.h"
#include "bench/support/tile_field.h"
#include "game/cars/car_map.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_drawlist.h"
#include "render/core/packets.h"
#include "render/core/setup.h"
#include "render/field.h"
#include "render/gl/gl_presenter.h"
#include "render/r3d_soft.h"
#include "runtime/core/hash.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "tests/render/gl/gl_headless.h"
#include "tests/support/host/host_fake.h"

namespace {

// The board's field rate: 17,385 guest microseconds a field.
constexpr double k_fields_per_second = 57.52;
constexpr int k_canvas_width = 496, k_canvas_height = 384;

float get_f(uint32_t a) { return kt_bits_float(kt_r32(a)); }

// ---- the field and its clock --------------------------------------------------------------

using bench_clock = std::chrono::steady_clock;

struct split_times {
  double cars = 0, world = 0, build = 0, picture = 0;
};

// The player's car over the timed fields: its speed word and pace summed,
// and its farthest distance from the ring's centre line.
struct player_watch {
  double speed = 0, pace = 0, off_centre = 0;
  void note() {
    const uint32_t player = bench_course_car(0);
    speed += double(int32_t(kt_r32(player + k_car_speed)));
    pace += get_f(player + k_car_pace);
    const double x = get_f(player + k_car_x), z = get_f(player + k_car_z);
    off_centre = std::fmax(off_centre, std::fabs(std::hypot(x, z) - k_bench_course_radius));
  }
};

double since(bench_clock::time_point* mark) {
  const bench_clock::time_point now = bench_clock::now();
  const double s = std::chrono::duration<double>(now - *mark).count();
  *mark = now;
  return s;
}

// One field, each step's host time added to the split.
const r3d_frame_t* one_field(split_times* split) {
  bench_clock::time_point mark = bench_clock::now();
  bench_course_cars_field();
  split->cars += since(&mark);
  bench_course_world_field();
  split->world += since(&mark);
  const r3d_frame_t* build = r3d_build();
  split->build += since(&mark);
  render_field(build, k_canvas_width, k_canvas_height);
  split->picture += since(&mark);
  return build;
}

// Pixels 0xAARRGGBB as a binary PPM.
void write_ppm(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  std::vector<uint8_t> bytes;
  for (const uint32_t p : pixels) bytes.insert(bytes.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The field's canvas at `path`, and beside it (name_3d.ppm) the 3D picture
// alone on black, since the tile field's noisy layer above it hides most
// of it.
void write_pictures(const std::string& path, const r3d_frame_t* build) {
  const kt_test::host_fake& host = kt_test::fake_host();
  write_ppm(path, host.canvas, host.width, host.height);
  std::vector<uint32_t> picture(size_t(k_canvas_width) * k_canvas_height, 0xFF000000u);
  r3d_soft_draw(build, picture.data(), k_canvas_width, k_canvas_height);
  const size_t dot = path.size() > 4 && path.ends_with(".ppm") ? path.size() - 4 : path.size();
  write_ppm(path.substr(0, dot) + "_3d.ppm", picture, k_canvas_width, k_canvas_height);
}

void run_fields(benchmark::State& state) {
  // A few fields first: the scene model's arrays and the rasterizer's
  // depth buffer grow once.
  split_times warm;
  for (int i = 0; i < 3; i++) one_field(&warm);
  const bench_course_cars_state start = bench_course_take_cars();
  split_times split;
  player_watch player;
  uint32_t since_restart = 0, triangles = 0;
  bool picture_due = std::getenv("GAME_FIELD_PPM") != nullptr && !kt_test::fake_host().gpu3d;
  const bool hash_pictures = std::getenv("GAME_FIELD_HASH") != nullptr;
  uint64_t picture_hash = k_fnv1a64_basis;
  int hashed = 0;
  for (auto _ : state) {
    if (since_restart++ == k_bench_course_restart_fields) {
      state.PauseTiming();
      bench_course_put_cars_back(start);
      since_restart = 1;
      state.ResumeTiming();
    }
    const r3d_frame_t* build = one_field(&split);
    triangles = build ? build->vertex_count / 3 : 0;
    player.note();
    if (hash_pictures) {
      const std::vector<uint32_t>& canvas = kt_test::fake_host().canvas;
      picture_hash = kt_fnv1a64(canvas.data(), canvas.size() * sizeof(uint32_t), picture_hash);
      hashed++;
    }
    if (picture_due) {
      state.PauseTiming();
      write_pictures(std::getenv("GAME_FIELD_PPM"), build);
      picture_due = false;
      state.ResumeTiming();
    }
    kt_test::fake_host().calls.clear();
  }
  if (hash_pictures) {
    std::fprintf(stderr, "[game-field] picture hash over %d fields: %016llX\n", hashed,
                 static_cast<unsigned long long>(picture_hash));
  }
  const double n = double(state.iterations());
  const double field = (split.cars + split.world + split.build + split.picture) / n;
  state.counters["x_real_time"] = field > 0 ? (1.0 / field) / k_fields_per_second : 0.0;
  state.counters["field_ms"] = 1e3 * field;
  state.counters["cars_ms"] = 1e3 * split.cars / n;
  state.counters["world_ms"] = 1e3 * split.world / n;
  state.counters["build_ms"] = 1e3 * split.build / n;
  state.counters["picture_ms"] = 1e3 * split.picture / n;
  state.counters["nodes"] = k_bench_course_nodes;
  state.counters["triangles"] = triangles;
  state.counters["player_speed"] = player.speed / n;
  state.counters["player_pace"] = player.pace / n;
  state.counters["player_off_centre"] = player.off_centre;
  const float x = get_f(bench_course_car(0) + k_car_x), z = get_f(bench_course_car(0) + k_car_z);
  if (!std::isfinite(x) || !std::isfinite(z)) state.SkipWithError("the player's car left the course");
}

// The game course up with its tile field, which the HUD rows are read from
// while it is up; false, the run skipped saying why, when it cannot come up.
bool course_up(benchmark::State& state) {
  static const bench_tile_field tiles = bench_tile_field_make(true, true, false);
  std::string why;
  if (bench_course_up(tiles, &why)) return true;
  state.SkipWithError(why.c_str());
  return false;
}

// The argument is the rasterizer's bands: 1 on this thread, 0 as the
// processors allow.
void BM_GameFieldSoft(benchmark::State& state) {
  if (!course_up(state)) return;
  if (!r3d_soft_set_bands(int(state.range(0)))) {
    state.SkipWithError("the rasterizer takes no such number of bands");
    return;
  }
  run_fields(state);
  r3d_soft_set_bands(0);
  tilegen_set_hud_source(nullptr);
}
// GAME_FIELD_FIELDS: that many timed fields, in one run.
void fixed_fields(benchmark::internal::Benchmark* b) {
  const char* fields = std::getenv("GAME_FIELD_FIELDS");
  if (fields && std::atoi(fields) > 0) b->Iterations(std::atoi(fields));
}

BENCHMARK(BM_GameFieldSoft)
    ->ArgName("bands")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Apply(fixed_fields);

// The cars and the world a field on, outside the clock, after a few warm
// fields; the cars go back to their start now and then, so that the
// player's car stays on the road.
class course_fields {
 public:
  course_fields() {
    split_times warm;
    for (int i = 0; i < 3; i++) one_field(&warm);
    start_ = bench_course_take_cars();
  }
  void next() {
    if (since_restart_++ == k_bench_course_restart_fields) {
      bench_course_put_cars_back(start_);
      since_restart_ = 1;
    }
    bench_course_cars_field();
    bench_course_world_field();
  }

 private:
  bench_course_cars_state start_{};
  uint32_t since_restart_ = 0;
};

// One of two forms timed by turns: its name and its seconds in all.
struct timed_form {
  const char* name;
  double seconds;
};

// The end of a run of two forms timed by turns: the rasterizer's workers
// stopped, the HUD's source let go, each form's mean (<name>_ms) and how
// many times faster the second is.
void end_by_turns(benchmark::State& state, timed_form first, timed_form second, const char* ratio) {
  r3d_soft_set_bands(0);
  r3d_soft_shutdown();
  tilegen_set_hud_source(nullptr);
  const double n = double(state.iterations());
  state.counters[std::string(first.name) + "_ms"] = 1e3 * first.seconds / n;
  state.counters[std::string(second.name) + "_ms"] = 1e3 * second.seconds / n;
  state.counters[ratio] = second.seconds > 0 ? first.seconds / second.seconds : 0.0;
}

// The seconds step() takes.
template <class Step>
double seconds_of(Step step) {
  bench_clock::time_point mark = bench_clock::now();
  step();
  return since(&mark);
}

// Two forms timed by turns, so that both meet the same load: each
// iteration moves the cars and the world on and calls prepare() outside
// the clock, then adds form(false)'s seconds to the first form's and
// form(true)'s to the second's; the run ends as end_by_turns ends it.
template <class Prepare, class Form>
void by_turns(benchmark::State& state, course_fields& fields, timed_form first, timed_form second,
              const char* ratio, Prepare prepare, Form form) {
  for (auto _ : state) {
    state.PauseTiming();
    fields.next();
    prepare();
    state.ResumeTiming();
    first.seconds += form(false);
    second.seconds += form(true);
    benchmark::ClobberMemory();
  }
  end_by_turns(state, first, second, ratio);
}

// The course's 3D picture alone, drawn by the software rasterizer in one
// band on this thread and in bands on its workers (as many as the
// processors allow, at most four) by turns, so that both are timed in the
// same run under the same load: one_band_ms and bands_ms are the means of
// each, x_bands how many times faster the bands draw. The cars and the
// world move on between draws, outside the clock.
void BM_CoursePictureInBands(benchmark::State& state) {
  if (!course_up(state)) return;
  std::vector<uint32_t> canvas(size_t(k_canvas_width) * k_canvas_height);
  course_fields fields;
  const r3d_frame_t* build = nullptr;
  by_turns(
      state, fields, {"one_band", 0}, {"bands", 0}, "x_bands", [&] { build = r3d_build(); },
      [&](bool in_bands) {
        r3d_soft_set_bands(in_bands ? 0 : 1);
        return seconds_of([&] { r3d_soft_draw(build, canvas.data(), k_canvas_width, k_canvas_height); });
      });
}
BENCHMARK(BM_CoursePictureInBands)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(fixed_fields);

// The course's scene build, its list of leaves drawn on this thread alone
// and in runs on the band workers by turns, each right after a draw in
// bands, as in a field: alone_ms and runs_ms are the means of each, x_runs
// how many times faster the build is in runs. The cars and the world move
// on between builds, outside the clock; the workers start with the first
// draw, and every draw in bands hands them the build's runs again.
void BM_CourseBuildInRuns(benchmark::State& state) {
  if (!course_up(state)) return;
  std::vector<uint32_t> canvas(size_t(k_canvas_width) * k_canvas_height);
  course_fields fields;
  r3d_soft_set_bands(0);
  const r3d_frame_t* build = r3d_build();
  by_turns(
      state, fields, {"alone", 0}, {"runs", 0}, "x_runs", [] {},
      [&](bool in_runs) {
        r3d_soft_draw(build, canvas.data(), k_canvas_width, k_canvas_height);
        if (!in_runs) r3d_dl_set_runner(nullptr, 0);
        return seconds_of([&] { build = r3d_build(); });
      });
}
BENCHMARK(BM_CourseBuildInRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(fixed_fields);

// The same field with the 3D picture drawn by the GL presenter on this
// thread (no render thread), the 2D layers below and above it through the
// canvas and the overlay. On Mesa's llvmpipe the "GPU" is this processor.
void BM_GameFieldGl(benchmark::State& state) {
  std::string why;
  render_native_window* window = kt_test::gl_headless_window(&why);
  if (!window) {
    state.SkipWithError(("no GL context: " + why).c_str());
    return;
  }
  if (!course_up(state)) return;
  kt_test::gl_headless_set_drawable(k_canvas_width, k_canvas_height);
  const render_presenter_ops* presenter = render_gl_presenter();
  rc_presenter_threading(k_pk_thread_off);
  if (!presenter->start(window, k_canvas_width, k_canvas_height)) {
    state.SkipWithError("the GL presenter did not start (its [gl] lines say why)");
    return;
  }
  kt_test::fake_host().gpu3d = 1;
  kt_test::fake_host().presenter = presenter;
  run_fields(state);
  kt_test::fake_host().presenter = nullptr;
  kt_test::fake_host().gpu3d = 0;
  presenter->shutdown();
  rc_presenter_threading(k_pk_thread_auto);
  tilegen_set_hud_source(nullptr);
}
BENCHMARK(BM_GameFieldGl)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Apply(fixed_fields);

}  // namespace
