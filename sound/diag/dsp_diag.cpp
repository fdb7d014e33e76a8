// The effect DSP's start-up from its switches, the census of the programs
// the chips run, and the program log.
//
// The census keeps one record per distinct program (by the hash of its key
// rows), made at the program's selection on the board's thread and counted
// after each pass, which may run on the DSP's thread. Records are only
// added, never moved: the table is allocated whole when the census starts,
// a record is filled before its index is published under the lock, and its
// count is an atomic.
//
// The program log remembers the hashes of the programs it wrote. A
// selection of a program not among them starts the chip's countdown; the
// pass at which it runs out writes the program's line.
#include "sound/diag/dsp_diag.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "sound/ssp/chip.h"

namespace {

constexpr int k_dsp_block_default = 64;

// ---- the census's state ----

struct sn_dsp_census_rec {
  uint64_t hash;
  int32_t last_step;
  sn_dsp_key_row* key;  // last_step rows, in memory of their own
  uint16_t coef[64];
  uint16_t madrs[32];
  std::atomic<uint64_t> passes;
};

std::mutex g_dsp_census_lock;
std::string g_dsp_census_path;  // empty while the census is off
sn_dsp_census_rec* g_dsp_census;
std::atomic<int> g_dsp_census_n;
bool g_dsp_census_at_exit;

// ---- the program log's state ----

std::mutex g_dsp_comp_lock;
uint64_t g_dsp_comp_seen[k_dsp_log_keys];
int g_dsp_comp_logged;

bool comp_seen(uint64_t hash) {
  for (int i = 0; i < g_dsp_comp_logged; i++) {
    if (g_dsp_comp_seen[i] == hash) return true;
  }
  return false;
}

// The chip's number, 0 for SSP 1 and 1 for SSP 2, from its pending bit.
unsigned chip_number(const sn_chip* chip) {
  return chip->dsp_bit ? unsigned(std::countr_zero(chip->dsp_bit)) : 0u;
}

// ---- the census line ----

// One number in one of the line's two forms, "%llx" or "%llu".
void append(std::string& out, const char* format, unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

// "P <LastStep>", six words a step, " C" and the 64 COEF words, " M" and
// the 32 MADRS words, and " N <passes>" with its line end.
std::string census_line(int32_t last_step, const sn_dsp_key_row* key, const uint16_t* coef, const uint16_t* madrs,
                        uint64_t passes) {
  std::string out;
  out.reserve(size_t(last_step) * 54 + 512);
  append(out, "P %llu", (unsigned long long)(last_step > 0 ? last_step : 0));
  for (int k = 0; k < last_step; k++) {
    const sn_dsp_key_row& row = key[k];
    for (uint32_t v : {row.word[0], row.word[1], row.word[2], row.word[3], row.coef, row.offset}) {
      append(out, " %llx", v);
    }
  }
  out += " C";
  for (int i = 0; i < 64; i++) append(out, " %llx", coef[i]);
  out += " M";
  for (int i = 0; i < 32; i++) append(out, " %llx", madrs[i]);
  append(out, " N %llu\n", (unsigned long long)passes);
  return out;
}

void census_at_exit() { dsp_census_write(); }

// The record of the chip's program, found or added: its index, or -1 when
// the census is full or the record's rows cannot be had.
int census_record(const sn_chip* chip, const sn_dsp_key_row* key, int n) {
  const int count = g_dsp_census_n.load(std::memory_order_relaxed);
  for (int i = 0; i < count; i++) {
    if (g_dsp_census[i].hash == chip->dsp_hash) return i;
  }
  if (count >= k_dsp_census_max) return -1;
  void* rows = std::malloc(sizeof(sn_dsp_key_row) * size_t(n));
  if (!rows) return -1;
  sn_dsp_census_rec& r = g_dsp_census[count];
  r.hash = chip->dsp_hash;
  r.last_step = n;
  r.key = static_cast<sn_dsp_key_row*>(rows);
  std::memcpy(r.key, key, sizeof(sn_dsp_key_row) * size_t(n));
  std::memcpy(r.coef, chip->st.coef, sizeof r.coef);
  std::memcpy(r.madrs, chip->st.madrs, sizeof r.madrs);
  r.passes.store(0, std::memory_order_relaxed);
  g_dsp_census_n.store(count + 1, std::memory_order_release);
  return count;
}

// The loop the chip's program runs on, as the log names it.
const char* loop_in_use() {
  const int loop = sn_dsp_loop_now();
  if (loop == k_loop_compiled) return "translated";
  return sn_dsp_loop_name(loop);
}

}  // namespace

// ---- start-up ----

void snd_dsp_diag_install() {
  static const sn_dsp_diag_row row = {dsp_diag_select, dsp_capture_sample, dsp_comp_log, dsp_census_pass,
                                      sn_dsp_capture_close};
  sn_dsp_diag_set(&row);
}

void snd_dsp_loop_from_env() {
  snd_dsp_diag_install();
  int32_t asked = 0;
  const bool given = kt_switch_number(kt_sw::KT_DSP_BLOCK, &asked);
  sn_dsp_block_set(given ? asked : k_dsp_block_default);
  const int block = sn_dsp_block_get();
  kt_log_write("[dsp] SSP DSP passes in blocks of %d sample%s%s\n", block,
               block == 1 ? " (each sample's pass with it)" : "s",
               given ? " (KT_DSP_BLOCK)" : " (the default; KT_DSP_BLOCK=n, 1 = per sample)");
  if (const char* path = kt_switch_text(kt_sw::KT_DSP_CENSUS)) {
    sn_dsp_census(path);
    kt_log_write("[dsp] KT_DSP_CENSUS: every distinct DSP program the chips load goes to %s (tools/dsp_compile)\n",
                 path);
  }
  const char* name = kt_switch_text(kt_sw::KT_DSP_LOOP);
  if (!name) {
    kt_log_write("[dsp] SSP DSP loop for plain programs: %s (the default; KT_DSP_LOOP=<name> picks another)\n",
                 sn_dsp_loop_name(sn_dsp_loop_get()));
    return;
  }
  const int loop = sn_dsp_loop_find(name);
  if (loop < 0) {
    kt_log_write("[dsp] KT_DSP_LOOP=%s: no such loop (general, plain, fwd, pair, mul32, pairm32, compiled, translated); "
                 "keeping %s\n",
                 name, sn_dsp_loop_name(sn_dsp_loop_get()));
    return;
  }
  sn_dsp_loop_set(loop);
  kt_log_write("[dsp] SSP DSP loop for plain programs: %s (KT_DSP_LOOP)\n", sn_dsp_loop_name(loop));
}

// ---- the census ----

void sn_dsp_census(const char* path) {
  if (!path || !path[0]) return;
  snd_dsp_diag_install();
  std::lock_guard<std::mutex> lock(g_dsp_census_lock);
  if (!g_dsp_census_path.empty()) return;
  if (!g_dsp_census) g_dsp_census = new (std::nothrow) sn_dsp_census_rec[k_dsp_census_max];
  if (!g_dsp_census) return;
  g_dsp_census_path = path;
  if (!g_dsp_census_at_exit) {
    g_dsp_census_at_exit = true;
    std::atexit(census_at_exit);
  }
}

void dsp_census_write() {
  std::lock_guard<std::mutex> lock(g_dsp_census_lock);
  if (g_dsp_census_path.empty()) return;
  std::FILE* f = std::fopen(g_dsp_census_path.c_str(), "a");
  if (!f) return;
  const int count = g_dsp_census_n.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++) {
    const sn_dsp_census_rec& r = g_dsp_census[i];
    const uint64_t passes = r.passes.load(std::memory_order_relaxed);
    if (passes == 0) continue;
    const std::string line = census_line(r.last_step, r.key, r.coef, r.madrs, passes);
    std::fwrite(line.data(), 1, line.size(), f);
  }
  std::fclose(f);
}

int sn_dsp_census_records() { return g_dsp_census_n.load(std::memory_order_acquire); }

uint64_t sn_dsp_census_passes(int index) {
  if (index < 0 || index >= sn_dsp_census_records()) return 0;
  return g_dsp_census[index].passes.load(std::memory_order_relaxed);
}

// ---- the row's calls ----

void dsp_diag_select(sn_chip* chip, const sn_dsp_key_row* key, int n) {
  if (n <= 0) return;
  {
    std::lock_guard<std::mutex> lock(g_dsp_census_lock);
    if (!g_dsp_census_path.empty()) chip->census_index = census_record(chip, key, n);
  }
  std::lock_guard<std::mutex> lock(g_dsp_comp_lock);
  const bool logged = comp_seen(chip->dsp_hash) || g_dsp_comp_logged >= k_dsp_log_keys;
  chip->log_countdown = logged ? 0 : k_dsp_log_passes;
}

void dsp_census_pass(sn_chip* chip) {
  const int index = chip->census_index;
  if (index >= g_dsp_census_n.load(std::memory_order_acquire)) return;
  g_dsp_census[index].passes.fetch_add(1, std::memory_order_relaxed);
}

void dsp_comp_log(sn_chip* chip) {
  {
    std::lock_guard<std::mutex> lock(g_dsp_comp_lock);
    if (comp_seen(chip->dsp_hash) || g_dsp_comp_logged >= k_dsp_log_keys) return;
    g_dsp_comp_seen[g_dsp_comp_logged++] = chip->dsp_hash;
  }
  const unsigned number = chip_number(chip);
  const int32_t last_step = chip->st.last_step;
  if (const sn_dsp_prog* prog = sn_dsp_prog_at(chip->comp_index)) {
    kt_log_write("[dsp] chip %u runs DSP program %s (LastStep %d): COMPILED (dsp_progs)%s\n", number, prog->name,
                 last_step,
                 sn_dsp_loop_now() == k_loop_compiled ? "" : " -- not used: KT_DSP_LOOP picks another loop");
    return;
  }
  kt_log_write("[dsp] chip %u runs DSP program key %016llx (LastStep %d): INTERPRETED (loop %s%s)\n", number,
               (unsigned long long)chip->dsp_hash, last_step, loop_in_use(), chip->prog.plain ? "" : ", not plain");
  sn_dsp_key_row key[k_sn_dsp_steps];
  const int n = sn_dsp_key_of(chip, key);
  const std::string line = census_line(n, key, chip->st.coef, chip->st.madrs, uint64_t(k_dsp_log_passes));
  kt_log_write("[dsp-census] %s", line.c_str());
}

// ---- tests ----

void sn_dsp_diag_reset_for_test() {
  {
    std::lock_guard<std::mutex> lock(g_dsp_census_lock);
    const int count = g_dsp_census_n.load(std::memory_order_relaxed);
    for (int i = 0; i < count; i++) {
      std::free(g_dsp_census[i].key);
      g_dsp_census[i].key = nullptr;
    }
    g_dsp_census_n.store(0, std::memory_order_release);
    g_dsp_census_path.clear();
  }
  std::lock_guard<std::mutex> lock(g_dsp_comp_lock);
  g_dsp_comp_logged = 0;
}
