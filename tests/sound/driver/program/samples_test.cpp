// The sample start: the slot's sample registers and their order for a
// resident one-shot, a resident loop and a streamed sample, the ring
// buffer claimed from the busy mask, the stream record and first copy,
// the one-shot countdown and the key on.
#include "sound/driver/program/samples.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sound/driver/drv_rig.h"

namespace {

using kt_test::part_at;
using kt_test::rd16;
using kt_test::rd32;
using kt_test::rd8;
using kt_test::slot_word;
using kt_test::voice_at;

constexpr uint32_t k_descriptor = 0x4000;
constexpr uint32_t k_source = 0x40000;  // a streamed sample's bytes, in RAM 1
constexpr uint32_t k_part = 5;

std::vector<uint32_t> g_writes;  // register offsets written in the slot under test
uint32_t g_slot;

void traced(int chip, uint32_t address, uint32_t, uint32_t) {
  if (chip == 0 && (address & ~0x1Fu) == g_slot * 32) g_writes.push_back(address & 0x1F);
}

class DriverSamples : public kt_test::DriverRig {
 protected:
  void SetUp() override {
    DriverRig::SetUp();
    snd_api_set_trace(traced);
    for (uint32_t i = 0; i < 0x2000; i++) snd_bus_wr8(k_source + i, i * 7 + 3);
  }
  void TearDown() override {
    snd_api_set_trace(nullptr);
    DriverRig::TearDown();
  }
  // Starts the descriptor's sample on slot k of SSP 1 with the rate word.
  uint32_t start(uint32_t k, uint32_t address, uint32_t length, uint32_t loop, uint32_t rate = 0x2000) {
    snd_bus_wr32(k_descriptor, address);
    snd_bus_wr32(k_descriptor + 4, length);
    snd_bus_wr32(k_descriptor + 8, loop);
    const uint32_t v = voice_at(0, k);
    snd_bus_wr8(v + k_voice_flags, 0x10);
    snd_voice_put(0, int(k), 0x212, 0x8123);
    g_slot = k;
    g_writes.clear();
    snd_bus_wr32(k_chip_base, 0);
    cpu_->a[0] = int32_t(part_at(k_part));
    cpu_->a[2] = int32_t(k_descriptor);
    cpu_->a[4] = int32_t(v);
    cpu_->a[5] = int32_t(rd32(v + k_voice_slot));
    cpu_->d[2] = int32_t(rate);
    EXPECT_EQ(call(k_pc_h_start_stream), k_return);
    return v;
  }
  static uint32_t record(uint32_t k) { return k_ram_streams + k_record_bytes * k; }
  static void expect_keyed(uint32_t v, uint32_t k) {
    EXPECT_EQ(rd8(v + k_voice_part), k_part);
    EXPECT_EQ(rd8(v + k_voice_flags) & k_flag_keyed, k_flag_keyed);
    EXPECT_EQ(slot_word(0, k, 0x00) >> 8 & 0x08, 0x08u) << "KYONB";
    EXPECT_EQ(slot_word(0, k, 0x12), 0x0123u) << "the LFO runs";
  }
};

// A resident one-shot: 8-bit from its address, looping nothing, timed by
// the length over the rate; a zero divisor reports trap 5 and keeps the
// loop end. A resident loop: loop control 1, its width from the
// descriptor, the loop start the loop point's offset.
TEST_F(DriverSamples, AResidentSampleSetsItsAddressesAndCountdown) {
  uint32_t v = start(3, 0x80012340, 0x1000, 0x80000000);
  EXPECT_EQ(g_writes, (std::vector<uint32_t>{0x00, 0x02, 0x04, 0x06, 0x12, 0x00}));
  EXPECT_EQ(slot_word(0, 3, 0x02), 0x2340u);
  EXPECT_EQ(slot_word(0, 3, 0x00) & 0xFF, 0x11u) << "PCM8B, loop control 0, address bits 19-16";
  EXPECT_EQ(slot_word(0, 3, 0x04), 0u);
  EXPECT_EQ(slot_word(0, 3, 0x06), 0x0FFFu);
  EXPECT_EQ(rd16(v + k_voice_countdown), 0x0FFFu / (0x100 - 0x20));
  EXPECT_EQ(rd8(v + k_voice_flags), 0x10u | 0x40u | 0x01u) << "a key-split one-shot keeps 0x10";
  expect_keyed(v, 3);

  const uint64_t traps = snd_trap_count();
  v = start(4, 0x80012340, 0x1000, 0x80000000, 0x0010);
  EXPECT_EQ(snd_trap_count(), traps + 1);
  EXPECT_EQ(rd16(v + k_voice_countdown), 0x0FFFu);

  v = start(5, 0x80012340, 0x80000800, 0x80012540);
  EXPECT_EQ(g_writes, (std::vector<uint32_t>{0x00, 0x02, 0x06, 0x04, 0x12, 0x00}));
  EXPECT_EQ(slot_word(0, 5, 0x00) & 0xFF, 0x21u) << "loop control 1, 16-bit";
  EXPECT_EQ(slot_word(0, 5, 0x04), 0x200u);
  EXPECT_EQ(slot_word(0, 5, 0x06), 0x07FFu);
  EXPECT_EQ(rd8(v + k_voice_flags), 0x40u);
  expect_keyed(v, 5);
}

// With buffers 30 and 31 free the first streamed note takes 31 and the
// second 30; a third finds none and leaves its voice unkeyed. A one-shot
// of 0x10000 bytes leaves 0xFA00 to copy after the first 1,024 bytes.
TEST_F(DriverSamples, AStreamedSampleClaimsTheTopFreeBufferAndCopiesItsFirstKilobyte) {
  snd_bus_wr32(k_ram_stream_mask, 0x3FFFFFFF);
  const uint32_t rings[] = {0x6E000, 0x6C000};
  for (uint32_t i = 0; i < 2; i++) {
    const uint32_t k = 8 + i;
    const uint32_t v = start(k, k_source, 0x10000, 0);
    const uint32_t r = record(k);
    EXPECT_EQ(g_writes, (std::vector<uint32_t>{0x04, 0x06, 0x00, 0x02, 0x12, 0x00})) << i;
    EXPECT_EQ(rd8(v + k_voice_stream), 31 - i);
    EXPECT_EQ(rd32(r + k_stream_ring), rings[i]);
    EXPECT_EQ(rd32(r + k_stream_write), rings[i] + 0x400);
    EXPECT_EQ(rd32(r + k_stream_source), k_source + 0x400);
    EXPECT_EQ(rd32(r + k_stream_remaining), 0xFA00u);
    EXPECT_EQ(rd8(r + k_stream_flags), 0x80u);
    EXPECT_EQ(rd8(r + k_stream_phase), 0x20u);
    EXPECT_EQ(slot_word(0, k, 0x02), rings[i] & 0xFFFF);
    EXPECT_EQ(slot_word(0, k, 0x00) & 0xFF, 0x36u);
    EXPECT_EQ(slot_word(0, k, 0x04), 0u);
    EXPECT_EQ(slot_word(0, k, 0x06), 0x1FFFu);
    EXPECT_EQ(rd16(v + k_voice_countdown), 0xFFFFu / (0x100 - 0x20));
    EXPECT_EQ(rd8(v + k_voice_flags), 0x10u | 0x40u | 0x04u | 0x01u);
    for (uint32_t b = 0; b < 0x400; b++) ASSERT_EQ(rd8(rings[i] + b), rd8(k_source + b)) << b;
    EXPECT_EQ(rd8(rings[i] + 0x400), 0u) << "no more than the first kilobyte";
    expect_keyed(v, k);
  }
  EXPECT_EQ(rd32(k_ram_stream_mask), 0xFFFFFFFFu);
  const uint32_t v = start(10, k_source, 0x10000, 0);
  EXPECT_EQ(rd8(v + k_voice_flags), 0x10u) << "not keyed on";
  EXPECT_EQ(rd8(v + k_voice_part), 0u);
  EXPECT_TRUE(g_writes.empty());
}

// A streamed loop: from the ROM when the sample's tail in the ring is
// shorter than the loop, else kept in the ring at its offset (byte 20
// marked when a long sample's tail is at most half the ring). A 16-bit
// sample loops the whole ring too.
TEST_F(DriverSamples, AStreamedLoopIsRefetchedOrKeptInTheRing) {
  struct Case {
    uint32_t length, loop_in;
    uint32_t loop_start, loop_count, left;
  } const cases[] = {
      {0x6000, 0x5800, k_source + 0x5800, 0x600, 0x5C00},
      {0x1800, 0x0200, 0x200, 0x80001800, 0x1400},
      {0x3000, 0x2800, 0x80000800, 0x80001000, 0x2C00},
  };
  for (const Case& c : cases) {
    snd_bus_wr32(k_ram_stream_mask, 0);
    const uint32_t r = record(12);
    snd_bus_wr32(r + k_stream_loop_count, 0x11111111);
    const uint32_t v = start(12, k_source, 0x80000000 | c.length, 0x80000000 | (k_source + c.loop_in));
    EXPECT_EQ(rd32(r + k_stream_loop_start), c.loop_start) << std::hex << c.length;
    if (c.loop_count & 0x80000000) {
      EXPECT_EQ(rd8(r + k_stream_loop_count), 0x80u) << std::hex << c.length;
      EXPECT_EQ(rd16(r + k_stream_loop_count + 2), c.loop_count & 0xFFFF) << std::hex << c.length;
    } else {
      EXPECT_EQ(rd32(r + k_stream_loop_count), c.loop_count) << std::hex << c.length;
    }
    EXPECT_EQ(rd32(r + k_stream_remaining), c.left) << std::hex << c.length;
    EXPECT_EQ(rd8(r + k_stream_flags), 0x81u);
    EXPECT_EQ(rd8(v + k_voice_flags), 0x44u) << "looped: 0x10 cleared, untimed";
    EXPECT_EQ(slot_word(0, 12, 0x00) & 0xFF, 0x20u | 0x06u) << "16-bit, loop control 1";
    EXPECT_EQ(slot_word(0, 12, 0x06), 0x1FFFu);
  }
}

}  // namespace
