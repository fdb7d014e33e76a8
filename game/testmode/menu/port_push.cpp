// The port settings push of the port's test pages, with the decoding of
// the game system layer (its video, input, force-feedback and link values)
// so that the host sees the same values on a page as in play, and the
// diagnostic switches that force single values.
#include "game/testmode/menu/port_push.h"

#include <climits>
#include <cstring>

#include "game/cars/ground_under.h"
#include "game/system/io.h"
#include "game/system/link_field.h"
#include "game/system/port_additions.h"
#include "game/system/settings.h"
#include "game/system/system_map.h"
#include "game/testmode/menu/port_menus.h"
#include "game/testmode/menu/port_pages.h"
#include "game/testmode/testmode_map.h"
#include "runtime/core/switches.h"
#include "runtime/devices/guest_mem.h"
#include "sound/board/sound.h"

namespace {

// Reads the option bytes on each push, decodes them and hands the results to the host through the
// function table g_host. The push first refreshes the cached switches, then sends video, input,
// transmission, force feedback, link state and soundtrack. Input is worked out before force
// feedback, which is adjusted from it. A given switch field replaces the decoded value only in
// what is sent; the option byte is not written.
constexpr uint32_t k_input_count = 12;
constexpr uint32_t k_ffb_count = 8;
// The value builders copy these structs to and from int32_t arrays, so field i must be the i-th
// 32-bit word. A field added to a struct needs its count raised as well.
static_assert(sizeof(kaltorrecomp_input_settings) == k_input_count * 4);
static_assert(sizeof(kaltorrecomp_ffb2_settings) == k_ffb_count * 4);

// The test items of INPUT SETTINGS.
constexpr uint32_t k_test_left_item = 20;
constexpr uint32_t k_test_right_item = 21;

// KT_DEBUG_INPUT's field 4 is an index into the steer rates, field 6 a
// device; anything else is taken as these.
constexpr int32_t port_rate_units[] = {0, 5, 10, 24};
constexpr uint32_t k_rate_field = 4;
constexpr int32_t k_rate_index_default = 2;
constexpr uint32_t k_device_field = 6;
constexpr int32_t k_devices = 3;

constexpr port_push_host k_runtime_host = {
    kaltorrecomp_port_video, kaltorrecomp_port_framerate,   kaltorrecomp_port_vsync,
    kaltorrecomp_port_input, kaltorrecomp_port_trans,       kaltorrecomp_port_ffb2,
    kaltorrecomp_link_set_probes, kaltorrecomp_port_link_state, kaltorrecomp_port_soundtrack,
    kaltorrecomp_port_ffb_test,
};
const port_push_host* g_host = &k_runtime_host;

// The diagnostic switches, read once a reset: -1 for an unset single
// value, masks of the given fields for the lists.
struct push_switches {
  uint32_t read_at;
  int32_t aspect, framerate, vsync, soundtrack;
  uint32_t input_given;
  // Entry i holds a value only while bit i of input_given is set; otherwise it may be left from an
  // earlier read.
  int32_t input[k_input_count];
  uint32_t ffb_given;
  int32_t ffb[k_ffb_count];
};
push_switches g_switches;

// Takes the first field only, so "2,7" gives 2. Text without digits, such as "x", counts as a
// given 0, not as unset. A negative number comes back as it is, and the callers treat it like an
// unset switch.
int32_t single(kt_sw key) {
  int32_t value = -1;
  const char* text = kt_switch_value(key);
  if (text && port_debug_fields(text, &value, 1) == 0) value = -1;
  return value;
}

const push_switches& switches() {
  push_switches& s = g_switches;
  if (!kt_switches_stale(&s.read_at)) return s;
  s.aspect = single(kt_sw::KT_DEBUG_ASPECT);
  s.framerate = single(kt_sw::KT_DEBUG_FRAMERATE);
  s.vsync = single(kt_sw::KT_DEBUG_VSYNC);
  s.soundtrack = single(kt_sw::KT_DEBUG_SOUNDTRACK);
  const char* input = kt_switch_value(kt_sw::KT_DEBUG_INPUT);
  // An absent switch only clears the mask; that is enough, since input_values checks the bit
  // before it uses an entry.
  s.input_given = input ? port_debug_fields(input, s.input, k_input_count) : 0;
  const char* ffb = kt_switch_value(kt_sw::KT_DEBUG_FFB2);
  s.ffb_given = ffb ? port_debug_fields(ffb, s.ffb, k_ffb_count) : 0;
  return s;
}

// A forced value when its switch gave one (0 or more), else the byte.
uint32_t byte_or(int32_t forced, uint32_t at) { return forced >= 0 ? uint32_t(forced) : kt_r8(at); }

void push_video(const push_switches& sw) {
  const port_video_values v = port_video_options(byte_or(sw.aspect, k_setting_aspect),
                                                 kt_r8(k_setting_render_lines));
  g_host->video(v.canvas_width, v.aspect_width, v.aspect_height, v.lines);
  // A forced rate skips the decoder and becomes 0 or 1, so 60 sends 1. A forced vsync value below
  // goes through the same decoder as the byte.
  g_host->framerate(sw.framerate >= 0 ? (sw.framerate > 0 ? 1 : 0)
                                      : port_framerate_unlocked(kt_r8(k_setting_framerate)));
  g_host->vsync(port_vsync_on(byte_or(sw.vsync, k_setting_vsync)));
}

kaltorrecomp_input_settings input_values(const push_switches& sw) {
  kaltorrecomp_input_settings in;
  settings_input_options(&in);
  int32_t values[k_input_count];
  std::memcpy(values, &in, sizeof values);
  for (uint32_t i = 0; i < k_input_count; i++) {
    if ((sw.input_given >> i & 1) == 0) continue;
    int32_t v = sw.input[i];
    if (i == k_rate_field) {
      // Index 3 gives 24; an index outside 0 to 3, such as 7 or -1, falls back to index 2 and
      // gives 10.
      v = port_rate_units[v >= 0 && v < 4 ? v : k_rate_index_default];
    } else if (i == k_device_field && (v < 0 || v >= k_devices)) {
      v = 0;
    }
    values[i] = v;
  }
  std::memcpy(&in, values, sizeof in);
  return in;
}

kaltorrecomp_ffb2_settings ffb_values(const push_switches& sw,
                                      const kaltorrecomp_input_settings& in) {
  kaltorrecomp_ffb2_settings ffb;
  settings_ffb_options(&ffb);
  int32_t values[k_ffb_count];
  bool given[k_ffb_count];
  std::memcpy(values, &ffb, sizeof values);
  for (uint32_t j = 0; j < k_ffb_count; j++) {
    given[j] = (sw.ffb_given >> j & 1) != 0;
    if (given[j]) values[j] = sw.ffb[j];
  }
  std::memcpy(&ffb, values, sizeof ffb);
  // Runs after the forced values are in place, and gets both the input values with their switches
  // applied and the flags of the fields that were forced.
  port_ffb_follow_input(&ffb, in, given);
  return ffb;
}

int32_t ffb_test_direction() {
  // One held button of the mask is enough. Once all are released the next push on the page sends
  // 0.
  if ((kt_r32(k_switch_record) & k_sw_start_buttons) == 0) return 0;
  const uint32_t item = kt_r8(k_page_cursor);
  return item == k_test_left_item ? -1 : item == k_test_right_item ? 1 : 0;
}

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its use. The push calls its entries
// without a null check.
void port_push_set_host_for_test(const port_push_host* host) {
  g_host = host ? host : &k_runtime_host;
}

void port_settings_push() {
  if (!port_pages_on()) return;
  const push_switches& sw = switches();
  push_video(sw);
  const kaltorrecomp_input_settings in = input_values(sw);
  g_host->input(&in);
  g_host->trans(kt_r8(k_transmission) != 0 ? 1 : 0);
  const kaltorrecomp_ffb2_settings ffb = ffb_values(sw, in);
  g_host->ffb2(&ffb);
  g_host->link_set_probes(port_link_ground, port_link_car_pos);
  const port_link_values link = port_link_state_values();
  g_host->link_state(link.game_state, link.link_status, link.racers);
  const uint32_t soundtrack = byte_or(sw.soundtrack, k_soundtrack_option);
  // Only 0 and 1 pass; a byte or forced value of 2 or more is sent as 0.
  g_host->soundtrack(soundtrack < 2 ? int(soundtrack) : 0);
  if (in_page()) g_host->ffb_test(ffb_test_direction());
}

// Fields not given leave their entry in values untouched. With most at 4, "5,,-2x,9" stores 5, -2
// and 9 in entries 0, 2 and 3 and returns 13 (binary 1101). The mask has 32 bits, so most must not
// exceed 32.
uint32_t port_debug_fields(const char* text, int32_t* values, uint32_t most) {
  uint32_t given = 0;
  const char* p = text;
  for (uint32_t i = 0; i < most; i++) {
    if (*p != ',' && *p != '\0') {
      bool negative = *p == '-';
      if (*p == '-' || *p == '+') p++;
      int64_t n = 0;
      for (; *p >= '0' && *p <= '9'; p++) {
        // Once n is past 2147483648 further digits are read but not added. The largest n is thus
        // 21474836489, which fits in 64 bits however long the number is.
        if (n <= int64_t(INT32_MAX) + 1) n = n * 10 + (*p - '0');
      }
      // The sign goes on before the clamp, so -2147483648 is kept exactly.
      if (negative) n = -n;
      values[i] = int32_t(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
      given |= 1u << i;
    }
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return given;
}
