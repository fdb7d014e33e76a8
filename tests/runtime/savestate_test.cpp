#include "runtime/savestate.h"

#include <cstdio>
#include <vector>

#include "tests/support/guest_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The u32 words of a file (little-endian host), ignoring a literal tail.
Bytes file_bytes(FILE* f) {
  Bytes out;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  return out;
}

Bytes u32s(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(w >> (8 * i)));
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes saved(Bytes block) {
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  kt_state_io(&s, block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_TRUE(s.ok);
  Bytes out = file_bytes(f);
  std::fclose(f);
  return out;
}

TEST(StateBlocks, ZeroRunsOfSixteenEndLiterals) {
  Bytes z15(15, 0), z16(16, 0);
  Bytes one_15_two = concat({{1}, z15, {2}});
  Bytes one_16_two = concat({{1}, z16, {2}});
  struct Case {
    const char* what;
    Bytes block;
    Bytes coded;
  } cases[] = {
      {"twenty zeros", Bytes(20, 0), u32s({20, 20, 0})},
      {"short zero run stays literal", one_15_two, concat({u32s({17, 0, 17}), one_15_two})},
      {"sixteen zeros split", one_16_two, concat({u32s({18, 0, 1}), {1}, u32s({16, 1}), {2}})},
      {"empty block is its size alone", Bytes{}, u32s({0})},
      {"trailing zeros become a count", concat({{7}, z16}), concat({u32s({17, 0, 1}), {7}, u32s({16, 0})})},
  };
  for (const Case& c : cases) EXPECT_EQ(saved(c.block), c.coded) << c.what;
}

TEST(StateBlocks, LoadRestoresAndCheckLeavesMemoryAlone) {
  Bytes original = concat({{1, 2, 3}, Bytes(40, 0), {4}, Bytes(3, 0), {5}});
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  kt_state_io(&s, original.data(), uint32_t(original.size()));

  Bytes target(original.size(), 0xAA);
  std::rewind(f);
  kt_state_stream check{f, kt_state_check, 1};
  kt_state_io(&check, target.data(), uint32_t(target.size()));
  EXPECT_TRUE(check.ok);
  EXPECT_TRUE(kt_state_at_end(&check));
  EXPECT_EQ(target, Bytes(original.size(), 0xAA));

  std::rewind(f);
  kt_state_stream load{f, kt_state_load, 1};
  kt_state_io(&load, target.data(), uint32_t(target.size()));
  EXPECT_TRUE(load.ok);
  EXPECT_EQ(target, original);
  std::fclose(f);
}

// Writes raw bytes as a state file and loads a block of the given size.
bool loads(const Bytes& file, uint32_t size) {
  FILE* f = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), f);
  std::rewind(f);
  Bytes target(size + 64, 0xAA);
  kt_state_stream s{f, kt_state_load, 1};
  kt_state_io(&s, target.data(), size);
  std::fclose(f);
  // Nothing past the block may ever be touched.
  for (uint32_t i = size; i < target.size(); i++) EXPECT_EQ(target[i], 0xAA) << i;
  return s.ok;
}

TEST(StateBlocks, DamagedBlocksFailTheStream) {
  struct Case {
    const char* what;
    Bytes file;
    uint32_t size;
  } cases[] = {
      {"stored size differs", u32s({8, 8, 0}), 4},
      {"record passes the size", u32s({4, 2, 3, 0, 0, 0}), 4},
      {"zero count passes the size", u32s({4, 5, 0}), 4},
      {"short literal", concat({u32s({4, 0, 4}), {1, 2}}), 4},
      {"file ends mid-record", u32s({4, 2}), 4},
      {"record covering nothing", u32s({4, 0, 0, 4, 0}), 4},
      {"huge counts wrap", u32s({4, 0xFFFFFFFF, 2}), 4},
  };
  for (const Case& c : cases) EXPECT_FALSE(loads(c.file, c.size)) << c.what;
}

TEST(StateBlocks, FailedStreamSkipsLaterBlocks) {
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  kt_state_fail(&s);
  uint32_t v = 5;
  kt_state_io(&s, &v, 4);
  EXPECT_EQ(std::ftell(f), 0);
  EXPECT_FALSE(kt_state_ok(&s));
  std::fclose(f);
}

using ResumePoints = kt_test::GuestTest;

TEST_F(ResumePoints, RegistryHoldsSixteenDistinctPoints) {
  // Start-up constructors may have registered points already.
  int before = kt_state_resume_point(0x2000);
  EXPECT_EQ(kt_state_resume_point(0x2000), before + 1);  // known: unchanged
  for (uint32_t i = 0; i < 20; i++) kt_state_resume_point(0x3000 + 4 * i);
  EXPECT_TRUE(kt_state_is_resume_point(0x2000));
  uint32_t room = uint32_t(16 - (before + 1));
  EXPECT_TRUE(kt_state_is_resume_point(0x3000 + 4 * (room - 1)));
  EXPECT_FALSE(kt_state_is_resume_point(0x3000 + 4 * room));  // table full
  EXPECT_EQ(kt_state_resume_point(0x4000), 16);
}

}  // namespace
