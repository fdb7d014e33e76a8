// The asset dump's textures.
#include "menus/dump/dump_textures.h"

#include <cstdio>
#include <new>
#include <string>

#include "menus/dump/dump_index.h"
#include "menus/dump/dump_seen.h"
#include "r3d/base/r3d_types.h"
#include "r3d/front/r3d_game.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_tex.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// Rows and columns of the sheet wrap at 2,048, the native sheet's keys'
// rule: a rectangle of the imported car's page is hashed by the same rows
// of page 0.
constexpr uint32_t k_wrap = k_r3d_sheet_width - 1;
// The batch's alpha flags: contour and texture alpha.
constexpr uint32_t k_alpha_flags = k_batch_contour | k_batch_tex_alpha;
// The key check prints this many mismatches.
constexpr uint64_t k_mismatch_lines = 5;

struct rect {
  uint32_t x, y, width, height, format;
};

rect rect_of(const r3d_batch_t& b) {
  return {b.tex_origin & 0xFFFF, b.tex_origin >> 16, b.tex_size & 0xFFFF, b.tex_size >> 16, b.format};
}

// A rectangle hashed at a generation of the sheet.
struct slot {
  bool valid;
  uint16_t x, y, width, height;
  uint8_t format;
  int32_t generation;
};

slot g_tc[k_dump_tex_slots];

size_t slot_of(const rect& r) {
  const uint64_t h = (uint64_t(r.x) * 0x9E3779B1ull) ^ (uint64_t(r.y) << 11) ^ (uint64_t(r.width) << 23) ^
                     (uint64_t(r.height) << 31) ^ (uint64_t(r.format) << 41);
  return size_t(h ^ (h >> 17)) & (k_dump_tex_slots - 1);
}

bool holds(const slot& s, const rect& r, int32_t generation) {
  return s.valid && s.generation == generation && s.x == r.x && s.y == r.y && s.width == r.width &&
         s.height == r.height && s.format == r.format;
}

slot slot_for(const rect& r, int32_t generation) {
  return {true, uint16_t(r.x), uint16_t(r.y), uint16_t(r.width), uint16_t(r.height), uint8_t(r.format), generation};
}

// The throttle: the generation the last scan saw, the scans at it, and the
// field of the last scan (its low 32 bits).
struct throttle {
  bool scanned;
  int32_t generation;
  uint32_t scans_at_generation;
  uint32_t last_field;
};

dump_seen_set g_tex_seen;
throttle g_throttle;
bool g_header_made;
dump_tex_counts g_counts;

// A scan runs unless the sheet moved on since the last one and that one is
// less than 30 fields old.
bool throttle_allows(int32_t generation, uint64_t field) {
  throttle& t = g_throttle;
  if (t.scanned && generation != t.generation && uint32_t(field) - t.last_field < k_dump_tex_quiet_fields) {
    g_counts.throttled++;
    return false;
  }
  if (!t.scanned || generation != t.generation) t.scans_at_generation = 0;
  t.scanned = true;
  t.generation = generation;
  t.scans_at_generation++;
  t.last_field = uint32_t(field);
  return true;
}

// ---- the texture key check ----

enum class check { undecided, off, on };
check g_check = check::undecided;
uint64_t g_hash_under_test;

int texchk_hd(void*, uint64_t key, uint32_t, uint32_t, uint32_t, r3d_hd_desc_t*) {
  g_counts.hd_lookups++;
  if (key != g_hash_under_test) g_counts.hd_wrong_keys++;
  return 0;
}

void decide_check() {
  if (g_check != check::undecided) return;
  int32_t mode = 0;
  const bool wanted = kt_switch_number(kt_sw::KT_R3D_TEX, &mode) && mode >= 2;
  g_check = wanted && r3d_api_tex_active() ? check::on : check::off;
  if (g_check == check::on) r3d_api_set_hd_provider(texchk_hd, nullptr);
}

void check_key(const rect& r, uint64_t hash) {
  g_hash_under_test = hash;
  const uint64_t resident = r3d_api_tex_resident(r.format, r.x, r.y, r.width, r.height);
  g_counts.key_compared++;
  if (resident != hash && g_counts.key_mismatched++ < k_mismatch_lines) {
    kt_log_write("[r3d-tex-dump] key mismatch fmt %u %ux%u at (%u,%u): dump %016llx residency %016llx\n", r.format,
                 r.width, r.height, r.x, r.y, (unsigned long long)hash, (unsigned long long)resident);
  }
  (void)r3d_api_tex_hd(r.format, r.x, r.y, r.width, r.height);
}

// What the check found, at the dump's end.
void texchk_report() {
  if (g_check != check::on) return;
  kt_log_write("[r3d-tex-dump] residency keys compared with the dump's hashes: %lu, mismatching %lu; HD provider "
               "lookups %lu (wrong key %lu)\n",
               (unsigned long)g_counts.key_compared, (unsigned long)g_counts.key_mismatched,
               (unsigned long)g_counts.hd_lookups, (unsigned long)g_counts.hd_wrong_keys);
}

// ---- a new texture ----

// Its texels as red, green, blue and alpha bytes, its file and its index
// line, handed to push: false when the pixels could not be had or the
// queue did not take the job.
bool queue_texture(const r3d_frame_t& build, const r3d_batch_t& batch, const rect& r, uint64_t hash, uint64_t field,
                   dump_push_fn push) {
  dump_job job;
  job.rgba.reset(new (std::nothrow) uint8_t[size_t(4) * r.width * r.height]);
  if (!job.rgba) return false;
  uint8_t* out = job.rgba.get();
  for (uint32_t j = 0; j < r.height; j++) {
    const uint16_t* row = build.sheet + size_t((r.y + j) & k_wrap) * k_r3d_sheet_width;
    for (uint32_t i = 0; i < r.width; i++, out += 4) {
      const uint32_t c = r3d_texel(r.format, row[(r.x + i) & k_wrap]);
      out[0] = uint8_t(c >> 16);
      out[1] = uint8_t(c >> 8);
      out[2] = uint8_t(c);
      out[3] = uint8_t(c >> 24);
    }
  }
  char name[80];
  std::snprintf(name, sizeof name, "tex_%u_%ux%u_%016llx.png", r.format, r.width, r.height,
                (unsigned long long)hash);
  char line[200];
  std::snprintf(line, sizeof line, "%016llx,%u,%u,%u,%u,%u,%llu,%s,%d\n", (unsigned long long)hash, r.format,
                r.width, r.height, r.x, r.y, (unsigned long long)field, name, (batch.flags & k_alpha_flags) ? 1 : 0);
  job.png_path = std::string(k_dump_tex_folder) + name;
  job.width = int(r.width);
  job.height = int(r.height);
  job.index_path = k_dump_tex_index;
  job.index_text = line;
  return push(job);
}

}  // namespace

uint64_t dump_tex_hash(const uint16_t* sheet, uint32_t format, uint32_t x, uint32_t y, uint32_t width,
                       uint32_t height) {
  uint64_t h = kt_fnv1a64_byte(k_fnv1a64_basis, uint8_t(format));
  h = kt_fnv1a64_byte(h, uint8_t(width));
  h = kt_fnv1a64_byte(h, uint8_t(width >> 8));
  h = kt_fnv1a64_byte(h, uint8_t(height));
  h = kt_fnv1a64_byte(h, uint8_t(height >> 8));
  const uint16_t mask = r3d_texel_mask(format);
  for (uint32_t j = 0; j < height; j++) {
    const uint16_t* row = sheet + size_t((y + j) & k_wrap) * k_r3d_sheet_width;
    for (uint32_t i = 0; i < width; i++) {
      const uint32_t t = row[(x + i) & k_wrap] & mask;
      h = kt_fnv1a64_byte(kt_fnv1a64_byte(h, uint8_t(t)), uint8_t(t >> 8));
    }
  }
  return h;
}

void dump_tex_start() {
  dump_index_report(k_dump_tex_index, dump_index_load_seen(k_dump_tex_index, k_dump_tex_header, &g_tex_seen));
}

void dump_tex_scan(const r3d_frame_t* build, uint64_t field, dump_push_fn push) {
  if (!build || !build->sheet || !build->batches || build->batch_count == 0) return;
  if (!g_header_made) {
    dump_index_header(k_dump_tex_index, k_dump_tex_header);
    g_header_made = true;
  }
  const int32_t generation = build->sheet_generation;
  if (!throttle_allows(generation, field)) return;
  decide_check();
  g_counts.scans++;
  uint64_t left = k_dump_tex_budget;
  for (uint32_t i = 0; i < build->batch_count; i++) {
    const r3d_batch_t& batch = build->batches[i];
    if (!(batch.flags & k_batch_textured)) continue;
    const rect r = rect_of(batch);
    if (r.width == 0 || r.height == 0) continue;
    slot& s = g_tc[slot_of(r)];
    if (holds(s, r, generation)) {
      g_counts.cached++;
      continue;
    }
    const uint64_t texels = uint64_t(r.width) * r.height;
    if (texels > left) {
      g_counts.over_budget++;
      break;
    }
    left -= texels;
    const uint64_t hash = dump_tex_hash(build->sheet, r.format, r.x, r.y, r.width, r.height);
    g_counts.hashed++;
    if (g_check == check::on) check_key(r, hash);
    if (!g_tex_seen.contains(hash)) {
      // Not taken: the slot stays as it was, so a later scan tries again.
      if (!queue_texture(*build, batch, r, hash, field, push)) {
        g_counts.refused++;
        continue;
      }
      g_counts.queued++;
      g_tex_seen.insert(hash);
    }
    s = slot_for(r, generation);
  }
}

void dump_tex_report() { texchk_report(); }

const dump_tex_counts* dump_tex_counts_now() { return &g_counts; }
size_t dump_tex_seen() { return g_tex_seen.size(); }

void dump_tex_reset() {
  if (g_check == check::on) r3d_api_set_hd_provider(nullptr, nullptr);
  g_check = check::undecided;
  g_hash_under_test = 0;
  for (slot& s : g_tc) s = slot{};
  g_tex_seen.clear();
  g_throttle = throttle{};
  g_header_made = false;
  g_counts = dump_tex_counts{};
}
