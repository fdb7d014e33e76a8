// The car simulation's routines in their least forms. No car moves yet: the
// task routines return at once and the course ground answers that no road
// lies anywhere.
#include "game/cars/car_services.h"

#include "runtime/core/routine.h"

namespace {

// The height the probe reports where it finds no road.
constexpr float k_no_ground_height = 0.0f;
constexpr int32_t k_no_polygon = -1;
constexpr uint32_t k_no_surface_mask = 1;

}  // namespace

// ---- services of the field and of the link layer ---------------------------------------

// No course ground is loaded yet: no road lies under any point.
int port_link_ground(float, float, float, float*) { return 0; }

int ground_under_point(uint32_t*, float*, const float[3], int) { return 0; }

void ground_probe_car(ground_probe_result* result, float, float, float, uint32_t,
                      int32_t default_polygon) {
  result->height = k_no_ground_height;
  result->polygon = k_no_polygon;
  result->kind1_polygon = default_polygon;
  result->kind_mask = k_no_surface_mask;
  result->found = 0;
}

CARS_SERVICE_ROUTINES(KT_ROUTINE_FORMS)
