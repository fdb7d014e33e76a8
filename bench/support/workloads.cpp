/*
 * Sets up each workload and steps it by one unit: a run of the routine chain, a field of the drive
 * board, a sample or a field of sound. Set-up functions leave their boards, chips and images in
 * statics, and the run functions beside them work on that state, so a set-up comes before its
 * runs. The drive board's two set-ups share one runner, and the later call replaces the earlier
 * one's image and table. Noise and patterns come from fixed seeds and formulas, so that runs can
 * be compared.
 */
#include "bench/support/workloads.h"

#include <utility>
#include <vector>

#include "drive/board/drive_port.h"
#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_rows.h"
#include "drive/program/dl_step.h"
#include "drive/program/drive_native.h"
#include "link/board/comm_board.h"
#include "link/netplay.h"
#include "r3d/front/r3d_rows.h"
#include "runtime/core/host_services.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/ppc.h"
#include "sound/board/board_records.h"
#include "sound/dmb/dmb.h"
#include "sound/dmb/dmb_driver.h"
#include "sound/dmb/dmb_program.h"
#include "sound/ssp/chip.h"
#include "sound/board/sound.h"
#include "sound/board/uart_row.h"
#include "tests/support/drive/drive_routines.h"

namespace {

// The address each step hands on to, indexed by g_at. The last is k_end_of_interrupt, which stops
// the chain before g_at can pass the end.
uint32_t g_next[k_bench_chain_len];
int g_at;

// Filled at run time so the call stays indirect.
kt_routine_fn g_bare[k_hook_words];

// One function serves all 256 addresses and finds its place by g_at, not by the address, so a run
// must start with g_at at 0. A whole run charges 256 x 7 = 1,792 cycles.
void chain_step_abi() {
  kt_cyc += 7;
  kt_cret = g_next[g_at++];
}

void high_abi() {}

}  // namespace

void bench_fit_board_rows() {
  (void)sound_board_fit_rows();
  (void)r3d_fit_rows();
  (void)comm_board_fit_rows();
  drive_board_fit_port();
  link_fit_input_exchange();
}

void bench_board_up() {
  static std::vector<uint8_t> program(0x100000, 0x5A);
  kt_rom_image roms[k_rom_count] = {};
  roms[k_rom_program] = {program.data(), program.size()};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
}

void bench_chain_up() {
  static bool done = false;
  // A second call leaves before ppc_reset too, so it does not put the context back.
  if (done) return;
  done = true;
  ppc_reset();
  for (int i = 0; i < k_bench_chain_len; i++) {
    uint32_t pc = k_bench_chain_base + 4 * uint32_t(i);
    (void)kt_decomp_register(pc, chain_step_abi, "chain_step_abi", kt_kind::verified);
    g_next[i] = i + 1 < k_bench_chain_len ? pc + 4 : k_end_of_interrupt;
    // Indexed by guest word: addresses 0x1000 to 0x13FC fill entries 0x400 to 0x4FF.
    g_bare[pc / 4] = chain_step_abi;
  }
  // Refused once the list is full (the start-up's own entries come first).
  for (int i = 0; i < k_decomp_max_high; i++) {
    (void)kt_decomp_register(k_bench_high_base + 0x100 * uint32_t(i), high_abi, "high_abi", kt_kind::verified);
  }
  kt_decomp_init();
}

int bench_chain_run() {
  g_at = 0;
  return func_table_call(k_bench_chain_base);
}

uint32_t bench_chain_bare() {
  g_at = 0;
  uint32_t pc = k_bench_chain_base;
  while (pc != k_end_of_interrupt) {
    g_bare[pc / 4]();
    pc = kt_cret;
  }
  return pc;
}

namespace {

snd_field_record g_sound_field;
kt_host_services g_sound_host;

int surround_on() { return 1; }

}  // namespace

// A byte every 14 samples as the board paces them, and a cue on two of
// them; the chips' output a pattern over the whole 16-bit range and past it.
void bench_sound_field_refill(snd_field_record* field) {
  field->event_count = 0;
  // For 767 samples this makes 54 bytes, at samples 13 to 755, and 2 cues, each right after the
  // byte of its sample: 56 events.
  for (uint32_t i = 13; i < field->samples; i += 14) {
    field->events[field->event_count++] = {uint16_t(i), k_line_byte, uint8_t(0x90 + i % 7), 0, 0};
    if (i == 13 || i == 419) field->events[field->event_count++] = {uint16_t(i), k_line_cue, 0, 0xAF6F03, 1};
  }
}

snd_field_record* bench_sound_field() {
  snd_field_record* field = &g_sound_field;
  field->samples = 767;
  for (uint32_t i = 0; i < field->samples; i++) {
    field->ssp1[i][0] = int32_t(i * 7919 % 80000) - 40000;
    field->ssp1[i][1] = int32_t(i * 104729 % 60000) - 30000;
    field->ssp2[i][0] = int32_t(i * 1543 % 50000) - 25000;
    field->ssp2[i][1] = int32_t(i * 6151 % 70000) - 35000;
  }
  // The refill reads field->samples, so the count must be set by now.
  bench_sound_field_refill(field);
  return field;
}

void bench_sound_host(int surround) {
  // The installed host is dropped first, so that the copy does not start from an earlier call's
  // surround answer.
  kt_host_install(nullptr);
  g_sound_host = *kt_host();
  if (surround) g_sound_host.audio_surround = surround_on;
  kt_host_install(&g_sound_host);
}
// ---- the music board ----

void bench_dmb_playing(const uint8_t* mpeg, uint64_t size) {
  static const std::vector<uint8_t> image(0x7000, 0);
  sound_set_dmb_ops(dmb_board_ops());
  dmbp_install();
  dmb_init(image.data(), image.size(), mpeg, size);
  // The program boots only as samples are drawn, so they are drawn and thrown away until it
  // reports itself up, 200,000 at most.
  for (int i = 0; i < 200000 && !dmbc_booted(); i++) {
    int32_t left = 0, right = 0;
    dmb_sample(&left, &right);
  }
  bench_dmb_play_whole(uint32_t(size));
}

// The end goes out as three bytes, top byte first: 0x012345 is sent as 0x01, 0x23, 0x45, and bits
// above 24 are dropped. The table is sent in order, with the low bytes at 0xE4 and 0xE7 written
// again after 0xE0.
void bench_dmb_play_whole(uint32_t end) {
  const uint8_t ports[][2] = {{0xE2, 0}, {0xE3, 0}, {0xE4, 0}, {0xE5, uint8_t(end >> 16)}, {0xE6, uint8_t(end >> 8)},
                              {0xE7, uint8_t(end)}, {0xE0, 2}, {0xE4, 0}, {0xE7, uint8_t(end)}};
  for (const auto& p : ports) dmb_io_out(p[0], p[1]);
}

void bench_dmb_down() {
  dmb_detach();
  dmbc_set_routines(nullptr, 0);
  sound_set_dmb_ops(nullptr);
}

// ---- an SSP chip's effect DSP ----

sn_chip* bench_ssp_dsp(int steps, int which) {
  static std::vector<uint8_t> rams[2] = {std::vector<uint8_t>(0x80000), std::vector<uint8_t>(0x80000)};
  static sn_chip* chips[2];
  // Doubling the steps leaves the low bit to the chip, so each pair has its own seed: 126 steps
  // give 96525258 for chip 0 and 96525259 for chip 1. The generator below would stay at zero if
  // seeded with zero.
  uint32_t x = 96525006u + uint32_t(steps) * 2 + uint32_t(which);
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (uint8_t& b : rams[which]) b = uint8_t(next() >> 24);
  // The chip from the last call with this index goes here, so a pointer kept from that call is
  // dead.
  sn_destroy(chips[which]);
  sn_chip* chip = chips[which] = sn_create(rams[which].data(), 0x80000, nullptr, nullptr);
  w16(chip, 0x402, uint16_t(1 << 7 | 4));  // a ring of 16,384 words at 32 KB
  for (uint32_t i = 0; i < 64; i++) w16(chip, 0x700 + 2 * i, uint16_t(next()));
  for (uint32_t i = 0; i < 32; i++) w16(chip, 0x780 + 2 * i, uint16_t(next()));
  for (int k = 0; k < steps && k < k_sn_dsp_steps; k++) {
    const uint32_t at = 0x800 + 8 * uint32_t(k);
    // At most 49, placed in bits 6 to 11, which the mask below clears first: 49 becomes 0x0C40.
    const uint32_t ira = next() % 50;
    w16(chip, at, uint16_t(next() | 1));  // TWA odd: no step is all zero
    w16(chip, at + 2, uint16_t((next() & ~0x0FC0u) | ira << 6));
    w16(chip, at + 4, uint16_t(next() & ~0x00CCu));  // no NEGB, FRCL, YRL or ADRL
    w16(chip, at + 6, uint16_t(next()));
  }
  // Writes back the word already held there, so the program stays as built. It comes last, once
  // the steps are in.
  w16(chip, 0xBF0, chip->st.mpro[(0xBF0 - 0x800) >> 1]);
  return chip;
}

// ---- the drive board's busy program ------------------------------------------------------

namespace {

#define BENCH_DRIVE_NMI_ROWS(X) X(rt_bench_nmi, 0x0066, draft, standard, 0)
#define BENCH_DRIVE_ROWS(X) \
  KT_DRIVE_TIMER_START_ROWS(X) BENCH_DRIVE_NMI_ROWS(X) KT_DRIVE_BUSY_ROWS(X)
BENCH_DRIVE_NMI_ROWS(DL_ROUTINE_NAMES)
DL_POINTS(rt_bench_nmi, 0x0066, 0x0067, 0x0068, 0x0069)

void rt_bench_nmi() {
  DL_ROUTINE_BEGIN
  DL_AT(0x0066) DL_NEXT(0x0067, 4)
  DL_AT(0x0067) DL_NEXT(0x0068, 4)
  DL_AT(0x0068) DL_NEXT(0x0069, 4)
  DL_AT(0x0069) dl_retn();
  DL_JUMP_OUT(dl_ctx.Z.PC, k_dl_t_retn)
  DL_ROUTINE_END
}

DL_TABLE(k_bench_drive, BENCH_DRIVE_ROWS)

// T-states an NMI adds beyond the 4-T steps: its entry, and RETN's 10 more.
constexpr int64_t k_nmi_extra = k_dl_t_nmi + k_dl_t_retn - 4;

}  // namespace

void bench_drive_up() {
  static std::vector<uint8_t> image(65536, 0xFF);
  drive_board_set_rom(image.data(), image.size());
  dl_table_use(&k_bench_drive);
  drive_native.reset(0xEF, 0xFF);
}

int64_t bench_drive_field() {
  int64_t cy = dl_ctx.cy;
  double nmi = dl_io.next_nmi;
  drive_native.field(0x80);
  // Each NMI moves next_nmi on by one period, so the distance gives their number. An NMI costs its
  // entry, three 4-T steps and RETN; less k_nmi_extra that leaves 16 T-states, counted as 4
  // instructions.
  int64_t nmis = int64_t((dl_io.next_nmi - nmi) / k_dl_nmi_period);
  return (dl_ctx.cy - cy - nmis * k_nmi_extra) / 4;
}

// The target is a cycle count, so NMIs taken on the way use up part of it.
void bench_drive_steps(int64_t steps) { dl_run_to(dl_ctx.cy + 4 * steps); }

namespace {

// The program's table with each routine entered through a counter.
int64_t g_drive_entries = 0;
dl_table g_counted_program;
template <size_t I>
void counted_routine() {
  g_drive_entries++;
  dl_program_table.DL_FN[I]();
}
template <size_t... I>
void count_entries(std::index_sequence<I...>) {
  // The copy keeps the rest of the program's table; only the function pointers change, each to a
  // counter that calls the original at the same index.
  g_counted_program = dl_program_table;
  ((g_counted_program.DL_FN[I] = &counted_routine<I>), ...);
}

void drive_fields(int n) {
  for (int i = 0; i < n; i++) drive_native.field(0x80);
}

}  // namespace

void bench_drive_program_up(bool mode4) {
  static std::vector<uint8_t> image = [] {
    std::vector<uint8_t> rom(65536, 0xFF);  // 0x0000-0x46A1: an even number of 0xFF, folding to 0
    const uint8_t entry[] = {0xF9, 0x1B, 0x31, 0x42};  // row 4's entry 0: the start-up's table
    for (int i = 0; i < 4; i++) {
      rom[0x1A79 + i] = entry[i];
      // Each changed byte's difference from 0xFF is folded into the last byte of the range, so the
      // exclusive-or stays 0. The four differences 0x06, 0xE4, 0xCE and 0xBD make 0x91, and 0x46A1
      // ends as 0x6E.
      rom[0x46A1] ^= uint8_t(entry[i] ^ 0xFF);
    }
    return rom;
  }();
  count_entries(std::make_index_sequence<k_dl_routines>());
  drive_board_set_rom(image.data(), image.size());
  dl_table_use(&g_counted_program);
  // After the reset, fields run until the status has been 0xCC and then 0xFF; a 0xFF seen before
  // the 0xCC does not end the wait.
  drive_native.reset(0xEF, 0xFF);
  while (drive_native.out()->status != 0xCC) drive_native.field(0x80);
  while (drive_native.out()->status != 0xFF) drive_native.field(0x80);
  if (!mode4) return;
  for (uint8_t command : {0xC7, 0x02, 0x93}) {
    drive_native.write(command);
    // Five fields pass after each command before the next is written.
    drive_fields(5);
  }
}

int64_t bench_drive_program_field() {
  // The counter runs on across fields and set-ups, so a field's count is a difference.
  int64_t before = g_drive_entries;
  drive_native.field(0x80);
  return g_drive_entries - before;
}

// ---- an SSP chip's voices ----

sn_chip* bench_ssp_voices(int voices) {
  static std::vector<uint8_t> ram(0x80000);
  static sn_chip* chip;
  uint32_t x = 625341585;
  for (uint8_t& b : ram) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x >> 24);
  }
  sn_destroy(chip);
  chip = sn_create(ram.data(), uint32_t(ram.size()), nullptr, nullptr);
  w16(chip, 0x400, 15);
  for (int n = 0; n < voices && n < k_sn_slots; n++) {
    const uint32_t base = uint32_t(n) * 32;
    // Each voice has its own 0x4000 bytes, and 32 of them fill the RAM exactly. Voice 5 starts at
    // 0x14000, split into 1 in the first register and 0x4000 in the second. The longest loop end,
    // 0x1F80 for voice 31, stays inside its block.
    const uint32_t sa = 0x4000 * uint32_t(n);
    w16(chip, base + 0x00, uint16_t(0x0020 | (sa >> 16)));  // forward loop
    w16(chip, base + 0x02, uint16_t(sa));
    w16(chip, base + 0x04, 0x0100);
    w16(chip, base + 0x06, uint16_t(0x1000 + 0x80 * n));
    w16(chip, base + 0x08, 0x081F);  // AR 31, D2R 1
    w16(chip, base + 0x0A, 0x3C0F);
    w16(chip, base + 0x10, uint16_t((n % 4) << 11 | (37 * n) & 0x3FF));
    w16(chip, base + 0x12, uint16_t((n & 1) ? 0x1000 | 0x40 | 0x0A : 0));  // half with both LFOs
    w16(chip, base + 0x14, uint16_t((n & 0xF) << 3 | 5));
    w16(chip, base + 0x16, uint16_t(0xE000 | (n & 0x1F) << 8));
    // The key bit 0x0800 is set only now, with the voice's other registers already written.
    w16(chip, base + 0x00, uint16_t(0x0820 | (sa >> 16)));
  }
  // One write to slot 0 carries out the key-ons of all the slots together. The register's present
  // value is kept, so that slot 0 does not lose its own key bit and address.
  w16(chip, 0x00, uint16_t(chip->st.slots[0].regs[0] | 0x1000));
  return chip;
}
