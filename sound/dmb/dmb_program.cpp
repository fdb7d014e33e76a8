// The music board's Z80 program as native routines on the program runtime:
// every instruction performs its effect through the runtime's accessors and
// charges its Z80 cost, so the program's timing against the output samples
// and its replay after a load are those of the Z80 code. Registers that the
// Z80 code keeps across routines live in the runtime's register file; the
// routines hold nothing of their own across a poll.
#include "sound/dmb/dmb_program.h"

#include "sound/dmb/dmb.h"

namespace {

// ---- the program's addresses ----

// The resumable addresses are the k_dmbp_ constants of the program's rows
// (dmb_program.h).

// Return addresses the CALLs and RSTs push (the instruction after them).
constexpr uint16_t k_ret_boot = 0x00A0;
constexpr uint16_t k_ret_command = 0x012D;
constexpr uint16_t k_ret_dispatch = 0x0150;
constexpr uint16_t k_ret_track = 0x01C0;
constexpr uint16_t k_ret_handler = 0x02E0;
constexpr uint16_t k_ret_script = 0x0440;
constexpr uint16_t k_ret_pass_end = 0x0569;

// Program ROM data.
constexpr uint16_t k_rom_led_pattern = 0x011D;
constexpr uint16_t k_rom_subcommand_table = 0x02C5;  // sub-commands 0x60-0x63
constexpr uint16_t k_rom_opcode_table = 0x04C4;      // script opcodes 0xF0-0xFF
constexpr uint16_t k_rom_copy_from = 0x1000;
constexpr uint16_t k_rom_copy_bytes = 0x6000;

// RAM.
constexpr uint16_t k_ram_base = 0x8000;
constexpr uint16_t k_ring_read = 0x9000;  // word
constexpr uint16_t k_ring_write = 0x9002;  // word
constexpr uint16_t k_command = 0x9004;
constexpr uint16_t k_running_block = 0x9005;  // 0xFF: data bytes dropped
constexpr uint16_t k_fade_in_step = 0x9006;  // word
constexpr uint16_t k_fade_acc = 0x9008;      // word
constexpr uint16_t k_fade_mode = 0x900A;
constexpr uint16_t k_attenuation = 0x900B;
constexpr uint16_t k_fade_target = 0x900C;
constexpr uint16_t k_following = 0x900D;
constexpr uint16_t k_script_pointer = 0x900E;  // word
constexpr uint16_t k_countdown = 0x9010;
constexpr uint16_t k_current_middle = 0x9011;  // 24-bit, plus one
constexpr uint16_t k_queued_start = 0x9014;    // 24-bit
constexpr uint16_t k_queued_middle = 0x9017;   // 24-bit
constexpr uint16_t k_volume_scale = 0x901A;
constexpr uint16_t k_fade_out_step = 0x901B;  // word
constexpr uint16_t k_fade_delay = 0x901D;     // word, units of 256 passes
constexpr uint16_t k_delay_counter = 0x901F;
constexpr uint16_t k_selected_section = 0x9020;
constexpr uint16_t k_override_pending = 0x9021;
constexpr uint16_t k_override_saved = 0x9022;  // 24-bit
constexpr uint16_t k_led_pattern = 0x9025;
constexpr uint16_t k_led_direction = 0x9026;  // 0 up, 0xFF down
constexpr uint16_t k_ram_copy = 0xA000;
constexpr uint16_t k_track_table = 0xA000;    // word
constexpr uint16_t k_section_table = 0xA002;  // word
constexpr uint16_t k_track_limit = 0xA004;
constexpr uint16_t k_boot_scale = 0xA005;

// Ports.
constexpr uint8_t k_port_control = 0xE0;
constexpr uint8_t k_port_start_high = 0xE2;
constexpr uint8_t k_port_volume = 0xE8;
constexpr uint8_t k_port_channel_mode = 0xE9;
constexpr uint8_t k_port_leds = 0xEA;
constexpr uint8_t k_port_eb = 0xEB;
constexpr uint8_t k_port_serial_control = 0xF1;
constexpr uint8_t k_control_stop = 0, k_control_once = 1, k_control_start = 2;

constexpr uint8_t k_silent = 0x7F;
constexpr uint8_t k_command_play = 0xAF;
constexpr uint8_t k_mode_fade_in = 1, k_mode_delayed = 2, k_mode_fade_out = 4;

// Boot pauses, in T-states.
constexpr uint64_t k_pause_leds = 854779;
constexpr uint64_t k_pause_clear = 3112965;
constexpr uint64_t k_pause_copy = 516091;
constexpr uint64_t k_pause_show = 319483;

dmbc_registers& R() { return dmbc_regs(); }
void step(uint32_t t) { dmbc_step(t); }
uint8_t rb(uint16_t a) { return dmbc_rb(a); }
uint16_t rw(uint16_t a) { return dmbc_rw(a); }
void wb(uint16_t a, uint8_t v) { dmbc_wb(a, v); }
void ww(uint16_t a, uint16_t v) { dmbc_ww(a, v); }

uint16_t hl() { return uint16_t(R().h << 8 | R().l); }
void set_hl(uint16_t v) {
  R().h = uint8_t(v >> 8);
  R().l = uint8_t(v);
}
void set_de(uint16_t v) {
  R().d = uint8_t(v >> 8);
  R().e = uint8_t(v);
}

// LD A,n (7) and OUT (n),A (11).
void out_n(uint8_t port, uint8_t byte) {
  R().a = byte;
  step(7);
  dmbc_out(port, byte);
  step(11);
}
// OUT (n),A.
void out_a(uint8_t port) {
  dmbc_out(port, R().a);
  step(11);
}
// LD A,(nn) (13) and LD (nn),A (13).
uint8_t load_a(uint16_t address) {
  R().a = rb(address);
  step(13);
  return R().a;
}
void store_a(uint16_t address) {
  wb(address, R().a);
  step(13);
}
// A 24-bit MPEG address, high byte first: three LD A,(HL) / LD (DE),A
// moves with their INCs.
uint32_t read24(uint16_t address) {
  uint32_t v = 0;
  for (int i = 0; i < 3; i++) {
    v = v << 8 | rb(uint16_t(address + i));
    step(7);
  }
  return v;
}
void write24(uint16_t address, uint32_t v) {
  for (int i = 0; i < 3; i++) {
    wb(uint16_t(address + i), uint8_t(v >> (16 - 8 * i)));
    step(7 + 6);
  }
}
void copy24(uint16_t to, uint16_t from) {
  for (int i = 0; i < 3; i++) {
    const uint8_t v = rb(uint16_t(from + i));
    step(7);
    wb(uint16_t(to + i), v);
    step(7 + 6 + 6);
  }
}
// A section's record in the table in RAM: start, then end.
uint16_t section_record(uint8_t number) {
  const uint16_t table = rw(k_section_table);
  step(16);
  step(4 + 11 + 11 + 11 + 11);  // the number times six
  return uint16_t(table + 6 * number);
}
// A jump through a table of words: PUSH of the entry, RET.
uint16_t jump_through(uint16_t table, uint8_t index) {
  const uint16_t entry = uint16_t(table + 2 * index);
  step(10 + 4 + 4 + 11);  // LD HL,table; ADD A,A; LD E,A; ADD HL,DE
  const uint16_t target = rw(entry);
  step(7 + 6 + 7);
  dmbc_push(target);
  return dmbc_pop();  // the RET, its popped word the dispatcher's
}

// ---- subroutines ----

// Fourteen PUSH HL / POP HL pairs and RET: 304 T-states.
void delay_05D2() {
  for (int i = 0; i < 14; i++) {
    dmbc_push(hl());
    set_hl(dmbc_pop());
  }
  dmbc_ret();
}
void call_delay(uint16_t return_address) {
  dmbc_call(return_address);
  delay_05D2();
}

// One step of the LED: a lit bit bouncing between bits 0 and 3. The two
// directions are the program's two paths: a left rotation until bit 3 lights
// (then the direction 0xFF), a right one until bit 0 does (then 0), each
// with its own costs.
void led_step() {
  uint8_t pattern = load_a(k_led_pattern);
  R().b = pattern;
  step(4);
  const bool left = load_a(k_led_direction) == 0;
  step(4);  // OR A
  step(left ? 7 : 12);
  pattern = left ? uint8_t(pattern << 1 | pattern >> 7) : uint8_t(pattern >> 1 | pattern << 7);
  step(4 + 4);  // LD A,B; RLCA or RRCA
  R().a = pattern;
  store_a(k_led_pattern);
  out_a(k_port_leds);
  step(8);  // BIT 3,A or BIT 0,A
  if (pattern & (left ? 0x08 : 0x01)) {
    step(7);
    R().a = left ? 0xFF : 0;
    step(left ? 7 : 4);
    store_a(k_led_direction);
  } else {
    step(12);
  }
  dmbc_ret();
}
void rst_led(uint16_t return_address) {
  dmbc_push(return_address);  // RST: 11 T-states, as a PUSH
  led_step();
}

// Value in A to attenuation in A: the high byte of
// ((((2 x scale) mod 256) x v) / 2) x 4, 0x7F from 0x80 up; for a scale
// below 128 that is scale x v / 64, so a scale of 64 passes v unchanged.
void scale_volume() {
  const uint8_t v = R().a;
  R().b = v;
  step(4);
  const uint8_t scale = rb(k_volume_scale);
  step(13);
  const uint8_t doubled = uint8_t(scale * 2);
  step(4);
  R().e = doubled;
  R().d = 0;
  step(4 + 7 + 10);  // LD E,A; LD D,0; LD HL,0
  // Seven rounds of shift-and-add.
  for (int i = 0; i < 7; i++) {
    step(8 + 11);  // SRL B; ADD HL,HL
    step((v >> (6 - i)) & 1 ? 7 + 11 : 12);
  }
  const uint32_t product = (uint32_t(doubled) * v / 2) * 4;
  step(11 + 11);  // two doublings
  uint32_t high = product >> 8;
  step(4 + 7);  // LD A,H; CP 0x80
  if (high >= 0x80) {
    step(7);
    high = k_silent;
    step(7);
  } else {
    step(12);
  }
  set_hl(uint16_t(product));
  R().a = uint8_t(high);
  dmbc_ret();
}
void call_scale(uint16_t return_address) {
  dmbc_call(return_address);
  scale_volume();
}

// The receive ring's byte at the read pointer into A, the pointer advanced
// and wrapped from 0x9000 to 0x8000.
void ring_take() {
  uint16_t p = hl();
  R().a = rb(p);
  step(7);
  p = uint16_t(p + 1);
  step(6 + 8);  // INC HL; BIT 4,H
  if (p & 0x1000) {
    step(7);
    p = uint16_t(0x8000 | (p & 0xFF));
    step(7);
  } else {
    step(12);
  }
  set_hl(p);
  ww(k_ring_read, p);
  step(16);
}
// HL = the read pointer; true when it equals the write pointer.
bool ring_empty() {
  const uint16_t read = rw(k_ring_read);
  step(16);
  const uint16_t write = rw(k_ring_write);
  set_de(write);
  step(20 + 4 + 15 + 11);  // LD DE,(nn); OR A; SBC HL,DE; ADD HL,DE
  set_hl(read);
  return read == write;
}

// 1 (the zero flag) when the ring is empty, else 0 with the byte in A.
int uart_pop_nowait() {
  if (ring_empty()) {
    // RET Z, taken: the return address popped as any return pops it.
    R().sp = uint16_t(R().sp + 2);
    step(11);
    return 1;
  }
  step(5);
  ring_take();
  dmbc_ret();
  return 0;
}
// Waits until the interrupt routine has put a byte in the ring; the byte
// in A.
void uart_pop_wait() {
  while (ring_empty()) step(12);  // JR Z back
  step(7);
  ring_take();
  dmbc_ret();
}

// A data byte for a handler; false when a command byte came instead (it is
// left in A for the command loop).
bool take_data(uint16_t return_address, uint8_t* byte) {
  dmbc_call(return_address);
  uart_pop_wait();
  step(4 + 10);  // OR A; JP M
  *byte = R().a;
  return !(R().a & 0x80);
}

// ---- the command loop ----

uint16_t play_track(uint8_t n);

// The read pointer moved back by one, from 0x8000 to 0x8FFF.
void ring_put_back() {
  uint16_t p = rw(k_ring_read);
  step(16);
  p = uint16_t(p - 1);
  step(6 + 4 + 7);  // DEC HL; LD A,H; CP 0x80
  if (p < k_ram_base) {
    step(7);
    p = uint16_t(0x8F00 | (p & 0xFF));
    step(7);
  } else {
    step(12);
  }
  ww(k_ring_read, p);
  step(16);
}

// The sub-command of an 0xAF command.
uint16_t dispatch_play_command() {
  uint8_t sub = 0;
  if (!take_data(k_ret_dispatch, &sub)) return k_dmbp_command_met;
  uint8_t value = 0;
  step(7);  // CP 0x6F
  if (sub == 0x6F) {
    step(7);
    if (!take_data(k_ret_dispatch, &value)) return k_dmbp_command_met;
    return play_track(value);
  }
  step(12 + 7);  // CP 0x02
  if (sub == 0x02) {
    step(7);
    if (!take_data(k_ret_dispatch, &value)) return k_dmbp_command_met;
    call_scale(k_ret_dispatch);
    store_a(k_attenuation);
    store_a(k_fade_target);
    out_a(k_port_volume);
    R().a = 0;
    step(4);
    store_a(k_fade_mode);
    rst_led(k_ret_dispatch);
    step(10);
    return k_dmbp_monitor;
  }
  step(12 + 7);  // CP 0x03
  if (sub == 0x03) {
    step(7);
    if (!take_data(k_ret_dispatch, &value)) return k_dmbp_command_met;
    const uint16_t fade_step = uint16_t((value + 1) * 64);
    step(4 + 7 + 6 + 6 * 11);  // LD L,A; LD H,0; INC HL; six ADD HL,HL
    set_hl(fade_step);
    ww(k_fade_out_step, fade_step);
    step(16);
    R().a = k_mode_fade_out;
    step(7);
    store_a(k_fade_mode);
    rst_led(k_ret_dispatch);
    step(10);
    return k_dmbp_monitor;
  }
  step(12 + 7);  // CP 0x01
  if (sub == 0x01) {
    step(7);
    if (!take_data(k_ret_dispatch, &value)) return k_dmbp_command_met;
    store_a(k_volume_scale);
    rst_led(k_ret_dispatch);
    step(10);
    return k_dmbp_monitor;
  }
  step(12 + 7 + 7);  // SUB 0x60; CP 4
  if (sub >= 0x60 && sub <= 0x63) {
    step(7);
    rst_led(k_ret_dispatch);
    return jump_through(k_rom_subcommand_table, uint8_t(sub - 0x60));
  }
  // Any other sub-command costs one data byte.
  step(12);
  if (!take_data(k_ret_dispatch, &value)) return k_dmbp_command_met;
  step(10);
  return k_dmbp_monitor;
}

// The current command again: only 0xAF is acted on; any other blocks the
// data bytes after it.
uint16_t dispatch() {
  const uint8_t command = load_a(k_command);
  step(7);  // CP 0xAF
  if (command == k_command_play) {
    step(12);
    return dispatch_play_command();
  }
  step(7);
  R().a = 0xFF;
  step(7);
  store_a(k_running_block);
  step(10);
  return k_dmbp_monitor;
}

// The main loop's top: one byte from the ring, taken as a command byte, a
// data byte for the current command, or dropped. Entered at 0x0141 with a
// command byte in A that a handler met.
uint16_t cmd_loop(uint16_t entry) {
  if (entry == k_dmbp_command_loop) {
    dmbc_call(k_ret_command);
    if (uart_pop_nowait()) {
      step(10);  // JP Z
      return k_dmbp_monitor;
    }
    step(10 + 4 + 10);  // JP Z; OR A; JP M
    if (!(R().a & 0x80)) {
      load_a(k_running_block);
      step(4);  // OR A
      if (R().a != 0) {
        step(10);
        return k_dmbp_monitor;
      }
      step(10);
      // Running status: the byte goes back for the command's handler.
      ring_put_back();
      step(10);
      return dispatch();
    }
  }
  store_a(k_command);
  R().a = 0;
  step(4);
  store_a(k_running_block);
  return dispatch();
}

// ---- the track player ----

// The middle of a section, (start + end) / 2, the sum over 25 bits.
uint32_t middle_of(uint32_t start, uint32_t end) {
  step(4 * 3 + 4 * 3 + 8 * 3);  // ADD/ADC over three bytes, then RR over them
  return (start + end) >> 1;
}

// AF 6F n: silence, stop, and unless n is 0 start track n's first section
// and its script.
uint16_t play_track(uint8_t n) {
  const uint8_t limit = rb(k_track_limit);
  step(10 + 7);  // LD HL,limit; CP (HL)
  if (n >= limit) {
    step(10);
    return k_dmbp_monitor;
  }
  step(10);
  out_n(k_port_volume, k_silent);
  call_delay(k_ret_track);
  call_delay(k_ret_track);
  out_n(k_port_control, k_control_stop);
  rst_led(k_ret_track);
  step(4 + 4);  // LD A,n; OR A
  if (n == 0) {
    step(7);
    R().a = 0;
    step(4);
    store_a(k_following);
    step(10);
    return k_dmbp_pass_end;
  }
  step(12);
  const uint16_t table = rw(k_track_table);
  step(16);
  const uint16_t record = rw(uint16_t(table + 2 * (n - 1)));
  step(4 + 11 + 11 + 7 + 6 + 7);  // DEC A; index; LD E,(HL); INC HL; LD D,(HL)
  const uint16_t fade_step = rw(record);
  step(7 + 6 + 7 + 4 + 4);  // the step's two bytes; LD A,H; OR L
  R().a = rb(uint16_t(record + 2));
  step(7);
  call_scale(k_ret_track);
  store_a(k_fade_target);
  if (fade_step != 0) {
    step(7);
    ww(k_fade_in_step, fade_step);
    step(16);
    ww(k_fade_acc, 0);
    step(10 + 16);
    R().a = k_mode_fade_in;
    step(7);
    store_a(k_fade_mode);
    R().a = k_silent;
    step(7);
    store_a(k_attenuation);
  } else {
    step(12);
    store_a(k_attenuation);
    R().a = 0;
    step(4);
    store_a(k_fade_mode);
  }
  R().a = 0xFF;
  step(7);
  store_a(k_following);
  R().iy = record;
  step(14);  // LD IY,record
  R().a = rb(uint16_t(record + 3));
  step(23);  // LD A,(IY+3)
  out_a(k_port_channel_mode);
  const uint8_t first = rb(uint16_t(record + 4));
  step(23);  // LD A,(IY+4)
  const uint16_t section = section_record(first);
  // The player is stopped: the six bytes set its start and current end.
  for (int i = 0; i < 6; i++) {
    R().a = rb(uint16_t(section + i));
    step(7);
    out_a(uint8_t(k_port_start_high + i));
    step(6);
  }
  const uint32_t start = read24(section);
  const uint32_t end = read24(uint16_t(section + 3));
  write24(k_current_middle, (middle_of(start, end) + 1) & 0xFFFFFF);
  out_n(k_port_control, k_control_start);
  call_delay(k_ret_track);
  call_delay(k_ret_track);
  load_a(k_attenuation);
  out_a(k_port_volume);
  call_delay(k_ret_track);
  call_delay(k_ret_track);
  const uint8_t pending = load_a(k_override_pending);
  step(4);  // OR A
  if (pending) {
    step(7);
    copy24(section, k_override_saved);
    R().a = 0;
    step(4);
    store_a(k_override_pending);
  } else {
    step(12);
  }
  ww(k_script_pointer, uint16_t(record + 5));
  step(11 + 16 + 10);  // the record plus five; LD (nn),HL; JP
  return k_dmbp_script;
}

// The script: a section number queues that section as the player's loop;
// an opcode jumps through the table at 0x04C4.
uint16_t script_041F(uint16_t entry) {
  if (entry == k_dmbp_script) {
    R().a = 0;
    step(4);
    store_a(k_countdown);
  }
  const uint16_t at = rw(k_script_pointer);
  step(16);
  const uint8_t byte = rb(at);
  step(7 + 7);  // LD A,(HL); CP 0xF0
  if (byte >= 0xF0) {
    step(7);
    step(4);  // SUB 0xF0
    return jump_through(k_rom_opcode_table, uint8_t(byte - 0xF0));
  }
  step(12);
  ww(k_script_pointer, uint16_t(at + 1));
  step(6 + 16);
  const uint16_t section = section_record(byte);
  // While the player plays, the six bytes arm its loop onto this section.
  for (int i = 0; i < 6; i++) {
    R().a = rb(uint16_t(section + i));
    step(7);
    out_a(uint8_t(k_port_start_high + i));
    step(6);
  }
  const uint32_t start = read24(section);
  const uint32_t end = read24(uint16_t(section + 3));
  write24(k_queued_start, start);
  write24(k_queued_middle, middle_of(start, end) & 0xFFFFFF);
  step(10);
  return k_dmbp_fades;
}

// The script's end: the track is no longer followed and the player plays
// its start register's section to its end once.
uint16_t op_end(uint16_t) {
  R().a = 0;
  step(4);
  store_a(k_following);
  out_n(k_port_control, k_control_once);
  step(10);
  return k_dmbp_pass_end;
}

// A script jump to the word after the opcode.
uint16_t op_jump(uint16_t) {
  const uint16_t at = rw(k_script_pointer);
  step(16);
  const uint16_t to = rw(uint16_t(at + 1));
  step(6 + 7 + 6 + 7);
  ww(k_script_pointer, to);
  step(16 + 10);
  return k_dmbp_script_on;
}

// A delayed fade-out: the step and delay words after the opcode.
uint16_t op_fade_out(uint16_t) {
  const uint16_t at = rw(k_script_pointer);
  step(16);
  for (int i = 1; i <= 4; i++) {
    const uint8_t v = rb(uint16_t(at + i));
    step(6 + 7);
    wb(uint16_t(k_fade_out_step + i - 1), v);
    step(7 + 6);
  }
  R().a = 0;
  step(4);
  store_a(k_delay_counter);
  R().a = k_mode_delayed;
  step(7);
  store_a(k_fade_mode);
  ww(k_script_pointer, uint16_t(at + 5));
  step(6 + 16 + 10);
  return k_dmbp_script_on;
}

// Opcode 0xF3: the byte after it, scaled, becomes the volume.
uint16_t op_F3_volume(uint16_t) {
  const uint16_t at = rw(k_script_pointer);
  step(16);
  R().a = rb(uint16_t(at + 1));
  step(6 + 7);
  call_scale(k_ret_script);
  store_a(k_attenuation);
  store_a(k_fade_target);
  out_a(k_port_volume);
  R().a = 0;
  step(4);
  store_a(k_fade_mode);
  ww(k_script_pointer, uint16_t(at + 2));
  step(6 + 16 + 10);
  return k_dmbp_script_on;
}

// ---- the section-editing commands ----

// Four data bytes, seven bits each, least significant first, cut to 24
// bits; false when a command byte came instead.
bool take_address(uint32_t* address) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    uint8_t b = 0;
    if (!take_data(k_ret_handler, &b)) return false;
    v |= uint32_t(b) << (7 * i);
    step(8 * 7 + 4);  // the shifts into place
  }
  *address = v & 0xFFFFFF;
  return true;
}

// The selected section's start (0x02D3) or end (0x02CD) after a dropped
// byte, or its start without it (0x02DA, the override's new start).
uint16_t af_60_61(uint16_t entry) {
  uint16_t offset = 0;
  if (entry == k_dmbp_section_end) {
    offset = 3;
    step(7);
  }
  if (entry != k_dmbp_override_start) {
    uint8_t dropped = 0;
    if (!take_data(k_ret_handler, &dropped)) return k_dmbp_command_met;
  }
  uint32_t address = 0;
  if (!take_address(&address)) return k_dmbp_command_met;
  const uint8_t selected = load_a(k_selected_section);
  const uint16_t section = section_record(selected);
  write24(uint16_t(section + offset), address);
  step(10);
  return k_dmbp_monitor;
}

// Selects section b2 | (b3 AND 1) x 128 for the editing commands.
uint16_t af_select_section(uint16_t) {
  uint8_t b1 = 0, b2 = 0, b3 = 0;
  if (!take_data(k_ret_handler, &b1)) return k_dmbp_command_met;
  if (!take_data(k_ret_handler, &b2)) return k_dmbp_command_met;
  R().b = b2;
  step(4);
  if (!take_data(k_ret_handler, &b3)) return k_dmbp_command_met;
  step(7 + 4 + 4 + 4);  // AND 1; RRCA; OR B
  R().a = uint8_t(b2 | (b3 & 1) << 7);
  store_a(k_selected_section);
  step(10);
  return k_dmbp_monitor;
}

// 0x7F: the selected section's start is saved and overridden until the next
// play command; any other value puts the saved start back at once.
uint16_t af_override(uint16_t) {
  uint8_t v = 0;
  if (!take_data(k_ret_handler, &v)) return k_dmbp_command_met;
  const uint8_t selected = load_a(k_selected_section);
  const uint16_t section = section_record(selected);
  step(7);  // CP 0x7F
  if (v == 0x7F) {
    step(7);
    copy24(k_override_saved, section);
    R().a = 0xFF;
    step(7);
    store_a(k_override_pending);
    step(10);
    return k_dmbp_override_start;
  }
  step(12);
  copy24(section, k_override_saved);
  R().a = 0;
  step(4);
  store_a(k_override_pending);
  step(10);
  return k_dmbp_monitor;
}

// ---- the monitor, the fades and the pass's end ----

// While a track is followed: once the player is past the current section's
// middle, eight passes later and inside the queued section before its
// middle, the script queues the next section.
uint16_t monitor_0379(uint16_t) {
  const uint8_t following = load_a(k_following);
  step(4);  // OR A
  if (!following) {
    step(10);
    return k_dmbp_pass_pause;
  }
  step(10);
  uint32_t position = 0;
  for (int i = 0; i < 3; i++) {
    position = position << 8 | dmbc_in(uint8_t(k_port_start_high + i));
    step(11 + 4);
  }
  const uint8_t countdown = load_a(k_countdown);
  step(4);  // OR A
  if (countdown == 0) {
    step(7);
    const uint32_t middle = read24(k_current_middle);
    step(3 * 4 + 7);  // the 24-bit compare
    if (position > middle) {
      R().a = 8;
      step(7);
      store_a(k_countdown);
    }
    step(10);
    return k_dmbp_pass_pause;
  }
  step(12 + 7);  // CP 1
  if (countdown > 1) {
    step(12);
    R().a = uint8_t(countdown - 1);
    step(4);
    store_a(k_countdown);
    step(10);
    return k_dmbp_pass_pause;
  }
  step(7);
  const uint32_t queued_start = read24(k_queued_start);
  const uint32_t queued_middle = read24(k_queued_middle);
  step(2 * (3 * 4 + 7));
  if (position > queued_start && position < queued_middle) {
    write24(k_current_middle, (queued_middle + 1) & 0xFFFFFF);
    step(10);
    return k_dmbp_script;
  }
  step(10);
  return k_dmbp_pass_pause;
}

void end_track() {
  out_n(k_port_control, k_control_stop);
  R().a = 0;
  step(4);
  store_a(k_following);
  store_a(k_fade_mode);
}

void fade_out() {
  const uint8_t attenuation = load_a(k_attenuation);
  step(7);  // CP 0x7F
  if (attenuation == k_silent) {
    step(7);
    end_track();
    return;
  }
  step(12);
  const uint16_t acc = rw(k_fade_acc);
  const uint16_t fade_step = rw(k_fade_out_step);
  step(16 + 20 + 11);  // LD HL,(nn); LD DE,(nn); ADD HL,DE
  const uint32_t sum = uint32_t(acc) + fade_step;
  ww(k_fade_acc, uint16_t(sum));
  step(16);
  if (sum > 0xFFFF) {
    step(7);
    R().a = uint8_t(attenuation + 1);
    step(4);
    out_a(k_port_volume);
    store_a(k_attenuation);
    step(7);  // CP 0x7F
    if (R().a == k_silent) {
      step(7);
      end_track();
    } else {
      step(12);
    }
  } else {
    step(12);
  }
}

void fade_in() {
  const uint8_t attenuation = load_a(k_attenuation);
  step(4);  // OR A
  if (attenuation == 0) {
    step(7);
    R().a = 0;
    store_a(k_fade_mode);
    return;
  }
  step(12);
  const uint16_t acc = rw(k_fade_acc);
  const uint16_t fade_step = rw(k_fade_in_step);
  step(16 + 20 + 4 + 15);  // LD HL,(nn); LD DE,(nn); OR A; SBC HL,DE
  ww(k_fade_acc, uint16_t(acc - fade_step));
  step(16);
  if (fade_step > acc) {
    step(7);
    R().a = uint8_t(attenuation - 1);
    step(4);
    out_a(k_port_volume);
    store_a(k_attenuation);
    const uint8_t target = rb(k_fade_target);
    step(7 + 7);  // LD HL,target; CP (HL)
    if (R().a == target) {
      step(7);
      R().a = 0;
      step(4);
      store_a(k_fade_mode);
    } else {
      step(12);
    }
  } else {
    step(12);
  }
}

void delayed_fade_out() {
  const uint16_t delay = rw(k_fade_delay);
  step(16 + 4 + 4);  // LD HL,(nn); LD A,H; OR L
  if (delay == 0) {
    step(7);
    R().a = k_mode_fade_out;
    step(7);
    store_a(k_fade_mode);
    fade_out();
    return;
  }
  step(12);
  const uint8_t counter = uint8_t(load_a(k_delay_counter) - 1);
  R().a = counter;
  step(4);
  store_a(k_delay_counter);
  if (counter == 0) {
    step(7);
    ww(k_fade_delay, uint16_t(delay - 1));
    step(6 + 16);
  } else {
    step(12);
  }
}

// 0x04CC: the pass's pause; 0x04D2: the fade engine, by the lowest set bit
// of the mode.
uint16_t fades_04CC(uint16_t entry) {
  if (entry == k_dmbp_pass_pause) {
    R().b = 16;
    step(7);
    for (int i = 0; i < 16; i++) {
      dmbc_ex_sp_hl();
      dmbc_ex_sp_hl();
      step(i < 15 ? 13 : 8);  // DJNZ
    }
  }
  const uint8_t following = load_a(k_following);
  step(4);  // OR A
  if (!following) {
    step(7);
    store_a(k_fade_mode);
    step(10);
    return k_dmbp_pass_end;
  }
  step(12);
  const uint8_t mode = load_a(k_fade_mode);
  step(8 + 12);  // BIT 0,A; JR Z
  if (mode & k_mode_fade_in) {
    fade_in();
  } else {
    step(8 + 12);  // BIT 1,A; JR Z
    if (mode & k_mode_delayed) {
      delayed_fade_out();
    } else {
      step(8 + 12);  // BIT 2,A; JR Z
      if (mode & k_mode_fade_out) fade_out();
    }
  }
  step(10);
  return k_dmbp_pass_end;
}

// The pass's end: the attenuation to the player, back to the top.
uint16_t pass_end_0566(uint16_t) {
  call_delay(k_ret_pass_end);
  load_a(k_attenuation);
  out_a(k_port_volume);
  step(10);
  return k_dmbp_command_loop;
}

// ---- the boot ----

// The board set up from power-on: LEDs and pauses, RAM cleared, the ROM's
// data copied into RAM, the player and the serial chip set up, the ring
// emptied, the LED show, then interrupts on and the main loop.
uint16_t boot_0068(uint16_t) {
  out_n(k_port_leds, 0x00);
  dmbc_pause(k_pause_leds);
  out_n(k_port_leds, 0x05);
  out_n(k_port_leds, 0x0A);
  for (uint32_t a = k_ram_base; a <= 0xFFFF; a++) wb(uint16_t(a), 0);
  dmbc_pause(k_pause_clear);
  out_n(k_port_leds, 0x0F);
  for (uint32_t i = 0; i < k_rom_copy_bytes; i++) {
    wb(uint16_t(k_ram_copy + i), dmb_mem_rd(uint16_t(k_rom_copy_from + i)));
  }
  set_hl(0);
  set_de(0);
  R().b = R().c = 0;
  dmbc_pause(k_pause_copy);
  out_n(k_port_leds, 0x00);
  dmbc_pause(k_pause_leds);
  out_n(k_port_control, k_control_stop);
  call_delay(k_ret_boot);
  out_n(k_port_channel_mode, 0);
  call_delay(k_ret_boot);
  out_n(k_port_eb, 0x0A);
  call_delay(k_ret_boot);
  out_n(k_port_volume, 0x80);
  call_delay(k_ret_boot);
  out_n(k_port_volume, 0xC5);
  static constexpr uint8_t k_serial_setup[] = {0x00, 0x00, 0x00, 0x40, 0x4E, 0x37};
  for (size_t i = 0; i < sizeof k_serial_setup; i++) {
    if (i) {
      dmbc_ex_sp_hl();
      dmbc_ex_sp_hl();
    }
    out_n(k_port_serial_control, k_serial_setup[i]);
  }
  R().a = 4;
  step(7);
  store_a(k_led_pattern);
  R().a = 0;
  step(4);
  store_a(k_led_direction);
  set_hl(k_ram_base);
  step(10);
  ww(k_ring_read, k_ram_base);
  step(16);
  ww(k_ring_write, k_ram_base);
  step(16);
  load_a(k_boot_scale);
  store_a(k_volume_scale);
  for (uint16_t at = k_rom_led_pattern;; at++) {
    const uint8_t byte = rb(at);
    step(7 + 8);  // LD A,(HL); BIT 7,A
    if (byte & 0x80) {
      step(12);
      break;
    }
    step(7);
    R().a = byte;
    out_a(k_port_leds);
    dmbc_pause(k_pause_show);
    step(6 + 10);  // INC HL; JP
  }
  dmbc_ei();
  dmbc_set_booted();
  step(10);
  return k_dmbp_command_loop;
}

// ---- the table ----

// The rows' entries in the dispatcher's order, held to its limits as this
// file compiles; the dispatcher goes to two of them by itself.
DMBP_TABLE(k_routines, DMBP_PROGRAM_ROUTINES)
static_assert(k_dmbp_boot == k_dmbc_pc_boot, "the reset vector's jump lands on the boot");
static_assert(k_dmbp_command_loop == k_dmbc_pc_command_loop, "a load restarts a booted program at the command loop");

}  // namespace

const dmbc_entry* dmbp_routines(uint32_t* count) {
  *count = uint32_t(k_routines.size());
  return k_routines.data();
}

void dmbp_install() {
  uint32_t count = 0;
  const dmbc_entry* routines = dmbp_routines(&count);
  dmbc_set_routines(routines, count);
  dmb_set_program(dmbc_program());
}
