// The battery-backed RAM's journal, start-up check and signature on the
// board's own backup memory, called by guest address as the game calls them.
#include "game/system/backup.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/system/tasks.h"
#include "game/testmode/testmode_services.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_base = 0xF00C0000;
constexpr uint32_t k_level_word = 0xF00DEE00;  // + 4 a level
constexpr uint32_t k_count_word = 0xF00DEE10;  // + 4 a level
constexpr uint32_t k_records = 0xF00DF000;     // 0x400 a level, 32 a record
constexpr uint32_t k_stack = 0x1E0000;
constexpr uint32_t k_status = 0x10005C;

uint32_t word(uint32_t address) { return bus_read32(address); }
void set_word(uint32_t address, uint32_t value) { bus_write32(address, value); }

// The word that holds logical byte x.
uint32_t word_of(uint32_t x) { return k_base + 4 * (x >> 1); }

std::vector<uint8_t> backup_image() {
  uint8_t* ram = bus_backup(nullptr);
  return std::vector<uint8_t>(ram, ram + k_backup_size);
}

void fill_backup(uint32_t pattern) {
  for (uint32_t a = k_base; a - k_base < k_backup_size; a += 4) set_word(a, pattern);
}

void free_levels() {
  for (uint32_t level = 0; level < 4; level++) {
    set_word(k_level_word + 4 * level, 0);
    set_word(k_count_word + 4 * level, 0);
  }
}

// The program's signature and version, and the same written to the RAM.
void plant_program_signature() {
  kt_test::plant_bytes(0x77B18, "VRSIGN", 6);
  plant32(0x77B20, 0x01020304);
}

void begin() { kt_call(k_fn_bkup_block_begin); }
void commit() { kt_call(k_fn_bkup_block_commit); }

// A record as the game queues it: 16 bytes on the guest stack at r1.
void queue(uint32_t value, uint32_t second, uint32_t target, uint32_t size) {
  kt_ctx.r[1] = k_stack;
  plant32(k_stack, value);
  plant32(k_stack + 4, second);
  plant32(k_stack + 8, target);
  plant32(k_stack + 12, size);
  kt_call(k_fn_bkup_block_queue);
}

class Backup : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
  }
};

// ---- storage ------------------------------------------------------------------------------

// One committed record writes the logical bytes of its size, each into its
// half of its word (an odd address bits 24-31, an even one bits 16-23),
// and leaves every other bit of the words alone. Targets use their low 16
// bits and wrap inside the logical space.
TEST_F(Backup, CommittedRecordsWriteLogicalBytesIntoTheirHalves) {
  struct Case {
    const char* name;
    uint32_t value, second, target, size;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // {word, expected}
  } cases[] = {
      {"byte at an odd address", 0x000000A1, 0, 0x0101, 1, {{word_of(0x100), 0xA15A5A5A}}},
      {"byte at an even address", 0x000000B2, 0, 0x0100, 1, {{word_of(0x100), 0x5AB25A5A}}},
      {"halfword swapped", 0x0000C3D4, 0, 0x0200, 2, {{word_of(0x200), 0xD4C35A5A}}},
      {"halfword at an odd address", 0x0000C3D4, 0, 0x0201, 2,
       {{word_of(0x200), 0xC35A5A5A}, {word_of(0x202), 0x5AD45A5A}}},
      {"word", 0x11223344, 0, 0x0300, 4, {{word_of(0x300), 0x22115A5A}, {word_of(0x302), 0x44335A5A}}},
      {"double word", 0x11223344, 0x55667788, 0x0400, 8,
       {{word_of(0x400), 0x22115A5A},
        {word_of(0x402), 0x44335A5A},
        {word_of(0x404), 0x66555A5A},
        {word_of(0x406), 0x88775A5A}}},
      {"target's upper half ignored", 0x000000E5, 0, 0xABCD0500, 0x71, {{word_of(0x500), 0x5AE55A5A}}},
      {"wrap at the top", 0x11223344, 0, 0xFFFE, 4, {{word_of(0xFFFE), 0x22115A5A}, {word_of(0), 0x44335A5A}}},
      {"unknown size writes nothing", 0x000000F6, 0, 0x0600, 3, {{word_of(0x600), 0x5A5A5A5A}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill_backup(0x5A5A5A5A);
    free_levels();
    std::vector<uint8_t> before = backup_image();
    begin();
    queue(c.value, c.second, c.target, c.size);
    commit();
    std::vector<uint8_t> after = backup_image();
    for (const auto& [address, expected] : c.words) {
      EXPECT_EQ(word(address), expected) << std::hex << address;
      std::memcpy(&before[address - k_base], &after[address - k_base], 4);
    }
    // Only the journal's own area changed besides.
    uint32_t journal = 0xF00DEE00 - k_base;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + journal, after.begin()));
  }
}

// ---- the journal ---------------------------------------------------------------------------

// A level holds 32 records; its commit applies them in queue order (a later
// record to the same byte wins) and clears the level.
TEST_F(Backup, ThirtyTwoRecordsApplyInQueueOrder) {
  begin();
  for (uint32_t k = 0; k < 32; k++) queue(k, 0, 0x200 + k % 16, 1);
  EXPECT_EQ(word(k_count_word), 32u << 24);
  EXPECT_EQ(word(k_level_word), 0x01000000u);
  commit();
  for (uint32_t j = 0; j < 16; j++) EXPECT_EQ(bkup_read8(0x200 + j), 16 + j) << j;
  EXPECT_EQ(word(k_level_word), 0u);
  EXPECT_EQ(word(k_count_word), 0u);
}

// A commit closes the innermost level only; the outer one's records wait
// for its own commit.
TEST_F(Backup, CommitClosesTheInnermostLevel) {
  begin();
  queue(0xA1, 0, 0x10, 1);
  begin();
  queue(0xB2, 0, 0x11, 1);
  EXPECT_EQ(bkup_nesting(), 2u);
  commit();
  EXPECT_EQ(bkup_read8(0x11), 0xB2u);
  EXPECT_EQ(bkup_read8(0x10), 0u);
  EXPECT_EQ(bkup_nesting(), 1u);
  commit();
  EXPECT_EQ(bkup_read8(0x10), 0xA1u);
  EXPECT_EQ(bkup_nesting(), 0u);
}

TEST_F(Backup, EmptyCommitOnlyClearsItsWords) {
  fill_backup(0x5A5A5A5A);
  free_levels();
  std::vector<uint8_t> before = backup_image();
  begin();
  commit();
  EXPECT_EQ(backup_image(), before);
}

// Misuse and overflow of the journal end the game: the fatal line names the
// message with its text from the program's table, nothing more is written,
// and the guest idles with the fields going on.
uint32_t g_fields_seen;
std::vector<uint8_t> g_image_at_fatal;

[[noreturn]] void run_into_fatal(void (*misuse)()) {
  const char* texts[4] = {"TOO MANY LEVELS", "LEVEL FULL", "NO LEVEL TO QUEUE", "NO LEVEL TO COMMIT"};
  for (uint32_t k = 0; k < 4; k++) {
    plant32(0x5F118 + 4 * k, 0x60000 + 0x40 * k);
    kt_test::plant_bytes(0x60000 + 0x40 * k, texts[k], uint32_t(std::strlen(texts[k]) + 1));
  }
  kaltorrecomp_start_fields();
  kaltorrecomp_set_frame_hook([] {
    if (g_image_at_fatal.empty()) g_image_at_fatal = backup_image();
    if (++g_fields_seen == 3) std::exit(backup_image() == g_image_at_fatal ? 0 : 5);
  });
  misuse();
  std::exit(9);
}

TEST_F(Backup, MisuseOfTheJournalIsFatal) {
  struct Case {
    const char* name;
    void (*misuse)();
    const char* line;
  } cases[] = {
      {"a fifth level", [] { for (int i = 0; i < 5; i++) begin(); },
       R"(\[backup\] fatal error 0: "TOO MANY LEVELS"; the game stops here)"},
      {"a 33rd record", [] {
         begin();
         for (uint32_t k = 0; k < 33; k++) queue(k, 0, 0x100, 1);
       },
       R"(\[backup\] fatal error 1: "LEVEL FULL")"},
      {"a queue with no level open", [] { queue(1, 0, 0x100, 1); },
       R"(\[backup\] fatal error 2: "NO LEVEL TO QUEUE")"},
      {"a commit with no level open", [] { commit(); },
       R"(\[backup\] fatal error 3: "NO LEVEL TO COMMIT")"},
      // A count from the nv file above 32 is a full level, not a slot past it.
      {"a count beyond the level's room", [] {
         set_word(0xF00DEE00, 0x01000000);
         set_word(0xF00DEE10, 0xFF000000);
         queue(1, 0, 0x100, 1);
       },
       R"(\[backup\] fatal error 1: "LEVEL FULL")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(run_into_fatal(c.misuse), ::testing::ExitedWithCode(0), c.line);
  }
}

// ---- start-up ----------------------------------------------------------------------------------

// After a restart the start-up completes what a power loss interrupted: a
// level still open loses its records, a level marked applying has them all
// applied again (to the same data), and every level ends free.
TEST_F(Backup, StartUpRecoversTheJournal) {
  plant_program_signature();
  bkup_write_signature();

  // Dropped: a begin and two queues, no commit.
  begin();
  queue(0xA1, 0, 0x20, 1);
  queue(0xA2, 0, 0x21, 1);
  EXPECT_EQ(bkup_startup(), 1);
  EXPECT_EQ(bkup_read16(0x20), 0u);
  EXPECT_EQ(bkup_nesting(), 0u);
  EXPECT_EQ(word(k_count_word), 0u);

  // Interrupted: the commit marked the level applying and wrote one record
  // of three before the power went.
  begin();
  queue(0x11223344, 0, 0x30, 4);
  queue(0xB1, 0, 0x31, 1);
  queue(0x5566, 0, 0x40, 2);
  set_word(k_level_word, 0x03000000);
  bkup_write32(0x30, 0x11223344);
  EXPECT_EQ(bkup_startup(), 1);
  EXPECT_EQ(bkup_read32(0x30), 0x11B13344u);
  EXPECT_EQ(bkup_read16(0x40), 0x5566u);
  EXPECT_EQ(word(k_level_word), 0u);
  EXPECT_EQ(word(k_count_word), 0u);

  // Re-applied: the same three records once more over their own result.
  std::vector<uint8_t> applied = backup_image();
  set_word(k_level_word, 0x03000000);
  set_word(k_count_word, 3u << 24);
  EXPECT_EQ(bkup_startup(), 1);
  EXPECT_EQ(backup_image(), applied);
}

// Counts and levels come from the nv file: an applying level never applies
// more than its 32 records (the next level's area stays unread), and levels
// above the nesting are cleared as well.
TEST_F(Backup, RecoveryStaysInsideEachLevelsArea) {
  plant_program_signature();
  bkup_write_signature();
  begin();
  for (uint32_t k = 0; k < 32; k++) queue(0x40 + k, 0, 0x300 + k, 1);
  begin();
  queue(0xEE, 0, 0x400, 1);  // level 1's first record, right after level 0's area
  set_word(k_level_word, 0x03000000);
  set_word(k_count_word, 0xFF000000);
  set_word(k_level_word + 4, 0);  // level 1 closed: outside the nesting
  // Level 3 applying beyond the nesting, with a record of its own.
  set_word(k_level_word + 12, 0x03000000);
  set_word(k_count_word + 12, 1u << 24);
  bkup_write32(bkup_logical(k_records + 0xC00), 0x77);
  bkup_write32(bkup_logical(k_records + 0xC00) + 8, 0x500);
  bkup_write32(bkup_logical(k_records + 0xC00) + 12, 1);
  kt_test::capture_log_begin();
  EXPECT_EQ(bkup_startup(), 1);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[backup] journal level 0 counts 255 records; only 32 fit: applying those\n");
  for (uint32_t k = 0; k < 32; k++) EXPECT_EQ(bkup_read8(0x300 + k), 0x40 + k) << k;
  EXPECT_EQ(bkup_read8(0x400), 0u);
  EXPECT_EQ(bkup_read8(0x500), 0u);
  for (uint32_t level = 0; level < 4; level++) {
    EXPECT_EQ(word(k_level_word + 4 * level), 0u) << level;
    EXPECT_EQ(word(k_count_word + 4 * level), 0u) << level;
  }
}

// The status bits from the RAM test's result and the signature check; only
// a fault in the used upper halves fails the RAM, and only a sound RAM has
// its signature checked. The other status bits are kept.
TEST_F(Backup, StartUpStatusBits) {
  struct Case {
    uint32_t faults;
    bool signed_ram;
    uint32_t version;  // the version the RAM holds
    uint8_t status;
    int32_t result;
  } cases[] = {
      {0x0, true, 0x01020304, 0x10, 1},
      {0x1, true, 0x01020304, 0x13, 0},
      {0x2, true, 0x01020304, 0x15, 0},
      {0x3, false, 0x01020304, 0x17, 0},
      {0xC, true, 0x01020304, 0x10, 1},  // the unused lower halves
      {0x4, false, 0x01020304, 0x18, 0},
      {0x0, true, 0x01020305, 0x18, 0},  // another program version
  };
  plant_program_signature();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.faults << " " << c.signed_ram << " " << c.version);
    bkup_wipe();
    if (c.signed_ram) bkup_write_signature();
    bkup_write32(bkup_logical(0xF00DE010), c.version);
    plant8(k_status, 0x17);
    EXPECT_EQ(bkup_startup_checks(c.faults), c.result);
    EXPECT_EQ(peek8(k_status), c.status);
  }
}

// The whole start-up by its guest entry on the board's RAM: the word test
// finds no fault and puts every word back, and condition field 1 compares
// the nesting found with 3.
TEST_F(Backup, StartUpEntryComparesTheNestingWithThree) {
  struct Case {
    uint32_t open_levels;
    uint32_t cr1;
  } cases[] = {{0, k_cr_lt}, {2, k_cr_lt}, {3, k_cr_eq}, {4, k_cr_gt}};
  plant_program_signature();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open_levels);
    fill_backup(0x0000C0DE);
    bkup_write_signature();
    for (uint32_t level = 0; level < 4; level++) {
      set_word(k_level_word + 4 * level, level < c.open_levels ? 0x01000000 : 0);
      set_word(k_count_word + 4 * level, 0);
    }
    std::vector<uint8_t> before = backup_image();
    EXPECT_EQ(bkup_test(), 0u);
    EXPECT_EQ(backup_image(), before);
    kt_ctx.r[3] = 0;
    kt_call(k_fn_bkup_startup);
    EXPECT_EQ(kt_ctx.r[3], 1u);
    EXPECT_EQ(kt_crf(1), c.cr1);
    EXPECT_EQ(bkup_nesting(), 0u);
  }
}

// The word test on a word that stores nothing finds every lane at fault.
TEST_F(Backup, WordTestFindsLanesThatDoNotStore) {
  set_word(k_base + 0x100, 0x12345678);
  EXPECT_EQ(bkup_test_word(k_base + 0x100), 0u);
  EXPECT_EQ(word(k_base + 0x100), 0x12345678u);
  EXPECT_EQ(bkup_test_word(0x70000000), 0xFu);  // unassigned space reads 0
}

// ---- signature and backup clear ---------------------------------------------------------------------

// The signature goes into the upper halves as logical bytes, the lower
// halves kept.
TEST_F(Backup, SignatureKeepsTheOtherHalfOfItsWords) {
  plant_program_signature();
  fill_backup(0x0000BEEF);
  bkup_write_signature();
  EXPECT_EQ(word(0xF00DE000), 0x5256BEEFu);  // "VR"
  EXPECT_EQ(word(0xF00DE004), 0x4953BEEFu);  // "SI"
  EXPECT_EQ(word(0xF00DE008), 0x4E47BEEFu);  // "GN"
  EXPECT_EQ(word(0xF00DE010), 0x0201BEEFu);
  EXPECT_EQ(word(0xF00DE014), 0x0403BEEFu);
}

// A new RAM is unknown at start-up; the verdict's backup clear wipes and
// signs it, so the next start finds it known and empty.
TEST_F(Backup, BackupClearMakesANewRamKnown) {
  plant_program_signature();
  fill_backup(0xFFFFFFFF);
  free_levels();
  EXPECT_EQ(bkup_startup(), 0);
  EXPECT_EQ(peek8(k_status), k_status_backup_unknown);
  bkup_startup_verdict();
  std::vector<uint8_t> image = backup_image();
  for (uint32_t at = 0; at < k_backup_size; at += 4) {
    if (at >= 0x1E000 && at < 0x1E018) continue;  // signature and version
    ASSERT_EQ(word(k_base + at), 0u) << std::hex << at;
  }
  plant8(k_status, 0);  // the next start begins with a cleared RAM
  EXPECT_EQ(bkup_startup(), 1);
  EXPECT_EQ(peek8(k_status), 0);
  EXPECT_EQ(backup_image(), image);
}

}  // namespace
