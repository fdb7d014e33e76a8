// Everything the program does a field, on the synthetic course
// (bench/support/whole_field.h): the game's field with 16 cars and the
// 791-node scene, the sound board with its driver and both chips playing
// and the music board streaming, the drive board with its force feedback,
// the scene model's build, the tile generator, the software 3D picture and
// the present into an offscreen surface.
//
// Runs twice: on one core (cores:1, the process held to one processor,
// every part on this thread, the picture in one band), and with the
// program's own threads on four (cores:4, the process held to four
// processors, the sound board and the mixer on their threads a field
// behind, the picture in four bands). Reports fields a second as a multiple
// of the board's real time (x_real_time, over 57.52 fields a second), the
// field's time, and each part's share of it in percent as this thread
// waited for it (share_<part>): with threads, the sound board's share is
// the hand-over of its field and the picture's the bands' wall time. Fewer
// than the processors wanted skips the run, saying so.
#include <benchmark/benchmark.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <string>
#include <vector>

#include "bench/support/sound_board_rig.h"
#include "bench/support/whole_field.h"

namespace {

constexpr double k_fields_per_second = 57.52;

// Holds the process to the first `cores` processors it may use, and gives
// the old set back when it goes; false when it may use fewer.
class held_to_cores {
 public:
  explicit held_to_cores(int cores) {
#if defined(__linux__)
    if (sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    cpu_set_t held;
    CPU_ZERO(&held);
    int n = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && n < cores; cpu++) {
      if (CPU_ISSET(cpu, &old_)) CPU_SET(cpu, &held), n++;
    }
    held_ = n == cores && sched_setaffinity(0, sizeof held, &held) == 0;
#else
    (void)cores;
#endif
  }
  ~held_to_cores() {
#if defined(__linux__)
    if (held_) sched_setaffinity(0, sizeof old_, &old_);
#endif
  }
  bool held() const { return held_; }

 private:
#if defined(__linux__)
  cpu_set_t old_;
#endif
  bool held_ = false;
};

void BM_WholeField(benchmark::State& state) {
  const int cores = int(state.range(0));
  const held_to_cores hold(cores);
  if (!hold.held()) {
    state.SkipWithError("fewer processors than the run wants");
    return;
  }
  static const std::vector<uint8_t> mpeg = bench_sound_chord_mp3();
  bench_whole_options options;
  options.threaded = cores > 1;
  options.bands = cores > 1 ? cores : 1;
  options.mpeg = &mpeg;
  std::string why;
  if (!bench_whole_up(options, &why)) {
    state.SkipWithError(why.c_str());
    bench_whole_down();
    return;
  }
  double seconds[k_whole_parts] = {};
  const uint64_t frames_before = bench_whole_audio_frames();
  for (auto _ : state) bench_whole_field(seconds);
  double field = 0;
  for (double s : seconds) field += s;
  const double n = double(state.iterations());
  state.counters["x_real_time"] = field > 0 ? n / field / k_fields_per_second : 0.0;
  state.counters["field_ms"] = 1e3 * field / n;
  for (int part = 0; part < k_whole_parts; part++) {
    state.counters[std::string("share_") + k_bench_whole_part_names[part]] =
        field > 0 ? 100.0 * seconds[part] / field : 0.0;
  }
  state.counters["audio_frames_a_field"] = double(bench_whole_audio_frames() - frames_before) / n;
  bench_whole_down();
}

BENCHMARK(BM_WholeField)
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
