// The replay log's switch, mode and slice count.
#include "sound/replay.h"

#include <vector>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

int g_enabled = 1;
int g_mode = k_rl_live;
// The checkpoint's bookkeeping: whether one exists, whether it was taken in
// the slice now ending, the slices completed since, and whether the log
// overflowed since.
int g_ck_valid;
int g_ck_fresh;
uint64_t g_ck_k;
int g_overflow;
// The values read since the log was opened, and the replay's position.
bool g_log_open;
std::vector<snd_rl_entry> g_log;
uint64_t g_position;
int g_miss;

void log_value(uint8_t kind, int32_t value) {
  if (g_log_open) g_log.push_back({value, kind});
}

// The next entry when it has the kind, else a miss and 0.
int32_t replay_value(uint8_t kind) {
  if (g_position < g_log.size() && g_log[g_position].kind == kind) return g_log[g_position++].value;
  g_miss = 1;
  return 0;
}

}  // namespace

void snd_rl_init() {
  const char* rlog = kt_switch_value(kt_sw::KT_SND_RLOG);
  g_enabled = rlog && rlog[0] == '0' && !kt_switch_on(kt_sw::KT_SND_REPLAY) ? 0 : 1;
  if (!g_enabled) {
    kt_log_write(
        "[sound] no replay log (save states resume the sound from its registers; KT_SND_RLOG=1 keeps "
        "it)\n");
  }
}

int snd_rl_enabled() { return g_enabled; }
void snd_rl_set_mode(int mode) { g_mode = mode; }
int snd_rl_mode() { return g_mode; }

void snd_rl_slice_done() {
  if (g_ck_fresh) {
    g_ck_fresh = 0;
    g_ck_k = 0;
  } else {
    g_ck_k++;
  }
}

uint64_t snd_rl_slices_since_checkpoint() { return g_ck_k; }
int snd_rl_checkpoint_usable() { return g_ck_valid && !g_overflow; }
int snd_rl_overflowed() { return g_overflow; }
void replay_selftest() {}

void snd_rl_reg_log(uint32_t value) {
  if (g_mode == k_rl_logging) log_value(k_rl_register, int32_t(value & 0xFFFF));
}

int snd_rl_reg_read(uint32_t* value) {
  if (g_mode != k_rl_replaying) return 0;
  *value = uint32_t(replay_value(k_rl_register));
  return 1;
}

void snd_rl_read_log(uint8_t kind, uint32_t value) {
  if (g_mode == k_rl_logging) log_value(kind, int32_t(value));
}

uint32_t snd_rl_read_replay(uint8_t kind) { return uint32_t(replay_value(kind)); }

void snd_rl_reset() {
  g_enabled = 1;
  g_mode = k_rl_live;
  g_ck_valid = 0;
  g_ck_fresh = 0;
  g_ck_k = 0;
  g_overflow = 0;
  g_log_open = false;
  g_log.clear();
  g_log.shrink_to_fit();
  g_position = 0;
  g_miss = 0;
}

void snd_rl_open_for_test() {
  g_log_open = true;
  g_log.clear();
  g_position = 0;
  g_miss = 0;
}

uint64_t snd_rl_count_for_test() { return g_log.size(); }
snd_rl_entry snd_rl_entry_for_test(uint64_t i) { return i < g_log.size() ? g_log[i] : snd_rl_entry{0, 0}; }
void snd_rl_push_for_test(uint8_t kind, int32_t value) { g_log.push_back({value, kind}); }
void snd_rl_rewind_for_test() { g_position = 0; }
int snd_rl_missed() { return g_miss; }
