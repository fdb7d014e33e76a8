/*
 * Builds the guest memory that figure routines read, so that a test can run them without the
 * game's own start-up. The set-up writes a program ROM whose directory points into RAM, and later
 * calls fill those RAM places with motions and figure records. Set-up therefore comes first, then
 * the planting calls, then a run of a routine by its guest address, after which the channel
 * readers look at the record. All of them share fixed RAM addresses, so planting the same id or
 * kind again replaces what was there.
 */
#include "tests/support/game/figure_rig.h"

#include "game/world/frame_cycle.h"
#include "game/world/scene_slots.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace kt_test {

namespace {

constexpr uint32_t k_slots = 0x250000;  // scene slots of no draw routine
constexpr uint32_t k_slot_bytes = 0x100;
constexpr uint32_t k_program_bytes = 0x200000;

// Big-endian whatever the host: 0x00230400 is stored as 00 23 04 00.
void put32(std::vector<uint8_t>& image, uint32_t offset, uint32_t v) {
  for (int i = 0; i < 4; i++) image[offset + i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

void FigureRig::SetUp() {
  WorldTest::SetUp();
  // The program ROM ends at the top of the address space; its directory
  // rows name the motions in RAM: header, key times + 0x400, values + 0x800.
  std::vector<uint8_t> image(k_program_bytes, 0);
  // The shift is done in 64 bits because 2^32 does not fit in 32; the result is 0xFFE00000, and
  // subtracting it turns a ROM address into an image offset.
  const uint32_t start = static_cast<uint32_t>((uint64_t(1) << 32) - k_program_bytes);
  for (uint32_t n = 0; n < k_motion_ids; n++) {
    const uint32_t row = k_motion_directory + k_motion_entry_bytes * n - start;
    put32(image, row, motion_at(n));
    put32(image, row + 4, motion_at(n) + 0x400);
    put32(image, row + 8, motion_at(n) + 0x800);
  }
  set_rom(k_rom_program, std::move(image));
  program_window().install();
  // Only addresses are stored here; the figure record itself stays unfilled until plant_figure.
  plant32(k_player_car, k_car);
  plant32(k_crew_group_slot, k_fig);
  plant32(k_drive_friction_task, k_draw_task);
  plant32(k_camera_director_word, k_camera);
  plant32(k_scene_slot_table_word, k_slots);
  plant32(k_slots + k_slot_stride, k_slot_bytes);
  r3d_lists_init();
  r3d_frame_begin();
}

void FigureRig::plant_motion(uint32_t id, uint16_t header, const std::vector<fig_channel>& channels) {
  const uint32_t m = motion_at(id);
  // The kinds are ORed in below, so the block must start at zero; this also leaves unlisted
  // channels at kind 0.
  for (uint32_t b = 0; b < 0x1000; b += 4) plant32(m + b, 0);
  plant16(m, header);
  // Key times take a byte each up to a frame count of 255 and a halfword each from 256.
  const bool wide = (header & k_motion_count_bits) > 255;
  uint32_t counts = m + k_motion_counts;
  uint32_t times = m + 0x400;
  uint32_t values = m + 0x800;
  for (uint32_t i = 0; i < channels.size(); i++) {
    const fig_channel& c = channels[i];
    const uint32_t kind_at = m + k_motion_head_kinds + i / 4;
    // Four kinds share a byte, the first in the top two bits: kinds 1 and 2 give 0x40 | 0x20 =
    // 0x60.
    plant8(kind_at, peek8(kind_at) | uint8_t(c.kind << (6 - 2 * (i % 4))));
    // Kinds 0 and 1 take no count byte, so the counts do not line up with channel numbers.
    if (c.kind >= 2) plant8(counts++, uint8_t(c.keys.size()));
    for (uint16_t k : c.keys) {
      if (wide) {
        plant16(times, k);
        times += 2;
      } else {
        plant8(times++, uint8_t(k));
      }
    }
    // Values of successive channels follow each other without gaps. The block has room for 512 of
    // them before the next motion id begins, and nothing here checks that.
    for (float v : c.values) {
      plant_f32(values, v);
      values += 4;
    }
  }
}

void FigureRig::plant_figure(const fig_setup& s, uint32_t f) {
  for (uint32_t b = 0; b < k_fig_record_bytes; b += 4) plant32(f + b, 0);
  // Figures of one kind share this 0x400-byte block, so a second one replaces the first one's
  // lists. Kinds from 12 up would land on the limb tables at + 0x3000.
  const uint32_t d = k_defs + 0x400 * s.kind;
  plant32(k_figure_definitions + 4 * s.kind, d);
  const uint32_t ids = d + 0x40, offsets = d + 0x100, motions = d + 0x300, flags = d + 0x340;
  plant32(d + k_fig_def_ids, ids);
  plant32(d + k_fig_def_offsets, offsets);
  plant32(d + k_fig_def_motions, motions);
  plant32(d + k_fig_def_flags, flags);
  plant32(d + k_fig_def_props, d + 0x380);
  // Entry 0 is always all ones: part ids {5, 6} give ones, 5, 6, then ones to the end.
  for (uint32_t j = 0; j < k_fig_id_words; j++) {
    // The list's words from +4 land on +104; part j's on +108 + 4j.
    const uint32_t id = j >= 1 && j - 1 < s.part_ids.size() ? s.part_ids[j - 1] : 0xFFFFFFFF;
    plant32(ids + 4 + 4 * j, id);
    plant32(f + k_fig_id_block + 4 * j, id);  // as the start copies them
  }
  for (uint32_t i = 0; i < k_fig_offset_words; i++) plant_f32(offsets + 4 + 4 * i, 0.0f);
  for (uint32_t i = 0; i < s.motions.size(); i++) plant16(motions + 2 * i, s.motions[i]);
  for (uint32_t i = 0; i < s.flags.size(); i++) plant32(flags + 4 * i, s.flags[i]);
  // Every list index's props: four slots of no object.
  for (uint32_t i = 0; i < 16; i++) plant32(d + 0x380 + 4 * i, d + 0x3C0);
  for (uint32_t b = 0; b < 0x40; b += 4) plant32(d + 0x3C0 + b, 0xFFFFFFFF);
  // Both limb tables: all lengths 0.
  plant32(k_limb_tables, k_defs + 0x3000);
  plant32(k_limb_tables + 4 * k_limb_selector_alt, k_defs + 0x3000);
  // The lists as the start sets them, so that a drawing runs without it.
  plant32(f + k_fig_definition, d);
  plant32(f + k_fig_motion_list, motions);
  plant32(f + k_fig_flag_list, flags);
  plant32(f + k_fig_prop_list, d + 0x380);
  plant32(f + k_fig_flags, s.record_flags);
  plant8(f + k_fig_task_index, s.task_index);
  plant8(f + k_fig_kind, s.kind);
  plant8(f + k_fig_mode, s.mode);
  plant8(f + k_fig_list_index, s.list_index);
  plant32(f + k_fig_routine, k_fn_figure_init);
}

void FigureRig::run(uint32_t routine, uint32_t figure) {
  kt_ctx.r[12] = figure;
  kt_call(routine);
}

float FigureRig::channel_f(uint32_t i, uint32_t figure) {
  return peek_f32(figure + k_fig_channels + 4 * i);
}
int32_t FigureRig::channel_i(uint32_t i, uint32_t figure) {
  return static_cast<int32_t>(peek32(figure + k_fig_channels + 4 * i));
}

}  // namespace kt_test
