// The replay log's switch, mode and slice count.
#include "sound/replay.h"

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

void snd_rl_reset() {
  g_enabled = 1;
  g_mode = k_rl_live;
  g_ck_valid = 0;
  g_ck_fresh = 0;
  g_ck_k = 0;
  g_overflow = 0;
}
