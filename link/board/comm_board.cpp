// Comm board: the model of the cabinet's link board and its firmware, the
// one board fitted (by KT_LINK today), and the board's row in the device
// table, which is its window and its once-a-field vertical blank. A test may
// put a board of its own in the model's place (comm_board_set_stand_in).
//
// The firmware's state lives where the real one keeps it, in comm memory and
// in the banks, so the game reads back what it expects. The game sees one
// bank while the firmware works in the other; once the ring runs the two
// swap every field.
#include "link/board/comm_board.h"

#include <cstring>
#include <new>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"

namespace {

const comm_board_stand_in* g_stand_in;

// The fitted board, and whether KT_LINK has been read.
comm_board_state* g_board;
bool g_switch_read;
// The unit and the units of a board fitted by the switch.
int g_unit;
int g_units;
// The board was fitted by the MULTIPLAYER menu.
int g_menu;
const comm_board_sessions k_no_sessions = {};
const comm_board_sessions* g_sessions = &k_no_sessions;
// The loopback ring's context for a board fitted by the switch.
comm_loop_ring g_loop;

// The last trace line's status values; none yet.
bool g_traced;
uint16_t g_traced_status0;
uint16_t g_traced_status2;

// The units' blocks of one exchange, before they are gathered.
uint8_t g_scratch[k_comm_exchange_units_most][k_ring_block_bytes];

// ---- bytes and words ---------------------------------------------------------------

uint16_t mem_word(const comm_board_state* b, uint32_t at) { return uint16_t(b->memory[at] << 8 | b->memory[at + 1]); }

void set_mem_word(comm_board_state* b, uint32_t at, uint16_t value) {
  b->memory[at] = uint8_t(value >> 8);
  b->memory[at + 1] = uint8_t(value);
}

void set_mem_long(comm_board_state* b, uint32_t at, uint32_t value) {
  set_mem_word(b, at, uint16_t(value >> 16));
  set_mem_word(b, at + 2, uint16_t(value));
}

uint32_t mem_long(const comm_board_state* b, uint32_t at) {
  return uint32_t(mem_word(b, at)) << 16 | mem_word(b, at + 2);
}

uint8_t* firmware_bank(comm_board_state* b) { return b->bank[b->select & 1]; }

void set_low_byte(uint16_t* value, uint8_t low) { *value = uint16_t((*value & 0xFF00) | low); }
void low_byte_plus_one(uint16_t* value) { set_low_byte(value, uint8_t(*value + 1)); }

void set_phase(comm_board_state* b, uint16_t phase) {
  b->status2 = uint16_t((b->status2 & ~k_comm_st2_phase) | phase << k_comm_st2_phase_shift);
}

void give_up(comm_board_state* b, uint16_t phase) {
  b->mode = k_comm_mode_given_up;
  set_phase(b, phase);
}

// ---- the firmware's blocks ------------------------------------------------------------

// The block parameters from words A and B: where the gathered blocks start,
// the last byte's index, the own block's offset and the area's end.
void block_params(comm_board_state* b) {
  uint16_t a = mem_word(b, k_comm_mem_area_base);
  uint16_t end = mem_word(b, k_comm_mem_area_end);
  const uint16_t params[4] = {uint16_t(a + 0x100), uint16_t(end - a - 1), uint16_t(k_comm_bank_at_own_block),
                              uint16_t(end - a + 0x200)};
  for (int i = 0; i < 4; i++) {
    b->memory[k_comm_mem_block_params + 2 * i] = uint8_t(params[i]);
    b->memory[k_comm_mem_block_params + 2 * i + 1] = uint8_t(params[i] >> 8);
  }
}

uint16_t block_param(const comm_board_state* b, int i) {
  uint32_t at = k_comm_mem_block_params + 2 * uint32_t(i);
  return uint16_t(b->memory[at] | b->memory[at + 1] << 8);
}

// The ring's header in both banks, for the game to read whichever it sees.
void header_publish(comm_board_state* b) {
  for (uint8_t* bank : b->bank) {
    bank[k_comm_bank_at_header + 0] = b->memory[k_comm_mem_master];
    bank[k_comm_bank_at_header + 1] = b->memory[k_comm_mem_master + 1];
    bank[k_comm_bank_at_header + 2] = 0;
    bank[k_comm_bank_at_header + 3] = b->memory[k_comm_mem_unit_count];
    bank[k_comm_bank_at_header + 4] = 0;
    bank[k_comm_bank_at_header + 5] = b->memory[k_comm_mem_hops];
    std::memcpy(bank + k_comm_bank_at_params, b->memory + k_comm_mem_block_params, 8);
  }
}

// One exchange of blocks: this unit's block out, every unit's block in,
// gathered into the firmware's bank from the start parameter on, byte j from
// unit (j / 1,024) mod units. Answers "wait" when a block is missing (then
// nothing is gathered), "ended" when the ring ended, else "ready". A count
// of units the exchange cannot take exchanges nothing and answers "ended".
int block_transfer(comm_board_state* b, uint32_t units) {
  if (units < 1 || units > k_comm_exchange_units_most) return k_ring_ended;
  uint8_t* bank = firmware_bank(b);
  b->ended = 0;
  b->ring.block_send(b->ring.ctx, bank + k_comm_bank_at_own_block);
  bool ended = false;
  for (uint32_t i = 0; i < units; i++) {
    int answer = b->ring.block_recv(b->ring.ctx, int(i), g_scratch[i]);
    if (answer != k_ring_ready && answer != k_ring_ended) return k_ring_wait;
    ended |= answer == k_ring_ended;
  }
  uint32_t start = block_param(b, 0);
  uint32_t last = block_param(b, 1);
  for (uint32_t j = 0; j <= last && start + j < k_comm_bank_bytes; j++) {
    bank[start + j] = g_scratch[(j / k_ring_block_bytes) % units][j % k_ring_block_bytes];
  }
  if (!ended) return k_ring_ready;
  b->ended = 1;
  return k_ring_ended;
}

// ---- commands -------------------------------------------------------------------------

void formation_start(comm_board_state* b) {
  b->status0 = 0;
  b->status2 = 0;
  b->missed = 0;
  bool master = mem_word(b, k_comm_mem_master) != 0;
  std::memmove(b->memory + k_comm_mem_vectors,
               b->memory + (master ? k_comm_mem_vectors_master : k_comm_mem_vectors_slave), k_comm_mem_vector_bytes);
  std::memset(firmware_bank(b) + k_comm_bank_at_cleared_words, 0, 17 * 2);
  b->memory[k_comm_mem_activity] = 0;
  b->memory[k_comm_mem_swapping] = 0;
  b->memory[k_comm_mem_cleared_at_start] = 0;

  uint8_t* bank0 = b->bank[0];
  std::memset(bank0 + k_comm_bank_at_cleared_long, 0, 4);
  std::memset(bank0 + k_comm_bank_at_flag, 0, 4);
  std::memset(bank0 + k_comm_bank_at_token_in + 2, 0, 14);
  b->select = 1;
  uint8_t* bank1 = b->bank[1];
  std::memset(bank1 + k_comm_bank_at_cleared_long, 0, 4);
  const uint8_t flag[4] = {0, 0, 0, 1};
  std::memcpy(bank1 + k_comm_bank_at_flag, flag, 4);
  std::memset(bank1 + k_comm_bank_at_token_in + 2, 0, 14);
  for (uint8_t* bank : b->bank) {
    std::memcpy(bank + k_comm_bank_at_token_out, k_comm_initial_token, k_ring_token_bytes);
    std::memset(bank + k_comm_bank_at_token_out + k_ring_token_bytes, 0, k_ring_token_bytes);
  }
  if (b->ring.reset != nullptr) b->ring.reset(b->ring.ctx);

  if (!master) {
    bank1[k_comm_bank_at_token_out + k_comm_tok_marker] = k_comm_token_marked;
    bank1[k_comm_bank_at_token_out + k_comm_tok_kind] = k_comm_kind_call;
    b->memory[k_comm_mem_activity] = k_comm_activity_slave_forming;
    b->mode = k_comm_mode_slave_forming;
  } else {
    b->memory[k_comm_mem_activity] = k_comm_activity_master;
    b->mode = k_comm_mode_master_forming;
    low_byte_plus_one(&b->status0);
  }
}

// The command loop: runs the pending command while the processor runs idle.
// Commands 4 to 6 stay pending through their delay; every other command is
// done when it has run, the formation's too, so that a stop and start of
// the processor comes back idle.
void run_main(comm_board_state* b) {
  if (!b->running || b->mode != k_comm_mode_idle) return;
  uint8_t code = b->memory[k_comm_mem_pending];
  if (code == k_comm_mem_no_command) return;
  uint16_t parameter = mem_word(b, k_comm_mem_parameter);
  switch (code) {
    case 0:
      b->status0 = 0;
      break;
    case 1:  // RAM test
      std::memset(firmware_bank(b), 0xAA, k_comm_bank_bytes);
      b->status0 = b->fault ? 1 : 0;
      break;
    case 2:
      std::memset(firmware_bank(b), 0, k_comm_bank_bytes);
      b->status0 = 0;
      break;
    case 3:
      if ((parameter & 0xFF) <= 1) {
        b->select = parameter & 0xFF;
        b->status0 = parameter & 0x0FFF;
      } else {
        b->select ^= 1;
        b->status0 = 2;
      }
      break;
    case 4:
    case 5:
    case 6:
      b->mode = k_comm_mode_delay;
      b->countdown = k_comm_delay_fields;
      return;
    case 7:
      b->memory[k_comm_mem_pending] = k_comm_mem_no_command;
      formation_start(b);
      return;
    default:
      // A code the game's uploaded program left there is no command: it is
      // dropped, so that the next command can be latched.
      break;
  }
  b->memory[k_comm_mem_pending] = k_comm_mem_no_command;
}

void write_command(comm_board_state* b, uint16_t value) {
  b->status0 = value;
  if (!b->running) return;
  if (b->mode >= k_comm_mode_slave_forming) {
    b->select ^= 1;
  } else if (b->memory[k_comm_mem_pending] == k_comm_mem_no_command) {
    set_mem_word(b, k_comm_mem_parameter, value);
    b->memory[k_comm_mem_pending] = uint8_t((value >> 12) & 7);
  }
  b->control |= 1;
}

void write_start(comm_board_state* b, uint32_t value) {
  b->start = value;
  if (value == 0) {
    b->running = 0;
    return;
  }
  if (b->running) return;
  std::memmove(b->memory + k_comm_mem_vectors, b->memory + k_comm_mem_vectors_reset, k_comm_mem_vector_bytes);
  b->running = 1;
  b->mode = k_comm_mode_idle;
  b->countdown = 0;
  b->status0 = 0;
  b->status2 = uint16_t(k_comm_phase_idle << k_comm_st2_phase_shift);
  run_main(b);
}

// ---- the ring step ------------------------------------------------------------------------

uint8_t* token_in(comm_board_state* b) { return firmware_bank(b) + k_comm_bank_at_token_in; }
uint8_t* token_out(comm_board_state* b) { return firmware_bank(b) + k_comm_bank_at_token_out; }

// The hop counts move on by one from the token received.
void hops_from_in(comm_board_state* b) {
  const uint8_t* in = token_in(b);
  uint8_t* out = token_out(b);
  out[k_comm_tok_hops] = uint8_t(in[k_comm_tok_hops] + 1);
  out[k_comm_tok_units] = in[k_comm_tok_units];
  out[k_comm_tok_hops2] = uint8_t(in[k_comm_tok_hops2] + 1);
}

void send_token(comm_board_state* b) { b->ring.token_send(b->ring.ctx, token_out(b)); }

void set_out_kind(comm_board_state* b, uint8_t kind) {
  token_out(b)[k_comm_tok_marker] = k_comm_token_marked;
  token_out(b)[k_comm_tok_kind] = kind;
}

// The formation over again: the token in forgotten, a call sent out.
void clear_in_restart_out(comm_board_state* b) {
  std::memset(token_in(b) + 2, 0, 14);
  std::memcpy(token_out(b), k_comm_initial_token, k_ring_token_bytes);
  set_out_kind(b, k_comm_kind_call);
}

uint16_t units_field(uint32_t unit_count_byte) {
  return uint16_t(((unit_count_byte + 1) << k_comm_st2_units_shift) & k_comm_st2_units);
}

void ring_formed(comm_board_state* b) {
  block_params(b);
  header_publish(b);
  b->memory[k_comm_mem_swapping] = 1;
}

void count_cycle(comm_board_state* b) {
  set_mem_word(b, k_comm_mem_cycles, uint16_t(mem_word(b, k_comm_mem_cycles) + 1));
}

void master_forming(comm_board_state* b, int answer) {
  uint8_t* in = token_in(b);
  uint8_t* out = token_out(b);
  if (answer == k_ring_wait) {
    low_byte_plus_one(&b->status0);
    b->status2 = uint16_t((b->status2 & 0xF400) | k_comm_st2_no_token);
    out[k_comm_tok_marker] = 0;
    out[k_comm_tok_kind] = 0;
    hops_from_in(b);
    send_token(b);
    return;
  }
  bool marked = in[k_comm_tok_marker] == k_comm_token_marked;
  uint8_t kind = in[k_comm_tok_kind];
  bool known = kind == k_comm_kind_call || kind == k_comm_kind_count || kind == k_comm_kind_close;
  if (b->ended || (marked && !known)) {
    clear_in_restart_out(b);
    hops_from_in(b);
    send_token(b);
    low_byte_plus_one(&b->status0);
    set_low_byte(&b->status2, 6);
    return;
  }
  b->status2 &= uint16_t(~k_comm_st2_no_token);
  b->status0 = uint16_t((b->status0 & 0x00FF) | 0x0100);
  bool closes = marked && kind == k_comm_kind_close;
  if (marked) {
    set_out_kind(b, kind);
  } else {
    set_out_kind(b, k_comm_kind_call);
    uint8_t* bank = firmware_bank(b);
    uint32_t unmarked = uint32_t(bank[k_comm_bank_at_unmarked]) << 24 | bank[k_comm_bank_at_unmarked + 1] << 16 |
                        bank[k_comm_bank_at_unmarked + 2] << 8 | bank[k_comm_bank_at_unmarked + 3];
    unmarked -= 2;
    for (int i = 0; i < 4; i++) bank[k_comm_bank_at_unmarked + i] = uint8_t(unmarked >> (24 - 8 * i));
  }
  hops_from_in(b);
  send_token(b);
  if (!closes) {
    b->status2 &= 0xFC00;
    low_byte_plus_one(&b->status0);
    return;
  }
  uint32_t hops = in[k_comm_tok_hops] + 1u;
  b->memory[k_comm_mem_unit_count] = in[k_comm_tok_units];
  b->memory[k_comm_mem_hops] = uint8_t(hops);
  b->status2 = uint16_t((hops | (b->status2 & 0x1C00) | units_field(in[k_comm_tok_units])) + 0x2001);
  ring_formed(b);
  b->mode = k_comm_mode_master_running;
  b->memory[k_comm_mem_activity] = k_comm_activity_master;
}

void master_running(comm_board_state* b, int answer) {
  if (answer == k_ring_wait) {
    give_up(b, k_comm_phase_lost);
    return;
  }
  send_token(b);
  if (b->ended) {
    give_up(b, k_comm_phase_ended);
    return;
  }
  b->memory[k_comm_mem_activity] = k_comm_activity_exchange;
  // An exchange refused for its count of units answers "ended" with no
  // ended flag: it gives up as an ended ring, or the master would try it
  // again every field.
  int exchanged = block_transfer(b, b->memory[k_comm_mem_unit_count] + 1u);
  if (exchanged == k_ring_wait) {
    give_up(b, k_comm_phase_lost);
  } else if (exchanged == k_ring_ended) {
    give_up(b, k_comm_phase_ended);
  } else {
    b->memory[k_comm_mem_activity] = k_comm_activity_master;
    count_cycle(b);
    hops_from_in(b);
  }
}

// A master receives first, into the bank it worked in; the banks swap after
// that, so once they swap every field the token it reads is last field's.
void master_step(comm_board_state* b) {
  b->ended = 0;
  uint8_t received[k_ring_token_bytes];
  int answer = b->ring.token_recv(b->ring.ctx, received);
  if (answer == k_ring_ready || answer == k_ring_ended) {
    std::memcpy(token_in(b), received, k_ring_token_bytes);
    if (answer == k_ring_ended) b->ended = 1;
  } else {
    answer = k_ring_wait;
  }
  if (b->memory[k_comm_mem_swapping] == 1) b->select ^= 1;
  if (b->mode == k_comm_mode_master_forming) {
    master_forming(b, answer);
  } else {
    master_running(b, answer);
  }
}

// A slave's receive: "wait" for anything but a token.
int slave_receive(comm_board_state* b) {
  uint8_t received[k_ring_token_bytes];
  int answer = b->ring.token_recv(b->ring.ctx, received);
  if (answer != k_ring_ready && answer != k_ring_ended) return k_ring_wait;
  std::memcpy(token_in(b), received, k_ring_token_bytes);
  if (answer == k_ring_ended) b->ended = 1;
  return answer;
}

// A slave counts the units: a call comes back as a count, a count of
// kind-0x09 tokens long enough closes the ring with the hops it saw.
void slave_forming(comm_board_state* b) {
  uint8_t* out = token_out(b);
  if (b->missed) {
    b->missed = 0;
    set_out_kind(b, k_comm_kind_call);
    b->memory[k_comm_mem_units_counted] = 0;
    b->status2 = uint16_t((b->status2 & k_comm_st2_phase) | k_comm_st2_no_token);
  }
  b->ended = 0;
  low_byte_plus_one(&b->status0);
  send_token(b);
  if (slave_receive(b) == k_ring_wait) {
    b->missed = 1;
    return;
  }
  b->status2 &= uint16_t(~k_comm_st2_no_token);
  const uint8_t* in = token_in(b);
  uint8_t kind = in[k_comm_tok_kind];
  if (in[k_comm_tok_marker] != k_comm_token_marked) {
    b->memory[k_comm_mem_units_counted] = 0;
    b->status2 &= k_comm_st2_phase;
  } else if (kind == k_comm_kind_call) {
    out[k_comm_tok_hops] = 0;
    out[k_comm_tok_units] = 0;
    out[k_comm_tok_kind] = k_comm_kind_count;
    b->memory[k_comm_mem_units_counted] = 0;
    b->status2 &= k_comm_st2_phase;
  } else if (kind == k_comm_kind_count) {
    uint8_t counted = uint8_t(b->memory[k_comm_mem_units_counted] + 1);
    b->memory[k_comm_mem_units_counted] = counted;
    if (counted >= k_comm_count_tokens) {
      if (in[k_comm_tok_hops] > k_comm_hops_most) {
        b->status2 = uint16_t((b->status2 & k_comm_st2_phase) | k_comm_st2_too_many);
      } else {
        out[k_comm_tok_units] = in[k_comm_tok_hops];
        b->memory[k_comm_mem_unit_count] = in[k_comm_tok_hops];
        out[k_comm_tok_kind] = k_comm_kind_close;
        b->status2 &= k_comm_st2_phase;
      }
    }
  } else if (kind == k_comm_kind_close && in[k_comm_tok_units] == b->memory[k_comm_mem_unit_count] && !b->ended) {
    b->memory[k_comm_mem_hops] = 0;
    b->memory[k_comm_mem_activity] = k_comm_activity_exchange;
    b->memory[k_comm_mem_swapping] = 1;
    b->status2 = uint16_t(((b->status2 & 0x1400) | units_field(b->memory[k_comm_mem_unit_count])) + 0x2001);
    block_params(b);
    header_publish(b);
    b->mode = k_comm_mode_slave_running;
  } else {
    b->status2 &= k_comm_st2_phase;
    clear_in_restart_out(b);
    b->memory[k_comm_mem_units_counted] = 0;
  }
}

void slave_running(comm_board_state* b) {
  if (b->missed) {
    give_up(b, k_comm_phase_lost);
    return;
  }
  set_low_byte(&b->status0, 1);
  b->ended = 0;
  send_token(b);
  int answer = slave_receive(b);
  if (answer == k_ring_wait) {
    set_low_byte(&b->status0, 0);
    b->missed = 1;
    return;
  }
  if (answer == k_ring_ended) {
    set_low_byte(&b->status0, 0);
    give_up(b, k_comm_phase_ended);
    return;
  }
  // A refused exchange gives up as an ended ring, as the master's does.
  int exchanged = block_transfer(b, b->memory[k_comm_mem_unit_count] + 1u);
  if (exchanged == k_ring_wait) {
    b->missed = 1;
  } else if (exchanged == k_ring_ended) {
    give_up(b, k_comm_phase_ended);
  } else {
    count_cycle(b);
  }
}

void ring_step(comm_board_state* b) {
  uint8_t* bank = firmware_bank(b);
  uint16_t cycles = mem_word(b, k_comm_mem_cycles);
  bank[k_comm_bank_at_cycles] = uint8_t(cycles);
  bank[k_comm_bank_at_cycles + 1] = uint8_t(cycles >> 8);
  if (b->mode == k_comm_mode_master_forming || b->mode == k_comm_mode_master_running) {
    master_step(b);
    return;
  }
  // A slave swaps before it sends, and receives into the bank it reads.
  if (b->memory[k_comm_mem_swapping] == 1) b->select ^= 1;
  if (b->mode == k_comm_mode_slave_forming) {
    slave_forming(b);
  } else {
    slave_running(b);
  }
}

// ---- the window -----------------------------------------------------------------------------

// The bytes of a 32-bit word (most significant first) that an access of
// size bytes at address reads; none past the word.
uint32_t word_bytes(uint32_t word, uint32_t address, int size) {
  uint32_t value = 0;
  for (uint32_t at = address & 3; at < (address & 3) + uint32_t(size) && at < 4; at++) {
    value = value << 8 | ((word >> (24 - 8 * at)) & 0xFF);
  }
  return value;
}

uint32_t read_register(comm_board_state* b, uint32_t offset) {
  switch (offset & ~3u) {
    case k_comm_reg_control:
      return __builtin_bswap32(b->control);
    case k_comm_reg_command:
      run_main(b);
      return __builtin_bswap32(b->status0);
    case k_comm_reg_status2:
      run_main(b);
      b->tick_seen = b->tick;
      return __builtin_bswap32(b->status2);
    case k_comm_reg_start:
      return __builtin_bswap32(b->start);
    default:
      return 0;
  }
}

void write_register(comm_board_state* b, uint32_t offset, uint32_t value) {
  uint32_t game = __builtin_bswap32(value);
  switch (offset & ~3u) {
    case k_comm_reg_control:
      b->control = game & 1;
      break;
    case k_comm_reg_command:
      write_command(b, uint16_t(game));
      break;
    case k_comm_reg_start:
      write_start(b, game);
      break;
    default:
      break;
  }
}

uint32_t memory_word(const comm_board_state* b, uint32_t offset) {
  uint32_t k = (offset - k_comm_win_memory) / 4;
  return uint32_t(b->memory[2 * k + 1]) << 24 | uint32_t(b->memory[2 * k]) << 16;
}

// ---- the row ----------------------------------------------------------------------------

// Unassigned space while no board is there.
uint32_t comm_row_read(uint32_t a, int size, int) { return comm_board_fitted() ? comm_board_bus_read(a, size) : 0; }

void comm_row_write(uint32_t a, uint32_t v, int size) {
  if (comm_board_fitted()) {
    comm_board_bus_write(a, v, size);
  } else {
    bus_note_dropped_write(a);
  }
}

constinit const kt_device k_comm_board_row = {
    .name = "comm board",
    .base = k_comm_base,
    .size = k_comm_size,
    .read = comm_row_read,
    .write = comm_row_write,
    .vblank = comm_board_vsync,
};

// ---- fitting by the switch ------------------------------------------------------------------

bool names_session(const char* text, const char* word) {
  size_t n = std::strlen(word);
  return std::strncmp(text, word, n) == 0 && (text[n] == '\0' || text[n] == ':');
}

// A board on the ring a session's start handed back.
void fit_session(const comm_ring_ops& ops, int unit, int units) {
  auto* board = new (std::nothrow) comm_board_state;
  if (board == nullptr) return;
  comm_board_init(board, &ops);
  g_board = board;
  g_unit = unit;
  g_units = units;
  kt_log_write("[link] communication board fitted, ring: %s (unit %d of %d)\n", board->ring.name, g_unit, g_units);
}

void fit_from_switch() {
  const char* link = kt_switch_text(kt_sw::KT_LINK);
  if (link == nullptr) return;
  if (kt_switch_set(kt_sw::KT_NETPLAY)) {
    kt_log_write("[link] KT_LINK and KT_NETPLAY exclude each other: no link board\n");
    return;
  }
  if (std::strcmp(link, "loop") == 0) {
    auto* board = new (std::nothrow) comm_board_state;
    if (board == nullptr) return;  // the link stays off
    comm_ring_ops ops;
    comm_ring_loopback(&ops, &g_loop);
    comm_board_init(board, &ops);
    board->fault = kt_switch_set(kt_sw::KT_LINK_FAULT_RAMTEST) ? 1 : 0;
    g_board = board;
    g_unit = 1;
    g_units = 1;
    kt_log_write("[link] communication board fitted, ring: %s (unit %d of %d)\n", board->ring.name, g_unit, g_units);
    return;
  }
  for (const char* word : {"host", "join"}) {
    if (!names_session(link, word)) continue;
    comm_ring_ops ops{};
    int unit = 0, units = 0;
    int role = word[0] == 'h' ? 1 : 0;
    if (g_sessions->start == nullptr || g_sessions->start(role, link + std::strlen(word), &ops, &unit, &units) != 0) {
      kt_log_write("[link] no session: playing alone, no link board\n");
      return;
    }
    fit_session(ops, unit, units);
    return;
  }
  for (const char* word : {"online-host", "online-join"}) {
    if (!names_session(link, word)) continue;
    comm_ring_ops ops{};
    int unit = 0, units = 0;
    const int host = word[7] == 'h' ? 1 : 0;
    if (g_sessions->start_online == nullptr ||
        g_sessions->start_online(host, link + std::strlen(word), &ops, &unit, &units) != 0) {
      kt_log_write("[link] no session: playing alone, no link board\n");
      return;
    }
    fit_session(ops, unit, units);
    return;
  }
  kt_log_write(
      "[link] KT_LINK=%s: unknown (this build knows loop, host[:N[:port]], join[:addr[:port]], "
      "online-host[:N], online-join[:NAME]): no link board\n",
      link);
}

void trace_field(const comm_board_state* b) {
  if (!kt_switch_set(kt_sw::KT_LINK_TRACE)) return;
  if (g_traced && b->status0 == g_traced_status0 && b->status2 == g_traced_status2) return;
  g_traced = true;
  g_traced_status0 = b->status0;
  g_traced_status2 = b->status2;
  kt_log_write("[link] tick %llu: status0 %04X status2 %04X (phase %u units %u unit %u) mode %d count %u\n",
               static_cast<unsigned long long>(b->tick), unsigned(b->status0), unsigned(b->status2),
               unsigned(b->status2 >> k_comm_st2_phase_shift),
               unsigned((b->status2 >> k_comm_st2_units_shift) & 0x1F), unsigned(b->status2 & k_comm_st2_unit),
               int(b->mode), unsigned(mem_word(b, k_comm_mem_cycles)));
}

}  // namespace

// ---- one board record ---------------------------------------------------------------------

void comm_board_init(comm_board_state* board, const comm_ring_ops* ops) {
  std::memset(board, 0, sizeof *board);
  if (ops != nullptr) board->ring = *ops;
}

uint32_t comm_board_read(comm_board_state* board, uint32_t address, int size) {
  if (size < 1 || size > 4) return 0;
  uint32_t offset = address & k_comm_window_mask;
  if (offset >= k_comm_win_memory) return word_bytes(memory_word(board, offset), offset, size);
  if (offset >= k_comm_win_registers) return word_bytes(read_register(board, offset), offset, size);
  const uint8_t* bank = board->bank[(board->select & 1) ^ 1];
  uint32_t value = 0;
  for (uint32_t x = offset; x < offset + uint32_t(size); x++) {
    value = value << 8 | (x < k_comm_bank_bytes ? bank[x ^ 3] : 0);
  }
  return value;
}

void comm_board_write(comm_board_state* board, uint32_t address, uint32_t value, int size) {
  if (size < 1 || size > 4) return;
  uint32_t offset = address & k_comm_window_mask;
  if (offset >= k_comm_win_memory) {
    if (size != 4) return;
    uint32_t k = (offset - k_comm_win_memory) / 4;
    board->memory[2 * k] = uint8_t(value >> 16);
    board->memory[2 * k + 1] = uint8_t(value >> 24);
    return;
  }
  if (offset >= k_comm_win_registers) {
    if (size == 4) write_register(board, offset, value);
    return;
  }
  uint8_t* bank = board->bank[(board->select & 1) ^ 1];
  for (int i = 0; i < size; i++) {
    uint32_t x = offset + uint32_t(i);
    if (x < k_comm_bank_bytes) bank[x ^ 3] = uint8_t(value >> (8 * (size - 1 - i)));
  }
}

void comm_board_field(comm_board_state* board) {
  if (board->ring.begin != nullptr) board->ring.begin(board->ring.ctx);
  board->tick++;
  if (board->running) {
    switch (board->mode) {
      case k_comm_mode_idle:
      case k_comm_mode_delay:
        set_mem_long(board, k_comm_mem_idle_fields, mem_long(board, k_comm_mem_idle_fields) + 1);
        if (board->mode == k_comm_mode_delay && --board->countdown == 0) {
          board->memory[k_comm_mem_pending] = k_comm_mem_no_command;
          board->mode = k_comm_mode_idle;
          board->status0 = 0;
        }
        break;
      case k_comm_mode_slave_forming:
      case k_comm_mode_master_forming:
      case k_comm_mode_slave_running:
      case k_comm_mode_master_running:
        ring_step(board);
        break;
      default:  // given up
        break;
    }
  }
  if (board->ring.end != nullptr) board->ring.end(board->ring.ctx);
}

// ---- the fitted board -------------------------------------------------------------------------

comm_board_state* comm_board_runtime() {
  if (!g_switch_read) {
    g_switch_read = true;
    fit_from_switch();
  }
  return g_board;
}

void comm_board_reset_for_tests() {
  delete g_board;
  g_board = nullptr;
  g_switch_read = false;
  g_unit = 0;
  g_units = 0;
  g_menu = 0;
  g_traced = false;
}

int comm_board_fit_rows() { return kt_device_fit(kt_slot_comm, &k_comm_board_row); }

void comm_board_set_stand_in(const comm_board_stand_in* board) { g_stand_in = board; }

int comm_board_fitted() { return g_stand_in != nullptr || comm_board_runtime() != nullptr ? 1 : 0; }

uint32_t comm_board_bus_read(uint32_t address, int size) {
  if (g_stand_in != nullptr) return g_stand_in->read(address, size);
  comm_board_state* board = comm_board_runtime();
  return board != nullptr ? comm_board_read(board, address, size) : 0;
}

void comm_board_bus_write(uint32_t address, uint32_t value, int size) {
  if (g_stand_in != nullptr) {
    g_stand_in->write(address, value, size);
    return;
  }
  comm_board_state* board = comm_board_runtime();
  if (board != nullptr) comm_board_write(board, address, value, size);
}

void comm_board_vsync() {
  if (g_stand_in != nullptr) {
    if (g_stand_in->vsync != nullptr) g_stand_in->vsync();
    return;
  }
  comm_board_state* board = comm_board_runtime();
  if (board == nullptr) return;
  comm_board_field(board);
  trace_field(board);
}

void comm_board_set_sessions(const comm_board_sessions* sessions) {
  g_sessions = sessions ? sessions : &k_no_sessions;
}

namespace {

const char* menu_type_name(int type) {
  switch (type) {
    case 1: return "LAN HOST";
    case 2: return "LAN JOIN";
    case 3: return "ONLINE HOST";
    default: return "ONLINE JOIN";
  }
}

bool menu_board() { return g_stand_in == nullptr && g_board != nullptr && g_menu; }

// The open lobby takes the type: the board and the game's wait stay.
bool lobby_takes(int type, int players) {
  return g_sessions->menu_lobby_open != nullptr && g_sessions->menu_lobby_open(type, players) != 0;
}

}  // namespace

int comm_board_link_unit() {
  if (g_stand_in != nullptr || g_board == nullptr) return 0;
  if (g_menu) return g_sessions->menu_unit ? g_sessions->menu_unit() : 0;
  return g_unit;
}

int comm_board_link_units() {
  if (g_stand_in != nullptr || g_board == nullptr) return 0;
  if (g_menu) return g_sessions->menu_units ? g_sessions->menu_units() : 0;
  return g_units;
}

int comm_board_settings_pin(uint8_t* a, uint8_t* b) {
  if (!menu_board() || g_sessions->settings_pin == nullptr) return 0;
  return g_sessions->settings_pin(a, b);
}

void comm_board_menu(int type, int players, int contact, int auto_join, int leaver) {
  (void)comm_board_runtime();
  if (kt_switch_text(kt_sw::KT_LINK) != nullptr) return;  // a board fitted by the switch stays
  if (type >= 1 && type <= 4) {
    if (kt_switch_set(kt_sw::KT_NETPLAY)) {
      kt_log_write("[link] MULTIPLAYER: the link and KT_NETPLAY exclude each other: no link board\n");
      return;
    }
    if (menu_board() && lobby_takes(type, players)) return;
    delete g_board;
    g_board = nullptr;
    g_menu = 0;
    comm_ring_ops ops{};
    if (g_sessions->menu_open == nullptr || g_sessions->menu_open(type, players, contact, leaver, auto_join, &ops) != 0) {
      kt_log_write("[link] MULTIPLAYER: no session (network): no link board\n");
      return;
    }
    auto* board = new (std::nothrow) comm_board_state;
    if (board == nullptr) return;  // the link stays off
    comm_board_init(board, &ops);
    g_board = board;
    g_menu = 1;
    kt_log_write("[link] communication board fitted (MULTIPLAYER %s), ring: %s\n", menu_type_name(type), board->ring.name);
    return;
  }
  if (!menu_board()) return;  // none, or fitted by the switch
  if (g_sessions->shutdown) g_sessions->shutdown();
  delete g_board;
  g_board = nullptr;
  g_menu = 0;
  kt_log_write("[link] MULTIPLAYER: LINK OFF, the communication board is removed\n");
}

int comm_board_lobby_switch(int type, int players, int contact, int auto_join, int leaver) {
  if (!menu_board() || g_board->mode == k_comm_mode_given_up) return -1;
  if (g_sessions->menu_units && g_sessions->menu_units() != 0) return -1;
  if (type < 1 || type > 4) return -1;
  int host_now = comm_board_link_unit() == 1;
  if ((type == 1 || type == 3) != bool(host_now)) return -1;
  if (lobby_takes(type, players)) return 0;
  comm_ring_ops ops{};
  if (g_sessions->menu_open == nullptr || g_sessions->menu_open(type, players, contact, leaver, auto_join, &ops) != 0)
    return -1;
  // The board keeps the ring operations it has.
  kt_log_write("[link] MULTIPLAYER (menu): the lobby is now %s, the board and the game's wait kept\n", menu_type_name(type));
  return 0;
}

int comm_board_lobby_awaiting() {
  if (!menu_board()) return 0;
  const comm_board_state& b = *g_board;
  if (b.mode == k_comm_mode_given_up) return 0;
  if (((b.status2 & k_comm_st2_phase) >> k_comm_st2_phase_shift) == k_comm_phase_formed) return 0;
  return b.tick - b.tick_seen <= 2 ? 1 : 0;
}

void comm_board_lobby_cancel() {
  if (!menu_board()) return;
  kt_log_write(
      "[link] MULTIPLAYER (menu): leaving the lobby: the board's formation gives up (phase 2), the game restarts\n");
  g_board->mode = k_comm_mode_given_up;
  g_board->status2 = uint16_t((g_board->status2 & 0x1FFF) | 0x4000);
}
