// The sound board's start-up and the sound-command queue, as guest routines
// at their guest addresses. Game code writes the ring; the transmit
// interrupt reads it. Interrupts are dispatched only between guest routines,
// so the two never meet inside an update of the control word.
#include "game/system/sound_queue.h"

#include "game/system/system_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/routine.h"
#include "sound/board/sound.h"

snd_last_record snd_last;

namespace {

// The start-up's waits, in passes of 2 guest instructions: after each
// set-up byte, then for the sound board.
constexpr uint32_t k_wait_pass_insns = 2;
constexpr uint32_t k_setup_byte_passes = 95;
constexpr uint32_t k_board_start_passes = 0x4FFFFFF;
// What the start-up leaves in the queue meanwhile: read offset 0x7F and
// one command queued, whose only byte, the ring's last, is 0xFF. An early
// transmit interrupt sends that byte and switches the transmitter off.
constexpr uint32_t k_setup_control_word = 0x00007F01;
constexpr uint32_t k_setup_last_word = 0x000000FF;

// A pass of the wait for a place in a full ring.
constexpr uint32_t k_full_wait_pass_insns = 7;

void (*g_host_soundtrack)(int) = kaltorrecomp_port_soundtrack;
void (*g_host_command)(uint32_t) = kaltorrecomp_port_sound_cmd;
uint32_t g_dropped;  // commands a full ring could not take

int32_t queued_now() { return int32_t(int8_t(kt_r8(k_queue_count))); }

// A full ring empties only through the transmit interrupt, which can be
// taken only outside an interrupt routine (they never nest), with
// interrupts on and the UART's bit enabled at the controller and in the
// mask the external interrupt serves.
bool transmit_can_drain() {
  return !irq_in_dispatch() && (kt_ctx.msr & k_msr_ee) && (irq_enable_read() & k_irq_sound) &&
         (kt_r8(k_irq_mask) & (k_irq_sound >> 24));
}

}  // namespace

// ---- start-up --------------------------------------------------------------------------

void sound_board_init() {
  kt_cyc += 6;
  kt_w32(k_queue_control, k_setup_control_word);
  kt_w32(k_queue_ring_last, k_setup_last_word);
  for (uint8_t byte : k_uart_setup_bytes) {
    kt_cyc += 2;
    kt_w8(k_uart_control, byte);
    kt_idle_rep_slow(k_wait_pass_insns, k_setup_byte_passes);
  }
  // Guest time, charged a tick's passes at a time: the fields and the
  // interrupts of the wait run as they fall due.
  kt_idle_rep_slow(k_wait_pass_insns, k_board_start_passes);
  kt_cyc += 2;
  kt_w32(k_queue_control, 0);
}

// ---- queueing --------------------------------------------------------------------------

// The guest waits for a place for as long as it takes. Where no transmit
// interrupt can come, that wait would never end: the command is dropped
// instead, and the first drop is logged.
uint32_t sound_queue_command(uint32_t command) {
  kt_cyc += 4;
  while (queued_now() >= int32_t(k_sound_queue_depth)) {
    if (!transmit_can_drain()) {
      if (g_dropped++ == 0) {
        kt_log_write(
            "[sound] the sound-command queue is full where no transmit interrupt can "
            "come: command %06X dropped\n",
            command & 0xFFFFFF);
      }
      snd_last = {uint32_t(queued_now()), kt_r8(k_queue_write), kt_r32(k_queue_control)};
      return snd_last.queued;
    }
    kt_idle_to_tick(k_full_wait_pass_insns);
  }
  kt_cyc += 10;
  uint32_t write = kt_r8(k_queue_write) % k_queue_ring_bytes;
  kt_w32(k_queue_ring + write, command);
  uint32_t queued = uint32_t(queued_now() + 1);
  uint32_t next = (write + 4) % k_queue_ring_bytes;
  kt_w8(k_queue_count, uint8_t(queued));
  kt_w8(k_queue_write, uint8_t(next));
  if (queued == 1) {
    kt_cyc += 3;
    kt_w8(k_uart_control, k_uart_tx_on);
  }
  snd_last = {queued, next, kt_r32(k_queue_control)};
  return queued;
}

// r6 the number queued; r4 and r5 the UART and its control byte when the
// command went into an empty ring, else the control word's address and its
// new value; r7 the write offset, r8 the ring; CR0 the number against 1.
void sound_queue_command_abi() {
  sound_queue_command(kt_ctx.r[3]);
  sound_queue_leave_registers();
}

void sound_queue_leave_registers() {
  bool first = snd_last.queued == 1;
  kt_ctx.r[4] = first ? k_uart_base : k_queue_control;
  kt_ctx.r[5] = first ? k_uart_tx_on : snd_last.control_word;
  kt_ctx.r[6] = snd_last.queued;
  kt_ctx.r[7] = snd_last.write_offset;
  kt_ctx.r[8] = k_queue_ring;
  kt_set_cr0(int32_t(snd_last.queued) - 1);
}

// ---- the transmit interrupt ------------------------------------------------------------

// A command word's top byte is not sent: a read offset at a word's start
// skips to its second byte.
void sound_tx_irq() {
  uint32_t read = kt_r8(k_queue_read);
  int32_t queued = queued_now();
  if (read % 4 == 0) {
    kt_w8(k_uart_data, kt_r8(k_queue_ring + read + 1));
    read += 2;
  } else {
    kt_w8(k_uart_data, kt_r8(k_queue_ring + read));
    if (read % 4 == 3) {
      uint32_t option = kt_r8(k_soundtrack_option);
      g_host_soundtrack(option == 1 ? 1 : 0);
      queued -= 1;
      uint32_t last = k_queue_ring + read;
      g_host_command(kt_r8(last - 2) << 16 | kt_r8(last - 1) << 8 | kt_r8(last));
    }
    read += 1;
  }
  kt_w8(k_queue_read, uint8_t(read % k_queue_ring_bytes));
  kt_w8(k_queue_count, uint8_t(queued));
  if (queued <= 0) kt_w8(k_uart_control, k_uart_tx_off);
}

// ---- tests -----------------------------------------------------------------------------

void sound_queue_set_host_for_test(void (*soundtrack)(int), void (*command)(uint32_t)) {
  g_host_soundtrack = soundtrack ? soundtrack : kaltorrecomp_port_soundtrack;
  g_host_command = command ? command : kaltorrecomp_port_sound_cmd;
}

void sound_queue_reset() {
  snd_last = {};
  g_dropped = 0;
  sound_queue_set_host_for_test(nullptr, nullptr);
}

SYSTEM_SOUND_QUEUE_ROUTINES(KT_ROUTINE_FORMS)
