// Indirect-call resolver: the lookup in the rows the game hands in, the
// fallback through the run loop, the charged-call protocol and the dispatch
// log.
#include "runtime/ppc/dq.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/guest_ram.h"
#include "runtime/ppc/routine.h"

namespace {

// The game's rows, copied in when it hands them in, and their routines'
// names. Until then every row reads 0 with no thunk, so every lookup
// answers null. A fixed array keeps the lookup a search of constant bounds.
dq_handler_entry g_rows[k_dq_handler_count];
const char* const* g_row_routines;

// flags, type, size and routine word: what every task record holds.
constexpr uint32_t k_task_header = 16;

// Task records refused: a broken task list offers the same record on every
// pass.
kt_log_repeat g_bad_records;

// ---- the dispatch log ----------------------------------------------------------------

constexpr int k_fell_max = 256;

struct fell_row {
  uint32_t address;
  uint64_t count;
};

int g_log = -1;  // -1 until the switch is read
int g_report_registered;
uint64_t g_answered;
fell_row g_fell[k_fell_max];
int g_fell_count;

void report_at_exit() {
  if (g_report_registered) return;
  g_report_registered = 1;
  std::atexit(fell_report);
}

int log_on() {
  if (g_log < 0) {
    g_log = kt_switch_on(kt_sw::KT_DISPATCH_LOG);
    if (g_log) report_at_exit();
  }
  return g_log;
}

void note_fallback(uint32_t address) {
  for (int i = 0; i < g_fell_count; i++) {
    if (g_fell[i].address == address) {
      g_fell[i].count++;
      return;
    }
  }
  if (g_fell_count < k_fell_max) g_fell[g_fell_count++] = {address, 1};
}

}  // namespace

// ---- lookup and calls ------------------------------------------------------------------

void dq_set_handlers(const dq_handler_entry rows[k_dq_handler_count],
                     const char* const routines[k_dq_handler_count]) {
  std::copy(rows, rows + k_dq_handler_count, g_rows);
  g_row_routines = routines;
}

std::span<const dq_handler_entry> dq_handler_rows() {
  if (!g_row_routines) return {};
  return {g_rows, size_t(k_dq_handler_count)};
}

dq_thunk_fn dq_handler(uint32_t address, int32_t allow_restricted) {
  // Lower bound: the first row whose address is not below the one sought.
  uint32_t lo = 0, hi = k_dq_handler_count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (g_rows[mid].address < address) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo >= uint32_t(k_dq_handler_count) || g_rows[lo].address != address) return nullptr;
  if (!allow_restricted && (g_rows[lo].restricted & 0xFF) != 0) return nullptr;
  if (log_on()) g_answered++;
  return g_rows[lo].thunk;
}

void dq_dispatch_fallback(uint32_t address) {
  if (log_on()) note_fallback(address);
  kt_call(address);
}

void dq_call_charged(uint32_t address, dq_thunk_fn thunk, uint32_t argument) {
  kt_dcall(address, [thunk, argument] { thunk(argument); });
}

// A row's thunk charges its call; the fallback's run loop charges the rest.
void call_handler(uint32_t address) {
  if (dq_thunk_fn thunk = dq_handler(address, 0)) {
    thunk(0);
  } else {
    dq_dispatch_fallback(address);
  }
}

uint8_t* dq_record_pointer(uint32_t record) {
  if (kt_ram_base != nullptr && record < k_ram_size && k_task_header <= k_ram_size - record) {
    // The record's size word is the step to the next record: the record
    // owns every byte up to there.
    uint32_t size = kt_ram_r32(record + 8);
    uint32_t extent = size > k_task_header ? size : k_task_header;
    if (extent <= k_ram_size - record) return kt_ram_base + record;
  }
  if (kt_log_repeat_take(&g_bad_records, "[dq] task records outside guest RAM")) {
    kt_log_write("[dq] task record %08X does not lie whole in guest RAM: not run\n", record);
  }
  return nullptr;
}

// ---- the dispatch log's report and the tests' controls -------------------------------

void fell_report() {
  uint64_t fell = 0;
  for (int i = 0; i < g_fell_count; i++) {
    kt_log_write("[dispatch] 0x%06X fallback %lu\n", g_fell[i].address,
                 static_cast<unsigned long>(g_fell[i].count));
    fell += g_fell[i].count;
  }
  kt_log_write("[dispatch] table %lu fallback %lu\n", static_cast<unsigned long>(g_answered),
               static_cast<unsigned long>(fell));
}

const char* dq_handler_routine(int row) {
  return g_row_routines && row >= 0 && row < k_dq_handler_count ? g_row_routines[row] : nullptr;
}

void dq_log_enable(int on) { g_log = on ? 1 : 0; }

void dq_reset() {
  g_log = -1;
  g_answered = 0;
  g_fell_count = 0;
  g_bad_records = {};
}
