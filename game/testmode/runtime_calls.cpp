// The game routines that the runtime's own guest routines call by guest
// address: the entry code's fixed call sequences and the interrupt entry's
// services, by their rows' names, handed to the runtime at start-up. The
// orders are the guest's own. It names routines of every layer, so it
// stands in the highest layer's folder.
#include "game/testmode/routine_tables.h"
#include "runtime/guest/game_entry.h"
#include "runtime/guest/vectors.h"

namespace {

constexpr game_entry_calls k_entry_calls = {
    .steps = {k_fn_mmu_init, k_fn_pci_init, k_fn_sysctl_init, k_fn_fpscr_clear, k_fn_io_init,
              k_fn_reset_keep_load, k_fn_icache_enable, k_fn_dcache_enable, k_fn_ram_clear,
              k_fn_bkup_startup, k_fn_reset_keep_store, k_fn_tilegen_read_id, k_fn_scsidma_init,
              k_fn_comm_detect},
    .setup = {k_fn_vblank_install, k_fn_irq_enable, k_fn_settings_init, k_fn_bkup_startup_verdict,
              k_fn_rtc_init, k_fn_comm_load_program, k_fn_sound_board_init, k_fn_tasks_init,
              k_fn_main_loop_start_hook, k_fn_adc_init, k_fn_service_read, k_fn_fade_quads_reset,
              k_fn_coin_init, k_fn_tilegen_init, k_fn_text_font_load, k_fn_tiles_init,
              k_fn_screen_blank, k_fn_screen_reset, k_fn_settings_draw_summary},
    .gfx_jtag_init = k_fn_gfx_jtag_init,
    .gfx_board_init = k_fn_gfx_board_init,
    .r3d_calibrate_frame = k_fn_r3d_calibrate_frame,
    .r3d_init = k_fn_r3d_init,
    .drive_board_init = k_fn_drive_board_init,
    .bookkeep_init_masks = k_fn_bookkeep_init_masks,
    .best_times_load = k_fn_best_times_load,
    .link_start = k_fn_link_start,
    .link_up = {k_fn_wait_vblank, k_fn_link_sync_settings, k_fn_link_check_versions,
                k_fn_frame_end_wait},
    .frame = {k_fn_tex_queue_service, k_fn_r3d_frame_begin, k_fn_frame_begin, k_fn_tasks_run_all,
              k_fn_main_loop_field_hook, k_fn_r3d_frame_end, k_fn_frame_end_wait},
    .cmd_tilemap_clear = k_fn_cmd_tilemap_clear,
    .restart_quiet = {k_fn_wait_vblank, k_fn_screen_blank, k_fn_irq_disable},
    .comm_cpu_halt = k_fn_comm_cpu_halt,
    .test_pass = {k_fn_frame_hook_run, k_fn_service_read, k_fn_frame_end_wait},
};

// The services by condition-register bit (IBM numbering), in the order one
// entry serves them: 0x01, the vblank, 0x04, 0x08, 0x20, 0x10, 0x80, 0x40.
constexpr vector_calls k_vector_calls = {
    .services = {{31, k_fn_irq01_service},
                 {30, k_fn_irq_vblank},
                 {29, k_fn_irq04_service},
                 {28, k_fn_irq08_service},
                 {26, k_fn_irq20_service},
                 {27, k_fn_irq10_service},
                 {24, k_fn_irq80_service},
                 {25, k_fn_irq40_service}},
    .scsidma_step_irq = k_fn_scsidma_step_irq,
    .scsidma_step_pause = k_fn_scsidma_step_pause,
    .irq08_latency_end = k_fn_irq08_latency_end,
    .exception_report = k_fn_exception_report,
};

__attribute__((constructor)) void runtime_calls_reg() {
  game_entry_set_calls(&k_entry_calls);
  vectors_set_calls(&k_vector_calls);
}

}  // namespace
