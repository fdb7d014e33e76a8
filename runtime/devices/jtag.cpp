// JTAG chain of the R3D board: the TAP controller, the ten devices of the
// chain, the common boundary-scan register with its net table, and the
// chain's save-state blocks.
//
// The chain's shape (which device has identification, its instruction
// length and its slice of the boundary register) is fixed by the board and
// kept in k_chain; a device record repeats it so that the save format keeps
// it, and a loaded record must match it.
#include "runtime/devices/jtag.h"

#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"

uint32_t kt_jtag_modeword[5];

namespace {

constexpr int k_head_devices = 10;
constexpr int k_tail_devices = 7;
constexpr int k_max_devices = k_head_devices + k_tail_devices;
constexpr int k_cells = 1546;
constexpr int k_chips = 5;

// ---- TAP controller ------------------------------------------------------------

// IEEE 1149.1 controller states.
enum : int32_t {
  k_tap_reset = 0,
  k_tap_idle = 1,
  k_tap_select_dr = 2,
  k_tap_capture_dr = 3,
  k_tap_shift_dr = 4,
  k_tap_exit1_dr = 5,
  k_tap_pause_dr = 6,
  k_tap_exit2_dr = 7,
  k_tap_update_dr = 8,
  k_tap_select_ir = 9,
  k_tap_capture_ir = 10,
  k_tap_shift_ir = 11,
  k_tap_exit1_ir = 12,
  k_tap_pause_ir = 13,
  k_tap_exit2_ir = 14,
  k_tap_update_ir = 15,
  k_tap_states = 16,
};

// Next state = k_next[2 x state + TMS].
constexpr uint8_t k_next[2 * k_tap_states] = {
    1, 0, 1, 2, 3, 9, 4, 5, 4, 5, 6, 8, 6, 7, 4, 8,
    1, 2, 10, 0, 11, 12, 11, 12, 13, 15, 13, 14, 11, 15, 1, 2,
};

// Port byte pins.
constexpr uint8_t k_pin_reset_n = 0x80;
constexpr uint8_t k_pin_clock = 0x40;
constexpr uint8_t k_pin_tdi = 0x20;
constexpr uint8_t k_pin_tms = 0x04;

// ---- the chain ------------------------------------------------------------------

// Instructions of a device with identification.
constexpr int32_t k_ir_extest = 0;
constexpr int32_t k_ir_sample = 1;
constexpr int32_t k_ir_idcode = 3;
constexpr int32_t k_ir_modeword = 8;
// Instructions of a device without: 0 (external test) and 4 select the
// boundary register; the reset instruction is bypass.
constexpr int32_t k_ir_plain_sample = 4;
constexpr int32_t k_ir_plain_bypass = 15;

// What Capture-IR loads, by device kind.
constexpr uint64_t k_ir_capture_id = 0x01;  // 0b00001, length 5
constexpr uint64_t k_ir_capture_plain = 0x09;  // 0b1001, length 4

constexpr int32_t k_no_chip = -1;

// One device of the chain, in shift order from the data-in pin.
struct chain_slot {
  int32_t chip;  // chip index, or k_no_chip for a port without identification
  int32_t ir_length;
  int32_t first_cell;
  int32_t cell_count;
};

constexpr chain_slot k_chain[k_head_devices] = {
    {4, 5, 1253, 293},         {0, 5, 1190, 63}, {1, 5, 1100, 90}, {2, 5, 790, 310},
    {k_no_chip, 4, 702, 88},   {3, 5, 483, 219}, {3, 5, 264, 219}, {k_no_chip, 4, 176, 88},
    {k_no_chip, 4, 88, 88},    {k_no_chip, 4, 0, 88},
};

// The seventeen-chip board puts seven more devices between the ten and the
// data-out pin: a depth and video chip, a port without identification, two
// texture units and three more ports without. They have no boundary cells
// modelled: their boundary instructions select a one-bit bypass.
constexpr chain_slot k_tail[k_tail_devices] = {
    {2, 5, 0, 0},         {k_no_chip, 4, 0, 0}, {3, 5, 0, 0},         {3, 5, 0, 0},
    {k_no_chip, 4, 0, 0}, {k_no_chip, 4, 0, 0}, {k_no_chip, 4, 0, 0},
};

// The slices tile the boundary register from device 9 (cell 0) upwards.
constexpr bool chain_tiles_register() {
  int next = 0;
  for (int i = k_head_devices - 1; i >= 0; i--) {
    if (k_chain[i].first_cell != next) return false;
    next += k_chain[i].cell_count;
  }
  return next == k_cells;
}
static_assert(chain_tiles_register());

// Identification codes by board step class, indexed by chip index.
constexpr uint32_t k_idcodes[4][k_chips] = {
    {0x216C3057, 0x116C4057, 0x216C5057, 0x116C6057, 0x116C7057},  // step 20 and below
    {0x316C3057, 0x216C4057, 0x316C5057, 0x216C6057, 0x316C7057},  // steps 21-31
    {0x416C3057, 0x316C4057, 0x416C5057, 0x316C6057, 0x416C7057},  // step 32
    {0x416C3057, 0x316C4057, 0x516C5057, 0x316C6057, 0x516C7057},  // above 32
};

// The net table applies up to this step; above it every cell is unwired.
constexpr int k_last_wired_step = 31;

// One row: cells first .. first + count - 1 get nets net, net + step, ...
struct net_row {
  int16_t first, count, net, step;
};

constexpr net_row k_net[] = {
    {9, 1, 1448, 0},      {10, 1, 1446, 0},     {20, 1, 790, 0},      {21, 5, 872, -1},
    {26, 2, 875, -1},     {28, 3, 856, -1},     {31, 2, 9, 0},        {33, 1, 859, 0},
    {34, 2, 850, 0},      {36, 2, 36, 1},       {38, 16, 816, -1},    {54, 16, 816, -1},
    {70, 2, 70, 1},       {72, 2, 849, 0},      {74, 2, 858, -1},     {76, 1, 861, 0},
    {77, 3, 853, -1},     {80, 1, 873, 0},      {81, 1, 9, 0},        {82, 6, 867, -1},
    {97, 1, 1448, 0},     {98, 1, 1446, 0},     {108, 1, 790, 0},     {109, 5, 872, -1},
    {114, 2, 875, -1},    {116, 3, 856, -1},    {119, 2, 9, 0},       {121, 1, 859, 0},
    {122, 2, 850, 0},     {124, 2, 124, 1},     {126, 16, 832, -1},   {142, 16, 832, -1},
    {158, 2, 158, 1},     {160, 2, 849, 0},     {162, 2, 858, -1},    {164, 1, 861, 0},
    {165, 3, 853, -1},    {168, 1, 873, 0},     {169, 1, 9, 0},       {170, 6, 867, -1},
    {185, 1, 1448, 0},    {186, 1, 1446, 0},    {196, 1, 790, 0},     {197, 5, 872, -1},
    {202, 2, 875, -1},    {204, 3, 856, -1},    {207, 2, 9, 0},       {209, 1, 859, 0},
    {210, 2, 850, 0},     {212, 2, 212, 1},     {214, 16, 848, -1},   {230, 16, 848, -1},
    {246, 2, 246, 1},     {248, 2, 849, 0},     {250, 2, 858, -1},    {252, 1, 861, 0},
    {253, 3, 853, -1},    {256, 1, 873, 0},     {257, 1, 9, 0},       {258, 6, 867, -1},
    {294, 64, 294, 1},    {423, 2, 423, 1},     {425, 15, 498, 1},    {440, 1, 973, 0},
    {441, 1, 593, 0},     {442, 1, 1451, 0},    {443, 1, 1454, 0},    {444, 1, 9, 0},
    {445, 1, 974, 0},     {446, 32, 980, 1},    {478, 5, 975, 1},     {513, 64, 513, 1},
    {642, 2, 642, 1},     {644, 15, 279, 1},    {659, 1, 973, 0},     {660, 1, 374, 0},
    {661, 1, 1451, 0},    {662, 1, 1454, 0},    {663, 1, 663, 0},     {664, 1, 974, 0},
    {665, 32, 980, 1},    {697, 5, 975, 1},     {711, 1, 10, 0},      {712, 1, 712, 0},
    {722, 1, 790, 0},     {723, 5, 937, -1},    {728, 2, 926, -1},    {730, 3, 919, -1},
    {733, 2, 9, 0},       {735, 1, 923, 0},     {736, 2, 9, 0},       {738, 2, 738, 1},
    {740, 32, 911, -1},   {772, 2, 772, 1},     {774, 2, 9, 0},       {776, 2, 922, -1},
    {778, 1, 913, 0},     {779, 3, 916, -1},    {782, 1, 924, 0},     {783, 1, 9, 0},
    {784, 6, 932, -1},    {791, 1, 1451, 0},    {792, 1, 1454, 0},    {793, 7, 793, 1},
    {876, 3, 1443, 1},    {941, 3, 483, 1},     {944, 3, 264, 1},     {947, 1, 374, 0},
    {948, 1, 593, 0},     {949, 12, 267, 1},    {961, 12, 486, 1},    {1014, 32, 1123, 1},
    {1046, 1, 1122, 0},   {1088, 32, 1088, 1},  {1120, 1, 9, 0},      {1121, 1, 1013, 0},
    {1171, 32, 1171, 1},  {1204, 1, 1451, 0},   {1205, 4, 1205, 1},   {1209, 1, 1454, 0},
    {1210, 1, 1452, 0},   {1211, 1, 1288, 0},   {1212, 3, 1285, 1},   {1215, 32, 1253, 1},
    {1247, 2, 1451, 1},   {1249, 1, 1012, 0},   {1250, 1, 1155, 0},   {1251, 2, 939, 1},
    {1289, 1, 1203, 0},   {1290, 32, 1290, 1},  {1457, 8, 7, -1},     {1465, 8, 19, -1},
    {1473, 8, 95, -1},    {1481, 8, 107, -1},   {1489, 8, 183, -1},   {1497, 8, 195, -1},
    {1506, 1, 1155, 0},   {1507, 1, 1012, 0},   {1508, 2, 1508, 1},
};
static_assert(sizeof k_net / sizeof k_net[0] == 139);

// Every row's cells and nets lie inside the boundary register.
constexpr bool net_rows_in_range() {
  for (const net_row& r : k_net) {
    if (r.count < 1 || r.first < 0 || r.first + r.count > k_cells) return false;
    int last = r.net + r.step * (r.count - 1);
    if (r.net < 0 || r.net >= k_cells || last < 0 || last >= k_cells) return false;
  }
  return true;
}
static_assert(net_rows_in_range());

// ---- test registers --------------------------------------------------------------

// Chips with identification carry test registers that reach their
// memories. An address register holds the location and, in its flag bit,
// whether the data accesses that follow are writes; each data access moves
// the address on by one below the flag. The culling and polygon memories
// are the board's own (the bus model's); texture, depth, video and FIFO
// memories are kept here, unwritten words reading 0.
enum test_role : int32_t {
  k_role_address,       // a latch another register's accesses use
  k_role_data,          // a word of a memory at the address latch
  k_role_poly_command,  // bit 0 starts a polygon-memory access, bit 23 a sum
  k_role_latch_out,     // shifts out the latch the command left
  k_role_fifo_write,    // stores at the write pointer and moves it on
  k_role_fifo_read,     // loads from the read pointer and moves it on
};

// Where a data register's words live.
enum test_space : int32_t {
  k_space_none,
  k_space_cull,     // culling memory, the bus model's low area
  k_space_poly,     // polygon memory, the bus model's
  k_space_texture,  // kept here, by device
  k_space_depth,
  k_space_video,
  k_space_fifo,
};

// The chip index's chips with a 5-bit instruction register and this
// instruction select this register.
struct test_register {
  int32_t chip;
  int32_t instruction;
  int32_t length;
  test_role role;
  test_space space;
  int32_t address;   // the instruction of the address latch used
  uint32_t flag;     // the address latch's write flag
  uint32_t index;    // the address bits that name the word
};

constexpr int32_t k_poly_address = 0x0C;
constexpr int32_t k_poly_write_data = 0x10;
constexpr int32_t k_poly_read_data = 0x11;
constexpr int32_t k_poly_sum = 0x16;
constexpr int32_t k_fifo_write_pointer = 0x12;
constexpr int32_t k_fifo_read_pointer = 0x13;
constexpr uint32_t k_poly_start = 0x000001;
constexpr uint32_t k_poly_start_sum = 0x800000;
// Polygon mode words with this bit make an access a read (0x6000), without
// it a write (0x2000).
constexpr uint32_t k_poly_mode_read = 0x4000;
constexpr uint32_t k_poly_words = 0x100000;  // 4 MB of polygon memory
constexpr uint32_t k_fifo_mask = 0x3FFFF;

constexpr test_register k_test_registers[] = {
    // culling chip
    {0, 0x12, 20, k_role_address, k_space_none, 0, 0, 0},
    {0, 0x13, 32, k_role_data, k_space_cull, 0x12, 1u << 19, 0x7FFFF},
    // polygon chip: memory, FIFO and the video-ROM sum engine
    {1, k_poly_address, 28, k_role_address, k_space_none, 0, 0, 0},
    {1, 0x0F, 24, k_role_poly_command, k_space_poly, k_poly_address, 0, k_poly_words - 1},
    {1, k_poly_write_data, 32, k_role_address, k_space_none, 0, 0, 0},
    {1, k_poly_read_data, 32, k_role_latch_out, k_space_none, 0, 0, 0},
    {1, k_fifo_write_pointer, 18, k_role_address, k_space_none, 0, 0, 0},
    {1, k_fifo_read_pointer, 18, k_role_address, k_space_none, 0, 0, 0},
    {1, 0x14, 32, k_role_fifo_write, k_space_fifo, k_fifo_write_pointer, 0, k_fifo_mask},
    {1, 0x15, 32, k_role_fifo_read, k_space_fifo, k_fifo_read_pointer, 0, k_fifo_mask},
    {1, k_poly_sum, 32, k_role_latch_out, k_space_none, 0, 0, 0},
    // depth and video chips
    {2, 0x0A, 22, k_role_address, k_space_none, 0, 0, 0},
    {2, 0x0B, 32, k_role_data, k_space_depth, 0x0A, 0x100000, 0x2FFFFF},
    {2, 0x0C, 23, k_role_address, k_space_none, 0, 0, 0},
    {2, 0x0D, 48, k_role_data, k_space_video, 0x0C, 0x200000, 0x5FFFFF},
    // texture units
    {3, 0x0A, 24, k_role_address, k_space_none, 0, 0, 0},
    {3, 0x0B, 64, k_role_data, k_space_texture, 0x0A, 1u << 23, 0x7FFFFF},
};

constexpr int k_latches = 32;  // instructions are 5 bits

// ---- state ----------------------------------------------------------------------

struct jtag_device {
  int32_t chip;         // chip index, or k_no_chip
  uint32_t idcode;
  int32_t instruction;
  uint64_t shift;       // the selected data or instruction register
  int32_t shift_len;    // its length in bits, 1-64
  uint32_t mode_word;   // as last updated
  int32_t first_cell;
  int32_t cell_count;
  int32_t bsr_selected;  // the boundary register shifts instead of `shift`
};

jtag_device g_dev[k_max_devices];
int g_devices = k_head_devices;  // devices of the chain as set up
int g_configuration = 1;         // the board form for the next set-up

// A device's test-register latches (by instruction) and the memories it
// keeps itself, keyed by space and word. Not part of the save state.
struct test_store {
  uint64_t latch[k_latches];
  std::unordered_map<uint64_t, uint64_t> words;
};
test_store g_test[k_max_devices];
uint8_t g_bsr_sh[k_cells];
uint8_t g_bsr_upd[k_cells];
int16_t g_net[k_cells];
int32_t g_tap;
int32_t g_clock;
int32_t g_tdo;
int g_board_step;  // the step the chain's resets set it up for

// ---- devices --------------------------------------------------------------------

bool has_id(const jtag_device& d) { return d.chip != k_no_chip; }

int index_of(const jtag_device& d) { return int(&d - g_dev); }

const chain_slot& slot_of(int i) { return i < k_head_devices ? k_chain[i] : k_tail[i - k_head_devices]; }

const test_register* test_register_of(const jtag_device& d) {
  if (!has_id(d)) return nullptr;
  for (const test_register& r : k_test_registers) {
    if (r.chip == d.chip && r.instruction == d.instruction) return &r;
  }
  return nullptr;
}

uint64_t low_bits(uint64_t value, int32_t length);

// A big-endian word of one of the bus model's memories; absent while the
// board is down.
uint8_t* bus_word(test_space space, uint32_t index) {
  uint64_t size = 0;
  uint8_t* base = space == k_space_cull ? bus_cull_lo(&size) : bus_poly(&size);
  if (!base || uint64_t(index) * 4 + 4 > size) return nullptr;
  return base + size_t(index) * 4;
}

uint64_t memory_read(int device, test_space space, uint32_t index) {
  if (space == k_space_cull || space == k_space_poly) {
    const uint8_t* p = bus_word(space, index);
    if (!p) return 0;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  const auto& words = g_test[device].words;
  auto it = words.find(uint64_t(space) << 32 | index);
  return it == words.end() ? 0 : it->second;
}

void memory_write(int device, test_space space, uint32_t index, uint64_t value) {
  if (space == k_space_cull || space == k_space_poly) {
    uint8_t* p = bus_word(space, index);
    if (!p) return;
    for (int i = 0; i < 4; i++) p[i] = uint8_t(value >> (24 - 8 * i));
    return;
  }
  g_test[device].words[uint64_t(space) << 32 | index] = value;
}

// What Capture-DR loads into a test register.
uint64_t test_capture(const jtag_device& d, const test_register& r) {
  int i = index_of(d);
  const uint64_t* latch = g_test[i].latch;
  switch (r.role) {
    case k_role_data:
    case k_role_fifo_read:
      return memory_read(i, r.space, uint32_t(latch[r.address]) & r.index);
    case k_role_address:
    case k_role_latch_out: return latch[r.instruction];
    case k_role_poly_command:
    case k_role_fifo_write: return 0;
  }
  return 0;
}

// What Update-DR does with the value shifted into a test register.
void test_update(const jtag_device& d, const test_register& r, uint64_t value) {
  int i = index_of(d);
  uint64_t* latch = g_test[i].latch;
  switch (r.role) {
    case k_role_address:
    case k_role_latch_out: latch[r.instruction] = value; break;
    case k_role_data: {
      uint32_t a = uint32_t(latch[r.address]);
      if (a & r.flag) memory_write(i, r.space, a & r.index, value);
      uint32_t below = r.flag - 1;
      latch[r.address] = (a & ~below) | ((a + 1) & below);
      break;
    }
    case k_role_fifo_write:
      memory_write(i, r.space, uint32_t(latch[r.address]) & r.index, value);
      latch[r.address] = (latch[r.address] + 1) & r.index;
      break;
    case k_role_fifo_read: latch[r.address] = (latch[r.address] + 1) & r.index; break;
    case k_role_poly_command: {
      uint32_t a = uint32_t(latch[r.address]) & r.index;
      if (value & k_poly_start) {
        if (d.mode_word & k_poly_mode_read) {
          latch[k_poly_read_data] = memory_read(i, r.space, a);
        } else {
          memory_write(i, r.space, a, low_bits(latch[k_poly_write_data], 32));
        }
      }
      // The sum engine's rule is not known: a sum always comes out 0.
      if (value & k_poly_start_sum) latch[k_poly_sum] = 0;
      break;
    }
  }
}

void load_shift(jtag_device& d, uint64_t value, int32_t length) {
  d.shift = value;
  d.shift_len = length;
}

void device_reset(jtag_device& d) {
  d.bsr_selected = 0;
  if (has_id(d)) {
    d.instruction = k_ir_idcode;
    load_shift(d, d.idcode, 32);
  } else {
    d.instruction = k_ir_plain_bypass;
    load_shift(d, 0, 1);
  }
}

// The devices of the chain as set up.
struct chain_range {
  jtag_device* begin() const { return g_dev; }
  jtag_device* end() const { return g_dev + g_devices; }
};
constexpr chain_range k_devices_in_chain;

void reset_all() {
  for (jtag_device& d : k_devices_in_chain) device_reset(d);
}

bool selects_boundary(const jtag_device& d) {
  if (d.cell_count == 0) return false;
  if (has_id(d)) return d.instruction == k_ir_extest || d.instruction == k_ir_sample;
  return d.instruction == k_ir_extest || d.instruction == k_ir_plain_sample;
}

// The device whose slice holds the cell; taken from the fixed chain, so a
// loaded state cannot move it.
int owner_of(int cell) {
  for (int i = 0; i < k_head_devices; i++) {
    if (cell >= k_chain[i].first_cell && cell < k_chain[i].first_cell + k_chain[i].cell_count) {
      return i;
    }
  }
  return 0;  // not reached: the slices tile the register
}

// A wired cell sees what its driver puts out, which is the driver's update
// latch only while the driver's device is in external test.
void capture_cells(const jtag_device& d) {
  for (int c = d.first_cell; c < d.first_cell + d.cell_count; c++) {
    int net = g_net[c];
    if (net < 0) {
      g_bsr_sh[c] = g_bsr_upd[c];
    } else {
      g_bsr_sh[c] = g_dev[owner_of(net)].instruction == k_ir_extest ? g_bsr_upd[net] : 0;
    }
  }
}

void capture_dr(jtag_device& d) {
  d.bsr_selected = 0;
  if (has_id(d) && d.instruction == k_ir_idcode) {
    load_shift(d, d.idcode, 32);
  } else if (has_id(d) && d.instruction == k_ir_modeword) {
    load_shift(d, d.mode_word, 32);
  } else if (const test_register* r = test_register_of(d)) {
    load_shift(d, low_bits(test_capture(d, *r), r->length), r->length);
  } else if (selects_boundary(d)) {
    d.bsr_selected = 1;
    capture_cells(d);
  } else {
    load_shift(d, 0, 1);
  }
}

void capture_ir(jtag_device& d) {
  d.bsr_selected = 0;
  if (has_id(d)) {
    load_shift(d, k_ir_capture_id, 5);
  } else {
    load_shift(d, k_ir_capture_plain, 4);
  }
}

int outgoing_bit(const jtag_device& d) {
  if (d.bsr_selected) return g_bsr_sh[d.first_cell] & 1;
  return int(d.shift & 1);
}

// Shifts one bit into the device and returns the bit it passes on.
int shift_device(jtag_device& d, int in) {
  int out = outgoing_bit(d);
  if (d.bsr_selected) {
    uint8_t* cells = g_bsr_sh + d.first_cell;
    std::memmove(cells, cells + 1, size_t(d.cell_count - 1));
    cells[d.cell_count - 1] = uint8_t(in);
  } else {
    d.shift = d.shift >> 1 | uint64_t(in) << (d.shift_len - 1);
  }
  return out;
}

void shift_chain(int tdi) {
  int bit = tdi;
  for (jtag_device& d : k_devices_in_chain) bit = shift_device(d, bit);
}

uint64_t low_bits(uint64_t value, int32_t length) {
  return length >= 64 ? value : value & ((uint64_t(1) << length) - 1);
}

void update_dr() {
  for (jtag_device& d : k_devices_in_chain) {
    if (d.bsr_selected) {
      std::memcpy(g_bsr_upd + d.first_cell, g_bsr_sh + d.first_cell, size_t(d.cell_count));
    }
    if (has_id(d) && d.instruction == k_ir_modeword) {
      d.mode_word = uint32_t(d.shift);
      kt_jtag_modeword[d.chip] = d.mode_word;
    } else if (const test_register* r = test_register_of(d)) {
      test_update(d, *r, low_bits(d.shift, d.shift_len));
    }
  }
}

void update_ir() {
  for (jtag_device& d : k_devices_in_chain) d.instruction = int32_t(low_bits(d.shift, d.shift_len));
}

// ---- clock edges ------------------------------------------------------------------

void rising_edge(int tdi, int tms) {
  switch (g_tap) {
    case k_tap_reset: reset_all(); break;
    case k_tap_capture_dr:
      for (jtag_device& d : k_devices_in_chain) capture_dr(d);
      break;
    case k_tap_shift_dr:
    case k_tap_shift_ir: shift_chain(tdi); break;
    case k_tap_capture_ir:
      for (jtag_device& d : k_devices_in_chain) capture_ir(d);
      break;
    default: break;
  }
  g_tap = k_next[2 * g_tap + tms];
}

void falling_edge() {
  switch (g_tap) {
    case k_tap_shift_dr:
    case k_tap_shift_ir: g_tdo = outgoing_bit(g_dev[g_devices - 1]); break;
    case k_tap_update_dr: update_dr(); break;
    case k_tap_update_ir: update_ir(); break;
    default: break;
  }
}

// ---- save-state layout --------------------------------------------------------------

// A device record in the state file: little-endian fields at fixed offsets,
// with the two padding words written as zeros.
constexpr size_t k_rec_chip = 0;
constexpr size_t k_rec_idcode = 4;
constexpr size_t k_rec_instruction = 8;
constexpr size_t k_rec_pad0 = 12;
constexpr size_t k_rec_shift = 16;
constexpr size_t k_rec_shift_len = 24;
constexpr size_t k_rec_mode_word = 28;
constexpr size_t k_rec_first_cell = 32;
constexpr size_t k_rec_cell_count = 36;
constexpr size_t k_rec_bsr_selected = 40;
constexpr size_t k_rec_pad1 = 44;
constexpr size_t k_rec_size = 48;
static_assert(k_rec_pad0 == k_rec_instruction + 4 && k_rec_shift == k_rec_pad0 + 4);
static_assert(k_rec_shift_len == k_rec_shift + 8 && k_rec_mode_word == k_rec_shift_len + 4);
static_assert(k_rec_first_cell == k_rec_mode_word + 4 && k_rec_cell_count == k_rec_first_cell + 4);
static_assert(k_rec_bsr_selected == k_rec_cell_count + 4 && k_rec_pad1 == k_rec_bsr_selected + 4);
static_assert(k_rec_size == k_rec_pad1 + 4);
// The ten-chip form's records take 480 bytes, the seventeen-chip form's 816.
constexpr size_t k_devices_block = k_max_devices * k_rec_size;
static_assert(k_head_devices * k_rec_size == 480);
constexpr size_t k_word_block = 4;
constexpr size_t k_modeword_block = k_chips * 4;
static_assert(k_modeword_block == 20 && sizeof kt_jtag_modeword == k_modeword_block);

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

void encode_device(const jtag_device& d, uint8_t* rec) {
  std::memset(rec, 0, k_rec_size);
  put32(rec + k_rec_chip, uint32_t(d.chip));
  put32(rec + k_rec_idcode, d.idcode);
  put32(rec + k_rec_instruction, uint32_t(d.instruction));
  put64(rec + k_rec_shift, d.shift);
  put32(rec + k_rec_shift_len, uint32_t(d.shift_len));
  put32(rec + k_rec_mode_word, d.mode_word);
  put32(rec + k_rec_first_cell, uint32_t(d.first_cell));
  put32(rec + k_rec_cell_count, uint32_t(d.cell_count));
  put32(rec + k_rec_bsr_selected, uint32_t(d.bsr_selected));
}

jtag_device decode_device(const uint8_t* rec) {
  jtag_device d;
  d.chip = int32_t(get32(rec + k_rec_chip));
  d.idcode = get32(rec + k_rec_idcode);
  d.instruction = int32_t(get32(rec + k_rec_instruction));
  d.shift = get64(rec + k_rec_shift);
  d.shift_len = int32_t(get32(rec + k_rec_shift_len));
  d.mode_word = get32(rec + k_rec_mode_word);
  d.first_cell = int32_t(get32(rec + k_rec_first_cell));
  d.cell_count = int32_t(get32(rec + k_rec_cell_count));
  d.bsr_selected = int32_t(get32(rec + k_rec_bsr_selected));
  return d;
}

// The staged blocks of one save or load.
struct jtag_blocks {
  uint8_t devices[k_devices_block];
  uint8_t tap[k_word_block];
  uint8_t clock[k_word_block];
  uint8_t tdo[k_word_block];
  uint8_t modewords[k_modeword_block];
  uint8_t shift_cells[k_cells];
  uint8_t update_latches[k_cells];
};

void encode(jtag_blocks* b) {
  for (int i = 0; i < g_devices; i++) encode_device(g_dev[i], b->devices + i * k_rec_size);
  put32(b->tap, uint32_t(g_tap));
  put32(b->clock, uint32_t(g_clock));
  put32(b->tdo, uint32_t(g_tdo));
  for (int i = 0; i < k_chips; i++) put32(b->modewords + 4 * i, kt_jtag_modeword[i]);
  std::memcpy(b->shift_cells, g_bsr_sh, k_cells);
  std::memcpy(b->update_latches, g_bsr_upd, k_cells);
}

// Scratch for jtag_state: loads are judged whole before any of it is taken.
jtag_blocks g_staged;

void stream_blocks(kt_state_stream* s, jtag_blocks* b) {
  kt_state_io(s, b->devices, size_t(g_devices) * k_rec_size);
  kt_state_io(s, b->tap, sizeof b->tap);
  kt_state_io(s, b->clock, sizeof b->clock);
  kt_state_io(s, b->tdo, sizeof b->tdo);
  kt_state_io(s, b->modewords, sizeof b->modewords);
  kt_state_io(s, b->shift_cells, sizeof b->shift_cells);
  kt_state_io(s, b->update_latches, sizeof b->update_latches);
}

bool is_bit(uint32_t v) { return v <= 1; }

// Why the staged blocks cannot be taken, or null when they can. The chain's
// shape must be the board's, and every value must be one the port can hold:
// cell ranges and shift lengths are used as indexes and shift counts.
const char* refusal(const jtag_blocks* b) {
  for (int i = 0; i < g_devices; i++) {
    jtag_device d = decode_device(b->devices + i * k_rec_size);
    const chain_slot& slot = slot_of(i);
    if (d.chip != slot.chip || d.first_cell != slot.first_cell || d.cell_count != slot.cell_count) {
      return "a device record does not match the chain";
    }
    if (d.shift_len < 1 || d.shift_len > 64) return "a shift length is out of range";
    if (!is_bit(uint32_t(d.bsr_selected))) return "a boundary-select flag is not 0 or 1";
  }
  if (get32(b->tap) >= uint32_t(k_tap_states)) return "the TAP state is out of range";
  if (!is_bit(get32(b->clock)) || !is_bit(get32(b->tdo))) return "a pin level is not 0 or 1";
  for (int c = 0; c < k_cells; c++) {
    if (!is_bit(b->shift_cells[c]) || !is_bit(b->update_latches[c])) {
      return "a boundary cell is not 0 or 1";
    }
  }
  return nullptr;
}

void apply(const jtag_blocks* b) {
  for (int i = 0; i < g_devices; i++) g_dev[i] = decode_device(b->devices + i * k_rec_size);
  g_tap = int32_t(get32(b->tap));
  g_clock = int32_t(get32(b->clock));
  g_tdo = int32_t(get32(b->tdo));
  for (int i = 0; i < k_chips; i++) kt_jtag_modeword[i] = get32(b->modewords + 4 * i);
  std::memcpy(g_bsr_sh, b->shift_cells, k_cells);
  std::memcpy(g_bsr_upd, b->update_latches, k_cells);
}

int step_class(int board_step) {
  if (board_step <= 20) return 0;
  if (board_step <= 31) return 1;
  if (board_step == 32) return 2;
  return 3;
}

void wire_nets(int board_step) {
  for (int16_t& net : g_net) net = -1;
  if (board_step > k_last_wired_step) return;
  for (const net_row& r : k_net) {
    for (int k = 0; k < r.count; k++) g_net[r.first + k] = int16_t(r.net + r.step * k);
  }
}

}  // namespace

// ---- interface ------------------------------------------------------------------------

void kt_jtag_init(int board_step) {
  g_board_step = board_step;
  g_devices = g_configuration == 2 ? k_max_devices : k_head_devices;
  const uint32_t* codes = k_idcodes[step_class(board_step)];
  for (int i = 0; i < g_devices; i++) {
    const chain_slot& slot = slot_of(i);
    jtag_device& d = g_dev[i];
    std::memset(g_test[i].latch, 0, sizeof g_test[i].latch);
    g_test[i].words.clear();
    d = {};
    d.chip = slot.chip;
    d.idcode = slot.chip == k_no_chip ? 0 : codes[slot.chip];
    d.first_cell = slot.first_cell;
    d.cell_count = slot.cell_count;
    device_reset(d);
  }
  wire_nets(board_step);
  std::memset(kt_jtag_modeword, 0, sizeof kt_jtag_modeword);
  std::memset(g_bsr_sh, 0, sizeof g_bsr_sh);
  std::memset(g_bsr_upd, 0, sizeof g_bsr_upd);
  g_tap = k_tap_reset;
  g_clock = 0;
  g_tdo = 0;
}

void kt_jtag_write(uint8_t byte) {
  if (!(byte & k_pin_reset_n)) {
    reset_all();
    g_tap = k_tap_reset;
    return;
  }
  int32_t clock = byte & k_pin_clock ? 1 : 0;
  if (clock == g_clock) return;
  g_clock = clock;
  if (clock) {
    rising_edge(byte & k_pin_tdi ? 1 : 0, byte & k_pin_tms ? 1 : 0);
  } else {
    falling_edge();
  }
}

int kt_jtag_tdo() { return g_tdo; }

void jtag_state(kt_state_stream* s) {
  if (kt_state_saving(s) == kt_state_save) {
    encode(&g_staged);
    stream_blocks(s, &g_staged);
    return;
  }
  // A check pass reads the blocks into the scratch as a load does and
  // judges them the same way, so that it refuses whatever a load would.
  std::memset(&g_staged, 0, sizeof g_staged);
  kt_state_stream staged = *s;
  staged.mode = kt_state_load;
  stream_blocks(&staged, &g_staged);
  if (!kt_state_ok(&staged)) {
    kt_state_fail(s);
    return;
  }
  if (const char* why = refusal(&g_staged)) {
    kt_log_write("[kaltorrecomp] JTAG state refused: %s\n", why);
    kt_state_fail(s);
    return;
  }
  if (kt_state_saving(s) == kt_state_load) apply(&g_staged);
}

void jtag_state_absent() { g_tap = k_tap_idle; }

void kt_jtag_set_board_step(int board_step) { g_board_step = board_step; }

void kt_jtag_set_configuration(int configuration) { g_configuration = configuration == 2 ? 2 : 1; }

int kt_jtag_configuration() { return g_devices == k_max_devices ? 2 : 1; }

namespace {
void jtag_device_state(kt_state_stream* s, kt_state_part part) {
  if (part == kt_part_jtag) jtag_state(s);
}

void jtag_reset() { kt_jtag_init(g_board_step); }
}  // namespace

constinit const kt_device k_dev_jtag = {
    .name = "JTAG chain",
    .state = jtag_device_state,
    .reset = jtag_reset,
};
