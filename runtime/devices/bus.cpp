// Device map and guest memory access.
//
// Decoding. Every access is decided by its first byte's address, tested in
// this order: RAM; culling low, culling high, polygon RAM; video memory;
// backup RAM; for reads only, the CROM bank window and the program window;
// anything else takes the device path. A read first looks up its 16 MB
// slice: when no memory or ROM window of the slice could hold it, it goes
// to the device path at once, which is where those tests would send it.
//
// Straddling accesses. An access is served whole when all its bytes lie in
// the region its first byte decodes to or, on the device path, inside one
// aligned 32-bit word. Any other access (a 16- or 32-bit access that runs
// past a region's end or across a device word) is served as its single bytes
// in ascending address order, each decoded on its own as an 8-bit access:
// a byte past a memory's end goes to whatever lies there (unmapped space, a
// device register, or for the CROM window the program window), exactly as
// if the guest had made byte accesses. Bytes beyond 0xFFFFFFFF do not wrap
// to RAM: they read 0 and their writes are discarded, so a read at the end
// of the program window gets the image's last bytes followed by zeros. No
// access can reach host memory outside a buffer.
//
// Device path. The device table (runtime/devices/device.h) finds the device whose
// window holds the access; unassigned space reads 0 and discards writes.
// Writes are folded into the traffic digest; writes to a device that takes
// them free (the sound UART, the texture FIFO) then go straight to it.
// Every other device access costs one guest microsecond and is noted in the
// spin table; a read runs the timing tick before it is answered, so a guest
// polling a status register sees interrupts and field ends happen. A
// register device sees whole words: the map picks out the bytes of a
// smaller read and merges a smaller write into the word it reads first.
//
// Register words. A whole aligned word read or written in a 64 KB granule
// that holds one device window and no memory is the common device access:
// the granule's route finds the window in one load and tests bounds and
// alignment in one compare, and the word goes to the device's function for
// that register when it has them. It is charged, watched and ticked as
// above; every other access takes the whole decode. While the guest polls
// such a word, the spin watch's run keeps the word's read, so the reads
// after the run's first look up no route.
//
// The spin watch counts runs: the accesses after a run's first one (the
// same address polled again and again) are counted down from the window
// alone and reach their entry, and for reads the page's read count, when
// the run ends or a count is read out.
//
// The windows and routes are built from the device table at power-on
// (bus_init), once the boards' rows are fitted into their slots.
//
// This file also defines the device map's own rows: its memories and
// counters (never decoded through the table) and the texture FIFO's window,
// and holds what the map asks of the 3D board for its blocks, its FIFO and
// the SCSI controller's moves (kt_r3d_port).
#include "runtime/devices/bus.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/os_file.h"
#include "runtime/core/fatal.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/state_stream.h"
#include "runtime/core/switches.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/device.h"
#include "runtime/devices/eeprom.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/scsi.h"
#include "runtime/ppc/diag_hooks.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/ppc/ppc.h"

uint32_t bus_ram_limit;

namespace {

// ---- state -----------------------------------------------------------------------

// A memory region: its sizes stay 0 while the board is down, so every test
// against them fails and nothing reaches a freed or absent buffer.
uint8_t* g_ram;
uint8_t* g_cull_lo;
uint32_t g_cull_lo_limit;
uint8_t* g_cull_hi;
uint32_t g_cull_hi_limit;
uint8_t* g_poly;
uint32_t g_poly_limit;
uint8_t* g_vram;
uint32_t g_vram_limit;
uint8_t* g_backup;
uint32_t g_backup_limit;
uint8_t* g_texfifo;
uint64_t g_texfifo_used;
uint8_t g_vram_dirty[k_vram_pages];

// ---- the 3D board's port ------------------------------------------------------------
// Without a 3D board the map keeps its own memories and no FIFO, and moves
// every DMA itself.

int null_r3d_emu_mem() { return 0; }
uint8_t* null_r3d_live(size_t* size) {
  if (size) *size = 0;
  return nullptr;
}
uint16_t* null_r3d_tex_sheet() { return nullptr; }
int null_r3d_dma(uint32_t, uint32_t, uint32_t) { return 0; }

constexpr kt_r3d_port k_null_r3d_port = {
    .emu_mem = null_r3d_emu_mem,
    .cull_lo_live = null_r3d_live,
    .cull_hi_live = null_r3d_live,
    .poly_live = null_r3d_live,
    .tex_sheet = null_r3d_tex_sheet,
    .dma = null_r3d_dma,
};
const kt_r3d_port* g_r3d = &k_null_r3d_port;

kt_rom_image g_roms[k_rom_count];
// The program image's first guest address (2^32 - its size, at least the
// window's base) as a 64-bit value, so that an absent image lies above all.
uint64_t g_program_start = uint64_t(1) << 32;

uint32_t g_crom_bank_reg;
uint32_t g_crom_bank;  // byte offset of the bank window into the CROM bank image

constexpr uint64_t k_space_end = uint64_t(1) << 32;
constexpr uint32_t k_bank_size = 0x800000;

// Diagnostic counters.
uint64_t g_dev_reads[256];
uint64_t g_dropped_writes[256];
uint64_t g_r3d_triggers;

// The spin watch: the most frequent device addresses over a window of
// accesses, reported when a whole window passes without a field.
struct spin_entry {
  uint32_t key;  // address with bit 0 set for a write
  uint32_t count;
};
constexpr int k_spin_entries = 24;
constexpr uint32_t k_spin_window = 20000000;
spin_entry g_spin[k_spin_entries];
// For a hash of each key, the entry it was last found in or given: a hint,
// checked against the entry, that spares the scan of the table while a
// guest polls the same few addresses.
constexpr int k_spin_hint_shift = 26;
uint8_t g_spin_hint[1 << (32 - k_spin_hint_shift)];
uint64_t g_spin_field;
// The run in progress: the key of the last access and its entry. A guest
// polls one register many times in a row, so the accesses of a run after its
// first are only counted down from the window, and their number (the mark
// less what is left) reaches the entry's count, and for reads the read
// count of their page, when the run ends or a count is wanted. No key is
// wider than 32 bits, so k_spin_no_run matches none.
constexpr uint64_t k_spin_no_run = ~uint64_t{0};
uint64_t g_spin_run_key = k_spin_no_run;
int g_spin_run_entry;
uint32_t g_spin_left = k_spin_window;  // accesses left in the window
uint32_t g_spin_run_mark = k_spin_window;  // g_spin_left after the run's first access
// The run's address, when a routed word read started it and the word's read
// is one function (its entry of the device's table, or the window's word
// read), with that function: the word reads that go on with the run need no
// route. k_no_run_word, odd, is no word's address. Every change of the run
// key or of the routes forgets it.
constexpr uint32_t k_no_run_word = 1;
uint32_t g_spin_run_word = k_no_run_word;
kt_word_read_fn g_spin_run_read;

// The device-traffic digest: 64-bit FNV-1a over each device write's size
// byte, address and value, most significant byte first, then one more
// multiply. It is kept one multiply short (the digest is g_devlog_open times
// the prime), so that a write's last multiply merges into the next write's
// first steps. The FNV-1a constants and step are runtime/core/hash.h's.
constexpr uint64_t fnv_prime_power(int n) {
  uint64_t x = 1;
  for (int i = 0; i < n; i++) x *= k_fnv1a64_prime;
  return x;
}

// The prime's inverse modulo 2^64 by Newton's iteration, which doubles the
// correct low bits each round.
constexpr uint64_t fnv_prime_inverse() {
  uint64_t x = k_fnv1a64_prime;
  for (int i = 0; i < 6; i++) x *= 2 - k_fnv1a64_prime * x;
  return x;
}
static_assert(fnv_prime_inverse() * k_fnv1a64_prime == 1, "the prime is odd, so it has an inverse");

constexpr uint64_t k_devlog_open_basis = k_fnv1a64_basis * fnv_prime_inverse();
uint64_t g_devlog_open = k_devlog_open_basis;
uint64_t g_devlog_n;
// The fold is a chain of multiplies that each write waits on, so it runs
// only while a diagnostic reports the digest; the count always runs.
bool g_devlog_folding;

// A write's fold is a chain of xor-multiply steps, each write's depending on
// the one before. The first n steps (its first n bytes) from an open digest
// o come to o * prime^(n+1) + term[low byte of o]: an FNV step's xor changes
// only the low byte, whose own course depends on nothing above it. For a
// prefix the guest writes often the 256 terms are worked out once, so the
// chain keeps only the steps after it: two for a busy address written with
// the same top half-word (its size, address and the value's top two bytes),
// four for a busy address. Each slot keeps one prefix's terms and a
// candidate that takes the slot over once it has missed enough more often
// than the slot's other prefixes, so a prefix seen now and then does not
// push out a busy one.
constexpr int k_prefix_slot_bits = 3;
constexpr uint32_t k_prefix_build_after = 256;
struct prefix_slot {
  uint64_t key;  // the prefix's bytes, first byte highest; 0 while there are no terms
  uint64_t candidate;
  uint32_t candidate_misses;
  uint64_t term[256];
};
prefix_slot g_address_prefixes[1 << k_prefix_slot_bits];     // size and address
prefix_slot g_half_word_prefixes[1 << k_prefix_slot_bits];   // and the value's top two bytes

// Fine timing of the device path by 64 KB page, kept only while fine stage
// timing is on: two open-addressed tables with linear probing.
struct page_slot {
  uint32_t key;  // page + 1; 0 is a free slot
  uint64_t ticks;
  uint64_t count;
};
constexpr int k_page_slots = 128;
struct page_table {
  page_slot slot[k_page_slots];
  uint32_t full;  // accesses not recorded because the table was full
};
page_table g_read_pages;
page_table g_write_pages;
uint64_t g_dsub_mark[k_dsub_count];
uint64_t g_hi_snap_bytes_mark;

// ---- byte order ----------------------------------------------------------------------

inline uint32_t load_be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

inline uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline void store_be16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

inline void store_be32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// ---- direct decoding --------------------------------------------------------------------

// read_view for an address in the ROM windows (at or above the CROM
// window's base).
inline bool rom_view(uint32_t a, const uint8_t** p, uint64_t* room) {
  const kt_rom_image& crom = g_roms[k_rom_crom];
  if (a < k_program_window_base) {
    uint64_t offset = uint64_t(a - k_crom_window_base) + g_crom_bank;
    if (offset >= crom.size) return false;
    *p = crom.data + offset;
    *room = std::min<uint64_t>(crom.size - offset, k_program_window_base - a);
    return true;
  }
  if (a >= g_program_start) {
    const kt_rom_image& program = g_roms[k_rom_program];
    *p = program.data + (program.size - (k_space_end - a));
    *room = k_space_end - a;
    return true;
  }
  // Below the program's start the window shows the CROM bank image's start.
  uint64_t offset = a - k_program_window_base;
  if (offset >= crom.size) return false;
  *p = crom.data + offset;
  *room = std::min<uint64_t>(crom.size - offset, g_program_start - a);
  return true;
}

// The host byte of a read at a and the bytes left in its region from there,
// or false for the device path.
[[gnu::always_inline]] inline bool read_view(uint32_t a, const uint8_t** p, uint64_t* room) {
  if (a < bus_ram_limit) {
    *p = g_ram + a;
    *room = bus_ram_limit - a;
    return true;
  }
  uint32_t at;
  if ((at = a - k_cull_lo_base) < g_cull_lo_limit) {
    *p = g_cull_lo + at;
    *room = g_cull_lo_limit - at;
    return true;
  }
  if ((at = a - k_cull_hi_base) < g_cull_hi_limit) {
    *p = g_cull_hi + at;
    *room = g_cull_hi_limit - at;
    return true;
  }
  if ((at = a - k_poly_base) < g_poly_limit) {
    *p = g_poly + at;
    *room = g_poly_limit - at;
    return true;
  }
  if ((at = a - k_vram_base) < g_vram_limit) {
    *p = g_vram + at;
    *room = g_vram_limit - at;
    return true;
  }
  if ((at = a - k_backup_base) < g_backup_limit) {
    *p = g_backup + at;
    *room = g_backup_limit - at;
    return true;
  }
  if (a < k_crom_window_base) return false;
  return rom_view(a, p, room);
}

enum write_kind { k_write_device, k_write_memory, k_write_vram };

// As read_view for writes: the ROM windows are not written directly.
inline write_kind write_view(uint32_t a, uint8_t** p, uint64_t* room) {
  if (a < bus_ram_limit) {
    *p = g_ram + a;
    *room = bus_ram_limit - a;
    return k_write_memory;
  }
  uint32_t at;
  if ((at = a - k_cull_lo_base) < g_cull_lo_limit) {
    *p = g_cull_lo + at;
    *room = g_cull_lo_limit - at;
    return k_write_memory;
  }
  if ((at = a - k_cull_hi_base) < g_cull_hi_limit) {
    *p = g_cull_hi + at;
    *room = g_cull_hi_limit - at;
    return k_write_memory;
  }
  if ((at = a - k_poly_base) < g_poly_limit) {
    *p = g_poly + at;
    *room = g_poly_limit - at;
    return k_write_memory;
  }
  if ((at = a - k_vram_base) < g_vram_limit) {
    *p = g_vram + at;
    *room = g_vram_limit - at;
    return k_write_vram;
  }
  if ((at = a - k_backup_base) < g_backup_limit) {
    *p = g_backup + at;
    *room = g_backup_limit - at;
    return k_write_memory;
  }
  return k_write_device;
}

// Marks the pages of the first and the last byte of a write that lies wholly
// in video memory.
inline void mark_vram(uint32_t a, uint32_t n) {
  uint32_t first = a - k_vram_base;
  g_vram_dirty[first / k_vram_page] = 1;
  g_vram_dirty[(first + n - 1) / k_vram_page] = 1;
}

// ---- device path --------------------------------------------------------------------------

// The step of a word's low byte.
inline uint64_t fnv_step(uint64_t h, uint32_t byte) { return kt_fnv1a64_byte(h, uint8_t(byte)); }

// The steps of the n bytes of key, first byte highest.
inline uint64_t fnv_bytes(uint64_t h, uint64_t key, int n) {
  for (int shift = 8 * (n - 1); shift >= 0; shift -= 8) h = fnv_step(h, uint32_t(key >> shift));
  return h;
}

inline prefix_slot* prefix_at(prefix_slot* slots, uint64_t key) {
  return &slots[(uint32_t(key ^ (key >> 32)) * 0x9E3779B1u) >> (32 - k_prefix_slot_bits)];
}

// Counts a miss of an n-byte prefix in its slot, and gives the slot the
// prefix's terms when its candidate wins: it gains a count by its own
// misses and loses one by each other prefix's.
template <int N>
[[gnu::noinline]] void prefix_miss(prefix_slot* slot, uint64_t key) {
  if (slot->candidate != key) {
    if (slot->candidate_misses == 0) {
      slot->candidate = key;
      slot->candidate_misses = 1;
    } else {
      slot->candidate_misses--;
    }
    return;
  }
  if (++slot->candidate_misses < k_prefix_build_after) return;
  constexpr uint64_t multiplier = fnv_prime_power(N + 1);
  for (uint64_t low = 0; low < 256; low++) {
    slot->term[low] = fnv_bytes(low * k_fnv1a64_prime, key, N) - low * multiplier;
  }
  slot->key = key;
  slot->candidate = 0;
  slot->candidate_misses = 0;
}

inline void devlog_fold(uint32_t size, uint32_t a, uint32_t v) {
  uint64_t address_key = uint64_t(size) << 32 | a;
  uint64_t half_word_key = address_key << 16 | v >> 16;
  uint64_t open = g_devlog_open;
  uint64_t h;
  prefix_slot* slot = prefix_at(g_half_word_prefixes, half_word_key);
  if (slot->key == half_word_key) {
    h = open * fnv_prime_power(8) + slot->term[open & 0xFF];
  } else {
    prefix_miss<7>(slot, half_word_key);
    slot = prefix_at(g_address_prefixes, address_key);
    if (slot->key == address_key) {
      h = open * fnv_prime_power(6) + slot->term[open & 0xFF];
    } else {
      prefix_miss<5>(slot, address_key);
      h = fnv_bytes(open * k_fnv1a64_prime, address_key, 5);
    }
    h = fnv_step(h, v >> 24);
    h = fnv_step(h, v >> 16);
  }
  h = fnv_step(h, v >> 8);
  g_devlog_open = fnv_step(h, v);
}

// One device write in the digest and the count.
inline void devlog_note(uint32_t size, uint32_t a, uint32_t v) {
  if (g_devlog_folding) [[unlikely]] devlog_fold(size, a, v);
  g_devlog_n++;
}

void spin_report() {
  kt_log_write("[kaltorrecomp] %u device accesses with no field advance -- the guest is probably spinning:\n",
               k_spin_window);
  for (const spin_entry& e : g_spin) {
    if (e.count == 0) continue;
    kt_log_write("    %c %08X x%u\n", e.key & 1 ? 'W' : 'R', e.key & ~1u, e.count);
  }
}

// The entry of a key not found at its hint: the entry holding it, else
// the first with the fewest accesses, which the key takes over.
[[gnu::noinline]] int spin_find(uint32_t key) {
  int least = 0;
  for (int i = 0; i < k_spin_entries; i++) {
    const spin_entry& e = g_spin[i];
    if (e.count != 0 && e.key == key) {
      g_spin[i].count++;
      return i;
    }
    if (e.count < g_spin[least].count) least = i;
  }
  g_spin[least] = {key, 1};
  return least;
}

inline uint32_t spin_key(uint32_t a, bool write) { return (a & ~1u) | (write ? 1u : 0u); }

inline uint8_t& spin_hint(uint32_t key) { return g_spin_hint[(key * 0x9E3779B1u) >> k_spin_hint_shift]; }

// The counts of the run so far into its entry and, for reads, its page.
void spin_flush() {
  uint32_t n = g_spin_run_mark - g_spin_left;
  if (n == 0) return;
  g_spin[g_spin_run_entry].count += n;
  if (!(g_spin_run_key & 1)) g_dev_reads[(g_spin_run_key >> 16) & 0xFF] += n;
  g_spin_run_mark = g_spin_left;
}

// The window is over: a report when no field passed during it, then an
// empty table for the next.
[[gnu::noinline]] void spin_window_end() {
  spin_flush();
  g_spin_left = k_spin_window;
  g_spin_run_mark = k_spin_window;
  g_spin_run_key = k_spin_no_run;
  g_spin_run_word = k_no_run_word;
  uint64_t field = kaltorrecomp_frame_count();
  if (field == g_spin_field) spin_report();
  g_spin_field = field;
  std::memset(g_spin, 0, sizeof g_spin);
}

// An access that starts a run: the last run's counts flushed, the key's
// entry found at its hint or by a scan and counted, and for a read its page.
[[gnu::noinline]] void spin_run_start(uint32_t key) {
  spin_flush();
  uint8_t& hint = spin_hint(key);
  spin_entry& e = g_spin[hint];
  if (e.count != 0 && e.key == key) {
    e.count++;
  } else {
    hint = uint8_t(spin_find(key));
  }
  if (!(key & 1)) g_dev_reads[(key >> 16) & 0xFF]++;
  g_spin_run_key = key;
  g_spin_run_word = k_no_run_word;
  g_spin_run_entry = hint;
  g_spin_run_mark = --g_spin_left;
  if (g_spin_left == 0) spin_window_end();
}

// The spin watch of one charged device access, and the read count of a read.
[[gnu::always_inline]] inline void spin_watch(uint32_t key) {
  if (key != g_spin_run_key) [[unlikely]] return spin_run_start(key);
  if (--g_spin_left == 0) [[unlikely]] spin_window_end();
}

void page_time(page_table* table, uint32_t a, uint64_t ticks) {
  uint32_t key = (a >> 16) + 1;
  uint32_t home = (key * 0x9E3779B1u) >> 25;
  for (int i = 0; i < k_page_slots; i++) {
    page_slot& s = table->slot[(home + i) & (k_page_slots - 1)];
    if (s.key == key || s.key == 0) {
      s.key = key;
      s.ticks += ticks;
      s.count++;
      return;
    }
  }
  table->full++;
}

// The table's windows sorted by base, closed by a stop that starts at the
// top of the address space, and for each 64 KB granule of the address space
// the first window that ends in or above the granule: an address is tested
// against the windows from its granule's first on, until one holds it or
// starts above it, so a register window is found at the first or second
// test however many windows share its 16 MB slice. Windows do not overlap,
// so no order among them matters.
// A window carries its device's flags and read beside its bounds, so that a
// read finds all it needs in the entry it matched.
//
// Each slice also names the one memory extent it may hold, at the memory's
// full size whether the board is up or not: an address outside it is held
// by no memory and no ROM window, so a read there goes to the device path
// without the region tests, exactly where the region tests would send it.
//
// The records are constinit, so the index can be built while the program
// starts.
struct window {
  uint32_t base;
  uint32_t size;
  uint32_t flags;
  uint32_t (*read)(uint32_t address, int size, int real_read);
  const kt_device* device;  // null for no device
};
struct slice {
  uint32_t memory_base;
  uint32_t memory_size;  // 0: the slice holds no memory
};
constexpr int k_granule_shift = 16;
constexpr uint32_t k_granules = 1u << (32 - k_granule_shift);
static_assert(k_device_count + 1 <= 255, "a granule names its first window in a byte");
// A granule's route for whole aligned words: the one window of the granule
// when no other window and no memory extent reaches into it, with its bounds
// in words, so that one compare of the word offset rotated by two bits finds
// both that the word lies inside and that it is aligned, and gives the
// word's place in the device's word functions when it has them. Route 0
// holds no word: its granules take the whole decode.
struct route {
  uint32_t base;
  uint32_t words;
  uint32_t flags;
  uint32_t (*read)(uint32_t address, int size, int real_read);
  void (*write)(uint32_t address, uint32_t value, int size);
  const kt_word_read_fn* word_reads;
  const kt_word_write_fn* word_writes;
  kt_word_read_fn word_read;
};
struct window_index {
  window sorted[k_device_count + 1];
  slice slices[256];
  uint8_t granule_first[k_granules];  // the first window to test
  route routes[k_device_count + 1];   // route i + 1 is window i's
  uint8_t granule_route[k_granules];
};

// Each granule's route by address, so that finding it is one load.
struct route_table {
  const route* of[k_granules];
};

// Holds only the last address, for no device, so every search ends at it.
constexpr window k_stop = {UINT32_MAX, 1, 0, kt_device_read_zero, nullptr};

// Tests only: the device that answers in unassigned space inside its own
// window (bus_set_stand_in).
const kt_device* g_stand_in;

inline bool stand_in_holds(uint32_t a) {
  return g_stand_in != nullptr && a - g_stand_in->base < g_stand_in->size;
}

// Unassigned space reads 0, or what the stand-in answers there.
uint32_t unassigned_read(uint32_t a, int size, int real_read) {
  return stand_in_holds(a) ? g_stand_in->read(a, size, real_read) : 0;
}

// What a search answers for an address no window holds.
constexpr window k_unassigned = {0, 0, 0, unassigned_read, nullptr};

// The memories and ROM windows the direct decode serves, at full size.
struct extent {
  uint32_t base;
  uint32_t size;
};
constexpr extent k_memory_extents[] = {
    {0, k_ram_size},
    {k_cull_lo_base, k_cull_lo_size},
    {k_cull_hi_base, k_cull_hi_size},
    {k_poly_base, k_poly_size},
    {k_vram_base, k_vram_size},
    {k_backup_base, k_backup_size},
    {k_crom_window_base, uint32_t(k_space_end - k_crom_window_base)},
};

// Every extent lies in one slice and no two share one, so a slice names one.
constexpr bool extents_fit_slices() {
  for (const extent& e : k_memory_extents) {
    if (e.base >> 24 != (e.base + (e.size - 1)) >> 24) return false;
    for (const extent& other : k_memory_extents) {
      if (&other != &e && other.base >> 24 == e.base >> 24) return false;
    }
  }
  return true;
}
static_assert(extents_fit_slices(), "a slice holds at most one memory extent");

// Builds the windows and routes of the rows the table holds.
void index_windows(window_index* windows) {
  window_index& x = *windows;
  x = {};
  int count = 0;
  for (const kt_device* d : kt_device_table) {
    if (d->size == 0) continue;
    int at = count++;
    for (; at > 0 && x.sorted[at - 1].base > d->base; at--) x.sorted[at] = x.sorted[at - 1];
    x.sorted[at] = {d->base, d->size, d->flags, d->read != nullptr ? d->read : kt_device_read_zero, d};
  }
  x.sorted[count] = k_stop;
  // The windows end in ascending order, so the first one to test only moves
  // up from granule to granule.
  uint32_t i = 0;
  for (uint32_t at = 0; at < k_granules; at++) {
    while (i < uint32_t(count) && x.sorted[i].base + (x.sorted[i].size - 1) < at << k_granule_shift) i++;
    x.granule_first[at] = uint8_t(i);
  }
  for (const extent& e : k_memory_extents) x.slices[e.base >> 24] = {e.base, e.size};
  for (int w = 0; w < count; w++) {
    const window& win = x.sorted[w];
    if (win.base % 4 != 0 || win.size % 4 != 0) continue;
    const kt_device* d = win.device;
    x.routes[w + 1] = {win.base,  win.size / 4,  win.flags,      win.read,
                       d->write,  d->word_reads, d->word_writes, d->word_read};
  }
  auto meets = [](uint64_t base, uint64_t size, uint64_t first, uint64_t last) {
    return base <= last && base + size > first;
  };
  for (uint32_t at = 0; at < k_granules; at++) {
    uint64_t first = uint64_t(at) << k_granule_shift, last = first + (1u << k_granule_shift) - 1;
    bool memory = false;
    for (const extent& e : k_memory_extents) memory = memory || meets(e.base, e.size, first, last);
    int only = -1, windows = 0;
    for (int w = 0; w < count; w++) {
      if (meets(x.sorted[w].base, x.sorted[w].size, first, last)) {
        only = w;
        windows++;
      }
    }
    x.granule_route[at] = !memory && windows == 1 ? uint8_t(only + 1) : 0;
  }
}

// The windows of the table's rows; built for the rows it starts with, and
// again at each power-on for the rows then fitted.
window_index g_windows;

void route_granules(route_table* t) {
  for (uint32_t at = 0; at < k_granules; at++) t->of[at] = &g_windows.routes[g_windows.granule_route[at]];
}

route_table g_route_of;

// The decode of the rows the table holds.
void index_devices() {
  index_windows(&g_windows);
  route_granules(&g_route_of);
  g_spin_run_word = k_no_run_word;
}

const bool g_devices_indexed = (index_devices(), true);

// The window that holds a, searched from the window from on (at or before
// a's granule's first), or k_unassigned.
inline const window* window_at(uint32_t a, const window* from) {
  for (const window* w = from;; ++w) {
    if (a - w->base < w->size) return w;
    if (w->base > a) return &k_unassigned;
  }
}

inline const window* granule_first(uint32_t a) {
  return g_windows.sorted + g_windows.granule_first[a >> k_granule_shift];
}

// The row whose window holds a, or null for unassigned space.
inline const kt_device* device_at(uint32_t a) { return window_at(a, granule_first(a))->device; }

// True when a lies in no memory extent, so only the device path can take it.
inline bool device_only(uint32_t a) {
  const slice& s = g_windows.slices[a >> 24];
  return a - s.memory_base >= s.memory_size;
}

uint32_t size_mask(int size) { return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

// A device read of N = 1, 2 or 4 bytes that lies inside one aligned word,
// with the windows searched from the window from on: the count, the time,
// the spin watch and the timing tick, then the device's answer.
// The device's answer, once the access is charged and the tick taken.
template <int N>
inline uint32_t dev_answer_now(uint32_t a, const window* from) {
  const window* w = window_at(a, from);
  // A whole word lies at an aligned address, so every device reads it as it
  // stands and the call can end the read.
  if constexpr (N == 4) return w->read(a, 4, 1);
  return w->flags & k_dev_registers ? kt_word_bytes(w->read(a & ~3u, 4, 1), a, N) : w->read(a, N, 1);
}

// The count, the time, the spin watch and the timing tick of a device
// read, then the device's answer.
template <int N>
inline uint32_t dev_answer(uint32_t a, const window* from) {
  kt_work += 1;
  spin_watch(spin_key(a, false));
  irq_tick();
  return dev_answer_now<N>(a, from);
}

// The same read timed by page while fine stage timing is on.
template <int N>
[[gnu::noinline]] uint32_t dev_read_timed(uint32_t a, const window* from) {
  uint64_t start = kt_fine_stamp();
  uint32_t v = dev_answer<N>(a, from);
  page_time(&g_read_pages, a, kt_fine_stamp() - start);
  return v;
}

// The same read recorded or replayed by the probe's device log.
template <int N>
[[gnu::noinline]] uint32_t dev_read_logged(uint32_t a, const window* from) {
  uint32_t v = kt_fine_on() ? dev_read_timed<N>(a, from) : dev_answer<N>(a, from);
  return kt_diag->io_read(N, a, v);
}

template <int N>
[[gnu::noinline]] uint32_t dev_read(uint32_t a, const window* from) {
  if (kt_io_mode) [[unlikely]] return dev_read_logged<N>(a, from);
  if (kt_fine_on()) [[unlikely]] return dev_read_timed<N>(a, from);
  return dev_answer<N>(a, from);
}

// A device write to unassigned space: the stand-in takes it, or it is dropped.
[[gnu::noinline]] void dev_write_unassigned(uint32_t a, uint32_t v, int size) {
  if (stand_in_holds(a)) [[unlikely]] {
    g_stand_in->write(a, v, size);
  } else {
    bus_note_dropped_write(a);
  }
}

// Merges the bytes into the word at their big-endian place, read without
// consuming any status.
[[gnu::noinline]] void dev_write_merged(const kt_device* d, uint32_t a, uint32_t v, int size) {
  uint32_t shift = 8 * (4 - size - (a & 3));
  uint32_t word = d->read(a & ~3u, 4, 0);
  word = (word & ~(size_mask(size) << shift)) | v << shift;
  d->write(a & ~3u, word, 4);
}

// A charged write (v masked to its size) to its device, or to none.
inline void dev_write_to(const kt_device* d, uint32_t a, uint32_t v, int size) {
  if (d == nullptr) [[unlikely]] return dev_write_unassigned(a, v, size);
  if (!(d->flags & k_dev_registers) || size == 4) return d->write(a, v, size);
  dev_write_merged(d, a, v, size);
}

// A write (v masked to its size) once it is in the digest: free, or charged
// with the time and the spin watch, to its device.
inline void dev_write_counted(uint32_t a, uint32_t v, int size) {
  const kt_device* d = device_at(a);
  if (d != nullptr && (d->flags & k_dev_free_writes)) return d->write(a, v, size);
  kt_work += 1;
  spin_watch(spin_key(a, true));
  dev_write_to(d, a, v, size);
}

// The write with the diagnostics' work around it: fine timing, the device
// log's record or replay, and the digest's fold.
[[gnu::noinline]] void dev_write_diagnosed(uint32_t a, uint32_t v, int size) {
  bool fine = kt_fine_on();
  uint64_t start = fine ? kt_fine_stamp() : 0;
  v &= size_mask(size);
  if (kt_io_mode) [[unlikely]] kt_diag->io_write(size, a, v);
  devlog_note(uint32_t(size), a, v);
  dev_write_counted(a, v, size);
  if (fine) page_time(&g_write_pages, a, kt_fine_stamp() - start);
}

// A device write of 1, 2 or 4 bytes that lies inside one aligned word. Its
// common case, without the diagnostics, calls nothing before the device.
void dev_write(uint32_t a, uint32_t v, int size) {
  if (kt_io_mode | kt_fine_on() | g_devlog_folding) [[unlikely]] return dev_write_diagnosed(a, v, size);
  v &= size_mask(size);
  g_devlog_n++;
  dev_write_counted(a, v, size);
}

// ---- whole accesses -------------------------------------------------------------------------

// A straddling access as its single bytes (see the top of the file).
uint32_t read_bytes(uint32_t a, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    uint64_t at = uint64_t(a) + i;
    v = v << 8 | (at < k_space_end ? bus_read8(uint32_t(at)) : 0);
  }
  return v;
}

void write_bytes(uint32_t a, uint32_t v, int n) {
  for (int i = 0; i < n; i++) {
    uint64_t at = uint64_t(a) + i;
    uint32_t byte = (v >> (8 * (n - 1 - i))) & 0xFF;
    if (at < k_space_end) {
      bus_write8(uint32_t(at), byte);
    } else {
      g_dropped_writes[0xFF]++;
    }
  }
}

template <int N>
inline uint32_t load_be(const uint8_t* p) {
  if constexpr (N == 2) return load_be16(p);
  else return load_be32(p);
}

template <int N>
inline void store_be(uint8_t* p, uint32_t v) {
  if constexpr (N == 2) store_be16(p, v);
  else store_be32(p, v);
}

// A read the slice test could not send to the device path at once.
template <int N>
[[gnu::noinline]] uint32_t read_decoded(uint32_t a) {
  const uint8_t* p;
  uint64_t room;
  // No memory lies in the ROM windows' slice, so their reads skip those tests.
  bool direct = a >= k_crom_window_base ? rom_view(a, &p, &room) : read_view(a, &p, &room);
  if (direct) return room >= N ? load_be<N>(p) : read_bytes(a, N);
  if ((a & 3) + N > 4) return read_bytes(a, N);
  return dev_read<N>(a, granule_first(a));
}

template <int N>
[[gnu::always_inline]] inline uint32_t read_n(uint32_t a) {
  if (device_only(a) && (a & 3) + N <= 4) return dev_read<N>(a, granule_first(a));
  return read_decoded<N>(a);
}

template <int N>
inline void write_n(uint32_t a, uint32_t v) {
  uint8_t* p;
  uint64_t room;
  write_kind kind = write_view(a, &p, &room);
  if (kind != k_write_device) {
    if (room < N) return write_bytes(a, v, N);
    store_be<N>(p, v);
    if (kind == k_write_vram) mark_vram(a, N);
    return;
  }
  if ((a & 3) + N > 4) return write_bytes(a, v, N);
  dev_write(a, v, N);
}

// ---- memories -------------------------------------------------------------------------------

uint8_t* board_alloc(size_t size) {
  void* p = std::calloc(size, 1);
  if (p == nullptr) kt_fatal(1, "[kaltorrecomp] out of memory allocating the board (%zu bytes)\n", size);
  return static_cast<uint8_t*>(p);
}

void board_free(uint8_t** p, uint32_t* limit) {
  std::free(*p);
  *p = nullptr;
  if (limit) *limit = 0;
}

// A DMA copy inside the host memories, forwards in ascending order: when the
// destination overlaps the source from above, each chunk of the distance
// between them copies bytes the previous chunk has just written, so the
// first bytes repeat as a byte-by-byte copy would repeat them.
void copy_forward(uint8_t* dst, const uint8_t* src, uint64_t n) {
  uintptr_t d = reinterpret_cast<uintptr_t>(dst);
  uintptr_t s = reinterpret_cast<uintptr_t>(src);
  if (d <= s || d >= s + n) {
    std::memmove(dst, src, n);
    return;
  }
  uint64_t distance = d - s;
  for (uint64_t at = 0; at < n; at += distance) std::memcpy(dst + at, src + at, std::min(distance, n - at));
}

void set_all_dirty() { std::memset(g_vram_dirty, 1, sizeof g_vram_dirty); }

void clear_counters() {
  std::memset(g_dev_reads, 0, sizeof g_dev_reads);
  std::memset(g_dropped_writes, 0, sizeof g_dropped_writes);
  std::memset(g_spin, 0, sizeof g_spin);
  g_spin_left = k_spin_window;
  g_spin_run_mark = k_spin_window;
  g_spin_run_key = k_spin_no_run;
  g_spin_run_word = k_no_run_word;
  g_spin_field = kaltorrecomp_frame_count();
  g_devlog_open = k_devlog_open_basis;
  g_devlog_n = 0;
  g_read_pages = {};
  g_write_pages = {};
  for (int i = 0; i < k_dsub_count; i++) g_dsub_mark[i] = kt_dsub_ticks(i);
  g_hi_snap_bytes_mark = kt_dsub_bytes(k_dsub_hi_snap);
}

// A culling or polygon block: the scene model's live copy when it keeps a
// whole one, else the map's own memory.
uint8_t* state_source(uint8_t* (*live)(size_t*), uint8_t* own, uint32_t size) {
  size_t live_size = 0;
  uint8_t* p = live(&live_size);
  return p != nullptr && live_size >= size ? p : own;
}

// The texture FIFO exists only while the scene model runs on emulated
// memories.
bool fifo_wanted() { return g_r3d->emu_mem() != 0; }

void allocate_memories() {
  g_ram = board_alloc(k_ram_size);
  bus_ram_limit = k_ram_size;
  g_cull_lo = board_alloc(k_cull_lo_size);
  g_cull_lo_limit = k_cull_lo_size;
  g_cull_hi = board_alloc(k_cull_hi_size);
  g_cull_hi_limit = k_cull_hi_size;
  g_poly = board_alloc(k_poly_size);
  g_poly_limit = k_poly_size;
  g_vram = board_alloc(k_vram_size);
  g_vram_limit = k_vram_size;
  g_backup = board_alloc(k_backup_size);
  g_backup_limit = k_backup_size;
  if (fifo_wanted()) g_texfifo = board_alloc(k_texfifo_size);
}

// The memories of a board that is already up, zeroed in place.
void clear_memories() {
  std::memset(g_ram, 0, k_ram_size);
  std::memset(g_cull_lo, 0, k_cull_lo_size);
  std::memset(g_cull_hi, 0, k_cull_hi_size);
  std::memset(g_poly, 0, k_poly_size);
  std::memset(g_vram, 0, k_vram_size);
  std::memset(g_backup, 0, k_backup_size);
  if (g_texfifo != nullptr) std::memset(g_texfifo, 0, k_texfifo_size);
}

// ---- the device map's own row ---------------------------------------------------------------

// Power-on of what the map keeps besides its memories' contents: every
// dirty mark set, the FIFO present as the scene model wants it and empty,
// the counters and the digest cleared.
void map_reset() {
  if (g_ram != nullptr && fifo_wanted() && g_texfifo == nullptr) g_texfifo = board_alloc(k_texfifo_size);
  if (!fifo_wanted()) board_free(&g_texfifo, nullptr);
  g_texfifo_used = 0;
  set_all_dirty();
  clear_counters();
  g_r3d_triggers = 0;
}

// The memories in the order RAM, backup, video, culling low and high,
// polygon, then the FIFO's count and bytes.
void map_memories_state(kt_state_stream* s) {
  if (g_ram == nullptr) {
    kt_log_write("[kaltorrecomp] state: the board is not up\n");
    kt_state_fail(s);
    return;
  }
  bool check = kt_state_saving(s) == kt_state_check;
  bool load = kt_state_saving(s) == kt_state_load;
  kt_state_io(s, g_ram, k_ram_size);
  kt_state_io(s, g_backup, k_backup_size);
  kt_state_io(s, g_vram, k_vram_size);
  if (!check) set_all_dirty();
  kt_state_io(s, state_source(g_r3d->cull_lo_live, g_cull_lo, k_cull_lo_size), k_cull_lo_size);
  kt_state_io(s, state_source(g_r3d->cull_hi_live, g_cull_hi, k_cull_hi_size), k_cull_hi_size);
  kt_state_io(s, state_source(g_r3d->poly_live, g_poly, k_poly_size), k_poly_size);
  if (!check && !g_r3d->emu_mem()) g_texfifo_used = 0;

  // The FIFO: its count, then as many bytes. A count the FIFO cannot hold
  // fails the stream rather than leave a fill count past the buffer.
  uint64_t count = g_texfifo != nullptr ? g_texfifo_used : 0;
  if (check) {
    // The count sizes the next block, so a check pass reads it too, into
    // this local alone.
    kt_state_stream peek = *s;
    peek.mode = kt_state_load;
    kt_state_io(&peek, &count, sizeof count);
    if (!kt_state_ok(&peek)) kt_state_fail(s);
  } else {
    kt_state_io(s, &count, sizeof count);
  }
  if (!kt_state_ok(s)) return;
  if (count > k_texfifo_size) {
    kt_log_write("[kaltorrecomp] state: texture FIFO count %llu exceeds its %u bytes\n",
                 (unsigned long long)count, k_texfifo_size);
    kt_state_fail(s);
    return;
  }
  uint8_t empty = 0;
  if (count == 0) {
    kt_state_io(s, &empty, 0);
  } else if (load || g_texfifo != nullptr) {
    if (g_texfifo == nullptr) g_texfifo = board_alloc(k_texfifo_size);
    kt_state_io(s, g_texfifo, uint32_t(count));
    if (load && kt_state_ok(s)) g_texfifo_used = count;
  } else {
    // A check pass without a FIFO reads past the bytes into a scratch buffer.
    uint8_t* scratch = board_alloc(k_texfifo_size);
    kt_state_io(s, scratch, uint32_t(count));
    std::free(scratch);
  }
  if (load && count == 0) g_texfifo_used = 0;
}

// The memories at the device map's place; the trigger count in the
// extension.
void map_state(kt_state_stream* s, kt_state_part part) {
  if (part == kt_part_device_map) {
    map_memories_state(s);
  } else if (part == kt_part_device_map_ext) {
    kt_state_io(s, &g_r3d_triggers, 8);
  }
}

void map_report() {
  bus_report_device_reads();
  bus_report_dropped_writes();
}

// ---- the texture FIFO's window ----------------------------------------------------------------

// The value's bytes, most significant first, while the FIFO has room.
void texfifo_write(uint32_t, uint32_t v, int size) {
  if (g_texfifo == nullptr) return;
  for (int i = size - 1; i >= 0; i--) {
    if (g_texfifo_used < k_texfifo_size) g_texfifo[g_texfifo_used++] = uint8_t(v >> (8 * i));
  }
}

}  // namespace

// ---- life ------------------------------------------------------------------------------------

void bus_init(const kt_rom_image roms[k_rom_count]) {
  for (int i = 0; i < k_rom_count; i++) {
    g_roms[i] = roms != nullptr ? roms[i] : kt_rom_image{nullptr, 0};
    if (g_roms[i].data == nullptr) g_roms[i].size = 0;
  }
  uint64_t program_size = std::min<uint64_t>(g_roms[k_rom_program].size, k_rom_window_size);
  g_program_start = k_space_end - program_size;

  index_devices();
  if (g_ram == nullptr) {
    allocate_memories();
  } else {
    clear_memories();
  }
  kt_ram_base = g_ram;
  kt_devices_reset();
  // A diagnostic switch, removed from the environment at start-up.
  if (const char* path = kt_switch_text(kt_sw::KT_BACKUP_PRELOAD)) {
    (void)bus_backup_preload(path);  // a file that cannot be read is logged
  }
}

int bus_backup_preload(const char* path) {
  if (!path || !*path || !g_backup) return -1;
  // Any file the size of a dump or so; its first 128 KB are the backup RAM.
  constexpr uint64_t k_preload_file_max = uint64_t{64} << 20;
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  int error = 0;
  if (os_file_read(path, k_preload_file_max, &bytes, &size, &error) != k_os_read_ok) {
    kt_log_write("[kaltorrecomp] backup preload: %s cannot be read\n", path);
    return -1;
  }
  size_t n = std::min<size_t>(bytes.size(), k_backup_size);
  std::memcpy(g_backup, bytes.data(), n);
  kt_log_write("[kaltorrecomp] backup preload: %zu bytes from %s\n", n, path);
  return int(n);
}

void bus_shutdown() {
  board_free(&g_ram, &bus_ram_limit);
  board_free(&g_cull_lo, &g_cull_lo_limit);
  board_free(&g_cull_hi, &g_cull_hi_limit);
  board_free(&g_poly, &g_poly_limit);
  board_free(&g_vram, &g_vram_limit);
  board_free(&g_backup, &g_backup_limit);
  board_free(&g_texfifo, nullptr);
  g_texfifo_used = 0;
  kt_ram_base = nullptr;
  for (kt_rom_image& rom : g_roms) rom = {nullptr, 0};
  g_program_start = k_space_end;
}

// ---- guest accesses -------------------------------------------------------------------------

uint32_t bus_read8_decode(uint32_t a) {
  const uint8_t* p;
  uint64_t room;
  if (device_only(a)) return dev_read<1>(a, granule_first(a));
  if (read_view(a, &p, &room)) return *p;
  return dev_read<1>(a, granule_first(a));
}

uint32_t bus_read16_decode(uint32_t a) { return read_n<2>(a); }

namespace {

inline const route& route_at(uint32_t a) {
  return *g_route_of.of[a >> k_granule_shift];
}

// The word of a in its granule's route: below the route's words only when a
// is an aligned word of its window.
inline uint32_t routed_word(const route& r, uint32_t a) { return std::rotr(a - r.base, 2); }

inline uint32_t routed_read(const route& r, uint32_t word, uint32_t a, int real_read) {
  if (r.word_reads) return r.word_reads[word](a, real_read);
  return r.read(a, 4, real_read);
}

inline void routed_write(const route& r, uint32_t word, uint32_t a, uint32_t v) {
  if (r.word_writes) return r.word_writes[word](a, v);
  r.write(a, v, 4);
}

// A routed word read from where the spin watch or the tick left the common
// case, each finishing the read, so the common case calls nothing before
// the device and keeps no register across a call.
[[gnu::noinline]] uint32_t routed_read_after_tick(uint32_t a) {
  irq_tick_full();
  const route& r = route_at(a);
  return routed_read(r, routed_word(r, a), a, 1);
}

// The word's read as one function, or null when the device has only read.
inline kt_word_read_fn routed_word_read(const route& r, uint32_t word) {
  return r.word_reads ? r.word_reads[word] : r.word_read;
}

// A run that this read started keeps the word's read; it is noted before
// the tick, whose interrupt may touch another register and so end the run.
[[gnu::noinline]] uint32_t routed_read_after_spin(uint32_t a) {
  spin_watch(spin_key(a, false));
  const route& r = route_at(a);
  uint32_t word = routed_word(r, a);
  if (g_spin_run_key == a) {
    g_spin_run_read = routed_word_read(r, word);
    if (g_spin_run_read) g_spin_run_word = a;
  }
  irq_tick();
  return routed_read(r, word, a, 1);
}

// A word read that goes on with a run at a routed word: charged, watched and
// ticked as any, and answered by the read the run keeps.
inline uint32_t run_word_read(uint32_t a) {
  kt_work += 1;
  if (--g_spin_left == 0) [[unlikely]] {
    g_spin_left = 1;  // the spin watch takes this access again, whole
    return routed_read_after_spin(a);
  }
  if (!irq_tick_quiet()) [[unlikely]] return routed_read_after_tick(a);
  return g_spin_run_read(a, k_read_after_quiet_tick);
}

// The whole decode of a word read or write, kept out of line so the common
// case needs no registers saved.
[[gnu::noinline]] uint32_t read32_decoded(uint32_t a) { return read_n<4>(a); }
[[gnu::noinline]] void write32_decoded(uint32_t a, uint32_t v) { write_n<4>(a, v); }

}  // namespace

// A word read at an aligned address of a routed window is the device path's
// common case and is served here whole, with no route while it goes on with
// a run; the rest takes the whole decode. An aligned read's spin key is its
// address.
uint32_t bus_read32_decode(uint32_t a) {
  if (a == g_spin_run_word) {
    if (kt_io_mode | kt_fine_on()) [[unlikely]] return read32_decoded(a);
    return run_word_read(a);
  }
  const route& r = route_at(a);
  uint32_t word = routed_word(r, a);
  if (word >= r.words || (kt_io_mode | kt_fine_on())) [[unlikely]] return read32_decoded(a);
  kt_work += 1;
  if (a != g_spin_run_key) [[unlikely]] return routed_read_after_spin(a);
  if (--g_spin_left == 0) [[unlikely]] {
    g_spin_left = 1;  // the spin watch takes this access again, whole
    return routed_read_after_spin(a);
  }
  if (!irq_tick_quiet()) [[unlikely]] return routed_read_after_tick(a);
  return routed_read(r, word, a, k_read_after_quiet_tick);
}

uint64_t bus_read64(uint32_t a) {
  uint64_t high = bus_read32(a);
  uint64_t second = uint64_t(a) + 4;
  uint64_t low = second < k_space_end ? bus_read32(uint32_t(second)) : 0;
  return high << 32 | low;
}

void bus_write8_decode(uint32_t a, uint32_t v) {
  uint8_t* p;
  uint64_t room;
  write_kind kind = write_view(a, &p, &room);
  if (kind == k_write_device) return dev_write(a, v & 0xFF, 1);
  *p = uint8_t(v);
  if (kind == k_write_vram) mark_vram(a, 1);
}

void bus_write16_decode(uint32_t a, uint32_t v) { write_n<2>(a, v); }

namespace {

[[gnu::noinline]] void routed_write_after_spin(uint32_t a, uint32_t v) {
  spin_watch(spin_key(a, true));
  const route& r = route_at(a);
  routed_write(r, routed_word(r, a), a, v);
}

}  // namespace

// As bus_read32_decode for writes; a write's spin key is its address with
// bit 0 set.
void bus_write32_decode(uint32_t a, uint32_t v) {
  const route& r = route_at(a);
  uint32_t word = routed_word(r, a);
  if (word >= r.words || (kt_io_mode | kt_fine_on() | g_devlog_folding)) [[unlikely]] {
    return write32_decoded(a, v);
  }
  g_devlog_n++;
  if (r.flags & k_dev_free_writes) return routed_write(r, word, a, v);
  kt_work += 1;
  if ((a | 1) != g_spin_run_key) [[unlikely]] return routed_write_after_spin(a, v);
  if (--g_spin_left == 0) [[unlikely]] {
    g_spin_left = 1;
    return routed_write_after_spin(a, v);
  }
  routed_write(r, word, a, v);
}

void bus_write64(uint32_t a, uint64_t v) {
  bus_write32(a, uint32_t(v >> 32));
  uint64_t second = uint64_t(a) + 4;
  if (second < k_space_end) {
    bus_write32(uint32_t(second), uint32_t(v));
  } else {
    g_dropped_writes[0xFF]++;
  }
}

const uint8_t* bus_read_span(uint32_t a, uint32_t n) {
  const uint8_t* p;
  uint64_t room;
  if (n == 0 || !read_view(a, &p, &room) || room < n) return nullptr;
  return p;
}

void bus_dma_copy(uint32_t dst, uint32_t src, uint32_t len) {
  if (len == 0 || g_r3d->dma(dst, src, len)) return;
  if (dst - k_texfifo_base < k_texfifo_window && g_texfifo == nullptr) {
    // No FIFO to fill, but the traffic still counts in the digest.
    for (uint32_t i = 0; i < len; i++) devlog_note(1, dst + i, bus_read8(src + i));
    return;
  }
  const uint8_t* from;
  uint8_t* to;
  uint64_t from_room, to_room;
  // Video memory is left to the byte copy, which keeps its marks per byte.
  if (read_view(src, &from, &from_room) && from_room >= len &&
      write_view(dst, &to, &to_room) == k_write_memory && to_room >= len) {
    copy_forward(to, from, len);
    return;
  }
  // A device takes a move of whole words a word at a time, as the bus
  // carries it: a port that acts on every write (the board's flush) sees
  // one write a word, not four.
  uint8_t* unused;
  uint64_t unused_room;
  if (((dst | src | len) & 3) == 0 && write_view(dst, &unused, &unused_room) == k_write_device) {
    for (uint32_t i = 0; i < len; i += 4) bus_write32(dst + i, bus_read32(src + i));
    return;
  }
  for (uint32_t i = 0; i < len; i++) bus_write8(dst + i, bus_read8(src + i));
}

// ---- host access ------------------------------------------------------------------------------

namespace {
template <class T>
T* with_size(T* p, uint64_t* size, uint64_t n) {
  if (size) *size = p != nullptr ? n : 0;
  return p;
}
}  // namespace

uint8_t* bus_ram() { return g_ram; }
uint8_t* bus_backup(uint64_t* size) { return with_size(g_backup, size, k_backup_size); }
uint8_t* bus_vram(uint64_t* size) { return with_size(g_vram, size, k_vram_size); }
uint8_t* bus_cull_lo(uint64_t* size) { return with_size(g_cull_lo, size, k_cull_lo_size); }
uint8_t* bus_cull_hi(uint64_t* size) { return with_size(g_cull_hi, size, k_cull_hi_size); }
uint8_t* bus_poly(uint64_t* size) { return with_size(g_poly, size, k_poly_size); }

const uint8_t* bus_vrom(uint64_t* size) {
  if (size) *size = g_roms[k_rom_vrom].size;
  return g_roms[k_rom_vrom].data;
}

uint8_t* bus_texfifo(uint64_t* used, uint64_t* capacity) {
  if (used) *used = g_texfifo != nullptr ? g_texfifo_used : 0;
  if (capacity) *capacity = g_texfifo != nullptr ? k_texfifo_size : 0;
  return g_texfifo;
}

void bus_texfifo_reset() { g_texfifo_used = 0; }

uint8_t* bus_vram_dirty(uint64_t* count) {
  if (count) *count = k_vram_pages;
  return g_vram_dirty;
}

uint32_t* bus_tilegen_regs() { return dev_tilegen_regs(); }

eeprom_record* bus_eeprom() { return eeprom_get(); }

uint64_t bus_r3d_trigger_count() { return g_r3d_triggers; }

void bus_bank_state(uint32_t record[2], int load) {
  if (load) {
    g_crom_bank = record[0];
    g_crom_bank_reg = record[1];
  } else {
    record[0] = g_crom_bank;
    record[1] = g_crom_bank_reg;
  }
}

void bus_crom_bank_write(uint8_t value) {
  g_crom_bank_reg = value;
  g_crom_bank = (~uint32_t(value) & 7) * k_bank_size;
}

uint32_t bus_crom_bank_reg() { return g_crom_bank_reg; }

void bus_note_dropped_write(uint32_t a) { g_dropped_writes[a >> 24]++; }

void bus_note_r3d_trigger() { g_r3d_triggers++; }

const kt_device* bus_device_at(uint32_t a) { return device_at(a); }

int bus_fit_r3d(const kt_r3d_port* port) {
  const kt_r3d_port* fitted = port != nullptr ? port : &k_null_r3d_port;
  if (fitted == g_r3d) return 0;
  if (g_ram != nullptr) {
    kt_log_write("[kaltorrecomp] device map: the 3D board is fitted before power-on, not while the board is up\n");
    return -1;
  }
  g_r3d = fitted;
  return 0;
}

const kt_r3d_port* bus_r3d() { return g_r3d; }

void bus_set_stand_in(const kt_device* device) { g_stand_in = device; }

// ---- save state -------------------------------------------------------------------------------

void bus_state(kt_state_stream* s) { kt_state_devices(s, kt_part_device_map); }

void bus_state_ext(kt_state_stream* s) { kt_state_devices(s, kt_part_device_map_ext); }

// ---- diagnostics ------------------------------------------------------------------------------

void bus_report_device_reads() {
  spin_flush();
  kt_log_write("[kaltorrecomp] device reads by address, F0xx pages:\n");
  for (int page = 0; page < 256; page++) {
    if (g_dev_reads[page]) kt_log_write("    F0%02X0000: %llu\n", page, (unsigned long long)g_dev_reads[page]);
  }
}

void bus_report_dropped_writes() {
  bool any = false;
  for (uint64_t n : g_dropped_writes) any = any || n != 0;
  if (!any) {
    kt_log_write("[kaltorrecomp] no writes were discarded\n");
    return;
  }
  kt_log_write("[kaltorrecomp] writes the board discarded, by page:\n");
  for (int page = 0; page < 256; page++) {
    if (g_dropped_writes[page]) {
      kt_log_write("    %02X000000: %llu\n", page, (unsigned long long)g_dropped_writes[page]);
    }
  }
}

namespace {

// Appends formatted text, never past the buffer's end.
void report_add(char* buffer, size_t size, size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void report_add(char* buffer, size_t size, size_t* used, const char* format, ...) {
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer + *used, size - *used, format, args);
  va_end(args);
  if (n > 0) *used = std::min(*used + size_t(n), size - 1);
}

constexpr const char* k_dsub_names[k_dsub_count] = {"commit", "records", "hi-snap", "tex", "handover", "los"};

struct page_total {
  uint64_t ticks = 0;
  uint64_t count = 0;
};

page_total table_total(const page_table& t) {
  page_total total;
  for (const page_slot& s : t.slot) {
    total.ticks += s.ticks;
    total.count += s.count;
  }
  return total;
}

}  // namespace

int bus_dev_report(char* buffer, size_t size, double ticks_per_us, double fields) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (!kt_fine_on()) return 0;

  // Milliseconds a field from ticks, and a count a field.
  double per_field = fields > 0 ? 1.0 / fields : 0.0;
  double ms_per_tick = ticks_per_us > 0 ? per_field / (ticks_per_us * 1000.0) : 0.0;
  size_t used = 0;
  page_total reads = table_total(g_read_pages);
  page_total writes = table_total(g_write_pages);
  report_add(buffer, size, &used,
             "[stage-dev] reads %.0f a field %.2f ms, writes %.0f a field %.2f ms; top pages (ms, accesses a field):",
             double(reads.count) * per_field, double(reads.ticks) * ms_per_tick, double(writes.count) * per_field,
             double(writes.ticks) * ms_per_tick);

  // The eight slowest pages of both tables.
  struct ranked {
    char kind;
    const page_slot* slot;
  } all[2 * k_page_slots];
  int n = 0;
  for (const page_slot& s : g_read_pages.slot) {
    if (s.key) all[n++] = {'R', &s};
  }
  for (const page_slot& s : g_write_pages.slot) {
    if (s.key) all[n++] = {'W', &s};
  }
  int top = std::min(n, 8);
  std::partial_sort(all, all + top, all + n,
                    [](const ranked& x, const ranked& y) { return x.slot->ticks > y.slot->ticks; });
  for (int i = 0; i < top; i++) {
    report_add(buffer, size, &used, " %c %04X %.2f x%.0f", all[i].kind, all[i].slot->key - 1,
               double(all[i].slot->ticks) * ms_per_tick, double(all[i].slot->count) * per_field);
  }

  report_add(buffer, size, &used, " | in them:");
  for (int i = 0; i < k_dsub_count; i++) {
    uint64_t now = kt_dsub_ticks(i);
    report_add(buffer, size, &used, " %s %.2f", k_dsub_names[i], double(now - g_dsub_mark[i]) * ms_per_tick);
    g_dsub_mark[i] = now;
  }
  uint64_t snap_bytes = kt_dsub_bytes(k_dsub_hi_snap);
  report_add(buffer, size, &used, " (hi-snap %.0f KB a field)",
             double(snap_bytes - g_hi_snap_bytes_mark) / 1024.0 * per_field);
  g_hi_snap_bytes_mark = snap_bytes;
  if (g_read_pages.full || g_write_pages.full) {
    report_add(buffer, size, &used, " (table full %u / %u)", g_read_pages.full, g_write_pages.full);
  }
  report_add(buffer, size, &used, "\n");
  g_read_pages = {};
  g_write_pages = {};
  return int(used);
}

uint64_t bus_device_reads(uint32_t page) {
  spin_flush();
  return g_dev_reads[page & 0xFF];
}

uint64_t bus_dropped_writes(uint32_t top_byte) { return g_dropped_writes[top_byte & 0xFF]; }

void bus_devlog_folding(int on) { g_devlog_folding = on != 0; }

uint64_t bus_devlog_hash() { return g_devlog_open * k_fnv1a64_prime; }

uint64_t bus_devlog_count() { return g_devlog_n; }

// ---- the device map's rows --------------------------------------------------------------------

constinit const kt_device k_dev_map = {
    .name = "device map",
    .state = map_state,
    .reset = map_reset,
    .report = map_report,
};

constinit const kt_device k_dev_texfifo = {
    .name = "texture FIFO",
    .base = k_texfifo_base,
    .size = k_texfifo_window,
    .flags = k_dev_free_writes,
    .read = kt_device_read_zero,
    .write = texfifo_write,
};

