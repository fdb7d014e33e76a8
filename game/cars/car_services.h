// Services of the game's car simulation that the rest of the program calls:
// the car task routines and the parked car's state (reached through the
// indirect-call resolver) and the course ground queries of the link layer.
// The controls read of every field is controls.h's.
//
// The routines themselves are rows of car_routines.h, still in their least
// forms.
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"

// The height of the road under a point: 1 and the height when a road
// polygon lies under it, else 0.
[[nodiscard]] int port_link_ground(float x, float y, float z, float* height);
// The ground query behind it (mode 0).
[[nodiscard]] int ground_under_point(uint32_t* flags, float* height, const float point[3],
                                     int mode);

// What the ground probe of a car found under a point.
struct ground_probe_result {
  float height;            // a default height when nothing was found
  int32_t polygon;         // -1 when nothing was found
  int32_t kind1_polygon;   // the last polygon of surface kind 1, else the default polygon
  uint32_t kind_mask;      // 1 << surface kind; 1 when nothing was found
  int32_t found;
};

// Looks for the road under the point for the car record at car_address.
void ground_probe_car(ground_probe_result* result, float x, float y, float z, uint32_t car_address,
                      int32_t default_polygon);
