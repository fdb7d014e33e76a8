// The fixture of the 3D world's tests: a clean board with the program
// image's window installed, the registry frozen, and the scene model's
// calls going to a recording fake (reset `rec` for the scene model's own).
#pragma once
#include <memory>

#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/r3d/scene_recorder.h"

namespace kt_test {

class WorldTest : public GuestTest {
 protected:
  std::unique_ptr<scene_recorder> rec;

  void SetUp() override {
    GuestTest::SetUp();
    program_window().install();
    freeze_registry();
    rec = std::make_unique<scene_recorder>();
  }
  void TearDown() override { rec.reset(); }
};

}  // namespace kt_test
