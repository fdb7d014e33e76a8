// The program's entry and its composition root: the one place that wires
// the host platform, the device models and the runtime together, running
// start-up from the environment lock to shut-down.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "drive/ffb/host_row.h"
#include "drive/ffb/pad_rumble.h"
#include "host/platform.h"
#include "menus/ui.h"
#include "menus/update/update.h"
#include "os/os_process.h"
#include "program/bringup.h"
#include "program/field_hook.h"
#include "r3d/front/r3d.h"
#include "runtime/core/fatal.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/core/xout.h"
#include "runtime/devices/input.h"
#include "runtime/diag/field_diag.h"
#include "runtime/diag/shot.h"
#include "runtime/ppc/func_table.h"
#include "runtime/startup/crash.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/romset.h"
#include "runtime/startup/startup.h"
#include "sound/dmb/dmb.h"
#include "sound/dmb/dmb_program.h"
#include "sound/diag/snd_diag.h"
#include "sound/board/sound.h"

namespace {

constexpr int k_board_step = 21;

// The imported car's pack builder keeps the path for the whole run.
char g_sibling[k_sibling_path_size];
// The ROM set's zip access, lent to the imported car's pack builder.
const kaltorrecomp_halvex_zip_ops k_halvex_zip = {hz_open, hz_stream, hz_close};
// The sound board's row of the host's records: the menus' volumes.
const kt_sound_ops k_sound_row = {.gains = kaltorrecomp_sound_gains};

// Paths beside the program stay well short of the file name limits.
constexpr size_t k_exe_path_max = 1000;

// The music board's streamed mode (KT_DMB_STREAM=1): the MPEG image goes
// to a file beside the program, which the board then reads a page at a
// time, and leaves memory.
void stream_mpeg(kaltorrecomp_cfg* cfg) {
  const uint64_t size = cfg->roms[k_rom_mpeg].size;
  if (!cfg->roms[k_rom_mpeg].data || size == 0) return;
  char exe[k_exe_path_max + 1];
  const int n = os_exe_path(exe, sizeof exe);
  std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string();
  const size_t cut = dir.find_last_of("\\/");
  dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
  const std::string path = dir + "vorn_mpeg.bin";
  if (kt_startup_mpeg_spool(cfg, path.c_str()) == 0 && dmb_stream_open(path.c_str(), size) == 0) {
    kt_log_write("[dmb] the MPEG ROM streamed from %svorn_mpeg.bin (%lu bytes; 512 KB of pages instead of the ROM "
                 "resident)\n",
                 dir.c_str(), static_cast<unsigned long>(size));
  } else {
    kt_log_write("[dmb] the MPEG stream could not be opened: no music\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  vorn_public_env_lock();
  // A fatal error on this thread takes the one shut-down, before any thread starts.
  kt_fatal_set_exit(kaltorrecomp_exit);
  kt_console_set(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  vorn_win_log_init();
  // The command line is read once standard error is on the null device:
  // what it tells goes through the console alone, so it shows once. The
  // usage comes before anything else starts.
  kt_cmdline cl = kt_cmdline_parse(argc, argv);
  if (cl.help) {
    kt_cmdline_usage();
    return kaltorrecomp_finish(0);
  }
  kt_cmdline_tell(cl);
  update_init();

  kaltorrecomp_cfg cfg{};
  cfg.board_step = k_board_step;
  cfg.title = k_program_title;

  uint64_t stop_after = cl.stop_after;
  if (stop_after == 0) stop_after = kt_cmdline_number(kt_switch_value(kt_sw::KT_FIELDS));
  kt_set_stop_after(stop_after);
  if (kt_switch_on(kt_sw::KT_LIBM_PROBE)) {
    kt_libm_probe();
  }

  kt_sibling_path(cl.zip_path, g_sibling, sizeof g_sibling);
  kaltorrecomp_halvex_set_romzip(&k_halvex_zip, g_sibling);
  // The hang watch runs from the log set-up on: every return from here goes
  // through the one shut-down, which joins whatever threads were started (a
  // quit from inside a field takes the same steps before it exits).
  if (cl.halvex_dump) return kaltorrecomp_finish(kaltorrecomp_halvex_dump(cl.halvex_dump));
  kaltorrecomp_halvex_preload();

  if (int status = kt_startup_roms(cl, &cfg)) return kaltorrecomp_finish(status);
  if (kt_switch_is(kt_sw::KT_DMB_STREAM, "1")) stream_mpeg(&cfg);

  cfg.settings_path = "vornrace.ini";
  cfg.nv_path = "vornrace.nv";
  cfg.state_stem = "vornrace";
  cfg.safepoint = 0;
  kt_input_set_board(k_board_driving);
  snd_driver_register();
  // The sound board's hashes go with the state hash lines, only when asked.
  int32_t hash_every = 0;
  if (kt_switch_number(kt_sw::KT_HASH_EVERY, &hash_every) && hash_every > 0) sound_hash_enable();
  sound_set_dmb_ops(dmb_board_ops());
  dmbp_install();
  // The SDL platform is the runtime's host from here on.
  kt_host_install(platform_services());
  // The host reaches the force output and the sound board through their
  // rows; the latch runs the force output's field step for the host's pad.
  platform_set_force_ops(ffb_host_row());
  platform_set_sound_ops(&k_sound_row);
  kt_input_set_force_step(ffb_field);
  // From the nv file's load on, SIGTERM and SIGINT quit through the event
  // pump, saving the nv file as a closed window does; before it there is
  // nothing to save, and they end the process at once.
  if (os_quit_signals_install() != 0) {
    kt_console_puts("[kaltorrecomp] termination signals will end the program without saving\n");
  }
  // The scene model's native copies, before the game runs.
  r3d_api_prealloc();
  if (!kaltorrecomp_init(&cfg)) {
    kt_console_puts("kaltorrecomp_init failed\n");
    return kaltorrecomp_finish(1);
  }
  kaltorrecomp_set_frame_hook(on_field);
  // The run diagnostics' switches; the locked environment leaves them all
  // off, and then no render filter is installed.
  field_diag_config diag = field_diag_config_from_env();
  diag.stop_field = stop_after;
  field_diag_configure(&diag);
  kt_set_code_alias(k_rom_program_copy, k_rom_code_alias_bytes);
  kt_mem_play_begin();
  kaltorrecomp_run();
  return kaltorrecomp_finish(0);
}
