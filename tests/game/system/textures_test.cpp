// The graphics board's status poll, the frame calibration, the texture send
// and the texture upload queue on a clean board.
//
// The graphics ROM is synthetic: its board identity word does not match the
// program's copy, so banks 0-3 show the image at 8 MB a bank and bank 4 up
// are refused; without a program image the program window shows the
// image's start, where the texture directory lies. Texture sets are rows
// planted in RAM; blocks lie in bank 1, where bank 0 holds other bytes at
// the same window addresses.
#include "game/system/textures.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/world/scsidma.h"
#include "r3d/front/r3d.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_bank_bytes = 0x800000;
constexpr uint32_t k_field_ticks = uint32_t(k_field_us * k_tb_per_us);

// ---- the recorder of hand-overs --------------------------------------------------------------

struct Sent {
  uint32_t header;
  std::vector<uint8_t> data;
  int from_rom;
};
std::vector<Sent>* g_sent;

void record_send(uint32_t header, const uint8_t* data, uint32_t bytes, int from_rom) {
  g_sent->push_back({header, std::vector<uint8_t>(data, data + bytes), from_rom});
}
const r3d_api_recorder k_recorder = {nullptr, record_send, nullptr, nullptr};

// ---- a test tick: every timing point that ticks is a field ------------------------------------

// The board transfers' steps are dispatched as the real tick would.
void every_tick_a_field() { kt_test::tick_a_field(); }

// ---- the graphics ROM ------------------------------------------------------------------------

struct Crom {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(2 * k_bank_bytes, 0);
  uint32_t offset(uint32_t bank, uint32_t guest) const {
    return guest >= k_program_window_base ? guest - k_program_window_base
                                          : bank * k_bank_bytes + (guest - k_crom_window_base);
  }
  Crom& put32(uint32_t bank, uint32_t guest, uint32_t v) {
    uint32_t at = offset(bank, guest);
    for (int i = 0; i < 4; i++) bytes.at(at + i) = uint8_t(v >> (24 - 8 * i));
    return *this;
  }
  Crom& put8(uint32_t bank, uint32_t guest, uint8_t v) {
    bytes.at(offset(bank, guest)) = v;
    return *this;
  }
  // Directory index d names descriptor word first.
  Crom& directory(uint32_t d, uint32_t first) { return put32(0, k_tex_dir + 4 * d, first); }
  // The descriptor at descriptor word w.
  Crom& descriptor(uint32_t w, uint32_t source, uint32_t size, uint32_t destination) {
    uint32_t at = k_tex_descriptors + 4 * w;
    return put32(0, at, source).put32(0, at + 4, size).put32(0, at + 8, destination);
  }
};

// Block sources in the bank window.
constexpr uint32_t k_raw_block = k_crom_window_base + 0x10000;
constexpr uint32_t k_lzss_block = k_crom_window_base + 0x50000;
constexpr uint32_t k_bad_block = k_crom_window_base + 0x60000;
constexpr uint32_t k_block_type_bad = 5;

// A compressed stream: literals "ABCD", a copy of 5 bytes from the
// window's writing start, three literals, then a second control byte with
// one literal before the stream ends.
const std::vector<uint8_t> k_stream = {0xEF, 'A', 'B', 'C', 'D',  0xEE,
                                       0xF2, 'E', 'F', 'G', 0x01, 'H'};
const std::string k_unpacked = "ABCDABCDAEFGH";

class Textures : public kt_test::GuestTest {
 protected:
  std::vector<Sent> sent;
  Crom crom;

  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    textures_reset();
    kt_test::transfers_ready();
    g_sent = &sent;
    r3d_api_set_recorder(&k_recorder);
  }
  void TearDown() override { irq_set_tick_for_test(nullptr); }

  // Installs the graphics ROM, a mismatched board identity (banks 0-3
  // direct) and an empty queue. The board comes up again with the ROM, so
  // the controller is set up again.
  void install() {
    kt_test::set_rom(k_rom_crom, crom.bytes);
    kt_test::transfers_ready();
    plant32(k_identity_copy, 0x5A5A5A5A);
    tex_queue_reset();
  }
  // A set row of the program image.
  static void set_row(uint32_t set, uint8_t bank, uint8_t directory, uint8_t entry, uint8_t flag) {
    uint32_t at = k_tex_sets + 4 * set;
    plant8(at, bank), plant8(at + 1, directory), plant8(at + 2, entry), plant8(at + 3, flag);
  }
  // A raw block in bank 1: type 0, then words 0xB1000000 + i; bank 0 holds
  // 0xB0000000 + i at the same addresses.
  void raw_block(uint32_t at) {
    for (uint32_t i = 1; i < 64; i++) {
      crom.put32(1, at + 4 * i, 0xB1000000 + i).put32(0, at + 4 * i, 0xB0000000 + i);
    }
  }
  void lzss_block(uint32_t at) {
    crom.put32(1, at, 2).put32(1, at + 4, uint32_t(k_stream.size()));
    for (size_t i = 0; i < k_stream.size(); i++) crom.put8(1, at + 16 + uint32_t(i), k_stream[i]);
  }
  static uint32_t queue_end() { return peek32(k_tex_queue_end); }
  static uint32_t queue_read() { return peek32(k_tex_queue_read); }
  static uint32_t entry_word(uint32_t n, uint32_t off) {
    return peek32(k_tex_queue + 16 * n + off);
  }

  static void call(uint32_t address, uint32_t r3 = 0, uint32_t r4 = 0, uint32_t r5 = 0) {
    kt_ctx.r[3] = r3, kt_ctx.r[4] = r4, kt_ctx.r[5] = r5;
    kt_call(address);
  }
  static bool cr0_equal_with_carry() {
    return kt_crf(0) == k_cr_eq && (kt_ctx.xer & k_xer_ca) != 0;
  }
};

// ---- status poll -----------------------------------------------------------------------------

uint32_t g_status_word;
uint32_t status_of(uint32_t reg) { return __builtin_bswap32(g_status_word + reg); }

TEST_F(Textures, StatusPollCopiesTheRegistersAndSplitsTheFlagBytes) {
  textures_set_status_source(status_of);
  struct Case {
    uint32_t status;
    uint8_t flags[5];  // bits 27, 26, 25, 24, 23
  };
  const Case cases[] = {
      {0x00000000, {0, 0, 0, 0, 0}}, {0x0F800000, {1, 1, 1, 1, 1}}, {0x02000000, {0, 0, 1, 0, 0}},
      {0x00800000, {0, 0, 0, 0, 1}}, {0xF07FFFF0, {0, 0, 0, 0, 0}}, {0x08000000, {1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    g_status_word = c.status;
    kt_ctx.cr = 0;
    call(k_fn_r3d_poll_status);
    for (uint32_t i = 0; i < k_status_reg_count; i++)
      EXPECT_EQ(peek32(k_status_copy + 4 * i), c.status + i);
    for (uint32_t i = 0; i < k_status_flag_count; i++)
      EXPECT_EQ(peek8(k_status_flags + i), c.flags[i]);
    EXPECT_EQ(kt_ctx.r[3], c.status);
    EXPECT_EQ(kt_ctx.r[4], uint32_t(c.flags[4]));
    EXPECT_EQ(kt_ctx.r[5], 9u);
    EXPECT_EQ(kt_ctx.r[6], 9u);
    EXPECT_EQ(kt_ctx.r[9], 9u);
    EXPECT_EQ(kt_ctx.r[10], k_status_copy);
    EXPECT_EQ(kt_crf(1) & 0xE, k_cr_eq);
  }
}

TEST_F(Textures, StatusPollReadsTheBoardsPingThroughItsStatusWindow) {
  kaltorrecomp_start_fields();
  int ping = irq_ping();
  r3d_poll_status();
  EXPECT_EQ(peek8(k_status_flags + 2), ping);
  while (irq_ping() == ping) kt_idle_to_tick(3);
  EXPECT_EQ(r3d_poll_status() >> 25 & 1, uint32_t(!ping));
  EXPECT_EQ(peek8(k_status_flags + 2), !ping);
}

// ---- calibration -----------------------------------------------------------------------------

// The board's flush is stepped by the SCSI step service, which the game's
// entry runs first.
void vblank_vector_abi() {
  scsidma_step_irq();
  kt_w8(k_vblank_counter, uint8_t(kt_r8(k_vblank_counter) + 1));
  irq_ack(k_irq_vblank);
  kt_cret = kt_rfi();
}

TEST_F(Textures, CalibrationOnTheBoardEndsAtTheVblankAfterTheBoardsPing) {
  kt_test::add_routine(k_fn_external_interrupt, vblank_vector_abi);
  kaltorrecomp_start_fields();
  irq_enable_write(k_irq_vblank);
  kt_ctx.msr = 0x9000;
  uint64_t start_field = irq_field();
  call(k_fn_r3d_calibrate_frame);
  // Vblanks end fields 0 and 1; the ping changes in field 2 and the
  // calibration ends at field 2's vblank, within two fields of the flush.
  EXPECT_EQ(irq_field() - start_field, 2u);
  EXPECT_EQ(kt_crf(1) & 0xE, k_cr_eq);
  // The ping changes at the flip line's 40th line after (line 278 by
  // default), 145 lines before the vblank, less the final poll's reads.
  int32_t kept = int32_t(peek32(k_dec_reload));
  int32_t tail = int32_t(k_field_ticks) - kept;
  EXPECT_GT(tail, int32_t(140 * k_field_ticks / 424));
  EXPECT_LT(tail, int32_t(146 * k_field_ticks / 424));
}

// A board whose ping changes at a chosen guest time, and vblanks made by a
// test tick every field; the vblank after the ping moves the time base to
// lead ticks after the ping was seen.
struct FakeBoard {
  uint64_t finish_at = 0;  // guest microseconds
  uint64_t next_vblank = 0;
  uint32_t lead = 0;
  int finished = 0;
  int rewound = 0;
  uint32_t finish_tb = 0;
};
FakeBoard g_board;

uint32_t fake_status(uint32_t reg) {
  if (reg == 0 && !g_board.finished && kt_work >= g_board.finish_at) {
    g_board.finished = 1;
    g_board.finish_tb = kt_timebase(k_spr_tbl_read);
  }
  return reg == 0 && g_board.finished ? 2 : 0;  // the ping is the board's bit 1
}

void fake_tick() {
  kt_test::dispatch_interrupts();
  if (kt_work < g_board.next_vblank) return;
  g_board.next_vblank += k_field_us;
  kt_w8(k_vblank_counter, kt_r8(k_vblank_counter) + 1);
  if (g_board.finished && !g_board.rewound) {
    g_board.rewound = 1;
    kt_timebase_set(k_spr_tbl_write, g_board.finish_tb + g_board.lead);
  }
}

TEST_F(Textures, CalibrationCountsAtLeast32TicksFromTheBoardsFinishToTheVblank) {
  struct Case {
    uint32_t lead;   // ticks from the ping to the vblank
    int32_t lowest;  // of the field length less the stored value
    int32_t highest;
  };
  const Case cases[] = {
      {0, 32, 32},
      {4800, 4800 - 16, 4800 + 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lead);
    kt_test::reset_board();
    kt_test::freeze_registry();
    textures_reset();
    kt_test::transfers_ready();
    textures_set_status_source(fake_status);
    g_board = {};
    g_board.next_vblank = kt_work + 17344;
    g_board.finish_at = kt_work + 17344 + 2 * k_field_us - 100;
    g_board.lead = c.lead;
    irq_set_tick_for_test(fake_tick);
    uint32_t field = r3d_calibrate_frame();
    irq_set_tick_for_test(nullptr);
    EXPECT_TRUE(g_board.rewound);
    EXPECT_NEAR(double(field), double(k_field_ticks), 16 * 40);
    int32_t tail = int32_t(field - peek32(k_dec_reload));
    EXPECT_GE(tail, c.lowest);
    EXPECT_LE(tail, c.highest);
  }
}

TEST_F(Textures, CalibrationGivesUpWhenTheBoardNeverFinishes) {
  textures_set_status_source([](uint32_t) { return 0u; });
  g_board = {};
  g_board.next_vblank = kt_work + 17344;
  irq_set_tick_for_test(fake_tick);
  kt_test::capture_log_begin();
  r3d_calibrate_frame();
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[tex] the graphics board finished no frame within 4 fields"),
            std::string::npos)
      << log;
  EXPECT_LT(kt_work, 8 * k_field_us);
}

// ---- texture send ----------------------------------------------------------------------------

TEST_F(Textures, SendHandsOnlyBlocksThePortTakesToTheSceneModel) {
  struct Case {
    uint32_t words;  // n, from the little-endian length word
    bool handed;
  };
  const Case cases[] = {{2, false}, {3, true}, {43692, true}, {43693, false}};
  for (uint32_t i = 0; i < 256; i++) plant8(k_tex_block_alt + 8 + i, uint8_t(i * 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    sent.clear();
    uint32_t little_length = (4 * c.words - 2) * 2;  // (L / 2 + 2) / 4 = n
    uint32_t sp = kt_ctx.r[1];
    call(k_fn_tex_send, 2, 0x00340000, __builtin_bswap32(little_length));
    EXPECT_EQ(kt_ctx.r[1], sp);
    EXPECT_EQ(peek32(k_tex_block_alt), __builtin_bswap32(little_length));
    EXPECT_EQ(peek32(k_tex_block_alt + 4), 0x00340002u);
    ASSERT_EQ(sent.size(), c.handed ? 1u : 0u);
    if (!c.handed) continue;
    EXPECT_EQ(sent[0].header, 0x02003400u);
    EXPECT_EQ(sent[0].from_rom, 0);
    ASSERT_EQ(sent[0].data.size(), 4 * c.words - 8);
    for (uint32_t b = 0; b < 4 * c.words - 8 && b < 256; b++) {
      EXPECT_EQ(sent[0].data[b], uint8_t(b * 7)) << b;
    }
  }
}

TEST_F(Textures, SendOfAnyOtherKindUsesTheFirstBuffer) {
  call(k_fn_tex_send, 1, 0x10, 0x14000000);
  EXPECT_EQ(peek32(k_tex_block), 0x14000000u);
  EXPECT_EQ(peek32(k_tex_block + 4), 0x11u);
  EXPECT_EQ(peek32(k_tex_block_alt), 0u);
  ASSERT_EQ(sent.size(), 1u);  // L = 20: n = 3
  EXPECT_EQ(sent[0].data.size(), 4u);
}

// ---- queueing ------------------------------------------------------------------------------

TEST_F(Textures, ListSetQueuesItsBlocksInOrderUpToAndWithItsEndDescriptor) {
  crom.directory(3, 6)
      .descriptor(6, 0xFF010000, 10, 100)
      .descriptor(9, 0xFF020000, 20, 200)
      .descriptor(12, k_tex_list_end, 30, 300)
      .descriptor(15, 0xFF040000, 40, 400);
  install();
  set_row(9, 1, 3, 0, 0xFF);
  const uint32_t sizes = 0x110000;
  struct Case {
    uint32_t size_list;
    uint32_t size[3];
  };
  const Case cases[] = {{0, {10, 20, 30}}, {sizes, {0x51, 0x52, 0x53}}};
  plant32(sizes, 0x51), plant32(sizes + 4, 0x52), plant32(sizes + 8, 0x53);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size_list);
    tex_queue_reset();
    kt_ctx.xer = 0;
    call(k_fn_tex_queue_set, 9, 0x77, c.size_list);
    ASSERT_EQ(queue_end(), k_tex_queue + 3 * 16);
    EXPECT_EQ(queue_read(), k_tex_queue);
    const uint32_t sources[] = {0xFF010000, 0xFF020000, k_tex_list_end};
    for (uint32_t n = 0; n < 3; n++) {
      EXPECT_EQ(entry_word(n, 0), sources[n]);
      EXPECT_EQ(entry_word(n, 4), c.size[n]);
      EXPECT_EQ(entry_word(n, 8), 100 * (n + 1));
      EXPECT_EQ(peek16(k_tex_queue + 16 * n + 12), 1u);
      EXPECT_EQ(peek16(k_tex_queue + 16 * n + 14), 0x77u);
    }
    EXPECT_EQ(peek8(k_crom_bank), 2);
    EXPECT_TRUE(cr0_equal_with_carry());
  }
}

TEST_F(Textures, SingleBlockSetQueuesExactlyOneEntry) {
  crom.directory(1, 0)
      .descriptor(0, k_tex_list_end, 1, 2)
      .descriptor(3, 0xFF003000, 3, 4)
      .descriptor(6, 0xFF006000, 5, 6);
  install();
  struct Case {
    uint8_t entry;  // descriptor words after the directory's
    uint32_t source;
  };
  const Case cases[] = {{0, k_tex_list_end}, {3, 0xFF003000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.entry));
    tex_queue_reset();
    set_row(4, 0, 1, c.entry, 0x00);
    tex_queue_set(4, 0, 0);
    ASSERT_EQ(queue_end(), k_tex_queue + 16);
    EXPECT_EQ(entry_word(0, 0), c.source);
  }
}

TEST_F(Textures, BankTheBoardRefusesIsStillQueuedAndTheSwitchBackDecides) {
  crom.directory(0, 0).descriptor(0, 0xFF001000, 1, 2);
  install();
  set_row(1, 5, 0, 0, 0);  // bank 5: refused while the identity differs
  call(k_fn_tex_queue_set, 1, 0, 0);
  EXPECT_EQ(queue_end(), k_tex_queue + 16);  // queued all the same, as the guest does
  EXPECT_EQ(entry_word(0, 12) >> 16, 5u);
  EXPECT_EQ(tex_bank_left_record().bank, 2u);  // the switch back succeeded
  EXPECT_TRUE(cr0_equal_with_carry());
  EXPECT_EQ(tex_queue_set(1, 0, 0), 0);
}

TEST_F(Textures, The49thEntryIsRefusedAndThePointerWordsKept) {
  crom.directory(0, 0);
  for (uint32_t i = 0; i < 60; i++) crom.descriptor(3 * i, 0xFF100000 + i, i, i);
  install();
  set_row(2, 1, 0, 0, 0xFF);
  kt_test::capture_log_begin();
  tex_queue_set(2, 0, 0);
  tex_queue_set(2, 0, 0);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(queue_end(), k_tex_queue_end);
  EXPECT_EQ(queue_read(), k_tex_queue);
  EXPECT_EQ(entry_word(47, 0), 0xFF100000u + 47);
  EXPECT_NE(log.find("[tex] texture queue full"), std::string::npos) << log;
  EXPECT_EQ(log.find("[tex]"), log.rfind("[tex]")) << log;  // once between resets
  tex_queue_reset();
  EXPECT_EQ(queue_end(), k_tex_queue);
}

TEST_F(Textures, QueuePointersOutsideTheQueueAreNotFollowed) {
  crom.directory(0, 0).descriptor(0, 0xFF001000, 1, 2);
  install();
  set_row(1, 0, 0, 0, 0);
  struct Case {
    uint32_t end;
    uint32_t read;
  };
  const Case cases[] = {
      {0x200000, k_tex_queue},         // end pointer outside the room
      {k_tex_queue + 8, k_tex_queue},  // not on an entry boundary
      {k_tex_queue_end + 16, k_tex_queue},
      {k_tex_queue + 16, 0x200000},          // read pointer outside
      {k_tex_queue + 16, k_tex_queue + 32},  // read past end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    plant32(k_tex_queue_end, c.end);
    plant32(k_tex_queue_read, c.read);
    uint32_t before = kt_ctx.r[1];
    if (c.end != k_tex_queue + 16) {
      plant32(c.end, 0xAAAAAAAA);
      plant32(k_tex_queue_end, c.end);
      tex_queue_set(1, 0, 0);
      EXPECT_EQ(queue_end(), c.end);
      EXPECT_EQ(peek32(c.end), 0xAAAAAAAAu);
    }
    EXPECT_EQ(tex_queue_service(), 0u);
    EXPECT_EQ(queue_read(), c.read);
    tex_queue_flush();  // ends at once
    EXPECT_EQ(kt_ctx.r[1], before);
  }
}

// ---- service, flush and load -----------------------------------------------------------------

TEST_F(Textures, EmptyQueueServiceReturns0AndTouchesNoBank) {
  install();
  int32_t ok = crom_set_bank(1, nullptr, nullptr);
  ASSERT_EQ(ok, 0);
  uint32_t reg = bus_crom_bank_reg();
  call(k_fn_tex_queue_service);
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(peek8(k_crom_bank), 1);
  EXPECT_EQ(bus_crom_bank_reg(), reg);
}

TEST_F(Textures, ServiceStagesEachEntryFromItsBankAndSendsIt) {
  raw_block(k_raw_block);
  lzss_block(k_lzss_block);
  crom.put32(1, k_bad_block, k_block_type_bad);
  crom.directory(0, 0)
      .descriptor(0, k_raw_block, 0x1234, 0x14000000)
      .descriptor(3, k_bad_block, 0, 0)
      .descriptor(6, k_lzss_block, 0x5678, 0x14000000)
      .descriptor(9, k_tex_list_end, 0, 0);
  install();
  irq_set_tick_for_test(every_tick_a_field);
  set_row(3, 1, 0, 0, 0xFF);
  tex_queue_set(3, 0x40, 0);
  ASSERT_EQ(queue_end(), k_tex_queue + 4 * 16);

  // The raw block comes from bank 1, word pairs as the copy orders them.
  call(k_fn_tex_queue_service);
  EXPECT_EQ(kt_ctx.r[3], 1u);
  EXPECT_EQ(kt_ctx.ctr, 0u);
  EXPECT_EQ(queue_read(), k_tex_queue + 16);
  EXPECT_EQ(peek8(k_crom_bank), 2);
  EXPECT_TRUE(cr0_equal_with_carry());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header, __builtin_bswap32(0x1234u | 0x40u));
  EXPECT_EQ(peek32(k_tex_block), 0x14000000u);  // the destination: L = 20, n = 3
  EXPECT_EQ(sent[0].data.size(), 4u);
  EXPECT_EQ(peek32(k_tex_staging + 8), 0xB1000002u);
  EXPECT_EQ(peek32(k_tex_staging + 12), 0xB1000001u);

  // A block of another type is skipped.
  kt_ctx.ctr = 9;
  call(k_fn_tex_queue_service);
  EXPECT_EQ(kt_ctx.r[3], 2u);
  EXPECT_EQ(kt_ctx.ctr, 9u);
  EXPECT_EQ(queue_read(), k_tex_queue + 32);
  EXPECT_EQ(sent.size(), 1u);

  // The compressed block unpacks into the staging buffer.
  EXPECT_EQ(tex_queue_service(), 1u);
  for (size_t i = 0; i < k_unpacked.size(); i++) {
    EXPECT_EQ(peek8(k_tex_staging + uint32_t(i)), uint8_t(k_unpacked[i])) << i;
  }
  EXPECT_EQ(sent.size(), 2u);

  // The end descriptor is an entry like any other; then the queue is empty.
  EXPECT_NE(tex_queue_service(), 0u);
  EXPECT_EQ(queue_read(), queue_end());
  EXPECT_EQ(tex_queue_service(), 0u);
}

TEST_F(Textures, FlushSendsABlockAFieldAndLeavesTheReadPointerAtTheEnd) {
  raw_block(k_raw_block);
  crom.directory(0, 0)
      .descriptor(0, k_raw_block, 1, 0x14000000)
      .descriptor(3, k_raw_block, 2, 0x14000000)
      .descriptor(6, k_raw_block, 3, 0x14000000);
  install();
  irq_set_tick_for_test(every_tick_a_field);
  // The controller's set-up took guest time, which ran DEC out; the field
  // wait first waits for the vblank's reload, which no test tick makes.
  kt_ctx.spr[k_spr_dec] = 0;
  set_row(0, 1, 0, 0, 0);
  set_row(1, 1, 0, 3, 0);
  set_row(2, 1, 0, 6, 0);
  for (uint32_t s = 0; s < 3; s++) tex_queue_set(s, 0, 0);
  call(k_fn_tex_queue_flush);
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(queue_read(), k_tex_queue + 3 * 16);
  EXPECT_EQ(queue_end(), k_tex_queue + 3 * 16);
  EXPECT_TRUE(cr0_equal_with_carry());
  EXPECT_EQ(kt_ctx.ctr, 0u);
}

TEST_F(Textures, LoadNowSendsBlocksUntilOneDoesNotStage) {
  raw_block(k_raw_block);
  lzss_block(k_lzss_block);
  crom.put32(1, k_bad_block, k_block_type_bad);
  crom.directory(5, 30)
      .descriptor(30, k_raw_block, 1, 0x14000000)
      .descriptor(33, k_lzss_block, 2, 0x14000000)
      .descriptor(36, k_bad_block, 3, 0x14000000)
      .descriptor(39, k_raw_block, 4, 0x14000000)
      .descriptor(42, k_tex_list_end, 0, 0);
  crom.directory(6, 39);
  install();
  irq_set_tick_for_test(every_tick_a_field);
  set_row(6, 1, 5, 9, 0x00);  // entry index and list flag are not consulted
  set_row(7, 1, 6, 0, 0x00);
  const uint32_t sizes = 0x110000;
  plant32(sizes, 0x999);
  plant32(sizes + 4, 0x888);
  call(k_fn_tex_load_set_now, 6, 0, sizes);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header, __builtin_bswap32(0x999u));  // the sizes from the list
  EXPECT_EQ(sent[1].header, __builtin_bswap32(0x888u));
  EXPECT_EQ(peek8(k_crom_bank), 2);
  EXPECT_TRUE(cr0_equal_with_carry());
  EXPECT_EQ(queue_end(), k_tex_queue);  // nothing queued

  // Set 7 stops at its list end; the link set only with the link on.
  sent.clear();
  call(k_fn_tex_load_set_7);
  EXPECT_EQ(sent.size(), 1u);
  sent.clear();
  plant8(k_link_setting, 0);
  call(k_fn_tex_load_link_set);
  EXPECT_EQ(sent.size(), 0u);
  plant8(k_link_setting, 1);
  call(k_fn_tex_load_link_set);
  EXPECT_EQ(sent.size(), 1u);
}

// ---- staging ---------------------------------------------------------------------------------

TEST_F(Textures, RawCopyPairsEachWordWithTheOneBeforeAndChargesItsPasses) {
  raw_block(k_raw_block);
  crom.put32(1, k_raw_block - 4, 0xB1FFFFFF);
  crom.put32(1, k_raw_block + 5461 * 32 + 20, 0xB1EEEEEE);
  crom.put32(1, k_raw_block + 5462 * 32 - 4, 0xB1DDDDDD);  // never copied
  install();
  ASSERT_EQ(crom_set_bank(1, nullptr, nullptr), 0);
  uint64_t before = kt_guest_insns();
  kt_ctx.r[16] = k_raw_block;
  kt_ctx.ctr = 5;
  kt_call(k_fn_tex_copy_raw);
  EXPECT_EQ(kt_guest_insns() - before, 12u + 5461u * 17u + 23u);
  EXPECT_EQ(kt_ctx.ctr, 0u);
  EXPECT_EQ(peek32(k_tex_staging), 0u);  // the type word
  EXPECT_EQ(peek32(k_tex_staging + 4), 0xB1FFFFFFu);
  EXPECT_EQ(peek32(k_tex_staging + 8), 0xB1000002u);
  EXPECT_EQ(peek32(k_tex_staging + 12), 0xB1000001u);
  EXPECT_EQ(peek32(k_tex_staging + 32), 0xB1000008u);
  EXPECT_EQ(peek32(k_tex_staging + 36), 0xB1000007u);
  EXPECT_EQ(peek32(k_tex_staging + 5462 * 32 - 4), 0xB1EEEEEEu);
  EXPECT_EQ(peek32(k_tex_staging + 5462 * 32 - 8), 0u);
  EXPECT_EQ(peek32(k_tex_staging + 5462 * 32), 0u);  // past the last chunk
}

// The walk is the whole charge of a compressed block: the unpacking after it
// charges nothing of its own.
TEST_F(Textures, CompressedStagingChargesItsWalkForTheUnpacking) {
  lzss_block(k_lzss_block);
  install();
  ASSERT_EQ(crom_set_bank(1, nullptr, nullptr), 0);
  uint64_t before = kt_guest_insns();
  EXPECT_EQ(tex_stage(k_lzss_block), 1u);
  uint64_t walk = kt_guest_insns() - before;
  // Set-up and window clear; two control bytes; nine items: eight
  // literals and one copy of 0xF2 & 15 + 3 = 5 bytes; the end.
  EXPECT_EQ(walk, 13u + 3u * 4077u + 11u + 2u * 4u + 9u * 2u + 8u * 8u + 13u + 10u * 5u + 9u);
  for (size_t i = 0; i < k_unpacked.size(); i++) {
    EXPECT_EQ(peek8(k_tex_staging + uint32_t(i)), uint8_t(k_unpacked[i])) << i;
  }
  EXPECT_EQ(tex_raw_copied(), 0);
}

// ---- the set choices -------------------------------------------------------------------------

// Every set s a single block whose source names it, in bank 0, at entry
// 3 x s of directory 0; set 5 is a list of its block and an end descriptor
// placed after the others. The set rows end before the choice tables; the
// size lists' words name their lists.
class TextureChoices : public Textures {
 protected:
  static constexpr uint32_t k_sets = 45;
  static constexpr uint32_t k_list_at = 3 * k_sets;
  void SetUp() override {
    Textures::SetUp();
    crom.directory(0, 0);
    for (uint32_t s = 0; s < k_sets; s++) crom.descriptor(3 * s, 0x5E700 + s, 0, 0);
    crom.descriptor(k_list_at, 0x5E700 + 5, 0, 0).descriptor(k_list_at + 3, k_tex_list_end, 0, 0);
    install();
    for (uint32_t s = 0; s < k_sets; s++) set_row(s, 0, 0, uint8_t(3 * s), 0x00);
    set_row(5, 0, 0, uint8_t(k_list_at), 0xFF);
    for (uint32_t a = k_tex_car_sizes; a < k_tex_field_fixed_sizes + 16; a += 4) {
      plant32(a, 0x5A000 + a);
    }
    plant32(k_player_car, 0x140000);
  }
  static std::vector<uint32_t> queued_sets() {
    std::vector<uint32_t> sets;
    for (uint32_t at = k_tex_queue; at < queue_end(); at += 16)
      sets.push_back(peek32(at) - 0x5E700);
    return sets;
  }
  static std::vector<uint32_t> queued_sizes() {
    std::vector<uint32_t> lists;
    for (uint32_t at = k_tex_queue; at < queue_end(); at += 16) {
      uint32_t size = peek32(at + 4);
      lists.push_back(size ? size - 0x5A000 : 0);
    }
    return lists;
  }
};

TEST_F(TextureChoices, ChosenCarByLinkUnitColourOrPlainSet) {
  struct Case {
    const char* name;
    uint8_t link, car_number, unit;
    int8_t colour_set, plain_set;
    std::vector<uint32_t> sets, lists;
  };
  const uint32_t car_list = k_tex_car_sizes;
  const Case cases[] = {
      {"linked: colour set + unit", 1, 4, 3, 10, 20, {13}, {car_list}},
      {"linked, no colour set", 1, 4, 3, -1, 20, {}, {}},
      {"colour choice", 0, 0x0A, 3, 10, 20, {12}, {car_list}},
      {"colour choice, no colour set", 0, 0x02, 3, -2, 20, {}, {}},
      {"plain set", 0, 0x08, 3, 10, 20, {20}, {0}},
      {"no plain set", 0, 0, 3, 10, -1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tex_queue_reset();
    plant8(k_link_setting, c.link);
    plant8(k_car_number, c.car_number);
    plant8(0x140000 + k_car_unit_byte, c.unit);
    plant8(k_chosen_car, 2);
    plant8(k_tex_car_colour_sets + 2, uint8_t(c.colour_set));
    plant8(k_tex_car_plain_sets + 2, uint8_t(c.plain_set));
    kt_ctx.cr = 0;
    call(k_fn_tex_queue_chosen_car);
    EXPECT_EQ(queued_sets(), c.sets);
    EXPECT_EQ(queued_sizes(), c.lists);
    // Condition field 1 compares the list flag (0 here) with 0xFF.
    EXPECT_EQ(kt_crf(1) & 0xE, c.sets.empty() ? 0u : k_cr_lt);
  }
}

TEST_F(TextureChoices, CourseSetAndTheExtraSetOfCourse3) {
  struct Case {
    uint8_t course, high_credits;
    std::vector<uint32_t> sets;
  };
  const uint32_t end = k_tex_list_end - 0x5E700;
  const Case cases[] = {{4, 1, {4}}, {3, 0, {3}}, {3, 1, {3, 5, end}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.course) * 10 + c.high_credits);
    tex_queue_reset();
    plant8(k_course, c.course);
    plant8(k_setting_high_credit_max, c.high_credits);
    call(k_fn_tex_queue_course);
    EXPECT_EQ(queued_sets(), c.sets);
    // Set 5 is a list: its flag is 0xFF.
    EXPECT_EQ(kt_crf(1) & 0xE, c.sets.back() == end ? k_cr_eq : k_cr_lt);
  }
}

TEST_F(TextureChoices, SelectionSetsByLinkUnitOrColourChoice) {
  plant8(k_tex_field_fixed_sets + 0, 40);
  plant8(k_tex_field_fixed_sets + 1, 41);
  plant8(k_tex_field_fixed_sets + 2, 42);
  plant8(k_tex_field_fixed_sets + 3, 43);
  struct Case {
    const char* name;
    uint8_t link, car_number, unit;
    uint32_t last_set, last_list;
  };
  const Case cases[] = {
      {"no colour: set 11", 0, 0x08, 5, 11, 0},
      {"colour 2", 0, 0x02, 5, 38, k_tex_car_sizes},
      {"linked unit 1", 1, 0x02, 1, 37, k_tex_car_sizes},
      {"linked unit 0", 1, 0x02, 0, 36, k_tex_car_sizes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tex_queue_reset();
    plant8(k_link_setting, c.link);
    plant8(k_car_number, c.car_number);
    plant8(0x140000 + k_car_unit_byte, c.unit);
    call(k_fn_tex_queue_field);
    uint32_t v = c.link ? c.unit : c.car_number & 7u;
    std::vector<uint32_t> sets = {v + 12, v + 20, v + 28, v + 36, 40, 41, 42, 43, c.last_set};
    std::vector<uint32_t> lists;
    for (uint32_t i = 0; i < 4; i++) lists.push_back(k_tex_field_sizes + 4 * i);
    for (uint32_t i = 0; i < 4; i++) lists.push_back(k_tex_field_fixed_sizes + 4 * i);
    lists.push_back(c.last_list);
    EXPECT_EQ(queued_sets(), sets);
    EXPECT_EQ(queued_sizes(), lists);
  }
}

}  // namespace
