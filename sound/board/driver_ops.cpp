// The driver record's null row, and the registration start-up makes before
// the board comes up: the 68000 driver's record (sound/driver/cpu/ops.h).
#include "sound/board/driver_ops.h"

#include <algorithm>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/cpu/driver_hand.h"
#include "sound/board/sound.h"

namespace {

void null_reset() {}
void null_run() {}
void null_set_irq(int) {}
void null_get_cpu(int32_t registers[16], uint16_t* status, uint32_t* pc) {
  std::fill(registers, registers + 16, 0);
  *status = 0;
  *pc = 0;
}
void null_set_cpu(const int32_t*, uint16_t, uint32_t) {}
void null_ck_start(const snd_checkpoint_blob*) {}
int null_can_start(uint32_t) { return 1; }
int null_can_resume(uint32_t) { return 1; }
const char* null_fault() { return nullptr; }
int null_can_stack(uint32_t) { return 1; }

const snd_driver_ops k_null_driver = {
    .name = "no 68000 driver",
    .reset = null_reset,
    .run = null_run,
    .set_irq = null_set_irq,
    .get_cpu = null_get_cpu,
    .set_cpu = null_set_cpu,
    .ck_start = null_ck_start,
    .can_start = null_can_start,
    .can_resume = null_can_resume,
    .fault = null_fault,
    .can_stack = null_can_stack,
};

}  // namespace

// The board's thread owns both while it runs a field; the main thread while
// the board is idle.
snd_slice_end_fn snd_slice_hook;
uint64_t snd_slice_no;

const snd_driver_ops* snd_driver_null() { return &k_null_driver; }

// A program without one routine would end the process at its first
// instruction, so until the routine families bring their tables the board
// runs without its driver.
void snd_driver_register() {
  sound_set_driver(snd_hand_list()->routine ? snd_driver_c() : snd_driver_null());
}
