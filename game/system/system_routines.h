// The game system layer's routine tables: one row a routine, X(name, guest
// address, kind, form, minimum cost), by module and by address (the forms
// are explained in runtime/ppc/routine.h). Callers and tests take a routine's
// address from its k_fn_ name.
#pragma once
#include <cstdint>

#include "runtime/ppc/routine.h"

// Board start-up and interrupt services (board.cpp).
#define SYSTEM_BOARD_ROUTINES(X)                                                     \
  X(icache_enable,     0x015F8, verified, standard, 10)                              \
  X(dcache_enable,     0x01620, verified, standard, 0)                               \
  X(reset_keep_load,   0x01678, verified, custom,   0)                               \
  X(reset_keep_store,  0x01688, verified, standard, 0)                               \
  X(ram_clear,         0x01698, verified, custom,   1032198)                         \
  X(mmu_init,          0x016BC, verified, standard, 0)                               \
  X(bat_init,          0x01708, verified, standard, 0)                               \
  X(segments_init,     0x01864, verified, standard, 0)                               \
  X(fpscr_clear,       0x018D4, verified, standard, 0)                               \
  X(sysctl_init,       0x018E8, verified, standard, 0)                               \
  X(pci_init,          0x01930, verified, standard, 0)                               \
  X(pci_config_read,   0x01978, verified, regs,     0, r7, r5, r4, r6, r3, r8)       \
  X(pci_config_write,  0x019EC, verified, regs,     0, void, r5, r4, r6, r3, r7, r8) \
  X(tilegen_read_id,   0x01A60, verified, standard, 0)                               \
  X(irq_enable,        0x01AF0, verified, custom,   0)                               \
  X(irq_disable,       0x01B28, verified, custom,   0)                               \
  X(irq10_service,     0x01C8C, draft,    standard, 0)                               \
  X(irq01_service,     0x01CB0, draft,    standard, 0)                               \
  X(irq_vblank,        0x01CD4, verified, custom,   0)                               \
  X(irq_vblank_nodec,  0x01CDC, draft,    custom,   0)                               \
  X(irq08_service,     0x01D44, verified, standard, 0)                               \
  X(irq04_service,     0x01DA0, verified, custom,   0)                               \
  X(irq40_service,     0x01DFC, verified, standard, 0)                               \
  X(irq80_service,     0x01E2C, draft,    standard, 0)                               \
  X(irq20_service,     0x01E40, draft,    standard, 0)

// The routines the interrupt services and the field cycle call: the
// interrupt stamps and latencies, the lamps and the switch reads
// (system_services.cpp).
#define SYSTEM_SERVICE_ROUTINES(X)                         \
  X(irq08_latency_end,  0x01F50, verified, standard, 0)    \
  X(irq04_latency_end,  0x01F78, verified, standard, 0)    \
  X(irq08_stamp,        0x01FA0, verified, standard, 0)    \
  X(irq04_stamp,        0x01FAC, verified, standard, 0)    \
  X(lamps_update,       0x01FD8, verified, standard, 0)    \
  X(switches_read_main, 0x01FE8, verified, standard, 0)    \
  X(switches_read_vbl,  0x02068, verified, regs,     0, r7)

// The I/O board's start-up, service switches and analogue inputs, with the
// port's per-field hook (io.cpp).
#define SYSTEM_IO_ROUTINES(X)                      \
  X(io_init,      0x01FB8, verified, standard, 0)  \
  X(service_read, 0x020E8, verified, custom,   0)  \
  X(adc_init,     0x0211C, verified, custom,   0)  \
  X(adc_update,   0x0215C, verified, custom,   0)

// The settings EEPROM, its image in RAM and the battery RAM's copy
// (settings.cpp).
#define SYSTEM_SETTINGS_ROUTINES(X)                          \
  X(eeprom_load,            0x021AC, verified, custom,   0)  \
  X(eeprom_save,            0x022B8, verified, standard, 0)  \
  X(ee_send_bits,           0x02598, verified, standard, 0)  \
  X(ee_recv_word,           0x0262C, verified, standard, 0)  \
  X(settings_init,          0x030A8, verified, standard, 0)  \
  X(settings_commit,        0x03154, verified, custom,   0)  \
  X(settings_check,         0x031F8, verified, custom,   0)  \
  X(settings_factory_reset, 0x032C8, verified, custom,   0)  \
  X(backup_save_settings,   0x0333C, verified, standard, 0)  \
  X(backup_load_settings,   0x03374, verified, custom,   0)  \
  X(crc16,                  0x033DC, verified, regs,     0, r3, r4, r5)

// The real-time clock (rtc.cpp). rtc_hold_retry is the hold's loop head,
// entered with the start time already in SPRG0.
#define SYSTEM_RTC_ROUTINES(X)                                       \
  X(rtc_init,            0x02800, verified, standard, 0)             \
  X(rtc_start,           0x02848, verified, standard, 0)             \
  X(rtc_hold,            0x028AC, verified, custom,   0)             \
  X(rtc_hold_retry,      0x028B8, draft,    regs,     0, r5, r3, r4) \
  X(rtc_reset,           0x02924, draft,    standard, 0)             \
  X(rtc_test_hold,       0x02964, draft,    standard, 0)             \
  X(rtc_test_battery,    0x02A08, draft,    regs,     0, r5)         \
  X(rtc_set_time,        0x02B6C, draft,    custom,   0)             \
  X(rtc_report_broken,   0x02F34, draft,    custom,   0)             \
  X(rtc_report_battery1, 0x02FB0, verified, custom,   0)             \
  X(rtc_report_battery2, 0x0302C, verified, custom,   0)

// The sound board's start-up and the sound-command queue (sound_queue.cpp).
#define SYSTEM_SOUND_QUEUE_ROUTINES(X)                       \
  X(sound_board_init,    0x026A8, verified, standard, 0)     \
  X(sound_queue_command, 0x02744, verified, custom,   0)     \
  X(sound_tx_irq,        0x02798, verified, standard, 0)

// The battery-backed RAM: journal, word test, start-up check and
// signature, with the game's fatal-error screens (backup.cpp).
#define SYSTEM_BACKUP_ROUTINES(X)                                   \
  X(exception_report,     0x07EC8, draft,    custom,   0)           \
  X(crash_report,         0x07ED8, draft,    custom,   0)           \
  X(bkup_block_begin,     0x08040, verified, standard, 0)           \
  X(bkup_block_queue,     0x080F0, verified, custom,   0)           \
  X(bkup_block_commit,    0x082DC, verified, standard, 0)           \
  X(bkup_block_recover,   0x08620, verified, standard, 0)           \
  X(bkup_startup,         0x088FC, verified, custom,   0)           \
  X(bkup_write_signature, 0x089F0, verified, standard, 0)           \
  X(bkup_wipe,            0x08A90, verified, standard, 0)           \
  X(bkup_test,            0x08AB4, verified, regs,     0, drop)     \
  X(bkup_test_word,       0x08B10, verified, regs,     0, drop, r3) \
  X(bkup_flush,           0x08BC8, verified, standard, 0)

// Coins and credits (coins.cpp).
#define SYSTEM_COIN_ROUTINES(X)                                 \
  X(coin_totals_clear,    0x08BCC, verified, standard, 0)       \
  X(credits_clear,        0x08C74, verified, standard, 0)       \
  X(coin_fractions_clear, 0x08D18, verified, standard, 0)       \
  X(coin_bonus_clear,     0x08D38, verified, standard, 0)       \
  X(coin_meters_clear,    0x08D58, verified, standard, 0)       \
  X(coin_init,            0x08D80, verified, custom,   0)       \
  X(coin_load_preset,     0x08E2C, verified, standard, 0)       \
  X(coin_update,          0x08E80, verified, standard, 0)       \
  X(service_credit,       0x08EF8, verified, regs,     0, drop) \
  X(coin_chutes,          0x090F0, verified, standard, 0)       \
  X(coin_count,           0x094FC, verified, custom,   0)       \
  X(coin_meters_update,   0x09548, verified, standard, 0)       \
  X(credits_enough,       0x09610, verified, standard, 0)       \
  X(credits_spend,        0x096E0, verified, standard, 0)       \
  X(credit_added,         0x09810, verified, standard, 0)       \
  X(credit_added_clear,   0x0982C, verified, standard, 0)

// Tile generator set-up, the layer control, the font, the tilesets and the
// palette queue (tilegen.cpp).
#define SYSTEM_TILEGEN_ROUTINES(X)                                   \
  X(tilegen_init,          0x0341C, verified, standard, 0)           \
  X(screen_blank,          0x03624, verified, standard, 0)           \
  X(screen_normal,         0x03654, verified, standard, 0)           \
  X(layer_ctrl_set,        0x03688, verified, custom,   0)           \
  X(tilemap_clear,         0x036B4, verified, regs,     0, r11, r11) \
  X(text_font_load,        0x036D4, verified, standard, 0)           \
  X(tilesets_load,         0x03814, verified, custom,   0)           \
  X(tileset_upload,        0x03888, verified, custom,   0)           \
  X(palette_queue_push,    0x039B4, verified, custom,   0)           \
  X(palette_queue_drain,   0x03A74, verified, standard, 0)           \
  X(palette_reload,        0x03AE0, verified, standard, 0)           \
  X(palette_reload_4bpp,   0x03B24, draft,    standard, 0)           \
  X(palette_reload_8bpp,   0x03B58, draft,    standard, 0)

// The vblank command list, the text console and the big text
// (console.cpp).
#define SYSTEM_CONSOLE_ROUTINES(X)                                                     \
  X(cmd_tilemap_clear,       0x03E9C, verified, custom,   0)                           \
  X(cmd_tileset_draw,        0x03EBC, verified, regs,     0, void, r3, r11)            \
  X(cmd_tileset_blank,       0x03EF0, verified, regs,     0, void, r3, r11)            \
  X(con_printf,              0x03F30, verified, regs,     0, r11, r11, r4, r5, r6, r7) \
  X(cmd_queue,               0x03FAC, verified, custom,   0)                           \
  X(cmd_list_run,            0x03FD0, verified, standard, 0)                           \
  X(text_advance,            0x0404C, verified, regs,     0, r11, r3, r11)             \
  X(text_draw,               0x04130, verified, custom,   0)                           \
  X(text_draw_cr,            0x04134, draft,    custom,   0)                           \
  X(text_draw_char,          0x041C0, verified, custom,   0)                           \
  X(text_flush,              0x0431C, verified, regs,     0, r10, r11, r5)             \
  X(text_measure,            0x04330, verified, custom,   0)                           \
  X(big_text_draw,           0x043D0, draft,    custom,   0)                           \
  X(big_text_compose,        0x04428, verified, custom,   0)                           \
  X(cmd_extra_tileset_blank, 0x31D70, draft,    regs,     0, void, r3, r11)            \
  X(cmd_blank_fill,          0x31FE0, verified, regs,     0, void, r11, r3, r4)

// The game's formatted printing, tile text, blank cells and line masks
// (print.cpp). The routines take and leave the registers of the game's own
// printing code (output positions in r10 or r11, values in f2 and f3), not
// r3 upwards.
#define SYSTEM_PRINT_ROUTINES(X)                                                       \
  X(text_blank_cell,         0x04594, verified, regs,   0, r16, r16, r6, r7, r18, r22) \
  X(tilegen_line_mask_set,   0x045C4, verified, custom, 0)                             \
  X(tilegen_line_mask_clear, 0x04624, verified, custom, 0)                             \
  X(tile_puts,               0x046EC, verified, custom, 0)                             \
  X(vorn_vsprintf,           0x04748, verified, custom, 0)                             \
  X(fmt_hex_framed,          0x04894, draft,    custom, 0)                             \
  X(fmt_hex,                 0x048AC, verified, regs,   0, r10, r10, r4, r5)           \
  X(fmt_hex8,                0x04918, draft,    regs,   0, r10, r10, r4)               \
  X(fmt_dec,                 0x0494C, verified, regs,   0, r10, r10, r4, r5)           \
  X(fmt_fixed,               0x04A40, verified, custom, 0)                             \
  X(fmt_exp,                 0x04B48, draft,    custom, 0)                             \
  X(fmt_str,                 0x04C68, verified, regs,   0, r10, r10, r4, r5)           \
  X(fmt_atoi,                0x04CC0, verified, custom, 0)                             \
  X(fp_special,              0x04CF8, verified, custom, 0)

// The current matrix in f20-f31 (matrix.cpp).
#define SYSTEM_MATRIX_ROUTINES(X)                              \
  X(mtx_push,               0x04E40, verified, standard, 0)    \
  X(mtx_pop,                0x04E74, verified, standard, 0)    \
  X(mtx_load,               0x04EAC, verified, standard, 0)    \
  X(mtx_load_rot,           0x04EE0, verified, standard, 0)    \
  X(mtx_store,              0x04F08, verified, standard, 0)    \
  X(mtx_store_rot,          0x04F3C, verified, standard, 0)    \
  X(mtx_identity,           0x04F70, verified, custom,   0)    \
  X(mtx_identity_rot,       0x04F94, verified, custom,   0)    \
  X(mtx_rotate_by,          0x04FBC, verified, standard, 0)    \
  X(mtx_rotate_by_regs,     0x04FE0, verified, custom,   0)    \
  X(mtx_concat,             0x04FF4, verified, custom,   0)    \
  X(mtx_invert,             0x05134, verified, standard, 0)    \
  X(mtx_rotate_x,           0x051E4, verified, standard, 0)    \
  X(mtx_rotate_x_neg,       0x05224, verified, custom,   0)    \
  X(mtx_rotate_y,           0x05264, verified, standard, 0)    \
  X(mtx_rotate_y_sc,        0x05270, verified, custom,   0)    \
  X(mtx_rotate_y_neg,       0x052A4, verified, custom,   0)    \
  X(mtx_rotate_z,           0x052E4, verified, standard, 0)    \
  X(mtx_rotate_z_sc,        0x052F0, verified, standard, 0)    \
  X(mtx_rotate_z_neg,       0x05324, verified, custom,   0)    \
  X(mtx_rotate_axis_sc,     0x05364, verified, custom,   0)    \
  X(mtx_rotate_axis,        0x05388, verified, standard, 0)    \
  X(mtx_scale,              0x0541C, verified, custom,   0)    \
  X(mtx_translate,          0x05444, verified, custom,   0)    \
  X(mtx_load_translation,   0x0546C, verified, custom,   0)    \
  X(mtx_apply_point,        0x054A0, verified, custom,   0)    \
  X(mtx_apply_dir,          0x054D4, verified, custom,   0)    \
  X(mtx_unapply_point,      0x05508, verified, custom,   0)    \
  X(mtx_unapply_dir,        0x05518, verified, custom,   0)    \
  X(unused_matrix_epilogue, 0x05F48, draft,    standard, 0)

// Trigonometry, roots, the serial counter and the random numbers
// (trig.cpp). The native routines carry the game's prefix, vorn_cos for
// cos (several bare names are the C library's). The adapters written by
// hand leave more registers than the result or take other registers.
#define SYSTEM_TRIG_ROUTINES(X)                     \
  X(cos,            0x0554C, verified, standard, 0) \
  X(sin,            0x05554, verified, standard, 0) \
  X(sincos,         0x05588, verified, custom,   0) \
  X(sincos_rad,     0x055D0, verified, custom,   0) \
  X(tan,            0x05740, verified, standard, 0) \
  X(asin,           0x05770, draft,    standard, 0) \
  X(atan,           0x05810, verified, standard, 0) \
  X(atan2,          0x058D8, verified, custom,   0) \
  X(atan_rational,  0x05B40, draft,    custom,   0) \
  X(int_to_double,  0x05B8C, verified, custom,   0) \
  X(sqrt_keep,      0x05BE4, verified, custom,   0) \
  X(sqrtf,          0x05C4C, verified, standard, 0) \
  X(rsqrtf_keep,    0x05C98, verified, custom,   0) \
  X(rsqrtf,         0x05D00, verified, standard, 0) \
  X(rsqrt_quick,    0x05D40, verified, standard, 0) \
  X(rsqrt,          0x05D80, verified, standard, 0) \
  X(rotate2d,       0x05E10, draft,    custom,   0) \
  X(next_serial,    0x05E38, verified, custom,   0) \
  X(psdes_entry,    0x05E48, verified, custom,   0) \
  X(ran4,           0x05E4C, draft,    custom,   0) \
  X(psdes,          0x05E78, draft,    custom,   0) \
  X(psdes_round,    0x05ECC, verified, custom,   0)

// The screens' tile sets, the scroll commit, the screen reset, the tilemap
// drawing and the LZSS unpacking (screen.cpp).
#define SYSTEM_SCREEN_ROUTINES(X)                                              \
  X(tileset_draw,            0x03BB8, verified, custom,   0)                   \
  X(tilemap_blit,            0x03BD0, verified, custom,   0)                   \
  X(tilemap_fill_blank,      0x03D70, verified, regs,     0, r11, r3, r4, r11) \
  X(lzss_unpack,             0x31930, verified, custom,   0)                   \
  X(screen_reset,            0x31ABC, verified, standard, 0)                   \
  X(tiles_init,              0x31B40, verified, custom,   0)                   \
  X(screen_tiles_load,       0x31B98, verified, custom,   0)                   \
  X(screen_tiles_load_extra, 0x31BEC, draft,    custom,   0)                   \
  X(layers_scroll_commit,    0x31C48, verified, standard, 0)                   \
  X(palettes_reload_listed,  0x31CEC, verified, standard, 0)                   \
  X(extra_tileset_draw,      0x31DD0, draft,    custom,   0)                   \
  X(extra_blank_fill,        0x31DF8, draft,    custom,   0)                   \
  X(tiles_select_extra,      0x31E20, draft,    custom,   0)                   \
  X(tiles_select_main,       0x31E98, draft,    custom,   0)

// The fixed sound commands and the big text in fixed sizes
// (sound_cues.cpp).
#define SYSTEM_SOUND_CUE_ROUTINES(X)                                          \
  X(big_text_draw_1x2,     0x31EFC, verified, regs,     0, drop, r3, r4, r11) \
  X(big_text_draw_2x2,     0x31F08, verified, regs,     0, drop, r3, r4, r11) \
  X(big_text_draw_2x3,     0x31F14, verified, regs,     0, drop, r3, r4, r11) \
  X(big_text_draw_3x2,     0x31F20, verified, custom,   0)                    \
  X(big_text_draw_3x5,     0x31F44, verified, regs,     0, drop, r3, r4, r11) \
  X(big_text_draw_4x4,     0x31F50, verified, regs,     0, drop, r3, r4, r11) \
  X(big_text_draw_5x7,     0x31F80, verified, regs,     0, drop, r3, r4, r11) \
  X(big_text_draw_11x11,   0x31F8C, verified, regs,     0, drop, r3, r4, r11) \
  X(big_text_draw_17x11,   0x31FD4, verified, custom,   0)                    \
  X(sound_reset,           0x32008, verified, custom,   0)                    \
  X(credit_sound_update,   0x320AC, verified, standard, 0)                    \
  X(race_clock_tick_sound, 0x320E4, verified, standard, 0)                    \
  X(course_music_start,    0x32140, verified, standard, 0)                    \
  X(sound_pre_race,        0x32174, verified, standard, 0)

// The graphics board's status, the frame calibration, the texture send and
// the texture upload queue (textures.cpp).
#define SYSTEM_TEXTURE_ROUTINES(X)                            \
  X(r3d_poll_status,      0x01E54, verified, custom,   0)     \
  X(r3d_calibrate_frame,  0x01EB8, verified, custom,   0)     \
  X(tex_load_set_6,       0x312E8, verified, custom,   0)     \
  X(tex_load_link_set,    0x31314, verified, custom,   0)     \
  X(tex_load_set_7,       0x31320, draft,    custom,   0)     \
  X(tex_queue_field,      0x3134C, verified, custom,   0)     \
  X(tex_queue_course,     0x31454, verified, custom,   0)     \
  X(tex_queue_chosen_car, 0x314A8, verified, custom,   0)     \
  X(tex_queue_reset,      0x3152C, verified, standard, 0)     \
  X(tex_queue_flush,      0x31540, verified, custom,   0)     \
  X(tex_load_set_now,     0x31578, verified, custom,   0)     \
  X(tex_queue_set,        0x316AC, verified, custom,   0)     \
  X(tex_queue_service,    0x317D0, verified, custom,   0)     \
  X(tex_copy_raw,         0x318A4, draft,    custom,   0)     \
  X(tex_send,             0x31A48, verified, standard, 0)

// The drive board's command ring, its effects and its start-up handshake
// (drive.cpp).
#define SYSTEM_DRIVE_ROUTINES(X)                                      \
  X(drive_board_init,       0x4A2A8, verified, standard, 0)           \
  X(drive_queue_reset,      0x4A44C, verified, standard, 0)           \
  X(drive_update,           0x4A480, verified, standard, 0)           \
  X(drive_idle,             0x4A584, draft,    standard, 0)           \
  X(drive_friction_on,      0x4A5FC, draft,    standard, 0)           \
  X(drive_hit,              0x4A634, draft,    standard, 0)           \
  X(drive_crash_spin,       0x4A660, draft,    regs,     0, void, r4) \
  X(drive_wall_scrape,      0x4A6B8, draft,    regs,     0, void, r4) \
  X(drive_kick,             0x4A71C, draft,    standard, 0)           \
  X(drive_vibrate,          0x4A744, draft,    regs,     0, void, r4) \
  X(drive_section_sequence, 0x4A79C, draft,    regs,     0, void, r4) \
  X(drive_end_effect,       0x4A824, verified, standard, 0)           \
  X(drive_power_slide,      0x4A8AC, draft,    regs,     0, void, r4) \
  X(drive_slide_friction,   0x4A8FC, draft,    regs,     0, void, r4) \
  X(drive_effect_9c,        0x4A958, draft,    regs,     0, void, r4) \
  X(drive_effect_90,        0x4A98C, draft,    regs,     0, void, r4) \
  X(drive_cmd,              0x4A9B8, verified, standard, 0)           \
  X(drive_board_service,    0x4A9EC, verified, standard, 0)           \
  X(drive_status_check,     0x4AA2C, verified, standard, 0)

// The race sounds (race_sounds.cpp).
#define SYSTEM_RACE_SOUND_ROUTINES(X)                       \
  X(race_sound_start,     0x321B4, verified, custom, 0)     \
  X(engine_sound_update,  0x32214, verified, custom, 0)     \
  X(engine_note_shift,    0x32328, verified, custom, 0)     \
  X(engine_note_throttle, 0x323B4, verified, custom, 0)     \
  X(engine_note_plain,    0x32464, verified, custom, 0)     \
  X(tyre_sound_update,    0x324C0, verified, custom, 0)     \
  X(race_sounds_update,   0x325A4, verified, custom, 0)     \
  X(track_echo_update,    0x325F8, verified, custom, 0)     \
  X(spin_voice,           0x3266C, verified, custom, 0)     \
  X(scrape_sound,         0x326D8, verified, custom, 0)     \
  X(cue_1129,             0x327A0, verified, custom, 0)     \
  X(cue_1116,             0x327D4, verified, custom, 0)     \
  X(cue_114E,             0x32810, verified, custom, 0)     \
  X(brake_hard_cue,       0x32844, verified, custom, 0)     \
  X(runoff_sound,         0x328C0, verified, custom, 0)     \
  X(crash_voice,          0x32998, verified, custom, 0)     \
  X(course_sound,         0x32A98, verified, custom, 0)     \
  X(course1_sound,        0x32AD8, verified, custom, 0)     \
  X(course2_sound,        0x32B6C, verified, custom, 0)     \
  X(commentary_update,    0x32BEC, verified, custom, 0)     \
  X(driving_tally,        0x32CB8, verified, custom, 0)     \
  X(commentary_say,       0x32D40, verified, custom, 0)     \
  X(overtake_voice,       0x32DA8, verified, custom, 0)     \
  X(cue_near_camera,      0x32E34, draft,    custom, 0)

// Field counts as displayed time, the projection of a point onto the
// screen, and the erasing of the load meter (field_time.cpp).
#define SYSTEM_FIELD_TIME_ROUTINES(X)                              \
  X(load_meter_erase,          0x30B58, draft,    standard, 0)     \
  X(scene_project_point,       0x30F30, verified, custom,   0)     \
  X(view_project,              0x30F90, verified, custom,   0)     \
  X(fields_to_time,            0x310F4, verified, custom,   0)     \
  X(fields_to_seconds,         0x31118, verified, custom,   0)     \
  X(fields_to_time_by_seconds, 0x31138, draft,    custom,   0)     \
  X(fields_float_to_time,      0x311BC, verified, custom,   0)

// The comm board's low level (comm.cpp).
#define SYSTEM_COMM_ROUTINES(X)                                          \
  X(comm_detect,         0x0AFCC, verified, custom,   0)                 \
  X(comm_selftest,       0x0B044, verified, custom,   0)                 \
  X(delay_1ms,           0x0B1C0, draft,    standard, 0)                 \
  X(comm_load_program,   0x0B1C8, verified, standard, 0)                 \
  X(comm_ram_clear,      0x0B260, draft,    standard, 0)                 \
  X(comm_work_clear,     0x0B270, verified, standard, 0)                 \
  X(comm_header_read,    0x0B284, verified, standard, 0)                 \
  X(comm_cpu_halt,       0x0B290, verified, standard, 0)                 \
  X(comm_cpu_run,        0x0B298, draft,    standard, 0)                 \
  X(comm_status,         0x0B2AC, verified, standard, 0)                 \
  X(comm_status2,        0x0B2B8, verified, standard, 0)                 \
  X(comm_command,        0x0B2D4, draft,    standard, 0)                 \
  X(comm_command_taken,  0x0B2F8, draft,    standard, 0)                 \
  X(comm_ram_test,       0x0B314, draft,    custom,   0)                 \
  X(words_copy_sum,      0x0B3E8, verified, regs,     0, r6, r3, r4, r5) \
  X(words_fill,          0x0B40C, verified, custom,   0)                 \
  X(delay_ticks,         0x0B420, draft,    standard, 0)

// The link's start, host choice, settings and lineup (link.cpp).
#define SYSTEM_LINK_ROUTINES(X)                                              \
  X(link_before_state,         0x4AD18, verified, standard, 0)               \
  X(link_take_lineup,          0x4B6A0, verified, standard, 0)               \
  X(link_host_fill_packet,     0x4B80C, draft,    standard, 0)               \
  X(link_guest_take_race,      0x4B8E8, draft,    standard, 0)               \
  X(link_leave_group,          0x4BBCC, verified, standard, 0)               \
  X(link_find_countdown,       0x4BC48, verified, standard, 0)               \
  X(link_host_collect_members, 0x4BCF0, verified, standard, 0)               \
  X(link_pick_host,            0x4BDF0, verified, standard, 0)               \
  X(link_count_state_bit,      0x4BED8, draft,    custom,   0)               \
  X(link_sync_settings,        0x4BF80, verified, custom,   0)               \
  X(link_field_delay,          0x4C094, verified, standard, 0)               \
  X(link_check_versions,       0x4C09C, verified, custom,   0)               \
  X(link_version_mismatch,     0x4C0D4, draft,    standard, 0)               \
  X(link_start,                0x4C110, draft,    custom,   0)               \
  X(link_show_checking,        0x4C448, verified, standard, 0)               \
  X(link_print,                0x4C494, verified, regs,     0, r11, r11, r3) \
  X(link_slot,                 0x4C4E8, verified, regs,     0, r2, r2)

// The link's per-field exchange (link_field.cpp).
#define SYSTEM_LINK_FIELD_ROUTINES(X)                            \
  X(link_catch_up,           0x4AA68, verified, standard, 0)     \
  X(link_task,               0x4AD54, verified, task,     0)     \
  X(link_cars_field,         0x4AD9C, verified, standard, 0)     \
  X(link_send,               0x4AE28, verified, standard, 0)     \
  X(link_post_player_car,    0x4AEB0, verified, standard, 0)     \
  X(link_post_car_orders,    0x4AEC4, verified, standard, 0)     \
  X(link_receive,            0x4AF60, verified, standard, 0)     \
  X(link_cars_from_ring,     0x4B0BC, verified, standard, 0)     \
  X(link_car_settle,         0x4B3AC, verified, standard, 0)     \
  X(link_host_gather_orders, 0x4B4A0, verified, standard, 0)     \
  X(link_take_car_orders,    0x4B580, verified, standard, 0)     \
  X(link_note_master_field,  0x4B690, verified, standard, 0)     \
  X(link_field,              0x4B98C, verified, custom,   0)     \
  X(link_carrier_check,      0x4BB20, verified, standard, 0)

// The task scheduler and the frame cycle (tasks.cpp).
#define SYSTEM_TASK_ROUTINES(X)                                \
  X(bkup_startup_verdict, 0x13BAC, verified, standard, 0)      \
  X(bkup_abort,           0x13BC4, draft,    standard, 0)      \
  X(tasks_init,           0x13C1C, verified, regs,     0, r12) \
  X(frame_begin,          0x13C80, verified, custom,   0)      \
  X(tasks_run_all,        0x13CCC, verified, custom,   208990) \
  X(game_state_run,       0x13D24, verified, standard, 0)      \
  X(vblank_install,       0x18114, verified, standard, 0)      \
  X(vblank_routine,       0x18144, verified, state,    0)      \
  X(game_can_start,       0x181AC, verified, standard, 0)      \
  X(frame_dividers_tick,  0x1820C, verified, standard, 0)      \
  X(frame_end_wait,       0x30704, verified, custom,   0)

// Joins the module lists into one, so a single X is applied to each row of every list above; a new
// module's list must be added here too, or its rows are missing from whatever is built from this
// table. Rows differ in length, so X has to be variadic: crc16 passes five arguments and then r3,
// r4, r5, while rtc_init passes five and stops. No separator stands between rows, so X must supply
// its own. Addresses rise within a list but not across the joined table: psdes_round at 0x05ECC is
// followed by tileset_draw at 0x03BB8, so a search by address must sort first.
#define SYSTEM_ROUTINES(X)    \
  SYSTEM_BOARD_ROUTINES(X)    \
  SYSTEM_SERVICE_ROUTINES(X)  \
  SYSTEM_IO_ROUTINES(X)       \
  SYSTEM_SETTINGS_ROUTINES(X) \
  SYSTEM_RTC_ROUTINES(X)      \
  SYSTEM_SOUND_QUEUE_ROUTINES(X) \
  SYSTEM_BACKUP_ROUTINES(X)   \
  SYSTEM_COIN_ROUTINES(X)     \
  SYSTEM_TILEGEN_ROUTINES(X)  \
  SYSTEM_CONSOLE_ROUTINES(X)  \
  SYSTEM_PRINT_ROUTINES(X)    \
  SYSTEM_MATRIX_ROUTINES(X)   \
  SYSTEM_TRIG_ROUTINES(X)     \
  SYSTEM_SCREEN_ROUTINES(X)   \
  SYSTEM_SOUND_CUE_ROUTINES(X) \
  SYSTEM_TEXTURE_ROUTINES(X)  \
  SYSTEM_DRIVE_ROUTINES(X)    \
  SYSTEM_RACE_SOUND_ROUTINES(X) \
  SYSTEM_FIELD_TIME_ROUTINES(X) \
  SYSTEM_COMM_ROUTINES(X)     \
  SYSTEM_LINK_ROUTINES(X)     \
  SYSTEM_LINK_FIELD_ROUTINES(X) \
  SYSTEM_TASK_ROUTINES(X)

// Expands the whole table at file scope to give the k_fn_ names, so a row added to a joined list
// gets its name with no second edit: the crc16 row, for example, yields k_fn_crc16 for 0x033DC.
// Routine names must therefore be unique across all the lists, not just within one, since a repeat
// would declare the same k_fn_ name twice. The prefix also keeps rows such as cos, sin and sqrtf
// apart from the C library functions of those names. No semicolon follows, as the macro has to end
// its own declarations.
SYSTEM_ROUTINES(KT_ROUTINE_NAMES)
