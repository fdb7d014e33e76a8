// The drive program's RAM map and the addresses of the ROM tables it reads.
//
// Every variable of the program is named here once, with its address and
// width; the routines reach them only through the runner's memory map
// (dl_rd8, dl_wr8, dl_rd16, dl_wr16), so a pointer the program keeps in RAM
// and a table it reads from ROM go through the same rules. 16-bit values
// are stored low byte first, as the Z80 stores them.
#pragma once
#include <cstdint>

#include "drive/program/dl_machine.h"

// A byte, a 16-bit value and a run of bytes of the program's RAM.
struct dl_byte {
  uint16_t at;
  uint8_t get() const { return dl_rd8(at); }
  void set(uint8_t v) const { dl_wr8(at, v); }
};
struct dl_word {
  uint16_t at;
  uint16_t get() const { return dl_rd16(at); }
  void set(uint16_t v) const { dl_wr16(at, v); }
};
struct dl_bytes {
  uint16_t at;
  uint16_t size;
  uint16_t operator[](uint16_t i) const { return uint16_t(at + i); }
};

namespace dl_var {

// ---- switch inputs, DIP copies, converter and wheel motion ----
// Ten debounce records of 4 bytes at +4i: +0 event byte (0xFF on, 0x00
// off), +1 bit 0 the debounced state, +2 release byte, +3 unused. Records
// 0-7 are bits 0-7 of port 0x2C, 8 and 9 the two motion directions.
inline constexpr dl_bytes sw_rec{0xE000, 40};
inline constexpr dl_byte dip1_copy{0xE028};
inline constexpr dl_byte dip2_copy{0xE02C};
inline constexpr dl_bytes sw_hist{0xE108, 8};  // one history byte per bit of port 0x2C
inline constexpr dl_bytes motion_hist{0xE120, 2};
inline constexpr dl_bytes adc{0xE400, 4};  // ports 0x24-0x27; [1] the steering
inline constexpr dl_byte steer_prev{0xE404};
inline constexpr dl_byte motion_state{0xE406};
inline constexpr dl_byte motion_count{0xE408};
inline constexpr dl_byte motion_div{0xE48E};
inline constexpr dl_byte motion_due{0xE490};
inline constexpr dl_bytes steer_hist{0xF000, 8};  // 0xF007 newest

// ---- outputs, output modes and effects ----
inline constexpr dl_byte out_value{0xE110};
inline constexpr dl_byte out_select{0xE118};
inline constexpr dl_byte out_aux{0xE128};
inline constexpr dl_byte out_mode{0xE30C};
inline constexpr dl_byte out_mode_save{0xE30E};
inline constexpr dl_byte out_count{0xE504};
inline constexpr dl_bytes out_queue{0xE800, 0x0100};  // (select, value) pairs
inline constexpr dl_word spring_table{0xE280};
inline constexpr dl_byte spring_fd{0xE282};
inline constexpr dl_byte spring_fc{0xE283};
inline constexpr dl_word dip_table{0xE3AE};
inline constexpr dl_byte curve_bank{0xE3DA};
inline constexpr dl_word gain_table{0xE358};
inline constexpr dl_byte gain_lock{0xE3B0};
inline constexpr dl_word fx_index{0xE310};
inline constexpr dl_word rand_seed{0xE318};
inline constexpr dl_word vib_table{0xE344};
inline constexpr dl_word side_table{0xE346};
inline constexpr dl_byte side_ref{0xE348};
inline constexpr dl_byte vib_count{0xE34C};
inline constexpr dl_byte vib_period{0xE34E};
inline constexpr dl_byte vib_phase{0xE350};
inline constexpr dl_byte vib_sign{0xE352};
inline constexpr dl_byte vib_halves{0xE354};
inline constexpr dl_byte fx_bits{0xE35A};
inline constexpr dl_byte free_timer{0xE35E};
inline constexpr dl_byte fx_enable{0xE360};
inline constexpr dl_byte fx1_flags{0xE362};
inline constexpr dl_byte fx1_step{0xE364};
inline constexpr dl_byte fx2_flags{0xE366};
inline constexpr dl_byte fx3_flags{0xE368};
inline constexpr dl_byte fx3_step{0xE36A};
inline constexpr dl_byte fx4_flags{0xE36C};
inline constexpr dl_byte fx4_step{0xE36E};
inline constexpr dl_byte fx5_flags{0xE370};
inline constexpr dl_byte fx5_step{0xE372};
inline constexpr dl_byte fx6_flags{0xE38A};
inline constexpr dl_byte fx6_step{0xE38C};
inline constexpr dl_byte fx7_flags{0xE38E};
inline constexpr dl_byte fx7_step{0xE390};
// Only its low byte is ever written (by the commands); its high byte keeps
// the 0 of the start-up's clear, so the overlay reads from 0x0000 plus
// the low byte. The word is read whole all the same, as the board does.
inline constexpr dl_word overlay_table{0xE376};
inline constexpr dl_byte overlay_flags{0xE37A};
inline constexpr dl_word overlay_index{0xE37E};
inline constexpr dl_byte strobe_phase{0xE322};
inline constexpr dl_byte strobe_req{0xE324};
inline constexpr dl_byte blink_sel{0xE39E};
inline constexpr dl_byte blink_run{0xE3A0};
inline constexpr dl_byte seq_a_run{0xE328};
inline constexpr dl_word seq_a_index{0xE3A2};
inline constexpr dl_word seq_b_index{0xE3A6};
inline constexpr dl_byte seq_b_run{0xE3A8};

// ---- centre references, modes and command handling ----
inline constexpr dl_byte steer_centre{0xE302};
inline constexpr dl_byte centre_offset{0xE304};
inline constexpr dl_byte aux_centre{0xE306};
inline constexpr dl_byte boot_tries{0xE308};
inline constexpr dl_byte centre_tries{0xE30A};
inline constexpr dl_byte main_mode{0xE326};
inline constexpr dl_byte mode1_state{0xE388};
inline constexpr dl_byte mode1_lamp{0xE389};
inline constexpr dl_byte mode1_seq{0xE3A4};
inline constexpr dl_byte mode2_state{0xE3AC};
inline constexpr dl_byte mode4_state{0xE32E};
inline constexpr dl_byte mode8_state{0xE330};
inline constexpr dl_byte mode10_state{0xE386};
inline constexpr dl_byte mode20_state{0xE332};
inline constexpr dl_byte mode20_sel{0xE334};
inline constexpr dl_byte mode20_cal{0xE336};
inline constexpr dl_byte mode40_state{0xE3AA};
inline constexpr dl_byte mode80_state{0xE3BE};
inline constexpr dl_byte gain_table_sel{0xE32A};
inline constexpr dl_byte gain_table_new{0xE32C};
inline constexpr dl_byte fx_mode{0xE338};
inline constexpr dl_word ef5_table{0xE284};
inline constexpr dl_byte ef1_step{0xE33A};
inline constexpr dl_word ef3_entry{0xE33C};
inline constexpr dl_byte ef5_index{0xE33E};
inline constexpr dl_byte ef4_step{0xE340};
inline constexpr dl_byte ef4_select{0xE34A};
inline constexpr dl_byte gain_index{0xE356};
inline constexpr dl_byte ef9_time{0xE374};
inline constexpr dl_byte ef9_step{0xE37C};
inline constexpr dl_byte ef5_step{0xE3B2};
inline constexpr dl_byte ef2_step{0xE3B4};
inline constexpr dl_byte ef3_step{0xE3B6};
inline constexpr dl_byte ef_aux{0xE3B8};
inline constexpr dl_byte efA_aux{0xE3BA};
inline constexpr dl_byte efA_select{0xE3BC};
inline constexpr dl_byte auto_step{0xE380};
inline constexpr dl_byte sup_state{0xE31A};
inline constexpr dl_byte sup2_step{0xE31C};
inline constexpr dl_byte sup4_tries{0xE31E};
inline constexpr dl_byte sup1_step{0xE320};
inline constexpr dl_byte auto_run_a{0xE3D8};
inline constexpr dl_byte auto_run_b{0xE3D6};
inline constexpr dl_byte task_lite{0xE3C0};
inline constexpr dl_byte cmd_raw{0xE480};
inline constexpr dl_byte cmd_flags{0xE482};
inline constexpr dl_byte cmd_count{0xE484};
inline constexpr dl_byte cmd_new{0xE486};
inline constexpr dl_byte cmd_cur{0xE488};
inline constexpr dl_byte cmd_copy_a{0xE396};
inline constexpr dl_byte cmd_copy_b{0xE398};
inline constexpr dl_byte cmd_log_idx{0xE48C};
inline constexpr dl_bytes cmd_log{0xF100, 256};
inline constexpr dl_byte status_sel{0xE312};
inline constexpr dl_byte status_bits{0xE314};
inline constexpr dl_byte status_code{0xE48A};

// ---- timers, clock, display and self-tests ----
inline constexpr dl_byte nmi_depth{0xE300};
inline constexpr dl_byte div50_a{0xE200};
inline constexpr dl_byte tick100_a{0xE201};
inline constexpr dl_byte div5{0xE202};
inline constexpr dl_byte tick10{0xE203};
inline constexpr dl_byte div8{0xE204};
inline constexpr dl_byte tick16{0xE205};
inline constexpr dl_bytes up_clock{0xE210, 4};
inline constexpr dl_byte div1{0xE214};
inline constexpr dl_byte bump_delay{0xE215};
inline constexpr dl_byte div125_a{0xE216};
inline constexpr dl_byte tick250_a{0xE217};
inline constexpr dl_byte div25{0xE218};
inline constexpr dl_byte tick50{0xE219};
inline constexpr dl_byte div125_b{0xE21A};
inline constexpr dl_byte tick250_b{0xE21B};
inline constexpr dl_bytes disp_left{0xE392, 2};
inline constexpr dl_bytes disp_right{0xE394, 2};
inline constexpr dl_byte disp_mode_left{0xE39A};
inline constexpr dl_byte disp_mode_right{0xE39C};
inline constexpr dl_byte selftest_active{0xE3C2};
inline constexpr dl_byte pattern_index{0xE3C4};
inline constexpr dl_byte pattern_state{0xE3C6};
inline constexpr dl_byte selftest1_done{0xE3C8};
inline constexpr dl_byte selftest2_done{0xE3CA};
inline constexpr dl_byte loop_value{0xE3CC};
inline constexpr dl_byte loop_state_2e{0xE3CE};
inline constexpr dl_byte loop_state_2a{0xE3D0};
inline constexpr dl_byte loop_state_2d{0xE3D2};
inline constexpr dl_byte loop_state_29{0xE3D4};

}  // namespace dl_var

// ---- ROM tables the program reads by address ----
namespace dl_rom {
inline constexpr uint16_t curve_rows_a = 0x19F9;  // 8 rows of 8 four-byte curve entries
inline constexpr uint16_t curve_rows_b = 0x1AF9;
inline constexpr uint16_t curve_row_bytes = 0x20;
inline constexpr uint16_t start_spring = 0x1BF9;  // 256 bytes
inline constexpr uint16_t gain_tables[] = {0x31A9, 0x31B9, 0x31C9, 0x31E9, 0x3209, 0x3219};
inline constexpr uint16_t digit_patterns = 0x19A9;  // 16 segment patterns, digits 0-F
inline constexpr uint16_t fx1_pattern = 0x3229;
inline constexpr uint16_t bump = 0x33D7;  // 38 bytes, read from index 0x25 down
inline constexpr uint16_t fx3_pattern = 0x3400;
inline constexpr uint16_t fx4_pattern = 0x34E4;
inline constexpr uint16_t fx5_pattern = 0x36DC;
inline constexpr uint16_t fx67_pattern = 0x3764;
inline constexpr uint16_t seq_a = 0x395C;
inline constexpr uint16_t seq_b = 0x3A8D;
inline constexpr uint16_t blink_lengths = 0x439D;  // byte n for blink_sel n, in 25 ticks
inline constexpr uint16_t disp_left_sources = 0x4501;  // pointers at +2 x mode
inline constexpr uint16_t disp_right_sources = 0x4511;
inline constexpr uint16_t rom_check_last = 0x46A1;  // the start-up folds 0x0000-0x46A1
inline constexpr uint16_t fx3_entries = 0x19B9;  // 16 four-byte entries of class 0x3n
inline constexpr uint16_t torque_a = 0x3199;     // 8-byte torque tables of classes 0x5n, 0x6n
inline constexpr uint16_t torque_b = 0x31A1;
inline constexpr uint16_t fx9_entries = 0x3C22;  // 16 three-byte entries of class 0x9n
inline constexpr uint16_t patterns = 0x549F;  // the pattern test's bytes, ending in 0
}  // namespace dl_rom

// ---- the program's entries that other parts reach ----
namespace dl_pc {
inline constexpr uint16_t reset = 0x0000;
inline constexpr uint16_t main = 0x0100;
inline constexpr uint16_t motor_start = 0x0271;
inline constexpr uint16_t main_loop = 0x0677;
inline constexpr uint16_t main_program_end = 0x0DB9;  // the last mode handler's last instruction
inline constexpr uint16_t mode20_start = 0x115F;
inline constexpr uint16_t error_rom = 0x18F3;
inline constexpr uint16_t error_ram = 0x1900;
inline constexpr uint16_t error_nesting = 0x190D;  // in the timer task's routine
inline constexpr uint16_t error_display = 0x1967;
inline constexpr uint16_t timer_task = 0x3DE7;
inline constexpr uint16_t self_test_loop = 0x5000;
inline constexpr uint16_t dip_copies = 0x3E8F;  // where the switch sampling's last call returns
inline constexpr uint16_t debounce = 0x3E9A;
inline constexpr uint16_t cmd_log_append = 0x3F19;
inline constexpr uint16_t effects = 0x410E;
inline constexpr uint16_t random = 0x4337;
inline constexpr uint16_t adc_convert = 0x4409;
inline constexpr uint16_t motion_check = 0x4417;
inline constexpr uint16_t hex_digits = 0x4588;
}  // namespace dl_pc
