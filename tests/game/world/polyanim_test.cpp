// The polygon-animation task on the runtime's SCSI controller model: when
// a load request spawns the models, the registers and frame a model
// routine is called under, the list it collects being ended and sent from
// its first move, the hand-over to the next field's wait, the slot
// allocator's limit and the two transfer helpers.
#include "game/world/polyanim.h"

#include <string>
#include <utility>
#include <vector>

#include "game/world/models.h"
#include "game/world/scsidma.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_record = 0x1D0000;
constexpr uint32_t k_slot_routine = 0x70000;
constexpr uint32_t k_course_word = 0x110000;
constexpr uint32_t k_move_source = 0x118000;
constexpr uint32_t k_move_word = 0x2000;  // polygon-memory word offset
constexpr uint32_t k_sentinel = 0xDEADBEEF;

// What the fake model routine saw, one entry a call.
struct slot_seen {
  uint32_t r[32];
  uint32_t ctr, cr, xer;
  uint32_t frame[4];
};
std::vector<slot_seen> g_seen;
// Bytes of one move the fake appends per call (0: none).
uint32_t g_move_bytes = 0;
// A list length the fake writes itself (0: none).
uint32_t g_write_length = 0;
int g_car_spawns = 0;
int g_course_spawns = 0;

void slot_routine() {
  slot_seen s;
  for (int i = 0; i < 32; i++) s.r[i] = kt_ctx.r[i];
  s.ctr = kt_ctx.ctr;
  s.cr = kt_ctx.cr;
  s.xer = kt_ctx.xer;
  for (uint32_t k = 0; k < 4; k++) s.frame[k] = peek32(kt_ctx.r[1] + 4 * k);
  g_seen.push_back(s);
  // Scratch registers a routine may leave changed.
  for (int i : {12, 19, 20, 21, 26, 27, 31}) kt_ctx.r[i] = 0x5A5A0000 + i;
  if (g_move_bytes) dma_list_add(g_move_bytes, k_move_source, k_move_word);
  if (g_write_length) kt_w32(k_model_dma_list, g_write_length);
}
// The mirror's list reports: {start word, words} a write.
std::vector<std::pair<uint32_t, uint32_t>> g_reports;
int mirror_active() { return 1; }
uint32_t mirror_write(uint32_t kind, uint32_t, uint32_t start, const uint32_t*, uint32_t count) {
  if (kind == k_models_kind_list) g_reports.push_back({start, count});
  return count;
}
uint32_t mirror_queue() { return 0; }
uint32_t mirror_take() { return 6; }
constexpr models_mirror_calls k_fake_mirror = {mirror_active, mirror_write, mirror_queue, mirror_take};

void car_spawn() { g_car_spawns++; }
void course_spawn() { g_course_spawns++; }

class WorldPolyanim : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    kt_test::transfers_ready();
    kt_test::add_routine(k_slot_routine, slot_routine, "slot_routine");
    kt_test::add_routine(k_fn_demo_spawn_car_objects, car_spawn, "car_spawn");
    kt_test::add_routine(k_fn_demo_spawn_course_objects, course_spawn, "course_spawn");
    g_seen.clear();
    g_move_bytes = 0;
    g_write_length = 0;
    g_car_spawns = g_course_spawns = 0;
    kt_ctx.r[1] = k_stack;
    plant32(k_model_work, k_record);
    plant32(k_course_objects_word, k_course_word);
    polyanim_start_kept(k_record);
  }
  // Streaming with n slots, all running the fake routine.
  static void streaming(uint32_t n) {
    plant16(k_record + k_pa_flags, 0);
    for (uint32_t s = 0; s < n; s++) {
      ASSERT_EQ(polyanim_alloc(k_record), s);
      plant32(k_polyanim_table + 8 * s, k_slot_routine);
    }
  }
};

TEST_F(WorldPolyanim, StartResetsTheRecordAndTheTable) {
  plant32(k_polyanim_table + 8 * 63 + 4, 7);
  plant16(k_record + k_pa_slots, 5);
  kt_ctx.ctr = 9;
  polyanim_start_kept(k_record);
  EXPECT_EQ(peek32(k_record + 12), k_fn_polyanim_frame);
  EXPECT_EQ(kt_ctx.r[19], k_fn_polyanim_frame);
  EXPECT_EQ(kt_ctx.ctr, 0u);
  EXPECT_EQ(peek16(k_record + k_pa_flags), k_pa_load_request);
  EXPECT_EQ(peek16(k_record + k_pa_slots), 0);
  EXPECT_EQ(peek32(k_polyanim_table + 8 * 63 + 4), 0u);
  const uint32_t words[] = {0,        0x1DF000, 0x1A0000, 0x100000, 0x1E0000,
                            0x1DF000, 0,        0x1DF000, 0x1A0000};
  for (uint32_t k = 0; k < 9; k++) EXPECT_EQ(peek32(k_record + 28 + 4 * k), words[k]) << k;
}

// A request waits out its countdown (a negative one not at all), spawns
// the car's models, the course's only when asked, and sends nothing.
TEST_F(WorldPolyanim, LoadRequestSpawnsWhenTheCountdownRunsOut) {
  struct row {
    uint16_t countdown;
    uint32_t course_word;
    int spawn_field;
  };
  for (row r : {row{3, 1, 4}, row{k_pa_countdown_now, 0, 1}, row{0, 1, 1}}) {
    SCOPED_TRACE(r.countdown);
    g_car_spawns = g_course_spawns = 0;
    streaming(1);
    polyanim_request_load();
    plant16(k_record + k_pa_countdown, r.countdown);
    plant32(k_course_word, r.course_word);
    int field = 0;
    while (g_car_spawns == 0 && field < 8) {
      field++;
      EXPECT_FALSE(polyanim_field(k_record));
    }
    EXPECT_EQ(field, r.spawn_field);
    EXPECT_EQ(g_car_spawns, 1);
    EXPECT_EQ(g_course_spawns, int(r.course_word));
    EXPECT_EQ(peek16(k_record + k_pa_flags), 0);
    EXPECT_EQ(peek16(k_record + k_pa_countdown), 0);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(peek8(k_record + k_pa_dma_pending), 0);
    plant16(k_record + k_pa_slots, 0);
  }
}

TEST_F(WorldPolyanim, FieldWithoutMovesSendsNothing) {
  streaming(2);
  plant16(k_record + k_pa_flags, 0x0066);
  plant32(k_model_dma_list, 36);  // last field's list
  plant32(k_model_dma_entries, k_sentinel);
  EXPECT_FALSE(polyanim_field(k_record));
  EXPECT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(peek32(k_model_dma_list), 0u);
  EXPECT_EQ(peek32(k_model_dma_entries), k_sentinel);
  EXPECT_EQ(peek8(k_record + k_pa_dma_pending), 0);
  EXPECT_EQ(peek16(k_record + k_pa_flags), 0x0060);
  uint64_t before = kt_work;
  kt_ctx.r[3] = 0;
  polyanim_dma_wait_kept();
  EXPECT_EQ(kt_ctx.r[3], uint32_t(-1));
  EXPECT_EQ(kt_work, before);
}

TEST_F(WorldPolyanim, SlotRoutineSeesTheRegisterContract) {
  streaming(2);
  plant16(k_record + k_pa_flags, 0x0022);
  for (int i = 0; i < 32; i++) kt_ctx.r[i] = 0x1000 + i;
  kt_ctx.r[1] = k_stack;
  kt_ctx.xer = k_xer_so;
  kt_ctx.cr = 0x12345678;
  polyanim_frame_kept(k_record);
  ASSERT_EQ(g_seen.size(), 2u);
  for (uint32_t n = 0; n < 2; n++) {
    SCOPED_TRACE(n);
    const slot_seen& s = g_seen[n];
    EXPECT_EQ(s.r[1], k_stack - 16);
    const uint32_t frame[4] = {n, 2 - n, k_polyanim_table, k_record};
    for (int k = 0; k < 4; k++) EXPECT_EQ(s.frame[k], frame[k]);
    EXPECT_EQ(s.r[3], 0x0022u);
    EXPECT_EQ(s.r[4], 0x0002u);
    EXPECT_EQ(s.r[19], 0u);
    EXPECT_EQ(s.r[12], k_record + 256 * (n + 1));
    EXPECT_EQ(s.r[26], n);
    EXPECT_EQ(s.r[21], 256 * n);
    EXPECT_EQ(s.r[27], k_polyanim_table);
    EXPECT_EQ(s.r[31], k_polyanim_table + 8 * n);
    EXPECT_EQ(s.r[20], k_slot_routine);
    EXPECT_EQ(s.ctr, k_slot_routine);
    // Fields 0-3: GT, EQ, GT, EQ, each with SO; 4-7 as they were.
    EXPECT_EQ(s.cr, 0x53535678u);
  }
  EXPECT_NE(g_seen[0].r[0], 0x1000u);  // the field's start time
  // The second slot sees the carry set after the first.
  EXPECT_EQ(g_seen[0].xer & k_xer_ca, 0u);
  EXPECT_NE(g_seen[1].xer & k_xer_ca, 0u);
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  EXPECT_EQ(kt_ctx.r[12], 0x100Cu);
  for (int i = 19; i < 32; i++) EXPECT_EQ(kt_ctx.r[i], 0x1000u + i) << i;
  EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);  // nothing was sent
}

TEST_F(WorldPolyanim, MovesAreEndedSentAndWaitedFor) {
  kt_test::emulated_memories memories;
  for (uint32_t k = 0; k < 4; k++) plant32(k_move_source + 4 * k, 0xA0B0C0D0 + k);
  streaming(2);
  g_move_bytes = 16;
  g_reports.clear();
  models_use_mirror(&k_fake_mirror);
  polyanim_frame_kept(k_record);
  models_use_mirror(nullptr);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, 0u);
  EXPECT_EQ(peek32(k_model_dma_list), 24u);
  const std::vector<std::pair<uint32_t, uint32_t>> reports = {{k_move_word, 4}, {k_move_word, 4}};
  EXPECT_EQ(g_reports, reports);
  uint32_t end = k_model_dma_entries + 24;
  EXPECT_EQ(peek32(end), __builtin_bswap32(0x98080000));
  EXPECT_EQ(peek32(end + 4), __builtin_bswap32(0x00000001));
  EXPECT_EQ(peek8(k_record + k_pa_dma_pending), 1);
  polyanim_dma_wait_kept();
  EXPECT_EQ(peek8(k_record + k_pa_dma_pending), 0);
  EXPECT_EQ(kt_r8(k_scsi_running), 0);
  for (uint32_t k = 0; k < 4; k++) {
    EXPECT_EQ(bus_read32(k_poly_base + 4 * k_move_word + 4 * k), 0xA0B0C0D0 + k) << k;
  }
}

// A routine that writes the list length itself past the room below the
// flagged-polygon table: only the moves whose end still fits are sent.
TEST_F(WorldPolyanim, ListPastTheFlaggedTableIsCut) {
  uint32_t room = k_model_flagged - k_model_dma_entries - 8;
  uint32_t kept = room - room % 12;
  for (uint32_t at = k_model_dma_entries; at < k_model_dma_entries + kept; at += 12) {
    plant32(at, __builtin_bswap32(k_scripts_move | 4));
    plant32(at + 4, __builtin_bswap32(k_move_source));
    plant32(at + 8, __builtin_bswap32(k_poly_base | 4 * k_move_word));
  }
  streaming(1);
  g_write_length = kept + 24;
  kt_test::capture_log_begin();
  EXPECT_TRUE(polyanim_field(k_record));
  std::string log = kt_test::capture_log_end();
  // Logged the first time in a run only.
  static bool first = true;
  if (first) {
    EXPECT_NE(log.find("[polyanim]"), std::string::npos) << log;
  }
  first = false;
  EXPECT_EQ(peek32(k_model_dma_list), kept);
  uint32_t end = k_model_dma_entries + kept;
  EXPECT_LE(end + 8, k_model_flagged);
  EXPECT_EQ(peek32(end), __builtin_bswap32(0x98080000));
}

// Entered behind the field routine's prologue: the field routine, then the prologue's saved
// registers come back from its frame, which is popped.
TEST_F(WorldPolyanim, FrameBodyPopsThePrologueFrame) {
  streaming(1);
  constexpr uint32_t sp = k_stack - 64;
  for (uint32_t k = 0; k < 16; k++) plant32(sp + 4 * k, 0x7000 + k);
  kt_ctx.r[1] = sp;
  kt_ctx.r[12] = k_record;
  polyanim_frame_body_abi();
  EXPECT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  EXPECT_EQ(kt_ctx.r[12], 0x7000u);
  EXPECT_EQ(kt_ctx.r[31], 0x7001u);
  for (uint32_t k = 0; k < 4; k++) {
    EXPECT_EQ(kt_ctx.r[27 + k], 0x7004 + k);
    EXPECT_EQ(kt_ctx.r[23 + k], 0x7008 + k);
    EXPECT_EQ(kt_ctx.r[19 + k], 0x700C + k);
  }
}

TEST_F(WorldPolyanim, SixtyFifthSlotIsRefused) {
  plant16(k_record + k_pa_slots, 63);
  EXPECT_EQ(polyanim_alloc(k_record), 63u);
  EXPECT_EQ(polyanim_alloc(k_record), k_pa_no_slot);
  EXPECT_EQ(peek16(k_record + k_pa_slots), 64);
  kt_ctx.r[12] = k_record;
  kt_ctx.r[27] = 0x1234;
  polyanim_alloc_abi();
  EXPECT_EQ(kt_ctx.r[19], uint32_t(-1));
  EXPECT_EQ(kt_ctx.r[27], 0x1234u);
  plant16(k_record + k_pa_slots, 2);
  polyanim_alloc_abi();
  EXPECT_EQ(kt_ctx.r[19], 2u);
  EXPECT_EQ(kt_ctx.r[27], k_record + 3 * 256);
}

TEST_F(WorldPolyanim, BlockCopyCopiesWholeBlocks) {
  constexpr uint32_t src = 0x120000, dst = 0x130000;
  for (uint32_t k = 0; k < 64; k++) plant32(src + 4 * k, 0x01000000 + k);
  struct row {
    uint32_t bytes, copied;
  };
  for (row r : {row{1, 64}, row{64, 64}, row{65, 128}}) {
    SCOPED_TRACE(r.bytes);
    for (uint32_t k = 0; k < 64; k++) plant32(dst + 4 * k, 0);
    EXPECT_EQ(copy_blocks64(src, dst, r.bytes), uint64_t{dst} + r.copied);
    EXPECT_EQ(peek32(dst + r.copied - 4), 0x01000000 + r.copied / 4 - 1);
    EXPECT_EQ(peek32(dst + r.copied), 0u);
  }
}

TEST_F(WorldPolyanim, WordsSentIntoPolygonMemory) {
  kt_test::emulated_memories memories;
  for (uint32_t k = 0; k < 3; k++) plant32(k_move_source + 4 * k, 0x11223300 + k);
  kt_ctx.r[3] = k_move_source;
  kt_ctx.r[4] = k_move_word;
  kt_ctx.r[5] = 3;
  kt_ctx.xer = k_xer_ca;
  poly_ram_send_abi();
  for (uint32_t k = 0; k < 3; k++) {
    EXPECT_EQ(bus_read32(k_poly_base + 4 * k_move_word + 4 * k), 0x11223300 + k) << k;
  }
  EXPECT_EQ(kt_ctx.r[5], 3u);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, 0u);
  EXPECT_EQ(kt_ctx.cr >> 24, 0x28u);
}

}  // namespace
