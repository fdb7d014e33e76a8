// Environment-mapped models and reflecting props. Every value is a single
// precision float and every product, sum and quotient is rounded to single
// as it is formed, in the guest's order; the constants are the program
// image's, read on every call.
//
// A vertex is worked out with the host's float operations, which give the
// guest's values for every number. Their NaNs are the host's (its negative
// default, and with two NaN operands whichever the compiler put first), so
// a vertex whose result holds a NaN is worked out again with the guest's
// operations (guest_single), which pass a NaN on as the guest does: every
// value a vertex leaves flows into its u and v, so a NaN anywhere shows
// there.
#include "game/world/envmap.h"

#include <cmath>

#include "game/cars/car_map.h"
#include "game/course/course_services.h"
#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/world/models.h"
#include "game/world/world_map.h"
#include "r3d/walk/r3d_poly.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

// The matrix's values by role (f20-f31 order).
constexpr int k_x = 0;
constexpr int k_y = 3;
constexpr int k_z = 6;
constexpr int k_t = 9;

// The eye's world position in the camera director record.
constexpr uint32_t k_director_eye = 88;
// The cause tag of the props' model writes.
constexpr uint32_t k_props_cause = 4;
// The guest's charges of the per-field routine's steps: the parity test,
// the sight test, the turn, a polygon, the upload.
constexpr uint32_t k_charge_parity = 13;
constexpr uint32_t k_charge_sight = 14;
constexpr uint32_t k_charge_turn = 10;
constexpr uint32_t k_charge_polygon = 13;
constexpr uint32_t k_charge_upload = 14;

bool g_count_zero_logged;
bool g_props_cap_logged;
bool g_no_copy_logged;

float f32_at(uint32_t address) { return kt_bits_float(kt_r32(address)); }

// A model word's value (model words are stored byte-reversed).
uint32_t model_word(uint32_t address) { return __builtin_bswap32(kt_r32(address)); }
void put_model_word(uint32_t address, uint32_t value) {
  kt_w32(address, __builtin_bswap32(value));
}

// The vertex count of the polygon record whose header word 0 is w0.
uint32_t vertex_count(uint32_t w0) {
  return kt_r8(k_vertex_count_table + (w0 & 0xF) + 16 * ((w0 >> 6) & 1));
}

// A count of 0 lies outside the tables' design (the guest's loop would run
// on for 2^32 vertices): such a polygon gets no vertices here.
uint32_t checked_count(uint32_t record, uint32_t w0) {
  uint32_t count = vertex_count(w0);
  if (count == 0 && !g_count_zero_logged) {
    kt_log_write("[envmap] polygon at %08X has a vertex count of 0: its vertices are skipped\n",
                 record);
    g_count_zero_logged = true;
  }
  return count;
}

// The single-precision operations a vertex is worked out with: the host's,
// and the guest's with its NaNs (operands in the guest instruction's order).
struct host_ops {
  static float add(float a, float b) { return a + b; }
  static float sub(float a, float b) { return a - b; }
  static float mul(float a, float b) { return a * b; }
  static float quo(float a, float b) { return a / b; }
  static float root(float a) { return std::sqrt(a); }
};
struct guest_ops {
  static float add(float a, float b) { return guest_single::add(a, b); }
  static float sub(float a, float b) { return guest_single::sub(a, b); }
  static float mul(float a, float b) { return guest_single::mul(a, b); }
  static float quo(float a, float b) { return guest_single::quo(a, b); }
  // A NaN operand's NaN, quieted; below zero the positive default.
  static float root(float a) { return guest_single::nan_of(std::sqrt(a), a, a); }
};

bool is_nan(float x) { return x != x; }

// M applied to p, and the rotation alone applied to n (the matrix module's
// order: the x term first, the translation added to it, then y and z).
template <class O>
void apply_point(const envmap_matrix& m, const float p[3], float out[3]) {
  for (int i = 0; i < 3; i++) {
    float first = O::add(O::mul(m.v[k_x + i], p[0]), m.v[k_t + i]);
    out[i] = O::add(O::add(first, O::mul(m.v[k_y + i], p[1])), O::mul(m.v[k_z + i], p[2]));
  }
}
template <class O>
void apply_dir(const envmap_matrix& m, const float n[3], float out[3]) {
  for (int i = 0; i < 3; i++) {
    out[i] = O::add(O::add(O::mul(m.v[k_x + i], n[0]), O::mul(m.v[k_y + i], n[1])),
                    O::mul(m.v[k_z + i], n[2]));
  }
}

void read3(uint32_t address, float out[3]) {
  for (int i = 0; i < 3; i++) out[i] = f32_at(address + 4 * uint32_t(i));
}

// (a.x b.x + a.y b.y) + a.z b.z.
template <class O>
float dot3(const float a[3], const float b[3]) {
  return O::add(O::add(O::mul(a[0], b[0]), O::mul(a[1], b[1])), O::mul(a[2], b[2]));
}

// The unit vector of the eye ray through p.
template <class O>
void unit(const float p[3], float out[3]) {
  float length = O::root(dot3<O>(p, p));
  for (int i = 0; i < 3; i++) out[i] = O::quo(p[i], length);
}

uint32_t pack_uv(int32_t u, int32_t v) {
  return static_cast<uint32_t>(u) << 16 | (static_cast<uint32_t>(v) & 0xFFFF);
}

uint32_t props_row(uint32_t course) { return k_props_rows + k_props_row_bytes * course; }

// The word that a row's indirect word leads to.
uint32_t row_indirect(uint32_t row, uint32_t field) {
  return kt_r32(kt_r32(row + field) - k_props_row_bias);
}

// The number of props in a row, at most the sub-record's room.
uint32_t prop_count(uint32_t row) {
  uint32_t first = kt_r32(row + k_props_row_first);
  uint32_t end = kt_r32(row + k_props_row_end);
  if (first == 0 || end <= first) return 0;
  uint64_t count = (uint64_t{end} - first + k_prop_record_bytes - 1) / k_prop_record_bytes;
  if (count > k_props_max) {
    if (!g_props_cap_logged) {
      kt_log_write("[envmap] course row %08X lists %llu props: only the first %u are kept\n", row,
                   static_cast<unsigned long long>(count), k_props_max);
      g_props_cap_logged = true;
    }
    count = k_props_max;
  }
  return uint32_t(count);
}

}  // namespace

// ---- the sphere map (attract car) -------------------------------------------------------

envmap_matrix envmap_matrix_current() {
  envmap_matrix m;
  for (int i = 0; i < k_mtx_values; i++) m.v[i] = static_cast<float>(kt_ctx.f[k_mtx_first_reg + i]);
  return m;
}

namespace {

// The sphere map's constants, read from the program image once a pass.
struct sphere_constants {
  float threshold;  // least view-space normal z
  float limit;      // greatest normal-eye dot product
  float k3, k2;     // the Newton step's terms
  float one;
};
sphere_constants sphere_constants_read() {
  return {f32_at(k_envmap_min_z), f32_at(k_envmap_dot_limit), f32_at(k_envmap_newton_k3),
          f32_at(k_image_half), f32_at(k_image_one)};
}

// The nearest integer of a single, ties to even, as kt_round_i32 gives it:
// below 2^22 in magnitude by adding and taking away 1.5 x 2^23 (exact in
// the default rounding mode), without a library call.
inline int32_t round_even(float x) {
  if (std::fabs(x) < 0x1p22f) return static_cast<int32_t>((x + 0x1.8p23f) - 0x1.8p23f);
  return kt_round_i32(x);
}

// A sphere-map vertex's inputs from its reflection record.
struct sphere_in {
  float n[3], p[3], s;
};
// What a vertex gives: the turned normal, the unit eye ray, u and v before
// rounding.
struct sphere_out {
  float n[3], e[3], u, v;
};

// The normal's view-space z, which the threshold is compared with.
template <class O>
[[gnu::always_inline]] inline float sphere_turned_z(const envmap_matrix& m, const sphere_in& in) {
  return O::add(O::add(O::mul(m.v[k_x + 2], in.n[0]), O::mul(m.v[k_y + 2], in.n[1])),
                O::mul(m.v[k_z + 2], in.n[2]));
}

// The steps as env_map_uv_run describes them, from the view-space z on.
template <class O>
[[gnu::always_inline]] inline sphere_out sphere_map(const envmap_matrix& m,
                                                    const sphere_constants& k,
                                                    const sphere_in& in, float nz) {
  const float n0 = in.n[0], n1 = in.n[1], n2 = in.n[2];
  const float p0 = in.p[0], p1 = in.p[1], p2 = in.p[2];
  const float s = in.s;
  const float nx = O::add(O::add(O::mul(m.v[k_x], n0), O::mul(m.v[k_y], n1)), O::mul(m.v[k_z], n2));
  const float ny = O::add(O::add(O::mul(m.v[k_x + 1], n0), O::mul(m.v[k_y + 1], n1)),
                          O::mul(m.v[k_z + 1], n2));
  const float px = O::add(O::add(O::add(O::mul(m.v[k_x], p0), m.v[k_t]), O::mul(m.v[k_y], p1)),
                          O::mul(m.v[k_z], p2));
  const float py =
      O::add(O::add(O::add(O::mul(m.v[k_x + 1], p0), m.v[k_t + 1]), O::mul(m.v[k_y + 1], p1)),
             O::mul(m.v[k_z + 1], p2));
  const float pz =
      O::add(O::add(O::add(O::mul(m.v[k_x + 2], p0), m.v[k_t + 2]), O::mul(m.v[k_y + 2], p1)),
             O::mul(m.v[k_z + 2], p2));
  const float length =
      O::root(O::add(O::add(O::mul(px, px), O::mul(py, py)), O::mul(pz, pz)));
  const float ex = O::quo(px, length), ey = O::quo(py, length), ez = O::quo(pz, length);

  float dot = O::add(O::add(O::mul(nx, ex), O::mul(ny, ey)), O::mul(nz, ez));
  if (dot > k.limit) dot = k.limit;
  const float twice = O::add(dot, dot);
  const float rx = O::sub(ex, O::mul(twice, nx));
  const float ry = O::sub(ey, O::mul(twice, ny));
  const float rz = O::sub(ez, O::mul(twice, nz));

  const float w = O::add(rz, k.one);
  const float mm = O::add(O::add(O::mul(rx, rx), O::mul(ry, ry)), O::mul(w, w));
  float y = O::quo(k.one, O::root(mm));
  y = O::mul(O::mul(O::sub(k.k3, O::mul(mm, O::mul(y, y))), k.k2), y);
  y = O::mul(O::mul(O::sub(k.k3, O::mul(mm, O::mul(y, y))), k.k2), y);
  const float f = O::mul(s, y);
  return {{nx, ny, nz}, {ex, ey, ez}, O::add(s, O::mul(rx, f)), O::sub(s, O::mul(ry, f))};
}

// A vertex whose result holds a NaN, again with the guest's operations.
[[gnu::noinline, gnu::cold]] sphere_out sphere_map_guest(const envmap_matrix& m,
                                                         const sphere_constants& k,
                                                         const sphere_in& in) {
  return sphere_map<guest_ops>(m, k, in, sphere_turned_z<guest_ops>(m, in));
}

// One vertex of the sphere map.
inline bool sphere_vertex(const envmap_matrix& m, const sphere_constants& k, uint32_t record,
                          uint32_t* texture, int32_t* v, envmap_left* left) {
  sphere_in in;
  in.n[0] = f32_at(record + k_envmap_rec_normal);
  in.n[1] = f32_at(record + k_envmap_rec_normal + 4);
  in.n[2] = f32_at(record + k_envmap_rec_normal + 8);
  const float nz = sphere_turned_z<host_ops>(m, in);
  if (k.threshold > nz) return false;

  in.p[0] = f32_at(record + k_envmap_rec_position);
  in.p[1] = f32_at(record + k_envmap_rec_position + 4);
  in.p[2] = f32_at(record + k_envmap_rec_position + 8);
  in.s = f32_at(record + k_envmap_rec_scale);
  sphere_out o = sphere_map<host_ops>(m, k, in, nz);
  if (is_nan(o.u) || is_nan(o.v)) [[unlikely]] o = sphere_map_guest(m, k, in);

  const int32_t vi = round_even(o.v);
  *texture = pack_uv(round_even(o.u), vi);
  *v = vi;
  if (left) {
    left->set = true;
    for (int i = 0; i < 3; i++) {
      left->f[i] = o.n[i];
      left->f[3 + i] = o.e[i];
    }
    // A floating compare: its fourth bit is the unordered one.
    left->cr0 = k.threshold < nz ? k_cr_lt : k.threshold == nz ? k_cr_eq : k_cr_so;
    left->fprf = fprf_class(o.v, false);
  }
  return true;
}

}  // namespace

bool env_map_uv_run(const envmap_matrix& m, uint32_t record, uint32_t* texture, int32_t* v,
                    envmap_left* left) {
  return sphere_vertex(m, sphere_constants_read(), record, texture, v, left);
}

bool env_map_uv(uint32_t record, uint32_t* texture, int32_t* v) {
  return env_map_uv_run(envmap_matrix_current(), record, texture, v, nullptr);
}

void env_map_model_run(uint32_t copy, uint32_t length_words, const envmap_matrix& m,
                       envmap_left* left) {
  const sphere_constants k = sphere_constants_read();
  uint32_t code = k_reflect_codes;
  uint32_t reflection = k_reflect_normals;
  const uint64_t end = uint64_t{copy} + 4 * uint64_t{length_words};
  uint64_t record = copy;
  while (record < end) {
    uint32_t at = uint32_t(record);
    uint32_t count = checked_count(at, model_word(at));
    uint32_t texture = at + k_envmap_header_bytes + k_envmap_texture_word;
    for (uint32_t j = 0; j < count; j++, texture += k_envmap_vertex_bytes) {
      const int32_t op = static_cast<int32_t>(kt_r32(code));
      code += 4;
      if (op == k_envmap_code_compute) {
        uint32_t word;
        int32_t v;
        if (sphere_vertex(m, k, reflection, &word, &v, left)) put_model_word(texture, word);
        reflection += k_envmap_record_bytes;
      } else {
        kt_w32(texture, kt_r32(texture + uint32_t(op - k_envmap_code_compute)));
      }
    }
    record += k_envmap_header_bytes + uint64_t{k_envmap_vertex_bytes} * count;
  }
}

void env_map_model(uint32_t copy, uint32_t length_words) {
  env_map_model_run(copy, length_words, envmap_matrix_current(), nullptr);
}

void envmap_left_apply(const envmap_left& left) {
  if (!left.set) return;
  for (int i = 0; i < 6; i++) kt_ctx.f[4 + i] = left.f[i];
  kt_set_crf_bits(0, left.cr0);
  kt_ctx.fpscr = (kt_ctx.fpscr & ~k_fprf_mask) | left.fprf;
}

// ---- the prop mapping -------------------------------------------------------------------

namespace {

// What the prop mapping of a vertex leaves for an adapter.
struct uv_left {
  float e[3];
  float r[3];
  float u;
};

// The prop mapping's constants.
struct prop_constants {
  float one, c1, c2;
};

// A prop vertex at p, u and v before rounding (and what it leaves).
template <class O>
[[gnu::always_inline]] inline void prop_map(const envmap_matrix& m, const prop_constants& k,
                                            const float p[3], const float n[3], float d, float e,
                                            uv_left* out, float* vf) {
  float pr[3], eye[3];
  apply_point<O>(m, p, pr);
  unit<O>(pr, eye);
  float s = O::mul(-2.0f, dot3<O>(n, eye));
  float r[3];
  for (int i = 0; i < 3; i++) r[i] = O::add(eye[i], O::mul(s, n[i]));

  float t = O::quo(r[0], r[2]);
  float turn = O::quo(O::sub(t, d), O::add(O::mul(d, t), k.one));
  out->u = O::mul(O::add(O::mul(O::mul(turn, k.c1), e), e), k.c2);
  float length = O::root(dot3<O>(r, r));
  *vf = O::sub(e, O::mul(O::quo(r[1], length), e));
  for (int i = 0; i < 3; i++) {
    out->e[i] = eye[i];
    out->r[i] = r[i];
  }
}

[[gnu::noinline, gnu::cold]] void prop_map_guest(const envmap_matrix& m, const prop_constants& k,
                                                 const float p[3], const float n[3], float d,
                                                 float e, uv_left* out, float* vf) {
  prop_map<guest_ops>(m, k, p, n, d, e, out, vf);
}

uint32_t prop_uv(const envmap_matrix& m, uint32_t position, const float n[3], float d, float e,
                 int32_t* v, uv_left* left) {
  float p[3];
  read3(position, p);
  const prop_constants k = {f32_at(k_image_one), f32_at(k_props_scale_1), f32_at(k_props_scale_2)};
  uv_left o;
  float vf;
  prop_map<host_ops>(m, k, p, n, d, e, &o, &vf);
  if (is_nan(o.u) || is_nan(vf)) [[unlikely]] prop_map_guest(m, k, p, n, d, e, &o, &vf);
  int32_t u = round_even(o.u);
  int32_t vi = round_even(vf);
  *v = vi;
  if (left) *left = o;
  return pack_uv(u, vi);
}

// A polygon's turned normal and d = n'x / n'z (the divisor constant in
// place of an n'z equal to the pool's zero).
template <class O>
void prop_polygon(const envmap_matrix& m, const float n[3], float nr[3], float* d) {
  apply_dir<O>(m, n, nr);
  const float divisor = nr[2] == f32_at(k_image_zero) ? f32_at(k_props_zero_divisor) : nr[2];
  *d = O::quo(nr[0], divisor);
}

}  // namespace

uint32_t envmap_uv(const envmap_matrix& m, uint32_t position, const float n[3], float d, float e,
                   int32_t* v) {
  return prop_uv(m, position, n, d, e, v, nullptr);
}

uint32_t reflect_envmap_uv(uint32_t position, const float n[3], float d, float e, int32_t* v) {
  return envmap_uv(envmap_matrix_current(), position, n, d, e, v);
}

// ---- the props --------------------------------------------------------------------------

void reflect_props_init(uint32_t a, uint32_t slot) {
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_envmap_crom_bank, &old_bank, &word));
  uint32_t course = kt_r8(k_course);
  kt_w8(a + k_props_course, course);
  uint32_t row = props_row(course);
  kt_w32(a + k_props_sight_base, row_indirect(row, k_props_row_sight));
  uint32_t first = kt_r32(row + k_props_row_first);
  uint32_t count = prop_count(row);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t model = kt_r32(first + k_prop_record_bytes * i + k_prop_model);
    uint32_t copy = demo_model_alloc(model);
    kt_w32(a + k_props_copies + 4 * i, copy);
    if (copy != k_models_no_room) static_cast<void>(model_copy(model, copy));
  }
  copy_blocks(row_indirect(row, k_props_row_normals), k_props_normals, k_props_normal_blocks);
  kt_w32(slot + 0, k_fn_reflect_props_draw);
  kt_w32(slot + 4, k_demo_slot_word);
  static_cast<void>(crom_set_bank(old_bank, nullptr, nullptr));
}

namespace {

// What the per-field routine leaves for its adapter.
struct draw_left {
  bool any;                  // a prop was processed
  uint32_t directory_entry;  // the last one's model directory entry
  bool mapped;  // a vertex was mapped: the values below are set
  float normal[3];
  float d;
  float e;
  uv_left uv;
};

void props_draw(uint32_t a, draw_left* left) {
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_envmap_crom_bank, &old_bank, &word));
  const mtx_saved caller = mtx_save();
  const uint32_t row = props_row(kt_r8(a + k_props_course));
  const uint32_t flags = kt_r32(kt_r32(k_player_car));
  const uint32_t first = kt_r32(row + k_props_row_first);
  if ((flags & k_car_flag_in_pit) == 0 && first != 0) {
    const uint32_t base = kt_r32(a + k_props_sight_base);
    const uint32_t director = kt_r32(k_camera_director_word);
    mtx_identity();
    mtx_translate(-kt_rf32(director + k_director_eye), -kt_rf32(director + k_director_eye + 4),
                  -kt_rf32(director + k_director_eye + 8));
    const mtx_saved eye = mtx_save();
    const uint32_t parity = kt_r8(k_frame_counter_low) & 1;
    const float size = f32_at(k_props_map_size);
    const uint32_t count = prop_count(row);
    for (uint32_t i = 0; i < count; i++) {
      const uint32_t prop = first + k_prop_record_bytes * i;
      const uint32_t number = kt_r32(prop + k_prop_number);
      kt_charge_tp(k_charge_parity);
      if ((number & 1) == parity) continue;
      kt_charge_tp(k_charge_sight);
      kt_w32(a + k_props_sight_base, base);
      kt_w8(a + k_props_sight_number, number & 0xFF);
      object_sight_row(a);
      if (!cobj_in_sight(a)) {
        mtx_restore(eye);
        continue;
      }
      const uint32_t copy = kt_r32(a + k_props_copies + 4 * i);
      const uint32_t model = kt_r32(prop + k_prop_model);
      if (copy == k_models_no_room) {
        if (!g_no_copy_logged) {
          kt_log_write("[envmap] prop %u has no model copy: it is not drawn\n", i);
          g_no_copy_logged = true;
        }
        mtx_restore(eye);
        continue;
      }
      kt_charge_tp(k_charge_turn);
      mtx_translate(kt_rf32(prop + k_prop_position), kt_rf32(prop + k_prop_position + 4),
                    kt_rf32(prop + k_prop_position + 8));
      mtx_rotate_neg(nullptr, 1, kt_r16(prop + k_prop_yaw));
      const envmap_matrix m = envmap_matrix_current();

      uint32_t normal = k_props_normals + kt_r32(k_props_normals + 4 * number);
      const uint64_t end = uint64_t{copy} + 4 * uint64_t{model_length(model)};
      uint64_t record = copy;
      while (record < end) {
        kt_charge_tp(k_charge_polygon);
        const uint32_t at = uint32_t(record);
        const uint32_t vertices = checked_count(at, model_word(at));
        float n[3], nr[3], d;
        read3(normal, n);
        prop_polygon<host_ops>(m, n, nr, &d);
        if (is_nan(nr[0]) || is_nan(nr[1]) || is_nan(nr[2]) || is_nan(d)) [[unlikely]] {
          prop_polygon<guest_ops>(m, n, nr, &d);
        }
        uint32_t texture = at + k_envmap_header_bytes + k_envmap_texture_word;
        for (uint32_t j = 0; j < vertices; j++, texture += k_envmap_vertex_bytes) {
          int32_t v;
          uv_left* uv = left ? &left->uv : nullptr;
          put_model_word(texture, prop_uv(m, normal + 12 + 12 * j, nr, d, size, &v, uv));
        }
        if (left) {
          left->mapped = true;
          for (int c = 0; c < 3; c++) left->normal[c] = nr[c];
          left->d = d;
          left->e = size;
        }
        normal += 12 + 12 * vertices;
        record += k_envmap_header_bytes + uint64_t{k_envmap_vertex_bytes} * vertices;
      }
      kt_charge_tp(k_charge_upload);
      r3d_api_model_field(k_props_cause);
      demo_model_upload(model, copy);
      if (left) {
        left->any = true;
        left->directory_entry = k_model_directory + 8 * model;
      }
      mtx_restore(eye);
    }
    kt_w32(a + k_props_sight_base, base);
  }
  mtx_restore(caller);
  static_cast<void>(crom_set_bank(old_bank, nullptr, nullptr));
}

}  // namespace

void reflect_props_draw(uint32_t a) { props_draw(a, nullptr); }

void reflect_props_draw_run(uint32_t a) {
  draw_left left{};
  props_draw(a, &left);
  kt_ctx.r[0] = kt_ctx.lr;
  if (left.any) kt_ctx.r[6] = left.directory_entry;
  if (left.mapped) {
    for (int i = 0; i < 3; i++) {
      kt_ctx.f[4 + i] = left.uv.e[i];
      kt_ctx.f[8 + i] = left.uv.r[i];
      kt_ctx.f[13 + i] = left.normal[i];
    }
    kt_ctx.f[0] = left.uv.u;
    kt_ctx.f[7] = left.d;
    kt_ctx.f[12] = left.e;
    sc_fprf(left.uv.u);
  }
  for (int i = 12; i <= 19; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

void envmap_reset() {
  g_count_zero_logged = false;
  g_props_cap_logged = false;
  g_no_copy_logged = false;
}

// ---- adapters -----------------------------------------------------------------------------

// r21 + 4: the reflection record; r25 + r16: the texture word. On success
// the word is stored and v goes to the stack top.
void env_map_uv_abi() {
  uint32_t word;
  int32_t v;
  envmap_left left{};
  if (!env_map_uv_run(envmap_matrix_current(), kt_ctx.r[21] + 4, &word, &v, &left)) return;
  put_model_word(kt_ctx.r[25] + kt_ctx.r[16], word);
  kt_w32(kt_ctx.r[1], static_cast<uint32_t>(v));
  envmap_left_apply(left);
}

void envmap_uv_abi() {
  const float n[3] = {static_cast<float>(kt_ctx.f[13]), static_cast<float>(kt_ctx.f[14]),
                      static_cast<float>(kt_ctx.f[15])};
  int32_t v;
  uv_left left{};
  kt_ctx.r[3] = prop_uv(envmap_matrix_current(), kt_ctx.r[25], n, static_cast<float>(kt_ctx.f[7]),
                        static_cast<float>(kt_ctx.f[12]), &v, &left);
  kt_w32(kt_ctx.r[16], static_cast<uint32_t>(v));
  sc_fprf(left.u);
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_reflect_props_draw KT_NATIVE(reflect_props_draw_run)
WORLD_ENVMAP_ROUTINES(KT_ROUTINE_FORMS)
