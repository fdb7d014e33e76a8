// Least forms until the module is built.
#include "game/world/transfer.h"

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void dma_copy_wait(uint32_t board_address, uint32_t source, uint32_t count) {}
void r3d_send_words_raw(uint32_t board_address, uint32_t source, uint32_t count) { bus_dma_copy(board_address, source, 4 * count); }
void r3d_send_words(uint32_t board_address, uint32_t source, uint32_t count) {}
void r3d_write_region(uint32_t unit, uint32_t region, uint32_t offset, uint32_t source,
                      uint32_t count) {}
uint32_t r3d_read_words(uint32_t source, uint32_t destination, uint32_t count) { return 0; }
void r3d_read_regs(uint32_t unit, uint32_t first, uint32_t destination, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) kt_w32(destination + 4 * i, __builtin_bswap32(bus_read32(k_r3d_status_base + 4 * (first + i))));
}
void r3d_command3(uint32_t unit, uint32_t w1, uint32_t w2, uint32_t w3) {}
void r3d_flush_port(uint32_t unit) { bus_write32(k_r3d_trigger_base, 0); }
void pci_config_write(uint32_t device, uint32_t reg, uint32_t value) {}
void pci_config_write_pair(uint32_t device, uint32_t reg1, uint32_t value1, uint32_t reg2,
                           uint32_t value2) {}
uint32_t pci_config_read(uint32_t device, uint32_t reg) { return 0; }
void swap_words(uint32_t address, uint32_t count) {}
uint32_t r3d_swap32(uint32_t word) { return 0; }
uint32_t read_le32(uint32_t address) { return 0; }
void write_le32(uint32_t address, uint32_t value) {}
void r3d_send_raw_call(uint32_t board_address, uint32_t count) { kt_dcall(k_fn_r3d_send_raw, [=] { r3d_send_words_raw(board_address, 0xA0000, count); }); }
void r3d_send_call(uint32_t count) {}
void r3d_flush_call() { kt_dcall(k_fn_r3d_flush, [] { r3d_flush_port(k_r3d_unit); }); }

void swap32_abi() {}
void r3d_pci_config_write_abi() {}
void r3d_send_raw_abi() {}
void r3d_send_abi() {}
void r3d_read_words_abi() {}
void pci_config_write_pair_abi() {}
void r3d_command3_abi() {}
void r3d_flush_abi() {}
void r3d_write_abi() {}
void r3d_read_regs_abi() {}
void read_le32_abi() {}
void write_le32_abi() {}

WORLD_TRANSFER_ROUTINES(KT_ROUTINE_FORMS)
