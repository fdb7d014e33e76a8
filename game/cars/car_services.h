// Services of the game's car simulation that the rest of the program calls:
// the car task routines and the parked car's state (reached through the
// indirect-call resolver) and the course ground queries of the link layer.
// The controls read of every field is controls.h's.
//
// The task routines are rows of car_routines.h, still in their least forms
// (car_services.cpp). The ground queries are the course ground's own:
//   port_link_ground    1 and the height when any ground (kind mask bit 0
//                       clear, road or not) lies under a point, else 0
//                       (ground_under.h)
//   ground_under_point  the ground under a point with a short search round
//                       it (ground_under.h)
//   ground_probe_car    the planar probe that places cars on the road
//                       (ground.h)
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"
#include "game/cars/ground.h"
#include "game/cars/ground_under.h"
