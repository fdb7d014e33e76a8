// The link's start against a board the test plays, the settings and
// version agreement, and the lineup routines over records planted in the
// link area.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/cars/car_routines.h"
#include "game/system/link.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/game/flow_readers.h"
#include "tests/game/system/restart_stand_in.h"
#include "tests/support/game/car_record.h"
#include "tests/support/link/fake_comm_board.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::car_record;
using kt_test::fake_comm_board;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

// Loaded into r1 by SetUp. The start test compares r1 with it again afterwards, so a guest routine
// that returns with its frame still open shows up there.
constexpr uint32_t k_stack = 0x1E0000;
// The player car's record. Tests that need more cars place them upwards from here, one record size
// apart.
constexpr uint32_t k_car = 0x200000;

const std::string k_no_board = "NO BOARD", k_no_program = "NO PROGRAM", k_alone = "ALONE",
                  k_forming = "FORMING", k_lobby = "LOBBY", k_checking = "CHECKING",
                  k_check = "CHECK", k_version = "VERSION";

// The length includes the terminating zero, since the guest reads these as C strings.
void plant_text(uint32_t address, const std::string& text) {
  kt_test::plant_bytes(address, text.c_str(), uint32_t(text.size() + 1));
}

// The setting format shares its tail with the text format.
void plant_texts() {
  // With the link setting at 2 and the text UNIT this prints "2: UNIT", the line the start tests
  // look for.
  plant_text(k_link_setting_format, "%d: %s");
  plant_text(k_link_setting_text, "UNIT");
  const std::pair<uint32_t, std::string> texts[] = {
      {k_link_text_no_board, k_no_board},   {k_link_text_no_program, k_no_program},
      {k_link_text_alone, k_alone},         {k_link_text_forming, k_forming},
      {k_link_text_forming_lobby, k_lobby}, {k_link_text_checking, k_checking},
      {k_link_text_checking_off, k_check},  {k_link_text_version, k_version},
  };
  for (const auto& [address, text] : texts) plant_text(address, text);
}

// ---- the field clock and the console ----

struct shown {
  uint32_t cell;
  std::string text;
  bool operator==(const shown&) const = default;
};

uint32_t g_fields;
// It is compared after g_fields has been raised, so the first value it can meet is 1 and 0 raises
// nothing.
uint32_t g_request_at;  // the field that raises the test request, 0 none
std::vector<shown> g_texts;
uint32_t g_page_clears;

// Takes what the console queued and empties its list, as the vblank's run
// of the list would.
void drain_console() {
  // Draws and page clears are told apart by the routine each entry names. A clear counts only when
  // it is aimed at the link's page, and entries for other routines are dropped.
  for (const kt_test::queued_text& t : kt_test::queued_texts()) {
    if (t.routine == k_fn_text_draw) g_texts.push_back({t.cell, t.text});
    if (t.routine == k_fn_tilemap_clear && t.cell == k_link_page) g_page_clears++;
  }
  // Both pointers return to the values SetUp plants. Without this the next drain would collect the
  // same entries again and the text counts would grow.
  kt_w32(k_command_list_pointer, k_command_list);
  kt_w32(k_text_buffer_pointer, k_text_buffer);
}

// Stands in for the guest's external interrupt handler. It counts the field, advances the guest's
// byte counter (255 wraps to 0), collects the console's output and raises the test request on its
// field. The acknowledgement comes before the return from the interrupt, so the same vblank is not
// taken again.
void vblank_vector_abi() {
  g_fields++;
  kt_w8(k_vblank_counter, uint8_t(kt_r8(k_vblank_counter) + 1));
  drain_console();
  if (g_fields == g_request_at) kt_w8(k_test_request, 1);
  irq_ack(k_irq_vblank);
  kt_cret = kt_rfi();
}

// Texts come back in the order they were drawn and repeats are kept, so the size of the result is
// the number of times the cell was drawn.
std::vector<std::string> texts_at(uint32_t cell) {
  std::vector<std::string> out;
  for (const shown& s : g_texts) {
    if (s.cell == cell) out.push_back(s.text);
  }
  return out;
}

// ---- records ----

struct unit_record {
  std::array<uint8_t, 64> bytes{};
  unit_record& u8(uint32_t offset, uint8_t v) {
    bytes[offset] = v;
    return *this;
  }
  // The guest is big-endian, so the high byte goes first and the low byte is what remains when v
  // is narrowed. For example, 0x12345 through u32 becomes 00 01 23 45.
  unit_record& u16(uint32_t offset, uint16_t v) { return u8(offset, v >> 8).u8(offset + 1, v); }
  unit_record& u32(uint32_t offset, uint32_t v) { return u16(offset, v >> 16).u16(offset + 2, v); }
};

class Link : public kt_test::GuestTest {
 protected:
  // The table-driven tests call this again for each row, so it has to put back everything a row
  // may have changed: the board, the counters, the collected texts and the guest's list pointers.
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::freeze_registry();
    board.reset();
    // The smoothing of the leading distance keeps values from one call to the next. Clearing them
    // keeps one test's distances out of another's.
    link_lead_reset();
    g_fields = 0;
    g_request_at = 0;
    g_texts.clear();
    g_page_clears = 0;
    plant32(k_command_list_pointer, k_command_list);
    plant32(k_text_buffer_pointer, k_text_buffer);
    plant_texts();
    plant32(k_advance_handlers, 0x410C);  // code 0 ends a text
    kt_ctx.r[1] = k_stack;
  }

  // The field clock with the vblank interrupt running.
  void start_fields() {
    kt_test::add_routine(k_fn_external_interrupt, vblank_vector_abi);
    kaltorrecomp_start_fields();
    irq_enable_write(k_irq_vblank);
    kt_ctx.msr = 0x9000;
  }

  // A formed ring: this unit, the count, the own and the master's records.
  static void plant_ring(uint32_t own, uint32_t count) {
    plant8(k_link_setting, 1);
    plant8(k_link_state, k_link_formed);
    plant8(k_link_own, own);
    plant8(k_link_count, count);
    plant32(k_link_own_record, link_record(count - 1));
    plant32(k_link_lineup, link_record(count - 1));
    plant32(k_link_master, link_record(link_unit_slot(1, own, count)));
  }

  // A unit's received record in guest RAM, and in its block with a good sum.
  void plant_unit(uint32_t unit, const unit_record& r) {
    uint32_t slot = link_slot_of(unit);
    kt_test::plant_bytes(link_record(slot), r.bytes.data(), 64);
    if (board) board->put_record(slot, r.bytes.data());
  }

  std::unique_ptr<fake_comm_board> board;
};

// ---- the start ---------------------------------------------------------------------------

class LinkStart : public Link {
 protected:
  void SetUp() override {
    Link::SetUp();
    plant8(k_link_setting, 2);
    // The third byte, 0xF3, has its top bit set, so the patched board word shows whether it was
    // sign-extended: 0xFFFFFFF3 is expected.
    kt_test::plant_bytes(k_link_patch_table, "\x11\x22\xF3\x44", 4);
    start_fields();
  }

  // The board fitted, its program loaded, and status 2 as given; the
  // status takes form_status once the formation's command comes (the self
  // test before it needs a status of 0).
  void fit_board(uint32_t status2, uint32_t form_status = 0) {
    board = std::make_unique<fake_comm_board>();
    board->status2 = status2;
    board->on_command = [this, form_status](uint16_t command) {
      if (command == 0xF000) {
        board->status = form_status;
        formation_field = board->fields;
        forming = true;
      }
    };
    plant8(k_board_status, k_status_comm_present | k_status_comm_loaded);
  }
  bool forming = false;
  uint32_t formation_field = 0;

  // r30 carries the status that the formation's first pass compares against. The drain after the
  // call picks up texts queued since the last vblank. The result is signed: 0 when the ring formed
  // or the link was already started, 1 after running alone, and -1 when the test request ended the
  // start.
  int32_t run_start(uint32_t entry_status = 0) {
    kt_ctx.r[30] = entry_status;
    kt_call(k_fn_link_start);
    drain_console();
    return int32_t(kt_ctx.r[3]);
  }

  // Status 2 for phase 1: the phase from bit 13, the count from bit 5 and this unit's number in
  // the low five bits. Unit 5 of 8 gives 0x2000 + 0x100 + 5 = 0x2105.
  static uint32_t phase1(uint32_t own, uint32_t count) { return 1u << 13 | count << 5 | own; }

  // A unit without a ring counts as unit 1 of 1, so code that walks the units still finds one.
  static void expect_alone() {
    EXPECT_EQ(peek8(k_link_state), k_link_alone);
    EXPECT_EQ(peek8(k_link_own), 1);
    EXPECT_EQ(peek8(k_link_count), 1);
  }
};

TEST_F(LinkStart, APhaseOf285FieldsFormsTheRing) {
  struct row {
    uint32_t own, count, master_slot;
  };
  // The master, unit 1, sits in slot (own - 1 - 1) modulo the count. Unit 5 of 8 gives 3, and unit
  // 1 of 8 gives -1, which wraps to 7, its own slot.
  const row rows[] = {{2, 2, 0}, {5, 8, 3}, {1, 8, 7}, {1, 1, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "unit " << r.own << " of " << r.count);
    // The fixture is built once for the whole test, so each row resets the guest and runs SetUp by
    // hand.
    kt_test::reset_board();
    SetUp();
    fit_board(phase1(r.own, r.count));
    uint32_t start = g_fields;
    ASSERT_EQ(run_start(), 0);
    EXPECT_GE(g_fields - start, k_link_form_fields);
    EXPECT_LE(g_fields - start, k_link_form_fields + 20);  // the self test's fields
    EXPECT_EQ(peek8(k_link_state), k_link_formed);
    EXPECT_EQ(peek8(k_link_own), r.own);
    EXPECT_EQ(peek8(k_link_count), r.count);
    EXPECT_EQ(peek32(k_link_own_record), link_record(r.count - 1));
    EXPECT_EQ(peek32(k_link_lineup), link_record(r.count - 1));
    EXPECT_EQ(peek32(k_link_master), link_record(r.master_slot));
    // r2 is left holding the byte offset of the master's 64-byte record: slot 3 gives 192.
    EXPECT_EQ(kt_ctx.r[2], 64 * r.master_slot);
    EXPECT_EQ(kt_ctx.r[9], k_link_records);
    // The mask drops the summary overflow bit and leaves less, greater and equal. Equal means that
    // the last phase compared was exactly 1.
    EXPECT_EQ(kt_crf(1) & 0xE, k_cr_eq);  // the phase, 1
    // The board program's patch, as the board reads it.
    EXPECT_EQ(board->board_word(0x20800), 0xFFFFFFF3u);
    EXPECT_EQ(board->program_halfword(0x808 / 4), 0x0400);
    ASSERT_FALSE(board->commands.empty());
    // The self test issues its commands first, so the formation's command has to be the last one.
    EXPECT_EQ(board->commands.back(), 0xF000);
    EXPECT_EQ(texts_at(k_link_cell_setting), std::vector<std::string>{"2: UNIT"});
    EXPECT_EQ(texts_at(k_link_cell_forming).size(), k_link_form_fields);
    // Passes 0, 8, 32, 40, ... below 285: 18 of them, alternating.
    std::vector<std::string> checking = texts_at(k_link_cell_checking);
    // A pass draws when pass & 0x17 is 0, which is twice in every 32. The eight full groups below
    // 256 give 16, and passes 256 and 264 give the last two; the next would be 288.
    ASSERT_EQ(checking.size(), 18u);
    EXPECT_EQ(checking[0], k_check);
    EXPECT_EQ(checking[1], k_checking);
    EXPECT_TRUE(texts_at(k_link_cell_alone).empty());
    EXPECT_EQ(g_page_clears, 0u);
    EXPECT_EQ(kt_ctx.r[1], k_stack);
  }
}

TEST_F(LinkStart, WithoutABoardOrItsProgramItRunsAloneAndAsksForARestart) {
  struct row {
    const char* what;
    uint8_t flags;
    bool board_fails;
    std::vector<shown> texts;
  };
  // The three rows leave at successive points: before the program check, before the self test, and
  // inside it. Only the last gets far enough to draw the setting line.
  const row rows[] = {
      {"no board", 0, false, {{k_link_cell_no_board, k_no_board}, {k_link_cell_alone, k_alone}}},
      {"no program",
       k_status_comm_present,
       false,
       {{k_link_cell_fault, k_no_program}, {k_link_cell_alone, k_alone}}},
      {"self test failed",
       k_status_comm_present | k_status_comm_loaded,
       true,
       {{k_link_cell_setting, "2: UNIT"},
        {k_link_cell_fault, k_no_program},
        {k_link_cell_alone, k_alone}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    kt_test::reset_board();
    SetUp();
    if (r.board_fails) {
      board = std::make_unique<fake_comm_board>();
      board->status = 0x0001;  // every command's status reports a fault
    }
    plant8(k_board_status, r.flags);
    uint32_t start = g_fields;
    EXPECT_EQ(run_start(), 1);
    // Comparing the full list also proves the order, the cause first and then the text for running
    // alone.
    EXPECT_EQ(g_texts, r.texts);
    EXPECT_EQ(g_page_clears, 1u);
    expect_alone();
    EXPECT_GE(g_fields - start, k_link_alone_fields + 1);
    EXPECT_LE(g_fields - start, k_link_alone_fields + 20);
    if (r.board_fails) {
      // A failed self test must end the start before the formation is commanded.
      for (uint16_t c : board->commands) EXPECT_NE(c, 0xF000);
    }
  }
}

TEST_F(LinkStart, AFormationThatEndsBadlyRunsAlone) {
  struct row {
    const char* what;
    uint32_t status2;
    uint32_t forming_texts;  // passes that showed the forming text
    uint32_t cr1;            // the last check against its bound
  };
  // The unchanged status stops the wait only while the phase is still 0. The phase 1 rows have the
  // same motionless status and yet run all their passes, and their unit or count is rejected only
  // at the end: units and counts are accepted from 1 to 8.
  const row rows[] = {
      // The status byte never moves from the entry's: the 28th unchanged pass.
      {"stalled", 0, 27, k_cr_eq},
      {"phase 2", 2u << 13, 1, k_cr_gt},
      {"phase 7, lobby", 7u << 13 | k_link_status_lobby, 1, k_cr_gt},
      {"own unit 0", phase1(0, 2), k_link_form_fields, k_cr_eq},
      {"own unit 9", phase1(9, 8), k_link_form_fields, k_cr_eq},
      {"count 9", phase1(1, 9), k_link_form_fields, k_cr_eq},
      {"count 0", phase1(1, 0), k_link_form_fields, k_cr_eq},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    kt_test::reset_board();
    SetUp();
    // The board's status takes the same 0x5A that run_start passes in as the entry status, so the
    // formation sees no change from its first pass on.
    fit_board(r.status2, 0x5A);
    EXPECT_EQ(run_start(0x5A), 1);
    expect_alone();
    std::vector<std::string> forming = texts_at(k_link_cell_forming);
    EXPECT_EQ(forming.size(), r.forming_texts);
    // The lobby bit in status 2 selects which text the forming cell shows, whatever the phase.
    std::string expected = (r.status2 & k_link_status_lobby) ? k_lobby : k_forming;
    for (const std::string& t : forming) EXPECT_EQ(t, expected);
    EXPECT_EQ(texts_at(k_link_cell_alone), std::vector<std::string>{k_alone});
    EXPECT_EQ(g_page_clears, 1u);
    EXPECT_EQ(kt_crf(1) & 0xE, r.cr1);
    EXPECT_EQ(kt_ctx.r[9], 0u);  // no ring, no records
  }
}

// A board that never finishes the formation's command is given up, with a
// log line, after the longest wait on the board.
TEST_F(LinkStart, AFormationCommandThatNeverEndsRunsAlone) {
  // The status becomes 0x8000 on the formation's command and stays so. The wait for that command
  // runs out before the first pass, which is why no forming text appears below.
  fit_board(phase1(2, 2), 0x8000);
  kt_test::capture_log_begin();
  EXPECT_EQ(run_start(), 1);
  EXPECT_NE(kt_test::capture_log_end().find("[link]"), std::string::npos);
  expect_alone();
  EXPECT_TRUE(texts_at(k_link_cell_forming).empty());
  EXPECT_EQ(texts_at(k_link_cell_alone), std::vector<std::string>{k_alone});
  EXPECT_EQ(g_page_clears, 1u);
}

// A status that keeps changing is no stall: the ring forms.
TEST_F(LinkStart, AMovingStatusIsNoStall) {
  fit_board(0, 0x40);
  board->on_field = [this] {
    // The status has to stay at 0 until the formation is commanded, because the self test before
    // it fails on any other value.
    if (!forming) return;
    board->status = (board->status + 1) & 0xFF;
    // Sixty fields is well past the 28 unchanged passes that count as a stall, so the ring can
    // form here only if each change of the status restarts that count.
    if (board->fields == formation_field + 60) board->status2 = phase1(2, 3);
  };
  EXPECT_EQ(run_start(), 0);
  EXPECT_EQ(peek8(k_link_state), k_link_formed);
  // Unit 2 of 3 finds the master in slot 2 - 1 - 1 = 0.
  EXPECT_EQ(peek32(k_link_master), link_record(0));
}

TEST_F(LinkStart, TestDuringTheFormationGoesStraightToTheTestMode) {
  fit_board(phase1(2, 2));
  // Field 100 falls inside the 285 fields of the formation. The start must leave within a few
  // fields and skip the spell of running alone with its text.
  g_request_at = 100;
  EXPECT_EQ(run_start(), -1);
  expect_alone();
  EXPECT_TRUE(texts_at(k_link_cell_alone).empty());
  EXPECT_LT(g_fields, 110u);
}

// No board is fitted, so the start goes directly to the alone text and waits there. The wait ends
// in the very field that raises the request.
TEST_F(LinkStart, TestWhileAloneGoesToTheTestMode) {
  g_request_at = 40;
  EXPECT_EQ(run_start(), -1);
  EXPECT_EQ(texts_at(k_link_cell_alone), std::vector<std::string>{k_alone});
  EXPECT_EQ(g_fields, 40u);
}

// Any state that is already set makes the start return 0 at once. It sends the board no command,
// draws nothing and lets no field pass, so a second call cannot disturb a running ring.
TEST_F(LinkStart, AStartedLinkIsLeftAlone) {
  fit_board(phase1(2, 2));
  for (uint8_t state : {k_link_formed, k_link_alone, k_link_lost}) {
    plant8(k_link_state, state);
    EXPECT_EQ(run_start(), 0);
    EXPECT_EQ(peek8(k_link_state), state);
  }
  EXPECT_TRUE(board->commands.empty());
  EXPECT_TRUE(g_texts.empty());
  EXPECT_EQ(g_fields, 0u);
}

TEST_F(LinkStart, TheCheckingTextShowsOnPassesWithoutBits0x17) {
  // 0x17 covers bits 1, 2, 4 and 16, so only 0, 8, 32 and 40 of these draw. Bit 8 then picks the
  // text: clear gives the short one, set the long one.
  for (uint32_t pass : {0u, 1u, 2u, 4u, 8u, 16u, 32u, 40u, 41u}) {
    kt_ctx.r[3] = pass;
    kt_call(k_fn_link_show_checking);
  }
  drain_console();
  EXPECT_EQ(texts_at(k_link_cell_checking),
            (std::vector<std::string>{k_check, k_checking, k_check, k_checking}));
}

// ---- settings and version ----------------------------------------------------------------

// Records for every unit of a ring, with the two settings bytes each holds.
class LinkSettings : public Link {
 protected:
  void SetUp() override {
    Link::SetUp();
    board = std::make_unique<fake_comm_board>();
    board->heartbeat = true;
    start_fields();
  }

  // The board's status 2 repeats what guest RAM holds, so reading the board does not contradict
  // the planted ring. The echo slot is the last one, where a unit's own record comes back. Call
  // this before plant_settings, which needs the unit and count to find the slots.
  void form(uint32_t own, uint32_t count) {
    plant_ring(own, count);
    board->status2 = 1u << 13 | count << 5 | own;
    board->echo_slot = int(count - 1);
  }

  void plant_settings(uint32_t unit, uint8_t a, uint8_t b, uint8_t version = 3) {
    plant_unit(
        unit,
        unit_record().u8(k_rec_setting_a, a).u8(k_rec_setting_b, b).u8(k_rec_version, version));
  }

  static void run_sync() {
    kt_ctx.r[30] = 0;
    kt_call(k_fn_link_sync_settings);
  }
};

TEST_F(LinkSettings, TheMasterKeepsItsSettingsAndTheOthersTakeThem) {
  struct row {
    const char* what;
    uint32_t own, count;
    uint8_t a, b;  // this unit's settings before
    uint8_t master_a, master_b;
    uint8_t after_a, after_b;
  };
  // The top bit of a settings byte marks it as synchronised and is not part of the value: 0x85
  // from the master is stored as 5, and sent on as 0x85 again.
  const row rows[] = {
      {"master", 1, 2, 3, 1, 0x83, 0x81, 3, 1},
      {"second unit", 2, 2, 7, 0, 0x85, 0x82, 5, 2},
      {"last of eight", 8, 8, 0, 0, 0x84, 0x80, 4, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    kt_test::reset_board();
    SetUp();
    form(r.own, r.count);
    plant8(k_difficulty, r.a);
    plant8(k_game_mode, r.b);
    // Every unit already shows the marked settings, so the wait has nothing left to wait for. It
    // still takes at least one field.
    for (uint32_t unit = 1; unit <= r.count; unit++) plant_settings(unit, r.master_a, r.master_b);
    run_sync();
    EXPECT_EQ(peek8(k_difficulty), r.after_a);
    EXPECT_EQ(peek8(k_game_mode), r.after_b);
    EXPECT_EQ(peek8(k_link_send_record + k_rec_setting_a), r.after_a | 0x80);
    EXPECT_EQ(peek8(k_link_send_record + k_rec_setting_b), r.after_b | 0x80);
    EXPECT_EQ(peek16(k_link_still), 0);
    EXPECT_GE(g_fields, 1u);
  }
}

TEST_F(LinkSettings, ItWaitsUntilEveryUnitShowsTheSameSettings) {
  form(1, 3);
  plant8(k_difficulty, 2);
  plant8(k_game_mode, 1);
  plant_settings(1, 0x82, 0x81);
  plant_settings(2, 0x82, 0x81);
  // The values match the others but the top bit is missing, which is enough to keep the wait
  // going.
  plant_settings(3, 0x02, 0x01);  // not synchronised yet
  board->on_field = [this] {
    if (board->fields == 20) plant_settings(3, 0x82, 0x81);
  };
  run_sync();
  EXPECT_GE(board->fields, 20u);
  // The bound allows a few fields for the changed record to travel from the board to the
  // comparison.
  EXPECT_LE(board->fields, 24u);
}

TEST_F(LinkSettings, TestStopsTheWait) {
  form(2, 3);
  plant_settings(1, 0x82, 0x81);
  plant_settings(2, 0x82, 0x81);
  // Unit 3 never agrees in this test, so only the request can end the wait.
  plant_settings(3, 0x00, 0x00);
  g_request_at = 10;
  run_sync();
  EXPECT_GE(g_fields, 10u);
  EXPECT_LE(g_fields, 12u);
}

// Running alone, the per-field step either restarts the program, and the
// settings wait goes on at game_restart, or re-places the waiting cars and
// hands the player car's float back in f1.
TEST_F(LinkSettings, AloneTheStepRestartsOrHandsBackTheReplacedCar) {
  kt_test::stand_in_restart();
  plant8(k_link_setting, 1);
  plant8(k_link_state, k_link_alone);
  plant8(k_link_own, 1);
  plant8(k_link_count, 1);
  // Alone there is no record coming back from a ring, so the own record is the send record itself.
  plant32(k_link_own_record, k_link_send_record);
  plant8(k_state_running, 0);
  run_sync();
  EXPECT_EQ(kt_test::g_restart_seen.count, 1u);
  EXPECT_EQ(kt_test::g_restart_seen.r30, 0x94550000u);

  // The waiting car's record lies directly behind the player car's.
  constexpr uint32_t k_waiting = k_car + car_record::k_bytes;
  kt_ctx.r[1] = k_stack;
  plant8(k_state_running, 4);
  plant32(k_player_car, k_car);
  car_record().u32(0x0C, 0x1DE00).f32(0x1DC, 2.5f).plant(k_car);
  plant32(k_other_cars, k_waiting);
  car_record().u32(0x0C, k_car_routine_linked).plant(k_waiting);
  plant8(k_difficulty, 2);
  plant8(k_game_mode, 1);
  plant_unit(1, unit_record().u8(k_rec_setting_a, 0x82).u8(k_rec_setting_b, 0x81));
  // Both registers are cleared so that the values checked below must come from this call.
  kt_ctx.r[9] = 0;
  kt_ctx.f[1] = 0;
  run_sync();
  EXPECT_EQ(kt_test::g_restart_seen.count, 1u);
  EXPECT_EQ(peek32(k_waiting + 0x0C), k_fn_path_car_field);
  EXPECT_EQ(kt_ctx.r[9], 28u);
  EXPECT_EQ(kt_ctx.f[1], 2.5);
}

// The ring is planted as formed, but a setting of 0 outranks that. Neither routine lets a field
// pass, the settings stay as they were, and the carry stays clear, so a caller can tell a link
// that is off from versions that match.
TEST_F(LinkSettings, WithTheLinkOffNothingHappens) {
  form(2, 2);
  plant8(k_link_setting, 0);
  plant8(k_difficulty, 6);
  plant_settings(1, 0x82, 0x81, 9);
  run_sync();
  kt_ctx.xer = 0;
  kt_call(k_fn_link_check_versions);
  EXPECT_EQ(g_fields, 0u);
  EXPECT_EQ(peek8(k_difficulty), 6);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, 0u);
}

TEST_F(LinkSettings, MatchingVersionsSetTheCarry) {
  form(2, 3);
  plant8(k_ee_version_low, 0x13);  // only the low four bits count
  // The records as peers with the low four bits only, and as the ring
  // carries them (every unit sends its whole byte, this one's own included).
  for (uint8_t sent : {uint8_t(3), uint8_t(0x13), uint8_t(0x23)}) {
    SCOPED_TRACE(sent);
    for (uint32_t unit = 1; unit <= 3; unit++) plant_settings(unit, 0, 0, sent);
    kt_ctx.xer = 0;
    kt_call(k_fn_link_check_versions);
    EXPECT_EQ(kt_ctx.xer & k_xer_ca, k_xer_ca);
    EXPECT_TRUE(g_texts.empty());
  }
}

// A mismatch halts for good: the text is queued, and the fields (and the
// interrupts) keep running while the guest idles.
[[noreturn]] void run_into_mismatch() {
  kaltorrecomp_set_frame_hook([] {
    if (++g_fields < 50) return;
    drain_console();
    std::exit(texts_at(k_link_cell_fault) == std::vector<std::string>{k_version} ? 0 : 5);
  });
  kt_call(k_fn_link_check_versions);
  std::exit(9);
}

TEST_F(LinkSettings, AVersionMismatchHaltsTheGame) {
  form(1, 4);
  plant8(k_ee_version_low, 3);
  for (uint32_t unit = 1; unit <= 4; unit++) plant_settings(unit, 0, 0, unit == 3 ? 4 : 3);
  // The statement runs in a child process, so its exit does not end the test program.
  EXPECT_EXIT(run_into_mismatch(), ::testing::ExitedWithCode(0), "");
}

// ---- the lineup --------------------------------------------------------------------------

class LinkLineup : public Link {
 protected:
  void SetUp() override {
    Link::SetUp();
    plant32(k_player_car, k_car);
  }

  // A chain of cars from the player car, 768 bytes apart, with these grid
  // slots, laps, places and distances.
  struct car_row {
    uint8_t slot, lap, place;
    int32_t distance = 0;
  };
  // The bytes at 0x04, 0x9A and 0xD5 are the grid slot, lap and place, and the word at 0x94 is the
  // distance. The first entry is always the player car.
  static void plant_cars(const std::vector<car_row>& cars) {
    for (size_t i = 0; i < cars.size(); i++) {
      car_record()
          .u8(0x04, cars[i].slot)
          .u8(0x9A, cars[i].lap)
          .u8(0xD5, cars[i].place)
          .u32(0x94, uint32_t(cars[i].distance))
          .plant(k_car + car_record::k_bytes * uint32_t(i));
    }
  }
};

// A race of units 1 (the host), 3 and 2, seen from each.
unit_record host_record() {
  unit_record r;
  r.u8(k_rec_lineup_count, 3).u8(k_rec_host_unit, 1).u8(k_rec_host_unit + 1, 3);
  r.u8(k_rec_host_unit + 2, 2);
  // Every byte differs from its neighbours and the two tables do not overlap in value, so a copy
  // from the wrong offset shows.
  for (uint8_t i = 0; i < 8; i++)
    r.u8(k_rec_places + i, 0x10 + i).u8(k_rec_member_bytes + i, 0x20 + i);
  return r.u8(k_rec_course, 5)
      .u32(k_rec_lead, 0x12345)
      .u8(k_rec_racer_mask, 7)
      .u8(k_rec_top_lap, 4);
}

TEST_F(LinkLineup, AGuestTakesTheHostsRace) {
  plant_ring(3, 3);
  plant_unit(1, host_record());
  plant32(k_link_lineup, link_record(link_slot_of(1)));
  plant8(k_car_number, 6);
  plant8(k_racer_index, 0xEE);
  // Slots 2, 0 and 1 take places 0x12, 0x10 and 0x11, so a routine that went by chain order
  // instead of grid slot would fail. Slot 3 lies outside a race of three and keeps its 0x77.
  plant_cars({{2, 1, 0}, {0, 1, 0}, {1, 1, 0}, {3, 1, 0x77}});
  kt_call(k_fn_link_take_lineup);
  EXPECT_EQ(kt_ctx.r[3], 1u);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_game_mode), 6);
  EXPECT_EQ(peek8(k_link_racers), 3);
  EXPECT_EQ(peek8(k_link_racer_units + 1), 3);
  EXPECT_EQ(peek8(k_link_places + 7), 0x17);
  EXPECT_EQ(peek8(k_link_member_bytes + 7), 0x27);
  EXPECT_EQ(peek32(k_link_lead), 0x12345u);
  EXPECT_EQ(peek8(k_link_top_lap), 4);
  EXPECT_EQ(peek32(k_link_racer_mask), 7u);
  EXPECT_EQ(peek32(k_link_player_car), k_car);
  // Unit 3 is the second entry in the host's list 1, 3, 2, so its index is 1.
  EXPECT_EQ(peek8(k_racer_index), 1);
  EXPECT_EQ(peek8(k_course), 5);
  // The racers' cars take the host's places by their grid slots; the
  // fourth car is no racer.
  for (uint32_t i = 0; i < 3; i++) {
    uint32_t car = k_car + car_record::k_bytes * i;
    EXPECT_EQ(peek8(car + 0xD5), 0x10 + peek8(car + 4)) << i;
  }
  EXPECT_EQ(peek8(k_car + 3 * car_record::k_bytes + 0xD5), 0x77);
  // Behind the host's top lap, the player car is marked.
  EXPECT_EQ(peek32(k_car) & 0x0400, 0x0400u);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_racer_mask), 0);  // no packet of a host
}

TEST_F(LinkLineup, TheHostFillsItsPacket) {
  plant_ring(1, 3);
  plant_unit(1, host_record());  // its own record, come back
  plant32(k_race_clock, 0xABCDE);
  plant8(k_course, 2);
  // The chain order differs from the slot order on purpose: the packet's first bytes are places by
  // grid slot, 3, 2, 1. Top lap and lead are the largest over the racers, 5 and 9000, and slots 0,
  // 2 and 1 make the mask 7.
  plant_cars({{0, 2, 3, 5000}, {2, 5, 1, 9000}, {1, 3, 2, 7000}});
  // This must follow plant_cars, which writes the player car's record. The byte at 0xD6 equals the
  // car's lap, 2, and that clears the mark even though another racer is on lap 5.
  plant32(k_car, 0x0400);
  plant8(k_car + 0xD6, 2);
  kt_call(k_fn_link_take_lineup);
  constexpr uint32_t own = k_link_send_record;
  EXPECT_EQ(peek8(k_racer_index), 0);
  EXPECT_EQ(peek32(own + k_rec_race_clock), 0xABCDEu);
  EXPECT_EQ(peek8(own + k_rec_course), 2);
  EXPECT_EQ(peek8(own + k_rec_racer_mask), 7);
  EXPECT_EQ(peek8(own + k_rec_top_lap), 5);
  EXPECT_EQ(peek8(own + 0), 3);
  EXPECT_EQ(peek8(own + 1), 2);
  EXPECT_EQ(peek8(own + 2), 1);
  EXPECT_EQ(peek32(own + k_rec_lead), 9000u);
  // Its laps done, the player car's mark is cleared.
  EXPECT_EQ(peek32(k_car) & 0x0400, 0u);
}

TEST_F(LinkLineup, WithoutARaceTheHostsFieldsAreCleared) {
  plant_ring(2, 2);
  plant_unit(2, unit_record());  // the own record, no racers
  // Nonzero values are planted first, so the zeros below show that the routine wrote them.
  for (uint32_t o : {k_rec_racer_mask, k_rec_top_lap}) plant8(k_link_send_record + o, 9);
  plant32(k_link_send_record + k_rec_lead, 9);
  EXPECT_EQ(link_take_lineup(), 1u);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_racer_mask), 0);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_top_lap), 0);
  EXPECT_EQ(peek32(k_link_send_record + k_rec_lead), 0u);
}

TEST_F(LinkLineup, AUnitOutsideTheRaceAndANegativeStateTakeNothing) {
  plant_ring(4, 4);
  plant_unit(1, host_record());
  plant32(k_link_lineup, link_record(link_slot_of(1)));
  plant8(k_racer_index, 0xEE);
  plant_cars({{0, 0, 0}});
  EXPECT_EQ(link_take_lineup(), 1u);
  // Unit 4 is not in the list 1, 3, 2. The race itself is still copied, but the racer index keeps
  // its planted value.
  EXPECT_EQ(peek8(k_racer_index), 0xEE);
  EXPECT_EQ(peek8(k_link_racers), 3);

  // The racer count is zeroed so that a copy made while alone or lost would be noticed. The host's
  // record is still in place for it.
  plant8(k_link_racers, 0);
  for (uint8_t state : {k_link_alone, k_link_lost}) {
    plant8(k_link_state, state);
    EXPECT_EQ(link_take_lineup(), 0u);
    EXPECT_EQ(peek8(k_link_racers), 0);
  }
}

TEST_F(LinkLineup, TheFirstCountingUnitIsFound) {
  plant_ring(3, 4);
  plant_unit(2, unit_record().u16(k_rec_countdown, 5));
  plant_unit(4, unit_record().u16(k_rec_countdown, 9));
  // The countdown is a signed halfword, so 0x8000 is below zero and unit 1 does not count as
  // counting.
  plant_unit(1, unit_record().u16(k_rec_countdown, 0x8000));  // negative
  kt_call(k_fn_link_find_countdown);
  EXPECT_EQ(kt_ctx.r[3], 2u);
  EXPECT_EQ(peek8(k_game_state), 14);
  EXPECT_EQ(peek32(k_link_lineup), link_record(link_slot_of(2)));

  plant_unit(2, unit_record());
  plant_unit(4, unit_record());
  plant8(k_game_state, 0);
  EXPECT_EQ(link_find_countdown(), 0u);
  EXPECT_EQ(peek8(k_game_state), 0);
}

TEST_F(LinkLineup, TheLowestCountingSelfNamedUnitBelowThisOneIsTheHost) {
  plant_ring(4, 5);
  auto hosting = [](uint8_t unit) {
    return unit_record().u16(k_rec_countdown, 3).u8(k_rec_chosen_host, unit).u8(k_rec_flow, 1);
  };
  // Unit 1 is counting but names unit 2, not itself, so it cannot be the host even though it has
  // the lowest number.
  plant_unit(1, unit_record().u16(k_rec_countdown, 3).u8(k_rec_chosen_host, 2));
  plant_unit(2, hosting(2));
  // For unit 4 of 5, unit 3's record lies in slot 0 and unit 2's in slot 1. Unit 2 must still win,
  // so the choice goes by unit number and not by slot.
  plant_unit(3, hosting(3));
  plant_unit(4, unit_record());
  plant_unit(5, hosting(5));  // above this unit
  plant16(k_entry_countdown, 44);
  kt_call(k_fn_link_pick_host);
  // This is a separate result from the host's number, which is checked through the lineup pointer
  // and the send record. That both are 2 is a coincidence of this setup.
  EXPECT_EQ(kt_ctx.r[3], 2u);  // units 1 and 4 have flow byte 0
  EXPECT_EQ(peek32(k_link_lineup), link_record(link_slot_of(2)));
  EXPECT_EQ(peek8(k_link_send_record + k_rec_chosen_host), 2);
  EXPECT_EQ(peek16(k_entry_countdown), 0);

  plant8(k_link_state, k_link_lost);
  EXPECT_EQ(link_pick_host(), 0u);
}

TEST_F(LinkLineup, TheHostCollectsTheUnitsThatChoseIt) {
  plant_ring(2, 4);
  plant_unit(1, unit_record().u8(k_rec_chosen_host, 2).u8(k_rec_game_mode, 0x31));
  plant_unit(2, unit_record().u8(k_rec_chosen_host, 2).u8(k_rec_game_mode, 0x32));  // itself
  plant_unit(3, unit_record().u8(k_rec_chosen_host, 1).u8(k_rec_game_mode, 0x33));
  plant_unit(4, unit_record().u8(k_rec_chosen_host, 2).u8(k_rec_game_mode, 0x34));
  kt_call(k_fn_link_host_collect_members);
  constexpr uint32_t own = k_link_send_record;
  EXPECT_EQ(kt_ctx.r[3], 3u);
  EXPECT_EQ(peek8(own + k_rec_lineup_count), 3);
  EXPECT_EQ(peek8(own + k_rec_host_unit), 2);
  EXPECT_EQ(peek8(own + k_rec_host_unit + 1), 1);
  // The host lists itself first and then the units that chose it in rising order. Unit 3 chose
  // unit 1 and is left out.
  EXPECT_EQ(peek8(own + k_rec_host_unit + 2), 4);
  // The member bytes leave the host out, so they run one behind the unit list: entry 0 belongs to
  // unit 1 and entry 1 to unit 4.
  EXPECT_EQ(peek8(own + k_rec_member_bytes), 0x31);
  EXPECT_EQ(peek8(own + k_rec_member_bytes + 1), 0x34);
}

TEST_F(LinkLineup, StateBitsAreCountedFromTheTop) {
  plant_ring(1, 3);
  plant_unit(1, unit_record().u8(k_rec_running, 0x81));
  plant_unit(2, unit_record().u8(k_rec_running, 0x01));
  plant_unit(3, unit_record().u8(k_rec_running, 0x80));
  struct row {
    uint32_t n;
    uint32_t count;
  };
  // The byte is taken as the low end of a 32-bit word, so bit 24 from the top is 0x80 and bit 31
  // is 0x01. Bit 0 lies above the byte and finds nothing, and 56 wraps to 24 because only the low
  // five bits count.
  for (const row& r : {row{0, 0}, row{24, 2}, row{31, 2}, row{30, 0}, row{56, 2}}) {
    kt_ctx.r[3] = r.n;
    kt_ctx.r[2] = 0xDEAD;
    kt_call(k_fn_link_count_state_bit);
    EXPECT_EQ(kt_ctx.r[3], r.count) << r.n;
    EXPECT_EQ(kt_ctx.r[2], 128u);
  }
  plant8(k_link_state, k_link_alone);
  kt_ctx.r[3] = 24;
  kt_call(k_fn_link_count_state_bit);
  // Without a ring the result is negative, which a caller can tell from a count of zero.
  EXPECT_EQ(int32_t(kt_ctx.r[3]), -2);
}

TEST_F(LinkLineup, LeavingAGroupFollowsTheOwnRecordAgain) {
  plant_ring(2, 3);
  // Points away from the own record, as it would after joining another unit. The own record is in
  // slot 2, the last of three, and the pointer must return there.
  plant32(k_link_lineup, link_record(0));
  plant8(k_course, 4);
  plant8(k_link_send_record + k_rec_lineup_count, 3);
  plant8(k_link_send_record + k_rec_chosen_host, 1);
  plant16(k_entry_countdown, 30);
  plant8(k_link_racers, 2);
  plant8(k_link_group, 1);
  kt_call(k_fn_link_leave_group);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_lineup_count), 0);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_course), 4);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_chosen_host), 0);
  EXPECT_EQ(peek16(k_entry_countdown), 0);
  EXPECT_EQ(peek8(k_link_racers), 0);
  EXPECT_EQ(peek8(k_link_group), 0);
  EXPECT_EQ(peek32(k_link_lineup), link_record(2));
  EXPECT_EQ(peek32(k_link_player_car), k_car);
}

TEST_F(LinkLineup, TheSlotOfAUnitComesBackInR2) {
  struct row {
    uint8_t own, count;
    uint32_t unit, slot;
  };
  // The slot is (own - unit - 1) modulo the count: for unit 4 seen from 3 of 4 this is -2, which
  // wraps to 2. Counts of 0 and 200 are out of range and give slot 0.
  const row rows[] = {{1, 1, 1, 0}, {3, 4, 3, 3}, {3, 4, 1, 1},  {3, 4, 4, 2},
                      {1, 8, 2, 6}, {2, 0, 5, 0}, {2, 200, 5, 0}};
  for (const row& r : rows) {
    plant8(k_link_own, r.own);
    plant8(k_link_count, r.count);
    kt_ctx.r[2] = r.unit;
    kt_call(k_fn_link_slot);
    EXPECT_EQ(kt_ctx.r[2], r.slot) << int(r.own) << " " << int(r.count) << " " << r.unit;
  }
}

// The host's leading distance through its smoothing, one racer in grid slot
// 2, the course 1,000 long.
TEST_F(LinkLineup, TheLeadingDistanceIsSmoothedPerGridSlot) {
  plant_ring(1, 1);
  plant8(k_link_racers, 1);
  plant32(k_course_length, 1000);
  struct step {
    const char* what;
    uint32_t race_fields;
    int32_t distance;
    int32_t sent;
  };
  // Each step builds on the distance kept by the one before, so the order matters. The lead may
  // grow by 7 * (t + 1) with t the fields passed, at most 60: one field allows 14, hence 5014. A
  // drop of 501, more than half of 1,000, is ignored and 5441 kept, while a drop of 500 is
  // accepted. A field count that went back starts afresh.
  const step steps[] = {
      {"first", 100, 5000, 5000},
      {"a field later", 101, 6000, 5014},
      {"t capped at 60", 300, 9000, 5014 + 7 * 61},
      {"a drop of more than half the course", 301, 5441 - 501, 5441},
      {"a drop of half the course", 302, 5441 - 500, 4941},
      {"the count went back", 10, 100, 100},
      {"ahead by the limit", 11, 114, 114},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    plant32(k_race_fields, s.race_fields);
    car_record().u8(0x04, 2).u32(0x94, uint32_t(s.distance)).plant(k_car);
    EXPECT_EQ(link_host_fill_packet(0), 1u);
    EXPECT_EQ(int32_t(peek32(k_link_send_record + k_rec_lead)), s.sent);
  }
  // A reset forgets the kept distance.
  link_lead_reset();
  plant32(k_race_fields, 12);
  car_record().u8(0x04, 2).u32(0x94, 99999).plant(k_car);
  link_host_fill_packet(0);
  EXPECT_EQ(int32_t(peek32(k_link_send_record + k_rec_lead)), 99999);
}

TEST_F(LinkLineup, GridSlotsAndRacerCountsFromPeersStayBounded) {
  plant_ring(1, 2);
  plant8(k_link_racers, 200);
  // Nine cars, grid slot bytes with flag bits; the walk stops at eight.
  for (uint32_t i = 0; i < 9; i++) {
    // The flag bit 0x20 must be masked off before the byte serves as a slot: 0x23 means slot 3.
    car_record()
        .u8(0x04, uint8_t(0x20 | i))
        .u8(0xD5, uint8_t(i + 1))
        .u32(0x94, 10 * i)
        .plant(k_car + car_record::k_bytes * i);
  }
  EXPECT_EQ(link_host_fill_packet(0), 200u);
  EXPECT_EQ(peek8(k_link_send_record + k_rec_racer_mask), 0xFF);
  for (uint32_t slot = 0; slot < 8; slot++) EXPECT_EQ(peek8(k_link_send_record + slot), slot + 1);
  // The eighth car's distance, 7 * 10. The ninth car's 80 would show here if the walk went on.
  EXPECT_EQ(peek32(k_link_send_record + k_rec_lead), 70u);
  // A chain that leaves guest RAM ends there.
  car_record().u32(0x08, 0x7FFFFFFF).u32(0x94, 5).plant(k_car);
  EXPECT_EQ(link_host_fill_packet(0), 200u);
}

}  // namespace
