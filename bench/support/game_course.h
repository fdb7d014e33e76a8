// The game field's synthetic course, shared by the game field's bench, the
// whole program's field and the instruction counts: a ring road of 100 rows
// with the car rig's constants, 16 cars on it (the player's car at full
// throttle through its physics field, 15 path cars driven along their
// lanes) and the collision pass over them; the world's frame cycle writing a
// scene of 791 nodes (the cars, and 25 groups of road, verges, trees, posts
// and signs round the ring) seen from a camera behind the player's car, and
// ending the frame through the scene model.
//
// The player's car drives: the race is under way (the state byte past the
// release, so its body stays awake) and its body starts as the race reset
// leaves it, stepping the trial step's rates. It does not steer (the car
// rig's two steering paces are equal, which leaves its front angle at zero),
// so it drives a chord of the ring from a rolling start: in from near the
// outer edge, past the inner edge at row 0 and out again, on the road all
// the while. A restart of the cars every k_bench_course_restart_fields
// fields keeps it there.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/tile_field.h"

constexpr uint32_t k_bench_course_rows = 100;
constexpr float k_bench_course_radius = 300.0f;
constexpr uint32_t k_bench_course_cars = 16;
constexpr uint32_t k_bench_course_restart_fields = 120;
// The scene's nodes: the cars, and a group node, a segment and 29 props for
// each of 25 groups.
constexpr uint32_t k_bench_course_nodes = k_bench_course_cars + 25 * (2 + 29);

// The guest fixture's clean board with the program image's window, the car
// rig's constants, the ring, the cars, the models, the world set up with the
// transfers ready, and the tile field in the video memory; false, saying
// why, when something did not fit.
bool bench_course_up(const bench_tile_field& tiles, std::string* why);

// The guest address of car i's record (the player's is 0).
uint32_t bench_course_car(uint32_t i);

// A field's steps: the cars' (physics, path cars and the collision pass),
// and the world's frame (the camera, the light and the scene's nodes, ended
// through the scene model).
void bench_course_cars_field();
void bench_course_world_field();

// The words of the cars, the player's body and its push list, and the
// race-order task: taken after a few fields and put back at a restart.
struct bench_course_cars_state {
  std::vector<uint32_t> cars, body, task;
};
bench_course_cars_state bench_course_take_cars();
void bench_course_put_cars_back(const bench_course_cars_state& s);
