// The race flow's routine table: the adapters and registrations of its rows
// (the car bookkeeping's custom adapters stand in race_cars.cpp). The
// system layer's link makes a car a rival through its record, which this
// module fills at start-up.
#include "game/race/race_services.h"

#include "game/cars/car_map.h"
#include "game/race/attract.h"
#include "game/race/attract_screens.h"
#include "game/race/attract_link.h"
#include "game/race/course_select.h"
#include "game/race/link_entry.h"
#include "game/race/logo_page.h"
#include "game/race/overlay.h"
#include "game/race/race_finish.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/race_run.h"
#include "game/race/race_screens.h"
#include "game/race/race_start.h"
#include "game/race/results_screen.h"
#include "game/system/system_services.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

// ---- the system layer's record --------------------------------------------------------

namespace {

void make_rival(uint32_t car) { kt_w32(car + k_car_state_routine, k_fn_rival_car_field); }

constexpr system_race_calls k_system_calls = {.make_rival = make_rival};

__attribute__((constructor)) void system_calls_reg() { system_set_race(&k_system_calls); }

}  // namespace

RACE_FLOW_ROUTINES(KT_ROUTINE_FORMS)
