// The replay log and checkpoints: the log's kinds and its limit, the
// checkpoints the foreground loop gives, and replays that come out where
// the program is, or miss.
#include "sound/board/replay.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/program/foreground.h"
#include "sound/driver/program/ram_map.h"
#include "tests/support/sound/drv_later.h"
#include "sound/driver/program/notes.h"
#include "sound/driver/cpu/bus.h"
#include "sound/board/driver_ops.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/snd_program.h"
#include "tests/support/runtime/state_file.h"
#include "tests/support/runtime/switch_env.h"

namespace {

constexpr uint32_t k_source = 0x040000;
constexpr uint32_t k_ring = 0x010000;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint32_t blob_pc(const snd_checkpoint_blob* b) { return le32(b->bytes + 72); }

// A whole state's blocks, as the board's three sections save them without
// a music board: the main part's seven (the 68000's record last), the
// extension's two, then the tail's tag, hashes, checkpoint flag, slices,
// bank, blob, log count, and log values and kinds.
constexpr size_t k_record_block = 6;
constexpr size_t k_ext_end = 9;
constexpr size_t k_tag_block = 9, k_flag_block = 11, k_slices_block = 12, k_blob_block = 14, k_count_block = 15,
                 k_values_block = 16;
constexpr uint32_t k_record_pc = 0x88;

// The pc of the unrolled copy's first instruction after its entry: the
// step has no routine there.
constexpr uint32_t k_pc_inside_copy = 0x601E1A;

// The driver's foreground loop over chip 0's records with record 0
// streaming and a few commands queued, run slice by slice as the board
// runs it: logging around each run, the count after it.
class DriverReplay : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void start() {
    p_.own_routines().reset(k_ram_stack_top, k_pc_fg_entry);
    p_.up();
    // The note-ons only noted: a command stays one short call.
    kt_test::snd_stand_in(k_pc_h_midi_9n, snd_later_noted);
    for (uint32_t i = 0; i < k_voices; i++) {
      snd_bus_wr8(k_ram_streams + k_record_bytes * i + k_stream_monitor, ((i + 1) & 31) * 8);
      snd_bus_wr8(k_bus_ram2_base + k_ram_streams + k_record_bytes * i + k_stream_monitor, ((i + 1) & 31) * 8);
    }
    for (uint32_t o = 0; o < 0x8000; o++) snd_bus_wr8(k_source + o, o * 13 + 5);
    const uint32_t r = k_ram_streams;
    snd_bus_wr8(r + k_stream_flags, 0x80);
    snd_bus_wr8(r + k_stream_phase, 0x10);
    snd_bus_wr32(r + k_stream_source, k_source);
    snd_bus_wr32(r + k_stream_write, k_ring);
    snd_bus_wr32(r + k_stream_remaining, 0x300);  // then silence: its zero fill ends no checkpoint
    snd_bus_wr32(r + k_stream_ring, k_ring);
    snd_bus_wr32(r + k_stream_loop_count, 0x80000000);
    for (uint32_t i = 0; i < 6; i++) snd_bus_wr8(k_ram_queue + 4 * i, 0x90 | i);
    snd_bus_wr8(k_ram_queue_count, 6);
    int32_t registers[16] = {};
    registers[14] = int32_t(k_ram_streams);
    registers[15] = int32_t(k_ram_stack_top);
    snd_driver_c()->set_cpu(registers, 0x2000, k_pc_fg_entry);
  }
  void TearDown() override { kt_test::snd_program::down(); }
  // Slices until the checkpoint lies behind.
  void past_a_checkpoint() {
    int tries = 0;
    do slices(3);
    while (snd_rl_slices_since_checkpoint() == 0 && ++tries < 100);
    ASSERT_GT(snd_rl_slices_since_checkpoint(), 0u);
  }
  // Slices until the program stands in a routine the loop called (a
  // command's handler), past the checkpoint.
  void inside_a_handler() {
    for (int tries = 0; tries < 100; tries++) {
      slices(1);
      if (snd_rl_slices_since_checkpoint() > 0 && !snd2_is_fg(pc_now())) return;
    }
    FAIL() << "no slice end inside a handler";
  }
  // Slices until the program can resume from its registers: its pc one of
  // the loop's points (not inside its unrolled stretches nor a routine).
  void at_a_resumable_point() {
    for (int tries = 0; tries < 300; tries++) {
      slices(1);
      if (snd_driver_c()->can_resume(pc_now())) return;
    }
    FAIL() << "no slice end at a resumable point";
  }
  static uint32_t pc_now() {
    int32_t registers[16];
    uint16_t sr = 0;
    uint32_t pc = 0;
    snd_driver_c()->get_cpu(registers, &sr, &pc);
    return pc;
  }
  // Sound RAM's first 128 KB, the registers, status word and pc, and the
  // checkpoint's slice count and pc.
  static std::vector<uint32_t> snapshot() {
    std::vector<uint32_t> out;
    for (uint32_t a = 0; a < 0x20000; a += 4) out.push_back(snd_bus_rd32(a));
    int32_t registers[16];
    uint16_t sr = 0;
    uint32_t pc = 0;
    snd_driver_c()->get_cpu(registers, &sr, &pc);
    out.insert(out.end(), registers, registers + 16);
    out.push_back(sr);
    out.push_back(pc);
    out.push_back(uint32_t(snd_rl_slices_since_checkpoint()));
    out.push_back(snd_rl_blob() ? blob_pc(snd_rl_blob()) : 0xFFFFFFFF);
    return out;
  }
  void slices(int n) {
    for (int i = 0; i < n; i++) {
      snd_rl_set_mode(snd_rl_run_mode());
      snd_driver_c()->run();
      snd_rl_set_mode(k_rl_live);
      snd_rl_slice_done();
    }
  }
  kt_test::snd_program p_;
};

// The loop gives checkpoints at its resumable points; a replay from the
// last one reruns the slices since and ends with the live registers, the
// whole log used. Right after a checkpoint nothing is replayed.
TEST_F(DriverReplay, AReplayFromTheLoopsCheckpointEndsWhereTheProgramIs) {
  bool replayed_some = false, replayed_none = false;
  for (int round = 0; round < 60 && !(replayed_some && replayed_none); round++) {
    slices(7);
    const snd_checkpoint_blob* blob = snd_rl_blob();
    ASSERT_NE(blob, nullptr);
    EXPECT_TRUE(snd2_fg_can_resume(blob_pc(blob))) << std::hex << blob_pc(blob);
    EXPECT_EQ(blob->bytes[68] & 0x40, 0x40) << "resumed, not started";
    const uint64_t k = snd_rl_slices_since_checkpoint();
    (k ? replayed_some : replayed_none) = true;
    ASSERT_TRUE(replay68(1)) << "k " << k << " log " << snd_rl_log_count();
  }
  EXPECT_TRUE(replayed_some);
  EXPECT_TRUE(replayed_none);
  EXPECT_EQ(snd_bus_rd8(k_ram_queue_count), 0u) << "the commands were taken";
}

// A log whose kinds are not the program's reads misses, and the replay
// fails.
TEST_F(DriverReplay, ALogOfOtherKindsMisses) {
  int tried = 0;
  for (int round = 0; round < 60 && !tried; round++) {
    slices(5);
    const size_t n = snd_rl_log_count();
    if (snd_rl_slices_since_checkpoint() == 0 || n == 0) continue;
    std::vector<int32_t> values(snd_rl_log_values(), snd_rl_log_values() + n);
    std::vector<uint8_t> kinds(n, k_rl_register);
    const snd_checkpoint_blob blob = *snd_rl_blob();
    ASSERT_TRUE(snd_rl_restore(&blob, snd_rl_checkpoint_bank(), snd_rl_slices_since_checkpoint(), values.data(),
                               kinds.data(), n));
    EXPECT_FALSE(replay68(0));
    tried = 1;
  }
  EXPECT_TRUE(tried);
}

// A state saved some slices past the checkpoint, inside a command's
// handler or in a refill's zero fill, loads by replay: the driver then runs
// on exactly as the unsaved one did, registers and sound RAM alike.
TEST_F(DriverReplay, AStateSavedPastTheCheckpointRunsOnAsTheUnsavedOne) {
  for (bool in_handler : {true, false}) {
    SCOPED_TRACE(in_handler ? "inside a handler" : "in the zero fill");
    kt_test::snd_program::down();
    start();
    if (in_handler) {
      inside_a_handler();
    } else {
      past_a_checkpoint();
    }
    kt_test::state_file file;
    ASSERT_TRUE(file.save({sound_state, sound_state_ext, sound_state_tail}).ok);
    slices(600);
    const std::vector<uint32_t> unsaved = snapshot();
    ASSERT_TRUE(file.load({sound_state, sound_state_ext, sound_state_tail}).ok);
    slices(600);
    EXPECT_TRUE(snapshot() == unsaved);
  }
}

// The check pass before a load reads the whole state as the load would and
// changes nothing; a damaged state fails it with its reason, so the load
// never starts and the board runs on as it was.
TEST_F(DriverReplay, TheCheckPassJudgesTheStateAndChangesNothing) {
  past_a_checkpoint();
  kt_test::state_file saved;
  ASSERT_TRUE(saved.save({sound_state, sound_state_ext, sound_state_tail}).ok);
  const std::vector<std::vector<uint8_t>> blocks = saved.blocks();
  ASSERT_GT(blocks.size(), k_values_block);
  ASSERT_EQ(std::string(blocks[k_tag_block].begin(), blocks[k_tag_block].end()), "RPL1");
  ASSERT_EQ(le32(blocks[k_flag_block].data()), 1u);
  ASSERT_GT(le32(blocks[k_count_block].data()), 0u);
  using edit = void (*)(std::vector<std::vector<uint8_t>>*);
  struct Case {
    const char* what;
    edit change;
    bool ok;
    const char* says;
  } cases[] = {
      {"intact", [](std::vector<std::vector<uint8_t>>*) {}, true, ""},
      {"the record inside the copy, replayed from the checkpoint",
       [](std::vector<std::vector<uint8_t>>* b) {
         put_le32((*b)[k_record_block].data() + k_record_pc, k_pc_inside_copy);
       },
       true, ""},
      {"wrong tag", [](std::vector<std::vector<uint8_t>>* b) { (*b)[k_tag_block][3] = '2'; }, false,
       "[snd] the state's last section is not tagged RPL1"},
      {"log count above the limit",
       [](std::vector<std::vector<uint8_t>>* b) { put_le32((*b)[k_count_block].data(), 16777217); }, false,
       "[snd] the state's replay log has 16777217 entries, more than 16777216"},
      {"more slices than the log can hold",
       [](std::vector<std::vector<uint8_t>>* b) { put_le32((*b)[k_slices_block].data(), 16777216); }, false,
       "[snd] the state's RPL1 section claims 16777216 68000 slices since its checkpoint, more than its replay log "
       "of "},
      {"checkpoint at no resume point",
       [](std::vector<std::vector<uint8_t>>* b) { put_le32((*b)[k_blob_block].data() + 72, 0x601C80); }, false,
       "[snd] the state's 68000 checkpoint's pc 601C80 is no routine of the program nor a point its loop resumes at"},
      {"no checkpoint and the record inside the copy",
       [](std::vector<std::vector<uint8_t>>* b) {
         put_le32((*b)[k_record_block].data() + k_record_pc, k_pc_inside_copy);
         put_le32((*b)[k_flag_block].data(), 0);
         b->erase(b->begin() + k_flag_block + 1, b->end() - 1);
       },
       false, "[snd] the state's 68000 pc 601E1A is no point its loop resumes at, and the state has no replay"},
      {"no tail and the record inside the copy",
       [](std::vector<std::vector<uint8_t>>* b) {
         put_le32((*b)[k_record_block].data() + k_record_pc, k_pc_inside_copy);
         b->resize(k_ext_end);
       },
       false, "[snd] the state's 68000 pc 601E1A is no point its loop resumes at, and the state has no replay"},
      {"cut inside the log", [](std::vector<std::vector<uint8_t>>* b) { b->resize(k_values_block); }, false,
       "[snd] the state's RPL1 section is cut short or damaged"},
      {"cut inside the main part", [](std::vector<std::vector<uint8_t>>* b) { b->resize(3); }, false,
       "[snd] the state's sound board part is cut short or damaged"},
  };
  const std::vector<uint32_t> before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> changed = blocks;
    c.change(&changed);
    kt_test::state_file file;
    file.code(changed);
    kt_test::capture_log_begin();
    const kt_state_stream s = file.check({sound_state, sound_state_ext, sound_state_tail});
    const std::string log = kt_test::capture_log_end();
    EXPECT_EQ(s.ok, c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(log, "");
      EXPECT_TRUE(file.ended());
    } else {
      EXPECT_NE(log.find(c.says), std::string::npos) << log;
    }
    EXPECT_TRUE(snapshot() == before);
  }
}

// A load restarts the 68000 with the registers it saved and with its
// checkpoint's blob as they stand, so the check pass refuses every value
// of them the runner cannot go on from: a stack pointer that is odd, out
// of sound RAM 1 or too low for an interrupt's frame above the vectors
// (0x106 to 0x80000), a checkpoint's status register with bits the runner
// never keeps, and a checkpoint's cycle count outside a slice. A refused
// state changes nothing, at once, and the program runs on where it was;
// the edge values load and run.
TEST_F(DriverReplay, TheCheckPassRefusesRegistersTheProgramCannotRestartFrom) {
  at_a_resumable_point();
  kt_test::state_file saved;
  ASSERT_TRUE(saved.save({sound_state, sound_state_ext, sound_state_tail}).ok);
  const std::vector<std::vector<uint8_t>> blocks = saved.blocks();
  ASSERT_GT(blocks.size(), k_count_block);
  ASSERT_EQ(le32(blocks[k_flag_block].data()), 1u);
  constexpr uint32_t k_record_a7 = 0x24 + 4 * 7;
  constexpr uint32_t k_blob_a7 = 32 + 4 * 7, k_blob_sr = 64, k_blob_cycles = 76, k_blob_limit = 84;
  ASSERT_EQ(le32(blocks[k_record_block].data() + k_record_a7) & 1, 0u);
  ASSERT_EQ(le32(blocks[k_blob_block].data() + k_blob_cycles), 0u) << "a checkpoint starts its slice";
  struct Case {
    const char* what;
    size_t block;
    uint32_t offset;
    uint32_t value;
    const char* says;  // null: the state loads
  } cases[] = {
      {"record a7 0", k_record_block, k_record_a7, 0,
       "[snd] the state's 68000 a7 00000000 is no even stack address in sound RAM 1 with room for an interrupt's frame above the vectors"},
      {"record a7 3", k_record_block, k_record_a7, 3, "[snd] the state's 68000 a7 00000003 is no even stack address"},
      {"record a7 odd in RAM", k_record_block, k_record_a7, 0x1FF1,
       "[snd] the state's 68000 a7 00001FF1 is no even stack address"},
      {"record a7 with its frame over the vectors", k_record_block, k_record_a7, 0x104,
       "[snd] the state's 68000 a7 00000104 is no even stack address"},
      {"record a7 above RAM 1", k_record_block, k_record_a7, 0x80002,
       "[snd] the state's 68000 a7 00080002 is no even stack address"},
      {"record a7 in the top bits", k_record_block, k_record_a7, 0xFF001FF0,
       "[snd] the state's 68000 a7 FF001FF0 is no even stack address"},
      {"record a7 lowest", k_record_block, k_record_a7, 0x106, nullptr},
      {"record a7 highest", k_record_block, k_record_a7, 0x80000, nullptr},
      {"checkpoint a7 0", k_blob_block, k_blob_a7, 0,
       "[snd] the state's 68000 checkpoint's a7 00000000 is no even stack address in sound RAM 1 with room for an "
       "interrupt's frame above the vectors"},
      {"checkpoint a7 3", k_blob_block, k_blob_a7, 3, "[snd] the state's 68000 checkpoint's a7 00000003 is no even"},
      {"checkpoint a7 odd in RAM", k_blob_block, k_blob_a7, 0x1FF1,
       "[snd] the state's 68000 checkpoint's a7 00001FF1 is no even"},
      {"checkpoint a7 with its frame over the vectors", k_blob_block, k_blob_a7, 0x104,
       "[snd] the state's 68000 checkpoint's a7 00000104 is no even"},
      {"checkpoint a7 above RAM 1", k_blob_block, k_blob_a7, 0x80002,
       "[snd] the state's 68000 checkpoint's a7 00080002 is no even"},
      {"checkpoint a7 lowest", k_blob_block, k_blob_a7, 0x106, nullptr},
      {"checkpoint a7 highest", k_blob_block, k_blob_a7, 0x80000, nullptr},
      {"checkpoint status with a flag bit", k_blob_block, k_blob_sr, 0x2704,
       "[snd] the state's 68000 checkpoint's status register 00002704 has bits outside A700"},
      {"checkpoint status past its word", k_blob_block, k_blob_sr, 0x12000,
       "[snd] the state's 68000 checkpoint's status register 00012000 has bits outside A700"},
      {"checkpoint status trace, supervisor and mask 7", k_blob_block, k_blob_sr, 0xA700, nullptr},
      {"checkpoint cycle count negative", k_blob_block, k_blob_cycles, 0x80000000,
       "[snd] the state's 68000 checkpoint stands at cycle -2147483648 of a slice ending at 256, not inside a slice "
       "of at most 256 cycles"},
      {"checkpoint cycle count at its limit", k_blob_block, k_blob_cycles, 256,
       "[snd] the state's 68000 checkpoint stands at cycle 256 of a slice ending at 256"},
      {"checkpoint slice without end", k_blob_block, k_blob_limit, 0x7FFFFFFF,
       "[snd] the state's 68000 checkpoint stands at cycle 0 of a slice ending at 2147483647"},
      {"checkpoint slice of no cycles", k_blob_block, k_blob_limit, 0,
       "[snd] the state's 68000 checkpoint stands at cycle 0 of a slice ending at 0"},
      {"checkpoint cycle count last of its slice", k_blob_block, k_blob_cycles, 255, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> changed = blocks;
    put_le32(changed[c.block].data() + c.offset, c.value);
    // Without its tail the load resumes from the record's own registers.
    if (c.block == k_record_block) changed.resize(k_ext_end);
    kt_test::state_file file;
    file.code(changed);
    const std::vector<uint32_t> before = snapshot();
    kt_test::capture_log_begin();
    const auto start = std::chrono::steady_clock::now();
    const kt_state_stream s = file.check({sound_state, sound_state_ext, sound_state_tail});
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = kt_test::capture_log_end();
    EXPECT_LT(took, std::chrono::seconds(1));
    if (c.says) {
      EXPECT_EQ(s.ok, 0);
      EXPECT_NE(log.find(c.says), std::string::npos) << log;
      EXPECT_TRUE(snapshot() == before) << "the check pass changed the board";
    } else {
      ASSERT_EQ(s.ok, 1) << log;
      ASSERT_TRUE(file.load({sound_state, sound_state_ext, sound_state_tail}).ok);
    }
    // A field's slices run on, from where the program was or was loaded.
    slices(766);
    EXPECT_EQ(snd_driver_c()->fault(), nullptr);
  }
}

// The driver's record with its runs counted, for a load's replay.
snd_driver_ops g_counting;
int g_runs;
void counted_run() {
  g_runs++;
  snd_driver_c()->run();
}

// A state may claim as many slices as its log has entries: one whose log
// stops answering the program's reads (kinds of no read, a million of them)
// ends its replay at the first miss, one slice in, and the load resumes
// from the registers instead of running the million slices on zeros.
TEST_F(DriverReplay, AReplayEndsAtItsFirstMiss) {
  at_a_resumable_point();
  kt_test::state_file saved;
  ASSERT_TRUE(saved.save({sound_state, sound_state_ext, sound_state_tail}).ok);
  std::vector<std::vector<uint8_t>> blocks = saved.blocks();
  ASSERT_GT(blocks.size(), k_count_block);
  const uint32_t claimed = 1u << 20;
  put_le32(blocks[k_slices_block].data(), claimed);
  blocks.resize(k_count_block + 1);
  put_le32(blocks[k_count_block].data(), claimed);
  blocks.push_back(std::vector<uint8_t>(size_t(claimed) * 4, 0));
  blocks.push_back(std::vector<uint8_t>(claimed, 0));
  kt_test::state_file file;
  file.code(blocks);
  g_counting = *snd_driver_c();
  g_counting.run = counted_run;
  sound_set_driver(&g_counting);
  g_runs = 0;
  ASSERT_TRUE(file.check({sound_state, sound_state_ext, sound_state_tail}).ok);
  kt_test::capture_log_begin();
  const bool loaded = file.load({sound_state, sound_state_ext, sound_state_tail}).ok;
  const std::string log = kt_test::capture_log_end();
  sound_set_driver(snd_driver_c());
  ASSERT_TRUE(loaded) << log;
  EXPECT_NE(log.find("[snd] the 68000's replay did not end where it was saved: resuming from its registers"),
            std::string::npos)
      << log;
  EXPECT_EQ(g_runs, 1) << "the slice of the first miss, and no more";
  slices(20);
}

// A replay that misses, with registers the driver cannot resume at, fails
// the load with its reason; the driver goes on from where the replay left
// it instead of ending the process.
TEST_F(DriverReplay, AFailedReplayWithARecordInsideTheCopyFailsTheLoad) {
  past_a_checkpoint();
  kt_test::state_file saved;
  ASSERT_TRUE(saved.save({sound_state, sound_state_ext, sound_state_tail}).ok);
  std::vector<std::vector<uint8_t>> blocks = saved.blocks();
  put_le32(blocks[k_record_block].data() + k_record_pc, k_pc_inside_copy);
  std::fill(blocks[k_values_block + 1].begin(), blocks[k_values_block + 1].end(), uint8_t(k_rl_register));
  kt_test::state_file file;
  file.code(blocks);
  ASSERT_TRUE(file.check({sound_state, sound_state_ext, sound_state_tail}).ok);
  kt_test::capture_log_begin();
  EXPECT_FALSE(file.load({sound_state, sound_state_ext, sound_state_tail}).ok);
  EXPECT_NE(kt_test::capture_log_end().find("[snd] the 68000's replay did not end where it was saved, and its saved "
                                            "pc 601E1A is no point it resumes at: the load fails"),
            std::string::npos);
  slices(20);  // the program runs on: an entry inside the copy would end the process
}

// A state cut before its extension, after the extension's first two
// blocks or before its tail resumes the driver from its registers, which
// a resumable point of the loop resumes exactly: a new checkpoint there,
// then 600 slices as the unsaved run. The whole state replays to the same
// end.
TEST_F(DriverReplay, ACutStateResumesFromItsRegistersAndAWholeOneReplays) {
  at_a_resumable_point();
  kt_test::state_file saved;
  ASSERT_TRUE(saved.save({sound_state, sound_state_ext, sound_state_tail}).ok);
  const std::vector<uint32_t> at_save = snapshot();
  slices(600);
  const std::vector<uint32_t> unsaved = snapshot();
  const std::vector<std::vector<uint8_t>> blocks = saved.blocks();
  const uint32_t saved_pc = le32(blocks[k_record_block].data() + k_record_pc);
  // A file that ends before the extension is not asked for it.
  struct Case {
    const char* what;
    size_t blocks;
    bool extension;
    bool replays;
  } cases[] = {
      {"before the extension", k_record_block + 1, false, false},
      {"after the extension's two blocks", k_record_block + 3, true, false},
      {"before the tail", k_ext_end, true, false},
      {"whole", blocks.size(), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::state_file file;
    file.code({blocks.begin(), blocks.begin() + std::ptrdiff_t(c.blocks)});
    for (kt_state_mode mode : {kt_state_check, kt_state_load}) {
      const kt_state_stream s = c.extension ? file.run({sound_state, sound_state_ext, sound_state_tail}, mode)
                                            : file.run({sound_state, sound_state_tail}, mode);
      ASSERT_TRUE(s.ok && file.ended()) << "mode " << mode;
    }
    const std::vector<uint32_t> loaded = snapshot();
    if (c.replays) {
      EXPECT_TRUE(loaded == at_save);
    } else {
      EXPECT_TRUE(std::equal(loaded.begin(), loaded.end() - 2, at_save.begin())) << "RAM and registers";
      EXPECT_EQ(snd_rl_slices_since_checkpoint(), 0u);
      EXPECT_EQ(blob_pc(snd_rl_blob()), saved_pc);
    }
    slices(600);
    EXPECT_TRUE(snapshot() == unsaved);
  }
}

// With the log off there is no checkpoint: a save says so and carries
// none, and its load resumes from the registers.
TEST_F(DriverReplay, WithTheLogOffEverySaveResumesFromItsRegisters) {
  kt_test::snd_program::down();
  kt_test::scoped_switch off("KT_SND_RLOG", "0");
  start();
  EXPECT_EQ(snd_rl_blob(), nullptr);
  for (int round = 0; round < 2; round++) {
    slices(37);
    at_a_resumable_point();
    kt_test::state_file file;
    kt_test::capture_log_begin();
    ASSERT_TRUE(file.save({sound_state, sound_state_ext, sound_state_tail}).ok);
    EXPECT_NE(kt_test::capture_log_end().find("[snd] the 68000 ran without one since its last checkpoint: this "
                                              "state's sound board is not resumed exactly"),
              std::string::npos);
    EXPECT_EQ(le32(file.blocks()[k_flag_block].data()), 0u);
    const std::vector<uint32_t> at_save = snapshot();
    slices(5);
    ASSERT_TRUE(file.load({sound_state, sound_state_ext, sound_state_tail}).ok);
    const std::vector<uint32_t> loaded = snapshot();
    EXPECT_TRUE(std::equal(loaded.begin(), loaded.end() - 2, at_save.begin())) << "RAM and registers";
    EXPECT_EQ(snd_rl_blob(), nullptr);
  }
}

// With the log off, a state saved inside a command's handler cannot resume:
// its registers hold the handler's entry with the stack from part-way
// through it. The check pass before a load refuses it with its reason,
// changing nothing; a load taken all the same fails rather than letting the
// driver return astray, and the driver runs on.
TEST_F(DriverReplay, WithTheLogOffAStateSavedInsideAHandlerIsRefused) {
  kt_test::snd_program::down();
  kt_test::scoped_switch off("KT_SND_RLOG", "0");
  start();
  for (int tries = 0; tries < 100 && snd2_is_fg(pc_now()); tries++) slices(1);
  ASSERT_FALSE(snd2_is_fg(pc_now())) << "no slice end inside a handler";
  kt_test::state_file file;
  ASSERT_TRUE(file.save({sound_state, sound_state_ext, sound_state_tail}).ok);
  slices(5);
  const std::vector<uint32_t> before = snapshot();
  kt_test::capture_log_begin();
  EXPECT_FALSE(file.check({sound_state, sound_state_ext, sound_state_tail}).ok);
  EXPECT_NE(kt_test::capture_log_end().find("is no point its loop resumes at, and the state has no replay to reach it"),
            std::string::npos);
  EXPECT_TRUE(snapshot() == before);
  EXPECT_FALSE(file.load({sound_state, sound_state_ext, sound_state_tail}).ok);
  slices(600);
}

// "KT_SND_REPLAY=3" replays from the checkpoint after every slice the board
// runs, and the program runs on exactly as without it.
TEST_F(DriverReplay, ReplayingAfterEverySliceChangesNothing) {
  const auto fields = [](const char* replay) {
    kt_test::scoped_switch inline_board("KT_SOUND_THREAD", "0");
    kt_test::scoped_switch per_sample("KT_SND_BATCH", "0");
    kt_test::scoped_switch self_test("KT_SND_REPLAY", replay);
    kt_test::scoped_switch trace("KT_SND_RLTRACE", "1");
    kt_test::capture_log_begin();
    for (int i = 0; i < 3; i++) sound_run_field();
    sound_idle();
    const std::string log = kt_test::capture_log_end();
    size_t replays = 0;
    for (size_t at = log.find("REPLAY k"); at != std::string::npos; at = log.find("REPLAY k", at + 1)) replays++;
    return replays;
  };
  EXPECT_EQ(fields("0"), 0u);
  const std::vector<uint32_t> plain = snapshot();
  kt_test::snd_program::down();
  start();
  EXPECT_GT(fields("3"), 3 * 766u) << "a replay after every slice and one a field";
  EXPECT_TRUE(snapshot() == plain);
}

TEST(ReplayLog, LevelsAndRegistersAreLoggedAndServedByKind) {
  snd_rl_reset();
  snd_rl_open_for_test();
  snd_rl_set_mode(k_rl_logging);
  EXPECT_EQ(snd_rl_level(3), 3);
  snd_rl_reg_log(0x12345);
  snd_rl_set_mode(k_rl_replaying);
  uint32_t value = 0;
  EXPECT_EQ(snd_rl_level(0), 3);
  ASSERT_TRUE(snd_rl_reg_read(&value));
  EXPECT_EQ(value, 0x2345u) << "a register word";
  EXPECT_FALSE(snd_rl_missed());
  EXPECT_EQ(snd_rl_level(0), 0) << "past the log's end";
  EXPECT_TRUE(snd_rl_missed());
  snd_rl_reset();
}

// At 16,777,216 entries the next read overflows the log: no save can carry
// the checkpoint until the next one.
TEST(ReplayLog, TheLogOverflowsPastItsLimitUntilTheNextCheckpoint) {
  snd_rl_reset();
  const snd_checkpoint_blob blob{};
  snd_rl_checkpoint(&blob);
  for (size_t i = 0; i < k_rl_max_entries; i++) snd_rl_push_for_test(k_rl_byte, 1);
  EXPECT_FALSE(snd_rl_overflowed());
  EXPECT_TRUE(snd_rl_checkpoint_usable());
  snd_rl_push_for_test(k_rl_byte, 1);
  EXPECT_TRUE(snd_rl_overflowed());
  EXPECT_FALSE(snd_rl_checkpoint_usable());
  EXPECT_EQ(snd_rl_log_count(), k_rl_max_entries);
  snd_rl_checkpoint(&blob);
  EXPECT_TRUE(snd_rl_checkpoint_usable());
  EXPECT_EQ(snd_rl_log_count(), 0u);
  snd_rl_reset();
}

TEST(DriverReplayDeathTest, TheSelfTestEndsTheProcessWith3WhenAReplayDiverges) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kt_test::snd_program p;
        p.own_routines().reset(k_ram_stack_top, k_pc_fg_entry);
        p.up();
        int32_t registers[16] = {};
        registers[14] = int32_t(k_ram_streams);
        registers[15] = int32_t(k_ram_stack_top);
        snd_driver_c()->set_cpu(registers, 0x2000, k_pc_fg_entry);
        const snd_checkpoint_blob blob = *snd_rl_blob();
        const int32_t values[1] = {0};
        const uint8_t kinds[1] = {k_rl_long};
        (void)snd_rl_restore(&blob, 0, 1, values, kinds, 1);
        kt_test::scoped_switch on("KT_SND_REPLAY", "1");
        replay_selftest();
      },
      ::testing::ExitedWithCode(3), "the 68000's replay diverged at field 0");
}

}  // namespace
