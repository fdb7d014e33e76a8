/*
 * Answers the guest's reads and writes of the comm window from a byte array and a set of register
 * fields that a test fills in. Constructing a fake_comm_board points g_board at it and installs
 * plain functions that forward to that object. Bus accesses are split by word offset: register
 * words are byte-reversed to and from the public fields, and the rest goes to bytes_ in big-endian
 * order. vsync plays one field by changing the same bytes the guest reads next. The test's
 * callbacks run inside these calls, so they can change the window while an access is being served.
 */
#include "tests/support/link/fake_comm_board.h"

#include <gtest/gtest.h>

#include <cstring>

#include "link/board/comm_board.h"

namespace kt_test {

namespace {

fake_comm_board* g_board;

uint32_t stand_in_read(uint32_t address, int size) {
  return g_board != nullptr ? g_board->bus_read(address, size) : 0;
}
void stand_in_write(uint32_t address, uint32_t value, int size) {
  if (g_board != nullptr) g_board->bus_write(address, value, size);
}
void stand_in_vsync() {
  if (g_board != nullptr) g_board->vsync();
}

constexpr comm_board_stand_in k_stand_in = {stand_in_read, stand_in_write, stand_in_vsync};

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

uint32_t words_sum(const uint8_t* bytes, uint32_t words) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < words; i++) {
    const uint8_t* p = bytes + 4 * i;
    sum += uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  return sum;
}

fake_comm_board::fake_comm_board() : bytes_(k_window, 0) {
  g_board = this;
  comm_board_set_stand_in(&k_stand_in);
}

fake_comm_board::~fake_comm_board() {
  if (g_board == this) {
    g_board = nullptr;
    comm_board_set_stand_in(nullptr);
  }
}

uint8_t fake_comm_board::read8(uint32_t offset) const {
  EXPECT_LT(offset, k_window);
  return offset < k_window ? bytes_[offset] : 0;
}

uint16_t fake_comm_board::read16(uint32_t offset) const {
  return uint16_t(read8(offset) << 8 | read8(offset + 1));
}

uint32_t fake_comm_board::read32(uint32_t offset) const {
  return uint32_t(read16(offset)) << 16 | read16(offset + 2);
}

void fake_comm_board::write8(uint32_t offset, uint8_t value) {
  EXPECT_LT(offset, k_window);
  if (offset < k_window) bytes_[offset] = value;
}

void fake_comm_board::write16(uint32_t offset, uint16_t value) {
  write8(offset, uint8_t(value >> 8));
  write8(offset + 1, uint8_t(value));
}

void fake_comm_board::write32(uint32_t offset, uint32_t value) {
  write16(offset, uint16_t(value >> 16));
  write16(offset + 2, uint16_t(value));
}

void fake_comm_board::write_bytes(uint32_t offset, const void* bytes, uint32_t n) {
  // The sum is taken in 64 bits so that a large offset cannot wrap past the check. ASSERT_LE
  // returns from this function when it fails, so the memcpy is not reached.
  ASSERT_LE(offset + uint64_t(n), k_window);
  std::memcpy(bytes_.data() + offset, bytes, n);
}

uint32_t fake_comm_board::board_word(uint32_t offset) const { return swap32(read32(offset & ~3u)); }

uint16_t fake_comm_board::program_halfword(uint32_t k) const {
  return uint16_t(board_word(k_program + 4 * k));
}

void fake_comm_board::put_record(uint32_t slot, const uint8_t record[60], uint32_t wrong_by) {
  write_bytes(block(slot) + 4, record, 60);
  write32(block(slot) + 0x40, words_sum(record, 15) + wrong_by);
}

uint32_t fake_comm_board::bus_read(uint32_t address, int size) {
  uint32_t offset = address - k_base;
  uint32_t word = offset & ~3u;
  uint32_t value;
  switch (word) {
    case k_control:
      value = swap32(control);
      break;
    case k_command:
      value = swap32(status_read ? status_read() : status);
      break;
    case k_status2:
      value = swap32(status2_read ? status2_read() : status2);
      break;
    case k_cpu_run:
      value = swap32(cpu_run);
      break;
    default:
      if (word == k_field_counter) {
        field_counter_reads++;
        if (on_field_counter_read) on_field_counter_read();
      }
      value = read32(word);
      if (bad_word >= 0 && word == 4 * uint32_t(bad_word)) value ^= 1;
      break;
  }
  // The access must lie within one word. A one-byte read at offset 1 shifts by 8 * (4 - 1 - 1) =
  // 16, and a two-byte read at offset 2 by 0.
  uint32_t shift = 8 * (4 - size - (offset & 3));
  // Size 4 has its own mask because shifting a 32-bit 1 by 32 is undefined.
  uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  return (value >> shift) & mask;
}

void fake_comm_board::bus_write(uint32_t address, uint32_t value, int size) {
  uint32_t offset = address - k_base;
  uint32_t word = offset & ~3u;
  if (word == k_control || word == k_command || word == k_status2 || word == k_cpu_run) {
    EXPECT_EQ(size, 4) << "a register written by parts, at " << std::hex << address;
    uint32_t board = swap32(value);
    if (word == k_control) {
      control = board;
    } else if (word == k_command) {
      uint16_t command = uint16_t(board);
      commands.push_back(command);
      // The bit goes in before on_command runs, so the callback can clear it again.
      if (takes_commands) control |= 1;
      if (on_command) on_command(command);
    } else if (word == k_cpu_run) {
      cpu_run = board;
      cpu_run_writes.push_back(board);
    }
    return;
  }
  // The highest byte goes first: a halfword 0x1234 stores 0x12, then 0x34.
  for (int i = 0; i < size; i++) write8(offset + i, uint8_t(value >> (8 * (size - 1 - i))));
}

void fake_comm_board::vsync() {
  fields++;
  if (heartbeat) write16(k_heartbeat, uint16_t(read16(k_heartbeat) + 1));
  if (echo_slot >= 0) {
    std::vector<uint8_t> sent(bytes_.begin() + k_send_block, bytes_.begin() + k_send_block + k_block_size);
    write_bytes(block(uint32_t(echo_slot)), sent.data(), k_block_size);
  }
  // The counter moves after the echoed block is in place, so a guest that sees the new count finds
  // the new data.
  if (deliver) bump_field_counter();
  if (on_field) on_field();
}

}  // namespace kt_test
