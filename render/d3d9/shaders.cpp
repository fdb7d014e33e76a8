// The Direct3D 9 back end's program table and its compile step: every row
// compiles the one program text with its section's macro, rows 0 to 3 are
// required and the others optional; the 3D vertex program is chosen by
// KT_D9_VS; the three vertex declarations follow. See backend.h.
#include <cstring>

#include "render/d3d9/backend.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

// Fills the shared state's shader slots at start-up. make_shaders walks the table in order, hands
// each row's entry, profile and macro to the compiler, passes the code to the device and stores
// the handle in S.vs or S.ps at the row's own index, so the order here has to agree with the
// k_row_ constants that index those arrays. An optional row that fails is passed over, and later
// code tests a slot's id before relying on it. A required failure releases every program made so
// far. The 3D vertex program is chosen after the loop because the choice depends on which slots
// were filled.
const d3d9_shader_row_t k_d3d9_shader_rows_table[k_d3d9_shader_rows] = {
    {"vs3d9", "vs_3_0", "R3D_VS", k_d3d9_vertex},       {"ps3d9", "ps_3_0", "R3D_PS", k_d3d9_pixel},
    {"vsquad", "vs_3_0", "R3D_QUAD", k_d3d9_vertex},    {"psquad", "ps_3_0", "R3D_QUAD", k_d3d9_pixel},
    {"vspos", "vs_3_0", "R3D_DIAG", k_d3d9_vertex},     {"vsprobe", "vs_3_0", "R3D_DIAG", k_d3d9_vertex},
    {"vscol", "vs_3_0", "R3D_DIAG", k_d3d9_vertex},     {"pspass", "ps_3_0", "R3D_DIAG_PS", k_d3d9_pixel},
    {"vsid", "vs_3_0", "R3D_DIAG", k_d3d9_vertex},      {"vs3d9r10", "vs_3_0", "R3D_VS", k_d3d9_vertex},
    {"vs3d9nc", "vs_3_0", "R3D_VS", k_d3d9_vertex},     {"vsctab", "vs_3_0", "R3D_VS", k_d3d9_vertex},
    {"ps2d", "ps_3_0", "R3D_TG", k_d3d9_pixel},         {"ps3d9o", "ps_3_0", "R3D_PS", k_d3d9_pixel},
    {"ps3d9old", "ps_3_0", "R3D_PS", k_d3d9_pixel},     {"ps3dmin", "ps_3_0", "R3D_PS", k_d3d9_pixel},
};

namespace {

d3d9_state_t& S = g_d3d9;

constexpr const char* k_source_name = "r3d_d3d9_hlsl.inc";
constexpr int32_t k_refused = int32_t(0x80004005u);  // a refusal that gives no result of its own

void release_programs() {
  // A row has one stage, so make_shaders fills at most one of its two slots; testing both saves a
  // look at the table.
  for (uint32_t k = 0; k < k_d3d9_shader_rows; ++k) {
    if (S.vs[k].id) S.dev->release_shader(S.vs[k]);
    if (S.ps[k].id) S.dev->release_shader(S.ps[k]);
    S.vs[k] = S.ps[k] = d3d9_shader{0};
  }
}

int fail_required() {
  release_programs();
  return -1;
}

void choose_vertex_program() {
  // The default is set first, so an unset switch, an unknown word and a program that did not build
  // all end on vs3d9.
  S.vs3d = k_row_vs3d9;
  S.vs_name = "flat";
  const char* wanted = kt_switch_value(kt_sw::KT_D9_VS);
  if (!wanted) return;
  if (std::strcmp(wanted, "r10") == 0 && S.vs[k_row_vs3d9r10].id) {
    S.vs3d = k_row_vs3d9r10;
    S.vs_name = "r10";
  } else if (std::strcmp(wanted, "nocull") == 0 && S.vs[k_row_vs3d9nc].id) {
    S.vs3d = k_row_vs3d9nc;
    S.vs_name = "nocull";
  }
}

}  // namespace

int make_shaders(const d3d9_compiler_t* compiler) {
  if (!compiler || !compiler->load || !compiler->compile || !compiler->load()) {
    kt_log_write("[d3d9] d3dcompiler_47.dll not found\n");
    return -1;
  }
  for (uint32_t k = 0; k < k_d3d9_shader_rows; ++k) {
    const d3d9_shader_row_t& row = k_d3d9_shader_rows_table[k];
    const bool required = k < k_d3d9_required_rows;
    const uint8_t* code = nullptr;
    uint32_t bytes = 0;
    const char* message = nullptr;
    const int32_t result = compiler->compile(k_hlsl, k_hlsl_bytes, k_source_name, row.macro, row.entry, row.profile,
                                             &code, &bytes, &message);
    // A success result without code counts as a failure too, so create_shader never gets a null
    // program.
    if (result != 0 || !code) {
      kt_log_write("[d3d9] shader %s (%s) did not compile: 0x%08lX\n%s\n", row.entry, row.profile,
                   (unsigned long)uint32_t(result), message ? message : "(no message)");
      if (required) return fail_required();
      kt_log_write("[d3d9] (diagnostic shader %s left out: the self-test's controls and KT_D9_EXP need it)\n",
                   row.entry);
      continue;
    }
    if (k == 0) kt_log_write("[d3d9] shaders: compiled at start-up (%s)\n", compiler->name);
    // Preset so that the log below has a code to print even if the device writes none.
    int32_t made = k_refused;
    const d3d9_shader shader = S.dev->create_shader(row.stage, code, bytes, &made);
    if (!shader.id) {
      kt_log_write("[d3d9] shader %s could not be created: 0x%08lX\n", row.entry, (unsigned long)uint32_t(made));
      if (required) return fail_required();
      continue;
    }
    (row.stage == k_d3d9_vertex ? S.vs : S.ps)[k] = shader;
  }
  choose_vertex_program();
  // This one may fail without failing start-up: the result is only stored, and decide_experiment
  // turns experiment 3 off when it is zero.
  S.decl_colour = S.dev->create_decl(k_d3d9_decl_colour);
  if (!S.dev->create_decl(k_d3d9_decl_3d) || !S.dev->create_decl(k_d3d9_decl_quad)) {
    kt_log_write("[d3d9] vertex declarations could not be created\n");
    return fail_required();
  }
  return 0;
}
