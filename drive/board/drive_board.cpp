// The drive board front: fitting, the first start of the board, the game's
// command and status bytes, one back-end field a tick, and the decode of
// the field's (select, value) pairs into torque, spring, vibration and
// gain. Owns the front's state record, the diagnostic log and the
// diagnostic injected commands.
#include "drive/board/drive_board.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/program/drive_native.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/core/xout.h"

namespace {

// The only image size the board takes.
constexpr uint64_t k_rom_bytes = 65536;

// The DIP switch banks of the cabinet's board.
constexpr uint8_t k_dip1_default = 0xEF;
constexpr uint8_t k_dip2_default = 0xFF;

// Gain after a start; the gain's scale.
constexpr int32_t k_gain_full = 127;

// The status a freshly fitted board shows until its first field.
constexpr uint8_t k_status_unknown = 0xFF;
// Steering centre.
constexpr int32_t k_steer_centre = 128;

// The motor side's selectors.
constexpr uint8_t k_select_torque = 0xFE;
constexpr uint8_t k_select_stop = 0xFF;
constexpr uint8_t k_select_gain = 0xFB;
constexpr uint8_t k_select_effect = 0xFC;

constexpr const char* k_log_default = "drive_log.txt";
// The most of an injected-command file that is read.
constexpr size_t k_inject_file_max = 65535;

const uint8_t* g_rom;
uint64_t g_rom_n;
int32_t g_started;  // the board was started in this run; never cleared in play
const drive_board_ops* g_backend_for_tests;
drive_board_state g_board;

bool image_present() { return g_rom_n == k_rom_bytes && g_rom != nullptr; }
bool any_fit() { return g_board.board_switch || g_board.device_fitted; }

// ---- set-up -------------------------------------------------------------------------

// Reads one injected entry "field:hexbytes" from text up to end into e;
// false when it is malformed.
bool parse_entry(const char* text, const char* end, drive_inject_entry* e) {
  const char* p = text;
  uint64_t field = 0;
  if (p == end || *p < '0' || *p > '9') return false;
  while (p < end && *p >= '0' && *p <= '9') {
    field = field * 10 + uint64_t(*p - '0');
    if (field > UINT32_MAX) return false;
    p++;
  }
  if (p == end || *p != ':') return false;
  p++;
  size_t digits = size_t(end - p);
  if (digits % 2 != 0 || digits / 2 > size_t(k_drive_inject_bytes)) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  e->field = uint32_t(field);
  e->count = int32_t(digits / 2);
  for (int32_t i = 0; i < e->count; i++) {
    int hi = nibble(p[2 * i]), lo = nibble(p[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    e->bytes[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

// Fills the injected commands from a list of comma-separated entries; the
// first malformed entry ends the list.
void parse_inject(const char* text, size_t n) {
  const char* p = text;
  const char* end = text + n;
  while (p < end && g_board.inject_count < k_drive_inject_entries) {
    const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
    const char* stop = comma ? comma : end;
    if (!parse_entry(p, stop, &g_board.inject[g_board.inject_count])) return;
    g_board.inject_count++;
    if (!comma) return;
    p = comma + 1;
  }
}

// The list an at sign names: at most k_inject_file_max bytes, trailing
// white space dropped.
void inject_from_file(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    kt_log_write("drive: the injected commands' file %s cannot be read (%s)\n", path,
                 std::strerror(errno));
    return;
  }
  static char text[k_inject_file_max];
  size_t n = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' ||
                   text[n - 1] == '\n' || text[n - 1] == '\v' || text[n - 1] == '\f')) {
    n--;
  }
  parse_inject(text, n);
}

void open_log() {
  const char* path = kt_switch_text(kt_sw::KT_DRIVE_LOG);
  if (path == nullptr) return;
  if (std::strcmp(path, "1") == 0) path = k_log_default;
  g_board.log_file = kt_out_open(path);
  g_board.log_detail = kt_switch_on(kt_sw::KT_DRIVE_LOG_DETAIL);
}

// The one-time set-up, run by the first call of any entry.
void board_init() {
  g_board.initialised = 1;
  int32_t board = 0;
  if (kt_switch_number(kt_sw::KT_DRIVE_BOARD, &board) && board != 0) {
    g_board.board_switch = 1;
    g_board.centre_on_status = board == 2;
  }
  g_board.backend = g_backend_for_tests ? g_backend_for_tests : &drive_native;
  open_log();
  if (const char* inject = kt_switch_text(kt_sw::KT_DRIVE_INJECT)) {
    if (inject[0] == '@') {
      inject_from_file(inject + 1);
    } else {
      parse_inject(inject, std::strlen(inject));
    }
  }
}

void ensure_init() {
  if (!g_board.initialised) board_init();
}

// The line a fitted board without its image gives, once a run.
void tell_rom_missing() {
  if (g_board.rom_missing_told) return;
  g_board.rom_missing_told = 1;
  kt_log_write(
      "drive: no drive board ROM (the drive program's chip in vorn.zip, or roms/vorn_drive.bin): "
      "board not fitted\n");
}

// A DIP bank from its switch's hexadecimal value, else the default.
uint8_t dip_of(kt_sw name, uint8_t fallback) {
  const char* text = kt_switch_text(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 16);
  if (end == text || *end != '\0') return fallback;
  return uint8_t(v);
}

// Starts the board, once a run: resets the back end and the decode.
void board_start() {
  g_started = 1;
  uint8_t dip1 = dip_of(kt_sw::KT_DRIVE_DIP1, k_dip1_default);
  uint8_t dip2 = dip_of(kt_sw::KT_DRIVE_DIP2, k_dip2_default);
  g_board.backend->reset(dip1, dip2);
  g_board.vib_byte0 = g_board.vib_byte1 = 0;
  g_board.out = drive_board_out{};
  g_board.out.status = k_status_unknown;
  g_board.field_count = 0;
  g_board.gain = k_gain_full;
  g_board.have_last_pair = 0;
  g_board.command_count = 0;
  g_board.torque_raw = g_board.spring = g_board.vibration = 0;
  if (kt_switch_text(kt_sw::KT_DRIVE_LOG) || kt_switch_on(kt_sw::KT_FFB_LOG) || kt_switch_text(kt_sw::KT_DRIVE_EMU)) {
    kt_log_write("drive: board fitted (%s), DIP1 %02X DIP2 %02X\n", g_board.backend->name,
                 unsigned(dip1), unsigned(dip2));
  }
}

// The entries that reach the board: false when none is fitted or its
// image is missing (which is told once); otherwise the board is started.
bool board_ready() {
  if (!any_fit()) return false;
  if (!image_present()) {
    tell_rom_missing();
    return false;
  }
  if (!g_started) board_start();
  return true;
}

void write_command(uint8_t command) {
  g_board.backend->write(command);
  if (g_board.command_count < k_drive_noted_commands) {
    g_board.commands[g_board.command_count++] = command;
  }
}

// ---- the pair decode ------------------------------------------------------------------

int32_t torque_of(uint8_t v) {
  if (v <= 0x3F) return 127;
  if (v <= 0x7E) return 254 - 2 * int32_t(v);
  if (v <= 0x81) return 0;
  if (v <= 0xC0) return 258 - 2 * int32_t(v);
  return -128;
}

// Vibration from the two assembled bytes, after the last nibble of the
// second: 16 k + 15 for k = 5 (byte0 / 2) + byte1 / 2 - 40, within 0..255.
int32_t vibration_of(uint8_t byte0, uint8_t byte1) {
  if (byte0 == 0 || byte1 == 0) return 0;
  int32_t k = 5 * (byte0 >> 1) + (byte1 >> 1) - 40;
  if (k < 0) return 0;
  if (k >= 15) return 255;
  return 16 * k + 15;
}

uint8_t with_nibble(uint8_t byte, bool high, uint8_t nibble) {
  return high ? uint8_t((byte & 0x0F) | nibble << 4) : uint8_t((byte & 0xF0) | nibble);
}

// Selector 252: the spring by bit 2, else one nibble of the vibration's
// two bytes by bits 1..0.
void decode_effect(uint8_t v) {
  if (v & 0x04) {
    g_board.spring = v & 0x80 ? 0 : ((v << 1) & 0x1F0) + 0x0F;
    return;
  }
  uint8_t nibble = v >> 4;
  switch (v & 0x03) {
    case 0: g_board.vib_byte0 = with_nibble(g_board.vib_byte0, false, nibble); break;
    case 1: g_board.vib_byte0 = with_nibble(g_board.vib_byte0, true, nibble); break;
    case 2: g_board.vib_byte1 = with_nibble(g_board.vib_byte1, false, nibble); break;
    default:
      g_board.vib_byte1 = with_nibble(g_board.vib_byte1, true, nibble);
      g_board.vibration = vibration_of(g_board.vib_byte0, g_board.vib_byte1);
      break;
  }
}

// One pair; a repeat of the last pair decoded, across fields too, is skipped.
void decode_pair(uint8_t select, uint8_t v) {
  if (g_board.have_last_pair && select == g_board.last_select && v == g_board.last_value) return;
  g_board.have_last_pair = 1;
  g_board.last_select = select;
  g_board.last_value = v;
  switch (select) {
    case k_select_torque: g_board.torque_raw = torque_of(v); break;
    case k_select_stop: g_board.torque_raw = g_board.spring = g_board.vibration = 0; break;
    case k_select_gain:
      if (v & 0x80) g_board.gain = v & 0x7F;
      break;
    case k_select_effect: decode_effect(v); break;
    default: break;  // recorded, no effect
  }
}

// ---- the log ----------------------------------------------------------------------------

uint32_t pairs_check(const drive_board_out& out, int pairs) {
  uint8_t bytes[2 * k_drive_pairs];
  for (int j = 0; j < pairs; j++) {
    bytes[2 * j] = out.select[j];
    bytes[2 * j + 1] = out.value[j];
  }
  return drive_crc32(bytes, size_t(2 * pairs));
}

void log_field(const drive_board_out& out, int pairs) {
  char line[k_out_printf_max];
  size_t n = 0;
  auto put = [&](const char* format, auto... args) {
    if (n >= sizeof line) return;
    int w = std::snprintf(line + n, sizeof line - n, format, args...);
    if (w > 0) n += size_t(w);
  };
  put("f=%llu steer=%02X cmd=", (unsigned long long)g_board.field_count, unsigned(g_board.steer));
  if (g_board.command_count == 0) put("--");
  for (int i = 0; i < g_board.command_count; i++) put("%02X", unsigned(g_board.commands[i]));
  put(" st=%02X w=%d wh=%08X torque=%d spring=%d vib=%d gain=%d", unsigned(out.status), pairs,
      unsigned(pairs_check(out, pairs)), int(out.torque), int(out.spring), int(out.vibration),
      int(out.gain));
  if (g_board.log_detail) {
    put(" |");
    for (int j = 0; j < pairs; j++) put(" %02X:%02X", unsigned(out.select[j]), unsigned(out.value[j]));
  }
  put("\n");
  if (n >= sizeof line) n = sizeof line - 1;
  kt_out_write(g_board.log_file, line, n);
}

// ---- the state file ------------------------------------------------------------------------

// What the front keeps in a state file: the decode and whether the board was
// started (a load into a run that has not started it yet must not start it
// afresh over the loaded machine).
struct drive_board_decode {
  uint64_t field_count;
  int32_t started;
  int32_t torque_raw, spring, vibration, gain, steer;
  uint8_t vib_byte0, vib_byte1, last_select, last_value;
  int32_t have_last_pair;
  drive_board_out out;
};
static_assert(sizeof(drive_board_decode) == 240);
static_assert(offsetof(drive_board_decode, started) == 8);
static_assert(offsetof(drive_board_decode, steer) == 28);
static_assert(offsetof(drive_board_decode, vib_byte0) == 32);
static_assert(offsetof(drive_board_decode, have_last_pair) == 36);
static_assert(offsetof(drive_board_decode, out) == 40);

constexpr char k_state_tag[4] = {'D', 'R', 'V', '1'};

drive_board_decode decode_now() {
  return {g_board.field_count, g_started,          g_board.torque_raw, g_board.spring,
          g_board.vibration,   g_board.gain,       g_board.steer,      g_board.vib_byte0,
          g_board.vib_byte1,   g_board.last_select, g_board.last_value, g_board.have_last_pair,
          g_board.out};
}

void decode_set(const drive_board_decode& d) {
  g_board.field_count = d.field_count;
  g_started = d.started != 0;
  g_board.torque_raw = d.torque_raw;
  g_board.spring = d.spring;
  g_board.vibration = d.vibration;
  g_board.gain = d.gain;
  g_board.steer = d.steer;
  g_board.vib_byte0 = d.vib_byte0;
  g_board.vib_byte1 = d.vib_byte1;
  g_board.last_select = d.last_select;
  g_board.last_value = d.last_value;
  g_board.have_last_pair = d.have_last_pair;
  g_board.out = d.out;
}

// Values a loaded decode may hold: anything else is a damaged file. The
// output record's torque and gain go to the wheel's force and the pad's
// rumble as they stand, so they keep the ranges a field gives them.
bool decode_sound(const drive_board_decode& d) {
  return d.torque_raw >= -128 && d.torque_raw <= 127 && d.spring >= 0 && d.spring <= 255 &&
         d.vibration >= 0 && d.vibration <= 255 && d.gain >= 0 && d.gain <= 127 && d.steer >= 0 &&
         d.steer <= 255 && d.out.pairs <= k_drive_pairs && d.out.torque >= -128 &&
         d.out.torque <= 127 && d.out.gain <= 127;
}

}  // namespace

// ---- entries --------------------------------------------------------------------------------

void drive_board_set_rom(const uint8_t* image, uint64_t size) {
  ensure_init();
  g_rom = image;
  g_rom_n = size;
}

const uint8_t* drive_rom_get(uint64_t* size) {
  ensure_init();
  if (size) *size = g_rom_n;
  return g_rom;
}

int drive_board_fitted() {
  ensure_init();
  if (!any_fit()) return 0;
  if (image_present()) return 1;
  tell_rom_missing();
  return 0;
}

int drive_board_fit(int flag) {
  ensure_init();
  if (flag && !any_fit()) {
    g_board.field_count = 0;
    g_board.out.status = k_status_unknown;
  }
  g_board.centre_on_status = 0;
  g_board.device_fitted = flag != 0;
  return flag != 0;
}

int drive_board_fit_pad(int flag) {
  ensure_init();
  int device_before = g_board.device_fitted;
  if (flag && !any_fit()) {
    g_board.field_count = 0;
    g_board.out.status = k_status_unknown;
  }
  g_board.device_fitted = flag != 0;
  g_board.centre_on_status = flag && !device_before;
  return g_board.centre_on_status;
}

void drive_board_cmd_write(uint8_t command) {
  ensure_init();
  if (board_ready()) write_command(command);
}

int drive_board_status_read() {
  ensure_init();
  if (!board_ready()) return -1;
  return g_board.backend->status();
}

void drive_board_field_tick(int steer) {
  ensure_init();
  if (!board_ready()) return;
  for (int32_t i = 0; i < g_board.inject_count; i++) {
    const drive_inject_entry& e = g_board.inject[i];
    if (e.field != g_board.field_count) continue;
    for (int32_t b = 0; b < e.count; b++) write_command(e.bytes[b]);
  }
  if (g_board.centre_on_status && (g_board.backend->status() & 0xF0) == 0xC0) steer = k_steer_centre;
  g_board.steer = steer & 0xFF;
  g_board.backend->field(uint8_t(g_board.steer));
  drive_board_out work = *g_board.backend->out();
  int pairs = work.pairs < k_drive_pairs ? work.pairs : k_drive_pairs;
  for (int j = 0; j < pairs; j++) decode_pair(work.select[j], work.value[j]);
  work.gain = uint8_t(g_board.gain);
  work.spring = uint8_t(g_board.spring);
  work.vibration = uint8_t(g_board.vibration);
  work.torque = int16_t(g_board.gain * g_board.torque_raw / k_gain_full);
  g_board.out = work;
  if (g_board.log_file) log_field(work, pairs);
  g_board.field_count++;
  g_board.command_count = 0;
}

const drive_board_out* drive_board_last() {
  ensure_init();
  return &g_board.out;
}

int drive_board_steer() {
  ensure_init();
  return g_board.steer;
}

void drive_board_close() {
  ensure_init();
  if (g_board.log_file) kt_out_close(g_board.log_file);
  g_board.log_file = nullptr;
}

// The tag, the front's decode, then the back end's machine. A check pass
// reads the decode into a record of its own, to judge it.
void drive_state(kt_state_stream* s) {
  ensure_init();
  if (kt_state_at_end(s)) return;
  char tag[4];
  std::memcpy(tag, k_state_tag, sizeof tag);
  drive_board_decode decode = decode_now();
  if (s->mode == kt_state_save) {
    kt_state_io(s, tag, sizeof tag);
    kt_state_io(s, &decode, sizeof decode);
  } else {
    kt_state_stream local = *s;
    local.mode = kt_state_load;
    kt_state_io(&local, tag, sizeof tag);
    kt_state_io(&local, &decode, sizeof decode);
    if (!kt_state_ok(&local)) {
      kt_state_fail(s);
      return;
    }
    if (std::memcmp(tag, k_state_tag, sizeof tag) != 0 || !decode_sound(decode)) {
      kt_state_refuse(s, "[state] the drive board's section is damaged\n");
      return;
    }
  }
  if (g_board.backend->state) g_board.backend->state(s);
  if (s->mode == kt_state_load && kt_state_ok(s)) decode_set(decode);
}

const drive_board_state* drive_board_view() {
  ensure_init();
  return &g_board;
}

uint32_t drive_crc32(const uint8_t* bytes, size_t n) {
  if (n == 0) return 0;
  return uint32_t(crc32(0L, bytes, uInt(n)));
}

void drive_board_reset() {
  if (g_board.log_file) kt_out_close(g_board.log_file);
  g_board = drive_board_state{};
  g_rom = nullptr;
  g_rom_n = 0;
  g_started = 0;
  g_backend_for_tests = nullptr;
}

void drive_board_set_backend(const drive_board_ops* backend) {
  g_backend_for_tests = backend;
  if (g_board.initialised) g_board.backend = backend ? backend : &drive_native;
}
