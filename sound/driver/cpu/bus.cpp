// The sound board's 68000 bus over the board's memories.
#include "sound/driver/cpu/bus.h"

#include "runtime/core/log.h"
#include "sound/board/board_records.h"
#include "sound/board/replay.h"
#include "sound/ssp/front.h"
#include "sound/diag/snd_diag.h"
#include "sound/board/sound.h"

namespace {

// Takes each address down to 24 bits and routes it to RAM, the program ROM, the banked sample ROM
// or the bank register. Bytes do the real work: wide reads are assembled from them and wide writes
// split into them, so the chip touch comes before every byte. RAM reads are recorded or replaced
// at the width the caller asked for, so a replay must make the same RAM reads in the same order as
// the logged run. A bank write sets sample_bank, which later sample ROM reads add to their offset.
constexpr uint32_t k_address_mask = 0xFFFFFF;
constexpr uint32_t k_open_bus = 0xFF;

// The RAM byte an address names, or null when it names none (also while
// the board is absent).
uint8_t* ram_at(const snd_board_memory* m, uint32_t a) {
  if (a < k_bus_ram1_base + k_bus_ram_bytes) return m->ram1 ? m->ram1 + a : nullptr;
  if (a >= k_bus_ram2_base && a < k_bus_ram2_base + k_bus_ram_bytes) {
    return m->ram2 ? m->ram2 + (a - k_bus_ram2_base) : nullptr;
  }
  return nullptr;
}

// Looks at the address alone, not at whether the memory is there, so a RAM read that yields 0xFF
// for want of a board still takes its place in the log.
bool in_ram(uint32_t a) {
  return a < k_bus_ram1_base + k_bus_ram_bytes ||
         (a >= k_bus_ram2_base && a < k_bus_ram2_base + k_bus_ram_bytes);
}

// The byte the map gives, without the log.
uint32_t map_read(uint32_t a) {
  const snd_board_memory* m = sound_board_memory();
  if (const uint8_t* p = ram_at(m, a)) return *p;
  if (a >= k_bus_program_base && a < k_bus_program_base + k_bus_program_bytes) {
    const uint64_t offset = a - k_bus_program_base;
    return m->program && offset < m->program_size ? m->program[offset] : k_open_bus;
  }
  if (a >= k_bus_sample_base) {
    if (!m->samples || m->samples_size == 0) return k_open_bus;
    // Wraps over the image's size: with a 0x400000-byte image and bank 0, address 0xC00010 gives
    // offset 0x400010 and reads byte 0x10.
    const uint64_t offset = (uint64_t(a - k_bus_sample_base) + m->board->sample_bank) % m->samples_size;
    return m->samples[offset];
  }
  return k_open_bus;
}

// "KT_SND_RLTRACE": a read the log took ('L') or gave back ('P').
void trace_read(char how, int bits, uint32_t a, uint32_t value) {
  kt_log_write("%c rd%d %06X %X\n", how, bits, a, value);
}

// One byte read with the chips' touch first.
uint32_t touched_read(uint32_t a) {
  snd_chip_ram_touch(a);
  return map_read(a);
}

// Word and long reads: RAM values are logged (or replayed) whole.
uint32_t read_wide(uint32_t address, int bytes, uint8_t kind) {
  const uint32_t a = address & k_address_mask;
  const int mode = snd_rl_mode();
  if (mode == k_rl_replaying && in_ram(a)) {
    // The value comes from the log, but the touches are still made, so the chips are brought up to
    // date at the same points as in the logged run.
    for (int i = 0; i < bytes; i++) snd_chip_ram_touch((a + uint32_t(i)) & k_address_mask);
    const uint32_t value = snd_rl_read_replay(kind);
    if (snd_rl_trace) trace_read('P', 8 * bytes, a, value);
    return value;
  }
  uint32_t value = 0;
  // Each byte's address wraps at 24 bits on its own: a long at 0xFFFFFE takes its low two bytes
  // from 0x000000 and 0x000001.
  for (int i = 0; i < bytes; i++) value = value << 8 | touched_read((a + uint32_t(i)) & k_address_mask);
  if (mode == k_rl_logging && in_ram(a)) {
    snd_rl_read_log(kind, value);
    if (snd_rl_trace) trace_read('L', 8 * bytes, a, value);
  }
  return value;
}

}  // namespace

uint32_t snd_bus_rd8(uint32_t address) {
  const uint32_t a = address & k_address_mask;
  const int mode = snd_rl_mode();
  if (in_ram(a)) {
    if (mode == k_rl_replaying) {
      snd_chip_ram_touch(a);
      const uint32_t value = snd_rl_read_replay(k_rl_byte) & 0xFF;
      if (snd_rl_trace) trace_read('P', 8, a, value);
      return value;
    }
    const uint32_t value = touched_read(a);
    if (mode == k_rl_logging) {
      snd_rl_read_log(k_rl_byte, value);
      if (snd_rl_trace) trace_read('L', 8, a, value);
    }
    return value;
  }
  // Reads outside RAM are made live in every mode and leave no entry in the log.
  return touched_read(a);
}

uint32_t snd_bus_rd16(uint32_t address) { return read_wide(address, 2, k_rl_word); }
uint32_t snd_bus_rd32(uint32_t address) { return read_wide(address, 4, k_rl_long); }

void snd_bank_select(uint32_t value) {
  const snd_board_memory* m = sound_board_memory();
  if (!m->board) return;
  uint32_t bank = (value & k_bank_select_bit) ? k_bank_upper : 0;
  if (m->samples_size) bank = uint32_t(bank % m->samples_size);
  m->board->sample_bank = bank;
}

void snd_bus_wr8(uint32_t address, uint32_t value) {
  const uint32_t a = address & k_address_mask;
  // Tested ahead of the replay return below: sample_bank must follow the program in a replay too,
  // because sample ROM reads are not served from the log.
  if (a == k_bus_bank_register) {
    snd_bank_select(value & 0xFF);
    const snd_board_side* board = sound_board_memory()->board;
    if (board && snd_rl_mode() != k_rl_replaying) snd_hash_bank(board->sample_bank, value & 0xFF);
    return;
  }
  if (snd_rl_mode() == k_rl_replaying) return;
  snd_chip_ram_touch(a);
  if (uint8_t* p = ram_at(sound_board_memory(), a)) *p = uint8_t(value);
}

void snd_bus_wr16(uint32_t address, uint32_t value) {
  // The shifted value may keep bits above a byte, which snd_bus_wr8 cuts off. A word written to
  // 0x400000 selects the bank with its low byte.
  snd_bus_wr8(address, value >> 8);
  snd_bus_wr8(address + 1, value);
}

void snd_bus_wr32(uint32_t address, uint32_t value) {
  for (uint32_t i = 0; i < 4; i++) snd_bus_wr8(address + i, value >> (24 - 8 * i));
}

void snd_bus_where(uint64_t* field, uint32_t* sample) { sound_board_position(field, sample); }
