// The Direct3D 9 back end's start-up self-test: small known meshes drawn
// through the back end's own operations into an off-screen 512 x 384
// target, read back and compared with what they must produce, every check
// reported as "[d9-selftest]" lines. Four outcomes change the rest of the
// run: draws in runs or alone, the texture cache, the GPU pose blend and
// the 3D vertex program's variant. The checks run over the operations and
// a small seam (the picture's target and its read-back, and whether the
// device's own buffer locks and multisampling may be probed), so that a
// test's GL row runs the same checks as the Direct3D 9 device. The verdict
// and counting steps are plain functions over pictures, below.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/d3d9/backend.h"
#include "render/d9/slots.h"

// ---- the test picture ----

constexpr uint32_t k_st_w = 512, k_st_h = 384;
constexpr uint32_t k_st_pixels = k_st_w * k_st_h;  // 196,608
constexpr uint32_t k_st_black = 0x000000, k_st_magenta = 0xFF00FF;

// What the self-test asks of the device beside the operations.
struct d3d9_st_seam_t {
  // Render target 0 and the depth surface bound, the scene begun, the
  // viewport the whole target, colour cleared to colour and depth to 0.
  void (*pic_start)(uint32_t colour);
  // The scene ended and the target read back (rt_w x rt_h pixels
  // 0xAARRGGBB, rows top first): 1 when read.
  int (*pic_read)(uint32_t* pixels);
  // 1 on the Direct3D 9 device: the Lock probe, the build bench and the
  // multisampling check run (they measure that device alone).
  int device_checks;
};
// The seam over the device record's own calls.
[[nodiscard]] const d3d9_st_seam_t* d3d9_st_device_seam();

// Runs every check in order; start-up calls it when KT_D9_SELFTEST begins
// "1", after the device, the programs, the table and the queue are ready.
void selftest();
// The same over another seam (the tests' GL row).
void d3d9_selftest_run(const d3d9_st_seam_t* seam);
// What start-up calls: the self-test when its switch asks for it.
void d3d9_selftest_maybe();

// The four outcomes as the self-test left them, for the reports and tests.
struct d3d9_st_outcomes_t {
  int runs_off;     // the draws go alone
  int tc_off;       // the texture cache failed
  int blend_off;    // the GPU pose blend is off
  const char* vs;   // the 3D vertex program's variant
};
[[nodiscard]] d3d9_st_outcomes_t d3d9_st_outcomes();

// ---- the harness (during the self-test) ----

void st_pic_begin();
// The picture, or false when any step failed.
bool st_pic_read(std::vector<uint32_t>* out);
void st_drop();
void st_vb_bench();
// The test instance with its translation.
[[nodiscard]] r3d_d9_inst_consts_t st_instance(float tx, float ty);
// A test vertex at pixel (px, py) of the 512 x 384 picture.
[[nodiscard]] gm_vertex_t st_vertex(float px, float py, uint32_t colour);
// One draw of the back end with the test instance.
void st_draw(uint32_t first_index, uint32_t indices, uint32_t first_vertex, const r3d_d9_inst_consts_t& instance,
             uint8_t kill = 0);
// Uploads a range with be_range.
void st_upload(uint32_t first_vertex, const gm_vertex_t* vertices, uint32_t vertex_count, uint32_t first_index,
               const uint32_t* indices, uint32_t index_count);

// ---- pure parts: builders, checksums, verdicts ----

// The standard CRC-32 (zlib's, from 0) of the pixels' red, green and blue.
[[nodiscard]] uint32_t st_crc(const uint32_t* pixels, uint32_t count);

// The repeat check's mesh: 72 vertices in perspective, 24 triangles.
void st_repeat_mesh(gm_vertex_t out[72]);
struct st_repeat_t {
  uint32_t drawn, read, same, differ;
  uint32_t crc;
  double moved;
};
// The repeat line (its PASS or FAIL tail included).
[[nodiscard]] std::string st_repeat_line(const st_repeat_t& r);
// Accumulates one picture into the repeat's counts (the first read is the
// reference); centre is kept between calls.
void st_repeat_add(st_repeat_t* r, const uint32_t* pixels, double centre[2]);

// The Lock probe's line for offset's deltas.
[[nodiscard]] std::string st_lock_line(const char* what, uint32_t offset, int64_t flags0, int64_t uploads);

// The case mesh of case a (16 vertices with decoys, 9 indices); the second
// form builds case 0's quad coloured colour.
constexpr uint32_t k_st_cases = 8;
extern const uint32_t k_st_col[k_st_cases];
extern const char* const k_st_case_name[k_st_cases];
void st_mesh(uint32_t a, gm_vertex_t vertices[16], uint32_t indices[9]);
void st_mesh_coloured(uint32_t colour, gm_vertex_t vertices[16], uint32_t indices[9]);
struct st_quad_t {
  uint32_t x0, y0, x1, y1;
};
[[nodiscard]] st_quad_t st_case_quad(uint32_t a);
// The read-back of a case's range from the buffers, against the mesh
// packed at first vertex b: faults, with lines (faults only unless all).
int st_readback(uint32_t b, const gm_vertex_t* vertices, uint32_t c, const uint32_t* indices, int all);

// The cases' picture classified: per case in place and elsewhere, decoys
// (when magenta counts as one) and other colours.
struct st_classes_t {
  uint32_t in_place[k_st_cases], elsewhere[k_st_cases];
  uint32_t decoys, other;
};
[[nodiscard]] st_classes_t st_classify(const uint32_t* pixels, int magenta_is_decoy);
[[nodiscard]] inline bool st_case_in_place(const st_classes_t& c, uint32_t a) {
  return c.in_place[a] > 10213 && c.elsewhere[a] <= 416;
}
// The cases' verdict lines for a picture (null: the no-verdict line);
// answers the cases that passed.
int st_cases_verdict(const uint32_t* pixels, const int faults[k_st_cases]);
// The runs' verdict: 0 PASS, -1 FAIL, with its line.
int st_runs_verdict(const uint32_t* pixels, int slot_errors);

// ---- controls ----

constexpr uint32_t k_st_controls = 12;
extern const uint32_t k_sa_col[k_st_controls];
// The probe pattern of attribute row s (1 to 7).
[[nodiscard]] constexpr uint32_t st_slot_pattern(uint32_t s) { return s << 21 | 0x40BF; }
// A control's square corners in pixels.
[[nodiscard]] st_quad_t st_control_cell(uint32_t k);
// The slot a probe control's centre names by its red byte, and whether
// the centre is a slot pattern at all (low 16 bits 0x40BF, or green and
// blue within 2 of the pattern's).
[[nodiscard]] uint32_t st_probe_slot(uint32_t centre);
[[nodiscard]] bool st_probe_is_pattern(uint32_t centre);
// The controls' verdict lines; answers the controls that passed.
int st_controls_verdict(const uint32_t* pixels);

// The cull cells and faces.
struct st_face_t {
  const char* name;
  float n[3];
  float s_sign;  // -1: S = -N (faces the viewer), +1: S = N (culled)
  uint32_t flags;
  uint32_t colour;
};
extern const st_face_t k_sc_faces[8];
[[nodiscard]] st_quad_t st_cull_cell(uint32_t c);
// One face over cell c: six test vertices with the normal, culling
// vector, flags, colour index and colour.
void sc_face_vertices(uint32_t cell, uint32_t colour, const float n[3], const float s[3], uint32_t flags,
                      uint32_t colour_index, gm_vertex_t out[6]);
void sc_face(uint32_t cell, uint32_t colour, const float n[3], const float s[3], uint32_t flags,
             uint32_t colour_index, r3d_d9_vertex_t out[6]);
// Pixels of the cell within 2 of colour in each channel, and those not
// black.
[[nodiscard]] uint32_t st_cell_within(const uint32_t* pixels, const st_quad_t& cell, uint32_t colour);
[[nodiscard]] uint32_t st_cell_not_black(const uint32_t* pixels, const st_quad_t& cell);
// A variant's cull line and whether its eight faces passed (culls: the
// variant must cull the face "back").
struct st_cull_result_t {
  std::string line;
  uint32_t passed;
};
[[nodiscard]] st_cull_result_t st_cull_verdict(const uint32_t* pixels, uint32_t variant, const char* name,
                                              int culls);
// The vertex program's choice: 0 flat, 1 r10, 2 nocull from which variants
// were good.
[[nodiscard]] int st_vs_choice(const bool good[3]);
// The colour tables of the colour-table controls.
[[nodiscard]] uint32_t st_table_a(uint32_t k);
[[nodiscard]] uint32_t st_table_b(uint32_t k);

// ---- pose blend ----

struct st_pose_t {
  float r[12];  // rows r0, r1, r2
};
[[nodiscard]] st_pose_t st_pose(char which);  // 'N', 'I', 'M', 'T'
struct st_red_t {
  uint32_t count;
  double cx, cy;
};
[[nodiscard]] st_red_t st_red(const uint32_t* pixels);
[[nodiscard]] uint32_t st_differ(const uint32_t* a, const uint32_t* b);
// The four scored verdicts and the unscored extrapolation of one mode's
// eight pictures; its two lines logged. Answers the points.
int st_interp_verdict(const uint32_t* const pictures[8], int mode);
// The summary line; answers 1 when the blend stays on.
int st_interp_summary(int points);

// ---- texture cache and multisampling ----

// The sheet's pseudo-random texels, 2,048 x 2,048.
void st_tc_sheet(uint16_t* texels);
struct st_tc_compare_t {
  uint32_t within, same, black, past, largest;
  uint32_t columns[14], rows[14];
};
// Atlas pixels (16 + k, y) against sheet-decoded (272 + k, y), y 16 to 239.
[[nodiscard]] st_tc_compare_t st_tc_compare(const uint32_t* pixels);
[[nodiscard]] inline bool st_tc_pass(const st_tc_compare_t& c) {
  return uint64_t(c.within) * 50 >= uint64_t(50176) * 49 && uint64_t(c.black) * 2 < 50176;
}
struct st_msaa_t {
  uint64_t interior, off, edge, averaged;
  double ms_mean, plain_mean, diag_mean;
  bool pass;
};
// The multisampled and plain 512 x 384 pictures against the 1024 x 768
// reference.
[[nodiscard]] st_msaa_t st_msaa_compare(const uint32_t* reference, const uint32_t* plain,
                                        const uint32_t* multisampled);
[[nodiscard]] std::string st_msaa_line(const char* name, const st_msaa_t& m);

// ---- the checks (selftest_*.cpp) ----

void st_controls();
void st_cull();
void st_cases();
int st_runs();
void st_interp();
void st_texcache();
void st_msaa();
