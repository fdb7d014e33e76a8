// The custom soundtrack's player: the cue table, the track files found by
// their number, the MP3 decode one frame at a time from a bounded buffer,
// the resampling to 44,100 Hz and the mix that follows the music board.
// Everything but the cue test and the stop runs on the mixer's thread.
#include "sound/mix/cmusic.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "os/os_process.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "sound/dmb/dmb.h"
#include "sound/dmb/mpeg.h"
#include "sound/board/sound.h"

namespace {

// Set by a test before the mixer runs; read on the mixer's thread.
std::atomic<const cm_stand_in*> g_stand_in{nullptr};

const cm_stand_in* stand_in() { return g_stand_in.load(std::memory_order_acquire); }

// ---- the cue table ----

struct cm_cue_row {
  uint32_t command;
  int32_t track;  // the file's number
  int32_t loops;  // 1 = restart at the end, 0 = play once
  int32_t mode;   // 1 = replaces the sound board's output, 0 = the music board's
  const char* name;
};

constexpr cm_cue_row g_cues[] = {
    {0xA01000, 1, 1, 1, "attract"},         {0xAF6F06, 2, 1, 0, "course select"},
    {0xAF6F03, 3, 1, 0, "BEGINNER (DAY)"},  {0xAF6F02, 4, 1, 0, "BEGINNER (NIGHT)"},
    {0xAF6F01, 5, 1, 0, "MEDIUM"},          {0xAF6F05, 6, 1, 0, "EXPERT"},
    {0xAF6F04, 7, 1, 0, "EXTRA"},           {0xAF6F08, 8, 0, 0, "goal"},
    {0xAF6F07, 9, 1, 0, "name entry"},      {0xAF6F09, 10, 1, 0, "ending"},
};

// ---- the player ----

constexpr uint32_t k_buffer_bytes = 32768;
constexpr uint32_t k_refill_below = 4096;
constexpr uint32_t k_empty_frames_max = 4096;
constexpr int32_t k_out_hz = 44100;
constexpr int32_t k_phase_one = 0x10000;
constexpr size_t k_path_max = 1024;
constexpr size_t k_exe_path_max = 1015;
constexpr uint32_t k_id3_header_bytes = 10;

struct cm_player {
  FILE* file;
  int32_t decoding;  // a file is open and producing samples
  int32_t active;    // the cue owns its output, until a stop cue or another track
  int32_t mode;
  int32_t loops;
  int32_t at_eof;
  uint8_t buffer[k_buffer_bytes];
  uint32_t held;
  uint32_t read_at;
  uint64_t audio_start;  // after an ID3v2 tag
  mpeg_decoder* decoder;
  int16_t pcm[k_mpeg_pcm_samples];
  int32_t frame_samples;
  int32_t next;
  int32_t channels;
  int32_t rate;
  int32_t phase;
  int32_t prev_left, prev_right;
  int32_t cur_left, cur_right;
};

cm_player m;

bool tracing() { return kt_switch_set(kt_sw::KT_MUSIC_TRACE) != 0; }

void close_file() {
  if (m.file) std::fclose(m.file);
  m.file = nullptr;
  m.decoding = 0;
  m.active = 0;
}

void refill() {
  const uint32_t left = m.held - m.read_at;
  std::memmove(m.buffer, m.buffer + m.read_at, left);
  m.held = left;
  m.read_at = 0;
  while (m.held < k_buffer_bytes) {
    const size_t got = std::fread(m.buffer + m.held, 1, k_buffer_bytes - m.held, m.file);
    if (got == 0) {
      m.at_eof = 1;
      break;
    }
    m.held += uint32_t(got);
  }
}

void empty_buffer() { m.held = m.read_at = 0; }

bool rewind_track() {
  if (fseeko(m.file, off_t(m.audio_start), SEEK_SET) != 0) return false;
  empty_buffer();
  m.at_eof = 0;
  (void)mpeg_decoder_reset(m.decoder);
  refill();
  return true;
}

// The next frame with samples; false when the track has ended.
bool next_frame() {
  bool rewound = false;
  uint32_t empty = 0;
  for (;;) {
    if (m.held - m.read_at < k_refill_below && !m.at_eof) refill();
    if (m.held - m.read_at <= 3) {
      if (!m.loops || rewound || !rewind_track()) return false;
      rewound = true;
      if (m.held - m.read_at <= 3) return false;
      continue;
    }
    mpeg_frame_info info;
    const int samples = mpeg_decode_frame(m.decoder, m.buffer + m.read_at, m.held - m.read_at, m.pcm, &info);
    if (info.frame_bytes <= 0) {
      m.read_at = m.held;  // no frame in what is held
      continue;
    }
    m.read_at += uint32_t(info.frame_bytes);
    if (samples > 0) {
      m.frame_samples = samples;
      m.channels = info.channels < 1 ? 1 : info.channels;
      m.rate = info.hz > 0 ? info.hz : k_out_hz;
      m.next = 0;
      return true;
    }
    if (++empty >= k_empty_frames_max) return false;
  }
}

// The folder of the track files: the switch's, or "Music" beside the
// program. False when it cannot be had.
bool music_folder(std::filesystem::path* folder) {
  if (const char* dir = kt_switch_text(kt_sw::KT_MUSIC_DIR)) {
    if (std::strlen(dir) > k_path_max) return false;
    *folder = std::filesystem::path(dir);
    return true;
  }
  char exe[k_path_max];
  const int n = os_exe_path(exe, sizeof exe);
  if (n < 1 || size_t(n) > k_exe_path_max) return false;
  std::string text(exe, size_t(n));
  const size_t cut = text.find_last_of("\\/");
  text = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
  *folder = std::filesystem::path(text + "Music");
  return true;
}

bool ends_in_mp3(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'p' && tail[3] == '3';
}

// "NN....mp3" after any leading spaces, NN the track number.
bool names_track(const std::string& name, int32_t track) {
  if (name.size() <= 5 || !ends_in_mp3(name)) return false;
  size_t i = name.find_first_not_of(' ');
  if (i == std::string::npos || i + 2 > name.size()) return false;
  const char a = name[i], b = name[i + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  return (a - '0') * 10 + (b - '0') == track;
}

// The first file of the folder that names the track; false when none.
bool find_track(const std::filesystem::path& folder, int32_t track, std::filesystem::path* found) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return false;
  const std::string folder_text = folder.string();
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    std::error_code kind_error;
    if (it->is_directory(kind_error)) continue;
    const std::string name = it->path().filename().string();
    if (!names_track(name, track) || folder_text.size() + 1 + name.size() >= k_path_max) continue;
    *found = it->path();
    return true;
  }
  return false;
}

// Where the audio starts: past an ID3v2 tag (its size is seven bits a
// byte, most significant first) and its footer.
uint64_t audio_start(FILE* f) {
  uint8_t head[k_id3_header_bytes];
  if (std::fread(head, 1, sizeof head, f) != sizeof head) return 0;
  if (head[0] != 'I' || head[1] != 'D' || head[2] != '3') return 0;
  const uint64_t size = uint64_t(head[6] & 0x7F) << 21 | uint64_t(head[7] & 0x7F) << 14 |
                        uint64_t(head[8] & 0x7F) << 7 | uint64_t(head[9] & 0x7F);
  return k_id3_header_bytes + size + ((head[5] & 0x10) ? k_id3_header_bytes : 0);
}

void clear_decode() {
  empty_buffer();
  m.at_eof = 0;
  m.frame_samples = m.next = 0;
  m.channels = 1;
  m.rate = k_out_hz;
  m.phase = 0;
  m.prev_left = m.prev_right = m.cur_left = m.cur_right = 0;
}

bool start_track(const cm_cue_row& row) {
  close_file();
  std::filesystem::path folder, path;
  if (!music_folder(&folder) || !find_track(folder, row.track, &path)) return false;
  if (!m.decoder) m.decoder = mpeg_decoder_new();
  if (!m.decoder) return false;
  m.file = std::fopen(path.c_str(), "rb");
  if (!m.file) return false;
  m.audio_start = audio_start(m.file);
  m.loops = row.loops;
  m.mode = row.mode;
  clear_decode();
  if (fseeko(m.file, off_t(m.audio_start), SEEK_SET) != 0 || !mpeg_decoder_reset(m.decoder) || !next_frame()) {
    close_file();
    return false;
  }
  m.next = 0;
  m.cur_left = m.cur_right = 0;
  m.decoding = m.active = 1;
  if (tracing()) {
    kt_log_write("[music] %s: track %02d %s (%d Hz, %d ch) %s\n", row.name, row.track, path.c_str(), m.rate,
                 m.channels, m.loops ? "loops" : "once");
  }
  return true;
}

bool stops(uint32_t c) {
  if (m.mode == 1) return (c >> 16) == 0xAF || c == 0xA00340 || c == 0xA00002 || c == 0xA01144 || c == 0xA01154;
  return (c >> 8) == 0xAF6F;
}

void react(uint32_t command, uint32_t flag) {
  const uint32_t c = command & 0xFFFFFF;
  if (m.active && stops(c)) {
    close_file();
    if (tracing()) kt_log_write("[music] %06X stops the custom track\n", unsigned(c));
  }
  if (!flag) return;
  for (const cm_cue_row& row : g_cues) {
    if (row.command != c) continue;
    if (!start_track(row) && tracing()) {
      kt_log_write("[music] %06X %s: no file for track %02d, the original plays\n", unsigned(c), row.name,
                   row.track);
    }
    return;
  }
}

// The frame's next pair becomes the current one; the track ends when no
// frame follows.
void advance_pair() {
  m.prev_left = m.cur_left;
  m.prev_right = m.cur_right;
  if (m.next >= m.frame_samples && !next_frame()) {
    if (m.file) std::fclose(m.file);
    m.file = nullptr;
    m.decoding = 0;
    m.cur_left = m.cur_right = 0;
    return;
  }
  const int32_t at = m.next * m.channels;
  m.cur_left = m.pcm[at];
  m.cur_right = m.pcm[at + m.channels - 1];
  m.next++;
}

int32_t lerp(int32_t previous, int32_t current, int32_t phase) {
  const int32_t difference = int32_t(uint32_t(current) - uint32_t(previous));
  return previous + int32_t((int64_t(difference) * phase) >> 16);
}

void play_sample(int32_t* left, int32_t* right) {
  if (!m.decoding) return;
  const int32_t out_left = lerp(m.prev_left, m.cur_left, m.phase);
  const int32_t out_right = lerp(m.prev_right, m.cur_right, m.phase);
  m.phase += int32_t((int64_t(m.rate) * k_phase_one) / k_out_hz);
  while (m.decoding && m.phase >= k_phase_one) {
    m.phase -= k_phase_one;
    advance_pair();
  }
  if (m.mode == 1) {
    *left += out_left * 28 / 256;
    *right += out_right * 28 / 256;
    return;
  }
  const dmb_ops* dmb = sound_dmb_ops();
  const int32_t volume = dmb->volume();
  const int32_t pan = dmb->pan();
  *left += volume * (pan == 2 ? out_right : out_left) / 127 * 3 / 4;
  *right += volume * (pan == 1 ? out_left : out_right) / 127 * 3 / 4;
}

}  // namespace

// The whole word is tested for 0xA01000, so a word with higher bits set is
// not that cue; the others look at their bits only.
int cm_is_cue(uint32_t command) {
  uint32_t low = command & 0xFFFFFF;
  if (((command >> 16) & 0xFF) == 0xAF) return 1;
  if (command == 0xA01000) return 1;
  if (low == 0xA00340 || low == 0xA00002) return 1;
  return (low & ~0x10u) == 0xA01144 ? 1 : 0;
}

void cm_cue(uint32_t command, uint32_t flag) {
  if (const cm_stand_in* p = stand_in()) {
    p->cue(command, flag);
    return;
  }
  react(command, flag);
}

void cm_sample(int32_t* left, int32_t* right) {
  if (const cm_stand_in* p = stand_in()) {
    p->sample(left, right);
    return;
  }
  play_sample(left, right);
}

bool cm_silent() { return !stand_in() && !m.active && !m.decoding; }

int cm_mutes_dmb() {
  if (const cm_stand_in* p = stand_in()) return p->mutes_dmb();
  return m.active && m.mode == 0 ? 1 : 0;
}

int cm_mutes_ssp() {
  if (const cm_stand_in* p = stand_in()) return p->mutes_ssp();
  return m.active && m.mode == 1 ? 1 : 0;
}

void cm_stop() {
  if (const cm_stand_in* p = stand_in()) {
    if (p->stop) p->stop();
    return;
  }
  close_file();
}

void cm_set_stand_in(const cm_stand_in* player) { g_stand_in.store(player, std::memory_order_release); }
