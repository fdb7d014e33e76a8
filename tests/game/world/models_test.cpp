// Models in polygon RAM: the power-on upload's chunks, fields and
// registers, the model DMA list's entries and cause tags, the copies and
// their allocators, the polygon-record walk and the mirror reports, with
// the scene model's polygon-RAM calls going to a recording fake.
#include "game/world/models.h"

#include <deque>
#include <string>
#include <vector>

#include "game/world/world_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_caller_lr = 0x00044440;
constexpr uint32_t k_other_tag = 6;

// ---- the recording mirror ----------------------------------------------------------------

struct Write {
  uint32_t kind, cause, start;
  std::vector<uint32_t> words;
  uint32_t fields;  // vblank waits ended before the write
};

struct Mirror {
  bool active = true;
  std::vector<Write> writes;
  uint32_t current = k_other_tag;  // the tag the next queue call stores
  std::vector<uint32_t> queued;
  std::deque<uint32_t> to_take;
  uint32_t taken = 0;
  uint32_t fields = 0;
};
Mirror* g_mirror = nullptr;

const models_mirror_calls k_fake = {
    [] { return g_mirror->active ? 1 : 0; },
    [](uint32_t kind, uint32_t cause, uint32_t start, const uint32_t* words, uint32_t count) {
      g_mirror->writes.push_back({kind, cause, start, {words, words + count}, g_mirror->fields});
      return count;
    },
    [] {
      g_mirror->queued.push_back(g_mirror->current);
      g_mirror->current = k_other_tag;
      return uint32_t(g_mirror->queued.size());
    },
    [] {
      g_mirror->taken++;
      if (g_mirror->to_take.empty()) return k_other_tag;
      uint32_t tag = g_mirror->to_take.front();
      g_mirror->to_take.pop_front();
      return tag;
    },
};

// Every ticking timing point is a vblank; a byte found cleared means a
// vblank wait ended since the last tick.
void every_tick_a_field() {
  if (kt_r8(k_vblank_counter) == 0) g_mirror->fields++;
  kt_w8(k_vblank_counter, uint8_t(kt_r8(k_vblank_counter) + 1));
  kt_test::dispatch_interrupts();
}

// ---- the model ROM -----------------------------------------------------------------------

uint32_t rom_word(uint32_t i) { return 0xA0000000 + 0x00010001 * i; }

// The CROM image from the program window up, with a directory and model
// words rom_word(i) at word i of the model ROM.
struct ModelRom {
  std::vector<uint8_t> bytes;
  explicit ModelRom(uint32_t model_words)
      : bytes(k_model_rom - k_program_window_base + 4 * model_words + 64, 0) {
    for (uint32_t i = 0; i < model_words; i++) put(k_model_rom + 4 * i, rom_word(i));
  }
  void put(uint32_t address, uint32_t word) {
    uint32_t at = address - k_program_window_base;
    for (int k = 0; k < 4; k++) bytes[at + k] = uint8_t(word >> (24 - 8 * k));
  }
  ModelRom& model(uint32_t m, uint32_t length, uint32_t offset) {
    put(k_model_directory + 8 * m, length);
    put(k_model_directory + 8 * m + 4, offset);
    return *this;
  }
  ModelRom& last(uint32_t m) {
    put(k_model_image_last, m);
    return *this;
  }
};

class WorldModels : public kt_test::WorldTest {
 protected:
  Mirror mirror;

  void SetUp() override {
    kt_test::WorldTest::SetUp();
    g_mirror = &mirror;
    models_use_mirror(&k_fake);
    start_registers();
  }
  void TearDown() override {
    irq_set_tick_for_test(nullptr);
    models_use_mirror(nullptr);
    g_mirror = nullptr;
    kt_test::WorldTest::TearDown();
  }
  static void start_registers() {
    kt_ctx.r[1] = k_stack;
    kt_ctx.lr = k_caller_lr;
  }
  // The board comes up again with the ROM: plant RAM after it.
  static void install(const ModelRom& rom) {
    kt_test::set_rom(k_rom_crom, rom.bytes);
    kt_test::transfers_ready();
    start_registers();
  }
  static void call(uint32_t address, std::vector<uint32_t> args) {
    for (size_t i = 0; i < args.size(); i++) kt_ctx.r[3 + i] = args[i];
    kt_call(address);
  }
  static uint32_t board_word(uint32_t address) { return __builtin_bswap32(peek32(address)); }
  static void plant_board(uint32_t address, uint32_t value) {
    plant32(address, __builtin_bswap32(value));
  }
};

// ---- the power-on upload -------------------------------------------------------------------

// The image up to the end of the last model goes in 128 KB chunks, each
// after a vblank wait of its own, staged in whole 32-byte blocks; the
// mirror sees each chunk as a boot-image write, and polygon RAM gets the
// words as they lie.
TEST_F(WorldModels, UploadSendsTheImageInChunksOfOneFieldEach) {
  kt_test::emulated_memories memories;
  struct Case {
    const char* name;
    uint32_t image_bytes;
    bool mirrored;
    std::vector<uint32_t> chunk_words;
    uint32_t staging_reached, rom_reached, staging_limit;
  } cases[] = {
      {"exactly one chunk", 0x20000, true, {0x8000}, 0xC0000, 0xFF860000, 0xC0000},
      {"4 bytes more: a second chunk of one word, one block staged", 0x20004, true,
       {0x8000, 1}, 0xA0020, 0xFF860020, 0xA0004},
      {"mirror off: sent, not reported", 0x20004, false, {}, 0xA0020, 0xFF860020, 0xA0004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr uint32_t k_last = 3, k_offset = 0x100;
    uint32_t words = c.image_bytes / 4;
    install(ModelRom(words).model(k_last, words - k_offset, k_offset).last(k_last));
    mirror = Mirror{};
    mirror.active = c.mirrored;
    plant8(k_vblank_counter, 1);  // no wait has ended yet
    irq_set_tick_for_test(every_tick_a_field);
    call(k_fn_poly_ram_upload_image, {});
    irq_set_tick_for_test(nullptr);

    EXPECT_EQ(kt_ctx.r[27], 0u);
    EXPECT_EQ(kt_ctx.r[28], c.staging_reached);
    EXPECT_EQ(kt_ctx.r[29], c.rom_reached);
    EXPECT_EQ(kt_ctx.r[30], c.staging_limit);
    EXPECT_EQ(kt_ctx.r[1], k_stack);
    ASSERT_EQ(mirror.writes.size(), c.chunk_words.size());
    for (size_t k = 0; k < c.chunk_words.size(); k++) {
      const Write& w = mirror.writes[k];
      EXPECT_EQ(w.kind, k_models_kind_image);
      EXPECT_EQ(w.cause, 0u);
      EXPECT_EQ(w.start, 0x8000 * k);
      ASSERT_EQ(w.words.size(), c.chunk_words[k]);
      EXPECT_EQ(w.words.front(), rom_word(0x8000 * k));
      EXPECT_EQ(w.words.back(), rom_word(0x8000 * k + c.chunk_words[k] - 1));
      EXPECT_EQ(w.fields, k + 1) << "chunk " << k << " follows its own vblank";
    }
    uint32_t last_word = c.image_bytes / 4 - 1;
    EXPECT_EQ(bus_read32(k_poly_base + 4 * last_word), rom_word(last_word));
    EXPECT_EQ(bus_read32(k_poly_base), rom_word(0));
  }
}

// ---- the model DMA list ----------------------------------------------------------------------

// Each entry is one memory move in the controller's byte order, queued
// under the cause tag current when it was added.
TEST_F(WorldModels, UploadsAddMovesWithTheirCauseTags) {
  install(ModelRom(16).model(5, 0x30, 0x1234));
  plant32(k_model_dma_list, 0);
  mirror.current = 3;
  call(k_fn_poly_word_upload, {0x0ABCD, 0x120000});
  call(k_fn_demo_model_upload, {5, 0x130000});

  EXPECT_EQ(peek32(k_model_dma_list), 24u);
  const uint32_t want[] = {0xC0000004, 0x120000, 0x98000000 | 4 * 0x0ABCD,
                           0xC00000C0, 0x130000, 0x98000000 | 4 * 0x1234};
  for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(board_word(k_model_dma_entries + 4 * i), want[i]) << i;
  EXPECT_EQ(mirror.queued, (std::vector<uint32_t>{3, k_other_tag}));
}

// The list keeps room for its end below the flagged-polygon table; a move
// past it is dropped untagged, logged once.
TEST_F(WorldModels, MoveThatLeavesNoRoomForTheEndIsDropped) {
  constexpr uint32_t k_fits = k_model_flagged - 8 - 12 - k_model_dma_entries;
  plant32(k_model_dma_list, k_fits);
  poly_word_upload(1, 0x120000);
  EXPECT_EQ(peek32(k_model_dma_list), k_fits + 12);
  EXPECT_EQ(board_word(k_model_dma_entries + k_fits), 0xC0000004u);

  kt_test::capture_log_begin();
  poly_word_upload(2, 0x120000);
  poly_word_upload(3, 0x120000);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(peek32(k_model_dma_list), k_fits + 12);
  EXPECT_EQ(peek32(k_model_flagged - 8), 0u);
  EXPECT_EQ(mirror.queued.size(), 1u);
  EXPECT_NE(log.find("[models] model DMA list full"), std::string::npos) << log;
  EXPECT_EQ(log.find("full", log.find("full") + 1), std::string::npos) << "logged once: " << log;
}

// ---- copies and allocators ----------------------------------------------------------------

// A copy covers the model in whole 32-byte blocks and answers the address
// it reached; the word after the last block is not touched.
TEST_F(WorldModels, ModelCopyGoesInWholeBlocks) {
  struct Case {
    uint32_t length, copied_bytes;
  } cases[] = {{9, 64}, {8, 32}, {1, 32}, {0, 0}};
  install(ModelRom(64).model(0, 9, 4).model(1, 8, 4).model(2, 1, 4).model(3, 0, 4));
  for (uint32_t m = 0; m < 4; m++) {
    const Case& c = cases[m];
    SCOPED_TRACE(testing::Message() << c.length << " words");
    constexpr uint32_t k_copy = 0x1A0000;
    for (uint32_t i = 0; i < 24; i++) plant32(k_copy + 4 * i, 0x5A5A5A5A);
    call(k_fn_model_copy, {m, k_copy});
    EXPECT_EQ(kt_ctx.r[3], k_copy + c.copied_bytes);
    for (uint32_t i = 0; i < c.copied_bytes / 4; i++) {
      EXPECT_EQ(peek32(k_copy + 4 * i), rom_word(4 + i)) << i;
    }
    EXPECT_EQ(peek32(k_copy + c.copied_bytes), 0x5A5A5A5Au);
  }
}

TEST_F(WorldModels, CopyBlocksTakesItsBuffersFromOneWordBelow) {
  for (uint32_t i = 0; i < 20; i++) plant32(0x120000 + 4 * i, 0x100 + i);
  kt_ctx.r[17] = 0x130000 - 4;
  kt_ctx.r[18] = 0x120000 - 4;
  kt_ctx.r[19] = 2;
  call(k_fn_copy_blocks, {});
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(peek32(0x130000 + 4 * i), 0x100 + i) << i;
  EXPECT_EQ(peek32(0x130000 + 64), 0u);
}

// Every allocator refuses a request that would end at or past its area's
// end and leaves the area as it was; sums are taken without wrapping.
TEST_F(WorldModels, AllocatorsRefuseAnExactFit) {
  enum Which { by_model, by_bytes, by_words };
  struct Case {
    const char* name;
    Which which;
    uint32_t next, end, size;  // size: the model's words, or the request
    bool fits;
  } cases[] = {
      {"model: one word of room left", by_model, 0x1A0000, 0x1A0044, 0x10, true},
      {"model: exact fit", by_model, 0x1A0000, 0x1A0040, 0x10, false},
      {"bytes: one byte of room left", by_bytes, 0x1DF000, 0x1DF011, 0x10, true},
      {"bytes: exact fit", by_bytes, 0x1DF000, 0x1DF010, 0x10, false},
      {"bytes: the sum passes 2^32", by_bytes, 0xFFFFFFF0, 0xFFFFFFFF, 0x20, false},
      {"words: room left", by_words, 0x1DF000, 0x1DF044, 0x10, true},
      {"words: exact fit", by_words, 0x1DF000, 0x1DF040, 0x10, false},
      {"words: four times the count passes 2^32", by_words, 0x1DF000, 0x1E0000, 0x40000001, false},
  };
  constexpr uint32_t k_record = 0x10E000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t next_cell = k_record + (c.which == by_model ? 60 : 56);
    uint32_t end_cell = k_record + (c.which == by_model ? 48 : 44);
    uint32_t request_bytes = c.which == by_bytes ? c.size : 4 * c.size;
    if (c.which == by_model) install(ModelRom(4).model(7, c.size, 0));
    plant32(k_model_work, k_record);
    plant32(next_cell, c.next);
    plant32(end_cell, c.end);
    start_registers();
    uint32_t result = 0;
    if (c.which == by_model) {
      call(k_fn_demo_model_alloc, {7});
      result = kt_ctx.r[3];
    } else if (c.which == by_bytes) {
      kt_ctx.r[12] = k_record;
      kt_ctx.r[21] = c.size;
      call(k_fn_task_work_alloc, {});
      result = kt_ctx.r[20];
    } else {
      for (uint32_t k = 0; k < 4; k++) plant32(k_stack + 4 * k, 0x1900 + k);
      kt_ctx.r[12] = k_record;
      kt_ctx.xer = 0;
      kt_ctx.r[19] = 0xFFFFFFFE;  // negative: CR0 less-than whether it fits or not
      call(k_fn_task_work_alloc_words, {c.size});
      result = kt_ctx.r[3];
      EXPECT_EQ(kt_ctx.cr >> 28, k_cr_lt);
      EXPECT_EQ(kt_ctx.r[0], k_host_return);  // the link register
      EXPECT_EQ(kt_ctx.r[1], k_stack + 16);
      for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(kt_ctx.r[19 + k], 0x1900 + k);
    }
    EXPECT_EQ(result, c.fits ? c.next : k_models_no_room);
    EXPECT_EQ(peek32(next_cell), c.fits ? c.next + request_bytes : c.next);
    EXPECT_EQ(peek32(end_cell), c.end);
  }
}

TEST_F(WorldModels, WordAllocationThatFitsLeavesTheSignOfR19) {
  constexpr uint32_t k_record = 0x10E000;
  plant32(k_record + 56, 0x1DF000);
  plant32(k_record + 44, 0x1E0000);
  for (uint32_t r19 : {0u, 5u}) {
    start_registers();
    kt_ctx.r[12] = k_record;
    kt_ctx.r[19] = r19;
    kt_ctx.xer = k_xer_so;
    call(k_fn_task_work_alloc_words, {1});
    EXPECT_EQ(kt_ctx.cr >> 28, (r19 == 0 ? k_cr_eq : k_cr_gt) | 1u) << r19;
  }
}

// ---- polygon records --------------------------------------------------------------------

// A record of 7 header words and the vertex bytes the length table gives
// for its word 0.
class PolygonWalk : public WorldModels {
 protected:
  static constexpr uint32_t k_model_at = 0x180000;
  // Header 0x1C5: bits 0-3 = 5, 7 and 8 set, bits 6-8 = 7: index 0x1F5.
  static constexpr uint32_t k_kind = 0x1C5;
  static constexpr uint32_t k_index = 0x1F5;
  static constexpr uint32_t k_vertex_bytes = 36;

  void SetUp() override {
    WorldModels::SetUp();
    for (uint32_t i = 0; i < 512; i++) {
      plant8(k_vertex_length_table + i, i == k_index ? k_vertex_bytes : 200);
    }
    plant16(k_model_flagged, 0);
  }
  // Records from k_model_at, each with its word 1 and word 6.
  static std::vector<uint32_t> plant_records(std::vector<std::pair<uint32_t, uint32_t>> flags) {
    std::vector<uint32_t> at;
    uint32_t p = k_model_at;
    for (auto [w1, w6] : flags) {
      at.push_back(p);
      plant_board(p, 0xFE00 | k_kind);
      plant_board(p + 4, w1);
      for (uint32_t k = 2; k <= 5; k++) plant_board(p + 4 * k, 0x1100 * k);
      plant_board(p + 24, w6);
      p += 28 + k_vertex_bytes;
    }
    return at;
  }
};

TEST_F(PolygonWalk, FlaggedRecordIsEnteredInTheTable) {
  std::vector<uint32_t> at = plant_records({{0, 0}, {0x10, 0x07}, {0, 0x08}, {0x04, 0x08}});
  EXPECT_EQ(poly_next_record(at[0]), at[1]);
  kt_ctx.r[3] = k_model_at;
  kt_ctx.r[31] = 0xB0B0;
  kt_ctx.r[29] = 0xC0C0;
  kt_ctx.xer = k_xer_so;
  call(k_fn_poly_find_flagged, {});
  EXPECT_EQ(kt_ctx.cr >> 28, k_cr_gt | 1u);
  EXPECT_EQ(kt_ctx.r[0], k_host_return);  // the link register
  EXPECT_EQ(peek16(k_model_flagged), 1u);
  const uint32_t entry[] = {0xB0B0, k_model_at, at[2], 0xC0C0};
  for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(peek32(k_model_flagged + 16 + 4 * k), entry[k]) << k;

  // A second find goes into entry 2.
  EXPECT_EQ(poly_find_flagged(k_model_at, 1, 2), at[2]);
  EXPECT_EQ(peek16(k_model_flagged), 2u);
  EXPECT_EQ(peek32(k_model_flagged + 32 + 8), at[2]);
}

TEST_F(PolygonWalk, LastPolygonEndsTheWalkWithNothingEntered) {
  plant_records({{0, 0}, {0x04, 0x08}, {0, 0x08}});
  EXPECT_EQ(poly_find_flagged(k_model_at, 1, 2), 0u);
  EXPECT_EQ(peek16(k_model_flagged), 0u);
  EXPECT_EQ(peek32(k_model_flagged + 16), 0u);
}

TEST_F(PolygonWalk, HeaderReadPacksTheFourFields) {
  std::vector<uint32_t> at = plant_records({{0x1234, 0xCAFE0008}});
  const uint32_t low[] = {0x77000012, 0x66000034, 0x55000056, 0x44000078};
  for (uint32_t k = 0; k < 4; k++) plant_board(at[0] + 8 + 4 * k, low[k]);
  call(k_fn_poly_header_read, {at[0]});
  EXPECT_EQ(kt_ctx.r[4], k_kind);
  EXPECT_EQ(kt_ctx.r[5], 0x34u);
  EXPECT_EQ(kt_ctx.r[6], 0x12345678u);
  EXPECT_EQ(kt_ctx.r[7], 0xCAFE0008u);
}

// ---- mirror reports ---------------------------------------------------------------------

TEST_F(WorldModels, ModelReportGoesInPiecesOf65536Words) {
  constexpr uint32_t k_source = 0x200000;
  constexpr uint32_t k_count = 2 * 65536 + 3;
  for (uint32_t i = 0; i < k_count; i++) plant32(k_source + 4 * i, i * 3);
  poly_model_report(2, 4, 0x100, k_source, k_count);
  ASSERT_EQ(mirror.writes.size(), 3u);
  const uint32_t sizes[] = {65536, 65536, 3};
  for (uint32_t k = 0; k < 3; k++) {
    const Write& w = mirror.writes[k];
    EXPECT_EQ(w.kind, 2u);
    EXPECT_EQ(w.cause, 4u);
    EXPECT_EQ(w.start, 0x100 + 65536 * k);
    ASSERT_EQ(w.words.size(), sizes[k]);
    EXPECT_EQ(w.words.front(), 65536 * k * 3);
    EXPECT_EQ(w.words.back(), (65536 * k + sizes[k] - 1) * 3);
  }
  mirror.writes.clear();
  mirror.active = false;
  poly_model_report(2, 4, 0x100, k_source, 3);
  EXPECT_TRUE(mirror.writes.empty());
}

// Every move takes a tag, reported or not; the first entry that is not a
// move ends the walk, and so does the end address.
TEST_F(WorldModels, ListReportStopsAtANonMoveWithItsTagsTaken) {
  constexpr uint32_t k_source = 0x120000;
  for (uint32_t i = 0; i < 4; i++) plant32(k_source + 4 * i, 0xD0 + i);
  const uint32_t entries[][3] = {
      {0xC0000008, k_source, 0x98000000 | 4 * 0x500},  // reported
      {0xC0000008, k_source, 0x8C000000},              // not polygon RAM
      {0xC0000006, k_source, 0x98000010},              // count not whole words
      {0xC0000004, k_source, 0x98000012},              // destination not aligned
      {0x98080000, 0x00000001, 0},                     // the end
      {0xC0000004, k_source, 0x98000020},              // never reached
  };
  uint32_t at = k_model_dma_entries;
  for (const auto& e : entries) {
    for (uint32_t k = 0; k < 3; k++) plant_board(at + 4 * k, e[k]);
    at += 12;
  }
  mirror.to_take = {3, 4, 5, 2, 1};
  poly_list_report(k_model_dma_entries, at);
  EXPECT_EQ(mirror.taken, 4u);
  ASSERT_EQ(mirror.writes.size(), 1u);
  EXPECT_EQ(mirror.writes[0].kind, k_models_kind_list);
  EXPECT_EQ(mirror.writes[0].cause, 3u);
  EXPECT_EQ(mirror.writes[0].start, 0x500u);
  EXPECT_EQ(mirror.writes[0].words, (std::vector<uint32_t>{0xD0, 0xD1}));

  // An entry that ends past the end is not walked.
  mirror = Mirror{};
  poly_list_report(k_model_dma_entries, k_model_dma_entries + 12 + 11);
  EXPECT_EQ(mirror.taken, 1u);
  EXPECT_EQ(mirror.writes.size(), 1u);
}

}  // namespace
