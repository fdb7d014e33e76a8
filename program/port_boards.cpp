// The port's records wired to the boards: the force output reads the
// game's settings through its port record, and the port's link queries,
// telemetry columns and force-model log reach the link and the drive board
// through the boards' row installed here.
#include "program/port_boards.h"

#include <cstdio>
#include <cstring>

#include "drive/board/drive_board.h"
#include "drive/ffb/force_model.h"
#include "drive/ffb/pad_rumble.h"
#include "link/link_session.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "runtime/ppc/field_clock.h"

// ---- the force output's record ----

namespace {

static_assert(sizeof(kaltorrecomp_input_settings) == k_ffb_input_words * 4);
static_assert(sizeof(kaltorrecomp_ffb2_settings) == k_ffb2_setting_words * 4);
static_assert(sizeof(eeprom_record::words) == k_ffb_eeprom_bytes);

void ffb_port_input(int32_t out[k_ffb_input_words]) {
  kaltorrecomp_input_settings v;
  kaltorrecomp_port_input_get(&v);
  std::memcpy(out, &v, sizeof v);
}

void ffb_port_ffb2(int32_t out[k_ffb2_setting_words]) {
  kaltorrecomp_ffb2_settings v;
  kaltorrecomp_port_ffb2_get(&v);
  std::memcpy(out, &v, sizeof v);
}

const uint8_t* ffb_port_eeprom() {
  return reinterpret_cast<const uint8_t*>(bus_eeprom()->words);
}

const ffb_port_inputs k_ffb_port_inputs = {ffb_port_input, ffb_port_ffb2,
                                           kaltorrecomp_port_ffb_test_get,
                                           kaltorrecomp_frame_count, ffb_port_eeprom,
                                           kaltorrecomp_port_ffb_telemetry_get};

}  // namespace

void kaltorrecomp_ffb_port_install() { ffb_port_install(&k_ffb_port_inputs); }

// ---- the boards behind the port ----

namespace {

int drive_output(int32_t out[3]) {
  const drive_board_out* board = drive_board_fitted() ? drive_board_last() : nullptr;
  if (!board) return 0;
  out[0] = board->torque;
  out[1] = board->spring;
  out[2] = board->vibration;
  return 1;
}

// KT_FFB2_LOG: the force model's own run over every published record,
// written to the file the switch names (opened once, on the first record).
struct ffb2_log {
  int tried;
  FILE* file;
  ffb2_state model;
  ffb2_gains gains;
};
ffb2_log g_ffb2_log;

void ffb2_log_record(const kaltorrecomp_ffb_telemetry* record) {
  ffb2_log& log = g_ffb2_log;
  if (!log.tried) {
    log.tried = 1;
    const char* path = kt_switch_text(kt_sw::KT_FFB2_LOG);
    if (!path) return;
    log.file = std::fopen(path, "w");
    if (!log.file) {
      std::fprintf(stderr, "ffb2: cannot write the telemetry log %s\n", path);
      return;
    }
    ffb2_reference(&log.gains);
    ffb2_init(&log.model, 0);
    ffb2_csv_header(log.file);
  }
  if (!log.file) return;
  ffb2_out out;
  ffb2_field(record, &log.gains, &log.model, &out);
  ffb2_csv_row(log.file, record, &out);
  std::fflush(log.file);
}

void ffb2_log_close() {
  if (g_ffb2_log.file) std::fclose(g_ffb2_log.file);
  g_ffb2_log.file = nullptr;
  g_ffb2_log.tried = 0;
}

}  // namespace

const kaltorrecomp_port_boards k_port_boards_program = {
    .link_port_state = link_sess_port_state,
    .link_set_probes = link_sess_set_probes,
    .link_contact_off = link_sess_contact_off,
    .link_catchup_off = link_sess_catchup_off,
    .link_rivals_off = link_sess_rivals_off,
    .link_online_race = link_sess_online_race,
    .link_field = link_sess_field,
    .link_result = link_sess_result,
    .link_contact_skipped = link_sess_contact_skipped,
    .link_unit_parked = link_sess_unit_parked,
    .link_session_name = link_sess_hostname,
    .link_backend = link_sess_backend,
    .link_backend_set = link_sess_backend_set,
    .link_backend_name = link_sess_backend_ini,
    .link_status = link_sess_status,
    .link_idle = link_sess_idle,
    .drive_output = drive_output,
    .telemetry_published = ffb2_log_record,
    .telemetry_log_close = ffb2_log_close,
};
