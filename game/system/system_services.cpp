// The system-layer routines the interrupt services and the field cycle call:
// the interrupt latency stamps, the lamps and the switch reads at their
// guest addresses. Each follows its routine's guest behaviour for the effects
// the services and the field cycle rely on. And the records through which
// the system layer calls the layers above, with their defaults.
#include "game/system/system_services.h"

#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// ---- interrupt latency ------------------------------------------------------------

uint32_t stamp(uint32_t word) {
  uint32_t now = kt_timebase(k_spr_tbl_read);
  kt_w32(word, now);
  return now;
}

uint32_t latency_end(uint32_t stamp_word, uint32_t latency_word) {
  uint32_t then = kt_r32(stamp_word);
  kt_w32(stamp_word, 0);
  uint32_t latency = then != 0 ? kt_timebase(k_spr_tbl_read) - then : 0;
  kt_w32(latency_word, latency);
  return latency;
}

// ---- I/O board ------------------------------------------------------------------------

// Four words at base: current, pressed, released, toggle (1 = closed).
uint32_t switch_read(uint32_t base) {
  kt_w8(k_io_control, 0);
  uint32_t bank0 = kt_r8(k_io_switches);
  kt_w8(k_io_control, 1);
  uint32_t bank1 = kt_r8(k_io_switches);
  uint32_t in08 = kt_r8(k_io_view_shifter);
  uint32_t in0c = kt_r8(k_io_drive_status);
  uint32_t open = bank1 << 24 | in0c << 16 | in08 << 8 | bank0;  // 0 = closed

  uint32_t old = kt_r32(base);
  uint32_t pressed = ~(old | open);
  kt_w32(base, ~open);
  kt_w32(base + 4, pressed);
  kt_w32(base + 8, open & old);
  kt_w32(base + 12, kt_r32(base + 12) ^ pressed);
  return ~open;
}

// ---- the layers above ----------------------------------------------------------------

// A layer's record: its default until the layer sets one.
template <class Calls>
struct layer_record {
  const Calls* fallback;
  const Calls* current;

  const Calls* set(const Calls* calls) {
    const Calls* old = current;
    current = calls ? calls : fallback;
    return old;
  }
};

void nothing() {}
void nothing_for(uint32_t) {}

// With no world building nothing reaches the board, and no viewport was sent.
void no_read_regs(uint32_t, uint32_t, uint32_t, uint32_t) {}
void no_send(uint32_t, uint32_t, uint32_t) {}
int no_vp_scene() { return 0; }

constexpr system_world_calls k_no_world = {
    .read_regs = no_read_regs,
    .flush_port_call = nothing_for,
    .send_words_raw_call = no_send,
    .upload_begin = nothing,
    .upload_end_call = nothing,
    .render_state_defaults = nothing,
    .vp_scene = no_vp_scene,
};
constinit layer_record<system_world_calls> g_world = {&k_no_world, &k_no_world};

// With no car simulation the controls stay as they are and no ground lies
// anywhere: a probe makes no probes and answers its defaults.
int no_link_ground(double, double, double, double*) { return 0; }
uint32_t no_ground_under_point(int32_t*, int32_t*, double*, int* count) {
  if (count) *count = 0;
  return k_ground_none;
}
void no_ground_probe_car(ground_probe_result* result, double, double, double,
                         int32_t default_polygon, int32_t default_road_polygon) {
  *result = {0.0f, default_polygon, default_road_polygon, k_ground_none, false};
}

constexpr system_car_calls k_no_cars = {
    .controls_read = nothing,
    .link_ground = no_link_ground,
    .ground_under_point = no_ground_under_point,
    .ground_probe_car = no_ground_probe_car,
    .put_on_path = nothing_for,
};
constinit layer_record<system_car_calls> g_cars = {&k_no_cars, &k_no_cars};

// With no race flow a car keeps its state routine.
constexpr system_race_calls k_no_race = {.make_rival = nothing_for};
constinit layer_record<system_race_calls> g_race = {&k_no_race, &k_no_race};

// With no test mode nothing is counted, polled or cleared.
constexpr system_testmode_calls k_no_testmode = {
    .port_mp_poll = nothing,
    .bookkeep_field = nothing,
    .bookkeep_call_1107 = nothing,
    .bookkeep_call_1109 = nothing,
    .bookkeep_rival_call = nothing,
    .test_switch_poll = nothing,
    .backup_clear_all = nothing,
};
constinit layer_record<system_testmode_calls> g_testmode = {&k_no_testmode, &k_no_testmode};

}  // namespace

const system_world_calls& system_world() { return *g_world.current; }
const system_world_calls* system_set_world(const system_world_calls* calls) {
  return g_world.set(calls);
}
const system_car_calls& system_cars() { return *g_cars.current; }
const system_car_calls* system_set_cars(const system_car_calls* calls) { return g_cars.set(calls); }
const system_race_calls& system_race() { return *g_race.current; }
const system_race_calls* system_set_race(const system_race_calls* calls) {
  return g_race.set(calls);
}
const system_testmode_calls& system_testmode() { return *g_testmode.current; }
const system_testmode_calls* system_set_testmode(const system_testmode_calls* calls) {
  return g_testmode.set(calls);
}

uint32_t irq08_stamp() { return stamp(k_irq08_stamp); }
uint32_t irq04_stamp() { return stamp(k_irq04_stamp); }
uint32_t irq08_latency_end() { return latency_end(k_irq08_stamp, k_irq08_latency); }
uint32_t irq04_latency_end() { return latency_end(k_irq04_stamp, k_irq04_latency); }

void lamps_update() { kt_w8(k_io_lamps, kt_r8(k_lamp_shadow)); }

void switches_read_main() { switch_read(k_switch_record_main); }
uint32_t switches_read_vbl() { return switch_read(k_switch_record); }

SYSTEM_SERVICE_ROUTINES(KT_ROUTINE_FORMS)
