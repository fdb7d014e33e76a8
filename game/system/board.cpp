// Board start-up and interrupt services, as guest routines at their guest
// addresses. The start-up steps run once per program start; the services
// run inside the external interrupt vector, one at a time.
#include "game/system/board.h"

#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "game/system/system_services.h"
#include "game/system/textures.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/routine.h"

namespace {

// The start-up RAM clear charges the guest loop's instructions at once,
// three a word.
constexpr uint32_t k_ram_clear_charge = (k_ram_clear_end - k_program_bytes) / 4 * 3;
static_assert(k_ram_clear_charge == 0xFC000);

// The translation the program runs under, IBAT0U first, then DBAT0U.
constexpr uint32_t k_ibats[8] = {0x0000000F, 0x00000011, 0xFF0001FF, 0xFF000011, 0, 0, 0, 0};
constexpr uint32_t k_dbats[8] = {0x0000000F, 0x00000019, 0x0010001F, 0x0010001A,
                                 0xFF8000FF, 0xFF800019, 0xF00003FF, 0xF000003A};
constexpr uint32_t k_bat_cache_inhibit = 0x20;
constexpr uint32_t k_bat_write_through = 0x40;

// The page-attribute tables the segment table points at lie above 8 MB.
constexpr uint32_t k_segment_tables_above = 0x800000;

// ---- interrupt service helpers ---------------------------------------------------------

constexpr uint32_t k_bit_01 = 0x01;
constexpr uint32_t k_bit_vblank = 0x02;
constexpr uint32_t k_bit_04 = 0x04;
constexpr uint32_t k_bit_08 = 0x08;
constexpr uint32_t k_bit_10 = 0x10;
constexpr uint32_t k_bit_20 = 0x20;
constexpr uint32_t k_bit_40 = 0x40;
constexpr uint32_t k_bit_80 = 0x80;

constexpr uint32_t k_status_regs = 9;
constexpr uint32_t k_hook_frame = 16;

// A pass of a guest wait loop is an idle point: it only counts while less
// than a microsecond is pending, else it folds and ticks.
void idle_point() { kt_idle(0); }

uint32_t pending_byte() { return bus_read8(k_sysctl_irq_status); }

// The end of a service whose interrupt the tile generator does not latch:
// wait until the source lets the bit go.
void wait_clear(uint32_t bit) {
  do {
    kt_cyc += 4;
  } while (pending_byte() & bit);
}

// The end of a service for a tile-generator interrupt: acknowledge it until
// the bit reads clear.
void ack_clear(uint32_t bit) {
  do {
    kt_cyc += 5;
    bus_write32(k_tilegen_ack, bit << 24);
  } while (pending_byte() & bit);
}

void stamped_service(uint32_t (*stamp)(), uint32_t hook_word, uint32_t counter, uint32_t bit) {
  kt_cyc += 4;
  idle_point();
  uint32_t t = stamp();
  kt_cyc += 4;
  hook_call_asm(kt_r32(hook_word), t);
  kt_cyc += 9;
  kt_w8(counter, kt_r8(counter) + 1);
  ack_clear(bit);
}

// The PCI bridge takes the standard configuration address byte-reversed.
void pci_address(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  bus_write32(k_pci_address_port, 0x80u | bus << 8 | (device << 3 | function) << 16 | (reg & 0xFCu) << 24);
}

uint32_t bswap16(uint32_t v) { return (v & 0xFF) << 8 | (v >> 8 & 0xFF); }

}  // namespace

// ---- start-up steps ---------------------------------------------------------------

void mmu_init() {
  kt_ctx.msr &= ~k_msr_relocate;
  bat_init();
  segments_init();
  kt_ctx.msr |= k_msr_relocate;
}

// On early 603e revisions (PVR 6, revision up to 0x102) the program makes
// every cacheable data block write-through.
void bat_init() {
  uint32_t pvr = kt_ctx.spr[k_spr_pvr];
  bool early_603e = pvr >> 16 == 6 && (pvr & 0xFFFF) <= 0x102;
  for (int i = 0; i < 8; i++) {
    kt_ctx.spr[k_spr_ibat0u + i] = k_ibats[i];
    uint32_t dbat = k_dbats[i];
    bool lower = i & 1;
    if (early_603e && lower && !(dbat & k_bat_cache_inhibit)) dbat |= k_bat_write_through;
    kt_ctx.spr[k_spr_dbat0u + i] = dbat;
  }
}

// The segment registers point the software TLB reload at the page-attribute
// table that the ROM table gives for each segment.
void segments_init() {
  for (uint32_t i = 0; i < 16; i++) {
    uint32_t flags = kt_r32(k_segment_table + 8 * i);
    uint32_t table = kt_r32(k_segment_table + 8 * i + 4);
    kt_ctx.sr[i] = (flags & 0xFF000000u) | ((table - k_segment_tables_above) >> 8);
  }
  kt_ctx.spr[k_spr_sdr1] = k_segment_table;
}

// Device 11's command register and its register 0x50.
void pci_init() {
  boot_pci_write(0, 11, 0, 0x04, 0x0003, 2);
  boot_pci_write(0, 11, 0, 0x50, 0x00000001, 4);
}

void sysctl_init() {
  kt_w8(k_sysctl_output, 0xFF);
  kt_w8(k_sysctl_jtag_port, 0xFF);
  kt_w8(k_sysctl_base + 0x04, 0);
  kt_w8(k_sysctl_base + 0x00, 0);
  kt_w8(k_sysctl_bank, 0xFF);
  kt_w8(k_sysctl_output_3c, 0xAF);
}

void fpscr_clear() {
  kt_w32(kt_ctx.r[1], 0);
  kt_ctx.fpscr = 0;
}

void reset_keep_load() {
  kt_ctx.r[16] = kt_r32(k_keep_r16);
  kt_ctx.r[17] = kt_r32(k_keep_r17);
}

void reset_keep_store() {
  kt_w32(k_keep_r16, kt_ctx.r[16]);
  kt_w32(k_keep_r17, kt_ctx.r[17]);
}

uint32_t icache_enable() {
  uint32_t& hid0 = kt_ctx.spr[k_spr_hid0];
  hid0 = (hid0 | k_hid0_ice) & ~k_hid0_icfi;
  return hid0;
}

uint32_t dcache_enable() {
  uint32_t& hid0 = kt_ctx.spr[k_spr_hid0];
  hid0 = (hid0 & ~k_hid0_dcfi) | k_hid0_dce;
  return hid0;
}

// The kept words at 0x100630 lie inside the range; the reset loads them
// before and stores them after.
void ram_clear() {
  for (uint32_t a = k_program_bytes; a < k_ram_clear_end; a += 4) kt_w32(a, 0);
  kt_cyc += k_ram_clear_charge;
}

// A byte-reversed half-word load of the identity register.
uint32_t tilegen_read_id() {
  uint32_t id = bswap16(bus_read32(k_tilegen_identity) >> 16);
  kt_w16(k_layer_ctrl_shadow, 0);
  kt_w16(k_tilegen_id, id);
  return id;
}

uint32_t boot_pci_read(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t size) {
  pci_address(bus, device, function, reg);
  if (size == 1) return bus_read8(k_pci_data_port);
  if (size == 2) return bswap16(bus_read16(k_pci_data_port));
  return __builtin_bswap32(bus_read32(k_pci_data_port));
}

void boot_pci_write(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t value,
                    uint32_t size) {
  pci_address(bus, device, function, reg);
  if (size == 1) {
    bus_write8(k_pci_data_port, value);
  } else if (size == 2) {
    bus_write16(k_pci_data_port, bswap16(value));
  } else {
    bus_write32(k_pci_data_port, __builtin_bswap32(value));
  }
}

// ---- interrupt switches -------------------------------------------------------------

// An interrupt raised before the switch-on is acknowledged here and lost.
void irq_enable() {
  uint32_t mask = kt_r8(k_irq_mask);
  bus_write32(k_tilegen_ack, mask << 24);
  bus_write8(k_sysctl_irq_enable, mask);
  bus_read8(k_sysctl_irq_enable);
  kt_ctx.msr |= k_msr_ee;
}

void irq_disable() { kt_ctx.msr &= ~k_msr_ee; }

// ---- interrupt services ---------------------------------------------------------------

void hook_call_asm(uint32_t hook, uint32_t value) {
  kt_ctx.r[3] = value;
  kt_ctx.r[2] = hook;
  kt_set_cr0(int32_t(hook));
  if (hook == 0) return;
  kt_ctx.r[1] -= k_hook_frame;
  call_handler(hook);
  kt_ctx.r[1] += k_hook_frame;
}

void irq01_service() { ack_clear(k_bit_01); }

void irq_vblank() {
  idle_point();
  irq04_latency_end();
  kt_cyc += 1;
  idle_point();
  lamps_update();
  kt_cyc += 1;
  idle_point();
  uint32_t switches = switches_read_vbl();
  kt_cyc += 1;
  idle_point();
  uint32_t status = r3d_poll_status();

  kt_cyc += 4;
  kt_ctx.r[7] = switches;
  kt_ctx.r[9] = k_status_regs;
  kt_ctx.r[10] = k_status_copy;
  kt_ctx.r[4] = status >> 23 & 1;
  kt_ctx.r[5] = k_status_regs;
  kt_ctx.r[6] = k_status_regs;
  kt_set_crf(1, 0);
  hook_call_asm(kt_r32(k_vblank_hook), status);

  kt_cyc += 9;
  kt_w8(k_vblank_counter, kt_r8(k_vblank_counter) + 1);
  ack_clear(k_bit_vblank);
}

void irq04_service() { stamped_service(irq04_stamp, k_irq04_hook, k_irq04_counter, k_bit_04); }
void irq08_service() { stamped_service(irq08_stamp, k_irq08_hook, k_irq08_counter, k_bit_08); }

void irq10_service() {
  bus_write32(k_comm_irq_clear, 0xFFFFFFFF);
  wait_clear(k_bit_10);
}

void irq20_service() { wait_clear(k_bit_20); }

void irq40_service() {
  kt_cyc += 4;
  idle_point();
  sound_tx_irq();
  kt_cyc += 3;
  wait_clear(k_bit_40);
}

void irq80_service() { wait_clear(k_bit_80); }

// ---- adapters ---------------------------------------------------------------------------

void reset_keep_load_abi() {
  reset_keep_load();
  kt_ctx.r[3] = kt_ctx.r[17];
}

void ram_clear_abi() {
  ram_clear();
  kt_ctx.r[7] = k_ram_clear_end - 4;
}

void irq_enable_abi() {
  irq_enable();
  kt_ctx.r[2] = k_sysctl_base;
  kt_ctx.r[5] = k_tilegen_ack;
}

void irq_disable_abi() {
  irq_disable();
  kt_ctx.r[3] = kt_ctx.msr;
}

void irq_vblank_abi() {
  kt_cyc += 6;
  irq_dec_write(kt_r32(k_dec_reload));
  irq_vblank();
  kt_ctx.r[4] = k_bit_vblank;
  kt_ctx.r[5] = k_tilegen_ack;
}

void irq_vblank_nodec_abi() {
  kt_cyc += 4;
  irq_vblank();
  kt_ctx.r[0] = kt_ctx.lr;
  kt_ctx.r[3] = 0;
  kt_ctx.r[4] = k_bit_vblank;
  kt_ctx.r[5] = k_tilegen_ack;
  kt_set_cr0(0);
}

void irq04_service_abi() {
  irq04_service();
  kt_ctx.r[4] = k_bit_04;
  kt_ctx.r[5] = k_tilegen_ack;
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_pci_config_read KT_NATIVE(boot_pci_read)
#define KT_ROUTINE_OF_pci_config_write KT_NATIVE(boot_pci_write)
SYSTEM_BOARD_ROUTINES(KT_ROUTINE_FORMS)
