// The race order and the car ring, kept by the race-order task (task slot
// 0x104588) once a field, with the car collision pass after them.
//
// The race order (k_race_order) ranks the cars by race distance, the leader
// first, and gives each its place +212; the car ring (k_race_ring) lists them
// as they stand round the track whatever their laps, the car furthest along
// the lap first, and links each to its neighbours (+196 ahead, +200 behind)
// with its ring index +722 counted from the ring's end. Both move by one
// pass a field (a bubble pass, or a ring turn of at most three cars), never
// a full sort, so a car climbs at most one place a field.
//
// N is the cars on the grid (k_race_cars), R the rival count (k_rival_count,
// N - 1: the last index of both tables). Both come from the program's own
// words; walks take N as 1 to 40 and R as 0 to 39.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// The task's first field: both tables filled from the car records (the last
// record first, the player car last), the collision window set up, and the
// per-field step as the task's routine.
void race_order_task_start(uint32_t task);
// Places, link places and ring, the collision pass, then the drive board's
// per-field effect and status.
void race_order_task_field(uint32_t task);
// The step of a race without rivals: only the drive board's effect and status.
void race_order_task_players_only(uint32_t task);

// Clears both tables and the ring turn's scratch, then fills both tables.
void race_order_init();
// Places, link places and ring, in that order.
void race_order_update();
// One bubble pass by race distance (a tie keeps the order), each car's place.
void race_order_places();
// Only on the line-up's first unit with the link on: the linked players'
// cars (grid slot below the racer count) numbered in race order in +213.
void race_order_link_places();
// The ring's pass: a turn when more than four rivals race and the first car
// has wrapped below the tail node, else one bubble pass by path node; then
// the links.
void race_order_ring();
// Moves the first d cars (1 to 3: those whose node is not above the tail
// node, by signed 16-bit nodes) to the ring's end.
void race_ring_turn();
// The ring links, indexes and the tail node.
void race_ring_link();
