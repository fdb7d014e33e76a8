// Polygon-animation streaming (see polyanim.h).
#include "game/world/polyanim.h"

#include "game/system/matrix.h"
#include "game/world/frame_end.h"
#include "game/world/models.h"
#include "game/world/scsidma.h"
#include "game/world/transfer.h"
#include "r3d/walk/r3d_poly.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The words +28 to +60 after reset. Their meaning belongs to the model
// code; +44/+56 bound the small work area and +48/+60 the model-copy area.
struct reset_word {
  uint32_t offset;
  uint32_t value;
};
constexpr reset_word k_reset_words[] = {
    {28, 0},
    {32, k_model_small_area},
    {36, k_model_copy_area},
    {40, 0x00100000},
    {44, k_model_small_end},
    {48, k_model_small_area},
    {52, 0},
    {56, k_model_small_area},
    {60, k_model_copy_area},
};

constexpr uint32_t k_frame_bytes = 16;  // the frame a slot routine is called under
constexpr uint32_t k_body_frame_bytes = 64;
constexpr uint32_t k_cr_fields_kept = 0x0000FFFF;  // fields 4-7

bool g_list_cut_logged = false;

uint32_t work_record() { return kt_r32(k_model_work); }

uint32_t slot_block(uint32_t record, uint32_t n) { return record + k_pa_slot_bytes * (n + 1); }

uint32_t slot_entry(uint32_t n) { return k_polyanim_table + k_pa_entry_bytes * n; }

// Fields 0-3 from the flag bits a slot routine tests: GT when set, EQ when
// clear, with XER's summary-overflow bit.
uint32_t slot_cr(uint16_t flags) {
  constexpr uint16_t bits[4] = {k_pa_flag_field_a, k_pa_flag_field_b, k_pa_flag_c, k_pa_flag_d};
  uint32_t cr = kt_ctx.cr & k_cr_fields_kept;
  for (int k = 0; k < 4; k++) {
    uint32_t field = ((flags & bits[k]) ? k_cr_gt : k_cr_eq) | kt_ctx.xer >> 31;
    cr |= field << (28 - 4 * k);
  }
  return cr;
}

// Runs slot n's routine under its register contract and frame.
void run_slot(uint32_t record, uint32_t n, uint32_t count, uint32_t t0) {
  uint32_t sp = kt_ctx.r[1];
  uint32_t frame = sp - k_frame_bytes;
  kt_w32(frame, n);
  kt_w32(frame + 4, count - n);
  kt_w32(frame + 8, k_polyanim_table);
  kt_w32(frame + 12, record);
  kt_ctx.r[1] = frame;
  uint16_t flags = kt_r16(record + k_pa_flags);
  uint32_t routine = kt_r32(slot_entry(n));
  kt_ctx.r[3] = flags;
  kt_ctx.r[4] = flags & k_pa_flag_field_a;
  kt_ctx.r[19] = 0;
  kt_ctx.r[12] = slot_block(record, n);
  kt_ctx.r[26] = n;
  kt_ctx.r[21] = k_pa_slot_bytes * n;
  kt_ctx.r[27] = k_polyanim_table;
  kt_ctx.r[31] = slot_entry(n);
  kt_ctx.r[20] = routine;
  kt_ctx.ctr = routine;
  if (n == 0) kt_ctx.r[0] = t0;
  kt_ctx.cr = slot_cr(flags);
  kt_call(routine);
  kt_ctx.r[1] = sp;
  kt_ctx.xer |= k_xer_ca;
  kt_loop_edge();
}

// The load request: spawn once the countdown has run out.
void serve_load(uint32_t record) {
  int16_t countdown = int16_t(kt_r16(record + k_pa_countdown));
  if (countdown > 0) {
    kt_w16(record + k_pa_countdown, uint16_t(countdown - 1));
    return;
  }
  kt_call(k_fn_demo_spawn_car_objects);
  if (kt_r32(kt_r32(k_course_objects_word)) & 1) kt_call(k_fn_demo_spawn_course_objects);
  kt_w16(record + k_pa_flags, 0);
  kt_w16(record + k_pa_countdown, 0);
}

// The length of the list that still leaves room for its end below the
// flagged-polygon table; moves past it are dropped (logged once). The
// list helper already refuses such moves; this holds for routines that
// write the list themselves.
uint32_t list_length_kept() {
  uint32_t length = kt_r32(k_model_dma_list);
  uint64_t room = k_model_flagged - k_model_dma_entries - k_dma_end_bytes;
  if (length <= room) return length;
  uint32_t kept = uint32_t(room - room % k_scripts_move_bytes);
  if (!g_list_cut_logged) {
    kt_log_write("[polyanim] streaming list of %u bytes passes %08X: cut to %u bytes\n", length,
                 k_model_flagged, kept);
    g_list_cut_logged = true;
  }
  kt_w32(k_model_dma_list, kept);
  return kept;
}

// Ends the collected list and starts it; false when there is none.
bool send_list(uint32_t record) {
  uint32_t length = list_length_kept();
  if (length == 0) return false;
  kt_w8(record + k_pa_dma_pending, 1);
  poly_list_report(k_model_dma_entries, k_model_dma_entries + length);
  uint32_t end = k_model_dma_entries + length;
  kt_w32(end, __builtin_bswap32(k_scripts_end));
  kt_w32(end + 4, __builtin_bswap32(k_scripts_end_operand));
  scsidma_run(k_model_dma_entries);
  return true;
}

bool stream_slots(uint32_t record, uint32_t t0) {
  uint32_t count = kt_r16(record + k_pa_slots);
  for (uint32_t n = 0; n < count; n++) run_slot(record, n, count, t0);
  kt_timing_point();
  kt_w16(record + k_pa_flags,
         kt_r16(record + k_pa_flags) & uint16_t(~(k_pa_flag_field_a | k_pa_flag_field_b)));
  kt_w32(k_polyanim_time, (kt_timebase(k_spr_tbl_read) - t0) / k_pa_time_unit);
  return send_list(record);
}

// The registers the field routine keeps for its caller across the slot routines.
struct kept_regs {
  uint32_t r12;
  uint32_t r19_31[13];
};

kept_regs keep_regs() {
  kept_regs k;
  k.r12 = kt_ctx.r[12];
  for (int i = 0; i < 13; i++) k.r19_31[i] = kt_ctx.r[19 + i];
  return k;
}

void put_back(const kept_regs& k) {
  kt_ctx.r[12] = k.r12;
  for (int i = 0; i < 13; i++) kt_ctx.r[19 + i] = k.r19_31[i];
}

}  // namespace

// ---- the task -----------------------------------------------------------------------------

void polyanim_reset() {
  for (uint32_t n = 0; n < k_pa_max_slots; n++) {
    kt_w32(slot_entry(n), 0);
    kt_w32(slot_entry(n) + 4, 0);
  }
  uint32_t record = work_record();
  kt_w16(record + k_pa_flags, k_pa_load_request);
  kt_w16(record + k_pa_slots, 0);
  kt_w16(record + k_pa_countdown, 0);
  kt_w8(record + k_pa_dma_pending, 0);
  for (const reset_word& w : k_reset_words) kt_w32(record + w.offset, w.value);
}

void polyanim_request_load() {
  uint32_t record = work_record();
  kt_w16(record + k_pa_flags, k_pa_load_request);
  kt_w16(record + k_pa_countdown, 0);
}

uint32_t polyanim_alloc(uint32_t record) {
  uint32_t n = kt_r16(record + k_pa_slots);
  if (n >= k_pa_max_slots) return k_pa_no_slot;
  kt_w16(record + k_pa_slots, uint16_t(n + 1));
  return n;
}

bool polyanim_field(uint32_t record) {
  mtx_saved matrix = mtx_save();
  uint32_t t0 = kt_timebase(k_spr_tbl_read);
  kt_timing_point();
  kt_w32(k_model_dma_list, 0);
  r3d_api_model_queue_reset();
  kt_timing_point();
  bool sent = false;
  if (kt_r16(record + k_pa_flags) & k_pa_load_request) {
    serve_load(record);
  } else {
    sent = stream_slots(record, t0);
  }
  kt_timing_point();
  mtx_restore(matrix);
  return sent;
}

void polyanim_list_wait() {
  uint32_t record = work_record();
  if (!kt_r8(record + k_pa_dma_pending)) return;
  kt_w8(record + k_pa_dma_pending, 0);
  kt_idle_slow(0);
  scsidma_wait();
}

// The same three leaving what the guest routines leave for their callers.
void polyanim_start_kept(uint32_t record) {
  kt_w32(record + k_pa_routine, k_fn_polyanim_frame);
  polyanim_reset();
  kt_ctx.r[19] = k_fn_polyanim_frame;
  kt_ctx.ctr = 0;
}

void polyanim_frame_kept(uint32_t record) {
  kept_regs kept = keep_regs();
  bool sent = polyanim_field(record);
  put_back(kept);
  if (sent) kt_ctx.xer &= ~k_xer_ca;
}

void polyanim_dma_wait_kept() {
  polyanim_list_wait();
  kt_ctx.r[3] = uint32_t(-1);
}

// The task routines the resolver reaches through a routine pointer.
void polyanim_start(uint32_t record) { polyanim_start_kept(record); }
void polyanim_frame(uint32_t record) { polyanim_frame_kept(record); }
void polyanim_dma_wait(uint32_t) { polyanim_dma_wait_kept(); }

// ---- transfer helpers ---------------------------------------------------------------------

uint64_t copy_blocks64(uint32_t source, uint32_t destination, uint32_t bytes) {
  uint64_t from = source;
  uint64_t to = destination;
  do {
    for (uint32_t k = 0; k < k_pa_block_bytes; k += 4) kt_w32(uint32_t(to + k), kt_r32(uint32_t(from + k)));
    kt_cyc += k_pa_block_insns;
    from += k_pa_block_bytes;
    to += k_pa_block_bytes;
  } while (to - destination < bytes);
  return to;
}

void poly_image_from_rom() { copy_blocks64(k_model_rom, k_r3d_staging, k_pa_image_bytes); }

void poly_ram_send(uint32_t source, uint32_t word_address, uint32_t count) {
  poly_model_report(k_models_kind_image, 1, word_address, source, count);
  kt_timing_point();
  r3d_send_words_raw(k_poly_base | 4 * word_address, source, count);
  kt_timing_point();
}

// ---- adapters ---------------------------------------------------------------------------

void poly_ram_send_abi() {
  uint32_t count = kt_ctx.r[5];
  poly_ram_send(kt_ctx.r[3], kt_ctx.r[4], count);
  kt_ctx.r[5] = count;
  kt_ctx.xer &= ~k_xer_ca;
  kt_set_crf_bits(0, k_cr_eq | kt_ctx.xer >> 31);
  kt_set_crf_bits(1, k_cr_lt | kt_ctx.xer >> 31);
}

void polyanim_alloc_abi() {
  uint32_t record = kt_ctx.r[12];
  uint32_t n = polyanim_alloc(record);
  kt_ctx.r[19] = n;
  if (n != k_pa_no_slot) kt_ctx.r[27] = slot_block(record, n);
}

// Entered behind the field routine's prologue: the field routine, then the prologue's saved
// registers back from the frame at r1 and the frame popped.
void polyanim_frame_body_abi() {
  polyanim_frame_kept(kt_ctx.r[12]);
  uint32_t sp = kt_ctx.r[1];
  kt_ctx.r[31] = kt_r32(sp + 4);
  kt_ctx.r[12] = kt_r32(sp);
  for (uint32_t k = 0; k < 4; k++) {
    kt_ctx.r[27 + k] = kt_r32(sp + 16 + 4 * k);
    kt_ctx.r[23 + k] = kt_r32(sp + 32 + 4 * k);
    kt_ctx.r[19 + k] = kt_r32(sp + 48 + 4 * k);
  }
  kt_ctx.r[1] = sp + k_body_frame_bytes;
}

WORLD_POLYANIM_ROUTINES(KT_ROUTINE_FORMS)
