// Link session core: the session record and what outlasts a session, the
// accessors the runtime and the game read it through (each answers "no
// session" until the release), the saved back-end choice read from the
// settings file, the LAN transport's opening, the session-up release and the
// shut-down with its statistics.
#include "link/link_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/link_version.h"
#include "link/session_record.h"
#include "link/session_routes.h"
#include "link/transport/session.h"
#include "link/watchdog.h"
#include "os/os_clock.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

// The session record.
link_session S;

namespace {

// Kept apart from S so that link_sess_clear, which zeroes the whole session record, leaves the
// probes, the ring number and the trace mark standing. link_sess_reset is what empties it.
link_sess_lasting g_kept;
const link_sess_neighbours k_no_neighbours = {};
// Points at the empty table rather than at null when nothing is installed, so callers test the
// single hook they want and not the pointer itself.
const link_sess_neighbours* g_neighbours = &k_no_neighbours;
uint64_t (*g_us_clock)() = nullptr;

// The saved back-end choice and the settings file it is read from.
constexpr const char* k_settings_default = "vornrace.ini";
char g_settings_path[512];
// True once g_saved holds a choice, whether read from the file or set by link_sess_backend_set.
bool g_saved_read;
int g_saved;

char g_version[k_link_version_most + 1];

int released() { return S.released; }

const link_plat_options k_vorn_options = {tql_plat_vorn_set_nonce_bias, tql_plat_vorn_set_bind_port,
                                          tql_plat_vorn_set_logger};

}  // namespace

// ---- the record -------------------------------------------------------------------

link_sess_lasting& link_sess_kept() { return g_kept; }

const link_sess_neighbours& link_sess_neighbours_in_use() { return *g_neighbours; }
// The table is kept by address and not copied, so it must live as long as it is installed. Null
// puts the empty table back.
void link_sess_set_neighbours(const link_sess_neighbours* neighbours) {
  g_neighbours = neighbours ? neighbours : &k_no_neighbours;
}

const link_plat_options* link_plat_options_vorn() { return &k_vorn_options; }

// Units count from 1, so 0 and numbers past the limit give null, which callers have to test before
// use.
link_unit* link_sess_unit_state(int unit) {
  return unit >= 1 && unit <= k_link_units_most ? &S.units_state[unit] : nullptr;
}

const link_frame* link_sess_frame(int unit, uint32_t field) {
  const link_unit* u = link_sess_unit_state(unit);
  if (!u) return nullptr;
  // Fields that differ by a multiple of the ring's length share a slot: in a ring of 64, fields 5
  // and 69 would both land in slot 5. The slot's own field number is therefore compared, and an
  // older or newer frame found there counts as not held.
  const link_frame& f = u->ring[field % k_link_ring_fields];
  return f.valid && f.field == field ? &f : nullptr;
}

// Cut to 32 bits, the milliseconds wrap after about 49.7 days, so times should be compared by
// unsigned difference and not by size. Without a platform the answer is 0.
uint32_t link_sess_now_ms() { return S.platform ? uint32_t(S.platform->now()) : 0; }

uint64_t link_sess_now_us() {
  if (g_us_clock) return g_us_clock();
  uint64_t frequency = os_counter_frequency();
  if (frequency == 0) return 0;
  uint64_t count = os_counter();
  // Whole seconds and the remainder are converted apart, because count * 1000000 would overflow 64
  // bits after enough uptime (about 21 days at 10 MHz). At 10 MHz a count of 25,000,000 gives 2 *
  // 1000000 + 5,000,000 * 1000000 / 10,000,000 = 2,500,000.
  return count / frequency * 1000000 + count % frequency * 1000000 / frequency;
}

void link_sess_set_us_clock(uint64_t (*now_us)()) { g_us_clock = now_us; }

void link_sess_clear() {
  std::unique_lock<std::mutex> hold = link_wd_lock();
  // This drops the transport and trace pointers without closing anything, so both must be released
  // beforehand, as link_sess_reset does. The lock keeps the watchdog's thread from using the
  // record halfway through.
  std::memset(&S, 0, sizeof S);
  link_session& s = S;
  s.options = &k_vorn_options;
  for (int& member : s.unit_member) member = -1;
  s.own_member = -1;
  // Field 0 is a value the switch below may give, so -1 and not 0 has to mean that no end field is
  // set.
  s.end_field = -1;
  s.peer_timeout_ms = k_link_peer_timeout_ms;
  int32_t value = 0;
  // The first of the two switches that holds a positive number wins.
  if ((kt_switch_number(kt_sw::KT_LINK_TIMEOUT_MS, &value) && value > 0) ||
      (kt_switch_number(kt_sw::KT_LINK_TIMEOUT, &value) && value > 0)) {
    s.peer_timeout_ms = uint32_t(value);
    s.timeout_from_switch = 1;
  }
  if (kt_switch_number(kt_sw::KT_LINK_FAULT_RXERR, &value) && value >= 0) s.end_field = value;
  s.lan_port = k_link_lan_port;
  std::snprintf(s.version, sizeof s.version, "%s", link_sess_version_text());
}

// ---- the accessors -----------------------------------------------------------------

void link_sess_set_probes(link_ground_probe ground, link_car_probe car) {
  g_kept.ground_probe = ground;
  g_kept.car_probe = car;
}

link_ground_probe link_sess_ground_probe() { return g_kept.ground_probe; }
link_car_probe link_sess_car_probe() { return g_kept.car_probe; }

int link_sess_unit() { return released() ? S.unit : 0; }
int link_sess_units() { return released() ? S.units : 0; }
int link_sess_flags() { return S.flags; }

int link_sess_contact_off() { return released() && (S.flags & k_link_flag_contact_off) ? 1 : 0; }
int link_sess_catchup_off() { return released() && (S.flags & k_link_flag_catchup_off) ? 1 : 0; }
int link_sess_rivals_off() { return released() && (S.flags & k_link_flag_rivals_off) ? 1 : 0; }

uint32_t link_sess_field() { return released() ? S.field : 0; }

void link_sess_contact_skipped() { S.contact_skipped++; }

int link_sess_unit_parked(int unit) {
  const link_session& s = S;
  if (!s.released || s.cut) return 0;
  if (unit == 0) {
    // The second bound keeps the index inside units_state whatever s.units holds.
    for (int u = 1; u <= s.units && u <= k_link_units_most; ++u)
      if (s.units_state[u].parked) return 1;
    return 0;
  }
  if (unit < 1 || unit > s.units || unit > k_link_units_most || unit == s.unit) return 0;
  return s.units_state[unit].parked ? 1 : 0;
}

// Either pointer may be null. When nothing is pinned both targets stay untouched, so the caller's
// own values survive. Unlike the unit accessors, this does not wait for the release.
int link_sess_settings_pin(uint8_t* a, uint8_t* b) {
  if (!S.pin_set) return 0;
  if (a) *a = S.pin_a;
  if (b) *b = S.pin_b;
  return 1;
}

const char* link_sess_status() { return S.modern_wanted && S.up ? S.status : ""; }

// ---- the saved back-end choice -------------------------------------------------------

namespace {

// The choice a settings file gives: the last link_backend line's.
int read_backend(const char* path) {
  FILE* file = std::fopen(path, "r");
  // A file that cannot be opened reads the same as one without the key: lockstep.
  if (!file) return 0;
  int choice = 0;
  char line[256];
  static constexpr char k_key[] = "link_backend=";
  while (std::fgets(line, sizeof line, file)) {
    // The key must start the line and be followed directly by its value; a line with leading
    // spaces or a space before the equals sign is passed over.
    if (std::strncmp(line, k_key, sizeof k_key - 1) != 0) continue;
    const char* value = line + sizeof k_key - 1;
    // Only the start of the value is compared, so the newline fgets leaves does no harm. "modern"
    // and "1" give 1, while "lockstep" has no leading number, reads as 0 and gives 0. Each later
    // match overwrites the earlier one.
    choice = std::strncmp(value, "modern", 6) == 0 || std::strncmp(value, "MODERN", 6) == 0 ||
             std::strtol(value, nullptr, 10) == 1;
  }
  std::fclose(file);
  return choice;
}

}  // namespace

void link_sess_settings_file(const char* path) {
  std::snprintf(g_settings_path, sizeof g_settings_path, "%s", path ? path : "");
  // The next backend_saved call reads the new file, which also discards a choice made through
  // link_sess_backend_set.
  g_saved_read = false;
}

int backend_saved() {
  if (!g_saved_read) {
    g_saved = read_backend(g_settings_path[0] ? g_settings_path : k_settings_default);
    g_saved_read = true;
  }
  return g_saved;
}

int link_sess_backend() {
  // Here the whole text must match, unlike the prefix test for the file. Any other value, such as
  // "2", means lockstep and the saved choice is not asked.
  if (const char* value = kt_switch_value(kt_sw::KT_LINK_BACKEND))
    return std::strcmp(value, "modern") == 0 || std::strcmp(value, "MODERN") == 0 || std::strcmp(value, "1") == 0;
  return backend_saved();
}

int link_sess_backend_set(int flag) {
  g_saved = flag != 0;
  // Marking the choice as read stops backend_saved from later loading the file over it. Nothing is
  // written to disk here.
  g_saved_read = true;
  return g_saved;
}

// Built from the saved choice and not from link_sess_backend, so a KT_LINK_BACKEND override for
// one run does not end up in the settings.
const char* link_sess_backend_ini() { return backend_saved() ? "modern" : "lockstep"; }

// ---- the version -----------------------------------------------------------------------

const char* link_sess_version_text() {
  if (const char* replaced = kt_switch_text(kt_sw::KT_LINK_VERSION)) {
    std::snprintf(g_version, sizeof g_version, "%s", replaced);
  } else {
    std::snprintf(g_version, sizeof g_version, "vorn-link/%u %s %s", k_link_version_protocol, k_link_program_version,
                  k_link_build);
  }
  // Every call rebuilds the text in the one shared buffer. link_sess_clear copies it into the
  // record, so a session keeps the version it began with.
  return g_version;
}

// ---- opening the LAN transport -----------------------------------------------------------

void rr_log_fn(const char* text) {
  if (kt_switch_set(kt_sw::KT_LINK_TRACE)) kt_log_write("[tqlink] %s\n", text ? text : "");
}

int rr_open(int host, const tql_addr* address) {
  link_session& s = S;
  // A platform or option table already in the record is kept; the defaults fill only empty places.
  if (!s.platform) s.platform = tql_plat_vorn();
  if (!s.options) s.options = &k_vorn_options;
  s.host = host ? 1 : 0;
  s.options->set_logger(rr_log_fn);
  // Forgets the target of an earlier open, which would otherwise still narrow the broadcasts of a
  // host or of a joiner without an address.
  s.address_count = 0;
  s.fan_out = 0;
  if (s.host) {
    s.options->set_nonce_bias(k_tql_bias_host);
    (void)s.options->set_bind_port(-1);
  } else {
    s.options->set_nonce_bias(k_tql_bias_join);
    (void)s.options->set_bind_port(0);
    // A joiner aimed at a host sends its broadcasts to that host alone.
    if (address) {
      s.addresses[0] = *address;
      s.address_count = 1;
      s.fan_out = 1;
    }
  }
  // The socket is opened (or replaced) under the watchdog's lock, which
  // sends through it from its own thread.
  std::unique_lock<std::mutex> hold = link_wd_lock();
  // An instance left from an earlier open is initialised again in place, so memory is allocated
  // only when there is none.
  if (!s.transport) s.transport = static_cast<tqlink_instance*>(std::calloc(1, tqlink_instance_size()));
  tqlink_config config{};
  config.ops = s.platform;
  config.port = s.lan_port;
  config.jitter_mode = 0;
  std::snprintf(config.name, sizeof config.name, "%.15s", link_sess_hostname());
  config.tag = k_link_transport_tag;
  config.players = uint8_t(s.host ? s.seats : 0);
  config.manual_lock = 1;
  config.send = x_send;
  config.recv = x_recv;
  config.context = &s;
  // Covers a failed allocation as well as a failed start; free accepts the null of the first case.
  // Clearing the pointer lets the next rr_open allocate afresh and lets link_sess_shutdown see
  // that there is no transport.
  if (!s.transport || tqlink_init(s.transport, &config) != 0) {
    kt_log_write("[link] cannot open UDP port %u\n", s.host ? unsigned(s.lan_port) : 0u);
    std::free(s.transport);
    s.transport = nullptr;
    return -1;
  }
  tqlink_start_lan(s.transport);
  return 0;
}

// ---- the session-up release ---------------------------------------------------------------

namespace {

void open_trace(const link_session& s) {
  const char* path = kt_switch_text(kt_sw::KT_LINK_HASHLOG);
  if (!path) return;
  // The first trace of a run replaces the old file and later sessions append to it. The mark lives
  // in g_kept because S is cleared between sessions, and it is set only after a successful open.
  S.trace = std::fopen(path, g_kept.trace_written ? "a" : "w");
  if (!S.trace) return;
  g_kept.trace_written = 1;
  std::fprintf(S.trace, "# unit %d units %d delay %d\n", s.unit, s.units, s.delay);
}

}  // namespace

void link_sess_release_backend() {
  link_session& s = S;
  const link_sess_neighbours& n = *g_neighbours;
  // Runs for lockstep sessions too, so no MODERN state from an earlier session lingers. It has to
  // come before modern_setup, whose work it would otherwise undo.
  if (n.modern_clear) n.modern_clear();
  s.modern_wanted = (s.flags & k_link_flag_modern) ? 1 : 0;
  s.frames_sent = s.bytes_sent = s.live_frames_sent = s.live_bytes_sent = 0;
  s.release_us = link_sess_now_us();
  s.trim = s.modern_wanted;
  if (s.modern_wanted && n.modern_setup) n.modern_setup();
}

void mp_release() {
  link_session& s = S;
  const link_sess_neighbours& n = *g_neighbours;
  g_kept.ring_number++;
  // Set before the hooks below, so that the accessors already answer for the session when a
  // neighbour asks them.
  s.released = 1;
  if (n.lobby_in_session) n.lobby_in_session();
  kt_log_write("[link] session up: unit %d of %d (%s), lockstep delay %d field%s, version \"%s\"%s%s%s%s, backend %s\n",
               s.unit, s.units, s.unit == 1 ? "MASTER" : "SLAVE", s.delay, s.delay >= 2 ? "s" : "", s.version,
               s.flags & k_link_flag_contact_off ? ", CONTACT OFF" : "",
               s.flags & k_link_flag_leaver_park ? ", LEAVER PARK" : "",
               s.flags & k_link_flag_catchup_off ? ", CATCH-UP OFF" : "",
               s.flags & k_link_flag_rivals_off ? ", COMPUTER CARS OFF" : "",
               s.flags & k_link_flag_modern ? "MODERN" : "LOCKSTEP");
  link_sess_release_backend();
  open_trace(s);
  // Only a joiner has another machine as its host to remember.
  if (!s.host && n.lobby_remember_host) n.lobby_remember_host();
}

// ---- the shut-down -------------------------------------------------------------------------

namespace {

void end_lines(link_session& s) {
  if (s.modern_wanted && g_neighbours->modern_end_lines) g_neighbours->modern_end_lines();
  kt_log_write("[link] session end: unit %d of %d, %u fields, %llu waits for peers (%llu ms)%s\n", s.unit, s.units,
               s.field, static_cast<unsigned long long>(s.waits), static_cast<unsigned long long>(s.waited_ms),
               s.flags & k_link_flag_contact_off ? ", CONTACT OFF" : "");
  if (s.roster_filtered) {
    kt_log_write("[link] %llu packets delivered without a cabinet that left before its race (WP RESYNC)\n",
                 static_cast<unsigned long long>(s.roster_filtered));
    // Cleared once reported, so the same packets are not counted again at a later session end.
    s.roster_filtered = 0;
  }
  // One counter serves two reports: with contact off it holds the skipped player pairs, otherwise
  // the pairs skipped because of a parked car.
  if (s.flags & k_link_flag_contact_off) {
    kt_log_write("[link] CONTACT OFF: %llu player-player pair tests skipped by the collision pass\n",
                 static_cast<unsigned long long>(s.contact_skipped));
  } else if (s.contact_skipped) {
    kt_log_write("[link] LEAVER PARK: %llu pair tests with a parked car skipped by the collision pass\n",
                 static_cast<unsigned long long>(s.contact_skipped));
  }
}

}  // namespace

void link_sess_shutdown() {
  link_session& s = S;
  const link_sess_neighbours& n = *g_neighbours;
  if (!s.transport && !s.hub_mode) {
    // A LAN lobby that is only listing sessions holds the list's socket.
    if (s.lobby_mode && n.lobby_listing && n.lobby_listing()) {
      std::unique_lock<std::mutex> hold = link_wd_lock();
      if (s.platform) s.platform->close();
      if (n.lobby_reset_phase) n.lobby_reset_phase();
    }
    return;
  }
  if (s.trace) std::fclose(s.trace);
  s.trace = nullptr;
  // The statistics come first, while the session still counts as up and its transport still
  // exists.
  if (s.up) end_lines(s);
  if (s.transport) {
    // The lock ends with this block, so the hub's hook below runs without it.
    std::unique_lock<std::mutex> hold = link_wd_lock();
    tqlink_shutdown(s.transport);
    std::free(s.transport);
    s.transport = nullptr;
  }
  if (s.hub_mode) {
    // A nonzero answer means the hub connection stays: its socket, the pinned settings and
    // hub_mode are left alone, though the session itself still ends below.
    int kept = n.hub_end ? n.hub_end(s.up) : 0;
    if (!kept) {
      s.pin_set = 0;
      std::unique_lock<std::mutex> hold = link_wd_lock();
      if (s.platform) s.platform->close();
      s.hub_mode = 0;
    }
  }
  s.up = 0;
  s.released = 0;
}

void link_sess_reset() {
  // The watchdog goes first, because its thread sends through the transport that is freed next.
  // The lock is not held here, since link_sess_clear takes it itself.
  link_wd_stop();
  if (S.trace) std::fclose(S.trace);
  if (S.transport) tqlink_shutdown(S.transport);
  std::free(S.transport);
  // Must follow the closing and freeing above, as it wipes the pointers they need.
  link_sess_clear();
  g_kept = link_sess_lasting{};
  g_neighbours = &k_no_neighbours;
  g_us_clock = nullptr;
  g_settings_path[0] = '\0';
  g_saved_read = false;
  g_saved = 0;
}
