// The Direct3D 9 back end's device-free decisions. See rules.h.
#include "render/d3d9/rules.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Settles start-up, target-size, timing, capture and variant choices from the arguments alone,
// keeping no changing state of its own. What must last between calls sits in structures the caller
// owns: d3d9_rp_note adds to a window, d3d9_vr_next advances a refresh count, and d3d9_shot_parse
// fills the list whose entries d3d9_shot_take later marks. The CRC routine also serves
// d3d9_ppm_facts, which chains it row by row.
constexpr uint32_t k_halved_up_to = 262144;
constexpr uint32_t k_kept_back = 131072;
constexpr uint32_t k_target_most_w = 2048;
constexpr uint32_t k_view_w = 496, k_view_h = 384;
constexpr uint32_t k_magenta = 0xFF00FF;
constexpr uint32_t k_crc_poly = 0xEDB88320;

// These index the callers' part arrays, so the order and the count must stay in step with
// k_d3d9_rp_parts.
enum rp_part { k_apply = 0, k_2d, k_target, k_ctab, k_inst, k_end, k_plan, k_runs, k_pack };

}  // namespace

// The two rules meet without a jump: 262,144 gives 131,072 by halving, 262,145 gives 131,073 by
// subtraction.
uint32_t d3d9_vert_limit(uint32_t vb_max) { return vb_max <= k_halved_up_to ? vb_max / 2 : vb_max - k_kept_back; }

int r3d_d3d9_chosen(const char* kt_d3d9, int soft3d_set, int have_d3d9) {
  return have_d3d9 && !soft3d_set && kt_d3d9 && kt_d3d9[0] == '1' ? 1 : 0;
}

double d3d9_aspect(int32_t aspect_w, int32_t aspect_h) {
  return aspect_w > 0 && aspect_h > 0 ? double(aspect_w) / double(aspect_h) : 4.0 / 3.0;
}

void d3d9_target_size(const d3d9_size_in& in, uint32_t* width, uint32_t* height) {
  // A pair counts only when both sides are positive, so a switch of 640 x 0 falls through to the
  // next source. Lines round to the nearest width: 480 at 4/3 gives 640.
  if (in.switch_w > 0 && in.switch_h > 0) {
    *width = uint32_t(in.switch_w);
    *height = uint32_t(in.switch_h);
  } else if (in.internal_w > 0 && in.internal_h > 0) {
    *width = uint32_t(in.internal_w);
    *height = uint32_t(in.internal_h);
  } else if (in.lines > 0) {
    // Lines and aspect are small and positive: the product fits an int.
    const double w = std::floor(double(in.lines) * in.aspect + 0.5);
    *width = w >= double(k_target_most_w) ? k_target_most_w : w >= 1.0 ? uint32_t(w) : 1;
    *height = uint32_t(in.lines);
  } else {
    *width = in.view_w > 0 ? uint32_t(in.view_w) : k_view_w;
    *height = in.view_h > 0 ? uint32_t(in.view_h) : k_view_h;
  }
}

// ---- the render-time window ----

double d3d9_rp_total(const double p[k_d3d9_rp_parts]) {
  return p[k_apply] + p[k_2d] + p[k_target] + p[k_ctab] + p[k_end] + p[k_plan] + p[k_runs];
}

int d3d9_rp_note(d3d9_rp_window_t* w, uint64_t field, const double p[k_d3d9_rp_parts]) {
  for (int k = 0; k < k_d3d9_rp_parts; ++k) w->sum_us[k] += p[k];
  w->pictures++;
  const double total = d3d9_rp_total(p);
  if (total > w->worst_us) {
    w->worst_us = total;
    std::memcpy(w->worst_parts, p, sizeof w->worst_parts);
  }
  // Exactly 14,000 is not slow. The first 32 slow pictures keep records; later ones only raise
  // slow_lost but still answer 1.
  if (!(total > k_d3d9_slow_us)) return 0;
  if (w->slow_n >= k_d3d9_slow_records) {
    w->slow_lost++;
    return 1;
  }
  d3d9_slow_t& s = w->slow[w->slow_n++];
  s.field = field;
  s.total_ms = float(total * 0.001);
  for (int k = 0; k < k_d3d9_rp_parts; ++k) s.part_ms[k] = float(p[k] * 0.001);
  s.lock_wait_ms = 0.0f;
  return 1;
}

// ---- the refresh clock ----

int d3d9_vr_next(double rate, uint64_t field, uint64_t* k) {
  if (!(rate > 0.0)) return 0;
  // One call advances one refresh, so several can fall due in a field. At 120 Hz with *k at 1,
  // field 1 ends at 17.38 ms: calls answer 1 for 8.33 and 16.67 ms, then 0 for 25.
  const double period = 1000.0 / rate;
  // Refresh k + 1 scans out at (k + 1) F and is drawn a refresh before.
  if (double(field) * k_d3d9_field_ms < double(*k + 1) * period - period) return 0;
  ++*k;
  return 1;
}

// ---- the capture list ----

void d3d9_shot_parse(d3d9_shot_list_t* list, const char* text) {
  *list = d3d9_shot_list_t{};
  if (!text) return;
  const char* p = text;
  while (list->count < k_d3d9_shot_fields && *p >= '0' && *p <= '9') {
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + uint64_t(*p++ - '0');
    list->field[list->count++] = v;
    // A number must follow each comma: "12,,7" lists only 12.
    if (*p != ',') break;
    ++p;
  }
}

int d3d9_shot_take(d3d9_shot_list_t* list, uint64_t field, int catch_up) {
  // The exact match is sought through the whole list first, so a listed field marks its own entry
  // rather than an older one. It answers 1 even when already taken.
  for (int k = 0; k < list->count; ++k)
    if (list->field[k] == field) {
      list->taken[k] = 1;
      return 1;
    }
  if (!catch_up) return 0;
  for (int k = 0; k < list->count; ++k)
    if (!list->taken[k] && list->field[k] < field) {
      list->taken[k] = 1;
      return 1;
    }
  return 0;
}

// ---- variants ----

const char* const k_d3d9_variant_names[k_d3d9_shot_variants] = {
    "game", "ids", "nodepth", "nohiz", "k0.001", "k1", "vcolour", "nofog", "vsflat", "vsr10", "vsnocull"};

uint32_t d3d9_shotvar_mask(const char* value) {
  // Bit 0 stays clear: "game,ids" gives 6, and a null value gives 0xFFE.
  uint32_t mask = 0;
  for (int v = 1; v <= k_d3d9_shot_variants; ++v)
    if (!value || !*value || std::strstr(value, k_d3d9_variant_names[v - 1])) mask |= 1u << v;
  return mask;
}

const char* const k_d3d9_gpuvar_names[k_d3d9_gpu_variants] = {"base", "old",  "kill", "nohiz",
                                                              "psmin", "no2d", "540",  "384"};

int d3d9_gpuvar_parse(const char* value, int* cycle) {
  *cycle = 0;
  if (!value || !*value) return 0;
  if (std::strcmp(value, "cycle") == 0) {
    *cycle = 1;
    return 0;
  }
  for (int v = 0; v < k_d3d9_gpu_variants; ++v)
    if (std::strcmp(value, k_d3d9_gpuvar_names[v]) == 0) return v;
  return -1;
}

// ---- the picture's files ----

uint32_t d3d9_crc32(uint32_t crc, const uint8_t* bytes, size_t n) {
  // Complementing on entry and exit lets a result be passed back in to continue; a new checksum
  // starts from 0.
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; ++b) crc = crc & 1 ? crc >> 1 ^ k_crc_poly : crc >> 1;
  }
  return ~crc;
}

d3d9_ppm_facts_t d3d9_ppm_facts(const uint32_t* pixels, uint32_t width, uint32_t height, int count_ids) {
  d3d9_ppm_facts_t f{};
  std::vector<uint8_t> seen(count_ids ? 65536 : 0, 0);
  std::vector<uint8_t> row(size_t(width) * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = pixels[size_t(y) * width + x] & 0xFFFFFF;
      row[3 * x] = uint8_t(p >> 16);
      row[3 * x + 1] = uint8_t(p >> 8);
      row[3 * x + 2] = uint8_t(p);
      // Magenta and black are sorted out first, so id 0 is never counted.
      if (p == k_magenta)
        f.magenta++;
      else if (p == 0)
        f.black++;
      else if (count_ids && (p >> 16) == 0 && !seen[p & 0xFFFF]) {
        seen[p & 0xFFFF] = 1;
        f.ids++;
      }
    }
    f.crc = d3d9_crc32(f.crc, row.data(), row.size());
  }
  return f;
}
