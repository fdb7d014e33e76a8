#include "game/system/system_services.h"

#include "game/cars/car_map.h"
#include "game/cars/controls.h"
#include "game/cars/ground_under.h"
#include "game/race/race_routines.h"
#include "game/testmode/testmode_services.h"
#include "game/world/bringup.h"
#include "game/world/frame_cycle.h"
#include "game/world/transfer.h"
#include "game/world/world_services.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek32;

using SystemServices = kt_test::GuestTest;

TEST_F(SystemServices, LatencyEndMeasuresFromThePendingStampOnly) {
  kt_work = 100;  // time base 1,600
  EXPECT_EQ(irq04_latency_end(), 0u);  // no stamp pending
  EXPECT_EQ(peek32(0x10002C), 0u);

  EXPECT_EQ(irq04_stamp(), 1600u);
  EXPECT_EQ(peek32(0x100024), 1600u);
  kt_work = 110;
  EXPECT_EQ(irq04_latency_end(), 160u);
  EXPECT_EQ(peek32(0x10002C), 160u);
  EXPECT_EQ(peek32(0x100024), 0u);
  EXPECT_EQ(peek32(0x100028), 0u);  // interrupt 0x08's words are its own
}

// A layer whose record is lost or wired amiss leaves the system layer on
// the defaults of a missing layer, which do nothing; the game would run on
// without controls, bookkeeping or board sends.
TEST_F(SystemServices, TheLayersAboveFillTheirRecordsAtStartUp) {
  const system_world_calls& world = system_world();
  EXPECT_EQ(world.read_regs, &r3d_read_regs);
  EXPECT_EQ(world.upload_begin, &gfx_upload_begin);
  EXPECT_EQ(world.render_state_defaults, &r3d_render_state_defaults);
  EXPECT_EQ(world.vp_scene, &port_vp_scene);

  const system_car_calls& cars = system_cars();
  EXPECT_EQ(cars.controls_read, &controls_read);
  EXPECT_EQ(cars.link_ground, &port_link_ground);
  EXPECT_EQ(cars.ground_under_point, &ground_under_point);
  EXPECT_EQ(cars.ground_probe_car, &ground_probe_car);

  const system_testmode_calls& testmode = system_testmode();
  EXPECT_EQ(testmode.port_mp_poll, &port_mp_poll);
  EXPECT_EQ(testmode.bookkeep_field, &bookkeep_field);
  EXPECT_EQ(testmode.bookkeep_call_1107, &bookkeep_call_1107);
  EXPECT_EQ(testmode.bookkeep_call_1109, &bookkeep_call_1109);
  EXPECT_EQ(testmode.bookkeep_rival_call, &bookkeep_rival_call);
  EXPECT_EQ(testmode.test_switch_poll, &test_switch_poll);
  EXPECT_EQ(testmode.backup_clear_all, &backup_clear_all);

  // The link's two hand-overs of a car give it the layers' own field routines.
  constexpr uint32_t car = 0x140000;
  cars.put_on_path(car);
  EXPECT_EQ(peek32(car + k_car_state_routine), k_fn_path_car_field);
  system_race().make_rival(car);
  EXPECT_EQ(peek32(car + k_car_state_routine), k_fn_rival_car_field);
}

}  // namespace
