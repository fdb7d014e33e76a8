// The 68000 program's routine table and the join of its handler tables.
// The tables are constant arrays in the modules of the program's routine
// families; each holds itself at compile time to one row a pc, every pc
// even and in the window (driver_rows.h). What no single table can see, a
// pc that two tables both name, is caught here when the table is filled.
#include "sound/driver/cpu/driver_hand.h"

#include <algorithm>
#include <array>

#include "runtime/core/log.h"
#include "sound/driver/program/dsp_image.h"
#include "sound/driver/program/irq.h"
#include "sound/driver/program/layers.h"
#include "sound/driver/program/system.h"
#include "sound/driver/program/note_on.h"
#include "sound/driver/program/parts.h"
#include "sound/driver/program/queue.h"
#include "sound/driver/program/reset.h"
#include "sound/driver/program/seq.h"
#include "sound/driver/program/timer.h"
#include "sound/driver/program/voices.h"

snd_routine g_hand[k_hand_slots];

namespace {

// The program's handler tables, in the order they are joined.
constexpr std::array<const snd_hand_entry*, 13> k_program_tables{
    snd_hand_boot,  snd_hand_irq,   snd_hand_decode, snd_hand_timer, snd_hand_seq,  snd_hand_an,
    snd_hand_init,  snd_hand_glue,  snd_hand_queue,  snd_hand_voice, snd_hand_note, snd_hand_ctrl,
    snd_hand_layers,
};

// More rows than slots would name some pc twice, so this holds any list the
// table can take, and its null row.
constexpr size_t k_list_rows = k_hand_slots + 1;

}  // namespace

int snd_hand_join(std::span<const snd_hand_entry* const> tables, std::span<snd_hand_entry> out) {
  if (out.empty()) return -1;
  size_t joined = 0;
  for (const snd_hand_entry* table : tables) {
    for (const snd_hand_entry* row = table; row->routine; row++) {
      if (joined + 1 == out.size()) {
        out[joined] = {0, nullptr};
        kt_log_write("[snd2] the handler tables hold more than %zu rows: the rest are left out\n",
                     out.size() - 1);
        return -1;
      }
      out[joined++] = *row;
    }
  }
  out[joined] = {0, nullptr};
  return int(joined);
}

const snd_hand_entry* snd_hand_list() {
  static std::array<snd_hand_entry, k_list_rows> list;
  static const int rows = snd_hand_join(k_program_tables, list);
  (void)rows;
  return list.data();
}

int snd_hand_fill(const snd_hand_entry* list) {
  std::fill(std::begin(g_hand), std::end(g_hand), nullptr);
  int refused = 0;
  for (const snd_hand_entry* row = list; row->routine; row++) {
    const char* why = nullptr;
    if (row->pc < k_hand_base || row->pc >= k_hand_end) {
      why = "outside the routine window 600000-603FFF";
    } else if (row->pc & 1) {
      why = "an odd pc";
    } else if (g_hand[(row->pc - k_hand_base) / 2]) {
      why = "a second row for the pc (the first stays)";
    }
    if (why) {
      kt_log_write("[snd2] hand %06X: %s, not entered\n", row->pc, why);
      refused++;
      continue;
    }
    g_hand[(row->pc - k_hand_base) / 2] = row->routine;
  }
  return refused;
}
