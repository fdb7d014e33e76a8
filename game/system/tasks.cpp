// The task scheduler and the frame cycle.
//
// Tasks live in guest RAM from 0x180000, built once from the descriptor
// table of the program image; the game switches them on and off with their
// active bit and changes their behaviour by rewriting their routine word.
// Record sizes, counts and addresses come from guest memory: the walks stay
// inside guest RAM and end after the table's count.
#include "game/system/tasks.h"

#include "game/system/coins.h"
#include "game/system/console.h"
#include "game/system/drive.h"
#include "game/system/io.h"
#include "game/system/link.h"
#include "game/system/link_field.h"
#include "game/system/screen.h"
#include "game/system/sound_cues.h"
#include "game/system/system_map.h"
#include "game/system/system_services.h"
#include "game/system/tilegen.h"
#include "r3d/front/r3d.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_active = 0x00000001;
// The high half of a group start's routine word.
constexpr uint32_t k_group_routine_high = 0x0001;
constexpr uint32_t k_descriptor_size = 20;
// No more records fit in guest RAM than this many of the smallest kind.
constexpr uint32_t k_max_tasks = (k_ram_size - k_task_records) / 16;

// The switch bits that start a game in free play.
constexpr uint32_t k_start_switches = 0x40000010;

bool in_ram(uint32_t address, uint32_t bytes) {
  return address < k_ram_size && bytes <= k_ram_size - address;
}

uint32_t task_count() {
  uint32_t n = kt_r32(k_task_count);
  if (n > k_max_tasks) {
    kt_log_write("[tasks] the task table claims %u rows; using %u\n", n, k_max_tasks);
    n = k_max_tasks;
  }
  return n;
}

}  // namespace

// ---- task records --------------------------------------------------------------

uint32_t tasks_init() {
  uint32_t n = task_count();
  if (n == 0) n = 1;
  uint32_t record = k_task_records;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t row = k_task_descriptors + i * k_descriptor_size;
    uint32_t size = kt_r32(row + 8);
    if (!in_ram(record, 16)) {
      kt_log_write("[tasks] task record %u at %08X lies outside RAM; the list ends there\n", i,
                   record);
      break;
    }
    kt_w32(record + 0, kt_r32(row + 0));
    kt_w8(record + 4, uint8_t(kt_r32(row + 4)));
    kt_w32(record + 8, size);
    kt_w32(record + 12, kt_r32(row + 12));
    kt_w32(kt_r32(row + 16), record);
    record += size;
  }
  return record;
}

uint32_t tasks_run_all() {
  link_task_walk_begin();
  uint32_t n = task_count();
  kt_w32(k_task_countdown, n);
  uint32_t record = k_task_records;
  for (uint32_t visited = 0;; visited++) {
    if (!in_ram(record, 16)) {
      kt_log_write("[tasks] task walk reached %08X outside RAM; stopping this field's walk\n", record);
      break;
    }
    if (kt_r32(record) & k_active) {
      uint32_t routine = kt_r32(record + 12);
      r3d_api_game_owner(record, routine);
      kt_ctx.r[3] = routine;
      kt_ctx.r[0] = 0x80000000;
      kt_ctx.r[12] = record;
      kt_set_crf(0, -1);
      if (visited > 0) kt_ctx.xer |= k_xer_ca;
      // A row's thunk is one charged call; the fallback's run loop charges
      // the rest.
      if (dq_thunk_fn thunk = dq_handler(routine, 1)) {
        thunk(record);
      } else {
        dq_dispatch_fallback(routine);
      }
      // A routine may move the walk to another record.
      record = kt_ctx.r[12];
      if (!in_ram(record, 16)) continue;
    }
    record += kt_r32(record + 8);
    uint32_t left = kt_r32(k_task_countdown) - 1;
    kt_w32(k_task_countdown, left);
    if (int32_t(left) <= 0 || visited + 1 >= k_max_tasks) break;
  }
  r3d_api_game_owner(0, 0);
  return record;
}

void tasks_run_all_abi() {
  uint32_t reached = tasks_run_all();
  kt_ctx.r[12] = reached;
  if (kt_r32(k_task_countdown) != 0xFFFFFFFF) kt_ctx.xer |= k_xer_ca;
}

void task_start(uint32_t slot, uint32_t routine) {
  uint32_t record = kt_r32(slot);
  kt_w32(record, kt_r32(record) | k_active);
  kt_w32(record + 12, routine & 0x00FFFFFF);
}

void task_stop(uint32_t slot) {
  uint32_t record = kt_r32(slot);
  kt_w32(record, kt_r32(record) & ~k_active);
}

namespace {

// Applies a change to count records from the slot's record, stepping by
// each record's size word. The count comes from the caller's guest data: no
// group holds more records than RAM does, and a record of size 0 would
// keep the walk on itself, where every further step repeats the same
// write.
template <class Change>
void task_group_walk(uint32_t slot, uint32_t count, Change change) {
  uint32_t record = kt_r32(slot);
  if (count > k_max_tasks) count = k_max_tasks;
  for (uint32_t i = 0; i < count && in_ram(record, 16); i++) {
    change(record);
    uint32_t size = kt_r32(record + 8);
    if (size == 0) break;
    record += size;
  }
}

}  // namespace

void task_group_stop(uint32_t slot, uint32_t count) {
  task_group_walk(slot, count,
                  [](uint32_t record) { kt_w32(record, kt_r32(record) & ~k_active); });
}

// The routine word becomes 0x0001xxxx: its high half 0x0001, its low half
// the caller's.
void task_group_start(uint32_t slot, uint32_t count, uint32_t low_half) {
  task_group_walk(slot, count, [low_half](uint32_t record) {
    kt_w32(record, kt_r32(record) | k_active);
    kt_w16(record + 12, k_group_routine_high);
    kt_w16(record + 14, low_half & 0xFFFF);
  });
}

// ---- the per-field begin and the state dispatch ---------------------------------

void game_state_run() {
  uint32_t s = kt_r8(k_game_state);
  kt_w8(k_state_running, uint8_t(s));
  uint32_t mask = (s & 0x20) ? 0 : 0x80000000u >> (s & 31);
  kt_w32(k_state_mask, mask);
  uint32_t routine = kt_r32(k_state_table + 4 * s);
  r3d_api_game_owner(0xFFFF0000u | s, routine);
  kt_ctx.r[4] = mask;
  kt_ctx.r[2] = 0x80000000;
  kt_ctx.r[5] = routine;
  kt_ctx.r[3] = 4 * s;
  if (dq_thunk_fn thunk = dq_handler(routine, 0)) {
    thunk(0);
  } else {
    dq_dispatch_fallback(routine);
  }
  r3d_api_game_owner(0, 0);
}

void frame_dividers_tick() {
  uint8_t f = kt_r8(k_frame_counter_low);
  kt_w8(k_frame_dividers + 2, f & 1);
  kt_w8(k_frame_dividers + 4, f & 3);
  kt_w8(k_frame_dividers + 8, f & 7);
  static const uint8_t k_counted[] = {3, 5, 6, 7, 9, 10};
  for (uint8_t n : k_counted) {
    uint8_t next = uint8_t(kt_r8(k_frame_dividers + n) + 1);
    kt_w8(k_frame_dividers + n, next < n ? next : 0);
  }
}

void frame_begin() {
  uint32_t count = kt_r32(k_frame_counter) + 1;
  kt_w32(k_frame_counter, count);
  kt_w8(k_sysctl_output, uint8_t(count));
  switches_read_main();
  service_read();
  adc_update();
  system_cars().controls_read();
  link_before_state();
  game_state_run();
  frame_dividers_tick();
}

void frame_begin_abi() {
  kt_ctx.xer |= k_xer_ca;
  frame_begin();
}

// ---- vblank ----------------------------------------------------------------------

void vblank_install() {
  kt_w32(k_vblank_hook, k_fn_vblank_routine);
  kt_w32(k_irq04_hook, 0);
  kt_w32(k_irq08_hook, 0);
  kt_w32(k_command_list_pointer, k_command_list);
  kt_w32(k_text_buffer_pointer, k_text_buffer);
}

void vblank_routine() {
  uint32_t old_bank = 0, word = 0;
  // The vblank routine goes on whether the board takes the bank or not.
  static_cast<void>(crom_set_bank(4, &old_bank, &word));
  kt_idle(0);
  palette_queue_drain();
  cmd_list_run();
  layers_scroll_commit();
  static_cast<void>(crom_set_bank(old_bank, &old_bank, &word));
  drive_board_service();
  coin_meters_update();
  if (kt_r8(k_test_request)) return;
  coin_update();
  credit_sound_update();
  system_testmode().bookkeep_field();
  system_testmode().test_switch_poll();
}

// ---- the field wait --------------------------------------------------------------

// Waits for the end of the field: first for the vblank's reload of the
// decrementer, then for the decrementer interrupt that counts the field.
uint32_t frame_end_wait() {
  while (int32_t(irq_dec_read()) < 0) kt_idle_to_tick(3);
  kt_w32(k_tilegen_reg3, 0x03000000);
  constexpr int k_gsub_vwait = 4;
  if (kt_fine_on()) kt_gsub_push(k_gsub_vwait);
  uint8_t seen = kt_r8(k_field_byte);
  uint8_t now;
  while ((now = kt_r8(k_field_byte)) == seen) kt_idle_to_tick(3);
  if (kt_fine_on()) kt_gsub_pop();
  if (now > 1) kt_w8(k_late_fields, uint8_t(kt_r8(k_late_fields) + 1));
  kt_w8(k_field_wait_byte, 0);
  kt_w32(k_field_byte, 0);
  kt_w8(k_field_wait_end, 0);
  return now;
}

void frame_end_wait_abi() {
  uint32_t seen = frame_end_wait();
  kt_ctx.r[3] = seen;
  kt_set_cr0(int32_t(seen) - 2);
}

// ---- start check and backup verdict ---------------------------------------------

int32_t game_can_start() {
  if (kt_r8(k_free_play) == 1) return (kt_r32(k_switch_record) & k_start_switches) ? -1 : 0;
  return int32_t(credits_enough(1, 0, 0) & 0xFF);
}

uint32_t bkup_startup_verdict() {
  uint8_t status = kt_r8(k_board_status);
  if (status & k_status_backup_failed) bkup_abort();
  if (status & k_status_backup_unknown) system_testmode().backup_clear_all();
  return status;
}

void bkup_abort() {
  uint32_t sp = kt_ctx.r[1];
  kt_w32(sp - 8, sp);
  kt_ctx.r[1] = sp - 16;
  con_printf(k_backup_abort_cell, kt_ctx.r[1], k_backup_abort_text);
  kt_ctx.r[1] = sp;
  hang();
}

SYSTEM_TASK_ROUTINES(KT_ROUTINE_FORMS)
