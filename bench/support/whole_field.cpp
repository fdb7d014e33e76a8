// Everything the program does a field, on the synthetic course. See
// whole_field.h.
#include "bench/support/whole_field.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "bench/drive_subsystem.h"
#include "bench/support/game_course.h"
#include "bench/support/sound_board_rig.h"
#include "bench/support/tile_field.h"
#include "r3d/front/r3d_scene.h"
#include "render/field.h"
#include "render/r3d_soft.h"
#include "render/tilegen.h"
#include "runtime/core/host_services.h"
#include "sound/board/sound.h"
#include "tests/support/host/host_fake.h"

const char* const k_bench_whole_part_names[k_whole_parts] = {"cars",  "world",   "sound",  "drive",
                                                              "build", "picture", "present"};

namespace {

// The canvas is shown twice its size, as a window of the program would.
constexpr int k_present_scale = 2;

// The recording host, its audio taken by a counter: the sound board's
// thread hands the mixer's blocks over while the game's thread runs.
kt_host_services g_host;
std::atomic<uint64_t> g_audio_frames;
void count_audio(const int16_t*, int frames) { g_audio_frames += uint64_t(frames); }
void count_audio_quad(const int16_t*, int frames) { g_audio_frames += uint64_t(frames); }

// The offscreen surface and SDL's software renderer drawing into it, with
// a streaming texture of the canvas's size made as the program's window
// makes its canvas texture: the canvas's layout with the top byte unused
// (the usual window surface's too), opaque, scaled to the nearest pixel.
struct offscreen {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
};
offscreen g_out;

bool offscreen_up(std::string* why) {
  g_out.surface = SDL_CreateRGBSurfaceWithFormat(0, k_present_scale * k_bench_whole_width,
                                                 k_present_scale * k_bench_whole_height, 32, SDL_PIXELFORMAT_RGB888);
  if (g_out.surface) g_out.renderer = SDL_CreateSoftwareRenderer(g_out.surface);
  if (g_out.renderer) {
    g_out.texture = SDL_CreateTexture(g_out.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                      k_bench_whole_width, k_bench_whole_height);
  }
  if (g_out.texture) {
    SDL_SetTextureBlendMode(g_out.texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(g_out.texture, SDL_ScaleModeNearest);
  }
  if (!g_out.texture) return *why = std::string("no offscreen surface: ") + SDL_GetError(), false;
  return true;
}

void offscreen_down() {
  if (g_out.texture) SDL_DestroyTexture(g_out.texture);
  if (g_out.renderer) SDL_DestroyRenderer(g_out.renderer);
  if (g_out.surface) SDL_FreeSurface(g_out.surface);
  g_out = offscreen{};
}

void present_offscreen() {
  const std::vector<uint32_t>& canvas = kt_test::fake_host().canvas;
  SDL_UpdateTexture(g_out.texture, nullptr, canvas.data(), k_bench_whole_width * 4);
  SDL_RenderCopy(g_out.renderer, g_out.texture, nullptr, nullptr);
  SDL_RenderPresent(g_out.renderer);
}

bench_course_cars_state g_start;
uint32_t g_since_restart;
bool g_threaded;

}  // namespace

bool bench_whole_up(const bench_whole_options& options, std::string* why) {
  if (!options.mpeg || options.mpeg->empty()) return *why = "no MP3 for the music board (sox and lame)", false;
  static const bench_tile_field tiles = bench_tile_field_make(true, true, false);
  if (!bench_course_up(tiles, why)) return false;
  // The drive board beside the course, on the same board and fake host.
  bench_drive_subsystem_fit(false);
  if (!bench_sound_board_up(true, options.mpeg, options.threaded)) {
    return *why = "the sound board did not come up", false;
  }
  // The sound rig installs a host of its own; the recording host again, so
  // that the picture has its canvas, with the audio counted.
  g_host = *kt_test::fake_host_services();
  g_host.audio = count_audio;
  g_host.audio_quad = count_audio_quad;
  kt_host_install(&g_host);
  if (!offscreen_up(why)) return false;
  g_threaded = options.threaded;
  r3d_soft_set_bands(options.bands);
  // A few fields first: the arrays grow once and the threads start.
  for (int i = 0; i < 3; i++) bench_whole_field();
  g_start = bench_course_take_cars();
  g_since_restart = 0;
  return true;
}

void bench_whole_down() {
  sound_shutdown();
  r3d_soft_shutdown();
  r3d_soft_set_bands(0);
  bench_sound_board_down();
  tilegen_set_hud_source(nullptr);
  offscreen_down();
  kt_test::install_fake_host();
}

uint64_t bench_whole_audio_frames() { return g_audio_frames.load(); }

void bench_whole_field(double* seconds) {
  // The cars go back to their start now and then, outside the clock, so
  // that the player's car stays on the road.
  if (seconds && g_since_restart++ == k_bench_course_restart_fields) {
    bench_course_put_cars_back(g_start);
    g_since_restart = 1;
  }
  using clock = std::chrono::steady_clock;
  clock::time_point mark = clock::now();
  const auto step = [&](bench_whole_part part) {
    if (!seconds) return;
    const clock::time_point now = clock::now();
    seconds[part] += std::chrono::duration<double>(now - mark).count();
    mark = now;
  };
  bench_course_cars_field();
  step(k_whole_cars);
  bench_course_world_field();
  step(k_whole_world);
  bench_drive_subsystem_field();
  step(k_whole_drive);
  const r3d_frame_t* build = r3d_build();
  step(k_whole_build);
  render_field(build, k_bench_whole_width, k_bench_whole_height);
  step(k_whole_picture);
  present_offscreen();
  step(k_whole_present);
  sound_run_field();
  step(k_whole_sound);
}
