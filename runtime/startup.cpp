// The program's start-up and shut-down sequence, the command line, the
// loose ROM images and the per-field hook that main installs.
#include "runtime/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/input.h"
#include "link/comm_board.h"
#include "menus/ui.h"
#include "os/os_msgbox.h"
#include "r3d/r3d.h"
#include "runtime/crash.h"
#include "runtime/func_table.h"
#include "runtime/guest_mem.h"
#include "runtime/log.h"
#include "runtime/romset.h"
#include "runtime/shot.h"
#include "runtime/xout.h"
#include "sound/sound.h"

namespace {

constexpr int k_board_step = 21;
constexpr const char* k_title = "Vorn Race";
constexpr size_t k_sibling_dir_max = 1000;
// Longest loose-image path accepted, without its terminator; the buffer that holds it is one byte
// larger.
constexpr size_t k_image_path_max = 511;

// Where the game keeps the link identity in its settings.
constexpr uint32_t k_link_id = 0x10011E;
constexpr uint32_t k_car_number = 0x10011F;
constexpr uint32_t k_difficulty = 0x100121;
constexpr uint32_t k_game_mode = 0x100123;
constexpr uint64_t k_link_identity_from = 100;

uint64_t g_stop_after;
// The 16 spare bytes hold the archive name: a directory of 1000 characters, the 12 of
// "velmarex.zip" and the terminator come to 1013 of 1016 bytes.
char g_sibling[k_sibling_dir_max + 16];
// The console as it was before start-up sent standard error to the null
// device: start-up failures are still shown there.
int g_console_fd = -1;

// The loose images, kept for the whole run.
std::vector<uint8_t> g_images[k_rom_count];
// Indexed by ROM slot, like g_images and cfg->roms, so a name moved to another position loads its
// file into the wrong slot.
const char* const k_image_names[k_rom_count] = {
    "vorn_prog.bin",  "vorn_bank.bin", "vorn_vrom.bin", "vorn_snd.bin",
    "vorn_samples.bin", "vorn_dmb.bin", "vorn_drive.bin", "vorn_mpeg.bin",
};

// Finds the size by seeking to the end, then reads in one go. An empty file succeeds with an empty
// vector. A file that cannot be opened leaves *out as it was, while a later failure clears it, so
// no partial image survives.
bool read_whole(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(size_t(size));
    ok = size == 0 || std::fread(out->data(), 1, size_t(size), f) == size_t(size);
    if (!ok) kt_log_write("%s: short read\n", path);
  }
  std::fclose(f);
  if (!ok) out->clear();
  return ok;
}

// Writes to the current standard error and, once start-up has duplicated it, to the original
// console as well.
void write_console(const char* text) {
  std::fputs(text, stderr);
  if (g_console_fd < 0) return;
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = ::write(g_console_fd, text, n);
    // An interrupted write is retried and a partial one goes on from where it stopped; another
    // error drops the rest, as there is nowhere left to report it.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    text += w;
    n -= size_t(w);
  }
}

// Runs on each field from 100 on, so a change the game makes to these settings lasts only until
// the next field. Without a comm board only the link id is written, as 0.
void write_link_identity() {
  if (comm_board_fitted()) {
    int unit = comm_board_link_unit();
    // Units after the first share id 2 and differ by car number: unit 1 gives id 1 and car 0, unit
    // 3 gives id 2 and car 2.
    kt_w8(k_link_id, unit == 1 ? 1 : 2);
    kt_w8(k_car_number, uint8_t(unit - 1));
    uint8_t difficulty = 0, mode = 0;
    if (comm_board_settings_pin(&difficulty, &mode)) {
      kt_w8(k_difficulty, difficulty);
      kt_w8(k_game_mode, mode);
    }
  } else {
    kt_w8(k_link_id, 0);
  }
}

}  // namespace

// ---- command line --------------------------------------------------------------

uint64_t kt_cmdline_number(const char* text) {
  // Requiring a leading digit keeps out signs and spaces, which strtoull would accept: "-5" would
  // otherwise wrap to a huge field number. Text after the digits is ignored, so "12x" gives 12.
  if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return 0;
  return std::strtoull(text, nullptr, 0);
}

// The returned pointers refer to argv or to literals, so nothing is to be freed. The last argument
// that matches no option decides stop_after.
kt_cmdline kt_cmdline_parse(int argc, char** argv) {
  kt_cmdline cl{"vorn.zip", "roms", 0, nullptr};
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    bool has_value = i + 1 < argc;
    if (std::strcmp(a, "--roms") == 0 && has_value) {
      cl.roms_dir = argv[++i];
    } else if (std::strcmp(a, "--zip") == 0 && has_value) {
      cl.zip_path = argv[++i];
    } else if (std::strcmp(a, "--halvex-dump") == 0 && has_value) {
      cl.halvex_dump = argv[++i];
    } else if (std::strcmp(a, "--env") == 0 && has_value) {
      // The value is skipped here so that it is not taken for the stop field.
      ++i;
    } else if (std::strcmp(a, "--console") == 0) {
    } else {
      // Also an option standing last without its value.
      cl.stop_after = kt_cmdline_number(a);
    }
  }
  return cl;
}

void kt_sibling_path(const char* rom_path, char* out, size_t size) {
  size_t dir = 0;
  for (size_t i = 0; rom_path && rom_path[i]; i++) {
    if (rom_path[i] == '/' || rom_path[i] == '\\') dir = i + 1;
  }
  // An overlong directory is dropped rather than cut, leaving the bare archive name. For
  // "sets/vorn.zip" dir is 5 and the result is "sets/velmarex.zip".
  if (dir > k_sibling_dir_max) dir = 0;
  std::snprintf(out, size, "%.*s%s", int(dir), rom_path ? rom_path : "", "velmarex.zip");
}

// The record only borrows the bytes held in g_images, so a second call invalidates the pointers
// handed out by the first.
int kt_load_loose_images(const char* dir, kaltorrecomp_cfg* cfg) {
  for (int i = 0; i < k_rom_count; i++) {
    char path[k_image_path_max + 1];
    int n = std::snprintf(path, sizeof path, "%s/%s", dir, k_image_names[i]);
    // Slot and buffer are emptied before the path check, so a skipped or unreadable file leaves a
    // null image and no data from an earlier call.
    g_images[i].clear();
    cfg->roms[i] = kt_rom_image{nullptr, 0};
    if (n < 0 || size_t(n) > k_image_path_max) continue;
    if (read_whole(path, &g_images[i]) && !g_images[i].empty()) {
      cfg->roms[i] = kt_rom_image{g_images[i].data(), g_images[i].size()};
    }
  }
  // Only the program image is required; the other slots may stay empty.
  return cfg->roms[k_rom_program].data != nullptr;
}

// ---- per-field hook ------------------------------------------------------------

void kt_set_stop_after(uint64_t field) { g_stop_after = field; }

void on_field() {
  uint64_t field = kaltorrecomp_frame_count();
  if (field >= k_link_identity_from) write_link_identity();
  // Zero turns the stop off. The test is >= so that a stop field already passed still takes
  // effect. A stop at field 50 comes before the link identity is ever written.
  if (g_stop_after && field >= g_stop_after) {
    kaltorrecomp_screenshot("shot.ppm");
    r3d_board_report();
    kt_log_write("%s after %llu fields (%llu R3D frames)\n", "captured shot.ppm",
                 (unsigned long long)field, (unsigned long long)bus_r3d_trigger_count());
    kt_out_close_all();
    // The nv file is deliberately not saved on this path.
    std::exit(0);
  }
}

// ---- start-up ------------------------------------------------------------------

void kt_startup_error(const char* console_text, const char* box_text) {
  write_console(console_text);
  os_message_box(k_title, box_text);
}

// Returns 0 after a normal run, 2 when no usable ROM set is found and 1 when initialisation fails;
// a pack dump returns its own result before any ROM is loaded.
int vorn_main(int argc, char** argv) {
  vorn_public_env_lock();
  // Must come before vorn_win_log_init, which sends standard error to the null device. The copy
  // gets descriptor 3 or higher, clear of the standard three, and is closed on exec. If this
  // fails, the -1 makes write_console use standard error alone.
  g_console_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  vorn_win_log_init();
  update_init();

  kaltorrecomp_cfg cfg{};
  cfg.board_step = k_board_step;
  cfg.title = k_title;

  kt_cmdline cl = kt_cmdline_parse(argc, argv);
  g_stop_after = cl.stop_after;
  if (g_stop_after == 0) g_stop_after = kt_cmdline_number(std::getenv("KT_FIELDS"));
  if (const char* probe = std::getenv("KT_LIBM_PROBE"); probe && *probe && *probe != '0') {
    kt_libm_probe();
  }

  kt_sibling_path(cl.zip_path, g_sibling, sizeof g_sibling);
  kaltorrecomp_halvex_set_romzip(&romset_halvex_zip_ops, g_sibling);
  if (cl.halvex_dump) return kaltorrecomp_halvex_dump(cl.halvex_dump);
  kaltorrecomp_halvex_preload();

  // The MPEG image stays resident: only the music board's streamed mode,
  // a diagnostic switch removed above, spools it with romset_mpeg_stream.
  static romset_result set;
  bool from_zip = romset_load_zip(cl.zip_path, &set) != 0;
  if (!from_zip) {
    // The check's reasons would go only to the null device: show them. A
    // set whose program did not relocate leaves its other images unused.
    write_console(romset_report());
    romset_free_images(&set);
  }
  if (from_zip) {
    // Only pointers and sizes are copied, so the heap blocks must outlive the run.
    for (int i = 0; i < k_rom_count; i++) cfg.roms[i] = set.images[i];
  } else if (set.refused) {
    // A refused archive ends start-up here, without trying the loose images; those are used only
    // when the archive could not be opened.
    kt_startup_error("Incorrect Vorn Race ROM Present - Please use the split set.\n",
                     "Incorrect Vorn Race ROM Present - Please use the split set.");
    return 2;
  } else if (!kt_load_loose_images(cl.roms_dir, &cfg)) {
    kt_startup_error(
        "No ROMs. Put your romset (the standard split 'vorn' set) next to the program\n"
        "as vorn.zip (or pass --zip PATH).\n",
        "Vorn Race ROMs not found.\n\nPut your standard split 'vorn' romset next to "
        "vornrace.exe as vorn.zip, or run with --zip PATH.");
    return 2;
  }

  cfg.settings_path = "vornrace.ini";
  cfg.nv_path = "vornrace.nv";
  cfg.state_stem = "vornrace";
  cfg.safepoint = 0;
  kt_input_set_board(k_board_driving);
  snd_driver_register();
  if (!kaltorrecomp_init(&cfg)) {
    write_console("kaltorrecomp_init failed\n");
    return 1;
  }
  kaltorrecomp_set_frame_hook(on_field);
  kt_set_code_alias(0xFFF10000, 0x60000);
  kt_mem_play_begin();
  // A stop field exits the process from inside this call, so the shut-down below is reached only
  // when the run returns by itself.
  kaltorrecomp_run();
  kaltorrecomp_shutdown();
  return 0;
}
