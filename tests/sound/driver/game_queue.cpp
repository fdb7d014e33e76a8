/*
 * Sends a sound command by idling guest time until the queue's count in guest memory reaches zero
 * or a deadline passes; game_queue_up must come first.
 */
#include "tests/sound/driver/game_queue.h"

#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

namespace {
constexpr uint64_t k_send_deadline_us = 100000;
constexpr uint32_t k_wait_pass_insns = 7;
}  // namespace

void game_queue_up() {
  freeze_registry();
  sound_queue_reset();
  kt_ctx.spr[k_spr_dec] = 0x7FFFFFFF;
  plant8(k_irq_mask, k_irq_sound >> 24);
  irq_enable_write(k_irq_sound);
  // With IP clear, exceptions vector to low memory, not 0xFFF00000.
  kt_ctx.msr = (kt_ctx.msr & ~k_msr_ip) | k_msr_ee;
}

void game_queue_down() { sound_queue_reset(); }

bool game_queue_send(uint32_t command) {
  sound_queue_command(command);
  const uint64_t deadline = kt_work + k_send_deadline_us;
  while (peek8(k_queue_count) != 0 && kt_work < deadline) kt_idle_to_tick(k_wait_pass_insns);
  // The count decides, not the clock: a queue emptied on the last pass still succeeds.
  return peek8(k_queue_count) == 0;
}

}  // namespace kt_test
