// The boards' rows the host calls (runtime/core/host_boards.h): the force
// output's and the sound board's, installed by the composition root. Until
// one is installed the host has none: its null rows open nothing, answer 0
// to every query and ignore the gains, so the host runs alone as it does in
// tests that bring no board.
#include <atomic>

#include "host/platform.h"
#include "host/platform_internal.h"
#include "runtime/core/host_boards.h"

namespace {

int none_hints(const char*) { return 0; }
void none_flag(int) {}
void none_pad(int32_t) {}
void none() {}
void none_wheel(int32_t, const char*) {}
int none_answer() { return 0; }
int none_fit(int) { return 0; }
void none_path(const char*) {}
void none_file(FILE*) {}
void none_source(kt_steer_source) {}
void none_gains(int, int) {}

const kt_force_ops k_no_force = {
    .pad_backend_hints = none_hints,
    .set_di_only = none_flag,
    .pad_open = none_pad,
    .pad_close = none,
    .wheel_open = none_wheel,
    .close = none,
    .has_haptic = none_answer,
    .board_fit = none_fit,
    .ini_load = none_path,
    .ini_write = none_file,
    .set_steer_source = none_source,
    .legacy_poll = none_answer,
    .legacy_const = none_answer,
    .thread_stop = none,
    .thread_running = none_answer,
};

const kt_sound_ops k_no_sound = {.gains = none_gains};

// The wheel's live steering source asks the force row from the force
// thread: the rows are swapped atomically.
std::atomic<const kt_force_ops*> g_force{&k_no_force};
std::atomic<const kt_sound_ops*> g_sound{&k_no_sound};

}  // namespace

void platform_set_force_ops(const kt_force_ops* ops) {
  g_force.store(ops ? ops : &k_no_force, std::memory_order_release);
}

void platform_set_sound_ops(const kt_sound_ops* ops) {
  g_sound.store(ops ? ops : &k_no_sound, std::memory_order_release);
}

const kt_force_ops& platform_force() { return *g_force.load(std::memory_order_acquire); }
const kt_sound_ops& platform_sound() { return *g_sound.load(std::memory_order_acquire); }
