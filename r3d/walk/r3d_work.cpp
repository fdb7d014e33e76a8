// The two scene work states and the board step they are walked for.
#include "r3d/walk/r3d_work.h"

#include <cstdlib>
#include <cstring>

#include "r3d/walk/r3d_model.h"

namespace {

constexpr int k_default_step = 21;

r3d_work_t g_w_main;
r3d_work_t g_w_los;
// Null in a new thread, so r3d_work() gives it the build's state until it calls r3d_work_use.
thread_local r3d_work_t* g_wp;
int g_step = k_default_step;

}  // namespace

void r3d_work_release(r3d_work_t* w) {
  r3d_model_cache_free(w);
  std::free(w->vertices);
  std::free(w->batches);
  // Goes through every slot, not just viewport_count, since r3d_sc_begin zeroes that count without
  // freeing the lists.
  for (uint32_t i = 0; i < k_r3d_max_viewports; i++) {
    std::free(w->opaque[i].batches);
    std::free(w->translucent[i].batches);
  }
  // Clears the freed pointers along with their counts and capacities, so nothing later writes
  // through them.
  std::memset(w, 0, sizeof *w);
}

r3d_work_t* r3d_work() { return g_wp ? g_wp : &g_w_main; }
r3d_work_t* r3d_work_main() { return &g_w_main; }
r3d_work_t* r3d_work_los() { return &g_w_los; }
void r3d_work_use(r3d_work_t* work) { g_wp = work; }

int r3d_step() { return g_step; }
void r3d_step_set(int step) { g_step = step; }

void r3d_work_reset() {
  r3d_work_release(&g_w_main);
  r3d_work_release(&g_w_los);
  // Resets the calling thread's choice only; another thread keeps its own pointer.
  g_wp = nullptr;
  g_step = k_default_step;
}
