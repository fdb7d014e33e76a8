// The register-image decoder (dsp_image.h). Its cycles are those of
// the program's code, charged after each item's effects: 52 for a literal,
// 86 before the body of every other kind (76 before the end code).
#include "sound/driver/program/dsp_image.h"

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/cpu/charge.h"

namespace {

// The item kinds by (b >> 4) AND 7, as the jump table orders them.
enum : uint32_t { k_zeros = 0, k_small = 1, k_page = 2, k_base = 3, k_pair = 4, k_frequent = 5, k_long = 6 };

// The words s of a 0xC_ item by b AND 3, and the cycles its tests take
// after the 36 they all take.
constexpr uint32_t k_pair_words[4] = {0x0001, 0x0002, 0x0011, 0x0012};
constexpr int32_t k_pair_tests[4] = {10, 30, 50, 52};

// Writes through the general register path at a0, a0 advancing: a whole
// word, or one byte.
void put_word(snd_cpu* cpu, uint32_t value) {
  dev_wr16(uint32_t(cpu->a[0]), value);
  cpu->a[0] += 2;
}
void put_byte(snd_cpu* cpu, uint32_t value) {
  dev_wr8(uint32_t(cpu->a[0]), value);
  cpu->a[0] += 1;
}
uint32_t next_byte(snd_cpu* cpu) {
  const uint32_t b = snd_bus_rd8(uint32_t(cpu->a[2]));
  cpu->a[2] += 1;
  return b;
}

// One item after the 86 cycles of its head: count = b AND 15 in d0.
void put_body(snd_cpu* cpu, uint32_t kind, uint32_t b) {
  const uint32_t count = b & 0x0F;
  switch (kind) {
    case k_zeros:
      if (count == 15) {
        snd_set_byte(cpu->d[0], next_byte(cpu));
        snd_cy(cpu, 8 + 8);
      } else {
        snd_cy(cpu, 8 + 10);
      }
      do {
        put_word(cpu, 0);
        snd_cy(cpu, 12);
      } while (snd_dbra(cpu, 0));
      snd_cy(cpu, 10);
      return;
    case k_small:
      put_word(cpu, count);
      snd_cy(cpu, 8 + 10);
      return;
    case k_page:
      snd_set_word(cpu->d[0], (count + 0x10) << 8);
      put_word(cpu, uint32_t(cpu->d[0]));
      snd_cy(cpu, 8 + 22 + 4 + 8 + 10);
      return;
    case k_base:
      snd_set_word(cpu->d[0], count | 0x2000);
      put_word(cpu, uint32_t(cpu->d[0]));
      snd_cy(cpu, 8 + 8 + 10);
      return;
    case k_pair: {
      put_word(cpu, 0x2000);
      snd_cy(cpu, 12);
      const uint32_t s = k_pair_words[count & 3];
      cpu->d[2] = int32_t(s);
      snd_cy(cpu, 36 + k_pair_tests[count & 3]);
      put_word(cpu, s);
      snd_cy(cpu, 8 + 4);
      if (count & 8) {
        snd_cy(cpu, 10);
        return;
      }
      snd_cy(cpu, 12);
      put_byte(cpu, next_byte(cpu));
      snd_cy(cpu, 12);
      put_byte(cpu, 0);
      snd_cy(cpu, 12 + 10);
      return;
    }
    case k_frequent:
      snd_cy(cpu, 20);
      put_word(cpu, snd_bus_rd16(k_rom_frequent_words + 2 * count));
      snd_cy(cpu, 18 + 10);
      return;
    case k_long:
      put_byte(cpu, next_byte(cpu));
      snd_cy(cpu, 12);
      put_byte(cpu, next_byte(cpu));
      snd_cy(cpu, 12 + 10);
      return;
    default:
      return;
  }
}

}  // namespace

uint32_t dec_loop(snd_cpu* cpu) {
  for (;;) {
    cpu->d[0] = 0;
    snd_cy(cpu, 6);
    const uint32_t b = next_byte(cpu);
    snd_set_byte(cpu->d[0], b);
    snd_cy(cpu, 8);
    if (!(b & 0x80)) {
      snd_cy(cpu, 8);
      put_byte(cpu, b);
      snd_cy(cpu, 8);
      put_byte(cpu, next_byte(cpu));
      snd_cy(cpu, 12 + 10);
      continue;
    }
    snd_set_byte(cpu->d[1], b);
    snd_set_byte(cpu->d[0], b & 0x0F);
    snd_set_byte(cpu->d[1], b >> 3);
    snd_set_word(cpu->d[1], (b >> 3) & 0x0E);
    cpu->a[1] = int32_t(k_pc_dec_kinds + ((b >> 3) & 0x0E));
    snd_cy(cpu, 10 + 4 + 8 + 12 + 8 + 12 + 8);
    const uint32_t kind = (b >> 4) & 7;
    if (kind == 7) break;
    snd_cy(cpu, 10);  // the table's branch
    put_body(cpu, kind, b);
  }
  cpu->a[2] = int32_t(snd_bus_rd32(k_chip_base));
  snd_cy(cpu, 16);
  cpu->d[0] = 0;
  snd_cy(cpu, 6 + 10);
  return k_pc_h_param_write;
}

uint32_t h_decode_entry(snd_cpu* cpu) {
  cpu->a[2] += cpu->d[0];
  snd_cy(cpu, 6);
  cpu->a[2] += 2;
  snd_cy(cpu, 8);
  return dec_loop(cpu);
}

SND_HAND_TABLE(snd_hand_decode, SND_HAND_DECODE_ROWS)
