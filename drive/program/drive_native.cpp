// The drive program's runner: the machine's records, reset, the ports and
// the timer's two channels, one field of the program with its NMIs, and the
// machine's blocks in a state file.
#include "drive/program/drive_native.h"

#include <cstring>

#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_step.h"
#include "runtime/core/log.h"

dl_context dl_ctx;
dl_memory dl_mem;
drive_io dl_io;
uint8_t g_par[256];

namespace {

const dl_table* g_table = &dl_program_table;
const dl_port_hooks* g_hooks = nullptr;

// The ports.
constexpr uint8_t k_port_timer0 = 0x10;
constexpr uint8_t k_port_timer1 = 0x11;
constexpr uint8_t k_port_dip1 = 0x20;
constexpr uint8_t k_port_dip2 = 0x21;
constexpr uint8_t k_port_adc_first = 0x24;
constexpr uint8_t k_port_adc_last = 0x27;
constexpr uint8_t k_port_adc_steer = 0x25;
constexpr uint8_t k_port_command = 0x28;
constexpr uint8_t k_port_status = 0x29;
constexpr uint8_t k_port_data = 0x2A;
constexpr uint8_t k_port_zero = 0x2C;
constexpr uint8_t k_port_select = 0x2E;

// What the idle converter channels read: their centre.
constexpr uint8_t k_adc_idle = 0x80;
constexpr uint8_t k_adc_bits = 8;
constexpr uint8_t k_steer_centre = 0x80;

// Timer control word bits.
constexpr uint8_t k_timer_control = 0x01;  // the byte is a control word
constexpr uint8_t k_timer_stop = 0x02;     // channel 1: the NMI timer stops
constexpr uint8_t k_timer_constant = 0x04;  // a time constant follows
constexpr uint8_t k_timer_counter = 0x40;   // channel 1 counts channel 0's periods
constexpr double k_timer_prescale = 16.0;

constexpr uint64_t k_rom_bytes = 65536;

void build_parity() {
  for (int v = 0; v < 256; v++) g_par[v] = __builtin_parity(unsigned(v)) ? 0 : k_dl_flag_pv;
}

// The image into the ROM, or 0xFF throughout without one of 65,536 bytes.
void load_rom() {
  std::memset(dl_mem.rom, 0xFF, sizeof dl_mem.rom);
  uint64_t size = 0;
  const uint8_t* image = drive_rom_get(&size);
  if (image != nullptr && size == k_rom_bytes) std::memcpy(dl_mem.rom, image, sizeof dl_mem.rom);
}

// A write to timer channel c: its time constant when one is pending, else a
// control word (bit 0) or nothing. Channel 1's constant in counter mode arms
// the NMI, due that constant times 16 times channel 0's after channel 0's
// constant was written.
void timer_write(int c, uint8_t v) {
  if (dl_io.constant_pending[c]) {
    dl_io.constant_pending[c] = 0;
    dl_io.time_constant[c] = v;
    if (c == 0) {
      dl_io.timer_base = dl_io.out_stamp;
    } else if (dl_io.timer_control[1] & k_timer_counter) {
      dl_io.timer_armed = 1;
      dl_io.next_nmi = double(dl_io.time_constant[1]) * k_timer_prescale *
                           double(dl_io.time_constant[0]) +
                       dl_io.timer_base;
    }
    return;
  }
  if (!(v & k_timer_control)) return;
  dl_io.timer_control[c] = v;
  if (v & k_timer_constant) dl_io.constant_pending[c] = 1;
  if (c == 1 && (v & k_timer_stop)) dl_io.timer_armed = 0;
}

// The NMI: IFF2 = IFF1, IFF1 cleared, PC pushed, on to 0x0066.
void take_nmi() {
  dl_regs& z = dl_ctx.Z;
  z.IFF2 = z.IFF1;
  z.IFF1 = 0;
  dl_push(z.PC);
  z.PC = k_dl_nmi_pc;
  dl_ctx.cy += k_dl_t_nmi;
  dl_io.next_nmi += k_dl_nmi_period;
}

// The NMI's time converts as it stands, before every dispatch: the timer
// sets it from its constants and base and the NMI moves it a period on, so
// it stays within reach of the clock, and a state's is checked on loading
// (clock_damage).
bool nmi_due() { return dl_io.timer_armed && int64_t(dl_io.next_nmi) <= dl_ctx.cy; }

// ---- the operations ---------------------------------------------------------------------

void n_reset(uint8_t dip1, uint8_t dip2) {
  std::memset(dl_mem.ram, 0, sizeof dl_mem.ram);
  load_rom();
  std::memset(&dl_io, 0, sizeof dl_io);
  dl_io.dip1 = dip1;
  dl_io.dip2 = dip2;
  dl_io.steer = k_steer_centre;
  build_parity();
  dl_ctx = dl_context{};
  dl_ctx.Z.A = 0xFF;
  dl_ctx.Z.F = 0xFF;
  dl_ctx.Z.SP = 0xFFFF;
}

void n_write(uint8_t byte) { dl_io.command = byte; }

uint8_t n_status() { return dl_io.status; }

void n_field(uint8_t steer) {
  int64_t target = dl_field_target(dl_io.fields + 1);
  dl_io.steer = steer;
  dl_io.out.pairs = 0;
  dl_run_to(target);
  dl_io.fields++;
  if (dl_ctx.fault) dl_ctx.cy = target;
  dl_io.out_stamp = double(dl_ctx.cy);
  dl_io.out.status = dl_io.status;
}

const drive_board_out* n_out() { return &dl_io.out; }

// Values a loaded machine may hold: anything else is a damaged file.
bool machine_sound(const drive_io& io) {
  return io.adc_bits <= k_adc_bits && io.out.pairs <= k_drive_pairs;
}

// More fields than any run can have had (over 600 years of play): a count
// past it would overflow the field targets' T-states.
constexpr uint64_t k_fields_most = uint64_t{1} << 40;
// How far ahead of its last channel-0 constant the NMI can be due: the
// largest constants the timer takes.
constexpr double k_nmi_ahead_most = 255.0 * k_timer_prescale * 255.0 + k_dl_nmi_period;

// False for NaN as well as for a value outside low..high.
bool finite_within(double value, double low, double high) { return value >= low && value <= high; }

// Where the timer's next NMI can be due in a run. Running, the runner takes
// each NMI before the routine that would pass its time, so an NMI is at most
// a few overdue at a field's end; the NMI times start at the timer's base
// plus constants and only grow, so a stopped timer's last one lies between
// 0 and the furthest a running one reaches. Every such time converts to
// T-states without overflow, the clock being at most k_fields_most fields.
bool nmi_reachable(const drive_io& io, double cy) {
  const double earliest = io.timer_armed ? cy - 2 * k_dl_nmi_period : 0.0;
  return finite_within(io.next_nmi, earliest, cy + k_nmi_ahead_most);
}

// A state is saved between fields, so the Z80's clock stands at the end of
// its field count's field (a routine's overshoot is far below a field) and
// the timer's times lie around it. Anything else would make the next field
// run on to a target far away, or take NMIs for ever to catch up, or turn a
// time into T-states beyond the int64_t's range. The routine limit, set
// before each dispatch from the field's target or the NMI's time, lies
// between 0 and the last field's target.
const char* clock_damage(const dl_context& ctx, const drive_io& io) {
  if (io.fields > k_fields_most) return "its field count is past any run";
  if (ctx.cy < dl_field_target(io.fields) || ctx.cy >= dl_field_target(io.fields + 1)) {
    return "its field count does not match its Z80 clock";
  }
  if (ctx.dl_lim < 0 || ctx.dl_lim > dl_field_target(io.fields)) {
    return "its routine's limit lies outside its Z80 clock";
  }
  const double cy = double(ctx.cy);
  if (!finite_within(io.out_stamp, 0.0, cy) || !finite_within(io.timer_base, 0.0, cy)) {
    return "its timer's times lie outside its Z80 clock";
  }
  if (!nmi_reachable(io, cy)) return "its next NMI lies outside its Z80 clock";
  return nullptr;
}

// The machine: context, RAM and latches. A check pass and a load read the
// context and the latches into records of their own to judge them first.
// The ROM is the image again and the parity table is rebuilt, so that a
// load into a run that had not reset the board finds both.
void n_state(kt_state_stream* s) {
  if (s->mode == kt_state_save) {
    kt_state_io(s, &dl_ctx, sizeof dl_ctx);
    kt_state_io(s, dl_mem.ram, sizeof dl_mem.ram);
    kt_state_io(s, &dl_io, sizeof dl_io);
    return;
  }
  dl_context ctx;
  drive_io io;
  kt_state_stream local = *s;
  local.mode = kt_state_load;
  kt_state_io(&local, &ctx, sizeof ctx);
  if (kt_state_ok(&local)) kt_state_io(s, dl_mem.ram, sizeof dl_mem.ram);
  if (kt_state_ok(&local) && kt_state_ok(s)) kt_state_io(&local, &io, sizeof io);
  if (!kt_state_ok(&local) || !kt_state_ok(s)) {
    kt_state_fail(s);
    return;
  }
  if (!machine_sound(io)) {
    kt_state_refuse(s, "[state] the drive board's machine is damaged\n");
    return;
  }
  if (const char* damage = clock_damage(ctx, io)) {
    kt_state_refuse(s, "[state] the drive board's machine is damaged: %s\n", damage);
    return;
  }
  if (s->mode != kt_state_load) return;
  dl_ctx = ctx;
  dl_io = io;
  load_rom();
  build_parity();
}

}  // namespace

const drive_board_ops drive_native = {
    .name = "native",
    .reset = n_reset,
    .write = n_write,
    .status = n_status,
    .field = n_field,
    .out = n_out,
    .state = n_state,
};

// PC is checked against the program's end before DL_FN_OF is read.
void dl_run_to(int64_t target) {
  while (dl_ctx.cy < target) {
    if (dl_ctx.fault) {
      dl_ctx.cy = target;
      return;
    }
    if (dl_nmi_take_due()) continue;
    int64_t limit = target;
    if (dl_io.timer_armed && int64_t(dl_io.next_nmi) < limit) limit = int64_t(dl_io.next_nmi);
    uint16_t pc = dl_ctx.Z.PC;
    uint16_t index = pc < k_dl_pc_count ? g_table->DL_FN_OF[pc] : k_dl_no_routine;
    if (index == k_dl_no_routine) {
      kt_console_write("[drive] the drive program (vorn_drive.bin) reached %04X, where it has no "
                       "routine: the drive board stops\n",
                       unsigned(pc));
      dl_ctx.fault = 1;
      dl_ctx.cy = target;
      return;
    }
    dl_ctx.dl_lim = limit;
    g_table->DL_FN[index]();
  }
}

uint8_t dio_in(uint8_t port) {
  switch (port) {
    case k_port_dip1: return dl_io.dip1;
    case k_port_dip2: return dl_io.dip2;
    case k_port_command: return dl_io.command;
    case k_port_zero: return g_hooks ? g_hooks->switches : 0x00;
    default: break;
  }
  if (port >= k_port_adc_first && port <= k_port_adc_last) {
    if (port != dl_io.adc_channel || dl_io.adc_bits == 0) return 0xFF;
    dl_io.adc_bits--;
    uint8_t value = port == k_port_adc_steer ? dl_io.steer : k_adc_idle;
    return (value >> dl_io.adc_bits) & 1;
  }
  return 0xFF;
}

static void port_write(uint8_t port, uint8_t byte);

void dio_out(uint8_t port, uint8_t byte) {
  port_write(port, byte);
  if (g_hooks && g_hooks->write) g_hooks->write(port, byte);
}

static void port_write(uint8_t port, uint8_t byte) {
  switch (port) {
    case k_port_timer0: timer_write(0, byte); return;
    case k_port_timer1: timer_write(1, byte); return;
    case k_port_status: dl_io.status = byte; return;
    case k_port_select: dl_io.select_latch = byte; return;
    case k_port_data:
      if (dl_io.out.pairs < k_drive_pairs) {
        dl_io.out.select[dl_io.out.pairs] = dl_io.select_latch;
        dl_io.out.value[dl_io.out.pairs] = byte;
        dl_io.out.pairs++;
      }
      return;
    default: break;
  }
  if (port >= k_port_adc_first && port <= k_port_adc_last) {
    dl_io.adc_channel = port;
    dl_io.adc_bits = k_adc_bits;
  }
}

void dl_table_use(const dl_table* table) { g_table = table ? table : &dl_program_table; }

const dl_table& dl_table_in_use() { return *g_table; }

void dl_port_hooks_use(const dl_port_hooks* hooks) { g_hooks = hooks; }

bool dl_nmi_take_due() {
  if (!nmi_due()) return false;
  take_nmi();
  return true;
}
