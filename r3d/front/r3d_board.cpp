// R3D scene model, board side: which memory model is in force, the status
// window (ping and line-of-sight words), the routing of DMAs into the
// board's memories, the counters and timing signature of the guest's board
// traffic, and the line-of-sight record and replay files. Nothing here is
// part of a save state: the counters and the signature describe a run, and
// a loaded state goes on counting.
#include "r3d/front/r3d_board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/workers/r3d_los.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr int k_undecided = -1;

// ---- the board's windows ------------------------------------------------------------------

// The R3D board's part of the address space; DMAs elsewhere in it go to its
// ports.
constexpr uint32_t k_board_space_base = 0x80000000;
constexpr uint32_t k_board_space_size = 0x20000000;

// The status window's words by byte offset.
constexpr uint32_t k_status_word = 0;
constexpr uint32_t k_los_first_offset = 20;
constexpr uint32_t k_status_last_offset = (k_status_words - 1) * 4;
constexpr int k_los_first_word = k_los_first_offset / 4;
constexpr uint32_t k_status_ping = 0x2;  // bit 1
constexpr uint32_t k_status_window_mask = 0xFFFFFF;

// ---- the timing signature ------------------------------------------------------------------

constexpr uint64_t k_signature_tag_mix = 0x1EFAC7090AEF4A21ull;
// The status word's step marks a read with the ping set in V's top bit.
constexpr uint64_t k_signature_ping = 0x8000000000000000ull;
// A DMA's step: tag 10 + class; its byte count goes above the address.
constexpr uint64_t k_signature_dma_tag = 10;
constexpr int k_signature_len_shift = 40;

// Both signatures start at the FNV-1a basis.
constexpr r3d_board_stats_t stats_at_power_on() {
  r3d_board_stats_t s{};
  s.signature = k_fnv1a64_basis;
  return s;
}
constexpr r3d_board_los_stats_t los_at_power_on() {
  r3d_board_los_stats_t s{};
  s.signature = k_fnv1a64_basis;
  return s;
}

// ---- state ---------------------------------------------------------------------------------

bool g_emu_decided;
int g_emu_mem;
int g_board_null = k_undecided;  // also says whether the set-up has run
int g_stat_wanted;
int g_dma_trace;
// The status word's address once a first read has set the last word,
// before it an odd address, which no word has: the common read is found
// with one compare, and the first takes the slow path and counts no change.
constexpr uint32_t k_no_status_read = 1;
uint32_t g_status_address = k_no_status_read;
// The status word last read (0 or k_status_ping), and the status word's
// reads by that word plus the ping they find (0 or 1): 1 and 2 are the
// changes, 1 and 3 the reads with the ping set. The stats' three counts are
// made from them when they are read out.
uint32_t g_last_status;
uint64_t g_status_reads_by_change[4];
r3d_board_stats_t g_stats = stats_at_power_on();

FILE* g_los_replay;
FILE* g_los_record;
bool g_los_installed;     // the files' provider stands in the hook
bool g_los_write_failed;  // said once
r3d_board_los_stats_t g_los = los_at_power_on();

// One step: the tag is mixed in, then V's eight bytes, low first.
inline void sign(uint64_t tag, uint64_t v) {
  uint64_t h = (g_stats.signature ^ tag) * k_signature_tag_mix;
  h = kt_fnv1a64_u64(h, v);
  g_stats.signature = h;
}

// The status word's step, in two parts. Each FNV-1a round changes only the
// low byte of h before it multiplies, and a product's low byte depends only
// on its factors' low bytes, so folding bytes 2-7 of V into h gives h x P^6
// plus a term that depends on nothing but h's low byte and those six bytes.
// They are the high bits of the guest time, which a polling guest moves
// once in 65,536 units, so the term is kept for each low byte together with
// the six bytes it was made for: the signature is the same, with six rounds
// fewer on almost every read.
// A term is kept by h's low byte before the second byte's multiply, which
// alone gives the low byte after it, so that multiply joins the tail's.
// By low byte: keys (V with its low 16 bits set; 0, which no V has, when
// empty) apart from terms, so that both are one indexed load.
struct status_tails {
  uint64_t keys[256];
  uint64_t terms[256];
};
constexpr uint64_t k_status_tail_low = 0xFFFF;
constexpr int k_status_tail_bytes = 6;

constexpr uint64_t prime_to(int n) {
  uint64_t p = 1;
  for (int i = 0; i < n; i++) p *= k_fnv1a64_prime;
  return p;
}
constexpr uint64_t k_prime_to_tail_bytes = prime_to(k_status_tail_bytes);
constexpr uint64_t k_prime_to_tail_rounds = prime_to(k_status_tail_bytes + 1);

status_tails g_status_tails;

// The step whose term is not kept yet: made, kept and added, and `word`
// handed back for the read that called it. `x` is h with the second byte
// folded in, before that round's multiply.
[[gnu::noinline]] uint32_t sign_status_new_term(uint64_t x, uint64_t v, uint32_t word) {
  uint64_t h = x * k_fnv1a64_prime;
  uint64_t low = h & 0xFF;
  uint64_t rounds = low;
  for (int i = 0; i < k_status_tail_bytes; i++) rounds = kt_fnv1a64_byte(rounds, uint8_t(v >> (16 + 8 * i)));
  uint64_t term = rounds - low * k_prime_to_tail_bytes;
  g_status_tails.keys[x & 0xFF] = v | k_status_tail_low;
  g_status_tails.terms[x & 0xFF] = term;
  g_stats.signature = h * k_prime_to_tail_bytes + term;
  return word;
}

// sign(0, v), then `word`, so that a new term's call is the read's last.
inline uint32_t sign_status(uint64_t v, uint32_t word) {
  uint64_t h = g_stats.signature * k_signature_tag_mix;
  h = kt_fnv1a64_byte(h, uint8_t(v));
  uint64_t x = h ^ uint8_t(v >> 8);
  uint64_t low = x & 0xFF;
  if (g_status_tails.keys[low] != (v | k_status_tail_low)) [[unlikely]] return sign_status_new_term(x, v, word);
  g_stats.signature = x * k_prime_to_tail_rounds + g_status_tails.terms[low];
  return word;
}

// ---- line-of-sight record and replay ---------------------------------------------------------

void put_le32(uint8_t bytes[4], uint32_t word) {
  for (int i = 0; i < 4; i++) bytes[i] = uint8_t(word >> (8 * i));
}

uint32_t get_le32(const uint8_t bytes[4]) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The next replayed word; 0, counted as missing, once the file has run out.
uint32_t replay_word() {
  uint8_t bytes[4];
  if (std::fread(bytes, 1, sizeof bytes, g_los_replay) == sizeof bytes) return get_le32(bytes);
  g_los.missing++;
  return 0;
}

// The scene model's answer, appended to the record file.
uint32_t record_word(uint32_t reg) {
  uint32_t word = r3d_los_reg(reg);
  uint8_t bytes[4];
  put_le32(bytes, word);
  if (std::fwrite(bytes, 1, sizeof bytes, g_los_record) != sizeof bytes && !g_los_write_failed) {
    g_los_write_failed = true;
    kt_log_write("[r3d-board] line-of-sight record: a word could not be written (%s)\n",
                 std::strerror(errno));
  }
  return word;
}

// The provider the files stand behind: one word per line-of-sight read, in
// read order, the answer before the status window reverses its bytes.
uint32_t los_file_answer(void*, uint32_t reg) {
  uint32_t word = g_los_replay ? replay_word() : record_word(reg);
  g_los.words++;
  g_los.signature = kt_fnv1a64_u32(g_los.signature, word);
  return word;
}

FILE* open_los_file(const char* name, const char* path, const char* mode) {
  FILE* f = std::fopen(path, mode);
  if (!f) {
    kt_log_write("[r3d-board] %s %s cannot be opened (%s): the answers stay live\n", name, path,
                 std::strerror(errno));
  }
  return f;
}

// A replay file wins over a record file; a file that does not open leaves
// the answers live.
void open_los_files() {
  if (const char* path = kt_switch_text(kt_sw::KT_R3D_LOSREPLAY)) {
    g_los_replay = open_los_file("line-of-sight replay", path, "rb");
  } else if (const char* path = kt_switch_text(kt_sw::KT_R3D_LOSREC)) {
    g_los_record = open_los_file("line-of-sight record", path, "wb");
  }
  if (g_los_replay || g_los_record) {
    r3d_api_set_los(los_file_answer, nullptr);
    g_los_installed = true;
  }
}

void close_los_files() {
  if (g_los_installed) r3d_api_set_los(nullptr, nullptr);
  g_los_installed = false;
  if (g_los_replay) std::fclose(g_los_replay);
  if (g_los_record) std::fclose(g_los_record);
  g_los_replay = g_los_record = nullptr;
  g_los_write_failed = false;
}

// ---- set-up ---------------------------------------------------------------------------------

// At the first use of the board mode, the status window, the DMA routing or
// the report.
[[gnu::noinline]] void board_setup() {
  g_board_null = kt_switch_is(kt_sw::KT_R3D_BOARD, "1") || r3d_emu_mem() == 0 ? 1 : 0;
  g_stat_wanted = kt_switch_set(kt_sw::KT_R3D_BOARD_STAT);
  g_dma_trace = kt_switch_set(kt_sw::KT_R3D_DMA_TRACE);
  open_los_files();
}

inline void board_ready() {
  if (g_board_null == k_undecided) [[unlikely]]
    board_setup();
}

// ---- the status window ---------------------------------------------------------------------

// The read the game polls: no branch on the ping, and a call only when the
// signature's term is new. A change is counted from the second read on: the
// first takes the slow path, which sets the last word to its own.
inline uint32_t status_word(int ping) {
  uint32_t p = ping != 0;
  g_status_reads_by_change[g_last_status + p]++;
  uint32_t word = p * k_status_ping;
  g_last_status = word;
  return sign_status(kt_work ^ (p * k_signature_ping), word);
}

// The stats' counts of the status word's reads, from their counts by change.
void status_counts_out() {
  const uint64_t* n = g_status_reads_by_change;
  g_stats.status_reads[0] = n[0] + n[1] + n[2] + n[3];
  g_stats.ping_reads = n[1] + n[3];
  g_stats.ping_changes = n[1] + n[2];
}

// Result word n as the guest reads it: the board's memories are
// little-endian, so the answer's bytes reach the guest reversed.
uint32_t los_word(int n) {
  bool timed = kt_fine_on() != 0;
  uint64_t start = timed ? kt_fine_stamp() : 0;
  uint32_t answer = r3d_api_los(uint32_t(n));
  if (timed) kt_dsub_add(k_dsub_los, kt_fine_stamp() - start, 0);
  g_stats.status_reads[k_los_first_word + n]++;
  sign(uint64_t(k_los_first_word + n), kt_work);
  return __builtin_bswap32(answer);
}

// ---- DMA ------------------------------------------------------------------------------------

struct dma_window {
  uint32_t base;
  uint32_t size;
  r3d_dma_class dma_class;
};
constexpr dma_window k_dma_windows[] = {
    {k_cull_lo_base, k_cull_lo_size, k_dma_cull_lo},
    {k_cull_hi_base, k_cull_hi_size, k_dma_cull_hi},
    {k_poly_base, k_poly_size, k_dma_poly},
};

constexpr const char* k_dma_class_names[k_dma_classes] = {"port", "culling lo", "culling hi", "polygon",
                                                          "other"};

r3d_dma_class dma_class_of(uint32_t dst) {
  for (const dma_window& w : k_dma_windows) {
    if (dst - w.base < w.size) return w.dma_class;
  }
  return dst - k_board_space_base < k_board_space_size ? k_dma_port : k_dma_other;
}

bool is_board_memory(r3d_dma_class c) { return c == k_dma_cull_lo || c == k_dma_cull_hi || c == k_dma_poly; }

// ---- the report ------------------------------------------------------------------------------

using ull = unsigned long long;

void report_traffic() {
  status_counts_out();
  const r3d_board_stats_t& s = g_stats;
  kt_sum_write("[r3d-board] board %s: %llu triggers, %llu status reads, %llu with the ping set, "
               "%llu ping changes\n",
               g_board_null ? "null" : "live", ull(s.triggers), ull(s.status_reads[0]), ull(s.ping_reads),
               ull(s.ping_changes));
  const uint64_t* r = s.status_reads;
  kt_sum_write("[r3d-board] status reads of words 0-8: %llu %llu %llu %llu %llu %llu %llu %llu %llu\n",
               ull(r[0]), ull(r[1]), ull(r[2]), ull(r[3]), ull(r[4]), ull(r[5]), ull(r[6]), ull(r[7]),
               ull(r[8]));
  for (int c = 0; c < k_dma_classes; c++) {
    kt_sum_write("[r3d-board] DMA to %s: %llu moves, %llu bytes\n", k_dma_class_names[c], ull(s.dma_moves[c]),
                 ull(s.dma_bytes[c]));
  }
  kt_sum_write("[r3d-board] %llu DMA bytes taken by the board; timing signature %016llX\n", ull(s.sunk_bytes),
               ull(s.signature));
}

void report_los() {
  kt_sum_write("[r3d-board] line of sight: %llu words from a file, signature %016llX%s\n", ull(g_los.words),
               ull(g_los.signature), g_los.missing ? ", the replay ran out" : "");
  if (g_los.missing) {
    kt_sum_write("[r3d-board] line of sight: %llu replay words missing, answered 0\n", ull(g_los.missing));
  }
}

}  // namespace

// ---- modes ------------------------------------------------------------------------------

int r3d_emu_mem() {
  if (!g_emu_decided) [[unlikely]] {
    int32_t mode = 0;
    g_emu_mem = kt_switch_number(kt_sw::KT_R3D_EMU, &mode) ? mode : 0;
    g_emu_decided = true;
  }
  return g_emu_mem;
}

int r3d_board_null() {
  board_ready();
  return g_board_null;
}

// ---- the board's windows ------------------------------------------------------------------

namespace {

// Every read but the status word's after the first.
[[gnu::noinline]] uint32_t status_read_other(uint32_t offset, int ping) {
  board_ready();
  if (offset == k_status_word) {
    if (g_status_address == k_no_status_read) g_last_status = uint32_t(ping != 0) * k_status_ping;
    g_status_address = k_r3d_status_base;
    return status_word(ping);
  }
  if (offset % 4 != 0 || offset > k_status_last_offset) return 0;
  if (offset >= k_los_first_offset) return los_word(int(offset - k_los_first_offset) / 4);
  // Words 1-4 hold nothing the model keeps.
  g_stats.status_reads[offset / 4]++;
  return 0;
}

}  // namespace

uint32_t r3d_board_status_read(uint32_t offset, int ping) {
  if (offset == k_status_word && g_status_address != k_no_status_read) [[likely]] return status_word(ping);
  return status_read_other(offset, ping);
}

// The device map hands the window aligned words only.
uint32_t r3d_board_status_word_read(uint32_t address, int) {
  if (address == g_status_address) [[likely]] return status_word(irq_ping());
  return status_read_other(address & k_status_window_mask, irq_ping());
}

uint32_t r3d_board_status_row_read(uint32_t address, int, int real_read) {
  return r3d_board_status_word_read(address, real_read);
}

void r3d_board_trigger() { g_stats.triggers++; }

int r3d_board_dma(uint32_t dst, uint32_t src, uint32_t len) {
  board_ready();
  r3d_dma_class c = dma_class_of(dst);
  g_stats.dma_moves[c]++;
  g_stats.dma_bytes[c] += len;
  sign(k_signature_dma_tag + uint64_t(c), (uint64_t(len) << k_signature_len_shift) ^ dst ^ kt_work);
  // The board copy takes the game's recorded bytes, not the source's.
  if (c == k_dma_cull_hi) r3d_api_board_dma_hi(dst - k_cull_hi_base, len);
  if (!is_board_memory(c)) return 0;
  if (g_dma_trace) {
    kt_log_write("[r3d-board] DMA %08X -> %08X, %u bytes, %s\n", src, dst, len, k_dma_class_names[c]);
  }
  if (!g_board_null) return 0;
  g_stats.sunk_bytes += len;
  return 1;
}

// ---- counters and the report -------------------------------------------------------------------

const r3d_board_stats_t* r3d_board_stats() {
  status_counts_out();
  return &g_stats;
}

r3d_board_los_stats_t r3d_board_los_stats() { return g_los; }

void r3d_board_report() {
  board_ready();
  // The record reaches the disk at every report, wanted or not.
  if (g_los_record) std::fflush(g_los_record);
  if (!g_stat_wanted) return;
  report_traffic();
  report_los();
}

void r3d_board_reset() {
  close_los_files();
  g_emu_decided = false;
  g_emu_mem = 0;
  g_board_null = k_undecided;
  g_stat_wanted = 0;
  g_dma_trace = 0;
  g_status_address = k_no_status_read;
  g_last_status = 0;
  std::memset(g_status_reads_by_change, 0, sizeof g_status_reads_by_change);
  g_stats = stats_at_power_on();
  g_los = los_at_power_on();
}
