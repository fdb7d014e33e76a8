// The I/O board's start-up, service switches and analogue inputs as guest
// routines at their guest addresses, and the port's per-field hook that the
// analogue update runs first.
#include "game/system/io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "game/system/link_field.h"
#include "game/system/port_additions.h"
#include "game/system/settings.h"
#include "game/system/system_map.h"
#include "game/system/system_services.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/port.h"

namespace {

constexpr uint8_t k_io_setup_20_value = 0x4E;
constexpr uint32_t k_channels = 8;
constexpr uint32_t k_history_copies = 0x01010101;
constexpr uint32_t k_hud_shown = 0x00000001;  // in the HUD record's first word

// The HUD's rectangles of the 496-wide 2D layer while the record shows it;
// the HUD's driver reports them too, through io_hud_report.
constexpr kaltorrecomp_hud_item port_hud_table[] = {
    {352, 88, 399, 128, 0, 1},
    {0, 0, 120, 200, k_hud_anchor_left, 1},
    {352, 0, 496, 256, k_hud_anchor_right, 1},
    {352, 0, 496, 64, k_hud_anchor_right, 2},
};

constexpr int k_input_count = 12;
constexpr int k_ffb_count = 8;
static_assert(sizeof(kaltorrecomp_input_settings) == k_input_count * 4);
static_assert(sizeof(kaltorrecomp_ffb2_settings) == k_ffb_count * 4);

// ---- diagnostic switches --------------------------------------------------------------
// Read once on first use; start-up removes them, so in play the computed
// values go to the host and no probe runs.

constexpr size_t k_probe_path_max = 512;

struct io_switches {
  int read;
  int32_t input[k_input_count];  // KT_PORT_INPUT: values in page order, empty = computed
  bool input_given[k_input_count];
  int32_t ffb[k_ffb_count];  // KT_PORT_FFB2
  bool ffb_given[k_ffb_count];
  // KT_ROAD_PROBE: "input path,output path,call number"
  bool probe;
  char probe_in[k_probe_path_max];
  char probe_out[k_probe_path_max];
  unsigned long probe_call;
};
io_switches g_switches;
unsigned long g_hook_calls;

void read_list(kt_sw key, int32_t* values, bool* given, int count) {
  const char* v = kt_switch_value(key);
  for (int i = 0; v && i < count; i++) {
    const char* end = std::strchr(v, ',');
    size_t length = end ? size_t(end - v) : std::strlen(v);
    char field[32];
    if (length > 0 && length < sizeof field) {
      std::memcpy(field, v, length);
      field[length] = '\0';
      char* rest = nullptr;
      long n = std::strtol(field, &rest, 0);
      if (rest != field) {
        values[i] = int32_t(n);
        given[i] = true;
      }
    }
    v = end ? end + 1 : nullptr;
  }
}

// The paths are copied whole or not at all.
void read_probe() {
  const char* v = kt_switch_value(kt_sw::KT_ROAD_PROBE);
  if (!v) return;
  const char* first = std::strchr(v, ',');
  const char* last = std::strrchr(v, ',');
  if (!first || first == last) return;
  size_t in_length = size_t(first - v);
  size_t out_length = size_t(last - first - 1);
  if (in_length >= k_probe_path_max || out_length >= k_probe_path_max) return;
  std::memcpy(g_switches.probe_in, v, in_length);
  g_switches.probe_in[in_length] = '\0';
  std::memcpy(g_switches.probe_out, first + 1, out_length);
  g_switches.probe_out[out_length] = '\0';
  g_switches.probe_call = std::strtoul(last + 1, nullptr, 0);
  g_switches.probe = g_switches.probe_call != 0;
}

const io_switches& switches() {
  if (!g_switches.read) {
    g_switches.read = 1;
    read_list(kt_sw::KT_PORT_INPUT, g_switches.input, g_switches.input_given, k_input_count);
    read_list(kt_sw::KT_PORT_FFB2, g_switches.ffb, g_switches.ffb_given, k_ffb_count);
    read_probe();
  }
  return g_switches;
}

// ---- the hook's steps -----------------------------------------------------------------

// The force model's load, road and impact follow the input page's centring,
// vibration and kicks.
void declare_options(const io_switches& sw) {
  kaltorrecomp_input_settings in;
  settings_input_options(&in);
  int32_t input[k_input_count];
  std::memcpy(input, &in, sizeof input);
  for (int i = 0; i < k_input_count; i++) {
    if (sw.input_given[i]) input[i] = sw.input[i];
  }
  std::memcpy(&in, input, sizeof in);
  kaltorrecomp_port_input(&in);
  kaltorrecomp_port_trans(kt_r8(k_transmission) != 0 ? 1 : 0);

  kaltorrecomp_ffb2_settings ffb;
  settings_ffb_options(&ffb);
  int32_t items[k_ffb_count];
  std::memcpy(items, &ffb, sizeof items);
  for (int i = 0; i < k_ffb_count; i++) {
    if (sw.ffb_given[i]) items[i] = sw.ffb[i];
  }
  std::memcpy(&ffb, items, sizeof ffb);
  port_ffb_follow_input(&ffb, in, sw.ffb_given);
  kaltorrecomp_port_ffb2(&ffb);
}

// The link's dead reckoning asks in doubles, as the course probe answers.
int link_ground(double x, double y, double z, double* height) {
  return system_cars().link_ground(x, y, z, height);
}

void declare_link() {
  kaltorrecomp_link_set_probes(link_ground, port_link_car_pos);
  port_link_values v = port_link_state_values();
  kaltorrecomp_port_link_state(v.game_state, v.link_status, v.racers);
}

// Asks the course for the ground under every point of the input file.
void road_probe(const io_switches& sw) {
  FILE* in = std::fopen(sw.probe_in, "r");
  FILE* out = in ? std::fopen(sw.probe_out, "w") : nullptr;
  if (!in || !out) {
    kt_log_write("[road-probe] cannot open %s / %s\n", sw.probe_in, sw.probe_out);
    if (in) std::fclose(in);
    return;
  }
  unsigned long points = 0;
  double x, y, z;
  while (std::fscanf(in, "%lf %lf %lf", &x, &y, &z) == 3) {
    double point[3] = {x, y, z};
    int32_t polygon = 0;
    int32_t road = 0;
    uint32_t mask = system_cars().ground_under_point(&polygon, &road, point, nullptr);
    unsigned found = (mask & k_ground_none) == 0;  // the kind mask, 0 where no ground lies
    std::fprintf(out, "%.4f %.4f %.4f %.6f %u %u\n", x, y, z, point[1], found, found ? mask : 0);
    points++;
  }
  std::fclose(in);
  std::fclose(out);
  kt_log_write("[road-probe] %lu points -> %s (call %lu)\n", points, sw.probe_out, sw.probe_call);
}

// ---- the analogue converter -------------------------------------------------------------

void conversion_round(bool first) {
  kt_w32(k_io_analogue, 0);
  for (uint32_t k = 0; k < k_channels; k++) {
    uint32_t v = kt_r8(k_io_analogue);
    uint32_t history = k_analogue_history + 4 * k;
    kt_w32(k_analogue_values + 4 * k, v);
    kt_w32(history, first ? v * k_history_copies : kt_r32(history) << 8 | v);
  }
}

}  // namespace

void port_ffb_follow_input(kaltorrecomp_ffb2_settings* ffb, const kaltorrecomp_input_settings& in,
                           const bool given[8]) {
  if (!given[1]) ffb->load = in.ffb_centre;
  if (!given[2]) ffb->road = in.ffb_vibration;
  if (!given[3]) ffb->impact = in.ffb_kicks;
}

port_link_values port_link_state_values() {
  return {int32_t(kt_r8(k_state_running)), int32_t(int8_t(kt_r8(k_link_byte))),
          int32_t(kt_r8(k_link_racers))};
}

void io_init() {
  kt_w8(k_io_setup_20, k_io_setup_20_value);
  kt_w8(k_io_setup_38, 0);
  kt_w8(k_lamp_shadow, 0);
}

uint32_t service_read() {
  uint32_t open = kt_r8(k_io_service);  // 0 = closed
  uint32_t old_current = kt_r8(k_service_record);
  uint32_t pressed = ~(open | old_current) & 0xFF;
  kt_w8(k_service_record, ~open);
  kt_w8(k_service_record + 1, pressed);
  kt_w8(k_service_record + 2, open & old_current);
  kt_w8(k_service_record + 3, kt_r8(k_service_record + 3) ^ pressed);
  return open ^ 0xFFFFFFFF;
}

void adc_init() { conversion_round(true); }

void io_hud_report() {
  if (io_hud_shown()) {
    kaltorrecomp_port_hud(port_hud_table, int32_t(std::size(port_hud_table)));
  } else {
    kaltorrecomp_port_hud(nullptr, 0);
  }
}

bool io_hud_shown() {
  uint32_t record = kt_r32(k_hud_record);
  return record != 0 && (kt_r32(record) & k_hud_shown) != 0;
}

void io_port_settings() {
  const io_switches& sw = switches();
  declare_options(sw);
  declare_link();
  system_testmode().port_mp_poll();
}

void io_port_hook() {
  const io_switches& sw = switches();
  g_hook_calls++;
  io_hud_report();
  io_port_settings();
  // The telemetry's answer is not the hook's business.
  static_cast<void>(port_ffb_telemetry());
  if (sw.probe && g_hook_calls == sw.probe_call) road_probe(sw);
}

void adc_update() {
  io_port_hook();
  conversion_round(false);
}

void io_reset() {
  g_switches = io_switches{};
  g_hook_calls = 0;
}

// ---- adapters ---------------------------------------------------------------------------

// The pressed byte in r6 over a word of ones, the released byte in r7, and
// r6 against the toggle byte as it was in r5.
void service_read_abi() {
  uint32_t old_toggle = kt_r8(k_service_record + 3);
  kt_ctx.r[3] = service_read();
  kt_ctx.r[6] = 0xFFFFFF00u | kt_r8(k_service_record + 1);
  kt_ctx.r[7] = kt_r8(k_service_record + 2);
  kt_ctx.r[5] = kt_ctx.r[6] ^ old_toggle;
}

void adc_init_abi() {
  adc_init();
  kt_ctx.xer |= k_xer_ca;
}

void adc_update_abi() {
  adc_update();
  kt_ctx.r[2] = k_ioboard_base;
  kt_ctx.r[9] = k_analogue_history;
  kt_ctx.xer |= k_xer_ca;
}

SYSTEM_IO_ROUTINES(KT_ROUTINE_FORMS)
