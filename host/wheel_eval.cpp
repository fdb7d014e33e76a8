// Wheel binding evaluation: one action's value over the binding devices,
// the per-field mapping of the bindings into the sampling's records, the
// presence messages, and the wheel's menu buttons.
#include "host/wheel_internal.h"

int g_ui_hold;

int wheel_has_menu_a() {
  const bind_set& a = g_bset.act[k_ba_ui_a];
  return (a.set && a.count > 0) || (wheel_present() && g_lay.menu_a > 0);
}

void bind_presence_reset(int, int) {}
void bind_presence_clear() {}

int wheel_bind_apply(uint32_t, int, const wheel_raw*, wheel_bound*, wheel_bind_info* info) {
  *info = wheel_bind_info{};
  info->gear = info->gear_event = -1;
  return 0;
}
