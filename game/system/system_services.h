// Routines of the game's system layer that the interrupt services and the
// field cycle call: the I/O board's interrupt stamps, lamps and switch reads
// (rows of system_routines.h). And the services of the game layers above
// that the system layer's routines call, one record a layer.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// Interrupt latency: a stamp stores the low time-base word in the
// interrupt's stamp word and returns it; the end clears the stamp and
// stores (and returns) the ticks since it, 0 when none was pending.
uint32_t irq08_stamp();
uint32_t irq04_stamp();
uint32_t irq08_latency_end();
uint32_t irq04_latency_end();

// The lamp shadow byte to the I/O board's lamp outputs.
void lamps_update();
// The switch reads of the main loop (into the record at 0x100080) and of the
// vblank service (0x100090): current, pressed, released and toggled words
// (1 = closed). The vblank's returns the current word, which its guest
// routine leaves in r7.
void switches_read_main();
uint32_t switches_read_vbl();


// ---- the layers above -------------------------------------------------------------------
//
// The system layer is the lowest of the game's layers and includes none of
// the others: what it asks of one (the 3D world building, the car
// simulation, the race flow, the test mode) goes through that layer's
// record here, which the layer fills at start-up from a registration
// constructor. Until then each record is its default, which does what a
// missing layer would: nothing, or the least answer. Each set returns the
// record it replaces, so that a test can swap in its own and put the old
// one back; null puts the default in.

// The ground kind mask's bit 0: kind 0, or nothing found; counts as no
// ground.
constexpr uint32_t k_ground_none = 1;

// What a ground probe found under a point.
struct ground_probe_result {
  float height;      // the chosen polygon's height, or the ground's default height
  int32_t polygon;   // the chosen polygon, or the caller's default polygon
  int32_t road_polygon;  // the chosen polygon when its kind is 1, else the default road polygon
  uint32_t kind_mask;  // 1 << surface kind; 1 when nothing was found
  bool found;
};

// The 3D world building's. The _call entries are charged guest calls of
// their routines by guest address.
struct system_world_calls {
  // Reads count status registers of a unit from register first on into
  // guest memory at destination.
  void (*read_regs)(uint32_t unit, uint32_t first, uint32_t destination, uint32_t count);
  // The flush word to the unit's flush port.
  void (*flush_port_call)(uint32_t unit);
  // count words from guest source sent as they lie to the board address.
  void (*send_words_raw_call)(uint32_t board_address, uint32_t source, uint32_t count);
  // Opens the board's upload window; closes it and waits 5 fields.
  void (*upload_begin)();
  void (*upload_end_call)();
  // The render-state block back to its defaults.
  void (*render_state_defaults)();
  // The scene whose viewport was sent last (0 before the first).
  int (*vp_scene)();
};
const system_world_calls& system_world();
const system_world_calls* system_set_world(const system_world_calls* calls);

// The car simulation's.
struct system_car_calls {
  // The steering and pedal channels into the game's control words.
  void (*controls_read)();
  // 1 and *height when any ground lies under the point, else 0.
  int (*link_ground)(double x, double y, double z, double* height);
  // The ground under point with *polygon and *road_polygon as the
  // defaults, which get the results back; the point gets (probed x,
  // height, probed z) and *count (when given) the probes made. Returns the
  // kind mask.
  uint32_t (*ground_under_point)(int32_t* polygon, int32_t* road_polygon, double point[3],
                                 int* count);
  // The planar probe that places cars on the road.
  void (*ground_probe_car)(ground_probe_result* result, double x, double y, double z,
                           int32_t default_polygon, int32_t default_road_polygon);
  // The car's state routine becomes the path-following car's field.
  void (*put_on_path)(uint32_t car);
};
const system_car_calls& system_cars();
const system_car_calls* system_set_cars(const system_car_calls* calls);

// The race flow's.
struct system_race_calls {
  // The car's state routine becomes the rival car's field.
  void (*make_rival)(uint32_t car);
};
const system_race_calls& system_race();
const system_race_calls* system_set_race(const system_race_calls* calls);

// The operator test mode's.
struct system_testmode_calls {
  // The port's per-field hook of the multiplayer pages.
  void (*port_mp_poll)();
  // Counts one field in the bookkeeping.
  void (*bookkeep_field)();
  // Count a spin, a scrape and a crash on the current course.
  void (*bookkeep_call_1107)();
  void (*bookkeep_call_1109)();
  void (*bookkeep_rival_call)();
  // Raises the test-mode request when the test switch was pressed.
  void (*test_switch_poll)();
  // Clears the backup memory and writes its defaults and signature.
  void (*backup_clear_all)();
};
const system_testmode_calls& system_testmode();
const system_testmode_calls* system_set_testmode(const system_testmode_calls* calls);
