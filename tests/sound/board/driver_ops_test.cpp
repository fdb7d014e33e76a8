// The board's driver record: start-up's registration installs the 68000
// driver once its program has routines, the null row fills every entry and
// changes nothing, and the board holds whatever record is installed, whose
// calls reach it in order with their arguments.
#include "sound/board/driver_ops.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/cpu/ops.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/records.h"
#include "tests/support/sound/sound_driver_fake.h"

namespace {

// Every test leaves the board without a driver, as a process starts.
class DriverOps : public ::testing::Test {
 protected:
  void TearDown() override { sound_set_driver(nullptr); }
};

TEST_F(DriverOps, EveryRowFillsEveryEntry) {
  EXPECT_TRUE(kt_test::every_entry_filled(*snd_driver_null()));
  EXPECT_TRUE(kt_test::every_entry_filled(*kt_test::fresh_fake_driver()));
  EXPECT_TRUE(kt_test::every_entry_filled(*snd_driver_c()));
  EXPECT_EQ(std::string(snd_driver_c()->name), "68000 driver as C");
}

TEST_F(DriverOps, TheRegistrationInstallsTheDriverOfAProgramWithRoutinesAndTheNullRowSaysThereIsNone) {
  snd_driver_register();
  EXPECT_EQ(sound_driver(), snd_driver_c()) << "the program's handler tables hold routines";
  sound_set_driver(snd_driver_null());
  const snd_driver_ops* driver = sound_driver();
  EXPECT_EQ(std::string(driver->name), "no 68000 driver");

  // Its calls do nothing; the state it hands out is all zeros, whatever
  // the caller's variables held.
  driver->reset();
  driver->run();
  driver->set_irq(7);
  int32_t registers[16];
  std::fill(std::begin(registers), std::end(registers), -1);
  uint16_t status = 0xFFFF;
  uint32_t pc = 0xFFFFFFFF;
  driver->get_cpu(registers, &status, &pc);
  EXPECT_TRUE(std::all_of(std::begin(registers), std::end(registers), [](int32_t r) { return r == 0; }));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pc, 0u);
  driver->set_cpu(registers, 0x2700, 0x600120);
  const snd_checkpoint_blob checkpoint = {};
  driver->ck_start(&checkpoint);
  EXPECT_EQ(sound_driver(), snd_driver_null());
}

TEST_F(DriverOps, TheBoardCallsThroughTheInstalledRecordInOrder) {
  sound_set_driver(kt_test::fresh_fake_driver());
  kt_test::sound_driver_fake& fake = kt_test::fake_driver();
  for (int i = 0; i < 16; i++) fake.registers[i] = 0x100 + i;
  fake.status = 0x2704;
  fake.pc = 0x601BD4;

  const snd_driver_ops* driver = sound_driver();
  driver->reset();
  driver->set_irq(3);
  driver->run();
  int32_t registers[16] = {};
  uint16_t status = 0;
  uint32_t pc = 0;
  driver->get_cpu(registers, &status, &pc);
  EXPECT_EQ(registers[0], 0x100);
  EXPECT_EQ(registers[15], 0x10F) << "a7 last";
  EXPECT_EQ(status, 0x2704);
  EXPECT_EQ(pc, 0x601BD4u);

  registers[7] = -2;
  driver->set_cpu(registers, 0x2000, 0x600120);
  EXPECT_EQ(fake.loaded[7], -2);
  EXPECT_EQ(fake.loaded[15], 0x10F);
  snd_checkpoint_blob checkpoint = {};
  checkpoint.bytes[0] = 0x5A;
  checkpoint.bytes[255] = 0xA5;
  driver->ck_start(&checkpoint);
  EXPECT_EQ(fake.checkpoint.bytes[0], 0x5A);
  EXPECT_EQ(fake.checkpoint.bytes[255], 0xA5);

  const std::vector<std::string> want = {"reset",   "set_irq 3", "run",
                                         "get_cpu", "set_cpu sr 2000 pc 600120", "ck_start"};
  EXPECT_EQ(fake.calls, want);
}

}  // namespace
