// The master volume, fades and part-wide settings (master.h).
#include "sound/driver/program/master.h"

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/system.h"

namespace {

// Turns a stored base and scale into the master volume, then works down from it: master and part
// level give the part's effective volume, which with a voice's level gives the slot's total level.
// op1 drives this chain through master_scale and then master_apply, which calls master_voice_chip
// once per chip. Values pass between them in the emulated registers, so the order of calls
// matters. The fade starts only fill in RAM state, and the remaining operations adjust single
// bytes. Cycles are charged along the path taken, so moving a branch changes the timing.
constexpr uint32_t k_reg_total_level = 0x0D;  // the low byte of slot word 0x0C
constexpr uint32_t k_level_adjust_high = 70;  // data above it gives +7
constexpr uint32_t k_level_adjust_low = 58;   // data below it gives -7
constexpr uint32_t k_level_adjust_zero = 64;

// The 16 x 16-bit multiply kept to 16 bits and shifted down a byte.
uint32_t scaled(uint32_t a, uint32_t b) { return ((a * b) & 0xFFFF) >> 8; }

// For each part record whose flags pass: the loop's set-up, the record's
// test and the dbra are charged around body.
template <class Body>
void each_part(snd_cpu* cpu, Body body) {
  // a1 and d7 carry the loop, so a body must leave both alone. A body that returns early only
  // skips its own record, since the step and the dbra follow it.
  cpu->a[1] = int32_t(k_ram_parts);
  snd_set_word(cpu->d[7], k_parts_max - 1);
  snd_cy(cpu, 12 + 4);
  do {
    const uint32_t part = uint32_t(cpu->a[1]);
    const uint32_t flags = snd_bus_rd8(part + part_record::pflags);
    snd_cy(cpu, 12);
    body(part, flags);
    cpu->a[1] += int32_t(k_record_bytes);
    snd_cy(cpu, 8);
  } while (snd_dbra(cpu, 7));
}

uint32_t op1(snd_cpu* cpu) {
  const uint32_t x = snd_an_low_byte(cpu->d[0]);
  snd_cy(cpu, 4);
  // A low byte of zero in d5 makes the data a new base; otherwise it is a new scale, applied to
  // the stored base.
  if (snd_bcc(cpu, snd_an_low_byte(cpu->d[5]) == 0, false)) {
    uint32_t base = (x + x) & 0xFF;
    snd_cy(cpu, 4 + 8);
    // Doubling plus one spreads 1-127 over 3-255, so 127 gives the full 255 while 0 stays 0.
    if (base) {
      base += 1;
      snd_cy(cpu, 4);
    }
    snd_set_byte(cpu->d[0], base);
  } else {
    snd_bus_wr8(k_ram_master_scale, x);
    snd_set_byte(cpu->d[0], snd_bus_rd8(k_ram_master_base));
    snd_cy(cpu, 16 + 16);
  }
  snd_cy(cpu, k_an_bsr_cycles);
  (void)master_scale(cpu);
  snd_cy(cpu, k_an_bsr_cycles);
  (void)master_apply(cpu);
  return snd_an_rts(cpu);
}

// Whether a fade-out or a fade-in runs, the tests and the branch away
// charged: a fade starts only while neither does.
bool fading(snd_cpu* cpu) {
  snd_cy(cpu, 16 + 8);
  return snd_bcc(cpu, (snd_bus_rd8(k_ram_fade_out) | snd_bus_rd8(k_ram_fade_in)) != 0, false);
}

uint32_t op3(snd_cpu* cpu) {
  if (fading(cpu)) return snd_an_rts(cpu);
  const uint32_t t = snd_an_low_byte(cpu->d[0]);
  const uint32_t master = snd_bus_rd8(k_ram_master_volume);
  // The same count marks the fade as running and loads its ticks. A count of 0 leaves fading()
  // false, so another fade can still start.
  snd_bus_wr8(k_ram_fade_out, t);
  snd_bus_wr8(k_ram_fade_ticks, t);
  snd_bus_wr8(k_ram_fade_saved, master);
  snd_bus_wr8(k_ram_fade_level, master >> 1);
  snd_cy(cpu, 12 + 12 + 16 + 16 + 8 + 12);
  return snd_an_rts(cpu);
}

uint32_t op4(snd_cpu* cpu) {
  if (fading(cpu)) return snd_an_rts(cpu);
  const uint32_t t = snd_an_low_byte(cpu->d[0]);
  snd_bus_wr8(k_ram_fade_in, t);
  snd_bus_wr8(k_ram_fade_ticks, t);
  // The fade-in saves half the master volume and starts its level at 0, where op3 saves the whole
  // and starts at half.
  snd_bus_wr8(k_ram_fade_saved, snd_bus_rd8(k_ram_master_volume) >> 1);
  snd_bus_wr8(k_ram_fade_level, 0);
  snd_bus_wr8(k_ram_fade_in_step, 0);
  snd_cy(cpu, 12 + 12 + 16 + 8 + 12 + 16 + 16);
  return snd_an_rts(cpu);
}

uint32_t op13(snd_cpu* cpu) {
  const int8_t x = int8_t(snd_an_low_byte(cpu->d[0]));
  snd_cy(cpu, 8);
  uint32_t v = uint8_t(x);
  // The compare is signed, so bytes from 0x80 up count as negative and end at -7. Data 58-70 gives
  // -6 to +6; 71 and above gives +7.
  if (snd_bcc(cpu, x > int8_t(k_level_adjust_high), false)) {
    v = k_level_adjust_high + 1;
    snd_cy(cpu, 8 + 10);
  } else {
    snd_cy(cpu, 8);
    if (snd_bcc(cpu, x < int8_t(k_level_adjust_low), false)) {
      v = k_level_adjust_low - 1;
      snd_cy(cpu, 8);
    }
  }
  snd_set_byte(cpu->d[0], v - k_level_adjust_zero);
  snd_bus_wr8(k_ram_level_adjust, v - k_level_adjust_zero);
  snd_cy(cpu, 8 + 16);
  return snd_an_rts(cpu);
}

// The note shift of every part without flag bit 0, free records too, by
// d1's low byte.
uint32_t sys_bump(snd_cpu* cpu) {
  const uint32_t step = snd_an_low_byte(cpu->d[1]);
  each_part(cpu, [cpu, step](uint32_t part, uint32_t flags) {
    snd_cy(cpu, 4);
    if (snd_bcc(cpu, (flags & k_part_kept) != 0, false)) return;
    const uint32_t at = part + part_record::ptranspose;
    snd_bus_wr8(at, snd_bus_rd8(at) + step);
    snd_cy(cpu, 16);
  });
  return snd_an_rts(cpu);
}

uint32_t sys8(snd_cpu* cpu) {
  cpu->d[1] = 1;
  snd_cy(cpu, 4);
  return sys_bump(cpu);
}

uint32_t sys9(snd_cpu* cpu) {
  // Only the low byte, 0xFF, is used; added to a byte it subtracts one, so a shift of 0 wraps to
  // 0xFF.
  cpu->d[1] = -1;
  snd_cy(cpu, 4 + 10);
  return sys_bump(cpu);
}

}  // namespace

uint32_t master_scale(snd_cpu* cpu) {
  const uint32_t base = snd_an_low_byte(cpu->d[0]);
  // The base is kept unscaled, so a later change of scale starts from it and not from an already
  // scaled value.
  snd_bus_wr8(k_ram_master_base, base);
  cpu->d[7] = int32_t(snd_bus_rd8(k_ram_master_scale));
  snd_cy(cpu, 12 + 12);
  // Four times the scale makes 64 cancel the shift by 8. With scale 32 and base 201, 128 x 201 >>
  // 8 gives 100.
  const uint32_t scale4 = (uint32_t(cpu->d[7]) << 2) & 0xFFFF;
  snd_set_word(cpu->d[7], scale4);
  snd_cy(cpu, 6 + 4);
  uint32_t master = (scale4 * (uint32_t(cpu->d[0]) & 0xFFFF)) >> 8;
  snd_cy(cpu, 38 + snd_mulu_extra(scale4));
  snd_cy(cpu, 8 + 16);
  snd_cy(cpu, 4 + 8);
  // Scale 128 and base 200 give 0x190; filling the low byte makes it 0x1FF, so master_apply stores
  // 0xFF as the volume byte and not 0x90.
  if (master & 0xFF00) {
    master |= 0xFF;
    snd_cy(cpu, 6);
  }
  cpu->d[0] = int32_t(master);
  return snd_an_rts(cpu);
}

uint32_t master_apply(snd_cpu* cpu) {
  snd_bus_wr8(k_ram_master_volume, snd_an_low_byte(cpu->d[0]));
  snd_cy(cpu, 12);
  const uint32_t multiplier = uint32_t(cpu->d[0]) & 0xFFFF;
  each_part(cpu, [cpu, multiplier](uint32_t part, uint32_t flags) {
    snd_cy(cpu, 4 + 8);
    if (snd_bcc(cpu, flags == 0 || (flags & k_part_kept) != 0, false)) return;
    uint32_t v = scaled(snd_bus_rd8(part + part_record::plevel), multiplier);
    snd_cy(cpu, 12 + 38 + snd_mulu_extra(multiplier) + 6 + 16);
    // The shift loses a step: level 255 under master 255 gives 254, and the one added restores
    // 255. Zero is left alone so that it stays silent.
    if (v) {
      v = (v + 1) & 0xFF;
      snd_cy(cpu, 4);
    }
    snd_cy(cpu, 8);
    // Must be written before the voice loops, because master_voice_chip reads the effective volume
    // back from the record.
    snd_bus_wr8(part + part_record::pvolume, v);
    snd_cy(cpu, 12);
    for (const uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
      // a4 and d6 are reloaded for each chip, since the previous call leaves a4 past the last
      // voice and d6 used up.
      cpu->a[4] = int32_t(base + k_ram_voices);
      snd_set_word(cpu->d[6], k_voices - 1);
      snd_cy(cpu, 12 + 4 + k_an_bsr_cycles);
      (void)master_voice_chip(cpu);
    }
  });
  return snd_an_rts(cpu);
}

uint32_t master_voice_chip(snd_cpu* cpu) {
  const uint32_t part = uint32_t(cpu->a[1]);
  const uint32_t channel = snd_bus_rd8(part + part_record::pchannel);
  const uint32_t volume = snd_bus_rd8(part + part_record::pvolume);
  do {
    const uint32_t voice = uint32_t(cpu->a[4]);
    snd_cy(cpu, 12);
    if (!snd_bcc(cpu, snd_bus_rd8(voice + k_voice_flags) == 0, false)) {
      snd_cy(cpu, 12);
      // Voices are matched to the part by channel, as they hold no link to its record.
      if (!snd_bcc(cpu, snd_bus_rd8(voice + k_voice_channel) != channel, false)) {
        const uint32_t p = scaled(snd_bus_rd8(voice + k_voice_level), volume);
        snd_cy(cpu, 12 + 12 + 38 + snd_mulu_extra(volume) + 6 + 16);
        // Total level is an attenuation. Level 200 at volume 128 gives p = 100 and (255 - 100) >>
        // 1 = 77; p = 0 takes 0xFF, as the formula would stop at 127. set_up in note_on.cpp
        // derives a new voice's level by the same curve.
        const uint32_t total = p == 0 ? 0xFF : (0xFF - p) >> 1;
        snd_cy(cpu, p == 0 ? 8 + 10 : 8 + 4 + 4 + 8);
        dev_put(snd_bus_rd32(voice + k_voice_slot), 0x100 | k_reg_total_level, total);
        snd_cy(cpu, 12 + 12);
      }
    }
    cpu->a[4] += int32_t(k_record_bytes);
    snd_cy(cpu, 8);
  } while (snd_dbra(cpu, 6));
  return snd_an_rts(cpu);
}

// The h_ functions are the entries named in the row table; C++ callers such as op1 use the plain
// functions and charge the bsr themselves.
uint32_t h_op1(snd_cpu* cpu) { return snd_popping_entry<op1>(cpu); }
uint32_t h_op3(snd_cpu* cpu) { return snd_popping_entry<op3>(cpu); }
uint32_t h_op4(snd_cpu* cpu) { return snd_popping_entry<op4>(cpu); }
uint32_t h_op13(snd_cpu* cpu) { return snd_popping_entry<op13>(cpu); }
uint32_t h_sys8(snd_cpu* cpu) { return snd_popping_entry<sys8>(cpu); }
uint32_t h_sys9(snd_cpu* cpu) { return snd_popping_entry<sys9>(cpu); }
uint32_t h_master_scale(snd_cpu* cpu) { return snd_popping_entry<master_scale>(cpu); }
uint32_t h_master_apply(snd_cpu* cpu) { return snd_popping_entry<master_apply>(cpu); }
uint32_t h_master_voice_chip(snd_cpu* cpu) { return snd_popping_entry<master_voice_chip>(cpu); }
