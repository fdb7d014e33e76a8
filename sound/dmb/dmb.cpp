// The music board's null row, which the sound board holds until a board
// model is installed.
#include "sound/dmb/dmb.h"

namespace {

void null_init(const uint8_t*, uint64_t, const uint8_t*, uint64_t) {}
void null_reset() {}
int null_answer() { return 0; }
void null_midi(uint8_t) {}
void null_sample(int32_t*, int32_t*) {}
void null_state(kt_state_stream*) {}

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
};

}  // namespace

const dmb_ops* dmb_null() { return &k_null_dmb; }
