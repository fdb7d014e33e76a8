// The imported car at run time. It owns the zip reader and the sibling
// archive's path handed over at launch, the background build's thread and
// result, the loaded pack (kept for the run: the textures are read from
// it), the sixteen part slots with copies of their words, the latch, and
// the counters of the exit report.
//
// The background thread writes only its result, which the game thread reads
// after joining it; everything else runs on the game thread.
#include "r3d/car/halvex.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "os/os_file.h"
#include "r3d/base/r3d_memories.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_poly.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/field_clock.h"

namespace {

constexpr uint32_t k_path_chars = 1023;
constexpr uint32_t k_link_model = 0x1000000;
constexpr uint32_t k_states = 64;
// A pack file named by the developer switch: at least a header and a byte.
constexpr uint64_t k_asset_min = 33;
constexpr uint64_t k_asset_max = 64ull << 20;
constexpr int k_undecided = -1;

struct slot {
  uint32_t address;
  uint32_t count;  // 0: empty
  uint32_t* words;
  char name[k_hlx_name_bytes + 1];
};

// ---- state ------------------------------------------------------------------------------

kaltorrecomp_halvex_zip_ops g_zops;
bool g_have_zops;
char g_zpath[k_path_chars + 1];

std::thread g_pre_thr;
int g_pre_started;
uint8_t* g_pre_b;  // written by the thread
uint64_t g_pre_n;
bool g_stop_registered;  // once a run: outlives resets

int g_tried;
int g_ok;
uint8_t* g_file;
uint64_t g_file_n;
bool g_file_built;  // from the builder (else read from a file)
slot g_part[k_hlx_max_parts];
uint64_t g_tex;  // offset of the first texture record in g_file
int32_t g_ntex;

int32_t g_latched;
uint32_t g_uploads;
uint32_t g_drawn[k_hlx_max_parts];
uint64_t g_states_seen;
uint64_t g_last_field;
int32_t g_logged_res;
int g_debug = k_undecided;
bool g_console_told;
bool g_report_registered;  // once a run: outlives resets

// Why the car is not offered reaches the console once a run; the log has
// every line.
void tell_console(const char* line) {
  if (g_console_told || !line || !line[0]) return;
  g_console_told = true;
  kt_console_puts(line);
}

__attribute__((format(printf, 1, 2))) void refuse(const char* format, ...) {
  char line[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  kt_log_write("%s", line);
  tell_console(line);
}

void free_file() {
  if (g_file_built) kaltorrecomp_halvex_free_pack(g_file);
  else std::free(g_file);
  g_file = nullptr;
  g_file_n = 0;
  g_file_built = false;
}

void free_slots() {
  for (slot& s : g_part) {
    std::free(s.words);
    s = slot{};
  }
}

// ---- the background build -------------------------------------------------------------------

void preload_body() { g_pre_b = kaltorrecomp_halvex_build_pack(&g_zops, g_zpath, &g_pre_n); }

// Waits for the background build and takes its pack (null when it failed).
uint8_t* join_preload(uint64_t* length) {
  *length = 0;
  if (!g_pre_started) return nullptr;
  g_pre_thr.join();
  g_pre_started = 0;
  uint8_t* pack = g_pre_b;
  *length = g_pre_n;
  g_pre_b = nullptr;
  g_pre_n = 0;
  return pack;
}

bool sibling_opens() {
  if (!g_have_zops || !g_zpath[0]) return false;
  void* handle = g_zops.open(g_zpath);
  if (!handle) return false;
  g_zops.close(handle);
  return true;
}

// ---- parse and place --------------------------------------------------------------------------

// Places a checked pack: each part's slot gets its address, count, a copy
// of its words and its name. A pack that does not parse places nothing.
bool place(const uint8_t* pack, uint64_t length) {
  halvex_view view;
  const char* why = nullptr;
  if (!halvex_pack_parse(pack, length, &view, &why)) {
    kt_log_write("halvex: the pack does not parse: %s\n", why);
    return false;
  }
  free_slots();
  for (uint32_t p = 0; p < view.part_count; p++) {
    const halvex_view_part& vp = view.parts[p];
    slot& s = g_part[vp.index];
    std::free(s.words);
    s = slot{};
    s.words = static_cast<uint32_t*>(std::malloc(vp.count ? 4ull * vp.count : 4));
    if (!s.words) {
      kt_log_write("halvex: out of memory for part %s\n", vp.name);
      free_slots();
      return false;
    }
    std::memcpy(s.words, pack + vp.words_at, 4ull * vp.count);
    std::memcpy(s.name, vp.name, sizeof s.name);
    s.address = vp.address;
    s.count = vp.count;
  }
  g_tex = view.textures_at;
  g_ntex = int32_t(view.texture_count);
  return true;
}

// The placed pack stays for the run: the textures are read from it.
int keep(uint8_t* pack, uint64_t length, bool built) {
  g_file = pack;
  g_file_n = length;
  g_file_built = built;
  g_ok = 1;
  return 1;
}

// The developer's pack file (KT_HALVEX_ASSET): untrusted bytes, checked
// whole before anything is placed.
int load_asset(const char* path) {
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  int error = 0;
  os_read_result r = os_file_read(path, k_asset_max, &bytes, &size, &error);
  uint8_t* pack = r == k_os_read_ok && size >= k_asset_min ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
  if (pack) std::memcpy(pack, bytes.data(), size);
  if (!pack || !place(pack, size)) {
    std::free(pack);
    refuse("halvex: %s is not a pack: the latch does nothing\n", path);
    return 0;
  }
  return keep(pack, size, false);
}

int load_built() {
  uint64_t n = 0;
  uint8_t* pack = nullptr;
  if (g_pre_started) {
    pack = join_preload(&n);
    if (!pack) {
      kt_log_write("halvex: the pack built at start is %s\n", "missing (see the refusal above)");
      tell_console(halvex_build_report());
      return 0;
    }
  } else {
    pack = kaltorrecomp_halvex_build_pack(&g_zops, g_zpath, &n);
    if (!pack) {
      tell_console(halvex_build_report());
      return 0;
    }
  }
  if (!place(pack, n)) {
    refuse("halvex: %s: the built pack did not parse: the latch does nothing\n", g_zpath);
    kaltorrecomp_halvex_free_pack(pack);
    return 0;
  }
  return keep(pack, n, true);
}

// ---- residency ----------------------------------------------------------------------------------

// The polygon RAM the car is checked against: the mirror, or with emulated
// memories the board's own when the mirror is unavailable.
const uint32_t* poly_words(uint64_t* words) {
  size_t size = 0;
  const uint32_t* mirror = r3d_api_model_poly(&size);
  if (!mirror && r3d_emu_mem() != 0) {
    uint64_t board = 0;
    mirror = reinterpret_cast<const uint32_t*>(bus_poly(&board));
    size = mirror ? size_t(board) : 0;
  }
  *words = mirror ? size / 4 : 0;
  return mirror;
}

bool any_slot_differs() {
  uint64_t n = 0;
  const uint32_t* poly = poly_words(&n);
  for (const slot& s : g_part) {
    if (s.count == 0) continue;
    uint64_t last = uint64_t(s.address) + s.count - 1;
    if (!poly || last >= n) return true;
    if (poly[s.address] != s.words[0] || poly[last] != s.words[s.count - 1]) return true;
  }
  return false;
}

void rewrite_parts() {
  uint64_t board_bytes = 0;
  uint8_t* board = r3d_emu_mem() != 0 ? bus_poly(&board_bytes) : nullptr;
  for (const slot& s : g_part) {
    if (s.count == 0) continue;
    r3d_api_model_write(k_model_kind_upload, k_cause_other, s.address, s.words, s.count);
    if (board && (uint64_t(s.address) + s.count) * 4 <= board_bytes) {
      std::memcpy(board + uint64_t(s.address) * 4, s.words, 4ull * s.count);
    }
  }
  g_uploads++;
}

void fill_private_page() {
  uint64_t at = g_tex;
  for (int32_t t = 0; t < g_ntex; t++) {
    halvex_view_tex tex;
    uint64_t next = halvex_pack_texture(g_file, at, &tex);
    size_t n = size_t(tex.w) * tex.h;
    auto* texels = static_cast<uint16_t*>(std::malloc(n ? n * 2 : 2));
    if (!texels) {
      kt_log_write("halvex: out of memory for texture %d of the private page\n", t);
      return;
    }
    std::memcpy(texels, g_file + tex.texels_at, n * 2);
    r3d_api_tex_private(tex.x, tex.y, tex.w, tex.h, tex.format, texels);
    std::free(texels);
    at = next;
  }
}

uint32_t resident_words() {
  uint32_t n = 0;
  for (const slot& s : g_part) n += s.count;
  return n;
}

// ---- the exit report --------------------------------------------------------------------------

void report_at_exit() {
  for (uint32_t p = 0; p < k_hlx_max_parts; p++) {
    if (g_part[p].count) kt_log_write("halvex: %s drawn %u times\n", g_part[p].name, g_drawn[p]);
  }
  kt_log_write("halvex: %u uploads, private page %s, game states seen %016llX, last drawn in field %llu\n",
               g_uploads, r3d_api_tex_private_armed() ? "armed" : "not armed", (unsigned long long)g_states_seen,
               (unsigned long long)g_last_field);
}

int debug_on() {
  if (g_debug == k_undecided) g_debug = kt_switch_is(kt_sw::KT_DEBUG_HALVEX, "1") ? 1 : 0;
  return g_debug;
}

}  // namespace

// ---- start-up -------------------------------------------------------------------------------------

void kaltorrecomp_halvex_set_romzip(const kaltorrecomp_halvex_zip_ops* zip, const char* sibling_path) {
  if (g_pre_started) {
    kt_log_write("halvex: the archive cannot change while the pack is being built\n");
    return;
  }
  g_have_zops = zip && zip->open && zip->stream && zip->close;
  g_zops = g_have_zops ? *zip : kaltorrecomp_halvex_zip_ops{};
  g_zpath[0] = 0;
  if (sibling_path && std::strlen(sibling_path) <= k_path_chars) {
    std::strcpy(g_zpath, sibling_path);
  } else if (sibling_path) {
    kt_log_write("halvex: the sibling archive's path is longer than %u characters\n", k_path_chars);
  }
  if (sibling_opens()) r3d_api_tex_private_reserve();
}

void kaltorrecomp_halvex_preload() {
  if (g_pre_started || g_tried || !g_have_zops) return;
  if (kt_switch_is(kt_sw::KT_HALVEX_PRELOAD, "0") || kt_switch_text(kt_sw::KT_HALVEX_ASSET)) return;
  // Without the chip table the build could only refuse: it is left to the
  // first time the car is asked for, which says why.
  if (!halvex_chips_filled(halvex_chips()) || !sibling_opens()) return;
  g_pre_b = nullptr;
  g_pre_n = 0;
  // A thread the system will not make leaves the build to the first time
  // the car is asked for.
  try {
    g_pre_thr = std::thread(preload_body);
  } catch (const std::system_error&) {
    return;
  }
  g_pre_started = 1;
  if (!g_stop_registered) {
    g_stop_registered = true;
    std::atexit(kaltorrecomp_halvex_stop);
  }
}

void kaltorrecomp_halvex_stop() {
  if (!g_pre_started) return;
  halvex_build_cancel(1);
  uint64_t n = 0;
  kaltorrecomp_halvex_free_pack(join_preload(&n));
  halvex_build_cancel(0);
}

int kaltorrecomp_halvex_building() { return g_pre_thr.joinable() ? 1 : 0; }

int kaltorrecomp_halvex_dump(const char* path) {
  if (!g_have_zops) {
    refuse("halvex: no zip reader registered\n");
    return 1;
  }
  uint64_t n = 0;
  uint8_t* pack = join_preload(&n);
  if (!pack) pack = kaltorrecomp_halvex_build_pack(&g_zops, g_zpath, &n);
  if (!pack) {
    tell_console(halvex_build_report());
    return 1;
  }
  int error = path ? os_file_replace(path, pack, n) : EINVAL;
  kaltorrecomp_halvex_free_pack(pack);
  if (error != 0) {
    refuse("halvex: cannot write %s\n", path ? path : "(no path)");
    return 1;
  }
  kt_log_write("halvex: wrote the pack to %s (%llu bytes)\n", path, (unsigned long long)n);
  return 0;
}

// ---- the pack -----------------------------------------------------------------------------------

int kaltorrecomp_halvex_available() {
  if (g_tried) return g_ok;
  g_tried = 1;
  if (!r3d_api_tex_private_reserved()) return 0;
  if (const char* asset = kt_switch_text(kt_sw::KT_HALVEX_ASSET)) return load_asset(asset);
  if (!g_have_zops) {
    refuse("halvex: no velmarex.zip reader: the latch does nothing\n");
    return 0;
  }
  return load_built();
}

// ---- the latch ----------------------------------------------------------------------------------

void kaltorrecomp_halvex_set(int32_t value) {
  int32_t was = g_latched;
  if (value != 0) {
    if (!g_tried) (void)kaltorrecomp_halvex_available();
    g_latched = g_ok ? value : 0;
  } else {
    g_latched = 0;
  }
  if (g_latched != was) {
    kt_log_write("halvex: latch %d -> %d in field %llu\n", was, g_latched,
                 (unsigned long long)kaltorrecomp_frame_count());
  }
}

void kaltorrecomp_halvex_confirm(int32_t car, int32_t view_held, int32_t value) {
  kt_log_write("halvex: car %d confirmed, VIEW %s, in field %llu\n", car, view_held ? "held" : "not held",
               (unsigned long long)kaltorrecomp_frame_count());
  kaltorrecomp_halvex_set(value);
}

int32_t kaltorrecomp_halvex_latched() {
  if (debug_on()) return kaltorrecomp_halvex_available();
  return g_latched;
}

// ---- drawing ------------------------------------------------------------------------------------

int kaltorrecomp_halvex_resident() {
  if (!kaltorrecomp_halvex_latched() || !g_ok) return 0;
  bool rewritten = any_slot_differs();
  if (rewritten) rewrite_parts();
  if (!r3d_api_tex_private_armed() && g_ntex > 0) fill_private_page();
  if (rewritten && g_logged_res == 0) {
    g_logged_res++;
    kt_log_write("halvex: resident: %u words from word 0x%X, %d textures, private page %s\n", resident_words(),
                 k_hlx_first_word, g_ntex, r3d_api_tex_private_armed() ? "armed" : "not armed");
  }
  return 1;
}

void kaltorrecomp_halvex_drawn_in(uint32_t state) {
  g_last_field = kaltorrecomp_frame_count();
  if (state >= k_states || (g_states_seen >> state & 1)) return;
  g_states_seen |= 1ull << state;
  kt_log_write("halvex: drawn in game state %u (field %llu)\n", state, (unsigned long long)g_last_field);
}

uint32_t kaltorrecomp_halvex_child(uint32_t part) {
  if (part >= k_hlx_max_parts || g_part[part].count == 0) return 0;
  if (!g_report_registered) {
    g_report_registered = true;
    std::atexit(report_at_exit);
  }
  g_drawn[part]++;
  return g_part[part].address | k_link_model;
}

uint32_t kaltorrecomp_halvex_uploads() { return g_uploads; }

// ---- tests --------------------------------------------------------------------------------------

void kaltorrecomp_halvex_reset() {
  kaltorrecomp_halvex_stop();
  free_file();
  free_slots();
  g_zops = {};
  g_have_zops = false;
  g_zpath[0] = 0;
  g_tried = 0;
  g_ok = 0;
  g_tex = 0;
  g_ntex = 0;
  g_latched = 0;
  g_uploads = 0;
  std::memset(g_drawn, 0, sizeof g_drawn);
  g_states_seen = 0;
  g_last_field = 0;
  g_logged_res = 0;
  g_debug = k_undecided;
  g_console_told = false;
  halvex_set_chips(nullptr);
}
