// The pieces of the program's start-up that main puts together: the command
// line, the sibling archive's path, the choice between the ROM set and the
// loose images, and the per-field hook that main installs.
#include "runtime/startup/startup.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/board/comm_board.h"
#include "os/os_file.h"
#include "os/os_msgbox.h"
#include "r3d/front/r3d.h"
#include "runtime/core/log.h"
#include "runtime/core/xout.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/diag/field_diag.h"
#include "runtime/diag/shot.h"
#include "runtime/startup/romset.h"

namespace {

constexpr size_t k_image_path_max = 511;

// What a numbered run leaves in the working directory.
constexpr char k_stop_shot[] = "shot.ppm";

// Where the game keeps the link identity in its settings.
constexpr uint64_t k_link_identity_from = 100;

uint64_t g_stop_after;

// The loose images, kept for the whole run, or the archive's.
std::vector<uint8_t> g_images[k_rom_count];
romset_result g_set;
const char* const k_image_names[k_rom_count] = {
    "vorn_prog.bin",  "vorn_bank.bin", "vorn_vrom.bin", "vorn_snd.bin",
    "vorn_samples.bin", "vorn_dmb.bin", "vorn_drive.bin", "vorn_mpeg.bin",
};

const char* const k_image_roles[k_rom_count] = {
    "program", "CROM bank", "VROM", "sound program", "samples", "DMB program", "drive program", "MPEG",
};

// Reads one loose image. Anything but a regular file of 1 byte up to the
// image's size is refused with a console line naming the path, so that a
// wrong file in the folder is never taken silently (or for a missing one).
kt_loose_image read_image(const char* path, int slot, std::vector<uint8_t>* out) {
  uint64_t size = 0;
  int error = 0;
  switch (os_file_read(path, k_rom_image_max[slot], out, &size, &error)) {
    case k_os_read_ok:
      if (!out->empty()) return k_loose_loaded;
      kt_console_write("%s: the file is empty -- not used\n", path);
      return k_loose_refused;
    case k_os_read_absent:
      return k_loose_absent;
    case k_os_read_not_regular:
      kt_console_write("%s: not a regular file -- not used\n", path);
      return k_loose_refused;
    case k_os_read_too_big:
      kt_console_write("%s: %llu bytes, more than the %llu of the %s image -- not used\n", path,
                       (unsigned long long)size, (unsigned long long)k_rom_image_max[slot],
                       k_image_roles[slot]);
      return k_loose_refused;
    case k_os_read_short:
      kt_console_write("%s: short read\n", path);
      return k_loose_refused;
    case k_os_read_failed:
      break;
  }
  kt_console_write("%s: cannot be read (%s) -- not used\n", path, std::strerror(error));
  return k_loose_refused;
}

// A path as the user should look for it: absolute, from the working
// directory.
std::string shown_path(const char* path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

void no_roms(const kt_cmdline& cl) {
  std::string zip = shown_path(cl.zip_path);
  std::string program = shown_path(cl.roms_dir) + "/" + k_image_names[k_rom_program];
  char console[8192];
  std::snprintf(console, sizeof console,
                "No ROMs. Put your romset (the standard split 'vorn' set) in the working directory\n"
                "as vorn.zip (or pass --zip PATH), or its loose images in the folder roms there\n"
                "(or pass --roms DIR). Looked for:\n  %s\n  %s\n",
                zip.c_str(), program.c_str());
  char box[8192];
  std::snprintf(box, sizeof box,
                "Vorn Race ROMs not found.\n\nPut your standard split 'vorn' romset in the working "
                "directory as vorn.zip, or run with --zip PATH.\n\nLooked for %s and %s.",
                zip.c_str(), program.c_str());
  kt_startup_error(console, box);
}

// The archive was refused only because this build cannot check any: its
// chip table is empty. Blaming the set would send the user after another
// one that would fare no better.
void archive_unchecked(const kt_cmdline& cl) {
  std::string zip = shown_path(cl.zip_path);
  char console[8192];
  std::snprintf(console, sizeof console,
                "%s was not checked: this build's ROM set chip table is not filled in, so no "
                "archive can be accepted yet.\nTo start from the loose images in the folder %s "
                "instead, move the archive away or pass --zip with another path.\n",
                zip.c_str(), cl.roms_dir);
  char box[8192];
  std::snprintf(box, sizeof box,
                "Vorn Race cannot use %s: this build's ROM set chip table is not filled in, so no "
                "archive can be accepted yet.\n\nTo start from the loose images in the folder %s "
                "instead, move the archive away or run with --zip and another path.",
                zip.c_str(), cl.roms_dir);
  kt_startup_error(console, box);
}

void write_link_identity() {
  if (comm_board_fitted()) {
    int unit = comm_board_link_unit();
    kt_w8(k_link_setting, unit == 1 ? 1 : 2);
    kt_w8(k_car_number, uint8_t(unit - 1));
    uint8_t difficulty = 0, mode = 0;
    if (comm_board_settings_pin(&difficulty, &mode)) {
      kt_w8(k_difficulty, difficulty);
      kt_w8(k_game_mode, mode);
    }
  } else {
    kt_w8(k_link_setting, 0);
  }
}

}  // namespace

// ---- command line --------------------------------------------------------------

namespace {

// The number that is the whole text, into *value; false for any other text.
bool whole_number(const char* text, uint64_t* value) {
  if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtoull(text, &end, 0);
  return errno != ERANGE && end && *end == '\0';
}

}  // namespace

bool kt_cmdline_is_number(const char* text) {
  uint64_t value = 0;
  return whole_number(text, &value);
}

uint64_t kt_cmdline_number(const char* text) {
  uint64_t value = 0;
  return whole_number(text, &value) ? value : 0;
}

namespace {

// The options that take the next argument as their value; --env's value
// is taken and ignored.
struct value_option {
  const char* name;
  const char* kt_cmdline::*field;  // null: ignored
};
const value_option k_value_options[] = {
    {"--roms", &kt_cmdline::roms_dir},
    {"--zip", &kt_cmdline::zip_path},
    {"--halvex-dump", &kt_cmdline::halvex_dump},
    {"--env", nullptr},
};

const value_option* find_value_option(const char* arg) {
  for (const value_option& o : k_value_options) {
    if (std::strcmp(arg, o.name) == 0) return &o;
  }
  return nullptr;
}

constexpr char k_usage[] =
    "Usage: vornrace [--zip PATH] [--roms DIR] [--halvex-dump PATH] [FIELDS]\n"
    "Runs the game from its ROM set, in a window.\n"
    "  --zip PATH          the ROM set, the standard split 'vorn' set (default vorn.zip)\n"
    "  --roms DIR          the folder of loose ROM images, read when there is no usable\n"
    "                      ROM set (default roms; vorn_prog.bin is required there)\n"
    "  --halvex-dump PATH  build the imported car's pack from velmarex.zip beside the\n"
    "                      ROM set, write it to the file PATH and exit\n"
    "  FIELDS              a field number (decimal, 0x hexadecimal, or octal with a\n"
    "                      leading 0): after that many fields write shot.ppm and exit\n"
    "  --help, -h          this text\n"
    "(--env VALUE and --console are accepted and ignored.)\n"
    "Files, in the working directory: the ROM set or the loose images, and\n"
    "velmarex.zip beside the ROM set, are read; vornrace.ini (settings) and\n"
    "vornrace.nv (the board's battery RAM and settings EEPROM) are read at start\n"
    "and rewritten (the settings when they change, the nv file at quit);\n"
    "vornrace.1.kts to vornrace.9.kts are the save states; shot.ppm is written by\n"
    "a numbered run. Crashes and hangs are reported in vornrace_crash.txt beside\n"
    "the program.\n";

}  // namespace

kt_cmdline kt_cmdline_parse(int argc, char** argv) {
  kt_cmdline cl{"vorn.zip", "roms", 0, nullptr, 0, {}};
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (const value_option* o = find_value_option(a)) {
      if (i + 1 < argc) {
        const char* value = argv[++i];
        if (o->field) cl.*(o->field) = value;
        continue;
      }
      // Standing last without its value, it counts as no number.
      cl.ignored.push_back({a, 1});
      cl.stop_after = 0;
    } else if (std::strcmp(a, "--console") == 0) {
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      cl.help = 1;
    } else {
      uint64_t fields = 0;
      if (!whole_number(a, &fields)) {
        cl.ignored.push_back({a, 0});
        fields = 0;
      }
      cl.stop_after = fields;
    }
  }
  return cl;
}

void kt_cmdline_tell(const kt_cmdline& cl) {
  for (const kt_cmdline_ignored& g : cl.ignored) {
    if (g.missing_value) {
      kt_console_write("[kaltorrecomp] option '%s' needs a value after it -- ignored\n", g.arg);
    } else {
      kt_console_write("[kaltorrecomp] argument '%s' is not a field number or an option -- ignored\n",
                       g.arg);
    }
  }
}

void kt_cmdline_usage() { kt_console_puts(k_usage); }

void kt_sibling_path(const char* rom_path, char* out, size_t size) {
  size_t dir = 0;
  for (size_t i = 0; rom_path && rom_path[i]; i++) {
    if (rom_path[i] == '/' || rom_path[i] == '\\') dir = i + 1;
  }
  if (dir > k_sibling_dir_max) dir = 0;
  std::snprintf(out, size, "%.*s%s", int(dir), rom_path ? rom_path : "", "velmarex.zip");
}

kt_loose_image kt_load_loose_images(const char* dir, kaltorrecomp_cfg* cfg) {
  kt_loose_image program = k_loose_absent;
  for (int i = 0; i < k_rom_count; i++) {
    char path[k_image_path_max + 1];
    int n = std::snprintf(path, sizeof path, "%s/%s", dir, k_image_names[i]);
    g_images[i].clear();
    cfg->roms[i] = kt_rom_image{nullptr, 0};
    if (n < 0 || size_t(n) > k_image_path_max) continue;
    kt_loose_image got = read_image(path, i, &g_images[i]);
    if (got == k_loose_loaded) cfg->roms[i] = kt_rom_image{g_images[i].data(), g_images[i].size()};
    if (i == k_rom_program) program = got;
  }
  return program;
}

// ---- per-field hook ------------------------------------------------------------

void kt_set_stop_after(uint64_t field) { g_stop_after = field; }

void on_field() {
  uint64_t field = kaltorrecomp_frame_count();
  if (field >= k_link_identity_from) write_link_identity();
  if (field_diag_on) field_diag_step(field);
  if (g_stop_after && field >= g_stop_after) {
    field_diag_stop(field);
    // The shot is what a numbered run is for: one that cannot be written is
    // told on the console and ends the run with status 1.
    int error = kt_screenshot_write(k_stop_shot);
    r3d_board_report();
    if (error == 0) {
      kt_log_write("captured %s after %llu fields (%llu R3D frames)\n", k_stop_shot,
                   (unsigned long long)field, (unsigned long long)bus_r3d_trigger_count());
    } else {
      kt_console_write("%s could not be written (%s): the run stops after %llu fields without it\n",
                       k_stop_shot, std::strerror(error), (unsigned long long)field);
    }
    // The nv file is deliberately not saved on this path; the shut-down
    // stops and joins every thread before the process ends.
    kaltorrecomp_exit(error == 0 ? 0 : 1);
  }
}

// ---- start-up ------------------------------------------------------------------

void kt_startup_error(const char* console_text, const char* box_text) {
  kt_console_puts(console_text);
  (void)os_message_box(k_program_title, box_text);  // the console has the text either way
}

int kt_startup_roms(const kt_cmdline& cl, kaltorrecomp_cfg* cfg) {
  // The MPEG image stays resident: only the music board's streamed mode,
  // a diagnostic switch removed at start-up, spools it with
  // romset_mpeg_stream.
  romset_result& set = g_set;
  bool from_zip = romset_load_zip(cl.zip_path, &set) != 0;
  if (!from_zip) {
    // The check's reasons would go only to the null device: show them. A
    // set whose program did not relocate leaves its other images unused.
    kt_console_puts(romset_report());
    romset_free_images(&set);
  }
  if (from_zip) {
    for (int i = 0; i < k_rom_count; i++) cfg->roms[i] = set.images[i];
  } else if (set.unchecked) {
    archive_unchecked(cl);
    return 2;
  } else if (set.refused) {
    kt_startup_error("Incorrect Vorn Race ROM Present - Please use the split set.\n",
                     "Incorrect Vorn Race ROM Present - Please use the split set.");
    return 2;
  } else if (kt_loose_image program = kt_load_loose_images(cl.roms_dir, cfg);
             program != k_loose_loaded) {
    if (program == k_loose_absent) {
      no_roms(cl);
    } else {
      // The console already says what is wrong with the file.
      kt_startup_error("The program image cannot be used: see the line above.\n",
                       "The Vorn Race program image in the roms folder cannot be used (it is "
                       "empty, too large or not a file).");
    }
    return 2;
  }
  return 0;
}

int kt_startup_mpeg_spool(kaltorrecomp_cfg* cfg, const char* path) {
  kt_rom_image& mpeg = cfg->roms[k_rom_mpeg];
  const int status = romset_mpeg_spool(mpeg, path);
  if (mpeg.data == g_set.images[k_rom_mpeg].data) {
    std::free(const_cast<uint8_t*>(g_set.images[k_rom_mpeg].data));
    g_set.images[k_rom_mpeg].data = nullptr;
  } else if (mpeg.data == g_images[k_rom_mpeg].data()) {
    std::vector<uint8_t>().swap(g_images[k_rom_mpeg]);
  }
  mpeg.data = nullptr;
  return status;
}
