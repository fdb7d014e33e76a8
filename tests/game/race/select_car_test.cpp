// The select task's car steps: the imported car's confirmation and latch,
// the stand's turn by the frame counter, the link colour bytes, and the
// car's model on the stand (the body list's attribute word, the parts, the
// wheels at the model's own centres).
#include <cstdint>
#include <vector>

#include "game/course/cardraw_map.h"
#include "game/race/race_map.h"
#include "game/race/select.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "tests/support/game/node_log.h"
#include "tests/support/game/select_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::scene_call;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_tables = 0x230000;
constexpr uint32_t k_body_list = k_tables;
constexpr uint32_t k_body_row = k_tables + 0x100;
constexpr uint32_t k_lamp_row = k_tables + 0x200;
constexpr uint32_t k_wheel_rows = k_tables + 0x300;
constexpr uint32_t k_offset_m = 4;

class SelectCar : public kt_test::SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    plant32(k_player_car, k_car);
    for (uint32_t c = 0; c < 8; c++) plant8(k_model_table + c, k_offset_m);
    plant32(k_car_body_lists + k_offset_m, k_body_list);
    plant32(k_car_body_rows + k_offset_m, k_body_row);
    plant32(k_car_lamp_rows + k_offset_m, k_lamp_row);
    plant32(k_model_wheel_rows + k_offset_m, k_wheel_rows);
    const uint16_t list[] = {0x100, 0xFFFF, 0x101, 0xFFFE, 0x102};
    for (uint32_t i = 0; i < 5; i++) plant16(k_body_list + 2 * i, list[i]);
    for (uint32_t o = 0; o < 32; o += 2) plant16(k_body_row + o, uint16_t(0x200 + o));
    plant16(k_lamp_row, 0x300);
    for (uint32_t k = 0; k < 4; k++) plant16(k_wheel_rows + 20 * k + 12, uint16_t(0x610 + k));
    // The live wheel positions, which the stand does not use.
    for (uint32_t b = 0; b < 48; b += 4) plant32(k_car + k_car_wheel_centres + b, kt_float_bits(9.0f));
    plant_f32(k_car_stand_y, 1.5f);
    plant_f32(k_car_stand_z, -8);
  }
  static void plant_f32(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }

  // One field of a car step with the step's fields so far and time left.
  void field(uint32_t step, uint32_t fields_before, int32_t t = 50) {
    at_step(step, t);
    plant32(k_task + k_sel_car_fields, fields_before);
    select_car_field(k_task);
  }
  std::vector<float> stand() const {
    std::vector<float> m;
    for (uint32_t i = 0; i < 12; i++) m.push_back(kt_bits_float(peek32(k_slot_car_tilted + 4 * i)));
    return m;
  }
};

TEST_F(SelectCar, DecidedStepConfirmsTheCar) {
  const struct {
    uint8_t car;
    bool held;
    uint8_t linked;
    uint32_t view_held, latch;
  } cases[] = {{7, true, 0, 1, 1}, {7, true, 1, 1, 0}, {7, false, 0, 0, 0}, {5, true, 0, 1, 0}};
  for (const auto& c : cases) {
    rec->clear();
    plant8(k_chosen_car, c.car);
    plant8(k_link_setting, c.linked);
    plant32(k_switch_record_main, c.held ? 0x00000200 : 0);
    field(4, 0);
    ASSERT_EQ(rec->count(scene_call::halvex_confirm), 1u) << int(c.car);
    const auto e = rec->last(scene_call::halvex_confirm);
    EXPECT_EQ(e.a, c.car);
    EXPECT_EQ(e.b, c.view_held) << int(c.car) << int(c.linked);
    EXPECT_EQ(e.words, std::vector<uint32_t>{c.latch}) << int(c.car) << int(c.linked);
    EXPECT_TRUE(sounded(k_sound_chosen));
    EXPECT_EQ(rec->count(scene_call::halvex_set), 0u);
  }
  // Only the step's first field confirms.
  rec->clear();
  field(4, 1);
  EXPECT_EQ(rec->count(scene_call::halvex_confirm), 0u);
}

TEST_F(SelectCar, ChoiceStepsFirstFieldClearsTheLatch) {
  rec->set_halvex_available(true);
  rec->set_halvex_latched(1);
  field(3, 0);
  ASSERT_EQ(rec->count(scene_call::halvex_set), 1u);
  EXPECT_EQ(rec->last(scene_call::halvex_set).a, 0u);
  EXPECT_EQ(rec->halvex_latched(), 0);
  rec->clear();
  field(3, 1);
  EXPECT_EQ(rec->count(scene_call::halvex_set), 0u);
}

TEST_F(SelectCar, StandTurnsByTheFrameCounter) {
  plant8(k_chosen_car, 2);
  plant32(k_frame_counter, 10);
  field(3, 40);
  const auto choosing = stand();
  field(4, 0);
  EXPECT_EQ(stand(), choosing);
  // The camera slot is the identity.
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (uint32_t i = 0; i < 12; i++) {
    EXPECT_EQ(kt_bits_float(peek32(k_camera_matrix + 4 * i)), identity[i]) << i;
  }
  plant32(k_frame_counter, 11);
  field(4, 1);
  EXPECT_NE(stand(), choosing);
  // The stand's place stays.
  EXPECT_EQ(stand()[9], 0.0f);
  EXPECT_EQ(stand()[10], 1.5f);
  EXPECT_EQ(stand()[11], -8.0f);
}

TEST_F(SelectCar, LinkColourBytes) {
  const struct {
    uint8_t unit;
    uint8_t high, low;
  } cases[] = {{0, 0x20, 0x00}, {2, 0x20, 0x50}, {7, 0x21, 0x18}, {0x0A, 0x20, 0x50}};
  for (const auto& c : cases) {
    plant8(k_car + k_car_unit_byte, c.unit);
    plant16(k_node_word3_flags + 2, 0x1234);
    field(3, 10);
    EXPECT_EQ(peek8(k_node_word3_flags), c.high) << int(c.unit);
    EXPECT_EQ(peek8(k_node_word3_flags + 1), c.low) << int(c.unit);
    EXPECT_EQ(peek32(k_node_word3_flags) & 0xFFFF, 0u) << int(c.unit);
  }
}

TEST_F(SelectCar, ModelOnTheStand) {
  plant8(k_chosen_car, 2);
  plant16(k_car_colour_words + 8, 5);
  plant16(k_car_colour_words + 10, 0x1F);
  plant32(k_node_word2, 0xABCD9234);
  field(3, 10);
  const kt_test::node_log log(*rec);
  std::vector<kt_test::node_row> model;
  for (const auto& r : log.rows()) {
    if (r.object != 1177) model.push_back(r);
  }
  std::vector<uint32_t> objects;
  for (const auto& r : model) objects.push_back(r.object);
  const std::vector<uint32_t> want = {0x100, 0x101, 0x200, 0x206, 0x20E, 0x300,
                                      0x610, 0x611, 0x612, 0x613};
  ASSERT_EQ(objects, want);
  // The body's attribute word: the kept bits, 0xC000 and the colour words'
  // fields (the 0xFFFF entry rewrote it too, to the same word).
  EXPECT_EQ(model[0].attribute_template, 0xABCDE878u);
  EXPECT_EQ(model[1].attribute_template, 0xABCDE878u);
  // The wheels stand at the model's centres (all at the origin here).
  for (uint32_t k = 0; k < 4; k++) {
    EXPECT_EQ(model[6 + k].matrix[0], model[0].matrix[0]) << k;
    EXPECT_EQ(model[6 + k].matrix[2], model[0].matrix[2]) << k;
  }
  EXPECT_EQ(peek8(k_chosen_car), 2);
}

TEST_F(SelectCar, DecidedStepsLastFieldDrawsNothing) {
  plant8(k_chosen_car, 3);
  field(4, 5, 1);
  EXPECT_EQ(rec->count(scene_call::node), 0u);
  EXPECT_EQ(peek8(k_chosen_car), 3);
  EXPECT_EQ(peek32(k_task + k_sel_car_fields), 6u);
}

}  // namespace
