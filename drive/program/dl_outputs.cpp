// The drive program's output modes and effects: once a full tick the pair
// for the motor side, from the mode bits of out_mode, with the table-driven
// effects and the overlay on the spring and one-sided values. Every sum,
// index and copy wraps in 8 or 16 bits; nothing saturates.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_outputs.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"

namespace {

// The select byte that the spring, one-sided, vibration and sequence modes put beside their value.
// The queue mode takes its select byte from the queued pair instead.
constexpr uint8_t k_select_motor = 0xFE;
constexpr uint8_t k_value_none = 0x80;  // no force; the effects' offsets are centred on it too
// vib_phase runs from 0 to 179; reaching 180 is what ends a half-wave.
constexpr uint8_t k_vib_steps = 180;    // a half-wave
constexpr uint16_t k_rand_add = 0x3711;
constexpr uint16_t k_bump_first = 0x0025;  // the bump's 38 bytes, read from the last down
// Bit 1 of fx2_flags. It is written as the whole byte, so the same write clears bit 0, the mark of
// the delay before the bump.
constexpr uint8_t k_bump_playing = 0x02;
constexpr int8_t k_fx_step = 2;  // an effect's step, two bytes after its flags
// An indexed operand takes a signed byte, so side_ref has to lie between 128 bytes below and 127
// bytes above steer_centre; further apart, the cast would cut the distance short.
constexpr int8_t k_side_ref_from_centre = int8_t(dl_var::side_ref.at - dl_var::steer_centre.at);

}  // namespace

// The output modes: the pair (out_select, out_value) of this tick from the
// queue, the spring or one-sided table, the vibration or a ROM sequence.
void rt_3FBF() {
  // One call serves one mode at most. A return before the stores leaves out_select and out_value
  // as an earlier call set them, which is how a value is held between two vibration steps.
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // The first of mode bits 0, 1, 3, 4, 5, 6 that is set; none: the pair stays.
  DL_AT(0x3FBF) z.A = dl_var::out_mode.get();
  // The tests go from the lowest bit up, so a lower bit hides the higher ones: out_mode 0x12 runs
  // the spring mode on bit 1 and does not reach the vibration on bit 4. Bits 2 and 7 select
  // nothing.
  DL_NEXT(0x3FC2, 13)
  DL_AT(0x3FC2) dl_bit(0, z.A);
  DL_NEXT(0x3FC4, 8)
  DL_AT(0x3FC4) if (!dl_zero()) DL_JUMP_HERE(0x3FE1, 10)
  DL_NEXT(0x3FC7, 10)
  DL_AT(0x3FC7) dl_bit(1, z.A);
  DL_NEXT(0x3FC9, 8)
  DL_AT(0x3FC9) if (!dl_zero()) DL_JUMP_HERE(0x400A, 10)
  DL_NEXT(0x3FCC, 10)
  DL_AT(0x3FCC) dl_bit(3, z.A);
  DL_NEXT(0x3FCE, 8)
  DL_AT(0x3FCE) if (!dl_zero()) DL_JUMP_HERE(0x402D, 10)
  DL_NEXT(0x3FD1, 10)
  DL_AT(0x3FD1) dl_bit(4, z.A);
  DL_NEXT(0x3FD3, 8)
  DL_AT(0x3FD3) if (!dl_zero()) DL_JUMP_HERE(0x4077, 10)
  DL_NEXT(0x3FD6, 10)
  DL_AT(0x3FD6) dl_bit(5, z.A);
  DL_NEXT(0x3FD8, 8)
  DL_AT(0x3FD8) if (!dl_zero()) DL_JUMP_HERE(0x40C8, 10)
  DL_NEXT(0x3FDB, 10)
  DL_AT(0x3FDB) dl_bit(6, z.A);
  DL_NEXT(0x3FDD, 8)
  DL_AT(0x3FDD) if (!dl_zero()) DL_JUMP_HERE(0x40EB, 10)
  DL_NEXT(0x3FE0, 10)
  DL_AT(0x3FE0) DL_RET(10)
  // The queue: the next pair out, the rest (and the two bytes after it)
  // moved down one pair.
  DL_AT(0x3FE1) z.IX = dl_var::out_count.at;
  // dl_motor_start queues its pairs first and sets out_count last, so a count that is not zero
  // stands for pairs already in place. It also polls this count down to zero before it goes on to
  // the main loop.
  DL_NEXT(0x3FE5, 14)
  DL_AT(0x3FE5) z.A = dl_rd8(dl_ix(0));
  // An empty queue has to leave here. Further down, a count of 0 would wrap to 255 and give the
  // copy a length of 0, which LDIR takes as 65536 bytes.
  DL_NEXT(0x3FE8, dl_t_indexed(19))
  DL_AT(0x3FE8) dl_or(z.A);
  // A conditional return is charged 11 T-states when taken and 5 when it falls through; the
  // conditional jumps of this routine cost 10 either way.
  DL_NEXT(0x3FE9, 4)
  DL_AT(0x3FE9) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x3FEA, 5)
  DL_AT(0x3FEA) z.C = z.A;
  // C keeps the count from before the decrement, and the length of the copy is worked out from it.
  DL_NEXT(0x3FEB, 4)
  DL_AT(0x3FEB) z.A = dl_rd8(dl_var::out_queue[0]);
  DL_NEXT(0x3FEE, 13)
  DL_AT(0x3FEE) dl_var::out_select.set(z.A);
  DL_NEXT(0x3FF1, 13)
  DL_AT(0x3FF1) z.A = dl_rd8(dl_var::out_queue[1]);
  DL_NEXT(0x3FF4, 13)
  DL_AT(0x3FF4) dl_var::out_value.set(z.A);
  DL_NEXT(0x3FF7, 13)
  DL_AT(0x3FF7) dl_wr8(dl_ix(0), dl_dec(dl_rd8(dl_ix(0))));
  DL_NEXT(0x3FFA, dl_t_indexed(23))
  DL_AT(0x3FFA) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x3FFB, 5)
  DL_AT(0x3FFB) z.H = 0x00;
  // BC becomes twice the old count, in 16 bits because a count from 128 up would overflow a byte.
  // With 3 pairs queued the count is now 2 and BC is 6: bytes 2-7 go to 0-5, and bytes 0-3 are the
  // two pairs left.
  DL_NEXT(0x3FFD, 7)
  DL_AT(0x3FFD) z.L = z.C;
  DL_NEXT(0x3FFE, 4)
  DL_AT(0x3FFE) dl_add_hl(dl_hl());
  DL_NEXT(0x3FFF, 11)
  DL_AT(0x3FFF) z.B = z.H;
  DL_NEXT(0x4000, 4)
  DL_AT(0x4000) z.C = z.L;
  DL_NEXT(0x4001, 4)
  DL_AT(0x4001) dl_set_hl(dl_var::out_queue[2]);
  // The destination lies below the source and the copy runs upwards, so each byte is read before
  // it is overwritten.
  DL_NEXT(0x4004, 10)
  DL_AT(0x4004) dl_set_de(dl_var::out_queue[0]);
  // One byte moves for each pass of this case; while dl_ldir returns true the case runs again at
  // its own address.
  DL_NEXT(0x4007, 10)
  DL_AT(0x4007) if (dl_ldir()) DL_AGAIN_CHARGED(0x4007)
  DL_NEXT_CHARGED(0x4009)
  DL_AT(0x4009) DL_RET(10)
  // The spring table at the steering less centre_offset, then the effects.
  DL_AT(0x400A) z.IY = dl_var::out_select.at;
  DL_NEXT(0x400E, 14)
  DL_AT(0x400E) dl_wr8(dl_iy(0), k_select_motor);
  // dl_motor_start sets centre_offset to steer_centre - 0x80, so the centre falls on entry 0x80 of
  // the table. With a centre of 0x88 the offset is 0x08 and a reading of 0x88 gives 0x80; with a
  // centre of 0x78 the offset is 0xF8 and a reading of 0x78 wraps to 0x80 too.
  DL_NEXT(0x4012, dl_t_indexed(19))
  DL_AT(0x4012) z.A = dl_var::centre_offset.get();
  DL_NEXT(0x4015, 13)
  DL_AT(0x4015) z.B = z.A;
  DL_NEXT(0x4016, 4)
  DL_AT(0x4016) z.A = dl_rd8(dl_var::adc[1]);
  DL_NEXT(0x4019, 13)
  DL_AT(0x4019) dl_sub(z.B);
  DL_NEXT(0x401A, 4)
  DL_AT(0x401A) z.E = z.A;
  DL_NEXT(0x401B, 4)
  DL_AT(0x401B) z.D = 0x00;
  // With D at zero the index is unsigned, 0 to 255.
  DL_NEXT(0x401D, 7)
  DL_AT(0x401D) z.IX = dl_var::spring_table.get();
  // IX is handed on to rt_410E, which reads the table byte again through it, so nothing from here
  // to the call may change it.
  DL_NEXT(0x4021, 20)
  DL_AT(0x4021) z.IX = dl_add16(z.IX, dl_de());
  DL_NEXT(0x4023, 15)
  DL_AT(0x4023) z.A = dl_rd8(dl_ix(0));
  // The plain table byte is stored before the call because rt_410E may return without writing a
  // value, or may add the overlay straight onto out_value.
  DL_NEXT(0x4026, dl_t_indexed(19))
  DL_AT(0x4026) dl_var::out_value.set(z.A);
  DL_NEXT(0x4029, 13)
  DL_AT(0x4029) DL_CALL(dl_pc::effects, 0x402C)
  DL_AT(0x402C) DL_RET(10)
  // The one-sided table: its side d below 0x80 when side_ref is at least
  // steer_centre, else d from 0x80; off its side the value is 0x80.
  DL_AT(0x402D) z.A = dl_var::centre_offset.get();
  // The d of the note above is the reading less centre_offset, as in the spring mode. It is kept
  // in E because B is loaded again with steer_centre for the compare.
  DL_NEXT(0x4030, 13)
  DL_AT(0x4030) z.B = z.A;
  DL_NEXT(0x4031, 4)
  DL_AT(0x4031) z.A = dl_rd8(dl_var::adc[1]);
  DL_NEXT(0x4034, 13)
  DL_AT(0x4034) dl_sub(z.B);
  DL_NEXT(0x4035, 4)
  DL_AT(0x4035) z.E = z.A;
  DL_NEXT(0x4036, 4)
  DL_AT(0x4036) z.D = 0x00;
  DL_NEXT(0x4038, 7)
  DL_AT(0x4038) z.IY = dl_var::out_select.at;
  DL_NEXT(0x403C, 14)
  DL_AT(0x403C) dl_wr8(dl_iy(0), k_select_motor);
  DL_NEXT(0x4040, dl_t_indexed(19))
  DL_AT(0x4040) z.IY = dl_var::steer_centre.at;
  DL_NEXT(0x4044, 14)
  DL_AT(0x4044) z.B = dl_rd8(dl_iy(0));
  DL_NEXT(0x4047, dl_t_indexed(19))
  DL_AT(0x4047) z.A = dl_rd8(dl_iy(k_side_ref_from_centre));
  DL_NEXT(0x404A, dl_t_indexed(19))
  DL_AT(0x404A) dl_cp(z.B);
  // Loading A from E leaves the carry of the compare alone, so the jump still tests for side_ref
  // below steer_centre.
  DL_NEXT(0x404B, 4)
  DL_AT(0x404B) z.A = z.E;
  DL_NEXT(0x404C, 4)
  DL_AT(0x404C) if (dl_carry()) DL_JUMP_HERE(0x4057, 10)
  DL_NEXT(0x404F, 10)
  DL_AT(0x404F) dl_cp(0x80);
  // With steer_centre 0x80 and side_ref 0x90 there is no carry: d 0x40 goes on to the table and d
  // 0xC0 ends with 0x80. With side_ref 0x70 the two change places.
  DL_NEXT(0x4051, 7)
  DL_AT(0x4051) if (!dl_carry()) DL_JUMP_HERE(0x4071, 10)
  DL_NEXT(0x4054, 10)
  DL_AT(0x4054) DL_JUMP_HERE(0x405C, 10)
  DL_AT(0x4057) dl_cp(0x80);
  DL_NEXT(0x4059, 7)
  DL_AT(0x4059) if (dl_carry()) DL_JUMP_HERE(0x4071, 10)
  DL_NEXT(0x405C, 10)
  DL_AT(0x405C) z.IX = dl_var::side_table.get();
  DL_NEXT(0x4060, 20)
  DL_AT(0x4060) z.IX = dl_add16(z.IX, dl_de());
  DL_NEXT(0x4062, 15)
  DL_AT(0x4062) z.A = dl_var::fx_enable.get();
  DL_NEXT(0x4065, 13)
  DL_AT(0x4065) dl_cp(0xFF);
  // The jump puts no return address down, so the return in rt_410E goes straight to this routine's
  // caller. The table byte is not stored yet at this point; rt_410E fetches it through IX.
  DL_NEXT(0x4067, 7)
  DL_AT(0x4067) if (dl_zero()) DL_JUMP_OUT(dl_pc::effects, 10)
  DL_NEXT(0x406A, 10)
  DL_AT(0x406A) z.A = dl_rd8(dl_ix(0));
  // With the effects off, this mode returns without passing the overlay. The spring mode makes its
  // call whatever fx_enable holds and so still gets the overlay.
  DL_NEXT(0x406D, dl_t_indexed(19))
  DL_AT(0x406D) dl_var::out_value.set(z.A);
  DL_NEXT(0x4070, 13)
  DL_AT(0x4070) DL_RET(10)
  DL_AT(0x4071) z.A = k_value_none;
  DL_NEXT(0x4073, 7)
  DL_AT(0x4073) dl_var::out_value.set(z.A);
  DL_NEXT(0x4076, 13)
  DL_AT(0x4076) DL_RET(10)
  // The vibration: a step every vib_period ticks, 180 steps a half-wave,
  // the half-wave's side flipped by complementing vib_sign.
  DL_AT(0x4077) z.IX = dl_var::vib_count.at;
  // The count is lowered before it is tested, so a period of 1 steps at each call, a period of 3
  // at every third, and a period of 0 takes 256 calls.
  DL_NEXT(0x407B, 14)
  DL_AT(0x407B) dl_wr8(dl_ix(0), dl_dec(dl_rd8(dl_ix(0))));
  DL_NEXT(0x407E, dl_t_indexed(23))
  DL_AT(0x407E) if (!dl_zero()) DL_RET(11)
  DL_NEXT(0x407F, 5)
  DL_AT(0x407F) z.A = dl_var::vib_period.get();
  DL_NEXT(0x4082, 13)
  DL_AT(0x4082) dl_wr8(dl_ix(0), z.A);
  DL_NEXT(0x4085, dl_t_indexed(19))
  DL_AT(0x4085) z.IY = dl_var::out_select.at;
  DL_NEXT(0x4089, 14)
  DL_AT(0x4089) dl_wr8(dl_iy(0), k_select_motor);
  DL_NEXT(0x408D, dl_t_indexed(19))
  DL_AT(0x408D) z.A = dl_var::vib_phase.get();
  DL_NEXT(0x4090, 13)
  DL_AT(0x4090) z.E = z.A;
  DL_NEXT(0x4091, 4)
  DL_AT(0x4091) z.D = 0x00;
  // vib_table is a word in RAM that holds the address of the wave, and the phase counts bytes from
  // there.
  DL_NEXT(0x4093, 7)
  DL_AT(0x4093) dl_set_hl(dl_var::vib_table.get());
  DL_NEXT(0x4096, 16)
  DL_AT(0x4096) dl_add_hl(dl_de());
  DL_NEXT(0x4097, 11)
  DL_AT(0x4097) z.B = dl_rd8(dl_hl());
  DL_NEXT(0x4098, 7)
  DL_AT(0x4098) z.A = dl_var::vib_sign.get();
  // Complementing swaps 0x00 and 0xFF, and only 0xFF subtracts. Any other pair, such as 0x01 and
  // 0xFE, would add on both half-waves.
  DL_NEXT(0x409B, 13)
  DL_AT(0x409B) dl_cp(0xFF);
  DL_NEXT(0x409D, 7)
  DL_AT(0x409D) if (dl_zero()) DL_JUMP_HERE(0x40A6, 10)
  DL_NEXT(0x40A0, 10)
  DL_AT(0x40A0) z.A = k_value_none;
  // A table byte of 0x20 gives 0xA0 on this half-wave and 0x60 on the other.
  DL_NEXT(0x40A2, 7)
  DL_AT(0x40A2) dl_add(z.B);
  DL_NEXT(0x40A3, 4)
  DL_AT(0x40A3) DL_JUMP_HERE(0x40A9, 10)
  DL_AT(0x40A6) z.A = k_value_none;
  DL_NEXT(0x40A8, 7)
  DL_AT(0x40A8) dl_sub(z.B);
  DL_NEXT(0x40A9, 4)
  DL_AT(0x40A9) dl_var::out_value.set(z.A);
  DL_NEXT(0x40AC, 13)
  DL_AT(0x40AC) z.A = dl_var::vib_phase.get();
  DL_NEXT(0x40AF, 13)
  DL_AT(0x40AF) z.A = dl_inc(z.A);
  // The test is for equality, so the phase has to start below 180. From 200 it would climb to 255,
  // wrap to 0 and only then meet the end of the half-wave.
  DL_NEXT(0x40B0, 4)
  DL_AT(0x40B0) dl_cp(k_vib_steps);
  // The compare leaves A alone. On the jump A still holds the phase raised by one, and the store
  // at 0x40C4 saves it; at the end of a half-wave A is cleared first and the same store saves 0.
  DL_NEXT(0x40B2, 7)
  DL_AT(0x40B2) if (!dl_zero()) DL_JUMP_HERE(0x40C4, 10)
  DL_NEXT(0x40B5, 10)
  DL_AT(0x40B5) z.A = dl_var::vib_sign.get();
  DL_NEXT(0x40B8, 13)
  DL_AT(0x40B8) dl_cpl();
  DL_NEXT(0x40B9, 4)
  DL_AT(0x40B9) dl_var::vib_sign.set(z.A);
  DL_NEXT(0x40BC, 13)
  DL_AT(0x40BC) z.IX = dl_var::vib_halves.at;
  // vib_halves counts finished half-waves and wraps after 255. A full wave is two of them, 360
  // steps.
  DL_NEXT(0x40C0, 14)
  DL_AT(0x40C0) dl_wr8(dl_ix(0), dl_inc(dl_rd8(dl_ix(0))));
  DL_NEXT(0x40C3, dl_t_indexed(23))
  DL_AT(0x40C3) dl_xor(z.A);
  DL_NEXT(0x40C4, 4)
  DL_AT(0x40C4) dl_var::vib_phase.set(z.A);
  DL_NEXT(0x40C7, 13)
  DL_AT(0x40C7) DL_RET(10)
  // The two ROM sequences, ended by a 0 byte.
  DL_AT(0x40C8) dl_set_hl(dl_var::seq_a_index.get());
  // The index is loaded twice because adding the table's address to it overwrites HL.
  DL_NEXT(0x40CB, 16)
  DL_AT(0x40CB) dl_set_de(dl_rom::seq_a);
  DL_NEXT(0x40CE, 10)
  DL_AT(0x40CE) dl_add_hl(dl_de());
  DL_NEXT(0x40CF, 11)
  DL_AT(0x40CF) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x40D0, 7)
  DL_AT(0x40D0) dl_set_hl(dl_var::seq_a_index.get());
  DL_NEXT(0x40D3, 16)
  DL_AT(0x40D3) dl_set_hl(uint16_t(dl_hl() + 1));
  // The index is saved before the byte is tested, so it ends up one past the 0 byte; this routine
  // does not set it back.
  DL_NEXT(0x40D4, 6)
  DL_AT(0x40D4) dl_var::seq_a_index.set(dl_hl());
  DL_NEXT(0x40D7, 16)
  DL_AT(0x40D7) dl_or(z.A);
  // On the 0 byte A is already 0, and that is what clears seq_a_run. The pair keeps the last byte
  // played, and 0 cannot serve as an output value in the sequence.
  DL_NEXT(0x40D8, 4)
  DL_AT(0x40D8) if (!dl_zero()) DL_JUMP_HERE(0x40DF, 10)
  DL_NEXT(0x40DB, 10)
  DL_AT(0x40DB) dl_var::seq_a_run.set(z.A);
  DL_NEXT(0x40DE, 13)
  DL_AT(0x40DE) DL_RET(10)
  DL_AT(0x40DF) dl_var::out_value.set(z.A);
  DL_NEXT(0x40E2, 13)
  DL_AT(0x40E2) z.IY = dl_var::out_select.at;
  DL_NEXT(0x40E6, 14)
  DL_AT(0x40E6) dl_wr8(dl_iy(0), k_select_motor);
  DL_NEXT(0x40EA, dl_t_indexed(19))
  DL_AT(0x40EA) DL_RET(10)
  DL_AT(0x40EB) dl_set_hl(dl_var::seq_b_index.get());
  // The same steps with the second sequence's own index, table and run byte. Bit 5 is tested
  // before bit 6, so with both set only the first sequence advances.
  DL_NEXT(0x40EE, 16)
  DL_AT(0x40EE) dl_set_de(dl_rom::seq_b);
  DL_NEXT(0x40F1, 10)
  DL_AT(0x40F1) dl_add_hl(dl_de());
  DL_NEXT(0x40F2, 11)
  DL_AT(0x40F2) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x40F3, 7)
  DL_AT(0x40F3) dl_set_hl(dl_var::seq_b_index.get());
  DL_NEXT(0x40F6, 16)
  DL_AT(0x40F6) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x40F7, 6)
  DL_AT(0x40F7) dl_var::seq_b_index.set(dl_hl());
  DL_NEXT(0x40FA, 16)
  DL_AT(0x40FA) dl_or(z.A);
  DL_NEXT(0x40FB, 4)
  DL_AT(0x40FB) if (!dl_zero()) DL_JUMP_HERE(0x4102, 10)
  DL_NEXT(0x40FE, 10)
  DL_AT(0x40FE) dl_var::seq_b_run.set(z.A);
  DL_NEXT(0x4101, 13)
  DL_AT(0x4101) DL_RET(10)
  DL_AT(0x4102) dl_var::out_value.set(z.A);
  DL_NEXT(0x4105, 13)
  DL_AT(0x4105) z.IY = dl_var::out_select.at;
  DL_NEXT(0x4109, 14)
  DL_AT(0x4109) dl_wr8(dl_iy(0), k_select_motor);
  DL_NEXT(0x410D, dl_t_indexed(19))
  DL_AT(0x410D) DL_RET(10)
  DL_ROUTINE_END
}

// The effects on the table byte at IX: the first of fx_bits 1-7 (the
// stepped patterns and the random bump), then the overlay at 0x4302. Reached
// by a call from the spring mode and a jump from the one-sided mode.
void rt_410E() {
  // Expects IX on the table byte and out_select already written. Of the output pair this routine
  // changes only out_value.
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x410E) z.A = dl_var::fx_enable.get();
  // Exactly 0xFF turns the effects on. With any other value the call goes to the overlay alone,
  // which works on the out_value that the spring mode stored.
  DL_NEXT(0x4111, 13)
  DL_AT(0x4111) dl_cp(0xFF);
  DL_NEXT(0x4113, 7)
  DL_AT(0x4113) if (!dl_zero()) DL_JUMP_HERE(0x4302, 10)
  DL_NEXT(0x4116, 10)
  // The first of effect bits 1-7 that is set; none: no overlay either.
  DL_AT(0x4116) z.A = dl_var::fx_bits.get();
  // Lower bits win here too, and bit 0 selects nothing: fx_bits 0x0A plays the pattern of bit 1,
  // not that of bit 3.
  DL_NEXT(0x4119, 13)
  DL_AT(0x4119) dl_bit(1, z.A);
  DL_NEXT(0x411B, 8)
  DL_AT(0x411B) if (!dl_zero()) DL_JUMP_HERE(0x413D, 10)
  DL_NEXT(0x411E, 10)
  DL_AT(0x411E) dl_bit(2, z.A);
  DL_NEXT(0x4120, 8)
  DL_AT(0x4120) if (!dl_zero()) DL_JUMP_HERE(0x417B, 10)
  DL_NEXT(0x4123, 10)
  DL_AT(0x4123) dl_bit(3, z.A);
  DL_NEXT(0x4125, 8)
  DL_AT(0x4125) if (!dl_zero()) DL_JUMP_HERE(0x41CB, 10)
  DL_NEXT(0x4128, 10)
  DL_AT(0x4128) dl_bit(4, z.A);
  DL_NEXT(0x412A, 8)
  DL_AT(0x412A) if (!dl_zero()) DL_JUMP_HERE(0x4209, 10)
  DL_NEXT(0x412D, 10)
  DL_AT(0x412D) dl_bit(5, z.A);
  DL_NEXT(0x412F, 8)
  DL_AT(0x412F) if (!dl_zero()) DL_JUMP_HERE(0x4247, 10)
  DL_NEXT(0x4132, 10)
  DL_AT(0x4132) dl_bit(6, z.A);
  DL_NEXT(0x4134, 8)
  DL_AT(0x4134) if (!dl_zero()) DL_JUMP_HERE(0x4281, 10)
  DL_NEXT(0x4137, 10)
  DL_AT(0x4137) dl_bit(7, z.A);
  DL_NEXT(0x4139, 8)
  DL_AT(0x4139) if (!dl_zero()) DL_JUMP_HERE(0x42BB, 10)
  DL_NEXT(0x413C, 10)
  DL_AT(0x413C) DL_RET(10)
  // Stepped effects: the flags at IY, the step two bytes on.
  DL_AT(0x413D) z.IY = dl_var::fx1_flags.at;
  // Bit 0 of the flags marks a pattern under way. A call that finds it clear draws the step; later
  // calls skip the draw, so the step holds for one run of the pattern.
  DL_NEXT(0x4141, 14)
  DL_AT(0x4141) dl_bit_of(0, dl_rd8(dl_iy(0)), uint8_t(dl_iy(0) >> 8));
  // dl_bit_of also gets the high byte of the address because on the Z80 a BIT on an indexed
  // operand takes its two undocumented flags from there.
  DL_NEXT(0x4145, dl_t_indexed(20))
  DL_AT(0x4145) if (!dl_zero()) DL_JUMP_HERE(0x4155, 10)
  DL_NEXT(0x4148, 10)
  DL_AT(0x4148) DL_CALL(dl_pc::random, 0x414B)
  DL_AT(0x414B) dl_and(0x03);
  // rt_4337 changes A, HL and DE, so IX and IY survive the call. Its byte masked to 0-3 plus one
  // gives a step of 1 to 4: 0x4A gives 2, hence step 3 and reads at index 0, 3, 6 and so on.
  DL_NEXT(0x414D, 7)
  DL_AT(0x414D) z.A = dl_inc(z.A);
  DL_NEXT(0x414E, 4)
  DL_AT(0x414E) dl_wr8(dl_iy(k_fx_step), z.A);
  DL_NEXT(0x4151, dl_t_indexed(19))
  DL_AT(0x4151) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) | 0x01));
  DL_NEXT(0x4155, dl_t_indexed(23))
  DL_AT(0x4155) dl_set_hl(dl_var::fx_index.get());
  // The stepped effects share fx_index and take it where it stands, so the reset to 0 at the end
  // of one lets the next begin at its first byte.
  DL_NEXT(0x4158, 16)
  DL_AT(0x4158) dl_set_de(dl_rom::fx1_pattern);
  DL_NEXT(0x415B, 10)
  DL_AT(0x415B) dl_add_hl(dl_de());
  DL_NEXT(0x415C, 11)
  DL_AT(0x415C) z.B = dl_rd8(dl_hl());
  // B holds the byte from the old index while the index is advanced and saved; the test for the
  // end comes after that.
  DL_NEXT(0x415D, 7)
  DL_AT(0x415D) z.E = dl_rd8(dl_iy(k_fx_step));
  DL_NEXT(0x4160, dl_t_indexed(19))
  DL_AT(0x4160) z.D = 0x00;
  DL_NEXT(0x4162, 7)
  DL_AT(0x4162) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x4165, 16)
  DL_AT(0x4165) dl_add_hl(dl_de());
  // Only bytes the index lands on are looked at, so a step of 4 can pass over a single 0. A run of
  // four 0 bytes stops the pattern at any step.
  DL_NEXT(0x4166, 11)
  DL_AT(0x4166) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x4169, 16)
  DL_AT(0x4169) z.A = z.B;
  DL_NEXT(0x416A, 4)
  DL_AT(0x416A) dl_or(z.A);
  DL_NEXT(0x416B, 4)
  DL_AT(0x416B) if (!dl_zero()) DL_JUMP_HERE(0x42F9, 10)
  DL_NEXT(0x416E, 10)
  // Its 0 byte: the index back to 0, the effect stopped.
  DL_AT(0x416E) dl_set_hl(0x0000);
  DL_NEXT(0x4171, 10)
  DL_AT(0x4171) dl_var::fx_index.set(dl_hl());
  // Only bit 0 is cleared. If fx_bits still selects the effect, the next call draws a new step and
  // plays the pattern again from index 0.
  DL_NEXT(0x4174, 16)
  DL_AT(0x4174) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) & ~0x01));
  // No offset is added on this call; the overlay works on the out_value the routine was entered
  // with.
  DL_NEXT(0x4178, dl_t_indexed(23))
  DL_AT(0x4178) DL_JUMP_HERE(0x4302, 10)
  // The random bump: a random delay, then 38 bytes from index 0x25 down.
  DL_AT(0x417B) z.IY = dl_var::fx2_flags.at;
  // Bit 0 marks the delay and bit 1 the bump itself. A call that finds both clear draws a delay of
  // 0 to 255 and goes straight on to the wait, so a drawn 0 starts the bump in the same call.
  DL_NEXT(0x417F, 14)
  DL_AT(0x417F) dl_bit_of(0, dl_rd8(dl_iy(0)), uint8_t(dl_iy(0) >> 8));
  DL_NEXT(0x4183, dl_t_indexed(20))
  DL_AT(0x4183) if (!dl_zero()) DL_JUMP_HERE(0x4197, 10)
  DL_NEXT(0x4186, 10)
  DL_AT(0x4186) dl_bit_of(1, dl_rd8(dl_iy(0)), uint8_t(dl_iy(0) >> 8));
  DL_NEXT(0x418A, dl_t_indexed(20))
  DL_AT(0x418A) if (!dl_zero()) DL_JUMP_HERE(0x41B0, 10)
  DL_NEXT(0x418D, 10)
  DL_AT(0x418D) DL_CALL(dl_pc::random, 0x4190)
  DL_AT(0x4190) dl_var::bump_delay.set(z.A);
  DL_NEXT(0x4193, 13)
  DL_AT(0x4193) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) | 0x01));
  DL_NEXT(0x4197, dl_t_indexed(23))
  DL_AT(0x4197) z.A = dl_rd8(dl_ix(0));
  // The table byte is stored here because the one-sided mode jumps in without having stored it.
  DL_NEXT(0x419A, dl_t_indexed(19))
  DL_AT(0x419A) dl_var::out_value.set(z.A);
  DL_NEXT(0x419D, 13)
  DL_AT(0x419D) z.A = dl_var::bump_delay.get();
  // The delay is only polled here, not counted down; while it is not zero the call goes on to the
  // overlay.
  DL_NEXT(0x41A0, 13)
  DL_AT(0x41A0) dl_cp(0x00);
  DL_NEXT(0x41A2, 7)
  DL_AT(0x41A2) if (!dl_zero()) DL_JUMP_HERE(0x4302, 10)
  DL_NEXT(0x41A5, 10)
  DL_AT(0x41A5) dl_wr8(dl_iy(0), k_bump_playing);
  // The mark and the first index are set once, and the first byte is played in this same call.
  // Later calls come in at 0x41B0 through bit 1.
  DL_NEXT(0x41A9, dl_t_indexed(19))
  DL_AT(0x41A9) dl_set_de(k_bump_first);
  DL_NEXT(0x41AC, 10)
  DL_AT(0x41AC) dl_var::fx_index.set(dl_de());
  DL_NEXT(0x41B0, 20)
  DL_AT(0x41B0) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x41B3, 16)
  DL_AT(0x41B3) dl_set_de(dl_rom::bump);
  DL_NEXT(0x41B6, 10)
  DL_AT(0x41B6) dl_add_hl(dl_de());
  DL_NEXT(0x41B7, 11)
  DL_AT(0x41B7) z.B = dl_rd8(dl_hl());
  DL_NEXT(0x41B8, 7)
  // Index 0 just read: the bump ends after this byte.
  DL_AT(0x41B8) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x41BB, 16)
  DL_AT(0x41BB) z.A = z.H;
  DL_NEXT(0x41BC, 4)
  DL_AT(0x41BC) dl_or(z.L);
  // On the Z80 neither the decrement of HL nor the store touches the flags, so the jump still
  // tests the index from before the decrement. The index alone ends the bump; a 0 byte in it is
  // played like any other offset.
  DL_NEXT(0x41BD, 4)
  DL_AT(0x41BD) dl_set_hl(uint16_t(dl_hl() - 1));
  DL_NEXT(0x41BE, 6)
  DL_AT(0x41BE) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x41C1, 16)
  DL_AT(0x41C1) if (!dl_zero()) DL_JUMP_HERE(0x42F9, 10)
  DL_NEXT(0x41C4, 10)
  DL_AT(0x41C4) dl_wr8(dl_iy(0), 0x00);
  // The byte just read is still applied after the flags are cleared. The next call draws a new
  // delay if bit 2 of fx_bits is still set.
  DL_NEXT(0x41C8, dl_t_indexed(19))
  DL_AT(0x41C8) DL_JUMP_HERE(0x42F9, 10)
  DL_AT(0x41CB) z.IY = dl_var::fx3_flags.at;
  // The scheme of the bit 1 effect again, with its own flags, step byte and pattern and a random
  // step of 1 to 4.
  DL_NEXT(0x41CF, 14)
  DL_AT(0x41CF) dl_bit_of(0, dl_rd8(dl_iy(0)), uint8_t(dl_iy(0) >> 8));
  DL_NEXT(0x41D3, dl_t_indexed(20))
  DL_AT(0x41D3) if (!dl_zero()) DL_JUMP_HERE(0x41E3, 10)
  DL_NEXT(0x41D6, 10)
  DL_AT(0x41D6) DL_CALL(dl_pc::random, 0x41D9)
  DL_AT(0x41D9) dl_and(0x03);
  DL_NEXT(0x41DB, 7)
  DL_AT(0x41DB) z.A = dl_inc(z.A);
  DL_NEXT(0x41DC, 4)
  DL_AT(0x41DC) dl_wr8(dl_iy(k_fx_step), z.A);
  DL_NEXT(0x41DF, dl_t_indexed(19))
  DL_AT(0x41DF) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) | 0x01));
  DL_NEXT(0x41E3, dl_t_indexed(23))
  DL_AT(0x41E3) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x41E6, 16)
  DL_AT(0x41E6) dl_set_de(dl_rom::fx3_pattern);
  DL_NEXT(0x41E9, 10)
  DL_AT(0x41E9) dl_add_hl(dl_de());
  DL_NEXT(0x41EA, 11)
  DL_AT(0x41EA) z.B = dl_rd8(dl_hl());
  DL_NEXT(0x41EB, 7)
  DL_AT(0x41EB) z.E = dl_rd8(dl_iy(k_fx_step));
  DL_NEXT(0x41EE, dl_t_indexed(19))
  DL_AT(0x41EE) z.D = 0x00;
  DL_NEXT(0x41F0, 7)
  DL_AT(0x41F0) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x41F3, 16)
  DL_AT(0x41F3) dl_add_hl(dl_de());
  DL_NEXT(0x41F4, 11)
  DL_AT(0x41F4) dl_var::fx_index.set(dl_hl());
  // The advanced index is already saved when the byte is tested; on a 0 byte the path below
  // overwrites it with 0.
  DL_NEXT(0x41F7, 16)
  DL_AT(0x41F7) z.A = z.B;
  DL_NEXT(0x41F8, 4)
  DL_AT(0x41F8) dl_or(z.A);
  DL_NEXT(0x41F9, 4)
  DL_AT(0x41F9) if (!dl_zero()) DL_JUMP_HERE(0x42F9, 10)
  DL_NEXT(0x41FC, 10)
  // Its 0 byte: the index back to 0, the effect stopped.
  DL_AT(0x41FC) dl_set_hl(0x0000);
  DL_NEXT(0x41FF, 10)
  DL_AT(0x41FF) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x4202, 16)
  DL_AT(0x4202) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) & ~0x01));
  DL_NEXT(0x4206, dl_t_indexed(23))
  DL_AT(0x4206) DL_JUMP_HERE(0x4302, 10)
  DL_AT(0x4209) z.IY = dl_var::fx4_flags.at;
  // The random step once more, over fx4_pattern. The scheme is written out for each effect, so a
  // change to it has to be repeated in every copy.
  DL_NEXT(0x420D, 14)
  DL_AT(0x420D) dl_bit_of(0, dl_rd8(dl_iy(0)), uint8_t(dl_iy(0) >> 8));
  DL_NEXT(0x4211, dl_t_indexed(20))
  DL_AT(0x4211) if (!dl_zero()) DL_JUMP_HERE(0x4221, 10)
  DL_NEXT(0x4214, 10)
  DL_AT(0x4214) DL_CALL(dl_pc::random, 0x4217)
  DL_AT(0x4217) dl_and(0x03);
  DL_NEXT(0x4219, 7)
  DL_AT(0x4219) z.A = dl_inc(z.A);
  DL_NEXT(0x421A, 4)
  DL_AT(0x421A) dl_wr8(dl_iy(k_fx_step), z.A);
  DL_NEXT(0x421D, dl_t_indexed(19))
  DL_AT(0x421D) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) | 0x01));
  DL_NEXT(0x4221, dl_t_indexed(23))
  DL_AT(0x4221) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x4224, 16)
  DL_AT(0x4224) dl_set_de(dl_rom::fx4_pattern);
  DL_NEXT(0x4227, 10)
  DL_AT(0x4227) dl_add_hl(dl_de());
  DL_NEXT(0x4228, 11)
  DL_AT(0x4228) z.B = dl_rd8(dl_hl());
  DL_NEXT(0x4229, 7)
  DL_AT(0x4229) z.E = dl_rd8(dl_iy(k_fx_step));
  DL_NEXT(0x422C, dl_t_indexed(19))
  DL_AT(0x422C) z.D = 0x00;
  DL_NEXT(0x422E, 7)
  DL_AT(0x422E) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x4231, 16)
  DL_AT(0x4231) dl_add_hl(dl_de());
  DL_NEXT(0x4232, 11)
  DL_AT(0x4232) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x4235, 16)
  DL_AT(0x4235) z.A = z.B;
  DL_NEXT(0x4236, 4)
  DL_AT(0x4236) dl_or(z.A);
  DL_NEXT(0x4237, 4)
  DL_AT(0x4237) if (!dl_zero()) DL_JUMP_HERE(0x42F9, 10)
  DL_NEXT(0x423A, 10)
  // Its 0 byte: the index back to 0, the effect stopped.
  DL_AT(0x423A) dl_set_hl(0x0000);
  DL_NEXT(0x423D, 10)
  DL_AT(0x423D) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x4240, 16)
  DL_AT(0x4240) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) & ~0x01));
  DL_NEXT(0x4244, dl_t_indexed(23))
  DL_AT(0x4244) DL_JUMP_HERE(0x4302, 10)
  DL_AT(0x4247) z.IY = dl_var::fx5_flags.at;
  // From this effect on the step is fixed at 1, so the pattern is read byte by byte and its first
  // 0 ends it.
  DL_NEXT(0x424B, 14)
  DL_AT(0x424B) dl_bit_of(0, dl_rd8(dl_iy(0)), uint8_t(dl_iy(0) >> 8));
  DL_NEXT(0x424F, dl_t_indexed(20))
  DL_AT(0x424F) if (!dl_zero()) DL_JUMP_HERE(0x425B, 10)
  DL_NEXT(0x4252, 10)
  DL_AT(0x4252) z.A = 0x01;
  DL_NEXT(0x4254, 7)
  DL_AT(0x4254) dl_wr8(dl_iy(k_fx_step), z.A);
  DL_NEXT(0x4257, dl_t_indexed(19))
  DL_AT(0x4257) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) | 0x01));
  DL_NEXT(0x425B, dl_t_indexed(23))
  DL_AT(0x425B) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x425E, 16)
  DL_AT(0x425E) dl_set_de(dl_rom::fx5_pattern);
  DL_NEXT(0x4261, 10)
  DL_AT(0x4261) dl_add_hl(dl_de());
  DL_NEXT(0x4262, 11)
  DL_AT(0x4262) z.B = dl_rd8(dl_hl());
  DL_NEXT(0x4263, 7)
  DL_AT(0x4263) z.E = dl_rd8(dl_iy(k_fx_step));
  DL_NEXT(0x4266, dl_t_indexed(19))
  DL_AT(0x4266) z.D = 0x00;
  DL_NEXT(0x4268, 7)
  DL_AT(0x4268) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x426B, 16)
  DL_AT(0x426B) dl_add_hl(dl_de());
  DL_NEXT(0x426C, 11)
  DL_AT(0x426C) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x426F, 16)
  DL_AT(0x426F) z.A = z.B;
  DL_NEXT(0x4270, 4)
  DL_AT(0x4270) dl_or(z.A);
  DL_NEXT(0x4271, 4)
  DL_AT(0x4271) if (!dl_zero()) DL_JUMP_HERE(0x42F9, 10)
  DL_NEXT(0x4274, 10)
  // Its 0 byte: the index back to 0, the effect stopped.
  DL_AT(0x4274) dl_set_hl(0x0000);
  DL_NEXT(0x4277, 10)
  DL_AT(0x4277) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x427A, 16)
  DL_AT(0x427A) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) & ~0x01));
  DL_NEXT(0x427E, dl_t_indexed(23))
  DL_AT(0x427E) DL_JUMP_HERE(0x4302, 10)
  DL_AT(0x4281) z.IY = dl_var::fx6_flags.at;
  // Bits 6 and 7 play the same pattern, this one as stored and the next one negated. Their flags
  // and step bytes are separate.
  DL_NEXT(0x4285, 14)
  DL_AT(0x4285) dl_bit_of(0, dl_rd8(dl_iy(0)), uint8_t(dl_iy(0) >> 8));
  DL_NEXT(0x4289, dl_t_indexed(20))
  DL_AT(0x4289) if (!dl_zero()) DL_JUMP_HERE(0x4295, 10)
  DL_NEXT(0x428C, 10)
  DL_AT(0x428C) z.A = 0x01;
  DL_NEXT(0x428E, 7)
  DL_AT(0x428E) dl_wr8(dl_iy(k_fx_step), z.A);
  DL_NEXT(0x4291, dl_t_indexed(19))
  DL_AT(0x4291) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) | 0x01));
  DL_NEXT(0x4295, dl_t_indexed(23))
  DL_AT(0x4295) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x4298, 16)
  DL_AT(0x4298) dl_set_de(dl_rom::fx67_pattern);
  DL_NEXT(0x429B, 10)
  DL_AT(0x429B) dl_add_hl(dl_de());
  DL_NEXT(0x429C, 11)
  DL_AT(0x429C) z.B = dl_rd8(dl_hl());
  DL_NEXT(0x429D, 7)
  DL_AT(0x429D) z.E = dl_rd8(dl_iy(k_fx_step));
  DL_NEXT(0x42A0, dl_t_indexed(19))
  DL_AT(0x42A0) z.D = 0x00;
  DL_NEXT(0x42A2, 7)
  DL_AT(0x42A2) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x42A5, 16)
  DL_AT(0x42A5) dl_add_hl(dl_de());
  DL_NEXT(0x42A6, 11)
  DL_AT(0x42A6) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x42A9, 16)
  DL_AT(0x42A9) z.A = z.B;
  DL_NEXT(0x42AA, 4)
  DL_AT(0x42AA) dl_or(z.A);
  DL_NEXT(0x42AB, 4)
  DL_AT(0x42AB) if (!dl_zero()) DL_JUMP_HERE(0x42F9, 10)
  DL_NEXT(0x42AE, 10)
  // Its 0 byte: the index back to 0, the effect stopped.
  DL_AT(0x42AE) dl_set_hl(0x0000);
  DL_NEXT(0x42B1, 10)
  DL_AT(0x42B1) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x42B4, 16)
  DL_AT(0x42B4) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) & ~0x01));
  DL_NEXT(0x42B8, dl_t_indexed(23))
  DL_AT(0x42B8) DL_JUMP_HERE(0x4302, 10)
  DL_AT(0x42BB) z.IY = dl_var::fx7_flags.at;
  DL_NEXT(0x42BF, 14)
  DL_AT(0x42BF) dl_bit_of(0, dl_rd8(dl_iy(0)), uint8_t(dl_iy(0) >> 8));
  DL_NEXT(0x42C3, dl_t_indexed(20))
  DL_AT(0x42C3) if (!dl_zero()) DL_JUMP_HERE(0x42CF, 10)
  DL_NEXT(0x42C6, 10)
  DL_AT(0x42C6) z.A = 0x01;
  DL_NEXT(0x42C8, 7)
  DL_AT(0x42C8) dl_wr8(dl_iy(k_fx_step), z.A);
  DL_NEXT(0x42CB, dl_t_indexed(19))
  DL_AT(0x42CB) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) | 0x01));
  DL_NEXT(0x42CF, dl_t_indexed(23))
  DL_AT(0x42CF) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x42D2, 16)
  DL_AT(0x42D2) dl_set_de(dl_rom::fx67_pattern);
  DL_NEXT(0x42D5, 10)
  DL_AT(0x42D5) dl_add_hl(dl_de());
  DL_NEXT(0x42D6, 11)
  DL_AT(0x42D6) z.B = dl_rd8(dl_hl());
  DL_NEXT(0x42D7, 7)
  DL_AT(0x42D7) z.E = dl_rd8(dl_iy(k_fx_step));
  DL_NEXT(0x42DA, dl_t_indexed(19))
  DL_AT(0x42DA) z.D = 0x00;
  DL_NEXT(0x42DC, 7)
  DL_AT(0x42DC) dl_set_hl(dl_var::fx_index.get());
  DL_NEXT(0x42DF, 16)
  DL_AT(0x42DF) dl_add_hl(dl_de());
  DL_NEXT(0x42E0, 11)
  DL_AT(0x42E0) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x42E3, 16)
  DL_AT(0x42E3) z.A = z.B;
  // The negation mirrors the offset about 0x80: 0x90, 16 up, becomes 0x70, 16 down, and 0x80
  // stays. A 0 stays 0 as well, so the test for the end still works on the negated byte.
  DL_NEXT(0x42E4, 4)
  DL_AT(0x42E4) z.A = dl_sub_flags(0, z.A, 0);
  DL_NEXT(0x42E6, 8)
  DL_AT(0x42E6) z.B = z.A;
  DL_NEXT(0x42E7, 4)
  DL_AT(0x42E7) z.A = z.B;
  DL_NEXT(0x42E8, 4)
  DL_AT(0x42E8) dl_or(z.A);
  DL_NEXT(0x42E9, 4)
  DL_AT(0x42E9) if (!dl_zero()) DL_JUMP_HERE(0x42F9, 10)
  DL_NEXT(0x42EC, 10)
  // Its 0 byte: the index back to 0, the effect stopped.
  DL_AT(0x42EC) dl_set_hl(0x0000);
  DL_NEXT(0x42EF, 10)
  DL_AT(0x42EF) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x42F2, 16)
  DL_AT(0x42F2) dl_wr8(dl_iy(0), uint8_t(dl_rd8(dl_iy(0)) & ~0x01));
  DL_NEXT(0x42F6, dl_t_indexed(23))
  DL_AT(0x42F6) DL_JUMP_HERE(0x4302, 10)
  // The effect's offset B on the table's byte, centred on 0x80.
  DL_AT(0x42F9) z.A = dl_rd8(dl_ix(0));
  // The sum may pass 255 midway, as the subtraction wraps it back: table byte 0x90 and offset byte
  // 0x88 give 0x18 and then 0x98, 8 above the table byte.
  DL_NEXT(0x42FC, dl_t_indexed(19))
  DL_AT(0x42FC) dl_add(z.B);
  DL_NEXT(0x42FD, 4)
  DL_AT(0x42FD) dl_sub(k_value_none);
  DL_NEXT(0x42FF, 7)
  DL_AT(0x42FF) dl_var::out_value.set(z.A);
  // This path runs on into the overlay, so an effect and the overlay can add up in one call.
  DL_NEXT(0x4302, 13)
  // The overlay: offsets from overlay_table (whose high byte nothing
  // writes, so in practice the image from 0x0000 plus the low byte), added
  // as stored with bit 7 of its flags, else negated first.
  DL_AT(0x4302) z.A = dl_var::overlay_flags.get();
  // Any value other than 0 runs the overlay; bit 7 only chooses the sign.
  DL_NEXT(0x4305, 13)
  DL_AT(0x4305) dl_or(z.A);
  DL_NEXT(0x4306, 4)
  DL_AT(0x4306) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x4307, 5)
  DL_AT(0x4307) dl_set_hl(dl_var::overlay_index.get());
  DL_NEXT(0x430A, 16)
  DL_AT(0x430A) dl_set_de(dl_var::overlay_table.get());
  DL_NEXT(0x430E, 20)
  DL_AT(0x430E) dl_add_hl(dl_de());
  DL_NEXT(0x430F, 11)
  DL_AT(0x430F) z.B = dl_rd8(dl_hl());
  DL_NEXT(0x4310, 7)
  DL_AT(0x4310) dl_set_de(dl_var::overlay_index.get());
  DL_NEXT(0x4314, 20)
  DL_AT(0x4314) dl_set_de(uint16_t(dl_de() + 1));
  DL_NEXT(0x4315, 6)
  DL_AT(0x4315) dl_var::overlay_index.set(dl_de());
  // The index has moved past the byte before the byte is tested, so it ends one past the closing
  // 0.
  DL_NEXT(0x4319, 20)
  DL_AT(0x4319) z.A = z.B;
  DL_NEXT(0x431A, 4)
  DL_AT(0x431A) dl_or(z.A);
  // On the 0 byte A is 0 and clears the whole of overlay_flags. out_value stays as it is, and the
  // index is not set back here.
  DL_NEXT(0x431B, 4)
  DL_AT(0x431B) if (!dl_zero()) DL_JUMP_HERE(0x4322, 10)
  DL_NEXT(0x431E, 10)
  DL_AT(0x431E) dl_var::overlay_flags.set(z.A);
  DL_NEXT(0x4321, 13)
  DL_AT(0x4321) DL_RET(10)
  DL_AT(0x4322) z.A = dl_var::overlay_flags.get();
  DL_NEXT(0x4325, 13)
  DL_AT(0x4325) dl_bit(7, z.A);
  DL_NEXT(0x4327, 8)
  DL_AT(0x4327) if (!dl_zero()) DL_JUMP_HERE(0x432D, 10)
  DL_NEXT(0x432A, 10)
  DL_AT(0x432A) dl_xor(z.A);
  // 0 less B mirrors the offset about 0x80, so 0x88 becomes 0x78.
  DL_NEXT(0x432B, 4)
  DL_AT(0x432B) dl_sub(z.B);
  DL_NEXT(0x432C, 4)
  DL_AT(0x432C) z.B = z.A;
  DL_NEXT(0x432D, 4)
  DL_AT(0x432D) z.A = dl_var::out_value.get();
  // With out_value 0x98, a stored byte of 0x88 leads to 0xA0 when added as it is and to 0x90 when
  // negated first.
  DL_NEXT(0x4330, 13)
  DL_AT(0x4330) dl_add(z.B);
  DL_NEXT(0x4331, 4)
  DL_AT(0x4331) dl_sub(k_value_none);
  DL_NEXT(0x4333, 7)
  DL_AT(0x4333) dl_var::out_value.set(z.A);
  DL_NEXT(0x4336, 13)
  DL_AT(0x4336) DL_RET(10)
  DL_ROUTINE_END
}

// The generator shared with the main program: seed x 5 + 0x3711, its high
// byte in A, the seed in HL, 0x3711 in DE.
void rt_4337() {
  // The sums wrap at 65536. From a seed of 0 the first draw leaves 0x3711 and returns 0x37; the
  // second leaves 0x4A66 and returns 0x4A.
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x4337) dl_set_hl(dl_var::rand_seed.get());
  DL_NEXT(0x433A, 16)
  DL_AT(0x433A) z.D = z.H;
  DL_NEXT(0x433B, 4)
  DL_AT(0x433B) z.E = z.L;
  // DE keeps the seed while HL is doubled twice, and adding it makes five times the seed. Only
  // after that may DE be loaded with the constant.
  DL_NEXT(0x433C, 4)
  DL_AT(0x433C) dl_add_hl(dl_hl());
  DL_NEXT(0x433D, 11)
  DL_AT(0x433D) dl_add_hl(dl_hl());
  DL_NEXT(0x433E, 11)
  DL_AT(0x433E) dl_add_hl(dl_de());
  DL_NEXT(0x433F, 11)
  DL_AT(0x433F) dl_set_de(k_rand_add);
  DL_NEXT(0x4342, 10)
  DL_AT(0x4342) dl_add_hl(dl_de());
  DL_NEXT(0x4343, 11)
  DL_AT(0x4343) dl_var::rand_seed.set(dl_hl());
  // The high byte is the one returned. The seed's low two bits merely count 0, 1, 2, 3 in turn, so
  // an effect that masked the low byte with 0x03 would get its steps in a fixed order.
  DL_NEXT(0x4346, 16)
  DL_AT(0x4346) z.A = z.H;
  DL_NEXT(0x4347, 4)
  DL_AT(0x4347) DL_RET(10)
  DL_ROUTINE_END
}
