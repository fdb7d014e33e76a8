// Layer sets: the dispatch, the start and release of layers, and the
// operations that reshape the sounding ones (layers.h).
//
// The operations and the level and pitch routine charge the program's code
// from the cycle table between the pcs below, with the branches, loops,
// shifts and multiplies of varying time charged by their rules. The
// dispatch, the start and the release charge each instruction's 68000
// time. A branch on a value in sound RAM reads the value for the branch's
// cost and again, after that charge, for the path: an interrupt taken
// inside the charge may have changed it.
#include "sound/driver/program/layers.h"

#include "runtime/core/log.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/parts.h"
#include "sound/driver/program/samples.h"
#include "sound/driver/program/voices.h"

namespace {

// Read as a signed long in seq_dispatch, which leaves at once when it is negative; otherwise it is
// the address of a table with a word, the highest valid set number, followed by one long per set.
constexpr uint32_t k_set_table = k_rom_preset_table;  // u32; negative: no layer sets
constexpr uint32_t k_set_voice_limit = k_rom_lc;      // i8: most kept-class voices
constexpr uint32_t k_level_curve = k_rom_velocity;    // u32: the level table's block
constexpr uint32_t k_sets = k_ram_tracks;
constexpr uint32_t k_sets_mask = 7;
// Bit 3 of the channel in d5 picks the second chip; the three bits below it pick the set record.
constexpr uint32_t k_ssp2_channels = 0x08;
constexpr uint32_t k_tone_number_mask = 0x0FFF;
constexpr uint32_t k_tone_bytes = 12;
constexpr uint32_t k_tone_tracked = 0x80;  // byte 4 of a tone record: the layer stays tracked
constexpr uint32_t k_tone_flags = 4;
constexpr uint32_t k_layer_off = 0x80;
constexpr uint32_t k_key_execute = 0x10;   // slot byte 0: KYONEX
constexpr uint32_t k_slot_loop = 0x0C;     // byte: STWINH, SDIR
constexpr uint32_t k_slot_attack = 0x08;   // word
constexpr uint32_t k_slot_release = 0x0A;  // word
constexpr uint32_t k_slot_total_level = 0x0D;
constexpr uint32_t k_slot_modulation = 0x0E;  // word
constexpr uint32_t k_slot_pitch = 0x10;       // word: OCT, FNS
constexpr uint32_t k_slot_lfo = 0x12;         // word
constexpr uint32_t k_slot_send = 0x15;
constexpr uint32_t k_slot_level = 0x16;
// In the 68000 status register 0x2000 is supervisor mode with the interrupt mask at 0, and 0x2200
// is the same with levels 1 and 2 held off. The dispatch runs under the second and goes back to
// the first on leaving.
constexpr uint32_t k_closing_sr = 0x2000;
constexpr uint32_t k_dispatch_sr = 0x2200;

// ---- the 68000 times of the dispatch's, the start's and the release's code ----
constexpr int32_t k_cy_tst_l_abs = 20;
constexpr int32_t k_cy_sr = 16;
constexpr int32_t k_cy_lea = 8;
constexpr int32_t k_cy_clr_l_abs = 24;
constexpr int32_t k_cy_btst_imm_d = 10;
constexpr int32_t k_cy_move_l_imm_abs = 24;
constexpr int32_t k_cy_andi_w_d = 8;
constexpr int32_t k_cy_adda_w_d = 8;
constexpr int32_t k_cy_move_b_d_abs = 12;
constexpr int32_t k_cy_jmp_index = 14;
constexpr int32_t k_cy_bra = 10;
constexpr int32_t k_cy_moveq = 4;
constexpr int32_t k_cy_move_b_d16_d = 12;
constexpr int32_t k_cy_movea_l_abs = 20;
constexpr int32_t k_cy_cmp_w_ind = 8;
constexpr int32_t k_cy_movea_l_index = 18;
constexpr int32_t k_cy_move_w_ind_d = 8;
constexpr int32_t k_cy_addq_a = 8;
constexpr int32_t k_cy_move_b_postinc = 8;
constexpr int32_t k_cy_btst_d_ind = 8;
constexpr int32_t k_cy_btst_imm_d16 = 16;
constexpr int32_t k_cy_cmp_b_d16 = 12;
constexpr int32_t k_cy_bsr = 18;
constexpr int32_t k_cy_move_b_index_d = 14;
constexpr int32_t k_cy_andi_b_d = 8;
constexpr int32_t k_cy_movea_w_imm = 8;
constexpr int32_t k_cy_adda_l_abs = 18;
constexpr int32_t k_cy_movea_l_ind = 12;
constexpr int32_t k_cy_andi_w_imm = 8;
constexpr int32_t k_cy_cmp_w_abs = 12;
constexpr int32_t k_cy_sub_w_abs = 12;
// A 68000 mulu takes 38 cycles plus 2 for each set bit of the source operand; 12 has two set bits,
// hence 38 + 4 = 42. A different tone record size would need this value worked out again.
constexpr int32_t k_cy_mulu_12 = 42;
constexpr int32_t k_cy_adda_l_d = 8;
constexpr int32_t k_cy_move_l_a_abs = 16;
constexpr int32_t k_cy_move_b_ind_abs = 16;
constexpr int32_t k_cy_move_b_d16_d16 = 20;
constexpr int32_t k_cy_cmp_b_abs_l = 16;
constexpr int32_t k_cy_movem_w_save3 = 20;
constexpr int32_t k_cy_movem_w_load3 = 24;
constexpr int32_t k_cy_movea_l_abs_w = 16;
constexpr int32_t k_cy_move_l_a_d = 4;
constexpr int32_t k_cy_move_b_imm_d16 = 16;
constexpr int32_t k_cy_move_w_a_d = 4;
// A register shift of a byte or word takes 6 cycles plus 2 per place, so 5 places cost 16. The
// 2-place and 4-place shifts below follow the same rule with 10 and 14.
constexpr int32_t k_cy_lsr_w_5 = 16;
constexpr int32_t k_cy_move_b_d_index = 14;
constexpr int32_t k_cy_bset_d_ind = 12;
constexpr int32_t k_cy_move_b_abs_d16 = 20;
constexpr int32_t k_cy_ori_b_d = 8;
constexpr int32_t k_cy_move_b_d_d16 = 12;
constexpr int32_t k_cy_addq_b_d16 = 16;
constexpr int32_t k_cy_tst_b_abs = 12;
constexpr int32_t k_cy_move_w_abs_d = 12;
constexpr int32_t k_cy_clr_d16 = 16;
constexpr int32_t k_cy_movem_l_save4 = 40;
constexpr int32_t k_cy_movem_l_load4 = 44;
constexpr int32_t k_cy_lsr_b_4 = 14;
constexpr int32_t k_cy_add_d = 4;
constexpr int32_t k_cy_addq_d = 4;
constexpr int32_t k_cy_move_w_d_d16 = 12;
constexpr int32_t k_cy_lea_abs_l = 12;
constexpr int32_t k_cy_move_w_index_d16 = 22;
constexpr int32_t k_cy_bclr_d_ind = 12;
constexpr int32_t k_cy_ori_b_abs_l = 24;
constexpr int32_t k_cy_movea_l_imm = 12;
constexpr int32_t k_cy_move_b_imm_index = 18;
constexpr int32_t k_cy_lea_index = 12;
constexpr int32_t k_cy_bset_imm_d16 = 16;
constexpr int32_t k_cy_move_w_d16_d16 = 20;
constexpr int32_t k_cy_rts = 16;
constexpr int32_t k_cy_lsl_w_2 = 10;
constexpr int32_t k_cy_lsl_w_4 = 14;

// ---- the start's calls ----
constexpr uint32_t k_ss_find_return = 0x603432;   // after the free-voice search
constexpr uint32_t k_ss_start_return = 0x6034E4;  // after the sample start

// ---- op_pan's code ----
constexpr uint32_t k_pn_read = k_pc_h_op_pan;   // move.b (a3)+,d0
// These pcs cut the code into ranges that are charged one after another, each end being the next
// start. Moving one without its neighbour would charge an instruction twice or not at all.
constexpr uint32_t k_pn_call = 0x6035E2;        // bsr.w pan_decode
constexpr uint32_t k_pn_back = 0x6035E6;        // set_level's pan bits replaced
constexpr uint32_t k_pn_loop = 0x603600;        // the per-layer loop's test
constexpr uint32_t k_pn_pass = 0x603606;
constexpr uint32_t k_pn_slot = 0x603610;        // a5, the slot's byte 0x16
constexpr uint32_t k_pn_step = 0x603618;

// ---- op_volume's and op_mode's code ----
constexpr uint32_t k_vo_read = k_pc_h_op_volume;  // move.b (a3)+,d0; cmpi.b #6,d0
constexpr uint32_t k_vo_branch = 0x60362A;        // bls.s
constexpr uint32_t k_mo_read = k_pc_h_op_mode;    // move.b (a3)+,d0; andi.b #15,d0
constexpr uint32_t k_mo_shift = 0x603674;         // lsl.b #3,d0
constexpr uint32_t k_mo_mask = 0x603676;          // move.b #7,d7
constexpr uint32_t k_mo_bra = 0x60367A;
constexpr uint32_t k_mc_loop = 0x603642;
constexpr uint32_t k_mc_pass = 0x603648;
constexpr uint32_t k_mc_slot = 0x603652;          // a4 rebuilt, a5, the slot's byte 0x15
constexpr uint32_t k_mc_step = 0x603662;
constexpr uint32_t k_volume_max = 6;              // above it the level is 7
constexpr uint32_t k_volume_clamped = 7;
constexpr uint32_t k_keep_select = 0x78;
constexpr uint32_t k_keep_level = 0x07;

// ---- op_select's code ----
constexpr uint32_t k_se_test = k_pc_h_op_select;  // tst.b (a0)
constexpr uint32_t k_se_busy_branch = 0x603680;
constexpr uint32_t k_se_read = 0x603682;          // moveq, move.b (a3)+, the table
constexpr uint32_t k_se_compare = 0x60368C;
constexpr uint32_t k_se_branch = 0x60368E;
constexpr uint32_t k_se_store = 0x603690;         // set_number, set_level cleared
constexpr uint32_t k_se_shift = 0x603698;         // lsl.w #2,d0
constexpr uint32_t k_se_header = 0x60369A;        // the header, set_send, set_b4, set_volume

// ---- op_tempo's code ----
constexpr uint32_t k_te_read = k_pc_h_op_tempo;   // move.b (a3)+,d0
constexpr uint32_t k_te_shift = 0x6036B6;         // lsl.b #1,d0
constexpr uint32_t k_te_store = 0x6036B8;         // addq.b, set_volume, a4, d7, d6
constexpr uint32_t k_te_loop = 0x6036CA;
constexpr uint32_t k_te_pass = 0x6036D0;
constexpr uint32_t k_te_level = 0x6036DA;         // a5, vlevel
constexpr uint32_t k_te_halve = 0x6036E4;         // lsr.b #1,d1
constexpr uint32_t k_te_table = 0x6036E6;
constexpr uint32_t k_te_multiply = 0x6036F4;
constexpr uint32_t k_te_step = 0x603702;

// ---- tempo_scale's code ----
constexpr uint32_t k_ts_setup = k_pc_h_tempo;     // d3, d1, a3, and a word of no effect
constexpr uint32_t k_ts_compare = 0x60351E;
constexpr uint32_t k_ts_branch = 0x603520;        // bge.s to the next breakpoint
constexpr uint32_t k_ts_segment = 0x603522;       // x_(k-1) taken off
constexpr uint32_t k_ts_multiply = 0x603526;      // mulu.w slope
constexpr uint32_t k_ts_shift = 0x60352A;         // lsr.w #8,d0
constexpr uint32_t k_ts_add = 0x60352C;           // y_(k-1) added
constexpr uint32_t k_ts_next = 0x603532;
constexpr uint32_t k_ts_last = 0x60353A;          // y_4
constexpr uint32_t k_ts_store = 0x60353E;         // vlevel
constexpr uint32_t k_ts_halve = 0x603542;
constexpr uint32_t k_ts_table = 0x603544;
constexpr uint32_t k_ts_volume = 0x603552;
constexpr uint32_t k_ts_multiply_level = 0x603558;
constexpr uint32_t k_ts_pitch = 0x603566;         // d0, the value scale
constexpr uint32_t k_ts_muls = 0x60356C;
constexpr uint32_t k_ts_pitch_shift = 0x60356E;   // lsr.l #8,d0
constexpr uint32_t k_ts_base = 0x603570;          // the pitch base, note_key, d1
constexpr uint32_t k_ts_octave_shift = 0x60357A;  // lsl.w #1,d1
constexpr uint32_t k_ts_register = 0x60357C;      // the register word, d0 back
constexpr uint32_t k_ts_rts = 0x603590;
constexpr uint32_t k_breakpoint_passes = 3;       // dbra's count: four passes
constexpr uint32_t k_octave_carry = 0x4000;
constexpr uint32_t k_octave_field = 0x7800;
constexpr uint32_t k_fns_field = 0x03FF;

// The level formula's tail from its mulu at pc: d1 = d1.w x d0.w, then the
// total level (254 - (d1 >> 8)) >> 1 into the slot's byte 0x0D.
constexpr uint32_t k_lv_shift = 2;    // lsr.l #8,d1, from the mulu
constexpr uint32_t k_lv_rest = 4;     // addq.w, not.b
constexpr uint32_t k_lv_halve = 8;    // lsr.b #1,d1
constexpr uint32_t k_lv_write = 10;   // move.b d1,13(a5)
constexpr uint32_t k_lv_end = 14;

// The registers are kept as signed 32-bit values, so they go to unsigned before masking; callers
// that want a signed byte or word cast the result again.
uint32_t lo8(int32_t r) { return uint32_t(r) & 0xFF; }
uint32_t lo16(int32_t r) { return uint32_t(r) & 0xFFFF; }
uint32_t chip_base() { return snd_bus_rd32(k_chip_base); }
uint32_t voices_of(uint32_t base) { return k_ram_voices + base; }

// Byte 0 of a set record holds one bit per layer, set while the layer is tracked as sounding. The
// bit number is taken modulo 8, as btst does on a byte in memory.
bool layer_bit(uint32_t record, uint32_t layer) { return (snd_bus_rd8(record) >> (layer & 7)) & 1; }

// d5.w = (slot byte of layer d6 AND 0x1F) << 5, the code at pc (move.b,
// andi.b, lsl.w #5).
void slot_offset(snd_cpu* cpu, uint32_t pc) {
  const uint32_t record = uint32_t(cpu->a[0]);
  snd_set_byte(cpu->d[5], snd_bus_rd8(record + set_record::set_slots + uint32_t(int16_t(lo16(cpu->d[6])))));
  snd_set_byte(cpu->d[5], lo8(cpu->d[5]) & 0x1F);
  snd_cyr(cpu, pc, pc + 8);
  snd_set_word(cpu->d[5], lo16(cpu->d[5]) << 5);
  snd_cy_shift(cpu, pc + 8, pc + 10, 5);
}

// a5 = the slot of the voice record at a4 + d5.w; the record's address.
uint32_t layer_slot(snd_cpu* cpu) {
  // a4 must already hold the base of the current chip's voice records. d5.w is sign-extended as a
  // 68000 word index is, and the slot address comes from the record itself, not from the slot
  // number.
  const uint32_t voice = uint32_t(cpu->a[4]) + uint32_t(int16_t(lo16(cpu->d[5])));
  cpu->a[5] = int32_t(snd_bus_rd32(voice + k_voice_slot));
  return voice;
}

// The operations' per-layer loop from d6 = 0, d7 = 7: a pass for each
// sounding layer, the bit tested at test (beq.s over the pass), the d6 step
// at step and dbra after it.
template <class Pass>
void each_layer(snd_cpu* cpu, uint32_t test, Pass pass, uint32_t step) {
  // The caller sets d6 to 0 and d7 to 7, which makes eight passes because dbra runs until the
  // count goes below zero. The pass must leave a0, d6 and d7 as they are, since the loop tests and
  // steps them after it returns.
  const uint32_t record = uint32_t(cpu->a[0]);
  do {
    const uint32_t layer = lo16(cpu->d[6]);
    snd_cyr(cpu, test, test + 4);
    // The bit is read once for the branch's cost and once more for the path, so a layer that an
    // interrupt ends during the charge is passed over.
    snd_bcc(cpu, !layer_bit(record, layer), false);
    if (layer_bit(record, layer)) pass();
    snd_set_word(cpu->d[6], layer + 1);
    snd_cyr(cpu, step, step + 2);
  } while (snd_dbra(cpu, 7));
}

// a3 on the level table (the block the long at k_level_curve leads to, and
// the offset in its word at +2), charged over [pc, pc + 10).
uint32_t level_table(snd_cpu* cpu, uint32_t pc) {
  // The offset word is signed and counts from the start of the block, not from the word itself. a3
  // is overwritten here, so an operation that still needs its data byte must have read it before.
  const uint32_t block = snd_bus_rd32(k_level_curve);
  const uint32_t table = block + uint32_t(int32_t(int16_t(snd_bus_rd16(block + 2))));
  cpu->a[3] = int32_t(table);
  snd_cyr(cpu, pc, pc + 10);
  return table;
}

void level_tail(snd_cpu* cpu, uint32_t pc) {
  // Worked case: d1 = 0x80 and d0 = 0xFF give 0x7F80, shifted to 127; adding 1 and inverting the
  // byte gives 127, halved to 63. A zero product ends at 127, the most attenuation, and 255 x 255
  // ends at 0, the least. The inversion is what turns loudness into attenuation. a5 must point at
  // the slot.
  const uint32_t source = lo16(cpu->d[0]);
  cpu->d[1] = int32_t(lo16(cpu->d[1]) * source);
  snd_cy_mulu(cpu, pc, pc + k_lv_shift, source);
  cpu->d[1] = int32_t(uint32_t(cpu->d[1]) >> 8);
  snd_cy_shift(cpu, pc + k_lv_shift, pc + k_lv_rest, 8);
  snd_set_word(cpu->d[1], lo16(cpu->d[1]) + 1);
  snd_set_byte(cpu->d[1], ~lo8(cpu->d[1]));
  snd_cyr(cpu, pc + k_lv_rest, pc + k_lv_halve);
  snd_set_byte(cpu->d[1], lo8(cpu->d[1]) >> 1);
  snd_cy_shift(cpu, pc + k_lv_halve, pc + k_lv_write, 1);
  dev_wr8(uint32_t(cpu->a[5]) + k_slot_total_level, lo8(cpu->d[1]));
  snd_cyr(cpu, pc + k_lv_write, pc + k_lv_end);
}

// A call from the start into code the step loop runs; a return elsewhere
// names the pc it should have come back to.
void start_call(snd_cpu* cpu, uint32_t return_pc, uint32_t target) {
  snd_cy(cpu, k_cy_bsr);
  snd_bsr_call(cpu, return_pc, return_pc, target);
}

// The voice record and slot of a sounding layer: a4, a5, d5.
void layer_voice(snd_cpu* cpu, uint32_t record, uint32_t layer) {
  // Loads the registers tempo_scale works on for a layer that already sounds. d5 is written as a
  // whole long, so nothing left in its upper bits can reach the record address.
  cpu->d[5] = int32_t((snd_bus_rd8(record + set_record::set_slots + layer) & 0x1F) << 5);
  cpu->a[4] = int32_t(voices_of(chip_base()) + uint32_t(cpu->d[5]));
  cpu->a[5] = int32_t(snd_bus_rd32(uint32_t(cpu->a[4]) + k_voice_slot));
  snd_cy(cpu, k_cy_moveq + k_cy_move_b_index_d + k_cy_andi_b_d + k_cy_lsr_w_5 + k_cy_movea_w_imm + k_cy_adda_l_abs +
                  k_cy_adda_w_d + k_cy_movea_l_ind);
}

void release_layer(snd_cpu* cpu, uint32_t layer) {
  // Only the low word of d6 is replaced, which is the part track_voice_release reads as the layer
  // number. The return address is not pushed: the body is called directly and charges its own rts.
  cpu->d[6] = int32_t((uint32_t(cpu->d[6]) & 0xFFFF0000u) | layer);
  snd_cy(cpu, k_cy_bsr);
  (void)track_voice_release(cpu);
}

// skipped means this layer got no voice and the loop in op_start goes on to the next one.
// abandoned ends the whole start: the layers after it are not looked at and the closing key
// execute is not written.
enum class start_result { started, skipped, abandoned };

// Starts layer d6 of the entry at a2 for value d0 on a new voice.
start_result start_layer(snd_cpu* cpu, uint32_t record) {
  // Needs a0 on the set record, a2 on the layer entry, d6.w as the layer and d0 as the value. The
  // steps are the tone lookup, the limit check, the voice search, the bookkeeping, level and
  // pitch, the envelope, and last the sample start.
  const uint32_t entry = uint32_t(cpu->a[2]);
  const uint32_t layer = lo16(cpu->d[6]);
  const uint32_t tone = snd_bus_rd16(entry + layer_entry::tone) & k_tone_number_mask;
  snd_set_word(cpu->d[1], tone);
  snd_cy(cpu, k_cy_move_w_ind_d + k_cy_andi_w_imm + k_cy_cmp_w_abs);
  // The word at k_ram_tones + 2 is the last tone number of the bank and the one at k_ram_tones the
  // first. The mask keeps the tone at 0x0FFF or below, so the signed compare can't see it as
  // negative.
  const auto past_bank = [tone] { return int16_t(tone) > int16_t(snd_bus_rd16(k_ram_tones + 2)); };
  snd_bcc(cpu, past_bank(), true);
  if (past_bank()) return start_result::abandoned;
  const uint32_t first = snd_bus_rd16(k_ram_tones);
  if (tone < first) {
    // The index would wrap far past the bank: such a tone is abandoned like
    // one past its last.
    kt_log_write("[snd] layer tone %03X below the bank's first %04X\n", tone, first);
    return start_result::abandoned;
  }
  // The records follow the bank's two header words. With a first tone of 0x100, tone 0x105 has
  // index 5 and byte offset 60, so its record is at k_ram_tones + 64.
  snd_set_word(cpu->d[1], tone - first);
  cpu->d[1] = int32_t(lo16(cpu->d[1]) * k_tone_bytes);
  const uint32_t tone_record = k_ram_tones + 4 + uint32_t(cpu->d[1]);
  cpu->a[1] = int32_t(tone_record);
  // The record's address and its first byte are parked in sound RAM because a1 is reloaded just
  // below; both are read back after the voice search.
  snd_bus_wr32(k_ram_tone_ptr, tone_record);
  snd_bus_wr8(k_ram_budget_off, snd_bus_rd8(tone_record));
  snd_cy(cpu, k_cy_sub_w_abs + k_cy_mulu_12 + k_cy_lea + k_cy_adda_l_d + k_cy_move_l_a_abs + k_cy_move_b_ind_abs);

  const uint32_t counts = chip_base() + k_ram_voice_counts;
  cpu->a[1] = int32_t(chip_base());
  snd_set_byte(cpu->d[1], snd_bus_rd8(counts + k_count_limited));
  snd_cy(cpu, k_cy_movea_l_abs_w + k_cy_move_b_d16_d + k_cy_cmp_b_abs_l);
  // The test is made before the search, so a full class costs no search. Both sides are signed
  // bytes and equality counts as full: with a limit of 4, the start is skipped once the count is
  // 4.
  const auto at_limit = [counts] {
    return int8_t(snd_bus_rd8(counts + k_count_limited)) >= int8_t(snd_bus_rd8(k_set_voice_limit));
  };
  snd_bcc(cpu, at_limit(), true);
  if (at_limit()) return start_result::skipped;

  // d0, d6 and d7 as words across the search, which leaves the voice in a4.
  const int32_t d0 = cpu->d[0], d6 = cpu->d[6], d7 = cpu->d[7];
  snd_cy(cpu, k_cy_movem_w_save3);
  // a3 carries the chip base into the search. The data byte it pointed at has been read by
  // op_start already.
  cpu->a[3] = int32_t(chip_base());
  snd_cy(cpu, k_cy_movea_l_abs_w);
  start_call(cpu, k_ss_find_return, k_pc_h_find_free_voice);
  // A movem.w load sign-extends into the full register, so the upper halves of d0, d6 and d7 are
  // not restored but rebuilt from bit 15. The values in use here are small, so they come back
  // unchanged.
  cpu->d[0] = int32_t(int16_t(lo16(d0)));
  cpu->d[6] = int32_t(int16_t(lo16(d6)));
  cpu->d[7] = int32_t(int16_t(lo16(d7)));
  snd_cy(cpu, k_cy_movem_w_load3 + k_cy_move_l_a_d);
  const uint32_t voice = uint32_t(cpu->a[4]);
  // A zero a4 means that no voice was found. Neither the set record nor the voice counts have been
  // touched yet, so there is nothing to undo.
  if (snd_bcc(cpu, voice == 0, true)) return start_result::skipped;

  snd_bus_wr8(voice + k_voice_flags, k_flag_limited);
  const uint32_t slot = snd_bus_rd32(voice + k_voice_slot);
  cpu->a[5] = int32_t(slot);
  // Slots are 32 bytes apart, so the low word of the address divided by 32 gives the number:
  // 0x0140 becomes 0x0A. Readers mask the stored byte with 0x1F and shift it back by 5, which
  // serves as the offset of both the slot and its voice record.
  snd_set_word(cpu->d[5], (slot & 0xFFFF) >> 5);
  const uint32_t slot_number = lo8(cpu->d[5]);
  snd_bus_wr8(record + set_record::set_slots + layer, slot_number);
  // The layer is marked as sounding here, before its tone's flags are known; the bit is taken back
  // further down for a tone that isn't tracked.
  snd_bus_wr8(record, snd_bus_rd8(record) | (1u << (layer & 7)));
  // For a layer voice these fields hold other things than their names say: k_voice_pitch the layer
  // number, and k_voice_stream the byte offset of the set record that seq_dispatch stored.
  snd_bus_wr8(voice + k_voice_pitch, layer);
  snd_bus_wr8(voice + k_voice_stream, snd_bus_rd8(k_ram_set_cur));
  snd_bus_wr8(voice + k_voice_channel, 0xFF);
  // The old count becomes the voice's rank and the count then goes up: with two kept voices the
  // new one gets rank 2 and the count becomes 3. The read must come before the increment, or the
  // ranks would no longer start at 0.
  const uint32_t kept = snd_bus_rd8(counts + k_count_limited);
  snd_bus_wr8(voice + k_voice_rank, kept | k_rank_limited);
  snd_bus_wr8(counts + k_count_limited, kept + 1);
  snd_cy(cpu, k_cy_move_b_imm_d16 + k_cy_movea_l_ind + k_cy_move_w_a_d + k_cy_lsr_w_5 + k_cy_move_b_d_index +
                  k_cy_bset_d_ind + k_cy_move_b_d_d16 + k_cy_move_b_abs_d16 + k_cy_move_b_imm_d16 +
                  k_cy_movea_l_abs_w + k_cy_move_b_d16_d + k_cy_ori_b_d + k_cy_move_b_d_d16 + k_cy_addq_b_d16 +
                  k_cy_tst_b_abs);
  // A zero first byte in the tone record also counts the voice in the second total,
  // k_count_stream_limited.
  const auto budgeted = [] { return snd_bus_rd8(k_ram_budget_off) == 0; };
  snd_bcc(cpu, !budgeted(), false);
  if (budgeted()) {
    snd_bus_wr8(counts + k_count_stream_limited, snd_bus_rd8(counts + k_count_stream_limited) + 1);
    snd_cy(cpu, k_cy_addq_b_d16);
  }

  // a2, a4, a5 and d0 have to be in place by now, as tempo_scale takes the entry, the voice
  // record, the slot and the value from them. It writes the slot's total level and pitch and hands
  // d0 back unchanged.
  snd_cy(cpu, k_cy_bsr);
  (void)tempo_scale(cpu);
  // This is the pitch word as tempo_scale computed it, before its octave bits were moved into the
  // register's layout.
  snd_set_word(cpu->d[2], snd_bus_rd16(k_note_key));
  snd_cy(cpu, k_cy_move_w_abs_d);

  dev_wr8(slot + k_slot_loop, 0);
  dev_wr16(slot + k_slot_modulation, 0);
  dev_wr16(slot + k_slot_lfo, 0);
  dev_wr8(slot + k_slot_send, snd_bus_rd8(record + set_record::set_send));
  // The entry's byte goes to the slot and also to the set record, so the record keeps that of the
  // layer started last. op_pan builds on that copy and keeps its top three bits.
  const uint32_t level = snd_bus_rd8(entry + layer_entry::level);
  snd_set_byte(cpu->d[1], level);
  dev_wr8(slot + k_slot_level, level);
  snd_bus_wr8(record + set_record::set_level, level);
  snd_cy(cpu, 3 * k_cy_clr_d16 + k_cy_move_b_d16_d16 + k_cy_move_b_d16_d + 2 * k_cy_move_b_d_d16);

  // d0, d6, d7 and a2 as longs across the envelope and the sample start.
  const int32_t saved[4] = {cpu->d[0], cpu->d[6], cpu->d[7], cpu->a[2]};
  snd_cy(cpu, k_cy_movem_l_save4);
  // Each nibble n becomes the odd rate 2n + 1, between 1 and 31. An envelope byte of 0x93 gives
  // attack 19 and release 7.
  const uint32_t envelope = snd_bus_rd8(entry + layer_entry::envelope);
  const uint32_t attack = 2 * (envelope >> 4) + 1;
  const uint32_t release = 2 * (envelope & 0x0F) + 1;
  dev_wr16(slot + k_slot_attack, attack);
  dev_wr16(slot + k_slot_release, release);
  // The release rate also picks a word from a table of times, rate 7 being the word at byte 14. It
  // is stored in the voice now, so that track_voice_release can load the countdown without the
  // layer entry.
  snd_bus_wr16(voice + k_voice_release, snd_bus_rd16(k_rom_release_times + 2 * release));
  cpu->d[1] = int32_t(2 * release);
  cpu->a[1] = int32_t(k_rom_release_times);
  snd_cy(cpu, k_cy_moveq + k_cy_move_b_d16_d + k_cy_lsr_b_4 + k_cy_add_d + k_cy_addq_d + k_cy_move_w_d_d16 +
                  k_cy_move_b_d16_d + k_cy_andi_w_d + k_cy_add_d + k_cy_addq_d + k_cy_move_w_d_d16 + k_cy_add_d +
                  k_cy_lea_abs_l + k_cy_move_w_index_d16);

  const uint32_t tone_ptr = snd_bus_rd32(k_ram_tone_ptr);
  cpu->a[2] = int32_t(tone_ptr);
  snd_cy(cpu, k_cy_movea_l_abs_w + k_cy_btst_imm_d16);
  // Without this flag the tone plays on by itself: with its bit cleared, a later value neither
  // rescales nor releases it, the operations pass over it, and a value inside the window starts
  // another voice for the layer.
  const auto tracked = [tone_ptr] { return (snd_bus_rd8(tone_ptr + k_tone_flags) & k_tone_tracked) != 0; };
  snd_bcc(cpu, tracked(), false);
  if (!tracked()) {
    snd_bus_wr8(record, snd_bus_rd8(record) & ~(1u << (layer & 7)) & 0xFF);
    snd_cy(cpu, k_cy_bclr_d_ind);
  }
  start_call(cpu, k_ss_start_return, k_pc_h_start_stream);
  cpu->d[0] = saved[0];
  cpu->d[6] = saved[1];
  cpu->d[7] = saved[2];
  cpu->a[2] = saved[3];
  snd_cy(cpu, k_cy_movem_l_load4);
  return start_result::started;
}

// The value 0: every tracked layer released, no key execute.
uint32_t release_all(snd_cpu* cpu, uint32_t record) {
  // d7 still holds the count op_start took from the set definition, so the loop covers the layers
  // the definition has. track_voice_release leaves d7 and the low word of d6 alone, which the loop
  // relies on.
  cpu->d[6] = 0;
  snd_cy(cpu, k_cy_moveq);
  do {
    const uint32_t layer = lo16(cpu->d[6]);
    snd_cy(cpu, k_cy_btst_d_ind);
    snd_bcc(cpu, !layer_bit(record, layer), false);
    if (layer_bit(record, layer)) release_layer(cpu, layer);
    snd_set_word(cpu->d[6], lo16(cpu->d[6]) + 1);
    snd_cy(cpu, k_cy_addq_d);
  } while (snd_dbra(cpu, 7));
  return k_pc_start_zero_exit;
}

}  // namespace

// ---- the dispatch ----

uint32_t seq_dispatch(snd_cpu* cpu) {
  snd_cy(cpu, k_cy_tst_l_abs);
  // This exit comes before the status register and the chip base are written, so a program without
  // layer sets leaves both as they were up to this point.
  if (snd_bcc(cpu, int32_t(snd_bus_rd32(k_set_table)) < 0, true)) return k_pc_seq_exit;
  // The interrupt mask goes up before k_chip_base changes, since that long is shared state that
  // the operations read again and again through chip_base.
  snd_sr_write(cpu, k_dispatch_sr);
  snd_cy(cpu, k_cy_sr);
  cpu->a[0] = int32_t(k_sets);
  snd_bus_wr32(k_chip_base, k_bus_ram1_base);
  snd_cy(cpu, k_cy_lea + k_cy_clr_l_abs + k_cy_btst_imm_d);
  // The first chip's base is already stored, so only the second needs a write. The record offset
  // below uses three bits of the channel: channel 0x0B gives the second chip and record 3, at
  // offset 0x30.
  if (!snd_bcc(cpu, (uint32_t(cpu->d[5]) & k_ssp2_channels) == 0, false)) {
    snd_bus_wr32(k_chip_base, k_bus_ram2_base);
    snd_cy(cpu, k_cy_move_l_imm_abs);
  }
  const uint32_t offset = (lo16(cpu->d[5]) & k_sets_mask) << 4;
  snd_set_word(cpu->d[5], offset);
  cpu->a[0] += int32_t(offset);
  // start_layer copies this byte into the voice, which ties the voice to its set.
  snd_bus_wr8(k_ram_set_cur, offset);
  snd_cy(cpu, k_cy_andi_w_d + k_cy_lsl_w_4 + k_cy_adda_w_d + k_cy_move_b_d_abs);
  snd_cy(cpu, k_cy_andi_w_d + k_cy_add_d + k_cy_jmp_index + k_cy_bra);
  // Apart from the early exits in op_start and op_select, an operation takes one data byte at a3
  // and steps past it. Codes 6 and 7 have no operation and take none.
  switch (lo16(cpu->d[0]) & 7) {
    case 0:
      return op_start(cpu);
    case 1:
      return op_pan(cpu);
    case 2:
      return op_volume(cpu);
    case 3:
      return op_mode(cpu);
    case 4:
      return op_select(cpu);
    case 5:
      return op_tempo(cpu);
    default:
      return k_pc_seq_exit;
  }
}

uint32_t snd_seq_dispatch(snd_cpu* cpu) {
  // The body returns the pc of the exit it reached, and the four bytes there, the write that
  // reopens interrupts, are charged from that pc. Early exits pass through here too, so the mask
  // doesn't stay raised.
  const uint32_t exit = seq_dispatch(cpu);
  snd_sr_write(cpu, k_closing_sr);
  snd_cyr(cpu, exit, exit + 4);
  return 0;
}

uint32_t h_seq_dispatch(snd_cpu* cpu) {
  (void)snd_seq_dispatch(cpu);
  return snd_rts(cpu);
}

// ---- the start and the release ----

uint32_t op_start(snd_cpu* cpu) {
  const uint32_t record = uint32_t(cpu->a[0]);
  cpu->d[0] = int32_t(snd_bus_rd8(record + set_record::set_number));
  const uint32_t table = snd_bus_rd32(k_set_table);
  cpu->a[2] = int32_t(table);
  snd_cy(cpu, k_cy_moveq + k_cy_move_b_d16_d + k_cy_movea_l_abs + k_cy_cmp_w_ind);
  // The table's first word is the highest valid number, so an equal number is accepted. On this
  // exit the data byte has not been read and a3 has not moved.
  if (snd_bcc(cpu, int16_t(lo16(cpu->d[0])) > int16_t(snd_bus_rd16(table)), true)) return k_pc_seq_exit;
  snd_set_word(cpu->d[0], lo16(cpu->d[0]) << 2);
  snd_cy(cpu, k_cy_lsl_w_2);
  // The longs start after the count word: set 3 has its address at table + 2 + 12. The definition
  // opens with a word that is the layer count less one, ready for dbra, then two bytes that
  // op_select reads, then the layer entries at +4.
  const uint32_t definition = snd_bus_rd32(table + 2 + uint32_t(int16_t(lo16(cpu->d[0]))));
  cpu->d[7] = int32_t(snd_bus_rd16(definition));
  cpu->a[2] = int32_t(definition + 4);
  snd_cy(cpu, k_cy_movea_l_index + k_cy_move_w_ind_d + k_cy_addq_a);

  cpu->d[0] = int32_t(snd_bus_rd8(uint32_t(cpu->a[3])));
  cpu->a[3] += 1;
  snd_cy(cpu, k_cy_moveq + k_cy_move_b_postinc);
  // Zero is not matched against the layer windows; it ends the sounding layers whatever their
  // ranges are.
  if (!snd_bcc(cpu, lo8(cpu->d[0]) != 0, false)) return release_all(cpu, record);

  const uint32_t value = lo8(cpu->d[0]);
  cpu->d[6] = 0;
  snd_cy(cpu, k_cy_moveq);
  do {
    // The loop keeps the sounding layers in step with the value. Outside the window a sounding
    // layer is released; inside it a sounding layer gets a new level and pitch, and a silent one
    // is started. Both bounds belong to the window: with 0x20 to 0x5F, 0x5F is inside and 0x60
    // outside.
    const uint32_t entry = uint32_t(cpu->a[2]);
    const uint32_t layer = lo16(cpu->d[6]);
    const uint32_t low = snd_bus_rd8(entry + layer_entry::low);
    snd_cy(cpu, k_cy_btst_imm_d16);
    // Bit 7 of the low bound switches the entry off. Such a layer is passed over entirely, so even
    // a sounding one is neither released nor rescaled.
    if (!snd_bcc(cpu, (low & k_layer_off) != 0, true)) {
      const int8_t high = int8_t(snd_bus_rd8(entry + layer_entry::high));
      snd_cy(cpu, k_cy_cmp_b_d16);
      bool out = snd_bcc(cpu, value < low, false);
      if (!out) {
        snd_cy(cpu, k_cy_cmp_b_d16);
        out = snd_bcc(cpu, int8_t(value) > high, false);
      }
      snd_cy(cpu, k_cy_btst_d_ind);
      if (out) {
        snd_bcc(cpu, !layer_bit(record, layer), true);
        if (layer_bit(record, layer)) {
          release_layer(cpu, layer);
          snd_cy(cpu, k_cy_bra);
        }
      } else {
        snd_bcc(cpu, !layer_bit(record, layer), false);
        if (layer_bit(record, layer)) {
          // The voice, slot and entry registers are set first because tempo_scale takes no other
          // arguments. It restores d0, so the next layer is compared and scaled with the same
          // value.
          layer_voice(cpu, record, layer);
          snd_cy(cpu, k_cy_bsr);
          (void)tempo_scale(cpu);
          snd_cy(cpu, k_cy_bra);
        } else if (start_layer(cpu, record) == start_result::abandoned) {
          return k_pc_start_tone_exit;
        }
      }
    }
    // a2 is rebuilt from the entry this pass began with, then moved on by one entry. A skipped
    // layer takes the same step, which keeps a2 and d6 on the same layer.
    cpu->a[2] = int32_t(entry + layer_entry::bytes);
    snd_set_word(cpu->d[6], lo16(cpu->d[6]) + 1);
    snd_cy(cpu, k_cy_lea + k_cy_addq_d);
  } while (snd_dbra(cpu, 7));

  // One key execute on each chip keys on every slot the starts armed.
  dev_wr8(k_window_1, dev_rd8(k_window_1) | k_key_execute);
  snd_cy(cpu, k_cy_ori_b_abs_l);
  dev_wr8(k_window_2, dev_rd8(k_window_2) | k_key_execute);
  snd_cy(cpu, k_cy_ori_b_abs_l);
  return k_pc_start_exit;
}

uint32_t track_voice_release(snd_cpu* cpu) {
  // Takes the set record in a0 and the layer in d6.w, with k_chip_base already naming the layer's
  // chip. The slot is released first, then the voice is given its countdown, and last the layer's
  // bit is cleared. The slot number stays in the record but isn't used while the bit is clear.
  const uint32_t record = uint32_t(cpu->a[0]);
  const uint32_t layer = lo16(cpu->d[6]);
  const uint32_t base = chip_base();
  const uint32_t offset = (snd_bus_rd8(record + set_record::set_slots + uint32_t(int16_t(layer))) & 0x1F) << 5;
  cpu->d[5] = int32_t(offset);
  snd_cy(cpu, k_cy_moveq + k_cy_move_b_index_d + k_cy_andi_b_d + k_cy_lsr_w_5);
  // Key execute with the key-on bit clear: the slot enters its release.
  dev_wr8(k_window_offset + base + offset, k_key_execute);
  snd_cy(cpu, k_cy_movea_l_imm + k_cy_adda_l_abs + k_cy_move_b_imm_index);
  const uint32_t voice = voices_of(base) + offset;
  cpu->a[1] = int32_t(voice);
  // The voice is not freed here. The flag and the time stored by start_layer let it sound through
  // its release, and the ramp pass counts that time down before the voice is killed.
  snd_bus_wr8(voice + k_voice_flags, snd_bus_rd8(voice + k_voice_flags) | k_flag_countdown);
  snd_bus_wr16(voice + k_voice_countdown, snd_bus_rd16(voice + k_voice_release));
  snd_bus_wr8(record, snd_bus_rd8(record) & ~(1u << (layer & 7)) & 0xFF);
  snd_cy(cpu, k_cy_movea_w_imm + k_cy_adda_l_abs + k_cy_lea_index + k_cy_bset_imm_d16 + k_cy_move_w_d16_d16 +
                  k_cy_bclr_d_ind + k_cy_rts);
  return 0;
}

uint32_t h_op_start(snd_cpu* cpu) { return op_start(cpu); }
uint32_t h_tvr(snd_cpu* cpu) { return snd_popping_entry<track_voice_release>(cpu); }

// ---- the operations on the sounding layers ----

uint32_t op_pan(snd_cpu* cpu) {
  // The raw byte is turned into the slot's form by pan_decode, which works on d0 in place and is
  // entered as a real call with a return pc.
  snd_set_byte(cpu->d[0], snd_bus_rd8(uint32_t(cpu->a[3])));
  cpu->a[3] += 1;
  snd_cyr(cpu, k_pn_read, k_pn_call);
  snd_cy(cpu, k_cy_bsr);
  snd_bsr_call(cpu, k_pn_call, k_pn_back, k_pc_h_pan_decode);
  const uint32_t record = uint32_t(cpu->a[0]);
  const uint32_t at = record + set_record::set_level;
  // The top three bits of the set's byte stay and the decoded value is ORed in: 0xE5 with a
  // decoded 0x12 becomes 0xF2. The merged byte is then written to each sounding layer, replacing
  // that layer's own byte.
  snd_bus_wr8(at, (snd_bus_rd8(at) & 0xE0) | lo8(cpu->d[0]));
  snd_set_byte(cpu->d[0], snd_bus_rd8(at));
  cpu->d[7] = 7;
  cpu->d[6] = 0;
  // The voice base is loaded once, before the loop, as the pass changes only d5 and a5.
  cpu->a[4] = int32_t(voices_of(chip_base()));
  snd_cyr(cpu, k_pn_back, k_pn_loop);
  each_layer(
      cpu, k_pn_loop,
      [cpu] {
        slot_offset(cpu, k_pn_pass);
        (void)layer_slot(cpu);
        dev_wr8(uint32_t(cpu->a[5]) + k_slot_level, lo8(cpu->d[0]));
        snd_cyr(cpu, k_pn_slot, k_pn_step);
      },
      k_pn_step);
  return k_pc_pan_exit;
}

uint32_t op_volume(snd_cpu* cpu) {
  snd_set_byte(cpu->d[0], snd_bus_rd8(uint32_t(cpu->a[3])));
  cpu->a[3] += 1;
  snd_cyr(cpu, k_vo_read, k_vo_branch);
  // Values up to 6 go in as they are and larger ones enter at the step that loads 7, so 7 and 100
  // both end as 7.
  const bool in_range = snd_bcc(cpu, lo8(cpu->d[0]) <= k_volume_max, false);
  return op_mode_common(cpu, in_range ? k_pc_mode_volume : k_pc_mode_clamped);
}

uint32_t op_mode(snd_cpu* cpu) {
  // The low four bits move up to bits 3 to 6, so data 5 becomes 0x28. d7 then says which bits of
  // the old byte survive, here the low three that op_volume owns.
  snd_set_byte(cpu->d[0], snd_bus_rd8(uint32_t(cpu->a[3])) & 0x0F);
  cpu->a[3] += 1;
  snd_cyr(cpu, k_mo_read, k_mo_shift);
  snd_set_byte(cpu->d[0], lo8(cpu->d[0]) << 3);
  snd_cy_shift(cpu, k_mo_shift, k_mo_mask, 3);
  snd_set_byte(cpu->d[7], k_keep_level);
  snd_cyr(cpu, k_mo_mask, k_mo_bra);
  snd_cy(cpu, k_cy_bra);
  return op_mode_common(cpu, k_pc_mode_common);
}

uint32_t op_mode_common(snd_cpu* cpu, uint32_t entry_pc) {
  // The entry pc stands for where the code is entered, and the compares play out the fall-through:
  // the clamped entry runs both lines, the volume entry the second, the common entry neither. This
  // depends on the three pcs rising in that order.
  if (entry_pc <= k_pc_mode_clamped) cpu->d[0] = int32_t(k_volume_clamped);
  if (entry_pc <= k_pc_mode_volume) snd_set_byte(cpu->d[7], k_keep_select);
  const uint32_t record = uint32_t(cpu->a[0]);
  const uint32_t at = record + set_record::set_send;
  // The two operations share one byte without disturbing each other. Mode 5 on 0x17 keeps 7 and
  // gives 0x2F; volume 4 on that keeps 0x28 and gives 0x2C. Bit 7 is in neither mask, so it ends
  // up clear.
  snd_set_byte(cpu->d[1], (snd_bus_rd8(at) & lo8(cpu->d[7])) | lo8(cpu->d[0]));
  snd_bus_wr8(at, lo8(cpu->d[1]));
  cpu->d[7] = 7;
  cpu->d[6] = 0;
  snd_cyr(cpu, entry_pc, k_mc_loop);
  each_layer(
      cpu, k_mc_loop,
      [cpu] {
        slot_offset(cpu, k_mc_pass);
        // Here the voice base is loaded again in each pass, unlike in op_pan and op_tempo, and its
        // time is part of the range charged after the slot write.
        cpu->a[4] = int32_t(voices_of(chip_base()));
        (void)layer_slot(cpu);
        dev_wr8(uint32_t(cpu->a[5]) + k_slot_send, lo8(cpu->d[1]));
        snd_cyr(cpu, k_mc_slot, k_mc_step);
      },
      k_mc_step);
  return k_pc_mode_exit;
}

uint32_t op_select(snd_cpu* cpu) {
  const uint32_t record = uint32_t(cpu->a[0]);
  snd_cyr(cpu, k_se_test, k_se_busy_branch);
  // A set can't be exchanged while one of its layers is tracked as sounding, since the slot
  // numbers and bits in the record belong to the old set's layers. The request is dropped with a3
  // still on the data byte.
  const auto busy = [record] { return snd_bus_rd8(record + set_record::set_active) != 0; };
  snd_bcc(cpu, busy(), false);
  if (busy()) return k_pc_select_exit;
  cpu->d[0] = int32_t(snd_bus_rd8(uint32_t(cpu->a[3])));
  cpu->a[3] += 1;
  const uint32_t table = snd_bus_rd32(k_set_table);
  cpu->a[2] = int32_t(table);
  snd_cyr(cpu, k_se_read, k_se_compare);
  snd_cyr(cpu, k_se_compare, k_se_branch);
  if (snd_bcc(cpu, int16_t(lo16(cpu->d[0])) > int16_t(snd_bus_rd16(table)), false)) return k_pc_select_exit;
  // The number is stored only after the range test, so a bad one leaves the old set in place. The
  // level byte is cleared and stays 0 until a layer starts or op_pan writes it.
  snd_bus_wr8(record + set_record::set_number, lo8(cpu->d[0]));
  snd_bus_wr8(record + set_record::set_level, 0);
  snd_cyr(cpu, k_se_store, k_se_shift);
  snd_set_word(cpu->d[0], lo16(cpu->d[0]) << 2);
  snd_cy_shift(cpu, k_se_shift, k_se_header, 2);
  // Two bytes past the definition's start are the set's initial send byte and the byte for set_b4.
  // a2 ends on the first layer entry, the same place op_start works out.
  const uint32_t header = snd_bus_rd32(table + 2 + uint32_t(int16_t(lo16(cpu->d[0])))) + 2;
  snd_bus_wr8(record + set_record::set_send, snd_bus_rd8(header));
  snd_bus_wr8(record + set_record::set_b4, snd_bus_rd8(header + 1));
  // 0xFF is the largest scale, the same one op_tempo makes from data 127.
  snd_bus_wr8(record + set_record::set_volume, 0xFF);
  cpu->a[2] = int32_t(header + 2);
  snd_cyr(cpu, k_se_header, k_pc_select_exit);
  return k_pc_select_exit;
}

uint32_t op_tempo(snd_cpu* cpu) {
  // The byte scales the set's loudness. Doubling and adding 1 spreads 0 to 127 over 1 to 255, so
  // 0x40 becomes 0x81 and even data 0 leaves a scale of 1. It is stored for later starts and
  // applied at once to the sounding layers.
  snd_set_byte(cpu->d[0], snd_bus_rd8(uint32_t(cpu->a[3])));
  cpu->a[3] += 1;
  snd_cyr(cpu, k_te_read, k_te_shift);
  snd_set_byte(cpu->d[0], lo8(cpu->d[0]) << 1);
  snd_cy_shift(cpu, k_te_shift, k_te_store, 1);
  snd_set_byte(cpu->d[0], lo8(cpu->d[0]) + 1);
  const uint32_t record = uint32_t(cpu->a[0]);
  snd_bus_wr8(record + set_record::set_volume, lo8(cpu->d[0]));
  cpu->a[4] = int32_t(voices_of(chip_base()));
  cpu->d[7] = 7;
  cpu->d[6] = 0;
  snd_cyr(cpu, k_te_store, k_te_loop);
  each_layer(
      cpu, k_te_loop,
      [cpu] {
        slot_offset(cpu, k_te_pass);
        const uint32_t voice = layer_slot(cpu);
        // tempo_scale left the layer's unscaled curve level in the voice, so the new total level
        // can be worked out without the value that started the layer. Halving it gives an index of
        // 0 to 127 into the level table.
        cpu->d[1] = int32_t(snd_bus_rd8(voice + k_voice_level));
        snd_cyr(cpu, k_te_level, k_te_halve);
        snd_set_byte(cpu->d[1], lo8(cpu->d[1]) >> 1);
        snd_cy_shift(cpu, k_te_halve, k_te_table, 1);
        const uint32_t table = level_table(cpu, k_te_table);
        snd_set_byte(cpu->d[1], snd_bus_rd8(table + uint32_t(int16_t(lo16(cpu->d[1])))));
        snd_cyr(cpu, k_te_table + 10, k_te_multiply);
        level_tail(cpu, k_te_multiply);
      },
      k_te_step);
  return k_pc_tempo_exit;
}

// ---- the level and pitch of one layer ----

uint32_t tempo_scale(snd_cpu* cpu) {
  // Expects a0 on the set record, a2 on the layer entry, a4 on the voice record, a5 on the slot
  // and d0 as the value. The value is kept in d3, because d0 is used up twice, first for the level
  // and then for the pitch. d1 and a3 are lost.
  const uint32_t entry = uint32_t(cpu->a[2]);
  cpu->d[3] = cpu->d[0];
  cpu->d[1] = int32_t(k_breakpoint_passes);
  // Breakpoints are four bytes apart: x, y, then a slope word for the segment that ends there. The
  // search starts at the second one and stops at the first x above the value, so the segment's
  // start lies four bytes before a3.
  cpu->a[3] = int32_t(entry + 6);
  snd_cyr(cpu, k_ts_setup, k_ts_compare);
  bool found = false;
  do {
    const uint32_t at = uint32_t(cpu->a[3]);
    snd_cyr(cpu, k_ts_compare, k_ts_branch);
    if (!snd_bcc(cpu, int8_t(lo8(cpu->d[0])) >= int8_t(snd_bus_rd8(at)), false)) {
      found = true;
      break;
    }
    cpu->a[3] = int32_t(at + 4);
    snd_cyr(cpu, k_ts_next, k_ts_next + 4);
  } while (snd_dbra(cpu, 1));
  const uint32_t at = uint32_t(cpu->a[3]);
  if (found) {
    // The slope is a fraction in 256ths. From x 0x20, y 0x40 with slope 0x0180, value 0x30 gives
    // 0x10 x 0x180 = 0x1800, so 0x18 is added and the level is 0x58.
    snd_set_byte(cpu->d[0], lo8(cpu->d[0]) - snd_bus_rd8(at - 4));
    snd_cyr(cpu, k_ts_segment, k_ts_multiply);
    const uint32_t slope = snd_bus_rd16(at + 2);
    cpu->d[0] = int32_t(lo16(cpu->d[0]) * slope);
    snd_cy_mulu(cpu, k_ts_multiply, k_ts_shift, slope);
    // Only the low word of the product counts, which lets an unsigned multiply follow a falling
    // line: slope 0xFF00 with a distance of 0x10 leaves 0xF000, and 0xF0 added to 0x40 wraps to
    // 0x30.
    snd_set_word(cpu->d[0], lo16(cpu->d[0]) >> 8);
    snd_cy_shift(cpu, k_ts_shift, k_ts_add, 8);
    snd_set_byte(cpu->d[0], lo8(cpu->d[0]) + snd_bus_rd8(at - 3));
    snd_cyr(cpu, k_ts_add, k_ts_add + 4);
    snd_cy(cpu, k_cy_bra);
  } else {
    // The value is at or beyond the last x, so the curve stays flat at the last y. a3 has moved
    // one breakpoint past the end, which puts that y three bytes before it.
    snd_set_byte(cpu->d[0], snd_bus_rd8(at - 3));
    snd_cyr(cpu, k_ts_last, k_ts_store);
  }
  const uint32_t voice = uint32_t(cpu->a[4]);
  // Stored before halving and before the set's volume comes in, as op_tempo starts again from this
  // figure.
  snd_bus_wr8(voice + k_voice_level, lo8(cpu->d[0]));
  snd_cyr(cpu, k_ts_store, k_ts_halve);
  snd_set_byte(cpu->d[0], lo8(cpu->d[0]) >> 1);
  snd_cy_shift(cpu, k_ts_halve, k_ts_table, 1);
  const uint32_t table = level_table(cpu, k_ts_table);
  snd_set_byte(cpu->d[0], snd_bus_rd8(table + uint32_t(int16_t(lo16(cpu->d[0])))));
  snd_cyr(cpu, k_ts_table + 10, k_ts_volume);
  cpu->d[1] = int32_t(snd_bus_rd8(uint32_t(cpu->a[0]) + set_record::set_volume));
  snd_cyr(cpu, k_ts_volume, k_ts_multiply_level);
  level_tail(cpu, k_ts_multiply_level);

  cpu->d[0] = cpu->d[3];
  snd_set_word(cpu->d[1], snd_bus_rd16(entry + layer_entry::value_scale));
  snd_cyr(cpu, k_ts_pitch, k_ts_muls);
  const uint32_t scale = lo16(cpu->d[1]);
  // The scale is signed, so pitch may fall as the value rises. The logical shift does no harm, as
  // only the low word is used: 64 x -128 is 0xFFFFE000, and after the shift its low word is
  // 0xFFE0, or -32.
  cpu->d[0] = int32_t(int16_t(lo16(cpu->d[0]))) * int32_t(int16_t(scale));
  snd_cy_muls(cpu, k_ts_muls, k_ts_pitch_shift, scale);
  cpu->d[0] = int32_t(uint32_t(cpu->d[0]) >> 8);
  snd_cy_shift(cpu, k_ts_pitch_shift, k_ts_base, 8);
  snd_set_word(cpu->d[0], lo16(cpu->d[0]) + snd_bus_rd16(entry + layer_entry::pitch_base));
  const uint32_t word = lo16(cpu->d[0]);
  // start_layer picks this word up after the call, so it has to be the sum itself and not the
  // register form made below.
  snd_bus_wr16(k_note_key, word);
  snd_set_word(cpu->d[1], word);
  snd_cyr(cpu, k_ts_base, k_ts_octave_shift);
  // The sum is one linear pitch number with ten bits of fraction and the octave above them, so a
  // carry runs into the octave. The register wants the octave one bit higher and offset by 8: for
  // 0x2523 the octave 9 becomes 1, the low ten bits stay 0x123, and 0x0923 is written.
  snd_set_word(cpu->d[1], word << 1);
  snd_cy_shift(cpu, k_ts_octave_shift, k_ts_register, 1);
  snd_set_word(cpu->d[1], ((lo16(cpu->d[1]) + k_octave_carry) & k_octave_field));
  snd_set_word(cpu->d[0], (word & k_fns_field) | lo16(cpu->d[1]));
  dev_wr16(uint32_t(cpu->a[5]) + k_slot_pitch, lo16(cpu->d[0]));
  // d0 goes back to the value because the loop in op_start compares it with the next layer's
  // window.
  cpu->d[0] = cpu->d[3];
  snd_cyr(cpu, k_ts_register, k_ts_rts);
  snd_cy(cpu, k_cy_rts);
  return 0;
}

uint32_t h_tempo(snd_cpu* cpu) { return snd_popping_entry<tempo_scale>(cpu); }

// ---- the operations' entries: each body returns its exit pc ----

uint32_t h_op_pan(snd_cpu* cpu) { return op_pan(cpu); }
uint32_t h_op_volume(snd_cpu* cpu) { return op_volume(cpu); }
uint32_t h_op_mode(snd_cpu* cpu) { return op_mode(cpu); }
uint32_t h_op_select(snd_cpu* cpu) { return op_select(cpu); }
uint32_t h_op_tempo(snd_cpu* cpu) { return op_tempo(cpu); }

SND_HAND_TABLE(snd_hand_layers, SND_LAYER_ROWS)
