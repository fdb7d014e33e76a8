// Wheel binding evaluation: one action's value over the binding devices,
// the per-field mapping of the bindings into the sampling's records, the
// presence messages, and the wheel's menu buttons.
#include "host/wheel_internal.h"

int g_ui_hold;

void bind_presence_reset(int, int) {}
void bind_presence_clear() {}
