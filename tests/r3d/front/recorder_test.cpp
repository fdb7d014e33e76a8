/*
 * Drives the scene calls a game makes and checks what comes out in the snapshot a build would
 * read. Words written by a call go into a game copy, a DMA sends a byte range of that copy on to
 * the board, and a flush carries the changes into the selected snapshot set. Node records,
 * journals and LOD ranges travel beside the words and need the flush but no DMA. The tests
 * therefore write first, send second, flush third and read last; a word that was not sent reads as
 * its old value.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/core/hash.h"
#include "runtime/devices/bus.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::identity_matrix;
using kt_test::object_node;
using kt_test::pool_node;
using kt_test::scene_writer;

class R3dRecorder : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_api_prealloc();
  }

  // A word of culling RAM hi as the builds read it.
  static uint32_t read_word(uint32_t address) {
    // Addresses here count 32-bit words, so taking off the base gives the array index. Without a
    // snapshot the result is 0xDEADDEAD, which makes the caller's comparison fail instead of
    // reading through null.
    size_t size = 0;
    const uint32_t* hi = r3d_api_native_hi(&size);
    EXPECT_EQ(size, k_cull_hi_bytes);
    return hi ? hi[address - k_cull_hi_word_base] : 0xDEADDEAD;
  }
  // DMA offsets and lengths are in bytes while addresses are in words, hence the factor of 4:
  // 0x1000 words on is 0x4000 bytes on.
  static uint32_t byte_offset(uint32_t address) { return 4 * (address - k_cull_hi_word_base); }
};

// The hash as the calls must extend it, written out apart from the code.
uint64_t hashed(uint64_t h, uint32_t tag, std::initializer_list<uint32_t> words) {
  // The tag goes in whole with a multiplier of its own, then each argument follows as four FNV-1a
  // byte steps, low byte first: 0x11223344 enters as 44, 33, 22, 11.
  h = (h ^ tag) * 0x9FFAAC085635BC91ull;
  for (uint32_t w : words) {
    for (int b = 0; b < 4; b++) h = (h ^ ((w >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  }
  return h;
}

TEST_F(R3dRecorder, CallHashTakesTagThenEveryArgumentByteLowFirst) {
  // The FNV-1a starting value, so nothing has been hashed before the first call below.
  ASSERT_EQ(r3d_api_hash(), 0xCBF29CE484222325ull);
  r3d_api_game_frame_begin();
  r3d_api_game_list_word(0x804DA8, 0x11223344);
  const float starts[4] = {1, 2, 3, 4}, scales[4] = {0.5f, 0.25f, 0, -1};
  r3d_api_game_lod_set(7, starts, scales);
  r3d_api_game_enabled();  // not hashed

  uint64_t h = hashed(0xCBF29CE484222325ull, 0x1, {});
  h = hashed(h, 0x12, {0x804DA8, 0x11223344});
  // Floats are hashed by their bits, the slot first, then the starts, then the scales: 1.0f enters
  // as 0x3F800000 and -1 as 0xBF800000.
  h = hashed(h, 0xF, {7, 0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x3F000000, 0x3E800000,
                      0, 0xBF800000});
  EXPECT_EQ(r3d_api_hash(), h);
  EXPECT_EQ(r3d_api_hash_calls(), 3u);
}

TEST_F(R3dRecorder, CallsHashButRecordNothingInEmulatedMemoryMode) {
  kt_test::scoped_switch emu("KT_R3D_EMU", "1");
  kt_test::reset_board();
  EXPECT_EQ(r3d_api_game_frame_begin(), 0);
  EXPECT_EQ(r3d_api_game_list_word(0x804DA8, 1), 0);
  EXPECT_EQ(r3d_api_game_enabled(), 0);
  EXPECT_EQ(r3d_api_native_hi(nullptr), nullptr);
  // Both recording calls count although they returned 0; the query for enabled does not.
  EXPECT_EQ(r3d_api_hash_calls(), 2u);
}

TEST_F(R3dRecorder, NodeIsRecordedWithItsWordsAndExpandedMatrix) {
  scene_writer()
      .begin()
      .node(object_node(3, 0x42, 9, identity_matrix(10, 20, 30)))
      .end()
      .dma_all()
      .flush();
  const r3d_node_rec_t& rec = r3d_snap_read()->nodes[3];
  EXPECT_EQ(rec.generation, r3d_rec_field_generation());
  EXPECT_EQ(rec.kind, k_node_object);
  EXPECT_EQ(rec.words[0], 6u);
  EXPECT_EQ(rec.words[3], 9u);
  EXPECT_EQ(rec.words[8], 0x01000000u);
  EXPECT_EQ(rec.words[9], 0x7FFF7FFFu);
  EXPECT_EQ(rec.has_matrix, 1u);
  // The translation 10, 20, 30 belongs in elements 3, 7 and 11, and the last row is 0, 0, 0, 1.
  // The comparison is by bytes, so even a -0 in place of a 0 would fail.
  const float expected[16] = {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(rec.matrix, expected, sizeof expected), 0);
  EXPECT_NE(rec.identity, 0u);
  EXPECT_EQ(rec.fresh, 1u);
  // The recorder's node words and the game's own agree on the board.
  for (uint32_t i = 0; i < k_cull_node_words; i++) {
    EXPECT_EQ(read_word(pool_node(3) + i), rec.words[i]) << i;
  }
}

TEST_F(R3dRecorder, TranslatedNodeAfterObjectKeepsOldMatrixWithoutUsingIt) {
  // Both fields write node 0, and neither is sent by DMA: the record reaches the snapshot by the
  // flush alone.
  scene_writer().begin().node(object_node(0, 1, 4, identity_matrix(5, 6, 7))).end().flush();
  scene_writer().begin().node(kt_test::translated_node(0, 1, 1.5f, 2.5f, 3.5f)).end().flush();
  const r3d_node_rec_t& rec = r3d_snap_read()->nodes[0];
  EXPECT_EQ(rec.kind, k_node_translated);
  EXPECT_EQ(rec.words[0], 0x16u);
  EXPECT_EQ(rec.words[4], kt_test::float_word(1.5f));
  EXPECT_EQ(rec.words[6], kt_test::float_word(3.5f));
  // The 5 left in the matrix is from the first field, so a reader must check has_matrix before
  // using it.
  EXPECT_EQ(rec.has_matrix, 0u);
  EXPECT_EQ(rec.matrix[3], 5.0f);
}

TEST_F(R3dRecorder, NodeOutsideThePoolIsIgnored) {
  r3d_api_node_t below = object_node(0, 1, 0);
  // The two addresses just outside the pool: one word below its first node, and where a node after
  // the last would start.
  below.address = k_cull_node_pool - 1;
  r3d_api_node_t past = object_node(0, 1, 0);
  past.address = pool_node(k_cull_nodes);
  r3d_api_game_frame_begin();
  EXPECT_EQ(r3d_api_game_node(&below), 0);
  EXPECT_EQ(r3d_api_game_node(&past), 0);
  r3d_api_native_flush();
  for (const r3d_node_rec_t& rec : r3d_snap_read()->nodes) ASSERT_EQ(rec.generation, 0u);
}

TEST_F(R3dRecorder, DmaCopiesOnlyItsRangeAndTheFlushOnlyChangedBlocks) {
  constexpr uint32_t a = k_cull_lists;
  constexpr uint32_t b = k_cull_lists + 0x1000;  // 16 KB on, in another block
  // Four bytes cover the word at a and nothing more.
  scene_writer().begin().list_word(a, 0xA1).list_word(b, 0xB1).end().dma(byte_offset(a), 4).flush();
  EXPECT_EQ(read_word(a), 0xA1u);
  EXPECT_EQ(read_word(b), 0u);  // recorded, never sent to the board

  // A mark in the snapshot outside every block the next DMA covers stays:
  // the flush copies changed blocks only.
  constexpr uint32_t untouched = k_cull_lists + 0x2000;
  const_cast<uint32_t*>(r3d_api_native_hi(nullptr))[untouched - k_cull_hi_word_base] = 0x5A5A;
  scene_writer().begin().list_word(a, 0xA2).list_word(b, 0xB2).end().dma(byte_offset(b), 4).flush();
  // The game copy holds 0xA2 by now, but the second DMA sent just b, so the board keeps the first
  // value.
  EXPECT_EQ(read_word(a), 0xA1u);
  EXPECT_EQ(read_word(b), 0xB2u);
  EXPECT_EQ(read_word(untouched), 0x5A5Au);

  // A zero-length DMA and one past the end copy nothing and do not fail.
  scene_writer().dma(byte_offset(a), 0).dma(k_cull_hi_bytes, 16).dma(k_cull_hi_bytes - 2, 16).flush();
  EXPECT_EQ(read_word(a), 0xA1u);
}

TEST_F(R3dRecorder, JournalsStopAtTheirCapacityButWordsStillReachTheCopy) {
  r3d_api_game_frame_begin();
  // Every write goes to one address with its index as the word, so the last entry that fits must
  // hold the capacity less one.
  for (uint32_t i = 0; i < k_rec_list_journal; i++) r3d_api_game_list_word(k_cull_lists, i);
  constexpr uint32_t past = k_cull_lists + 1;
  r3d_api_game_list_word(past, 0xC0FFEE);
  const uint32_t words[k_cull_matrix_words] = {1, 2, 3};
  for (uint32_t i = 0; i < k_rec_matrix_journal; i++) r3d_api_game_mtx_slot(10, words);
  const uint32_t late[k_cull_matrix_words] = {9, 9, 9};
  r3d_api_game_mtx_slot(11, late);
  scene_writer().dma_all().flush();

  const r3d_snap_set_t* set = r3d_snap_read();
  EXPECT_EQ(set->list_count, k_rec_list_journal);
  EXPECT_EQ(set->lists[k_rec_list_journal - 1].word, k_rec_list_journal - 1);
  EXPECT_EQ(read_word(past), 0xC0FFEEu);
  EXPECT_EQ(set->matrix_count, k_rec_matrix_journal);
  EXPECT_EQ(read_word(k_cull_matrix_table + 12 * 11), 9u);
  // The latest-entry lookup follows the journal, not the words: slot 11 has its 9s in culling RAM
  // yet counts as unwritten.
  EXPECT_EQ(r3d_rec_latest(10)->written, 1u);
  EXPECT_EQ(r3d_rec_latest(11)->written, 0u);  // its entry was not appended

  // A new field starts the journals again.
  r3d_api_game_frame_begin();
  r3d_api_native_flush();
  EXPECT_EQ(r3d_snap_read()->list_count, 0u);
  EXPECT_EQ(r3d_snap_read()->matrix_count, 0u);
}

TEST_F(R3dRecorder, MatrixSlotAddressesWrapAndStayInCullingRam) {
  const uint32_t words[k_cull_matrix_words] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  r3d_api_game_frame_begin();
  // Slot 0xFFFFFFFF wraps to 12 words below the table, the pool's last node.
  EXPECT_EQ(r3d_api_game_mtx_slot(0xFFFFFFFFu, words), 1);
  // The call succeeds, but a slot number beyond the table has no latest entry to point to.
  EXPECT_EQ(r3d_rec_latest(0xFFFFFFFFu), nullptr);
  // A slot far past the end lands outside culling RAM hi and is dropped.
  EXPECT_EQ(r3d_api_game_mtx_slot(0x100000, words), 1);
  scene_writer().dma_all().flush();
  EXPECT_EQ(read_word(k_cull_matrix_table - 12), 1u);
  EXPECT_EQ(read_word(k_cull_matrix_table - 1), 12u);
  // Both calls are journalled with the slot number as given, even the one whose words were
  // dropped.
  EXPECT_EQ(r3d_snap_read()->matrix_count, 2u);
  EXPECT_EQ(r3d_snap_read()->matrices[0].slot, 0xFFFFFFFFu);
}

TEST_F(R3dRecorder, LodSlotsKeepTheirRangesAndLastAcrossFields) {
  const float starts[4] = {1, 2, 3, 4}, scales[4] = {5, 6, 7, 8};
  const uint32_t words[k_cull_lod_slot_words] = {0xAB};
  r3d_api_game_frame_begin();
  // The two tables differ in size: ranges take slots 0 to 255, slot words 0 to 127 at 8 words
  // each. The first number past either end returns 0.
  EXPECT_EQ(r3d_api_game_lod_set(255, starts, scales), 1);
  EXPECT_EQ(r3d_api_game_lod_set(256, starts, scales), 0);
  EXPECT_EQ(r3d_api_game_lod_dma(127, words), 1);
  EXPECT_EQ(r3d_api_game_lod_dma(128, words), 0);
  // A second field begins before the flush, so what is read below has outlived the field that set
  // it.
  r3d_api_game_frame_begin();
  scene_writer().dma_all().flush();
  const r3d_snap_set_t* set = r3d_snap_read();
  EXPECT_EQ(set->lod[255].set, 1u);
  EXPECT_EQ(set->lod[255].scales[3], 8.0f);
  EXPECT_EQ(read_word(k_cull_lod_table + 8 * 127), 0xABu);
  EXPECT_EQ(read_word(k_cull_node_pool), 0u);  // where slot 128 would have landed

  r3d_api_game_lod_reset();
  r3d_api_native_flush();
  EXPECT_EQ(r3d_snap_read()->lod[255].set, 0u);
}

TEST_F(R3dRecorder, SnapshotSetThatMissedFlushesCatchesUpOnAllOfThem) {
  // Sets are chosen by hand from here on, which the test does only with threaded snapshots off.
  ASSERT_EQ(r3d_api_snap_threaded(), 0);
  r3d_api_snap_write_set(1);
  scene_writer().begin().node(object_node(0, 1, 0)).end().dma_all().flush();
  // Two fields go to set 2 only.
  r3d_api_snap_write_set(2);
  scene_writer().begin().node(object_node(1, 2, 0)).end().dma(byte_offset(pool_node(1)), 40).flush();
  scene_writer().begin().list_word(k_cull_lists, 0x77).end().dma(byte_offset(k_cull_lists), 4).flush();
  r3d_api_snap_write_set(1);
  // An empty field with no DMA: whatever set 1 gains here is what it missed while set 2 was being
  // written.
  scene_writer().begin().end().flush();

  r3d_api_snap_read_set(1);
  const r3d_snap_set_t* set = r3d_snap_read();
  EXPECT_NE(set->nodes[1].generation, 0u);
  EXPECT_EQ(read_word(pool_node(1) + 7), object_node(1, 2, 0).link);
  EXPECT_EQ(read_word(k_cull_lists), 0x77u);
  // Sets that do not exist are not selected.
  r3d_api_snap_read_set(4);
  EXPECT_EQ(r3d_snap_read(), set);
}

TEST_F(R3dRecorder, StateLoadReloadsTheGameCopyAndClearsTheRecords) {
  scene_writer().begin().node(object_node(2, 5, 0)).list_word(k_cull_lists, 1).end().dma_all().flush();
  ASSERT_NE(r3d_snap_read()->nodes[2].generation, 0u);
  // The loaded guest RAM holds another copy of culling RAM hi.
  kt_test::plant32(kt_test::guest_copy_address(k_cull_lists), __builtin_bswap32(0x99));
  // The load takes the game copy from guest RAM, so the planted 0x99 replaces the 1 written before
  // it.
  r3d_api_native_state_loaded();
  const r3d_snap_set_t* set = r3d_snap_read();
  EXPECT_EQ(set->nodes[2].generation, 0u);
  EXPECT_EQ(set->list_count, 0u);
  EXPECT_EQ(r3d_api_game_vp_seeded(), 0);
  // No list word was written since the load, so the DMA can only be sending what the load brought
  // in.
  scene_writer().dma(byte_offset(k_cull_lists), 4).flush();
  EXPECT_EQ(read_word(k_cull_lists), 0x99u);
}

TEST_F(R3dRecorder, UnbalancedGroupsAreLoggedAtFrameEnd) {
  kt_test::capture_log_begin();
  // Two groups open and one closes, which leaves the one that the log line must count.
  scene_writer().begin().node(kt_test::group_node(0, k_cull_lists)).node(kt_test::group_node(1, k_cull_lists)).group_end().end();
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[r3d-game] frame ended with 1 open groups\n"), std::string::npos) << log;
}

}  // namespace
