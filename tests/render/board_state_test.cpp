// The sound boards' and the scene model's save-state blocks: their layout
// from power-on, what a load keeps, and what older or damaged files do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "r3d/front/r3d_scene.h"
#include "runtime/startup/savestate.h"
#include "sound/ssp/front.h"
#include "sound/diag/snd_diag.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using state_fn = void (*)(kt_state_stream*);

Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes marked(uint32_t size, uint8_t first) {
  Bytes b(size, 0);
  b[0] = first;
  return b;
}

// The least program a sound board comes up on: its reset vectors.
const uint8_t k_sound_program[16] = {};

// A sound board is up: without one its main part and tail hold nothing.
class BoardState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    sound_board_reset();
    sound_init(k_sound_program, sizeof k_sound_program, nullptr, 0);
    ASSERT_TRUE(sound_present());
    r3d_scene_reset();
  }
  void TearDown() override {
    sound_board_reset();
    r3d_scene_reset();
  }

  // A new empty file of the scratch folder, open for update.
  FILE* new_file() {
    std::string path = dir_ / ("state" + std::to_string(files_++));
    FILE* f = std::fopen(path.c_str(), "w+b");
    EXPECT_NE(f, nullptr);
    return f;
  }

  // A file holding the blocks, coded as the stream codes them, then junk.
  FILE* file_of(const std::vector<Bytes>& blocks, const Bytes& junk = {}) {
    FILE* f = new_file();
    kt_state_stream s{f, kt_state_save, 1};
    for (Bytes b : blocks) kt_state_io(&s, b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_TRUE(s.ok);
    coded_len_ = std::ftell(f);
    if (!junk.empty()) std::fwrite(junk.data(), 1, junk.size(), f);
    std::rewind(f);
    return f;
  }

  // Runs fn over the file from its start in the mode; the stream after it.
  static kt_state_stream run(state_fn fn, FILE* f, int32_t mode) {
    std::rewind(f);
    kt_state_stream s{f, mode, 1};
    fn(&s);
    return s;
  }

  // Saves through fn and reads the blocks back with their expected sizes.
  std::vector<Bytes> saved_blocks(state_fn fn, const std::vector<uint32_t>& sizes) {
    FILE* f = new_file();
    EXPECT_TRUE(run(fn, f, kt_state_save).ok);
    std::rewind(f);
    kt_state_stream s{f, kt_state_load, 1};
    std::vector<Bytes> blocks;
    for (uint32_t size : sizes) {
      blocks.emplace_back(size, 0xEE);
      kt_state_io(&s, blocks.back().data(), size);
    }
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(kt_state_at_end(&s));
    std::fclose(f);
    return blocks;
  }

  long coded_len_ = 0;

 private:
  kt_test::scratch_dir dir_{"board_state"};
  int files_ = 0;
};

// A zero block codes as its size and one record: 12 bytes; the tail's tag
// is a 4-byte literal: 16. The two chips' blocks at power-on are not zero
// (ring length, stopped DSP, slots in release, timers overflowed), nor is
// the tail's hash block (the hashes' starting values, no 0xE8 byte yet):
// each codes as its own block does.
TEST_F(BoardState, PowerOnStateSavesAsZeroBlocksAndLoadsBack) {
  Bytes chip(k_chip_state_bytes);
  snd_chip_state_save(0, chip.data());
  std::fclose(file_of({chip}));
  const long chip_coded = coded_len_;
  Bytes hashes(k_hash_block_bytes);
  snd_hash_block_save(hashes.data());
  std::fclose(file_of({hashes}));
  const long hashes_coded = coded_len_;
  struct Case {
    const char* what;
    state_fn fn;
    std::vector<uint32_t> sizes;
    long coded_bytes;
  } cases[] = {
      {"sound body", sound_state, {0x80000, 0x80000, 552, 532, 7008, 7008, 592}, 5 * 12 + 2 * chip_coded},
      {"sound extension", sound_state_ext, {8, 4}, 2 * 12},
      {"sound tail", sound_state_tail, {4, 56, 4}, 16 + hashes_coded + 12},
      {"scene", r3d_scene_state, {4, 8388608, 4, 8, 4, 1048576}, 6 * 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* f = new_file();
    ASSERT_TRUE(run(c.fn, f, kt_state_save).ok);
    EXPECT_EQ(std::ftell(f), c.coded_bytes);
    EXPECT_EQ(kt_test::state_block_sizes(f), c.sizes);
    for (int32_t mode : {kt_state_check, kt_state_load}) {
      kt_state_stream s = run(c.fn, f, mode);
      EXPECT_TRUE(s.ok) << "mode " << mode;
      EXPECT_TRUE(kt_state_at_end(&s)) << "mode " << mode;
    }
    std::fclose(f);
  }
}

// Each block of the file starts with its mark; after the load a save starts
// each block with its kept value: what the load kept, or 0 where it dropped
// the block (the FIFO the native sheet does not keep, a port count above 1)
// or its first byte is no field (the 68000's record, whose registers start
// at byte 4, saved as zeros without a driver). A chip's block keeps its
// bytes, its ring length of 0 brought back to the one its register names.
TEST_F(BoardState, ALoadKeepsWhatTheNextSaveWrites) {
  struct Block {
    uint32_t size;
    uint8_t mark;
    uint8_t kept;
    bool chip = false;
  };
  struct Case {
    const char* what;
    state_fn fn;
    std::vector<Block> blocks;
  } cases[] = {
      {"sound body",
       sound_state,
       {{0x80000, 1, 1},
        {0x80000, 2, 2},
        {552, 3, 3},
        {532, 4, 4},
        {7008, 5, 5, true},
        {7008, 6, 6, true},
        {592, 7, 0}}},
      {"sound extension", sound_state_ext, {{8, 1, 1}, {4, 1, 1}}},
      {"scene, one pending port word",
       r3d_scene_state,
       {{4, 1, 1}, {8388608, 2, 2}, {4, 3, 0}, {8, 4, 4}, {4, 1, 1}, {1048576, 5, 0}}},
      {"scene, a port count no port holds",
       r3d_scene_state,
       {{4, 1, 1}, {8388608, 2, 2}, {4, 3, 0}, {8, 4, 4}, {4, 2, 0}, {1048576, 5, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> in;
    std::vector<uint32_t> sizes;
    for (const Block& b : c.blocks) {
      in.push_back(marked(b.size, b.mark));
      sizes.push_back(b.size);
    }
    FILE* f = file_of(in);
    kt_state_stream s = run(c.fn, f, kt_state_load);
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(kt_state_at_end(&s));
    std::fclose(f);
    std::vector<Bytes> out = saved_blocks(c.fn, sizes);
    ASSERT_EQ(out.size(), c.blocks.size());
    for (size_t i = 0; i < out.size(); i++) {
      Bytes want = marked(c.blocks[i].size, c.blocks[i].kept);
      if (c.blocks[i].chip) {
        const Bytes ring = u32(0x2000);
        std::copy(ring.begin(), ring.end(), want.begin() + 5032);
      }
      EXPECT_EQ(out[i], want) << "block " << i;
    }
  }
}

// An extension that ends before the music board's blocks resets the board
// on load; the check pass over the same file changes nothing. Without a
// music board the extension holds only its first two blocks.
TEST_F(BoardState, AnExtensionEndingBeforeTheDmbResetsItOnLoadOnly) {
  const std::vector<uint32_t> sizes = {8, 4};
  FILE* full = file_of({marked(8, 1), marked(4, 1)});
  ASSERT_TRUE(run(sound_state_ext, full, kt_state_load).ok);
  std::fclose(full);

  FILE* older = file_of({marked(8, 4), marked(4, 5)});
  kt_state_stream check = run(sound_state_ext, older, kt_state_check);
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(saved_blocks(sound_state_ext, sizes), (std::vector<Bytes>{marked(8, 1), marked(4, 1)}));

  kt_state_stream load = run(sound_state_ext, older, kt_state_load);
  EXPECT_TRUE(load.ok);
  std::fclose(older);
  EXPECT_EQ(saved_blocks(sound_state_ext, sizes), (std::vector<Bytes>{marked(8, 4), marked(4, 5)}));
}

// The tail's loads: older files without it, checkpoints with replay logs
// (read and dropped), and damaged sections, which fail the stream without
// reading into what follows them. A check pass reads an intact section to
// its end as the load does.
TEST_F(BoardState, TheReplayTailLoadsOrFailsWithinItsBytes) {
  const Bytes tag = {'R', 'P', 'L', '1'};
  const Bytes hashes = marked(56, 9);
  // Three slices since the checkpoint over a log of three entries: at most
  // one slice more than entries can be true.
  const std::vector<Bytes> sound_log = {u32(1), u32(3),        u32(0x40),   marked(256, 1),
                                        u32(3), marked(12, 2), marked(3, 3)};
  auto join = [](std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Bytes> blocks;
    bool ok;
    const char* says = "";  // the reason logged for a refusal
    bool followed = true;   // more of the file follows the section
  } cases[] = {
      {"absent", {}, true},
      {"no checkpoint", {tag, hashes, u32(0)}, true},
      {"sound log", join({{tag, hashes}, sound_log}), true},
      {"empty log", {tag, hashes, u32(1), u32(0), u32(0), Bytes(256, 0), u32(0)}, true},
      {"wrong tag",
       {{'R', 'P', 'L', '2'}, hashes, u32(0)},
       false,
       "[snd] the state's last section is not tagged RPL1"},
      {"sound log above the limit",
       {tag, hashes, u32(1), u32(0), u32(0), Bytes(256, 0), u32(16777217)},
       false,
       "[snd] the state's replay log has 16777217 entries"},
      {"log shorter than its count",
       {tag, hashes, u32(1), u32(0), u32(0), Bytes(256, 0), u32(3), marked(8, 2)},
       false},
      {"ends inside the section", {tag, hashes}, false, "", false},
  };
  // A block that would load if the reader went on past the section.
  const Bytes junk = {4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* f = file_of(c.blocks, c.ok || !c.followed ? Bytes{} : junk);
    kt_test::capture_log_begin();
    kt_state_stream s = run(sound_state_tail, f, kt_state_load);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(s.ok, c.ok ? 1 : 0);
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    if (c.ok) {
      EXPECT_EQ(log, "");
      EXPECT_TRUE(kt_state_at_end(&s));
      kt_state_stream check = run(sound_state_tail, f, kt_state_check);
      EXPECT_TRUE(check.ok);
      EXPECT_TRUE(kt_state_at_end(&check)) << "the check pass passes over the logs";
    } else {
      EXPECT_LE(std::ftell(f), coded_len_);
    }
    std::fclose(f);
  }
}

}  // namespace
