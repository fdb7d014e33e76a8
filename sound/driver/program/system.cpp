// The system commands' dispatch, the sequence starts and the system
// functions (system.h), and the joined table of the system commands'
// routines.
#include "sound/driver/program/system.h"

#include "runtime/core/log.h"
#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/program/layers.h"
#include "sound/driver/program/master.h"
#include "sound/driver/program/setups.h"
#include "sound/driver/program/sysfuncs.h"

namespace {

// Data byte 1 is split at these two bounds: 0x00-0x0F index k_sub_commands, 0x10-0x5F are sequence
// starts, and 0x60 up goes to the sequencer's dispatch.
constexpr uint32_t k_first_start = 0x10;
constexpr uint32_t k_first_channel_command = 0x60;
constexpr uint32_t k_music_player = k_ram_players;
// The effect players follow the music player in one table, which is why sysfuncs.cpp can clear all
// eight in one run.
constexpr uint32_t k_first_effect_player = k_ram_players + k_player_bytes;
constexpr uint32_t k_flag_effect = 0x80;
constexpr uint32_t k_flag_restart = 0x10;
constexpr uint32_t k_flag_id = 0x0F;
// Offsets into a music entry. Its flag byte at +0 only tells it from an effect entry; the routing
// bits come from +3.
constexpr uint32_t k_music_routing = 3;  // the music entry's byte with the routing bits
constexpr uint32_t k_music_long = 4;
constexpr uint32_t k_music_data = 8;

// The sub-commands' routines by data byte 1.
constexpr uint32_t k_sub_commands[16] = {
    k_pc_h_op0,  k_pc_h_op1,  k_pc_h_rts6025B8, k_pc_h_op3,  k_pc_h_op4,  k_pc_h_op5,
    k_pc_h_rts6025B8, k_pc_h_op7,  k_pc_h_op8,  k_pc_h_op9,  k_pc_h_op10, k_pc_h_op11,
    k_pc_h_rts6025B8, k_pc_h_op13, k_pc_h_rts6025B8, k_pc_h_rts6025B8,
};

// The targets a system function may name: the routines standing there.
constexpr uint32_t k_sys_targets[] = {
    k_pc_h_sys1,  k_pc_h_sys2,  k_pc_h_sys3,  k_pc_h_sys4,  k_pc_h_sys5,       k_pc_h_sys6,
    k_pc_h_sys7,  k_pc_h_sys8,  k_pc_h_sys9,  k_pc_h_sys12, k_pc_h_sys13,      k_pc_h_sys16,
    k_pc_h_sys19, k_pc_h_sys20, k_pc_h_rts602C78, k_pc_h_rts602C7A, k_pc_h_rts602C7C, k_pc_h_rts602CAC,
};

// Charges nothing itself: the callers count the read in their own sums.
uint32_t next_data(snd_cpu* cpu) {
  const uint32_t b = snd_bus_rd8(uint32_t(cpu->a[3]));
  cpu->a[3] += 1;
  return b;
}

// clear_16 called natively.
void clear_call(snd_cpu* cpu, uint32_t player) {
  cpu->a[4] = int32_t(player);
  snd_cy(cpu, 12 + k_an_bsr_cycles);
  (void)clear_16(cpu);
}

// The effect player an effect entry with flag byte f takes: the one of its
// id when f asks to restart it, else the first that is not playing; 0
// when all seven play.
uint32_t effect_player(snd_cpu* cpu, uint32_t f) {
  // With f = 0x93, bit 4 asks for a restart and the id is 3, so the first player holding id 3 is
  // taken, playing or not. If none holds it, the search goes on below for a free one.
  snd_cy(cpu, 10);
  if (snd_bcc(cpu, (f & k_flag_restart) != 0, false)) {
    for (uint32_t i = 0; i < k_effect_players; i++) {
      const uint32_t player = k_first_effect_player + k_player_bytes * i;
      snd_cy(cpu, 12 + 8);
      if (snd_bcc(cpu, snd_bus_rd8(player + k_player_id) == (f & k_flag_id), false)) return player;
      snd_cy(cpu, 8 + 10);
    }
    snd_cy(cpu, 14);
  }
  for (uint32_t i = 0; i < k_effect_players; i++) {
    const uint32_t player = k_first_effect_player + k_player_bytes * i;
    snd_cy(cpu, 12);
    if (snd_bcc(cpu, !(snd_bus_rd8(player + k_player_flags) & k_player_playing), false)) return player;
    snd_cy(cpu, 8 + 10);
  }
  snd_cy(cpu, 14);
  return 0;
}

// Sequence start r (data byte 1 - 0x10), entry e (data byte 2).
uint32_t sequence_start(snd_cpu* cpu, uint32_t r) {
  // The table opens with the highest start number, then one signed word offset per start: r = 2
  // reads the word at starts + 6.
  const uint32_t starts = snd_bus_rd32(k_rom_sequences);
  cpu->a[0] = int32_t(starts);
  snd_cy(cpu, 16 + 8 + 8);
  if (snd_bcc(cpu, int16_t(r) > int16_t(snd_bus_rd16(starts)), false)) return k_pc_an_ignored;
  const uint32_t row = starts + uint32_t(int32_t(int16_t(snd_bus_rd16(starts + 2 + 2 * r))));
  cpu->a[1] = int32_t(row);
  // Read only once r is accepted, so a start out of range leaves a3 on data byte 2.
  const uint32_t e = next_data(cpu);
  cpu->d[0] = int32_t(e);
  snd_cy(cpu, 4 + 4 + 14 + 4 + 8 + 8);
  if (snd_bcc(cpu, int16_t(e) > int16_t(snd_bus_rd16(row)), false)) return k_pc_an_ignored;
  // The row's offsets also count from the start of the whole table, not from the row.
  const uint32_t entry = starts + uint32_t(int32_t(int16_t(snd_bus_rd16(row + 2 + 2 * e))));
  snd_cy(cpu, 4 + 4 + 14 + 4);
  // Interrupt levels up to 6 are masked before a player record changes, so none of them can meet a
  // half-filled one. From here on the function leaves only through the two end addresses, never
  // through k_pc_an_ignored.
  snd_sr_write(cpu, 0x2700);
  snd_cy(cpu, 16);
  const uint32_t f = snd_bus_rd8(entry);
  snd_set_byte(cpu->d[3], f);
  cpu->a[2] = int32_t(entry + 1);
  snd_cy(cpu, 8 + 4);
  if (snd_bcc(cpu, (f & k_flag_effect) != 0, false)) {
    const uint32_t player = effect_player(cpu, f);
    // All seven effect players are busy: the new effect is dropped and no player is touched.
    if (!player) return k_pc_an_music_end;
    clear_call(cpu, player);
    // Must follow the clear, which wipes the whole 16-byte record, id included.
    snd_bus_wr8(player + k_player_id, f & k_flag_id);
    snd_bus_wr32(player + k_player_long, entry + 1);
    snd_bus_wr16(player + k_player_ticks, 1);
    snd_bus_wr8(player + k_player_flags, k_player_playing | (f & k_player_routing));
    snd_cy(cpu, 4 + 8 + 12 + 16 + 12 + 4 + 8 + 12);
    return k_pc_an_effect_end;
  }
  clear_call(cpu, k_music_player);
  snd_bus_wr8(k_music_player + k_player_flags, snd_bus_rd8(entry + k_music_routing) & k_player_routing);
  // A fade-out left from the music before must not carry over to the new one.
  snd_bus_wr8(k_ram_fade_out, 0);
  snd_bus_wr32(k_music_player + k_player_long, snd_bus_rd32(entry + k_music_long));
  snd_bus_wr32(k_music_player + k_player_data, entry + k_music_data);
  snd_bus_wr16(k_music_player + k_player_ticks, 1);
  // The playing bit goes in last, once the addresses and the tick count are in place.
  const uint32_t flags = snd_bus_rd8(k_music_player + k_player_flags);
  snd_bus_wr8(k_music_player + k_player_flags, flags | k_player_playing | k_player_music);
  snd_cy(cpu, 16 + 8 + 12 + 16 + 24 + 8 + 16 + 16 + 20);
  return k_pc_an_music_end;
}

}  // namespace

uint32_t h_midi_An(snd_cpu* cpu) {
  const uint32_t data1 = next_data(cpu);
  cpu->d[0] = int32_t(data1);
  snd_set_byte(cpu->d[2], data1);
  snd_cy(cpu, 4 + 8 + 4);
  snd_cy(cpu, 8);
  if (!snd_bcc(cpu, data1 < k_first_channel_command, false)) {
    snd_cy(cpu, 10);  // the branch to the sequencer's code
    // Zero means the dispatch is finished and the rts is performed here; any other value is the
    // address to go on at.
    const uint32_t next = snd_seq_dispatch(cpu);
    return next ? next : snd_rts(cpu);
  }
  snd_cy(cpu, 8);
  if (!snd_bcc(cpu, data1 < k_first_start, false)) return sequence_start(cpu, data1 - k_first_start);
  // Data byte 2 becomes the sub-command's argument in d0, such as op0's function number.
  cpu->d[0] = int32_t(next_data(cpu));
  snd_set_word(cpu->d[2], snd_bus_rd16(k_rom_an_offsets + 2 * data1));
  snd_cy(cpu, 4 + 8 + 4 + 4 + 14 + 8);
  // In range without a check, as data1 is below 0x10 here. The offset word only fills d2; the
  // target comes from the table.
  return k_sub_commands[data1];
}

uint32_t clear_16(snd_cpu* cpu) {
  // A dbra count of 3 makes four passes, sixteen bytes. a4 stays on the record and d7.w ends at
  // 0xFFFF.
  cpu->d[7] = 3;
  snd_cy(cpu, 4 + 4);
  const uint32_t at = uint32_t(cpu->a[4]);
  uint32_t i = 0;
  do {
    snd_bus_wr32(at + 4 * i++, 0);
    snd_cy(cpu, 20);
  } while (snd_dbra(cpu, 7));
  snd_cy(cpu, 8);
  return snd_an_rts(cpu);
}

uint32_t op0(snd_cpu* cpu) {
  const uint32_t f = snd_an_low_byte(cpu->d[0]);
  snd_cy(cpu, 8);
  // The compare is signed, so 0x80-0xFF count as negative and pass it; the bit 7 test below
  // catches them before they index the offset table.
  if (snd_bcc(cpu, int8_t(f) >= int8_t(k_sys_functions), false)) return snd_an_rts(cpu);
  snd_cy(cpu, 4);
  if (snd_bcc(cpu, (f & 0x80) != 0, false)) return k_pc_untranslated;
  const uint32_t offset = snd_bus_rd16(k_rom_sys_offsets + 2 * f);
  snd_set_word(cpu->d[0], offset);
  snd_cy(cpu, 4 + 14 + 14);
  // The offset is signed and counts from the offset table itself: 0xFFFE gives the address two
  // bytes before it. The mask keeps the 68000's 24 address bits.
  const uint32_t target = (k_rom_sys_offsets + uint32_t(int32_t(int16_t(offset)))) & 0xFFFFFF;
  // Only an address with a known routine is handed on; any other is logged and reported as
  // untranslated.
  for (const uint32_t known : k_sys_targets) {
    if (known == target) return target;
  }
  kt_log_write("[snd] sys op target %06X\n", target);
  return k_pc_untranslated;
}

uint32_t h_clear_16(snd_cpu* cpu) { return snd_popping_entry<clear_16>(cpu); }
uint32_t h_op0(snd_cpu* cpu) { return snd_popping_entry<op0>(cpu); }

// The program's bare rts instructions.
#define SND_PLAIN_RTS(name) \
  uint32_t name(snd_cpu* cpu) { return snd_rts(cpu); }
// Sub-commands 2, 6, 12, 14 and 15 land on this one and do nothing; the other four are targets a
// system function may name.
SND_PLAIN_RTS(h_rts6025B8)
SND_PLAIN_RTS(h_rts602C78)
SND_PLAIN_RTS(h_rts602C7A)
SND_PLAIN_RTS(h_rts602C7C)
SND_PLAIN_RTS(h_rts602CAC)
#undef SND_PLAIN_RTS

#define SND_HAND_AN_ROWS(X) SND_SYSTEM_ROWS(X) SND_MASTER_ROWS(X) SND_DSP_ROWS(X) SND_SETUP_ROWS(X) SND_SYSFUNC_ROWS(X)
SND_HAND_TABLE(snd_hand_an, SND_HAND_AN_ROWS)
