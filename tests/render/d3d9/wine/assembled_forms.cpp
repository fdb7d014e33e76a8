// The assembled forms and their compiler record. See assembled_forms.h.
#include "tests/render/d3d9/wine/assembled_forms.h"

#include <windows.h>
#include <d3dcompiler.h>

#include <cstring>
#include <string>

namespace kt_test::wine {

namespace {

const d3d9_form k_forms[] = {
    {"vs3d9",
     "vs_3_0\n"
     "dcl_texcoord0 v0\n"
     "dcl_texcoord4 v4\n"
     "dcl_texcoord5 v5\n"
     "dcl_texcoord6 v6\n"
     "dcl_texcoord7 v7\n"
     "dcl_2d s1\n"
     "dcl_position o0\n"
     "dcl_texcoord0 o1\n"
     "dcl_texcoord1 o2\n"
     "dcl_texcoord2 o3\n"
     "def c20, 1, 0.00390625, 0.0000152587890625, 0.003921568859\n"
     "def c21, 256, 0.000244140625, 4096, 0.5\n"
     "def c22, 0, 1, 5, 0\n"
     "def c23, 0.0625, 0.5, 2, 0\n"
     // The instance's rows: c5 to c7, or with c10.x above 0.5 the instance
     // table's texels of the vertex's slot s (TEXCOORD7.w): column
     // (s - 4,096 q + 0.5) / 4,096 and rows 5 q to 5 q + 2 of group
     // q = floor(s / 4,096), each row's centre scaled by c10.y.
     "mov r7, c5\n"
     "mov r8, c6\n"
     "mov r9, c7\n"
     "if_gt c10.x, c21.w\n"
     "max r4.x, v7.w, c22.x\n"
     "mul r4.y, r4.x, c21.y\n"
     "frc r4.z, r4.y\n"
     "add r4.y, r4.y, -r4.z\n"
     "mad r4.z, r4.y, -c21.z, r4.x\n"
     "add r4.z, r4.z, c21.w\n"
     "mul r5.x, r4.z, c21.y\n"
     "mov r5.zw, c22.x\n"
     "mad r6.y, r4.y, c22.z, c21.w\n"
     "mul r5.y, r6.y, c10.y\n"
     "texldl r7, r5, s1\n"
     "add r6.y, r6.y, c22.y\n"
     "mul r5.y, r6.y, c10.y\n"
     "texldl r8, r5, s1\n"
     "add r6.y, r6.y, c22.y\n"
     "mul r5.y, r6.y, c10.y\n"
     "texldl r9, r5, s1\n"
     "endif\n"
     // The placed position: each instance row's xyz . position + w.
     "dp3 r0.x, r7, v0\n"
     "add r0.x, r0.x, r7.w\n"
     "dp3 r0.y, r8, v0\n"
     "add r0.y, r0.y, r8.w\n"
     "dp3 r0.z, r9, v0\n"
     "add r0.z, r0.z, r9.w\n"
     // w = -z; clip x and y by the view's projection, moved by w x c4.
     "mov r1.w, -r0.z\n"
     "mul r1.x, c0.x, r0.x\n"
     "mad r1.x, c0.y, r0.z, r1.x\n"
     "mad r1.x, c4.x, r1.w, r1.x\n"
     "mul r1.y, c0.z, r0.y\n"
     "mad r1.y, c0.w, r0.z, r1.y\n"
     "mad r1.y, c4.y, r1.w, r1.y\n"
     "mov r1.z, c3.z\n"
     "mov o0, r1\n"
     // The direct colour, 0xRRGGBB held exactly as a number below 2^24:
     // red = floor(n / 65,536), green = floor(n / 256) - 256 red,
     // blue = n - 256 floor(n / 256), each / 255; alpha 1.
     "mul r2.x, v4.w, c20.z\n"
     "frc r3.x, r2.x\n"
     "add r2.x, r2.x, -r3.x\n"
     "mul r2.w, v4.w, c20.y\n"
     "frc r3.w, r2.w\n"
     "add r2.w, r2.w, -r3.w\n"
     "mad r2.y, r2.x, -c21.x, r2.w\n"
     "mad r2.z, r2.w, -c21.x, v4.w\n"
     "mul r2.xyz, r2.xyz, c20.w\n"
     "mov r2.w, c20.x\n"
     "mov o1, r2\n"
     // The texture coordinates (TEXCOORD4.xy, in texels) as they are; the
     // texture's origin in the sheet (TEXCOORD6.xy) and 1 where the state
     // word (TEXCOORD5.x) has the textured bit (16): floor(n / 16) / 2
     // has a fraction of 0.5 exactly then.
     "mov o2.xy, v4.xy\n"
     "mov o2.zw, c22.x\n"
     "mul r10.x, v5.x, c23.x\n"
     "frc r10.y, r10.x\n"
     "add r10.x, r10.x, -r10.y\n"
     "mul r10.x, r10.x, c23.y\n"
     "frc r10.x, r10.x\n"
     "mul r10.z, r10.x, c23.z\n"
     "mov r10.xy, v6.xy\n"
     "mov r10.w, c22.x\n"
     "mov o3, r10\n"},
    {"ps3d9",
     "ps_3_0\n"
     "def c20, 0.5, 0.00048828125, 255, 256\n"
     "def c21, 0, 32, 0, 0.0322580645\n"
     "def c23, 0.0009765625, 0.000030517578125, 0.03125, 0\n"
     "dcl_texcoord0 v0\n"
     "dcl_texcoord1 v1.xy\n"
     "dcl_texcoord2 v2.xyz\n"
     "dcl_2d s0\n"
     "mov r0, v0\n"
     // Textured: the sheet's texel at column x + floor(u), row
     // y + floor(v) (one level, within the texture, page 0), its 16-bit
     // value n = L + 256 A read back to the byte, n's 5-bit fields
     // red = floor(n / 1,024) - 32 floor(n / 32,768),
     // green = floor(n / 32) - 32 floor(n / 1,024),
     // blue = n - 32 floor(n / 32), each / 31, times the colour; alpha the
     // colour's.
     "if_gt v2.z, c20.x\n"
     "frc r1.xy, v1.xy\n"
     "add r1.xy, v1.xy, -r1.xy\n"
     "add r1.xy, r1.xy, v2.xy\n"
     "add r1.xy, r1.xy, c20.x\n"
     "mul r1.x, r1.x, c20.y\n"
     "mul r1.y, r1.y, c7.z\n"
     "mov r1.zw, c23.w\n"
     "texldl r2, r1, s0\n"
     "mad r3.xy, r2.xwww, c20.z, c20.x\n"
     "frc r4.xy, r3.xy\n"
     "add r3.xy, r3.xy, -r4.xy\n"
     "mad r3.x, r3.y, c20.w, r3.x\n"
     "mul r5.xyz, r3.xxxx, c23.xyzw\n"
     "frc r6.xyz, r5.xyzw\n"
     "add r5.xyz, r5.xyzw, -r6.xyzw\n"
     "mad r7.x, r5.y, -c21.y, r5.x\n"
     "mad r7.y, r5.x, -c21.y, r5.z\n"
     "mad r7.z, r5.z, -c21.y, r3.x\n"
     "mul r7.xyz, r7.xyzw, c21.w\n"
     "mul r0.xyz, v0.xyzw, r7.xyzw\n"
     "endif\n"
     "mov oC0, r0\n"},
    {"vsquad",
     "vs_3_0\n"
     "dcl_position v0\n"
     "dcl_texcoord0 v1\n"
     "dcl_position o0\n"
     "dcl_texcoord0 o1\n"
     "mov o0, v0\n"
     "mov o1, v1\n"},
    {"psquad",
     "ps_3_0\n"
     "dcl_texcoord0 v0.xy\n"
     "dcl_2d s0\n"
     "texld r0, v0, s0\n"
     "mov oC0, r0\n"},
};

// D3DAssemble as the compiler library exports it (its header does not
// declare it).
using assemble_fn = HRESULT(WINAPI*)(LPCVOID data, SIZE_T size, LPCSTR name, const D3D_SHADER_MACRO* defines,
                                     ID3DInclude* include, UINT flags, ID3DBlob** code, ID3DBlob** errors);

assemble_fn g_assemble = nullptr;
int g_tried = 0;
ID3DBlob* g_code = nullptr;
std::string g_message;

int load() {
  if (!g_tried) {
    g_tried = 1;
    g_assemble = reinterpret_cast<assemble_fn>(d3d9_compiler_entry("D3DAssemble"));
  }
  return g_assemble != nullptr;
}

constexpr int32_t k_no_form = int32_t(0x80004005u);  // E_FAIL

int32_t compile(const char*, uint32_t, const char*, const char*, const char* entry, const char*, const uint8_t** code,
                uint32_t* bytes, const char** message) {
  if (g_code) g_code->Release();
  g_code = nullptr;
  g_message.clear();
  *message = nullptr;
  const d3d9_form* form = d3d9_form_find(entry);
  if (!form) {
    g_message = std::string("no assembled form of ") + entry;
    *message = g_message.c_str();
    return k_no_form;
  }
  ID3DBlob* errors = nullptr;
  const HRESULT hr =
      g_assemble(form->text, std::strlen(form->text), entry, nullptr, nullptr, 0, &g_code, &errors);
  if (errors) {
    // Read by its size: the message need not end in a NUL.
    g_message.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    errors->Release();
    *message = g_message.c_str();
  }
  if (FAILED(hr) || !g_code) return int32_t(hr ? hr : E_FAIL);
  *code = static_cast<const uint8_t*>(g_code->GetBufferPointer());
  *bytes = uint32_t(g_code->GetBufferSize());
  return 0;
}

const d3d9_compiler_t k_forms_compiler = {load, compile, "D3DAssemble (the test's assembled forms)"};

}  // namespace

const d3d9_form* d3d9_form_find(const char* entry) {
  for (const d3d9_form& f : k_forms)
    if (std::strcmp(f.entry, entry) == 0) return &f;
  return nullptr;
}

const d3d9_compiler_t* d3d9_forms_compiler() { return &k_forms_compiler; }

}  // namespace kt_test::wine
