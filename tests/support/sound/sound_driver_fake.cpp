/*
 * Stands in for the 68000 driver with functions that log the board's calls and answer from preset
 * values. The driver record holds plain function pointers, which carry no object, so they all work
 * on one global fake. A test calls fresh_fake_driver() to clear it and get the record to install,
 * then sets answers and reads the log through fake_driver().
 */
#include "tests/support/sound/sound_driver_fake.h"

#include <algorithm>
#include <cstdio>

namespace kt_test {

namespace {

sound_driver_fake g_driver;

void note(const std::string& call) { g_driver.calls.push_back(call); }

void fake_reset() { note("reset"); }
void fake_run() {
  note("run");
  // The first slice counts even with no hook. A hook that answers true twice and then false gives
  // three slices.
  do {
    g_driver.slices++;
  } while (snd_slice_hook && snd_slice_hook());
}
void fake_set_irq(int level) { note("set_irq " + std::to_string(level)); }

void fake_get_cpu(int32_t registers[16], uint16_t* status, uint32_t* pc) {
  note("get_cpu");
  std::copy(std::begin(g_driver.registers), std::end(g_driver.registers), registers);
  *status = g_driver.status;
  *pc = g_driver.pc;
}

// The log text carries only the status and pc; the sixteen registers are kept in loaded.
void fake_set_cpu(const int32_t registers[16], uint16_t status, uint32_t pc) {
  char text[48];
  std::snprintf(text, sizeof text, "set_cpu sr %04X pc %06X", unsigned(status), unsigned(pc));
  note(text);
  std::copy(registers, registers + 16, g_driver.loaded);
}

void fake_ck_start(const snd_checkpoint_blob* checkpoint) {
  note("ck_start");
  // Copied whole, so a test can inspect it after the caller's blob is gone.
  g_driver.checkpoint = *checkpoint;
}

// Any pc or stack: the fake has no program to judge them by.
int fake_can_start(uint32_t) { return 1; }
int fake_can_resume(uint32_t) { return 1; }
int fake_can_stack(uint32_t) { return 1; }
const char* fake_fault() { return g_driver.fault; }

const snd_driver_ops k_fake_driver = {
    .name = "recording 68000 driver",
    .reset = fake_reset,
    .run = fake_run,
    .set_irq = fake_set_irq,
    .get_cpu = fake_get_cpu,
    .set_cpu = fake_set_cpu,
    .ck_start = fake_ck_start,
    .can_start = fake_can_start,
    .can_resume = fake_can_resume,
    .fault = fake_fault,
    .can_stack = fake_can_stack,
};

}  // namespace

sound_driver_fake& fake_driver() { return g_driver; }

const snd_driver_ops* fresh_fake_driver() {
  // Assigns over the same object: references from fake_driver() stay valid but now see cleared
  // fields.
  g_driver = sound_driver_fake{};
  return &k_fake_driver;
}

}  // namespace kt_test
