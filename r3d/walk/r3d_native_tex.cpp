// The native texture path: the native sheet, its generation and its
// changed-rows bitmap (the one piece shared with a renderer's thread, under
// its lock), the queue of uploads that waits for the next trigger, the
// private page, residency keys with the high-definition provider, the
// texture hook, and the texture mode that turns all of it on. Uploads are
// decoded by the sheet's own decoder (r3d_tex.h).
#include "r3d/walk/r3d_native_tex.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "r3d/base/r3d_call_hash.h"
#include "r3d/base/r3d_memories.h"
#include "r3d/walk/r3d_tex.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

constexpr int k_undecided = -1;
constexpr int k_mode_compared = 2;

// A send's data is hashed only up to this many bytes.
constexpr uint64_t k_send_hashed_bytes = 0x40000;

// The queue holds at most this many bytes (records included) until the
// commit: four times the sheet's upload rows, more than a field of real
// uploads could use. Guest writes to the texture port (or a restored
// state) can queue copies without end, and past this they are dropped.
constexpr uint64_t k_queue_bytes_most = 4 * uint64_t{k_tex_upload_bytes};

constexpr uint32_t k_gamma_entries = 256;
constexpr int k_hook_gamma = 2;
constexpr uint32_t k_gamma_slot_shift = 6;
constexpr uint32_t k_gamma_slot_mask = 15;

constexpr uint32_t k_res_slots = 8192;
constexpr uint64_t k_res_x_mix = 0x9E3779B1;

constexpr uint32_t k_upload_row_mask = k_tex_upload_rows - 1;
constexpr uint32_t k_column_mask = k_tex_width - 1;

// ---- the call hash --------------------------------------------------------------------------

void hash_send(uint32_t header, const uint8_t* data, uint64_t length, int rom) {
  r3d_hash_call(k_tag_tex_send, &header, 1);
  r3d_hash_mix(rom ? 1 : 0);
  if (length > k_send_hashed_bytes) return;
  uint32_t low = uint32_t(length);
  r3d_hash_words(&low, 1);
  r3d_hash_bytes(data, length);
}

// ---- state ----------------------------------------------------------------------------------

// An upload waiting for the commit; its data bytes follow the record.
struct queued_upload {
  queued_upload* next;
  uint32_t header;
  uint64_t length;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

enum hd_state : uint8_t { k_hd_not_asked, k_hd_none, k_hd_present };

struct res_entry {
  int32_t generation;
  uint16_t x, y, w, h;
  uint8_t format;
  uint8_t valid;
  uint8_t hd;  // hd_state
  uint64_t key;
  r3d_hd_desc_t replacement;
};

// The mode and the sheet are decided and allocated before a renderer's
// thread starts; the take still reads them atomically.
std::atomic<int> g_mode{k_undecided};
std::atomic<uint16_t*> g_sheet{nullptr};
int32_t g_gen;

std::mutex g_rows_lock;
uint32_t g_rows[k_tex_row_words];  // under g_rows_lock

queued_upload* g_head;
queued_upload* g_tail;
uint64_t g_queued_bytes;   // records and data waiting in the queue
uint32_t g_dropped;        // sends dropped since the last commit
uint64_t g_dropped_bytes;

int32_t g_armed;
int32_t g_priv_gen;

r3d_tex_hook_fn g_hook;
void* g_hook_user;
r3d_hd_provider_fn g_provider;
void* g_provider_user;

res_entry g_res[k_res_slots];

// The generations the last comparison saw.
bool g_checked;
int32_t g_checked_emulated_gen, g_checked_gen;

r3d_ntex_stats_t g_stats;
bool g_sheet_refused;  // said once
bool g_report_registered;  // once a process: exit handlers cannot be removed

// ---- the mode and the sheet -----------------------------------------------------------------

// Silent when the path saw nothing (a run that ended before the game ran).
void report() {
  const r3d_ntex_stats_t& s = g_stats;
  if (!s.sends && !s.uploads && !s.residency_queries) return;
  kt_sum_write("[r3d-tex] %u sends, %u uploads, %u gamma tables\n", s.sends, s.uploads, s.gamma_tables);
  if (s.dropped_sends) kt_sum_write("[r3d-tex] %u uploads dropped by the full queue\n", s.dropped_sends);
  kt_sum_write("[r3d-tex] residency: %u queries, %u keys computed, %u HD lookups\n", s.residency_queries,
               s.key_computations, s.hd_lookups);
  if (s.checks) {
    kt_sum_write("[r3d-tex] sheet checks: %u, %u mismatching, %u texels differing\n", s.checks,
                 s.mismatching_checks, s.mismatching_texels);
  }
}

int decide() {
  int mode = g_mode.load(std::memory_order_acquire);
  if (mode != k_undecided) return mode;
  int32_t forced = 0;
  if (kt_switch_number(kt_sw::KT_R3D_TEX, &forced)) {
    mode = forced > 0 ? forced : 0;
  } else if (!r3d_rec_on()) {
    mode = 0;
  } else {
    mode = r3d_emu_mem() == 2 ? k_mode_compared : 1;
  }
  g_mode.store(mode, std::memory_order_release);
  if (mode > 0 && !g_report_registered) {
    g_report_registered = true;
    std::atexit(report);
  }
  return mode;
}

bool on() { return decide() > 0; }

uint16_t* sheet_now() {
  uint16_t* sheet = g_sheet.load(std::memory_order_acquire);
  if (sheet) return sheet;
  sheet = static_cast<uint16_t*>(std::calloc(k_tex_texels, sizeof(uint16_t)));
  if (!sheet && !g_sheet_refused) {
    g_sheet_refused = true;
    kt_log_write("[r3d-tex] out of memory for the native texture sheet: textures are dropped\n");
  }
  g_sheet.store(sheet, std::memory_order_release);
  return sheet;
}

uint16_t* sheet_if_any() { return g_sheet.load(std::memory_order_acquire); }

void mark_all_rows() {
  std::lock_guard<std::mutex> hold(g_rows_lock);
  std::fill(std::begin(g_rows), std::end(g_rows), 0xFFFFFFFFu);
}

// ---- uploads --------------------------------------------------------------------------------

void notify_hook(uint32_t header, const uint16_t* sheet) {
  r3d_tex_header_t t = r3d_tex_header_decode(header);
  const uint16_t* at = sheet + size_t(t.page * k_tex_page_rows + t.y) * k_tex_width + t.x;
  g_hook(g_hook_user, int(t.page), int(t.x), int(t.y), int(t.w), int(t.h), at);
}

void apply(uint32_t header, const uint8_t* data, uint64_t length, int rom) {
  g_stats.sends++;
  uint32_t changed[k_tex_row_words] = {};
  uint16_t* sheet = sheet_if_any();
  if (!r3d_tex_decode(sheet, header, data, length, rom, changed)) return;
  {
    std::lock_guard<std::mutex> hold(g_rows_lock);
    for (int k = 0; k < k_tex_row_words; k++) g_rows[k] |= changed[k];
  }
  g_stats.uploads++;
  g_gen++;
  if (g_hook) notify_hook(header, sheet);
}

// Whether the queue has room for a record of length data bytes.
bool queue_room(uint64_t length) {
  return length <= k_queue_bytes_most - sizeof(queued_upload) &&
         g_queued_bytes + sizeof(queued_upload) + length <= k_queue_bytes_most;
}

bool enqueue(uint32_t header, const uint8_t* data, uint64_t length) {
  if (length > SIZE_MAX - sizeof(queued_upload)) return false;
  auto* entry = static_cast<queued_upload*>(std::malloc(sizeof(queued_upload) + size_t(length)));
  if (!entry) return false;
  entry->next = nullptr;
  entry->header = header;
  entry->length = length;
  if (length) std::memcpy(entry->bytes(), data, size_t(length));
  if (g_tail) {
    g_tail->next = entry;
  } else {
    g_head = entry;
  }
  g_tail = entry;
  g_queued_bytes += sizeof(queued_upload) + length;
  return true;
}

// Said once a commit, with what the commit's queue could not take.
void report_dropped() {
  if (!g_dropped) return;
  kt_log_write("[r3d-tex] %u uploads (%llu bytes) dropped: the queue holds %llu bytes until the commit\n",
               g_dropped, static_cast<unsigned long long>(g_dropped_bytes),
               static_cast<unsigned long long>(k_queue_bytes_most));
  g_dropped = 0;
  g_dropped_bytes = 0;
}

void free_queue(queued_upload* entry) {
  while (entry) {
    queued_upload* next = entry->next;
    std::free(entry);
    entry = next;
  }
}

// ---- residency ------------------------------------------------------------------------------

uint64_t fold16(uint64_t key, uint32_t value) {
  key = kt_fnv1a64_byte(key, uint8_t(value));
  return kt_fnv1a64_byte(key, uint8_t(value >> 8));
}

uint64_t key_begin(uint32_t format, uint32_t w, uint32_t h) {
  uint64_t key = kt_fnv1a64_byte(k_fnv1a64_basis, uint8_t(format));
  return fold16(fold16(key, w), h);
}

// Rows are taken modulo 2048, so a rectangle of the private page is keyed
// by the texels of the same rows of page 0. The asset dump's index holds
// keys made this way, and a key made from the private page's own texels
// would no longer find its entries.
uint64_t sheet_key(const uint16_t* sheet, uint32_t format, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  uint64_t key = key_begin(format, w, h);
  uint16_t mask = r3d_texel_mask(format);
  for (uint32_t i = 0; i < h; i++) {
    const uint16_t* row = sheet + size_t((y + i) & k_upload_row_mask) * k_tex_width;
    for (uint32_t j = 0; j < w; j++) key = fold16(key, row[(x + j) & k_column_mask] & mask);
  }
  return key;
}

bool is_current(const res_entry& e, uint32_t format, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return e.valid && e.generation == g_gen && e.x == x && e.y == y && e.w == w && e.h == h && e.format == format;
}

res_entry* lookup(uint32_t format, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint16_t* sheet = sheet_if_any();
  if (!sheet) return nullptr;
  g_stats.residency_queries++;
  uint64_t k = (uint64_t(h) << 31) ^ (uint64_t(format) << 41) ^ (uint64_t(w) << 23) ^ (uint64_t(y) << 11) ^
               (uint64_t(x) * k_res_x_mix);
  res_entry& e = g_res[(k ^ (k >> 17)) & (k_res_slots - 1)];
  if (is_current(e, format, x, y, w, h)) return &e;
  e = res_entry{};
  e.valid = 1;
  e.generation = g_gen;
  e.x = uint16_t(x);
  e.y = uint16_t(y);
  e.w = uint16_t(w);
  e.h = uint16_t(h);
  e.format = uint8_t(format);
  e.key = sheet_key(sheet, format, x, y, w, h);
  g_stats.key_computations++;
  return &e;
}

bool replacement_given(const r3d_hd_desc_t& d) { return d.width && d.height && d.pixels; }

}  // namespace

// ---- the texture mode -----------------------------------------------------------------------

int r3d_ntex_mode() { return decide(); }
int r3d_ntex_active() { return on() ? 1 : 0; }

void r3d_api_tex_prealloc() {
  if (on()) (void)sheet_now();
}

// ---- uploads --------------------------------------------------------------------------------

void r3d_ntex_send(uint32_t header, const uint8_t* data, uint64_t length, int rom) {
  if (!data) length = 0;
  hash_send(header, data, length, rom);
  // A ROM copy is applied at once, so it lands before any FIFO record
  // queued ahead of it.
  if (!rom && !queue_room(length)) {
    g_dropped++;
    g_dropped_bytes += length;
    g_stats.dropped_sends++;
    return;
  }
  if (!rom && enqueue(header, data, length)) return;
  if (!on()) return;
  (void)sheet_now();
  apply(header, data, length, rom);
}

void r3d_api_tex_commit() {
  queued_upload* entry = g_head;
  g_head = g_tail = nullptr;
  g_queued_bytes = 0;
  report_dropped();
  if (entry && on() && sheet_now()) {
    for (queued_upload* e = entry; e; e = e->next) apply(e->header, e->bytes(), e->length, 0);
  }
  free_queue(entry);
}

int r3d_ntex_gamma(uint32_t selector, const uint32_t* words, uint32_t count) {
  uint32_t n = words ? std::min(count, k_gamma_entries) : 0;
  const uint32_t args[2] = {selector, count};
  r3d_hash_call(k_tag_tex_gamma, args, 2);
  r3d_hash_words(words, n);
  if (!on()) return 0;
  uint16_t table[k_gamma_entries];
  for (uint32_t i = 0; i < n; i++) table[i] = uint16_t(words[i] & 0xFF);
  g_stats.gamma_tables++;
  g_stats.uploads++;
  if (!g_hook) return 0;
  return g_hook(g_hook_user, k_hook_gamma, int((selector >> k_gamma_slot_shift) & k_gamma_slot_mask), 0, int(n), 1,
                table);
}

int r3d_api_tex_upload(int kind, int x, int y, int w, int h, const uint16_t* data) {
  g_stats.uploads++;
  if (kind == 0 || kind == 1) g_gen++;
  return g_hook ? g_hook(g_hook_user, kind, x, y, w, h, data) : 0;
}

// ---- the sheet ------------------------------------------------------------------------------

uint16_t* r3d_api_tex_sheet() { return on() ? sheet_now() : sheet_if_any(); }

uint16_t* r3d_api_tex_sheet_live() { return on() ? sheet_now() : nullptr; }

int32_t r3d_api_tex_generation() { return g_gen; }

int32_t r3d_api_tex_sheet_rows() { return g_armed ? int32_t(k_tex_rows) : int32_t(k_tex_upload_rows); }

// The copy and the clear are one critical section, so no row marked by the
// game thread in between is lost.
int r3d_api_tex_rows_take(uint32_t out[64]) {
  if (!on() || !sheet_if_any() || r3d_emu_mem() == 1) return 0;
  std::lock_guard<std::mutex> hold(g_rows_lock);
  std::memcpy(out, g_rows, sizeof g_rows);
  std::fill(std::begin(g_rows), std::end(g_rows), 0u);
  return 1;
}

void r3d_api_tex_reset() {
  r3d_hash_call(k_tag_tex_reset, nullptr, 0);
  if (!on()) return;
  if (uint16_t* sheet = sheet_now()) std::memset(sheet, 0, k_tex_upload_bytes);
  mark_all_rows();
  g_gen++;
}

void r3d_api_tex_resync(const uint16_t* source) {
  if (!on() || !source) return;
  uint16_t* sheet = sheet_now();
  if (sheet && sheet != source) std::memcpy(sheet, source, k_tex_upload_bytes);
  mark_all_rows();
  g_gen++;
}

void r3d_api_tex_check(const uint16_t* emulated, int32_t emulated_generation) {
  const uint16_t* sheet = sheet_if_any();
  if (decide() != k_mode_compared || !emulated || !sheet) return;
  if (g_checked && g_checked_emulated_gen == emulated_generation && g_checked_gen == g_gen) return;
  g_checked = true;
  g_checked_emulated_gen = emulated_generation;
  g_checked_gen = g_gen;
  g_stats.checks++;
  size_t texels = size_t(k_tex_width) * k_tex_upload_rows;
  size_t first = texels;
  uint32_t differing = 0;
  for (size_t i = 0; i < texels; i++) {
    if (sheet[i] == emulated[i]) continue;
    if (differing++ == 0) first = i;
  }
  if (!differing) return;
  g_stats.mismatching_checks++;
  g_stats.mismatching_texels += differing;
  kt_log_write("[r3d-tex] native and emulated sheets differ in %u texels; the first at (%zu, %zu): native %04X, "
               "emulated %04X\n",
               differing, first % k_tex_width, first / k_tex_width, unsigned(sheet[first]),
               unsigned(emulated[first]));
}

// ---- the private page -----------------------------------------------------------------------

// The emulated sheet takes the store too, so memory mode 1 (where the
// native path is off) draws the page as well.
void r3d_api_tex_private(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t format,
                         const uint16_t* texels) {
  if (on()) r3d_tex_private_store(sheet_now(), x, y, w, h, format, texels);
  r3d_tex_private_emulated(x, y, w, h, format, texels);
  g_gen++;
  g_priv_gen++;
  g_armed = 1;
}

int r3d_api_tex_private_armed() { return g_armed; }
int32_t r3d_api_tex_private_gen() { return g_priv_gen; }
int r3d_api_tex_private_reserved() { return 1; }
void r3d_api_tex_private_reserve() {}

// ---- hooks ----------------------------------------------------------------------------------

void r3d_api_set_tex_hook(r3d_tex_hook_fn hook, void* user) {
  g_hook = hook;
  g_hook_user = user;
}

void r3d_api_set_hd_provider(r3d_hd_provider_fn provider, void* user) {
  g_provider = provider;
  g_provider_user = user;
  g_gen++;
}

// ---- residency keys -------------------------------------------------------------------------

uint32_t r3d_api_tex_fmt_mask(uint32_t format) {
  return uint32_t(int32_t(int16_t(r3d_texel_mask(format))));
}

uint64_t r3d_api_tex_key(uint32_t format, uint32_t w, uint32_t h, const uint16_t* texels, uint32_t mask) {
  uint64_t key = key_begin(format, w, h);
  uint64_t n = texels ? uint64_t(w) * h : 0;
  for (uint64_t i = 0; i < n; i++) key = fold16(key, texels[i] & mask);
  return key;
}

uint64_t r3d_api_tex_resident(uint32_t format, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const res_entry* e = lookup(format, x, y, w, h);
  return e ? e->key : 0;
}

const r3d_hd_desc_t* r3d_api_tex_hd(uint32_t format, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  res_entry* e = lookup(format, x, y, w, h);
  if (!e || !g_provider) return nullptr;
  if (e->hd == k_hd_present) return &e->replacement;
  if (e->hd == k_hd_none) return nullptr;
  g_stats.hd_lookups++;
  r3d_hd_desc_t found{};
  if (g_provider(g_provider_user, e->key, format, w, h, &found) && replacement_given(found)) {
    e->replacement = found;
    e->hd = k_hd_present;
    return &e->replacement;
  }
  e->hd = k_hd_none;
  return nullptr;
}

// ---- counts and reset -----------------------------------------------------------------------

const r3d_ntex_stats_t* r3d_ntex_stats() { return &g_stats; }
uint64_t r3d_ntex_queued_bytes() { return g_queued_bytes; }

void r3d_ntex_reset() {
  free_queue(g_head);
  g_head = g_tail = nullptr;
  g_queued_bytes = 0;
  g_dropped = 0;
  g_dropped_bytes = 0;
  std::free(g_sheet.exchange(nullptr));
  g_mode.store(k_undecided);
  g_gen = 0;
  {
    std::lock_guard<std::mutex> hold(g_rows_lock);
    std::fill(std::begin(g_rows), std::end(g_rows), 0u);
  }
  g_armed = 0;
  g_priv_gen = 0;
  g_hook = nullptr;
  g_hook_user = nullptr;
  g_provider = nullptr;
  g_provider_user = nullptr;
  std::fill(std::begin(g_res), std::end(g_res), res_entry{});
  g_checked = false;
  g_checked_emulated_gen = g_checked_gen = 0;
  g_stats = r3d_ntex_stats_t{};
  g_sheet_refused = false;
}
