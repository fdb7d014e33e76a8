// The set-up over a device, its teardown, the platform's answers and the
// presenter record every GPU back end presents through. See setup.h.
#include "render/core/setup.h"

#include "r3d/walk/r3d_drawlist.h"
#include "render/core/compose.h"
#include "render/core/constants.h"
#include "render/core/filters.h"
#include "render/core/render_thread.h"
#include "render/core/scene.h"
#include "render/core/texcache.h"
#include "runtime/core/log.h"

namespace {

// Brings the GPU presenter up on a back end's device and takes it down again. rc_setup makes the
// programs, the constant buffer and the sheet, hands them to the passes, prepares the packets and
// layers, and calls rt_run last. These steps share g_dev, g_programs and g_objects; fail() undoes
// a set-up that stopped partway, rc_teardown a finished one. The presenter functions at the end
// wrap this: start opens the device and then runs rc_setup, shutdown tears down and then closes,
// and frames and size changes in between are dropped unless g_started is set.
constexpr int32_t k_sheet_rows_made = 3072;

// Holds the null device whenever no set-up is in force, so dev() can dereference it without a
// check.
const render_device_ops* g_dev = render_device_null();
rc_programs g_programs{};
rc_objects g_objects{};
// Set only once everything has been made, so rc_teardown does nothing after a failed set-up:
// fail() has already cleaned up.
int g_set_up = 0;
int g_prepared = 0;  // the packets and layers exist

int vsync_on_default() { return 1; }
int locked_default() { return 0; }
void report_nowhere(double) {}

// The platform's answers with the null ones filled; the thread priority
// stays null when the host does not set it (the thread runs as it is).
rc_platform g_platform{vsync_on_default, locked_default, report_nowhere, nullptr};

const render_device_ops& dev() { return *g_dev; }

// ---- programs ----

// The R3D programs of the CPU path and the GPU path. A required one that
// does not exist ends the set-up; the back end has said why.
bool make_r3d_programs() {
  g_programs.vs3d = dev().create_program(k_rd_vertex_stage, "vs3d");
  if (g_programs.vs3d.id == 0) return false;
  if (!dev().check_layout(g_programs.vs3d, k_rd_layout_cpu)) {
    kt_log_write("[%s] CPU vertex input layout failed\n", dev().tag);
    return false;
  }
  g_programs.vs3dg = dev().create_program(k_rd_vertex_stage, "vs3dg");
  if (g_programs.vs3dg.id == 0) return false;
  int layout = dev().check_layout(g_programs.vs3dg, k_rd_layout_gpu);
  if (!layout) kt_log_write("[%s] GPU geometry input layout failed\n", dev().tag);
  // Required even when the layout was refused: a missing program ends the set-up, while a refused
  // layout only selects the CPU path.
  g_programs.ps3dg = dev().create_program(k_rd_pixel_stage, "ps3dg");
  if (g_programs.ps3dg.id == 0) return false;
  // The scene model builds GPU frames only for a device that takes the
  // geometry programs with their layout.
  g_objects.gpu_geometry = layout ? 1 : 0;
  if (!layout) {
    kt_log_write("[%s] GPU geometry shaders unavailable, using the CPU path\n", dev().tag);
    g_programs.vs3dg = rd_program{0};
  }
  // A later step can still fail after this switch; fail() turns it off again.
  r3d_gpu_enable(g_objects.gpu_geometry);
  return true;
}

// The CPU path's pixel program and the 2D programs; vs2dc only serves jinc2.
bool make_2d_programs() {
  g_programs.ps3d = dev().create_program(k_rd_pixel_stage, "ps3d");
  if (g_programs.ps3d.id == 0) return false;
  g_programs.vs2d = dev().create_program(k_rd_vertex_stage, "vs2d");
  if (g_programs.vs2d.id == 0) return false;
  g_programs.ps2d = dev().create_program(k_rd_pixel_stage, "ps2d");
  if (g_programs.ps2d.id == 0) return false;
  // Not checked: an id of 0 is passed on to the filters and the set-up carries on.
  g_programs.vs2dc = dev().create_program(k_rd_vertex_stage, "vs2dc");
  return true;
}

bool make_objects() {
  g_objects.constants = dev().create_buffer(k_rd_constants, sizeof(rc_cb_t), nullptr, 0);
  if (rd_none(g_objects.constants)) {
    kt_log_write("[%s] set-up: cannot create the constant buffer\n", dev().tag);
    return false;
  }
  // At two bytes a texel this is 2048 x 3072 x 2 = 12,582,912 bytes.
  g_objects.sheet = dev().create_texture(k_rd_r16ui, k_r3d_sheet_width, k_sheet_rows_made, k_rd_tex_default);
  if (rd_none(g_objects.sheet)) {
    kt_log_write("[%s] set-up: cannot create the texture sheet\n", dev().tag);
    return false;
  }
  return true;
}

// The passes draw with what was made.
void hand_to_passes() {
  // Filled by position, and the four programs share one type, so a swapped pair would still
  // compile. Keep the order of sc_resources.
  const sc_resources scene{g_dev,
                           g_programs.vs3d,
                           g_programs.ps3d,
                           g_programs.vs3dg,
                           g_programs.ps3dg,
                           g_objects.constants,
                           g_objects.sheet};
  sc_use(&scene);
  const fx_resources filters{g_dev, g_programs.vs2d, g_programs.ps2d, g_programs.vs2dc};
  fx_use(&filters);
  // The hook is taken as it stands now; a later rc_set_platform changes g_platform but not this
  // record.
  const cp_resources compose{g_dev, g_platform.present_rate_set};
  cp_use(&compose);
}

// Everything the passes made, then the set-up's own objects.
void release_objects() {
  // The passes go first because they were handed the constant buffer and the sheet released below.
  // After an early failure some of these handles are still {0}.
  tc_shutdown();
  cp_release();
  fx_release();
  sc_release();
  dev().release_buffer(g_objects.constants);
  dev().release_texture(g_objects.sheet);
  g_objects = rc_objects{};
  g_programs = rc_programs{};
}

// Undoes a partial set-up and returns 0, so that callers can return its result directly. The
// device is replaced last because the releases before it go through dev().
int fail() {
  if (g_prepared) rt_shutdown();
  g_prepared = 0;
  release_objects();
  r3d_gpu_enable(0);
  g_dev = render_device_null();
  return 0;
}

}  // namespace

// ---- the platform ----

void rc_set_platform(const rc_platform* platform) {
  // A null record becomes one with four null entries, of which three are then filled. A host that
  // sets only vsync_on, for example, gets locked_default and report_nowhere, and its thread
  // priority stays null.
  g_platform = platform ? *platform : rc_platform{};
  if (!g_platform.vsync_on) g_platform.vsync_on = vsync_on_default;
  if (!g_platform.framerate_unlocked) g_platform.framerate_unlocked = locked_default;
  if (!g_platform.present_rate_set) g_platform.present_rate_set = report_nowhere;
}

const rc_platform& rc_platform_hooks() { return g_platform; }

// ---- set-up and teardown ----

const rc_programs& rc_program_set() { return g_programs; }
const rc_objects& rc_objects_made() { return g_objects; }

int rc_setup(const render_device_ops* device, int canvas_width, int canvas_height, pk_threading threading,
             void (*device_thread)(int on)) {
  // Must come before g_dev changes: the old objects have to be released through the device that
  // made them.
  if (g_set_up) rc_teardown();
  g_dev = device ? device : render_device_null();
  g_programs = rc_programs{};
  g_objects = rc_objects{};
  // Stops at the first maker that fails, so the later ones never run and their handles stay {0}.
  if (!make_r3d_programs() || !make_2d_programs() || !make_objects()) return fail();
  hand_to_passes();
  pk_setup setup{};
  setup.device = g_dev;
  setup.threading = threading;
  setup.sheet = g_objects.sheet;
  setup.draw_frame = draw_frame;
  setup.vsync_on = g_platform.vsync_on;
  setup.framerate_unlocked = g_platform.framerate_unlocked;
  setup.shot_wanted = shot_wanted;
  setup.sweep_wanted = cp_sweep_wanted;
  setup.set_thread_priority = g_platform.set_thread_priority;
  setup.device_thread = device_thread;
  setup.canvas_width = canvas_width;
  setup.canvas_height = canvas_height;
  // Set before the call, not after it, so that fail() also runs rt_shutdown when rt_prepare gives
  // up partway.
  g_prepared = 1;
  if (!rt_prepare(&setup)) {
    kt_log_write("[%s] set-up: cannot create the layer textures (%dx%d)\n", dev().tag, canvas_width, canvas_height);
    return fail();
  }
  int width = 0, height = 0;
  dev().back_buffer_size(&width, &height);
  kt_log_write("[%s] back buffer %dx%d, canvas %dx%d, %s path\n", dev().tag, width, height, canvas_width, canvas_height,
               g_objects.gpu_geometry ? "GPU geometry" : "CPU geometry");
  // Done before rt_run, while the calling thread still has the device; afterwards the render
  // thread may hold it.
  fx_programs_setup();
  g_set_up = 1;
  rt_run();
  return 1;
}

void rc_teardown() {
  if (!g_set_up) return;
  // Comes first: it ends the render thread's work and brings the device back to this thread, which
  // the releases below need.
  rt_shutdown();
  g_prepared = 0;
  release_objects();
  r3d_gpu_enable(0);
  g_dev = render_device_null();
  g_set_up = 0;
}

// ---- the presenter record ----

namespace {

const rc_backend* g_backend = nullptr;
pk_threading g_threading = k_pk_thread_auto;
int g_started = 0;
// The canvas size the caller's layers hold.
int32_t g_canvas_w = 0, g_canvas_h = 0;

// Harmless when nothing is started. The teardown precedes close() because it still releases
// objects through the device.
void presenter_shutdown() {
  if (!g_started) return;
  g_started = 0;
  rc_teardown();
  g_backend->close();
}

// A running presenter is shut down first, even if the new arguments are then refused. The canvas
// size and g_started are stored only on success, so a failed start leaves the other calls
// inactive.
int presenter_start(render_native_window* window, int canvas_width, int canvas_height) {
  presenter_shutdown();
  if (!g_backend || canvas_width < 1 || canvas_height < 1) return 0;
  const render_device_ops* device = g_backend->open(window, canvas_width, canvas_height);
  if (!device) return 0;
  if (!rc_setup(device, canvas_width, canvas_height, g_threading, g_backend->attach)) {
    // rc_setup has already released its own objects, but the device is still open, and
    // presenter_shutdown would not close it while g_started is 0.
    g_backend->close();
    return 0;
  }
  g_canvas_w = canvas_width;
  g_canvas_h = canvas_height;
  g_started = 1;
  return 1;
}

void presenter_frame(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay, int x, int y,
                     int width, int height, int smoothing) {
  if (!g_started) return;
  // 2 gives the plain flag, 0 no flag, and every other value the smooth flag, so 3 acts like 1.
  int flags = smoothing == 2 ? k_pk_plain : smoothing ? k_pk_smooth : 0;
  // Each side is widened before multiplying, so the pixel count is formed in 64 bits; a 640 x 480
  // canvas gives 307,200.
  rc_frame(build, canvas, overlay, uint64_t(g_canvas_w) * uint64_t(g_canvas_h), x, y, width, height, flags);
}

void presenter_resize(int width, int height) {
  if (g_started) rc_resize(width, height);
}

// A size below 1 is ignored and the old one stays. The stored size must change together with the
// core's, since presenter_frame computes its pixel count from it.
void presenter_set_canvas(int width, int height) {
  if (!g_started || width < 1 || height < 1) return;
  g_canvas_w = width;
  g_canvas_h = height;
  rc_set_canvas(width, height);
}

void presenter_set_internal(int width, int height) {
  if (g_started) rc_set_internal(width, height);
}

void presenter_set_ui_layer(const uint32_t* pixels, int width, int height, uint32_t generation) {
  if (g_started) rc_set_ui_layer(pixels, width, height, generation);
}

// Unlike its neighbours this does not test g_started, so filter settings are passed on before a
// start as well.
void presenter_set_filters(int filter2d, int filter3d, int textures, int crt, int curve, int brightness_milli) {
  rc_set_fx(filter2d, filter3d, textures, crt, curve, brightness_milli);
}

const render_presenter_ops k_presenter = {
    .start = presenter_start,
    .frame = presenter_frame,
    .resize = presenter_resize,
    .set_canvas = presenter_set_canvas,
    .set_internal = presenter_set_internal,
    .set_ui_layer = presenter_set_ui_layer,
    .set_filters = presenter_set_filters,
    .shutdown = presenter_shutdown,
};

}  // namespace

// Every call returns the same record over the same file-wide state, so there is one presenter at a
// time. With a null back end, start returns 0.
const render_presenter_ops* rc_presenter(const rc_backend* backend) {
  g_backend = backend;
  return &k_presenter;
}

void rc_presenter_threading(pk_threading threading) { g_threading = threading; }
