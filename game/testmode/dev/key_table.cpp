// The key editor's operations on a slot's key table, and the packed image
// of the five courses' tables in backup RAM.
#include "game/testmode/dev/key_table.h"

#include "game/system/car_record_map.h"
#include "game/system/console.h"
#include "game/system/system_map.h"
#include "game/testmode/testmode_map.h"
#include "game/world/scene_params.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// A block: its two wrap records around its keys.
constexpr uint32_t k_block_wrap_records = 3;
// The records of a block with one zero key.
constexpr uint32_t k_empty_block_bytes = k_block_wrap_records * k_scene_key_bytes;

int32_t node_of(uint32_t key) { return static_cast<int32_t>(kt_r32(key + k_key_node)); }

void last_set(uint32_t slot, int32_t last) { kt_w32(slot + k_key_slot_last, static_cast<uint32_t>(last)); }

uint32_t block_bytes(uint32_t last) { return (last + k_block_wrap_records) * k_scene_key_bytes; }

void copy_words(uint32_t to, uint32_t from, uint32_t words) {
  for (uint32_t i = 0; i < words; i++) kt_w32(to + 4 * i, kt_r32(from + 4 * i));
}

// The bytes the courses after course i need at least: the current course's
// block, one zero key's block for the others.
uint32_t room_after(uint32_t i, uint32_t current, uint32_t current_bytes) {
  uint32_t bytes = 0;
  for (uint32_t j = i + 1; j < k_key_courses; j++) {
    bytes += j == current ? current_bytes : k_empty_block_bytes;
  }
  return bytes;
}

// Another course's block from the image in backup RAM at its position o
// (counted from the image's start), when the image holds a sound one that
// leaves room for the courses after it; else one zero key. Answers last.
uint32_t pack_stored_block(uint32_t table, uint32_t size, uint32_t course, uint32_t at,
                           uint32_t o, uint32_t after) {
  const key_source stored{table, true, size};
  uint32_t offset = 0;
  uint32_t last = 0;
  if (block_sound(stored, course, &offset, &last) && o + block_bytes(last) + after <= size) {
    const uint32_t from = table + offset - k_scene_key_bytes;
    for (uint32_t k = 0; k < block_bytes(last) / 4; k++) kt_w32(at + 4 * k, key_backup_read(from + 4 * k));
    return last;
  }
  key_block_write_empty(at);
  return 0;
}

}  // namespace

uint32_t key_at(uint32_t slot, int32_t i) {
  return kt_r32(slot + k_key_slot_key0) + k_scene_key_bytes * static_cast<uint32_t>(i);
}

int32_t key_last(uint32_t slot) {
  const int32_t last = static_cast<int32_t>(kt_r32(slot + k_key_slot_last));
  return last < 0 ? 0 : last > k_key_last_most ? k_key_last_most : last;
}

void key_load(uint32_t slot) {
  const uint32_t key = key_at(slot, static_cast<int32_t>(kt_r16(k_key_selected)));
  const uint32_t car = kt_r32(k_player_car);
  kt_w16(car + k_car_path_node, kt_r32(key + k_key_node));
  copy_words(car + k_car_x, key + k_key_position, 3);
  scene_set_lighting(slot, key);
}

void key_save(uint32_t slot) {
  const uint32_t car = kt_r32(k_player_car);
  kt_w32(k_key_staging + k_key_node, kt_r16(car + k_car_path_node));
  copy_words(k_key_staging + k_key_position, car + k_car_x, 3);
  scene_get_lighting(slot, k_key_staging);
  (void)key_insert(slot, k_key_staging);
}

int32_t key_delete(uint32_t slot) { return key_delete_from(slot, key_last(slot)); }

key_insert_result key_insert(uint32_t slot, uint32_t key) {
  const int32_t old_last = key_last(slot);
  const int32_t node = node_of(key);
  int32_t same = -1;
  for (int32_t i = 0; i <= old_last && same < 0; i++) {
    if (node_of(key_at(slot, i)) == node) same = i;
  }
  if (same < 0 && old_last >= k_key_last_most) {
    kt_log_write("[keys] slot %08X holds %d keys, as many as its buffer takes: the key at node %d "
                 "not saved\n",
                 slot, old_last + 1, node);
    return {-1, 0, 0, old_last + 1};
  }
  // One key more, the key of the same node taken out again: the count
  // stays.
  if (same >= 0) {
    kt_w16(k_key_selected, static_cast<uint32_t>(same));
    (void)key_delete_from(slot, old_last + 1);
  } else {
    last_set(slot, old_last + 1);
  }
  int32_t d = key_last(slot) - 1;
  while (d >= 0 && node_of(key_at(slot, d)) >= node) {
    scene_key_copy(key_at(slot, d + 1), key_at(slot, d));
    d--;
  }
  scene_key_copy(key_at(slot, d + 1), key);
  key_run_wrap(slot);
  return {d + 1, kt_r32(key_at(slot, d) + k_key_node), same >= 0 ? 1u : 0u, old_last + 1};
}

int32_t key_delete_from(uint32_t slot, int32_t last) {
  const int32_t e = last - 1;
  if (e < 0) return e;
  last_set(slot, e);
  for (int32_t i = static_cast<int32_t>(kt_r16(k_key_selected)); i <= e; i++) {
    scene_key_copy(key_at(slot, i), key_at(slot, i + 1));
  }
  key_run_wrap(slot);
  return e;
}

void key_run_wrap(uint32_t slot) {
  const int32_t last = key_last(slot);
  scene_key_copy(key_at(slot, -1), key_at(slot, last));
  kt_w32(key_at(slot, -1) + k_key_node, static_cast<uint32_t>(k_key_wrap_before));
  scene_key_copy(key_at(slot, last + 1), key_at(slot, 0));
  kt_w32(key_at(slot, last + 1) + k_key_node, static_cast<uint32_t>(k_key_wrap_after));
}

uint32_t key_table_pack(uint32_t slot) {
  const uint32_t current = kt_r8(k_course);
  const uint32_t image = kt_r32(slot + k_key_slot_pack);
  const uint32_t table = kt_r32(slot + k_key_slot_table);
  // The image goes back to the table's place: it may not grow past it.
  const uint32_t known = key_table_bytes(table);
  const uint32_t size = known != 0 ? known : k_key_table_b_bytes;
  const uint32_t current_last = static_cast<uint32_t>(key_last(slot));
  uint32_t o = k_key_table_header;
  for (uint32_t i = 0; i < k_key_courses; i++) {
    uint32_t last = current_last;
    if (i == current) {
      copy_words(image + o, kt_r32(slot + k_key_slot_buffer), block_bytes(last) / 4);
    } else {
      last = pack_stored_block(table, size, i, image + o, o,
                               room_after(i, current, block_bytes(current_last)));
    }
    kt_w32(image + 8 * i, o + k_scene_key_bytes);
    kt_w32(image + 8 * i + 4, last);
    o += block_bytes(last);
  }
  return image + o;
}

uint32_t key_backup(uint32_t slot) {
  const uint32_t end = key_table_pack(slot);
  const uint32_t image = kt_r32(slot + k_key_slot_pack);
  const uint32_t table = kt_r32(slot + k_key_slot_table);
  for (uint32_t at = image; at < end; at += 4) key_backup_write(table + (at - image), kt_r32(at));
  (void)cmd_tilemap_clear(k_text_layer_1);
  return end;
}

// ---- adapters -------------------------------------------------------------------------------

// The new key is the staging key; the result record in r3 to r6.
void key_insert_abi() {
  const key_insert_result r = key_insert(kt_ctx.r[12], k_key_staging);
  kt_ctx.r[3] = static_cast<uint32_t>(r.index);
  kt_ctx.r[4] = r.node_before;
  kt_ctx.r[5] = r.replaced;
  kt_ctx.r[6] = static_cast<uint32_t>(r.count_before);
}

TESTMODE_KEY_TABLE_ROUTINES(KT_ROUTINE_FORMS)
