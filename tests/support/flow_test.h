// The fixture of the race flow's tests: the 3D world's (a clean board, the
// program window, the registry frozen, the scene recorder in place), with
// the guest stack pointer at the program's start stack (the prints put
// their values below it), the vblank command list empty, and the port and
// link hooks scripted (`port`).
#pragma once
#include <memory>

#include "runtime/devices/guest_map.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/flow_readers.h"
#include "tests/support/port_script.h"
#include "tests/support/world_test.h"

namespace kt_test {

class FlowTest : public WorldTest {
 protected:
  std::unique_ptr<port_script> port;

  void SetUp() override {
    WorldTest::SetUp();
    flow_ready();
    port = std::make_unique<port_script>();
  }
  void TearDown() override {
    port.reset();
    WorldTest::TearDown();
  }

  // The stack and the command list as a field's routines find them; again
  // after a test brings the board up anew.
  static void flow_ready() {
    kt_ctx.r[1] = k_initial_stack;
    command_list_reset();
  }
};

}  // namespace kt_test
