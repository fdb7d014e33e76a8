// The attract car display: the lamp's pulse, the crashed-corner patches and
// which stream each corner takes, a patched field sending nothing and the
// next the patched copy, the pieces' set-up contract and empty rows, and a
// demo field's repeatability.
#include "game/world/demo_car.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/system_map.h"
#include "game/world/models.h"
#include "game/world/polyanim.h"
#include "r3d/front/r3d_recorder.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_work = 0x1D0000;  // model_work
constexpr uint32_t k_player = 0x1C0000;
constexpr uint32_t k_car = 2;
constexpr uint32_t k_model = 5;
constexpr uint32_t k_model_words = 38;  // two polygons of three vertices
constexpr uint32_t k_model_word_offset = 0x100;
constexpr uint32_t k_setup = 0x70000;  // a fake piece set-up

uint32_t rom_word(uint32_t i) { return 0xB0000000 + 0x00010001 * i; }
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The CROM image from the program window up: the model directory and the
// car's model, two polygon records of three vertices (header word 0 with
// vertex-count index 3), byte-reversed as the board reads them.
std::vector<uint8_t> model_rom() {
  std::vector<uint8_t> bytes(k_model_rom - k_program_window_base + 4 * (k_model_word_offset + 64),
                             0);
  auto put = [&](uint32_t address, uint32_t word) {
    uint32_t at = address - k_program_window_base;
    for (int k = 0; k < 4; k++) bytes[at + k] = uint8_t(word >> (24 - 8 * k));
  };
  put(k_model_directory + 8 * k_model, k_model_words);
  put(k_model_directory + 8 * k_model + 4, k_model_word_offset);
  for (uint32_t i = 0; i < k_model_words; i++) {
    uint32_t value = rom_word(i);
    if (i == 0 || i == 19) value = 0x00000003;  // the polygons' header word 0
    put(k_model_rom + 4 * (k_model_word_offset + i), __builtin_bswap32(value));
  }
  return bytes;
}

// What a fake set-up routine saw.
struct setup_seen {
  uint32_t r[32];
  uint32_t ctr, cr;
  uint32_t frame[2];
};
std::vector<setup_seen> g_seen;
void fake_setup() {
  setup_seen s;
  for (int i = 0; i < 32; i++) s.r[i] = kt_ctx.r[i];
  s.ctr = kt_ctx.ctr;
  s.cr = kt_ctx.cr;
  s.frame[0] = peek32(kt_ctx.r[1]);
  s.frame[1] = peek32(kt_ctx.r[1] + 4);
  g_seen.push_back(s);
}

class WorldDemoCar : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    demo_car_reset_for_test();
    install(model_rom());
  }
  // The board again with a CROM image, and the state every test starts
  // from planted after it.
  void install(std::vector<uint8_t> rom) {
    kt_test::set_rom(k_rom_crom, std::move(rom));
    kt_test::transfers_ready();
    kt_test::add_routine(k_setup, fake_setup, "fake_setup");
    g_seen.clear();
    kt_ctx.r[1] = k_stack;
    plant32(k_model_work, k_work);
    polyanim_reset();
    plant16(k_work + k_pa_flags, 0);
    plant32(k_model_dma_list, 0);
    plant32(k_player_car, k_player);
    plant16(k_demo_car_models + 4 * k_car, uint16_t(k_model));
  }

  // A car sub-record in slot 0 with a copy of the model.
  uint32_t car_sub() {
    uint32_t sub = k_work + k_pa_slot_bytes;
    uint32_t copy = demo_model_alloc(k_model);
    EXPECT_NE(copy, k_models_no_room);
    model_copy(k_model, copy);
    plant8(sub + k_demo_car_number, uint8_t(k_car));
    plant32(sub + k_demo_car_copy, copy);
    return sub;
  }
  static uint32_t copy_of(uint32_t sub) { return peek32(sub + k_demo_car_copy); }
  // Stream words: each points one word below its data at base + 0x1000 n,
  // whose word i is tag n + i.
  static void plant_streams() {
    for (uint32_t n = 1; n < 4; n++) {
      uint32_t data = 0x120000 + 0x1000 * n;
      plant32(k_patch_streams + 4 * n, data - 4);
      for (uint32_t i = 0; i < 16; i++) plant32(data + 4 * i, 0x5100000 * n + i);
    }
    plant32(k_patch_streams, 0);
  }
  // Corner j's run list: words 2..4 and word 10 (runs (2, 3), (10, 1)).
  static void plant_run_list(uint32_t j) {
    uint32_t list = 0x124000 + 0x40 * j;
    plant32(k_demo_car_run_lists + 16 * k_car + 4 * j, list);
    plant32(list, 0xFFFF0000);  // the header word, not read
    plant16(list + 4, 2);
    plant16(list + 6, 3);
    plant16(list + 8, 10);
    plant16(list + 10, 1);
    plant16(list + 12, 0xFFFF);
  }
  // The reflection data of the six vertices: computed, computed, copied
  // from the one before, and again; the eye on the +z side of the car.
  static void plant_reflections() {
    const int32_t codes[6] = {12, 12, -4, 12, 12, -4};
    for (uint32_t v = 0; v < 6; v++) plant32(k_reflect_codes + 4 * v, uint32_t(codes[v]));
    for (uint32_t r = 0; r < 4; r++) {
      const float rec[7] = {1.0f + r, 0.5f * r, -2.0f, 0.0f, 0.6f, 0.8f, 64.0f};
      for (uint32_t k = 0; k < 7; k++) plant32(k_reflect_normals + 28 * r + 4 * k, bits_of(rec[k]));
    }
    plant32(0x8775C, bits_of(-2.0f));  // threshold: every vertex computed
    plant32(0x87760, bits_of(1.0f));
    plant32(0x87764, bits_of(1.5f));
    plant8(0x87798 + 3, 3);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (uint32_t k = 0; k < 12; k++) {
      plant32(k_camera_matrix + 4 * k, bits_of(identity[k]));
      plant32(k_slot_car_tilted + 4 * k, bits_of(k == 11 ? -10.0f : identity[k]));
    }
  }
  static uint32_t list_bytes() { return peek32(k_model_dma_list); }
  static uint32_t board(uint32_t address) { return __builtin_bswap32(peek32(address)); }
};

// The set-up copies the model, writes the stream words and the reflection
// tables (read through bank 6), installs the frame routine and gives the
// old bank back; with no room for the copy it copies nothing.
TEST_F(WorldDemoCar, InitSetsUpTheCar) {
  // Bank 6 through the rotated bank wiring (the blank ROM's identity
  // matches the program's copy) shows image bank 5 in the window.
  const uint32_t bank_base = 5 * 0x800000;
  auto banked = [&](uint32_t a) { return bank_base + (a - k_crom_window_base); };
  std::vector<uint8_t> rom = model_rom();
  rom.resize(banked(k_reflect_normal_directory) + 0x100, 0);
  auto put = [&](uint32_t at, uint32_t word) {
    for (int k = 0; k < 4; k++) rom[at + k] = uint8_t(word >> (24 - 8 * k));
  };
  const uint32_t codes_src = 0x130000, normals_src = 0x138000;
  put(banked(k_reflect_code_directory) + 4 * 3, codes_src - 4);
  put(banked(k_reflect_normal_directory) + 4 * 3, normals_src - 4);
  put(k_patch_directory + 8 * 7 + 4 - k_program_window_base, 0x40);
  install(std::move(rom));
  plant16(k_demo_car_models + 4 * k_car + 2, 7);
  plant8(k_demo_car_reflect_index + k_car, 3);
  plant8(k_chosen_car, uint8_t(k_car));
  for (uint32_t i = 0; i < 0x4000 / 4; i++) plant32(codes_src + 4 * i, 0xC0000000 + i);
  for (uint32_t i = 0; i < 3583 * 8; i++) plant32(normals_src + 4 * i, 0xA0000000 + i);
  plant32(k_reflect_normals + 3583 * 32, 0x5A5A5A5A);
  plant32(k_task_records, 0xFFFF);
  uint32_t old = 0, word = 0;
  ASSERT_EQ(crom_set_bank(2, &old, &word), 0);

  const uint32_t sub = k_work + k_pa_slot_bytes;
  kt_ctx.r[16] = sub;
  kt_ctx.r[31] = k_polyanim_table;
  kt_ctx.xer = 0;
  kt_call(k_fn_demo_car_init);
  EXPECT_EQ(peek8(sub + k_demo_car_number), k_car);
  EXPECT_EQ(peek32(sub + k_demo_car_copy), k_model_copy_area);
  for (uint32_t i = 0; i < k_model_words; i++) {
    EXPECT_EQ(peek32(k_model_copy_area + 4 * i), kt_r32(k_model_rom + 4 * (k_model_word_offset + i)));
  }
  EXPECT_EQ(peek32(k_patch_streams), 0u);
  EXPECT_EQ(peek32(k_task_records), 0u);
  EXPECT_EQ(peek32(k_patch_streams + 4), k_patch_data + 4 * 0x40 - 4);
  EXPECT_EQ(peek32(k_patch_streams + 8), k_model_rom + 4 * k_model_word_offset - 4);
  EXPECT_EQ(peek32(k_reflect_codes), 0xC0000000u);
  EXPECT_EQ(peek32(k_reflect_codes + 0x4000 - 4), 0xC0000000u + 0x4000 / 4 - 1);
  EXPECT_EQ(peek32(k_reflect_normals + 3583 * 32 - 4), 0xA0000000u + 3583 * 8 - 1);
  EXPECT_EQ(peek32(k_reflect_normals + 3583 * 32), 0x5A5A5A5Au);
  EXPECT_EQ(peek32(k_polyanim_table), k_fn_demo_car_frame);
  EXPECT_EQ(peek32(k_polyanim_table + 4), k_demo_slot_word);
  EXPECT_TRUE(kt_ctx.xer & k_xer_ca);
  EXPECT_EQ(peek8(k_crom_bank), 2);

  // The area full: the copy word -1, the area and its next copy untouched.
  uint32_t next = peek32(k_work + 60);
  plant32(k_work + 48, next + 8);
  plant32(next, 0x77777777);
  kt_call(k_fn_demo_car_init);
  EXPECT_EQ(peek32(sub + k_demo_car_copy), k_models_no_room);
  EXPECT_EQ(peek32(k_work + 60), next);
  EXPECT_EQ(peek32(next), 0x77777777u);
}

// The colour climbs over fields 0x00..0x07, falls over 0x10..0x17 and
// holds in the fields with bit 0x08; the word goes out every field.
TEST_F(WorldDemoCar, LampPulsesAndIsSentEveryField) {
  const uint8_t up[8] = {0x19, 0x39, 0x59, 0x79, 0x99, 0xB9, 0xD9, 0xF9};
  plant32(k_demo_lamp_colour, 0x77777777);
  uint8_t last = 0x77;
  for (uint32_t b = 0; b < 0x40; b++) {
    SCOPED_TRACE(b);
    plant8(k_frame_counter_low, uint8_t(b));
    kt_ctx.r[6] = 0xDEAD;
    kt_call(k_fn_demo_lamp_frame);
    uint8_t want = last;
    if (!(b & 0x08)) want = (b & 0x10) ? up[7 - (b & 7)] : up[b & 7];
    last = want;
    uint32_t word = uint32_t(want) << 24 | uint32_t(want) << 16 | uint32_t(want) << 8;
    EXPECT_EQ(peek32(k_demo_lamp_colour), word);
    EXPECT_EQ(kt_ctx.r[6], (b & 0x08) ? 0xDEADu : word);
    uint32_t move = k_model_dma_entries + list_bytes() - 12;
    EXPECT_EQ(list_bytes(), 12 * (b + 1));
    EXPECT_EQ(board(move + 4), k_demo_lamp_colour);
    EXPECT_EQ(board(move + 8), k_poly_base | 4 * k_demo_lamp_word);
  }
}

// Which stream word a corner reads follows its crash and shown bits; the
// shown bit flips whenever a stream was found, and the runs land in the
// copy at their word numbers.
TEST_F(WorldDemoCar, CornerPatchTakesTheStreamOfItsBits) {
  struct row {
    uint32_t contact;   // corner 1's bits
    uint32_t stream;    // 0: none read but 0x17FFF0
    uint32_t contact_after;
  };
  const uint32_t crash = k_car_contact_corner_crashed << 1;
  const uint32_t shown = k_car_contact_part_damaged << 1;
  const row rows[] = {
      {0, 0, 0},
      {crash, 1, crash | shown},
      {shown, 2, 0},
      {crash | shown, 3, crash},
  };
  uint32_t sub = car_sub();
  plant_run_list(1);
  for (const row& r : rows) {
    SCOPED_TRACE(r.contact);
    plant_streams();
    model_copy(k_model, copy_of(sub));
    plant32(k_player + k_car_contact, r.contact | k_car_contact_written);
    uint32_t last = 0;
    EXPECT_EQ(model_patch_update_into(sub, k_car, &last), r.stream ? 1u : 0u);
    EXPECT_EQ(peek32(k_player + k_car_contact), r.contact_after | k_car_contact_written);
    for (uint32_t i = 0; i < k_model_words; i++) {
      bool patched = r.stream && ((i >= 2 && i <= 4) || i == 10);
      uint32_t rom = kt_r32(k_model_rom + 4 * (k_model_word_offset + i));
      EXPECT_EQ(peek32(copy_of(sub) + 4 * i), patched ? 0x5100000 * r.stream + i : rom) << i;
    }
    if (r.stream) {
      EXPECT_EQ(last, 0x5100000 * r.stream + 10);
    }
  }
}

// A run list is guest RAM a save state can restore without its end
// marker: the walk stops once its runs would move more words than a model
// copy holds, instead of walking for ever.
TEST_F(WorldDemoCar, RunListWithoutItsEndStops) {
  constexpr uint32_t source = 0x200000, destination = 0x240000, list = 0x280000;
  struct row {
    const char* what;
    std::vector<std::pair<uint16_t, uint16_t>> runs;  // {first, count}; first 0 moves words 1 on
    bool ended;
    uint32_t copied;  // the last word index moved, 0 for none
  };
  const uint32_t most = k_run_list_words_most;
  const uint16_t half = uint16_t(most / 2);
  const row rows[] = {
      {"an ended list", {{0, 3}}, true, 3},
      {"empty runs without an end", {}, false, 0},
      {"a run, then no end", {{0, 3}}, false, 3},
      {"runs up to the bound, then no end", {{0, half}, {0, half}}, false, half},
      {"a run beyond what a copy holds", {{0, 0xFFFF}}, true, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    for (uint32_t at = list; at < list + 4 * (most + 8); at += 4) plant32(at, 0);
    for (uint32_t i = 0; i <= 0xFFFF; i++) {
      plant32(source + 4 * i, 0x5E000000 | i);
      plant32(destination + 4 * i, 0);
    }
    uint32_t at = list + 4;
    for (const auto& [first, count] : r.runs) {
      plant16(at, first);
      plant16(at + 2, count);
      at += 4;
    }
    if (r.ended) plant16(at, 0xFFFF);
    uint32_t last = model_patch_runs(list, source, destination);
    EXPECT_EQ(last, r.copied ? 0x5E000000 | r.copied : 0u);
    EXPECT_EQ(peek32(destination + 4 * (r.copied + 1)), 0u);
    if (r.copied) {
      EXPECT_EQ(peek32(destination + 4), 0x5E000001u);
      EXPECT_EQ(peek32(destination + 4 * r.copied), 0x5E000000 | r.copied);
    }
  }
}

// A crash patches the copy and sends nothing; the next field sends the
// patched copy, freshly mapped; the cleared crash puts the model's own words
// back, again in a field of its own.
TEST_F(WorldDemoCar, PatchedFieldSendsNothingAndTheNextThePatchedCopy) {
  uint32_t sub = car_sub();
  plant_reflections();
  demo_car_streams_init(k_car);  // the model's own words as stream 8
  plant32(k_patch_streams + 4, 0x123000 - 4);
  for (uint32_t i = 0; i < 16; i++) plant32(0x123000 + 4 * i, 0x7700 + i);
  plant_run_list(0);
  uint32_t copy = copy_of(sub);
  plant32(k_player + k_car_contact, k_car_contact_corner_crashed);

  demo_car_field f = demo_car_frame(sub);
  EXPECT_TRUE(f.patched);
  EXPECT_FALSE(f.sent);
  EXPECT_EQ(list_bytes(), 0u);
  EXPECT_EQ(peek32(copy + 4 * 3), 0x7703u);

  f = demo_car_frame(sub);
  EXPECT_FALSE(f.patched);
  ASSERT_TRUE(f.sent);
  ASSERT_EQ(list_bytes(), 12u);
  EXPECT_EQ(board(k_model_dma_entries) & 0x00FFFFFF, 4 * k_model_words);
  EXPECT_EQ(board(k_model_dma_entries + 4), copy);
  EXPECT_EQ(board(k_model_dma_entries + 8), k_poly_base | 4 * k_model_word_offset);
  EXPECT_EQ(peek32(copy + 4 * 3), 0x7703u);
  // The first vertex's texture word was computed: no longer the ROM's.
  EXPECT_NE(peek32(copy + 28 + 12), kt_r32(k_model_rom + 4 * k_model_word_offset + 28 + 12));

  plant32(k_model_dma_list, 0);
  EXPECT_EQ(peek32(k_player + k_car_contact),
            k_car_contact_corner_crashed | k_car_contact_part_damaged);
  plant32(k_player + k_car_contact, k_car_contact_part_damaged);  // repaired
  kt_ctx.r[12] = sub;
  kt_call(k_fn_demo_car_frame);
  EXPECT_EQ(list_bytes(), 0u);
  EXPECT_EQ(peek32(copy + 4 * 3), kt_r32(k_model_rom + 4 * (k_model_word_offset + 3)));
  EXPECT_EQ(kt_ctx.r[6], kt_r32(k_model_rom + 4 * (k_model_word_offset + 10)));
  EXPECT_EQ(peek32(k_player + k_car_contact), 0u);
}

// A sub-record whose copy found no room does nothing, not even the patch.
TEST_F(WorldDemoCar, NoCopyDoesNothing) {
  uint32_t sub = car_sub();
  plant32(sub + k_demo_car_copy, k_models_no_room);
  plant_streams();
  plant_run_list(0);
  plant32(k_player + k_car_contact, k_car_contact_corner_crashed);
  kt_test::capture_log_begin();
  demo_car_field f = demo_car_frame(sub);
  std::string log = kt_test::capture_log_end();
  EXPECT_FALSE(f.patched || f.sent);
  EXPECT_EQ(list_bytes(), 0u);
  EXPECT_EQ(peek32(k_player + k_car_contact), k_car_contact_corner_crashed);
  EXPECT_NE(log.find("no room"), std::string::npos);
}

// The set-up sees the contract: car pieces with W, course pieces without.
TEST_F(WorldDemoCar, PiecesCallTheirSetUpUnderTheContract) {
  plant8(k_chosen_car, uint8_t(k_car));
  plant8(k_course, 1);
  const uint32_t entries = 0x88000;
  auto plant_row = [&](uint32_t base, uint32_t index, uint32_t first) {
    plant16(base + 4 * index, uint16_t(entries + 12 * first - base));
    plant16(base + 4 * index + 2, 2);
  };
  for (uint32_t e = 0; e < 4; e++) {
    plant32(entries + 12 * e, k_setup);
    plant32(entries + 12 * e + 4, 0x100 + e);
    plant32(entries + 12 * e + 8, 0x200 + e);
  }
  plant_row(k_demo_car_pieces, k_car, 0);
  plant_row(k_demo_course_pieces, 1, 2);
  kt_ctx.xer = k_xer_so;
  kt_ctx.r[17] = kt_ctx.r[25] = kt_ctx.r[28] = 0xC0C0;
  kt_call(k_fn_demo_spawn_car_objects);
  kt_call(k_fn_demo_spawn_course_objects);
  ASSERT_EQ(g_seen.size(), 4u);
  for (uint32_t n = 0; n < 4; n++) {
    SCOPED_TRACE(n);
    const setup_seen& s = g_seen[n];
    bool car = n < 2;
    uint32_t sub = k_work + 256 * (n + 1);
    uint32_t next = entries + 12 * (n + 1);
    uint32_t left = 2 - n % 2;
    EXPECT_EQ(s.r[12], k_work);
    EXPECT_EQ(s.r[16], sub);
    EXPECT_EQ(s.r[27], sub);
    EXPECT_EQ(s.r[19], 8 * n);
    EXPECT_EQ(s.r[20], 256 * (n + 1));
    EXPECT_EQ(s.r[26], left);
    EXPECT_EQ(s.r[30], next);
    EXPECT_EQ(s.r[31], k_polyanim_table + 8 * n);
    EXPECT_EQ(s.r[29], car ? 0x200 + n : k_setup);
    EXPECT_EQ(s.r[17], car ? 0x200 + n : 0x201u);  // course pieces leave it
    EXPECT_EQ(s.r[28], car ? 0x100 + n : 0x101u);
    EXPECT_EQ(s.r[25], k_setup);
    EXPECT_EQ(s.ctr, k_setup);
    EXPECT_EQ(s.cr >> 28, (n == 0 ? k_cr_eq : k_cr_gt) | 1u);
    EXPECT_EQ(s.r[1], k_stack - 16);
    EXPECT_EQ(s.frame[0], left);
    EXPECT_EQ(s.frame[1], next);
    EXPECT_EQ(peek32(k_polyanim_table + 8 * n + 4), car ? 0x200 + n : 0u);
  }
  EXPECT_EQ(kt_ctx.r[1], k_stack);
}

// Rows with a count of zero or less start nothing; without a free slot a
// piece is skipped (logged), never set up below the routine table.
TEST_F(WorldDemoCar, EmptyRowsAndFullSlotsStartNothing) {
  plant32(0x88000, k_setup);
  for (int16_t count : {int16_t(0), int16_t(-1), int16_t(-0x8000)}) {
    plant16(k_demo_car_pieces + 4 * k_car, uint16_t(0x88000 - k_demo_car_pieces));
    plant16(k_demo_car_pieces + 4 * k_car + 2, uint16_t(count));
    demo_spawn_objects(k_demo_car_pieces, k_car, true);
  }
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(kt_test::peek16(k_work + k_pa_slots), 0);

  plant16(k_demo_car_pieces + 4 * k_car + 2, 1);
  plant16(k_work + k_pa_slots, k_pa_max_slots);
  plant32(k_polyanim_table - 4, 0x5A5A5A5A);
  kt_test::capture_log_begin();
  demo_spawn_objects(k_demo_car_pieces, k_car, true);
  std::string log = kt_test::capture_log_end();
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(peek32(k_polyanim_table - 4), 0x5A5A5A5Au);
  EXPECT_NE(log.find("no model slot"), std::string::npos);
}

// A demo field run twice from one state leaves the same guest memory and
// the same scene hash.
TEST_F(WorldDemoCar, DemoFieldRepeats) {
  auto run = [&](std::vector<uint8_t>* ram, uint64_t* hash) {
    TearDown();
    SetUp();
    uint32_t sub = car_sub();
    plant_reflections();
    demo_car_streams_init(k_car);
    plant_run_list(0);
    plant32(k_player + k_car_contact, 0);
    polyanim_alloc(k_work);
    plant32(k_polyanim_table, k_fn_demo_car_frame);
    EXPECT_EQ(sub, k_work + 256u);
    EXPECT_TRUE(polyanim_field(k_work));
    polyanim_list_wait();
    ram->resize(0x200000);
    for (uint32_t a = 0; a < 0x200000; a += 4) {
      uint32_t w = peek32(a);
      std::memcpy(ram->data() + a, &w, 4);
    }
    *hash = r3d_api_hash();
  };
  std::vector<uint8_t> ram1, ram2;
  uint64_t h1 = 0, h2 = 0;
  run(&ram1, &h1);
  run(&ram2, &h2);
  EXPECT_NE(h1, 0xCBF29CE484222325ull);  // the model write reached the scene model
  EXPECT_EQ(h1, h2);
  EXPECT_TRUE(ram1 == ram2);
}

}  // namespace
