// The D9 queue and state pool: folding when no slot is free and at
// publish, the packets folding never takes, the pool's waits, heap blocks
// and ring reclaim, the idle-2D rule, the texts, determinism and a
// two-thread run under the sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "render/d9/packet.h"
#include "render/d9/queue.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/wait.h"

namespace {

using kt_test::D9Core;
using kt_test::d9_field;

// Reads only the fold counter. The stats call fills whichever pointers are given, so null stands
// for each counter not wanted.
uint64_t folds() {
  uint64_t n = 0;
  r3d_d9_queue_stats(nullptr, &n, nullptr, nullptr);
  return n;
}
uint64_t slot_waits() {
  uint64_t n = 0;
  r3d_d9_queue_stats(nullptr, nullptr, &n, nullptr);
  return n;
}

// Every test starts in-line with an empty queue and the whole arena already sent once. The range
// is added after that first submit, so field 1 counts as a whole-arena packet with 0 ranges and
// later fields stage just the range.
class D9Queue : public D9Core {
 protected:
  // A field whose packet stages one small range.
  d9_field f;
  void SetUp() override {
    D9Core::SetUp();
    r3d_d9_inline(1);
    submit(f.frame(), 1);  // the whole arena once
    drain();
    f.add_range(0, 4, 0, 6);
  }
  // Sends the same frame again under a new field number. The range stays in the field, so each
  // call stages one more upload, which lets the tests count folds by n_uploads.
  void submit_ranges(uint64_t field, int shot = 0) { submit(f.frame(), field, shot); }
};

// ---- folding ----

TEST_F(D9Queue, WithNoSlotFreeTheOldestIsFoldedIntoTheNextInsteadOfWaiting) {
  // Fields 2 to 9 take all eight slots, so field 10 can only get in by a fold: 2 goes into 3,
  // leaving 3 to 10.
  for (uint64_t k = 2; k < 10; ++k) submit_ranges(k);
  ASSERT_EQ(r3d_d9_queued(), 8);
  submit_ranges(10);
  EXPECT_EQ(folds(), 1u);
  EXPECT_EQ(slot_waits(), 0u);
  EXPECT_EQ(r3d_d9_queued(), 8);
  r3d_d9_packet_t* all[k_d9_packets];
  ASSERT_EQ(r3d_d9_take(all, k_d9_packets, 0), 8);
  // Field 2's uploads went in front of field 3's.
  EXPECT_EQ(all[0]->field, 3u);
  EXPECT_EQ(all[0]->staging->n_uploads, 2);
  EXPECT_EQ(all[7]->field, 10u);
  for (r3d_d9_packet_t* p : all) r3d_d9_release(p);
  EXPECT_EQ(pool().in_use, 0u);
}

// A shot packet must come out with its own field's picture, so neither kind of fold may take it.
// The first half has it as the oldest packet when slots run out, the second as the newest at
// publish.
TEST_F(D9Queue, AShotPacketIsNeverFoldedForASlotOrAtPublish) {
  // Threaded mode makes the producer really block for a slot, which is why field 10 is submitted
  // from its own thread.
  r3d_d9_inline(0);
  submit_ranges(2, 1);
  for (uint64_t k = 3; k < 10; ++k) submit_ranges(k);
  std::thread producer([this] { submit_ranges(10); });
  // Waiting for the counter proves the producer has reached its wait. Checking folds() earlier
  // could pass just because field 10 had not yet been submitted.
  ASSERT_TRUE(kt_test::wait_until([] { return slot_waits() == 1; }));
  EXPECT_EQ(folds(), 0u);
  r3d_d9_packet_t* shot = take();
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->shot, 1);
  // The release, not the take, is what gives the slot back. It must come before the join, or the
  // producer would never end.
  r3d_d9_release(shot);
  producer.join();
  EXPECT_EQ(r3d_d9_queued(), 8);
  drain();
  // At publish: the newest queued packet has the flag.
  r3d_d9_queue_max(1);
  submit_ranges(11, 1);
  submit_ranges(12);
  EXPECT_EQ(r3d_d9_queued(), 2);
  EXPECT_EQ(r3d_d9_queue_pubfolds(), 0u);
  submit_ranges(13);
  EXPECT_EQ(r3d_d9_queue_pubfolds(), 1u);  // field 12 into 13; field 11 stays
  EXPECT_EQ(r3d_d9_queued(), 2);
}

TEST_F(D9Queue, AFoldPastThirtyTwoUploadsIsRefused) {
  // One packet of 20 uploads: each publish folds the one queued into it.
  r3d_d9_queue_max(1);
  // Fields 2 to 21 are twenty publishes. Each takes over the uploads of the one before, so field
  // 21 ends up alone with 20.
  for (uint64_t k = 2; k < 22; ++k) submit_ranges(k);
  ASSERT_EQ(r3d_d9_queued(), 1);
  // Beside it one of 13: with two queued, the newest folds into each new one.
  r3d_d9_queue_max(0);
  // With the maximum at 0 nothing folds at publish, so field 22 queues beside the packet of 20.
  // Fields 23 to 34 then fold twelve times, giving 1 + 12 = 13 uploads under field 34.
  submit_ranges(22);
  r3d_d9_queue_max(2);
  for (uint64_t k = 23; k < 35; ++k) submit_ranges(k);
  r3d_d9_queue_max(0);
  // Six plain packets fill the remaining slots: 2 + 6 = 8.
  for (uint64_t k = 35; k < 41; ++k) submit_ranges(k);
  ASSERT_EQ(r3d_d9_queued(), 8);
  // A baseline, so the check after field 41 does not depend on what building the two large packets
  // added to the counter.
  const uint64_t folded = folds();
  submit_ranges(41);  // no slot: 20 + 13 may not fold, and an in-line queue does not wait
  EXPECT_EQ(folds(), folded);
  EXPECT_EQ(slot_waits(), 1u);
  r3d_d9_packet_t* all[k_d9_packets];
  ASSERT_EQ(r3d_d9_take(all, k_d9_packets, 0), 8);
  EXPECT_EQ(all[0]->staging->n_uploads, 20);
  EXPECT_EQ(all[1]->staging->n_uploads, 13);
  EXPECT_EQ(all[1]->field, 34u);
  for (r3d_d9_packet_t* p : all) r3d_d9_release(p);
  // Past 32 at publish: counted as refused, and the new packet queues.
  r3d_d9_queue_max(1);
  // Of these 33 fields, 42 to 73 fold into one packet of 32 uploads. Field 74 would make 33, so it
  // queues on its own. The refusal count of 1 covers the whole test, so field 41's failed fold for
  // a slot is not in it.
  for (uint64_t k = 42; k < 42 + 33; ++k) submit_ranges(k);
  EXPECT_EQ(r3d_d9_queued(), 2);
  EXPECT_EQ(pool().refused_folds, 1u);
  drain();
  EXPECT_EQ(pool().in_use, 0u);
}

// ---- the pool ----

TEST_F(D9Queue, ASecondNineMegabyteStateWaitsForTheFirstsApplyOrInLineTakesTheHeap) {
  // The switch must be set before fresh(), so that the pool is made with 10 MB in both rounds. Two
  // states of 9.0 MB need 18 MB, so the second has no room while the first is unapplied.
  kt_test::scoped_switch pool_mb("KT_D9_POOL_MB", "10");
  for (int in_line = 0; in_line < 2; ++in_line) {
    SCOPED_TRACE(in_line ? "in-line" : "threaded");
    fresh();
    r3d_d9_inline(1);
    d9_field big(110000, 96);
    submit(big.frame(), 1);
    // The whole arena goes out first and is drained, so that the next submit stages the range.
    drain();
    r3d_d9_inline(in_line);
    big.add_range(0, 107000, 0, 3);  // 9.0 MB staged
    submit(big.frame(), 2);
    ASSERT_EQ(pool().capacity, 10u << 20);
    // Taking the packet does not free its pool block. It stays occupied until uploads_done or the
    // release.
    r3d_d9_packet_t* first = take();
    ASSERT_NE(first, nullptr);
    std::thread producer([&big] { submit(big.frame(), 3); });
    // Only the threaded producer blocks. It has published nothing while it waits, so the queue is
    // empty, and uploads_done on the first packet makes room although that packet is still held.
    // In-line, the thread runs straight to its end.
    if (!in_line) {
      ASSERT_TRUE(kt_test::wait_until([] { return pool().pool_waits == 1; }));
      EXPECT_EQ(r3d_d9_queued(), 0);
      r3d_d9_uploads_done(first);
    }
    producer.join();
    r3d_d9_packet_t* second = take();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->staging->uploads[0].heap, in_line);
    EXPECT_EQ(pool().heap_allocs, uint64_t(in_line));
    r3d_d9_release(first);
    r3d_d9_release(second);
    EXPECT_EQ(pool().in_use, 0u);
  }
}

// The pool is a ring whose used part runs from the oldest live block to the newest. Freeing the
// second and third blocks changes nothing while the first is live; freeing the first then sweeps
// over all three at once.
TEST_F(D9Queue, TheTailMovesOnlyWhenTheOldestBlockIsFreedThenSweeps) {
  submit_ranges(2);
  submit_ranges(3);
  submit_ranges(4);
  r3d_d9_packet_t* all[3];
  ASSERT_EQ(r3d_d9_take(all, 3, 0), 3);
  const uint64_t three = pool().in_use;
  ASSERT_GT(three, 0u);
  r3d_d9_uploads_done(all[1]);
  r3d_d9_uploads_done(all[2]);
  EXPECT_EQ(pool().in_use, three);
  r3d_d9_uploads_done(all[0]);
  EXPECT_EQ(pool().in_use, 0u);
  EXPECT_EQ(pool().peak, three);
  for (r3d_d9_packet_t* p : all) r3d_d9_release(p);
}

// Two blocks of about 3.96 MB leave some 2.5 MB at the end, too little for a third. The ring needs
// each block in one piece, so the leftover is charged as a filler and the third block starts again
// at the front.
TEST_F(D9Queue, ABlockThatDoesNotFitAtTheEndWrapsBehindAFiller) {
  d9_field big(50000, 96);
  submit(big.frame(), 2);
  drain();
  big.add_range(0, 45000, 0, 3);  // 3.96 MB: two fit the 10 MB pool, a third only at its start
  for (uint64_t k = 3; k < 5; ++k) submit(big.frame(), k);
  r3d_d9_packet_t* a = take();
  r3d_d9_packet_t* b = take();
  ASSERT_TRUE(a && b);
  // The block size is measured, not computed, so that whatever the pool adds to the staged bytes
  // is included.
  const uint64_t block = pool().in_use / 2;
  // The front of the pool must be free before field 5 is submitted, since that is where its block
  // goes.
  r3d_d9_uploads_done(a);
  EXPECT_EQ(pool().in_use, block);
  submit(big.frame(), 5);
  // What remains behind a and b. It counts as used until the tail passes it, so in_use is b, the
  // filler and c.
  const uint64_t filler = pool().capacity - 2 * block;
  EXPECT_EQ(pool().in_use, 2 * block + filler);
  r3d_d9_packet_t* c = take();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->staging->uploads[0].data, b->staging->uploads[0].data - block);  // at the pool's start
  EXPECT_EQ(c->staging->uploads[0].heap, 0);
  r3d_d9_uploads_done(b);  // b and the filler go, the tail wraps
  EXPECT_EQ(pool().in_use, block);
  r3d_d9_uploads_done(c);
  EXPECT_EQ(pool().in_use, 0u);
  for (r3d_d9_packet_t* p : {a, b, c}) r3d_d9_release(p);
}

// One setting of the switch, null for unset. The size read from it and the size of the pool made
// are held apart, because they can differ.
struct pool_case {
  const char* value;
  int mb;
  uint64_t capacity_mb;  // 0: not made here
};

// Zero and negative values give the default of 10. The floor applies to the pool and not to the
// value read: 5 reads as 5 but makes 9 MB. The cap applies on reading: 100000 reads as 2048.
TEST_F(D9Queue, ThePoolSizeIsReadOnceWithADefaultAFloorAndACap) {
  const pool_case cases[] = {
      {nullptr, 10, 10}, {"", 10, 10}, {"0", 10, 10}, {"-4", 10, 10}, {"5", 5, 9}, {"12", 12, 12},
      {"100000", 2048, 0},
  };
  for (const pool_case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    kt_test::scoped_switch mb("KT_D9_POOL_MB", c.value);
    // The size is kept after its first reading, so each case needs a reset to see its own switch.
    r3d_d9_queue_reset();
    EXPECT_EQ(r3d_d9_pool_mb(), c.mb);
    // The capped case ends here, before the init would allocate 2048 MB.
    if (!c.capacity_mb) continue;
    testing::internal::CaptureStderr();
    r3d_d9_queue_init();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pool().capacity, c.capacity_mb << 20);
    char line[400];
    std::snprintf(line, sizeof line,
                  "[d9-queue] round 25: the packets' memory allocated once -- the state's pool %llu.0 MB (staged "
                  "until applied; a state past it or a whole arena goes by reference, the producer waiting for its "
                  "apply), 8 slots' lists of 1.32 MB\n",
                  (unsigned long long)c.capacity_mb);
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

// ---- stopping ----

TEST_F(D9Queue, AStoppedQueueEndsEveryWait) {
  r3d_d9_inline(0);
  f.ndirty = -1;  // synchronous: the producer waits for the apply
  std::thread producer([this] { submit_ranges(2); });
  ASSERT_TRUE(kt_test::wait_until([] { return r3d_d9_queued() == 1; }));
  // The consumer keeps the packet across its second take, so the producer's wait is ended by the
  // stop and not by an apply or release. The take that returns 0 has to leave p[0] alone for the
  // release to work.
  std::thread consumer([] {
    r3d_d9_packet_t* p[8];
    EXPECT_EQ(r3d_d9_take(p, 8, 1), 1);
    EXPECT_EQ(r3d_d9_take(p, 8, 1), 0);  // ended by the stop
    r3d_d9_release(p[0]);
  });
  // The stop must come after the first take has its packet, or that take could be the one it ends.
  ASSERT_TRUE(kt_test::wait_until([] { return r3d_d9_queued() == 0; }));
  r3d_d9_stop();
  producer.join();
  consumer.join();
  EXPECT_EQ(r3d_d9_stopped(), 1);
}

// A stop must free a producer even when the pool has no room. Its packet is still published, with
// null data and no ranges, so a consumer finds nothing to copy.
TEST_F(D9Queue, AProducerWaitingForPoolRoomGoesOnWithoutMemoryWhenTheQueueStops) {
  kt_test::scoped_switch pool_mb("KT_D9_POOL_MB", "10");
  r3d_d9_queue_reset();
  r3d_d9_inline(1);
  d9_field big(110000, 96);
  submit(big.frame(), 1);
  drain();
  r3d_d9_inline(0);
  big.add_range(0, 107000, 0, 3);
  // This packet stays queued and unapplied, so its 9.0 MB hold the pool and field 3 has to wait.
  submit(big.frame(), 2);
  std::thread producer([&big] { submit(big.frame(), 3); });
  ASSERT_TRUE(kt_test::wait_until([] { return pool().pool_waits == 1; }));
  r3d_d9_stop();
  producer.join();
  r3d_d9_packet_t* all[2];
  // Packets queued before or during the stop can still be taken afterwards.
  ASSERT_EQ(r3d_d9_take(all, 2, 0), 2);
  EXPECT_NE(all[0]->staging->uploads[0].data, nullptr);
  EXPECT_EQ(all[1]->staging->uploads[0].data, nullptr);  // neither the pool nor the heap
  EXPECT_EQ(all[1]->staging->uploads[0].n_ranges, 0);
  EXPECT_EQ(pool().heap_allocs, 0u);
  for (r3d_d9_packet_t* p : all) r3d_d9_release(p);
  EXPECT_EQ(pool().in_use, 0u);
}

// ---- idle 2D ----

TEST_F(D9Queue, TheLayersAloneStartThirtyFieldsAfterTheLastNewFlush) {
  testing::internal::CaptureStderr();
  // The count runs from the field where a generation is first seen: 129 is 29 fields after 100 and
  // not yet due, 130 is 30 and due. Generation 8 at field 132 ends the spell, which leaves two
  // packets, 130 and 131, in one spell.
  EXPECT_EQ(r3d_d9_idle_2d_due(7, 100), 0);  // a new generation
  EXPECT_EQ(r3d_d9_idle_2d_due(7, 129), 0);
  EXPECT_EQ(r3d_d9_idle_2d_due(7, 130), 1);
  EXPECT_EQ(r3d_d9_idle_2d_due(7, 131), 1);
  EXPECT_EQ(r3d_d9_idle_2d_due(8, 132), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[d9-2d] field 130: no R3D frame for 30 fields (the test menu, the boot screens): the 2D layers "
                     "presented alone, a picture a field\n"),
            std::string::npos);
  EXPECT_NE(log.find("[d9-2d] field 132: a R3D frame again after 2 fields of the 2D layers alone: the frame build's "
                     "packets from here\n"),
            std::string::npos);
  uint64_t packets = 0, spells = 0;
  r3d_d9_idle_2d_stats(&packets, &spells);
  EXPECT_EQ(packets, 2u);
  EXPECT_EQ(spells, 1u);
}

// Zero turns the rule off and is not a delay of no fields: the same generation 1000 fields later
// is still not due.
TEST_F(D9Queue, IdleTwoDOfZeroNeverPresentsTheLayersAlone) {
  kt_test::scoped_switch off("KT_D9_IDLE2D", "0");
  r3d_d9_queue_reset();
  EXPECT_EQ(r3d_d9_idle_2d_due(1, 0), 0);
  EXPECT_EQ(r3d_d9_idle_2d_due(1, 1000), 0);
}

// ---- the texts ----

TEST_F(D9Queue, TheTextsReadAsTheReportsExpect) {
  // The figures here and below come from the one whole-arena packet of SetUp, the only one
  // submitted so far.
  char text[600];
  r3d_d9_lists_window(text, sizeof text);
  EXPECT_STREQ(text,
               "0 packets past a cap; the most a packet: 3 instances, 2 draws, 1 colour tables, 2 viewports (caps "
               "6144 / 6144 / 16 / 64); the largest state 0.00 MB, synchronous packets 1");
  r3d_d9_pkt_maxima(text, sizeof text);
  EXPECT_STREQ(text,
               "the largest packet state 0.00 MB (field 0; sheet rows 0.00 MB at most), whole arena 0.01 MB, lists "
               "0.02 MB; at most 3 instances, 2 draws, 1 colour tables, 2 viewports, 0 ranges");
  r3d_d9_crash_note(text, sizeof text);
  EXPECT_STREQ(text, "the D3D9 packet producer: not copying");
  // Notes a copy by hand, so the crash text can be read as if a copy were under way. The null
  // source prints as (nil), the C library's form for a null pointer.
  d9q_note_copy("range indices", 24, nullptr, 6, 12);
  r3d_d9_crash_note(text, sizeof text);
  EXPECT_STREQ(text,
               "the D3D9 packet producer (field 1) was copying range indices: 24 bytes from (nil) (6, 12); queue: 1 "
               "published, 0 folded, 1 whole-arena packets, 0 ranges left out; pool 0 of 10240 KB used");
  d9q_note_clear();
  // A field in the next window of 1,000 logs the last one's record.
  testing::internal::CaptureStderr();
  // Field 1000 is the first of the window 1000 to 1999, so its submit writes out the record of 0
  // to 999.
  submit_ranges(1000);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[d9-lists] fields 0..999: 0 packets past a cap;"), std::string::npos);
  drain();
  uint64_t total = 0, pool_bytes = 0;
  EXPECT_EQ(r3d_d9_queue_bytes(&total, &pool_bytes), 10u << 20);
  EXPECT_EQ(total, (10u << 20) + 8 * k_d9_lists_bytes + 0);
  EXPECT_EQ(r3d_d9_pool_mb(), 10);
}

}  // namespace
