// The drive program's main loop and the handlers of its eight main modes.
// A pass calls the scripts, the command decoder and the input supervision
// and then runs one step of the mode of main_mode's first set bit; each
// handler keeps its progress in its state byte (cleared by the mode's
// command) and returns to the loop, except where it waits in place.
//
// Every queue is written the same way: the count zeroed, the pairs, the
// count, the tick's queue mode; so a tick never sends a pair mixed of an
// abandoned queue's byte and a new one.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_main.h"
#include "drive/program/dl_main_steps.h"
#include "drive/program/dl_program.h"

// All progress is kept in dl_var bytes: A, B, C and HL are loaded afresh on each pass, so a
// handler may give up at any step by going to 0x0677 and resume from its state byte. Jumps inside
// the routine use DL_JUMP_HERE; the one way out is the DL_JUMP_OUT to 0x0333 at the end of mode
// 0x80.
void dl_main_loop() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // The main loop: the scripts, the command decoder and the input supervision,
  // then one step of the mode of main_mode's first set bit.
  DL_AT(0x0677) DL_CALL((k_dl_rt_0DD1), 0x067A)
  DL_AT(0x067A) DL_CALL((k_dl_rt_0F29), 0x067D)
  DL_AT(0x067D) DL_CALL((k_dl_rt_16D9), 0x0680)
  DL_AT(0x0680) z.A = dl_var::main_mode.get();
  // A keeps main_mode through the eight tests, since a bit test changes only flags. The lowest set
  // bit wins: 0x06 runs mode 0x02 and mode 0x04 gets no turn. With main_mode 0 the loop just goes
  // round its three calls.
  DL_NEXT(0x0683, 13)
  DL_AT(0x0683) dl_bit(0, z.A);
  DL_NEXT(0x0685, 8)
  DL_AT(0x0685) if (!dl_zero()) DL_JUMP_HERE(0x06AE, 10)
  DL_NEXT(0x0688, 10)
  DL_AT(0x0688) dl_bit(1, z.A);
  DL_NEXT(0x068A, 8)
  DL_AT(0x068A) if (!dl_zero()) DL_JUMP_HERE(0x085D, 10)
  DL_NEXT(0x068D, 10)
  DL_AT(0x068D) dl_bit(2, z.A);
  DL_NEXT(0x068F, 8)
  DL_AT(0x068F) if (!dl_zero()) DL_JUMP_HERE(0x09D3, 10)
  DL_NEXT(0x0692, 10)
  DL_AT(0x0692) dl_bit(3, z.A);
  DL_NEXT(0x0694, 8)
  DL_AT(0x0694) if (!dl_zero()) DL_JUMP_HERE(0x0AA3, 10)
  DL_NEXT(0x0697, 10)
  DL_AT(0x0697) dl_bit(4, z.A);
  DL_NEXT(0x0699, 8)
  DL_AT(0x0699) if (!dl_zero()) DL_JUMP_HERE(0x0B41, 10)
  DL_NEXT(0x069C, 10)
  DL_AT(0x069C) dl_bit(5, z.A);
  DL_NEXT(0x069E, 8)
  DL_AT(0x069E) if (!dl_zero()) DL_JUMP_HERE(0x0BB2, 10)
  DL_NEXT(0x06A1, 10)
  DL_AT(0x06A1) dl_bit(6, z.A);
  DL_NEXT(0x06A3, 8)
  DL_AT(0x06A3) if (!dl_zero()) DL_JUMP_HERE(0x0931, 10)
  DL_NEXT(0x06A6, 10)
  DL_AT(0x06A6) dl_bit(7, z.A);
  DL_NEXT(0x06A8, 8)
  DL_AT(0x06A8) if (!dl_zero()) DL_JUMP_HERE(0x0D4E, 10)
  DL_NEXT(0x06AB, 10)
  DL_AT(0x06AB) DL_JUMP_HERE(0x0677, 10)
  // Mode 0x01: its entry, the return to the centre, the blink cycle and sequence A.
  DL_AT(0x06AE) z.A = dl_var::mode1_state.get();
  // mode1_state goes 0 (entry due), 1 (waiting for the return), 2 (returning, no push yet), then 6
  // or 0x0A (pushed from below or from above). Bit 1 is tested first because 2, 6 and 0x0A have
  // bit 0 clear and would otherwise run the entry again.
  DL_NEXT(0x06B1, 13)
  DL_AT(0x06B1) dl_bit(1, z.A);
  DL_NEXT(0x06B3, 8)
  DL_AT(0x06B3) if (!dl_zero()) DL_JUMP_HERE(0x073C, 10)
  DL_NEXT(0x06B6, 10)
  DL_AT(0x06B6) dl_bit(0, z.A);
  DL_NEXT(0x06B8, 8)
  DL_AT(0x06B8) if (!dl_zero()) DL_JUMP_HERE(0x0727, 10)
  DL_NEXT(0x06BB, 10)
  DL_AUX_ON(0x06BB)
  DL_BLINK(0x06CB, 0x00)
  DL_STOP_SET_A(0x06D4)
  DL_AT(0x0715) dl_xor(z.A);
  // The prescalers are cleared along with their counts, so the first 250 ms step is a whole one.
  // The a pair times the return to the centre and the b pair the blink cycle, so restarting one
  // does not disturb the other.
  DL_NEXT(0x0716, 4)
  DL_AT(0x0716) dl_var::div125_a.set(z.A);
  DL_NEXT(0x0719, 13)
  DL_AT(0x0719) dl_var::tick250_a.set(z.A);
  DL_NEXT(0x071C, 13)
  DL_AT(0x071C) dl_var::div125_b.set(z.A);
  DL_NEXT(0x071F, 13)
  DL_AT(0x071F) dl_var::tick250_b.set(z.A);
  DL_NEXT(0x0722, 13)
  DL_AT(0x0722) z.A = 0x01;
  DL_NEXT(0x0724, 7)
  DL_AT(0x0724) dl_var::mode1_state.set(z.A);
  DL_NEXT(0x0727, 13)
  // 30 s after the entry or the last return the wheel goes back to the centre.
  DL_AT(0x0727) z.A = dl_var::curve_bank.get();
  // A curve_bank of 0xFF keeps a return from starting but not from finishing: once bit 1 of
  // mode1_state is set, this test is jumped over. The blink cycle at 0x07C4 runs either way.
  DL_NEXT(0x072A, 13)
  DL_AT(0x072A) dl_cp(0xFF);
  DL_NEXT(0x072C, 7)
  DL_AT(0x072C) if (dl_zero()) DL_JUMP_HERE(0x07C4, 10)
  DL_NEXT(0x072F, 10)
  DL_AT(0x072F) z.A = dl_var::tick250_a.get();
  // The count steps every 250 ms, so 0x78 = 120 steps make 30 s. At 119 the compare still gives
  // carry and the return is put off; at 120 it begins.
  DL_NEXT(0x0732, 13)
  DL_AT(0x0732) dl_cp(0x78);
  DL_NEXT(0x0734, 7)
  DL_AT(0x0734) if (dl_carry()) DL_JUMP_HERE(0x07C4, 10)
  DL_NEXT(0x0737, 10)
  DL_AT(0x0737) z.A = 0x02;
  DL_NEXT(0x0739, 7)
  DL_AT(0x0739) dl_var::mode1_state.set(z.A);
  DL_NEXT(0x073C, 13)
  DL_AT(0x073C) z.A = dl_var::seq_a_run.get();
  // While seq_a_run is 0xFF the return is suspended, with mode1_state left as it is, so that no
  // push is queued in front of the sequence or during it.
  DL_NEXT(0x073F, 13)
  DL_AT(0x073F) dl_cp(0xFF);
  DL_NEXT(0x0741, 7)
  DL_AT(0x0741) if (dl_zero()) DL_JUMP_HERE(0x07C4, 10)
  DL_NEXT(0x0744, 10)
  DL_BAND(0x0744, steer_centre)
  DL_AT(0x074D) z.A = dl_rd8(dl_var::adc[1]);
  // With the centre at 0x80 the band gives B = 0x7E and C = 0x83: 0x7D is below, 0x7E to 0x82
  // count as centred and 0x83 is above. C is the first value outside, hence the carry test on both
  // compares. A centre of 0x70-0x8F, as the calibration in mode 0x20 accepts, cannot make either
  // end wrap.
  DL_NEXT(0x0750, 13)
  DL_AT(0x0750) dl_cp(z.B);
  DL_NEXT(0x0751, 4)
  DL_AT(0x0751) if (dl_carry()) DL_JUMP_HERE(0x077B, 10)
  DL_NEXT(0x0754, 10)
  DL_AT(0x0754) dl_cp(z.C);
  DL_NEXT(0x0755, 4)
  DL_AT(0x0755) if (!dl_carry()) DL_JUMP_HERE(0x07A1, 10)
  DL_NEXT(0x0758, 10)
  // Within 2 of the centre: the stop, and the 30 s again.
  DL_QUEUE_ONE_A(0x0758, 0xFF, 0x80)
  DL_AT(0x076E) dl_var::mode1_state.set(z.A);
  // A is still 0x01 here, left by the out_mode write that ends DL_QUEUE_ONE_A, and that is the
  // state stored: waiting for the next return. A change to what the macro leaves in A would change
  // mode1_state too.
  DL_NEXT(0x0771, 13)
  DL_COUNT_CLEARED(0x0771, div125_a, tick250_a)
  DL_AT(0x0778) DL_JUMP_HERE(0x07C4, 10)
  // A push once a side: up from below, down from above.
  DL_AT(0x077B) z.A = dl_var::mode1_state.get();
  // Bit 2 says that the push from below is already queued. Without the test each pass would zero
  // the count and write the same pair again for as long as the wheel stays below the band.
  DL_NEXT(0x077E, 13)
  DL_AT(0x077E) dl_bit(2, z.A);
  DL_NEXT(0x0780, 8)
  DL_AT(0x0780) if (!dl_zero()) DL_JUMP_HERE(0x07C4, 10)
  DL_NEXT(0x0783, 10)
  DL_QUEUE_ONE_A(0x0783, 0xFE, 0x6D)
  DL_AT(0x0799) z.A = 0x06;
  // 0x06 sets bit 2 and leaves bit 3 clear, so if the wheel runs through the band between two
  // readings and comes out above, the opposite push is still allowed. 0x0A does the same for the
  // other side. The two values lie evenly about the no-force 0x80: 0x6D is 0x13 below it and 0x93
  // is 0x13 above.
  DL_NEXT(0x079B, 7)
  DL_AT(0x079B) dl_var::mode1_state.set(z.A);
  DL_NEXT(0x079E, 13)
  DL_AT(0x079E) DL_JUMP_HERE(0x07C4, 10)
  DL_AT(0x07A1) z.A = dl_var::mode1_state.get();
  DL_NEXT(0x07A4, 13)
  DL_AT(0x07A4) dl_bit(3, z.A);
  DL_NEXT(0x07A6, 8)
  DL_AT(0x07A6) if (!dl_zero()) DL_JUMP_HERE(0x07C4, 10)
  DL_NEXT(0x07A9, 10)
  DL_QUEUE_ONE_A(0x07A9, 0xFE, 0x93)
  DL_AT(0x07BF) z.A = 0x0A;
  DL_NEXT(0x07C1, 7)
  DL_AT(0x07C1) dl_var::mode1_state.set(z.A);
  DL_NEXT(0x07C4, 13)
  // The blink cycle: 60 s steady, then a random blink for 10 s.
  DL_AT(0x07C4) z.A = dl_var::mode1_lamp.get();
  // mode1_lamp is 0 before the first cycle, 1 during the steady minute and 2 during the random
  // blink. The first pass only starts the timer and then falls into the check for state 1.
  DL_NEXT(0x07C7, 13)
  DL_AT(0x07C7) dl_bit(1, z.A);
  DL_NEXT(0x07C9, 8)
  DL_AT(0x07C9) if (!dl_zero()) DL_JUMP_HERE(0x07FC, 10)
  DL_NEXT(0x07CC, 10)
  DL_AT(0x07CC) dl_bit(0, z.A);
  DL_NEXT(0x07CE, 8)
  DL_AT(0x07CE) if (!dl_zero()) DL_JUMP_HERE(0x07DD, 10)
  DL_NEXT(0x07D1, 10)
  DL_COUNT_CLEARED(0x07D1, div125_b, tick250_b)
  DL_AT(0x07D8) z.A = 0x01;
  DL_NEXT(0x07DA, 7)
  DL_AT(0x07DA) dl_var::mode1_lamp.set(z.A);
  DL_NEXT(0x07DD, 13)
  DL_AT(0x07DD) z.A = dl_var::tick250_b.get();
  // 0xF0 = 240 steps of 250 ms are the 60 s, and 0x28 = 40 steps further down are the 10 s. Too
  // early a pass skips to 0x0818, so the sequence check is made whatever the blink cycle is doing.
  DL_NEXT(0x07E0, 13)
  DL_AT(0x07E0) dl_cp(0xF0);
  DL_NEXT(0x07E2, 7)
  DL_AT(0x07E2) if (dl_carry()) DL_JUMP_HERE(0x0818, 12)
  DL_NEXT(0x07E4, 7)
  DL_AT(0x07E4) DL_CALL((dl_pc::random), 0x07E7)
  DL_AT(0x07E7) dl_and(0x07);
  // The mask leaves 0 to 7. That includes 0, the choice of the steady spell, and leaves out 8,
  // which modes 0x04 and 0x20 use.
  DL_NEXT(0x07E9, 7)
  DL_AT(0x07E9) dl_var::blink_sel.set(z.A);
  DL_NEXT(0x07EC, 13)
  DL_AT(0x07EC) dl_xor(z.A);
  DL_NEXT(0x07ED, 4)
  DL_AT(0x07ED) dl_var::blink_run.set(z.A);
  DL_NEXT(0x07F0, 13)
  DL_COUNT_CLEARED(0x07F0, div125_b, tick250_b)
  DL_AT(0x07F7) z.A = 0x02;
  DL_NEXT(0x07F9, 7)
  DL_AT(0x07F9) dl_var::mode1_lamp.set(z.A);
  DL_NEXT(0x07FC, 13)
  DL_AT(0x07FC) z.A = dl_var::tick250_b.get();
  DL_NEXT(0x07FF, 13)
  DL_AT(0x07FF) dl_cp(0x28);
  DL_NEXT(0x0801, 7)
  DL_AT(0x0801) if (dl_carry()) DL_JUMP_HERE(0x0818, 12)
  DL_NEXT(0x0803, 7)
  DL_BLINK(0x0803, 0x00)
  DL_COUNT_CLEARED(0x080C, div125_b, tick250_b)
  DL_AT(0x0813) z.A = 0x01;
  // Back to 1 and not 0: the timer has just been cleared here, so the next steady minute is
  // already running.
  DL_NEXT(0x0815, 7)
  DL_AT(0x0815) dl_var::mode1_lamp.set(z.A);
  DL_NEXT(0x0818, 13)
  // Sequence A once 0xC2 asked for it and the queue is sent; at its end the
  // return timer starts again and the output holds.
  DL_UNTIL_SENT(0x0818)
  DL_AT(0x081F) z.A = dl_var::mode1_seq.get();
  // Bit 0 of mode1_seq tells the two waits apart: clear, the sequence is not started and seq_a_run
  // must become 0xFF; set, it is playing and seq_a_run must fall to 0. DL_UNTIL_SENT before this
  // keeps the change of out_mode from cutting off a stop set or push that is still queued.
  DL_NEXT(0x0822, 13)
  DL_AT(0x0822) dl_bit(0, z.A);
  DL_NEXT(0x0824, 8)
  DL_AT(0x0824) if (!dl_zero()) DL_JUMP_HERE(0x0841, 12)
  DL_NEXT(0x0826, 7)
  DL_AT(0x0826) z.A = dl_var::seq_a_run.get();
  DL_NEXT(0x0829, 13)
  DL_AT(0x0829) dl_cp(0xFF);
  DL_NEXT(0x082B, 7)
  DL_AT(0x082B) if (!dl_zero()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x082E, 10)
  DL_AT(0x082E) dl_set_hl(0x0000);
  // The index goes to 0 before out_mode becomes 0x20. A tick can fall between the two writes, and
  // in the other order it could find the sequence's mode with an old index.
  DL_NEXT(0x0831, 10)
  DL_AT(0x0831) dl_var::seq_a_index.set(dl_hl());
  DL_NEXT(0x0834, 16)
  DL_AT(0x0834) z.A = 0x20;
  DL_NEXT(0x0836, 7)
  DL_AT(0x0836) dl_var::out_mode.set(z.A);
  DL_NEXT(0x0839, 13)
  DL_AT(0x0839) z.A = 0x01;
  DL_NEXT(0x083B, 7)
  DL_AT(0x083B) dl_var::mode1_seq.set(z.A);
  DL_NEXT(0x083E, 13)
  DL_AT(0x083E) DL_JUMP_HERE(0x0677, 10)
  DL_AT(0x0841) z.A = dl_var::seq_a_run.get();
  DL_NEXT(0x0844, 13)
  DL_AT(0x0844) dl_or(z.A);
  // Only 0 counts as the end; any other value of seq_a_run keeps the sequence's output mode in
  // place.
  DL_NEXT(0x0845, 4)
  DL_AT(0x0845) if (!dl_zero()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x0848, 10)
  DL_AT(0x0848) z.A = 0x01;
  DL_NEXT(0x084A, 7)
  DL_AT(0x084A) dl_var::mode1_state.set(z.A);
  DL_NEXT(0x084D, 13)
  DL_AT(0x084D) dl_xor(z.A);
  // A is 0 for the four writes that follow: the return timer's prescaler and count, out_mode and
  // mode1_seq. Clearing mode1_seq allows the sequence to be asked for again, and mode1_state, set
  // to 1 just before, gives a full 30 s until the next return.
  DL_NEXT(0x084E, 4)
  DL_AT(0x084E) dl_var::div125_a.set(z.A);
  DL_NEXT(0x0851, 13)
  DL_AT(0x0851) dl_var::tick250_a.set(z.A);
  DL_NEXT(0x0854, 13)
  DL_AT(0x0854) dl_var::out_mode.set(z.A);
  DL_NEXT(0x0857, 13)
  DL_AT(0x0857) dl_var::mode1_seq.set(z.A);
  DL_NEXT(0x085A, 13)
  DL_AT(0x085A) DL_JUMP_HERE(0x0677, 10)
  // Mode 0x02: the motor stopped; a gain table chosen by 0x7n taken once the
  // stop set is sent, unless DIP bank 1 locks the gain.
  DL_AT(0x085D) z.A = dl_var::mode2_state.get();
  DL_NEXT(0x0860, 13)
  DL_AT(0x0860) dl_bit(0, z.A);
  DL_NEXT(0x0862, 8)
  DL_AT(0x0862) if (!dl_zero()) DL_JUMP_HERE(0x08B7, 12)
  DL_NEXT(0x0864, 7)
  DL_AUX_ON(0x0864)
  DL_BLINK(0x0874, 0x00)
  DL_STOP_SET(0x087D)
  DL_AT(0x08B2) z.A = 0x01;
  DL_NEXT(0x08B4, 7)
  DL_AT(0x08B4) dl_var::mode2_state.set(z.A);
  DL_NEXT(0x08B7, 13)
  DL_UNTIL_SENT(0x08B7)
  DL_AT(0x08BE) z.A = dl_var::gain_table_new.get();
  // 0xFF in gain_table_new marks a choice not yet taken. The stop set has to be out before it is
  // looked at, since DL_UNTIL_SENT ends the pass until then.
  DL_NEXT(0x08C1, 13)
  DL_AT(0x08C1) dl_cp(0xFF);
  DL_NEXT(0x08C3, 7)
  DL_AT(0x08C3) if (!dl_zero()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x08C6, 10)
  DL_AT(0x08C6) dl_xor(z.A);
  // The request is cleared before the lock is read, so a choice made while the gain is locked is
  // dropped and does not take effect later.
  DL_NEXT(0x08C7, 4)
  DL_AT(0x08C7) dl_var::gain_table_new.set(z.A);
  DL_NEXT(0x08CA, 13)
  DL_AT(0x08CA) z.A = dl_var::gain_lock.get();
  DL_NEXT(0x08CD, 13)
  DL_AT(0x08CD) dl_cp(0xFF);
  DL_NEXT(0x08CF, 7)
  DL_AT(0x08CF) if (dl_zero()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x08D2, 10)
  DL_AT(0x08D2) z.A = dl_var::gain_table_sel.get();
  // HL is loaded before each test, so the jump to 0x0907 carries the table of the first set bit: a
  // choice of 0x0C gives 0x31E9, for bit 2. Mode 0x04 later reads the byte 0x0F past the address
  // stored here, so a table has to be at least 16 bytes long.
  DL_NEXT(0x08D5, 13)
  DL_GAIN_OF_BIT(0x08D5, 0x3219, 0, 0x0907)
  DL_GAIN_OF_BIT(0x08DC, 0x3209, 1, 0x0907)
  DL_GAIN_OF_BIT(0x08E3, 0x31E9, 2, 0x0907)
  DL_GAIN_OF_BIT(0x08EA, 0x31C9, 3, 0x0907)
  DL_GAIN_OF_BIT(0x08F1, 0x31B9, 4, 0x0907)
  DL_GAIN_OF_BIT(0x08F8, 0x31A9, 5, 0x0907)
  // None of bits 0-5: the choice becomes bit 0.
  DL_AT(0x08FF) z.A = 0x01;
  DL_NEXT(0x0901, 7)
  DL_AT(0x0901) dl_var::gain_table_sel.set(z.A);
  DL_NEXT(0x0904, 13)
  DL_AT(0x0904) dl_set_hl(0x3219);
  DL_NEXT(0x0907, 10)
  DL_AT(0x0907) dl_var::gain_table.set(dl_hl());
  DL_NEXT(0x090A, 16)
  DL_AT(0x090A) DL_JUMP_HERE(0x0677, 10)
  // Mode 0x40: the motor stopped, then ROM sequence B once.
  DL_AT(0x0931) z.A = dl_var::mode40_state.get();
  // The state moves 0, 1, 2, 4 by plain writes, so one bit is set at a time: stop set queued,
  // sequence playing, done. At 4 the handler does nothing more, which is why the sequence plays
  // once.
  DL_NEXT(0x0934, 13)
  DL_AT(0x0934) dl_bit(2, z.A);
  DL_NEXT(0x0936, 8)
  DL_AT(0x0936) if (!dl_zero()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x0939, 10)
  DL_AT(0x0939) dl_bit(1, z.A);
  DL_NEXT(0x093B, 8)
  DL_AT(0x093B) if (!dl_zero()) DL_JUMP_HERE(0x09B3, 12)
  DL_NEXT(0x093D, 7)
  DL_AT(0x093D) dl_bit(0, z.A);
  DL_NEXT(0x093F, 8)
  DL_AT(0x093F) if (!dl_zero()) DL_JUMP_HERE(0x0994, 12)
  DL_NEXT(0x0941, 7)
  DL_AUX_ON(0x0941)
  DL_BLINK(0x0951, 0x00)
  DL_STOP_SET(0x095A)
  DL_AT(0x098F) z.A = 0x01;
  DL_NEXT(0x0991, 7)
  DL_AT(0x0991) dl_var::mode40_state.set(z.A);
  DL_NEXT(0x0994, 13)
  DL_UNTIL_SENT(0x0994)
  DL_AT(0x099B) z.A = 0x40;
  DL_NEXT(0x099D, 7)
  DL_AT(0x099D) dl_var::out_mode.set(z.A);
  DL_NEXT(0x09A0, 13)
  DL_AT(0x09A0) dl_set_hl(0x0000);
  // Unlike mode 0x01, which waits for seq_a_run to be set elsewhere, this mode sets seq_b_run
  // itself, and does so after the index is at 0. The wait at 0x09B3 ends on any value other than
  // 0xFF.
  DL_NEXT(0x09A3, 10)
  DL_AT(0x09A3) dl_var::seq_b_index.set(dl_hl());
  DL_NEXT(0x09A6, 16)
  DL_AT(0x09A6) z.A = 0xFF;
  DL_NEXT(0x09A8, 7)
  DL_AT(0x09A8) dl_var::seq_b_run.set(z.A);
  DL_NEXT(0x09AB, 13)
  DL_AT(0x09AB) z.A = 0x02;
  DL_NEXT(0x09AD, 7)
  DL_AT(0x09AD) dl_var::mode40_state.set(z.A);
  DL_NEXT(0x09B0, 13)
  DL_AT(0x09B0) DL_JUMP_HERE(0x0677, 10)
  DL_AT(0x09B3) z.A = dl_var::seq_b_run.get();
  DL_NEXT(0x09B6, 13)
  DL_AT(0x09B6) dl_cp(0xFF);
  DL_NEXT(0x09B8, 7)
  DL_AT(0x09B8) if (dl_zero()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x09BB, 10)
  DL_AT(0x09BB) z.A = 0x04;
  DL_NEXT(0x09BD, 7)
  DL_AT(0x09BD) dl_var::mode40_state.set(z.A);
  DL_NEXT(0x09C0, 13)
  DL_AT(0x09C0) dl_xor(z.A);
  DL_NEXT(0x09C1, 4)
  DL_AT(0x09C1) dl_var::out_mode.set(z.A);
  DL_NEXT(0x09C4, 13)
  DL_AT(0x09C4) DL_JUMP_HERE(0x0677, 10)
  // Mode 0x04: the entry, once the supervision is idle, sends the curve entry
  // and gain and waits here until they are out; then the effect routines of
  // fx_mode's bits run on every pass.
  DL_AT(0x09D3) z.A = dl_var::mode4_state.get();
  // 0xFF means the entry is complete; any other value runs it again from the top.
  DL_NEXT(0x09D6, 13)
  DL_AT(0x09D6) dl_cp(0xFF);
  DL_NEXT(0x09D8, 7)
  DL_AT(0x09D8) if (dl_zero()) DL_JUMP_HERE(0x0A68, 10)
  DL_NEXT(0x09DB, 10)
  DL_AUX_OFF(0x09DB)
  DL_BLINK(0x09EB, 0x08)
  DL_AT(0x09F4) z.A = dl_var::sup_state.get();
  // While sup_state is not 0 the pass ends here with mode4_state unchanged, so the steps above,
  // the auxiliary output off and the blink restarted, are repeated on each pass until the
  // supervision is idle.
  DL_NEXT(0x09F7, 13)
  DL_AT(0x09F7) dl_or(z.A);
  DL_NEXT(0x09F8, 4)
  DL_AT(0x09F8) if (!dl_zero()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x09FB, 10)
  DL_AT(0x09FB) dl_xor(z.A);
  DL_NEXT(0x09FC, 4)
  DL_AT(0x09FC) dl_var::fx_enable.set(z.A);
  DL_NEXT(0x09FF, 13)
  DL_AT(0x09FF) dl_var::overlay_flags.set(z.A);
  DL_NEXT(0x0A02, 13)
  DL_AT(0x0A02) dl_set_hl(dl_var::dip_table.get());
  // HL is the address held in dip_table, not the address of dip_table itself; DE is the address of
  // spring_table. BC = 4 makes the copy four bytes long, and the LDIR case is entered again for as
  // long as dl_ldir reports bytes left.
  DL_NEXT(0x0A05, 16)
  DL_AT(0x0A05) dl_set_de(dl_var::spring_table.at);
  DL_NEXT(0x0A08, 10)
  DL_AT(0x0A08) dl_set_bc(0x0004);
  DL_NEXT(0x0A0B, 10)
  DL_AT(0x0A0B) if (dl_ldir()) DL_AGAIN_CHARGED(0x0A0B)
  DL_NEXT_CHARGED(0x0A0D)
  DL_AT(0x0A0D) dl_set_hl(dl_var::gain_table.get());
  DL_NEXT(0x0A10, 16)
  DL_AT(0x0A10) dl_set_de(0x000F);
  DL_NEXT(0x0A13, 10)
  DL_AT(0x0A13) dl_add_hl(dl_de());
  DL_NEXT(0x0A14, 11)
  DL_AT(0x0A14) z.C = dl_rd8(dl_hl());
  // The gain byte waits in C while the queue is opened and the first two pairs are written. Those
  // macros use only A and HL; one that touched C would send a wrong gain in the 0xFB pair.
  DL_NEXT(0x0A15, 7)
  DL_QUEUE_OPEN(0x0A15)
  DL_PAIR_A(0x0A1C, 0xFC, 0x0A)
  DL_PAIR_A(0x0A24, 0xFC, 0x0B)
  DL_AT(0x0A2C) z.A = 0xFB;
  DL_NEXT(0x0A2E, 7)
  DL_AT(0x0A2E) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x0A2F, 7)
  DL_AT(0x0A2F) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x0A30, 6)
  DL_AT(0x0A30) dl_wr8(dl_hl(), z.C);
  DL_NEXT(0x0A31, 7)
  DL_AT(0x0A31) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x0A32, 6)
  DL_PAIR(0x0A32, 0xFE, 0x80)
  DL_AT(0x0A38) z.A = 0xFD;
  DL_NEXT(0x0A3A, 7)
  DL_AT(0x0A3A) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x0A3B, 7)
  DL_AT(0x0A3B) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x0A3C, 6)
  DL_AT(0x0A3C) z.A = dl_var::spring_fd.get();
  DL_NEXT(0x0A3F, 13)
  DL_AT(0x0A3F) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x0A40, 7)
  DL_AT(0x0A40) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x0A41, 6)
  DL_AT(0x0A41) z.A = 0xFC;
  DL_NEXT(0x0A43, 7)
  DL_AT(0x0A43) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x0A44, 7)
  DL_AT(0x0A44) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x0A45, 6)
  DL_AT(0x0A45) z.A = dl_var::spring_fc.get();
  DL_NEXT(0x0A48, 13)
  DL_AT(0x0A48) dl_wr8(dl_hl(), z.A);
  // HL is not moved on after the last byte, as nothing more is written. The six pairs counted
  // below are two 0xFC parameter bytes, the gain, no force, and the spring's 0xFD and 0xFC values.
  DL_NEXT(0x0A49, 7)
  DL_QUEUE_CLOSE(0x0A49, 0x06)
  DL_WATCHDOG(0x0A53)
  DL_AT(0x0A57) z.A = dl_var::out_count.get();
  // The tick empties the queue while this loop spins, and the loop writes the watchdog on each
  // turn. The scripts, the command decoder and the input supervision are not called until it ends.
  DL_NEXT(0x0A5A, 13)
  DL_AT(0x0A5A) dl_or(z.A);
  DL_NEXT(0x0A5B, 4)
  DL_AT(0x0A5B) if (!dl_zero()) DL_JUMP_HERE(0x0A53, 10)
  DL_NEXT(0x0A5E, 10)
  DL_AT(0x0A5E) z.A = 0x02;
  // The output mode changes from 1 to 2 only with the queue empty; changed sooner, it could leave
  // part of the curve entry or gain unsent.
  DL_NEXT(0x0A60, 7)
  DL_AT(0x0A60) dl_var::out_mode.set(z.A);
  DL_NEXT(0x0A63, 13)
  DL_AT(0x0A63) z.A = 0xFF;
  DL_NEXT(0x0A65, 7)
  DL_AT(0x0A65) dl_var::mode4_state.set(z.A);
  // Unlike the bits of main_mode, those of fx_mode do not exclude each other: 0x05 calls the
  // routines of bits 0 and 2 in one pass. Bit 5 has no call here. The entry falls straight into
  // these calls, so the first effects run in the same pass.
  DL_NEXT(0x0A68, 13)
  DL_EFFECT_CALL(0x0A68, 0, k_dl_rt_1184)
  DL_EFFECT_CALL(0x0A70, 1, k_dl_rt_11DC)
  DL_EFFECT_CALL(0x0A78, 2, k_dl_rt_123A)
  DL_EFFECT_CALL(0x0A80, 3, k_dl_rt_1456)
  DL_EFFECT_CALL(0x0A88, 4, k_dl_rt_14AF)
  DL_EFFECT_CALL(0x0A90, 6, k_dl_rt_14F5)
  DL_EFFECT_CALL(0x0A98, 7, k_dl_rt_153A)
  DL_AT(0x0AA0) DL_JUMP_HERE(0x0677, 10)
  // Mode 0x08: the motor stopped, the output blinking, until the second input
  // reads within 2 of aux_centre; then the auxiliary output on.
  DL_AT(0x0AA3) z.A = dl_var::mode8_state.get();
  // Bits are added with OR, so the state runs 0, 1, 3, 7, and the tests go from the highest bit
  // down to find the latest stage reached.
  DL_NEXT(0x0AA6, 13)
  DL_AT(0x0AA6) dl_bit(2, z.A);
  DL_NEXT(0x0AA8, 8)
  DL_AT(0x0AA8) if (!dl_zero()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x0AAB, 10)
  DL_AT(0x0AAB) dl_bit(1, z.A);
  DL_NEXT(0x0AAD, 8)
  DL_AT(0x0AAD) if (!dl_zero()) DL_JUMP_HERE(0x0B12, 12)
  DL_NEXT(0x0AAF, 7)
  DL_AT(0x0AAF) dl_bit(0, z.A);
  DL_NEXT(0x0AB1, 8)
  DL_AT(0x0AB1) if (!dl_zero()) DL_JUMP_HERE(0x0B03, 12)
  DL_NEXT(0x0AB3, 7)
  DL_AT(0x0AB3) z.A = 0x07;
  DL_NEXT(0x0AB5, 7)
  DL_AT(0x0AB5) dl_var::blink_sel.set(z.A);
  DL_NEXT(0x0AB8, 13)
  DL_AUX_OFF(0x0AB8)
  DL_AT(0x0AC8) dl_xor(z.A);
  DL_NEXT(0x0AC9, 4)
  DL_AT(0x0AC9) dl_var::blink_run.set(z.A);
  DL_NEXT(0x0ACC, 13)
  DL_SHORT_STOP_SET(0x0ACC)
  DL_STATE_BIT(0x0AFB, mode8_state, 0)
  DL_UNTIL_SENT(0x0B03)
  DL_STATE_BIT(0x0B0A, mode8_state, 1)
  DL_BAND(0x0B12, aux_centre)
  DL_AT(0x0B1B) z.A = dl_rd8(dl_var::adc[2]);
  // With aux_centre at 0x80, readings 0x7E to 0x82 pass. Outside the band the pass simply ends and
  // the next one reads again; nothing here pushes towards the centre and there is no time limit.
  DL_NEXT(0x0B1E, 13)
  DL_AT(0x0B1E) dl_cp(z.B);
  DL_NEXT(0x0B1F, 4)
  DL_AT(0x0B1F) if (dl_carry()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x0B22, 10)
  DL_AT(0x0B22) dl_cp(z.C);
  DL_NEXT(0x0B23, 4)
  DL_AT(0x0B23) if (!dl_carry()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x0B26, 10)
  DL_AUX_ON(0x0B26)
  DL_STATE_BIT(0x0B36, mode8_state, 2)
  DL_AT(0x0B3E) DL_JUMP_HERE(0x0677, 10)
  // Mode 0x10: the motor stopped, then the auxiliary output on.
  DL_AT(0x0B41) z.A = dl_var::mode10_state.get();
  // Bit 0 means the stop set is queued and bit 1 that the mode is done. The auxiliary output comes
  // on only after the last stop pair has left the queue, and bit 1 keeps that from being repeated.
  DL_NEXT(0x0B44, 13)
  DL_AT(0x0B44) dl_bit(1, z.A);
  DL_NEXT(0x0B46, 8)
  DL_AT(0x0B46) if (!dl_zero()) DL_JUMP_HERE(0x0677, 10)
  DL_NEXT(0x0B49, 10)
  DL_AT(0x0B49) dl_bit(0, z.A);
  DL_NEXT(0x0B4B, 8)
  DL_AT(0x0B4B) if (!dl_zero()) DL_JUMP_HERE(0x0B84, 12)
  DL_NEXT(0x0B4D, 7)
  DL_SHORT_STOP_SET(0x0B4D)
  DL_STATE_BIT(0x0B7C, mode10_state, 0)
  DL_UNTIL_SENT(0x0B84)
  DL_STATE_BIT(0x0B8B, mode10_state, 1)
  DL_AUX_ON(0x0B93)
  DL_BLINK(0x0BA3, 0x00)
  DL_AT(0x0BAC) DL_JUMP_HERE(0x0677, 10)
  // Mode 0x20, service: the motor stopped, then the sub-commands of 0x8n.
  DL_AT(0x0BB2) z.A = dl_var::mode20_state.get();
  // Sub-commands are looked at only once bit 1 is set, that is with the stop set sent and the
  // auxiliary output off. One that arrives earlier stays in mode20_sel until then.
  DL_NEXT(0x0BB5, 13)
  DL_AT(0x0BB5) dl_bit(1, z.A);
  DL_NEXT(0x0BB7, 8)
  DL_AT(0x0BB7) if (!dl_zero()) DL_JUMP_HERE(0x0C25, 12)
  DL_NEXT(0x0BB9, 7)
  DL_AT(0x0BB9) dl_bit(0, z.A);
  DL_NEXT(0x0BBB, 8)
  DL_AT(0x0BBB) if (!dl_zero()) DL_JUMP_HERE(0x0C03, 12)
  DL_NEXT(0x0BBD, 7)
  DL_BLINK(0x0BBD, 0x00)
  DL_STOP_SET(0x0BC6)
  DL_STATE_BIT(0x0BFB, mode20_state, 0)
  DL_UNTIL_SENT(0x0C03)
  DL_AUX_OFF(0x0C0A)
  DL_STATE_BIT(0x0C1A, mode20_state, 1)
  DL_AT(0x0C22) DL_JUMP_HERE(0x0677, 10)
  DL_AT(0x0C25) z.A = dl_var::mode20_sel.get();
  // The lowest set bit is served, and the common end at 0x0D25 clears the whole byte: with 0x06
  // the push of bit 1 is queued and bit 2 is dropped. The two pushes, 0x69 and 0x97, lie 0x17
  // below and above the no-force 0x80.
  DL_NEXT(0x0C28, 13)
  DL_AT(0x0C28) dl_bit(0, z.A);
  DL_NEXT(0x0C2A, 8)
  DL_AT(0x0C2A) if (!dl_zero()) DL_JUMP_HERE(0x0C53, 10)
  DL_NEXT(0x0C2D, 10)
  DL_AT(0x0C2D) dl_bit(1, z.A);
  DL_NEXT(0x0C2F, 8)
  DL_AT(0x0C2F) if (!dl_zero()) DL_JUMP_HERE(0x0C67, 10)
  DL_NEXT(0x0C32, 10)
  DL_AT(0x0C32) dl_bit(2, z.A);
  DL_NEXT(0x0C34, 8)
  DL_AT(0x0C34) if (!dl_zero()) DL_JUMP_HERE(0x0C7D, 10)
  DL_NEXT(0x0C37, 10)
  DL_AT(0x0C37) dl_bit(3, z.A);
  DL_NEXT(0x0C39, 8)
  DL_AT(0x0C39) if (!dl_zero()) DL_JUMP_HERE(0x0C91, 10)
  DL_NEXT(0x0C3C, 10)
  DL_AT(0x0C3C) dl_bit(4, z.A);
  DL_NEXT(0x0C3E, 8)
  DL_AT(0x0C3E) if (!dl_zero()) DL_JUMP_HERE(0x0CA4, 10)
  DL_NEXT(0x0C41, 10)
  DL_AT(0x0C41) dl_bit(5, z.A);
  DL_NEXT(0x0C43, 8)
  DL_AT(0x0C43) if (!dl_zero()) DL_JUMP_HERE(0x0CB7, 10)
  DL_NEXT(0x0C46, 10)
  DL_AT(0x0C46) dl_bit(6, z.A);
  DL_NEXT(0x0C48, 8)
  DL_AT(0x0C48) if (!dl_zero()) DL_JUMP_HERE(0x0D02, 10)
  DL_NEXT(0x0C4B, 10)
  DL_AT(0x0C4B) dl_bit(7, z.A);
  DL_NEXT(0x0C4D, 8)
  DL_AT(0x0C4D) if (!dl_zero()) DL_JUMP_HERE(0x0D14, 10)
  DL_NEXT(0x0C50, 10)
  DL_AT(0x0C50) DL_JUMP_HERE(0x0677, 10)
  // Single pushes: the count alone, the queue mode is the stop set's.
  DL_COUNT_ONE(0x0C53, 0xFE, 0x80)
  DL_AT(0x0C64) DL_JUMP_HERE(0x0D25, 10)
  DL_COUNT_ONE_A(0x0C67, 0xFE, 0x69)
  DL_AT(0x0C7A) DL_JUMP_HERE(0x0D25, 10)
  DL_COUNT_ONE(0x0C7D, 0xFE, 0x97)
  DL_AT(0x0C8E) DL_JUMP_HERE(0x0D25, 10)
  DL_AUX_ON(0x0C91)
  DL_AT(0x0CA1) DL_JUMP_HERE(0x0D25, 10)
  DL_AUX_OFF(0x0CA4)
  DL_AT(0x0CB4) DL_JUMP_HERE(0x0D25, 10)
  // Centre calibration: a steering reading 0x70-0x8F becomes the centre and
  // the motor side is told; the sub-command ends once the pairs are sent.
  DL_AT(0x0CB7) z.A = dl_var::mode20_cal.get();
  // 0xFF in mode20_cal means the centre is stored and its pairs are queued. Bit 5 of mode20_sel
  // stays set meanwhile, which brings each pass back here; without this mark the centre would be
  // read and sent again.
  DL_NEXT(0x0CBA, 13)
  DL_AT(0x0CBA) dl_cp(0xFF);
  DL_NEXT(0x0CBC, 7)
  DL_AT(0x0CBC) if (dl_zero()) DL_JUMP_HERE(0x0CF1, 12)
  DL_NEXT(0x0CBE, 7)
  DL_AT(0x0CBE) z.A = dl_rd8(dl_var::adc[1]);
  DL_NEXT(0x0CC1, 13)
  DL_AT(0x0CC1) dl_cp(0x70);
  // 0x8F is accepted and 0x90 refused. A refused reading goes to 0x0CF8, which ends the
  // sub-command with the old centre kept and nothing sent.
  DL_NEXT(0x0CC3, 7)
  DL_AT(0x0CC3) if (dl_carry()) DL_JUMP_HERE(0x0CF8, 12)
  DL_NEXT(0x0CC5, 7)
  DL_AT(0x0CC5) dl_cp(0x90);
  DL_NEXT(0x0CC7, 7)
  DL_AT(0x0CC7) if (!dl_carry()) DL_JUMP_HERE(0x0CF8, 12)
  DL_NEXT(0x0CC9, 7)
  DL_AT(0x0CC9) dl_var::steer_centre.set(z.A);
  DL_NEXT(0x0CCC, 13)
  DL_QUEUE_OPEN(0x0CCC)
  DL_PAIR(0x0CD3, 0xF8, 0xF9)
  DL_PAIR(0x0CD9, 0xFE, 0x80)
  DL_AT(0x0CDF) dl_wr8(dl_hl(), 0xF8);
  DL_NEXT(0x0CE1, 10)
  DL_AT(0x0CE1) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x0CE2, 6)
  DL_AT(0x0CE2) dl_wr8(dl_hl(), 0xFA);
  DL_NEXT(0x0CE4, 10)
  DL_AT(0x0CE4) z.A = 0x03;
  // Three pairs, with the count written last. out_mode is not written, because the stop set at the
  // mode's entry has already left it at 1.
  DL_NEXT(0x0CE6, 7)
  DL_AT(0x0CE6) dl_var::out_count.set(z.A);
  DL_NEXT(0x0CE9, 13)
  DL_AT(0x0CE9) z.A = 0xFF;
  DL_NEXT(0x0CEB, 7)
  DL_AT(0x0CEB) dl_var::mode20_cal.set(z.A);
  DL_NEXT(0x0CEE, 13)
  DL_AT(0x0CEE) DL_JUMP_HERE(0x0677, 10)
  DL_UNTIL_SENT(0x0CF1)
  DL_AT(0x0CF8) dl_xor(z.A);
  // Both the sent and the refused case end here and not at 0x0D25, because mode20_cal has to be
  // cleared as well; left at 0xFF, it would make the next calibration skip its reading.
  DL_NEXT(0x0CF9, 4)
  DL_AT(0x0CF9) dl_var::mode20_cal.set(z.A);
  DL_NEXT(0x0CFC, 13)
  DL_AT(0x0CFC) dl_var::mode20_sel.set(z.A);
  DL_NEXT(0x0CFF, 13)
  DL_AT(0x0CFF) DL_JUMP_HERE(0x0677, 10)
  // The second input's centre from a reading 0x60-0x9F.
  DL_AT(0x0D02) z.A = dl_rd8(dl_var::adc[2]);
  DL_NEXT(0x0D05, 13)
  DL_AT(0x0D05) dl_cp(0x60);
  // The range is wider than for the steering centre, 0x60 to 0x9F. A reading outside it leaves
  // aux_centre alone, and the sub-command ends all the same.
  DL_NEXT(0x0D07, 7)
  DL_AT(0x0D07) if (dl_carry()) DL_JUMP_HERE(0x0D25, 12)
  DL_NEXT(0x0D09, 7)
  DL_AT(0x0D09) dl_cp(0xA0);
  DL_NEXT(0x0D0B, 7)
  DL_AT(0x0D0B) if (!dl_carry()) DL_JUMP_HERE(0x0D25, 12)
  DL_NEXT(0x0D0D, 7)
  DL_AT(0x0D0D) dl_set_hl(dl_var::aux_centre.at);
  DL_NEXT(0x0D10, 10)
  DL_AT(0x0D10) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x0D11, 7)
  DL_AT(0x0D11) DL_JUMP_HERE(0x0D25, 10)
  // Bit 1 of out_aux inverted.
  DL_AT(0x0D14) z.A = dl_var::out_aux.get();
  DL_NEXT(0x0D17, 13)
  DL_AT(0x0D17) dl_bit(1, z.A);
  // Loading A does not change the flags, so the jump below still acts on the bit test. With bit 1
  // set A stays 8; with it clear the jump is not taken and the XOR makes A 0. An instruction that
  // changes flags must not be put between the test and the jump.
  DL_NEXT(0x0D19, 8)
  DL_AT(0x0D19) z.A = 0x08;
  DL_NEXT(0x0D1B, 7)
  DL_AT(0x0D1B) if (!dl_zero()) DL_JUMP_HERE(0x0D1E, 12)
  DL_NEXT(0x0D1D, 7)
  DL_AT(0x0D1D) dl_xor(z.A);
  DL_NEXT(0x0D1E, 4)
  DL_AT(0x0D1E) dl_var::blink_sel.set(z.A);
  DL_NEXT(0x0D21, 13)
  DL_AT(0x0D21) dl_xor(z.A);
  DL_NEXT(0x0D22, 4)
  DL_AT(0x0D22) dl_var::blink_run.set(z.A);
  DL_NEXT(0x0D25, 13)
  DL_AT(0x0D25) dl_xor(z.A);
  DL_NEXT(0x0D26, 4)
  DL_AT(0x0D26) dl_var::mode20_sel.set(z.A);
  DL_NEXT(0x0D29, 13)
  DL_AT(0x0D29) DL_JUMP_HERE(0x0677, 10)
  // Mode 0x80: the motor stopped, then the start sequence again from phase
  // 0xCE, in mode 1 (mode1_state as it was).
  DL_AT(0x0D4E) z.A = dl_var::mode80_state.get();
  // Bit 0 marks the stop set as queued. The restart waits until the set is sent, so the start
  // sequence does not begin with old pairs still in the queue.
  DL_NEXT(0x0D51, 13)
  DL_AT(0x0D51) dl_bit(0, z.A);
  DL_NEXT(0x0D53, 8)
  DL_AT(0x0D53) if (!dl_zero()) DL_JUMP_HERE(0x0DA5, 10)
  DL_NEXT(0x0D56, 10)
  DL_BLINK(0x0D56, 0x00)
  DL_STOP_SET_A(0x0D5F)
  DL_AT(0x0DA0) z.A = 0x01;
  DL_NEXT(0x0DA2, 7)
  DL_AT(0x0DA2) dl_var::mode80_state.set(z.A);
  DL_NEXT(0x0DA5, 13)
  DL_UNTIL_SENT(0x0DA5)
  DL_AT(0x0DAC) z.A = 0x01;
  DL_NEXT(0x0DAE, 7)
  DL_AT(0x0DAE) dl_var::main_mode.set(z.A);
  DL_NEXT(0x0DB1, 13)
  DL_AT(0x0DB1) z.A = dl_var::status_sel.get();
  // Bit 7 of status_sel is set for the start sequence; DL_TAKE_COMMAND clears it again when 0xCA
  // abandons the sequence. main_mode is already 0x01 by now, so mode 0x01 is what the main loop
  // finds if it is entered with main_mode unchanged.
  DL_NEXT(0x0DB4, 13)
  DL_AT(0x0DB4) z.A = uint8_t(z.A | 0x80);
  DL_NEXT(0x0DB6, 8)
  DL_AT(0x0DB6) dl_var::status_sel.set(z.A);
  DL_NEXT(0x0DB9, 13)
  DL_AT(0x0DB9) DL_JUMP_OUT(0x0333, 10)
  DL_ROUTINE_END
}
