// Sound board, guest side. Without a sound board the UART reports an empty,
// never-full ring and no byte waiting, and the data bytes written go nowhere;
// its transmit interrupt still comes once a guest millisecond while the
// guest enables it, so that the game's sound-command queue drains as it
// would into a board.
#include "sound/sound.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"
#include "runtime/devices/irq.h"
#include "sound/dmb/dmb.h"

namespace {

constexpr uint32_t k_status_no_board = 5;
// Bit 5 of a control byte enables the transmitter and its interrupt.
constexpr uint8_t k_control_tx_enable = 0x20;
// The transmit interrupt comes at most once in this many guest microseconds.
constexpr uint64_t k_tick_us = 1000;

// The sound tick's mark (guest microseconds) and the transmit-interrupt
// enable; both are saved in the extension blocks.
uint64_t g_tick_last;
uint32_t g_tx_enable;

// The records of the two programs' boards, as installed (a null music
// board's record stands for its null row).
const snd_driver_ops* g_driver;
const dmb_ops* g_dmb_ops;

}  // namespace

// The mark moves whether the interrupt is enabled or not, so the moment of
// the first interrupt after an enable depends only on guest time, never on
// which timing points the interrupt controller chose to tick at.
void sound_tick(uint64_t guest_us) {
  if (guest_us < g_tick_last) {
    g_tick_last = guest_us;
    return;
  }
  if (guest_us - g_tick_last < k_tick_us) return;
  g_tick_last = guest_us;
  if (g_tx_enable) irq_raise(k_irq_sound);
}

uint64_t sound_tick_due() { return g_tick_last + k_tick_us; }

uint32_t sound_uart_read(int status) { return status ? k_status_no_board : 0; }

// Every data byte and every control byte that switches the transmitter off
// acknowledges the transmit interrupt.
void sound_uart_write(int control, uint8_t byte) {
  if (control) {
    g_tx_enable = (byte & k_control_tx_enable) ? 1 : 0;
    if (!g_tx_enable) irq_ack(k_irq_sound);
    return;
  }
  irq_ack(k_irq_sound);
}

void sound_uart_reset() {
  g_tick_last = 0;
  g_tx_enable = 0;
}

void sound_set_driver(const snd_driver_ops* driver) { g_driver = driver; }
const snd_driver_ops* sound_driver() { return g_driver; }
void sound_set_dmb_ops(const dmb_ops* dmb) { g_dmb_ops = dmb; }
const dmb_ops* sound_dmb_ops() { return g_dmb_ops ? g_dmb_ops : dmb_null(); }

// Board side: no sound board is set up yet, so there is nothing to run (the
// records above are held, never called), and the soundtrack's cues and
// gains are not used.
void sound_init(const uint8_t*, uint64_t, const uint8_t*, uint64_t) {}
void sound_set_dmb(const uint8_t*, uint64_t, const uint8_t*, uint64_t) {}
void sound_run_field() {}
void kaltorrecomp_sound_gains(int, int) {}
void kaltorrecomp_port_soundtrack(int) {}
void kaltorrecomp_port_sound_cmd(uint32_t) {}

// ---- Save-state sections ----
//
// The boards' blocks keep the sizes and order of the full models, so state
// files keep their layout when those arrive. Until then every block holds
// zeros or what the last load put there; no driver is installed, so no
// checkpoint is ever valid on save, and a loaded replay log has nothing to
// replay and is dropped.

namespace {

constexpr uint32_t k_sound_ram_bytes = 0x80000;
constexpr uint32_t k_board_side_bytes = 552;
constexpr uint32_t k_guest_side_bytes = 532;
constexpr uint32_t k_ssp_state_bytes = 7008;
constexpr uint32_t k_cpu_record_bytes = 592;  // the 68000's registers

// The DMB's board record: its Z80 register block, then the rest.
constexpr uint32_t k_dmb_rest_bytes = 44392;

constexpr uint32_t k_hash_bytes = 56;  // seven u64 hashes and counters
// A replay log longer than this is refused: no log may grow past it.
constexpr uint32_t k_replay_log_max = 16777216;
constexpr char k_tail_tag[4] = {'R', 'P', 'L', '1'};

struct sound_body {
  uint8_t ram1[k_sound_ram_bytes];
  uint8_t ram2[k_sound_ram_bytes];
  uint8_t board_side[k_board_side_bytes];
  uint8_t guest_side[k_guest_side_bytes];
  uint8_t ssp[2][k_ssp_state_bytes];
  uint8_t cpu[k_cpu_record_bytes];
};

struct dmb_record {
  dmb_z80_regs regs;
  uint8_t rest[k_dmb_rest_bytes];
};
static_assert(sizeof(dmb_record) == 44440, "the DMB's record is a file format");

sound_body g_body;
dmb_record g_dmb;

bool loading(kt_state_stream* s) { return kt_state_saving(s) == kt_state_load; }

// A replay log after its checkpoint: u32 count n, then n i32 values and n
// kind bytes (both absent when n is 0). Read on load and dropped; nothing
// is written on save, since no checkpoint is valid then. board names the
// log's owner in the log lines.
void replay_log_drop(kt_state_stream* s, const char* board) {
  uint32_t n = 0;
  kt_state_io(s, &n, sizeof n);
  if (!kt_state_ok(s) || n == 0) return;
  if (n > k_replay_log_max) {
    kt_log_write("[%s] the state's replay log has %u entries, more than %u\n", board, n,
                 k_replay_log_max);
    kt_state_fail(s);
    return;
  }
  void* values = std::malloc(size_t(n) * 4);
  void* kinds = std::malloc(n);
  if (!values || !kinds) {
    kt_log_write("[%s] out of memory for the state's replay log of %u entries\n", board, n);
    kt_state_fail(s);
  } else {
    kt_state_io(s, values, n * 4);
    kt_state_io(s, kinds, n);
  }
  std::free(values);
  std::free(kinds);
}

void dmb_reset() { std::memset(&g_dmb, 0, sizeof g_dmb); }

void dmb_state(kt_state_stream* s) {
  kt_state_io(s, &g_dmb.regs, sizeof g_dmb.regs);
  kt_state_io(s, g_dmb.rest, sizeof g_dmb.rest);
}

// The DMB's replay section: u32 valid; when valid, u32 samples since the
// checkpoint, the 96-byte checkpoint and the log. A check pass leaves valid
// at 0, so it passes over the rest.
void dmb_replay_state(kt_state_stream* s) {
  uint32_t valid = 0;
  kt_state_io(s, &valid, sizeof valid);
  if (!kt_state_ok(s) || valid == 0) return;
  uint32_t samples = 0;
  dmb_checkpoint checkpoint;
  kt_state_io(s, &samples, sizeof samples);
  kt_state_io(s, &checkpoint, sizeof checkpoint);
  replay_log_drop(s, "dmb");
}

}  // namespace

void sound_state(kt_state_stream* s) {
  kt_state_io(s, g_body.ram1, sizeof g_body.ram1);
  kt_state_io(s, g_body.ram2, sizeof g_body.ram2);
  kt_state_io(s, g_body.board_side, sizeof g_body.board_side);
  kt_state_io(s, g_body.guest_side, sizeof g_body.guest_side);
  kt_state_io(s, g_body.ssp[0], sizeof g_body.ssp[0]);
  kt_state_io(s, g_body.ssp[1], sizeof g_body.ssp[1]);
  kt_state_io(s, g_body.cpu, sizeof g_body.cpu);
}

// A state made before the DMB had sections ends after the first two blocks;
// its load resets the DMB. A loaded mark moves the sound tick's next due
// time, which the interrupt controller works its quiet window out from.
void sound_state_ext(kt_state_stream* s) {
  kt_state_io(s, &g_tick_last, sizeof g_tick_last);
  kt_state_io(s, &g_tx_enable, sizeof g_tx_enable);
  if (loading(s)) irq_retime();
  if (kt_state_at_end(s)) {
    if (loading(s)) dmb_reset();
    return;
  }
  dmb_state(s);
}

// The last section, absent from older states. Its tag is checked only by a
// load: a check pass stores nothing, so the tag keeps its expected value and
// the checkpoint word its 0.
void sound_state_tail(kt_state_stream* s) {
  if (kt_state_at_end(s)) return;
  char tag[4];
  std::memcpy(tag, k_tail_tag, sizeof tag);
  kt_state_io(s, tag, sizeof tag);
  if (!kt_state_ok(s)) return;
  if (std::memcmp(tag, k_tail_tag, sizeof tag) != 0) {
    kt_log_write("[snd] the state's last section is not tagged RPL1\n");
    kt_state_fail(s);
    return;
  }
  // Restored only when hashing is on, which it never is here.
  uint8_t hashes[k_hash_bytes] = {};
  kt_state_io(s, hashes, sizeof hashes);
  uint32_t checkpoint_valid = 0;
  kt_state_io(s, &checkpoint_valid, sizeof checkpoint_valid);
  if (kt_state_ok(s) && checkpoint_valid != 0) {
    uint32_t slices = 0, bank = 0;
    snd_checkpoint_blob checkpoint;
    kt_state_io(s, &slices, sizeof slices);
    kt_state_io(s, &bank, sizeof bank);
    kt_state_io(s, &checkpoint, sizeof checkpoint);
    replay_log_drop(s, "snd");
  }
  dmb_replay_state(s);
}

void sound_board_reset() {
  std::memset(&g_body, 0, sizeof g_body);
  sound_uart_reset();
  dmb_reset();
}
