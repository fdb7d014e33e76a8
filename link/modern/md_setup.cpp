// The MODERN set-up: switches read, defaults set, the session's peer
// timeout, the set-up line and the dead-reckoning log. The log is owned
// here, so a session record cleared at the release cannot lose an open file.
#include "link/modern/md_setup.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "link/hub/datagrams.h"
#include "link/session_record.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

FILE* g_dr_log;
bool g_dr_log_opened;

// A switch read as a finite number: 1 with *value, else 0 and *value kept.
int switch_double(kt_sw key, double* value) {
  const char* text = kt_switch_text(key);
  if (!text) return 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v)) return 0;
  *value = v;
  return 1;
}

void read_switches(link_md_setup* md) {
  // The hub client reads the same switch by the same rule.
  md->time_scale = hub_time_scale(kt_switch_value(kt_sw::KT_LINK_TIMESCALE));
  md->period_us = k_md_field_us / md->time_scale;
  double pace = 0;
  md->paced = switch_double(kt_sw::KT_LINK_PACE, &pace) && pace > 0 ? 1 : 0;

  link_dr_params_default(&md->dr);
  const char* dr = kt_switch_text(kt_sw::KT_LINK_DR);
  md->dr_off = dr && std::strcmp(dr, "off") == 0 ? 1 : 0;
  if (dr && !md->dr_off) link_dr_params_env(&md->dr, dr);
  int32_t height = 1;
  (void)kt_switch_number(kt_sw::KT_LINK_DR_HEIGHT, &height);
  md->height = md->dr.height = height;
  (void)switch_double(kt_sw::KT_LINK_DR_AIR, &md->dr.air);
  (void)switch_double(kt_sw::KT_LINK_DR_GRAV, &md->dr.gravity);
}

void open_dr_log(const link_md_setup& md) {
  md_dr_log_close();
  const char* path = kt_switch_text(kt_sw::KT_LINK_DRLOG);
  if (!path) return;
  g_dr_log = std::fopen(path, g_dr_log_opened ? "a" : "w");
  if (!g_dr_log) return;
  g_dr_log_opened = true;
  const link_dr_params& p = md.dr;
  std::fprintf(g_dr_log, "# unit %d units %d period_us %.1f scale %.4f dr %s %.2f %d %.2f %.1f %d %.2f\n", S.unit,
               S.units, md.period_us, md.time_scale, md.dr_off ? "OFF" : "on", p.lead, p.blend, p.snap, p.cap,
               p.mode, p.blend_floor);
}

}  // namespace

void md_setup(link_md_setup* md) {
  *md = link_md_setup{};
  read_switches(md);
  link_session& s = S;
  if (!s.timeout_from_switch) s.peer_timeout_ms = s.hub_mode ? k_md_timeout_online_ms : k_md_timeout_lan_ms;
  const link_dr_params& p = md->dr;
  kt_log_write(
      "[link] backend MODERN (after ring up: never stall, dead reckoning %s lead %.2f blend %d snap %.1f m cap %.0f "
      "mode %d blend floor %.2f m), peer timeout %u ms%s, time scale %.3f\n",
      md->dr_off ? "OFF" : "on", p.lead, p.blend, p.snap, p.cap, p.mode, p.blend_floor, s.peer_timeout_ms,
      md->paced ? ", paced (KT_LINK_PACE)" : "", md->time_scale);
  open_dr_log(*md);
}

FILE* md_dr_log() { return g_dr_log; }

void md_dr_log_close() {
  if (g_dr_log) std::fclose(g_dr_log);
  g_dr_log = nullptr;
}

void md_setup_reset() {
  md_dr_log_close();
  g_dr_log_opened = false;
}
