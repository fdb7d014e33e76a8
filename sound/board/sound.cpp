// The sound board: its memories, both halves of the sound UART with the
// music-cue capture, the per-field loop that runs the 68000 driver one slice
// per output sample against the two SSP chips, the board's thread, and the
// board's save-state sections.
//
// The board runs a field behind the guest: at the end of guest field N the
// main thread hands it the bytes the guest sent during N, and the board's
// thread makes field N's samples while the guest runs N+1; the mixer
// (mix/mixer.cpp) mixes them a field later still.
//
// Without a board the UART reports an empty, never-full ring and no byte
// waiting, and the data bytes written go nowhere; its transmit interrupt
// still comes once a guest millisecond while the guest enables it, so that
// the game's sound-command queue drains as it would into a board.
#include "sound/board/sound.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/state_stream.h"
#include "runtime/core/switches.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/field_clock.h"
#include "sound/board/board_records.h"
#include "sound/mix/cmusic.h"
#include "sound/dmb/dmb.h"
#include "sound/diag/dsp_diag.h"
#include "sound/board/field_worker.h"
#include "sound/mix/mixer.h"
#include "sound/board/replay.h"
#include "sound/driver/cpu/snd_cpu.h"
#include "sound/ssp/chip.h"
#include "sound/ssp/front.h"
#include "sound/diag/snd_diag.h"

static_assert(k_field_samples_max == k_sn_out_rows, "a field record's rows are the rows a chip's output names");

namespace {

constexpr uint32_t k_status_no_board = 5;
constexpr uint32_t k_status_tx_empty = 0x04;
constexpr uint32_t k_status_rx_ready = 0x02;
constexpr uint32_t k_status_tx_room = 0x01;
// Bit 5 of a control byte enables the transmitter and its interrupt.
constexpr uint8_t k_control_tx_enable = 0x20;
// The transmit interrupt comes at most once in this many guest microseconds.
constexpr uint64_t k_tick_us = 1000;

constexpr uint32_t k_sound_ram_bytes = 0x80000;
// The 68000's reset vectors: the initial stack pointer and pc.
constexpr uint64_t k_reset_vector_bytes = 16;

// 44,100 Hz over a 17,385-microsecond field: 766.6785 samples, carried in
// millionths.
constexpr uint64_t k_field_millionths = 766678500;
constexpr uint64_t k_million = 1000000;
// One byte may enter SSP 1's MIDI input every this many samples (3,150
// bytes a second, just above a 31,250-baud MIDI line's 3,125).
constexpr uint32_t k_pacing_samples = 14;

// ---- the UART's rings ----

uint32_t ring_next(uint32_t i) { return (i + 1) % k_uart_ring_bytes; }
bool ring_empty(uint32_t read, uint32_t write) { return read == write; }
bool ring_full(uint32_t read, uint32_t write) { return ring_next(write) == read; }
uint32_t ring_count(uint32_t read, uint32_t write) { return (write - read) % k_uart_ring_bytes; }

// Moves bytes oldest first until the source is empty or the target full;
// what does not fit waits for the next field.
void ring_move(const uint8_t* from, uint32_t* from_read, uint32_t from_write, uint8_t* to,
               uint32_t to_read, uint32_t* to_write) {
  while (!ring_empty(*from_read, from_write) && !ring_full(to_read, *to_write)) {
    to[*to_write] = from[*from_read];
    *to_write = ring_next(*to_write);
    *from_read = ring_next(*from_read);
  }
}

// ---- the board's state ----

// The guest's half belongs to the main thread; the board's half to the
// board's thread while it makes a field, to the main thread while it is idle.
snd_ppc_side g_ppc;
snd_board_side g_board;
// The sound tick's mark, guest microseconds (saved in the extension).
uint64_t g_tick_last;

bool g_present;
const uint8_t* g_program;
uint64_t g_program_size;
const uint8_t* g_samples;
uint64_t g_samples_size;
// Allocated once, zeroed; never freed in play.
uint8_t* g_ram1;
uint8_t* g_ram2;
// What the 68000's bus reads: filled when the board comes up.
snd_board_memory g_memory;

// Bytes the guest has placed in the transmit ring, and bytes the board has
// moved into SSP 1, since start: their difference is the bytes in flight.
std::atomic<uint64_t> g_tot_p;
std::atomic<uint64_t> g_tot_b;

// The soundtrack option and the music-cue ring: the main thread fills an
// entry and then publishes the write index; the board's thread reads the
// write index before the entry, and publishes the read index after it.
int g_custom;
snd_cue_entry g_cue[k_cue_ring_entries];
std::atomic<uint32_t> g_cue_write;
std::atomic<uint32_t> g_cue_read;

// The two field records: the board fills one while the mixer mixes the
// other. The field being made: its sample count and current sample.
snd_field_record g_mf[2];
int g_mf_rec;
uint32_t g_field_n;
uint32_t g_sample;
// Fields the board has made (its thread's own count: the field being made
// has this number).
uint64_t g_fields_made;
// Batch mode (one resume of the driver a field) is decided on the board's
// first field.
bool g_batch_decided;
bool g_batch;
// "KT_SND_REPLAY=3": the replay self-test after every slice as well.
bool g_replay_slices;
// Guest fields handed to the board.
uint64_t g_fields;

// A register load from a state file, applied at the next field.
struct pending_load {
  bool pending;
  int32_t registers[16];
  uint16_t status;
  uint32_t pc;
};
pending_load g_pending;

// The records of the two programs' boards, as installed (a null music
// board's record stands for its null row).
std::atomic<const snd_driver_ops*> g_driver{nullptr};
std::atomic<const dmb_ops*> g_dmb_ops{nullptr};

// Set for good when the driver's program stopped on a fault: the board
// runs its fields on without it and without the chips, silent, and every
// entry point treats the board as one without a driver. Set on the board's
// thread, read on the main thread once the board is idle.
std::atomic<bool> g_quiet{false};

// The board's thread, decided at the first field, and the time the main
// thread waited for it.
bool g_threads_decided;
void board_work(snd_field_record*);
snd_field_worker g_board_worker{board_work};
std::thread::id g_threads_owner;
bool g_dsp_decided;
uint64_t g_wait_us;
sound_stage_bench_fn g_stage_bench;

// The driver the board runs: none while the null row is installed, nor
// once its program has stopped.
const snd_driver_ops* live_driver() {
  if (g_quiet.load(std::memory_order_acquire)) return nullptr;
  const snd_driver_ops* d = g_driver.load(std::memory_order_acquire);
  return d == snd_driver_null() ? nullptr : d;
}

int highest_level(uint32_t lines) {
  for (int level = 7; level >= 1; level--) {
    if (lines & (1u << level)) return level;
  }
  return 0;
}

bool begins_with_zero(kt_sw name) {
  const char* v = kt_switch_value(name);
  return v && v[0] == '0';
}

}  // namespace

// ---- the UART, guest side ----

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
  if (g_ppc.tx_enable) irq_raise(k_irq_sound);
}

uint64_t sound_tick_due() { return g_tick_last + k_tick_us; }

uint32_t sound_uart_read(int status) {
  if (!g_present) return status ? k_status_no_board : 0;
  if (status) {
    uint32_t v = 0;
    if (ring_empty(g_ppc.transmit_read, g_ppc.transmit_write)) v |= k_status_tx_empty;
    if (!ring_empty(g_ppc.receive_read, g_ppc.receive_write)) v |= k_status_rx_ready;
    if (!ring_full(g_ppc.transmit_read, g_ppc.transmit_write)) v |= k_status_tx_room;
    return v;
  }
  if (ring_empty(g_ppc.receive_read, g_ppc.receive_write)) return 0;
  uint8_t byte = g_ppc.receive[g_ppc.receive_read];
  g_ppc.receive_read = ring_next(g_ppc.receive_read);
  return byte;
}

// Every data byte and every control byte that switches the transmitter off
// acknowledges the transmit interrupt.
void sound_uart_write(int control, uint8_t byte) {
  if (kt_switch_set(kt_sw::KT_SND_TRACE)) {
    kt_log_write("[snd] field %llu ppc writes %s %02X\n", (unsigned long long)kaltorrecomp_frame_count(),
                 control ? "ctl" : "data", unsigned(byte));
  }
  if (control) {
    g_ppc.tx_enable = (byte & k_control_tx_enable) ? 1 : 0;
    if (!g_ppc.tx_enable) irq_ack(k_irq_sound);
    return;
  }
  irq_ack(k_irq_sound);
  if (!g_present || ring_full(g_ppc.transmit_read, g_ppc.transmit_write)) return;
  g_ppc.transmit[g_ppc.transmit_write] = byte;
  g_ppc.transmit_write = ring_next(g_ppc.transmit_write);
  g_tot_p.fetch_add(1, std::memory_order_relaxed);
}

void sound_uart_reset() {
  g_tick_last = 0;
  g_ppc.tx_enable = 0;
}

void kaltorrecomp_port_soundtrack(int flag) { g_custom = flag != 0 ? 1 : 0; }

// The stamp is the byte count with the command's last byte already in it,
// so the board releases the cue on the sample at which that byte enters
// SSP 1.
void kaltorrecomp_port_sound_cmd(uint32_t command) {
  if (kt_switch_set(kt_sw::KT_MUSIC_TRACE)) {
    kt_log_write("[cue] field %llu cmd %06X\n", (unsigned long long)kaltorrecomp_frame_count(),
                 unsigned(command & 0xFFFFFF));
  }
  if (!g_present || !cm_is_cue(command)) return;
  const uint32_t write = g_cue_write.load(std::memory_order_relaxed);
  const uint32_t next = (write + 1) % k_cue_ring_entries;
  if (next == g_cue_read.load(std::memory_order_acquire)) return;  // full: dropped
  g_cue[write] = {command & 0xFFFFFF, g_tot_p.load(std::memory_order_relaxed), uint32_t(g_custom)};
  g_cue_write.store(next, std::memory_order_release);
}

// ---- the board's records ----

void sound_set_driver(const snd_driver_ops* driver) { g_driver.store(driver, std::memory_order_release); }
const snd_driver_ops* sound_driver() { return g_driver.load(std::memory_order_acquire); }
void sound_set_dmb_ops(const dmb_ops* dmb) { g_dmb_ops.store(dmb, std::memory_order_release); }

const snd_board_memory* sound_board_memory() { return &g_memory; }

void sound_board_position(uint64_t* field, uint32_t* sample) {
  *field = g_fields_made;
  *sample = g_sample;
}

const dmb_ops* sound_dmb_ops() {
  const dmb_ops* d = g_dmb_ops.load(std::memory_order_acquire);
  return d ? d : dmb_null();
}

// ---- start-up ----

namespace {

// Why the board cannot come up over the sound program image, or null.
const char* program_refusal(const uint8_t* program, uint64_t program_size) {
  if (!program) return "there is none";
  if (program_size < k_reset_vector_bytes) return "it is shorter than the 68000's 16 bytes of reset vectors";
  return nullptr;
}

// The replay log as the chips' register operations see it.
int reg_log_replaying() { return snd_rl_mode() == k_rl_replaying; }
const snd_reg_log_row k_reg_log = {snd_rl_reg_read, snd_rl_reg_log, reg_log_replaying};

}  // namespace

void sound_init(const uint8_t* program, uint64_t program_size, const uint8_t* samples,
                uint64_t samples_size) {
  if (kt_switch_set(kt_sw::KT_NO_SOUND)) return;
  if (const char* why = program_refusal(program, program_size)) {
    kt_console_write("[sound] no sound board: the sound program image cannot be used (%s); the game runs without "
                     "sound\n",
                     why);
    return;
  }
  g_program = program;
  g_program_size = program_size;
  g_samples = samples;
  g_samples_size = samples ? samples_size : 0;
  snd_rl_init();
  if (!g_ram1) g_ram1 = static_cast<uint8_t*>(std::calloc(1, k_sound_ram_bytes));
  if (!g_ram2) g_ram2 = static_cast<uint8_t*>(std::calloc(1, k_sound_ram_bytes));
  if (!g_ram1 || !g_ram2) return;
  std::memcpy(g_ram1, program, k_reset_vector_bytes);
  if (!snd_api_init(g_ram1, g_ram2, k_sound_ram_bytes, ssp1_irq, ssp1_midi_out)) return;
  snd_api_set_trace(snd_trace);
  snd_api_set_reg_log(&k_reg_log);
  snd_diag_mix_install();
  snd_dsp_loop_from_env();
  g_present = true;
  g_memory = {g_ram1, g_ram2, k_sound_ram_bytes, g_program, g_program_size, g_samples, g_samples_size, &g_board};
  if (const snd_driver_ops* d = live_driver()) d->reset();
}

void sound_set_dmb(const uint8_t* program, uint64_t program_size, const uint8_t* mpeg,
                   uint64_t mpeg_size) {
  if (!g_present || kt_switch_set(kt_sw::KT_NO_DMB)) return;
  sound_dmb_ops()->init(program, program_size, mpeg, mpeg_size);
}

int sound_present() { return g_present && snd_api_ready() ? 1 : 0; }
void sound_set_stage_bench(sound_stage_bench_fn bench) { g_stage_bench = bench; }

// ---- SSP 1's callbacks (board's thread) ----

// SSP 2's interrupts reach nothing.
void ssp1_irq(int level, int raised) {
  if (level < 1 || level > 7) return;
  if (raised) {
    g_board.irq_lines |= 1u << level;
  } else {
    g_board.irq_lines &= ~(1u << level);
  }
  if (const snd_driver_ops* d = live_driver()) d->set_irq(highest_level(g_board.irq_lines));
}

void ssp1_midi_out(uint8_t byte) {
  snd_hash_midi_out(byte);
  if (ring_full(g_board.reply_read, g_board.reply_write)) return;
  g_board.reply[g_board.reply_write] = byte;
  g_board.reply_write = ring_next(g_board.reply_write);
}

// ---- one field of the board (board's thread) ----

namespace {

snd_field_record* filling() { return &g_mf[g_mf_rec]; }

void add_event(snd_field_record* rec, const snd_line_event& e) {
  if (rec->event_count >= k_line_events_max) {
    kt_log_write("[sound] mix stage: more than %d line events in a field (dropped)\n", int(k_line_events_max));
    return;
  }
  rec->events[rec->event_count++] = e;
}

// The cues whose last byte has now entered SSP 1. The stamps and the byte
// count are compared as a difference, which holds across a count that a
// state load set below the stamps.
void release_cues(snd_field_record* rec, uint32_t i) {
  const uint64_t moved = g_tot_b.load(std::memory_order_relaxed);
  uint32_t read = g_cue_read.load(std::memory_order_relaxed);
  while (read != g_cue_write.load(std::memory_order_acquire)) {
    const snd_cue_entry& cue = g_cue[read];
    if (int64_t(cue.stamp - moved) > 0) break;
    add_event(rec, {uint16_t(i), k_line_cue, 0, cue.command, cue.flag});
    read = (read + 1) % k_cue_ring_entries;
    g_cue_read.store(read, std::memory_order_release);
  }
}

// Before the slice of sample i: the chips' pairs cleared, and every 14th
// sample the oldest command byte offered to SSP 1. A refused byte stays and
// is offered again 14 samples later.
void sample_head(uint32_t i) {
  if (snd_diag_sample_watch) snd_diag_board_sample(i);
  snd_field_record* rec = filling();
  rec->ssp1[i][0] = rec->ssp1[i][1] = 0;
  rec->ssp2[i][0] = rec->ssp2[i][1] = 0;
  if (g_board.pacing < k_pacing_samples - 1) {
    g_board.pacing++;
    return;
  }
  g_board.pacing = 0;
  if (ring_empty(g_board.command_read, g_board.command_write)) return;
  const uint8_t byte = g_board.command[g_board.command_read];
  // Without its program nothing reads SSP 1's input any more: the byte is
  // taken all the same, so that the guest's queue drains and the music
  // board still hears the line.
  if (!g_quiet.load(std::memory_order_relaxed) && !snd_midi_in(byte)) return;
  add_event(rec, {uint16_t(i), k_line_byte, byte, 0, 0});
  g_tot_b.fetch_add(1, std::memory_order_relaxed);
  g_board.command_read = ring_next(g_board.command_read);
  release_cues(rec, i);
}

// The field's last DSP passes, the chips' time when profiling.
void flush_chips() {
  if (!snd_prof_on) {
    snd_chip_flush(0);
    snd_chip_flush(1);
    return;
  }
  uint64_t t = snd_prof_ns();
  snd_chip_flush(0);
  snd_prof_add(k_prof_ssp1, t);
  t = snd_prof_ns();
  snd_chip_flush(1);
  snd_prof_add(k_prof_ssp2, t);
}

// After the slice of sample i: SSP 1's output, then SSP 2's.
void sample_tail(uint32_t i) {
  snd_field_record* rec = filling();
  if (snd_prof_on) {
    uint64_t t = snd_prof_ns();
    snd_chip_sample(0, rec->ssp1, i);
    snd_prof_add(k_prof_ssp1, t);
    t = snd_prof_ns();
    snd_chip_sample(1, rec->ssp2, i);
    snd_prof_add(k_prof_ssp2, t);
    return;
  }
  snd_where(k_stage_ssp1, i);
  snd_chip_sample(0, rec->ssp1, i);
  snd_where(k_stage_ssp2, i);
  snd_chip_sample(1, rec->ssp2, i);
  snd_where(k_stage_driver, i + 1);
}

// Called by the driver at every slice end of a batch-mode field, inside its
// coroutine: the sample's tail, and the next sample's head while the field
// has one (1: the driver runs its slice without yielding).
int board_slice_end() {
  snd_rl_set_mode(k_rl_live);
  snd_rl_slice_done();
  sample_tail(g_sample);
  g_sample++;
  if (g_sample >= g_field_n) return 0;
  sample_head(g_sample);
  snd_slice_no++;
  snd_rl_set_mode(snd_rl_run_mode());
  return 1;
}

void decide_batch() {
  g_batch_decided = true;
  g_replay_slices = kt_switch_is(kt_sw::KT_SND_REPLAY, "3");
  g_batch = !begins_with_zero(kt_sw::KT_SND_BATCH) && !g_replay_slices && !kt_switch_is(kt_sw::KT_CORO, "thread");
  kt_log_write("[sound] the 68000 driver %s\n",
               g_batch ? "runs a field per resume: the board's samples from its slice ends (KT_SND_BATCH=0: a "
                         "resume per sample)"
                       : "is resumed once per sample (KT_SND_BATCH=0, KT_SND_REPLAY=3 or KT_CORO=thread)");
}

// The field's sample count: 766 or 767, 767 in 6,785 of every 10,000 fields.
uint32_t field_samples() {
  const uint64_t sum = g_board.remainder + k_field_millionths;
  g_board.remainder = sum % k_million;
  const uint64_t n = sum / k_million;
  return uint32_t(n < k_field_samples_max ? n : k_field_samples_max);
}

// Whether the driver's program stopped on a fault in the run just made:
// said once on the console, and from then on the board is quiet.
bool stopped_in_run(const snd_driver_ops* driver) {
  const char* why = driver->fault ? driver->fault() : nullptr;
  if (!why) return false;
  kt_console_write("[sound] the sound program image failed: %s. The sound board stops, and the game runs on without "
                   "sound\n",
                   why);
  g_quiet.store(true, std::memory_order_release);
  return true;
}

// The samples from `from` to the field's end without the driver and the
// chips: silent (their heads clear them), the command bytes still taken.
void silent_samples(uint32_t from) {
  for (uint32_t i = from; i < g_field_n; i++) {
    g_sample = i;
    sample_head(i);
  }
}

// The order inside one sample is fixed: command byte and cues, one slice of
// the driver, then SSP 1, then SSP 2. A sample whose slice stopped the
// driver's program is the field's last sound.
void run_samples(const snd_driver_ops* driver) {
  if (g_quiet.load(std::memory_order_relaxed)) {
    silent_samples(0);
    return;
  }
  if (g_batch && driver && g_field_n > 0) {
    g_sample = 0;
    sample_head(0);
    snd_slice_hook = board_slice_end;
    snd_rl_set_mode(snd_rl_run_mode());
    driver->run();
    snd_rl_set_mode(k_rl_live);
    snd_slice_hook = nullptr;
    if (stopped_in_run(driver)) silent_samples(g_sample + 1);
    return;
  }
  for (uint32_t i = 0; i < g_field_n; i++) {
    g_sample = i;
    sample_head(i);
    if (driver) {
      snd_rl_set_mode(snd_rl_run_mode());
      driver->run();
      snd_rl_set_mode(k_rl_live);
      if (stopped_in_run(driver)) {
        silent_samples(i + 1);
        return;
      }
      snd_rl_slice_done();
      // Per sample each run ends at its slice's end, outside the program's
      // coroutine, so the replay can restart it there.
      if (g_replay_slices) replay_selftest();
    }
    sample_tail(i);
  }
}

void board_field() {
  if (!g_batch_decided) decide_batch();
  g_field_n = field_samples();
  snd_field_record* rec = filling();
  snd_diag_board_begin(rec, g_fields_made);
  run_samples(live_driver());
  flush_chips();
  rec->samples = g_field_n;
  g_fields_made++;
  snd_diag_board_end();
  if (mix_thread_runs()) {
    snd_where_board_waits(1);
    mix_hand(rec);
    snd_where_board_waits(0);
    g_mf_rec ^= 1;
  } else {
    mix_consume(rec);
  }
  snd_where(k_stage_between, 0);
}

// ---- the board's thread ----

void board_work(snd_field_record*) { board_field(); }

void wait_board_idle() { snd_worker_wait_idle(&g_board_worker); }

// A process that ends without the shut-down (a test program, an exit from
// a path that does not take it) still joins the threads before static
// destructors run under them. Only the thread that started them joins them.
void stop_threads_at_exit() {
  if (std::this_thread::get_id() == g_threads_owner) sound_shutdown();
}

void hook_exit() {
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit(stop_threads_at_exit);
  }
  g_threads_owner = std::this_thread::get_id();
}

void decide_threads() {
  g_threads_decided = true;
  kt_stage_set_sound_snap(sound_stage_snap);
  kt_stage_set_mx_snap(sound_stage_mx_snap);
  if (kt_stage_on()) snd_coro_bench();
  if (begins_with_zero(kt_sw::KT_SOUND_THREAD)) return;
  hook_exit();
  if (!snd_worker_start(&g_board_worker)) {
    kt_log_write("[sound] the board runs inline: its thread did not start\n");
    return;
  }
  kt_log_write("[sound] the board runs on its own thread (KT_SOUND_THREAD=1)\n");
  if (begins_with_zero(kt_sw::KT_DMB_THREAD) || kt_switch_set(kt_sw::KT_SND_LOG) || kt_switch_set(kt_sw::KT_DMB_LOG) ||
      kt_switch_set(kt_sw::KT_SND_REPLAY)) {
    kt_log_write("[sound] the DMB and the mixer run on the board's thread (KT_DMB_THREAD=0 or a sound debug log)\n");
  } else if (mix_thread_start()) {
    kt_log_write("[sound] the DMB and the mixer run on their own thread, a field behind the board (hardware thread %d)\n",
                 -1);
  } else {
    kt_log_write("[sound] the DMB's thread did not start: the DMB and the mixer run on the board's thread\n");
  }
}

// The DSP passes get a thread of their own only when asked, and only with
// blocks to hand it.
void decide_dsp_thread() {
  g_dsp_decided = true;
  const char* v = kt_switch_value(kt_sw::KT_DSP_THREAD);
  if (!v || v[0] != '1') return;
  if (snd_dsp_block_get() < 2) {
    kt_log_write("[dsp] KT_DSP_THREAD: the DSP runs per sample (KT_DSP_BLOCK=1): no stage of its own\n");
    return;
  }
  if (snd_dsp_thread_start() != 0) {
    kt_log_write("[dsp] the DSP stage's thread did not start: the passes stay on the board's thread\n");
    return;
  }
  hook_exit();
  kt_log_write("[dsp] the SSP DSP passes on their own thread, a block of %d behind the voices (KT_DSP_THREAD=1)\n",
               snd_dsp_block_get());
}

// A state's tail judges the record's pc; a memory snapshot has no tail, so
// a pc the driver cannot resume at is still refused here, and the driver
// goes on as it was rather than ending the process.
void apply_pending_load() {
  if (!g_pending.pending) return;
  g_pending.pending = false;
  const snd_driver_ops* d = live_driver();
  if (!d) return;
  if (!d->can_resume(g_pending.pc)) {
    kt_log_write("[snd] the loaded 68000 pc %06X is no point it resumes at: the driver goes on as it was\n",
                 g_pending.pc);
    return;
  }
  d->set_cpu(g_pending.registers, g_pending.status, g_pending.pc);
  d->set_irq(highest_level(g_board.irq_lines));
}

}  // namespace

// ---- the end of a guest field (main thread) ----

void sound_run_field() {
  if (!g_present) return;
  if (!g_threads_decided) decide_threads();
  // The DSP benchmarks run while the board is still idle, before the DSP
  // thread can take their blocks.
  if (!g_dsp_decided && g_stage_bench && kt_stage_on()) g_stage_bench();
  if (!g_dsp_decided) decide_dsp_thread();
  const bool threaded = snd_worker_runs(&g_board_worker);
  if (threaded) {
    const uint64_t start = kt_stage_now_us();
    snd_where_guest_waits(1);
    wait_board_idle();
    snd_where_guest_waits(0);
    g_wait_us += kt_stage_now_us() - start;
  }
  apply_pending_load();
  replay_selftest();
  ring_move(g_ppc.transmit, &g_ppc.transmit_read, g_ppc.transmit_write, g_board.command, g_board.command_read,
            &g_board.command_write);
  g_tot_p.fetch_add(snd_inject_field(&g_board), std::memory_order_relaxed);
  ring_move(g_board.reply, &g_board.reply_read, g_board.reply_write, g_ppc.receive, g_ppc.receive_read,
            &g_ppc.receive_write);
  g_fields++;
  if (threaded) {
    snd_worker_hand(&g_board_worker, nullptr);
  } else {
    board_field();
  }
}

void sound_idle() {
  wait_board_idle();
  mix_wait_idle();
}

// The board's thread stops first: the field it makes may still hand a
// record to the mixer, and its field's end waits for the DSP's thread.
void sound_shutdown() {
  snd_worker_stop(&g_board_worker);
  snd_dsp_thread_stop();
  mix_thread_stop();
  snd_diag_shutdown();
  mix_wav_close();
}

int sound_board_threaded() { return snd_worker_runs(&g_board_worker); }
int sound_mixer_threaded() { return mix_thread_runs(); }

void sound_stage_snap(uint64_t* busy_us, uint64_t* fields) {
  snd_worker_totals(&g_board_worker, busy_us, fields);
}

// ---- save-state sections ----
//
// The main part holds the memories, both UART halves, the chips and the
// 68000's registers; the extension the tick's mark, the transmit enable and
// the DMB; the tail ("RPL1") the hashes and the replay checkpoints. Each
// section waits for the threads first.

namespace {

constexpr uint32_t k_cpu_record_bytes = 592;
// The 68000's record: little-endian u32 fields at these offsets; the other
// bytes are zero on save and ignored on load.
constexpr uint32_t k_cpu_d = 0x004;
constexpr uint32_t k_cpu_a = 0x024;
constexpr uint32_t k_cpu_pc = 0x088;
constexpr uint32_t k_cpu_supervisor = 0x154;
constexpr uint32_t k_cpu_x = 0x15C;
constexpr uint32_t k_cpu_n = 0x160;
constexpr uint32_t k_cpu_not_z = 0x164;
constexpr uint32_t k_cpu_v = 0x168;
constexpr uint32_t k_cpu_c = 0x16C;
constexpr uint32_t k_cpu_mask = 0x170;

// The 68000 status word's bits.
constexpr uint16_t k_sr_supervisor = 0x2000;
constexpr uint16_t k_sr_mask = 0x0700;
constexpr uint16_t k_sr_x = 0x10, k_sr_n = 0x08, k_sr_z = 0x04, k_sr_v = 0x02, k_sr_c = 0x01;

// A replay log longer than this is refused: no log may grow past it.
constexpr uint32_t k_replay_log_max = 16777216;
constexpr char k_tail_tag[4] = {'R', 'P', 'L', '1'};
// A checkpoint's blob: little-endian u32 fields at these offsets (a0-a7
// from 32, so a7 at 60).
constexpr uint32_t k_blob_a7 = 60;
constexpr uint32_t k_blob_sr = 64;
constexpr uint32_t k_blob_pc = 72;
constexpr uint32_t k_blob_cycles = 76;
constexpr uint32_t k_blob_limit = 84;
// The part of the status register the runner keeps in its record (trace,
// supervisor, interrupt mask); the condition bits are flags of their own,
// and a status word built with other bits set would show flags the
// program never set.
constexpr uint32_t k_blob_sr_bits = 0xA700;

bool loading(kt_state_stream* s) { return kt_state_saving(s) == kt_state_load; }
bool saving(kt_state_stream* s) { return kt_state_saving(s) == kt_state_save; }

// Set when a section refused the stream with a reason of its own, so its
// end does not say the section was cut short as well.
bool g_refusal_said;

void refuse(kt_state_stream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void refuse(kt_state_stream* s, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kt_state_refuse(s, "%s", text);
  g_refusal_said = true;
}

// A section's reading: a stream healthy at its start that failed inside it
// without a reason given was cut short or damaged there. The check pass
// before every load fails first, so the load never starts and the board
// keeps its state.
class section_read {
 public:
  section_read(kt_state_stream* s, const char* what) : s_(s), what_(what), ok_(kt_state_ok(s) != 0) {
    g_refusal_said = false;
  }
  ~section_read() {
    if (!saving(s_) && ok_ && !kt_state_ok(s_) && !g_refusal_said) {
      kt_log_write("[snd] the state's %s is cut short or damaged\n", what_);
    }
  }
  section_read(const section_read&) = delete;
  section_read& operator=(const section_read&) = delete;

 private:
  kt_state_stream* s_;
  const char* what_;
  bool ok_;
};

// A block only a load keeps, passed over by the check pass, which stores
// nothing: any pointer serves.
void io_skipped(kt_state_stream* s, uint32_t size) {
  uint8_t none = 0;
  kt_state_io(s, &none, size);
}

// The 68000 can be restarted at a loaded pc only where a routine stands or
// its foreground loop resumes; any other pc would end the process at the
// next field.
bool can_start(const snd_driver_ops* d, uint32_t pc) { return d->can_start(pc) != 0; }

bool startable(kt_state_stream* s, const snd_driver_ops* d, uint32_t pc, const char* what) {
  if (can_start(d, pc)) return true;
  refuse(s, "[snd] the state's 68000 %s pc %06X is no routine of the program nor a point its loop resumes at\n",
         what, pc);
  return false;
}

// Registers restart the 68000 exactly only at a point of its foreground
// loop: a slice that ended inside a routine left the routine's own pc,
// and entering it again with the stack it had part-way through goes
// astray at its return.
bool resumable(kt_state_stream* s, const snd_driver_ops* d, uint32_t pc) {
  if (d->can_resume(pc)) return true;
  refuse(s, "[snd] the state's 68000 pc %06X is no point its loop resumes at, and the state has no "
            "replay to reach it\n",
         pc);
  return false;
}

// The pc of the record this pass read with a driver installed. A record
// saved between two instructions of a stretch with no routine of its own
// (the loop's unrolled copies) replays from its checkpoint but cannot
// resume from its registers, so its pc is judged only where the driver
// resumes from them.
uint32_t g_record_pc;
bool g_record_read;

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the driver can restart the program with a loaded stack pointer;
// what names the record it came from ("" for the registers, "checkpoint's "
// for the blob).
bool stack_fits(kt_state_stream* s, const snd_driver_ops* d, uint32_t a7, const char* what) {
  if (!d->can_stack || d->can_stack(a7)) return true;
  refuse(s, "[snd] the state's 68000 %sa7 %08X is no even stack address in sound RAM 1 with room for an interrupt's "
            "frame above the vectors\n",
         what, a7);
  return false;
}

// The rest of a checkpoint's blob that the restart takes as it stands:
// the status register, and the slice's cycle count and limit, which decide
// when the program first yields (a limit out of reach runs it on without
// end). A checkpoint is taken at a slice's start, so its count lies below
// a limit no greater than the runner's longest slice.
bool checkpoint_fits(kt_state_stream* s, const snd_driver_ops* d, const snd_checkpoint_blob& blob) {
  if (!stack_fits(s, d, get_le32(blob.bytes + k_blob_a7), "checkpoint's ")) return false;
  const uint32_t sr = get_le32(blob.bytes + k_blob_sr);
  if (sr & ~k_blob_sr_bits) {
    refuse(s, "[snd] the state's 68000 checkpoint's status register %08X has bits outside %04X\n", sr,
           k_blob_sr_bits);
    return false;
  }
  const int32_t cycles = int32_t(get_le32(blob.bytes + k_blob_cycles));
  const int32_t limit = int32_t(get_le32(blob.bytes + k_blob_limit));
  if (cycles < 0 || cycles >= limit || limit > k_snd_slice_cycles) {
    refuse(s, "[snd] the state's 68000 checkpoint stands at cycle %d of a slice ending at %d, not inside a slice of "
              "at most %d cycles\n",
           cycles, limit, k_snd_slice_cycles);
    return false;
  }
  return true;
}

// A loaded state's indices and counters kept within their rings and ranges.
void mask_loaded_board() {
  g_board.command_read %= k_uart_ring_bytes;
  g_board.command_write %= k_uart_ring_bytes;
  g_board.reply_read %= k_uart_ring_bytes;
  g_board.reply_write %= k_uart_ring_bytes;
  g_board.pacing %= k_pacing_samples;
  g_board.remainder %= k_million;
  g_ppc.transmit_read %= k_uart_ring_bytes;
  g_ppc.transmit_write %= k_uart_ring_bytes;
  g_ppc.receive_read %= k_uart_ring_bytes;
  g_ppc.receive_write %= k_uart_ring_bytes;
}

// The byte counters are not saved: when the rings' bytes in flight disagree
// with them (a state from another moment), the board's count is set to
// agree, and the cues pending now, which belong to this moment, are dropped.
void reconcile_counters() {
  const uint64_t in_flight = ring_count(g_board.command_read, g_board.command_write) +
                             ring_count(g_ppc.transmit_read, g_ppc.transmit_write);
  const uint64_t placed = g_tot_p.load(std::memory_order_relaxed);
  if (placed - g_tot_b.load(std::memory_order_relaxed) == in_flight) return;
  g_tot_b.store(placed - in_flight, std::memory_order_relaxed);
  g_cue_read.store(g_cue_write.load(std::memory_order_relaxed), std::memory_order_release);
  cm_stop();
}

// Each chip through a buffer of its saved form: saved into it, passed
// through the stream, and on a load installed from it. The buffer is the
// board's own, so a save never goes without the chips' blocks for want of
// memory.
uint8_t g_chip_buffer[k_chip_state_bytes];

void chip_blocks(kt_state_stream* s) {
  for (int chip = 0; chip < 2; chip++) {
    snd_chip_state_save(chip, g_chip_buffer);
    kt_state_io(s, g_chip_buffer, k_chip_state_bytes);
    if (loading(s) && kt_state_ok(s)) snd_chip_state_load(chip, g_chip_buffer);
  }
}

void cpu_record_fill(uint8_t rec[k_cpu_record_bytes], const snd_driver_ops* d) {
  int32_t registers[16];
  uint16_t sr = 0;
  uint32_t pc = 0;
  d->get_cpu(registers, &sr, &pc);
  for (int i = 0; i < 8; i++) {
    put_le32(rec + k_cpu_d + 4 * i, uint32_t(registers[i]));
    put_le32(rec + k_cpu_a + 4 * i, uint32_t(registers[8 + i]));
  }
  put_le32(rec + k_cpu_pc, pc);
  put_le32(rec + k_cpu_supervisor, (sr & k_sr_supervisor) ? 1 : 0);
  put_le32(rec + k_cpu_x, (sr & k_sr_x) ? 0x100 : 0);
  put_le32(rec + k_cpu_n, (sr & k_sr_n) ? 0x80 : 0);
  put_le32(rec + k_cpu_not_z, (sr & k_sr_z) ? 0 : 1);
  put_le32(rec + k_cpu_v, (sr & k_sr_v) ? 0x80 : 0);
  put_le32(rec + k_cpu_c, (sr & k_sr_c) ? 0x100 : 0);
  put_le32(rec + k_cpu_mask, sr & k_sr_mask);
}

// The record's registers and rebuilt status word become the pending load.
void cpu_record_pend(const uint8_t rec[k_cpu_record_bytes]) {
  for (int i = 0; i < 8; i++) {
    g_pending.registers[i] = int32_t(get_le32(rec + k_cpu_d + 4 * i));
    g_pending.registers[8 + i] = int32_t(get_le32(rec + k_cpu_a + 4 * i));
  }
  uint16_t sr = uint16_t(get_le32(rec + k_cpu_mask) & k_sr_mask);
  if (get_le32(rec + k_cpu_supervisor)) sr |= k_sr_supervisor;
  if (get_le32(rec + k_cpu_not_z) == 0) sr |= k_sr_z;
  if (get_le32(rec + k_cpu_c) & 0x100) sr |= k_sr_c;
  if (get_le32(rec + k_cpu_x) & 0x100) sr |= k_sr_x;
  if (get_le32(rec + k_cpu_n) & 0x80) sr |= k_sr_n;
  if (get_le32(rec + k_cpu_v) & 0x80) sr |= k_sr_v;
  g_pending.status = sr;
  g_pending.pc = get_le32(rec + k_cpu_pc);
  g_pending.pending = true;
}

void cpu_block(kt_state_stream* s) {
  uint8_t rec[k_cpu_record_bytes] = {};
  const snd_driver_ops* d = live_driver();
  if (saving(s) && d) cpu_record_fill(rec, d);
  kt_state_io_judged(s, rec, sizeof rec);
  g_record_read = false;
  if (saving(s) || !kt_state_ok(s) || !d) return;
  if (!stack_fits(s, d, get_le32(rec + k_cpu_a + 28), "")) return;
  g_record_pc = get_le32(rec + k_cpu_pc);
  g_record_read = true;
  if (loading(s)) cpu_record_pend(rec);
}

// Where the driver is to resume from the record read: false, with the
// stream failed and no load pending, when it cannot.
bool record_startable(kt_state_stream* s) {
  const snd_driver_ops* d = live_driver();
  if (!g_record_read || !d || resumable(s, d, g_record_pc)) return true;
  g_pending.pending = false;
  return false;
}

// A loaded log's count, judged in the check pass too: above the limit it
// fails the stream. board names the log's owner in the log line.
bool log_count_fits(kt_state_stream* s, uint32_t n, const char* board) {
  if (n <= k_replay_log_max) return true;
  refuse(s, "[%s] the state's replay log has %u entries, more than %u\n", board, n, k_replay_log_max);
  return false;
}

// A count of slices since the checkpoint that its log cannot hold. Every
// slice the driver runs ends in its slice end, which reads the interrupt
// level through the log once the board resumes it (or goes straight on); a
// checkpoint taken at a slice end is resumed with that read first. So the
// log since a checkpoint holds at least one entry for every slice but the
// last one the save saw, whatever the program did in them (a loop over
// registers alone reads nothing else): a real state never claims more
// than its entries plus one. Judged in the check pass, so that a state
// claiming more (millions of slices for a log of a few entries) is refused
// before the load changes anything.
bool slices_fit(kt_state_stream* s, uint32_t slices, uint32_t n) {
  if (uint64_t(slices) <= uint64_t(n) + 1) return true;
  refuse(s, "[snd] the state's RPL1 section claims %u 68000 slices since its checkpoint, more than its replay log "
            "of %u entries can hold\n",
         slices, n);
  return false;
}

// The 68000's checkpoint flag and, when set, the slices run since the
// checkpoint, its sample bank, its blob and the log since it. A load
// installs them and replays; when the replay comes out where the save was,
// the pending register load is dropped, else the driver resumes from its
// registers. The check pass reads the flag, the blob and the counts as a
// load does, to pass over the log and judge them. Whether the flag was
// set.
bool checkpoint_section(kt_state_stream* s) {
  const snd_driver_ops* d = live_driver();
  uint32_t valid = 0;
  if (saving(s)) {
    valid = d && snd_rl_checkpoint_usable() ? 1 : 0;
    if (d && !valid) {
      kt_log_write("[snd] the 68000 ran %s since its last checkpoint: this state's sound board is not resumed "
                   "exactly\n",
                   snd_rl_overflowed() ? "too long" : "without one");
    }
  }
  kt_state_io_judged(s, &valid, sizeof valid);
  if (!kt_state_ok(s) || valid == 0) return false;
  if (saving(s)) {
    uint32_t slices = uint32_t(snd_rl_slices_since_checkpoint());
    uint32_t bank = snd_rl_checkpoint_bank();
    snd_checkpoint_blob checkpoint = *snd_rl_blob();
    uint32_t n = uint32_t(snd_rl_log_count());
    kt_state_io(s, &slices, sizeof slices);
    kt_state_io(s, &bank, sizeof bank);
    kt_state_io(s, &checkpoint, sizeof checkpoint);
    kt_state_io(s, &n, sizeof n);
    if (n) {
      kt_state_io(s, const_cast<int32_t*>(snd_rl_log_values()), size_t(n) * 4);
      kt_state_io(s, const_cast<uint8_t*>(snd_rl_log_kinds()), n);
    }
    return true;
  }
  uint32_t slices = 0, bank = 0, n = 0;
  snd_checkpoint_blob checkpoint;
  kt_state_io_judged(s, &slices, sizeof slices);
  kt_state_io(s, &bank, sizeof bank);
  kt_state_io_judged(s, &checkpoint, sizeof checkpoint);
  kt_state_io_judged(s, &n, sizeof n);
  if (!kt_state_ok(s) || !log_count_fits(s, n, "snd") || !slices_fit(s, slices, n)) return true;
  if (d && !startable(s, d, get_le32(checkpoint.bytes + k_blob_pc), "checkpoint's")) return true;
  if (d && !checkpoint_fits(s, d, checkpoint)) return true;
  if (!loading(s)) {
    if (n) {
      io_skipped(s, n * 4);
      io_skipped(s, n);
    }
    return true;
  }
  std::vector<int32_t> values;
  std::vector<uint8_t> kinds;
  try {
    values.resize(n);
    kinds.resize(n);
  } catch (const std::bad_alloc&) {
    refuse(s, "[snd] out of memory for the state's replay log of %u entries\n", n);
    return true;
  }
  if (n) {
    kt_state_io(s, values.data(), size_t(n) * 4);
    kt_state_io(s, kinds.data(), n);
  }
  if (!kt_state_ok(s) || !d) return true;
  if (snd_rl_restore(&checkpoint, bank, slices, values.data(), kinds.data(), n) && replay68(0)) {
    g_pending.pending = false;
    return true;
  }
  // The driver stands where the replay left it unless its registers can
  // be resumed.
  if (g_record_read && !d->can_resume(g_record_pc)) {
    g_pending.pending = false;
    refuse(s, "[snd] the 68000's replay did not end where it was saved, and its saved pc %06X is no point it "
              "resumes at: the load fails\n",
           g_record_pc);
    return true;
  }
  kt_log_write("[snd] the 68000's replay did not end where it was saved: resuming from its registers\n");
  return true;
}

}  // namespace

void sound_state(kt_state_stream* s) {
  if (!g_present) return;
  sound_idle();
  const section_read reading(s, "sound board part");
  kt_state_io(s, g_ram1, k_sound_ram_bytes);
  kt_state_io(s, g_ram2, k_sound_ram_bytes);
  kt_state_io(s, &g_board, sizeof g_board);
  kt_state_io(s, &g_ppc, sizeof g_ppc);
  if (loading(s)) mask_loaded_board();
  if (kt_state_saving(s) != kt_state_check) reconcile_counters();
  chip_blocks(s);
  cpu_block(s);
}

// The first two blocks are written whether or not the board exists; the
// music board's follow while it is attached. A state made before the DMB
// had sections ends after the first two blocks; its load resets the DMB. A loaded mark moves the sound tick's next due time, which
// the interrupt controller works its quiet window out from.
void sound_state_ext(kt_state_stream* s) {
  sound_idle();
  const section_read reading(s, "sound board extension");
  kt_state_io(s, &g_tick_last, sizeof g_tick_last);
  kt_state_io(s, &g_ppc.tx_enable, sizeof g_ppc.tx_enable);
  if (loading(s)) irq_retime();
  if (kt_state_at_end(s)) {
    if (loading(s)) sound_dmb_ops()->reset();
    return;
  }
  sound_dmb_ops()->state(s);
}

// The last section, absent from older states: a load that finds it missing
// resumes the driver from the registers of the main part. The check pass
// judges its tag as the load does.
void sound_state_tail(kt_state_stream* s) {
  if (!g_present) return;
  sound_idle();
  if (kt_state_at_end(s)) {
    if (record_startable(s) && loading(s)) apply_pending_load();
    return;
  }
  const section_read reading(s, "RPL1 section");
  char tag[4];
  std::memcpy(tag, k_tail_tag, sizeof tag);
  kt_state_io_judged(s, tag, sizeof tag);
  if (!kt_state_ok(s)) return;
  if (std::memcmp(tag, k_tail_tag, sizeof tag) != 0) {
    refuse(s, "[snd] the state's last section is not tagged RPL1\n");
    return;
  }
  // Restored only while hashing is on.
  uint8_t hashes[k_hash_block_bytes] = {};
  if (saving(s)) snd_hash_block_save(hashes);
  kt_state_io(s, hashes, sizeof hashes);
  if (loading(s) && kt_state_ok(s)) snd_hash_block_load(hashes);
  if (!checkpoint_section(s) && kt_state_ok(s) && !record_startable(s)) return;
  if (loading(s) && kt_state_ok(s)) apply_pending_load();
  sound_dmb_ops()->replay_state(s);
}

void sound_board_reset() {
  sound_shutdown();
  std::free(g_ram1);
  std::free(g_ram2);
  g_ram1 = g_ram2 = nullptr;
  g_memory = {};
  g_present = false;
  g_program = g_samples = nullptr;
  g_program_size = g_samples_size = 0;
  std::memset(&g_ppc, 0, sizeof g_ppc);
  std::memset(&g_board, 0, sizeof g_board);
  sound_uart_reset();
  g_tot_p.store(0, std::memory_order_relaxed);
  g_tot_b.store(0, std::memory_order_relaxed);
  g_custom = 0;
  g_cue_write.store(0, std::memory_order_relaxed);
  g_cue_read.store(0, std::memory_order_relaxed);
  for (snd_field_record& r : g_mf) snd_hash_events_free(&r.hash);
  std::memset(g_mf, 0, sizeof g_mf);
  g_mf_rec = 0;
  g_field_n = g_sample = 0;
  g_batch_decided = g_batch = g_replay_slices = false;
  g_fields = 0;
  g_fields_made = 0;
  g_pending = {};
  g_quiet.store(false, std::memory_order_relaxed);
  g_threads_decided = false;
  g_dsp_decided = false;
  g_wait_us = 0;
  snd_worker_reset(&g_board_worker);
  snd_slice_hook = nullptr;
  snd_slice_no = 0;
  snd_api_reset();
  snd_rl_reset();
  mix_reset();
  snd_diag_reset();
  sound_dmb_ops()->reset();
}
