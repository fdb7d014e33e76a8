// The task scheduler and the frame cycle.
//
// Tasks live in guest RAM from 0x180000, built once from the descriptor
// table of the program image; the game switches them on and off with their
// active bit and changes their behaviour by rewriting their routine word.
// Record sizes, counts and addresses come from guest memory: the walks stay
// inside guest RAM and end after the table's count.
#include "game/system/tasks.h"

#include "game/cars/car_services.h"
#include "game/system/system_least.h"
#include "game/testmode/testmode_services.h"
#include "r3d/r3d.h"
#include "runtime/dq.h"
#include "runtime/guest_mem.h"
#include "runtime/guest_sys.h"
#include "runtime/log.h"
#include "runtime/routine.h"
#include "runtime/stage.h"

namespace {

constexpr uint32_t k_active = 0x00000001;
constexpr uint32_t k_descriptor_size = 20;
// No more records fit in guest RAM than this many of the smallest kind.
constexpr uint32_t k_max_tasks = (k_ram_size - k_task_records) / 16;

constexpr uint32_t k_frame_counter = 0x100000;
constexpr uint32_t k_frame_low = 0x100003;
constexpr uint32_t k_state_mask = 0x104000;
constexpr uint32_t k_state_running = 0x104004;
constexpr uint32_t k_test_request = 0x104007;
constexpr uint32_t k_countdown = 0x104580;
constexpr uint32_t k_dividers = 0x105269;
constexpr uint32_t k_output_1c = 0xF010001C;
constexpr uint32_t k_status_bits = 0x10005C;
constexpr uint32_t k_switch_word = 0x100090;
constexpr uint32_t k_free_play = 0x1000F8;
constexpr uint32_t k_start_switches = 0x40000010;


constexpr uint8_t k_backup_failed = 0x01;
constexpr uint8_t k_backup_unknown = 0x08;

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

// Condition field 0 "less" with XER's summary overflow copied.
void cr0_less() { kt_ctx.cr = (kt_ctx.cr & 0x0FFFFFFFu) | (0x8u | (kt_ctx.xer >> 31)) << 28; }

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

void tasks_init_abi() { kt_ctx.r[12] = tasks_init(); }

uint32_t tasks_run_all() {
  uint32_t n = task_count();
  kt_w32(k_countdown, n);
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
      cr0_less();
      if (visited > 0) kt_ctx.xer |= k_xer_ca;
      if (dq_thunk_fn thunk = dq_handler(routine, 1)) {
        dq_call_charged(routine, thunk, record);
      } else {
        dq_dispatch_fallback(routine);
      }
      // A routine may move the walk to another record.
      record = kt_ctx.r[12];
      if (!in_ram(record, 16)) continue;
    }
    record += kt_r32(record + 8);
    uint32_t left = kt_r32(k_countdown) - 1;
    kt_w32(k_countdown, left);
    if (int32_t(left) <= 0 || visited + 1 >= k_max_tasks) break;
  }
  r3d_api_game_owner(0, 0);
  return record;
}

void tasks_run_all_abi() {
  uint32_t reached = tasks_run_all();
  kt_ctx.r[12] = reached;
  if (kt_r32(k_countdown) != 0xFFFFFFFF) kt_ctx.xer |= k_xer_ca;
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

// The count comes from the caller's guest data: no group holds more records
// than RAM does, and a record of size 0 would keep the walk on itself, where
// every further step repeats the same write.
void task_group_stop(uint32_t slot, uint32_t count) {
  uint32_t record = kt_r32(slot);
  if (count > k_max_tasks) count = k_max_tasks;
  for (uint32_t i = 0; i < count && in_ram(record, 16); i++) {
    kt_w32(record, kt_r32(record) & ~k_active);
    uint32_t size = kt_r32(record + 8);
    if (size == 0) break;
    record += size;
  }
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
    dq_call_charged(routine, thunk, 0);
  } else {
    dq_dispatch_fallback(routine);
  }
  r3d_api_game_owner(0, 0);
}

void game_state_dispatch_abi() { game_state_run(); }

void frame_dividers_tick() {
  uint8_t f = kt_r8(k_frame_low);
  kt_w8(k_dividers + 2, f & 1);
  kt_w8(k_dividers + 4, f & 3);
  kt_w8(k_dividers + 8, f & 7);
  static const uint8_t k_counted[] = {3, 5, 6, 7, 9, 10};
  for (uint8_t n : k_counted) {
    uint8_t next = uint8_t(kt_r8(k_dividers + n) + 1);
    kt_w8(k_dividers + n, next < n ? next : 0);
  }
}

void frame_dividers_tick_abi() { frame_dividers_tick(); }

void frame_begin() {
  uint32_t count = kt_r32(k_frame_counter) + 1;
  kt_w32(k_frame_counter, count);
  kt_w8(k_output_1c, uint8_t(count));
  switches_read_main();
  io_service_read();
  io_adc_update();
  controls_read();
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
  kt_w32(0x100014, 0x00018144);
  kt_w32(0x100018, 0);
  kt_w32(0x10001C, 0);
  kt_w32(0x10004C, 0x00101600);
  kt_w32(0x100050, 0x00102000);
}

void vblank_install_abi() { vblank_install(); }

void vblank_routine() {
  uint32_t old_bank = 0, word = 0;
  crom_set_bank(4, &old_bank, &word);
  kt_idle(0);
  palette_queue_drain();
  cmd_list_run();
  layers_scroll_commit();
  crom_set_bank(old_bank, &old_bank, &word);
  drive_board_service();
  coin_meters_update();
  if (kt_r8(k_test_request)) return;
  coin_update();
  credit_sound_update();
  bookkeep_field();
  test_switch_poll();
}

void vblank_routine_abi() { vblank_routine(); }

// ---- the field wait --------------------------------------------------------------

// Waits for the end of the field: first for the vblank's reload of the
// decrementer, then for the decrementer interrupt that counts the field.
uint32_t frame_end_wait() {
  while (int32_t(kt_ctx.spr[k_spr_dec]) < 0) kt_idle_to_tick(3);
  kt_w32(0xF118000C, 0x03000000);
  constexpr int k_gsub_vwait = 4;
  if (kt_fine_on()) kt_gsub_push(k_gsub_vwait);
  uint8_t seen = kt_r8(0x100037);
  uint8_t now;
  while ((now = kt_r8(0x100037)) == seen) kt_idle_to_tick(3);
  if (kt_fine_on()) kt_gsub_pop();
  if (now > 1) kt_w8(0x100009, uint8_t(kt_r8(0x100009) + 1));
  kt_w8(0x10000A, 0);
  kt_w32(0x100037, 0);
  kt_w8(0x10003B, 0);
  return now;
}

void frame_end_wait_abi() {
  uint32_t seen = frame_end_wait();
  kt_ctx.r[3] = seen;
  kt_set_cr0(int32_t(seen) - 2);
}

// ---- start check and backup verdict ---------------------------------------------

int32_t game_can_start() {
  if (kt_r8(k_free_play) == 1) return (kt_r32(k_switch_word) & k_start_switches) ? -1 : 0;
  return int32_t(credits_enough(1) & 0xFF);
}

void game_can_start_abi() { kt_ctx.r[3] = uint32_t(game_can_start()); }

uint32_t bkup_startup_verdict() {
  uint8_t status = kt_r8(k_status_bits);
  if (status & k_backup_failed) bkup_abort();
  if (status & k_backup_unknown) backup_clear_all();
  return status;
}

void bkup_startup_verdict_abi() { kt_ctx.r[3] = bkup_startup_verdict(); }

void bkup_abort() {
  uint32_t sp = kt_ctx.r[1];
  kt_w32(sp - 8, sp);
  kt_ctx.r[1] = sp - 16;
  con_printf(0xF10F8A24, kt_ctx.r[1], 0x8CD44);
  kt_ctx.r[1] = sp;
  hang();
}

void bkup_abort_abi() { bkup_abort(); }

KT_REGISTER(bkup_startup_verdict, 0x13BAC, kt_kind::verified)
KT_REGISTER(bkup_abort, 0x13BC4, kt_kind::draft)
KT_REGISTER(tasks_init, 0x13C1C, kt_kind::verified)
KT_REGISTER(frame_begin, 0x13C80, kt_kind::verified)
KT_REGISTER(tasks_run_all, 0x13CCC, kt_kind::verified)
KT_REGISTER(game_state_dispatch, 0x13D24, kt_kind::verified)
KT_REGISTER(vblank_install, 0x18114, kt_kind::verified)
KT_REGISTER(vblank_routine, 0x18144, kt_kind::verified)
KT_REGISTER(game_can_start, 0x181AC, kt_kind::verified)
KT_REGISTER(frame_dividers_tick, 0x1820C, kt_kind::verified)
KT_REGISTER(frame_end_wait, 0x30704, kt_kind::verified)
