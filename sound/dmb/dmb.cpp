// The music board's model: its Z80's memory and ports, the command ring
// behind the serial line, the MPEG player with its resampling, volume and
// channel mode, the board's save-state sections, and the null row the
// sound board holds until the board is installed.
#include "sound/dmb/dmb.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"
#include "runtime/core/switches.h"
#include "sound/diag/snd_diag.h"

namespace {

// ---- the null row ----

void null_init(const uint8_t*, uint64_t, const uint8_t*, uint64_t) {}
void null_reset() {}
int null_answer() { return 0; }
void null_midi(uint8_t) {}
void null_sample(int32_t*, int32_t*) {}
void null_state(kt_state_stream*) {}
void null_selftest() {}

const dmb_ops k_null_dmb = {
    .name = "no music board",
    .init = null_init,
    .reset = null_reset,
    .present = null_answer,
    .volume = null_answer,
    .pan = null_answer,
    .midi = null_midi,
    .sample = null_sample,
    .state = null_state,
    .replay_state = null_state,
    .replay_selftest = null_selftest,
};

// ---- the board's state ----

constexpr uint64_t k_program_min_bytes = 256;
constexpr uint64_t k_mpeg_min_bytes = 4096;
constexpr uint16_t k_ram_base = 0x8000;
constexpr int32_t k_default_rate = 32000;
// The step of a 32,000 Hz frame, which stands before the first frame.
constexpr int32_t k_default_step = 47554;
constexpr int32_t k_phase_one = 0x10000;
constexpr uint32_t k_empty_frames_max = 4096;
constexpr uint8_t k_loop_tries = 4;  // a fifth fruitless try stops
constexpr uint32_t k_address_limit = 1u << 24;
constexpr uint8_t k_full_volume = 127;
// A replay log longer than this is refused.
constexpr uint32_t k_replay_log_max = 16777216;

enum port : uint8_t {
  k_port_control = 0xE0,
  k_port_start_high = 0xE2,
  k_port_start_middle = 0xE3,
  k_port_start_low = 0xE4,
  k_port_end_high = 0xE5,
  k_port_end_middle = 0xE6,
  k_port_end_low = 0xE7,
  k_port_volume = 0xE8,
  k_port_channel_mode = 0xE9,
  k_port_serial_data = 0xF0,
  k_port_serial_status = 0xF1,
};

dmb_board d;
const uint8_t* g_prog;
uint64_t g_prog_n;
const uint8_t* g_mpeg;
uint64_t g_mpeg_n;
uint64_t g_samples;
mpeg_decoder* g_decoder;
const dmb_program* g_program;
// Set for good when the Z80 program stopped on a fault: the board makes no
// more sound and its program is not run again (not by a load's replay
// either). Set on the mixer's thread, read by the save-state sections
// while the mixer is idle.
bool g_quiet;

bool present() { return g_prog != nullptr; }

// The program stopped on a fault in the sample just run: said once on the
// console, and from then on the board is quiet.
void program_stopped() {
  const char* why = g_program->fault ? g_program->fault() : nullptr;
  kt_console_write("[dmb] the music board's program image failed: %s. The music board stops, and the game runs on "
                   "without its music\n",
                   why ? why : "a fault with no reason given");
  g_quiet = true;
}

void clear_record() {
  std::memset(&d, 0, sizeof d);
  d.volume = k_full_volume;
  mpeg_trail_reset(g_decoder, &d.trail);
  if (g_program) g_program->reset();
}

// ---- the page cache of streamed mode ----

constexpr uint32_t k_page_bytes = 65536;
constexpr int k_pages = 8;
constexpr uint32_t k_page_empty = 0xFFFFFFFFu;
// A page at or past this offset reads the next page ahead.
constexpr uint32_t k_read_ahead_at = 0x8000;

// The open file, the pages with their page numbers and use stamps (the
// slot with the smallest stamp is the next to go), and the window that
// holds a frame crossing the end of a page.
std::FILE* g_mf;
uint8_t* g_mpage[k_pages];
uint32_t g_mtag[k_pages];
uint64_t g_muse[k_pages];
uint64_t g_mclock;
uint8_t* g_mwin;
uint64_t g_mreads;
uint64_t g_mfail;

void stream_close() {
  if (g_mf) std::fclose(g_mf);
  g_mf = nullptr;
  for (uint8_t*& page : g_mpage) {
    std::free(page);
    page = nullptr;
  }
  std::free(g_mwin);
  g_mwin = nullptr;
}

// Loads a page into the least recently used slot. Bytes the file does not
// give read as 0xFF, where the decoder finds no frame.
int ms_page(uint32_t page) {
  int slot = 0;
  for (int i = 1; i < k_pages; i++) {
    if (g_muse[i] < g_muse[slot]) slot = i;
  }
  uint8_t* bytes = g_mpage[slot];
  const uint64_t base = uint64_t(page) * k_page_bytes;
  size_t got = 0;
  if (base < g_mpeg_n) {
    const uint64_t left = g_mpeg_n - base;
    const size_t want = left < k_page_bytes ? size_t(left) : k_page_bytes;
    if (fseeko(g_mf, off_t(base), SEEK_SET) != 0) {
      g_mfail++;
    } else {
      got = std::fread(bytes, 1, want, g_mf);
      if (got < want) {
        g_mfail++;
        std::clearerr(g_mf);
      }
    }
  }
  std::memset(bytes + got, 0xFF, k_page_bytes - got);
  g_mreads++;
  g_mtag[slot] = page;
  g_muse[slot] = ++g_mclock;
  return slot;
}

int page_slot(uint32_t page) {
  for (int i = 0; i < k_pages; i++) {
    if (g_mtag[i] == page) {
      g_muse[i] = ++g_mclock;
      return i;
    }
  }
  return ms_page(page);
}

// n bytes of the file from an address (n at most a page): in a page, or
// copied into the window when they cross its end. The newest page is never
// the one a load evicts, so the first page is still there for the copy.
const uint8_t* stream_view(uint32_t address, uint32_t n) {
  const uint32_t page = address / k_page_bytes;
  const uint32_t offset = address % k_page_bytes;
  int slot = page_slot(page);
  if (offset >= k_read_ahead_at) {
    (void)page_slot(page + 1);
    slot = page_slot(page);
  }
  if (offset + n <= k_page_bytes) return g_mpage[slot] + offset;
  const int next = page_slot(page + 1);
  const uint32_t head = k_page_bytes - offset;
  std::memcpy(g_mwin, g_mpage[slot] + offset, head);
  std::memcpy(g_mwin + head, g_mpage[next], offset + n - k_page_bytes);
  return g_mwin;
}

// The MPEG bytes at an address, at most the wanted count of them, and how
// many may be read there: all that follow in a resident image, at most a
// page from the file.
const uint8_t* mpeg_bytes(uint32_t address, uint64_t want, uint32_t* available) {
  *available = 0;
  if (address >= g_mpeg_n) return nullptr;
  uint64_t left = g_mpeg_n - address;
  if (want < left) left = want;
  if (g_mpeg) {
    *available = left > UINT32_MAX ? UINT32_MAX : uint32_t(left);
    return g_mpeg + address;
  }
  if (!g_mf) return nullptr;
  *available = left > k_page_bytes ? k_page_bytes : uint32_t(left);
  return stream_view(address, *available);
}

const uint8_t* mpeg_view(uint32_t address, uint32_t* available) {
  return mpeg_bytes(address, UINT64_MAX, available);
}

// ---- the player ----

void player_stop() {
  d.playing = 0;
  d.control = 0;
}

void player_start() {
  d.latched_start = d.start;
  d.current_end = d.end;
  d.position = d.start;
  d.playing = 1;
  d.loop_armed = 0;
  d.loop_retries = 0;
  d.frame_length = 0;
  d.frame_index = 0;
  mpeg_trail_reset(g_decoder, &d.trail);
}

// A used-up section: stops, or jumps to the loop. A loop whose start gives
// no frame is tried five times and then stopped; a jump that follows
// another jump of the same fetch counts as such a try too, so a loop onto
// bytes that hold no frame stops instead of jumping for ever. false when
// playback stopped.
bool section_used_up(bool* jumped) {
  if (!d.loop_armed) {
    player_stop();
    return false;
  }
  if (d.position == d.loop_start || *jumped) {
    d.loop_retries++;
    if (d.loop_retries > k_loop_tries) {
      player_stop();
      return false;
    }
  }
  d.position = d.loop_start;
  if (d.loop_end != 0) d.current_end = d.loop_end;
  *jumped = true;
  return true;
}

// The next frame with samples into the record; false when none comes.
bool fetch_frame() {
  if (!d.playing) return false;
  uint32_t empty = 0;
  bool jumped = false;
  for (;;) {
    const uint64_t limit = g_mpeg_n < d.current_end ? g_mpeg_n : d.current_end;
    if (limit < uint64_t(d.position) + 4) {
      if (!section_used_up(&jumped)) return false;
      continue;
    }
    // The limit lies within the image, so the view holds the section's
    // rest, or a page of it from the file.
    uint32_t available = 0;
    const uint8_t* data = mpeg_bytes(d.position, limit - d.position, &available);
    const uint64_t n = available;
    mpeg_frame_info info = {};
    const int samples = mpeg_trail_decode(g_decoder, &d.trail, data, n, d.position, d.pcm, &info, mpeg_view);
    if (info.frame_bytes <= 0) {
      d.position = uint32_t(limit);
      continue;
    }
    d.position += uint32_t(info.frame_bytes);
    if (samples > 0) {
      d.frame_length = samples;
      d.loop_retries = 0;
      d.channels = info.channels < 1 ? 1 : info.channels;
      d.rate = info.hz < 1 ? k_default_rate : info.hz;
      return true;
    }
    if (++empty > k_empty_frames_max) {
      player_stop();
      return false;
    }
  }
}

// The pair at the frame's index into the current pair; then the index
// moves on.
void take_pair(int32_t index) {
  const int32_t at = index * d.channels;
  d.cur_left = d.pcm[at];
  d.cur_right = d.pcm[at + d.channels - 1];
}

void next_pair() {
  d.prev_left = d.cur_left;
  d.prev_right = d.cur_right;
  if (d.frame_index < d.frame_length) {
    take_pair(d.frame_index++);
  } else if (fetch_frame()) {
    take_pair(0);
    d.frame_index = 1;
  } else {
    d.cur_left = d.cur_right = 0;
  }
}

int32_t lerp(int32_t previous, int32_t current, int32_t phase) {
  const int32_t difference = int32_t(uint32_t(current) - uint32_t(previous));
  return previous + int32_t((int64_t(difference) * phase) >> 16);
}

// ---- the ports ----

void latch_start() {
  if (d.control != 0) {
    d.loop_start = d.start;
    d.loop_armed = 1;
  } else {
    d.latched_start = d.start;
  }
}

void latch_end() {
  if (d.control != 0) {
    d.loop_end = d.end;
    d.loop_armed = 1;
  } else {
    d.current_end = d.end;
  }
}

void write_control(uint8_t byte) {
  d.control = byte;
  if (byte == 0) {
    d.loop_armed = 0;
    d.playing = 0;
  } else if (byte == 1 || byte == 2) {
    player_start();
  }
}

// ---- the save-state sections ----

bool loading(kt_state_stream* s) { return kt_state_saving(s) == kt_state_load; }
bool saving(kt_state_stream* s) { return kt_state_saving(s) == kt_state_save; }

// A loaded record whose fields the player could run outside its buffers
// or ranges with.
bool record_holds(const dmb_board& r) {
  const bool frame = r.frame_length >= 0 && r.frame_length <= k_mpeg_frame_samples && r.frame_index >= 0 &&
                     r.frame_index <= r.frame_length && (r.channels == 1 || r.channels == 2 ||
                                                         (r.channels == 0 && r.frame_length == 0)) &&
                     (r.rate > 0 || (r.rate == 0 && r.frame_length == 0)) && r.phase >= 0 &&
                     r.phase < k_phase_one;
  const uint32_t addresses[] = {r.start,      r.end,      r.latched_start, r.current_end,
                                r.loop_start, r.loop_end, r.position};
  for (uint32_t a : addresses) {
    if (a >= k_address_limit) return false;
  }
  return frame && r.ring_write - r.ring_read <= k_dmb_ring_bytes && r.trail.count <= k_mpeg_trail_max;
}

// The loaded record, read whole into a buffer of its own and judged before
// it replaces the board's, so a refused one leaves the board as it was.
dmb_board g_loaded;

void record_block(kt_state_stream* s) {
  if (saving(s)) {
    if (g_program) g_program->save(&d.regs);
    kt_state_io(s, &d.regs, sizeof d.regs);
    kt_state_io(s, reinterpret_cast<uint8_t*>(&d) + sizeof d.regs, sizeof d - sizeof d.regs);
    return;
  }
  std::memset(&g_loaded, 0, sizeof g_loaded);
  kt_state_io_judged(s, &g_loaded.regs, sizeof g_loaded.regs);
  kt_state_io_judged(s, reinterpret_cast<uint8_t*>(&g_loaded) + sizeof g_loaded.regs, sizeof g_loaded - sizeof g_loaded.regs);
  if (!kt_state_ok(s)) return;
  if (!record_holds(g_loaded)) {
    kt_state_refuse(s, "[dmb] the state's music board record does not hold together: the load fails\n");
    return;
  }
  if (!loading(s)) return;
  std::memcpy(&d, &g_loaded, sizeof d);
  (void)mpeg_trail_load(g_decoder, &d.trail, mpeg_view);
  if (g_program && !g_quiet) g_program->load(&d.regs);
}

void replay_save(kt_state_stream* s) {
  dmb_checkpoint checkpoint = {};
  uint32_t samples = 0, n = 0;
  const int32_t* values = nullptr;
  const uint8_t* kinds = nullptr;
  uint32_t valid = g_program && g_program->replay_get(&checkpoint, &samples, &n, &values, &kinds) ? 1 : 0;
  if (g_program && !valid) {
    kt_log_write("[dmb] the Z80 program %s: this state's DMB is not resumed exactly\n",
                 g_quiet ? "has stopped" : "ran too long since its last checkpoint");
  }
  kt_state_io(s, &valid, sizeof valid);
  if (!valid) return;
  if (kt_switch_set(kt_sw::KT_SND_REPLAYDBG)) {
    kt_log_write("[dmb] state: checkpoint pc %04X, %u samples since, log %zu entries\n", unsigned(checkpoint.resume_pc),
                 samples, size_t(n));
  }
  kt_state_io(s, &samples, sizeof samples);
  kt_state_io(s, &checkpoint, sizeof checkpoint);
  kt_state_io(s, &n, sizeof n);
  if (n == 0) return;
  kt_state_io(s, const_cast<int32_t*>(values), n * 4);
  kt_state_io(s, const_cast<uint8_t*>(kinds), n);
}

void replay_read(kt_state_stream* s) {
  uint32_t valid = 0;
  kt_state_io_judged(s, &valid, sizeof valid);
  if (!kt_state_ok(s) || valid == 0) return;
  uint32_t samples = 0, n = 0;
  dmb_checkpoint checkpoint;
  kt_state_io_judged(s, &samples, sizeof samples);
  kt_state_io_judged(s, &checkpoint, sizeof checkpoint);
  kt_state_io_judged(s, &n, sizeof n);
  if (!kt_state_ok(s)) return;
  if (n > k_replay_log_max) {
    kt_state_refuse(s, "[dmb] the state's replay log has %u entries, more than %u\n", n, k_replay_log_max);
    return;
  }
  // Every sample the program runs logs its interrupt line before the
  // program sees it, and a checkpoint empties the log, so the log since a
  // checkpoint holds at least one entry a sample, whatever the program did
  // in them (its boot's pauses read nothing else): a real state never
  // claims more samples than entries. Judged in the check pass, so that a
  // state claiming more is refused before the load changes anything.
  if (samples > n) {
    kt_state_refuse(s,
                    "[dmb] the state's music board replay section claims %u samples since its checkpoint, more "
                    "than its replay log of %u entries can hold\n",
                    samples, n);
    return;
  }
  std::vector<int32_t> values;
  std::vector<uint8_t> kinds;
  values.reserve(n);
  kinds.reserve(n);
  values.resize(n);
  kinds.resize(n);
  if (n) {
    kt_state_io_judged(s, values.data(), n * 4);
    kt_state_io_judged(s, kinds.data(), n);
  }
  if (!kt_state_ok(s) || !loading(s) || !g_program || g_quiet) return;
  if (g_program->replay_load(&checkpoint, samples, n, values.data(), kinds.data())) return;
  kt_log_write("[dmb] the Z80 program's replay did not end where it was saved: resuming at the command loop\n");
  g_program->load(&d.regs);
}

// ---- the board's row ----

const dmb_ops k_board = {
    .name = "music board",
    .init = dmb_init,
    .reset = dmb_reset,
    .present = dmb_present,
    .volume = dmb_volume,
    .pan = dmb_pan,
    .midi = dmb_midi,
    .sample = dmb_sample,
    .state = dmb_state,
    .replay_state = dmb_replay_state,
    .replay_selftest = dmb_replay_selftest,
};

}  // namespace

const dmb_ops* dmb_null() { return &k_null_dmb; }
const dmb_ops* dmb_board_ops() { return &k_board; }

void dmb_set_program(const dmb_program* program) { g_program = program; }

void dmb_init(const uint8_t* program, uint64_t program_size, const uint8_t* mpeg, uint64_t mpeg_size) {
  if (!program || program_size < k_program_min_bytes) return;
  // An image given must be of a usable size; without one only an open
  // streamed file can serve. An open file serves in place of an image.
  if (mpeg_size < k_mpeg_min_bytes || (!mpeg && !g_mf)) return;
  if (!g_decoder) g_decoder = mpeg_decoder_new();
  g_prog = program;
  g_prog_n = program_size;
  g_mpeg = g_mf ? nullptr : mpeg;
  g_mpeg_n = mpeg_size;
  g_samples = 0;
  g_quiet = false;
  clear_record();
}

// A board whose program stopped stays quiet: the image that stopped it is
// the same.
void dmb_reset() {
  if (present()) clear_record();
}

int dmb_present() { return present() ? 1 : 0; }
int dmb_volume() { return d.volume; }
int dmb_pan() { return d.channel_mode; }

void dmb_midi(uint8_t byte) {
  if (!present() || d.ring_write - d.ring_read > k_dmb_ring_bytes - 1) return;
  d.ring[d.ring_write % k_dmb_ring_bytes] = byte;
  d.ring_write++;
}

void dmb_sample(int32_t* left, int32_t* right) {
  if (!present() || g_quiet) return;
  g_samples++;
  if (g_program && !g_program->sample(d.ring_write != d.ring_read ? 1 : 0)) {
    program_stopped();
    return;
  }
  if (!d.playing && d.frame_index >= d.frame_length && (d.prev_left | d.prev_right | d.cur_left | d.cur_right) == 0) {
    return;
  }
  const int32_t step = d.rate ? int32_t((int64_t(d.rate) * k_phase_one) / k_dmb_out_hz) : k_default_step;
  int32_t out_left = lerp(d.prev_left, d.cur_left, d.phase);
  int32_t out_right = lerp(d.prev_right, d.cur_right, d.phase);
  d.phase += step;
  while (d.phase > 0xFFFF) {
    d.phase -= k_phase_one;
    next_pair();
  }
  if (d.channel_mode == 1) {
    out_right = out_left;
  } else if (d.channel_mode == 2) {
    out_left = out_right;
  }
  *left += out_left * d.volume / k_full_volume;
  *right += out_right * d.volume / k_full_volume;
}

uint8_t dmb_mem_rd(uint16_t address) {
  if (address >= k_ram_base) return d.ram[address - k_ram_base];
  return address < g_prog_n ? g_prog[address] : 0xFF;
}

void dmb_mem_wr(uint16_t address, uint8_t byte) {
  if (address >= k_ram_base) d.ram[address - k_ram_base] = byte;
}

uint8_t dmb_io_in(uint16_t port) {
  switch (uint8_t(port)) {
    case k_port_start_high: return uint8_t(d.position >> 16);
    case k_port_start_middle: return uint8_t(d.position >> 8);
    case k_port_start_low: return uint8_t(d.position);
    case k_port_serial_data: {
      const uint8_t byte = d.ring[d.ring_read % k_dmb_ring_bytes];
      if (d.ring_read != d.ring_write) d.ring_read++;
      return byte;
    }
    case k_port_serial_status: return d.ring_read != d.ring_write ? 0x03 : 0x01;
    default: return 0;
  }
}

void dmb_io_out(uint16_t port, uint8_t byte) {
  sound_hash_dmb(port, byte);
  const uint8_t p = uint8_t(port);
  if ((p == k_port_control || p == k_port_start_low || p == k_port_end_low || p == k_port_volume ||
       p == k_port_channel_mode) &&
      kt_switch_set(kt_sw::KT_DMB_TRACE)) {
    kt_log_write("[dmb] %.2fs out %02X = %02X (start %06X end %06X)\n", double(g_samples) / k_dmb_out_hz, p, byte,
                 d.start, d.end);
  }
  switch (p) {
    case k_port_control: write_control(byte); break;
    case k_port_start_high: d.start = (d.start & 0xFFFFu) | uint32_t(byte) << 16; break;
    case k_port_start_middle: d.start = (d.start & ~0xFF00u) | uint32_t(byte) << 8; break;
    case k_port_start_low:
      d.start = (d.start & ~0xFFu) | byte;
      latch_start();
      break;
    case k_port_end_high: d.end = (d.end & 0xFFFFu) | uint32_t(byte) << 16; break;
    case k_port_end_middle: d.end = (d.end & ~0xFF00u) | uint32_t(byte) << 8; break;
    case k_port_end_low:
      d.end = (d.end & ~0xFFu) | byte;
      latch_end();
      break;
    case k_port_volume: d.volume = uint8_t(~byte & 0x7F); break;
    case k_port_channel_mode: d.channel_mode = byte & 3; break;
    default: break;
  }
}

void dmb_state(kt_state_stream* s) {
  if (present()) record_block(s);
}

void dmb_replay_state(kt_state_stream* s) {
  if (!present()) return;
  if (saving(s)) {
    replay_save(s);
  } else {
    replay_read(s);
  }
}

void dmb_replay_selftest() {
  if (!present() || g_quiet || !g_program || !g_program->replay_inplace) return;
  if (g_program->replay_inplace() == 0) kt_fatal(3, "[dmb] KT_SND_REPLAY: the Z80 program's replay diverged\n");
}

int dmb_stream_open(const char* path, uint64_t size) {
  if (g_mf) return 0;
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return -1;
  g_mf = f;
  bool allocated = (g_mwin = static_cast<uint8_t*>(std::malloc(k_page_bytes))) != nullptr;
  for (int i = 0; i < k_pages; i++) {
    if (allocated) allocated = (g_mpage[i] = static_cast<uint8_t*>(std::malloc(k_page_bytes))) != nullptr;
    g_mtag[i] = k_page_empty;
    g_muse[i] = 0;
  }
  if (!allocated) {
    stream_close();
    return -1;
  }
  g_mclock = 0;
  g_mreads = g_mfail = 0;
  g_mpeg = nullptr;
  g_mpeg_n = size;
  return 0;
}

void dmb_stream_stats(uint64_t* reads, uint64_t* failures) {
  *reads = g_mreads;
  *failures = g_mfail;
}

const dmb_board* dmb_record() { return &d; }

void dmb_detach() {
  g_prog = nullptr;
  g_prog_n = 0;
  g_mpeg = nullptr;
  g_mpeg_n = 0;
  g_samples = 0;
  g_program = nullptr;
  g_quiet = false;
  std::memset(&d, 0, sizeof d);
  stream_close();
}
