// The D9 queue between two threads: one field sequence gives the same
// uploads, serials and counters in-line and with the consumer on a thread
// of its own, and a run with folds and synchronous packets ends with every
// slot free and the pool empty. The whole file runs under ThreadSanitizer
// too (scripts/tsan_test.sh).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "render/d9/packet.h"
#include "render/d9/queue.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/runtime/wait.h"

namespace {

using kt_test::D9Core;
using kt_test::d9_field;
using kt_test::d9_ops_record;
using kt_test::g_d9_scene;

constexpr uint64_t k_fields = 240;

struct run_result {
  std::vector<std::string> uploads;  // as the recording row saw them
  std::vector<uint64_t> serials;     // of the packets taken
  uint64_t published = 0, whole = 0, bad = 0, sheet_rows = 0;
};

// Field k's changes: ranges (some only of texture coordinates, some past
// the indices), sheet rows, and every 17th field the whole arena.
void change_field(d9_field& f, uint64_t field) {
  f.dirty.clear();
  f.dirty_uv.clear();
  f.ndirty = 0;
  const uint32_t k = uint32_t(field);
  if (field % 17 == 0) {
    f.ndirty = -1;
  } else {
    f.add_range(k % 50, 1 + k % 7, k % 60, 3, uint8_t(k & 1));
    if (field % 5 == 0) f.add_range(k % 20, 4, 90, 9);
  }
  for (gm_vertex_t& v : f.arena_v) v.position[2] = float(field);
  if (field % 3 == 0) g_d9_scene.mark_rows(k % 2048, 1 + k % 4);
}

class D9Threads : public D9Core {
 protected:
  // The consumer: takes, hands each packet's uploads on, applies and
  // releases until the queue is stopped and empty.
  static void consume(d9_ops_record* record, run_result* result) {
    for (;;) {
      r3d_d9_packet_t* taken[k_d9_packets];
      const int n = r3d_d9_take(taken, k_d9_packets, 1);
      if (n == 0 && r3d_d9_stopped()) return;
      for (int i = 0; i < n; ++i) {
        result->serials.push_back(taken[i]->serial);
        kt_test::d9_replay(taken[i], &record->ops);
        r3d_d9_uploads_done(taken[i]);
        r3d_d9_release(taken[i]);
      }
    }
  }

  static run_result run(int threaded, int shot, int queue_max) {
    fresh();
    d9_field f;
    f.with_sheet();
    g_d9_scene.native = f.sheet.data();
    g_d9_scene.take_result = 1;
    r3d_d9_inline(!threaded);
    r3d_d9_queue_max(queue_max);
    d9_ops_record record;
    run_result result;
    std::thread consumer;
    if (threaded) consumer = std::thread(consume, &record, &result);
    for (uint64_t field = 1; field <= k_fields; ++field) {
      change_field(f, field);
      submit(f.frame(), field, shot);
      if (!threaded) {
        r3d_d9_packet_t* p = take();
        if (!p) continue;
        result.serials.push_back(p->serial);
        kt_test::d9_replay(p, &record.ops);
        r3d_d9_uploads_done(p);
        r3d_d9_release(p);
      }
    }
    if (threaded) {
      EXPECT_TRUE(kt_test::wait_until([] { return r3d_d9_queued() == 0; }));
      r3d_d9_stop();
      consumer.join();
    }
    int32_t states[k_d9_packets];
    r3d_d9_slot_states(states);
    for (int32_t state : states) EXPECT_EQ(state, k_d9_free);
    EXPECT_EQ(pool().in_use, 0u);
    r3d_d9_queue_stats(&result.published, nullptr, nullptr, nullptr);
    r3d_d9_queue_more(&result.whole, &result.bad);
    r3d_d9_sheet_stats(nullptr, &result.sheet_rows, nullptr);
    result.uploads = record.calls;
    return result;
  }
};

TEST_F(D9Threads, OneFieldSequenceGivesTheSamePacketsInLineOrThreaded) {
  const run_result in_line = run(0, 1, 0);
  const run_result again = run(0, 1, 0);
  const run_result threaded = run(1, 1, 0);
  ASSERT_FALSE(in_line.uploads.empty());
  EXPECT_EQ(in_line.uploads, again.uploads);
  EXPECT_EQ(in_line.uploads, threaded.uploads);
  EXPECT_EQ(in_line.serials, threaded.serials);
  EXPECT_EQ(in_line.serials.size(), k_fields);
  for (const run_result* r : {&again, &threaded}) {
    EXPECT_EQ(r->published, in_line.published);
    EXPECT_EQ(r->whole, in_line.whole);
    EXPECT_EQ(r->bad, in_line.bad);
    EXPECT_EQ(r->sheet_rows, in_line.sheet_rows);
  }
  EXPECT_EQ(in_line.bad, k_fields / 5 - k_fields / 85);
}

TEST_F(D9Threads, AProducerAndAConsumerThreadEndWithEverySlotFreeAndThePoolEmpty) {
  const run_result in_line = run(0, 0, 0);
  // Folds at publish and for slots lose pictures, never uploads.
  const run_result threaded = run(1, 0, 2);
  EXPECT_EQ(threaded.uploads, in_line.uploads);
  EXPECT_EQ(threaded.published, k_fields);
}

}  // namespace
