// The figure motions and the figure task: the channels sampled by kind
// (linear, cubic, on a key, narrow and wide key times, the first-frame
// decode, the angles' integer words), the stepping (loop, hold, next
// motion, root travel, the driver's gear restart), the start's copies and
// the duration word.
#include "game/course/figures.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/figure_rig.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::constant;
using kt_test::cubic;
using kt_test::linear;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;
using kt_test::zero_channel;

class Figures : public kt_test::FigureRig {
 protected:
  // The figure's work area and motion, loaded as a start loads them.
  static void begin(uint32_t motion) {
    plant32(k_fig + k_fig_work, k_motion_work);
    plant16(k_fig + k_fig_motion, motion);
    static_cast<void>(figure_motion_begin(k_fig, motion));
  }
  static void sample(uint32_t t) {
    driver_anim_sample_at(k_fig, t, k_fig + k_fig_work, frame_count() > 255);
  }
  static uint32_t frame_count() { return peek16(k_fig + k_fig_frame_count); }
  static uint32_t frame() { return peek16(k_fig + k_fig_frame); }
  static void field() { run(peek32(k_fig + k_fig_routine)); }
};

// 40 frames: channel 0 zero, 1 a constant, 2 linear with a key at frame
// 10, 3 cubic with a key at frame 20 (out-tangent 1 in its first segment,
// the tangent scale 0.25), 21 an angle.
void plant_channels() {
  std::vector<kt_test::fig_channel> ch(22);
  ch[0] = zero_channel();
  ch[1] = constant(1.5f);
  ch[2] = linear({10}, {0, 9, 30});
  ch[3] = cubic({20}, {0, 1, 0, 10, 0, 0, 10});
  ch[21] = constant(40000.4f);
  kt_test::FigureRig::plant_motion(0, 40, ch);
  plant_f32(k_tangent_scale_k, 0.25f);
}

TEST_F(Figures, ChannelsSampleByTheirKinds) {
  plant_channels();
  plant_figure({});
  plant_f32(k_image_zero, -0.0f);  // the zero kind's value is the image's word
  begin(0);
  EXPECT_EQ(frame_count(), 40u);
  EXPECT_EQ(peek8(k_motion_work + k_work_kinds + 3), 3u);
  const struct {
    const char* name;
    uint32_t t;
    float linear, cubic;
  } cases[] = {
      {"mid first segment", (256 + 2560) / 2, 4.5f, 0},
      {"on the linear key", 2560, 9.0f, 0},
      {"mid last segment", (2560 + 10240) / 2, 19.5f, 0},
      // u = 0.5 over d = 2432: (A w) d + g with A = (h c) w, plus the ease 5.
      {"cubic mid segment", (256 + 5120) / 2, 0, 157.0f},
      {"on the cubic key", 5120, 0, 10.0f},
  };
  for (const auto& c : cases) {
    sample(c.t);
    EXPECT_EQ(peek32(k_fig + k_fig_channels), 0x80000000u) << c.name;
    EXPECT_EQ(channel_f(1), 1.5f) << c.name;
    if (c.linear != 0) {
      EXPECT_EQ(channel_f(2), c.linear) << c.name;
    }
    if (c.cubic != 0) {
      EXPECT_EQ(channel_f(3), c.cubic) << c.name;
    }
    // 40,000.4 becomes 40,000, cut to 16 bits and sign-extended.
    EXPECT_EQ(peek32(k_fig + k_fig_channels + 4 * 21), 0xFFFF9C40u) << c.name;
  }
}

// A key on a frame above 255 only reads right as a u16; the second
// channel's key shows the time cursor's step.
TEST_F(Figures, KeyTimesAreBytesUpTo255FramesAndU16sAbove) {
  const struct {
    uint16_t frames, key_a, key_b;
  } cases[] = {{255, 100, 200}, {256, 100, 200}, {400, 300, 350}};
  for (const auto& c : cases) {
    plant_motion(0, c.frames, {linear({c.key_a}, {0, 100, 0}), linear({c.key_b}, {0, 50, 0})});
    plant_figure({});
    begin(0);
    sample(c.key_a * 256u);
    EXPECT_EQ(channel_f(0), 100.0f) << c.frames;
    sample(c.key_b * 256u);
    EXPECT_EQ(channel_f(1), 50.0f) << c.frames;
  }
}

// Up to a fraction of 0x00FF the frame-1 values stand; from 0x0100 the
// channels are sampled.
TEST_F(Figures, TheFirstFrameIsDecodedUntilItsFractionReachesAByte) {
  plant_channels();
  plant_figure({});
  begin(0);
  kt_wf32(k_fig + k_fig_channels + 8, 77.0f);
  plant32(k_fig + k_fig_frame, 0x000100FF);
  figure_advance(k_fig);
  EXPECT_EQ(channel_f(2), 0.0f);
  EXPECT_EQ(channel_f(1), 1.5f);
  EXPECT_EQ(peek32(k_fig + k_fig_channels + 4 * 21), 0xFFFF9C40u);
  plant32(k_fig + k_fig_frame, 0x00010100);
  figure_advance(k_fig);
  EXPECT_EQ(channel_f(2), float(kt_fmadds(kt_single(1.0 / 2304.0), 9.0, 0.0)));
}

// Motion 0: 3 frames, channel 2 counting the frame; motion 1: 5 frames.
void plant_two_motions() {
  kt_test::FigureRig::plant_motion(0, 3, {zero_channel(), zero_channel(), linear({2}, {1, 2, 3})});
  kt_test::FigureRig::plant_motion(1, 5, {zero_channel(), zero_channel(), constant(-1.0f)});
}

TEST_F(Figures, MotionsLoopHoldOrGoOnToTheNext) {
  plant_two_motions();
  const struct {
    const char* name;
    std::vector<uint32_t> flags;
    std::vector<uint32_t> frames;  // after each field
    std::vector<float> values;     // channel 2 after each field
    uint32_t index_after;
  } cases[] = {
      {"loop", {k_fig_loop}, {1, 2, 3, 1, 2}, {1, 2, 3, 1, 2}, 0},
      {"hold", {k_fig_hold}, {1, 2, 3, 4, 5}, {1, 2, 3, 3, 3}, 0},
      {"next", {0, k_fig_loop}, {1, 2, 3, 1, 2}, {1, 2, 3, -1, -1}, 1},
  };
  for (const auto& c : cases) {
    plant_figure({.motions = {0, 1}, .flags = c.flags});
    for (size_t i = 0; i < c.frames.size(); i++) {
      field();
      EXPECT_EQ(frame(), c.frames[i]) << c.name << " field " << i;
      EXPECT_EQ(channel_f(2), c.values[i]) << c.name << " field " << i;
      EXPECT_EQ(peek32(k_fig + k_fig_routine), k_fn_figure_task) << c.name;
    }
    EXPECT_EQ(peek8(k_fig + k_fig_list_index), c.index_after) << c.name;
    EXPECT_EQ(peek16(k_fig + k_fig_motion), c.index_after) << c.name;
  }
}

// At the end of a motion with the root travel the figure moves to where
// the last pose put its root.
TEST_F(Figures, RootTravelMovesTheFigureAtTheMotionsEnd) {
  plant_two_motions();
  plant_figure({.flags = {k_fig_loop | k_fig_travel}});
  for (int i = 0; i < 3; i++) field();
  plant32(k_fig + k_fig_travel_x, kt_float_bits(12.5f));
  plant32(k_fig + k_fig_travel_z, kt_float_bits(-4.0f));
  field();
  EXPECT_EQ(frame(), 1u);
  EXPECT_EQ(kt_test::peek_f32(k_fig + k_fig_x), 12.5f);
  EXPECT_EQ(kt_test::peek_f32(k_fig + k_fig_z), -4.0f);
}

// The driver restarts its list at index 0 on a gear change, on the car's
// restart flag and on a shift switch; the crew (mode 0) and a list at
// index 0 do not.
TEST_F(Figures, TheDriverRestartsItsListOnAGearChange) {
  plant_two_motions();
  const struct {
    const char* name;
    uint8_t mode, index;
    uint32_t gear, car_flags, switches;
    bool restarted;
  } cases[] = {
      {"gear", 2, 1, 3, 0, 0, true},
      {"car flag", 2, 1, 0, k_car_flag_gear_restart, 0, true},
      {"shift switch", 2, 1, 0, 0, 0x1000, true},
      {"nothing", 2, 1, 0, 0, 0, false},
      {"crew", 0, 1, 3, 0, 0, false},
      {"first motion", 2, 0, 3, 0, 0, false},
  };
  for (const auto& c : cases) {
    plant_figure({.mode = c.mode, .list_index = c.index, .motions = {0, 1},
                  .flags = {k_fig_loop, k_fig_loop}});
    plant32(k_car + k_car_gear, 0);
    plant32(k_car + k_car_flags, 0);
    plant32(k_fig_shift_switches, 0);
    field();
    field();
    plant32(k_car + k_car_gear, c.gear);
    plant32(k_car + k_car_flags, c.car_flags);
    plant32(k_fig_shift_switches, c.switches);
    field();
    EXPECT_EQ(peek8(k_fig + k_fig_list_index), c.restarted ? 0u : c.index) << c.name;
    EXPECT_EQ(peek16(k_fig + k_fig_motion), c.restarted ? 0u : c.index) << c.name;
    EXPECT_EQ(peek32(k_car + k_car_flags), c.mode == 2 ? 0u : c.car_flags) << c.name;
    if (c.mode == 2) {
      EXPECT_EQ(peek32(k_fig + k_fig_gear), c.gear) << c.name;
    }
  }
}

// The start copies the definition's lists and ids (kind 10's two parts
// replaced while the car's byte +213 is 0) and times its first field.
TEST_F(Figures, TheStartCopiesTheDefinitionAndTimesTheField) {
  plant_two_motions();
  for (uint8_t place : {0, 1}) {
    std::vector<uint32_t> ids;
    for (uint32_t j = 0; j < 17; j++) ids.push_back(0x100 + j);
    plant_figure({.kind = 10, .task_index = 3, .part_ids = ids});
    plant8(k_car + k_car_link_place, place);
    plant32(k_figure_duration, 0xFFFFFFFF);
    plant32(k_fig + k_fig_fraction, 0x12345678);
    field();
    const uint32_t d = k_defs + 0x400 * 10;
    EXPECT_EQ(peek32(k_fig + k_fig_definition), d);
    EXPECT_EQ(peek32(k_fig + k_fig_motion_list), d + 0x300);
    EXPECT_EQ(peek32(k_fig + k_fig_work), k_motion_work + 3 * k_motion_work_bytes);
    EXPECT_EQ(peek32(k_fig + k_fig_fraction), k_fig_rewind_word);
    EXPECT_EQ(peek32(k_fig + k_fig_part_ids), 0x100u);
    EXPECT_EQ(peek32(k_fig + k_fig_part_ids + 20), place == 0 ? 0x175u : 0x105u);
    EXPECT_EQ(peek32(k_fig + k_fig_part_ids + 36), place == 0 ? 0x174u : 0x109u);
    EXPECT_LT(peek32(k_figure_duration), 1000u);
    EXPECT_EQ(peek32(k_fig + k_fig_flags) & k_fig_stepping, k_fig_stepping);
  }
}

// A task index past the ten work areas would reach into the prop pool:
// the figure is not started, and that is said once.
TEST_F(Figures, ATaskIndexPastTheWorkAreasIsRefused) {
  plant_two_motions();
  plant_figure({.task_index = 10});
  kt_test::capture_log_begin();
  field();
  field();
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(peek32(k_fig + k_fig_routine), k_fn_figure_init);
  EXPECT_EQ(peek32(k_fig + k_fig_work), 0u);
  EXPECT_EQ(log.find("[figure]"), log.rfind("[figure]"));
  EXPECT_NE(log.find("task index 10"), std::string::npos);
}

}  // namespace
