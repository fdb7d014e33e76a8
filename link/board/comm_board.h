// Comm board: the cabinet's link board, which joins cabinets into a ring.
// The game reaches it through a 256 KB window: the shared memory banks, the
// command and status registers and the board processor's own memory. In
// place of the board's firmware stands a native model of it: the command
// loop, run when the game reads a status register, and the ring step, run
// once a field, which moves the field's token and blocks through the ring's
// operations (link/board/comm_ring.h). At most one board is fitted.
#pragma once
#include <cstdint>
#include <type_traits>

#include "link/board/comm_ring.h"

// ---- the window ------------------------------------------------------------------
// Offsets from the window's base; only the low 18 bits of an address count.

constexpr uint32_t k_comm_window_mask = 0x3FFFF;
// The visible bank: byte x is bank byte x XOR 3 (a bank holds host
// little-endian words).
constexpr uint32_t k_comm_win_bank = 0x00000;
// The registers: 32-bit words, each a 16-bit value byte-reversed, since the
// game reaches them with byte-reversed loads and stores.
constexpr uint32_t k_comm_win_registers = 0x10000;
constexpr uint32_t k_comm_reg_control = 0x10000;  // bit 0: command taken
constexpr uint32_t k_comm_reg_command = 0x10110;  // write: command; read: status0
constexpr uint32_t k_comm_reg_status2 = 0x10114;
constexpr uint32_t k_comm_reg_start = 0x10180;  // nonzero runs the processor
// The processor's memory: word k at 0x20000 + 4k holds its bytes 2k and
// 2k + 1 in bits 16-23 and 24-31.
constexpr uint32_t k_comm_win_memory = 0x20000;

// ---- the firmware's variables in comm memory (big-endian) -------------------------

constexpr uint32_t k_comm_mem_vectors = 0x0068;        // 20 bytes: the vector image in use
constexpr uint32_t k_comm_mem_master = 0x0400;         // word: nonzero makes a master
constexpr uint32_t k_comm_mem_area_end = 0x0402;       // word B
constexpr uint32_t k_comm_mem_area_base = 0x0404;      // word A
constexpr uint32_t k_comm_mem_block_params = 0x0500;   // 4 little-endian words
constexpr uint32_t k_comm_mem_cycles = 0x0600;         // word: completed exchanges
constexpr uint32_t k_comm_mem_idle_fields = 0x0604;    // long: fields in modes 0 and 1
constexpr uint32_t k_comm_mem_parameter = 0x060A;      // word: the pending command's value
constexpr uint32_t k_comm_mem_pending = 0x060C;        // byte: its code, 0xFF none
constexpr uint32_t k_comm_mem_activity = 0x060E;       // byte: 1, 2 or 4 (below)
constexpr uint32_t k_comm_mem_swapping = 0x060F;       // byte: 1 swaps the banks every field
constexpr uint32_t k_comm_mem_unit_count = 0x0612;     // byte: units - 1
constexpr uint32_t k_comm_mem_hops = 0x0613;           // byte: master's closing hop count + 1
constexpr uint32_t k_comm_mem_units_counted = 0x0614;  // byte: slave's run of kind-0x09 tokens
constexpr uint32_t k_comm_mem_cleared_at_start = 0x061B;
constexpr uint32_t k_comm_mem_vectors_master = 0x22C0;
constexpr uint32_t k_comm_mem_vectors_slave = 0x22D4;
constexpr uint32_t k_comm_mem_vectors_reset = 0x22E8;
constexpr uint32_t k_comm_mem_vector_bytes = 20;

constexpr uint8_t k_comm_mem_no_command = 0xFF;
constexpr uint8_t k_comm_activity_slave_forming = 1;
constexpr uint8_t k_comm_activity_master = 2;  // forming, or running between exchanges
constexpr uint8_t k_comm_activity_exchange = 4;

// ---- a bank's layout, as the firmware writes it in the bank it works in -----------

constexpr uint32_t k_comm_bank_at_header = 0x00;           // master word, 0, units - 1, 0, hops
constexpr uint32_t k_comm_bank_at_cycles = 0x06;           // the cycle count, low byte first
constexpr uint32_t k_comm_bank_at_params = 0x08;           // a copy of the block parameters
constexpr uint32_t k_comm_bank_at_flag = 0x70;             // bank 1: 00 00 00 01 from formation start
constexpr uint32_t k_comm_bank_at_token_out = 0x80;        // then 8 bytes of 0
constexpr uint32_t k_comm_bank_at_token_in = 0x90;         // then 8 bytes of 0
constexpr uint32_t k_comm_bank_at_own_block = 0x100;       // this unit's next block
constexpr uint32_t k_comm_bank_at_cleared_words = 0x7000;  // 17 words cleared at formation start
constexpr uint32_t k_comm_bank_at_cleared_long = 0xF000;
constexpr uint32_t k_comm_bank_at_unmarked = 0xFF00;  // big-endian long: -2 a master's unmarked token

// ---- tokens ---------------------------------------------------------------------
// 00 90, marker, kind, hop count, unit-count byte, second hop count, 0.

constexpr uint32_t k_comm_tok_marker = 2;
constexpr uint32_t k_comm_tok_kind = 3;
constexpr uint32_t k_comm_tok_hops = 4;
constexpr uint32_t k_comm_tok_units = 5;
constexpr uint32_t k_comm_tok_hops2 = 6;
constexpr uint8_t k_comm_token_marked = 0x68;
constexpr uint8_t k_comm_kind_call = 0x00;   // a ring being called
constexpr uint8_t k_comm_kind_count = 0x09;  // units being counted
constexpr uint8_t k_comm_kind_close = 0xEC;  // the count closes the ring
constexpr uint8_t k_comm_initial_token[k_ring_token_bytes] = {0x00, 0x90, 0, 0, 0, 0, 0, 0};

// ---- status2 as the game reads it ---------------------------------------------------

constexpr uint16_t k_comm_st2_phase = 0xE000;  // bits 13-15
constexpr int k_comm_st2_phase_shift = 13;
constexpr uint16_t k_comm_phase_forming = 0;
constexpr uint16_t k_comm_phase_formed = 1;
constexpr uint16_t k_comm_phase_lost = 2;
constexpr uint16_t k_comm_phase_ended = 3;
constexpr uint16_t k_comm_phase_idle = 7;
constexpr uint16_t k_comm_st2_too_many = 0x1000;
constexpr uint16_t k_comm_st2_no_token = 0x0800;
constexpr uint16_t k_comm_st2_units = 0x1FE0;  // (units << 5) masked so
constexpr int k_comm_st2_units_shift = 5;
constexpr uint16_t k_comm_st2_unit = 0x001F;

// The board's firmware states.
enum comm_board_mode : uint32_t {
  k_comm_mode_idle = 0,   // commands run
  k_comm_mode_delay = 1,  // commands 4-6: a countdown of fields
  k_comm_mode_slave_forming = 2,
  k_comm_mode_master_forming = 3,
  k_comm_mode_slave_running = 4,
  k_comm_mode_master_running = 5,
  k_comm_mode_given_up = 6,  // only a stop and start of the processor leaves it
};
constexpr uint32_t k_comm_delay_fields = 256;
// Units a formation counts at most: a slave refuses more hops than this.
constexpr uint32_t k_comm_hops_most = 30;
// Kind-0x09 tokens a slave takes in a row before it closes the ring.
constexpr uint32_t k_comm_count_tokens = 64;
// Units an exchange takes at most.
constexpr uint32_t k_comm_exchange_units_most = 32;

constexpr uint32_t k_comm_memory_bytes = 0x10000;
constexpr uint32_t k_comm_bank_bytes = 0x10000;

// One board.
struct comm_board_state {
  uint8_t memory[k_comm_memory_bytes];  // the processor's, big-endian
  uint8_t bank[2][k_comm_bank_bytes];
  uint32_t select;  // bit 0: the firmware works in bank[select], the game sees the other
  uint16_t status0;
  uint16_t status2;
  uint32_t control;
  uint32_t start;    // as last written, as the game sees it
  uint32_t running;  // the processor runs
  uint32_t mode;     // comm_board_mode
  uint32_t countdown;
  uint32_t ended;      // the ring answered "ended" in this field
  uint32_t missed;     // no token arrived in the previous field
  uint32_t fault;      // command 1 reports a RAM fault
  uint64_t tick;       // fields stepped since fitting
  uint64_t tick_seen;  // the tick at the game's last read of status2
  comm_ring_ops ring;
};
static_assert(std::is_trivially_copyable_v<comm_board_state>);

// ---- one board record --------------------------------------------------------------

// Zeroes the record and copies the ring's operations into it (none for null).
void comm_board_init(comm_board_state* board, const comm_ring_ops* ops);
// The window on a board: an access of 0 to 4 bytes.
uint32_t comm_board_read(comm_board_state* board, uint32_t address, int size);
void comm_board_write(comm_board_state* board, uint32_t address, uint32_t value, int size);
// The board's field: its ring step between the ring's begin and end.
void comm_board_field(comm_board_state* board);

// ---- the fitted board ----------------------------------------------------------------

// The fitted board or null. Its first call reads KT_LINK, which can fit a
// board on the loopback ring without the MULTIPLAYER menu.
comm_board_state* comm_board_runtime();

// Fits the board's row (its window and its vertical blank) into the device
// table, before power-on: 0, or -1 as kt_device_fit refuses.
int comm_board_fit_rows();

int comm_board_fitted();
uint32_t comm_board_bus_read(uint32_t address, int size);
void comm_board_bus_write(uint32_t address, uint32_t value, int size);
// Once a field, late in the field: the fitted board's field, then its trace
// line under KT_LINK_TRACE.
void comm_board_vsync();

// The session openers a board's fitting asks (the lobby's and the
// session's, installed by the program; each entry may be null, and then the
// session it opens is not there).
struct comm_board_sessions {
  // KT_LINK's host (role 1) and join (0): 0 with the ring, unit and units.
  int (*start)(int role, const char* args, comm_ring_ops* ops, int* unit, int* units);
  int (*menu_open)(int type, int players, int flags, int leaver, int auto_join, comm_ring_ops* ops);
  int (*menu_lobby_open)(int type, int players);
  int (*menu_unit)();
  int (*menu_units)();
  int (*settings_pin)(uint8_t* a, uint8_t* b);
  void (*shutdown)();
  // KT_LINK's online-host (host 1) and online-join (0), through the hub.
  int (*start_online)(int host, const char* args, comm_ring_ops* ops, int* unit, int* units);
};
// null: none.
void comm_board_set_sessions(const comm_board_sessions* sessions);

// This cabinet's unit number (1 the master) and the units, 0 without a comm board.
int comm_board_link_unit();
int comm_board_link_units();
// When the link pins the race settings: gives them and returns 1.
int comm_board_settings_pin(uint8_t* difficulty, uint8_t* game_mode);
// 1 while a board the menu fitted waits in its lobby (the game polls it).
int comm_board_lobby_awaiting();
// Leaves the lobby: the board's formation gives up and the game restarts.
void comm_board_lobby_cancel();

// The link settings the link boot read from the settings EEPROM, given to
// the comm board before its ring forms: link mode (0 off, 1 to 4), players
// (2 to 8), contact (0 to 7), auto join and leaver (1 on).
void comm_board_menu(int link, int players, int contact, int auto_join, int leaver);
// The same settings as a lobby switch; the comm board's answer, -1 when no
// lobby is open.
[[nodiscard]] int comm_board_lobby_switch(int link, int players, int contact, int auto_join, int leaver);

// Tests only: removes the fitted board and forgets that KT_LINK was read,
// so the next comm_board_runtime reads it again.
void comm_board_reset_for_tests();

// Tests only: a board played by the test, in place of the model. While one
// is set the board is fitted, every access to its window reaches it at its own address and
// size, and it hears the field clock; null removes it. The guest fixture
// removes it before every test.
struct comm_board_stand_in {
  uint32_t (*read)(uint32_t address, int size);
  void (*write)(uint32_t address, uint32_t value, int size);
  void (*vsync)();  // may be null
};
void comm_board_set_stand_in(const comm_board_stand_in* board);
