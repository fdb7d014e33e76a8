// The Direct3D 9 back end's operations: the functions it fills the D9
// core's operations table with (drawing, arena uploads, sheet and atlas
// uploads), the 3D pass's set-up, the arena buffers, the textures, the
// render target, the screen quad and the program table's compile step,
// all over the device record of device.h. The back end's state is one
// record, shared by its files and by the start-up that fills it; every
// call comes from the thread that draws the pictures.
#pragma once
#include <cstdint>

#include "render/d3d9/device.h"
#include "render/d9/ops.h"

// ---- sizes ----

constexpr uint32_t k_d3d9_vertex_bytes = 128;
constexpr uint32_t k_d3d9_vb_max_default = 524000;
constexpr uint32_t k_d3d9_indices_default = 2097152;
constexpr uint32_t k_d3d9_pack_chunk = 256;          // vertices packed at a time
constexpr uint32_t k_d3d9_ring_sets = 3;
constexpr uint32_t k_d3d9_ring_indices = 393216;     // 1,572,864 bytes
constexpr uint32_t k_d3d9_itab_w = 4096, k_d3d9_itab_h = 32;
constexpr uint32_t k_d3d9_ctab_w = 4096;
constexpr uint32_t k_d3d9_ctab_least_rows = 24, k_d3d9_ctab_extra_rows = 8;
constexpr uint32_t k_d3d9_sheet_w = 2048;
constexpr uint32_t k_d3d9_sheet_rows = 2048, k_d3d9_sheet_rows_private = 3072;
constexpr uint32_t k_d3d9_tctl_w = 4096, k_d3d9_tctl_h = 96;
constexpr uint32_t k_d3d9_mem_entries = 160;
constexpr uint32_t k_d3d9_listed_textures = 96;
constexpr uint32_t k_d3d9_shader_rows = 16;
constexpr uint32_t k_d3d9_required_rows = 4;

// The programs by their row of the program table.
enum d3d9_row : int {
  k_row_vs3d9 = 0, k_row_ps3d9 = 1, k_row_vsquad = 2, k_row_psquad = 3, k_row_vspos = 4, k_row_vsprobe = 5,
  k_row_vscol = 6, k_row_pspass = 7, k_row_vsid = 8, k_row_vs3d9r10 = 9, k_row_vs3d9nc = 10, k_row_vsctab = 11,
  k_row_ps2d = 12, k_row_ps3d9o = 13, k_row_ps3d9old = 14, k_row_ps3dmin = 15,
};

struct d3d9_shader_row_t {
  const char* entry;
  const char* profile;
  const char* macro;
  d3d9_stage stage;
};
extern const d3d9_shader_row_t k_d3d9_shader_rows_table[k_d3d9_shader_rows];

// ---- the state ----

struct d3d9_counts_t {
  uint64_t draws, triangles, skip_zero, skip_vertex, skip_index, skip_limit, ps_switches, discarding,
      non_discarding, draw_calls, vp_failures, runs_not_fitting, indices_copied;
  uint64_t locks, odd_locks, over16, whole_uploads, range_uploads, vertices_up, uv_only, vertex_over, index_over;
  uint64_t sheet_rows_copied, tc_bytes, private_writes;
};

struct d3d9_mem_entry_t {
  uint32_t object;  // the handle's id with its kind in the top bits; 0: free
  const char* label;
  int64_t bytes;
};

struct d3d9_state_t {
  const d3d9_dev_ops* dev;
  r3d_d9_ops_t* ops;  // the table the back end filled
  // ---- settings (start-up) ----
  int idx_mode;            // 0 absolute, 1 relative, 2 relative 16-bit
  uint32_t vb_max;         // KT_D9_VMAX, or 524,000
  uint32_t res_v, res_i;   // the scene model's reservations
  int nogrow;              // unless KT_D9_NOGROW=0
  int by_hand;             // unless KT_D9_LOCK=0
  int lock_sim;            // KT_D9_LOCK_SIM=1
  int sync;                // KT_D9_SYNC=1
  uint32_t draw_limit;     // KT_D9_DRAWS; 0: none
  int experiment;          // KT_D9_EXP
  int st_on;               // the start-up self-test runs
  // ---- the arena ----
  d3d9_buf vb, ib;
  uint32_t vb_cap, ib_cap, vn, in;
  uint8_t *vb_base, *ib_base;
  uint32_t* imir;
  uint32_t imir_cap, imir_len;
  int vb_over_said, ib_over_said, lock_said_vb, lock_said_ib, lock_said_ring;
  // ---- the picture ----
  d3d9_buf cur_ib;
  d3d9_shader cur_ps;
  int inst_src;  // -1 unset, 0 constants, 1 the instance table
  float inst_u;
  int vp_set;
  d3d9_rect vp;
  d3d9_tex ctab[3];
  uint32_t ctab_rows[3];
  uint32_t ctab_i;
  uint32_t pic_draws;
  const r3d_gpu_draw_t* draw_array;  // the picture's draws, for their numbers
  int shot_var, gpu_var, tc_ok, tc_pic;
  int32_t* run_off;
  uint32_t run_off_cap, run_count;
  uint32_t ring_i;
  int ring_ready;  // ring_make succeeded for this picture's prep
  uint32_t target_w, target_h;
  // ---- textures ----
  d3d9_tex sheet;
  uint32_t sheet_rows;  // R; 0 until settled
  int sheet_whole;      // copied whole once
  uint32_t private_said;
  d3d9_tex atlas, tctl;
  uint32_t atlas_w, atlas_h;
  int tc_failed;
  d3d9_buf ring_ib[k_d3d9_ring_sets];
  uint8_t* ring_base[k_d3d9_ring_sets];
  d3d9_tex ring_it[k_d3d9_ring_sets];
  int ring_failed;
  // ---- the target ----
  d3d9_tex rtex;
  d3d9_surf rt, rt0, ds;
  uint32_t rt_w, rt_h, rt_ms;
  uint32_t ms_want;  // 0, 2 or 4
  int ms_off, ms_probed;
  int depth_format;
  // ---- programs ----
  d3d9_shader vs[k_d3d9_shader_rows], ps[k_d3d9_shader_rows];
  int vs3d;  // the chosen 3D vertex program's row
  const char* vs_name;
  int decl_colour;
  // ---- the accounting ----
  d3d9_mem_entry_t mem[k_d3d9_mem_entries];
  uint32_t listed;
  struct {
    uint32_t width, height;
    d3d9_format format;
  } textures_made[k_d3d9_listed_textures];
  d3d9_counts_t n;
};
extern d3d9_state_t g_d3d9;

// ---- set-up ----

// The state forgotten (nothing released: tests and start-up), then the
// device and the table taken, the switches read and the table's slots of
// this back end filled (begin and end stay the caller's).
void d3d9_ops_setup(const d3d9_dev_ops* dev, r3d_d9_ops_t* ops);
// Releases every object the operations made, through the accounting.
void d3d9_ops_release();
// The per-picture state cleared as a picture begins (the rest of begin is
// the caller's): draw count, bound index buffer, instance source, viewport.
void d3d9_picture_reset(const r3d_d9_packet_t* packet);

// ---- drawing (the table's slots) ----

void set3d();
void be_ctab(r3d_d9_ctx_t* ctx, const uint32_t* tables, uint32_t count, uint32_t* rows);
void be_clear_depth(r3d_d9_ctx_t* ctx, int32_t viewport);
void be_viewport(r3d_d9_ctx_t* ctx, const r3d_vp_t* record, float x, float y, float width, float height,
                 const r3d_d9_vp_consts_a_t* a, const r3d_d9_vp_consts_b_t* b);
void be_state(r3d_d9_ctx_t* ctx, uint8_t state);
void be_draw(r3d_d9_ctx_t* ctx, const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance);
// The running count of issued draws, or the skipped draw's index count.
uint32_t be_draw_counted(const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance);
void be_prep(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* packet, const r3d_d9_run_t* runs, uint32_t run_count,
             const r3d_d9_inst_consts_t* rows, const uint32_t* row_slots, uint32_t row_count);
void be_run(r3d_d9_ctx_t* ctx, uint32_t index, const r3d_d9_run_t* run, const r3d_gpu_draw_t* first,
            const r3d_d9_inst_consts_t* instance);
// The viewport rule: rounded, clipped to the target, 1 x 1 at the clipped
// origin when nothing is left (answers 0 then).
int d3d9_viewport_rect(float x, float y, float width, float height, uint32_t target_w, uint32_t target_h,
                       d3d9_rect* out);
// The order the instance table writes instances in: ascending low 14
// bits of their row slots, stable, by two counting passes of 7 bits (spare
// is scratch of count entries).
void d3d9_slot_order(const uint32_t* slots, uint32_t count, uint32_t* order, uint32_t* spare);
// The draw's indices [first, first + count) lie inside the extent given,
// counted in 64 bits.
[[nodiscard]] inline bool d3d9_within(uint32_t first, uint32_t count, uint32_t extent) {
  return uint64_t(first) + uint64_t(count) <= uint64_t(extent);
}

// ---- the arena (16-byte records of the core) ----

int arena_buffers(uint32_t vertices, uint32_t indices);
// A buffer's lock as the back end writes at it: the pointer moved back by
// the offset under KT_D9_LOCK_SIM=1; one that is not base + offset
// reported once (what names the buffer) and, unless KT_D9_LOCK=0, replaced
// by base + offset. Null when the lock failed.
uint8_t* d3d9_buffer_lock(d3d9_buf buffer, uint8_t* base, uint32_t offset, uint32_t bytes, const char* what,
                          int* said);
uint8_t* vb_lock(uint32_t offset, uint32_t bytes);
uint8_t* ib_lock(uint32_t offset, uint32_t bytes);
void upload_vertices(uint32_t first, const gm_vertex_t* vertices, uint32_t count);
void upload_indices(uint32_t first, const uint32_t* indices, uint32_t count, uint32_t base);
void imir_write(uint32_t first, const uint32_t* indices, uint32_t count, uint32_t base, int plain);
void be_reset(r3d_d9_ctx_t* ctx, const gm_vertex_t* vertices, uint32_t vertex_count, const uint32_t* indices,
              uint32_t index_count, const gm_mesh_range_t* meshes, uint32_t mesh_count);
void be_range(r3d_d9_ctx_t* ctx, const gm_dirty_t* range, const gm_vertex_t* vertices, const uint32_t* indices);
// The same with its result: 0, or the buffers' failure code.
int be_range_result(const gm_dirty_t* range, const gm_vertex_t* vertices, const uint32_t* indices);

// ---- textures, targets and the quad ----

// A texture's bytes in the accounting: the row rounded up to 256 bytes,
// times the height, rounded up to 4,096.
[[nodiscard]] uint64_t d3d9_texture_bytes(uint32_t width, uint32_t height, d3d9_format format);
void d3d9_mem_add(uint32_t object, const char* label, int64_t bytes);
void d3d9_mem_remove(uint32_t object);
// Objects' accounting keys: a handle's id with its kind.
constexpr uint32_t d3d9_key_tex(d3d9_tex t) { return t.id ? (t.id & 0x3FFFFFFF) | 1u << 30 : 0; }
constexpr uint32_t d3d9_key_buf(d3d9_buf b) { return b.id ? (b.id & 0x3FFFFFFF) | 2u << 30 : 0; }
d3d9_tex mk_tex_(uint32_t width, uint32_t height, d3d9_format format, const char* label);
void d3d9_release_tex(d3d9_tex* texture);
void d3d9_release_buf(d3d9_buf* buffer);
void d3d9_release_surf(d3d9_surf* surface);
// The 3D target's surfaces and texture released; the next picture makes a
// new one.
void d3d9_release_target();
// R: 3,072 when the scene model reserves the private page, else 2,048;
// settled on first use.
uint32_t d3d9_sheet_rows();
int tc_make_tex();
int ring_make();
int make_target(uint32_t width, uint32_t height);
void quad(float x0, float y0, float x1, float y1, uint32_t target_w, uint32_t target_h);
void quad_state(int blend, int linear);
// The quad's four vertices (x, y, z, w, u, v) as quad draws them.
void d3d9_quad_vertices(float x0, float y0, float x1, float y1, uint32_t target_w, uint32_t target_h,
                        float out[24]);
void be_sheet(r3d_d9_ctx_t* ctx, const uint16_t* shadow);
void be_sheet_rows(r3d_d9_ctx_t* ctx, const uint16_t* shadow, uint32_t first_row, uint32_t rows);
void be_sheet_tiles(r3d_d9_ctx_t* ctx, const uint16_t* shadow, uint32_t first_row, uint32_t rows,
                    const uint64_t* masks);
void be_sheet_private(r3d_d9_ctx_t* ctx, const uint16_t* rows, uint32_t first_row, uint32_t count);
void be_tc_write(r3d_d9_ctx_t* ctx, uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint32_t* texels);
void be_tc_ctl(r3d_d9_ctx_t* ctx, const uint32_t* words, uint32_t first_page, uint32_t pages);
void be_tc_drop(r3d_d9_ctx_t* ctx);

// ---- the programs ----

// The HLSL compiler as the back end reaches it: a platform's loader of
// the compiler library, or a test's stand-in.
struct d3d9_compiler_t {
  // 1 when the compiler could be had.
  int (*load)();
  // 0 with the code in *code, *bytes (valid until the next call), or the
  // failure's result with its message (null for none).
  int32_t (*compile)(const char* text, uint32_t length, const char* source_name, const char* macro,
                     const char* entry, const char* profile, const uint8_t** code, uint32_t* bytes,
                     const char** message);
  // What the compile step names in its log line.
  const char* name;
};
// The program text every row compiles.
extern const char* const k_hlsl;
extern const uint32_t k_hlsl_bytes;
int make_shaders(const d3d9_compiler_t* compiler);
#ifdef _WIN32
// The compiler library of the system folder (compiler_win.cpp).
const d3d9_compiler_t* d3d9_compiler_system();
// The named entry of that library, loaded once from the system folder
// alone; null when the library or the entry is missing.
void* d3d9_compiler_entry(const char* name);
#endif
