// SCSI DMA controller's register file. The controller does not yet run
// SCRIPTS programs: writes are stored and reads answer what was stored.
#include "runtime/scsi.h"

#include <cstring>

#include "runtime/savestate.h"

namespace {
constexpr uint32_t k_regs = 64;
uint8_t g_reg[k_regs];
}  // namespace

void scsi_init() { std::memset(g_reg, 0, sizeof g_reg); }

uint32_t scsi_read(uint32_t address, int size) {
  uint32_t at = address & (k_regs - 1);
  uint32_t value = 0;
  for (int i = 0; i < size; i++) {
    value <<= 8;
    if (at + i < k_regs) value |= g_reg[at + i];
  }
  return value;
}

void scsi_write(uint32_t address, uint32_t value, int size) {
  uint32_t at = address & (k_regs - 1);
  for (int i = 0; i < size; i++) {
    if (at + i < k_regs) g_reg[at + i] = uint8_t(value >> (8 * (size - 1 - i)));
  }
}

void scsi_state(kt_state_stream* s) { kt_state_io(s, g_reg, sizeof g_reg); }
