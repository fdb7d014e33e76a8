// The graphics board's status, the frame calibration, the texture send and
// the texture upload queue (see textures.h).
#include "game/system/textures.h"

#include <cstring>

#include "game/system/field_time.h"
#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/system/system_services.h"
#include "game/system/tasks.h"
#include "r3d/front/r3d.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/routine.h"

namespace {

// ---- status ----------------------------------------------------------------------------

constexpr int k_status_flag_top_bit = 27;
// The flag byte of status bit 25, the board's ping: it changes when the
// board has finished a frame.
constexpr uint32_t k_status_flag_ping = 2;
// The status word's bit that the poll's guest routine leaves in r4.
constexpr int k_status_r4_bit = 23;

// The timed poll's charges: before the reads, a read's set-up, each read,
// then the flag split and the return, and after the poll.
constexpr uint32_t k_poll_enter_insns = 9;
constexpr uint32_t k_poll_setup_insns = 2;
constexpr uint32_t k_poll_read_insns = 5;
constexpr uint32_t k_poll_split_insns = 8;
constexpr uint32_t k_poll_return_insns = 12;
constexpr uint32_t k_poll_leave_insns = 1 + 5 + 5 + 16;
// One pass of the calibration's wait between polls.
constexpr uint32_t k_poll_idle_insns = 3;

// The calibration counts at least this many ticks from the board's
// finishing to the vblank.
constexpr uint32_t k_calibrate_min_tail = 32;
// The board finishes a frame within a field of its flush; the wait gives up
// after this many fields of guest time.
constexpr uint64_t k_calibrate_give_up_fields = 4;
// The guest stack frames around the charged board calls.
constexpr uint32_t k_calibrate_frame_bytes = 256;
constexpr uint32_t k_send_frame_bytes = 272;

uint32_t (*g_status_source)(uint32_t reg);

void read_status(uint32_t first, uint32_t count) {
  if (!g_status_source) {
    system_world().read_regs(k_r3d_game_unit, first, k_status_copy + 4 * first, count);
    return;
  }
  for (uint32_t i = first; i < first + count; i++) {
    kt_w32(k_status_copy + 4 * i, __builtin_bswap32(g_status_source(i)));
  }
}

uint32_t split_flags() {
  uint32_t status = kt_r32(k_status_copy);
  for (uint32_t i = 0; i < k_status_flag_count; i++) {
    kt_w8(k_status_flags + i, (status >> (k_status_flag_top_bit - int(i))) & 1);
  }
  return status;
}

void timing_point() { kt_idle(0); }

// The calibration's poll: the registers one at a time, a timing point on
// either side of each read, so the board's ping is seen within a
// microsecond or so of guest time.
uint32_t poll_timed() {
  kt_cyc += k_poll_enter_insns + k_poll_setup_insns;
  for (uint32_t i = 0; i < k_status_reg_count; i++) {
    timing_point();
    read_status(i, 1);
    timing_point();
    kt_cyc += k_poll_read_insns;
  }
  kt_cyc += k_poll_split_insns;
  uint32_t status = split_flags();
  kt_cyc += k_poll_return_insns + k_poll_leave_insns;
  return status;
}

uint32_t time_base() { return kt_timebase(k_spr_tbl_read); }

// ---- texture send ----------------------------------------------------------------------

// The host copy of a block for the scene model, which copies it again: too
// large for a routine's stack.
uint8_t g_send_copy[k_tex_native_max_bytes];

// The block's length word, read little-endian, gives its words; a block
// outside the port's window is not handed over.
void hand_over(uint32_t block) {
  uint32_t length = __builtin_bswap32(kt_r32(block));
  uint32_t words = (length / 2 + 2) / 4;
  if (words < k_tex_native_min_words || words > k_tex_send_words) return;
  uint32_t bytes = 4 * words - 8;
  uint32_t data = block + 8;
  if (const uint8_t* view = bus_read_span(data, bytes)) {
    std::memcpy(g_send_copy, view, bytes);
  } else {
    for (uint32_t i = 0; i < bytes; i++) g_send_copy[i] = uint8_t(kt_r8(data + i));
  }
  r3d_api_tex_send(__builtin_bswap32(kt_r32(block + 4)), g_send_copy, bytes, 0);
}

// ---- the queue's records ------------------------------------------------------------------

tex_bank_left g_bank;
int g_raw_copied;
// The list flag of the last set a course or car choice queued, -1 for none.
int32_t g_list_flag = -1;
// A refused entry or pointer is logged once between resets.
int g_refusal_noted;

void begin_records() {
  g_bank = {};
  g_raw_copied = 0;
  g_list_flag = -1;
}

int32_t switch_bank(uint32_t bank) {
  uint32_t old = 0, word = 0;
  int32_t result = crom_set_bank(bank, &old, &word);
  g_bank = {1, result == 0, bank, result};
  return result;
}

void note_refusal(const char* what, uint32_t value) {
  if (g_refusal_noted) return;
  g_refusal_noted = 1;
  kt_log_write("[tex] %s (%08X): refused until the queue is reset\n", what, value);
}

// The condition fields of the texture routines' guest forms.
void leave_records() {
  if (g_bank.switched) {
    if (g_bank.ok) {
      kt_ctx.xer |= k_xer_ca;
      kt_set_cr0(0);
    } else {
      kt_set_cr0(1);
    }
  }
  if (g_raw_copied) kt_ctx.ctr = 0;
}

void leave_list_flag() {
  if (g_list_flag >= 0) kt_set_crf(1, g_list_flag - int32_t(k_tex_list_flag));
}

// ---- sets, descriptors and the queue's room ---------------------------------------------

struct tex_set_row {
  uint32_t bank;
  uint32_t directory;
  uint32_t entry;
  uint32_t list_flag;
};

tex_set_row set_row(uint32_t set) {
  uint32_t row = k_tex_sets + 4 * set;
  return {kt_r8(row), kt_r8(row + 1), kt_r8(row + 2), kt_r8(row + 3)};
}

constexpr uint64_t k_space_end = uint64_t(1) << 32;
constexpr uint32_t k_descriptor_bytes = 12;

// The set's first descriptor: the directory's word counts descriptor words
// from the descriptor area. A word that puts it past the end of the address
// space (where the guest's sum would wrap into RAM or the devices) names no
// descriptor.
bool first_descriptor(const tex_set_row& row, uint32_t entry, uint32_t* at) {
  uint32_t words = bus_read32(k_tex_dir + 4 * row.directory);
  uint64_t address = k_tex_descriptors + 4 * (uint64_t(words) + entry);
  if (address + k_descriptor_bytes > k_space_end) {
    kt_log_write("[tex] directory %u names no descriptor (%08X)\n", row.directory, words);
    return false;
  }
  *at = uint32_t(address);
  return true;
}

bool next_descriptor(uint32_t* at) {
  uint64_t next = uint64_t(*at) + k_descriptor_bytes;
  if (next + k_descriptor_bytes > k_space_end) return false;
  *at = uint32_t(next);
  return true;
}

struct tex_descriptor {
  uint32_t source;
  uint32_t size;
  uint32_t destination;
};

tex_descriptor descriptor(uint32_t at, uint32_t* sizes) {
  tex_descriptor d{bus_read32(at), bus_read32(at + 4), bus_read32(at + 8)};
  if (*sizes) {
    d.size = kt_r32(*sizes);
    *sizes += 4;
  }
  return d;
}

// A queue pointer that names an entry boundary of the room (its end
// included).
bool in_room(uint32_t pointer) {
  return pointer >= k_tex_queue && pointer <= k_tex_queue_end &&
         (pointer - k_tex_queue) % k_tex_entry_bytes == 0;
}

// The next entry to send, or false when the queue is empty or its pointers
// lie outside the room.
bool next_entry(uint32_t* read) {
  uint32_t at = kt_r32(k_tex_queue_read);
  uint32_t end = kt_r32(k_tex_queue_end);
  if (at == end) return false;
  if (!in_room(at) || !in_room(end) || at > end) {
    note_refusal("queue pointers outside the queue", at);
    return false;
  }
  *read = at;
  return true;
}

void send_block(uint32_t id, uint32_t size, uint32_t destination) {
  kt_dcall(k_fn_tex_send, [=] { tex_send(id, size, destination); });
}

uint32_t service_one() {
  uint32_t read = 0;
  if (!next_entry(&read)) return 0;
  uint32_t source = kt_r32(read);
  uint32_t size = kt_r32(read + 4);
  uint32_t destination = kt_r32(read + 8);
  uint32_t bank = kt_r16(read + 12);
  uint32_t id = kt_r16(read + 14);
  kt_w32(k_tex_queue_read, read + k_tex_entry_bytes);
  switch_bank(bank & 7);
  uint32_t result = 2;
  if (tex_stage(source)) {
    wait_vblank_asm();
    send_block(id, size, destination);
    result = 1;
  }
  switch_bank(k_tex_home_bank);
  return result;
}

// Queues a set for a course or car choice, noting its list flag.
void queue_choice(uint32_t set, uint32_t sizes) {
  tex_queue_set(set, 0, sizes);
  g_list_flag = int32_t(set_row(set).list_flag);
}

// The link unit of the player car's record.
uint32_t player_unit() { return kt_r8(kt_r32(k_player_car) + k_car_unit_byte); }

// ---- staging -------------------------------------------------------------------------------

// The LZSS unpacking's charges: its set-up, the window clear (4,077 passes
// of 3), the rest of the set-up; a control byte, an item, a literal, a
// copy (and each byte it copies); the end.
constexpr uint32_t k_unpack_enter_insns = 13;
constexpr uint32_t k_unpack_clear_insns = 3;
constexpr uint32_t k_unpack_clear_passes = 4077;
constexpr uint32_t k_unpack_setup_insns = 11;
constexpr uint32_t k_unpack_control_insns = 4;
constexpr uint32_t k_unpack_item_insns = 2;
constexpr uint32_t k_unpack_literal_insns = 8;
constexpr uint32_t k_unpack_copy_insns = 13;
constexpr uint32_t k_unpack_copy_byte_insns = 10;
constexpr uint32_t k_unpack_leave_insns = 9;
constexpr uint32_t k_unpack_copy_min = 3;

// The raw copy's charges: its set-up, 5,461 passes of 17, the end; then the
// chunks it copies.
constexpr uint32_t k_raw_enter_insns = 12;
constexpr uint32_t k_raw_pass_insns = 17;
constexpr uint32_t k_raw_passes = 5461;
constexpr uint32_t k_raw_leave_insns = 23;
constexpr uint32_t k_raw_chunks = 5462;
constexpr uint32_t k_raw_chunk_bytes = 32;

constexpr uint32_t k_block_raw = 0;
constexpr uint32_t k_block_lzss = 2;
constexpr uint32_t k_lzss_length_off = 4;
constexpr uint32_t k_lzss_data_off = 16;

// Walks the compressed stream once as the guest's unpacking does and
// charges its instructions. The walk ends where the stream's length is used
// up, or where the unpacking would stop for want of room after the staging
// buffer.
void charge_unpack(uint32_t data, uint32_t length) {
  kt_cyc += k_unpack_enter_insns;
  kt_loop_passes(k_unpack_clear_insns, k_unpack_clear_passes);
  kt_cyc += k_unpack_setup_insns;
  const uint8_t* view = bus_read_span(data, length);
  auto byte = [&](uint32_t i) { return view ? uint32_t(view[i]) : bus_read8(data + i); };
  const uint64_t room = k_ram_size - k_tex_staging;
  uint64_t out = 0;
  uint32_t at = 0;
  while (at < length && out < room) {
    uint32_t control = byte(at++);
    kt_cyc += k_unpack_control_insns;
    for (int item = 0; item < 8 && at < length; item++) {
      kt_cyc += k_unpack_item_insns;
      if (control >> item & 1) {
        at += 1;
        out += 1;
        kt_cyc += k_unpack_literal_insns;
      } else {
        if (length - at < 2) {
          at = length;
          break;
        }
        uint32_t count = (byte(at + 1) & 0xF) + k_unpack_copy_min;
        at += 2;
        out += count;
        kt_cyc += k_unpack_copy_insns + k_unpack_copy_byte_insns * count;
      }
      kt_loop_edge();
    }
  }
  kt_cyc += k_unpack_leave_insns;
}

}  // namespace

// ---- status and calibration ------------------------------------------------------------------

uint32_t r3d_poll_status() {
  read_status(0, k_status_reg_count);
  return split_flags();
}

void r3d_poll_status_abi() {
  uint32_t status = r3d_poll_status();
  kt_ctx.r[3] = status;
  kt_ctx.r[4] = status >> k_status_r4_bit & 1;
  kt_ctx.r[5] = k_status_reg_count;
  kt_ctx.r[6] = k_status_reg_count;
  kt_ctx.r[9] = k_status_reg_count;
  kt_ctx.r[10] = k_status_copy;
  kt_set_crf(1, 0);
}

// The board's ping changes when it has finished the frame the flush asked
// for; the field's rest from there to the vblank is what the game keeps
// free of board work.
uint32_t r3d_calibrate_frame() {
  wait_vblank();
  uint32_t a = time_base();
  wait_vblank();
  uint32_t b = time_base();

  kt_ctx.r[1] -= k_calibrate_frame_bytes;
  system_world().flush_port_call(k_r3d_game_unit);
  kt_ctx.r[1] += k_calibrate_frame_bytes;

  poll_timed();
  uint32_t before = kt_r8(k_status_flags + k_status_flag_ping);
  uint64_t since = kt_work;
  for (;;) {
    poll_timed();
    if (kt_r8(k_status_flags + k_status_flag_ping) != before) break;
    if (kt_work - since >= k_calibrate_give_up_fields * k_field_us) {
      kt_log_write("[tex] the graphics board finished no frame within %u fields\n",
                   uint32_t(k_calibrate_give_up_fields));
      break;
    }
    kt_idle(k_poll_idle_insns);
  }

  uint32_t e = time_base();
  wait_vblank();
  poll_timed();
  uint32_t d = time_base();

  uint32_t field = b - a;
  int32_t tail = int32_t(d - e);
  if (tail < int32_t(k_calibrate_min_tail)) tail = int32_t(k_calibrate_min_tail);
  kt_w32(k_dec_reload, field - uint32_t(tail));
  return field;
}

void r3d_calibrate_frame_abi() {
  r3d_calibrate_frame();
  kt_set_crf(1, 0);
}

// ---- texture send --------------------------------------------------------------------------

void tex_send(uint32_t kind, uint32_t header_bits, uint32_t length) {
  uint32_t block = kind == 2 ? k_tex_block_alt : k_tex_block;
  kt_w32(block, length);
  kt_w32(block + 4, kind | header_bits);
  if (r3d_api_tex_active()) hand_over(block);
  kt_ctx.r[1] -= k_send_frame_bytes;
  system_world().send_words_raw_call(k_texfifo_base, block, k_tex_send_words);
  system_world().flush_port_call(k_r3d_game_unit);
  kt_ctx.r[1] += k_send_frame_bytes;
}

// ---- the upload queue ----------------------------------------------------------------------

void tex_queue_reset() {
  kt_w32(k_tex_queue_end, k_tex_queue);
  kt_w32(k_tex_queue_read, k_tex_queue);
  g_refusal_noted = 0;
}

// Each pass appends an entry or ends the walk, so a list ends at the
// queue's room.
int32_t tex_queue_set(uint32_t set, uint32_t id, uint32_t sizes) {
  tex_set_row row = set_row(set);
  switch_bank(row.bank);
  uint32_t end = kt_r32(k_tex_queue_end);
  uint32_t at = 0;
  if (!in_room(end)) {
    note_refusal("queue end pointer outside the queue", end);
  } else if (first_descriptor(row, row.entry, &at)) {
    for (;;) {
      tex_descriptor d = descriptor(at, &sizes);
      if (end == k_tex_queue_end) {
        note_refusal("texture queue full: entry", d.source);
        break;
      }
      kt_w32(end, d.source);
      kt_w32(end + 4, d.size);
      kt_w32(end + 8, d.destination);
      kt_w16(end + 12, row.bank);
      kt_w16(end + 14, id);
      end += k_tex_entry_bytes;
      if (row.list_flag != k_tex_list_flag || d.source == k_tex_list_end) break;
      if (!next_descriptor(&at)) break;
    }
    kt_w32(k_tex_queue_end, end);
  }
  return switch_bank(k_tex_home_bank);
}

void tex_queue_set_abi() {
  begin_records();
  tex_queue_set(kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5]);
  leave_records();
}

uint32_t tex_queue_service() { return service_one(); }

void tex_queue_service_abi() {
  begin_records();
  kt_ctx.r[3] = tex_queue_service();
  leave_records();
}

// Every service consumes an entry, so the flush ends within the room.
void tex_queue_flush() {
  uint32_t read = 0;
  while (next_entry(&read)) {
    service_one();
    kt_dcall(k_fn_frame_end_wait, [] { frame_end_wait(); });
  }
}

void tex_queue_flush_abi() {
  begin_records();
  tex_queue_flush();
  leave_records();
}

// A set loaded at once has no more blocks than the queue has room for.
int32_t tex_load_set_now(uint32_t set, uint32_t id, uint32_t sizes) {
  tex_set_row row = set_row(set);
  switch_bank(row.bank);
  kt_cyc_settle();
  system_world().upload_begin();
  uint32_t at = 0;
  if (first_descriptor(row, 0, &at)) {
    uint32_t blocks = 0;
    for (;;) {
      uint32_t source = bus_read32(at);
      if (source == k_tex_list_end || !tex_stage(source)) break;
      wait_vblank_asm();
      tex_descriptor d = descriptor(at, &sizes);
      send_block(id, d.size, d.destination);
      if (++blocks == k_tex_queue_room) {
        kt_log_write("[tex] set %u has more than %u blocks: the load stops there\n", set,
                     k_tex_queue_room);
        break;
      }
      if (!next_descriptor(&at)) break;
    }
  }
  system_world().upload_end_call();
  return switch_bank(k_tex_home_bank);
}

void tex_load_set_now_abi() {
  begin_records();
  tex_load_set_now(kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5]);
  leave_records();
}

void tex_load_set_6() { tex_load_set_now(6, 0, 0); }
void tex_load_set_7() { tex_load_set_now(7, 0, 0); }
void tex_load_link_set() {
  if (kt_r8(k_link_setting) != 0) tex_load_set_7();
}

void tex_load_set_6_abi() {
  begin_records();
  tex_load_set_6();
  leave_records();
}

void tex_load_set_7_abi() {
  begin_records();
  tex_load_set_7();
  leave_records();
}

void tex_load_link_set_abi() {
  begin_records();
  tex_load_link_set();
  leave_records();
}

// ---- the set choices -----------------------------------------------------------------------

// The high credit setting's byte also selects the extra set of course 3.
constexpr uint32_t k_course_with_extra = 3;
constexpr uint32_t k_course_extra_set = 5;
// The selection screens' sets: four of the selection's own, 8 apart, then
// the fixed four, then a last one.
constexpr uint32_t k_field_first_set = 12;
constexpr uint32_t k_field_set_step = 8;
constexpr uint32_t k_field_sets = 4;
constexpr uint32_t k_field_last_set = 36;
constexpr uint32_t k_field_plain_set = 11;
constexpr uint32_t k_colour_mask = 7;

void tex_queue_course() {
  uint32_t course = kt_r8(k_course);
  queue_choice(course, 0);
  if (kt_r8(k_setting_high_credit_max) != 0 && course == k_course_with_extra) {
    queue_choice(k_course_extra_set, 0);
  }
}

void tex_queue_chosen_car() {
  uint32_t car = kt_r8(k_chosen_car);
  int32_t colour_set = int8_t(kt_r8(k_tex_car_colour_sets + car));
  if (kt_r8(k_link_setting) != 0) {
    if (colour_set >= 0) queue_choice(uint32_t(colour_set) + player_unit(), k_tex_car_sizes);
    return;
  }
  uint32_t colour = kt_r8(k_car_number) & k_colour_mask;
  if (colour != 0) {
    if (colour_set >= 0) queue_choice(uint32_t(colour_set) + colour, k_tex_car_sizes);
    return;
  }
  int32_t plain_set = int8_t(kt_r8(k_tex_car_plain_sets + car));
  if (plain_set >= 0) queue_choice(uint32_t(plain_set), 0);
}

void tex_queue_field() {
  bool linked = kt_r8(k_link_setting) != 0;
  uint32_t v = linked ? player_unit() : kt_r8(k_car_number) & k_colour_mask;
  for (uint32_t i = 0; i < k_field_sets; i++) {
    tex_queue_set(v + k_field_first_set + k_field_set_step * i, 0, k_tex_field_sizes + 4 * i);
  }
  for (uint32_t i = 0; i < k_field_sets; i++) {
    tex_queue_set(kt_r8(k_tex_field_fixed_sets + i), 0, k_tex_field_fixed_sizes + 4 * i);
  }
  if (linked || v != 0) {
    tex_queue_set(v + k_field_last_set, 0, k_tex_car_sizes);
  } else {
    tex_queue_set(k_field_plain_set, 0, 0);
  }
}

void tex_queue_course_abi() {
  begin_records();
  tex_queue_course();
  leave_records();
  leave_list_flag();
}

void tex_queue_chosen_car_abi() {
  begin_records();
  tex_queue_chosen_car();
  leave_records();
  leave_list_flag();
}

void tex_queue_field_abi() {
  begin_records();
  tex_queue_field();
  leave_records();
}

// ---- staging -------------------------------------------------------------------------------

uint32_t tex_stage(uint32_t source) {
  uint32_t type = bus_read32(source);
  if (type == k_block_lzss) {
    uint32_t length = bus_read32(source + k_lzss_length_off);
    // The walk charges the unpacking's instructions, so the unpacking
    // itself charges none.
    charge_unpack(source + k_lzss_data_off, length);
    lzss_unpack_uncharged(source + k_lzss_data_off, length, k_tex_staging);
    return 1;
  }
  if (type == k_block_raw) {
    tex_copy_raw(source);
    return 1;
  }
  return 0;
}

void tex_copy_raw(uint32_t source) {
  kt_cyc += k_raw_enter_insns;
  kt_idle_rep_slow(k_raw_pass_insns, k_raw_passes);
  kt_cyc += k_raw_leave_insns;
  for (uint32_t chunk = 0; chunk < k_raw_chunks; chunk++) {
    uint32_t offset = chunk * k_raw_chunk_bytes;
    for (uint32_t pair = 0; pair < k_raw_chunk_bytes; pair += 8) {
      uint32_t at = offset + pair;
      kt_w32(k_tex_staging + at, bus_read32(source + at));
      kt_w32(k_tex_staging + at + 4, bus_read32(source + at - 4));
    }
  }
  g_raw_copied = 1;
}

void tex_copy_raw_abi() {
  begin_records();
  tex_copy_raw(kt_ctx.r[16]);
  leave_records();
}

// ---- records, tests and start-up -------------------------------------------------------------

const tex_bank_left& tex_bank_left_record() { return g_bank; }
int tex_raw_copied() { return g_raw_copied; }

void textures_reset() {
  begin_records();
  g_refusal_noted = 0;
  g_status_source = nullptr;
}

void textures_set_status_source(uint32_t (*read)(uint32_t reg)) { g_status_source = read; }

SYSTEM_TEXTURE_ROUTINES(KT_ROUTINE_FORMS)
