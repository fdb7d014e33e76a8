// The Direct3D 9 back end's decisions that need no device: the vertex
// limit it gives the scene model, the 3D target's size, the slow-picture
// window of the render-time report, the refresh clock's due refreshes, the
// capture list of KT_D3D_SHOT, the shot-variant selection, the GPU-variant
// names, the picture CRC and the choice of this back end by the platform.
// Plain functions over plain values, so they run on every platform.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- start-up ----

// The vertex limit for a vertex buffer of vb_max vertices: half of it up
// to 262,144, else all but 131,072.
[[nodiscard]] uint32_t d3d9_vert_limit(uint32_t vb_max);

// The platform's choice: 1 when KT_D3D9's value begins "1", KT_SOFT3D is
// unset and the build has a Direct3D 9 device at all.
[[nodiscard]] int r3d_d3d9_chosen(const char* kt_d3d9, int soft3d_set, int have_d3d9);

// ---- one picture ----

struct d3d9_size_in {
  int switch_w, switch_h;      // KT_D9_TARGET, 0 when unset
  int internal_w, internal_h;  // the packet's internal size
  int lines;                   // the declared resolution lines, 0 none
  double aspect;               // the declared aspect (4/3 by default)
  int view_w, view_h;          // the packet's view
};
// The 3D target's size by its first match: the switch, the internal size,
// the lines at the aspect (at most 2,048 wide), the view (496 x 384 for a
// side not above 0).
void d3d9_target_size(const d3d9_size_in& in, uint32_t* width, uint32_t* height);
// The aspect of a declared video option: width / height parts when both
// are above 0, else 4/3.
[[nodiscard]] double d3d9_aspect(int32_t aspect_w, int32_t aspect_h);

// ---- the render-time window ----

constexpr int k_d3d9_rp_parts = 9;  // apply, 2D, target, ctab, inst, end, plan, runs, pack
constexpr int k_d3d9_slow_records = 32;
constexpr double k_d3d9_slow_us = 14000.0;

struct d3d9_slow_t {
  uint64_t field;
  float total_ms;
  float part_ms[k_d3d9_rp_parts];
  float lock_wait_ms;  // nothing measures it: 0
};

struct d3d9_rp_window_t {
  double sum_us[k_d3d9_rp_parts];
  uint64_t pictures;
  double worst_us;
  double worst_parts[k_d3d9_rp_parts];
  d3d9_slow_t slow[k_d3d9_slow_records];
  int slow_n;
  uint32_t slow_lost;
};
// One ended picture's parts (microseconds, each already its growth): added
// to the sums; its total (every part but the instance texture and packing,
// which the runs and apply hold) kept as the worst when it beats it, and
// recorded as slow above 14 ms while room is left (else counted). 1 when it
// was slow.
int d3d9_rp_note(d3d9_rp_window_t* window, uint64_t field, const double parts_us[k_d3d9_rp_parts]);
[[nodiscard]] double d3d9_rp_total(const double parts_us[k_d3d9_rp_parts]);

// ---- the refresh clock ----

constexpr double k_d3d9_field_ms = 17.38404839719074;

// The next refresh due by the end of field n at rate Hz: 1 with *k
// advanced when refresh k + 1 is drawn by then (it is drawn one refresh
// before its scan-out at (k + 1) x 1000 / rate ms).
[[nodiscard]] int d3d9_vr_next(double rate, uint64_t field, uint64_t* k);

// ---- the capture list ----

constexpr int k_d3d9_shot_fields = 64;
struct d3d9_shot_list_t {
  uint64_t field[k_d3d9_shot_fields];
  uint8_t taken[k_d3d9_shot_fields];
  int count;
};
// Decimal field numbers separated by commas, at most 64, up to the first
// other character.
void d3d9_shot_parse(d3d9_shot_list_t* list, const char* text);
// 1 when the field is listed (its entry taken), or, with catch_up, when an
// entry not yet taken lies below it (a field the worker skipped: that entry
// is taken).
[[nodiscard]] int d3d9_shot_take(d3d9_shot_list_t* list, uint64_t field, int catch_up);

// ---- variants ----

constexpr int k_d3d9_shot_variants = 11;
// The shot variants' names, 1 to 11 at [0] to [10].
extern const char* const k_d3d9_variant_names[k_d3d9_shot_variants];
// Bit v for each variant v whose name occurs in the value; every variant
// when it is null or empty.
[[nodiscard]] uint32_t d3d9_shotvar_mask(const char* value);

constexpr int k_d3d9_gpu_variants = 8;
extern const char* const k_d3d9_gpuvar_names[k_d3d9_gpu_variants];
// The GPU variant of a KT_D9_GPUVAR value: 0 for none; its number for one
// of the eight names; 0 with *cycle 1 for "cycle"; -1 for anything else.
[[nodiscard]] int d3d9_gpuvar_parse(const char* value, int* cycle);

// ---- the picture's files ----

struct d3d9_ppm_facts_t {
  uint32_t crc;  // CRC-32 of the R, G, B bytes
  uint64_t magenta, black;
  uint64_t ids;  // distinct low 16 bits among the other pixels with red 0
};
// The facts of width x height pixels 0x??RRGGBB, rows top first.
d3d9_ppm_facts_t d3d9_ppm_facts(const uint32_t* pixels, uint32_t width, uint32_t height, int count_ids);
// The standard CRC-32 continued over the bytes.
[[nodiscard]] uint32_t d3d9_crc32(uint32_t crc, const uint8_t* bytes, size_t n);
