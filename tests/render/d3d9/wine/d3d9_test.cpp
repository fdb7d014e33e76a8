// The Windows test of the Direct3D 9 back end, run under wine
// (scripts/windows_test.sh) and runnable on Windows as it is:
//   vorn_d3d9_test.exe [--golden FOLDER] [--out FOLDER]
// In order, on a hidden window, over the device record of a real Direct3D
// 9 device:
//  - the platform's start-up under the switches that choose Direct3D 9 or
//    not; where chosen, with the system's HLSL compiler. Under wine it
//    cannot build the real programs (their texture fetches, discards and
//    functions), so start-up must fail in the programs' step with its
//    line, answer 0 and leave nothing made: no object of the record alive,
//    the device's last release at count 0, the accounting empty. (On
//    Windows start-up succeeds; the run notes it and checks the shut-down.)
//  - start-up with the assembled forms (assembled_forms.h) in place of the
//    compiler: it succeeds; one picture goes through r3d_d3d9_frame to the
//    window; the flat quad (tests/render/d3d9/flat_quad.h), the instance
//    quads (instance_quads.h, their rows from the instance table) and the
//    sheet quad (sheet_quad.h, its texels from the A8L8 sheet) are drawn on
//    a 64 x 64 target each, read back and held to the GL
//    row's golden pictures of them drawn with the real programs; a new window size resets the device
//    and the next picture has a back buffer of it; the record's own
//    objects (formats, locks, depth formats, sample counts, refusals);
//    multisampling at 2 samples, which wine does not offer, falls back
//    (where they are offered, the target has them); shut-down leaves
//    nothing.
//  - start-up again with the forms and the self-test asked for
//    (KT_D9_SELFTEST "1"): the checks Direct3D 9 alone answers and those
//    the forms compute are held (see the_self_test_under_the_forms), the
//    rest named as held on Linux alone; then the 2D verdict's read-back
//    probe with the quad forms, its 18 cases named as run on Linux alone,
//    and the record's rectangle clear and scissor for the 2D layers.
// The real programs never draw here: no check says they did. One line per
// check, then the summary; 0 only when every check passed and a picture
// was compared.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/d3d9/com_device.h"
#include "render/d3d9/frame_state.h"
#include "render/d3d9/r3d_d3d9.h"
#include "render/d3d9/selftest.h"
#include "render/d3d9/tg2d.h"
#include "render/d3d9/tg2d_layers.h"
#include "render/d9/queue.h"
#include "runtime/core/switches.h"
#include "tests/render/d3d11/checks.h"
#include "tests/render/d3d11/picture_compare.h"
#include "tests/render/d3d11/runtime_stand_ins.h"
#include "tests/render/d3d11/wine_run.h"
#include "tests/render/d3d9/flat_quad.h"
#include "tests/render/d3d9/instance_quads.h"
#include "tests/render/d3d9/sheet_quad.h"
#include "tests/render/d3d9/wine/assembled_forms.h"
#include "tests/render/d3d9/wine/scene_stand_ins.h"

namespace {

using namespace kt_test::wine;

// The fixtures against the GL row's pictures of them: flat colours whose
// edges lie between pixel centres, so the same pixels to the bit (the
// forms turn a direct colour into the same byte the real programs do); a
// lost draw or a wrong depth test differs on all of a quad's pixels, a
// missing half-pixel move on a row or column of them, an instance row
// taken for the wrong slot on two quads at least.
constexpr tolerance k_fixture_against_gl{0, 0, 0};

struct settings {
  std::string golden = VORN_GL_GOLDEN;
  std::string out = ".";
};

settings parse(int argc, char** argv) {
  settings s;
  for (int k = 1; k + 1 < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--golden") s.golden = argv[++k];
    if (a == "--out") s.out = argv[++k];
  }
  return s;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The line of the text that holds part (without its newline), or the whole
// text when none does.
std::string line_with(const std::string& text, const char* part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return text;
  const size_t start = text.rfind('\n', at), end = text.find('\n', at);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Nothing of the back end left: no object of the record alive, the device
// released at count 0, no accounting entry or booked byte.
void nothing_left(const std::string& when) {
  const d3d9_com_alive_t a = d3d9_com_alive();
  const uint32_t objects = a.textures + a.buffers + a.surfaces + a.shaders + a.decls;
  check(objects == 0 && a.device == 0 && a.object == 0 && a.device_refs == 0 && a.left_at_release == 0,
        when + ": no Direct3D 9 object is left",
        std::to_string(objects) + " objects, device " + std::to_string(a.device) + ", object " +
            std::to_string(a.object) + ", the device's last count " + std::to_string(a.device_refs) +
            ", released by the device's release " + std::to_string(a.left_at_release));
  int entries = 0;
  for (const d3d9_mem_entry_t& e : g_d3d9.mem) entries += e.object != 0;
  check(entries == 0 && mem_phys_booked() == 0 && mem_phys_labels_open() == 0,
        when + ": the memory accounting is empty",
        std::to_string(entries) + " entries, " + std::to_string(mem_phys_booked()) + " bytes booked over " +
            std::to_string(mem_phys_labels_open()) + " labels");
}

// ---- the platform's choice and the real programs ----

// A switch set (a value) or removed (null) in the environment, the
// switches read again.
void set_switch(const char* name, const char* value) {
  _putenv_s(name, value ? value : "");
  kt_switches_reset();
}

// The platform's start-up under each setting of the switches: not chosen,
// nothing is tried (no line of the back end, nothing made); chosen, the
// back end starts over the device with the system's HLSL compiler, which
// under wine cannot build the real programs, so start-up fails in the
// programs' step with its line, answers 0 and leaves nothing made.
void the_platform_starts_the_real_programs_only_when_chosen(HWND window) {
  const struct {
    const char* kt_d3d9;
    const char* soft3d;
    bool tried;
  } rows[] = {{nullptr, nullptr, false}, {"0", nullptr, false}, {"1", "1", false}, {"1", nullptr, true},
              {"10", nullptr, true}};
  for (const auto& r : rows) {
    const std::string what = std::string("KT_D3D9 ") + (r.kt_d3d9 ? r.kt_d3d9 : "unset") + ", KT_SOFT3D " +
                             (r.soft3d ? "set" : "unset");
    set_switch("KT_D3D9", r.kt_d3d9);
    set_switch("KT_SOFT3D", r.soft3d);
    r3d_d3d9_set_msaa(0);
    const size_t mark = log_mark();
    const int up = r3d_d3d9_platform_start(window, 496, 384);
    const std::string said = log_since(mark);
    if (!r.tried) {
      check(up == 0 && !contains(said, "[d3d9]"), what + ": the Direct3D 9 back end is not tried",
            line_with(said, "[d3d9]"));
      continue;
    }
    if (up) {
      // Not wine: the real programs were built.
      note(what + ": start-up with the system's compiler succeeded: the real programs were built (not wine)");
      r3d_d3d9_shutdown();
      nothing_left(what + ", after the real programs' shut-down");
      continue;
    }
    const char* missing = "[d3d9] d3dcompiler_47.dll not found";
    const char* line = contains(said, missing) ? missing : "[d3d9] shader vs3d9 (vs_3_0) did not compile";
    check(contains(said, line) && !contains(said, "[d3d9] up:") && r3d_d3d9_ready() == 0,
          what + ": start-up with the real programs fails in the programs' step with its line",
          line_with(said, line));
    nothing_left(what + ", after the failed start-up");
  }
  set_switch("KT_D3D9", nullptr);
  set_switch("KT_SOFT3D", nullptr);
}

// ---- the assembled forms ----

// A fixture of the Direct3D 9 back end's tests, as the GL row draws it
// into its golden picture: the target's side and background, the golden's
// name, what the checks call it, the file names of a failure's pictures,
// and its upload and draw (false when it could not be drawn).
struct fixture {
  uint32_t side, background;
  const char* golden;
  const char* what;
  const char* out;
  void (*upload)(r3d_d9_ctx_t* ctx);
  bool (*draw)(r3d_d9_ops_t* ops);
};

const fixture k_fixtures[] = {
    {kt_test::k_flat_quad_side, kt_test::k_flat_quad_background, kt_test::k_flat_quad_golden, "the flat quad",
     "d3d9_flat_quad", kt_test::flat_quad_upload,
     [](r3d_d9_ops_t* ops) {
       kt_test::flat_quad_draw(ops);
       return true;
     }},
    // Four meshes placed by their rows in the instance table, taken by the
    // vertex's slot: the vs3d9 form fetches them as the real program does.
    {kt_test::k_instance_quads_side, kt_test::k_instance_quads_background, kt_test::k_instance_quads_golden,
     "the instance quads", "d3d9_instance_quads", kt_test::instance_quads_upload, kt_test::instance_quads_draw},
    // A quad of sheet texels one to a pixel, 15-bit colours from the A8L8
    // sheet: the ps3d9 form fetches them point-sampled (texldl), where the
    // real program's bilinear fetch lands on texel centres.
    {kt_test::k_sheet_quad_side, kt_test::k_sheet_quad_background, kt_test::k_sheet_quad_golden, "the sheet quad",
     "d3d9_sheet_quad", kt_test::sheet_quad_upload,
     [](r3d_d9_ops_t* ops) {
       kt_test::sheet_quad_draw(ops);
       return true;
     }},
};

// The fixture on a target of its side of the running back end, read back
// (empty when it could not be drawn or read).
std::vector<uint32_t> draw_fixture(const fixture& f) {
  std::vector<uint32_t> picture;
  if (make_target(f.side, f.side) != 0) return picture;
  f.upload(g_d3d9f.be.ctx);
  const d3d9_dev_ops* dev = g_d3d9.dev;
  dev->set_target(g_d3d9.rt, g_d3d9.ds);
  dev->set_viewport(0, 0, g_d3d9.rt_w, g_d3d9.rt_h);
  dev->begin_scene();
  dev->clear(0xFF000000u | f.background, 0.0f);
  d3d9_picture_reset(nullptr);
  g_d3d9.target_w = g_d3d9.rt_w;
  g_d3d9.target_h = g_d3d9.rt_h;
  set3d();
  const bool drawn = f.draw(&g_d3d9f.be);
  r3d_d9_slots_reset();
  dev->end_scene();
  if (!drawn) return picture;
  if (g_d3d9.rt0.id) dev->stretch(g_d3d9.rt, g_d3d9.rt0);
  picture.assign(size_t(g_d3d9.rt_w) * g_d3d9.rt_h, 0);
  if (!dev->read_target(g_d3d9.rt0.id ? g_d3d9.rt0 : g_d3d9.rt, g_d3d9.rt_w, g_d3d9.rt_h, picture.data()))
    picture.clear();
  return picture;
}

void hold_to_golden(const settings& s, const fixture& f, const std::vector<uint32_t>& picture) {
  const std::string path = s.golden + "/" + f.golden;
  const std::string what = f.what;
  std::vector<uint32_t> golden;
  int w = 0, h = 0;
  if (!check(read_ppm(path, &golden, &w, &h), what + ": the GL row's golden picture is read", path)) return;
  const int side = int(f.side);
  if (!check(w == side && h == side && picture.size() == golden.size(), what + ": read back at its size",
             std::to_string(picture.size()) + " pixels, the golden " + std::to_string(w) + " x " + std::to_string(h)))
    return;
  const difference d = compare(picture.data(), golden.data(), w, h, k_fixture_against_gl);
  picture_compared();
  if (!check(d.within, what + " drawn with the assembled forms: the GL row's picture of it",
             describe(d, k_fixture_against_gl, w))) {
    write_ppm(s.out + "/" + f.out + ".ppm", picture.data(), w, h);
    const std::vector<uint32_t> diff = diff_picture(picture.data(), golden.data(), golden.size(), 0);
    write_ppm(s.out + "/" + f.out + "_diff.ppm", diff.data(), w, h);
  }
}

// The record's own objects on the running device, beside the back end's:
// the texture formats at the sizes the back end makes them, each locked
// whole and by a rectangle within the pitch of its format; the three depth
// formats; a multisampled target made for a sample count the adapter
// offers and refused for one it does not (wine offers 4 and refuses 2);
// code that is no program refused with the device's failure; handles it
// does not know doing nothing. Everything made here is released again.
void the_records_objects(const d3d9_dev_ops* dev) {
  const d3d9_com_alive_t before = d3d9_com_alive();
  const struct {
    d3d9_format format;
    uint32_t width, height, texel_bytes;
    const char* what;
  } textures[] = {{k_d3d9_a8l8, 2048, 3072, 2, "the A8L8 sheet"},
                  {k_d3d9_argb8, 4096, 2048, 4, "the A8R8G8B8 atlas"},
                  {k_d3d9_rgba32f, 4096, 32, 16, "the A32B32G32R32F instance table"}};
  for (const auto& t : textures) {
    const d3d9_tex tex = dev->create_texture(t.width, t.height, t.format);
    d3d9_locked whole{}, part{};
    const d3d9_rect rect{64, 3, 32, 2};
    const int locked = tex.id && dev->lock_texture(tex, nullptr, &whole);
    if (locked) {
      std::memset(whole.bits, 0x5A, size_t(t.texel_bytes) * t.width);  // the first row, within the pitch
      dev->unlock_texture(tex);
    }
    const int rect_locked = tex.id && dev->lock_texture(tex, &rect, &part);
    if (rect_locked) dev->unlock_texture(tex);
    // A managed texture's locks hand out its one copy in memory: the
    // rectangle's lock points at its corner in the whole lock's rows.
    const uint8_t* corner = whole.bits + size_t(rect.y) * whole.pitch + size_t(rect.x) * t.texel_bytes;
    check(tex.id && locked && whole.pitch >= t.width * t.texel_bytes && rect_locked && part.bits == corner &&
              part.pitch == whole.pitch,
          std::string(t.what) + " is made and locked whole and by a rectangle at its corner",
          "pitch " + std::to_string(whole.pitch) + ", the rectangle's " + std::to_string(part.pitch) + ", at " +
              std::to_string(part.bits - whole.bits) + " bytes, its corner at " + std::to_string(corner - whole.bits));
    dev->release_texture(tex);
  }
  for (int f = 0; f < k_d3d9_depth_formats; ++f) {
    const d3d9_surf depth = dev->create_depth(64, 64, d3d9_depth_format(f), 0);
    check(depth.id != 0, "depth format " + std::to_string(f) + " is made");
    dev->release_surface(depth);
  }
  for (uint32_t samples : {2u, 4u}) {
    uint32_t quality = 0;
    const int offered = dev->multisample_ok(samples, 0, &quality);
    const d3d9_surf target = dev->create_ms_target(64, 64, samples);
    check((target.id != 0) == (offered == 1), std::to_string(samples) + " samples: a target is made exactly when "
          "the adapter offers them", offered ? "offered" : "not offered");
    dev->release_surface(target);
  }
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int32_t result = 0;
  const d3d9_shader none = dev->create_shader(k_d3d9_pixel, junk, sizeof junk, &result);
  check(none.id == 0 && result < 0, "code that is no program is refused with the device's failure",
        std::to_string(result));
  const d3d9_tex unknown{0x7FFFFFF0u};
  d3d9_locked l{};
  dev->release_texture(unknown);
  dev->release_buffer(d3d9_buf{0x7FFFFFF1u});
  dev->release_surface(d3d9_surf{0x7FFFFFF2u});
  check(dev->lock_texture(unknown, nullptr, &l) == 0 && dev->lock_buffer(d3d9_buf{0x7FFFFFF1u}, 0, 0) == nullptr &&
            dev->texture_level0(unknown).id == 0,
        "handles the record does not know do nothing");
  const d3d9_com_alive_t after = d3d9_com_alive();
  check(after.textures == before.textures && after.surfaces == before.surfaces && after.shaders == before.shaders,
        "the record's objects are released again");
}

void forms_start_up_draw_reset_and_shut_down(const settings& s, HWND window) {
  r3d_d3d9_use(d3d9_com_ops(), d3d9_forms_compiler());
  r3d_d3d9_set_msaa(0);
  size_t mark = log_mark();
  const int up = r3d_d3d9_init(window, 496, 384);
  if (!check(up == 1, "start-up with the assembled forms succeeds", line_with(log_since(mark), "[d3d9] up:"))) {
    r3d_d3d9_shutdown();
    nothing_left("after the forms' failed start-up");
    return;
  }
  check(vert_limit_told() == 392928, "the scene model is told the vertex limit",
        std::to_string(vert_limit_told()));

  // One picture of an empty scene to the window: the target made and
  // cleared, stretched into the back buffer, presented.
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  d3d9_frame_view_t v = r3d_d3d9_view();
  check(v.ready == 1 && v.pictures == 1, "one picture is presented", std::to_string(v.pictures) + " pictures");
  std::vector<uint32_t> window_picture(size_t(v.bb_w) * v.bb_h, 0xFFFFFFFFu);
  const int read = g_d3d9.dev->read_target(g_d3d9f.bb, v.bb_w, v.bb_h, window_picture.data());
  size_t black = 0;
  for (uint32_t p : window_picture) black += (p & 0xFFFFFF) == 0;
  check(read && black == window_picture.size(), "the back buffer holds the cleared target, black",
        std::to_string(black) + " of " + std::to_string(window_picture.size()) + " pixels black");

  the_records_objects(g_d3d9.dev);
  for (const fixture& f : k_fixtures) {
    const std::vector<uint32_t> picture = draw_fixture(f);
    if (check(!picture.empty(), std::string(f.what) + ": drawn and read back")) hold_to_golden(s, f, picture);
  }

  // A new window size: the device is reset and the next picture has a back
  // buffer of it.
  mark = log_mark();
  r3d_d3d9_resize(640, 480);
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  v = r3d_d3d9_view();
  check(v.ready == 1 && v.bb_w == 640 && v.bb_h == 480 && v.pictures == 2,
        "a new window size resets the device and the picture goes on",
        std::to_string(v.bb_w) + " x " + std::to_string(v.bb_h) + ", " + std::to_string(v.pictures) +
            " pictures");
  check(contains(log_since(mark), "[d3d9] back buffer 640x480 (the window's)"), "the reset says the new size",
        line_with(log_since(mark), "[d3d9] back buffer"));

  r3d_d3d9_shutdown();
  nothing_left("after shut-down");

  // Two samples, which wine does not offer: the target falls back and the
  // picture goes on.
  r3d_d3d9_set_msaa(2);
  if (check(r3d_d3d9_init(window, 496, 384) == 1, "start-up again for two samples")) {
    mark = log_mark();
    r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
    v = r3d_d3d9_view();
    const std::string said = log_since(mark);
    uint32_t quality = 0;
    if (g_d3d9.dev->multisample_ok(2, 0, &quality))
      check(v.pictures == 1 && std::string(r3d_d3d9_msaa_name()) == "2",
            "two samples asked and offered: the target has them", r3d_d3d9_msaa_name());
    else
      check(v.pictures == 1 && g_d3d9.rt.id != 0 && g_d3d9.ms_off == 1 && std::string(r3d_d3d9_msaa_name()) == "0" &&
                contains(said, "[d3d9] msaa: the 2x multisampled target 496x384 could not be made"),
            "two samples asked, not offered: the multisampled target is refused, the picture drawn without and "
            "multisampling latched off",
            line_with(said, "[d3d9] msaa: the 2x"));
  }
  r3d_d3d9_shutdown();
  r3d_d3d9_set_msaa(0);
  nothing_left("after the second shut-down");
}

// ---- the 2D layers' read-back probe ----

// The 2D verdict's read-back probe on the running back end: at each of its
// widths the pattern goes into a texture, is drawn by the quad programs
// (vsquad, psquad: their forms draw it exactly) into a layer target and
// read back, and must come back as it was written. It needs no ps2d. The
// 18 synthetic cases need ps2d, which has no assembled form: they run
// against the tile generator on Linux alone (the GL row's ps2d).
void the_2d_read_back_probe() {
  // The probe's calls of the 2D record: the target, the scene and the read
  // back, as start-up fills them from the device record; it neither clears
  // rectangles nor scissors.
  static tg2d_dev_t dev2d{};
  dev2d.set_target = [](d3d9_surf surface) { g_d3d9.dev->set_target(surface, d3d9_surf{0}); };
  dev2d.read_target = g_d3d9.dev->read_target;
  dev2d.begin_scene = g_d3d9.dev->begin_scene;
  dev2d.end_scene = g_d3d9.dev->end_scene;
  tg2d_dev_set(&dev2d);
  const tg2d_drawer_t drawer = tg2d_device_drawer();
  for (int width : k_tg2d_probe_widths) {
    const size_t total = size_t(width) * 384;
    std::vector<uint32_t> pattern(total), got(total, 0);
    for (uint32_t y = 0; y < 384; ++y)
      for (uint32_t x = 0; x < uint32_t(width); ++x) pattern[y * uint32_t(width) + x] = tg2d_probe_pixel(x, y);
    const int read = drawer.probe(drawer.self, pattern.data(), width, got.data());
    size_t differ = 0;
    for (size_t k = 0; k < total && read; ++k) differ += got[k] != pattern[k];
    check(read && differ == 0,
          "the 2D read-back probe at " + std::to_string(width) + " x 384 with the quad forms: every pixel as written",
          read ? std::to_string(differ) + " of " + std::to_string(total) + " differ" : "not drawn or not read");
  }
  // With a form of ps2d the cases would have to run here; none is written.
  if (d3d9_form_find("ps2d"))
    check(false, "ps2d has an assembled form, but the 2D verdict's 18 cases are not run under wine");
  else
    note("the 2D verdict's 18 cases: run on Linux alone (the GL row's ps2d against the tile generator); ps2d has no "
         "assembled form, so they are not run under wine");
  drawer.forget(drawer.self);
}

// The record's calls for the GPU 2D layers on the running device's
// 512 x 384 target: a rectangle clear touches its rectangle alone; with
// the scissor on a whole clear reaches the scissor's rectangle alone, and
// once it is off a clear outside it lands again.
void the_records_2d_calls() {
  const tg2d_dev_t* d2 = d3d9_com_2d();
  const d3d9_dev_ops* dev = g_d3d9.dev;
  const uint32_t w = g_d3d9.rt_w, h = g_d3d9.rt_h;
  dev->set_target(g_d3d9.rt, d3d9_surf{0});
  dev->begin_scene();
  const d3d9_rect cleared{4, 4, 8, 8}, scissored{32, 32, 8, 8}, after{100, 100, 2, 2};
  d2->clear(nullptr, 0xFF102030u);
  d2->clear(&cleared, 0xFF405060u);
  d2->scissor(&scissored);
  d2->clear(nullptr, 0xFFA0B0C0u);
  d2->scissor(nullptr);
  d2->clear(&after, 0xFF010203u);
  dev->end_scene();
  std::vector<uint32_t> picture(size_t(w) * h, 0);
  const int read = dev->read_target(g_d3d9.rt, w, h, picture.data());
  const auto inside = [](const d3d9_rect& r, uint32_t x, uint32_t y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  };
  size_t wrong = 0;
  for (uint32_t y = 0; y < h && read; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t want = inside(cleared, x, y)     ? 0x405060u
                            : inside(scissored, x, y) ? 0xA0B0C0u
                            : inside(after, x, y)     ? 0x010203u
                                                      : 0x102030u;
      wrong += (picture[size_t(y) * w + x] & 0xFFFFFF) != want;
    }
  check(w == k_st_w && h == k_st_h && read && wrong == 0,
        "the record's 2D calls: a rectangle clear and the scissor touch their rectangles alone",
        read ? std::to_string(wrong) + " pixels wrong" : "not read back");
}

// ---- the start-up self-test ----

// The lines of a log text that begin with one of the self-test's tags.
std::vector<std::string> self_test_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("[d9-selftest]", 0) == 0 || line.rfind("[build-bench]", 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The first line that begins with start, or empty.
std::string line_starting(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& l : lines)
    if (l.rfind(start, 0) == 0) return l;
  return "";
}

std::string read_text(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

// A check of the self-test the assembled forms compute, held under wine:
// its line must hold the verdict, or (same_as_gl) be the GL row's line with
// the real programs up to the text until (the whole line when null), so the
// same pixels came back.
struct held_check {
  std::string start;
  const char* verdict;
  bool same_as_gl;
  const char* until;
};

// A check the forms cannot compute: it runs with the real programs on
// Linux alone (the GL row, whose log keeps it passing); under wine its line
// is not held, as a pass there would mean nothing.
struct linux_check {
  const char* what;
  const char* gl_line;  // the start of its line in the GL row's log
  const char* why;
};

const linux_check k_linux_alone[] = {
    {"the attribute-row probes (controls 4 to 10)", "[d9-selftest] control  4 probe", "no form of vsprobe"},
    {"the colour program's control (control 11)", "[d9-selftest] control 11", "no form of vscol"},
    {"the cull controls of vs3d9", "[d9-selftest] cull vs3d9 (flat)", "the vs3d9 form culls nothing"},
    {"the cull controls of vs3d9r10 and vs3d9nc", "[d9-selftest] cull vs3d9nc", "no forms of either"},
    {"the colour-table controls (a), (b), (d)", "[d9-selftest] ctab (d)",
     "no form reads the colour table (vsctab has none)"},
    {"the pose blend", "[d9-selftest] interp:", "the vs3d9 form blends no poses"},
    {"the texture cache", "[d9-selftest] texture cache (round 17",
     "the ps3d9 form fetches the sheet's texels alone, never the atlas's"},
};

// Start-up with the assembled forms and KT_D9_SELFTEST "1": the self-test
// runs over the device record before the first picture and never fails
// start-up. Held here: the checks Direct3D 9 alone answers (the Lock
// probe, the build bench, multisampling with the 4 samples wine offers)
// and those the forms compute (controls 0 to 3, the colour table's read
// back, the repeat, the runs through the instance table, the 8 buffer
// cases with their read-backs), most to the GL row's log of them with the
// real programs. The other checks
// are named as run on Linux alone; their lines and the four outcomes they
// decide are not held here.
void the_self_test_under_the_forms(const settings& s, HWND window) {
  r3d_d3d9_use(d3d9_com_ops(), d3d9_forms_compiler());
  r3d_d3d9_use_2d(d3d9_com_2d());
  r3d_d3d9_set_msaa(0);
  set_switch("KT_D9_SELFTEST", "1");
  const size_t mark = log_mark();
  const int up = r3d_d3d9_init(window, 496, 384);
  const std::vector<std::string> lines = self_test_lines(log_since(mark));
  set_switch("KT_D9_SELFTEST", nullptr);
  if (check(up == 1, "start-up with the self-test and the assembled forms succeeds")) {
    the_2d_read_back_probe();
    the_records_2d_calls();
    r3d_d3d9_shutdown();
  }
  nothing_left("after the self-test's shut-down");
  const std::string gl_path = s.golden + "/d9_selftest.log";
  const std::vector<std::string> gl = self_test_lines(read_text(gl_path));
  if (!check(!gl.empty(), "the GL row's self-test log is read", gl_path)) return;

  std::vector<held_check> held = {
      {"[d9-selftest] Lock(4736) on a vertex buffer", "-- the offset is honoured", false, nullptr},
      {"[d9-selftest] Lock(4004) on an index buffer", "-- the offset is honoured", false, nullptr},
      {"[build-bench] vertex buffer: 4 MB copied in", "", false, nullptr},
      {"[d9-selftest] control  0 2D path", "PASS", false, nullptr},
      {"[d9-selftest] control  1", "PASS", true, nullptr},
      {"[d9-selftest] control  2", "PASS", true, nullptr},
      {"[d9-selftest] control  3", "PASS", true, nullptr},
      {"[d9-selftest] ctab (c) the texture read back", "PASS", true, nullptr},
      {"[d9-selftest] repeat", "-- PASS", true, nullptr},
      {"[d9-selftest] runs", "PASS", true, nullptr},
      {"[d9-selftest] msaa 4x (the PC's adapter offers no 2x)", ": PASS", false, nullptr},
  };
  for (uint32_t a = 0; a < 8; ++a)
    held.push_back({"[d9-selftest] case " + std::to_string(a) + " ", "PASS", true, nullptr});
  // The cases' picture by its CRC; the pixel at case 0's centre keeps the
  // alpha each device reads back.
  held.push_back({"[d9-selftest] 8 of 8 cases pass", "", true, " (pixel"});
  for (const held_check& h : held) {
    const std::string line = line_starting(lines, h.start);
    bool ok = !line.empty() && contains(line, h.verdict);
    std::string seen = line.empty() ? "no line" : line;
    if (ok && h.same_as_gl) {
      const std::string theirs = line_starting(gl, h.start);
      const auto cut = [&](const std::string& l) { return h.until ? l.substr(0, l.find(h.until)) : l; };
      ok = cut(line) == cut(theirs);
      if (!ok) seen += "; the GL row's: " + (theirs.empty() ? std::string("no line") : theirs);
    }
    std::string what = h.start.substr(h.start.find(' ') + 1);
    while (what.back() == ' ') what.pop_back();
    check(ok, "the self-test under wine with the assembled forms: " + what +
                  (h.same_as_gl ? ", as the GL row's log has it" : ""), seen);
  }
  // What the cases read back of their buffers: every line as the GL row's.
  // The texture cache's own detail lines (its pixels past the bound, where
  // the ps3d9 form fetches the sheet but not the atlas) belong to its
  // check, run on Linux alone.
  const auto buffer_line = [](const std::string& l) {
    return l.rfind("[d9-selftest]   ", 0) == 0 && !contains(l, " pixels past ");
  };
  std::vector<std::string> ours, theirs;
  for (const std::string& l : lines)
    if (buffer_line(l)) ours.push_back(l);
  for (const std::string& l : gl)
    if (buffer_line(l)) theirs.push_back(l);
  check(!ours.empty() && ours == theirs, "under wine: the cases' buffers read back as in the GL row's log",
        std::to_string(ours.size()) + " lines, the GL row's " + std::to_string(theirs.size()));
  for (const linux_check& c : k_linux_alone) {
    const std::string gl_line = line_starting(gl, c.gl_line);
    if (contains(gl_line, "PASS"))
      note(std::string(c.what) + ": held on Linux alone (the GL row's log, the real programs); its line under wine "
           "is not held: " + c.why);
    else
      check(false, std::string(c.what) + ": the GL row's log has it passing",
            gl_line.empty() ? "no line" : gl_line);
  }
  note("the self-test's four outcomes under wine follow the checks run on Linux alone: not held here");
}

// The self-test again with every buffer lock taken as a driver that
// ignores the offset would answer (KT_D9_LOCK_SIM "1"), the build bench and
// the repeat left out by their switches, the GPU 2D layers asked for: the
// Lock probe says so of both buffers, the uploads then write at the
// buffer's start + offset by hand and the 8 buffer cases still pass,
// neither left-out check says a line, and with no form of ps2d start-up
// keeps the CPU's layers and runs no 2D verdict.
void the_self_test_with_the_lock_ignoring_offsets(HWND window) {
  r3d_d3d9_use(d3d9_com_ops(), d3d9_forms_compiler());
  r3d_d3d9_use_2d(d3d9_com_2d());
  r3d_d3d9_set_msaa(0);
  const char* const switches[] = {"KT_D9_SELFTEST", "KT_D9_LOCK_SIM", "KT_BUILD_BENCH", "KT_D9_REPEAT", "KT_2D_GPU"};
  const char* const values[] = {"1", "1", "0", "0", "1"};
  for (int k = 0; k < 5; ++k) set_switch(switches[k], values[k]);
  const size_t mark = log_mark();
  const int up = r3d_d3d9_init(window, 496, 384);
  const std::string said = log_since(mark);
  const std::vector<std::string> lines = self_test_lines(said);
  const int gpu_2d = g_2d_gpu;
  for (const char* name : switches) set_switch(name, nullptr);
  if (check(up == 1, "start-up with the self-test, the assembled forms and KT_D9_LOCK_SIM \"1\" succeeds"))
    r3d_d3d9_shutdown();
  nothing_left("after the simulated locks' shut-down");
  for (const char* start : {"[d9-selftest] Lock(4736) on a vertex buffer", "[d9-selftest] Lock(4004) on an index buffer"}) {
    const std::string line = line_starting(lines, start);
    check(contains(line, "THE OFFSET IS NOT HONOURED"), std::string("KT_D9_LOCK_SIM \"1\": ") + (start + 14) +
          " says the offset is not honoured", line.empty() ? "no line" : line);
  }
  const std::string cases = line_starting(lines, "[d9-selftest] 8 of 8 cases pass");
  check(!cases.empty(), "KT_D9_LOCK_SIM \"1\": the uploads at start + offset by hand: the 8 buffer cases pass",
        cases.empty() ? line_starting(lines, "[d9-selftest] case ") : cases);
  check(line_starting(lines, "[build-bench]").empty() && line_starting(lines, "[d9-selftest] repeat").empty(),
        "KT_BUILD_BENCH \"0\" and KT_D9_REPEAT \"0\": the build bench and the repeat check say nothing");
  const char* no_ps2d = "[2d] GPU layers: the shader ps2d did not build -- the CPU's layers";
  check(gpu_2d == 0 && contains(said, no_ps2d) && !contains(said, "[2d] GPU layers (ps2d"),
        "KT_2D_GPU \"1\" without a form of ps2d: the CPU's layers, no 2D verdict run", line_with(said, "[2d]"));
}

}  // namespace

int main(int argc, char** argv) {
  run_begin();
  const settings s = parse(argc, argv);
  std::printf("The Direct3D 9 back end's test: golden pictures in %s\n", s.golden.c_str());
  const HWND window = hidden_window("vorn_d3d9_test", 496, 384);
  if (!check(window != nullptr, "a hidden window is made")) return summary();
  r3d_d9_queue_init();
  r3d_d3d9_forget();
  the_platform_starts_the_real_programs_only_when_chosen(window);
  forms_start_up_draw_reset_and_shut_down(s, window);
  the_self_test_under_the_forms(s, window);
  the_self_test_with_the_lock_ignoring_offsets(window);
  r3d_d3d9_use(nullptr, nullptr);
  DestroyWindow(window);
  return summary();
}
