// Scene and texture sending on the runtime's SCSI controller model: which
// blocks each pass sends and where, the words the game keeps from the
// scene (object table, noted words, LOD table), the staged chunks of a long
// block, the extension's count check, the texture list's end and the
// blocks handed to the scene model.
#include "game/world/scene_send.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/world/transfer.h"
#include "r3d/front/r3d_test_recorder.h"
#include "r3d/walk/r3d_static.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;

constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_caller_lr = 0x00044440;
constexpr uint32_t k_scene = 0x110000;
constexpr uint32_t k_root_offset = 0x400;  // the root list's byte offset in culling RAM hi
// As with the root list, the tests write this block's own address as the offset + 16, because the
// low pass sends a hi block at its address - 16.
constexpr uint32_t k_lod_offset = 0x800;
// Word 23 holds the LOD offset, so 24 words is the shortest viewport block that carries both noted
// offsets.
constexpr uint32_t k_viewport_words = 24;

// A scene as the program image holds it: header words byte-reversed.
class scene_image {
 public:
  // Writing starts at this guest address and moves on one word at a time. The block methods return
  // the object, so a scene is written in call order, and end() comes last.
  explicit scene_image(uint32_t at) : at_(at) {}
  scene_image& block(uint32_t e, const std::vector<uint32_t>& guest_words) {
    // Only the address and count are byte-reversed; the data words go in as given. counted(0x1010,
    // 3) leaves 0x10100000, 0x03000000, 0, 1, 2 in guest memory.
    put_board(e);
    put_board(uint32_t(guest_words.size()));
    for (uint32_t w : guest_words) plant32(at_ + 4 * words_++, w);
    return *this;
  }
  // A block of count words, each its index.
  scene_image& counted(uint32_t e, uint32_t count) {
    put_board(e);
    put_board(count);
    for (uint32_t i = 0; i < count; i++) plant32(at_ + 4 * words_++, i);
    return *this;
  }
  // The viewport block that notes the root list and LOD table offsets.
  scene_image& viewport() {
    std::vector<uint32_t> words(k_viewport_words, 0);
    // The offset is stored in words and byte-reversed: 0x400 / 4 = 0x100 is planted as 0x00010000.
    // The routine has to undo both steps to note 0x400 again.
    words[2] = __builtin_bswap32(k_root_offset / 4);
    words[23] = __builtin_bswap32(k_lod_offset / 4);
    return block(k_scene_viewport_word, words);
  }
  // The end marker is a single word with no count after it.
  void end() { put_board(k_scene_end); }

 private:
  void put_board(uint32_t value) { plant32(at_ + 4 * words_++, __builtin_bswap32(value)); }
  uint32_t at_;
  uint32_t words_ = 0;
};

// One block as handed to the scene model. Kind 1 is culling RAM hi and kind 0 is lo; position is a
// byte offset into that RAM, while count is in words.
struct mirrored_block {
  uint32_t kind, position, count;
};
// Global because the recorder calls a plain function that gets no pointer to the fixture. SetUp
// and the case loop empty it, so it holds the blocks of one call in the order they came.
std::vector<mirrored_block> g_mirrored;

void record_block(uint32_t kind, uint32_t position, const uint32_t*, uint32_t count) {
  g_mirrored.push_back({kind, position, count});
}
const r3d_api_recorder k_recorder = {nullptr, nullptr, record_block, nullptr};

// A running total, so callers read it before and after a call and compare the difference. A
// routine with no entry gives 0 both times, which fails any case that expects a call.
uint64_t charged(uint32_t routine) {
  const kt_decomp_entry* entry = kt_decomp_get(kt_hook_find(routine));
  return entry ? entry->charged : 0;
}

// The last one-move script, as the controller reads it: count word, source,
// destination.
uint32_t script_word(uint32_t i) { return __builtin_bswap32(peek32(k_scsi_copy_script + 4 * i)); }

// A word of culling RAM lo as the board reads it.
uint32_t board_lo_word(uint32_t offset) {
  uint32_t word = 0;
  // Copies the four bytes in host order with no swap, so a test sees the byte order that the
  // transfer left behind.
  std::memcpy(&word, bus_cull_lo(nullptr) + offset, 4);
  return word;
}

// Each tick of the interrupt controller a field: the vblank waits end at
// the next tick, and the transfers' steps are dispatched as usual.
void every_tick_a_field() {
  // The counter is one byte and wraps from 255 to 0. It moves before the interrupts are
  // dispatched, so a handler that runs in this tick already sees the new field.
  kt_w8(k_vblank_counter, uint8_t(kt_r8(k_vblank_counter) + 1));
  kt_test::dispatch_interrupts();
}

class WorldSceneSend : public kt_test::WorldTest {
 protected:
  // A member is constructed before SetUp and destroyed after TearDown, so the switch holds for the
  // whole test, both scene model resets included.
  kt_test::scoped_switch static_scene_{"KT_R3D_STATIC", "1"};

  // The base fixture comes first, since the rest builds on its guest memory. The stack pointer is
  // set to a known value so that the tests can compare r1 with it after each call.
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    scene_send_reset();
    r3d_static_reset();
    r3d_api_set_recorder(&k_recorder);
    g_mirrored.clear();
    kt_test::transfers_ready();
    irq_set_tick_for_test(every_tick_a_field);
    kt_ctx.r[1] = k_stack;
    kt_ctx.lr = k_caller_lr;
  }
  // The tick and the recorder point at functions of this file and are not tied to the fixture's
  // lifetime, so both are taken out before the base fixture is torn down.
  void TearDown() override {
    irq_set_tick_for_test(nullptr);
    r3d_api_set_recorder(nullptr);
    r3d_static_reset();
    kt_test::WorldTest::TearDown();
  }
};

// One row of the table: what to plant, the call to make, and what it must cause. The three totals
// are differences for that call alone, mirrored is compared in order, and check may be null.
struct Case {
  const char* name;
  std::function<void()> plant;
  uint32_t routine;               // called with r3-r5 from args
  std::vector<uint32_t> args;
  uint64_t raw_sends, word_sends, flushes;
  std::vector<mirrored_block> mirrored;
  std::function<void()> check;
};

// Each case plants its data, calls the routine by its guest address, and
// is held to the sends, flushes and scene-model blocks it made; the guest
// stack is as it was after every one.
TEST_F(WorldSceneSend, SendsWhatEachCaseCalls) {
  kt_test::emulated_memories memories;
  // The cases share one fixture and run in order with no memory reset between them, so each one
  // plants the words its own result depends on.
  const Case cases[] = {
      {"a block between the passes is sent by neither",
       [] { scene_image(k_scene).counted(0x60000, 2).end(); },
       k_fn_scene_send_low, {k_scene}, 0, 0, 0, {}, nullptr},
      {"... nor by the high pass", [] { scene_image(k_scene).counted(0x60000, 2).end(); },
       k_fn_scene_send_high, {k_scene}, 0, 0, 0, {}, nullptr},
      {"the low pass sends a hi block at e - 16 and hands it over as kind 1",
       [] { scene_image(k_scene).counted(0x1010, 3).counted(0xC0000, 1).end(); },
       k_fn_scene_send, {k_scene, k_scene_pass_low}, 1, 0, 0, {{1, 0x1000, 3}},
       [] {
         // The low 24 bits of the count word are the length in bytes: 3 words make 12. The top
         // byte is masked off.
         EXPECT_EQ(script_word(0) & 0xFFFFFF, 12u);
         EXPECT_EQ(script_word(1), k_r3d_staging);
         EXPECT_EQ(script_word(2), 0x8E001000u);
         EXPECT_EQ(peek32(k_r3d_staging + 8), 2u);  // the data words as they lie
       }},
      {"the high pass sends a lo block at e and hands it over as kind 0",
       [] { scene_image(k_scene).counted(0x1010, 3).counted(0xC0000, 1).end(); },
       k_fn_scene_send, {k_scene, k_scene_pass_high}, 1, 0, 0, {{0, 0xC0000, 1}},
       [] { EXPECT_EQ(script_word(2), 0x8C0C0000u); }},
      {"a block below board word 16 (a missing image's zeros) ends the scene in either pass",
       [] { scene_image(k_scene).counted(0, 0).counted(0xC0000, 1).counted(0x1010, 1).end(); },
       k_fn_scene_send_high, {k_scene}, 0, 0, 0, {}, nullptr},
      {"... and in the low pass", [] { scene_image(k_scene).counted(15, 1).counted(0x1010, 1).end(); },
       k_fn_scene_send_low, {k_scene}, 0, 0, 0, {}, nullptr},
      {"an empty block is sent with no words and not handed over",
       [] { scene_image(k_scene).counted(0xC0000, 0).end(); },
       k_fn_scene_send_high, {k_scene}, 1, 0, 0, {},
       [] { EXPECT_EQ(script_word(0) & 0xFFFFFF, 0u); }},
      {"a root word of bytes 12 34 56 00 is the model address 0x00563412",
       [] {
         // A stale count shows that a root list in a scene replaces the table's count: the result
         // below is 2, not 79.
         plant32(k_object_count, 77);
         scene_image(k_scene)
             .viewport()
             .block(k_root_offset + 16, {0x12345600, 0xAABBCCDD})
             .end();
       },
       k_fn_scene_send_low, {k_scene}, 2, 0, 0,
       {{1, 0, k_viewport_words}, {1, k_root_offset, 2}},
       [] {
         EXPECT_EQ(peek32(k_scene_root_word), k_root_offset);
         EXPECT_EQ(peek32(k_scene_lod_word), k_lod_offset);
         EXPECT_EQ(peek32(k_object_count), 2u);
         EXPECT_EQ(peek32(k_object_models), 0x00563412u);
         // Each root is byte-reversed and cut to 24 bits: 0xAABBCCDD becomes 0xDDCCBBAA, and
         // without its top byte 0x00CCBBAA.
         EXPECT_EQ(peek32(k_object_models + 4), 0x00CCBBAAu);
       }},
      {"the LOD block is copied as it lies and the scene model told",
       [] {
         // The viewport block has to come first, because the LOD block is recognised by the offset
         // that the viewport block notes.
         scene_image(k_scene).viewport().block(k_lod_offset + 16, {0x01020304, 0x05060708}).end();
       },
       k_fn_scene_send_low, {k_scene}, 2, 0, 0,
       {{1, 0, k_viewport_words}, {1, k_lod_offset, 2}},
       [this] {
         EXPECT_EQ(peek32(k_lod_table_count), 2u);
         EXPECT_EQ(peek32(k_lod_table), 0x01020304u);
         EXPECT_EQ(peek32(k_lod_table + 4), 0x05060708u);
         // The loop does not clear this recorder between cases, and no earlier case sends a LOD
         // block, so exactly one reset is expected here.
         EXPECT_EQ(rec->count(kt_test::scene_call::lod_reset), 1u);
       }},
      {"a LOD block past the table's 1,024 words is cut at its end",
       [] {
         // A marker in the word just past the table. The block's last data word is 1024, so a copy
         // one word too long would replace the marker with that value. The board and the scene
         // model still get all 1,025 words.
         plant32(k_lod_table + 4 * 1024, 0xC0FFEE);
         scene_image(k_scene).viewport().counted(k_lod_offset + 16, 1025).end();
       },
       k_fn_scene_send_low, {k_scene}, 2, 0, 0,
       {{1, 0, k_viewport_words}, {1, k_lod_offset, 1025}},
       [] {
         EXPECT_EQ(peek32(k_lod_table_count), 1024u);
         EXPECT_EQ(peek32(k_lod_table + 4 * 1023), 1023u);
         EXPECT_EQ(peek32(k_lod_table + 4 * 1024), 0xC0FFEEu);
       }},
      {"a root list past id 9,999 fills the table and no further",
       [] {
         scene_image(k_scene).viewport().counted(k_root_offset + 16, k_object_ids + 1).end();
       },
       k_fn_scene_send_low, {k_scene}, 2, 0, 0,
       {{1, 0, k_viewport_words}, {1, k_root_offset, k_object_ids + 1}},
       [] {
         EXPECT_EQ(peek32(k_object_count), k_object_ids);
         // The last id that fits: 9999 is 0x270F, byte-reversed 0x0F270000, and 0x00270000 once
         // the top byte is dropped.
         EXPECT_EQ(peek32(k_object_models + 4 * 9999), __builtin_bswap32(9999u) & 0xFFFFFF);
         EXPECT_EQ(peek32(k_scene_lod_word), k_lod_offset);
       }},
      {"0x10001 words go as 0x10000 and then 1 at the address + 0x40000",
       [] { plant32(0x300000 + 4 * 0x10000, 0x5A5A5A5A); },
       k_fn_r3d_send_block, {0x8E000100, 0x300000, 0x10001}, 2, 0, 0, {},
       [] {
         // The script describes only the last move, so these checks see the second chunk: one
         // word, 4 bytes, at 0x8E000100 + 0x40000. Its data is the word planted 0x10000 words into
         // the source.
         EXPECT_EQ(script_word(0) & 0xFFFFFF, 4u);
         EXPECT_EQ(script_word(2), 0x8E040100u);
         EXPECT_EQ(peek32(k_r3d_staging), 0x5A5A5A5Au);
       }},
      {"an extension with counts 3 and 4 is refused and changes nothing",
       [] {
         plant32(k_object_count, 5);
         plant32(k_scene, 3);
         plant32(k_scene + 4, 4);
         for (uint32_t i = 0; i < 4; i++) plant32(k_scene + 8 + 4 * i, 0x11223344);
         // Entry 5 is the first one the extension would fill, so this marker shows that the
         // refusal comes before any root is written.
         plant32(k_object_models + 4 * 5, 0xABCD);
       },
       k_fn_scene_load_extension, {k_scene, 5}, 0, 0, 0, {},
       [] {
         EXPECT_EQ(kt_ctx.r[3], 0u);
         EXPECT_EQ(peek32(k_object_count), 5u);
         EXPECT_EQ(peek32(k_object_models + 4 * 5), 0xABCDu);
         // CR1 is bits 24 to 27 of the register, and the mask 0xE leaves out its summary overflow
         // bit. What remains is 8 for less, 4 for greater and 2 for equal.
         EXPECT_EQ((kt_ctx.cr >> 24) & 0xE, 8u);  // CR1: 3 < 4
       }},
      {"an extension appends its roots, hands them over and sends its blocks high",
       [] {
         plant32(k_object_count, 5);
         plant32(k_scene, 2);
         plant32(k_scene + 4, 2);
         plant32(k_scene + 8, 0x12345600);
         plant32(k_scene + 12, 0x01000000);
         // The extension's scene follows its two count words and two roots: 8 + 2 * 4 = 16 bytes
         // in. Only the block at 0xC0000 is sent, since the one at 0x1010 belongs to the low pass.
         scene_image(k_scene + 16).counted(0x1010, 1).counted(0xC0000, 1).end();
       },
       k_fn_scene_load_extension, {k_scene, 5}, 1, 0, 2, {{0, 0xC0000, 1}},
       [] {
         EXPECT_EQ(kt_ctx.r[3], 1u);
         EXPECT_EQ(peek32(k_object_count), 7u);
         EXPECT_EQ(peek32(k_object_models + 4 * 5), 0x00563412u);
         EXPECT_EQ(peek32(k_object_models + 4 * 6), 1u);
         EXPECT_EQ(r3d_static_roots()[5], 0x00563412u);
         EXPECT_EQ(r3d_static_roots()[6], 1u);
         EXPECT_EQ((kt_ctx.cr >> 24) & 0xE, 2u);  // CR1 equal
       }},
      {"an extension reaching past id 9,999 is cut there",
       [] {
         // Room for one more id: the first root becomes id 9,999, the second is dropped, and the
         // count ends at 10,000 instead of 10,001.
         plant32(k_object_count, 9999);
         plant32(k_scene, 2);
         plant32(k_scene + 4, 2);
         plant32(k_scene + 8, 0x33000000);
         plant32(k_scene + 12, 0x44000000);
         plant32(k_scene_lod_word, k_lod_offset);
         scene_image(k_scene + 16).end();
       },
       k_fn_scene_load_extension, {k_scene, 9999}, 0, 0, 2, {},
       [] {
         EXPECT_EQ(kt_ctx.r[3], 1u);
         EXPECT_EQ(peek32(k_object_count), k_object_ids);
         EXPECT_EQ(peek32(k_object_models + 4 * 9999), 0x33u);
         EXPECT_EQ(peek32(k_scene_lod_word), k_lod_offset);
       }},
      {"a texture entry in the mips mode: w0 + 0x8000, the mode in w1's top byte",
       [] {
         // A texture list is a board address, then entries of three words, then the end word. Here
         // w0 goes from 0x100 to 0x8100 and w1 from 0x00ABCDEF to 0x02ABCDEF, while the third word
         // is unchanged.
         plant32(k_scene, 0x8C001000);
         plant32(k_scene + 4, 0x100);
         plant32(k_scene + 8, 0x00ABCDEF);
         plant32(k_scene + 12, 0x77);
         plant32(k_scene + 16, k_texture_list_end);
       },
       k_fn_texture_list_send, {k_scene, k_textures_mips}, 0, 1, 2, {},
       [] {
         EXPECT_EQ(peek32(k_r3d_staging), k_texture_list_end);
         // The list's board address took the staged words byte-reversed.
         EXPECT_EQ(board_lo_word(0x1000), 0x8100u);
         EXPECT_EQ(board_lo_word(0x1004), 0x02ABCDEFu);
         EXPECT_EQ(board_lo_word(0x1008), 0x77u);
       }},
      {"a texture list that ends at once: only the opening flush",
       [] {
         plant32(k_scene, 0x8C100000);
         plant32(k_scene + 4, k_texture_list_end);
         // A value other than the end word, so the check below passes only if the routine itself
         // writes the end word to staging.
         plant32(k_r3d_staging, 0x12345678);
       },
       k_fn_texture_list_send, {k_scene, k_textures_mips}, 0, 0, 1, {},
       [] { EXPECT_EQ(peek32(k_r3d_staging), k_texture_list_end); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_mirrored.clear();
    c.plant();
    uint64_t raw = charged(k_fn_r3d_send_raw), words = charged(k_fn_r3d_send);
    uint64_t flushes = charged(k_fn_r3d_flush);
    // Arguments go into r3 upward. Registers a case does not name keep what the previous call left
    // in them.
    for (size_t i = 0; i < c.args.size(); i++) kt_ctx.r[3 + i] = c.args[i];
    kt_call(c.routine);
    EXPECT_EQ(kt_ctx.r[1], k_stack);
    EXPECT_EQ(charged(k_fn_r3d_send_raw) - raw, c.raw_sends);
    EXPECT_EQ(charged(k_fn_r3d_send) - words, c.word_sends);
    EXPECT_EQ(charged(k_fn_r3d_flush) - flushes, c.flushes);
    // This has to be an ASSERT, since the loop below indexes both lists by the expected size. A
    // mismatch ends the whole test, so the later cases do not run.
    ASSERT_EQ(g_mirrored.size(), c.mirrored.size());
    for (size_t i = 0; i < c.mirrored.size(); i++) {
      EXPECT_EQ(g_mirrored[i].kind, c.mirrored[i].kind) << i;
      EXPECT_EQ(g_mirrored[i].position, c.mirrored[i].position) << i;
      EXPECT_EQ(g_mirrored[i].count, c.mirrored[i].count) << i;
    }
    if (c.check) c.check();
  }
}

// Count words and list ends that guest memory can hold but no window
// does: each walk stops where its destination's or its source's window
// ends, says so once, and is quick; what fits is sent as before.
struct CutCase {
  // Like Case, but held to the size and target of the final move, which show where the walk
  // stopped. For a case with no raw sends those two fields are not read.
  const char* name;
  std::function<void()> plant;
  uint32_t routine;
  std::vector<uint32_t> args;
  uint64_t raw_sends, word_sends;
  uint32_t last_bytes, last_destination;  // the last move's script
  bool logged;
  std::function<void()> check = nullptr;
};

TEST_F(WorldSceneSend, WalksStopAtTheirWindowsEnd) {
  kt_test::emulated_memories memories;
  // As a byte count this is 0x1FFFFFFFC, which does not fit in 32 bits, so a limit worked out in
  // 32-bit bytes would wrap.
  constexpr uint32_t k_far = 0x7FFFFFFF;
  constexpr uint32_t k_list = k_ram_size - 32;  // two entries and one word of room
  // Fills guest RAM from the list to its last word with 0x100, so that no end word is left for the
  // walk to find.
  const auto no_end_word = [] {
    plant32(k_list, 0x8C001000);
    for (uint32_t at = k_list + 4; at < k_ram_size; at += 4) plant32(at, 0x100);
  };
  // A full chunk is 0x40000 bytes. From 0xC0000 in culling RAM lo, twelve more chunks follow the
  // first, so the last starts at 0x3C0000 and ends at 0x400000, where the window does.
  const CutCase cases[] = {
      {"into culling RAM hi: its 1 MB in four chunks", nullptr, k_fn_r3d_send_block,
       {0x8E000000, 0x100000, k_far}, 4, 0, 0x40000, 0x8E0C0000, true},
      {"into culling RAM lo from 0xC0000: thirteen chunks", nullptr, k_fn_r3d_send_block,
       {0x8C0C0000, 0x100000, k_far}, 13, 0, 0x40000, 0x8C3C0000, true},
      {"into polygon RAM's last two words", nullptr, k_fn_r3d_send_block,
       {0x983FFFF8, 0x100000, k_far}, 1, 0, 8, 0x983FFFF8, true},
      {"from guest RAM's last two words", [] { plant32(k_ram_size - 4, 0x5A5A5A5A); },
       k_fn_r3d_send_block, {0x8C000000, k_ram_size - 8, k_far}, 1, 0, 8, 0x8C000000, true,
       [] { EXPECT_EQ(peek32(k_r3d_staging + 4), 0x5A5A5A5Au); }},
      {"a block that just fits is sent whole", nullptr, k_fn_r3d_send_block,
       {0x8E0FFFF8, 0x100000, 2}, 1, 0, 8, 0x8E0FFFF8, false},
      {"a scene block's count word of 0x7FFFFFFF ends the scene after it",
       [] {
         plant32(k_scene, __builtin_bswap32(0x1010u));
         // The block lands at 0x1000, which leaves 0xFF000 bytes of the 1 MB window: three full
         // chunks and one of 0x3F000 bytes, or 0xFC00 words, at 0xC1000.
         plant32(k_scene + 4, __builtin_bswap32(k_far));
       },
       k_fn_scene_send_low, {k_scene}, 4, 0, 4 * 0xFC00, 0x8E0C1000, true},
      {"a texture list without its end word stops where guest RAM does", no_end_word,
       k_fn_texture_list_send, {k_list, k_textures_full}, 0, 2, 0, 0, true},
      {"an end word in guest RAM's last word ends the list as ever",
       [&] {
         no_end_word();
         // Planted after the fill, which would otherwise overwrite it. The address word, two
         // entries of three words and this end word take up exactly the 32 bytes.
         plant32(k_ram_size - 4, k_texture_list_end);
       },
       k_fn_texture_list_send, {k_list, k_textures_full}, 0, 2, 0, 0, false},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A cut is logged once, so the state is reset for each case and not only in SetUp; every case
    // can then be checked for its own message.
    scene_send_reset();
    if (c.plant) c.plant();
    // An earlier texture case leaves the end word here. Clearing it keeps the staging check below
    // from passing on that leftover.
    plant32(k_r3d_staging, 0);
    uint64_t raw = charged(k_fn_r3d_send_raw), words = charged(k_fn_r3d_send);
    for (size_t i = 0; i < c.args.size(); i++) kt_ctx.r[3 + i] = c.args[i];
    const auto start = std::chrono::steady_clock::now();
    kt_test::capture_log_begin();
    kt_call(c.routine);
    const std::string log = kt_test::capture_log_end();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(kt_ctx.r[1], k_stack);
    EXPECT_EQ(charged(k_fn_r3d_send_raw) - raw, c.raw_sends);
    EXPECT_EQ(charged(k_fn_r3d_send) - words, c.word_sends);
    // Texture entries go out as word sends, so those cases have no raw move's script to check.
    // They are held to the end word in staging instead, which is expected even when the list
    // itself had none.
    if (c.raw_sends != 0) {
      EXPECT_EQ(script_word(0) & 0xFFFFFF, c.last_bytes);
      EXPECT_EQ(script_word(2), c.last_destination);
    } else {
      EXPECT_EQ(peek32(k_r3d_staging), k_texture_list_end);
    }
    // Checked both ways: a cut walk has to log, and a block or list that just fits must log
    // nothing.
    EXPECT_EQ(log.find("[scene]") != std::string::npos, c.logged) << log;
    if (c.check) c.check();
  }
}

}  // namespace
