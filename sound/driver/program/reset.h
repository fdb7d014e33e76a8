// The driver program's reset and initialisation, from its reset entry to
// the foreground loop, the warm restart, and the glue code between them
// and around the interrupt returns.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"

#define SND_HAND_BOOT_ROWS(X)                              \
  X(h_copy_vectors, 0x6003C0, verified, standard, 0)       \
  X(h_fill_slot_ptrs, 0x6004CE, verified, standard, 0)     \
  X(h_init_voice_tables, 0x60047C, verified, standard, 0)  \
  X(h_init_stream_ids, 0x6004E0, verified, standard, 0)    \
  X(h_clear_stream_state, 0x6003A6, verified, standard, 0)

#define SND_HAND_INIT_ROWS(X)                              \
  X(h_reset, 0x600120, verified, standard, 0)              \
  X(h_reset_tail, 0x60021C, verified, standard, 0)         \
  X(h_init_one_chip, 0x600292, verified, standard, 0)      \
  X(h_init_slots_common, 0x60026C, verified, standard, 0)  \
  X(h_dsp_clear, 0x60284A, verified, standard, 0)          \
  X(h_init_tracks, 0x6003D4, verified, standard, 0)        \
  X(h_copy_sine, 0x600514, verified, standard, 0)          \
  X(h_copy_tone, 0x600546, verified, standard, 0)          \
  X(h_copy_program, 0x600582, verified, standard, 0)

// The timer-B tail's three routines live with the timer-B handler.
#define SND_HAND_GLUE_ROWS(X)                              \
  X(g_reset_tracks, 0x600218, verified, standard, 0)       \
  X(g_reset_end, 0x600248, verified, standard, 0)          \
  X(g_rte, 0x600664, verified, standard, 0)                \
  X(g_restart, 0x600666, verified, standard, 0)            \
  X(g_timer_b_tail, 0x60073C, verified, standard, 0)       \
  X(g_dsp_clear, 0x602844, verified, standard, 0)          \
  X(g_tb_74c, 0x60074C, verified, standard, 0)             \
  X(g_tb_75e, 0x60075E, verified, standard, 0)

SND_HAND_BOOT_ROWS(SND_ROUTINE_NAMES)
SND_HAND_INIT_ROWS(SND_ROUTINE_NAMES)
SND_HAND_GLUE_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_boot[];
extern const snd_hand_entry snd_hand_init[];
extern const snd_hand_entry snd_hand_glue[];
