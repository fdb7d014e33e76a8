/*
 * Runs the guest's boot, main loop, test-mode, restart and ROM reset code with its callees swapped
 * for recorders, then checks which addresses were called, in what order, and with which return
 * address and stack pointer. The fixture registers the recorders before each case; every recorder
 * appends to the shared g_calls, which the cases compare with the address tables. The loops have
 * no end of their own here, so the recorder for the field wait counts down and then requests a
 * jump, which the loop hands back as its result.
 */
#include "runtime/guest/game_entry.h"

#include <utility>
#include <vector>

#include "game/race/race_routines.h"
#include "game/system/system_routines.h"
#include "game/testmode/testmode_routines.h"
#include "game/world/world_routines.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/savestate.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// Every routine the entry code calls, in the order a normal start calls
// them (steps, set-up, graphics, calibration, drive, link-up).
constexpr uint32_t k_boot_calls[] = {
    k_fn_mmu_init, k_fn_pci_init, k_fn_sysctl_init, k_fn_fpscr_clear, k_fn_io_init,
    k_fn_reset_keep_load, k_fn_icache_enable, k_fn_dcache_enable, k_fn_ram_clear,
    k_fn_bkup_startup, k_fn_reset_keep_store, k_fn_tilegen_read_id, k_fn_scsidma_init,
    k_fn_comm_detect, k_fn_vblank_install, k_fn_irq_enable, k_fn_settings_init,
    k_fn_bkup_startup_verdict, k_fn_rtc_init, k_fn_comm_load_program, k_fn_sound_board_init,
    k_fn_tasks_init, k_fn_main_loop_start_hook, k_fn_adc_init, k_fn_service_read,
    k_fn_fade_quads_reset, k_fn_coin_init, k_fn_tilegen_init, k_fn_text_font_load, k_fn_tiles_init,
    k_fn_screen_blank, k_fn_screen_reset, k_fn_settings_draw_summary, k_fn_gfx_jtag_init,
    k_fn_gfx_board_init, k_fn_r3d_calibrate_frame, k_fn_r3d_init, k_fn_drive_board_init,
    k_fn_bookkeep_init_masks, k_fn_best_times_load, k_fn_wait_vblank, k_fn_link_sync_settings,
    k_fn_link_check_versions, k_fn_frame_end_wait};
// One pass of the main loop, in call order. k_fn_frame_end_wait is in the boot table too, so it
// gets registered twice, both times with the same recorder.
constexpr uint32_t k_frame_calls[] = {
    k_fn_tex_queue_service, k_fn_r3d_frame_begin, k_fn_frame_begin, k_fn_tasks_run_all,
    k_fn_main_loop_field_hook, k_fn_r3d_frame_end, k_fn_frame_end_wait};
constexpr uint32_t k_test_page = 0x7000;  // the routine the test-mode case plants for page 0
// Used for registration only, so the order here carries no meaning.
constexpr uint32_t k_other_calls[] = {
    k_fn_link_start, k_fn_cmd_tilemap_clear, k_fn_comm_cpu_halt, k_fn_irq_disable,
    k_fn_frame_hook_run, k_test_page};

// Registers as they stood on entry to the callee, before the recorder changes anything.
struct Call {
  uint32_t address, lr, r1;
  bool operator==(const Call&) const = default;
};
std::vector<Call> g_calls;
int32_t g_link_result;
// A value of N lets N + 1 field waits happen: 2 goes to 1, 0, then -1, and the third wait requests
// the jump.
int g_stop_main_loop_after;  // passes of a loop before the field wait ends it

// The address is a template argument because a routine is called without being told its own
// address; each instantiation carries its own.
template <uint32_t A>
void recorder_abi() {
  g_calls.push_back({A, kt_ctx.lr, kt_ctx.r[1]});
  // Only the link start gives a result, so r3 is left alone for the others. A result of -1 reaches
  // the caller as 0xFFFFFFFF.
  if (A == k_fn_link_start) kt_ctx.r[3] = uint32_t(g_link_result);
  // After the wanted passes the field wait asks the loop to leave, as the
  // host's jump does, at its next pass.
  if (A == k_fn_frame_end_wait && --g_stop_main_loop_after < 0) kt_state_request_jump(0x7FF0);
}

// Stands in for the main loop so that a start run through the function table ends there. Cases
// that call game_main_loop() directly still run the real loop.
template <uint32_t A>
void exit_abi() {
  kt_cret = k_end_of_interrupt;
}

// Table is a reference parameter so that Table[I] stays a constant and can pick the recorder's
// instantiation; the fold registers the entries one by one.
template <const auto& Table, size_t... I>
void register_table(std::index_sequence<I...>) {
  ((void)kt_decomp_register(Table[I], recorder_abi<Table[I]>, "recorder", kt_kind::verified), ...);
}

class GameEntry : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    register_table<k_boot_calls>(std::make_index_sequence<std::size(k_boot_calls)>{});
    register_table<k_frame_calls>(std::make_index_sequence<std::size(k_frame_calls)>{});
    register_table<k_other_calls>(std::make_index_sequence<std::size(k_other_calls)>{});
    EXPECT_NE(kt_decomp_register(k_fn_game_main_loop, exit_abi<k_fn_game_main_loop>, "exit", kt_kind::verified), 0);
    kt_test::freeze_registry();
    // These globals outlive a test case, so calls or counts left by the previous one must go.
    g_calls.clear();
    g_link_result = 0;
    g_stop_main_loop_after = 0;
  }
};

std::vector<uint32_t> addresses(const std::vector<Call>& calls) {
  std::vector<uint32_t> out;
  for (const Call& c : calls) out.push_back(c.address);
  return out;
}

TEST_F(GameEntry, StartRunsTheBootSequenceWithItsReturnAddresses) {
  kt_ctx.lr = k_end_of_interrupt;
  // The boot sequence itself ends with one field wait, which takes this from 1 to 0. Starting at 0
  // would request a jump during the link-up.
  g_stop_main_loop_after = 1;
  // game_start goes on to game_main, which goes on to the main loop.
  EXPECT_TRUE(func_table_call(k_fn_game_start));
  std::vector<uint32_t> expected(std::begin(k_boot_calls), std::end(k_boot_calls));
  EXPECT_EQ(addresses(g_calls), expected);
  // The checks below index up to 43, so a wrong count must stop the test here.
  ASSERT_EQ(g_calls.size(), expected.size());
  // Return addresses: the steps from 0x1554, the set-up from 0x13A8C, the
  // graphics bring-up with the stack lowered by 256, the link-up from 0x13B58.
  EXPECT_EQ(g_calls[0].lr, 0x1554u);
  EXPECT_EQ(g_calls[13].lr, 0x1554u + 4 * 13);
  EXPECT_EQ(g_calls[14].lr, 0x13A8Cu);
  // Calls 14 to 32 sit in consecutive four-byte instructions, so the last returns to 0x13A8C + 72
  // = 0x13AD4.
  EXPECT_EQ(g_calls[32].lr, 0x13A8Cu + 4 * 18);
  EXPECT_EQ(g_calls[33].lr, 0x13ADCu);
  // Call 43 below must see the stack pointer back at 0x1EFFC0, which shows the 256 bytes were
  // given back.
  EXPECT_EQ(g_calls[33].r1, 0x1EFFC0u - 256);
  EXPECT_EQ(g_calls[34].lr, 0x13AECu);
  EXPECT_EQ(g_calls[35].lr, 0x13B14u);
  EXPECT_EQ(g_calls[36].lr, 0x13B18u);
  EXPECT_EQ(g_calls[39].lr, 0x13B2Cu);
  EXPECT_EQ(g_calls[40].lr, 0x13B58u);
  EXPECT_EQ(g_calls[43].lr, 0x13B64u);
  EXPECT_EQ(g_calls[43].r1, 0x1EFFC0u);
  EXPECT_EQ(kt_r8(0x100008), 0x6E);
  EXPECT_EQ(kt_r32(0x100064), 0xFF83A004u);
  EXPECT_EQ(kt_r32(0x100010), 0x37Eu);
}

TEST_F(GameEntry, LinkResultChoosesTheWay) {
  struct Case {
    int32_t result;
    // game_main returns the address to continue at rather than calling it, so nothing is recorded
    // for it.
    uint32_t continues_at;  // the first address after game_main's own calls
  } cases[] = {{-1, k_fn_test_mode_loop}, {1, k_fn_game_restart}};
  for (const Case& c : cases) {
    g_calls.clear();
    kt_w8(0x10011E, 1);
    g_link_result = c.result;
    EXPECT_EQ(game_main(), c.continues_at) << c.result;
    EXPECT_EQ(g_calls.back().address, k_fn_link_start);
    EXPECT_EQ(g_calls.back().lr, 0x13B44u);
  }
  EXPECT_EQ(kt_r8(0x104006), 0);
  EXPECT_EQ(kt_r32(0x1069E0), 0x7FFFu);
  // A link setting of 0 skips the link start and runs the link-up calls.
  g_calls.clear();
  kt_w8(0x10011E, 0);
  // The counter is 0 here, so the closing field wait does request a jump, yet game_main still
  // returns the main loop's address.
  EXPECT_EQ(game_main(), k_fn_game_main_loop);
  std::vector<uint32_t> seen;
  // Set-up and graphics calls come first, so only the last four are the link-up.
  for (const Call& c : std::vector<Call>(g_calls.end() - 4, g_calls.end())) seen.push_back(c.address);
  EXPECT_EQ(seen, (std::vector<uint32_t>{k_fn_wait_vblank, k_fn_link_sync_settings,
                                       k_fn_link_check_versions, k_fn_frame_end_wait}));
  for (const Call& c : g_calls) EXPECT_NE(c.address, k_fn_link_start);
}

TEST_F(GameEntry, MainLoopRunsTheFrameTableEachPass) {
  // Three passes: the third field wait takes the counter to -1, and the loop then returns the
  // requested 0x7FF0.
  g_stop_main_loop_after = 2;
  kt_ctx.r[1] = 0x1EFFC0;
  EXPECT_EQ(game_main_loop(), 0x7FF0u);
  std::vector<uint32_t> one(std::begin(k_frame_calls), std::end(k_frame_calls));
  std::vector<uint32_t> three;
  for (int i = 0; i < 3; i++) three.insert(three.end(), one.begin(), one.end());
  EXPECT_EQ(addresses(g_calls), three);
  for (size_t i = 0; i < 7; i++) EXPECT_EQ(g_calls[i].lr, 0x13B7Cu + 4 * i);
}

TEST_F(GameEntry, TestModeRequestLeavesTheMainLoopBeforeTheFrameTable) {
  kt_w8(0x104007, 1);
  // A nonzero value is planted so that the clearing checked below can be seen.
  kt_w8(0x104006, 5);
  EXPECT_EQ(game_main_loop(), k_fn_test_mode_loop);
  // No recorder ran, so the request is tested before the first call of a pass.
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(kt_r8(0x104006), 0);
  EXPECT_EQ(kt_r32(0x1069E0), 0x7FFFu);
}

TEST_F(GameEntry, TestModeLoopRunsTheCurrentPage) {
  kt_w32(0x89DE8, 0x7001);  // page 0's routine; the low bits are dropped
  // Goes up by one each pass: 41 becomes 43 after the two passes allowed below.
  kt_w32(0x100000, 41);
  g_stop_main_loop_after = 1;
  kt_ctx.r[1] = 0x1EFFC0;
  EXPECT_EQ(test_mode_loop(), 0x7FF0u);
  std::vector<uint32_t> pass = {k_test_page, k_fn_frame_hook_run, k_fn_service_read, k_fn_frame_end_wait};
  std::vector<uint32_t> two = pass;
  two.insert(two.end(), pass.begin(), pass.end());
  EXPECT_EQ(addresses(g_calls), two);
  EXPECT_EQ(g_calls[0].lr, 0x4F3C4u);
  EXPECT_EQ(kt_r32(0x100000), 43u);
}

TEST_F(GameEntry, RestartQuietsTheBoardAndStartsAgain) {
  kt_w8(0x10005C, 0x40);
  EXPECT_EQ(game_restart(), k_fn_game_start);
  EXPECT_EQ(addresses(g_calls),
            (std::vector<uint32_t>{k_fn_cmd_tilemap_clear, k_fn_cmd_tilemap_clear,
                                   k_fn_cmd_tilemap_clear, k_fn_cmd_tilemap_clear, k_fn_wait_vblank,
                                   k_fn_screen_blank, k_fn_irq_disable, k_fn_comm_cpu_halt}));
  // Entry 3 is the last of the four tilemap clears, entry 7 the final call.
  EXPECT_EQ(g_calls[3].lr, 0x15CCu);
  EXPECT_EQ(g_calls[7].lr, 0x15E8u);
}

// Continues at an address with no routine, so the run stops there.
void ends_elsewhere_abi() { kt_cret = 0x00123450; }

TEST_F(GameEntry, CallEndingElsewhereStopsWithStatus3) {
  // The call site in the message is the return address less four: 0x2004 gives 00002000. The exit
  // happens in the death test's child process, so the other cases go on.
  kt_test::add_routine(0x7100, ends_elsewhere_abi);
  EXPECT_EXIT(guest_bl(0x7100, 0x2004), ::testing::ExitedWithCode(3),
              "\\[boot\\] call to 00007100 from 00002000 ended at FFFFFFF4: stopping");
}

TEST_F(GameEntry, ResetRunsTheSetupTableClearsRamAndCopiesTheProgram) {
  std::vector<uint8_t> image(0x200000, 0);
  // Stores a word big-endian at a guest address. The image covers the top 2 MB of the address
  // space, so 0xFFF00208 lands at offset 0x100208.
  auto put32 = [&](uint32_t guest, uint32_t v) {
    uint32_t off = guest - 0xFFE00000;
    for (int i = 0; i < 4; i++) image[off + i] = uint8_t(v >> (24 - 8 * i));
  };
  // The setup table holds address and value pairs; an address of 1 marks a delay and an address of
  // 0 ends it.
  put32(0xFFF00208, 0x00001000);
  put32(0xFFF0020C, 0x11223344);
  put32(0xFFF00210, 1);  // a delay
  put32(0xFFF00214, 0);
  put32(0xFFF00218, 0x00001010);
  put32(0xFFF0021C, 0xA1B2C3D4);
  put32(0xFFF00220, 0);
  // Each program word carries its own offset, so a shifted or short copy shows up in the checks.
  for (uint32_t i = 0; i < 0xA0000; i += 4) put32(0xFFF10000 + i, 0x50000000 | i);
  kt_test::set_rom(k_rom_program, image);
  // Lies past the 0xA0000 bytes copied, so only the RAM clear can turn it to zero.
  kt_test::plant32(0x150000, 0xDEADBEEF);

  kt_ctx.lr = k_end_of_interrupt;
  uint32_t next = kt_hook(k_fn_rom_reset);
  EXPECT_EQ(next, 0x100u);
  EXPECT_EQ(kt_test::peek32(0x1000), 0x50001000u);  // overwritten by the copy
  EXPECT_EQ(kt_test::peek32(0x9FFFC), 0x5009FFFCu);
  EXPECT_EQ(kt_test::peek32(0x150000), 0u);
  // r5 keeps the last value the table stored, and r16 the address of the last word copied,
  // 0xFFF10000 + 0x9FFFC.
  EXPECT_EQ(kt_ctx.r[5], 0xA1B2C3D4u);
  EXPECT_EQ(kt_ctx.r[16], 0xFFFAFFFCu);
  EXPECT_EQ(kt_ctx.lr, 0x100u);
  EXPECT_TRUE(kt_timebase(k_spr_tbl_read) & 0x01000000);
}

TEST_F(GameEntry, ResetWithAnEmptySetupTableStillWaitsAndCopies) {
  kt_test::set_rom(k_rom_program, std::vector<uint8_t>(0x200000, 0x77));
  // 0x77777777 is no end marker: make the first address word 0.
  std::vector<uint8_t> image(0x200000, 0x77);
  // Offset 0x100208 is the table's first address word, so the table ends before any store.
  for (int i = 0; i < 4; i++) image[0x100208 + i] = 0;
  kt_test::set_rom(k_rom_program, image);
  EXPECT_EQ(rom_reset(), 0x100u);
  EXPECT_EQ(kt_test::peek32(0), 0x77777777u);
  // About 1.05 s of guest time passed before the RAM clear.
  EXPECT_GE(kt_work, 1048576u);
}

}  // namespace
