// The set-up over the recording device and the presenter record built on
// it: the order of the programs and objects, each failure (nothing left
// made), the presenter programs' rows and their block, the GPU-geometry
// decision, the teardown's order, the presenter
// driving the device only through the record and only on the thread that
// holds it, and the screenshots.
#include "render/core/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "r3d/walk/r3d_drawlist.h"
#include "render/core/compose.h"
#include "render/core/render_thread.h"
#include "runtime/ppc/field_clock.h"
#include "tests/render/core/core_fixture.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/records.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/wait.h"

namespace {

using kt_test::fake_device;
using kt_test::scene_build;
using kt_test::with_fake;

constexpr int k_w = kt_test::k_core_canvas_w, k_h = kt_test::k_core_canvas_h;
// Pixels in one canvas layer, 496 x 384 = 190,464, passed to pk_frame as the size of each layer.
// The cast comes before the product so that it is worked out in 64 bits.
constexpr uint64_t k_canvas = uint64_t(k_w) * k_h;

// ---- the set-up ----

// A clock that stands still, so that the presenter programs' creation
// times read 0 ms.
const rc_clock_t k_still_clock{[] { return uint64_t(1000); }, [](uint32_t) {}};

// The presenter programs' lines in table order, each "ready" unless named.
std::string presenter_lines(const std::vector<std::string>& refused = {}) {
  // Builds the text from k_fx itself, so a row added to the table or moved in it changes the
  // expected log with it. A refused row gives two lines, CREATE FAILED and then the notice that
  // its pass is left out.
  std::string out;
  for (const fx_program_row& row : k_fx) {
    bool failed = std::find(refused.begin(), refused.end(), row.name) != refused.end();
    out += std::string("[fake] shader ") + row.name + " (" + row.profile + ", 0 bytes of HLSL): " +
           (failed ? "CREATE FAILED" : "ready") + ", 0 bytes of code, compiled in 0 ms\n";
    if (failed) out += std::string("[fake] shader ") + row.name + ": compile failed, its pass is left out\n";
  }
  return out;
}

TEST(SetUp, MakesTheProgramsThenTheObjectsInOrderAndTakesTheGpuPath) {
  // The clock is set before the set-up because the log prints each compile time, and a running
  // clock could make "0 ms" differ from run to run. It outlives the set-up, so it is put back once
  // the log is taken.
  rc_set_clock(&k_still_clock);
  kt_test::capture_log_begin();
  ASSERT_EQ(rc_setup(kt_test::fresh_fake_device(), k_w, k_h, k_pk_thread_off), 1);
  std::string log = kt_test::capture_log_end();
  rc_set_clock(nullptr);
  // The number after each arrow is the id the fake gives out, counting programs, buffers and
  // textures in one sequence; a layout check takes none. Seven programs therefore put the constant
  // buffer at 8, and any creation added or moved shifts every id after it.
  std::vector<std::string> want = {
      "create_program 0 vs3d -> 1",
      "check_layout 1 layout 0",
      "create_program 0 vs3dg -> 2",
      "check_layout 2 layout 1",
      "create_program 1 ps3dg -> 3",
      "create_program 1 ps3d -> 4",
      "create_program 0 vs2d -> 5",
      "create_program 1 ps2d -> 6",
      "create_program 0 vs2dc -> 7",
      "create_buffer constants 192 init 0 -> 8",
      "create_texture r16ui 2048x3072 default -> 9",
      "create_texture bgra8 496x384 default -> 10",
      "create_texture bgra8 496x384 default -> 11",
      "create_program 0 fullscreen_vs -> 12",
      "create_program 1 fullscreen_ps -> 13",
      "create_program 1 crt_ps -> 14",
      "create_program 1 crt_blur_ps -> 15",
      "create_program 1 crt_bloom_ps -> 16",
      "create_program 1 jinc2_ps -> 17",
      "create_program 1 mmpx_ps -> 18",
      "create_buffer constants 48 init 0 -> 19",
  };
  std::vector<std::string> made;
  // Comparing rfind at position 0 with 0 tests for a prefix. Only creations and layout checks are
  // kept, so other device calls may change without breaking the order tested here.
  for (const std::string& call : fake_device().calls)
    if (call.rfind("create_", 0) == 0 || call.rfind("check_layout", 0) == 0) made.push_back(call);
  EXPECT_EQ(made, want);
  // The log is compared whole, so one extra line fails the test. The set-up was given only the
  // canvas size, so the 800x600 comes from the fake device.
  EXPECT_EQ(log, "[fake] back buffer 800x600, canvas 496x384, GPU geometry path\n" + presenter_lines());
  for (int row = 0; row < k_fx_rows; ++row) EXPECT_TRUE(fx_ready(fx_row(row))) << k_fx[row].name;
  EXPECT_EQ(r3d_gpu_backend(), 1);
  EXPECT_EQ(rc_objects_made().gpu_geometry, 1);
  // Id 2 is the second program in the list above, which shows that the set holds the program made
  // from vs3dg and not a neighbour.
  EXPECT_EQ(rc_program_set().vs3dg.id, 2u);
  rc_teardown();
  EXPECT_EQ(r3d_gpu_backend(), 0) << "no GPU frames without a back end";
  EXPECT_EQ(kt_test::fake_live_objects(), 0);
}

// A required program or object that is missing ends the set-up with
// nothing left made; the optional vs2dc is not required; a refused
// geometry layout takes the CPU path although its programs compiled.
TEST(SetUp, EachFailureEndsItOrTakesItsFallback) {
  struct Case {
    const char* what;
    const char* failing_program;
    // Layout 0 is a real one, checked for vs3d, so "none" has to be -1.
    int refused_layout;  // -1: none
    // Only buffers and textures are counted: the seven programs come first, yet 0 already fails
    // the constant buffer. After it, 1 fails the sheet and 3 the second layer, when the constant
    // buffer, the sheet and the first layer exist and have to be released again.
    int fail_after;      // creations made before one fails; -1: none fails
    int result, gpu;
    const char* log;
  } cases[] = {
      {"vs3d does not compile", "vs3d", -1, -1, 0, 0, nullptr},
      {"vs3dg does not compile", "vs3dg", -1, -1, 0, 0, nullptr},
      {"ps3dg does not compile", "ps3dg", -1, -1, 0, 0, nullptr},
      {"ps2d does not compile", "ps2d", -1, -1, 0, 0, nullptr},
      {"the CPU layout is refused", nullptr, k_rd_layout_cpu, -1, 0, 0, "[fake] CPU vertex input layout failed\n"},
      {"no constant buffer", nullptr, -1, 0, 0, 0, "[fake] set-up: cannot create the constant buffer\n"},
      {"no sheet", nullptr, -1, 1, 0, 0, "[fake] set-up: cannot create the texture sheet\n"},
      {"no second layer", nullptr, -1, 3, 0, 0, "[fake] set-up: cannot create the layer textures (496x384)\n"},
      {"vs2dc does not compile", "vs2dc", -1, -1, 1, 1, nullptr},
      {"the geometry layout is refused", nullptr, k_rd_layout_gpu, -1, 1, 0,
       "[fake] GPU geometry input layout failed\n"
       "[fake] GPU geometry shaders unavailable, using the CPU path\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake for each case drops the failures planted by the one before. The new ones must
    // be planted after this call and before rc_setup.
    const render_device_ops* device = kt_test::fresh_fake_device();
    if (c.failing_program) fake_device().failing_programs.insert(c.failing_program);
    if (c.refused_layout >= 0) fake_device().refused_layouts.insert(c.refused_layout);
    if (c.fail_after >= 0) {
      fake_device().fail_after = c.fail_after;
      fake_device().fail_creates = 1;
    }
    kt_test::capture_log_begin();
    int result = rc_setup(device, k_w, k_h, k_pk_thread_off);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(r3d_gpu_backend(), c.gpu);
    // The text is searched for and not compared whole, since a set-up that goes on also logs its
    // other lines. A null log means the case does not check it.
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // Only a set-up that succeeded is torn down here. A failed one must have released its objects
    // itself, which the count of live objects below checks for both outcomes.
    if (result) {
      EXPECT_EQ(rc_objects_made().gpu_geometry, c.gpu);
      // An id of 0 stands for a program that is not there. When the geometry layout is refused,
      // vs3dg reads 0 while ps3dg is still kept.
      EXPECT_EQ(rc_program_set().vs3dg.id != 0, c.gpu != 0);
      EXPECT_NE(rc_program_set().ps3dg.id, 0u);
      rc_teardown();
    } else {
      EXPECT_EQ(fake_device().count("present"), 0);
    }
    EXPECT_EQ(kt_test::fake_live_objects(), 0) << "nothing is left made";
  }
}

// A presenter program the device refuses leaves only its own row
// unavailable; without any, or without their constant block, every row is.
TEST(SetUp, APresenterProgramThatIsRefusedLeavesOnlyItsRowOut) {
  const std::vector<std::string> all = {"fullscreen_vs", "fullscreen_ps", "crt_ps", "crt_blur_ps",
                                        "crt_bloom_ps",  "jinc2_ps",      "mmpx_ps"};
  struct Case {
    const char* what;
    std::vector<std::string> refused;
    int block_fails;
    // One entry for each row of k_fx, in table order, so the third 0 of the first case is crt_ps.
    std::vector<int> ready;
    const char* more_log;
  } cases[] = {
      {"crt_ps refused", {"crt_ps"}, 0, {1, 1, 0, 1, 1, 1, 1}, ""},
      {"every one refused", all, 0, {0, 0, 0, 0, 0, 0, 0}, ""},
      {"no constant block", {}, 1, {0, 0, 0, 0, 0, 0, 0},
       "[fake] presenter constant block: cannot create it, every presenter pass is left out\n"},
  };
  rc_set_clock(&k_still_clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const render_device_ops* device = kt_test::fresh_fake_device();
    for (const std::string& name : c.refused) fake_device().failing_programs.insert(name);
    if (c.block_fails) {
      // The presenter programs made between the layers and the block do not use up the count, so
      // the fifth buffer or texture, the 48-byte block, is the one that fails.
      fake_device().fail_after = 4;  // the constant block, the sheet and the two layers come first
      fake_device().fail_creates = 1;
    }
    kt_test::capture_log_begin();
    ASSERT_EQ(rc_setup(device, k_w, k_h, k_pk_thread_off), 1) << "the set-up goes on without them";
    std::string log = kt_test::capture_log_end();
    // Without the block, the programs themselves still compile and log "ready"; only the extra
    // line and fx_ready tell that their rows cannot be used.
    EXPECT_EQ(log, "[fake] back buffer 800x600, canvas 496x384, GPU geometry path\n" + presenter_lines(c.refused) +
                       c.more_log);
    for (int row = 0; row < k_fx_rows; ++row) EXPECT_EQ(fx_ready(fx_row(row)), c.ready[size_t(row)]) << k_fx[row].name;
    // The fake records the attempt even when it fails, so the case without a block still counts 1.
    // With every program refused the block is not even asked for.
    EXPECT_EQ(fake_device().count("create_buffer constants 48"), c.refused.size() == all.size() ? 0 : 1);
    rc_teardown();
    EXPECT_EQ(kt_test::fake_live_objects(), 0);
  }
  rc_set_clock(nullptr);
}

// The teardown stops the thread and frees the packets, drops the offscreen
// target, then releases everything else.
TEST(SetUp, TheTeardownDropsTheOffscreenTargetBeforeTheRest) {
  // In the manual mode the test runs the render step itself through rt_step, so the offscreen
  // target exists at a known point before the teardown.
  ASSERT_EQ(rc_setup(kt_test::fresh_fake_device(), k_w, k_h, k_pk_thread_manual), 1);
  rt_set_internal(320, 240);
  scene_build b;
  b.viewport(0, 0, 496, 384, 0).draw(0, 0);
  std::vector<uint32_t> layer(k_canvas, 0);
  std::vector<uint32_t> ui(800 * 600, 0);
  pk_set_ui_layer(ui.data(), 800, 600, 1);
  kt_field_count_advance();
  pk_frame(b.gpu_frame(), layer.data(), layer.data(), k_canvas, 0, 0, 800, 600, 0);
  rt_step();
  rt_targets_view t;
  rt_targets(&t);
  ASSERT_NE(t.offscreen.id, 0u);
  // The id is read now because the teardown releases the buffer, and its release is looked up by
  // this id afterwards.
  const uint32_t constants = rc_objects_made().constants.id;
  size_t at = fake_device().calls.size();
  rc_teardown();
  std::vector<std::string> released;
  for (size_t k = at; k < fake_device().calls.size(); ++k)
    if (fake_device().calls[k].rfind("release_", 0) == 0) released.push_back(fake_device().calls[k]);
  // Gives the position of a release among the releases. A call that was not made gives
  // released.size(), which can never equal the size() - 2 expected for the constant buffer.
  auto place = [&](const std::string& call) {
    return std::find(released.begin(), released.end(), call) - released.begin();
  };
  EXPECT_EQ(place("release_target " + std::to_string(t.offscreen.id)), 0) << testing::PrintToString(released);
  // The last but one place: exactly one release follows the constant buffer's.
  EXPECT_EQ(place("release_buffer " + std::to_string(constants)), ptrdiff_t(released.size()) - 2);
  EXPECT_EQ(kt_test::fake_live_objects(), 0);
  EXPECT_EQ(fake_device().faults, 0);
}

// ---- the presenter record ----

struct backend_record {
  int open_fails = 0;
  int opens = 0, closes = 0;
  int live_at_close = -1;
  int closed_by_holder = 0;
};
// Global because rc_backend holds plain function pointers, which have no room for a context. It
// has to be reset before each run that counts from 0.
backend_record g_backend;

// The window and the sizes are ignored, and an attempt is counted even when it fails. From
// check_owner on, the fake counts calls from a thread that does not hold the device.
const render_device_ops* backend_open(render_native_window*, int, int) {
  ++g_backend.opens;
  if (g_backend.open_fails) return nullptr;
  const render_device_ops* device = kt_test::fresh_fake_device();
  fake_device().check_owner = 1;
  kt_test::fake_device_thread(1);  // current on the thread that opened it
  return device;
}
// The live objects are counted at the moment of closing, so anything released later would still
// show. The holder is compared with the thread that runs this function.
void backend_close() {
  ++g_backend.closes;
  g_backend.live_at_close = kt_test::fake_live_objects();
  g_backend.closed_by_holder = with_fake([](auto& f) { return f.owner == std::this_thread::get_id(); });
}
const rc_backend k_backend{backend_open, backend_close, kt_test::fake_device_thread};

class Presenter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_backend = backend_record{};
    rc_set_platform(nullptr);
    row = rc_presenter(&k_backend);
  }
  // Runs after tests that have shut down already, so a second shutdown must do no harm. The
  // threading choice and the filter settings outlast a presenter and are put back for the next
  // test.
  void TearDown() override {
    row->shutdown();
    rc_presenter_threading(k_pk_thread_auto);
    fx_settings_reset();
  }
  const render_presenter_ops* row = nullptr;
  std::vector<uint32_t> canvas = std::vector<uint32_t>(k_canvas, 0xFF000000u);
  // Any address that is not null will do, since backend_open never looks at the window.
  render_native_window* window = reinterpret_cast<render_native_window*>(&g_backend);
};

TEST_F(Presenter, TheRowFillsEveryEntry) { EXPECT_TRUE(kt_test::every_entry_filled(*row)); }

// Start, a field and shutdown, with and without the render thread: every
// device call comes through the record from the thread that holds the
// device; with the thread the device goes to it and comes back for the
// teardown, and the back end closes a device with nothing left on it.
TEST_F(Presenter, ItDrivesTheDeviceOnlyThroughTheRecordOnTheThreadHoldingIt) {
  for (pk_threading threading : {k_pk_thread_off, k_pk_thread_auto}) {
    SCOPED_TRACE(threading == k_pk_thread_off ? "no render thread" : "render thread");
    g_backend = backend_record{};
    // Chosen before start, which is where the device is handed to the render thread if there is
    // one.
    rc_presenter_threading(threading);
    ASSERT_EQ(row->start(window, k_w, k_h), 1);
    row->set_filters(0, 0, 0, 0, 0, 1000);
    row->resize(800, 600);
    row->set_canvas(k_w, k_h);
    row->set_internal(0, 0);
    std::vector<uint32_t> ui(800 * 600, 0x80FFFFFFu);
    row->set_ui_layer(ui.data(), 800, 600, 1);
    scene_build b;
    b.viewport(0, 0, 496, 384, 0).draw(0, 0);
    kt_field_count_advance();
    row->frame(b.gpu_frame(), canvas.data(), canvas.data(), 0, 0, 800, 600, 1);
    // With the render thread, frame returns before the picture is necessarily drawn. Shutting down
    // without this wait could end the run before the draw that is counted below.
    ASSERT_TRUE(kt_test::wait_until([] { return with_fake([](auto& f) { return f.count("present") >= 1; }); }));
    const std::thread::id self = std::this_thread::get_id();
    row->shutdown();
    EXPECT_EQ(g_backend.closes, 1);
    EXPECT_EQ(g_backend.live_at_close, 0);
    EXPECT_EQ(g_backend.closed_by_holder, 1);
    with_fake([&](kt_test::device_fake& f) {
      EXPECT_EQ(f.wrong_thread_calls, 0);
      EXPECT_GE(f.count("draw_indexed_instanced"), 1);
      EXPECT_EQ(f.faults, 0);
      std::vector<int> moves;
      // Tens tell taking (10) from giving up (20), units this thread (1) from another (2). The
      // threaded order 11, 21, 12, 22, 11 shows that each holder gives the device up before the
      // next takes it.
      for (const auto& [on, thread] : f.hand_overs) moves.push_back((on ? 10 : 20) + (thread == self ? 1 : 2));
      // 11: the test's thread takes it, 21 gives it up; 12 and 22 the
      // render thread.
      std::vector<int> want = threading == k_pk_thread_off ? std::vector<int>{11} : std::vector<int>{11, 21, 12, 22, 11};
      EXPECT_EQ(moves, want);
    });
    // After shutdown the record touches no device.
    size_t calls = fake_device().calls.size();
    row->frame(nullptr, canvas.data(), canvas.data(), 0, 0, 800, 600, 0);
    row->resize(640, 480);
    EXPECT_EQ(fake_device().calls.size(), calls);
  }
}

// Smoothing 0 and 1 are the smooth bit; 2 is the front end's picture, shown
// without the finishing chain the settings ask for.
TEST_F(Presenter, SmoothingTwoIsThePlainPicture) {
  rc_presenter_threading(k_pk_thread_off);
  ASSERT_EQ(row->start(window, k_w, k_h), 1);
  // With the other values 0, the 1500 is what asks for the finishing chain; its trace is one
  // copy_back_buffer in each frame.
  row->set_filters(0, 0, 0, 0, 0, 1500);
  struct Case {
    int smoothing;
    const char* sampler;
    int post;
  } cases[] = {{0, "bind_sampler 1 0 0", 1}, {1, "bind_sampler 1 0 1", 1}, {2, "bind_sampler 1 0 0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smoothing);
    size_t at = fake_device().calls.size();
    row->frame(nullptr, canvas.data(), canvas.data(), 0, 0, 800, 600, c.smoothing);
    std::vector<std::string> calls(fake_device().calls.begin() + ptrdiff_t(at), fake_device().calls.end());
    // Only the first sampler bound in the frame is compared, and the check that one was found must
    // come before it is read.
    auto sampler = std::find_if(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("bind_sampler", 0) == 0; });
    ASSERT_NE(sampler, calls.end());
    EXPECT_EQ(*sampler, c.sampler);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("copy_back_buffer", 0) == 0; }),
              c.post);
  }
}

TEST_F(Presenter, AStartThatFailsLeavesNothingOpen) {
  rc_presenter_threading(k_pk_thread_off);
  g_backend.open_fails = 1;
  EXPECT_EQ(row->start(window, k_w, k_h), 0);
  EXPECT_EQ(g_backend.closes, 0) << "nothing was opened";
  g_backend.open_fails = 0;
  // A device without the geometry programs: opened, then closed empty.
  const rc_backend refusing{[](render_native_window* w, int, int) {
                              const render_device_ops* device = backend_open(w, 0, 0);
                              fake_device().failing_programs.insert("ps3dg");
                              return device;
                            },
                            backend_close, kt_test::fake_device_thread};
  const render_presenter_ops* other = rc_presenter(&refusing);
  EXPECT_EQ(other->start(window, k_w, k_h), 0);
  EXPECT_EQ(g_backend.closes, 1);
  EXPECT_EQ(g_backend.live_at_close, 0);
  size_t calls = fake_device().calls.size();
  other->frame(nullptr, canvas.data(), canvas.data(), 0, 0, 800, 600, 0);
  EXPECT_EQ(fake_device().calls.size(), calls) << "a presenter that did not start draws nothing";
  // The refusing back end is a local that ends with this test, while TearDown still calls
  // row->shutdown(). Asking for k_backend's record again makes sure that call meets a back end
  // that still exists.
  row = rc_presenter(&k_backend);
}

// ---- screenshots ----

TEST(Screenshots, TheSwitchListsUpTo64FieldsSeparatedByCommas) {
  // Gives "1,2,...,65", one more than the 64 places, so 64 is still listed and 65 is not.
  std::string many;
  for (int k = 1; k <= 65; ++k) many += (k > 1 ? "," : "") + std::to_string(k);
  struct Case {
    const char* value;
    std::vector<uint64_t> listed, not_listed;
  } cases[] = {
      {"5,17,300", {5, 17, 300}, {6, 0}},
      {"7,x,9", {7}, {9}},
      {nullptr, {}, {0, 1}},
      {many.c_str(), {1, 64}, {65}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    kt_test::scoped_switch shot("KT_D3D_SHOT", c.value);
    for (uint64_t f : c.listed) EXPECT_EQ(shot_wanted(f), 1) << f;
    for (uint64_t f : c.not_listed) EXPECT_EQ(shot_wanted(f), 0) << f;
  }
}

TEST(Screenshots, APpmHoldsRedGreenBlueRowsBehindItsHeader) {
  // The top byte is alpha and is left out: 0xFF112233 gives 11 22 33, and the second pixel keeps
  // its colours although its alpha is 0.
  const uint32_t pixels[2] = {0xFF112233u, 0x00445566u};
  std::vector<uint8_t> ppm = shot_ppm(pixels, 2, 1);
  EXPECT_EQ(std::string(ppm.begin(), ppm.end()), std::string("P6\n2 1\n255\n\x11\x22\x33\x44\x55\x66"));
}

class ScreenshotWriter : public kt_test::CoreOnFake {};

// What cannot be read or written leaves no file and says why.
TEST_F(ScreenshotWriter, ABackBufferThatCannotBeReadOrAFolderThatIsMissingWritesNothing) {
  struct Case {
    const char* what;
    int read_back;
    const char* path;
    const char* log;
  } cases[] = {
      {"written", 1, "shot_test.ppm", nullptr},
      {"not read back", 0, "shot_unread.ppm", "[fake] screenshot shot_unread.ppm: the back buffer cannot be read back\n"},
      {"no folder", 1, "no_such_folder/shot.ppm", "[fake] screenshot no_such_folder/shot.ppm: cannot write it ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_device().read_back_result = c.read_back;
    kt_test::capture_log_begin();
    int written = shot_write(c.path);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(written, c.log ? 0 : 1);
    // The header "P6\n800 600\n255\n" is 3 + 8 + 4 = 15 bytes and the pixels are 800 x 600 x 3 =
    // 1,440,000. A file that was not written reads as 0 bytes.
    EXPECT_EQ(kt_test::file_bytes(c.path).size(), c.log ? 0u : 15u + 800 * 600 * 3);
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    std::remove(c.path);
  }
}

}  // namespace
