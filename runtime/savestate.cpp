// Save states: block coding, the walk over the devices' blocks and the
// resume-point registry.
//
// A block is its u32 size followed by records {u32 zero count, u32 literal
// count, literal bytes} covering it in order; a run of 16 or more zeros
// always becomes a record's zero count. All integers are little-endian.
#include "runtime/savestate.h"

#include <cstring>

#include "runtime/device.h"
#include "runtime/func_table.h"
#include "runtime/host_services.h"
#include "runtime/kaltorrecomp.h"
#include "runtime/log.h"

int32_t kt_state_skip_turn;
int32_t kt_state_boundary_seen;

namespace {

constexpr int k_max_resume = 16;
uint32_t g_resume[k_max_resume];
int g_nresume;
uint32_t g_jump_req;  // a guest pc the host asked the game to continue at

// A zero run at least this long ends a literal.
constexpr uint32_t k_zero_run = 16;

bool put_u32(FILE* f, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return std::fwrite(b, 1, 4, f) == 4;
}

bool get_u32(FILE* f, uint32_t* v) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool zero_run_at(const uint8_t* p, uint32_t at, uint32_t size) {
  if (size - at < k_zero_run) return false;
  for (uint32_t i = 0; i < k_zero_run; i++) {
    if (p[at + i] != 0) return false;
  }
  return true;
}

bool save_block(FILE* f, const uint8_t* p, uint32_t size) {
  if (!put_u32(f, size)) return false;
  uint32_t at = 0;
  while (at < size) {
    uint32_t zeros = 0;
    while (at + zeros < size && p[at + zeros] == 0) zeros++;
    uint32_t lit_start = at + zeros;
    uint32_t lit_end = lit_start;
    while (lit_end < size && !zero_run_at(p, lit_end, size)) lit_end++;
    uint32_t lit = lit_end - lit_start;
    if (!put_u32(f, zeros) || !put_u32(f, lit)) return false;
    if (lit && std::fwrite(p + lit_start, 1, lit, f) != lit) return false;
    at = lit_end;
  }
  return true;
}

bool load_block(FILE* f, uint8_t* p, uint32_t size, bool apply) {
  uint32_t stored;
  if (!get_u32(f, &stored) || stored != size) return false;
  uint32_t at = 0;
  while (at < size) {
    uint32_t zeros, lit;
    if (!get_u32(f, &zeros) || !get_u32(f, &lit)) return false;
    if (zeros > size - at || lit > size - at - zeros) return false;
    if (zeros == 0 && lit == 0) return false;  // a record that covers nothing never ends
    if (apply) {
      std::memset(p + at, 0, zeros);
      if (lit && std::fread(p + at + zeros, 1, lit, f) != lit) return false;
    } else if (lit && std::fseek(f, lit, SEEK_CUR) != 0) {
      return false;
    }
    at += zeros + lit;
  }
  return true;
}

}  // namespace

void kt_state_io(kt_state_stream* s, void* data, uint32_t size) {
  if (!s || !s->ok || !s->file) return;
  bool done;
  if (s->mode == kt_state_save) {
    done = save_block(s->file, static_cast<const uint8_t*>(data), size);
  } else {
    done = load_block(s->file, static_cast<uint8_t*>(data), size, s->mode == kt_state_load);
  }
  if (!done) s->ok = 0;
}

int kt_state_at_end(kt_state_stream* s) {
  if (!s || !s->ok || !s->file || s->mode == kt_state_save) return 0;
  int c = std::fgetc(s->file);
  if (c == EOF) return 1;
  std::ungetc(c, s->file);
  return 0;
}

int kt_state_saving(kt_state_stream* s) { return s ? s->mode : 0; }

int kt_state_ok(kt_state_stream* s) { return s ? s->ok : 0; }

void kt_state_fail(kt_state_stream* s) {
  if (s) s->ok = 0;
}

void kt_state_devices(kt_state_stream* s, kt_state_part part) {
  for (const kt_device* d : kt_device_table) {
    if (d->state != nullptr) d->state(s, part);
  }
}

int kt_state_resume_point(uint32_t pc) {
  int before = g_nresume;
  if (!kt_state_is_resume_point(pc) && g_nresume < k_max_resume) g_resume[g_nresume++] = pc;
  return before;
}

int kt_state_is_resume_point(uint32_t pc) {
  for (int i = 0; i < g_nresume; i++) {
    if (g_resume[i] == pc) return 1;
  }
  return 0;
}

uint32_t kt_state_boundary(uint32_t pc) { return pc; }

void kt_state_request_jump(uint32_t pc) { g_jump_req = pc; }

namespace {
void refuse_request(const char* why) {
  kt_host()->set_status(why);
  kt_log_write("[state] %s (field %llu)\n", why, (unsigned long long)kaltorrecomp_frame_count());
}
}  // namespace

// No safe point and no boundary exist yet, so every request is refused.
void kt_state_request_save(int) { refuse_request("save states: this game has no safe point"); }
void kt_state_request_load(int) { refuse_request("save states: this game has no safe point"); }

// A host jump comes first. No save or load request can be made yet, so
// nothing else is ever pending here.
uint32_t kt_state_native_point(uint32_t) {
  if (g_jump_req) {
    uint32_t pc = g_jump_req;
    g_jump_req = 0;
    if (kt_run_depth_get() != 1) {
      kt_log_write(
          "[kaltorrecomp] f%llu the host's jump to %08X asked at run depth %d (taken; unwound at its "
          "entry)\n",
          static_cast<unsigned long long>(kaltorrecomp_frame_count()), pc, kt_run_depth_get());
    }
    return pc;
  }
  kt_state_skip_turn = 0;
  return 0;
}

void kt_state_reset() {
  // Resume points registered by start-up constructors stay.
  static int startup_resume = -1;
  if (startup_resume < 0) startup_resume = g_nresume;
  g_nresume = startup_resume;
  kt_state_boundary_seen = 0;
  g_jump_req = 0;
  kt_state_skip_turn = 0;
}
