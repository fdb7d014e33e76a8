// The driver program's work memory and the fixed fields of its program ROM:
// every location the routines read or write by address, named once. Areas
// "per chip" stand once in each sound RAM at the same offset from the
// chip's base (k_bus_ram1_base or k_bus_ram2_base); the routines add the
// base they serve (the long at k_chip_base) to the offset named here.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/bus.h"

// ---- chips and bases ----

// The chip bases are the RAMs' own (k_bus_ram1_base for SSP 1, and
// k_bus_ram2_base for SSP 2); their register windows lie k_window_offset
// above them.
constexpr uint32_t k_window_1 = 0x100000;  // SSP 1's register window
constexpr uint32_t k_window_2 = 0x300000;  // SSP 2's register window
constexpr uint32_t k_window_offset = 0x100000;

// ---- sound RAM 1 (and per chip where marked) ----

constexpr uint32_t k_ram_vectors = 0x000000;      // 64 longs copied from the ROM
constexpr uint32_t k_vector_longs = 64;
constexpr uint32_t k_ram_tone_saves = 0x000200;   // per chip
constexpr uint32_t k_ram_players = 0x000300;      // 8 x 16 bytes
constexpr uint32_t k_ram_tracks = 0x000380;       // 8 track records
constexpr uint32_t k_ram_voices = 0x000400;       // per chip: 32 voice records
constexpr uint32_t k_ram_queue = 0x000800;        // 256 command entries
constexpr uint32_t k_ram_level_adjust = 0x000C04; // kept across a warm restart
constexpr uint32_t k_ram_marker = 0x000C08;       // the warm-restart marker, 2 longs
constexpr uint32_t k_chip_base = 0x000C10;        // u32: the chip base being served
constexpr uint32_t k_chip_base_saved = 0x000C14;  // u32: it, while timer B runs
constexpr uint32_t k_ram_tone_set = 0x000C18;     // per chip; 0x7F none
constexpr uint32_t k_ram_master_scale = 0x000C19;
constexpr uint32_t k_ram_master_base = 0x000C1A;
constexpr uint32_t k_ram_ok_word = 0x000C2A;      // 0x4F4B at the reset's end
constexpr uint32_t k_ram_busy = 0x000C30;
constexpr uint32_t k_ram_midi_thru = 0x000C3F;
constexpr uint32_t k_ram_parts = 0x000C40;        // 20 x 32-byte part records
constexpr uint32_t k_ram_parts_end = 0x000EC0;
constexpr uint32_t k_ram_running_status = 0x000EC0;
constexpr uint32_t k_ram_first_data = 0x000EC1;
constexpr uint32_t k_ram_data_per_message = 0x000EC2;
constexpr uint32_t k_ram_data_expected = 0x000EC3;
constexpr uint32_t k_ram_queue_write = 0x000EC4;  // u16, used AND k_queue_mask
constexpr uint32_t k_ram_queue_read = 0x000EC6;   // u16, used AND k_queue_mask
constexpr uint32_t k_ram_queue_count = 0x000ECC;
constexpr uint32_t k_ram_note_level = 0x000ECD;   // the note's velocity through its part's curve
constexpr uint32_t k_ram_note_byte = 0x000ECE;    // a layered note's key-table byte
constexpr uint32_t k_ram_set_cur = 0x000ECF;      // the layer-set record's offset being served
constexpr uint32_t k_ram_tone_ptr = 0x000ED0;     // u32: the record the last tone lookup chose
constexpr uint32_t k_ram_bend_applied = 0x000ED4; // u16: the bend word being applied
constexpr uint32_t k_ram_budget_off = 0x000ED6;   // byte 0 of that record; 0: the voice budget applies
constexpr uint32_t k_ram_pause = 0x000ED7;      // 0 running; 0x80 paused with the music, 0x10 without
constexpr uint32_t k_ram_no_wait = 0x000EDC;    // nonzero: the sequencer runs every tick's event at once
constexpr uint32_t k_ram_pan_fold = 0x000EDD;     // mono: the last voice's pan attenuation
constexpr uint32_t k_ram_stream_mask = 0x000ED8;  // per chip, u32
constexpr uint32_t k_note_key = 0x000EDE;         // u16: key byte << 8 | note of the note-on handled
constexpr uint32_t k_ram_tone_record = 0x000EF4;  // u32: the note's tone record
constexpr uint32_t k_note_velocity = 0x000EF8;    // u8: its velocity; 0 releases instead
constexpr uint32_t k_ram_voice_counts = 0x000EE0; // per chip, 4 bytes
constexpr uint32_t k_ram_free_search = 0x000EE4;  // per chip, u32
constexpr uint32_t k_ram_master_volume = 0x000EE9;
constexpr uint32_t k_ram_dsp_loaded = 0x000EF1;   // per chip; 0xFF none
constexpr uint32_t k_ram_dsp_variant = 0x000EF0;  // per chip: the preset variant applied
constexpr uint32_t k_ram_tone_count = 0x000EEA;   // per chip: records the tone set repointed
constexpr uint32_t k_ram_fade_out = 0x000EEB;     // a fade-out's interval; 0 none
constexpr uint32_t k_ram_fade_ticks = 0x000EEC;   // ticks to the next fade step
constexpr uint32_t k_ram_fade_level = 0x000EED;
constexpr uint32_t k_ram_fade_saved = 0x000EEE;   // fade-out: the master; fade-in: the target
constexpr uint32_t k_ram_fade_paused = 0x000EEF;  // the fade-out's interval, kept during a pause
constexpr uint32_t k_ram_fade_in = 0x000EF2;      // a fade-in's interval; 0 none
constexpr uint32_t k_ram_fade_in_step = 0x000EF3;
constexpr uint32_t k_ram_bank_pattern = 0x000EF9;
constexpr uint32_t k_ram_queue_peak = 0x000EFA;
constexpr uint32_t k_ram_mono = 0x000EFB;         // non-zero: mono output (the pan mode)
constexpr uint32_t k_ram_track_byte = 0x000EFC;   // cleared with the track records
constexpr uint32_t k_ram_reload_word = 0x000EFE;  // u16: 0x8000 after a stop that reloads the DSPs
constexpr uint32_t k_ram_bends = 0x000F80;        // u16 a channel: its current bend word
constexpr uint32_t k_ram_ramps = 0x000F00;        // per chip, 4 bytes a slot
constexpr uint32_t k_ram_streams = 0x001000;      // per chip, 32 stream records
constexpr uint32_t k_ram_stack_top = 0x002000;    // a warm restart's a7
constexpr uint32_t k_ram_sine = 0x002000;         // per chip, 4,096 bytes
constexpr uint32_t k_ram_tones = 0x003000;        // per chip
constexpr uint32_t k_ram_dsp_ring = 0x070000;     // per chip, 64 KB of 0x6000
constexpr uint32_t k_ram_cleared_bytes = 0x070000;  // what the reset clears per chip

constexpr uint32_t k_queue_mask = 0x3FF;
constexpr uint32_t k_marker_0 = 0x4572726F;
constexpr uint32_t k_marker_1 = 0x72536574;
constexpr uint32_t k_ok_word = 0x4F4B;
constexpr uint32_t k_dsp_ring_fill = 0x60006000;

// The voice counters at k_ram_voice_counts + n.
constexpr uint32_t k_count_ordinary = 0;
constexpr uint32_t k_count_limited = 1;
constexpr uint32_t k_count_stream_ordinary = 2;
constexpr uint32_t k_count_stream_limited = 3;

// The command queue: a ring of 256 four-byte entries (status, data 1,
// data 2, key byte) with free-running byte offsets used AND k_queue_mask.
struct midi_queue {
  static constexpr uint32_t ring = k_ram_queue;
  static constexpr uint32_t wr = k_ram_queue_write;
  static constexpr uint32_t rd = k_ram_queue_read;
  static constexpr uint32_t count = k_ram_queue_count;
  static constexpr uint32_t peak = k_ram_queue_peak;  // the highest count the dispatch saw
  static constexpr uint32_t entry_bytes = 4;
};

// The part table at k_ram_parts: 20 records of 32 bytes, one layer of sound
// listening on one MIDI channel each; pflags 0 marks a free record.
struct part_record {
  static constexpr uint32_t pflags = 0;      // 0x01 kept, 0x02 per-note tone, 0x10 modulated,
                                             // 0x20 on SSP 2, 0x40 sustain
  static constexpr uint32_t pchannel = 1;
  static constexpr uint32_t pprogram = 2;
  static constexpr uint32_t plevel = 3;       // the part's volume; pvolume follows it and the master
  static constexpr uint32_t ptranspose = 4;
  static constexpr uint32_t pfine = 5;
  static constexpr uint32_t ppan = 6;        // level bits 7-5, pan bits 4-0
  static constexpr uint32_t pbend_range = 7; // sixteenths of a semitone; 0 ignores bends
  static constexpr uint32_t plfo = 8;        // u16, in slot word 0x12's layout
  static constexpr uint32_t pvolume = 10;
  static constexpr uint32_t pvelcurve = 11;
  static constexpr uint32_t psend = 12;
  static constexpr uint32_t pnote_word = 30; // u16, from the note-on body
};
constexpr uint32_t k_part_kept = 0x01;
constexpr uint32_t k_part_per_note = 0x02;
constexpr uint32_t k_part_modulated = 0x10;
constexpr uint32_t k_part_chip2 = 0x20;
constexpr uint32_t k_part_sustain = 0x40;

// ---- records ----

constexpr uint32_t k_record_bytes = 32;  // voice, stream and part records
constexpr uint32_t k_voices = 32;        // voice and stream records per chip
constexpr uint32_t k_tracks = 8;
constexpr uint32_t k_track_bytes = 16;
constexpr uint32_t k_parts_max = 20;

// Voice record fields.
constexpr uint32_t k_voice_slot = 0;       // u32: the slot's register block
constexpr uint32_t k_voice_slot_low = 2;   // u16: 32 x slot
constexpr uint32_t k_voice_flags = 4;      // bit 0 countdown, 2 streaming, 7 ramp
constexpr uint32_t k_voice_part = 5;       // the owning part's index; 0xFF after a kill
constexpr uint32_t k_voice_channel = 6;
constexpr uint32_t k_voice_pitch = 7;      // octave bits 7-4, semitone bits 3-0
constexpr uint32_t k_voice_stream = 8;     // stream number
constexpr uint32_t k_voice_clear_9 = 9;
constexpr uint32_t k_voice_group = 9;      // a key-split voice's exclusive group
constexpr uint32_t k_voice_level = 10;     // the note's level
constexpr uint32_t k_voice_rank = 11;      // the age within its class; bit 7: limited voice
constexpr uint32_t k_voice_fine = 12;      // i8: the tone's fine tune, sixteenths
constexpr uint32_t k_voice_clear_13 = 13;
constexpr uint32_t k_voice_priority = 13;  // a key-split voice's; the larger gives way first
constexpr uint32_t k_voice_clear_14 = 14;  // u32
constexpr uint32_t k_voice_release = 14;   // u16: the release length in timer-B ticks
constexpr uint32_t k_voice_countdown = 16; // u16, timer-B ticks
constexpr uint32_t k_voice_key = 18;       // u16: the note's key word, matched by the note off
constexpr uint32_t k_voice_part_fine = 20; // i8: the part's fine tune, sixteenths
constexpr uint32_t k_flag_countdown = 0x01;
constexpr uint32_t k_flag_held = 0x02;     // the note off waits for the hold pedal
constexpr uint32_t k_flag_streaming = 0x04;
constexpr uint32_t k_flag_limited = 0x08;
constexpr uint32_t k_flag_setup = 0x10;    // a key-split voice; looped samples clear it
constexpr uint32_t k_flag_released = 0x20;
constexpr uint32_t k_flag_keyed = 0x40;
constexpr uint32_t k_flag_ramp = 0x80;
constexpr uint32_t k_rank_limited = 0x80;
// A voice's stream word lies this far above its record.
constexpr uint32_t k_voice_to_stream = 0xC00;

// Stream record fields.
constexpr uint32_t k_stream_flags = 0;
constexpr uint32_t k_stream_phase = 1;
constexpr uint32_t k_stream_monitor = 3;   // ((i + 1) AND 31) x 8
constexpr uint32_t k_stream_source = 4;
constexpr uint32_t k_stream_write = 8;
constexpr uint32_t k_stream_remaining = 12;
constexpr uint32_t k_stream_ring = 16;
constexpr uint32_t k_stream_loop_start = 20;
constexpr uint32_t k_stream_loop_count = 24;

// The sequence players at k_ram_players: the music player, then seven
// effect players.
constexpr uint32_t k_player_bytes = 16;
constexpr uint32_t k_effect_players = 7;
constexpr uint32_t k_player_flags = 0;  // bit 7 playing, bit 3 music, bits 5-6 routing
constexpr uint32_t k_player_ticks = 2;  // u16: ticks to the next event
constexpr uint32_t k_player_long = 4;   // u32: effect: its data; music: the entry's long
constexpr uint32_t k_player_data = 8;   // u32: music: its data
constexpr uint32_t k_player_id = 15;
constexpr uint32_t k_player_playing = 0x80;
constexpr uint32_t k_player_music = 0x08;
constexpr uint32_t k_player_routing = 0x60;

// Track record fields.
constexpr uint32_t k_track_used = 0;
constexpr uint32_t k_track_preset = 1;
constexpr uint32_t k_track_preset_b2 = 3;
constexpr uint32_t k_track_preset_b3 = 4;
constexpr uint32_t k_track_ff = 5;

// A slot's ramp state, 4 bytes at k_ram_ramps + 4 x slot.
constexpr uint32_t k_ramp_ticks = 0;
constexpr uint32_t k_ramp_step = 1;
constexpr uint32_t k_ramp_next_ticks = 2;
constexpr uint32_t k_ramp_next_step = 3;

// ---- chip registers (offsets in a window) ----

constexpr uint32_t k_reg_master = 0x400;     // word: the byte 0x401 is master volume
constexpr uint32_t k_reg_ring = 0x402;       // RBL/RBP
constexpr uint32_t k_reg_midi_in = 0x405;    // MIBUF, the low byte of 0x404
constexpr uint32_t k_reg_irq_words = 0x418;  // ten words 0x418-0x42A
constexpr uint32_t k_reg_timer_a = 0x418;
constexpr uint32_t k_reg_timer_b = 0x41A;
constexpr uint32_t k_reg_irq_reset = 0x422;  // SCIRE
constexpr uint32_t k_reg_ramped = 0x600;     // 0x600 + 2 x slot, plain storage
constexpr uint32_t k_reg_dsp_first = 0x700;  // coefficients up to the program's end
constexpr uint32_t k_reg_dsp_end = 0xC00;
constexpr uint32_t k_timer_b_word = 0x03C6;  // 456 samples
constexpr uint32_t k_scire_timer_b = 0x0080;
constexpr uint32_t k_scire_timer_a = 0x0040;

// ---- the program ROM's header ----

constexpr uint32_t k_rom_tone_table = 0x608000;    // u32; bit 7 of its first byte: none
constexpr uint32_t k_rom_setup_table = 0x608014;   // u32
constexpr uint32_t k_rom_dsp_programs = 0x608018;  // u32; negative none
constexpr uint32_t k_rom_sequences = 0x60801C;     // u32
constexpr uint32_t k_rom_tone_sets = 0x608020;     // u32
constexpr uint32_t k_rom_track_presets = 0x608024; // u32: 8 preset numbers
constexpr uint32_t k_rom_velocity = 0x608028;      // u32
constexpr uint32_t k_rom_tone_set_area = 0x608034; // u32
constexpr uint32_t k_rom_program_table = 0x608038; // u32, in sound RAM
constexpr uint32_t k_rom_preset_table = 0x60803C;  // u32; negative none
constexpr uint32_t k_rom_bank_bits = 0x608068;     // u8
constexpr uint32_t k_rom_cc77_bound = 0x608069;    // u8
constexpr uint32_t k_rom_timer_a = 0x60806A;       // u16: timer A's word
constexpr uint32_t k_rom_copy_source = 0x60806C;   // u32
constexpr uint32_t k_rom_copy_length = 0x608070;   // u32: length - 1, low word used
constexpr uint32_t k_rom_pause_cmd = 0x608074;     // u16
constexpr uint32_t k_rom_resume_cmd = 0x608076;    // u16
constexpr uint32_t k_rom_copy_dest = 0x608078;     // u32
constexpr uint32_t k_rom_hold_released = 0x60807B; // u8
constexpr uint32_t k_rom_lc = 0x60807C;            // u8: most limited voices
constexpr uint32_t k_rom_ld = 0x60807D;            // u8: stream buffers, a chip's voice budget (signed)
constexpr uint32_t k_rom_le = 0x60807E;            // u8: most streamed limited voices
constexpr uint32_t k_rom_tones = 0x608080;         // 12-byte tone records

// ---- constant tables of the program ROM ----

constexpr uint32_t k_rom_vectors = k_bus_program_base;
constexpr uint32_t k_rom_irq_words = 0x6002C4;    // ten words
constexpr uint32_t k_rom_irq_word_count = 10;
constexpr uint32_t k_rom_frequent_words = 0x600386;
constexpr uint32_t k_rom_release_times = 0x600F7A;
constexpr uint32_t k_rom_keys = 0x60370E;
constexpr uint32_t k_rom_rates = 0x6037CE;
constexpr uint32_t k_rom_fns = 0x60394E;          // 192 words: FNS a sixteenth of a semitone
constexpr uint32_t k_rom_coef_levels = 0x603ACE;
constexpr uint32_t k_rom_sine = 0x603BCE;         // 4,096 bytes
constexpr uint32_t k_sine_bytes = 4096;

// ---- program addresses the routines reach by pc ----

constexpr uint32_t k_pc_fg_entry = 0x601BF0;   // where the reset enters it
constexpr uint32_t k_pc_ramp_end = 0x6007DC;   // the ramp pass's rts
// addq.l #4,a7 then rts: a routine that ends its caller too returns here.
constexpr uint32_t k_pc_abandon = 0x601042;
