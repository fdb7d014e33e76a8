// The Windows test of the Direct3D 11 back end, run under wine in CI
// (scripts/windows_test.sh) and runnable on Windows as it is:
//   vorn_d3d11_test.exe [--golden FOLDER] [--out FOLDER] [--verbose]
// In order: every program of the back end is compiled with its compiler,
// and those the compiler refuses are named (wine's compiler takes only a
// small part of the language); each refused program that has a simplified
// form (tests/render/d3d11/programs) gets it through the device's test hook; a
// broken text shows that the compiler's message is read whole and names
// the text and the symbol. Then each fixture (wine_fixtures.h) is drawn on
// a hidden window through the device and the picture core, read back and
// held to its GL golden picture, of the forms or of the real programs as it
// was drawn. Then precompiled code, taken before the text. Last, the
// fallbacks: no compiler, a program refused, no device. One line per
// check, then the summary (checks.h); the exit status is 0 only when every
// check passed and a picture was compared.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "render/core/setup.h"
#include "render/d3d11/d3d11_compile.h"
#include "render/d3d11/d3d11_device.h"
#include "render/d3d11/d3d11_programs.h"
#include "render/d3d11/d3d11_window.h"
#include "runtime/core/switches.h"
#include "tests/render/d3d11/checks.h"
#include "tests/render/d3d11/picture_compare.h"
#include "tests/render/d3d11/runtime_stand_ins.h"
#include "tests/render/d3d11/watched_device.h"
#include "tests/render/d3d11/wine_run.h"
#include "tests/render/d3d11/wine_fixtures.h"
#include "tests/render/d3d11/wine_forms.h"

namespace {

using namespace kt_test::wine;

// ---- tolerances ----------------------------------------------------------------------------
//
// A picture of the Direct3D 11 back end against the GL back end's golden
// picture of the same fixture drawn with the same programs. Under wine the
// Direct3D device is wined3d over the same llvmpipe that drew the golden
// pictures, and the two agree to the bit (0 of 12288 and of 47616 pixels
// differ); the bound leaves what llvmpipe on another processor may round
// differently, as the GL pictures' own bound against their golden files
// does. A lost draw, a viewport or texel off by one, a wrong blend or a
// missing depth clear differs on far more pixels, by far more.
constexpr tolerance k_d3d11_against_gl{1, 0.005, 16};

// ---- the run's settings --------------------------------------------------------------------

struct settings {
  std::string golden = VORN_GL_GOLDEN;  // the GL golden pictures
  std::string out = ".";                // where a failed picture and its diff go
};

settings parse(int argc, char** argv) {
  settings s;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--golden" && k + 1 < argc) {
      s.golden = argv[++k];
    } else if (a == "--out" && k + 1 < argc) {
      s.out = argv[++k];
    } else if (a == "--verbose") {
      log_echo(1);
    } else {
      std::printf("usage: vorn_d3d11_test.exe [--golden FOLDER] [--out FOLDER] [--verbose]\n");
      std::exit(2);
    }
  }
  return s;
}

// The log's lines since the mark, as one line for a check.
std::string said_since(size_t mark) {
  std::string text = log_since(mark);
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "(nothing logged)" : text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The line of the log since the mark that holds part (without its
// newline), or every line when none does.
std::string line_with(size_t mark, const char* part) {
  const std::string text = log_since(mark);
  const size_t at = text.find(part);
  if (at == std::string::npos) return said_since(mark);
  const size_t start = text.rfind('\n', at), end = text.find('\n', at);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// ---- the hidden window ---------------------------------------------------------------------

// The device on a hidden window of the size, watched (watched_device.h),
// and closed with its window when this goes.
class device_on_window {
 public:
  device_on_window(int width, int height, int canvas_width, int canvas_height) {
    window_ = hidden_window("vorn_d3d11_test", width, height);
    native_ = render_native_window{window_, 0, 0};
    if (window_) device_ = watched_device(d3d11_device_open(&native_, canvas_width, canvas_height));
  }
  ~device_on_window() {
    if (device_) d3d11_device_close();
    if (window_) DestroyWindow(window_);
  }
  device_on_window(const device_on_window&) = delete;
  device_on_window& operator=(const device_on_window&) = delete;
  const render_device_ops* device() const { return device_; }
  bool has_window() const { return window_ != nullptr; }

 private:
  HWND window_ = nullptr;
  render_native_window native_{};
  const render_device_ops* device_ = nullptr;
};

// ---- the programs --------------------------------------------------------------------------

// Compiles every program of the back end as the device would, names those
// the compiler refuses with what it said, and gives each refused one its
// simplified form through the device's hook (the set-up needs every
// required program). Answers the refused programs.
std::set<std::string> programs_refused() {
  int count = 0;
  const d3d11_program_text* rows = d3d11_programs(&count);
  std::set<std::string> refused;
  std::string unread;
  for (int k = 0; k < count; ++k) {
    const d3d11_program_text& row = rows[k];
    const size_t mark = log_mark();
    std::vector<uint8_t> code;
    if (d3d11_compile(row.source, row.hlsl, row.hlsl_bytes, row.entry, row.profile, &code)) {
      note(std::string("compiles as it is: ") + row.name + " (" + row.profile + ", " + std::to_string(code.size()) +
           " bytes of code)");
      continue;
    }
    refused.insert(row.name);
    const std::string said = said_since(mark);
    note(std::string("REFUSED by this compiler: ") + row.name + ": " + said);
    // The line names the text and the entry point before the message.
    if (!contains(said, (std::string("[d3d11] ") + row.source + " " + row.entry + ": ").c_str()))
      unread += (unread.empty() ? "" : "; ") + said;
    const wine_form* form = wine_form_find(row.name);
    if (form) {
      d3d11_device_test_text(form->name, form->text);
      note("  its simplified form (tests/render/d3d11/programs) is given to the device in its place");
    } else {
      note("  it has no simplified form: the passes that need it fall back (no fixture draws with it)");
    }
  }
  check(refused.size() < size_t(count), "the compiler is there and compiles programs",
        std::to_string(count - int(refused.size())) + " of " + std::to_string(count) + " compile as they are");
  check(unread.empty(), "each refusal is logged under its text's name and entry point", unread);
  return refused;
}

// A text that calls a function no one defined: the compiler's message,
// read by its size (wine's is not NUL-terminated) and whatever its
// wording (wine's and Microsoft's differ), names the text and the symbol,
// and nothing past its end reaches the log.
void a_broken_text_is_reported() {
  const char text[] = "float4 main(float4 p : SV_Position) : SV_Target {\n  return vorn_missing_function(p);\n}\n";
  const size_t mark = log_mark();
  std::vector<uint8_t> code;
  const bool compiled = d3d11_compile("vorn_broken_text", text, sizeof text - 1, "main", "ps_5_0", &code);
  const std::string line = log_since(mark);
  const std::string prefix = "[d3d11] vorn_broken_text main: ";
  const std::string message = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "";
  bool clean = !message.empty() && message.back() == '\n' && message.find('\n') == message.size() - 1;
  for (char c : message) clean = clean && (c == '\n' || static_cast<unsigned char>(c) >= 0x20);
  check(!compiled && contains(message, "vorn_broken_text") && contains(message, "vorn_missing_function") && clean,
        "a broken text is refused with a message that names the text and the symbol, read whole",
        line.empty() ? "(nothing logged)" : line.substr(0, line.size() - 1));
}

// ---- the fixtures --------------------------------------------------------------------------

bool draws_with(const fixture& f, const std::string& name) {
  for (const char* p : f.programs)
    if (name == p) return true;
  return false;
}

// Whether the fixture is drawn with the simplified forms: when it draws
// with a refused program. Then the programs it draws with that compile as
// they are get their forms too (put in extra), so that its picture is that
// of the forms' golden picture.
bool give_fixture_forms(const fixture& f, const std::set<std::string>& refused, std::vector<std::string>* extra) {
  bool forms = false;
  for (const std::string& name : refused) forms = forms || draws_with(f, name);
  if (!forms) {
    note(std::string(f.name) + ": drawn with the programs as they are");
    return false;
  }
  for (const char* p : f.programs) {
    const wine_form* form = wine_form_find(p);
    if (refused.count(p) || !form) continue;
    d3d11_device_test_text(form->name, form->text);
    extra->push_back(p);
    note(std::string(f.name) + ": " + p +
         " compiles as it is, but is drawn with refused programs: its form is given too");
  }
  note(std::string(f.name) + ": drawn with the simplified forms of " + f.programs[0] + ", " + f.programs[1] + ", " +
       f.programs[2] + " and " + f.programs[3] + ", as this compiler needs");
  return true;
}

// The picture against its golden picture; a failed one is written with its
// diff beside the run.
void compare_with_golden(const settings& s, const fixture& f, bool forms, const std::vector<uint32_t>& picture) {
  const std::string name = golden_name(f, forms);
  std::vector<uint32_t> golden;
  int w = 0, h = 0;
  const bool read = read_ppm(s.golden + "/" + name, &golden, &w, &h);
  if (!check(read && w == f.view_width && h == f.view_height, std::string(f.name) + ": its GL golden picture " + name,
             read ? std::to_string(w) + " x " + std::to_string(h) : "cannot be read in " + s.golden))
    return;
  const difference d = compare(picture.data(), golden.data(), w, h, k_d3d11_against_gl);
  picture_compared();
  if (check(d.within, std::string(f.name) + ": the picture matches " + name, describe(d, k_d3d11_against_gl, w)))
    return;
  const std::string stem = s.out + "/d3d11_" + f.name + (forms ? "_forms" : "_real");
  const std::vector<uint32_t> diff =
      diff_picture(picture.data(), golden.data(), picture.size(), k_d3d11_against_gl.channel);
  if (write_ppm(stem + ".actual.ppm", picture.data(), w, h) && write_ppm(stem + ".diff.ppm", diff.data(), w, h))
    note("picture and diff written to " + stem + ".actual.ppm and " + stem + ".diff.ppm");
}

// The fixture on the device on a hidden window of its view: the set-up,
// the picture drawn twice and compared, the teardown.
void draw_on_device(const settings& s, const fixture& f, bool forms) {
  const std::string named = std::string(f.name) + ": ";
  size_t mark = log_mark();
  const device_on_window on(f.view_width, f.view_height, f.canvas_width, f.canvas_height);
  if (!check(on.device() != nullptr, named + "the device opens on a hidden window", said_since(mark))) return;
  const render_device_ops* device = on.device();
  int width = 0, height = 0;
  const bool sized = device->back_buffer_size(&width, &height) == 1;
  check(sized && width == f.view_width && height == f.view_height,
        named + "the back buffer is the window's client area", std::to_string(width) + " x " + std::to_string(height));
  mark = log_mark();
  const int made = rc_setup(device, f.canvas_width, f.canvas_height, k_pk_thread_off);
  if (!check(made == 1, named + "the set-up is made", line_with(mark, "[d3d11] back buffer"))) return;
  check(rc_objects_made().gpu_geometry == 1 && gpu_geometry_asked() == 1,
        named + "the geometry programs take their layout (the GPU path)", line_with(mark, " path"));
  const field fl(f.kind);
  const std::vector<uint32_t> picture = draw(device, f, fl.frame());
  if (check(!picture.empty(), named + "the picture is drawn and read back")) {
    compare_with_golden(s, f, forms, picture);
    const std::vector<uint32_t> again = draw(device, f, fl.frame());
    check(again == picture, named + "the same field again is the same picture");
  }
  rc_teardown();
  check(objects_left().empty(), named + "the teardown releases every object the set-up and the passes made",
        objects_left());
}

// One fixture with the programs it is drawn with; the forms given for it
// alone are taken back after it.
void draw_fixture(const settings& s, const fixture& f, const std::set<std::string>& refused) {
  note(std::string(f.name) + ": " + f.what);
  std::string lacking;
  for (const char* p : f.presenter_programs)
    if (p && refused.count(p)) lacking += (lacking.empty() ? "" : ", ") + std::string(p);
  if (!check(lacking.empty(), std::string(f.name) + ": the presenter programs it is drawn with compile as they are",
             lacking.empty() ? "" : "refused: " + lacking))
    return;
  std::vector<std::string> extra;
  const bool forms = give_fixture_forms(f, refused, &extra);
  draw_on_device(s, f, forms);
  for (const std::string& name : extra) d3d11_device_test_text(name.c_str(), nullptr);
}

// ---- precompiled code ----------------------------------------------------------------------

// A presenter program is made from its precompiled code first, and from its
// text when there is none or the device refuses the code; an R3D program
// is made from its code only when KT_R3D_BAKED asks, and without code it is
// then refused. The code is the compiler's own output for the program, given
// through the device's hook as a build would carry it.
void precompiled_code_first() {
  const device_on_window on(64, 48, 496, 384);
  if (!check(on.device() != nullptr, "precompiled code: the device opens")) return;
  const d3d11_program_text* row = d3d11_program_find("fullscreen_ps");
  std::vector<uint8_t> code;
  if (!check(row && d3d11_compile(row->source, row->hlsl, row->hlsl_bytes, row->entry, row->profile, &code),
             "precompiled code: fullscreen_ps compiles, giving its code"))
    return;
  const uint8_t junk[64] = {'n', 'o', 't', ' ', 'c', 'o', 'd', 'e'};
  struct row_case {
    const char* what;
    const uint8_t* code;
    uint32_t bytes;
    const char* said;  // null: nothing may be said
  };
  const row_case rows[] = {
      {"made from its code, with no compile", code.data(), uint32_t(code.size()), nullptr},
      {"code the device refuses: compiled from its text", junk, uint32_t(sizeof junk),
       "[d3d11] SHADER fullscreen_ps: THE PRECOMPILED BLOB WAS REFUSED ("},
      {"no code: compiled from its text", nullptr, 0,
       "[d3d11] SHADER fullscreen_ps: NO PRECOMPILED BLOB IN THIS BUILD -- FALLBACK: D3DCompile NOW"},
  };
  for (const row_case& r : rows) {
    if (r.code) d3d11_device_test_code("fullscreen_ps", r.code, r.bytes);
    const size_t mark = log_mark();
    const rd_program made = on.device()->create_program(k_rd_pixel_stage, "fullscreen_ps");
    const std::string said = log_since(mark);
    check(made.id != 0 && (r.said ? contains(said, r.said) : said.empty()),
          std::string("precompiled code: fullscreen_ps ") + r.what, said_since(mark));
    d3d11_device_test_code("fullscreen_ps", nullptr, 0);
  }
  _putenv_s("KT_R3D_BAKED", "1");
  kt_switches_reset();
  const size_t mark = log_mark();
  const rd_program baked = on.device()->create_program(k_rd_vertex_stage, "vs2d");
  check(baked.id == 0 && contains(log_since(mark), "[d3d11] r3d vs2d: no baked blob"),
        "precompiled code: KT_R3D_BAKED without code refuses an R3D program", said_since(mark));
  _putenv_s("KT_R3D_BAKED", "");
  kt_switches_reset();
}

// ---- the fallbacks -------------------------------------------------------------------------

constexpr int k_fallback_w = 64, k_fallback_h = 48, k_fallback_canvas_w = 496, k_fallback_canvas_h = 384;

// The set-up on a device with the compiler missing: it fails, with the
// compiler named, and leaves nothing made.
void without_the_compiler() {
  d3d11_device_test_no_compiler(1);
  size_t mark = log_mark();
  {
    const device_on_window on(k_fallback_w, k_fallback_h, k_fallback_canvas_w, k_fallback_canvas_h);
    if (check(on.device() != nullptr, "no compiler: the device still opens", said_since(mark))) {
      mark = log_mark();
      const int made = rc_setup(on.device(), k_fallback_canvas_w, k_fallback_canvas_h, k_pk_thread_off);
      const std::string said = said_since(mark);
      check(made == 0 && contains(said, "[d3d11] d3dcompiler_47.dll not found"),
            "no compiler: the set-up fails, saying the compiler is missing", said);
      check(objects_left().empty() && rc_objects_made().constants.id == 0 && rc_objects_made().sheet.id == 0,
            "no compiler: nothing is left made", objects_left());
      if (made) rc_teardown();
    }
  }
  d3d11_device_test_no_compiler(0);
}

// A program the device refuses: a required one ends the set-up with
// nothing left made; a refused geometry layout leaves the CPU path; the
// optional one changes nothing. Each time the set-up starts once the
// refusal is lifted.
void with_a_program_refused() {
  struct row {
    const char* what;
    const char* program;
    d3d11_test_refusal how;
    int made, gpu;
    const char* log;
  };
  const row rows[] = {
      {"the CPU path's pixel program is required", "ps3d", k_d3d11_refuse_program, 0, 0,
       "[d3d11] program ps3d: refused for a test"},
      {"the geometry program is required", "vs3dg", k_d3d11_refuse_program, 0, 0,
       "[d3d11] program vs3dg: refused for a test"},
      {"a refused geometry layout leaves the CPU path", "vs3dg", k_d3d11_refuse_layout, 1, 0,
       "[d3d11] GPU geometry shaders unavailable, using the CPU path"},
      {"the jinc2 filter's vertex program is optional", "vs2dc", k_d3d11_refuse_program, 1, 1,
       "[d3d11] program vs2dc: refused for a test"},
  };
  for (const row& r : rows) {
    const std::string named = std::string("refused ") + r.program + ": " + r.what;
    const device_on_window on(k_fallback_w, k_fallback_h, k_fallback_canvas_w, k_fallback_canvas_h);
    if (!check(on.device() != nullptr, named + ": the device opens")) continue;
    d3d11_device_test_refuse(r.program, r.how);
    size_t mark = log_mark();
    const int made = rc_setup(on.device(), k_fallback_canvas_w, k_fallback_canvas_h, k_pk_thread_off);
    const std::string said = said_since(mark);
    const int gpu = made ? rc_objects_made().gpu_geometry : 0;
    const bool as_expected = made == r.made && gpu == r.gpu && contains(said, r.log);
    check(as_expected, named,
          "set-up " + std::to_string(made) + ", GPU path " + std::to_string(gpu) + "; " +
              (as_expected ? line_with(mark, r.log) : said));
    if (made) rc_teardown();
    check(objects_left().empty(), named + ": nothing is left made", objects_left());
    d3d11_device_test_refuse(nullptr);
    mark = log_mark();
    const int again = rc_setup(on.device(), k_fallback_canvas_w, k_fallback_canvas_h, k_pk_thread_off);
    check(again == 1 && rc_objects_made().gpu_geometry == 1, named + ": lifted, the set-up is made on the GPU path",
          again ? "" : said_since(mark));
    if (again) rc_teardown();
  }
}

// No device on either driver: the open gives none, and says so.
void without_a_device() {
  d3d11_device_test_no_device(1);
  const size_t mark = log_mark();
  {
    const device_on_window on(k_fallback_w, k_fallback_h, k_fallback_canvas_w, k_fallback_canvas_h);
    const std::string said = said_since(mark);
    check(on.has_window() && on.device() == nullptr && contains(said, "[d3d11] no device ("),
          "no device: the open gives none, saying so", said);
  }
  d3d11_device_test_no_device(0);
}

}  // namespace

int main(int argc, char** argv) {
  run_begin();
  const settings s = parse(argc, argv);
  std::printf("The Direct3D 11 back end's test: golden pictures in %s\n", s.golden.c_str());
  const std::set<std::string> refused = programs_refused();
  a_broken_text_is_reported();
  for (const fixture& f : k_fixtures) draw_fixture(s, f, refused);
  precompiled_code_first();
  without_the_compiler();
  with_a_program_refused();
  without_a_device();
  d3d11_device_test_text(nullptr, nullptr);
  return summary();
}
