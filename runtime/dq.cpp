// Indirect-call resolver: the table of guest addresses called through
// function pointers, its thunks, the lookup, the fallback through the run
// loop, the charged-call protocol and the dispatch log.
#include "runtime/dq.h"

#include <cstddef>
#include <cstdlib>
#include <iterator>

#include "game/cars/car_services.h"
#include "game/course/course_services.h"
#include "game/race/race_services.h"
#include "game/system/tasks.h"
#include "game/world/world_services.h"
#include "runtime/func_table.h"
#include "runtime/guest_mem.h"
#include "runtime/log.h"
#include "runtime/routine.h"

// ---- the table's rows ------------------------------------------------------------
//
// X(six hex digits of the guest address, routine, thunk kind, restricted).
// Kinds: plain passes the argument on; pointer passes a host pointer to the
// record in guest RAM; frame builds the guest call site's 16-byte stack
// frame around the call; pointer_frame does both; by_address runs the
// address through the registry (the routine's own module offers no native
// form yet). Restricted rows (1) are the task routines, which only the task
// list may call; the other rows are game states and routines called with
// no argument. Sorted by address, one row per address.
#define DQ_ROWS(X) \
  X(013D6C, power_on,                      frame,         0) \
  X(013EB4, power_on_wait,                 plain,         0) \
  X(013EEC, attract_reset,                 plain,         0) \
  X(0141C0, attract_opening,               plain,         0) \
  X(014220, opening_title,                 plain,         0) \
  X(014278, opening_logo,                  plain,         0) \
  X(0142F8, opening_hold,                  plain,         0) \
  X(01433C, opening_link_sync,             plain,         0) \
  X(01438C, opening_done,                  plain,         0) \
  X(014400, demo_init,                     frame,         0) \
  X(0144B8, demo_run,                      plain,         0) \
  X(014520, demo_start_tasks,              plain,         0) \
  X(0148EC, demo_drive,                    plain,         0) \
  X(014928, demo_done,                     plain,         0) \
  X(014934, demo_after_init,               plain,         0) \
  X(0149BC, demo_after_wait,               plain,         0) \
  X(014A40, attract_scene_init,            plain,         0) \
  X(014B1C, attract_scene_wait,            plain,         0) \
  X(014BC8, attract_title_init,            plain,         0) \
  X(014F08, attract_title_wait,            plain,         0) \
  X(0159A0, course_select_init,            frame,         0) \
  X(015CFC, course_select_run,             frame,         0) \
  X(015D34, cs_begin,                      plain,         0) \
  X(015E2C, cs_choose,                     plain,         0) \
  X(016004, cs_course_decided,             plain,         0) \
  X(01609C, cs_finish,                     plain,         0) \
  X(016444, race_start_init,               frame,         0) \
  X(0164F4, race_start_run,                frame,         0) \
  X(01652C, race_start_next,               plain,         0) \
  X(01653C, race_start_tasks,              plain,         0) \
  X(0168D4, race_start_countdown,          plain,         0) \
  X(016AAC, race_begin,                    plain,         0) \
  X(016AD8, race_run,                      plain,         0) \
  X(016E4C, task_park,                     pointer,       1) \
  X(016E74, task_idle,                     plain,         0) \
  X(0175D8, game_over_init,                plain,         0) \
  X(0177E8, game_over_wait,                plain,         0) \
  X(01782C, race_teardown,                 plain,         0) \
  X(017E1C, overlay_attract_task_0_call,   plain,         1) \
  X(017E48, overlay_attract_task_1,        pointer,       1) \
  X(017E78, overlay_attract_task_run,      plain,         0) \
  X(017E9C, overlay_race_task_0,           pointer,       1) \
  X(017EAC, overlay_race_task_run,         plain,         0) \
  X(018144, vblank_routine,                plain,         0) \
  X(01C6EC, car_park_start_call,           plain,         1) \
  X(01C714, car_parked_field,              plain,         0) \
  X(01DDA4, path_car_lane_start_call,      plain,         1) \
  X(01DE20, path_car_field_call,           plain,         1) \
  X(026148, demo_car_start,                pointer,       1) \
  X(026260, rival_car_field_call,          plain,         1) \
  X(02641C, rival_retire_start_call,       plain,         1) \
  X(026460, rival_retiring_field_call,     plain,         1) \
  X(026544, rival_waiting_field_call,      plain,         1) \
  X(0265B8, rival_stopped_field_call,      plain,         1) \
  X(027934, race_order_task_start,         pointer,       1) \
  X(027964, order_task_field_call,         plain,         1) \
  X(02808C, select_task_start_call,        plain,         1) \
  X(0281B4, select_task_field_call,        plain,         1) \
  X(0284D4, select_step_end,               pointer,       1) \
  X(028674, select_course_field_call,      plain,         1) \
  X(028B4C, select_course_done_field_call, plain,         1) \
  X(028DFC, select_car_field_call,         plain,         1) \
  X(029268, select_trans_field_call,       plain,         1) \
  X(02A12C, select_trans_hold_field_call,  plain,         1) \
  X(02A4F4, select_summary_screen_call,    plain,         1) \
  X(02A8B4, select_screen_flag_clear,      plain,         0) \
  X(02AAD0, camera_demo_script_call,       plain,         1) \
  X(02ABEC, camera_course_script_call,     plain,         1) \
  X(02ADD0, camera_script_step_call,       plain,         1) \
  X(02BD04, camera_view_start_call,        plain,         1) \
  X(02BD80, camera_view_update_call,       plain,         1) \
  X(02C454, camera_director_start_call,    plain,         1) \
  X(02C460, camera_apply_call,             plain,         1) \
  X(02CE9C, scene_b_init_call,             plain,         1) \
  X(02CF5C, scene_b_step_call,             plain,         1) \
  X(02CFD8, scene_c_init,                  pointer,       1) \
  X(02D00C, scene_c_step,                  pointer_frame, 1) \
  X(02D084, scene_sweep_init,              pointer,       1) \
  X(02D0B8, scene_sweep_step_call,         plain,         1) \
  X(02D12C, scene_keyed_init_call,         plain,         1) \
  X(02D17C, scene_keyed_step_call,         plain,         1) \
  X(02D200, scene_flat_init,               pointer,       1) \
  X(02D240, scene_flat_step_call,          plain,         1) \
  X(02D2D8, scene_fixed_1_init_call,       plain,         1) \
  X(02D43C, scene_fixed_3_init_call,       plain,         1) \
  X(02D4E0, scene_fixed_4a_init_call,      plain,         1) \
  X(02D534, scene_fixed_4b_init_call,      plain,         1) \
  X(02D64C, scene_fixed_5_init_call,       plain,         1) \
  X(02F008, player_car_draw_init,          pointer,       1) \
  X(02F1B4, cars_draw_step_call,           plain,         1) \
  X(032F58, scenery_init_call,             plain,         1) \
  X(0339A4, scenery_draw_table_call,       plain,         1) \
  X(033B98, course_objects_init,           pointer,       1) \
  X(033BDC, course_objects_step_call,      plain,         1) \
  X(033CE4, course_objects_end_call,       plain,         1) \
  X(033E78, cobj_seen_object_start,        plain,         1) \
  X(033EA8, seen_object_draw_call,         plain,         1) \
  X(033EF8, cobj_flyer_start,              pointer,       1) \
  X(033F58, flyer_draw_33F58_call,         plain,         1) \
  X(0341A4, cobj_lap_board_start,          pointer,       1) \
  X(0341DC, cobj_lap_board_draw,           pointer,       1) \
  X(034328, cobj_train_start,              plain,         1) \
  X(034338, train_draw_call,               plain,         1) \
  X(03441C, cobj_group_start,              pointer,       1) \
  X(034460, group_draw_call,               plain,         1) \
  X(0344E4, cobj_spinner_a_start,          plain,         1) \
  X(034514, spinner_a_draw_call,           plain,         1) \
  X(03456C, cobj_spinner_b_start,          plain,         1) \
  X(03459C, spinner_b_draw_call,           plain,         1) \
  X(034A9C, cobj_034AD0_start,             pointer,       1) \
  X(034AD0, chaser_lights_draw_call,       plain,         1) \
  X(034C84, cobj2_billboards_start,        pointer,       1) \
  X(034CB0, cobj2_billboards_draw,         pointer,       1) \
  X(034EA8, objects_draw_scene_1_call,     plain,         1) \
  X(034ECC, objects_draw_scene_3_call,     plain,         1) \
  X(034EF0, cobj2_final_lap_sign_start,    plain,         1) \
  X(034F20, final_lap_sign_draw_call,      plain,         1) \
  X(034F8C, cobj2_crowd_start,             pointer,       1) \
  X(034FCC, crowd_draw_34FCC_call,         plain,         1) \
  X(035740, cobj2_scenery_start,           pointer,       1) \
  X(035780, scenery_draw_35780_call,       plain,         1) \
  X(035B6C, cobj3_facers_start,            pointer,       1) \
  X(035B98, facers_draw_call,              plain,         1) \
  X(035C94, cobj3_billboard_start,         pointer,       1) \
  X(035D00, billboard_draw_call,           plain,         1) \
  X(035D98, cobj3_lap_anim_start,          pointer,       1) \
  X(035E00, lap_anim_draw_call,            plain,         1) \
  X(035ED0, cobj3_anim_start,              pointer,       1) \
  X(035F08, anim_draw_call,                plain,         1) \
  X(035F70, cobj3_tex_anim_start,          pointer,       1) \
  X(035FB8, tex_anim_draw_call,            plain,         1) \
  X(036058, walker_start_call,             plain,         1) \
  X(0360DC, walker_step_call,              plain,         1) \
  X(036308, wanderer_start_call,           plain,         1) \
  X(036360, wanderer_step_call,            plain,         1) \
  X(036908, cobj4_path_object_start,       pointer,       1) \
  X(0369A0, path_object_step_call,         plain,         1) \
  X(036E74, cobj4_seen_object_a_start,     plain,         1) \
  X(036EA4, cobj4_seen_object_a_wait,      plain,         1) \
  X(036EC0, seen_object_a_draw_call,       plain,         1) \
  X(036F10, cobj4_seen_object_b_start,     plain,         1) \
  X(036F40, cobj4_seen_object_b_wait,      plain,         1) \
  X(036F5C, seen_object_b_draw_call,       plain,         1) \
  X(036FA8, cobj4_swell_boat_start,        plain,         1) \
  X(036FD8, cobj4_swell_boat_wait,         plain,         1) \
  X(036FF4, swell_boat_draw_call,          plain,         1) \
  X(0370EC, cobj4_ripple_boat_start,       plain,         1) \
  X(03711C, ripple_boat_draw_call,         plain,         1) \
  X(037214, cobj4_crowd_start,             pointer,       1) \
  X(037240, crowd_draw_call,               plain,         1) \
  X(037368, cobj4_ring_start,              plain,         1) \
  X(037390, ring_draw_call,                plain,         1) \
  X(037528, prop_start_call,               plain,         1) \
  X(0376B4, prop_update_call,              plain,         1) \
  X(037F4C, scenery_start_call,            plain,         1) \
  X(037F98, scenery_draw_37F98_call,       plain,         1) \
  X(038024, hud_start_call,                plain,         1) \
  X(0381C0, hud_update_call,               plain,         1) \
  X(03AF6C, logo_page_init_call,           plain,         1) \
  X(03B034, logo_page_frame_call,          plain,         1) \
  X(03B0B0, demo_overlay_init_call,        plain,         1) \
  X(03B14C, demo_view_wait_call,           plain,         1) \
  X(03B174, demo_views_frame_call,         plain,         1) \
  X(03B7EC, ranking_screen_init_call,      plain,         1) \
  X(03B884, ranking_screen_frame_call,     plain,         1) \
  X(03BAB0, countdown_init_call,           plain,         1) \
  X(03BB1C, countdown_frame_call,          plain,         1) \
  X(03BEAC, results_screen_init_call,      plain,         1) \
  X(03C260, results_screen_frame_call,     plain,         1) \
  X(03C598, cameo_init_call,               plain,         1) \
  X(03C648, cameo_first_frame_call,        plain,         1) \
  X(03C70C, cameo_frame_call,              plain,         1) \
  X(0427D0, best_times_screen_start_call,  plain,         1) \
  X(042848, best_times_screen_step_call,   plain,         1) \
  X(0437BC, skid_marks_init_call,          plain,         1) \
  X(043928, skid_marks_update_call,        plain,         1) \
  X(043F54, polyanim_start_call,           plain,         1) \
  X(044090, polyanim_frame_call,           plain,         1) \
  X(0442C4, polyanim_dma_wait_call,        plain,         1) \
  X(045574, figure_init_call,              plain,         1) \
  X(0456A8, figure_task_call,              plain,         1) \
  X(049A20, sun_flare_task_init_call,      plain,         1) \
  X(049AA0, sun_flare_task_call,           plain,         1) \
  X(04AD54, link_task_call,                by_address,    1)

namespace {

// The link task belongs to the game system layer's link module, which offers
// no native form of it yet: its thunk runs it by guest address, with the
// registers as the task list left them (r12 = the record).
void dq_run_by_address(uint32_t address) { kt_call(address); }

// The kind column of a row picks one of these five macros by token pasting, so a new kind needs a
// macro of the same form here. They use the name argument, which the thunk's parameter in DQ_THUNK
// must keep.
#define DQ_INVOKE_plain(hex, routine) dq_thunk_plain(routine, argument)
#define DQ_INVOKE_pointer(hex, routine) dq_thunk_pointer(routine, argument)
// The lambda takes argument by value and makes the whole plain call inside dq_thunk_frame, so the
// stack frame is there for as long as the routine runs.
#define DQ_INVOKE_frame(hex, routine) \
  dq_thunk_frame([argument] { dq_thunk_plain(routine, argument); })
#define DQ_INVOKE_pointer_frame(hex, routine) \
  dq_thunk_frame([argument] { dq_thunk_pointer(routine, argument); })
// The registry call takes no argument, hence the cast to void. The address comes from the row's
// own digits: 04AD54 becomes 0x04AD54.
#define DQ_INVOKE_by_address(hex, routine) \
  (static_cast<void>(argument), dq_run_by_address(0x##hex))

// One function per row, with one signature whatever the kind, so that the table can hold them all
// as plain pointers. The row of task_park expands to h_016E4C, whose body is
// dq_thunk_pointer(task_park, argument).
#define DQ_THUNK(hex, routine, kind, restricted) \
  void h_##hex(uint32_t argument) { DQ_INVOKE_##kind(hex, routine); }
DQ_ROWS(DQ_THUNK)
#undef DQ_THUNK

#define DQ_ADDRESS(hex, routine, kind, restricted) 0x##hex,
constexpr uint32_t k_row_addresses[] = {DQ_ROWS(DQ_ADDRESS)};
#undef DQ_ADDRESS

// Runs at compile time over the bare addresses. Equal neighbours fail as well as descending ones,
// so a duplicate row stops the build.
constexpr bool rows_ascending() {
  for (size_t i = 1; i < std::size(k_row_addresses); i++) {
    if (k_row_addresses[i - 1] >= k_row_addresses[i]) return false;
  }
  return true;
}
// A row added or taken away needs the same change to k_dq_handler_count. With too few rows the
// array would be filled up with zero entries at its end, and address 0 after the highest address
// breaks the search order.
static_assert(std::size(k_row_addresses) == k_dq_handler_count);
static_assert(rows_ascending(), "handlers must be sorted by address, one row per address");

// Built from the same list as handlers, so one row index serves both.
#define DQ_NAME(hex, routine, kind, restricted) #routine,
constexpr const char* k_row_routines[] = {DQ_ROWS(DQ_NAME)};
#undef DQ_NAME

// flags, type, size and routine word: what every task record holds.
constexpr uint32_t k_task_header = 16;

// ---- the dispatch log ----------------------------------------------------------------

constexpr int k_fell_max = 256;

struct fell_row {
  uint32_t address;
  uint64_t count;
};

int g_log = -1;  // -1 until the switch is read
// Kept by dq_reset: a function given to atexit cannot be taken back, so a second registration
// would print the report twice.
int g_report_registered;
// Lookups that found a row while the log was on. dq_handler counts them, whether or not its caller
// then runs the thunk.
uint64_t g_answered;
// In order of first fallback; only the first g_fell_count entries hold data.
fell_row g_fell[k_fell_max];
int g_fell_count;

void report_at_exit() {
  if (g_report_registered) return;
  g_report_registered = 1;
  std::atexit(fell_report);
}

// Reads the switch at the first use after start-up or dq_reset and keeps the answer, so later
// calls cost one comparison. Set, not empty and not beginning with 0 means on: 1 and yes turn it
// on, 0 and 01 do not. Turning it on also arranges the report at exit.
int log_on() {
  if (g_log < 0) {
    const char* v = std::getenv("KT_DISPATCH_LOG");
    g_log = v && *v && *v != '0';
    if (g_log) report_at_exit();
  }
  return g_log;
}

// A linear search over the addresses seen so far, done only while the log is on. A repeated
// address adds to its own entry, so each address takes one slot.
void note_fallback(uint32_t address) {
  for (int i = 0; i < g_fell_count; i++) {
    if (g_fell[i].address == address) {
      g_fell[i].count++;
      return;
    }
  }
  // Once 256 different addresses are held, a new one is not recorded and is missing from the
  // report's total too; those already held go on counting.
  if (g_fell_count < k_fell_max) g_fell[g_fell_count++] = {address, 1};
}

}  // namespace

#define DQ_ENTRY(hex, routine, kind, restricted) {0x##hex, restricted, h_##hex},
extern const dq_handler_entry handlers[k_dq_handler_count] = {DQ_ROWS(DQ_ENTRY)};
#undef DQ_ENTRY

// ---- lookup and calls ------------------------------------------------------------------

dq_thunk_fn dq_handler(uint32_t address, int32_t allow_restricted) {
  // Lower bound: the first row whose address is not below the one sought.
  uint32_t lo = 0, hi = k_dq_handler_count;
  // Rows before lo lie below the address and rows from hi on do not, so the loop ends with lo at
  // the first possible match. For 0x013EC0 that is row 2, 0x013EEC: the addresses differ and the
  // answer is null.
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (handlers[mid].address < address) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // An address above the last row leaves lo at the row count, so the range test must come before
  // the read of handlers[lo].
  if (lo >= uint32_t(k_dq_handler_count) || handlers[lo].address != address) return nullptr;
  // To a caller that does not allow restricted rows, such a row looks just like an unknown
  // address. Only the low byte of the field counts.
  if (!allow_restricted && (handlers[lo].restricted & 0xFF) != 0) return nullptr;
  if (log_on()) g_answered++;
  return handlers[lo].thunk;
}

// Runs the routine by guest address, for addresses the table does not answer. It is counted first,
// so a routine that ends the run through exit is still in the report.
void dq_dispatch_fallback(uint32_t address) {
  if (log_on()) note_fallback(address);
  kt_call(address);
}

// The thunk is not called here but handed to kt_dcall with the guest address it stands for, so the
// call goes through the charged-call protocol. The lambda copies thunk and argument.
void dq_call_charged(uint32_t address, dq_thunk_fn thunk, uint32_t argument) {
  kt_dcall(address, [thunk, argument] { thunk(argument); });
}

// Calls a guest address natively when the table answers it. Restricted rows are not allowed here:
// 0x013EB4 runs power_on_wait through its thunk, while 0x016E4C, though in the table, goes to the
// fallback. The thunk gets 0 because the unrestricted rows are routines called with no argument.
void call_handler(uint32_t address) {
  if (dq_thunk_fn thunk = dq_handler(address, 0)) {
    dq_call_charged(address, thunk, 0);
  } else {
    dq_dispatch_fallback(address);
  }
}

// Turns a guest record address into a host pointer, or null with a log line when the RAM is not
// there or the record does not fit in it. Callers must test for null before using it.
uint8_t* dq_record_pointer(uint32_t record) {
  // The order matters: record must be below k_ram_size before the subtraction, which would wrap
  // otherwise, and the 16 header bytes must fit before the size word at offset 8 is read. Adding
  // instead would not do: 0xFFFFFFF8 + 16 wraps to 8 and would pass.
  if (kt_ram_base != nullptr && record < k_ram_size && k_task_header <= k_ram_size - record) {
    // The record's size word is the step to the next record: the record
    // owns every byte up to there.
    uint32_t size = kt_r32(record + 8);
    // A size word under 16, 0 included, counts as the bare header.
    uint32_t extent = size > k_task_header ? size : k_task_header;
    // The size comes from guest memory and may be any 32-bit value, so it is compared with the
    // room left, not added to record. A record 32 bytes before the end passes with size 32 and is
    // refused with size 64.
    if (extent <= k_ram_size - record) return kt_ram_base + record;
  }
  kt_log_write("[dq] task record %08X does not lie whole in guest RAM: not run\n", record);
  return nullptr;
}

// ---- the dispatch log's report and the tests' controls -------------------------------

void fell_report() {
  // Summed from the entries as they are printed. Nothing is cleared, so calling the report again
  // repeats the lines and adds what came since.
  uint64_t fell = 0;
  for (int i = 0; i < g_fell_count; i++) {
    kt_log_write("[dispatch] 0x%06X fallback %lu\n", g_fell[i].address,
                 static_cast<unsigned long>(g_fell[i].count));
    fell += g_fell[i].count;
  }
  kt_log_write("[dispatch] table %lu fallback %lu\n", static_cast<unsigned long>(g_answered),
               static_cast<unsigned long>(fell));
}

// Takes a row index, not a guest address. Row 0 gives power_on; an index below 0 or past the last
// row gives null, so a caller can count up until null.
const char* dq_handler_routine(int row) {
  return row >= 0 && row < k_dq_handler_count ? k_row_routines[row] : nullptr;
}

// Overrides the environment switch until dq_reset. It does not arrange the report at exit, so
// unless the switch did so earlier, the caller has to call fell_report itself.
void dq_log_enable(int on) { g_log = on ? 1 : 0; }

// Setting g_log to -1 makes the next answered lookup or fallback read the environment again, and
// so drops what dq_log_enable set. Resetting g_fell_count is enough to empty the list, since a new
// entry is written whole over the old one.
void dq_reset() {
  g_log = -1;
  g_answered = 0;
  g_fell_count = 0;
}
