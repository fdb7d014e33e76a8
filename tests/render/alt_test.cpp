/*
 * Saves the reference renderer's state right after a reset and checks the block sizes written.
 */
#include "render/alt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "runtime/startup/savestate.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

TEST(ReferenceRendererState, BlocksExistWithTheirSizesBeforeAnyUse) {
  r3dref_reset();
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  r3dref_state(&s);
  ASSERT_TRUE(s.ok);
  // Order counts as well as size: 8 MiB, 4 MiB, then 8 and 4 bytes.
  EXPECT_EQ(kt_test::state_block_sizes(f), (std::vector<uint32_t>{8388608, 4194304, 8, 4}));
  std::fclose(f);
  r3dref_reset();
}

}  // namespace
