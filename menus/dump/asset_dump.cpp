// The asset dump's face: the decision, the start, the field's three scans
// in order, the toggle and the shut-down.
#include "menus/dump/asset_dump.h"

#include <chrono>

#include "menus/dump/dump_index.h"
#include "menus/dump/dump_layers.h"
#include "menus/dump/dump_textures.h"
#include "menus/dump/dump_tiles.h"
#include "menus/dump/dump_writer.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/field_clock.h"

namespace {

// The writer gets this long at the shut-down to write what waits.
constexpr std::chrono::seconds k_drain_limit{20};

enum class decision { undecided, off, on };
decision g_decision = decision::undecided;
bool g_started;   // folders, sets and writer made
bool g_finished;  // shut down: no more scans

// At the first call: KT_DUMP unset, empty or beginning with "0" keeps the
// dump off for the run.
bool on_at_field() {
  if (g_decision == decision::undecided) {
    g_decision = kt_switch_on(kt_sw::KT_DUMP) ? decision::on : decision::off;
    if (g_decision == decision::on) kt_log_write("[asset dump] ON (KT_DUMP), folder: dump\n");
  }
  return g_decision == decision::on;
}

// Once: the folders, the seen sets and the groups from the index files,
// and the writer.
bool init_once() {
  if (g_started) return true;
  if (g_finished) return false;
  (void)dump_make_folders();
  dump_tex_start();
  dump_tiles_start();
  dump_layers_start();
  g_started = dump_writer_start() != 0;
  return g_started;
}

}  // namespace

void asset_dump_field(const r3d_frame_t* build) {
  if (g_decision == decision::off) return;
  uint64_t size = 0;
  const uint8_t* vram = bus_vram(&size);
  asset_dump_field_on(build, size >= k_vram_size ? vram : nullptr, bus_tilegen_regs(), kaltorrecomp_frame_count());
}

void asset_dump_field_on(const r3d_frame_t* build, const uint8_t* vram, const uint32_t* regs, uint64_t field) {
  if (!on_at_field() || g_finished || !init_once()) return;
  r3d_gpu_want_batches(1);
  dump_tex_scan(build, field, dump_writer_push);
  if (!vram || !regs) return;
  dump_tiles_scan(vram, regs, field, dump_writer_push);
  dump_layers_scan(vram, regs, field, dump_writer_push);
}

void asset_dump_shutdown() {
  if (!g_started || g_finished) return;
  g_finished = true;
  if (!dump_writer_drain(k_drain_limit)) {
    kt_log_write("[asset dump] the writer did not finish in %lld s; %zu files are not written\n",
                 (long long)k_drain_limit.count(), dump_writer_queued());
  }
  (void)dump_writer_stop();
  dump_tex_report();
}

void asset_dump_toggle() {
  if (g_decision == decision::undecided) {
    g_decision = kt_switch_not_zero(kt_sw::KT_DUMP) ? decision::off : decision::on;
  } else {
    g_decision = g_decision == decision::on ? decision::off : decision::on;
  }
  if (g_decision == decision::on) (void)init_once();
  const bool on = g_decision == decision::on;
  kt_log_write("[asset dump] %s (folder: dump)\n", on ? "ON" : "OFF");
  kt_host()->set_status(on ? "asset dump ON (dump folder)" : "asset dump OFF");
}

int asset_dump_on() { return g_decision == decision::on ? 1 : 0; }

void asset_dump_reset() {
  (void)dump_writer_stop();
  dump_tex_reset();
  dump_tiles_reset();
  dump_layers_reset();
  g_decision = decision::undecided;
  g_started = false;
  g_finished = false;
}
