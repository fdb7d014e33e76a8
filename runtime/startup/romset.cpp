// The ROM set. Owns the tables in use and the report of the last check. The
// archive is trusted for nothing: member names are only compared with the
// chip table, never used as paths; every allocation is sized by the table,
// and every extracted chip must have exactly its table size and CRC-32.
#include "runtime/startup/romset.h"

#include <zip.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/log.h"
#include "runtime/core/xout.h"
#include "runtime/startup/romreloc.h"

namespace {

const romset_tables* g_tables = &romset_std_tables;

constexpr size_t k_report_max = 8192;
constexpr size_t k_shown_name_max = 200;
char g_report[k_report_max];
size_t g_report_len;

// ---- report ----------------------------------------------------------------

void report_clear() {
  g_report[0] = '\0';
  g_report_len = 0;
}

// A problem: logged, and kept for the console (cut when the report is full).
__attribute__((format(printf, 1, 2))) void problem(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  kt_log_write("%s", line);
  size_t n = std::strlen(line);
  if (g_report_len + n < k_report_max) {
    std::memcpy(g_report + g_report_len, line, n + 1);
    g_report_len += n;
  }
}

// A member name as it is printed: cut when long, so that every report line
// keeps its end. (The zip reader hands names over printable: it maps the
// control bytes of legacy names and refuses UTF-8 names that hold them.)
struct shown_name {
  char text[k_shown_name_max + 4];
  explicit shown_name(const char* name) {
    std::snprintf(text, sizeof text, "%.*s%s", int(k_shown_name_max), name,
                  std::strlen(name) > k_shown_name_max ? "..." : "");
  }
};

// ---- tables ----------------------------------------------------------------

// The row of a member name; only a table of exactly 41 named rows is
// searched, so a row index always fits the per-row records.
bool rows_usable() {
  const romset_tables* t = g_tables;
  if (t->chips == nullptr || t->chip_count != k_rs_chip_count) return false;
  for (int i = 0; i < t->chip_count; i++) {
    if (t->chips[i].name == nullptr) return false;
  }
  return true;
}

int find_chip(const char* name) {
  const romset_tables* t = g_tables;
  for (int i = 0; name && i < t->chip_count; i++) {
    if (std::strcmp(t->chips[i].name, name) == 0) return i;
  }
  return -1;
}

// Every group slot names a distinct row, so the 41 slots cover the 41 rows.
const char* tables_incomplete_reason() {
  const romset_tables* t = g_tables;
  if (!rows_usable()) return "no chip table";
  for (int i = 0; i < t->chip_count; i++) {
    if (t->chips[i].size == 0) return "a chip row is empty";
  }
  const char* slots[k_rs_chip_count];
  int n = 0;
  for (const char* name : t->program) slots[n++] = name;
  for (const auto& group : t->crom)
    for (const char* name : group) slots[n++] = name;
  for (const char* name : t->vrom) slots[n++] = name;
  slots[n++] = t->sound;
  for (const char* name : t->samples) slots[n++] = name;
  for (const char* name : t->mpeg) slots[n++] = name;
  slots[n++] = t->dmb;
  slots[n++] = t->drive;
  bool used[k_rs_chip_count] = {};
  for (const char* name : slots) {
    int row = find_chip(name);
    if (row < 0 || used[row]) return "the groups do not name each chip once";
    used[row] = true;
  }
  return nullptr;
}

// The shapes the assembly relies on: equal even sizes within an interleave,
// even sizes where byte pairs are swapped, MPEG chips within their slots.
const char* tables_shape_reason() {
  const romset_tables* t = g_tables;
  auto size_of = [](const char* name) { return g_tables->chips[find_chip(name)].size; };
  auto equal_even = [&](const char* const* names, int n) {
    for (int i = 0; i < n; i++) {
      if (size_of(names[i]) != size_of(names[0]) || size_of(names[i]) % 2 != 0) return false;
    }
    return true;
  };
  bool ok = equal_even(t->program, k_rs_program_chips) && equal_even(t->vrom, k_rs_vrom_chips);
  for (const auto& group : t->crom) ok = ok && equal_even(group, k_rs_crom_group_chips);
  ok = ok && size_of(t->sound) % 2 == 0;
  for (const char* name : t->samples) ok = ok && size_of(name) % 2 == 0;
  if (!ok) return "interleaved or swapped chips of unequal or odd size";
  for (const char* name : t->mpeg) {
    if (size_of(name) > k_rs_mpeg_slot) return "an MPEG chip larger than its slot";
  }
  return nullptr;
}

// ---- the set check ---------------------------------------------------------

// Where each chip row lies in the archive, as the check found it.
struct chip_members {
  zip_int64_t index[k_rs_chip_count];
};

const char* zip_message(int code) {
  static char text[256];
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::snprintf(text, sizeof text, "%s", zip_error_strerror(&error));
  zip_error_fini(&error);
  return text;
}

zip_t* open_archive(const char* path) {
  int code = 0;
  zip_t* za = path ? zip_open(path, ZIP_RDONLY, &code) : nullptr;
  if (za == nullptr && path != nullptr) {
    if (code == ZIP_ER_NOENT) {
      kt_log_write("romset: %s cannot be opened as a zip archive (%s)\n", path, zip_message(code));
    } else {
      problem("romset: %s cannot be opened as a zip archive (%s)\n", path, zip_message(code));
    }
  }
  return za;
}

bool is_clone_crc(uint32_t crc) {
  for (int i = 0; i < g_tables->clone_count; i++) {
    if (g_tables->clone_crcs[i] == crc) return true;
  }
  return false;
}

// What the set check found. An archive is unchecked when the only reason
// to refuse it is that this build has no chip table: no member can then be
// judged, so none is blamed.
enum set_verdict { k_set_passes, k_set_refused, k_set_unchecked };

set_verdict check_set(zip_t* za, chip_members* members) {
  const romset_tables* t = g_tables;
  bool refused = false;  // for a reason found in the archive itself
  const char* unusable = tables_incomplete_reason();
  if (!unusable) unusable = tables_shape_reason();
  if (unusable) {
    problem("romset: refused: this build has no usable table of the standard vorn set (%s), so "
            "no archive can pass the check\n",
            unusable);
  }
  bool rows = rows_usable();
  for (int i = 0; i < k_rs_chip_count; i++) members->index[i] = -1;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; i++) {
    zip_stat_t st;
    zip_stat_init(&st);
    constexpr zip_uint64_t need = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC;
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || (st.valid & need) != need) {
      problem("romset: refused: member %lld of the zip cannot be read\n", (long long)i);
      refused = true;
      continue;
    }
    size_t len = std::strlen(st.name);
    if (len > 0 && st.name[len - 1] == '/') continue;  // a directory
    shown_name name(st.name);
    uint32_t crc = st.crc;
    int row = rows ? find_chip(st.name) : -1;
    if (is_clone_crc(crc)) {
      problem("romset: refused: %s is a clone-set (vornau) program chip (CRC32 %08X)\n", name.text,
              crc);
      refused = true;
    } else if (!rows) {
      // Without a chip table no member can be told from a chip of the set.
    } else if (row < 0) {
      problem("romset: refused: %s is not a file of the standard vorn set\n", name.text);
      refused = true;
    } else {
      if (st.size != t->chips[row].size || crc != t->chips[row].crc) {
        problem("romset: refused: %s is not the standard vorn file (size %u CRC32 %08X)\n",
                name.text, unsigned(st.size > UINT32_MAX ? UINT32_MAX : st.size), crc);
        refused = true;
      }
      members->index[row] = i;
    }
  }
  for (int row = 0; rows && row < k_rs_chip_count; row++) {
    if (members->index[row] < 0) {
      problem("romset: refused: %s missing from the zip\n", shown_name(t->chips[row].name).text);
      refused = true;
    }
  }
  if (refused) return k_set_refused;
  if (!rows) return k_set_unchecked;
  return unusable ? k_set_refused : k_set_passes;
}

// ---- extraction and assembly -----------------------------------------------

// The chip's bytes in a block of its table size, or null with a line. The
// member must hold exactly that many bytes with the table's CRC-32.
uint8_t* extract(zip_t* za, const chip_members& members, const char* name) {
  int row = find_chip(name);
  const romset_chip& chip = g_tables->chips[row];
  shown_name shown(name);
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(chip.size));
  zip_file_t* f = bytes ? zip_fopen_index(za, zip_uint64_t(members.index[row]), 0) : nullptr;
  const char* why = bytes ? nullptr : "out of memory";
  if (!why && !f) why = zip_strerror(za);
  uint64_t got = 0;
  while (!why && got < chip.size) {
    zip_int64_t n = zip_fread(f, bytes + got, chip.size - got);
    if (n < 0) why = zip_file_strerror(f);
    else if (n == 0) why = "shorter than its size";
    else got += uint64_t(n);
  }
  uint8_t extra;
  if (!why) {
    zip_int64_t n = zip_fread(f, &extra, 1);
    if (n < 0) why = zip_file_strerror(f);
    else if (n > 0) why = "longer than its size";
  }
  if (!why && uint32_t(crc32(0L, bytes, chip.size)) != chip.crc) why = "CRC-32 differs";
  if (why) problem("romset: %s cannot be extracted (%s)\n", shown.text, why);
  if (f) zip_fclose(f);
  if (why) {
    problem("romset: %s missing from the zip\n", shown.text);
    std::free(bytes);
    return nullptr;
  }
  return bytes;
}

uint32_t chip_size(const char* name) { return g_tables->chips[find_chip(name)].size; }

void swap_pairs(uint8_t* bytes, uint32_t size) {
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    uint8_t b = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = b;
  }
}

// Chip c's 16-bit unit u goes to unit u * n + c of the output, its two
// bytes swapped. The chips are extracted one at a time.
bool interleave(zip_t* za, const chip_members& members, const char* const* names, int n,
                uint8_t* out) {
  for (int c = 0; c < n; c++) {
    uint8_t* chip = extract(za, members, names[c]);
    if (!chip) return false;
    uint32_t units = chip_size(names[c]) / 2;
    for (uint64_t u = 0; u < units; u++) {
      uint64_t at = 2 * (u * uint64_t(n) + uint64_t(c));
      out[at] = chip[2 * u + 1];
      out[at + 1] = chip[2 * u];
    }
    std::free(chip);
  }
  return true;
}

uint8_t* allocate(uint64_t size, const char* what) {
  uint8_t* bytes = size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
  if (!bytes) kt_log_write("romset: out of memory for the %s image\n", what);
  return bytes;
}

void set_image(romset_result* result, int slot, uint8_t* bytes, uint64_t size) {
  result->images[slot] = bytes ? kt_rom_image{bytes, size} : kt_rom_image{nullptr, 0};
}

uint8_t* interleaved_image(zip_t* za, const chip_members& members, const char* const* names, int n,
                           const char* what, uint64_t* size) {
  *size = uint64_t(chip_size(names[0])) * uint64_t(n);
  uint8_t* bytes = allocate(*size, what);
  if (bytes && !interleave(za, members, names, n, bytes)) {
    std::free(bytes);
    bytes = nullptr;
  }
  return bytes;
}

void load_program(zip_t* za, const chip_members& members, romset_result* result) {
  const romset_tables* t = g_tables;
  uint64_t size = 0;
  uint8_t* bytes = interleaved_image(za, members, t->program, k_rs_program_chips, "program", &size);
  if (!bytes) return;
  uint32_t crcs[k_rs_program_chips];
  for (int i = 0; i < k_rs_program_chips; i++) crcs[i] = t->chips[find_chip(t->program[i])].crc;
  bool ok = romreloc_std_chips_ok(crcs);
  if (!ok) {
    kt_log_write("romset: relocation: the program chips are not those of the relocation tables\n");
  }
  ok = ok && romreloc_std_apply(bytes, size);
  if (!ok) {
    problem("romset: the program does not relocate, so the zip gives no program\n");
    std::free(bytes);
    return;
  }
  kt_log_write("romset: standard vorn (Export) program, relocated to the vornau layout\n");
  set_image(result, k_rom_program, bytes, size);
}

// The groups are appended in table order; one that cannot be extracted ends
// the image, which keeps what was appended.
void load_crom(zip_t* za, const chip_members& members, romset_result* result) {
  const romset_tables* t = g_tables;
  uint64_t total = 0;
  for (const auto& group : t->crom)
    for (const char* name : group) total += chip_size(name);
  uint8_t* bytes = allocate(total, "CROM bank");
  uint64_t appended = 0;
  for (int g = 0; bytes && g < k_rs_crom_groups; g++) {
    uint64_t group_size = uint64_t(chip_size(t->crom[g][0])) * k_rs_crom_group_chips;
    if (appended + group_size > total) break;
    if (!interleave(za, members, t->crom[g], k_rs_crom_group_chips, bytes + appended)) break;
    appended += group_size;
  }
  if (appended == 0) {
    std::free(bytes);
    bytes = nullptr;
  }
  set_image(result, k_rom_crom, bytes, appended);
}

void load_swapped(zip_t* za, const chip_members& members, const char* const* names, int n, int slot,
                  const char* what, romset_result* result) {
  uint64_t total = 0;
  for (int i = 0; i < n; i++) total += chip_size(names[i]);
  uint8_t* bytes = allocate(total, what);
  uint64_t at = 0;
  for (int i = 0; bytes && i < n; i++) {
    uint8_t* chip = extract(za, members, names[i]);
    if (!chip) {
      std::free(bytes);
      bytes = nullptr;
      break;
    }
    uint32_t size = chip_size(names[i]);
    swap_pairs(chip, size);
    std::memcpy(bytes + at, chip, size);
    at += size;
    std::free(chip);
  }
  set_image(result, slot, bytes, total);
}

void load_stored(zip_t* za, const chip_members& members, const char* name, int slot,
                 romset_result* result) {
  set_image(result, slot, extract(za, members, name), chip_size(name));
}

// Each chip in its own slot, the rest of the slot 0xFF; any chip that cannot
// be had discards the whole image.
void load_mpeg(zip_t* za, const chip_members& members, romset_result* result) {
  const romset_tables* t = g_tables;
  uint64_t size = uint64_t(k_rs_mpeg_slot) * k_rs_mpeg_chips;
  uint8_t* bytes = allocate(size, "MPEG");
  for (int i = 0; bytes && i < k_rs_mpeg_chips; i++) {
    uint8_t* slot = bytes + uint64_t(i) * k_rs_mpeg_slot;
    std::memset(slot, 0xFF, k_rs_mpeg_slot);
    bool fits = chip_size(t->mpeg[i]) <= k_rs_mpeg_slot;
    uint8_t* chip = fits ? extract(za, members, t->mpeg[i]) : nullptr;
    if (!chip) {
      std::free(bytes);
      bytes = nullptr;
      break;
    }
    std::memcpy(slot, chip, chip_size(t->mpeg[i]));
    std::free(chip);
  }
  set_image(result, k_rom_mpeg, bytes, size);
}

// ---- spooling --------------------------------------------------------------

// True when the file holds exactly the bytes, compared in 64 KB chunks.
bool file_holds(const char* path, const uint8_t* bytes, uint64_t size) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t* chunk = static_cast<uint8_t*>(std::malloc(k_rs_chunk));
  bool same = chunk != nullptr;
  for (uint64_t at = 0; same && at < size;) {
    size_t want = size - at < k_rs_chunk ? size_t(size - at) : k_rs_chunk;
    same = std::fread(chunk, 1, want, f) == want && std::memcmp(chunk, bytes + at, want) == 0;
    at += want;
  }
  same = same && std::fgetc(f) == EOF && !std::ferror(f);
  std::free(chunk);
  std::fclose(f);
  return same;
}

}  // namespace

// ---- loading ---------------------------------------------------------------

int romset_load_zip(const char* path, romset_result* result) {
  std::memset(result, 0, sizeof *result);
  report_clear();
  zip_t* za = open_archive(path);
  if (!za) return 0;
  chip_members members;
  if (set_verdict verdict = check_set(za, &members); verdict != k_set_passes) {
    zip_discard(za);
    result->refused = 1;
    result->unchecked = verdict == k_set_unchecked;
    return 0;
  }
  const romset_tables* t = g_tables;
  load_program(za, members, result);
  load_crom(za, members, result);
  uint64_t vrom_size = 0;
  uint8_t* vrom = interleaved_image(za, members, t->vrom, k_rs_vrom_chips, "VROM", &vrom_size);
  set_image(result, k_rom_vrom, vrom, vrom_size);
  load_swapped(za, members, &t->sound, 1, k_rom_sound, "sound program", result);
  load_swapped(za, members, t->samples, k_rs_sample_chips, k_rom_samples, "samples", result);
  load_stored(za, members, t->drive, k_rom_drive, result);
  load_stored(za, members, t->dmb, k_rom_dmb, result);
  load_mpeg(za, members, result);
  if (!result->images[k_rom_mpeg].data || !result->images[k_rom_dmb].data) {
    kt_log_write("romset: no DMB ROMs in the zip (no music)\n");
  }
  zip_discard(za);
  return result->images[k_rom_program].data != nullptr;
}

int romset_zip_is_standard_split(const char* path) {
  report_clear();
  zip_t* za = open_archive(path);
  if (!za) return 0;
  chip_members members;
  bool ok = check_set(za, &members) == k_set_passes;
  zip_discard(za);
  return ok ? 1 : 0;
}

const char* romset_report() { return g_report; }

void romset_free_images(romset_result* result) {
  for (kt_rom_image& image : result->images) {
    std::free(const_cast<uint8_t*>(image.data));
    image = kt_rom_image{nullptr, 0};
  }
}

int romset_mpeg_spool(const kt_rom_image& mpeg, const char* path) {
  if (!mpeg.data || mpeg.size == 0 || !path) return -1;
  if (file_holds(path, mpeg.data, mpeg.size)) return 0;
  if (kt_out_file_bytes(path, mpeg.data, mpeg.size) != 0) return -1;
  if (!file_holds(path, mpeg.data, mpeg.size)) {
    kt_log_write("romset: %s does not read back as the MPEG image\n", path);
    return -1;
  }
  return 0;
}

int romset_mpeg_stream(romset_result* result, const char* path) {
  kt_rom_image& mpeg = result->images[k_rom_mpeg];
  if (romset_mpeg_spool(mpeg, path) != 0) return -1;
  std::free(const_cast<uint8_t*>(mpeg.data));
  mpeg.data = nullptr;
  return 0;
}

// ---- zip access ------------------------------------------------------------

void* hz_open(const char* path) {
  int code = 0;
  zip_t* za = path ? zip_open(path, ZIP_RDONLY, &code) : nullptr;
  if (!za && path && code != ZIP_ER_NOENT) {
    kt_log_write("romset: %s cannot be opened as a zip archive (%s)\n", path, zip_message(code));
  }
  return za;
}

int hz_stream(void* handle, const char* member, romset_chunk_fn callback, void* user) {
  zip_t* za = static_cast<zip_t*>(handle);
  if (!za || !member || !callback) return 0;
  zip_int64_t index = zip_name_locate(za, member, 0);
  zip_stat_t st;
  zip_stat_init(&st);
  if (index < 0 || zip_stat_index(za, zip_uint64_t(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE)) {
    return 0;
  }
  uint8_t* chunk = static_cast<uint8_t*>(std::malloc(k_rs_chunk));
  zip_file_t* f = chunk ? zip_fopen_index(za, zip_uint64_t(index), 0) : nullptr;
  int result = f ? 1 : 0;
  uint64_t total = 0;
  bool more = f != nullptr;
  while (more) {
    // Fill the chunk whole, so every chunk but the last has 64 KB.
    uint32_t have = 0;
    while (have < k_rs_chunk) {
      zip_int64_t n = zip_fread(f, chunk + have, k_rs_chunk - have);
      if (n < 0) {
        kt_log_write("romset: %s cannot be read from the zip (%s)\n", shown_name(member).text,
                     zip_file_strerror(f));
        result = 0;
        more = false;
        break;
      }
      if (n == 0) {
        more = false;
        break;
      }
      have += uint32_t(n);
    }
    if (result == 0) break;
    total += have;
    if (have > 0 && callback(user, chunk, have) == 0) {
      result = 0;
      break;
    }
  }
  if (result == 1 && total != st.size) {
    kt_log_write("romset: %s is not as long as the zip says\n", shown_name(member).text);
    result = 0;
  }
  if (f) zip_fclose(f);
  std::free(chunk);
  return result;
}

void hz_close(void* handle) {
  if (handle) zip_discard(static_cast<zip_t*>(handle));
}

const romset_zip_ops romset_halvex_zip_ops = {hz_open, hz_stream, hz_close};

// ---- tests -----------------------------------------------------------------

void romset_set_tables(const romset_tables* tables) {
  g_tables = tables ? tables : &romset_std_tables;
}
