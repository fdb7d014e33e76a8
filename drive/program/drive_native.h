// The drive board's back end: the runner of its Z80 program. It resets the
// board, latches the game's command bytes, answers the status, runs the
// program for exactly one field's share of 8 MHz time, taking the NMI every
// 16,000 T-states once the program has armed its timer, and hands out the
// field's output record.
#pragma once
#include <cstdint>

#include "drive/board/drive_board.h"
#include "drive/program/dl_rows.h"

// Name "native"; its operations n_reset, n_write, n_status, n_field, n_out
// and the machine's state-file blocks.
extern const drive_board_ops drive_native;

// Z80 T-states a second, and the fields a second they are shared over.
constexpr double k_dl_clock = 8000000.0;
constexpr double k_dl_fields_per_second = 57.524;
// The NMI timer's period once running, whatever its constants.
constexpr double k_dl_nmi_period = 16000.0;
// The NMI's entry.
constexpr uint16_t k_dl_nmi_pc = 0x0066;

// The most T-states a field target is: 2^62, far past any run (about
// 18,000 years) and short of the int64_t's end, so that no field count, a
// state's or any other, converts out of range.
constexpr double k_dl_target_most = 4611686018427387904.0;

// The cumulative T-state count at which field n (from 1) ends, saturating
// at k_dl_target_most. Once a field, off the routines' path.
inline int64_t dl_field_target(uint64_t n) {
  const double target = double(n) * k_dl_clock / k_dl_fields_per_second;
  return target < k_dl_target_most ? int64_t(target) : int64_t(k_dl_target_most);
}

// Runs the program until cy reaches target, taking the NMIs due on the way:
// the loop of one field, without the field's set-up and close.
void dl_run_to(int64_t target);

// Tests only: the tables the runner dispatches through from now on (null:
// the program's own, dl_program_table). The table outlives its use.
void dl_table_use(const dl_table* table);
// The tables the runner dispatches through now.
const dl_table& dl_table_in_use();

// The NMI taken when the timer runs and its due time has come, as the
// runner does before each dispatch: true when it was taken.
bool dl_nmi_take_due();

// Tests only: a watch on every port write (after the write) and the byte
// that port 0x2C's switches read (0x00 on the board). Null: none.
struct dl_port_hooks {
  void (*write)(uint8_t port, uint8_t byte);
  uint8_t switches;
};
void dl_port_hooks_use(const dl_port_hooks* hooks);
