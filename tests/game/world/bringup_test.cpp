// The graphics board's bring-up against a bit-level model of both chain
// configurations and against the runtime's own chain, on the runtime's
// SCSI controller model: the mode words in the order the board takes them,
// the grey ramp and the word it writes back, the board reset's scans, the
// gamma tables staged, sent and handed to the native renderer, and the
// upload window.
#include "game/world/bringup.h"

#include <vector>

#include "game/world/jtag.h"
#include "game/world/scene_send.h"
#include "game/world/transfer.h"
#include "r3d/front/r3d_test_recorder.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/jtag_chain.h"
#include "tests/support/runtime/stop_recorder.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::jtag_chain;
using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_caller_lr = 0x00044440;
constexpr uint32_t k_scene = 0x110000;
constexpr uint32_t k_slot_bytes = 0x111000;
constexpr uint64_t k_modeword = 8;

struct gamma_handed {
  uint32_t table;
  std::vector<uint32_t> words;
};
std::vector<gamma_handed> g_gamma;
bool g_tex_active = true;

void record_gamma(uint32_t table, const uint32_t* words, uint32_t count) {
  g_gamma.push_back({table, std::vector<uint32_t>(words, words + count)});
}
int tex_active() { return g_tex_active ? 1 : 0; }
const r3d_api_recorder k_recorder = {record_gamma, nullptr, nullptr, tex_active};

uint64_t charged(uint32_t routine) {
  const kt_decomp_entry* entry = kt_decomp_get(kt_hook_find(routine));
  return entry ? entry->charged : 0;
}

// The last one-move script, as the controller reads it: count word, source,
// destination.
uint32_t script_word(uint32_t i) { return __builtin_bswap32(peek32(k_scsi_copy_script + 4 * i)); }

// Each tick of the interrupt controller a field: the vblank waits end at
// the next tick, and the transfers' steps are dispatched as usual.
void every_tick_a_field() {
  kt_w8(k_vblank_counter, uint8_t(kt_r8(k_vblank_counter) + 1));
  kt_test::dispatch_interrupts();
}

class WorldBringUp : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    r3d_api_set_recorder(&k_recorder);
    g_gamma.clear();
    g_tex_active = true;
    kt_test::transfers_ready();
    irq_set_tick_for_test(every_tick_a_field);
    kt_ctx.r[1] = k_stack;
    kt_ctx.lr = k_caller_lr;
    plant32(k_scene, 0xFFFFFFFF);  // a scene with no blocks
    for (uint32_t k = 0; k < 256; k++) plant8(k_grey_ramp + k, uint8_t(255 - k));
  }
  void TearDown() override {
    irq_set_tick_for_test(nullptr);
    r3d_api_set_recorder(nullptr);
    kt_test::WorldTest::TearDown();
  }

  // The model in place and the chain block set up by the JTAG set-up.
  static void chain_up(jtag_chain& chain) {
    chain.install();
    gfx_jtag_init();
    chain.updates.clear();
  }

  // The model's chip whose record is the head chip at this index.
  static int head(const jtag_chain& chain, int index) {
    return int(chain.chips.size()) - 10 + index;
  }

  // The mode-word updates that changed a chip's word, {chip, value}.
  static std::vector<std::pair<int, uint32_t>> mode_changes(const jtag_chain& chain,
                                                            std::vector<uint32_t> before) {
    std::vector<std::pair<int, uint32_t>> changes;
    for (const kt_test::jtag_update& u : chain.updates) {
      if (u.instruction != k_modeword || uint32_t(u.value) == before[size_t(u.chip)]) continue;
      before[size_t(u.chip)] = uint32_t(u.value);
      changes.emplace_back(u.chip, uint32_t(u.value));
    }
    return changes;
  }
};

// ---- power-on ---------------------------------------------------------------------------

TEST_F(WorldBringUp, PowerOnWritesTheModeWordsInTheBoardsOrderOnBothChains) {
  for (int configuration : {1, 2}) {
    SCOPED_TRACE(configuration);
    jtag_chain chain(configuration);
    // Every mode word distinct before, so that each write shows.
    std::vector<uint32_t> before;
    for (size_t i = 0; i < chain.chips.size(); i++) {
      chain.chips[i].mode_word = 0xA0000000u + uint32_t(i);
      before.push_back(chain.chips[i].mode_word);
    }
    chain.install();
    plant32(k_word_100058, 0x00000123);
    kt_test::stop_result r = kt_test::run_to_stop([] {
      kt_ctx.r[1] = k_stack;
      kt_call(k_fn_gfx_jtag_init);
    });
    EXPECT_FALSE(r.stopped());
    EXPECT_EQ(kt_crf(1) & 0xE, k_cr_eq) << "CR1: the last code checked";
    EXPECT_EQ(uint32_t(kt_r8(k_jtag_config)), uint32_t(configuration));

    int i = head(chain, 8), j = head(chain, 9);
    // The ramp: loading value, the select scan, 256 entries, then the copy
    // with the kept bit.
    std::vector<kt_test::jtag_update> ramp;
    for (const kt_test::jtag_update& u : chain.updates) {
      if (u.chip == j && (u.instruction == 15 || u.instruction == 16)) ramp.push_back(u);
    }
    ASSERT_EQ(ramp.size(), 257u);
    EXPECT_EQ(ramp[0].instruction, 16u);
    EXPECT_EQ(ramp[0].value, 0x100u);
    EXPECT_EQ(ramp[1].value, 0xFFFFFFu);
    EXPECT_EQ(ramp[256].value, 0u);
    EXPECT_EQ(ramp[200].value, uint64_t(255 - 199) * 0x010101);
    auto changes = mode_changes(chain, before);
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[0], std::make_pair(j, 0x00100000u));
    EXPECT_EQ(changes[1], std::make_pair(j, 0x04000123u));

    chain.chips[size_t(j)].mode_word = 0x55;  // the reset left the kept bit
    for (size_t k = 0; k < chain.chips.size(); k++) before[k] = chain.chips[k].mode_word;
    chain.updates.clear();
    kt_ctx.r[3] = k_scene;
    kt_call(k_fn_gfx_board_init);
    EXPECT_EQ(kt_ctx.r[1], k_stack);
    EXPECT_EQ(peek32(k_word_100058), 0x04000000u);

    // Chip i, the seven cleared chips (as far as the chain gives them mode
    // words, and where a record repeats another only the first shows),
    // the ramp chip, then the upload window opened.
    std::vector<std::pair<int, uint32_t>> want = {{i, 0xC}};
    std::vector<int> cleared;
    if (configuration == 1) {
      cleared = {head(chain, 7), head(chain, 6), head(chain, 4), head(chain, 3)};
    } else {
      cleared = {head(chain, 7), head(chain, 6), 6, head(chain, 4), head(chain, 3), 4, 3};
    }
    for (int c : cleared) want.emplace_back(c, 0u);
    want.emplace_back(j, 0x04000000u);
    want.emplace_back(i, 4u);
    EXPECT_EQ(mode_changes(chain, before), want);
  }
}

TEST_F(WorldBringUp, TheBringUpPassesOnTheRuntimesChain) {
  kt_jtag_init(25);
  kt_test::stop_result r = kt_test::run_to_stop([] {
    kt_ctx.r[1] = k_stack;
    kt_call(k_fn_gfx_jtag_init);
    kt_ctx.r[3] = k_scene;
    kt_call(k_fn_gfx_board_init);
  });
  EXPECT_FALSE(r.stopped());
  EXPECT_EQ(kt_crf(1) & 0xE, k_cr_eq);
  EXPECT_EQ(peek32(k_word_100058), 0x04000000u);
  EXPECT_EQ(peek32(k_jtag_error_list), k_r3d_staging);
  for (uint32_t w = 0; w < 81; w++) {
    ASSERT_EQ(peek32(k_jtag_write_mask + 4 * w), 0xFFFFFFFFu);
    ASSERT_EQ(peek32(k_jtag_read_mask + 4 * w), 0u);
  }
}

TEST_F(WorldBringUp, TheBoardInitSendsItsCommandFlushesScenePassesAndGamma) {
  jtag_chain chain(1);
  chain_up(chain);
  uint64_t vblanks = charged(k_fn_wait_vblank), flushes = charged(k_fn_r3d_flush);
  uint64_t lows = charged(k_fn_scene_send_low), sends = charged(k_fn_r3d_send);
  gfx_board_init(k_scene);
  // 1 + 1 + 2 + (1 + 2 + 3) + 2 + 2 + 1 + 1 + 8 fields.
  EXPECT_EQ(charged(k_fn_wait_vblank) - vblanks, 24u);
  // Three after the command, one after each of the three passes, one after
  // the gamma table.
  EXPECT_EQ(charged(k_fn_r3d_flush) - flushes, 7u);
  EXPECT_EQ(charged(k_fn_scene_send_low) - lows, 2u);
  EXPECT_EQ(charged(k_fn_r3d_send) - sends, 1u);
  EXPECT_EQ(kt_ctx.r[1], k_stack);
}

// ---- the board reset ------------------------------------------------------------------------

TEST_F(WorldBringUp, TheResetDrivesOnlyBitZeroFirstAndLeavesItsRegisters) {
  jtag_chain chain(2);
  chain_up(chain);
  int j = head(chain, 9), i = head(chain, 8);
  chain.chips[size_t(j)].mode_word = 0x12345670;
  uint64_t vblanks = charged(k_fn_wait_vblank);
  kt_ctx.xer |= k_xer_ca;
  kt_call(k_fn_gfx_reset_board);
  EXPECT_EQ(charged(k_fn_wait_vblank) - vblanks, 11u);

  std::vector<kt_test::jtag_update> of_j, of_i;
  for (const kt_test::jtag_update& u : chain.updates) {
    if (u.chip == j) of_j.push_back(u);
    if (u.chip == i) of_i.push_back(u);
  }
  ASSERT_EQ(of_j.size(), 2u);
  EXPECT_EQ(of_j[0].value, 0x12345671u) << "bit 0 driven, the rest written back";
  EXPECT_EQ(of_j[1].value, 0x04000000u);
  ASSERT_EQ(of_i.size(), 1u) << "instruction 11's register is not one the model keeps";
  EXPECT_EQ(of_i[0].instruction, 10u);
  EXPECT_EQ(of_i[0].value, 0u);

  EXPECT_EQ(kt_ctx.r[3], 3u);
  EXPECT_EQ(kt_ctx.r[4], 0xF118000Cu);
  EXPECT_EQ(kt_ctx.r[5], k_jtag_write_mask);
  EXPECT_EQ(kt_ctx.r[6], 98u + 16);
  EXPECT_EQ(kt_ctx.r[9], 0x1EE0D4u);
  EXPECT_EQ(kt_ctx.r[10], 0x1E047Cu);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, 0u);
  EXPECT_EQ(kt_crf(0) & 0xE, k_cr_gt);
}

// ---- the upload window ----------------------------------------------------------------------

TEST_F(WorldBringUp, TheUploadWindowOpensAndClosesChipI) {
  jtag_chain chain(1);
  chain_up(chain);
  int i = head(chain, 8);
  kt_call(k_fn_gfx_upload_begin);
  EXPECT_EQ(chain.chips[size_t(i)].mode_word, 4u);
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  uint64_t vblanks = charged(k_fn_wait_vblank);
  kt_call(k_fn_gfx_upload_end);
  EXPECT_EQ(chain.chips[size_t(i)].mode_word, 0u);
  EXPECT_EQ(charged(k_fn_wait_vblank) - vblanks, 5u);
  EXPECT_EQ(kt_ctx.r[5], k_jtag_write_mask);
  EXPECT_EQ(kt_ctx.r[6], 32u + 9);
}

TEST_F(WorldBringUp, TextureListsGoInsideTheUploadWindow) {
  jtag_chain chain(1);
  chain_up(chain);
  int i = head(chain, 8);
  constexpr uint32_t k_list = 0x112000;
  const uint32_t list[] = {0x94001000, 0x00010002, 0x00000003, 0x00000004, 0xFFFFFFFF};
  for (uint32_t w = 0; w < 5; w++) plant32(k_list + 4 * w, list[w]);
  uint64_t sends = charged(k_fn_r3d_send), vblanks = charged(k_fn_wait_vblank);
  textures_send_mips(k_list);
  std::vector<uint64_t> window;
  for (const kt_test::jtag_update& u : chain.updates) {
    if (u.chip == i && u.instruction == k_modeword) window.push_back(u.value);
  }
  EXPECT_EQ(window, (std::vector<uint64_t>{4, 0}));
  EXPECT_EQ(charged(k_fn_r3d_send) - sends, 1u);
  // The list's two fields, then the window's five.
  EXPECT_EQ(charged(k_fn_wait_vblank) - vblanks, 2u + 5);
  EXPECT_EQ(peek32(k_r3d_staging), 0xFFFFFFFFu);
  EXPECT_EQ(peek32(k_r3d_staging + 4), 0x02000003u);
  EXPECT_EQ(kt_ctx.r[1], k_stack);
}

// ---- gamma ----------------------------------------------------------------------------------

TEST_F(WorldBringUp, GammaTablesAreStagedSentAndHandedOverWhenTexturesGoNative) {
  for (int i = 0; i < 64; i++) plant8(k_slot_bytes + i, uint8_t(3 * i + 1));
  struct gamma_case {
    const char* name;
    bool slot, active;
  };
  const gamma_case cases[] = {
      {"default table, native textures", false, true},
      {"default table, textures elsewhere", false, false},
      {"slot 3, native textures", true, true},
      {"slot 3, textures elsewhere", true, false},
  };
  for (const gamma_case& c : cases) {
    SCOPED_TRACE(c.name);
    g_gamma.clear();
    g_tex_active = c.active;
    uint64_t sends = charged(k_fn_r3d_send);
    if (c.slot) {
      kt_ctx.r[3] = 3;
      kt_ctx.r[4] = k_slot_bytes;
      kt_call(k_fn_gfx_load_gamma_slot);
      EXPECT_EQ(kt_ctx.r[8], 63u);
    } else {
      kt_call(k_fn_gfx_load_gamma);
    }
    uint32_t entries = c.slot ? 64 : 256;
    // The board takes the block in every case, from the staging area, and
    // the staging area keeps the guest's order afterwards.
    EXPECT_EQ(charged(k_fn_r3d_send) - sends, 1u);
    EXPECT_EQ(script_word(0) & 0xFFFFFF, 4 * (entries + 2));
    EXPECT_EQ(script_word(1), k_r3d_staging);
    EXPECT_EQ(script_word(2), 0x94000000u);
    EXPECT_EQ(peek32(k_r3d_staging), c.slot ? 0x20Cu : 0x80Cu);
    EXPECT_EQ(peek32(k_r3d_staging + 4), c.slot ? 0x800000C0u : 0x80000000u);
    if (c.slot) {
      EXPECT_EQ(peek32(k_r3d_staging + 8), 1u);
      EXPECT_EQ(peek32(k_r3d_staging + 8 + 4 * 63), 190u);
    } else {
      const uint32_t want[][2] = {{0, 0}, {1, 4}, {64, 0}, {127, 252}, {128, 252},
                                  {192, 252}, {254, 4}, {255, 0}};
      for (const auto& w : want) EXPECT_EQ(peek32(k_r3d_staging + 8 + 4 * w[0]), w[1]) << w[0];
    }
    if (!c.active) {
      EXPECT_TRUE(g_gamma.empty());
      continue;
    }
    ASSERT_EQ(g_gamma.size(), 1u);
    EXPECT_EQ(g_gamma[0].table, c.slot ? 0x800000C0u : 0x80000000u);
    ASSERT_EQ(g_gamma[0].words.size(), entries);
    for (uint32_t k = 0; k < entries; k++) {
      ASSERT_EQ(g_gamma[0].words[k], peek32(k_r3d_staging + 8 + 4 * k)) << k;
    }
  }
}

}  // namespace
