// The wheel log, the trace replay and the virtual wheels.
#include "host/wheel.h"
#include "host/wheel_internal.h"

int g_sim_on;

void log_note(const char*) {}
void log_tick(uint32_t, const wheel_raw*) {}
int wheel_log_mapped(uint32_t, int, const wheel_bound*, int, uint32_t, const char*) { return 0; }
void wheel_virt_script_run(uint32_t) {}
int sim_read(uint32_t, wheel_raw*) { return 0; }
void wheel_log_shutdown() {}
void wheel_virt_reattach() {}
void wheel_joy_event(const SDL_Event*) {}
void wheel_toggle_log() {}
