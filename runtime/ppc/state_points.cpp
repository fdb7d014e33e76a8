// Resume points and the run loop's boundary.
#include "runtime/ppc/state_points.h"

int32_t kt_state_skip_turn;
int32_t kt_state_boundary_seen;
int32_t kt_state_waiting;

namespace {

constexpr int k_max_resume = 16;
uint32_t g_resume[k_max_resume];
// Slots from this count on are ignored, so a reset need only lower it.
int g_nresume;
kt_state_boundary_fn g_boundary;

}  // namespace

int kt_state_resume_point(uint32_t pc) {
  int before = g_nresume;
  // A pc already held, or a new one with all 16 slots taken, leaves the list unchanged.
  if (!kt_state_is_resume_point(pc) && g_nresume < k_max_resume) g_resume[g_nresume++] = pc;
  return before;
}

int kt_state_is_resume_point(uint32_t pc) {
  for (int i = 0; i < g_nresume; i++) {
    if (g_resume[i] == pc) return 1;
  }
  return 0;
}

void kt_state_set_boundary(kt_state_boundary_fn take) { g_boundary = take; }

uint32_t kt_state_boundary(uint32_t pc) {
  // Without a taker the request stays waiting and the run goes on at pc.
  if (!kt_state_waiting || !g_boundary) return pc;
  return g_boundary(pc);
}

void kt_state_points_reset() {
  // Resume points registered by start-up constructors stay.
  static int startup_resume = -1;
  // Only the first call records the count, so it must precede later registrations: 3 points then
  // and 5 later go back to 3.
  if (startup_resume < 0) startup_resume = g_nresume;
  g_nresume = startup_resume;
  kt_state_boundary_seen = 0;
  kt_state_waiting = 0;
  kt_state_skip_turn = 0;
}
