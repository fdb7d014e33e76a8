// Run diagnostics of the routine registry and the call path. Owns the
// switches' record, the routine table reader, the call path's counters and
// records, the probe statistics and the exit reports.
//
// Tables that only a switch needs are allocated when it is switched on, so
// that normal play keeps none of them.
#include "runtime/diag/diag_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "os/os_file.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/core/xout.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/savestate.h"

namespace {

// Switch texts become one kt_diag_config; kt_diag_calls_init copies it here, allocates the tables
// the switches need and then raises the core's flags from what it obtained. The hook table at the
// end of the code gives the core its way into the step, call, probe, device and poison functions.
// A probe runs the guest's own code with device accesses recorded, restores the state, lets the
// native routine run against that record and compares where they end and what they leave in the
// registers. Counts gather in the tables below until kt_decomp_report writes them out, normally at
// exit.
kt_diag_config g_config;
// Not cleared by kt_diag_calls_reset: an atexit handler cannot be taken back, so a second
// initialisation must not add another and report twice.
int g_atexit_registered;

// ---- text helpers ------------------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Below every base, so callers test for a negative digit before they use it as unsigned.
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text between begin and end without surrounding blanks and quotes.
void trim(const char** begin, const char** end) {
  while (*begin < *end && (is_space(**begin) || **begin == '"')) ++*begin;
  while (*end > *begin && (is_space((*end)[-1]) || (*end)[-1] == '"')) --*end;
}

// A hexadecimal guest address filling [begin, end), 0x optional.
bool parse_hex_address(const char* begin, const char* end, uint32_t* address) {
  trim(&begin, &end);
  // The prefix goes after the trim, so a quoted or padded 0x1F40 parses too; a bare 0x leaves
  // nothing and is refused next.
  if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) begin += 2;
  // Eight digits fill a uint32_t, so the shift below cannot lose bits. Leading zeros count towards
  // the eight.
  if (begin == end || end - begin > 8) return false;
  uint32_t value = 0;
  for (const char* p = begin; p < end; ++p) {
    int d = hex_digit(*p);
    // *address stays untouched on a bad digit, since it is stored only after the whole text has
    // parsed.
    if (d < 0) return false;
    value = value << 4 | uint32_t(d);
  }
  *address = value;
  return true;
}

// Cuts to size - 1 characters and terminates; null gives an empty text. Where a cut would do harm
// the caller checks the length first, as read_name does.
void copy_text(char* dst, size_t size, const char* text) {
  std::snprintf(dst, size, "%s", text ? text : "");
}

// The readers below take null as an unset switch and leave the record's default in place.
const char* env(kt_sw key) { return kt_switch_text(key); }

// ---- kept registers ------------------------------------------------------------------------

struct kept_row {
  uint32_t address;
  // Laid out by kept_mask and ORed over the noted calls, so a bit tells that the register changed
  // in at least one of them.
  uint64_t mask;
};
struct kept_table {
  const char* tag;
  kept_row* rows;  // k_kept_max, allocated by the first note
  int count;
  // Counts the refusals of a full table, of which the first is logged.
  int full_reported;
};
// kt_call_diag notes into index 0 and poison_leave into index 1; the tag opens the printed line.
kept_table g_kept[2] = {{"stub", nullptr, 0, 0}, {"dcall", nullptr, 0, 0}};

// ---- poisoning -------------------------------------------------------------------------------

struct poison_count {
  uint32_t address;
  uint64_t calls;
};
poison_count* g_poison_counts;  // k_poison_count_max
// Rows in use, in the order of first call, found again by a linear search.
int g_poison_count_n;
int g_poison_count_full;

// The registers at the entry of each charged call still open, so that its
// leave can tell what the callee changed. A frame whose leave never came
// (the run loop unwound past it) is dropped by the next leave below it.
constexpr int k_poison_depth = 64;
struct poison_frame {
  uint32_t address;
  kt_kept_regs regs;
};
poison_frame* g_poison_frames;
int g_poison_depth;

// ---- calls by register and the call profile ----------------------------------------------------

constexpr int k_icall_slots = 8192;  // a power of two
struct icall_row {
  uint32_t caller;
  uint32_t callee;
  uint64_t calls;  // 0: the slot is free
};
icall_row* g_icalls;
// Occupied slots, not calls; kt_icall_note holds it against the fill limit.
int g_icall_used;
// Calls, not pairs: one pair without room adds to it at each call.
uint64_t g_icall_dropped;

uint32_t* g_profile;  // one count per guest word below k_hook_limit
// Lines printed so far, which is also the number the next line shows.
int64_t g_trace_printed;
int g_watch_seen;
constexpr int k_watch_lines = 8;

// ---- device traffic ---------------------------------------------------------------------------

struct io_row {
  int32_t kind;
  int32_t width;
  uint32_t address;
  uint32_t value;
  int32_t in_isr;
};
// Written in mode 1 and read back in the same order in mode 2. The buffer is kept from probe to
// probe; a new recording resets only the count.
io_row* g_io;
uint32_t g_io_count;
uint32_t g_io_cap;
uint32_t g_io_at;  // the next row a replay compares
int g_io_grow_failed;
// Holds the first mismatch; later ones find it filled and leave it alone.
char g_io_mismatch[256];

const char* io_kind_name(int kind) { return kind == kt_io_write ? "write" : "read"; }

// ---- probing ----------------------------------------------------------------------------------

constexpr uint32_t k_diff_n_default = 50;
constexpr int k_failure_max = 512;
struct probe_stats {
  uint64_t next;  // the call count at which the next probe is due
  // probes counts the comparisons made and equals pass plus fail. A probe whose snapshot could not
  // be taken goes to aborted instead, and with_io counts probes in which either run touched a
  // device.
  uint32_t probes, pass, fail, aborted, with_io;
  uint64_t insns;
  int32_t stopped;
  char first_failure[k_failure_max];
};
// Probing indexes it by e - kt_decomp_entries and the report by the kt_decomp_get number, so the
// two must stay the same. Entries start at 1, hence k_decomp_max + 1 rows.
probe_stats* g_probe;  // one per entry index
// While set, kt_probe_due refuses, so routines entered inside a probe do not begin one of their
// own.
int g_probing;         // a probe is between begin and end
int g_probe_ok;        // the running probe took its snapshot
// Owned from kt_probe_begin until kt_probe_end frees it.
uint8_t* g_probe_snapshot;
uint32_t g_probe_snapshot_size;
uint32_t g_probe_guest_end;
uint32_t g_probe_guest_io;
uint64_t g_probe_start_insns;
// Copied when the guest's run ends, before the snapshot goes back; compare_regs holds the native
// result against it.
kt_ctx_t g_probe_guest_ctx;

// The tables rely on the zeros, for instance calls == 0 as the mark of a free slot. No memory is
// logged and not fatal: the null pointer keeps the feature off. The block is released with
// std::free.
void* alloc_zeroed(size_t count, size_t size, const char* what) {
  void* p = std::calloc(count, size);
  if (!p) kt_log_write("[decomp] no memory for the %s; it stays off\n", what);
  return p;
}

}  // namespace

// ---- configuration -------------------------------------------------------------------------

int kt_diag_parse_number(std::string_view text, uint64_t* value) {
  // Takes the C forms: 17 is 17, 0x1F is 31 and 017 is 15. Signs, blanks and suffixes are refused,
  // and *value is stored only when the whole text has parsed.
  if (text.empty()) return 0;
  int base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
    if (text.empty()) return 0;
  } else if (text.size() > 1 && text[0] == '0') {
    // Needs a second character, so a lone 0 stays a decimal zero; 08 fails because 8 is no octal
    // digit.
    base = 8;
    text.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : text) {
    int d = hex_digit(c);
    if (d < 0 || d >= base) return 0;
    // Tests v * base + d against the limit without computing it. In base 10, with v at
    // 1844674407370955161, a digit 5 still fits and a digit 6 is refused.
    if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return 0;
    v = v * uint64_t(base) + uint64_t(d);
  }
  *value = v;
  return 1;
}

int kt_diag_parse_number(const char* text, uint64_t* value) {
  return text ? kt_diag_parse_number(std::string_view(text), value) : 0;
}

// Empties the list first, so null text leaves it empty. A bad item is skipped and the rest kept:
// "1000,zz,0x2000" gives 0x1000 and 0x2000, a count of 2 and one log line. Duplicates are kept,
// and all is never set here; read_list does that.
int kt_diag_parse_list(const char* name, const char* text, kt_diag_list* list) {
  list->all = 0;
  list->count = 0;
  if (!text) return 0;
  int bad_reported = 0;
  int over_reported = 0;
  const char* p = text;
  for (;;) {
    const char* end = std::strchr(p, ',');
    // The last item ends at the terminating zero, which also ends the loop. An empty text
    // therefore counts as one bad item.
    if (!end) end = p + std::strlen(p);
    uint32_t address = 0;
    if (!parse_hex_address(p, end, &address)) {
      if (!bad_reported) {
        bad_reported = 1;
        // The item ends at a comma and not at a zero, so its length must be passed, as the int
        // that %.*s takes; 32 keeps the log line short.
        int shown = int(std::min<ptrdiff_t>(end - p, 32));
        kt_log_write("[decomp] %s: \"%.*s\" is not a hexadecimal address, skipped\n", name, shown,
                     p);
      }
    } else if (list->count < k_diag_list_max) {
      list->address[list->count++] = address;
    } else if (!over_reported) {
      over_reported = 1;
      kt_log_write("[decomp] %s: more than %d addresses, the rest dropped\n", name,
                   k_diag_list_max);
    }
    if (!*end) break;
    p = end + 1;
  }
  return list->count;
}

namespace {

// An empty list without all holds nothing. Whether its switch was given is kept apart, in the _set
// fields.
bool list_holds(const kt_diag_list& list, uint32_t address) {
  if (list.all) return true;
  for (int i = 0; i < list.count; i++) {
    if (list.address[i] == address) return true;
  }
  return false;
}

// all_word ("1" or "all", as the switch has it; null for none) stands for
// every routine.
void read_list(kt_sw key, const char* all_word, kt_diag_list* list, int32_t* set) {
  const char* v = env(key);
  // An unset switch leaves list and flag alone; one with text raises the flag even if none of its
  // addresses parses.
  if (!v) return;
  *set = 1;
  if (all_word && std::strcmp(v, all_word) == 0) {
    list->all = 1;
    return;
  }
  kt_diag_parse_list(kt_switch_name(key), v, list);
}

uint64_t read_number(kt_sw key, uint64_t fallback) {
  const char* v = env(key);
  if (!v) return fallback;
  uint64_t value = 0;
  // A malformed value ends like an unset one, so a mistyped KT_DIFF_N gives the default and not 0.
  if (kt_diag_parse_number(v, &value)) return value;
  kt_log_write("[decomp] %s: \"%.32s\" is not a number, ignored\n", kt_switch_name(key), v);
  return fallback;
}

// A file or column name; one too long for the record is refused rather
// than cut, which would name another file.
void read_name(kt_sw key, char* dst, const char* fallback_value = nullptr) {
  // fallback_value, when given, takes the place of the switch's text: the KT_CLAMP_REPORT reader
  // passes what it has already read, and the key then only names the switch in the log.
  const char* v = fallback_value ? fallback_value : env(key);
  if (!v) return;
  // k_diag_path_max includes the terminating zero, so the longest name accepted is one shorter.
  if (std::strlen(v) >= size_t(k_diag_path_max)) {
    kt_log_write("[decomp] %s: longer than %d characters, ignored\n", kt_switch_name(key),
                 k_diag_path_max - 1);
    return;
  }
  copy_text(dst, k_diag_path_max, v);
}

// Any text but 0 is on here, unlike KT_STUB_KEPT, where only 1 counts.
bool env_on(kt_sw key) {
  const char* v = env(key);
  return v && std::strcmp(v, "0") != 0;
}

// "N" or "N@F": N steps from field F on.
void read_trace(kt_diag_config* c) {
  const char* v = env(kt_sw::KT_TRACE_CALLS);
  if (!v) return;
  // A copy, because the text is cut at the @. "100@2000" gives 100 steps from field 2000; "100"
  // alone starts at field 0.
  char text[64];
  copy_text(text, sizeof text, v);
  char* at = std::strchr(text, '@');
  uint64_t from = 0;
  if (at) {
    *at = '\0';
    // A fault in either half leaves the trace off, since both fields are stored together at the
    // end.
    if (!kt_diag_parse_number(at + 1, &from)) {
      kt_log_write("[decomp] KT_TRACE_CALLS: \"%.32s\" is not a field, ignored\n", at + 1);
      return;
    }
  }
  uint64_t steps = 0;
  if (!kt_diag_parse_number(text, &steps)) {
    kt_log_write("[decomp] KT_TRACE_CALLS: \"%.32s\" is not a count, ignored\n", v);
    return;
  }
  // The record's count is signed, so a larger number is held at INT64_MAX instead of turning
  // negative.
  c->trace_calls = int64_t(std::min<uint64_t>(steps, INT64_MAX));
  c->trace_from = from;
}

}  // namespace

// Fills only *c and touches neither g_config nor a table. Names left empty and a diff_n of 0 are
// replaced by defaults later, in kt_diag_calls_init.
void kt_diag_config_from_env(kt_diag_config* c) {
  *c = kt_diag_config{};
  read_name(kt_sw::KT_DECOMP_CSV, c->table_path);
  read_name(kt_sw::KT_MASK_COL, c->mask_column);
  const char* decomp = env(kt_sw::KT_DECOMP);
  c->replace_off = decomp && std::strcmp(decomp, "0") == 0;
  c->irq_nested = env_on(kt_sw::KT_IRQ_NESTED);
  read_list(kt_sw::KT_DECOMP_ONLY, nullptr, &c->only, &c->only_set);
  // The flag is dropped: an empty also list simply marks no routine.
  int32_t also_set = 0;
  read_list(kt_sw::KT_DECOMP_ALSO, nullptr, &c->also, &also_set);
  (void)env(kt_sw::KT_DECOMP_DRAFTS);  // read and ignored: drafts always run
  // Being set is enough; the text 0 turns it on as well.
  c->call_direct = env(kt_sw::KT_CALL_DIRECT) != nullptr;
  const char* kept = env(kt_sw::KT_STUB_KEPT);
  c->stub_kept = kept && std::strcmp(kept, "1") == 0;
  // The word for every routine is 1 here but "all" for KT_DIFF, where a 1 is read as an address.
  read_list(kt_sw::KT_DCALL_POISON, "1", &c->poison, &c->poison_set);
  const char* leave = env(kt_sw::KT_DCALL_POISON_LEAVE);
  c->poison_leave = leave && std::strcmp(leave, "1") == 0;
  read_trace(c);
  if (const char* watch = env(kt_sw::KT_ENTRY_WATCH)) {
    c->entry_watch_set = parse_hex_address(watch, watch + std::strlen(watch), &c->entry_watch);
    if (!c->entry_watch_set) {
      kt_log_write("[decomp] KT_ENTRY_WATCH: \"%.32s\" is not a hexadecimal address, ignored\n",
                   watch);
    }
  }
  read_name(kt_sw::KT_ICALL_OUT, c->icall_out);
  read_name(kt_sw::KT_CALL_PROFILE, c->call_profile);
  read_list(kt_sw::KT_DIFF, "all", &c->diff, &c->diff_set);
  // Held at the limit before the cast: cut to 32 bits, 0x100000000 would become 0, which later
  // turns into the default of 50.
  c->diff_n = uint32_t(std::min<uint64_t>(read_number(kt_sw::KT_DIFF_N, k_diff_n_default), UINT32_MAX));
  c->diff_every = uint32_t(std::min<uint64_t>(read_number(kt_sw::KT_DIFF_EVERY, 0), UINT32_MAX));
  read_name(kt_sw::KT_DIFF_OUT, c->diff_out);
  // Unset or 0 is off, 1 reports to the log, and any other text is the name of the output file.
  if (const char* clamp = env(kt_sw::KT_CLAMP_REPORT); clamp && std::strcmp(clamp, "0") != 0) {
    c->clamp_report = std::strcmp(clamp, "1") == 0 ? 1 : 2;
    if (c->clamp_report == 2) {
      read_name(kt_sw::KT_CLAMP_REPORT, c->clamp_out, clamp);
      // The name was empty or refused as too long; without a file the report is switched off.
      if (!c->clamp_out[0]) c->clamp_report = 0;
    }
  }
}

// ---- the routine table ---------------------------------------------------------------------

namespace {

// Points into the caller's line buffer, so it holds only until the next line is read there.
struct field_span {
  const char* begin;
  const char* end;
};

// Splits a line at commas; -1 when it has more than the fields allowed.
int split_fields(const char* line, field_span* fields) {
  int n = 0;
  const char* p = line;
  for (;;) {
    const char* end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    // Tested before the store, so fields is not written past its end. Quotes do not protect a
    // comma, and "a,,b" gives three fields with an empty one in the middle.
    if (n == k_diag_table_fields) return -1;
    fields[n++] = field_span{p, end};
    if (!*end) return n;
    p = end + 1;
  }
}

// Trimmed first, so a quoted or padded column name matches; upper and lower case differ.
bool field_is(const field_span& f, const char* name) {
  const char* b = f.begin;
  const char* e = f.end;
  trim(&b, &e);
  return size_t(e - b) == std::strlen(name) && std::strncmp(b, name, size_t(e - b)) == 0;
}

// The routine table's text, read whole, and the start of its next line.
struct table_text {
  const char* at;
  const char* end;
};

// One line of at most k_diag_table_line_max characters into line, without
// its line end; 0 at the end of the text, -1 for a longer line (skipped
// whole).
int read_line(table_text* text, char* line) {
  // A newline at the very end begins no further line. An empty file also stops here, before memchr
  // is given its possibly null pointer.
  if (text->at == text->end) return 0;
  const char* begin = text->at;
  const char* newline =
      static_cast<const char*>(std::memchr(begin, '\n', size_t(text->end - begin)));
  const char* stop = newline ? newline : text->end;
  // Moved on before the length check, so an overlong line is consumed and the caller can go on
  // with the next.
  text->at = newline ? newline + 1 : text->end;
  // Lines that end in CR LF read the same as those with LF alone.
  if (stop > begin && stop[-1] == '\r') stop--;
  size_t n = size_t(stop - begin);
  // The caller's buffer needs one byte more than this limit, for the terminator.
  if (n > size_t(k_diag_table_line_max)) return -1;
  std::memcpy(line, begin, n);
  line[n] = '\0';
  return 1;
}

// The routine table file whole into bytes; 0 when it is absent or refused,
// each with its log line.
int read_table_file(const char* path, std::vector<uint8_t>* bytes) {
  uint64_t size = 0;
  int error = 0;
  os_read_result got = os_file_read(path, k_diag_table_bytes_max, bytes, &size, &error);
  if (got == k_os_read_ok) return 1;
  if (got == k_os_read_absent) {
    kt_log_write("[decomp] no %s: comparing every register\n", path);
  } else {
    char why[160];
    kt_log_write("[decomp] %s: %s -- not read; comparing every register\n", path,
                 kt_read_refusal(why, sizeof why, got, k_diag_table_bytes_max, error));
  }
  return 0;
}

// Parses a register number of the token after its prefix, below limit.
bool token_number(const char* begin, const char* end, uint32_t limit, uint32_t* n) {
  // One or two decimal digits, which keeps v below 100. With a limit of 32, 07 gives 7 and 32 is
  // refused.
  if (begin == end || end - begin > 2) return false;
  uint32_t v = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + uint32_t(*p - '0');
  }
  if (v >= limit) return false;
  *n = v;
  return true;
}

bool token_is(const char* begin, const char* end, const char* word) {
  return size_t(end - begin) == std::strlen(word) &&
         std::strncmp(begin, word, size_t(end - begin)) == 0;
}

}  // namespace

// Sets the output masks from register names separated by blanks and returns how many names were
// unknown. "r3 f1 cr0 lr" gives gpr_mask 0x8, fpr_mask 0x2, cr_mask 0x01 and sets_lr. ALL, in
// capitals and alone in the cell, sets everything; an empty cell clears everything, which declares
// a routine without outputs.
int load_masks(kt_decomp_entry* e, const char* cell) {
  const char* begin = cell;
  const char* end = cell + std::strlen(cell);
  trim(&begin, &end);
  if (token_is(begin, end, "ALL")) {
    e->gpr_mask = e->fpr_mask = 0xFFFFFFFF;
    e->cr_mask = 0xFF;
    e->sets_lr = e->sets_ctr = e->sets_xer = e->sets_fpscr = 1;
    return 0;
  }
  e->gpr_mask = e->fpr_mask = 0;
  e->cr_mask = 0;
  e->sets_lr = e->sets_ctr = e->sets_xer = e->sets_fpscr = 0;
  int unknown = 0;
  const char* p = begin;
  while (p < end) {
    while (p < end && is_space(*p)) ++p;
    const char* t = p;
    while (p < end && !is_space(*p)) ++p;
    if (t == p) break;
    uint32_t n = 0;
    if (token_is(t, p, "lr")) {
      e->sets_lr = 1;
    } else if (token_is(t, p, "ctr")) {
      e->sets_ctr = 1;
    } else if (token_is(t, p, "xer")) {
      e->sets_xer = 1;
    } else if (token_is(t, p, "fpscr")) {
      e->sets_fpscr = 1;
    } else if (p - t > 2 && t[0] == 'c' && t[1] == 'r' && token_number(t + 2, p, 8, &n)) {
      // Bit 0 stands for cr0, the top four bits of cr, and bit 7 for cr7, the lowest four.
      e->cr_mask |= uint8_t(1u << n);
    } else if (t[0] == 'r' && token_number(t + 1, p, 32, &n)) {
      e->gpr_mask |= 1u << n;
    } else if (t[0] == 'f' && token_number(t + 1, p, 32, &n)) {
      e->fpr_mask |= 1u << n;
    } else {
      unknown++;
    }
  }
  return unknown;
}

// Returns -1 when the file could not be read, otherwise the number of rows applied, which is 0 for
// an unusable first line. Columns are found by name, so their order is free. A row replaces the
// masks of a routine already registered, and of two rows for one address the later one stands.
int kt_decomp_read_table(const char* path, const char* mask_column) {
  std::vector<uint8_t> bytes;
  if (!read_table_file(path, &bytes)) return -1;
  const char* begin = reinterpret_cast<const char*>(bytes.data());
  table_text f{begin, begin + bytes.size()};
  char line[k_diag_table_line_max + 2];
  field_span fields[k_diag_table_fields];
  int addr_col = -1;
  int mask_col = -1;
  int got = read_line(&f, line);
  // A first line that is missing, too long or has too many fields yields no columns and ends in
  // the addr message below.
  int header_fields = got == 1 ? split_fields(line, fields) : -1;
  for (int i = 0; i < header_fields; i++) {
    if (addr_col < 0 && field_is(fields[i], "addr")) addr_col = i;
    if (mask_col < 0 && field_is(fields[i], mask_column)) mask_col = i;
  }
  if (addr_col < 0) {
    kt_log_write("[decomp] %s: the first line names no addr column; the file is ignored\n", path);
    return 0;
  }
  if (mask_col < 0) {
    kt_log_write("[decomp] %s: no %s column; every register is compared\n", path, mask_column);
    return 0;
  }
  // One message of each kind a file, so a broken file cannot flood the log.
  int said_long = 0, said_fields = 0, said_address = 0, said_routine = 0, said_token = 0;
  int applied = 0;
  int line_no = 1;
  // An overlong line answers -1 and still enters the loop, so line_no stays in step with the file.
  while ((got = read_line(&f, line)) != 0) {
    line_no++;
    if (got < 0) {
      if (!said_long++) {
        kt_log_write("[decomp] %s:%d: line longer than %d characters ignored\n", path, line_no,
                     k_diag_table_line_max);
      }
      continue;
    }
    int n = split_fields(line, fields);
    if (n < 0) {
      if (!said_fields++) {
        kt_log_write("[decomp] %s:%d: more than %d fields, row ignored\n", path, line_no,
                     k_diag_table_fields);
      }
      continue;
    }
    if (n == 1 && fields[0].begin == fields[0].end) continue;  // a blank line
    uint32_t address = 0;
    // A row may have fewer fields than the first line. Past n the array still holds spans from an
    // earlier line, so the index is checked against this row's own count.
    if (addr_col >= n ||
        !parse_hex_address(fields[addr_col].begin, fields[addr_col].end, &address)) {
      if (!said_address++) {
        kt_log_write("[decomp] %s:%d: no hexadecimal address, row ignored\n", path, line_no);
      }
      continue;
    }
    kt_decomp_entry* e = kt_decomp_at(kt_hook_find(address));
    // The entry must begin at exactly this address, so that a row cannot change the masks of a
    // different routine.
    if (!e || e->address != address) {
      if (!said_routine++) {
        kt_log_write("[decomp] %s:%d: no routine at %08X, row ignored\n", path, line_no, address);
      }
      continue;
    }
    if (mask_col >= n) continue;  // no outputs cell: the masks stay all set
    // load_masks wants terminated text and the cell may end at a comma. A cell is no longer than
    // its line, so the copy fits.
    char cell[k_diag_table_line_max + 1];
    size_t len = size_t(fields[mask_col].end - fields[mask_col].begin);
    std::memcpy(cell, fields[mask_col].begin, len);
    cell[len] = '\0';
    // load_masks runs for each row and only the message is held to one. The known names of a cell
    // count even when others are unknown, and the row still counts as applied.
    if (load_masks(e, cell) > 0 && !said_token++) {
      kt_log_write("[decomp] %s:%d: unknown output names ignored\n", path, line_no);
    }
    applied++;
  }
  return applied;
}

// ---- start-up ---------------------------------------------------------------------------------

namespace {

// Only raises marks and clears none, so those already on an entry stay.
void mark_entries(const kt_diag_config& c) {
  for (int i = 1; i <= kt_decomp_count(); i++) {
    kt_decomp_entry* e = kt_decomp_get(i);
    // only_set with a list in which no address parsed disables every routine.
    if (c.only_set && !list_holds(c.only, e->address)) e->disabled = 1;
    if (list_holds(c.also, e->address)) e->also = 1;
    if (c.diff_set && list_holds(c.diff, e->address)) e->diff = 1;
  }
}

void report_at_exit() { kt_decomp_report(); }

}  // namespace

// Order matters: defaults, routine table, marks, allocations and last the core's flags, which
// depend on the allocations. The routines must be registered by now. Tables are assigned without
// freeing earlier ones, so kt_diag_calls_reset has to come before a second call.
void kt_diag_calls_init(const kt_diag_config& c) {
  g_config = c;
  if (!g_config.table_path[0]) copy_text(g_config.table_path, k_diag_path_max, "functions.csv");
  if (!g_config.mask_column[0]) copy_text(g_config.mask_column, k_diag_path_max, "outputs");
  if (!g_config.diff_out[0]) copy_text(g_config.diff_out, k_diag_path_max, "diff_results.txt");
  // An explicit KT_DIFF_N of 0 ends up here too and means the default.
  if (g_config.diff_n == 0) g_config.diff_n = k_diff_n_default;
  if (!g_atexit_registered) {
    g_atexit_registered = 1;
    std::atexit(report_at_exit);
  }
  // Without the table every mask stays set; a refused file is logged.
  if (kt_decomp_count() > 0) (void)kt_decomp_read_table(g_config.table_path, g_config.mask_column);
  mark_entries(g_config);

  if (g_config.call_profile[0]) {
    g_profile =
        static_cast<uint32_t*>(alloc_zeroed(k_hook_words, sizeof(uint32_t), "call profile"));
  }
  if (g_config.icall_out[0]) {
    g_icalls =
        static_cast<icall_row*>(alloc_zeroed(k_icall_slots, sizeof(icall_row), "call pairs"));
  }
  if (g_config.diff_set) {
    g_probe = static_cast<probe_stats*>(
        alloc_zeroed(k_decomp_max + 1, sizeof(probe_stats), "probe statistics"));
  }
  if (g_config.poison_set) {
    g_poison_counts = static_cast<poison_count*>(
        alloc_zeroed(k_poison_count_max, sizeof(poison_count), "poison counts"));
    g_poison_frames = static_cast<poison_frame*>(
        alloc_zeroed(k_poison_depth, sizeof(poison_frame), "poison frames"));
  }
  // A table that could not be had does not raise its flag. Another switch may still raise the same
  // one, so kt_diag_step and kt_call_diag test each pointer or setting again.
  kt_diag_steps = g_config.trace_calls > 0 || g_config.entry_watch_set || g_profile != nullptr;
  kt_diag_call = g_config.call_direct || g_config.stub_kept || g_icalls != nullptr;
  kt_diag_probe = g_probe != nullptr;
  // Both arrays are required, because poison_enter and poison_leave use them with no test but this
  // flag.
  kt_dcall_poison = g_poison_counts != nullptr && g_poison_frames != nullptr;
}

const char* kt_diag_probing_text() {
  if (!kt_diag_probe) return "none";
  return g_config.diff.all ? "all" : "listed";
}

// ---- run-loop steps ------------------------------------------------------------------------

void kt_diag_step(uint32_t pc, int via_call) {
  // Guest instructions are four bytes wide, so pc / 4 is the word's index. A full count stays at
  // its maximum: wrapped to 0 it would vanish from the dump.
  if (g_profile && pc < k_hook_limit && g_profile[pc / 4] != UINT32_MAX) g_profile[pc / 4]++;
  // trace_calls limits the lines of the whole run, not of one field.
  if (g_trace_printed < g_config.trace_calls && kaltorrecomp_frame_count() >= g_config.trace_from) {
    kt_log_write("[call %ld] %08X\n", static_cast<long>(g_trace_printed), pc);
    g_trace_printed++;
  }
  if (g_config.entry_watch_set && pc == g_config.entry_watch && g_watch_seen < k_watch_lines) {
    g_watch_seen++;
    // A PowerPC branch with link leaves the address after itself in lr, so lr - 4 is normally the
    // calling instruction; an lr below 4 would wrap.
    uint32_t lr = kt_ctx.lr;
    // Only a directly mapped word is read, so that the watch never reaches a
    // device register; anything else shows as 0.
    const uint8_t* before = lr >= 4 ? bus_read_span(lr - 4, 4) : nullptr;
    // Guest words are big-endian, so the bytes are put together by hand and not loaded as a host
    // integer.
    uint32_t insn = before ? uint32_t(before[0]) << 24 | uint32_t(before[1]) << 16 |
                                 uint32_t(before[2]) << 8 | before[3]
                           : 0;
    kt_log_write("[watch] %08X via_call %d lr %08X insn %08X r12 %08X ctr %08X\n", pc, via_call, lr,
                 insn, kt_ctx.r[12], kt_ctx.ctr);
  }
}

// ---- kt_call ---------------------------------------------------------------------------------

void kt_call_diag(uint32_t pc) {
  // The two low bits of lr are no part of an instruction address and would split one call site
  // into several pairs.
  if (g_icalls) kt_icall_note(kt_ctx.lr & ~3u, pc);
  kt_kept_regs before;
  // Taken before either way of making the call, so both are judged alike.
  if (g_config.stub_kept) kt_kept_take(&before);
  // With call_direct off e stays null, and the call goes through kt_call_run, as it does for a
  // routine that is unregistered or disabled.
  kt_decomp_entry* e = g_config.call_direct ? kt_decomp_at(kt_hook_find(pc)) : nullptr;
  if (e && kt_decomp_replace_on() && !e->disabled) {
    // The routine itself, as the run loop would enter it, with the host
    // return as its continuation; the run loop only for where it goes on.
    uint32_t saved_lr = kt_ctx.lr;
    // A routine that returns through lr then hands back k_host_return, which tells a finished call
    // from one that goes on elsewhere.
    kt_ctx.lr = k_host_return;
    uint32_t next = kt_hook(pc);
    kt_ctx.lr = saved_lr;
    // There is more guest code to run. It continues in the run loop, again with the host return in
    // lr, and an end anywhere else is passed to kt_call_ended_at.
    if (next != k_host_return) {
      uint32_t saved = kt_ctx.lr;
      kt_ctx.lr = k_host_return;
      uint32_t end = kt_run(next, 0, k_host_return, k_no_stack_limit);
      kt_ctx.lr = saved;
      if (end != k_host_return) kt_call_ended_at(pc, end);
    }
  } else {
    kt_call_run(pc, 1);
  }
  if (g_config.stub_kept) {
    kt_kept_regs after;
    kt_kept_take(&after);
    kt_kept_note(0, pc, kept_mask(before, after));
  }
}

// A hash table with linear probing: the walk starts at a slot mixed from both addresses and ends
// at the pair's own row or at a free slot, where the pair is entered. Single rows are never
// removed, so a free slot proves that the pair is absent.
void kt_icall_note(uint32_t caller, uint32_t callee) {
  if (!g_icalls) return;
  // The mask keeps the low 13 bits, which equals a remainder only because 8192 is a power of two.
  uint32_t slot = ((caller / 4) * 0x9E3779B1u ^ (callee / 4) * 0x85EBCA77u) & (k_icall_slots - 1);
  for (int probes = 0; probes < k_icall_slots; probes++) {
    icall_row& r = g_icalls[slot];
    if (r.calls == 0) {
      // Three quarters full is full: the probes stay short.
      if (g_icall_used * 4 >= k_icall_slots * 3) break;
      r = icall_row{caller, callee, 1};
      g_icall_used++;
      return;
    }
    if (r.caller == caller && r.callee == callee) {
      r.calls++;
      return;
    }
    slot = (slot + 1) & (k_icall_slots - 1);
  }
  // Reached when a new pair meets a free slot with 6144 of the 8192 in use; pairs already entered
  // go on counting.
  g_icall_dropped++;
}

// Rows come out in slot order, which is neither call nor address order, so sort before comparing
// two runs. The table is left as it was; -1 means no table or no output.
int kt_icall_dump(const char* path) {
  if (!g_icalls) return -1;
  kt_out_slot* out = kt_out_open(path);
  if (!out) return -1;
  for (int i = 0; i < k_icall_slots; i++) {
    const icall_row& r = g_icalls[i];
    if (r.calls) {
      kt_out_printf(out, "%06X %06X %llu\n", r.caller, r.callee,
                    static_cast<unsigned long long>(r.calls));
    }
  }
  if (g_icall_dropped) {
    kt_log_write("[decomp] %s: %llu calls of pairs past the table's room not counted\n", path,
                 static_cast<unsigned long long>(g_icall_dropped));
  }
  return kt_out_close(out);
}

namespace {

// Needs g_profile, which kt_decomp_report tests beforehand. Words with a count of 0 get no line.
int profile_dump(const char* path) {
  kt_out_slot* out = kt_out_open(path);
  if (!out) return -1;
  for (uint32_t i = 0; i < k_hook_words; i++) {
    if (g_profile[i]) kt_out_printf(out, "%06X %u\n", i * 4, g_profile[i]);
  }
  return kt_out_close(out);
}

}  // namespace

// ---- kept registers -------------------------------------------------------------------------

void kt_kept_take(kt_kept_regs* regs) {
  // The sizes are those of the destination, so its arrays must have the element types and order of
  // those in kt_ctx.
  std::memcpy(regs->r, kt_ctx.r, sizeof regs->r);
  std::memcpy(regs->f, kt_ctx.f, sizeof regs->f);
  regs->cr = kt_ctx.cr;
}

// One bit for each register that a PowerPC routine is expected to leave as it found it: bits 0 to
// 18 are r13 to r31, bit 19 is r1, bits 20 to 37 are f14 to f31 and bits 38 to 40 are cr2 to cr4.
// A change of r14 and cr3 sets bits 1 and 39.
uint64_t kept_mask(const kt_kept_regs& a, const kt_kept_regs& b) {
  uint64_t mask = 0;
  for (int n = 13; n <= 31; n++) {
    if (a.r[n] != b.r[n]) mask |= uint64_t{1} << (n - 13);
  }
  if (a.r[1] != b.r[1]) mask |= uint64_t{1} << 19;
  for (int n = 14; n <= 31; n++) {
    if (a.f[n] != b.f[n]) mask |= uint64_t{1} << (20 + n - 14);
  }
  for (int field = 2; field <= 4; field++) {
    // Field 0 is the top four bits, so field 2 gives the mask 0x00F00000.
    uint32_t bits = 0xFu << (28 - 4 * field);
    if ((a.cr & bits) != (b.cr & bits)) mask |= uint64_t{1} << (38 + field - 2);
  }
  return mask;
}

// Decodes the layout of kept_mask and has to change together with it.
void kept_print(const char* tag, uint32_t address, uint64_t mask) {
  char line[512];
  int n = std::snprintf(line, sizeof line, "[%s] 0x%X changes", tag, address);
  auto add = [&](const char* format, int reg) {
    // snprintf returns the length it wanted, so n can pass the end of the buffer; this test then
    // stops further additions.
    if (n < int(sizeof line)) n += std::snprintf(line + n, sizeof line - size_t(n), format, reg);
  };
  if (mask >> 19 & 1) add(" r%d", 1);
  for (int r = 13; r <= 31; r++) {
    if (mask >> (r - 13) & 1) add(" r%d", r);
  }
  for (int f = 14; f <= 31; f++) {
    if (mask >> (20 + f - 14) & 1) add(" f%d", f);
  }
  for (int c = 2; c <= 4; c++) {
    if (mask >> (38 + c - 2) & 1) add(" cr%d", c);
  }
  kt_log_write("%s\n", line);
}

// Merges the mask into the address's row. An address whose calls changed nothing takes a row as
// well, with mask 0, which kept_report passes over.
void kt_kept_note(int table, uint32_t address, uint64_t mask) {
  kept_table& t = g_kept[table & 1];
  for (int i = 0; i < t.count; i++) {
    if (t.rows[i].address == address) {
      t.rows[i].mask |= mask;
      return;
    }
  }
  // While rows is null count is 0, so the search above has not touched it. A failed allocation
  // leaves both so, and the next note tries again.
  if (!t.rows) {
    t.rows = static_cast<kept_row*>(alloc_zeroed(k_kept_max, sizeof(kept_row), "kept registers"));
    if (!t.rows) return;
  }
  if (t.count == k_kept_max) {
    if (!t.full_reported++) {
      kt_log_write("[%s] more than %d addresses; the rest are not recorded\n", t.tag, k_kept_max);
    }
    return;
  }
  t.rows[t.count++] = kept_row{address, mask};
}

void kept_report() {
  for (const kept_table& t : g_kept) {
    for (int i = 0; i < t.count; i++) {
      if (t.rows[i].mask) kept_print(t.tag, t.rows[i].address, t.rows[i].mask);
    }
  }
}

// ---- poisoning ---------------------------------------------------------------------------------

double kt_poison_fpr(int n) { return -(double(k_poison_gpr) + n); }

// Each general register gets k_poison_gpr plus its number and each float the negative of that sum,
// so a stray value tells which register it came from. r1 is left out as the stack pointer, and r13
// and f14 upward because a callee has to keep them.
void kt_dcall_poison_regs() {
  kt_ctx.r[0] = k_poison_gpr;
  for (int n = 2; n <= 12; n++) kt_ctx.r[n] = k_poison_gpr + uint32_t(n);
  for (int n = 0; n <= 13; n++) kt_ctx.f[n] = kt_poison_fpr(n);
  kt_ctx.ctr = k_poison_ctr;
  // Flipped and not set, so the bit differs from before whatever it was.
  kt_ctx.cr ^= k_poison_cr_bit;
}

namespace {

void poison_count_call(uint32_t address) {
  for (int i = 0; i < g_poison_count_n; i++) {
    if (g_poison_counts[i].address == address) {
      g_poison_counts[i].calls++;
      return;
    }
  }
  if (g_poison_count_n < k_poison_count_max) {
    g_poison_counts[g_poison_count_n++] = poison_count{address, 1};
  } else if (!g_poison_count_full++) {
    kt_log_write("[dcall] more than %d addresses; the rest are not counted\n", k_poison_count_max);
  }
}

// The volatile registers outside the routine's output masks: a result
// the routine is known to leave is kept for its caller.
void poison_after(uint32_t address) {
  // Without an entry nothing is known of the results, so all count as outputs and nothing is
  // poisoned. With a gpr_mask of 0x8, r3 is kept while r0, r2 and r4 to r12 are overwritten.
  kt_decomp_entry* e = kt_decomp_at(kt_hook_find(address));
  uint32_t gpr = e ? e->gpr_mask : 0xFFFFFFFF;
  uint32_t fpr = e ? e->fpr_mask : 0xFFFFFFFF;
  if (!(gpr & 1)) kt_ctx.r[0] = k_poison_gpr;
  for (int n = 2; n <= 12; n++) {
    if (!(gpr >> n & 1)) kt_ctx.r[n] = k_poison_gpr + uint32_t(n);
  }
  for (int n = 0; n <= 13; n++) {
    if (!(fpr >> n & 1)) kt_ctx.f[n] = kt_poison_fpr(n);
  }
  if (e && !e->sets_ctr) kt_ctx.ctr = k_poison_ctr;
  if (e && !(e->cr_mask & 1)) kt_ctx.cr ^= k_poison_cr_bit;
}

void poison_enter(uint32_t address) {
  if (!kt_dcall_poison || !list_holds(g_config.poison, address)) return;
  poison_count_call(address);
  // With all frames taken the call is still counted and poisoned, but gets no frame.
  if (g_poison_depth < k_poison_depth) {
    poison_frame& f = g_poison_frames[g_poison_depth++];
    f.address = address;
    // Taken before the poisoning, so that the frame holds what the caller had.
    kt_kept_take(&f.regs);
  }
  kt_dcall_poison_regs();
}

// Looks from the top for the innermost frame of this address. Cutting the depth to its index drops
// it and whatever lies above: with frames A, B and C open, a leave of A brings the depth to 0.
void poison_leave(uint32_t address) {
  if (!kt_dcall_poison || !list_holds(g_config.poison, address)) return;
  for (int i = g_poison_depth - 1; i >= 0; i--) {
    if (g_poison_frames[i].address != address) continue;
    kt_kept_regs now;
    kt_kept_take(&now);
    kt_kept_note(1, address, kept_mask(g_poison_frames[i].regs, now));
    g_poison_depth = i;
    break;
  }
  // Comes after the note, so that the poison written here is not taken for a change made by the
  // callee.
  if (g_config.poison_leave) poison_after(address);
}

}  // namespace

void dcall_count_report() {
  for (int i = 0; i < g_poison_count_n; i++) {
    kt_log_write("[dcall] 0x%X calls %llu\n", g_poison_counts[i].address,
                 static_cast<unsigned long long>(g_poison_counts[i].calls));
  }
}

// ---- device traffic -------------------------------------------------------------------------

void kt_io_start(int mode) {
  // Mode 1 records, 2 replays and 0 does neither. Only mode 1 empties the record, because a replay
  // needs the rows of the run before it.
  kt_io_mode = mode;
  if (mode == 1) {
    g_io_count = 0;
    g_io_grow_failed = 0;
  }
  g_io_at = 0;
  g_io_mismatch[0] = '\0';
}

uint32_t kt_io_count() { return g_io_count; }

const char* kt_io_mismatch() { return g_io_mismatch; }

void kt_io_record(int kind, int width, uint32_t address, uint32_t value, int in_isr) {
  if (g_io_count == g_io_cap) {
    uint32_t cap = g_io_cap ? g_io_cap * 2 : 1024;
    // Doubles from 1024 rows. If the doubling wraps the 32-bit count, cap is no longer the larger
    // and that is treated as a failed allocation.
    void* grown = cap > g_io_cap ? std::realloc(g_io, sizeof(io_row) * cap) : nullptr;
    // A failed realloc leaves the old block valid, so the rows so far stay and g_io is replaced
    // only on success.
    if (!grown) {
      if (!g_io_grow_failed++) kt_log_write("[diff] device access record full; the rest dropped\n");
      return;
    }
    g_io = static_cast<io_row*>(grown);
    g_io_cap = cap;
  }
  g_io[g_io_count++] = io_row{kind, width, address, value, in_isr};
}

// Holds one access against the next recorded row and returns 1 when they agree. The position moves
// on even after a mismatch, so g_io_at counts the accesses the replaying run has made.
int kt_io_replay(int kind, int width, uint32_t address, uint32_t* value) {
  uint32_t at = g_io_at++;
  if (at >= g_io_count) {
    if (!g_io_mismatch[0]) {
      std::snprintf(g_io_mismatch, sizeof g_io_mismatch, "extra device %s %08X (%u)",
                    io_kind_name(kind), address, unsigned(width));
    }
    return 0;
  }
  const io_row& r = g_io[at];
  // A read's value is the device's answer, which the replay supplies; a
  // write's is the routine's and must agree.
  bool same = r.kind == kind && r.width == width && r.address == address &&
              (kind == kt_io_read || r.value == *value);
  if (!same) {
    if (!g_io_mismatch[0]) {
      std::snprintf(g_io_mismatch, sizeof g_io_mismatch,
                    "device access #%u: expected %s %08X=%08X (%u), got %s %08X=%08X (%u)", at,
                    io_kind_name(r.kind), r.address, r.value, unsigned(r.width), io_kind_name(kind),
                    address, *value, unsigned(width));
    }
    // *value keeps what the caller passed in, so a read that does not match goes on with that
    // value.
    return 0;
  }
  if (kind == kt_io_read) *value = r.value;
  return 1;
}

// Catches a run that made too few accesses, which no single access can show. An earlier mismatch
// is kept, being the first difference.
void kt_io_finish_replay() {
  if (g_io_at < g_io_count && !g_io_mismatch[0]) {
    std::snprintf(g_io_mismatch, sizeof g_io_mismatch,
                  "made %u of the original's %u device accesses", g_io_at, g_io_count);
  }
}

// The return value takes the place of the one passed in. It differs only for a matching read in a
// replay, where the recorded answer shows the native run what the guest's run saw.
uint32_t kt_io_on_read(int width, uint32_t address, uint32_t value) {
  if (kt_io_mode == 1) {
    kt_io_record(kt_io_read, width, address, value, kt_isr_active());
  } else if (kt_io_mode == 2) {
    (void)kt_io_replay(kt_io_read, width, address, &value);  // a mismatch is kept as text
  }
  return value;
}

void kt_io_on_write(int width, uint32_t address, uint32_t value) {
  if (kt_io_mode == 1) {
    kt_io_record(kt_io_write, width, address, value, kt_isr_active());
  } else if (kt_io_mode == 2) {
    (void)kt_io_replay(kt_io_write, width, address, &value);
  }
}

// ---- probing ----------------------------------------------------------------------------------

uint64_t kt_probe_next(uint64_t calls) { return calls <= 15 ? calls + 2 : calls + calls / 10; }

// Decides at a routine's entry whether to probe this call. Without KT_DIFF_EVERY the probes thin
// out as calls grow: one at call 15 puts the next at 17, one at 100 puts it at 110. Answering 1 in
// that mode also moves the due count on, so ask once for each call.
int kt_probe_due(kt_decomp_entry* e) {
  if (!g_probe || g_probing || !e->diff) return 0;
  probe_stats& s = g_probe[e - kt_decomp_entries];
  if (s.stopped || s.probes >= g_config.diff_n) return 0;
  // A fixed interval replaces the thinning: with 100, calls 100, 200 and so on are due until
  // diff_n probes are done.
  if (g_config.diff_every) return e->calls % g_config.diff_every == 0;
  if (e->calls < s.next) return 0;
  s.next = kt_probe_next(e->calls);
  return 1;
}

int kt_diag_tooling() { return g_probing; }

// The first half of a probe: save the state, run the guest's code while recording, keep its end
// address, access count and registers, put the state back and switch to replay. The native routine
// is to run next, and kt_probe_end after it.
void kt_probe_begin(kt_decomp_entry* e) {
  g_probing = 1;
  g_probe_ok = 0;
  g_probe_snapshot = kt_state_mem_save(&g_probe_snapshot_size);
  if (!g_probe_snapshot) {
    // g_probing stays set, so kt_probe_end must follow here too; it sees g_probe_ok at 0 and skips
    // the comparison.
    g_probe[e - kt_decomp_entries].aborted++;
    return;
  }
  g_probe_ok = 1;
  // The guest's own code runs from translated blocks only; without one
  // that covers the routine the run stops at once with the stop answer.
  kt_io_start(1);
  int is_call = 0;
  g_probe_guest_end = kt_block_find(e->address, &is_call)
                          ? kt_run_until_return(e->address, kt_ctx.lr & ~3u, kt_ctx.r[1])
                          : k_run_stopped;
  // The guest's results are copied out before the snapshot is loaded over the state they came
  // from.
  g_probe_guest_io = kt_io_count();
  g_probe_guest_ctx = kt_ctx;
  if (!kt_state_mem_load(g_probe_snapshot, g_probe_snapshot_size)) {
    kt_log_write("[diff] %s (%08X): the state before the probe could not be restored\n",
                 e->name ? e->name : "?", e->address);
  }
  kt_io_start(2);
  // Read last, so that the difference taken in kt_probe_end covers the native run and not the
  // guest's.
  g_probe_start_insns = kt_guest_insns();
}

namespace {

// The first difference between the native run (kt_ctx) and the guest's, in
// the registers of the routine's output masks.
bool compare_regs(const kt_decomp_entry* e, char* text, size_t size) {
  // Registers outside the masks may differ, since scratch values are no result. The checks run
  // through the general registers, floats, condition fields and special registers, and stop at the
  // first difference.
  const kt_ctx_t& g = g_probe_guest_ctx;
  for (unsigned n = 0; n < 32; n++) {
    if ((e->gpr_mask >> n & 1) && kt_ctx.r[n] != g.r[n]) {
      std::snprintf(text, size, "r%u = %08X, original %08X", n, kt_ctx.r[n], g.r[n]);
      return true;
    }
  }
  for (unsigned n = 0; n < 32; n++) {
    // Bytes are compared and not values: identical NaNs pass and 0.0 against -0.0 fails, both the
    // opposite of what == would say.
    if ((e->fpr_mask >> n & 1) && std::memcmp(&kt_ctx.f[n], &g.f[n], sizeof(double)) != 0) {
      std::snprintf(text, size, "f%u = %.9g, original %.9g", n, kt_ctx.f[n], g.f[n]);
      return true;
    }
  }
  for (unsigned n = 0; n < 8; n++) {
    uint32_t shift = 28 - 4 * n;
    uint32_t mine = kt_ctx.cr >> shift & 0xF, theirs = g.cr >> shift & 0xF;
    if ((e->cr_mask >> n & 1) && mine != theirs) {
      std::snprintf(text, size, "cr%u = %X, original %X", n, mine, theirs);
      return true;
    }
  }
  // msr has no mask and is compared for every routine; the others follow their sets_ fields.
  struct {
    uint8_t on;
    const char* name;
    uint32_t mine, theirs;
  } const specials[] = {
      {e->sets_ctr, "ctr", kt_ctx.ctr, g.ctr},
      {e->sets_xer, "xer", kt_ctx.xer, g.xer},
      {e->sets_lr, "lr", kt_ctx.lr, g.lr},
      {e->sets_fpscr, "fpscr", kt_ctx.fpscr & 0x1F000, g.fpscr & 0x1F000},  // the FPRF bits
      {1, "msr", kt_ctx.msr, g.msr},
  };
  for (const auto& s : specials) {
    if (s.on && s.mine != s.theirs) {
      std::snprintf(text, size, "%s = %08X, original %08X", s.name, s.mine, s.theirs);
      return true;
    }
  }
  return false;
}

}  // namespace

// The second half of a probe, called with kt_ctx as the native routine left it and next as the
// address it goes on to. The end address is judged before the registers. It also closes a probe
// that took no snapshot.
void kt_probe_end(kt_decomp_entry* e, uint32_t next) {
  probe_stats& s = g_probe[e - kt_decomp_entries];
  if (g_probe_ok) {
    kt_io_finish_replay();
    // Read before kt_io_start(0), which sets the position back to 0.
    uint32_t native_io = g_io_at;
    kt_io_start(0);
    s.probes++;
    s.insns += kt_guest_insns() - g_probe_start_insns;
    if (g_probe_guest_io || native_io) s.with_io++;
    char text[k_failure_max];
    text[0] = '\0';
    if (next != g_probe_guest_end) {
      std::snprintf(text, sizeof text, "returns to %08X, original %08X", next, g_probe_guest_end);
    } else if (!compare_regs(e, text, sizeof text) && kt_io_mismatch()[0]) {
      copy_text(text, sizeof text, kt_io_mismatch());
    }
    if (text[0]) {
      // The first failure is kept and logged; later ones are only counted. probes has already been
      // raised, so the number in the message starts at 1.
      if (s.fail++ == 0) {
        copy_text(s.first_failure, sizeof s.first_failure, text);
        kt_log_write("[diff] %s (%08X) FAIL at probe %u: %s\n", e->name ? e->name : "?", e->address,
                     s.probes, text);
      }
    } else {
      s.pass++;
    }
  }
  // Null after a failed snapshot, which std::free accepts.
  std::free(g_probe_snapshot);
  g_probe_snapshot = nullptr;
  g_probe_ok = 0;
  g_probing = 0;
}

// Writes a row for each registered routine, probed or not; -1 means no statistics or no output.
int kt_probe_report(const char* path) {
  if (!g_probe) return -1;
  kt_out_slot* out = kt_out_open(path);
  if (!out) return -1;
  kt_out_printf(
      out, "addr,name,status,calls,probes,pass,fail,aborted,with_io,avg_insns,first_failure\n");
  for (int i = 1; i <= kt_decomp_count(); i++) {
    const kt_decomp_entry* e = kt_decomp_get(i);
    const probe_stats& s = g_probe[i];
    // The failure text is quoted: a quote inside it would end the field.
    char failure[k_failure_max];
    copy_text(failure, sizeof failure, s.first_failure);
    for (char* p = failure; *p; ++p) {
      if (*p == '"') *p = '\'';
    }
    // A routine without a finished probe gets an average of 0 instead of a division by zero.
    kt_out_printf(out, "%06X,%s,%s,%llu,%u,%u,%u,%u,%u,%llu,\"%s\"\n", e->address,
                  e->name ? e->name : "?", e->kind == kt_kind::verified ? "verified" : "draft",
                  static_cast<unsigned long long>(e->calls), s.probes, s.pass, s.fail, s.aborted,
                  s.with_io, static_cast<unsigned long long>(s.probes ? s.insns / s.probes : 0),
                  failure);
  }
  return kt_out_close(out);
}

// ---- the cost report ---------------------------------------------------------------------------

int kt_clamp_report(const char* path) {
  // A null path sends the same text to the log and returns 0.
  kt_out_slot* out = nullptr;
  if (path) {
    out = kt_out_open(path);
    if (!out) return -1;
  }
  auto emit = [out](const char* format, auto... args) {
    if (out) {
      kt_out_printf(out, format, args...);
    } else {
      kt_log_write(format, args...);
    }
  };
  // Static to keep k_decomp_max numbers off the stack, which means that two calls must not
  // overlap.
  static int order[k_decomp_max];
  int n = 0;
  unsigned long long calls = 0, clamped = 0, excess = 0, topup = 0, used = 0, waited = 0;
  unsigned long long no_cost = 0;
  for (int i = 1; i <= kt_decomp_count(); i++) {
    const kt_decomp_entry* e = kt_decomp_get(i);
    // Routines without a charged call are left out of the rows and the totals alike.
    if (e->charged == 0) continue;
    order[n++] = i;
    calls += e->charged;
    clamped += e->clamped;
    excess += e->excess;
    topup += e->topup;
    used += e->used;
    waited += e->waited;
    // A cost of 0 is taken as no cost entry; the charged calls of such routines are summed for the
    // headline.
    if (e->min_cost == 0) no_cost += e->charged;
  }
  // Sorts by name from last to first. Routines without a name compare as empty and come at the
  // end.
  std::sort(order, order + n, [](int a, int b) {
    const char* na = kt_decomp_get(a)->name;
    const char* nb = kt_decomp_get(b)->name;
    return std::strcmp(na ? na : "", nb ? nb : "") > 0;
  });
  emit(
      "[clamp] replaced calls %llu: clamped (cost <= used) %llu, excess %llu insns; topped up %llu "
      "insns; C used %llu; waited %llu; no cost entry %llu\n",
      calls, clamped, excess, topup, used, waited, no_cost);
  emit(
      "[clamp] addr   name                          cost      calls    clamped   excess      topup "
      "      used        waited       idle\n");
  for (int k = 0; k < n; k++) {
    const kt_decomp_entry* e = kt_decomp_get(order[k]);
    emit("[clamp] %06X %-28.28s %8u %10llu %10llu %10llu %10llu %10llu %8llu %10llu\n", e->address,
         e->name ? e->name : "?", e->min_cost, static_cast<unsigned long long>(e->charged),
         static_cast<unsigned long long>(e->clamped), static_cast<unsigned long long>(e->excess),
         static_cast<unsigned long long>(e->topup), static_cast<unsigned long long>(e->used),
         static_cast<unsigned long long>(e->waited), static_cast<unsigned long long>(e->idle));
  }
  return out ? kt_out_close(out) : 0;
}

// ---- exit ---------------------------------------------------------------------------------------

void kt_decomp_report() {
  // Clears nothing, so a second call prints the totals again; after kt_diag_calls_reset it finds
  // no counts or tables and prints nothing.
  dcall_count_report();
  kept_report();
  // At exit there is no one to tell but the log, where each file's account
  // already goes.
  if (g_icalls) (void)kt_icall_dump(g_config.icall_out);
  if (g_profile) profile_dump(g_config.call_profile);
  if (g_config.clamp_report)
    (void)kt_clamp_report(g_config.clamp_report == 2 ? g_config.clamp_out : nullptr);
  if (g_probe) (void)kt_probe_report(g_config.diff_out);
}

// Drops the records unreported, so call kt_decomp_report first if they are wanted. Each count is
// zeroed with its pointer, because the search loops trust the count alone. The marks and masks on
// the routine entries are not touched here.
void kt_diag_calls_reset() {
  g_config = kt_diag_config{};
  // The flags go off before the tables are freed, so that none is left raised over a freed table.
  kt_diag_steps = kt_diag_call = kt_diag_probe = kt_dcall_poison = kt_io_mode = 0;
  for (kept_table& t : g_kept) {
    std::free(t.rows);
    t.rows = nullptr;
    t.count = 0;
    t.full_reported = 0;
  }
  std::free(g_poison_counts);
  g_poison_counts = nullptr;
  g_poison_count_n = g_poison_count_full = 0;
  std::free(g_poison_frames);
  g_poison_frames = nullptr;
  g_poison_depth = 0;
  std::free(g_icalls);
  g_icalls = nullptr;
  g_icall_used = 0;
  g_icall_dropped = 0;
  std::free(g_profile);
  g_profile = nullptr;
  g_trace_printed = 0;
  g_watch_seen = 0;
  std::free(g_io);
  g_io = nullptr;
  g_io_count = g_io_cap = g_io_at = 0;
  g_io_grow_failed = 0;
  g_io_mismatch[0] = '\0';
  std::free(g_probe);
  g_probe = nullptr;
  // Still held only when the reset comes in the middle of a probe.
  std::free(g_probe_snapshot);
  g_probe_snapshot = nullptr;
  g_probing = g_probe_ok = 0;
}

// ---- start-up and the core's way in ----------------------------------------------------------

void kt_decomp_init() {
  // Static: the record holds three address lists.
  static kt_diag_config config;
  // Once the registry is frozen the switches are not read again and a later call changes nothing.
  if (kt_decomp_frozen()) return;
  kt_diag_config_from_env(&config);
  kt_decomp_init_with(config);
}

// The freeze comes first and its refusal ends the call, so the tables are set up and the entries
// marked only once. The record says replace_off, while the freeze takes the opposite sense.
void kt_decomp_init_with(const kt_diag_config& config) {
  if (!kt_decomp_freeze(!config.replace_off, config.irq_nested)) return;
  kt_diag_calls_init(config);
  kt_log_write("[decomp] %u routine(s) registered, replace=%s%s, probing %s\n",
               static_cast<unsigned>(kt_decomp_count()), kt_decomp_switch_replace ? "on" : "off",
               "+drafts", kt_diag_probing_text());
}

namespace {

// Filled by position, so the order must be that of the members of kt_diag_hooks. poison_enter and
// poison_leave have the same signature, and swapping them would still compile.
const kt_diag_hooks k_hooks = {
    kt_diag_step,   kt_call_diag,   kt_probe_due, kt_probe_begin, kt_probe_end,        kt_diag_tooling,
    kt_io_on_read,  kt_io_on_write, poison_enter, poison_leave,   kt_diag_calls_reset,
};
// Installed before main, so every program and test that links the
// diagnostics has them.
const bool g_hooks_installed = (kt_diag_hooks_install(&k_hooks), true);

}  // namespace
