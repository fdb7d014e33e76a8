// The music board as the sound board sees it: one record of the calls the
// board, the mixer, the custom soundtrack and the save-state sections make
// of it, and the layouts of its Z80 program that state files hold.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "sound/dmb/mpeg.h"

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
  // The replay self-test of the board's Z80 program: ends the process
  // with status 3 when a replay from its checkpoint does not come out
  // where the program stands.
  void (*replay_selftest)();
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

// ---- the board model ----------------------------------------------------------------------
//
// The music board itself: a Z80 with its program image and 32 KB of RAM,
// the command ring behind its receive-only serial line, and the MPEG player
// with its resampling to 44,100 Hz, volume and channel mode. The Z80
// program is not interpreted: it runs as native routines (dmb_program
// below) that reach the board through dmb_mem_rd, dmb_mem_wr, dmb_io_in and
// dmb_io_out, and dmb_sample advances it once per output sample. Its calls
// run on the mixer's thread; dmb_init and the save-state sections on the
// main thread while the mixer is idle.

constexpr uint32_t k_dmb_ram_bytes = 32768;
constexpr uint32_t k_dmb_ring_bytes = 256;
constexpr uint32_t k_dmb_decoder_bytes = 6668;
constexpr int32_t k_dmb_out_hz = 44100;

// The board record, saved raw as a file format.
struct dmb_board {
  dmb_z80_regs regs;  // written just before a save, read just after a load
  uint8_t ram[k_dmb_ram_bytes];  // Z80 0x8000-0xFFFF
  uint8_t ring[k_dmb_ring_bytes];
  uint32_t ring_read;   // counts; the slot is the count modulo 256
  uint32_t ring_write;
  uint8_t reserved[8];
  uint32_t start;          // 24 significant bits
  uint32_t end;
  uint32_t latched_start;  // taken at a start, and at 0xE4 while stopped
  uint32_t current_end;    // where the playing section ends
  uint32_t loop_start;
  uint32_t loop_end;       // 0 = keep the current end when looping
  uint32_t position;       // the next frame to decode
  uint8_t control;         // the last byte written to port 0xE0
  uint8_t volume;          // 0-127, 127 = full
  uint8_t channel_mode;    // 0-3
  uint8_t loop_armed;
  uint8_t playing;
  uint8_t loop_retries;
  uint8_t pad_8162[2];
  // The decoder region: the trail that rebuilds the decoder, zeros after.
  mpeg_trail trail;
  uint8_t decoder_rest[k_dmb_decoder_bytes - sizeof(mpeg_trail)];
  int16_t pcm[k_mpeg_pcm_samples];  // the frame, interleaved by channel
  int32_t frame_length;  // samples per channel in pcm
  int32_t frame_index;   // the next one to use
  int32_t channels;      // 1 or 2
  int32_t rate;          // Hz, 0 until the first frame
  int32_t phase;         // 16-bit fraction between the previous and current pair
  int32_t prev_left, prev_right;
  int32_t cur_left, cur_right;
  int32_t pad_ad94;
};
static_assert(sizeof(dmb_board) == 44440, "the board record is a file format");
static_assert(offsetof(dmb_board, ram) == 0x0030);
static_assert(offsetof(dmb_board, ring) == 0x8030);
static_assert(offsetof(dmb_board, ring_read) == 0x8130);
static_assert(offsetof(dmb_board, ring_write) == 0x8134);
static_assert(offsetof(dmb_board, start) == 0x8140);
static_assert(offsetof(dmb_board, latched_start) == 0x8148);
static_assert(offsetof(dmb_board, loop_start) == 0x8150);
static_assert(offsetof(dmb_board, position) == 0x8158);
static_assert(offsetof(dmb_board, control) == 0x815C);
static_assert(offsetof(dmb_board, loop_retries) == 0x8161);
static_assert(offsetof(dmb_board, trail) == 0x8164);
static_assert(offsetof(dmb_board, pcm) == 0x9B70);
static_assert(offsetof(dmb_board, frame_length) == 0xAD70);
static_assert(offsetof(dmb_board, phase) == 0xAD80);
static_assert(offsetof(dmb_board, cur_right) == 0xAD90);

// The Z80 program as the board runs it: reset with the board, one output
// sample at a time told whether the serial line has a byte, its registers
// into and out of the record's block, and the checkpoint and log from which
// a load replays it exactly. Until a program is installed none runs: the
// board's ports and player still work for whoever drives them.
struct dmb_program {
  void (*reset)();
  // Runs one sample: 1 while the program runs on, 0 once it has stopped
  // for good (fault says why).
  int (*sample)(int line);
  void (*save)(dmb_z80_regs* block);
  void (*load)(const dmb_z80_regs* block);
  // 1 with the checkpoint, the samples since it and the log (count, values,
  // kinds; the arrays stay the program's) when a save can replay it.
  int (*replay_get)(dmb_checkpoint* checkpoint, uint32_t* samples, uint32_t* count, const int32_t** values,
                    const uint8_t** kinds);
  // Takes over a loaded checkpoint and log and replays them: 1 when the
  // replay ended exactly where the save was.
  int (*replay_load)(const dmb_checkpoint* checkpoint, uint32_t samples, uint32_t count, const int32_t* values,
                     const uint8_t* kinds);
  // Replays from the present checkpoint over the samples since it against
  // the present log: 1 when it came out where the program stands, 0 when
  // not, -1 with no checkpoint to replay from.
  int (*replay_inplace)();
  // Why the program stopped for good (a jump to an address that is no part
  // of it, a coroutine that cannot be made), or null while it runs; a
  // stopped program runs no more until reset or load start it afresh.
  const char* (*fault)();
};
void dmb_set_program(const dmb_program* program);

// The board model's row, for the sound board to hold.
const dmb_ops* dmb_board_ops();

void dmb_init(const uint8_t* program, uint64_t program_size, const uint8_t* mpeg, uint64_t mpeg_size);
void dmb_reset();
int dmb_present();
int dmb_volume();
int dmb_pan();
void dmb_midi(uint8_t byte);
void dmb_sample(int32_t* left, int32_t* right);
uint8_t dmb_mem_rd(uint16_t address);
void dmb_mem_wr(uint16_t address, uint8_t byte);
uint8_t dmb_io_in(uint16_t port);
void dmb_io_out(uint16_t port, uint8_t byte);
void dmb_state(kt_state_stream* s);
void dmb_replay_state(kt_state_stream* s);
void dmb_replay_selftest();

// Streamed mode: the MPEG ROM read from a file through eight pages of
// 64 KB instead of lying resident. Opened before dmb_init, which then takes
// the file in place of any image it is given. 0 when the file is open (or
// one already was), -1 when it cannot be opened or its buffers cannot be
// had (nothing is then kept open or allocated).
int dmb_stream_open(const char* path, uint64_t size);
// The pages read from the file so far, and the reads that failed or came
// short.
void dmb_stream_stats(uint64_t* reads, uint64_t* failures);

// Tests and benchmarks: the record as it stands, and the board detached
// (absent, record zeroed, no program, the streamed file closed).
const dmb_board* dmb_record();
void dmb_detach();
