// Device table: every board device as one row. The device map decodes
// device accesses through it, and power-on, save states and the device
// report reach the devices by walking it.
//
// A row is a device's register window, or a device the guest reaches only
// through another device's registers (size 0, never decoded). A device that
// answers at two windows has a row for each, with its life and state on the
// first. The board's memories are decoded by the device map itself; only
// the device path comes here.
//
// Windows must not overlap; the device map finds them by address, so their
// order in the table does not matter to it. The order does matter to save
// states: within one place of a state file the devices' blocks stand in
// table order. A new device is its own file, which defines its record, and
// one row below.
//
// The table's slots are fixed; what stands in them is not, for the boards
// the devices do not own (the 3D board, the sound board's UART, the comm
// board). Such a slot holds its null row, defined here, until the board's
// own row is fitted into it: the null row has the slot's name, window and
// flags and answers as an absent board, reading 0 (the UART: the status of
// no board) and dropping writes, with no state blocks, no power-on and no
// time of its own. Boards are fitted before power-on: the device map builds
// its routes from the table at power-on (bus_init), and the interrupt
// controller finds the rows that keep time there, so an access never pays
// for the fitting.
#pragma once
#include <cstdint>

#include "runtime/core/state_stream.h"

// The device has 32-bit registers: the device map hands it the aligned word
// (size 4) and picks out the bytes of a smaller read, and merges a byte or
// half-word write into the word as read without consuming anything. Without
// the flag every access reaches the device at its own address and size.
constexpr uint32_t k_dev_registers = 1;
// Writes reach the device free of guest time and outside the spin watch.
constexpr uint32_t k_dev_free_writes = 2;

// real_read of the guest's read of a whole word whose timing tick found
// nothing due and so changed nothing but the time it noted: a register that
// lets time pass before it answers need not tick again.
constexpr int k_read_after_quiet_tick = 2;

// One register word's read (real_read as for a device's read) and write, for
// a device that gives each word of its window a function of its own.
using kt_word_read_fn = uint32_t (*)(uint32_t address, int real_read);
using kt_word_write_fn = void (*)(uint32_t address, uint32_t word);

// A record names only what its device has; the rest stays null or 0.
// Records are defined constinit, so the device map can read them while the
// program starts.
struct kt_device {
  const char* name = nullptr;
  uint32_t base = 0;
  uint32_t size = 0;  // 0: no window of its own
  uint32_t flags = 0;
  // One access of 1, 2 or 4 bytes inside one aligned word of the window.
  // real_read is 1 (or k_read_after_quiet_tick) for the guest's read and 0
  // for the read that merges a write, which must consume no status.
  uint32_t (*read)(uint32_t address, int size, int real_read) = nullptr;
  void (*write)(uint32_t address, uint32_t value, int size) = nullptr;
  // Optional, with read and write, for a window of few register words: the
  // function of each word in word order (size / 4 of them), which the device
  // map calls for a whole aligned word, so the word's read or write is one
  // lookup and one call. read and write must answer as these do.
  const kt_word_read_fn* word_reads = nullptr;
  const kt_word_write_fn* word_writes = nullptr;
  // Optional, with read, for a window of too many words for a table: the
  // read of any whole aligned word of the window, which the device map may
  // call in read's place for one. It must answer as read does.
  kt_word_read_fn word_read = nullptr;
  // Saves, loads or checks the blocks the device keeps at one place of a
  // state file; nothing at the places where it keeps none.
  void (*state)(kt_state_stream* s, kt_state_part part) = nullptr;
  // Power-on.
  void (*reset)() = nullptr;
  // Diagnostic lines on standard error.
  void (*report)() = nullptr;
  // A board that keeps time: the guest time from which its tick may have
  // work (UINT64_MAX: none), before which the interrupt controller may leave
  // the tick out, and the tick, which the controller's whole tick gives it
  // first with the guest time.
  uint64_t (*due)() = nullptr;
  void (*tick)(uint64_t guest_us) = nullptr;
  // Once a field, when the field's vertical blank is raised.
  void (*vblank)() = nullptr;
  // The board's digests of what it made so far, for the field's diagnostic
  // line (the sound board: its events, its audio, both).
  void (*hash)(uint64_t* first, uint64_t* second, uint64_t* combined) = nullptr;
};

// The rows, in order: the slot's name and whose row it holds, the devices'
// own (`own`) or a board's fitted in (`board`). Each names the record
// k_dev_<row> that its file defines, for a board's slot its null row; a
// device with state blocks goes where the state format puts them.
#define KT_DEVICE_TABLE(X)                                                    \
  X(comm, board)        /* the comm board's window */                         \
  X(scsi, own)                                                                \
  X(scsi_mirror, own)   /* the SCSI controller's second window */             \
  X(map, own)           /* the device map's memories, counters and FIFO */    \
  X(sysctl, own)                                                              \
  X(ioboard, own)                                                             \
  X(eeprom, own)        /* behind the I/O board's control and switches */     \
  X(uart, board)        /* the sound board's UART */                          \
  X(pci_address, own)                                                         \
  X(pci_data, own)                                                            \
  X(light_gun, own)     /* behind the I/O board's light-gun registers */      \
  X(tilegen, own)                                                             \
  X(r3d_status, board)  /* the 3D board's windows */                          \
  X(r3d_trigger, board)                                                       \
  X(vrom_port, board)                                                         \
  X(tex_port, board)                                                          \
  X(texfifo, own)                                                             \
  X(irq, own)           /* behind system control */                           \
  X(jtag, own)          /* behind system control */

#define KT_DEVICE_DECLARE(row, holder) extern const kt_device k_dev_##row;
KT_DEVICE_TABLE(KT_DEVICE_DECLARE)
#undef KT_DEVICE_DECLARE

// The slots by name: kt_slot_<row>, in table order.
#define KT_DEVICE_SLOT(row, holder) kt_slot_##row,
enum kt_device_slot : int { KT_DEVICE_TABLE(KT_DEVICE_SLOT) };
#undef KT_DEVICE_SLOT

#define KT_DEVICE_COUNT(row, holder) +1
constexpr int k_device_count = 0 KT_DEVICE_TABLE(KT_DEVICE_COUNT);
#undef KT_DEVICE_COUNT

// What each slot holds. Only kt_device_fit and kt_devices_fit_null change
// it.
extern const kt_device* kt_device_table[k_device_count];

// ---- fitting ------------------------------------------------------------------

// True for a slot that holds a board's row, or its null row.
bool kt_device_slot_fittable(kt_device_slot slot);
// Fits a board's row into its slot: 0, or -1 with a log line when the slot
// is not a board's, the row is null, its window is not the slot's, or the
// board is up (from bus_init to bus_shutdown) and the slot holds another
// row; refitting the row a slot holds is accepted at any time, so that a
// fixture may fit the same rows before each power-on.
int kt_device_fit(kt_device_slot slot, const kt_device* row);
// Every board's slot back to its null row: 0, or -1 with a log line while
// the board is up and a slot holds a fitted row. For tests of an absent
// board.
int kt_devices_fit_null();

// The read of a window that answers 0 wherever it is read.
uint32_t kt_device_read_zero(uint32_t address, int size, int real_read);

// Every row's power-on, in table order.
void kt_devices_reset();
// Every row's report, in table order.
void kt_devices_report();

// The bytes of a register word that an access of size bytes at address
// reads: bits 24-31 are the byte at the lowest address.
inline uint32_t kt_word_bytes(uint32_t word, uint32_t address, int size) {
  uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  return (word >> (8 * (4 - size - int(address & 3)))) & mask;
}

// The device blocks of one place of a state file, in table order.
void kt_state_devices(kt_state_stream* s, kt_state_part part);
