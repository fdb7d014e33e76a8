// The nv file and the link boot. The file is read once at start-up and
// written at quit, always through "<path>.new" so that a crash or a full disk
// never leaves a half-written file in place of a whole one; a whole ".new"
// file found at start-up is the newest save and takes the file's place.
// With the comm board fitted the module owns a snapshot of the operator's
// settings taken at start-up, so the settings a link session pins are never
// saved as the operator's. The link boot decodes the multiplayer settings
// the EEPROM carries and hands them to the comm board, through the boards'
// record.
#include "runtime/startup/nvram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/os_file.h"
#include "runtime/core/hash.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "runtime/startup/boards.h"
#include "runtime/startup/kaltorrecomp.h"

static_assert(k_nv_eeprom_bytes == 2 * k_eeprom_words, "the file keeps every EEPROM word");

namespace {

// The game keeps a mirror of its settings in battery RAM; a link session
// changes it along with the EEPROM.
constexpr uint32_t k_mirror_begin = 122912;
constexpr uint32_t k_mirror_size = 256;
constexpr uint32_t k_mirror_end = k_mirror_begin + k_mirror_size;

// Settings EEPROM layout, by the guest's byte numbering.
constexpr char k_ee_signature[] = "KTKORD";
constexpr uint32_t k_ee_signature_size = 6;
constexpr uint32_t k_ee_crc_at = 6;  // high byte first
constexpr uint32_t k_ee_crc_begin = 12;
constexpr uint32_t k_ee_crc_end = 70;  // the CRC covers bytes 12 to 69
constexpr uint32_t k_ee_link = 65;
constexpr uint32_t k_ee_players = 66;
constexpr uint32_t k_ee_contact = 67;
constexpr uint32_t k_ee_auto_join = 68;
constexpr uint32_t k_ee_leaver = 69;
constexpr uint32_t k_ee_link_bytes = 5;  // bytes 65 to 69
constexpr uint32_t k_ee_link_mirror = 123;

// Link snapshot, taken at start-up when the comm board was fitted.
int g_link_nv;
uint16_t g_link_ee[k_eeprom_words];
uint8_t g_link_mirror[k_mirror_size];

// Link boot state.
int g_link_boots;
int g_link_switch;
int g_link_switch_rc = -1;

// ---- file helpers --------------------------------------------------------------

enum nv_read { k_nv_absent, k_nv_not_whole, k_nv_whole };

// The main file was there but not used: the next save keeps it as
// "<path>.bad" (or a numbered copy) instead of overwriting what the user
// may still want. A "<path>.new" file that was there but not whole is kept
// the same way, as "<path>.new.bad", before the save writes that name.
int g_nv_keep_bad;
int g_nv_keep_bad_fresh;
constexpr char k_bad_suffix[] = ".bad";
// The name the save writes before its rename, beside the file it replaces.
constexpr char k_fresh_suffix[] = ".new";

// True when the file at path (followed through links) has that size.
bool file_size_is(const char* path, uint64_t size) {
  struct stat st;
  return ::stat(path, &st) == 0 && uint64_t(st.st_size) == size;
}

// Reads exactly bytes.size() bytes from path; anything else is reported on
// the console and not used. Only regular files are opened, so a folder or a
// pipe of that name can neither stop nor block the start.
nv_read read_whole(const char* path, std::vector<uint8_t>& bytes) {
  size_t want = bytes.size();
  uint64_t size = 0;
  int error = 0;
  switch (os_file_read(path, want, &bytes, &size, &error)) {
    case k_os_read_absent:
      bytes.resize(want);
      return k_nv_absent;
    case k_os_read_ok:
    case k_os_read_short:
    case k_os_read_too_big: {
      bool whole = bytes.size() == want;
      bytes.resize(want);
      if (whole) return k_nv_whole;
      // The size is the file's own; only a file that grew while it was read
      // has no size known beyond the bytes read.
      bool grew = size == want + 1 && !file_size_is(path, size);
      kt_console_write(
          "[kaltorrecomp] %s: %llu bytes%s, not the %u of the backup RAM + EEPROM -- not used\n",
          path, (unsigned long long)size, grew ? " or more" : "", unsigned(want));
      return k_nv_not_whole;
    }
    case k_os_read_not_regular:
      kt_console_write("[kaltorrecomp] %s: not a regular file -- not used\n", path);
      break;
    case k_os_read_failed:
      kt_console_write("[kaltorrecomp] %s: cannot be read (%s) -- not used\n", path,
                       std::strerror(error));
      break;
  }
  bytes.resize(want);
  return k_nv_not_whole;
}

// A regular file at path itself, not followed through a link: what the
// save may move aside.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the file at path is read and written: the end of the links at
// path, so that a link stays one. A chain that cannot be followed (a loop)
// leaves path itself: the load then finds nothing to use, and the save says
// why.
std::string nv_target(const char* path) {
  std::string target;
  return os_file_target(path, &target) == 0 ? target : std::string(path);
}

// The EEPROM words in file order: each word low byte first.
void eeprom_to_file(const uint16_t* words, uint8_t* out) {
  for (int k = 0; k < k_eeprom_words; k++) {
    out[2 * k] = uint8_t(words[k]);
    out[2 * k + 1] = uint8_t(words[k] >> 8);
  }
}

void eeprom_from_file(const uint8_t* in, uint16_t* words) {
  for (int k = 0; k < k_eeprom_words; k++) words[k] = uint16_t(in[2 * k] | in[2 * k + 1] << 8);
}

void save_failed(const char* path, int error) {
  kt_log_write("[kaltorrecomp] %s: the save FAILED (the old file kept)\n", path);
  kt_console_write("[kaltorrecomp] %s could not be saved (%s); the old file, if any, is kept\n",
                   path, os_file_why(path, error).c_str());
}

// The battery RAM and EEPROM as the file keeps them: the live ones, or with
// the link snapshot its EEPROM and mirror bytes in place of the live ones.
void file_image(const uint8_t* ram, uint64_t size, const eeprom_record* ee, uint8_t* out) {
  std::memcpy(out, ram, size);
  if (!g_link_nv) {
    eeprom_to_file(ee->words, out + size);
    return;
  }
  bool has_mirror = size >= k_mirror_end;
  bool ee_changed = std::memcmp(ee->words, g_link_ee, sizeof g_link_ee) != 0;
  bool mirror_changed =
      has_mirror && std::memcmp(ram + k_mirror_begin, g_link_mirror, k_mirror_size) != 0;
  if (ee_changed || mirror_changed) {
    kt_log_write("[link] the game changed its settings during the link session: the nv file keeps "
                 "the operator's (settings EEPROM %s, battery-RAM mirror %s)\n",
                 ee_changed ? "changed" : "same", mirror_changed ? "changed" : "same");
  }
  if (has_mirror) std::memcpy(out + k_mirror_begin, g_link_mirror, k_mirror_size);
  eeprom_to_file(g_link_ee, out + size);
}

// ---- the load's choices ---------------------------------------------------------------

// Fills both memories from a whole file's bytes and says where they came from.
void load_image(const std::vector<uint8_t>& bytes, const char* from, uint8_t* ram,
                uint64_t ram_size, eeprom_record* ee) {
  std::memcpy(ram, bytes.data(), ram_size);
  eeprom_from_file(bytes.data() + ram_size, ee->words);
  kt_log_write("[kaltorrecomp] battery RAM: %u bytes from %s (backup RAM + EEPROM, FNV-1a %08X)\n",
               unsigned(bytes.size()), from, kt_nv_hash(bytes.data(), bytes.size()));
}

// Names the copy the next save makes of the unused file at file (shown as
// shown): the name the save would take now; the save names the one it took.
void tell_kept_when_saving(const char* shown, const std::string& file) {
  std::string bad = os_file_aside_name(file.c_str(), k_bad_suffix);
  kt_console_write("[kaltorrecomp] %s is kept as %s when the game saves\n", shown,
                   bad.empty() ? "a copy" : bad.c_str());
}

// Renames the whole ".new" file at fresh over the file at path's end, as
// the save that wrote it would have done: until then a save that fails
// would remove the newest contents along with its own ".new" file. A main
// file that was not used moves aside first, as the save would move it; a
// whole one is the older save and is replaced. Where the move cannot be
// made (a link that leads nowhere, a folder or a pipe at the target), the
// ".new" file stays for the save, and a later load, to find.
void put_fresh_in_place(const char* path, const std::string& fresh) {
  std::string target;
  if (os_file_target(path, &target) != 0) return;  // the save says why
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return;
  if (g_nv_keep_bad) {
    std::string bad;
    if (int error = os_file_keep_aside(target.c_str(), k_bad_suffix, &bad)) {
      kt_console_write(
          "[kaltorrecomp] the unused %s could not be kept aside (%s); %s stays beside it\n", path,
          std::strerror(error), fresh.c_str());
      return;
    }
    g_nv_keep_bad = 0;
    kt_console_write("[kaltorrecomp] the unused %s is kept as %s\n", path, bad.c_str());
  }
  if (int error = os_file_rename(fresh.c_str(), target.c_str())) {
    kt_console_write(
        "[kaltorrecomp] %s could not be renamed to %s (%s); it stays until the game saves\n",
        fresh.c_str(), target.c_str(), std::strerror(error));
    return;
  }
  kt_log_write(
      "[kaltorrecomp] battery RAM: %s was a whole save not yet in place -- renamed to %s\n",
      fresh.c_str(), target.c_str());
}

// ---- EEPROM bytes ------------------------------------------------------------------

void eeprom_guest_bytes(uint8_t out[k_nv_eeprom_bytes]) {
  const eeprom_record* ee = bus_eeprom();
  for (int k = 0; k < k_eeprom_words; k++) {
    out[2 * k] = uint8_t(ee->words[k] >> 8);
    out[2 * k + 1] = uint8_t(ee->words[k]);
  }
}

}  // namespace

// ---- hashes ------------------------------------------------------------------------

uint32_t kt_nv_hash(const void* bytes, size_t length) { return kt_fnv1a32(bytes, length); }

uint16_t kt_nv_crc16(const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint16_t crc = 0;
  for (size_t i = 0; i < length; i++) {
    crc = uint16_t(crc ^ p[i] << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
  }
  return crc;
}

// ---- loading and saving --------------------------------------------------------------

int nv_load(const char* path) {
  uint64_t ram_size = 0;
  uint8_t* ram = bus_backup(&ram_size);
  eeprom_record* ee = bus_eeprom();
  if (ram == nullptr || ee == nullptr) return 0;
  uint64_t n = ram_size + k_nv_eeprom_bytes;
  const std::string target = nv_target(path);
  const std::string fresh = target + k_fresh_suffix;

  std::vector<uint8_t> main_bytes(n);
  nv_read main_read = read_whole(path, main_bytes);
  bool main_unused = main_read == k_nv_not_whole && is_regular_file(target);
  // The save writes a ".new" file whole and renames it at once: a regular
  // file of that name is a save the rename never reached, newer than the
  // main file, and is read whenever it is there. Anything else of that name
  // (a link, say) is read only when the main file cannot be used.
  bool fresh_is_file = is_regular_file(fresh);
  std::vector<uint8_t> fresh_bytes(n);
  nv_read fresh_read = k_nv_absent;
  if (fresh_is_file || main_read != k_nv_whole) fresh_read = read_whole(fresh.c_str(), fresh_bytes);
  g_nv_keep_bad = main_unused;
  g_nv_keep_bad_fresh = fresh_read == k_nv_not_whole && fresh_is_file;

  if (fresh_read == k_nv_whole) {
    load_image(fresh_bytes, fresh.c_str(), ram, ram_size, ee);
    // The second machine of a netplay pair writes no file: the ".new" file
    // stays where every later load finds it again.
    if (fresh_is_file && kt_boards()->netplay_role() != 2) put_fresh_in_place(path, fresh);
    if (g_nv_keep_bad) tell_kept_when_saving(path, target);
    return 1;
  }
  if (g_nv_keep_bad) tell_kept_when_saving(path, target);
  if (g_nv_keep_bad_fresh) tell_kept_when_saving(fresh.c_str(), fresh);
  if (main_read == k_nv_whole) {
    load_image(main_bytes, path, ram, ram_size, ee);
    return 1;
  }
  if (main_read == k_nv_absent) {
    kt_log_write("[kaltorrecomp] battery RAM: no %s -- the board's power-on contents\n", path);
  } else {
    kt_log_write("[kaltorrecomp] battery RAM: the board's power-on contents (no whole file)\n");
  }
  return 0;
}

int nv_save(const char* path) {
  uint64_t ram_size = 0;
  const uint8_t* ram = bus_backup(&ram_size);
  const eeprom_record* ee = bus_eeprom();
  // The battery RAM is never larger than the board's; the bound also keeps
  // the image's size from wrapping.
  if (ram == nullptr || ee == nullptr || ram_size > k_backup_size) {
    save_failed(path, ENODEV);
    return 0;
  }
  std::vector<uint8_t> bytes(ram_size + k_nv_eeprom_bytes);
  file_image(ram, ram_size, ee, bytes.data());
  // A link at the path stays a link: the save goes to the file at its end.
  std::string target;
  if (int error = os_file_target(path, &target)) {
    save_failed(path, error);
    return 0;
  }
  // The ".new" name is what the loader looks for beside the file: it holds
  // the whole save before the rename makes it the file.
  std::string fresh = target + k_fresh_suffix;
  // A ".new" file the load found damaged moves aside before the write
  // takes its name, as "<target>.new.bad" or a numbered name: it is what is
  // left of a save that went wrong, and nobody has looked at it yet.
  if (g_nv_keep_bad_fresh && is_regular_file(fresh)) {
    std::string bad;
    if (int error = os_file_keep_aside(fresh.c_str(), k_bad_suffix, &bad)) {
      save_failed(path, error);
      return 0;
    }
    kt_console_write("[kaltorrecomp] the unused %s is kept as %s\n", fresh.c_str(), bad.c_str());
  }
  g_nv_keep_bad_fresh = 0;
  // A main file that was not used moves aside first, so that the save never
  // destroys it: to "<target>.bad", or a numbered name when an older copy
  // stands there (a copy is never replaced). The new file then takes the
  // user's normal permission bits, not those of the file it could not use.
  bool keep_bad = g_nv_keep_bad && is_regular_file(target);
  int error = os_file_write_new(fresh.c_str(), keep_bad ? nullptr : target.c_str(), bytes.data(),
                                bytes.size());
  std::string bad;
  if (error == 0 && keep_bad) error = os_file_keep_aside(target.c_str(), k_bad_suffix, &bad);
  // The rename replaces the old file in one step, so the old file stays
  // whole until the new one is. When nothing can be renamed over the
  // target (a folder of that name), the ".new" file goes again: left behind
  // it would stand beside the target until someone removes it by hand.
  if (error == 0) {
    error = os_file_rename(fresh.c_str(), target.c_str());
    if (error != 0) ::unlink(fresh.c_str());
  } else {
    ::unlink(fresh.c_str());
  }
  if (error != 0) {
    save_failed(path, error);
    return 0;
  }
  if (keep_bad) kt_console_write("[kaltorrecomp] the unused %s is kept as %s\n", path, bad.c_str());
  g_nv_keep_bad = 0;
  return 1;
}

void kaltorrecomp_load_nvram() {
  const char* path = kaltorrecomp_config()->nv_path;
  if (path && *path) (void)nv_load(path);  // without a file the power-on contents stand
}

void kaltorrecomp_save_nvram() {
  const char* path = kaltorrecomp_config()->nv_path;
  if (!path || !*path) return;
  // The second machine of a netplay pair mirrors the first one's board.
  if (kt_boards()->netplay_role() == 2) return;
  (void)nv_save(path);  // a failed save says why on the console
}

void kaltorrecomp_link_snapshot() {
  const eeprom_record* ee = bus_eeprom();
  if (ee == nullptr) return;
  std::memcpy(g_link_ee, ee->words, sizeof g_link_ee);
  uint64_t ram_size = 0;
  const uint8_t* ram = bus_backup(&ram_size);
  if (ram != nullptr && ram_size >= k_mirror_end) {
    std::memcpy(g_link_mirror, ram + k_mirror_begin, k_mirror_size);
  }
  g_link_nv = 1;
}

// ---- the link boot -------------------------------------------------------------------

int kt_link_read_settings(kt_link_settings* out) {
  uint8_t b[k_nv_eeprom_bytes];
  eeprom_guest_bytes(b);
  uint16_t crc = kt_nv_crc16(b + k_ee_crc_begin, k_ee_crc_end - k_ee_crc_begin);
  uint16_t stored = uint16_t(b[k_ee_crc_at] << 8 | b[k_ee_crc_at + 1]);
  // A bad CRC is forgiven when the link bytes agree with their mirror: the
  // link settings themselves are then intact.
  bool valid = std::memcmp(b, k_ee_signature, k_ee_signature_size) == 0 &&
               (crc == stored ||
                std::memcmp(b + k_ee_link, b + k_ee_link_mirror, k_ee_link_bytes) == 0);

  kt_link_settings s{0, 2, 0, 0, 0};
  if (valid) {
    s.link = b[k_ee_link] >= 1 && b[k_ee_link] <= 4 ? b[k_ee_link] : 0;
    if (s.link != 0 && kt_host()->ui_enabled() && !kt_host()->ui_link_owned()) {
      kt_log_write("[link] comm_detect: MULTIPLAYER LINK %u in the settings EEPROM ignored: the "
                   "front-end has not opened MULTIPLAYER in this run (a cold boot is a single "
                   "cabinet)\n",
                   unsigned(s.link));
      s.link = 0;
    }
    s.players = b[k_ee_players] <= 6 ? b[k_ee_players] + 2 : 2;
    s.contact = b[k_ee_contact] & 7;
    s.auto_join = b[k_ee_auto_join] == 1;
    s.leaver = b[k_ee_leaver] == 1;
  }
  if (kt_switch_set(kt_sw::KT_LINK_TRACE)) {
    const uint16_t* words = bus_eeprom()->words;
    kt_log_write("[link] comm_detect: settings EEPROM %s (%04X %04X %04X crc %04X/%04X), "
                 "MULTIPLAYER LINK %u PLAYERS %u CONTACT %u AUTO JOIN %u LEAVER %u\n",
                 valid ? "valid" : "NOT valid (header or CRC): LINK OFF", words[0], words[1],
                 words[2], crc, stored, unsigned(s.link), unsigned(s.players),
                 unsigned(s.contact), unsigned(s.auto_join), unsigned(s.leaver));
  }
  *out = s;
  return valid ? 1 : 0;
}

void kaltorrecomp_link_boot() {
  g_link_boots++;
  kt_link_settings s;
  (void)kt_link_read_settings(&s);  // an EEPROM that is not valid gives the link off
  if (g_link_switch) {
    g_link_switch_rc = kt_boards()->link_lobby_switch(s.link, s.players, s.contact, s.auto_join, s.leaver);
  } else {
    kt_boards()->link_menu(s.link, s.players, s.contact, s.auto_join, s.leaver);
  }
}

int kaltorrecomp_link_lobby_switch() {
  g_link_boots--;  // the boot below counts itself back
  g_link_switch = 1;
  g_link_switch_rc = -1;
  kaltorrecomp_link_boot();
  g_link_switch = 0;
  return g_link_switch_rc;
}

int kaltorrecomp_link_boots() { return g_link_boots; }

uint8_t kaltorrecomp_link_settings_byte(uint32_t n) {
  if (n >= k_nv_eeprom_bytes) return 0;
  uint8_t b[k_nv_eeprom_bytes];
  eeprom_guest_bytes(b);
  return b[n];
}

void kaltorrecomp_nvram_reset() {
  g_nv_keep_bad = 0;
  g_nv_keep_bad_fresh = 0;
  g_link_nv = 0;
  std::memset(g_link_ee, 0, sizeof g_link_ee);
  std::memset(g_link_mirror, 0, sizeof g_link_mirror);
  g_link_boots = 0;
  g_link_switch = 0;
  g_link_switch_rc = -1;
}
