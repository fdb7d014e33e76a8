// The I/O board's routines against the board model and the port-settings
// records: the switch and service reads, the analogue rounds and the port's
// per-field hook.
#include "game/system/io.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/system/system_map.h"
#include "game/system/system_services.h"
#include "runtime/devices/input.h"
#include "runtime/ppc/func_table.h"
#include "runtime/startup/port.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

void call(uint32_t address) {
  kt_ctx.lr = 0x4444;
  kt_call(address);
  ASSERT_EQ(kt_ctx.lr, 0x4444u);
}

class Io : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    kaltorrecomp_port_reset();
    io_reset();
  }
};

// A switch held across two reads is pressed once; its toggle flips once a
// press; the release shows on the read after it opens.
TEST_F(Io, AHeldSwitchIsPressedOnceAndTogglesOnce) {
  kt_input()->buttons = 0x1;
  call(k_fn_switches_read_main);
  EXPECT_EQ(peek32(k_switch_record_main) & 1, 1u);
  EXPECT_EQ(peek32(k_switch_record_main + 4) & 1, 1u);
  EXPECT_EQ(peek32(k_switch_record_main + 12) & 1, 1u);
  call(k_fn_switches_read_main);
  EXPECT_EQ(peek32(k_switch_record_main) & 1, 1u);
  EXPECT_EQ(peek32(k_switch_record_main + 4) & 1, 0u) << "held, not pressed again";
  EXPECT_EQ(peek32(k_switch_record_main + 12) & 1, 1u);
  kt_input()->buttons = 0;
  call(k_fn_switches_read_main);
  EXPECT_EQ(peek32(k_switch_record_main + 8) & 1, 1u) << "released";
  EXPECT_EQ(peek32(k_switch_record_main + 12) & 1, 1u);
  EXPECT_EQ(peek32(0x100090), 0u) << "the vblank's record is its own";
}

TEST_F(Io, VblankSwitchReadLeavesTheCurrentWordInR7) {
  kt_input()->buttons = 0x2;
  call(k_fn_switches_read_vbl);
  EXPECT_EQ(kt_ctx.r[7], peek32(k_switch_record));
  EXPECT_EQ(kt_ctx.r[7] & 2, 2u);
}

// The board's service switches read open: a switch closed before is
// released now.
TEST_F(Io, ServiceReadLeavesItsEdgesInTheRegisters) {
  plant8(k_service_record, 0x01);
  plant8(k_service_record + 3, 0x05);
  call(k_fn_service_read);
  EXPECT_EQ(peek8(k_service_record), 0x00);
  EXPECT_EQ(peek8(k_service_record + 1), 0x00);
  EXPECT_EQ(peek8(k_service_record + 2), 0x01);
  EXPECT_EQ(peek8(k_service_record + 3), 0x05);
  EXPECT_EQ(kt_ctx.r[3], 0xFFFFFF00u);
  EXPECT_EQ(kt_ctx.r[6], 0xFFFFFF00u);
  EXPECT_EQ(kt_ctx.r[7], 0x01u);
  EXPECT_EQ(kt_ctx.r[5], 0xFFFFFF05u);
}

// Channels 0-3 are steering, accelerator, brake and the spare byte; 4-7
// read 0. The first round fills each history with four copies, the next
// shifts in the new sample.
TEST_F(Io, AnalogueRoundsFillAndShiftTheHistories) {
  kt_input_record* in = kt_input();
  in->steer = 0x80;
  in->accel = 0x11;
  in->brake = 0x22;
  in->spare = 0x33;
  call(k_fn_adc_init);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, k_xer_ca);
  EXPECT_EQ(peek32(k_analogue_values), 0x80u);
  EXPECT_EQ(peek32(k_analogue_history), 0x80808080u);
  EXPECT_EQ(peek32(k_analogue_history + 12), 0x33333333u);
  EXPECT_EQ(peek32(k_analogue_history + 16), 0u);
  in->steer = 0x90;
  call(k_fn_adc_update);
  EXPECT_EQ(peek32(k_analogue_values), 0x90u);
  EXPECT_EQ(peek32(k_analogue_history), 0x80808090u);
  EXPECT_EQ(peek32(k_analogue_history + 4), 0x11111111u);
  EXPECT_EQ(kt_ctx.r[2], 0xF0040000u);
  EXPECT_EQ(kt_ctx.r[9], k_analogue_history);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, k_xer_ca);
}

TEST_F(Io, AllOptionBytesZeroHandTheHostTheDefaults) {
  plant8(k_transmission, 1);
  io_port_hook();
  kaltorrecomp_input_settings in;
  kaltorrecomp_port_input_get(&in);
  EXPECT_EQ(in.stick_deadzone, 3000);
  EXPECT_EQ(in.trigger_deadzone, 12);
  EXPECT_EQ(in.steer_rate, 10);
  EXPECT_EQ(in.steer_lock, -1);
  EXPECT_EQ(in.ffb_kicks, 100);
  EXPECT_EQ(in.rumble, 100);
  kaltorrecomp_ffb2_settings ffb;
  kaltorrecomp_port_ffb2_get(&ffb);
  const int32_t want[8] = {0, 100, 100, 100, 50, 1, 100, 1};
  EXPECT_EQ(std::memcmp(&ffb, want, sizeof want), 0);
  EXPECT_EQ(kaltorrecomp_port_trans_get(), 1);
}

// The force model's load, road and impact are the input page's centring,
// vibration and kicks, whatever their own bytes say.
TEST_F(Io, ForceItemsOneToThreeFollowTheInputPage) {
  plant8(k_input_options + 9, 1);   // FFB CENTRE 150
  plant8(k_input_options + 10, 1);  // FFB VIBRATION 0
  plant8(k_input_options + 7, 1);   // FFB KICKS 150
  plant8(k_ffb_options + 1, 3);     // STEERING LOAD, not used
  io_port_hook();
  kaltorrecomp_ffb2_settings ffb;
  kaltorrecomp_port_ffb2_get(&ffb);
  EXPECT_EQ(ffb.load, 150);
  EXPECT_EQ(ffb.road, 0);
  EXPECT_EQ(ffb.impact, 150);
}

TEST_F(Io, HudRowsOnlyWhileTheRecordShowsThem) {
  constexpr uint32_t k_record = 0x106000;
  struct Case {
    uint32_t pointer, first_word;
    int rows;
  } cases[] = {{k_record, 1, 4}, {0, 1, 0}, {k_record, 0, 0}, {k_record, 3, 4}};
  for (const Case& c : cases) {
    plant32(k_hud_record, c.pointer);
    plant32(k_record, c.first_word);
    io_port_hook();
    const kaltorrecomp_hud_item* rows = nullptr;
    ASSERT_EQ(kaltorrecomp_port_hud_get(&rows), c.rows) << c.pointer << " " << c.first_word;
    if (c.rows) {
      EXPECT_EQ(rows[0].x0, 352);
      EXPECT_EQ(rows[3].y1, 64);
      EXPECT_EQ(rows[3].layer_mask, 2);
      EXPECT_EQ(rows[2].anchor, k_hud_anchor_right);
    }
  }
}

// The diagnostic switches: given values replace the computed ones (and the
// force items taken from the input page); the road probe answers once, at
// its call, for every point of its file.
TEST_F(Io, DiagnosticSwitchesReplaceValuesAndProbeTheRoadOnce) {
  kt_test::scratch_dir scratch("io_probe");
  std::string in_path = scratch / "points.txt", out_path = scratch / "ground.txt";
  FILE* f = std::fopen(in_path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("1 2 3\n-4.5 0 7.25\nnot a point\n", f);
  std::fclose(f);
  kt_test::set_switch("KT_PORT_INPUT", "1000,,7");
  kt_test::set_switch("KT_PORT_FFB2", ",55");
  kt_test::set_switch("KT_ROAD_PROBE", (in_path + "," + out_path + ",2").c_str());
  io_reset();
  io_port_hook();
  EXPECT_NE(access(out_path.c_str(), F_OK), 0) << "not before its call";
  kt_test::capture_log_begin();
  io_port_hook();
  std::string log = kt_test::capture_log_end();
  io_port_hook();
  kt_test::set_switch("KT_PORT_INPUT", nullptr);
  kt_test::set_switch("KT_PORT_FFB2", nullptr);
  kt_test::set_switch("KT_ROAD_PROBE", nullptr);

  kaltorrecomp_input_settings in;
  kaltorrecomp_port_input_get(&in);
  EXPECT_EQ(in.stick_deadzone, 1000);
  EXPECT_EQ(in.stick_linearity, 0);
  EXPECT_EQ(in.trigger_deadzone, 7);
  kaltorrecomp_ffb2_settings ffb;
  kaltorrecomp_port_ffb2_get(&ffb);
  EXPECT_EQ(ffb.load, 55);
  EXPECT_EQ(ffb.road, 100);

  EXPECT_EQ(log, "[road-probe] 2 points -> " + out_path + " (call 2)\n");
  FILE* out = std::fopen(out_path.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char text[256] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(text, n),
            "1.0000 2.0000 3.0000 0.000000 0 0\n-4.5000 0.0000 7.2500 0.000000 0 0\n");
}

}  // namespace
