// The music board as the sound board sees it: one record of the calls the
// board, the mixer, the custom soundtrack and the save-state sections make
// of it, and the layouts of its Z80 program that state files hold.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

struct kt_state_stream;

struct dmb_ops {
  const char* name;
  // Attaches the board to its Z80 program and MPEG ROM; a board it cannot
  // attach stays absent.
  void (*init)(const uint8_t* program, uint64_t program_size, const uint8_t* mpeg,
               uint64_t mpeg_size);
  // Back to power-on: an empty ring, the player stopped, the program
  // restarted.
  void (*reset)();
  // 1 when the board is attached, else 0.
  int (*present)();
  // The volume, 0 (silence) to 127 (full), and the channel mode, 0 to 3,
  // which the custom soundtrack follows.
  int (*volume)();
  int (*pan)();
  // One command byte from the sound board's line into the board's ring.
  void (*midi)(uint8_t byte);
  // Runs one output sample and adds the board's stereo output to the two
  // accumulators (never clearing them).
  void (*sample)(int32_t* left, int32_t* right);
  // The board's save-state section, and its replay section in "RPL1".
  void (*state)(kt_state_stream* s);
  void (*replay_state)(kt_state_stream* s);
};

// The row of no music board: never present, its volume and mode 0, and
// its other calls do nothing, the save-state sections included.
const dmb_ops* dmb_null();

// ---- the Z80 program's layouts in state files ---------------------------------------------
// Multi-byte fields are little-endian, as the host's own.
static_assert(std::endian::native == std::endian::little, "the layouts are the host's bytes");

// The Z80 register block, the first 48 bytes of the board's saved record.
struct dmb_z80_regs {
  uint8_t b, c, d, e, h, l;
  uint8_t zero_6;
  uint8_t a;
  uint8_t zero_8[10];
  uint16_t pc;  // 0x012A once booted, else 0x0000
  uint16_t sp;  // 0xFFFE once booted, else 0xFFFF
  uint16_t zero_22;
  uint16_t iy;
  uint16_t zero_26;
  uint8_t iff1, iff2;  // 1 once booted, else 0
  uint8_t interrupt_mode;  // 1
  uint8_t zero_31[17];
};
static_assert(sizeof(dmb_z80_regs) == 48);
static_assert(offsetof(dmb_z80_regs, a) == 7);
static_assert(offsetof(dmb_z80_regs, pc) == 18);
static_assert(offsetof(dmb_z80_regs, sp) == 20);
static_assert(offsetof(dmb_z80_regs, iy) == 24);
static_assert(offsetof(dmb_z80_regs, iff1) == 28);
static_assert(offsetof(dmb_z80_regs, interrupt_mode) == 30);

// The checkpoint from which a replay reruns the program, packed.
struct __attribute__((packed)) dmb_checkpoint {
  uint8_t a, b, c, d, e, h, l;
  uint16_t iy;
  uint16_t sp;
  uint8_t carry;
  uint8_t interrupts_enabled;
  uint8_t ei_pending;
  uint8_t booted;
  uint64_t t_states;  // run since the last reset or load
  uint64_t samples;   // output samples run
  uint8_t interrupt_line;
  uint16_t resume_pc;  // where the dispatcher restarts
  // 1 when taken inside a sample: the replay resumes once before it
  // replays further samples; 0 when taken outside the program's coroutine.
  uint8_t resume_first;
  uint8_t zero_35[61];
};
static_assert(sizeof(dmb_checkpoint) == 96);
static_assert(offsetof(dmb_checkpoint, iy) == 7);
static_assert(offsetof(dmb_checkpoint, sp) == 9);
static_assert(offsetof(dmb_checkpoint, carry) == 11);
static_assert(offsetof(dmb_checkpoint, booted) == 14);
static_assert(offsetof(dmb_checkpoint, t_states) == 15);
static_assert(offsetof(dmb_checkpoint, samples) == 23);
static_assert(offsetof(dmb_checkpoint, interrupt_line) == 31);
static_assert(offsetof(dmb_checkpoint, resume_pc) == 32);
static_assert(offsetof(dmb_checkpoint, resume_first) == 34);
