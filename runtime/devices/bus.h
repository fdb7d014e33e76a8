// Device map and guest memory access.
//
// The guest's view of the board's address space. It owns the board's
// memories (guest RAM, backup RAM, the tile generator's video memory, the
// R3D culling and polygon memories, the texture FIFO), maps the two program
// ROM windows onto the ROM images start-up hands it, and sends every other
// address down the device path to the device whose window holds it in the
// device table (runtime/devices/device.h). It also carries the board's DMA copy,
// the device map's save-state blocks and a few diagnostic counters.
//
// Main (guest) thread only. Host threads read the memories only during the
// main thread's per-field work.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/ppc/guest_ram.h"

struct kt_device;
struct kt_state_stream;

// Guest RAM, k_ram_size bytes at kt_ram_base (runtime/ppc/guest_ram.h), is
// the map's: bus_init allocates it. The bytes of it the map serves are
// k_ram_size while the board is up, 0 while it is down, so that no access
// then reaches RAM.
extern uint32_t bus_ram_limit;

// ---- the board's memories and windows ---------------------------------------

constexpr uint32_t k_cull_lo_base = 0x8C000000;
constexpr uint32_t k_cull_lo_size = 0x400000;
constexpr uint32_t k_cull_hi_base = 0x8E000000;
constexpr uint32_t k_cull_hi_size = 0x100000;
constexpr uint32_t k_poly_base = 0x98000000;
constexpr uint32_t k_poly_size = 0x400000;
constexpr uint32_t k_vram_base = 0xF1000000;
constexpr uint32_t k_vram_size = 0x120000;
constexpr uint32_t k_vram_page = 0x1000;  // one dirty mark per page
constexpr uint32_t k_vram_pages = k_vram_size / k_vram_page;
constexpr uint32_t k_backup_base = 0xF00C0000;
constexpr uint32_t k_backup_size = 0x20000;
constexpr uint32_t k_texfifo_base = 0x94000000;
constexpr uint32_t k_texfifo_window = 0x1000000;
constexpr uint32_t k_texfifo_size = 0x400000;

// The CROM bank window shows 8 MB of the CROM bank image at the bank offset;
// the program window above it holds the program image aligned to end at
// 0xFFFFFFFF, with the CROM bank image's start below the program's start.
constexpr uint32_t k_crom_window_base = 0xFF000000;
constexpr uint32_t k_program_window_base = 0xFF800000;
constexpr uint32_t k_rom_window_size = 0x800000;

// The boot ROM in the program window: its exception vectors, its set-up
// table, the board's identity word and the copy of the program image that
// the reset copies to guest 0. The copy's code runs as the RAM copy's
// routines at the same offset, over its first k_rom_code_alias_bytes (the
// run loop's code alias).
constexpr uint32_t k_rom_vector_base = 0xFFF00000;  // the exception vectors while MSR[IP] is set
constexpr uint32_t k_rom_setup_table = 0xFFF00208;   // {address, value} pairs up to address 0
constexpr uint32_t k_rom_program_copy = 0xFFF10000;
constexpr uint32_t k_rom_code_alias_bytes = 0x60000;
constexpr uint32_t k_rom_identity = k_program_window_base + 0x7FFC;  // u32: the board's identity

// ---- ROM images ---------------------------------------------------------------

// One ROM image as start-up loaded it, in guest byte order.
struct kt_rom_image {
  const uint8_t* data;
  uint64_t size;
};

// The eight images of the configuration record, in this order.
enum kt_rom_slot : int {
  k_rom_program,  // the fixed program ROM
  k_rom_crom,     // the CROM bank image
  k_rom_vrom,
  k_rom_sound,
  k_rom_samples,
  k_rom_dmb,
  k_rom_drive,
  k_rom_mpeg,
  k_rom_count,
};

// The size of each image as the ROM set assembles it: no image of this
// board is larger.
constexpr uint64_t k_rom_image_max[k_rom_count] = {
    0x200000,   // program: 4 chips of 512 KB
    0x3000000,  // CROM bank: 3 groups of 4 chips of 4 MB
    0x2000000,  // VROM: 16 chips of 2 MB
    0x80000,    // sound program
    0x800000,   // samples: 2 chips of 4 MB
    0x20000,    // DMB program
    0x10000,    // drive program
    0x800000,   // MPEG: 4 slots of 2 MB
};

// ---- life -----------------------------------------------------------------------

// Copies the ROM pairs (the images stay the caller's and must outlive the
// board; null means none), allocates the memories zero-filled, or clears
// them in place when the board is already up, and brings every device of
// the device table to its power-on state (kt_devices_reset): every
// video-memory dirty mark set, every register cleared, the settings EEPROM
// all 0xFFFF. A failed allocation ends the program with a message.
void bus_init(const kt_rom_image roms[k_rom_count]);
// Frees every memory and clears the pointers, the FIFO count and kt_ram_base.
void bus_shutdown();

// ---- guest accesses -------------------------------------------------------------

// Results are zero-extended; writes store the low 8, 16 or 32 bits. A 64-bit
// access is the word at a (high half) and the word at a + 4 (low half), each
// decoded on its own. Guest routines touch kt_ram_base themselves when the
// whole access lies below 0x800000 (runtime/devices/guest_mem.h).
//
// An access that lies wholly in RAM is served here inline, because it is
// the common case of a routine that cannot prove its address; every other
// one is decoded in full by the _decode form, which also answers RAM.
uint32_t bus_read8_decode(uint32_t a);
uint32_t bus_read16_decode(uint32_t a);
uint32_t bus_read32_decode(uint32_t a);
void bus_write8_decode(uint32_t a, uint32_t v);
void bus_write16_decode(uint32_t a, uint32_t v);
void bus_write32_decode(uint32_t a, uint32_t v);
uint64_t bus_read64(uint32_t a);
void bus_write64(uint32_t a, uint64_t v);

// Whether n bytes from a lie in RAM, counted without wrapping.
inline bool bus_in_ram(uint32_t a, uint32_t n) { return uint64_t(a) + n <= bus_ram_limit; }

// Whether an access of n bytes at a is known when compiling to lie beyond
// RAM, as the device registers' constant addresses do: bus_ram_limit is never
// above k_ram_size, so the RAM test can go. False whenever the optimiser
// cannot tell, which takes the test.
[[gnu::always_inline]] inline bool bus_beyond_ram(uint32_t a, uint32_t n) {
  return __builtin_constant_p(uint64_t(a) + n > k_ram_size) && uint64_t(a) + n > k_ram_size;
}

inline uint32_t bus_read8(uint32_t a) {
  if (bus_beyond_ram(a, 1)) return bus_read8_decode(a);
  if (a < bus_ram_limit) return kt_ram_base[a];
  return bus_read8_decode(a);
}

inline uint32_t bus_read16(uint32_t a) {
  if (bus_beyond_ram(a, 2)) return bus_read16_decode(a);
  if (bus_in_ram(a, 2)) return uint32_t(kt_ram_base[a]) << 8 | kt_ram_base[a + 1];
  return bus_read16_decode(a);
}

inline uint32_t bus_read32(uint32_t a) {
  if (bus_beyond_ram(a, 4)) return bus_read32_decode(a);
  if (bus_in_ram(a, 4)) {
    uint32_t v;
    std::memcpy(&v, kt_ram_base + a, 4);
    return __builtin_bswap32(v);
  }
  return bus_read32_decode(a);
}

// RAM keeps no marks, so a RAM write is the store alone.
inline void bus_write8(uint32_t a, uint32_t v) {
  if (bus_beyond_ram(a, 1)) return bus_write8_decode(a, v);
  if (a < bus_ram_limit) {
    kt_ram_base[a] = uint8_t(v);
    return;
  }
  bus_write8_decode(a, v);
}

inline void bus_write16(uint32_t a, uint32_t v) {
  if (bus_beyond_ram(a, 2)) return bus_write16_decode(a, v);
  if (bus_in_ram(a, 2)) {
    kt_ram_base[a] = uint8_t(v >> 8);
    kt_ram_base[a + 1] = uint8_t(v);
    return;
  }
  bus_write16_decode(a, v);
}

inline void bus_write32(uint32_t a, uint32_t v) {
  if (bus_beyond_ram(a, 4)) return bus_write32_decode(a, v);
  if (bus_in_ram(a, 4)) {
    v = __builtin_bswap32(v);
    std::memcpy(kt_ram_base + a, &v, 4);
    return;
  }
  bus_write32_decode(a, v);
}

// A host view of n guest bytes from a when all of them lie in one directly
// mapped region (RAM, culling, polygon, video or backup memory, or a ROM
// window); null otherwise and for n = 0. Read only: writes must go through
// the accessors so that dirty marks are kept.
[[nodiscard]] const uint8_t* bus_read_span(uint32_t a, uint32_t n);

// The board's DMA copy: offered to the scene model first, then copied in
// ascending address order (an overlapping copy upwards repeats its source).
void bus_dma_copy(uint32_t dst, uint32_t src, uint32_t len);

// ---- host access to the memories --------------------------------------------------

// Each returns the memory (null while the board is down) and its size
// through the optional out value.
uint8_t* bus_ram();
uint8_t* bus_backup(uint64_t* size);
// Fills the backup RAM with the first 128 KB of a file (a shorter file
// fills only its length); the bytes taken, or -1 with a log line when the
// file cannot be read. bus_init does so when the diagnostic switch
// KT_BACKUP_PRELOAD names a file.
[[nodiscard]] int bus_backup_preload(const char* path);
uint8_t* bus_vram(uint64_t* size);
uint8_t* bus_cull_lo(uint64_t* size);
uint8_t* bus_cull_hi(uint64_t* size);
uint8_t* bus_poly(uint64_t* size);
const uint8_t* bus_vrom(uint64_t* size);
// The FIFO exists only while the scene model runs on emulated memories.
uint8_t* bus_texfifo(uint64_t* used, uint64_t* capacity);
void bus_texfifo_reset();
// One mark per 4 KB page of video memory, set by every write to the page;
// the tile generator's snapshot clears the ones it consumes.
uint8_t* bus_vram_dirty(uint64_t* count);
// The tile generator's 64 registers as the guest wrote them.
uint32_t* bus_tilegen_regs();
struct eeprom_record;
// The settings EEPROM (its words and serial state).
eeprom_record* bus_eeprom();
uint64_t bus_r3d_trigger_count();
// The bank offset and bank register into record[0..1] (load = 0), or back
// from it (load = 1).
void bus_bank_state(uint32_t record[2], int load);

// ---- save state -----------------------------------------------------------------

// The device map's place of a state file and its extension, through the
// device table: the memories, the bank, then the register devices' blocks.
void bus_state(kt_state_stream* s);
void bus_state_ext(kt_state_stream* s);

// ---- diagnostics ----------------------------------------------------------------

void bus_report_device_reads();
void bus_report_dropped_writes();
// With fine stage timing on, the per-page device timing line (ending in a
// newline) into buffer, and the timing tables cleared; with it off, an empty
// text. Returns the characters written, the terminator aside.
int bus_dev_report(char* buffer, size_t size, double ticks_per_us, double fields);

// The device whose window holds the address, or null for unassigned space
// and for the memories, which are no devices.
const kt_device* bus_device_at(uint32_t address);

// ---- the 3D board ----------------------------------------------------------------

// What the device map asks of the 3D board beyond its windows: whether the
// scene model runs on emulated memories (the texture FIFO exists only
// then), its live copies of the culling and polygon memories, which the
// map's state blocks hold when they are whole (size at least the memory's)
// and the shot dumps, its texture sheet (null: none), and the SCSI
// controller's moves it takes itself (1: taken). Until the board fits its
// port the null port answers: no emulated memories, no live copies, no
// sheet, every move left to the map.
struct kt_r3d_port {
  int (*emu_mem)();
  uint8_t* (*cull_lo_live)(size_t* size);
  uint8_t* (*cull_hi_live)(size_t* size);
  uint8_t* (*poly_live)(size_t* size);
  uint16_t* (*tex_sheet)();
  int (*dma)(uint32_t dst, uint32_t src, uint32_t len);
};
// Fits the 3D board's port (null: the null port) before power-on: 0, or -1
// with a log line while the board is up and another port is fitted.
int bus_fit_r3d(const kt_r3d_port* port);
// The port fitted; never null.
const kt_r3d_port* bus_r3d();

// Tests only: a device that answers inside its window (base, size) where
// no device of the table has one, as the board's models have none there:
// reads and writes reach it at their own address and size, costing guest
// time as every device access does; null removes it. Assigned windows are
// decoded as before, so the stand-in never shadows a device. The guest
// fixture removes it before every test.
void bus_set_stand_in(const kt_device* device);

// Device reads counted by address bits 16-23; discarded writes counted by
// the address's top byte.
uint64_t bus_device_reads(uint32_t page);
uint64_t bus_dropped_writes(uint32_t top_byte);
// The device-traffic digest and the count of device writes. The digest folds
// in every write while folding is on, which a diagnostic that reports it
// turns on before the guest runs (off at power-on, and the board's reset
// keeps the setting); without it the digest stays that of no traffic. The
// count counts every write.
void bus_devlog_folding(int on);
uint64_t bus_devlog_hash();
uint64_t bus_devlog_count();

// ---- for the register models ----------------------------------------------------------

// The system control port's bank register: value 7 selects offset 0 of the
// CROM bank image, 0 offset 56 MB.
void bus_crom_bank_write(uint8_t value);
uint32_t bus_crom_bank_reg();
// Counts a write the board discarded under the address's top byte.
void bus_note_dropped_write(uint32_t a);
// Counts a write of the R3D trigger.
void bus_note_r3d_trigger();
