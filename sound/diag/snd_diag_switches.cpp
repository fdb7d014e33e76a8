// The sound board's switch-driven diagnostics: bytes injected into the
// command ring at chosen guest fields, the sound RAM dump at a chosen board
// field and sample, the chips' register dump at exit, and the DSP capture
// armed at a chosen board field. Each switch is read at its first use.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "sound/diag/dsp_diag.h"
#include "sound/ssp/front.h"
#include "sound/diag/snd_diag.h"
#include "sound/diag/snd_diag_io.h"
#include "sound/board/sound.h"

namespace {

constexpr int k_capture_samples = 767;
constexpr const char* k_capture_prefix = "dspfx";
// Both ends are included and the dump steps by 2, so each chip gives (0xBFE - 0x400) / 2 + 1 =
// 1024 lines.
constexpr uint32_t k_dump_first = 0x400;
constexpr uint32_t k_dump_last = 0xBFE;

bool g_inject_read;
std::vector<snd_inject_entry> g_inject;
// Guest fields counted so far, which is also the number of the field the next snd_inject_field
// call serves. It is saved and restored with the hash block, so a loaded state goes on from its
// own count.
uint64_t g_inject_field;

bool g_ramdump_read;
snd_ramdump_at g_ramdump;

bool g_capture_read;
bool g_capture_armed;
uint32_t g_capture_field;
int g_capture_samples;
char g_capture_prefix[200];

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One entry, "field:hexpairs", between begin and end: the reason it is
// refused, or null with e filled.
const char* parse_entry(const char* begin, const char* end, snd_inject_entry* e) {
  // For example, "12:9fA0" gives field 12, count 2 and the bytes 0x9F and 0xA0. Blanks and signs
  // are refused, since the text must start with a digit and the colon must follow the number
  // directly.
  const char* p = begin;
  uint64_t field = 0;
  if (p == end || !std::isdigit(static_cast<unsigned char>(*p))) return "no field number";
  for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); p++) {
    field = field * 10 + uint64_t(*p - '0');
    // Checked after each digit, so the 64-bit sum can't wrap however long the number is.
    if (field > UINT32_MAX) return "the field number is too large";
  }
  if (p == end || *p != ':') return "no colon after the field number";
  p++;
  const ptrdiff_t digits = end - p;
  if (digits == 0) return "no bytes";
  if (digits % 2 != 0) return "an odd number of hex digits";
  // This bound must come before the loop below, which writes to e->bytes without checking the
  // index.
  if (digits / 2 > ptrdiff_t(k_inject_bytes_max)) return "more than 64 bytes";
  *e = {};
  e->field = uint32_t(field);
  for (; p < end; p += 2) {
    const int high = hex_digit(p[0]), low = hex_digit(p[1]);
    // By now e may be partly filled, so a caller may use it only when null is returned.
    if (high < 0 || low < 0) return "a character that is no hex digit";
    e->bytes[e->count++] = uint8_t(high << 4 | low);
  }
  return nullptr;
}

void read_inject() {
  g_inject_read = true;
  g_inject.clear();
  const char* v = kt_switch_text(kt_sw::KT_SND_INJECT);
  if (!v) return;
  uint32_t index = 0;
  for (const char* p = v;; index++) {
    const char* end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    // Only accepted entries count towards the limit, while index counts refused ones too, so the
    // logged number is the entry's place in the text, from 1. A trailing comma makes one last
    // empty entry, refused for having no field number.
    if (g_inject.size() >= k_inject_entries_max) {
      kt_log_write("[sound] KT_SND_INJECT: more than %u entries: the rest are refused\n", k_inject_entries_max);
      break;
    }
    snd_inject_entry e;
    if (const char* why = parse_entry(p, end, &e)) {
      kt_log_write("[sound] KT_SND_INJECT: entry %u refused: %s\n", index + 1, why);
    } else {
      g_inject.push_back(e);
    }
    // The end is tested before p moves on, otherwise p would step past the terminating zero.
    if (*end == 0) break;
    p = end + 1;
  }
}

void read_ramdump() {
  g_ramdump_read = true;
  g_ramdump = {};
  const char* v = kt_switch_text(kt_sw::KT_SND_RAMDUMP);
  if (!v) return;
  snd_ramdump_at r = {};
  if (std::sscanf(v, "%d:%d,%199s", &r.field, &r.sample, r.prefix) == 3) {
    r.armed = 1;
  } else {
    // The failed first scan may already have stored a field: "12,out" matches 12 and then stops at
    // the missing colon. After clearing, the short form leaves sample at 0, so the dump comes
    // before the field's first sample.
    r = {};
    if (std::sscanf(v, "%d,%199s", &r.field, r.prefix) == 2) r.armed = 1;
  }
  if (!r.armed) {
    kt_log_write("[sound] KT_SND_RAMDUMP: \"%s\" is neither field:sample,prefix nor field,prefix\n", v);
    return;
  }
  g_ramdump = r;
}

void read_capture() {
  g_capture_read = true;
  g_capture_armed = false;
  const char* v = kt_switch_text(kt_sw::KT_DSP_CAPTURE);
  if (!v) return;
  unsigned field = 0;
  int samples = k_capture_samples;
  char prefix[200] = {};
  // Only the field is required. "7" means field 7 with 767 samples and the prefix "dspfx"; "7,100"
  // changes just the sample count. The width 199 leaves room for the terminating zero.
  const int got = std::sscanf(v, "%u,%d,%199s", &field, &samples, prefix);
  if (got < 1) {
    kt_log_write("[dsp] KT_DSP_CAPTURE: \"%s\" names no field\n", v);
    return;
  }
  if (got < 2) samples = k_capture_samples;
  if (got < 3) std::snprintf(prefix, sizeof prefix, "%s", k_capture_prefix);
  g_capture_armed = true;
  g_capture_field = field;
  g_capture_samples = samples;
  std::memcpy(g_capture_prefix, prefix, sizeof prefix);
}

bool write_file(const char* path, const uint8_t* bytes, size_t n) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes, 1, n, f) == n;
  // The close comes first in the condition so that it runs even after a short write. Its result
  // counts because buffered data may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

void ram_dump() {
  const snd_board_memory* m = sound_board_memory();
  if (!m->ram1 || !m->ram2) return;
  const uint8_t* rams[2] = {m->ram1, m->ram2};
  for (int i = 0; i < 2; i++) {
    char path[256];
    std::snprintf(path, sizeof path, "%s_%d.bin", g_ramdump.prefix, i + 1);
    if (!write_file(path, rams[i], m->ram_bytes)) kt_log_write("[sound] KT_SND_RAMDUMP: cannot write %s\n", path);
  }
  kt_log_write("[sound] sound RAM dumped at field %d sample %d to %s_1.bin and %s_2.bin\n", g_ramdump.field,
               g_ramdump.sample, g_ramdump.prefix, g_ramdump.prefix);
}

}  // namespace

const snd_inject_entry* snd_inject_entries(uint32_t* count) {
  if (!g_inject_read) read_inject();
  *count = uint32_t(g_inject.size());
  // The pointer stays good until snd_diag_switches_reset, which clears the vector.
  return g_inject.empty() ? nullptr : g_inject.data();
}

const snd_ramdump_at* snd_ramdump_setting() {
  if (!g_ramdump_read) read_ramdump();
  return &g_ramdump;
}

uint64_t snd_inject_count() { return g_inject_field; }
void snd_inject_count_set(uint64_t count) { g_inject_field = count; }

uint32_t snd_inject_field(snd_board_side* board) {
  uint32_t n = 0;
  const snd_inject_entry* entries = snd_inject_entries(&n);
  // The count advances on every call, even with no entries or a full ring, so it keeps step with
  // the guest fields. Several entries for one field are sent in the order of the text.
  const uint64_t field = g_inject_field++;
  uint32_t added = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (entries[i].field != field) continue;
    for (uint32_t b = 0; b < entries[i].count; b++) {
      const uint32_t next = (board->command_write + 1) % k_uart_ring_bytes;
      // One slot always stays empty, because equal indices mean an empty ring. When it is full,
      // the field's remaining bytes are dropped, not carried over to the next field.
      if (next == board->command_read) return added;
      board->command[board->command_write] = entries[i].bytes[b];
      board->command_write = next;
      added++;
    }
  }
  return added;
}

void snd_diag_field_switches(uint64_t field) {
  if (!g_capture_read) read_capture();
  if (g_capture_armed && field == g_capture_field) {
    // Disarmed before the attempt, so a capture that fails is not tried again at a later field.
    g_capture_armed = false;
    const int r = sn_dsp_capture_chips(g_capture_prefix, g_capture_samples);
    kt_log_write("[dsp] capture at field %u, %d samples -> %s0.bin / 1.bin: %s\n", g_capture_field, g_capture_samples,
                 g_capture_prefix, r == 0 ? "armed" : "FAILED");
  }
  const snd_ramdump_at* r = snd_ramdump_setting();
  // Worked out anew at each field, so a sample number the field never reaches does not leave the
  // watch set for the next one.
  snd_diag_sample_watch = r->armed && uint64_t(r->field) == field;
}

void snd_diag_board_sample(uint32_t sample) {
  // g_ramdump is read directly here, relying on snd_diag_field_switches to have loaded the switch
  // before it set the watch.
  if (!g_ramdump.armed || uint32_t(g_ramdump.sample) != sample) return;
  snd_diag_sample_watch = false;
  // Both chips are flushed before ram_dump reads the memory; keep this order.
  snd_chip_flush(0);
  snd_chip_flush(1);
  ram_dump();
  g_ramdump.armed = 0;
}

void snd_dsp_dump() {
  const char* prefix = kt_switch_text(kt_sw::KT_SND_DSPDUMP);
  if (!prefix || !snd_api_ready()) return;
  for (int chip = 0; chip < 2; chip++) {
    char path[4096];
    // The chip number follows the prefix directly, so "regs" gives regs0.txt and regs1.txt, unlike
    // the RAM dump's _1 and _2.
    std::snprintf(path, sizeof path, "%s%d.txt", prefix, chip);
    FILE* f = std::fopen(path, "w");
    if (!f) {
      kt_log_write("[sound] KT_SND_DSPDUMP: cannot write %s\n", path);
      continue;
    }
    for (uint32_t a = k_dump_first; a <= k_dump_last; a += 2) {
      std::fprintf(f, "%03X %04X\n", a, snd_reg_read(chip, a) & 0xFFFF);
    }
    std::fclose(f);
  }
}

void snd_diag_switches_reset() {
  g_inject_read = false;
  g_inject.clear();
  g_inject_field = 0;
  g_ramdump_read = false;
  g_ramdump = {};
  snd_diag_sample_watch = false;
  g_capture_read = false;
  // The capture's field, sample count and prefix may stay stale: they are used only while armed,
  // and read_capture sets them all before arming.
  g_capture_armed = false;
}
