// The R3D board's power-on bring-up as the game's main runs it, on the
// runtime's own board models: the JTAG chain's set-up and checks through
// the runtime's chain, the board's bring-up with a one-block scene (its
// sends through the runtime's SCSI controller, the vblanks from the field
// clock through the game's own interrupt entry and vblank service), then
// the power-on upload of a two-chunk model image into polygon RAM.
//
// Each bring-up starts from a board just powered on (outside the clock).
// The counter host_per_guest is the host's wall time over the guest time
// the bring-up spans (guest microseconds, kt_work): under 1 the host keeps
// ahead of the board it models. No field hand-over is set, so the host's
// per-field work (the scene build, presenting) is not in it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "game/system/board.h"
#include "bench/support/workloads.h"
#include "game/world/bringup.h"
#include "game/world/models.h"
#include "game/world/scene_send.h"
#include "game/world/scsidma.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_poly.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_stack = 0x1EFF00;
// The board step the runtime's start-up gives the chain by default.
constexpr int k_board_step = 21;
// The mask byte of the pending bits the game's main sets before its
// set-up turns interrupts on.
constexpr uint8_t k_game_irq_mask = 0x6E;

// The model image: one model filling two upload chunks, after a first
// model of one block, so that the directory's last entry is not entry 0.
constexpr uint32_t k_image_words = 2 * k_models_chunk_bytes / 4;
constexpr uint32_t k_first_model_words = k_models_block_bytes / 4;
constexpr uint32_t k_last_model = 1;

// The scene: one block for culling RAM hi (not the viewport's, root
// list's or LOD table's word), then the end word.
constexpr uint32_t k_scene_block_word = 0x100;
constexpr uint32_t k_scene_block_words = 16;
// The scene lies in the CROM image right after the model image.
constexpr uint32_t k_scene_at = k_model_rom + 4 * k_image_words;

uint32_t model_word(uint32_t i) { return 0x40000000u + 0x00010003u * i; }

// The CROM image from the program window's base up: the directory, the
// last model's number, the model ROM's words (each already in the board's
// byte order, as the image holds them) and the scene.
struct crom_image {
  std::vector<uint8_t> bytes;

  crom_image()
      : bytes(k_scene_at + 4 * (2 + k_scene_block_words + 1) - k_program_window_base, 0) {
    put(k_model_directory, k_first_model_words);
    put(k_model_directory + 4, 0);
    put(k_model_directory + 8, k_image_words - k_first_model_words);
    put(k_model_directory + 12, k_first_model_words);
    put(k_model_image_last, k_last_model);
    for (uint32_t i = 0; i < k_image_words; i++) put(k_model_rom + 4 * i, model_word(i));
    // The scene's header words in the board's byte order.
    uint32_t at = k_scene_at;
    put(at, __builtin_bswap32(k_scene_block_word));
    put(at + 4, __builtin_bswap32(k_scene_block_words));
    for (uint32_t i = 0; i < k_scene_block_words; i++) put(at + 8 + 4 * i, 0x01000000u + i);
    put(at + 8 + 4 * k_scene_block_words, k_scene_end);
  }
  // A guest (big-endian) word at a guest address.
  void put(uint32_t address, uint32_t word) {
    uint32_t at = address - k_program_window_base;
    for (int k = 0; k < 4; k++) bytes[at + k] = uint8_t(word >> (24 - 8 * k));
  }
};

const crom_image& image() {
  static const crom_image built;
  return built;
}

// A board just powered on with the CROM image, the chain set up for the
// default step, the registry frozen (the interrupt vectors are reached
// through it), the controller programmed, fields running and the game's
// interrupts on, as its set-up leaves them.
void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  roms[k_rom_crom] = {image().bytes.data(), image().bytes.size()};
  ppc_reset();
  kt_time_reset();
  kt_field_clock_reset();
  irq_init();
  // The scene model's polygon RAM afresh, so that every upload writes a
  // mirror that holds none of the image yet.
  r3d_poly_reset();
  kt_jtag_set_board_step(k_board_step);
  bench_fit_board_rows();
  bus_init(roms);
  kt_jtag_init(k_board_step);
  r3d_init(k_board_step);
  kt_decomp_init();
  r3d_api_prealloc();
  scsidma_init();
  kt_ctx.r[1] = k_stack;
  // The program's own vectors (MSR[IP] clear), as it runs from RAM.
  kt_ctx.msr = 0;
  kt_w8(k_irq_mask, k_game_irq_mask);
  irq_enable();
  kaltorrecomp_start_fields();
}

struct phase_times {
  double host_s = 0;
  double guest_s = 0;
};

template <typename Run>
void timed(phase_times* t, Run run) {
  uint64_t guest_begin = kt_work;
  auto begin = std::chrono::steady_clock::now();
  run();
  auto end = std::chrono::steady_clock::now();
  t->host_s += std::chrono::duration<double>(end - begin).count();
  t->guest_s += double(kt_work - guest_begin) * 1e-6;
}

// What a bring-up left that shows it ran through: the last chip's code
// checked, and the first and last words of the image in the scene model's
// polygon RAM (in the runtime's default memory mode the bus keeps no copy
// of its own).
bool brought_up(uint32_t last_code) {
  size_t size = 0;
  const uint32_t* poly = r3d_api_model_poly(&size);
  return last_code == k_last_chip_code && poly != nullptr && size / 4 >= k_image_words &&
         poly[0] == model_word(0) && poly[k_image_words - 1] == model_word(k_image_words - 1);
}

void BM_BoardBringUp(benchmark::State& state) {
  phase_times jtag, board, upload;
  uint64_t fields = 0;
  bool ok = true;
  for (auto _ : state) {
    board_up();
    uint64_t field_begin = irq_field();
    uint32_t last_code = 0;
    double host_before = jtag.host_s + board.host_s + upload.host_s;
    timed(&jtag, [&] { last_code = gfx_jtag_init(); });
    timed(&board, [] { gfx_board_init(k_scene_at); });
    timed(&upload, [] { benchmark::DoNotOptimize(poly_ram_upload_image()); });
    fields += irq_field() - field_begin;
    ok = ok && brought_up(last_code);
    state.SetIterationTime(jtag.host_s + board.host_s + upload.host_s - host_before);
  }
  if (!ok) state.SkipWithError("the bring-up did not check the chips or fill polygon RAM");
  double host = jtag.host_s + board.host_s + upload.host_s;
  double guest = jtag.guest_s + board.guest_s + upload.guest_s;
  double n = double(state.iterations());
  state.counters["host_per_guest"] = guest > 0 ? host / guest : 0;
  state.counters["jtag_host_per_guest"] = jtag.guest_s > 0 ? jtag.host_s / jtag.guest_s : 0;
  state.counters["board_host_per_guest"] = board.guest_s > 0 ? board.host_s / board.guest_s : 0;
  state.counters["upload_host_per_guest"] =
      upload.guest_s > 0 ? upload.host_s / upload.guest_s : 0;
  state.counters["guest_ms"] = n > 0 ? 1e3 * guest / n : 0;
  state.counters["jtag_guest_ms"] = n > 0 ? 1e3 * jtag.guest_s / n : 0;
  state.counters["board_guest_ms"] = n > 0 ? 1e3 * board.guest_s / n : 0;
  state.counters["upload_guest_ms"] = n > 0 ? 1e3 * upload.guest_s / n : 0;
  state.counters["host_ms"] = n > 0 ? 1e3 * host / n : 0;
  state.counters["fields"] = n > 0 ? double(fields) / n : 0;
}
BENCHMARK(BM_BoardBringUp)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
