#include "render/alt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "runtime/savestate.h"

namespace {

TEST(ReferenceRendererState, BlocksExistWithTheirSizesBeforeAnyUse) {
  r3dref_reset();
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  r3dref_state(&s);
  ASSERT_TRUE(s.ok);
  std::vector<uint32_t> sizes;
  std::rewind(f);
  uint32_t size;
  while (std::fread(&size, 4, 1, f) == 1) {
    sizes.push_back(size);
    for (uint32_t covered = 0; covered < size;) {
      uint32_t rec[2];
      ASSERT_EQ(std::fread(rec, 4, 2, f), 2u);
      std::fseek(f, rec[1], SEEK_CUR);
      covered += rec[0] + rec[1];
    }
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{8388608, 4194304, 8, 4}));
  std::fclose(f);
  r3dref_reset();
}

}  // namespace
