// Sound setups and tone sets (setups.h).
#include "sound/driver/program/setups.h"

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/program/master.h"
#include "sound/driver/program/system.h"

namespace {

// The calls of op7's code, by where their bsr stands.
constexpr uint32_t k_call_prog_0 = 0x602AC0;
constexpr uint32_t k_call_param_0 = 0x602AD0;
constexpr uint32_t k_call_prog_1 = 0x602AF0;
constexpr uint32_t k_call_param_1 = 0x602B00;
constexpr uint32_t k_call_tones_0 = 0x602B1C;
constexpr uint32_t k_call_tones_1 = 0x602B34;

// Record i starts at k_sample_records + 12 * i, and its three longs are the sample's start, length
// and end.
constexpr uint32_t k_sample_records = k_ram_tones + 4;  // 12 bytes each
constexpr uint32_t k_sample_bytes = 12;
constexpr uint32_t k_sample_start = 0;
constexpr uint32_t k_sample_length = 4;
constexpr uint32_t k_sample_end = 8;
// Bit 31 of a record's start marks it as pointing into the loaded set. k_repointed_byte is the
// same bit seen through the start's first byte, since the bus is big-endian.
constexpr uint32_t k_repointed = 0x80000000;
constexpr uint32_t k_repointed_byte = 0x80;
// The masked field holds the sample count minus 1, so a set has 1 to 64 samples.
constexpr uint32_t k_tone_set_count_mask = 0x3F;
constexpr int32_t k_mulu_12_cycles = 42;

constexpr uint32_t k_setup_master = 0;
constexpr uint32_t k_setup_program_0 = 1;
constexpr uint32_t k_setup_tones_0 = 3;
constexpr uint32_t k_setup_program_1 = 4;
constexpr uint32_t k_setup_tones_1 = 6;
constexpr uint32_t k_setup_parts = 7;
constexpr uint32_t k_setup_images = 8;
constexpr uint32_t k_part_image_bytes = 16;
constexpr uint32_t k_variant_0 = 2;  // the variant's offset from a0 for chip 0
constexpr uint32_t k_variant_1 = 5;  // and for chip 1
// Bit 7 of a setup byte means it names no value. The master volume and a chip's tone set then stay
// as they are, while a program byte still leads to a select call, with k_tone_set_none.
constexpr uint32_t k_leave = 0x80;

// The loaded set's records back at their saved addresses, in record order.
void undo_set(snd_cpu* cpu, uint32_t base) {
  const uint32_t count = snd_bus_rd8(base + k_ram_tone_count);
  snd_cy(cpu, 12 + 8);
  if (count == 0) {
    snd_cy(cpu, 10);
    return;
  }
  // The count drops to zero before the records are restored, so the next load counts up from zero.
  snd_bus_wr8(base + k_ram_tone_count, 0);
  cpu->a[1] = int32_t(base + k_ram_tone_saves);
  cpu->a[2] = int32_t(base + k_sample_records);
  snd_set_word(cpu->d[7], count - 1);
  snd_cy(cpu, 16 + 12 + 12 + 4);
  do {
    // The scan has no end test. It relies on the count matching the number of flagged records, and
    // on the set having listed its samples in ascending record order, because the saves were
    // stored in list order and are taken back in record order.
    while (!(snd_bus_rd8(uint32_t(cpu->a[2])) & k_repointed_byte)) {
      cpu->a[2] += int32_t(k_sample_bytes);
      snd_cy(cpu, 12 + 8 + 10);
    }
    snd_cy(cpu, 12 + 8);
    const uint32_t record = uint32_t(cpu->a[2]);
    const uint32_t saved = snd_bus_rd32(uint32_t(cpu->a[1]));
    cpu->a[1] += 4;
    cpu->d[1] = int32_t(saved);
    const uint32_t moved = snd_bus_rd32(record + k_sample_start);
    cpu->d[3] = int32_t(moved);
    snd_bus_wr32(record + k_sample_start, saved);
    // The end moves back by the distance the start moves, with the flag bit left out of the sum. A
    // sample at 0x1000 to 0x1800 that was moved to 0x5000 has its end at 0x5800, and 0x5800 +
    // 0x1000 - 0x5000 gives 0x1800 again.
    snd_bus_wr32(record + k_sample_end, snd_bus_rd32(record + k_sample_end) + saved - (moved & ~k_repointed));
    cpu->a[2] += int32_t(k_sample_bytes);
    snd_cy(cpu, 12 + 12 + 16 + 24 + 16 + 24 + 8);
  } while (snd_dbra(cpu, 7));
}

// The m samples of the set at a1 into the area at d0, each record
// repointed and its data copied word by word; -2 for a copy past the
// longest the load makes.
uint32_t load_set(snd_cpu* cpu, uint32_t base, uint32_t set) {
  const uint32_t m = (snd_bus_rd16(set) & k_tone_set_count_mask) + 1;
  cpu->a[1] = int32_t(set + 2);
  // The ROM holds the copy area as an offset within a chip's RAM, so the chip base is added. From
  // here on d0 is the address where the next sample goes.
  cpu->d[0] = int32_t(snd_bus_rd32(k_rom_tone_set_area) + snd_an_chip_base());
  cpu->a[2] = int32_t(base + k_ram_tone_saves);
  cpu->a[3] = int32_t(base + k_sample_records);
  snd_set_word(cpu->d[7], m - 1);
  snd_cy(cpu, 8 + 8 + 4 + 8 + 16 + 16 + 20 + 12 + 12);
  do {
    const uint32_t index = snd_bus_rd16(uint32_t(cpu->a[1]));
    cpu->a[1] += 2;
    const uint32_t record = uint32_t(cpu->a[3]) + k_sample_bytes * index;
    snd_cy(cpu, 8 + 4 + k_mulu_12_cycles + 8);
    const uint32_t source = snd_bus_rd32(record + k_sample_start);
    const uint32_t dest = uint32_t(cpu->d[0]);
    // The old start must be saved before the record is overwritten, as undo_set has no other
    // source for it.
    snd_bus_wr32(uint32_t(cpu->a[2]), source);
    cpu->a[2] += 4;
    snd_bus_wr32(record + k_sample_start, dest);
    snd_bus_wr8(record + k_sample_start, snd_bus_rd8(record + k_sample_start) | k_repointed_byte);
    // Counting sample by sample keeps the total equal to the records repointed so far, even when
    // the copy below is refused.
    snd_bus_wr8(base + k_ram_tone_count, snd_bus_rd8(base + k_ram_tone_count) + 1);
    snd_bus_wr32(record + k_sample_end, snd_bus_rd32(record + k_sample_end) - source + dest);
    snd_cy(cpu, 12 + 20 + 16 + 20 + 16 + 24 + 24);
    const uint32_t length = snd_bus_rd32(record + k_sample_length) & ~k_repointed;
    // The count is one word more than length / 2, as a dbra loop gives. Length 5 copies 3 words,
    // which covers the odd byte; length 4 also copies 3, and the extra word is overwritten by the
    // next sample, if there is one.
    const uint32_t words = ((length >> 1) & 0xFFFF) + 1;
    snd_cy(cpu, 16 + 16 + 8 + 12 + 8);
    if (words > k_tone_copy_words_max) return k_pc_untranslated;
    for (uint32_t i = 0; i < words; i++) {
      snd_bus_wr16(dest + 2 * i, snd_bus_rd16(source + 2 * i));
      snd_cy(cpu, 12 + 10);
    }
    snd_cy(cpu, 4);
    // An odd length is rounded up so the next sample starts on a word boundary: length 5 advances
    // d0 by 6.
    cpu->d[0] = int32_t(dest + length + (length & 1));
    snd_cy(cpu, 8 + 8 + 8 + 8);
  } while (snd_dbra(cpu, 7));
  return 0;
}

// A chip's program from setup byte at a0 + offset, with the variant read
// from where the choice left a0; the setup pointer kept on the stack.
void setup_program(snd_cpu* cpu, uint32_t chip_base, uint32_t offset, uint32_t variant_at, uint32_t call_prog,
                   uint32_t call_param) {
  const uint32_t record = uint32_t(cpu->a[0]);
  const uint32_t program = snd_bus_rd8(record + offset);
  cpu->d[0] = int32_t(program);
  snd_push32(cpu, record);
  // The chip base is stored before the calls because they work on whichever chip it names.
  snd_bus_wr32(k_chip_base, chip_base);
  snd_cy(cpu, 4 + 12 + 12 + 28 + 8);
  if (snd_bcc(cpu, (program & k_leave) != 0, false)) {
    cpu->d[0] = int32_t(k_tone_set_none);
    snd_cy(cpu, 4);
    snd_an_call(cpu, call_prog, k_pc_h_prog_select);
  } else {
    snd_an_call(cpu, call_prog, k_pc_h_prog_select);
    snd_set_byte(cpu->d[0], dev_rd8(uint32_t(cpu->a[0]) + variant_at));
    cpu->a[5] = int32_t(snd_an_chip_base());
    snd_cy(cpu, 12 + 16);
    snd_an_call(cpu, call_param, k_pc_h_param_write);
  }
  // The calls may move a0, so the setup record comes back from the stack for the next helper.
  cpu->a[0] = int32_t(snd_pop32(cpu));
  snd_cy(cpu, 12);
}

// Loads a chip's tone set through effect_select. A byte with bit 7 set returns before the chip
// base or a0 is touched.
void setup_tones(snd_cpu* cpu, uint32_t chip_base, uint32_t offset, uint32_t call) {
  const uint32_t record = uint32_t(cpu->a[0]);
  const uint32_t set = snd_bus_rd8(record + offset);
  snd_cy(cpu, 12 + 8);
  if (snd_bcc(cpu, (set & k_leave) != 0, false)) return;
  cpu->d[0] = int32_t(set);
  snd_push32(cpu, record);
  snd_bus_wr32(k_chip_base, chip_base);
  snd_cy(cpu, 4 + 12 + 12 + 28);
  snd_an_call(cpu, call, k_pc_h_effect_select);
  cpu->a[0] = int32_t(snd_pop32(cpu));
  snd_cy(cpu, 12);
}

// K part images into the first K part records, the others without flag
// bit 0 freed, and the new parts' effective volumes.
void setup_parts(snd_cpu* cpu, uint32_t images, uint32_t k) {
  for (uint32_t p = 0; p < k_parts_max; p++) {
    const uint32_t part = k_ram_parts + k_record_bytes * p;
    snd_cy(cpu, 12);
    if (!(snd_bus_rd8(part) & k_part_kept)) {
      snd_bus_wr8(part, 0);
      snd_cy(cpu, 12);
    }
    snd_cy(cpu, 8 + 10);
  }
  // The images overwrite the first k parts whether or not they were flagged as kept; the flag
  // protects only the parts after them.
  for (uint32_t i = 0; i < k; i++) {
    const uint32_t part = k_ram_parts + k_record_bytes * i;
    for (uint32_t b = 0; b < k_part_image_bytes; b++) {
      snd_bus_wr8(part + b, snd_bus_rd8(images + k_part_image_bytes * i + b));
      snd_cy(cpu, 12 + 10);
    }
    for (uint32_t b = k_part_image_bytes; b < k_record_bytes; b += 4) {
      snd_bus_wr32(part + b, 0);
      snd_cy(cpu, 20);
    }
    snd_cy(cpu, 14);
  }
  cpu->a[0] = int32_t(images + k_part_image_bytes * k);
  for (uint32_t i = 0; i < k; i++) {
    const uint32_t part = k_ram_parts + k_record_bytes * i;
    // The flag tested here is the new image's, already copied in. A kept part ignores the master
    // volume and scales by 0xFF.
    const uint32_t m = (snd_bus_rd8(part) & k_part_kept) ? 0xFF : snd_bus_rd8(k_ram_master_volume);
    const uint32_t volume = snd_bus_rd8(part + part_record::plevel);
    // Adding 1 to a nonzero product makes up for dividing by 256 rather than 255. With m 255 and
    // level 127, 32385 >> 8 is 126, and the result is 127. A product under 256 stays silent.
    uint32_t v = ((m * volume) & 0xFFFF) >> 8;
    snd_cy(cpu, 12 + 16 + 12 + 38 + snd_mulu_extra(volume) + 22 + 4);
    if (v) {
      v = (v + 1) & 0xFF;
      snd_cy(cpu, 4);
    }
    snd_bus_wr8(part + part_record::pvolume, v);
    snd_cy(cpu, 12 + 8 + 10);
  }
}

// Bit 0 of d5 picks the chip, and d0 passes through to effect_select as the tone set number.
uint32_t op5(snd_cpu* cpu) {
  cpu->d[5] = int32_t(uint32_t(cpu->d[5]) & 0xFFFFFF01u);
  snd_bus_wr32(k_chip_base, (cpu->d[5] & 1) ? k_bus_ram2_base : k_bus_ram1_base);
  snd_cy(cpu, 8 + 10 + 28);
  return effect_select(cpu);
}

}  // namespace

// Swaps the current chip's tone set for the one in d0's low byte. The old set is undone first,
// since load_set saves whatever starts the records hold and must find the original ones. It ends
// by returning the pc k_pc_tone_set_end, or load_set's refusal.
uint32_t effect_select(snd_cpu* cpu) {
  snd_sr_write(cpu, 0x2200);
  snd_cy(cpu, 16);
  const uint32_t base = snd_an_chip_base();
  cpu->a[5] = int32_t(base);
  const uint32_t t = snd_an_low_byte(cpu->d[0]);
  snd_cy(cpu, 16 + 12);
  if (snd_bcc(cpu, snd_bus_rd8(base + k_ram_tone_set) == t, false)) return k_pc_tone_set_end;
  undo_set(cpu, base);
  // The number is recorded before the range check, so one beyond the table counts as current with
  // no samples repointed.
  snd_bus_wr8(base + k_ram_tone_set, t);
  snd_cy(cpu, 12 + 8);
  if (snd_bcc(cpu, t == k_tone_set_none, false)) return k_pc_tone_set_end;
  const uint32_t sets = snd_bus_rd32(k_rom_tone_sets);
  cpu->a[1] = int32_t(sets);
  snd_cy(cpu, 16 + 8);
  // The table's first word is the highest valid set number, not the count.
  if (snd_bcc(cpu, int16_t(t) > int16_t(snd_bus_rd16(sets)), false)) return k_pc_tone_set_end;
  // Offsets are signed words relative to the table's start and follow the first word, so set 2
  // reads its offset at sets + 6.
  const uint32_t set = sets + uint32_t(int32_t(int16_t(snd_bus_rd16(sets + 2 + 2 * t))));
  snd_cy(cpu, 4 + 4 + 14 + 8);
  const uint32_t failed = load_set(cpu, base, set);
  if (failed) return failed;
  return k_pc_tone_set_end;
}

// Applies the setup numbered in d0: master volume, both chips' programs, both tone sets, then the
// parts. A number past the table's first word changes nothing.
uint32_t op7(snd_cpu* cpu) {
  const uint32_t setups = snd_bus_rd32(k_rom_setup_table);
  cpu->a[0] = int32_t(setups);
  const uint32_t s = uint32_t(cpu->d[0]) & 0xFFFF;
  snd_cy(cpu, 16 + 8);
  if (snd_bcc(cpu, int16_t(s) > int16_t(snd_bus_rd16(setups)), false)) return snd_an_rts(cpu);
  const uint32_t record = setups + uint32_t(int32_t(int16_t(snd_bus_rd16(setups + 4 + 2 * s))));
  cpu->a[0] = int32_t(record);
  snd_cy(cpu, 4 + 4 + 18);
  const uint32_t master = snd_bus_rd8(record + k_setup_master);
  snd_cy(cpu, 12 + 8);
  if (!snd_bcc(cpu, (master & k_leave) != 0, false)) {
    // The 7-bit setting is widened to an odd byte, so 0 becomes 1 and 127 becomes 255.
    // master_scale then works on d0, and its low byte is stored before setup_parts reads it.
    snd_set_byte(cpu->d[0], master * 2 + 1);
    snd_cy(cpu, 12 + 4 + 4 + k_an_bsr_cycles);
    (void)master_scale(cpu);
    snd_bus_wr8(k_ram_master_volume, snd_an_low_byte(cpu->d[0]));
    snd_cy(cpu, 12);
  }
  setup_program(cpu, k_bus_ram1_base, k_setup_program_0, k_variant_0, k_call_prog_0, k_call_param_0);
  setup_program(cpu, k_bus_ram2_base, k_setup_program_1, k_variant_1, k_call_prog_1, k_call_param_1);
  setup_tones(cpu, k_bus_ram1_base, k_setup_tones_0, k_call_tones_0);
  setup_tones(cpu, k_bus_ram2_base, k_setup_tones_1, k_call_tones_1);
  const uint32_t k = snd_bus_rd8(uint32_t(cpu->a[0]) + k_setup_parts);
  cpu->a[0] += int32_t(k_setup_images);
  snd_cy(cpu, 12 + 8 + 8);
  // With no part images the parts are left alone; even the freeing of unkept ones is skipped.
  if (snd_bcc(cpu, k == 0, false)) return snd_an_rts(cpu);
  setup_parts(cpu, uint32_t(cpu->a[0]), k);
  return snd_an_rts(cpu);
}

// These entries run the same bodies for calls that arrive through the step loop, where the return
// pc has to be popped.
uint32_t h_op5(snd_cpu* cpu) { return snd_popping_entry<op5>(cpu); }
uint32_t h_effect_select(snd_cpu* cpu) { return snd_popping_entry<effect_select>(cpu); }
uint32_t h_op7(snd_cpu* cpu) { return snd_popping_entry<op7>(cpu); }
