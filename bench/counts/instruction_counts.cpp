// The hot paths' work in instructions, counts that no machine changes. Each
// operation runs n times inside a function of its own, which
// instruction_counts.sh has callgrind count alone:
//   count_instructions OPERATION N
// With no arguments it names the operations, one a line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/car_draw_board.h"
#include "bench/drive_subsystem.h"
#include "bench/figure_board.h"
#include "bench/hud_race.h"
#include "bench/link_dr_rig.h"
#include "bench/link_host.h"
#include "bench/link_lobby_rig.h"
#include "bench/link_hub_rig.h"
#include "bench/link_modern_rig.h"
#include "bench/link_ring_rig.h"
#include "bench/link_session_rig.h"
#include "bench/props_board.h"
#include "bench/race_order_cars.h"
#include "bench/scenery_board.h"
#include "bench/support/d9_check_inputs.h"
#include "bench/support/d3d9_ops_rig.h"
#include "bench/support/tg2d_rig.h"
#include "render/d3d9/backend.h"
#include "bench/support/d9_field.h"
#include "bench/support/jtag_board.h"
#include "bench/support/loadtest_frame.h"
#include "bench/support/game_course.h"
#include "bench/soft_old_scene.h"
#include "bench/support/sound_board_rig.h"
#include "bench/support/tile_field.h"
#include "bench/support/whole_field.h"
#include "bench/support/workloads.h"
#include "drive/ffb/force_model.h"
#include "drive/ffb/force_thread.h"
#include "game/race/race_order.h"
#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/queue.h"
#include "game/system/car_record_map.h"
#include "link/hub/datagrams.h"
#include "os/os_random.h"
#include "menus/art/ui_gfx.h"
#include "menus/dump/dump_textures.h"
#include "menus/ui.h"
#include "menus/ui_front.h"
#include "menus/update/update_sha1.h"
#include "r3d/front/r3d_scene.h"
#include "render/r3d_soft.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "sound/driver/cpu/charge.h"
#include "sound/mix/mixer.h"
#include "sound/ssp/front.h"
#include "sound/ssp/chip.h"
#include "sound/board/sound.h"
#include "tests/menus/front_fixture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/game/rival_race.h"

namespace {

// The board and the chain up as play finds them between interrupts: DEC
// reloaded far from zero, nothing pending. Straight after power-on DEC is 0,
// so the first tick makes the decrementer's interrupt wait for MSR[EE],
// which nothing here sets: every tick would take the waiting window, which
// play takes only while it masks interrupts with one due. The _masked
// operations count that state.
constexpr uint32_t k_dec_far = 0x7FFFFFFF;
void board_in_play() {
  bench_board_up();
  irq_dec_write(k_dec_far);
}
void chain_in_play() {
  bench_chain_up();
  irq_dec_write(k_dec_far);
}
void stereo_host() { bench_sound_host(0); }
// The force model with a record of a car cornering at 120 km/h on a kerb.
kaltorrecomp_ffb_telemetry g_ffb2_record;
ffb2_state g_ffb2_state;
ffb2_rt g_ffb2_rt;
void ffb2_busy() {
  const float cornering = 1500.0f, lateral = 0.8f, grip = 1.0f;
  g_ffb2_record.words[1] = 1;
  std::memcpy(&g_ffb2_record.words[7], &cornering, 4);
  std::memcpy(&g_ffb2_record.words[9], &lateral, 4);
  std::memcpy(&g_ffb2_record.words[10], &grip, 4);
  g_ffb2_record.words[21] = 120;
  for (int i = 0; i < 4; i++) g_ffb2_record.words[32 + i] = 0x10C, g_ffb2_record.words[36 + i] = 1;
  ffb2_field(&g_ffb2_record, nullptr, &g_ffb2_state, nullptr);
  ffb2_init(&g_ffb2_rt.model, 0);
}
sn_chip* g_ssp;
void ssp_32_voices() { g_ssp = bench_ssp_voices(32); }
// The same chip with DSP blocks of 64, as the board runs it: its voices
// play in runs.
void ssp_32_voices_in_runs() {
  sn_dsp_block_set(64);
  g_ssp = bench_ssp_voices(32);
}
void ssp_dsp_126() { g_ssp = bench_ssp_dsp(126, 0); }
// The whole board without the music board: the driver, both chips' 32
// voices, both DSPs on plain programs in blocks of 64, and the mixer.
void sound_board_playing() { (void)bench_sound_board_up(true, nullptr); }
// The same with the music board's player on a looping MP3: the board's
// bench's field.
std::vector<uint8_t> g_chord;
void sound_board_music() {
  g_chord = bench_sound_chord_mp3();
  if (g_chord.empty()) std::fprintf(stderr, "count_instructions: no MP3 encoder, the music board is silent\n");
  (void)bench_sound_board_up(true, g_chord.empty() ? nullptr : &g_chord);
}
// A block of 64 queued positions of sends for the translated block runner.
sn_dsp_pos g_positions[64];
void ssp_dsp_block() {
  ssp_dsp_126();
  for (int p = 0; p < 64; p++) {
    for (int i = 0; i < 16; i++) g_positions[p].send[i] = (p + 1) * (i + 3) * 97;
    g_positions[p].row = k_sn_out_rows;
  }
}
void order_cars_40() {
  bench_board_up();
  bench_race_order_cars(40);
}
// The sound driver's charge far below its slice limit, every halfword 4.
int32_t g_cycle_table[k_cyc_entries];
snd_cpu g_snd_cpu;
void snd_charge_ready() {
  for (uint32_t i = 0; i < k_cyc_entries; i++) g_cycle_table[i] = int32_t(4 * i);
  snd_cyc_set(g_cycle_table);
  g_snd_cpu.slice_limit = 256;
}
std::vector<uint32_t> g_rival_cars;
void rival_race_39() {
  kt_test::reset_board();
  kt_test::freeze_registry();
  kt_test::program_window().install();
  g_rival_cars = kt_test::rival_race(39, 240, 5);
  kt_test::rival_race_field(g_rival_cars, 0);
}

// The D9 core's packing over the steady field's arena vertices.
const gm_vertex_t* g_d9_vertices = nullptr;
uint32_t g_d9_vertex_count = 0;
void d9_pack_ready() { g_d9_vertices = bench_d9_vertices(&g_d9_vertex_count); }
// The game course's scene after a few fields, built, for the software 3D
// picture in one band.
const r3d_frame_t* g_course_build;
std::vector<uint32_t> g_course_canvas(size_t(k_bench_whole_width) * k_bench_whole_height);
void course_built() {
  static const bench_tile_field tiles = bench_tile_field_make(true, true, false);
  std::string why;
  if (!bench_course_up(tiles, &why)) {
    std::fprintf(stderr, "count_instructions: %s\n", why.c_str());
    std::exit(1);
  }
  for (int i = 0; i < 4; i++) {
    bench_course_cars_field();
    bench_course_world_field();
    g_course_build = r3d_build();
  }
  r3d_soft_set_bands(1);
  r3d_soft_draw(g_course_build, g_course_canvas.data(), k_bench_whole_width, k_bench_whole_height);
}
// Everything the program does a field, inline in one band.
void whole_field_inline() {
  static const std::vector<uint8_t> mpeg = bench_sound_chord_mp3();
  bench_whole_options options;
  options.mpeg = &mpeg;
  std::string why;
  if (!bench_whole_up(options, &why)) {
    std::fprintf(stderr, "count_instructions: %s\n", why.c_str());
    std::exit(1);
  }
}

void props_awake() { bench_props_up(true); }
void props_resting() { bench_props_up(false); }
void scenery_table_2047() { bench_scenery_table_up(2047); }
void session_host() { bench_session_up(true); }
void session_joiner() { bench_session_up(false); }
void dr_straight() { bench_dr_up(k_bench_dr_straight); }
void dr_turning() { bench_dr_up(k_bench_dr_turning); }
void soft_old_one_thread() { soft_old_scene_up(1); }
void ring_host_2() { bench_ring_up(2); }
void ring_host_8() { bench_ring_up(8); }
// Bytes for the update's SHA-1 to hash, 64 at a time.
uint8_t g_sha1_blocks[4096];
void sha1_blocks_filled() {
  for (size_t i = 0; i < sizeof g_sha1_blocks; i++) g_sha1_blocks[i] = uint8_t(i * 131 + 7);
}

// A hub key drawn for the run and the HELLO a client signs with it.
uint8_t g_hub_key[k_hub_key_size];
uint8_t g_hub_hello[k_hub_signed_payload_most];
int g_hub_hello_n = 0;
void lobby_listing_7() {
  if (bench_lobby_up() != 0) {
    std::fprintf(stderr, "count_instructions: the lobby did not list seven sessions\n");
    std::exit(1);
  }
}

void hub_key_drawn() {
  if (os_random_fill(g_hub_key, sizeof g_hub_key) != 0) {
    std::fprintf(stderr, "count_instructions: no random key\n");
    std::exit(1);
  }
  g_hub_hello_n = hub_hello_payload(g_hub_hello, "A", "vorn-link/1 v0.0.15 abcd");
}

// The front end on over the tests' fake game, in a race.
void ui_race_up() {
  kt_test::front_fake_install();
  ui_init();
  set_phase(k_fe_game);
  kt_test::fake().state = 20;
}
// A MODERN host of 8 units, and a LAN host's lobby under the overlay.
void modern_host_8() { bench_modern_up(); }
void overlay_lobby() { bench_overlay_up(); }

// A 1080p canvas whose base picture is built: the counted copies take it
// from the cache. The pieces drawn into it make no difference to the copy,
// so no art is loaded.
std::vector<uint32_t> g_ui_pixels;
ui_canvas g_ui_canvas;
void ui_canvas_1080p() {
  g_ui_pixels.assign(size_t(1920) * 1080, 0xFF000000);
  g_ui_canvas = ui_canvas{g_ui_pixels.data(), 1920, 1080};
  ui_gfx_begin(&g_ui_canvas);
  ui_gfx_base(&g_ui_canvas, 1);
}
// A texture sheet of random texels for the asset dump's hash.
std::vector<uint16_t> g_dump_sheet;
void dump_sheet_random() {
  g_dump_sheet.assign(size_t(2048) * 2048, 0);
  uint32_t v = 109;
  for (uint16_t& t : g_dump_sheet) t = uint16_t((v = v * 1664525u + 1013904223u) >> 16);
}

}  // namespace

// The counted operations, each with the set-up it needs.
#define COUNTED_OPERATIONS(X)                   \
  X(read_ioboard, board_in_play)                \
  X(read_ioboard_masked, bench_board_up)        \
  X(read_irq_status, board_in_play)             \
  X(read_r3d_status, board_in_play)             \
  X(write_tilegen, board_in_play)               \
  X(write_irq_enable, board_in_play)            \
  X(run_loop_step, chain_in_play)               \
  X(run_loop_step_masked, bench_chain_up)       \
  X(bare_indirect_call, bench_chain_up)         \
  X(hook_find_high, bench_chain_up)             \
  X(mix_field, stereo_host)                     \
  X(drive_step, bench_drive_up)                 \
  X(drive_mode1_field, drive_mode1)             \
  X(drive_mode4_field, drive_mode4)             \
  X(drive_ffb_field, bench_drive_subsystem_up) \
  X(ssp_sample_32, ssp_32_voices)               \
  X(ssp_voice_runs_32, ssp_32_voices_in_runs)   \
  X(ssp_dsp_pass_126, ssp_dsp_126)              \
  X(ssp_dsp_plain_126, ssp_dsp_126)             \
  X(ssp_dsp_fwd_126, ssp_dsp_126)               \
  X(ssp_dsp_pair_126, ssp_dsp_126)              \
  X(ssp_dsp_mul32_126, ssp_dsp_126)             \
  X(ssp_dsp_pairm32_126, ssp_dsp_126)           \
  X(ssp_dsp_board_126, ssp_dsp_126)             \
  X(ssp_dsp_translated_126, ssp_dsp_126)        \
  X(ssp_dsp_block_126, ssp_dsp_block)           \
  X(sound_board_field_256th, sound_board_playing) \
  X(soft_picture_3d_256th, course_built)        \
  X(course_build_256th, course_built)           \
  X(whole_field_256th, whole_field_inline)      \
  X(sound_board_music_field_256th, sound_board_music) \
  X(race_order_40, order_cars_40)               \
  X(snd_cyr_fast, snd_charge_ready)             \
  X(rival_field, rival_race_39) \
  X(car_draw_player, bench_car_board_up)  \
  X(car_draw_rivals, bench_car_rivals_up) \
  X(props_awake_field, props_awake)       \
  X(props_resting_field, props_resting)   \
  X(hud_field, bench_hud_race) \
  X(figure_field, bench_figures_up)  \
  X(scenery_table_field, scenery_table_2047) \
  X(ffb2_tick, ffb2_busy)                 \
  X(ffb2_field, ffb2_busy)                \
  X(ffb2_rt_step_modern, ffb2_busy)       \
  X(tqlink_update_64th, bench_link_up)    \
  X(ui_blend, ui_canvas_1080p)            \
  X(ui_base_copy_256th, ui_canvas_1080p)  \
  X(d9_submit_field_256th, bench_d9_up)   \
  X(d9_pack_vertex, d9_pack_ready)        \
  X(d9_slot_of_mesh, bench_d9_slots_up)  \
  X(handle_ls_host, session_host)    \
  X(handle_ls_joiner, session_joiner)  \
  X(link_raw_est, dr_straight)          \
  X(link_raw_est_turning, dr_turning)   \
  X(dump_tex_hash_32x32, dump_sheet_random)  \
  X(d9_apply_rows_256th, bench_d9_picture_up) \
  X(d9_draw_merged_256th, bench_d9_picture_up) \
  X(d9_draw_plain_256th, bench_d9_picture_up) \
  X(d9_atlas_step_256th, bench_d9_picture_up)  \
  X(soft_old_field_256th, soft_old_one_thread) \
  X(soft_old_sample, soft_old_one_thread)  \
  X(lockstep_field_2, ring_host_2)     \
  X(lockstep_field_8, ring_host_8)  \
  X(hub_sign_hello, hub_key_drawn)  \
  X(d9_vs_emul, bench_d9_emul_up)              \
  X(d9_gpu_vs_ref, bench_d9_emul_up)  \
  X(lobby_field_7, lobby_listing_7)  \
  X(hub_pump_relayed_64, bench_hub_setup)  \
  X(jtag_scan_64, bench_jtag_board_up)  \
  X(jtag_depth_block, bench_jtag_board_up)  \
  X(loadtest_frame_256th, bench_loadtest_up) \
  X(ui_field_race, ui_race_up)  \
  X(upd_sha1_block, sha1_blocks_filled)  \
  X(br_list_8_hubs, bench_browser_setup)  \
  X(hub_lobby_field, bench_browser_setup)  \
  X(modern_field_8, modern_host_8)  \
  X(overlay_field_same, overlay_lobby)  \
  X(overlay_field_changed, overlay_lobby)  \
  X(d3d9_prep_6144_256th, bench_d3d9_up)   \
  X(d3d9_ranges_200_256th, bench_d3d9_up)  \
  X(tg2d_unchanged, bench_tg2d_up)  \
  X(tg2d_incremental8_256th, bench_tg2d_up)

// The counted functions have C names, so that callgrind's toggle finds them
// by a name no compiler changes. Their results go to a sink the compiler
// must keep.
extern "C" {
#define COUNTED_DECLARE(name, setup) void count_##name(int n);
COUNTED_OPERATIONS(COUNTED_DECLARE)
#undef COUNTED_DECLARE

volatile uint32_t g_count_sink;

// The registers the game polls most: the I/O board, the interrupt
// controller and the R3D status window.
[[gnu::noinline]] void count_read_ioboard(int n) {
  for (int i = 0; i < n; i++) g_count_sink = bus_read32(k_io_view_shifter);
}
[[gnu::noinline]] void count_read_ioboard_masked(int n) { count_read_ioboard(n); }
[[gnu::noinline]] void count_read_irq_status(int n) {
  for (int i = 0; i < n; i++) g_count_sink = bus_read32(k_sysctl_irq_status);
}
[[gnu::noinline]] void count_read_r3d_status(int n) {
  for (int i = 0; i < n; i++) g_count_sink = bus_read32(k_r3d_status_base);
}
[[gnu::noinline]] void count_write_tilegen(int n) {
  for (int i = 0; i < n; i++) bus_write32(k_tilegen_regs_base + 0x20, uint32_t(i));
}
[[gnu::noinline]] void count_write_irq_enable(int n) {
  for (int i = 0; i < n; i++) bus_write32(k_sysctl_irq_enable, 0);
}
// A chain run is k_bench_chain_len steps.
[[gnu::noinline]] void count_run_loop_step(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) g_count_sink = uint32_t(bench_chain_run());
}
[[gnu::noinline]] void count_run_loop_step_masked(int n) { count_run_loop_step(n); }
[[gnu::noinline]] void count_bare_indirect_call(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) g_count_sink = bench_chain_bare();
}
// Every high entry of the full list in turn, and as many addresses without one.
// The drive board's runner, one instruction of its busy program a step.
[[gnu::noinline]] void count_drive_step(int n) { bench_drive_steps(n); }
// The drive program's fields in its main loop, a field an operation.
static void drive_mode1() { bench_drive_program_up(false); }
static void drive_mode4() { bench_drive_program_up(true); }
[[gnu::noinline]] void count_drive_mode1_field(int n) {
  for (int i = 0; i < n; i++) g_count_sink = uint32_t(bench_drive_program_field());
}
[[gnu::noinline]] void count_drive_mode4_field(int n) {
  for (int i = 0; i < n; i++) g_count_sink = uint32_t(bench_drive_program_field());
}
// A whole field of the board and its force feedback on the main thread.
[[gnu::noinline]] void count_drive_ffb_field(int n) {
  for (int i = 0; i < n; i++) bench_drive_subsystem_field();
  g_count_sink = uint32_t(drive_board_last()->torque);
}
[[gnu::noinline]] void count_hook_find_high(int n) {
  for (int i = 0; i < n; i++) {
    uint32_t entry = uint32_t(i >> 1) % uint32_t(k_decomp_max_high);
    g_count_sink = uint32_t(kt_hook_find(k_bench_high_base + 0x100 * entry + 4 * uint32_t(i & 1)));
  }
}
// One sample of a chip with 32 looping voices.
[[gnu::noinline]] void count_ssp_sample_32(int n) {
  int32_t out[1][2] = {};
  for (int i = 0; i < n; i++) sn_sample(g_ssp, out, 0);
  g_count_sink = uint32_t(out[0][0] ^ out[0][1]);
}
// A sample of the chip's 32 voices in runs, a field's rows at a time
// with the flush at each field's end, the DSP stopped.
[[gnu::noinline]] void count_ssp_voice_runs_32(int n) {
  constexpr uint32_t k_field = 767;
  static int32_t rows[k_sn_out_rows][2];
  for (int i = 0; i < n; i++) {
    const uint32_t row = uint32_t(i) % k_field;
    if (row == 0) sn_dsp_flush(g_ssp);
    sn_sample(g_ssp, rows, row);
  }
  sn_dsp_flush(g_ssp);
  g_count_sink = uint32_t(rows[0][0] ^ rows[0][1]);
}
// One general pass of the effect DSP over a plain 126-step program.
[[gnu::noinline]] void count_ssp_dsp_pass_126(int n) {
  for (int i = 0; i < n; i++) dsp_run(g_ssp, 0);
  g_count_sink = uint32_t(g_ssp->st.efreg[0]);
}
// The race order and the car ring of 40 cars, one field's pass.
[[gnu::noinline]] void count_race_order_40(int n) {
  for (int i = 0; i < n; i++) race_order_update();
  g_count_sink = kt_r32(k_race_order);
}
// The car draw task's fields, a new frame every a_frame of them.
static void car_draw_fields(int n, uint32_t a_frame) {
  uint32_t fields = 0;
  for (int i = 0; i < n; i++) {
    cars_draw_step(k_bench_task);
    bench_car_field_done(fields, a_frame);
  }
  g_count_sink = kt_r32(k_node_word3_flags);
}
// The player's car seen from close by, a new frame every 60 fields.
[[gnu::noinline]] void count_car_draw_player(int n) { car_draw_fields(n, k_bench_fields_a_frame); }
// The same with 39 rivals at the highest detail, a new frame every two.
[[gnu::noinline]] void count_car_draw_rivals(int n) { car_draw_fields(n, k_bench_rival_fields_a_frame); }
// A field of the 39 props, awake (sliding) or resting, among 40 cars.
[[gnu::noinline]] void count_props_awake_field(int n) {
  uint32_t fields = 0;
  for (int i = 0; i < n; i++) bench_props_field(true, fields);
  g_count_sink = kt_r32(k_prop_count);
}
[[gnu::noinline]] void count_props_resting_field(int n) {
  uint32_t fields = 0;
  for (int i = 0; i < n; i++) bench_props_field(false, fields);
  g_count_sink = kt_r32(k_prop_count);
}
// The race HUD's field of 17 parts, and the scene model's field end after it.
[[gnu::noinline]] void count_hud_field(int n) {
  for (int i = 0; i < n; i++) {
    bench_hud_field();
    bench_hud_field_end();
  }
  g_count_sink = kt_r32(k_race_fields);
}
// One figure's field (its task), the eight figures in turn, a new frame
// after each round.
[[gnu::noinline]] void count_figure_field(int n) {
  for (int i = 0; i < n; i++) {
    const uint32_t k = uint32_t(i) % k_bench_figures;
    figure_task(bench_figure(k));
    if (k == k_bench_figures - 1) {
      world_scene().frame_end();
      r3d_frame_begin();
    }
  }
  g_count_sink = kt_r32(bench_figure(0) + k_fig_channels);
}
// The scenery table path's field: a zone of 2,047 ids and the whole-sky
// cache of 1,024.
[[gnu::noinline]] void count_scenery_table_field(int n) {
  for (int i = 0; i < n; i++) bench_scenery_table_field();
  g_count_sink = kt_r32(k_list_positions);
}
// A three-instruction run charged on the fast path.
[[gnu::noinline]] void count_snd_cyr_fast(int n) {
  for (int i = 0; i < n; i++) {
    g_snd_cpu.cycles = 0;
    snd_cyr(&g_snd_cpu, 0x600100, 0x600106);
  }
  g_count_sink = uint32_t(g_snd_cpu.cycles);
}
// The same pass on each fast loop.
#define COUNTED_DSP_LOOP(name, loop)                             \
  [[gnu::noinline]] void count_ssp_dsp_##name##_126(int n) {     \
    for (int i = 0; i < n; i++) dsp_run(g_ssp, loop);            \
    g_count_sink = uint32_t(g_ssp->st.efreg[0]);                 \
  }
COUNTED_DSP_LOOP(plain, k_loop_plain)
COUNTED_DSP_LOOP(fwd, k_loop_fwd)
COUNTED_DSP_LOOP(pair, k_loop_pair)
COUNTED_DSP_LOOP(mul32, k_loop_mul32)
COUNTED_DSP_LOOP(pairm32, k_loop_pairm32)
// The loop the board runs plain programs on.
COUNTED_DSP_LOOP(board, sn_dsp_loop_now())
// The program's translation, one pass alone.
COUNTED_DSP_LOOP(translated, k_loop_translated)
#undef COUNTED_DSP_LOOP
// The translation's passes as a flush runs them, a block of 64 at a time:
// a pass an operation.
[[gnu::noinline]] void count_ssp_dsp_block_126(int n) {
  for (int i = 0; i < n / 64; i++) (void)dsp_tr_block(g_ssp, g_positions, 64, nullptr);
  g_count_sink = uint32_t(g_ssp->st.efreg[0]);
}
// One rival's field, the 39 rivals in turn (a race order pass after each
// round).
[[gnu::noinline]] void count_rival_field(int n) {
  const uint32_t rivals = uint32_t(g_rival_cars.size()) - 1;
  for (int i = 0; i < n; i++) {
    const uint32_t k = uint32_t(i) % rivals;
    if (k == 0) race_order_update();
    kt_ctx.r[12] = g_rival_cars[1 + k];
    kt_call(kt_r32(g_rival_cars[1 + k] + k_car_state_routine));
  }
  g_count_sink = kt_r32(g_rival_cars[1] + k_car_x);
}
// One field of 767 samples a time, the sound board's field as play gives it.
[[gnu::noinline]] void count_ffb2_tick(int n) {
  ffb2_out out;
  for (int i = 0; i < n; i++) ffb2_tick(&g_ffb2_state, 0.002, &out);
  g_count_sink = uint32_t(out.T * 1000.0f);
}
[[gnu::noinline]] void count_ffb2_field(int n) {
  ffb2_out out;
  for (int i = 0; i < n; i++) ffb2_field(&g_ffb2_record, nullptr, &g_ffb2_state, &out);
  g_count_sink = uint32_t(out.T * 1000.0f);
}
// The thread's step in MODERN, a new record every ninth step.
[[gnu::noinline]] void count_ffb2_rt_step_modern(int n) {
  ffb2_snapshot snap{};
  snap.telemetry = g_ffb2_record;
  snap.settings = {1, 100, 100, 100, 50, 1, 100, 1};
  snap.device_ready = 1;
  ffb2_cmd cmd;
  for (int i = 0; i < n; i++) {
    snap.count = uint64_t(i / 9 + 1);
    ffb2_rt_step(&g_ffb2_rt, &snap, 1.0 + 0.002 * i, 0.002, &cmd);
  }
  g_count_sink = uint32_t(cmd.level);
}
// A host's update draining 64 guests' datagrams, one for every 64
// operations: the count is one datagram's.
[[gnu::noinline]] void count_tqlink_update_64th(int n) {
  for (int i = 0; i < n / k_bench_link_drain; i++) bench_link_drain_64();
  g_count_sink = uint32_t(g_bench_link.sent);
}
// A 1,048-byte frame message handled by the session: the host checks its
// sender, relays it to two guests and stores it; a joiner stores it.
[[gnu::noinline]] void count_handle_ls_host(int n) {
  for (int i = 0; i < n; i++) bench_session_frame();
  g_count_sink = S.field;
}
[[gnu::noinline]] void count_handle_ls_joiner(int n) { count_handle_ls_host(n); }
// Dead reckoning's estimate of a remote car on the road, straight and
// turning.
[[gnu::noinline]] void count_link_raw_est(int n) {
  double sum = 0;
  for (int i = 0; i < n; i++) sum += bench_dr_estimate();
  g_count_sink = uint32_t(kt_sat_i32(sum));
}
[[gnu::noinline]] void count_link_raw_est_turning(int n) { count_link_raw_est(n); }
// A lockstep field at a host of 2 and of 8: the other units' frames
// handled, the wait, the token, every block and the field's end.
[[gnu::noinline]] void count_lockstep_field_2(int n) {
  for (int i = 0; i < n; i++) bench_ring_field();
  g_count_sink = S.field;
}
[[gnu::noinline]] void count_lockstep_field_8(int n) { count_lockstep_field_2(n); }
// A HELLO of 45 payload bytes signed: its framing and HMAC-SHA256 over 69
// bytes (five SHA-256 blocks).
[[gnu::noinline]] void count_hub_sign_hello(int n) {
  const uint8_t nonce[k_hub_nonce_size] = {};
  uint8_t datagram[k_hub_signed_framing + k_hub_signed_payload_most];
  for (int i = 0; i < n; i++)
    (void)hub_signed_pack(datagram, g_hub_key, k_hub_hello, {g_hub_hello, size_t(g_hub_hello_n)}, uint64_t(i), nonce);
  g_count_sink = datagram[k_hub_at_mac];
}
// One 64-byte block through the update's SHA-1, the blocks of a 4 KB
// buffer in turn: a downloaded file's cost per 64 bytes.
[[gnu::noinline]] void count_upd_sha1_block(int n) {
  upd_sha1_ctx ctx;
  upd_sha1_init(&ctx);
  for (int i = 0; i < n; i++) upd_sha1_update(&ctx, g_sha1_blocks + (size_t(i) * 64) % sizeof g_sha1_blocks, 64);
  char digest[k_upd_sha1_hex_size];
  upd_sha1_hex(&ctx, digest);
  g_count_sink = uint32_t(digest[0]);
}
// The board's fields inline on this thread, one for every 256 operations:
// a field is far too long to count a thousand of under callgrind.
[[gnu::noinline]] void count_sound_board_field_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) sound_run_field();
  g_count_sink = uint32_t(snd_chip_active(0));
}
// The front end's pixel over pixel, on colours that take each of its
// paths: opaque and transparent sources, opaque and translucent
// destinations.
[[gnu::noinline]] void count_ui_blend(int n) {
  uint32_t dst = 0x80102030;
  for (int i = 0; i < n; i++) dst = blend(dst, 0x40FFFFFFu + uint32_t(i) * 0x01010101u);
  g_count_sink = dst;
}
// The base picture's copy at 1080p, one every 256 operations.
[[gnu::noinline]] void count_ui_base_copy_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) ui_gfx_base(&g_ui_canvas, 1);
  g_count_sink = g_ui_pixels[0];
}
// The D9 producer's steady field (200 ranges, 64 sheet rows), taken and
// applied in-line, one for every 256 operations.
[[gnu::noinline]] void count_d9_submit_field_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) bench_d9_field();
  g_count_sink = uint32_t(r3d_d9_queued());
}
// One arena vertex into the 128-byte vertex.
[[gnu::noinline]] void count_d9_pack_vertex(int n) {
  r3d_d9_vertex_t out;
  for (int i = 0; i < n; i++) r3d_d9_pack_vertex(g_d9_vertices + uint32_t(i) % g_d9_vertex_count, &out);
  g_count_sink = uint32_t(out.f[30]);
}
// One mesh's slot through the memo, the 4,096 meshes in turn.
[[gnu::noinline]] void count_d9_slot_of_mesh(int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; i++) sum += r3d_d9_slot_of_mesh(uint32_t(i) % k_bench_d9_meshes * k_bench_d9_mesh_vertices);
  g_count_sink = sum;
}
// The asset dump's content hash of a 32 x 32 texture, the formats and the
// places on the sheet in turn: the inner work of its texture scan.
[[gnu::noinline]] void count_dump_tex_hash_32x32(int n) {
  uint64_t h = 0;
  for (int i = 0; i < n; i++) {
    const uint32_t k = uint32_t(i);
    h ^= dump_tex_hash(g_dump_sheet.data(), k % 12, (k * 32) & 2047, (k / 64 * 32) & 2047, 32, 32);
  }
  g_count_sink = uint32_t(h ^ (h >> 32));
}
// The game course's 3D picture drawn by the software rasterizer in one
// band, one for every 256 operations.
[[gnu::noinline]] void count_soft_picture_3d_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) {
    r3d_soft_draw(g_course_build, g_course_canvas.data(), k_bench_whole_width, k_bench_whole_height);
  }
  g_count_sink = g_course_canvas[size_t(k_bench_whole_width) * 300 + 200];
}
// The game course's world frame and the scene model's build of it, one
// for every 256 operations.
[[gnu::noinline]] void count_course_build_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) {
    bench_course_world_field();
    g_course_build = r3d_build();
  }
  g_count_sink = g_course_build ? g_course_build->vertex_count : 0;
}
// Everything the program does a field, one for every 256 operations.
[[gnu::noinline]] void count_whole_field_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) bench_whole_field();
  g_count_sink = uint32_t(bench_whole_audio_frames());
}
[[gnu::noinline]] void count_sound_board_music_field_256th(int n) { count_sound_board_field_256th(n); }
// The consumer after its tables were made at the boot, one for every 256
// operations: 64 sheet rows applied with 4 tiles changed, a picture of
// 6,144 draws merged or draw by draw, and the atlas step with every
// texture resident.
[[gnu::noinline]] void count_d9_apply_rows_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) bench_d9_apply_rows();
  g_count_sink = r3d_d9_shadow()[0];
}
[[gnu::noinline]] void count_d9_draw_merged_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) bench_d9_draw(1);
  g_count_sink = uint32_t(n);
}
[[gnu::noinline]] void count_d9_draw_plain_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) bench_d9_draw(0);
  g_count_sink = uint32_t(n);
}
[[gnu::noinline]] void count_d9_atlas_step_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) bench_d9_atlas_step();
  g_count_sink = r3d_d9_tc_epoch();
}
// The older software renderer's bench field on one thread, one every 256
// operations, and its filtered fetch of one texel.
[[gnu::noinline]] void count_soft_old_field_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) r3dref_render();
  g_count_sink = soft_old_canvas()[0];
}
[[gnu::noinline]] void count_soft_old_sample(int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; i++) sum += sample_level(0, 0, 32, 32, 0, 0, 0, 0, 0.37 + 0.731 * i, 5.11 + 0.277 * i, 0);
  g_count_sink = uint32_t(sum);
}
[[gnu::noinline]] void count_mix_field(int n) {
  snd_field_record* field = bench_sound_field();
  for (int i = 0; i < n; i++) {
    bench_sound_field_refill(field);
    mix_field(field);
  }
}
// One drawn vertex through the D9 vertex program on the CPU, and through
// the scene model's own, the 4,096 varied vertices in turn.
[[gnu::noinline]] void count_d9_vs_emul(int n) {
  float out[16];
  uint32_t drawn = 0;
  for (int i = 0; i < n; i++) drawn += uint32_t(bench_d9_emul(uint32_t(i), out));
  g_count_sink = drawn;
}
[[gnu::noinline]] void count_d9_gpu_vs_ref(int n) {
  float out[16];
  uint32_t drawn = 0;
  for (int i = 0; i < n; i++) drawn += uint32_t(bench_d9_ref(uint32_t(i), out));
  g_count_sink = drawn;
}
// The LAN lobby's step while it lists seven sessions (one answer a step).
[[gnu::noinline]] void count_lobby_field_7(int n) {
  for (int i = 0; i < n; i++) bench_lobby_step();
  g_count_sink = uint32_t(M.count);
}
// The browser's list over 8 hubs.
[[gnu::noinline]] void count_br_list_8_hubs(int n) {
  for (int i = 0; i < n; i++) bench_br_list();
  g_count_sink = uint32_t(M.count);
}

// One field's step of the online lobby listing from the browser.
[[gnu::noinline]] void count_hub_lobby_field(int n) {
  for (int i = 0; i < n; i++) bench_hub_lobby_field();
  g_count_sink = uint32_t(M.cursor);
}

// One hub pump of 64 RELAYED ring frames, each handed to the session.
[[gnu::noinline]] void count_hub_pump_relayed_64(int n) {
  for (int i = 0; i < n; i++) bench_hub_pump_64();
  g_count_sink = uint32_t(hub_client().relayed_received);
}
// One field of the front end in a race: the filter passes the record on.
[[gnu::noinline]] void count_ui_field_race(int n) {
  for (int i = 0; i < n; i++) g_count_sink = kt_test::front_fake_field(0x400).buttons;
}
// One scan of a texture unit's 64-bit data register through the
// bit-banged port: its instruction stays loaded, so each is the data shift.
[[gnu::noinline]] void count_jtag_scan_64(int n) {
  for (int i = 0; i < n; i++) g_count_sink = bench_jtag_scan_64();
}
// One block of the depth test, written and verified: two address scans
// and twenty data scans.
[[gnu::noinline]] void count_jtag_depth_block(int n) {
  int failed = 0;
  for (int i = 0; i < n; i++) {
    const uint32_t block = uint32_t(i) % k_bench_depth_blocks;
    failed |= bench_jtag_depth_block(0, block);
    failed |= bench_jtag_depth_block(1, block);
  }
  g_count_sink = uint32_t(failed);
}
// A MODERN field at a host of 8 units: 7 frames in, 7 cars dead-reckoned.
[[gnu::noinline]] void count_modern_field_8(int n) {
  for (int i = 0; i < n; i++) bench_modern_field();
  g_count_sink = S.field;
}
// The overlay's field with its lines unchanged, and with one changing.
[[gnu::noinline]] void count_overlay_field_same(int n) {
  for (int i = 0; i < n; i++) bench_overlay_field(false);
  g_count_sink = uint32_t(M.overlay_rows[32]);
}
[[gnu::noinline]] void count_overlay_field_changed(int n) {
  for (int i = 0; i < n; i++) bench_overlay_field(true);
  g_count_sink = uint32_t(M.overlay_rows[32]);
}
// The Direct3D 9 back end's preparation of a picture of 6,144 instances,
// and its upload of 200 changed ranges, on the tests' memory device; a
// 256th of each a count.
[[gnu::noinline]] void count_d3d9_prep_6144_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) bench_d3d9_prep();
  g_count_sink = g_d3d9.ring_i;
}
// The load test's frame of 4,096 copies and its build, one every 256
// operations.
[[gnu::noinline]] void count_loadtest_frame_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) g_count_sink = bench_loadtest_frame();
}
[[gnu::noinline]] void count_d3d9_ranges_200_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) bench_d3d9_ranges();
  g_count_sink = g_d3d9.vn;
}
// The GPU 2D layers' two passes decided on an unchanged snapshot, and a
// 256th of the incremental path with eight changed entries.
[[gnu::noinline]] void count_tg2d_unchanged(int n) {
  for (int i = 0; i < n; i++) g_count_sink = uint32_t(bench_tg2d_unchanged());
}
[[gnu::noinline]] void count_tg2d_incremental8_256th(int n) {
  for (int i = 0; i < n / k_bench_chain_len; i++) g_count_sink = uint32_t(bench_tg2d_incremental8());
}
}

namespace {

struct operation {
  const char* name;
  void (*run)(int n);
  void (*setup)();
};

#define COUNTED_ROW(name, setup) {#name, count_##name, setup},
const operation k_operations[] = {COUNTED_OPERATIONS(COUNTED_ROW)};
#undef COUNTED_ROW

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    for (const operation& op : k_operations) std::printf("%s\n", op.name);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: count_instructions [OPERATION N]\n");
    return 2;
  }
  int n = std::atoi(argv[2]);
  for (const operation& op : k_operations) {
    if (std::strcmp(op.name, argv[1]) != 0) continue;
    if (n <= 0 || n % k_bench_chain_len != 0) {
      std::fprintf(stderr, "count_instructions: N must be a positive multiple of %d\n", k_bench_chain_len);
      return 2;
    }
    op.setup();
    op.run(n);
    return 0;
  }
  std::fprintf(stderr, "count_instructions: no operation \"%s\"\n", argv[1]);
  return 2;
}
