// The Direct3D 9 back end's compile step over a stand-in compiler: a
// missing compiler fails start-up, a required row that does not compile
// fails it and leaves no program behind, an optional one is left out, and
// KT_D9_VS chooses among the 3D vertex programs that were built.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "render/d3d9/backend.h"
#include "tests/render/d3d9/d3d9_fixture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using D3d9Shaders = kt_test::D3d9Test;

// State shared by the plain-function callbacks below, which have no context argument to carry it;
// fresh() resets all three between scenarios.
int g_loads;
std::set<std::string> g_refused;
std::string g_macros;

// Counts the call, then yields 1 through the comma operator; a zero result, as in load_missing,
// means the compiler is unavailable.
int load_ok() { return ++g_loads, 1; }
int load_missing() { return 0; }
// Checks the source it is handed, then succeeds or fails by entry point name alone, so a test
// picks the failing rows through g_refused.
int32_t compile_fake(const char* text, uint32_t length, const char* source, const char* macro, const char* entry,
                     const char*, const uint8_t** code, uint32_t* bytes, const char** message) {
  // Static because the caller receives a pointer to these bytes and may read them after the call
  // returns.
  static const uint8_t k_code[4] = {1, 2, 3, 4};
  EXPECT_EQ(std::strlen(text), length);
  EXPECT_STREQ(source, "r3d_d3d9_hlsl.inc");
  // Recorded before the refusal check, so refused rows appear too; the trailing space lets a test
  // match a run of macros in compile order.
  g_macros += std::string(macro) + " ";
  // The null message is what produces "(no message)" in the expected log.
  if (g_refused.count(entry)) {
    *message = nullptr;
    return int32_t(0x80004005u);
  }
  *code = k_code;
  *bytes = 4;
  return 0;
}

void fresh(std::set<std::string> refused) {
  g_loads = 0;
  g_refused = std::move(refused);
  g_macros.clear();
}

TEST_F(D3d9Shaders, AMissingCompilerFailsTheStart) {
  const d3d9_compiler_t missing{load_missing, compile_fake, "D3DCompile"};
  kt_test::capture_log_begin();
  EXPECT_EQ(make_shaders(&missing), -1);
  // A null compiler takes the same path as one that fails to load, hence the same line twice in
  // the log.
  EXPECT_EQ(make_shaders(nullptr), -1);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[d3d9] d3dcompiler_47.dll not found\n[d3d9] d3dcompiler_47.dll not found\n");
}

TEST_F(D3d9Shaders, OptionalRowsThatDoNotCompileAreLeftOutAndRequiredOnesFailTheStart) {
  const d3d9_compiler_t compiler{load_ok, compile_fake, "D3DCompile"};
  // Both rows are optional, so make_shaders still returns 0.
  fresh({"vsid", "ps2d"});
  kt_test::capture_log_begin();
  ASSERT_EQ(make_shaders(&compiler), 0);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(g_loads, 1);
  EXPECT_NE(log.find("[d3d9] shaders: compiled at start-up (D3DCompile)\n"), std::string::npos);
  EXPECT_NE(log.find("[d3d9] shader vsid (vs_3_0) did not compile: 0x80004005\n(no message)\n[d3d9] (diagnostic "
                     "shader vsid left out: the self-test's controls and KT_D9_EXP need it)\n"),
            std::string::npos)
      << log;
  // A left-out row keeps id 0, which tells it apart from a built one.
  EXPECT_EQ(g_d3d9.vs[k_row_vsid].id, 0u);
  EXPECT_NE(g_d3d9.ps[k_row_ps3d9o].id, 0u);
  EXPECT_EQ(g_d3d9.vs3d, k_row_vs3d9);
  EXPECT_STREQ(g_d3d9.vs_name, "flat");
  EXPECT_EQ(fake_->shaders, 14u);
  EXPECT_NE(g_macros.find("R3D_VS R3D_PS R3D_QUAD R3D_QUAD R3D_DIAG"), std::string::npos);
  d3d9_ops_release();
  EXPECT_EQ(fake_->shaders, 0u);

  // A required row: refusing it turns the result into -1.
  fresh({"psquad"});
  kt_test::capture_log_begin();
  EXPECT_EQ(make_shaders(&compiler), -1);
  (void)kt_test::capture_log_end();
  EXPECT_EQ(fake_->shaders, 0u) << "the programs made before it are released";

  fresh({});
  // Here every program compiles and the failure comes from the vertex declarations, yet the shader
  // count must still return to zero.
  fake_->refuse_decls = true;
  kt_test::capture_log_begin();
  EXPECT_EQ(make_shaders(&compiler), -1);
  EXPECT_NE(kt_test::capture_log_end().find("[d3d9] vertex declarations could not be created\n"), std::string::npos);
  EXPECT_EQ(fake_->shaders, 0u);
}

TEST_F(D3d9Shaders, TheVertexProgramSwitchTakesOnlyAProgramThatWasBuilt) {
  const d3d9_compiler_t compiler{load_ok, compile_fake, "D3DCompile"};
  struct row {
    const char* value;
    const char* refused;
    int vs;
    const char* name;
  };
  // The third row asks for r10 while its program is refused, so selection falls back to flat, as
  // it does for the unknown value in the fourth.
  const row rows[] = {{"nocull", "", k_row_vs3d9nc, "nocull"},
                      {"r10", "", k_row_vs3d9r10, "r10"},
                      {"r10", "vs3d9r10", k_row_vs3d9, "flat"},
                      {"other", "", k_row_vs3d9, "flat"}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.value) + " " + r.refused);
    // Set before make_shaders, which makes the choice.
    kt_test::scoped_switch sw("KT_D9_VS", r.value);
    fresh({r.refused});
    kt_test::capture_log_begin();
    ASSERT_EQ(make_shaders(&compiler), 0);
    (void)kt_test::capture_log_end();
    EXPECT_EQ(g_d3d9.vs3d, r.vs);
    EXPECT_STREQ(g_d3d9.vs_name, r.name);
    // Releases this row's programs before the next pass builds its own.
    d3d9_ops_release();
  }
}

}  // namespace
